// Background-mode signal handling (see app/signals.h).
#include "app/signals.h"

#include <csignal>
#include <cstdlib>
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

}  // namespace

void signal_handler(int sig)
{
    switch (sig) {
    case SIGHUP:
        applog(LOG_INFO, "SIGHUP received");
        break;
    case SIGINT:
        applog(LOG_INFO, "SIGINT received, exiting");
        exit(0);
    case SIGTERM:
        applog(LOG_INFO, "SIGTERM received, exiting");
        exit(0);
    default:
        break;
    }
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
