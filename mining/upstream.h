// What the miners and the work I/O thread need of the work sources: the
// Supervisor's operations behind a narrow interface, so that the mining
// pieces run the same against the real Supervisor, against none at all
// (benchmark) and against a stand-in.
#pragma once

#include "source/source.h"

namespace source {
class Pools;
}

namespace mining {

class Upstream {
public:
    virtual ~Upstream() = default;
    // Work I/O thread only.
    virtual source::Fetched fetch() = 0;
    virtual source::Attempt submit(const work::Work &share) = 0;
    virtual bool submit_old() const = 0;
    // Any thread.
    virtual bool stratum_active() const = 0;
    virtual bool longpoll_active() const = 0;
    virtual unsigned sessions_opened() const = 0;
    virtual bool wait_session(unsigned seen, int seconds) = 0;
    // The caller holds the board's lock (see source::Supervisor).
    virtual bool next_stratum_work(source::CurrentWork &cur) = 0;
    // Work I/O thread: the active pool used up its retries; true when
    // another pool took over (see source::Pools::fail_over).
    virtual bool fail_over() { return false; }
};

// Forwards to the pool list, which must outlive it.
class PoolsUpstream final : public Upstream {
public:
    explicit PoolsUpstream(source::Pools &sup) : sup_(sup) {}
    source::Fetched fetch() override;
    source::Attempt submit(const work::Work &share) override;
    bool submit_old() const override;
    bool stratum_active() const override;
    bool longpoll_active() const override;
    unsigned sessions_opened() const override;
    bool wait_session(unsigned seen, int seconds) override;
    bool next_stratum_work(source::CurrentWork &cur) override;
    bool fail_over() override;

private:
    source::Pools &sup_;
};

// Benchmark mode: no server. Nothing is ever fetched or submitted.
class NoUpstream final : public Upstream {
public:
    source::Fetched fetch() override { return {}; }
    source::Attempt submit(const work::Work &) override { return source::Attempt::ok; }
    bool submit_old() const override { return false; }
    bool stratum_active() const override { return false; }
    bool longpoll_active() const override { return false; }
    unsigned sessions_opened() const override { return 0; }
    bool wait_session(unsigned, int) override { return false; }
    bool next_stratum_work(source::CurrentWork &) override { return false; }
};

}  // namespace mining
