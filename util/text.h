// ASCII case-insensitive comparisons, for URL schemes and header names.
#pragma once

#include <string_view>
#include <strings.h>

namespace util {

// Whether s begins with prefix, ASCII case ignored.
inline bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && !strncasecmp(s.data(), prefix.data(), prefix.size());
}

// Whether a equals b, ASCII case ignored.
inline bool equals_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && starts_with_nocase(a, b);
}

}  // namespace util
