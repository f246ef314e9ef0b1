// The 256-bit vector type shared by the AVX2 and AVX-512 scrypt engines:
// eight lanes, one per 32-bit element. Included only by those engine
// files, so it sits in an anonymous namespace like the core it feeds.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct vec_ymm {
    using v = __m256i;
    static constexpr int L = 8;
    static constexpr bool store_between_rounds = false;
    // The double rounds as a loop: with two shifts per rotate the
    // unrolled mixing steps are some 1800 instructions each, and the
    // loop of one double round (180) ran 1.04 times as fast on Zen 5.
    // With the rotate instruction (vec_ymm_rol) unrolled stays ahead.
    static constexpr bool rounds_rolled = true;
    // The lanes' row indices stored and read back as scalars: GCC would
    // take them out with vpextrd, which measured 0.99 times as fast.
    static constexpr bool j_through_memory = true;

    static inline v set1(uint32_t a) { return _mm256_set1_epi32(int(a)); }
    static inline v add(v a, v b) { return _mm256_add_epi32(a, b); }
    static inline v bxor(v a, v b) { return _mm256_xor_si256(a, b); }
    static inline v band(v a, v b) { return _mm256_and_si256(a, b); }
    static inline v bor(v a, v b) { return _mm256_or_si256(a, b); }
    template <int n>
    static inline v rotl(v a) { return _mm256_or_si256(_mm256_slli_epi32(a, n), _mm256_srli_epi32(a, 32 - n)); }
    template <int n>
    static inline v xor_rotl(v x, v t)
    {
        return _mm256_xor_si256(_mm256_xor_si256(x, _mm256_slli_epi32(t, n)), _mm256_srli_epi32(t, 32 - n));
    }
    template <int n>
    static inline v shr(v a) { return _mm256_srli_epi32(a, n); }
    static inline v bswap(v a)
    {
        const v idx = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                       3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return _mm256_shuffle_epi8(a, idx);
    }
    static inline v lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static inline void transpose4(v &a, v &b, v &c, v &d)
    {
        v t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
        v t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
        a = _mm256_unpacklo_epi64(t0, t2);
        b = _mm256_unpackhi_epi64(t0, t2);
        c = _mm256_unpacklo_epi64(t1, t3);
        d = _mm256_unpackhi_epi64(t1, t3);
    }
    static inline void store_pair(unsigned char *const *base, int r, int off, v a, v b)
    {
        _mm256_store_si256(reinterpret_cast<v *>(base[r] + off), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_store_si256(reinterpret_cast<v *>(base[4 + r] + off), _mm256_permute2x128_si256(a, b, 0x31));
    }
    static inline v load_chunks(const unsigned char *const *base, int r, int off)
    {
        v lo = _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(base[r] + off)));
        return _mm256_inserti128_si256(lo, _mm_load_si128(reinterpret_cast<const __m128i *>(base[4 + r] + off)), 1);
    }
    static inline void storeu(uint32_t *p, v a) { _mm256_storeu_si256(reinterpret_cast<v *>(p), a); }
};

}  // namespace
