// Logging to standard error or to the system log (see util/log.h).
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool use_syslog = false;
pthread_mutex_t applog_lock = PTHREAD_MUTEX_INITIALIZER;
time_t (*applog_clock)(time_t *) = time;

namespace {

// Room for the time-stamp prefix "[YYYY-MM-DD hh:mm:ss] ", the newline and
// the terminating zero, with slack for years of more than four digits.
constexpr size_t stamp_room = 42;

void log_to_syslog(int prio, const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (len < 0)
        return;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (!buf)
        return;
    if (vsnprintf(buf, static_cast<size_t>(len) + 1, fmt, ap) >= 0)
        syslog(prio, "%s", buf);  // never reinterpret a "%" of the message
    free(buf);
}

void log_to_stderr(const char *fmt, va_list ap, bool keep_lock)
{
    time_t now = applog_clock(nullptr);
    struct tm tm = {};

    // localtime() returns a shared static record: convert and copy under
    // the lock, then build the format outside it.
    pthread_mutex_lock(&applog_lock);
    const struct tm *shared = localtime(&now);
    if (shared)
        tm = *shared;
    pthread_mutex_unlock(&applog_lock);

    size_t size = strlen(fmt) + stamp_room;
    char *line_fmt = static_cast<char *>(malloc(size));
    if (!line_fmt)
        return;
    // The caller's format becomes part of the new format; the prefix holds
    // only digits and punctuation, so no "%" is added.
    snprintf(line_fmt, size, "[%d-%02d-%02d %02d:%02d:%02d] %s\n",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, fmt);

    pthread_mutex_lock(&applog_lock);
    vfprintf(stderr, line_fmt, ap);
    fflush(stderr);
    if (!keep_lock)
        pthread_mutex_unlock(&applog_lock);
    free(line_fmt);
}

void vlog(int prio, const char *fmt, va_list ap, bool keep_lock)
{
    if (use_syslog) {
        // System-log records do not take the lock; a last one holds it
        // first, so that a second last one cannot follow.
        if (keep_lock)
            pthread_mutex_lock(&applog_lock);
        log_to_syslog(prio, fmt, ap);
    } else {
        log_to_stderr(fmt, ap, keep_lock);
    }
}

}  // namespace

void applog(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap, false);
    va_end(ap);
}

void applog_final(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap, true);
    va_end(ap);
}
