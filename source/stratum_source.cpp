// The Stratum thread: owns the connection for the whole run, keeps g_work
// in step with the server's job and passes share verdicts on.
//
// It is the only thread that connects, receives, handles server methods
// and writes the job; the work I/O thread only sends "mining.submit"
// lines. Lock order: g_work_lock before job_lock (inside
// stratum_gen_work); conn_lock is never held with either.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <jansson.h>

#include "app/options.h"
#include "mining/miner.h"
#include "mining/workio.h"
#include "stratum/session.h"
#include "stratum/stratum.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/thread_queue.h"

namespace {

// Silence longer than this means the connection is gone.
constexpr int SILENCE_LIMIT = 120;

// The URL the thread was started with. A reconnection request moves
// stratum.url elsewhere; when that server cannot be reached the thread
// comes back here instead of trying it for ever.
char *configured_url = nullptr;

pthread_mutex_t session_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t session_cond = PTHREAD_COND_INITIALIZER;
unsigned sessions_opened = 0;  // under session_lock

// What the last update_work saw of stratum.notify_count (Stratum thread).
unsigned notify_seen = 0;

// After a failed connection to the URL a reconnection request gave:
// back to the configured one. False when already there.
bool return_to_configured_url()
{
    if (!configured_url || !stratum.url || !strcmp(stratum.url, configured_url))
        return false;
    char *url = strdup(configured_url);
    if (!url)
        return false;
    applog(LOG_NOTICE, "Returning to %s", printable(url).c_str());
    free(stratum.url);
    stratum.url = url;
    return true;
}

// Connects, subscribes and authorizes until all three succeed; false
// when the retries are used up.
bool connect_with_retries()
{
    int failures = 0;
    while (!stratum.curl_handle) {
        pthread_mutex_lock(&g_work_lock);
        g_work_time = 0;
        pthread_mutex_unlock(&g_work_lock);
        restart_miners();

        const char *url_before = stratum.url;
        if (stratum_connect(&stratum, stratum.url) && stratum_subscribe(&stratum) &&
            stratum_authorize(&stratum, rpc_user ? rpc_user : "", rpc_pass ? rpc_pass : ""))
            continue;  // a reconnection request during authorize leaves no handle: go again

        stratum_disconnect(&stratum);
        // A reconnection request accepted while authorizing closed the
        // connection before the verdict could arrive: that is no failure,
        // the new URL is tried at once. (The new text is allocated before
        // the old one is freed, so the two pointers always differ.)
        if (stratum.url != url_before)
            continue;
        if (return_to_configured_url())
            continue;
        if (opt_retries >= 0 && failures >= opt_retries) {
            applog(LOG_ERR, "...terminating workio thread");
            tq_push(thr_info[work_thr_id].queue, nullptr);
            return false;
        }
        if (opt_retries >= 0)
            failures++;
        applog(LOG_ERR, "...retry after %d seconds", opt_fail_pause);
        sleep(unsigned(opt_fail_pause));
    }
    stratum_session_opened();
    return true;
}

// Generates work when the job differs from g_work's or there is no
// usable work; restarts the miners when the job asks for clean work. A
// repeated notification of the job the work came from renews the work's
// age, so that the miners go on with it.
void update_work()
{
    bool generated = false;
    pthread_mutex_lock(&g_work_lock);
    const char *job_id = stratum.job.job_id;
    if (job_id && (g_work_time == 0 || !g_work.job_id || strcmp(g_work.job_id, job_id))) {
        generated = stratum_gen_work();
        if (generated)
            g_work_time = time(nullptr);
    } else if (job_id && stratum.notify_count != notify_seen) {
        g_work_time = time(nullptr);
    }
    notify_seen = stratum.notify_count;
    pthread_mutex_unlock(&g_work_lock);
    if (generated && stratum.job.clean_jobs) {
        applog(LOG_INFO, "Stratum requested work restart");
        restart_miners();
    }
}

// A line that is not a server method: the verdict on a share, whatever
// its id, or dropped.
void handle_reply(const char *s)
{
    json_error_t err;
    json_t *val = json_loads(s, JSON_DECODE_ANY, &err);
    if (!val) {
        applog(LOG_INFO, "JSON decode failed(%d): %s", err.line, printable(err.text).c_str());
        return;
    }
    json_t *id = json_object_get(val, "id");
    json_t *result = json_object_get(val, "result");
    if (id && !json_is_null(id) && result) {
        const char *reason = json_string_value(json_array_get(json_object_get(val, "error"), 1));
        share_result(json_is_true(result), reason ? printable(reason).c_str() : nullptr);
    }
    json_decref(val);
}

}  // namespace

unsigned stratum_sessions_opened()
{
    pthread_mutex_lock(&session_lock);
    unsigned n = sessions_opened;
    pthread_mutex_unlock(&session_lock);
    return n;
}

void stratum_session_opened()
{
    pthread_mutex_lock(&session_lock);
    sessions_opened++;
    pthread_cond_broadcast(&session_cond);
    pthread_mutex_unlock(&session_lock);
}

bool stratum_wait_session(unsigned seen, int seconds)
{
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += seconds;
    pthread_mutex_lock(&session_lock);
    int rc = 0;
    while (sessions_opened == seen && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&session_cond, &session_lock, &limit);
    bool opened = sessions_opened != seen;
    pthread_mutex_unlock(&session_lock);
    return opened;
}

void *stratum_thread(void *arg)
{
    thr_info_entry *mythr = static_cast<thr_info_entry *>(arg);
    char *url = static_cast<char *>(tq_pop(mythr->queue, nullptr));
    if (!url)
        return nullptr;
    free(stratum.url);
    stratum.url = url;
    free(configured_url);
    configured_url = strdup(url);
    // The URL may come from an HTTP server's X-Stratum header.
    applog(LOG_INFO, "Starting Stratum on %s", printable(stratum.url).c_str());

    for (;;) {
        if (!stratum.curl_handle && !connect_with_retries())
            return nullptr;

        update_work();

        if (!stratum_socket_full(&stratum, SILENCE_LIMIT)) {
            applog(LOG_ERR, "Stratum connection timed out");
        } else if (char *line = stratum_recv_line(&stratum)) {
            if (!stratum_handle_method(&stratum, line))
                handle_reply(line);
            free(line);
            continue;
        }
        stratum_disconnect(&stratum);
        applog(LOG_ERR, "Stratum connection interrupted");
    }
}
