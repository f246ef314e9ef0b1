// The hash engines compiled in: every scanner of each algorithm in a
// fixed registry, the reference first, with the CPU features it needs.
// The self-test (engine_selftest.h), the choice of one engine per
// algorithm (engine_choice.h) and the scrypt scratchpads (scrypt_scratch.h)
// build on it. Nothing here is global or mutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "hash/scan.h"

namespace hash {

struct Sha256dEngine {
    const char *name;              // e.g. "sha256d-ref", "sha256d-shani-x4"
    uint32_t needs;                // CPU feature bits (hash/cpu_features.h)
    Sha256dScanFn scan;
};

struct ScryptEngine {
    const char *name;              // e.g. "scrypt-ref", "scrypt-avx2-x8"
    uint32_t needs;
    ScryptScanFn scan;
    int lanes;                     // hashes in flight
};

// Every engine compiled in, the reference first; at most max_engines
// of each algorithm.
inline constexpr size_t max_engines = 16;
std::span<const Sha256dEngine> sha256d_engines();
std::span<const ScryptEngine> scrypt_engines();
// By name, or null.
const Sha256dEngine *find_sha256d_engine(std::string_view name);
const ScryptEngine *find_scrypt_engine(std::string_view name);

}  // namespace hash
