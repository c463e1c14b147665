// Shared state and helpers of the shelf manager's sources (not for other modules).
#pragma once

#include "engine/module_kit.h"

#include <atomic>
#include <cstdint>

constexpr int SHELF_SLOTS = 6;
constexpr int SHELF_RM_TIMEOUT_MS = 5000;

extern const char *const SHELF_MANAGER;
extern const char *const SHELF_PATH;

// The module's state: words the compute, Notify and command handlers share.
struct ShelfState {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<uint32_t> counter{1};        // compute ticks (seconds)
    std::atomic<uint32_t> sync_interval{5};  // seconds between two slots' time syncs
    std::atomic<uint32_t> cycle_end{0};      // end of the open time-sync cycle, 0 none
    std::atomic<int> first_pass{1};          // the alive update has not run over all slots
    std::atomic<uint32_t> failed_units{0};   // bit n-1: unit n's archive step failed
    std::atomic<int> time_set_timeout_s{15};
};
ShelfState &shelf_state();

int shelf_log_unexpected(const char *call, int line);
// The unit's protection: admin and mode ("disable"/"active" without the protection module).
int shelf_protection(uint32_t *admin, uint32_t *mode);
bool shelf_protected_admin(uint32_t admin);
// This unit's slot (1..6; 0 stand-alone).
int shelf_own_slot();
// 1 when the slot is this unit or its remote link is up.
bool shelf_slot_reachable(int slot);
// The slot's number as the alarms' text.
const char *shelf_slot_text(int slot);

// Shelf data and protection checks of the extension pairs.
int ShelfManager_UpdateShelfDataFromSlots(ENTITY_ID id);
int ShelfManager_Update_Prot_Admin_And_Mode_Mismatches(ENTITY_ID id);
int ShelfManager_Update_BP_LOF(ENTITY_ID id, uint32_t admin, uint32_t mode);

// Unit operations: time synchronisation, resets, versions, remote status.
int ShelfManager_TimeSynchronize(ENTITY_ID id, int slot);
int ShelfManager_Notify(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t tag, int type,
                        void *data);
int ShelfManager_InitSubscribe(ENTITY_ID id);
int UNIT_VERSIONS_get(ENTITY_ID id, int index, int len, void *dst);
int UNIT_VERSIONS_convert(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int SHELF_MANAGER_reset_unit(uint32_t id, int argc, char **argv);
int SHELF_MANAGER_reset_shelf(uint32_t id, int argc, char **argv);
int SHELF_MANAGER_reset_extensions(uint32_t id, int argc, char **argv);
int SHELF_MANAGER_shelf_versions(uint32_t id, int argc, char **argv);
int ShelfManager_SHELF_REMOTE_STATUS(uint32_t id, int argc, char **argv);

// Configuration archives of the shelf.
int initConfigBackup(ENTITY_ID id);
int UNIT_CONFIG_BACKUP_get(ENTITY_ID id, int index, int len, void *dst);
int UNIT_CONFIG_BACKUP_convert(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int ShelfManager_CONFIG_BACKUP(uint32_t id, int argc, char **argv);
int ShelfManager_CONFIG_RESTORE(uint32_t id, int argc, char **argv);
int ShelfManager_SHELF_INFO_CREATE(uint32_t id, int argc, char **argv);
int SHELF_MANAGER_cfg_backup_show(uint32_t id, int argc, char **argv);
