// The work I/O thread: the only thread that fetches work and submits
// shares. Miners push workio_cmd records on its queue; a null item ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <curl/curl.h>

#include "mining/work.h"
#include "util/thread_queue.h"

enum { WORKIO_GET = 0, WORKIO_SUBMIT = 1 };

struct workio_cmd {
    int kind;
    thr_info_entry *thr;  // sender; its queue gets the WORKIO_GET answer
    work *submission;     // WORKIO_SUBMIT: owned deep copy with the winning nonce
};

extern uint64_t accepted_count;  // under stats_lock
extern uint64_t rejected_count;  // under stats_lock
extern std::atomic<bool> submit_old;

// Submissions queued for the work I/O thread and not yet finished are
// bounded: against a server whose target nearly every hash meets (a
// regtest node), miners would otherwise queue shares far faster than they
// can be sent, growing memory without limit and starving the get-work
// requests queued behind them. A miner waits for room; no share is dropped.
constexpr int WORKIO_SUBMIT_BACKLOG = 64;
// Called by a miner before pushing a WORKIO_SUBMIT: waits while the backlog
// is full, then counts the new submission.
void workio_submit_reserve();
// Called once per reserved submission when it is finished or its push
// was refused.
void workio_submit_release();

void workio_cmd_free(workio_cmd *wc);
void *workio_thread(void *arg);
bool get_upstream_work(CURL *curl, work *w);
// Accounts one verdict and logs the accepted/total line.
void share_result(bool accepted, const char *reason);
