// Where work comes from and where shares go.
//
// A WorkSource is one kind of server (getwork, getblocktemplate, Stratum);
// the Supervisor (source/supervisor.h) owns them and decides which one is
// active. The miners are reached only through MinerPort, which mining/
// implements: a source never sees a miner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The miners' current work, as the board holds it under its lock.
struct CurrentWork {
    work::Work work;
    int64_t time = 0;  // util::mono_seconds() of the last renewal; 0: no usable work
    uint64_t gen = 0;  // bumped by every writer that installs new work
};

// What a source may do to the miners; implemented in mining/.
class MinerPort {
public:
    virtual ~MinerPort() = default;
    // Runs f with the board's lock held. Lock order: the board's lock
    // first, then a source's own locks.
    virtual void with_current(const std::function<void(CurrentWork &)> &f) = 0;
    // Raises every miner's stop flag; takes no lock.
    virtual void restart_miners() = 0;
    // Counts one verdict and logs the "accepted: ..." line; reason may be null.
    virtual void share_result(bool accepted, const char *reason) = 0;
    // The same for the pool of that index (the pool list's ports say
    // which pool a source belongs to); one pool: index 0.
    virtual void share_result_of(unsigned pool, bool accepted, const char *reason)
    {
        (void)pool;
        share_result(accepted, reason);
    }
    // A share of that pool not sent: its work was stale, or (dropped) its
    // pool was left behind and can no longer take it.
    virtual void share_discarded(unsigned pool, bool dropped)
    {
        (void)pool;
        (void)dropped;
    }
    // The retries are used up: the work I/O thread ends, and the process with it.
    virtual void give_up() = 0;
    // The retries of this source's pool are used up: true when the pool
    // list moves on (or had already left the pool), and nothing ends;
    // false when there is no other pool (the caller gives up).
    virtual bool fail_over() { return false; }
    // Work from url was installed (or fetched for the miners to install);
    // difficulty: the Stratum job's, none over HTTP. The pool list tells
    // the operator where the work comes from (source/work_origin.h).
    virtual void work_from(const std::string &url, std::optional<double> difficulty)
    {
        (void)url;
        (void)difficulty;
    }
};

enum class [[nodiscard]] Attempt { ok, failed };  // failed: retried by the caller after the pause

struct Fetched {
    enum class Kind { work, failed, switched };  // switched: Stratum took over
    Kind kind = Kind::failed;
    work::Work work;
    unsigned pool = 0;  // the pool asked (the pool list says which)
};

// One kind of server.
class WorkSource {
public:
    virtual ~WorkSource() = default;
    virtual Fetched fetch() = 0;
    virtual Attempt submit(const work::Work &share) = 0;
};

}  // namespace source
