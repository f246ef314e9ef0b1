// The work I/O thread (see mining/submitter.h).
#include "mining/submitter.h"

#include <system_error>

#include "util/log.h"

namespace mining {

void FetchReply::answer(source::Fetched f)
{
    // Notified under the lock: the asking miner may destroy the reply as
    // soon as it sees done_.
    std::lock_guard lock(mutex_);
    fetched_ = std::move(f);
    done_ = true;
    cv_.notify_all();
}

source::Fetched FetchReply::wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return std::move(fetched_);
}

Submitter::Submitter(const SubmitterConfig &cfg, Board &board, ShareStats *stats)
    : cfg_(cfg), board_(board), stats_(stats)
{
}

Submitter::~Submitter() { stop(); }

util::Status Submitter::start(source::Upstream &up)
{
    try {
        thread_ = std::thread([this, &up] { run(up); });
    } catch (const std::system_error &) {
        drain();
        return util::Failure{"workio thread create failed"};
    }
    return {};
}

void Submitter::join()
{
    if (thread_.joinable())
        thread_.join();
}

void Submitter::stop()
{
    halt();
    join();
    drain();
}

void Submitter::halt()
{
    stopping_.raise();
    queue_.close();
}

void Submitter::give_up() { queue_.push(Quit{}); }

bool Submitter::request(FetchReply &reply) { return queue_.push(Fetch{&reply}); }

bool Submitter::submit(work::Work share)
{
    {
        std::unique_lock lock(backlog_mutex_);
        backlog_cv_.wait(lock, [&] { return ended_ || backlog_ < submit_backlog; });
        if (ended_)
            return false;
        backlog_++;
    }
    Command cmd(std::in_place_type<Share>);
    std::get<Share>(cmd).share = std::move(share);
    if (!queue_.push(std::move(cmd))) {
        release_one();
        return false;
    }
    return true;
}

int Submitter::backlog() const
{
    std::lock_guard lock(backlog_mutex_);
    return backlog_;
}

void Submitter::release_one()
{
    {
        std::lock_guard lock(backlog_mutex_);
        backlog_--;
    }
    backlog_cv_.notify_one();
}

void Submitter::drain()
{
    queue_.close();
    {
        // Miners waiting for room end instead.
        std::lock_guard lock(backlog_mutex_);
        ended_ = true;
    }
    backlog_cv_.notify_all();
    while (auto cmd = queue_.pop()) {
        if (auto *f = std::get_if<Fetch>(&*cmd))
            f->reply->answer(source::Fetched{});  // failed
        else if (std::holds_alternative<Share>(*cmd))
            release_one();
    }
}

void Submitter::run(source::Upstream &up)
{
    bool ok = true;
    while (ok) {
        std::optional<Command> cmd = queue_.pop();
        if (!cmd || std::holds_alternative<Quit>(*cmd))
            break;
        if (auto *f = std::get_if<Fetch>(&*cmd)) {
            ok = handle_fetch(up, *f->reply);
        } else {
            ok = handle_share(up, std::get<Share>(*cmd).share);
            release_one();
        }
    }
    drain();
}

bool Submitter::handle_fetch(source::Upstream &up, FetchReply &reply)
{
    int failures = 0;
    std::optional<unsigned> pool;
    for (;;) {
        source::Fetched f = up.fetch();
        if (f.kind != source::Fetched::Kind::failed) {
            reply.answer(std::move(f));
            return true;
        }
        // The retries count for one pool: after a switch meanwhile (a
        // recheck) the pool asked now starts afresh.
        if (pool != f.pool) {
            pool = f.pool;
            failures = 0;
        }
        if (!may_retry(up, failures, Op::fetch, 0, f.pool)) {
            reply.answer(source::Fetched{});
            return false;
        }
    }
}

bool Submitter::handle_share(source::Upstream &up, const work::Work &share)
{
    int failures = 0;
    for (;;) {
        // Shares from work of a block that is no longer their pool's tip
        // are not sent, unless that pool takes old shares; tested on every
        // attempt, as a retry may outlive the block.
        bool stale = false;
        if (!up.submit_old(share.pool))
            stale = up.stale(share, board_.snapshot());
        if (stale) {
            applog_debug("DEBUG: stale work detected, discarding");
            if (stats_)
                stats_->share_discarded(share.pool, source::Discard::stale);
            return true;
        }
        // Counted before the attempt, so that a session opened while it
        // fails is not waited for.
        const unsigned session = up.sessions_opened();
        if (up.submit(share) == source::Attempt::ok)
            return true;
        // After a switch the share's pool is left behind: the pool list
        // drops it unless that pool can still take it.
        if (!may_retry(up, failures, Op::submit, session, share.pool))
            return false;
    }
}

// Sleeps before the next attempt, or says that the retries are used up
// (or that the thread is stopping). A Stratum share waits only until the
// Stratum thread has opened a session after the one counted as session (a
// share written to a connection that had just dropped can go out on the
// next one at once), at most as long. With several pools, used-up
// retries fail the pool they were made on (pool) instead, and the next
// one is tried at once with a count of its own.
bool Submitter::may_retry(source::Upstream &up, int &failures, Op op, unsigned session, unsigned pool)
{
    if (stopping_.raised())
        return false;
    if (cfg_.retries >= 0 && failures >= cfg_.retries) {
        if (up.fail_over(pool)) {
            failures = 0;
            return true;
        }
        applog(LOG_ERR, op == Op::fetch ? "json_rpc_call failed, terminating workio thread"
                                        : "...terminating workio thread");
        return false;
    }
    if (cfg_.retries >= 0)
        failures++;
    if (op == Op::fetch)
        applog(LOG_ERR, "json_rpc_call failed, retry after %d seconds", cfg_.fail_pause);
    else
        applog(LOG_ERR, "...retry after %d seconds", cfg_.fail_pause);
    if (op == Op::submit && up.stratum_active()) {
        // In steps of a second, so that stop() is seen.
        for (int i = 0; i < cfg_.fail_pause && !stopping_.raised(); i++) {
            if (up.wait_session(session, 1))
                break;
        }
    } else {
        stopping_.wait_for(cfg_.fail_pause);
    }
    return !stopping_.raised();
}

}  // namespace mining
