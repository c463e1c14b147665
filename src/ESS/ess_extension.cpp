// The ESS's extension of the radio entity: its parameters, alarms and commands, their
// inhibition on a unit whose radio is disabled, the subscriptions of the radio instance and
// the dispatch of their notifications, the tick, and the start (mutexes, subscriptions, the
// cold or warm procedure).
#include "ESS/ess_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"

#include <cstring>
#include <string>

using namespace ess;

namespace {

// Entity name under which the parameter, alarm and command rows below are created or left out;
// calls on the live radio instance use state.radio_id instead.
const char *const RADIO = "radio";
// The two alarm names serve both as keys in the alarms table and as lookup names in the setters at
// the end, so creation, inhibition and setting stay on the same spelling.
const char *const ACTIVE_REG_ALARM = "ess-active-reg-status-alarm";
const char *const MISMATCH_ALARM = "ess-mismatch-alarm";
// Counted in calls of ESS_compute, not in time: the real period depends on how often that tick is
// called.
constexpr unsigned PERIODIC_TICKS = 30;

// ---------------------------------------------------------------------------------------
// Parameters

int ESS_COMPRESSION_MODE_set(ENTITY_ID, int, uint32_t value)
{
    // The change itself is made when the notification of the new value reaches the ESS.
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(%d)\n", __func__, int(value));
    // Accepting the value is all this does. The path is worked on by
    // ESS_compression_mode_notification, reached through the compression-mode subscription with
    // cookie 12.
    return OK;
}

// Accepts any value that gets this far and only traces it; nothing in the hardware or in the
// shared state is touched here.
int ESS_CLEARING_QUEUE_0_IN_PROCESS_set(ENTITY_ID, int, uint32_t value)
{
    ESS_DEBUG(DEBUG_PROCEDURES, "%s --> %d\n", __func__, int(value));
    return OK;
}

// A name's position is the value it stands for, 0 for legacy and 1 for enhanced, so reordering
// these lists would change the meaning of values already stored.
const char *const mode_names[] = {"legacy", "enhanced"};
// Shared by the capability and the operational state, which therefore count their states alike,
// from 0 (legacy-compression) to 4 (hc-dc-active).
const char *const compression_state_names[] = {"legacy-compression", "enhanced-hc-disabled", "enhanced-hc-enabled",
                                               "dc-active-hc-bypass", "hc-dc-active"};
// The values run against the sizes: 0 is 2048 and 3 is 256, so a larger value means a smaller
// table.
const char *const table_size_names[] = {"2048", "1024", "512", "256"};
const char *const enable_names[] = {"enable", "disable"};

// The numbers have to agree with the names list: two names go with values 0 to 1 and a count of 2.
// Adding a name means changing the limit and the count as well.
const DM_INT_DESC mode_desc = {ESS_COMPRESSION_MODE_set, nullptr, nullptr, 0, 0, 1, 0, 2, mode_names, 0, nullptr};
// No setter, since the two parameters using it are read-only for users. Five names go with the
// limit 4 and the count 5.
const DM_INT_DESC state_desc = {nullptr, nullptr, nullptr, 0, 0, 4, 0, 5, compression_state_names, 0, nullptr};
// Starts from 3, which is the name "256", the smallest of the four sizes. Unlike the mode, its
// setter is not in this file's parameter section.
const DM_INT_DESC table_size_desc = {ESS_LEARNING_TABLE_SIZE_set, nullptr, nullptr, 3, 0, 3, 0, 4, table_size_names, 0,
                                     nullptr};
// A plain number over the full 32-bit range, without names. Its value is stored by
// ESS_remote_communication_status_notification when the far end comes up.
const DM_INT_DESC version_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// Starts as DISABLE. ENABLE is given as the lower limit and DISABLE as the upper one, in the same
// order as the names list.
const DM_INT_DESC enhanced_desc = {nullptr, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC clearing_desc = {ESS_CLEARING_QUEUE_0_IN_PROCESS_set, nullptr, nullptr, 0, 0, 1, 0, 0, nullptr, 0,
                                   nullptr};

// Pairs a parameter with the name used for it in messages. Creation, leaving out and inhibition
// all walk the same table, so a new parameter is one new row and needs no change in those
// functions.
struct ParamRow {
    MK_PARAM param;
    const char *label;  // its name in the failure lines
};
// Descriptors are held by address and shared between rows: changing state_desc changes both the
// capability and the operational state. The string names are also used in lookups,
// "remote-radio-version" and "compression-mode" by the remote communication handler, and must be
// changed there too.
const ParamRow params[] = {
    {MK_Int("compression-mode", "Compression Mode", PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &mode_desc),
     "ESS_COMPRESSION_MODE"},
    {MK_Int("compression-capability", "Compression Capability", PARAM_SKIP_INIT, RO_LVL, &state_desc),
     "ESS_COMPRESSION_CAPABILITY"},
    {MK_Int("compression-operational-state", "Compression Operational State", PARAM_SKIP_INIT, RO_LVL, &state_desc),
     "ESS_COMPRESSION_OPERATIONAL_STATE"},
    {MK_Int("learning-table-size", "learning Table Size", PARAM_PERSISTANCE | PARAM_SKIP_INIT, INTERNAL_LVL,
            &table_size_desc),
     "ESS_LEARNING_TABLE_SIZE"},
    {MK_Int("remote-radio-version", "remote-radio-version: if > 8 = Remote unit supports ESS. otherwise,it does not.",
            MATE_SYNC_PARAM, INTERNAL_LVL, &version_desc),
     "ESS_REMOTE_RADIO_VERSION"},
    {MK_Int("current-enhanced-compression-mode", "indicates whether enhanced-compression is enabled or not",
            PARAM_SKIP_INIT, RO_LVL, &enhanced_desc),
     "ESS_CURRENT_ENHANCED_COMPRESSION_MODE"},
    {MK_Int("ess-clearing-queue-0-in-process", "ESS_CLEARING_QUEUE_0_IN_PROCESS", PARAM_PERSISTANCE | MATE_SYNC_PARAM,
            INTERNAL_LVL, &clearing_desc),
     "ESS_CLEARING_QUEUE_0_IN_PROCESS"},
};

// ---------------------------------------------------------------------------------------
// Alarms: severity "warning"; group, cause and texts are the description file's. The text's
// arguments are the setters'.

const DM_ALARM_DESC alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr};
// Like ParamRow, with a flag that ESS_inhibit_alarms reads; creating and leaving out ignore the
// flag and take each row.
struct AlarmRow {
    MK_ALARM alarm;
    const char *label;
    bool inhibited_with_radio;  // hidden on a unit whose radio is disabled
};
// The mismatch alarm compares the two ends of a link and is hidden when the radio is disabled; the
// register alarm stays visible on such a unit.
const AlarmRow alarms[] = {
    {MK_Alarm(MISMATCH_ALARM, &alarm_desc), "ESS_MISMATCH_ALARM", true},
    {MK_Alarm(ACTIVE_REG_ALARM, &alarm_desc), "ESS_ACTIVE_REG_STATUS_ALARM", false},
};

// ---------------------------------------------------------------------------------------
// Commands, in the order users see them (the LMHC commands last). Those that change the
// hardware are logged in the configuration change log.

constexpr uint32_t CMD_FLAGS = 0x2000, CMD_FLAGS_LOGGED = 0x2200;
// Fills in the access level and passes no completion function. A command that completes its
// arguments is written out in full instead, as flush-hc is below.
#define ESS_COMMAND(name, help, flags, handler) {name, help, INTERNAL_LVL, flags, handler, nullptr}
// The names are also the keys for inhibition: ESS_inhibit_CLI_commands hands each one to
// CMD_CommandInhibit and compares it with KEPT_WITH_RADIO_DISABLED. Rows are taken one at a time
// in table order, so moving a row moves the command.
const MK_COMMAND commands[] = {
    ESS_COMMAND("show-ess-modes", "Show the ESS's modes and its blocks' destinations", CMD_FLAGS,
                ESS_CLI_show_ESS_modes),
    ESS_COMMAND("ess-write", "Write an ESS register", CMD_FLAGS_LOGGED, ESS_CLI_write_to_ESS_register),
    ESS_COMMAND("ess-read", "Read an ESS register", CMD_FLAGS, ESS_CLI_read_from_ESS_register),
    ESS_COMMAND("show-ft2kb-table", "Show the flow-type to key-byte table (rx/tx)", CMD_FLAGS,
                ESS_CLI_show_FT2KB_table),
    ESS_COMMAND("show-ft-table-entry", "Show a flow type's entry of the flow-type memory", CMD_FLAGS,
                ESS_CLI_show_flow_type_table_entry),
    ESS_COMMAND("show-ft2hl-table", "Show the flow-type to header-length table (rx/tx)", CMD_FLAGS,
                ESS_CLI_show_FT2HL_table),
    ESS_COMMAND("show-ft-desc", "Describe a flow type (0..255)", CMD_FLAGS, ESS_CLI_show_flow_type_description),
    {"flush-hc", "Flush the header compression tables", INTERNAL_LVL, CMD_FLAGS_LOGGED, ESS_CLI_flush_HC,
     ESS_CLI_complete_flush_hc_table},
    ESS_COMMAND("clear-hc-counters", "Clear the header compression counters", CMD_FLAGS_LOGGED,
                ESS_CLI_clear_enhanced_HC_counters),
    ESS_COMMAND("show-cos-to-queue-table", "Show the ESS queue of each CoS", CMD_FLAGS,
                ESS_CLI_show_cos_To_ess_queues_table),
    ESS_COMMAND("show-gmac-configurations", "Show the GMAC's configuration registers", CMD_FLAGS,
                ESS_CLI_show_GMAC_configurations),
    ESS_COMMAND("show-hc-configurations", "Show the header compression configuration registers", CMD_FLAGS,
                ESS_CLI_show_HC_configurations),
    ESS_COMMAND("show-queue-configurations", "Show the ESS queues' control register", CMD_FLAGS,
                ESS_CLI_show_QUEUE_configurations),
    ESS_COMMAND("show-hc-counters", "Show the header compression counters", CMD_FLAGS,
                ESS_CLI_show_enhanced_HC_counters),
    ESS_COMMAND("show-sync-counters", "Show the PTP optimized transport counters", CMD_FLAGS,
                ESS_CLI_show_ptp_optimized_transport_counters),
    ESS_COMMAND("show-cut-through-counters", "Show the cut-through counters", CMD_FLAGS,
                ESS_CLI_show_cut_through_counters),
    ESS_COMMAND("show-gfp-counters", "Show the GFP and cut-through counters", CMD_FLAGS, ESS_CLI_show_GFP_counters),
    ESS_COMMAND("show-queue-counters", "Show the ESS queues' debug counters", CMD_FLAGS, ESS_CLI_show_QUEUE_counters),
    ESS_COMMAND("clear-queue-counters", "Clear the ESS queues' counters", CMD_FLAGS, ESS_CLI_clear_QUEUE_counters),
    ESS_COMMAND("show-gmac-counters", "Show the GMAC debug counters", CMD_FLAGS, ESS_CLI_show_GMAC_counters),
    ESS_COMMAND("clear-gmac-counters", "Clear the GMAC debug counters", CMD_FLAGS, ESS_CLI_clear_GMAC_counters),
    ESS_COMMAND("dump-hc-registers", "Dump the header compression registers", CMD_FLAGS_LOGGED,
                ESS_CLI_dump_HC_registers),
    ESS_COMMAND("dump-gmac-registers", "Dump the GMAC registers", CMD_FLAGS, ESS_CLI_dump_GMAC_registers),
    ESS_COMMAND("dump-queue-registers", "Dump the ESS queue registers", CMD_FLAGS, ESS_CLI_dump_QUEUE_registers),
    ESS_COMMAND("show-etm-relevant-registers", "Show the traffic manager's PTP, mode and scheduler registers",
                CMD_FLAGS, ESS_CLI_show_etm_relevant_registers),
    ESS_COMMAND("show-radio-faults-reg", "Show the radio faults register", CMD_FLAGS, ESS_CLI_show_radio_faults_reg),
};

// Every command of the table in its order: f gives OK to go on.
template <typename F>
int each_command(F f)
{
    // The walk ends at the first entry whose f does not give OK, and the caller gets ERROR
    // whatever value f returned. Entries already handled are not undone.
    for (const MK_COMMAND &c : commands)
        if (f(c) != OK)
            return ERROR;
    // Same treatment for the second list, which is reached only if the whole first one went
    // through; this is what keeps these commands last.
    for (const MK_COMMAND &c : lmhc_commands())
        if (f(c) != OK)
            return ERROR;
    return OK;
}

// The traffic manager's page registers, registered by the traffic manager after its own
// commands; every board has them.
const MK_COMMAND page_register_commands[] = {
    ESS_COMMAND("fpga-read", "Read a register of the traffic manager's page device", CMD_FLAGS,
                ESS_CLI_read_TM_page_register),
    ESS_COMMAND("fpga-write", "Write a register of the traffic manager's page device", CMD_FLAGS_LOGGED,
                ESS_CLI_write_TM_page_register),
};

// A unit whose radio is disabled keeps this one.
const char *const KEPT_WITH_RADIO_DISABLED = "show-cut-through-counters";

// ---------------------------------------------------------------------------------------
// Subscriptions of the radio instance and the dispatch of their notifications

struct SubscriptionRow {
    // Entity, parameter and cookie. The cookie is the only link to the actions table: the
    // dispatcher does not look at the entity or parameter name again.
    MK_SUBSCRIPTION row;
    // Used in the failure line only; the dispatch works on the number in the row.
    const char *cookie_name;
};
// Cookies differ from row to row, because two parameters sharing one could not be told apart on
// arrival. A new row needs a number not yet taken and an entry in actions, even one without a
// function, or its notifications end as "Not Handled".
const SubscriptionRow subscriptions[] = {
    {{"enhanced-tm", "admin", 4}, "TM_ADMIN_COOKIE"},
    {{"enhanced-tm", "ptp-optimized-transport-mode", 7}, "ESS_PTP_OPT_TRANSPORT_AUTO_SYNC_COOKIE"},
    {{"enhanced-tm", "ptp-optimized-transport-admin", 6}, "ETM_PTP_OPT_TRANSPORT_ADMIN_COOKIE"},
    {{"enhanced-tm", "cut-through-admin", 17}, "ESS_ETM_CUT_THROUGH_ADMIN_COOKIE"},
    {{"enhanced-tm", "class-cos-to-queue-table-queue", 8}, "COS_TO_TM_QUEUE_COOKIE"},
    {{"enhanced-tm", "scheduler-cfg-table-priority", 9}, "TM_QUEUE_PRIORITY_CHANGE_COOKIE"},
    {{"enhanced-hc", "enhanced-hc-admin", 10}, "ESS_ENHANCED_HC_ADMIN_COOKIE"},
    {{"radio", "compression-mode", 12}, "ESS_COMPRESSION_MODE_COOKIE"},
    {{"wayside", "admin", 5}, "LEGACY_WAYSIDE_ADMIN_COOKIE"},
    {{"remote-idu", "remote-compression-capability", 2}, "REMOTE_COMPRESSION_CAPABILITY_COOKIE"},
    {{"remote-idu", "remote-learning-table-size", 3}, "REMOTE_LEARNING_TABLE_SIZE_COOKIE"},
    {{"remote-idu", "remote-communication", 13}, "ESS_REMOTE_COMMUNICATION_STATUS_COOKIE"},
    {{"mate-idu", "protection-mode", 14}, "ESS_PROTECTION_MODE_COOKIE"},
    {{"multi-radio", "admin", 15}, "ESS_MULTI_RADIO_ADMIN_COOKIE"},
    {{"enhanced-tm", "flow-ctrl-pause-pkts-generate-admin", 16}, "ESS_ETM_FLOW_CONTROL_ADMIN_COOKIE"},
};

// Subscribes row by row rather than with one span over the table, so that a failure can be logged
// with the name of its cookie. Rows before the failing one stay subscribed.
int ESS_init_subscribe(ENTITY_ID id)
{
    for (const SubscriptionRow &s : subscriptions)
        if (MK_Subscribe(id, std::span<const MK_SUBSCRIPTION>(&s.row, 1)) != OK) {
            log_err("%s: Subscription of %s Failed\n", __func__, s.cookie_name);
            return ERROR;
        }
    return OK;
}

// A far end that comes up tells its radio version; one without the ESS makes every
// subscriber of the compression mode (the ESS among them) work out the path again.
int ESS_remote_communication_status_notification(uint32_t status)
{
    // Status 0 needs nothing: the version last stored stays as it is until the far end comes up
    // again with status 1.
    if (status == 0)
        return OK;
    // Only 0 and 1 are known states; another value is refused before the hardware is asked for a
    // version.
    if (status != 1) {
        log_err("%s() - ERROR: Error, Case Not Handled: remote_communication_status = %d\n", __func__, int(status));
        return ERROR;
    }
    // The version is read from the hardware into a byte and then stored as a parameter. Storing
    // comes before the comparison, so the parameter is current for far ends with and without the
    // ESS.
    uint8_t version = 0;
    if (HW_API_ESS_get_remote_radio_version(&version) != OK) {
        log_err("%s() - ERROR: HW_API_ESS_get_remote_radio_version Failed\n", __func__);
        return ERROR;
    }
    ENTITY_ID id = state.radio_id;
    if (DM_IntSetByName(id, "remote-radio-version", 0, version, DO_DEF) != OK) {
        log_err("%s() - ERROR: DM_IntSetByName of ESS_REMOTE_RADIO_VERSION Failed\n", __func__);
        return ERROR;
    }
    // A far end at or above REMOTE_ESS_VERSION supports the ESS, and the path is left as it is.
    if (version >= REMOTE_ESS_VERSION)
        return OK;
    // Sets the compression mode to its own present value with DO_NOTIFY. The value does not
    // change; the point is the notification, which comes back to this file with cookie 12 and runs
    // ESS_compression_mode_notification.
    if (DM_SetParamSelf(id, "compression-mode", 0, DO_NOTIFY) != OK) {
        log_err("%s() - ERROR: DM_SetParamSelf of ESS_COMPRESSION_MODE Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

// What a set notification does, by its subscription's cookie; a row without an action
// needs nothing done. A cookie without a row is not handled.
struct Action {
    // Must equal the third value of a row in subscriptions; nothing checks the two tables against
    // each other.
    uint32_t cookie;
    const char *name;
    // May be null for a cookie that is accepted without work. Receives the new value of the
    // parameter and gives OK or ERROR.
    int (*run)(uint32_t value);
};
// Adapters that drop the value: the functions behind them take no argument and so work from the
// present state rather than from the notification.
int mismatch_alarm(uint32_t) { return ESS_Calculate_and_Set_Mismatch_Alarm(); }
int sync(uint32_t) { return ESS_configure_ess_sync(); }

// Several cookies may lead to one function. Wayside admin (5) and the two PTP transport parameters
// (6 and 7) all run the sync configuration again, while protection mode (14) and multi-radio admin
// (15) both work out the mismatch alarm.
const Action actions[] = {
    {2, "ESS_remote_compression_capability_notification", ESS_remote_compression_capability_notification},
    {3, "ESS_remote_learning_table_size_notification", ESS_remote_learning_table_size_notification},
    {4, "ESS_TM_Admin_notification", ESS_TM_Admin_notification},
    {5, "ESS_configure_ess_sync", sync},
    {6, "ESS_configure_ess_sync", sync},
    {7, "ESS_configure_ess_sync", sync},
    {8, nullptr, nullptr},
    {9, nullptr, nullptr},
    {10, "ESS_enhanced_hc_admin_notification", ESS_enhanced_hc_admin_notification},
    {11, nullptr, nullptr},
    {12, "ESS_compression_mode_notification", ESS_compression_mode_notification},
    {13, "ESS_remote_communication_status_notification", ESS_remote_communication_status_notification},
    {14, "ESS_Calculate_and_Set_Mismatch_Alarm", mismatch_alarm},
    {15, "ESS_Calculate_and_Set_Mismatch_Alarm", mismatch_alarm},
    {16, "ESS_ETM_flow_control_admin_notification", ESS_ETM_flow_control_admin_notification},
    {17, nullptr, nullptr},
};

// Takes the 32-bit value out of the notification, then looks the cookie up in actions. The result
// is OK for a row without a function, otherwise it follows the function's own result.
int ESS_SET_notifications_handler(uint32_t cookie, void *data)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    // The three tests go in this order because the later ones read through the pointer. A payload
    // shorter than four bytes is refused, as the copy below would read past its end.
    if (set == nullptr || set->data == nullptr || set->len < sizeof(uint32_t)) {
        log_err("%s() - ERROR: Cookie %d without a value\n", __func__, int(cookie));
        return ERROR;
    }
    uint32_t value = 0;
    // Copied rather than read through a cast pointer, so the payload needs no particular
    // alignment. Of a longer payload only the first four bytes count.
    std::memcpy(&value, set->data, sizeof value);
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(). Cookie = %d, Data = %d\n", __func__, int(cookie), int(value));
    for (const Action &a : actions) {
        if (a.cookie != cookie)
            continue;
        // The null test must come first, since the call follows in the same condition. Cookie 8,
        // for example, has no function and returns OK here without reaching the error line.
        if (a.run == nullptr || a.run(value) == OK)
            return OK;
        log_err("%s() - ERROR: %s Failed\n", __func__, a.name);
        return ERROR;
    }
    // Reached only when no row matched, as each match returns from inside the loop.
    log_err("%s() - ERROR: Cookie %d Not Handled\n", __func__, int(cookie));
    return ERROR;
}

// No alarm cookie has an action, so each alarm notification is logged and answered with ERROR.
int ESS_ALARM_notifications_handler(uint32_t cookie)
{
    log_err("%s() - ERROR: Case %d Not Handled\n", __func__, int(cookie));
    return ERROR;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The radio module's calls

int ESS_create_params()
{
    // Each row goes in as a span of one element, which lets the failure line name the parameter.
    // The nested braces fill the row set by position: parameters first, then alarms, then
    // commands.
    for (const ParamRow &p : params)
        if (MK_CreateRows(RADIO, {{std::span<const MK_PARAM>(&p.param, 1)}}) != OK) {
            log_err("%s() - ERROR: Failed Creating Parameter %s", __func__, p.label);
            return ERROR;
        }
    return OK;
}

int ESS_create_alarms()
{
    // The empty first braces stand for "no parameters", so the span lands in the alarm position.
    // Both alarms are created on every unit that calls this; the flag for disabled radios is
    // applied later by ESS_inhibit_alarms.
    for (const AlarmRow &a : alarms)
        if (MK_CreateRows(RADIO, {{{}, std::span<const MK_ALARM>(&a.alarm, 1)}}) != OK) {
            log_err("%s() - ERROR: Failed Creating Alarm %s", __func__, a.label);
            return ERROR;
        }
    return OK;
}

int ESS_create_CLI_commands()
{
    // Runs over both command lists through each_command, with commands in the third position of
    // the row set. The first failure stops the creation.
    int rc = each_command([](const MK_COMMAND &c) {
        if (MK_CreateRows(RADIO, {{{}, {}, std::span<const MK_COMMAND>(&c, 1)}}) == OK)
            return OK;
        // The function name is written out because __func__ inside a lambda names the lambda's
        // call operator, not the function around it.
        log_err("%s: Failed Creating CLI Command %s", "ESS_create_CLI_commands", c.name);
        return ERROR;
    });
    if (rc == OK)
        ESS_DEBUG(DEBUG_PROCEDURES, "%s: CLI Commands Created\n", __func__);
    return rc;
}

// Kept apart from ESS_create_CLI_commands because the traffic manager calls it at its own point in
// the command order. The caller's name is passed in so that a failure is logged under it.
int ESS_create_TM_page_register_commands(const char *caller)
{
    for (const MK_COMMAND &c : page_register_commands)
        if (MK_CreateRows(RADIO, {{{}, {}, std::span<const MK_COMMAND>(&c, 1)}}) != OK) {
            log_err("%s: Failed Creating CLI Command %s", caller, c.name);
            return ERROR;
        }
    return OK;
}

// Counterpart of the three create functions, for use in their place: it walks the same tables in
// the same order, so a row added to a table is covered here too. The page register commands are
// not part of it.
int ESS_leave_out_extension()
{
    for (const ParamRow &p : params)
        if (MK_LeaveOutRows(RADIO, {{std::span<const MK_PARAM>(&p.param, 1)}}) != OK)
            return ERROR;
    for (const AlarmRow &a : alarms)
        if (MK_LeaveOutRows(RADIO, {{{}, std::span<const MK_ALARM>(&a.alarm, 1)}}) != OK)
            return ERROR;
    return each_command(
        [](const MK_COMMAND &c) { return MK_LeaveOutRows(RADIO, {{{}, {}, std::span<const MK_COMMAND>(&c, 1)}}); });
}

// Works on the live instance, so state.radio_id must be set before the call. The first failure
// ends the loop and is reported with the text of the failed call; parameters before it stay
// inhibited.
int ESS_inhibit_params()
{
    for (const ParamRow &p : params)
        if (DM_InhibitParam(state.radio_id, p.param.name) != OK)
            return log_unexpected((std::string("DM_InhibitParam(g_RADIO_Entity_ID, ") + p.label + ")").c_str(),
                                  __LINE__);
    return OK;
}

// Alarms are inhibited by name with the same call as parameters. The flag is tested first, so a
// row without it is passed over and never reaches DM_InhibitParam.
int ESS_inhibit_alarms()
{
    for (const AlarmRow &a : alarms)
        if (a.inhibited_with_radio && DM_InhibitParam(state.radio_id, a.alarm.name) != OK)
            return log_unexpected((std::string("DM_InhibitParam(g_RADIO_Entity_ID, ") + a.label + ")").c_str(),
                                  __LINE__);
    return OK;
}

int ESS_inhibit_CLI_commands()
{
    // The kept command is recognised by its exact name and counts as done. If it were renamed in
    // the table alone, the comparison would no longer match and it would be inhibited with the
    // rest.
    return each_command([](const MK_COMMAND &c) {
        if (std::strcmp(c.name, KEPT_WITH_RADIO_DISABLED) == 0 || CMD_CommandInhibit(state.radio_id, c.name, 1) == OK)
            return OK;
        return log_unexpected((std::string("CMD_CommandInhibit(g_RADIO_Entity_ID, ") + c.name + ", TRUE)").c_str(),
                              __LINE__);
    });
}

// Returns OK even when the fault check fails, so a hardware error shows in the log but not to the
// caller of the tick. Without the extension it returns at once and the counter stands still.
int ESS_compute(ENTITY_ID)
{
    if (state.extension == 0)
        return OK;
    // Runs on each tick, before the periodic part; its failure does not hold the periodic
    // calculation back.
    if (ESS_check_for_radio_faults_status() != OK)
        log_err("%s() - ERROR: ESS_check_for_radio_faults_status Failed\n", __func__);
    // Every thirtieth tick is the periodic one.
    if (++state.compute_counter >= PERIODIC_TICKS) {
        // The counter is raised before the test, so from 0 it passes 29 ticks and gets here on the
        // next with 30. Setting it to 0 afterwards begins the same count again.
        ESS_periodical_calculation_of_compression_capability();
        state.compute_counter = 0;
    }
    return OK;
}

// Single entry for the radio instance's notifications. Only the type, the cookie and the payload
// matter; the entities, the name and the index are ignored because the cookie already identifies
// the subscription.
int ESS_notifications(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    ESS_DEBUG(DEBUG_PROCEDURES, "%s()\n", __func__);
    switch (type) {
    case NOTIFY_SET: return ESS_SET_notifications_handler(cookie, data);
    case NOTIFY_ALARM: return ESS_ALARM_notifications_handler(cookie);
    default: log_err("%s() - ERROR: Case %d Not Handled\n", __func__, type); return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Start

int ESS_init_ess_mutexes()
{
    // The hardware layer has its own codes: success is ESS_OK, and other codes are turned into
    // text for the log and into a plain ERROR for the caller.
    int code = HW_API_ESS_init_cbus_mutex();
    if (code != ESS_OK) {
        log_err("ERROR - %s() at line %d: %s\n", __func__, __LINE__, HW_API_ESS_get_error_in_string(code));
        return ERROR;
    }
    if (ESS_Init_QUEUE_Counters_Read_Mutex() != OK)
        return ERROR;
    // Ready since the process started (the radio and synchronisation modules may hold it):
    // taken and released once, so that a broken one shows.
    if (pthread_mutex_lock(&cut_thru_job_mutex) != 0 || pthread_mutex_unlock(&cut_thru_job_mutex) != 0) {
        log_err("%s: failed to initialize cut_thru_job_mutex\n", __func__);
        return ERROR;
    }
    return OK;
}

// Order matters: extension, radio admin and entity id are checked before anything is changed, then
// come the flags, the subscriptions and one of the two reset procedures. A unit without the
// extension or with its radio disabled gets OK with nothing subscribed and no procedure run.
int ESS_init()
{
    if (state.extension == 0) {
        // Every unit's traffic manager starts the ESS: older boards simply have none.
        log_notice("ESS_Init not called: ESS Features are only supported on R3 boards and higher\n");
        return OK;
    }
    // Read by full path, not through state.radio_id, so it works before the id is checked below.
    uint32_t admin = 0;
    if (DM_IntGet("/radio/radio-if-interface", &admin, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RADIO_PATH, RADIO_ADMIN), &radio_admin, DO_DEF)",
                              __LINE__);
    if (admin == uint32_t(DISABLE))
        return OK;
    ENTITY_ID id = state.radio_id;
    // An id of 0 means the radio entity has not been set up yet; subscriptions and alarms need it,
    // so the start stops here.
    if (id == 0) {
        log_err("%s() - ERROR: Entity-ID isn't Initialized.\n", __func__);
        return ERROR;
    }
    // Marks the start as running and holds the header compression aging pulse off while the reset
    // procedure works. Both are turned round again further down, once that procedure has
    // succeeded.
    state.init_in_progress = 1;
    ESS_set_hc_aging_pulse_flag(0);
    // Subscribing precedes the reset procedure, so handlers must be prepared to run while
    // init_in_progress is still 1.
    if (ESS_init_subscribe(id) != OK) {
        log_err("%s() - ERROR: ESS_init_subscribe Failed\n", __func__);
        return ERROR;
    }
    // Exactly one procedure runs: 0 selects the cold one, 1 the warm one. Any other answer ends
    // the start with ERROR, since neither can be chosen.
    switch (DM_IsWarmStart()) {
    case 0:
        if (ESS_init_cold_reset(id) != OK) {
            log_err("%s() - ERROR: ESS_init_cold_reset Failed\n", __func__);
            return ERROR;
        }
        break;
    case 1:
        if (ESS_init_warm_reset(id) != OK) {
            log_err("%s() - ERROR: ESS_init_warm_reset Failed\n", __func__);
            return ERROR;
        }
        break;
    default: return ERROR;
    }
    // Reached only after the subscriptions and the chosen procedure have both succeeded.
    state.init_in_progress = 0;
    ESS_set_hc_aging_pulse_flag(1);
    // The hardware answers again: what an earlier failed access raised is over.
    ESS_set_active_reg_status_alarm(0, "ESS initialised");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Alarms

int ESS_set_active_reg_status_alarm(int on, const char *reason)
{
    // One text serves both the alarm and the debug line. Any nonzero value raises, zero clears.
    const char *what = on ? "ESS-ACTIVE-REG-ALARM RAISED" : "ESS-ACTIVE-REG-ALARM CLEARED";
    // The reason is optional: a null pointer is replaced by an empty text before the call, so
    // callers may leave it out.
    if (DM_AlarmSetByName(state.radio_id, ACTIVE_REG_ALARM, 1, on ? ALARM_RAISE : ALARM_CLEAR, what,
                          reason != nullptr ? reason : "") != OK) {
        log_err("%s() - ERROR: DM_AlarmSetByName at line %d Failed\n", __func__, __LINE__);
        return ERROR;
    }
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): %s\n", __func__, what);
    return OK;
}

// Only carries the decision out. Whether the ends mismatch is worked out by
// ESS_Calculate_and_Set_Mismatch_Alarm, which the notifications with cookies 14 and 15 run.
int ESS_Set_Mismatch_Alarm(int on)
{
    if (DM_AlarmSetByName(state.radio_id, MISMATCH_ALARM, 1, on ? ALARM_RAISE : ALARM_CLEAR,
                          on ? "Compression Mismatch-Alarm Raised" : "Compression Mismatch-Alarm Cleared") != OK) {
        log_err("%s() - ERROR: DM_AlarmSetByName Failed\n", __func__);
        return ERROR;
    }
    return OK;
}
