// Reports to the service manager (see app/service_notifier.h).
#include "app/service_notifier.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/socket.h>
#include <system_error>
#include <sys/un.h>
#include <unistd.h>

#include "util/log.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Before READY=1 the figures are looked at this often, so that readiness
// is reported soon after the first work is hashed.
constexpr auto ready_poll = std::chrono::milliseconds(250);
constexpr auto status_every = std::chrono::seconds(10);

// A rate in hash/s with an SI prefix: "812.40 khash/s", "35.10 Mhash/s".
std::string si_rate(double rate)
{
    static const char *const prefixes[] = {"", "k", "M", "G", "T", "P"};
    size_t i = 0;
    while (rate >= 1000 && i + 1 < std::size(prefixes)) {
        rate /= 1000;
        i++;
    }
    char text[64];
    snprintf(text, sizeof text, "%.2f %shash/s", rate, prefixes[i]);
    return text;
}

// The sockaddr_un of NOTIFY_SOCKET's value, as many bytes as the address
// takes; empty when the value is no local socket address.
std::string socket_address(const std::string &name)
{
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@') || name.size() > sizeof sa.sun_path)
        return {};
    memcpy(sa.sun_path, name.data(), name.size());
    // An abstract name begins with a zero byte and is exactly as long as
    // given; a path ends with one (when it fits) and is taken up to it.
    if (name[0] == '@')
        sa.sun_path[0] = '\0';
    const size_t len = offsetof(sockaddr_un, sun_path) + name.size();
    return std::string(reinterpret_cast<const char *>(&sa), len);
}

}  // namespace

NotifySettings NotifySettings::from_environment()
{
    NotifySettings s;
    if (const char *socket = getenv("NOTIFY_SOCKET"))
        s.socket = socket;
    const char *usec = getenv("WATCHDOG_USEC");
    const char *pid = getenv("WATCHDOG_PID");
    char *end = nullptr;
    if (usec && *usec) {
        errno = 0;
        const unsigned long long v = strtoull(usec, &end, 10);
        const bool ours = !pid || strtoll(pid, nullptr, 10) == static_cast<long long>(getpid());
        if (errno == 0 && *end == '\0' && ours)
            s.watchdog = std::chrono::microseconds(v);
    }
    return s;
}

bool service_ready(const api::Figures &f)
{
    for (double r : f.thread_rates)
        if (r > 0)
            return true;
    return false;
}

std::string service_status(const api::Figures &f, RunKind run)
{
    double total = 0;
    for (double r : f.thread_rates)
        total += r;
    if (run == RunKind::benchmark)
        return service_ready(f) ? "benchmark at " + si_rate(total) : "benchmark starting";
    for (size_t i = 0; i < f.pools.size(); i++) {
        const api::PoolFigures &p = f.pools[i];
        if (!p.active)
            continue;
        const std::string pool = "pool " + std::to_string(i + 1) + " (" + p.url + ")";
        if (!service_ready(f))
            return "waiting for work from " + pool;
        std::string text = "mining on " + pool + " at " + si_rate(total) + ", accepted " +
                           std::to_string(p.accepted) + ", rejected " + std::to_string(p.rejected);
        if (!p.up)
            text += ", no answer from the pool";
        return text;
    }
    return "waiting for work";
}

ServiceNotifier::ServiceNotifier(NotifySettings settings, RunKind run, std::function<api::Figures()> figures)
    : settings_(std::move(settings)), run_(run), figures_(std::move(figures))
{
}

ServiceNotifier::~ServiceNotifier()
{
    stop();
    if (fd_ >= 0)
        close(fd_);
}

bool ServiceNotifier::start()
{
    if (settings_.socket.empty())
        return true;
    address_ = socket_address(settings_.socket);
    if (address_.empty()) {
        applog(LOG_WARNING, "NOTIFY_SOCKET is no local socket address, the service manager is not told");
        return false;
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        applog(LOG_WARNING, "no socket to tell the service manager (errno = %d)", errno);
        return false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        applog(LOG_WARNING, "service notification thread create failed");
        return false;
    }
    return true;
}

void ServiceNotifier::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
        send("STOPPING=1\nSTATUS=stopping");
    }
}

bool ServiceNotifier::send(const std::string &message)
{
    const ssize_t n = sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(address_.data()),
                             static_cast<socklen_t>(address_.size()));
    if (n == static_cast<ssize_t>(message.size()))
        return true;
    if (!send_failed_) {
        send_failed_ = true;
        applog(LOG_WARNING, "cannot tell the service manager at %s (errno = %d)", settings_.socket.c_str(),
               errno);
    }
    return false;
}

void ServiceNotifier::run()
{
    const auto watchdog = settings_.watchdog / 2;
    bool ready = false;
    auto next_status = Clock::now();
    auto next_ping = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        const api::Figures f = figures_();
        const auto now = Clock::now();
        std::string message;
        if (!ready && service_ready(f)) {
            ready = true;
            message = "READY=1\n";
            next_status = now;
        }
        if (now >= next_status) {
            message += "STATUS=" + service_status(f, run_) + "\n";
            next_status = now + status_every;
        }
        if (watchdog.count() > 0 && now >= next_ping) {
            message += "WATCHDOG=1\n";
            next_ping = now + watchdog;
        }
        if (!message.empty()) {
            message.pop_back();
            send(message);
        }
        auto wake = ready ? next_status : std::min(next_status, now + ready_poll);
        if (watchdog.count() > 0)
            wake = std::min(wake, next_ping);
        lock.lock();
        wake_.wait_until(lock, wake, [this] { return stop_; });
    }
}

}  // namespace app
