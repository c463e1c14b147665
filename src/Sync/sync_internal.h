// Shared inside the synchronisation module: its state, names and small readers.
#pragma once

#include "Sync/Sync.h"
#include "engine/engine.h"

#include <atomic>
#include <cstdint>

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

// The module's state; the counters and texts only on the module's engine (sync_serial).
struct SyncState {
    ENTITY_ID id = 0;
    std::atomic<DM_Engine *> engine{nullptr};  // the instance's compute, notifications and series
    int hold_off[SYNC_SOURCES] = {};  // 0 usable, -1 waiting, N seconds left
    std::atomic<int> active_status{SYNC_QUALITY_DNU};
    int fix_countdown = SYNC_FIX_PERIOD;
    int ssm_mask_counter = 0;
    char alarm_text[6][SYNC_ALARM_TEXT + 1] = {};
    int network = 0;  // 1 E1, 2 T1, other none
    std::atomic<int> tx_dispatches{0};  // runs of the SSM transmit timer that dispatched
};
SyncState &sync_state();

// Runs f on the module's engine, where its compute and notifications run, and returns its
// result: a source decision reads the stored records and writes them back, and a command,
// hook or timer that changes them must not land in between. In place on that thread and
// during start-up.
template <class F>
int sync_serial(F &&f)
{
    return DM_RunOnEngineCall(sync_state().engine.load(), f);
}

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

// The clock-source settings of a slot's unit that take the sync clock (slot 0: this unit).
// Missing neighbour modules on this unit read as "not set"; another unit's settings are read
// remotely. 0 or -1 (a failed read).
struct SyncClockSettings {
    int port = 0;            // the E1/T1 port that may take the sync clock
    bool port_sync = false;  // and its clock source is sync
    bool eth = false, stm_port = false, pw_ref = false;
    int vc = 0, pw_line = 0, channel = 0;
};
int sync_clock_settings(int slot, SyncClockSettings *c);

int sync_read_source(int instance, const char *param, SYNC_SOURCE *out);
// A set of shelf-wide source n that its hook accepted (the record is stored right after, on
// the setter's thread). The tick writes records back with their active mark; one such set
// that came while it wrote is put in place again (sync_compute.cpp).
void sync_note_source_set(int n, const SYNC_SOURCE &rec);
int sync_write_source(int instance, const char *param, const SYNC_SOURCE &in, uint32_t flags);
void SYNC_reset_sync_source(int n, SYNC_SOURCE *rec);

int SYNC_Compute(ENTITY_ID id);
int SYNC_compute_local_sync_source_status(ENTITY_ID id);
int SYNC_compute_local_sync_clock_status(ENTITY_ID id);
int SYNC_globalCompute(ENTITY_ID id);
int SYNC_update_clock_alarm(ENTITY_ID id, const char *alarm, int wanted, char *saved, const char *text);

// Hooks, notifications and the source commands' helpers.
int SYNC_SOURCE_set(ENTITY_ID id, int index, int len, const void *data);
int LOCAL_SYNC_SOURCE_set(ENTITY_ID id, int index, int len, const void *data);
int SYNC_ETHERNET_REGENERATOR_ADMIN_test(ENTITY_ID id, int index, uint32_t value);
int SYNC_ETHERNET_REGENERATOR_ADMIN_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_ELECT_GBE_DIRECTION_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_ESMC_ADMIN_test(ENTITY_ID id, int index, uint32_t value);
int SYNC_ESMC_ADMIN_set(ENTITY_ID id, int index, uint32_t value);
int LOCAL_SYNC_ETHERNET_SSM_TX_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_remove_illegal_sync_sources(ENTITY_ID id, int slot);
int SYNC_Notify(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type, void *data);
int SYNC_init_subscribe(ENTITY_ID id);
int SYNC_delete_sync_source(int index);

// SSM over the radio.
struct DM_Timer;
int SYNC_read_ssm_from_src();
int SYNC_dispatchSsmTx(int quality, int slot);
int SYNC_set_regenerator_ssm_tx(int quality);
int SYNC_ssm_timer_start();
void SYNC_SSM_TX_timer_func(DM_Timer *timer, void *arg);
int SYNC_debug_HW_show_ssm_tx();

// The hardware dumps of the debug commands: the local sources' paths toward the backplane,
// this unit's sync-timed clock paths, the synchronous-Ethernet registers. 0, or -1 after a
// failed read (its line printed).
int SYNC_debug_HW_show_sync_source();
int SYNC_debug_HW_show_clock_source();
int SYNC_debug_synce_hw_dump();

// The commands of the entity type (registered with it).
struct MK_COMMAND;
extern const MK_COMMAND SYNC_COMMANDS[];
extern const int SYNC_COMMAND_COUNT;
