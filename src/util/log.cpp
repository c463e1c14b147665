#include "util/log.h"

#include "util/unit_root.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

std::mutex log_mutex;
int log_fd = -2;  // -2: not opened yet, -1: no copy (real root or open failed)

void copy_to_unit_log(const char *text, size_t len)
{
    std::lock_guard<std::mutex> g(log_mutex);
    if (log_fd == -2) {
        log_fd = -1;
        if (!unit_root().empty()) {
            std::string path = unit_path("/var/log/qomd.log");
            unit_mkdirs(unit_path("/var/log"));
            log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
    }
    if (log_fd >= 0) {
        ssize_t r = ::write(log_fd, text, len);
        (void)r;
    }
}

}  // namespace

void log_open(const char *ident) { openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER); }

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
    char buf[1024];
    int n = std::vsnprintf(buf, sizeof buf - 1, fmt, ap);
    if (n < 0)
        return;
    size_t len = std::min<size_t>(size_t(n), sizeof buf - 2);
    if (len == 0 || buf[len - 1] != '\n')
        buf[len++] = '\n';
    buf[len] = '\0';
    syslog(priority, "%s", buf);
    copy_to_unit_log(buf, len);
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
