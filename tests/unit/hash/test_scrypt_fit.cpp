// How many scrypt lanes per thread the memory holds.
#include <gtest/gtest.h>

#include <cstdint>

#include "hash/scrypt_fit.h"

namespace {

// The lanes per thread that fit: lanes * N * 128 bytes for each thread,
// within three quarters of the room left after 64 MiB and 16 MiB per
// thread. With three threads that bound is a whole number of bytes, so
// the room for exactly L lanes and one byte less can be written down.
TEST(ScryptLanesThatFit, FollowNThreadsAndRoom)
{
    constexpr uint64_t MiB = uint64_t(1) << 20, GiB = MiB << 10;
    constexpr int N20 = 1 << 20;
    const uint64_t keep3 = 64 * MiB + 3 * 16 * MiB;
    const uint64_t exactly4 = keep3 + 4 * 4 * uint64_t(N20) * 128;
    struct Case { int N, threads; uint64_t room; int lanes; } cases[] = {
        {1024, 1, UINT64_MAX, 1024},        // no bound: at most 1024
        {N20, 15, GiB * 45 / 2, 8},         // 15 threads at 2^20 in 22.5 GiB: not 16
        {N20, 3, exactly4, 4},
        {N20, 3, exactly4 - 1, 3},
        {N20, 3, keep3 + 4 * uint64_t(N20) * 128, 1},
        {N20, 3, keep3 + 4 * uint64_t(N20) * 128 - 1, 0},
        {N20, 3, keep3, 0},                 // nothing beyond what is kept
        {N20, 1, 0, 0},
        {1 << 14, 15, GiB, 18},             // (1024 - 304) * 3/4 MiB over 15 * 2 MiB
        {1 << 30, 1, UINT64_MAX - 1, 1024}, // no overflow at the largest N
    };
    for (const Case &c : cases)
        EXPECT_EQ(hash::scrypt_lanes_that_fit(c.N, {c.threads, c.room}), c.lanes)
            << "N " << c.N << ", " << c.threads << " threads, " << c.room << " bytes";
}

}  // namespace
