// A reply body through the large-integer rewrite, the JSON parser and the
// JSON-RPC judging, as json_rpc_call does with every HTTP reply.
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rpc/json_rpc_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    size_t out_len = 0;
    char *out = rewrite_large_integers(text, size, &out_len);
    if (!out)
        return 0;
    // Only ".0" pairs are ever inserted, and never more than one per byte.
    if (out_len < size || out_len > 2 * size || (out_len - size) % 2 || out[out_len] != '\0')
        abort();
    size_t i = 0, o = 0;
    while (i < size && o < out_len) {
        if (out[o] == text[i]) {
            i++;
            o++;
        } else if (out[o] == '.' && o + 1 < out_len && out[o + 1] == '0') {
            o += 2;
        } else {
            abort();
        }
    }
    if (i != size)
        abort();
    free(out);

    json_t *reply = json_rpc_parse(text, size);
    if (reply) {
        reply = json_rpc_judge(reply, size % 2 ? "reason" : nullptr);
        if (reply && !json_object_get(reply, "result"))
            abort();
        json_decref(reply);
    }
    return 0;
}
