// Share statistics (see mining/stats.h).
#include "mining/stats.h"

#include <cstdio>

#include "util/clock.h"
#include "util/log.h"
#include "util/printable.h"

namespace mining {

std::string format_khash(double rate)
{
    char buf[64];
    snprintf(buf, sizeof(buf), rate >= 1e6 ? "%.0f" : "%.2f", rate * 1e-3);
    return buf;
}

void ShareStats::set_rate(int id, double rate)
{
    std::lock_guard lock(mutex_);
    threads_[static_cast<size_t>(id)].rate = rate;
}

double ShareStats::rate(int id) const
{
    std::lock_guard lock(mutex_);
    return threads_[static_cast<size_t>(id)].rate;
}

std::optional<double> ShareStats::total_when_all_rated() const
{
    std::lock_guard lock(mutex_);
    double total = 0;
    for (const Thread &t : threads_) {
        if (t.rate == 0)
            return std::nullopt;
        total += t.rate;
    }
    return total;
}

void ShareStats::scan_started(int id)
{
    std::lock_guard lock(mutex_);
    threads_[static_cast<size_t>(id)].scanning = true;
}

void ShareStats::scan_ended(int id, double now)
{
    std::lock_guard lock(mutex_);
    Thread &t = threads_[static_cast<size_t>(id)];
    t.scanning = false;
    t.left = now;
}

void ShareStats::add_hashes(uint64_t n)
{
    std::lock_guard lock(mutex_);
    hashes_ += n;
}

uint64_t ShareStats::hashes() const
{
    std::lock_guard lock(mutex_);
    return hashes_;
}

uint64_t ShareStats::accepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

uint64_t ShareStats::rejected() const
{
    std::lock_guard lock(mutex_);
    return rejected_;
}

std::vector<double> ShareStats::rates() const
{
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const Thread &t : threads_)
        out.push_back(t.rate);
    return out;
}

std::vector<double> ShareStats::rates_at(double now) const
{
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const Thread &t : threads_)
        out.push_back(t.scanning || now - t.left < kIdleAfter ? t.rate : 0.0);
    return out;
}

PoolCounts &ShareStats::pool_counts(unsigned pool)
{
    if (pools_.size() <= pool)
        pools_.resize(pool + 1);
    return pools_[pool];
}

void ShareStats::share_discarded(unsigned pool, bool dropped)
{
    std::lock_guard lock(mutex_);
    PoolCounts &c = pool_counts(pool);
    (dropped ? c.dropped : c.stale)++;
}

std::vector<PoolCounts> ShareStats::pools() const
{
    std::lock_guard lock(mutex_);
    return pools_;
}

ShareStats::Verdicts ShareStats::last_verdicts() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

void ShareStats::share_result(bool accepted, const char *reason, unsigned pool)
{
    double rate = 0;
    uint64_t acc, rej;
    {
        std::lock_guard lock(mutex_);
        for (const Thread &t : threads_)
            rate += t.rate;
        if (accepted)
            accepted_++;
        else
            rejected_++;
        PoolCounts &c = pool_counts(pool);
        (accepted ? c.accepted : c.rejected)++;
        const double now = util::mono_time();
        last_.any = now;
        (accepted ? last_.accepted : last_.rejected) = now;
        acc = accepted_;
        rej = rejected_;
    }
    applog(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", static_cast<unsigned long>(acc),
           static_cast<unsigned long>(acc + rej), 100. * static_cast<double>(acc) / static_cast<double>(acc + rej),
           format_khash(rate).c_str(), accepted ? "(yay!!!)" : "(booooo)");
    if (reason && util::log_debug())
        applog(LOG_DEBUG, "DEBUG: reject reason: %s", util::printable(reason).c_str());
}

}  // namespace mining
