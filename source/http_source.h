// The two HTTP sources: getwork and getblocktemplate. Each speaks its
// protocol over the work I/O thread's HTTP client; which one is asked,
// and every fall-back between them, is the Supervisor's choice.
// Work I/O thread only.
#pragma once

#include <optional>
#include <string>

#include "net/http_client.h"
#include "source/modes.h"
#include "source/source.h"
#include "work/block_template.h"

namespace source {

// The share texts on the wire.
// {"method": "getwork", "params": [ "<data as 32 little-endian words>" ], "id":1}
std::string getwork_submit_request(const work::Work &share);
// {"jsonrpc": "2.0","method": "submitblock", "params": ["<80-byte header big-endian><txs>"(, {"workid": ...})], "id":1}
std::string submitblock_request(const work::Work &share, const work::BlockShare &block);

// Verdict of a submitblock reply, told to sink for pool: null accepts; an object
// accepts when one of its members is null and is passed on as the reason;
// a string is the rejection reason; anything else rejects. Returns whether
// the block was accepted.
bool judge_block_reply(const json_t *reply, MinerSink &sink, unsigned pool);
// The block hash of a share as nodes show it: the header's SHA-256d, most
// significant byte first, in hex.
std::string block_hash_hex(const work::Work &share);

class GetworkSource {
public:
    // Everything given outlives the object.
    GetworkSource(const SourceConfig &cfg, net::HttpClient &http, MinerSink &sink, ReplyHooks &hooks);
    // The getwork request, any failure logged; the reply's headers are
    // reported to the hooks.
    [[nodiscard]] net::RpcResult request();
    // The work of a reply (null reply: nullopt).
    static std::optional<work::Work> decode(const net::RpcResult &r);
    // A JSON-RPC error in reply is a rejection with the server's message.
    Attempt submit(const work::Work &share);

private:
    const SourceConfig &cfg_;
    net::HttpClient &http_;
    MinerSink &sink_;
    ReplyHooks &hooks_;
};

class TemplateSource {
public:
    TemplateSource(const SourceConfig &cfg, net::HttpClient &http, MinerSink &sink, ReplyHooks &hooks);
    // The getblocktemplate request, its failures logged but for HTTP 404
    // and JSON-RPC errors (the Supervisor judges those); headers reported
    // to the hooks.
    [[nodiscard]] net::RpcResult request();
    // submitblock; a JSON-RPC error in reply is a rejection with the
    // server's message.
    Attempt submit(const work::Work &share);

private:
    const SourceConfig &cfg_;
    net::HttpClient &http_;
    MinerSink &sink_;
    ReplyHooks &hooks_;
};

}  // namespace source
