// The miners, the current-work board, the submitter (the work I/O thread)
// and the share statistics, behind one object that app/ builds and runs
// (their threads and locks: mining/board.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hash/engine_choice.h"
#include "mining/stats.h"
#include "source/source.h"
#include "util/result.h"

namespace mining {

struct MiningConfig {
    hash::Algo algo = hash::Algo::scrypt;
    int scrypt_n = 1024;
    int threads = 1;       // -t, resolved by app (default: one per processor in cpus)
    std::vector<int> cpus = {0};  // the processors this process may run on (its affinity mask), never empty
    int scantime = 5;      // -s
    int retries = -1;      // -r
    int fail_pause = 30;   // -R
    bool quiet = false;    // -q
    bool benchmark = false;
};

// The figures the monitoring endpoint shows, taken at one moment.
struct Snapshot {
    std::vector<double> thread_rates;        // hash/s; 0 until measured and while waiting (ShareStats::rates_at)
    uint64_t hashes = 0;                     // hashes done so far, every miner together
    std::vector<PoolCounts> pools;           // by pool index, as far as any was counted
    std::optional<double> last_share_age;    // seconds since the last verdict
    std::optional<double> last_accepted_age; // seconds since the last accepted share
    std::optional<double> last_rejected_age; // seconds since the last rejected share
    std::optional<double> last_job_age;      // seconds since the current work was renewed
    std::optional<std::array<uint32_t, 8>> target;  // the current work's share target
};

class Mining {
public:
    Mining(const MiningConfig &cfg, const hash::EngineChoice &engines);
    ~Mining();  // stop() and join
    Mining(const Mining &) = delete;
    Mining &operator=(const Mining &) = delete;

    // For the pool list: the miners' board, and where verdicts go; valid
    // for Mining's life.
    source::WorkBoard &board();
    source::MinerSink &sink();
    // Starts the work I/O thread, which talks to pools (the pool list;
    // null in benchmark mode), and the miner threads. Never throws: a
    // thread that cannot be made is the failure ("workio thread create
    // failed", "thread N create failed"), for main to report; the threads
    // made are ended.
    util::Status start(source::Upstream *pools);
    // Waits until the work I/O thread has ended (retries used up, give_up())
    // or a miner could not mine, then ends and joins the miners: after it
    // returns no thread of Mining calls the pools any more, which may then
    // be destroyed. The failure is the first miner's (every miner failing
    // alike, one is enough), for main to report; done: the work I/O
    // thread ended by itself.
    [[nodiscard]] util::Status wait();
    // Any thread.
    Snapshot snapshot() const;
    // Ends and joins every thread (a call into the pools under way on
    // the work I/O thread is waited for). Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mining
