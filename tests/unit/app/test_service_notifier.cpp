// The service notifier: its status texts, the watchdog it takes from the
// environment, and its thread talking to a real datagram socket in the
// service manager's place (a path and an abstract name), or refusing an
// address that is none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/service_notifier.h"

namespace {

api::Figures figures_of(std::vector<double> rates, std::vector<api::PoolFigures> pools)
{
    api::Figures f;
    f.thread_rates = std::move(rates);
    f.pools = std::move(pools);
    return f;
}

api::PoolFigures pool(const char *url, bool active, bool up, uint64_t accepted = 0, uint64_t rejected = 0)
{
    api::PoolFigures p;
    p.url = url;
    p.active = active;
    p.up = up;
    p.accepted = accepted;
    p.rejected = rejected;
    return p;
}

TEST(ServiceStatus, NamesTheActivePoolAndTheRateWithItsPrefix)
{
    const api::PoolFigures one = pool("stratum+tcp://a:3333", false, false);
    struct {
        api::Figures f;
        bool benchmark;
        const char *want;
    } cases[] = {
        {figures_of({0, 0}, {pool("http://a:1/", true, false)}), false, "waiting for work from pool 1 (http://a:1/)"},
        {figures_of({0, 812.4e3}, {one, pool("http://b:2/", true, true, 3, 1)}), false,
         "mining on pool 2 (http://b:2/) at 812.40 khash/s, accepted 3, rejected 1"},
        {figures_of({20e6, 15.1e6}, {pool("http://a:1/", true, false, 5)}), false,
         "mining on pool 1 (http://a:1/) at 35.10 Mhash/s, accepted 5, rejected 0, no answer from the pool"},
        {figures_of({999}, {pool("http://a:1/", true, true)}), false,
         "mining on pool 1 (http://a:1/) at 999.00 hash/s, accepted 0, rejected 0"},
        {figures_of({0}, {}), true, "benchmark starting"},
        {figures_of({2.5e9}, {}), true, "benchmark at 2.50 Ghash/s"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(app::service_status(c.f, c.benchmark ? app::RunKind::benchmark : app::RunKind::mining), c.want);
        EXPECT_EQ(app::service_ready(c.f), std::string(c.want).find(" at ") != std::string::npos) << c.want;
    }
}

// WATCHDOG_USEC counts only for the process WATCHDOG_PID names, when it
// names one, and only as a plain number.
TEST(NotifySettings, WatchdogOnlyWhenMeantForThisProcess)
{
    const std::string me = std::to_string(getpid());
    struct {
        const char *usec, *pid;
        long long want;
    } cases[] = {
        {"30000000", nullptr, 30000000}, {"30000000", me.c_str(), 30000000}, {"30000000", "1", 0},
        {"", nullptr, 0},                {"12x", nullptr, 0},                {nullptr, me.c_str(), 0},
    };
    setenv("NOTIFY_SOCKET", "@x", 1);
    for (const auto &c : cases) {
        c.usec ? setenv("WATCHDOG_USEC", c.usec, 1) : unsetenv("WATCHDOG_USEC");
        c.pid ? setenv("WATCHDOG_PID", c.pid, 1) : unsetenv("WATCHDOG_PID");
        const app::NotifySettings s = app::NotifySettings::from_environment();
        EXPECT_EQ(s.socket, "@x");
        EXPECT_EQ(s.watchdog.count(), c.want) << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "");
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

// The service manager's end: a bound datagram socket.
struct Manager {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string path;

    explicit Manager(const std::string &name)
    {
        sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        name.copy(sa.sun_path, sizeof sa.sun_path - 1);
        if (name[0] == '@')
            sa.sun_path[0] = '\0';
        else
            path = name;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
                  0);
        timeval tv = {20, 0};  // a bound on a wait, not a measured time
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Manager()
    {
        close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
    std::string receive()
    {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
};

// Before any rate: the status of waiting, and no READY=1; once a rate
// shows, READY=1 with the new status in one message; at stop STOPPING=1,
// and nothing after it.
TEST(ServiceNotifierThread, ReadyOnceWorkIsHashedAndStoppingLast)
{
    const std::string names[] = {"/tmp/test_notifier." + std::to_string(getpid()),
                                 "@test_notifier." + std::to_string(getpid())};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Manager manager(name);
        std::atomic<double> rate{0};
        app::NotifySettings settings;
        settings.socket = name;
        app::ServiceNotifier notifier(settings, app::RunKind::mining, [&rate] {
            return figures_of({rate.load()}, {pool("http://a:1/", true, true)});
        });
        ASSERT_TRUE(notifier.start());
        EXPECT_EQ(manager.receive(), "STATUS=waiting for work from pool 1 (http://a:1/)");
        rate = 1500.0;
        EXPECT_EQ(manager.receive(),
                  "READY=1\nSTATUS=mining on pool 1 (http://a:1/) at 1.50 khash/s, accepted 0, rejected 0");
        notifier.stop();
        EXPECT_EQ(manager.receive(), "STOPPING=1\nSTATUS=stopping");
        char c;
        EXPECT_LT(recv(manager.fd, &c, 1, MSG_DONTWAIT), 0) << "a message after STOPPING=1";
    }
}

// A value that is no local socket address: nothing starts, the run goes on.
TEST(ServiceNotifierThread, RefusesWhatIsNoSocketAddress)
{
    for (const std::string &name : {std::string("relative/path"), std::string("@"), std::string("/") +
                                    std::string(200, 'x')}) {
        app::NotifySettings settings;
        settings.socket = name;
        app::ServiceNotifier notifier(settings, app::RunKind::mining, [] { return api::Figures{}; });
        EXPECT_FALSE(notifier.start()) << name;
    }
    app::ServiceNotifier none(app::NotifySettings{}, app::RunKind::mining, [] { return api::Figures{}; });
    EXPECT_TRUE(none.start()) << "without NOTIFY_SOCKET there is nothing to refuse";
}

}  // namespace
