// The lane engines' SHA-256d mix (lane_mix.h) on 512-bit registers with
// AVX-512's rotate and three-input logic. Compiled with -mavx512f.
#include "lane_mix_entry.h"

#include "hash/immintrin_quiet.h"

#include "lane_mix.h"

namespace {

struct zmm {
    using T = __m512i;
    using C = uint32_t;  // broadcast as it is loaded, as in the engine
    static C make(uint32_t x) { return x; }
    [[gnu::always_inline]] static T load(const C &c) { return _mm512_set1_epi32(int(c)); }
    [[gnu::always_inline]] static T add(T a, T b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static T xor3(T a, T b, T c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
    [[gnu::always_inline]] static T ch(T e, T f, T g) { return _mm512_ternarylogic_epi32(e, f, g, 0xCA); }
    [[gnu::always_inline]] static T maj(T a, T b, T c, T &) { return _mm512_ternarylogic_epi32(a, b, c, 0xE8); }
    template <int n>
    [[gnu::always_inline]] static T ror(T x) { return _mm512_ror_epi32(x, n); }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return _mm512_srli_epi32(x, n); }
    static uint64_t first(T x) { return uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(x))); }
};

}  // namespace

uint64_t lane_mix_zmm(uint64_t n, int states) { return lane_mix::run<zmm>(n, states); }
