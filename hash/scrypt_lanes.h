// Multi-lane scrypt(N,1,1) engines: several nonces hashed side by side.
//
// An engine file (scrypt_sse2.cpp, scrypt_avx2.cpp, scrypt_avx512.cpp) is
// compiled with its own instruction-set flags and exports two things: a
// batch function that hashes LANES consecutive nonces, and a scanner with
// the signature of scan_scrypt_ref that hands the batch function to
// scrypt_lanes_scan. The nonce loop, the exits and the share tests live
// once, in scrypt_lanes.cpp, which is compiled without special flags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hash/scan.h"

namespace hash {

// Hashes header words 0..18 with the nonces first, first + 1, ...,
// first + lanes - 1 (modulo 2^32) as header word 19. hash receives
// lanes * 8 words: words 8k..8k+7 are the scanner hash of nonce first + k
// (least significant word first, each the byte-reversed final SHA-256
// state word, as scan_scrypt_ref computes it). V is 64-byte aligned and
// holds lanes * N * 128 bytes; lane k uses bytes k*N*128 .. (k+1)*N*128-1.
// N is a power of two of at least 2.
using scrypt_lanes_fn = void (*)(const uint32_t *header, uint32_t first, uint32_t *hash,
                                 unsigned char *V, uint32_t N);

// The nonce loop of scan_scrypt_ref over batches of `lanes` nonces.
//
// Mapping onto the one-nonce-at-a-time scanner: the nonces of a batch are
// examined in rising order, with exactly the reference's tests (early test
// on hash word 7, then fulltest on every candidate), so the lowest hitting
// nonce is the one reported. Lanes past the nonce bound are hashed but
// never examined or counted. The stop flag is read once per batch,
// after the batch was hashed, and the batch is judged as the reference
// would judge it with the flag holding that value throughout: when set,
// only the batch's first nonce is examined (a hit there still wins) and
// the scan ends there with data[19] = that nonce. Hence a flag set on
// entry gives hashes_done = 1 and data[19] = the first nonce, and data[19]
// and *hashes_done always equal what the reference reports for the same
// examined nonces.
bool scrypt_lanes_scan(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                       uint64_t &hashes_done, unsigned char *scratchpad, int N, int lanes,
                       scrypt_lanes_fn hash_lanes);

// Batch functions of the engines compiled in (see engine_list.h for the
// scanners and lane counts).
void scrypt_sse2_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash,
                            unsigned char *V, uint32_t N);
void scrypt_avx2_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash,
                            unsigned char *V, uint32_t N);
void scrypt_avx512_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash,
                              unsigned char *V, uint32_t N);
void scrypt_avx512_x16_hash_lanes(const uint32_t *header, uint32_t first, uint32_t *hash,
                                  unsigned char *V, uint32_t N);

}  // namespace hash
