// A stand-in for the pool list behind source::Upstream: hands out work
// (fresh headers, or always the same one) whose target lets about one
// nonce in 256 through, records every share, and plays the Stratum and
// long-poll state. Scripted results, when given, come before the defaults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "source/source.h"
#include "work/work.h"

namespace mining_test {

constexpr uint32_t target_top = 0x00FFFFFF;

// The job name a test gave a work: the template's work id, or the Stratum job id.
inline std::string job_of(const work::Work &w)
{
    if (auto *b = std::get_if<work::BlockShare>(&w.submit))
        return b->workid;
    if (auto *s = std::get_if<work::StratumShare>(&w.submit))
        return s->job_id;
    return "";
}

// Work for target_top from seeded random header words, named job, with
// the transaction text "tx-<job>".
inline work::Work make_work(std::mt19937_64 &rng, const std::string &job)
{
    work::Work w;
    for (int i = 0; i < 19; i++)
        w.data[i] = static_cast<uint32_t>(rng());
    w.data[20] = 0x80000000;
    w.data[31] = 0x00000280;
    for (int i = 0; i < 7; i++)
        w.target[i] = 0xFFFFFFFF;
    w.target[7] = target_top;
    w.submit = work::BlockShare{std::make_shared<const std::string>("tx-" + job), job};
    return w;
}

class FakeUpstream : public source::Upstream {
public:
    explicit FakeUpstream(uint64_t seed = 1, bool same_work = false) : rng_(seed), same_work_(same_work) {}

    // Called on the work I/O thread before a fetch / inside a submission.
    std::function<void()> before_fetch;
    std::function<void(const work::Work &)> on_submit;

    std::atomic<bool> stratum{false};
    std::atomic<bool> longpoll{false};
    std::atomic<bool> old_shares{false};

    // Results handed out first, in order; then work / ok.
    void script_fetches(std::vector<source::Fetched::Kind> kinds)
    {
        std::lock_guard lock(mutex_);
        fetch_script_.assign(kinds.begin(), kinds.end());
    }
    void script_submits(std::vector<source::Attempt> results)
    {
        std::lock_guard lock(mutex_);
        submit_script_.assign(results.begin(), results.end());
    }
    // Fetches fail for ever (the server is down).
    std::atomic<bool> fetch_fails{false};

    source::Fetched fetch() override
    {
        if (before_fetch)
            before_fetch();
        std::lock_guard lock(mutex_);
        fetches_++;
        source::Fetched f;
        f.pool = fetch_pool;
        if (!fetch_script_.empty()) {
            f.kind = fetch_script_.front();
            fetch_script_.pop_front();
        } else {
            f.kind = fetch_fails ? source::Fetched::Kind::failed : source::Fetched::Kind::work;
        }
        if (f.kind == source::Fetched::Kind::work) {
            if (!same_work_ || headers_.empty()) {
                const std::string id = "job" + std::to_string(headers_.size());
                work::Work w = make_work(rng_, id);
                headers_[id] = w;
                last_ = id;
            }
            f.work = headers_[last_];
        }
        return f;
    }

    source::Attempt submit(const work::Work &share) override
    {
        if (on_submit)
            on_submit(share);
        std::lock_guard lock(mutex_);
        attempts_.push_back(share);
        source::Attempt a = source::Attempt::ok;
        if (!submit_script_.empty()) {
            a = submit_script_.front();
            submit_script_.pop_front();
        }
        if (a == source::Attempt::ok)
            shares_.push_back(share);
        return a;
    }

    bool submit_old(unsigned) const override { return old_shares; }
    // One pool: the board's block.
    bool stale(const work::Work &share, const source::CurrentWork &board) const override
    {
        return !share.same_block(board.work);
    }
    bool stratum_active() const override { return stratum; }
    bool longpoll_active() const override { return longpoll; }

    unsigned sessions_opened() const override
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    bool wait_session(unsigned seen, int seconds) override
    {
        std::unique_lock lock(mutex_);
        session_waits_++;
        return session_cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return sessions_ > seen; });
    }
    // Plays the Stratum thread opening a session.
    void open_session()
    {
        {
            std::lock_guard lock(mutex_);
            sessions_++;
        }
        session_cv_.notify_all();
    }
    // Plays the pool list: when set, used-up retries move to "the next
    // pool" by calling it, and count as a switch.
    std::function<void()> on_fail_over;
    std::atomic<int> failovers{0};
    bool fail_over(unsigned pool) override
    {
        if (!on_fail_over)
            return false;
        {
            std::lock_guard lock(mutex_);
            failed_pools_.push_back(pool);
        }
        failovers++;
        on_fail_over();
        return true;
    }
    // The pools failed, in order.
    std::vector<unsigned> failed_pools() const { std::lock_guard lock(mutex_); return failed_pools_; }
    // The pool that answers fetches; a test plays a switch by changing it.
    std::atomic<unsigned> fetch_pool{0};
    // The job's next work; none: no job.
    std::function<source::JobWork()> next_work;
    source::JobWork next_stratum_work() override { return next_work ? next_work() : source::JobWork{}; }

    int fetches() const { std::lock_guard lock(mutex_); return fetches_; }
    int submits() const { std::lock_guard lock(mutex_); return static_cast<int>(shares_.size()); }
    int session_waits() const { std::lock_guard lock(mutex_); return session_waits_; }
    // Every attempt, and the accepted ones (attempt ok), in order.
    std::vector<work::Work> attempts() const { std::lock_guard lock(mutex_); return attempts_; }
    std::vector<work::Work> shares() const { std::lock_guard lock(mutex_); return shares_; }
    // The work handed out by job name.
    std::map<std::string, work::Work> headers() const { std::lock_guard lock(mutex_); return headers_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable session_cv_;
    std::mt19937_64 rng_;
    bool same_work_;
    std::deque<source::Fetched::Kind> fetch_script_;
    std::deque<source::Attempt> submit_script_;
    std::vector<unsigned> failed_pools_;
    std::map<std::string, work::Work> headers_;
    std::string last_;
    std::vector<work::Work> attempts_, shares_;
    int fetches_ = 0;
    int session_waits_ = 0;
    unsigned sessions_ = 0;
};

}  // namespace mining_test
