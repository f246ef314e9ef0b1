// The miners, the current-work board, the submitter (the work I/O thread)
// and the share statistics, behind one object that app/ builds and runs
// (their threads and locks: mining/board.h).
#pragma once

#include <memory>

#include "hash/engines.h"
#include "source/source.h"

namespace source {
class Supervisor;
}

namespace mining {

struct MiningConfig {
    hash::Algo algo = hash::Algo::scrypt;
    int scrypt_n = 1024;
    int threads = 1;       // -t, resolved by app (default: the configured processors)
    int processors = 1;    // configured processors, at least 1
    int scantime = 5;      // -s
    int retries = -1;      // -r
    int fail_pause = 30;   // -R
    bool quiet = false;    // -q
    bool benchmark = false;
};

class Mining {
public:
    Mining(const MiningConfig &cfg, const hash::EngineChoice &engines);
    ~Mining();  // stop() and join
    Mining(const Mining &) = delete;
    Mining &operator=(const Mining &) = delete;

    // For the Supervisor; valid for Mining's life.
    source::MinerPort &port();
    // Starts the work I/O thread, which talks to sup (null in benchmark
    // mode), and the miner threads. False, logged, when one cannot start.
    bool start(source::Supervisor *sup);
    // Waits until the work I/O thread has ended (retries used up, give_up()),
    // then ends and joins the miners: after it returns no thread of Mining
    // calls the Supervisor any more, which may then be destroyed.
    void wait();
    // Ends and joins every thread (a call into the Supervisor under way on
    // the work I/O thread is waited for). Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mining
