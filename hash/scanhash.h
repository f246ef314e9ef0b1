// The nonce scanners. Every engine of an algorithm has the same signature
// as its reference scanner, so the miner calls whichever was chosen.
//
// A scanner tries nonces from data[19] up to max(data[19], max_nonce)
// (at least one), stops at the first hash <= target (returns 1), at the
// bound, or when work_restart[thr_id].restart is set (returns 0). On
// every exit data[19] holds the last nonce hashed and *hashes_done the
// number of nonces tried (counted in 64 bits: a scan of all 2^32 nonces
// reports 2^32). No other data or target word is changed. The restart
// flag is read with relaxed ordering, after the bound test, only for a
// nonce that was not a hit; so a flag already set on entry still costs
// one nonce.
//
// data: the 32 header words (word i = header bytes 4i..4i+3 read big-
// endian; 20..31 the SHA-256 padding of 80 bytes, which the SHA-256d
// scanner relies on and the scrypt scanner ignores). target: 8 words,
// least significant first. Each thread scans its own copy of the work.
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
// Per-nonce step of the reference scanner: hash[7] = word 7 of the final
// SHA-256d state (not byte-reversed) for the nonce in W[3]; hash[0..6] mean
// nothing. W is the 64-word schedule with the once-per-call partial sums in
// W16..W31; W0..W31 are as on entry when it returns. prehash is a..h after
// rounds 0..2 of the header's second block.
void sha256d_ms(uint32_t *hash, uint32_t *W, const uint32_t *midstate, const uint32_t *prehash);

// Reference scrypt(N,1,1) scanner; scratchpad from scrypt_buffer_alloc(N)
// (any alignment: the mixing table starts at its first 64-byte boundary).
// N is a power of two, at least 2.
int scanhash_scrypt(int thr_id, uint32_t *data, unsigned char *scratchpad,
                    const uint32_t *target, uint32_t max_nonce,
                    uint64_t *hashes_done, int N);
// A scratchpad of N*128 + 63 bytes (64-bit arithmetic) for one thread,
// owned by the caller (free()), or null when it cannot be had.
unsigned char *scrypt_buffer_alloc(int N);
// B = Salsa20/8(B xor Bx).
void xor_salsa8(uint32_t B[16], const uint32_t Bx[16]);
