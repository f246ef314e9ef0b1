// The reference SHA-256d nonce scanner.
//
// Everything that does not depend on the nonce is done once per call: the
// compression of header words 0..15 (midstate), rounds 0..2 of the second
// block (prehash, since W0..W2 are not the nonce) and the nonce-free terms
// of schedule words W16..W31. Per nonce, sha256d_ms() runs the remaining 61
// rounds of the first hash and just enough of the second to know its last
// state word, which is tested against the top target word; only nonces
// that pass get the full recomputation and the 256-bit comparison.
//
// The per-call partial sums of W16..W31 are valid only for the fixed
// padding of header words 20..31 (0x80000000, ten zeros, 0x00000280).
#include <cstring>

#include "hash/scanhash.h"
#include "hash/sha256.h"
#include "hash/target.h"
#include "mining/miner.h"

namespace {

const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
inline uint32_t maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
inline uint32_t bsig0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bsig1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t s0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t s1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// Working variables a..h, in that order.
struct round_vars {
    uint32_t v[8];
};

// One round t of FIPS 180-4 on a..h with schedule word w.
inline void sha256_round(round_vars &s, int t, uint32_t w)
{
    uint32_t *v = s.v;
    uint32_t t1 = v[7] + bsig1(v[4]) + ch(v[4], v[5], v[6]) + sha256_k[t] + w;
    uint32_t t2 = bsig0(v[0]) + maj(v[0], v[1], v[2]);
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
}

// The nonce-free parts of W16..W31 (W0..W15 already hold header words
// 16..31; W3 is the nonce and is not read).
void sha256d_precalc(uint32_t *W)
{
    W[16] = s1(W[14]) + W[9] + s0(W[1]) + W[0];
    W[17] = s1(W[15]) + W[10] + s0(W[2]) + W[1];
    W[18] = s1(W[16]) + W[11] + W[2];
    W[19] = s1(W[17]) + W[12] + s0(W[4]);
    W[20] = W[13] + s0(W[5]) + W[4];
    W[21] = W[14] + s0(W[6]) + W[5];
    W[22] = W[15] + s0(W[7]) + W[6];
    W[23] = W[16] + s0(W[8]) + W[7];
    W[24] = W[17] + s0(W[9]) + W[8];
    W[25] = s0(W[10]) + W[9];
    W[26] = s0(W[11]) + W[10];
    W[27] = s0(W[12]) + W[11];
    W[28] = s0(W[13]) + W[12];
    W[29] = s0(W[14]) + W[13];
    W[30] = s0(W[15]) + W[14];
    W[31] = s0(W[16]) + W[15];
}

// The full SHA-256d of header words 0..31 with no shortcut, as 8 words
// least significant first (each final state word byte-reversed).
void sha256d_full(uint32_t *hash, const uint32_t *data)
{
    uint32_t S[16];
    sha256_init(S);
    sha256_transform(S, data, 0);
    sha256_transform(S, data + 16, 0);
    memcpy(S + 8, sha256d_hash1 + 8, 8 * sizeof(uint32_t));
    uint32_t S2[8];
    sha256_init(S2);
    sha256_transform(S2, S, 0);
    for (int i = 0; i < 8; i++)
        hash[i] = __builtin_bswap32(S2[i]);
}

} // namespace

void sha256d_ms(uint32_t *hash, uint32_t *W, const uint32_t *midstate, const uint32_t *prehash)
{
    // 1. Save the once-per-call words this nonce changes: the eight it adds
    //    to, and the six it replaces (W21, W25..W29), so that the caller's
    //    W0..W31 are exactly as they were on return.
    uint32_t saved[16];
    memcpy(saved, W + 16, sizeof saved);

    // 2. Complete W16..W31 for the nonce in W3, in increasing order, then
    //    the rest of the schedule.
    W[18] += s0(W[3]);
    W[19] += W[3];
    W[20] += s1(W[18]);
    W[21] = s1(W[19]);
    W[22] += s1(W[20]);
    W[23] += s1(W[21]);
    W[24] += s1(W[22]);
    W[25] = s1(W[23]) + W[18];
    W[26] = s1(W[24]) + W[19];
    W[27] = s1(W[25]) + W[20];
    W[28] = s1(W[26]) + W[21];
    W[29] = s1(W[27]) + W[22];
    W[30] += s1(W[28]) + W[23];
    W[31] += s1(W[29]) + W[24];
    for (int t = 32; t < 64; t++)
        W[t] = s1(W[t - 2]) + W[t - 7] + s0(W[t - 15]) + W[t - 16];

    // 3. Rounds 3..63 from prehash, then the feed-forward of midstate:
    //    D is the first SHA-256 of the 80-byte header.
    round_vars s;
    memcpy(s.v, prehash, sizeof s.v);
    for (int t = 3; t < 64; t++)
        sha256_round(s, t, W[t]);
    uint32_t D[8];
    for (int i = 0; i < 8; i++)
        D[i] = midstate[i] + s.v[i];

    // 4. Restore W for the next nonce.
    memcpy(W + 16, saved, sizeof saved);

    // 5. The second SHA-256 over the 32-byte digest: message words 0..7
    //    are D, words 8..15 the constant padding; schedule words past W60
    //    feed only the skipped rounds.
    uint32_t W2[61];
    memcpy(W2, D, sizeof D);
    memcpy(W2 + 8, sha256d_hash1 + 8, 8 * sizeof(uint32_t));
    for (int t = 16; t <= 60; t++)
        W2[t] = s1(W2[t - 2]) + W2[t - 7] + s0(W2[t - 15]) + W2[t - 16];

    round_vars u;
    memcpy(u.v, sha256_h, sizeof u.v);
    for (int t = 0; t <= 56; t++)
        sha256_round(u, t, W2[t]);

    // Rounds 57..60 only need the new e = d + T1: the final h is the e of
    // round 60, and the a values they would make reach only state words
    // 0..3 (and rounds 61..63 only words 0..6).
    uint32_t a = u.v[0], b = u.v[1], c = u.v[2], d = u.v[3];
    uint32_t e = u.v[4], f = u.v[5], g = u.v[6], h = u.v[7];
    const uint32_t dq[4] = {d, c, b, a};  // the d of rounds 57, 58, 59, 60
    for (int t = 57; t <= 60; t++) {
        uint32_t t1 = h + bsig1(e) + ch(e, f, g) + sha256_k[t] + W2[t];
        h = g;
        g = f;
        f = e;
        e = dq[t - 57] + t1;
    }
    for (int i = 0; i < 7; i++)
        hash[i] = 0;
    hash[7] = sha256_h[7] + e;
}

int scanhash_sha256d(int thr_id, uint32_t *data, const uint32_t *target,
                     uint32_t max_nonce, uint64_t *hashes_done)
{
    // 1.
    const uint32_t first_nonce = data[19];
    const uint32_t htarg = target[7];

    // 2. The second block's schedule with its nonce-free partial sums.
    uint32_t W[64];
    memcpy(W, data + 16, 16 * sizeof(uint32_t));
    sha256d_precalc(W);

    // 3.
    uint32_t midstate[8];
    sha256_init(midstate);
    sha256_transform(midstate, data, 0);

    // 4. Rounds 0..2 of the second block use header words 16..18 only.
    round_vars pre;
    memcpy(pre.v, midstate, sizeof pre.v);
    for (int t = 0; t < 3; t++)
        sha256_round(pre, t, W[t]);

    // 5. At least one nonce, and never a wrap past 0xFFFFFFFF. Counts are
    //    taken in 64 bits so that a scan of all 2^32 nonces reports 2^32,
    //    not 0.
    const uint32_t last_nonce = max_nonce > first_nonce ? max_nonce : first_nonce;

    uint32_t hash[8];
    for (uint32_t n = first_nonce;; n++) {
        // 1.
        W[3] = n;
        sha256d_ms(hash, W, midstate, pre.v);

        // 2., 3., 4. Only a top word at or below the target's is a candidate.
        if (__builtin_bswap32(hash[7]) <= htarg) {
            data[19] = n;
            sha256d_full(hash, data);
            if (fulltest(hash, target)) {
                *hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
                return 1;
            }
        }

        // 5.
        if (n == last_nonce) {
            data[19] = last_nonce;
            *hashes_done = (uint64_t)(uint32_t)(last_nonce - first_nonce) + 1;
            return 0;
        }

        // 6.
        if (work_restart[thr_id].restart.load(std::memory_order_relaxed)) {
            data[19] = n;
            *hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
            return 0;
        }
    }
}
