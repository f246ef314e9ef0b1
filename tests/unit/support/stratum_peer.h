// A scripted Stratum peer for the net and source tests: a real TCP socket
// on 127.0.0.1 that the client under test connects to, and the lines the
// test sends and reads on the one accepted connection. No product header,
// so that every layer's tests can use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

// One listening socket and at most one accepted connection. Every wait is
// bounded (10 seconds by default).
class StratumPeer {
public:
    // port 0: any free one; another: that one (a server back on its port).
    explicit StratumPeer(int port = 0)
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(listen_fd_, 4), 0);
        socklen_t len = sizeof(addr);
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~StratumPeer()
    {
        close_conn();
        close(listen_fd_);
    }
    StratumPeer(const StratumPeer &) = delete;
    StratumPeer &operator=(const StratumPeer &) = delete;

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
