// Small text helpers of the source layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>

namespace source {

// Whether s begins with prefix, ASCII case ignored.
inline bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && !strncasecmp(s.data(), prefix.data(), prefix.size());
}

// 8 hex digits of a word's four bytes, least significant byte first.
std::string word_le_hex(uint32_t v);

}  // namespace source
