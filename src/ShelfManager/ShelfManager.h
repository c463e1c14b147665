// What other modules ask of the shelf manager ("platform/shelf-manager"): the shelf's view of
// its six slots on the main unit, and the remote engine daemon every shelf unit runs.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The "shelf-manager" entity type (tree builder): 0, or -1 at the first row that cannot be
// made. The instance under "/platform" with its "remote-vrex" child: the id, or -1.
int SHELF_MANAGER_CreateEntity();
int SHELF_MANAGER_CreateInstance(ENTITY_ID parent);

// Whether a slot (0..6) answers over the internal network: slot 0 or a nonzero force gives 1
// without a read, else "alive-slot-population" of the slot. 0, or -1 for a bad slot, a
// missing out-parameter or a failed read (logged).
int SHELF_MANAGER_GetAliveSlotPopulation(int slot, int force, int *alive);

// -1 while some present slot has neither two successful nor two failed remote requests yet,
// else 0: the first shelf-wide work waits until every present slot was tried.
int SHELF_MANAGER_CheckSlotsCommReady();

// Starts the remote engine daemon once the unit's protection allows it, or again when it has
// gone (a signal-0 probe of its saved pid). 0, or -1 (logged) when it could not be started.
int SHELF_MANAGER_ActivateRemoteServer(ENTITY_ID id);

// 1 once the shelf manager has started the remote engine daemon, else 0: a flag read
// without side effects. A unit without the shelf manager never starts it.
int SHELF_MANAGER_IsRemoteServerActive();
// The shelf manager records that it started the daemon (1) or that it has gone (0).
void SHELF_MANAGER_SetRemoteServerActive(int active);

// Runs a command line on the instance at path of every connected slot from first to last
// but this unit's own; a failure is logged and the loop goes on. Always 0.
int SHELF_MANAGER_ExecOnUnits(const char *path, const char *line, int first, int last, int timeout_ms);
// *count = the other connected units whose software install is in progress; 1 when above 0.
int SHELF_MANAGER_OtherUnitsInstalling(int *count);
