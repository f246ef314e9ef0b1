// The figures of the monitoring endpoint (see app/monitor.h).
#include "app/monitor.h"

#include "hash/target.h"
#include "util/clock.h"
#include "util/version.h"

namespace app {

Monitor::Monitor(const Config &cfg, const hash::EngineChoice &engines, const mining::Mining &mining,
                 const source::Pools *pools)
    : cfg_(cfg), mining_(mining), pools_(pools), started_(util::mono_time())
{
    // Only the engine that mines is named: the other algorithm's is never run.
    if (cfg.mining.algo == hash::Algo::scrypt && engines.scrypt)
        engines_.push_back(engines.scrypt->name);
    else if (cfg.mining.algo == hash::Algo::sha256d && engines.sha256d)
        engines_.push_back(engines.sha256d->name);
}

api::Figures Monitor::figures() const
{
    api::Figures f;
    f.version = OREHOUND_VERSION;
    f.algo = hash::algo_name(cfg_.mining.algo);
    if (cfg_.mining.algo == hash::Algo::scrypt && cfg_.mining.scrypt_n != 1024)
        f.algo.append(":").append(std::to_string(cfg_.mining.scrypt_n));
    f.engines = engines_;
    f.uptime = util::mono_time() - started_;

    const mining::Snapshot s = mining_.snapshot();
    f.thread_rates = s.thread_rates;
    f.hashes = s.hashes;
    f.last_share_age = s.last_share_age;
    f.last_accepted_age = s.last_accepted_age;
    f.last_rejected_age = s.last_rejected_age;
    f.last_job_age = s.last_job_age;
    // Benchmark work has no target (all zero): nothing to show.
    if (s.target && *s.target != std::array<uint32_t, 8>{}) {
        // The pools' scrypt difficulty is 65536 times the one of the same
        // target in SHA-256d terms.
        f.difficulty = hash::target_to_diff(*s.target);
        if (cfg_.mining.algo == hash::Algo::scrypt)
            f.difficulty *= 65536.0;
        f.target = hash::target_hex(*s.target);
    }
    if (pools_) {
        const std::vector<source::PoolStatus> st = pools_->status();
        for (size_t i = 0; i < st.size(); i++) {
            api::PoolFigures p;
            p.url = st[i].url;
            p.active = st[i].active;
            p.up = st[i].up;
            p.difficulty = st[i].difficulty;
            if (i < s.pools.size()) {
                p.accepted = s.pools[i].accepted;
                p.rejected = s.pools[i].rejected;
                p.stale = s.pools[i].stale;
                p.dropped = s.pools[i].dropped;
            }
            f.pools.push_back(std::move(p));
        }
        f.switches = pools_->switches();
    }
    return f;
}

}  // namespace app
