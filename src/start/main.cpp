// Process entry of qomd: brings up what must exist before the data model, starts the
// engine with the tree builder, then parks the main thread; all later work runs on engine
// and module threads. A stop request (SIGTERM, SIGINT: a shutdown, `sim/unit down`) ends the
// process after the engine wrote what it still held for its stores.
#include "IDC_Board/IDC_Board.h"
#include "engine/persist.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "hw/led.h"
#include "start/crash.h"
#include "start/tamberlin_tree.h"
#include "util/log.h"
#include "xml/xml.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int SCRIPTS_DELAY_MS = 5000;

int build_tree(uint32_t) { return TAMBERLIN_build_tree(); }

// The stop signals only wake the parked main thread; the stop itself runs there.
int stop_pipe[2] = {-1, -1};
pid_t daemon_pid = 0;

void on_stop_signal(int)
{
    // A child between fork and exec still has this handler: only the daemon stops.
    if (getpid() != daemon_pid)
        return;
    int saved = errno;
    char c = 1;
    ssize_t w = write(stop_pipe[1], &c, 1);
    (void)w;
    errno = saved;
}

void catch_stop_signals()
{
    daemon_pid = getpid();
    // The handler's end never blocks; the main thread waits on the other.
    if (pipe2(stop_pipe, O_CLOEXEC) != 0 || fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        log_err("qomd: no stop pipe, stop signals end the process at once");
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Leaves the stores written and synced and ends the process. _exit: engine and module
// threads are still running, so no exit-time destructor may run.
[[noreturn]] void stop_now()
{
    log_notice("qomd: stop requested, writing pending values");
    DM_Terminate();
    // Module threads still run: a value one of them wrote after the flush is synced too.
    sPR_SyncForExit();
    log_notice("qomd: stopped");
    _exit(0);
}

// Waits engine time ms (as DM_Delay), but a stop signal meanwhile stops the daemon at once:
// a unit stopped right after its start does not wait out the start-up delay first.
void delay_unless_stopped(int ms)
{
    if (stop_pipe[0] < 0) {
        DM_Delay(ms);
        return;
    }
    struct timespec deadline;
    DM_DeadlineAfter(uint32_t(ms), &deadline);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0)
            return;
        struct timespec left = {time_t(left_ns / 1000000000LL), long(left_ns % 1000000000LL)};
        struct pollfd p = {stop_pipe[0], POLLIN, 0};
        int n = ppoll(&p, 1, &left, nullptr);
        if (n > 0)
            stop_now();
        if (n < 0 && errno != EINTR)
            return;
    }
}

// Parks the main thread until a stop signal, then stops.
void park_until_stopped()
{
    if (stop_pipe[0] < 0) {
        pause();
        return;
    }
    char c;
    while (read(stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    stop_now();
}

}  // namespace

int main(int /*argc*/, char **argv)
{
    log_open("qomd");
    DM_ConfigLogEnable(1);

    // A crash record copies these 128 bytes; main never returns, so they stay valid.
    char crash_snapshot[CRASH_SNAPSHOT_LEN] = {};
    crash_init("qomd", crash_snapshot, argv[0]);

    catch_stop_signals();
    TAMBERLIN_early_init();
    gpioCntlInit();
    ledCntlInit();

    // Every parameter and command made by the engine's start carries the default XML viewer.
    XML_HANDLER_Init();
    // The unit goes on whatever the engine start gave: what came up stays usable.
    DM_Init(build_tree, 0);
    log_notice("qomd: engine %s started", DM_GetVersion());

    TAMBERLIN_set_startup_leds(2);
    TAMBERLIN_set_startup_leds(3);

    // A module that found its hardware unready asked for a cold next start: keep that code.
    if (IDC_BOARD_warm_reset_prevented() == 0)
        TAMBERLIN_set_init_complete(INIT_COMPLETE_OK);

    XML_InitData();

    delay_unless_stopped(SCRIPTS_DELAY_MS);
    if (TAMBERLIN_run_vrex_scripts() != OK)
        DM_CHECK_LINE("TAMBERLIN_run_vrex_scripts() != OK");

    park_until_stopped();
    log_err("Should not reach here - after pause. (key words: reset, lock)");
    pthread_exit(nullptr);
}
