// The nonce scanners. Every engine of an algorithm has the same signature
// as its reference scanner, so the miner calls whichever was chosen.
//
// A scanner tries nonces from data[19] up to max(data[19], max_nonce)
// (at least one), stops at the first hash <= target (returns 1), at the
// bound, or when work_restart[thr_id].restart is set (returns 0). On
// every exit data[19] holds the last nonce hashed and *hashes_done the
// number of nonces tried.
#pragma once

#include <cstddef>
#include <cstdint>

using scanhash_sha256d_fn = int (*)(int thr_id, uint32_t *data, const uint32_t *target,
                                    uint32_t max_nonce, uint64_t *hashes_done);
using scanhash_scrypt_fn = int (*)(int thr_id, uint32_t *data, unsigned char *scratchpad,
                                   const uint32_t *target, uint32_t max_nonce,
                                   uint64_t *hashes_done, int N);

// Reference SHA-256d midstate scanner.
int scanhash_sha256d(int thr_id, uint32_t *data, const uint32_t *target,
                     uint32_t max_nonce, uint64_t *hashes_done);
// Per-nonce step of the reference scanner: hash word 7 for the nonce in W[3].
void sha256d_ms(uint32_t *hash, uint32_t *W, const uint32_t *midstate, const uint32_t *prehash);

// Reference scrypt(N,1,1) scanner; scratchpad from scrypt_buffer_alloc(N).
int scanhash_scrypt(int thr_id, uint32_t *data, unsigned char *scratchpad,
                    const uint32_t *target, uint32_t max_nonce,
                    uint64_t *hashes_done, int N);
// N*128 + 63 bytes (64-bit arithmetic), or null.
unsigned char *scrypt_buffer_alloc(int N);
// B = Salsa20/8(B xor Bx).
void xor_salsa8(uint32_t B[16], const uint32_t Bx[16]);
