// crashd: the reporting process. It waits on the read end of the crash pipe, and when a
// crash record arrives writes the report file and the same report to the log.
#include "start/crash.h"

#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <execinfo.h>
#include <initializer_list>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs as a separate process that waits on a pipe, collects one message into a static buffer and
// turns it into a report. crashd_start forks; the child goes into crashd_main, which never returns
// and calls handle_crash once a message with the right magic is in. handle_crash takes its input
// from crash_msg and crash_msg_len, so both must be filled before the call. bail_out uses the same
// route for failures of crashd itself by writing a record of its own into that buffer.
uint8_t crash_msg[CRASH_MSG_LEN];
size_t crash_msg_len = 0;
int crash_pipe = -1;
// Set in a signal handler and read in the main loop, hence volatile and of this type.
volatile sig_atomic_t timed_out = 0;

void on_alarm(int) { timed_out = 1; }
// A fault in crashd itself ends it at once without a report; _exit may be called from a signal
// handler.
void on_fatal(int) { _exit(3); }

// Reverse of put_addr on the sending side: high half first, each half big-endian.
uint64_t get_addr(const uint8_t *p) { return (uint64_t(be_get32(p)) << 32) | be_get32(p + 4); }

const char *reason_text(int sig, int code)
{
    static const char *const ill[] = {nullptr,
                                      "illegal opcode",
                                      "illegal operand",
                                      "illegal addressing mode",
                                      "illegal trap",
                                      nullptr,
                                      "privileged register",
                                      "coprocessor error",
                                      "internal stack error"};
    static const char *const fpe[] = {nullptr,
                                      "integer divide by zero",
                                      "integer overflow",
                                      "floating point divide by zero",
                                      "floating point overflow",
                                      "floating point underflow",
                                      "floating point inexact result",
                                      "floating point invalid operation",
                                      "subscript out of range"};
    static const char *const segv[] = {nullptr, "address not mapped to object",
                                       "invalid permissions for mapped object"};
    static const char *const bus[] = {nullptr, "invalid address alignment", "non-existent physical address",
                                      "object specific hardware error"};
    static const char *const trap[] = {nullptr, "process breakpoint", "process trace trap"};
    struct Table {
        int sig;
        const char *const *texts;
        int count;
    };
    static const Table tables[] = {
        {SIGILL, ill, 9}, {SIGFPE, fpe, 9}, {SIGSEGV, segv, 3}, {SIGBUS, bus, 4}, {SIGTRAP, trap, 3},
    };
    // These codes can come with any signal, so they are tested before the tables for single
    // signals.
    if (code == SI_USER)
        return "kill, sigsend or raise ";
    if (code == SI_KERNEL)
        return "kernel";
    if (code == SI_QUEUE)
        return "sigqueue";
    // The code is the index into the signal's table, and a null entry counts as unknown. SIGSEGV
    // with code 1 gives "address not mapped to object"; code 3 is past its three entries and gets
    // the general text, as does SIGILL with code 5.
    for (const Table &t : tables)
        if (t.sig == sig && code > 0 && code < t.count && t.texts[code] != nullptr)
            return t.texts[code];
    return "Unhandled signal handler";
}

[[noreturn]] void bail_out(const char *name)
{
    // Saved before any other call can change it; it is both the last error and the reason in the
    // text.
    int err = errno;
    // The buffer is free for this use, since crashd_main calls here only before it starts reading
    // the pipe. Fields not set below stay 0.
    std::memset(crash_msg, 0, sizeof crash_msg);
    be_put32(crash_msg + CRASH_OFF_MAGIC, uint32_t(CRASH_MAGIC));
    std::snprintf(reinterpret_cast<char *>(crash_msg + CRASH_OFF_NAME), CRASH_NAME_LEN, "%s", name);
    be_put32(crash_msg + CRASH_OFF_PID, uint32_t(getpid()));
    be_put32(crash_msg + CRASH_OFF_TID, uint32_t(getpid()));
    be_put32(crash_msg + CRASH_OFF_ERRNO, uint32_t(err));
    void *frames[CRASH_MAX_FRAMES];
    int count = backtrace(frames, CRASH_MAX_FRAMES);
    be_put32(crash_msg + CRASH_OFF_COUNT, uint32_t(count));
    for (int i = 0; i < count; ++i) {
        uint64_t v = uint64_t(uintptr_t(frames[i]));
        be_put32(crash_msg + CRASH_OFF_FRAMES + 8 * i, uint32_t(v >> 32));
        be_put32(crash_msg + CRASH_OFF_FRAMES + 8 * i + 4, uint32_t(v));
    }
    // The text goes where a received message has its ancillary part, at byte 380, so handle_crash
    // needs no special case.
    int n = std::snprintf(reinterpret_cast<char *>(crash_msg + CRASH_RECORD_LEN),
                          CRASH_MSG_LEN - CRASH_RECORD_LEN, "crashd bailing out due to %s\n", strerror(err));
    crash_msg_len = CRASH_RECORD_LEN + size_t(n > 0 ? n : 0);
    handle_crash();
    _exit(0);
}

[[noreturn]] void crashd_main(int daemonize, const char *name)
{
    // daemon forks again, and the first process ends, which is what crashd_start waits for. The
    // arguments make it change to the root directory but keep the standard streams open.
    if (daemonize && daemon(0, 1) != 0)
        bail_out(name);

    struct sigaction sa;
    // Zero flags mean no SA_RESTART: the alarm then interrupts a blocked read with EINTR, and the
    // read loop gets to look at timed_out.
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_alarm;
    if (sigaction(SIGALRM, &sa, nullptr) != 0)
        bail_out(name);
    sa.sa_handler = on_fatal;
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS})
        if (sigaction(sig, &sa, nullptr) != 0)
            bail_out(name);
    // The daemon's threads may block signals; crashd needs SIGALRM.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);

    struct pollfd pfd = {crash_pipe, POLLIN, 0};
    for (;;) {
        // Waits without limit, as a crash may never come. It also wakes when the last write end
        // closes: the read then returns 0, no magic is found and crashd exits without a report.
        int r = poll(&pfd, 1, -1);
        if (r > 0)
            break;
        if (r < 0 && errno != EINTR)
            bail_out(name);
    }

    // The limit starts with the first sign of data, so a sender that stalls halfway holds crashd
    // for ten seconds at most in the read loop.
    alarm(10);
    // Pieces are joined until end of file, an error, the alarm or a full buffer. Of the 4096 bytes
    // the record takes 380, which leaves 3716 for the backtrace text; the rest is dropped.
    while (crash_msg_len < sizeof crash_msg && !timed_out) {
        ssize_t n = read(crash_pipe, crash_msg + crash_msg_len, sizeof crash_msg - crash_msg_len);
        if (n > 0) {
            crash_msg_len += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }

    // Only the magic is required. A record cut short is still reported, and its missing fields
    // read as 0 because the static buffer starts zeroed.
    if (crash_msg_len >= 4 && be_get32(crash_msg) == uint32_t(CRASH_MAGIC)) {
        // The sender may fill all 12 name bytes, and the report prints the name with %s, so the
        // last byte is given up for a NUL.
        crash_msg[CRASH_OFF_NAME + CRASH_NAME_LEN - 1] = 0;
        close(crash_pipe);
        handle_crash();
    }
    _exit(0);
}

}  // namespace

void crashd_start(int daemonize, const char *name, int pipe_fds[2], char *program_path)
{
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid > 0) {
        // A detaching crashd forks again at once and its first process ends: reap it
        // so that it does not stay behind as a zombie of the daemon.
        if (daemonize)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        return;
    }

    // crashd must drop its own copy of the write end, or the pipe would never reach end of file.
    close(pipe_fds[1]);
    crash_pipe = pipe_fds[0];
    if (program_path != nullptr) {
        // Process listings show "crashd": the path text is overwritten in place.
        size_t len = std::strlen(program_path);
        // Writes exactly len bytes and leaves the old NUL in place: a 9-byte path becomes "crashd"
        // and three zeros, a 4-byte path becomes "cras".
        std::strncpy(program_path, "crashd", len);
    }
    crashd_main(daemonize, name);
}

void handle_crash()
{
    const uint8_t *r = crash_msg;
    const char *name = reinterpret_cast<const char *>(r + CRASH_OFF_NAME);
    int pid = int(be_get32(r + CRASH_OFF_PID));
    int tid = int(be_get32(r + CRASH_OFF_TID));
    int sig = int(be_get32(r + CRASH_OFF_SIGNO));
    int code = int(be_get32(r + CRASH_OFF_CODE));
    void *addr = reinterpret_cast<void *>(uintptr_t(get_addr(r + CRASH_OFF_ADDR)));
    int sig_errno = int(be_get32(r + CRASH_OFF_SIGERRNO));
    int last_errno = int(be_get32(r + CRASH_OFF_ERRNO));
    int count = int(be_get32(r + CRASH_OFF_COUNT));
    // The count arrives through the pipe and bounds the loops over the frames. 25 is accepted,
    // while 26 or a negative value drops the trace and keeps the rest of the report.
    if (count < 0 || count > CRASH_MAX_FRAMES)
        count = 0;
    std::string ancillary;
    // Whatever follows the record is text: a message of 1000 bytes carries 620 bytes of it.
    if (crash_msg_len > size_t(CRASH_RECORD_LEN))
        ancillary.assign(reinterpret_cast<const char *>(r + CRASH_RECORD_LEN), crash_msg_len - CRASH_RECORD_LEN);
    const char *reason = reason_text(sig, code);
    // Copied into strings at once, because a later strerror call may overwrite the text an earlier
    // one returned.
    std::string exception = strsignal(sig);
    std::string sig_err = strerror(sig_errno);
    std::string last_err = strerror(last_errno);

    char fixed[50];
    // At most 15 + 12 characters and a NUL, well within the 50 bytes.
    std::snprintf(fixed, sizeof fixed, "/var/log/crash_%.12s", name);
    std::string path = unit_path(fixed);
    // Mode "w" replaces an earlier report of the same name. If the file cannot be opened, the log
    // below still gets the report.
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        char when[64];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(when, sizeof when, "%d/%b-%H:%M:%S", &tm);
        std::fprintf(f, "*      EXCEPTION CAUGHT: %s    *\n", when);
        std::fprintf(f, "Process name: %s\n", name);
        std::fprintf(f, "Process ID: %d\n", pid);
        std::fprintf(f, "Thread ID: %d\n", tid);
        std::fprintf(f, "Exception: %s\n", exception.c_str());
        std::fprintf(f, "Reason: %s\n", reason);
        std::fprintf(f, "Fault Address: %p\n", addr);
        std::fprintf(f, "Signal error: %s\n", sig_err.c_str());
        std::fprintf(f, "Last error: %s\n", last_err.c_str());
        std::fprintf(f, "Stack trace addresses:\n");
        for (int i = 0; i < count; ++i)
            std::fprintf(f, "[%d] %p\n", i,
                         reinterpret_cast<void *>(uintptr_t(get_addr(r + CRASH_OFF_FRAMES + 8 * i))));
        std::fprintf(f, "\nAncillary data follows:\n");
        std::fprintf(f, "%s\n", ancillary.c_str());
        std::fclose(f);
    }

    // Repeats the report line by line in the log, whether or not the file was written; a field
    // added to one should go into the other.
    log_err("*      EXCEPTION CAUGHT        *");
    log_err("Process name: %s", name);
    log_err("Process ID: %d", pid);
    log_err("Thread ID: %d", tid);
    log_err("Exception: %s", exception.c_str());
    log_err("Reason: %s", reason);
    log_err("Fault Address: %p", addr);
    log_err("Signal error: %s", sig_err.c_str());
    log_err("Last error: %s", last_err.c_str());
    log_err("Stack trace addresses:");
    for (int i = 0; i < count; ++i)
        log_err("[%d] %p", i, reinterpret_cast<void *>(uintptr_t(get_addr(r + CRASH_OFF_FRAMES + 8 * i))));
    log_err("\nAncillary data follows:\n");
    log_err("%s\n", ancillary.c_str());
}
