// The -P trace of libcurl's verbose output, with credentials masked.
#include "net/curl_trace.h"

#include <curl/curl.h>

#include "util/log.h"
#include "util/printable.h"
#include "util/text.h"

namespace net::detail {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string trace_line_text(std::string_view line, TraceStyle style)
{
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        if (util::equals_nocase(name, "Authorization") || util::equals_nocase(name, "Proxy-Authorization")) {
            if (style == TraceStyle::proxy_setup)
                return util::printable(name) + ": <masked>";
            size_t p = colon + 1;
            while (p < line.size() && is_space(line[p]))
                p++;
            const size_t scheme = p;
            while (p < line.size() && !is_space(line[p]))
                p++;
            return util::printable(name) + ": " + util::printable(line.substr(scheme, p - scheme)) + " <hidden>";
        }
    }
    return util::printable(line);
}

void write_trace(int type, std::string_view data, TraceStyle style)
{
    char mark;
    switch (type) {
    case CURLINFO_TEXT: mark = '*'; break;
    case CURLINFO_HEADER_IN: mark = '<'; break;
    case CURLINFO_HEADER_OUT: mark = '>'; break;
    default: return;  // bodies and TLS records are not part of the trace
    }
    std::string out;
    while (!data.empty()) {
        const size_t eol = data.find('\n');
        std::string_view line = data.substr(0, eol);
        data.remove_prefix(eol == std::string_view::npos ? data.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() && type != CURLINFO_TEXT && style == TraceStyle::http)
            continue;
        out += mark;
        out += ' ';
        out += trace_line_text(line, style);
        out += '\n';
    }
    if (!out.empty())
        log_raw(out.data(), out.size());
}

}  // namespace net::detail
