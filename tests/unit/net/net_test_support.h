// Helpers for the net tests: a real TCP peer on 127.0.0.1 that a client
// connects to through libcurl, a capture of standard error (where the log
// writes) that can be read more than once, and the -P setting of the log
// for one scope.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "util/log.h"

namespace nettest {

// One listening socket and at most one accepted connection. Every wait is
// bounded (10 seconds by default).
class Peer {
public:
    Peer()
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
    ~Peer()
    {
        close_conn();
        close(listen_fd_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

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
class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    std::string text()
    {
        fflush(stderr);
        std::string out;
        off_t pos = 0;
        char buf[4096];
        ssize_t n;
        while ((n = pread(fileno(file_), buf, sizeof(buf), pos)) > 0) {
            out.append(buf, size_t(n));
            pos += n;
        }
        return out;
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }

private:
    FILE *file_;
    int saved_;
};

// -P on for the scope (the log's settings are the process's one global,
// installed while no other thread logs).
struct ProtocolLog {
    ProtocolLog()
    {
        util::LogSettings s;
        s.protocol = true;
        util::log_configure(s);
    }
    ~ProtocolLog() { util::log_configure(util::LogSettings{}); }
};

}  // namespace nettest
