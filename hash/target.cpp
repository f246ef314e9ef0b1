// Share tests: the 256-bit hash <= target comparison and the pool
// difficulty to target conversion.
#include "hash/target.h"

#include <cmath>
#include <cstdio>

#include "hash/scan_internal.h"

namespace hash {

// Word 7 first and, within each word, its most significant byte first.
std::string target_hex(std::span<const uint32_t, 8> w)
{
    char out[65];
    for (int i = 0; i < 8; i++)
        snprintf(out + 8 * i, 9, "%08x", (unsigned)w[7 - i]);
    return std::string(out, 64);
}

bool fulltest(std::span<const uint32_t, 8> hash, std::span<const uint32_t, 8> target)
{
    return fulltest_words(hash.data(), target.data());
}

std::string fulltest_report(std::span<const uint32_t, 8> hash, std::span<const uint32_t, 8> target)
{
    return std::string(fulltest(hash, target) ? "hash <= target" : "hash > target (false positive)") +
           "\nHash:   " + target_hex(hash) + "\nTarget: " + target_hex(target);
}

void diff_to_target(std::span<uint32_t, 8> target, double diff)
{
    // Move the difficulty-1 target down one word per factor 2^32, at most
    // six times.
    int k = 6;
    while (k > 0 && diff > 1.0) {
        diff *= 0x1p-32;
        k--;
    }

    // The quotient keeps 64 significant bits of the target at word k. It
    // has no unsigned 64-bit value for a difficulty of zero, not a number,
    // negative ones or positive ones below about 2.3e-10; those all stand
    // for a target at least as large as the largest 256-bit number (or
    // make no sense at all), so they get the easiest target, as a quotient
    // that truncates to zero at the top word does.
    double q = 4294901760.0 / diff;
    if (!(q > -1.0 && q < 0x1p64)) {
        for (int i = 0; i < 8; i++)
            target[i] = 0xFFFFFFFF;
        return;
    }
    uint64_t m = (uint64_t)q;

    if (k == 6 && m == 0) {
        for (int i = 0; i < 8; i++)
            target[i] = 0xFFFFFFFF;
        return;
    }

    for (int i = 0; i < 8; i++)
        target[i] = 0;
    target[k] = (uint32_t)m;
    target[k + 1] = (uint32_t)(m >> 32);
}

double target_to_diff(std::span<const uint32_t, 8> target)
{
    double t = 0;
    for (int i = 7; i >= 0; i--)
        t = t * 0x1p32 + target[i];
    return t > 0 ? 4294901760.0 * 0x1p192 / t : 0;
}

}  // namespace hash
