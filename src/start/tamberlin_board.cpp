// The start-up's board-facing steps: the front-panel LED pattern while the unit comes up,
// and the configuration save and downgrade actions of software management.
#include "start/tamberlin_tree.h"

#include "IDC_Board/IDC_Board.h"
#include "Radio/Radio.h"
#include "engine/vrex.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <string>

namespace {

enum { RADIO_LED, IDU_LED, RFU_LED, PROTECTION_LED, REMOTE_LED, LEDS };
const char *const led_paths[LEDS] = {
    "/platform/idc-board/radio-led",      "/platform/idc-board/idu-led",    "/platform/idc-board/rfu-led",
    "/platform/idc-board/protection-led", "/platform/idc-board/remote-led",
};
constexpr int UNCHANGED = -1;

// Runs one of the unit's configuration scripts with its arguments; the raw wait status.
int run_cfg_script(const char *script, const char *op, const char *arg)
{
    std::string path = unit_path(script);
    const char *argv[] = {path.c_str(), op, arg, nullptr};
    return util_run_argv(argv, 1);
}

}  // namespace

int TAMBERLIN_set_startup_leds(int phase)
{
    // A radio whose state cannot be read counts as enabled, as the instance gate does.
    bool radio = RADIO_is_enabled() != 0;
    int with_radio = radio ? COLOR_NORMAL : COLOR_GRAY;
    static const int fixed[3][LEDS] = {
        {COLOR_GREEN, COLOR_GREEN, COLOR_GREEN, COLOR_GRAY, COLOR_GRAY},
        {UNCHANGED, UNCHANGED, UNCHANGED, COLOR_GREEN, UNCHANGED},
        {UNCHANGED, UNCHANGED, UNCHANGED, UNCHANGED, COLOR_GREEN},
    };
    int colors[LEDS];
    if (phase >= 0 && phase <= 2) {
        for (int i = 0; i < LEDS; i++)
            colors[i] = fixed[phase][i];
    } else if (phase == 3) {
        const int last[LEDS] = {with_radio, COLOR_NORMAL, with_radio, COLOR_NORMAL, with_radio};
        for (int i = 0; i < LEDS; i++)
            colors[i] = last[i];
    } else {
        return ERROR;
    }
    for (int i = 0; i < LEDS; i++)
        if (colors[i] != UNCHANGED)
            DM_LedSet(led_paths[i], colors[i]);
    return OK;
}

int TAMBERLIN_save_cfg() { return run_cfg_script("/etc/qomd/qomd_cfg", "set_to_def", "save_qomd_cfg"); }

int TAMBERLIN_downgrade_cfg()
{
    run_cfg_script("/etc/qomd/qomd_cfg_tmp", "set_to_def", "downgrade");
    return IDC_BOARD_make_cold_reset();
}
