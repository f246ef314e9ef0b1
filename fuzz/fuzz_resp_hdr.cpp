// Reply header lines through resp_hdr_cb, one call per line as libcurl
// makes them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rpc/json_rpc_internal.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void check_value(const char *v)
{
    if (!v)
        return;
    // Stored values are trimmed and never empty. A NUL byte inside a value
    // cuts its C text short, so only the front can be checked.
    if (blank(v[0]))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    response_headers h = {};
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            size_t end = i < size ? i + 1 : i;
            if (end > start) {
                // A copy of exactly the line, so reads past it are caught.
                std::vector<char> line(data + start, data + end);
                if (resp_hdr_cb(line.data(), 1, line.size(), &h) != line.size())
                    abort();
            }
            start = end;
        }
    }
    check_value(h.longpoll_path);
    check_value(h.reject_reason);
    check_value(h.stratum_url);
    free(h.longpoll_path);
    free(h.reject_reason);
    free(h.stratum_url);
    return 0;
}
