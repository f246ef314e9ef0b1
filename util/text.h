// ASCII case-insensitive comparisons, for URL schemes and header names,
// and a comparison of secrets that does not tell where they differ.
#pragma once

#include <cstddef>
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

// Whether given equals secret. The time taken depends on given's length
// only: neither on the bytes nor on where the two first differ, so a
// client that times the answers to guessed tokens learns nothing of the
// real one's bytes.
inline bool equal_constant_time(std::string_view given, std::string_view secret)
{
    unsigned diff = given.size() != secret.size();
    for (size_t i = 0; i < given.size(); ++i) {
        // Past the secret's end the byte compared against is 0; the
        // length test above has already made the answer false then.
        unsigned char s = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        diff |= static_cast<unsigned char>(given[i]) ^ s;
    }
    return diff == 0;
}

}  // namespace util
