// The loopback container "/diagnostics/loopback" and what its loopback entities share: the
// countdown that switches a kind's loopbacks off when the timeout has run out, the timeout
// hook, and the mirror accessors that forward a loopback parameter to its owner.
#include "Loopback/loopback_internal.h"

#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

namespace {

const char *const LOOPBACK = "loopback";

}  // namespace

const char *const LOOPBACK_TIMEOUT = "timeout";
const char *const LOOPBACK_COUNTER = "counter";

int loopback_unexpected(const char *call, int line) { return MK_LogUnexpected("Loopback", call, line); }

// ---------------------------------------------------------------------------------------
// Creation

int LOOPBACK_create_entity()
{
    DM_CHECK(MK_CreateType({LOOPBACK, "Loopback", nullptr, nullptr, nullptr, nullptr}, {}) != OK, ERROR);
    if (INVENTORY_is_pdh_assembles() != 0)
        DM_CHECK(LINE_LOOPBACK_create_entity() != OK, ERROR);
    DM_CHECK(RADIO_LOOPBACK_create_entity() != OK, ERROR);
    return OK;
}

int LOOPBACK_create_instance(ENTITY_ID parent)
{
    int radio = RADIO_is_enabled();
    int id = DM_CreateInstance(LOOPBACK, parent, 0);
    DM_CHECK(id == ERROR, ERROR);
    if (INVENTORY_is_pdh_assembles() != 0 && LINE_LOOPBACK_create_instance(ENTITY_ID(id)) == ERROR)
        DM_CHECK_LINE("err == ERROR");
    // A radio whose state could not be read counts as enabled, as for the radio's own rows.
    if (radio != 0 && RADIO_LOOPBACK_create_instance(ENTITY_ID(id)) == ERROR)
        DM_CHECK_LINE("err == ERROR");
    return id;
}

// ---------------------------------------------------------------------------------------
// The shared countdown

int LOOPBACK_clear_all_by_kind(ENTITY_ID id, int kind, int mode)
{
    switch (kind) {
    case RADIO_LOOPBACK_TYPE: return RADIO_LOOPBACK_clear_all(id, mode);
    case LINE_LOOPBACK_TYPE: return LINE_LOOPBACK_clear_all(id, mode);
    default: return OK;
    }
}

int LOOPBACK_compute_loopback_counter_handler(ENTITY_ID id, int kind)
{
    uint32_t timeout = 0, counter = 0;
    if (DM_IntGetByName(id, LOOPBACK_TIMEOUT, 0, &timeout, DO_DEF) != OK)
        return loopback_unexpected("DM_IntGetByName(id, TIMEOUT, 0, &timeout, DO_DEF)", __LINE__);
    if (timeout == 0)
        return OK;
    if (DM_IntGetByName(id, LOOPBACK_COUNTER, 0, &counter, DO_DEF) != OK)
        return loopback_unexpected("DM_IntGetByName(id, COUNTER, 0, &counter_time, DO_DEF)", __LINE__);
    if (counter == 0)
        return OK;
    if (DM_IntSetByName(id, LOOPBACK_COUNTER, 0, --counter, DO_DEF) != OK)
        return loopback_unexpected("DM_IntSetByName(id, COUNTER, 0, --counter_time, DO_DEF)", __LINE__);
    if (counter == 0)
        DM_CHECK(LOOPBACK_clear_all_by_kind(id, kind, LOOPBACK_CLEAR_ALL) != OK, ERROR);
    return OK;
}

int LOOPBACK_loopback_changed(ENTITY_ID id, int kind, bool on)
{
    uint32_t timeout = 0, counter = 0;
    if (DM_IntGetByName(id, LOOPBACK_TIMEOUT, 0, &timeout, DO_DEF) != OK)
        return loopback_unexpected("DM_IntGetByName(id, TIMEOUT, 0, &timeout, DO_DEF)", __LINE__);
    if (timeout == 0)
        return OK;  // unlimited loopbacks have no countdown
    if (DM_IntGetByName(id, LOOPBACK_COUNTER, 0, &counter, DO_DEF) != OK)
        return loopback_unexpected("DM_IntGetByName(id, COUNTER, 0, &counter_time, DO_DEF)", __LINE__);
    if (on) {
        // Every loopback switched on restarts the count.
        if (DM_IntSetByName(id, LOOPBACK_COUNTER, 0, timeout * SECS_IN_MINUTE, DO_DEF) != OK)
            return loopback_unexpected("DM_IntSetByName(id, COUNTER, 0, timeout*SECS_IN_MINUTE, DO_DEF)", __LINE__);
        return OK;
    }
    if (counter == 0 || LOOPBACK_clear_all_by_kind(id, kind, LOOPBACK_QUERY) == 1)
        return OK;  // no countdown running, or another loopback still counting
    if (DM_IntSetByName(id, LOOPBACK_COUNTER, 0, LOOPBACK_EXPIRED, DO_DEF) != OK)
        return loopback_unexpected("DM_IntSetByName(id, COUNTER, 0, LOOPBACK_EXPIRED, DO_DEF)", __LINE__);
    return OK;
}

int LOOPBACK_TIMEOUT_set(ENTITY_ID id, uint32_t value, int kind)
{
    // A query that failed was logged by the loopback entity; nothing is counting then.
    if (LOOPBACK_clear_all_by_kind(id, kind, LOOPBACK_QUERY) != 1)
        return OK;
    if (DM_IntSetByName(id, LOOPBACK_COUNTER, 0, value * SECS_IN_MINUTE, DO_DEF) != OK)
        return loopback_unexpected("DM_IntSetByName(id, COUNTER, 0, data*SECS_IN_MINUTE, DO_DEF)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Mirrors

namespace {

// The privilege the mirror was accessed at for the span of a forward: a user's own, the
// engine's where the loopback entity reads its own mirrors; the hook's is back afterwards.
struct CallerPrivilege {
    int hook = DM_SetPrivilege(DM_GetCallerPrivilege());
    ~CallerPrivilege() { DM_SetPrivilege(hook); }
};

bool target_path(const char *entity_path, int instance, const char *param, int index, char *path)
{
    if (NAMES_create_full_path(entity_path, instance, param, index, path) == OK)
        return true;
    loopback_unexpected("NAMES_create_full_path(entity_path, entity_instance, param_name, param_instance, full_path)",
                        __LINE__);
    return false;
}

}  // namespace

int LOOPBACK_mirror_get(const char *entity_path, int instance, const char *param, int index, uint32_t *value)
{
    char path[MAX_PATH_LEN + 1];
    if (!target_path(entity_path, instance, param, index, path))
        return ERROR;
    CallerPrivilege caller;
    return DM_IntGet(path, value, DO_DEF);
}

int LOOPBACK_mirror_test(const char *entity_path, int instance, const char *param, int index, uint32_t value)
{
    char path[MAX_PATH_LEN + 1];
    if (!target_path(entity_path, instance, param, index, path))
        return ERROR;
    CallerPrivilege caller;
    return DM_IntSet(path, value, DO_TEST);
}

int LOOPBACK_mirror_set(const char *entity_path, int instance, const char *param, int index, uint32_t value)
{
    char path[MAX_PATH_LEN + 1];
    if (!target_path(entity_path, instance, param, index, path))
        return ERROR;
    CallerPrivilege caller;
    return DM_IntSet(path, value, DO_DEF);
}
