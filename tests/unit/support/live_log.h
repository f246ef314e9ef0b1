// Standard error (where the log writes) captured for a test and readable
// at any time, also while threads still write to it; waiting for a
// condition with a bound; and the logger's flags for one scope. util is
// below every layer, so every test can include this.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "util/log.h"

// Polls f every 10 ms for at most `seconds`; true once it holds.
template <class F>
bool eventually(F f, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// How often what stands in text.
inline size_t count_in(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// File descriptor 2 redirected into a temporary file for the object's
// lifetime. (rpc_test_support.h's stderr_capture ends its capture on
// text(); this one keeps capturing.)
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

    // What was written so far.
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
    // How often what stands in the text so far.
    size_t count(const std::string &what) const { return count_in(text(), what); }
    // Waits (at most seconds) until what was logged.
    bool wait_for(const std::string &what, int seconds = 60) const
    {
        return eventually([&] { return has(what); }, seconds);
    }

private:
    FILE *file_;
    int saved_;
};

// The logger's flags for one scope, put back after (the log's settings are
// the process's one global, installed while no other thread logs).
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
