// The CPU features: read once, the same on every thread, and named.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "hash/cpu_features.h"

namespace {

TEST(CpuFeatures, ReadOnceAndNamed)
{
    const uint32_t f = hash::cpu_features();
    std::vector<std::thread> ts;
    std::atomic<int> same{0};
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&] { same += hash::cpu_features() == f; });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(same.load(), 4);
    printf("CPU features: %s\n", hash::cpu_features_string(f).c_str());
    EXPECT_EQ(hash::cpu_features_string(0), "none");
    EXPECT_EQ(hash::cpu_features_string(hash::CPU_SSE2 | hash::CPU_AVX2), "sse2 avx2");
    EXPECT_EQ(hash::cpu_features_string(~0u),
              "sse2 ssse3 sse4.1 avx avx2 sha-ni avx512f avx512bw avx512vl");
}

}  // namespace
