// The pool list: the configured pools and a Supervisor for the active
// one, made when it becomes active (one left behind is kept 30 s for its
// shares). houndd mines on the first pool that works; when the active pool
// has used up its retries it moves to the next (after the last, back to
// the first), and every recheck seconds it tries the pools above the
// active one again, returning to the first that works.
//
// Work carries the index of the pool it came from (work::Work::pool), and
// a share goes only to that pool: to the active one as usual, to one left
// behind only while its Stratum session still stands (else it is dropped
// and counted). With a single pool this is the Supervisor alone, as before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "source/source.h"
#include "util/result.h"

namespace source {

struct PoolsConfig {
    // Every -o (or configuration file pool) in the order given, each
    // complete: its own URL, credentials, CA file and proxy; the rest
    // copied from the shared settings.
    std::vector<SourceConfig> list;
    int recheck = 300;  // --failover-recheck seconds
};

// One pool as the monitoring endpoint shows it.
struct PoolStatus {
    std::string url;  // without credentials
    bool active = false;
    bool up = false;  // the last contact with it worked
    std::optional<double> difficulty;  // share difficulty of the Stratum job in use (active pool only)
};

// What the miners call (Upstream) goes to the active pool's Supervisor,
// or to the pool a share's work came from; what a pool's sources report
// of the pool itself (PoolEvents) is judged here.
class Pools final : public Upstream, PoolEvents {
public:
    // cfg.list is not empty; board and sink (the miners' side) outlive the
    // object.
    Pools(const PoolsConfig &cfg, WorkBoard &board, MinerSink &sink);
    ~Pools() override;  // stop() and join
    Pools(const Pools &) = delete;
    Pools &operator=(const Pools &) = delete;

    // Starts the first pool's Supervisor (and, with several pools, the
    // recheck thread). Never throws: a thread that cannot be made is the
    // failure, for main to report.
    util::Status start();
    void stop();

    // As Supervisor's, on the active pool; the fetched work is stamped
    // with its pool's index.
    Fetched fetch() override;
    // To the pool the share's work came from (see above).
    Attempt submit(const work::Work &share) override;
    bool submit_old(unsigned pool) const override;
    // The board's work for the active pool; for one left behind the work it
    // had then or installed since.
    bool stale(const work::Work &share, const CurrentWork &board) const override;
    bool stratum_active() const override;
    bool longpoll_active() const override;
    unsigned sessions_opened() const override;
    bool wait_session(unsigned seen, int seconds) override;
    JobWork next_stratum_work() override;

    // Work I/O thread, or that pool's Stratum thread: that pool used up its
    // retries. It is failed; when it is the active one, the next takes over
    // (a recheck may have switched meanwhile, and then the active pool
    // stays). True with several pools; false with a single pool (the caller
    // gives up, as before).
    bool fail_over(unsigned pool) override;

    std::vector<PoolStatus> status() const;
    uint64_t switches() const;

private:
    // Only the active pool tells where the miners' work comes from.
    void work_from(unsigned pool, const std::string &url, std::optional<double> difficulty) override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace source
