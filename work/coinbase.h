// The coinbase of a block template: the server's "coinbasetxn" or one
// built here paying the payout script, and the extra script bytes
// (signature, "coinbaseaux") pushed into it. Internal to work/.
#pragma once

#include <cstddef>
#include <optional>

#include <jansson.h>

#include "work/block_template.h"
#include "work/template_fields.h"
#include "work/transaction.h"

namespace work::detail {

inline constexpr size_t max_script = 100;  // consensus limit of a coinbase script
inline constexpr size_t script_len_at = 41;  // the script length byte of a one-input transaction

struct Coinbase {
    Bytes tx;             // without witness: its hash is the txid
    Bytes witness;        // its witness section; empty: it goes out without one
    bool changed = false; // extra bytes were pushed into its script
};

// The server's "coinbasetxn". Under segwit a coinbase sent with its
// witness is kept apart from it, so that the script is where the extra
// bytes go and the txid can be taken; one sent without a witness but with
// a commitment gets the reserved value the block needs.
std::optional<Coinbase> server_coinbase(const json_t *cbtxn, const Fields &f);

// The coinbase built here: version 1, one input spending nothing with the
// height push as its script, the whole value to the payout script and,
// under segwit, the witness commitment output; lock time 0.
std::optional<Coinbase> built_coinbase(const json_t *val, const Fields &f, const Payout &payout);

// The extra script bytes: the signature, then the "coinbaseaux" values in
// the order the object holds them, as far as they fit beside a script of
// script_len bytes.
Bytes script_extra(const json_t *val, const Payout &payout, size_t script_len);

// Pushes extra at the end of the coinbase script. False (logged) when a
// server coinbase does not hold its script where a one-input transaction
// has it, so that the bytes cannot be placed safely.
bool push_script_extra(Coinbase &cb, const Bytes &extra);

}  // namespace work::detail
