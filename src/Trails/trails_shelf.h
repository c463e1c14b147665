// What the shelf keeping of the trails shares inside the module: the slot translation, the
// pass over the trail table, the re-creation of a slot's trails, the notification handlers,
// the start-up deletion of half-written rows and the extension consistency check.
#pragma once

#include "Trails/trails_internal.h"

#include <cstdint>

constexpr int TRAILS_SHELF_SLOTS = 6;
// Protection admin and mode values of the unit (the mate-idu's).
constexpr uint32_t TRAILS_PROT_1P1 = 2, TRAILS_PROT_DISABLE = 3, TRAILS_PROT_2P2 = 4, TRAILS_PROT_2P0 = 5;
constexpr uint32_t TRAILS_PROT_MODE_ACTIVE = 0, TRAILS_PROT_MODE_STANDBY = 1;

// The last notified protection admin (starts 3) and mode (starts 1).
uint32_t TRAILS_ProtAdminCopy();
uint32_t TRAILS_ProtModeCopy();
// Admin 2 or 5 with mode 1.
bool TRAILS_IsStandbyOfPair();

// Refreshes the active and mate slot tables from the cross-connect's protection registers and
// the alive population (main units only; 0 elsewhere). 0 or -1 (tables unchanged).
int TRAILS_UpdateActiveSlotIdTranslationData(ENTITY_ID id);
// One pass over the trail table (main and stand-alone units). 0 or -1.
int TRAILS_ProcessTrails(ENTITY_ID id);
// The steps of the pass, callable on their own.
int TRAILS_PrepareAllRmVrexParams(ENTITY_ID id);
int TRAILS_HandleTrailServiceStatus(ENTITY_ID id, int row, const TRAILS_TrailStruct *trail, uint8_t *changes,
                                    uint32_t *failure, bool standalone, bool valid);
int TRAILS_UpdateProtectedTrailStatus(ENTITY_ID id, int row, const TRAILS_TrailStruct *trail, bool standalone);
int TRAILS_CheckIllegalTrailBetweenMates(ENTITY_ID id, const TRAILS_TrailStruct *trail, int32_t status[7],
                                         bool standalone);
int TRAILS_CheckSingleTrailInterfaceMapping(ENTITY_ID id, const TRAILS_TrailStruct *trail, int32_t status[7],
                                            bool standalone);
int TRAILS_GetTrailEdgeSlotsForCount(ENTITY_ID id, const TRAILS_TrailStruct *trail, uint32_t counters[7]);
// Compares the main's per-slot row counts with the far units' own, as the pass's exchange
// (TRAILS_PrepareAllRmVrexParams) read them; a mismatch that holds for a while is notified.
int TRAILS_HandleLocalAndGlobalCRCMismatch(ENTITY_ID id, const uint32_t global[7]);
// A row's lock without waiting: 0 taken, -1 busy.
int TRAILS_TryLockGlobalRow(int row);
// Clears the slots waiting for re-creation (start-up).
void TRAILS_ClearSlotDispatchIndication();
// Slots 0..6 that the trail names in the multi-database map (each edge's slot and its mate).
int TRAILS_GetTrailEdgeSlots(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests, uint32_t slots[7]);

// Re-dispatches every valid trail with an edge on the slot's active slot to the unit in the
// slot, then has that unit drop every other local row. The OR of the dispatches, or -1.
int TRAILS_CreateAllTrailsForSlotId(ENTITY_ID id, int slot);
// The same for the slot and its protected mate; 0 when it has none.
int TRAILS_CreateAllTrailsForProtectedSlotId(ENTITY_ID id, int slot);
int TRAILS_CraftTrailDataBySlotId(ENTITY_ID id, TRAILS_TrailStruct *trail, int slot);
int TRAILS_IsSlotIdInTrail(int slot, const TRAILS_TrailStruct *trail);
// Re-creates the slots an alive notification was held back for while this unit was standby.
int TRAILS_CheckSlotDispatchIndication(ENTITY_ID id);
// -1 inhibits the seven trail events, -2 releases them; -1 for any other mask.
int TRAILS_InhibitTrailsEvents(ENTITY_ID id, int mask);

// The notification handlers; data is the set's new value or the alarm record.
int TRAILS_ProcessAliveSlotPopulation(ENTITY_ID id, int slot, uint32_t value);
int TRAILS_ProcessProtectionAdmin(ENTITY_ID id, int slot, uint32_t value);
int TRAILS_ProcessProtectionMode(ENTITY_ID id, int slot, uint32_t value);
int TRAILS_ProcessMateCommFailure(ENTITY_ID id, int slot, const void *record);
int TRAILS_ProcessExtensionProtectionAdmin(ENTITY_ID id, int slot, uint32_t value);

// Deletes the partial rows of the trail table (nothing on an extension). The OR of the deletes.
int TRAILS_PerformTrailDBConsistencyCheck(ENTITY_ID id);

// Command handlers of the command table.
int TRAILS_PerformLocalTrailDBConsistencyCheck(uint32_t id, int argc, char **argv);
int TRAILS_ShowTrailsStatisticsCmd(uint32_t id, int argc, char **argv);
int TRAILS_ShowLocalTrailsStatisticsCmd(uint32_t id, int argc, char **argv);
