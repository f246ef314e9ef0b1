// The fields of a getblocktemplate result other than the coinbase, read
// and checked, and the member readers the other parts of the decoder
// share. Internal to work/: block_template.h is the interface.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <jansson.h>

#include "work/digest.h"

namespace work::detail {

struct Fields {
    bool segwit = false;           // "rules" holds "segwit" or "!segwit"
    bool coinbase_append = false;  // "mutable" holds "coinbase/append"
    bool submit_coinbase = false;  // "mutable" holds "submit/coinbase"
    int height = 0, version = 0, curtime = 0;
    std::array<unsigned char, 32> prevhash{};  // as the text spells it (display order)
    std::array<unsigned char, 4> bits{};       // likewise
    const json_t *txs = nullptr;               // every element has a hex "data"
    size_t tx_count = 0;
    size_t tx_bytes = 0;                       // their "data" sizes added up
    std::optional<std::string_view> mweb;      // "mweb": the MWEB block's hex, when the chain has one
};

// Everything but the coinbase, checked in this order (the first failure
// is the one logged); nullopt after logging. height_out is set once read.
std::optional<Fields> read_fields(const json_t *val, int &height_out);

// The text of a string member; null when it is not one. The text ends at
// its first NUL, as the JSON library's C string does (and as before).
const char *get_text(const json_t *obj, const char *key);

// A 32-byte hex member in internal byte order (reversed from the display
// order of the text). A missing member fails without a line; a bad text
// logs the hex decoder's.
bool get_hash_rev(const json_t *obj, const char *key, Hash32 &out);

}  // namespace work::detail
