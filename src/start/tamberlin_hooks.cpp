// External alarm inputs and output on the board's GPIO lines. The contacts pull their
// input lines low; input 1 and 2 share their lines with the all-outdoor-unit wiring.
#include "start/tamberlin_hooks.h"

#include "engine/vrex.h"
#include "hw/gpio.h"

namespace {

const int INPUT_LINE[] = {10, 11, 12, 13, 14};  // inputs 1..5
const int OUTPUT_LINE = 8;
const char *const ALL_ODU_ADMIN = "/platform/all-odu/admin";
const uint32_t ALL_ODU_ENABLE = 2;

bool all_odu_enabled()
{
    uint32_t admin = 0;
    if (DM_IntGet(ALL_ODU_ADMIN, &admin, DO_DEF) != 0) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_IntGet", "tamberlin_hooks", __LINE__);
        return false;
    }
    return admin == ALL_ODU_ENABLE;
}

// A failed read (-1) counts as a level that is not 0.
bool line_low(int line) { return gpioGet(line) == 0; }

}  // namespace

int TAMBERLIN_external_input_get(int input)
{
    switch (input) {
    case 1:
        return !all_odu_enabled() && line_low(INPUT_LINE[0]) ? 1 : 0;
    case 2: {
        bool low = line_low(INPUT_LINE[1]);
        return (all_odu_enabled() ? !low : low) ? 1 : 0;
    }
    case 3:
    case 4:
    case 5:
        return line_low(INPUT_LINE[input - 1]) ? 1 : 0;
    default:
        return 0;
    }
}

int TAMBERLIN_external_output_set(int, int value)
{
    switch (value) {
    case 0: return gpioOn(OUTPUT_LINE);
    case 1:
    case 2: return gpioOff(OUTPUT_LINE);
    default: return 0;
    }
}
