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

#include "hash/scan.h"
#include "hash/scan_internal.h"
#include "hash/sha256.h"
#include "hash/sha256_core.h"

namespace hash {
namespace {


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
    W[16] = ssig1(W[14]) + W[9] + ssig0(W[1]) + W[0];
    W[17] = ssig1(W[15]) + W[10] + ssig0(W[2]) + W[1];
    W[18] = ssig1(W[16]) + W[11] + W[2];
    W[19] = ssig1(W[17]) + W[12] + ssig0(W[4]);
    W[20] = W[13] + ssig0(W[5]) + W[4];
    W[21] = W[14] + ssig0(W[6]) + W[5];
    W[22] = W[15] + ssig0(W[7]) + W[6];
    W[23] = W[16] + ssig0(W[8]) + W[7];
    W[24] = W[17] + ssig0(W[9]) + W[8];
    W[25] = ssig0(W[10]) + W[9];
    W[26] = ssig0(W[11]) + W[10];
    W[27] = ssig0(W[12]) + W[11];
    W[28] = ssig0(W[13]) + W[12];
    W[29] = ssig0(W[14]) + W[13];
    W[30] = ssig0(W[15]) + W[14];
    W[31] = ssig0(W[16]) + W[15];
}

} // namespace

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


void sha256d_ms(uint32_t *hash, uint32_t *W, const uint32_t *midstate, const uint32_t *prehash)
{
    // Save the once-per-call words this nonce changes: the eight it adds
    // to, and the six it replaces (W21, W25..W29), so that the caller's
    // W0..W31 are exactly as they were on return.
    uint32_t saved[16];
    memcpy(saved, W + 16, sizeof saved);

    // Complete W16..W31 for the nonce in W3, in increasing order, then
    // the rest of the schedule.
    W[18] += ssig0(W[3]);
    W[19] += W[3];
    W[20] += ssig1(W[18]);
    W[21] = ssig1(W[19]);
    W[22] += ssig1(W[20]);
    W[23] += ssig1(W[21]);
    W[24] += ssig1(W[22]);
    W[25] = ssig1(W[23]) + W[18];
    W[26] = ssig1(W[24]) + W[19];
    W[27] = ssig1(W[25]) + W[20];
    W[28] = ssig1(W[26]) + W[21];
    W[29] = ssig1(W[27]) + W[22];
    W[30] += ssig1(W[28]) + W[23];
    W[31] += ssig1(W[29]) + W[24];
    for (int t = 32; t < 64; t++)
        W[t] = ssig1(W[t - 2]) + W[t - 7] + ssig0(W[t - 15]) + W[t - 16];

    // Rounds 3..63 from prehash, then the feed-forward of midstate:
    // D is the first SHA-256 of the 80-byte header.
    round_vars s;
    memcpy(s.v, prehash, sizeof s.v);
    for (int t = 3; t < 64; t++)
        sha256_round(s, t, W[t]);
    uint32_t D[8];
    for (int i = 0; i < 8; i++)
        D[i] = midstate[i] + s.v[i];

    // Restore W for the next nonce.
    memcpy(W + 16, saved, sizeof saved);

    // The second SHA-256 over the 32-byte digest: message words 0..7
    // are D, words 8..15 the constant padding; schedule words past W60
    // feed only the skipped rounds.
    uint32_t W2[61];
    memcpy(W2, D, sizeof D);
    memcpy(W2 + 8, sha256d_hash1 + 8, 8 * sizeof(uint32_t));
    for (int t = 16; t <= 60; t++)
        W2[t] = ssig1(W2[t - 2]) + W2[t - 7] + ssig0(W2[t - 15]) + W2[t - 16];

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

bool scan_sha256d_ref(Header header, Target target_words, uint32_t max_nonce,
                      const std::atomic<bool> &stop, uint64_t &hashes_done)
{
    uint32_t *data = header.data();
    const uint32_t *target = target_words.data();
    const uint32_t first_nonce = data[19];
    const uint32_t htarg = target[7];

    // The second block's schedule with its nonce-free partial sums.
    uint32_t W[64];
    memcpy(W, data + 16, 16 * sizeof(uint32_t));
    sha256d_precalc(W);

    uint32_t midstate[8];
    sha256_init(midstate);
    sha256_transform(midstate, data, 0);

    // Rounds 0..2 of the second block use header words 16..18 only.
    round_vars pre;
    memcpy(pre.v, midstate, sizeof pre.v);
    for (int t = 0; t < 3; t++)
        sha256_round(pre, t, W[t]);

    // At least one nonce, and never a wrap past 0xFFFFFFFF. Counts are
    // taken in 64 bits so that a scan of all 2^32 nonces reports 2^32,
    // not 0.
    const uint32_t last_nonce = max_nonce > first_nonce ? max_nonce : first_nonce;

    uint32_t hash[8];
    for (uint32_t n = first_nonce;; n++) {
        W[3] = n;
        sha256d_ms(hash, W, midstate, pre.v);

        // Only a top word at or below the target's is a candidate.
        if (__builtin_bswap32(hash[7]) <= htarg) {
            data[19] = n;
            sha256d_full(hash, data);
            if (fulltest_words(hash, target)) {
                hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
                return true;
            }
        }

        if (n == last_nonce) {
            data[19] = last_nonce;
            hashes_done = (uint64_t)(uint32_t)(last_nonce - first_nonce) + 1;
            return false;
        }

        if (stop.load(std::memory_order_relaxed)) {
            data[19] = n;
            hashes_done = (uint64_t)(uint32_t)(n - first_nonce) + 1;
            return false;
        }
    }
}

}  // namespace hash
