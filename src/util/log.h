// The system's error log: syslog at priority 11 (user facility, error level) and, in a
// unit root, a copy in "/var/log/qomd.log" of that root so tests can read exact lines.
#pragma once

#include <cstdarg>

// Writes one line (a trailing newline is added when missing).
void log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_verr(const char *fmt, va_list ap);
// The same at another syslog priority (facility and level, as syslog takes them): every
// line of the process goes through here, so the unit's copy holds it too.
void log_pri(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_vpri(int priority, const char *fmt, va_list ap);

// Writes the check line "(%s) in %s at %s line %d": condition text, source ("../lock"
// for src/engine/lock.cpp), function and line.
void log_check(const char *cond, const char *file, const char *func, int line);

// The source name of a check line: "../" and the file name without folder and suffix.
const char *log_source_name(const char *file);

// Names the process in syslog ("qomd", "vrexsh"); optional.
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
