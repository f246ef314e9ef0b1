// The faster engines the registry knows about. Each is compiled only when
// its hash/*.cmake fragment finds that the compiler takes its flags and
// defines the macro named beside it; engines.cpp lists it under that
// macro. Every scanner has the signature and the exit contract of its
// reference (hash/scanhash.h); *_supported() says whether this CPU and OS
// can run it; it must ask cpu_has() (hash/cpu_features.h), so that tests
// which mask features off see the engine unsupported.
//
// What "equivalent to the reference" means for an engine that hashes
// several nonces at once: for the same data, target, max_nonce and a
// restart flag that does not change during the call, it returns the same
// value, leaves the same data[19] and reports the same *hashes_done as
// the reference, and changes no other data or target word. It may hash
// nonces past the one it reports (up to the end of a batch) and may read
// the restart flag once per batch, but what it reports must be what the
// reference would have reported: the first hit of the range wins, nonces
// beyond max_nonce are never reported, and a restart seen on entry ends
// the call after exactly one nonce (the first, which still counts as a
// hit when it meets the target). When the flag is set during a call, the
// result must be the reference's for some nonce n at which it could have
// seen the flag: no hit before n is skipped, data[19] = n and
// *hashes_done = n - first + 1. Counts are taken in 64 bits, so a scan of
// all 2^32 nonces reports 2^32.
#pragma once

#include <cstdint>

// AVX-512F, 16 nonces at a time.
int scanhash_sha256d_avx512(int thr_id, uint32_t *data, const uint32_t *target,
                            uint32_t max_nonce, uint64_t *hashes_done);
bool sha256d_avx512_supported();

// SHA-256 extensions, two nonces side by side.
int scanhash_sha256d_shani(int thr_id, uint32_t *data, const uint32_t *target,
                           uint32_t max_nonce, uint64_t *hashes_done);
bool sha256d_shani_supported();

// SHA-256 extensions, four nonces side by side.
int scanhash_sha256d_shani_x4(int thr_id, uint32_t *data, const uint32_t *target,
                              uint32_t max_nonce, uint64_t *hashes_done);
bool sha256d_shani_x4_supported();

// AVX2, 8 nonces at a time.
int scanhash_sha256d_avx2(int thr_id, uint32_t *data, const uint32_t *target,
                          uint32_t max_nonce, uint64_t *hashes_done);
bool sha256d_avx2_supported();

// SSE4.1, 4 nonces at a time.
int scanhash_sha256d_sse4(int thr_id, uint32_t *data, const uint32_t *target,
                          uint32_t max_nonce, uint64_t *hashes_done);
bool sha256d_sse4_supported();

// scrypt with SSE2, SCRYPT_SSE2_LANES nonces at a time; its scratchpad
// holds SCRYPT_SSE2_LANES * N * 128 + 63 bytes.
#ifndef SCRYPT_SSE2_LANES
#define SCRYPT_SSE2_LANES 4
#endif
int scanhash_scrypt_sse2(int thr_id, uint32_t *data, unsigned char *scratchpad,
                         const uint32_t *target, uint32_t max_nonce,
                         uint64_t *hashes_done, int N);
bool scrypt_sse2_supported();

// scrypt with AVX2, SCRYPT_AVX2_LANES nonces at a time.
#ifndef SCRYPT_AVX2_LANES
#define SCRYPT_AVX2_LANES 8
#endif
int scanhash_scrypt_avx2(int thr_id, uint32_t *data, unsigned char *scratchpad,
                         const uint32_t *target, uint32_t max_nonce,
                         uint64_t *hashes_done, int N);
bool scrypt_avx2_supported();

// scrypt with AVX-512 F, VL and BW (256-bit vectors with the rotate
// instruction), SCRYPT_AVX512_LANES nonces at a time.
#ifndef SCRYPT_AVX512_LANES
#define SCRYPT_AVX512_LANES 8
#endif
int scanhash_scrypt_avx512(int thr_id, uint32_t *data, unsigned char *scratchpad,
                           const uint32_t *target, uint32_t max_nonce,
                           uint64_t *hashes_done, int N);
bool scrypt_avx512_supported();

// scrypt with AVX-512 F and BW in 512-bit vectors, SCRYPT_AVX512_X16_LANES
// nonces at a time (2 MiB of scratchpad per thread at N = 1024).
#ifndef SCRYPT_AVX512_X16_LANES
#define SCRYPT_AVX512_X16_LANES 16
#endif
int scanhash_scrypt_avx512_x16(int thr_id, uint32_t *data, unsigned char *scratchpad,
                               const uint32_t *target, uint32_t max_nonce,
                               uint64_t *hashes_done, int N);
bool scrypt_avx512_x16_supported();
