// The "enhanced-hc" entity: its parameters and their hooks, its Init, Compute and Notify, the
// counters that its admin hides while header compression is disabled, the counters command
// and the command table.
#include "Enhanced_HC/enhanced_hc_internal.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <string>

namespace hc {

// Holds whatever DM_CreateInstance returned, a failure included. The step that hides and shows the
// counters takes its instance from here and not from an argument, so the id must be stored before
// that step runs.
std::atomic<ENTITY_ID> entity_id{0};

}  // namespace hc

using namespace hc;

namespace {

const char *const ENHANCED_HC = "enhanced-hc";
const char *const ADMIN = "enhanced-hc-admin";
// Handed over when Init subscribes to the admin's sets and given back with the notification. It is
// the one cookie this entity registers, so Notify treats a different one as an error.
constexpr uint32_t ADMIN_COOKIE = 0;

// The caller passes its own line number, because __LINE__ written here would name this helper and
// not the place that failed.
int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Enhanced_HC", call, line); }

// ---------------------------------------------------------------------------------------
// Hooks

int ENHANCED_HC_MODE_set(ENTITY_ID, int, uint32_t value)
{
    // Applies a new layer according to the compression state that the radio reports. The value is
    // the position in mode_names, so "l3" arrives as 1. The state is read first, and a state that
    // cannot be read or is not listed below ends the call before anything is written.
    static const char *const FN = "ENHANCED_HC_MODE_set";
    HC_DEBUG(DEBUG_ENTRY, "%s(%d)\n", FN, int(value));
    uint32_t oper = 0;
    if (DM_IntGet("/radio/compression-operational-state", &oper, DO_MEM) != OK) {
        log_err("%s() - ERROR: DM_IntGet for ESS_OPERATIONAL_STATE Failed\n", FN);
        return ERROR;
    }
    // States 0, 1 and 3 count as inactive and need just the layer write; states 2 and 4 count as
    // active and take the longer path. A new state has to be put into one of the two groups, or
    // setting the mode fails while that state lasts.
    switch (oper) {
    case 0:
    case 1:
    case 3:
        HC_DEBUG(DEBUG_ENTRY, "%s(): HC is Inactive\n", FN);
        if (ENHANCED_HC_HW_set_HC_layer(value) != OK) {
            log_err("%s() - ERROR: ENHANCED_HC_HW_set_HC_layer Failed", FN);
            return ERROR;
        }
        return OK;
    case 2:
    case 4:
        HC_DEBUG(DEBUG_ENTRY, "%s(): HC is Active\n", FN);
        // With compression running, the ESS does its own steps before the layer changes under it,
        // and the GMAC mode is set after the layer is in place. Keep this order. A failure returns
        // at once, and the steps already done stay done.
        if (ESS_perform_consecutive_actions_if_hc_is_enabled() != OK) {
            log_err("%s() - ERROR: ESS_perform_consecutive_actions_if_hc_is_enabled Failed", FN);
            return ERROR;
        }
        if (ENHANCED_HC_HW_set_HC_layer(value) != OK) {
            log_err("%s() - ERROR: ENHANCED_HC_HW_set_HC_layer Failed", FN);
            return ERROR;
        }
        if (ESS_GMAC_Set_HC_Mode(2) != OK) {
            log_err("%s() - ERROR: ESS_GMAC_Set_HC_Mode Failed", FN);
            return ERROR;
        }
        return OK;
    default: log_err("%s() - ERROR: Switch-Case = %d Not Handled", FN, int(oper)); return ERROR;
    }
}

int ENHANCED_HC_REFRESH_RATE_set(ENTITY_ID, int, uint32_t value)
{
    HC_DEBUG(DEBUG_ENTRY, "%s(%d)\n", __func__, int(value));
    // The value is the position in refresh_names and not the rate itself: choosing "32" passes 1
    // on to the hardware call.
    if (ENHANCED_HC_HW_set_refresh_rate(value) != OK) {
        log_err("%s: ENHANCED_HC_HW_set_refresh_rate Failed", __func__);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_AGING_TIME_set(ENTITY_ID, int, uint32_t value)
{
    HC_DEBUG(DEBUG_ENTRY, "%s(%d)\n", __func__, int(value));
    // Unlike the mode and the refresh rate, this value is a plain number of seconds, from 1 to
    // 1920 by its descriptor.
    if (Enhanced_HC_Set_HC_Aging_Time(value) != OK) {
        log_err("%s: Enhanced_HC_Set_HC_Aging_Time Failed", __func__);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_FLOW_TYPE_MONITOR_set(ENTITY_ID, int, uint32_t value)
{
    HC_DEBUG(DEBUG_ENTRY, "%s(%d)\n", __func__, int(value));
    if (HW_API_ESS_special_ft_statistics_set(value) != OK) {
        log_err("%s: HW_API_ESS_special_ft_statistics_set Failed", __func__);
        return ERROR;
    }
    return OK;
}

// A direct set of entry n's rule writes it into table entry n-1; the other rule
// parameters and the active entries stay as they are.
int ENHANCED_HC_EXCLUDING_RULES_set(ENTITY_ID, int index, int len, const void *data)
{
    // The eight bytes are read without further checks below, so a null pointer or a short buffer
    // has to be turned away first. A longer buffer is accepted and its extra bytes are not looked
    // at here.
    if (data == nullptr || len < 8)
        return ERROR;
    auto *bytes = static_cast<const uint8_t *>(data);
    // Byte 0 is the most significant. The upper four bytes are widened to 64 bits because a shift
    // by 32 or more is undefined on a 32-bit type. The uint32_t casts keep a byte 4 of 0x80 or
    // more from becoming a negative int, whose sign bits would fill the upper half. The number
    // serves the debug lines alone; the store call gets the raw bytes.
    uint64_t rule = uint64_t(bytes[0]) << 56 | uint64_t(bytes[1]) << 48 | uint64_t(bytes[2]) << 40 |
                    uint64_t(bytes[3]) << 32 | uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 |
                    uint32_t(bytes[6]) << 8 | bytes[7];
    HC_DEBUG(DEBUG_ENTRY, "\n%s(). instance = %d. pData = %llu\n", __func__, index, (unsigned long long)rule);
    // The value takes bits 0 to 47, the type bits 48 to 50 and the concat flag bit 51. For the
    // bytes 00 0A 00 00 00 00 00 64, byte 1 is binary 1010, so the line shows type 2 and concat 1,
    // with value 100.
    HC_DEBUG(DEBUG_ENTRY, "Rule-Type = %d. Value = %llu. ConcatField = %d. Entry = %d\n", int((rule >> 48) & 7),
             (unsigned long long)(rule & 0xFFFFFFFFFFFFull), int((rule >> 51) & 1), index);
    // The range test stands first, so the store call is not reached with an entry outside the
    // table: index 0 would otherwise become entry -1. Both a bad index and a failed store end in
    // the same log line.
    if (index < 1 || index > EXCLUDING_RULES || ENHANCED_HC_store_excluding_rule_in_FW(bytes, index - 1) != OK) {
        log_err("%s: ENHANCED_HC_store_excluding_rule_in_FW Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_EXCLUDING_RULES_ACTIVE_ENTRIES_set(ENTITY_ID, int, uint32_t value)
{
    HC_DEBUG(DEBUG_ENTRY, "%s() - data = 0x%08X\n", __func__, value);
    // The 32-bit value goes through unchanged, and its result is returned as it is. The descriptor
    // allows the full range up to 0xFFFFFFFF, so no bit pattern is refused here.
    return ENHANCED_HC_write_active_register(value);
}

int ENHANCED_HC_EXCLUDING_RULE_NAME_set(ENTITY_ID, int index, int, const void *data)
{
    // The name is only traced; accepting the set is all that is needed for the engine to go on.
    // The precision of 10 matches the 11-byte buffer less its terminator and stops the print even
    // when no terminator is there. Null prints as an empty text.
    HC_DEBUG(DEBUG_ENTRY, "%s(): instance = %d. name = %.10s\n", __func__, index,
             data != nullptr ? static_cast<const char *>(data) : "");
    return OK;
}

int ENHANCED_HC_EXCLUDING_RULE_TYPE_set(ENTITY_ID, int index, uint32_t value)
{
    HC_DEBUG(DEBUG_ENTRY, "%s(): instance = %d. type = %d\n", __func__, index, int(value));
    // Setting the type by itself writes nothing to the block. The packed eight-byte rule is what
    // reaches the table, so a change of type alone leaves the filtering as it was.
    return OK;
}

int ENHANCED_HC_EXCLUDING_RULE_VALUE_set(ENTITY_ID, int index, int, const void *data)
{
    // Traced and accepted, like the name. The precision of 17 is the 18-byte buffer less its
    // terminator.
    HC_DEBUG(DEBUG_ENTRY, "%s(): instance = %d. value = %.17s\n", __func__, index,
             data != nullptr ? static_cast<const char *>(data) : "");
    return OK;
}

// The hook names of the counter parameters, for their failure lines.
const char *const count_hooks[COUNTERS] = {
    "ENHANCED_HC_INPUT_BYTES_get",
    "ENHANCED_HC_OUTPUT_BYTES_get",
    "ENHANCED_HC_NUM_UNCOMP_FRAMES_INTERN_REASONS_get",
    "ENHANCED_HC_NUM_UNCOMP_FRAMES_EXCL_RULES_get",
    "ENHANCED_HC_NUM_COMPRESSED_FRAMES_get",
    "ENHANCED_HC_NUM_LEARNING_FRAMES_get",
    "ENHANCED_HC_RX_STATS_BYTES_IN_get",
    "ENHANCED_HC_RX_STATS_BYTES_OUT_get",
    nullptr,
    nullptr,
    nullptr,
    "ENHANCED_HC_NUM_OCCUPIED_ENTRIES_get",
    "ENHANCED_HC_NUM_USR_CFG_FLOW_OCCUPIED_ENTRIES_get",
};

// The get hook is not told which counter it serves, so the counter is a template argument and each
// use becomes a plain function that fits the descriptor. Use it just for counters that have a name
// in count_hooks: the three null places there would be handed to %s when a read fails.
template <Counter C>
int counter64_get(ENTITY_ID, int, int len, void *dst)
{
    uint32_t words[2] = {};
    // The tests run from left to right, so the hardware is not read for a caller without room for
    // two words. Nothing is written to dst unless the read succeeded.
    if (dst == nullptr || len < int(sizeof words) || read_counter(C, words) != OK) {
        log_err("%s() - ERROR: %s Failed\n", count_hooks[C], counter_regs[C].reader);
        return ERROR;
    }
    // The two words are copied in the order read_counter gave them, each in the processor's own
    // byte order. The viewer of these parameters depends on that layout. memcpy is used because
    // dst is an untyped buffer that need not be aligned for 32-bit access.
    std::memcpy(dst, words, sizeof words);
    return OK;
}

// The counterpart for the integer parameters: the flow counts fit one word, so the first word is
// the result. The local buffer still has two words, since read_counter serves counters of both
// widths.
template <Counter C>
int count_get(ENTITY_ID, int, uint32_t *value)
{
    uint32_t words[2] = {};
    if (read_counter(C, words) != OK) {
        log_err("%s() - ERROR: %s Failed\n", count_hooks[C], counter_regs[C].reader);
        return ERROR;
    }
    *value = words[0];
    return OK;
}

// ---------------------------------------------------------------------------------------
// Parameters, in the order users see them

const char *const admin_names[] = {"disable", "enable"};
// The position is the value that is stored and handed to the mode hook, so the order must stay:
// "l2" is 0 and is the default, "l4" is 2.
const char *const mode_names[] = {"l2", "l3", "l4"};
// Position 0 stands for 16, 1 for 32 and 2 for 64, and the default of 2 is therefore "64".
// Reordering the names would change the meaning of settings already saved.
const char *const refresh_names[] = {"16", "32", "64"};
// The default of 5 selects "none", the last name. A further name needs the maximum and the name
// count in rule_type_desc raised with it.
const char *const type_names[] = {"flow-type", "vlan", "mac-da", "mac-sa", "eth-type", "none"};
const uint8_t zero_rule[8] = {};

// There is no set hook. A change takes effect through those who subscribed to the parameter, this
// entity among them, which then hides or shows its counters. The default is 1, enabled.
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC mode_desc = {ENHANCED_HC_MODE_set, nullptr, nullptr, 0, 0, 2, 0, 3, mode_names, 0, nullptr};
const DM_INT_DESC refresh_desc = {ENHANCED_HC_REFRESH_RATE_set, nullptr, nullptr, 2, 0, 2, 0, 3, refresh_names, 0,
                                  nullptr};
const DM_INT_DESC flow_type_desc = {ENHANCED_HC_FLOW_TYPE_MONITOR_set, nullptr, nullptr, 0, 0, 255, 0, 0, nullptr, 0,
                                    nullptr};
// The default of 300 s is above 255, so in the form the block takes it needs divider 8. The
// maximum of 1920 gives 1920 / 8 = 240, which stays below the 255 that the undivided form can
// reach.
const DM_INT_DESC aging_desc = {ENHANCED_HC_AGING_TIME_set, nullptr, nullptr, 300, 1, 1920, 0, 0, nullptr, 0, nullptr};
// The size of 11 leaves ten characters and a terminator. Changing it means changing the precision
// in the name hook's debug line too.
const DM_BUFFER_DESC rule_name_desc = {11, ENHANCED_HC_EXCLUDING_RULE_NAME_set, nullptr, nullptr, "---", 0, nullptr};
const DM_BUFFER_DESC rule_desc = {8, ENHANCED_HC_EXCLUDING_RULES_set, nullptr, nullptr, zero_rule, 0, nullptr};
// Starts at 0, with no entry active, and carries one bit per entry. It is saved like the rules,
// but a direct set goes straight to the register.
const DM_INT_DESC active_desc = {ENHANCED_HC_EXCLUDING_RULES_ACTIVE_ENTRIES_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu,
                                 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC rule_type_desc = {ENHANCED_HC_EXCLUDING_RULE_TYPE_set, nullptr, nullptr, 5, 0, 5, 0, 6, type_names,
                                    0, nullptr};
const DM_BUFFER_DESC rule_value_desc = {18, ENHANCED_HC_EXCLUDING_RULE_VALUE_set, nullptr, nullptr, "---", 0, nullptr};
// Reading runs the hook, so the number is the block's own count at that moment and not a stored
// copy. There is no set hook.
const DM_INT_DESC occupied_desc = {nullptr, count_get<ACTIVE_FLOWS>, nullptr, 0, 0, 256, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC occupied_ft_desc = {nullptr, count_get<ACTIVE_FLOWS_OF_FLOW_TYPE>, nullptr, 0, 0, 256, 0, 0,
                                      nullptr, 0, nullptr};

// One descriptor per counter, kept for the life of the program, so the parameter rows can hold its
// address. The size of 8 is the two 32-bit words that counter64_get asks for; a smaller size would
// make its length test fail.
template <Counter C>
constexpr DM_BUFFER_DESC counter_desc = {8, nullptr, counter64_get<C>, nullptr, nullptr, 0, nullptr};

// Gives the 64-bit counters one common form: read through the hook, read-only level, and shown by
// the counter viewer, since the parameter itself is just eight raw bytes.
constexpr MK_PARAM counter_row(const char *name, const char *info, const DM_BUFFER_DESC *desc)
{
    return MK_Viewer(MK_Buffer(name, info, PARAM_GETBYHOOK, RO_LVL, desc), GLOBAL_counter64_viewer);
}

// The stored rules and their bitmap are written back by the cold Init alone (active
// entries only), not by the start's pass over every parameter.
const MK_PARAM params[] = {
    MK_Int(ADMIN, "Header Compression Admin", PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &admin_desc),
    MK_Int("enhanced-hc-mode", "Header Compression Mode", PARAM_PERSISTANCE, OPERATOR_LVL, &mode_desc),
    MK_Int("enhanced-hc-refresh-rate", " ", PARAM_PERSISTANCE, INTERNAL_LVL, &refresh_desc),
    MK_Int("enhanced-hc-counter-flow-type", " ", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &flow_type_desc),
    MK_Int("enhanced-hc-aging-time", " ", PARAM_PERSISTANCE, INTERNAL_LVL, &aging_desc),
    MK_Text("enhanced-hc-excluding-rule-name", " ", PARAM_PERSISTANCE, INTERNAL_LVL, &rule_name_desc,
            EXCLUDING_RULES),
    MK_Viewer(MK_Buffer("enhanced-hc-excluding-rule", " ", PARAM_PERSISTANCE | PARAM_SKIP_INIT, INTERNAL_LVL,
                        &rule_desc, EXCLUDING_RULES),
              ENHANCED_HC_excluding_rule_viewer),
    MK_Int("enhanced-hc-excluding-rules-active-entries", " ", PARAM_PERSISTANCE | PARAM_SKIP_INIT, INTERNAL_LVL,
           &active_desc),
    MK_Int("enhanced-hc-excluding-rule-type", "Type of an Excluding-Rule", PARAM_PERSISTANCE, INTERNAL_LVL,
           &rule_type_desc, EXCLUDING_RULES),
    MK_Text("enhanced-hc-excluding-rule-value", " ", PARAM_PERSISTANCE, INTERNAL_LVL, &rule_value_desc,
            EXCLUDING_RULES),
    MK_Int("enhanced-hc-num-occupied-entries", "Number of all currently active flows", PARAM_GETBYHOOK, RO_LVL,
           &occupied_desc),
    MK_Int("enhanced-hc-num-usr-cfg-flow-occupied-entries",
           "Number of specific Flow type (user configured) currently active flows", PARAM_GETBYHOOK, INTERNAL_LVL,
           &occupied_ft_desc),
    counter_row("enhanced-hc-input-bytes", "accumulated number of bytes that ingress the block",
                &counter_desc<INPUT_BYTES>),
    counter_row("enhanced-hc-output-bytes", "accumulated number of bytes that egress the block",
                &counter_desc<OUTPUT_BYTES>),
    counter_row("enhanced-hc-rx-bytes-in", "accumulated number of Rx bytes in", &counter_desc<RX_BYTES_IN>),
    counter_row("enhanced-hc-rx-bytes-out", "accumulated number of Rx bytes out", &counter_desc<RX_BYTES_OUT>),
    counter_row("enhanced-hc-num-uncompressed-frames-excl-rules", "Number of uncompressed frames due to excluding rules",
                &counter_desc<UNCOMP_EXCL_RULES>),
    counter_row("enhanced-hc-num-uncompressed-frames-intern-res",
                "Number of uncompressed frames due to internal reasons", &counter_desc<UNCOMP_INTERN_REASONS>),
    counter_row("enhanced-hc-num-compressed-frames", "Number of compressed frames", &counter_desc<COMPRESSED_FRAMES>),
    counter_row("enhanced-hc-num-learning-frames", "Number of learning frames", &counter_desc<LEARNING_FRAMES>),
};

// The counters the admin hides while header compression is disabled, in this order.
const struct {
    // The name is what the engine looks up and must match a row in params exactly. The label is
    // used in the failure line alone.
    const char *name, *label;
} hc_counters[] = {
    {"enhanced-hc-num-occupied-entries", "ENHANCED_HC_NUM_OCCUPIED_ENTRIES"},
    {"enhanced-hc-num-usr-cfg-flow-occupied-entries", "ENHANCED_HC_NUM_USR_CFG_FLOW_OCCUPIED_ENTRIES"},
    {"enhanced-hc-input-bytes", "ENHANCED_HC_INPUT_BYTES"},
    {"enhanced-hc-output-bytes", "ENHANCED_HC_OUTPUT_BYTES"},
    {"enhanced-hc-num-uncompressed-frames-excl-rules", "ENHANCED_HC_NUM_UNCOMP_FRAMES_EXCL_RULES"},
    {"enhanced-hc-num-uncompressed-frames-intern-res", "ENHANCED_HC_NUM_UNCOMP_FRAMES_INTERN_REASONS"},
    {"enhanced-hc-num-compressed-frames", "ENHANCED_HC_NUM_COMPRESSED_FRAMES"},
    {"enhanced-hc-num-learning-frames", "ENHANCED_HC_NUM_LEARNING_FRAMES"},
    {"enhanced-hc-rx-bytes-in", "ENHANCED_HC_RX_STATS_BYTES_IN"},
    {"enhanced-hc-rx-bytes-out", "ENHANCED_HC_RX_STATS_BYTES_OUT"},
};

// ---------------------------------------------------------------------------------------
// Commands, in the order users see them. Those that change the hardware, the counters or
// the aging pulse are logged in the configuration change log; those that change the rule
// table may not run on the standby unit.

constexpr uint32_t SHOW = 0x2000, CHANGE = 0x2200, RULES = 0x8200;
// The last field is the argument completion, given for the rule type and the pulse source and null
// for the others. Handlers are shared by name with the rest of the module, apart from the counters
// command, which is also callable from outside.
const MK_COMMAND commands[] = {
    {"show-enhanced-hc-counters", "Shows Enhanced-HC Counters", OPERATOR_LVL, SHOW, ENHANCED_HC_CLI_show_HC_counters,
     nullptr},
    {"clear-enhanced-hc-counters", "Clears Enhanced-HC Counters", OPERATOR_LVL, CHANGE,
     ENHANCED_HC_CLI_clear_HC_counters, nullptr},
    {"add-excluding-rule", "Add an Excluding-Rule", OPERATOR_LVL, RULES, ENHANCED_HC_CLI_add_excluding_rule,
     ENHANCED_HC_CLI_complete_rule_type},
    {"clear-excluding-rules-table", "Deletes all Excluding Rules from Table", OPERATOR_LVL, RULES,
     ENHANCED_HC_CLI_clear_excluding_rules_table, nullptr},
    {"del-excluding-rule-by-entry", "Delete an Excluding-Rule by entry number", OPERATOR_LVL, RULES,
     ENHANCED_HC_CLI_delete_excluding_rule_by_entry, nullptr},
    {"del-excluding-rule-by-name", "Delete an Excluding-Rule by name", OPERATOR_LVL, RULES,
     ENHANCED_HC_CLI_delete_excluding_rule_by_name, nullptr},
    {"show-excluding-rules-table", "Shows the Excluding Rules Table", OPERATOR_LVL, SHOW,
     ENHANCED_HC_CLI_show_excluding_rules_table_per_DB_values, nullptr},
    {"show-excluding-rules-fw", "Shows Excluding Rules Table after reading the values from FW", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_values, nullptr},
    {"show-excluding-rules-fw-pure-vals",
     "Shows Excluding Rules Table after reading the values from FW - without converting", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_pure_values, nullptr},
    {"activate-excluding-rule-entry", "Debug Command: Activate an Excluding Rule in FW", INTERNAL_LVL, CHANGE,
     ENHANCED_HC_CLI_activate_excluding_rule_per_entry, nullptr},
    {"deactivate-excluding-rule-entry", "Debug Command: Deactivate an Excluding Rule in FW without deleting it",
     INTERNAL_LVL, CHANGE, ENHANCED_HC_CLI_deactivate_excluding_rule_per_entry, nullptr},
    {"show-active-register-val", "dumps the excluding-rules-active-entries register", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_show_excluding_rules_active_entries_register, nullptr},
    {"show-aging-timer-info",
     "shows the aging timer details: aging time as set in SW and FW, pulse divider value and pulse source",
     INTERNAL_LVL, SHOW, ENHANCED_HC_CLI_show_aging_timer_details, nullptr},
    {"set-aging-timer-pulse-divider", "sets the aging-timer divider", INTERNAL_LVL, CHANGE,
     ENHANCED_HC_CLI_set_aging_timer_pulse_divider, nullptr},
    {"set-aging-timer-pulse-source", "sets the aging timer source", INTERNAL_LVL, CHANGE,
     ENHANCED_HC_CLI_set_aging_timer_pulse_source, ENHANCED_HC_CLI_complete_pulse_source},
    {"activate-aging-pulse",
     "enables the operation of the software sending a pulse to the FW every-second (by writing to a register)",
     INTERNAL_LVL, CHANGE, ENHANCED_HC_CLI_activate_aging_pulse, nullptr},
    {"deactivate-aging-pulse",
     "disables the operation of the software sending a pulse to the FW every-second (by writing to a register)",
     INTERNAL_LVL, CHANGE, ENHANCED_HC_CLI_deactivate_aging_pulse, nullptr},
    {"get-aging-time-from-fw", "calculates aging-time after reading time and divider from FW", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_get_aging_time, nullptr},
    {"get-learning-table-entry", "dumps a learning table entry", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_get_learning_table_entry, nullptr},
    {"show-learning-table", "shows the learning table", INTERNAL_LVL, SHOW, ENHANCED_HC_CLI_show_learning_table,
     nullptr},
    {"get-aging-table-entry", "dumps an aging-table entry", INTERNAL_LVL, SHOW, ENHANCED_HC_CLI_get_aging_table_entry,
     nullptr},
    {"show-aging-table", "shows the aging table", INTERNAL_LVL, SHOW, ENHANCED_HC_CLI_show_aging_table, nullptr},
    {"get-decompression-table-entry", "dumps a decompression-table entry", INTERNAL_LVL, SHOW,
     ENHANCED_HC_CLI_get_decompression_table_entry, nullptr},
};

// ---------------------------------------------------------------------------------------
// Callbacks

int ENHANCED_HC_manage_params_per_enhanced_hc_admin_status()
{
    // Brings the visibility of the counters in line with the admin held in memory. Init runs it on
    // both kinds of start, and Notify after each set of the admin. It reads the admin itself
    // instead of taking it as an argument, so the callers need not agree on the value.
    static const char *const FN = "ENHANCED_HC_manage_params_per_enhanced_hc_admin_status";
    ENTITY_ID id = entity_id;
    uint32_t admin = 0;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_MEM) != OK) {
        log_err("%s - ERROR: DM_IntGetByName at line %d Failed", FN, __LINE__);
        return ERROR;
    }
    // Tested before the loop, so an unknown value leaves the counters as they were instead of
    // counting as enabled.
    if (admin > 1) {
        log_err("%s() - ERROR: enhanced_hc_admin = %d not handled at line %d", FN, int(admin), __LINE__);
        return ERROR;
    }
    // Admin 0 hides the ten counters and admin 1 shows them again; the parameters themselves stay
    // defined in both cases.
    bool inhibit = admin == 0;
    // The first failure ends the loop. Counters handled before it keep their new visibility and
    // those after it keep the old one, and the caller gets an error.
    for (const auto &c : hc_counters) {
        int rc = inhibit ? DM_InhibitParam(id, c.name) : DM_UninhibitParam(id, c.name);
        if (rc == OK)
            continue;
        // Builds the text of the failed call from its parts, for example
        // DM_InhibitParam(g_Enhanced_HC_Entity_ID, ENHANCED_HC_INPUT_BYTES), so the log tells
        // which counter stopped the loop.
        std::string call = std::string(inhibit ? "DM_InhibitParam" : "DM_UninhibitParam") +
                           "(g_Enhanced_HC_Entity_ID, " + c.label + ")";
        log_unexpected(call.c_str(), __LINE__);
        log_err(inhibit ? "%s - ERROR: ENHANCED_HC_inhibit_HC_counters Failed"
                        : "%s - ERROR: ENHANCED_HC_uninhibit_HC_counters Failed",
                FN);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_init(ENTITY_ID id)
{
    static const char *const FN = "ENHANCED_HC_init";
    HC_DEBUG(DEBUG_ENTRY, "%s(%d)\n", FN, int(id));
    // Ready since the process started: taken and released once, so that a broken one shows.
    if (lock("ENHANCED_HC_init_enhanced_hc_mutexes", LOCK_FORM) != OK ||
        unlock("ENHANCED_HC_init_enhanced_hc_mutexes", LOCK_FORM) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_init_enhanced_hc_mutexes Failed\n", FN);
        return ERROR;
    }
    // Placed ahead of the split between warm and cold start because both need it: without the
    // subscription, later changes of the admin would not reach Notify and the counters would keep
    // their visibility from the start.
    if (DM_SubscribeParamSet(id, ENHANCED_HC, ADMIN, ADMIN_COOKIE) != OK) {
        log_err("%s - ERROR: DM_SubscribeParamSet to ENHANCED_HC_ADMIN Failed\n", FN);
        log_err("%s - ERROR: ENHANCED_HC_init_subscribe Failed\n", FN);
        return ERROR;
    }
    // On a warm start neither the rules nor the admin are applied again. A result other than 0 or
    // 1 makes Init fail, since neither path can be chosen for it.
    switch (DM_IsWarmStart()) {
    case 1:
        // The block runs on as it was: only the counters follow the stored admin.
        if (ENHANCED_HC_manage_params_per_enhanced_hc_admin_status() != OK) {
            log_err("%s - ERROR: ENHANCED_HC_manage_params_per_enhanced_hc_admin_status Failed", FN);
            log_err("%s() - ERROR: Enhanced_HC_init_warm_reset Failed\n", FN);
            return ERROR;
        }
        return OK;
    case 0:
        // The stored rules go back before the admin is applied below, so the excluding rules are
        // already in place when the admin's subscribers act on it.
        if (ENHANCED_HC_write_back_stored_rules(id) != OK) {
            log_err("%s() - ERROR: Enhanced_HC_init_cold_reset Failed\n", FN);
            return ERROR;
        }
        // The admin's only application at start: its subscribers (the ESS) hear it. The
        // engine delivers nothing to an instance whose Init has not ended, so the counters
        // follow the admin here.
        if (DM_SetParamSelf(id, ADMIN, 1, DO_DEF) != OK) {
            log_err("%s() - ERROR: DM_SetParamSelf Failed\n", FN);
            log_err("%s() - ERROR: Enhanced_HC_initialize_enhanced_hc_parameters Failed\n", FN);
            log_err("%s() - ERROR: Enhanced_HC_init_cold_reset Failed\n", FN);
            return ERROR;
        }
        // Comes after the admin has been set, so it works from the value then in memory.
        if (ENHANCED_HC_manage_params_per_enhanced_hc_admin_status() != OK) {
            log_err("%s - ERROR: ENHANCED_HC_manage_params_per_enhanced_hc_admin_status Failed", FN);
            log_err("%s() - ERROR: Enhanced_HC_init_cold_reset Failed\n", FN);
            return ERROR;
        }
        return OK;
    default: return ERROR;
    }
}

int ENHANCED_HC_compute(ENTITY_ID)
{
    // The flag belongs to the ESS and switches the software pulse on. While it is 1, one pulse
    // goes out per Compute call, so the pulse rate is the rate at which the engine runs Compute.
    // With another value Compute succeeds without doing anything.
    if (ESS_get_hc_aging_pulse_flag() != 1)
        return OK;
    if (ENHANCED_HC_send_pulse_to_aging_timer_register() != OK) {
        log_err("%s() - ERROR: ENHANCED_HC_send_pulse_to_aging_timer_register Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_notifications(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *)
{
    static const char *const FN = "ENHANCED_HC_notifications";
    HC_DEBUG(DEBUG_ENTRY, "%s()\n", FN);
    switch (type) {
    case NOTIFY_SET:
        HC_DEBUG(DEBUG_ENTRY, "%s(Cookie = %d)\n", "ENHANCED_HC_SET_notifications_handler", int(cookie));
        // The cookie is compared first, so an unknown one does not touch the counters. Success
        // needs both the right cookie and a finished update; otherwise control falls through to
        // the failure lines, with one line more for an unknown cookie.
        if (cookie == ADMIN_COOKIE && ENHANCED_HC_manage_params_per_enhanced_hc_admin_status() == OK)
            return OK;
        if (cookie != ADMIN_COOKIE)
            log_err("%s: ERROR, Cookie %d isn't Handled\n", "ENHANCED_HC_SET_notifications_handler", int(cookie));
        log_err("%s(): ENHANCED_HC_SET_notifications_handler Failed\n", FN);
        return ERROR;
    // Init subscribes to the admin's sets and to nothing else, so an alarm arriving here is
    // unexpected and is reported as an error.
    case NOTIFY_ALARM:
        log_err("%s(): Error - Switch-Case = %d Not Handled\n", "ENHANCED_HC_ALARM_notifications_handler", int(cookie));
        log_err("%s(): ENHANCED_HC_ALARM_notifications_handler Failed\n", FN);
        return ERROR;
    // These two kinds are accepted without any work, which keeps them out of the error path below.
    case 3:
    case NOTIFY_COMM: return OK;
    default: log_err("%s(): Error - Switch-Case = %d Not Handled\n", FN, type); return ERROR;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The module's calls

int ENHANCED_HC_create_entity()
{
    static const char *const FN = "ENHANCED_HC_create_entity";
    // The type has to exist first, because the rows added below are attached to it by its name. A
    // failure in a later step returns an error without removing what was already created.
    if (MK_CreateType({ENHANCED_HC, "Enhanced-HC Entity", ENHANCED_HC_init, nullptr, ENHANCED_HC_compute,
                       ENHANCED_HC_notifications},
                      {}) != OK) {
        log_err("%s - ERROR: DM_CreateEntity Failed\n", FN);
        return ERROR;
    }
    if (MK_CreateRows(ENHANCED_HC, {{params}}) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_create_params Failed\n", FN);
        return ERROR;
    }
    // Commands go in the third group of a row set, so the two groups before them are left empty;
    // the parameters above used the first.
    if (MK_CreateRows(ENHANCED_HC, {{{}, {}, commands}}) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_create_CLI_commands Failed\n", FN);
        return ERROR;
    }
    return OK;
}

int ENHANCED_HC_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(ENHANCED_HC, parent, 0);
    // Stored before the test on purpose: a reader of the id can then tell a failed creation from
    // one not yet tried. As ENTITY_ID is unsigned, a failure of -1 is held as 0xFFFFFFFF.
    entity_id = ENTITY_ID(id);
    if (id == ERROR) {
        log_err("%s - ERROR: DM_CreateInstance Failed\n", __func__);
        return ERROR;
    }
    HC_DEBUG(DEBUG_ENTRY, "Enhanced_HC Instance Created. ID = %d\n", id);
    // Success returns the id and not OK, so a caller has to compare the result with ERROR.
    return id;
}

ENTITY_ID ENHANCED_HC_get_entity_id() { return entity_id; }

int ENHANCED_HC_CLI_show_HC_counters(uint32_t, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_HC_CLI_show_HC_counters";
    int result = 0;
    // A true result means the prologue has already dealt with the call, and what it left in result
    // is the command's answer; no counter is read then.
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Read in this order; a failed one leaves the table unprinted.
    static const Counter read_order[] = {LEARNING_FRAMES,       COMPRESSED_FRAMES, UNCOMP_INTERN_REASONS,
                                         UNCOMP_EXCL_RULES,     OUTPUT_BYTES,      INPUT_BYTES,
                                         RX_BYTES_IN,           RX_BYTES_OUT,      ACTIVE_FLOWS,
                                         UNCOMP_HDR_LEN_ERR,    UNCOMP_FRAGMENT,   UNCOMP_HDR_CHK_SUM};
    // Indexed by the counter and not by the order of reading, which lets the reading and printing
    // orders differ. The count of flows of the configured type is not read here, so its place
    // stays 0 and is not printed.
    unsigned long long value[COUNTERS] = {};
    for (Counter c : read_order) {
        uint32_t words[2] = {};
        if (read_counter(c, words) != OK) {
            log_err("%s() - ERROR: %s Failed", FN, counter_regs[c].reader);
            return ERROR;
        }
        // A two-word counter has its high word first: words of 1 and 5 give 4294967296 + 5 =
        // 4294967301. The cast comes before the shift because shifting a 32-bit value by 32 is
        // undefined. A one-word counter is simply its first word.
        value[c] = counter_regs[c].words == 2 ? (unsigned long long)words[0] << 32 | words[1] : words[0];
    }
    // Sets the printed order. A counter added here must also be in read_order, or its row would
    // show 0.
    static const struct {
        const char *name;
        Counter c;
    } rows[] = {
        {"Active Flows", ACTIVE_FLOWS},
        {"Uncompressed Frames due to Excluding-Rules", UNCOMP_EXCL_RULES},
        {"Uncompressed Frames due to Intern-Reasons", UNCOMP_INTERN_REASONS},
        {"Uncompressed Frames due to Hdr-Len-Errors", UNCOMP_HDR_LEN_ERR},
        {"Uncompressed Frames due to Fragment", UNCOMP_FRAGMENT},
        {"Uncompressed Frames due to Hdr-Chk-Sum-0", UNCOMP_HDR_CHK_SUM},
        {"Compressed Frames", COMPRESSED_FRAMES},
        {"Learning Frames", LEARNING_FRAMES},
        {"Tx Bytes In", INPUT_BYTES},
        {"Tx Bytes Out", OUTPUT_BYTES},
        {"Rx Bytes In", RX_BYTES_IN},
        {"Rx Bytes Out", RX_BYTES_OUT},
    };
    // Printing starts once the last read has succeeded, so a failure cannot leave half a table on
    // the screen.
    CMD_printf("\n");
    CMD_printf(" |==HC Counters======================================================|\n");
    CMD_printf(" |===================================================================|\n");
    CMD_printf(" |                Counter Name                |    Counter Value     |\n");
    CMD_printf(" |===================================================================|\n");
    for (const auto &r : rows) {
        // The widths fit exactly: the longest name, the one for Excluding-Rules, has 42
        // characters, and the largest 64-bit number has 20 digits. A longer name would push the
        // right border out of line.
        CMD_printf(" | %-42s | %-20llu |\n", r.name, value[r.c]);
        CMD_printf(" |-------------------------------------------------------------------|\n");
    }
    return OK;
}

namespace hc {

int ENHANCED_HC_CLI_clear_HC_counters(uint32_t id, int argc, char **argv)
{
    // The ESS does the clearing, and the arguments go to its command untouched. There is no
    // prologue here, so handling them is left to that command.
    if (ESS_CLI_clear_enhanced_HC_counters(id, argc, argv) != OK) {
        log_err("%s: ESS_Clear_HC_Counters Failed", __func__);
        return ERROR;
    }
    return OK;
}

}  // namespace hc
