// The submitter (the work I/O thread) run as a real thread against a
// stand-in upstream: answers to the asking miner, the order of commands,
// the retry policy and its log lines, the session wait of Stratum shares,
// the stale test, the backlog, give_up and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_upstream.h"
#include "live_log.h"
#include "mining/board.h"
#include "mining/stats.h"
#include "mining/submitter.h"
#include "rpc_test_support.h"
#include "util/log.h"

namespace {

using mining::FetchReply;
using mining::Submitter;
using mining_test::FakeUpstream;
using Kind = source::Fetched::Kind;
using source::Attempt;

// A share on block `block` (words 1..8), nonce in word 19.
work::Work share_on(uint32_t block, uint32_t nonce)
{
    work::Work w;
    for (int i = 0; i < 32; i++)
        w.data[i] = 0x01010101u * static_cast<uint32_t>(i);
    w.data[1] = block;
    w.data[19] = nonce;
    return w;
}

class SubmitterThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        util::log_configure(util::LogSettings{.debug = true});
        set_block(7);
    }
    void TearDown() override
    {
        if (sub_)
            sub_->stop();
        util::log_configure(util::LogSettings{});
    }
    void start(int retries = -1, int fail_pause = 1)
    {
        sub_ = std::make_unique<Submitter>(mining::SubmitterConfig{retries, fail_pause}, board_);
        ASSERT_TRUE(sub_->start(up_));
    }
    // The board's current block (what the stale test compares with).
    void set_block(uint32_t block) { board_.install(share_on(block, 0), 1); }
    // A fetch answered, waiting for it; also a barrier: commands are
    // handled in order, so the ones queued before are done.
    source::Fetched fetch()
    {
        FetchReply reply;
        if (!sub_->request(reply))
            return {};
        return reply.wait();
    }

    mining::StopFlags flags_{1};
    mining::Board board_{flags_};
    FakeUpstream up_;
    std::unique_ptr<Submitter> sub_;
};

TEST_F(SubmitterThread, FetchedWorkGoesToTheMinerThatAsked)
{
    start();
    FetchReply first, second;
    ASSERT_TRUE(sub_->request(first));
    ASSERT_TRUE(sub_->request(second));
    source::Fetched a = first.wait(), b = second.wait();
    ASSERT_EQ(a.kind, Kind::work);
    ASSERT_EQ(b.kind, Kind::work);
    EXPECT_EQ(mining_test::job_of(a.work), "job0");
    EXPECT_EQ(mining_test::job_of(b.work), "job1");
    EXPECT_EQ(a.work.target[7], mining_test::target_top);
    EXPECT_EQ(up_.fetches(), 2);
}

// Once Stratum has taken over, the miner that asked is told so.
TEST_F(SubmitterThread, ASwitchToStratumIsAnsweredAsSuch)
{
    up_.script_fetches({Kind::switched});
    start();
    EXPECT_EQ(fetch().kind, Kind::switched);
}

TEST_F(SubmitterThread, FetchRetriesAreBoundedByTheRetryCount)
{
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        FakeUpstream up;
        up.fetch_fails = true;
        stderr_capture cap;
        Submitter sub({retries, 1}, board_);
        ASSERT_TRUE(sub.start(up));
        FetchReply reply;
        ASSERT_TRUE(sub.request(reply));
        EXPECT_EQ(reply.wait().kind, Kind::failed);  // the thread ended without work
        sub.join();                  // it gives up by itself
        const std::string log = cap.text();
        EXPECT_EQ(up.fetches(), retries + 1);
        EXPECT_EQ(count_in(log, "json_rpc_call failed, retry after 1 seconds"), static_cast<size_t>(retries)) << log;
        EXPECT_EQ(count_in(log, "json_rpc_call failed, terminating workio thread"), 1u) << log;
        // Later commands are refused.
        FetchReply late;
        EXPECT_FALSE(sub.request(late));
        EXPECT_FALSE(sub.submit(share_on(7, 1)));
    }
}

// A failed submission is retried with the same share after the pause; the
// commands behind it wait; with the retries used up the thread ends.
TEST_F(SubmitterThread, SharesAreRetriedUnchangedInOrderAndBounded)
{
    up_.script_submits({Attempt::failed, Attempt::ok, Attempt::ok, Attempt::failed, Attempt::failed});
    stderr_capture cap;
    start(1, 1);
    for (uint32_t nonce : {1u, 2u})
        ASSERT_TRUE(sub_->submit(share_on(7, nonce)));
    ASSERT_EQ(fetch().kind, Kind::work);
    ASSERT_TRUE(sub_->submit(share_on(7, 3)));
    sub_->join();  // the third share used up its retries
    const std::string log = cap.text();

    std::vector<uint32_t> nonces;
    for (const work::Work &w : up_.attempts())
        nonces.push_back(w.data[19]);
    EXPECT_EQ(nonces, (std::vector<uint32_t>{1, 1, 2, 3, 3}));
    EXPECT_EQ(up_.attempts()[0].data, up_.attempts()[1].data);
    EXPECT_EQ(count_in(log, "...retry after 1 seconds"), 2u) << log;
    EXPECT_EQ(count_in(log, "...terminating workio thread"), 1u) << log;
    EXPECT_EQ(count_in(log, "json_rpc_call failed"), 0u) << log;
    EXPECT_EQ(up_.fetches(), 1);
}

TEST_F(SubmitterThread, StaleSharesAreDroppedUnlessOldSharesAreAllowed)
{
    stderr_capture cap;
    start();
    for (bool old : {false, true}) {
        up_.old_shares = old;
        ASSERT_TRUE(sub_->submit(share_on(8, 1)));  // the board is on block 7
        ASSERT_EQ(fetch().kind, Kind::work);
    }
    ASSERT_TRUE(sub_->submit(share_on(7, 2)));
    ASSERT_EQ(fetch().kind, Kind::work);
    const std::string log = cap.text();
    ASSERT_EQ(up_.submits(), 2);
    EXPECT_EQ(up_.shares()[0].data[1], 8u);  // the old share, allowed
    EXPECT_EQ(up_.shares()[1].data[19], 2u);
    EXPECT_EQ(count_in(log, "DEBUG: stale work detected, discarding"), 1u) << log;
}

// With several pools, used-up retries move to the next pool, which is
// asked at once with its own count; a share that used up its pool's
// retries is handed on once more, for the pool list to drop or send.
TEST_F(SubmitterThread, UsedUpRetriesMoveToTheNextPool)
{
    up_.fetch_fails = true;
    up_.on_fail_over = [&] { up_.fetch_fails = false; };
    stderr_capture cap;
    start(1, 1);
    ASSERT_EQ(fetch().kind, Kind::work);
    EXPECT_EQ(up_.failovers, 1);
    EXPECT_EQ(up_.fetches(), 3);  // two on the first pool, then the next one at once

    up_.script_submits({Attempt::failed, Attempt::failed});
    ASSERT_TRUE(sub_->submit(share_on(7, 1)));
    ASSERT_EQ(fetch().kind, Kind::work);
    EXPECT_EQ(up_.failovers, 2);
    EXPECT_EQ(up_.attempts().size(), 3u);
    const std::string log = cap.text();
    EXPECT_EQ(count_in(log, "terminating workio thread"), 0u) << log;
    EXPECT_EQ(count_in(log, "json_rpc_call failed, retry after 1 seconds"), 1u) << log;
}

// The retries count for the pool they are made on: a recheck that switches
// pools during the retries gives the new pool a count of its own, and
// used-up retries fail the pool they ran out on.
TEST_F(SubmitterThread, RetriesCountForThePoolTheyAreMadeOn)
{
    up_.fetch_fails = true;
    up_.on_fail_over = [&] { up_.fetch_fails = false; };
    up_.before_fetch = [&] {
        if (up_.fetches() == 1)
            up_.fetch_pool = 1;  // the second attempt finds another pool active
    };
    stderr_capture cap;
    start(1, 1);
    ASSERT_EQ(fetch().kind, Kind::work);
    // One failure on pool 1, two on pool 2: its retries, and only its, ran out.
    EXPECT_EQ(up_.fetches(), 4);
    EXPECT_EQ(up_.failed_pools(), std::vector<unsigned>{1});
}

// Shares not sent are counted for their pool.
TEST(SubmitterCounts, StaleSharesAreCountedForTheirPool)
{
    mining::StopFlags flags(1);
    mining::Board board(flags);
    mining::ShareStats stats(1);
    board.install(share_on(7, 0), 1);
    FakeUpstream up;
    Submitter sub({-1, 1}, board, &stats);
    ASSERT_TRUE(sub.start(up));
    work::Work stale = share_on(8, 1);
    stale.pool = 2;
    ASSERT_TRUE(sub.submit(stale));
    FetchReply reply;
    ASSERT_TRUE(sub.request(reply));
    ASSERT_EQ(reply.wait().kind, Kind::work);
    sub.stop();
    std::vector<mining::PoolCounts> counts = stats.pools();
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[2].stale, 1u);
    EXPECT_EQ(counts[2].dropped, 0u);
    EXPECT_EQ(up.submits(), 0);
}

// The stale test runs on every attempt: a block found while a share waits
// for its retry makes it stale.
TEST_F(SubmitterThread, ARetriedShareOfAnOldBlockIsDropped)
{
    up_.script_submits({Attempt::failed});
    up_.on_submit = [&](const work::Work &) { set_block(9); };
    stderr_capture cap;
    start(-1, 0);
    ASSERT_TRUE(sub_->submit(share_on(7, 1)));
    ASSERT_EQ(fetch().kind, Kind::work);
    const std::string log = cap.text();
    EXPECT_EQ(up_.attempts().size(), 1u);
    EXPECT_EQ(count_in(log, "DEBUG: stale work detected, discarding"), 1u) << log;
}

// A Stratum share that could not be written (the connection had just
// dropped) waits for the next session, not the whole pause (30 s here).
// The session count is taken before the attempt: one opened while the
// attempt fails is not waited for at all.
TEST_F(SubmitterThread, StratumShareIsRetriedAsSoonAsASessionOpens)
{
    for (bool during_attempt : {false, true}) {
        SCOPED_TRACE(during_attempt);
        FakeUpstream up;
        up.stratum = true;
        up.script_submits({Attempt::failed});
        if (during_attempt)
            up.on_submit = [&](const work::Work &) {
                if (up.attempts().empty())
                    up.open_session();
            };
        LiveLog log;
        Submitter sub({-1, 30}, board_);
        ASSERT_TRUE(sub.start(up));
        ASSERT_TRUE(sub.submit(share_on(7, 1)));
        ASSERT_TRUE(log.wait_for("...retry after 30 seconds")) << log.text();
        if (!during_attempt)
            up.open_session();
        // Well before the pause would have ended.
        EXPECT_TRUE(eventually([&] { return up.submits() == 1; }, 15)) << log.text();
        EXPECT_EQ(up.attempts().size(), 2u);
        sub.stop();
    }
}

// Shares queued and not yet finished are bounded; a miner waits for room
// and no share is dropped.
TEST_F(SubmitterThread, TheBacklogWaitsForRoomAndDropsNothing)
{
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    up_.on_submit = [&](const work::Work &) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    };
    start();
    const int n = Submitter::submit_backlog + 6;
    std::atomic<int> handed{0};
    std::thread miner([&] {
        for (int i = 0; i < n; i++) {
            ASSERT_TRUE(sub_->submit(share_on(7, static_cast<uint32_t>(i))));
            handed++;
        }
    });
    ASSERT_TRUE(eventually([&] { return handed == Submitter::submit_backlog; }));
    usleep(300000);  // room to misbehave
    EXPECT_EQ(handed.load(), Submitter::submit_backlog);
    EXPECT_EQ(sub_->backlog(), Submitter::submit_backlog);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    miner.join();
    ASSERT_EQ(fetch().kind, Kind::work);
    std::vector<work::Work> shares = up_.shares();
    ASSERT_EQ(shares.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        EXPECT_EQ(shares[static_cast<size_t>(i)].data[19], static_cast<uint32_t>(i));
    EXPECT_EQ(sub_->backlog(), 0);
}

// give_up() (the Stratum thread's retries used up) ends the thread after
// what was queued before it.
TEST_F(SubmitterThread, GiveUpEndsTheThreadAfterTheQueuedCommands)
{
    start();
    ASSERT_TRUE(sub_->submit(share_on(7, 1)));
    sub_->give_up();
    sub_->join();
    EXPECT_EQ(up_.submits(), 1);
    EXPECT_EQ(fetch().kind, Kind::failed);
}

// stop() cuts a retry pause short; the miner waiting for the fetch gets
// no work and a miner waiting for room in the backlog is let go.
TEST_F(SubmitterThread, StopEndsARetryPauseAndAnswersTheWaitingMiners)
{
    up_.fetch_fails = true;
    LiveLog log;
    start(-1, 300);
    FetchReply reply;
    ASSERT_TRUE(sub_->request(reply));
    ASSERT_TRUE(log.wait_for("json_rpc_call failed, retry after 300 seconds"));
    for (int i = 0; i < Submitter::submit_backlog; i++)
        ASSERT_TRUE(sub_->submit(share_on(7, static_cast<uint32_t>(i))));
    std::thread miner([&] { EXPECT_FALSE(sub_->submit(share_on(7, 99))); });
    sub_->stop();
    miner.join();
    EXPECT_EQ(reply.wait().kind, Kind::failed);
    EXPECT_EQ(up_.submits(), 0);
    EXPECT_EQ(sub_->backlog(), 0);
    EXPECT_EQ(log.count("terminating workio thread"), 0u);
}

}  // namespace
