// The scrypt scratchpads: their size and alignment, their move, and no
// memory (a bad N, or far too much) as no scratchpad.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "hash/engines.h"
#include "hash/scan.h"
#include "hash/scrypt_scratch.h"

// The scratchpad case asks for petabytes: under the sanitizers' allocators
// that must give null (as houndd's test runs set it), not a report.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

TEST(ScryptScratch, LanesTimesNTimes128AlignedOrNothing)
{
    for (const auto &e : hash::scrypt_engines()) {
        for (int N : {2, 1024, 4096}) {
            SCOPED_TRACE(std::string(e.name) + " N " + std::to_string(N));
            std::optional<hash::ScryptScratch> s = hash::ScryptScratch::allocate(e, N);
            ASSERT_TRUE(s);
            const size_t size = size_t(e.lanes) * size_t(N) * 128;
            EXPECT_EQ(s->size(), size);
            ASSERT_NE(s->data(), nullptr);
            const uintptr_t at = reinterpret_cast<uintptr_t>(s->data());
            EXPECT_EQ(at % 64, 0u);
            if (size >= (size_t(2) << 20)) {
                EXPECT_EQ(at % (size_t(2) << 20), 0u) << "a huge-page sized scratchpad starts on a 2 MiB boundary";
            }
            // AddressSanitizer reports a shorter block here.
            memset(s->data(), 0, s->size());
            // It moves; the moved-to one owns the block.
            std::optional<hash::ScryptScratch> moved = std::move(s);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(moved->data()), at);
        }
    }
    const hash::ScryptEngine &ref = hash::scrypt_engines()[0];
    for (int N : {1, 0, -2})
        EXPECT_FALSE(hash::ScryptScratch::allocate(ref, N)) << N;
    // Terabytes: no memory, no abort.
    const hash::ScryptEngine wide = {"wide", 0, hash::scan_scrypt_ref, 1 << 16};
    EXPECT_FALSE(hash::ScryptScratch::allocate(wide, 1 << 30));
}

}  // namespace
