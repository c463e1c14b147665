// The crashing side of crash reporting: the record filled at installation and the
// fatal-signal handler that completes it and sends it to crashd.
#include "start/crash.h"

#include "util/bytes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// Prepares a crash record ahead of time and, on a fatal signal, completes it and pushes it down a
// pipe. crash_init must run first: it starts the reader, fills the fixed fields and installs
// crash_handler. The two share the record, the snapshot address and the pipe's write end, all
// static so that the handler need not allocate.
uint8_t crash_record[CRASH_RECORD_LEN];
const void *snapshot_addr = nullptr;
int crash_fd = -1;

void put_addr(uint8_t *p, const void *addr)
{
    uint64_t v = uint64_t(uintptr_t(addr));
    be_put32(p, uint32_t(v >> 32));
    be_put32(p + 4, uint32_t(v));
}

// write may take only part of the data, so it goes on from where it stopped. Any error but EINTR
// ends it quietly, as the handler has nobody to report to.
void write_all(int fd, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        len -= size_t(n);
    }
}

}  // namespace

int crash_set_cloexec(int fd, int on)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return flags;
    return fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

int crash_init(const char *name, const void *snapshot, char *program_path)
{
    if (name == nullptr || snapshot == nullptr)
        return EINVAL;

    if (crash_fd < 0) {
        int fds[2];
        if (pipe(fds) != 0)
            return errno;
        crash_fd = fds[1];
        // Programs the daemon executes must not inherit the write end, or crashd would wait for an
        // end of file that their copies hold back.
        if (crash_set_cloexec(crash_fd, 1) < 0) {
            int err = errno;
            close(fds[0]);
            close(fds[1]);
            crash_fd = -1;
            return err;
        }
        crashd_start(1, name, fds, program_path);
        close(fds[0]);
    }

    // Loads the backtrace machinery now: the handler must not load libraries.
    void *one[1];
    int n = backtrace(one, 1);
    backtrace_symbols_fd(one, n, -1);

    be_put32(crash_record + CRASH_OFF_MAGIC, uint32_t(CRASH_MAGIC));
    std::memset(crash_record + CRASH_OFF_NAME, 0, CRASH_NAME_LEN);
    // A name of 12 or more bytes fills the field without a NUL; crashd ends it on receipt.
    std::memcpy(crash_record + CRASH_OFF_NAME, name, strnlen(name, CRASH_NAME_LEN));
    be_put32(crash_record + CRASH_OFF_PID, uint32_t(getpid()));
    snapshot_addr = snapshot;

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO;
    // Blocks other signals in the thread while it fills the shared record.
    sigfillset(&sa.sa_mask);
    int rc = 0;
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT})
        rc |= sigaction(sig, &sa, nullptr);
    return rc;
}

void crash_handler(int sig, siginfo_t *info, void * /*context*/)
{
    // Taken first, because the calls below may change errno.
    int saved_errno = errno;
    void *frames[CRASH_MAX_FRAMES];
    int count = backtrace(frames, CRASH_MAX_FRAMES);
    if (count < 0)
        count = 0;
    be_put32(crash_record + CRASH_OFF_COUNT, uint32_t(count));
    std::memset(crash_record + CRASH_OFF_FRAMES, 0, 8 * CRASH_MAX_FRAMES);
    for (int i = 0; i < count; ++i)
        put_addr(crash_record + CRASH_OFF_FRAMES + 8 * i, frames[i]);

    be_put32(crash_record + CRASH_OFF_TID, uint32_t(crash_gettid()));
    be_put32(crash_record + CRASH_OFF_SIGNO, uint32_t(sig));
    if (snapshot_addr != nullptr)
        std::memcpy(crash_record + CRASH_OFF_SNAPSHOT, snapshot_addr, CRASH_SNAPSHOT_LEN);

    if (info != nullptr) {
        be_put32(crash_record + CRASH_OFF_CODE, uint32_t(info->si_code));
        put_addr(crash_record + CRASH_OFF_ADDR, info->si_addr);
        be_put32(crash_record + CRASH_OFF_SIGERRNO, uint32_t(info->si_errno));
        be_put32(crash_record + CRASH_OFF_ERRNO, uint32_t(saved_errno));
    }

    if (crash_fd >= 0) {
        // The record goes first: crashd treats everything after CRASH_RECORD_LEN bytes as text.
        write_all(crash_fd, crash_record, sizeof crash_record);
        backtrace_symbols_fd(frames, count, crash_fd);
        // Closing gives crashd its end of file.
        close(crash_fd);
        crash_fd = -1;
    }
    // SIGABRT is not among the handled signals, so this does not come back here.
    abort();
}
