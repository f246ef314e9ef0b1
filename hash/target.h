// What counts as a share: the 256-bit comparison and the pool difficulty
// to target conversion. 256-bit numbers are 8 words, least significant first.
#pragma once

#include <cstdint>

// hash <= target; logs the three-line "DEBUG: " message under -D.
bool fulltest(const uint32_t *hash, const uint32_t *target);
// target = 0xFFFF * 2^208 / diff, kept to 64 significant bits.
void diff_to_target(uint32_t *target, double diff);
