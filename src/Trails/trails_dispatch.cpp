// Dispatch of a trail from the shelf-wide table to the local tables of the units that hold
// its edges: one batch of engine operations per unit, run on the local engine of a
// stand-alone unit and over the remote engine on a cross-connect shelf.
#define DM_LOG_FILE "Trails/trails_dispatch"
#include "Trails/trails_shelf.h"

#include "IDC_Board/IDC_Board.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/module_kit.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstring>

namespace {

// Valid slots are 0 to 6. The size is also written out as the seven values of the map's debug line
// and as slots[7] in TRAILS_GetTrailEdgeSlots, so these must change together.
constexpr int SLOTS = 7;
// The source takes bit 0 and destination d takes bit d, so a unit holding the source and
// destination 2 has the mask 1 + 4 = 5.
constexpr uint32_t SRC_BIT = 1;
// Passed for the batch of each slot separately, so it does not limit the dispatch as a whole.
constexpr int BATCH_TIMEOUT_MS = 5000;
// Protection admin values of the unit.
constexpr uint32_t PROT_1P1 = 2, PROT_2P0 = 5;
constexpr uint32_t PROT_MODE_STANDBY = 1;

// Indexed by destination number, which starts at 1, so entry 0 is a placeholder that must not be
// used as a name.
const char *const DEST_TYPE[3] = {nullptr, "local-trail.dest-1-if-type", "local-trail.dest-2-if-type"};
const char *const DEST_NUM[3] = {nullptr, "local-trail.dest-1-if-num", "local-trail.dest-2-if-num"};

// One mask of edge bits per slot. A slot whose mask is 0 gets no batch.
struct TrailEdgeMap {
    uint32_t EdgesOnSlot[SLOTS];
};

bool slot_ok(int slot) { return slot >= 0 && slot < SLOTS; }

// Puts the non-empty edges on the one slot given by the caller, whatever slot ids the edges carry.
int set_single_db(const TRAILS_TrailStruct *trail, TrailEdgeMap *map, int dests, int slot)
{
    if (!slot_ok(slot))
        return -1;
    if (!TRAILS_IsEmptyEdge(&trail->SrcEdge))
        map->EdgesOnSlot[slot] |= SRC_BIT;
    // The count comes from the caller, and the second condition keeps it within the two
    // destinations that the column name arrays can serve.
    for (int d = 1; d <= dests && d <= 2; d++)
        if (!TRAILS_IsEmptyEdge(&trail->DestEdgeList[d]))
            map->EdgesOnSlot[slot] |= 1u << d;
    return 0;
}

// Sets the bit in the edge's slot and in its mate's.
int map_edge(TrailEdgeMap *map, const TRAILS_TrailEdgeStruct &edge, uint32_t bit)
{
    // Has to come before the slot check: an edge that is not in use may carry a slot id such as
    // -1, and that is no error.
    if (TRAILS_IsEmptyEdge(&edge))
        return 0;
    if (!slot_ok(edge.SlotId))
        return TRAILS_Unexpected("edge slot id", __LINE__);
    map->EdgesOnSlot[edge.SlotId] |= bit;
    int mate = 0;
    if (TRAILS_GetMateSlotId(edge.SlotId, &mate) != 0)
        return TRAILS_Unexpected("TRAILS_GetMateSlotId", __LINE__);
    // A mate of 0 is taken as no mate. With an edge on slot 3 whose mate is 4, both masks get the
    // bit, so both units receive the edge.
    if (mate > 0 && slot_ok(mate))
        map->EdgesOnSlot[mate] |= bit;
    return 0;
}

// Places each edge by its own slot id, so one trail can spread over several units. It stops at the
// first edge that cannot be placed.
int set_multi_db(const TRAILS_TrailStruct *trail, TrailEdgeMap *map, int dests)
{
    if (map_edge(map, trail->SrcEdge, SRC_BIT) != 0)
        return -1;
    for (int d = 1; d <= dests && d <= 2; d++)
        if (map_edge(map, trail->DestEdgeList[d], 1u << d) != 0)
            return -1;
    return 0;
}

// Mode 1 puts the edges on the given slot, and mode 2 goes by the slot ids of the edges and their
// mates, leaving the slot argument unused. The map is cleared first because the helpers only OR
// bits into it.
int get_edge_map(ENTITY_ID id, const TRAILS_TrailStruct *trail, TrailEdgeMap *map, int dests, int slot, int mode)
{
    if (trail == nullptr || map == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *map = {};
    int rc;
    if (mode == 1)
        rc = set_single_db(trail, map, dests, slot);
    else if (mode == 2)
        rc = set_multi_db(trail, map, dests);
    else {
        log_err("In TRAILS_GetTrailEdgeMap, NumOfDbtoDispatch == %d", mode);
        return -1;
    }
    if (rc != 0)
        TRAILS_Unexpected(mode == 1 ? "TRAILS_SetTrailEdgeMapSingleDB" : "TRAILS_SetTrailEdgeMapMultyDB", __LINE__);
    const uint32_t *w = map->EdgesOnSlot;
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
              "TRAILS_GetTrailEdgeMap: Map is (0x%x) (0x%x) (0x%x) (0x%x) (0x%x) (0x%x) (0x%x)\n", w[0], w[1], w[2],
              w[3], w[4], w[5], w[6]);
    return 0;
}

// One operation of a batch, its debug line; a failure to add it is only logged.
void add_int(ENTITY_ID id, DM_MS_T *ms, const char *name, int row, uint32_t value, uint32_t flags, int slot)
{
    if (DM_MSAddSetInt(ms, name, row, int(value), flags) != 0)
        TRAILS_Unexpected("DM_MSAddSetInt", __LINE__);
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_DispatchTrailToLocalDb: Set (%s) to(%d) in slot(%d)\n",
              name, int(value), slot);
}

// Buffers go in with DO_DEF throughout, whereas add_int takes the flag from its caller because a
// few numeric columns use DO_MEM.
void add_buf(ENTITY_ID id, DM_MS_T *ms, const char *name, int row, int size, const void *value)
{
    if (DM_MSAddSetBuf(ms, name, row, size, value, DO_DEF) != 0)
        TRAILS_Unexpected("DM_MSAddSetBuf", __LINE__);
    (void)id;
}

// The batch of one slot: the row holding only the edges the slot's bits name.
void build_batch(ENTITY_ID id, DM_MS_T *ms, const TRAILS_TrailStruct *t, int needed, int row, int dests, bool add,
                 uint32_t bits, int slot)
{
    // The batch opens with the partial state and closes with the valid or empty one. Moving either
    // of them would let the row be marked valid while its columns are still being set. In the same
    // way the id is cleared early on a delete and set late on an add.
    add_int(id, ms, "local-trail.record-state", row, TRAILS_PARTIAL_RECORD, DO_DEF, slot);
    if (!add) {
        add_buf(id, ms, "local-trail.id", row, 0, TRAILS_NO_TRAIL_ID);
        DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
                  "TRAILS_DispatchTrailToLocalDb: Deleting trail. (%s) is (%s) in slot(%d)\n", "local-trail.id",
                  TRAILS_NO_TRAIL_ID, slot);
    }
    // Columns of edges that the mask does not name are left out of the batch, so this unit's row
    // is not told about edges held elsewhere.
    if (bits & SRC_BIT) {
        add_int(id, ms, "local-trail.src-if-type", row, add ? t->SrcEdge.IfType : 0, DO_DEF, slot);
        add_int(id, ms, "local-trail.src-if-num", row, add ? t->SrcEdge.IfNum : 0, DO_DEF, slot);
    }
    for (int d = 1; d <= dests && d <= 2; d++) {
        if (!(bits & (1u << d)))
            continue;
        add_int(id, ms, DEST_TYPE[d], row, add ? t->DestEdgeList[d].IfType : 0, DO_DEF, slot);
        add_int(id, ms, DEST_NUM[d], row, add ? t->DestEdgeList[d].IfNum : 0, DO_DEF, slot);
    }
    static const uint8_t no_slots[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    add_buf(id, ms, "local-trail.time-slots", row, TRAILS_TRAIL_TIME_SLOT_STR_SIZE, add ? static_cast<const void *>(&t->TimeSlots) : no_slots);
    add_int(id, ms, "local-trail.acm-prio", row, add ? t->AcmPrio : TRAILS_ACM_PRIO_HIGH, DO_MEM, slot);
    add_int(id, ms, "local-trail.hw-activation", row, add ? t->Activation : TRAILS_ACTIVATION_OPERATIONAL, DO_DEF,
            slot);
    add_int(id, ms, "local-trail.req-ts", row, add ? uint32_t(needed) : 0, DO_DEF, slot);
    add_int(id, ms, "local-trail.num-dests", row, add ? uint32_t(dests) : 0, DO_DEF, slot);
    // This tests the trail that was passed in, on a delete too. To have the protection columns
    // zeroed, the caller must hand over the trail with its protected type still set.
    if (TRAILS_IsProtected(t->ProtectedTrail)) {
        const TRAILS_ProtectedTrailDataStruct &p = t->ProtectedTrailData;
        add_int(id, ms, "local-trail.protected-trail", row, add ? t->ProtectedTrail : 0, DO_DEF, slot);
        add_int(id, ms, "local-trail.protected-active-trail", row, add ? p.ActiveTrail : 0, DO_DEF, slot);
        add_int(id, ms, "local-trail.protected-num-of-switches", row, add ? p.NumOfSwitches : 0, DO_DEF, slot);
        add_int(id, ms, "local-trail.protected-pri-path-services-status", row, add ? p.PrimaryPathServiceStatus : 0,
                DO_DEF, slot);
        add_int(id, ms, "local-trail.protected-sec-path-services-status", row, add ? p.SecondaryPathServiceStatus : 0,
                DO_DEF, slot);
        add_int(id, ms, "local-trail.protected-force-active", row, add ? p.ForceActiveTrail : 0, DO_MEM, slot);
    }
    if (add) {
        add_buf(id, ms, "local-trail.id", row, 0, t->Id);
        DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_DispatchTrailToLocalDb: Set (%s) Added Id(%s) in slot(%d)\n",
                  "local-trail.id", t->Id, slot);
    }
    add_int(id, ms, "local-trail.record-state", row, add ? TRAILS_VALID_RECORD : TRAILS_EMPTY_RECORD, DO_DEF, slot);
}

}  // namespace

// Returns 0 when the batches ran without error or when this unit's role does not dispatch, and -1
// when the dispatch was given up. Otherwise it returns the OR-ed error codes of the batches that
// failed.
int TRAILS_DispatchTrailToLocalDb(ENTITY_ID id, const TRAILS_TrailStruct *trail, int needed, int row, int dests,
                                  int en_dis, int actual_slot, int mode, uint32_t prot_admin, uint32_t prot_mode)
{
    if (trail == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    TRAILS_Role role = TRAILS_GetRole();
    if (role != TRAILS_ROLE_MAIN && role != TRAILS_ROLE_STANDALONE)
        return 0;
    bool standalone = role == TRAILS_ROLE_STANDALONE;
    bool add = en_dis == 1;
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
              "TRAILS_DispatchTrailToLocalDb: EntityId(%d) TimeslotsRequired(%d) IndexInDb(%d) NumOfDestination(%d) "
              "enable-disable(%d) \n",
              int(id), needed, row, dests, en_dis);
    TrailEdgeMap map;
    if (get_edge_map(id, trail, &map, dests, actual_slot, mode) != 0)
        return -1;
    // Both conditions must hold, for example admin 2 with mode 1. The loop then serves only the
    // unit's own slot.
    bool standby_pair = (prot_admin == PROT_1P1 || prot_admin == PROT_2P0) && prot_mode == PROT_MODE_STANDBY;
    int own = IDC_BOARD_SlotId();
    int result = 0;
    for (int slot = 0; slot < SLOTS; slot++) {
        uint32_t bits = map.EdgesOnSlot[slot];
        if (bits == 0)
            continue;
        if (standby_pair && slot != own)
            continue;
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, standalone ? 1 : 0, &alive) != 0)
            TRAILS_Unexpected("SHELF_MANAGER_GetAliveSlotPopulation", __LINE__);
        if (!alive) {
            DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
                      "TRAILS_DispatchTrailToLocalDb: Source slot is not populated. EntityId(%d) slot(%d)\n", int(id),
                      slot);
            // Adding needs each unit that holds an edge, so a dead slot ends the dispatch, and
            // batches already run on lower slots stay in place. A delete passes over the slot and
            // goes on with the rest.
            if (add)
                return -1;
            continue;
        }
        DM_MS_T *ms = DM_MSCreate();
        if (ms == nullptr) {
            log_err("(%s) in %s at %s line %d", "MultiSession==NULL", __func__, DM_LOG_FILE, __LINE__);
            return -1;
        }
        // The column names in the batch carry no path, so the entity is chosen before any
        // operation is added.
        if (DM_MSChangeEntity(ms, TRAILS_ENTITY_PATH) != 0)
            TRAILS_Unexpected("DM_MSChangeEntity", __LINE__);
        build_batch(id, ms, trail, needed, row, dests, add, bits, slot);
        int rc;
        if (standalone) {
            rc = DM_MSRun(ms);
        } else {
            DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_Dispatch RM : %d \n", row);
            rc = RM_MSRun(slot, ms, BATCH_TIMEOUT_MS);
        }
        if (rc != 0) {
            TRAILS_Unexpected(standalone ? "DM_MSRun" : "RM_MSRun", __LINE__);
            // A negative code is folded to 1, which keeps the result from being mistaken for the
            // -1 of a dispatch that was given up. Codes of -3 and then 2 give 1 | 2 = 3. The loop
            // goes on to the next slot after a failure.
            result |= rc < 0 ? 1 : rc;
        }
        // Nothing between the creation of the batch and this line leaves the loop, so it is
        // released whether or not the run succeeded.
        DM_MSDestroy(ms);
    }
    return result;
}

// Gives the caller the map that a mode 2 dispatch would use, mates included. The array must have
// room for seven masks and is filled only when 0 is returned.
int TRAILS_GetTrailEdgeSlots(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests, uint32_t slots[7])
{
    TrailEdgeMap map;
    if (get_edge_map(id, trail, &map, dests, 0, 2) != 0)
        return -1;
    // The size is taken from the map because slots is a pointer here, despite the [7] in its
    // declaration.
    std::memcpy(slots, map.EdgesOnSlot, sizeof map.EdgesOnSlot);
    return 0;
}

int TRAILS_DispatchTrail(ENTITY_ID id, const TRAILS_TrailStruct *trail, int needed, int row, int dests, bool add)
{
    uint32_t admin = 3, mode = 0;
    // The unit's protection as the mate-idu keeps it; a unit without it is unprotected.
    if (DM_IntGet("/platform/mate-idu/protection-admin", &admin, DO_DEF) != OK ||
        DM_IntGet("/platform/mate-idu/protection-mode", &mode, DO_DEF) != OK) {
        // Both are set again because the first read may have succeeded before the second failed.
        // Admin 3 is neither PROT_1P1 nor PROT_2P0, so the dispatch is not limited to the own
        // slot.
        admin = 3;
        mode = 0;
    }
    // Mode 2 is used, so the 0 passed as the actual slot has no effect.
    return TRAILS_DispatchTrailToLocalDb(id, trail, needed, row, dests, add ? 1 : 0, 0, 2, admin, mode);
}
