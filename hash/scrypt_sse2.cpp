// scrypt(N,1,1) with SSE2: four nonces side by side, one per 32-bit
// element of each 128-bit vector.
#include <emmintrin.h>

#include "hash/engine_list.h"
#include "hash/scrypt_lanes.h"

namespace {

struct vec_sse2 {
    using v = __m128i;
    static constexpr int L = 4;
    static constexpr bool store_between_rounds = false;

    static inline v set1(uint32_t a) { return _mm_set1_epi32(int(a)); }
    static inline v add(v a, v b) { return _mm_add_epi32(a, b); }
    static inline v bxor(v a, v b) { return _mm_xor_si128(a, b); }
    static inline v band(v a, v b) { return _mm_and_si128(a, b); }
    static inline v bor(v a, v b) { return _mm_or_si128(a, b); }
    template <int n>
    static inline v rotl(v a) { return _mm_or_si128(_mm_slli_epi32(a, n), _mm_srli_epi32(a, 32 - n)); }
    template <int n>
    static inline v xor_rotl(v x, v t)
    {
        return _mm_xor_si128(_mm_xor_si128(x, _mm_slli_epi32(t, n)), _mm_srli_epi32(t, 32 - n));
    }
    template <int n>
    static inline v shr(v a) { return _mm_srli_epi32(a, n); }
    static inline v bswap(v a)
    {
        // SSE2 has no byte shuffle: swap the 16-bit halves, then the bytes.
        a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xb1), 0xb1);
        return _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    }
    static inline v lane_index() { return _mm_setr_epi32(0, 1, 2, 3); }
    static inline void transpose4(v &a, v &b, v &c, v &d)
    {
        v t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
        v t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
        a = _mm_unpacklo_epi64(t0, t2);
        b = _mm_unpackhi_epi64(t0, t2);
        c = _mm_unpacklo_epi64(t1, t3);
        d = _mm_unpackhi_epi64(t1, t3);
    }
    static inline void store_pair(unsigned char *const *base, int r, int off, v a, v b)
    {
        _mm_store_si128(reinterpret_cast<v *>(base[r] + off), a);
        _mm_store_si128(reinterpret_cast<v *>(base[r] + off + 16), b);
    }
    static inline v load_chunks(const unsigned char *const *base, int r, int off)
    {
        return _mm_load_si128(reinterpret_cast<const v *>(base[r] + off));
    }
    static inline void storeu(uint32_t *p, v a) { _mm_storeu_si128(reinterpret_cast<v *>(p), a); }
};

}  // namespace

#include "hash/scrypt_lanes_core.h"

namespace hash {

void scrypt_sse2_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash, unsigned char *V,
                            uint32_t N)
{
    lanes_core<vec_sse2>::hash_lanes(header, first, hash, V, N);
}

bool scan_scrypt_sse2(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N)
{
    return scrypt_lanes_scan(data, target, max_nonce, stop, hashes_done, scratch, N, SCRYPT_SSE2_LANES,
                             scrypt_sse2_hash_lanes);
}

}  // namespace hash
