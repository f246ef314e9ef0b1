// The rewrite of JSON integers the parser cannot hold.
#include <gtest/gtest.h>

#include "util/json_numbers.h"

namespace {

TEST(RewriteLargeIntegers, OnlyPlainIntegersOfAtLeast2To31OutsideStringsBecomeReals)
{
    struct { const char *in, *out; } cases[] = {
        // The one of four that needs it.
        {R"({"a":4294967296,"b":2147483647,"c":"12345678901","d":1e10})",
         R"({"a":4294967296.0,"b":2147483647,"c":"12345678901","d":1e10})"},
        {"[2147483648]", "[2147483648.0]"},
        {"[2147483647, 1234, 0]", "[2147483647, 1234, 0]"},
        // The sign takes no part: the digits decide.
        {"[-2147483648,-2147483647]", "[-2147483648.0,-2147483647]"},
        // Beyond 64 bits is still rewritten.
        {"[99999999999999999999999]", "[99999999999999999999999.0]"},
        // Fractions and exponents are reals already.
        {"[12345678901.5,5000000000e0,5000000000E+1]", "[12345678901.5,5000000000e0,5000000000E+1]"},
        // An escaped quote does not end the string.
        {R"(["a\"4294967296",5000000000])", R"(["a\"4294967296",5000000000.0])"},
        {R"(["\\",5000000000])", R"(["\\",5000000000.0])"},
        // Leading zeros count as digits, the value decides.
        {"[00000000001]", "[00000000001]"},
        // A number running to the end of the text is not examined.
        {"4294967296", "4294967296"},
        {"[4294967296", "[4294967296"},
        // A trailing backslash is copied and ends the scan.
        {"[\"abc\\", "[\"abc\\"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util::rewrite_large_integers(c.in), c.out) << c.in;
}

}  // namespace
