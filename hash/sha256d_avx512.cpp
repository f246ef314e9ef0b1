// SHA-256d nonce scanners, sixteen nonces at a time in the 32-bit lanes of
// 512-bit AVX-512 registers, or two independent groups of sixteen, using
// the native rotate and three-input logic instructions. Compiled with -mavx512f only (see
// sha256d_engines.cmake); chosen at run time (hash/engine_choice.cpp).
#include "hash/engine_list.h"

#include "hash/immintrin_quiet.h"

#include "hash/sha256d_lanes.h"

namespace hash {
namespace {

struct sha256d_v16 {
    using T = __m512i;
    static constexpr int lanes = 16;
    static constexpr int groups = 1;
    // Truth tables for vpternlogd: bit (a << 2 | b << 1 | c) of the
    // immediate is the result for those input bits.
    static constexpr int tl_xor3 = 0x96;
    static constexpr int tl_ch = 0xCA;   // a ? b : c
    static constexpr int tl_maj = 0xE8;  // at least two of a, b, c
    using C = uint32_t;  // broadcast as it is loaded ({1to16} operands)
    static C make(uint32_t x) { return x; }
    [[gnu::always_inline]] static T load(const C &c) { return set1(c); }
    [[gnu::always_inline]] static T set1(uint32_t x) { return _mm512_set1_epi32(int(x)); }
    [[gnu::always_inline]] static T add(T a, T b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static T sub(T a, T b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static T xor3(T a, T b, T c) { return _mm512_ternarylogic_epi32(a, b, c, tl_xor3); }
    [[gnu::always_inline]] static T ch(T e, T f, T g) { return _mm512_ternarylogic_epi32(e, f, g, tl_ch); }
    [[gnu::always_inline]] static T maj(T a, T b, T c) { return _mm512_ternarylogic_epi32(a, b, c, tl_maj); }
    template <int n>
    [[gnu::always_inline]] static T ror(T x) { return _mm512_ror_epi32(x, n); }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return _mm512_srli_epi32(x, n); }
    [[gnu::always_inline]] static T lane_index()
    {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    [[gnu::always_inline]] static uint32_t le_mask(T h7, uint32_t t7)
    {
        // Byte swap without AVX512BW: bytes 1 and 3 come from x rotated
        // right by 8, bytes 0 and 2 from x rotated left by 8.
        const T x = _mm512_ternarylogic_epi32(set1(0xFF00FF00u), _mm512_ror_epi32(h7, 8),
                                              _mm512_rol_epi32(h7, 8), tl_ch);
        return uint32_t(_mm512_cmple_epu32_mask(x, set1(t7)));
    }
};

}  // namespace

bool scan_sha256d_avx512(Header data, Target target, uint32_t max_nonce,
                       const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    return sha256d_lanes_scanhash<sha256d_v16>(data, target, max_nonce, stop, hashes_done);
}

bool scan_sha256d_avx512_x2(Header data, Target target, uint32_t max_nonce,
                            const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    return sha256d_lanes_scanhash<sha256d_lanes_x2<sha256d_v16>, 2>(data, target, max_nonce, stop,
                                                                    hashes_done);
}

}  // namespace hash
