// The Salsa20/8 ceilings of the scrypt lane engines, in a file of their
// own so that every build compiles them alike (bench/CMakeLists.txt): at
// -O2 GCC leaves the zmm loop a sixth slower than at -O3, and a ceiling
// that moves with the build type measures the compiler, not the unit.
#include "salsa_ceiling.h"

#include <cstdint>

namespace {

typedef uint32_t v4u32 __attribute__((vector_size(16)));
typedef uint32_t v8u32 __attribute__((vector_size(32)));
typedef uint32_t v16u32 __attribute__((vector_size(64)));

// For each of G independent groups of lanes: B = Salsa20/8(B xor Bx),
// where B and Bx are the words b.. and bx.. of the group's 32, 16 vectors
// of lanes each, as in the engines' mixing loops
// (hash/scrypt_lanes_core.h); a quarter-round of one group, then of the
// next. The compiler turns the shifts into the rotate instruction where
// the registers have one.
template <typename V, int G>
__attribute__((always_inline)) inline void ceiling_salsa(V (*X)[32], int b, int bx)
{
    V x[G][16];
    for (int g = 0; g < G; g++)
        for (int i = 0; i < 16; i++)
            x[g][i] = X[g][b + i] = X[g][b + i] ^ X[g][bx + i];
    V t;
#define CEIL_ROT(v, s) (((v) << (s)) | ((v) >> (32 - (s))))
#define CEIL_QR(a, b, c, d)                                \
    for (int g = 0; g < G; g++) {                          \
        t = x[g][a] + x[g][d], x[g][b] ^= CEIL_ROT(t, 7);  \
        t = x[g][b] + x[g][a], x[g][c] ^= CEIL_ROT(t, 9);  \
        t = x[g][c] + x[g][b], x[g][d] ^= CEIL_ROT(t, 13); \
        t = x[g][d] + x[g][c], x[g][a] ^= CEIL_ROT(t, 18); \
    }
    for (int r = 0; r < 4; r++) {
        CEIL_QR(0, 4, 8, 12) CEIL_QR(5, 9, 13, 1) CEIL_QR(10, 14, 2, 6) CEIL_QR(15, 3, 7, 11)
        CEIL_QR(0, 1, 2, 3) CEIL_QR(5, 6, 7, 4) CEIL_QR(10, 11, 8, 9) CEIL_QR(15, 12, 13, 14)
    }
#undef CEIL_QR
#undef CEIL_ROT
    for (int g = 0; g < G; g++)
        for (int i = 0; i < 16; i++)
            X[g][b + i] += x[g][i];
}

// n block mixes of each of G groups; the result depends on every group.
template <typename V, int G>
__attribute__((always_inline)) inline uint64_t salsa_loop(uint64_t n)
{
    constexpr int lanes = int(sizeof(V) / sizeof(uint32_t));
    V X[G][32];
    for (int g = 0; g < G; g++)
        for (int i = 0; i < 32; i++)
            for (int k = 0; k < lanes; k++)
                X[g][i][k] = uint32_t((g * 32 + i) * lanes + k);
    for (uint64_t i = 0; i < n; i++) {
        ceiling_salsa<V, G>(X, 0, 16);
        ceiling_salsa<V, G>(X, 16, 0);
    }
    uint64_t out = 0;
    for (int g = 0; g < G; g++)
        out ^= X[g][16][0];
    return out;
}

}  // namespace

__attribute__((target("avx512f"))) uint64_t salsa_zmm(uint64_t n) { return salsa_loop<v16u32, 1>(n); }
__attribute__((target("avx512f"))) uint64_t salsa_zmm_x2(uint64_t n) { return salsa_loop<v16u32, 2>(n); }
__attribute__((target("avx2"))) uint64_t salsa_ymm(uint64_t n) { return salsa_loop<v8u32, 1>(n); }
__attribute__((target("avx2"))) uint64_t salsa_ymm_x2(uint64_t n) { return salsa_loop<v8u32, 2>(n); }
uint64_t salsa_xmm(uint64_t n) { return salsa_loop<v4u32, 1>(n); }
// 256-bit vectors with AVX-512's rotate, as scrypt-avx512 uses them.
__attribute__((target("avx512f,avx512vl"))) uint64_t salsa_ymm_rotate(uint64_t n)
{
    return salsa_loop<v8u32, 1>(n);
}

