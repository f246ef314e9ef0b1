// Logging to standard error or to the system log (see util/log.h).
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// The one process-wide object: installed by log_configure before any other
// thread starts, only read afterwards.
util::LogSettings settings;

// Serialises the lines on standard error (and localtime's shared record);
// applog_final leaves it locked for good.
std::mutex &log_lock()
{
    static std::mutex m;
    return m;
}

std::string vformat(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (len < 0)
        return {};
    std::string out(static_cast<size_t>(len), '\0');
    vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

// For the journal: the priority as "<N>", which starts every line of text
// (a message may hold several), so that none is filed at the stream's
// default priority.
std::string priority_mark(int prio)
{
    return std::string("<").append(std::to_string(LOG_PRI(prio))).append(">");
}

// text with mark after each of its newlines but a last one.
std::string mark_inner_lines(const std::string &text, const std::string &mark)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size())
            out += mark;
    }
    return out;
}

void log_to_stderr(int prio, const char *fmt, va_list ap, bool keep_lock)
{
    time_t now = settings.clock(nullptr);
    struct tm tm = {};
    std::string msg = vformat(fmt, ap);
    std::string mark;
    if (settings.journal) {
        mark = priority_mark(prio);
        // With the line's own newline, so that a message ending in one is
        // marked before the empty line that follows.
        msg = mark_inner_lines(msg + '\n', mark);
        msg.pop_back();
    }

    std::unique_lock lock(log_lock());
    // localtime() returns a shared static record: convert and copy under
    // the lock.
    if (const struct tm *shared = localtime(&now))
        tm = *shared;
    // The message goes out as data, never as a format: a "%" in it stays.
    fprintf(stderr, "%s[%d-%02d-%02d %02d:%02d:%02d] %s\n", mark.c_str(),
            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec, msg.c_str());
    fflush(stderr);
    if (keep_lock)
        lock.release();
}

void vlog(int prio, const char *fmt, va_list ap, bool keep_lock)
{
    if (settings.syslog) {
        // System-log records do not take the lock; a last one holds it
        // first, so that a second last one cannot follow.
        if (keep_lock)
            log_lock().lock();
        std::string msg = vformat(fmt, ap);
        syslog(prio, "%s", msg.c_str());  // never reinterpret a "%" of the message
    } else {
        log_to_stderr(prio, fmt, ap, keep_lock);
    }
}

}  // namespace

void util::log_configure(const LogSettings &s)
{
    settings = s;
    if (!settings.clock)
        settings.clock = time;
    if (settings.syslog)
        openlog("orehound", LOG_PID, LOG_USER);
}

bool util::is_journal_stream(int fd, std::optional<std::string_view> journal_stream)
{
    if (!journal_stream)
        return false;
    const std::string text(*journal_stream);  // sscanf reads to a NUL
    unsigned long long dev = 0, ino = 0;
    int used = 0;
    if (sscanf(text.c_str(), "%llu:%llu%n", &dev, &ino, &used) != 2 || size_t(used) != text.size())
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

bool util::log_debug()
{
    return settings.debug;
}

bool util::log_protocol()
{
    return settings.protocol;
}

void applog(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap, false);
    va_end(ap);
}

void applog_debug(const char *fmt, ...)
{
    if (!settings.debug)
        return;
    va_list ap;
    va_start(ap, fmt);
    vlog(LOG_DEBUG, fmt, ap, false);
    va_end(ap);
}

void applog_final(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap, true);
    va_end(ap);
}

void log_raw(const char *text, size_t len)
{
    // The dumps are debug output (-P): in the journal they are filed so.
    std::string marked;
    if (settings.journal && len > 0) {
        const std::string mark = priority_mark(LOG_DEBUG);
        marked = mark + mark_inner_lines(std::string(text, len), mark);
        text = marked.data();
        len = marked.size();
    }
    std::lock_guard lock(log_lock());
    fwrite(text, 1, len, stderr);
    fflush(stderr);
}
