// Miner threads: each takes the shared current work, scans its own slice
// of the nonce space with the selected engine, measures its rate and
// hands every hit to the work I/O thread.
//
// Per loop a miner holds g_work_lock for the renewal test, the renewal,
// the take-over and the nonce update; it scans without any lock. Over HTTP
// the renewal waits for the work I/O thread's answer under fetch_lock
// instead (so at most one request is outstanding): that thread takes
// g_work_lock for the stale test of every submission attempt, including
// those queued ahead of the request or retried while the server is down,
// and waiting with g_work_lock held would deadlock it.
#include "mining/miner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/options.h"
#include "hash/engines.h"
#include "mining/workio.h"
#include "stratum/stratum.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/thread_queue.h"

work g_work;
std::atomic<int64_t> g_work_time{0};
pthread_mutex_t g_work_lock = PTHREAD_MUTEX_INITIALIZER;
uint64_t g_work_gen = 0;
namespace {
pthread_mutex_t fetch_lock = PTHREAD_MUTEX_INITIALIZER;  // taken before g_work_lock
}
work_restart_slot *work_restart = nullptr;
double *thr_hashrates = nullptr;
pthread_mutex_t stats_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> miners_stop{false};
void (*miner_taken_hook)(int thr_id) = nullptr;

void restart_miners()
{
    for (int i = 0; i < opt_n_threads; i++)
        work_restart[i].restart.store(1, std::memory_order_relaxed);
}

void format_khash(char *buf, size_t size, double rate)
{
    snprintf(buf, size, rate >= 1e6 ? "%.0f" : "%.2f", rate * 1e-3);
}

void miner_slice(int id, int n_threads, uint32_t *start, uint32_t *end_nonce)
{
    uint32_t step = 0xFFFFFFFFu / static_cast<uint32_t>(n_threads);
    *start = step * static_cast<uint32_t>(id);
    *end_nonce = step * static_cast<uint32_t>(id + 1) - 32;
}

int64_t miner_scan_count(int algo, int scrypt_n, int64_t seconds_left, double rate)
{
    int64_t count = static_cast<int64_t>(static_cast<double>(seconds_left) * rate);
    if (count > 0)
        return count;
    if (algo == ALGO_SHA256D)
        return 0x1FFFFF;
    return scrypt_n < 16 ? 0x3FFFF : 0x3FFFFF / scrypt_n;
}

uint32_t miner_max_nonce(uint32_t nonce, int64_t count, uint32_t end_nonce)
{
    int64_t last = static_cast<int64_t>(nonce) + count;
    return last <= static_cast<int64_t>(end_nonce) ? static_cast<uint32_t>(last) : end_nonce;
}

bool miner_install_fetched(work *cur, uint64_t *gen, uint64_t seen, work *fresh)
{
    if (*gen != seen) {
        work_clear(fresh);
        return false;
    }
    work_clear(cur);
    *cur = *fresh;
    ++*gen;
    return true;
}

void miner_benchmark_work(work *w, int64_t now)
{
    for (int i = 0; i < 19; i++)
        w->data[i] = 0x55555555;
    w->data[17] = __builtin_bswap32(static_cast<uint32_t>(now));
    for (int i = 19; i < 31; i++)
        w->data[i] = 0;
    w->data[20] = 0x80000000;
    w->data[31] = 0x00000280;
    memset(w->target, 0, sizeof(w->target));
}

namespace {

void bind_to_cpu(int cpu)
{
#ifdef __linux__
    cpu_set_t *set = CPU_ALLOC(cpu + 1);
    if (!set)
        return;
    size_t size = CPU_ALLOC_SIZE(cpu + 1);
    CPU_ZERO_S(size, set);
    CPU_SET_S(cpu, size, set);
    // A processor outside this process's allowed set is refused; the
    // thread then simply runs unbound.
    pthread_setaffinity_np(pthread_self(), size, set);
    CPU_FREE(set);
#else
    (void)cpu;
#endif
}

// Asks the work I/O thread for work and waits for it; the caller holds
// fetch_lock but not g_work_lock. On success dest takes over the
// answer's owned buffers (dest's own must be cleared). False when the
// request cannot be made or nothing comes back.
bool fetch_work(thr_info_entry *mythr, work *dest)
{
    auto *wc = static_cast<workio_cmd *>(calloc(1, sizeof(workio_cmd)));
    if (!wc)
        return false;
    wc->kind = WORKIO_GET;
    wc->thr = mythr;
    if (!tq_push(thr_info[work_thr_id].queue, wc)) {
        free(wc);
        return false;
    }
    auto *answer = static_cast<work *>(tq_pop(mythr->queue, nullptr));
    if (!answer)
        return false;
    *dest = *answer;
    free(answer);
    return true;
}

// Sends a deep copy of w to the work I/O thread; false when it cannot be
// made or is refused (nothing is left allocated then).
bool submit_work(thr_info_entry *mythr, const work *w)
{
    auto *wc = static_cast<workio_cmd *>(calloc(1, sizeof(workio_cmd)));
    if (!wc)
        return false;
    wc->kind = WORKIO_SUBMIT;
    wc->thr = mythr;
    wc->submission = static_cast<work *>(calloc(1, sizeof(work)));
    if (!wc->submission || !work_copy_into(wc->submission, w)) {
        workio_cmd_free(wc);
        return false;
    }
    workio_submit_reserve();
    if (!tq_push(thr_info[work_thr_id].queue, wc)) {
        workio_submit_release();
        workio_cmd_free(wc);
        return false;
    }
    return true;
}

void log_benchmark_total()
{
    double total = 0;
    bool all = true;
    pthread_mutex_lock(&stats_lock);
    for (int i = 0; i < opt_n_threads; i++) {
        if (thr_hashrates[i] == 0) {
            all = false;
            break;
        }
        total += thr_hashrates[i];
    }
    pthread_mutex_unlock(&stats_lock);
    if (!all)
        return;
    char s[16];
    format_khash(s, sizeof(s), total);
    applog(LOG_INFO, "Total: %s khash/s", s);
}

}  // namespace

void *miner_thread(void *arg)
{
    auto *mythr = static_cast<thr_info_entry *>(arg);
    const int thr_id = mythr->id;
    const sha256d_engine *sha_engine = active_sha256d;
    const scrypt_engine *scr_engine = active_scrypt;
    work wk = {};
    unsigned char *scratchbuf = nullptr;
    uint32_t start_nonce, end_nonce;

    // Mining is background work: yield the processors to everything else,
    // except when measuring speed is the whole point.
    if (!opt_benchmark)
        setpriority(PRIO_PROCESS, 0, 19);

    // One thread per processor (or a multiple): pin each to its own so
    // the scheduler does not bounce them around.
    if (num_processors > 1 && opt_n_threads % num_processors == 0) {
        if (!opt_quiet)
            applog(LOG_INFO, "Binding thread %d to cpu %d", thr_id, thr_id % num_processors);
        bind_to_cpu(thr_id % num_processors);
    }

    if (opt_algo == ALGO_SCRYPT) {
        scratchbuf = scrypt_engine_buffer_alloc(scr_engine, opt_scrypt_n);
        if (!scratchbuf && scr_engine->lanes > 1) {
            // A multi-lane engine needs a scratchpad per lane; with a large
            // N the one-lane reference may still fit where that does not.
            size_t count;
            const scrypt_engine *one_lane = &scrypt_engines(&count)[0];
            scratchbuf = scrypt_engine_buffer_alloc(one_lane, opt_scrypt_n);
            if (scratchbuf) {
                applog(LOG_WARNING, "thread %d: no memory for %d scrypt lanes, hashing one nonce at a time",
                       thr_id, scr_engine->lanes);
                scr_engine = one_lane;
            }
        }
        if (!scratchbuf) {
            // Every thread fails alike: the first to log keeps the log lock
            // and ends the process, the others wait on it without a line.
            applog_final(LOG_ERR, "scrypt buffer allocation failed");
            exit(1);
        }
    }

    miner_slice(thr_id, opt_n_threads, &start_nonce, &end_nonce);

    for (;;) {
        if (miners_stop.load())
            break;

        // 1. Obtain the current work.
        const int scantime = have_longpoll ? 60 : opt_scantime;
        if (have_stratum) {
            while (time(nullptr) >= g_work_time + 120 && !miners_stop.load())
                sleep(1);
            pthread_mutex_lock(&g_work_lock);
            if (wk.data[19] >= end_nonce && !memcmp(wk.data, g_work.data, 76))
                stratum_gen_work();
        } else {
            pthread_mutex_lock(&g_work_lock);
            auto due = [&] {
                return !have_stratum && (time(nullptr) - g_work_time >= scantime || wk.data[19] >= end_nonce);
            };
            if (due() && opt_benchmark) {
                work_clear(&g_work);
                miner_benchmark_work(&g_work, time(nullptr));
                g_work_gen++;
                g_work_time = time(nullptr);
            } else if (due()) {
                pthread_mutex_unlock(&g_work_lock);
                pthread_mutex_lock(&fetch_lock);
                pthread_mutex_lock(&g_work_lock);
                bool failed = false;
                if (due()) {  // unless another miner renewed it meanwhile
                    // A long-poll push or Stratum work that lands during the
                    // fetch is newer than the answer: that answer is dropped.
                    const uint64_t seen = g_work_gen;
                    pthread_mutex_unlock(&g_work_lock);
                    work fresh = {};
                    failed = !fetch_work(mythr, &fresh);
                    pthread_mutex_lock(&g_work_lock);
                    if (!failed && miner_install_fetched(&g_work, &g_work_gen, seen, &fresh))
                        g_work_time = have_stratum ? 0 : time(nullptr);
                }
                pthread_mutex_unlock(&fetch_lock);
                if (failed) {
                    applog(LOG_ERR, "work retrieval failed, exiting mining thread %d", thr_id);
                    pthread_mutex_unlock(&g_work_lock);
                    break;
                }
            }
            if (have_stratum) {
                pthread_mutex_unlock(&g_work_lock);
                continue;
            }
        }

        // 2. Take over new work, or go on after the last nonce tried. The
        // flag is cleared under the lock, before the copy: a restart raised
        // before this point is for work the copy already sees, and one raised
        // after the lock is released must survive to stop the scan.
        work_restart[thr_id].restart.store(0, std::memory_order_relaxed);
        if (memcmp(wk.data, g_work.data, 76)) {
            work_clear(&wk);
            work_copy_into(&wk, &g_work);
            wk.data[19] = start_nonce;
        } else if (wk.data[19] >= end_nonce) {
            // The slice is used up and the renewal brought back the same
            // header (benchmark work within the same second, a server that
            // repeats itself). Going on would hash the next thread's
            // nonces, so wait for different work instead.
            pthread_mutex_unlock(&g_work_lock);
            sleep(1);
            continue;
        } else {
            wk.data[19]++;
        }
        pthread_mutex_unlock(&g_work_lock);

        // 3. Work taken; from here on a restart ends the scan.
        if (miner_taken_hook)
            miner_taken_hook(thr_id);

        // 4. Size the scan to end about when the work is due for renewal.
        const int64_t now = time(nullptr);
        const int64_t seconds_left = have_stratum ? 60 : g_work_time + scantime - now;
        const int64_t count = miner_scan_count(opt_algo, opt_scrypt_n, seconds_left, thr_hashrates[thr_id]);
        const uint32_t max_nonce = miner_max_nonce(wk.data[19], count, end_nonce);

        // 5. Scan.
        uint64_t hashes_done = 0;
        struct timeval tv_start, tv_end, diff;
        gettimeofday(&tv_start, nullptr);
        int rc;
        if (opt_algo == ALGO_SCRYPT)
            rc = scr_engine->scan(thr_id, wk.data, scratchbuf, wk.target, max_nonce, &hashes_done, opt_scrypt_n);
        else
            rc = sha_engine->scan(thr_id, wk.data, wk.target, max_nonce, &hashes_done);
        gettimeofday(&tv_end, nullptr);

        // 6. Measure.
        timeval_subtract(&diff, &tv_end, &tv_start);
        if (diff.tv_sec || diff.tv_usec) {
            pthread_mutex_lock(&stats_lock);
            thr_hashrates[thr_id] = static_cast<double>(hashes_done) / (diff.tv_sec + diff.tv_usec * 1e-6);
            pthread_mutex_unlock(&stats_lock);
        }

        // 7. Report.
        if (!opt_quiet) {
            char s[16];
            format_khash(s, sizeof(s), thr_hashrates[thr_id]);
            applog(LOG_INFO, "thread %d: %lu hashes, %s khash/s", thr_id,
                   static_cast<unsigned long>(hashes_done), s);
        }

        // 8. The last thread reports the sum once every thread has a rate.
        if (opt_benchmark && thr_id == opt_n_threads - 1)
            log_benchmark_total();

        // 9. Hand a hit to the work I/O thread; in benchmark mode hits only
        // count as hashes.
        if (rc && !opt_benchmark && !submit_work(mythr, &wk))
            break;
    }

    tq_freeze(mythr->queue);
    work_clear(&wk);
    free(scratchbuf);
    return nullptr;
}
