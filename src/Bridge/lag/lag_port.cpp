// The link aggregation groups "lag-port" 1..3: the entity type with its parameters, alarms
// and commands, the three instances, the membership model the switching daemons' static
// aggregators are mirrored in, the Init that reads the members back from the daemons, the
// per-tick Compute, the Notify callback, the queries the ports, the bridge and their
// neighbours ask, and the bridge's two LAG parameters.
#include "Bridge/lag/lag.h"
#include "Bridge/lag/lag_port_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Keeps the link aggregation groups' membership in one mutex-protected model and ties it to the
// parameter engine and the switching daemons. Init enters the LAG in the model, attaches its
// record, subscribes, and then reads the daemon's members back by setting each port's "lag-port"
// parameter. After that, Compute refreshes status and alarms on each tick, and Notify reacts to
// parameter changes and renews the inhibit rules of a LAG that has members. The small lag_ helpers
// are the access path to the lists, tables and bitmasks; they take the mutex themselves and must
// not be called with it held. The queries answer partly from the model and partly from the live
// parameters.
const char *const MODULE_FILE = "../Bridge/lag";
const char *const LAG_NAMES[] = {nullptr, "sa1", "sa2", "sa3"};
constexpr int MEMBER_NAME = 20, MEMBER_NAMES = 120;
constexpr uint32_t APPLICATION_METRO = 3;

// The module's state: the LAG entity table, the member records (port -> LAG), the
// previous-LAG table and per LAG its member list and record fields that the ticks change.
struct Model {
    // Not recursive: lag_record, LAG_is_lag_entity and the helpers lock it themselves, so calling
    // one of them while holding it would deadlock.
    std::mutex mutex;
    // Filled by each LAG's Init and 0 before that. Index 0 is unused here and in the other arrays,
    // so LAG and port numbers index them directly.
    std::array<ENTITY_ID, LAG_GROUPS + 1> entity{};
    // Holds the same membership as list, seen from the port. The two are written by separate
    // helpers, so whoever changes one must change the other.
    std::array<uint32_t, LAG_PORTS + 1> member{};
    std::array<uint32_t, LAG_PORTS + 1> previous{};
    // Members in the order they were added; the front one is what LAG_lag_member_first_get
    // returns.
    std::array<std::vector<uint32_t>, LAG_GROUPS + 1> list;
    // The start-up read of the members: adds touch only the model.
    bool reading = false;
};
Model model;

bool valid_lag(uint32_t lag) { return lag >= 1 && lag <= LAG_GROUPS; }
bool valid_port(uint32_t port) { return port >= 1 && port <= LAG_PORTS; }

// Logs the bad number with its valid range and returns ERROR; the queries ignore that result and
// return their own "no answer" value.
int invalid(const char *func, const char *what, uint32_t value, uint32_t low, uint32_t high)
{
    log_err("%s: Invalid %s num[%d], valid range is[%d] to [%d]", func, what, int(value), int(low), int(high));
    return ERROR;
}

// ----- parameters, alarms, events

const char *const LOAD_BALANCE[] = {"simple-xor", "hash"};
// The position is the LAG number, with 0 for a port in no LAG.
const char *const GROUPS[] = {"not-aggregated", "group-1", "group-2", "group-3"};

// While the entity is not ready the value is accepted without a call to the switch.
int LAG_load_balance_set(ENTITY_ID id, int, uint32_t value)
{
    if (!GLOBAL_IsEntityReady(id))
        return OK;
    if (value > 1) {
        log_err("LAG_load_balance_set: Invalid load-balance val[%d], valid range is[%d] to [%d]", int(value), 0, 1);
        return ERROR;
    }
    if (smi_bridge_set_load_balancing(azg, IPI_BRIDGE_NAME, value != 0 ? 1 : 0) != 0)
        return lag_unexpected("smi_bridge_set_load_balancing(azg, IPI_BRIDGE_NAME, val)", __LINE__);
    return OK;
}

int LAG_load_balance_get(ENTITY_ID, int, uint32_t *value)
{
    uint32_t mode = 0;
    if (smi_bridge_get_load_balancing(azg, IPI_BRIDGE_NAME, &mode) != 0)
        return lag_unexpected("smi_bridge_get_load_balancing(azg, IPI_BRIDGE_NAME, &val)", __LINE__);
    // The caller's value is written only after this range check, so it stays unchanged on any
    // error.
    if (mode > 1) {
        log_err("LAG_load_balance_get: Invalid load-balance val[%d], valid range is[%d] to [%d]", int(mode), 0, 1);
        return ERROR;
    }
    *value = mode;
    return OK;
}

const DM_INT_DESC load_balance_desc = {LAG_load_balance_set, LAG_load_balance_get, nullptr, 1, 0, 1, 0, 2,
                                       LOAD_BALANCE, 0, nullptr};
const DM_INT_DESC ports_max_desc = {nullptr, nullptr, nullptr, 3, 0, 3, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC members_max_desc = {nullptr, nullptr, nullptr, 5, 1, 5, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC group_desc = {LAG_GROUP_set, nullptr, LAG_GROUP_test, 0, 0, 3, 0, 4, GROUPS, 0, nullptr};
const DM_BUFFER_DESC members_list_desc = {100, nullptr, LAG_members_list_get, nullptr, "", 0, nullptr};

const MK_PARAM load_balance_rows[] = {
    MK_Int("lag-load-balance", "LAG load balance",
           PARAM_SYS_CONFIG | PARAM_GETBYHOOK | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM, OPERATOR_LVL,
           &load_balance_desc),
};
const MK_PARAM ports_max_rows[] = {
    MK_Int("lag-ports-max-number", "max number of LAG-ports in a bridge", PARAM_GETBYHOOK, INTERNAL_LVL,
           &ports_max_desc),
};
const MK_PARAM group_rows[] = {
    MK_Int("lag-port", "port aggregation group",
           PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM | TRAFFIC_PARAM, OPERATOR_LVL,
           &group_desc),
};
const MK_PARAM lag_params[] = {
    MK_Text("lag-members-list", "list of LAG members which are associated with the LAG-port", PARAM_GETBYHOOK,
            RO_LVL, &members_list_desc),
    MK_Int("lag-members-max-number", "max number of members in a LAG-port", PARAM_GETBYHOOK, INTERNAL_LVL,
           &members_max_desc),
};

const DM_ALARM_DESC lag_alarm_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0,
                                      nullptr};
const MK_ALARM lag_alarms[] = {MK_Alarm("lag-degradation-alarm", &lag_alarm_desc),
                               MK_Alarm("lag-loss-alarm", &lag_alarm_desc)};

// The number in each row comes back as the cookie in LAG_notifications. A new row needs a case
// there, or its notifications end in the invalid-cookie error.
const MK_SUBSCRIPTION lag_subscriptions[] = {
    {"bridge", "actual-ethernet-application", 1}, {"bridge", "stp-protocol", 2}, {LAG_PORT, "type", 3},
    {ETH_PORT, "lag-port", 21},                   {LAG_PORT, "port-service-type", 25},
    {LAG_PORT, "auto-negotiation", 24},
};

// ----- Init

void release(ENTITY_ID id, LAG_RECORD *rec)
{
    // The pointer is detached before the delete, so that lag_record and the helpers find null
    // instead of a freed record. The LAG's id stays in model.entity, which is why they check for
    // null user data as well.
    DM_SetUserData(id, nullptr);
    delete rec;
}

// Rebuilds the model's member list from the daemon's static aggregator. The lag must already be
// valid, as it indexes LAG_NAMES unchecked. An aggregator without members is no error: the LAG
// just gets inhibited. If a member fails, the ones added before it stay in the model.
int LAG_read_conf(ENTITY_ID id, uint32_t lag)
{
    const char *name = LAG_NAMES[lag];
    uint32_t count = 0;
    int ret = smi_if_get_aggregate_count(azg, name, &count);
    uint8_t names[MEMBER_NAMES] = {};
    if (ret == 0 && count != 0) {
        ret = smi_if_get_aggregate_members(azg, name, names);
        if (ret != 0)
            log_err("LAG_ipi_wrap_get_members: Failed in smi_if_get_aggregate_members() for LAG-port num[%d], "
                    "aggname[%s], ret[%d]",
                    int(lag), name, ret);
    } else if (ret != 0) {
        log_err("LAG_ipi_wrap_get_members: Failed in smi_if_get_aggregate_count() for LAG-port num[%d], "
                "aggname[%s], ret[%d]",
                int(lag), name, ret);
    }
    if (ret != 0) {
        log_err("LAG_read_conf: Failed to read configuration from IPI for LAG entity id[%d], num of members[%d]",
                int(id), int(count));
        return ERROR;
    }
    // Names lie in fixed slots of 20 bytes, so the buffer holds 120 / 20 = 6 of them; a reported
    // count of 8 is walked as 6 to keep the loop inside names.
    count = std::min<uint32_t>(count, MEMBER_NAMES / MEMBER_NAME);
    // After a cold start too the members go through the set hook, which then touches only
    // the model: the member list, bitmasks and marks are the same as after a warm start.
    const uint32_t flags = DO_HOOK | DO_MEM;
    for (uint32_t i = 0; i < count; ++i) {
        // The extra zero byte terminates a name that fills its whole 20-byte slot.
        char member[MEMBER_NAME + 1] = {};
        std::memcpy(member, names + i * MEMBER_NAME, MEMBER_NAME);
        uint32_t port = uint32_t(ETH_PORT_get_port_num_by_ipi_name(member));
        // A number outside the port range, including a negative one turned large by the cast,
        // gives id 0 and so fails the read.
        ENTITY_ID port_id = lag_port_instance(port);
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            // The lock covers just the flag. Holding it across the parameter set would deadlock a
            // hook that calls lag_model_only or another helper.
            model.reading = true;
        }
        int err = port_id == 0 ? ERROR : DM_IntSetByName(port_id, "lag-port", 0, lag, flags);
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            // Cleared before the result is checked, so a failed add cannot leave later membership
            // changes stuck in model-only mode.
            model.reading = false;
        }
        if (err != OK) {
            log_err("LAG_read_conf: Failed to add Eth-Port num[%d], Eth-Port entity id[%d] to LAG entity id[%d]",
                    int(port), int(port_id), int(id));
            return ERROR;
        }
    }
    // Relies on the sets above having filled the list; a LAG that is still empty is inhibited.
    if (lag_members(lag).empty() && DM_EntityInhibit(id) != OK) {
        log_err("LAG_read_conf: Failed to inhibit LAG entity id[%d]", int(id));
        return ERROR;
    }
    return OK;
}

// The steps build on each other: the LAG number, the record, the model entry, the user data, the
// subscriptions and then the members. Failures after the user data is attached go through release.
int LAG_entity_init(ENTITY_ID id)
{
    const bool warm = GLOBAL_IsWarmStart() != 0;
    uint32_t bridge_state = 0;
    // The privilege is raised for this one read and restored before the result is looked at, so
    // the error path cannot leave it raised.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet("/interfaces/ethernet/bridge/entity-state", &bridge_state, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return LAG_CHECK("err != OK");
    if (bridge_state == 3) {
        log_err("LAG_entity_init: Failed to init LAG entity id[%d] due to failure in [%s] init", int(id), "bridge");
        return ERROR;
    }
    if (DM_AlarmMaskAddByName(id, "lag-loss-alarm", "lag-degradation-alarm") != OK)
        return LAG_CHECK("err != OK");
    const uint32_t lag = LAG_get_group(id);
    if (lag == LAG_LAST_GROUP)
        return LAG_CHECK("LAG_LAST_GROUP == lag_port_num");
    auto *rec = new (std::nothrow) LAG_RECORD{};
    if (rec == nullptr)
        return LAG_CHECK("NULL == lag_port_data_p");
    std::snprintf(rec->name, sizeof rec->name, "%s", LAG_NAMES[lag]);
    rec->traffic = 1;
    rec->lag = 1;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        // From here on LAG_is_lag_entity recognises the id, and lag_record depends on that.
        model.entity[lag] = id;
        model.list[lag].clear();
        model.previous.fill(0);
    }
    // Must come before LAG_read_conf, because lag_set_bits silently skips a LAG without an
    // attached record and the members' bits would be lost.
    if (DM_SetUserData(id, rec) != OK) {
        delete rec;
        return LAG_CHECK("err == ERROR");
    }
    if (MK_Subscribe(id, lag_subscriptions) != OK) {
        log_err("LAG_notifications_subscribe: Failed to subscribe for notifications for LAG entity id[%d]", int(id));
        log_err("LAG_entity_init: Failed to subscribe for notifications for LAG entity id[%d]", int(id));
        release(id, rec);
        return ERROR;
    }
    if (LAG_read_conf(id, lag) != OK) {
        release(id, rec);
        return ERROR;
    }
    // After a warm start "learning" is set again; a failure is only logged and does not fail the
    // Init.
    if (warm && DM_SetParamSelf(id, "learning", 0, DO_DEF) != OK)
        lag_unexpected("DM_SetParamSelf(id, LEARNING, 0, DO_DEF)", __LINE__);
    // The STP role event carries the record's event block (the bridge fills it per change).
    if (ETH_PORT_events_struct_bind(id) != OK) {
        log_err("ETH_PORT_init: Failed to bind events structures for entity id[%d]", int(id));
        release(id, rec);
        return ERROR;
    }
    return OK;
}

// ----- Compute

int LAG_compute(ENTITY_ID id)
{
    LAG_RECORD *rec = lag_record(id);
    if (rec == nullptr)
        return LAG_CHECK("NULL == lag_port_data_p");
    // Clears the top eight bits and keeps the lower 24, so 0x05000010 becomes 0x00000010.
    rec->refresh &= 0x00FFFFFFu;
    // If the status step fails, the alarms are not evaluated in this tick.
    if (LAG_oper_status_calc_and_set(id) != OK) {
        log_err("LAG_compute: Failed to calc and set oper status for LAG entity id[%d]", int(id));
        return ERROR;
    }
    if (LAG_alarms_calc_and_set(id) != OK) {
        log_err("LAG_compute: Failed to calc and set alarms for LAG entity id[%d]", int(id));
        return ERROR;
    }
    return OK;
}

// ----- Notify

int ethernet_application_handle(ENTITY_ID id, uint32_t lag, void *data)
{
    uint32_t application = 0;
    // Only application 3 needs work here; any other application, or data without a readable value,
    // counts as handled.
    if (!bridge_notified_value(data, &application) || application != APPLICATION_METRO)
        return OK;
    uint32_t ethertype = 0;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet("/interfaces/ethernet/bridge/provider-port-ethertype", &ethertype, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK || LAG_provider_ethertype_set(lag, ethertype) != OK) {
        log_err("LAG_notifications_ethernet_application_param_handle: Failed to set ethertype[%d] for LAG-port "
                "num[%d]",
                int(ethertype), int(lag));
        (void)id;
        return ERROR;
    }
    return OK;
}

int port_service_type_handle(ENTITY_ID id, ENTITY_ID sender, void *data)
{
    uint32_t value = 0;
    // Another LAG's change is ignored, so each LAG passes only its own service type on to its
    // members.
    if (sender != id || !bridge_notified_value(data, &value))
        return OK;
    // Used for the messages only; the value itself is handed on unchanged.
    const char *text = value == 0 ? "service-network-point" : "service-access-point";
    DM_LogMsg(id, LAG_DEBUG,
              "LAG_notifications_port_service_type_param_handle: *** DEBUG ***\tLAG entity id[%d] received "
              "notification from entity id[%d] on port-service-type[%s]\n",
              int(id), int(sender), text);
    if (LAG_port_service_type_set(id, 0, value) != OK) {
        log_err("LAG_notifications_port_service_type_param_handle: Failed to set port-service-type[%s] for LAG "
                "members of LAG entity id[%d]",
                text, int(id));
        return ERROR;
    }
    return OK;
}

// Runs the cookie's own handling first and then, for every cookie that succeeded, the common
// inhibit step at the end. An error in the first part skips that step.
int LAG_notifications(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int, void *data)
{
    if (lag_record(id) == nullptr) {
        log_err("LAG_notifications: NULL pointer");
        return ERROR;
    }
    const uint32_t lag = LAG_get_group(id);
    DM_LogMsg(id, LAG_DEBUG,
              "LAG_notifications: *** DEBUG ***\tLAG entity id[%d] received notification from entity id[%d], "
              "notification_cookie[%d] \n",
              int(id), int(sender), int(cookie));
    switch (cookie) {
    case 1:
        if (ethernet_application_handle(id, lag, data) != OK) {
            log_err("LAG_notifications: Failed to handle notification of ACTUAL_ETHERNET_APPLICATION param for LAG "
                    "entity id[%d], sender entity id[%d]",
                    int(id), int(sender));
            return ERROR;
        }
        break;
    case 2:
    case 3:
    case 24:
        // The spanning-tree, type and auto-negotiation changes have no handling of their own, but
        // still reach the inhibit step below.
        break;
    case 21: {
        uint32_t value = 0;
        // Here the sender is the Ethernet port whose membership changed. Unlike cookies 1 and 25,
        // an unreadable value is an error.
        if (!bridge_notified_value(data, &value) || lag_group_notification(id, sender, value) != OK) {
            log_err("LAG_notifications: Failed to handle notification of LAG_GROUP param for Eth-port entity id[%d], "
                    "LAG entity id[%d]",
                    int(sender), int(id));
            return ERROR;
        }
        break;
    }
    case 25:
        if (port_service_type_handle(id, sender, data) != OK) {
            log_err("LAG_notifications: Failed to handle notification of PORT_SERVICE_TYPE param for sender entity "
                    "id[%d], receiver LAG entity id[%d]",
                    int(sender), int(id));
            return ERROR;
        }
        break;
    default:
        log_err("LAG_notifications: Invalid cookie[%d], valid cookies are[%d], [%d], [%d], [%d]", int(cookie), 1, 3, 2,
                21);
        return ERROR;
    }
    // Counted after the handling, so a membership change just processed is included. An empty LAG
    // skips the inhibit step, while a negative count means the entity or its record is gone.
    int members = LAG_lag_members_num_get(lag);
    if (members < 0) {
        log_err("LAG_notifications: LAG-port num[%d] contains[%d] LAG members", int(lag), members);
        return ERROR;
    }
    if (members > 0 && BRIDGE_inhibit_parameters(id, 0) != OK) {
        log_err("LAG_notifications: Failed to inhibit bridge params for LAG entity id[%d]", int(id));
        return ERROR;
    }
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared helpers

int lag_unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

int lag_check(const char *cond, const char *func, int line)
{
    log_check(cond, MODULE_FILE, func, line);
    return ERROR;
}

// Null for an id that is no known LAG and for a LAG whose record was released. The mutex is no
// longer held on return, so it does not protect the caller's use of the record.
LAG_RECORD *lag_record(ENTITY_ID id)
{
    if (LAG_is_lag_entity(id) != 1)
        return nullptr;
    return static_cast<LAG_RECORD *>(DM_GetUserData(id));
}

ENTITY_ID lag_port_instance(uint32_t port)
{
    if (!valid_port(port))
        return 0;
    ENTITY_ID id = bridge_port_instance(int(port));
    // Turns the lookup's -1 into 0, so that callers have one value to test for "no such port".
    return id == ENTITY_ID(-1) ? 0 : id;
}

// Returns a copy, which lets callers loop over the members and call other helpers without holding
// the lock. A bad LAG number gives an empty list.
std::vector<uint32_t> lag_members(uint32_t lag)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    return valid_lag(lag) ? model.list[lag] : std::vector<uint32_t>{};
}

// Adding a port that is already listed succeeds without a second entry; false means only a bad LAG
// or port number.
bool lag_list_add(uint32_t lag, uint32_t port)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    if (!valid_lag(lag) || !valid_port(port))
        return false;
    auto &l = model.list[lag];
    if (std::find(l.begin(), l.end(), port) == l.end())
        l.push_back(port);
    return true;
}

// False also when the port was not in the list. The order of the rest is kept: removing 2 from {2,
// 4, 5} makes 4 the first member.
bool lag_list_remove(uint32_t lag, uint32_t port)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    if (!valid_lag(lag))
        return false;
    auto &l = model.list[lag];
    auto it = std::find(l.begin(), l.end(), port);
    if (it == l.end())
        return false;
    l.erase(it);
    return true;
}

// The LAG number is stored unchecked, with 0 for none; a bad port is ignored.
void lag_set_member(uint32_t port, uint32_t lag)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    if (valid_port(port))
        model.member[port] = lag;
}

void lag_set_previous(uint32_t port, uint32_t lag)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    if (valid_port(port))
        model.previous[port] = lag;
}

// 0 stands both for "no previous LAG" and for an invalid port.
uint32_t lag_previous(uint32_t port)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    return valid_port(port) ? model.previous[port] : 0;
}

// Updates a port's membership and link bits in one locked step. With member false both bits are
// cleared. Otherwise oper 0 clears the link bit, 1 sets it, and any other value leaves it as it
// was.
void lag_set_bits(uint32_t lag, uint32_t port, bool member, int oper)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    LAG_RECORD *rec = valid_lag(lag) && model.entity[lag] != 0
                          ? static_cast<LAG_RECORD *>(DM_GetUserData(model.entity[lag]))
                          : nullptr;
    if (rec == nullptr || !valid_port(port))
        return;
    // Port 1 is bit 0, so port 3 uses 1 << 2 = 0x4.
    const uint32_t bit = 1u << (port - 1);
    rec->members_bitmask = member ? rec->members_bitmask | bit : rec->members_bitmask & ~bit;
    if (!member || oper == 0)
        rec->oper_bitmask &= ~bit;
    else if (oper == 1)
        rec->oper_bitmask |= bit;
}

// Each output may be null to skip it, and those asked for are read under one lock, so they belong
// together. Without a record nothing is written, so callers must initialise their variables. The
// alarm buffer must be as large as the record's alarm field.
void lag_read_state(uint32_t lag, uint32_t *members, uint32_t *oper, uint32_t *oper_status, char *alarm)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    LAG_RECORD *rec = valid_lag(lag) && model.entity[lag] != 0
                          ? static_cast<LAG_RECORD *>(DM_GetUserData(model.entity[lag]))
                          : nullptr;
    if (rec == nullptr)
        return;
    if (members != nullptr)
        *members = rec->members_bitmask;
    if (oper != nullptr)
        *oper = rec->oper_bitmask;
    if (oper_status != nullptr)
        *oper_status = rec->oper_status;
    if (alarm != nullptr)
        std::memcpy(alarm, rec->alarm, sizeof rec->alarm);
}

void lag_write_status(uint32_t lag, uint32_t oper_status, const char *alarm)
{
    std::lock_guard<std::mutex> lock(model.mutex);
    LAG_RECORD *rec = valid_lag(lag) && model.entity[lag] != 0
                          ? static_cast<LAG_RECORD *>(DM_GetUserData(model.entity[lag]))
                          : nullptr;
    if (rec == nullptr)
        return;
    rec->oper_status = oper_status;
    // A null alarm keeps the stored text; a longer one is cut to the field and stays terminated.
    if (alarm != nullptr)
        std::snprintf(rec->alarm, sizeof rec->alarm, "%s", alarm);
}

// True while any LAG's start-up read is running, whichever port is asked about, or while this port
// is in its own Init.
bool lag_model_only(ENTITY_ID port_id)
{
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (model.reading)
            return true;
    }
    return GLOBAL_IsEntityInInit(port_id) == 1;
}

// ---------------------------------------------------------------------------------------
// Entity and instances

int LAG_create_entity()
{
    // The type must exist first, since the steps below attach their rows to it by name. Each step
    // runs only if the one before succeeded, so the first failure ends the chain.
    int err = MK_CreateType({LAG_PORT, "lag port", LAG_entity_init, nullptr, LAG_compute, LAG_notifications}, {});
    if (err == OK)
        err = ETH_PORT_create_common_params(LAG_PORT);
    if (err == OK)
        err = MK_CreateRows(LAG_PORT, {{.params = lag_params}});
    if (err == OK)
        err = MK_CreateRows(LAG_PORT, {{.alarms = lag_alarms}});
    if (err == OK)
        err = ETH_PORT_create_common_events(LAG_PORT);
    if (err == OK)
        err = MK_CreateRows(LAG_PORT, {{.commands = LAG_commands()}});
    if (err == OK)
        err = ETH_PORT_create_CLI_common_commands(LAG_PORT);
    if (err != OK)
        return LAG_CHECK("err != OK");
    return OK;
}

int LAG_create_instance(ENTITY_ID parent, int instance)
{
    int id = DM_CreateInstance(LAG_PORT, parent, instance);
    if (id == ERROR)
        return LAG_CHECK("ERROR == lag_entity_id");
    return id;
}

int LAG_create_load_balance_param(const char *entity)
{
    return MK_CreateRows(entity, {{load_balance_rows}}) == OK ? OK : LAG_CHECK("err != OK");
}

int LAG_create_lag_ports_max_number_param(const char *entity)
{
    return MK_CreateRows(entity, {{ports_max_rows}}) == OK ? OK : LAG_CHECK("err != OK");
}

int LAG_create_lag_group_param()
{
    return MK_CreateRows(ETH_PORT, {{group_rows}}) == OK ? OK : LAG_CHECK("err != OK");
}

// ---------------------------------------------------------------------------------------
// Queries

uint32_t LAG_get_group(ENTITY_ID id)
{
    char type[64] = {};
    int instance = DM_GetEntityInstance(id);
    if (DM_GetEntityName(id, type) != OK || std::strcmp(type, LAG_PORT) != 0 || instance < 1 ||
        instance > int(LAG_GROUPS)) {
        invalid("LAG_get_group", "LAG-port", uint32_t(instance), 1, LAG_GROUPS);
        return LAG_LAST_GROUP;
    }
    return uint32_t(instance);
}

ENTITY_ID LAG_get_entity_id(uint32_t lag)
{
    if (!valid_lag(lag)) {
        invalid("LAG_get_entity_id", "LAG-port", lag, 1, LAG_GROUPS);
        return 0;
    }
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.entity[lag];
}

// Looks in the model's table, so a LAG answers 0 until its Init has entered it. Id 0 is refused
// first because it would match the empty slots.
int LAG_is_lag_entity(ENTITY_ID id)
{
    if (id == 0)
        return 0;
    std::lock_guard<std::mutex> lock(model.mutex);
    for (uint32_t lag = 1; lag <= LAG_GROUPS; ++lag)
        if (model.entity[lag] == id)
            return 1;
    return 0;
}

uint32_t LAG_lag_port_num_get_by_eth_port_num(uint32_t port)
{
    if (!valid_port(port)) {
        invalid("LAG_lag_port_num_get_by_eth_port_num", "Eth-port", port, 1, LAG_PORTS);
        return LAG_LAST_GROUP;
    }
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.member[port];
}

// A port number out of range yields LAG_LAST_GROUP, which is not 0, and therefore counts as a
// member.
int LAG_is_lag_member(uint32_t port) { return LAG_lag_port_num_get_by_eth_port_num(port) != 0 ? 1 : 0; }

// Reads the port's "lag-port" parameter rather than the member table used by LAG_is_lag_member. A
// port that cannot be read is logged and counts as not aggregated.
int LAG_is_aggregated(uint32_t port)
{
    ENTITY_ID id = lag_port_instance(port);
    uint32_t lag = 0;
    if (id == 0 || eth_port_read(id, "lag-port", &lag, DO_DEF) != OK) {
        lag_unexpected("DM_IntGetByName(eth_port_id, LAG_GROUP, 0, &lag_port_num, DO_DEF)", __LINE__);
        return 0;
    }
    return lag > 0 ? 1 : 0;
}

int LAG_is_eth_port_in_lag(ENTITY_ID lag_id, ENTITY_ID port_id)
{
    uint32_t lag = LAG_get_group(lag_id), value = 0;
    if (lag == LAG_LAST_GROUP || eth_port_read(port_id, "lag-port", &value, DO_DEF) != OK)
        return 0;
    return value == lag ? 1 : 0;
}

const char *LAG_lag_port_ipi_name_get(uint32_t lag)
{
    if (!valid_lag(lag)) {
        invalid("LAG_lag_port_ipi_name_get", "LAG-port", lag, 1, LAG_GROUPS);
        return nullptr;
    }
    return LAG_NAMES[lag];
}

uint32_t LAG_lag_port_num_get_by_ipi_name(const char *name)
{
    // Starts at 1 because entry 0 of LAG_NAMES is null and must not reach strcmp; a null name ends
    // the loop at once.
    for (uint32_t lag = 1; name != nullptr && lag <= LAG_GROUPS; ++lag)
        if (std::strcmp(name, LAG_NAMES[lag]) == 0)
            return lag;
    return 0;
}

int LAG_lag_members_num_get(uint32_t lag)
{
    if (!valid_lag(lag))
        return ERROR;
    std::lock_guard<std::mutex> lock(model.mutex);
    // Separates a LAG that is not set up, -1, from one that is merely empty, 0.
    if (model.entity[lag] == 0 || DM_GetUserData(model.entity[lag]) == nullptr)
        return ERROR;
    return int(model.list[lag].size());
}

uint32_t LAG_lag_member_first_get(ENTITY_ID lag_id)
{
    // An id that is no LAG gives LAG_LAST_GROUP, for which the list is empty, so it also ends in
    // 0.
    std::vector<uint32_t> members = lag_members(LAG_get_group(lag_id));
    if (members.empty()) {
        LAG_CHECK("0 == first_member");
        return 0;
    }
    return members.front();
}

uint32_t LAG_lag_member_connector_type_get(uint32_t port)
{
    ENTITY_ID id = lag_port_instance(port);
    uint32_t connector = 0;
    if (id == 0 || eth_port_read(id, "connector-type", &connector, DO_DEF) != OK)
        return 4;
    return connector;
}

int LAG_lag_group_admin_state_get(uint32_t lag)
{
    ENTITY_ID id = LAG_get_entity_id(lag);
    if (id == 0)
        return ERROR;
    uint32_t admin = 0;
    if (eth_port_read(id, "admin", &admin, DO_DEF) != OK)
        return 4;
    return int(admin);
}

int BRIDGE_force_remove_lag_from_port(int port)
{
    const char *name = ETH_PORT_get_port_ipi_name(port);
    uint32_t exist = 0;
    int err = smi_if_bridge_port_exist(azg, name, &exist);
    if (err != 0) {
        log_err("BRIDGE_force_remove_lag_from_port ERROR=%d: smi_if_bridge_port_exist %d(%s),exist=%s\n", err, port,
                name, exist != 0 ? "Yes" : "No");
        return ERROR;
    }
    // The aggregator is deleted only when the switch reports the port as present; an absent port
    // is already in the wanted state and gives OK.
    if (exist != 0 && smi_if_delete_static_aggregator(azg, name) != 0)
        return lag_unexpected("smi_if_delete_static_aggregator(azg, name)", __LINE__);
    return OK;
}
