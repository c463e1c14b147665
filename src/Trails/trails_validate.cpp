// Validation of a new trail before it enters the shelf-wide table: legality of its id and
// edges, SNCP destinations, free time slots, slot ids by the board's role, uniqueness in the
// table and its capacity. A refusal leaves its DM error code on the calling thread.
#define DM_LOG_FILE "Trails/trails_validate"
#include "Trails/trails_internal.h"

#include "Radio/Radio.h"
#include "STM1/STM1.h"
#include "ShelfManager/ShelfManager.h"
#include "Sync/Sync.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t DBG = TRAILS_COMMANDS_TRAILS_DEBUG_FLAG;
constexpr uint32_t PROT_1P1 = 2, PROT_2P0 = 5;
// The codes of an edge's refusal by its role (0 source, 1 destination, 3 existing edge): the
// base code plus the role.
constexpr int SLOT_CODES[4] = {9007, 9008, 9009, 9010};
constexpr int IF_NUM_CODES[4] = {9009, 9010, 9011, 9012};
constexpr int IF_TYPE_CODES[4] = {9011, 9012, 9013, 9014};
// A role outside 0 to 3 must not index the table, so its code is computed from the first entry:
// role 5 with SLOT_CODES gives 9007 + 5 = 9012.
int role_code(const int (&codes)[4], int role) { return role >= 0 && role <= 3 ? codes[role] : codes[0] + role; }

bool line_side(uint32_t type)
{
    return type == TRAILS_IF_TYPE_LINE || type == TRAILS_IF_TYPE_STM1 || type == TRAILS_IF_TYPE_PW_TDM_PORT;
}

// Edges are compared by this mapped slot, so two ids that resolve to one active slot count as one
// place. -1 stands for a failed lookup, which is logged.
int active_slot(int slot)
{
    int active = -1;
    if (TRAILS_GetActiveSlotId(slot, &active) != 0) {
        TRAILS_Unexpected("TRAILS_GetActiveSlotId", __LINE__);
        return -1;
    }
    return active;
}

// 1 when the interface is free of sync use; a failed look is logged and counts as free.
bool sync_free(const TRAILS_TrailEdgeStruct &e)
{
    int is_free = 1;
    if (SYNC_isGlobalIntefaceFree(&is_free, e.SlotId, int(e.IfType), int(e.IfNum)) != OK)
        TRAILS_Unexpected("SYNC_isGlobalIntefaceFree", __LINE__);
    return is_free != 0;
}

int read_platform(const char *path, uint32_t *value)
{
    if (DM_IntGet(path, value, DO_DEF) != OK)
        return TRAILS_Unexpected(path, __LINE__);
    return 0;
}

// Finds the highest interface number for the edge's type. A stand-alone unit reads its own
// platform values; in a shelf the shelf manager's entry for the edge's slot is read. The type must
// be checked beforehand, because it indexes names below.
int edge_max(const TRAILS_TrailEdgeStruct &e, bool standalone, uint32_t *max)
{
    if (standalone) {
        switch (e.IfType) {
        case TRAILS_IF_TYPE_LINE: return read_platform("/platform/max-physical-ports", max);
        case TRAILS_IF_TYPE_RADIO:
            // A disabled radio gives a maximum of 0, so TRAILS_EdgeIsLegal refuses radio interface
            // 1 and up.
            if (RADIO_is_enabled() != 1) {
                *max = 0;
                return 0;
            }
            return read_platform("/radio/max-available-tdm-cap", max);
        case TRAILS_IF_TYPE_STM1: {
            // STM1 interfaces are counted by VC over all ports: 2 ports with 63 VCs each would
            // give a maximum of 2 * 63 = 126.
            uint32_t ports = 0;
            if (read_platform("/platform/max-physical-sdh-ports", &ports) != 0)
                return -1;
            *max = ports * uint32_t(STM1_get_max_num_of_vc());
            return 0;
        }
        default: return read_platform("/platform/max-pw-tdm-ports", max);
        }
    }
    static const char *const names[] = {"TDM-interfaces", "radio-interfaces", "sdh-interfaces", "pw-interfaces"};
    char path[256];
    if (NAMES_create_full_path("platform/shelf-manager", 0, names[e.IfType], e.SlotId, path) != 0)
        return -1;
    return read_platform(path, max);
}

}  // namespace

bool TRAILS_AreTrailEdgesEqual(const TRAILS_TrailEdgeStruct *a, const TRAILS_TrailEdgeStruct *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    bool equal = active_slot(a->SlotId) == active_slot(b->SlotId) && a->IfType == b->IfType && a->IfNum == b->IfNum;
    if (equal)
        DM_LogMsg(TRAILS_GetId(), DBG, "TRAILS_AreTrailEdgesEqual:Equal Edges\n");
    return equal;
}

// Returns 1 for an accepted edge, -1 for a null one and otherwise a refusal code that the caller
// stores as the DM error. Callers must compare with 1, since refusals are nonzero too.
int TRAILS_EdgeIsLegal(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int standalone, int role)
{
    if (edge == nullptr) {
        log_err("In TRAILS_EdgeIsLegal edgePtr == NULL");
        return -1;
    }
    // Role 3 skips the alive test, so an existing edge is not refused because its slot is down.
    // alive starts at 0, so for the other roles a failed query is refused like a dead slot.
    if (role != 3) {
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(edge->SlotId, standalone, &alive) != 0)
            TRAILS_Unexpected("SHELF_MANAGER_GetAliveSlotPopulation", __LINE__);
        if (!alive)
            return role_code(SLOT_CODES, role);
    }
    if (edge->IfType > TRAILS_IF_TYPE_PW_TDM_PORT) {
        DM_LogMsg(id, DBG, "Edge.IfType(%d) not defined\n", int(edge->IfType));
        return role_code(IF_TYPE_CODES, role);
    }
    uint32_t max = 0;
    if (edge_max(*edge, standalone != 0, &max) != 0) {
        log_err("In TRAILS_EdgeIsLegal Get maxIfOnSlot failed");
        return 1;
    }
    // The maximum itself is allowed: with max 16, source interface 16 passes and 17 gives 9009.
    if (edge->IfNum > max) {
        DM_LogMsg(id, DBG, "Edge.IfNum(%d) invalid Max(%d)\n", int(edge->IfNum), int(max));
        return role_code(IF_NUM_CODES, role);
    }
    return 1;
}

// Returns 1 when both destinations suit an SNCP trail, else the refusal code, and leaves setting
// the DM error to the caller. It reads entries 1 and 2 without knowing the destination count, so
// the result has meaning only for a protected trail.
int TRAILS_CheckProtectedTrailDests(ENTITY_ID, const TRAILS_TrailStruct *t)
{
    if (t == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    for (int d = 1; d <= 2; d++) {
        uint32_t type = t->DestEdgeList[d].IfType;
        if (type != TRAILS_IF_TYPE_RADIO && type != TRAILS_IF_TYPE_STM1 && type != TRAILS_IF_TYPE_PW_TDM_PORT)
            return 9005;
    }
    int src = active_slot(t->SrcEdge.SlotId);
    int dst[3] = {0, active_slot(t->DestEdgeList[1].SlotId), active_slot(t->DestEdgeList[2].SlotId)};
    auto dest_in_src_slot = [&](uint32_t type) {
        for (int d = 1; d <= 2; d++)
            if (t->DestEdgeList[d].IfType == type && dst[d] == src)
                return true;
        return false;
    };
    // A radio, STM1 or PW source may not have a destination of its own type in its own slot; in
    // another slot the same type passes.
    switch (t->SrcEdge.IfType) {
    case TRAILS_IF_TYPE_RADIO: return dest_in_src_slot(TRAILS_IF_TYPE_RADIO) ? 9004 : 1;
    case TRAILS_IF_TYPE_LINE:
        // A line source in slot 3 with an STM1 destination in slot 3 gives 9018, while the same
        // pair in slot 2 passes. With the destination in slot 4 the limit does not apply.
        if (dest_in_src_slot(TRAILS_IF_TYPE_STM1) || dest_in_src_slot(TRAILS_IF_TYPE_PW_TDM_PORT))
            return src > 2 ? 9018 : 1;
        return 1;
    case TRAILS_IF_TYPE_STM1: return dest_in_src_slot(TRAILS_IF_TYPE_STM1) ? 9017 : 1;
    case TRAILS_IF_TYPE_PW_TDM_PORT: return dest_in_src_slot(TRAILS_IF_TYPE_PW_TDM_PORT) ? 9030 : 1;
    default: return 9005;
    }
}

// Checks the trail by itself, without comparing it with the table's rows. Returns 1 when legal, 0
// when refused, and -1 when the trail is null or protection-admin cannot be read.
int TRAILS_TrailIsLegal(ENTITY_ID id, const TRAILS_TrailStruct *t, int dests)
{
    if (t == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal:In...\n");
    char path[256];
    uint32_t admin = 0;
    if (NAMES_create_full_path("platform/mate-idu", 0, "protection-admin", 0, path) != 0 ||
        DM_IntGet(path, &admin, DO_DEF) != OK) {
        log_err("ERROR in  TRAILS_TrailIsLegal:DM_IntGet protection_admin failed");
        return -1;
    }
    int code = 0;
    static const uint8_t ILLEGAL[TRAILS_TRAIL_ID_MAX_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(t->Id, ILLEGAL, sizeof ILLEGAL) == 0) {
        DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal:Trail ID Illegal\n");
        code = 9000;
    }
    if (!sync_free(t->SrcEdge)) {
        DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal: ERR_TRAIL_SRC_IN_USE Src \n");
        code = 9014;
    }
    // Destinations start at index 1 and at most two are examined, only while no error stands.
    // Within one pass a later finding overwrites an earlier one, so a destination in sync use that
    // equals the source reports 9001, not 9015.
    for (int k = 1; k <= dests && k <= 2 && code == 0; k++) {
        const TRAILS_TrailEdgeStruct &d = t->DestEdgeList[k];
        if (!sync_free(d)) {
            DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal: ERR_TRAIL_DST_IN_USE Src \n");
            code = 9015;
        }
        if (TRAILS_AreTrailEdgesEqual(&t->SrcEdge, &d)) {
            DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal:ERR_TRAIL_DEST_EQUAL_SRC DestIndex(%d)\n", k);
            code = 9001;
            break;
        }
        // The same-slot rules below are for unprotected trails; protected ones get theirs from
        // TRAILS_CheckProtectedTrailDests.
        if (t->ProtectedTrail != TRAILS_PROTECTION_BARE)
            continue;
        int src_slot = active_slot(t->SrcEdge.SlotId);
        if (src_slot != active_slot(d.SlotId))
            continue;
        if (t->SrcEdge.IfType == d.IfType) {
            // Both tables are indexed by the shared IfType, so they must keep the order line,
            // radio, STM1, PW, and the range test must precede their use. STM1 to STM1 in one slot
            // gives 9017.
            static const int same[] = {9003, 9004, 9017, 9030};
            static const char *const names[] = {"LINE_TO_LINE", "RADIO_TO_RADIO", "STM_TO_STM", "PW_TO_PW"};
            if (d.IfType > TRAILS_IF_TYPE_PW_TDM_PORT)
                return 0;
            DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal:ERR_TRAIL_%s DestIndex(%d)\n", names[d.IfType], k);
            code = same[d.IfType];
        } else if (line_side(t->SrcEdge.IfType) && line_side(d.IfType)) {
            // Two different line-side types may meet in slot 0 or 1, and in slot 2 only under the
            // two protection values. Line to STM1 in slot 2 passes with admin 5 but gives 9018
            // with admin 0.
            bool allowed = src_slot == 0 || src_slot == 1 || (src_slot == 2 && (admin == PROT_1P1 || admin == PROT_2P0));
            if (!allowed)
                code = 9018;
        }
    }
    for (int k1 = 1; k1 <= dests && code == 0; k1++)
        for (int k2 = k1 + 1; k2 <= dests && k2 <= 2 && code == 0; k2++)
            if (TRAILS_AreTrailEdgesEqual(&t->DestEdgeList[k1], &t->DestEdgeList[k2])) {
                DM_LogMsg(id, DBG, "TRAILS_TrailIsLegal:ERR_TRAIL_DEST_EQUAL_DEST DestIndex(%d) DestIndex(%d)\n", k1, k2);
                code = 9002;
            }
    // Set for a legal trail as well, where the 0 clears a code left by an earlier call on the
    // thread.
    DM_ErrnoSet(code);
    return code == 0 ? 1 : 0;
}

int TRAILS_IsTrailIdInEntry(ENTITY_ID id, const char *trail_id, int row)
{
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    if (trail_id == nullptr || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0) {
        TRAILS_CONDITION();
        return 0;
    }
    // The length limit allows for an id that fills the whole field and has no terminating zero.
    return std::strncmp(t.Id, trail_id, TRAILS_TRAIL_ID_MAX_LEN) == 0 ? 1 : 0;
}

// Source and destinations of the row all count, so an interface used as a source in one trail
// cannot be a destination in another. A null edge or an unreadable row counts as no match.
int TRAILS_IsEdgeInEntry(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int row)
{
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    if (edge == nullptr || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0) {
        TRAILS_CONDITION();
        return 0;
    }
    return TRAILS_AreTrailEdgesEqual(edge, &t.SrcEdge) || TRAILS_AreTrailEdgesEqual(edge, &t.DestEdgeList[1]) ||
                   TRAILS_AreTrailEdgesEqual(edge, &t.DestEdgeList[2])
               ? 1
               : 0;
}

// Goes from the trail itself to the time slots, the board's role, the edges and last the table
// rows; the first refusal ends the check. Returns 1 when valid, 0 when refused, and -1 for a null
// trail or unreadable platform values.
int TRAILS_IsValidTrail(ENTITY_ID id, const TRAILS_TrailStruct *t, int dests)
{
    if (t == nullptr) {
        log_err("TRAILS_IsValidTrail: In TRAILS_IsValidTrail, TrailToValidatePtr == NULL");
        return -1;
    }
    int legal = TRAILS_TrailIsLegal(id, t, dests);
    if (legal == 0) {
        DM_LogMsg(id, DBG, "TRAILS_IsValidTrail:Trail Is Illegal and therefore invalid.\n ");
        return 0;
    }
    int prot = TRAILS_CheckProtectedTrailDests(id, t);
    if (TRAILS_IsProtected(t->ProtectedTrail) && prot != 1) {
        DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "TRAILS_IsValidTrail:Protected trails destination is not valid.\n ");
        DM_ErrnoSet(prot);
        return 0;
    }
    // The number of time slots needed depends on the trail's ends, so it is computed before asking
    // whether that many are free. A shortage gives 9006, while a table full of rows gives 9016.
    int required = TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, t, dests);
    if (TRAILS_VerifyAvailableTrailTS(id, required) != 0) {
        DM_LogMsg(id, DBG, "TRAILS_IsValidTrail: DB Full, not adding Trail.\n");
        DM_ErrnoSet(9006);
        return 0;
    }
    uint32_t hw_mode = 0, slot_id = 0, xc_role = 0;
    if (read_platform("/platform/idc-board/hw-mode", &hw_mode) != 0 ||
        read_platform("/platform/idc-board/slot-id", &slot_id) != 0 ||
        read_platform("/platform/idc-board/xc-role", &xc_role) != 0)
        return -1;
    bool standalone = hw_mode == 0;
    // hw-mode 0 is a stand-alone unit. hw-mode 1 with xc-role 1 is an extension, where no
    // shelf-wide trail may be defined, so this refuses whatever the edges are.
    if (hw_mode == 1 && xc_role == 1) {
        DM_LogMsg(id, DBG, "TRAILS_IsValidTrail: HwMode is XC (Extension) No (non-local) Trail Can be defined: ");
        return 0;
    }
    DM_LogMsg(id, DBG, standalone ? "TRAILS_IsValidTrail:HwMode is Standalone (All SlotIds Must Be 0):\n"
                                  : "TRAILS_IsValidTrail: HwMode is XC (Main) (All SlotIds Must not Be 0):\n");
    // Stand-alone units use slot 0 and shelves use nonzero ids. Slot 0 on a shelf's main unit is
    // refused with 9007 as a source and 9008 as a destination.
    auto slot_ok = [standalone](int32_t slot) { return standalone ? slot == 0 : slot != 0; };
    if (!slot_ok(t->SrcEdge.SlotId)) {
        DM_LogMsg(id, DBG, "Source Slot ID Failed\n");
        DM_ErrnoSet(9007);
        return 0;
    }
    int rc = TRAILS_EdgeIsLegal(id, &t->SrcEdge, standalone ? 1 : 0, 0);
    if (rc != 1) {
        DM_LogMsg(id, DBG, "Source Slot Alive or IF# Failed\n");
        DM_ErrnoSet(rc);
        return 0;
    }
    DM_LogMsg(id, DBG, "Source Passed\n");
    for (int k = 1; k <= dests && k <= 2; k++) {
        if (!slot_ok(t->DestEdgeList[k].SlotId)) {
            DM_LogMsg(id, DBG, "Destination Slot ID Failed\n");
            DM_ErrnoSet(9008);
            return 0;
        }
        rc = TRAILS_EdgeIsLegal(id, &t->DestEdgeList[k], standalone ? 1 : 0, 1);
        if (rc != 1) {
            DM_LogMsg(id, DBG, "Destination Slot Alive or IF# Failed\n");
            DM_ErrnoSet(rc);
            return 0;
        }
        DM_LogMsg(id, DBG, "Destination Passed\n");
    }
    int valid = 0;
    // Empty and partially written rows are neither compared nor counted.
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        valid++;
        if (TRAILS_IsTrailIdInEntry(id, t->Id, row)) {
            DM_LogMsg(id, DBG, "TRAILS_IsValidTrail: Trial ID %s is already in the DB.\n", t->Id);
            DM_ErrnoSet(9013);
            return 0;
        }
        if (TRAILS_IsEdgeInEntry(id, &t->SrcEdge, row)) {
            DM_LogMsg(id, DBG, "TRAILS_IsValidTrail: trail source already exists in the DB.\n");
            DM_ErrnoSet(9014);
            return 0;
        }
        for (int k = 1; k <= dests && k <= 2; k++)
            if (TRAILS_IsEdgeInEntry(id, &t->DestEdgeList[k], row)) {
                DM_LogMsg(id, DBG, "TRAILS_IsValidTrail: trail destination %d already exists in the DB.\n", k);
                DM_ErrnoSet(9015);
                return 0;
            }
    }
    // Tested after the scan, so a duplicate id or interface is reported before a full table.
    if (valid >= TRAILS_MAX_NUMBER_OF_TRAILS) {
        DM_LogMsg(id, DBG, "TRAILS_IsValidTrail:ERR_MAX_TRAIL_NUM_REACHED(%d)\n", valid);
        DM_ErrnoSet(9016);
        return 0;
    }
    return 1;
}
