// Fixtures of the source tests: a MinerPort that records what a source did
// to the miners, and a plain TCP peer on 127.0.0.1 for the Stratum client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <variant>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "source/source.h"
#include "util/log.h"

// The miners' side as a test double: the board under its own lock, and
// every verdict and restart counted.
class RecordingPort : public source::MinerPort {
public:
    void with_current(const std::function<void(source::CurrentWork &)> &f) override
    {
        std::lock_guard lock(mutex_);
        f(cur_);
    }
    void restart_miners() override
    {
        std::lock_guard lock(mutex_);
        restarts_++;
    }
    void share_result(bool accepted, const char *reason) override
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back({accepted, reason ? std::optional<std::string>(reason) : std::nullopt});
    }
    void give_up() override
    {
        std::lock_guard lock(mutex_);
        gave_up_ = true;
    }

    struct Verdict {
        bool accepted;
        std::optional<std::string> reason;
    };
    source::CurrentWork current()
    {
        std::lock_guard lock(mutex_);
        return cur_;
    }
    std::vector<Verdict> verdicts()
    {
        std::lock_guard lock(mutex_);
        return verdicts_;
    }
    int restarts()
    {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    bool gave_up()
    {
        std::lock_guard lock(mutex_);
        return gave_up_;
    }
    std::string job_id()
    {
        std::lock_guard lock(mutex_);
        const auto *s = std::get_if<work::StratumShare>(&cur_.work.submit);
        return s ? s->job_id : "";
    }

private:
    std::mutex mutex_;
    source::CurrentWork cur_;
    std::vector<Verdict> verdicts_;
    int restarts_ = 0;
    bool gave_up_ = false;
};

inline bool wait_for(const std::function<bool()> &pred)
{
    for (int i = 0; i < 1000; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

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
    // Up to and including the next newline; "" on time-out or EOF.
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
    // True when no byte arrives within timeout_ms.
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

// Standard error redirected into a file that can be read at any time,
// also while threads still write to it.
class LiveLog {
public:
    LiveLog() : file_(tmpfile())
    {
        fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~LiveLog()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    LiveLog(const LiveLog &) = delete;
    LiveLog &operator=(const LiveLog &) = delete;
    std::string text() const
    {
        fflush(stderr);
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t pos = 0; (n = pread(fileno(file_), buf, sizeof buf, pos)) > 0; pos += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
    size_t count(const std::string &what) const
    {
        const std::string log = text();
        size_t n = 0;
        for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1))
            n++;
        return n;
    }
    bool wait_for(const std::string &what) const
    {
        return ::wait_for([&] { return has(what); });
    }

private:
    FILE *file_;
    int saved_;
};

// The logger's flags for one test, put back after.
class LogFlags {
public:
    explicit LogFlags(bool debug, bool protocol = false)
    {
        util::LogSettings s;
        s.debug = debug;
        s.protocol = protocol;
        util::log_configure(s);
    }
    ~LogFlags() { util::log_configure(util::LogSettings{}); }
};
