// LLDP on the Ethernet ports: the port's LLDP admin mode as the ONM daemon's agent runs it,
// its transmit settings, the local description and capabilities it announces, the seven
// LLDP counters, the neighbour check that copies the learned neighbour into the peer
// parameters every 30 ticks, the peer-information reset, the two LLDP show commands, and
// the STP-role event block of the port and LAG records.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_lldp.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "STM1/STM1.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Keeps a port's LLDP parameters and the switch daemon in step in both directions. Setting the
// admin mode enables or disables the port in the daemon, and in the transmitting modes
// LLDP_port_configure then pushes the announced data. In the other direction, LLDP_received copies
// the daemon's first neighbour into the peer parameters, and the show command prints from those
// parameters rather than asking the daemon about the neighbour. The counters are read on demand:
// the first get hook fetches the whole set, and a bit in the port record lets the other hooks
// reuse it. Most failures are logged and the next step still runs, so an OK result does not prove
// that each step worked.
constexpr uint32_t DEBUG_LLDP = 0x20000;
// Values of the lldp-admin parameter, in the order of the LLDP_ADMIN names counted from 1. The
// daemon takes different mode numbers, which LLDP_ADMIN_set maps.
constexpr uint32_t TRANSMIT_ONLY = 1, RECEIVE_ONLY = 2, RECEIVE_AND_TRANSMIT = 3, LLDP_DISABLE = 4;
// These start at 2 because connection_desc gives its two names the range 2 to 3.
constexpr uint32_t CONNECTION_INTERNAL = 2, CONNECTION_EXTERNAL = 3;
// The value is the index of "bridge" in CAPABILITIES, not the bit 0x04 that a neighbour's
// capability mask uses for it.
constexpr uint32_t CAPABILITY_BRIDGE = 2;
// Bit in the port record's refresh word: while it is set, the stored counters are taken as current
// and the daemon is not asked.
constexpr uint32_t LLDP_FRESH = 1u << 27;
// These belong to two different parameters: PORT_DOWN is compared with "admin", OPER_UP with
// "oper-status".
constexpr uint32_t PORT_DOWN = 3, OPER_UP = 1;
constexpr uint32_t DONT_PERMIT_ON_STBY = 0x8000;
// Characters only. Buffers that hold such a text are one byte longer for the terminator.
constexpr size_t NEIGHBOUR_TEXT = 50;
const char *const BRIDGE_PATH_LLDP = "/interfaces/ethernet/bridge/";
const char *const CLEAR_PEER_INFO = "clear-peer-info";
const char *const STP_ROLE_EVENT = "change-in-stp-role";

// Most callers drop the result and go on with the value they had; set_int and set_text hand it
// back as their own error.
int unexpected(const char *call, int line) { return eth_port_unexpected(call, line); }

// Returns ERROR after logging, so that a failed check can be logged and left in one return
// statement.
int check_failed(const char *cond, const char *function, int line)
{
    log_check(cond, "../Bridge/Eth_Port_Lldp.c", function, line);
    return ERROR;
}

// An integer of another entity by path, read at privilege 4.
int read_path(const std::string &path, uint32_t *value, uint32_t flags = DO_DEF)
{
    // The caller's privilege is saved and put back whether or not the read worked, so the raised
    // level does not leak into later calls.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet(path.c_str(), value, flags);
    DM_SetPrivilege(old);
    return err;
}

// Taking the array by reference fixes its size at compile time: a buffer of any length other than
// 51 does not compile. At most 50 bytes are requested.
int read_text(const char *path, char (&text)[NEIGHBOUR_TEXT + 1])
{
    std::memset(text, 0, sizeof text);
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGet(path, int(NEIGHBOUR_TEXT), text, DO_DEF);
    DM_SetPrivilege(old);
    // The last byte lies beyond the requested length, so even a text that fills all 50 bytes ends
    // here.
    text[NEIGHBOUR_TEXT] = '\0';
    return err;
}

// The call text and line number come from the caller, so the log entry points at the failed step
// and not at this helper. The write runs at privilege 4, and the previous level is back before the
// error is reported.
int set_int(ENTITY_ID id, const char *name, uint32_t value, const char *call, int line)
{
    int old = DM_SetPrivilege(4);
    int err = DM_IntSetByName(id, name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err != OK ? unexpected(call, line) : OK;
}

// Same pattern as set_int. The length includes the terminator, so an empty text is still written
// as one zero byte and a MAC text of 17 characters as 18 bytes.
int set_text(ENTITY_ID id, const char *name, const char *text, const char *call, int line)
{
    int old = DM_SetPrivilege(4);
    int err = DM_BufferSetByName(id, name, 0, int(std::strlen(text) + 1), text, DO_DEF);
    DM_SetPrivilege(old);
    return err != OK ? unexpected(call, line) : OK;
}

// A text the neighbour sent, as it may be stored and shown: at most 50 characters, ended at
// its first zero byte, every byte outside printable ASCII replaced.
std::string neighbour_text(const uint8_t *field)
{
    std::string out;
    // The index is tested before the byte is read, so a field without a terminator is read for 50
    // bytes and no further. The bytes 41 0A 42 in hexadecimal become "A?B".
    for (size_t i = 0; i < NEIGHBOUR_TEXT && field[i] != 0; ++i)
        out += field[i] >= 0x20 && field[i] < 0x7F ? char(field[i]) : '?';
    return out;
}

// The leading decimal digits of a text; 0 when there are none (at most nine are read).
uint32_t leading_number(const std::string &text)
{
    uint32_t v = 0;
    // Nine digits give at most 999999999, which fits in 32 bits, so the sum cannot wrap. "32 east"
    // gives 32 and "east 32" gives 0. The cast is needed because isdigit is undefined for negative
    // char values.
    for (size_t i = 0; i < text.size() && i < 9 && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        v = v * 10 + uint32_t(text[i] - '0');
    return v;
}

std::string dotted(uint32_t address)
{
    // Four numbers of up to three digits with three dots take 15 characters, so with the
    // terminator the buffer is exactly large enough. The most significant byte is printed first.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

// Runs the reset through the command engine by name, so the string must stay equal to the entry in
// PORT_COMMANDS that leads to ETH_PORT_clear_peer_info. A failure is only logged and the caller
// goes on.
void run_clear_peer_info(ENTITY_ID id)
{
    if (CMD_ExecCommand(id, CLEAR_PEER_INFO, CLEAR_PEER_INFO) != OK)
        unexpected("CMD_ExecCommand(id, CLEAR_PEER_INFO, \"\")", __LINE__);
}

// ----- parameters

const char *const LLDP_ADMIN[] = {"enable-transmit-only", "enable-receive-only", "enable-receive-and-transmit",
                                  "disable"};
const char *const ENABLE[] = {"enable", "disable"};
const char *const CAPABILITIES[] = {"other",  "repeater",  "bridge",           "wlanAccessPoint",
                                    "router", "telephone", "docsisCableDevice", "stationOnly"};

// Builds the description of an enumerated integer whose upper bound follows from the name table.
// The four LLDP_ADMIN names with low 1 give 1 to 4, the two ENABLE names with low 2 give 2 to 3.
// Adding a name widens the range by itself, but inserting one in the middle shifts the values
// after it.
template <size_t N>
constexpr DM_INT_DESC names(DM_INT_SET_HOOK set, uint32_t def, uint32_t low, const char *const (&tbl)[N])
{
    return {set, nullptr, nullptr, def, low, low + uint32_t(N) - 1, 0, int32_t(N), tbl, 0, nullptr};
}
// An integer from 0 to high that has a get hook, no set hook and no names.
constexpr DM_INT_DESC range(DM_INT_GET_HOOK get, uint32_t high)
{
    return {nullptr, get, nullptr, 0, 0, high, 0, 0, nullptr, 0, nullptr};
}

// The counters in the daemon's record order, with the parameter each one feeds.
const char *const COUNTER_OF_RECORD[7] = {"lldp-counter-frames-out",     "lldp-counter-ageout",
                                          "lldp-counter-discarded",      "lldp-counter-errors",
                                          "lldp-counter-frames-in",      "lldp-counter-tlv-discarded",
                                          "lldp-counter-tlv-unrecognized"};

// Each counter's get hook refreshes the seven and hands back its own stored value.
template <int K>
int counter_get(ENTITY_ID id, int, uint32_t *value)
{
    // The refresh has to come first, as it writes the stored values that the next statement
    // returns. It reports OK even when the daemon did not answer, and then the value from the last
    // good fetch is returned.
    if (LLDP_update_counter(id) != OK)
        return ERROR;
    // DO_MEM takes the stored value without the get hook; a read that ran the hook would come
    // straight back into this function.
    return DM_IntGetByName(id, COUNTER_OF_RECORD[K], 0, value, DO_MEM);
}

// A port starts with LLDP disabled unless another mode is set. This is the one description here
// with a set hook, through which a mode change reaches the daemon.
const DM_INT_DESC admin_desc = names(LLDP_ADMIN_set, LLDP_DISABLE, 1, LLDP_ADMIN);
const DM_INT_DESC connection_desc = names(nullptr, CONNECTION_EXTERNAL, 2, ENABLE);
const DM_INT_DESC description_desc = range(ETH_PORT_lldp_port_description_get, 68);
const DM_INT_DESC capabilities_desc = names(nullptr, CAPABILITY_BRIDGE, 0, CAPABILITIES);
// Indexed by position in the daemon's record, like COUNTER_OF_RECORD. The table below must pair
// each name with its own index: frames-in is created second but uses entry 4.
const DM_INT_DESC counter_desc[7] = {range(counter_get<0>, 0xFFFFFFFFu), range(counter_get<1>, 0xFFFFFFFFu),
                                     range(counter_get<2>, 0xFFFFFFFFu), range(counter_get<3>, 0xFFFFFFFFu),
                                     range(counter_get<4>, 0xFFFFFFFFu), range(counter_get<5>, 0xFFFFFFFFu),
                                     range(counter_get<6>, 0xFFFFFFFFu)};
const DM_BUFFER_DESC text65_desc = {65, nullptr, nullptr, nullptr, "", 0, nullptr};

constexpr uint32_t COUNTER_FLAGS = PARAM_GETBYHOOK | TRAFFIC_PARAM;

// The port description is worked out by its hook at each ordinary read and has no persistence
// flag, whereas the admin mode and the connection state carry one.
const MK_PARAM head_params[] = {
    MK_Int("lldp-admin",
           "LLDP_ADMIN_STATUS_MODE:- 0 -LLDP_DISABLE,1 - LLDP_ENABLED_RX_ONLY,2 - LLDP_ENABLED_TX_ONLY,3 - "
           "LLDP_ENABLED_RX_TX",
           PARAM_PERSISTANCE | TRAFFIC_PARAM, OPERATOR_LVL, &admin_desc),
    MK_Int("internal-connection", "internal_conectin_disable-extarnal_connection_enable",
           PARAM_PERSISTANCE | MATE_SYNC_PARAM | TRAFFIC_PARAM, RO_LVL, &connection_desc),
    MK_Int("lldp-port-description", "LLDP LOCAL PORT DESCRIPTION ", PARAM_GETBYHOOK | TRAFFIC_PARAM, RO_LVL,
           &description_desc),
};

// Creation order: frames-out, frames-in, ageout, discarded, errors, tlv-discarded,
// tlv-unrecognized (the record order differs).
const MK_PARAM tail_params[] = {
    MK_Int("lldp-counter-frames-out", "lldp counter frames transmitted", COUNTER_FLAGS, INTERNAL_LVL,
           &counter_desc[0]),
    MK_Int("lldp-counter-frames-in", "lldp counter frames received", COUNTER_FLAGS, INTERNAL_LVL, &counter_desc[4]),
    MK_Int("lldp-counter-ageout", "lldp counter frames aged out", COUNTER_FLAGS, INTERNAL_LVL, &counter_desc[1]),
    MK_Int("lldp-counter-discarded", "lldp counter frames discarded", COUNTER_FLAGS, INTERNAL_LVL, &counter_desc[2]),
    MK_Int("lldp-counter-errors", "lldp counter frames error", COUNTER_FLAGS, INTERNAL_LVL, &counter_desc[3]),
    MK_Int("lldp-counter-tlv-discarded", "lldp counter frames tlv discarded", COUNTER_FLAGS, INTERNAL_LVL,
           &counter_desc[5]),
    MK_Int("lldp-counter-tlv-unrecognized", "lldp counter frames tlv unrecognized ", COUNTER_FLAGS, INTERNAL_LVL,
           &counter_desc[6]),
    MK_Int("lldp-system-capabilities", "LLDP local system capabilities", PARAM_PERSISTANCE | TRAFFIC_PARAM,
           OPERATOR_LVL, &capabilities_desc),
    MK_Text("peer-port-description", "the port description include slot id and port number",
            PARAM_PERSISTANCE | MATE_SYNC_PARAM | PARAM_NO_CHANGE, OPERATOR_LVL, &text65_desc),
};

// ----- show commands

int show_port_statistics(uint32_t id, int argc, char **argv)
{
    // The arguments are not used beyond this check.
    if (argc < 1 || argv == nullptr)
        return ERROR;
    struct Line {
        const char *param, *format;
    } const lines[] = {
        {"lldp-counter-frames-out", "Frames transmitted: %d \n"},
        {"lldp-counter-ageout", "Frames Aged out: %d \n"},
        {"lldp-counter-discarded", "Frames Discarded: %d \n"},
        {"lldp-counter-errors", "Frames with Error: %d \n"},
        {"lldp-counter-frames-in", "Frames Received: %d \n"},
        {"lldp-counter-tlv-discarded", "TLVs discarded: %d \n"},
        {"lldp-counter-tlv-unrecognized", "TLVs unrecognized: %d \n"},
    };
    CMD_printf("statistic of port %s\n", ETH_PORT_get_ipi_name(id));
    // The first hook read makes LLDP_update_counter fetch the full set and mark it fresh, so the
    // reads that follow find the bit set and cost no further daemon request. The lines are printed
    // in the daemon's record order.
    for (const Line &l : lines) {
        // A counter that cannot be read shows the value it held last.
        uint32_t value = 0;
        if (eth_port_read(id, l.param, &value, DO_HOOK) != OK) {
            unexpected("DM_IntGetByName(id, counter, 0, &value, DO_HOOK)", __LINE__);
            eth_port_read(id, l.param, &value, DO_MEM);
        }
        CMD_printf(l.format, int(value));
    }
    return OK;
}

// The enumeration name of a capability value of the port (50 bytes).
std::string capability_text(ENTITY_ID id, const char *param)
{
    uint32_t value = 0;
    char text[50] = "";
    // The conversion is skipped when the read fails, and the text then stays empty. With the value
    // 2 the result is "bridge".
    if (eth_port_read(id, param, &value, DO_DEF) != OK ||
        DM_ConvertIntValToStrByName(id, param, 0, value, int(sizeof text), text) != OK)
        unexpected("DM_ConvertIntValToStrByName(id, capabilities, 0, value, 50, text)", __LINE__);
    return text;
}

std::string port_text(ENTITY_ID id, const char *param, int size)
{
    // One byte more than requested, all zero, so a parameter that fills the whole size is still
    // terminated.
    std::string text(size_t(size) + 1, '\0');
    int old = DM_SetPrivilege(4);
    if (DM_BufferGetByName(id, param, 0, size, text.data(), DO_DEF) != OK)
        unexpected("DM_BufferGetByName(id, param, 0, size, text, DO_DEF)", __LINE__);
    DM_SetPrivilege(old);
    // Going through c_str() cuts the result at the first zero byte. Returning the buffer itself
    // would keep its full length, with the zero padding inside the string.
    return text.c_str();
}

int show_lldp_port(uint32_t id, int, char **)
{
    const char *name = ETH_PORT_get_ipi_name(id);
    uint32_t oper = 0;
    if (eth_port_read(id, "oper-status", &oper, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, OPER_STATUS)", __LINE__);
    // A failed read leaves the initial 0, which is not OPER_UP, so such a port is reported as down
    // too.
    if (oper != OPER_UP) {
        CMD_printf("the port %s is DOWN \n", name);
        return OK;
    }
    uint32_t connection = 0, admin = 0;
    if (eth_port_read(id, "internal-connection", &connection, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, INTERNAL_CONNECTION)", __LINE__);
    if (connection == CONNECTION_INTERNAL)
        CMD_printf("The port connection is internal\n");
    if (eth_port_read(id, "lldp-admin", &admin, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, LLDP_ADMIN)", __LINE__);
    // Only these two modes get a line of their own; the receiving modes print nothing here. In
    // each case the table still follows, since the peer parameters keep their values when
    // reception is off.
    if (admin == LLDP_DISABLE)
        CMD_printf("The LLDP protocol DISABLE \n");
    else if (admin == TRANSMIT_ONLY)
        CMD_printf("The LLDP protocol transmit only \n");

    // The initial zeros are what the table shows for a value that cannot be read; a failed read
    // does not stop the command.
    uint32_t remote_port = 0, remote_slot = 0, remote_ip = 0, local_ip = 0;
    if (eth_port_read(id, "peer-port-number", &remote_port, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, PEER_PORT_NUMBER)", __LINE__);
    if (eth_port_read(id, "peer-slot-id", &remote_slot, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, PEER_SLOT_ID)", __LINE__);
    if (eth_port_read(id, "peer-ip-address", &remote_ip, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, PEER_IP_ADDRESS)", __LINE__);
    // This is the unit's management address as stored. LLDP_port_configure announces a different
    // parameter, the bridge's lldp-management-address, so the two can differ.
    if (read_path("/management/networking/ip-address/ip-address", &local_ip, DO_MEM) != OK)
        unexpected("DM_IntGet(IP_ADDRESS, &local_ip, DO_MEM)", __LINE__);
    char local_name[NEIGHBOUR_TEXT + 1], local_description[NEIGHBOUR_TEXT + 1];
    if (read_text("/platform/system-name", local_name) != OK)
        unexpected("DM_BufferGet(SYSTEM_NAME)", __LINE__);
    if (read_text("/platform/system-description", local_description) != OK)
        unexpected("DM_BufferGet(SYSTEM_DESCRIPTION)", __LINE__);
    // The local MAC address is that of bridge port 1, whichever port is being shown. The size 18
    // covers the 17 characters of a MAC text and its terminator.
    const std::string remote_name = port_text(id, "peer-name", 65), remote_mac = port_text(id, "peer-mac-address", 18),
                      remote_description = port_text(id, "peer-description", 65),
                      local_mac = port_text(BRIDGE_get_port_id(1), "mac-address", 18),
                      remote_caps = capability_text(id, "peer-system-capabilities"),
                      local_caps = capability_text(id, "lldp-system-capabilities");
    const int local_port = ETH_PORT_get_port_num_by_ipi_name(name), local_slot = IDC_BOARD_SlotId();
    const char *const S = "*-------------------+----------------------+---------------------*\n";

    CMD_printf("********************LDP PORT %s configuration:*******************  \n", name);
    CMD_printf("*                   | LOCAL PARAMETER      | REMOTE PARAMETER    *\n");
    CMD_printf("%s", S);
    CMD_printf("* system name       | %s             | %s          *\n", local_name, remote_name.c_str());
    CMD_printf("%s", S);
    CMD_printf("* mac address       | %s    | %s   *\n", local_mac.c_str(), remote_mac.c_str());
    CMD_printf("%s", S);
    CMD_printf("* ip address        | %s        | %s     *\n", dotted(local_ip).c_str(), dotted(remote_ip).c_str());
    CMD_printf("%s", S);
    CMD_printf("* port number       | %d                    | %d                  *\n", local_port, int(remote_port));
    CMD_printf("%s", S);
    CMD_printf("* slot_id           | %d                    | %d                   *\n", local_slot, int(remote_slot));
    CMD_printf("%s", S);
    CMD_printf("* system capability | %s               | %s               *\n", local_caps.c_str(),
               remote_caps.c_str());
    CMD_printf("%s", S);
    CMD_printf("* system description| %s          | %s          *\n", local_description, remote_description.c_str());
    CMD_printf("******************************************************************\n");
    return OK;
}

// The bridge's "clear-all-peer-info": every port, then the STM-1 interface when the unit has
// one. Always 0.
int clear_all_peer_info(uint32_t, int argc, char **argv)
{
    // The ID is checked before use: 0 and -1 both count as no port, and the clear is then not
    // called. A port that fails is logged and the loop goes on to the next one.
    for (int port = 1; port <= 8; ++port) {
        ENTITY_ID id = BRIDGE_get_port_id(port);
        if (id == 0 || id == ENTITY_ID(-1) || ETH_PORT_clear_peer_info(id, argc, argv) != OK)
            unexpected("ETH_PORT_clear_peer_info(port_id, argc, argv)", __LINE__);
    }
    // A unit without the interface ends in the logged branch, which does not change the result.
    ENTITY_ID stm1 = 0;
    if (DM_EntityFind("/interfaces/sdh/stm1", &stm1) != OK)
        unexpected("DM_EntityFind(\"/interfaces/sdh/stm1\", &stm1_id)", __LINE__);
    else if (STM1_clear_peer_info(stm1, argc, argv) != OK)
        unexpected("STM1_clear_peer_info(stm1_id, argc, argv)", __LINE__);
    return OK;
}

// The first name is also used inside the program, by run_clear_peer_info, so renaming it here
// alone would break the reset done on a mode change and on a port that is down.
const MK_COMMAND PORT_COMMANDS[] = {
    {"clear-peer-info", "Clear all peer's information", OPERATOR_LVL, DONT_PERMIT_ON_STBY, ETH_PORT_clear_peer_info,
     nullptr},
    {"show-port-statistics", "Show port statistics", INTERNAL_LVL, DONT_PERMIT_ON_STBY, show_port_statistics,
     nullptr},
    {"show-lldp-port", "Show lldp port", INTERNAL_LVL, DONT_PERMIT_ON_STBY, show_lldp_port, nullptr},
};
const MK_COMMAND BRIDGE_COMMANDS[] = {
    {"clear-all-peer-info", "Clear all peer's information", OPERATOR_LVL, DONT_PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     clear_all_peer_info, nullptr},
};

}  // namespace

// Head and tail are created by separate calls, which lets a caller create other port parameters
// between the two groups.
int ETH_PORT_create_lldp_head_params() { return MK_CreateRows(ETH_PORT, {{head_params}}); }
int ETH_PORT_create_lldp_tail_params() { return MK_CreateRows(ETH_PORT, {{tail_params}}); }
// The span points at a static table, so it stays valid for the life of the program.
std::span<const MK_COMMAND> ETH_PORT_lldp_commands() { return PORT_COMMANDS; }
// The two empty lists stand before the commands because this row adds only a command to the
// bridge.
int BRIDGE_create_lldp_commands() { return MK_CreateRows("bridge", {{{}, {}, BRIDGE_COMMANDS}}); }

// ---------------------------------------------------------------------------------------
// Admin mode, description, counters, privileges

int LLDP_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // Values restored before the port runs: its Init re-applies the mode on a warm start.
    if (GLOBAL_IsEntityReady(id) == 0)
        return OK;
    const int port = eth_port_of(id);
    const char *name = ETH_PORT_get_ipi_name(id);
    // On a port that carries no traffic, the enabling modes are accepted without reaching the
    // daemon. Disable still goes through, so LLDP can be switched off there.
    if (ETH_PORT_is_traffic(port) == 0 && value != LLDP_DISABLE)
        return OK;
    int err = OK;
    switch (value) {
    case RECEIVE_ONLY:
    case RECEIVE_AND_TRANSMIT:
    case TRANSMIT_ONLY: {
        // Old neighbour data must go before reception starts: LLDP_received changes nothing while
        // no neighbour is found, so stale values would otherwise stay on show. Transmit-only keeps
        // the peer parameters, since no neighbour check will fill them again.
        if (value != TRANSMIT_ONLY)
            run_clear_peer_info(id);
        // Maps the parameter to the daemon's numbers: receive-only 2 stays 2, transmit-only 1
        // becomes 4, and receive-and-transmit 3 becomes 8.
        const int mode = value == RECEIVE_ONLY ? 2 : value == TRANSMIT_ONLY ? 4 : 8;
        DM_LogMsg(id, DEBUG_LLDP, "********** enable %d\n", mode);
        err = smi_lldp_enable_port(azg, name, mode);
        // The announced data is sent only after the port was enabled and only in modes that
        // transmit. Its result is not used, so a failed setting does not undo the mode.
        if (err == OK && value != RECEIVE_ONLY) {
            LLDP_port_configure(id);
            DM_LogMsg(id, DEBUG_LLDP, "**********do transmitted\n");
        }
        break;
    }
    // Disabling leaves the peer parameters as they are.
    case LLDP_DISABLE: err = smi_lldp_disable_port(azg, name); break;
    default: return OK;
    }
    // Here the daemon's own error code is returned, not the ERROR that check_failed gives.
    if (err != OK) {
        check_failed("err != OK", __func__, __LINE__);
        return err;
    }
    // The agent's mode is re-applied from the parameter at every warm start, so it leaves the
    // switch's saved configuration as it was.
    return OK;
}

int ETH_PORT_lldp_port_description_get(ENTITY_ID id, int, uint32_t *value)
{
    int slot = IDC_BOARD_SlotId();
    uint32_t protection = 3;
    if (read_path("/platform/mate-idu/protection-admin", &protection) != OK) {
        unexpected("DM_IntGet(PROTECTION_ADMIN)", __LINE__);
        // Set again in case the failed read changed the variable. The value 3 matches neither case
        // below, so the unit's own slot is announced.
        protection = 3;
    }
    // Both units of a protected pair announce the odd slot.
    if ((protection == 2 || protection == 5) && slot != 0 && slot % 2 == 0)
        --slot;
    *value = uint32_t(slot * 10 + eth_port_of(id));
    return OK;
}

int LLDP_update_counter(ENTITY_ID id)
{
    // The radio port is not asked for LLDP statistics; OK lets the hook return the stored value.
    if (eth_port_of(id) == ETH_RADIO_PORT)
        return OK;
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL", __func__, __LINE__);
    // Each of the counter hooks calls this function, so without the test one listing would send
    // the same request seven times.
    if ((rec->refresh & LLDP_FRESH) != 0)
        return OK;
    smi_lldp_port_statistics stats{};
    if (smi_lldp_get_port_statistics(azg, rec->name, &stats) != OK) {
        unexpected("smi_lldp_get_port_statistics(azg, name, &stats)", __LINE__);
    } else {
        // Each counter is four bytes, most significant first, at four times its index: index 4,
        // frames-in, is read from bytes 16 to 19. DO_MEM stores the value directly. One failed
        // store does not stop the others.
        for (int k = 0; k < 7; ++k)
            if (DM_IntSetByName(id, COUNTER_OF_RECORD[k], 0, be_get32(&stats.raw[4 * k]), DO_MEM) != OK)
                unexpected("DM_IntSetByName(id, counter, 0, value, DO_MEM)", __LINE__);
    }
    // Set after a failed request as well, so a daemon that does not answer is asked once and not
    // by each hook in turn. The counters then keep their earlier values until the bit is cleared
    // and a new request succeeds.
    rec->refresh |= LLDP_FRESH;
    return OK;
}

// Matches the access level to who fills the peer parameters. In the receiving modes LLDP_received
// overwrites them, so they get RO_LVL; with LLDP disabled or transmit-only it returns early, and
// they get OPERATOR_LVL. A name that fails is logged, the rest are still handled, and the result
// is OK.
int ETH_PORT_lldp_change_peer_parameters_privilege(ENTITY_ID id, uint32_t lldp_admin)
{
    const int level = lldp_admin == LLDP_DISABLE || lldp_admin == TRANSMIT_ONLY ? OPERATOR_LVL : RO_LVL;
    for (const char *name : {"peer-mac-address", "peer-slot-id", "peer-port-number", "peer-ip-address",
                             "peer-description", "peer-system-capabilities", "peer-name", "peer-port-description"})
        if (DM_SetParamPrivilegeByName(id, name, level) != OK)
            unexpected("DM_SetParamPrivilegeByName(id, name, level)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Peer information

int ETH_PORT_clear_peer_info(uint32_t id, int argc, char **argv)
{
    // A help request prints the usage and must return before anything is cleared.
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Each write stands alone: the helpers log a failure, the next write still runs, and the
    // command reports OK.
    set_text(id, "peer-mac-address", "00:00:00:00:00:00", "DM_BufferSetByName(id, PEER_MAC_ADDRESS)", __LINE__);
    set_int(id, "peer-ip-address", 0, "DM_IntSetByName(id, PEER_IP_ADDRESS)", __LINE__);
    set_int(id, "peer-slot-id", 0, "DM_IntSetByName(id, PEER_SLOT_ID)", __LINE__);
    set_int(id, "peer-port-number", 0, "DM_IntSetByName(id, PEER_PORT_NUMBER)", __LINE__);
    set_text(id, "peer-description", "", "DM_BufferSetByName(id, PEER_DESCRIPTION)", __LINE__);
    set_text(id, "peer-name", "", "DM_BufferSetByName(id, PEER_NAME)", __LINE__);
    // Goes back to "bridge" and not to 0, because 0 is itself a capability, "other".
    set_int(id, "peer-system-capabilities", CAPABILITY_BRIDGE, "DM_IntSetByName(id, PEER_SYSTEM_CAPABILITIES)",
            __LINE__);
    set_text(id, "peer-port-description", "", "DM_BufferSetByName(id, PEER_PORT_DESCRIPTION)", __LINE__);
    // Without a known neighbour nothing shows that the link leads back to this unit, so the state
    // returns to external.
    set_int(id, "internal-connection", CONNECTION_EXTERNAL, "DM_IntSetByName(id, INTERNAL_CONNECTION)", __LINE__);
    return OK;
}

// Reduces the neighbour's capability mask to the single value the parameter can hold. The first
// match in ORDER wins, so the order is the priority: 0x14 has the bits for bridge and router and
// gives 2, "bridge". Each value is the position of its bit. A mask with none of these bits returns
// ERROR and leaves the parameter alone.
int LLDP_peer_capabilities_set(ENTITY_ID id, uint32_t bits)
{
    static const std::pair<uint32_t, uint32_t> ORDER[] = {{0x04, 2}, {0x01, 0}, {0x02, 1}, {0x08, 3},
                                                          {0x10, 4}, {0x80, 7}, {0x20, 5}, {0x40, 6}};
    for (auto [bit, value] : ORDER)
        if ((bits & bit) != 0)
            return set_int(id, "peer-system-capabilities", value, "DM_IntSetByName(id, PEER_SYSTEM_CAPABILITIES)",
                           __LINE__);
    return ERROR;
}

namespace {

// The first neighbour address the daemon learned on the port; all zeros for none, and when
// the request fails (the port counts as having no neighbour then).
void first_remote_mac(const char *name, uint8_t (&mac)[6])
{
    // Sized for the daemon's full list, though only the first six bytes are used; further
    // neighbours on the port are ignored.
    uint8_t list[SMI_LLDP_REM_MAC_ARR_SIZE] = {};
    const uint8_t zero[6] = {};
    if (smi_lldp_get_rem_macs_on_port(azg, name, list, 1, zero) != OK) {
        unexpected("smi_lldp_get_rem_macs_on_port(azg, name, list, TRUE, zero_mac)", __LINE__);
        // Drops anything a failed request may have written, so that the caller sees the all-zero
        // address it takes as no neighbour.
        std::memset(list, 0, sizeof list);
    }
    std::memcpy(mac, list, sizeof mac);
}

}  // namespace

// One pass of the neighbour check. The stored mode and port state are tested first, so the daemon
// is asked only for a port that may receive. A port that is down has its peer data cleared, while
// a missing neighbour or a failed request leaves the last data in place. Each of these outcomes
// returns OK.
int LLDP_received(ENTITY_ID id)
{
    const char *name = ETH_PORT_get_ipi_name(id);
    DM_LogMsg(id, DEBUG_LLDP, "IF_NAME %s\n", name);
    uint32_t admin = LLDP_DISABLE, port_admin = 0;
    if (eth_port_read(id, "lldp-admin", &admin, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, LLDP_ADMIN)", __LINE__);
    // The variable starts as LLDP_DISABLE, so a read that fails without storing a value also ends
    // the check here.
    if (admin == LLDP_DISABLE || admin == TRANSMIT_ONLY)
        return OK;
    // Admin as last set: its get hook would ask the switch.
    if (eth_port_read(id, "admin", &port_admin, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, ADMIN)", __LINE__);
    if (port_admin == PORT_DOWN) {
        run_clear_peer_info(id);
        return OK;
    }
    uint8_t mac[6];
    first_remote_mac(name, mac);
    // The peer parameters are not cleared here, so the last neighbour stays visible after it has
    // gone from the daemon's list.
    if (std::all_of(std::begin(mac), std::end(mac), [](uint8_t b) { return b == 0; })) {
        DM_LogMsg(id, DEBUG_LLDP, "no connection\n");
        return OK;
    }
    smi_lldp_remote_info info{};
    if (smi_lldp_get_port(azg, name, mac, &info) != OK) {
        DM_LogMsg(id, DEBUG_LLDP, "*** function smi_lldp_get_port unexpected value\n");
        return OK;
    }
    // The reply is read as raw bytes at fixed offsets, in network byte order, so the result does
    // not depend on the processor.
    const uint32_t address = be_get32(&info.raw[SMI_LLDP_REMOTE_MGMT_ADDRESS_OFFSET]);
    const uint32_t capabilities = be_get16(&info.raw[SMI_LLDP_REMOTE_CAPABILITIES_OFFSET]);
    uint32_t own = 0, connection = CONNECTION_EXTERNAL;
    if (read_path(std::string(BRIDGE_PATH_LLDP) + "lldp-management-address", &own) != OK)
        unexpected("DM_IntGet(LLDP_MNG_ADDRESS)", __LINE__);
    if (eth_port_read(id, "internal-connection", &connection, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, INTERNAL_CONNECTION)", __LINE__);
    // A neighbour that announces this unit's own management address makes the link internal; any
    // other address makes it external. The parameter is written only when the state changes, so
    // repeated checks do not keep rewriting a persistent value.
    if (address == own && connection == CONNECTION_EXTERNAL)
        set_int(id, "internal-connection", CONNECTION_INTERNAL, "DM_IntSetByName(id, INTERNAL_CONNECTION)", __LINE__);
    else if (address != own && connection == CONNECTION_INTERNAL)
        set_int(id, "internal-connection", CONNECTION_EXTERNAL, "DM_IntSetByName(id, INTERNAL_CONNECTION)", __LINE__);

    set_int(id, "peer-ip-address", address, "DM_IntSetByName(id, PEER_IP_ADDRESS)", __LINE__);
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char mac_text[18];
    std::snprintf(mac_text, sizeof mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    DM_LogMsg(id, DEBUG_LLDP, "rem_mac : %s\n", mac_text);
    set_text(id, "peer-mac-address", mac_text, "DM_BufferSetByName(id, PEER_MAC_ADDRESS)", __LINE__);
    const std::string description = neighbour_text(&info.raw[SMI_LLDP_REMOTE_SYSTEM_DESCRIPTION_OFFSET]),
                      system_name = neighbour_text(&info.raw[SMI_LLDP_REMOTE_SYSTEM_NAME_OFFSET]),
                      port_description = neighbour_text(&info.raw[SMI_LLDP_REMOTE_PORT_ID_OFFSET]);
    set_text(id, "peer-description", description.c_str(), "DM_BufferSetByName(id, PEER_DESCRIPTION)", __LINE__);
    set_text(id, "peer-name", system_name.c_str(), "DM_BufferSetByName(id, PEER_NAME)", __LINE__);
    DM_LogMsg(id, DEBUG_LLDP, "SYS_CAP %d\n", int(capabilities));
    // The result is not used: when no known bit is set, the capability from before stays.
    LLDP_peer_capabilities_set(id, capabilities);
    // Reverses the number built by ETH_PORT_lldp_port_description_get: "32" gives slot 3 and port
    // 2. A neighbour whose text does not start with a digit gives 0 for both, and its text is
    // still stored below.
    const uint32_t v = leading_number(port_description);
    set_int(id, "peer-slot-id", v / 10, "DM_IntSetByName(id, PEER_SLOT_ID)", __LINE__);
    set_int(id, "peer-port-number", v % 10, "DM_IntSetByName(id, PEER_PORT_NUMBER)", __LINE__);
    set_text(id, "peer-port-description", port_description.c_str(), "DM_BufferSetByName(id, PEER_PORT_DESCRIPTION)",
             __LINE__);
    return OK;
}

// Sends the port's timing and announced data to the daemon. Each step is tried even if an earlier
// one failed, and the result is OK in each case, so only the log shows an incomplete setup.
int LLDP_port_configure(ENTITY_ID id)
{
    const char *name = ETH_PORT_get_ipi_name(id);
    const std::string bridge = BRIDGE_PATH_LLDP;
    uint32_t interval = 30, delay = 2, address = 0, description = 0, capabilities = CAPABILITY_BRIDGE;
    // The interval and the delay are sent only when their parameter could be read; otherwise the
    // daemon keeps what it has. The later settings are sent even after a failed read, with their
    // initial values.
    if (read_path(bridge + "lldp-msgtxinterval", &interval) != OK)
        unexpected("DM_IntGet(LLDP_MSG_TX_INTERVAL)", __LINE__);
    else if (smi_lldp_set_port_msg_tx_interval(azg, name, int(interval)) != OK)
        unexpected("smi_lldp_set_port_msg_tx_interval(azg, name, interval)", __LINE__);
    if (read_path(bridge + "lldp-txdelay", &delay) != OK)
        unexpected("DM_IntGet(LLDP_TX_DELAY)", __LINE__);
    else if (smi_lldp_set_port_tx_delay(azg, name, int(delay)) != OK)
        unexpected("smi_lldp_set_port_tx_delay(azg, name, delay)", __LINE__);

    if (read_path(bridge + "lldp-management-address", &address) != OK)
        unexpected("DM_IntGet(LLDP_MNG_ADDRESS)", __LINE__);
    const std::string local_ip = dotted(address);
    DM_LogMsg(id, DEBUG_LLDP, "local_ip_buff = %s\n", local_ip.c_str());
    if (smi_lldp_set_chassis_id_type(azg, name, SMI_LLDP_CHASSIS_ID_IP_ADDRESS) != OK)
        unexpected("smi_lldp_set_chassis_id_type(azg, name, SMI_LLDP_CHASSIS_ID_IP_ADDRESS)", __LINE__);
    if (smi_lldp_set_port_basic_tlvs_enable(azg, name, MANAGEMENT_ADDRESS_TLV_TX_ENABLE) != OK)
        unexpected("smi_lldp_set_port_basic_tlvs_enable(azg, name, MANAGEMENT_ADDRESS_TLV_TX_ENABLE)", __LINE__);
    if (smi_lldp_set_mgmt_address_sub_type(azg, name, SMI_LLDP_MGMT_IP_ADDRESS) != OK)
        unexpected("smi_lldp_set_mgmt_address_sub_type(azg, name, SMI_LLDP_MGMT_IP_ADDRESS)", __LINE__);
    // This call takes no port name, and neither do those for the system description and the system
    // name: they apply to the whole switch and are repeated for each port that is configured.
    if (smi_lldp_set_chassis_ip_address(azg, local_ip.c_str()) != OK)
        unexpected("smi_lldp_set_chassis_ip_address(azg, local_ip_buff)", __LINE__);

    if (eth_port_read(id, "lldp-port-description", &description, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, LLDP_PORT_DESCRIPTION)", __LINE__);
    if (smi_lldp_set_port_basic_tlvs_enable(azg, name, PORT_DESCRIPTION_TLV_TX_ENABLE) != OK)
        unexpected("smi_lldp_set_port_basic_tlvs_enable(azg, name, PORT_DESCRIPTION_TLV_TX_ENABLE)", __LINE__);
    DM_LogMsg(id, DEBUG_LLDP, "PORT_DESC %d", int(description));
    // The number goes out as decimal text, such as "32", which is the form leading_number can read
    // back at the receiving end.
    if (smi_lldp_set_port_description(azg, name, std::to_string(description).c_str()) != OK)
        unexpected("smi_lldp_set_port_description(azg, name, port_desc)", __LINE__);

    // The buffer serves both the description and the system name. read_text zeroes it each time,
    // so a shorter name cannot carry the tail of the description.
    char text[NEIGHBOUR_TEXT + 1];
    if (read_text("/platform/system-description", text) != OK)
        unexpected("DM_BufferGet(SYSTEM_DESCRIPTION)", __LINE__);
    if (smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_DESCRIPTION_TLV_TX_ENABLE) != OK)
        unexpected("smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_DESCRIPTION_TLV_TX_ENABLE)", __LINE__);
    if (smi_lldp_set_system_description(azg, text) != OK)
        unexpected("smi_lldp_set_system_description(azg, sys_desc)", __LINE__);

    if (read_text("/platform/system-name", text) != OK)
        unexpected("DM_BufferGet(SYSTEM_NAME)", __LINE__);
    DM_LogMsg(id, DEBUG_LLDP, "system name %s", text);
    if (smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_NAME_TLV_TX_ENABLE) != OK)
        unexpected("smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_NAME_TLV_TX_ENABLE)", __LINE__);
    if (smi_lldp_set_system_name(azg, text) != OK)
        unexpected("smi_lldp_set_system_name(azg, sys_name)", __LINE__);

    if (eth_port_read(id, "lldp-system-capabilities", &capabilities, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, LLDP_SYSTEM_CAPABILITIES)", __LINE__);
    if (smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_CAPABILITIES_TLV_TX_ENABLE) != OK)
        unexpected("smi_lldp_set_port_basic_tlvs_enable(azg, name, SYSTEM_CAPABILITIES_TLV_TX_ENABLE)", __LINE__);
    DM_LogMsg(id, DEBUG_LLDP, "System capabilities  %d", int(capabilities));
    return OK;
}

// ---------------------------------------------------------------------------------------
// STP-role event block

int ETH_PORT_stp_role_event_appl_data_ptr_calc(ENTITY_ID id, void **out)
{
    // The port and LAG records keep the block at the same place.
    auto *rec = static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(id));
    // The cast above also serves LAG records, so the entity type matters only for choosing the
    // message. On failure the output pointer is left unchanged.
    if (rec == nullptr)
        return check_failed(LAG_is_lag_entity(id) ? "NULL == lag_user_data_p" : "NULL == eth_port_user_data_p",
                            __func__, __LINE__);
    *out = rec->stp_role_event;
    return OK;
}

// Attaches the record's event block to one instance of a named event. The block is looked up
// first, as an entity without a record has nothing to bind.
int ETH_PORT_stp_role_event_struct_bind(ENTITY_ID id, const char *event, int instance)
{
    void *block = nullptr;
    if (ETH_PORT_stp_role_event_appl_data_ptr_calc(id, &block) != OK) {
        log_err("ETH_PORT_stp_role_event_struct_bind: Failed to calc appl data ptr for entity id[%d]", int(id));
        return ERROR;
    }
    // The size comes from the port record's member for LAG entities too, so the block must have
    // the same size and position in both record types.
    const int size = int(sizeof(ETH_PORT_USER_DATA::stp_role_event));
    if (DM_AlarmBindDataByName(id, event, instance, size, block) != OK) {
        log_err("ETH_PORT_stp_role_event_struct_bind: Failed to bind event[%s] structure, inst[%d], struct size[%d], "
                "struct pointer[%p], entity id[%d]",
                event, instance, size, block, int(id));
        return ERROR;
    }
    return OK;
}

// Binds instance 1 of the STP-role event. ERROR is passed on, so here a caller can tell that the
// binding failed.
int ETH_PORT_events_struct_bind(ENTITY_ID id)
{
    if (ETH_PORT_stp_role_event_struct_bind(id, STP_ROLE_EVENT, 1) != OK) {
        log_err("ETH_PORT_events_struct_bind: Failed to bind event structure for event[%s], inst[%d], entity id[%d]",
                STP_ROLE_EVENT, 1, int(id));
        return ERROR;
    }
    return OK;
}
