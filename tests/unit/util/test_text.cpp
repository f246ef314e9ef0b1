// The text helpers of util/text.h.
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace {

// Table of string pairs compared by util::equal_constant_time, with prefixes on either side so
// that stopping at the shorter length would fail.
TEST(EqualConstantTime, EqualOnlyWhenEveryByteAndTheLengthAgree)
{
    // The explicit lengths keep the NUL bytes: "tok\0" with 4 stays four bytes, unequal to "tok";
    // without the count both would be three.
    const struct {
        std::string given, secret;
        bool equal;
    } cases[] = {
        {"token", "token", true},
        {"", "", true},
        {"token", "tokem", false},
        {"Token", "token", false},
        {"tok", "token", false},
        {"tokenx", "token", false},
        {"", "token", false},
        {"token", "", false},
        {std::string("tok\0n", 5), std::string("tok\0n", 5), true},
        {std::string("tok\0", 4), "tok", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util::equal_constant_time(c.given, c.secret), c.equal) << c.given << " / " << c.secret;
}

}  // namespace
