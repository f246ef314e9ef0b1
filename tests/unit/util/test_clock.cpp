// The monotonic clocks.
#include <gtest/gtest.h>

#include <cstdint>

#include "util/clock.h"

namespace {

TEST(Clock, MonotonicAboveZeroAndConsistent)
{
    const int64_t s0 = util::mono_seconds();
    const double t0 = util::mono_time();
    EXPECT_GT(s0, 0);
    double last = t0;
    for (int i = 0; i < 1000; i++) {
        double t = util::mono_time();
        EXPECT_GE(t, last);
        last = t;
    }
    const int64_t s1 = util::mono_seconds();
    EXPECT_GE(s1, s0);
    EXPECT_GE(t0, static_cast<double>(s0));
    EXPECT_LE(static_cast<double>(s1), last + 1e-6);
}

}  // namespace
