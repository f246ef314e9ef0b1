// The benchmark's upstream: no server. The miners and the work I/O thread
// reach the pools through source::Upstream, which the pool list implements
// (source/pools.h); without a pool list they run against this.
#pragma once

#include "source/source.h"

namespace mining {

// Nothing is ever fetched or submitted: benchmark work is made by the
// miners themselves, and its hits only count as hashes.
class NoUpstream final : public source::Upstream {
public:
    source::Fetched fetch() override { return {}; }
    source::Attempt submit(const work::Work &) override { return source::Attempt::ok; }
    bool submit_old(unsigned) const override { return false; }
    bool stale(const work::Work &, const source::CurrentWork &) const override { return false; }
    bool fail_over(unsigned) override { return false; }
    bool stratum_active() const override { return false; }
    bool longpoll_active() const override { return false; }
    unsigned sessions_opened() const override { return 0; }
    bool wait_session(unsigned, int) override { return false; }
    source::JobWork next_stratum_work() override { return {}; }
};

}  // namespace mining
