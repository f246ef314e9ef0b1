// Clocks: monotonic seconds for ages, rates and time-outs (wall-clock time
// only goes into headers and log stamps).
#pragma once

#include <cstdint>

namespace util {

// Seconds on the monotonic clock; never goes back, starts above zero (so
// that 0 can mean "never").
int64_t mono_seconds();
// Seconds with sub-microsecond resolution on the monotonic clock.
double mono_time();

}  // namespace util
