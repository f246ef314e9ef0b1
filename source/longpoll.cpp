// The long-poll thread (see rpc/longpoll.h).
#include "rpc/longpoll.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <strings.h>
#include <unistd.h>

#include <curl/curl.h>
#include <jansson.h>

#include "app/options.h"
#include "mining/miner.h"
#include "mining/workio.h"
#include "rpc/gbt.h"
#include "rpc/getwork.h"
#include "rpc/json_rpc.h"
#include "util/log.h"
#include "util/printable.h"
#include "util/thread_queue.h"

char *lp_id = nullptr;
pthread_mutex_t lp_id_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct json_deleter {
    void operator()(json_t *v) const { json_decref(v); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

const char gbt_lp_req_fmt[] =
    "{\"jsonrpc\": \"2.0\",\"method\": \"getblocktemplate\", \"params\": [{\"capabilities\": "
    "[\"coinbasetxn\", \"coinbasevalue\", \"longpoll\", \"workid\"], \"rules\": [\"segwit\"], "
    "\"longpollid\": %s}], \"id\":0}\r\n";
const char getwork_req[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

// Heap text of fmt with one text argument.
char *format1(const char *fmt, const char *a)
{
    int len = snprintf(nullptr, 0, fmt, a);
    if (len < 0)
        return nullptr;
    char *s = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (s)
        snprintf(s, static_cast<size_t>(len) + 1, fmt, a);
    return s;
}

std::atomic<bool> plain_location_refused{false};  // logged once a run

}  // namespace

bool longpoll_keeps_tls(const char *base_url, const char *url)
{
    return !base_url || strncasecmp(base_url, "https://", 8) || !strncasecmp(url, "https://", 8);
}

char *longpoll_url(const char *base_url, const char *location)
{
    if (strstr(location, "://"))
        return strdup(location);
    if (location[0] == '/')
        location++;
    const char *base = base_url ? base_url : "";
    size_t blen = strlen(base);
    const char *sep = (blen && base[blen - 1] == '/') ? "" : "/";
    size_t size = blen + strlen(sep) + strlen(location) + 1;
    char *url = static_cast<char *>(malloc(size));
    if (url)
        snprintf(url, size, "%s%s%s", base, sep, location);
    return url;
}

char *longpoll_request()
{
    if (!have_gbt)
        return strdup(getwork_req);
    pthread_mutex_lock(&lp_id_lock);
    json_ptr id(json_string(lp_id ? lp_id : ""));
    pthread_mutex_unlock(&lp_id_lock);
    if (!id)
        return nullptr;
    // The id comes from the server; as a JSON string it stays one value
    // whatever it holds, and an ordinary id keeps its bytes.
    char *quoted = json_dumps(id.get(), JSON_ENCODE_ANY);
    if (!quoted)
        return nullptr;
    char *req = format1(gbt_lp_req_fmt, quoted);
    free(quoted);
    return req;
}

void *longpoll_thread(void *arg)
{
    thr_info_entry *mythr = static_cast<thr_info_entry *>(arg);
    char *location = nullptr;
    char *url = nullptr;

    CURL *curl = curl_easy_init();
    if (!curl) {
        applog(LOG_ERR, "CURL initialization failed");
        goto out;
    }

    for (;;) {
        // Waiting for a location.
        location = static_cast<char *>(tq_pop(mythr->queue, nullptr));
        if (!location)
            goto out;
        url = longpoll_url(rpc_url, location);
        if (!url)
            goto out;
        if (!longpoll_keeps_tls(rpc_url, url)) {
            // The credentials go with every long poll: a TLS server cannot
            // send them to a plain-text location. Mining goes on without.
            if (!plain_location_refused.exchange(true))
                applog(LOG_WARNING, "Refusing long polling over plain HTTP from a TLS server at %s",
                       printable(url).c_str());
            have_longpoll = false;
            free(url);
            url = nullptr;
            free(location);
            location = nullptr;
            continue;
        }
        // The location is the server's choice (a header or the template).
        applog(LOG_INFO, "Long-polling activated for %s", printable(url).c_str());

        // Polling.
        for (;;) {
            int err = 0;
            char *req = longpoll_request();
            json_t *val = req ? json_rpc_call(curl, url, rpc_userpass, req, &err, RPC_CALL_LONGPOLL) : nullptr;
            free(req);
            if (have_stratum) {
                json_decref(val);
                goto out;
            }
            if (val) {
                applog(LOG_INFO, "LONGPOLL pushed new work");
                const json_t *res = json_object_get(val, "result");
                submit_old = json_is_true(json_object_get(res, "submitold"));
                // Decoded into a record of its own: a push that does not
                // decode leaves the current work to the miners.
                work fresh = {};
                pthread_mutex_lock(&g_work_lock);
                bool ok = have_gbt ? gbt_work_decode(res, &fresh) : work_decode(res, &fresh);
                if (ok) {
                    work_clear(&g_work);
                    g_work = fresh;
                    g_work_gen++;
                    g_work_time = time(nullptr);
                    restart_miners();
                } else {
                    work_clear(&fresh);
                }
                pthread_mutex_unlock(&g_work_lock);
                json_decref(val);
                continue;
            }

            // No reply: the current work counts as 60 seconds older.
            pthread_mutex_lock(&g_work_lock);
            g_work_time -= 60;
            pthread_mutex_unlock(&g_work_lock);
            if (err == CURLE_OPERATION_TIMEDOUT) {
                restart_miners();
                continue;
            }
            have_longpoll = false;
            restart_miners();
            free(url);
            url = nullptr;
            free(location);
            location = nullptr;
            sleep(static_cast<unsigned>(opt_fail_pause > 0 ? opt_fail_pause : 0));
            break;
        }
    }

out:
    free(url);
    free(location);
    tq_freeze(mythr->queue);
    if (curl)
        curl_easy_cleanup(curl);
    return nullptr;
}
