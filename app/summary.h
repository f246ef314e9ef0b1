// The summary line, logged every --summary-interval seconds: uptime, hash
// rate, share counts and the pool in use, for an operator who reads the
// log rather than the monitoring endpoint.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "api/figures.h"
#include "app/monitor.h"

namespace app {

// A rate in hash/s with an SI prefix and three significant digits:
// "950 H/s", "12.3 kH/s", "1.05 MH/s".
std::string si_rate(double rate);

// "summary: up 1d 02:03:04, 12.3 kH/s, accepted 5, rejected 1, stale 0,
// pool 2 (URL)": the counts summed over every pool, the active pool last
// (left out when there is none, in benchmark mode).
std::string summary_line(const api::Figures &f);

class SummaryThread {
public:
    // interval seconds, above 0; monitor outlives the object.
    SummaryThread(int interval, const Monitor &monitor) : interval_(interval), monitor_(monitor) {}
    ~SummaryThread();  // stop()
    SummaryThread(const SummaryThread &) = delete;
    SummaryThread &operator=(const SummaryThread &) = delete;

    // False when the thread cannot be made.
    bool start();
    // Ends the thread at once and joins it. Idempotent.
    void stop();

private:
    void run();

    const int interval_;
    const Monitor &monitor_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;  // under mutex_
    std::thread thread_;
};

}  // namespace app
