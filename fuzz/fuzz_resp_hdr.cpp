// Reply header lines through resp_hdr_cb, one call per line as libcurl
// makes them.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client_internal.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void check_value(const std::optional<std::string> &v)
{
    if (!v)
        return;
    // Stored values are trimmed and never empty.
    if (v->empty() || blank(v->front()) || blank(v->back()))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    net::detail::HeaderCapture h;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            size_t end = i < size ? i + 1 : i;
            if (end > start) {
                // A copy of exactly the line, so reads past it are caught.
                std::vector<char> line(data + start, data + end);
                if (net::detail::resp_hdr_cb(line.data(), 1, line.size(), &h) != line.size())
                    abort();
            }
            start = end;
        }
    }
    check_value(h.headers.x_long_polling);
    check_value(h.headers.x_reject_reason);
    check_value(h.headers.x_stratum);
    return 0;
}
