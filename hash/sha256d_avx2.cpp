// SHA-256d nonce scanner, eight nonces at a time in the 32-bit lanes of
// 256-bit AVX2 registers. Compiled with -mavx2 only (see
// sha256d_engines.cmake); chosen at run time (hash/engine_choice.cpp).
#include "hash/engine_list.h"

#include <immintrin.h>

#include "hash/sha256d_lanes.h"

namespace hash {
namespace {

struct sha256d_v8 {
    using T = __m256i;
    static constexpr int lanes = 8;
    static constexpr int groups = 1;
    using C = T;  // broadcast once per call, then used as a memory operand
    static C make(uint32_t x) { return set1(x); }
    [[gnu::always_inline]] static T load(const C &c) { return c; }
    [[gnu::always_inline]] static T set1(uint32_t x) { return _mm256_set1_epi32(int(x)); }
    [[gnu::always_inline]] static T add(T a, T b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static T xor3(T a, T b, T c)
    {
        return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
    }
    [[gnu::always_inline]] static T ch(T e, T f, T g)
    {
        return _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(f, g), e), g);
    }
    // Maj as b ^ ((a ^ b) & (b ^ c)), b ^ c kept from the round before
    // (sha256d_lanes_ops::maj): one operation fewer a round than
    // (a & (b | c)) | (b & c), +5% on Zen 5.
    [[gnu::always_inline]] static T maj_ab(T ab, T bc, T b) { return _mm256_xor_si256(b, _mm256_and_si256(ab, bc)); }
    template <int n>
    [[gnu::always_inline]] static T ror(T x)
    {
        return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
    }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return _mm256_srli_epi32(x, n); }
    // For the schedule's sigmas as chains of shifts (sha256d_lanes_ops::sigma).
    template <int n>
    [[gnu::always_inline]] static T shl(T x) { return _mm256_slli_epi32(x, n); }
    [[gnu::always_inline]] static T bxor(T a, T b) { return _mm256_xor_si256(a, b); }
    [[gnu::always_inline]] static T lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    [[gnu::always_inline]] static uint32_t le_mask(T h7, uint32_t t7)
    {
        const T bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        const T x = _mm256_shuffle_epi8(h7, bswap);
        const T t = set1(t7);
        // x <= t unsigned exactly when max(x, t) == t.
        const T le = _mm256_cmpeq_epi32(_mm256_max_epu32(x, t), t);
        return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(le)));
    }
};

}  // namespace

bool scan_sha256d_avx2(Header data, Target target, uint32_t max_nonce,
                       const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    return sha256d_lanes_scanhash<sha256d_v8, 1>(data, target, max_nonce, stop, hashes_done);
}

}  // namespace hash
