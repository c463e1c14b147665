// A program that installs crash reporting under the name given and then ends the way
// its first argument asks: "segv-thread" (null-pointer write on a second thread),
// "quit" (SIGQUIT sent with kill), "ill5"/"ill6" (SIGILL queued with that code) or
// "exit" (a normal end).
#include "start/crash.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// Outside the anonymous namespace so that the symbolic backtrace names it.
__attribute__((no_sanitize("address", "undefined"), noinline)) void write_through_null(int *volatile *target)
{
    **target = 1;
}

namespace {

int *volatile null_target = nullptr;

void *crash_thread(void *)
{
    write_through_null(&null_target);
    return nullptr;
}

void queue_ill(int code)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGILL;
    info.si_code = code;
    syscall(SYS_rt_sigqueueinfo, getpid(), SIGILL, &info);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    char snapshot[CRASH_SNAPSHOT_LEN] = {};
    if (crash_init(argv[2], snapshot, argv[0]) != 0)
        return 1;
    const char *mode = argv[1];
    if (std::strcmp(mode, "segv-thread") == 0) {
        pthread_t t;
        pthread_create(&t, nullptr, crash_thread, nullptr);
        pthread_join(t, nullptr);
    } else if (std::strcmp(mode, "quit") == 0) {
        kill(getpid(), SIGQUIT);
    } else if (std::strcmp(mode, "ill5") == 0) {
        queue_ill(5);
    } else if (std::strcmp(mode, "ill6") == 0) {
        queue_ill(6);
    } else if (std::strcmp(mode, "exit") == 0) {
        return 0;
    }
    pause();
    return 1;
}
