// The system's log. On the board (no unit root) every line goes to syslog. In a unit root
// the unit's own log "/var/log/qomd.log" of that root takes it instead, and the machine's
// syslog never sees it: one write a line, "May  3 10:01:02 user.err qomd[42]: text", whole
// whatever the threads that log beside it.
// A line at error level means something an operator or a developer must act on; the
// expected answers of normal use (a read of what is not there, a client leaving) write none.
// The unit's log is readable by root and the unit's user groups only; when it reaches its size
// limit ("size-limit BYTES" in "/etc/qomd/log.conf" of the root, 4 MiB by default) it becomes
// "/var/log/qomd.log.1" (an older one of that name goes) and a new one is begun.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <syslog.h>

// Writes one line at error level (user facility: priority 11); a trailing newline is added
// when missing.
void log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_verr(const char *fmt, va_list ap);
// The same at notice level (priority 13): a normal event an operator may want to see.
void log_notice(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same at warning level (priority 12): worth a look, not a fault by itself.
void log_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same at debug level (priority 15): what a developer may want to follow, nothing to act on.
void log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same at another syslog priority (facility and level, as syslog takes them): every
// line of the process goes through here, so a unit's lines all stay in its root.
void log_pri(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_vpri(int priority, const char *fmt, va_list ap);

// How many lines at warning level or above the calling thread has written so far: a caller
// that fails after one of its steps said why need say nothing more.
unsigned log_thread_faults();

// Writes the check line "(%s) in %s at %s line %d": condition text, source ("../lock"
// for src/engine/lock.cpp), function and line.
void log_check(const char *cond, const char *file, const char *func, int line);

// The source name of a check line: "../" and the file name without folder and suffix.
const char *log_source_name(const char *file);

// Lines that an outside party can repeat at will (a peer's garbage, a client's malformed
// requests, a device that stays silent) are said once with a count: the first line of a cause
// in a minute of engine time is written at once, the others of that minute are counted, and
// when the minute is over one line tells how many there were with the latest of them:
// "TEXT [N more in the last minute]". The object is the cause: a static one at the call site
// (LOG_REPEATED makes one), never destroyed. A key (a peer's address, an account) keeps the
// minutes of one cause apart; a cause follows LOG_REPEAT_KEYS keys at once, and the others
// share one minute.
constexpr unsigned LOG_REPEAT_KEYS = 64;
class LogRepeats {
public:
    constexpr explicit LogRepeats(int priority = LOG_USER | LOG_ERR) : priority_(priority) {}
    // true when the line was written now, false when it was only counted.
    bool say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool say_for(uint64_t key, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    bool vsay(uint64_t key, const char *fmt, va_list ap);
    int priority() const { return priority_; }

private:
    int priority_;
};

// One line of a cause of its own at this call site, said once with a count.
#define LOG_REPEATED(priority, ...)                            \
    do {                                                       \
        static LogRepeats log_repeats_here_(priority);         \
        log_repeats_here_.say(__VA_ARGS__);                    \
    } while (0)
// The same with the minutes of each key apart.
#define LOG_REPEATED_FOR(priority, key, ...)                   \
    do {                                                       \
        static LogRepeats log_repeats_here_(priority);         \
        log_repeats_here_.say_for(key, __VA_ARGS__);           \
    } while (0)

// The clock of those minutes: the engine gives its own (now in engine ms, and real
// microseconds per engine ms, for the waits); without one, the real clock at the time scale of
// QOMD_TIME_SCALE.
void log_use_clock(uint32_t (*now_ms)(), uint32_t (*us_per_ms)());

// Names the process in its lines ("qomd", "vrexsh"); optional (the program's name else).
void log_open(const char *ident);

// The file a check line names: a source file may name the module it belongs to instead of
// itself by defining DM_LOG_FILE before its first include.
#ifndef DM_LOG_FILE
#define DM_LOG_FILE __FILE__
#endif

// A failed check: write the check line for `cond` and return `ret` from the function.
#define DM_CHECK(cond, ret)                                          \
    do {                                                             \
        if (cond) {                                                  \
            log_check(#cond, DM_LOG_FILE, __func__, __LINE__);          \
            return ret;                                              \
        }                                                            \
    } while (0)

// The same for a check that a peer may fail over and over (a frame it sent): said once a
// minute with a count, for each key apart.
#define DM_CHECK_REPEATED(key, cond, ret)                            \
    do {                                                             \
        if (cond) {                                                  \
            DM_CHECK_LINE_REPEATED(key, #cond);                      \
            return ret;                                              \
        }                                                            \
    } while (0)

// Writes the check line for a condition text without testing anything.
#define DM_CHECK_LINE(text) log_check(text, DM_LOG_FILE, __func__, __LINE__)
// The same for a check that a peer or the machine may fail over and over: said once a minute
// with a count, for each key apart.
#define DM_CHECK_LINE_REPEATED(key, text)                                                                   \
    LOG_REPEATED_FOR(LOG_USER | LOG_ERR, key, "(%s) in %s at %s line %d", text, log_source_name(DM_LOG_FILE), \
                     __func__, __LINE__)
