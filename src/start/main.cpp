// Process entry of qomd: brings up what must exist before the data model, starts the
// engine, then parks the main thread; all later work runs on engine and module threads.
#include "engine/vrex.h"
#include "start/crash.h"
#include "util/log.h"

#include <pthread.h>
#include <unistd.h>

int main(int /*argc*/, char **argv)
{
    log_open("qomd");

    // A crash record copies these 128 bytes; main never returns, so they stay valid.
    char crash_snapshot[CRASH_SNAPSHOT_LEN] = {};
    crash_init("qomd", crash_snapshot, argv[0]);

    DM_Init(nullptr, 0);
    log_err("qomd: engine %s started", DM_GetVersion());

    pause();
    log_err("Should not reach here - after pause. (key words: reset, lock)");
    pthread_exit(nullptr);
}
