// The sync entity: vocabularies of the two networks, the parameters with their simple hooks,
// the alarms and events, the engine of its own, and Init with the repair of stored sources.
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "start/global.h"

#include <cstdio>
#include <cstring>

// Gives the DM engine its sync entity: the parameter, alarm and event tables, the set and get
// hooks, and an init that brings stored settings in line with the unit. SYNC_CreateEntity reads
// the TDM network type first, since the E1 or T1 status rows are chosen by it; SYNC_CreateInstance
// then builds an engine with its queues and binds the instance to it. The entity id, the network
// and the engine pointer live in one shared SyncState, and the name, rank and default-quality
// lookups follow its network. Source records pass through sync_read_source and sync_write_source,
// which look the entity up by path while the id is 0.
const char *const SYNC_ENTITY = "sync";
const char *const SYNC_PATH = "/interfaces/sync";
const char *const SYNC_SOURCE_PARAM = "sync-source";
const char *const LOCAL_SYNC_SOURCE_PARAM = "local-sync-source";

namespace {

// ---------------------------------------------------------------------------------------
// Vocabularies

const char *const E1_QUALITY[17] = {"Automatic", "N/A", "G.811", "N/A", "SSU-A", "N/A", "N/A", "N/A", "SSU-B",
                                    "N/A", "N/A", "G.813/8262", "N/A", "N/A", "N/A", "DO-NOT-USE", "Failure"};
// Indexed by quality code 0 to 16, as E1_QUALITY is. Codes unused on a network read "N/A", and
// set-sync-source refuses a word that resolves to one. Code 7, for example, is Stratum2 here but
// N/A on an E1 unit.
const char *const T1_QUALITY[17] = {"Automatic", "PRS", "N/A", "N/A", "TransitNode", "N/A", "N/A", "Stratum2", "N/A",
                                    "N/A", "Stratum3", "N/A", "SMC", "Stratum3E", "UNKNOWN", "DO-NOT-USE", "Failure"};
// Rank of each quality code, from G.811 (code 2, rank 1) to Failure (code 16, rank 16). 255 stands
// exactly at the codes E1_QUALITY calls "N/A", so the two tables must change together.
const int E1_ORDER[17] = {0, 255, 1, 255, 2, 255, 255, 255, 3, 255, 255, 4, 255, 255, 255, 15, 16};
// Rank does not follow the code here: Stratum2 (code 7) ranks 2, ahead of TransitNode (code 4) at
// 3, and Stratum3E (code 13) ranks 4, ahead of Stratum3 (code 10) at 5. Comparing raw codes would
// give another order.
const int T1_ORDER[17] = {0, 1, 255, 255, 3, 255, 255, 2, 255, 255, 5, 255, 6, 4, 7, 15, 16};
// Positions 0 to 6 are the interface type codes; position 7 is the answer for a larger code. The
// T1 table must keep the same positions.
const char *const E1_IF_TYPES[8] = {"E1", "Radio Channel", "STM-1 VC", "PW Line", "STM-1", "Ethernet", "PW Reference",
                                    "Unknown"};
const char *const T1_IF_TYPES[8] = {"T1", "Radio Channel", "OC3 VC", "PW Line", "OC3", "Ethernet", "PW Reference",
                                    "Unknown"};

// Hands back the stored type unchecked. Values other than 1 (E1) and 2 (T1) are left to the
// callers: SYNC_CreateEntity refuses them, SYNC_Init logs them and goes on.
int read_network()
{
    uint32_t type = 0;
    if (DM_IntGet("platform/inventory/type-of-tdm-interfaces", &type, DO_DEF) != OK)
        return ERROR;
    return int(type);
}

// ---------------------------------------------------------------------------------------
// Simple hooks

int ACTIVE_SYNC_SOURCE_set(ENTITY_ID id, int, uint32_t value)
{
    // The parameter is unsigned, so "no active source" arrives as 0xFFFFFFFF and is recognised by
    // reading it as the signed -1.
    if (int32_t(value) == -1)
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "\nDEBUG: ACTIVE_SYNC_SOURCE_set - NONE \n");
    else
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "\nDEBUG: ACTIVE_SYNC_SOURCE_set - %d \n", int(value));
    return OK;
}

// Traces the change and accepts it whatever the value, so this hook cannot refuse a status.
int SYNC_SOURCE_STATUS_set(ENTITY_ID id, int index, uint32_t value)
{
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_SOURCE_STATUS_set - instance %d. Set to %d (%s)\n", index,
              int(value), SYNC_quality_str(value));
    return OK;
}

// Besides the trace, sends the sync-source-if-status event, whose text takes the instance as %1
// and the quality name as %2: instance 2 with code 4 on E1 gives "Sync source 2 status changed to
// SSU-A". An event that cannot be sent is logged and the set still succeeds.
int LOCAL_SYNC_SOURCE_STATUS_set(ENTITY_ID id, int index, uint32_t value)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", index);
    if (DM_EventSetByName(id, "sync-source-if-status", 1, number, SYNC_quality_str(value)) != OK)
        sync_unexpected("DM_EventSetByName(id, SYNC_SOURCE_IF_STATUS, ...)", __LINE__);
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: LOCAL_SYNC_SOURCE_STATUS_set - instance %d. Set to %d (%s)\n",
              index, int(value), SYNC_quality_str(value));
    return OK;
}

int LOCAL_SYNC_SSM_TX_set(ENTITY_ID id, int, uint32_t value)
{
    // The low byte goes out with bit 7 set on every write: code 11 (0x0B) becomes 0x8B.
    uint8_t reg = uint8_t((value & 0xFF) | 0x80);
    if (HW_API_COMMON_set_ssm_tx_reg(reg) != OK) {
        log_err("LOCAL_SYNC_SSM_TX_set: failed to write to FPGA:SSM_TX_REG");
        return ERROR;
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: LOCAL_SYNC_SSM_TX_set. Set to 0x%2x \n", unsigned(reg));
    return OK;
}

// The byte is passed on as the hardware call delivers it, with no bit masked off, which is why its
// row allows 0 to 255 and not the 1 to 15 of the transmit setting. On a failed read the caller's
// value is left as it was.
int LOCAL_SYNC_DEBUG_SSM_TX_get(ENTITY_ID, int, uint32_t *value)
{
    uint8_t reg = 0;
    if (HW_API_COMMON_get_local_sync_ssm_tx(&reg) != OK) {
        log_err("LOCAL_SYNC_DEBUG_SSM_TX_get: failed to read from FPGA:SSM_TX_REG");
        return ERROR;
    }
    *value = reg;
    return OK;
}

// The direction asked for is not looked at: the test depends on the board alone, and an answer
// other than 1 refuses both directions.
int SYNC_ELECT_GBE_DIRECTION_test(ENTITY_ID, int, uint32_t)
{
    return INVENTORY_IsBoardSubTypeAbove4() == 1 ? OK : ERROR;
}

// Turns a record into text when dir is non-zero, and text into a record when it is 0. The two
// formats must keep the same field order, and the blank after each "=" matters: the parser skips a
// label as one word with %*s. A line looks like "id= 1 valid= 1 source= 3 1 7 index= 0 active= 0
// quality= 11".
int SYNC_SOURCE_Viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    auto *rec = static_cast<SYNC_SOURCE *>(value);
    if (dir != 0) {
        std::snprintf(text, size_t(len), "id= %d valid= %d source= %d %d %d index= %d active= %d quality= %d",
                      int(rec->priority), int(rec->valid), int(rec->sync_edge.SlotId), int(rec->sync_edge.IfType),
                      int(rec->sync_edge.IfNum), int(rec->trail_index), int(rec->active), int(rec->quality));
        return OK;
    }
    // Clearing the record and starting the locals at 0 gives a short or malformed text a defined
    // result: sscanf stops at the first mismatch and the fields after it stay 0.
    std::memset(rec, 0, sizeof *rec);
    int priority = 0, valid = 0, slot = 0, type = 0, num = 0, index = 0, active = 0, quality = 0;
    std::sscanf(text, "%*s %d %*s %d %*s %d %d %d %*s %d %*s %d %*s %d", &priority, &valid, &slot, &type, &num, &index,
                &active, &quality);
    rec->priority = uint8_t(priority);
    rec->valid = uint32_t(valid);
    rec->sync_edge = {uint32_t(slot), uint32_t(type), uint32_t(num)};
    rec->trail_index = uint32_t(index);
    rec->active = uint8_t(active);
    rec->quality = uint16_t(quality);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const enable_names[] = {"enable", "disable"};
const char *const direction_names[] = {"line-to-radio", "radio-to-line"};
const char *const service_names[] = {"Clear", "Errored"};

// Both source buffers hold the same record size and differ in their set hook, so a write to the
// shelf-wide source and one to the slot's local source set off different work.
const DM_BUFFER_DESC source_desc = {SYNC_SOURCE_SIZE, SYNC_SOURCE_set, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC local_source_desc = {SYNC_SOURCE_SIZE, LOCAL_SYNC_SOURCE_set, nullptr, nullptr, nullptr, 0, nullptr};
// -1 is both the default and the lowest value, so the parameter starts with no active source; 1 to
// 4 name one.
const DM_INT_DESC active_desc = {ACTIVE_SYNC_SOURCE_set, nullptr, nullptr, uint32_t(-1), uint32_t(-1), 4, 1, 0,
                                 nullptr, 0, nullptr};
// The default 11 is G.813/8262, and the 12 of the T1 rows is SMC: the same codes
// sync_default_quality returns. Change them together.
const DM_INT_DESC e1_status_desc = {SYNC_SOURCE_STATUS_set, nullptr, nullptr, 11, 0, 16, 0, 17, E1_QUALITY, 0, nullptr};
const DM_INT_DESC t1_status_desc = {SYNC_SOURCE_STATUS_set, nullptr, nullptr, 12, 0, 16, 0, 17, T1_QUALITY, 0, nullptr};
const DM_INT_DESC e1_local_status_desc = {LOCAL_SYNC_SOURCE_STATUS_set, nullptr, nullptr, 11, 0, 16, 0, 17,
                                          E1_QUALITY, 0, nullptr};
const DM_INT_DESC t1_local_status_desc = {LOCAL_SYNC_SOURCE_STATUS_set, nullptr, nullptr, 12, 0, 16, 0, 17,
                                          T1_QUALITY, 0, nullptr};
// Seconds from 0 to 1800; view-sync-source shows 0 as the timer being off.
const DM_INT_DESC revertive_desc = {nullptr, nullptr, nullptr, 0, 0, 1800, 0, 0, nullptr, 0, nullptr};
// 0 is automatic and 1 to 4 force that source, as set-sync-mode stores them.
const DM_INT_DESC node_mode_desc = {nullptr, nullptr, nullptr, 0, 0, 5, 0, 0, nullptr, 0, nullptr};
// The two names start at value 2: 2 is enable and 3 is disable. The default is 3, which is also
// what SYNC_Init writes to switch the regenerator off.
const DM_INT_DESC regenerator_desc = {SYNC_ETHERNET_REGENERATOR_ADMIN_set, nullptr, SYNC_ETHERNET_REGENERATOR_ADMIN_test,
                                      3, 2, 0, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC esmc_desc = {SYNC_ESMC_ADMIN_set, nullptr, SYNC_ESMC_ADMIN_test, 3, 2, 0, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC regenerator_ssm_desc = {nullptr, nullptr, nullptr, 3, 2, 0, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC direction_desc = {SYNC_ELECT_GBE_DIRECTION_set, nullptr, SYNC_ELECT_GBE_DIRECTION_test, 0, 0, 0, 0, 2, direction_names,
                                    0, nullptr};
// The default 1 is "Errored", so the service does not read as clear before a status has been set.
const DM_INT_DESC service_desc = {nullptr, nullptr, nullptr, 1, 0, 0, 0, 2, service_names, 0, nullptr};
// Starts at 15, DO-NOT-USE in both vocabularies. The range begins at 1, which leaves out code 0
// (Automatic), a configuration word and not a quality to send.
const DM_INT_DESC ssm_tx_desc = {LOCAL_SYNC_SSM_TX_set, nullptr, nullptr, 15, 1, 15, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC eth_ssm_tx_desc = {LOCAL_SYNC_ETHERNET_SSM_TX_set, nullptr, nullptr, 15, 1, 15, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC debug_ssm_tx_desc = {nullptr, LOCAL_SYNC_DEBUG_SSM_TX_get, nullptr, 0, 0, 255, 0, 0, nullptr, 0,
                                       nullptr};

// The rows are split in groups because the status rows in the middle depend on the network;
// SYNC_CreateEntity joins head, status and tail. The shelf-wide source is persistent, the per-slot
// local one is not.
const MK_PARAM head_params[] = {
    MK_Viewer(MK_Buffer(SYNC_SOURCE_PARAM, "Synchronization source", PARAM_PERSISTANCE | PARAM_SKIP_INIT, 5,
                        &source_desc, SYNC_SOURCES),
              SYNC_SOURCE_Viewer),
    MK_Int("active-sync-source", "Active synchronization source", MATE_SYNC_PARAM, 0, &active_desc),
    MK_Viewer(MK_Buffer(LOCAL_SYNC_SOURCE_PARAM, "Local sync-source (for each slot)", PARAM_SKIP_INIT, 5, &local_source_desc,
                        SYNC_SOURCES),
              SYNC_SOURCE_Viewer),
};
const MK_PARAM e1_status_params[] = {
    MK_Int("sync-source-status", "sync-source status (main only)", MATE_SYNC_PARAM | PARAM_SKIP_INIT, 5,
           &e1_status_desc, SYNC_SOURCES),
    MK_Int("local-sync-source-status", "Local sync-source status (for each slot)", PARAM_SKIP_INIT, 5,
           &e1_local_status_desc, SYNC_SOURCES),
};
// Same parameter names as the E1 group, with T1 defaults and names. One of the two groups is
// registered, so readers use one path on either network.
const MK_PARAM t1_status_params[] = {
    MK_Int("sync-source-status", "sync-source status (main only)", MATE_SYNC_PARAM | PARAM_SKIP_INIT, 5,
           &t1_status_desc, SYNC_SOURCES),
    MK_Int("local-sync-source-status", "Local sync-source status (for each slot)", PARAM_SKIP_INIT, 5,
           &t1_local_status_desc, SYNC_SOURCES),
};
// The operator's settings here carry PARAM_PERSISTANCE; the service status and the SSM values do
// not, as they are worked out or read again at run time.
const MK_PARAM tail_params[] = {
    MK_Int("sync-source-revertive-timer",
           "Time to prevent revert of Sync. source after switch in Sync. sources occured", PARAM_PERSISTANCE, 2,
           &revertive_desc),
    MK_Int("sync-node-mode", "Sync node mode", PARAM_PERSISTANCE, 5, &node_mode_desc),
    MK_Int("sync-source-regenerator-admin", "Ethernet Sync. Regenerator Mode admin.",
           PARAM_PERSISTANCE | PARAM_SKIP_INIT, 2, &regenerator_desc),
    MK_Int("esmc-admin", "Enable disable sending of ESMC messages", PARAM_PERSISTANCE, 2, &esmc_desc),
    MK_Int("sync-ethernet-regenerator-ssm-admin", "Ethernet Sync. Regenerator SSM support admin.", PARAM_PERSISTANCE,
           2, &regenerator_ssm_desc),
    MK_Int("sync-electrical-gbe-direction",
           "Electrical GBE direction in Ethernet Sync. (Line to Radio/Radio to Line).",
           PARAM_PERSISTANCE | PARAM_SKIP_INIT, 2, &direction_desc),
    MK_Int("local-sync-service-status",
           "Local aggregated status of all the clock sources that use sync. (for each slot) - ", 0, 5, &service_desc),
    MK_Int("local-sync-ssm-tx", "local sync ssm tx", PARAM_NO_CHANGE, 0, &ssm_tx_desc),
    MK_Int("local-sync-ethernet-ssm-tx", "local sync ethernet ssm tx", PARAM_NO_CHANGE, 0, &eth_ssm_tx_desc),
    MK_Int("local-sync-debug-ssm-tx", "local sync debug ssm tx", PARAM_GETBYHOOK, 5, &debug_ssm_tx_desc),
};

// The whole text is the argument given when the alarm is raised; for sync-node-mode-forced that is
// the source number typed in set-sync-mode.
const DM_ALARM_DESC alarm_desc = {"%1", nullptr, 2, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC switch_desc = {};
const DM_ALARM_DESC if_status_desc = {"Sync source %1 status changed to %2", nullptr, 5, nullptr, 1, 1, 0, 0, nullptr,
                                      nullptr, nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC system_clock_desc = {"System clock quality changed to %1", nullptr, 5, nullptr, 1, 1, 0, 0, nullptr,
                                         nullptr, nullptr, 0, 0, 0, nullptr};
// Callers raise these by name through DM_AlarmSetByName and DM_EventSetByName, so a renamed row
// needs the same change at each caller's string.
const MK_ALARM alarms[] = {
    MK_Alarm("sync-eth-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-line-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-line-db-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-stm1-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-radio-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-pw-ref-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-pw-line-clock-signal-failure", &alarm_desc),
    MK_Alarm("sync-eth-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-line-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-line-db-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-stm1-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-radio-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-pw-ref-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-pw-line-clock-unavailable", &alarm_desc),
    MK_Alarm("sync-node-mode-forced", &alarm_desc),
    MK_Event("sync-source-switch", &switch_desc),
    MK_Event("sync-source-if-status", &if_status_desc),
    MK_Event("sync-source-system-clock", &system_clock_desc),
};

// ---------------------------------------------------------------------------------------
// Init

// Step 5: stored shelf-wide sources that cannot be right on this unit are reset in memory
// (the store keeps them until a command changes them); entries of the older two-source form
// get their number and the default quality.
void repair_stored_sources(ENTITY_ID id)
{
    // Becomes true when source 1 or 2 turns out to have the older form. Sources 3 and 4 are then
    // reset, as that form had no such entries. This relies on the loop running upward from 1.
    bool old_configuration = false;
    bool extension = sync_unit_is_extension();
    bool standalone = SYNC_isStandalone() == 1;
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        // An unreadable record is taken as all zero. It is then not valid and has priority 0, so
        // on any unit it ends up reset to its own number.
        if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) != OK)
            rec = SYNC_SOURCE{};
        bool reset = false;
        if (old_configuration && n >= 3) {
            reset = true;
        } else if (extension) {
            DM_LogMsg(id, SYNC_DEBUG_FLAG_INIT,
                      "DEBUG:  SYNC_init: Resetting sync-source[%d] - No global sync in extensions \n", n);
            reset = true;
        } else if (rec.valid == 1 && ((!standalone && rec.sync_edge.SlotId == 0) ||
                                      (standalone && rec.sync_edge.SlotId != 0))) {
            // Slot 0 stands for a standalone unit and other slots for a shelf. A valid record from
            // the other mode, such as slot 3 on a standalone unit or slot 0 in a shelf, names an
            // interface that does not fit this unit.
            DM_LogMsg(id, SYNC_DEBUG_FLAG_INIT, "DEBUG:  SYNC_init: Resetting sync-source[%d] - slotID was %s mode.\n", n,
                      standalone ? "XC in StandAlone" : "StandAlone in XC");
            reset = true;
        }
        if (reset) {
            SYNC_reset_sync_source(n, &rec);
            // DO_MEM stands alone here, without the DO_HOOK and DO_NOTIFY that SYNC_Init adds
            // elsewhere, so the repair asks for neither the set hook nor a notification.
            sync_write_source(n, SYNC_SOURCE_PARAM, rec, DO_MEM);
            continue;
        }
        // A valid entry numbered 0 is the mark of the older form. On E1, record 2 becomes priority
        // 2 with quality 11. The network must already be in SyncState, or the default quality
        // would come out as Failure.
        if (rec.valid == 1 && n <= 2 && rec.priority == 0) {
            old_configuration = true;
            rec.quality = uint16_t(sync_default_quality());
            rec.priority = uint8_t(n);
            sync_write_source(n, SYNC_SOURCE_PARAM, rec, DO_MEM);
        } else if (rec.priority < 1 || rec.priority > SYNC_SOURCES) {
            // Entries that are not valid need a number too: view-sync-source prints the priority
            // as the Source ID of each row.
            SYNC_reset_sync_source(n, &rec);
            sync_write_source(n, SYNC_SOURCE_PARAM, rec, DO_MEM);
        }
    }
}

// The order of the steps carries meaning: the id comes first because the record helpers use it,
// the network before the repair because the default quality depends on it, and the repair before
// the first source decision so that no misfit record is chosen. Some failures end the init, others
// are logged and passed over.
int SYNC_Init(ENTITY_ID id)
{
    SyncState &s = sync_state();
    s.id = id;
    ESMC_init();
    ESMC_STATE *esmc = ESMC_get_state();
    // Set before the thread exists, so the thread cannot start and find it still 0. SYNC_Terminate
    // clears it.
    esmc->run = 1;
    // The thread is detached when created, so nothing joins it. Without it the init still goes on.
    if (DM_CreateThread(&esmc->thread, 0, SYNC_esmc_rx_thread, nullptr) != OK)
        sync_unexpected("DM_CreateThread(&thread, 0, SYNC_esmc_rx_thread, NULL)", __LINE__);
    else
        pthread_detach(esmc->thread);
    int network = read_network();
    if (network == ERROR) {
        DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,TYPE_OF_TDM_INTERFACES), &inv_if_type, DO_DEF)");
        return ERROR;
    }
    s.network = network;
    for (int &h : s.hold_off)
        h = 0;
    // Just a log line: with an unknown network the init continues, names come from the E1 tables
    // and the default quality is Failure.
    if (network != 1 && network != 2)
        DM_LogMsg(id, SYNC_DEBUG_FLAG_INIT, "ERROR: SYNC init, Board type UNKNOWN, setting quality variables failed:\n");

    repair_stored_sources(id);

    // A standalone unit makes its first decision here. Records that cannot be read are replaced by
    // reset ones, which are not valid, so the decision gets four defined entries.
    if (SYNC_isStandalone() == 1) {
        SYNC_SOURCE records[SYNC_SOURCES]{};
        for (int n = 1; n <= SYNC_SOURCES; n++)
            if (sync_read_source(n, SYNC_SOURCE_PARAM, &records[n - 1]) != OK)
                SYNC_reset_sync_source(n, &records[n - 1]);
        // Decision and dispatch run as one series, since the dispatch reads the active_status of
        // the shared state and another decision in between could change it.
        sync_serial([&] {
            if (SYNC_SourceDecision(records, nullptr) != OK)
                log_err("SYNC_compute: SYNC_SourceDecision failed \n");
            if (SYNC_dispatchSsmTx(s.active_status, 0) != OK)
                sync_unexpected("SYNC_dispatchSsmTx(SyncActiveStatus, 0)", __LINE__);
            return OK;
        });
    }

    if (SYNC_init_subscribe(id) != OK)
        log_err("ERRROR: SYNC_init - SYNC_init_subscribe failed \n");

    // An extension has no shelf-wide sources, so their parameters and the commands built on them
    // are switched off. The clock-source commands stay, as they act on the unit's own interfaces.
    if (sync_unit_is_extension()) {
        for (const char *name : {SYNC_SOURCE_PARAM, "sync-source-status", "sync-source-revertive-timer"})
            if (DM_InhibitParam(id, name) != OK)
                sync_unexpected("DM_InhibitParam(id, name)", __LINE__);
        for (const char *name : {"set-sync-source", "view-sync-source", "set-sync-mode", "show-sync-ssm-value",
                                 "show-sync-clock-quality", "show-system-clock-quality"})
            if (CMD_CommandInhibit(id, name, 1) != OK)
                sync_unexpected("CMD_CommandInhibit(id, name, 1)", __LINE__);
    }

    // Without the regenerator (no synchronous Ethernet, or the switch not in single-pipe
    // mode) its settings are off and hidden.
    bool synce = INVENTORY_IsBoardSubTypeAbove4() == 1;
    // Read only when the board has synchronous Ethernet. It keeps 0 if the read fails, and
    // anything but 1 takes the branch that switches the regenerator off.
    uint32_t application = 0;
    if (synce && sync_get("/interfaces/ethernet/bridge/ethernet-application", &application) != OK)
        sync_unexpected("DM_IntGet(BRIDGE/ETHERNET_APPLICATION)", __LINE__);
    if (!synce || application != 1) {
        // The regenerator's set hook is asked for only with synchronous Ethernet; on other boards
        // the value changes in memory and is notified, with no hook run.
        uint32_t flags = DO_MEM | DO_NOTIFY | (synce ? DO_HOOK : 0);
        if (DM_IntSetByName(id, "sync-source-regenerator-admin", 0, 3, flags) != OK)
            return sync_unexpected("DM_IntSetByName(id, SYNC_ETHERNET_REGENERATOR_ADMIN, 3)", __LINE__);
        if (DM_IntSetByName(id, "sync-ethernet-regenerator-ssm-admin", 0, 3, DO_MEM) != OK)
            return sync_unexpected("DM_IntSetByName(id, SYNC_ETHERNET_REGENERATOR_SSM_ADMIN, 3)", __LINE__);
        for (const char *name : {"sync-source-regenerator-admin", "sync-ethernet-regenerator-ssm-admin",
                                 "sync-electrical-gbe-direction"})
            if (DM_InhibitParam(id, name) != OK)
                sync_unexpected("DM_InhibitParam(id, name)", __LINE__);
    }
    if (synce) {
        if (DM_IntSet("/interfaces/ethernet/bridge/eth-port[1]/clock-recovery", 1, DO_DEF) != OK)
            return sync_unexpected("DM_IntSet(ETH_PORT(CLOCK_RECOVERY_PORT)/CLOCK_RECOVERY, 1)", __LINE__);
        // Sets the regenerator admin to its own present value, which is the 3 written above if
        // that branch ran, so this step must follow it.
        if (DM_SetParamSelf(id, "sync-source-regenerator-admin", 0, DO_DEF) != OK)
            return sync_unexpected("DM_SetParamSelf(id, SYNC_ETHERNET_REGENERATOR_ADMIN)", __LINE__);
    }
    if (HW_API_COMMON_set_ssm_irq_mask_reg(1) != OK)
        sync_unexpected("HW_API_COMMON_set_ssm_irq_mask_reg(1)", __LINE__);
    int eth_state = ESMC_get_local_eth_sync_state();
    // Any answer other than 2 becomes 3. It is stored before esmc-admin is set to itself below.
    esmc->rx_state = uint32_t(eth_state == 2 ? 2 : 3);
    if (DM_SetParamSelf(id, "esmc-admin", 0, DO_DEF) != OK)
        return sync_unexpected("DM_SetParamSelf(id, ESMC_ADMIN)", __LINE__);
    return OK;
}

// Asks the thread to stop by clearing the flag and returns at once; a detached thread cannot be
// waited for.
int SYNC_Terminate(ENTITY_ID)
{
    ESMC_get_state()->run = 0;
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared

SyncState &sync_state()
{
    // Made on first use and not deleted, so the detached thread and the engine can still reach it
    // while the process shuts down.
    static SyncState *s = new SyncState;
    return *s;
}

// Runs fn on the module's engine, the place where the source records are changed, and returns what
// DM_RunOnEngine gives. The engine pointer is stored as the last step of SYNC_CreateInstance.
int SYNC_run_with_sources_held(int (*fn)(void *), void *arg)
{
    return DM_RunOnEngine(sync_state().engine.load(), fn, arg);
}

// Hands back the logger's result so that a caller can log and fail in one return statement.
int sync_unexpected(const char *call, int line) { return MK_LogUnexpected("sync", call, line); }

const char *SYNC_if_type_str(uint32_t type)
{
    // Every network except 2 gets the E1 names, so a text comes back even before the network is
    // known.
    const char *const *names = sync_state().network == 2 ? T1_IF_TYPES : E1_IF_TYPES;
    // Type 9, for instance, lands on entry 7, "Unknown", and the index stays inside the table.
    return names[type > 6 ? 7 : type];
}

// Codes above 16 give "N/A", as do the unused codes inside the table, so the result can be printed
// without a check. The same strings are matched against the quality word of set-sync-source.
const char *SYNC_quality_str(uint32_t code)
{
    const char *const *names = sync_state().network == 2 ? T1_QUALITY : E1_QUALITY;
    return code <= 16 ? names[code] : "N/A";
}

// A code above 16 or an unknown network ranks 16, like Failure. Code 10 ranks 5 on T1 but 255 on
// E1, where it has no name.
int SYNC_quality_order(uint32_t code)
{
    int network = sync_state().network;
    if (code > 16 || (network != 1 && network != 2))
        return 16;
    return network == 2 ? T1_ORDER[code] : E1_ORDER[code];
}

// 11 (G.813/8262) on E1, 12 (SMC) on T1, and Failure while the network is neither.
int sync_default_quality()
{
    int network = sync_state().network;
    return network == 1 ? 11 : network == 2 ? 12 : SYNC_QUALITY_FAILURE;
}

// Leaves the record not valid, with its own number and quality DO-NOT-USE. Keeping the number lets
// it pass the range check of repair_stored_sources.
void SYNC_reset_sync_source(int n, SYNC_SOURCE *rec)
{
    std::memset(rec, 0, sizeof *rec);
    rec->priority = uint8_t(n);
    rec->quality = SYNC_QUALITY_DNU;
}

// While the stored id is 0 the entity is looked up by path for this call, and the id found is not
// kept. ERROR means that the entity or the record could not be read.
int sync_read_source(int instance, const char *param, SYNC_SOURCE *out)
{
    ENTITY_ID id = sync_state().id;
    if (id == 0 && DM_EntityFind(SYNC_PATH, &id) != OK)
        return ERROR;
    return DM_BufferGetByName(id, param, instance, SYNC_SOURCE_SIZE, out, DO_DEF);
}

// The flags decide how far the write reaches: the commands pass DO_DEF, the repair at init passes
// DO_MEM.
int sync_write_source(int instance, const char *param, const SYNC_SOURCE &in, uint32_t flags)
{
    ENTITY_ID id = sync_state().id;
    if (id == 0 && DM_EntityFind(SYNC_PATH, &id) != OK)
        return ERROR;
    return DM_BufferSetByName(id, param, instance, SYNC_SOURCE_SIZE, &in, flags);
}

ENTITY_ID SYNC_getSyncEntityId() { return sync_state().id; }
ENTITY_ID SYNC_GetId() { return SYNC_getSyncEntityId(); }

// Registers the type. The network is stored in SyncState before the rows are chosen, and a failed
// read, being neither 1 nor 2, leaves the span empty and ends in ERROR.
int SYNC_CreateEntity()
{
    int network = read_network();
    sync_state().network = network;
    std::span<const MK_PARAM> status;
    if (network == 1)
        status = e1_status_params;
    else if (network == 2)
        status = t1_status_params;
    // Without a network type the status parameters cannot be made, nor the entity.
    if (status.empty()) {
        DM_CHECK_LINE("SYNC_CreateParams(network type) != OK");
        return ERROR;
    }
    // The groups are head, status, tail with the alarms, then the commands, whose number comes
    // from SYNC_COMMAND_COUNT because their array is defined in another source file.
    return MK_CreateType({SYNC_ENTITY, "Sync Source", SYNC_Init, SYNC_Terminate, SYNC_Compute, SYNC_Notify},
                         {{head_params, {}, {}},
                          {status, {}, {}},
                          {tail_params, alarms, {}},
                          {{}, {}, std::span<const MK_COMMAND>(SYNC_COMMANDS, size_t(SYNC_COMMAND_COUNT))}});
}

// Builds the queues and the engine, then creates and binds the instance. It returns the new id, or
// a failure from the step that went wrong.
int SYNC_CreateInstance(ENTITY_ID parent)
{
    DM_Queue *compute_queue = DM_CreateQueue();
    DM_Queue *notify_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine(SYNC_ENTITY, NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    if (compute_queue == nullptr || notify_queue == nullptr || engine == nullptr)
        return ERROR;
    if (DM_AssignComputeToEngine(engine, compute_queue) != OK)
        return sync_unexpected("DM_AssignComputeToEngine(engine,compute_queue)", __LINE__);
    if (DM_AssignNotifyToEngine(engine, notify_queue) != OK)
        return sync_unexpected("DM_AssignNotifyToEngine(engine,notify_queue)", __LINE__);
    DM_Queue *job_queue = DM_CreateQueue();
    if (job_queue == nullptr || DM_AssignJobToEngine(engine, job_queue) != OK)
        return sync_unexpected("DM_AssignJobToEngine(engine,job_queue)", __LINE__);
    int id = DM_CreateInstance(SYNC_ENTITY, parent, 0);
    if (id == ERROR)
        return ERROR;
    // Stored before the binding, so the record helpers need no path lookup once the engine serves
    // the entity.
    sync_state().id = ENTITY_ID(id);
    if (DM_EntityEngineBind(engine, ENTITY_ID(id)) != OK)
        return sync_unexpected("DM_EntityEngineBind(engine, id)", __LINE__);
    // Published after the binding has succeeded: whoever loads this pointer gets an engine already
    // tied to the entity.
    sync_state().engine = engine;
    return id;
}
