// The main unit's view of the shelf's trails: which slot of a protected pair stands for the
// pair (the slot translation), and the pass over the trail table every third compute tick:
// the units' local statuses gathered into two caches, each trail's service status, alarms
// and change events, the active path of SNCP trails, the per-slot configuration checks and
// the comparison of the trails each unit should hold with those it holds.
#define DM_LOG_FILE "Trails/trails_shelf"
#include "Trails/trails_shelf.h"

#include "IDC_Board/IDC_Board.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int SLOTS = 7;  // shelf slots 0..6
constexpr int ROWS = TRAILS_MAX_NUMBER_OF_TRAILS;
constexpr int RM_TIMEOUT_MS = 5000;
// Passes that an unchanged count difference must last after the one that first saw it. The first
// sight sets the counter to 0, so the notification goes out on the 121st pass in a row.
constexpr int CRC_PERSISTENCE = 120;

std::array<std::atomic<int>, TRAILS_SHELF_SLOTS> active_slot_table = {1, 2, 3, 4, 5, 6};
std::array<std::atomic<int>, TRAILS_SHELF_SLOTS> mate_slot_table = {};
ENTITY_ID mate_idu_id = 0;

// Pass state; only the compute thread touches it.
bool ready = false;
uint8_t pass_counter = 0;
// Low byte of the service status last seen for the row. TRAILS_HandleTrailServiceStatus() compares
// against it, and send_change_events() reads it afterwards to tell a raised bit from a cleared
// one.
uint8_t history[ROWS + 1] = {};

struct RmServiceStat {
    int32_t Active, Primary, Secondary;
};
struct RmProtectedStat {
    int32_t ActiveTrail, NumOfSwitches, SwitchReason;
};
RmServiceStat rm_service_stat[SLOTS][ROWS + 1];
// Each far unit's fault flag and row count, read in the pass's one exchange with it: a
// separate read of each would cost the pass two more waits per unit, long ones when the unit
// is slow or silent.
struct RmDbState {
    int32_t fault = 0, crc = 0;
    bool read = false;
};
RmDbState rm_db_state[SLOTS];
RmProtectedStat rm_protected_stat[ROWS + 1];

struct CrcState {
    uint32_t start_global = 0, start_local = 0, counter = 0;
};
CrcState crc_state[SLOTS];

// Edge uses of the current checking pass: 32 lines, 84 radio VCs, 84 STM-1 VCs, 16 pseudowire
// ports per slot.
constexpr uint32_t FAMILY_MAX[4] = {32, 84, 84, 16};
const char *const FAMILY_LIMIT[4] = {"MAX_PDH_PORTS_ON_IDC_BOARD", "MAX_RADIO_TDM_IFS", "MAX_STM_VCS",
                                     "MAX_PW_TDM_PORTS_NUM"};
// Marks the ports already taken by a trail edge, by slot, interface type and port - 1. It is wide
// enough for the largest family, 84, and is cleared at the start of the passes that run the
// mapping checks.
uint8_t edge_use[SLOTS][4][84];

bool slot_alive(int slot, bool standalone)
{
    int alive = 0;
    if (SHELF_MANAGER_GetAliveSlotPopulation(slot, standalone ? 1 : 0, &alive) != 0)
        TRAILS_Unexpected("SHELF_MANAGER_GetAliveSlotPopulation", __LINE__);
    return alive == 1;
}

// Radio is not among them: callers add it for the source of a protected trail, the one case where
// they use a radio edge's status.
bool judged_type(uint32_t type)
{
    return type == TRAILS_IF_TYPE_LINE || type == TRAILS_IF_TYPE_STM1 || type == TRAILS_IF_TYPE_PW_TDM_PORT;
}

// ---------------------------------------------------------------------------------------
// Slot translation

void translate_pair(int first, uint16_t enabled, uint16_t mode_active, int active[6], int mate[6])
{
    int second = first + 1;
    bool alive1 = slot_alive(first, false), alive2 = slot_alive(second, false);
    // Both masks carry the pair's two bits from bit first - 2 on. For slots 3 and 4 that is bits 1
    // and 2, so enabled 0x06 gives (6 >> 1) & 3 = 3, both slots protected; for slots 5 and 6 it is
    // bits 3 and 4.
    unsigned p = (enabled >> (first - 2)) & 3u, m = (mode_active >> (first - 2)) & 3u;
    mate[first - 1] = mate[second - 1] = 0;
    switch (p) {
    case 0:
        active[first - 1] = first;
        active[second - 1] = second;
        break;
    // With the bit of one slot alone the pair has no mates; the slot without the bit is stood for
    // by the other when its own unit is not alive.
    case 1:
        active[first - 1] = first;
        active[second - 1] = alive2 ? second : first;
        break;
    case 2:
        active[second - 1] = second;
        active[first - 1] = alive1 ? first : second;
        break;
    default: {
        mate[first - 1] = second;
        mate[second - 1] = first;
        // A mode value of 1 selects the second slot and 2 the first. With 0 or 3 the bits do not
        // single out a slot, and the first is taken if alive, else the second. For slots 3 and 4,
        // mode_active 0x04 gives (4 >> 1) & 3 = 2, so both entries become 3.
        int both = m == 1 ? second : m == 2 ? first : (alive1 ? first : second);
        active[first - 1] = active[second - 1] = both;
        break;
    }
    }
}

// Slots -1 and 0 have no table entry and come back unchanged; 1 to 6 are read at index slot - 1. A
// null pointer or a slot outside -1 to 6 is refused without writing to out.
int slot_lookup(const std::array<std::atomic<int>, TRAILS_SHELF_SLOTS> &table, int slot, int *out)
{
    if (out == nullptr || slot < -1 || slot > TRAILS_SHELF_SLOTS) {
        TRAILS_CONDITION();
        return -1;
    }
    *out = slot <= 0 ? slot : table[slot - 1].load();
    return 0;
}

}  // namespace

int TRAILS_GetActiveSlotId(int slot, int *active) { return slot_lookup(active_slot_table, slot, active); }

// Gives 0 for a slot without a mate. Slots 1 and 2 give 0 as well, because the update fills in
// mates for the pairs 3/4 and 5/6 alone.
int TRAILS_GetMateSlotId(int slot, int *mate) { return slot_lookup(mate_slot_table, slot, mate); }

// Works out both tables from the protection registers in local arrays and then publishes them
// entry by entry, so a failed register read leaves the previous tables in force. On a unit that is
// not main it returns 0 and leaves the tables as they are; they start with each slot standing for
// itself.
int TRAILS_UpdateActiveSlotIdTranslationData(ENTITY_ID id)
{
    if (TRAILS_GetRole() != TRAILS_ROLE_MAIN)
        return 0;
    if (mate_idu_id == 0 && DM_EntityFind("/platform/mate-idu", &mate_idu_id) != OK) {
        mate_idu_id = 0;
        return TRAILS_Unexpected("DM_EntityFind(platform/mate-idu)", __LINE__);
    }
    int active[6] = {1, 2, 3, 4, 5, 6}, mate[6] = {};
    // In a 1+1 or 2+0 pair this unit's own slot stands for both 1 and 2; the registers decide for
    // slots 3 to 6 alone.
    uint32_t admin = TRAILS_ProtAdminCopy();
    if (admin == TRAILS_PROT_1P1 || admin == TRAILS_PROT_2P0)
        active[0] = active[1] = IDC_BOARD_SlotId();
    uint16_t enabled = 0, mode_active = 0;
    if (HW_API_XC_Read_Prot_Admin_And_Mode(&enabled, &mode_active) != 0)
        return TRAILS_Unexpected("HW_API_XC_Read_Prot_Admin_And_Mode(&NewProtectionEnabledBitMask, &NewModeActiveBitMask)",
                                 __LINE__);
    translate_pair(3, enabled, mode_active, active, mate);
    translate_pair(5, enabled, mode_active, active, mate);
    bool changed = false;
    for (int s = 0; s < TRAILS_SHELF_SLOTS; s++) {
        if (active_slot_table[s].exchange(active[s]) != active[s])
            changed = true;
        mate_slot_table[s] = mate[s];
    }
    if (!TRAILS_IsStandbyOfPair()) {
        char text[72];
        // One digit per slot: slot 4 stood for by 3 and the rest by themselves gives 123356. The
        // length passed on includes the terminating zero, so it is 7.
        std::snprintf(text, sizeof text, "%d%d%d%d%d%d", active[0], active[1], active[2], active[3], active[4],
                      active[5]);
        if (DM_BufferSetByName(id, "trail-active-slot-ids", 1, int(std::strlen(text) + 1), text, DO_DEF) != OK)
            TRAILS_Unexpected("DM_BufferSetByName(trail-active-slot-ids)", __LINE__);
    }
    if (changed)
        DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG | TRAILS_INFO_DEBUG_FLAG,
                  ">>>>> TRAILS_UpdateActiveSlotIdTranslationData: Configuration changed. SlotIdTable[%d %d %d %d %d "
                  "%d] ProtectionEnable(0x%x) ModeActive(0x%x)\n",
                  active[0], active[1], active[2], active[3], active[4], active[5], enabled, mode_active);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Collection of the units' local statuses

namespace {

// Owns one request batch per slot for the length of a pass and destroys them on every way out of
// the function that holds it. Entry 0 stays null, as no batch is created for slot 0.
struct Batches {
    DM_MS_T *ms[SLOTS] = {};
    ~Batches()
    {
        for (DM_MS_T *m : ms)
            if (m != nullptr)
                DM_MSDestroy(m);
    }
};

// Queues a read; the value arrives at out when the batch is run, so out must stay in place until
// then. If the read cannot be queued, the failure is reported and the target keeps the 0 it was
// cleared to.
void add_get(DM_MS_T *ms, const char *name, int row, int32_t *out)
{
    if (ms == nullptr || DM_MSAddGetInt(ms, name, row, out, DO_DEF) != 0)
        TRAILS_Unexpected("DM_MSAddGetInt", __LINE__);
}

void add_status_reads(Batches &b, int slot, int row, bool protected_trail)
{
    RmServiceStat &s = rm_service_stat[slot][row];
    add_get(b.ms[slot], "local-trail.services-status", row, &s.Active);
    if (protected_trail) {
        add_get(b.ms[slot], "local-trail.protected-pri-path-services-status", row, &s.Primary);
        add_get(b.ms[slot], "local-trail.protected-sec-path-services-status", row, &s.Secondary);
    }
}

// Picks the edges whose units must be asked: line, STM-1 and pseudowire edges, plus a radio source
// if the trail is protected. TRAILS_HandleTrailServiceStatus() uses the same conditions when it
// reads the answers, so the two must change together, or it would read cells that were not filled.
int service_status_requests(int row, const TRAILS_TrailStruct &t, Batches &b)
{
    bool prot = TRAILS_IsProtected(t.ProtectedTrail);
    const TRAILS_TrailEdgeStruct &src = t.SrcEdge;
    if (!TRAILS_IsEmptyEdge(&src) && (judged_type(src.IfType) || (src.IfType == TRAILS_IF_TYPE_RADIO && prot))) {
        if (src.SlotId < 0 || src.SlotId >= SLOTS) {
            log_err("TRAILS_HandleServiceStatusTrainRequests:Ilegal currentSlot=%d", src.SlotId);
            return -1;
        }
        add_status_reads(b, src.SlotId, row, prot);
    }
    for (int d = 1; d <= TRAILS_GetNumOfDestinations(0, &t) && d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
        if (TRAILS_IsEmptyEdge(&e) || !judged_type(e.IfType))
            continue;
        // A destination outside the shelf's slots has no unit to ask: refused like a source.
        if (e.SlotId < 0 || e.SlotId >= SLOTS) {
            log_err("TRAILS_HandleServiceStatusTrainRequests:Ilegal currentSlot=%d", e.SlotId);
            return -1;
        }
        add_status_reads(b, e.SlotId, row, prot);
    }
    return 0;
}

// The state of a protected trail is asked of the unit that holds the source edge; the destinations
// are not asked.
int protected_trail_requests(int row, const TRAILS_TrailStruct &t, Batches &b)
{
    if (!TRAILS_IsProtected(t.ProtectedTrail))
        return 0;
    int slot = t.SrcEdge.SlotId;
    if (slot < 0 || slot >= SLOTS) {
        log_err("TRAILS_HandleProtectedTrailTrainRequests:Ilegal currentSlot=%d", slot);
        return -1;
    }
    RmProtectedStat &p = rm_protected_stat[row];
    add_get(b.ms[slot], "local-trail.protected-active-trail", row, &p.ActiveTrail);
    add_get(b.ms[slot], "local-trail.protected-num-of-switches", row, &p.NumOfSwitches);
    add_get(b.ms[slot], "local-trail.protected-switch-reason", row, &p.SwitchReason);
    return 0;
}

// Rows that a command is changing are skipped for this pass.
bool try_lock_row(int row, const char *who)
{
    if (TRAILS_TryLockGlobalRow(row) == 0)
        return true;
    log_err("%s: global lock in use on trail %d", who, row);
    return false;
}

}  // namespace

// Fills the caches for one pass in three steps: clear them, collect the reads of all rows into one
// batch per slot, then run the batch of each connected unit. Collecting first keeps it to one
// exchange per unit, however many trails the unit has.
int TRAILS_PrepareAllRmVrexParams(ENTITY_ID id)
{
    // Cells that are not filled in this pass must not show the last pass's values, so a unit that
    // is not asked reads as status 0.
    std::memset(rm_service_stat, 0, sizeof rm_service_stat);
    std::memset(rm_protected_stat, 0, sizeof rm_protected_stat);
    Batches b;
    for (int s = 1; s < SLOTS; s++) {
        b.ms[s] = DM_MSCreate();
        if (b.ms[s] == nullptr || DM_MSChangeEntity(b.ms[s], TRAILS_ENTITY_PATH) != 0)
            TRAILS_Unexpected("DM_MSChangeEntity", __LINE__);
    }
    int result = 0;
    int own = IDC_BOARD_SlotId();
    for (int s = 1; s < SLOTS; s++) {
        rm_db_state[s] = RmDbState{};
        // The own unit's fault flag and count are read directly in
        // TRAILS_HandleLocalAndGlobalCRCMismatch(), so they are not queued here.
        if (s != own) {
            add_get(b.ms[s], "local-trail-db-fault", 0, &rm_db_state[s].fault);
            add_get(b.ms[s], "local-trail-db-crc", 0, &rm_db_state[s].crc);
        }
    }
    for (int row = 1; row <= ROWS; row++) {
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        if (!try_lock_row(row, "TRAILS_PrepareAllRmVrexParams"))
            continue;
        if (TRAILS_GetTrailRecordState(id, row) == TRAILS_VALID_RECORD) {
            uint32_t activation = TRAILS_ACTIVATION_OPERATIONAL;
            DM_IntGetByName(id, "trail.activation", row, &activation, DO_DEF);
            if (activation != TRAILS_ACTIVATION_RESERVED) {
                result = TRAILS_GetTrailEntryFromDbByIndex(id, &t, row);
                if (result != 0)
                    log_err("TRAILS_PrepareAllRmVrexParams(): Failed getting entry from data base.EntityId(%d) "
                            "IndexInDb(%d)",
                            int(id), row);
                service_status_requests(row, t, b);
                protected_trail_requests(row, t, b);
            }
        }
        TRAILS_UnlockGlobalRow(row);
    }
    for (int s = 1; s < SLOTS; s++)
        if (b.ms[s] != nullptr && RM_IsConnected(s)) {
            result = RM_MSRun(s, b.ms[s], RM_TIMEOUT_MS);
            rm_db_state[s].read = result == 0;
        }
    return result;
}

// ---------------------------------------------------------------------------------------
// Per-cycle checks

namespace {

int find_mate_edge_collision(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge)
{
    if (edge == nullptr) {
        log_err("In TRAILS_FindMateEdgeCollision, edgePtr == NULL");
        return -1;
    }
    if (edge->IfType > TRAILS_IF_TYPE_PW_TDM_PORT) {
        log_err("TRAILS_FindMateEdgeCollision TRAILS_IF_TYPE_NOT_VALID");
        return -1;
    }
    // A port above the family's limit is reported but not counted as a collision; returning here
    // also keeps the port index inside edge_use.
    if (edge->IfNum > FAMILY_MAX[edge->IfType]) {
        TRAILS_Unexpected(FAMILY_LIMIT[edge->IfType], __LINE__);
        return 0;
    }
    if (edge->SlotId < 1 || edge->SlotId >= SLOTS || edge->IfNum < 1)
        return 0;
    uint8_t &use = edge_use[edge->SlotId][edge->IfType][edge->IfNum - 1];
    if (use == 0) {
        use = 1;
        return 0;
    }
    DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "TRAILS_FindMateEdgeCollision Edge(%d/%d/%d) in Use\n",
              edge->SlotId, int(edge->IfType), int(edge->IfNum));
    return -1;
}

// 0 marks a slot as faulty; the arrays start at 1 in TRAILS_ProcessTrails(). A slot outside 0 to 6
// is dropped.
void mark(int32_t status[SLOTS], int slot)
{
    if (slot >= 0 && slot < SLOTS)
        status[slot] = 0;
}

}  // namespace

// Marks a slot when find_mate_edge_collision() refuses one of the trail's edges there, or when an
// unprotected trail has two edges of the same type in it. It needs edge_use to be cleared at the
// start of the checking pass and must be called once per trail in it, or the trail would collide
// with itself.
int TRAILS_CheckIllegalTrailBetweenMates(ENTITY_ID id, const TRAILS_TrailStruct *t, int32_t status[SLOTS],
                                         bool standalone)
{
    if (t == nullptr) {
        log_err("TRAILS_ProcessMateIllegelTrail TRAILS_TrailStruct NULL Pointer");
        return -1;
    }
    if (status == nullptr) {
        log_err("TRAILS_ProcessMateIllegelTrail MateIllegelTrailArr NULL Pointer");
        return -1;
    }
    if (standalone)
        return 0;
    uint8_t count[TRAILS_IF_TYPE_LAST][SLOTS] = {};
    auto counted = [&](const TRAILS_TrailEdgeStruct &e) -> uint8_t * {
        if (e.IfType >= TRAILS_IF_TYPE_LAST || e.SlotId < 0 || e.SlotId >= SLOTS)
            return nullptr;
        return &count[e.IfType][e.SlotId];
    };
    if (!TRAILS_IsEmptyEdge(&t->SrcEdge)) {
        if (find_mate_edge_collision(id, &t->SrcEdge) != 0)
            mark(status, t->SrcEdge.SlotId);
        if (uint8_t *c = counted(t->SrcEdge))
            ++*c;
    }
    int dests = TRAILS_GetNumOfDestinations(id, t);
    for (int d = 1; d <= dests && d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t->DestEdgeList[d];
        if (find_mate_edge_collision(id, &e) != 0)
            mark(status, e.SlotId);
        uint8_t *c = counted(e);
        // With a source and a destination both of line type in slot 4, the count is already 1 when
        // the destination is reached. That is a fault for an unprotected trail; for a protected
        // one it is accepted. Either way the loop ends, so a further destination is not checked
        // and takes no port in edge_use.
        if (c != nullptr && *c == 1) {
            if (!TRAILS_IsProtected(t->ProtectedTrail)) {
                mark(status, e.SlotId);
                DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "TRAILS_CheckIllegelTrailBetweenMates 2 Edges on Slot(%d)\n",
                          e.SlotId);
            }
            break;
        }
        if (c != nullptr)
            ++*c;
    }
    return 0;
}

// Asks TRAILS_EdgeIsLegal() about the filled edges and marks the slots of those it refuses.
// Finding a fault is no error: the result is 1 for a completed check and -1 for a null argument,
// and the faults are read from status.
int TRAILS_CheckSingleTrailInterfaceMapping(ENTITY_ID id, const TRAILS_TrailStruct *t, int32_t status[SLOTS],
                                            bool standalone)
{
    if (t == nullptr) {
        log_err("In TRAILS_CheckSingleTrailInterfaceMapping, TrailData == NULL");
        return -1;
    }
    if (status == nullptr) {
        log_err("In TRAILS_CheckSingleTrailInterfaceMapping, FaultInSlotsArr == NULL");
        return -1;
    }
    if (!TRAILS_IsEmptyEdge(&t->SrcEdge) && TRAILS_EdgeIsLegal(id, &t->SrcEdge, standalone, 3) != 1)
        mark(status, t->SrcEdge.SlotId);
    int dests = TRAILS_GetNumOfDestinations(id, t);
    for (int d = 1; d <= dests && d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t->DestEdgeList[d];
        if (TRAILS_IsEmptyEdge(&e))
            break;
        if (TRAILS_EdgeIsLegal(id, &e, standalone, 3) != 1)
            mark(status, e.SlotId);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Service status of one trail

namespace {

// ORs the unit's status bits into the caller's words, so several endpoints add up in one value. On
// a shelf they come from the cache filled earlier in the pass, which costs no wait; a standalone
// unit reads its own parameters. p and q are null when the trail is not protected.
int endpoint_status(ENTITY_ID id, int row, int slot, bool standalone, uint32_t *s, uint32_t *p, uint32_t *q)
{
    if (slot < 0 || slot >= SLOTS)
        return -1;
    if (!standalone) {
        const RmServiceStat &r = rm_service_stat[slot][row];
        *s |= uint32_t(r.Active);
        if (p != nullptr)
            *p |= uint32_t(r.Primary);
        if (q != nullptr)
            *q |= uint32_t(r.Secondary);
        return 0;
    }
    uint32_t v = 0;
    int rc = DM_IntGetByName(id, "local-trail.services-status", row, &v, DO_DEF);
    if (rc == OK)
        *s |= v;
    else
        log_err("TRAILS_HandleTrailEndpointServiceStatusEndpoint(): Failed getting VREX service status.EntityId(%d) "
                "IndexInDb(%d) slot(%d) Error(%d)",
                int(id), row, slot, rc);
    if (p != nullptr && (rc = DM_IntGetByName(id, "local-trail.protected-pri-path-services-status", row, &v, DO_DEF)) == OK)
        *p |= v;
    if (q != nullptr && (rc = DM_IntGetByName(id, "local-trail.protected-sec-path-services-status", row, &v, DO_DEF)) == OK)
        *q |= v;
    return rc == OK ? 0 : -1;
}

bool endpoint_good(ENTITY_ID id, const TRAILS_TrailEdgeStruct &e, bool standalone)
{
    if (!slot_alive(e.SlotId, standalone))
        return false;
    return e.IfType == TRAILS_IF_TYPE_RADIO || TRAILS_EdgeIsLegal(id, &e, standalone, 3) == 1;
}

constexpr uint32_t INVALID_TRAIL_STATUS = 0x08;
// The position links each bit with its event name in send_change_events(), which walks both lists
// with one index, so their order must agree.
const uint8_t CHANGE_BITS[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

}  // namespace

// Gathers the status of a trail's endpoints into one word, stores it, records which bits changed
// and sets the row's alarms. For a row without a valid record the word stays 0, so the alarms of a
// trail that is gone are cleared and the clearing is noted as a change. Reserved trails and those
// with the no-trail id return before anything is touched.
int TRAILS_HandleTrailServiceStatus(ENTITY_ID id, int row, const TRAILS_TrailStruct *t, uint8_t *changes,
                                    uint32_t *failure, bool standalone, bool valid)
{
    if (t == nullptr || changes == nullptr || failure == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    uint32_t s = 0, p = 0, q = 0;
    if (valid) {
        if (std::strcmp(t->Id, TRAILS_NO_TRAIL_ID) == 0 || t->Activation == TRAILS_ACTIVATION_RESERVED)
            return 0;
        DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG,
                  "TRAILS_HandleTrailServiceStatus: starting... IndexInDb(%d) StandAlone(%d) ValidTrailRecord(%d)\n", row,
                  standalone ? 1 : 0, valid ? 1 : 0);
        bool prot = TRAILS_IsProtected(t->ProtectedTrail);
        const TRAILS_TrailEdgeStruct &src = t->SrcEdge;
        if (!TRAILS_IsEmptyEdge(&src) && (judged_type(src.IfType) || (src.IfType == TRAILS_IF_TYPE_RADIO && prot))) {
            // A missing unit or an illegal interface gives no usable status, so the invalid bit
            // stands in for it, on both paths if the trail is protected.
            if (!endpoint_good(id, src, standalone)) {
                s |= INVALID_TRAIL_STATUS;
                if (prot) {
                    p |= INVALID_TRAIL_STATUS;
                    q |= INVALID_TRAIL_STATUS;
                }
            } else {
                endpoint_status(id, row, src.SlotId, standalone, &s, prot ? &p : nullptr, prot ? &q : nullptr);
            }
        }
        int dests = TRAILS_GetNumOfDestinations(id, t);
        for (int d = 1; d <= dests && d <= 2; d++) {
            const TRAILS_TrailEdgeStruct &e = t->DestEdgeList[d];
            if (TRAILS_IsEmptyEdge(&e) || !judged_type(e.IfType))
                continue;
            if (!endpoint_good(id, e, standalone)) {
                s |= INVALID_TRAIL_STATUS;
                if (prot) {
                    p |= INVALID_TRAIL_STATUS;
                    q |= INVALID_TRAIL_STATUS;
                }
                continue;
            }
            if (!prot) {
                endpoint_status(id, row, e.SlotId, standalone, &s, nullptr, nullptr);
                continue;
            }
            // The unit's overall status for a destination of a protected trail is read but
            // dropped; the path in use decides. With p = 0x10 and q = 0, a trail on its primary
            // path gets 0x10 and one on the secondary gets nothing added. A stored value other
            // than primary counts as secondary.
            uint32_t plain = 0;
            endpoint_status(id, row, e.SlotId, standalone, &plain, &p, &q);
            s |= t->ProtectedTrailData.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_PRIMARY ? p : q;
        }
        *failure |= s;
        uint32_t prev = 0;
        DM_IntGetByName(id, "trail.services-status", row, &prev, DO_DEF);
        if (prev != s) {
            if (DM_IntSetByName(id, "trail.services-status", row, s, DO_DEF) != OK)
                log_err("TRAILS_HandleTrailServiceStatus(): Failed setting the trail service status.EntityId(%d) "
                        "IndexInDb(%d) PrevServiceStatus(0x%x) NewServiceStatus(0x%x)",
                        int(id), row, prev, s);
            DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG,
                      "TRAILS_HandleTrailServiceStatus(): Updated the main trail service status. \nEntityId(%d) "
                      "IndexInDb(%d) PrevServiceStatus(0x%x) NewServiceStatus(0x%x)\n",
                      int(id), row, prev, s);
        }
        if (prot) {
            DM_IntSetByName(id, "trail.protected-pri-path-services-status", row, p, DO_DEF);
            DM_IntSetByName(id, "trail.protected-sec-path-services-status", row, q, DO_DEF);
        }
    }
    uint8_t low = uint8_t(s & 0xFF);
    // With 0x10 in history and 0x18 now, the exclusive or is 0x08, so just the invalid bit is
    // recorded as changed. The new byte is kept at once, which makes a change count a single time.
    if (low != history[row]) {
        for (uint8_t bit : CHANGE_BITS)
            if ((low ^ history[row]) & bit)
                changes[row] |= bit;
        history[row] = low;
    }
    struct {
        const char *alarm, *text;
        uint32_t bit;
    } const alarms[] = {{"trail-id-mismatch", "TRAIL_ID_MISMATCH", 0x01},
                        {"trail-signal-failure", "TRAIL_SIGNAL_FAILURE", 0x10},
                        {"invalid-trail-status", "TRAIL_INVALID_TRAIL_STATUS", 0x08}};
    // These alarms are set on each call and not on changes alone, so one that could not be set
    // gets another try in the next pass.
    for (const auto &a : alarms) {
        int state = (s & a.bit) != 0 ? ALARM_RAISE : ALARM_CLEAR;
        if (DM_AlarmSetByName(id, a.alarm, row, state) != OK) {
            log_err("TRAILS_HandleTrailServiceStatus(): Failed setting the %s alarms.EntityId(%d) IndexInDb(%d) "
                    "alarm(%d) ",
                    a.text, int(id), row, state);
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Protected trails, global counts and the count comparison

int TRAILS_UpdateProtectedTrailStatus(ENTITY_ID id, int row, const TRAILS_TrailStruct *t, bool standalone)
{
    if (t == nullptr)
        return -1;
    // Without a live source unit there is no answer to use, and the zeros left in the cache could
    // pass for a switch of path; the stored state is kept.
    if (!slot_alive(t->SrcEdge.SlotId, standalone))
        return 0;
    uint32_t active = 0, switches = 0, reason = 0;
    if (standalone) {
        if (DM_IntGetByName(id, "local-trail.protected-active-trail", row, &active, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_IntGetByName(local-trail.protected-active-trail)", __LINE__);
        if (active != t->ProtectedTrailData.ActiveTrail) {
            DM_IntGetByName(id, "local-trail.protected-num-of-switches", row, &switches, DO_DEF);
            DM_IntGetByName(id, "local-trail.protected-switch-reason", row, &reason, DO_DEF);
        }
    } else {
        active = uint32_t(rm_protected_stat[row].ActiveTrail);
        switches = uint32_t(rm_protected_stat[row].NumOfSwitches);
        reason = uint32_t(rm_protected_stat[row].SwitchReason);
    }
    if (active == t->ProtectedTrailData.ActiveTrail)
        return 0;
    if (DM_IntSetByName(id, "trail.protected-active-trail", row, active, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSetByName(trail.protected-active-trail)", __LINE__);
    if (DM_IntSetByName(id, "trail.protected-num-of-switches", row, switches, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSetByName(trail.protected-num-of-switches)", __LINE__);
    // The first path a trail is given is stored but is no switch, so it sends no event.
    if (t->ProtectedTrailData.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_NONE)
        return 0;
    const char *why = reason < 6 ? TRAILS_ProtectedTrailSwitchReasonStrList[reason] : "none";
    if (DM_EventSetByName(id, "trail-protected-switch", row, t->Id, why) != OK)
        TRAILS_Unexpected("DM_EventSetByName(trail-protected-switch)", __LINE__);
    return 0;
}

// Adds one trail to the count of each slot it touches. A slot with two edges of the trail still
// gains one, because the test is just whether the slot is marked at all.
int TRAILS_GetTrailEdgeSlotsForCount(ENTITY_ID id, const TRAILS_TrailStruct *t, uint32_t counters[SLOTS])
{
    uint32_t slots[SLOTS] = {};
    if (TRAILS_GetTrailEdgeSlots(id, t, TRAILS_GetNumOfDestinations(id, t), slots) != 0) {
        TRAILS_Unexpected("TRAILS_GetTrailEdgeMap", __LINE__);
        return -1;
    }
    for (int s = 0; s < SLOTS; s++)
        if (slots[s] != 0)
            counters[s]++;
    return 0;
}

// Compares the number of trails each unit should hold, counted in this pass, with the number the
// unit reports. A raised fault flag leads to a notification at once, a difference only after it
// has stood unchanged for CRC_PERSISTENCE further passes, so short differences while a change is
// under way stay silent.
int TRAILS_HandleLocalAndGlobalCRCMismatch(ENTITY_ID id, const uint32_t global[SLOTS])
{
    if (TRAILS_GetRole() == TRAILS_ROLE_STANDALONE || TRAILS_IsStandbyOfPair())
        return 0;
    int own = IDC_BOARD_SlotId();
    for (int slot = 1; slot < SLOTS; slot++) {
        CrcState &c = crc_state[slot];
        uint32_t g = global[slot];
        if (!slot_alive(slot, false) || g == 0) {
            c = CrcState{};
            continue;
        }
        char fault_path[TRAILS_PATH_BUF], crc_path[TRAILS_PATH_BUF];
        TRAILS_ParamPath(fault_path, "local-trail-db-fault", 0);
        TRAILS_ParamPath(crc_path, "local-trail-db-crc", 0);
        uint32_t fault = 0, local = 0;
        bool read;
        if (slot == own)
            read = DM_IntGet(fault_path, &fault, DO_DEF) == OK && DM_IntGet(crc_path, &local, DO_DEF) == OK;
        else if ((read = rm_db_state[slot].read)) {
            fault = uint32_t(rm_db_state[slot].fault);
            local = uint32_t(rm_db_state[slot].crc);
        }
        // The flag may have been read before the count failed, so it is dropped along with the
        // count.
        if (!read)
            fault = 0;
        // Say 5 trails are expected and the unit reports 4: the first pass stores 5 and 4, and
        // later passes count up. If either number moves, or they agree, or the unit cannot be
        // read, the counter returns to 0 and the new pair is stored.
        if (read && g != local && g == c.start_global && local == c.start_local) {
            c.counter++;
        } else {
            c.counter = 0;
            c.start_global = g;
            c.start_local = local;
        }
        if (fault != 1 && c.counter < CRC_PERSISTENCE)
            continue;
        if (fault == 1) {
            log_err("TRAILS_HandleLocalAndGlobalCRCMismatch(): sending Notification. Slot(%d), Local DB fault", slot);
            // The flag is cleared in the unit that raised it, or the next pass would report the
            // same fault again.
            int rc = slot == own ? DM_IntSet(fault_path, 0, DO_DEF) : RM_IntSet(slot, fault_path, 0, DO_DEF, RM_TIMEOUT_MS);
            if (rc != 0)
                TRAILS_Unexpected("RM_IntSet(local-trail-db-fault)", __LINE__);
        } else {
            log_err("TRAILS_HandleLocalAndGlobalCRCMismatch(): sending Notification. Slot(%d), LocalCRC(%u), "
                    "GlobalCRC(%u), StartLocalCRC(%u), StartGlobalCRC(%u)",
                    slot, local, g, c.start_local, c.start_global);
        }
        if (DM_IntSetByName(id, "trail-db-mismatch-detected", slot, 1, DO_NOTIFY | DO_MEM) != OK)
            TRAILS_Unexpected("DM_IntSetByName(trail-db-mismatch-detected)", __LINE__);
        // The timing starts over, so a difference that persists is notified again after another
        // full wait and not in every pass.
        c = CrcState{};
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The pass

namespace {

void send_change_events(ENTITY_ID id, const uint8_t changes[ROWS + 1])
{
    static const char *const EVENTS[6] = {"trail-id-mismatch-change", "trail-excessive-BER-change",
                                          "trail-signal-degrade-change", "invalid-trail-status-change",
                                          "trail-signal-failure-change", "trail-RDI-detected-change"};
    std::string text;
    size_t line_start = 0;
    for (int row = 1; row <= ROWS; row++) {
        if (changes[row] == 0)
            continue;
        char item[16];
        // An item is the row and its changed bits in hex: row 12 with 0x08 and 0x10 changed gives
        // 12:18. Once a line holds more than 69 characters, the next item ends it.
        std::snprintf(item, sizeof item, text.size() - line_start > 69 ? "%d:%X\n" : "%d:%X ", row, changes[row]);
        if (text.size() + std::strlen(item) < 1260) {
            text += item;
            if (item[std::strlen(item) - 1] == '\n')
                line_start = text.size();
        }
    }
    DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "TRAILS_ProcessTrails: Sending SNMP traps. Alarm values: \n{%s}.\n",
              text.c_str());
    for (int row = 1; row <= ROWS; row++) {
        if (changes[row] == 0 || TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        char trail_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
        DM_BufferGetByName(id, "trail.id", row, sizeof trail_id, trail_id, DO_DEF);
        trail_id[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
        for (int e = 0; e < 6; e++) {
            if ((changes[row] & CHANGE_BITS[e]) == 0)
                continue;
            // history was updated in this pass before the events are sent, so a set bit means the
            // change was a raise.
            const char *state = (history[row] & CHANGE_BITS[e]) != 0 ? "raised" : "cleared";
            if (DM_EventSetByName(id, EVENTS[e], 1, state, trail_id) != OK) {
                log_err("Failed to send Trail status change event %d.", e);
                log_err("TRAILS_ProcessTrail(): Failed to send a trap. EntityId(%d) ServiceStatusHistory (%s)", int(id),
                        text.c_str());
                return;
            }
        }
    }
}

// Alarm instances are slot + 1, so slot 0 has instance 1 and slot 6 instance 7. The value 1 means
// no fault, matching mark(), and clears the alarm.
void set_slot_alarms(ENTITY_ID id, const int32_t exist[SLOTS], const int32_t mates[SLOTS])
{
    static int mate_text_value = 0;
    for (int s = 0; s < SLOTS; s++) {
        char slot_text[16], mate_text[16];
        std::snprintf(slot_text, sizeof slot_text, "%d", s);
        if (DM_AlarmSetByName(id, "trails-mapped-to-inexistent-interfaces", s + 1,
                              exist[s] != 1 ? ALARM_RAISE : ALARM_CLEAR, slot_text) != OK)
            log_err("Failed set TRAIL_MAPPED_TO_INEXISTENT_IF alarm Id(%d) Rc(%d)", s + 1, -1);
        // The mates of slots 1 and 2 are fixed here because the mate table holds 0 for them. If
        // the lookup for another slot fails, the text keeps the mate of the slot before.
        if (s == 1)
            mate_text_value = 2;
        else if (s == 2)
            mate_text_value = 1;
        else if (int mate = 0; TRAILS_GetMateSlotId(s, &mate) == 0)
            mate_text_value = mate;
        else
            TRAILS_Unexpected("TRAILS_GetMateSlotId", __LINE__);
        std::snprintf(mate_text, sizeof mate_text, "%d", mate_text_value);
        if (DM_AlarmSetByName(id, "illegal-trail-configuration", s + 1, mates[s] != 1 ? ALARM_RAISE : ALARM_CLEAR,
                              slot_text, mate_text) != OK)
            log_err("Failed set ILLEGAL_TRAIL_ALARM alarm Id(%d) Rc(%d)", s + 1, -1);
    }
}

}  // namespace

// The exchange with the units comes first, since the row loop reads the caches it fills. The loop
// then gathers changes, per-slot faults and trail counts, and the steps after it turn these into
// alarms, events and notifications.
int TRAILS_ProcessTrails(ENTITY_ID id)
{
    if ((TRAILS_ComputeDisableBits & 0x2) != 0)
        return 0;
    TRAILS_Role role = TRAILS_GetRole();
    // Once set, ready stays set: a main unit waits for the shelf's communication at the start and
    // does not ask again later, while other roles do not wait.
    if (!ready)
        ready = role != TRAILS_ROLE_MAIN || SHELF_MANAGER_CheckSlotsCommReady() == 0;
    if ((role != TRAILS_ROLE_MAIN && role != TRAILS_ROLE_STANDALONE) || !ready)
        return 0;
    bool standalone = role == TRAILS_ROLE_STANDALONE;
    // The counter starts at 0, so the first pass already runs the mapping checks, and later those
    // where it is a multiple of 5. edge_use must be empty at that point, or the ports seen last
    // time would appear taken.
    bool fifth = pass_counter % 5 == 0;
    if (fifth)
        std::memset(edge_use, 0, sizeof edge_use);
    if (!standalone && TRAILS_PrepareAllRmVrexParams(id) != 0)
        log_err("TRAILS_ProcessTrails: TRAILS_PrepareAllRmVrexParams failed");
    uint8_t changes[ROWS + 1] = {};
    uint32_t failure = 0, sncp = 0, global[SLOTS] = {};
    int32_t mates[SLOTS], exist[SLOTS];
    for (int s = 0; s < SLOTS; s++)
        mates[s] = exist[s] = 1;
    for (int row = 1; row <= ROWS; row++) {
        TRAILS_TrailStruct t;
        if (TRAILS_MakeEmptyTrail(&t) != 0)
            return -1;
        // A row in use keeps its alarms and history until the next pass. It is also missing from
        // this pass's trail counts, which can restart the timing in the count comparison.
        if (TRAILS_TryLockGlobalRow(row) != 0) {
            DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "TRAILS_ProcessTrails: global lock in use on trail %d\n", row);
            continue;
        }
        bool valid = TRAILS_GetTrailRecordState(id, row) == TRAILS_VALID_RECORD;
        bool reserved = false;
        if (valid) {
            if (TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
                log_err("TRAILS_ProcessTrailId(): Failed getting entry from data base.EntityId(%d) IndexInDb(%d)",
                        int(id), row);
            if (TRAILS_IsProtected(t.ProtectedTrail))
                sncp++;
            // Reserved trails are counted here too, though the status and mapping steps below
            // leave them out.
            TRAILS_GetTrailEdgeSlotsForCount(id, &t, global);
            reserved = t.Activation == TRAILS_ACTIVATION_RESERVED;
            if (!reserved) {
                DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG,
                          "TRAILS_ProcessTrails: IndexInDb(%d) TrailId(%s) Timeslots(%d) Activation(%d)\n", row, t.Id,
                          t.TimeSlots.NumOfTS, int(t.Activation));
                // This writes the new path to the database but not to t, so the status worked out
                // below still follows the path stored before; the new one counts from the next
                // pass.
                if (TRAILS_IsProtected(t.ProtectedTrail))
                    TRAILS_UpdateProtectedTrailStatus(id, row, &t, standalone);
                if (fifth) {
                    TRAILS_CheckIllegalTrailBetweenMates(id, &t, mates, standalone);
                    TRAILS_CheckSingleTrailInterfaceMapping(id, &t, exist, standalone);
                }
            }
        }
        if (!reserved)
            TRAILS_HandleTrailServiceStatus(id, row, &t, changes, &failure, standalone, valid);
        TRAILS_UnlockGlobalRow(row);
    }
    if (DM_AlarmSetByName(id, "failure-in-one-or-more-tdm-trails", 0, failure != 0 ? ALARM_RAISE : ALARM_CLEAR) != OK)
        log_err("TRAILS_VerifyTrailId(): Failed setting the FAILURE_IN_ONE_OR_MORE_TDM_TRAILS alarms.EntityId(%d) "
                "FailurInTDMTrails(%u)",
                int(id), failure);
    if (DM_IntSetByName(id, "trail-num-of-sncp-trails", 0, sncp, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSetByName(trail-num-of-sncp-trails)", __LINE__);
    if (fifth)
        set_slot_alarms(id, exist, mates);
    uint32_t trap_admin = 0;
    if (DM_IntGetByName(id, "trails-level-trail-trap-admin", 0, &trap_admin, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntGetByName(trails-level-trail-trap-admin)", __LINE__);
    bool any_change = false;
    for (int row = 1; row <= ROWS; row++)
        any_change |= changes[row] != 0;
    // Changes are not kept when the setting is not 2: history has already moved on, so switching
    // it on later does not send them.
    if (trap_admin == 2 && any_change)
        send_change_events(id, changes);
    // The earlier returns skip this, so after an error the next pass repeats the same place in the
    // cycle of five.
    pass_counter++;
    if (!standalone && TRAILS_HandleLocalAndGlobalCRCMismatch(id, global) != 0)
        TRAILS_Unexpected("TRAILS_HandleLocalAndGlobalCRCMismatch", __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Statistics

namespace {

struct Statistics {
    uint32_t ts, valid, partial, prot, prot_abr, plain, multicast, operational, reserved, edges[6];
    uint32_t id_mismatch, endpoint_failure, signal_degrade, signal_failure, excessive_ber, rdi;
};

void count_trail(Statistics &st, const TRAILS_TrailStruct &t)
{
    st.valid++;
    if (t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED)
        st.prot++;
    else if (t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR)
        st.prot_abr++;
    else
        st.plain++;
    if (t.Activation == TRAILS_ACTIVATION_OPERATIONAL)
        st.operational++;
    else
        st.reserved++;
    uint32_t s = t.ServiceStatus;
    st.id_mismatch += (s & 0x01) != 0;
    st.excessive_ber += (s & 0x02) != 0;
    st.signal_degrade += (s & 0x04) != 0;
    st.endpoint_failure += (s & 0x08) != 0;
    st.signal_failure += (s & 0x10) != 0;
    st.rdi += (s & 0x20) != 0;
    st.ts += t.TimeSlots.NumOfTS;
}

// Fills the figures from the local or the global table. Partial records and the edges per slot are
// counted for the global table alone, and one valid row that cannot be read makes the whole call
// fail.
int get_statistics(ENTITY_ID id, Statistics *st, bool local, bool standalone)
{
    *st = Statistics{};
    for (int row = 1; row <= ROWS; row++) {
        uint32_t state = local ? TRAILS_GetLocalTrailRecordState(id, row) : TRAILS_GetTrailRecordState(id, row);
        if (state == TRAILS_PARTIAL_RECORD && !local)
            st->partial++;
        if (state != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        int rc = local ? TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, row)
                       : TRAILS_GetTrailEntryFromDbByIndex(id, &t, row);
        if (rc != 0)
            return -1;
        count_trail(*st, t);
        if (local)
            continue;
        // Edges are counted here, not trails: on a shelf, a trail with two edges in slot 3 adds 2
        // to edges[2]. A standalone unit puts all its edges in the first entry.
        for (const TRAILS_TrailEdgeStruct *e : {&t.SrcEdge, &t.DestEdgeList[1], &t.DestEdgeList[2]}) {
            if (TRAILS_IsEmptyEdge(e))
                continue;
            if (standalone)
                st->edges[0]++;
            else if (e->SlotId >= 1 && e->SlotId <= 6)
                st->edges[e->SlotId - 1]++;
        }
    }
    return 0;
}

const char *const SEPARATOR = "==========================================================================\n";

void show_statistics(const Statistics &st)
{
    CMD_printf("%s", SEPARATOR);
    CMD_printf("Number of TS (DB):                      %d\n", int(st.ts));
    CMD_printf("Number of valid Trails:                 %d\n", int(st.valid));
    CMD_printf("Number of partial Trails:               %d\n", int(st.partial));
    CMD_printf("Number of protected trails:             %d\n", int(st.prot));
    CMD_printf("Number of protected ABR trails:         %d\n", int(st.prot_abr));
    CMD_printf("Number of plain trails:                 %d\n", int(st.plain));
    CMD_printf("Number of multicast trails:             %d\n", int(st.multicast));
    CMD_printf("Number of operational trails:           %d\n", int(st.operational));
    CMD_printf("Number of reserved trails:              %d\n", int(st.reserved));
    CMD_printf("Trails with trail-id-mismatch alarm:    %d\n", int(st.id_mismatch));
    CMD_printf("Trails with endpoint failure alarm:     %d\n", int(st.endpoint_failure));
    CMD_printf("Trails with signal degrade alarm:       %d\n", int(st.signal_degrade));
    CMD_printf("Trails with signal failure alarm:       %d\n", int(st.signal_failure));
    CMD_printf("Trails with excessive BER alarm:        %d\n", int(st.excessive_ber));
    CMD_printf("Trails with RDI detected alarm:         %d\n", int(st.rdi));
}

int statistics_command(ENTITY_ID id, int argc, char **argv, bool local)
{
    if (argc > 1 && argv[argc - 1] != nullptr && argv[argc - 1][0] == '\0')
        argc--;
    const char *arg = argc > 1 ? argv[1] : "";
    if (argc == 2 && std::strcmp(arg, "--help") == 0) {
        CMD_printf(local ? "Get the local trails statistics.\n" : "Get the global trails statistics.\n");
        CMD_printf("Syntax: %s [ts|trails].\n", argv[0]);
        CMD_printf(local ? "ts - the total number of local time slots.\n" : "ts - the total number of time slots.\n");
        CMD_printf(local ? "trails - the total number of local trails.\n" : "trails - the total number of trails.\n");
        CMD_printf("If no parameters are provided all statistics are returned.\n");
        return OK;
    }
    TRAILS_Role role = TRAILS_GetRole();
    if (!local && role == TRAILS_ROLE_EXTENSION) {
        CMD_printf("Command may not be used on extension.\n");
        return ERROR;
    }
    bool standalone = role == TRAILS_ROLE_STANDALONE;
    Statistics st;
    if (get_statistics(id, &st, local, standalone) != 0)
        return ERROR;
    // The words ts and trails print the bare number and stop. Any other word falls through to the
    // full report.
    if (std::strcmp(arg, "ts") == 0)
        return CMD_printf("%d\n", int(st.ts)) == 0 ? OK : ERROR;
    if (std::strcmp(arg, "trails") == 0)
        return CMD_printf("%d\n", int(st.valid)) == 0 ? OK : ERROR;
    CMD_printf("%s", SEPARATOR);
    CMD_printf("\n");
    CMD_printf(local ? "Local Trail Statistics:\n" : "Main Trail Statistics:\n");
    CMD_printf("\n");
    show_statistics(st);
    if (!local) {
        CMD_printf("Number of free TS (MW):\t\t\t\t\t%d\n", TRAILS_FreeTimeSlots());
        CMD_printf("\n");
        if (standalone)
            CMD_printf("Slots containing edges:\t\t1(%d)\n", int(st.edges[0]));
        else
            CMD_printf("Slots containing edges:\t\tS1(%d) S2(%d) S3(%d) S4(%d) S5(%d) S6(%d)\n", int(st.edges[0]),
                       int(st.edges[1]), int(st.edges[2]), int(st.edges[3]), int(st.edges[4]), int(st.edges[5]));
    }
    CMD_printf("%s", SEPARATOR);
    return OK;
}

}  // namespace

int TRAILS_ShowTrailsStatisticsCmd(uint32_t id, int argc, char **argv)
{
    return statistics_command(id, argc, argv, false);
}

int TRAILS_ShowLocalTrailsStatisticsCmd(uint32_t id, int argc, char **argv)
{
    return statistics_command(id, argc, argv, true);
}
