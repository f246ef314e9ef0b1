// Logging: one time-stamped line on standard error, or one system-log
// record, per call. The logger is the program's one process-wide object:
// it is configured once by main before any other thread starts and only
// read afterwards. Callers filter what is not theirs to print (the miners'
// per-thread lines under -q); debug lines and protocol dumps are filtered
// here, by the settings.
#pragma once

#include <syslog.h>
#include <ctime>
#include <optional>
#include <string_view>

namespace util {

struct LogSettings {
    bool syslog = false;    // -S: records to the system log instead of standard error
    bool debug = false;     // -D: applog_debug lines are written
    bool protocol = false;  // -P: protocol dumps are written (log_protocol())
    // Standard error is the journal (see is_journal_stream): every line on
    // it starts with its priority as "<N>", which the journal takes off and
    // files the line under.
    bool journal = false;
    // The clock of the time stamps; tests stamp a chosen moment with it.
    time_t (*clock)(time_t *) = time;
};

// Installs the settings (and opens the system log when asked for, with
// ident "orehound", LOG_PID, LOG_USER). Call before any thread logs.
void log_configure(const LogSettings &settings);
// Whether fd is the stream that systemd connected to the journal: the
// service manager names it in JOURNAL_STREAM as "DEVICE:INODE" (journal_stream
// is that variable's value, nullopt when it is not set). A stream
// redirected elsewhere keeps the variable but no longer matches.
bool is_journal_stream(int fd, std::optional<std::string_view> journal_stream);
// The installed settings' flags.
bool log_debug();
bool log_protocol();

}  // namespace util

// Logs one message at a system-log priority (LOG_ERR .. LOG_DEBUG).
// On standard error: "[YYYY-MM-DD hh:mm:ss] message\n", flushed; lines of
// concurrent callers never interleave. Never call from an asynchronous
// signal handler.
void applog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// applog(LOG_DEBUG, ...) when -D is on, else nothing (arguments are still
// evaluated: keep expensive ones behind util::log_debug()).
void applog_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs a last line like applog and returns still holding the log's lock,
// so that no other thread prints after it and a second applog_final waits
// for ever; for a thread that is about to end the process.
void applog_final(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes raw text to standard error under the log's lock (the -P dumps of
// the transports, which carry their own prefixes), flushed.
void log_raw(const char *text, size_t len);
