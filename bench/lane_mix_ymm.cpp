// The lane engines' SHA-256d mix (lane_mix.h) on 256-bit registers,
// with shifts and or for the rotates and Maj from the xor of the round
// before. Compiled with -mavx2.
#include "lane_mix_entry.h"

#include <immintrin.h>

#include "lane_mix.h"

namespace {

struct ymm {
    using T = __m256i;
    using C = T;  // broadcast once, then used as a memory operand, as in the engine
    static C make(uint32_t x) { return _mm256_set1_epi32(int(x)); }
    [[gnu::always_inline]] static T load(const C &c) { return c; }
    [[gnu::always_inline]] static T add(T a, T b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static T xor3(T a, T b, T c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
    [[gnu::always_inline]] static T ch(T e, T f, T g) { return _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(f, g), e), g); }
    [[gnu::always_inline]] static T maj(T a, T b, T, T &bc)
    {
        const T ab = _mm256_xor_si256(a, b);
        const T m = _mm256_xor_si256(b, _mm256_and_si256(ab, bc));
        bc = ab;
        return m;
    }
    template <int n>
    [[gnu::always_inline]] static T ror(T x) { return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n)); }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return _mm256_srli_epi32(x, n); }
    static uint64_t first(T x) { return uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(x))); }
};

}  // namespace

uint64_t lane_mix_ymm(uint64_t n, int states) { return lane_mix::run<ymm>(n, states); }
