// Run-time choice of hash engines. The choice is a value:
// select_engines() self-tests the candidates the CPU supports, times the
// ones that passed in a short trial and returns the fastest of each
// algorithm with a report for the caller to log. It may run at any time,
// miners scanning or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hash/engines.h"
#include "hash/scrypt_fit.h"

namespace hash {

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

}  // namespace hash
