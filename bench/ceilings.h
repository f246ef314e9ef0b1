// Each engine's figure as a fraction of the ceiling of the unit it is
// bound by (bench_ceiling.cpp), measured in the same process right after
// the engine's own run, so that both see the same machine.
#pragma once

#include <benchmark/benchmark.h>

namespace ceilings {

// Sets the counter "of_ceiling" to rate / the ceiling of engine's unit in
// the engine's units (for scrypt, per hash at N), and the label to the
// ceiling's name; leaves both alone for an engine without a ceiling here.
void report(benchmark::State &state, const char *engine, double rate, int scrypt_n = 1024);

}  // namespace ceilings
