// Stratum session messages: subscription, authorization and the methods
// the server may call, over one net::StratumStream.
//
// Threads: the Stratum thread alone subscribes, authorizes, handles the
// server's methods and changes the URL. The session data and the job are
// guarded by the session's own lock, which work generation (next_work)
// takes on any thread; the stream's lock is never held with it (nothing is
// sent while it is held).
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

// The ids of the client's requests. A reply is the answer to the request
// with its id and to no other: an extension's error must not read as a
// failed authorization or a rejected share.
enum StratumRequestId : int {
    stratum_id_subscribe = 1,
    stratum_id_authorize = 2,
    stratum_id_extranonce_subscribe = 3,
    stratum_id_submit = 4,
    stratum_id_suggest_difficulty = 5,
};

// The integer id of a parsed reply; -1 when it has none (or another kind).
int stratum_reply_id(const json_t *reply);

// A pool that authorizes but sends no job this many seconds after the
// verdict is of no use: the attempt has failed.
constexpr int stratum_job_limit = 10;

// What handle_method made of one received line.
enum class [[nodiscard]] MethodResult {
    not_a_method,  // no JSON object with a "method" text: a reply
    handled,       // a server method, dealt with (an unknown one answered or let be)
    refused,       // a method of ours that refuses its parameters (or a missing id), or whose
                   // answer could not be sent
};

class StratumSession {
public:
    // What "client.reconnect" does: the session follows it (the default),
    // or logs it and stays (--no-redirect, and a probe of a backup pool).
    enum class Redirect { follow, ignore };
    struct Options {
        Redirect redirect;
        const std::atomic<bool> *stop;  // may be null; ends the waits for a reply
        unsigned pool;                  // the pool's index in the pool list (logged counting from 1)
    };
    // stream outlives the session.
    StratumSession(net::StratumStream &stream, Options options);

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
    // Whether subscribe_reply logs a reply that carries an error (an
    // unusable reply without one is always logged).
    enum class RpcErrors { logged, quiet };
    // Takes the session data from one subscription reply line. False when
    // the reply is unusable.
    bool subscribe_reply(std::string_view line, RpcErrors rpc_errors);
    // Sends "mining.authorize" (the password masked in the -P dump) and
    // reads lines until the reply with its id, which is the verdict.
    // Methods arriving before it are handled (one that cannot be used is
    // skipped, never taken as the verdict), the answers to the extension
    // requests taken (see extension_reply); a line that is not JSON fails
    // the authorization.
    bool authorize(const std::string &user, const std::string &pass);
    // After the authorization: handles the server's lines until a
    // "mining.notify" has been taken as the job since notify_count was
    // seen (one that came before the verdict counts), at most seconds.
    // Lines that are not server methods go to other, when given. False,
    // logged, when no job came in time; false too on a lost connection or
    // stop.
    bool wait_job(unsigned seen, int seconds, const std::function<void(const std::string &)> &other = {});
    // "mining.suggest_difficulty" with the difficulty (sent between
    // subscribe and authorize) and "mining.extranonce.subscribe" (after
    // authorize). Whatever becomes of them is harmless: their answers, and
    // a failed send, are logged at debug level only.
    void suggest_difficulty(double difficulty);
    void subscribe_extranonce();
    // A parsed reply with an extension request's id: logged at debug level.
    // False for any other id.
    bool extension_reply(const json_t *reply);
    // Handles one received line when it is a server method: those the
    // client knows ("mining.notify", "mining.set_difficulty",
    // "client.reconnect", "client.get_version", "client.show_message",
    // "mining.set_extranonce", "mining.ping"; names in any case), and any
    // other request, which gets a "Method not found" error reply when it
    // has an id and nothing when it is a notification. A line that is not
    // a method, and one that a method refuses, the caller reads as a reply
    // (a reply is judged by its id alone).
    MethodResult handle_method(std::string_view line);

    // Any thread: the job's next work (the share carries the job id,
    // extranonce2 and session); none without a job, unfit when the job was
    // laid out for another session. The caller installs it.
    JobWork next_work(hash::Algo algo);
    // Whether a share may still go to the pool: it was built in the
    // current session (one found before a reconnection or a
    // "mining.set_extranonce" that brought another extranonce1 carries the
    // old coinbase's merkle root, which the pool can only call invalid), and
    // after a "mining.set_extranonce" not yet in force, its job is the
    // current one.
    bool in_session(const work::StratumShare &share) const;
    // The share difficulty of the current job; nullopt before the first.
    std::optional<double> difficulty() const;

    // A copy of the session's state, for the Stratum thread's decisions.
    struct State {
        std::optional<std::string> session_id;
        work::StratumSessionIds ids;
        double next_difficulty = 1.0;
        std::optional<work::StratumJob> job;
        unsigned notify_count = 0;  // "mining.notify" lines taken as the job
        // From "mining.set_extranonce": the session values the next job is
        // laid out with (its session number already counted on).
        std::optional<work::StratumSessionIds> next_ids;
    };
    State state() const;

private:
    std::optional<std::string> read_line(int seconds);
    // result and error are taken over; a null error is sent as null.
    bool send_reply(const json_t *id, json_t *result, json_t *error = nullptr);
    MethodResult handle_notify(const json_t *params);
    MethodResult handle_set_difficulty(const json_t *params);
    MethodResult handle_reconnect(const json_t *params);
    MethodResult handle_get_version(const json_t *id);
    MethodResult handle_show_message(const json_t *id, const json_t *params);
    MethodResult handle_set_extranonce(const json_t *id, const json_t *params);
    bool send_extension(int id, const char *method, const std::string &params);

    net::StratumStream &stream_;
    const Redirect redirect_;
    const std::atomic<bool> *stop_;
    const unsigned pool_;
    std::string url_;
    unsigned redirects_ = 0;

    mutable std::mutex mutex_;  // guards state_
    State state_;
};

}  // namespace source
