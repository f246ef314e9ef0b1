#include "util/clock.h"

#include <ctime>

namespace {

// CLOCK_MONOTONIC counts from boot and may start near zero in a fresh
// container; the offset keeps mono_seconds() above zero, so that 0 can
// mean "never".
constexpr int64_t mono_offset = 1;

}  // namespace

int64_t util::mono_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) + mono_offset;
}

double util::mono_time()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec + mono_offset) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
