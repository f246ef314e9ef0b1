// What counts as a share: the 256-bit comparison and the pool difficulty
// to target conversion. 256-bit numbers are 8 words, least significant
// first. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hash {

// hash <= target.
bool fulltest(std::span<const uint32_t, 8> hash, std::span<const uint32_t, 8> target);
// The three-line text the miners log under -D after a hit:
// "<verdict>\nHash:   <64 hex>\nTarget: <64 hex>", verdict as before.
std::string fulltest_report(std::span<const uint32_t, 8> hash, std::span<const uint32_t, 8> target);
// target = 0xFFFF * 2^208 / diff, kept to 64 significant bits.
void diff_to_target(std::span<uint32_t, 8> target, double diff);
// The other way: 0xFFFF * 2^208 / target (0 for a zero target).
double target_to_diff(std::span<const uint32_t, 8> target);
// 64 lowercase hex digits, most significant first.
std::string target_hex(std::span<const uint32_t, 8> target);

}  // namespace hash
