// Large integer literals rewritten as reals, outside strings.
#include "util/json_numbers.h"

#include <cstdint>

namespace util {

namespace {

// The number at num is examined when it ends: a plain run of at least
// five digits worth 2^31 or more (or beyond 64 bits) must become a real
// for the JSON parser.
bool needs_real(std::string_view num)
{
    if (num.size() < 5)
        return false;
    uint64_t value = 0;
    bool huge = false;
    for (char c : num) {
        if (c < '0' || c > '9')
            return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (!huge) {
            if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
                huge = true;
            else
                value = value * 10 + d;
        }
    }
    return huge || value >= 2147483648ull;
}

bool continues_number(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

}  // namespace

std::string rewrite_large_integers(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    size_t num_start = 0;
    bool in_string = false, in_number = false;

    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (in_number) {
            if (continues_number(c)) {
                out += c;
                continue;
            }
            in_number = false;
            if (needs_real(std::string_view(out).substr(num_start)))
                out += ".0";
        }
        if (c == '\\') {
            out += c;
            if (i + 1 == text.size())
                break;
            out += text[++i];
            continue;
        }
        if (c == '"')
            in_string = !in_string;
        else if (!in_string && c >= '0' && c <= '9') {
            in_number = true;
            num_start = out.size();
        }
        out += c;
    }
    return out;
}

}  // namespace util
