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

struct TemplateResult {
    enum class Kind {
        work,      // the work, and what the template says besides
        unusable,  // this client cannot use the template (no payout address
                   // and no coinbasetxn; rules it does not know): the caller
                   // falls back to getwork when it may. Not logged here.
        failed,    // malformed; logged here ("JSON invalid ...")
    };
    Kind kind = Kind::failed;
    Work work;
    std::optional<std::string> longpoll_id;   // "longpollid"
    std::optional<std::string> longpoll_uri;  // "longpolluri"
    bool submit_old = false;                  // "submitold" is true
    std::string reason;                       // why unusable
};

// Decodes the "result" of a getblocktemplate reply.
TemplateResult decode_template(const json_t *result, const Payout &payout);

// Bitcoin compact size of n appended to out.
void varint_append(std::vector<unsigned char> &out, uint64_t n);

}  // namespace work
