// The summary line: the rate with its SI prefix, the uptime, the counts
// summed over the pools and the pool in use.
#include <gtest/gtest.h>

#include "app/summary.h"

namespace {

TEST(Summary, RatesTakeAnSiPrefixAndThreeDigits)
{
    struct {
        double rate;
        const char *text;
    } cases[] = {
        {0, "0.00 H/s"},       {9.994, "9.99 H/s"},   {9.996, "10.0 H/s"},      {999.4, "999 H/s"},
        {999.6, "1.00 kH/s"},  {12345, "12.3 kH/s"},  {1.05e6, "1.05 MH/s"},    {987.6e9, "988 GH/s"},
        {2.5e15, "2.50 PH/s"}, {3e18, "3000 PH/s"},
    };
    for (auto &c : cases)
        EXPECT_EQ(app::si_rate(c.rate), c.text) << c.rate;
}

TEST(Summary, LineSumsThePoolsAndNamesTheActiveOne)
{
    api::Figures f;
    f.uptime = 600.9;
    f.thread_rates = {1000, 234.5};
    api::PoolFigures a, b;
    a.url = "http://a:1";
    a.accepted = 3;
    a.rejected = 1;
    a.stale = 2;
    b.url = "stratum+tcp://b:2\n";  // a server's text is made fit for one line
    b.active = true;
    b.accepted = 4;
    f.pools = {a, b};
    EXPECT_EQ(app::summary_line(f),
              "summary: up 00:10:00, 1.23 kH/s, accepted 7, rejected 1, stale 2, pool 2 (stratum+tcp://b:2?)");

    // Benchmark mode: no pool; a day and more of uptime.
    api::Figures bench;
    bench.uptime = 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
    EXPECT_EQ(app::summary_line(bench), "summary: up 2d 03:04:05, 0.00 H/s, accepted 0, rejected 0, stale 0");
}

}  // namespace
