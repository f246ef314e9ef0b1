// The gate of repeated log lines.
#include <gtest/gtest.h>

#include "util/log_gate.h"

namespace {

// The gate of repeated lines, on a clock the test sets: one line per key
// per period, keys apart from each other, and a flood of distinct keys
// held at the capacity until the oldest are a period old.
TEST(LogGate, OneLinePerKeyPerPeriodWithinItsCapacity)
{
    util::LogGate gate(60, 3);
    struct {
        const char *key;
        double now;
        bool admitted;
    } steps[] = {
        {"a", 100, true}, {"a", 100, false}, {"a", 159.9, false}, {"b", 120, true}, {"a", 160, true},
        {"a", 200, false}, {"c", 170, true},
        // Three keys within their period: a fourth waits...
        {"d", 175, false}, {"d", 179.9, false},
        // ...until b's period is over at 180: d takes its place, b starts again.
        {"d", 180, true}, {"e", 181, false}, {"b", 181, false}, {"b", 230, true},
    };
    for (auto &s : steps)
        EXPECT_EQ(gate.admit(s.key, s.now), s.admitted) << s.key << " at " << s.now;
}

}  // namespace
