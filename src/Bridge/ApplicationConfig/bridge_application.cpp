// The Ethernet application on the bridge side: the set hook of "actual-ethernet-application"
// that reconfigures the switch when the application in force changes, the global part of
// that configuration (bridge type, reserved VLANs, spanning tree, BPDU tunnelling), the
// management type, and the small VLAN and protocol lookups the other bridge files share.
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"

#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <array>
#include <sys/stat.h>

namespace {

// The same string prefixes the log lines and is the type name given to MK_UnitHas, so rewording it
// for the log would also change which unit type is asked about.
const char *const BRIDGE = "bridge";
constexpr uint32_t DEBUG_PORT_BASE = 0x20000;
// The lower bound keeps VLAN 1 out of both range calls below. The upper bound limits only the
// range that is added; the range that is deleted ends at MGMT_RESERVED_VLAN_ID.
constexpr int MIN_CONFIGURABLE_VLAN_ID = 2, MAX_CONFIGURABLE_VLAN_ID = 4090;
const char *const ALL_VLANS_NAME = "__all-vlans";
constexpr int DM_ERR_VLAN_NOT_EXIST = 2001;
// Zero is the only value that tunnels. BRIDGE_set_bridge_tunneling takes any other choice as
// discard.
constexpr uint32_t TUNNEL = 0;


// Only the success of stat counts: an empty file is still a saved file, and any stat error reads
// as no file, which leads to the full configuration.
bool zebos_conf_exists()
{
    struct stat st {};
    return stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) == 0;
}

// The privilege is raised for this one read and put back before the result is returned, so a
// failed read does not leave the caller at the higher level.
int read_bridge_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}


}  // namespace

// The arrays' raw bytes go to the smi range calls without a length, so a size that drifts from
// theirs has to stop the build. 512 bytes hold 4096 bits, one for each VLAN 0..4095.
static_assert(sizeof(VlanBitmap) == SMI_VLAN_BMP_SIZE);

int bridge_read_vlan_db(ENTITY_ID id, VlanBitmap &db)
{
    // The object is not used by name but has to outlive the read, so it must remain a named local;
    // an unnamed temporary would be destroyed before the next statement.
    BridgePrivileged p;
    return DM_BufferGetByName(id, "vlan-db", 0, int(db.size()), db.data(), DO_DEF);
}

// Any application other than the metro switch, an unknown value included, gives the C-VLAN type.
int bridge_vlan_type(uint32_t application) { return application == APPLICATION_METRO_SWITCH ? VLAN_SVLAN : VLAN_CVLAN; }

// ---------------------------------------------------------------------------------------
// Lookups

int BRIDGE_convert_ipi_stp(uint32_t type, uint32_t topology)
{
    // The topology matters only for types 3 to 7: type 6 gives 2, or 3 on a ring, and type 7 gives
    // 4, or 5 on a ring. The inhibit rules compare "stp-protocol" with these same numbers, so the
    // two must change together.
    const bool ring = topology == SMI_TOPO_RING;
    switch (type) {
    case 1:
    case 2: return 1;
    case 3:
    case 4:
    case 6: return ring ? 3 : 2;
    case 5:
    case 7: return ring ? 5 : 4;
    default: return ERROR;
    }
}

uint16_t BRIDGE_get_provider_ethertype(uint32_t choice)
{
    // An unlisted choice, 0 included, falls back to 0x8100, so a caller gets no sign that the
    // choice was unknown.
    switch (choice) {
    case 1: return 0x88A8;
    case 2: return 0x9100;
    case 3: return 0x9200;
    default: return 0x8100;
    }
}

int BRIDGE_check_for_failure(const uint8_t *bitmap)
{
    // Bit 0 is left out, so a mark on VLAN 0 does not count as a failure. The scan ends at the
    // first marked VLAN and does not tell which one it was.
    for (unsigned v = 1; v <= 4095; ++v)
        if (SMI_BMP_IS_MEMBER(bitmap, v))
            return ERROR;
    return OK;
}

int BRIDGE_is_vlan_in_db(uint32_t vlan)
{
    // The range is tested before the read because a bit above 4095 would lie outside the 512
    // bytes. A failed read gives 0 just like a missing VLAN; use BRIDGE_check_if_vlan_exist where
    // the difference matters.
    VlanBitmap db{};
    if (vlan > 4095 || bridge_read_vlan_db(BRIDGE_get_id(), db) != OK)
        return 0;
    return SMI_BMP_IS_MEMBER(db.data(), vlan) ? 1 : 0;
}

int BRIDGE_check_if_vlan_exist(uint32_t vlan)
{
    // A number outside 1..4095 is refused without setting a DM error, so such a caller sees -1
    // alone.
    if (vlan == 0 || vlan > 4095)
        return ERROR;
    VlanBitmap db{};
    if (bridge_read_vlan_db(BRIDGE_get_id(), db) != OK)
        return bridge_unexpected("DM_BufferGetByName(bridge_id, VLAN_DB, 0, sizeof(vlan_db), &vlan_db, DO_DEF)",
                                 __LINE__);
    // Only a successful read that lacks the VLAN sets error 2001. For example, VLAN 100 with its
    // bit clear gives 2001 and -1, while a failed read is logged and gives -1 without it.
    if (!SMI_BMP_IS_MEMBER(db.data(), vlan)) {
        DM_ErrnoSet(DM_ERR_VLAN_NOT_EXIST);
        return ERROR;
    }
    return OK;
}

// Custom BPDUs (spanning tree, GVRP) tunnelled or discarded by the whole bridge, then the
// slow protocols (ESMC, LACP) the same way. A switch that refuses a slow protocol is logged
// by that call and does not fail the custom BPDUs' setting.
int BRIDGE_set_bridge_tunneling(ENTITY_ID id, uint32_t choice)
{
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Custom BPDU pass - %s\n", BRIDGE, choice == TUNNEL ? "tunnel" : "discard");
    const int processing = choice == TUNNEL ? SMI_PROTO_PROCESS_TUNNEL : SMI_PROTO_PROCESS_DISCARD;
    // The two protocols are set one after the other with nothing undone: if GVRP is refused,
    // spanning tree already has the new processing and the slow protocols are not reached.
    BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_STP, processing));
    BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_GVRP, processing));
    BRIDGE_set_bridge_tunneling_slow_prot(id, choice, 0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The application's set hook and the bridge side of the configuration

int ACTUAL_ETHERNET_APPLICATION_set(ENTITY_ID id, int, uint32_t value)
{
    // The engine's start-up pass applies the value Init wrote in memory. After a cold start
    // that configures the switch (in full, or only the unit's own part when the daemons
    // loaded their saved file); after a warm start the daemons kept it and the ports only
    // report ready.
    bridge_user_data *data = bridge_data();
    // With no bridge data there is no state to work on, so the value is accepted and the switch is
    // left as it is.
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return OK;
    }
    uint32_t previous = 0;
    int old = DM_SetPrivilege(4);
    // Memory still holds the old value while the hook runs, so this gives the application being
    // left and the argument the new one. In the start-up pass both are the same, which is why
    // BRIDGE_configure_global sees no change then.
    int err = DM_IntGetByName(id, "actual-ethernet-application", 0, &previous, DO_MEM);
    DM_SetPrivilege(old);
    if (err != OK)
        return bridge_unexpected("DM_IntGetByName(id, ACTUAL_ETHERNET_APPLICATION, 0, &prev_application, DO_MEM)",
                                 __LINE__);
    // A running bridge marks its configuration as needing a save. One that is not ready and has a
    // zero count does neither step. A count of 2 drops to 1 here, so the next call also leaves the
    // saved file alone.
    if (data->bridge_ready && data->force_file_check_count == 0) {
        if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
            bridge_unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
    } else if (data->force_file_check_count > 0) {
        // The application re-applied after a warm start leaves the saved file as it is.
        --data->force_file_check_count;
    }
    // The ready bit falls before any port is marked or the switch is touched, so readers of the
    // bit do not take a half-changed switch for a finished one. A failure here is only logged.
    if (BRIDGE_set_bridge_ready_reg(0) != OK)
        bridge_unexpected("BRIDGE_set_bridge_ready_reg(FALSE)", __LINE__);
    // The ports are marked before the configuration starts, because the ready bit returns once no
    // port is busy; a port that finished early could otherwise find none busy and end the
    // configuration too soon.
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        ENTITY_ID port_id = bridge_port_instance(port);
        // A port without an instance counts as inhibited, and the test for -1 comes first so that
        // the engine is not asked about an invalid id. A busy mark on a port that will not report
        // would hold back the ready bit.
        const int inhibited = port_id == ENTITY_ID(-1) || sDM_IsEntityInhibit(port_id);
        if (inhibited == 0)
            BRIDGE_set_port_busy(port, 1);
    }
    if (BRIDGE_configure_switch_application(id, value, previous) != OK) {
        DM_CHECK_LINE("BRIDGE_configure_switch_application(id, data, prev_application) != OK");
        return ERROR;
    }
    // This goes out only after the switch accepted the new application, and it carries the old
    // one, since that is what the receiver has to clear.
    BRIDGE_TRY(BRIDGE_send_int_msg(CONSECUTIVE_CLEAR_OLD, LOCAL_IDU, LCL2RMT_ALL, previous));
    return OK;
}

int BRIDGE_set_bridge_type(ENTITY_ID id, uint32_t application)
{
    if (bridge_data() == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    uint32_t type = 0, topology = 0;
    // The daemon's present type is read first, so a type that already suits the application stays.
    // A managed switch running MSTP, for example, is not forced back to RSTP.
    BRIDGE_TRY(smi_get_bridge_type(azg, IPI_BRIDGE_NAME, &type, &topology));
    switch (application) {
    case APPLICATION_SINGLE_PIPE:
    case APPLICATION_MANAGED_SWITCH:
        if (type != 1 && type != SMI_BRIDGE_RSTP && type != SMI_BRIDGE_MSTP) {
            BRIDGE_TRY(smi_bridge_change_type(azg, IPI_BRIDGE_NAME, SMI_BRIDGE_TYPE_RSTP_VLANAWARE, SMI_TOPO_NONE));
            // The local copy follows the change because the "stp-protocol" value below is derived
            // from it; the type read earlier would give the old protocol.
            type = SMI_BRIDGE_TYPE_RSTP_VLANAWARE;
        }
        break;
    case APPLICATION_METRO_SWITCH:
        if (type != SMI_BRIDGE_PROVIDER_RSTP && type != SMI_BRIDGE_PROVIDER_MSTP) {
            BRIDGE_TRY(smi_bridge_change_type(azg, IPI_BRIDGE_NAME, SMI_BRIDGE_PROVIDER_RSTP, SMI_TOPO_NONE));
            type = SMI_BRIDGE_PROVIDER_RSTP;
        }
        break;
    // An unknown application ends here, before "stp-protocol" is written.
    default: return ERROR;
    }
    // The spanning-tree settings are kept by their own module; a unit without them has
    // nothing to follow the type.
    if (MK_UnitHas(BRIDGE, "stp-protocol"))
        BRIDGE_TRY(DM_IntSetByName(id, "stp-protocol", 0, uint32_t(BRIDGE_convert_ipi_stp(type, SMI_TOPO_NONE)),
                                   DO_MEM));
    return OK;
}

int BRIDGE_configure_global(ENTITY_ID id, uint32_t application, uint32_t previous, int skip, int ready)
{
    VlanBitmap failed{};
    // VLANs are deleted only on a running bridge, in a full configuration, when the application
    // really changes and neither side is a metro switch. Going from single pipe to managed switch
    // qualifies; a start-up pass does not, as the bridge is not ready.
    if (BRIDGE_get_force_file_check_count() == 0 && ready && !skip && application != APPLICATION_METRO_SWITCH &&
        previous != APPLICATION_METRO_SWITCH && application != previous) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Deleting all VLANs\n", BRIDGE);
        // The range includes MGMT_RESERVED_VLAN_ID itself, so reserved VLANs go as well, and the
        // loop further down must run after this to put them back.
        BRIDGE_TRY(smi_vlan_range_del(azg, IPI_BRIDGE_NAME, MIN_CONFIGURABLE_VLAN_ID, int(MGMT_RESERVED_VLAN_ID),
                                      VLAN_CVLAN, failed.data()));
        // Failure has two levels: a failed call ends the configuration, while single VLANs marked
        // in the bitmap are only logged.
        if (BRIDGE_check_for_failure(failed.data()) != OK)
            bridge_unexpected("BRIDGE_check_for_failure(vlanaddfail)", __LINE__);
    }
    if (!skip && application == APPLICATION_SINGLE_PIPE) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Adding all VLANs\n", BRIDGE);
        // The bitmap is shared with the deletion above; without clearing it, VLANs that failed
        // there would be reported as failed additions.
        failed.fill(0);
        BRIDGE_TRY(smi_vlan_range_add(azg, IPI_BRIDGE_NAME, ALL_VLANS_NAME, MIN_CONFIGURABLE_VLAN_ID,
                                      MAX_CONFIGURABLE_VLAN_ID, SMI_VLAN_ACTIVE, VLAN_CVLAN, failed.data()));
        if (BRIDGE_check_for_failure(failed.data()) != OK)
            bridge_unexpected("BRIDGE_check_for_failure(vlanaddfail)", __LINE__);
    }
    // The reserved VLANs are added even when the rest is skipped. The loop takes every number
    // between the two bounds, both included, so moving a bound changes which VLANs exist.
    for (uint32_t vlan = TRAFFIC_RESERVED_VLAN_ID; vlan <= MGMT_RESERVED_VLAN_ID; ++vlan)
        BRIDGE_TRY(smi_vlan_add(azg, IPI_BRIDGE_NAME, nullptr, int(vlan), SMI_VLAN_ACTIVE, bridge_vlan_type(application)));
    // These priorities use the 802.1p scale of 0 to 7: protection and management get the top value
    // and wayside gets 0.
    BRIDGE_TRY(smi_qos_set_vlan_priority(azg, IPI_BRIDGE_NAME, int(PROTECTION_RESERVED_VLAN_ID), 7));
    BRIDGE_TRY(smi_qos_set_vlan_priority(azg, IPI_BRIDGE_NAME, int(WAYSIDE_RESERVED_VLAN_ID), 0));
    BRIDGE_TRY(smi_qos_set_vlan_priority(azg, IPI_BRIDGE_NAME, int(MGMT_RESERVED_VLAN_ID), 7));
    return OK;
}

int BRIDGE_configure_l2_tunneling(ENTITY_ID id, uint32_t application, int skip)
{
    // Single pipe sets its tunnelling even when the saved file was loaded. A metro switch
    // re-applies the stored "customer-l2protocol" to itself, and only in a full configuration. A
    // managed switch needs nothing here.
    if (application == APPLICATION_SINGLE_PIPE)
        BRIDGE_TRY(BRIDGE_set_bridge_tunneling(id, TUNNEL));
    else if (application == APPLICATION_METRO_SWITCH && !skip && MK_UnitHas(BRIDGE, "customer-l2protocol"))
        BRIDGE_TRY(DM_SetParamSelf(id, "customer-l2protocol", 0, DO_DEF));
    return OK;
}

int BRIDGE_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t previous)
{
    const int ready = BRIDGE_is_ready();
    // After a warm start the daemons keep what they hold.
    if (!ready && GLOBAL_IsWarmStart())
        return OK;
    // The full configuration is skipped only if the saved file exists and the bridge is either
    // starting or still counting re-applied settings. A cold start with the file gives 1; a
    // running bridge with a zero count gives 0, and the file is not even looked for.
    const int skip = (!ready || BRIDGE_get_force_file_check_count() != 0) && zebos_conf_exists();
    if (!skip) {
        for (int port = 1; port <= BRIDGE_PORTS; ++port) {
            DM_LogMsg(id, DEBUG_PORT_BASE, "%s[%d]: Clearing Port Base\n", "eth-port", port);
            // An empty map leaves the port forwarding nowhere, and the interface is then taken
            // down. Both happen before the bridge type changes, so the ports do not forward while
            // the switch is between two applications.
            BRIDGE_TRY(BRIDGE_set_port_based_vlan(ETH_PORT_get_port_sw_bit(port), nullptr));
            BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_port_ipi_name(port)));
        }
        BRIDGE_TRY(BRIDGE_set_bridge_type(id, application));
    }
    const char *mode = skip ? "Skip" : "Full";
    switch (application) {
    case APPLICATION_SINGLE_PIPE:
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Single Pipe, Global Configuration - %s\n", BRIDGE, mode);
        // Single pipe turns spanning tree off in every full configuration, also on a running
        // bridge; the other two applications do so only while the bridge is not ready.
        if (!skip)
            BRIDGE_TRY(smi_mstp_disable_bridge(azg, IPI_BRIDGE_NAME, 1));
        break;
    case APPLICATION_MANAGED_SWITCH:
    case APPLICATION_METRO_SWITCH:
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP,
                  application == APPLICATION_MANAGED_SWITCH ? "%s: Managed Switch, Global Configuration - %s\n"
                                                            : "%s: Metro Switch, Global Configuration - %s\n",
                  BRIDGE, mode);
        if (!skip && !ready)
            BRIDGE_TRY(smi_mstp_disable_bridge(azg, IPI_BRIDGE_NAME, 1));
        break;
    default: return ERROR;
    }
    BRIDGE_TRY(BRIDGE_configure_global(id, application, previous, skip, ready));
    uint32_t management_type = MANAGEMENT_OUT_OF_BAND;
    // The management type is read at the raised privilege and handed to the internal port together
    // with the application. A failed read ends the configuration, so the initial value above is
    // not used in its place.
    BRIDGE_TRY(read_bridge_int(id, "management-type", &management_type));
    BRIDGE_TRY(BRIDGE_configure_internal_port(id, application, management_type));
    BRIDGE_TRY(BRIDGE_configure_l2_tunneling(id, application, skip));
    return OK;
}

int BRIDGE_configure_management_type(ENTITY_ID id, uint32_t management_type)
{
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (management_type == MANAGEMENT_OUT_OF_BAND) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Out of band management\n", BRIDGE);
        // The management VLAN parameter moves to the reserved VLAN before the protection is
        // configured.
        BRIDGE_TRY(BRIDGE_set_management_vlan_param(MGMT_RESERVED_VLAN_ID));
        BRIDGE_TRY(bridge_actual_application(&application));
        BRIDGE_TRY(BRIDGE_configure_out_of_band_protection(
            id, application == APPLICATION_METRO_SWITCH ? SMI_VLAN_PORT_MODE_PN : SMI_VLAN_PORT_MODE_TRUNK));
        return OK;
    }
    // Any type other than the two known ones is refused before anything is changed.
    if (management_type != MANAGEMENT_IN_BAND)
        return ERROR;
    uint32_t vlan = 1;
    BRIDGE_TRY(bridge_management_vlan(&vlan));
    VlanBitmap db{};
    BRIDGE_TRY(bridge_read_vlan_db(id, db));
    // The range test guards the bitmap against a number beyond its last bit. A VLAN already in the
    // database is only logged; one that is missing is created first, so that the steps below find
    // it.
    if (vlan <= 4095 && SMI_BMP_IS_MEMBER(db.data(), vlan)) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: In band management, VLAN %d\n", BRIDGE, int(vlan));
    } else {
        BRIDGE_TRY(bridge_actual_application(&application));
        BRIDGE_TRY(bridge_add_management_vlan(id, vlan, application));
    }
    // The networking side is told the VLAN only once the bridge has it, and only on a unit that
    // has that parameter.
    if (MK_UnitHas("networking", "vlan"))
        BRIDGE_TRY(DM_IntSet("/management/networking/vlan", vlan, DO_DEF));
    // The branch above reads the application only when it had to add the VLAN, so it is read here
    // for both paths. It decides the port mode: PN on a metro switch, trunk otherwise.
    BRIDGE_TRY(bridge_actual_application(&application));
    BRIDGE_TRY(BRIDGE_configure_in_band_protection(
        id, application == APPLICATION_METRO_SWITCH ? SMI_VLAN_PORT_MODE_PN : SMI_VLAN_PORT_MODE_TRUNK, vlan));
    return OK;
}
