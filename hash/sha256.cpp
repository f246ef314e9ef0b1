// SHA-256 of FIPS 180-4: the compression function and the double SHA-256
// of a byte string. Plain portable code; the faster engines live in files
// of their own and are checked against this one.
#include "hash/sha256.h"

#include <cstring>

const uint32_t sha256_h[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Words 8..15 pad a 32-byte message (the 1 bit, zeros, length 256 bits);
// words 0..7 are where the first digest goes and are never read.
const uint32_t sha256d_hash1[16] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0x80000000, 0, 0, 0, 0, 0, 0, 0x00000100,
};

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
inline uint32_t ssig0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t ssig1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

inline uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void put_be32(unsigned char *p, uint32_t x)
{
    p[0] = (unsigned char)(x >> 24);
    p[1] = (unsigned char)(x >> 16);
    p[2] = (unsigned char)(x >> 8);
    p[3] = (unsigned char)x;
}

} // namespace

void sha256_init(uint32_t *state)
{
    memcpy(state, sha256_h, sizeof sha256_h);
}

void sha256_transform(uint32_t *state, const uint32_t *block, int swap)
{
    uint32_t W[64];
    for (int t = 0; t < 16; t++)
        W[t] = swap ? __builtin_bswap32(block[t]) : block[t];
    for (int t = 16; t < 64; t++)
        W[t] = ssig1(W[t - 2]) + W[t - 7] + ssig0(W[t - 15]) + W[t - 16];

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t++) {
        uint32_t t1 = h + bsig1(e) + ch(e, f, g) + sha256_k[t] + W[t];
        uint32_t t2 = bsig0(a) + maj(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void sha256d(unsigned char *hash, const unsigned char *data, int len)
{
    // 1. Start from the initial hash values; r counts the bytes still to
    //    be placed in a block.
    uint32_t S[8];
    sha256_init(S);
    long pos = 0;
    long r = len;

    // 2. One block per 64 bytes; the loop runs on while the padding (the
    //    0x80 byte and the 8-byte length) still needs a block of its own.
    while (r >= -8) {
        unsigned char T[64];
        if (r < 64)
            memset(T, 0, sizeof T);
        long take = r < 0 ? 0 : (r > 64 ? 64 : r);
        if (take > 0)
            memcpy(T, data + pos, (size_t)take);
        if (r >= 0 && r < 64)
            T[r] = 0x80;
        uint32_t block[16];
        for (int i = 0; i < 16; i++)
            block[i] = be32(T + 4 * i);
        // 3. The bit length fits 32 bits for len < 2^29.
        if (r < 56)
            block[15] = (uint32_t)len << 3;
        // 4.
        sha256_transform(S, block, 0);
        pos += 64;
        r -= 64;
    }

    // 3. The second hash: the digest words followed by the 32-byte padding.
    uint32_t block[16];
    memcpy(block, S, sizeof S);
    memcpy(block + 8, sha256d_hash1 + 8, 8 * sizeof(uint32_t));
    uint32_t S2[8];
    sha256_init(S2);
    sha256_transform(S2, block, 0);

    // 4. Big-endian digest bytes. All input was read above, so hash may
    //    alias data.
    for (int i = 0; i < 8; i++)
        put_be32(hash + 4 * i, S2[i]);
}
