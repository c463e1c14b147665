// The port's place in the bridge's VLANs and spanning tree: its type (VLAN mode), default
// VLAN, membership view, service type, the spanning-tree priority, path cost and edge flag
// for the common tree and per MST instance (the read-only state, role and designated path
// cost are the details caches'). Hooks of the common group, on eth-port and lag-port alike (a
// lag-port speaks for its aggregator).
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/MSTP/MSTP.h"
#include "Bridge/lag/lag.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "engine/command.h"
#include "engine/configLog.h"
#include "engine/dm_error.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>

namespace {

// ETH_PORT_compute clears the top eight bits of rec->refresh, this one among them, at the start of
// each pass. The first membership read after a compute therefore goes to the daemon, and later
// ones are answered from stored values until the next compute.
constexpr uint32_t FRESH_VLANS = 1u << 30;
// Types 0 and 2 are valid as well but need no name here. The values 0 to 4 index the mode table in
// ETH_PORT_convert_type_to_ipi, so a new type needs a table entry and a new upper bound in the
// loops and checks that use TYPE_PROVIDER.
constexpr uint32_t TYPE_TRUNK = 1, TYPE_CUSTOMER = 3, TYPE_PROVIDER = 4;

const char *name_of(ENTITY_ID id) { return ETH_PORT_get_ipi_name(id); }
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }
bool is_lag(ENTITY_ID id) { return LAG_is_lag_entity(id) == 1; }

// A port in a LAG is configured through its LAG: DM error 6126.
bool lag_member(ENTITY_ID id) { return LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK; }

// 1 while the port serves a special function (its settings are the function's), 0 else.
int serving(ENTITY_ID id) { return is_lag(id) ? 0 : eth_port_serving(id); }

// The flags choose the source: DO_DEF goes through the get hook and so gives the daemon's current
// mode, DO_MEM gives the value last stored. TYPE_set depends on that difference.
int type_of(ENTITY_ID id, uint32_t *type, uint32_t flags = DO_DEF)
{
    if (eth_port_read(id, "type", type, flags) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, TYPE, 0, &type, flags)", __LINE__);
    return OK;
}

// The three VLAN hooks treat such a port differently: the get hands back the stored value, the
// test refuses, and the set reports success without calling the daemon.
bool without_default_vlan(uint32_t type) { return type == TYPE_TRUNK || type == TYPE_PROVIDER; }

// Finds the type by trying each one's daemon mode until it matches, so the table in
// ETH_PORT_convert_type_to_ipi must keep its modes distinct. Mode 5, for example, is reached at
// type 3. A mode with no match returns ERROR and leaves *value untouched.
int TYPE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t mode = 0, sub_mode = 0;
    if (smi_vlan_api_get_port_mode(azg, name_of(id), &mode, &sub_mode) != 0)
        return eth_port_unexpected("smi_vlan_api_get_port_mode (azg, ETH_PORT_get_ipi_name(id), &mode, &sub_mode)",
                                   __LINE__);
    for (uint32_t type = 0; type <= TYPE_PROVIDER; ++type)
        if (uint32_t(ETH_PORT_convert_type_to_ipi(type)) == mode) {
            *value = type;
            return OK;
        }
    return ERROR;
}

// The types allowed depend on the application actually running: a managed switch takes 0 to 2, a
// metro switch only 3 and 4, and a single pipe is not restricted here. Before the entity is ready
// the value is accepted unchecked.
int TYPE_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return eth_port_unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
    switch (application) {
    case APPLICATION_SINGLE_PIPE: return OK;
    case APPLICATION_MANAGED_SWITCH: return value <= 2 ? OK : ERROR;
    case APPLICATION_METRO_SWITCH: return value == TYPE_CUSTOMER || value == TYPE_PROVIDER ? OK : ERROR;
    default: return ERROR;
    }
}

int TYPE_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the entity is ready the set succeeds without touching the daemon. The LAG check comes
    // after this, so a member port is refused only once the entity is ready.
    if (!ready(id))
        return OK;
    if (lag_member(id))
        return ERROR;
    const int mode = ETH_PORT_convert_type_to_ipi(value);
    if (smi_vlan_api_set_port_mode(azg, name_of(id), mode, mode) != 0)
        return eth_port_unexpected("smi_vlan_api_set_port_mode (azg, ETH_PORT_get_ipi_name(id), mode, mode)",
                                   __LINE__);
    if (smi_vlan_set_ingress_filter(azg, name_of(id), 1) != 0)
        return eth_port_unexpected("smi_vlan_set_ingress_filter (azg, ETH_PORT_get_ipi_name(id), TRUE)", __LINE__);
    // A provider port also needs its ethertype in the daemon. The bridge parameter holds a choice
    // code, not the ethertype itself, hence the conversion. A customer port instead gets its VID
    // override for QoS classification switched off.
    if (value == TYPE_PROVIDER) {
        uint32_t choice = 1;
        if (DM_IntGet("/interfaces/ethernet/bridge/provider-port-ethertype", &choice, DO_DEF) != OK)
            return eth_port_unexpected("DM_IntGet(PROVIDER_PORT_ETHERTYPE)", __LINE__);
        if (smi_svlan_set_port_ether_type(azg, name_of(id), BRIDGE_convert_etype(choice)) != 0)
            return eth_port_unexpected("smi_svlan_set_port_ether_type(azg, ETH_PORT_get_ipi_name(id), ethertype)",
                                       __LINE__);
    } else if (value == TYPE_CUSTOMER &&
               DM_IntSetByName(id, "qos-classify-vid-override", 0, 0, DO_DEF) != OK) {
        return eth_port_unexpected("DM_IntSetByName(id, QOS_CLASSIFY_VID_OVERRIDE, 0, DISABLE, DO_DEF)", __LINE__);
    }
    // The stored value must be read here, not the daemon's: the mode was changed above, so a
    // DO_DEF read would return the new type and the comparison would never see a change.
    uint32_t previous = 0;
    if (type_of(id, &previous, DO_MEM) != OK)
        return ERROR;
    // Setting the same type again must not cost the port its MEPs, so they are removed only on a
    // real change.
    if (previous != value)
        SERVICE_OAM_remove_meps_from_port(id, 0);
    eth_port_write_needed();
    return OK;
}

// The answer has three sources: the stored value for a port serving a special function, the stored
// value again for a type without a default VLAN, and the daemon's default VID otherwise. A
// negative result from serving is a failure, not a state.
int VLAN_get(ENTITY_ID id, int, uint32_t *value)
{
    int s = serving(id);
    if (s != 0)
        return s < 0 ? ERROR : eth_port_read(id, "vlan", value, DO_MEM);
    uint32_t type = 0;
    if (type_of(id, &type) != OK)
        return ERROR;
    // The error number is set and the message printed, yet the result is that of the stored read,
    // so a caller can get a value and success together with DM_ERR_PORT_TYPE_NO_VLAN.
    if (without_default_vlan(type)) {
        CMD_printf("Port type does not support this feature\n");
        DM_ErrnoSet(DM_ERR_PORT_TYPE_NO_VLAN);
        return eth_port_read(id, "vlan", value, DO_MEM);
    }
    uint16_t vid = 0;
    if (smi_vlan_get_default_vid(azg, name_of(id), &vid) != 0)
        return eth_port_unexpected("smi_vlan_get_default_vid(azg, ETH_PORT_get_ipi_name(id), &vid)", __LINE__);
    *value = vid;
    return OK;
}

int VLAN_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t type = 0;
    if (type_of(id, &type) != OK)
        return ERROR;
    if (without_default_vlan(type)) {
        DM_ErrnoSet(DM_ERR_PORT_TYPE_NO_VLAN);
        return ERROR;
    }
    // The VLAN must already exist in the bridge before it can become a port's default.
    return BRIDGE_check_if_vlan_exist(value);
}

int VLAN_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // A port serving a special function takes its settings from that function, so the value is
    // accepted but not sent to the daemon.
    int s = serving(id);
    if (s != 0)
        return s < 0 ? ERROR : OK;
    uint32_t type = 0;
    if (type_of(id, &type) != OK)
        return ERROR;
    if (without_default_vlan(type))
        return OK;
    if (smi_vlan_set_default_vid(azg, name_of(id), int(value & 0xFFFF)) != 0)
        return eth_port_unexpected("smi_vlan_set_default_vid(azg, ETH_PORT_get_ipi_name(id), (u_int16_t)data)",
                                   __LINE__);
    // The daemon already has the new VLAN, so the old one comes from the stored value. Changing 10
    // to 20 removes the MEPs of VLAN 10, while setting 10 again removes none.
    uint32_t previous = 0;
    if (eth_port_read(id, "vlan", &previous, DO_MEM) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, VLAN, 0, &prev_vlan, DO_MEM)", __LINE__);
    if (previous != value)
        SERVICE_OAM_remove_meps_from_port(id, previous);
    eth_port_write_needed();
    return OK;
}

// One read of the port's membership per tick: item 0 hands out the bitmap and stores the
// type, item 1 the other way round.
int update_allowed_vlans(ENTITY_ID id, ETH_PORT_USER_DATA *rec, void *out, int item)
{
    smi_vlan_if_info info{};
    if (smi_vlan_if_get(azg, name_of(id), &info) != 0)
        return eth_port_unexpected("smi_vlan_if_get(azg, ETH_PORT_get_ipi_name(id), &info)", __LINE__);
    const uint32_t code = smi_vlan_if_info_kind(&info);
    // Maps the daemon's kind to the parameter's type: kind 0 gives 2, kind 1 gives 0, and any
    // other kind gives 1.
    const uint32_t type = code == 0 ? 2 : code == 1 ? 0 : 1;
    const uint8_t *members = smi_vlan_if_info_static_members(&info);
    int err = OK;
    // For item 0 the caller's buffer must hold SMI_VLAN_BMP_SIZE bytes, which ALLOWED_VLANS_get
    // checks first. For item 1 out points to a single uint32_t.
    if (item == 0) {
        std::memcpy(out, members, SMI_VLAN_BMP_SIZE);
        err = DM_IntSetByName(id, "allowed-vlans-type", 0, type, DO_MEM);
    } else {
        *static_cast<uint32_t *>(out) = type;
        err = DM_BufferSetByName(id, "allowed-vid", 0, SMI_VLAN_BMP_SIZE, members, DO_MEM);
    }
    if (err != OK)
        return eth_port_unexpected("DM_SetByName(id, ALLOWED_VLANS, DO_MEM)", __LINE__);
    // The bit is set only once the companion value is stored. After a failed store the next read
    // asks the daemon again instead of returning a stale value.
    rec->refresh |= FRESH_VLANS;
    return OK;
}

int ALLOWED_VLANS_TYPE_get(ENTITY_ID id, int, uint32_t *value)
{
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr) {
        log_check("eth_port_user_data == NULL", "../Bridge/Eth_Port.c", "ALLOWED_VLANS_TYPE_get", __LINE__);
        return ERROR;
    }
    // The bit is shared with ALLOWED_VLANS_get: whichever of the two is read first in a tick
    // fetches both values, and the other is then served from memory.
    if (rec->refresh & FRESH_VLANS)
        return eth_port_read(id, "allowed-vlans-type", value, DO_MEM);
    // The update stores a parameter in the middle of a read, and that store is kept out of the
    // configuration log. The earlier setting is put back rather than simply enabled, so a log that
    // was already off stays off, on failure too.
    const int logging = DM_ConfigLogIsEnabled();
    DM_ConfigLogEnable(0);
    int err = update_allowed_vlans(id, rec, value, 1);
    DM_ConfigLogEnable(logging);
    if (err != OK)
        log_check("ret", "../Bridge/Eth_Port.c", "ALLOWED_VLANS_TYPE_get", __LINE__);
    return err;
}

// Nothing is sent to the daemon. The hook exists to refuse a change on a LAG member, while the LAG
// itself passes.
int PORT_SERVICE_TYPE_set(ENTITY_ID id, int, uint32_t)
{
    if (!ready(id) || is_lag(id))
        return OK;
    return lag_member(id) ? ERROR : OK;
}

// ----- spanning tree

// A read of a port's own spanning-tree value, refused on a LAG member.
template <typename T, int (*GET)(smi_api_client *, const char *, const char *, T *)>
int stp_get(ENTITY_ID id, int, uint32_t *value)
{
    if (lag_member(id))
        return ERROR;
    // The daemon call writes a T, which may be narrower than the parameter: the priority getter
    // fills a uint16_t. The value is widened only after the call succeeds.
    T v{};
    if (GET(azg, IPI_BRIDGE_NAME, name_of(id), &v) != 0)
        return eth_port_unexpected("smi_mstp_get_port(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), &data)",
                                   __LINE__);
    *value = uint32_t(v);
    return OK;
}

template <int (*SET)(smi_api_client *, const char *, const char *, uint32_t)>
int stp_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (lag_member(id))
        return ERROR;
    if (SET(azg, IPI_BRIDGE_NAME, name_of(id), value) != 0)
        return eth_port_unexpected("smi_mstp_set_port(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    eth_port_write_needed();
    return OK;
}

int PRIORITY_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (lag_member(id))
        return ERROR;
    // Priorities go in steps of 16: 128 passes, while 100 leaves a remainder of 4 and is refused
    // with its own error number.
    if (value % 16 != 0) {
        DM_ErrnoSet(DM_ERR_PORT_PRIORITY);
        return ERROR;
    }
    return stp_set<smi_mstp_set_portpriority>(id, index, value);
}

// Sets two things in the daemon, the edge flag and the BPDU filter that goes with it: filter 0
// when the value is 1, filter 2 otherwise. The second call is made even if the first fails, and a
// write is requested either way because one of them may have taken effect. ERROR is returned if
// either failed.
int EDGE_PORT_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (lag_member(id))
        return ERROR;
    int err = smi_mstp_set_portedge(azg, IPI_BRIDGE_NAME, name_of(id), value);
    if (err != 0)
        eth_port_unexpected("smi_mstp_set_portedge(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), data)", __LINE__);
    int filter = smi_mstp_set_portbpdufilter(azg, IPI_BRIDGE_NAME, name_of(id), value == 1 ? 0 : 2);
    if (filter != 0)
        eth_port_unexpected("smi_mstp_set_portbpdufilter(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), filter)",
                            __LINE__);
    eth_port_write_needed();
    return err != 0 || filter != 0 ? ERROR : OK;
}

// The index is the MST instance. The daemon is asked first, and only when it fails is the instance
// looked up, so that a missing instance gets its own error number without being logged as
// unexpected.
template <typename T, int (*GET)(smi_api_client *, const char *, const char *, int, T *)>
int msti_get(ENTITY_ID id, int index, uint32_t *value)
{
    T v{};
    if (GET(azg, IPI_BRIDGE_NAME, name_of(id), index, &v) != 0) {
        if (MSTP_instance_absent(index)) {
            DM_ErrnoSet(DM_ERR_INSTANCE_NOT_FOUND);
            return ERROR;
        }
        return eth_port_unexpected("smi_mstp_get_msti_port(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), inst)",
                                   __LINE__);
    }
    *value = uint32_t(v);
    return OK;
}

template <typename T, int (*SET)(smi_api_client *, const char *, const char *, int, T)>
int msti_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (SET(azg, IPI_BRIDGE_NAME, name_of(id), index, T(value)) != 0)
        return eth_port_unexpected("smi_mstp_set_msti_port(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), inst)",
                                   __LINE__);
    eth_port_write_needed();
    return OK;
}

int accept(ENTITY_ID, int, uint32_t) { return OK; }

// Each row gives the set, get and test hooks in that order, with nullptr where the parameter has
// none. The allowed-vlans-type row has no set hook, and its bitmap counterpart is read by
// ALLOWED_VLANS_get, whose buffer signature differs from the hooks here.
const ETH_PORT_HOOK VLAN_HOOKS[] = {
    {"type", TYPE_set, TYPE_get, TYPE_test},
    {"vlan", VLAN_set, VLAN_get, VLAN_test},
    {"allowed-vlans-type", nullptr, ALLOWED_VLANS_TYPE_get, nullptr},
    {"port-service-type", PORT_SERVICE_TYPE_set, nullptr, accept},
    {"priority", PRIORITY_set, stp_get<uint16_t, smi_mstp_get_portpriority>, nullptr},
    {"path-cost", stp_set<smi_mstp_set_portpathcost>, stp_get<uint32_t, smi_mstp_get_portpathcost>, nullptr},
    {"edge-port", EDGE_PORT_set, stp_get<uint32_t, smi_mstp_get_portedge>, nullptr},
    {"msti-port-priority", msti_set<uint32_t, smi_mstp_set_msti_portpriority>,
     msti_get<int16_t, smi_mstp_get_msti_portpriority>, nullptr},
    {"msti-port-path-cost", msti_set<uint32_t, smi_mstp_set_msti_portpathcost>,
     msti_get<uint32_t, smi_mstp_get_msti_portpathcost>, nullptr},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_vlan_hooks() { return VLAN_HOOKS; }

// Types 0 to 4 become modes 1, 3, 2, 5 and 6. Anything larger gives 0, which is no entry of the
// table, so TYPE_get cannot match a daemon mode of 0 to a type.
int ETH_PORT_convert_type_to_ipi(uint32_t type)
{
    static const int MODES[] = {1, 3, 2, 5, 6};
    return type <= TYPE_PROVIDER ? MODES[type] : 0;
}

int ALLOWED_VLANS_get(ENTITY_ID id, int, int len, void *dst)
{
    if (len < SMI_VLAN_BMP_SIZE)
        return ERROR;
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr) {
        log_check("eth_port_user_data == NULL", "../Bridge/Eth_Port.c", "ALLOWED_VLANS_get", __LINE__);
        return ERROR;
    }
    if (rec->refresh & FRESH_VLANS) {
        // The privilege is raised only for this read of the stored bitmap and put back before the
        // result is returned, whether or not the read succeeded.
        int old = DM_SetPrivilege(4);
        int err = DM_BufferGetByName(id, "allowed-vid", 0, SMI_VLAN_BMP_SIZE, dst, DO_MEM);
        DM_SetPrivilege(old);
        return err;
    }
    const int logging = DM_ConfigLogIsEnabled();
    DM_ConfigLogEnable(0);
    int err = update_allowed_vlans(id, rec, dst, 0);
    DM_ConfigLogEnable(logging);
    if (err != OK)
        log_check("ret", "../Bridge/Eth_Port.c", "ALLOWED_VLANS_get", __LINE__);
    return err;
}
