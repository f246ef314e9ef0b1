// The lane engines' SHA-256d mix (lane_mix.h) on 128-bit registers,
// with shifts and or for the rotates and Maj from the xor of the round
// before. Compiled with -msse4.1.
#include "lane_mix_entry.h"

#include <immintrin.h>

#include "lane_mix.h"

namespace {

struct xmm {
    using T = __m128i;
    using C = T;  // broadcast once, then used as a memory operand, as in the engine
    static C make(uint32_t x) { return _mm_set1_epi32(int(x)); }
    [[gnu::always_inline]] static T load(const C &c) { return c; }
    [[gnu::always_inline]] static T add(T a, T b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] static T xor3(T a, T b, T c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
    [[gnu::always_inline]] static T ch(T e, T f, T g) { return _mm_xor_si128(_mm_and_si128(_mm_xor_si128(f, g), e), g); }
    [[gnu::always_inline]] static T maj(T a, T b, T, T &bc)
    {
        const T ab = _mm_xor_si128(a, b);
        const T m = _mm_xor_si128(b, _mm_and_si128(ab, bc));
        bc = ab;
        return m;
    }
    template <int n>
    [[gnu::always_inline]] static T ror(T x) { return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n)); }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return _mm_srli_epi32(x, n); }
    static uint64_t first(T x) { return uint32_t(_mm_cvtsi128_si32(x)); }
};

}  // namespace

uint64_t lane_mix_xmm(uint64_t n, int states) { return lane_mix::run<xmm>(n, states); }
