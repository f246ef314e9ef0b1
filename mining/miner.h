// Shared current work, restart flags and the miner threads.
//
// Locks: g_work_lock guards g_work and g_work_time (writers: miners, the
// long-poll thread, the Stratum thread). It may be held while a queue's
// own mutex or the Stratum job lock is taken. stats_lock guards
// thr_hashrates (and the share counters) and is never held with another
// lock. applog_lock is always innermost.
#pragma once

#include <atomic>
#include <cstddef>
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
// Under g_work_lock: bumped by every writer that puts new work into g_work
// (long-poll push, Stratum work generation, a miner's install), so work
// fetched outside the lock can tell that newer work arrived meanwhile.
extern uint64_t g_work_gen;

extern work_restart_slot *work_restart;  // opt_n_threads slots
extern double *thr_hashrates;            // opt_n_threads rates, under stats_lock
extern pthread_mutex_t stats_lock;

// Sets every miner's restart flag; takes no lock.
void restart_miners();

// Thread function; arg is the thread's thr_info_entry.
void *miner_thread(void *arg);

// Formats a rate in hash/s as khash/s: "%.0f" from 1e6 up, else "%.2f".
void format_khash(char *buf, size_t size, double rate);

// The pure steps of the scan loop, kept apart so they can be tested.

// Nonce slice of miner thread id out of n_threads (unsigned 32-bit
// arithmetic): step = 0xFFFFFFFF / n_threads, start = step * id,
// end = step * (id + 1) - 32. The 32-nonce gap below the next slice's
// start is never scanned.
void miner_slice(int id, int n_threads, uint32_t *start, uint32_t *end_nonce);

// Nonces to add to the scan's first nonce: seconds_left * rate truncated
// toward zero, or the algorithm's first-scan count when that is not
// positive (0x1FFFFF for SHA-256d; for scrypt 0x3FFFF when scrypt_n < 16,
// else 0x3FFFFF / scrypt_n).
int64_t miner_scan_count(int algo, int scrypt_n, int64_t seconds_left, double rate);

// Last nonce of the scan: nonce + count unless that passes end_nonce.
uint32_t miner_max_nonce(uint32_t nonce, int64_t count, uint32_t end_nonce);

// Installs work fetched while the lock was released into cur, unless
// newer work was installed since the fetch began (*gen no longer equals
// seen): the newer work stays and fresh's owned buffers are freed.
// Installing takes over fresh's buffers and bumps *gen. True when
// installed.
bool miner_install_fetched(work *cur, uint64_t *gen, uint64_t seen, work *fresh);

// Fills w's data and target with the benchmark's synthetic work for the
// time now: header words all 0x55555555 except the time word (now, its
// bytes reversed) and the nonce (0), the 80-byte padding, target zero.
// Owned buffers are not touched.
void miner_benchmark_work(work *w, int64_t now);

// Test hook, never set by the program: a miner thread that finds it set at
// the top of its loop frees its state, freezes its queue and ends. Raise
// restart_miners() too so that running scans end first.
extern std::atomic<bool> miners_stop;

// Test hook, never set by the program (set it before the miners start):
// called by a miner thread right after it took over work and released
// g_work_lock, before its scan, with the thread's id.
extern void (*miner_taken_hook)(int thr_id);
