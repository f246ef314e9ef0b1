/*
 * Wraps jansson's parser and serialiser so that results come back as owned values, and escapes
 * text for JSON strings.
 */
#include "util/json.h"

#include <cstdio>
#include <cstdlib>

util::JsonPtr util::json_parse(std::string_view text, json_error_t *err)
{
    return json_parse(text, JSON_DECODE_ANY, err);
}

util::JsonPtr util::json_parse(std::string_view text, size_t flags, json_error_t *err)
{
    json_error_t local;
    // json_loadb takes a length, so text needs no terminating NUL.
    return JsonPtr(json_loadb(text.data(), text.size(), flags, err ? err : &local));
}

std::string util::json_text(const json_t *v, size_t flags)
{
    if (!v)
        return {};
    char *s = json_dumps(v, flags);
    if (!s)
        return {};
    std::string out(s);
    free(s);  // jansson's own allocation
    return out;
}

std::string util::json_escape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // Unsigned, so that bytes from 0x80 up cannot compare as negative and land in the
        // control-character branch.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[7];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}
