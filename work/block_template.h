// Work built from a getblocktemplate result: solo mining, where houndd
// makes the coinbase, the Merkle root and the header itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jansson.h>

#include "work/work.h"

namespace work {

// What the coinbase pays and says.
struct Payout {
    std::vector<unsigned char> script;  // output script of --coinbase-addr; empty: none given
    std::string signature;              // --coinbase-sig, at most 100 bytes
};

struct [[nodiscard]] TemplateResult {
    enum class Kind {
        work,      // the work, and what the template says besides
        unusable,  // this client cannot use the template (no payout address
                   // and no coinbasetxn): the caller falls back to getwork
                   // when it may. Not logged here.
        failed,    // malformed; logged here ("JSON invalid ...")
    };
    Kind kind = Kind::failed;
    Work work;
    std::optional<std::string> longpoll_id;   // "longpollid"
    std::optional<std::string> longpoll_uri;  // "longpolluri"
    bool submit_old = false;                  // "submitold" is true
    std::string reason;                       // why unusable
};

// The reason of an unusable template without "coinbasetxn" when no payout
// address was given. The caller logs it: "No payout address provided,
// switching to getwork" at info level when it falls back to getwork (it may:
// not --no-getwork), else "No payout address provided" at error level.
inline constexpr const char *no_payout_reason = "No payout address provided";

// Decodes the "result" of a getblocktemplate reply (any JSON value).
//   kind work:     work.data holds the header (nonce 0), work.target the
//                  "target", work.height the "height", work.submit a
//                  BlockShare (txs_hex: transaction count, coinbase,
//                  transactions, lowercase hex, then "01" and the
//                  "mweb" text when the template has one; workid when
//                  given).
//                  longpoll_id / longpoll_uri: the members when they are
//                  strings (the caller uses the URI only with an id, and
//                  its own URL when there is none).
//   kind unusable: reason is no_payout_reason; nothing else is logged.
//   kind failed:   logged at error level, with today's texts.
// submit_old is filled whatever the kind (the long-poll reply's verdict
// on shares of the previous block holds even when its template fails).
// Warnings that do not stop the decoding are logged too: "Signature does
// not fit in coinbase, skipping", "JSON invalid coinbaseaux".
TemplateResult decode_template(const json_t *result, const Payout &payout);

}  // namespace work
