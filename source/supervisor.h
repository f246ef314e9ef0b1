// The Supervisor owns which source is active and applies every switch and
// fall-back in one place: getblocktemplate to getwork, an X-Stratum header
// to Stratum, an X-Long-Polling header or a template's long-poll id to long
// polling. It owns the long-poll thread and the Stratum thread.
#pragma once

#include <memory>
#include <optional>

#include "source/source.h"
#include "util/result.h"

namespace source {

class Supervisor {
public:
    // The ports outlive the object; cfg.pool names the pool in every report.
    Supervisor(const SourceConfig &cfg, const PoolPorts &ports);
    ~Supervisor();  // stop() and join
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    // Starts the threads the configuration calls for (a Stratum URL: the
    // Stratum thread at once). Never throws: a handle or thread that cannot
    // be made is the failure, for the owner to report.
    util::Status start();
    void stop();

    // Work I/O thread only.
    // getblocktemplate with its getwork fall-back, or getwork; Stratum: switched.
    Fetched fetch();
    // The session and kind checks, then the right protocol; verdicts go to
    // MinerSink::share_result.
    Attempt submit(const work::Work &share);
    // The server takes shares of an old block (a long poll's "submitold").
    bool submit_old() const;

    // Any thread.
    bool stratum_active() const;
    bool longpoll_active() const;
    // A Stratum session is open now.
    bool stratum_connected() const;
    // The share difficulty of the Stratum job in use; nullopt without one
    // (and over HTTP).
    std::optional<double> stratum_difficulty() const;
    // Stratum sessions opened (connected, subscribed and authorized) so far.
    unsigned sessions_opened() const;
    // Waits until a session opens after the one counted as seen, at most
    // seconds; true when one did. A share that could not be written to a
    // connection that had just dropped goes out on the next one at once.
    bool wait_session(unsigned seen, int seconds);

    // The current job's next work, for the caller to install (see
    // StratumSession::next_work).
    JobWork next_stratum_work();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace source
