#include "util/log.h"

#include "util/time_scale.h"
#include "util/unit_root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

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

constexpr off_t DEFAULT_SIZE_LIMIT = 4 << 20;
constexpr off_t MIN_SIZE_LIMIT = 16 << 10;
const char LOG_FILE[] = "/var/log/qomd.log";
const char OLD_LOG_FILE[] = "/var/log/qomd.log.1";
const char LOG_SETTINGS[] = "/etc/qomd/log.conf";

// The size at which the unit's log is begun anew: "size-limit BYTES" (a K or M after the
// number counts kibibytes or mebibytes) of the settings, at least 16 KiB.
off_t size_limit()
{
    static const off_t limit = [] {
        off_t value = DEFAULT_SIZE_LIMIT;
        FILE *f = std::fopen(unit_path(LOG_SETTINGS).c_str(), "re");
        if (f == nullptr)
            return value;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char key[32] = "", unit = '\0';
            unsigned long long n = 0;
            int got = std::sscanf(line, " %31s %llu%c", key, &n, &unit);
            if (got < 2 || std::strcmp(key, "size-limit") != 0)
                continue;
            unsigned long long factor = unit == 'K' || unit == 'k' ? 1024 : unit == 'M' || unit == 'm' ? 1 << 20 : 1;
            if (n > 0 && n <= (1ull << 40) / factor)
                value = std::max(off_t(n * factor), MIN_SIZE_LIMIT);
        }
        std::fclose(f);
        return value;
    }();
    return limit;
}

// The unit's user groups (viewer, operator, admin, tech: group ids 500 to 503) may read the
// log; other accounts may not. Made by whoever opens it first; root, the owner, also mends an
// older file's mode. An access list in the kernel's own form, as the ACL tools write it: a
// file system without access lists leaves the log to root alone.
void make_private(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || geteuid() != 0)
        return;
    if (st.st_gid != 0 && fchown(fd, uid_t(-1), 0) != 0)
        return;
    fchmod(fd, 0640);
    enum : uint16_t { USER_OBJ = 0x01, GROUP = 0x08, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20 };
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{USER_OBJ, 6, 0xFFFFFFFFu}, {GROUP_OBJ, 4, 0xFFFFFFFFu}, {GROUP, 4, 500},
                   {GROUP, 4, 501},           {GROUP, 4, 502},            {GROUP, 4, 503},
                   {MASK, 4, 0xFFFFFFFFu},    {OTHER, 0, 0xFFFFFFFFu}};
    uint8_t acl[4 + sizeof entries / sizeof entries[0] * 8];
    uint8_t *at = acl;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            *at++ = uint8_t(v >> (8 * i));  // the kernel's form is little-endian
    };
    put(2, 4);
    for (const auto &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    if (fsetxattr(fd, "system.posix_acl_access", acl, sizeof acl, 0) != 0)
        fchmod(fd, 0600);
}

int open_log_file()
{
    int fd = ::open(unit_path(LOG_FILE).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        make_private(fd);
    return fd;
}

// The unit's own log, opened once: a unit root's lines go there and nowhere else, so no
// unit reaches the machine's syslog. -1 outside a unit root, and when the file cannot be
// opened (the lines then go to standard error, which the unit keeps too). When the log is
// begun anew the descriptor's number stays and names the new file.
int unit_log_fd()
{
    static const int fd = [] {
        if (unit_root().empty())
            return -1;
        unit_mkdirs(unit_path("/var/log"));
        return open_log_file();
    }();
    return fd;
}

// The log has reached its limit, as the line just written to fd saw it: the processes that
// write it agree under a lock on the file itself, and the first renames it and opens a new one;
// the others find the name taken by a newer file and open that. The descriptor is replaced in
// place (dup2), so a thread that writes meanwhile writes whole lines to one file or the other.
void begin_anew(int fd)
{
    static std::mutex in_process;
    std::lock_guard<std::mutex> g(in_process);
    if (flock(fd, LOCK_EX) != 0)
        return;
    std::string path = unit_path(LOG_FILE);
    struct stat mine {}, named {};
    bool same = fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                mine.st_ino == named.st_ino;
    if (same && (mine.st_size < size_limit() || std::rename(path.c_str(), unit_path(OLD_LOG_FILE).c_str()) != 0)) {
        flock(fd, LOCK_UN);
        return;
    }
    int fresh = open_log_file();
    if (fresh >= 0) {
        dup2(fresh, fd);  // the old file's lock goes with its last descriptor
        ::close(fresh);
    } else {
        flock(fd, LOCK_UN);
    }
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

// The text of a line as the file takes it: what ends it (line feeds, returns, NULs of a
// format's padding) goes, and every other control byte of the text, a peer's bytes among
// them, is written as an escape ("\r", "\x00"), so that a line is text and one write. Line
// breaks inside the text (a dump of several lines) and tabs stay. The length written to out.
size_t escaped(const char *text, size_t n, char *out, size_t room)
{
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '\0'))
        n--;
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char piece[5] = {char(c), 0};
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            if (c == '\r')
                std::memcpy(piece, "\\r", 3);
            else
                std::snprintf(piece, sizeof piece, "\\x%02x", unsigned(c));
        }
        size_t k = std::strlen(piece);
        if (len + k > room)
            break;
        std::memcpy(out + len, piece, k);
        len += k;
    }
    return len;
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

namespace {
thread_local unsigned thread_faults = 0;
}

unsigned log_thread_faults() { return thread_faults; }

void log_vpri(int priority, const char *fmt, va_list ap)
{
    if (LOG_PRI(priority) <= LOG_WARNING)
        thread_faults++;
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
    char text[TEXT_MAX];
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0)
        return;
    size_t len = at + escaped(text, std::min<size_t>(size_t(n), sizeof text - 1), line + at, TEXT_MAX - 1);
    line[len++] = '\n';
    write_line(fd >= 0 ? fd : STDERR_FILENO, line, len);
    if (fd >= 0 && lseek(fd, 0, SEEK_CUR) >= size_limit())
        begin_anew(fd);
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

// ---------------------------------------------------------------------------------------
// Lines said once with a count

namespace {

constexpr uint32_t REPEAT_WINDOW_MS = 60000;
constexpr uint64_t OTHER_KEYS = ~uint64_t(0);

std::atomic<uint32_t (*)()> clock_now{nullptr};
std::atomic<uint32_t (*)()> clock_scale{nullptr};

uint32_t real_now_ms()
{
    static const int64_t start = [] {
        struct timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }();
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t us = int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000 - start;
    return uint32_t(uint64_t(us / util_env_time_scale()));
}

uint32_t now_ms()
{
    uint32_t (*f)() = clock_now.load(std::memory_order_acquire);
    return f != nullptr ? f() : real_now_ms();
}

uint32_t us_per_ms()
{
    uint32_t (*f)() = clock_scale.load(std::memory_order_acquire);
    uint32_t v = f != nullptr ? f() : util_env_time_scale();
    return v != 0 ? v : 1000;
}

struct Window {
    uint32_t start = 0;  // engine ms of the line written
    uint32_t held = 0;   // lines counted since
    std::string latest;  // the text of the last of them
};

struct Count {
    int priority;
    uint32_t n;
    std::string text;
};

// Every cause's minutes, and the thread that tells the counts of those that end. A forked
// child begins with none (the parent's lock may have been held by a thread the child lacks);
// it makes its own when it first logs, never in the fork itself: an allocation there may wait
// for a lock of the allocator's that a thread the child lacks held, and the child that was to
// exec a tool then never runs it.
struct Repeats {
    std::mutex lock;
    std::condition_variable wake;
    std::map<const LogRepeats *, std::map<uint64_t, Window>> causes;
    bool teller = false;  // the teller thread runs
};

std::atomic<Repeats *> repeats{nullptr};

Repeats &the_repeats()
{
    static const bool fork_handler = [] {
        return pthread_atfork(nullptr, nullptr, [] { repeats.store(nullptr, std::memory_order_release); }) == 0;
    }();
    (void)fork_handler;
    Repeats *r = repeats.load(std::memory_order_acquire);
    if (r == nullptr) {
        Repeats *made = new Repeats;  // never destroyed: threads may log while the process exits
        if (repeats.compare_exchange_strong(r, made))
            r = made;
        else
            delete made;
    }
    return *r;
}

// Takes out the minutes that have ended, with the counts they have to tell, and gives the
// engine ms until the next one that holds a count ends (0: none holds one). Lock held.
uint32_t take_ended(Repeats &r, uint32_t now, std::vector<Count> *counts)
{
    uint32_t next = 0;
    for (auto cause = r.causes.begin(); cause != r.causes.end();) {
        for (auto it = cause->second.begin(); it != cause->second.end();) {
            uint32_t age = now - it->second.start;
            if (age >= REPEAT_WINDOW_MS) {
                if (it->second.held > 0)
                    counts->push_back({cause->first->priority(), it->second.held, std::move(it->second.latest)});
                it = cause->second.erase(it);
                continue;
            }
            if (it->second.held > 0 && (next == 0 || REPEAT_WINDOW_MS - age < next))
                next = REPEAT_WINDOW_MS - age;
            ++it;
        }
        cause = cause->second.empty() ? r.causes.erase(cause) : std::next(cause);
    }
    return next;
}

void tell(const std::vector<Count> &counts)
{
    for (const Count &c : counts)
        log_pri(c.priority, "%s [%u more in the last minute]", c.text.c_str(), c.n);
}

// The teller: wakes when the first held count's minute ends (the clock may be scaled, and is
// looked at again at least once a real second), and ends when no count is held.
void *teller(void *arg)
{
    Repeats *r = static_cast<Repeats *>(arg);
    std::unique_lock<std::mutex> g(r->lock);
    for (;;) {
        std::vector<Count> counts;
        uint32_t next = take_ended(*r, now_ms(), &counts);
        if (!counts.empty()) {
            g.unlock();
            tell(counts);
            g.lock();
            continue;
        }
        if (next == 0) {
            r->teller = false;
            return nullptr;
        }
        uint64_t real_ms = std::min<uint64_t>(uint64_t(next) * us_per_ms() / 1000 + 1, 1000);
        r->wake.wait_for(g, std::chrono::milliseconds(real_ms));
    }
}

// Whether the teller could be started (without it the counts are told by the next line of
// their cause after the minute).
bool start_teller(Repeats *r)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, teller, r) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

}  // namespace

void log_use_clock(uint32_t (*now)(), uint32_t (*scale)())
{
    clock_scale.store(scale, std::memory_order_release);
    clock_now.store(now, std::memory_order_release);
}

bool LogRepeats::say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool written = vsay(0, fmt, ap);
    va_end(ap);
    return written;
}

bool LogRepeats::say_for(uint64_t key, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool written = vsay(key, fmt, ap);
    va_end(ap);
    return written;
}

bool LogRepeats::vsay(uint64_t key, const char *fmt, va_list ap)
{
    Repeats &r = the_repeats();
    std::vector<Count> counts;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Read under the lock: a time read before it, by a thread that then waited for the
        // lock while another began the next minute, lies before that minute's start and
        // would be taken for a minute long over, a second first line in one minute.
        uint32_t now = now_ms();
        std::map<uint64_t, Window> &keys = r.causes[this];
        if (keys.size() >= LOG_REPEAT_KEYS && keys.find(key) == keys.end()) {
            take_ended(r, now, &counts);
            if (r.causes[this].size() >= LOG_REPEAT_KEYS)
                key = OTHER_KEYS;
        }
        std::map<uint64_t, Window> &live = r.causes[this];
        auto it = live.find(key);
        if (it != live.end() && now - it->second.start < REPEAT_WINDOW_MS) {
            char text[1024];
            std::vsnprintf(text, sizeof text, fmt, ap);
            it->second.latest = text;
            if (it->second.held++ == 0 && !r.teller)
                r.teller = start_teller(&r);
            return false;
        }
        if (it != live.end() && it->second.held > 0)
            counts.push_back({priority_, it->second.held, std::move(it->second.latest)});
        live[key] = Window{now, 0, {}};
    }
    tell(counts);
    log_vpri(priority_, fmt, ap);
    return true;
}
