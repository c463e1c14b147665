// The ESS settings that follow other entities' configuration: the handling of the
// synchronisation traffic (legacy wayside channel or PTP optimized transport), the traffic
// manager's bits, the GMAC flow control and the header-compression learning-table depth,
// which is the smaller of both link ends' configured sizes. Every operation recomputes
// from the current parameter values.
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"

#include <atomic>

using namespace ess;

namespace {

// Parameter paths handed to DM_EntityFind and DM_IntGet. WAYSIDE, TM and REMOTE_IDU are entities a
// unit may lack, so the code probes them with exists() before it reads the parameters below them.
const char *const WAYSIDE = "/interfaces/wayside";
const char *const TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";
const char *const TM_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin";
const char *const TM_PTP_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-admin";
const char *const TM_PTP_MODE = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-mode";
const char *const TM_FLOW_CONTROL =
    "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/flow-ctrl-pause-pkts-generate-admin";
const char *const REMOTE_IDU = "/platform/remote-idu";
const char *const REMOTE_COMMUNICATION = "/platform/remote-idu/remote-communication";
const char *const REMOTE_TABLE_SIZE = "/platform/remote-idu/remote-learning-table-size";
// A far end whose table size cannot be read counts as the smallest table.
constexpr uint32_t REMOTE_TABLE_SIZE_UNKNOWN = 3;

// The same bit as GMAC_RX_PTP_OPT_SYNC_MODE in the register map; the two definitions have to stay
// equal.
constexpr uint32_t GMAC_RX_PTP_OPTIMIZED_SYNC = 1u << 24;

bool exists(const char *path)
{
    // The id is thrown away because only the lookup's result matters. Any result other than OK
    // counts as absent, which callers treat as a normal configuration and not as an error.
    ENTITY_ID id = 0;
    return DM_EntityFind(path, &id) == OK;
}

int read_int(const char *fn, const char *path, const char *label, uint32_t *value)
{
    // The label serves only the error log. Callers pass the error on, so a parameter that cannot
    // be read stops the operation instead of being replaced by a default.
    if (DM_IntGet(path, value, DO_MEM) == OK)
        return OK;
    log_err("%s() - ERROR: DM_IntGet of %s Failed\n", fn, label);
    return ERROR;
}

// The traffic manager's admin; 3 when the unit has no traffic manager.
int tm_admin(const char *fn, uint32_t *admin)
{
    *admin = DISABLE;
    // A unit without a traffic manager reports success with DISABLE, so callers need no separate
    // case for it.
    if (!exists(TM))
        return OK;
    return read_int(fn, TM_ADMIN, "ETM_ADMIN", admin);
}

// The PTP optimized transport admin in force.
int ptp_admin(const char *fn, uint32_t *admin)
{
    // Call this only after tm_admin() has given something other than DISABLE, since the path lies
    // below the traffic manager entity.
    return read_int(fn, TM_PTP_ADMIN, "ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN", admin);
}

// What each sync mode writes, in the order of the calls.
struct SyncMode {
    // Used directly as the debug format, so each row's text needs exactly one %s, which receives
    // the function name.
    const char *log;
    int ptp_transport_admin;
    int wayside_high_rate;  // -1: from the wayside capacity
    int wayside_status;
    int auto_ptp;
    bool gmac_ptp_sync, rx_mii_cbus, tx_mii_cbus;
};
// The index is the mode number chosen in ESS_configure_ess_sync, so the order of rows is part of
// the interface, and a new row also needs the range check in the apply function widened. Row 3
// leaves the transport admin at DISABLE and turns on auto PTP and the GMAC sync bit instead.
const SyncMode sync_modes[] = {
    {"%s(): ptp-admin disabled and legacy-wayside disabled\n", DISABLE, 0, 1, 0, false, false, false},
    {"%s(): legacy-wayside enabled\n", DISABLE, -1, 1, 0, false, true, true},
    {"%s(): ptp-admin enabled and ptp-mode hi-cos-queue\n", ENABLE, 1, 1, 0, false, false, true},
    {"%s(): ptp-admin enabled and ptp-mode ieee-1588\n", DISABLE, 1, 1, 1, true, false, false},
};

// Sets or clears the given bit and keeps the others: with(0x401, 1u << 10, false) gives 0x001.
uint32_t with(uint32_t value, uint32_t bit, bool on) { return on ? value | bit : value & ~bit; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Sync mode

int ESS_configure_ess_sync()
{
    // Picks one of four modes by priority. An enabled legacy wayside wins outright and the PTP
    // parameters are not even read; otherwise PTP counts only while the traffic manager is not
    // disabled. Nothing is written to the hardware until the mode is settled, so a failed
    // parameter read leaves the previous mode in force.
    static const char *const FN = "ESS_configure_ess_sync";
    uint32_t wayside = DISABLE;
    if (!exists(WAYSIDE)) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Legacy Wayside Entity not found. Wayside-Admin considered Disable\n", FN);
    } else {
        if (read_int(FN, "/interfaces/wayside/admin", "WAYSIDE_ADMIN", &wayside) != OK)
            return ERROR;
        ESS_DEBUG(DEBUG_PROCEDURES, "%s() - Wayside_Admin is %s\n", FN, wayside == ENABLE ? "Enable" : "Disable");
    }
    // Mode 0 stays when the wayside is not enabled and either the traffic manager or its PTP
    // transport is disabled.
    int mode = 0;
    if (wayside == ENABLE) {
        mode = 1;
    } else {
        uint32_t admin = DISABLE, ptp = DISABLE;
        if (tm_admin(FN, &admin) != OK)
            return ERROR;
        // The short circuit matters: with no traffic manager, admin is DISABLE and the PTP
        // parameter below the missing entity is not read.
        if (admin != DISABLE && ptp_admin(FN, &ptp) != OK)
            return ERROR;
        if (admin != DISABLE && ptp != DISABLE) {
            uint32_t ptp_mode = 0;
            if (read_int(FN, TM_PTP_MODE, "ETM_PTP_OPTIMIZED_TRANSPORT_MODE", &ptp_mode) != OK)
                return ERROR;
            // Only 0 (high CoS queue, sync mode 2) and 1 (IEEE 1588, sync mode 3) are known.
            // Anything else is refused here, before a register is touched.
            if (ptp_mode > 1) {
                log_err("%s() - ERROR: case of etm_ptp_mode = %d not handled at line %d\n", FN, int(ptp_mode),
                        __LINE__);
                return ERROR;
            }
            mode = ptp_mode == 0 ? 2 : 3;
        }
    }
    return ESS_apply_ess_sync_configurations_in_FW(mode);
}

int ESS_apply_ess_sync_configurations_in_FW(int mode)
{
    static const char *const FN = "ESS_apply_ess_sync_configurations_in_FW";
    // Guards the index into sync_modes, whose rows run from 0 to 3.
    if (mode < 0 || mode > 3) {
        log_err("%s() - ERROR: case of ess_sync_mode = %d at line %d not handled\n", FN, mode, __LINE__);
        return ERROR;
    }
    const SyncMode &m = sync_modes[mode];
    // Only the legacy wayside row holds -1. Its rate comes from the capacity parameter, where 1
    // means high rate and every other value low rate. The read is done before the locks are taken,
    // so they are not held during it.
    int high_rate = m.wayside_high_rate;
    if (high_rate < 0) {
        uint32_t capacity = 0;
        if (read_int(FN, "/interfaces/wayside/capacity", "WAYSIDE_CAPACITY", &capacity) != OK)
            return ERROR;
        high_rate = capacity == 1 ? 1 : 0;
    }
    // The queue control register is read and written back under the mutex the port
    // operations and the cut-through job hold for it, both registers under the register
    // lock; the alarm of a failed access waits for their release.
    ESS_AlarmHold hold;
    // The order of declarations sets the order of release. Destructors run in reverse, so the
    // register lock goes first, then the mutex, and the alarm hold last. Unlock is declared only
    // after the lock has succeeded, so the early return does not release a mutex that was never
    // taken.
    if (lock(FN, &cut_thru_job_mutex) != OK)
        return ERROR;
    struct Unlock {
        ~Unlock() { unlock("ESS_apply_ess_sync_configurations_in_FW", &cut_thru_job_mutex); }
    } unlock_at_end;
    ESS_RegisterLock rmw;
    uint32_t gmac_rx = 0, queue_control = 0;
    // Both registers are read before the first hardware call, so a failed read ends the operation
    // with nothing changed.
    if (ESS_READ(GMAC_RX_REGISTER, &gmac_rx) != OK || ESS_READ(ESS_QUEUE_CONTROL_REGISTER, &queue_control) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, m.log, FN);
    // The four calls run in the order of the SyncMode fields. A failure ends the sequence at once:
    // calls already made are not undone, and neither register is written.
    if (HW_API_ENHANCED_TM_set_ptp_opt_transport_admin(m.ptp_transport_admin) != OK) {
        log_err("%s() - ERROR: HW_API_ENHANCED_TM_set_ptp_opt_transport_admin Failed\n", FN);
        return ERROR;
    }
    if (HW_API_WAYSIDE_set_high_rate(high_rate) != OK) {
        log_err("%s() - ERROR: HW_API_WAYSIDE_set_high_rate Failed\n", FN);
        return ERROR;
    }
    if (HW_API_WAYSIDE_set_wayside_status(m.wayside_status) != OK) {
        log_err("%s() - ERROR: HW_API_WAYSIDE_set_wayside_status Failed\n", FN);
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_set_auto_ptp_mode(m.auto_ptp) != OK) {
        log_err("%s() - ERROR: HW_API_ENHANCED_TM_set_auto_ptp_mode Failed\n", FN);
        return ERROR;
    }
    gmac_rx = with(gmac_rx, GMAC_RX_PTP_OPTIMIZED_SYNC, m.gmac_ptp_sync);
    // Only the two MII CBUS bits change; the port, chunk and flow control fields keep the values
    // read above. In mode 2 a register holding 0x400 becomes 0x001: bit 10 is cleared and bit 0
    // set.
    queue_control = with(with(queue_control, QCR_RX_MII_CBUS, m.rx_mii_cbus), QCR_TX_MII_CBUS, m.tx_mii_cbus);
    // The GMAC register goes first, and if its write fails the queue control register is not
    // written.
    if (ESS_WRITE(GMAC_RX_REGISTER, gmac_rx) != OK || ESS_WRITE(ESS_QUEUE_CONTROL_REGISTER, queue_control) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Done.\n", FN);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Traffic-manager admin

int ESS_configure_TM_cos_and_wayside_bits_per_tm_admin(uint32_t admin)
{
    static const char *const FN = "ESS_configure_TM_cos_and_wayside_bits_per_tm_admin";
    // Only the two defined values are accepted. This refusal is not logged here;
    // ESS_TM_Admin_notification logs it.
    if (admin != uint32_t(ENABLE) && admin != uint32_t(DISABLE))
        return ERROR;
    int bit = admin == uint32_t(ENABLE) ? 1 : 0;
    ESS_DEBUG(DEBUG_PROCEDURES, bit ? "%s: case of TM-Admin Enabled\n" : "%s: case of TM-Admin Disabled\n", FN);
    if (HW_API_ENHANCED_TM_set_wayside_bit_admin(bit) != OK) {
        log_err("%s() - ERROR: Failed to Set ETM Wayside Mode in FW\n", FN);
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_set_cos_bit_admin(bit) != OK) {
        log_err("%s() - ERROR: Failed to Set ETM CoS Mode in FW\n", FN);
        return ERROR;
    }
    return OK;
}

int ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode()
{
    static const char *const FN = "ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode";
    // The register bit is set before the firmware is told, and a failed update skips the firmware
    // call. Nothing here clears the bit again.
    if (queue_control_update(FN, __LINE__, QCR_JUMBO_MODE, QCR_JUMBO_MODE) != OK)
        return ERROR;
    if (HW_API_ENHANCED_TM_set_jumbo_mode(1) != OK) {
        log_err("%s() - ERROR: HW_API_ENHANCED_TM_set_jumbo_mode Failed\n", FN);
        return ERROR;
    }
    return OK;
}

int ESS_TM_Admin_notification(uint32_t admin)
{
    // The CoS and wayside bits come first, then the sync mode, then the jumbo mapping, which is
    // applied for both admin values. The first failure skips the remaining steps.
    static const char *const FN = "ESS_TM_Admin_notification";
    if (ESS_configure_TM_cos_and_wayside_bits_per_tm_admin(admin) != OK) {
        log_err("%s() - ERROR: ESS_configure_TM_cos_and_wayside_bits_per_tm_admin Failed\n", FN);
        return ERROR;
    }
    // The sync mode is worked out again only when the admin goes to DISABLE.
    // ESS_configure_ess_sync takes the admin from the parameters, not from this argument.
    if (admin == uint32_t(DISABLE) && ESS_configure_ess_sync() != OK) {
        log_err("%s() - ERROR: ESS_configure_ess_sync Failed\n", FN);
        return ERROR;
    }
    if (ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode() != OK) {
        log_err("%s() - ERROR: ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode Failed\n", FN);
        return ERROR;
    }
    return OK;
}

int ESS_initiate_TM_Admin_configurations()
{
    // Replays the notification with the configured value. A unit without a traffic manager takes
    // the DISABLE path, so its sync mode is set here too.
    uint32_t admin = DISABLE;
    if (tm_admin("ESS_initiate_TM_Admin_configurations", &admin) != OK)
        return ERROR;
    return ESS_TM_Admin_notification(admin);
}

// ---------------------------------------------------------------------------------------
// Flow control

int ESS_configure_ess_flow_control()
{
    static const char *const FN = "ESS_configure_ess_flow_control";
    // Returns OK without touching a register, so callers cannot tell a postponed run from a
    // completed one by the result.
    if (state.system_ready == 0) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): System is in Reset, Procedure will be performed later\n", FN);
        return OK;
    }
    uint32_t admin = DISABLE;
    if (!exists(TM))
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): TM Entity isn;t found. TM-Admin considered Disabled\n", FN);
    else if (read_int(FN, TM_ADMIN, "ETM_ADMIN", &admin) != OK)
        return ERROR;
    // These defaults mean flow control on, and they stand when the traffic manager is disabled or
    // absent. Only an active traffic manager with pause generation disabled switches to source 3,
    // which sends no pause packets, and clears the queue block's flow control bit.
    uint32_t source = 0;
    bool flow_control = true;
    if (admin == uint32_t(DISABLE)) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): TM-Admin is Disabled: Enabling GMAC Flow Control\n", FN);
    } else {
        uint32_t generate = 0;
        if (read_int(FN, TM_FLOW_CONTROL, "ETM_FLOW_CTRL_PAUSE_PKTS_GENERATE_ADMIN", &generate) != OK)
            return ERROR;
        if (generate == uint32_t(ENABLE)) {
            ESS_DEBUG(DEBUG_PROCEDURES, "%s(): ETM-Flow-Control is Enabled: Enabling GMAC-Flow-Control\n", FN);
        } else if (generate == uint32_t(DISABLE)) {
            ESS_DEBUG(DEBUG_PROCEDURES, "%s(): ETM-Flow-Control is Disabled: Disabling GMAC-Flow-Control\n", FN);
            source = GMAC_PAUSE_SRC_NO_PAUSE;
            flow_control = false;
        } else {
            log_err("%s() - ERROR: case of flow control admin = %d not handled\n", FN, int(generate));
            return ERROR;
        }
    }
    // The pause source and the queue block's bit express the same decision. If setting the source
    // fails, the queue bit keeps its old state.
    if (ESS_set_gmac_pause_src(source) != OK)
        return ERROR;
    // Every port's flow-control change at start asks again: an unchanged bit is not written.
    if (queue_control_update(FN, __LINE__, QCR_FLOW_CONTROL, flow_control ? QCR_FLOW_CONTROL : 0, true) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Done.\n", FN);
    return OK;
}

int ESS_ETM_flow_control_admin_notification(uint32_t value)
{
    // The value is only logged; the setting is read again from the parameters, together with the
    // traffic manager's admin.
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(%d)\n", __func__, int(value));
    return ESS_configure_ess_flow_control();
}

// ---------------------------------------------------------------------------------------
// Learning-table size

int ESS_Get_Learning_Table_Size_According_To_Enum(uint32_t enumeration, uint32_t *size)
{
    // A larger enumeration value means a smaller table: 0 is 2048 entries and 3 is 256. Compare
    // sizes and not enumeration values when looking for the smaller table.
    static const uint32_t sizes[] = {2048, 1024, 512, 256};
    // A value from the far end is checked here before it selects anything.
    if (size == nullptr || enumeration >= std::size(sizes)) {
        log_err("%s() - ERROR: table_size_enum_val = %d is not handled\n", __func__, int(enumeration));
        return ERROR;
    }
    *size = sizes[enumeration];
    return OK;
}

int ESS_HW_set_learning_table_depth(uint32_t enumeration)
{
    // The enumeration value itself is the register code, held in bits 3..2 of HC_CONTROL1_REG; the
    // entry count is not written.
    static const char *const FN = "ESS_HW_set_learning_table_depth";
    // Header compression's hooks change other fields of the register.
    ESS_AlarmHold hold;
    // Covers the read, the comparison and the write, so a change to another field made under the
    // same lock cannot be lost in between. Being declared after the alarm hold, it is released
    // before it.
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_READ(HC_CONTROL1_REG, &value) != OK)
        return ERROR;
    // An unchanged depth is not written again. With enumeration 2, a register whose bits 3..2
    // already hold 2 (0x8) returns OK here; one holding 0xC goes on and ends as 0x8.
    if (((value & HC1_DEPTH_MASK) >> HC1_DEPTH_SHIFT) == (enumeration & 3)) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Table-Size in FW is already set to %d\n", FN, int(enumeration));
        return OK;
    }
    return ESS_WRITE(HC_CONTROL1_REG, (value & ~HC1_DEPTH_MASK) | ((enumeration & 3) << HC1_DEPTH_SHIFT));
}

int ESS_set_learning_table_size_in_FW(uint32_t local, uint32_t remote)
{
    uint32_t local_size = 0, remote_size = 0;
    // Both values are checked before either is used, so a bad one from either end leaves the depth
    // as it was. For local 1 (1024) and remote 3 (256) the remote value 3 is chosen.
    if (ESS_Get_Learning_Table_Size_According_To_Enum(local, &local_size) != OK ||
        ESS_Get_Learning_Table_Size_According_To_Enum(remote, &remote_size) != OK)
        return ERROR;
    // The smaller table wins; equal sizes take the far end's, which is the same.
    uint32_t chosen = local_size < remote_size ? local : remote;
    ESS_DEBUG(DEBUG_PROCEDURES, "local-learning-table-size = %d, remote-learning-table-size = %d, table-size-to-set-en = %d\n",
              int(local), int(remote), int(chosen));
    return ESS_HW_set_learning_table_depth(chosen);
}

int ESS_LEARNING_TABLE_SIZE_set(ENTITY_ID, int, uint32_t value)
{
    static const char *const FN = "ESS_LEARNING_TABLE_SIZE_set";
    // Without a remote unit there is nothing to agree on, so the local value is applied alone. The
    // same happens further down when communication with the far end is down.
    if (!exists(REMOTE_IDU)) {
        if (ESS_HW_set_learning_table_depth(value) != OK)
            return ERROR;
        ESS_DEBUG(DEBUG_PROCEDURES, "Remote-IDU entity does not exist. table-size-en = %d is set in FW\n", int(value));
        return OK;
    }
    uint32_t communication = 0;
    if (read_int(FN, REMOTE_COMMUNICATION, "REMOTE_COMMUNICATION", &communication) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s: remote_communication_status = %s\n", FN, communication != 0 ? "Up" : "Down");
    if (communication == 0)
        return ESS_HW_set_learning_table_depth(value);
    uint32_t remote = 0;
    // Unlike the other reads, a failure here is not an error. The substitute 3 stands for 256
    // entries, the smallest table, so the result is 3 for every valid local value and the depth
    // cannot exceed what the far end holds.
    if (DM_IntGet(REMOTE_TABLE_SIZE, &remote, DO_MEM) != OK) {
        remote = REMOTE_TABLE_SIZE_UNKNOWN;
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Failed to read REMOTE_LEARNING_TABLE_SIZE. using default value = %d\n", FN,
                  int(remote));
    } else {
        ESS_DEBUG(DEBUG_PROCEDURES, "remote_learning_table_en = %d\n", int(remote));
    }
    return ESS_set_learning_table_size_in_FW(value, remote);
}

int ESS_remote_learning_table_size_notification(uint32_t remote)
{
    // The counterpart of ESS_LEARNING_TABLE_SIZE_set for a change at the far end: the remote value
    // arrives as the argument and the local one is read. Both paths meet in
    // ESS_set_learning_table_size_in_FW, so the same pair of sizes gives the same depth whichever
    // end changed.
    uint32_t local = 0;
    if (DM_IntGet("/radio/learning-table-size", &local, DO_MEM) != OK) {
        log_err("%s() - ERROR: DM_IntGet of ESS_LEARNING_TABLE_SIZE Failed\n", __func__);
        return ERROR;
    }
    return ESS_set_learning_table_size_in_FW(local, remote);
}
