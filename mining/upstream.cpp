// The Supervisor behind the Upstream interface (see mining/upstream.h).
#include "mining/upstream.h"

#include "source/supervisor.h"

namespace mining {

source::Fetched SupervisorUpstream::fetch() { return sup_.fetch(); }
source::Attempt SupervisorUpstream::submit(const work::Work &share) { return sup_.submit(share); }
bool SupervisorUpstream::submit_old() const { return sup_.submit_old(); }
bool SupervisorUpstream::stratum_active() const { return sup_.stratum_active(); }
bool SupervisorUpstream::longpoll_active() const { return sup_.longpoll_active(); }
unsigned SupervisorUpstream::sessions_opened() const { return sup_.sessions_opened(); }
bool SupervisorUpstream::wait_session(unsigned seen, int seconds) { return sup_.wait_session(seen, seconds); }
bool SupervisorUpstream::next_stratum_work(source::CurrentWork &cur) { return sup_.next_stratum_work(cur); }

}  // namespace mining
