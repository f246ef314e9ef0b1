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
    stratum_job job;
    pthread_mutex_t job_lock;
};

extern stratum_ctx stratum;

bool stratum_connect(stratum_ctx *sctx, const char *url);
void stratum_disconnect(stratum_ctx *sctx);
// Sends s and a newline under conn_lock; true when every byte went out.
bool stratum_send_line(stratum_ctx *sctx, const char *s);
bool stratum_socket_full(stratum_ctx *sctx, int timeout);
// One received line without its newline (caller frees), or null.
char *stratum_recv_line(stratum_ctx *sctx);

// Rewrites g_work from the current job; the caller holds g_work_lock.
void stratum_gen_work();
void *stratum_thread(void *arg);
