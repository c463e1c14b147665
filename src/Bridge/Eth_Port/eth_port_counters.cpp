// The port's interface-table counters (derived on every read from its RMON-style counters),
// the tests of its thresholds and of the peer's MAC address, the peer address that decides
// the internal connection, the remote MAC address LLDP learned, and the three port-mirroring
// parameters that configure the switch's port mirror.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Bridge/Bridge.h"

#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <netinet/ether.h>
#include <string>

namespace {

const char *const MODULE_FILE = "../Bridge/Eth_Port";
constexpr uint32_t DEBUG_MIRROR = 0x2000000;
constexpr uint32_t DEBUG_LLDP_ADDRESS = 0x20000;
// The index is the direction code that PORT_MIRROR_DIRECTION_test reads from the switch, so the
// order of the texts must not change.
const char *const DIRECTIONS[] = {"none", "tx", "rx", "both"};

int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

// A counter of the same instance read through the engine.
bool counter(ENTITY_ID id, int index, const char *name, uint32_t *value)
{
    // The read runs at privilege 4, and the caller's level is put back before the result is looked
    // at, so the failure path does not leave it raised.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, index, value, DO_DEF);
    DM_SetPrivilege(old);
    if (err == OK)
        return true;
    // The message is built with the parameter's name because one function reads many counters and
    // the logged line number would be the same for all of them.
    std::string call = std::string("DM_IntGetByName(id, ") + name + ", instance, &value, DO_DEF)";
    unexpected(call.c_str(), __LINE__);
    return false;
}

// The sum of the named counters (modulo 2^32); -1 at the first failed read.
int sum_of(ENTITY_ID id, int index, std::initializer_list<const char *> names, uint32_t *value)
{
    // The sum is built in a local, so a failed read part way leaves the caller's value untouched.
    // Unsigned addition wraps: 4294967290 plus 10 gives 4.
    uint32_t total = 0;
    for (const char *name : names) {
        uint32_t v = 0;
        if (!counter(id, index, name, &v))
            return ERROR;
        total += v;
    }
    *value = total;
    return OK;
}

// The low 32 bits of a 64-bit counter kept most significant byte first.
int low_word(ENTITY_ID id, int index, const char *name, uint32_t *value)
{
    // Bytes 0 to 3 hold the high half and are dropped. The bytes 00 00 00 01 00 00 00 05 give 5,
    // so the result starts again from 0 after every 2^32 octets.
    uint8_t b[8] = {};
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(id, name, index, 8, b, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        std::string call = std::string("DM_BufferGetByName(id, ") + name + ", instance, 8, &value, DO_DEF)";
        return unexpected(call.c_str(), __LINE__);
    }
    *value = be_get32(b + 4);
    return OK;
}

int IF_IN_OCTETS_get(ENTITY_ID id, int i, uint32_t *v) { return low_word(id, i, "good-octets-rcv", v); }
int IF_IN_UCAST_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"in-uni-casts"}, v); }
// Non-unicast is multicast plus broadcast: 7 multicast and 5 broadcast packets read as 12.
int IF_IN_NUCAST_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"mc-pkts-rcv", "brdc-pkts-rcv"}, v); }
int IF_IN_DISCARDS_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"in-discards"}, v); }
int IF_IN_ERRORS_get(ENTITY_ID id, int i, uint32_t *v)
{
    // Six separate receive error counters make up the one value. If one of them cannot be read the
    // whole get fails, so a partial sum is not reported.
    return sum_of(id, i,
                  {"undersize-pkts", "fragments-pkts", "oversize-pkts", "jabber-pkts", "in-rx-err", "in-fcs-err"}, v);
}
// Serves the two rows that have no counter behind them here, unknown protocols and outgoing
// discards; they read as a successful 0.
int IF_ZERO_get(ENTITY_ID, int, uint32_t *v)
{
    *v = 0;
    return OK;
}
int IF_OUT_OCTETS_get(ENTITY_ID id, int i, uint32_t *v) { return low_word(id, i, "good-octets-sent", v); }
int IF_OUT_UCAST_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"out-uni-casts"}, v); }
int IF_OUT_NUCAST_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"mc-pkts-sent", "brdc-pkts-sent"}, v); }
int IF_OUT_ERRORS_get(ENTITY_ID id, int i, uint32_t *v) { return sum_of(id, i, {"out-fcs-err"}, v); }

// throughput-threshold and capacity-threshold: above 100 Mb/s only on the gigabit and
// radio ports.
int THRESHOLD_test(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    // The limit is inclusive: 100 passes on every port, while 101 passes on ports 1 and 2 and the
    // radio port and is refused elsewhere. The whole chain of || is the condition of the ?:.
    return value <= 100 || port == 1 || port == 2 || port == ETH_RADIO_PORT ? OK : ERROR;
}

// Setting the peer address also derives "internal-connection": 2 when the address equals the LLDP
// management address, 3 when it differs. Failures on the way are logged and the set still
// succeeds.
int PEER_IP_ADDRESS_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t lldp_address = 0;
    int old = DM_SetPrivilege(4);
    // After a failed read the comparison is made against 0, so a nonzero peer address then gives
    // 3.
    if (DM_IntGet("/interfaces/ethernet/bridge/lldp-management-address", &lldp_address, DO_DEF) != OK) {
        unexpected("DM_IntGet(LLDP_MANAGEMENT_ADDRESS, &lldp_mng_ip_addr, DO_DEF)", __LINE__);
        lldp_address = 0;
    }
    // The unit is asked first, so the write is skipped where the port type has no such parameter.
    // Privilege 4 stays in force from the read above until after this write.
    if (MK_UnitHas(ETH_PORT, "internal-connection") &&
        DM_IntSetByName(id, "internal-connection", 0, value == lldp_address ? 2 : 3, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, INTERNAL_CONNECTION, 0, state, DO_DEF)", __LINE__);
    DM_SetPrivilege(old);
    DM_LogMsg(id, DEBUG_LLDP_ADDRESS, "peer_ip_addr is: %X, current lldp_mng_ip_addr is: %X\n", value, lldp_address);
    return OK;
}

// ----- port mirroring

// The port number a mirror read names (0 when the switch has none for the port).
uint32_t mirror_read(ENTITY_ID id, bool source)
{
    const char *name = ETH_PORT_get_ipi_name(id);
    // One byte longer than SMI_IFNAME_SIZE and zeroed, which leaves room for a terminator after a
    // name of the full length.
    char other[SMI_IFNAME_SIZE + 1] = {};
    int rc = source ? smi_get_interface_mirror_source(azg, name, other)
                    : smi_get_interface_mirror_destination(azg, name, other);
    const char *hook = source ? "ETH_PORT_PORT_MIRROR_SOURCE_get" : "ETH_PORT_PORT_MIRROR_DESTINATION_get";
    // A refused read becomes 0, the same answer as no mirror, and shows up in the debug log alone.
    if (rc != 0) {
        DM_LogMsg(id, DEBUG_MIRROR, "%s %s: Error (%d) reading from switch.\n", ETH_PORT, hook, rc);
        return 0;
    }
    DM_LogMsg(id, DEBUG_MIRROR, source ? "%s %s: got '%s'\n" : "%s %s: got %s\n", ETH_PORT, hook, other);
    return uint32_t(ETH_PORT_get_port_num_by_ipi_name(other));
}

// Reports success whatever the switch answered; a read error appears as source 0.
int PORT_MIRROR_SOURCE_get(ENTITY_ID id, int, uint32_t *value)
{
    *value = mirror_read(id, true);
    return OK;
}

int PORT_MIRROR_DESTINATION_get(ENTITY_ID id, int, uint32_t *value)
{
    *value = mirror_read(id, false);
    return OK;
}

// The port being set is the destination of the mirror and the value is the number of the source
// port; 0 removes the mirror. The checks run before the switch is touched, and the configuration
// is marked unsaved after the switch accepted a change.
int PORT_MIRROR_SOURCE_set(ENTITY_ID id, int, uint32_t source)
{
    const uint32_t destination = uint32_t(eth_port_of(id));
    const uint32_t current = mirror_read(id, true);
    if (source == 0) {
        // Cancelling when nothing is set counts as success and does not mark the configuration
        // unsaved.
        if (current == 0) {
            DM_LogMsg(id, DEBUG_MIRROR, "No configuration to cancel.\n");
            return OK;
        }
        int rc = smi_clear_interface_mirror(azg, ETH_PORT_get_ipi_name(id));
        if (rc != 0) {
            DM_LogMsg(id, DEBUG_MIRROR, "ETH_PORT_PORT_MIRROR_SOURCE_set: smi_clear_interface_mirror returned %d\n", rc);
            return ERROR;
        }
        eth_port_write_needed();
        return OK;
    }
    if (source == destination) {
        DM_LogMsg(id, DEBUG_MIRROR, "Source port identical to destination port.\n");
        return ERROR;
    }
    // An existing source is not replaced. With port 3 as source, writing 3 again or writing 4 both
    // fail until 0 has been written.
    if (current != 0) {
        DM_LogMsg(id, DEBUG_MIRROR, "'%s' already set as source port.\n", ETH_PORT_get_port_ipi_name(int(current)));
        return ERROR;
    }
    uint32_t direction = 0;
    // The direction belongs to the source port, not to the one being set, so it has to be chosen
    // there before the mirror is made.
    ENTITY_ID source_id = BRIDGE_get_port_id(int(source));
    // An id of 0 stops the test before the read. An unknown source port and a failed read both end
    // as direction 0, which the next check refuses.
    if (source_id == 0 || eth_port_read(source_id, "port-mirroring-direction", &direction, DO_DEF) != OK) {
        unexpected("DM_IntGetByName(source_id, PORT_MIRROR_DIRECTION, 0, &direction, DO_DEF)", __LINE__);
        direction = 0;
    }
    if (direction == 0) {
        DM_LogMsg(id, DEBUG_MIRROR, "Port mirror direction is set to 'none'.\n");
        return ERROR;
    }
    int rc = smi_set_interface_mirror(azg, ETH_PORT_get_ipi_name(id), ETH_PORT_get_port_ipi_name(int(source)),
                                      int(direction));
    if (rc != 0) {
        DM_LogMsg(id, DEBUG_MIRROR, "Error (%d) configuring switch.\n", rc);
        return ERROR;
    }
    eth_port_write_needed();
    return OK;
}

// The direction of a port the switch already mirrors cannot change.
int PORT_MIRROR_DIRECTION_test(ENTITY_ID id, int, uint32_t value)
{
    uint32_t direction = 0;
    // The switch is asked about this port as a mirror source. A nonzero answer is taken as no
    // mirror, and then any direction may be stored for later use by PORT_MIRROR_SOURCE_set.
    if (smi_get_interface_mirror_direction(azg, ETH_PORT_get_ipi_name(id), &direction) != 0) {
        DM_LogMsg(id, DEBUG_MIRROR, "No configuration in switch, updating VREX parameter.\n");
        return OK;
    }
    // Writing the direction that is already in force passes, so repeating a setting does no harm.
    if (direction != value) {
        DM_LogMsg(id, DEBUG_MIRROR, "Cannot change direction after mirroring source is configured.\n");
        return ERROR;
    }
    // A code of 4 or more would index past DIRECTIONS, so it is logged as an empty text.
    DM_LogMsg(id, DEBUG_MIRROR, "Configuration in switch already set to direction '%s'.\n",
              direction < 4 ? DIRECTIONS[direction] : "");
    return OK;
}

// After the parameter name come its set, get and test hooks in that order; nullptr means the row
// attaches none. Swapping the columns would compile for set and test, which share one signature.
const ETH_PORT_HOOK COUNTER_HOOKS[] = {
    {"if-table-inoctets", nullptr, IF_IN_OCTETS_get, nullptr},
    {"if-table-inucastpkts", nullptr, IF_IN_UCAST_get, nullptr},
    {"if-table-innucastpkts", nullptr, IF_IN_NUCAST_get, nullptr},
    {"if-table-indiscards", nullptr, IF_IN_DISCARDS_get, nullptr},
    {"if-table-inerrors", nullptr, IF_IN_ERRORS_get, nullptr},
    {"if-table-inunknownprotos", nullptr, IF_ZERO_get, nullptr},
    {"if-table-outoctets", nullptr, IF_OUT_OCTETS_get, nullptr},
    {"if-table-outucastpkts", nullptr, IF_OUT_UCAST_get, nullptr},
    {"if-table-outnucastpkts", nullptr, IF_OUT_NUCAST_get, nullptr},
    {"if-table-outdiscards", nullptr, IF_ZERO_get, nullptr},
    {"if-table-outerrors", nullptr, IF_OUT_ERRORS_get, nullptr},
    {"throughput-threshold", nullptr, nullptr, THRESHOLD_test},
    {"capacity-threshold", nullptr, nullptr, THRESHOLD_test},
    {"peer-ip-address", PEER_IP_ADDRESS_set, nullptr, nullptr},
    {"port-mirroring-source", PORT_MIRROR_SOURCE_set, PORT_MIRROR_SOURCE_get, nullptr},
    {"port-mirroring-destination", nullptr, PORT_MIRROR_DESTINATION_get, nullptr},
    {"port-mirroring-direction", nullptr, nullptr, PORT_MIRROR_DIRECTION_test},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_counter_hooks() { return COUNTER_HOOKS; }

int PEER_MAC_ADDRESS_test(ENTITY_ID, int, int len, const void *data)
{
    char text[32] = {};
    // A negative length counts as 0 and the copy stops at 31 bytes, so the zeroed buffer keeps its
    // terminator even when the data has none.
    std::memcpy(text, data, std::min<size_t>(size_t(len > 0 ? len : 0), sizeof text - 1));
    struct ether_addr mac {};
    // The reentrant parser writes to the local structure instead of a static buffer shared between
    // threads. The parsed address is dropped; just its validity matters.
    if (ether_aton_r(text, &mac) == nullptr) {
        DM_ErrnoSet(2018);
        return ERROR;
    }
    return OK;
}

// Copies the first six bytes of the learned list. Both paths return OK: when the switch read
// fails, mac keeps what the caller put there, so the caller should preset it.
int ETH_PORT_remote_mac_address(ENTITY_ID id, uint8_t *mac)
{
    uint8_t list[SMI_LLDP_REM_MAC_ARR_SIZE] = {};
    const uint8_t zero[6] = {};
    if (smi_lldp_get_rem_macs_on_port(azg, ETH_PORT_get_ipi_name(id), list, 1, zero) != 0) {
        unexpected("smi_lldp_get_rem_macs_on_port(azg, name, &mac_list, TRUE, zero_mac)", __LINE__);
        return OK;
    }
    // A null mac is allowed and turns the call into a bare query of the switch.
    if (mac != nullptr)
        std::memcpy(mac, list, 6);
    return OK;
}
