// Miner threads: nonce slices, scan bounds, rate formatting, benchmark
// work, the late-fetch rule, and real miner threads in benchmark mode and
// against the real submitter talking to a stand-in upstream.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fake_upstream.h"
#include "hash/cpu_features.h"
#include "hash/engine_choice.h"
#include "hash_oracle.h"
#include "live_log.h"
#include "mining/miner.h"
#include "rpc_test_support.h"
#include "support.h"
#include "util/clock.h"
#include "util/log.h"

namespace {

using mining::Miner;
using mining::MiningConfig;
using mining_test::FakeUpstream;
using mining_test::job_of;
using mining_test::make_work;
using mining_test::target_top;

TEST(MinerSlice, SlicesForOneAndThreeThreads)
{
    struct Case {
        int id, n;
        uint32_t start, end;
    } cases[] = {
        {0, 1, 0x00000000, 0xFFFFFFDF},
        {0, 3, 0x00000000, 0x55555535},
        {1, 3, 0x55555555, 0xAAAAAA8A},
        {2, 3, 0xAAAAAAAA, 0xFFFFFFDF},
    };
    for (const Case &c : cases) {
        const mining::Slice s = mining::miner_slice(c.id, c.n);
        EXPECT_EQ(s.start, c.start) << "thread " << c.id << " of " << c.n;
        EXPECT_EQ(s.end, c.end) << "thread " << c.id << " of " << c.n;
    }
}

TEST(MinerSlice, SlicesAreOrderedAndDisjointForManyCounts)
{
    for (int n : {1, 2, 5, 15, 16, 64, 1000, 65536}) {
        uint32_t prev_end = 0;
        for (int id = 0; id < n; id++) {
            const mining::Slice s = mining::miner_slice(id, n);
            ASSERT_LT(s.start, s.end) << "thread " << id << " of " << n;
            if (id > 0) {
                ASSERT_LT(prev_end, s.start) << "thread " << id << " of " << n;
            }
            prev_end = s.end;
        }
        EXPECT_LE(prev_end, 0xFFFFFFDFu) << n << " threads";
    }
}

TEST(MinerScan, FirstScanCountsAndRateSizedCounts)
{
    using hash::Algo;
    struct Case {
        const char *what;
        Algo algo;
        int n;
        int64_t seconds;
        double rate;
        int64_t count;
    } cases[] = {
        {"sha256d, no rate yet", Algo::sha256d, 1024, 5, 0.0, 0x1FFFFF},
        {"scrypt N=1024, no rate yet", Algo::scrypt, 1024, 5, 0.0, 4095},
        {"scrypt N=2048, no rate yet", Algo::scrypt, 2048, 5, 0.0, 2047},
        {"scrypt N=8, no rate yet", Algo::scrypt, 8, 5, 0.0, 0x3FFFF},
        {"scrypt N=16 divides", Algo::scrypt, 16, 5, 0.0, 0x3FFFFF / 16},
        {"time used up", Algo::sha256d, 1024, 0, 1e6, 0x1FFFFF},
        {"time overdrawn", Algo::scrypt, 1024, -3, 1e3, 4095},
        {"rate sized", Algo::sha256d, 1024, 5, 1000.7, 5003},
        {"truncated toward zero", Algo::scrypt, 1024, 2, 0.9, 1},
        {"below one nonce", Algo::sha256d, 1024, 1, 0.5, 0x1FFFFF},
        {"beyond 32 bits", Algo::sha256d, 1024, 60, 1e9, 60000000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mining::miner_scan_count(c.algo, c.n, c.seconds, c.rate), c.count) << c.what;
}

TEST(MinerScan, BoundIsClampedAtEndNonce)
{
    struct Case {
        uint32_t nonce;
        int64_t count;
        uint32_t end, max;
    } cases[] = {
        {0, 0x1FFFFF, 0xFFFFFFDF, 0x1FFFFF},
        {0x55555555, 4095, 0xAAAAAA8A, 0x55556554},
        {0xFFFFFF00, 0x1FFFFF, 0xFFFFFFDF, 0xFFFFFFDF},
        {0xFFFFFFDE, 1, 0xFFFFFFDF, 0xFFFFFFDF},      // lands exactly on the end
        {0x10, 60000000000, 0x55555535, 0x55555535},  // sum beyond 32 bits
        {0xAAAAAA8A, 5, 0xAAAAAA8A, 0xAAAAAA8A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mining::miner_max_nonce(c.nonce, c.count, c.end), c.max) << std::hex << c.nonce << " + " << c.count;
}

TEST(MinerRate, KhashFormatting)
{
    struct Case {
        double rate;
        const char *text;
    } cases[] = {
        {1000000.0, "1000"}, {999999.0, "1000.00"}, {0.0, "0.00"}, {1500.0, "1.50"}, {2.5e9, "2500000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mining::format_khash(c.rate), c.text) << c.rate;
}

TEST(MinerBenchmarkWork, SyntheticHeaderAndTarget)
{
    work::Work w;
    w.submit = work::StratumShare{"kept", {1, 2}, 3};
    w.height = 17;
    w.target.fill(0xABABABAB);
    mining::miner_benchmark_work(w, 0x112345678LL);  // only the low 32 bits count
    for (int i = 0; i < 19; i++) {
        if (i != 17) {
            EXPECT_EQ(w.data[i], 0x55555555u) << "word " << i;
        }
    }
    EXPECT_EQ(w.data[17], 0x78563412u);
    EXPECT_EQ(w.data[19], 0u);
    EXPECT_EQ(w.data[20], 0x80000000u);
    for (int i = 21; i < 31; i++)
        EXPECT_EQ(w.data[i], 0u) << "word " << i;
    EXPECT_EQ(w.data[31], 0x00000280u);
    for (uint32_t t : w.target)
        EXPECT_EQ(t, 0u);
    EXPECT_EQ(job_of(w), "kept");
    EXPECT_EQ(w.height, 17);
}

// ---- Real miner threads -------------------------------------------------

// The engines chosen for an algorithm, once per process.
const hash::EngineChoice &engines_for(hash::Algo algo, int n)
{
    static std::mutex m;
    static std::map<std::pair<hash::Algo, int>, hash::EngineChoice> chosen;
    std::lock_guard lock(m);
    auto it = chosen.find({algo, n});
    if (it == chosen.end())
        it = chosen.emplace(std::make_pair(algo, n), hash::select_engines(hash::cpu_features(), algo, n)).first;
    return it->second;
}

MiningConfig config(int threads, int scantime = 5, hash::Algo algo = hash::Algo::sha256d, int n = 1024)
{
    MiningConfig c;
    c.algo = algo;
    c.scrypt_n = n;
    c.threads = threads;
    c.cpus = {0};  // no processor binding in tests
    c.scantime = scantime;
    c.retries = -1;
    c.fail_pause = 1;
    c.quiet = true;
    return c;
}

// What a set of miner threads needs, as Mining puts it together, with the
// real submitter talking to a stand-in upstream. Only the miners named in
// start() run.
struct Rig {
    Rig(const MiningConfig &c, uint64_t seed, bool same_work = false)
        : cfg(c), engines(engines_for(c.algo, c.scrypt_n)), flags(c.threads), board(flags), stats(c.threads),
          submitter({c.retries, c.fail_pause}, board), up(seed, same_work),
          crew{cfg, engines, board, flags, stats, submitter, up, quit, {}}
    {
        EXPECT_TRUE(engines.ok);
    }
    ~Rig() { stop(); }

    void start_submitter() { ASSERT_TRUE(submitter.start(up)); }
    void start(int id)
    {
        miners.push_back(std::make_unique<Miner>(id, crew));
        Miner *m = miners.back().get();
        threads.emplace_back([m] { EXPECT_TRUE(m->run().ok()); });
    }
    // Ends everything as Mining::stop() does.
    void stop()
    {
        quit.raise();
        flags.raise_all();
        submitter.stop();
        join();
    }
    void join()
    {
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }
    // Installs new work as the long-poll and Stratum threads do: the
    // generation bumped, then a restart of every miner.
    void install(const work::Work &w)
    {
        board.install(w, util::mono_seconds());
        board.restart_miners();
    }
    source::CurrentWork current() { return board.snapshot(); }

    const MiningConfig cfg;
    const hash::EngineChoice &engines;
    mining::StopFlags flags;
    mining::Board board;
    mining::ShareStats stats;
    mining::QuitSignal quit;
    mining::Submitter submitter;
    FakeUpstream up;
    mining::Crew crew;
    std::vector<std::unique_ptr<Miner>> miners;
    std::vector<std::thread> threads;
};


struct BenchCase {
    const char *name;
    hash::Algo algo;
    int scrypt_n;
};

class MinerBenchmarkTest : public ::testing::TestWithParam<BenchCase> {};

// Benchmark miners measure rates, and a restart ends scans that were
// sized to run for about a minute.
TEST_P(MinerBenchmarkTest, RatesAreMeasuredAndRestartStopsScans)
{
    const BenchCase &c = GetParam();
    MiningConfig cfg = config(2, 60, c.algo, c.scrypt_n);
    cfg.benchmark = true;
    cfg.quiet = false;
    Rig rig(cfg, 1);
    rig.start_submitter();
    stderr_capture cap;
    for (int id = 0; id < cfg.threads; id++)
        rig.start(id);

    // The first scans have fixed counts that are slow under sanitizers;
    // restarts cut them short, which still yields a measured rate.
    ASSERT_TRUE(eventually([&] {
        rig.flags.raise_all();
        return rig.stats.total_when_all_rated().has_value();
    })) << "no rate measured within a minute";

    // The scans now running are sized to the minute of scan time left, so
    // each flag goes back to false soon only if the scanner obeys it.
    usleep(200000);
    rig.flags.raise_all();
    EXPECT_TRUE(eventually([&] {
        for (int id = 0; id < cfg.threads; id++)
            if (rig.flags[id].stop.load())
                return false;
        return true;
    }, 30)) << "a scan ignored its stop flag";
    // Those scans count their hashes as they go, long before they end.
    const uint64_t counted = rig.stats.hashes();
    EXPECT_TRUE(eventually([&] { return rig.stats.hashes() > counted; }, 30)) << "hashes counted only at a scan's end";

    const source::CurrentWork cur = rig.current();
    EXPECT_EQ(cur.work.data[0], 0x55555555u);
    EXPECT_EQ(cur.work.target[7], 0u);

    rig.stop();
    const std::string log = cap.text();
    for (const char *line : {"] thread 0: ", "] thread 1: ", "] Total: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    mining::FetchReply reply;
    EXPECT_FALSE(rig.submitter.request(reply)) << "the work I/O thread still takes requests";
    EXPECT_EQ(rig.up.fetches(), 0) << "benchmark miners must not talk to the work I/O thread";
    EXPECT_EQ(rig.up.attempts().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MinerBenchmarkTest,
                         ::testing::Values(BenchCase{"sha256d", hash::Algo::sha256d, 1024},
                                           BenchCase{"scrypt", hash::Algo::scrypt, 1024},
                                           BenchCase{"scrypt_n2", hash::Algo::scrypt, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Benchmark work is rebuilt every scan time, with the wall-clock time word
// of the moment, and the miners take it over.
TEST(MinerThread, BenchmarkWorkIsRenewedEveryScanTime)
{
    MiningConfig cfg = config(1, 1);
    cfg.benchmark = true;
    Rig rig(cfg, 1);
    rig.start(0);

    auto time_word = [&] { return rig.current().work.data[17]; };
    uint32_t first = 0;
    ASSERT_TRUE(eventually([&] { return (first = time_word()) != 0; }, 30)) << "no benchmark work built";
    uint32_t later = first;
    eventually([&] { return (later = time_word()) != first; }, 30);
    rig.stop();
    EXPECT_NE(later, first) << "benchmark work never renewed";
    const uint32_t secs = __builtin_bswap32(later);
    const int64_t now = time(nullptr);
    EXPECT_LE(secs, static_cast<uint32_t>(now));
    EXPECT_GE(secs, static_cast<uint32_t>(now - 60));
}

// The SHA-256d of the 80-byte header, checked with OpenSSL against the
// stand-in's target (all ones below the top word).
bool meets_target(const work::Work &w)
{
    uint32_t hash[8];
    oracle::sha256d_hash(hash, w.data.data());
    return hash[7] <= target_top;
}

// The miner whose slice holds nonce.
int slice_owner(uint32_t nonce, int n_threads) { return static_cast<int>(nonce / (0xFFFFFFFFu / n_threads)); }

// Checks every share: a real hit, inside a slice, on a header the stand-in
// handed out, carrying that work's texts, never the same nonce twice on
// the same work. Returns the miners that found them.
std::set<int> check_shares(const FakeUpstream &up, int n_threads)
{
    std::set<std::pair<std::string, uint32_t>> seen;
    std::set<int> finders;
    const auto headers = up.headers();
    for (const work::Work &s : up.shares()) {
        const uint32_t nonce = s.data[19];
        const int id = slice_owner(nonce, n_threads);
        const mining::Slice slice = mining::miner_slice(id, n_threads);
        SCOPED_TRACE(testing::Message() << "thread " << id << " nonce 0x" << std::hex << nonce);
        finders.insert(id);
        EXPECT_TRUE(meets_target(s));
        EXPECT_GE(nonce, slice.start);
        EXPECT_LE(nonce, slice.end);
        const std::string job = job_of(s);
        auto it = headers.find(job);
        if (it == headers.end()) {
            ADD_FAILURE() << "unknown job '" << job << "'";
            continue;
        }
        EXPECT_TRUE(it->second.same_header(s)) << "header does not match its job";
        EXPECT_EQ(*std::get<work::BlockShare>(s.submit).txs_hex, "tx-" + job);
        EXPECT_TRUE(seen.insert({job, nonce}).second) << "nonce submitted twice";
    }
    return finders;
}

TEST(MinerThread, HttpMinersSubmitRealHitsFromTheirOwnSlices)
{
    const uint64_t seed = test_rng()();
    const int n = 3;
    Rig rig(config(n, 1), seed);  // scan time 1: several renewals within the run
    rig.start_submitter();
    for (int id = 0; id < n; id++)
        rig.start(id);

    eventually([&] { return rig.up.submits() >= 300 && rig.up.fetches() >= 3; });

    // Ending the work I/O thread ends the miners at their next request or
    // hit, through their own paths: a refused request or submission.
    rig.submitter.give_up();
    rig.submitter.join();
    rig.flags.raise_all();
    rig.join();
    mining::FetchReply reply;
    EXPECT_FALSE(rig.submitter.request(reply));

    ASSERT_GE(rig.up.submits(), 300) << "seed " << seed;
    ASSERT_GE(rig.up.headers().size(), 3u);
    EXPECT_EQ(check_shares(rig.up, n).size(), static_cast<size_t>(n));
}

// Under Stratum the miners never ask the work I/O thread for work: they
// idle while there is none (time 0) and take over what the Stratum thread
// installs; their hits carry that work's job id and extranonce2.
TEST(MinerThread, StratumMinersIdleWithoutWorkAndMineInstalledWork)
{
    const uint64_t seed = test_rng()();
    const int n = 2;
    Rig rig(config(n), seed);
    rig.up.stratum = true;
    rig.start_submitter();
    for (int id = 0; id < n; id++)
        rig.start(id);

    // Room to misbehave: scanning the empty work, or work two minutes old
    // (the pool has gone silent), would yield rates.
    std::mt19937_64 rng(seed);
    sleep(1);
    rig.board.install(make_work(rng, "aged"), util::mono_seconds() - 120);
    rig.flags.raise_all();
    sleep(1);
    for (int id = 0; id < n; id++)
        EXPECT_EQ(rig.stats.rate(id), 0.0) << "thread " << id << " scanned without usable Stratum work";

    // Play the Stratum thread: new work from a job, then a restart.
    work::Work w = make_work(rng, "s1");
    const std::vector<unsigned char> en2 = {0x01, 0x00, 0x00, 0x00};
    w.submit = work::StratumShare{"s1", en2, 0};
    rig.install(w);

    eventually([&] { return rig.up.submits() >= 100; });
    rig.stop();

    EXPECT_EQ(rig.up.fetches(), 0);
    ASSERT_GE(rig.up.submits(), 100) << "seed " << seed;
    std::set<std::pair<int, uint32_t>> seen;
    for (const work::Work &s : rig.up.shares()) {
        const int id = slice_owner(s.data[19], n);
        const mining::Slice slice = mining::miner_slice(id, n);
        SCOPED_TRACE(testing::Message() << "thread " << id << " nonce 0x" << std::hex << s.data[19]);
        const auto *st = std::get_if<work::StratumShare>(&s.submit);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->job_id, "s1");
        EXPECT_EQ(st->extranonce2, en2);
        EXPECT_TRUE(w.same_header(s));
        EXPECT_TRUE(meets_target(s));
        EXPECT_GE(s.data[19], slice.start);
        EXPECT_LE(s.data[19], slice.end);
        EXPECT_TRUE(seen.insert({id, s.data[19]}).second) << "nonce submitted twice";
    }
}

// Under Stratum a miner that has used up its slice asks the Supervisor
// for the job's next work (a new extranonce2), installs it and goes on
// with it inside its own slice.
TEST(MinerThread, StratumMinerWithItsSliceUsedUpTakesTheJobsNextWork)
{
    const uint64_t seed = test_rng()();
    const int n = 65536;
    Rig rig(config(n), seed);
    rig.up.stratum = true;
    std::mt19937_64 rng(seed);
    std::atomic<int> next{0};
    auto stratum_work = [&](int k) {
        work::Work w = make_work(rng, "j");
        w.submit = work::StratumShare{"j", {static_cast<unsigned char>(k), 0, 0, 0}, 0};
        return w;
    };
    rig.up.next_work = [&] { return source::JobWork{source::JobWork::Kind::work, stratum_work(++next)}; };
    rig.install(stratum_work(0));
    rig.start_submitter();
    rig.start(n - 1);

    std::set<unsigned char> seen;
    auto renewals = [&] { return next.load(); };
    ASSERT_TRUE(eventually([&] { return renewals() >= 3; })) << "seed " << seed;
    rig.stop();

    const mining::Slice slice = mining::miner_slice(n - 1, n);
    for (const work::Work &s : rig.up.shares()) {
        const auto &st = std::get<work::StratumShare>(s.submit);
        seen.insert(st.extranonce2[0]);
        EXPECT_TRUE(meets_target(s));
        EXPECT_GE(s.data[19], slice.start);
        EXPECT_LE(s.data[19], slice.end);
    }
    EXPECT_GE(seen.size(), 3u) << "seed " << seed;
    EXPECT_EQ(rig.up.fetches(), 0);
}

// A miner waiting for a Stratum job goes back to fetching work when the
// pool list moves to a server whose work is fetched.
TEST(MinerThread, StratumMinerWaitingForAJobFetchesAfterASwitchToHttp)
{
    Rig rig(config(1), 1);
    rig.up.stratum = true;
    rig.start_submitter();
    rig.start(0);
    usleep(200000);  // waiting: no usable work (time 0)
    EXPECT_EQ(rig.up.fetches(), 0);
    rig.up.stratum = false;
    EXPECT_TRUE(eventually([&] { return rig.up.fetches() > 0; }, 30)) << "the miner kept waiting for a job";
    rig.stop();
}

// A miner waiting for new work must not hold the board's lock: the work
// I/O thread takes it for the stale test of the submissions queued ahead
// of the request, and would never get to answer.
TEST(MinerThread, RequestBehindQueuedSubmissionsIsAnswered)
{
    const uint64_t seed = test_rng()();
    const int n = 2;
    Rig rig(config(n, 1), seed);
    // A slow server makes submissions queue up ahead of the requests.
    rig.up.on_submit = [](const work::Work &) { usleep(2000); };
    rig.start_submitter();
    for (int id = 0; id < n; id++)
        rig.start(id);
    if (!eventually([&] { return rig.up.fetches() >= 6; }, 30)) {
        // The threads are deadlocked and cannot be joined.
        fprintf(stderr, "deadlock: %d requests answered, %d submissions (seed %llu)\n", rig.up.fetches(),
                rig.up.submits(), static_cast<unsigned long long>(seed));
        _exit(1);
    }
    EXPECT_GT(rig.up.submits(), 0);
    rig.stop();
}

// With many threads the slices are small; the last thread exhausts its
// own while the server keeps handing out the same header. It must wait for
// different work rather than run past its end (into the nonces above it
// and, wrapping, into thread 0's).
TEST(MinerThread, ExhaustedSliceOnRepeatedWorkStaysInside)
{
    const uint64_t seed = test_rng()();
    const int n = 65536;
    Rig rig(config(n, 600), seed, true);  // only the exhausted slice asks for new work
    rig.start_submitter();
    rig.start(n - 1);

    // The first request, then one when the slice is used up, then the
    // one-second retries.
    ASSERT_TRUE(eventually([&] { return rig.up.fetches() >= 3; })) << "slice never exhausted; seed " << seed;
    usleep(1500000);  // room to misbehave
    rig.stop();

    EXPECT_GT(rig.up.submits(), 100);  // about one in 256 of 65504 nonces
    check_shares(rig.up, n);
}

// A long-poll push that lands while a miner waits for its fetch is newer
// than the fetch's answer: the miners go on with the pushed block and the
// late answer is never installed or mined.
TEST(MinerThread, LateFetchAnswerDoesNotReplacePushedWork)
{
    const uint64_t seed = test_rng()();
    Rig rig(config(1, 600), seed);  // the one fetch at the start
    std::mt19937_64 rng(seed ^ 0x5EED);
    const work::Work pushed = make_work(rng, "pushed");
    rig.up.before_fetch = [&] {
        if (rig.up.fetches() == 0)
            rig.install(pushed);  // play the long-poll thread
    };
    rig.start_submitter();
    rig.start(0);

    eventually([&] { return rig.up.submits() >= 50; });
    const std::string current = job_of(rig.current().work);
    rig.stop();

    EXPECT_EQ(current, "pushed");
    EXPECT_EQ(rig.up.fetches(), 1);
    ASSERT_GE(rig.up.submits(), 50) << "seed " << seed;
    for (const work::Work &s : rig.up.shares()) {
        ASSERT_EQ(job_of(s), "pushed") << "mined the late answer; seed " << seed;
        EXPECT_TRUE(meets_target(s));
    }
}

// The stop flag is cleared under the board's lock before the copy: a
// restart raised before the take-over is for work the copy already sees
// and does not cut its scan, while one raised after the lock is released
// (the Stratum thread installing a new job just then) must stop the scan
// of the superseded job. Seen on entry, a restart ends a scan after its
// first nonce, so the old job, chosen with no hit there, yields no share;
// the miner then goes on with the new job only.
TEST(MinerThread, RestartRightAfterTakeOverStopsTheScan)
{
    for (bool after_take_over : {false, true}) {
        SCOPED_TRACE(after_take_over);
        const uint64_t seed = test_rng()();
        std::mt19937_64 rng(seed);
        Rig rig(config(1), seed);
        rig.up.stratum = true;
        work::Work old;
        do
            old = make_work(rng, "old");
        while (meets_target(old));  // nonce 0, the slice's first
        rig.install(old);
        rig.start_submitter();

        // The miner's steps on a thread of their own (prepare() lowers the
        // thread's priority).
        std::thread([&] {
            Miner m(0, rig.crew);
            ASSERT_TRUE(m.prepare().ok());
            if (!after_take_over)
                rig.flags.raise_all();
            ASSERT_EQ(m.take_work(), Miner::Next::scan);
            EXPECT_EQ(job_of(m.work()), "old");
            if (after_take_over)
                rig.install(make_work(rng, "new"));
            const Miner::Result r = m.scan();
            if (!after_take_over) {
                EXPECT_TRUE(r.hit) << "seed " << seed;
                return;
            }
            EXPECT_FALSE(r.hit);
            EXPECT_EQ(r.hashes, 1u);
            for (int i = 0; i < 20; i++) {
                ASSERT_EQ(m.take_work(), Miner::Next::scan);
                ASSERT_TRUE(m.hand_in(m.scan()));
            }
        }).join();
        rig.stop();
        for (const work::Work &s : rig.up.shares())
            ASSERT_EQ(job_of(s), "new") << "the superseded job was scanned on; seed " << seed;
        if (after_take_over) {
            EXPECT_GE(rig.up.submits(), 1) << "seed " << seed;
        }
    }
}

// A request the work I/O thread no longer takes ends the miner, with a
// line unless the miners are being stopped anyway.
TEST(MinerThread, RefusedRequestEndsTheMiner)
{
    for (bool quitting : {false, true}) {
        SCOPED_TRACE(quitting);
        Rig rig(config(1), 1);
        rig.submitter.stop();  // gone: requests are refused
        if (quitting)
            rig.quit.raise();
        stderr_capture cap;
        std::thread([&] {
            Miner m(0, rig.crew);
            EXPECT_EQ(m.take_work(), Miner::Next::end);
        }).join();
        const std::string log = cap.text();
        EXPECT_EQ(log.find("work retrieval failed, exiting mining thread 0\n") != std::string::npos, !quitting) << log;
    }
}

// Under -D a hit is logged with its hash by the reference and the target
// before it goes to the submitter.
TEST(MinerThread, HitsAreReportedUnderDebug)
{
    Rig rig(config(1, 600), 1);
    rig.start_submitter();
    std::mt19937_64 rng(5);
    work::Work w = make_work(rng, "hit");
    w.target.fill(0xFFFFFFFF);  // every hash meets it
    rig.install(w);
    util::log_configure(util::LogSettings{.debug = true});
    stderr_capture cap;
    std::thread([&] {
        Miner m(0, rig.crew);
        ASSERT_EQ(m.take_work(), Miner::Next::scan);
        const Miner::Result r = m.scan();
        ASSERT_TRUE(r.hit);
        EXPECT_EQ(r.hashes, 1u);
        EXPECT_TRUE(m.hand_in(r));
    }).join();
    const std::string log = cap.text();
    util::log_configure(util::LogSettings{});
    rig.stop();

    // The hash as 64 hex digits, most significant first: the SHA-256d
    // bytes reversed.
    uint32_t hash[8];
    oracle::sha256d_hash(hash, w.data.data());
    std::string hex;
    char digits[9];
    for (int i = 7; i >= 0; i--) {
        snprintf(digits, sizeof digits, "%08x", hash[i]);
        hex += digits;
    }
    EXPECT_NE(log.find("DEBUG: hash <= target\nHash:   " + hex + "\nTarget: " + std::string(64, 'f') + "\n"),
              std::string::npos)
        << log;
    ASSERT_EQ(rig.up.submits(), 1);
    EXPECT_EQ(rig.up.shares()[0].data[19], 0u);
}

// Against a target every hash meets, a miner finds shares far faster than
// they can be sent; it waits once the backlog is full, so the queue (and
// memory) stay bounded and no share is dropped: the nonces go out one
// after the other.
TEST(MinerThread, SubmissionBacklogIsBounded)
{
    Rig rig(config(1, 600), 1);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> sending{0};
    rig.up.on_submit = [&](const work::Work &) {
        sending++;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    };
    rig.start_submitter();
    {
        work::Work w;
        w.data[0] = 0x20000000;
        w.data[20] = 0x80000000;
        w.data[31] = 0x00000280;
        w.target.fill(0xFFFFFFFF);
        rig.board.install(std::move(w), util::mono_seconds());
    }
    rig.start(0);

    ASSERT_TRUE(eventually([&] { return rig.submitter.backlog() == mining::Submitter::submit_backlog; }));
    usleep(300000);  // room to misbehave
    EXPECT_EQ(rig.submitter.backlog(), mining::Submitter::submit_backlog);
    EXPECT_EQ(sending.load(), 1);  // the one being sent
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    eventually([&] { return rig.up.submits() >= 200; });
    rig.stop();

    const std::vector<work::Work> shares = rig.up.shares();
    ASSERT_GE(shares.size(), 200u);
    for (size_t i = 0; i < shares.size(); i++)
        ASSERT_EQ(shares[i].data[19], static_cast<uint32_t>(i)) << "share " << i;
}

}  // namespace
