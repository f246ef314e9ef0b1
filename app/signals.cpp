// Signal handling (see app/signals.h).
#include "app/signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <pthread.h>

#include "util/log.h"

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

void *signal_thread(void *)
{
    sigset_t set = handled_signals();
    for (;;) {
        int sig;
        if (sigwait(&set, &sig) == 0)
            signal_handler(sig);
    }
    return nullptr;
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

void signal_handler(int sig)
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

bool signals_start()
{
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thr;
    if (pthread_create(&thr, nullptr, signal_thread, nullptr))
        return false;
    pthread_detach(thr);
    return true;
}
