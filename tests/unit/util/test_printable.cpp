// The log filter for server-chosen text: what may forge or recolour a log
// line becomes '?', ordinary text and well-formed UTF-8 stay.
#include <gtest/gtest.h>

#include <string>

#include "util/printable.h"

namespace {

TEST(Printable, ReplacesWhatCouldForgeOrColourALine)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"stratum+tcp://pool.example:3333", "stratum+tcp://pool.example:3333"},
        {"", ""},
        {"a\nforged line", "a?forged line"},
        {"cr\r\nlf", "cr??lf"},
        {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        {"tab\there", "tab?here"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b" "31m", "c1 ?31m"},          // U+009B, the one-byte CSI
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},          // U+00A0 is text
        {"raw \x9b byte", "raw ? byte"},           // a lone continuation byte
        {"cut \xe2\x82", "cut ??"},                 // a sequence cut short
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"past max \xf4\x90\x80\x80", "past max ????"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util::printable(c.in), c.out) << c.in;
}

}  // namespace
