// Share tests: the 256-bit hash <= target comparison and the pool
// difficulty to target conversion.
#include "hash/target.h"

#include <cmath>
#include <cstdio>

#include "app/options.h"
#include "util/log.h"

namespace {

// 64 lowercase hex digits, most significant first: word 7 first and,
// within each word, its most significant byte first.
void words_to_hex(char out[65], const uint32_t *w)
{
    for (int i = 0; i < 8; i++)
        snprintf(out + 8 * i, 9, "%08x", (unsigned)w[7 - i]);
}

} // namespace

bool fulltest(const uint32_t *hash, const uint32_t *target)
{
    // 1. From the most significant word down; the first difference decides.
    // 2. All words equal: a hash equal to the target is a share.
    bool rc = true;
    for (int i = 7; i >= 0; i--) {
        if (hash[i] != target[i]) {
            rc = hash[i] < target[i];
            break;
        }
    }

    // 3. Under -D every decision is logged; the strings are built only then.
    if (opt_debug) {
        char hash_str[65], target_str[65];
        words_to_hex(hash_str, hash);
        words_to_hex(target_str, target);
        applog(LOG_DEBUG, "DEBUG: %s\nHash:   %s\nTarget: %s",
               rc ? "hash <= target" : "hash > target (false positive)", hash_str, target_str);
    }
    return rc;
}

void diff_to_target(uint32_t *target, double diff)
{
    // 1., 2. Move the difficulty-1 target down one word per factor 2^32,
    //    at most six times.
    int k = 6;
    while (k > 0 && diff > 1.0) {
        diff *= 0x1p-32;
        k--;
    }

    // 3. The quotient keeps 64 significant bits of the target at word k.
    //    It has no unsigned 64-bit value for a difficulty of zero, not a
    //    number, negative ones or positive ones below about 2.3e-10; those
    //    all stand for a target at least as large as the largest 256-bit
    //    number (or make no sense at all), so they get the easiest target,
    //    as step 4 does for a quotient that truncates to zero.
    double q = 4294901760.0 / diff;
    if (!(q > -1.0 && q < 0x1p64)) {
        for (int i = 0; i < 8; i++)
            target[i] = 0xFFFFFFFF;
        return;
    }
    uint64_t m = (uint64_t)q;

    // 4.
    if (k == 6 && m == 0) {
        for (int i = 0; i < 8; i++)
            target[i] = 0xFFFFFFFF;
        return;
    }

    // 5.
    for (int i = 0; i < 8; i++)
        target[i] = 0;
    target[k] = (uint32_t)m;
    target[k + 1] = (uint32_t)(m >> 32);
}
