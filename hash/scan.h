// The nonce scanners' common signature. Every engine of an algorithm has
// the same signature as its reference scanner, so a miner calls whichever
// was chosen; a scanner reads no settings, logs nothing and knows no miner.
//
// A scanner tries nonces from data[19] up to max(data[19], max_nonce)
// (at least one) and stops at the first hash <= target (returns true), at
// the bound, or when stop is set (returns false). On every exit data[19]
// holds the last nonce hashed and hashes_done the number of nonces tried
// (64 bits: a scan of all 2^32 nonces reports 2^32). No other data or
// target word is changed. stop is read with relaxed ordering, after the
// bound test, only for a nonce that was not a hit; so a flag already set
// on entry still costs one nonce.
//
// data: the 32 header words (word i = header bytes 4i..4i+3 read big-
// endian; 20..31 the SHA-256 padding of 80 bytes, which the SHA-256d
// scanner relies on and the scrypt scanner ignores). target: 8 words,
// least significant first. Each thread scans its own copy of the work.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace hash {

enum class Algo { scrypt, sha256d };
// "scrypt", "sha256d"
const char *algo_name(Algo a);

using Header = std::span<uint32_t, 32>;
using Target = std::span<const uint32_t, 8>;

using Sha256dScanFn = bool (*)(Header data, Target target, uint32_t max_nonce,
                               const std::atomic<bool> &stop, uint64_t &hashes_done);
// scratch: from ScryptScratch for the same engine and N (see scrypt_scratch.h);
// N is a power of two, at least 2.
using ScryptScanFn = bool (*)(Header data, Target target, uint32_t max_nonce,
                              const std::atomic<bool> &stop, uint64_t &hashes_done,
                              unsigned char *scratch, int N);

// The reference scanners.
bool scan_sha256d_ref(Header data, Target target, uint32_t max_nonce,
                      const std::atomic<bool> &stop, uint64_t &hashes_done);
bool scan_scrypt_ref(Header data, Target target, uint32_t max_nonce,
                     const std::atomic<bool> &stop, uint64_t &hashes_done,
                     unsigned char *scratch, int N);

// The hash of one header by the reference, as a scanner computes it: 8
// words, least significant first (the miner logs it with fulltest_report
// under -D after a hit). data: the 32 header words as above, nonce in
// word 19; N: scrypt's N (a power of two, at least 2; unused for sha256d).
void header_hash(Algo a, std::span<const uint32_t, 32> data, int N, std::span<uint32_t, 8> out);

}  // namespace hash
