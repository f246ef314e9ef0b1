// Signal handling: SIGPIPE is ignored in every mode; in background mode
// SIGHUP, SIGINT and SIGTERM are taken by a thread of their own.
//
// SIGHUP, SIGINT and SIGTERM are blocked in the main thread before any
// other thread exists, so every thread inherits the mask and none of them
// is ever interrupted by these signals. One dedicated thread takes them
// with sigwait() and calls signal_handler in ordinary thread context,
// where applog (which takes applog_lock) is safe to call.
#pragma once

// Reaction to one signal: SIGHUP logs "SIGHUP received" and carries on;
// SIGINT and SIGTERM log "SIGINT received, exiting" / "SIGTERM received,
// exiting" and exit with status 0. Other numbers are ignored.
void signal_handler(int sig);

// Ignores SIGPIPE for the whole process, in every mode. libcurl runs with
// signals off (CURLOPT_NOSIGNAL) and leaves that to a threaded program; a
// write to a connection the peer closed must fail with EPIPE, not end
// houndd. Call before any thread or connection starts.
void ignore_sigpipe();

// Blocks the three signals in the calling thread and starts the thread
// that waits for them. Call before any other thread is created. False
// when the thread cannot be created.
bool signals_start();
