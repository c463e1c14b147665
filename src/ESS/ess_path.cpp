// The compression path: the local capability from the configuration, the operational state
// both ends of the radio link can run, the path through the blocks' destination registers,
// the radio parameters that show them and the mismatch alarm, the GMAC's HC and DC modes,
// and the warm start's recovery of the path the hardware still runs.
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"

#include "Enhanced_HC/Enhanced_HC.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Multi_Radio/Multi_Radio.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "util/log.h"

using namespace ess;

namespace {

// Compression states (the values of "compression-capability" and of the operational state).
enum : uint32_t { LEGACY = 0, HC_DC_BYPASS = 1, HC_ACTIVE_DC_BYPASS = 2, DC_ACTIVE_HC_BYPASS = 3, HC_DC_ACTIVE = 4 };
// Indexed by the state value, so the order must follow the enum above. The sixth entry stands for
// OPER_STATE_UNDEFINED (5).
const char *const state_names[] = {"LEGACY", "ESS_HC_DC_BYPASS", "ESS_HC_ACTIVE_DC_BYPASS", "ESS_DC_ACTIVE_HC_BYPASS",
                                   "ESS_HC_DC_ACTIVE", "UNDEFINED"};
// Values of 5 and above share the last name, so a damaged or not yet known state can be logged
// without reading past the array.
const char *state_name(uint32_t s) { return state_names[s < 5 ? s : 5]; }

// The other value of compression-mode handled here is 0, the legacy mode.
constexpr uint32_t COMPRESSION_ENHANCED = 1;

// Block addresses as destinations.
constexpr uint32_t DC_TX = 0x01100000, DC_RX = 0x01200000, HC_TX = 0x01300000, HC_RX = 0x01400000;
// These addresses have zero low halves, which the setters rely on: the queue and HC registers
// store just the upper 16 bits, so QUEUES is kept as 0x2000. A destination with low bits set would
// lose them there.
constexpr uint32_t GMAC = 0x01500000, QUEUES = 0x20000000, LEGACY_TX = 0x21000000, LEGACY_RX = 0x22000000;

const char *const RADIO_ENHANCED_HC_ADMIN = "enhanced-hc-admin";

int radio_get(const char *name, uint32_t *value)
{
    return DM_IntGetByName(state.radio_id, name, 0, value, DO_MEM);
}

// "/radio/enhanced-hc/enhanced-hc-admin" from memory.
int hc_admin(uint32_t *value)
{
    return DM_IntGetByName(ENHANCED_HC_get_entity_id(), RADIO_ENHANCED_HC_ADMIN, 0, value, DO_MEM);
}

// An admin read by path; a unit without the instance counts as 3 (absent).
int admin_by_path(const char *instance, const char *param, uint32_t *value)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(instance, &id) != OK) {
        *value = DISABLE;
        return OK;
    }
    return DM_IntGetByName(id, param, 0, value, DO_MEM);
}

// ---------------------------------------------------------------------------------------
// Capability and operational state

// The operational state of a local capability 2..4 and a far-end one 1..4: HC runs only
// where both ends have it (2, 4), DC likewise (3, 4).
const uint32_t STATE_TABLE[3][4] = {
    {HC_DC_BYPASS, HC_ACTIVE_DC_BYPASS, HC_DC_BYPASS, HC_ACTIVE_DC_BYPASS},
    {HC_DC_BYPASS, HC_DC_BYPASS, DC_ACTIVE_HC_BYPASS, DC_ACTIVE_HC_BYPASS},
    {HC_DC_BYPASS, HC_ACTIVE_DC_BYPASS, DC_ACTIVE_HC_BYPASS, HC_DC_ACTIVE},
};

// Yields 0, 1 or 2: legacy mode gives LEGACY without asking for the HC admin, and enhanced mode
// gives bypass or active HC by that admin. The states with active DC are not produced here, though
// the rest of the path code handles them. An admin above 1 is an error and leaves the output
// unwritten.
int ESS_calculate_compression_capability(uint32_t *capability)
{
    uint32_t mode = 0, admin = 0;
    if (radio_get("compression-mode", &mode) != OK) {
        log_err("%s() - ERROR: DM_IntGetByName of ESS_COMPRESSION_MODE Failed\n", __func__);
        return ERROR;
    }
    if (mode != COMPRESSION_ENHANCED) {
        *capability = LEGACY;
        return OK;
    }
    if (hc_admin(&admin) != OK) {
        log_err("%s() - ERROR: DM_IntGetByName of ENHANCED_HC_ADMIN Failed\n", __func__);
        return ERROR;
    }
    if (admin > 1) {
        log_err("%s() - ERROR: Unknown Case %d\n", __func__, int(admin));
        return ERROR;
    }
    *capability = admin == 0 ? HC_DC_BYPASS : HC_ACTIVE_DC_BYPASS;
    return OK;
}

// Works from the stored local capability, not a fresh one, so set_capability has to run first when
// the configuration has changed. LEGACY at either end decides the result before the table is
// consulted.
int ESS_calculate_compression_operational_state(uint32_t *oper)
{
    uint32_t local = 0, version = 0, remote = 0;
    if (radio_get("compression-capability", &local) != OK) {
        log_err("%s() - ERROR: Failed to Get Local-Capability\n", __func__);
        return ERROR;
    }
    if (local == LEGACY) {
        *oper = LEGACY;
        return OK;
    }
    if (radio_get("remote-radio-version", &version) != OK) {
        log_err("%s() - ERROR: DM_IntGetByName of ESS_REMOTE_RADIO_VERSION Failed\n", __func__);
        return ERROR;
    }
    // An older far end is not asked for its capability: remote keeps its initial 0 and the result
    // is LEGACY. With version 8, for instance, a local capability of 2 still runs the legacy path.
    if (version >= REMOTE_ESS_VERSION &&
        DM_IntGet("platform/remote-idu/remote-compression-capability", &remote, DO_MEM) != OK) {
        log_err("%s() - ERROR: Failed to Get Remote-Capability\n", __func__);
        return ERROR;
    }
    if (remote == LEGACY) {
        *oper = LEGACY;
        return OK;
    }
    // A local bypass gives bypass for whatever non-legacy word the far end sent, so that word is
    // not checked here. It also keeps 1 away from the table, whose rows start at local capability
    // 2.
    if (local == HC_DC_BYPASS) {
        *oper = HC_DC_BYPASS;
        return OK;
    }
    if (local > HC_DC_ACTIVE) {
        log_err("%s() - ERROR: Case = %d Not Handled\n", __func__, int(local));
        return ERROR;
    }
    // The far end's word indexes the table only once it is known to be a capability.
    if (remote < HC_DC_BYPASS || remote > HC_DC_ACTIVE) {
        log_err("%s() - ERROR: Case remote_capability = %d Not Handled\n", __func__, int(remote));
        return ERROR;
    }
    *oper = STATE_TABLE[local - HC_ACTIVE_DC_BYPASS][remote - 1];
    // For local 2 and remote 4 this took row 0, column 3: HC_ACTIVE_DC_BYPASS, since both ends
    // have HC and just one has DC.
    return OK;
}

// The capability worked out and written with the flags (DO_DEF: its subscribers hear it,
// the remote-unit module among them, which passes it to the far end).
int set_capability(const char *fn, uint32_t flags)
{
    // The caller's name is passed in so that the log shows which procedure failed. The flags
    // decide who hears of the value: the recalculations pass DO_DEF, the warm start DO_MEM.
    uint32_t capability = 0;
    if (ESS_calculate_compression_capability(&capability) != OK) {
        log_err("%s() - ERROR: Failed to Calculate the Compression Capability\n", fn);
        return ERROR;
    }
    ESS_DEBUG(DEBUG_CAPABILITY, "%s(): Compression Capability = %s\n", fn, state_name(capability));
    if (DM_IntSetByName(state.radio_id, "compression-capability", 0, capability, flags) != OK) {
        log_err("%s() - ERROR: DM_IntSet of ESS_COMPRESSION_CAPABILITY Failed\n", fn);
        return ERROR;
    }
    return OK;
}

// Stores the parameter alone. The caller keeps state.current_oper_state in step with it, since
// that word decides whether the hardware has to be reprogrammed.
int set_oper_state(const char *fn, uint32_t oper, uint32_t flags)
{
    if (DM_IntSetByName(state.radio_id, "compression-operational-state", 0, oper, flags) != OK) {
        log_err("%s() - ERROR: DM_IntSet of ESS_OPERATIONAL_STATE Failed\n", fn);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Destinations

int ESS_Set_GMAC_Destination_Address(uint32_t destination)
{
    // This register takes the full 32-bit address, unlike those of the queue block and the HC, so
    // it can be compared directly with the block constants when the path is read back.
    return ESS_WRITE(GMAC_RX_NORMAL_ADDR_REGISTER, destination);
}

int ESS_Get_GMAC_Destination_Address(uint32_t *destination) { return ESS_READ(GMAC_RX_NORMAL_ADDR_REGISTER, destination); }

int ESS_Set_QUEUE_Destination_Address(uint32_t destination)
{
    // The register takes the upper half of the address: GMAC, 0x01500000, is written as 0x0150.
    return ESS_WRITE(QUEUE_ETH_DEST_ADDR_REGISTER, destination >> 16);
}

int ESS_Set_HC_RX_Destination_Address(uint32_t destination)
{
    // One register holds both HC destinations, receive in the upper half and transmit in the
    // lower, so each setter must keep the other's half. Receive to GMAC and transmit to QUEUES
    // together read 0x01502000.
    return ESS_UPDATE(HC_CBUS_SLAVES_ADDR_REG, 0xFFFF0000, destination & 0xFFFF0000);
}

int ESS_Set_HC_TX_Destination_Address(uint32_t destination)
{
    return ESS_UPDATE(HC_CBUS_SLAVES_ADDR_REG, 0x0000FFFF, destination >> 16);
}

// The HC transmit side's next block, as the upper half of its address.
int ESS_HC_Get_Next_Egress_Block(uint32_t *destination)
{
    // Reverses ESS_Set_HC_TX_Destination_Address: a lower half of 0x2000 comes back as 0x20000000,
    // which is QUEUES.
    uint32_t value = 0;
    if (ESS_READ(HC_CBUS_SLAVES_ADDR_REG, &value) != OK)
        return ERROR;
    *destination = (value & 0xFFFF) << 16;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Paths: each a fixed sequence that stops at its first failing step.

enum PathOp { GMAC_DEST, QUEUE_DEST, HC_TX_DEST, HC_RX_DEST, DC_TX_DEST, DC_RX_DEST, DC_MODE, HC_MODE, CONSECUTIVE };
// Indexed by PathOp, so a new operation needs its name at the same position, besides a case in
// run_op.
const char *const op_names[] = {"ESS_Set_GMAC_Destination_Address",  "ESS_Set_QUEUE_Destination_Address",
                                "ESS_Set_HC_TX_Destination_Address", "ESS_Set_HC_RX_Destination_Address",
                                "ESS_Set_DC_TX_Destination_Address", "ESS_Set_DC_RX_Destination_Address",
                                "ESS_GMAC_Set_DC_Mode",              "ESS_GMAC_Set_HC_Mode",
                                "ESS_perform_consecutive_actions_if_hc_is_enabled"};

// One row of a path: the operation and its argument. CONSECUTIVE takes no argument, and its 0 is a
// filler.
struct PathStep {
    PathOp op;
    uint32_t value;  // a destination, or a mode
};

int run_op(const PathStep &s)
{
    switch (s.op) {
    case GMAC_DEST: return ESS_Set_GMAC_Destination_Address(s.value);
    case QUEUE_DEST: return ESS_Set_QUEUE_Destination_Address(s.value);
    case HC_TX_DEST: return ESS_Set_HC_TX_Destination_Address(s.value);
    case HC_RX_DEST: return ESS_Set_HC_RX_Destination_Address(s.value);
    case DC_TX_DEST: return ESS_Set_DC_TX_Destination_Address(s.value);
    case DC_RX_DEST: return ESS_Set_DC_RX_Destination_Address(s.value);
    case DC_MODE: return ESS_GMAC_Set_DC_Mode(int(s.value));
    case HC_MODE: return ESS_GMAC_Set_HC_Mode(int(s.value));
    case CONSECUTIVE: return ESS_perform_consecutive_actions_if_hc_is_enabled();
    }
    return ERROR;
}

// The value to program is fixed per row, so a path can be changed by editing its table. Here both
// directions go through the legacy blocks, and the GMAC's DC and HC modes are turned off
// afterwards.
const PathStep LEGACY_PATH[] = {
    {GMAC_DEST, LEGACY_TX}, {QUEUE_DEST, LEGACY_RX}, {DC_MODE, DISABLE}, {HC_MODE, DISABLE}};
// GMAC and queue block point straight at each other, so traffic passes neither HC nor DC.
const PathStep BYPASS_PATH[] = {{GMAC_DEST, QUEUES}, {QUEUE_DEST, GMAC}, {DC_MODE, DISABLE}, {HC_MODE, DISABLE}};
// The first step turns the GMAC's HC mode off and flushes the HC tables, when HC is configured,
// before any destination moves. Transmit then runs GMAC, HC_TX, QUEUES and receive runs QUEUES,
// HC_RX, GMAC. HC mode is turned on after the four destinations are set, so it does not apply to a
// half-built route.
const PathStep HC_PATH[] = {{CONSECUTIVE, 0},     {GMAC_DEST, HC_TX},    {HC_TX_DEST, QUEUES}, {HC_RX_DEST, GMAC},
                            {QUEUE_DEST, HC_RX}, {HC_MODE, ENABLE},     {DC_MODE, DISABLE}};
// Needs no flush step, since HC takes no part: transmit runs GMAC, DC_TX, QUEUES and receive runs
// QUEUES, DC_RX, GMAC.
const PathStep DC_PATH[] = {{GMAC_DEST, DC_TX},  {DC_TX_DEST, QUEUES}, {DC_RX_DEST, GMAC},
                            {QUEUE_DEST, DC_RX}, {DC_MODE, ENABLE},    {HC_MODE, DISABLE}};
// Transmit passes HC before DC, and receive undoes them in the opposite order: GMAC, HC_TX, DC_TX,
// QUEUES one way and QUEUES, DC_RX, HC_RX, GMAC the other. Both modes go on after the six
// destinations are written.
const PathStep HC_DC_PATH[] = {{CONSECUTIVE, 0},    {GMAC_DEST, HC_TX},   {HC_TX_DEST, DC_TX}, {HC_RX_DEST, GMAC},
                               {DC_TX_DEST, QUEUES}, {DC_RX_DEST, HC_RX}, {QUEUE_DEST, DC_RX}, {DC_MODE, ENABLE},
                               {HC_MODE, ENABLE}};
// Indexed by the compression state, so the order must match the enum. Callers check the state
// against HC_DC_ACTIVE (4) before they index.
const std::span<const PathStep> PATHS[] = {LEGACY_PATH, BYPASS_PATH, HC_PATH, DC_PATH, HC_DC_PATH};

int run_path(const char *fn, std::span<const PathStep> steps)
{
    // Steps already carried out are not undone when a later one fails, so the hardware may be left
    // with a mix of the old and new paths.
    for (const PathStep &s : steps)
        if (run_op(s) != OK) {
            log_err("%s() - ERROR: %s Failed\n", fn, op_names[s.op]);
            return ERROR;
        }
    return OK;
}

int ESS_HW_configure_legacy_compression_traffic_path() { return run_path(__func__, PATHS[LEGACY]); }

int ESS_HW_configure_enhanced_compression_traffic_path(uint32_t oper)
{
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(%d)\n", __func__, int(oper));
    if (oper < HC_DC_BYPASS || oper > HC_DC_ACTIVE) {
        log_err("%s() - ERROR: Unknown Case [%d]\n", __func__, int(oper));
        return ERROR;
    }
    if (run_path(__func__, PATHS[oper]) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Done.\n", __func__);
    return OK;
}

// Programs the path of a state. Outside the start the GMAC's pause source is set to no
// pause and the two receive ports are closed meanwhile; whatever happens, they are opened
// and the source restored before the result comes back.
int ESS_configure_FW_traffic_path(uint32_t oper)
{
    if (oper > HC_DC_ACTIVE) {
        log_err("%s() - ERROR: Unknown Case\n", __func__);
        return ERROR;
    }
    // During the start the ports are left as they are: the cold start has them closed and opens
    // them in its own last steps. Reopening them here would let traffic in before the remaining
    // steps had run.
    bool hold = state.init_in_progress == 0;
    bool saved = false;
    uint32_t pause_source = 0;
    int rc = OK;
    if (hold) {
        // The pause source is changed before the ports close, and it is remembered for the restore
        // below. A failure at any point here skips the closing steps that remain and the path
        // itself.
        if (ESS_retrieve_gmac_pause_src_and_set_to_no_pause(&pause_source) == OK)
            saved = true;
        else
            rc = ERROR, log_err("%s() - ERROR: ESS_retrieve_gmac_pause_src_and_set_to_no_pause Failed\n", __func__);
        if (rc == OK && ESS_set_GMAC_rx_port_status(DISABLE) != OK)
            rc = ERROR, log_err("%s() - ERROR: ESS_set_GMAC_rx_port_status Failed\n", __func__);
        if (rc == OK)
            ESS_Queue_Set_Rx_Eth_Port_Status(DISABLE);
    }
    if (rc == OK) {
        int path = oper == LEGACY ? ESS_HW_configure_legacy_compression_traffic_path()
                                  : ESS_HW_configure_enhanced_compression_traffic_path(oper);
        if (path != OK) {
            log_err("%s() - ERROR: Failed to Configure the Path of %s\n", __func__, state_name(oper));
            rc = ERROR;
        }
    }
    // Runs after failures too, so a failed path change does not leave the ports closed. The source
    // is restored just when it was saved; otherwise pause_source is still its initial 0 and would
    // overwrite the real setting. An error here fails the call even if the path was programmed.
    if (hold) {
        if (ESS_set_GMAC_rx_port_status(ENABLE) != OK)
            rc = ERROR, log_err("%s() - ERROR: ESS_set_GMAC_rx_port_status Failed\n", __func__);
        ESS_Queue_Set_Rx_Eth_Port_Status(ENABLE);
        if (saved && ESS_set_gmac_pause_src(pause_source) != OK)
            rc = ERROR, log_err("%s() - ERROR: ESS_set_gmac_pause_src Failed\n", __func__);
    }
    return rc;
}

// Programs a new state; the current one stays what it was when that fails.
int change_path(const char *fn, uint32_t oper)
{
    // Leaves state.current_oper_state to the callers, so after a failure the old state stands and
    // the next recalculation sees a difference and tries again.
    if (ESS_configure_FW_traffic_path(oper) != OK) {
        log_err("%s() - ERROR: Failed to Set the Traffic's Path\n", fn);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Parameters that follow the compression mode

int ESS_manage_params_per_compression_mode_status()
{
    uint32_t mode = 0;
    if (radio_get("compression-mode", &mode) != OK)
        return log_unexpected("DM_IntGetByName(g_RADIO_Entity_ID, ESS_COMPRESSION_MODE)", __LINE__);
    ENTITY_ID radio = state.radio_id, hc = ENHANCED_HC_get_entity_id();
    // The two modes are mirror images: legacy frees mhc-admin and inhibits the Enhanced_HC
    // instance, enhanced does the reverse. If the first call of a pair fails, the second is not
    // made, so the two settings may then belong to different modes.
    switch (mode) {
    case 0:
        if (DM_UninhibitParam(radio, "mhc-admin") != OK)
            return log_unexpected("DM_UninhibitParam(g_RADIO_Entity_ID, MHC_ADMIN)", __LINE__);
        ESS_DEBUG(DEBUG_PROCEDURES, "MHC_ADMIN is Uninhibited\n");
        if (DM_EntityInhibit(hc) != OK)
            return log_unexpected("DM_EntityInhibit(ENHANCED_HC_get_entity_id())", __LINE__);
        ESS_DEBUG(DEBUG_PROCEDURES, "Enhanced_HC is Inhibited\n");
        return OK;
    case 1:
        if (DM_InhibitParam(radio, "mhc-admin") != OK)
            return log_unexpected("DM_InhibitParam(g_RADIO_Entity_ID, MHC_ADMIN)", __LINE__);
        ESS_DEBUG(DEBUG_PROCEDURES, "MHC_ADMIN is Inhibited\n");
        if (DM_EntityUninhibit(hc) != OK)
            return log_unexpected("DM_EntityUninhibit(ENHANCED_HC_get_entity_id())", __LINE__);
        ESS_DEBUG(DEBUG_PROCEDURES, "Enhanced_HC is UnInhibited\n");
        return OK;
    default: log_err("%s() - ERROR: Case %d Is Not Handled\n", __func__, int(mode)); return ERROR;
    }
}

int initialize_current_enhanced_compression_mode()
{
    // Current starts as DISABLE, so legacy mode needs no read of the HC admin. The parameter uses
    // 2 and 3 where the admin uses 1 and 0: an admin of 1 in enhanced mode is stored as ENABLE
    // (2).
    uint32_t mode = 0, admin = 0, current = DISABLE;
    if (radio_get("compression-mode", &mode) != OK)
        return log_unexpected("DM_IntGetByName(g_RADIO_Entity_ID, ESS_COMPRESSION_MODE)", __LINE__);
    if (mode == COMPRESSION_ENHANCED) {
        if (hc_admin(&admin) != OK)
            return log_unexpected("DM_IntGetByName(ENHANCED_HC_get_entity_id(), ENHANCED_HC_ADMIN)", __LINE__);
        current = admin != 0 ? ENABLE : DISABLE;
        ESS_DEBUG(DEBUG_PROCEDURES, admin != 0 ? "Enhanced-HC-Admin is Enable: current_enhanced_compression_mode set to ENABLE\n"
                                               : "Enhanced-HC-Admin is Disable: current_enhanced_compression_mode set to DISABLE\n");
    } else {
        ESS_DEBUG(DEBUG_PROCEDURES, "Compression Mode is Legacy: current_enhanced_compression_mode set to DISABLE\n");
    }
    if (DM_IntSetByName(state.radio_id, "current-enhanced-compression-mode", 0, current, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(g_RADIO_Entity_ID, ESS_CURRENT_ENHANCED_COMPRESSION_MODE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The warm start's reading of the path the hardware runs

int ESS_extract_current_FW_operational_state(uint32_t *oper)
{
    // Works backwards from the route to the state. The GMAC's destination settles three of the
    // five states; the other two both start at HC_TX and need a second look.
    uint32_t gmac = 0, hc_next = 0;
    if (ESS_Get_GMAC_Destination_Address(&gmac) != OK)
        return ERROR;
    switch (gmac) {
    case LEGACY_TX: *oper = LEGACY; break;
    case QUEUES: *oper = HC_DC_BYPASS; break;
    case DC_TX: *oper = DC_ACTIVE_HC_BYPASS; break;
    // What follows HC_TX separates the two HC states. A GMAC destination of 0x01300000 with a
    // lower half of 0x0110 in the HC register means DC_TX comes next, so the state is
    // HC_DC_ACTIVE.
    case HC_TX:
        if (ESS_HC_Get_Next_Egress_Block(&hc_next) != OK)
            return ERROR;
        if (hc_next == DC_TX) {
            *oper = HC_DC_ACTIVE;
            break;
        }
        if (hc_next == QUEUES) {
            *oper = HC_ACTIVE_DC_BYPASS;
            break;
        }
        log_err("%s() - ERROR: Unknown Case - 0x%08X\n", __func__, hc_next);
        return ERROR;
    // An address that none of the paths programs is not mapped to a default state. It is an error,
    // and the warm start fails on it.
    default: log_err("%s() - ERROR: Unknown Case - 0x%08X\n", __func__, gmac); return ERROR;
    }
    ESS_DEBUG(DEBUG_PROCEDURES, "%s: Operational-State = %s\n", __func__, state_name(*oper));
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Recalculation

int ESS_calculate_ess_operational_states()
{
    // The capability is stored first because the operational state is worked out from the stored
    // value.
    if (set_capability(__func__, DO_DEF) != OK)
        return ERROR;
    uint32_t oper = 0;
    if (ESS_calculate_compression_operational_state(&oper) != OK) {
        log_err("%s() - ERROR: ESS_calculate_compression_operational_state Failed\n", __func__);
        return ERROR;
    }
    uint32_t current = uint32_t(state.current_oper_state.load());
    // An unchanged state skips the reprogramming, which would otherwise close the receive ports
    // for a moment. Before the first run the current state is 5, which differs from each of the
    // results 0 to 4, so the first calculation programs the hardware.
    if (oper != current) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): (Cur-Oper-State = %d) != (New-Oper-State = %d)\n", __func__, int(current),
                  int(oper));
        if (change_path(__func__, oper) != OK)
            return ERROR;
    } else {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Cur-Oper-State == New-Oper-State == %d\n", __func__, int(oper));
    }
    // Recorded as soon as the hardware matches, before the parameter is written: if that write
    // fails, the next run retries the parameter without touching the path.
    state.current_oper_state = int(oper);
    if (set_oper_state(__func__, oper, DO_DEF) != OK)
        return ERROR;
    // The alarm comes last because it compares the two parameters stored above.
    return ESS_Calculate_and_Set_Mismatch_Alarm();
}

int ESS_Initiate_ESS_Operational_States() { return ESS_calculate_ess_operational_states(); }

int ESS_periodical_calculation_of_compression_capability()
{
    ESS_DEBUG(DEBUG_CAPABILITY, "%s()\n", __func__);
    // Refreshes the capability alone; the path and the operational state are not touched by this
    // call itself.
    return set_capability(__func__, DO_DEF);
}

int ESS_remote_compression_capability_notification(uint32_t)
{
    // The notified value is ignored: the far end's capability is read again from memory along with
    // its radio version, so both go through the same checks as in a full recalculation. The local
    // capability is taken as stored.
    uint32_t oper = 0;
    if (ESS_calculate_compression_operational_state(&oper) != OK) {
        log_err("%s() - ERROR: ESS_calculate_compression_operational_state Failed\n", __func__);
        return ERROR;
    }
    // With no change of state, neither the parameters nor the alarm are touched.
    if (int(oper) == state.current_oper_state) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Cur-Oper-State == New-Oper-State\n", __func__);
        return OK;
    }
    // The parameter is written after the path, and the current state is recorded once both have
    // succeeded. A failed parameter write therefore makes the next notification program the path
    // again.
    if (change_path(__func__, oper) != OK || set_oper_state(__func__, oper, DO_DEF) != OK)
        return ERROR;
    state.current_oper_state = int(oper);
    return ESS_Calculate_and_Set_Mismatch_Alarm();
}

int ESS_enhanced_hc_admin_notification(uint32_t)
{
    uint32_t mode = 0;
    if (radio_get("compression-mode", &mode) != OK) {
        log_err("%s() - ERROR: DM_IntGetByName of ESS_COMPRESSION_MODE Failed\n", __func__);
        return ERROR;
    }
    // The admin matters to the path in enhanced mode only. In either mode the current-mode
    // parameter is refreshed at the end, after the recalculation or the repeated notification has
    // succeeded.
    if (mode == COMPRESSION_ENHANCED) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s: calculating new operation-state\n", __func__);
        if (ESS_calculate_ess_operational_states() != OK) {
            log_err("%s() - ERROR: ESS_calculate_ess_operational_states Failed\n", __func__);
            return ERROR;
        }
    } else {
        // The mode's subscribers (the ESS among them) hear the legacy mode again.
        ESS_DEBUG(DEBUG_PROCEDURES, "%s: re-setting compression-mode to legacy.\n", __func__);
        if (DM_IntSetByName(state.radio_id, "compression-mode", 0, 0, DO_NOTIFY) != OK) {
            log_err("%s() - ERROR: DM_IntSetByName of ESS_COMPRESSION_MODE Failed\n", __func__);
            return ERROR;
        }
    }
    return initialize_current_enhanced_compression_mode();
}

int ESS_compression_mode_notification(uint32_t)
{
    // The current-mode parameter comes last, so it is not updated when the path could not be
    // programmed for the new mode.
    static const Step steps[] = {
        {"ESS_manage_params_per_compression_mode_status", ESS_manage_params_per_compression_mode_status},
        {"ESS_calculate_ess_operational_states", ESS_calculate_ess_operational_states},
        {"initialize_current_enhanced_compression_mode", initialize_current_enhanced_compression_mode},
    };
    return run_steps(__func__, steps);
}

int ESS_Calculate_and_Set_Mismatch_Alarm()
{
    // Mode starts as active because it is queried just when protection is enabled; a unit without
    // protection is then treated like the active one.
    uint32_t admin = 0, mode = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(&admin, nullptr) != OK ||
        (admin != MATE_IDU_PROT_DISABLE && MATE_IDU_get_protection(nullptr, &mode) != OK)) {
        log_err("%s() - ERROR: Failed to Get the Protection Mode\n", __func__);
        return ERROR;
    }
    if (mode == MATE_IDU_MODE_STANDBY) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Mismatch Alarm Cleared because Unit is Standby\n", __func__);
        return ESS_Set_Mismatch_Alarm(0);
    }
    uint32_t multi_radio = 0;
    if (admin_by_path("platform/multi-radio", "admin", &multi_radio) != OK) {
        log_err("%s() - ERROR: Failed to Get the Multi-Radio Admin\n", __func__);
        return ERROR;
    }
    // The master question is asked only when multi-radio is on. A unit without the instance reads
    // as DISABLE and goes on to the comparison.
    if (multi_radio != DISABLE && MULTI_RADIO_is_master_unit() == 0) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Mismatch Alarm Cleared because Unit is MR-Slave\n", __func__);
        return ESS_Set_Mismatch_Alarm(0);
    }
    uint32_t capability = 0, oper = 0;
    if (radio_get("compression-capability", &capability) != OK ||
        radio_get("compression-operational-state", &oper) != OK) {
        log_err("%s() - ERROR: Failed to Get the Compression States\n", __func__);
        return ERROR;
    }
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Local-Compression-Capability = %d, Operational-State = %d\n", __func__,
              int(capability), int(oper));
    // On this board type the alarm is left as it stands, neither raised nor cleared, but a standby
    // or slave unit has already had it cleared above.
    if (INVENTORY_IsBoardSubType7() == 1)
        return OK;
    // Any difference raises the alarm. A local capability of 2 against a far end at 1 gives state
    // 1, so the alarm goes up; a local LEGACY gives LEGACY and clears it, whatever the far end can
    // do.
    return ESS_Set_Mismatch_Alarm(capability != oper ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Header compression's GMAC mode and the actions before its settings change

int ESS_read_hc_state(ESS_HC_STATE *hc)
{
    // Takes a snapshot of the settings that the functions ending in _for work from. The admin
    // stays 0 in legacy mode, where it is not read, so it must not be taken there for the
    // configured value.
    DM_CHECK(hc == nullptr, ERROR);
    hc->hc_admin = 0;
    if (radio_get("compression-mode", &hc->compression_mode) != OK) {
        log_err("%s() - ERROR: DM_IntGet of ESS_COMPRESSION_MODE Failed\n", __func__);
        return ERROR;
    }
    if (hc->compression_mode == COMPRESSION_ENHANCED && hc_admin(&hc->hc_admin) != OK) {
        log_err("%s() - ERROR: DM_IntGet of ENHANCED_HC_ADMIN Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

int ESS_perform_consecutive_actions_for(const ESS_HC_STATE &hc)
{
    // Nothing to do unless HC is configured. Otherwise HC mode goes off before the tables are
    // flushed; in the other order, traffic still using HC could fill them again after the flush.
    // The mode is left off, and the caller turns it back on when its own work is done.
    if (hc.compression_mode != COMPRESSION_ENHANCED || hc.hc_admin == 0)
        return OK;
    if (ESS_GMAC_Set_HC_Mode_for(hc, DISABLE) != OK) {
        log_err("%s() - ERROR: ESS_GMAC_Set_HC_Mode Failed\n", "ESS_perform_consecutive_actions_if_hc_is_enabled");
        return ERROR;
    }
    if (ESS_Flush_HC_All() != OK) {
        log_err("%s() - ERROR: ESS_Flush_HC_All Failed\n", "ESS_perform_consecutive_actions_if_hc_is_enabled");
        return ERROR;
    }
    return OK;
}

int ESS_perform_consecutive_actions_if_hc_is_enabled()
{
    ESS_HC_STATE hc;
    if (ESS_read_hc_state(&hc) != OK)
        return ERROR;
    return ESS_perform_consecutive_actions_for(hc);
}

int ESS_GMAC_Set_HC_Mode_for(const ESS_HC_STATE &hc, int mode)
{
    static const char *const FN = "ESS_GMAC_Set_HC_Mode";
    if (mode != ENABLE && mode != DISABLE) {
        log_err("%s() - ERROR: Case %d Not Handled\n", FN, mode);
        return ERROR;
    }
    // In legacy mode the admin counts as off whatever the snapshot holds, so HC cannot be enabled
    // there.
    uint32_t admin = hc.compression_mode == COMPRESSION_ENHANCED ? hc.hc_admin : 0;
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_access_read(FN, __LINE__, GMAC_RX_DFLT_SYS_HDR_REGISTER, &value) != OK)
        return ERROR;
    // The decision is made from the register, not from a remembered mode, so a request that
    // matches the hardware ends without a write.
    bool on = (value & DFLT_SYS_HDR_HC) != 0;
    if (mode == ENABLE) {
        if (on) {
            ESS_DEBUG(DEBUG_PROCEDURES, "%s(): gcfg_rx_dflt_sys_hdr_hc is already Enabled\n", FN);
            return OK;
        }
        // A refusal returns OK, here and for a radio fault below, so success does not mean that HC
        // is on. ESS_GMAC_Get_HC_Mode tells what the register holds.
        if (admin == 0) {
            ESS_DEBUG(DEBUG_PROCEDURES, "%s(): hc_admin is disabled. rx_dflt_sys_hdr_hc will remain disabled\n", FN);
            return OK;
        }
        uint8_t faults = 0;
        if (HW_API_COMMON_get_radio_faults(&faults) != OK) {
            log_err("%s() - ERROR: HW_API_COMMON_get_radio_faults Failed\n", FN);
            return ERROR;
        }
        // With this fault bit set HC stays off for now. ESS_check_for_radio_faults_status asks for
        // ENABLE again once it sees the fault cleared.
        if ((faults & 0x2) != 0) {
            ESS_DEBUG(DEBUG_PROCEDURES,
                      "%s(): Radio-Fault exist (LOF/Remote-LOF...) - GMAC's HC mode will remain disabled\n", FN);
            return OK;
        }
        value |= DFLT_SYS_HDR_HC;
    } else {
        // Turning HC off looks at neither the admin nor the radio faults, so it works in any
        // configuration.
        if (!on) {
            ESS_DEBUG(DEBUG_PROCEDURES, "%s(): gcfg_rx_dflt_sys_hdr_hc is already Disabled\n", FN);
            return OK;
        }
        value &= ~DFLT_SYS_HDR_HC;
    }
    if (ESS_access_write(FN, __LINE__, GMAC_RX_DFLT_SYS_HDR_REGISTER, value) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): rx_dflt_sys_hdr_reg_data %s\n", FN, mode == ENABLE ? "Enabled" : "Disabled");
    return OK;
}

int ESS_GMAC_Set_HC_Mode(int mode)
{
    ESS_HC_STATE hc;
    if (ESS_read_hc_state(&hc) != OK)
        return ERROR;
    return ESS_GMAC_Set_HC_Mode_for(hc, mode);
}

int ESS_GMAC_Get_HC_Mode(int *mode)
{
    DM_CHECK(mode == nullptr, ERROR);
    uint32_t value = 0;
    if (ESS_READ(GMAC_RX_DFLT_SYS_HDR_REGISTER, &value) != OK)
        return ERROR;
    *mode = (value & DFLT_SYS_HDR_HC) != 0 ? ENABLE : DISABLE;
    return OK;
}

int ESS_GMAC_Set_DC_Mode(int mode)
{
    // Unlike HC mode, DC mode depends on no admin or fault, and the register is written even when
    // the bit already has the wanted value. The lock spans the read and the write because the HC
    // bit lives in the same register.
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_READ(GMAC_RX_DFLT_SYS_HDR_REGISTER, &value) != OK)
        return ERROR;
    if (mode != ENABLE && mode != DISABLE) {
        log_err("%s() - ERROR: Case %d Not Handled\n", __func__, mode);
        return ERROR;
    }
    value = mode == ENABLE ? value | DFLT_SYS_HDR_DC : value & ~DFLT_SYS_HDR_DC;
    return ESS_WRITE(GMAC_RX_DFLT_SYS_HDR_REGISTER, value);
}

// ---------------------------------------------------------------------------------------
// The compute's two steps

int ESS_check_for_radio_faults_status()
{
    uint8_t faults = 0;
    if (HW_API_COMMON_get_radio_faults(&faults) != OK) {
        log_err("%s() - ERROR: HW_API_COMMON_get_radio_faults Failed\n", __func__);
        return ERROR;
    }
    // Bit 0 or bit 1 counts as a fault, so 0x1, 0x2 and 0x3 give 1 and 0x4 gives 0.
    int fault = (faults & 0x3) != 0 ? 1 : 0;
    // Acts on changes alone: a lasting fault does not flush the tables at each tick.
    if (fault == state.radio_fault)
        return OK;
    ESS_DEBUG(DEBUG_COMPUTE, "%s(): Radio-Fault %s\n", __func__, fault ? "Raised" : "Cleared");
    // A new fault turns HC off and flushes its tables; a cleared one asks for HC again, which
    // stays off if the configuration has it disabled.
    int rc = fault ? ESS_perform_consecutive_actions_if_hc_is_enabled() : ESS_GMAC_Set_HC_Mode(ENABLE);
    // A failed action is tried again at the next tick.
    if (rc != OK)
        return ERROR;
    state.radio_fault = fault;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The warm start: the hardware runs on, and the path it runs is taken as the current one.

int ESS_init_warm_reset(ENTITY_ID)
{
    // The hardware is already configured, so both flags go up at once instead of after a series of
    // steps.
    state.system_ready = 1;
    state.cut_through_ready = 1;
    uint32_t oper = 0;
    if (ESS_extract_current_FW_operational_state(&oper) != OK) {
        log_err("%s() - ERROR: ESS_extract_current_FW_operational_state Failed\n", __func__);
        return ERROR;
    }
    // The recovered state goes into memory under DO_MEM, where the recalculations use DO_DEF.
    // Recording it as current as well means that a later recalculation with the same result leaves
    // the running path alone.
    if (set_oper_state(__func__, oper, DO_MEM) != OK)
        return ERROR;
    state.current_oper_state = int(oper);
    if (set_capability(__func__, DO_MEM) != OK)
        return ERROR;
    // On a path through HC, the mode is turned off, the tables are flushed and the mode is
    // requested again, with the destinations left as found. Both steps follow the configuration,
    // so with HC disabled there they change nothing.
    if (oper == HC_ACTIVE_DC_BYPASS || oper == HC_DC_ACTIVE) {
        static const Step hc_steps[] = {
            {"ESS_perform_consecutive_actions_if_hc_is_enabled", ESS_perform_consecutive_actions_if_hc_is_enabled},
            {"ESS_GMAC_Set_HC_Mode", [] { return ESS_GMAC_Set_HC_Mode(ENABLE); }},
        };
        if (run_steps(__func__, hc_steps) != OK)
            return ERROR;
    }
    // The parameter settings are brought in line with the mode, as in
    // ESS_compression_mode_notification, but without the recalculation between them: the warm
    // start itself programs no path and does not evaluate the mismatch alarm.
    static const Step steps[] = {
        {"ESS_manage_params_per_compression_mode_status", ESS_manage_params_per_compression_mode_status},
        {"initialize_current_enhanced_compression_mode", initialize_current_enhanced_compression_mode},
    };
    return run_steps(__func__, steps);
}
