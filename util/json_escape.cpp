/*
 * Escapes a NUL-terminated string in two passes, the first measuring the result and the second
 * filling one malloc block of that size.
 */
#include "util/json_escape.h"

#include <cstdio>
#include <cstdlib>

char *json_escape(const char *s)
{
    size_t len = 0;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        len += (c == '"' || c == '\\') ? 2 : (c < 0x20 ? 6 : 1);
    }
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out)
        return nullptr;
    char *q = out;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *q++ = '\\';
            *q++ = char(c);
        } else if (c < 0x20) {
            // Size 7 covers six characters and snprintf's NUL, which the next character or the
            // final terminator overwrites.
            snprintf(q, 7, "\\u%04x", c);
            q += 6;
        } else {
            *q++ = char(c);
        }
    }
    *q = '\0';
    return out;
}
