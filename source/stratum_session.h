// Stratum session messages: subscription, authorization and the methods
// the server may call, over one net::StratumStream.
//
// Threads: the Stratum thread alone subscribes, authorizes, handles the
// server's methods and changes the URL. The session data and the job are
// guarded by the session's own lock, which work generation
// (next_work) takes on any thread with the board's lock held first; the
// stream's lock is never held with it (nothing is sent while it is held).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <jansson.h>

#include "hash/scan.h"
#include "net/stratum_stream.h"
#include "source/source.h"
#include "work/stratum_job.h"

namespace source {

// A pool that authorizes but sends no job this many seconds after the
// verdict is of no use: the attempt has failed.
constexpr int stratum_job_limit = 10;

class StratumSession {
public:
    // stream outlives the session. redirect: follow "client.reconnect"
    // (not --no-redirect). stop (may be null) ends the waits for a reply.
    StratumSession(net::StratumStream &stream, bool redirect, const std::atomic<bool> *stop = nullptr);

    // The URL connected to next; a reconnection request changes it.
    // Stratum thread only.
    const std::string &url() const { return url_; }
    void set_url(std::string url) { url_ = std::move(url); }
    // Counts the reconnection requests followed (Stratum thread only).
    unsigned redirects() const { return redirects_; }

    // Sends "mining.subscribe" (offering the stored session id for
    // resumption) and takes the session data from the reply: session id,
    // extranonce1, extranonce2_size; the next difficulty restarts at 1. A
    // reply that arrives but cannot be used is answered by one retry with
    // an empty parameter list. The stored job is not touched.
    bool subscribe();
    // Takes the session data from one subscription reply line. log_rpc_error:
    // also log a reply that carries an error. False when the reply is unusable.
    bool subscribe_reply(std::string_view line, bool log_rpc_error);
    // Sends "mining.authorize" (the password masked in the -P dump) and
    // reads lines until the first that is not a server method, which is
    // taken as the verdict. Methods arriving before it are handled; one
    // that cannot be used is skipped, never taken as the verdict.
    bool authorize(const std::string &user, const std::string &pass);
    // After the authorization: handles the server's lines until a
    // "mining.notify" has been taken as the job since notify_count was
    // seen (one that came before the verdict counts), at most seconds.
    // Lines that are not server methods go to other, when given. False,
    // logged, when no job came in time; false too on a lost connection or
    // stop.
    bool wait_job(unsigned seen, int seconds, const std::function<void(const std::string &)> &other = {});
    // Handles one received line when it is a server method the client
    // knows ("mining.notify", "mining.set_difficulty", "client.reconnect",
    // "client.get_version", "client.show_message"; names in any case).
    // False for anything else, which the caller then treats as a reply.
    bool handle_method(std::string_view line);

    // With the board's lock held, any thread: the job's next work into cur
    // (gen bumped; the share carries the job id, extranonce2 and session).
    // False with cur untouched without a job, and with cur.time = 0 when the
    // job was laid out for another session (the miners idle until a new job).
    bool next_work(CurrentWork &cur, hash::Algo algo);
    // Whether a share was built in the current session: one found before a
    // reconnection that brought another extranonce1 carries the old
    // coinbase's merkle root, which the pool can only call invalid.
    bool in_session(unsigned session) const;

    // A copy of the session's state, for the Stratum thread's decisions.
    struct State {
        std::optional<std::string> session_id;
        work::StratumSessionIds ids;
        double next_difficulty = 1.0;
        std::optional<work::StratumJob> job;
        unsigned notify_count = 0;  // "mining.notify" lines taken as the job
    };
    State state() const;

private:
    std::optional<std::string> read_line(int seconds);
    bool send_reply(const json_t *id, json_t *result);
    bool handle_notify(const json_t *params);
    bool handle_set_difficulty(const json_t *params);
    bool handle_reconnect(const json_t *params);
    bool handle_get_version(const json_t *id);
    bool handle_show_message(const json_t *id, const json_t *params);

    net::StratumStream &stream_;
    const bool redirect_;
    const std::atomic<bool> *stop_;
    std::string url_;
    unsigned redirects_ = 0;

    mutable std::mutex mutex_;  // guards state_
    State state_;
};

}  // namespace source
