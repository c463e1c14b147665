#include "support/mate_idu_stand_in.h"

#include "Mgmt_Switch/Mgmt_Switch.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/param_int.h"
#include "engine/privilege.h"
#include "engine/vrex.h"

#include <mutex>

namespace {

// The protection module's set path of its mode: the management switch follows it.
int mode_set(ENTITY_ID, int, uint32_t value)
{
    ENTITY_ID mgmt = 0;
    if (DM_EntityFind("platform/mgmt-switch", &mgmt) != OK)
        return OK;
    MGMT_SWITCH_handleProtectionSwitch(mgmt, &value);
    return OK;
}

// Plain numbers: a test may give values the real module would refuse.
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 3, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC mode_desc = {mode_set, nullptr, nullptr, 1, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC alarm_desc = {};

// Left out of the engine's start-up pass: a test decides what reaches the subscribers.
const MK_PARAM params[] = {
    MK_Int("protection-admin", "Protection admin", PARAM_SKIP_INIT, ALL_RW_LVL, &admin_desc),
    MK_Int("protection-mode", "Protection mode", PARAM_SKIP_INIT, ALL_RW_LVL, &mode_desc),
};
const MK_ALARM alarms[] = {MK_Alarm("mate-comm-failure-alarm", &alarm_desc)};

}  // namespace

int mate_idu_stand_in_create(ENTITY_ID parent, uint32_t admin, uint32_t mode)
{
    static std::once_flag made;
    static int type_rc = ERROR;
    std::call_once(made, [] {
        type_rc = MK_CreateType({"mate-idu", "Stand-in protection", nullptr, nullptr, nullptr, nullptr},
                                {{params, alarms, {}}});
    });
    if (type_rc != OK)
        return ERROR;
    int id = DM_CreateInstance("mate-idu", parent, 0);
    if (id == ERROR || DM_IntSetByName(ENTITY_ID(id), "protection-admin", 0, admin, DO_MEM) != OK ||
        DM_IntSetByName(ENTITY_ID(id), "protection-mode", 0, mode, DO_MEM) != OK)
        return ERROR;
    return id;
}
