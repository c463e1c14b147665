// The radio interface's enable state as the unit started with it. A change of the radio
// admin takes effect only after a reset, so the first state read stands for the process.
#include "Radio/Radio.h"

#include "engine/vrex.h"
#include "start/global.h"

#include <atomic>

namespace {

constexpr uint32_t OPER_STATUS_UP = 1;
constexpr uint32_t ADMIN_ENABLE = 2;
std::atomic<int> radio_enabled{-1};

}  // namespace

int RADIO_is_enabled()
{
    int known = radio_enabled.load();
    if (known != -1)
        return known;
    uint32_t value = 0;
    int enabled = -1;
    ENTITY_ID radio = 0;
    if (DM_EntityFind("/radio", &radio) != OK)
        return -1;  // no radio interface (yet): nothing to read
    if (GLOBAL_IsWarmStart() != 0) {
        if (DM_IntGet("/radio/radio-if-interface-operational-status", &value, DO_DEF) == OK)
            enabled = value == OPER_STATUS_UP ? 1 : 0;
    } else if (DM_IntGet("/radio/radio-if-interface", &value, DO_DEF) == OK) {
        enabled = value == ADMIN_ENABLE ? 1 : 0;
    }
    if (enabled != -1)
        radio_enabled.store(enabled);
    return enabled;
}
