// The Stratum source: the Stratum thread, which owns the connection for
// the whole run, keeps the board's work in step with the server's job and
// passes share verdicts on; and the "mining.submit" of shares.
//
// Threads: the Stratum thread alone connects, receives, handles server
// methods and changes the job; the work I/O thread only sends
// "mining.submit" lines (the stream's own lock serialises them); miners
// generate work from the job (the session's lock) and install it on the
// board themselves. The stream's lock is never held with the session's;
// the board's lock is a leaf. sessions_ (under session_mutex_) counts
// opened sessions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "net/stratum_stream.h"
#include "source/source.h"
#include "source/stratum_session.h"
#include "util/result.h"
#include "util/thread_queue.h"

namespace source {

// Silence longer than this means the connection is gone.
constexpr int stratum_silence_limit = 120;

class StratumSource {
public:
    // cfg and the ports outlive the object.
    StratumSource(const SourceConfig &cfg, const PoolPorts &ports);
    ~StratumSource();  // stop() and join
    StratumSource(const StratumSource &) = delete;
    StratumSource &operator=(const StratumSource &) = delete;

    // Starts the thread, which waits for its URL (go()). Never throws: a
    // thread that cannot be made is the failure "stratum thread create
    // failed", for the owner to report.
    util::Status start();
    bool started() const { return thread_.joinable(); }
    // The URL to mine on (configured, or an HTTP server's X-Stratum); the
    // first one counts. False once the thread has ended.
    bool go(std::string url);
    void stop();

    // The share as one "mining.submit" line on the connection.
    Attempt submit(const work::Work &share);

    StratumSession &session() { return session_; }
    unsigned sessions_opened() const;
    // Connected, subscribed and authorized now. Any thread.
    bool connected() const { return stream_.session_open(); }
    bool wait_session(unsigned seen, int seconds);

private:
    void run();
    bool connect_with_retries();
    bool return_to_configured_url();
    void session_opened();
    void update_work();
    void handle_reply(const std::string &line);
    bool wait_readable(int seconds);  // in slices; false on stop too
    void pause(int seconds);

    const SourceConfig &cfg_;
    const PoolPorts ports_;
    std::atomic<bool> stop_{false};
    net::StratumStream stream_;
    StratumSession session_;
    util::ThreadQueue<std::string> urls_;
    std::string configured_url_;  // Stratum thread only
    unsigned notify_seen_ = 0;    // what update_work last saw of notify_count (Stratum thread)

    mutable std::mutex session_mutex_;
    std::condition_variable session_cv_;
    unsigned sessions_ = 0;

    std::thread thread_;
};

}  // namespace source
