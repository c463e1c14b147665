// Consecutive actions: what radio, far-end and port faults do to the Ethernet ports. The
// rules of a raise and a clear, the PHY override of the two dual-PHY ports, their connector
// override, the FE override of port 3, the wayside override of port 4, the pseudowire port,
// the causes told to the far end, and the switch daemon's LOC report. All of it is one
// module state for the process; the rules run only on the consecutive-action queue's reader.
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_framer.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "util/log.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const char *const BRIDGE = "bridge";
constexpr int DUAL_PHY_PORTS = 2;
constexpr int FE_TRAFFIC_PORT = 3;
constexpr int WAYSIDE_PORT = 4;
// Every other value of the admin counts as multi-radio running, since the code compares against
// this one alone.
constexpr uint32_t MULTI_RADIO_DISABLED = 3;
constexpr uint32_t IF_FLAG_UP = 0x1;
constexpr uint32_t DUPLEX_AUTO = 2;

// G bits of the gbe mute override.
constexpr uint32_t G_LOCAL = 0x1, G_EXBER = 0x2, G_REMOTE = 0x4, G_NO_LOCAL_LOC = 0x8;

struct ConsecutiveState {
    // A plain word, unlike its neighbours: BRIDGE_init_consecutive_actions writes it before the
    // queue exists, and this code does not change it afterwards.
    uint32_t application = APPLICATION_SINGLE_PIPE;
    std::atomic<uint32_t> gbe_mute_override{0};
    std::atomic<uint32_t> multi_radio_admin{MULTI_RADIO_DISABLED};
    std::atomic<uint32_t> multi_unit_lag_admin{BRIDGE_DISABLE};
    // Set by the LOC report of a port on its optical connector, and kept until
    // BRIDGE_get_loc_latch is called with clear.
    std::atomic<uint32_t> loc_latch[DUAL_PHY_PORTS] = {0, 0};
    std::atomic<uint32_t> dual_phy_loc[DUAL_PHY_PORTS] = {0, 0};
    // Guarded by override_mutex of the port.
    uint32_t phy_override[DUAL_PHY_PORTS] = {PROTECTION_OVERRIDE, PROTECTION_OVERRIDE};
    // Port 1 starts on optical and port 2 on RJ-45. The value decides whether an override acts on
    // the mute alone or on the PHY's power as well, so it shares the lock of phy_override.
    uint32_t connector_override[DUAL_PHY_PORTS] = {CONNECTOR_OPTICAL, CONNECTOR_RJ45};
    std::atomic<uint32_t> wayside_override{0};
    std::atomic<uint8_t> pw_port{0};
    std::atomic<uint8_t> pw_exception_mask{0};
    // Port 3 starts held by the protection's cause. A fault that comes and goes before the
    // protection lets go therefore leaves it muted.
    std::atomic<uint32_t> fe_override{PROTECTION_OVERRIDE};
    std::atomic<uint8_t> local_status{0}, remote_status{0};
};

ConsecutiveState state;
std::mutex override_mutex[DUAL_PHY_PORTS];
// The local cause register's read-modify-writes and the last local byte (queue reader and
// poll); the remote register's readers (interrupt and poll).
std::mutex local_cause_mutex, remote_cause_mutex;

const char *source_text(uint32_t source) { return source == REMOTE_IDU ? "Remote" : "Local"; }

ENTITY_ID log_id() { return BRIDGE_get_id(); }

int unexpected(const char *call, int line) { return bridge_unexpected(call, line); }

// A failed read gives 0, the active mode, so the callers then unmute as an active unit would.
uint32_t protection_mode()
{
    uint32_t mode = 0;
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        return 0;
    return mode;
}

// The override functions ignore this result: a failed mute request is logged and the cause is
// still recorded.
int set_mute(int port, int on)
{
    if (HW_API_ETHERNET_set_port_mute(port, on) != OK)
        return unexpected("HW_API_ETHERNET_set_port_mute(port, on)", __LINE__);
    return OK;
}

// Powers the PHY of a dual-PHY port down, keeping the interface's up flag as it was.
void phy_power_down_keep_up(const char *name)
{
    // Read before the power-down, because the up flag is put back from this copy afterwards. If a
    // failed read leaves it 0, the flag is not raised again.
    uint32_t flags = 0;
    if (smi_if_get_flags(azg, name, &flags) != 0)
        unexpected("smi_if_get_flags(azg, name, &flags)", __LINE__);
    if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 1) != 0)
        unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE)", __LINE__);
    if ((flags & IF_FLAG_UP) != 0 && smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name) != 0)
        unexpected("smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name)", __LINE__);
}

void phy_power_up(const char *name)
{
    if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 0) != 0)
        unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, FALSE)", __LINE__);
}

// Guards a dual-PHY port's PHY and connector overrides.
struct OverrideLock {
    // Takes port 1 or 2 only, as the index is not checked here. The mutex is not recursive: a
    // caller holding it must leave the scope before calling BRIDGE_port_phy_override or
    // BRIDGE_port_connector_override for the same port.
    std::lock_guard<std::mutex> guard;
    explicit OverrideLock(int port) : guard(override_mutex[port - 1]) {}
};

// A fault that is raised and soaked (an alarm still soaking counts as none).
int alarm_fault(const char *path, bool *fault)
{
    *fault = false;
    // The soak is asked first, so an alarm that is still soaking gives OK with no fault and its
    // state is not read at all.
    if (DM_AlarmIsSoaked(path) != 0)
        return OK;
    int st = 0;
    if (DM_AlarmGet(path, &st) != OK)
        return ERROR;
    *fault = st == 1;
    return OK;
}

// The same rule as alarm_fault, for instance 1 of an alarm that belongs to a port's entity.
int port_alarm_fault(ENTITY_ID id, const char *name, bool *fault)
{
    *fault = false;
    if (DM_AlarmIsSoakedByName(id, name, 1) != 0)
        return OK;
    int st = 0;
    if (DM_AlarmGetByName(id, name, 1, &st) != OK)
        return ERROR;
    *fault = st == 1;
    return OK;
}

// The multi-radio fault as the mate unit and this one see it; -1 when the shutdown rule
// cannot be read.
int multi_radio_fault(bool *fault)
{
    *fault = false;
    // The rule chooses how the two units combine: 2 means either unit's fault is enough, any other
    // value needs both. With faults {1, 0}, rule 2 gives a fault and rule 1 gives none. A unit
    // whose fault cannot be read is logged and keeps its initial 0 unless the read wrote something
    // else.
    uint32_t shutdown = 0;
    int old = DM_SetPrivilege(4);
    int rc = DM_IntGet("/platform/multi-radio/shutdown-link-on-radio-fault", &shutdown, DO_DEF);
    uint32_t f[2] = {0, 0};
    for (int unit = 1; rc == OK && unit <= 2; ++unit) {
        ENTITY_ID mr = 0;
        if (DM_EntityFind("/platform/multi-radio", &mr) != OK ||
            DM_IntGetByName(mr, "multi-radio-radio-fault", unit, &f[unit - 1], DO_DEF) != OK)
            unexpected("DM_IntGetByName(mr, \"multi-radio-radio-fault\", unit)", __LINE__);
    }
    // Restored before the result is tested, so that the error return does not leave the thread at
    // privilege 4.
    DM_SetPrivilege(old);
    if (rc != OK)
        return unexpected("DM_IntGet(SHUTDOWN_LINK_ON_RADIO_FAULT)", __LINE__);
    *fault = shutdown == 2 ? (f[0] != 0 || f[1] != 0) : (f[0] != 0 && f[1] != 0);
    return OK;
}

// Decides whether the faults other than a port's LOC are gone, by reading the hardware and the
// alarms again instead of relying on the message that asked. OK with clear 0 means that some fault
// still stands; -1 means a source could not be read, and BRIDGE_consecutive_clear then keeps the
// ports as they are.
int check_status(int *clear)
{
    *clear = 0;
    uint32_t g = state.gbe_mute_override.load();
    bool mr_enabled = state.multi_radio_admin.load() != MULTI_RADIO_DISABLED;
    // The local radio counts only with this bit. Without multi-radio the framer's LOF, the two
    // alarms and the ACM status must all be quiet; with it the combined fault of both units takes
    // their place, so one failed radio need not hold the ports.
    if ((g & G_LOCAL) != 0) {
        if (!mr_enabled) {
            uint8_t lof = 0;
            if (HW_API_FRAMER_get_LOF_status(&lof) != OK)
                return unexpected("HW_API_FRAMER_get_LOF_status(&lof)", __LINE__);
            if (lof != 0)
                return OK;
            for (const char *alarm : {"/radio/framer/radio-lof", "/radio/framer/radio-link-id-mismatch"}) {
                bool fault = false;
                if (alarm_fault(alarm, &fault) != OK)
                    return unexpected("DM_AlarmGet(alarm)", __LINE__);
                if (fault)
                    return OK;
            }
            uint8_t acm = 0;
            if (HW_API_FRAMER_get_ACM_status(&acm) != OK)
                return unexpected("HW_API_FRAMER_get_ACM_status(&acm)", __LINE__);
            if (acm != 0)
                return OK;
        } else {
            bool fault = false;
            if (multi_radio_fault(&fault) != OK)
                return ERROR;
            if (fault)
                return OK;
        }
    }
    // The far end and the excessive BER are not looked at under multi-radio. This matches
    // BRIDGE_consecutive_raise, which drops those causes there, so they cannot hold up a clear
    // they did not cause.
    if (mr_enabled) {
        *clear = 1;
        return OK;
    }
    if ((g & G_REMOTE) != 0) {
        uint8_t remote = 0;
        if (HW_API_COMMON_get_rmt_cause(&remote) != OK)
            return unexpected("HW_API_COMMON_get_rmt_cause(&remote)", __LINE__);
        // The far end's LOC is left to check_loc_status, and its excessive BER counts only when
        // the override includes it. With override 0x5 and a remote byte of 0x11, first 0x10 and
        // then 0 remains, so nothing blocks the clear; with override 0x7 the 0x10 stays and does.
        remote &= uint8_t(~LCL2RMT_PORT_LOC);
        if ((g & G_EXBER) == 0)
            remote &= uint8_t(~LCL2RMT_EXBER);
        if (remote != 0)
            return OK;
    }
    if ((g & G_EXBER) != 0) {
        bool fault = false;
        if (alarm_fault("/radio/framer/radio-excessive-ber", &fault) != OK)
            return unexpected("DM_AlarmGet(RADIO_EXCESSIVE_BER)", __LINE__);
        if (fault)
            return OK;
    }
    *clear = 1;
    return OK;
}

// The counterpart of check_status for the carrier alone: it tells whether the mute that a LOC put
// on port 1 may go. The far end's LOC counts with G_REMOTE, the local alarms with G_LOCAL unless
// G_NO_LOCAL_LOC leaves them out.
int check_loc_status(int *clear)
{
    *clear = 0;
    uint32_t g = state.gbe_mute_override.load();
    if ((g & G_REMOTE) != 0) {
        uint8_t remote = 0;
        if (HW_API_COMMON_get_rmt_cause(&remote) != OK)
            return unexpected("HW_API_COMMON_get_rmt_cause(&remote)", __LINE__);
        if ((remote & LCL2RMT_PORT_LOC) != 0)
            return OK;
    }
    if ((g & G_NO_LOCAL_LOC) == 0 && (g & G_LOCAL) != 0) {
        // Ports 1 and 3 are the ones whose LOC the daemon's report posts to the queue, so their
        // alarms are the ones to be quiet here. Port 1 is asked under both its gbe and eth alarm
        // names.
        struct {
            int port;
            const char *alarm;
        } const checks[] = {{1, "gbe-loc-alarm"}, {1, "eth-loc-alarm"}, {1, "gbe-sfp-alarm"},
                            {1, "eth-sfp-alarm"}, {1, "gbe-sfp-tx-alarm"}, {3, "eth-loc-alarm"}};
        for (const auto &c : checks) {
            ENTITY_ID port = BRIDGE_get_port_id(c.port);
            // A port without an entity has no alarms to read and does not hold up the clear.
            if (port == 0 || port == ENTITY_ID(-1))
                continue;
            bool fault = false;
            if (port_alarm_fault(port, c.alarm, &fault) != OK)
                return unexpected("DM_AlarmGetByName(port, alarm)", __LINE__);
            if (fault)
                return OK;
        }
    }
    *clear = 1;
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings and recorded state

void BRIDGE_init_consecutive_actions(uint32_t application)
{
    state.application = application;
    // Set first, so that a unit without the multi-radio entity, or one whose admin cannot be read,
    // runs by the rules for a single radio.
    state.multi_radio_admin = MULTI_RADIO_DISABLED;
    uint32_t value = 0;
    int old = DM_SetPrivilege(4);
    // An element the unit does not have is skipped without a log line and the state keeps its
    // value, here an override of 0, which filters every cause out of the port actions.
    if (MK_UnitHas("ethernet", "gbe-mute-override")) {
        if (DM_IntGet("/interfaces/ethernet/gbe-mute-override", &value, DO_DEF) == OK)
            state.gbe_mute_override = value;
        else
            unexpected("DM_IntGet(GBE_MUTE_OVERRIDE)", __LINE__);
    }
    // The radio interface tells later changes of the multi-radio admin; the one in force
    // at start is read here.
    ENTITY_ID multi_radio = 0;
    if (DM_EntityFind("/platform/multi-radio", &multi_radio) == OK) {
        if (DM_IntGetByName(multi_radio, "admin", 0, &value, DO_DEF) == OK)
            state.multi_radio_admin = value;
        else
            unexpected("DM_IntGetByName(multi_radio, ADMIN)", __LINE__);
    }
    if (MK_UnitHas("mate-idu", "multi-unit-lag-admin")) {
        if (DM_IntGet("/platform/mate-idu/multi-unit-lag-admin", &value, DO_DEF) == OK)
            state.multi_unit_lag_admin = value;
        else
            unexpected("DM_IntGet(MULTI_UNIT_LAG_ADMIN)", __LINE__);
    }
    DM_SetPrivilege(old);
}

uint32_t BRIDGE_consecutive_application() { return state.application; }
void BRIDGE_set_gbe_mute_override(uint32_t bits) { state.gbe_mute_override = bits; }
uint32_t BRIDGE_get_gbe_mute_override() { return state.gbe_mute_override.load(); }
void BRIDGE_set_multi_radio_admin(uint32_t value) { state.multi_radio_admin = value; }
void BRIDGE_set_multi_unit_lag_admin(uint32_t value) { state.multi_unit_lag_admin = value; }
uint32_t BRIDGE_get_multi_unit_lag_admin() { return state.multi_unit_lag_admin.load(); }
uint8_t BRIDGE_get_pw_port_num() { return state.pw_port.load(); }
uint8_t BRIDGE_get_pw_exception_mask() { return state.pw_exception_mask.load(); }

void BRIDGE_get_overrides(uint32_t phy[2], uint32_t connector[2])
{
    // The lock is taken anew for each port, so the two words of one port belong together, while
    // the ports may be from slightly different moments.
    for (int p = 1; p <= DUAL_PHY_PORTS; ++p) {
        OverrideLock lock(p);
        phy[p - 1] = state.phy_override[p - 1];
        connector[p - 1] = state.connector_override[p - 1];
    }
}

uint32_t BRIDGE_get_fe_override() { return state.fe_override.load(); }
uint32_t BRIDGE_get_wayside_override() { return state.wayside_override.load(); }

uint32_t BRIDGE_get_loc_latch(int port, int clear)
{
    if (port < 1 || port > DUAL_PHY_PORTS)
        return 0;
    // The exchange reads and clears in one step. With a load followed by a store, a LOC latched
    // between the two would be lost.
    return clear != 0 ? state.loc_latch[port - 1].exchange(0) : state.loc_latch[port - 1].load();
}

void BRIDGE_set_dual_phy_loc(int port, uint32_t loc)
{
    if (port >= 1 && port <= DUAL_PHY_PORTS)
        state.dual_phy_loc[port - 1] = loc;
}

uint32_t BRIDGE_get_dual_phy_loc(int port)
{
    return port >= 1 && port <= DUAL_PHY_PORTS ? state.dual_phy_loc[port - 1].load() : 0;
}

void BRIDGE_set_status_byte(uint32_t source, uint8_t value)
{
    (source == REMOTE_IDU ? state.remote_status : state.local_status) = value;
    DM_LogMsg(log_id(), 0, "%s: %s status update - 0x%x\n", BRIDGE, source_text(source), unsigned(value));
}

uint8_t BRIDGE_get_status_byte(uint32_t source)
{
    return (source == REMOTE_IDU ? state.remote_status : state.local_status).load();
}

std::mutex &bridge_remote_cause_lock() { return remote_cause_mutex; }

bool bridge_local_cause_changed(uint8_t *last, uint8_t *current)
{
    // Held across the read, the comparison and the record, so that BRIDGE_update_lcl_2_rmt_cause
    // cannot change the register and the byte in between. A failed read is taken as 0, which shows
    // as a change when the last byte was not 0.
    std::lock_guard<std::mutex> g(local_cause_mutex);
    if (HW_API_COMMON_get_lcl_2_rmt_cause(current) != OK) {
        unexpected("HW_API_COMMON_get_lcl_2_rmt_cause(&current)", __LINE__);
        *current = 0;
    }
    *last = state.local_status.load();
    if (*current == *last) {
        if (HW_API_COMMON_set_lcl_2_rmt_cause(*current) != OK)
            unexpected("HW_API_COMMON_set_lcl_2_rmt_cause(current)", __LINE__);
        return false;
    }
    BRIDGE_set_status_byte(LOCAL_IDU, *current);
    return true;
}

// The recorded byte takes the change of `cause` alone, not the whole register: after a
// forced clear (recorded 0) a cause still in the register stays unrecorded until the poll
// raises it again, even when another cause is raised or cleared first (a port's carrier
// lost while the ports are set up again would otherwise record the radio's standing LOF
// and its port actions would never come back).
int BRIDGE_update_lcl_2_rmt_cause(int set, uint8_t cause)
{
    // Covers the register's read-modify-write and the recorded byte together. When either register
    // access fails, the recorded byte stays as it was.
    std::lock_guard<std::mutex> g(local_cause_mutex);
    uint8_t bits = 0;
    if (HW_API_COMMON_get_lcl_2_rmt_cause(&bits) != OK)
        return unexpected("HW_API_COMMON_get_lcl_2_rmt_cause(&bits)", __LINE__);
    bits = set != 0 ? uint8_t(bits | cause) : uint8_t(bits & ~cause);
    if (HW_API_COMMON_set_lcl_2_rmt_cause(bits) != OK)
        return unexpected("HW_API_COMMON_set_lcl_2_rmt_cause(bits)", __LINE__);
    // Example: after a forced clear the register still holds 0x20 and the record is 0. Raising
    // 0x01 makes the register 0x21 but the record 0x01, so bridge_local_cause_changed sees a
    // difference and reports the LOF again. Recording 0x21 here would hide it.
    uint8_t recorded = state.local_status.load();
    BRIDGE_set_status_byte(LOCAL_IDU, set != 0 ? uint8_t(recorded | cause) : uint8_t(recorded & ~cause));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Port overrides

int BRIDGE_port_phy_override(int port, int shutdown, uint32_t cause)
{
    if (port < 1 || port > DUAL_PHY_PORTS) {
        DM_CHECK_LINE("!IS_BETWEEN(DUAL_PHY_1_PORT, DUAL_PHY_2_PORT, port)");
        return ERROR;
    }
    // On this board the call succeeds without recording the cause or touching the port.
    if (INVENTORY_IsBoardSubType1())
        return OK;
    const char *name = ETH_PORT_get_port_ipi_name(port);
    OverrideLock lock(port);
    // A reference: changing m changes the recorded state, so the lock above has to last to the end
    // of the function.
    uint32_t &m = state.phy_override[port - 1];
    uint32_t c = state.connector_override[port - 1];
    if (shutdown != 0) {
        DM_LogMsg(log_id(), 0, "%s: Port %d PHY override - Shutdown, Received 0x%x, Last state 0x%x\n", BRIDGE, port,
                  cause, m);
        // Causes add up, and the mute is requested even if one already holds the port. On RJ-45
        // the PHY also goes down for a cause beyond the consecutive mute: 0x10 alone only mutes,
        // and a following 0x01 makes 0x11 and powers the PHY down.
        m |= cause;
        set_mute(port, 1);
        if ((m & ~CONSECUTIVE_MUTE_OVERRIDE) != 0 && c == CONNECTOR_RJ45)
            phy_power_down_keep_up(name);
    } else {
        DM_LogMsg(log_id(), 0, "%s: Port %d PHY override - Un-Shutdown, Received 0x%x, Last state 0x%x\n", BRIDGE,
                  port, cause, m);
        // With no cause recorded there is nothing to release, so a repeated release leaves the
        // mute and the PHY alone.
        if (m != 0) {
            uint32_t r = m & ~cause;
            // An optical port opens when its last cause goes: 0x03 less 0x01 leaves 0x02 and it
            // stays muted. Negotiation is restarted only if the port really was muted, so a link
            // in service is not disturbed.
            if (r == 0 && c == CONNECTOR_OPTICAL) {
                uint8_t muted = 0;
                if (HW_API_ETHERNET_get_port_mute(port, &muted) != OK)
                    unexpected("HW_API_ETHERNET_get_port_mute(port, &muted)", __LINE__);
                else if (muted != 0) {
                    set_mute(port, 0);
                    BRIDGE_restart_autoneg(port);
                }
            }
            // The consecutive mute and the bidirectional cause do not keep an RJ-45 PHY down. For
            // example 0x12 less 0x02 leaves 0x10, and the PHY is powered up although a cause is
            // still recorded.
            if ((r & ~(CONSECUTIVE_MUTE_OVERRIDE | BIDIRECTIONAL_OVERRIDE)) == 0 && c == CONNECTOR_RJ45)
                phy_power_up(name);
            m = r;
        }
    }
    DM_LogMsg(log_id(), 0, "%s: Port %d PHY override - %s, New state 0x%x\n", BRIDGE, port,
              shutdown != 0 ? "Shutdown" : "Un-Shutdown", m);
    return OK;
}

int BRIDGE_port_connector_override(int port, uint32_t connector, int warm)
{
    if (port < 1 || port > DUAL_PHY_PORTS) {
        DM_CHECK_LINE("!IS_BETWEEN(DUAL_PHY_1_PORT, DUAL_PHY_2_PORT, port)");
        return ERROR;
    }
    const char *name = ETH_PORT_get_port_ipi_name(port);
    OverrideLock lock(port);
    // A copy: changing the connector leaves the recorded causes alone and applies them to the
    // newly chosen connector.
    uint32_t m = state.phy_override[port - 1];
    if (connector == CONNECTOR_RJ45) {
        state.connector_override[port - 1] = CONNECTOR_RJ45;
        // A warm call just records the connector. A cold one brings the hardware in line with
        // causes recorded earlier, as they may have been raised while the other connector was in
        // force and the PHY was left powered.
        if (warm == 0) {
            if (m != 0)
                set_mute(port, 1);
            if ((m & ~CONSECUTIVE_MUTE_OVERRIDE) != 0)
                phy_power_down_keep_up(name);
        }
    } else if (connector == CONNECTOR_OPTICAL) {
        state.connector_override[port - 1] = CONNECTOR_OPTICAL;
        if (warm == 0) {
            // The interface's up flag is read before the PHY is powered up and taken away again
            // afterwards if it was not set, so that changing the connector does not enable an
            // interface that was down.
            uint32_t flags = 0;
            if (smi_if_get_flags(azg, name, &flags) != 0)
                unexpected("smi_if_get_flags(azg, name, &flags)", __LINE__);
            phy_power_up(name);
            if ((flags & IF_FLAG_UP) == 0 && smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name) != 0)
                unexpected("smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name)", __LINE__);
            // A port that some cause still holds stays muted; the release of the last cause in
            // BRIDGE_port_phy_override opens it later.
            if (m == 0) {
                set_mute(port, 0);
                BRIDGE_restart_autoneg(port);
            }
        }
    }
    DM_LogMsg(log_id(), 0, "%s: Port %d connector override %d, Last state 0x%x (%s)\n", BRIDGE, port, int(connector),
              m, warm != 0 ? "Warm" : "Cold");
    return OK;
}

int BRIDGE_fe_override(int shutdown, uint32_t cause)
{
    uint32_t f = state.fe_override.load();
    if (shutdown != 0) {
        DM_LogMsg(log_id(), 0, "%s: FE override - Shutdown, Received 0x%x, Last state 0x%x\n", BRIDGE, cause, f);
        f |= cause;
        set_mute(FE_TRAFFIC_PORT, 1);
    } else {
        DM_LogMsg(log_id(), 0, "%s: FE override - Un-Shutdown, Received 0x%x, Last state 0x%x\n", BRIDGE, cause, f);
        if (f != 0) {
            // Port 3 opens when the last cause goes. With 0x03 recorded, removing 0x01 leaves the
            // protection's 0x02 and the mute stays; removing 0x02 as well opens it.
            if ((f & ~cause) == 0)
                set_mute(FE_TRAFFIC_PORT, 0);
            f &= ~cause;
        }
    }
    state.fe_override = f;
    DM_LogMsg(log_id(), 0, "%s: FE override - %s, New state 0x%x\n", BRIDGE, shutdown != 0 ? "Shutdown" : "Un-Shutdown",
              f);
    return OK;
}

int BRIDGE_wayside_override(int on)
{
    // Recorded before the port is looked at, so BRIDGE_set_wayside_override can apply it later
    // even if nothing was done to the port now.
    state.wayside_override = on != 0 ? 1 : 0;
    if (ETH_PORT_is_traffic(WAYSIDE_PORT) == 0) {
        if (on != 0)
            set_mute(WAYSIDE_PORT, 1);
        else if (protection_mode() == 0)
            set_mute(WAYSIDE_PORT, 0);
    }
    DM_LogMsg(log_id(), 0, "%s: Wayside override - %d, 0x%x\n", BRIDGE, on, state.wayside_override.load());
    return OK;
}

int BRIDGE_set_wayside_override(uint32_t mode)
{
    // Applies or lifts the mute of an override that is in force and leaves the record as it is.
    // Without one, the port is not touched.
    if (state.wayside_override.load() == 0)
        return OK;
    if (mode == BRIDGE_ENABLE) {
        set_mute(WAYSIDE_PORT, 1);
        DM_LogMsg(log_id(), 0, "%s: Wayside override - %d, 0x%x\n", BRIDGE, 1, state.wayside_override.load());
    } else {
        if (protection_mode() == 0)
            set_mute(WAYSIDE_PORT, 0);
        DM_LogMsg(log_id(), 0, "%s: Wayside override - %d, 0x%x\n", BRIDGE, 0, state.wayside_override.load());
    }
    return OK;
}

int BRIDGE_set_pw_port(int port)
{
    if (port < 0 || port > BRIDGE_PORTS) {
        DM_CHECK_LINE("!IS_BETWEEN(0, NUM_OF_USER_PORTS, port)");
        return ERROR;
    }
    // The mask only grows: a port once opened for the card stays open on the standby unit.
    state.pw_exception_mask = port != 0 ? uint8_t(state.pw_exception_mask.load() | (1u << (port - 1))) : uint8_t(0xFF);
    // Taken before the new port is stored. On a standby unit the port that loses the pseudowire
    // role gets the protection's hold back, by the path that suits it: PHY override, FE override
    // or plain mute. Choosing the same port again skips this, so its traffic is not interrupted.
    int old = state.pw_port.load();
    if (protection_mode() == 1 && old != 0 && old != port) {
        if (old <= DUAL_PHY_PORTS)
            BRIDGE_port_phy_override(old, 1, PROTECTION_OVERRIDE);
        else if (old == FE_TRAFFIC_PORT)
            BRIDGE_fe_override(1, PROTECTION_OVERRIDE);
        else
            set_mute(old, 1);
    }
    state.pw_port = uint8_t(port);
    if (port == 1 || port == 2) {
        {
            // The scope ends before the call below, which takes the same mutex. RJ-45 is recorded
            // first so that the release follows the RJ-45 path and can power the PHY up.
            OverrideLock lock(port);
            state.connector_override[port - 1] = CONNECTOR_RJ45;
        }
        BRIDGE_port_phy_override(port, 0, PROTECTION_OVERRIDE);
    } else if (port == FE_TRAFFIC_PORT) {
        BRIDGE_fe_override(0, PROTECTION_OVERRIDE);
    } else if (port >= 4) {
        // These ports have no word of causes, so they are unmuted directly.
        set_mute(port, 0);
    }
    return OK;
}

int BRIDGE_restart_autoneg(int port)
{
    const char *name = ETH_PORT_get_port_ipi_name(port);
    uint32_t duplex = 0;
    if (smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, name, &duplex) != 0)
        return unexpected("smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, name, &duplex)", __LINE__);
    // A port with a fixed duplex does not negotiate and is left alone. For the others, setting the
    // automatic mode again is what starts the negotiation over.
    if (duplex != DUPLEX_AUTO)
        return OK;
    DM_LogMsg(log_id(), 0, "%s[%d]: Restarting auto negotiation\n", "eth-port", port);
    if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name, DUPLEX_AUTO) != 0)
        return unexpected("smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name, duplex)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The rules

int BRIDGE_consecutive_raise(ENTITY_ID, uint32_t application, uint32_t source, uint8_t cause)
{
    uint32_t g = state.gbe_mute_override.load();
    uint32_t mr = state.multi_radio_admin.load();
    // The wayside port follows a link id mismatch from either end, whatever the mute override
    // filters out below.
    if ((cause & LCL2RMT_LINK_ID_MISMATCH) != 0)
        BRIDGE_wayside_override(1);
    // What is left of the cause after the filters; 0 means no port action. Far-end causes need
    // G_REMOTE, and without G_LOCAL only excessive BER can remain. For a local 0x30 with override
    // 0x1 and no multi-radio, 0x10 is dropped and 0x20 acts. With multi-radio 0x20 goes too, and
    // local causes can act only through 0x01 and 0x40.
    uint32_t e = 0;
    if (source != REMOTE_IDU || (g & G_REMOTE) != 0) {
        e = cause;
        if ((g & G_LOCAL) == 0)
            e &= ~uint32_t(0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40);
        else if (source == LOCAL_IDU && (g & G_NO_LOCAL_LOC) != 0)
            e &= ~uint32_t(LCL2RMT_PORT_LOC);
        if ((g & G_EXBER) == 0)
            e &= ~uint32_t(LCL2RMT_EXBER);
        if (mr == MULTI_RADIO_DISABLED)
            e &= ~uint32_t(LCL2RMT_MULTI_RADIO_FAULT);
        else if (source == REMOTE_IDU)
            e &= LCL2RMT_PORT_LOC;
        else
            e &= ~uint32_t(0x02 | 0x04 | 0x08 | 0x10 | 0x20);
    }
    int act = e != 0 ? 1 : 0;
    if (act != 0) {
        // A LOC alone gives port 1 the mute cause, which leaves its PHY powered. Any other cause
        // takes the stronger override on port 1 and mutes port 3 too. Outside single pipe a LOC
        // alone does nothing here, and the rest goes through the software interrupt.
        bool beyond_loc = (e & ~uint32_t(LCL2RMT_PORT_LOC)) != 0;
        if (application == APPLICATION_SINGLE_PIPE) {
            if (beyond_loc) {
                BRIDGE_fe_override(1, CONSECUTIVE_OVERRIDE);
                BRIDGE_port_phy_override(1, 1, CONSECUTIVE_OVERRIDE);
            } else {
                BRIDGE_port_phy_override(1, 1, CONSECUTIVE_MUTE_OVERRIDE);
            }
        } else if (beyond_loc) {
            DM_LogMsg(log_id(), 0, "%s: Set SW IRQ\n", BRIDGE);
            if (HW_API_ETHERNET_set_sw_irq() != OK)
                unexpected("HW_API_ETHERNET_set_sw_irq()", __LINE__);
        }
    }
    DM_LogMsg(log_id(), 0, "%s: %s raised 0x%x (%d)\n", BRIDGE, source_text(source), unsigned(cause), act);
    // The far end is told of every local cause, including one that the filters kept from acting
    // here, since it applies an override of its own.
    if (source == LOCAL_IDU)
        BRIDGE_update_lcl_2_rmt_cause(1, cause);
    return OK;
}

int BRIDGE_consecutive_clear(ENTITY_ID, uint32_t action, uint32_t application, uint32_t source, uint8_t cause)
{
    if ((cause & LCL2RMT_LINK_ID_MISMATCH) != 0)
        BRIDGE_wayside_override(0);
    // Two answers, because the two causes on port 1 are released separately: clear for the general
    // faults, loc_clear for the carrier. A forced clear grants both without looking at the
    // hardware.
    int clear = 0, loc_clear = 0;
    if (action == CONSECUTIVE_FORCE_CLEAR) {
        clear = 1;
        loc_clear = 1;
    } else if (check_status(&clear) != OK) {
        log_err("%s: BRIDGE_check_status failed\n", BRIDGE);
        clear = 0;
    }
    // The cause in the message does not decide this. If a LOC clears while the radio still fails,
    // nothing is released; the later clear of the radio fault checks the carrier again and then
    // lifts both.
    if (clear != 0) {
        if (application == APPLICATION_SINGLE_PIPE) {
            BRIDGE_port_phy_override(1, 0, CONSECUTIVE_OVERRIDE);
            BRIDGE_fe_override(0, CONSECUTIVE_OVERRIDE);
            // If the alarms cannot be read, the LOC is taken as still present and port 1 keeps its
            // mute cause.
            if (loc_clear == 0 && check_loc_status(&loc_clear) != OK)
                loc_clear = 0;
            if (loc_clear != 0)
                BRIDGE_port_phy_override(1, 0, CONSECUTIVE_MUTE_OVERRIDE);
        } else {
            DM_LogMsg(log_id(), 0, "%s: Un-Set SW IRQ\n", BRIDGE);
            if (HW_API_ETHERNET_unset_sw_irq() != OK)
                unexpected("HW_API_ETHERNET_unset_sw_irq()", __LINE__);
        }
    }
    DM_LogMsg(log_id(), 0, "%s: %s cleared 0x%x (%d) (%d)\n", BRIDGE, source_text(source), unsigned(cause),
              int(action), clear);
    if (action == CONSECUTIVE_FORCE_CLEAR) {
        {
            // Only the record goes to 0, not the register. A cause still standing there then
            // differs from the record, and bridge_local_cause_changed reports it anew.
            std::lock_guard<std::mutex> g(local_cause_mutex);
            BRIDGE_set_status_byte(LOCAL_IDU, 0);
        }
        // Not under the remote readers' lock: they post while holding it, and this thread
        // is the one that empties the queue.
        BRIDGE_set_status_byte(REMOTE_IDU, 0);
    } else if (source == LOCAL_IDU) {
        DM_LogMsg(log_id(), 0, "%s: Remote notify 0x%x\n", BRIDGE, unsigned(cause));
        BRIDGE_update_lcl_2_rmt_cause(0, cause);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The switch daemon's LOC report

void BRIDGE_loc_callback_handler(int, int, api_msg_alarm *record)
{
    if (record == nullptr)
        return;
    // One byte longer than the field and zeroed, so a name that fills all 24 bytes is still
    // terminated.
    char name[LOC_NAME_SIZE + 1] = {};
    std::memcpy(name, record->loc, LOC_NAME_SIZE);
    uint32_t flags = uint32_t(record->loc[LOC_NAME_SIZE]) << 24 | uint32_t(record->loc[LOC_NAME_SIZE + 1]) << 16 |
                     uint32_t(record->loc[LOC_NAME_SIZE + 2]) << 8 | record->loc[LOC_NAME_SIZE + 3];
    // Only a raised LOC is handled; a record with the bit clear changes nothing.
    if ((flags & 0x1) == 0)
        return;
    int port = ETH_PORT_get_port_num_by_ipi_name(name);
    DM_LogMsg(log_id(), 0, "%s: Interrupt - LOC raised (Port %d)\n", BRIDGE, port);
    if (port == 2 && state.application == APPLICATION_SINGLE_PIPE) {
        // Port 1's PHY follows the LOC of the mate's port in a multi-unit LAG on the standby
        // unit.
        if (state.multi_unit_lag_admin.load() == BRIDGE_ENABLE && MATE_IDU_is_standby_activity_mode_determined() != 0)
            BRIDGE_port_phy_override(1, 1, MULTI_UNIT_LAG_OVERRIDE);
        return;
    }
    if (port == 1 || port == 2) {
        // Copied out under the lock and used after it is released, because the bidirectional
        // override below takes the same mutex.
        uint32_t connector;
        {
            OverrideLock lock(port);
            connector = state.connector_override[port - 1];
        }
        state.dual_phy_loc[port - 1] = 1;
        if (connector == CONNECTOR_OPTICAL) {
            // On optical the loss asks the mate for a switch and is latched, and the port's own
            // transmitter is muted if it is configured so. On RJ-45 the choice of the active PHY
            // is made again instead.
            if (HW_API_MATE_IDU_set_eth_loc_switch_req(1) != OK)
                unexpected("HW_API_MATE_IDU_set_eth_loc_switch_req(TRUE)", __LINE__);
            state.loc_latch[port - 1] = 1;
            uint32_t mute = 0;
            ENTITY_ID id = BRIDGE_get_port_id(port);
            if (id != 0 && id != ENTITY_ID(-1) &&
                DM_IntGetByName(id, "tx-mute-upon-rx-loc", 0, &mute, DO_DEF) == OK && mute == 1)
                BRIDGE_port_phy_override(port, 1, BIDIRECTIONAL_OVERRIDE);
        } else if (BRIDGE_select_active_dual_phy_port() != OK) {
            unexpected("BRIDGE_select_active_dual_phy_port()", __LINE__);
        }
    }
    // The rules are not run here but posted, so that they stay on the queue's reader. Port 2 is
    // left out, as the rules act on ports 1 and 3; for port 3 this message is all that the report
    // does.
    if ((port == 1 || port == FE_TRAFFIC_PORT) &&
        BRIDGE_send_int_msg(CONSECUTIVE_RAISE, LOCAL_IDU, LCL2RMT_PORT_LOC, uint32_t(port)) != OK)
        unexpected("BRIDGE_send_int_msg(CONSECUTIVE_RAISE, LOCAL_IDU, LCL2RMT_PORT_LOC, port)", __LINE__);
}
