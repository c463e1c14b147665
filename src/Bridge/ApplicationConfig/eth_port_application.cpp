// The Ethernet application on the port side: each eth-port chooses its role from the
// application, its number and its special function, and configures itself in the switching
// daemons and in its own parameters (whose set hooks program what they stand for). The
// whole per-port configuration runs under the bridge's write mutex, so a save of the
// daemons' configuration never lands in the middle of it.
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <array>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Turns one Ethernet port into a line, radio (G-MII), wayside, protection or management port.
// ETH_PORT_configure_switch_application is the entry: it marks the port ready, decides whether the
// daemons' saved configuration makes rewriting a traffic role needless, and calls
// configure_by_role with the write mutex held. That picks the role operation and the VLAN port
// modes from the application. A role operation first settles bridge membership, takes the
// interface down, programs VLANs, learning and queues, and opens the port last. Settings go either
// straight to the daemon or through set_param, whose hooks do the programming, so the order of
// steps within a role matters.
constexpr uint32_t DEBUG_APPLICATION = 0x10000;
constexpr uint32_t LLDP_DISABLE = 4, ENABLE = 2, DISABLE = 3;
constexpr uint32_t MODE_TRUNK_TYPE = 1, MODE_PN_TYPE = 4;
constexpr uint32_t FOURTH_QUEUE_STRICT = 1, ALL_QUEUES_STRICT = 0;
constexpr uint32_t RADIO_DEFAULT_PATH_COST = 100000;
const char *const WAYSIDE_POLICER = "__wsc_pmap";
const char *const MANAGEMENT_POLICER = "__mgmt_pmap";
const char *const RADIO_POLICER = "__radio_pmap";

// The MAC addresses whose frames a single-pipe port forwards at priority 7.
const uint8_t OVERRIDE_MACS[][6] = {
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}, {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02}, {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03},
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x08}, {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}, {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD},
};

// One bit per VLAN ID: 512 bytes give 4096 bits, for IDs 0 to 4095. The daemon calls take a bare
// pointer, so a shorter buffer would be overrun.
typedef std::array<uint8_t, SMI_VLAN_BMP_SIZE> VlanBitmap;

VlanBitmap vlans(std::initializer_list<uint32_t> ids)
{
    VlanBitmap b{};
    for (uint32_t v : ids)
        smi_bmp_set(b.data(), v);
    return b;
}

// Stops the enclosing function at the first nonzero result and logs the failing expression's own
// text. The caller gets what eth_port_unexpected returns, and the original code is not passed on.
// The do/while form makes it a single statement, which the unbraced if/else uses below depend on.
// It must not be used between taking and releasing the write mutex, since it returns.
#define PORT_TRY(expr)                                   \
    do {                                                 \
        if ((expr) != 0)                                 \
            return eth_port_unexpected(#expr, __LINE__); \
    } while (0)

// A parameter of the port set at privilege 4 (its hooks run as the unit's own change); a
// parameter the unit does not have is passed over.
int set_param(ENTITY_ID id, const char *name, uint32_t value, uint32_t flags = DO_DEF)
{
    if (!MK_UnitHas(ETH_PORT, name))
        return OK;
    int old = DM_SetPrivilege(4);
    int err = DM_IntSetByName(id, name, 0, value, flags);
    DM_SetPrivilege(old);
    return err;
}

// The fallback is returned with OK when the type or its instance is missing; an error comes only
// from reading a parameter whose owner exists.
int read_path(const char *type, const char *param, const char *path, uint32_t *value, uint32_t fallback)
{
    *value = fallback;
    if (!MK_UnitHas(type, param))
        return OK;
    // A unit may have the type without its instance (the radio port's traffic manager of a
    // unit whose radio is disabled): the fallback stands for it.
    const std::string text = path;
    // The owner is the path without its last element: ".../eth-port[8]/enhanced-tm/admin" is
    // looked up as ".../eth-port[8]/enhanced-tm".
    ENTITY_ID owner = 0;
    if (DM_EntityFind(text.substr(0, text.rfind('/')).c_str(), &owner) != OK)
        return OK;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet(path, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

// Only the file's presence is tested; its contents are not looked at.
bool zebos_conf_exists()
{
    struct stat st {};
    return stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) == 0;
}

// The port in bridge "1" with the wanted spanning-tree flag: a member with the other flag is
// deleted and added again. A bridge port in a LAG leaves it first; operation names the role
// in the failure's line (none: the G-MII port, which skips that step).
int bridge_membership(const char *name, uint32_t stp_disabled, ENTITY_ID id = 0, const char *operation = nullptr)
{
    uint32_t exist = 0;
    PORT_TRY(smi_if_bridge_port_exist(azg, name, &exist));
    if (exist) {
        const int port = ETH_PORT_get_port_num_by_ipi_name(name);
        if (operation != nullptr && LAG_is_lag_member(uint32_t(port)) == 1 && LAG_lag_member_add_remove(id, 0) != OK) {
            log_err("%s: Failed to remove Eth-Port entity id[%d], Eth-Port num[%d] from LAG-port", operation, int(id),
                    port);
            return ERROR;
        }
        uint32_t status = 0;
        PORT_TRY(smi_get_port_non_switching_status(azg, name, &status));
        // Both values are reduced to true or false first, so a status such as 2 still matches a
        // wanted flag of 1 and the port is not deleted needlessly.
        if ((status != 0) == (stp_disabled != 0))
            return OK;
        PORT_TRY(smi_bridge_port_del(azg, IPI_BRIDGE_NAME, name));
    }
    PORT_TRY(smi_bridge_port_add(azg, IPI_BRIDGE_NAME, name, uint8_t(stp_disabled != 0)));
    return OK;
}

// The port's policy map replaced by pmap, unless pmap is attached already.
int attach_policy(const char *name, const char *pmap)
{
    char attached[SMI_QOS_NAME_SIZE + 1] = {};
    PORT_TRY(smi_qos_get_port_service_policy(azg, name, attached));
    if (std::strcmp(attached, pmap) == 0)
        return OK;
    if (attached[0] != '\0')
        PORT_TRY(smi_qos_unset_port_service_policy(azg, name, attached));
    PORT_TRY(smi_qos_set_port_service_policy(azg, name, pmap));
    return OK;
}

// Whatever policy map the port has, detached.
int detach_policers(const char *name)
{
    char attached[SMI_QOS_NAME_SIZE + 1] = {};
    PORT_TRY(smi_qos_get_port_service_policy(azg, name, attached));
    if (attached[0] != '\0')
        PORT_TRY(smi_qos_unset_port_service_policy(azg, name, attached));
    return OK;
}

// The port no longer serves the pseudowire card.
int release_pw_port(int port)
{
    uint32_t pw = 0;
    if (!MK_UnitHas("bridge", "pw-interface-port"))
        return OK;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(BRIDGE_get_id(), "pw-interface-port", 0, &pw, DO_DEF);
    if (err == OK && pw == uint32_t(port))
        err = DM_IntSetByName(BRIDGE_get_id(), "pw-interface-port", 0, 0, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

// The duplex, rate and auto-negotiation of the wayside or management interface copied into
// the port: the first two in memory, the last through its hook, which applies all three.
int copy_interface_settings(ENTITY_ID id, const char *type, const std::string &from, const std::string &prefix)
{
    if (!MK_UnitHas(type, "duplex"))
        return OK;
    // The order of this list is the rule: "auto-negotiation" has to come last, since its hook
    // applies the duplex and rate stored just before. Setting it earlier would apply old values.
    // With the prefix "wayside-", the value of "/interfaces/wayside/duplex" lands in
    // "wayside-duplex". Where the source has no instance, 0 is copied.
    for (const char *setting : {"duplex", "ethernet-rate", "auto-negotiation"}) {
        uint32_t value = 0;
        PORT_TRY(read_path(type, setting, (from + setting).c_str(), &value, 0));
        const bool last = std::strcmp(setting, "auto-negotiation") == 0;
        PORT_TRY(set_param(id, (prefix + setting).c_str(), value, last ? DO_DEF : DO_MEM));
    }
    return OK;
}

// The last steps of a port that serves a special function: up and powered (a failed power-up
// is only logged), and no longer the pseudowire card's port.
int open_special_port(const char *name, int port)
{
    PORT_TRY(smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name));
    if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 0) != 0)
        eth_port_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, ipi_name, FALSE)", __LINE__);
    PORT_TRY(release_pw_port(port));
    return OK;
}

// Indexed directly by the application value, so the order must follow the APPLICATION_ constants.
// log_role does not check the range; ETH_PORT_configure_switch_application does so before any role
// is chosen.
const char *const APPLICATION_NAMES[] = {"", "Single Pipe", "Managed Switch", "Metro Switch"};

void log_role(ENTITY_ID id, uint32_t application, int port, const char *role)
{
    DM_LogMsg(id, DEBUG_APPLICATION, "%s[%d]: %s, %s\n", ETH_PORT, port, APPLICATION_NAMES[application], role);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Role operations

int ETH_PORT_configure_traffic(ENTITY_ID id, const char *name, int, uint32_t stp_disabled)
{
    if (bridge_membership(name, stp_disabled, id, "ETH_PORT_configure_traffic") != OK)
        return ERROR;
    PORT_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name));
    // The parameter is set to the value it already has, which applies the connector choice again
    // after the membership step.
    if (MK_UnitHas(ETH_PORT, "connector-type"))
        PORT_TRY(DM_SetParamSelf(id, "connector-type", 0, DO_DEF));
    PORT_TRY(smi_set_port_non_configure_state(azg, name, 0));
    PORT_TRY(set_param(id, "qos-classify-initial", 1));
    PORT_TRY(set_param(id, "qos-classify-default", 0));
    PORT_TRY(set_param(id, "qos-classify-vid-override", 0));
    PORT_TRY(detach_policers(name));
    PORT_TRY(set_param(id, "qos-scheduling-scheme", FOURTH_QUEUE_STRICT));
    return OK;
}

// A single-pipe port is hybrid, with the traffic VLAN as its default VID. That VLAN is therefore
// absent from the exclusion list, whereas switch_traffic excludes it. Spanning tree is disabled
// for the port, as passed to the common part.
int ETH_PORT_configure_single_pipe_traffic(ENTITY_ID id, const char *name, int port)
{
    log_role(id, APPLICATION_SINGLE_PIPE, port, "Traffic Port");
    PORT_TRY(ETH_PORT_configure_traffic(id, name, port, 1));
    PORT_TRY(smi_vlan_api_set_port_mode(azg, name, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_HYBRID));
    PORT_TRY(smi_vlan_set_default_vid(azg, name, int(TRAFFIC_RESERVED_VLAN_ID)));
    VlanBitmap exclude = vlans({PROTECTION_RESERVED_VLAN_ID, WAYSIDE_RESERVED_VLAN_ID, MGMT_RESERVED_VLAN_ID});
    uint32_t type = MANAGEMENT_OUT_OF_BAND;
    PORT_TRY(bridge_management_type(&type));
    // Blocking matters only in band, where management uses a VLAN chosen by the user; the
    // out-of-band one is in the exclusion list already. With management VLAN 100 and blocking
    // enabled, the port joins all VLANs except the three reserved ones and 100, so management
    // frames do not leave on the line.
    if (type == MANAGEMENT_IN_BAND) {
        uint32_t block = DISABLE;
        PORT_TRY(read_path("networking", "block-management-towards-line",
                           "/management/networking/block-management-towards-line", &block, DISABLE));
        if (block == ENABLE) {
            uint32_t vlan = 1;
            PORT_TRY(bridge_management_vlan(&vlan));
            smi_bmp_set(exclude.data(), vlan);
        }
    }
    PORT_TRY(smi_vlan_add_all_except_vid(azg, name, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_HYBRID,
                                         exclude.data(), SMI_VLAN_EGRESS_TAGGED, SMI_VLAN_CONFIGURED_ALL));
    PORT_TRY(set_param(id, "learning", ENABLE));
    PORT_TRY(smi_set_port_egress_mode(azg, name, SMI_EGRESS_PORT_UNMODIFIED));
    PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    // Exactly one line port carries the single pipe, unless a multi-radio slave gave it to
    // the master of the pair.
    const int carrier = INVENTORY_IsBoardSubType1() ? 3 : 1;
    // On a board without subtype 1, port 1 is enabled unless the multi-radio code holds it, and
    // ports 2 and 3 are disabled. With subtype 1 the carrier is port 3, matching the entry
    // function, which passes over ports 1 and 2.
    PORT_TRY(set_param(id, "admin", port == carrier && BRIDGE_multi_radio_holds_port(port) == 0 ? ENABLE : DISABLE));
    return OK;
}

namespace {

// Serves both switch applications, which differ in the port mode, the "type" parameter and the
// edge-port step. Mode and type must name the same kind of port: PN for metro, trunk for managed.
// Spanning tree stays enabled, and "admin" is enabled on every port that gets here, not just on
// one carrier.
int switch_traffic(ENTITY_ID id, const char *name, int port, uint32_t application)
{
    const bool metro = application == APPLICATION_METRO_SWITCH;
    const int mode = metro ? SMI_VLAN_PORT_MODE_PN : SMI_VLAN_PORT_MODE_TRUNK;
    log_role(id, application, port, "Traffic Port");
    PORT_TRY(ETH_PORT_configure_traffic(id, name, port, 0));
    PORT_TRY(set_param(id, "type", metro ? MODE_PN_TYPE : MODE_TRUNK_TYPE));
    PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    VlanBitmap exclude = vlans(
        {TRAFFIC_RESERVED_VLAN_ID, PROTECTION_RESERVED_VLAN_ID, WAYSIDE_RESERVED_VLAN_ID, MGMT_RESERVED_VLAN_ID});
    PORT_TRY(smi_vlan_add_all_except_vid(azg, name, mode, mode, exclude.data(), SMI_VLAN_EGRESS_TAGGED,
                                         SMI_VLAN_CONFIGURED_ALL));
    PORT_TRY(set_param(id, "learning", ENABLE));
    // Only the managed switch resets "edge-port" here. A failure is logged and the port is still
    // opened, since the setting is not needed to carry traffic.
    if (!metro && set_param(id, "edge-port", 0) != OK)
        eth_port_unexpected("DM_IntSetByName(eth_port_id, EDGE_PORT, 0, NO, DO_DEF)", __LINE__);
    PORT_TRY(set_param(id, "admin", ENABLE));
    return OK;
}

}  // namespace

int ETH_PORT_configure_managed_switch_traffic(ENTITY_ID id, const char *name, int port)
{
    return switch_traffic(id, name, port, APPLICATION_MANAGED_SWITCH);
}

int ETH_PORT_configure_metro_switch_traffic(ENTITY_ID id, const char *name, int port)
{
    return switch_traffic(id, name, port, APPLICATION_METRO_SWITCH);
}

// The radio port's role. No operation name is passed to bridge_membership, so the LAG step is left
// out. The mode decides how the traffic VLAN is treated: in hybrid mode it is the default VID and
// stays allowed, in trunk and PN mode it joins the excluded ones.
int ETH_PORT_configure_g_mii(ENTITY_ID id, const char *name, int, int mode, uint32_t stp_disabled)
{
    if (bridge_membership(name, stp_disabled) != OK)
        return ERROR;
    PORT_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name));
    PORT_TRY(smi_vlan_api_set_port_mode(azg, name, mode, mode));
    VlanBitmap exclude = vlans({PROTECTION_RESERVED_VLAN_ID, WAYSIDE_RESERVED_VLAN_ID, MGMT_RESERVED_VLAN_ID});
    if (mode == SMI_VLAN_PORT_MODE_HYBRID)
        PORT_TRY(smi_vlan_set_default_vid(azg, name, int(TRAFFIC_RESERVED_VLAN_ID)));
    else
        smi_bmp_set(exclude.data(), TRAFFIC_RESERVED_VLAN_ID);
    PORT_TRY(smi_vlan_add_all_except_vid(azg, name, mode, mode, exclude.data(), SMI_VLAN_EGRESS_TAGGED,
                                         SMI_VLAN_CONFIGURED_ALL));
    PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    // A PN port recognises service tags by their EtherType, so the configured provider choice is
    // programmed as well. Units without that parameter use choice 0.
    if (mode == SMI_VLAN_PORT_MODE_PN) {
        uint32_t choice = 0;
        PORT_TRY(read_path("bridge", "provider-port-ethertype", "/interfaces/ethernet/bridge/provider-port-ethertype",
                           &choice, 0));
        PORT_TRY(smi_svlan_set_port_ether_type(azg, name, BRIDGE_get_provider_ethertype(choice)));
    }
    PORT_TRY(set_param(id, "learning", ENABLE));
    PORT_TRY(set_param(id, "qos-classify-initial", 1));
    PORT_TRY(set_param(id, "qos-classify-default", 0));
    PORT_TRY(set_param(id, "qos-classify-vid-override", 0));
    uint32_t tm_admin = DISABLE;
    // The traffic manager may be missing altogether, and read_path then reports it as disabled.
    // Enabled gives scheme 0, all queues strict; disabled or missing gives scheme 1, only the
    // fourth queue strict.
    PORT_TRY(read_path("enhanced-tm", "admin", "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin", &tm_admin,
                       DISABLE));
    PORT_TRY(set_param(id, "qos-scheduling-scheme", tm_admin == ENABLE ? ALL_QUEUES_STRICT : FOURTH_QUEUE_STRICT));
    if (set_param(id, "path-cost", RADIO_DEFAULT_PATH_COST) != OK)
        eth_port_unexpected("DM_IntSetByName(eth_port_id, PATH_COST, 0, RADIO_DEFAULT_PATH_COST, DO_DEF)", __LINE__);
    PORT_TRY(set_param(id, "admin", ENABLE));
    return OK;
}

// The mode is hybrid in the single-pipe and managed applications and CN in metro. Hybrid keeps
// 802.1Q on and forces frames into the wayside VLAN; CN turns 802.1Q off and relies on the default
// VID set just before. Learning is off in both cases, unlike in the other roles.
int ETH_PORT_configure_wayside(ENTITY_ID id, const char *name, int port, int mode)
{
    if (bridge_membership(name, 1, id, "ETH_PORT_configure_wayside") != OK)
        return ERROR;
    PORT_TRY(set_param(id, "lldp-admin", LLDP_DISABLE));
    PORT_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name));
    PORT_TRY(smi_vlan_api_set_port_mode(azg, name, mode, mode));
    PORT_TRY(smi_vlan_set_default_vid(azg, name, int(WAYSIDE_RESERVED_VLAN_ID)));
    PORT_TRY(smi_qos_set_default_user_priority(azg, name, 0));
    if (mode == SMI_VLAN_PORT_MODE_HYBRID) {
        PORT_TRY(smi_port_force_default_vlan(azg, name, int(WAYSIDE_RESERVED_VLAN_ID)));
        PORT_TRY(smi_set_port_dot1q_state(azg, name, 1));
        PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    } else {
        PORT_TRY(smi_set_port_dot1q_state(azg, name, 0));
    }
    PORT_TRY(set_param(id, "learning", DISABLE));
    PORT_TRY(smi_set_port_egress_mode(azg, name, SMI_EGRESS_PORT_UNMODIFIED));
    if (copy_interface_settings(id, "wayside", "/interfaces/wayside/", "wayside-") != OK)
        return ERROR;
    PORT_TRY(smi_set_port_non_configure_state(azg, name, 1));
    PORT_TRY(smi_qos_set_trust_state(azg, name, SMI_QOS_TRUST_NONE));
    PORT_TRY(smi_qos_set_port_vlan_priority_override(azg, name, SMI_QOS_VLAN_PRI_OVERRIDE_QUEUE));
    PORT_TRY(smi_qos_set_port_scheduling(azg, name, SMI_QOS_QUEUE3));
    if (attach_policy(name, WAYSIDE_POLICER) != OK)
        return ERROR;
    return open_special_port(name, port);
}

// Runs for port 3 with trunk mode, or PN in metro. It does not add the protection or management
// VLANs: configure_by_role does that afterwards through the in-band or out-of-band function, so
// both calls are needed for a working port.
int ETH_PORT_configure_protection(ENTITY_ID id, const char *name, int port, int mode)
{
    if (bridge_membership(name, 1, id, "ETH_PORT_configure_protection") != OK)
        return ERROR;
    PORT_TRY(set_param(id, "lldp-admin", LLDP_DISABLE));
    PORT_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name));
    PORT_TRY(smi_vlan_api_set_port_mode(azg, name, mode, mode));
    PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    PORT_TRY(set_param(id, "learning", ENABLE));
    PORT_TRY(smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name, PORT_AUTO_NEG));
    PORT_TRY(smi_set_port_non_configure_state(azg, name, 1));
    PORT_TRY(smi_qos_set_trust_state(azg, name, SMI_QOS_TRUST_NONE));
    PORT_TRY(smi_qos_set_port_vlan_priority_override(azg, name, SMI_QOS_VLAN_PRI_OVERRIDE_QUEUE));
    PORT_TRY(smi_qos_set_default_user_priority(azg, name, 7));
    PORT_TRY(smi_qos_set_port_scheduling(azg, name, SMI_QOS_QUEUE3));
    // Only a trunk port gets the protection VLAN as its default VID; in metro the PN port keeps
    // the one it has. Membership of that VLAN is added separately in both cases.
    if (mode == SMI_VLAN_PORT_MODE_TRUNK)
        PORT_TRY(smi_vlan_set_default_vid(azg, name, int(PROTECTION_RESERVED_VLAN_ID)));
    PORT_TRY(smi_set_port_egress_mode(azg, name, SMI_EGRESS_PORT_TAGGED));
    return open_special_port(name, port);
}

namespace {

// {vlan} added to the port: every VLAN tagged, or as received on a trunk; the VLAN must be
// among those the daemon applied.
int add_port_vlan(const char *name, uint32_t vlan, bool unmodified, const char *check)
{
    VlanBitmap bmp = vlans({vlan}), success{}, all_tagged;
    all_tagged.fill(0xFF);
    if (unmodified)
        PORT_TRY(smi_vlan_add_unmodified_vlan_to_trunk_port(azg, name, bmp.data(), success.data()));
    else
        PORT_TRY(smi_vlan_add_vlan_to_port(azg, name, bmp.data(), all_tagged.data(), success.data()));
    // A zero return from the daemon is not enough: it reports the VLANs it really applied in a
    // second bitmap, and a VLAN missing there counts as a failure.
    if (!SMI_BMP_IS_MEMBER(success.data(), vlan)) {
        DM_CHECK_LINE(check);
        return ERROR;
    }
    return OK;
}

}  // namespace

// Undoes a previous in-band setup first by taking the port out of the user's management VLAN, then
// adds the two reserved VLANs. The bitmap returned by the delete is not checked, since the port
// may never have been a member.
int ETH_PORT_configure_out_of_band_protection(ENTITY_ID, const char *name, int, uint32_t application)
{
    uint32_t vlan = 1;
    PORT_TRY(bridge_management_vlan(&vlan));
    VlanBitmap bmp = vlans({vlan}), success{};
    PORT_TRY(smi_vlan_delete_vlan_from_port(azg, name, bmp.data(), success.data()));
    if (add_port_vlan(name, PROTECTION_RESERVED_VLAN_ID, application != APPLICATION_METRO_SWITCH,
                      "!SMI_BMP_IS_MEMBER(success_bmp, PROTECTION_RESERVED_VLAN_ID)") != OK)
        return ERROR;
    return add_port_vlan(name, MGMT_RESERVED_VLAN_ID, false, "!SMI_BMP_IS_MEMBER(success_bmp, MGMT_RESERVED_VLAN_ID)");
}

// The protection VLAN goes in unmodified on a trunk port and tagged on the metro PN port. The
// management VLAN is always added tagged.
int ETH_PORT_configure_in_band_protection(ENTITY_ID, const char *name, int, uint32_t application, uint32_t vlan)
{
    if (add_port_vlan(name, PROTECTION_RESERVED_VLAN_ID, application != APPLICATION_METRO_SWITCH,
                      "!SMI_BMP_IS_MEMBER(success_bmp, PROTECTION_RESERVED_VLAN_ID)") != OK)
        return ERROR;
    if (vlan == 1) {
        // VLAN 1 is every port's already: what the daemon answers for it is not looked at.
        VlanBitmap bmp = vlans({vlan}), success{}, all_tagged;
        all_tagged.fill(0xFF);
        PORT_TRY(smi_vlan_add_vlan_to_port(azg, name, bmp.data(), all_tagged.data(), success.data()));
        return OK;
    }
    return add_port_vlan(name, vlan, false, "!SMI_BMP_IS_MEMBER(success_bmp, mgmt_vlan)");
}

// Sets no management VLAN itself; ETH_PORT_configure_management_vlan must follow, as
// configure_by_role arranges. Frames leave untagged, so the connected station needs no VLAN
// setting. Priority 7 and the fixed queue scheduling apply whatever marking arrives, because the
// trust state is none.
int ETH_PORT_configure_management(ENTITY_ID id, const char *name, int port, int mode, uint32_t stp_disabled)
{
    if (bridge_membership(name, stp_disabled, id, "ETH_PORT_configure_management") != OK)
        return ERROR;
    PORT_TRY(set_param(id, "lldp-admin", LLDP_DISABLE));
    PORT_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name));
    PORT_TRY(smi_vlan_api_set_port_mode(azg, name, mode, mode));
    PORT_TRY(smi_vlan_set_ingress_filter(azg, name, 1));
    PORT_TRY(set_param(id, "learning", ENABLE));
    PORT_TRY(smi_set_port_egress_mode(azg, name, SMI_EGRESS_PORT_UNTAGGED));
    if (copy_interface_settings(id, "networking", "/management/networking/", "management-") != OK)
        return ERROR;
    PORT_TRY(smi_set_port_non_configure_state(azg, name, 1));
    PORT_TRY(smi_qos_set_port_vlan_priority_override(azg, name, SMI_QOS_VLAN_PRI_OVERRIDE_BOTH));
    PORT_TRY(smi_qos_set_trust_state(azg, name, SMI_QOS_TRUST_NONE));
    PORT_TRY(smi_qos_set_default_user_priority(azg, name, 7));
    PORT_TRY(smi_qos_set_port_scheduling(azg, name, SMI_QOS_QUEUE3));
    if (attach_policy(name, MANAGEMENT_POLICER) != OK)
        return ERROR;
    if (set_param(id, "edge-port", 1) != OK)
        eth_port_unexpected("DM_IntSetByName(eth_port_id, EDGE_PORT, 0, YES, DO_DEF)", __LINE__);
    return open_special_port(name, port);
}

// Each refused override is logged; the others still go out and the result is 0.
int ETH_PORT_configure_single_pipe_mac_override(ENTITY_ID id, const char *name, int port)
{
    log_role(id, APPLICATION_SINGLE_PIPE, port, "Static MAC override");
    if (smi_qos_set_port_da_priority_override(azg, name, SMI_QOS_DA_PRI_OVERRIDE_QUEUE) != 0)
        eth_port_unexpected("smi_qos_set_port_da_priority_override(azg, ipi_name, SMI_QOS_DA_PRI_OVERRIDE_QUEUE)",
                            __LINE__);
    // The entries are made in the traffic VLAN because it is the default VID of single-pipe ports,
    // where untagged control frames such as spanning-tree BPDUs (01:80:C2:00:00:00) are placed.
    for (const uint8_t *mac : OVERRIDE_MACS)
        if (smi_bridge_add_mac_prio_ovr(azg, IPI_BRIDGE_NAME, name, mac, uint16_t(TRAFFIC_RESERVED_VLAN_ID),
                                        SMI_BRIDGE_MAC_STATIC_PRI_OVR, 7) != 0)
            eth_port_unexpected("smi_bridge_add_mac_prio_ovr(azg, IPI_BRIDGE_NAME, ipi_name, mac, "
                                "TRAFFIC_RESERVED_VLAN_ID, SMI_BRIDGE_MAC_STATIC_PRI_OVR, 7)",
                                __LINE__);
    return OK;
}

// Out of band the port gets the reserved management VLAN. In band it gets the VLAN the user
// configured: 100 there means "management-vlan" is set to 100. bridge_management_vlan is not
// called in the out-of-band case.
int ETH_PORT_configure_management_vlan(ENTITY_ID id, uint32_t management_type)
{
    if (!MK_UnitHas(ETH_PORT, "management-vlan"))
        return OK;
    uint32_t vlan = MGMT_RESERVED_VLAN_ID;
    const bool in_band = management_type == MANAGEMENT_IN_BAND;
    if (in_band)
        PORT_TRY(bridge_management_vlan(&vlan));
    if (eth_port_follow_management_type(id, management_type) != OK)
        return ERROR;
    PORT_TRY(set_param(id, "management-vlan", vlan));
    return OK;
}

// Acts only if exactly this map is attached to the port; otherwise nothing is detached or deleted.
// The map is detached before it is deleted, so that no port is left referring to a map that is
// gone.
int ETH_PORT_remove_service_policy(ENTITY_ID, const char *name, const char *pmap)
{
    char attached[SMI_QOS_NAME_SIZE + 1] = {};
    PORT_TRY(smi_qos_get_port_service_policy(azg, name, attached));
    if (std::strcmp(attached, pmap) != 0)
        return OK;
    PORT_TRY(smi_qos_unset_port_service_policy(azg, name, pmap));
    PORT_TRY(smi_qos_pmap_delete(azg, pmap));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Dispatch by application

namespace {

// The modes of the roles in one application.
struct ApplicationModes {
    // modes_of fills these fields by position, so their order is part of the contract. Exchanging
    // two of the int fields would still compile and give roles each other's modes.
    int g_mii;
    uint32_t g_mii_stp_disabled;
    int wayside;
    int protection;
    int management;
};

// Metro falls into the default branch, so any other value would also be treated as metro; the
// range check in the entry function prevents that. Only the single pipe disables spanning tree on
// the G-MII port.
ApplicationModes modes_of(uint32_t application)
{
    switch (application) {
    case APPLICATION_SINGLE_PIPE:
        return {SMI_VLAN_PORT_MODE_HYBRID, 1, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_TRUNK,
                SMI_VLAN_PORT_MODE_ACCESS};
    case APPLICATION_MANAGED_SWITCH:
        return {SMI_VLAN_PORT_MODE_TRUNK, 0, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_TRUNK,
                SMI_VLAN_PORT_MODE_ACCESS};
    default:
        return {SMI_VLAN_PORT_MODE_PN, 0, SMI_VLAN_PORT_MODE_CN, SMI_VLAN_PORT_MODE_PN, SMI_VLAN_PORT_MODE_CN};
    }
}

// Kept apart from the entry function so that its many early returns stay inside the locked section
// and the mutex is still released by the caller. cold asks for the full role; skip says that the
// saved configuration already holds it. Some steps run even when cold is 0.
int configure_by_role(ENTITY_ID id, const char *name, int port, uint32_t application, uint32_t special,
                      uint32_t management_type, int cold, int skip)
{
    const bool configure = cold != 0;
    const ApplicationModes m = modes_of(application);
    const bool single_pipe = application == APPLICATION_SINGLE_PIPE;
    if (special == 0) {
        // skip concerns ports without a special function only. Wayside, protection and management
        // ports go through the switch below even when a saved configuration exists.
        if (skip)
            return OK;
        if (port == ETH_RADIO_PORT) {
            if (configure) {
                log_role(id, application, port, "G-MII Port");
                if (ETH_PORT_configure_g_mii(id, name, port, m.g_mii, m.g_mii_stp_disabled) != OK)
                    return eth_port_unexpected("ETH_PORT_configure_g_mii(eth_port_id, ipi_name, port_num, mode, stp)",
                                               __LINE__);
            }
        } else if (single_pipe && port >= 4) {
            // In the single pipe, ports 4 to 7 without a special function are unused and powered
            // down, also when cold is 0. Port 8 was handled by the branch above. The return passes
            // over the MAC overrides, which such a port does not need.
            if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 1) != 0)
                eth_port_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, ipi_name, TRUE)", __LINE__);
            return OK;
        } else if (configure) {
            int err = single_pipe ? ETH_PORT_configure_single_pipe_traffic(id, name, port)
                      : application == APPLICATION_MANAGED_SWITCH ? ETH_PORT_configure_managed_switch_traffic(id, name, port)
                                                                  : ETH_PORT_configure_metro_switch_traffic(id, name, port);
            if (err != OK)
                return eth_port_unexpected("ETH_PORT_configure_traffic(eth_port_id, ipi_name, port_num)", __LINE__);
        }
        if (configure) {
            if (single_pipe)
                return ETH_PORT_configure_single_pipe_mac_override(id, name, port);
            log_role(id, application, port, "Static MAC override");
        }
        return OK;
    }
    switch (port) {
    case 4:
        if (configure) {
            log_role(id, application, port, "Wayside Port");
            if (ETH_PORT_configure_wayside(id, name, port, m.wayside) != OK)
                return eth_port_unexpected("ETH_PORT_configure_wayside(eth_port_id, ipi_name, port_num, mode)", __LINE__);
        }
        return OK;
    case 5:
    case 6:
    case 7:
        // In the switch applications the spanning-tree flag depends on the management type, so the
        // role is run again even when cold is 0. Going from out of band to in band changes the
        // flag from 1 to 0, and bridge_membership then deletes and re-adds the port. In the single
        // pipe the flag is always 1.
        if (configure || !single_pipe) {
            log_role(id, application, port, "Management Port");
            const uint32_t stp_disabled = single_pipe || management_type == MANAGEMENT_OUT_OF_BAND;
            if (ETH_PORT_configure_management(id, name, port, m.management, stp_disabled) != OK)
                return eth_port_unexpected("ETH_PORT_configure_management(eth_port_id, ipi_name, port_num, mode, stp)",
                                           __LINE__);
        }
        PORT_TRY(ETH_PORT_configure_management_vlan(id, management_type));
        return OK;
    case 3: {
        if (configure) {
            // The port's log line keeps the text the field engineers search for.
            log_role(id, application, port, "Potection Port");
            if (ETH_PORT_configure_protection(id, name, port, m.protection) != OK)
                return eth_port_unexpected("ETH_PORT_configure_protection(eth_port_id, ipi_name, port_num, mode)",
                                           __LINE__);
        }
        // Runs with or without cold, so that a change of management type or management VLAN
        // reaches the protection port without repeating its whole role.
        if (management_type == MANAGEMENT_IN_BAND) {
            uint32_t vlan = 1;
            PORT_TRY(bridge_management_vlan(&vlan));
            PORT_TRY(ETH_PORT_configure_in_band_protection(id, name, port, application, vlan));
        } else {
            PORT_TRY(ETH_PORT_configure_out_of_band_protection(id, name, port, application));
        }
        return OK;
    }
    // Ports 1, 2 and 8 cannot hold a special function. port_operation refuses the same ports, and
    // the two lists have to stay in agreement.
    default: return ERROR;
    }
}

}  // namespace

// Called at start-up and at application changes. Failures before the lock return directly; after
// it, the result is held in err until the mutex has been released.
int ETH_PORT_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t management_type, int cold)
{
    const int port = eth_port_of(id);
    if (INVENTORY_IsBoardSubType1() && (port == 1 || port == 2))
        return OK;
    const int was_ready = BRIDGE_is_port_ready(port);
    if (!was_ready) {
        DM_LogMsg(id, DEBUG_APPLICATION, "%s[%d]: Ready Notification Received\n", ETH_PORT, port);
        // On a warm start this first call only marks the port ready and leaves its configuration
        // alone. A later call finds the port ready and carries on, as happens when the bridge
        // applies the application again.
        PORT_TRY(BRIDGE_set_port_ready(port));
        if (GLOBAL_IsWarmStart())
            return OK;
    }
    int skip = 0;
    if (!was_ready || BRIDGE_get_force_file_check_count() != 0) {
        // An unreadable force-default counts as 0: the saved file is trusted as on any start.
        uint32_t force_default = 0;
        if (eth_port_read(id, "force-default", &force_default, DO_DEF) != OK)
            eth_port_unexpected("DM_IntGetByName(eth_port_id, FORCE_DEFAULT, 0, &force_default, DO_DEF)", __LINE__);
        // skip can be set only on a port's first call or while the bridge still counts forced file
        // checks. A later application change therefore always writes the roles it is asked for.
        // With a saved file and force-default 1, skip is 0 and the port is disabled before its
        // role is configured.
        skip = zebos_conf_exists() && force_default == 0;
        if (force_default == 1)
            PORT_TRY(set_param(id, "admin", DISABLE));
    }
    const char *name = ETH_PORT_get_port_ipi_name(port);
    // Clears the override that a previous single-pipe role switched on. It has to precede the
    // role, because the single-pipe role turns it on again at its end.
    if (!skip && cold && smi_qos_set_port_da_priority_override(azg, name, SMI_QOS_DA_PRI_OVERRIDE_NONE) != 0)
        eth_port_unexpected("smi_qos_set_port_da_priority_override(azg, ipi_name, SMI_QOS_DA_PRI_OVERRIDE_NONE)",
                            __LINE__);
    uint32_t special = 0;
    // Read before the mutex is taken, since PORT_TRY returns on failure and would otherwise leave
    // the mutex locked.
    PORT_TRY(ETH_PORT_get_functionality(id, &special));
    if (BRIDGE_write_mutex_lock() != OK)
        return ERROR;
    int err = ERROR;
    // An application outside the known range configures nothing: err keeps its initial ERROR, and
    // the mutex is still released below.
    if (application >= APPLICATION_SINGLE_PIPE && application <= APPLICATION_METRO_SWITCH)
        err = configure_by_role(id, name, port, application, special, management_type, cold, skip);
    // When the saved configuration is kept, the radio port's role does not run, so a
    // "__radio_pmap" still attached is removed here. The result is ignored and does not fail the
    // port.
    if (err == OK && skip && port == ETH_RADIO_PORT)
        ETH_PORT_remove_service_policy(id, name, RADIO_POLICER);
    if (BRIDGE_write_mutex_unlock() != OK)
        return ERROR;
    return err;
}
