// Fixtures of the source tests: a MinerPort that records what a source did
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

// The miners' side as a test double: the board under its own lock, and
// every verdict and restart counted.
class RecordingPort : public source::MinerPort {
public:
    void with_current(const std::function<void(source::CurrentWork &)> &f) override
    {
        std::lock_guard lock(mutex_);
        f(cur_);
    }
    void restart_miners() override
    {
        std::lock_guard lock(mutex_);
        restarts_++;
    }
    void share_result(bool accepted, const char *reason) override
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back({accepted, reason ? std::optional<std::string>(reason) : std::nullopt});
    }
    void share_result_of(unsigned pool, bool accepted, const char *reason) override
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back({accepted, reason ? std::optional<std::string>(reason) : std::nullopt, pool});
    }
    void share_discarded(unsigned pool, bool dropped) override
    {
        std::lock_guard lock(mutex_);
        discarded_.push_back({pool, dropped});
    }
    void give_up() override
    {
        std::lock_guard lock(mutex_);
        gave_up_ = true;
    }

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
    source::CurrentWork current()
    {
        std::lock_guard lock(mutex_);
        return cur_;
    }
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
    std::mutex mutex_;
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
