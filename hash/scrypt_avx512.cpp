// scrypt(N,1,1) with AVX-512 (F, VL, BW): eight nonces side by side in
// 256-bit vectors, as in the AVX2 engine, but with the one-instruction
// rotate. Half the scratchpad of the 16-lane engine (1 MiB per thread at
// N = 1024), for processors whose caches or 512-bit pipes make that one
// the slower; the timed choice at start-up settles which runs.
#include "hash/immintrin_quiet.h"

#include "hash/engine_list.h"
#include "hash/scrypt_lanes.h"
#include "hash/scrypt_lanes_ymm.h"

namespace {

struct vec_ymm_rol : vec_ymm {
    static constexpr bool store_between_rounds = true;
    static constexpr bool rounds_rolled = false;
    static constexpr bool j_through_memory = false;
    template <int n>
    static inline v rotl(v a) { return _mm256_rol_epi32(a, n); }
    template <int n>
    static inline v xor_rotl(v x, v t) { return _mm256_xor_si256(x, _mm256_rol_epi32(t, n)); }
};

}  // namespace

#include "hash/scrypt_lanes_core.h"

namespace hash {

void scrypt_avx512_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                              uint32_t N)
{
    lanes_core<vec_ymm_rol>::hash_lanes(header, first, hash, V, N);
}

bool scan_scrypt_avx512(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N)
{
    return scrypt_lanes_scan(data, target, max_nonce, stop, hashes_done, scratch, N, SCRYPT_AVX512_LANES,
                             scrypt_avx512_hash_lanes);
}

}  // namespace hash
