// Crash reporting: a fatal signal in any thread sends a crash record and the symbolic
// backtrace through a pipe to the reporting process `crashd`, forked at installation,
// which writes "/var/log/crash_<name>" (in the unit root) and the same report to the log.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The crash record as it crosses the pipe, every field big-endian. Addresses are 64-bit
// fields so that a report names the full address on a 64-bit host.
enum {
    CRASH_MAGIC = (int32_t)0xDEADBEEF,
    CRASH_NAME_LEN = 12,
    CRASH_SNAPSHOT_LEN = 128,
    CRASH_MAX_FRAMES = 25,
    CRASH_OFF_MAGIC = 0,
    CRASH_OFF_NAME = 4,
    CRASH_OFF_PID = 16,
    CRASH_OFF_TID = 20,
    CRASH_OFF_SIGNO = 24,
    CRASH_OFF_CODE = 28,
    CRASH_OFF_ADDR = 32,  // 8 bytes
    CRASH_OFF_SIGERRNO = 40,
    CRASH_OFF_ERRNO = 44,
    CRASH_OFF_COUNT = 48,
    CRASH_OFF_SNAPSHOT = 52,
    CRASH_OFF_FRAMES = CRASH_OFF_SNAPSHOT + CRASH_SNAPSHOT_LEN,  // 25 addresses of 8 bytes
    CRASH_RECORD_LEN = CRASH_OFF_FRAMES + 8 * CRASH_MAX_FRAMES,
    CRASH_MSG_LEN = 4096,  // what crashd receives: the record and the ancillary text
};

// The kernel thread id of the calling thread (also the engine's thread ids and debug lines).
inline pid_t crash_gettid() { return (pid_t)syscall(SYS_gettid); }

// Installs the handler of SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGQUIT and, on the first
// call, forks crashd. Results: 0; EINVAL without a name or snapshot address; the system
// error number when the pipe cannot be made or marked; -1 when a handler cannot be
// installed. `program_path` (argv[0]) is overwritten with "crashd" in crashd only.
int crash_init(const char *name, const void *snapshot, char *program_path);

// The fatal-signal handler: uses only the preallocated record, the pipe and the backtrace
// machinery loaded by crash_init, then aborts the process.
void crash_handler(int sig, siginfo_t *info, void *context);

// Forks crashd on the read end pipe_fds[0]; returns at once in the caller.
void crashd_start(int daemonize, const char *name, int pipe_fds[2], char *program_path);

// Writes the report of the record held in crashd's receive buffer.
void handle_crash();

// Sets (on != 0) or clears close-on-exec; the fcntl result.
int crash_set_cloexec(int fd, int on);
