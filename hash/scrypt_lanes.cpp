// The nonce loop shared by the multi-lane scrypt engines. Compiled
// without instruction-set flags: the batch functions it calls carry them.
#include "hash/scrypt_lanes.h"

#include <atomic>
#include <cassert>

#include "hash/scan_internal.h"

namespace hash {

bool scrypt_lanes_scan(Header data_words, Target target_words, uint32_t max_nonce,
                       const std::atomic<bool> &stop, uint64_t &hashes_done,
                       unsigned char *scratchpad, int N, int lanes, scrypt_lanes_fn hash_lanes)
{
    uint32_t *data = data_words.data();
    const uint32_t *target = target_words.data();
    const uint32_t first = data[19];
    const uint32_t last = max_nonce > first ? max_nonce : first;
    const uint32_t top = target[7];
    unsigned char *V = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<uintptr_t>(scratchpad) + 63) & ~uintptr_t(63));

    uint32_t header[20];
    for (int i = 0; i < 20; i++)
        header[i] = data[i];

    uint32_t hash[16 * 8];
    assert(lanes >= 1 && lanes <= 16);
    uint32_t n = first;
    for (;;) {
        hash_lanes(header, n, hash, V, uint32_t(N));
        // Nonces of this batch that the reference would reach: up to the
        // bound, or only the first one when the stop flag is set.
        const uint64_t left = uint64_t(last - n) + 1;
        const bool stopped = stop.load(std::memory_order_relaxed);
        const int count = stopped ? 1 : (left < uint64_t(lanes) ? int(left) : lanes);
        for (int k = 0; k < count; k++) {
            const uint32_t *h = hash + 8 * k;
            if (h[7] <= top && fulltest_words(h, target)) {
                data[19] = n + uint32_t(k);
                hashes_done = uint32_t(n + uint32_t(k) - first) + uint64_t(1);
                return true;
            }
        }
        const uint32_t end = n + uint32_t(count - 1);
        if (end == last || stopped) {
            data[19] = end;
            hashes_done = uint32_t(end - first) + uint64_t(1);
            return false;
        }
        n = end + 1;
    }
}

}  // namespace hash
