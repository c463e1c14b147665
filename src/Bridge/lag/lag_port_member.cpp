// Membership of the LAGs: the test and set hooks of a port's "lag-port", the rules a port
// must meet to join (the settings it must share with the LAG's members), the order of work
// when a port joins or leaves (the switch's static aggregator, the port's admin, the model)
// with its rollback, the LAG's connector type and attribute, the read-only marks of the
// members, and the guards the port's own hooks ask.
#include "Bridge/lag/lag.h"
#include "Bridge/lag/lag_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/param_alarm.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t ATTRIBUTE_GIGABIT = 0, ATTRIBUTE_FAST = 1;
constexpr uint32_t CONNECTOR_ELECTRICAL_SFP = 1;
constexpr uint32_t RATE_1000 = 2;
constexpr uint32_t TYPE_ACCESS = 0, TYPE_TRUNK = 1, TYPE_HYBRID = 2, TYPE_CUSTOMER = 3, TYPE_PROVIDER = 4;
constexpr uint32_t RING_RSTP = 3;
// 512 bytes give 4096 bits, one for each VLAN id. The comparison in allowed_vlans_equal stops at
// 4090, so bits above that do not keep a port out of a LAG.
constexpr int VID_BYTES = 512, VLAN_LAST = 4090;
// The index is the connector code, so the order must stay as it is. connector_name checks against
// this length of five, and both must change together.
const char *const CONNECTOR_NAMES[] = {"rj-45", "electrical-sfp", "optical-sfp", "radio", "optical-100basefx-sfp"};

// The member read-only set: parameters, then commands.
const char *const READ_ONLY_PARAMS[] = {
    "type", "auto-negotiation", "duplex", "ethernet-rate", "learning", "connector-type", "vlan",
    "qos-classify-mac-da-override", "qos-classify-initial", "qos-classify-default", "qos-classify-vid-override",
    "qos-scheduling-scheme", "priority", "path-cost", "edge-port", "port-service-type"};
// These names are looked up with CMD_IsCommand on the port, while the parameters above are looked
// up with MK_UnitHas. A command listed among the parameters would go through the wrong lookup in
// lag_read_only_marks.
const char *const READ_ONLY_COMMANDS[] = {"set-allowed-vlans", "qos-set-vlan-pbits-prio-remap", "mep", "mip"};

// The parameters the LAG takes from its first member, in this order.
const char *const FIRST_MEMBER_PARAMS[] = {"learning", "auto-negotiation", "edge-port", "port-service-type"};

// Reads one parameter at privilege 4. The old privilege is put back before the result is examined,
// so a failed read does not leave it raised. The logged line number is that of this helper, so the
// parameter name built into the text is what tells one failed read from another.
int read_int(ENTITY_ID id, const char *name, uint32_t *value, int index = 0)
{
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, index, value, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        std::string call = std::string("DM_IntGetByName(id, ") + name + ", DO_DEF)";
        return lag_unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// Stores the reason code and returns ERROR, so a broken rule can be reported in one return
// statement. A failed read in the tests returns ERROR without going through here, which keeps "the
// rule says no" apart from "the rule could not be checked".
int refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// Used for log text, where an out-of-range code must still print. Code 2 gives "optical-sfp" and
// code 7 gives "unknown".
const char *connector_name(uint32_t c) { return c < 5 ? CONNECTOR_NAMES[c] : "unknown"; }

// ----- the add test

// Connector-type rule: the LAG's connector L against the candidate's P.
int connector_test(ENTITY_ID lag_id, uint32_t lag, uint32_t port_connector)
{
    // Both values come from the LAG, not from its members. connector_update keeps them in step
    // with the membership, so this test relies on it having run for the earlier joins and leaves.
    uint32_t connector = 0, attribute = 0;
    if (read_int(lag_id, "connector-type", &connector) != OK || read_int(lag_id, "attribute", &attribute) != OK)
        return ERROR;
    // Starts as a refusal, so a case that breaks out early refuses the port with
    // ERRNO_LAG_CONNECTOR.
    bool ok = false;
    switch (connector) {
    case CONNECTOR_OPTICAL: ok = port_connector == CONNECTOR_OPTICAL || port_connector == CONNECTOR_RADIO; break;
    case CONNECTOR_RADIO: {
        // A LAG that shows the radio connector takes further ports only while its attribute is
        // gigabit. This break leaves the switch with ok still false.
        if (attribute != ATTRIBUTE_GIGABIT)
            break;
        ok = true;
        // The radio connector hides what the other members are, so the first member that is not
        // the radio port decides. With an rj-45 port and the radio as members, the LAG reads as
        // radio and the candidate must be rj-45. If the radio is the sole member, ok stays true
        // and any connector is accepted. The break inside the loop ends the loop, not the switch.
        for (uint32_t member : lag_members(lag))
            if (member != uint32_t(ETH_RADIO_PORT)) {
                ok = port_connector == LAG_lag_member_connector_type_get(member);
                break;
            }
        break;
    }
    case CONNECTOR_FX: ok = port_connector == CONNECTOR_FX; break;
    case CONNECTOR_RJ45:
        // A copper LAG takes the radio only when it is gigabit. After that join connector_update
        // changes the LAG's connector to radio, and later candidates are judged by the radio case
        // above.
        ok = port_connector == CONNECTOR_RJ45 ||
             (attribute == ATTRIBUTE_GIGABIT && port_connector == CONNECTOR_RADIO);
        break;
    default:
        log_err("lag_test_connector_type: Invalid connector type[%d], valid range is[%d] to [%d]", int(connector), 0,
                3);
        return ERROR;
    }
    // An invalid LAG connector has already returned ERROR above without a code. What arrives here
    // is a valid connector whose rule either holds or refuses the port.
    return ok ? OK : refuse(ERRNO_LAG_CONNECTOR);
}

// Compares the type of the allowed list first and then the lists themselves. The return value
// tells whether the reads worked, and the answer is in equal, so a caller must check both.
int allowed_vlans_equal(ENTITY_ID port_id, ENTITY_ID lag_id, bool *equal)
{
    uint32_t port_type = 0, lag_type = 0;
    if (read_int(port_id, "allowed-vlans-type", &port_type) != OK || read_int(lag_id, "allowed-vlans-type", &lag_type) != OK)
        return ERROR;
    uint8_t a[VID_BYTES] = {}, b[VID_BYTES] = {};
    int old = DM_SetPrivilege(4);
    // The single bar runs both reads in one expression, without stopping after the first, so one
    // check of err afterwards covers the two buffers.
    int err = DM_BufferGetByName(port_id, "allowed-vid", 0, VID_BYTES, a, DO_DEF) | DM_BufferGetByName(lag_id, "allowed-vid", 0, VID_BYTES, b, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return lag_unexpected("DM_BufferGetByName(id, ALLOWED_VID, 0, VID_BYTES, vid, DO_DEF)", __LINE__);
    *equal = port_type == lag_type;
    // The highest bit of a byte is the lowest VLAN id. VLAN 10 is byte 1 with mask 0x80 >> 2,
    // which is 0x20. The exclusive or leaves a bit set where the two lists differ, and the loop
    // ends at the first such VLAN. Id 0 is not compared.
    for (int v = 1; *equal && v <= VLAN_LAST; ++v)
        *equal = ((a[v / 8] ^ b[v / 8]) & (0x80 >> (v % 8))) == 0;
    return OK;
}

// Requires equal port types and then compares the VLAN settings that matter for that type. Since
// the types are equal by then, testing port_type alone is enough to choose the comparisons.
int type_and_vlans_test(ENTITY_ID port_id, ENTITY_ID lag_id)
{
    uint32_t port_type = 0, lag_type = 0;
    if (read_int(port_id, "type", &port_type) != OK || read_int(lag_id, "type", &lag_type) != OK)
        return ERROR;
    if (port_type != lag_type)
        return refuse(6109);
    // Clears the top byte of the record's refresh word and keeps the low 24 bits, so 0x01000002
    // becomes 0x00000002. It happens once the types match, before the VLANs are compared, and so
    // also when the port is refused afterwards for its VLANs.
    if (LAG_RECORD *rec = lag_record(lag_id))
        rec->refresh &= 0x00FFFFFFu;
    // Trunk and provider ports are compared by their allowed list, access and customer ports by
    // their single "vlan". A hybrid port has both, so it passes through this block and the next
    // one and must agree in the two.
    if (port_type == TYPE_TRUNK || port_type == TYPE_PROVIDER || port_type == TYPE_HYBRID) {
        bool equal = false;
        if (allowed_vlans_equal(port_id, lag_id, &equal) != OK)
            return ERROR;
        if (!equal)
            return refuse(6110);
    }
    if (port_type == TYPE_ACCESS || port_type == TYPE_CUSTOMER || port_type == TYPE_HYBRID) {
        uint32_t a = 0, b = 0;
        if (read_int(port_id, "vlan", &a) != OK || read_int(lag_id, "vlan", &b) != OK)
            return ERROR;
        if (a != b)
            return refuse(6111);
    }
    return OK;
}

// One comparison of the table: the same parameter of port and LAG must be equal.
int same(ENTITY_ID port_id, ENTITY_ID lag_id, const char *name, int code, int index = 0)
{
    // If either value cannot be read the result is ERROR without the rule's code, because nothing
    // is known about a mismatch.
    uint32_t a = 0, b = 0;
    if (read_int(port_id, name, &a, index) != OK || read_int(lag_id, name, &b, index) != OK)
        return ERROR;
    return a == b ? OK : refuse(code);
}

// In single pipe the only LAG is the multi-unit LAG with the mate unit ("lag-port" is hidden
// there): the bridge builds it itself and gives port 2 port 1's settings before port 2 joins,
// while LAG 1 keeps its own values of the settings it does not take from its first member
// (its QoS, and its "type" and "vlan", hidden in single pipe). So there only the physical
// rules (attribute, connector) are applied; comparing the settings would refuse port 2 for
// values nobody can make agree.
int members_test(ENTITY_ID port_id, ENTITY_ID lag_id, uint32_t lag)
{
    uint32_t connector = 0, application = 0;
    if (bridge_actual_application(&application) != OK)
        return lag_unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
    // The physical rules come first since they hold in single pipe too. The first rule that fails
    // sets the code and ends the test, so the order of the checks decides which reason is reported
    // when several settings differ.
    if (same(port_id, lag_id, "attribute", ERRNO_LAG_ATTRIBUTE) != OK || read_int(port_id, "connector-type", &connector) != OK ||
        connector_test(lag_id, lag, connector) != OK)
        return ERROR;
    if (application == APPLICATION_SINGLE_PIPE)
        return OK;
    if (type_and_vlans_test(port_id, lag_id) != OK)
        return ERROR;
    // The table is walked in order, and the first difference gives the reported code. The index
    // selects the entry of an indexed parameter, which is 1 for the priority remap and 0 for the
    // others.
    struct Rule {
        const char *name;
        int code, index;
    } const qos[] = {{"qos-classify-initial", 6112, 0},         {"qos-classify-default", 6113, 0},
                     {"qos-vlan-pbits-prio-remap", 6114, 1},    {"qos-classify-vid-override", 6115, 0},
                     {"qos-classify-mac-da-override", 6116, 0}, {"qos-scheduling-scheme", 6117, 0},
                     {"auto-negotiation", 6120, 0}};
    for (const Rule &r : qos)
        if (same(port_id, lag_id, r.name, r.code, r.index) != OK)
            return ERROR;
    uint32_t autoneg = 1;
    if (read_int(lag_id, "auto-negotiation", &autoneg) != OK)
        return ERROR;
    // Rate and duplex are compared only when negotiation is off. The table above has already found
    // "auto-negotiation" equal on both sides, so reading it from the LAG is enough. With
    // negotiation on, a difference in these two settings does not keep the port out.
    if (autoneg == 0 &&
        (same(port_id, lag_id, "ethernet-rate", 6118) != OK || same(port_id, lag_id, "duplex", 6119) != OK))
        return ERROR;
    if (same(port_id, lag_id, "learning", 6123) != OK)
        return ERROR;
    // A unit without this parameter has no protocol to ask for, and the rule is skipped. Where it
    // exists, "edge-port" must agree only while the protocol is ring RSTP.
    if (MK_UnitHas("bridge", "stp-protocol")) {
        uint32_t protocol = 0;
        int old = DM_SetPrivilege(4);
        int err = DM_IntGet("/interfaces/ethernet/bridge/stp-protocol", &protocol, DO_DEF);
        DM_SetPrivilege(old);
        if (err != OK)
            return lag_unexpected("DM_IntGet(STP_PROTOCOL)", __LINE__);
        if (protocol == RING_RSTP && same(port_id, lag_id, "edge-port", 6127) != OK)
            return ERROR;
    }
    return OK;
}

// Runs the rules from the simplest to the widest: those about the port itself, then the number of
// members, then the comparison with the LAG. It changes no membership, and LAG_GROUP_test calls it
// when a port that is in no LAG asks to join one.
int LAG_lag_member_add_test(ENTITY_ID port_id, uint32_t port, uint32_t lag)
{
    ENTITY_ID lag_id = LAG_get_entity_id(lag);
    if (lag_id == 0)
        return LAG_CHECK("0 == lag_entity_id");
    // The bridge entity is read only once it is ready. Before that the rule about this port is
    // passed over instead of failing the join.
    if (BRIDGE_is_ready() && MK_UnitHas("bridge", "pw-interface-port")) {
        uint32_t pw = 0;
        if (read_int(BRIDGE_get_id(), "pw-interface-port", &pw) != OK)
            return ERROR;
        if (pw == port)
            return refuse(ERRNO_LAG_PW_PORT);
    }
    if (ETH_PORT_is_traffic(int(port)) != 1)
        return refuse(ERRNO_LAG_NOT_TRAFFIC);
    if (BRIDGE_is_port_contains_meps(port_id) == 1)
        return refuse(ERRNO_LAG_MEPS);
    if (BRIDGE_is_port_contains_mips(port_id) == 1)
        return refuse(ERRNO_LAG_MIPS);
    uint32_t connector = 0;
    if (read_int(port_id, "connector-type", &connector) != OK)
        return ERROR;
    if (connector == CONNECTOR_RADIO) {
        uint32_t radio = 0;
        // The radio may join only with its interface enabled. A failed read gives the same
        // refusal, since the enabled state could not be confirmed.
        if (DM_IntGet("/radio/radio-if-interface", &radio, DO_DEF) != OK || radio != BRIDGE_ENABLE)
            return refuse(ERRNO_LAG_RADIO_IF);
    }
    int members = LAG_lag_members_num_get(lag);
    // A negative count means the LAG could not be counted, which must not be taken for an empty
    // LAG.
    if (members < 0)
        return LAG_CHECK("0 > lag_members_num");
    // An empty LAG has no settings to agree with, because ram_db_add will copy them from this
    // port. What remains is the duplex: with negotiation off the port must be full duplex. With
    // negotiation on, the duplex is not read at all.
    if (members == 0) {
        uint32_t autoneg = 1, duplex = PORT_DUPLEX_FULL;
        if (read_int(port_id, "auto-negotiation", &autoneg) != OK)
            return ERROR;
        if (autoneg == 0 && (read_int(port_id, "duplex", &duplex) != OK || duplex != PORT_DUPLEX_FULL))
            return refuse(ERRNO_LAG_HALF_DUPLEX);
        return OK;
    }
    return members_test(port_id, lag_id, lag);
}

// A port that is in no LAG passes, so a repeated removal is harmless. Otherwise the removal is
// refused only when it would empty a LAG that still holds MEPs or MIPs.
int LAG_lag_member_remove_test(uint32_t port)
{
    uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(port);
    if (lag == LAG_LAST_GROUP)
        return LAG_CHECK("LAG_LAST_GROUP == lag_port_num");
    if (lag == 0)
        return OK;
    ENTITY_ID lag_id = LAG_get_entity_id(lag);
    if (lag_id == 0)
        return LAG_CHECK("0 == lag_entity_id");
    // With two members the LAG survives the removal and its points are not asked for. With one
    // member the LAG would be emptied, and lag_group_notification then inhibits its entity.
    if (LAG_lag_members_num_get(lag) == 1 &&
        (BRIDGE_is_port_contains_meps(lag_id) == 1 || BRIDGE_is_port_contains_mips(lag_id) == 1))
        return refuse(ERRNO_LAG_HOLDS_POINTS);
    return OK;
}

// ----- the LAG's connector type and attribute

int set_connector(ENTITY_ID lag_id, uint32_t connector, uint32_t attribute)
{
    // Connector and attribute describe the LAG as a pair and are written together, here with
    // DO_MEM alone. They follow from the members, so they are worked out again as members join and
    // leave.
    if (DM_IntSetByName(lag_id, "connector-type", 0, connector, DO_MEM) != OK ||
        DM_IntSetByName(lag_id, "attribute", 0, attribute, DO_MEM) != OK)
        return lag_unexpected("DM_IntSetByName(lag_entity_id, CONNECTOR_TYPE / ATTRIBUTE, DO_MEM)", __LINE__);
    return OK;
}

// Works out the LAG's connector and attribute after the member list has changed. For an add, first
// means the port is the sole member; for a removal it means the list is now empty. Callers must
// therefore update the list before calling.
int connector_update(ENTITY_ID lag_id, uint32_t lag, uint32_t port, bool add, bool first)
{
    const uint32_t connector = LAG_lag_member_connector_type_get(port);
    int err = OK;
    // These connector codes cannot take part in a LAG, so an add fails. The same holds for a
    // removal that leaves other members behind. When the last member leaves, the code of the port
    // no longer matters and the LAG goes back to its empty state of rj-45 and fast.
    if (connector == CONNECTOR_ELECTRICAL_SFP || connector > CONNECTOR_FX) {
        if (add || !first)
            log_err("LAG_lag_port_connector_type_and_attribute_update_%s: Invalid connector type[%d], valid range is[%d] "
                    "to [%d]",
                    add ? "add" : "remove", int(connector), 0, 4);
        err = add || !first ? ERROR : set_connector(lag_id, CONNECTOR_RJ45, ATTRIBUTE_FAST);
    } else if (add && first) {
        // The first member gives the LAG its connector. An rj-45 port may be gigabit or fast, so
        // its own attribute is read; for the other connectors gigabit is used.
        uint32_t attribute = ATTRIBUTE_GIGABIT;
        if (connector == CONNECTOR_RJ45) {
            ENTITY_ID port_id = lag_port_instance(port);
            if (read_int(port_id, "attribute", &attribute) != OK)
                return ERROR;
        }
        err = set_connector(lag_id, connector, attribute);
    } else if (add) {
        // A later member changes the LAG only if it is the radio. For example, a gigabit rj-45 LAG
        // becomes a gigabit radio LAG, and another rj-45 port joining leaves the pair as it was.
        if (connector == CONNECTOR_RADIO)
            err = set_connector(lag_id, CONNECTOR_RADIO, ATTRIBUTE_GIGABIT);
    } else if (first) {  // the last member left
        err = set_connector(lag_id, CONNECTOR_RJ45, ATTRIBUTE_FAST);
    } else if (connector == CONNECTOR_RADIO) {
        // The radio left and others remain, so the LAG falls back to the connector of the first
        // member in the list. From Eth1 on rj-45 plus the radio, the LAG returns to rj-45 with
        // Eth1's own attribute. A member other than the radio that leaves changes nothing here.
        std::vector<uint32_t> members = lag_members(lag);
        uint32_t attribute = ATTRIBUTE_GIGABIT;
        uint32_t first_connector = members.empty() ? CONNECTOR_RJ45 : LAG_lag_member_connector_type_get(members[0]);
        if (first_connector == CONNECTOR_RJ45 &&
            read_int(lag_port_instance(members[0]), "attribute", &attribute) != OK)
            return ERROR;
        err = set_connector(lag_id, first_connector, attribute);
    }
    if (err != OK)
        log_err("LAG_lag_port_connector_type_and_attribute_update: Failed to set connector type and attribute for LAG "
                "entity id[%d] upon [%s] Eth-Port entity id[%d] with connector type[%s], is first LAG member[%d]",
                int(lag_id), add ? "add" : "remove", int(lag_port_instance(port)), connector_name(connector),
                first ? 1 : 0);
    return err;
}

// ----- the model

int copy_first_member(ENTITY_ID port_id, ENTITY_ID lag_id)
{
    uint32_t value = 0;
    // The rate is written with DO_MEM alone, while the parameters in the loop below go to the file
    // as well.
    if (read_int(port_id, "ethernet-rate", &value) != OK || DM_IntSetByName(lag_id, "ethernet-rate", 0, value, DO_MEM) != OK)
        return lag_unexpected("DM_IntSetByName(lag_entity_id, ETHERNET_RATE, 0, val, DO_MEM)", __LINE__);
    for (const char *name : FIRST_MEMBER_PARAMS) {
        // The list names parameters that some units lack. Skipping them keeps a missing parameter
        // from failing the whole join.
        if (!MK_UnitHas(ETH_PORT, name))
            continue;
        if (read_int(port_id, name, &value) != OK || DM_IntSetByName(lag_id, name, 0, value, DO_MEM | DO_FILE) != OK) {
            log_err("LAG_copy_config_item: Failed to set param[%s], value[%d] for Eth-port entity id[%d]", name,
                    int(value), int(lag_id));
            return ERROR;
        }
    }
    return OK;
}

// Enters a join into the model. With model_only the LAG is woken and gets its connector, but the
// port's settings, the ethertype and the alarm index are left alone. The switch is not asked to
// take the port here; LAG_lag_member_add does that before calling.
int ram_db_add(ENTITY_ID port_id, uint32_t port, uint32_t lag, bool model_only)
{
    ENTITY_ID lag_id = LAG_get_entity_id(lag);
    if (lag_id == 0 || !lag_list_add(lag, port))
        return LAG_CHECK("0 == lag_entity_id");
    // Taken after the port was put on the list, so a size of one means that this port opened the
    // LAG.
    const bool first = lag_members(lag).size() == 1;
    // Shared by the failure exits below: it takes the port off the list again and returns ERROR.
    // The status bits and the port's LAG number are written after the last step that can fail, so
    // they need no undoing.
    auto undo = [&] {
        lag_list_remove(lag, port);
        log_err("LAG_ram_db_update: Failed to update RAM DB upon [%s] Eth-port num[%d] to LAG-Port num[%d]", "add",
                int(port), int(lag));
        return ERROR;
    };
    if (first) {
        // An emptied LAG was inhibited by lag_group_notification. It is woken here before its
        // parameters are written.
        if (DM_EntityUninhibit(lag_id) != OK || connector_update(lag_id, lag, port, true, true) != OK)
            return undo();
        uint32_t attribute = ATTRIBUTE_FAST;
        if (read_int(lag_id, "attribute", &attribute) != OK)
            return undo();
        // A gigabit LAG starts at 1000. In a full join copy_first_member then replaces this with
        // the port's own rate, so the value stays only when model_only is set.
        if (attribute == ATTRIBUTE_GIGABIT && DM_IntSetByName(lag_id, "ethernet-rate", 0, RATE_1000, DO_MEM) != OK)
            return undo();
        if (!model_only) {
            if (copy_first_member(port_id, lag_id) != OK)
                return undo();
            uint32_t application = 0, index = 0;
            if (bridge_actual_application(&application) != OK)
                return undo();
            if (application == 3) {
                // The LAG has just come into use, so its aggregator is given the bridge's current
                // ethertype. LAG_provider_ethertype_set itself leaves a LAG alone whose type is
                // not provider.
                uint32_t ethertype = 0;
                int old = DM_SetPrivilege(4);
                int err = DM_IntGet("/interfaces/ethernet/bridge/provider-port-ethertype", &ethertype, DO_DEF);
                DM_SetPrivilege(old);
                if (err != OK || LAG_provider_ethertype_set(lag, ethertype) != OK)
                    return undo();
            }
            // The alarms of the LAG are tied to its interface index. INTERFACE_INDEX_get asks the
            // switch for that index by the aggregator's name.
            if (read_int(lag_id, "interface-index", &index) != OK || DM_AlarmDoAllIfIdx(lag_id, index) != OK)
                return undo();
        }
    } else if (connector_update(lag_id, lag, port, true, false) != OK) {
        return undo();
    }
    uint32_t oper = 0;
    // An unreadable status counts as down and does not stop the join.
    // LAG_lag_member_oper_status_notify corrects the bit with the next report, which it accepts
    // because the member bit is set below.
    if (read_int(port_id, "oper-status", &oper) != OK)
        oper = 0;
    lag_set_bits(lag, port, true, oper == 1 ? 1 : 0);
    lag_set_member(port, lag);
    return OK;
}

// Takes a port out of the model: list first, then alarms and connector, then the status bits and
// the port's LAG number. The bits and the number come last so that a failure before them is mended
// by putting the port back on the list.
int ram_db_remove(uint32_t port, uint32_t lag)
{
    ENTITY_ID lag_id = LAG_get_entity_id(lag);
    if (lag_id == 0)
        return LAG_CHECK("0 == lag_entity_id");
    // Remembers the LAG being left. lag_group_notification is given 0 as the new value and can
    // tell from this alone which LAG has to release the port.
    lag_set_previous(port, lag);
    if (!lag_list_remove(lag, port))
        return LAG_CHECK("NULL == lag_member_p");
    const bool last = lag_members(lag).empty();
    int err = OK;
    if (last)
        err = LAG_alarms_set(lag, "");
    if (err == OK)
        err = connector_update(lag_id, lag, port, false, last);
    if (err != OK) {
        lag_list_add(lag, port);
        log_err("LAG_ram_db_update: Failed to update RAM DB upon [%s] Eth-port num[%d] to LAG-Port num[%d]", "remove",
                int(port), int(lag));
        return ERROR;
    }
    lag_set_bits(lag, port, false, 0);
    lag_set_member(port, 0);
    return OK;
}

// Also used to put an old admin back after a failed join, so the log line shows the value that was
// being written, not the one wanted in the end.
int set_admin(ENTITY_ID port_id, uint32_t admin)
{
    if (DM_IntSetByName(port_id, "admin", 0, admin, DO_DEF) != OK) {
        log_err("LAG_copy_config_item: Failed to set param[%s], value[%d] for Eth-port entity id[%d]", "admin",
                int(admin), int(port_id));
        return ERROR;
    }
    return OK;
}

// Joins a port in three steps: give it the LAG's admin, put it into the static aggregator of the
// switch, then enter it into the model. With lag_model_only true just the last step is done. The
// admin is remembered so that it can be restored if the switch does not take the port.
int LAG_lag_member_add(ENTITY_ID port_id, uint32_t port, uint32_t lag)
{
    int members = LAG_lag_members_num_get(lag);
    if (members < 0) {
        log_err("LAG_lag_member_add: LAG-port num[%d] contains[%d] LAG members", int(lag), members);
        return ERROR;
    }
    const bool model_only = lag_model_only(port_id);
    uint32_t kept_admin = 0;
    bool admin_copied = false;
    if (!model_only) {
        ENTITY_ID lag_id = LAG_get_entity_id(lag);
        const bool radio = LAG_lag_member_connector_type_get(port) == CONNECTOR_RADIO;
        // An empty LAG imposes no admin, so the first member keeps its own. From the second member
        // on, the port must follow the LAG.
        if (members > 0) {
            uint32_t lag_admin = 0;
            if (read_int(lag_id, "admin", &lag_admin) != OK)
                return ERROR;
            // The radio's admin is not changed to suit a LAG, as LAG_admin_set also leaves it
            // alone. A disabled LAG therefore refuses the radio with a code of its own, and a
            // value that is neither enabled nor disabled is an error.
            if (radio && lag_admin != BRIDGE_ENABLE) {
                if (lag_admin == BRIDGE_DISABLE)
                    return refuse(ERRNO_LAG_RADIO_ADMIN);
                log_err("LAG_radio_port_add_handle: Invalid Admin state[%d] for LAG-port num[%d], LAG entity id[%d]",
                        int(lag_admin), int(lag), int(lag_id));
                return ERROR;
            }
            if (read_int(port_id, "admin", &kept_admin) != OK)
                return ERROR;
            // An admin that already agrees is not written again. In that case admin_copied stays
            // false and the rollback leaves the port alone.
            if (kept_admin != lag_admin) {
                if (set_admin(port_id, lag_admin) != OK) {
                    log_err("LAG_copy_config: Failed to copy param[%s] from LAG-port num[%d] to Eth-port entity id[%d]",
                            "admin", int(lag), int(port_id));
                    set_admin(port_id, kept_admin);
                    return ERROR;
                }
                admin_copied = true;
            }
        }
        const char *name = ETH_PORT_get_port_ipi_name(int(port));
        // The LAG number is used as the aggregator number. The switch is asked before the model is
        // changed, so a port it does not accept does not appear in the member list.
        int ret = smi_lacp_add_static_aggregator(azg, name, int(lag));
        if (ret != 0) {
            log_err("LAG_ipi_wrap_add_port: Failed in smi_lacp_add_static_aggregator() for Eth-Port num[%d], LAG-port "
                    "num[%d], ifname[%s], ret[%d]",
                    int(port), int(lag), name, ret);
            // The switch kept the port out: it keeps its own admin too.
            if (admin_copied)
                set_admin(port_id, kept_admin);
            return ERROR;
        }
        // Reached only after the switch has taken the port, so a rejected join does not ask for a
        // write.
        eth_port_write_needed();
    }
    if (ram_db_add(port_id, port, lag, model_only) != OK) {
        log_err("LAG_lag_member_add: Failed to update RAM DB for LAG-port num[%d], [%s] Eth-Port num[%d]", int(lag),
                "add", int(port));
        return ERROR;
    }
    return OK;
}

// Leaves in the reverse order of a join: the port is disabled, the model is changed, and then the
// switch releases the port. With lag_model_only true nothing is changed and OK is returned.
int LAG_lag_member_remove(ENTITY_ID port_id, uint32_t port, uint32_t lag)
{
    if (lag_model_only(port_id))
        return OK;
    // The radio's admin is left as it is, here and in the rollback below, so the connector is
    // looked up once before the port leaves.
    const bool radio = LAG_lag_member_connector_type_get(port) == CONNECTOR_RADIO;
    if (!radio && DM_IntSetByName(port_id, "admin", 0, BRIDGE_DISABLE, DO_DEF) != OK)
        return LAG_CHECK("OK != err");
    if (ram_db_remove(port, lag) != OK) {
        log_err("LAG_lag_member_remove: Failed to update RAM DB for LAG-port num[%d], [%s] Eth-Port num[%d]", int(lag),
                "remove", int(port));
        return ERROR;
    }
    const char *name = ETH_PORT_get_port_ipi_name(int(port));
    int ret = smi_if_delete_static_aggregator(azg, name);
    if (ret != 0) {
        log_err("LAG_ipi_wrap_remove_port: Failed in smi_if_delete_static_aggregator() for Eth-Port num[%d], "
                "ifname[%s],  ret[%d]",
                int(port), name, ret);
        if (!radio)
            DM_IntSetByName(port_id, "admin", 0, BRIDGE_ENABLE, DO_DEF);
        // The switch still holds the port, so the model takes it back. Passing true keeps this to
        // the model and does not copy the port's settings into the LAG again.
        ram_db_add(port_id, port, lag, true);
        return ERROR;
    }
    eth_port_write_needed();
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The hooks of "lag-port"

int LAG_GROUP_test(ENTITY_ID id, int, uint32_t value)
{
    const uint32_t port = uint32_t(eth_port_of(id));
    uint32_t current = 0;
    // The current value is taken from the model with DO_MEM, as it stood before this request.
    if (DM_IntGetByName(id, "lag-port", 0, &current, DO_MEM) != OK)
        return LAG_CHECK("OK != err");
    // Asking for the value that is already set is an error in CLI mode 2, without a code. While
    // the entity is being initialised it is accepted, as start-up may repeat a stored value.
    // Otherwise the code tells whether the port is already a member or not a member.
    if (value == current) {
        if (DM_GetCliMode() == 2)
            return ERROR;
        if (GLOBAL_IsEntityInInit(id) == 1)
            return OK;
        return refuse(value != 0 ? ERRNO_LAG_MEMBER : ERRNO_LAG_NOT_MEMBER);
    }
    // A port cannot move straight from one LAG to another. Going from LAG 1 to LAG 2 takes a set
    // to 0 first, so the removal and join rules are both applied.
    if (current != 0 && value != 0)
        return refuse(ERRNO_LAG_MEMBER);
    return value != 0 ? LAG_lag_member_add_test(id, port, value) : LAG_lag_member_remove_test(port);
}

// Carries out what LAG_GROUP_test allowed. A nonzero value joins that LAG. Zero leaves the LAG the
// port is in according to the model, which is looked up here because the value itself does not
// name it.
int LAG_GROUP_set(ENTITY_ID id, int, uint32_t value)
{
    const uint32_t port = uint32_t(eth_port_of(id));
    if (value != 0) {
        // A repeated start-up set of the LAG the port is in already changes nothing.
        if (LAG_lag_port_num_get_by_eth_port_num(port) == value && lag_model_only(id))
            return OK;
        if (LAG_lag_member_add(id, port, value) != OK) {
            log_err("LAG_GROUP_set: Failed to add Eth-Port num[%d], Eth-Port entity id[%d] to LAG-port num[%d]",
                    int(port), int(id), int(value));
            return ERROR;
        }
        return OK;
    }
    const uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(port);
    if (lag == LAG_LAST_GROUP)
        return LAG_CHECK("LAG_LAST_GROUP == lag_port_num");
    if (lag == 0)
        return OK;
    if (LAG_lag_member_remove(id, port, lag) != OK) {
        log_err("LAG_GROUP_set: Failed to remove Eth-Port num[%d], Eth-Port entity id[%d] from LAG-port num[%d]",
                int(port), int(id), int(lag));
        return ERROR;
    }
    // Outside the LAG the port's own negotiation decides again who may write duplex and rate:
    // read-only at 1, open to the operator otherwise. The port has already left by now, so a
    // failure here is logged and does not turn the result into an error.
    uint32_t autoneg = 0;
    if (read_int(id, "auto-negotiation", &autoneg) == OK)
        for (const char *name : {"duplex", "ethernet-rate"})
            if (DM_SetParamPrivilegeByName(id, name, autoneg == 1 ? RO_LVL : OPERATOR_LVL) != OK)
                lag_unexpected("DM_SetParamPrivilegeByName(id, name, level)", __LINE__);
    return OK;
}

// Sets or takes back the read-only marks on a port's settings, naming the LAG as the cause. Both
// directions walk the same two lists, so what a join marked is released on leaving. A failure is
// remembered and the walk goes on, so one bad name does not leave the rest untreated.
int lag_read_only_marks(ENTITY_ID lag_id, ENTITY_ID port_id, bool on)
{
    int err = OK;
    for (const char *name : READ_ONLY_PARAMS) {
        if (!MK_UnitHas(ETH_PORT, name))
            continue;
        if (DM_RoCountParam(lag_id, port_id, name, on ? 1 : 0) != OK) {
            log_err("LAG_lag_member_param_read_only_set: Failed to set param[%s] of entity id[%d] to [%s], cause entity "
                    "id[%d]",
                    name, int(port_id), on ? "Read-Only" : "Read-Write", int(lag_id));
            err = ERROR;
        }
    }
    for (const char *name : READ_ONLY_COMMANDS) {
        if (CMD_IsCommand(port_id, name) != OK)
            continue;
        if (DM_RoCountParam(lag_id, port_id, name, on ? 1 : 0) != OK) {
            log_err("LAG_lag_member_param_read_only_set: Failed to set command[%s] of entity id[%d] to [%s], cause "
                    "entity id[%d]",
                    name, int(port_id), on ? "Read-Only" : "Read-Write", int(lag_id));
            err = ERROR;
        }
    }
    return err;
}

// Reacts to a changed "lag-port" from the view of one LAG, and returns OK if that LAG is not
// concerned. On a join the new value names the LAG. On leaving the value is 0 and the remembered
// previous LAG decides: for a port leaving LAG 2, LAG 1 does nothing and LAG 2 releases the marks.
int lag_group_notification(ENTITY_ID lag_id, ENTITY_ID port_id, uint32_t value)
{
    const uint32_t lag = LAG_get_group(lag_id);
    const uint32_t port = uint32_t(eth_port_of(port_id));
    if (value != 0)
        return value == lag ? lag_read_only_marks(lag_id, port_id, true) : OK;
    if (lag_previous(port) != lag)
        return OK;
    int err = lag_read_only_marks(lag_id, port_id, false);
    // The last member has left, so the LAG entity is put to sleep. ram_db_add wakes it when a
    // first member joins.
    if (lag_members(lag).empty()) {
        DM_LogMsg(lag_id, LAG_DEBUG, "LAG_notifications_lag_group_param_update: *** DEBUG ***\tInhibit LAG entity id[%d]\n",
                  int(lag_id));
        if (DM_EntityInhibit(lag_id) != OK)
            err = lag_unexpected("DM_EntityInhibit(lag_entity_id)", __LINE__);
    }
    // Forgets the LAG that was left, so a second notification with 0 does not release the same
    // marks again.
    lag_set_previous(port, 0);
    return err;
}

// ---------------------------------------------------------------------------------------
// Guards and the bridge's entry

int LAG_lag_member_param_modify_restrict(ENTITY_ID id, uint32_t port)
{
    // The LAG itself may be changed, and so may a port in no LAG. A member gets its shared
    // settings from the LAG, so changing one alone would break the equality that members_test
    // demanded on joining.
    if (LAG_is_lag_entity(id) == 1 || LAG_is_lag_member(port) == 0)
        return OK;
    DM_ErrnoSet(ERRNO_LAG_RESTRICT);
    DM_LogMsg(id, LAG_DEBUG,
              "LAG_lag_member_param_modify_restrict: *** DEBUG ***\tRestrict modifying params of Eth/LAG entity id[%d], "
              "Eth-Port num[%d]\n",
              int(id), int(port));
    return ERROR;
}

// Disabling a member is allowed whatever the LAG's state. Enabling is refused while the LAG is
// disabled, and a port in no LAG, or with no valid LAG number, is not restricted.
int LAG_lag_member_admin_test(uint32_t port, uint32_t admin)
{
    if (admin != BRIDGE_ENABLE)
        return OK;
    uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(port);
    if (lag == 0 || lag == LAG_LAST_GROUP)
        return OK;
    return LAG_lag_group_admin_state_get(lag) == BRIDGE_DISABLE ? refuse(ERRNO_LAG_DISABLED) : OK;
}

// Joins or leaves by writing "lag-port", so the bridge takes the same way as a configured change
// instead of calling the add and remove steps itself. A lag of 0 means leave.
int LAG_lag_member_add_remove(ENTITY_ID port_id, uint32_t lag)
{
    const uint32_t port = uint32_t(eth_port_of(port_id));
    if (DM_IntSetByName(port_id, "lag-port", 0, lag, DO_DEF) != OK) {
        log_err("LAG_lag_member_add_remove: Failed to [%s] Eth-Port num[%d], Eth-Port entity id[%d], to/from LAG-port",
                lag != 0 ? "add" : "remove", int(port), int(port_id));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// CFM points of a port or LAG

namespace {

// Finds the interface name under which the switch knows a port or a LAG. A null result has two
// meanings: with bad_group set the LAG number was not valid, otherwise there was no name.
const char *points_name(ENTITY_ID id, bool *bad_group)
{
    *bad_group = false;
    if (LAG_is_lag_entity(id) != 1)
        return ETH_PORT_get_port_ipi_name(eth_port_of(id));
    uint32_t lag = LAG_get_group(id);
    if (lag == LAG_LAST_GROUP) {
        LAG_CHECK("LAG_LAST_GROUP == lag_port_num");
        *bad_group = true;
        return nullptr;
    }
    const char *name = LAG_lag_port_ipi_name_get(lag);
    if (name == nullptr)
        LAG_CHECK("NULL == ifname");
    return name;
}

}  // namespace

// Gives 1 if at least one MEP is present, 0 if none is listed and ERROR if there is no name. An
// invalid LAG number gives 1, so the removal test, which refuses on 1, errs towards keeping the
// LAG.
int BRIDGE_is_port_contains_meps(ENTITY_ID id)
{
    bool bad = false;
    const char *name = points_name(id, &bad);
    if (name == nullptr)
        return bad ? 1 : ERROR;
    smi_cfm_mep_info cursor{}, list[10]{};
    // The list has room for ten entries, but only whether the returned count is above zero
    // matters. A negative result from the switch therefore reads as no MEPs.
    return smi_ethernet_cfm_if_mep_list(azg, IPI_BRIDGE_NAME, name, 10, 1, &cursor, list) > 0 ? 1 : 0;
}

// Works like the MEP query, but the switch returns a block of levels instead of a count. A failed
// call is answered with 0.
int BRIDGE_is_port_contains_mips(ENTITY_ID id)
{
    bool bad = false;
    const char *name = points_name(id, &bad);
    if (name == nullptr)
        return bad ? 1 : ERROR;
    uint8_t levels[SMI_CFM_MIP_LEVELS_SIZE] = {}, mac[6] = {};
    if (smi_ethernet_cfm_if_mip_list(azg, IPI_BRIDGE_NAME, name, levels, mac) != 0)
        return 0;
    // The first four bytes are skipped, and words 1 to 7 are looked at as far as the buffer
    // reaches. Word 1 is bytes 4 to 7. The bytes are only tested for being nonzero, so their order
    // within a word does not matter.
    for (int word = 1; word < 8 && word * 4 + 4 <= SMI_CFM_MIP_LEVELS_SIZE; ++word)
        if ((levels[word * 4] | levels[word * 4 + 1] | levels[word * 4 + 2] | levels[word * 4 + 3]) != 0)
            return 1;
    return 0;
}
