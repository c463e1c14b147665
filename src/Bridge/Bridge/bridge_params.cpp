// The bridge-wide parameters: the spanning tree of the switch (protocol, priorities, timers,
// ageing, its status), the Ethernet application's set hook, tunnelling of the control
// protocols, the radio port switch, the pseudowire port, the LLDP globals, the provider
// ethertype, the station-test loop, the utilisation-PM settings and the daemons' version.
// Most are windows onto the switching daemons: a get asks them, a set tells them and marks
// their configuration unsaved.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/MSTP/MSTP.h"
#include "Bridge/lag/lag.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "ShelfManager/ShelfManager.h"
#include "Sync/esmc.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/privilege.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The parameter table stp_params ties names to descriptors, and the descriptors carry the limits
// and the set, get and test hooks; BRIDGE_create_params_stp registers it all under the bridge.
// Test hooks refuse values that clash with other settings, set hooks pass accepted values to the
// switching daemons through azg, and get hooks read them back. Plain values share the templates
// daemon_get and daemon_set, while the spanning tree status goes through one cached snapshot
// guarded by a bit in the shared bridge data. Hooks look up neighbouring parameters by name, so
// the names in the table and those in the code must agree.
const char *const BRIDGE = "bridge";
const char *const BRIDGE_PATH = "/interfaces/ethernet/bridge";

constexpr uint32_t SYS_SET = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM;
constexpr uint32_t STP_SET = SYS_SET | STP_PARAM;

// Marks the daemons' configuration unsaved; a failure is only logged.
void write_needed()
{
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        bridge_unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
}

// Set hooks that ask this first answer OK without touching the daemon while the entity is not
// ready, so an early set is no error but has no effect there either.
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }

int read_int(ENTITY_ID id, const char *name, uint32_t *value, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, value, flags);
}

// ----- spanning tree

int protocol_of_type(uint32_t *value)
{
    uint32_t type = 0, topology = 0;
    BRIDGE_TRY(smi_get_bridge_type(azg, IPI_BRIDGE_NAME, &type, &topology));
    // The result is checked while still signed: a negative answer means the type and topology
    // match no protocol number, and the cast below would turn it into a huge value.
    int protocol = BRIDGE_convert_ipi_stp(type, topology);
    if (protocol < 0)
        return bridge_unexpected("BRIDGE_convert_ipi_stp(type, topology)", __LINE__);
    *value = uint32_t(protocol);
    return OK;
}

// Single pipe answers from the parameter itself with DO_MEM and asks the daemon nothing. Otherwise
// the daemon's status comes first, because the bridge type alone cannot tell that spanning tree is
// switched off; only a running one has its protocol worked out from the type.
int STP_PROTOCOL_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t application = 0;
    BRIDGE_TRY(bridge_actual_application(&application));
    if (application == APPLICATION_SINGLE_PIPE)
        return read_int(id, "stp-protocol", value, DO_MEM);
    uint8_t status = 0;
    uint32_t forwarding = 0;
    BRIDGE_TRY(smi_mstp_get_bridge_status(azg, IPI_BRIDGE_NAME, &status, &forwarding));
    if (status == 0) {
        *value = 0;
        return OK;
    }
    return protocol_of_type(value);
}

// What is accepted depends on who asks. Before the entity is ready, or at TECH_LVL, this hook
// refuses nothing. For other levels single pipe takes only 0 (disable), and the remaining
// applications take 0, 2 (rstp) and 3 (ring-rstp), so stp, mstp and ring-mstp are refused.
int STP_PROTOCOL_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // The privilege is restored before it is read, so the comparison with TECH_LVL uses the
    // restored level and not one set in between.
    DM_RestorePrivilege();
    if (DM_GetCurrentPrivilege() == TECH_LVL)
        return OK;
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return ERROR;
    if (application == APPLICATION_SINGLE_PIPE)
        return value == 0 ? OK : ERROR;
    return value == 0 || value == 2 || value == 3 ? OK : ERROR;
}

// Works in two steps: spanning tree is enabled if it is not running, then the bridge type is
// changed if the protocol differs from the previous one. The value is an index into
// PROTOCOL_NAMES, whose last entry is 5.
int STP_PROTOCOL_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t application = 0;
    BRIDGE_TRY(bridge_actual_application(&application));
    write_needed();
    if (value > 5)
        return ERROR;
    // Disabling makes no type change, which is why a later enable has to ask the daemon which
    // protocol its type stands for.
    if (value == 0) {
        BRIDGE_TRY(smi_mstp_disable_bridge(azg, IPI_BRIDGE_NAME, 1));
        return OK;
    }
    uint32_t previous = 0;
    BRIDGE_TRY(read_int(id, "stp-protocol", &previous, DO_MEM));
    // A stored 0 only says that spanning tree was off, so the protocol is taken from the type the
    // bridge still has. If that type converts to 2 and the new value is 2, enabling is enough and
    // the type change is skipped.
    if (previous == 0 && protocol_of_type(&previous) != OK)
        return ERROR;
    uint8_t status = 0;
    uint32_t forwarding = 0;
    BRIDGE_TRY(smi_mstp_get_bridge_status(azg, IPI_BRIDGE_NAME, &status, &forwarding));
    BRIDGE_TRY(bridge_actual_application(&application));
    // Enabled only when the daemon reports it off. This stands before the comparison below, since
    // the same protocol may be asked for again after a disable.
    if (status == 0)
        BRIDGE_TRY(smi_mstp_enable_bridge(azg, IPI_BRIDGE_NAME));
    if (value == previous)
        return OK;
    // The metro switch uses the provider types for RSTP and MSTP, while value 1 keeps the plain
    // STP type in every application. The odd values 3 and 5 add the ring topology. For example, 5
    // on a metro switch gives SMI_BRIDGE_PROVIDER_MSTP with SMI_TOPO_RING, and 2 elsewhere gives
    // SMI_BRIDGE_TYPE_RSTP_VLANAWARE with SMI_TOPO_NONE.
    const bool metro = application == APPLICATION_METRO_SWITCH;
    int type = SMI_BRIDGE_TYPE_STP_VLANAWARE, topology = SMI_TOPO_NONE;
    if (value == 2 || value == 3)
        type = metro ? SMI_BRIDGE_PROVIDER_RSTP : SMI_BRIDGE_TYPE_RSTP_VLANAWARE;
    else if (value == 4 || value == 5)
        type = metro ? SMI_BRIDGE_PROVIDER_MSTP : SMI_BRIDGE_MSTP;
    if (value == 3 || value == 5)
        topology = SMI_TOPO_RING;
    BRIDGE_TRY(smi_bridge_change_type(azg, IPI_BRIDGE_NAME, type, topology));
    return OK;
}

// A value the daemon keeps, read with one request.
template <int (*GET)(smi_api_client *, const char *, uint32_t *)>
int daemon_get(ENTITY_ID, int, uint32_t *value)
{
    // The request is a template argument, so the logged text is a general one and does not tell
    // which value failed.
    if (GET(azg, IPI_BRIDGE_NAME, value) != 0)
        return bridge_unexpected("smi_mstp_get(azg, IPI_BRIDGE_NAME, value)", __LINE__);
    return OK;
}

// A value the daemon keeps, written with one request once the bridge runs.
template <int (*SET)(smi_api_client *, const char *, uint32_t)>
int daemon_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (SET(azg, IPI_BRIDGE_NAME, value) != 0)
        return bridge_unexpected("smi_mstp_set(azg, IPI_BRIDGE_NAME, value)", __LINE__);
    // Reached only when the daemon took the value, so a refused write does not mark the
    // configuration unsaved.
    write_needed();
    return OK;
}

// The priority must be a multiple of 4096, that is, its low twelve bits must be zero. 32768
// (0x8000) passes; 33000 (0x80E8) leaves 0xE8 and is refused with its own error code. The ready
// check is made here as well as in daemon_set, so that the rule is not applied before the bridge
// is ready.
int PRIORITY_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    if ((value & 0xFFF) != 0) {
        DM_ErrnoSet(DM_ERR_BRIDGE_PRIORITY);
        return ERROR;
    }
    return daemon_set<smi_mstp_set_bridgepriority>(id, index, value);
}

int MSTI_BRIDGE_PRIORITY_get(ENTITY_ID, int index, uint32_t *value)
{
    if (smi_mstp_get_msti_bridgepriority(azg, IPI_BRIDGE_NAME, index, value) == 0)
        return OK;
    // Asked only after the read has failed, to tell an instance that does not exist from a real
    // daemon failure. The first gets its own error code and no log entry; the second is logged as
    // unexpected.
    if (MSTP_instance_absent(index)) {
        DM_ErrnoSet(DM_ERR_INSTANCE_NOT_FOUND);
        return ERROR;
    }
    return bridge_unexpected("smi_mstp_get_msti_bridgepriority(azg, IPI_BRIDGE_NAME, index, value)", __LINE__);
}

// Cannot use daemon_set, because this request also carries the index of the instance.
int MSTI_BRIDGE_PRIORITY_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    BRIDGE_TRY(smi_mstp_set_msti_bridgepriority(azg, IPI_BRIDGE_NAME, index, value));
    write_needed();
    return OK;
}

// 2 x (hello-time + 1) <= max-age <= 2 x (forward-time - 1).
int HELLO_TIME_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t max_age = 0;
    BRIDGE_TRY(DM_IntGetByName(id, "max-age", index, &max_age, DO_DEF));
    // The left half of the timer rule. With max-age 20, a hello-time of 9 gives 20 and passes,
    // while 10 gives 22 and is refused.
    if (2 * value + 2 > max_age) {
        DM_ErrnoSet(DM_ERR_BRIDGE_HELLO_TIME);
        return ERROR;
    }
    return daemon_set<smi_mstp_set_hellotime>(id, index, value);
}

// Checks the right half of the timer rule against the current max-age; the left half does not
// involve this timer.
int FORWARD_TIME_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t max_age = 0;
    BRIDGE_TRY(DM_IntGetByName(id, "max-age", index, &max_age, DO_DEF));
    // The 2 is added to max-age instead of being taken from the doubled value, so the unsigned
    // arithmetic cannot wrap below zero. With max-age 20 the least forward-time is 11, since 22 is
    // not below 22.
    if (2 * value < max_age + 2) {
        DM_ErrnoSet(DM_ERR_BRIDGE_FORWARD_TIME);
        return ERROR;
    }
    return daemon_set<smi_mstp_set_forwarddelay>(id, index, value);
}

// Max-age stands in both halves of the rule, so both other timers are read. With hello-time 2 and
// forward-time 15 it may lie between 6 and 28. When several timers change, the order matters: for
// a max-age of 40, forward-time must first be raised to at least 21.
int MAX_AGE_set(ENTITY_ID id, int index, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t hello = 0, forward = 0;
    BRIDGE_TRY(DM_IntGetByName(id, "hello-time", index, &hello, DO_DEF));
    BRIDGE_TRY(DM_IntGetByName(id, "forward-time", index, &forward, DO_DEF));
    if (2 * hello + 2 > value || 2 * forward < value + 2) {
        DM_ErrnoSet(DM_ERR_BRIDGE_MAX_AGE);
        return ERROR;
    }
    return daemon_set<smi_mstp_set_maxage>(id, index, value);
}

// The daemon receives the rounded time, so a later get can show a value that differs from the one
// entered. The ready check is left to daemon_set.
int AGEING_TIME_set(ENTITY_ID id, int index, uint32_t value)
{
    return daemon_set<smi_mstp_set_ageingtime>(id, index, BRIDGE_round_ageing_time(value));
}

// The four status values share one read of the daemon per tick.
int stp_status(ENTITY_ID id, void *out, int which)
{
    // The bridge data holds the bit that says whether the cached status is still fresh, so without
    // it neither the cache nor a new read can be used.
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    return BRIDGE_update_bridge_stp(id, data, out, which);
}

// The length argument is ignored for the two identifiers: 23 bytes are copied whatever it says,
// which matches the size in their descriptors.
int BRIDGE_ID_get(ENTITY_ID id, int, int, void *out) { return stp_status(id, out, BRIDGE_STP_BRIDGE_ID); }
int STP_ROOT_ID_get(ENTITY_ID id, int, int, void *out) { return stp_status(id, out, BRIDGE_STP_ROOT_ID); }
int ROOT_PATH_COST_get(ENTITY_ID id, int, uint32_t *out) { return stp_status(id, out, BRIDGE_STP_ROOT_PATH_COST); }
int BRIDGE_ROLE_get(ENTITY_ID id, int, uint32_t *out) { return stp_status(id, out, BRIDGE_STP_BRIDGE_ROLE); }

// A failed request is only logged and the get still succeeds, with the text taken from a buffer
// that starts out empty. The copy is cut to the caller's length and ended with a zero.
int ZEBOS_VERSION_get(ENTITY_ID, int, int len, void *out)
{
    char version[256] = {};
    if (smi_get_zebos_version(azg, version) != 0)
        bridge_unexpected("smi_get_zebos_version(azg, buffer)", __LINE__);
    std::snprintf(static_cast<char *>(out), size_t(len), "%s", version);
    return OK;
}

// ----- application, tunnelling, radio port, pseudowire port

int CUSTOMER_L2PROTOCOL_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the bridge is ready only the metro switch goes on to set the tunnelling; other
    // applications leave with OK. Once ready, the application is not asked.
    if (!ready(id)) {
        uint32_t application = 0;
        if (bridge_actual_application(&application) != OK)
            return ERROR;
        if (application != APPLICATION_METRO_SWITCH)
            return OK;
    }
    return BRIDGE_set_bridge_tunneling(id, value);
}

int RADIO_PORT_DISABLED_set(ENTITY_ID id, int, uint32_t value)
{
    // The parameter says disabled, so its sense is inverted: 1 takes eth8 down and other values
    // bring it up.
    if (value != 1) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Radio port is enabled\n", BRIDGE);
        BRIDGE_TRY(smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, "eth8"));
        return OK;
    }
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Radio port is disabled\n", BRIDGE);
    BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, "eth8"));
    // The force-default mark is put on port 8 only when the daemons' configuration file is not
    // there. A failure to set it is logged and does not fail the hook.
    if (access(unit_path(ZEBOS_CONF_FILE).c_str(), F_OK) != 0 &&
        BRIDGE_set_port("force-default", 8, 1, DO_DEF) != OK)
        bridge_unexpected("BRIDGE_set_port(FORCE_DEFAULT, G_MII_PORT, TRUE)", __LINE__);
    return OK;
}

// Port 0 means none and passes at once. Other ports must be at or above the first port, carry
// traffic, stand outside a LAG and have connector type 0. The last three rules set an error code
// of their own; the first port check does not.
int PW_INTERFACE_PORT_test(ENTITY_ID, int, uint32_t value)
{
    if (value == 0)
        return OK;
    if (int(value) < bridge_first_port())
        return ERROR;
    if (ETH_PORT_is_traffic(int(value)) == 0) {
        DM_ErrnoSet(DM_ERR_PW_PORT_NOT_TRAFFIC);
        return ERROR;
    }
    if (LAG_is_aggregated(value)) {
        DM_ErrnoSet(DM_ERR_LAG_MEMBER);
        return ERROR;
    }
    uint32_t connector = 0;
    // A connector type that cannot be read refuses the port, just as a wrong one does.
    if (BRIDGE_get_port("connector-type", int(value), &connector, DO_DEF) != OK)
        return ERROR;
    if (connector != 0) {
        DM_ErrnoSet(DM_ERR_PW_PORT_CONNECTOR);
        return ERROR;
    }
    return OK;
}

int PW_INTERFACE_PORT_set(ENTITY_ID, int, uint32_t value)
{
    // No check is repeated here; the port rules live in PW_INTERFACE_PORT_test alone.
    BRIDGE_set_pw_port(int(value));
    return OK;
}

// ----- LLDP

int LLDP_MNG_ADDRESS_set(ENTITY_ID id, int, uint32_t value)
{
    // The full path is needed twice: for turning the number into text, and for setting the same
    // parameter on the other units.
    std::string path = std::string(BRIDGE_PATH) + "/lldp-management-address";
    // Sixteen bytes hold the longest dotted IPv4 address, fifteen characters, and the closing
    // zero.
    char text[16] = {};
    if (DM_ConvertIntValToStr(path.c_str(), value, sizeof text, text) != OK)
        bridge_unexpected("DM_ConvertIntValToStr(LLDP_MNG_ADDRESS, value, 16, ip_buff)", __LINE__);
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "ip_buff is %s\n", text);
    if (smi_lldp_set_chassis_ip_address(azg, text) != 0)
        bridge_unexpected("smi_lldp_set_chassis_ip_address(azg, ip_buff)", __LINE__);
    // Only the unit in slot 1 goes on to the loop. The hook on a unit in another slot ends here,
    // so an address handed out is not passed round again.
    if (IDC_BOARD_SlotId() != 1)
        return OK;
    // The shelf's main unit hands its address to every other unit alive in the shelf.
    for (int slot = 2; slot <= 6; ++slot) {
        int alive = 0;
        // Slots that are not connected are skipped before their population is asked for, and one
        // whose state cannot be read counts as not alive.
        if (RM_IsConnected(slot) != 1 || SHELF_MANAGER_GetAliveSlotPopulation(slot, 1, &alive) != OK || alive != 1)
            continue;
        // A unit that fails to take the address is logged and the loop goes on, so it does not
        // keep the address from the slots after it.
        if (RM_IntSet(slot, path.c_str(), value, DO_DEF, 5000) != OK)
            bridge_unexpected("RM_IntSet(slot, LLDP_MNG_ADDRESS, value, DO_DEF, 5000)", __LINE__);
    }
    return OK;
}

// The interval must be at least four times the delay. With the delay at 2 the limit is 8, below
// the range's own minimum of 10; with a delay of 10 the interval must be 40 or more.
int LLDP_MSG_TX_INTERVAL_test(ENTITY_ID, int, uint32_t value)
{
    uint32_t delay = 0;
    if (DM_IntGet("/interfaces/ethernet/bridge/lldp-txdelay", &delay, DO_DEF) != OK)
        return ERROR;
    return 4 * delay > value ? ERROR : OK;
}

int LLDP_TX_DELAY_test(ENTITY_ID, int, uint32_t value)
{
    uint32_t interval = 0;
    if (DM_IntGet("/interfaces/ethernet/bridge/lldp-msgtxinterval", &interval, DO_DEF) != OK)
        return ERROR;
    // The same rule seen from the delay. The division rounds down, which keeps both tests in step:
    // an interval of 30 gives 7, so a delay of 8, which would need 32, is refused. To raise both
    // values, raise the interval first.
    return interval / 4 < value ? ERROR : OK;
}

// Sets one LLDP value on every port from the first to the last and stops at the first failure,
// returning the daemon's own code. Ports before the failing one keep the new value. The hook's
// name is passed in only for the log, since two hooks share this loop.
template <int (*SET)(smi_api_client *, const char *, int)>
int lldp_ports_set(const char *hook, uint32_t value)
{
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        int err = SET(azg, ETH_PORT_get_port_ipi_name(port), int(value));
        if (err != 0) {
            log_check("err != OK", "../Bridge/Bridge", hook, __LINE__);
            return err;
        }
    }
    return OK;
}

int BRIDGE_MSG_TX_INTERVAL_set(ENTITY_ID, int, uint32_t value)
{
    return lldp_ports_set<smi_lldp_set_port_msg_tx_interval>("BRIDGE_MSG_TX_INTERVAL_set", value);
}

int BRIDGE_TX_DELAY_set(ENTITY_ID, int, uint32_t value)
{
    return lldp_ports_set<smi_lldp_set_port_tx_delay>("BRIDGE_TX_DELAY_set", value);
}

// ----- station test, provider ethertype, utilisation PM

int OOB_STATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    return BRIDGE_set_oob(value);
}

int PROVIDER_PORT_ETHERTYPE_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    const uint16_t ethertype = BRIDGE_convert_etype(value);
    uint32_t application = 0;
    BRIDGE_TRY(bridge_actual_application(&application));
    // Applications other than the metro switch accept the value but send nothing to the ports.
    if (application != APPLICATION_METRO_SWITCH)
        return OK;
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        // LAG members are left out here because the LAGs are given the ethertype in the loop
        // further down.
        if (ETH_PORT_is_traffic(port) != 1 || LAG_is_lag_member(uint32_t(port)))
            continue;
        uint32_t type = 0;
        BRIDGE_TRY(BRIDGE_get_port("type", port, &type, DO_DEF));
        if (type == 4)
            BRIDGE_TRY(smi_svlan_set_port_ether_type(azg, ETH_PORT_get_port_ipi_name(port), ethertype));
    }
    // All three LAG numbers are handed over without a check of their type here. A failure ends the
    // hook at once, with the ports and the earlier LAGs already changed.
    for (uint32_t lag = 1; lag <= 3; ++lag)
        if (LAG_provider_ethertype_set(lag, ethertype) != OK) {
            log_err("PROVIDER_PORT_ETHERTYPE_set: Failed to set ethertype[%d] for LAG-port num[%d]", int(ethertype),
                    int(lag));
            return ERROR;
        }
    return OK;
}

// ----- descriptors and rows

const char *const PROTOCOL_NAMES[] = {"disable", "stp", "rstp", "ring-rstp", "mstp", "ring-mstp"};
// The order must match BRIDGE_update_bridge_stp, which stores 0 for the root and 1 otherwise.
const char *const ROLE_NAMES[] = {"root-bridge", "designated-bridge"};
// The position is the value: 0 tunnels and 1 discards, as in
// BRIDGE_set_bridge_tunneling_slow_prot.
const char *const TUNNEL_NAMES[] = {"tunnel", "discard"};
const char *const OFF_ON[] = {"off", "on"};
// Each position is the port number that the hooks receive, so an entry may not be moved or left
// out.
const char *const PW_PORT_NAMES[] = {"none", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7"};
const char *const OOB_NAMES[] = {"stop", "activate-master", "activate-slave"};
// The hook receives the position, not the ethertype, and BRIDGE_convert_etype translates it. The
// default of 1 is 88A8.
const char *const ETHERTYPE_NAMES[] = {"8100", "88A8", "9100", "9200"};
const char *const ENABLE_NAMES[] = {"enable", "disable"};

// The upper limit follows from the lowest value and the number of names, so the count must match
// the table. Eight port names from 0 give 0 to 7; two enable names from 2 give 2 to 3.
constexpr DM_INT_DESC names(DM_INT_SET_HOOK set, DM_INT_GET_HOOK get, DM_INT_TEST_HOOK test, uint32_t def,
                            uint32_t low, const char *const *tbl, int count)
{
    return {set, get, test, def, low, low + uint32_t(count) - 1, 0, count, tbl, 0, nullptr};
}

constexpr DM_INT_DESC range(DM_INT_SET_HOOK set, DM_INT_GET_HOOK get, DM_INT_TEST_HOOK test, uint32_t def,
                            uint32_t low, uint32_t high)
{
    return {set, get, test, def, low, high, 0, 0, nullptr, 0, nullptr};
}

const DM_INT_DESC protocol_desc = names(STP_PROTOCOL_set, STP_PROTOCOL_get, STP_PROTOCOL_test, 0, 0, PROTOCOL_NAMES, 6);
const DM_INT_DESC priority_desc =
    range(PRIORITY_set, daemon_get<smi_mstp_get_bridgepriority>, nullptr, 32768, 0, 61440);
// The defaults of the three timers keep the timer rule together: hello-time 2 needs a max-age of
// at least 6, forward-time 15 allows up to 28, and the default is 20.
const DM_INT_DESC hello_desc = range(HELLO_TIME_set, daemon_get<smi_mstp_get_hellotime>, nullptr, 2, 1, 10);
const DM_INT_DESC forward_desc = range(FORWARD_TIME_set, daemon_get<smi_mstp_get_forwarddelay>, nullptr, 15, 4, 30);
const DM_INT_DESC max_age_desc = range(MAX_AGE_set, daemon_get<smi_mstp_get_maxage>, nullptr, 20, 6, 40);
const DM_INT_DESC msti_priority_desc =
    range(MSTI_BRIDGE_PRIORITY_set, MSTI_BRIDGE_PRIORITY_get, nullptr, 32768, 0, 61440);
const DM_INT_DESC max_hops_desc =
    range(daemon_set<smi_mstp_set_maxhops>, daemon_get<smi_mstp_get_maxhops>, nullptr, 20, 1, 40);
// Both limits are multiples of 15 (3825 is 255 x 15), so rounding cannot take an accepted value
// out of the range.
const DM_INT_DESC ageing_desc = range(AGEING_TIME_set, daemon_get<smi_mstp_get_ageingtime>, nullptr, 300, 15, 3825);
const DM_BUFFER_DESC bridge_id_desc = {23, nullptr, BRIDGE_ID_get, nullptr, "0000.00:00:00:00:00:00", 0, nullptr};
const DM_BUFFER_DESC root_id_desc = {23, nullptr, STP_ROOT_ID_get, nullptr, "0000.00:00:00:00:00:00", 0, nullptr};
const DM_INT_DESC root_cost_desc = range(nullptr, ROOT_PATH_COST_get, nullptr, 0, 0, 0xFFFFFFFFu);
const DM_INT_DESC bridge_role_desc = names(nullptr, BRIDGE_ROLE_get, nullptr, 0, 0, ROLE_NAMES, 2);
const DM_BUFFER_DESC zebos_version_desc = {63, nullptr, ZEBOS_VERSION_get, nullptr, "", 0, nullptr};
const DM_INT_DESC customer_l2_desc = names(CUSTOMER_L2PROTOCOL_set, nullptr, nullptr, 0, 0, TUNNEL_NAMES, 2);
const DM_INT_DESC radio_port_desc = names(RADIO_PORT_DISABLED_set, nullptr, nullptr, 0, 0, OFF_ON, 2);
const DM_INT_DESC pw_port_desc =
    names(PW_INTERFACE_PORT_set, nullptr, PW_INTERFACE_PORT_test, 0, 0, PW_PORT_NAMES, 8);
const DM_INT_DESC lldp_address_desc = range(LLDP_MNG_ADDRESS_set, nullptr, nullptr, 0xC0A80101u, 0, 0xFFFFFFFFu);
const DM_INT_DESC lldp_interval_desc =
    range(BRIDGE_MSG_TX_INTERVAL_set, nullptr, LLDP_MSG_TX_INTERVAL_test, 30, 10, 600);
// The top of 150 is a quarter of the longest interval, 600, so the two ranges fit the rule that
// the test hooks check.
const DM_INT_DESC lldp_delay_desc = range(BRIDGE_TX_DELAY_set, nullptr, LLDP_TX_DELAY_test, 2, 1, 150);
const DM_INT_DESC oob_desc = names(OOB_STATION_set, nullptr, nullptr, 0, 0, OOB_NAMES, 3);
const DM_INT_DESC ethertype_desc = names(PROVIDER_PORT_ETHERTYPE_set, nullptr, nullptr, 1, 0, ETHERTYPE_NAMES, 4);
// This parameter and its threshold have no hooks, so setting them sends nothing to the daemons
// from here.
const DM_INT_DESC pm_admin_desc = names(nullptr, nullptr, nullptr, BRIDGE_DISABLE, 2, ENABLE_NAMES, 2);
const DM_INT_DESC pm_threshold_desc = range(nullptr, nullptr, nullptr, 80, 0, 100);
const DM_ALARM_DESC edge_ports_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0,
                                       nullptr};

// Hooks read stp-protocol, hello-time, forward-time, max-age and the two LLDP timing values by
// these names, so a renamed row would make those lookups fail.
const MK_PARAM stp_params[] = {
    MK_Int("stp-protocol", "Spanning-tree protocol", SYS_SET, OPERATOR_LVL, &protocol_desc),
    MK_Int("priority", "Bridge priority (lower priority indicates greater likelihood of becoming root)", STP_SET,
           OPERATOR_LVL, &priority_desc),
    MK_Int("hello-time", "Hello time [seconds]", STP_SET, INTERNAL_LVL, &hello_desc),
    MK_Int("forward-time", "Forwarding delay time [seconds]", STP_SET, INTERNAL_LVL, &forward_desc),
    MK_Int("max-age", "Maximum ageing time [seconds]", STP_SET, INTERNAL_LVL, &max_age_desc),
    MK_Int("msti-bridge-priority", "Bridge priority for each defined MST instance", STP_SET | MSTP_PARAM,
           OPERATOR_LVL, &msti_priority_desc, 15),
    MK_Int("max-hops", "Maximum hops the BPDU will be valid", STP_SET, OPERATOR_LVL, &max_hops_desc),
    MK_Int("ageing-time",
           "time, in seconds, a learned mac address will persist after last update (15 seconds resolution)", SYS_SET,
           OPERATOR_LVL, &ageing_desc),
    MK_Text("bridge-id", "Bridge ID", PARAM_GETBYHOOK | STP_PARAM, RO_LVL, &bridge_id_desc),
    MK_Text("root-id", "Root ID", PARAM_GETBYHOOK | STP_PARAM, RO_LVL, &root_id_desc),
    MK_Int("root-path-cost", "Root path cost", PARAM_GETBYHOOK | STP_PARAM, RO_LVL, &root_cost_desc),
    MK_Int("bridge-role", "Bridge role", PARAM_GETBYHOOK | STP_PARAM, RO_LVL, &bridge_role_desc),
    MK_Text("zebos-version", "ZebOS version", PARAM_GETBYHOOK, INTERNAL_LVL, &zebos_version_desc),
    MK_Int("customer-l2protocol", "Custom BPDU pass", PARAM_PERSISTANCE, INTERNAL_LVL, &customer_l2_desc),
    MK_Int("radio-port-disabled", "Radio port disabled", 0, INTERNAL_LVL, &radio_port_desc),
    MK_Int("pw-interface-port", "Port number that will be connected to the PW card",
           PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &pw_port_desc),
    MK_Viewer(MK_Int("lldp-management-address", "main IP address", 0, RO_LVL, &lldp_address_desc), DM_ip_viewer),
    MK_Int("lldp-msgtxinterval", "message transmit interval", PARAM_PERSISTANCE, OPERATOR_LVL, &lldp_interval_desc),
    MK_Int("lldp-txdelay", "TX DELAY", PARAM_PERSISTANCE, OPERATOR_LVL, &lldp_delay_desc),
    MK_Int("oob-station", "OOB station", 0, INTERNAL_LVL, &oob_desc),
    MK_Int("provider-port-ethertype", "Provider port ethertype", PARAM_PERSISTANCE, OPERATOR_LVL, &ethertype_desc),
    MK_Int("eth-port-utilization-pm-admin", "Ethernet port utilization PM admin", PARAM_PERSISTANCE, OPERATOR_LVL,
           &pm_admin_desc),
    MK_Viewer(MK_Int("eth-port-utilization-pm-threshold", "Ethernet port utilization PM threshold [%]",
                     PARAM_PERSISTANCE, OPERATOR_LVL, &pm_threshold_desc),
              GLOBAL_percentage_num_viewer),
};
const MK_ALARM bridge_alarms[] = {MK_Alarm("bridge-rstp-edge-ports", &edge_ports_desc)};

// The root id as the daemon gives it: two priority bytes, a point, six address bytes.
void id_text(const uint8_t *raw, char *out, size_t size)
{
    // Needs eight bytes of input and writes 22 characters plus the closing zero. Bytes 80 00 02 04
    // 06 08 0A 0C become 8000.02:04:06:08:0A:0C.
    std::snprintf(out, size, "%02X%02X.%02X:%02X:%02X:%02X:%02X:%02X", raw[0], raw[1], raw[2], raw[3], raw[4], raw[5],
                  raw[6], raw[7]);
}

// One snapshot of the daemon's answer, filled as a whole. It counts as valid only while
// BRIDGE_FRESH_STP is set in the bridge data.
struct StpStatus {
    // Four digits, a point, seventeen characters of address and the closing zero make 23, the size
    // the descriptors also give.
    char bridge_id[23];
    char root_id[23];
    uint32_t root_path_cost;
    uint32_t bridge_role;
};
StpStatus stp_cache;

// The slow-protocol switch the synchronisation module calls.
int slow_prot_for_sync(uint32_t id, int enable, int protocol)
{
    // Fits the argument types of the hook to the bridge's function. The enable argument becomes
    // the value there, so 0 tunnels and anything else discards.
    return BRIDGE_set_bridge_tunneling_slow_prot(ENTITY_ID(id), uint32_t(enable), protocol);
}

}  // namespace

// Adding 7 before the whole-number division rounds to the nearest multiple of 15. 307 gives 314 /
// 15 = 20 and so 300; 308 gives 315 / 15 = 21 and so 315. Values below 8 would become 0, but the
// parameter's range starts at 15.
uint32_t BRIDGE_round_ageing_time(uint32_t seconds) { return (seconds + 7) / 15 * 15; }

uint16_t BRIDGE_convert_etype(uint32_t choice) { return BRIDGE_get_provider_ethertype(choice); }

int MANAGEMENT_TYPE_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    return BRIDGE_configure_management_type(id, value);
}

int BRIDGE_create_params_stp()
{
    // The hook is installed before the rows are created and stays in place even if creating them
    // fails.
    SYNC_slow_prot_hook = slow_prot_for_sync;
    int err = MK_CreateRows(BRIDGE, {{stp_params, bridge_alarms}});
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

// Reads the daemon only when the fresh bit is clear, then answers from the cache. The caller's
// buffer must fit the selector: 23 bytes for an identifier, a 32-bit number for the other two. An
// unknown selector is an error.
int BRIDGE_update_bridge_stp(ENTITY_ID id, bridge_user_data *data, void *out, int which)
{
    if ((data->fresh_bits & BRIDGE_FRESH_STP) == 0) {
        smi_mstp_bridge_details details{};
        if (smi_mstp_get_spanningtree_details(azg, IPI_BRIDGE_NAME, &details) != 0)
            return bridge_unexpected("smi_mstp_get_spanningtree_details(azg, IPI_BRIDGE_NAME, &details)", __LINE__);
        id_text(smi_mstp_bridge_id(&details), stp_cache.bridge_id, sizeof stp_cache.bridge_id);
        id_text(smi_mstp_root_id(&details), stp_cache.root_id, sizeof stp_cache.root_id);
        stp_cache.root_path_cost = smi_mstp_root_path_cost(&details);
        // The bridge is the root when it carries the root's identifier.
        stp_cache.bridge_role = std::memcmp(smi_mstp_bridge_id(&details), smi_mstp_root_id(&details), 8) == 0 ? 0 : 1;
        // The bit is set only after all fields are filled. A failed read returns earlier and
        // leaves it clear, so the next call asks the daemon again.
        data->fresh_bits |= BRIDGE_FRESH_STP;
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: spanning-tree status read\n", BRIDGE);
    }
    switch (which) {
    case BRIDGE_STP_BRIDGE_ID: std::memcpy(out, stp_cache.bridge_id, sizeof stp_cache.bridge_id); break;
    case BRIDGE_STP_ROOT_ID: std::memcpy(out, stp_cache.root_id, sizeof stp_cache.root_id); break;
    case BRIDGE_STP_ROOT_PATH_COST: *static_cast<uint32_t *>(out) = stp_cache.root_path_cost; break;
    case BRIDGE_STP_BRIDGE_ROLE: *static_cast<uint32_t *>(out) = stp_cache.bridge_role; break;
    default: return ERROR;
    }
    return OK;
}

// The application is not switched here. A value that differs from the current one sets
// force-default and raises the reset alarm; choosing the current one again withdraws both. So a
// change from A to B and back to A leaves no reset pending from this requester. Failures of these
// steps are logged and the hook still returns OK.
int ETHERNET_APPLICATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t current = 0;
    if (read_int(id, "current-ethernet-application", &current) != OK)
        log_err("ERROR in ETHERNET_APPLICATION_set-failed to get current-application parameter.\n");
    if (value == current) {
        if (DM_IntSetByName(id, "force-default", 0, 0, DO_DEF) != OK)
            bridge_unexpected("DM_IntSetByName(id, FORCE_DEFAULT, 0, FALSE, DO_DEF)", __LINE__);
        if (Clear_Reset_alarm(RESET_REQUESTER_BRIDGE_APPLICATION) != OK)
            log_err("ERROR in Clear_Reset_alarm - failed to Clear the SYSTEM_RESET_REQUIRED_ALARM\n");
    } else {
        if (DM_IntSetByName(id, "force-default", 0, 1, DO_DEF) != OK)
            bridge_unexpected("DM_IntSetByName(id, FORCE_DEFAULT, 0, TRUE, DO_DEF)", __LINE__);
        if (Raise_Reset_alarm(RESET_REQUESTER_BRIDGE_APPLICATION) != OK)
            log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    }
    return OK;
}

// LACP and ESMC each have a condition of their own when named alone; another protocol number sets
// both to the plain choice without those conditions.
int BRIDGE_set_bridge_tunneling_slow_prot(ENTITY_ID id, uint32_t value, int protocol)
{
    const int code = value == 0 ? SMI_PROTO_PROCESS_TUNNEL : SMI_PROTO_PROCESS_DISCARD;
    const char *pass = value == 0 ? "tunnel" : "discard";
    if (protocol == SMI_PROTO_LACP) {
        // While the multi-unit LAG is not disabled, the LACP handling is left as it is and the
        // request counts as done.
        if (BRIDGE_get_multi_unit_lag_admin() != BRIDGE_DISABLE)
            return OK;
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Slow protocol pass - %s\n", BRIDGE, pass);
        BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_LACP, code));
        return OK;
    }
    if (protocol == SMI_PROTO_ESMC) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Slow protocol ESMC pass - peer\n", BRIDGE);
        // In local sync state 2 ESMC is set to peer whatever the value says; in other states it
        // follows the tunnel or discard choice.
        const int esmc = ESMC_get_local_eth_sync_state() == 2 ? SMI_PROTO_PROCESS_PEER : code;
        BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_ESMC, esmc));
        return OK;
    }
    BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_ESMC, code));
    BRIDGE_TRY(smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_LACP, code));
    return OK;
}
