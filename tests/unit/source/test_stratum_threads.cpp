// Work generation from several threads at once while the Stratum thread's
// handler replaces the job: every renewal of one job gets its own
// extranonce2, and the locks keep the job whole (run under ThreadSanitizer).
// Then the Stratum thread itself, run against real peers on 127.0.0.1.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "mining/miner.h"
#include "stratum/session.h"
#include "stratum/stratum.h"
#include "stratum_peer.h"
#include "support.h"
#include "util/thread_queue.h"

namespace {

TEST(StratumThreads, ConcurrentRenewalsNeverRepeatAnExtranonce2)
{
    stratum_ctx_reset(&stratum);
    stratum.extranonce1 = static_cast<unsigned char *>(malloc(4));
    memset(stratum.extranonce1, 0xab, 4);
    stratum.extranonce1_size = 4;
    stratum.extranonce2_size = 3;
    stratum.next_difficulty = 1;
    auto notify = [](int n) {
        std::string line = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"job" + std::to_string(n) +
                           "\",\"" + std::string(64, '1') + "\",\"0100\",\"ffff\",[\"" + std::string(64, '2') +
                           "\"],\"20000000\",\"207fffff\",\"504e86ed\",false]}";
        ASSERT_TRUE(stratum_handle_method(&stratum, line.c_str()));
    };
    notify(0);

    constexpr int THREADS = 4, RENEWALS = 2000, JOBS = 20;
    std::vector<std::vector<std::string>> seen(THREADS);
    std::vector<std::thread> miners;
    for (int t = 0; t < THREADS; t++) {
        miners.emplace_back([t, &seen] {
            for (int i = 0; i < RENEWALS; i++) {
                pthread_mutex_lock(&g_work_lock);
                if (stratum_gen_work())
                    seen[t].push_back(std::string(g_work.job_id) + "/" +
                                      to_hex(g_work.extranonce2, g_work.extranonce2_len));
                pthread_mutex_unlock(&g_work_lock);
            }
        });
    }
    for (int j = 1; j < JOBS; j++) {
        notify(j);
        std::string diff = "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[" + std::to_string(j) + "]}";
        EXPECT_TRUE(stratum_handle_method(&stratum, diff.c_str()));
        std::this_thread::yield();
    }
    for (auto &m : miners)
        m.join();

    std::set<std::string> all;
    size_t total = 0;
    for (auto &v : seen) {
        total += v.size();
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(total, size_t(THREADS * RENEWALS));
    EXPECT_EQ(all.size(), total) << "an extranonce2 was handed out twice for one job";

    free(g_work.job_id);
    free(g_work.extranonce2);
    g_work.job_id = nullptr;
    g_work.extranonce2 = nullptr;
    stratum_ctx_reset(&stratum);
}

// The Stratum thread with no miners and a work I/O queue that only takes
// the item by which the thread gives up. opt_retries is 0, so the thread
// ends on the first connection that fails for good: once every peer of a
// test is gone.
class StratumThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        stratum_ctx_reset(&stratum);
        clear_work();
        g_work_time = 0;
        table_.resize(2);
        for (auto &e : table_)
            e.queue = tq_new();
        thr_info = table_.data();
        work_thr_id = 1;
        opt_n_threads = 1;
        work_restart = &slot_;
        thr_hashrates = nullptr;
        opt_retries = 0;
        opt_fail_pause = 1;
        opt_redirect = true;
        opt_debug = true;
        rpc_user = const_cast<char *>("u");
        rpc_pass = const_cast<char *>("p");
    }
    void TearDown() override
    {
        if (running_)
            pthread_join(thread_, nullptr);
        opt_debug = false;
        rpc_user = rpc_pass = nullptr;
        thr_info = nullptr;
        work_restart = nullptr;
        for (auto &e : table_)
            tq_free(e.queue);
        clear_work();
        stratum_ctx_reset(&stratum);
    }
    void start(const std::string &url)
    {
        ASSERT_TRUE(tq_push(table_[0].queue, strdup(url.c_str())));
        ASSERT_EQ(pthread_create(&thread_, nullptr, stratum_thread, &table_[0]), 0);
        running_ = true;
    }
    // Ends the thread: every peer must be gone by now.
    void join()
    {
        pthread_join(thread_, nullptr);
        running_ = false;
    }
    static void clear_work()
    {
        pthread_mutex_lock(&g_work_lock);
        free(g_work.job_id);
        free(g_work.extranonce2);
        memset(static_cast<void *>(&g_work), 0, sizeof(g_work));
        pthread_mutex_unlock(&g_work_lock);
    }
    static std::string work_job()
    {
        pthread_mutex_lock(&g_work_lock);
        std::string id = g_work.job_id ? g_work.job_id : "";
        pthread_mutex_unlock(&g_work_lock);
        return id;
    }
    // Accepts the thread's connection and answers its subscription and
    // authorization, then sends `after`.
    static void serve(stratum_peer &peer, const std::string &after)
    {
        ASSERT_TRUE(peer.accept_conn());
        EXPECT_NE(peer.read_line().find("mining.subscribe"), std::string::npos);
        peer.send("{\"id\":1,\"result\":[[[\"mining.notify\",\"s\"]],\"f000000f\",4],\"error\":null}\n");
        EXPECT_NE(peer.read_line().find("mining.authorize"), std::string::npos);
        peer.send("{\"id\":2,\"result\":true,\"error\":null}\n" + after);
    }
    static bool wait_for(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 1000; i++) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<thr_info_entry> table_;
    work_restart_slot slot_{};
    pthread_t thread_{};
    bool running_ = false;
};

std::string job_line(const std::string &id)
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + std::string(64, '1') +
           "\",\"0100\",\"ffff\",[],\"20000000\",\"207fffff\",\"504e86ed\",false]}\n";
}

// The miners wait once the work is 120 s old; a pool that keeps sending
// the same job must keep its work young.
TEST_F(StratumThread, RepeatedJobRenewsTheWorkAge)
{
    stderr_capture err;
    {
        stratum_peer peer;
        start(peer.url());
        serve(peer, job_line("j1"));
        ASSERT_TRUE(wait_for([] { return work_job() == "j1"; })) << err.text();
        g_work_time = 1;  // as if the job had come long ago
        peer.send(job_line("j1"));
        EXPECT_TRUE(wait_for([] { return g_work_time > 1; })) << err.text();
        EXPECT_EQ(work_job(), "j1");
    }
    join();
}

// A reconnection request to a host where nothing listens: the thread goes
// back to the URL it was given at once, without giving up (-r 0 here).
TEST_F(StratumThread, FailedRedirectionReturnsToTheConfiguredUrl)
{
    int dead_port;
    {
        stratum_peer gone;
        dead_port = gone.port();
    }
    stderr_capture err;
    {
        stratum_peer home;
        start(home.url());
        serve(home, job_line("j1") + "{\"id\":null,\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\"," +
                        std::to_string(dead_port) + ",0]}\n");
        EXPECT_EQ(home.read_line(), "");  // the thread hangs up
        home.close_conn();
        serve(home, job_line("j2"));
        EXPECT_TRUE(wait_for([] { return work_job() == "j2"; })) << err.text();
    }
    join();
    EXPECT_TRUE(err.has("Server requested reconnection to stratum+tcp://127.0.0.1:" + std::to_string(dead_port)));
    EXPECT_TRUE(err.has("Stratum connection failed: "));
    EXPECT_TRUE(err.has("Returning to stratum+tcp://127.0.0.1:")) << err.text();
}

// The pool's reject reason reaches the log only through the filter.
TEST_F(StratumThread, RejectReasonCannotForgeLogLines)
{
    stderr_capture err;
    {
        stratum_peer peer;
        start(peer.url());
        serve(peer, "{\"id\":4,\"result\":false,\"error\":[23,\"low\\r\\u001b[2J\\nforged\",null]}\n");
        EXPECT_TRUE(wait_for([&] { return err.has("DEBUG: reject reason: "); }));
    }
    join();
    EXPECT_TRUE(err.has("DEBUG: reject reason: low??[2J?forged\n")) << err.text();
}

}  // namespace
