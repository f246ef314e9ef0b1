// houndd: start-up. Applies the options, prepares the shared locks and
// libcurl, optionally detaches, fills the thread table, starts every
// thread and lives as long as the work I/O thread.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <curl/curl.h>

#include "app/options.h"
#include "app/signals.h"
#include "hash/engines.h"
#include "mining/miner.h"
#include "mining/workio.h"
#include "rpc/longpoll.h"
#include "stratum/stratum.h"
#include "util/log.h"
#include "util/thread_queue.h"

namespace {

// Gives thread slot id its number and a new queue; false when out of memory.
bool fill_slot(int id)
{
    thr_info[id].id = id;
    thr_info[id].queue = tq_new();
    return thr_info[id].queue != nullptr;
}

// Forks into the background; only the child returns.
void detach()
{
    pid_t pid = fork();
    if (pid < 0)
        exit(1);
    if (pid > 0)
        exit(0);
    if (setsid() < 0)
        applog(LOG_ERR, "setsid() failed (errno = %d)", errno);
    // A relative CA file named with --cert must still be found from "/".
    if (opt_cert && opt_cert[0] != '/') {
        if (char *abs = realpath(opt_cert, nullptr)) {
            free(opt_cert);
            opt_cert = abs;
        }
    }
    if (chdir("/") < 0)
        applog(LOG_ERR, "chdir() failed (errno = %d)", errno);
}

}  // namespace

int main(int argc, char *argv[])
{
    // First of all: every thread and connection inherits the disposition.
    ignore_sigpipe();

    rpc_user = strdup("");
    rpc_pass = strdup("");

    int key;
    while ((key = getopt_long(argc, argv, short_options, options, nullptr)) != -1) {
        char empty[1] = "";
        parse_arg(key, optarg ? optarg : empty, argv[0]);
    }
    if (optind < argc) {
        fprintf(stderr, "%s: unsupported non-option argument -- '%s'\n", argv[0], argv[optind]);
        show_usage_and_exit(1);
    }
    if (!opt_benchmark && !rpc_url) {
        fprintf(stderr, "%s: no URL supplied\n", argv[0]);
        show_usage_and_exit(1);
    }

    // A pair from -O or the URL wins over -u/-p, whatever their order.
    if (!rpc_userpass) {
        size_t size = strlen(rpc_user) + strlen(rpc_pass) + 2;
        rpc_userpass = static_cast<char *>(malloc(size));
        if (!rpc_userpass)
            return 1;
        snprintf(rpc_userpass, size, "%s:%s", rpc_user, rpc_pass);
    }

    pthread_mutex_init(&applog_lock, nullptr);
    pthread_mutex_init(&stats_lock, nullptr);
    pthread_mutex_init(&g_work_lock, nullptr);
    pthread_mutex_init(&stratum.conn_lock, nullptr);
    pthread_mutex_init(&stratum.job_lock, nullptr);

    if (curl_global_init(curl_init_flags())) {
        applog(LOG_ERR, "CURL initialization failed");
        return 1;
    }

    if (opt_background) {
        detach();
        if (!signals_start()) {
            applog(LOG_ERR, "signal thread create failed");
            return 1;
        }
    }

    long nproc = sysconf(_SC_NPROCESSORS_CONF);
    num_processors = nproc < 2 ? 1 : static_cast<int>(nproc);
    if (!opt_n_threads)
        opt_n_threads = num_processors;
    const int n = opt_n_threads;

    if (use_syslog)
        openlog("orehound", LOG_PID, LOG_USER);

    work_restart = static_cast<work_restart_slot *>(calloc(n, sizeof(*work_restart)));
    thr_info = static_cast<thr_info_entry *>(calloc(n + 3, sizeof(*thr_info)));
    thr_hashrates = static_cast<double *>(calloc(n, sizeof(*thr_hashrates)));
    if (!work_restart || !thr_info || !thr_hashrates)
        return 1;

    // The hash engines are chosen once, before any thread could call one.
    if (!engines_select())
        return 1;

    work_thr_id = n;
    if (!fill_slot(work_thr_id))
        return 1;
    if (pthread_create(&thr_info[work_thr_id].thread, nullptr, workio_thread, &thr_info[work_thr_id])) {
        applog(LOG_ERR, "workio thread create failed");
        return 1;
    }

    if (want_longpoll && !have_stratum) {
        longpoll_thr_id = n + 1;
        if (!fill_slot(longpoll_thr_id))
            return 1;
        if (pthread_create(&thr_info[longpoll_thr_id].thread, nullptr, longpoll_thread,
                           &thr_info[longpoll_thr_id])) {
            applog(LOG_ERR, "longpoll thread create failed");
            return 1;
        }
        // Only the work I/O thread is joined; the others release their
        // resources when they end (the long-poll thread does when Stratum
        // takes over, a long time before the process ends).
        pthread_detach(thr_info[longpoll_thr_id].thread);
    }

    // A Stratum URL given with --no-stratum still gets its thread: the
    // user asked for that server, and without the thread the miners would
    // wait for work for ever.
    if (want_stratum || have_stratum) {
        stratum_thr_id = n + 2;
        if (!fill_slot(stratum_thr_id))
            return 1;
        if (pthread_create(&thr_info[stratum_thr_id].thread, nullptr, stratum_thread,
                           &thr_info[stratum_thr_id])) {
            applog(LOG_ERR, "stratum thread create failed");
            return 1;
        }
        pthread_detach(thr_info[stratum_thr_id].thread);
        if (have_stratum) {
            char *url = strdup(rpc_url);
            if (url && !tq_push(thr_info[stratum_thr_id].queue, url))
                free(url);
        }
    }

    for (int i = 0; i < n; i++) {
        if (!fill_slot(i))
            return 1;
        if (pthread_create(&thr_info[i].thread, nullptr, miner_thread, &thr_info[i])) {
            applog(LOG_ERR, "thread %d create failed", i);
            return 1;
        }
        pthread_detach(thr_info[i].thread);
    }

    applog(LOG_INFO, "%d miner threads started, using '%s' algorithm.", n, algo_names[opt_algo]);

    pthread_join(thr_info[work_thr_id].thread, nullptr);
    applog(LOG_INFO, "workio thread dead, exiting.");
    return 0;
}
