// Where work comes from and where shares go.
//
// A Supervisor (source/supervisor.h) owns the sources of one pool's kinds
// of server (getwork, getblocktemplate, Stratum) and decides which one is
// active; the pool list (source/pools.h) makes one for the active pool and
// owns the Supervisors. Each port has one job: a source reaches the miners' work
// through a WorkBoard, reports verdicts to the MinerSink and pool events to
// the PoolEvents; the miners reach the pools through the Upstream, which
// the pool list implements. A source never sees a miner thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hash/scan.h"
#include "net/connection.h"
#include "work/block_template.h"
#include "work/work.h"

namespace source {

struct SourceConfig {
    std::string url;             // -o, credentials taken out; never empty here
    std::string user, pass;      // -u/-p, -O or the URL (Stratum authorize, mining.submit)
    std::string userpass;        // "user:pass" for HTTP Basic
    bool want_longpoll = true;   // not --no-longpoll
    bool want_stratum = true;    // not --no-stratum
    bool allow_getwork = true;   // not --no-getwork
    bool want_gbt = true;        // not --no-gbt
    work::Payout payout;         // --coinbase-addr script, --coinbase-sig
    int retries = -1;            // -r; -1: for ever
    int fail_pause = 30;         // -R seconds
    hash::Algo algo = hash::Algo::scrypt;  // Stratum share targets
    std::optional<double> suggest_difficulty;  // --suggest-diff: asked of a Stratum pool on every connection
    unsigned pool = 0;           // index in the pool list (set by source::Pools)
    net::ConnectionSettings net;
};

// The miners' current work, as one copy of the board's record. Its rules,
// for whoever holds a record under its lock (the board, a pool's kept work):
struct CurrentWork {
    work::Work work;
    int64_t time = 0;  // util::mono_seconds() of the last renewal; 0: no usable work
    uint64_t gen = 0;  // bumped by every install of new work

    // New work with that time; gen bumped.
    void install(work::Work w, int64_t t)
    {
        work = std::move(w);
        time = t;
        gen++;
    }
    // The same unless something was installed since gen was seen.
    bool install_if(uint64_t seen, work::Work w, int64_t t)
    {
        if (gen != seen)
            return false;
        install(std::move(w), t);
        return true;
    }
    // The work leaves (time 0, gen bumped); returns what it was.
    CurrentWork withdraw()
    {
        CurrentWork was = *this;
        time = 0;
        gen++;
        return was;
    }
};

// The miners' work as a source may change it (implemented in mining/; the
// pool list gives each of its pools a view of its own, source/pools.h).
// Every operation takes the board's lock inside and calls nothing out
// while it holds it, so that lock is a leaf: a source may hold its own
// locks while it calls these.
class WorkBoard {
public:
    virtual ~WorkBoard() = default;
    // A copy of the record (the block's transaction text is shared).
    virtual CurrentWork snapshot() const = 0;
    // New work with that time; gen bumped.
    virtual void install(work::Work w, int64_t time) = 0;
    // The same unless something was installed since gen was seen; true
    // when installed.
    virtual bool install_if(uint64_t seen, work::Work w, int64_t time) = 0;
    // The work counts as new from time on (a repeated job notification).
    virtual void renew(int64_t time) = 0;
    // The work counts as seconds older (a long poll that got no reply).
    virtual void age(int64_t seconds) = 0;
    // No usable work: the miners wait (time 0).
    virtual void expire() = 0;
    // Takes the work away (time 0, gen bumped) and returns what it was.
    virtual CurrentWork withdraw() = 0;
    // Raises every miner's stop flag; takes no lock.
    virtual void restart_miners() = 0;
};

// A pool's verdict on a share.
enum class Verdict { accepted, rejected };
// Why a share was not sent: its work's block was no longer its pool's, or
// its pool was left behind and could no longer take it.
enum class Discard { stale, dropped };

// What becomes of shares, reported to the miners' side (implemented in
// mining/): every report names the pool (SourceConfig::pool).
class MinerSink {
public:
    virtual ~MinerSink() = default;
    // Counts one verdict and logs the "accepted: ..." line; the reason is
    // the server's text, when it gave one.
    virtual void share_result(unsigned pool, Verdict verdict, std::optional<std::string_view> reason) = 0;
    virtual void share_discarded(unsigned pool, Discard why) = 0;
    // The retries are used up and no other pool takes over: the work I/O
    // thread ends, and the process with it.
    virtual void give_up() = 0;
};

// What a source tells its pool list (implemented by source::Pools).
class PoolEvents {
public:
    virtual ~PoolEvents() = default;
    // The pool's Stratum thread used up its retries. True when the pool
    // list moves on (or had already left the pool); false when there is
    // no other pool (the caller gives up).
    [[nodiscard]] virtual bool fail_over(unsigned pool) = 0;
    // Work from url was installed (or fetched for the miners to install);
    // difficulty: the Stratum job's, none over HTTP. The pool list tells
    // the operator where the work comes from (source/work_origin.h).
    virtual void work_from(unsigned pool, const std::string &url, std::optional<double> difficulty) = 0;
};

// The three ports one pool's Supervisor and its sources reach; each
// outlives them.
struct PoolPorts {
    WorkBoard &board;
    MinerSink &sink;
    PoolEvents &events;
};

enum class [[nodiscard]] Attempt { ok, failed };  // failed: retried by the caller after the pause

struct [[nodiscard]] Fetched {
    enum class Kind { work, failed, switched };  // switched: Stratum took over
    Kind kind = Kind::failed;
    work::Work work;
    unsigned pool = 0;  // the pool asked (the pool list says which)
};

// The Stratum job's next work, made on demand (a new extranonce2).
struct [[nodiscard]] JobWork {
    // none: no job yet; unfit: the job was laid out for another session
    // (the miners idle until a new job comes).
    enum class Kind { none, unfit, work };
    Kind kind = Kind::none;
    work::Work work;
};

// What the miners and the work I/O thread call (mining/): implemented by
// the pool list (source/pools.h), and by mining::NoUpstream for the
// benchmark, which has no server.
class Upstream {
public:
    virtual ~Upstream() = default;
    // Work I/O thread only.
    virtual Fetched fetch() = 0;
    virtual Attempt submit(const work::Work &share) = 0;
    // Whether the pool of that index takes shares of an old block.
    virtual bool submit_old(unsigned pool) const = 0;
    // Whether the share's block is no longer its pool's; board: a snapshot
    // of the miners' work.
    virtual bool stale(const work::Work &share, const CurrentWork &board) const = 0;
    // Work I/O thread: that pool used up its retries. True when the pool
    // list goes on without it (the caller counts its retries afresh);
    // false when there is no other pool (the caller gives up).
    [[nodiscard]] virtual bool fail_over(unsigned pool) = 0;
    // Any thread.
    virtual bool stratum_active() const = 0;
    virtual bool longpoll_active() const = 0;
    // Stratum sessions opened so far, and the wait for the next one (see
    // source::Supervisor).
    virtual unsigned sessions_opened() const = 0;
    virtual bool wait_session(unsigned seen, int seconds) = 0;
    // The active pool's Stratum job's next work, stamped with its pool.
    virtual JobWork next_stratum_work() = 0;
};

}  // namespace source
