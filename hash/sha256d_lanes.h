// Shared parts of the faster SHA-256d scanners: the once-per-call
// precomputation, the candidate check and the batch loop that maps results
// of several nonces hashed at once onto the exits of scan_sha256d_ref, plus
// a lane-parallel kernel written over a small vector-traits type.
//
// Included only by the engine files (sha256d_sse4.cpp, sha256d_avx2.cpp,
// sha256d_avx512.cpp, sha256d_shani.cpp), each compiled with its own
// instruction-set flags. Everything here therefore has internal linkage:
// an inline function shared across those files could otherwise be merged
// by the linker into the copy built for the widest instruction set.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "hash/scan.h"
#include "hash/scan_internal.h"
#include "hash/sha256.h"

#include "hash/sha256_core.h"

namespace hash {
namespace {

constexpr const auto &sha256d_lanes_k = sha256_k;

// The initial hash values, as compile-time constants for the second block.
constexpr const auto &sha256d_lanes_h0 = sha256_h0;

// Padding words 8 and 15 of the second block (a 32-byte message).
constexpr uint32_t sha256d_lanes_pad8 = 0x80000000;
constexpr uint32_t sha256d_lanes_pad15 = 0x00000100;

constexpr uint32_t sha256d_lanes_rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t sha256d_lanes_S0(uint32_t x)
{
    return sha256d_lanes_rotr(x, 2) ^ sha256d_lanes_rotr(x, 13) ^ sha256d_lanes_rotr(x, 22);
}
constexpr uint32_t sha256d_lanes_S1(uint32_t x)
{
    return sha256d_lanes_rotr(x, 6) ^ sha256d_lanes_rotr(x, 11) ^ sha256d_lanes_rotr(x, 25);
}
constexpr uint32_t sha256d_lanes_s0(uint32_t x)
{
    return sha256d_lanes_rotr(x, 7) ^ sha256d_lanes_rotr(x, 18) ^ (x >> 3);
}
constexpr uint32_t sha256d_lanes_s1(uint32_t x)
{
    return sha256d_lanes_rotr(x, 17) ^ sha256d_lanes_rotr(x, 19) ^ (x >> 10);
}
constexpr uint32_t sha256d_lanes_ch(uint32_t e, uint32_t f, uint32_t g) { return ((f ^ g) & e) ^ g; }
constexpr uint32_t sha256d_lanes_maj(uint32_t a, uint32_t b, uint32_t c)
{
    return (a & (b | c)) | (b & c);
}

// One scalar round on s = a..h with w = W_t, K_t already added.
constexpr void sha256d_lanes_round1(uint32_t s[8], uint32_t kw)
{
    const uint32_t t1 = s[7] + sha256d_lanes_S1(s[4]) + sha256d_lanes_ch(s[4], s[5], s[6]) + kw;
    const uint32_t t2 = sha256d_lanes_S0(s[0]) + sha256d_lanes_maj(s[0], s[1], s[2]);
    for (int i = 7; i > 0; --i)
        s[i] = s[i - 1];
    s[4] += t1;
    s[0] = t1 + t2;
}

// The part of round 0 of the second block that does not depend on W0:
// from the initial hash values, new a = t0a + W0 and new e = t0e + W0.
constexpr uint32_t sha256d_lanes_t1_0 = sha256d_lanes_h0[7] + sha256d_lanes_S1(sha256d_lanes_h0[4]) +
                                        sha256d_lanes_ch(sha256d_lanes_h0[4], sha256d_lanes_h0[5],
                                                         sha256d_lanes_h0[6]) +
                                        sha256d_lanes_k[0];
constexpr uint32_t sha256d_lanes_t0a =
    sha256d_lanes_t1_0 + sha256d_lanes_S0(sha256d_lanes_h0[0]) +
    sha256d_lanes_maj(sha256d_lanes_h0[0], sha256d_lanes_h0[1], sha256d_lanes_h0[2]);
constexpr uint32_t sha256d_lanes_t0e = sha256d_lanes_t1_0 + sha256d_lanes_h0[3];

// What every engine derives from the header once per call.
struct sha256d_lanes_consts {
    uint32_t midstate[8];  // state after the first block (header words 0..15)
    uint32_t pre2[8];      // a..h after rounds 0 and 1 of the second block
    uint32_t pre3[8];      // a..h after rounds 0..2 of the second block
    uint32_t r3a, r3e;     // round 3: new a = r3a + nonce, new e = r3e + nonce
    uint32_t w[32];        // W0..W15 = header words 16..31, W16..W31 the nonce-free partial sums
};

// Fills c from the header. The schedule sums are those of the reference
// scanner word for word (including the words it replaces per nonce rather
// than adds to), so every engine hashes exactly what the reference hashes.
inline void sha256d_lanes_prepare(sha256d_lanes_consts *c, const uint32_t *data)
{
    uint32_t *w = c->w;
    for (int i = 0; i < 16; ++i)
        w[i] = data[16 + i];
    w[16] = sha256d_lanes_s1(w[14]) + w[9] + sha256d_lanes_s0(w[1]) + w[0];
    w[17] = sha256d_lanes_s1(w[15]) + w[10] + sha256d_lanes_s0(w[2]) + w[1];
    w[18] = sha256d_lanes_s1(w[16]) + w[11] + w[2];
    w[19] = sha256d_lanes_s1(w[17]) + w[12] + sha256d_lanes_s0(w[4]);
    w[20] = w[13] + sha256d_lanes_s0(w[5]) + w[4];
    w[21] = w[14] + sha256d_lanes_s0(w[6]) + w[5];
    w[22] = w[15] + sha256d_lanes_s0(w[7]) + w[6];
    w[23] = w[16] + sha256d_lanes_s0(w[8]) + w[7];
    w[24] = w[17] + sha256d_lanes_s0(w[9]) + w[8];
    w[25] = sha256d_lanes_s0(w[10]) + w[9];
    w[26] = sha256d_lanes_s0(w[11]) + w[10];
    w[27] = sha256d_lanes_s0(w[12]) + w[11];
    w[28] = sha256d_lanes_s0(w[13]) + w[12];
    w[29] = sha256d_lanes_s0(w[14]) + w[13];
    w[30] = sha256d_lanes_s0(w[15]) + w[14];
    w[31] = sha256d_lanes_s0(w[16]) + w[15];

    sha256_init(c->midstate);
    sha256_transform(c->midstate, data, 0);

    uint32_t s[8];
    for (int i = 0; i < 8; ++i)
        s[i] = c->midstate[i];
    sha256d_lanes_round1(s, w[0] + sha256d_lanes_k[0]);
    sha256d_lanes_round1(s, w[1] + sha256d_lanes_k[1]);
    for (int i = 0; i < 8; ++i)
        c->pre2[i] = s[i];
    sha256d_lanes_round1(s, w[2] + sha256d_lanes_k[2]);
    for (int i = 0; i < 8; ++i)
        c->pre3[i] = s[i];
    const uint32_t t1 = s[7] + sha256d_lanes_S1(s[4]) + sha256d_lanes_ch(s[4], s[5], s[6]) +
                        sha256d_lanes_k[3];
    c->r3a = t1 + sha256d_lanes_S0(s[0]) + sha256d_lanes_maj(s[0], s[1], s[2]);
    c->r3e = t1 + s[3];
}

// The full SHA-256d of the header with nonce n, computed afresh from the
// data words as the reference does for a candidate; true when it meets
// the target. Leaves n in data word 19.
inline bool sha256d_lanes_candidate(uint32_t *data, const uint32_t *target, uint32_t n)
{
    data[19] = n;
    uint32_t s[8];
    sha256_init(s);
    sha256_transform(s, data, 0);
    sha256_transform(s, data + 16, 0);
    uint32_t block[16];
    for (int i = 0; i < 8; ++i)
        block[i] = s[i];
    for (int i = 8; i < 16; ++i)
        block[i] = sha256d_hash1[i];
    uint32_t s2[8];
    sha256_init(s2);
    sha256_transform(s2, block, 0);
    uint32_t hash[8];
    for (int i = 0; i < 8; ++i)
        hash[i] = __builtin_bswap32(s2[i]);
    return fulltest_words(hash, target);
}

// The nonce loop of a scanner that hashes L consecutive nonces per step.
// test(n) hashes nonces n .. n+L-1 (modulo 2^32) and returns a mask whose
// bit i is set when nonce n+i passes the early test on hash word 7.
//
// How a step maps onto the reference's per-nonce exits:
// - Lanes past the last nonce are hashed but ignored, so the nonce never
//   runs past the bound (nor wraps past 0xFFFFFFFF).
// - Passing lanes are checked in rising nonce order, each with the full
//   recomputation and fulltest, so the lowest hitting nonce is reported
//   and an early-test false positive never ends the scan.
// - The bound is met inside the step that holds the last nonce: exit with
//   the last nonce, as the reference does after testing it.
// - The stop flag is read once per step, after the step's last lane,
//   which is where the reference would have read it had the flag still
//   been clear at the lanes before (it reads it after every nonce; other
//   threads only ever set it during a scan).
// - A flag already set on entry makes the reference stop after its first
//   nonce; reading it once before the loop and shrinking the range to
//   that nonce gives the same exit (a hit there still returns true).
// Counts are taken in 64 bits, so a scan of all 2^32 nonces reports 2^32.
template <int L, class Test>
inline bool sha256d_lanes_scan(uint32_t *data, const uint32_t *target, uint32_t max_nonce,
                               const std::atomic<bool> &stop, uint64_t &hashes_done,
                               const Test &test)
{
    static_assert(L >= 1 && L <= 32);
    const uint32_t first = data[19];
    uint32_t last = max_nonce > first ? max_nonce : first;
    if (stop.load(std::memory_order_relaxed))
        last = first;

    uint32_t n = first;
    for (;;) {
        uint32_t mask = test(n);
        const uint32_t remain = last - n;  // lanes 0..remain are in range
        if (remain < uint32_t(L))
            mask &= (2u << remain) - 1;
        while (mask) {
            const uint32_t nonce = n + uint32_t(__builtin_ctz(mask));
            mask &= mask - 1;
            if (sha256d_lanes_candidate(data, target, nonce)) {
                hashes_done = uint64_t(nonce - first) + 1;
                return true;
            }
        }
        if (remain < uint32_t(L)) {
            data[19] = last;
            hashes_done = uint64_t(last - first) + 1;
            return false;
        }
        n += L;
        if (stop.load(std::memory_order_relaxed)) {
            data[19] = n - 1;
            hashes_done = uint64_t(n - 1 - first) + 1;
            return false;
        }
    }
}

// ---------------------------------------------------------------------
// Every constant the lane kernel adds or starts from, one slot each, in
// the form V keeps them in memory (V::C: a scalar it broadcasts as it
// loads, or a vector broadcast beforehand). Filled once per call by a
// function that is not inlined, so that the kernel reads them from memory
// as operands instead of building each from an immediate.
namespace sl {
constexpr int kw1 = 0;     // + t: first hash, K_t (+ W_t where fixed)
constexpr int kw2 = 64;    // + t: second hash, K_t (+ W_t where fixed)
constexpr int w1 = 128;    // + t - 16, t = 16..33: nonce-free schedule sums
constexpr int pre3 = 146;  // + i: a..h after rounds 0..2
constexpr int r3a = 154, r3e = 155;
constexpr int mid = 156;   // + i: midstate
constexpr int h0 = 164;    // + i: initial hash values
constexpr int t0a = 172, t0e = 173;
constexpr int s1p15 = 174, p15 = 175, s0p8 = 176, p8 = 177, s0p15 = 178;
constexpr int k = 179;      // + t: K_t alone
constexpr int w0 = 243;     // + t, t = 0..15: W_t of the first hash (the nonce's word unused)
constexpr int pad = 259;    // + t - 8, t = 8..15: W_t of the second hash
constexpr int count = 267;
}  // namespace sl

template <class V>
struct sha256d_lanes_table {
    typename V::C v[sl::count];
};

template <class V>
[[gnu::noinline]] void sha256d_lanes_fill(sha256d_lanes_table<V> *tab, const sha256d_lanes_consts &cc)
{
    uint32_t x[sl::count] = {};
    const uint32_t *K = sha256d_lanes_k;
    for (int t = 0; t < 64; ++t) {
        x[sl::kw1 + t] = K[t] + (t < 18 ? cc.w[t] : 0);
        x[sl::kw2 + t] = K[t] + (t == 8 ? sha256d_lanes_pad8 : t == 15 ? sha256d_lanes_pad15 : 0);
    }
    for (int t = 16; t < 32; ++t)
        x[sl::w1 + t - 16] = cc.w[t];
    for (int t = 0; t < 64; ++t)
        x[sl::k + t] = K[t];
    for (int t = 0; t < 16; ++t)
        x[sl::w0 + t] = cc.w[t];
    for (int t = 8; t < 16; ++t)
        x[sl::pad + t - 8] = t == 8 ? sha256d_lanes_pad8 : t == 15 ? sha256d_lanes_pad15 : 0;
    x[sl::w1 + 32 - 16] = sha256d_lanes_s0(cc.w[17]) + cc.w[16];
    x[sl::w1 + 33 - 16] = cc.w[17];
    for (int i = 0; i < 8; ++i) {
        x[sl::pre3 + i] = cc.pre3[i];
        x[sl::mid + i] = cc.midstate[i];
        x[sl::h0 + i] = sha256d_lanes_h0[i];
    }
    x[sl::r3a] = cc.r3a;
    x[sl::r3e] = cc.r3e;
    x[sl::t0a] = sha256d_lanes_t0a;
    x[sl::t0e] = sha256d_lanes_t0e;
    x[sl::s1p15] = sha256d_lanes_s1(sha256d_lanes_pad15);
    x[sl::p15] = sha256d_lanes_pad15;
    x[sl::s0p8] = sha256d_lanes_s0(sha256d_lanes_pad8);
    x[sl::p8] = sha256d_lanes_pad8;
    x[sl::s0p15] = sha256d_lanes_s0(sha256d_lanes_pad15);
    for (int i = 0; i < sl::count; ++i)
        tab->v[i] = V::make(x[i]);
}

// ---------------------------------------------------------------------
// Lane-parallel kernel: one nonce per vector lane. V supplies
//   T, lanes, groups (independent groups of lanes in a T), C, make(x) -> C,
//   load(C) -> T, set1, add, sub (one group only), xor3, ch, maj or
//   maj_ab, ror<n>, shr<n>, lane_index(),
//   le_mask(h7, t7): bit i set when byteswap(lane i of h7) <= t7;
//   and, to have the schedule's sigmas built as chains of shifts, shl<n>
//   and bxor; maj_ab (with bxor) to have Maj in three operations, worth
//   it where Maj is not one instruction.

// Looped: 0, every step unrolled; 1, rounds 32..63 of the first hash and
// 32..55 of the second in loops of eight steps over the schedule kept in
// memory; 2, rounds 16..63 and 16..55 so, their schedule in its general
// form (a few more operations: the nonce-free partial sums of words 16..31
// are then recomputed). Less code for kernels whose instructions are long
// or many (on Zen 5: 1 for AVX2, 2 for SSE4.1).
template <class V, int Looped = 0>
struct sha256d_lanes_ops {
    using T = typename V::T;
    [[gnu::always_inline]] static T S0(T x) { return V::xor3(V::template ror<2>(x), V::template ror<13>(x), V::template ror<22>(x)); }
    [[gnu::always_inline]] static T S1(T x) { return V::xor3(V::template ror<6>(x), V::template ror<11>(x), V::template ror<25>(x)); }
    // sigma0 and sigma1 of the schedule, which no round waits for: where
    // rotates are two shifts, as chains of shifts and xors of x that keep
    // one copy of x per side (x >> 3 ^ x >> 7 ^ x >> 18 is ((x >> 11 ^ x)
    // >> 4 ^ x) >> 3), for fewer register copies than three rotates.
    template <int r1, int r2, int s>
    [[gnu::always_inline]] static T sigma(T x)
    {
        if constexpr (requires { V::template shl<1>(x); }) {
            const T right = V::template shr<s>(V::bxor(V::template shr<r1 - s>(V::bxor(V::template shr<r2 - r1>(x), x)), x));
            const T left = V::template shl<32 - r2>(V::bxor(V::template shl<r2 - r1>(x), x));
            return V::bxor(right, left);
        } else {
            return V::xor3(V::template ror<r1>(x), V::template ror<r2>(x), V::template shr<s>(x));
        }
    }
    [[gnu::always_inline]] static T s0(T x) { return sigma<7, 18, 3>(x); }
    [[gnu::always_inline]] static T s1(T x) { return sigma<17, 19, 10>(x); }
    using table = sha256d_lanes_table<V>;
    // Maj: where V offers maj_ab(a ^ b, b ^ c, b), in three operations
    // with b ^ c kept from the round before in s[8] (after a round, its
    // a ^ b is the next round's b ^ c); else V's own maj, and s holds
    // only a..h (a slot more in the frame moved SSE4.1 by a few per cent).
    static constexpr bool maj_ab = requires(T x) { V::maj_ab(x, x, x); };
    static constexpr int ns = maj_ab ? 9 : 8;
    [[gnu::always_inline]] static T maj(T (&s)[ns], T a, T b, T c)
    {
        if constexpr (maj_ab) {
            const T ab = V::bxor(a, b);
            const T m = V::maj_ab(ab, s[8], b);
            s[8] = ab;
            return m;
        } else {
            return V::maj(a, b, c);
        }
    }
    [[gnu::always_inline]] static void keep_bc(T (&s)[ns], T b, T c)
    {
        if constexpr (maj_ab)
            s[8] = V::bxor(b, c);
    }

    // Round t on the working variables kept in s: after t rounds from a
    // state with a in s[0], a sits in s[-t mod 8], so no variable moves.
    template <int t>
    [[gnu::always_inline]] static void round(T (&s)[ns], T kw)
    {
        constexpr int a = (8 - (t & 7)) & 7;
        T &A = s[a], &B = s[(a + 1) & 7], &C = s[(a + 2) & 7], &D = s[(a + 3) & 7];
        T &E = s[(a + 4) & 7], &F = s[(a + 5) & 7], &G = s[(a + 6) & 7], &H = s[(a + 7) & 7];
        // The rounds are one dependency chain, so the order of the sums is
        // what sets the speed where vector operations take 2 cycles: d, h
        // and kw are known rounds ahead, so the new e waits only for Σ1(e)
        // and one add (3 steps instead of 6). The new a takes t1 back as
        // e - d, one operation off e's path. The engine files are compiled
        // with -fno-tree-reassoc so that the compiler keeps this order.
        if constexpr (V::groups > 1) {
            // With independent groups in flight the chain no longer sets
            // the speed, the count of operations does: t1 once, added to
            // d and to Maj + Sigma0, six additions instead of seven.
            const T t1 = V::add(V::add(V::add(H, kw), V::ch(E, F, G)), S1(E));
            D = V::add(D, t1);
            H = V::add(V::add(t1, maj(s, A, B, C)), S0(A));
        } else {
            const T d = D;
            D = V::add(V::add(V::add(d, V::add(H, kw)), V::ch(E, F, G)), S1(E));
            H = V::add(V::add(V::sub(D, d), maj(s, A, B, C)), S0(A));
        }
    }
    // Only the new e: enough for the last rounds that reach hash word 7.
    template <int t>
    [[gnu::always_inline]] static void round_e(T (&s)[ns], T kw)
    {
        constexpr int a = (8 - (t & 7)) & 7;
        T &D = s[(a + 3) & 7];
        const T &E = s[(a + 4) & 7], &F = s[(a + 5) & 7], &G = s[(a + 6) & 7], &H = s[(a + 7) & 7];
        D = V::add(V::add(V::add(D, V::add(H, kw)), V::ch(E, F, G)), S1(E));
    }
    // First hash, second block: schedule word t (W3 is the nonce, the
    // nonce-free sums come from the table), then round t.
    template <int t>
    [[gnu::always_inline]] static void step1(T (&s)[ns], T (&w)[64], const table &k)
    {
        const auto c = [&](int slot) { return V::load(k.v[slot]); };
        constexpr int cw = sl::w1 - 16;  // c(cw + t): nonce-free part of W_t
        if constexpr (t < 18) {
            round<t>(s, c(sl::kw1 + t));
            return;
        } else if constexpr (t == 18) {
            w[18] = V::add(c(cw + 18), s0(w[3]));
        } else if constexpr (t == 19) {
            w[19] = V::add(c(cw + 19), w[3]);
        } else if constexpr (t == 20 || t == 22 || t == 23 || t == 24) {
            w[t] = V::add(c(cw + t), s1(w[t - 2]));
        } else if constexpr (t == 21) {
            w[21] = s1(w[19]);
        } else if constexpr (t >= 25 && t <= 29) {
            w[t] = V::add(s1(w[t - 2]), w[t - 7]);
        } else if constexpr (t == 30 || t == 31) {
            w[t] = V::add(V::add(c(cw + t), s1(w[t - 2])), w[t - 7]);
        } else if constexpr (t == 32) {
            w[32] = V::add(V::add(s1(w[30]), w[25]), c(cw + 32));
        } else if constexpr (t == 33) {
            w[33] = V::add(V::add(s1(w[31]), w[26]), V::add(s0(w[18]), c(cw + 33)));
        } else {
            w[t] = V::add(V::add(s1(w[t - 2]), w[t - 7]), V::add(s0(w[t - 15]), w[t - 16]));
        }
        round<t>(s, V::add(w[t], c(sl::kw1 + t)));
    }

    // Second hash: schedule word t of the block made of the first digest
    // (w[0..7]) and constant padding, then round t; only e from round 57.
    template <int t>
    [[gnu::always_inline]] static void step2(T (&s)[ns], T (&w)[64], const table &k)
    {
        const auto c = [&](int slot) { return V::load(k.v[slot]); };
        if constexpr (t < 8) {
            round<t>(s, V::add(w[t], c(sl::kw2 + t)));
            return;
        } else if constexpr (t < 16) {
            round<t>(s, c(sl::kw2 + t));
            return;
        } else if constexpr (t == 16) {
            w[16] = V::add(s0(w[1]), w[0]);
        } else if constexpr (t == 17) {
            w[17] = V::add(V::add(s0(w[2]), w[1]), c(sl::s1p15));
        } else if constexpr (t <= 21) {
            w[t] = V::add(V::add(s1(w[t - 2]), s0(w[t - 15])), w[t - 16]);
        } else if constexpr (t == 22) {
            w[22] = V::add(V::add(s1(w[20]), s0(w[7])), V::add(w[6], c(sl::p15)));
        } else if constexpr (t == 23) {
            w[23] = V::add(V::add(s1(w[21]), w[16]), V::add(w[7], c(sl::s0p8)));
        } else if constexpr (t == 24) {
            w[24] = V::add(V::add(s1(w[22]), w[17]), c(sl::p8));
        } else if constexpr (t <= 29) {
            w[t] = V::add(s1(w[t - 2]), w[t - 7]);
        } else if constexpr (t == 30) {
            w[30] = V::add(V::add(s1(w[28]), w[23]), c(sl::s0p15));
        } else if constexpr (t == 31) {
            w[31] = V::add(V::add(s1(w[29]), w[24]), V::add(s0(w[16]), c(sl::p15)));
        } else {
            w[t] = V::add(V::add(s1(w[t - 2]), w[t - 7]), V::add(s0(w[t - 15]), w[t - 16]));
        }
        if constexpr (t < 57)
            round<t>(s, V::add(w[t], c(sl::kw2 + t)));
        else
            round_e<t>(s, V::add(w[t], c(sl::kw2 + t)));
    }

    template <int from, int... I>
    [[gnu::always_inline]] static void steps1(T (&s)[ns], T (&w)[64], const table &k,
                                              std::integer_sequence<int, I...>)
    {
        (step1<from + I>(s, w, k), ...);
    }
    template <int from, int... I>
    [[gnu::always_inline]] static void steps2(T (&s)[ns], T (&w)[64], const table &k,
                                              std::integer_sequence<int, I...>)
    {
        (step2<from + I>(s, w, k), ...);
    }

    // Step u of a schedule without constant words, with its round
    // constant from slot kw + u; r = u mod 8.
    template <int r>
    [[gnu::always_inline]] static void step_at(T (&s)[ns], T (&w)[64], int u, const table &k, int kw)
    {
        // The round takes W from the value, not from w[u]: read back from
        // the array, GCC kept a spilled second copy of each word as well
        // (sha256d-avx512-x2 1.1 times as fast without it on Zen 5).
        const T wu = V::add(V::add(s1(w[u - 2]), w[u - 7]), V::add(s0(w[u - 15]), w[u - 16]));
        w[u] = wu;
        round<r>(s, V::add(wu, V::load(k.v[kw + u])));
    }
    // Eight such steps from t, a multiple of 8: the body of the loops of a
    // kernel that does not unroll its middle rounds.
    template <int... I>
    [[gnu::always_inline]] static void steps_at(T (&s)[ns], T (&w)[64], int t, const table &k, int kw,
                                                std::integer_sequence<int, I...>)
    {
        (step_at<I>(s, w, t + I, k, kw), ...);
    }

    // Hash word 7 of the final state for nonces n + lane.
    [[gnu::always_inline]] static T hash7(const table &k, uint32_t n)
    {
        const auto c = [&](int slot) { return V::load(k.v[slot]); };
        T w[64], s[ns];
        // Rounds 0..2 are in pre3 and round 3 is folded into r3a/r3e;
        // this is the state after round 3 (t = 4: a sits in s[4]).
        w[3] = V::add(V::set1(n), V::lane_index());
        s[4] = V::add(c(sl::r3a), w[3]);
        s[5] = c(sl::pre3 + 0);
        s[6] = c(sl::pre3 + 1);
        s[7] = c(sl::pre3 + 2);
        s[0] = V::add(c(sl::r3e), w[3]);
        s[1] = c(sl::pre3 + 4);
        s[2] = c(sl::pre3 + 5);
        s[3] = c(sl::pre3 + 6);
        keep_bc(s, s[5], s[6]);
        if constexpr (Looped == 2) {
            for (int t = 0; t < 16; ++t)
                if (t != 3)
                    w[t] = c(sl::w0 + t);
            steps1<4>(s, w, k, std::make_integer_sequence<int, 12>{});
            for (int t = 16; t < 64; t += 8)
                steps_at(s, w, t, k, sl::k, std::make_integer_sequence<int, 8>{});
        } else if constexpr (Looped) {
            // Rounds 4..31 unrolled, 32..63 in a loop, for the general
            // form of which W16 and W17 must be in w.
            steps1<4>(s, w, k, std::make_integer_sequence<int, 28>{});
            w[16] = c(sl::w1);
            w[17] = c(sl::w1 + 1);
            for (int t = 32; t < 64; t += 8)
                steps_at(s, w, t, k, sl::kw1, std::make_integer_sequence<int, 8>{});
        } else {
            steps1<4>(s, w, k, std::make_integer_sequence<int, 60>{});  // rounds 4..63
        }

        for (int i = 0; i < 8; ++i)
            w[i] = V::add(s[i], c(sl::mid + i));
        // State after round 0 of the second hash (t = 1: a sits in s[7]).
        s[7] = V::add(c(sl::t0a), w[0]);
        s[0] = c(sl::h0 + 0);
        s[1] = c(sl::h0 + 1);
        s[2] = c(sl::h0 + 2);
        s[3] = V::add(c(sl::t0e), w[0]);
        s[4] = c(sl::h0 + 4);
        s[5] = c(sl::h0 + 5);
        s[6] = c(sl::h0 + 6);
        keep_bc(s, s[0], s[1]);
        if constexpr (Looped == 2) {
            for (int t = 8; t < 16; ++t)
                w[t] = c(sl::pad + t - 8);
            steps2<1>(s, w, k, std::make_integer_sequence<int, 15>{});
            for (int t = 16; t < 56; t += 8)
                steps_at(s, w, t, k, sl::kw2, std::make_integer_sequence<int, 8>{});
            steps2<56>(s, w, k, std::make_integer_sequence<int, 5>{});
        } else if constexpr (Looped) {
            steps2<1>(s, w, k, std::make_integer_sequence<int, 31>{});
            for (int t = 32; t < 56; t += 8)
                steps_at(s, w, t, k, sl::kw2, std::make_integer_sequence<int, 8>{});
            steps2<56>(s, w, k, std::make_integer_sequence<int, 5>{});
        } else {
            steps2<1>(s, w, k, std::make_integer_sequence<int, 60>{});  // rounds 1..60
        }
        // Round 60 wrote its e into its d slot: s[(8 - 4 + 3) & 7] = s[7].
        // That e becomes h after round 63, so it gives hash word 7.
        return V::add(s[7], c(sl::h0 + 7));
    }
};

// Two independent groups of V's lanes as one vector of twice as many:
// every operation is issued for both, so that while one group's round
// waits on its chain of dependent steps the other's can run. Lane i of the
// second group is nonce n + V::lanes + i. Worth it only with registers for
// both states (32 on AVX-512) and with the schedule in memory (Looped 2).
template <class V>
struct sha256d_lanes_x2 {
    struct T {
        typename V::T lo, hi;
    };
    static constexpr int lanes = 2 * V::lanes;
    static constexpr int groups = 2;
    using C = typename V::C;
    static C make(uint32_t x) { return V::make(x); }
    [[gnu::always_inline]] static T load(const C &c) { return {V::load(c), V::load(c)}; }
    [[gnu::always_inline]] static T set1(uint32_t x) { return {V::set1(x), V::set1(x)}; }
    [[gnu::always_inline]] static T add(T a, T b) { return {V::add(a.lo, b.lo), V::add(a.hi, b.hi)}; }
    [[gnu::always_inline]] static T xor3(T a, T b, T c)
    {
        return {V::xor3(a.lo, b.lo, c.lo), V::xor3(a.hi, b.hi, c.hi)};
    }
    [[gnu::always_inline]] static T ch(T e, T f, T g) { return {V::ch(e.lo, f.lo, g.lo), V::ch(e.hi, f.hi, g.hi)}; }
    [[gnu::always_inline]] static T maj(T a, T b, T c)
    {
        return {V::maj(a.lo, b.lo, c.lo), V::maj(a.hi, b.hi, c.hi)};
    }
    template <int n>
    [[gnu::always_inline]] static T ror(T x) { return {V::template ror<n>(x.lo), V::template ror<n>(x.hi)}; }
    template <int n>
    [[gnu::always_inline]] static T shr(T x) { return {V::template shr<n>(x.lo), V::template shr<n>(x.hi)}; }
    [[gnu::always_inline]] static T lane_index()
    {
        const typename V::T i = V::lane_index();
        return {i, V::add(i, V::set1(uint32_t(V::lanes)))};
    }
    [[gnu::always_inline]] static uint32_t le_mask(T h7, uint32_t t7)
    {
        return V::le_mask(h7.lo, t7) | V::le_mask(h7.hi, t7) << V::lanes;
    }
};

// The scanner built on a lane-parallel kernel.
template <class V, int Looped = 0>
inline bool sha256d_lanes_scanhash(Header header, Target target_words, uint32_t max_nonce,
                                   const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    uint32_t *data = header.data();
    const uint32_t *target = target_words.data();
    sha256d_lanes_consts cc;
    sha256d_lanes_prepare(&cc, data);
    sha256d_lanes_table<V> tab;
    sha256d_lanes_fill(&tab, cc);
    const uint32_t t7 = target[7];
    return sha256d_lanes_scan<V::lanes>(data, target, max_nonce, stop, hashes_done,
        [&](uint32_t n) { return V::le_mask(sha256d_lanes_ops<V, Looped>::hash7(tab, n), t7); });
}

}  // namespace
}  // namespace hash
