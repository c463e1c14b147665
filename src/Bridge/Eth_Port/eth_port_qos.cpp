// The port's QoS settings: how received frames are classified (trust, default priority, VLAN
// and destination-MAC overrides), the p-bit regeneration view, the scheduling scheme of the
// four egress queues (common group: eth-port and lag-port), and on the eth-ports the
// ingress policer's name and the egress shaper.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "Radio/Radio.h"
#include "engine/dm_error.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Connects the QoS parameters named in QOS_HOOKS to the switch, translating between parameter
// values and the switch's codes on the way in and out. Get hooks read the switch back, and turn to
// the stored parameter only for the rate of a shaper that is off. A typical set leaves an entity
// that is not ready alone with OK, refuses a port configured through its LAG where that applies,
// makes its switch calls and ends with eth_port_write_needed(). The shaper's switch and its rate
// are two parameters over one switch setting, so their hooks read each other's stored values.
constexpr uint32_t TYPE_CUSTOMER = 3, ENHANCED_TM_ENABLE = 2;
constexpr uint32_t DEBUG_SCHEDULING = 0x40000000u, DEBUG_SHAPER = 0x80000000u;
constexpr const char *ENHANCED_TM_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin";

// Trust state and force-trust-CoS of each "qos-classify-initial" value.
constexpr int TRUST[] = {SMI_QOS_TRUST_DSCP, SMI_QOS_TRUST_8021P, SMI_QOS_TRUST_BOTH, SMI_QOS_TRUST_BOTH,
                         SMI_QOS_TRUST_NONE};
// Overrides: values 1 and 2 are exchanged between the parameter and the switch (both ways).
constexpr uint32_t OVERRIDE[] = {0, 2, 1, 3};
// The strict-queue mask the switch reads back for each scheme.
constexpr uint32_t SCHEME_MASK[] = {15, 8, 12, SMI_QOS_STRICT_QUEUE_NONE};

const char *name_of(ENTITY_ID id) { return ETH_PORT_get_ipi_name(id); }
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }
bool is_lag(ENTITY_ID id) { return LAG_is_lag_entity(id) == 1; }
// A port in a LAG is configured through its LAG: DM error 6126.
bool lag_member(ENTITY_ID id)
{
    // A LAG entity is sorted out first, so the port number lookup and the membership check run
    // only for plain ports.
    return !is_lag(id) && LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK;
}

// Hides a return: the enclosing function must return int, and it ends with the result of
// eth_port_unexpected, which is given the text of the failed call. Switch calls made earlier in
// that function stay applied, and its closing eth_port_write_needed() is not reached.
#define QOS_TRY(expr)                                   \
    do {                                                \
        if ((expr) != 0)                                \
            return eth_port_unexpected(#expr, __LINE__); \
    } while (0)

// The traffic manager of the radio port; a unit without its instance has none, a read
// failure of the instance is logged, and both count as disabled.
uint32_t enhanced_tm_admin()
{
    uint32_t admin = 0;
    ENTITY_ID tm = 0;
    // A disabled radio or a missing instance is a normal state here, so it gives 0 without a log
    // entry.
    if (RADIO_is_enabled() != 1 || DM_EntityFind("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm", &tm) != OK)
        return 0;
    // The privilege is raised for this one read and put back before the result is looked at, so
    // the failure path restores it too.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet(ENHANCED_TM_ADMIN, &admin, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        eth_port_unexpected("DM_IntGet(\"/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin\")", __LINE__);
        return 0;
    }
    return admin;
}

// ----- classification

int CLASSIFY_INITIAL_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t trust = 0;
    QOS_TRY(smi_qos_get_trust_state(azg, name_of(id), &trust));
    // Parameter values 2 and 3 share the trust state BOTH and differ only in the force-trust-CoS
    // flag, which is why that state alone needs a second read. After a set of 3 the switch holds
    // BOTH with flag 1, which reads back as 3.
    switch (trust) {
    case SMI_QOS_TRUST_DSCP: *value = 0; return OK;
    case SMI_QOS_TRUST_8021P: *value = 1; return OK;
    case SMI_QOS_TRUST_NONE: *value = 4; return OK;
    case SMI_QOS_TRUST_BOTH: {
        uint8_t force = 0;
        QOS_TRY(smi_qos_get_force_trust_cos(azg, name_of(id), &force));
        *value = force != 0 ? 3 : 2;
        return OK;
    }
    // An unknown trust state fails without writing *value.
    default: return ERROR;
    }
}

int CLASSIFY_INITIAL_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // The upper bound protects TRUST, which has five entries for values 0 to 4.
    if (lag_member(id) || value > 4)
        return ERROR;
    QOS_TRY(smi_qos_set_trust_state(azg, name_of(id), TRUST[value]));
    // The flag is written only for the two values that use BOTH. For the others it keeps its
    // earlier content, which does no harm because the get hook reads it only under BOTH.
    if (value == 2 || value == 3)
        QOS_TRY(smi_qos_set_force_trust_cos(azg, name_of(id), value == 3 ? 1 : 0));
    eth_port_write_needed();
    return OK;
}

// Folds the switch's eight user priorities into four classes, two priorities to a class:
// priorities 4 and 5 both read as 2. A priority above 7 is an error.
int CLASSIFY_DEFAULT_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t priority = 0;
    QOS_TRY(smi_qos_get_default_user_priority(azg, name_of(id), &priority));
    if (priority > 7)
        return ERROR;
    *value = priority / 2;
    return OK;
}

// Here the LAG check comes before the readiness check, so a LAG member is refused even while the
// entity is not ready.
int CLASSIFY_DEFAULT_set(ENTITY_ID id, int, uint32_t value)
{
    if (lag_member(id))
        return ERROR;
    if (!ready(id))
        return OK;
    if (value > 3)
        return ERROR;
    // Writes the upper priority of the pair: value 2 becomes priority 5, and the get hook's 5 / 2
    // gives 2 again.
    QOS_TRY(smi_qos_set_default_user_priority(azg, name_of(id), int(value * 2 + 1)));
    eth_port_write_needed();
    return OK;
}

// The parameter's index starts at 1 and the switch's priority at 0, so index 1 asks for the
// regeneration of priority 0.
int PRIO_REMAP_get(ENTITY_ID id, int index, uint32_t *value)
{
    QOS_TRY(smi_vlan_port_get_regen_user_priority(azg, name_of(id), index - 1, value));
    return OK;
}

// One table serves both directions because exchanging 1 and 2 undoes itself: 1 is written as 2,
// and 2 reads back as 1. The check keeps an unexpected switch mode from indexing past its four
// entries.
int override_of(uint32_t mode, uint32_t *value)
{
    if (mode > 3)
        return ERROR;
    *value = OVERRIDE[mode];
    return OK;
}

// Both overrides: read and mapped back; the DA override's refused set is only logged.
template <int (*GET)(smi_api_client *, const char *, uint32_t *)>
int override_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t mode = 0;
    if (GET(azg, name_of(id), &mode) != 0)
        return eth_port_unexpected("smi_qos_get_port_priority_override(azg, ETH_PORT_get_ipi_name(id), &mode)",
                                   __LINE__);
    return override_of(mode, value);
}

// FATAL decides what a refusal by the switch means. When true, the set fails; when false, it
// carries on after the log entry, still asks for the write and returns OK.
template <int (*SET)(smi_api_client *, const char *, int), bool FATAL>
int override_set(ENTITY_ID id, int, uint32_t value)
{
    if (lag_member(id))
        return ERROR;
    if (!ready(id))
        return OK;
    if (value > 3)
        return ERROR;
    if (SET(azg, name_of(id), int(OVERRIDE[value])) != 0) {
        eth_port_unexpected("smi_qos_set_port_priority_override(azg, ETH_PORT_get_ipi_name(id), mode)", __LINE__);
        if (FATAL)
            return ERROR;
    }
    eth_port_write_needed();
    return OK;
}

// A port of customer type accepts only value 0, while other types may take any override. The type
// is read only once the entity is ready.
int VID_OVERRIDE_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t type = 0;
    if (eth_port_read(id, "type", &type, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, TYPE, 0, &type, DO_DEF)", __LINE__);
    return type == TYPE_CUSTOMER && value != 0 ? ERROR : OK;
}

// ----- scheduling

int SCHEDULING_get(ENTITY_ID id, int, uint32_t *value)
{
    // Looks the mask up in SCHEME_MASK, where the position is the scheme: mask 12 is found at
    // index 2 and gives scheme 2. A mask that fits no scheme is an error.
    uint8_t mask = 0;
    QOS_TRY(smi_qos_get_port_scheduling(azg, name_of(id), &mask));
    for (uint32_t scheme = 0; scheme < 4; ++scheme)
        if (SCHEME_MASK[scheme] == mask) {
            *value = scheme;
            return OK;
        }
    return ERROR;
}

// With the radio port's traffic manager enabled, the radio port (or a LAG of radio
// connector) keeps all queues strict.
int SCHEDULING_test(ENTITY_ID id, int, uint32_t value)
{
    // Value 0 is the all-strict scheme that the traffic manager rule demands, so it passes before
    // the traffic manager is read.
    if (!ready(id) || value == 0 || enhanced_tm_admin() != ENHANCED_TM_ENABLE)
        return OK;
    // A plain port is recognised by its number; a LAG has to be judged by its connector type
    // instead.
    if (!is_lag(id))
        return eth_port_of(id) == ETH_RADIO_PORT ? ERROR : OK;
    uint32_t connector = 0;
    if (eth_port_read(id, "connector-type", &connector, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, CONNECTOR_TYPE, 0, &connector, DO_DEF)", __LINE__);
    return connector == CONNECTOR_RADIO ? ERROR : OK;
}

// Does nothing when the stored scheme already equals the new one, which spares the queues the
// intermediate states of schemes 1 and 2. This comes before the readiness and LAG checks, so an
// unchanged value succeeds on a LAG member too. If the stored value cannot be read, the set goes
// ahead.
int SCHEDULING_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t old = 0;
    if (eth_port_read(id, "qos-scheduling-scheme", &old, DO_MEM) == OK && old == value) {
        DM_LogMsg(id, DEBUG_SCHEDULING, "QOS_SCHEDULING_SCHEME_set: old_scheme = new_scheme\n");
        return OK;
    }
    if (!ready(id))
        return OK;
    if (lag_member(id))
        return ERROR;
    const char *name = name_of(id);
    switch (value) {
    // Mask 15 has the bits of all four queues set, so every queue is strict.
    case 0: QOS_TRY(smi_qos_set_port_scheduling(azg, name, 15)); break;
    case 1:
        // Strictness is first taken from all queues, so that those left strict by an earlier
        // scheme do not stay so. A failure of this step is only logged, while the next one decides
        // the result. Queue 3 alone then matches mask 8 in SCHEME_MASK.
        if (smi_qos_set_port_scheduling(azg, name, SMI_QOS_STRICT_QUEUE_NONE) != 0)
            eth_port_unexpected("smi_qos_set_port_scheduling(azg, ifname, SMI_QOS_STRICT_QUEUE_NONE)", __LINE__);
        QOS_TRY(smi_qos_set_port_scheduling(azg, name, 3));
        break;
    case 2:
        if (smi_qos_set_port_scheduling(azg, name, SMI_QOS_STRICT_QUEUE_NONE) != 0)
            eth_port_unexpected("smi_qos_set_port_scheduling(azg, ifname, SMI_QOS_STRICT_QUEUE_NONE)", __LINE__);
        // Queue 3 and then queue 2 are made strict in separate calls; together they match mask 12
        // (8 + 4) in SCHEME_MASK.
        QOS_TRY(smi_qos_set_port_scheduling(azg, name, 3));
        QOS_TRY(smi_qos_set_port_scheduling(azg, name, 2));
        break;
    case 3: QOS_TRY(smi_qos_set_port_scheduling(azg, name, SMI_QOS_STRICT_QUEUE_NONE)); break;
    default: return ERROR;
    }
    eth_port_write_needed();
    return OK;
}

// ----- egress shaper

int SHAPER_get(ENTITY_ID id, int, uint32_t *value)
{
    // The switch has no separate on/off flag here: any rate above 0 counts as on.
    uint32_t rate = 0, unit = 0;
    QOS_TRY(smi_qos_get_traffic_shape(azg, name_of(id), &rate, &unit));
    *value = rate > 0 ? 1 : 0;
    return OK;
}

// Turning the shaper off removes the shape from the port; turning it on programs the rate held in
// the rate parameter.
int SHAPER_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (eth_port_of(id) == ETH_RADIO_PORT && RADIO_is_enabled() == 1) {
        const uint32_t admin = enhanced_tm_admin();
        // Only turning on is refused, so a shaper on the radio port can still be turned off while
        // the traffic manager is enabled.
        const bool refused = value == 1 && admin == ENHANCED_TM_ENABLE;
        DM_LogMsg(id, DEBUG_SHAPER, "ADMIN_set: Get ETM admin = %s, Shaper = %s, err = %s",
                  admin == ENHANCED_TM_ENABLE ? "ENABLE" : "DISABLE", value == 1 ? "ON" : "OFF",
                  refused ? "ERROR" : "OK");
        if (refused) {
            DM_ErrnoSet(DM_ERR_SHAPER_RADIO_TM);
            return ERROR;
        }
    }
    if (value == 0) {
        QOS_TRY(smi_qos_unset_traffic_shape(azg, name_of(id)));
    } else {
        uint32_t rate = 0;
        // The rate must come from the stored parameter, because a shaper that is off has no rate
        // in the switch to return to.
        if (eth_port_read(id, "qos-egress-shaper-rate", &rate, DO_MEM) != OK)
            return eth_port_unexpected("DM_IntGetByName(id, QOS_EGRESS_SHAPER_RATE, 0, &rate, DO_MEM)", __LINE__);
        QOS_TRY(smi_qos_set_traffic_shape(azg, name_of(id), rate, SMI_QOS_RATE_BPS));
    }
    eth_port_write_needed();
    return OK;
}

int SHAPER_RATE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t rate = 0, unit = 0;
    QOS_TRY(smi_qos_get_traffic_shape(azg, name_of(id), &rate, &unit));
    if (unit != SMI_QOS_RATE_BPS)
        return ERROR;
    // Rate 0 means that the shaper is off, so the configured rate is shown from the stored
    // parameter instead of 0.
    if (rate == 0)
        return eth_port_read(id, "qos-egress-shaper-rate", value, DO_MEM);
    *value = rate;
    return OK;
}

int SHAPER_RATE_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id) || BRIDGE_qos_rate_on_step(value))
        return OK;
    DM_ErrnoSet(DM_ERR_RATE_STEP);
    return ERROR;
}

int SHAPER_RATE_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t on = 0;
    if (eth_port_read(id, "qos-egress-shaper", &on, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, QOS_EGRESS_SHAPER, 0, &shaper, DO_DEF)", __LINE__);
    // With the shaper off the rate must not reach the switch, where any rate above 0 would turn
    // shaping on. SHAPER_set picks up the stored rate later.
    if (on == 0)
        return OK;
    QOS_TRY(smi_qos_set_traffic_shape(azg, name_of(id), value, SMI_QOS_RATE_BPS));
    eth_port_write_needed();
    return OK;
}

// A policy-map name as a set gives it: up to its terminator, within its length.
std::string policy_name(int len, const void *data)
{
    const char *text = static_cast<const char *>(data);
    // strnlen stops at the length given, so data without a terminator is not overrun, and a length
    // of zero or less gives an empty name.
    return std::string(text, strnlen(text, size_t(len > 0 ? len : 0)));
}

// Each row is name, set, get and test, with nullptr where there is no such hook. The policer
// name's hooks take a buffer and a length instead of a uint32_t, so they stand outside this table.
const ETH_PORT_HOOK QOS_HOOKS[] = {
    {"qos-classify-initial", CLASSIFY_INITIAL_set, CLASSIFY_INITIAL_get, nullptr},
    {"qos-classify-default", CLASSIFY_DEFAULT_set, CLASSIFY_DEFAULT_get, nullptr},
    {"qos-vlan-pbits-prio-remap", nullptr, PRIO_REMAP_get, nullptr},
    {"qos-classify-vid-override", override_set<smi_qos_set_port_vlan_priority_override, true>,
     override_get<smi_qos_get_port_vlan_priority_override>, VID_OVERRIDE_test},
    {"qos-classify-mac-da-override", override_set<smi_qos_set_port_da_priority_override, false>,
     override_get<smi_qos_get_port_da_priority_override>, nullptr},
    {"qos-scheduling-scheme", SCHEDULING_set, SCHEDULING_get, SCHEDULING_test},
    {"qos-egress-shaper", SHAPER_set, SHAPER_get, nullptr},
    {"qos-egress-shaper-rate", SHAPER_RATE_set, SHAPER_RATE_get, SHAPER_RATE_test},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_qos_hooks() { return QOS_HOOKS; }

// The allowed step grows with the rate: multiples of 64 from 64 to 999, of 1000 up to 100000 and
// of 10000 up to 1000000. So 960 and 1000 pass, 992 does not, and 110000 passes where 105000
// fails.
bool BRIDGE_qos_rate_on_step(uint32_t rate)
{
    if (rate < 64)
        return false;
    if (rate <= 999)
        return rate % 64 == 0;
    if (rate <= 100000)
        return rate % 1000 == 0;
    return rate <= 1000000 && rate % 10000 == 0;
}

int QOS_POLICER_NAME_get(ENTITY_ID id, int, int len, void *dst)
{
    char pmap[SMI_QOS_NAME_SIZE + 1] = "";
    int err = smi_qos_get_port_service_policy(azg, name_of(id), pmap);
    if (err != 0) {
        log_err("QOS_POLICER_NAME_get: ERROR=%d for %s\n", err, name_of(id));
        return ERROR;
    }
    // A name that does not fit is cut to len - 1 characters and still terminated.
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", pmap);
    return OK;
}

// Looks the name up among the switch's policy maps. Only success or failure matters, so any failed
// lookup is reported as a missing policer and the map that was read is dropped.
int QOS_POLICER_NAME_test(ENTITY_ID id, int, int len, const void *data)
{
    if (!ready(id))
        return OK;
    smi_qos_pmap pmap{};
    if (smi_qos_get_policy_map(azg, policy_name(len, data).c_str(), &pmap) == 0)
        return OK;
    DM_ErrnoSet(DM_ERR_NO_POLICER);
    return ERROR;
}

int QOS_POLICER_NAME_set(ENTITY_ID id, int, int len, const void *data)
{
    if (!ready(id))
        return OK;
    QOS_TRY(smi_qos_set_port_service_policy(azg, name_of(id), policy_name(len, data).c_str()));
    eth_port_write_needed();
    return OK;
}
