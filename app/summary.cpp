// The periodic summary line (see app/summary.h).
#include "app/summary.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "util/log.h"
#include "util/printable.h"

namespace app {

std::string si_rate(double rate)
{
    static constexpr const char *units[] = {"H/s", "kH/s", "MH/s", "GH/s", "TH/s", "PH/s"};
    size_t unit = 0;
    while (rate >= 999.5 && unit + 1 < std::size(units)) {
        rate /= 1000;
        unit++;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), rate < 9.995 ? "%.2f %s" : rate < 99.95 ? "%.1f %s" : "%.0f %s", rate, units[unit]);
    return buf;
}

std::string summary_line(const api::Figures &f)
{
    const auto up = static_cast<uint64_t>(f.uptime);
    char uptime[48];
    if (up >= 86400)
        snprintf(uptime, sizeof(uptime), "%llud %02u:%02u:%02u", static_cast<unsigned long long>(up / 86400),
                 static_cast<unsigned>(up / 3600 % 24), static_cast<unsigned>(up / 60 % 60),
                 static_cast<unsigned>(up % 60));
    else
        snprintf(uptime, sizeof(uptime), "%02u:%02u:%02u", static_cast<unsigned>(up / 3600),
                 static_cast<unsigned>(up / 60 % 60), static_cast<unsigned>(up % 60));
    double rate = 0;
    for (double r : f.thread_rates)
        rate += r;
    uint64_t accepted = 0, rejected = 0, stale = 0;
    const api::PoolFigures *active = nullptr;
    size_t active_number = 0;
    for (size_t i = 0; i < f.pools.size(); i++) {
        accepted += f.pools[i].accepted;
        rejected += f.pools[i].rejected;
        stale += f.pools[i].stale;
        if (f.pools[i].active) {
            active = &f.pools[i];
            active_number = i + 1;
        }
    }
    std::string line = std::string("summary: up ") + uptime + ", " + si_rate(rate) + ", accepted " +
                       std::to_string(accepted) + ", rejected " + std::to_string(rejected) + ", stale " +
                       std::to_string(stale);
    if (active)
        line += ", pool " + std::to_string(active_number) + " (" + util::printable(active->url) + ")";
    return line;
}

SummaryThread::~SummaryThread() { stop(); }

bool SummaryThread::start()
{
    // A thread that cannot be made is reported, not thrown.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void SummaryThread::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SummaryThread::run()
{
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, std::chrono::seconds(interval_), [&] { return stopping_; })) {
        // The figures are gathered without this thread's lock: nothing else takes it.
        lock.unlock();
        const std::string line = summary_line(monitor_.figures());
        applog(LOG_INFO, "%s", line.c_str());
        lock.lock();
    }
}

}  // namespace app
