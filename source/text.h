// Small text helpers of the source layer.
#pragma once

#include <cstdint>
#include <string>

#include "util/text.h"

namespace source {

using util::starts_with_nocase;

// 8 hex digits of a word's four bytes, least significant byte first.
std::string word_le_hex(uint32_t v);

}  // namespace source
