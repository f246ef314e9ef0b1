// The Stratum thread and share submission (see source/stratum_source.h).
#include "source/stratum_source.h"

#include <chrono>
#include <system_error>

#include "source/text.h"
#include "source/work_origin.h"
#include "util/clock.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/log.h"
#include "util/printable.h"

namespace source {

StratumSource::StratumSource(const SourceConfig &cfg, const PoolPorts &ports)
    : cfg_(cfg), ports_(ports), stream_(cfg.net),
      session_(stream_, {.redirect = cfg.net.redirect ? StratumSession::Redirect::follow : StratumSession::Redirect::ignore,
                         .stop = &stop_,
                         .pool = cfg.pool})
{
}

StratumSource::~StratumSource()
{
    stop();
}

util::Status StratumSource::start()
{
    if (thread_.joinable())
        return {};
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return util::Failure{"stratum thread create failed"};
    }
    return {};
}

bool StratumSource::go(std::string url)
{
    return urls_.push(std::move(url));
}

void StratumSource::stop()
{
    {
        std::lock_guard lock(session_mutex_);
        stop_ = true;
    }
    session_cv_.notify_all();
    urls_.close();
    stream_.cancel();  // a connection attempt or a wait for a line ends too
    if (thread_.joinable())
        thread_.join();
}

unsigned StratumSource::sessions_opened() const
{
    std::lock_guard lock(session_mutex_);
    return sessions_;
}

void StratumSource::session_opened()
{
    {
        std::lock_guard lock(session_mutex_);
        sessions_++;
    }
    session_cv_.notify_all();
}

bool StratumSource::wait_session(unsigned seen, int seconds)
{
    std::unique_lock lock(session_mutex_);
    session_cv_.wait_for(lock, std::chrono::seconds(seconds > 0 ? seconds : 0),
                         [&] { return sessions_ != seen || stop_; });
    return sessions_ != seen;
}

void StratumSource::pause(int seconds)
{
    std::unique_lock lock(session_mutex_);
    session_cv_.wait_for(lock, std::chrono::seconds(seconds > 0 ? seconds : 0), [&] { return stop_.load(); });
}

bool StratumSource::wait_readable(int seconds)
{
    for (int waited = 0; waited < seconds; waited++) {
        if (stop_)
            return false;
        if (stream_.wait_readable(1))
            return true;
    }
    return false;
}

Attempt StratumSource::submit(const work::Work &share)
{
    const auto *s = std::get_if<work::StratumShare>(&share.submit);
    // The user name and the pool's job id are outside input: escaped, they
    // cannot change the line.
    if (!s || !stream_.send_in_session("{\"method\": \"mining.submit\", \"params\": [\"" + util::json_escape(cfg_.user) +
                                 "\", \"" + util::json_escape(s->job_id) + "\", \"" + util::hex(s->extranonce2) +
                                 "\", \"" + word_le_hex(share.data[17]) + "\", \"" + word_le_hex(share.data[19]) +
                                 "\"], \"id\":" + std::to_string(stratum_id_submit) + "}")) {
        applog(LOG_ERR, "submit_upstream_work stratum_send_line failed");
        return Attempt::failed;
    }
    return Attempt::ok;
}

// After a failed connection to the URL a reconnection request gave: back
// to the configured one. False when already there.
bool StratumSource::return_to_configured_url()
{
    if (configured_url_.empty() || session_.url() == configured_url_)
        return false;
    applog(LOG_NOTICE, "Returning to %s", shown_url(configured_url_).c_str());
    session_.set_url(configured_url_);
    return true;
}

// Connects, subscribes and authorizes until all three succeed and the pool
// has sent a job; false when the retries are used up (another pool takes
// over, or the work I/O is told to give up) or on stop.
bool StratumSource::connect_with_retries()
{
    int failures = 0;
    while (!stream_.connected()) {
        if (stop_)
            return false;
        ports_.board.expire();
        ports_.board.restart_miners();

        const unsigned redirects_before = session_.redirects();
        // The pool is of use only once it has sent a job on this connection.
        const unsigned jobs_before = session_.state().notify_count;
        if (stream_.connect(session_.url()) && session_.subscribe()) {
            // Asked before authorize: pools that honour it use it for the
            // connection's first job.
            if (cfg_.suggest_difficulty)
                session_.suggest_difficulty(*cfg_.suggest_difficulty);
            if (session_.authorize(cfg_.user, cfg_.pass)) {
                if (stream_.connected())
                    session_.subscribe_extranonce();
                if (session_.wait_job(jobs_before, stratum_job_limit, [this](const std::string &l) { handle_reply(l); }))
                    continue;  // a reconnection request during authorize leaves no connection: go again
            }
        }
        if (stop_)
            return false;

        stream_.disconnect();
        // A reconnection request accepted while authorizing closed the
        // connection before the verdict could arrive: that is no failure,
        // the new URL is tried at once.
        if (session_.redirects() != redirects_before)
            continue;
        if (return_to_configured_url())
            continue;
        if (cfg_.retries >= 0 && failures >= cfg_.retries) {
            // With several pools the switch says what happens.
            if (!ports_.events.fail_over(cfg_.pool)) {
                applog(LOG_ERR, "...terminating workio thread");
                ports_.sink.give_up();
            }
            return false;
        }
        if (cfg_.retries >= 0)
            failures++;
        applog(LOG_ERR, "...retry after %d seconds", cfg_.fail_pause);
        pause(cfg_.fail_pause);
    }
    stream_.open_session();
    session_opened();
    return true;
}

// Generates work when the job differs from the board's or there is no
// usable work; restarts the miners when the job asks for clean work. A
// repeated notification of the job the work came from renews the work's
// age, so that the miners go on with it, unless it came with the values
// of a "mining.set_extranonce": work of the old values is then replaced
// at once, since its shares would no longer be sent.
void StratumSource::update_work()
{
    const StratumSession::State st = session_.state();
    bool generated = false, other_session = false;
    // Decided on a snapshot and installed only if nothing came in between
    // (a miner's next work of the job): then decided again on what came.
    while (st.job) {
        const CurrentWork cur = ports_.board.snapshot();
        const auto *share = std::get_if<work::StratumShare>(&cur.work.submit);
        other_session = share && share->session != st.ids.session;
        if (cur.time == 0 || !share || share->job_id != st.job->job_id || other_session) {
            JobWork next = session_.next_work(cfg_.algo);
            if (next.kind == JobWork::Kind::unfit)
                ports_.board.expire();
            else if (next.kind == JobWork::Kind::work &&
                     !ports_.board.install_if(cur.gen, std::move(next.work), util::mono_seconds()))
                continue;
            generated = next.kind == JobWork::Kind::work;
        } else if (st.notify_count != notify_seen_) {
            ports_.board.renew(util::mono_seconds());
        }
        break;
    }
    notify_seen_ = st.notify_count;
    if (generated)
        ports_.events.work_from(cfg_.pool, session_.url(), st.job->difficulty);
    if (generated && st.job->clean_jobs) {
        applog(LOG_INFO, "Stratum requested work restart");
        ports_.board.restart_miners();
    } else if (generated && other_session) {
        ports_.board.restart_miners();
    }
}

// A line that is not a server method: with the id of "mining.submit", the
// verdict on a share; with an extension request's, its answer; anything
// else is dropped.
void StratumSource::handle_reply(const std::string &line)
{
    json_error_t err;
    util::JsonPtr val = util::json_parse(line, &err);
    if (!val) {
        applog(LOG_INFO, "JSON decode failed(%d): %s", err.line, util::printable(err.text).c_str());
        return;
    }
    const int id = stratum_reply_id(val.get());
    const json_t *result = json_object_get(val.get(), "result");
    if (id != stratum_id_submit) {
        session_.extension_reply(val.get());
        return;
    }
    if (result) {
        const char *reason = json_string_value(json_array_get(json_object_get(val.get(), "error"), 1));
        const std::string shown = reason ? util::printable(reason) : std::string();
        ports_.sink.share_result(cfg_.pool, json_is_true(result) ? Verdict::accepted : Verdict::rejected,
                                 reason ? std::optional<std::string_view>(shown) : std::nullopt);
    }
}

void StratumSource::run()
{
    std::optional<std::string> url = urls_.pop();
    if (!url)
        return;
    session_.set_url(*url);
    configured_url_ = *url;
    // The URL may come from an HTTP server's X-Stratum header, and may
    // carry credentials, which stay out of the log.
    applog(LOG_INFO, "Starting Stratum on %s", shown_url(*url).c_str());

    while (!stop_) {
        if (!stream_.connected() && !connect_with_retries())
            break;

        update_work();

        if (!wait_readable(stratum_silence_limit)) {
            if (stop_)
                break;
            applog(LOG_ERR, "Stratum connection timed out");
        } else if (std::optional<std::string> line = stream_.recv_line()) {
            if (session_.handle_method(*line) != MethodResult::handled)
                handle_reply(*line);
            continue;
        }
        if (stop_)
            break;
        stream_.disconnect();
        applog(LOG_ERR, "Stratum connection interrupted");
    }
    stream_.disconnect();
}

}  // namespace source
