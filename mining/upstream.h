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
    // Whether the pool of that index takes shares of an old block.
    virtual bool submit_old(unsigned pool) const = 0;
    // With the board's lock held: whether the share's block is no longer
    // its pool's (see source::Pools::stale); one pool: the board's.
    virtual bool stale(const work::Work &share, const source::CurrentWork &board) const
    {
        return !share.same_block(board.work);
    }
    // Any thread.
    virtual bool stratum_active() const = 0;
    virtual bool longpoll_active() const = 0;
    virtual unsigned sessions_opened() const = 0;
    virtual bool wait_session(unsigned seen, int seconds) = 0;
    // The caller holds the board's lock (see source::Supervisor).
    virtual bool next_stratum_work(source::CurrentWork &cur) = 0;
    // Work I/O thread: that pool used up its retries; true when the pool
    // list goes on without it (see source::Pools::fail_over).
    virtual bool fail_over(unsigned pool)
    {
        (void)pool;
        return false;
    }
};

// Forwards to the pool list, which must outlive it.
class PoolsUpstream final : public Upstream {
public:
    explicit PoolsUpstream(source::Pools &sup) : sup_(sup) {}
    source::Fetched fetch() override;
    source::Attempt submit(const work::Work &share) override;
    bool submit_old(unsigned pool) const override;
    bool stale(const work::Work &share, const source::CurrentWork &board) const override;
    bool stratum_active() const override;
    bool longpoll_active() const override;
    unsigned sessions_opened() const override;
    bool wait_session(unsigned seen, int seconds) override;
    bool next_stratum_work(source::CurrentWork &cur) override;
    bool fail_over(unsigned pool) override;

private:
    source::Pools &sup_;
};

// Benchmark mode: no server. Nothing is ever fetched or submitted.
class NoUpstream final : public Upstream {
public:
    source::Fetched fetch() override { return {}; }
    source::Attempt submit(const work::Work &) override { return source::Attempt::ok; }
    bool submit_old(unsigned) const override { return false; }
    bool stratum_active() const override { return false; }
    bool longpoll_active() const override { return false; }
    unsigned sessions_opened() const override { return 0; }
    bool wait_session(unsigned, int) override { return false; }
    bool next_stratum_work(source::CurrentWork &) override { return false; }
};

}  // namespace mining
