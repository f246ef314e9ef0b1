// Reports houndd's state to the service manager that started it (systemd
// with Type=notify): one datagram per report to the socket named in
// NOTIFY_SOCKET, in the service manager's "KEY=value" lines. READY=1 once
// the miners have hashed their first work, STATUS= with the pool and the
// hash rate (at start and every 10 s after), WATCHDOG=1 every half of
// WATCHDOG_USEC when the manager asks for it, and STOPPING=1 on the way
// out. Without NOTIFY_SOCKET nothing is sent and no thread is started.
//
// The protocol is a datagram on a local socket; it is spoken here directly
// rather than through libsystemd, which would be one more library for a
// few lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api/figures.h"

namespace app {

struct NotifySettings {
    std::string socket;  // NOTIFY_SOCKET: a path, or "@name" for an abstract socket; empty: none
    // WATCHDOG_USEC when it is meant for this process (WATCHDOG_PID, where
    // given, is ours); zero: no watchdog.
    std::chrono::microseconds watchdog{0};

    // From this process's environment; read after -B's fork, so that a
    // watchdog meant for the parent is not taken over by the child.
    static NotifySettings from_environment();
};

// What the process runs: the miners on the pools, or --benchmark.
enum class RunKind { mining, benchmark };

// The text of STATUS= for the figures: the pool mined on (number and URL)
// and the total hash rate, or what is waited for.
std::string service_status(const api::Figures &f, RunKind run);
// Whether the figures show work hashed: a miner has measured a rate.
bool service_ready(const api::Figures &f);

class ServiceNotifier {
public:
    // figures is called on the notifier's thread (it takes the miners' and
    // the pools' locks: a watchdog ping follows only a call that returned).
    ServiceNotifier(NotifySettings settings, RunKind run, std::function<api::Figures()> figures);
    ~ServiceNotifier();  // stop()
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;

    // Starts the thread when there is a socket to report to; false (logged)
    // when the socket address is unusable or the thread cannot start. The
    // run goes on either way.
    bool start();
    // Sends STOPPING=1 and ends the thread. Idempotent; nothing after it.
    void stop();

private:
    void run();
    bool send(const std::string &message);

    NotifySettings settings_;
    RunKind run_;
    std::function<api::Figures()> figures_;
    int fd_ = -1;
    std::string address_;  // the sockaddr_un, as many bytes as it takes
    bool send_failed_ = false;  // logged once
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace app
