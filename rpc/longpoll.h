// The long-poll thread: keeps one request open and replaces the current
// work the moment the server pushes new work.
#pragma once

#include <pthread.h>

void *longpoll_thread(void *arg);

// The template's long-poll id (heap text or null), under lp_id_lock.
extern char *lp_id;
extern pthread_mutex_t lp_id_lock;
