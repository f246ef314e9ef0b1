// Work generation from several threads at once while the Stratum thread's
// handler replaces the job: every renewal of one job gets its own
// extranonce2, and the locks keep the job whole (run under ThreadSanitizer).
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mining/miner.h"
#include "stratum/session.h"
#include "stratum/stratum.h"
#include "stratum_peer.h"
#include "support.h"

namespace {

// Four threads call stratum_gen_work under the work lock while the main thread feeds twenty
// mining.notify jobs and nineteen difficulty changes to stratum_handle_method. Each thread records
// job id plus extranonce2 in a vector of its own, so recording needs no further lock. After the
// joins the vectors are merged into one set, where a pair handed out twice makes the set smaller
// than the total. The globals stratum and g_work are the shared state, and the test clears them at
// its end.
TEST(StratumThreads, ConcurrentRenewalsNeverRepeatAnExtranonce2)
{
    stratum_ctx_reset(&stratum);
    stratum.extranonce1 = static_cast<unsigned char *>(malloc(4));
    memset(stratum.extranonce1, 0xab, 4);
    stratum.extranonce1_size = 4;
    // Three bytes hold 16,777,216 values, far more than the 8,000 renewals, so running out of
    // values cannot explain a repeat.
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
                // The key is copied before the unlock, because another thread may renew g_work
                // right after it.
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
    // 4 * 2000 = 8000: this also demands that no single stratum_gen_work call failed during a job
    // change.
    EXPECT_EQ(total, size_t(THREADS * RENEWALS));
    EXPECT_EQ(all.size(), total) << "an extranonce2 was handed out twice for one job";

    free(g_work.job_id);
    free(g_work.extranonce2);
    g_work.job_id = nullptr;
    g_work.extranonce2 = nullptr;
    stratum_ctx_reset(&stratum);
}

}  // namespace
