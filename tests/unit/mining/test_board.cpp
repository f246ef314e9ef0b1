// The current-work board: its named operations, each under the board's
// lock, and the miners' take-over.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fake_upstream.h"
#include "mining/board.h"

namespace {

using mining_test::job_of;
using mining_test::make_work;

// Work fetched outside the lock goes in only while no newer work came
// meanwhile; otherwise the newer work stays.
TEST(Board, FetchedWorkNeverReplacesNewerWork)
{
    std::mt19937_64 rng(1);
    mining::StopFlags flags(1);
    mining::Board board(flags);
    for (int i = 0; i < 7; i++)
        board.install(make_work(rng, "current"), 5);

    EXPECT_FALSE(board.install_if(6, make_work(rng, "late"), 9));  // newer work since the fetch began
    source::CurrentWork cur = board.snapshot();
    EXPECT_EQ(cur.gen, 7u);
    EXPECT_EQ(cur.time, 5);
    EXPECT_EQ(job_of(cur.work), "current");

    work::Work fresh = make_work(rng, "fresh");
    const std::string *txs = std::get<work::BlockShare>(fresh.submit).txs_hex.get();
    EXPECT_TRUE(board.install_if(7, std::move(fresh), 9));
    cur = board.snapshot();
    EXPECT_EQ(cur.gen, 8u);
    EXPECT_EQ(cur.time, 9);
    EXPECT_EQ(job_of(cur.work), "fresh");
    EXPECT_EQ(std::get<work::BlockShare>(cur.work.submit).txs_hex.get(), txs);  // taken over, not copied

    // An install counts as newer work for a fetch begun before it.
    EXPECT_FALSE(board.install_if(7, make_work(rng, "second"), 9));
    EXPECT_EQ(job_of(board.snapshot().work), "fresh");
}

// The times a source sets, and a switch's withdrawal: the work leaves (time
// 0, and a fetch begun before is refused), and the caller keeps what it was.
TEST(Board, TimesAndWithdrawal)
{
    std::mt19937_64 rng(2);
    mining::StopFlags flags(2);
    mining::Board board(flags);
    board.install(make_work(rng, "a"), 100);
    board.age(60);
    EXPECT_EQ(board.snapshot().time, 40);
    board.renew(120);
    EXPECT_EQ(board.snapshot().time, 120);
    board.expire();
    EXPECT_EQ(board.snapshot().time, 0);
    EXPECT_EQ(board.snapshot().gen, 1u);  // none of these is new work

    board.renew(130);
    const source::CurrentWork was = board.withdraw();
    EXPECT_EQ(job_of(was.work), "a");
    EXPECT_EQ(was.time, 130);
    EXPECT_EQ(was.gen, 1u);
    EXPECT_EQ(board.snapshot().time, 0);
    EXPECT_FALSE(board.install_if(1, make_work(rng, "late"), 140));

    board.restart_miners();
    EXPECT_TRUE(flags[0].stop.load());
    EXPECT_TRUE(flags[1].stop.load());
}

// The take-over clears the miner's stop flag and copies the work only when
// its header differs from the miner's copy.
TEST(Board, TakeClearsTheFlagAndCopiesOnlyOtherWork)
{
    std::mt19937_64 rng(3);
    mining::StopFlags flags(1);
    mining::Board board(flags);
    board.install(make_work(rng, "a"), 50);
    work::Work mine;
    flags[0].stop = true;
    mining::Board::Taken t = board.take(flags[0].stop, mine);
    EXPECT_TRUE(t.fresh);
    EXPECT_EQ(t.time, 50);
    EXPECT_FALSE(flags[0].stop.load());
    EXPECT_EQ(job_of(mine), "a");

    // The same header (another nonce): the miner's copy stays as it is.
    mine.data[19] = 1234;
    flags[0].stop = true;
    t = board.take(flags[0].stop, mine);
    EXPECT_FALSE(t.fresh);
    EXPECT_FALSE(flags[0].stop.load());
    EXPECT_EQ(mine.data[19], 1234u);

    board.install(make_work(rng, "b"), 60);
    t = board.take(flags[0].stop, mine);
    EXPECT_TRUE(t.fresh);
    EXPECT_EQ(t.time, 60);
    EXPECT_EQ(job_of(mine), "b");
}

}  // namespace
