// A deadline for every request on the endpoint's connections, kept by a
// thread of its own.
//
// libmicrohttpd's own time-out only counts idleness, and every byte a
// client sends restarts it: a client that trickles one header byte every
// few seconds holds its connection for ever, and enough of them hold every
// slot. Here each connection has the given time for its request from when
// it was accepted, and the next request on a kept-alive connection as much
// from when the reply before it was done. Past it the socket is shut down
// (never closed: the descriptor stays the server's), which the server's
// thread sees as the end of the connection and closes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace api {

class Deadlines {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadlines(Clock::duration limit) : limit_(limit) {}
    ~Deadlines();  // stop()
    Deadlines(const Deadlines &) = delete;
    Deadlines &operator=(const Deadlines &) = delete;

    // Starts the thread; false when it cannot be made.
    bool start();
    // Ends and joins it. Idempotent.
    void stop();

    // From the server's thread. key names a connection until closed() is
    // called for it, which must happen before its socket fd is closed.
    void opened(const void *key, int fd);
    void replied(const void *key);  // its next request gets the time again
    void closed(const void *key);

private:
    struct Entry {
        int fd;
        ino_t socket;  // the socket's inode: a number reused by another is not shut down
        Clock::time_point due;
    };
    void run();

    const Clock::duration limit_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<const void *, Entry> open_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace api
