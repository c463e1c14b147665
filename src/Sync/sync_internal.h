// Shared inside the synchronisation module: its state, names and small readers.
#pragma once

#include "Sync/Sync.h"

#include <cstdint>
#include <mutex>

constexpr uint32_t SYNC_DEBUG_FLAG_GENERAL = 0x10000000, SYNC_DEBUG_FLAG_SPECIFIC = 0x20000000,
                   SYNC_DEBUG_FLAG_INIT = 0x01000000, SYNC_DEBUG_FLAG_SYNC_SRC = 0x02000000,
                   SYNC_DEBUG_FLAG_CLK_SRC = 0x04000000, SYNC_DEBUG_FLAG_COMPUTE = 0x00100000,
                   SYNC_DEBUG_FLAG_LOCAL_COMPUTE = 0x00200000, SYNC_DEBUG_FLAG_PARAM_COMPUTE = 0x00400000,
                   SYNC_DEBUG_FLAG_MUTEX = 0x00800000;

constexpr int SYNC_QUALITY_FAILURE = 16, SYNC_QUALITY_DNU = 15;
constexpr int SYNC_FIX_PERIOD = 300;
constexpr int SYNC_ALARM_TEXT = 50;

extern const char *const SYNC_ENTITY;
extern const char *const SYNC_PATH;
extern const char *const SYNC_SOURCE_PARAM;
extern const char *const LOCAL_SYNC_SOURCE_PARAM;

// The module's state; the counters and texts only under `lock`.
struct SyncState {
    ENTITY_ID id = 0;
    std::recursive_mutex lock;
    int hold_off[SYNC_SOURCES] = {};  // 0 usable, -1 waiting, N seconds left
    int active_status = SYNC_QUALITY_DNU;
    int fix_countdown = SYNC_FIX_PERIOD;
    int ssm_mask_counter = 0;
    char alarm_text[6][SYNC_ALARM_TEXT + 1] = {};
    int network = 0;  // 1 E1, 2 T1, other none
};
SyncState &sync_state();

// The "returned unexpected value" line of the module; -1.
int sync_unexpected(const char *call, int line);
int sync_default_quality();

// Readers: a path of this unit; a setting of a neighbour module that may not be built yet
// (missing: 0, without a log line); a path of another slot's unit (own slot or 0: local).
int sync_get(const char *path, uint32_t *value);
uint32_t sync_setting(const char *path);
int sync_slot_get(int slot, const char *path, uint32_t *value);
int sync_alarm_raised(const char *path);  // 1 raised, 0 clear or unreadable
int sync_own_slot();
bool sync_unit_is_extension();
bool sync_has_pw_card();
// Protection of this unit: admin (2, 5 a mate) and mode (1 standby). 0 or -1.
int sync_protection(uint32_t *admin, uint32_t *mode);
// The main unit that is the standby of its protected pair: 1, 0, or -1 (read failed).
int sync_is_standby_main();

int sync_read_source(int instance, const char *param, SYNC_SOURCE *out);
int sync_write_source(int instance, const char *param, const SYNC_SOURCE &in, uint32_t flags);
void SYNC_reset_sync_source(int n, SYNC_SOURCE *rec);

int SYNC_Compute(ENTITY_ID id);
int SYNC_compute_local_sync_source_status(ENTITY_ID id);
int SYNC_compute_local_sync_clock_status(ENTITY_ID id);
int SYNC_globalCompute(ENTITY_ID id);
int SYNC_update_clock_alarm(ENTITY_ID id, const char *alarm, int wanted, char *saved, const char *text);
