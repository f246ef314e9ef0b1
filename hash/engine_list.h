// The faster engines the registry knows about. Each is compiled only when
// its hash/*.cmake fragment finds that the compiler takes its flags and
// defines the macro named beside it; engines.cpp lists it under that
// macro with the CPU feature bits it needs. Every scanner has the
// signature and the exit contract of its reference (hash/scan.h).
//
// What "equivalent to the reference" means for an engine that hashes
// several nonces at once: for the same data, target, max_nonce and a
// stop flag that does not change during the call, it returns the same
// value, leaves the same data[19] and reports the same hashes_done as
// the reference, and changes no other data or target word. It may hash
// nonces past the one it reports (up to the end of a batch) and may read
// the stop flag once per batch, but what it reports must be what the
// reference would have reported: the first hit of the range wins, nonces
// beyond max_nonce are never reported, and a stop seen on entry ends
// the call after exactly one nonce (the first, which still counts as a
// hit when it meets the target). When the flag is set during a call, the
// result must be the reference's for some nonce n at which it could have
// seen the flag: no hit before n is skipped, data[19] = n and
// hashes_done = n - first + 1. Counts are taken in 64 bits, so a scan of
// all 2^32 nonces reports 2^32.
#pragma once

#include <atomic>
#include <cstdint>

#include "hash/scan.h"

namespace hash {

// AVX-512F, 16 nonces at a time.
bool scan_sha256d_avx512(Header data, Target target, uint32_t max_nonce,
                         const std::atomic<bool> &stop, uint64_t &hashes_done);
// AVX-512F, two independent groups of 16 nonces at a time.
bool scan_sha256d_avx512_x2(Header data, Target target, uint32_t max_nonce,
                            const std::atomic<bool> &stop, uint64_t &hashes_done);
// SHA-256 extensions, two nonces side by side.
bool scan_sha256d_shani(Header data, Target target, uint32_t max_nonce,
                        const std::atomic<bool> &stop, uint64_t &hashes_done);
// SHA-256 extensions, four nonces side by side.
bool scan_sha256d_shani_x4(Header data, Target target, uint32_t max_nonce,
                           const std::atomic<bool> &stop, uint64_t &hashes_done);
// SHA-256 extensions, eight nonces side by side.
bool scan_sha256d_shani_x8(Header data, Target target, uint32_t max_nonce,
                           const std::atomic<bool> &stop, uint64_t &hashes_done);
// AVX2, 8 nonces at a time.
bool scan_sha256d_avx2(Header data, Target target, uint32_t max_nonce,
                       const std::atomic<bool> &stop, uint64_t &hashes_done);
// SSE4.1, 4 nonces at a time.
bool scan_sha256d_sse4(Header data, Target target, uint32_t max_nonce,
                       const std::atomic<bool> &stop, uint64_t &hashes_done);

// scrypt with SSE2, SCRYPT_SSE2_LANES nonces at a time; its scratchpad
// holds SCRYPT_SSE2_LANES * N * 128 bytes.
#ifndef SCRYPT_SSE2_LANES
#define SCRYPT_SSE2_LANES 4
#endif
bool scan_scrypt_sse2(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N);

// scrypt with AVX2, SCRYPT_AVX2_LANES nonces at a time.
#ifndef SCRYPT_AVX2_LANES
#define SCRYPT_AVX2_LANES 8
#endif
bool scan_scrypt_avx2(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                      uint64_t &hashes_done, unsigned char *scratch, int N);

// scrypt with AVX-512 F, VL and BW (256-bit vectors with the rotate
// instruction), SCRYPT_AVX512_LANES nonces at a time.
#ifndef SCRYPT_AVX512_LANES
#define SCRYPT_AVX512_LANES 8
#endif
bool scan_scrypt_avx512(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                        uint64_t &hashes_done, unsigned char *scratch, int N);

// scrypt with AVX-512 F and BW in 512-bit vectors, SCRYPT_AVX512_X16_LANES
// nonces at a time (2 MiB of scratchpad per thread at N = 1024).
#ifndef SCRYPT_AVX512_X16_LANES
#define SCRYPT_AVX512_X16_LANES 16
#endif
bool scan_scrypt_avx512_x16(Header data, Target target, uint32_t max_nonce, const std::atomic<bool> &stop,
                            uint64_t &hashes_done, unsigned char *scratch, int N);

}  // namespace hash
