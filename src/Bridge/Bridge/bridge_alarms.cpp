// The switching daemons' alarms: one handler per alarm id, a dispatcher on the event loop
// of int_azg, and the handlers of the bridge (a lost daemon ends the process, the
// management VLAN follows the CPU port, a port shutdown powers its PHY down, a port's
// spanning-tree role change becomes the event "change-in-stp-role"). Also the bridge alarm
// "bridge-rstp-edge-ports".
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// Passes numbered alarms from the switching daemons to at most one handler each, and separately
// works out the alarm on non-edge RSTP ports. Registration fills a table of atomic function
// pointers before the daemons are started. The dispatcher drops alarms until the bridge is ready,
// then loads the slot and calls the handler. Handlers decode raw record bytes, fixed-width names
// and big-endian numbers, and act on a PHY, the management VLAN or the process. A role change
// takes the longest path: it is filtered, decoded, stored with its port or LAG and then sent as an
// event.
constexpr int ALARM_IDS = 28;
constexpr uint32_t DEBUG_ALARMS = 0x100000, DEBUG_EDGE = 0x40000000;
const char *const EVENT = "change-in-stp-role";

// Atomic because a slot can be set or cleared on one thread while the dispatcher loads it on
// another. Static storage starts the slots as null, which means no handler.
std::atomic<BRIDGE_IPI_ALARM_CB> handlers[ALARM_IDS];

// Indexed by alarm id, so the order has to follow the SMI_ALARM numbers. The names go into the
// debug log and decide nothing.
const char *const ALARM_NAMES[ALARM_IDS] = {
    "MEMORY_FAILURE",          "HARDWARE_FAILURE",       "NSM_SERVER_SOCKET_DISCONNECT",
    "NSM_CLIENT_SOCKET_DISCONNECT", "TRANSPORT_FAILURE", "CFM",
    "PING_CFM",                "TRACERT_CFM",            "CFM_TYPE_RDI_ERR",
    "CFM_INTF_ERR",            "CFM_PORT_ERR",           "CFM_XCONFIG_ERR",
    "CFM_CONFIG_ERR",          "CFM_FORWD_LOOP_ERR",     "CFM_SOME_RMEP_CCM_ERR",
    "CFM_MA_VID_MISMATCH_ERR", "EFM",                    "STP",
    "RMON",                    "LOC",                    "API_SERVER_CONNECT",
    "API_SERVER_DISCONNECT",   "NSM_VLAN_ADD_TO_PORT",   "NSM_VLAN_DEL_FROM_PORT",
    "NSM_VLAN_PORT_MODE",      "NSM_BRIDGE_PROTO_CHANGE", "NSM_PORT_SHUTDOWN",
    "NSM_PORT_STP_ROLE",
};
// The dispatcher accepts an index up to API_CLIENT, so that value has to stay the index of the
// last entry.
const char *const MODULE_NAMES[] = {"NSM_MODULE", "LACP_MODULE", "MSTP_MODULE", "RMON_MODULE",
                                    "ONM_MODULE", "MAX",         "API_CLIENT"};
const char *const PORT_ROLES[] = {"master-port", "alternate-port", "root-port", "designated-port", "disabled-port",
                                  "backup-port"};
const char *const PORT_STATES[] = {"discarding", "listening", "learning", "forwarding", "blocking", "disabled"};
const char *const BRIDGE_ROLES[] = {"root", "designated"};
const char *const UNKNOWN = "unknown";

// The source field has a fixed width and need not be terminated, so out needs room for size + 1
// bytes. A shorter name that carries its own zero byte still ends there.
void name_of(const uint8_t *raw, int size, char *out)
{
    std::memcpy(out, raw, size_t(size));
    out[size] = '\0';
}

// The 72-byte record a port or LAG keeps of its last role change.
struct StpRoleEvent {
    // The fields add up to 70 bytes (4 + 4 + 8 + 4 + 50), and 4-byte alignment rounds the struct
    // up to 72.
    uint32_t role;
    uint32_t state;
    uint8_t root_id[8];
    uint32_t bridge_role;
    char port_name[50];
};
// role_event_handle copies the whole struct into that field with memcpy. If the struct outgrew the
// field, the copy would overrun it, so the build fails instead.
static_assert(sizeof(StpRoleEvent) <= sizeof(ETH_PORT_USER_DATA::stp_role_event));

// The name is tried as an Ethernet port first and as a LAG only when that finds nothing. An id
// still 0 after both is the sign of failure.
int role_event_entity(const char *name, ENTITY_ID *id)
{
    *id = 0;
    int port = ETH_PORT_get_port_num_by_ipi_name(name);
    if (port > 0)
        *id = BRIDGE_get_port_id(port);
    else if (uint32_t lag = LAG_lag_port_num_get_by_ipi_name(name); lag != 0)
        *id = LAG_get_entity_id(lag);
    if (*id == 0) {
        log_err("BRIDGE_stp_role_event_port_entity_id_calc: Interface IPI name[%s] is neither Eth-Port nor LAG-Port",
                name);
        return ERROR;
    }
    return OK;
}

// 1 when the event is to be ignored, 0 when handled, -1 when that cannot be told.
int role_event_ignored(ENTITY_ID bridge_id)
{
    uint32_t protocol = 0;
    if (DM_IntGetByName(bridge_id, "stp-protocol", 0, &protocol, DO_MEM) != OK)
        return ERROR;
    if (protocol == 0) {
        DM_LogMsg(bridge_id, DEBUG_ALARMS,
                  "BRIDGE_stp_role_event_is_ignore: *** DEBUG ***\tIgnoring STP role event[%s], STP type is[%s]\n",
                  EVENT, "disable");
        return 1;
    }
    // Preset to active, and the result of the call is not tested: if the mode is not filled in,
    // events are handled as on an active unit.
    uint32_t mode = MATE_IDU_MODE_ACTIVE;
    MATE_IDU_get_protection(nullptr, &mode);
    if (mode != MATE_IDU_MODE_ACTIVE) {
        DM_LogMsg(bridge_id, DEBUG_ALARMS,
                  "BRIDGE_stp_role_event_is_ignore: *** DEBUG ***\tIgnoring STP role event[%s], protection mode is[%s]\n",
                  EVENT, "standby");
        return 1;
    }
    return 0;
}

// The name conversion and the entity lookup come before anything is stored, so a name that fails
// either leaves the previous record in place. Once stored, the record stays even if the event
// cannot be sent. The caller has to pass a root pointer with eight readable bytes.
int role_event_handle(const char *ipi_name, uint32_t role, uint32_t state, const uint8_t *root, uint32_t bridge_role)
{
    const ENTITY_ID bridge_id = BRIDGE_get_id();
    int ignored = role_event_ignored(bridge_id);
    if (ignored < 0) {
        log_err("BRIDGE_stp_role_event_handle: Failed to check if STP role event is to be ignored, bridge entity id[%d]",
                int(bridge_id));
        return ERROR;
    }
    // An ignored event counts as success, so BRIDGE_stp_role_event logs no error for it.
    if (ignored == 1)
        return OK;
    StpRoleEvent ev{};
    // Values beyond the name tables are folded into 6, for which the name functions answer
    // "unknown". Role 2 stays 2 and reads "root-port", while role 9 becomes 6; a bridge role of 2
    // also becomes 6.
    ev.role = role <= 5 ? role : 6;
    ev.state = state <= 6 ? state : 6;
    ev.bridge_role = bridge_role <= 1 ? bridge_role : 6;
    std::memcpy(ev.root_id, root, sizeof ev.root_id);
    if (ETH_PORT_ipi_port_name_to_velmora_convert(ipi_name, int(sizeof ev.port_name), ev.port_name) != OK) {
        log_err("BRIDGE_stp_role_event_struct_fill: Failed to convert IPI port name[%s] to Velmora port name",
                ipi_name);
        log_err("BRIDGE_stp_role_event_handle: Failed to prepare event[%s] fields for interface IPI name[%s], new port "
                "role[%s]",
                EVENT, ipi_name, BRIDGE_stp_port_role_name(role));
        return ERROR;
    }
    char root_text[24];
    // Prints the bridge id as its two priority bytes, a dot and the six bytes of the MAC address.
    // Eight pairs of digits and seven separators make 23 characters, which with the terminator
    // fill the buffer exactly.
    std::snprintf(root_text, sizeof root_text, "%02X:%02X.%02X:%02X:%02X:%02X:%02X:%02X", root[0], root[1], root[2],
                  root[3], root[4], root[5], root[6], root[7]);
    ENTITY_ID id = 0;
    if (role_event_entity(ipi_name, &id) != OK) {
        log_err("BRIDGE_stp_role_event_handle: Failed to calc entity id for IPI port name[%s]", ipi_name);
        return ERROR;
    }
    // The cast is applied to LAG entities too, so their user data has to agree with
    // ETH_PORT_USER_DATA as far as stp_role_event.
    auto *record = static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(id));
    if (record == nullptr) {
        log_err("ETH_PORT_stp_role_event_struct_bind: Failed to calc appl data ptr for entity id[%d]", int(id));
        return ERROR;
    }
    std::memcpy(record->stp_role_event, &ev, sizeof ev);
    const char *role_text = BRIDGE_stp_port_role_name(ev.role), *state_text = BRIDGE_stp_port_state_name(ev.state),
               *bridge_text = BRIDGE_stp_bridge_role_name(ev.bridge_role);
    DM_LogMsg(bridge_id, DEBUG_ALARMS,
              "BRIDGE_stp_role_event_handle: *** DEBUG ***\tSend event[%s] to NMS, entity id[%d], inst[%d], port "
              "name[%s], new role[%s], new state[%s], root bridge id[%s], bridge role[%s]\n",
              EVENT, int(id), 1, ev.port_name, role_text, state_text, root_text, bridge_text);
    if (DM_EventSetByName(id, EVENT, 1, ev.port_name, role_text, state_text, root_text, bridge_text) != OK) {
        log_err("BRIDGE_stp_role_event_handle: Failed to send event[%s] for entity id[%d], port name[%s], new role[%s]",
                EVENT, int(id), ev.port_name, role_text);
        return ERROR;
    }
    return OK;
}

}  // namespace

// The table has six entries, so 5 ("backup-port") is the last valid index. Testing the range here
// lets callers pass a number straight from an alarm record.
const char *BRIDGE_stp_port_role_name(uint32_t role) { return role <= 5 ? PORT_ROLES[role] : UNKNOWN; }
const char *BRIDGE_stp_port_state_name(uint32_t state) { return state <= 5 ? PORT_STATES[state] : UNKNOWN; }
const char *BRIDGE_stp_bridge_role_name(uint32_t role) { return role <= 1 ? BRIDGE_ROLES[role] : UNKNOWN; }

// Takes only an empty slot: the exchange succeeds when the slot is null, and otherwise the first
// handler stays and the caller gets ERROR. To replace a handler, clear the slot first.
int BRIDGE_set_ipi_alarm_callback(int alarm_id, BRIDGE_IPI_ALARM_CB callback)
{
    if (alarm_id < 0 || alarm_id >= ALARM_IDS)
        return ERROR;
    BRIDGE_IPI_ALARM_CB empty = nullptr;
    return handlers[alarm_id].compare_exchange_strong(empty, callback) ? OK : ERROR;
}

// Clearing an empty slot or an id out of range does nothing. A call the dispatcher has already
// begun still runs to its end.
void BRIDGE_clear_ipi_alarm_callback(int alarm_id)
{
    if (alarm_id >= 0 && alarm_id < ALARM_IDS)
        handlers[alarm_id].store(nullptr);
}

// Alarms that arrive before the bridge is ready are dropped and not kept for later. The module
// number is range-checked for the log only, and the record is passed on without a look, so each
// handler tests it for null itself.
void BRIDGE_ipi_alarm_callback(int alarm_id, int module, api_msg_alarm *record)
{
    if (BRIDGE_is_ready() == 0)
        return;
    if (alarm_id < 0 || alarm_id >= ALARM_IDS) {
        log_pri(LOG_USER | LOG_ERR, "IPI Alarm - %d, Module %d\n", alarm_id, module);
        return;
    }
    DM_LogMsg(BRIDGE_get_id(), DEBUG_ALARMS, "IPI Alarm - %s, Module %s\n", ALARM_NAMES[alarm_id],
              module >= 0 && module <= API_CLIENT ? MODULE_NAMES[module] : UNKNOWN);
    // The slot is loaded once and the copy is both tested and called. With two separate loads, a
    // clear on another thread could put a null between the test and the call.
    if (BRIDGE_IPI_ALARM_CB cb = handlers[alarm_id].load(); cb != nullptr)
        cb(alarm_id, module, record);
}

int BRIDGE_register_ipi_alarm_callbacks()
{
    // The text in each row is what the log shows when that registration fails, so it has to be
    // changed together with the id and the handler beside it.
    const struct {
        int id;
        BRIDGE_IPI_ALARM_CB cb;
        const char *call;
    } rows[] = {
        {SMI_ALARM_LOC, BRIDGE_loc_callback_handler,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_LOC, BRIDGE_loc_callback_handler)"},
        {SMI_ALARM_NSM_VLAN_DEL_FROM_PORT, BRIDGE_vlan_update,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_NSM_VLAN_DEL_FROM_PORT, BRIDGE_vlan_update)"},
        {SMI_ALARM_NSM_SERVER_SOCKET_DISCONNECT, BRIDGE_server_disconnect,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_NSM_SERVER_SOCKET_DISCONNECT, BRIDGE_server_disconnect)"},
        {SMI_ALARM_NSM_CLIENT_SOCKET_DISCONNECT, BRIDGE_server_disconnect,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_NSM_CLIENT_SOCKET_DISCONNECT, BRIDGE_server_disconnect)"},
        {SMI_ALARM_API_SERVER_DISCONNECT, BRIDGE_server_disconnect,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_API_SERVER_DISCONNECT, BRIDGE_server_disconnect)"},
        {SMI_ALARM_NSM_PORT_SHUTDOWN, BRIDGE_port_shutdown,
         "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_NSM_PORT_SHUTDOWN, BRIDGE_port_shutdown)"},
        {SMI_ALARM_STP, BRIDGE_stp_role_event, "BRIDGE_set_ipi_alarm_callback(SMI_ALARM_STP, BRIDGE_stp_role_event)"},
    };
    // The first failure ends the loop and leaves the rows before it registered. As a taken slot
    // refuses a second handler, calling this again without clearing the slots fails at the first
    // row.
    for (const auto &row : rows)
        if (BRIDGE_set_ipi_alarm_callback(row.id, row.cb) != OK)
            return bridge_unexpected(row.call, __LINE__);
    return OK;
}

// The protocol number only selects the log line, and a missing record becomes -1 and takes the
// default one. Every case ends the process, which is why BRIDGE_shutdown_before_reset clears
// handlers before it kills the daemons.
void BRIDGE_server_disconnect(int, int, api_msg_alarm *record)
{
    const int protocol = record != nullptr ? int(record->detail) : -1;
    switch (protocol) {
    case 15: log_pri(LOG_USER | LOG_ERR, "LACP daemon crashed, performing exit(1)\n"); break;
    case 18: log_pri(LOG_USER | LOG_ERR, "MSTP daemon crashed, performing exit(1)\n"); break;
    case 19: log_pri(LOG_USER | LOG_ERR, "IMI daemon crashed, performing exit(1)\n"); break;
    case 24: log_pri(LOG_USER | LOG_ERR, "RMON daemon crashed, performing exit(1)\n"); break;
    case 25: log_pri(LOG_USER | LOG_ERR, "ONM daemon crashed, performing exit(1)\n"); break;
    default: log_pri(LOG_USER | LOG_ERR, "NSM/HSL (%d) daemon crashed, performing exit(1)\n", protocol); break;
    }
    BRIDGE_exit(1);
}

void BRIDGE_vlan_update(int, int, api_msg_alarm *record)
{
    if (record == nullptr)
        return;
    char name[ALARM_IF_NAME_SIZE + 1];
    name_of(record->vlan_port, ALARM_IF_NAME_SIZE, name);
    // VLANs taken off other ports do not concern management, so only the CPU port goes further.
    if (std::strcmp(name, CPU_NAME) != 0)
        return;
    // Asks the switch which VLAN the CPU port now has as its default. If the answer is 20, the
    // networking setting becomes 20 as well, so the two stay in step.
    uint16_t vid = 0;
    if (smi_vlan_get_default_vid(azg, CPU_NAME, &vid) != 0) {
        bridge_unexpected("smi_vlan_get_default_vid(azg, CPU_NAME, &vid)", __LINE__);
        return;
    }
    // With the reserved VLAN as the CPU default, the configured management VLAN is left as it is.
    if (vid == MGMT_RESERVED_VLAN_ID)
        return;
    log_err("%s: Management VLAN was removed, setting the CPU one (%d) - BRIDGE_vlan_update\n", "bridge", int(vid));
    if (DM_IntSet("/management/networking/vlan", vid, DO_MEM) != OK)
        bridge_unexpected("DM_IntSet(\"/management/networking/vlan\", vid, DO_MEM)", __LINE__);
}

void BRIDGE_port_shutdown(int, int, api_msg_alarm *record)
{
    if (record == nullptr)
        return;
    char name[ALARM_IF_NAME_SIZE + 1];
    name_of(record->shutdown, ALARM_IF_NAME_SIZE, name);
    const int port = ETH_PORT_get_port_num_by_ipi_name(name);
    // A name that matches no Ethernet port gives 0, and the alarm is left alone.
    if (port == 0)
        return;
    // The shutdown number follows the fixed-width name directly, as four big-endian bytes. Any
    // non-zero value counts as shut, and 0 brings the port up again.
    const int shut = be_get32(record->shutdown + ALARM_IF_NAME_SIZE) != 0 ? 1 : 0;
    // The same split as in BRIDGE_shutdown_before_reset: ports 1 and 2 use the PHY override under
    // SHUTDOWN_OVERRIDE, and the others are switched through smi by their IPI name.
    if (port <= 2) {
        if (BRIDGE_port_phy_override(port, shut, SHUTDOWN_OVERRIDE) != OK)
            bridge_unexpected("BRIDGE_port_phy_override(port, shutdown, SHUTDOWN_OVERRIDE)", __LINE__);
    } else if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, shut) != 0) {
        bridge_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, shutdown)", __LINE__);
    }
    log_err("%s[%d]: Port %s\n", "eth-port", port, shut ? "Disabled" : "Enabled");
}

void BRIDGE_stp_role_event(int alarm_id, int module, api_msg_alarm *record)
{
    // A record without the role-change flag, or no record at all, is only noted in the debug log.
    // The null test comes first, so the flags are not read through a null pointer.
    const bool handled = record != nullptr && (record->stp_role[STP_ROLE_FLAGS] & STP_ROLE_CHANGE_FLAG) != 0;
    DM_LogMsg(BRIDGE_get_id(), DEBUG_ALARMS,
              "BRIDGE_stp_role_event: *** DEBUG ***\tReceived event[%s] from IPI, smi alarm num[%d], from API module "
              "num[%d], alarm is[%s]\n",
              EVENT, alarm_id, module, handled ? "handled" : "ignored");
    if (!handled)
        return;
    const uint8_t *r = record->stp_role;
    char name[STP_ROLE_NAME_SIZE + 1];
    name_of(r, STP_ROLE_NAME_SIZE, name);
    const uint32_t role = be_get32(r + STP_ROLE_ROLE);
    // The numbers are decoded here, but the root id is passed as a pointer into the record,
    // because it is copied byte for byte and not treated as a number.
    if (role_event_handle(name, role, be_get32(r + STP_ROLE_STATE), r + STP_ROLE_ROOT_ID,
                          be_get32(r + STP_ROLE_BRIDGE_ROLE)) != OK)
        log_err("BRIDGE_stp_role_event: Failed to handle event [%s] for IPI port name[%s], new role[%s]", EVENT, name,
                BRIDGE_stp_port_role_name(role));
}

// Counts the non-edge ports, taking a LAG as one port however many members it has, and raises the
// alarm from a count of 3. The alarm's present state is read first, so that it is written only
// when it changes.
int BRIDGE_update_rstp_edge_ports_alarm(ENTITY_ID bridge_id)
{
    DM_LogMsg(bridge_id, DEBUG_EDGE, "Check number of non-edge ports...\n");
    uint32_t protocol = 0, application = 0;
    int state = 0;
    BRIDGE_TRY(DM_IntGetByName(bridge_id, "stp-protocol", 0, &protocol, DO_MEM));
    BRIDGE_TRY(bridge_actual_application(&application));
    BRIDGE_TRY(DM_AlarmGetByName(bridge_id, "bridge-rstp-edge-ports", 1, &state));
    int raised = 0;
    // raised stays 0 on this path, so an alarm still standing from an earlier setting is cleared
    // below.
    if (application == APPLICATION_SINGLE_PIPE || protocol != 3) {
        DM_LogMsg(bridge_id, DEBUG_EDGE, "Single pipe or not Ring RSTP (%d/%d)", int(application), int(protocol));
    } else {
        int count = 0;
        // Slot 0 is unused, so that LAG numbers 1 to 3 index the array directly.
        bool lags[4] = {};
        auto non_edge = [&](const char *path) {
            // Preset to 1, and a failed read returns from the lambda before the count, so a port
            // that cannot be read does not push the total towards the alarm. The loops go on with
            // the next one.
            uint32_t edge = 1;
            if (DM_IntGet(path, &edge, DO_DEF) != OK) {
                log_pri(LOG_USER | LOG_ERR, "%s:%d==>Failed to read %s", "BRIDGE_update_rstp_edge_ports_alarm",
                        __LINE__, path);
                return;
            }
            count += edge == 0 ? 1 : 0;
        };
        for (int port = 1; port <= BRIDGE_PORTS; ++port) {
            char path[64];
            std::snprintf(path, sizeof path, "/interfaces/ethernet/bridge/eth-port[%d]", port);
            ENTITY_ID id = 0;
            BRIDGE_TRY(DM_EntityFind(path, &id));
            if (DM_IsBranchEmpty(id)) {
                DM_LogMsg(bridge_id, DEBUG_EDGE, "Entity %s is hidden\n", path);
                continue;
            }
            uint32_t traffic = 0;
            BRIDGE_TRY(DM_IntGetByName(id, "traffic_only", 0, &traffic, DO_DEF));
            if (traffic == 0) {
                DM_LogMsg(bridge_id, DEBUG_EDGE, "Port %s is not a traffic one\n", path);
                continue;
            }
            uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(uint32_t(port));
            // A member port only marks its LAG here, and the LAG's own edge setting is read once
            // after the loop. With ports 3 and 4 in LAG 1 and ports 5 and 6 on their own, all of
            // them non-edge, the count is 3 and not 4.
            if (lag >= 1 && lag <= 3) {
                lags[lag] = true;
                continue;
            }
            // The limit is the space left in path less one byte, which strncat needs for the
            // terminator.
            std::strncat(path, "/edge-port", sizeof path - std::strlen(path) - 1);
            non_edge(path);
        }
        for (int lag = 1; lag <= 3; ++lag)
            if (lags[lag]) {
                char path[64];
                std::snprintf(path, sizeof path, "/interfaces/ethernet/bridge/lag-port[%d]/edge-port", lag);
                non_edge(path);
            }
        raised = count >= 3 ? 1 : 0;
    }
    // The stored state is reduced to 0 or 1 before the comparison, so any non-zero state counts as
    // raised and an unchanged alarm is not written again.
    if (raised != (state != 0 ? 1 : 0))
        BRIDGE_TRY(DM_AlarmSetByName(bridge_id, "bridge-rstp-edge-ports", 1, raised ? ALARM_RAISE : ALARM_CLEAR));
    return OK;
}
