// The getwork and getblocktemplate sources (see source/http_source.h).
#include "source/http_source.h"

#include <algorithm>
#include <array>

#include "hash/sha256.h"
#include "source/text.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/log.h"
#include "work/getwork.h"

namespace source {

namespace {

const char gbt_req[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"mweb\", \"segwit\"]}], "
    "\"id\":0}\r\n";
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

// What became of a submission: a reply is judged by judge_reply (which
// tells the sink). A JSON-RPC error is the server's verdict on the share:
// a rejection with its message, never sent again (the same block would get
// the same answer). Anything else failed, to be retried.
template <class JudgeReply>
Attempt submission_outcome(const net::RpcResult &r, MinerSink &sink, unsigned pool, JudgeReply judge_reply)
{
    if (r) {
        judge_reply();
        return Attempt::ok;
    }
    if (r.failure.error == net::CallError::rpc) {
        sink.share_result(pool, Verdict::rejected, r.failure.message);
        return Attempt::ok;
    }
    applog(LOG_ERR, "submit_upstream_work json_rpc_call failed");
    return Attempt::failed;
}

// The 80-byte header: words go out most significant byte first.
std::array<unsigned char, 80> header_bytes(const work::Work &share)
{
    std::array<unsigned char, 80> header;
    for (int i = 0; i < 20; i++)
        util::put_be32(header.data() + 4 * i, share.data[size_t(i)]);
    return header;
}

// A submission's call. A JSON-RPC error is not logged as a failed call:
// it is the verdict, which the port reports.
net::RpcResult submit_call(net::HttpClient &http, const SourceConfig &cfg, ReplyHooks &hooks,
                           const std::string &request)
{
    net::RpcResult r = http.call(cfg.url, cfg.userpass, request);
    if (r.failure.error != net::CallError::rpc)
        r.log_failure();
    hooks.on_headers(cfg.url, r.headers);
    return r;
}

}  // namespace

std::string getwork_submit_request(const work::Work &share)
{
    std::string data;
    for (uint32_t word : share.data)
        data += word_le_hex(word);
    return "{\"method\": \"getwork\", \"params\": [ \"" + data + "\" ], \"id\":1}\r\n";
}

std::string block_hash_hex(const work::Work &share)
{
    std::array<unsigned char, 32> hash;
    hash::sha256d(header_bytes(share), hash);
    std::reverse(hash.begin(), hash.end());
    return util::hex(hash);
}

std::string submitblock_request(const work::Work &share, const work::BlockShare &block)
{
    const std::array<unsigned char, 80> header = header_bytes(share);
    std::string text = "{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": [\"" + util::hex(header) +
                       (block.txs_hex ? *block.txs_hex : std::string()) + "\"";
    if (!block.workid.empty()) {
        util::JsonPtr params(json_object());
        json_object_set_new(params.get(), "workid", json_string(block.workid.c_str()));
        text += ", " + util::json_text(params.get(), 0);
    }
    return text + "], \"id\":1}\r\n";
}

bool judge_block_reply(const json_t *reply, MinerSink &sink, unsigned pool)
{
    const json_t *res = json_object_get(reply, "result");
    if (json_is_object(res)) {
        bool accepted = false;
        const char *key;
        json_t *member;
        json_object_foreach(const_cast<json_t *>(res), key, member) {
            if (json_is_null(member))
                accepted = true;
        }
        const std::string reason = util::json_text(res, 0);
        sink.share_result(pool, accepted ? Verdict::accepted : Verdict::rejected, reason);
        return accepted;
    }
    if (json_is_null(res)) {
        sink.share_result(pool, Verdict::accepted, std::nullopt);
        return true;
    }
    sink.share_result(pool, Verdict::rejected,
                      json_is_string(res) ? std::optional<std::string_view>(json_string_value(res)) : std::nullopt);
    return false;
}

GetworkSource::GetworkSource(const SourceConfig &cfg, net::HttpClient &http, MinerSink &sink, ReplyHooks &hooks)
    : cfg_(cfg), http_(http), sink_(sink), hooks_(hooks)
{
}

net::RpcResult GetworkSource::request()
{
    net::RpcResult r = http_.call(cfg_.url, cfg_.userpass, getwork_req);
    r.log_failure();
    hooks_.on_headers(cfg_.url, r.headers);
    return r;
}

std::optional<work::Work> GetworkSource::decode(const net::RpcResult &r)
{
    if (!r)
        return std::nullopt;
    return work::decode_getwork(json_object_get(r.reply.get(), "result"));
}

Attempt GetworkSource::submit(const work::Work &share)
{
    net::RpcResult r = submit_call(http_, cfg_, hooks_, getwork_submit_request(share));
    return submission_outcome(r, sink_, cfg_.pool, [&] {
        const std::optional<std::string> &reason = r.headers.x_reject_reason;
        sink_.share_result(cfg_.pool,
                           json_is_true(json_object_get(r.reply.get(), "result")) ? Verdict::accepted : Verdict::rejected,
                           reason ? std::optional<std::string_view>(*reason) : std::nullopt);
    });
}

TemplateSource::TemplateSource(const SourceConfig &cfg, net::HttpClient &http, MinerSink &sink, ReplyHooks &hooks)
    : cfg_(cfg), http_(http), sink_(sink), hooks_(hooks)
{
}

net::RpcResult TemplateSource::request()
{
    net::RpcResult r = http_.call(cfg_.url, cfg_.userpass, gbt_req);
    // A JSON-RPC error and a 404 are the Supervisor's to judge and tell
    // (a node's refusal, a server without the method); a body over the cap
    // is said whatever its status.
    const bool judged_above = r.failure.error == net::CallError::rpc ||
                              (r.failure.http_status == 404 && r.failure.error != net::CallError::too_large);
    if (!judged_above)
        r.log_failure();
    hooks_.on_headers(cfg_.url, r.headers);
    return r;
}

Attempt TemplateSource::submit(const work::Work &share)
{
    const auto *block = std::get_if<work::BlockShare>(&share.submit);
    if (!block)
        return Attempt::failed;
    net::RpcResult r = submit_call(http_, cfg_, hooks_, submitblock_request(share, *block));
    return submission_outcome(r, sink_, cfg_.pool, [&] {
        // A block is the rare event an operator of a node waits for: a line
        // of its own, beyond the verdict's.
        if (judge_block_reply(r.reply.get(), sink_, cfg_.pool))
            applog(LOG_NOTICE, "found block %d (%s) accepted by the node", share.height,
                   block_hash_hex(share).c_str());
    });
}

}  // namespace source
