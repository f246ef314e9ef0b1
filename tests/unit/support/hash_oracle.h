// Independent answers for the hash tests: OpenSSL's SHA-256 and scrypt
// applied to header words, and small helpers to build headers and targets.
// Header-only so that each test executable of hash or a layer above can
// include it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "hash/scan.h"

namespace oracle {

// The 80 header bytes of data words 0..19 (each word big-endian).
inline void header_bytes(unsigned char out[80], const uint32_t *data)
{
    for (int i = 0; i < 20; i++) {
        out[4 * i] = (unsigned char)(data[i] >> 24);
        out[4 * i + 1] = (unsigned char)(data[i] >> 16);
        out[4 * i + 2] = (unsigned char)(data[i] >> 8);
        out[4 * i + 3] = (unsigned char)data[i];
    }
}

// 32 digest bytes read as 8 little-endian words, least significant first.
inline void le_words(uint32_t out[8], const unsigned char *digest)
{
    for (int i = 0; i < 8; i++)
        out[i] = (uint32_t)digest[4 * i] | (uint32_t)digest[4 * i + 1] << 8 |
                 (uint32_t)digest[4 * i + 2] << 16 | (uint32_t)digest[4 * i + 3] << 24;
}

inline void sha256(unsigned char out[32], const unsigned char *p, size_t len)
{
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(p, len, out, &n, EVP_sha256(), nullptr), 1);
}

inline void sha256d(unsigned char out[32], const unsigned char *p, size_t len)
{
    unsigned char once[32];
    sha256(once, p, len);
    sha256(out, once, 32);
}

// SHA-256d of header words 0..19 as a scanner hash (8 words, LS first).
inline void sha256d_hash(uint32_t out[8], const uint32_t *data)
{
    unsigned char b[80], d[32];
    header_bytes(b, data);
    sha256d(d, b, 80);
    le_words(out, d);
}

// scrypt(header, header, N, 1, 1, 32) as a scanner hash.
inline void scrypt_hash(uint32_t out[8], const uint32_t *data, int N)
{
    unsigned char b[80], d[32];
    header_bytes(b, data);
    ASSERT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char *>(b), 80, b, 80, (uint64_t)N, 1, 1,
                             (uint64_t)N * 128 + 4096, d, 32),
              1);
    le_words(out, d);
}

// hash <= target as 256-bit numbers (an independent fulltest).
inline bool meets(const uint32_t *hash, const uint32_t *target)
{
    for (int i = 7; i >= 0; i--)
        if (hash[i] != target[i])
            return hash[i] < target[i];
    return true;
}

// target - 1 as a 256-bit number (target must not be zero).
inline void minus_one(uint32_t out[8], const uint32_t *target)
{
    memcpy(out, target, 8 * sizeof(uint32_t));
    for (int i = 0; i < 8 && out[i]-- == 0; i++)
        ;
}

// A random header: words 0..19 random, 20..31 the SHA-256 padding of 80 bytes.
inline void random_header(uint32_t data[32], std::mt19937_64 &rng)
{
    for (int i = 0; i < 20; i++)
        data[i] = (uint32_t)rng();
    data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        data[i] = 0;
    data[31] = 0x00000280;
}

// A target of top word top, every lower word all ones.
inline void easy_target(uint32_t target[8], uint32_t top)
{
    for (int i = 0; i < 7; i++)
        target[i] = 0xFFFFFFFF;
    target[7] = top;
}

// hash = the scanner hash of header words 0..19 by OpenSSL.
inline void hash_of(hash::Algo a, uint32_t out[8], const uint32_t *data, int N)
{
    if (a == hash::Algo::sha256d)
        sha256d_hash(out, data);
    else
        scrypt_hash(out, data, N);
}

} // namespace oracle
