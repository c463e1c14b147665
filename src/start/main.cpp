// Process entry of qomd: brings up what must exist before the data model, starts the
// engine with the tree builder, then parks the main thread; all later work runs on engine
// and module threads.
#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "hw/led.h"
#include "start/crash.h"
#include "start/tamberlin_tree.h"
#include "util/log.h"

#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int SCRIPTS_DELAY_MS = 5000;

int build_tree(uint32_t) { return TAMBERLIN_build_tree(); }

}  // namespace

int main(int /*argc*/, char **argv)
{
    log_open("qomd");
    DM_ConfigLogEnable(1);

    // A crash record copies these 128 bytes; main never returns, so they stay valid.
    char crash_snapshot[CRASH_SNAPSHOT_LEN] = {};
    crash_init("qomd", crash_snapshot, argv[0]);

    TAMBERLIN_early_init();
    gpioCntlInit();
    ledCntlInit();

    // The unit goes on whatever the engine start gave: what came up stays usable.
    DM_Init(build_tree, 0);
    log_err("qomd: engine %s started", DM_GetVersion());

    // A module that found its hardware unready asked for a cold next start: keep that code.
    if (IDC_BOARD_warm_reset_prevented() == 0)
        TAMBERLIN_set_init_complete(INIT_COMPLETE_OK);

    DM_Delay(SCRIPTS_DELAY_MS);
    if (TAMBERLIN_run_vrex_scripts() != OK)
        DM_CHECK_LINE("TAMBERLIN_run_vrex_scripts() != OK");

    pause();
    log_err("Should not reach here - after pause. (key words: reset, lock)");
    pthread_exit(nullptr);
}
