// Small readers of the sync module: this unit's settings, a neighbour module's settings that
// may not exist on the unit yet, another slot's settings, the unit's role and protection.
#include "Sync/sync_internal.h"

#include "Daughter_Board/Daughter_Board.h"
#include "IDC_Board/IDC_Board.h"
#include "engine/param_alarm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"

int sync_get(const char *path, uint32_t *value) { return DM_IntGet(path, value, DO_DEF); }

uint32_t sync_setting(const char *path)
{
    // A parameter of a module the unit does not have (yet) reads as "not set": a line that
    // said so each second on every unit would say nothing.
    // The engine logs a path it cannot resolve, so an absent entity is looked up quietly first.
    uint32_t value = 0;
    int saved = DM_ErrnoGet();
    char entity[MAX_PATH_LEN + 1];
    ENTITY_ID id = 0;
    if (DM_SeparatePathAndParam(path, entity, nullptr) != 0 || DM_EntityFind(entity, &id) != OK ||
        DM_IntGet(path, &value, DO_DEF) != OK)
        value = 0;
    DM_ErrnoSetForce(saved);
    return value;
}

int sync_slot_get(int slot, const char *path, uint32_t *value)
{
    if (slot == 0 || slot == sync_own_slot())
        return DM_IntGet(path, value, DO_DEF);
    return RM_IntGet(slot, path, value, DO_DEF, SYNC_REMOTE_TIMEOUT_MS);
}

int sync_alarm_raised(const char *path)
{
    int state = 0;
    if (DM_AlarmGet(path, &state) != OK)
        return 0;
    return state > 0 ? 1 : 0;
}

int sync_own_slot()
{
    int slot = IDC_BOARD_SlotId();
    return slot < 0 ? 0 : slot;
}

bool sync_unit_is_extension() { return IDC_BOARD_IsXcExtension() == 1; }

bool sync_has_pw_card() { return DAUGHTER_BOARD_is_pw_card() == 1; }

int SYNC_isStandalone() { return IDC_BOARD_IsXc() == 1 ? 0 : 1; }

int sync_protection(uint32_t *admin, uint32_t *mode)
{
    if (DM_IntGet("platform/mate-idu/protection-admin", admin, DO_DEF) != OK)
        return ERROR;
    if (mode != nullptr && DM_IntGet("platform/mate-idu/protection-mode", mode, DO_DEF) != OK)
        return ERROR;
    return OK;
}

int sync_is_standby_main()
{
    if (sync_unit_is_extension())
        return 0;
    uint32_t admin = 0, mode = 0;
    if (sync_protection(&admin, &mode) != OK)
        return ERROR;
    return admin != 3 && mode == 1 ? 1 : 0;
}

int SYNC_is_slot_extension(int slot)
{
    if (slot >= 3 && slot <= 6)
        return 1;
    if (slot != 2)
        return 0;
    uint32_t admin = 0;
    if (sync_protection(&admin, nullptr) != OK) {
        log_err("ERROR: SYNC_is_slot_extension - DM_IntGet(MATE_IDU/PROTECTION_ADMIN) failed");
        return ERROR;
    }
    return admin != 2 && admin != 5 ? 1 : 0;
}
