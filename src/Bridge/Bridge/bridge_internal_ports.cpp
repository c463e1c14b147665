// The three internal ports of the switch ("cpu", "wsc" and "prot") as members of bridge "1"
// and their configuration for the Ethernet application and the management type, the QoS
// start values of a switch configured from scratch, and the flow control of the radio port.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char *const BRIDGE = "bridge";
// Both functions that look at the traffic manager compare its "admin" with exactly this value, so
// any other non-zero admin counts as not enabled.
constexpr int ENHANCED_TM_ADMIN_ENABLE = 2;
// What smi_port_get_flow_control_status reports for the radio port. The calls that change the
// setting take SMI_FLOW_CONTROL_BOTH instead, so these two serve for comparison.
constexpr uint32_t FLOW_CONTROL_ON = 3, FLOW_CONTROL_OFF = 4;
// The unit is set by the SMI_QOS_RATE_BPS passed beside it in BRIDGE_configure_cpu; the two have
// to change together.
constexpr uint32_t CPU_SHAPER_RATE = 10000;
constexpr int AUTO_NEG = 2;
const char *const ENHANCED_TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// CoS 0..7 to queues 0..3 (and IP precedence p to the same queue as CoS p).
const uint8_t COS_QUEUE[8] = {0, 0, 1, 1, 2, 2, 3, 3};

typedef std::vector<uint8_t> Bitmap;

// A bitmap of SMI_VLAN_BMP_SIZE bytes with just the given VLANs set. A repeated id is harmless:
// {1, 1} sets one bit. The ids are not range-checked here, so the caller must keep them within the
// bitmap.
Bitmap vlans(std::initializer_list<unsigned> ids)
{
    Bitmap b(SMI_VLAN_BMP_SIZE, 0);
    for (unsigned v : ids)
        smi_bmp_set(b.data(), v);
    return b;
}

// Covers every VLAN, so the same mask suits whichever VLANs a call adds. As a temporary it lives
// until the end of the expression holding the call: its data() can be passed directly but must not
// be kept in a pointer.
Bitmap all_ones() { return Bitmap(SMI_VLAN_BMP_SIZE, 0xFF); }

// "wsc" or "prot" in bridge "1" with spanning tree off: one that is a member but not as a
// non-switching port is added again.
int add_internal(const char *name)
{
    uint32_t exist = 0;
    if (smi_if_bridge_port_exist(azg, name, &exist) != 0) {
        std::string call = std::string("smi_if_bridge_port_exist(azg, ") + name + ", &exist)";
        return bridge_unexpected(call.c_str(), __LINE__);
    }
    // A port that is absent is just added, one present with status 1 is left alone, and one
    // present with another status is deleted and then added. Running this again after a failed add
    // finds the port absent and goes straight to the add.
    if (exist) {
        uint32_t status = 0;
        BRIDGE_TRY(smi_get_port_non_switching_status(azg, name, &status));
        if (status == 1)
            return OK;
        BRIDGE_TRY(smi_bridge_port_del(azg, IPI_BRIDGE_NAME, name));
    }
    BRIDGE_TRY(smi_bridge_port_add(azg, IPI_BRIDGE_NAME, name, 1));
    return OK;
}

// False has two meanings: the VLAN is absent, or the database could not be read. The caller must
// look at *err before it acts on false, or a failed read would lead it to create a VLAN that
// already exists.
bool vlan_in_db(ENTITY_ID id, uint32_t vlan, int *err)
{
    Bitmap db(SMI_VLAN_BMP_SIZE, 0);
    *err = DM_BufferGetByName(id, "vlan-db", 0, int(db.size()), db.data(), DO_DEF) == OK ? OK : ERROR;
    return *err == OK && smi_bmp_is_member(db.data(), vlan);
}

// 4092 on "prot": untagged-as-received on a trunk, every VLAN tagged otherwise.
int add_protection_vlan(int mode)
{
    Bitmap success(SMI_VLAN_BMP_SIZE, 0), bmp = vlans({PROTECTION_RESERVED_VLAN_ID});
    if (mode == SMI_VLAN_PORT_MODE_TRUNK)
        BRIDGE_TRY(smi_vlan_add_unmodified_vlan_to_trunk_port(azg, XC_PROTECTION_NAME, bmp.data(), success.data()));
    else
        BRIDGE_TRY(smi_vlan_add_vlan_to_port(azg, XC_PROTECTION_NAME, bmp.data(), all_ones().data(), success.data()));
    // A call that returns without error is not taken as proof: the bit in the result bitmap must
    // show that this VLAN really was added.
    if (!SMI_BMP_IS_MEMBER(success.data(), PROTECTION_RESERVED_VLAN_ID)) {
        DM_CHECK_LINE("!SMI_BMP_IS_MEMBER(success_bmp, PROTECTION_RESERVED_VLAN_ID)");
        return ERROR;
    }
    return OK;
}

}  // namespace

// The management VLAN created in the switch when it is not yet in the bridge's database.
int bridge_add_management_vlan(ENTITY_ID id, uint32_t vlan, uint32_t application)
{
    // The type follows the port modes of BRIDGE_configure_internal_port: a service VLAN for the
    // metro switch with its CN and PN ports, a customer VLAN otherwise. The database is not
    // consulted here; BRIDGE_configure_cpu has done that before calling.
    int vlan_type = application == APPLICATION_METRO_SWITCH ? VLAN_SVLAN : VLAN_CVLAN;
    BRIDGE_TRY(smi_vlan_add(azg, IPI_BRIDGE_NAME, nullptr, int(vlan), SMI_VLAN_ACTIVE, vlan_type));
    // A failure here is reported but does not fail the function, since the VLAN already exists in
    // the switch.
    if (BRIDGE_evc_db_add(id, vlan, nullptr, nullptr, 0) != OK)
        bridge_unexpected("BRIDGE_evc_db_add(bridge_id, vlan, NULL, NULL, FALSE)", __LINE__);
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: In band management, VLAN %d, was added\n", BRIDGE, int(vlan));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Members of the bridge and QoS start values

int BRIDGE_add_internal_ports()
{
    // Can be run repeatedly: existing members are kept where they fit, and the ingress filter is
    // set again either way. The CPU port is accepted as soon as it is a member, while the other
    // two must also pass the status check in add_internal.
    uint32_t exist = 0;
    if (smi_if_bridge_port_exist(azg, CPU_NAME, &exist) != 0)
        return bridge_unexpected("smi_if_bridge_port_exist(azg, CPU_NAME, &exist)", __LINE__);
    if (!exist && smi_bridge_port_add(azg, IPI_BRIDGE_NAME, CPU_NAME, 1) != 0) {
        log_err("Fail add CPU port, bridge = %s, cpu = %s", IPI_BRIDGE_NAME, CPU_NAME);
        return ERROR;
    }
    BRIDGE_TRY(smi_vlan_set_ingress_filter(azg, CPU_NAME, 1));
    for (const char *name : {WS_MII_NAME, XC_PROTECTION_NAME}) {
        if (add_internal(name) != OK)
            return ERROR;
        BRIDGE_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    }
    return OK;
}

// The precedence is the top three bits of the DSCP, so each precedence owns eight consecutive code
// points: 5 covers DSCP 40 to 47. It must be 0 to 7 to stay within the 64 code points.
int BRIDGE_set_ip_precedence_pbit_val(int precedence, int queue)
{
    for (int dscp = precedence * 8; dscp < precedence * 8 + 8; ++dscp)
        BRIDGE_TRY(smi_qos_global_dscp_to_queue(azg, uint8_t(dscp), uint8_t(queue)));
    return OK;
}

int BRIDGE_qos_init(ENTITY_ID id)
{
    struct stat st {};
    // An existing configuration file means the switch was not configured from scratch, so its QoS
    // settings are left as they are. Any failure of stat, not just a missing file, leads to the
    // start values being written.
    if (stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) == 0)
        return OK;
    for (int cos = 0; cos < 8; ++cos)
        BRIDGE_TRY(smi_qos_global_cos_to_queue(azg, uint8_t(cos), COS_QUEUE[cos]));
    uint32_t option = 0;
    BRIDGE_TRY(DM_IntGetByName(id, "qos-ip-tos-tc-pbits-option", 0, &option, DO_DEF));
    // With option 1 all 64 code points go to queue 3 and the precedence is ignored. Otherwise the
    // precedence decides: 5 gives COS_QUEUE[5] = 2, so DSCP 40 to 47 go to queue 2.
    if (option == 1) {
        for (int dscp = 0; dscp < 64; ++dscp)
            BRIDGE_TRY(smi_qos_global_dscp_to_queue(azg, uint8_t(dscp), 3));
    } else {
        for (int precedence = 0; precedence < 8; ++precedence)
            BRIDGE_TRY(BRIDGE_set_ip_precedence_pbit_val(precedence, COS_QUEUE[precedence]));
    }
    // The weight doubles with each queue: 1, 2, 4 and 8 for queues 0 to 3.
    for (int queue = 0; queue < 4; ++queue)
        BRIDGE_TRY(smi_mls_qos_set_queue_weight(azg, uint8_t(queue), 1 << queue));
    return OK;
}

// Tells whether the traffic manager should generate pauses for the radio. One port that is not
// inhibited, carries traffic only, has flow control on and is enabled is enough, so the search
// stops at the first. The result is set to disabled before anything is read, because
// BRIDGE_set_radio_flow_control ignores the return code and uses the value even after an error.
int BRIDGE_radio_pause_generation(ENTITY_ID tm, uint32_t *pause)
{
    DM_CHECK(pause == nullptr, ERROR);
    *pause = BRIDGE_DISABLE;
    uint32_t tm_admin = BRIDGE_DISABLE;
    if (DM_IntGetByName(tm, "admin", 0, &tm_admin, DO_DEF) != OK)
        return bridge_unexpected("DM_IntGetByName(tm, \"admin\")", __LINE__);
    if (tm_admin != ENHANCED_TM_ADMIN_ENABLE)
        return OK;
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        ENTITY_ID pid = bridge_port_instance(port);
        if (pid == ENTITY_ID(-1))
            continue;
        // The results of these reads are not checked. The starting zeros for traffic_only and fc
        // fail the test below, so a port does not qualify by its starting values.
        uint32_t inhibit = 0, traffic_only = 0, fc = 0, admin = 0;
        DM_IntGetByName(pid, "entity-state.inhibit", 0, &inhibit, DO_DEF);
        DM_IntGetByName(pid, "traffic_only", 0, &traffic_only, DO_DEF);
        DM_IntGetByName(pid, "flow-control", 0, &fc, DO_DEF);
        DM_IntGetByName(pid, "admin", 0, &admin, DO_DEF);
        if (inhibit == 0 && traffic_only == 1 && fc == 1 && admin == BRIDGE_ENABLE) {
            *pause = BRIDGE_ENABLE;
            return OK;
        }
    }
    return OK;
}

// Works out the wanted state, hands the pause setting to the traffic manager, then touches the
// switch if its state differs. Without a traffic manager the result is on. With its admin at 2,
// pause disabled gives off and pause enabled gives on.
int BRIDGE_set_radio_flow_control()
{
    ENTITY_ID tm = 0;
    // The previous thread flag is restored straight after the lookup, so the later reads and
    // writes run under the caller's setting. Not finding the traffic manager is a normal case and
    // is not reported.
    uint32_t flag = DM_SwapThreadFlag(1);
    bool has_tm = DM_EntityFind(ENHANCED_TM, &tm) == OK;
    DM_SwapThreadFlag(flag);
    uint32_t pause = BRIDGE_DISABLE, tm_admin = BRIDGE_DISABLE;
    if (has_tm && DM_IntGetByName(tm, "admin", 0, &tm_admin, DO_DEF) != OK)
        bridge_unexpected("DM_IntGetByName(tm, \"admin\")", __LINE__);
    if (has_tm)
        BRIDGE_radio_pause_generation(tm, &pause);
    // The switch's flow control on the radio port is off only while the traffic manager
    // takes the radio's pauses and no port asks for them.
    uint32_t wanted = tm_admin == ENHANCED_TM_ADMIN_ENABLE && pause != BRIDGE_ENABLE ? FLOW_CONTROL_OFF : FLOW_CONTROL_ON;
    // Written before the comparison with the switch, so the traffic manager gets the current value
    // even when the switch needs no change.
    if (has_tm && DM_IntSetByName(tm, "flow-ctrl-pause-pkts-generate-admin", 0, pause, DO_DEF) != OK)
        bridge_unexpected("DM_IntSetByName(tm, \"flow-ctrl-pause-pkts-generate-admin\")", __LINE__);
    uint32_t status = FLOW_CONTROL_OFF;
    // An unreadable status counts as off: if on is wanted, flow control is added; if off is
    // wanted, nothing is done.
    if (smi_port_get_flow_control_status(azg, "eth8", &status) != 0) {
        bridge_unexpected("smi_port_get_flow_control_status(azg, G_MII_NAME, &status)", __LINE__);
        status = FLOW_CONTROL_OFF;
    }
    if (status == wanted)
        return OK;
    if (wanted == FLOW_CONTROL_ON) {
        DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Flow Control was set on Radio Port\n", BRIDGE);
        BRIDGE_TRY(smi_port_add_flow_control(azg, "eth8", SMI_FLOW_CONTROL_BOTH));
    } else {
        DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Flow Control was removed on Radio Port\n", BRIDGE);
        BRIDGE_TRY(smi_port_delete_flow_control(azg, "eth8", SMI_FLOW_CONTROL_BOTH));
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Configuration of the internal ports

int BRIDGE_configure_internal_port(ENTITY_ID id, uint32_t application, uint32_t management_type)
{
    bool metro = application == APPLICATION_METRO_SWITCH;
    int cpu_mode = metro ? SMI_VLAN_PORT_MODE_CN : SMI_VLAN_PORT_MODE_ACCESS;
    int mode = metro ? SMI_VLAN_PORT_MODE_PN : SMI_VLAN_PORT_MODE_TRUNK;
    // The CPU port comes first because its configuration may create the in-band management VLAN,
    // which the protection port joins further down. The ports must already be bridge members,
    // which is why BRIDGE_start_ipi_clients calls BRIDGE_add_internal_ports beforehand.
    BRIDGE_TRY(BRIDGE_configure_cpu(id, cpu_mode, management_type, application));
    BRIDGE_TRY(BRIDGE_configure_ws_mii(id, mode));
    BRIDGE_TRY(BRIDGE_configure_protection(id, mode));
    if (management_type == MANAGEMENT_OUT_OF_BAND) {
        BRIDGE_TRY(BRIDGE_configure_out_of_band_protection(id, mode));
    } else {
        uint32_t vlan = 1;
        BRIDGE_TRY(bridge_management_vlan(&vlan));
        BRIDGE_TRY(BRIDGE_configure_in_band_protection(id, mode, vlan));
    }
    return OK;
}

// Chooses the management VLAN, makes sure an in-band one exists, and then makes it the port's
// default VLAN. Out of band, the reserved VLAN is used without a database lookup.
int BRIDGE_configure_cpu(ENTITY_ID id, int mode, uint32_t management_type, uint32_t application)
{
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: CPU Global Configuration\n", BRIDGE);
    BRIDGE_TRY(smi_vlan_api_set_port_mode(azg, CPU_NAME, mode, mode));
    uint32_t vlan = MGMT_RESERVED_VLAN_ID;
    if (management_type == MANAGEMENT_OUT_OF_BAND) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Out of band management\n", BRIDGE);
    } else {
        BRIDGE_TRY(bridge_management_vlan(&vlan));
        int err = OK;
        bool known = vlan_in_db(id, vlan, &err);
        // Must come before known is used, since a failed read also leaves known false.
        BRIDGE_TRY(err);
        if (known)
            DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: In band management, VLAN %d\n", BRIDGE, int(vlan));
        else
            BRIDGE_TRY(bridge_add_management_vlan(id, vlan, application));
    }
    // The ports' stored management VLAN follows; a unit without its Ethernet ports has none.
    if (MK_UnitHas("eth-port", "management-vlan"))
        BRIDGE_TRY(BRIDGE_set_management_param("management-vlan", vlan, DO_MEM));
    // Comes after the branch above, so an in-band VLAN has been found or created before the port
    // refers to it.
    BRIDGE_TRY(smi_vlan_set_default_vid(azg, CPU_NAME, int(vlan)));
    BRIDGE_TRY(smi_vlan_set_ingress_filter(azg, CPU_NAME, 1));
    BRIDGE_TRY(smi_qos_set_port_vlan_priority_override(azg, CPU_NAME, SMI_QOS_VLAN_PRI_OVERRIDE_BOTH));
    BRIDGE_TRY(smi_qos_set_trust_state(azg, CPU_NAME, SMI_QOS_TRUST_NONE));
    // Priority 7 is the highest 802.1p value, and COS_QUEUE places it in queue 3. The port trusts
    // no marking of its own, so this default matters.
    BRIDGE_TRY(smi_qos_set_default_user_priority(azg, CPU_NAME, 7));
    BRIDGE_TRY(smi_qos_set_port_scheduling(azg, CPU_NAME, SMI_QOS_QUEUE3));
    BRIDGE_TRY(smi_qos_set_traffic_shape(azg, CPU_NAME, CPU_SHAPER_RATE, SMI_QOS_RATE_BPS));
    return OK;
}

int BRIDGE_configure_ws_mii(ENTITY_ID id, int mode)
{
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: WS-MII Global Configuration\n", BRIDGE);
    // The port is taken down first and brought up as the last step, so it carries no traffic while
    // half configured, and a step that fails in between leaves it down.
    BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, WS_MII_NAME));
    BRIDGE_TRY(smi_vlan_api_set_port_mode(azg, WS_MII_NAME, mode, mode));
    Bitmap success(SMI_VLAN_BMP_SIZE, 0), reserved = vlans({PROTECTION_RESERVED_VLAN_ID, WAYSIDE_RESERVED_VLAN_ID});
    BRIDGE_TRY(smi_vlan_add_vlan_to_port(azg, WS_MII_NAME, reserved.data(), all_ones().data(), success.data()));
    // Both reserved VLANs were requested in one call, so each is checked on its own; one may be
    // added while the other is not.
    if (!SMI_BMP_IS_MEMBER(success.data(), PROTECTION_RESERVED_VLAN_ID)) {
        DM_CHECK_LINE("!SMI_BMP_IS_MEMBER(success_bmp, PROTECTION_RESERVED_VLAN_ID)");
        return ERROR;
    }
    if (!SMI_BMP_IS_MEMBER(success.data(), WAYSIDE_RESERVED_VLAN_ID)) {
        DM_CHECK_LINE("!SMI_BMP_IS_MEMBER(success_bmp, WAYSIDE_RESERVED_VLAN_ID)");
        return ERROR;
    }
    Bitmap deleted(SMI_VLAN_BMP_SIZE, 0), first = vlans({1});
    // The deleted bitmap is required by the call but not examined, so an unset bit for VLAN 1 is
    // not treated as an error.
    BRIDGE_TRY(smi_vlan_delete_vlan_from_port(azg, WS_MII_NAME, first.data(), deleted.data()));
    BRIDGE_TRY(smi_qos_set_trust_state(azg, WS_MII_NAME, SMI_QOS_TRUST_NONE));
    BRIDGE_TRY(smi_qos_set_port_vlan_priority_override(azg, WS_MII_NAME, SMI_QOS_VLAN_PRI_OVERRIDE_QUEUE));
    BRIDGE_TRY(smi_qos_set_port_scheduling(azg, WS_MII_NAME, SMI_QOS_QUEUE3));
    BRIDGE_TRY(smi_vlan_set_ingress_filter(azg, WS_MII_NAME, 1));
    // Applies to the trunk mode; the PN mode of the metro switch skips it.
    if (mode == SMI_VLAN_PORT_MODE_TRUNK)
        BRIDGE_TRY(smi_set_port_dtag_mode(azg, WS_MII_NAME, SMI_DTAG_MODE_INTERNAL));
    BRIDGE_TRY(smi_set_port_learning_state(azg, WS_MII_NAME, SMI_PORT_LEARN_DISABLE));
    // Frames leave with their tagging as it is, unlike on the protection port, whose egress is
    // tagged. Learning differs too: off here, on there.
    BRIDGE_TRY(smi_set_port_egress_mode(azg, WS_MII_NAME, SMI_EGRESS_PORT_UNMODIFIED));
    BRIDGE_TRY(smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, WS_MII_NAME));
    return OK;
}

// Sets up the port without its VLAN membership, which the out-of-band or in-band function adds
// afterwards. The port goes down at the start as in BRIDGE_configure_ws_mii, but whether it comes
// up again depends on the protection admin and the mate.
int BRIDGE_configure_protection(ENTITY_ID id, int mode)
{
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Protection Global Configuration\n", BRIDGE);
    BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME));
    BRIDGE_TRY(smi_vlan_api_set_port_mode(azg, XC_PROTECTION_NAME, mode, mode));
    BRIDGE_TRY(smi_vlan_set_ingress_filter(azg, XC_PROTECTION_NAME, 1));
    BRIDGE_TRY(smi_set_port_learning_state(azg, XC_PROTECTION_NAME, SMI_PORT_LEARN_ENABLE));
    BRIDGE_TRY(smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, AUTO_NEG));
    BRIDGE_TRY(smi_set_port_non_configure_state(azg, XC_PROTECTION_NAME, 1));
    BRIDGE_TRY(smi_qos_set_trust_state(azg, XC_PROTECTION_NAME, SMI_QOS_TRUST_NONE));
    BRIDGE_TRY(smi_qos_set_port_vlan_priority_override(azg, XC_PROTECTION_NAME, SMI_QOS_VLAN_PRI_OVERRIDE_QUEUE));
    BRIDGE_TRY(smi_qos_set_default_user_priority(azg, XC_PROTECTION_NAME, 7));
    BRIDGE_TRY(smi_qos_set_port_scheduling(azg, XC_PROTECTION_NAME, SMI_QOS_QUEUE3));
    if (mode == SMI_VLAN_PORT_MODE_TRUNK)
        BRIDGE_TRY(smi_vlan_set_default_vid(azg, XC_PROTECTION_NAME, int(PROTECTION_RESERVED_VLAN_ID)));
    BRIDGE_TRY(smi_set_port_egress_mode(azg, XC_PROTECTION_NAME, SMI_EGRESS_PORT_TAGGED));
    // 0x8100 is the 802.1Q customer tag type; it is set here explicitly because the port is in
    // provider mode.
    if (mode == SMI_VLAN_PORT_MODE_PN)
        BRIDGE_TRY(smi_svlan_set_port_ether_type(azg, XC_PROTECTION_NAME, 0x8100));
    uint32_t admin = BRIDGE_DISABLE;
    if (bridge_protection_admin(&admin) != OK)
        bridge_unexpected("DM_IntGet(PROTECTION_ADMIN, &protection_admin, DO_DEF)", __LINE__);
    bool enabled;
    // Admin 4 outside slot 1 keeps the port off even when a mate is supported. In every other case
    // mate support or an admin other than disabled turns it on. If the admin could not be read,
    // the starting value is disabled.
    if (admin == 4 && IDC_BOARD_SlotId() != 1)
        enabled = false;
    else
        enabled = MATE_COM_is_supported() || admin != BRIDGE_DISABLE;
    if (enabled) {
        BRIDGE_TRY(smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME));
        // Failing to power the PHY up is reported and the configuration continues, whereas the
        // power-down in the other branch is handled as a step that must succeed.
        if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, 0) != 0)
            bridge_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, FALSE)",
                              __LINE__);
    } else {
        BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME));
        BRIDGE_TRY(smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, 1));
    }
    return OK;
}

int BRIDGE_configure_out_of_band_protection(ENTITY_ID, int mode)
{
    uint32_t vlan = 1;
    BRIDGE_TRY(bridge_management_vlan(&vlan));
    // Removal comes before the additions, so if the configured VLAN happens to equal a reserved
    // one, it still ends up on the port. With a management VLAN of 1 the bitmap holds a single
    // bit.
    Bitmap success(SMI_VLAN_BMP_SIZE, 0), gone = vlans({vlan, 1});
    BRIDGE_TRY(smi_vlan_delete_vlan_from_port(azg, XC_PROTECTION_NAME, gone.data(), success.data()));
    BRIDGE_TRY(add_protection_vlan(mode));
    Bitmap added(SMI_VLAN_BMP_SIZE, 0), mgmt = vlans({MGMT_RESERVED_VLAN_ID});
    BRIDGE_TRY(smi_vlan_add_vlan_to_port(azg, XC_PROTECTION_NAME, mgmt.data(), all_ones().data(), added.data()));
    if (!SMI_BMP_IS_MEMBER(added.data(), MGMT_RESERVED_VLAN_ID)) {
        DM_CHECK_LINE("!SMI_BMP_IS_MEMBER(success_bmp, MGMT_RESERVED_VLAN_ID)");
        return ERROR;
    }
    return OK;
}

// Puts the protection VLAN and the management VLAN on the port and then drops VLAN 1. With
// management VLAN 100 the port gains the reserved VLAN and 100 and loses 1; with management VLAN 1
// it keeps 1.
int BRIDGE_configure_in_band_protection(ENTITY_ID, int mode, uint32_t vlan)
{
    BRIDGE_TRY(add_protection_vlan(mode));
    Bitmap success(SMI_VLAN_BMP_SIZE, 0), mgmt = vlans({vlan});
    BRIDGE_TRY(smi_vlan_add_vlan_to_port(azg, XC_PROTECTION_NAME, mgmt.data(), all_ones().data(), success.data()));
    // Must return before the removal below, which would otherwise take the management VLAN itself
    // off the port. The result bit is not required for VLAN 1 either.
    if (vlan == 1)
        return OK;
    if (!SMI_BMP_IS_MEMBER(success.data(), vlan)) {
        DM_CHECK_LINE("!SMI_BMP_IS_MEMBER(success_bmp, mgmt_vlan)");
        return ERROR;
    }
    Bitmap deleted(SMI_VLAN_BMP_SIZE, 0), first = vlans({1});
    // Done after the management VLAN is confirmed on the port, so a failed addition leaves VLAN 1
    // in place.
    BRIDGE_TRY(smi_vlan_delete_vlan_from_port(azg, XC_PROTECTION_NAME, first.data(), deleted.data()));
    return OK;
}
