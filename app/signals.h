// Signal handling: SIGPIPE is ignored in every mode; in background mode
// SIGHUP, SIGINT and SIGTERM are taken by a thread of their own.
//
// SIGHUP, SIGINT and SIGTERM are blocked in the main thread before any
// other thread exists, so every thread inherits the mask and none of them
// is ever interrupted by these signals. One dedicated thread takes them
// with sigtimedwait() and reacts in ordinary thread context, where applog
// (which takes the log's lock) is safe to call. Without -B none of this
// is set up and the three signals keep their default actions.
#pragma once

#include <atomic>
#include <thread>

namespace app {

// Reaction to one signal: SIGHUP logs "SIGHUP received" and carries on;
// SIGINT and SIGTERM log "SIGINT received, exiting" / "SIGTERM received,
// exiting" and end the process with status 0. Other numbers are ignored.
void handle_signal(int sig);

// Ignores SIGPIPE for the whole process, in every mode. libcurl runs with
// signals off (CURLOPT_NOSIGNAL) and leaves that to a threaded program; a
// write to a connection the peer closed must fail with EPIPE, not end
// houndd. Call before any thread or connection starts.
void ignore_sigpipe();

// The thread that waits for SIGHUP, SIGINT and SIGTERM.
class SignalThread {
public:
    SignalThread() = default;
    ~SignalThread();  // stop() and join
    SignalThread(const SignalThread &) = delete;
    SignalThread &operator=(const SignalThread &) = delete;

    // Blocks the three signals in the calling thread and starts the thread.
    // Call before any other thread is created. False when the thread cannot
    // be created.
    bool start();
    // Makes the thread end within about a second (it waits for a signal a
    // second at a time); the signals stay blocked.
    void stop();

private:
    void run();

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace app
