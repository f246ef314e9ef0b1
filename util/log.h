// Logging: one time-stamped line on standard error, or one system-log
// record, per call. Callers filter (debug, protocol dumps, quiet); applog
// writes every line it is given.
#pragma once

#include <pthread.h>
#include <syslog.h>
#include <ctime>

// Chosen once by -S before any thread starts; never changes afterwards.
extern bool use_syslog;

// Serialises the local-time conversion and the writing of lines to
// standard error. Created by main before any thread starts; always the
// innermost lock of the program.
extern pthread_mutex_t applog_lock;

// The clock of the time stamps (time() by default); tests replace it to
// stamp a chosen moment. Set it before any thread logs.
extern time_t (*applog_clock)(time_t *);

// Logs one message at a system-log priority (LOG_ERR .. LOG_DEBUG).
// On standard error: "[YYYY-MM-DD hh:mm:ss] message\n", flushed.
// Never call from an asynchronous signal handler.
void applog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Logs a last line like applog and returns still holding applog_lock, so
// that no other thread prints after it and a second applog_final waits
// for ever; for a thread that is about to end the process.
void applog_final(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
