// What the machine itself gives. ceiling/simd-loop: a loop of vector
// integer operations that touches no memory, shares nothing and never
// synchronises, run on 1..n threads. Its rate per thread falls with the
// thread count only through the processor and the host (clock limits
// under full load, execution units shared with other tenants), so it is the
// realistic ceiling for the hash engines' all-thread scaling.
//
// The per-core ceilings of the engines, in the engines' own units, so each
// engine's figure reads as a fraction of them:
// - ceiling/sha256d-sha-rounds: independent chains of the SHA round
//   instruction (two rounds each), the SHA unit's throughput, divided by
//   the 62 such instructions a midstate SHA-256d nonce needs at least;
// - ceiling/sha256d-sha-mix: the same with what a SHA-NI engine must issue
//   beside them, the message schedule and the additions, in the kernel's
//   proportions: the ceiling the SHA-NI engines are judged by;
// - ceiling/sha256d-zmm-rounds (with AVX-512): the SHA-256 round of the
//   lane kernels on 512-bit registers, three independent 16-lane states
//   so that the vector units and not the round's dependency chain bound
//   it, divided by the 122 rounds a midstate SHA-256d nonce needs: what
//   a lane engine could reach if its message schedule cost nothing (about
//   a third of its operations); -ymm-rounds and -xmm-rounds the same on
//   256- and 128-bit registers with shifts for the rotates;
// - ceiling/sha256d-zmm-mix, -ymm-mix and -xmm-mix: what every lane of a
//   lane engine must issue per nonce, rounds, message schedule and
//   additions in their proportions (lane_mix.h, one file per width built
//   with that width's flags), over enough independent states to fill the
//   pipes: the ceilings sha256d-avx512*, sha256d-avx2* and sha256d-sse4*
//   are judged by. Per nonce, with the nonce-free partial sums of both
//   schedules and rounds 0..2 of the first hash precomputed once per call
//   (hash/sha256d_lanes.h):
//     rounds: 116 full (first hash 4..63, second hash 1..56) and 4 that
//       need only the new e (second hash 57..60, for hash word 7); a full
//       round is Sigma0, Sigma1, Ch, Maj and six additions (t1 = h + K+W +
//       Ch + Sigma1, e' = d + t1, a' = t1 + Maj + Sigma0), an e-only one
//       Sigma1, Ch and four;
//     schedule: 156 small sigmas (first hash 32 sigma0 and 44 sigma1,
//       second hash 37 and 43) and 226 additions (110 and 116);
//     98 additions of K to a W that depends on the nonce (first hash
//       rounds 18..63, second hash 1..7 and 16..60), and 13 more: round 3
//       of the first and round 0 of the second hash folded into two
//       additions each, the 8 of the feed-forward and the final h7's one;
//   on AVX-512 a Sigma or sigma is two or three vprold (vpsrld for the
//   shift) and one vpternlogd, Ch and Maj one vpternlogd each: 2853
//   operations per 16 nonces; with shifts (AVX2, SSE4.1) a rotate is two
//   shifts and an or, a Sigma 11 operations, a sigma 9, Ch 3 and Maj 3
//   (b ^ ((a ^ b) & (b ^ c)), a ^ b kept for the next round): 5757 per
//   lane group. What a particular engine adds beside this (its spills,
//   register moves, the test of hash word 7, t1 taken back as e' - d to
//   shorten the chain) is not counted;
// - ceiling/scrypt1024-salsa8-<width>: the Salsa20/8 core of scrypt's
//   mixing loops on the widest registers, lanes side by side, registers
//   only, divided by the 4 * 1024 cores one scrypt(1024,1,1) hash runs:
//   what an engine of that many lanes could reach if its memory and its
//   SHA-256 work cost nothing. The -x2 form runs two independent groups
//   of lanes: where one group's chain of dependent steps leaves the
//   vector units idle, that is what they can do.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ceilings.h"
#include "hash/sha256_core.h"
#include "lane_mix_entry.h"
#include "salsa_ceiling.h"

#include "hash/immintrin_quiet.h"

namespace {

// Four chains of add/xor: bound by the vector units' throughput, as the
// hash engines are. The asm barrier keeps the values in registers and the
// loop from being folded away.
template <typename V>
__attribute__((always_inline)) inline uint64_t simd_rounds(uint64_t rounds)
{
    V a = {1}, b = {3}, c = {5}, d = {7};
    for (uint64_t i = 0; i < rounds; i++) {
        a += b;
        b ^= c;
        c += d;
        d ^= a;
        asm volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
    }
    V s = a ^ b ^ c ^ d;
    uint64_t out;
    memcpy(&out, &s, sizeof out);
    return out;
}

typedef uint32_t v8u32 __attribute__((vector_size(32)));
typedef uint32_t v4u32 __attribute__((vector_size(16)));

__attribute__((target("avx2"), noinline)) uint64_t rounds_avx2(uint64_t n)
{
    return simd_rounds<v8u32>(n);
}

__attribute__((noinline)) uint64_t rounds_sse2(uint64_t n) { return simd_rounds<v4u32>(n); }

void bench_ceiling(benchmark::State &state)
{
    const bool avx2 = __builtin_cpu_supports("avx2");
    const uint64_t per_iteration = 1 << 16;
    uint64_t sink = 0;
    for (auto _ : state)
        sink += avx2 ? rounds_avx2(per_iteration) : rounds_sse2(per_iteration);
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations() * per_iteration));
    state.SetLabel(avx2 ? "avx2" : "sse2");
}

// ---- SHA round instruction ------------------------------------------

constexpr int sha_chains = 8;  // more than its latency / throughput here
constexpr int sha_rounds_per_nonce = 62;

// noipa: the calls have the same argument and result, and must not be
// merged into one.
__attribute__((target("sha,sse4.1"), noipa)) uint64_t sha_rounds(uint64_t n)
{
    __m128i a[sha_chains], b[sha_chains];
    const __m128i k = _mm_set1_epi32(0x428a2f98);
    for (int c = 0; c < sha_chains; c++) {
        a[c] = _mm_set1_epi32(c);
        b[c] = _mm_set1_epi32(3 * c + 1);
    }
    for (uint64_t i = 0; i < n; i++) {
        // As in the engines: the old ABEF becomes CDGH; two steps per
        // iteration leave no register move.
#pragma GCC unroll 8
        for (int c = 0; c < sha_chains; c++)
            b[c] = _mm_sha256rnds2_epu32(b[c], a[c], k);
#pragma GCC unroll 8
        for (int c = 0; c < sha_chains; c++)
            a[c] = _mm_sha256rnds2_epu32(a[c], b[c], k);
        asm volatile("" : "+x"(a[0]), "+x"(a[sha_chains - 1]));
    }
    __m128i s = a[0];
    for (int c = 1; c < sha_chains; c++)
        s = _mm_xor_si128(s, a[c]);
    return uint64_t(_mm_cvtsi128_si32(s));
}


// ---- The SHA unit with what a SHA-NI engine issues beside it --------

// Per nonce the SHA-NI kernel (hash/sha256d_shani_core.h) issues, beside
// its 62 sha256rnds2, 23 sha256msg1, 24 sha256msg2 and 23 palignr for the
// message schedule and 51 paddd and 27 pshufd for the schedule's sums, the
// constants and the second word of each pair. One iteration here issues
// 24 sha256rnds2 and the rest in those proportions: 12 groups of four
// rounds, 9 of them with a schedule step and 10 with a constant added.
// The schedule steps read four words that change once per iteration, not
// one another (an engine computes its schedule well ahead of the rounds),
// and mix_chains independent states take the rounds, so the units'
// throughput and not a chain of dependent steps bounds it (on Zen 5 three
// states gave 0.85 of eight, four 0.91, six 0.97, twelve the same as
// eight; the few registers eight spill of the 16 these instructions can
// name, sha256rnds2 taking xmm0 for its words, go to the load and store
// ports).
constexpr int mix_quads = 12;
constexpr int mix_schedule_steps = 9;
constexpr int mix_constant_adds = 10;
constexpr int mix_chains = 8;


__attribute__((target("sha,sse4.1"), noipa)) uint64_t sha_mix(uint64_t n)
{
    __m128i abef[mix_chains], cdgh[mix_chains], w[4];
    for (int c = 0; c < mix_chains; c++) {
        abef[c] = _mm_set1_epi32(c + 1);
        cdgh[c] = _mm_set1_epi32(7 * c + 2);
    }
    for (int j = 0; j < 4; j++)
        w[j] = _mm_set1_epi32(0x01010101 * (j + 1));
    for (uint64_t it = 0; it < n; it++) {
#pragma GCC unroll 12
        for (int q = 0; q < mix_quads; q++) {
            const int c = q % mix_chains;
            // A different choice of the four words in each step, so that
            // no two steps compute the same.
            __m128i m = w[q & 3];
            if (q < mix_schedule_steps) {
                const int a = q & 3, b = (q + 1 + (q >> 2)) & 3, d = (q + 3) & 3, e = (q + 2) & 3;
                const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[a], w[b]), _mm_alignr_epi8(w[d], w[e], 4));
                m = _mm_sha256msg2_epu32(x, w[d]);
            }
            __m128i wk = m, wk2 = m;
            if (q < mix_constant_adds) {
                wk = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i *>(sha256_k + 4 * q)));
                wk2 = _mm_shuffle_epi32(wk, 0x0E);
            }
            __m128i next = _mm_sha256rnds2_epu32(cdgh[c], abef[c], wk);
            cdgh[c] = abef[c];
            abef[c] = next;
            next = _mm_sha256rnds2_epu32(cdgh[c], abef[c], wk2);
            cdgh[c] = abef[c];
            abef[c] = next;
        }
        // The words change from one iteration to the next.
        asm volatile("" : "+x"(w[0]), "+x"(w[1]), "+x"(w[2]), "+x"(w[3]));
    }
    __m128i s = w[0];
    for (int c = 0; c < mix_chains; c++)
        s = _mm_xor_si128(s, _mm_xor_si128(abef[c], cdgh[c]));
    return uint64_t(uint32_t(_mm_cvtsi128_si32(s)));
}

// loop(per_call) issues rnds2_per_call round instructions; items: nonces
// per second at 62 of them each.
void bench_sha_unit(benchmark::State &state, uint64_t (*loop)(uint64_t), uint64_t per_call,
                    double rnds2_per_call)
{
    uint64_t sink = 0;
    for (auto _ : state)
        sink += loop(per_call);
    benchmark::DoNotOptimize(sink);
    const double instructions = double(state.iterations()) * rnds2_per_call;
    state.SetItemsProcessed(int64_t(instructions / sha_rounds_per_nonce));
    state.counters["rnds2_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

// ---- SHA-256 rounds on 512-bit registers ------------------------------

constexpr int zmm_round_groups = 3;  // two leave the units idle here, four spill
constexpr int sha256d_rounds_per_nonce = 122;  // 64 + 64, less 3 precomputed and 3 skipped
constexpr int lane_round_groups = 3;  // 1 and 2 leave the units idle on Zen 5 (0.60, 0.88 of 3)

// The lane kernels' round (hash/sha256d_lanes.h), in the same order of
// sums; built with -fno-tree-reassoc under GCC like the engines.
__attribute__((target("avx512f"), noipa)) uint64_t zmm_rounds(uint64_t n)
{
    __m512i s[zmm_round_groups][8];
    for (int g = 0; g < zmm_round_groups; g++)
        for (int i = 0; i < 8; i++)
            s[g][i] = _mm512_set1_epi32(8 * g + i + 1);
    const __m512i kw = _mm512_set1_epi32(0x428a2f98);
    for (uint64_t it = 0; it < n; it++) {
#pragma GCC unroll 8
        for (int t = 0; t < 8; t++) {
#pragma GCC unroll 4
            for (int g = 0; g < zmm_round_groups; g++) {
                const int a = (8 - t) & 7;
                __m512i &A = s[g][a], &B = s[g][(a + 1) & 7], &C = s[g][(a + 2) & 7], &D = s[g][(a + 3) & 7];
                __m512i &E = s[g][(a + 4) & 7], &F = s[g][(a + 5) & 7], &G = s[g][(a + 6) & 7], &H = s[g][(a + 7) & 7];
                const __m512i s1 = _mm512_ternarylogic_epi32(_mm512_ror_epi32(E, 6), _mm512_ror_epi32(E, 11),
                                                             _mm512_ror_epi32(E, 25), 0x96);
                const __m512i s0 = _mm512_ternarylogic_epi32(_mm512_ror_epi32(A, 2), _mm512_ror_epi32(A, 13),
                                                             _mm512_ror_epi32(A, 22), 0x96);
                const __m512i d = D;
                D = _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(d, _mm512_add_epi32(H, kw)),
                                                      _mm512_ternarylogic_epi32(E, F, G, 0xCA)),
                                     s1);
                H = _mm512_add_epi32(_mm512_add_epi32(_mm512_sub_epi32(D, d), _mm512_ternarylogic_epi32(A, B, C, 0xE8)),
                                     s0);
            }
        }
    }
    __m512i x = s[0][0];
    for (int g = 0; g < zmm_round_groups; g++)
        for (int i = 0; i < 8; i++)
            x = _mm512_xor_si512(x, s[g][i]);
    return uint64_t(uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(x))));
}

// The same round on 256- and 128-bit registers, with shifts for the
// rotates and two-input logic, as sha256d-avx2 and sha256d-sse4 compute it.
template <typename V, int G>
__attribute__((always_inline)) inline uint64_t lane_rounds(uint64_t n)
{
    V s[G][8];
    for (int g = 0; g < G; g++)
        for (int i = 0; i < 8; i++)
            s[g][i] = V{} + uint32_t(8 * g + i + 1);
    const V kw = V{} + 0x428a2f98u;
#define CEIL_ROR(x, r) (((x) >> (r)) | ((x) << (32 - (r))))
    for (uint64_t it = 0; it < n; it++) {
#pragma GCC unroll 8
        for (int t = 0; t < 8; t++) {
#pragma GCC unroll 4
            for (int g = 0; g < G; g++) {
                const int a = (8 - t) & 7;
                V &A = s[g][a], &B = s[g][(a + 1) & 7], &C = s[g][(a + 2) & 7], &D = s[g][(a + 3) & 7];
                V &E = s[g][(a + 4) & 7], &F = s[g][(a + 5) & 7], &G_ = s[g][(a + 6) & 7], &H = s[g][(a + 7) & 7];
                const V s1 = CEIL_ROR(E, 6) ^ CEIL_ROR(E, 11) ^ CEIL_ROR(E, 25);
                const V s0 = CEIL_ROR(A, 2) ^ CEIL_ROR(A, 13) ^ CEIL_ROR(A, 22);
                const V d = D;
                D = ((d + (H + kw)) + (G_ ^ (E & (F ^ G_)))) + s1;
                H = ((D - d) + ((A & B) | (C & (A | B)))) + s0;
            }
        }
    }
#undef CEIL_ROR
    V x = s[0][0];
    for (int g = 0; g < G; g++)
        for (int i = 0; i < 8; i++)
            x ^= s[g][i];
    return uint64_t(x[0]);
}

__attribute__((target("avx2"), noipa)) uint64_t ymm_rounds(uint64_t n)
{
    return lane_rounds<v8u32, lane_round_groups>(n);
}
__attribute__((target("sse4.1"), noipa)) uint64_t xmm_rounds(uint64_t n)
{
    return lane_rounds<v4u32, lane_round_groups>(n);
}

void bench_lane_rounds(benchmark::State &state, int lanes)
{
    const uint64_t per_iteration = 1 << 12;  // 8 rounds each
    uint64_t sink = 0;
    for (auto _ : state)
        sink += lanes == 8 ? ymm_rounds(per_iteration) : xmm_rounds(per_iteration);
    benchmark::DoNotOptimize(sink);
    const double rounds = double(state.iterations()) * double(per_iteration) * 8 * lane_round_groups * lanes;
    state.SetItemsProcessed(int64_t(rounds / sha256d_rounds_per_nonce));
}

void bench_zmm_rounds(benchmark::State &state)
{
    const uint64_t per_iteration = 1 << 12;  // 8 rounds each
    uint64_t sink = 0;
    for (auto _ : state)
        sink += zmm_rounds(per_iteration);
    benchmark::DoNotOptimize(sink);
    const double lane_rounds = double(state.iterations()) * double(per_iteration) * 8 * zmm_round_groups * 16;
    // items: nonces per second at 122 rounds each.
    state.SetItemsProcessed(int64_t(lane_rounds / sha256d_rounds_per_nonce));
}

// ---- The lane engines' SHA-256d mix ---------------------------------

// Independent states of lane_mix.h on each width, enough to fill the
// pipes (on Zen 5, of the rate with six: zmm 1: 0.42-0.71, 2: 0.69, 3:
// 0.86, 4: 0.92, 5: 0.98; ymm and xmm 1: 0.56-0.62, 2: 0.85-0.89, 3: 0.97,
// 4: 0.98; beyond, the states spill and gain nothing).
constexpr int zmm_mix_states = 6;
constexpr int ymm_mix_states = 4;
constexpr int xmm_mix_states = 4;

uint64_t zmm_mix(uint64_t n) { return lane_mix_zmm(n, zmm_mix_states); }
uint64_t ymm_mix(uint64_t n) { return lane_mix_ymm(n, ymm_mix_states); }
uint64_t xmm_mix(uint64_t n) { return lane_mix_xmm(n, xmm_mix_states); }

// items: nonces per second, one per lane and state for each nonce's mix.
void bench_lane_mix(benchmark::State &state, uint64_t (*mix)(uint64_t, int), int lanes, int states)
{
    const uint64_t per_iteration = 64;
    uint64_t sink = 0;
    for (auto _ : state)
        sink += mix(per_iteration, states);
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations() * per_iteration * uint64_t(lanes * states)));
}

// ---- Salsa20/8 on the widest registers ---------------------------------

// scrypt(N,1,1): 2N block mixes of two Salsa20/8 cores each.
constexpr double salsa_per_hash = 4.0 * 1024;

// lanes: 16 (one zmm group), 32 (two), 8 (one ymm group), -16 (two ymm
// groups), 4 (xmm).
void bench_salsa(benchmark::State &state, int lanes)
{
    uint64_t (*loop)(uint64_t) = lanes == 32 ? salsa_zmm_x2 : lanes == 16 ? salsa_zmm : lanes == 8 ? salsa_ymm
                                 : lanes == -16 ? salsa_ymm_x2 : salsa_xmm;
    lanes = lanes < 0 ? -lanes : lanes;
    const uint64_t per_iteration = 256;  // block mixes
    uint64_t sink = 0;
    for (auto _ : state)
        sink += loop(per_iteration);
    benchmark::DoNotOptimize(sink);
    // items: scrypt(1024,1,1) hashes per second, had nothing else a cost.
    state.SetItemsProcessed(int64_t(double(state.iterations()) * per_iteration * 2 * lanes / salsa_per_hash));
}

// ---- The ceiling of each engine's unit ---------------------------------

struct EngineCeiling {
    const char *engine;   // an engine name, or a prefix ending in '*'
    const char *ceiling;  // its name in this file
    uint64_t (*loop)(uint64_t);
    uint64_t n;            // the loop's argument
    double items_per_call;  // in the engines' units
};

const EngineCeiling engine_ceilings[] = {
    {"sha256d-shani*", "ceiling/sha256d-sha-mix", sha_mix, 1 << 12, double(1 << 12) * 2 * mix_quads / sha_rounds_per_nonce},
    {"sha256d-avx512*", "ceiling/sha256d-zmm-mix", zmm_mix, 64, 64.0 * 16 * zmm_mix_states},
    {"sha256d-avx2*", "ceiling/sha256d-ymm-mix", ymm_mix, 64, 64.0 * 8 * ymm_mix_states},
    {"sha256d-sse4*", "ceiling/sha256d-xmm-mix", xmm_mix, 64, 64.0 * 4 * xmm_mix_states},
    {"scrypt-avx512-x16", "ceiling/scrypt1024-salsa8-zmm", salsa_zmm, 256, 256.0 * 2 * 16 / salsa_per_hash},
    {"scrypt-avx512", "ceiling/scrypt1024-salsa8-ymm (with the rotate)", salsa_ymm_rotate, 256,
     256.0 * 2 * 8 / salsa_per_hash},
    {"scrypt-avx2", "ceiling/scrypt1024-salsa8-ymm", salsa_ymm, 256, 256.0 * 2 * 8 / salsa_per_hash},
    {"scrypt-sse2", "ceiling/scrypt1024-salsa8-xmm", salsa_xmm, 256, 256.0 * 2 * 4 / salsa_per_hash},
};

bool names(const char *pattern, const char *engine)
{
    const size_t n = strlen(pattern);
    return pattern[n - 1] == '*' ? strncmp(pattern, engine, n - 1) == 0 : strcmp(pattern, engine) == 0;
}

}  // namespace

namespace ceilings {

void report(benchmark::State &state, const char *engine, double rate, int scrypt_n)
{
    for (const EngineCeiling &c : engine_ceilings) {
        if (!names(c.engine, engine))
            continue;
        // The best of three short runs, the one least disturbed.
        double best = 0;
        uint64_t sink = 0;
        for (int round = 0; round < 3; round++) {
            const auto start = std::chrono::steady_clock::now();
            double items = 0, seconds = 0;
            do {
                sink += c.loop(c.n);
                items += c.items_per_call;
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (seconds < 0.03);
            best = std::max(best, items / seconds);
        }
        benchmark::DoNotOptimize(sink);
        if (strncmp(engine, "scrypt", 6) == 0)  // the ceiling is per scrypt(1024) hash
            best = best * 1024 / scrypt_n;
        state.counters["of_ceiling"] = rate / best;
        state.SetLabel(c.ceiling);
        return;
    }
}

}  // namespace ceilings

namespace {

const bool registered_per_core = [] {
    if (__builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1")) {
        benchmark::RegisterBenchmark("ceiling/sha256d-sha-rounds", bench_sha_unit, sha_rounds, 1 << 14,
                                     double(1 << 14) * 2 * sha_chains);
        benchmark::RegisterBenchmark("ceiling/sha256d-sha-mix", bench_sha_unit, sha_mix, 1 << 12,
                                     double(1 << 12) * 2 * mix_quads);
    }
    // The widest registers this processor has (and the AVX2 width beside
    // AVX-512, which runs on one more port).
    if (__builtin_cpu_supports("avx512f")) {
        benchmark::RegisterBenchmark("ceiling/sha256d-zmm-rounds", bench_zmm_rounds);
        benchmark::RegisterBenchmark("ceiling/sha256d-zmm-mix", bench_lane_mix, lane_mix_zmm, 16, zmm_mix_states);
        benchmark::RegisterBenchmark("ceiling/scrypt1024-salsa8-zmm", bench_salsa, 16);
        benchmark::RegisterBenchmark("ceiling/scrypt1024-salsa8-zmm-x2", bench_salsa, 32);
    }
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("ceiling/sha256d-ymm-rounds", bench_lane_rounds, 8);
        benchmark::RegisterBenchmark("ceiling/sha256d-ymm-mix", bench_lane_mix, lane_mix_ymm, 8, ymm_mix_states);
        benchmark::RegisterBenchmark("ceiling/scrypt1024-salsa8-ymm", bench_salsa, 8);
        benchmark::RegisterBenchmark("ceiling/scrypt1024-salsa8-ymm-x2", bench_salsa, -16);
    }
    else
        benchmark::RegisterBenchmark("ceiling/scrypt1024-salsa8-xmm", bench_salsa, 4);
    if (__builtin_cpu_supports("sse4.1")) {
        benchmark::RegisterBenchmark("ceiling/sha256d-xmm-rounds", bench_lane_rounds, 4);
        benchmark::RegisterBenchmark("ceiling/sha256d-xmm-mix", bench_lane_mix, lane_mix_xmm, 4, xmm_mix_states);
    }
    return true;
}();

const bool registered = [] {
    const int n = std::max(1u, std::thread::hardware_concurrency());
    auto *b = benchmark::RegisterBenchmark("ceiling/simd-loop", bench_ceiling);
    b->UseRealTime();
    for (int t = 1; t <= n; t = (t == n) ? n + 1 : std::min(n, t * 2))
        b->Threads(t);
    return true;
}();

}  // namespace
