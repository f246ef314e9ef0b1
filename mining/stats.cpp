// Share statistics (see mining/stats.h).
#include "mining/stats.h"

#include <cstdio>

#include "util/clock.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/text.h"

namespace mining {

// Keeps the miners' latest hash rates and the share tallies, overall and per pool, and logs each
// verdict. Rates enter through set_rate(), and share_result() sums them under the lock that guards
// the counts, so one log line shows one consistent state. Readers get copies, which later updates
// leave unchanged.
std::string format_khash(double rate)
{
    char buf[64];
    // 999999 hash/s still prints as 1000.00, while 1234567 prints as 1235.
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
    // Pool 2 on an empty list makes three entries. Growing may move them, so the reference holds
    // only while mutex_ stays locked.
    if (pools_.size() <= pool)
        pools_.resize(pool + 1);
    return pools_[pool];
}

void ShareStats::share_discarded(unsigned pool, source::Discard why)
{
    std::lock_guard lock(mutex_);
    PoolCounts &c = pool_counts(pool);
    (why == source::Discard::dropped ? c.dropped : c.stale)++;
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

bool low_difficulty_reason(std::string_view reason)
{
    static constexpr std::string_view marks[] = {"low diff", "low-diff", "difficulty too low", "above target",
                                                 "high-hash", "high hash"};
    for (size_t i = 0; i < reason.size(); i++)
        for (std::string_view mark : marks)
            if (util::starts_with_nocase(reason.substr(i), mark))
                return true;
    return false;
}

// The hint after this many low-difficulty rejections of one pool in a row:
// one may be a share from just before a difficulty rise, a run is a pool
// that measures another hash.
constexpr unsigned low_run_hint = 3;

void ShareStats::share_result(unsigned pool, source::Verdict verdict, std::optional<std::string_view> reason)
{
    const bool accepted = verdict == source::Verdict::accepted;
    double rate = 0;
    uint64_t acc, rej;
    bool say_reason = false, hint = false;
    const std::string shown = reason ? util::printable(*reason) : std::string();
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
        if (reason && !accepted)
            say_reason = reasons_.admit(std::to_string(pool) + " " + shown, now);
        if (low_runs_.size() <= pool)
            low_runs_.resize(pool + 1);
        unsigned &run = low_runs_[pool];
        run = !accepted && reason && low_difficulty_reason(*reason) ? run + 1 : 0;
        hint = run == low_run_hint;
    }
    applog(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", static_cast<unsigned long>(acc),
           static_cast<unsigned long>(acc + rej), 100. * static_cast<double>(acc) / static_cast<double>(acc + rej),
           format_khash(rate).c_str(), accepted ? "(yay!!!)" : "(booooo)");
    if (reason && util::log_debug())
        applog(LOG_DEBUG, "DEBUG: reject reason: %s", shown.c_str());
    if (say_reason)
        applog(LOG_WARNING, "pool %u rejected a share: %s", pool + 1, shown.c_str());
    if (hint)
        applog(LOG_WARNING,
               "pool %u rejected %u shares in a row for low difficulty: it may use another algorithm than -a %s",
               pool + 1, low_run_hint, algo_.c_str());
}

}  // namespace mining
