// Keeping the units' local trail tables in step with the shelf: the re-creation of all trails
// of a slot when its unit comes back, changes its protection or holds the wrong number of
// trails, and the handlers of the notifications that report those events. The protection
// handlers also keep the cross-connect's protection bit and the masking of the trail failure
// alarm in step with the unit's protection state.
#define DM_LOG_FILE "Trails/trails_recreate"
#include "Trails/trails_shelf.h"

#include "IDC_Board/IDC_Board.h"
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

namespace {

constexpr int RM_TIMEOUT_MS = 5000;
// Until the first notifications arrive the copies read as disabled and standby. That does not make
// this unit the standby of a pair, since TRAILS_IsStandbyOfPair() also asks for a protected admin
// value, so dispatching is not held back at start.
std::atomic<uint32_t> prot_admin_copy{TRAILS_PROT_DISABLE};
std::atomic<uint32_t> prot_mode_copy{TRAILS_PROT_MODE_STANDBY};
// One word per slot at index slot - 1. TRAILS_ProcessAliveSlotPopulation() sets it when a unit
// comes alive while this unit is standby, and TRAILS_CheckSlotDispatchIndication() does the
// postponed work and clears it.
std::array<std::atomic<int>, TRAILS_SHELF_SLOTS> slot_dispatch_indication = {};

const char *admin_text(uint32_t admin)
{
    return admin == TRAILS_PROT_DISABLE ? "D" : admin == TRAILS_PROT_1P1 ? "1+1" : admin == TRAILS_PROT_2P2 ? "2+2" : "2+0";
}

// 2+2 does not count as a pair here, so under it a unit in standby mode still dispatches trails.
bool pair_protected(uint32_t admin) { return admin == TRAILS_PROT_1P1 || admin == TRAILS_PROT_2P0; }

uint32_t revertive_timeout(ENTITY_ID id)
{
    uint32_t timeout = 6;
    if (DM_IntGetByName(id, "trail-revertive-switch-timeout", 0, &timeout, DO_DEF) != OK) {
        TRAILS_Unexpected("DM_IntGetByName(trail-revertive-switch-timeout)", __LINE__);
        timeout = 6;
    }
    return timeout;
}

void empty_edge(TRAILS_TrailEdgeStruct &e)
{
    e.SlotId = -1;
    e.IfType = 0;
    e.IfNum = 0;
}

}  // namespace

uint32_t TRAILS_ProtAdminCopy() { return prot_admin_copy; }
uint32_t TRAILS_ProtModeCopy() { return prot_mode_copy; }
bool TRAILS_IsStandbyOfPair() { return pair_protected(prot_admin_copy) && prot_mode_copy == TRAILS_PROT_MODE_STANDBY; }

void TRAILS_ClearSlotDispatchIndication()
{
    for (auto &word : slot_dispatch_indication)
        word = 0;
}

// Returns 1 when a filled edge lies in the slot, 0 when none does and -1 for a null trail, so
// callers must compare with 1 instead of testing for non-zero. The destinations are entries 1 and
// 2 of the list; entry 0 is not looked at.
int TRAILS_IsSlotIdInTrail(int slot, const TRAILS_TrailStruct *t)
{
    if (t == nullptr) {
        log_err("(%s) in %s at %s line %d", "\"(TrailDataPtr == NULL)\"", __func__, DM_LOG_FILE, __LINE__);
        return -1;
    }
    for (const TRAILS_TrailEdgeStruct *e : {&t->SrcEdge, &t->DestEdgeList[1], &t->DestEdgeList[2]})
        if (!TRAILS_IsEmptyEdge(e) && e->SlotId == slot)
            return 1;
    return 0;
}

// Blanks the edges that lie in other slots, so that the unit is sent its own ends of the trail
// alone. The caller's record is changed in place.
int TRAILS_CraftTrailDataBySlotId(ENTITY_ID, TRAILS_TrailStruct *t, int slot)
{
    if (t == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    for (TRAILS_TrailEdgeStruct *e : {&t->SrcEdge, &t->DestEdgeList[1], &t->DestEdgeList[2]})
        if (e->SlotId != slot)
            empty_edge(*e);
    return 0;
}

// Walks the global table and dispatches to the unit the valid trails with an edge in the slot that
// stands for it, then sends the unit a mask of the rows it should hold. A failed row does not stop
// the walk; the dispatch results are ORed into the return value. The configuration lock is taken
// in here and held until the mask has been sent.
int TRAILS_CreateAllTrailsForSlotId(ENTITY_ID id, int slot)
{
    TRAILS_TrailStruct t;
    // One character per table row, row r at index r - 1: with rows 1 and 3 belonging to the unit
    // the text starts with 101. The extra byte ends the string that goes into the command.
    char mask[TRAILS_MAX_NUMBER_OF_TRAILS + 1];
    std::memset(mask, '0', TRAILS_MAX_NUMBER_OF_TRAILS);
    mask[TRAILS_MAX_NUMBER_OF_TRAILS] = '\0';
    if (TRAILS_MakeEmptyTrail(&t) != 0)
        return TRAILS_Unexpected("TRAILS_MakeEmptyTrail", __LINE__);
    int active = 0;
    // The translation has to be refreshed before the lookup, or a protection change since the last
    // refresh would select trails by the wrong slot. When slots 3 and 4 form a pair with 3 active,
    // a call for slot 4 matches trails with edges in slot 3 and dispatches them to unit 4.
    if (TRAILS_UpdateActiveSlotIdTranslationData(id) != 0)
        return TRAILS_Unexpected("TRAILS_UpdateActiveSlotIdTranslationData", __LINE__);
    if (TRAILS_GetActiveSlotId(slot, &active) != 0)
        return TRAILS_Unexpected("TRAILS_GetActiveSlotId", __LINE__);
    // Without the lock a command's change could interleave with the re-dispatch.
    if (TRAILS_ConfigChangeLock() != 0) {
        log_err(">>>>> TRAILS_CreateAllTrailsForSlotId: the configuration lock cannot be taken, SlotId(%d)", slot);
        return -1;
    }
    int result = 0;
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        uint32_t state = TRAILS_GetTrailRecordState(id, row);
        // A row being written (the storage's writes come without the configuration lock) may
        // already have reached the unit: the unit keeps its local row rather than sweeping it.
        if (state == TRAILS_PARTIAL_RECORD)
            mask[row - 1] = '1';
        if (state != TRAILS_VALID_RECORD)
            continue;
        TRAILS_MakeEmptyTrail(&t);
        if (TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
            TRAILS_Unexpected("TRAILS_GetTrailEntryFromDbByIndex", __LINE__);
        if (TRAILS_IsSlotIdInTrail(active, &t) != 1)
            continue;
        // Both numbers describe the whole trail, so they are taken before the next step blanks the
        // edges in other slots.
        int dests = TRAILS_GetNumOfDestinations(id, &t);
        int needed = TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, &t, dests);
        TRAILS_CraftTrailDataBySlotId(id, &t, active);
        int rc = TRAILS_DispatchTrailToLocalDb(id, &t, needed, row, dests, 1, slot, 1, prot_admin_copy, prot_mode_copy);
        result |= rc;
        TRAILS_LogTrailLine(2, &t, rc, row);
        // The row is marked even if its dispatch failed, because it belongs to the unit and must
        // not be swept by the check.
        mask[row - 1] = '1';
    }
    if (TRAILS_GetRole() != TRAILS_ROLE_STANDALONE && RM_IsConnected(slot)) {
        char command[256];
        std::snprintf(command, sizeof command, "%s %s", "perform-local-trail-consistency-check", mask);
        if (RM_ExecCommand(slot, TRAILS_ENTITY_PATH, command, RM_TIMEOUT_MS) != 0)
            TRAILS_Unexpected("RM_ExecCommand(perform-local-trail-consistency-check)", __LINE__);
    }
    if (TRAILS_ConfigChangeUnlock() != 0)
        TRAILS_Unexpected("TRAILS_ConfigChangeUnlock", __LINE__);
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG | TRAILS_INFO_DEBUG_FLAG,
              ">>>>> TRAILS_CreateAllTrailsForSlotId: %s SlotId(%d) ActiveSlot(%d)\n", result == 0 ? "OK" : "ERROR", slot,
              active);
    return result;
}

// Rebuilds both units of a protected pair. The lookup gives 0 for a slot without a mate, and then
// nothing is created, not even for the slot itself. Failures in either unit are reported but not
// returned.
int TRAILS_CreateAllTrailsForProtectedSlotId(ENTITY_ID id, int slot)
{
    if (TRAILS_UpdateActiveSlotIdTranslationData(id) != 0)
        return TRAILS_Unexpected("TRAILS_UpdateActiveSlotIdTranslationData", __LINE__);
    int mate = 0;
    if (TRAILS_GetMateSlotId(slot, &mate) != 0)
        return TRAILS_Unexpected("TRAILS_GetMateSlotId", __LINE__);
    if (mate == 0)
        return 0;
    if (TRAILS_CreateAllTrailsForSlotId(id, slot) != 0)
        TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
    if (TRAILS_CreateAllTrailsForSlotId(id, mate) != 0)
        TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
    return 0;
}

// Carries out the dispatches postponed while this unit was standby. A unit that is still standby
// of a pair returns at once and keeps the words set, so the protection handlers can call this
// without checking first. A word is cleared whatever the result for its slot; a failure shows in
// the return value.
int TRAILS_CheckSlotDispatchIndication(ENTITY_ID id)
{
    if (TRAILS_GetRole() == TRAILS_ROLE_STANDALONE || TRAILS_IsStandbyOfPair())
        return 0;
    int result = 0;
    for (int slot = 1; slot <= TRAILS_SHELF_SLOTS; slot++) {
        if (slot_dispatch_indication[slot - 1] == 0)
            continue;
        uint32_t admin = prot_admin_copy;
        DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG | TRAILS_INFO_DEBUG_FLAG,
                  ">>>>> TRAILS_CheckSlotDispatchIndication: SlotId %d ProtAd(%s) ProtMod(%s).\n", slot,
                  admin == TRAILS_PROT_DISABLE ? "Dis" : admin == TRAILS_PROT_1P1 ? "1+1" : admin == TRAILS_PROT_2P2 ? "2P2" : "2P0",
                  prot_mode_copy == TRAILS_PROT_MODE_ACTIVE ? "Act" : "Stby");
        int rc = TRAILS_CreateAllTrailsForSlotId(id, slot);
        if (rc != 0)
            TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
        result |= rc;
        slot_dispatch_indication[slot - 1] = 0;
    }
    return result;
}

// Mask -1 inhibits the events and -2 lets them through again, the same two values that the mode
// handler passes to DM_AlarmMaskByName(). Other values are refused before an event is touched. A
// failure on one event is reported and the rest are still handled.
int TRAILS_InhibitTrailsEvents(ENTITY_ID id, int mask)
{
    static const char *const EVENTS[] = {"trail-protected-switch",      "trail-id-mismatch-change",
                                         "invalid-trail-status-change", "trail-signal-degrade-change",
                                         "trail-excessive-BER-change",  "trail-signal-failure-change",
                                         "trail-RDI-detected-change"};
    if (mask != -1 && mask != -2)
        return -1;
    for (const char *name : EVENTS) {
        int rc = mask == -1 ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
        if (rc != OK)
            TRAILS_Unexpected(mask == -1 ? "DM_InhibitParam" : "DM_UninhibitParam", __LINE__);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Notification handlers

int TRAILS_ProcessAliveSlotPopulation(ENTITY_ID id, int slot, uint32_t value)
{
    bool alive = value == 1;
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, ">>>>> ProcessAliveSlotPopulation: SlotId %d Is %s Alive.\n", slot,
              alive ? "" : "Not");
    if (!alive)
        return 0;
    int own = IDC_BOARD_SlotId();
    uint32_t admin = prot_admin_copy;
    // In a pair the standby unit records the slot and leaves the dispatch for later, except for
    // its own slot. The active unit goes on, but does not configure its partner: slot 2 seen from
    // slot 1, or slot 1 seen from slot 2.
    if (pair_protected(admin)) {
        if (slot != own && prot_mode_copy == TRAILS_PROT_MODE_STANDBY) {
            if (slot >= 1 && slot <= TRAILS_SHELF_SLOTS)
                slot_dispatch_indication[slot - 1] = 1;
            DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG,
                      "Configuring not dispatched to slot (%d) due to protection config. ProtMode(%s) ProtAdmin(%s) "
                      "StoredNotifies(%d %d %d %d %d %d)\n",
                      slot, "S", admin_text(admin), slot_dispatch_indication[0].load(),
                      slot_dispatch_indication[1].load(), slot_dispatch_indication[2].load(),
                      slot_dispatch_indication[3].load(), slot_dispatch_indication[4].load(),
                      slot_dispatch_indication[5].load());
            return 0;
        }
        if ((own == 1 && slot == 2) || (own == 2 && slot == 1))
            return 0;
    }
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "AliveProcessSlotPopulation: Configuring...\n");
    if (TRAILS_CreateAllTrailsForSlotId(id, slot) != 0)
        return TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
    if (RM_IsConnected(slot)) {
        uint32_t timeout = revertive_timeout(id);
        DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "TRAILS_ProcessAliveSlotPopulation, sending timeout value %d to slot %d\n",
                  int(timeout), slot);
        char path[TRAILS_PATH_BUF];
        if (RM_IntSet(slot, TRAILS_ParamPath(path, "trail-revertive-switch-timeout", 0), timeout, DO_MEM, RM_TIMEOUT_MS) != 0)
            TRAILS_Unexpected("RM_IntSet(trail-revertive-switch-timeout)", __LINE__);
    }
    return 0;
}

int TRAILS_ProcessProtectionAdmin(ENTITY_ID id, int, uint32_t value)
{
    // The copy must be stored before the switch: TRAILS_CheckSlotDispatchIndication() reads it,
    // and with the old value a standby unit leaving protection would still take itself for the
    // standby of a pair and leave the recorded slots waiting.
    prot_admin_copy = value;
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "TRAILS_ProcessProtectionAdmin: SlotId %d Is %s Enabled.\n",
              IDC_BOARD_SlotId(), value == TRAILS_PROT_1P1 ? "" : "Not");
    switch (value) {
    case TRAILS_PROT_DISABLE:
        // Undoes the masking that the mode handler may have applied while the unit was standby;
        // that handler leaves the alarm alone once protection is disabled.
        if (DM_AlarmMaskByName(id, "failure-in-one-or-more-tdm-trails", 0, -2) != OK)
            return TRAILS_Unexpected("DM_AlarmMaskByName(failure-in-one-or-more-tdm-trails)", __LINE__);
        if (TRAILS_CheckSlotDispatchIndication(id) != 0)
            return TRAILS_Unexpected("TRAILS_CheckSlotDispatchIndication", __LINE__);
        if (HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_DISABLED) != 0)
            return TRAILS_Unexpected("HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_DISABLED)", __LINE__);
        return 0;
    case TRAILS_PROT_2P2:
        if (HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_DISABLED) != 0)
            return TRAILS_Unexpected("HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_DISABLED)", __LINE__);
        return 0;
    case TRAILS_PROT_1P1:
    case TRAILS_PROT_2P0:
        if (HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_ENABLED) != 0)
            return TRAILS_Unexpected("HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_ENABLED)", __LINE__);
        return 0;
    default:
        return 0;
    }
}

int TRAILS_ProcessProtectionMode(ENTITY_ID id, int, uint32_t value)
{
    prot_mode_copy = value;
    int mask = value == TRAILS_PROT_MODE_STANDBY ? -1 : -2;
    if (TRAILS_InhibitTrailsEvents(id, mask) != 0)
        return TRAILS_Unexpected("TRAILS_InhibitTrailsEvents(EntityId,ProtectionMask)", __LINE__);
    uint32_t admin = prot_admin_copy;
    if (admin != TRAILS_PROT_2P2 && !pair_protected(admin))
        return 0;
    if (DM_AlarmMaskByName(id, "failure-in-one-or-more-tdm-trails", 0, mask) != OK)
        return TRAILS_Unexpected("DM_AlarmMaskByName(failure-in-one-or-more-tdm-trails)", __LINE__);
    // On a change to active this releases the slots recorded during standby; on a change to
    // standby the call returns at once because the new mode is already stored.
    if (pair_protected(admin) && TRAILS_CheckSlotDispatchIndication(id) != 0)
        return TRAILS_Unexpected("TRAILS_CheckSlotDispatchIndication", __LINE__);
    return 0;
}

int TRAILS_ProcessMateCommFailure(ENTITY_ID id, int, const void *record)
{
    if (record == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    if (static_cast<const DM_AlarmNotify *>(record)->state == ALARM_RAISE &&
        TRAILS_PerformTrailDBConsistencyCheck(id) != 0)
        TRAILS_Unexpected("TRAILS_PerformTrailDBConsistencyCheck", __LINE__);
    return 0;
}

int TRAILS_ProcessExtensionProtectionAdmin(ENTITY_ID id, int slot, uint32_t value)
{
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "TRAILS_EXTENSIONS_PROTECTION_ADMIN_COOKIE(%s) in Slot(%d)\n",
              value == TRAILS_PROT_DISABLE ? "DIS" : "EN", slot);
    // The mode is consulted with protection on alone, since its copy starts as standby and would
    // otherwise stop an unprotected unit from acting.
    if (prot_admin_copy != TRAILS_PROT_DISABLE && prot_mode_copy != TRAILS_PROT_MODE_ACTIVE)
        return 0;
    // With protection enabled both units of the pair are rebuilt; with it disabled, just the slot
    // named in the notification.
    int rc = value != TRAILS_PROT_DISABLE ? TRAILS_CreateAllTrailsForProtectedSlotId(id, slot)
                                          : TRAILS_CreateAllTrailsForSlotId(id, slot);
    if (rc != 0)
        TRAILS_Unexpected(value != TRAILS_PROT_DISABLE ? "TRAILS_CreateAllTrailsForProtectedSlotId"
                                                      : "TRAILS_CreateAllTrailsForSlotId",
                          __LINE__);
    return 0;
}
