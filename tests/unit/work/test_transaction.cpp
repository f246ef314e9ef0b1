// Transaction bytes: the compact size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "work/transaction.h"
#include "work_test_support.h"

namespace {

TEST(Varint, Forms)
{
    struct {
        uint64_t n;
        const char *hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {0xffff, "fdffff"},
        {0x10000, "fe00000100"},
        {0xffffffffull, "feffffffff"},
        {0x100000000ull, "ff0000000001000000"},
        {0xffffffffffffffffull, "ffffffffffffffffff"},
    };
    for (const auto &tc : cases) {
        std::vector<unsigned char> out{0xee};
        work::varint_append(out, tc.n);
        EXPECT_EQ(hex_of(out), std::string("ee") + tc.hex) << tc.n;
    }
}

}  // namespace
