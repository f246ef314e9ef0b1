// TEMPORARY development scaffold so that houndd links while the team's
// modules land one by one. Each module's owner deletes its block here in
// the same commit that lands the real code. This file must be gone before
// the first release.
#include <cstdarg>
#include <cstdio>

#include "mining/miner.h"
#include "mining/workio.h"
#include "rpc/address.h"
#include "rpc/gbt.h"
#include "rpc/getwork.h"
#include "rpc/json_rpc.h"
#include "rpc/longpoll.h"
#include "stratum/stratum.h"
#include "util/log.h"
#include "util/thread_queue.h"

// --- owner: miner (work record, miner threads) ---
work g_work;
std::atomic<int64_t> g_work_time{0};
pthread_mutex_t g_work_lock = PTHREAD_MUTEX_INITIALIZER;
work_restart_slot *work_restart = nullptr;
double *thr_hashrates = nullptr;
pthread_mutex_t stats_lock = PTHREAD_MUTEX_INITIALIZER;
void restart_miners() {}
void *miner_thread(void *) { return nullptr; }
void work_clear(work *) {}
void work_copy_into(work *, const work *) {}
