// applog on standard error (captured through a temporary file) and on the
// system-log path (a datagram socket bound where the system log listens,
// inside a private mount namespace).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/log.h"

namespace {

// Runs fn with standard error sent to a temporary file; returns the text.
template <typename Fn>
std::string capture_stderr(Fn fn)
{
    char path[] = "/tmp/test_log.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The open descriptor keeps the file alive, so it vanishes by itself once closed, even if the
    // test dies.
    unlink(path);
    // Text buffered earlier must go to the real standard error, not into the capture. The flush
    // after fn() does the reverse, pushing out fn's text before descriptor 2 is switched back.
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::string out;
    char buf[65536];
    // Descriptor 2 was a duplicate of fd and shares its file offset, which now stands after the
    // written text; without the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // start is now one past the last newline, so it equals the size only if the text ends in a
    // newline. Empty text passes and gives no lines.
    EXPECT_EQ(start, text.size()) << "text after the last newline";
    return lines;
}

// Set before each logged line; fixed_clock has the signature of time() and no argument for a
// moment of its own, so the value travels through this variable.
time_t fixed_moment;
time_t fixed_clock(time_t *t)
{
    if (t)
        *t = fixed_moment;
    return fixed_moment;
}

// Each case installs the settings it needs (the logger is configured, not
// reset: a test sets every field).
struct LogTest : ::testing::Test {
    // Default settings before and after each test, so neither a fake clock nor a debug flag leaks
    // into the next one.
    void SetUp() override { util::log_configure(util::LogSettings{}); }
    void TearDown() override { util::log_configure(util::LogSettings{}); }
};

// The stamp's shape, '9' standing for any digit.
constexpr char stamp_shape[] = "[9999-99-99 99:99:99] ";
// Without the terminating NUL, 22 characters.
constexpr size_t stamp_len = sizeof stamp_shape - 1;

// Reads stamp_len characters unchecked, so the caller must make sure s is that long, as message_of
// does.
bool has_stamp_shape(const std::string &s)
{
    for (size_t i = 0; i < stamp_len; i++) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (stamp_shape[i] == '9' ? !digit : s[i] != stamp_shape[i])
            return false;
    }
    return true;
}

// Checks the time-stamp prefix of one line and returns the message after it.
std::string message_of(const std::string &line)
{
    EXPECT_GE(line.size(), stamp_len) << line;
    // EXPECT_GE above does not end the function, so a short line has to be turned away here before
    // its characters are read.
    if (line.size() < stamp_len)
        return "";
    EXPECT_TRUE(has_stamp_shape(line)) << line.substr(0, 80);
    return line.substr(stamp_len);
}

TEST_F(LogTest, StampsLocalTimeWithZeroPaddedFieldsAndFullYear)
{
    // The stamp is local time and the moments are built by timegm as UTC; with the zone set to UTC
    // both show the same fields.
    setenv("TZ", "UTC0", 1);
    tzset();
    struct {
        int year, mon, day, hour, min, sec;
        const char *stamp;
    } cases[] = {
        {2025, 3, 4, 5, 6, 7, "[2025-03-04 05:06:07] "},
        {2025, 11, 7, 23, 59, 58, "[2025-11-07 23:59:58] "},
        {1999, 12, 31, 0, 0, 0, "[1999-12-31 00:00:00] "},
    };
    for (const auto &c : cases) {
        struct tm tm = {};
        // struct tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and
        // 2.
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_sec = c.sec;
        fixed_moment = timegm(&tm);
        util::LogSettings settings;
        settings.clock = fixed_clock;
        util::log_configure(settings);
        std::string out = capture_stderr([] { applog(LOG_INFO, "value %d of %s", 12, "text"); });
        EXPECT_EQ(out, std::string(c.stamp) + "value 12 of text\n");
    }
    unsetenv("TZ");
    tzset();
}

// LOG_DEBUG is among the five and its line appears under default settings, so applog does not
// filter by priority. The argument holds conversions, even %n, which would be acted on if the
// finished message were used as a format again.
TEST_F(LogTest, EveryPriorityWritesOneLineAndPercentInArgumentIsKept)
{
    std::string out = capture_stderr([] {
        for (int prio : {LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG})
            applog(prio, "%s", "100% sure %d %s %n");
    });
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto &line : lines)
        EXPECT_EQ(message_of(line), "100% sure %d %s %n");
}

TEST_F(LogTest, LongMessageIsNotCut)
{
    std::string big(200000, 'y');
    big += "end";
    std::string out = capture_stderr([&] { applog(LOG_INFO, "%s", big.c_str()); });
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 1u);
    // A plain comparison, so that a failure does not print two texts of 200003 characters.
    EXPECT_TRUE(message_of(lines[0]) == big);
}

TEST_F(LogTest, ThreadsNeverInterleaveLines)
{
    constexpr int threads = 8, lines_each = 300;
    std::string out = capture_stderr([] {
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++)
            ts.emplace_back([t] {
                // Each thread has its own letter and its own length, from 500 to 759 characters,
                // so a cut or mixed line cannot match what is expected for its thread number.
                std::string body(500 + t * 37, static_cast<char>('a' + t));
                for (int i = 0; i < lines_each; i++)
                    applog(LOG_INFO, "thread %d line %d %s", t, i, body.c_str());
            });
        // The join has to happen inside the captured function, because standard error is switched
        // back as soon as it returns.
        for (auto &th : ts)
            th.join();
    });
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * lines_each));
    std::set<std::pair<int, int>> seen;
    for (const auto &line : lines) {
        std::string msg = message_of(line);
        int t = -1, i = -1, used = 0;
        // %n is not counted in sscanf's result, hence 2. The blank before it skips the space, so
        // used is the index where the body starts.
        ASSERT_EQ(sscanf(msg.c_str(), "thread %d line %d %n", &t, &i, &used), 2) << msg.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < threads) << msg.substr(0, 80);
        ASSERT_TRUE(msg.substr(static_cast<size_t>(used)) ==
                    std::string(500 + t * 37, static_cast<char>('a' + t)))
            << "mixed line: " << msg.substr(0, 80);
        seen.insert({t, i});
    }
    // 2400 lines with 2400 different pairs: none was lost and none written twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines_each));
}

// applog_debug writes its line at LOG_DEBUG only under -D; the settings'
// flags read back as installed.
TEST_F(LogTest, DebugLinesOnlyWhenDebugIsOn)
{
    for (bool debug : {false, true}) {
        for (bool protocol : {false, true}) {
            util::LogSettings settings;
            settings.debug = debug;
            settings.protocol = protocol;
            util::log_configure(settings);
            EXPECT_EQ(util::log_debug(), debug);
            EXPECT_EQ(util::log_protocol(), protocol);
            std::string out = capture_stderr([] { applog_debug("DEBUG: value %d %s", 5, "50%"); });
            if (!debug) {
                EXPECT_EQ(out, "");
                continue;
            }
            std::vector<std::string> lines = split_lines(out);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(message_of(lines[0]), "DEBUG: value 5 50%");
        }
    }
}

// log_raw writes its bytes as they are, no stamp, no newline added, and
// does not interleave with applog lines.
TEST_F(LogTest, RawTextGoesOutUnchangedAndWhole)
{
    constexpr int threads = 4, each = 200;
    std::string out = capture_stderr([] {
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++)
            ts.emplace_back([t] {
                // The text brings its own newline, since log_raw adds none. The applog branch
                // strips it, because applog ends the line itself.
                std::string raw = "> raw " + std::string(300, static_cast<char>('a' + t)) + " 100% %s\n";
                for (int i = 0; i < each; i++) {
                    // Threads 1 and 3 write raw text, threads 0 and 2 ordinary lines.
                    if (t % 2)
                        log_raw(raw.data(), raw.size());
                    else
                        applog(LOG_INFO, "line %s", raw.substr(0, raw.size() - 1).c_str());
                }
            });
        for (auto &th : ts)
            th.join();
    });
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * each));
    for (const auto &line : lines) {
        if (line.rfind("> raw ", 0) == 0) {
            // "> raw " is six characters long, so index 6 is the writing thread's letter; the
            // whole line must be rebuilt from it.
            char c = line[6];
            EXPECT_EQ(line, "> raw " + std::string(300, c) + " 100% %s");
        } else {
            std::string msg = message_of(line);
            // Guards the read of index 11, the first character after "line > raw ".
            ASSERT_GE(msg.size(), 12u);
            char c = msg[11];
            EXPECT_EQ(msg, "line > raw " + std::string(300, c) + " 100% %s");
        }
    }
}

// With standard error as the journal every line starts with the priority
// of its message, continuation lines and -P dumps (debug) included; the
// rest of the line is as elsewhere.
TEST_F(LogTest, JournalLinesStartWithTheirPriority)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    fixed_moment = 1700000000;  // 2023-11-14 22:13:20
    util::LogSettings settings;
    settings.journal = true;
    settings.clock = fixed_clock;
    util::log_configure(settings);
    const std::string stamp = "[2023-11-14 22:13:20] ";
    std::string out = capture_stderr([] {
        applog(LOG_ERR, "e %s", "100%");
        applog(LOG_WARNING, "w");
        applog(LOG_NOTICE, "n");
        applog(LOG_INFO, "first\nsecond");
        applog(LOG_INFO, "ends in a newline\n");
        log_raw("> a\n> b\n", 8);
    });
    EXPECT_EQ(out, "<3>" + stamp + "e 100%\n" + "<4>" + stamp + "w\n" + "<5>" + stamp + "n\n" + "<6>" + stamp +
                       "first\n<6>second\n" + "<6>" + stamp + "ends in a newline\n<6>\n" + "<7>> a\n<7>> b\n");
    unsetenv("TZ");
    tzset();
}

// JOURNAL_STREAM names the journal's stream as "DEVICE:INODE"; only the
// very file matches, and only a well-formed value.
TEST_F(LogTest, JournalStreamMatchesOnlyItsOwnFile)
{
    char path[] = "/tmp/test_log_journal.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
    struct {
        std::string value;
        bool match;
    } cases[] = {
        {dev + ":" + ino, true},
        {dev + ":" + std::to_string(st.st_ino + 1), false},
        {std::to_string(st.st_dev + 1) + ":" + ino, false},
        {dev + ":" + ino + "x", false},
        {dev + ":", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util::is_journal_stream(fd, c.value), c.match) << c.value;
    EXPECT_FALSE(util::is_journal_stream(fd, std::nullopt));
    close(fd);
    EXPECT_FALSE(util::is_journal_stream(fd, dev + ":" + ino)) << "a closed descriptor";
}

// applog_final writes its line and keeps the lock: nothing follows it, and
// a second final line waits for ever. Run in a child, which is then killed.
TEST_F(LogTest, FinalLineHoldsTheLogForGood)
{
    char path[] = "/tmp/test_log_final.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    // Through this pipe the child reports that its final line is out, so the parent does not have
    // to guess how long that takes.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fd, 2);
        applog(LOG_INFO, "before");
        applog_final(LOG_ERR, "last %d", 1);
        std::thread other([] {
            applog(LOG_INFO, "after");
            applog_final(LOG_ERR, "second last");
        });
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        // The other thread is stuck on the log, so the child cannot end by itself. Should it get
        // through, the child leaves by _exit and the parent finds no signal in its status.
        other.join();  // never returns
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking for ever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    usleep(200000);  // room for a wrong line to appear; its absence is what is checked
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the second thread got through";
    std::string out;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(message_of(lines[0]), "before");
    EXPECT_EQ(message_of(lines[1]), "last 1");
}

// System-log path: a child process gets a private mount namespace with a
// fresh /dev, binds the datagram socket made by the parent at /dev/log and
// logs; the parent reads the records. The host's /dev/log is not touched.
TEST_F(LogTest, SyslogRecordsCarryTheTextUnchangedAndNoStamp)
{
    // Made before the fork, so both processes hold the same socket: the child binds it to a name
    // inside its namespace, and the parent receives through its own descriptor without needing
    // that name.
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    int status_pipe[2];
    ASSERT_EQ(pipe(status_pipe), 0);
    char err_path[] = "/tmp/test_log_err.XXXXXX";
    int err_fd = mkstemp(err_path);
    ASSERT_GE(err_fd, 0);
    unlink(err_path);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // One byte tells the parent how far the child came: 's' for no namespace, 'b' for a failed
        // bind, 'k' once both lines are logged.
        char why = 0;
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        // The order matters: first a mount namespace of its own, then private propagation, and
        // only then the new /dev, so that this mount does not spread back to the host.
        if (unshare(CLONE_NEWNS) || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr))
            why = 's';  // no mount namespace here: skip
        else if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr))
            why = 'b';
        if (why) {
            (void)!write(status_pipe[1], &why, 1);
            _exit(0);
        }
        util::LogSettings settings;
        settings.syslog = true;  // opens the system log as "orehound"
        util::log_configure(settings);
        // Nothing may reach standard error on this path.
        dup2(err_fd, 2);
        applog(LOG_INFO, "%s", "50% of %s %d");
        applog(LOG_ERR, "error %d", 7);
        closelog();
        why = 'k';
        (void)!write(status_pipe[1], &why, 1);
        _exit(0);
    }
    close(status_pipe[1]);
    char why = 0;
    ASSERT_EQ(read(status_pipe[0], &why, 1), 1);
    close(status_pipe[0]);
    int status;
    waitpid(pid, &status, 0);
    // The offset of the end is the file's size, so anything written to standard error shows as a
    // value above 0.
    off_t err_size = lseek(err_fd, 0, SEEK_END);
    close(err_fd);
    if (why == 's') {
        close(sock);
        GTEST_SKIP() << "cannot make a private mount namespace (needs root)";
    }
    // A failed bind ends up here as 'b' and fails the test; only the missing namespace is a reason
    // to skip.
    ASSERT_EQ(why, 'k');
    EXPECT_EQ(err_size, 0) << "the system-log path wrote to standard error";

    std::vector<std::string> records;
    char buf[4096];
    ssize_t n;
    // The child has already ended, so its records are waiting in the socket. MSG_DONTWAIT makes
    // the empty queue end the loop instead of blocking.
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        records.emplace_back(buf, static_cast<size_t>(n));
    close(sock);
    ASSERT_EQ(records.size(), 2u);
    // The child left only the mount namespace, not the process one, so the number fork returned is
    // also the one in its records.
    std::string tag = "orehound[" + std::to_string(pid) + "]: ";
    // The number is facility * 8 + priority: user is 1 and info is 6, giving 14; the error line
    // below has priority 3, giving 11.
    EXPECT_EQ(records[0].rfind("<14>", 0), 0u) << records[0];
    EXPECT_NE(records[0].find(tag + "50% of %s %d"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].rfind("<11>", 0), 0u) << records[1];
    EXPECT_NE(records[1].find(tag + "error 7"), std::string::npos) << records[1];
    for (const auto &r : records)
        EXPECT_EQ(r.find('\n'), std::string::npos);
}

}  // namespace
