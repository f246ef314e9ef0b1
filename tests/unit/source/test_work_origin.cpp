// The lines that say where the work comes from: one per move to another
// pool or URL, one per change of a Stratum pool's difficulty, none for
// the same place again; credentials never shown.
#include <gtest/gtest.h>

#include <string>

#include "live_log.h"
#include "source/work_origin.h"

namespace {

TEST(WorkOrigin, MovesAndDifficultyChangesAreToldOnce)
{
    util::log_configure(util::LogSettings{});
    source::WorkOrigin origin;
    LiveLog log;
    struct {
        unsigned pool;
        const char *url;
        std::optional<double> difficulty;
        const char *line;  // null: none
    } cases[] = {
        {0, "http://a:1", std::nullopt, "mining on pool 1 (http://a:1)"},
        {0, "http://a:1", std::nullopt, nullptr},
        {0, "stratum+tcp://u:pw@s:2", 16, "mining on pool 1 (stratum+tcp://s:2), Stratum difficulty 16"},
        {0, "stratum+tcp://u:pw@s:2", 16, nullptr},
        {0, "stratum+tcp://u:pw@s:2", 0.5, "pool 1: Stratum difficulty 0.5 (was 16)"},
        {1, "stratum+tcp://u:pw@s:2", 0.5, "mining on pool 2 (stratum+tcp://s:2), Stratum difficulty 0.5"},
        {1, "stratum+tcp://t:3/x@y", 0.5, "mining on pool 2 (stratum+tcp://t:3/x@y), Stratum difficulty 0.5"},
        {0, "http://a:1", std::nullopt, "mining on pool 1 (http://a:1)"},
    };
    size_t lines = 0;
    for (auto &c : cases) {
        origin.report(c.pool, c.url, c.difficulty);
        const std::string text = log.text();
        if (c.line) {
            lines++;
            const std::string end = std::string("] ") + c.line + "\n";
            EXPECT_TRUE(text.size() >= end.size() && text.ends_with(end)) << text;
        }
        EXPECT_EQ(count_in(text, "\n"), lines) << c.url;
    }
    EXPECT_EQ(log.count("pw"), 0u) << log.text();
}

}  // namespace
