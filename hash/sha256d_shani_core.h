// The SHA-256d kernel on the SHA extensions, shared by the SHA-NI engines
// (sha256d_shani.cpp, sha256d_shani_x4.cpp, sha256d_shani_x8.cpp), which
// differ in the number of nonces in flight. Each nonce keeps its state in two registers, ABEF and
// CDGH (dword 3 first: A,B,E,F and C,D,G,H), and sha256rnds2 runs two
// rounds at a time. One round instruction waits for the one before, so
// several nonces are hashed side by side to fill the gaps of that latency;
// how many pay depends on the processor's SHA unit.
//
// The reference's shortcuts carry over in pairs of rounds: the first
// block starts from the state after its rounds 0 and 1 (computed once per
// call), and the second block stops after the pair of rounds 60 and 61,
// whose first new e is e after round 60, which becomes h after round 63
// and so gives hash word 7. The second block's constant padding words are
// folded into its rounds 8..15 and its schedule.
//
// Included only by those engine files, each compiled with -msha -msse4.1
// only: everything here has internal linkage.
#pragma once

#include <immintrin.h>

#include "hash/sha256d_lanes.h"

namespace hash {
namespace {

// K_t .. K_t+3 for each group of four rounds.
alignas(16) constexpr uint32_t shani_k[64] = {
#define SHANI_K4(i) sha256d_lanes_k[i], sha256d_lanes_k[i + 1], sha256d_lanes_k[i + 2], sha256d_lanes_k[i + 3]
    SHANI_K4(0),  SHANI_K4(4),  SHANI_K4(8),  SHANI_K4(12), SHANI_K4(16), SHANI_K4(20),
    SHANI_K4(24), SHANI_K4(28), SHANI_K4(32), SHANI_K4(36), SHANI_K4(40), SHANI_K4(44),
    SHANI_K4(48), SHANI_K4(52), SHANI_K4(56), SHANI_K4(60),
#undef SHANI_K4
};

struct shani_consts {
    __m128i abef2, cdgh2;    // first block after rounds 0 and 1
    __m128i m0;              // W0..W3 (dword i = W_i); W3 is set per nonce
    __m128i m1, m2, m3;      // W4..W15
    __m128i wk2;             // dword 0: W2 + K2; dword 1 gets nonce + K3
    __m128i wk4[6];          // rounds 4..15 in pairs: dwords 0 and 1
    __m128i ms_abef, ms_cdgh;  // midstate, added after the first block
    // Second hash, whose words 8..15 are constant padding: W + K of its
    // rounds 8..15 in pairs, W8..W15, and the one message-schedule step
    // made only of them (sha256msg1 of W8..W15, used for W24..W27).
    __m128i wk2nd[4];
    __m128i pad_m2, pad_m3, pad_msg1;
};

[[gnu::always_inline]] inline __m128i shani_pack_abef(const uint32_t s[8])
{
    return _mm_set_epi32(int(s[0]), int(s[1]), int(s[4]), int(s[5]));
}
[[gnu::always_inline]] inline __m128i shani_pack_cdgh(const uint32_t s[8])
{
    return _mm_set_epi32(int(s[2]), int(s[3]), int(s[6]), int(s[7]));
}
[[gnu::always_inline]] inline __m128i shani_k4(int t)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(shani_k + t));
}

void shani_prepare(shani_consts *c, const sha256d_lanes_consts &cc)
{
    c->abef2 = shani_pack_abef(cc.pre2);
    c->cdgh2 = shani_pack_cdgh(cc.pre2);
    c->m0 = _mm_setr_epi32(int(cc.w[0]), int(cc.w[1]), int(cc.w[2]), 0);
    c->m1 = _mm_setr_epi32(int(cc.w[4]), int(cc.w[5]), int(cc.w[6]), int(cc.w[7]));
    c->m2 = _mm_setr_epi32(int(cc.w[8]), int(cc.w[9]), int(cc.w[10]), int(cc.w[11]));
    c->m3 = _mm_setr_epi32(int(cc.w[12]), int(cc.w[13]), int(cc.w[14]), int(cc.w[15]));
    c->wk2 = _mm_setr_epi32(int(cc.w[2] + sha256d_lanes_k[2]), 0, 0, 0);
    for (int p = 0; p < 6; ++p) {
        const int t = 4 + 2 * p;
        c->wk4[p] = _mm_setr_epi32(int(cc.w[t] + sha256d_lanes_k[t]),
                                   int(cc.w[t + 1] + sha256d_lanes_k[t + 1]), 0, 0);
    }
    c->ms_abef = shani_pack_abef(cc.midstate);
    c->ms_cdgh = shani_pack_cdgh(cc.midstate);
    for (int p = 0; p < 4; ++p) {
        const int t = 8 + 2 * p;
        const uint32_t w0 = t == 8 ? sha256d_lanes_pad8 : 0, w1 = t + 1 == 15 ? sha256d_lanes_pad15 : 0;
        c->wk2nd[p] = _mm_setr_epi32(int(w0 + sha256d_lanes_k[t]), int(w1 + sha256d_lanes_k[t + 1]), 0, 0);
    }
    c->pad_m2 = _mm_setr_epi32(int(sha256d_lanes_pad8), 0, 0, 0);
    c->pad_m3 = _mm_setr_epi32(0, 0, 0, int(sha256d_lanes_pad15));
    c->pad_msg1 = _mm_sha256msg1_epu32(c->pad_m2, c->pad_m3);
}

// Two rounds with wk (dwords 0 and 1). The old ABEF becomes the new CDGH.
[[gnu::always_inline]] inline void shani_pair(__m128i &abef, __m128i &cdgh, __m128i wk)
{
    const __m128i next = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    cdgh = abef;
    abef = next;
}

// Four schedule words W_t..W_t+3 from the sixteen before them, held in
// m0..m3 (oldest first); the window moves on by four.
[[gnu::always_inline]] inline __m128i shani_schedule(__m128i &m0, __m128i &m1, __m128i &m2, __m128i &m3)
{
    const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
    const __m128i next = _mm_sha256msg2_epu32(x, m3);
    m0 = m1;
    m1 = m2;
    m2 = m3;
    m3 = next;
    return next;
}

// Four rounds t..t+3 with message words m (W_t in dword 0).
[[gnu::always_inline]] inline void shani_quad(__m128i &abef, __m128i &cdgh, __m128i m, int t)
{
    const __m128i wk = _mm_add_epi32(m, shani_k4(t));
    shani_pair(abef, cdgh, wk);
    shani_pair(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// Hashes nonces n .. n+X-1; bit x of the result is set when nonce n+x
// passes the early test against t7.
template <int X>
[[gnu::always_inline]] inline uint32_t shani_test(const shani_consts &c, uint32_t n, uint32_t t7)
{
    __m128i abef[X], cdgh[X], m0[X], m1[X], m2[X], m3[X];

    // First hash, second block, from the state after rounds 0 and 1.
#pragma GCC unroll 8
    for (int x = 0; x < X; ++x) {
        const uint32_t nonce = n + uint32_t(x);
        abef[x] = c.abef2;
        cdgh[x] = c.cdgh2;
        m0[x] = _mm_insert_epi32(c.m0, int(nonce), 3);
        m1[x] = c.m1;
        m2[x] = c.m2;
        m3[x] = c.m3;
        shani_pair(abef[x], cdgh[x], _mm_insert_epi32(c.wk2, int(nonce + sha256d_lanes_k[3]), 1));
    }
#pragma GCC unroll 6
    for (int p = 0; p < 6; ++p) {
#pragma GCC unroll 8
        for (int x = 0; x < X; ++x)
            shani_pair(abef[x], cdgh[x], c.wk4[p]);
    }
#pragma GCC unroll 12
    for (int t = 16; t < 64; t += 4) {
#pragma GCC unroll 8
        for (int x = 0; x < X; ++x)
            shani_quad(abef[x], cdgh[x], shani_schedule(m0[x], m1[x], m2[x], m3[x]), t);
    }

    // Second hash: message = first digest, then constant padding.
    const __m128i h_abef = shani_pack_abef(sha256d_lanes_h0);
    const __m128i h_cdgh = shani_pack_cdgh(sha256d_lanes_h0);
#pragma GCC unroll 8
    for (int x = 0; x < X; ++x) {
        const __m128i ab = _mm_shuffle_epi32(_mm_add_epi32(abef[x], c.ms_abef), 0x1B);  // A,B,E,F
        const __m128i cd = _mm_shuffle_epi32(_mm_add_epi32(cdgh[x], c.ms_cdgh), 0x1B);  // C,D,G,H
        m0[x] = _mm_unpacklo_epi64(ab, cd);  // A,B,C,D
        m1[x] = _mm_unpackhi_epi64(ab, cd);  // E,F,G,H
        abef[x] = h_abef;
        cdgh[x] = h_cdgh;
        shani_quad(abef[x], cdgh[x], m0[x], 0);
        shani_quad(abef[x], cdgh[x], m1[x], 4);
    }
    // Rounds 8..15 on constant words.
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
#pragma GCC unroll 8
        for (int x = 0; x < X; ++x)
            shani_pair(abef[x], cdgh[x], c.wk2nd[p]);
    }
    // W16..W27, where the padding words make some of the schedule
    // constant: W9..W12 are zero, and sha256msg1 of W8..W15 is fixed.
#pragma GCC unroll 8
    for (int x = 0; x < X; ++x) {
        const __m128i w16 = _mm_sha256msg2_epu32(_mm_sha256msg1_epu32(m0[x], m1[x]), c.pad_m3);
        shani_quad(abef[x], cdgh[x], w16, 16);
        const __m128i w20 = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(m1[x], c.pad_m2), _mm_alignr_epi8(w16, c.pad_m3, 4)), w16);
        shani_quad(abef[x], cdgh[x], w20, 20);
        const __m128i w24 = _mm_sha256msg2_epu32(_mm_add_epi32(c.pad_msg1, _mm_alignr_epi8(w20, w16, 4)), w20);
        shani_quad(abef[x], cdgh[x], w24, 24);
        m0[x] = c.pad_m3;
        m1[x] = w16;
        m2[x] = w20;
        m3[x] = w24;
    }
#pragma GCC unroll 8
    for (int t = 28; t < 60; t += 4) {
#pragma GCC unroll 8
        for (int x = 0; x < X; ++x)
            shani_quad(abef[x], cdgh[x], shani_schedule(m0[x], m1[x], m2[x], m3[x]), t);
    }
    uint32_t mask = 0;
#pragma GCC unroll 8
    for (int x = 0; x < X; ++x) {
        // Rounds 60 and 61 only; dword 0 of the result is e after round 60.
        const __m128i wk = _mm_add_epi32(shani_schedule(m0[x], m1[x], m2[x], m3[x]), shani_k4(60));
        shani_pair(abef[x], cdgh[x], wk);
        const uint32_t h7 = uint32_t(_mm_cvtsi128_si32(abef[x])) + sha256d_lanes_h0[7];
        mask |= uint32_t(__builtin_bswap32(h7) <= t7) << x;
    }
    return mask;
}

// The scanner with X nonces in flight.
template <int X>
inline bool shani_scanhash(Header header, Target target_words, uint32_t max_nonce,
                           const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    uint32_t *data = header.data();
    const uint32_t *target = target_words.data();
    sha256d_lanes_consts cc;
    sha256d_lanes_prepare(&cc, data);
    shani_consts c;
    shani_prepare(&c, cc);
    const uint32_t t7 = target[7];
    return sha256d_lanes_scan<X>(data, target, max_nonce, stop, hashes_done,
        [&](uint32_t n) { return shani_test<X>(c, n, t7); });
}

}  // namespace
}  // namespace hash
