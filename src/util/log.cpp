#include "util/log.h"

#include "util/unit_root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// What the unit's log names the process by: log_open's name, else the program's own.
std::atomic<const char *> ident{nullptr};

// The process id of each line, kept so a line costs no system call but its write; a forked
// child takes its own.
std::atomic<pid_t> own_pid{0};

pid_t line_pid()
{
    pid_t p = own_pid.load(std::memory_order_relaxed);
    if (p == 0) {
        static const int once = [] { return pthread_atfork(nullptr, nullptr, [] { own_pid = 0; }); }();
        (void)once;
        p = getpid();
        own_pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

// The unit's own log, opened once: a unit root's lines go there and nowhere else, so no
// unit reaches the machine's syslog. -1 outside a unit root, and when the file cannot be
// opened (the lines then go to standard error, which the unit keeps too).
int unit_log_fd()
{
    static const int fd = [] {
        if (unit_root().empty())
            return -1;
        unit_mkdirs(unit_path("/var/log"));
        return ::open(unit_path("/var/log/qomd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

const char *const level_names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};

const char *facility_name(int priority)
{
    static const char *const names[] = {"kern", "user",   "mail",   "daemon", "auth",   "syslog", "lpr",
                                        "news", "uucp",   "cron",   "authpriv", "ftp",  "ntp",    "audit",
                                        "alert", "clock", "local0", "local1", "local2", "local3", "local4",
                                        "local5", "local6", "local7"};
    int f = LOG_FAC(priority);
    // Facility 0 is the default one, as syslog takes it.
    if (f == 0)
        return "user";
    return f < int(sizeof names / sizeof names[0]) ? names[f] : "user";
}

// "May  3 10:01:02 ": the second's stamp, formatted once a second per thread.
const char *stamp()
{
    thread_local time_t last = -1;
    thread_local char text[32] = "";
    time_t now = time(nullptr);
    if (now != last) {
        struct tm tm {};
        localtime_r(&now, &tm);
        if (strftime(text, sizeof text, "%b %e %T ", &tm) == 0)
            text[0] = '\0';
        last = now;
    }
    return text;
}

// Writes all of a line in one write; only a write the file system cut short (a full disk)
// writes the rest after it.
void write_line(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= size_t(n);
    }
}

}  // namespace

void log_open(const char *name)
{
    ident = name;
    if (unit_root().empty())
        openlog(name, LOG_PID | LOG_NDELAY, LOG_USER);
}

void log_verr(const char *fmt, va_list ap) { log_vpri(LOG_USER | LOG_ERR, fmt, ap); }

void log_pri(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vpri(priority, fmt, ap);
    va_end(ap);
}

void log_vpri(int priority, const char *fmt, va_list ap)
{
    constexpr size_t TEXT_MAX = 1024;
    int fd = unit_log_fd();
    if (fd < 0 && unit_root().empty()) {
        char text[TEXT_MAX];
        if (std::vsnprintf(text, sizeof text, fmt, ap) >= 0)
            syslog(priority, "%s", text);
        return;
    }
    // Time, facility and level, process: what a syslog daemon writes before the text.
    char line[TEXT_MAX + 96];
    const char *name = ident.load(std::memory_order_relaxed);
    int head = std::snprintf(line, sizeof line - TEXT_MAX, "%s%s.%s %s[%d]: ", stamp(), facility_name(priority),
                             level_names[LOG_PRI(priority)], name != nullptr ? name : program_invocation_short_name,
                             int(line_pid()));
    if (head < 0)
        return;
    size_t at = std::min(size_t(head), sizeof line - TEXT_MAX - 1);
    int n = std::vsnprintf(line + at, TEXT_MAX - 1, fmt, ap);
    if (n < 0)
        return;
    size_t len = at + std::min<size_t>(size_t(n), TEXT_MAX - 2);
    if (line[len - 1] != '\n')
        line[len++] = '\n';
    write_line(fd >= 0 ? fd : STDERR_FILENO, line, len);
}

void log_notice(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vpri(LOG_USER | LOG_NOTICE, fmt, ap);
    va_end(ap);
}

void log_warning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vpri(LOG_USER | LOG_WARNING, fmt, ap);
    va_end(ap);
}

void log_debug(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vpri(LOG_USER | LOG_DEBUG, fmt, ap);
    va_end(ap);
}

void log_err(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_verr(fmt, ap);
    va_end(ap);
}

const char *log_source_name(const char *file)
{
    // Kept per thread: the text is used at once by the caller.
    thread_local char name[64];
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    size_t len = std::strcspn(base, ".");
    std::snprintf(name, sizeof name, "../%.*s", int(std::min<size_t>(len, 56)), base);
    return name;
}

void log_check(const char *cond, const char *file, const char *func, int line)
{
    log_err("(%s) in %s at %s line %d", cond, log_source_name(file), func, line);
}
