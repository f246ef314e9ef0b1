// The pool list behind the Upstream interface (see mining/upstream.h).
#include "mining/upstream.h"

#include "source/pools.h"

namespace mining {

source::Fetched PoolsUpstream::fetch() { return sup_.fetch(); }
source::Attempt PoolsUpstream::submit(const work::Work &share) { return sup_.submit(share); }
bool PoolsUpstream::submit_old(unsigned pool) const { return sup_.submit_old(pool); }
bool PoolsUpstream::stale(const work::Work &share, const source::CurrentWork &board) const
{
    return sup_.stale(share, board);
}
bool PoolsUpstream::stratum_active() const { return sup_.stratum_active(); }
bool PoolsUpstream::longpoll_active() const { return sup_.longpoll_active(); }
unsigned PoolsUpstream::sessions_opened() const { return sup_.sessions_opened(); }
bool PoolsUpstream::wait_session(unsigned seen, int seconds) { return sup_.wait_session(seen, seconds); }
bool PoolsUpstream::next_stratum_work(source::CurrentWork &cur) { return sup_.next_stratum_work(cur); }
bool PoolsUpstream::fail_over(unsigned pool) { return sup_.fail_over(pool); }

}  // namespace mining
