// The system's log. On the board (no unit root) every line goes to syslog. In a unit root
// the unit's own log "/var/log/qomd.log" of that root takes it instead, and the machine's
// syslog never sees it: one write a line, "May  3 10:01:02 user.err qomd[42]: text", whole
// whatever the threads that log beside it.
// A line at error level means something an operator or a developer must act on; the
// expected answers of normal use (a read of what is not there, a client leaving) write none.
#pragma once

#include <cstdarg>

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

// Writes the check line "(%s) in %s at %s line %d": condition text, source ("../lock"
// for src/engine/lock.cpp), function and line.
void log_check(const char *cond, const char *file, const char *func, int line);

// The source name of a check line: "../" and the file name without folder and suffix.
const char *log_source_name(const char *file);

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

// Writes the check line for a condition text without testing anything.
#define DM_CHECK_LINE(text) log_check(text, DM_LOG_FILE, __func__, __LINE__)
