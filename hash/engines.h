// Run-time choice of hash engines.
//
// Every engine compiled in is listed in a fixed registry, the reference
// first. The choice is a value: select_engines() self-tests the candidates
// the CPU supports, times the ones that passed in a short trial and
// returns the fastest of each algorithm with a report for the caller to
// log. Nothing here is global or mutable; every function may run at any
// time, miners scanning or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hash/scan.h"
#include "hash/scrypt_fit.h"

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

// Every engine compiled in, the reference first.
std::span<const Sha256dEngine> sha256d_engines();
std::span<const ScryptEngine> scrypt_engines();
// By name, or null.
const Sha256dEngine *find_sha256d_engine(const char *name);
const ScryptEngine *find_scrypt_engine(const char *name);

// Known-answer self-tests: fixed headers and targets with known winning
// nonces at many offsets from each call's start (every lane position of a
// multi-nonce engine must report one), hashes checked to the last bit,
// stop set on entry, max_nonce below the first nonce and ranges ending at
// 0xFFFFFFFF. nullopt when the engine passed, else why it failed.
std::optional<std::string> selftest(const Sha256dEngine &e);
std::optional<std::string> selftest(const ScryptEngine &e);

struct EngineChoice {
    const Sha256dEngine *sha256d = nullptr;  // null only when ok is false
    const ScryptEngine *scrypt = nullptr;
    bool ok = false;                  // false: a reference engine failed its self-test
    // What the caller logs, in order: LOG_WARNING lines for engines that
    // failed ("hash engine %s failed its self-test (%s); not used"), a
    // LOG_ERR line when a reference failed, a LOG_INFO line when the
    // memory leaves room for fewer scrypt lanes than the fastest engine
    // has, and the -D lines of the trial.
    // prio is a system-log priority; the LOG_DEBUG lines (their text starts
    // "DEBUG: ") are for -D only: write them with applog_debug.
    struct Line { int prio; std::string text; };
    std::vector<Line> lines;
};

// features: the CPU feature bits to choose under (cpu_features(), or a
// subset in tests). scrypt_n: the N of the trial (the user's, when
// mining scrypt). memory: when mining scrypt, the scrypt engine is the
// fastest whose lanes fit in it (scrypt_lanes_that_fit) for every thread,
// the reference when none does; a LOG_INFO line says so when that is not
// the fastest of all. Takes about 0.2 s.
EngineChoice select_engines(uint32_t features, Algo algo, int scrypt_n, ScryptMemory memory = {});

// One thread's scrypt scratchpad for engine e and N: lanes * N * 128
// bytes, 64-byte aligned (from 2 MiB on: 2 MiB aligned and marked for
// huge pages, where the system gives them), released by the destructor.
// Move-only.
class ScryptScratch {
public:
    // nullopt when the memory cannot be had (or N < 2): never aborts, also
    // under an allocator that returns null for a huge request.
    static std::optional<ScryptScratch> allocate(const ScryptEngine &e, int N);
    unsigned char *data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free { void operator()(unsigned char *p) const; };
    std::unique_ptr<unsigned char, Free> data_;
    size_t size_ = 0;
};

}  // namespace hash
