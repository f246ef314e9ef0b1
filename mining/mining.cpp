// The miners, the board, the submitter and the statistics put together
// (see mining/mining.h; threads and locks: mining/board.h).
#include "mining/mining.h"

#include <system_error>
#include <thread>
#include <vector>

#include "mining/board.h"
#include "mining/miner.h"
#include "mining/stats.h"
#include "mining/submitter.h"
#include "mining/upstream.h"
#include "source/supervisor.h"
#include "util/log.h"

namespace mining {

struct Mining::Impl final : source::MinerPort {
    Impl(const MiningConfig &c, const hash::EngineChoice &e)
        : cfg(c), engines(e), flags(c.threads), stats(c.threads), submitter({c.retries, c.fail_pause}, board)
    {
    }

    void with_current(const std::function<void(source::CurrentWork &)> &f) override { board.with_current(f); }
    void restart_miners() override { flags.raise_all(); }
    void share_result(bool accepted, const char *reason) override { stats.share_result(accepted, reason); }
    void give_up() override { submitter.give_up(); }

    void stop_miners()
    {
        quit.raise();
        flags.raise_all();
        // Miners waiting for an answer or for room in the backlog are
        // released by the submitter's end.
        submitter.stop();
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }

    const MiningConfig cfg;
    const hash::EngineChoice engines;
    Board board;
    StopFlags flags;
    ShareStats stats;
    QuitSignal quit;
    Submitter submitter;
    std::unique_ptr<Upstream> up;
    std::unique_ptr<Crew> crew;
    std::vector<std::unique_ptr<Miner>> miners;
    std::vector<std::thread> threads;
};

Mining::Mining(const MiningConfig &cfg, const hash::EngineChoice &engines)
    : impl_(std::make_unique<Impl>(cfg, engines))
{
}

Mining::~Mining() { stop(); }

source::MinerPort &Mining::port() { return *impl_; }

bool Mining::start(source::Supervisor *sup)
{
    Impl &m = *impl_;
    if (sup)
        m.up = std::make_unique<SupervisorUpstream>(*sup);
    else
        m.up = std::make_unique<NoUpstream>();
    m.crew.reset(new Crew{m.cfg, m.engines, m.board, m.flags, m.stats, m.submitter, *m.up, m.quit, {}});

    if (!m.submitter.start(*m.up)) {
        applog(LOG_ERR, "workio thread create failed");
        return false;
    }
    for (int i = 0; i < m.cfg.threads; i++) {
        m.miners.push_back(std::make_unique<Miner>(i, *m.crew));
        Miner &miner = *m.miners.back();
        // A thread that cannot be made is reported, not thrown.
        try {
            m.threads.emplace_back([&miner] { miner.run(); });
        } catch (const std::system_error &) {
            applog(LOG_ERR, "thread %d create failed", i);
            m.stop_miners();
            return false;
        }
    }
    return true;
}

void Mining::wait()
{
    impl_->submitter.join();
    // Nothing is fetched or submitted any more: the miners end too, before
    // the Supervisor they may still call goes away.
    impl_->stop_miners();
}

void Mining::stop() { impl_->stop_miners(); }

}  // namespace mining
