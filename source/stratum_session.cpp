// Stratum session messages on top of the line transport.
#include "stratum/session.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <jansson.h>

#include "app/options.h"
#include "util/hex.h"
#include "util/json_escape.h"
#include "util/printable.h"
#include "util/log.h"

namespace {

constexpr const char *USER_AGENT = "orehound/2.5.1";

struct json_deleter {
    void operator()(json_t *j) const { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using text_ptr = std::unique_ptr<char, free_deleter>;

json_ptr parse_line(const char *s)
{
    json_error_t err;
    json_t *val = json_loads(s, JSON_DECODE_ANY, &err);
    if (!val)  // jansson quotes the text near the fault
        applog(LOG_ERR, "JSON decode failed(%d): %s", err.line, printable(err.text).c_str());
    return json_ptr(val);
}

text_ptr format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
text_ptr format_text(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = nullptr;
    int n = vasprintf(&s, fmt, ap);
    va_end(ap);
    return text_ptr(n < 0 ? nullptr : s);
}

text_ptr escaped(const char *s)
{
    return text_ptr(json_escape(s ? s : ""));
}

bool send_reply(stratum_ctx *sctx, json_t *id, json_t *result)
{
    json_ptr reply(json_object());
    if (!reply)
        return false;
    json_object_set(reply.get(), "id", id);
    json_object_set_new(reply.get(), "error", json_null());
    json_object_set_new(reply.get(), "result", result);
    text_ptr s(json_dumps(reply.get(), 0));
    return s && stratum_send_line(sctx, s.get());
}

bool handle_notify(stratum_ctx *sctx, json_t *params)
{
    const char *job_id = json_string_value(json_array_get(params, 0));
    const char *prevhash = json_string_value(json_array_get(params, 1));
    const char *coinb1 = json_string_value(json_array_get(params, 2));
    const char *coinb2 = json_string_value(json_array_get(params, 3));
    json_t *merkle_arr = json_array_get(params, 4);
    if (!json_is_array(merkle_arr))
        return false;
    const char *version = json_string_value(json_array_get(params, 5));
    const char *nbits = json_string_value(json_array_get(params, 6));
    const char *ntime = json_string_value(json_array_get(params, 7));
    bool clean = json_is_true(json_array_get(params, 8));

    if (!job_id || !prevhash || !coinb1 || !coinb2 || !version || !nbits || !ntime) {
        applog(LOG_ERR, "Stratum notify: invalid parameters");
        return false;
    }
    // Checked before anything is decoded: a job with text that does not
    // decode would be mined with zeros in its place, and the pool would
    // reject every share of it.
    const char *bad = !is_hex_text(prevhash, 32) ? "prevhash"
                      : !is_hex_text(coinb1)     ? "coinb1"
                      : !is_hex_text(coinb2)     ? "coinb2"
                      : !is_hex_text(version, 4) ? "version"
                      : !is_hex_text(nbits, 4)   ? "nbits"
                      : !is_hex_text(ntime, 4)   ? "ntime"
                                                 : nullptr;
    if (bad) {
        applog(LOG_ERR, "Stratum notify: invalid parameters: %s does not decode, job %s refused", bad,
               printable(job_id).c_str());
        return false;
    }

    size_t merkle_count = json_array_size(merkle_arr);
    if (merkle_count > size_t(INT_MAX)) {
        applog(LOG_ERR, "Stratum notify: invalid Merkle branch");
        return false;
    }
    unsigned char **merkle = nullptr;
    size_t built = 0;
    auto free_branch = [&]() {
        for (size_t i = 0; i < built; i++)
            free(merkle[i]);
        free(merkle);
    };
    if (merkle_count) {
        merkle = static_cast<unsigned char **>(calloc(merkle_count, sizeof(*merkle)));
        if (!merkle) {
            applog(LOG_ERR, "Stratum notify: out of memory");
            return false;
        }
    }
    for (size_t i = 0; i < merkle_count; i++) {
        const char *s = json_string_value(json_array_get(merkle_arr, i));
        if (!s || !is_hex_text(s, 32)) {
            free_branch();
            applog(LOG_ERR, "Stratum notify: invalid Merkle branch: it does not decode, job %s refused",
                   printable(job_id).c_str());
            return false;
        }
        merkle[i] = static_cast<unsigned char *>(calloc(1, 32));
        if (!merkle[i]) {
            free_branch();
            applog(LOG_ERR, "Stratum notify: out of memory");
            return false;
        }
        built++;
        hex2bin(merkle[i], s, 32);
    }

    size_t coinb1_size = strlen(coinb1) / 2;
    size_t coinb2_size = strlen(coinb2) / 2;
    char *new_id = strdup(job_id);

    pthread_mutex_lock(&sctx->job_lock);
    stratum_job &job = sctx->job;
    size_t xn1_size = sctx->extranonce1_size;
    size_t xn2_size = sctx->extranonce2_size;
    size_t coinbase_size = coinb1_size + xn1_size + xn2_size + coinb2_size;
    // A new buffer, not a resized one, so that a failed allocation
    // leaves the old job whole.
    unsigned char *coinbase = static_cast<unsigned char *>(calloc(1, coinbase_size + 1));
    unsigned char *xn1 = static_cast<unsigned char *>(malloc(xn1_size + 1));
    if (!new_id || !coinbase || !xn1) {
        pthread_mutex_unlock(&sctx->job_lock);
        free(new_id);
        free(coinbase);
        free(xn1);
        free_branch();
        applog(LOG_ERR, "Stratum notify: out of memory");
        return false;
    }
    hex2bin(coinbase, coinb1, coinb1_size);
    if (xn1_size)
        memcpy(coinbase + coinb1_size, sctx->extranonce1, xn1_size);
    unsigned char *xn2 = coinbase + coinb1_size + xn1_size;
    // Repeated notifications of one job continue its extranonce2
    // counter, as long as the counter still has the same width.
    if (job.job_id && !strcmp(job.job_id, new_id) && job.extranonce2 &&
        job.extranonce2_size == xn2_size)
        memcpy(xn2, job.extranonce2, xn2_size);
    hex2bin(xn2 + xn2_size, coinb2, coinb2_size);

    free(job.coinbase);
    job.coinbase = coinbase;
    job.coinbase_size = coinbase_size;
    job.extranonce2 = xn2;
    free(job.job_id);
    job.job_id = new_id;
    hex2bin(job.prev_hash, prevhash, 32);
    for (int i = 0; i < job.merkle_count; i++)
        free(job.merkle_branch[i]);
    free(job.merkle_branch);
    job.merkle_branch = merkle;
    job.merkle_count = int(merkle_count);
    hex2bin(job.version, version, 4);
    hex2bin(job.nbits, nbits, 4);
    hex2bin(job.ntime, ntime, 4);
    job.clean_jobs = clean;
    job.difficulty = sctx->next_difficulty;
    if (xn1_size)
        memcpy(xn1, sctx->extranonce1, xn1_size);
    free(job.extranonce1);
    job.extranonce1 = xn1;
    job.extranonce1_size = xn1_size;
    job.extranonce2_size = xn2_size;
    sctx->notify_count++;
    pthread_mutex_unlock(&sctx->job_lock);
    return true;
}

bool handle_set_difficulty(stratum_ctx *sctx, json_t *params)
{
    json_t *val = json_array_get(params, 0);
    double diff = json_number_value(val);
    // Only a positive finite number is a difficulty. Anything else would
    // turn into the easiest target, and every hash would go to the pool as
    // a share it can only call invalid: the line is taken, but the
    // difficulty stays as it was.
    if (!json_is_number(val) || !std::isfinite(diff) || diff <= 0) {
        text_ptr text(val ? json_dumps(val, JSON_ENCODE_ANY | JSON_COMPACT) : nullptr);
        pthread_mutex_lock(&sctx->job_lock);
        double kept = sctx->next_difficulty;
        pthread_mutex_unlock(&sctx->job_lock);
        applog(LOG_WARNING, "Ignoring Stratum difficulty %s, keeping %g",
               printable(text ? text.get() : "(none)").c_str(), kept);
        return true;
    }
    pthread_mutex_lock(&sctx->job_lock);
    sctx->next_difficulty = diff;
    pthread_mutex_unlock(&sctx->job_lock);
    if (opt_debug)
        applog(LOG_DEBUG, "Stratum difficulty set to %g", diff);
    return true;
}

bool handle_reconnect(stratum_ctx *sctx, json_t *params)
{
    const char *host = json_string_value(json_array_get(params, 0));
    json_t *port_val = json_array_get(params, 1);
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
        json_int_t v = json_integer_value(port_val);
        port = (v >= INT_MIN && v <= INT_MAX) ? long(v) : 0;
    }
    if (!host || port == 0 || !sctx->url)
        return false;
    const char *sep = strstr(sctx->url, "://");
    if (!sep)
        return false;
    int scheme_len = int(sep - sctx->url) + 3;
    text_ptr url = format_text("%.*s%s:%ld", scheme_len, sctx->url, host, port);
    if (!url)
        return false;
    const std::string shown = printable(url.get());
    if (!opt_redirect) {
        applog(LOG_INFO, "Ignoring request to reconnect to %s", shown.c_str());
        return true;
    }
    applog(LOG_NOTICE, "Server requested reconnection to %s", shown.c_str());
    free(sctx->url);
    sctx->url = url.release();
    stratum_disconnect(sctx);
    return true;
}

bool handle_get_version(stratum_ctx *sctx, json_t *id)
{
    if (!id || json_is_null(id))
        return false;
    return send_reply(sctx, id, json_string(USER_AGENT));
}

bool handle_show_message(stratum_ctx *sctx, json_t *id, json_t *params)
{
    json_t *msg = json_array_get(params, 0);
    if (msg) {
        text_ptr text(json_is_string(msg) ? strdup(json_string_value(msg))
                                          : json_dumps(msg, JSON_ENCODE_ANY | JSON_COMPACT));
        applog(LOG_NOTICE, "MESSAGE FROM SERVER: %s", printable(text ? text.get() : "").c_str());
    }
    if (!id || json_is_null(id))
        return true;
    return send_reply(sctx, id, json_true());
}

}  // namespace

bool stratum_subscribe_reply(stratum_ctx *sctx, const char *line, bool log_rpc_error)
{
    json_ptr val = parse_line(line);
    if (!val)
        return false;
    json_t *result = json_object_get(val.get(), "result");
    json_t *error = json_object_get(val.get(), "error");
    if (!result || json_is_null(result) || (error && !json_is_null(error))) {
        if (log_rpc_error) {
            text_ptr text(error ? json_dumps(error, JSON_ENCODE_ANY | JSON_COMPACT) : nullptr);
            applog(LOG_ERR, "JSON-RPC call failed: %s", text ? printable(text.get()).c_str() : "(unknown reason)");
        }
        return false;
    }

    const char *sid = nullptr;
    json_t *subs = json_array_get(result, 0);
    if (json_is_array(subs)) {
        for (size_t i = 0; i < json_array_size(subs); i++) {
            json_t *pair = json_array_get(subs, i);
            if (!json_is_array(pair))
                break;
            const char *name = json_string_value(json_array_get(pair, 0));
            if (!name)
                continue;
            if (!strcasecmp(name, "mining.notify")) {
                sid = json_string_value(json_array_get(pair, 1));
                break;
            }
        }
    }
    if (!sid && opt_debug)
        applog(LOG_DEBUG, "Failed to get Stratum session id");

    const char *xn1 = json_string_value(json_array_get(result, 1));
    if (!xn1) {
        applog(LOG_ERR, "Failed to get extranonce1");
        return false;
    }
    json_t *size_val = json_array_get(result, 2);
    json_int_t xn2_size = json_is_integer(size_val) ? json_integer_value(size_val) : 0;
    if (xn2_size == 0) {
        applog(LOG_ERR, "Failed to get extranonce2_size");
        return false;
    }
    if (xn2_size < 1 || xn2_size > 100) {
        applog(LOG_ERR, "Invalid value of extranonce2_size");
        return false;
    }

    size_t xn1_size = strlen(xn1) / 2;
    text_ptr sid_copy(sid ? strdup(sid) : nullptr);
    unsigned char *xn1_bytes = static_cast<unsigned char *>(calloc(1, xn1_size + 1));
    if ((sid && !sid_copy) || !xn1_bytes) {
        free(xn1_bytes);
        applog(LOG_ERR, "stratum_subscribe: out of memory");
        return false;
    }
    hex2bin(xn1_bytes, xn1, xn1_size);

    pthread_mutex_lock(&sctx->job_lock);
    if (size_t(xn2_size) != sctx->extranonce2_size || xn1_size != sctx->extranonce1_size ||
        (xn1_size && memcmp(xn1_bytes, sctx->extranonce1, xn1_size)))
        sctx->session_gen++;
    free(sctx->session_id);
    sctx->session_id = sid_copy.release();
    free(sctx->extranonce1);
    sctx->extranonce1 = xn1_bytes;
    sctx->extranonce1_size = xn1_size;
    sctx->extranonce2_size = size_t(xn2_size);
    sctx->next_difficulty = 1.0;
    pthread_mutex_unlock(&sctx->job_lock);

    if (opt_debug && sid)
        applog(LOG_DEBUG, "Stratum session id: %s", printable(sid).c_str());
    return true;
}

bool stratum_subscribe(stratum_ctx *sctx)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        bool retry = attempt > 0;
        text_ptr req;
        if (retry) {
            req.reset(strdup("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}"));
        } else if (sctx->session_id) {
            text_ptr sid = escaped(sctx->session_id);
            if (sid)
                req = format_text("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": "
                                  "[\"%s\", \"%s\"]}", USER_AGENT, sid.get());
        } else {
            req = format_text("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"%s\"]}",
                              USER_AGENT);
        }
        if (!req || !stratum_send_line(sctx, req.get())) {
            applog(LOG_ERR, "stratum_subscribe send failed");
            return false;
        }
        // Buffered text counts as an answer too: it may be all there is.
        if (!stratum_socket_full(sctx, 30)) {
            applog(LOG_ERR, "stratum_subscribe timed out");
            return false;
        }
        text_ptr line(stratum_recv_line(sctx));
        if (!line)
            return false;

        if (stratum_subscribe_reply(sctx, line.get(), opt_debug || retry))
            return true;
    }
    return false;
}

bool stratum_authorize(stratum_ctx *sctx, const char *user, const char *pass)
{
    text_ptr u = escaped(user);
    text_ptr p = escaped(pass);
    if (!u || !p)
        return false;
    static const char fmt[] = "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"%s\", \"%s\"]}";
    text_ptr req = format_text(fmt, u.get(), p.get());
    text_ptr shown = format_text(fmt, u.get(), "****");
    if (!req || !shown || !stratum_send_line_as(sctx, req.get(), shown.get()))
        return false;

    text_ptr line;
    for (;;) {
        line.reset(stratum_recv_line(sctx));
        if (!line)
            return false;
        if (!stratum_handle_method(sctx, line.get()))
            break;
    }
    json_ptr val = parse_line(line.get());
    if (!val)
        return false;
    json_t *result = json_object_get(val.get(), "result");
    json_t *error = json_object_get(val.get(), "error");
    if (!result || json_is_false(result) || (error && !json_is_null(error))) {
        applog(LOG_ERR, "Stratum authentication failed");
        return false;
    }
    return true;
}

bool stratum_handle_method(stratum_ctx *sctx, const char *s)
{
    json_ptr val = parse_line(s);
    if (!val)
        return false;
    const char *method = json_string_value(json_object_get(val.get(), "method"));
    if (!method)
        return false;
    json_t *id = json_object_get(val.get(), "id");
    json_t *params = json_object_get(val.get(), "params");

    if (!strcasecmp(method, "mining.notify"))
        return handle_notify(sctx, params);
    if (!strcasecmp(method, "mining.set_difficulty"))
        return handle_set_difficulty(sctx, params);
    if (!strcasecmp(method, "client.reconnect"))
        return handle_reconnect(sctx, params);
    if (!strcasecmp(method, "client.get_version"))
        return handle_get_version(sctx, id);
    if (!strcasecmp(method, "client.show_message"))
        return handle_show_message(sctx, id, params);
    return false;
}
