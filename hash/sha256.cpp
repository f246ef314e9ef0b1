// SHA-256 of FIPS 180-4: the compression function and the double SHA-256
// of a byte string. Plain portable code; the faster engines live in files
// of their own and are checked against this one.
#include "hash/sha256.h"

#include <cstring>

#include "hash/sha256_core.h"

namespace hash {

const uint32_t sha256_h[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

const uint32_t sha256d_hash1[16] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0x80000000, 0, 0, 0, 0, 0, 0, 0x00000100,
};

namespace {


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

void sha256_init(std::span<uint32_t, 8> state)
{
    sha256_init(state.data());
}

void sha256_transform(std::span<uint32_t, 8> state, std::span<const uint32_t, 16> block, bool swap)
{
    sha256_transform(state.data(), block.data(), swap ? 1 : 0);
}

void sha256d(std::span<const unsigned char> in, std::span<unsigned char, 32> out)
{
    const unsigned char *data = in.data();
    const size_t len = in.size();
    unsigned char *hash = out.data();

    // r counts the bytes still to be placed in a block.
    uint32_t S[8];
    sha256_init(S);
    long pos = 0;
    long r = long(len);

    // One block per 64 bytes; the loop runs on while the padding (the 0x80
    // byte and the 8-byte length) still needs a block of its own.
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
        // The bit length in the last two words.
        if (r < 56) {
            block[14] = uint32_t(uint64_t(len) >> 29);
            block[15] = uint32_t(len) << 3;
        }
        sha256_transform(S, block, 0);
        pos += 64;
        r -= 64;
    }

    // The second hash: the digest words followed by the 32-byte padding.
    uint32_t block[16];
    memcpy(block, S, sizeof S);
    memcpy(block + 8, sha256d_hash1 + 8, 8 * sizeof(uint32_t));
    uint32_t S2[8];
    sha256_init(S2);
    sha256_transform(S2, block, 0);

    // Big-endian digest bytes. All input was read above, so hash may
    //    alias data.
    for (int i = 0; i < 8; i++)
        put_be32(hash + 4 * i, S2[i]);
}

}  // namespace hash
