// The miners, the board, the submitter and the statistics put together
// (see mining/mining.h; threads and locks: mining/board.h).
#include "mining/mining.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mining/board.h"
#include "mining/miner.h"
#include "mining/stats.h"
#include "mining/submitter.h"
#include "mining/upstream.h"
#include "util/clock.h"
#include "util/log.h"

namespace mining {

namespace {

// The -a text of the configuration, as a user would write it.
std::string algo_option(const MiningConfig &c)
{
    std::string name = hash::algo_name(c.algo);
    if (c.algo == hash::Algo::scrypt && c.scrypt_n != 1024)
        name.append(":").append(std::to_string(c.scrypt_n));
    return name;
}

}  // namespace

struct Mining::Impl final : source::MinerSink {
    Impl(const MiningConfig &c, const hash::EngineChoice &e)
        : cfg(c), engines(e), flags(c.threads), board(flags), stats(c.threads, algo_option(c)),
          submitter({c.retries, c.fail_pause}, board, &stats)
    {
    }

    void share_result(unsigned pool, source::Verdict verdict, std::optional<std::string_view> reason) override
    {
        stats.share_result(pool, verdict, reason);
    }
    void share_discarded(unsigned pool, source::Discard why) override { stats.share_discarded(pool, why); }
    void give_up() override { submitter.give_up(); }

    // A miner thread's end. A failure ends the run: the work I/O thread
    // first, which Mining::wait() waits for.
    void miner_ended(util::Status s)
    {
        if (s)
            return;
        {
            std::lock_guard lock(failure_mutex);
            if (failure.ok())
                failure = std::move(s);
        }
        submitter.halt();
    }

    void stop_miners()
    {
        // Quit is raised before the flags, so a miner whose scan is cut short finds it at its next
        // loop test instead of taking more work.
        quit.raise();
        flags.raise_all();
        // Miners waiting for an answer or for room in the backlog are
        // released by the submitter's end.
        submitter.stop();
        for (std::thread &t : threads)
            t.join();
        // With the list empty, a later call, such as the destructor's after wait(), joins nothing
        // twice.
        threads.clear();
    }

    const MiningConfig cfg;
    const hash::EngineChoice engines;
    StopFlags flags;
    Board board;
    ShareStats stats;
    QuitSignal quit;
    Submitter submitter;
    std::unique_ptr<NoUpstream> none;  // benchmark mode
    source::Upstream *up = nullptr;
    std::unique_ptr<Crew> crew;
    std::vector<std::unique_ptr<Miner>> miners;
    std::vector<std::thread> threads;
    std::mutex failure_mutex;
    util::Status failure;  // under failure_mutex: the first miner's
};

Mining::Mining(const MiningConfig &cfg, const hash::EngineChoice &engines)
    : impl_(std::make_unique<Impl>(cfg, engines))
{
}

Mining::~Mining() { stop(); }

source::WorkBoard &Mining::board() { return impl_->board; }

source::MinerSink &Mining::sink() { return *impl_; }

util::Status Mining::start(source::Upstream *pools)
{
    Impl &m = *impl_;
    if (!pools) {
        m.none = std::make_unique<NoUpstream>();
        pools = m.none.get();
    }
    m.up = pools;
    m.crew.reset(new Crew{m.cfg, m.engines, m.board, m.flags, m.stats, m.submitter, *m.up, m.quit, {}});

    if (util::Status s = m.submitter.start(*m.up); !s)
        return s;
    for (int i = 0; i < m.cfg.threads; i++) {
        m.miners.push_back(std::make_unique<Miner>(i, *m.crew));
        Miner &miner = *m.miners.back();
        try {
            m.threads.emplace_back([&m, &miner] { m.miner_ended(miner.run()); });
        } catch (const std::system_error &) {
            m.stop_miners();
            return util::Failure{"thread " + std::to_string(i) + " create failed"};
        }
    }
    return {};
}

util::Status Mining::wait()
{
    impl_->submitter.join();
    // Nothing is fetched or submitted any more: the miners end too, before
    // the pools they may still call go away.
    impl_->stop_miners();
    // Every miner thread has ended: no lock needed.
    return impl_->failure;
}

Snapshot Mining::snapshot() const
{
    Impl &m = *impl_;
    Snapshot s;
    const double now = util::mono_time();
    s.thread_rates = m.stats.rates_at(now);
    s.hashes = m.stats.hashes();
    s.pools = m.stats.pools();
    const ShareStats::Verdicts last = m.stats.last_verdicts();
    const auto age = [now](const std::optional<double> &t) { return t ? std::optional(now - *t) : std::nullopt; };
    s.last_share_age = age(last.any);
    s.last_accepted_age = age(last.accepted);
    s.last_rejected_age = age(last.rejected);
    const source::CurrentWork cur = m.board.snapshot();
    if (cur.time != 0) {
        s.last_job_age = static_cast<double>(util::mono_seconds() - cur.time);
        s.target = cur.work.target;
    }
    return s;
}

void Mining::stop() { impl_->stop_miners(); }

}  // namespace mining
