// SHA-256 (FIPS 180-4) as the program uses it: the compression function
// and the double SHA-256 of a byte string (merkle roots, transaction ids,
// address checksums and the scanners' reference hashes).
#pragma once

#include <cstdint>
#include <span>

namespace hash {

// The initial hash value H(0).
extern const uint32_t sha256_h[8];
// Words 8..15 pad a 32-byte message (the 1 bit, zeros, length 256 bits);
// words 0..7 are where the first digest goes and are never read.
extern const uint32_t sha256d_hash1[16];

// state = H(0).
void sha256_init(std::span<uint32_t, 8> state);
// One compression of the 16 block words into state. swap: byte-reverse
// each block word first (block words read little-endian). block is not
// modified and may not alias state.
void sha256_transform(std::span<uint32_t, 8> state, std::span<const uint32_t, 16> block, bool swap = false);

// out = SHA-256(SHA-256(in)), standard byte order. All input is read before
// output is written, so out may alias or overlap in.
void sha256d(std::span<const unsigned char> in, std::span<unsigned char, 32> out);

// The same on raw words, for the scanners' inner loops: state holds 8
// words, block 16.
void sha256_init(uint32_t *state);
void sha256_transform(uint32_t *state, const uint32_t *block, int swap);

}  // namespace hash
