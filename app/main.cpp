// houndd: the composition root. Reads the configuration, prepares the
// logger and libcurl, opens the monitoring endpoint's socket, optionally
// detaches, chooses the hash engines, builds the miners, the pool list and
// the monitoring endpoint, starts them and lives as long as the work I/O
// thread.
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "api/server.h"
#include "app/config.h"
#include "app/monitor.h"
#include "app/options.h"
#include "app/service_notifier.h"
#include "app/signals.h"
#include "app/summary.h"
#include "hash/cpu_features.h"
#include "hash/engine_choice.h"
#include "mining/mining.h"
#include "source/pools.h"
#include "util/curl.h"
#include "util/log.h"
#include "util/memory_room.h"
#include "util/result.h"

namespace {

// Forks into the background; only the child returns.
void detach(app::Config &cfg)
{
    pid_t pid = fork();
    if (pid < 0)
        exit(1);
    if (pid > 0)
        exit(0);
    if (setsid() < 0)
        applog(LOG_ERR, "setsid() failed (errno = %d)", errno);
    // A relative CA file named with --cert must still be found from "/".
    auto absolute = [](std::string &cert) {
        if (cert.empty() || cert[0] == '/')
            return;
        if (char *abs = realpath(cert.c_str(), nullptr)) {
            cert = abs;
            free(abs);  // realpath's buffer is malloc'd
        }
    };
    for (source::SourceConfig &pool : cfg.pools.list)
        absolute(pool.net.cert);
    if (chdir("/") < 0)
        applog(LOG_ERR, "chdir() failed (errno = %d)", errno);
}

// The engine choice's report: warnings, errors, and the -D lines.
void log_engine_lines(const hash::EngineChoice &engines)
{
    for (const auto &line : engines.lines) {
        if (line.prio == LOG_DEBUG)
            applog_debug("%s", line.text.c_str());
        else
            applog(line.prio, "%s", line.text.c_str());
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    // First of all: every thread and connection inherits the disposition.
    app::ignore_sigpipe();
#ifdef __GLIBC__
    // Reply bodies of many megabytes come and go on the HTTP threads. Taken
    // straight from the system, they go back to it when freed; otherwise
    // glibc raises its mmap threshold after the first one and every later
    // one stays in the thread's malloc arena for good.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

    app::Config cfg = app::parse_command_line(argc, argv);
    std::optional<std::string_view> journal_stream;
    if (const char *value = getenv("JOURNAL_STREAM"))
        journal_stream = value;
    cfg.log.journal = !cfg.log.syslog && util::is_journal_stream(STDERR_FILENO, journal_stream);
    util::log_configure(cfg.log);
    for (const std::string &warning : cfg.warnings)
        applog(LOG_WARNING, "%s", warning.c_str());

    util::CurlGlobal curl(app::curl_init_flags(cfg));
    if (!curl.ok()) {
        applog(LOG_ERR, "CURL initialization failed");
        return 1;
    }

    // Before -B detaches: an address that cannot be had is then this
    // command's exit status, not a line of a child nobody waits for.
    std::optional<api::Listener> api_socket;
    if (cfg.api.enabled && !(api_socket = api::Listener::open(cfg.api.host, cfg.api.port)))
        return 1;

    // Before any other thread: the signal mask is inherited.
    app::SignalThread signals;
    if (cfg.background) {
        detach(cfg);
        if (!signals.start()) {
            applog(LOG_ERR, "signal thread create failed");
            return 1;
        }
    }

    // The hash engines are chosen once, before any thread could call one.
    // The scrypt lanes per thread follow the memory the process may take.
    const hash::ScryptMemory memory{cfg.mining.threads, util::memory_room().least()};
    const hash::EngineChoice engines =
        hash::select_engines(hash::cpu_features(), cfg.mining.algo, cfg.mining.scrypt_n, memory);
    log_engine_lines(engines);
    if (!engines.ok)
        return 1;

    mining::Mining mining(cfg.mining, engines);
    // Declared after mining: it uses mining's board and sink, and ends first.
    std::optional<source::Pools> pools;
    if (!cfg.benchmark)
        pools.emplace(cfg.pools, mining.board(), mining.sink());

    // Declared last: it reads the miners and the pools, and ends first.
    app::Monitor monitor(cfg, engines, mining, pools ? &*pools : nullptr);
    std::optional<api::Server> api;
    if (api_socket) {
        api.emplace(cfg.api, [&monitor] { return monitor.figures(); });
        if (!api->start(std::move(*api_socket)))
            return 1;
    }

    // The long-poll and Stratum threads come up before the miners.
    if (pools) {
        if (util::Status s = pools->start(); !s) {
            applog(LOG_ERR, "%s", s.failure().text.c_str());
            return 1;
        }
    }
    if (util::Status s = mining.start(pools ? &*pools : nullptr); !s) {
        applog(LOG_ERR, "%s", s.failure().text.c_str());
        return 1;
    }

    applog(LOG_INFO, "%d miner threads started, using '%s' algorithm.", cfg.mining.threads,
           hash::algo_name(cfg.mining.algo));

    // Under systemd: readiness, status and watchdog; after -B's fork, so
    // that what it sends comes from the process that mines.
    app::ServiceNotifier notifier(app::NotifySettings::from_environment(),
                                  cfg.benchmark ? app::RunKind::benchmark : app::RunKind::mining,
                                  [&monitor] { return monitor.figures(); });
    notifier.start();

    app::SummaryThread summary(cfg.summary_interval, monitor);
    if (cfg.summary_interval > 0 && !summary.start()) {
        applog(LOG_ERR, "summary thread create failed");
        return 1;
    }

    const util::Status mined = mining.wait();
    notifier.stop();
    if (mined)
        applog(LOG_INFO, "workio thread dead, exiting.");
    summary.stop();
    if (api)
        api->stop();
    // The miners stop before the pools they read Stratum work from.
    mining.stop();
    if (pools)
        pools->stop();
    // A miner that could not mine says why as the run's last line, once
    // every thread is gone.
    if (!mined)
        applog(LOG_ERR, "%s", mined.failure().text.c_str());
    // The work I/O thread ends only when it gives up (its retries used up,
    // or a Stratum thread's) or a miner fails: a failure, which a service
    // manager restarting on failure and a calling script must be able to
    // tell from success.
    return 1;
}
