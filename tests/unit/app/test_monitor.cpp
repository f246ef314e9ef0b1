// The monitoring endpoint's figures as main gathers them: from a real
// Mining object and, when mining for a pool, a real pool list whose
// Stratum peer on 127.0.0.1 sets the difficulty; in benchmark mode from
// the miners alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/monitor.h"
#include "hash/cpu_features.h"
#include "hash/engines.h"
#include "hash/target.h"
#include "live_log.h"
#include "mining/mining.h"
#include "source/pools.h"
#include "stratum_peer.h"
#include "util/version.h"

namespace {

app::Config config(hash::Algo algo, int scrypt_n)
{
    app::Config c;
    c.mining.algo = algo;
    c.mining.scrypt_n = scrypt_n;
    c.mining.threads = 2;
    c.mining.cpus = {0};
    c.mining.scantime = 1;
    c.mining.quiet = true;
    return c;
}

hash::EngineChoice engines_for(const app::Config &c)
{
    return hash::select_engines(hash::cpu_features(), c.mining.algo, c.mining.scrypt_n);
}

// The name of the engine that mines: the only one the figures list.
std::string mining_engine(const app::Config &c, const hash::EngineChoice &e)
{
    return c.mining.algo == hash::Algo::scrypt ? e.scrypt->name : e.sha256d->name;
}

// Benchmark work has no target: no difficulty, no target, no pool.
TEST(Monitor, BenchmarkFiguresComeFromTheMinersAlone)
{
    app::Config c = config(hash::Algo::sha256d, 1024);
    c.benchmark = true;
    c.mining.benchmark = true;
    const hash::EngineChoice engines = engines_for(c);
    ASSERT_TRUE(engines.ok);
    LiveLog log;
    mining::Mining mining(c.mining, engines);
    app::Monitor monitor(c, engines, mining, nullptr);
    ASSERT_TRUE(mining.start(nullptr));
    ASSERT_TRUE(eventually([&] { return monitor.figures().hashes > 0; })) << log.text();

    const api::Figures f = monitor.figures();
    EXPECT_EQ(f.version, OREHOUND_VERSION);
    EXPECT_EQ(f.algo, "sha256d");
    EXPECT_EQ(f.engines, std::vector<std::string>{mining_engine(c, engines)});
    EXPECT_EQ(f.thread_rates.size(), 2u);
    EXPECT_GE(f.uptime, 0.0);
    EXPECT_EQ(f.difficulty, 0.0);
    EXPECT_EQ(f.target, "");
    EXPECT_TRUE(f.pools.empty());
    EXPECT_EQ(f.switches, 0u);
    EXPECT_FALSE(f.last_share_age);
    EXPECT_GE(monitor.figures().hashes, f.hashes) << "the hash count only grows";
    mining.stop();
}

// A pool's difficulty comes back as the pool set it, in the pool's terms
// for either algorithm (scrypt's are 65536 times SHA-256d's), both for the
// whole run and for the pool; the algorithm names a scrypt N other than
// the default.
TEST(Monitor, PoolFiguresCarryTheDifficultyThePoolSet)
{
    const struct {
        hash::Algo algo;
        int scrypt_n;
        const char *name;
    } cases[] = {
        {hash::Algo::sha256d, 1024, "sha256d"},
        {hash::Algo::scrypt, 1024, "scrypt"},
        {hash::Algo::scrypt, 2048, "scrypt:2048"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        StratumPeer peer;
        app::Config c = config(k.algo, k.scrypt_n);
        source::SourceConfig pool;
        pool.url = peer.url();
        pool.user = "worker";
        pool.pass = "secret";
        pool.retries = 0;
        pool.fail_pause = 1;
        pool.algo = k.algo;
        pool.want_longpoll = false;
        c.pools.list = {pool};
        const hash::EngineChoice engines = engines_for(c);
        ASSERT_TRUE(engines.ok);
        LiveLog log;
        mining::Mining mining(c.mining, engines);
        source::Pools pools(c.pools, mining.board(), mining.sink());
        app::Monitor monitor(c, engines, mining, &pools);

        ASSERT_TRUE(pools.start());
        ASSERT_TRUE(mining.start(&pools));
        ASSERT_TRUE(peer.accept_conn());
        EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
        peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"f000000f\",4],\"error\":null}\n");
        EXPECT_NE(peer.read_line().find("mining.authorize"), std::string::npos);
        peer.send("{\"id\":2,\"result\":true,\"error\":null}\n"
                  "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[8]}\n"
                  "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j1\",\"" +
                  std::string(64, '1') + "\",\"0100\",\"ffff\",[],\"20000000\",\"207fffff\",\"504e86ed\",true]}\n");
        ASSERT_TRUE(eventually([&] { return !monitor.figures().target.empty(); })) << log.text();

        const api::Figures f = monitor.figures();
        EXPECT_EQ(f.algo, k.name);
        EXPECT_EQ(f.engines, std::vector<std::string>{mining_engine(c, engines)});
        EXPECT_NEAR(f.difficulty, 8.0, 1e-9);
        std::array<uint32_t, 8> want{};
        hash::diff_to_target(want, k.algo == hash::Algo::scrypt ? 8.0 / 65536.0 : 8.0);
        EXPECT_EQ(f.target, hash::target_hex(want));
        ASSERT_EQ(f.pools.size(), 1u);
        EXPECT_EQ(f.pools[0].url, peer.url());
        EXPECT_TRUE(f.pools[0].active);
        EXPECT_TRUE(f.pools[0].up);
        ASSERT_TRUE(f.pools[0].difficulty);
        EXPECT_NEAR(*f.pools[0].difficulty, 8.0, 1e-9);
        EXPECT_EQ(f.switches, 0u);
        ASSERT_TRUE(f.last_job_age);
        EXPECT_GE(*f.last_job_age, 0.0);

        mining.stop();
        pools.stop();
    }
}

}  // namespace
