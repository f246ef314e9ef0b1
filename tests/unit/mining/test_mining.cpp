// The Mining object as app/ uses it, in benchmark mode (no server): the
// port reaches the board and the miners, give_up() ends the work I/O
// thread and wait() returns with every thread joined; stop() alone ends a
// running set.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "hash/cpu_features.h"
#include "hash/engine_choice.h"
#include "mining/mining.h"
#include "live_log.h"

namespace {

mining::MiningConfig bench_config()
{
    mining::MiningConfig c;
    c.algo = hash::Algo::sha256d;
    c.threads = 2;
    c.cpus = {0};
    c.scantime = 60;
    c.benchmark = true;
    return c;
}

uint32_t board_word0(mining::Mining &m)
{
    return m.board().snapshot().work.data[0];
}

TEST(MiningThreads, GiveUpEndsTheWorkIoThreadAndWaitReturns)
{
    const hash::EngineChoice engines = hash::select_engines(hash::cpu_features(), hash::Algo::sha256d, 1024);
    ASSERT_TRUE(engines.ok);
    LiveLog live;
    mining::MiningConfig c = bench_config();
    c.cpus = {0, 1};  // two threads fill two processors evenly: each is bound
    mining::Mining m(c, engines);
    ASSERT_TRUE(m.start(nullptr));
    EXPECT_TRUE(eventually([&] { return board_word0(m) == 0x55555555u; })) << "no benchmark work";
    // Both miners have scanned once before the end (on a busy machine the
    // second may start late; a scan cut by the end reports nothing).
    EXPECT_TRUE(live.wait_for("thread 1: ")) << live.text();
    m.board().restart_miners();
    m.sink().share_result(0, source::Verdict::accepted, std::nullopt);
    m.sink().give_up();
    EXPECT_TRUE(m.wait().ok());  // the miners end with it; giving up is no miner's failure
    m.stop();  // a second end is harmless
    const std::string log = live.text();
    EXPECT_NE(log.find("accepted: 1/1 (100.00%)"), std::string::npos) << log;
    EXPECT_NE(log.find("thread 1: "), std::string::npos) << log;
    EXPECT_NE(log.find("Binding thread 0 to cpu 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Binding thread 1 to cpu 1\n"), std::string::npos) << log;
}

TEST(MiningThreads, StopEndsRunningMinersAndTheDestructorJoins)
{
    const hash::EngineChoice engines = hash::select_engines(hash::cpu_features(), hash::Algo::scrypt, 1024);
    ASSERT_TRUE(engines.ok);
    mining::MiningConfig c = bench_config();
    c.algo = hash::Algo::scrypt;
    c.quiet = true;
    c.cpus = {0, 1};  // bound, but quietly
    {
        mining::Mining m(c, engines);
        ASSERT_TRUE(m.start(nullptr));
        usleep(300000);
        m.stop();
    }
    {
        mining::Mining m(c, engines);  // never started: the destructor has nothing to join
    }
    {
        mining::Mining m(c, engines);
        ASSERT_TRUE(m.start(nullptr));
    }  // the destructor stops and joins
}

// A miner that cannot mine ends the run through wait(), which returns its
// failure for main to report: nothing is logged here, and no give_up() is
// needed. Only where the kernel refuses a scratchpad of 128 GiB (with
// overcommit always on it would be granted and then swamp the machine).
TEST(MiningThreads, AMinerWithoutScratchpadEndsTheRunThroughWait)
{
    std::string overcommit = "1";
    if (FILE *f = fopen("/proc/sys/vm/overcommit_memory", "r")) {
        char c = static_cast<char>(fgetc(f));
        overcommit = std::string(1, c);
        fclose(f);
    }
    if (overcommit != "0" && overcommit != "2")
        GTEST_SKIP() << "vm.overcommit_memory=" << overcommit;
    const hash::EngineChoice engines = hash::select_engines(hash::cpu_features(), hash::Algo::scrypt, 1024);
    ASSERT_TRUE(engines.ok);
    mining::MiningConfig c = bench_config();
    c.algo = hash::Algo::scrypt;
    c.scrypt_n = 1 << 30;
    LiveLog live;
    mining::Mining m(c, engines);
    ASSERT_TRUE(m.start(nullptr));
    const util::Status mined = m.wait();
    ASSERT_FALSE(mined);
    EXPECT_EQ(mined.failure().text, "scrypt buffer allocation failed");
    EXPECT_EQ(live.text().find("scrypt buffer allocation failed"), std::string::npos) << live.text();
}

}  // namespace
