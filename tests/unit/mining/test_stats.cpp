// The share statistics: verdicts and their accepted/total lines, the
// rejection warnings and the low-difficulty hint, the rates shown and the
// hashes done.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live_log.h"
#include "mining/stats.h"
#include "rpc_test_support.h"
#include "util/log.h"

namespace {

TEST(ShareStats, VerdictsAreCountedAndLoggedWithTheSumOfTheRates)
{
    util::log_configure(util::LogSettings{.debug = true});
    mining::ShareStats stats(2);
    struct Case {
        bool accepted;
        const char *reason;
        const char *line;
    } cases[] = {
        {true, nullptr, "accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)\n"},
        {false, "high-hash", "accepted: 1/2 (50.00%), 0.00 khash/s (booooo)\n"},
        {true, "{\"a\": 1, \"b\": null}", "accepted: 2/3 (66.67%), 0.00 khash/s (yay!!!)\n"},
        {false, "rejected: high-hash", "accepted: 2/4 (50.00%), 0.00 khash/s (booooo)\n"},
    };
    for (const Case &c : cases) {
        stderr_capture cap;
        stats.share_result(0, c.accepted ? source::Verdict::accepted : source::Verdict::rejected,
                           c.reason ? std::optional<std::string_view>(c.reason) : std::nullopt);
        const std::string log = cap.text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        if (c.reason) {
            EXPECT_NE(log.find(std::string("DEBUG: reject reason: ") + c.reason + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("reject reason"), std::string::npos) << log;
        }
    }
    EXPECT_EQ(stats.accepted(), 2u);
    EXPECT_EQ(stats.rejected(), 2u);

    // Without -D the reason is not shown.
    util::log_configure(util::LogSettings{});
    stderr_capture cap;
    stats.share_result(0, source::Verdict::rejected, "high-hash");
    EXPECT_EQ(cap.text().find("reject reason"), std::string::npos);
}

// Without -D a rejection's reason is a warning line of its own after the
// share line, once per pool and reason within a minute (the gate's timing
// is util::LogGate's test); a run of low-difficulty rejections adds one hint.
TEST(ShareStats, RejectionReasonsAreWarningsOncePerPoolAndReasonWithAHintForLowDifficulty)
{
    util::log_configure(util::LogSettings{});
    mining::ShareStats stats(1, "scrypt:2048");
    LiveLog log;
    stats.share_result(0, source::Verdict::rejected, "Job not found");
    stats.share_result(0, source::Verdict::rejected, "Job not found");
    stats.share_result(1, source::Verdict::rejected, "Job not found");
    stats.share_result(0, source::Verdict::rejected, std::nullopt);
    stats.share_result(0, source::Verdict::accepted, std::nullopt);
    EXPECT_EQ(log.count("pool 1 rejected a share: Job not found\n"), 1u) << log.text();
    EXPECT_EQ(log.count("pool 2 rejected a share: Job not found\n"), 1u) << log.text();
    EXPECT_EQ(log.count("rejected a share"), 2u) << log.text();
    const std::string text = log.text();
    EXPECT_LT(text.find("(booooo)"), text.find("pool 1 rejected a share")) << text;

    const std::string hint =
        "pool 1 rejected 3 shares in a row for low difficulty: it may use another algorithm than -a scrypt:2048\n";
    for (const char *reason : {"Low difficulty share", "low-diff", "high-hash", "Share above target"})
        stats.share_result(0, source::Verdict::rejected, reason);
    EXPECT_EQ(log.count(hint), 1u) << log.text();
    stats.share_result(0, source::Verdict::rejected, "Stale share");  // another reason ends the run
    stats.share_result(0, source::Verdict::rejected, "Low difficulty share");
    stats.share_result(0, source::Verdict::rejected, "Low difficulty share");
    EXPECT_EQ(log.count(hint), 1u) << log.text();
    stats.share_result(0, source::Verdict::rejected, "Low difficulty share");
    EXPECT_EQ(log.count(hint), 2u) << log.text();
    EXPECT_EQ(log.count("pool 1 rejected a share: Low difficulty share\n"), 1u) << log.text();
    EXPECT_EQ(log.count("in a row"), 2u) << log.text();
}

TEST(ShareStats, RejectReasonsReachTheLogAsOneLineWithoutControlBytes)
{
    util::log_configure(util::LogSettings{.debug = true});
    mining::ShareStats stats(1);
    stderr_capture cap;
    stats.share_result(0, source::Verdict::rejected, "high-hash\n[2026-01-01 00:00:00] forged\x1b[31m");
    const std::string log = cap.text();
    util::log_configure(util::LogSettings{});
    EXPECT_NE(log.find("DEBUG: reject reason: high-hash?[2026-01-01 00:00:00] forged?[31m\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST(ShareStats, TheRateInTheShareLineSumsTheMinersRates)
{
    struct Case {
        double a, b;
        const char *text;
    } cases[] = {
        {1000000.0, 0.0, "1000 khash/s"},
        {999999.0, 0.0, "1000.00 khash/s"},
        {1234.0, 0.0, "1.23 khash/s"},
        {600000.0, 400000.0, "1000 khash/s"},
        {500.0, 734.0, "1.23 khash/s"},
    };
    for (const Case &c : cases) {
        mining::ShareStats stats(2);
        stats.set_rate(0, c.a);
        stats.set_rate(1, c.b);
        stderr_capture cap;
        stats.share_result(0, source::Verdict::accepted, std::nullopt);
        EXPECT_NE(cap.text().find(c.text), std::string::npos) << c.a << " + " << c.b;
    }
}

// A miner that has been out of a scan for a while (waiting for work, a
// pool or room in the backlog) shows no rate; its measured rate stays for
// sizing its next scan.
TEST(ShareStats, AMinerOutOfAScanForAWhileShowsNoRate)
{
    const double t = 1000, idle = mining::ShareStats::kIdleAfter;
    mining::ShareStats stats(3);
    for (int id = 0; id < 3; id++)
        stats.set_rate(id, 10.0 * (id + 1));
    stats.scan_started(0);          // scanning since long ago
    stats.scan_ended(1, t);         // waiting since t
    stats.scan_ended(2, t);         // waited, scanning again
    stats.scan_started(2);
    const struct {
        double now;
        std::vector<double> shown;
    } cases[] = {
        {t, {10, 20, 30}},
        {t + idle - 0.01, {10, 20, 30}},
        {t + idle, {10, 0, 30}},
        {t + 3600, {10, 0, 30}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stats.rates_at(c.now), c.shown) << "at t + " << c.now - t;
    EXPECT_EQ(stats.rates(), (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(stats.rate(1), 20);
}

TEST(ShareStats, HashesAddUp)
{
    mining::ShareStats stats(2);
    EXPECT_EQ(stats.hashes(), 0u);
    stats.add_hashes(1u << 31);
    stats.add_hashes(uint64_t{1} << 32);
    stats.add_hashes(7);
    EXPECT_EQ(stats.hashes(), (uint64_t{3} << 31) + 7);
}

// Rejections never pass for acceptances: each has its own last time.
TEST(ShareStats, AcceptedAndRejectedSharesHaveTheirOwnLastTime)
{
    mining::ShareStats stats(1);
    stderr_capture cap;
    EXPECT_FALSE(stats.last_verdicts().any);
    stats.share_result(0, source::Verdict::rejected, std::nullopt);
    stats.share_result(1, source::Verdict::rejected, std::nullopt);
    mining::ShareStats::Verdicts v = stats.last_verdicts();
    EXPECT_FALSE(v.accepted);
    ASSERT_TRUE(v.rejected && v.any);
    EXPECT_EQ(*v.any, *v.rejected);

    stats.share_result(0, source::Verdict::accepted, std::nullopt);
    v = stats.last_verdicts();
    ASSERT_TRUE(v.accepted);
    EXPECT_GE(*v.accepted, *v.rejected);
    EXPECT_EQ(*v.any, *v.accepted);

    const double accepted = *v.accepted;
    stats.share_result(0, source::Verdict::rejected, std::nullopt);
    v = stats.last_verdicts();
    EXPECT_EQ(*v.accepted, accepted);
    EXPECT_GE(*v.rejected, accepted);
    EXPECT_EQ(*v.any, *v.rejected);
}

TEST(ShareStats, TheBenchmarkTotalWaitsForEveryRate)
{
    mining::ShareStats stats(3);
    stats.set_rate(0, 1.5);
    stats.set_rate(2, 2.0);
    EXPECT_FALSE(stats.total_when_all_rated());
    stats.set_rate(1, 0.5);
    std::optional<double> total = stats.total_when_all_rated();
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 4.0);
}

}  // namespace
