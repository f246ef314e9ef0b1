// The long-poll thread: keeps one request open and replaces the current
// work the moment the server pushes new work.
//
// Threads: the thread owns its queue (locations pushed by the work I/O
// thread from a template's "longpollid"/"longpolluri", or by the transport
// from an "X-Long-Polling" header, each an owned text) and its own libcurl
// handle. It takes g_work_lock only to replace g_work (clear, decode,
// restart) or to age g_work_time, never during a request. lp_id is read
// under lp_id_lock into a copy before each request.
#pragma once

#include <pthread.h>

void *longpoll_thread(void *arg);

// The template's long-poll id (heap text or null), under lp_id_lock.
extern char *lp_id;
extern pthread_mutex_t lp_id_lock;

// The long-poll URL for a location: a text holding "://" is a URL of its
// own; otherwise the path (one leading "/" dropped) is appended to
// base_url, with a "/" between them unless base_url ends in one. Heap
// text (caller frees) or null when out of memory.
char *longpoll_url(const char *base_url, const char *location);

// Whether a long poll of url may carry the credentials meant for base_url:
// false only when base_url is https and url is not (any case).
bool longpoll_keeps_tls(const char *base_url, const char *url);

// The long-poll request for the current protocol: getblocktemplate with
// the current lp_id (JSON-escaped, so no id can change the request)
// while have_gbt is set, else getwork. Heap text or null.
char *longpoll_request();
