// The management and wayside ports of the switch: the ports' own parameters, the in-band
// management VLAN, the blocking of management frames towards the line in single pipe, the
// management VLAN of the mate link, the management and wayside policers, the wayside
// shaper and the wayside FPGA rate.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Settings travel from a management call to the switch library, the wayside FPGA and the stored
// port parameters, and the policers follow a fixed cycle. A policer is first detached from the
// ports that carry it, then deleted or built anew, and last attached again by the capacity
// functions. These map names tie the steps together: the detach loop finds its ports by the policy
// map name, and creation, attachment and deletion must use the same text.
// BRIDGE_set_management_capacity and BRIDGE_set_wayside_capacity run the whole cycle; the smaller
// functions each do one step and rely on the caller for the rest.
const char *const MANAGEMENT_POLICER = "__mgmt_pmap";
const char *const MANAGEMENT_CMAP = "__mgmt_cmap";
const char *const WAYSIDE_POLICER = "__wsc_pmap";
const char *const WAYSIDE_CMAP = "__wsc_cmap";
constexpr int WAYSIDE_PORT = 4;
const int MANAGEMENT_PORTS[] = {7, 6, 5};  // management ports 1, 2, 3
constexpr uint32_t CAPACITY_WIDE = 1;
constexpr uint32_t EBS_RATE = 0xfffff0;
constexpr uint32_t PTP_ENABLE = 2;

// Turns a capacity index into the policer's rate. An index beyond the table falls back to 64, the
// rate of index 0, so capacity 5 gives 2000 and capacity 9 gives 64.
uint32_t management_rate(uint32_t capacity)
{
    static const uint32_t rates[] = {64, 128, 256, 512, 1000, 2000};
    return capacity < 6 ? rates[capacity] : 64;
}

// Both callers detach the policy map from the ports before they come here. The policy map goes
// first because it is the one that refers to the class map.
int delete_policer(const char *pmap, const char *cmap)
{
    BRIDGE_TRY(smi_qos_pmap_delete(azg, pmap));
    BRIDGE_TRY(smi_qos_delete_cmap_name(azg, cmap));
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The ports' parameters

int BRIDGE_set_port(const char *name, int port, uint32_t value, uint32_t flags)
{
    ENTITY_ID id = bridge_port_instance(port);
    // The order of the tests matters: the parameter is written only with a name, a port from 0 to
    // BRIDGE_PORTS and an existing instance. A bad argument and a failed write end in the same
    // report.
    if (name == nullptr || port < 0 || port > BRIDGE_PORTS || id == ENTITY_ID(-1) ||
        DM_IntSetByName(id, name, 0, value, flags) != OK)
        return bridge_unexpected("DM_IntSetByName(bridge_port_id[port_num], param_name, 0, data, options)", __LINE__);
    return OK;
}

int BRIDGE_get_port(const char *name, int port, uint32_t *value, uint32_t flags)
{
    ENTITY_ID id = bridge_port_instance(port);
    // Same guards as in BRIDGE_set_port; when one of them fails, the read is not tried and *value
    // keeps what the caller put there.
    if (name == nullptr || port < 0 || port > BRIDGE_PORTS || id == ENTITY_ID(-1) ||
        DM_IntGetByName(id, name, 0, value, flags) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_port_id[port_num], param_name, 0, data, options)", __LINE__);
    return OK;
}

int BRIDGE_set_management_param(const char *name, uint32_t value, uint32_t flags)
{
    // The texts stand in the order of MANAGEMENT_PORTS, so calls[k] names the port that failed: k
    // = 0 is management port 1, which is switch port 7.
    static const char *const calls[] = {"BRIDGE_set_port(param_name, MANAGEMENT_PORT_1, data, options)",
                                        "BRIDGE_set_port(param_name, MANAGEMENT_PORT_2, data, options)",
                                        "BRIDGE_set_port(param_name, MANAGEMENT_PORT_3, data, options)"};
    // The loop stops at the first port that refuses, and the ports before it keep the new value;
    // nothing is rolled back.
    for (int k = 0; k < 3; ++k)
        if (BRIDGE_set_port(name, MANAGEMENT_PORTS[k], value, flags) != OK)
            return bridge_unexpected(calls[k], __LINE__);
    return OK;
}

int BRIDGE_set_wayside_param(const char *name, uint32_t value)
{
    // Tested here although BRIDGE_set_port tests it too, because the name goes to MK_UnitHas
    // first.
    if (name == nullptr) {
        DM_CHECK_LINE("param_name == NULL");
        return ERROR;
    }
    // A unit whose Ethernet ports are not built has no port to keep the setting: the
    // channel itself (FPGA block, policer, shaper) is configured all the same.
    if (!MK_UnitHas("eth-port", name))
        return OK;
    return BRIDGE_set_port(name, WAYSIDE_PORT, value, DO_DEF);
}

// ---------------------------------------------------------------------------------------
// Management VLAN and frames

int BRIDGE_set_management_vlan_param(uint32_t vlan)
{
    // Three steps in order: the VLAN must exist in the bridge before it becomes the default VLAN
    // of the CPU port, and the ports' parameter is stored last.
    ENTITY_ID id = BRIDGE_get_id();
    std::vector<uint8_t> db(SMI_VLAN_BMP_SIZE, 0);
    BRIDGE_TRY(DM_BufferGetByName(id, "vlan-db", 0, int(db.size()), db.data(), DO_DEF));
    // A VLAN already in the database is left as it is; the application is read just for the case
    // where the VLAN has to be added.
    if (!smi_bmp_is_member(db.data(), vlan)) {
        uint32_t application = APPLICATION_SINGLE_PIPE;
        BRIDGE_TRY(bridge_actual_application(&application));
        BRIDGE_TRY(bridge_add_management_vlan(id, vlan, application));
    }
    BRIDGE_TRY(smi_vlan_set_default_vid(azg, CPU_NAME, int(vlan)));
    BRIDGE_TRY(BRIDGE_set_management_param("management-vlan", vlan, DO_DEF));
    return OK;
}

int BRIDGE_block_management_frames(ENTITY_ID id, uint32_t block)
{
    uint32_t application = APPLICATION_SINGLE_PIPE;
    // The privilege is changed for this one read and put back before the result is looked at, so a
    // failed read cannot leave the caller at level 4.
    int old = DM_SetPrivilege(4);
    int rc = DM_IntGetByName(id, "actual-ethernet-application", 0, &application, DO_DEF);
    DM_SetPrivilege(old);
    BRIDGE_TRY(rc);
    // In the other applications there is nothing to block here, and the call succeeds without
    // touching the line ports.
    if (application != APPLICATION_SINGLE_PIPE)
        return OK;
    uint32_t type = MANAGEMENT_OUT_OF_BAND;
    BRIDGE_TRY(bridge_management_type(&type));
    // The bitmap is built from zero at each call and names the VLANs to leave out. The three
    // reserved ones are in it whether blocking is on or off.
    std::vector<uint8_t> excluded(SMI_VLAN_BMP_SIZE, 0);
    for (uint32_t v : {PROTECTION_RESERVED_VLAN_ID, WAYSIDE_RESERVED_VLAN_ID, MGMT_RESERVED_VLAN_ID})
        smi_bmp_set(excluded.data(), v);
    // Unblocking needs no step of its own: with block off, or with management not in band, the
    // management VLAN is missing from the exclusions and is added along with the others.
    if (block == BRIDGE_ENABLE && type == MANAGEMENT_IN_BAND) {
        uint32_t vlan = 1;
        BRIDGE_TRY(bridge_management_vlan(&vlan));
        smi_bmp_set(excluded.data(), vlan);
    }
    // The multi-unit LAG is another module's: without it the line ports are eth1 and eth3.
    for (const char *port : {"eth1", "eth3"})
        BRIDGE_TRY(smi_vlan_add_all_except_vid(azg, port, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_HYBRID,
                                               excluded.data(), SMI_VLAN_EGRESS_TAGGED, SMI_VLAN_CONFIGURED_ALL));
    return OK;
}

int BRIDGE_set_protection_mgmt_vlan_param(uint32_t new_vlan, uint32_t old_vlan)
{
    uint32_t admin = 0;
    BRIDGE_TRY(bridge_protection_admin(&admin));
    uint32_t application = APPLICATION_SINGLE_PIPE;
    BRIDGE_TRY(bridge_actual_application(&application));
    // The old VLAN leaves the protection port before the new one is configured. When both are
    // equal the removal is skipped, and the call just applies the configuration again.
    if (new_vlan != old_vlan) {
        std::vector<uint8_t> bmp(SMI_VLAN_BMP_SIZE, 0), success(SMI_VLAN_BMP_SIZE, 0);
        smi_bmp_set(bmp.data(), old_vlan);
        BRIDGE_TRY(smi_vlan_delete_vlan_from_port(azg, XC_PROTECTION_NAME, bmp.data(), success.data()));
    }
    int mode = application == APPLICATION_METRO_SWITCH ? SMI_VLAN_PORT_MODE_PN : SMI_VLAN_PORT_MODE_TRUNK;
    BRIDGE_TRY(BRIDGE_configure_in_band_protection(BRIDGE_get_id(), mode, new_vlan));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Policers

int BRIDGE_detach_policer_from_all_ports(const char *pmap, uint8_t *bitmap)
{
    // The bitmap is optional. A caller that passes one must give SMI_VLAN_BMP_SIZE bytes, and it
    // is cleared even if no port carries the map.
    if (bitmap != nullptr)
        std::memset(bitmap, 0, SMI_VLAN_BMP_SIZE);
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        ENTITY_ID id = bridge_port_instance(port);
        // Ports without an instance are passed over and are no error.
        if (id == ENTITY_ID(-1))
            continue;
        // One byte more than the 50 that are read, so the name stays terminated.
        char name[51] = "";
        int err = DM_BufferGetByName(id, "qos-policer-name", 0, 50, name, DO_DEF);
        if (err != OK) {
            log_err("BRIDGE_detach_policer_from_all_ports: get policer ERROR=%d for %s\n", err,
                    ETH_PORT_get_port_ipi_name(port));
            return ERROR;
        }
        // The bridge's own maps (management, wayside) are attached in the switch alone and
        // leave the port's setting empty: the switch tells which map such a port carries.
        char attached[SMI_QOS_NAME_SIZE + 1] = "";
        if (name[0] == '\0' && smi_qos_get_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), attached) == 0)
            std::snprintf(name, sizeof name, "%s", attached);
        if (std::strcmp(name, pmap) != 0)
            continue;
        if (smi_qos_unset_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), pmap) != 0) {
            // The port's own thread detaches its maps too (a change of its function): a map
            // gone between the question and the unset is detached all the same.
            char now[SMI_QOS_NAME_SIZE + 1] = "";
            // The failed unset counts as an error if the switch cannot be asked or still names
            // this map; any other answer means the map has gone.
            if (smi_qos_get_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), now) != 0 ||
                std::strcmp(now, pmap) == 0)
                return bridge_unexpected("smi_qos_unset_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), pmap)",
                                         __LINE__);
            // Skips the marking below, so the bitmap holds just the ports that this call detached
            // itself.
            continue;
        }
        // The bitmap is a row of 32-bit words with the highest byte first. Port 9 falls in byte 0
        // + 3 - 1 = 2, bit 1; port 33 would fall in byte 4 + 3 - 0 = 7, bit 1.
        if (bitmap != nullptr)
            bitmap[(port / 32) * 4 + 3 - (port % 32) / 8] |= uint8_t(1u << (port % 8));
    }
    return OK;
}

// The police step comes last because it names both maps and joins them; the class map must already
// have its match by then.
int BRIDGE_create_policer(const char *pmap, const char *cmap, uint32_t match, uint32_t rate, uint32_t cbs,
                          int action)
{
    BRIDGE_TRY(smi_qos_set_pmap_name(azg, pmap));
    BRIDGE_TRY(smi_qos_set_cmap_name(azg, cmap));
    BRIDGE_TRY(smi_qos_cmap_match_traffic_set(azg, cmap, match, SMI_QOS_MATCH_TYPE_OR_PRIORITY));
    BRIDGE_TRY(smi_mls_qos_pmapc_police(azg, cmap, pmap, rate, SMI_QOS_RATE_BPS, cbs, EBS_RATE, action,
                                        SMI_RESUME_ON_CBS_BUCKET_SIZE));
    return OK;
}

// Whether it enables or disables, the policer ends up on no port. A caller that enables it must
// attach it again, as BRIDGE_set_management_capacity does.
int BRIDGE_set_management_policer(uint32_t admin, uint32_t capacity)
{
    if (BRIDGE_detach_policer_from_all_ports(MANAGEMENT_POLICER, nullptr) != OK)
        return bridge_unexpected("BRIDGE_detach_policer_from_all_ports(MANAGEMENT_POLICER, NULL)", __LINE__);
    if (admin == BRIDGE_DISABLE)
        return delete_policer(MANAGEMENT_POLICER, MANAGEMENT_CMAP);
    // The two highest rates get the larger burst: capacity 5 gives rate 2000 with 204000, capacity
    // 2 gives 256 with 99552. A capacity beyond the table gets rate 64 and the smaller burst.
    uint32_t cbs = capacity == 4 || capacity == 5 ? 204000 : 99552;
    BRIDGE_TRY(BRIDGE_create_policer(MANAGEMENT_POLICER, MANAGEMENT_CMAP, SMI_QOS_TRAFFIC_ALL,
                                     management_rate(capacity), cbs, SMI_QOS_EXD_ACT_DROP));
    return OK;
}

// Takes the ports in table order, so 2 means switch ports 7 and 6. A count above 3 is cut to 3 and
// 0 attaches nothing. The policy map must exist already.
int BRIDGE_attach_mgmt_policer(uint32_t ports)
{
    for (uint32_t k = 0; k < 3 && k < ports; ++k)
        BRIDGE_TRY(
            smi_qos_set_port_service_policy(azg, ETH_PORT_get_port_ipi_name(MANAGEMENT_PORTS[k]), MANAGEMENT_POLICER));
    return OK;
}

// Goes through all three ports and writes just those whose state differs. With ports = 1, port 7
// becomes management-only, while 6 and 5 are shut and released if they were management-only
// before.
int BRIDGE_set_num_of_management_ports(uint32_t ports)
{
    for (uint32_t k = 1; k <= 3; ++k) {
        int port = MANAGEMENT_PORTS[k - 1];
        uint32_t only = 0;
        BRIDGE_TRY(BRIDGE_get_port("management-only", port, &only, DO_DEF));
        if (only != 1 && k <= ports) {
            BRIDGE_TRY(BRIDGE_set_port("management-only", port, 1, DO_DEF));
        } else if (only == 1 && k > ports) {
            // The port is shut before its flag is cleared, so that it is not left running as an
            // ordinary port. A failed shutdown is reported but does not stop the release.
            if (BRIDGE_set_port("admin", port, BRIDGE_DISABLE, DO_DEF) != OK)
                bridge_unexpected("BRIDGE_set_port(\"admin\", port, DISABLE, DO_DEF)", __LINE__);
            BRIDGE_TRY(BRIDGE_set_port("management-only", port, 0, DO_DEF));
        }
    }
    return OK;
}

int BRIDGE_set_management_capacity(uint32_t capacity)
{
    uint32_t ports = 0;
    BRIDGE_TRY(DM_IntGet("/management/networking/number-of-ports", &ports, DO_DEF));
    // Without management ports the existing policer stays untouched, and the new capacity has no
    // effect here.
    if (ports == 0)
        return OK;
    // The policer is rebuilt first, since that takes it off the ports; the port roles follow, and
    // the attachment comes last because it needs both.
    BRIDGE_TRY(BRIDGE_set_management_policer(BRIDGE_ENABLE, capacity));
    BRIDGE_TRY(BRIDGE_set_num_of_management_ports(ports));
    BRIDGE_TRY(BRIDGE_attach_mgmt_policer(ports));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Wayside

int BRIDGE_set_wayside_fpga(uint32_t admin, uint32_t capacity, uint32_t ptp_admin)
{
    // With the wayside enabled its capacity picks the rate and ptp_admin is ignored. Otherwise
    // ptp_admin alone decides: 2 selects the high rate, another value the low one.
    if (admin == BRIDGE_ENABLE) {
        if (HW_API_WAYSIDE_set_high_rate(capacity == CAPACITY_WIDE ? 1 : 0) != OK)
            return bridge_unexpected("HW_API_WAYSIDE_set_high_rate((capacity==WIDE) ? TRUE : FALSE)", __LINE__);
    } else if (HW_API_WAYSIDE_set_high_rate(ptp_admin == PTP_ENABLE ? 1 : 0) != OK) {
        return bridge_unexpected("HW_API_WAYSIDE_set_high_rate((etm_ptp_admin==ENABLE) ? TRUE : FALSE)", __LINE__);
    }
    return OK;
}

// As with the management policer, the map is left unattached and the caller puts it on the wayside
// port.
int BRIDGE_set_wayside_policer(uint32_t admin, uint32_t capacity)
{
    BRIDGE_TRY(BRIDGE_detach_policer_from_all_ports(WAYSIDE_POLICER, nullptr));
    if (admin == BRIDGE_DISABLE)
        return delete_policer(WAYSIDE_POLICER, WAYSIDE_CMAP);
    // Wide means rate 2000 with burst 16527200; any other capacity value means rate 64 with the
    // slightly larger burst 16655200.
    bool wide = capacity == CAPACITY_WIDE;
    BRIDGE_TRY(BRIDGE_create_policer(WAYSIDE_POLICER, WAYSIDE_CMAP, SMI_QOS_TRAFFIC_ALL, wide ? 2000 : 64,
                                     wide ? 16527200 : 16655200, SMI_QOS_EXD_ACT_DROP));
    return OK;
}

int BRIDGE_set_wayside_shaper(uint32_t admin, uint32_t capacity)
{
    if (admin == BRIDGE_DISABLE) {
        BRIDGE_TRY(smi_qos_unset_traffic_shape(azg, WS_MII_NAME));
        return OK;
    }
    uint32_t protection = 0;
    BRIDGE_TRY(bridge_protection_admin(&protection));
    // The shaper follows the capacity only where mate communication is not supported and
    // protection is off, giving 2000 or 64. In the other cases it stays at 3000 whatever the
    // capacity.
    uint32_t rate = 3000;
    if (!MATE_COM_is_supported() && protection == BRIDGE_DISABLE)
        rate = capacity == CAPACITY_WIDE ? 2000 : 64;
    BRIDGE_TRY(smi_qos_set_traffic_shape(azg, WS_MII_NAME, rate, SMI_QOS_RATE_BPS));
    return OK;
}

int BRIDGE_set_wayside_capacity(uint32_t capacity, uint32_t admin)
{
    // A disabled wayside takes no new capacity at all: neither the hardware nor the stored
    // parameter changes.
    if (admin == BRIDGE_DISABLE)
        return OK;
    // The last argument has no effect while the second is BRIDGE_ENABLE, as the capacity then
    // decides the FPGA rate.
    BRIDGE_TRY(BRIDGE_set_wayside_fpga(BRIDGE_ENABLE, capacity, BRIDGE_DISABLE));
    BRIDGE_TRY(BRIDGE_set_wayside_policer(BRIDGE_ENABLE, capacity));
    BRIDGE_TRY(BRIDGE_set_wayside_shaper(BRIDGE_ENABLE, capacity));
    // Has to follow BRIDGE_set_wayside_policer, which detaches the map from all ports before it
    // builds the new one.
    BRIDGE_TRY(smi_qos_set_port_service_policy(azg, ETH_PORT_get_port_ipi_name(WAYSIDE_PORT), WAYSIDE_POLICER));
    BRIDGE_TRY(BRIDGE_set_wayside_param("wayside-capacity", capacity));
    return OK;
}
