// A reply body through the large-integer rewrite, the JSON parser and the
// JSON-RPC judging, as HttpClient::call does with every HTTP reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http_client_internal.h"
#include "util/json_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string out = util::rewrite_large_integers(text);
    // Only ".0" pairs are ever inserted, and never more than one per byte.
    if (out.size() < size || out.size() > 2 * size || (out.size() - size) % 2)
        abort();
    size_t i = 0, o = 0;
    while (i < size && o < out.size()) {
        if (out[o] == text[i]) {
            i++;
            o++;
        } else if (out[o] == '.' && o + 1 < out.size() && out[o + 1] == '0') {
            o += 2;
        } else {
            abort();
        }
    }
    if (i != size)
        abort();

    util::JsonPtr reply = net::detail::parse_reply(text);
    if (reply) {
        net::RpcFailure failure;
        reply = net::detail::judge_reply(std::move(reply), failure);
        if (reply && (!json_object_get(reply.get(), "result") || failure.error != net::CallError::none))
            abort();
        if (!reply && (failure.error == net::CallError::none || failure.text.empty()))
            abort();
        const bool rpc = failure.error == net::CallError::rpc;
        if (failure.message.size() > 255 || (!rpc && (failure.code || !failure.message.empty())))
            abort();
    }
    return 0;
}
