// Helpers for the Stratum unit tests: a real TCP peer on 127.0.0.1 that
// the client connects to through libcurl, a capture of standard error
// (where applog writes), and a fresh Stratum context.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "stratum/stratum.h"

// One listening socket and at most one accepted connection. Every wait is
// bounded (10 seconds by default).
class stratum_peer {
public:
    stratum_peer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(listen_fd_, 4), 0);
        socklen_t len = sizeof(addr);
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~stratum_peer()
    {
        close_conn();
        close(listen_fd_);
    }
    stratum_peer(const stratum_peer &) = delete;
    stratum_peer &operator=(const stratum_peer &) = delete;

    int port() const { return port_; }
    std::string url(const char *scheme = "stratum+tcp://") const
    {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(port_);
    }

    bool accept_conn(int timeout_ms = 10000)
    {
        pollfd p = {listen_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        conn_fd_ = accept(listen_fd_, nullptr, nullptr);
        return conn_fd_ >= 0;
    }

    void send(const std::string &s)
    {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(conn_fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
    }

    // Reads up to and including the next newline; "" on time-out or EOF.
    std::string read_line(int timeout_ms = 10000)
    {
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl + 1);
                pending_.erase(0, nl + 1);
                return line;
            }
            pollfd p = {conn_fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return "";
            char buf[4096];
            ssize_t n = recv(conn_fd_, buf, sizeof(buf), 0);
            if (n <= 0)
                return "";
            pending_.append(buf, size_t(n));
        }
    }

    // True when no byte arrives within timeout_ms (the client closing the
    // connection sends none).
    bool quiet(int timeout_ms)
    {
        if (!pending_.empty())
            return false;
        pollfd p = {conn_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) == 0)
            return true;
        char c;
        return recv(conn_fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    void close_conn()
    {
        if (conn_fd_ >= 0)
            close(conn_fd_);
        conn_fd_ = -1;
        pending_.clear();
    }

private:
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int port_ = 0;
    std::string pending_;
};

// Redirects file descriptor 2 into a temporary file for its lifetime;
// text() returns what was written so far.
class stderr_capture {
public:
    stderr_capture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~stderr_capture()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    std::string text()
    {
        fflush(stderr);
        std::string out;
        long pos = 0;
        char buf[4096];
        size_t n;
        while ((n = pread(fileno(file_), buf, sizeof(buf), pos)) > 0) {
            out.append(buf, n);
            pos += long(n);
        }
        return out;
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }

private:
    FILE *file_;
    int saved_;
};

// Frees everything a context owns and zero-fills it, keeping its locks.
inline void stratum_ctx_reset(stratum_ctx *sctx)
{
    stratum_disconnect(sctx);
    free(sctx->url);
    free(sctx->connect_url);
    free(sctx->recv_buf);
    free(sctx->session_id);
    free(sctx->extranonce1);
    free(sctx->job.job_id);
    free(sctx->job.coinbase);
    for (int i = 0; i < sctx->job.merkle_count; i++)
        free(sctx->job.merkle_branch[i]);
    free(sctx->job.merkle_branch);
    free(sctx->job.extranonce1);
    pthread_mutex_t conn = sctx->conn_lock, job = sctx->job_lock;
    memset(static_cast<void *>(sctx), 0, sizeof(*sctx));
    sctx->conn_lock = conn;
    sctx->job_lock = job;
}

// A context of its own for a test, connected to peer when asked.
struct test_ctx {
    stratum_ctx ctx;
    test_ctx()
    {
        memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
        pthread_mutex_init(&ctx.conn_lock, nullptr);
        pthread_mutex_init(&ctx.job_lock, nullptr);
    }
    ~test_ctx()
    {
        stratum_ctx_reset(&ctx);
        pthread_mutex_destroy(&ctx.conn_lock);
        pthread_mutex_destroy(&ctx.job_lock);
    }
    bool connect(stratum_peer &peer)
    {
        return stratum_connect(&ctx, peer.url().c_str()) && peer.accept_conn();
    }
};
