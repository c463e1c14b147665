// What a LAG derives from its members and pushes to them: the oper status and the loss and
// degradation alarms of every tick with their masking, the limits a LAG puts on its own
// settings, the admin, learning and service type it gives its members, its interface
// counters, its S-VLAN ethertype, the clearing of its RMON statistics, and the hooks of
// the common port parameters on a lag-port (they act on the aggregator "sa1".."sa3").
#include "Bridge/lag/lag.h"
#include "Bridge/lag/lag_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/entity_life.h"
#include "engine/param_alarm.h"
#include "engine/param_pm.h"
#include "engine/persist.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t RATE_100 = 1, RATE_1000 = 2;
constexpr uint32_t ATTRIBUTE_GIGABIT = 0;
constexpr uint32_t TYPE_PROVIDER = 4;
constexpr uint32_t STANDBY = 1;
// These names are used to raise and clear the alarms and are also stored as the LAG's current
// alarm, where LAG_alarms_set compares them as text.
const char *const LOSS = "lag-loss-alarm";
const char *const DEGRADATION = "lag-degradation-alarm";

bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }
const char *aggregator(ENTITY_ID id) { return ETH_PORT_get_ipi_name(id); }

// Goes through eth_port_read and logs a failure under the parameter's name. Places where a failed
// read has a harmless fallback call eth_port_read directly and so log nothing here.
int read_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (eth_port_read(id, name, value, DO_DEF) != OK) {
        std::string call = std::string("DM_IntGetByName(id, ") + name + ", DO_DEF)";
        return lag_unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// Calls fn(port id, port) for each member in list order; stops at the first failure, which
// names the operation.
template <typename Fn>
int for_members(ENTITY_ID id, const char *operation, Fn fn)
{
    const uint32_t lag = LAG_get_group(id);
    // An empty member list gives OK without a call. When a member fails, those before it keep what
    // was done to them, because nothing is taken back here.
    for (uint32_t port : lag_members(lag)) {
        ENTITY_ID port_id = lag_port_instance(port);
        if (port_id == 0) {
            log_err("%s: Failed to get entity id for Eth-Port num[%d] in LAG-port num[%d]", operation, int(port),
                    int(lag));
            return ERROR;
        }
        if (fn(port_id, port) != OK)
            return ERROR;
    }
    return OK;
}

// Zero members is an error here, not a valid count. ETHERNET_RATE_get divides by this number, so
// it must be at least one.
int members_of(ENTITY_ID id, uint32_t *count)
{
    int n = LAG_lag_members_num_get(LAG_get_group(id));
    if (n <= 0) {
        log_err("ETH_PORT_ETHERNET_RATE_get: LAG-port num[%d] contains[%d] LAG members", int(LAG_get_group(id)), n);
        return ERROR;
    }
    *count = uint32_t(n);
    return OK;
}

// ----- the hooks of the common parameters on a lag-port

int ADMIN_get(ENTITY_ID id, int, uint32_t *value)
{
    // Before the entity is ready the choice between model and switch hangs on the configuration
    // file. A nonzero result of PR_FileExists takes the value from the model. ADMIN_set tests the
    // same file and returns early on 0, so the two must be changed together.
    if (!ready(id) && PR_FileExists(unit_path(ZEBOS_CONF_FILE).c_str()) != 0)
        return DM_IntGetByName(id, "admin", 0, value, DO_MEM);
    uint32_t flags = 0;
    if (smi_if_get_flags(azg, aggregator(id), &flags) != 0)
        return lag_unexpected("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags)", __LINE__);
    *value = (flags & 1) != 0 ? BRIDGE_ENABLE : BRIDGE_DISABLE;
    return OK;
}

int ADMIN_test(ENTITY_ID id, int, uint32_t value) { return LAG_config_test(id, "admin", value); }

// Switches the aggregator first and then passes the admin on to the members. If the switch
// refuses, the members are not touched. A value other than BRIDGE_ENABLE is treated as disable for
// the aggregator.
int ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id) && PR_FileExists(unit_path(ZEBOS_CONF_FILE).c_str()) == 0)
        return OK;
    const bool enable = value == BRIDGE_ENABLE;
    if (enable && smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, aggregator(id)) != 0)
        return lag_unexpected("smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id))", __LINE__);
    if (!enable && smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, aggregator(id)) != 0)
        return lag_unexpected("smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id))", __LINE__);
    return LAG_admin_set(id, value);
}

int LAG_oper_status_get(ENTITY_ID id, int, uint32_t *value)
{
    // The record is fetched just to prove that the entity has one. The status itself was worked
    // out earlier by LAG_oper_status_calc_and_set, so this hook returns the result of the last
    // calculation and does not ask the members.
    LAG_RECORD *rec = lag_record(id);
    if (rec == nullptr)
        return LAG_CHECK("NULL == lag_port_data_p");
    uint32_t status = 0;
    lag_read_state(LAG_get_group(id), nullptr, nullptr, &status, nullptr);
    *value = status;
    return OK;
}

// The switch keeps negotiation and duplex in one code: either PORT_AUTO_NEG or a fixed duplex. The
// hooks for both parameters therefore read through here.
int switch_duplex(ENTITY_ID id, uint32_t *code)
{
    if (smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, aggregator(id), code) != 0)
        return lag_unexpected("smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), &data)", __LINE__);
    return OK;
}

int AUTO_NEGOTIATION_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t code = 0;
    if (switch_duplex(id, &code) != OK)
        return ERROR;
    *value = code == PORT_AUTO_NEG ? 1 : 0;
    return OK;
}

// Before the entity is ready a value passes untested, and AUTO_NEGOTIATION_set does nothing with
// it either.
int AUTO_NEGOTIATION_test(ENTITY_ID id, int, uint32_t value)
{
    return ready(id) ? LAG_config_test(id, "auto-negotiation", value) : OK;
}

int AUTO_NEGOTIATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // While the link negotiates, duplex and rate are results and not settings, so they become
    // read-only. With negotiation off the operator may write them. LAG_GROUP_set applies the same
    // rule to a port that has left a LAG.
    for (const char *name : {"duplex", "ethernet-rate"})
        if (DM_SetParamPrivilegeByName(id, name, value == 1 ? RO_LVL : OPERATOR_LVL) != OK)
            return lag_unexpected("DM_SetParamPrivilegeByName(id, name, level)", __LINE__);
    // An unreadable code is taken as still negotiating. Turning negotiation off then writes a
    // fixed duplex and rate instead of assuming that they are in place.
    uint32_t code = PORT_AUTO_NEG;
    if (switch_duplex(id, &code) != OK)
        code = PORT_AUTO_NEG;
    if (value == 1) {
        if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, aggregator(id), PORT_AUTO_NEG) != 0)
            return lag_unexpected("smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), AUTO_NEG)",
                                  __LINE__);
    } else if (code == PORT_AUTO_NEG) {
        // Negotiation has no separate off switch: writing a fixed duplex is what ends it. Full
        // duplex is written, with 1000 for a gigabit LAG and 100 for others. If the switch already
        // held a fixed duplex this branch is skipped and the operator's values stay.
        uint32_t attribute = 1;
        if (read_int(id, "attribute", &attribute) != OK)
            return ERROR;
        if (DM_IntSetByName(id, "duplex", 0, PORT_DUPLEX_FULL, DO_HOOK) != OK ||
            DM_IntSetByName(id, "ethernet-rate", 0, attribute == ATTRIBUTE_GIGABIT ? RATE_1000 : RATE_100, DO_HOOK) !=
                OK)
            return lag_unexpected("DM_IntSetByName(id, DUPLEX / ETHERNET_RATE, DO_HOOK)", __LINE__);
    }
    eth_port_write_needed();
    return OK;
}

int DUPLEX_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t code = 0;
    if (switch_duplex(id, &code) != OK)
        return ERROR;
    // While negotiating, the code says nothing about the duplex, so the value comes from the
    // model. Otherwise the code is the duplex itself, and the comma expression stores it and
    // yields OK.
    return code == PORT_AUTO_NEG ? DM_IntGetByName(id, "duplex", 0, value, DO_MEM) : (*value = code, OK);
}

// Duplex and rate: refused while the LAG negotiates, then within the LAG's limits.
template <const char *const *Name>
int LINK_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // Starting from 0 does not let a failed read pass, because the read result is tested first.
    // Both a failure and active negotiation return ERROR before the limits in LAG_config_test are
    // looked at.
    uint32_t autoneg = 0;
    if (read_int(id, "auto-negotiation", &autoneg) != OK || autoneg == 1)
        return ERROR;
    return LAG_config_test(id, *Name, value);
}
// A string literal cannot be a template argument. The names are kept in these pointers so that
// LINK_test can take their addresses and become one function for duplex and one for rate.
const char *const DUPLEX_NAME = "duplex";
const char *const RATE_NAME = "ethernet-rate";

// Writing a fixed duplex also ends negotiation on the aggregator, since the switch holds both in
// one code. LINK_test therefore refuses this write while the LAG negotiates.
int DUPLEX_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, aggregator(id), value) != 0)
        return lag_unexpected("smi_if_set_duplex (azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)", __LINE__);
    eth_port_write_needed();
    return OK;
}

// The switch knows the bandwidth of the whole aggregator, while the parameter is the rate of one
// member. With two members at 1000 mbps the total is divided by two and read as 1000. A quotient
// that matches no known rate is an error.
int ETHERNET_RATE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t members = 0, bandwidth = 0;
    if (members_of(id, &members) != OK)
        return ERROR;
    if (smi_if_get_bandwidth(azg, aggregator(id), &bandwidth) != 0)
        return lag_unexpected("smi_if_get_bandwidth(azg, ETH_PORT_get_ipi_name(id), &bandwidth)", __LINE__);
    if (eth_port_rate_of_bandwidth(bandwidth / members, 1, value) != OK) {
        log_err("ETH_PORT_ETHERNET_RATE_get: Invalid ethernet rate[%d], valid rates are[%s], [%s] or [%s]",
                int(bandwidth / members), "10mbps", "100mbps", "1000mbps");
        return ERROR;
    }
    return OK;
}

// The reverse of the get: the bandwidth of one member times the number of members. Three members
// at 100 mbps give the aggregator three times that bandwidth. An empty LAG fails in members_of
// before the switch is touched.
int ETHERNET_RATE_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t members = 0, bandwidth = 0;
    if (eth_port_bandwidth_of_rate(value, &bandwidth) != OK || members_of(id, &members) != OK)
        return ERROR;
    if (smi_if_set_bandwidth(azg, aggregator(id), bandwidth * members) != 0)
        return lag_unexpected("smi_if_set_bandwidth(azg, ETH_PORT_get_ipi_name(id), bandwidth)", __LINE__);
    eth_port_write_needed();
    return OK;
}

// Gives the new value to the members so that they stay equal to the LAG, as members_test demands
// of a port that joins. The write runs the port's hook, stores the value and notifies.
int LAG_learning_set(ENTITY_ID id, int, uint32_t value)
{
    const uint32_t lag = LAG_get_group(id);
    return for_members(id, "LAG_learning_set", [&](ENTITY_ID port_id, uint32_t port) {
        if (DM_IntSetByName(port_id, "learning", 0, value, DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY) == OK)
            return OK;
        log_err("LAG_learning_set: Failed to set learning[%s] for Eth-Port num[%d], Eth-Port entity id[%d], from "
                "LAG-port num[%d]",
                value == BRIDGE_ENABLE ? "ENABLE" : "DISABLE", int(port), int(port_id), int(lag));
        return ERROR;
    });
}

int ATTRIBUTE_get(ENTITY_ID id, int, uint32_t *value)
{
    const uint32_t first = LAG_lag_member_first_get(id);
    if (first == 0) {
        log_err("ETH_PORT_ATTRIBUTE_get: Failed to get the first LAG member fot LAG entity id[%d]", int(id));
        return ERROR;
    }
    uint32_t connector = 0;
    if (read_int(id, "connector-type", &connector) != OK)
        return ERROR;
    *value = (first == 1 || first == 2 || first == 8) && connector != CONNECTOR_FX ? 0 : 1;
    return OK;
}

int INTERFACE_INDEX_get(ENTITY_ID id, int, uint32_t *value)
{
    if (smi_if_get_ifindex(azg, VIRTUAL_ROUTER_ID, aggregator(id), value) != 0)
        return lag_unexpected("smi_if_get_ifindex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)", __LINE__);
    return OK;
}

// A hook is not told which parameter it serves, so the name is fixed at compile time. This makes
// one small function per counter out of the shared sum in LAG_if_table_counter_get.
template <const char *const *Name>
int COUNTER_get(ENTITY_ID id, int index, uint32_t *value)
{
    return LAG_if_table_counter_get(id, index, *Name, value);
}
// Defines the name pointers whose addresses COUNTER_get takes as its argument. The macro is
// removed again after the list.
#define LAG_COUNTER(var, text) const char *const var = text;
LAG_COUNTER(IN_OCTETS, "if-table-inoctets")
LAG_COUNTER(IN_UCAST, "if-table-inucastpkts")
LAG_COUNTER(IN_NUCAST, "if-table-innucastpkts")
LAG_COUNTER(IN_DISCARDS, "if-table-indiscards")
LAG_COUNTER(IN_ERRORS, "if-table-inerrors")
LAG_COUNTER(IN_UNKNOWN, "if-table-inunknownprotos")
LAG_COUNTER(OUT_OCTETS, "if-table-outoctets")
LAG_COUNTER(OUT_UCAST, "if-table-outucastpkts")
LAG_COUNTER(OUT_NUCAST, "if-table-outnucastpkts")
LAG_COUNTER(OUT_DISCARDS, "if-table-outdiscards")
LAG_COUNTER(OUT_ERRORS, "if-table-outerrors")
#undef LAG_COUNTER

const ETH_PORT_HOOK LAG_HOOKS[] = {
    {"admin", ADMIN_set, ADMIN_get, ADMIN_test},
    {"oper-status", nullptr, LAG_oper_status_get, nullptr},
    {"auto-negotiation", AUTO_NEGOTIATION_set, AUTO_NEGOTIATION_get, AUTO_NEGOTIATION_test},
    {"duplex", DUPLEX_set, DUPLEX_get, LINK_test<&DUPLEX_NAME>},
    {"ethernet-rate", ETHERNET_RATE_set, ETHERNET_RATE_get, LINK_test<&RATE_NAME>},
    {"learning", LAG_learning_set, nullptr, nullptr},
    {"attribute", nullptr, ATTRIBUTE_get, nullptr},
    {"interface-index", nullptr, INTERFACE_INDEX_get, nullptr},
    {"if-table-inoctets", nullptr, COUNTER_get<&IN_OCTETS>, nullptr},
    {"if-table-inucastpkts", nullptr, COUNTER_get<&IN_UCAST>, nullptr},
    {"if-table-innucastpkts", nullptr, COUNTER_get<&IN_NUCAST>, nullptr},
    {"if-table-indiscards", nullptr, COUNTER_get<&IN_DISCARDS>, nullptr},
    {"if-table-inerrors", nullptr, COUNTER_get<&IN_ERRORS>, nullptr},
    {"if-table-inunknownprotos", nullptr, COUNTER_get<&IN_UNKNOWN>, nullptr},
    {"if-table-outoctets", nullptr, COUNTER_get<&OUT_OCTETS>, nullptr},
    {"if-table-outucastpkts", nullptr, COUNTER_get<&OUT_UCAST>, nullptr},
    {"if-table-outnucastpkts", nullptr, COUNTER_get<&OUT_NUCAST>, nullptr},
    {"if-table-outdiscards", nullptr, COUNTER_get<&OUT_DISCARDS>, nullptr},
    {"if-table-outerrors", nullptr, COUNTER_get<&OUT_ERRORS>, nullptr},
};

// ----- status and alarms

std::atomic<uint32_t> notify_calls{0};

// True while the LAG's alarms must not show: no member, disabled, or the gigabit copper
// LAG of a standby unit without the multi-unit LAG.
bool alarms_masked(ENTITY_ID id, uint32_t lag, int members, uint32_t members_bitmask)
{
    // Stays enabled if the admin cannot be read, so a read failure by itself does not hide alarms.
    uint32_t admin = BRIDGE_ENABLE;
    if (members > 0 && eth_port_read(id, "admin", &admin, DO_DEF) != OK)
        admin = BRIDGE_ENABLE;
    // The member count and the member bits are both asked, and either being empty masks the
    // alarms. This also keeps an empty LAG from showing the loss alarm that
    // LAG_alarms_calc_and_set would choose for it.
    if (members <= 0 || admin != BRIDGE_ENABLE || members_bitmask == 0)
        return true;
    uint32_t mode = 0, connector = 1, attribute = 1;
    // From here on only a standby unit can be masked. A protection mode, connector or attribute
    // that cannot be read leaves the alarms visible.
    if (MATE_IDU_get_protection(nullptr, &mode) != OK || mode != STANDBY)
        return false;
    if (eth_port_read(id, "connector-type", &connector, DO_DEF) != OK ||
        eth_port_read(id, "attribute", &attribute, DO_DEF) != OK)
        return false;
    (void)lag;
    return connector == CONNECTOR_RJ45 && attribute == ATTRIBUTE_GIGABIT &&
           BRIDGE_get_multi_unit_lag_admin() == BRIDGE_DISABLE;
}

int alarm(ENTITY_ID id, uint32_t lag, const char *name, bool raise)
{
    // The alarm text is the LAG number. Twelve characters hold the longest int, a sign with ten
    // digits, and the terminator.
    char text[12];
    std::snprintf(text, sizeof text, "%d", int(lag));
    if (DM_AlarmSetByName(id, name, 1, raise ? ALARM_RAISE : ALARM_CLEAR, text) != OK) {
        log_err("LAG_alarms_set: Failed to set[%s] LAG alarm[%s] for LAG-port num[%d], LAG entity id[%d]",
                raise ? "RAISE" : "CLEAR", name, int(lag), int(id));
        return ERROR;
    }
    return OK;
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run and the caller has
// nothing to release.
std::span<const ETH_PORT_HOOK> LAG_common_hooks() { return LAG_HOOKS; }

int LAG_members_list_get(ENTITY_ID id, int, int len, void *dst)
{
    char text[100] = {};
    for (uint32_t port : lag_members(LAG_get_group(id))) {
        // Seven bytes fit "Eth1  " with its terminator. A two-digit port loses one of the two
        // trailing blanks, which leaves the names still apart.
        char one[7];
        std::snprintf(one, sizeof one, "Eth%d  ", int(port));
        // The limit leaves room for the terminator, so a long member list is cut off at the end of
        // the text and does not run over it.
        std::strncat(text, one, sizeof text - std::strlen(text) - 1);
    }
    // Copies at most 100 bytes, or len if that is smaller. Since the text was zeroed first, the
    // rest after the names is copied as zeros.
    std::memcpy(dst, text, size_t(std::min(len, int(sizeof text))));
    return OK;
}

// Records a member's up or down state in the LAG's bits. LAG status and alarms are not worked out
// here; the calculation functions below read these bits later. A port that is in no LAG is an
// error.
int LAG_lag_member_oper_status_notify(uint32_t port, uint32_t oper)
{
    const uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(port);
    ENTITY_ID lag_id = lag == 0 || lag == LAG_LAST_GROUP ? 0 : LAG_get_entity_id(lag);
    if (lag_id == 0)
        return LAG_CHECK("0 == lag_entity_id");
    const char *text = oper == 1 ? "UP" : "DOWN";
    // Logs one call in twenty to keep the debug output short. The counter is shared by the ports,
    // so the logged calls need not belong to the same one.
    if (++notify_calls % 20 == 0)
        DM_LogMsg(lag_id, LAG_DEBUG_OPER,
                  "LAG_lag_member_oper_status_notify: *** DEBUG ***\tEth-Port num[%d], Oper status[%s]\n", int(port),
                  text);
    if (oper > 1) {
        log_err("LAG_lag_member_oper_status_update: Invalid Oper status[%d], valid range is[%d] to [%d]", int(oper), 0,
                1);
    } else {
        uint32_t members = 0;
        lag_read_state(lag, &members, nullptr, nullptr, nullptr);
        // Port n is bit n - 1, so port 3 is mask 0x4. The state is accepted only if the member bit
        // is set, which ram_db_add does as it finishes a join. Otherwise an oper bit could stand
        // without its member bit, and the comparison of the two masks for the alarms would go
        // wrong.
        if ((members & (1u << (port - 1))) != 0) {
            lag_set_bits(lag, port, true, int(oper));
            return OK;
        }
        log_err("LAG_lag_member_oper_status_update: Eth-Port num[%d] is NOT a member of LAG-port num[%d], LAG entity "
                "id[%d]\n",
                int(port), int(lag), int(lag_id));
    }
    log_err("LAG_lag_member_oper_status_notify: Failed to update lag_members_oper_status_bitmask for LAG-port num[%d], "
            "Eth-Port num[%d], Oper status[%s]",
            int(lag), int(port), text);
    return ERROR;
}

// The LAG is up as long as one member is up. Oper bits of 0x2 with members 0x3 give status 1, and
// 0x0 gives 0. No alarm name is passed along, since the alarms are handled separately.
int LAG_oper_status_calc_and_set(ENTITY_ID id)
{
    const uint32_t lag = LAG_get_group(id);
    uint32_t oper = 0;
    lag_read_state(lag, nullptr, &oper, nullptr, nullptr);
    lag_write_status(lag, oper != 0 ? 1 : 0, nullptr);
    return OK;
}

// No member up means loss, some but not all means degradation, and equal masks mean no alarm. For
// members 0x3, oper 0x0 is loss, 0x1 is degradation and 0x3 is an empty name. Whether the result
// may be shown is left to LAG_alarms_set.
int LAG_alarms_calc_and_set(ENTITY_ID id)
{
    const uint32_t lag = LAG_get_group(id);
    uint32_t members = 0, oper = 0;
    lag_read_state(lag, &members, &oper, nullptr, nullptr);
    const char *name = oper == 0 ? LOSS : oper != members ? DEGRADATION : "";
    return LAG_alarms_set(lag, name);
}

// Moves the LAG from the alarm it shows to the named one, where an empty name means none. The name
// is stored only when the alarm calls succeed, so after a failure the next call still starts from
// the old alarm and tries again.
int LAG_alarms_set(uint32_t lag, const char *name)
{
    const int members = LAG_lag_members_num_get(lag);
    if (members < 0) {
        log_err("LAG_alarms_set: LAG-port num[%d] contains[%d] LAG members", int(lag), members);
        return ERROR;
    }
    ENTITY_ID id = LAG_get_entity_id(lag);
    uint32_t members_bitmask = 0, status = 0;
    char current[50] = {};
    lag_read_state(lag, &members_bitmask, nullptr, &status, current);
    // While masked, the recorded alarm is cleared and the new one is not raised, but its name is
    // still recorded below. The raise in the other branch does not depend on the recorded name, so
    // the alarm appears at the first call after the mask is lifted.
    if (alarms_masked(id, lag, members, members_bitmask)) {
        if (current[0] != '\0' && alarm(id, lag, current, false) != OK)
            return ERROR;
    } else {
        // The new alarm is raised before the old one is cleared, so going from degradation to loss
        // leaves no moment without an alarm. If both names are equal the clear is skipped;
        // otherwise it would remove the alarm just raised.
        if (name[0] != '\0' && alarm(id, lag, name, true) != OK)
            return ERROR;
        if (current[0] != '\0' && std::strcmp(current, name) != 0 && alarm(id, lag, current, false) != OK)
            return ERROR;
    }
    // The status goes back as it was read, so this call changes only the recorded alarm name.
    lag_write_status(lag, status, name);
    return OK;
}

// Applies the limits that the LAG's connector and attribute put on its own settings. A refusal is
// a plain ERROR without a reason code. A name other than the four handled here is logged and
// refused.
int LAG_config_test(ENTITY_ID id, const char *name, uint32_t value)
{
    DM_LogMsg(id, LAG_DEBUG,
              "LAG_config_test: *** DEBUG ***\tConfiguration test for LAG entity id[%d], parameter name[%s], "
              "value[%d]\n",
              int(id), name, int(value));
    uint32_t connector = 0, attribute = 0;
    if (eth_port_read(id, "connector-type", &connector, DO_DEF) != OK ||
        eth_port_read(id, "attribute", &attribute, DO_DEF) != OK)
        return LAG_CHECK("OK != err");
    const std::string n = name;
    // A radio LAG cannot negotiate, so only 0 is accepted there. Other connectors accept both
    // values.
    if (n == "auto-negotiation")
        return value != 0 && connector == CONNECTOR_RADIO ? ERROR : OK;
    if (n == "ethernet-rate") {
        // A copper LAG that is not gigabit cannot run at 1000, and optical and radio LAGs run at
        // nothing else. So 1000 is refused on a fast rj-45 LAG, and 100 is refused on an optical
        // one.
        if (value == RATE_1000 && connector == CONNECTOR_RJ45 && attribute != ATTRIBUTE_GIGABIT)
            return ERROR;
        return value != RATE_1000 && (connector == CONNECTOR_OPTICAL || connector == CONNECTOR_RADIO) ? ERROR : OK;
    }
    // A LAG with the radio must stay enabled, which matches LAG_lag_member_add refusing the radio
    // in a disabled LAG. During initialisation the value is let through.
    if (n == "admin")
        return value == BRIDGE_DISABLE && connector == CONNECTOR_RADIO && GLOBAL_IsEntityInInit(id) != 1 ? ERROR : OK;
    if (n == "duplex")
        return value == PORT_DUPLEX_FULL ? OK : ERROR;
    log_err("LAG_config_test: Invalid param name[%s]; valid params are [%s], [%s], [%s], [%s]", name, "admin",
            "auto-negotiation", "ethernet-rate", "duplex");
    return ERROR;
}

int LAG_admin_set(ENTITY_ID id, uint32_t value)
{
    const char *text = value == BRIDGE_ENABLE ? "ENABLE" : "DISABLE";
    const uint32_t lag = LAG_get_group(id);
    DM_LogMsg(id, LAG_DEBUG, "LAG_admin_set: *** DEBUG ***\tSet LAG members admin[%s], for LAG entity id[%d]\n", text,
              int(id));
    return for_members(id, "LAG_admin_set", [&](ENTITY_ID port_id, uint32_t port) {
        // The radio keeps its own admin and counts as done, so the walk goes on to the next
        // member.
        if (LAG_lag_member_connector_type_get(port) == CONNECTOR_RADIO)
            return OK;
        if (DM_IntSetByName(port_id, "admin", 0, value, DO_DEF) == OK)
            return OK;
        log_err("LAG_lag_member_admin_set: Failed to set admin[%s] for Eth-Port num[%d], Eth-Port entity id[%d]", text,
                int(port), int(port_id));
        log_err("LAG_admin_set: Failed to set admin[%s] for Eth-Port num[%d], Eth-Port entity id[%d], from LAG-port "
                "num[%d]",
                text, int(port), int(port_id), int(lag));
        return ERROR;
    });
}

// Hands the service type to the members with DO_MEM and DO_NOTIFY. Unlike the learning setting, it
// is written without DO_FILE and DO_HOOK.
int LAG_port_service_type_set(ENTITY_ID id, int, uint32_t value)
{
    const uint32_t lag = LAG_get_group(id);
    return for_members(id, "LAG_port_service_type_set", [&](ENTITY_ID port_id, uint32_t port) {
        if (DM_IntSetByName(port_id, "port-service-type", 0, value, DO_MEM | DO_NOTIFY) == OK)
            return OK;
        log_err("LAG_port_service_type_set: Failed to set port-service-type[%s] for Eth-Port num[%d], Eth-Port entity "
                "id[%d], from LAG-port num[%d]",
                value == 0 ? "service-network-point" : "service-access-point", int(port), int(port_id), int(lag));
        return ERROR;
    });
}

// Adds up one counter over the members. The sum is 32 bits wide and wraps like the counters
// themselves: 4294967290 plus 10 gives 4. The result is stored only if each member could be read,
// so a partial sum is not handed out. A LAG without members gives 0.
int LAG_if_table_counter_get(ENTITY_ID id, int, const char *name, uint32_t *sum)
{
    uint32_t total = 0;
    int err = for_members(id, "LAG_if_table_counters_get", [&](ENTITY_ID port_id, uint32_t) {
        uint32_t v = 0;
        if (eth_port_read(port_id, name, &v, DO_DEF) != OK)
            return LAG_CHECK("OK != err");
        total += v;
        return OK;
    });
    if (err != OK)
        return ERROR;
    *sum = total;
    return OK;
}

int LAG_provider_ethertype_set(uint32_t lag, uint32_t ethertype)
{
    ENTITY_ID id = LAG_get_entity_id(lag);
    // A LAG that has no entity or is asleep needs no ethertype now, and this counts as success.
    // ram_db_add calls here again when a first member wakes the LAG.
    if (id == 0 || sDM_IsEntityInhibit(id) != 0)
        return OK;
    uint32_t type = 0;
    if (read_int(id, "type", &type) != OK)
        return ERROR;
    if (type != TYPE_PROVIDER)
        return OK;
    const char *name = LAG_lag_port_ipi_name_get(lag);
    // The switch takes a 16-bit ethertype, hence the cast. Failure is a negative result here,
    // while the other switch calls in these hooks are tested for nonzero.
    if (smi_svlan_set_port_ether_type(azg, name, uint16_t(ethertype)) < 0) {
        log_err("LAG_provider_ethertype_set: Failed in smi_svlan_set_port_ether_type() for LAG-port num[%d], "
                "ifname[%s], ethertype[%d]",
                int(lag), name, int(ethertype));
        return ERROR;
    }
    return OK;
}

// Clears the statistics of the aggregator itself; the buffers of the member ports are reset by
// LAG_rmon_lag_members_buffer_clear. A number outside 1 to LAG_GROUPS is an error, but a valid LAG
// that is asleep has nothing to clear and gives OK.
int LAG_rmon_statistics_clear(uint32_t lag)
{
    if (lag < 1 || lag > LAG_GROUPS) {
        log_err("LAG_rmon_statistics_clear: Invalid LAG-port num[%d], valid range is[%d] to [%d]", int(lag), 1,
                int(LAG_GROUPS));
        return ERROR;
    }
    ENTITY_ID id = LAG_get_entity_id(lag);
    DM_LogMsg(id, LAG_DEBUG, "LAG_rmon_statistics_clear: *** DEBUG ***\tClear RMON stats for LAG-port num[%d]\n",
              int(lag));
    if (id == 0 || sDM_IsEntityInhibit(id) != 0)
        return OK;
    const char *name = LAG_lag_port_ipi_name_get(lag);
    if (ETH_PORT_ipi_clear_statistics(id, name) != OK) {
        log_err("LAG_rmon_statistics_clear: Failed to clear RMON stats for LAG entity id[%d], LAG-port name[%s], "
                "LAG-port num[%d]",
                int(id), name, int(lag));
        return ERROR;
    }
    return OK;
}

int LAG_rmon_lag_members_buffer_clear(ENTITY_ID id)
{
    DM_LogMsg(id, LAG_DEBUG, "LAG_rmon_lag_members_buffer_clear: *** DEBUG ***\tClear RMON buffres for LAG entity id[%d]\n",
              int(id));
    const uint32_t lag = LAG_get_group(id);
    return for_members(id, "LAG_rmon_lag_members_buffer_clear", [&](ENTITY_ID port_id, uint32_t port) {
        // Feeding a block of zeros through the normal update resets the member's buffers without a
        // separate clearing path.
        const smi_if_stats zeros{};
        int err = ETH_PORT_update_if_rmon_stat(port_id, &zeros);
        // The utilization step is left out for the radio port and on units without that parameter.
        // It is also skipped if the update above failed, so err still holds the first failure.
        if (err == OK && port != uint32_t(ETH_RADIO_PORT) && MK_UnitHas(ETH_PORT, "port-utilization-pm-15"))
            err = DM_PMSetIDFByName(port_id, "port-utilization-pm-15", 1);
        if (err == OK)
            return OK;
        log_err("LAG_rmon_lag_members_buffer_clear: Failed to reset RMON buffers for Eth-Port num[%d], Eth-Port entity "
                "id[%d], from LAG-port num[%d]",
                int(port), int(port_id), int(lag));
        return ERROR;
    });
}
