// The pool list (see source/pools.h).
//
// Threads and locks: the work I/O thread calls fetch/submit/fail_over; the
// miners call stratum_active, next_stratum_work and the like; a pool's
// Stratum thread may report its failure (fail_over) and reaches the board
// through its pool's view; the recheck thread tries the other pools and
// retires supervisors left behind. mutex guards the active supervisor, the
// retired ones, the pools' states and the work kept for pools left behind;
// the board's lock (a leaf) is taken inside it, and nothing that waits is
// done while it is held.
#include "source/pools.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "source/pool_probe.h"
#include "source/supervisor.h"
#include "source/work_origin.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/printable.h"

namespace source {

namespace {

// A supervisor left behind keeps its connection this long, for the
// verdicts on shares sent just before the switch and for shares still
// queued for it.
constexpr int retire_grace = 30;

}  // namespace

struct Pools::Impl {
    // One pool's view of the miners' board: only the active pool reaches
    // the miners' work (stamped with its index); a pool left behind keeps
    // its own, for the stale test of its queued shares. Under the pool
    // list's mutex, so that a switch sees each pool's work in step.
    class PoolBoard final : public WorkBoard {
    public:
        PoolBoard(Impl &pools, unsigned index) : pools_(pools), index_(index) {}
        CurrentWork snapshot() const override
        {
            std::lock_guard lock(pools_.mutex);
            return active() ? pools_.board.snapshot() : kept_;
        }
        void install(work::Work w, int64_t time) override
        {
            std::lock_guard lock(pools_.mutex);
            w.pool = index_;
            if (active())
                pools_.board.install(std::move(w), time);
            else
                kept_.install(std::move(w), time);
        }
        bool install_if(uint64_t seen, work::Work w, int64_t time) override
        {
            std::lock_guard lock(pools_.mutex);
            w.pool = index_;
            return active() ? pools_.board.install_if(seen, std::move(w), time)
                            : kept_.install_if(seen, std::move(w), time);
        }
        void renew(int64_t time) override
        {
            std::lock_guard lock(pools_.mutex);
            if (active())
                pools_.board.renew(time);
            else
                kept_.time = time;
        }
        void age(int64_t seconds) override
        {
            std::lock_guard lock(pools_.mutex);
            if (active())
                pools_.board.age(seconds);
            else
                kept_.time -= seconds;
        }
        void expire() override
        {
            std::lock_guard lock(pools_.mutex);
            if (active())
                pools_.board.expire();
            else
                kept_.time = 0;
        }
        CurrentWork withdraw() override
        {
            std::lock_guard lock(pools_.mutex);
            return active() ? pools_.board.withdraw() : kept_.withdraw();
        }
        void restart_miners() override
        {
            if (pools_.active == index_)
                pools_.board.restart_miners();
        }
        // Under the mutex: the work this pool had when it was left, and
        // what it installed since.
        void keep(CurrentWork cur) { kept_ = std::move(cur); }
        const CurrentWork &kept() const { return kept_; }

    private:
        bool active() const { return pools_.active == index_; }

        Impl &pools_;
        const unsigned index_;
        CurrentWork kept_;  // an inactive pool's work, under the mutex
    };

    struct Slot {
        SourceConfig cfg;
        std::unique_ptr<PoolBoard> board;
        bool up = false;      // the last contact worked (under mutex)
        bool failed = false;  // left behind after its retries: its connection is gone (under mutex)
    };

    struct Retired {
        std::shared_ptr<Supervisor> sup;
        unsigned pool;
        int64_t until;  // util::mono_seconds()
    };

    Impl(const PoolsConfig &c, WorkBoard &b, MinerSink &s, PoolEvents &e) : cfg(c), board(b), sink(s), events(e)
    {
        for (unsigned i = 0; i < cfg.list.size(); i++) {
            slots.push_back(Slot{cfg.list[i], nullptr});
            slots.back().cfg.pool = i;
            slots.back().board = std::make_unique<PoolBoard>(*this, i);
        }
        current = make_supervisor(0);
    }

    std::shared_ptr<Supervisor> make_supervisor(unsigned pool)
    {
        return std::make_shared<Supervisor>(slots[pool].cfg, PoolPorts{*slots[pool].board, sink, events});
    }
    bool several() const { return slots.size() > 1; }
    std::shared_ptr<Supervisor> active_sup(unsigned *index = nullptr) const
    {
        std::lock_guard lock(mutex);
        if (index)
            *index = active;
        return current;
    }
    bool pool_failed(unsigned index);
    bool switch_to(unsigned to);
    std::shared_ptr<Supervisor> sup_of(unsigned pool) const;
    void recheck_loop();
    void recheck();
    // Which retired Supervisors expire_retired stops: those whose time is
    // up, or all of them (at the end).
    enum class Expiry { due, all };
    void expire_retired(Expiry which);

    const PoolsConfig cfg;
    WorkBoard &board;  // the miners'
    MinerSink &sink;
    PoolEvents &events;  // the owner
    std::vector<Slot> slots;

    mutable std::mutex mutex;
    std::condition_variable cv;  // the recheck thread's sleep
    bool stopping = false;
    std::atomic<unsigned> active{0};
    std::shared_ptr<Supervisor> current;
    std::vector<Retired> retired;
    uint64_t switches = 0;
    PoolProbe *probe = nullptr;  // the recheck under way
    WorkOrigin origin;
    std::thread watcher;
};

// A pool used up its retries (on the work I/O thread, or on its Stratum
// thread through fail_over): it is failed, and when it is the active one the
// next takes over. False with a single pool: the caller gives up, as before.
bool Pools::Impl::pool_failed(unsigned index)
{
    if (!several())
        return false;
    {
        std::lock_guard lock(mutex);
        slots[index].up = false;
        slots[index].failed = true;
        if (index != active || stopping)
            return true;
    }
    switch_to((index + 1) % static_cast<unsigned>(slots.size()));
    return true;
}

// The supervisor of a pool: the active one, or the newest that pool had
// while it is still kept; null when there is none.
std::shared_ptr<Supervisor> Pools::Impl::sup_of(unsigned pool) const
{
    std::lock_guard lock(mutex);
    if (pool == active)
        return current;
    if (pool >= slots.size() || slots[pool].failed)
        return nullptr;
    for (auto it = retired.rbegin(); it != retired.rend(); ++it) {
        if (it->pool == pool)
            return it->sup;
    }
    return nullptr;
}

// Makes pool to the active one. The supervisor left behind is retired, not
// stopped: it may be the caller's own (a Stratum thread reporting failure).
// All of it under the mutex: the stale test of a share and every pool's
// board see the active index and the work each pool has in step.
bool Pools::Impl::switch_to(unsigned to)
{
    auto next = make_supervisor(to);
    {
        std::lock_guard lock(mutex);
        const unsigned from = active;
        if (stopping || to == from)
            return false;
        applog(LOG_WARNING, "Switching from pool %u (%s) to pool %u (%s)", from + 1,
               util::printable(slots[from].cfg.url).c_str(), to + 1, util::printable(slots[to].cfg.url).c_str());
        // A Stratum pool's state was read live while it was active; it is
        // kept as it is now until the next recheck tries the pool.
        if (current->stratum_active() && !slots[from].failed)
            slots[from].up = current->stratum_connected();
        retired.push_back(Retired{std::move(current), from, util::mono_seconds() + retire_grace});
        current = next;
        slots[to].failed = false;
        // The old pool's work leaves the board, and stays that pool's own
        // (its queued shares are judged against it); a fetch answer still
        // under way for it is refused by the generation bump.
        slots[from].board->keep(board.withdraw());
        active = to;
        switches++;
    }
    board.restart_miners();
    if (util::Status st = next->start(); !st) {
        applog(LOG_ERR, "%s", st.failure().text.c_str());
        std::lock_guard lock(mutex);
        slots[to].up = false;
    }
    return true;
}

void Pools::Impl::expire_retired(Expiry which)
{
    std::vector<std::shared_ptr<Supervisor>> done;
    {
        std::lock_guard lock(mutex);
        const int64_t now = util::mono_seconds();
        for (auto it = retired.begin(); it != retired.end();) {
            if (which == Expiry::all || now >= it->until) {
                done.push_back(std::move(it->sup));
                it = retired.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Stopped outside the lock: their threads may be reporting to us.
    for (auto &s : done)
        s->stop();
}

// One round: the pools above the active one in order, until one works
// (it takes over); those below it only for their state.
void Pools::Impl::recheck()
{
    for (unsigned i = 0; i < slots.size(); i++) {
        if (i == active)
            continue;
        PoolProbe p(slots[i].cfg);
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            probe = &p;
        }
        const bool ok = p.run();
        bool take = false;
        {
            std::lock_guard lock(mutex);
            probe = nullptr;
            if (stopping)
                return;
            slots[i].up = ok;
            take = ok && i < active;
        }
        if (take && switch_to(i))
            return;
    }
}

void Pools::Impl::recheck_loop()
{
    // A first round at once tells the backups' states.
    int64_t next_round = util::mono_seconds();
    for (;;) {
        expire_retired(Expiry::due);
        if (util::mono_seconds() >= next_round) {
            recheck();
            next_round = util::mono_seconds() + cfg.recheck;
        }
        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; }))
            return;
    }
}

Pools::Pools(const PoolsConfig &cfg, WorkBoard &board, MinerSink &sink)
    : impl_(std::make_unique<Impl>(cfg, board, sink, static_cast<PoolEvents &>(*this)))
{
}

Pools::~Pools() { stop(); }

util::Status Pools::start()
{
    Impl &p = *impl_;
    if (util::Status st = p.current->start(); !st)
        return st;
    if (p.several()) {
        try {
            p.watcher = std::thread([&p] { p.recheck_loop(); });
        } catch (const std::system_error &) {
            return util::Failure{"failover thread create failed"};
        }
    }
    return {};
}

void Pools::stop()
{
    Impl &p = *impl_;
    std::shared_ptr<Supervisor> cur;
    {
        std::lock_guard lock(p.mutex);
        p.stopping = true;
        if (p.probe)
            p.probe->cancel();
        cur = p.current;
    }
    p.cv.notify_all();
    if (p.watcher.joinable())
        p.watcher.join();
    if (cur)
        cur->stop();
    p.expire_retired(Impl::Expiry::all);
}

Fetched Pools::fetch()
{
    unsigned index;
    std::shared_ptr<Supervisor> sup = impl_->active_sup(&index);
    Fetched f = sup->fetch();
    f.pool = index;
    if (f.kind == Fetched::Kind::work)
        f.work.pool = index;
    if (f.kind != Fetched::Kind::switched) {
        std::lock_guard lock(impl_->mutex);
        impl_->slots[index].up = f.kind == Fetched::Kind::work;
    }
    return f;
}

Attempt Pools::submit(const work::Work &share)
{
    Impl &p = *impl_;
    unsigned active;
    std::shared_ptr<Supervisor> cur = p.active_sup(&active);
    if (share.pool == active)
        return cur->submit(share);
    std::shared_ptr<Supervisor> sup = p.sup_of(share.pool);
    // A pool left behind: one try on its own connection, if it still
    // stands. Its failure is no reason to retry, nor to leave the active pool.
    if (sup) {
        const bool stratum = std::holds_alternative<work::StratumShare>(share.submit);
        if ((!stratum || sup->stratum_connected()) && sup->submit(share) == Attempt::ok)
            return Attempt::ok;
    }
    applog_debug("DEBUG: share for a pool left behind, dropped");
    p.sink.share_discarded(share.pool, Discard::dropped);
    return Attempt::ok;
}

bool Pools::submit_old(unsigned pool) const
{
    std::shared_ptr<Supervisor> sup = impl_->sup_of(pool);
    return sup && sup->submit_old();
}

bool Pools::stale(const work::Work &share, const CurrentWork &board) const
{
    const Impl &p = *impl_;
    std::lock_guard lock(p.mutex);
    if (share.pool == p.active || share.pool >= p.slots.size())
        return !share.same_block(board.work);
    return !share.same_block(p.slots[share.pool].board->kept().work);
}


bool Pools::stratum_active() const { return impl_->active_sup()->stratum_active(); }
bool Pools::longpoll_active() const { return impl_->active_sup()->longpoll_active(); }
unsigned Pools::sessions_opened() const { return impl_->active_sup()->sessions_opened(); }
bool Pools::wait_session(unsigned seen, int seconds) { return impl_->active_sup()->wait_session(seen, seconds); }

JobWork Pools::next_stratum_work()
{
    unsigned index;
    std::shared_ptr<Supervisor> sup = impl_->active_sup(&index);
    JobWork next = sup->next_stratum_work();
    next.work.pool = index;
    return next;
}

bool Pools::fail_over(unsigned pool)
{
    return impl_->pool_failed(pool);
}

void Pools::work_from(unsigned pool, const std::string &url, std::optional<double> difficulty)
{
    if (impl_->active == pool)
        impl_->origin.report(pool, url, difficulty);
}

std::vector<PoolStatus> Pools::status() const
{
    const Impl &p = *impl_;
    std::shared_ptr<Supervisor> cur;
    std::vector<PoolStatus> out;
    unsigned active;
    {
        std::lock_guard lock(p.mutex);
        cur = p.current;
        active = p.active;
        for (unsigned i = 0; i < p.slots.size(); i++)
            out.push_back(PoolStatus{p.slots[i].cfg.url, i == p.active, p.slots[i].up, std::nullopt});
    }
    // A Stratum pool is up while its session is open.
    if (cur->stratum_active())
        out[active].up = cur->stratum_connected();
    out[active].difficulty = cur->stratum_difficulty();
    return out;
}

uint64_t Pools::switches() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->switches;
}

}  // namespace source
