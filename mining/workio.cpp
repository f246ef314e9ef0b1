// The work I/O thread and share accounting (see mining/workio.h).
//
// One thread, one libcurl handle: commands are handled one at a time in
// arrival order, and while a command is retried the later ones wait in the
// queue. A failed network call is retried after opt_fail_pause seconds,
// opt_retries times (for ever with -1); running out of retries ends the
// thread, and main then ends the process.
#include "mining/workio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/time.h>
#include <unistd.h>

#include "app/options.h"
#include "mining/miner.h"
#include "rpc/gbt.h"
#include "rpc/getwork.h"
#include "rpc/json_rpc.h"
#include "stratum/stratum.h"
#include "util/hex.h"
#include "util/json_escape.h"
#include "util/log.h"
#include "util/printable.h"

uint64_t accepted_count = 0;
uint64_t rejected_count = 0;
std::atomic<bool> submit_old{false};

namespace {

const char gbt_req[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"segwit\"]}], "
    "\"id\":0}\r\n";
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

struct json_deleter {
    void operator()(json_t *v) const { json_decref(v); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using text_ptr = std::unique_ptr<char, free_deleter>;

// printf into a new heap text; null when memory is exhausted.
text_ptr format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
text_ptr format_text(const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    text_ptr s;
    if (len >= 0) {
        s.reset(static_cast<char *>(malloc(static_cast<size_t>(len) + 1)));
        if (s)
            vsnprintf(s.get(), static_cast<size_t>(len) + 1, fmt, ap2);
    }
    va_end(ap2);
    return s;
}

// 8 hex digits of a word's four bytes, least significant byte first.
void word_le_hex(char *s, uint32_t v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    bin2hex(s, b, 4);
}

enum class attempt { ok, failed };

// Shares from work of a block that is no longer the tip are not sent,
// unless the server accepts old shares.
bool is_stale(const work *w)
{
    if (submit_old)
        return false;
    pthread_mutex_lock(&g_work_lock);
    bool stale = memcmp(&w->data[1], &g_work.data[1], 32) != 0;
    pthread_mutex_unlock(&g_work_lock);
    return stale;
}

attempt submit_stratum(const work *w)
{
    // The user name and the pool's job id are outside input: escaped, they
    // cannot change the line.
    text_ptr user(json_escape(rpc_user ? rpc_user : ""));
    text_ptr job(json_escape(w->job_id));
    text_ptr xnonce2(abin2hex(w->extranonce2, w->extranonce2_len));
    char ntime[9], nonce[9];
    word_le_hex(ntime, w->data[17]);
    word_le_hex(nonce, w->data[19]);
    text_ptr line;
    if (user && job && xnonce2)
        line = format_text("{\"method\": \"mining.submit\", \"params\": [\"%s\", \"%s\", \"%s\", "
                           "\"%s\", \"%s\"], \"id\":4}",
                           user.get(), job.get(), xnonce2.get(), ntime, nonce);
    if (!line || !stratum_send_line(&stratum, line.get())) {
        applog(LOG_ERR, "submit_upstream_work stratum_send_line failed");
        return attempt::failed;
    }
    return attempt::ok;
}

// Verdict of a submitblock reply: null accepts; an object accepts when one
// of its members is null and is passed on as the reason; a string is the
// rejection reason.
void judge_block_reply(const json_t *reply)
{
    const json_t *res = json_object_get(reply, "result");
    if (json_is_object(res)) {
        bool accepted = false;
        const char *key;
        json_t *member;
        json_object_foreach(const_cast<json_t *>(res), key, member) {
            if (json_is_null(member))
                accepted = true;
        }
        char *reason = json_dumps(res, 0);
        share_result(accepted, reason);
        free(reason);
    } else if (json_is_null(res)) {
        share_result(true, nullptr);
    } else if (json_is_string(res)) {
        share_result(false, json_string_value(res));
    } else {
        share_result(false, nullptr);
    }
}

attempt submit_block(CURL *curl, const work *w)
{
    // Header words go out most significant byte first; a copy keeps the
    // record as it is for the stale test and for retries.
    unsigned char header[128];
    for (int i = 0; i < 32; i++) {
        header[4 * i] = static_cast<unsigned char>(w->data[i] >> 24);
        header[4 * i + 1] = static_cast<unsigned char>(w->data[i] >> 16);
        header[4 * i + 2] = static_cast<unsigned char>(w->data[i] >> 8);
        header[4 * i + 3] = static_cast<unsigned char>(w->data[i]);
    }
    char header_hex[161];
    bin2hex(header_hex, header, 80);

    text_ptr req;
    if (w->workid) {
        json_ptr params(json_object());
        if (params)
            json_object_set_new(params.get(), "workid", json_string(w->workid));
        text_ptr params_text(params ? json_dumps(params.get(), 0) : nullptr);
        if (params_text)
            req = format_text("{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": "
                              "[\"%s%s\", %s], \"id\":1}\r\n",
                              header_hex, w->txs_hex, params_text.get());
    } else {
        req = format_text("{\"jsonrpc\": \"2.0\",\"method\": \"submitblock\", \"params\": "
                          "[\"%s%s\"], \"id\":1}\r\n",
                          header_hex, w->txs_hex);
    }
    json_ptr reply(req ? json_rpc_call(curl, rpc_url, rpc_userpass, req.get(), nullptr, 0) : nullptr);
    if (!reply) {
        applog(LOG_ERR, "submit_upstream_work json_rpc_call failed");
        return attempt::failed;
    }
    judge_block_reply(reply.get());
    return attempt::ok;
}

attempt submit_getwork(CURL *curl, const work *w)
{
    char data_hex[257];
    for (int i = 0; i < 32; i++)
        word_le_hex(data_hex + 8 * i, w->data[i]);
    text_ptr req(format_text("{\"method\": \"getwork\", \"params\": [ \"%s\" ], \"id\":1}\r\n", data_hex));
    json_ptr reply(req ? json_rpc_call(curl, rpc_url, rpc_userpass, req.get(), nullptr, 0) : nullptr);
    if (!reply) {
        applog(LOG_ERR, "submit_upstream_work json_rpc_call failed");
        return attempt::failed;
    }
    const json_t *reason = json_object_get(reply.get(), "reject-reason");
    share_result(json_is_true(json_object_get(reply.get(), "result")),
                 json_is_string(reason) ? json_string_value(reason) : nullptr);
    return attempt::ok;
}

attempt submit_upstream_work(CURL *curl, const work *w)
{
    // Work fetched over HTTP has no job id; after a switch to Stratum it
    // belongs to a server we no longer talk to, so it goes the way of stale
    // work instead of becoming a malformed "mining.submit". So does work
    // from an earlier Stratum session with another extranonce1.
    if (is_stale(w) || (have_stratum && (!w->job_id || !stratum_work_in_session(w)))) {
        if (opt_debug)
            applog(LOG_DEBUG, "DEBUG: stale work detected, discarding");
        return attempt::ok;
    }
    if (have_stratum)
        return submit_stratum(w);
    if (w->txs_hex)
        return submit_block(curl, w);
    return submit_getwork(curl, w);
}

enum class operation { fetch, submit };

// Sleeps before the next attempt, or says that the retries are used up.
// A Stratum share waits only until the Stratum thread has opened a session
// after the one counted as `session` (a share written to a connection that
// had just dropped can go out on the next one at once), at most as long.
bool may_retry(int *failures, operation op, unsigned session = 0)
{
    if (opt_retries >= 0 && *failures >= opt_retries) {
        if (op == operation::fetch)
            applog(LOG_ERR, "json_rpc_call failed, terminating workio thread");
        else
            applog(LOG_ERR, "...terminating workio thread");
        return false;
    }
    if (opt_retries >= 0)
        ++*failures;
    if (op == operation::fetch)
        applog(LOG_ERR, "json_rpc_call failed, retry after %d seconds", opt_fail_pause);
    else
        applog(LOG_ERR, "...retry after %d seconds", opt_fail_pause);
    if (op == operation::submit && have_stratum)
        stratum_wait_session(session, opt_fail_pause);
    else
        sleep(static_cast<unsigned>(opt_fail_pause));
    return true;
}

void free_work(work *w)
{
    work_clear(w);
    free(w);
}

bool workio_get_work(workio_cmd *wc, CURL *curl)
{
    work *w = static_cast<work *>(calloc(1, sizeof(work)));
    if (!w)
        return false;
    int failures = 0;
    while (!get_upstream_work(curl, w)) {
        // A failed decode may have filled parts of the record.
        work_clear(w);
        memset(w, 0, sizeof(*w));
        if (!may_retry(&failures, operation::fetch)) {
            free(w);
            return false;
        }
    }
    if (!tq_push(wc->thr->queue, w))
        free_work(w);
    return true;
}

bool workio_submit_work(workio_cmd *wc, CURL *curl)
{
    int failures = 0;
    for (;;) {
        // Counted before the attempt, so that a session opened while it
        // fails is not waited for.
        const unsigned session = stratum_sessions_opened();
        if (submit_upstream_work(curl, wc->submission) == attempt::ok)
            return true;
        if (!may_retry(&failures, operation::submit, session))
            return false;
    }
}

int elapsed_ms(struct timeval *end, struct timeval *start)
{
    struct timeval diff;
    timeval_subtract(&diff, end, start);
    return static_cast<int>(diff.tv_sec * 1000 + diff.tv_usec / 1000);
}

// The code of the node's refusal of getblocktemplate quoted last: a node
// in initial sync gives the same answer for hours, and one line per kind
// of answer says it. A template forgets it. Work I/O thread only.
std::optional<int> quoted_refusal;

void quote_refusal(const rpc_failure &f)
{
    if (quoted_refusal == f.code)
        return;
    quoted_refusal = f.code;
    applog(LOG_ERR, "getblocktemplate failed (code %d): %s", f.code, f.message);
}

}  // namespace

void workio_cmd_free(workio_cmd *wc)
{
    if (!wc)
        return;
    if (wc->kind == WORKIO_SUBMIT && wc->submission)
        free_work(wc->submission);
    memset(wc, 0, sizeof(*wc));
    free(wc);
}

bool get_upstream_work(CURL *curl, work *w)
{
    for (;;) {
        struct timeval start, end;
        gettimeofday(&start, nullptr);
        const bool gbt = have_gbt;
        int err = 0;
        rpc_failure failure;
        json_ptr reply(json_rpc_call(curl, rpc_url, rpc_userpass, gbt ? gbt_req : getwork_req, &err,
                                     gbt ? RPC_CALL_404_OK : 0, gbt ? &failure : nullptr));
        gettimeofday(&end, nullptr);

        if (have_stratum)
            return true;  // the miner that gets the empty record sees the switch

        bool ok;
        if (gbt) {
            if (!reply) {
                if (failure.rpc_error)
                    quote_refusal(failure);
                // Only a server without the method sends us to getwork. Any
                // other refusal passes (initial sync -10, no peers -9,
                // starting up -28, the network): the template is asked for
                // again after the pause.
                const bool no_method = (err == 0 && failure.http_status == 404) ||
                                       (failure.rpc_error && failure.code == -32601);
                if (allow_getwork && no_method) {
                    applog(LOG_INFO, "getblocktemplate failed, falling back to getwork");
                    have_gbt = false;
                    continue;
                }
                return false;
            }
            quoted_refusal.reset();
            ok = gbt_work_decode(json_object_get(reply.get(), "result"), w);
            if (!have_gbt) {
                // The template cannot be used: fetch with getwork, into a
                // record without what the template decoder had filled in.
                work_clear(w);
                memset(w, 0, sizeof(*w));
                continue;
            }
        } else {
            if (!allow_getwork) {
                applog(LOG_ERR, "No usable protocol");
                return false;
            }
            if (!reply)
                return false;
            ok = work_decode(json_object_get(reply.get(), "result"), w);
        }
        if (ok && opt_debug)
            applog(LOG_DEBUG, "DEBUG: got new work in %d ms", elapsed_ms(&end, &start));
        return ok;
    }
}

void share_result(bool accepted, const char *reason)
{
    double rate = 0;
    uint64_t acc, rej;
    pthread_mutex_lock(&stats_lock);
    for (int i = 0; i < opt_n_threads && thr_hashrates; i++)
        rate += thr_hashrates[i];
    if (accepted)
        accepted_count++;
    else
        rejected_count++;
    acc = accepted_count;
    rej = rejected_count;
    pthread_mutex_unlock(&stats_lock);

    char rate_text[32];
    format_khash(rate_text, sizeof(rate_text), rate);
    applog(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", static_cast<unsigned long>(acc),
           static_cast<unsigned long>(acc + rej), 100. * static_cast<double>(acc) / static_cast<double>(acc + rej),
           rate_text, accepted ? "(yay!!!)" : "(booooo)");
    if (reason && opt_debug)
        applog(LOG_DEBUG, "DEBUG: reject reason: %s", printable(reason).c_str());
}

namespace {

pthread_mutex_t backlog_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t backlog_cond = PTHREAD_COND_INITIALIZER;
int submit_backlog = 0;  // under backlog_lock

}  // namespace

void workio_submit_reserve()
{
    pthread_mutex_lock(&backlog_lock);
    while (submit_backlog >= WORKIO_SUBMIT_BACKLOG)
        pthread_cond_wait(&backlog_cond, &backlog_lock);
    submit_backlog++;
    pthread_mutex_unlock(&backlog_lock);
}

void workio_submit_release()
{
    pthread_mutex_lock(&backlog_lock);
    submit_backlog--;
    pthread_cond_signal(&backlog_cond);
    pthread_mutex_unlock(&backlog_lock);
}

void *workio_thread(void *arg)
{
    auto *mythr = static_cast<thr_info_entry *>(arg);
    CURL *curl = curl_easy_init();
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        return nullptr;
    }

    bool ok = true;
    while (ok) {
        auto *wc = static_cast<workio_cmd *>(tq_pop(mythr->queue, nullptr));
        if (!wc)
            break;
        switch (wc->kind) {
        case WORKIO_GET:
            ok = workio_get_work(wc, curl);
            break;
        case WORKIO_SUBMIT:
            ok = workio_submit_work(wc, curl);
            workio_submit_release();
            break;
        default:
            ok = false;
            break;
        }
        workio_cmd_free(wc);
    }

    tq_freeze(mythr->queue);
    curl_easy_cleanup(curl);
    return nullptr;
}
