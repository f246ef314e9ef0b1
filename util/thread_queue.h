// Thread queues and the thread table.
//
// Threads talk only by pushing heap items onto another thread's queue;
// the receiver owns what it pops. Each queue has one owner (the only
// popper) and any number of pushers. Every queue of the program is made
// once by main and never freed. A thread freezes its own queue as its last
// act, so later senders get false from tq_push and keep their item.
#pragma once

#include <pthread.h>
#include <ctime>

struct tq_ent;

struct thread_queue {
    tq_ent *head = nullptr;  // items in arrival order
    tq_ent *tail = nullptr;
    bool frozen = false;
    unsigned long state_changes = 0;  // counts freezes and thaws
    pthread_mutex_t mutex;   // guards the list, frozen and state_changes
    pthread_cond_t cond;     // a popping thread waits here
};

// New empty, unfrozen queue, or null when memory is exhausted.
thread_queue *tq_new();
// Releases the list entries (not the items) and the queue; null is ignored.
void tq_free(thread_queue *tq);
// Appends data (which may be null). False when frozen or out of memory;
// the item then still belongs to the caller.
bool tq_push(thread_queue *tq, void *data);
// Removes and returns the head item. Waits for one when the queue is
// empty: until abstime (wall clock) or without limit when abstime is null.
// Returns null on time-out, or when a freeze or thaw woke it up. A wake-up
// that nothing caused (spurious, or a push refused by a frozen queue)
// waits again.
void *tq_pop(thread_queue *tq, const struct timespec *abstime);
void tq_freeze(thread_queue *tq);
void tq_thaw(thread_queue *tq);

struct thr_info_entry {
    int id;                 // thread number, equal to its index in thr_info
    pthread_t thread;
    thread_queue *queue;    // the thread's own input queue
};

// opt_n_threads + 3 records: miners 0..n-1, work I/O n, long poll n+1,
// Stratum n+2. Allocated zero-filled once by main, never freed.
extern thr_info_entry *thr_info;
extern int work_thr_id;
extern int longpoll_thr_id;  // -1 while no long-poll thread exists
extern int stratum_thr_id;   // -1 while no Stratum thread exists
extern int num_processors;   // configured processors, at least 1
