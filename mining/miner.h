// Shared current work, restart flags and the miner threads.
//
// Locks: g_work_lock guards g_work and g_work_time (writers: miners, the
// long-poll thread, the Stratum thread). It may be held while a queue's
// own mutex or the Stratum job lock is taken. stats_lock guards
// thr_hashrates (and the share counters) and is never held with another
// lock. applog_lock is always innermost.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "mining/work.h"

struct work_restart_slot {
    std::atomic<uint64_t> restart;  // non-zero: abandon the current scan
    char padding[128 - sizeof(std::atomic<uint64_t>)];
};
static_assert(sizeof(work_restart_slot) == 128);

extern work g_work;
extern std::atomic<int64_t> g_work_time;  // seconds; 0 = no usable Stratum work
extern pthread_mutex_t g_work_lock;

extern work_restart_slot *work_restart;  // opt_n_threads slots
extern double *thr_hashrates;            // opt_n_threads rates, under stats_lock
extern pthread_mutex_t stats_lock;

// Sets every miner's restart flag; takes no lock.
void restart_miners();

// Thread function; arg is the thread's thr_info_entry.
void *miner_thread(void *arg);

// Formats a rate in hash/s as khash/s: "%.0f" from 1e6 up, else "%.2f".
void format_khash(char *buf, size_t size, double rate);
