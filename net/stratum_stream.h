// The Stratum context and the line transport.
//
// Locks: conn_lock serialises all use of the connection (handle, socket,
// receive buffer); the Stratum thread and the work I/O thread (for
// "mining.submit") send through it. job_lock guards the session data and
// the current job; work generation reads them on any thread, with
// g_work_lock held first. conn_lock is never held with another lock.
#pragma once

#include <cstddef>
#include <curl/curl.h>
#include <pthread.h>

struct work;

struct stratum_job {
    char *job_id;                  // owned, null until the first job
    unsigned char prev_hash[32];
    size_t coinbase_size;
    unsigned char *coinbase;       // owned: coinb1, extranonce1, extranonce2, coinb2
    unsigned char *extranonce2;    // into coinbase, not owned
    int merkle_count;
    unsigned char **merkle_branch; // owned array of owned 32-byte hashes
    unsigned char version[4];
    unsigned char nbits[4];
    unsigned char ntime[4];
    bool clean_jobs;
    double difficulty;
    // The session values the coinbase was laid out with. Work is generated
    // only while they still equal the session's: a new subscription with
    // another extranonce1 or extranonce2_size makes the job unusable until
    // the next "mining.notify" rebuilds it.
    size_t extranonce1_size;
    unsigned char *extranonce1;    // owned copy
    size_t extranonce2_size;
};

struct stratum_ctx {
    char *url;
    CURL *curl_handle;
    char *connect_url;
    char error_text[CURL_ERROR_SIZE];
    int socket_fd;
    size_t recv_buf_size;
    char *recv_buf;
    pthread_mutex_t conn_lock;
    double next_difficulty;
    char *session_id;
    size_t extranonce1_size;
    unsigned char *extranonce1;
    size_t extranonce2_size;
    // Counts subscriptions that changed extranonce1 or extranonce2_size
    // (a resumed session keeps its number); under job_lock.
    unsigned session_gen;
    // Counts the "mining.notify" lines taken as the job; written under
    // job_lock by the Stratum thread, which alone reads it. A pool that
    // repeats its job renews the work's age with it.
    unsigned notify_count;
    stratum_job job;
    pthread_mutex_t job_lock;
};

extern stratum_ctx stratum;

// Opens the connection to url ("stratum+tcp://" or "stratum+tcps://", any
// case) through libcurl in connect-only mode, with the proxy and CA file
// settings; url may be sctx->url itself. Logs and returns false on failure,
// leaving no connection. Stratum thread only.
bool stratum_connect(stratum_ctx *sctx, const char *url);
// Closes the connection and empties the receive buffer; no-op without one.
void stratum_disconnect(stratum_ctx *sctx);
// Sends s and a newline under conn_lock; true when every byte went out.
// Fails silently without a connection or when the socket is not writable
// at once. Any thread.
bool stratum_send_line(stratum_ctx *sctx, const char *s);
// As stratum_send_line, but the -P dump line shows `shown` instead of s
// (used to mask the password of the authorization request).
bool stratum_send_line_as(stratum_ctx *sctx, const char *s, const char *shown);
// True when input is pending: buffered text, or the stream becomes
// readable within timeout seconds. Stratum thread only.
bool stratum_socket_full(stratum_ctx *sctx, int timeout);
// One received line without its newline (caller frees), or null after
// logging why. Waits at most 60 seconds for first data and 1 second
// between pieces. Stratum thread only.
char *stratum_recv_line(stratum_ctx *sctx);

// Rewrites g_work from the current job with the job's next extranonce2;
// the caller holds g_work_lock (job_lock is taken inside). Returns false,
// leaving g_work as it was, when there is no job yet or when the job was
// built for another session than the current one (g_work_time is then
// set to 0 so that the miners idle until a new job arrives).
bool stratum_gen_work();
// Whether a share's work was built in the current session. A share found
// just before a reconnection and sent (or retried) after it would carry
// the old extranonce1's merkle root: the pool can only call it invalid.
bool stratum_work_in_session(const work *w);
// The sessions the Stratum thread has opened (connected, subscribed and
// authorized) so far; any thread.
unsigned stratum_sessions_opened();
// Called by the Stratum thread once a session is ready for shares: wakes
// stratum_wait_session.
void stratum_session_opened();
// Waits until a session opens after the one counted as `seen` (a value of
// stratum_sessions_opened taken before a failed send), or at most seconds;
// true when one did. A share that could not be written to a connection
// that had just dropped goes out on the next one at once.
bool stratum_wait_session(unsigned seen, int seconds);
// The Stratum thread; arg is its thr_info_entry. Pops one URL text (taken
// over) from its queue, or a null item that ends it at once.
void *stratum_thread(void *arg);
