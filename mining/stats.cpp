// Share statistics (see mining/stats.h).
#include "mining/stats.h"

#include <cstdio>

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
    rates_[static_cast<size_t>(id)] = rate;
}

double ShareStats::rate(int id) const
{
    std::lock_guard lock(mutex_);
    return rates_[static_cast<size_t>(id)];
}

std::optional<double> ShareStats::total_when_all_rated() const
{
    std::lock_guard lock(mutex_);
    double total = 0;
    for (double r : rates_) {
        if (r == 0)
            return std::nullopt;
        total += r;
    }
    return total;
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

void ShareStats::share_result(bool accepted, const char *reason)
{
    double rate = 0;
    uint64_t acc, rej;
    {
        std::lock_guard lock(mutex_);
        for (double r : rates_)
            rate += r;
        if (accepted)
            accepted_++;
        else
            rejected_++;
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
