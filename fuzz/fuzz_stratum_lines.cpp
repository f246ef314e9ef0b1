// Line framing of the Stratum stream: received chunks go into the line
// buffer, which is cut into lines until no whole line is left. The first
// byte chooses the chunk size (1..256), as receives of any size can come.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/stratum_stream_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = size_t(data[0]) + 1;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    net::detail::LineBuffer buf;
    size_t kept = 0;  // text bytes the buffer was given
    for (size_t at = 0; at < len; at += step) {
        size_t n = len - at < step ? len - at : step;
        buf.append_chunk(text + at, n);
        kept += strnlen(text + at, n);
    }
    size_t total = 0;
    while (buf.drop_blank_lines(), buf.has_line()) {
        std::string line = buf.take_line();
        if (line.empty() || line.find('\n') != std::string::npos || line.find('\0') != std::string::npos)
            abort();
        total += line.size() + 1;
        if (total > kept)
            abort();
    }
    std::string rest = buf.take_line();
    if (rest.find('\n') != std::string::npos || !buf.empty() || total + rest.size() > kept)
        abort();
    return 0;
}
