// The nonce loop shared by the multi-lane scrypt engines, and their CPU
// checks. Compiled without instruction-set flags: it runs before anyone
// knows which vector units exist.
#include "hash/scrypt_lanes.h"

#include <atomic>
#include <cassert>

#include "hash/cpu_features.h"
#include "hash/engine_list.h"
#include "hash/target.h"
#include "mining/miner.h"

int scrypt_lanes_scan(int thr_id, uint32_t *data, unsigned char *scratchpad,
                      const uint32_t *target, uint32_t max_nonce, uint64_t *hashes_done,
                      int N, int lanes, scrypt_lanes_fn hash_lanes)
{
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
        // bound, or only the first one when the restart flag is set.
        const uint64_t left = uint64_t(last - n) + 1;
        const bool restart = work_restart[thr_id].restart.load(std::memory_order_relaxed) != 0;
        const int count = restart ? 1 : (left < uint64_t(lanes) ? int(left) : lanes);
        for (int k = 0; k < count; k++) {
            const uint32_t *h = hash + 8 * k;
            if (h[7] <= top && fulltest(h, target)) {
                data[19] = n + uint32_t(k);
                *hashes_done = uint32_t(n + uint32_t(k) - first) + uint64_t(1);
                return 1;
            }
        }
        const uint32_t end = n + uint32_t(count - 1);
        if (end == last || restart) {
            data[19] = end;
            *hashes_done = uint32_t(end - first) + uint64_t(1);
            return 0;
        }
        n = end + 1;
    }
}

#ifdef OREHOUND_HAVE_SCRYPT_SSE2
bool scrypt_sse2_supported()
{
    return cpu_has(CPU_SSE2);
}
#endif

#ifdef OREHOUND_HAVE_SCRYPT_AVX2
bool scrypt_avx2_supported()
{
    return cpu_has(CPU_AVX2);
}
#endif

#ifdef OREHOUND_HAVE_SCRYPT_AVX512
bool scrypt_avx512_supported()
{
    return cpu_has(CPU_AVX512F | CPU_AVX512VL | CPU_AVX512BW);
}
#endif

#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
bool scrypt_avx512_x16_supported()
{
    return cpu_has(CPU_AVX512F | CPU_AVX512BW);
}
#endif
