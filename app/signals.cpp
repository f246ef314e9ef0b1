// Signal handling (see app/signals.h).
#include "app/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unistd.h>
#include <pthread.h>

#include "util/log.h"

namespace app {

namespace {

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ends the process at once: exit() would run the libraries' exit
// handlers (OpenSSL's clean-up among them) under threads still using them.
[[noreturn]] void exit_now()
{
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

}  // namespace

void handle_signal(int sig)
{
    switch (sig) {
    case SIGHUP:
        applog(LOG_INFO, "SIGHUP received");
        break;
    case SIGINT:
        applog(LOG_INFO, "SIGINT received, exiting");
        exit_now();
    case SIGTERM:
        applog(LOG_INFO, "SIGTERM received, exiting");
        exit_now();
    default:
        break;
    }
}

void ignore_sigpipe()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

SignalThread::~SignalThread()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

bool SignalThread::start()
{
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;  // the one failure std::thread reports by throwing
    }
    return true;
}

void SignalThread::stop()
{
    stop_.store(true, std::memory_order_relaxed);
}

void SignalThread::run()
{
    const sigset_t set = handled_signals();
    const struct timespec tick = {1, 0};  // how soon stop() is noticed
    while (!stop_.load(std::memory_order_relaxed)) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig > 0)
            handle_signal(sig);
    }
}

}  // namespace app
