// SHA-256 (FIPS 180-4) as the program uses it: the compression function
// and the double SHA-256 of a byte string.
#pragma once

#include <cstdint>

extern const uint32_t sha256_h[8];
extern const uint32_t sha256d_hash1[16];

void sha256_init(uint32_t *state);
// One compression of 16 block words into state. swap != 0 byte-reverses
// each block word first. block is not modified.
void sha256_transform(uint32_t *state, const uint32_t *block, int swap);
// hash (32 bytes) = SHA-256(SHA-256(data[0..len))), standard byte order.
// All input is read before output is written, so hash may alias data.
void sha256d(unsigned char *hash, const unsigned char *data, int len);
