// Thread queues and the thread table (see util/thread_queue.h).
#include "util/thread_queue.h"

#include <cstdlib>
#include <new>

// Passes untyped pointers between threads through a linked list guarded by one mutex and one
// condition variable. tq_push appends at the tail and tq_pop takes from the head, sleeping while
// the list is empty. Freezing makes pushes fail but leaves queued entries to be popped, and
// thawing lets pushes in again.
thr_info_entry *thr_info = nullptr;
int work_thr_id = -1;
int longpoll_thr_id = -1;
int stratum_thr_id = -1;
int num_processors = 1;

struct tq_ent {
    void *data;
    tq_ent *next;
};

thread_queue *tq_new()
{
    thread_queue *tq = new (std::nothrow) thread_queue;
    if (!tq)
        return nullptr;
    pthread_mutex_init(&tq->mutex, nullptr);
    pthread_cond_init(&tq->cond, nullptr);
    return tq;
}

void tq_free(thread_queue *tq)
{
    if (!tq)
        return;
    // Frees the list nodes only; data pointers still queued are not freed.
    for (tq_ent *ent = tq->head; ent;) {
        tq_ent *next = ent->next;
        delete ent;
        ent = next;
    }
    pthread_cond_destroy(&tq->cond);
    pthread_mutex_destroy(&tq->mutex);
    delete tq;
}

// False means no memory or a frozen queue; data itself is not freed then.
bool tq_push(thread_queue *tq, void *data)
{
    tq_ent *ent = new (std::nothrow) tq_ent{data, nullptr};
    if (!ent)
        return false;

    pthread_mutex_lock(&tq->mutex);
    bool queued = !tq->frozen;
    if (queued) {
        if (tq->tail)
            tq->tail->next = ent;
        else
            tq->head = ent;
        tq->tail = ent;
    } else {
        delete ent;
    }
    pthread_cond_signal(&tq->cond);
    pthread_mutex_unlock(&tq->mutex);
    return queued;
}

void *tq_pop(thread_queue *tq, const struct timespec *abstime)
{
    pthread_mutex_lock(&tq->mutex);
    // Wait while empty. A freeze or thaw (seen through state_changes) and
    // the deadline end the wait with null; a wake-up that nothing caused
    // waits again.
    unsigned long changes = tq->state_changes;
    while (!tq->head) {
        int rc = abstime ? pthread_cond_timedwait(&tq->cond, &tq->mutex, abstime)
                         : pthread_cond_wait(&tq->cond, &tq->mutex);
        if (tq->head)
            break;
        if (rc != 0 || tq->state_changes != changes) {  // deadline, freeze or thaw
            pthread_mutex_unlock(&tq->mutex);
            return nullptr;
        }
    }

    tq_ent *ent = tq->head;
    tq->head = ent->next;
    // An emptied list must forget its tail, or the next tq_push would link onto the deleted node
    // and leave head null.
    if (!tq->head)
        tq->tail = nullptr;
    pthread_mutex_unlock(&tq->mutex);

    void *data = ent->data;
    delete ent;
    return data;
}

namespace {

void tq_set_frozen(thread_queue *tq, bool frozen)
{
    pthread_mutex_lock(&tq->mutex);
    tq->frozen = frozen;
    // A counter rather than the flag, so that a freeze and a thaw both made before a waiter runs
    // still end its wait.
    tq->state_changes++;
    pthread_cond_signal(&tq->cond);
    pthread_mutex_unlock(&tq->mutex);
}

}  // namespace

void tq_freeze(thread_queue *tq)
{
    tq_set_frozen(tq, true);
}

void tq_thaw(thread_queue *tq)
{
    tq_set_frozen(tq, false);
}
