// The shelf's sources on the units that hold them: the active and standby unit of a slot's
// pair, the copy of a source to those units, the active source and a source's status read
// where they live, and the repair of a unit's local table. Remote access waits 5000 ms.
#include "Sync/sync_internal.h"

#include "ShelfManager/ShelfManager.h"
#include "Trails/Trails.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"

#include <memory>
#include <string>

namespace {

// Units pair as 1 and 2, 3 and 4, 5 and 6: an odd slot's mate is the next one, an even slot's the
// one before. Slot 3 gives 4, and slot 4 gives 3.
int pair_mate(int slot) { return slot % 2 == 1 ? slot + 1 : slot - 1; }

// Only these two protection-admin values count as a pair here; standby_stops in the hooks tests
// the same two.
bool has_mate(uint32_t admin) { return admin == 2 || admin == 5; }

// A failed query counts as not alive, so the dispatch skips that unit instead of waiting on a
// remote write.
bool slot_alive(int slot)
{
    int alive = 0;
    return SHELF_MANAGER_GetAliveSlotPopulation(slot, SYNC_isStandalone(), &alive) == OK && alive == 1;
}

// The full path that the remote calls and the path-based local calls take; for index 3 it ends in
// "[3]".
std::string sync_param_path(const char *param, int index)
{
    return std::string(SYNC_PATH) + "/" + param + "[" + std::to_string(index) + "]";
}

// The main's copy of a source's status, written when it differs.
int show_status(ENTITY_ID id, int instance, uint32_t value)
{
    uint32_t shown = 0;
    if (DM_IntGetByName(id, "sync-source-status", instance, &shown, DO_DEF) != OK)
        return sync_unexpected("DM_IntGetByName(id, SYNC_SOURCE_STATUS, instance)", __LINE__);
    // SYNC_Notify subscribes to sync-source-status and runs the source decision from it, so an
    // unchanged value is not written again.
    if (shown != value && DM_IntSetByName(id, "sync-source-status", instance, value, DO_DEF) != OK)
        return sync_unexpected("DM_IntSetByName(id, SYNC_SOURCE_STATUS, instance)", __LINE__);
    return OK;
}

// In a standalone unit every slot number counts as its own, including the 0 that
// SYNC_getActiveMate returns there, so all access stays local.
bool is_own(int slot) { return SYNC_isStandalone() == 1 || slot == sync_own_slot(); }

// Owns one multi-set session and destroys it on every way out of the scope. The creation may yield
// null, so users test s before the first call. An instance must not be copied, since both copies
// would destroy the same session.
struct MsSession {
    DM_MS_T *s = DM_MSCreate();
    ~MsSession()
    {
        if (s != nullptr)
            DM_MSDestroy(s);
    }
};

// Runs a prepared session where its table lives: in this unit's own database, or on the remote
// slot with the remote timeout.
int run_on(int slot, DM_MS_T *s)
{
    return is_own(slot) ? DM_MSRun(s) : RM_MSRun(slot, s, SYNC_REMOTE_TIMEOUT_MS);
}

}  // namespace

// Finds the pair that holds a slot's sources by one of three routes: a standalone unit answers 0
// for both, a main asks the trail module about extension slots 3 to 6, and everything else is
// worked out from this unit's protection settings. Equal outputs mean that there is no second unit
// to serve. After an ERROR the outputs must not be used.
int SYNC_getActiveMate(int slot, int *active, int *standby)
{
    if (active == nullptr || standby == nullptr)
        return ERROR;
    if (SYNC_isStandalone() == 1) {
        *active = *standby = 0;
        return OK;
    }
    *active = *standby = -1;
    if (!sync_unit_is_extension() && slot >= 3 && slot <= 6) {
        // The trail module keeps which unit of an extension pair is active.
        int mate = 0;
        if (TRAILS_GetActiveSlotId(slot, active) != 0 || TRAILS_GetMateSlotId(slot, &mate) != 0)
            return ERROR;
        // With no mate the active unit stands in for it, so slot 3 active alone yields 3 and 3.
        // With slot 3 asked, 4 active and a mate present, standby becomes 3.
        if (mate == 0)
            mate = *active;
        *standby = *active == slot ? mate : slot;
        DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_getActiveMate:  slot %d active_mate = %d\n",
                  slot, *active);
        return OK;
    }
    uint32_t admin = 0, mode = 0;
    if (sync_protection(&admin, nullptr) != OK) {
        log_err("ERROR in SYNC_getActiveMate: DM_IntGet protection_admin failed, slot %d", slot);
        return ERROR;
    }
    // Without protection the asked slot is both active and standby, which makes the dispatch stop
    // after a single write.
    if (!has_mate(admin)) {
        DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_getActiveMate: No mate\n");
        *active = *standby = slot;
        return OK;
    }
    // The mode is read only once a mate is known to be configured.
    if (sync_protection(&admin, &mode) != OK) {
        log_err("ERROR in SYNC_getActiveMate: DM_IntGet protection_mode failed, slot %d", slot);
        return ERROR;
    }
    // The pair is built from this unit's own slot, not from the argument. Mode 1 marks this unit
    // as the standby: own slot 1 in mode 1 gives active 2 and standby 1, and any other mode gives
    // active 1 and standby 2.
    int own = sync_own_slot(), mate = pair_mate(own);
    *active = mode == 1 ? mate : own;
    *standby = mode == 1 ? own : mate;
    return OK;
}

// Stores a source in the local table of the unit that holds its interface, where
// LOCAL_SYNC_SOURCE_set acts on it. If this unit is the active one, a single local write ends the
// job; otherwise the active unit is written first and then the standby. The caller's record may be
// changed on the way, so it has to be a working copy.
int SYNC_dispatch_sync_sources(ENTITY_ID id, SYNC_SOURCE *source, int instance)
{
    if (source == nullptr) {
        log_err("ERROR: SYNC_dispatch_sync_sources - Sync source pointer is NULL");
        return ERROR;
    }
    int slot = int(source->sync_edge.SlotId), active = -1, standby = -1;
    if (SYNC_getActiveMate(slot, &active, &standby) != OK) {
        log_err("ERROR in  SYNC_dispatch_sync_sources failed in SYNC_getActiveMate slot = %d", slot);
        return ERROR;
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_dispatch_sync_sources: slot = %d, active_mate=%d, standby_mate=%d\n",
              slot, active, standby);
    std::string path = sync_param_path(LOCAL_SYNC_SOURCE_PARAM, instance);
    if (is_own(active)) {
        // A main keeps its own local copy under slot 1 even when the source was given for slot 2.
        // fix_local_sync_sources applies the same rewrite before comparing; if the two differed,
        // the repair would see a mismatch on each run.
        if (SYNC_isStandalone() == 0 && source->sync_edge.SlotId == 2)
            source->sync_edge.SlotId = 1;
        if (DM_BufferSetByName(id, LOCAL_SYNC_SOURCE_PARAM, instance, SYNC_SOURCE_SIZE, source, DO_DEF) != OK) {
            log_err("ERROR in  SYNC_dispatch_sync_sources failed in DM_BufferSetByName, instance=%d", instance);
            return ERROR;
        }
        return OK;
    }
    // A unit that is not alive is passed over without an error. When it comes up,
    // notify_alive_slot has SYNC_fixLocalSyncSources bring its table up to date.
    if (slot_alive(active) &&
        RM_BufferSet(active, path.c_str(), SYNC_SOURCE_SIZE, source, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) != OK) {
        log_err("ERROR in  SYNC_dispatch_sync_sources failed in RM_BufferSet full_path_str = %s, slot = %d",
                path.c_str(), active);
        return ERROR;
    }
    // Equal slots mean there is no standby unit, and the record has already been handled.
    if (active == standby)
        return OK;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
              "DEBUG: SYNC_dispatch_sync_sources: Setting MATE LOCAL_SYNC_SOURCE (slot %d), active mate = %d \n", standby,
              active);
    if (is_own(standby)) {
        if (DM_BufferSet(path.c_str(), SYNC_SOURCE_SIZE, source, DO_DEF) != OK) {
            log_err("ERROR in  SYNC_dispatch_sync_sources, MATE, failed in DM_BufferSet full_path_str = %s, slot = %d",
                    path.c_str(), standby);
            return ERROR;
        }
        return OK;
    }
    if (slot_alive(standby) &&
        RM_BufferSet(standby, path.c_str(), SYNC_SOURCE_SIZE, source, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) != OK) {
        log_err("ERROR in  SYNC_dispatch_sync_sources, MATE, failed in RM_BufferSet full_path_str = %s, slot = %d",
                path.c_str(), standby);
        return ERROR;
    }
    return OK;
}

// The number of the active source and its record, read from this unit's database on a main and
// from the active main on an extension. OK does not imply that a source is active: with a number
// outside 1 to SYNC_SOURCES the record stays cleared, so callers test the instance first.
int SYNC_getActiveSyncSource(SYNC_SOURCE *source, int *instance)
{
    *source = SYNC_SOURCE{};
    uint32_t number = uint32_t(-1);
    std::string active_path = std::string(SYNC_PATH) + "/active-sync-source";
    if (!sync_unit_is_extension()) {
        if (DM_IntGet(active_path.c_str(), &number, DO_DEF) != OK) {
            log_err("SYNC_getActiveSyncSource: failed to get ACTIVE_SYNC_SOURCE");
            return ERROR;
        }
        *instance = int32_t(number);
        // The stored number is unsigned, so "none" held as 0xFFFFFFFF becomes -1 after the cast;
        // it fails the range test and no record is read.
        if (*instance >= 1 && *instance <= SYNC_SOURCES && sync_read_source(*instance, SYNC_SOURCE_PARAM, source) != OK) {
            log_err("SYNC_getActiveSyncSource: failed to get ACTIVE_SYNC_SOURCE struct");
            return ERROR;
        }
        return OK;
    }
    int main = 0;
    if (HW_API_XC_get_active_main(&main) != OK) {
        log_err("SYNC_getActiveSyncSource: failed to get active main\n");
        return ERROR;
    }
    // A main that cannot be reached is an error, not an absence of active source, so the caller
    // does not act on an empty record.
    if (RM_IsConnected(main) != 1) {
        log_err("SYNC_getActiveSyncSource: Main unit (%d) is not accessible\n", main);
        return ERROR;
    }
    if (RM_IntGet(main, active_path.c_str(), &number, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) != OK) {
        log_err("SYNC_getActiveSyncSource: failed to get ACTIVE_SYNC_SOURCE");
        return ERROR;
    }
    *instance = int32_t(number);
    if (*instance >= 1 && *instance <= SYNC_SOURCES &&
        RM_BufferGet(main, sync_param_path(SYNC_SOURCE_PARAM, *instance).c_str(), SYNC_SOURCE_SIZE, source, DO_DEF,
                     SYNC_REMOTE_TIMEOUT_MS) != OK) {
        log_err("SYNC_getActiveSyncSource: failed to get ACTIVE_SYNC_SOURCE struct");
        return ERROR;
    }
    return OK;
}

// Gives the quality to use for one source: DNU when the node mode singles out another source,
// FAILURE when the source is not valid or its unit is gone, otherwise the value kept by the active
// unit of the slot's pair. On a unit that is not an extension, the value found by the later steps
// is also copied to the shown status.
int SYNC_getSyncSourceStatus(int instance, int valid, int slot, int *status)
{
    ENTITY_ID id = SYNC_getSyncEntityId();
    uint32_t mode = 0;
    if (DM_IntGetByName(id, "sync-node-mode", 0, &mode, DO_DEF) != OK) {
        log_err("ERROR in SYNC_getSyncSourceStatus failed in DM_IntGetByName(SYNC_NODE_MODE\n");
        return ERROR;
    }
    // Modes 1 to 4 pin the node to the source of that number. In mode 2, instances 1, 3 and 4
    // return DNU here, valid or not, and instance 2 goes on to its real status.
    if (mode >= 1 && mode <= 4 && int(mode) != instance) {
        *status = SYNC_QUALITY_DNU;
        return OK;
    }
    *status = SYNC_QUALITY_FAILURE;
    if (valid != 1)
        return OK;
    int active = -1, standby = -1;
    if (SYNC_getActiveMate(slot, &active, &standby) != OK)
        return sync_unexpected("SYNC_getActiveMate(slot, &active, &standby)", __LINE__);
    if (SYNC_isStandalone() == 0) {
        int alive = 0;
        // A slot below 1 cannot be looked up in the shelf, so it ends here together with a failed
        // query.
        if (active < 1 || SHELF_MANAGER_GetAliveSlotPopulation(active, 0, &alive) != OK) {
            log_err("SYNC_getSyncSourceStatus: ERROR - Can't get ALIVE_SLOT_POPULATION parameter, slot = %d, "
                    "active_slot=%d",
                    slot, active);
            return ERROR;
        }
        // The shown status follows too: a source whose unit is gone must not read as the
        // quality it had.
        if (alive != 1)
            return sync_unit_is_extension() ? OK : show_status(id, instance, SYNC_QUALITY_FAILURE);
    }
    uint32_t value = 0;
    if (is_own(active)) {
        if (DM_IntGetByName(id, "local-sync-source-status", instance, &value, DO_DEF) != OK) {
            log_err("ERROR in  SYNC_getSyncSourceStatus :DM_IntGet local_sync_source_status failed\n");
            return ERROR;
        }
    } else if (RM_IntGet(active, sync_param_path("local-sync-source-status", instance).c_str(), &value, DO_DEF,
                         SYNC_REMOTE_TIMEOUT_MS) != OK) {
        log_err("ERROR in  SYNC_getSyncSourceStatus :RM_IntGet local_sync_source_status failed - slot ID %d \n", active);
        return ERROR;
    }
    *status = int(value);
    // The shown status is the main's, so an extension only returns the value to its caller.
    if (sync_unit_is_extension())
        return OK;
    return show_status(id, instance, value);
}

namespace {

// Brings one unit's local table into line with the shelf table. It reads all local records in one
// session, queues the differences in a second and runs that once at the end, so a failure while
// comparing leaves the unit untouched. Only a main that is not standby does this; other units
// return OK at once.
int fix_local_sync_sources(int slot)
{
    ENTITY_ID id = SYNC_getSyncEntityId();
    if (sync_unit_is_extension() || sync_is_standby_main() != 0)
        return OK;
    // Declared outside the read session's scope because the records are compared after that
    // session is gone. Source n sits at index n - 1.
    SYNC_SOURCE local[SYNC_SOURCES]{};
    {
        MsSession read;
        bool ok = read.s != nullptr && DM_MSChangeEntity(read.s, SYNC_PATH) == OK;
        // The first step that fails clears ok, which ends the loop and keeps the session from
        // being run.
        for (int n = 1; ok && n <= SYNC_SOURCES; n++)
            ok = DM_MSAddGetBuf(read.s, LOCAL_SYNC_SOURCE_PARAM, n, SYNC_SOURCE_SIZE, &local[n - 1], DO_DEF) == OK;
        if (!ok || run_on(slot, read.s) != OK) {
            log_err("SYNC_fixLocalSyncSources: Failed to read Local DB from slot %d", slot);
            return ERROR;
        }
    }
    int active = -1, standby = -1;
    auto fail = [&]() {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "\nDEBUG: SYNC_fixLocalSyncSources - Exit On Error \n");
        return ERROR;
    };
    if (SYNC_getActiveMate(slot, &active, &standby) != OK) {
        log_err("SYNC_fixLocalSyncSources: SYNC_getActiveMate failed");
        return fail();
    }
    MsSession write;
    if (write.s == nullptr || DM_MSChangeEntity(write.s, SYNC_PATH) != OK)
        return fail();
    int writes = 0;
    // Only queues the record; nothing reaches the unit before run_on. The count tells afterwards
    // whether there is anything to run.
    auto add = [&](int n, const SYNC_SOURCE &rec) {
        ++writes;
        return DM_MSAddSetBuf(write.s, LOCAL_SYNC_SOURCE_PARAM, n, SYNC_SOURCE_SIZE, &rec, DO_DEF) == OK;
    };
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE shelf{};
        if (sync_read_source(n, SYNC_SOURCE_PARAM, &shelf) != OK) {
            log_err("ERROR: SYNC_fixLocalSyncSources: DM_BufferGetByName failed\n");
            return fail();
        }
        // The removal is the old record with only valid cleared, because LOCAL_SYNC_SOURCE_set
        // needs its interface and trail index to know which path to take down.
        SYNC_SOURCE removal = local[n - 1];
        removal.valid = 0;
        int at = int(shelf.sync_edge.SlotId);
        // The source belongs in this table when it is valid and its slot is either unit of the
        // pair, so both units get the same sources.
        bool here = shelf.valid == 1 && (at == active || at == standby);
        if (here) {
            // The main's own copy of a source of its mate's slot 2 carries slot 1, as the
            // dispatch stores it.
            SYNC_SOURCE wanted = shelf;
            if (at == 2 && SYNC_isStandalone() == 0 && is_own(slot))
                wanted.sync_edge.SlotId = 1;
            if (SYNC_isSameSyncSource(&wanted, &local[n - 1]) == 1)
                continue;
            // The removal is queued ahead of the new record under the same number. The local hook
            // programs only the new interface when it sets a valid source, so without this step
            // the old interface would keep its path.
            if (local[n - 1].valid == 1 && !add(n, removal))
                return fail();
            if (!add(n, wanted))
                return fail();
        } else if (local[n - 1].valid == 1 && !add(n, removal)) {
            // The unit still holds a source that the shelf no longer places there, so it is
            // removed with nothing put in its place.
            return fail();
        }
    }
    // The tables already agree, so the unit is not contacted a second time.
    if (writes == 0)
        return OK;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_fixLocalSyncSources: run the train!!!\n");
    if (run_on(slot, write.s) != OK) {
        log_err("SYNC_fixLocalSyncSources: Failed to set Local DB at slot %d", slot);
        return fail();
    }
    return OK;
}

}  // namespace

// Runs the read, compare and write as one series, so the table is not compared against a state
// that other serialised sync work is changing.
int SYNC_fixLocalSyncSources(int slot)
{
    return sync_serial([&] { return fix_local_sync_sources(slot); });
}
