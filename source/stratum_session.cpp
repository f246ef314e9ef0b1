// Stratum session messages (see source/stratum_session.h).
#include "source/stratum_session.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <charconv>
#include <cstring>
#include <strings.h>

#include "util/clock.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/version.h"

namespace source {

namespace {

// Sent as the first "mining.subscribe" parameter and as the answer to "client.get_version".
// subscribe() splices it into its JSON line unescaped, so the version text must hold no quote or
// backslash.
constexpr const char user_agent[] = "orehound/" OREHOUND_VERSION;

// Null when the line is not JSON; the failure is logged here, so callers simply return.
util::JsonPtr parse_line(std::string_view s)
{
    json_error_t err;
    util::JsonPtr val = util::json_parse(s, &err);
    if (!val)  // jansson quotes the text near the fault
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, util::printable(err.text).c_str());
    return val;
}

// JSON_ENCODE_ANY is needed because jansson otherwise refuses to write a bare string or number at
// the top level, and a server may send either as an error, a difficulty or a message.
std::string compact(const json_t *v)
{
    return util::json_text(v, JSON_ENCODE_ANY | JSON_COMPACT);
}

}  // namespace

int stratum_reply_id(const json_t *reply)
{
    const json_t *id = json_object_get(reply, "id");
    if (!json_is_integer(id) || json_string_value(json_object_get(reply, "method")))
        return -1;
    const json_int_t v = json_integer_value(id);
    return v >= 0 && v <= INT_MAX ? int(v) : -1;
}

StratumSession::StratumSession(net::StratumStream &stream, Options options)
    : stream_(stream), redirect_(options.redirect), stop_(options.stop), pool_(options.pool)
{
}

StratumSession::State StratumSession::state() const
{
    // The copy is made under the lock, so the caller can then examine it, job included, without
    // holding up work generation.
    std::lock_guard lock(mutex_);
    return state_;
}

// The next line, waiting at most seconds for its first data in slices, so
// that a stop is seen within about a second.
std::optional<std::string> StratumSession::read_line(int seconds)
{
    // Without a connection there is nothing to wait for, so the stream is asked at once.
    // authorize() gets here after a reconnection request it followed has closed the stream.
    if (!stream_.connected())
        return stream_.recv_line();
    for (int waited = 0;; waited++) {
        if (stop_ && *stop_)
            return std::nullopt;
        if (stream_.wait_readable(1))
            return stream_.recv_line();
        // Tested after the one-second wait: 60 gives 60 slices (waited 0 to 59), and zero or less
        // still gives one.
        if (waited + 1 >= seconds) {
            applog(LOG_ERR, "stratum_recv_line timed out");
            return std::nullopt;
        }
    }
}

bool StratumSession::send_reply(const json_t *id, json_t *result, json_t *error)
{
    util::JsonPtr reply(json_object());
    if (!reply) {
        json_decref(result);
        json_decref(error);
        return false;
    }
    json_object_set(reply.get(), "id", const_cast<json_t *>(id));
    json_object_set_new(reply.get(), "error", error ? error : json_null());
    json_object_set_new(reply.get(), "result", result);
    return stream_.send_line(util::json_text(reply.get(), 0));
}

bool StratumSession::subscribe_reply(std::string_view line, RpcErrors rpc_errors)
{
    util::JsonPtr val = parse_line(line);
    if (!val)
        return false;
    const json_t *result = json_object_get(val.get(), "result");
    const json_t *error = json_object_get(val.get(), "error");
    if (!result || json_is_null(result) || (error && !json_is_null(error))) {
        if (rpc_errors == RpcErrors::logged)
            applog(LOG_ERR, "JSON-RPC call failed: %s",
                   error ? util::printable(compact(error)).c_str() : "(unknown reason)");
        return false;
    }

    std::optional<std::string> sid;
    const json_t *subs = json_array_get(result, 0);
    if (json_is_array(subs)) {
        for (size_t i = 0; i < json_array_size(subs); i++) {
            const json_t *pair = json_array_get(subs, i);
            if (!json_is_array(pair))
                break;
            const char *name = json_string_value(json_array_get(pair, 0));
            if (!name)
                continue;
            if (!strcasecmp(name, "mining.notify")) {
                if (const char *s = json_string_value(json_array_get(pair, 1)))
                    sid = s;
                break;
            }
        }
    }
    if (!sid)
        applog_debug("Failed to get Stratum session id");

    const char *xn1 = json_string_value(json_array_get(result, 1));
    if (!xn1) {
        applog(LOG_ERR, "Failed to get extranonce1");
        return false;
    }
    const json_t *size_val = json_array_get(result, 2);
    const json_int_t xn2_size = json_is_integer(size_val) ? json_integer_value(size_val) : 0;
    if (xn2_size == 0) {
        applog(LOG_ERR, "Failed to get extranonce2_size");
        return false;
    }
    if (xn2_size < 1 || xn2_size > 100) {
        applog(LOG_ERR, "Invalid value of extranonce2_size");
        return false;
    }

    // An odd-length text is logged by the decoder, not refused.
    std::vector<unsigned char> xn1_bytes(strlen(xn1) / 2);
    util::hex_decode(xn1, xn1_bytes);

    {
        std::lock_guard lock(mutex_);
        work::StratumSessionIds &ids = state_.ids;
        if (size_t(xn2_size) != ids.extranonce2_size || xn1_bytes != ids.extranonce1)
            ids.session++;
        state_.session_id = sid;
        ids.extranonce1 = std::move(xn1_bytes);
        ids.extranonce2_size = size_t(xn2_size);
        state_.next_difficulty = 1.0;
        state_.next_ids.reset();  // the new subscription's values win
    }
    if (sid)
        applog_debug("Stratum session id: %s", util::printable(*sid).c_str());
    return true;
}

bool StratumSession::subscribe()
{
    std::optional<std::string> stored;
    {
        std::lock_guard lock(mutex_);
        stored = state_.session_id;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        const bool retry = attempt > 0;
        std::string req;
        if (retry)
            req = "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}";
        else if (stored)
            req = std::string("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"") + user_agent +
                  "\", \"" + util::json_escape(*stored) + "\"]}";
        else
            req = std::string("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"") + user_agent + "\"]}";
        if (!stream_.send_line(req)) {
            applog(LOG_ERR, "stratum_subscribe send failed");
            return false;
        }
        // Buffered text counts as an answer too: it may be all there is.
        bool readable = false;
        for (int waited = 0; waited < 30 && !readable; waited++) {
            if (stop_ && *stop_)
                return false;
            readable = stream_.wait_readable(1);
        }
        if (!readable) {
            applog(LOG_ERR, "stratum_subscribe timed out");
            return false;
        }
        std::optional<std::string> line = stream_.recv_line();
        if (!line)
            return false;
        if (subscribe_reply(*line, util::log_debug() || retry ? RpcErrors::logged : RpcErrors::quiet))
            return true;
    }
    return false;
}

bool StratumSession::authorize(const std::string &user, const std::string &pass)
{
    const std::string head = "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"" + util::json_escape(user) + "\", \"";
    const std::string req = head + util::json_escape(pass) + "\"]}";
    const std::string shown = head + "****\"]}";
    if (!stream_.send_line_as(req, shown))
        return false;

    util::JsonPtr val;
    for (;;) {
        std::optional<std::string> line = read_line(60);
        if (!line)
            return false;
        if (handle_method(*line) == MethodResult::handled)
            continue;
        val = parse_line(*line);
        if (!val)
            return false;
        // Only the reply with the authorization's id is its verdict: the
        // answer to the difficulty suggestion sent before it is not.
        if (stratum_reply_id(val.get()) == stratum_id_authorize)
            break;
        extension_reply(val.get());
    }
    const json_t *result = json_object_get(val.get(), "result");
    const json_t *error = json_object_get(val.get(), "error");
    if (!result || json_is_false(result) || (error && !json_is_null(error))) {
        applog(LOG_ERR, "Stratum authentication failed");
        return false;
    }
    return true;
}

bool StratumSession::send_extension(int id, const char *method, const std::string &params)
{
    const bool sent = stream_.send_line("{\"id\": " + std::to_string(id) + ", \"method\": \"" + method +
                                        "\", \"params\": [" + params + "]}");
    if (!sent)
        applog_debug("DEBUG: %s not sent", method);
    return sent;
}

void StratumSession::suggest_difficulty(double difficulty)
{
    // The shortest text that reads back as the same number; it is JSON.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), difficulty).ptr;
    applog_debug("DEBUG: suggesting Stratum difficulty %g", difficulty);
    send_extension(stratum_id_suggest_difficulty, "mining.suggest_difficulty", std::string(text, end));
}

void StratumSession::subscribe_extranonce()
{
    send_extension(stratum_id_extranonce_subscribe, "mining.extranonce.subscribe", "");
}

bool StratumSession::extension_reply(const json_t *reply)
{
    const int id = stratum_reply_id(reply);
    const char *method = id == stratum_id_suggest_difficulty        ? "mining.suggest_difficulty"
                         : id == stratum_id_extranonce_subscribe ? "mining.extranonce.subscribe"
                                                                  : nullptr;
    if (!method)
        return false;
    // Pools that do not know a method say so: that is no fault of theirs.
    const json_t *error = json_object_get(reply, "error");
    if (util::log_debug()) {
        const json_t *result = json_object_get(reply, "result");
        applog_debug("DEBUG: %s answered: result %s, error %s", method,
                     util::printable(result ? compact(result) : "(none)").c_str(),
                     util::printable(error ? compact(error) : "(none)").c_str());
    }
    return true;
}

bool StratumSession::wait_job(unsigned seen, int seconds, const std::function<void(const std::string &)> &other)
{
    const double deadline = util::mono_time() + seconds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (state_.notify_count != seen)
                return true;
        }
        if ((stop_ && *stop_) || !stream_.connected())
            return false;
        if (util::mono_time() >= deadline) {
            applog(LOG_ERR, "No Stratum job within %d seconds of the authorization", seconds);
            return false;
        }
        if (!stream_.wait_readable(1))
            continue;
        std::optional<std::string> line = stream_.recv_line();
        if (!line)
            return false;
        if (handle_method(*line) != MethodResult::handled && other)
            other(*line);
    }
}

MethodResult StratumSession::handle_notify(const json_t *params)
{
    // Parsed under the lock: the stored job's extranonce2 counter, which a
    // repeated notification of the same job continues, moves with every
    // work a miner takes from it. After a "mining.set_extranonce" the job
    // is laid out with its values, which are in force from then on.
    std::lock_guard lock(mutex_);
    const work::StratumSessionIds &ids = state_.next_ids ? *state_.next_ids : state_.ids;
    std::optional<work::StratumJob> job = work::parse_notify(params, ids, state_.next_difficulty,
                                                             state_.job ? &*state_.job : nullptr);
    if (!job)
        return MethodResult::refused;
    if (state_.next_ids) {
        state_.ids = std::move(*state_.next_ids);
        state_.next_ids.reset();
    }
    state_.job = std::move(job);
    state_.notify_count++;
    return MethodResult::handled;
}

MethodResult StratumSession::handle_set_extranonce(const json_t *id, const json_t *params)
{
    // Checked as a subscription's values are, but a bad one is refused
    // outright: work built on it could only give invalid shares, and the
    // values in force still work until the pool says otherwise.
    const char *xn1 = json_string_value(json_array_get(params, 0));
    const json_t *size_val = json_array_get(params, 1);
    const json_int_t xn2_size = json_is_integer(size_val) ? json_integer_value(size_val) : 0;
    const bool ok = xn1 && util::is_hex_text(xn1) && xn2_size >= 1 && xn2_size <= 100;

    std::string kept;
    bool same = false;
    {
        std::vector<unsigned char> bytes(ok ? strlen(xn1) / 2 : 0);
        if (ok)
            util::hex_decode(xn1, bytes);
        std::lock_guard lock(mutex_);
        // What the next job would be laid out with.
        const work::StratumSessionIds &next = state_.next_ids ? *state_.next_ids : state_.ids;
        kept = util::hex(next.extranonce1) + ", extranonce2_size " + std::to_string(next.extranonce2_size);
        same = ok && bytes == next.extranonce1 && size_t(xn2_size) == next.extranonce2_size;
        if (ok && !same) {
            if (bytes == state_.ids.extranonce1 && size_t(xn2_size) == state_.ids.extranonce2_size) {
                state_.next_ids.reset();  // back to the values in force
            } else {
                state_.next_ids = work::StratumSessionIds{std::move(bytes), size_t(xn2_size), state_.ids.session + 1};
            }
        }
    }
    if (!ok)
        applog(LOG_WARNING, "pool %u: ignoring Stratum extranonce %s, keeping %s", pool_ + 1,
               util::printable(params ? compact(params) : "(none)").c_str(), kept.c_str());
    else if (same)
        applog_debug("DEBUG: pool %u: extranonce %s, extranonce2_size %d unchanged", pool_ + 1,
                     util::printable(xn1).c_str(), int(xn2_size));
    else  // in force from the next job on
        applog(LOG_INFO, "pool %u: extranonce changed to %s, extranonce2_size %d", pool_ + 1,
               util::printable(xn1).c_str(), int(xn2_size));
    if (id && !json_is_null(id)) {
        if (ok)
            send_reply(id, json_true());
        else
            send_reply(id, json_null(), json_pack("[isn]", 20, "Invalid parameters"));
    }
    return MethodResult::handled;
}

MethodResult StratumSession::handle_set_difficulty(const json_t *params)
{
    const json_t *val = json_array_get(params, 0);
    const double diff = json_number_value(val);
    // Only a positive finite number is a difficulty. Anything else would
    // turn into the easiest target, and every hash would go to the pool as
    // a share it can only call invalid: the line is taken, but the
    // difficulty stays as it was.
    if (!json_is_number(val) || !std::isfinite(diff) || diff <= 0) {
        const std::string text = val ? compact(val) : "(none)";
        double kept;
        {
            std::lock_guard lock(mutex_);
            kept = state_.next_difficulty;
        }
        applog(LOG_WARNING, "Ignoring Stratum difficulty %s, keeping %g", util::printable(text).c_str(), kept);
        return MethodResult::handled;
    }
    {
        std::lock_guard lock(mutex_);
        state_.next_difficulty = diff;
    }
    applog_debug("Stratum difficulty set to %g", diff);
    return MethodResult::handled;
}

MethodResult StratumSession::handle_reconnect(const json_t *params)
{
    const char *host = json_string_value(json_array_get(params, 0));
    const json_t *port_val = json_array_get(params, 1);
    long port = 0;
    if (json_is_string(port_val)) {
        for (const char *p = json_string_value(port_val); isdigit(static_cast<unsigned char>(*p)); p++) {
            port = port * 10 + (*p - '0');
            if (port > INT_MAX) {
                port = 0;
                break;
            }
        }
    } else if (json_is_integer(port_val)) {
        const json_int_t v = json_integer_value(port_val);
        port = (v >= INT_MIN && v <= INT_MAX) ? long(v) : 0;
    }
    if (!host || port == 0 || url_.empty())
        return MethodResult::refused;
    const size_t sep = url_.find("://");
    if (sep == std::string::npos)
        return MethodResult::refused;
    std::string url = url_.substr(0, sep + 3) + host + ":" + std::to_string(port);
    const std::string shown = util::printable(url);
    if (redirect_ == Redirect::ignore) {
        applog(LOG_INFO, "Ignoring request to reconnect to %s", shown.c_str());
        return MethodResult::handled;
    }
    applog(LOG_NOTICE, "Server requested reconnection to %s", shown.c_str());
    url_ = std::move(url);
    redirects_++;
    stream_.disconnect();
    return MethodResult::handled;
}

MethodResult StratumSession::handle_get_version(const json_t *id)
{
    if (!id || json_is_null(id))
        return MethodResult::refused;
    return send_reply(id, json_string(user_agent)) ? MethodResult::handled : MethodResult::refused;
}

MethodResult StratumSession::handle_show_message(const json_t *id, const json_t *params)
{
    if (const json_t *msg = json_array_get(params, 0)) {
        const std::string text = json_is_string(msg) ? std::string(json_string_value(msg)) : compact(msg);
        applog(LOG_NOTICE, "MESSAGE FROM SERVER: %s", util::printable(text).c_str());
    }
    if (!id || json_is_null(id))
        return MethodResult::handled;
    return send_reply(id, json_true()) ? MethodResult::handled : MethodResult::refused;
}

MethodResult StratumSession::handle_method(std::string_view line)
{
    util::JsonPtr val = parse_line(line);
    if (!val)
        return MethodResult::not_a_method;
    const char *method = json_string_value(json_object_get(val.get(), "method"));
    if (!method)
        return MethodResult::not_a_method;
    const json_t *id = json_object_get(val.get(), "id");
    const json_t *params = json_object_get(val.get(), "params");

    if (!strcasecmp(method, "mining.notify"))
        return handle_notify(params);
    if (!strcasecmp(method, "mining.set_difficulty"))
        return handle_set_difficulty(params);
    if (!strcasecmp(method, "client.reconnect"))
        return handle_reconnect(params);
    if (!strcasecmp(method, "client.get_version"))
        return handle_get_version(id);
    if (!strcasecmp(method, "client.show_message"))
        return handle_show_message(id, params);
    if (!strcasecmp(method, "mining.set_extranonce"))
        return handle_set_extranonce(id, params);
    // A pool that hears nothing back may count the client as dead.
    if (!strcasecmp(method, "mining.ping")) {
        if (id && !json_is_null(id))
            send_reply(id, json_string("pong"));
        return MethodResult::handled;
    }
    if (id && !json_is_null(id)) {
        applog_debug("DEBUG: answering unknown Stratum method %s with an error", util::printable(method).c_str());
        send_reply(id, json_null(), json_pack("[isn]", -3, "Method not found"));
    }
    return MethodResult::handled;
}

JobWork StratumSession::next_work(hash::Algo algo)
{
    std::lock_guard lock(mutex_);
    if (!state_.job)
        return {};
    if (!work::job_fits_session(*state_.job, state_.ids))
        return {JobWork::Kind::unfit, {}};
    return {JobWork::Kind::work, work::job_to_work(*state_.job, state_.ids.session, algo)};
}

bool StratumSession::in_session(const work::StratumShare &share) const
{
    std::lock_guard lock(mutex_);
    if (share.session != state_.ids.session)
        return false;
    return !state_.next_ids || (state_.job && share.job_id == state_.job->job_id);
}

std::optional<double> StratumSession::difficulty() const
{
    std::lock_guard lock(mutex_);
    if (!state_.job)
        return std::nullopt;
    return state_.job->difficulty;
}

}  // namespace source
