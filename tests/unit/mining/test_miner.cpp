// Miner threads: nonce slices, scan bounds, rate formatting, the work
// record's deep copies, and real miner threads in benchmark mode and
// against a stand-in work I/O thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <openssl/sha.h>

#include "app/options.h"
#include "hash/engines.h"
#include "mining/miner.h"
#include "mining/work.h"
#include "mining/workio.h"
#include "support.h"
#include "util/thread_queue.h"

namespace {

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
        uint32_t start, end;
        miner_slice(c.id, c.n, &start, &end);
        EXPECT_EQ(start, c.start) << "thread " << c.id << " of " << c.n;
        EXPECT_EQ(end, c.end) << "thread " << c.id << " of " << c.n;
    }
}

TEST(MinerSlice, SlicesAreOrderedAndDisjointForManyCounts)
{
    for (int n : {1, 2, 5, 15, 16, 64, 1000, 65536}) {
        uint32_t prev_end = 0;
        for (int id = 0; id < n; id++) {
            uint32_t start, end;
            miner_slice(id, n, &start, &end);
            ASSERT_LT(start, end) << "thread " << id << " of " << n;
            if (id > 0) {
                ASSERT_LT(prev_end, start) << "thread " << id << " of " << n;
            }
            prev_end = end;
        }
        EXPECT_LE(prev_end, 0xFFFFFFDFu) << n << " threads";
    }
}

TEST(MinerScan, FirstScanCountsAndRateSizedCounts)
{
    struct Case {
        const char *what;
        int algo, n;
        int64_t seconds;
        double rate;
        int64_t count;
    } cases[] = {
        {"sha256d, no rate yet", ALGO_SHA256D, 1024, 5, 0.0, 0x1FFFFF},
        {"scrypt N=1024, no rate yet", ALGO_SCRYPT, 1024, 5, 0.0, 4095},
        {"scrypt N=2048, no rate yet", ALGO_SCRYPT, 2048, 5, 0.0, 2047},
        {"scrypt N=8, no rate yet", ALGO_SCRYPT, 8, 5, 0.0, 0x3FFFF},
        {"scrypt N=16 divides", ALGO_SCRYPT, 16, 5, 0.0, 0x3FFFFF / 16},
        {"time used up", ALGO_SHA256D, 1024, 0, 1e6, 0x1FFFFF},
        {"time overdrawn", ALGO_SCRYPT, 1024, -3, 1e3, 4095},
        {"rate sized", ALGO_SHA256D, 1024, 5, 1000.7, 5003},
        {"truncated toward zero", ALGO_SCRYPT, 1024, 2, 0.9, 1},
        {"below one nonce", ALGO_SHA256D, 1024, 1, 0.5, 0x1FFFFF},
        {"beyond 32 bits", ALGO_SHA256D, 1024, 60, 1e9, 60000000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(miner_scan_count(c.algo, c.n, c.seconds, c.rate), c.count) << c.what;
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
        {0xFFFFFFDE, 1, 0xFFFFFFDF, 0xFFFFFFDF},        // lands exactly on the end
        {0x10, 60000000000, 0x55555535, 0x55555535},    // sum beyond 32 bits
        {0xAAAAAA8A, 5, 0xAAAAAA8A, 0xAAAAAA8A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(miner_max_nonce(c.nonce, c.count, c.end), c.max)
            << std::hex << c.nonce << " + " << c.count;
}

TEST(MinerRate, KhashFormatting)
{
    struct Case {
        double rate;
        const char *text;
    } cases[] = {
        {1000000.0, "1000"},
        {999999.0, "1000.00"},
        {0.0, "0.00"},
        {1500.0, "1.50"},
        {2.5e9, "2500000"},
    };
    for (const Case &c : cases) {
        char buf[16];
        format_khash(buf, sizeof(buf), c.rate);
        EXPECT_STREQ(buf, c.text) << c.rate;
    }
}

TEST(MinerBenchmarkWork, SyntheticHeaderAndTarget)
{
    work w = {};
    w.job_id = strdup("kept");
    memset(w.target, 0xAB, sizeof(w.target));
    miner_benchmark_work(&w, 0x112345678LL);  // only the low 32 bits count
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
    EXPECT_STREQ(w.job_id, "kept");
    work_clear(&w);
}

TEST(WorkRecord, CopyIsDeepAndClearFreesOnlyOwnedBuffers)
{
    const unsigned char en2[] = {0x00, 0xFF, 0x00, 0x7E};  // zero bytes inside
    work src = {};
    for (int i = 0; i < 32; i++)
        src.data[i] = 0x01010101u * i;
    for (int i = 0; i < 8; i++)
        src.target[i] = 0xF0000000u + i;
    src.height = 812345;
    src.txs_hex = strdup("01abcdef");
    src.workid = strdup("w-17");
    src.job_id = strdup("6a1f");
    src.extranonce2_len = sizeof(en2);
    src.extranonce2 = static_cast<unsigned char *>(malloc(sizeof(en2)));
    memcpy(src.extranonce2, en2, sizeof(en2));

    work dst = {};
    ASSERT_TRUE(work_copy_into(&dst, &src));
    EXPECT_EQ(memcmp(dst.data, src.data, sizeof(src.data)), 0);
    EXPECT_EQ(memcmp(dst.target, src.target, sizeof(src.target)), 0);
    EXPECT_EQ(dst.height, 812345);
    EXPECT_EQ(dst.extranonce2_len, sizeof(en2));
    ASSERT_NE(dst.txs_hex, src.txs_hex);
    ASSERT_NE(dst.workid, src.workid);
    ASSERT_NE(dst.job_id, src.job_id);
    ASSERT_NE(dst.extranonce2, src.extranonce2);
    EXPECT_STREQ(dst.txs_hex, "01abcdef");
    EXPECT_STREQ(dst.workid, "w-17");
    EXPECT_STREQ(dst.job_id, "6a1f");
    EXPECT_EQ(memcmp(dst.extranonce2, en2, sizeof(en2)), 0);

    // The copy outlives its source (ASan would see a use after free).
    work_clear(&src);
    EXPECT_EQ(src.txs_hex, nullptr);
    EXPECT_EQ(src.workid, nullptr);
    EXPECT_EQ(src.job_id, nullptr);
    EXPECT_EQ(src.extranonce2, nullptr);
    EXPECT_EQ(src.height, 812345);          // clearing leaves the rest alone
    EXPECT_EQ(src.extranonce2_len, sizeof(en2));
    EXPECT_EQ(src.data[5], 0x05050505u);
    EXPECT_STREQ(dst.job_id, "6a1f");
    EXPECT_EQ(dst.extranonce2[3], 0x7E);

    // Null buffers stay null; a second clear is harmless.
    work bare = {};
    bare.data[19] = 42;
    work bare_copy = {};
    ASSERT_TRUE(work_copy_into(&bare_copy, &bare));
    EXPECT_EQ(bare_copy.data[19], 42u);
    EXPECT_EQ(bare_copy.txs_hex, nullptr);
    EXPECT_EQ(bare_copy.workid, nullptr);
    EXPECT_EQ(bare_copy.job_id, nullptr);
    EXPECT_EQ(bare_copy.extranonce2, nullptr);
    work_clear(&bare_copy);
    work_clear(&bare_copy);
    work_clear(&dst);
}

TEST(WorkRecord, EmptyExtranonce2StaysPresent)
{
    work src = {};
    src.extranonce2 = static_cast<unsigned char *>(malloc(1));
    src.extranonce2_len = 0;
    work dst = {};
    ASSERT_TRUE(work_copy_into(&dst, &src));
    EXPECT_NE(dst.extranonce2, nullptr);
    EXPECT_NE(dst.extranonce2, src.extranonce2);
    work_clear(&dst);
    work_clear(&src);
}

// Work fetched outside the lock goes in only while no newer work came
// meanwhile; otherwise the newer work stays and the answer is freed.
TEST(MinerInstall, FetchedWorkNeverReplacesNewerWork)
{
    work cur = {};
    cur.data[1] = 0xC0;
    cur.job_id = strdup("current");
    uint64_t gen = 7;

    work late = {};
    late.data[1] = 0xA0;
    late.job_id = strdup("late");
    late.txs_hex = strdup("tx-late");
    EXPECT_FALSE(miner_install_fetched(&cur, &gen, 6, &late));  // newer work since the fetch began
    EXPECT_EQ(gen, 7u);
    EXPECT_EQ(cur.data[1], 0xC0u);
    EXPECT_STREQ(cur.job_id, "current");
    EXPECT_EQ(late.job_id, nullptr);  // freed (ASan sees a leak otherwise)
    EXPECT_EQ(late.txs_hex, nullptr);

    work fresh = {};
    fresh.data[1] = 0xF0;
    fresh.job_id = strdup("fresh");
    char *const buf = fresh.job_id;
    EXPECT_TRUE(miner_install_fetched(&cur, &gen, 7, &fresh));
    EXPECT_EQ(gen, 8u);
    EXPECT_EQ(cur.data[1], 0xF0u);
    EXPECT_EQ(cur.job_id, buf);  // taken over, not copied

    // An install counts as newer work for a fetch begun before it.
    work second = {};
    second.job_id = strdup("second");
    EXPECT_FALSE(miner_install_fetched(&cur, &gen, 7, &second));
    EXPECT_STREQ(cur.job_id, "fresh");
    work_clear(&cur);
}

// ---- Real miner threads -------------------------------------------------

// The globals a set of miner threads needs, as main prepares them: the
// thread table with every queue, restart slots and rates. Only the
// threads named in start() run.
class MinerRig {
public:
    explicit MinerRig(int n) : n_(n)
    {
        opt_n_threads = n;
        num_processors = 1;  // no processor binding in tests
        work_restart = static_cast<work_restart_slot *>(calloc(n, sizeof(*work_restart)));
        thr_info = static_cast<thr_info_entry *>(calloc(n + 3, sizeof(*thr_info)));
        thr_hashrates = static_cast<double *>(calloc(n, sizeof(*thr_hashrates)));
        work_thr_id = n;
        thr_info[n].id = n;
        thr_info[n].queue = tq_new();
        memset(static_cast<void *>(&g_work), 0, sizeof(g_work));
        g_work_time = 0;
        miners_stop = false;
    }

    ~MinerRig()
    {
        for (int id = 0; id < n_ + 3; id++)
            tq_free(thr_info[id].queue);
        free(thr_info);
        free(work_restart);
        free(thr_hashrates);
        thr_info = nullptr;
        work_restart = nullptr;
        thr_hashrates = nullptr;
        work_clear(&g_work);
        miners_stop = false;
    }

    void start(int id)
    {
        thr_info[id].id = id;
        thr_info[id].queue = tq_new();
        ASSERT_EQ(pthread_create(&thr_info[id].thread, nullptr, miner_thread, &thr_info[id]), 0);
        started_.push_back(id);
    }

    // Ends every running miner through the stop hook.
    void stop()
    {
        miners_stop = true;
        restart_miners();
        join();
    }

    void join()
    {
        for (int id : started_)
            pthread_join(thr_info[id].thread, nullptr);
        started_.clear();
    }

    double rate(int id)
    {
        pthread_mutex_lock(&stats_lock);
        double r = thr_hashrates[id];
        pthread_mutex_unlock(&stats_lock);
        return r;
    }

private:
    int n_;
    std::vector<int> started_;
};

struct MinerThreadTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(engines_select()); }
    void SetUp() override
    {
        opt_benchmark = false;
        opt_quiet = true;
        opt_algo = ALGO_SHA256D;
        opt_scrypt_n = 1024;
        opt_scantime = 5;
        have_stratum = false;
        have_longpoll = false;
    }
};

struct BenchCase {
    const char *name;
    int algo, scrypt_n;
};

class MinerBenchmarkTest : public MinerThreadTest, public ::testing::WithParamInterface<BenchCase> {};

// Benchmark miners measure rates, and a restart ends scans that were
// sized to run for about a minute.
TEST_P(MinerBenchmarkTest, RatesAreMeasuredAndRestartStopsScans)
{
    const BenchCase &c = GetParam();
    opt_benchmark = true;
    opt_quiet = false;
    opt_algo = c.algo;
    opt_scrypt_n = c.scrypt_n;
    opt_scantime = 60;

    const int n = 2;
    MinerRig rig(n);
    for (int id = 0; id < n; id++)
        rig.start(id);

    // The first scans have fixed counts that are slow under sanitizers;
    // restarts cut them short, which still yields a measured rate.
    bool all_rated = false;
    for (int i = 0; i < 600 && !all_rated; i++) {
        usleep(100000);
        restart_miners();
        all_rated = true;
        for (int id = 0; id < n; id++)
            all_rated = all_rated && rig.rate(id) > 0;
    }
    ASSERT_TRUE(all_rated) << "no rate measured within a minute";

    // The scans now running are sized to the minute of scan time left, so
    // each flag goes back to 0 soon only if the scanner obeys it.
    usleep(200000);
    restart_miners();
    bool all_cleared = false;
    for (int i = 0; i < 300 && !all_cleared; i++) {
        usleep(100000);
        all_cleared = true;
        for (int id = 0; id < n; id++)
            all_cleared = all_cleared && work_restart[id].restart.load() == 0;
    }
    EXPECT_TRUE(all_cleared) << "a scan ignored its restart flag";

    pthread_mutex_lock(&g_work_lock);
    EXPECT_EQ(g_work.data[0], 0x55555555u);
    EXPECT_EQ(g_work.target[7], 0u);
    pthread_mutex_unlock(&g_work_lock);

    rig.stop();
    for (int id = 0; id < n; id++)
        EXPECT_FALSE(tq_push(thr_info[id].queue, nullptr)) << "thread " << id << " left its queue open";
    EXPECT_EQ(thr_info[n].queue->head, nullptr) << "benchmark miners must not talk to the work I/O thread";
}

// Benchmark work is rebuilt every scan time, with the time word of the
// moment, and the miners take it over.
TEST_F(MinerThreadTest, BenchmarkWorkIsRenewedEveryScanTime)
{
    opt_benchmark = true;
    opt_scantime = 1;
    MinerRig rig(1);
    rig.start(0);

    auto time_word = [] {
        pthread_mutex_lock(&g_work_lock);
        uint32_t t = g_work.data[17];
        pthread_mutex_unlock(&g_work_lock);
        return t;
    };
    uint32_t first = 0;
    for (int i = 0; i < 300 && !first; i++) {
        usleep(100000);
        first = time_word();
    }
    ASSERT_NE(first, 0u) << "no benchmark work built";
    uint32_t later = first;
    for (int i = 0; i < 300 && later == first; i++) {
        usleep(100000);
        later = time_word();
    }
    rig.stop();
    EXPECT_NE(later, first) << "benchmark work never renewed";
    const uint32_t secs = __builtin_bswap32(later);
    const int64_t now = time(nullptr);
    EXPECT_LE(secs, static_cast<uint32_t>(now));
    EXPECT_GE(secs, static_cast<uint32_t>(now - 60));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MinerBenchmarkTest,
                         ::testing::Values(BenchCase{"sha256d", ALGO_SHA256D, 1024},
                                           BenchCase{"scrypt", ALGO_SCRYPT, 1024},
                                           BenchCase{"scrypt_n2", ALGO_SCRYPT, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A stand-in for the work I/O thread ---------------------------------

struct Submission {
    int thr_id;
    uint32_t data[32];
    std::string job_id;
    std::string txs_hex;
    std::string extranonce2;
};

// Answers every WORKIO_GET with a fresh header (or always the same one)
// whose target lets about one nonce in 256 through, and records every
// WORKIO_SUBMIT. After stop() it freezes its queue, answers what was
// already queued and ends, so the miners end through their own failure
// paths: a refused request or a refused submission.
class FakeWorkio {
public:
    FakeWorkio(bool same_work, uint64_t seed) : same_work_(same_work), rng_(seed) {}

    void start() { ASSERT_EQ(pthread_create(&thread_, nullptr, run, this), 0); }

    void stop()
    {
        stopping_ = true;
        tq_push(thr_info[work_thr_id].queue, nullptr);  // wakes the pop
        pthread_join(thread_, nullptr);
    }

    // Called on the stand-in's thread before it answers a request.
    std::function<void()> before_get;

    // Makes the stand-in take g_work_lock for every submission, as the
    // real work I/O thread's stale test does, and answer slowly.
    void stale_test(bool on) { stale_test_ = on; }

    int gets() const { return gets_.load(); }
    int submits() const { return submits_.load(); }

    // Valid after stop().
    std::vector<Submission> submissions;
    std::map<std::string, std::vector<uint32_t>> headers;  // job id -> words 0..18
    static constexpr uint32_t target_top = 0x00FFFFFF;

private:
    static void *run(void *arg)
    {
        static_cast<FakeWorkio *>(arg)->loop();
        return nullptr;
    }

    void loop()
    {
        thread_queue *q = thr_info[work_thr_id].queue;
        while (!stopping_) {
            auto *wc = static_cast<workio_cmd *>(tq_pop(q, nullptr));
            if (wc)
                handle(wc);
        }
        // Frozen, the queue only shrinks; the null item from stop() may
        // still sit among the commands, so drain until it is empty.
        tq_freeze(q);
        timespec past = {0, 0};
        for (;;) {
            pthread_mutex_lock(&q->mutex);
            const bool empty = q->head == nullptr;
            pthread_mutex_unlock(&q->mutex);
            if (empty)
                break;
            if (auto *wc = static_cast<workio_cmd *>(tq_pop(q, &past)))
                handle(wc);
        }
    }

    void handle(workio_cmd *wc)
    {
        if (wc->kind == WORKIO_GET) {
            if (before_get)
                before_get();
            auto *w = static_cast<work *>(calloc(1, sizeof(work)));
            fill(w);
            if (!tq_push(wc->thr->queue, w)) {
                work_clear(w);
                free(w);
            }
            gets_++;
        } else if (stale_test_) {
            // A slow server makes submissions queue up ahead of the
            // miners' requests.
            pthread_mutex_lock(&g_work_lock);
            pthread_mutex_unlock(&g_work_lock);
            usleep(2000);
            work_clear(wc->submission);
            free(wc->submission);
            workio_submit_release();
            submits_++;
        } else {
            Submission s;
            s.thr_id = wc->thr->id;
            memcpy(s.data, wc->submission->data, sizeof(s.data));
            s.job_id = wc->submission->job_id ? wc->submission->job_id : "";
            s.txs_hex = wc->submission->txs_hex ? wc->submission->txs_hex : "";
            if (wc->submission->extranonce2)
                s.extranonce2.assign(reinterpret_cast<const char *>(wc->submission->extranonce2),
                                     wc->submission->extranonce2_len);
            submissions.push_back(s);
            work_clear(wc->submission);
            free(wc->submission);
            workio_submit_release();
            submits_++;
        }
        free(wc);
    }

    void fill(work *w)
    {
        if (!same_work_ || headers.empty()) {
            std::vector<uint32_t> words(19);
            for (uint32_t &x : words)
                x = static_cast<uint32_t>(rng_());
            std::string id = "job" + std::to_string(headers.size());
            headers[id] = words;
            last_id_ = id;
        }
        const std::vector<uint32_t> &words = headers[last_id_];
        for (int i = 0; i < 19; i++)
            w->data[i] = words[i];
        w->data[20] = 0x80000000;
        w->data[31] = 0x00000280;
        for (int i = 0; i < 7; i++)
            w->target[i] = 0xFFFFFFFF;
        w->target[7] = target_top;
        w->job_id = strdup(last_id_.c_str());
        w->txs_hex = strdup(("tx-" + last_id_).c_str());
    }

    bool same_work_;
    std::mt19937_64 rng_;
    pthread_t thread_{};
    std::atomic<bool> stopping_{false};
    std::atomic<int> gets_{0};
    std::atomic<int> submits_{0};
    std::atomic<bool> stale_test_{false};
    std::string last_id_;
};

// The SHA-256d of the 80-byte header, checked with OpenSSL against the
// stand-in's target (all ones below the top word).
bool meets_target(const uint32_t *data)
{
    unsigned char header[80], once[32], twice[32];
    for (int i = 0; i < 20; i++) {
        header[4 * i] = static_cast<unsigned char>(data[i] >> 24);
        header[4 * i + 1] = static_cast<unsigned char>(data[i] >> 16);
        header[4 * i + 2] = static_cast<unsigned char>(data[i] >> 8);
        header[4 * i + 3] = static_cast<unsigned char>(data[i]);
    }
    SHA256(header, sizeof(header), once);
    SHA256(once, sizeof(once), twice);
    uint32_t top = twice[28] | twice[29] << 8 | twice[30] << 16 | static_cast<uint32_t>(twice[31]) << 24;
    return top <= FakeWorkio::target_top;
}

// Checks every submission: a real hit, from the submitting thread's
// slice, on a header the stand-in handed out, carrying that work's owned
// texts, and never the same nonce twice on the same work.
void check_submissions(const FakeWorkio &io, int n_threads)
{
    std::set<std::pair<std::string, uint32_t>> seen;
    for (const Submission &s : io.submissions) {
        uint32_t start, end;
        miner_slice(s.thr_id, n_threads, &start, &end);
        const uint32_t nonce = s.data[19];
        SCOPED_TRACE(testing::Message() << "thread " << s.thr_id << " nonce 0x" << std::hex << nonce);
        EXPECT_TRUE(meets_target(s.data));
        EXPECT_GE(nonce, start);
        EXPECT_LE(nonce, end);
        auto it = io.headers.find(s.job_id);
        ASSERT_NE(it, io.headers.end()) << "unknown job id '" << s.job_id << "'";
        EXPECT_EQ(memcmp(it->second.data(), s.data, 19 * 4), 0) << "header does not match its job";
        EXPECT_EQ(s.txs_hex, "tx-" + s.job_id);
        EXPECT_TRUE(seen.insert({s.job_id, nonce}).second) << "nonce submitted twice";
    }
}

TEST_F(MinerThreadTest, HttpMinersSubmitRealHitsFromTheirOwnSlices)
{
    const uint64_t seed = test_rng()();
    opt_scantime = 1;  // several renewals within the run
    const int n = 3;
    MinerRig rig(n);
    FakeWorkio io(false, seed);
    io.start();
    for (int id = 0; id < n; id++)
        rig.start(id);

    for (int i = 0; i < 600 && (io.submits() < 300 || io.gets() < 3); i++)
        usleep(100000);

    // Ending the work I/O thread ends the miners at their next request or
    // hit; their own queues end up frozen.
    io.stop();
    restart_miners();
    rig.join();
    for (int id = 0; id < n; id++)
        EXPECT_FALSE(tq_push(thr_info[id].queue, nullptr)) << "thread " << id;

    ASSERT_GE(io.submits(), 300) << "seed " << seed;
    ASSERT_GE(io.headers.size(), 3u);
    std::set<int> submitters;
    for (const Submission &s : io.submissions)
        submitters.insert(s.thr_id);
    EXPECT_EQ(submitters.size(), static_cast<size_t>(n));
    check_submissions(io, n);
}

// Under Stratum the miners never ask the work I/O thread for work: they
// idle while there is none (work time 0) and take over what the Stratum
// thread installs; their hits carry that work's job id and extranonce2.
TEST_F(MinerThreadTest, StratumMinersIdleWithoutWorkAndMineInstalledWork)
{
    const uint64_t seed = test_rng()();
    have_stratum = true;
    const int n = 2;
    MinerRig rig(n);
    FakeWorkio io(false, seed);
    io.start();
    for (int id = 0; id < n; id++)
        rig.start(id);

    sleep(2);  // room to misbehave: scanning the empty work would yield rates
    for (int id = 0; id < n; id++)
        EXPECT_EQ(rig.rate(id), 0.0) << "thread " << id << " scanned without Stratum work";

    // Play the Stratum thread: new work from a job, then a restart.
    std::mt19937_64 rng(seed);
    std::vector<uint32_t> words(19);
    for (uint32_t &x : words)
        x = static_cast<uint32_t>(rng());
    const unsigned char en2[4] = {0x01, 0x00, 0x00, 0x00};
    pthread_mutex_lock(&g_work_lock);
    work_clear(&g_work);
    memset(static_cast<void *>(&g_work), 0, sizeof(g_work));
    for (int i = 0; i < 19; i++)
        g_work.data[i] = words[i];
    g_work.data[20] = 0x80000000;
    g_work.data[31] = 0x00000280;
    for (int i = 0; i < 7; i++)
        g_work.target[i] = 0xFFFFFFFF;
    g_work.target[7] = FakeWorkio::target_top;
    g_work.job_id = strdup("s1");
    g_work.extranonce2_len = sizeof(en2);
    g_work.extranonce2 = static_cast<unsigned char *>(malloc(sizeof(en2)));
    memcpy(g_work.extranonce2, en2, sizeof(en2));
    g_work_time = time(nullptr);
    pthread_mutex_unlock(&g_work_lock);
    restart_miners();

    for (int i = 0; i < 600 && io.submits() < 100; i++)
        usleep(100000);
    io.stop();
    rig.stop();

    EXPECT_EQ(io.gets(), 0);
    ASSERT_GE(io.submits(), 100) << "seed " << seed;
    std::set<std::pair<int, uint32_t>> seen;
    for (const Submission &s : io.submissions) {
        uint32_t start, end;
        miner_slice(s.thr_id, n, &start, &end);
        SCOPED_TRACE(testing::Message() << "thread " << s.thr_id << " nonce 0x" << std::hex << s.data[19]);
        EXPECT_EQ(s.job_id, "s1");
        EXPECT_EQ(s.extranonce2, std::string(reinterpret_cast<const char *>(en2), sizeof(en2)));
        EXPECT_EQ(memcmp(words.data(), s.data, 19 * 4), 0);
        EXPECT_TRUE(meets_target(s.data));
        EXPECT_GE(s.data[19], start);
        EXPECT_LE(s.data[19], end);
        EXPECT_TRUE(seen.insert({s.thr_id, s.data[19]}).second) << "nonce submitted twice";
    }
}

// A miner waiting for new work must not hold g_work_lock: the work I/O
// thread takes it for the stale test of the submissions queued ahead of
// the request, and would never get to answer.
TEST_F(MinerThreadTest, RequestBehindQueuedSubmissionsIsAnswered)
{
    const uint64_t seed = test_rng()();
    opt_scantime = 1;
    const int n = 2;
    MinerRig rig(n);
    FakeWorkio io(false, seed);
    io.stale_test(true);
    io.start();
    for (int id = 0; id < n; id++)
        rig.start(id);
    for (int i = 0; i < 300 && io.gets() < 6; i++)
        usleep(100000);
    if (io.gets() < 6) {
        // The threads are deadlocked and cannot be joined.
        fprintf(stderr, "deadlock: %d requests answered, %d submissions (seed %llu)\n", io.gets(),
                io.submits(), static_cast<unsigned long long>(seed));
        _exit(1);
    }
    EXPECT_GT(io.submits(), 0);
    io.stop();
    restart_miners();
    rig.join();
}

// With many threads the slices are small; the last thread exhausts its
// own while the server keeps handing out the same header. It must wait for
// different work rather than run past its end (into the nonces above it
// and, wrapping, into thread 0's).
TEST_F(MinerThreadTest, ExhaustedSliceOnRepeatedWorkStaysInside)
{
    const uint64_t seed = test_rng()();
    opt_scantime = 600;  // only the exhausted slice asks for new work
    const int n = 65536;
    MinerRig rig(n);
    FakeWorkio io(true, seed);
    io.start();
    rig.start(n - 1);

    // The first request, then one when the slice is used up, then the
    // one-second retries.
    for (int i = 0; i < 600 && io.gets() < 3; i++)
        usleep(100000);
    ASSERT_GE(io.gets(), 3) << "slice never exhausted; seed " << seed;
    usleep(1500000);  // room to misbehave

    io.stop();
    rig.stop();

    EXPECT_GT(io.submits(), 100);  // about one in 256 of 65504 nonces
    check_submissions(io, n);
}

// Work for the stand-in's target from seeded random header words, owned
// texts "job" and "tx-job".
void fill_test_work(work *w, std::mt19937_64 &rng, const char *job)
{
    work_clear(w);
    memset(static_cast<void *>(w), 0, sizeof(*w));
    for (int i = 0; i < 19; i++)
        w->data[i] = static_cast<uint32_t>(rng());
    w->data[20] = 0x80000000;
    w->data[31] = 0x00000280;
    for (int i = 0; i < 7; i++)
        w->target[i] = 0xFFFFFFFF;
    w->target[7] = FakeWorkio::target_top;
    w->job_id = strdup(job);
    w->txs_hex = strdup((std::string("tx-") + job).c_str());
}

// Installs new work as the long-poll and Stratum threads do: under the
// lock with the generation bumped, then a restart of every miner.
void install_new_work(std::mt19937_64 &rng, const char *job)
{
    pthread_mutex_lock(&g_work_lock);
    fill_test_work(&g_work, rng, job);
    g_work_gen++;
    g_work_time = time(nullptr);
    pthread_mutex_unlock(&g_work_lock);
    restart_miners();
}

// A long-poll push that lands while a miner waits for its fetch is newer
// than the fetch's answer: the miners go on with the pushed block and the
// late answer is never installed or mined.
TEST_F(MinerThreadTest, LateFetchAnswerDoesNotReplacePushedWork)
{
    const uint64_t seed = test_rng()();
    opt_scantime = 600;  // the one fetch at the start
    MinerRig rig(1);
    FakeWorkio io(false, seed);
    std::mt19937_64 rng(seed ^ 0x5EED);
    io.before_get = [&] {
        if (io.gets() > 0)
            return;
        // Play the long-poll thread: install, bump, restart.
        install_new_work(rng, "pushed");
    };
    io.start();
    rig.start(0);

    for (int i = 0; i < 600 && io.submits() < 50; i++)
        usleep(100000);
    pthread_mutex_lock(&g_work_lock);
    const std::string current = g_work.job_id ? g_work.job_id : "";
    pthread_mutex_unlock(&g_work_lock);
    io.stop();
    rig.stop();

    EXPECT_EQ(current, "pushed");
    EXPECT_EQ(io.gets(), 1);
    ASSERT_GE(io.submits(), 50) << "seed " << seed;
    for (const Submission &s : io.submissions) {
        ASSERT_EQ(s.job_id, "pushed") << "mined the late answer; seed " << seed;
        EXPECT_TRUE(meets_target(s.data));
    }
}

// A restart raised after a miner took over its work and released the lock
// (the Stratum thread installing a new job just then) must stop the scan
// of the superseded job. Seen on entry, a restart ends a scan after its
// first nonce, so the old job, chosen with no hit there, yields no share.
TEST_F(MinerThreadTest, RestartRightAfterTakeOverStopsTheScan)
{
    static std::atomic<int> calls;
    static std::mt19937_64 *hook_rng;
    const uint64_t seed = test_rng()();
    std::mt19937_64 rng(seed);
    calls = 0;
    hook_rng = &rng;
    have_stratum = true;
    MinerRig rig(1);
    FakeWorkio io(false, seed);

    pthread_mutex_lock(&g_work_lock);
    do
        fill_test_work(&g_work, rng, "old");
    while (meets_target(g_work.data));  // nonce 0, the slice's first
    g_work_time = time(nullptr);
    pthread_mutex_unlock(&g_work_lock);

    miner_taken_hook = [](int) {
        if (calls++ > 0)
            return;
        install_new_work(*hook_rng, "new");
    };
    io.start();
    rig.start(0);
    for (int i = 0; i < 600 && io.submits() < 20; i++)
        usleep(100000);
    io.stop();
    rig.stop();
    miner_taken_hook = nullptr;

    EXPECT_GE(calls.load(), 2);
    ASSERT_GE(io.submits(), 20) << "seed " << seed;
    for (const Submission &s : io.submissions) {
        ASSERT_EQ(s.job_id, "new") << "the superseded job was scanned on; seed " << seed;
        EXPECT_TRUE(meets_target(s.data));
    }
}

}  // namespace

// Against a target every hash meets, a miner finds shares far faster than
// they can be sent; it waits once WORKIO_SUBMIT_BACKLOG of them are
// queued, so the queue (and memory) stay bounded and no share is dropped.
TEST_F(MinerThreadTest, SubmissionBacklogIsBounded)
{
    MinerRig rig(1);
    rig.start(0);
    thread_queue *q = thr_info[work_thr_id].queue;

    auto *get = static_cast<workio_cmd *>(tq_pop(q, nullptr));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get->kind, WORKIO_GET);
    auto *w = static_cast<work *>(calloc(1, sizeof(work)));
    w->data[0] = 0x20000000;
    w->data[20] = 0x80000000;
    w->data[31] = 0x00000280;
    memset(w->target, 0xff, sizeof(w->target));
    ASSERT_TRUE(tq_push(get->thr->queue, w));
    free(get);

    // Nobody serves the queue now; give the miner time to fill it.
    usleep(300000);
    tq_freeze(q);
    int submits = 0;
    timespec past = {0, 0};
    while (auto *wc = static_cast<workio_cmd *>(tq_pop(q, &past))) {
        EXPECT_EQ(wc->kind, WORKIO_SUBMIT);
        workio_cmd_free(wc);
        workio_submit_release();
        submits++;
    }
    EXPECT_EQ(submits, WORKIO_SUBMIT_BACKLOG);
    // The miner wakes, finds the queue frozen and ends.
    rig.join();
}
