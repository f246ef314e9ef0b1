// Fixtures of the source tests: the ports of a pool, recording what a source did
// to the miners, and the data text of getwork replies. (The Stratum peer
// and the log capture are shared: stratum_peer.h, live_log.h.)
#pragma once

#include <cstdio>
#include <optional>
#include <variant>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live_log.h"
#include "source/source.h"
#include "stratum_peer.h"

// The miners' side and the pool list as a test double: the board under
// its own lock, and every verdict, discard and restart counted. A single
// pool: fail_over says there is no other.
class RecordingPort : public source::WorkBoard, public source::MinerSink, public source::PoolEvents {
public:
    // What a Supervisor or source of a single pool is given.
    source::PoolPorts ports() { return {*this, *this, *this}; }

    source::CurrentWork snapshot() const override
    {
        std::lock_guard lock(mutex_);
        return cur_;
    }
    void install(work::Work w, int64_t time) override
    {
        std::lock_guard lock(mutex_);
        cur_.install(std::move(w), time);
    }
    bool install_if(uint64_t seen, work::Work w, int64_t time) override
    {
        std::lock_guard lock(mutex_);
        return cur_.install_if(seen, std::move(w), time);
    }
    void renew(int64_t time) override
    {
        std::lock_guard lock(mutex_);
        cur_.time = time;
    }
    void age(int64_t seconds) override
    {
        std::lock_guard lock(mutex_);
        cur_.time -= seconds;
    }
    void expire() override
    {
        std::lock_guard lock(mutex_);
        cur_.time = 0;
    }
    source::CurrentWork withdraw() override
    {
        std::lock_guard lock(mutex_);
        return cur_.withdraw();
    }
    void restart_miners() override
    {
        std::lock_guard lock(mutex_);
        restarts_++;
    }
    void share_result(unsigned pool, source::Verdict verdict, std::optional<std::string_view> reason) override
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back({verdict == source::Verdict::accepted,
                             reason ? std::optional<std::string>(*reason) : std::nullopt, pool});
    }
    void share_discarded(unsigned pool, source::Discard why) override
    {
        std::lock_guard lock(mutex_);
        discarded_.push_back({pool, why == source::Discard::dropped});
    }
    void give_up() override
    {
        std::lock_guard lock(mutex_);
        gave_up_ = true;
    }
    bool fail_over(unsigned) override { return false; }
    void work_from(unsigned, const std::string &, std::optional<double>) override {}

    struct Verdict {
        bool accepted;
        std::optional<std::string> reason;
        unsigned pool = 0;
    };
    struct Discard {
        unsigned pool;
        bool dropped;
        bool operator==(const Discard &) const = default;
    };
    std::vector<Discard> discarded()
    {
        std::lock_guard lock(mutex_);
        return discarded_;
    }
    source::CurrentWork current() const { return snapshot(); }
    std::vector<Verdict> verdicts()
    {
        std::lock_guard lock(mutex_);
        return verdicts_;
    }
    int restarts()
    {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    bool gave_up()
    {
        std::lock_guard lock(mutex_);
        return gave_up_;
    }
    std::string job_id()
    {
        std::lock_guard lock(mutex_);
        const auto *s = std::get_if<work::StratumShare>(&cur_.work.submit);
        return s ? s->job_id : "";
    }

private:
    mutable std::mutex mutex_;
    source::CurrentWork cur_;
    std::vector<Verdict> verdicts_;
    std::vector<Discard> discarded_;
    int restarts_ = 0;
    bool gave_up_ = false;
};

// Data bytes as hex digits: count bytes counting up from first.
inline std::string hex_bytes(int first, int count)
{
    std::string s;
    char b[3];
    for (int i = 0; i < count; i++) {
        snprintf(b, sizeof b, "%02x", (first + i) & 0xff);
        s += b;
    }
    return s;
}
