// Which scripts the unit offers: the test hook of "mrmc-script", the filter
// behind it (modem, outdoor unit bandwidth, XPIC, capacities) and the reasons
// it reports for the saved selection while the instance initialises.
#define DM_LOG_FILE "MRMC/mrmc_filter"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"
#include "XPIC/XPIC.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

namespace {

// One row per filter reason, used by report_reason: word completes the log sentence and alarm
// names the alarm raised on the instance.
struct Reason {
    const char *word;
    const char *alarm;
};
// Indexed directly by the MRMC_REASON_ value, so the rows must stay in the order of that enum. A
// new reason needs a row here as well as a wider upper bound in report_reason.
const Reason REASONS[] = {
    {"modem type mismatch", "modem-script-file-corrupt-alarm"},
    {"occupied bandwidth mismatch", "modem-script-file-corrupt-alarm"},
    {"hw capacity limitation", "modem-script-file-corrupt-alarm"},
    {"system capacity limitation", "modem-script-file-corrupt-alarm"},
    {"Q-Family limitation", "radio-script-not-supported-by-hw-alarm"},
};

// The thread's privilege raised to 4 for the check, restored on every way out.
struct PrivilegeScope {
    int saved;
    PrivilegeScope() : saved(DM_SetPrivilege(4)) {}
    ~PrivilegeScope() { DM_SetPrivilege(saved); }
};

// Takes the debug mask from the inputs already read, so checking a whole range of values reads it
// once.
#define FILTER_DEBUG(in, id, bit, ...) MRMC_DEBUG((in).debug, id, bit, __VA_ARGS__)

// The READ_ strings are log text only, passed to MRMC_log_unexpected when the matching ok flag is
// false. Nothing executes them; the real reads are in MRMC_read_filter_inputs.
const char READ_MODEM_TYPE[] = "DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,MODEM_TYPE),&"
                               "inventory_modem_type, DO_DEF)";
const char READ_MODEM_SUB_TYPE[] = "DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,MODEM_SUB_TYPE),&"
                                   "inventory_modem_sub_type, DO_DEF)";
const char READ_MIN_BW[] = "DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,"
                           "MINIMUM_BANDWIDTH),&rfu_min_bandwidth,DO_DEF)";
const char READ_MAX_BW[] = "DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,"
                           "MAXIMUX_BANDWIDTH),&rfu_max_bandwidth,DO_DEF)";
const char READ_MODE[] = "DM_IntGetByName(id, OPERATION_MODE, 0, (int*)&op_mode, DO_DEF)";
const char READ_HW[] = "DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,HW_SUPPORTED_BIT_RATE)"
                       ",&hw_max_supported_bitrate,DO_DEF)";
const char READ_MAX_P[] = "DM_IntGetByName(id,MAX_ADAPTIVE_ACM_RX_PROFILE,0, "
                          "&max_conf_acm_rx_profile,DO_DEF)";
const char READ_MIN_P[] = "DM_IntGetByName(id,MIN_ADAPTIVE_ACM_RX_PROFILE,0, "
                          "&min_conf_acm_rx_profile,DO_DEF)";
const char READ_TX_P[] = "DM_IntGetByName(id,CURRENT_TX_PROFILE, 0, &tx_profile, DO_DEF)";
const char READ_GRADE[] = "DM_IntGetByName(id,CONNECTED_RFU_GRADE,0,&connected_rfu_grade,DO_DEF)";
const char READ_PERSISTED[] = "DM_IntGetByName(id,MRMC_SCRIPT,0,&persist_mrmc_val,DO_DEFAULT)";

// A profile parameter, clamped to the header's 16 profiles.
bool read_profile(ENTITY_ID id, const char *name, uint32_t *p)
{
    if (DM_IntGetByName(id, name, 0, p, DO_DEF) != OK)
        return false;
    // The result is used as an index into h.profiles without another check, so 16 or more becomes
    // 15 here instead of reading past the array.
    if (*p >= MRMC_MAX_PROFILES)
        *p = MRMC_MAX_PROFILES - 1;
    return true;
}

// The saved selection: the stored value, or the default when none is stored.
bool read_persisted(ENTITY_ID id, uint32_t *persisted)
{
    // A separate variable, so that a failed read of the stored value cannot disturb the default
    // already placed in *persisted.
    uint32_t stored = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, persisted, DO_DEFAULT) != OK)
        return false;
    if (DM_IntGetByName(id, "mrmc-script", 0, &stored, DO_FILE) == OK)
        *persisted = stored;
    return true;
}

// True just for the value saved on this instance, and just while it initialises. An unreadable
// saved value counts as no match.
bool persisted_in_init(const MRMC_FILTER_INPUTS &in, uint32_t value)
{
    return in.persisted_ok && value == in.persisted && in.in_init;
}

// Raises the alarm and logs the reason, but only for the saved selection during initialisation;
// other values are rejected quietly. OK here means the report was handled, not that the script
// passed.
int report_reason(ENTITY_ID id, const MRMC_FILTER_INPUTS &in, uint32_t value, const char *script_name, int reason)
{
    if (!in.persisted_ok)
        return MRMC_log_unexpected(READ_PERSISTED, __LINE__);
    FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "tested_user_selection_val=%d, persist_mrmc_val=%d\n", int(value),
                 int(in.persisted));
    // reason is a plain int because MRMC_report_filter_reason forwards its caller's number, so the
    // range is checked before REASONS is indexed.
    if (reason < 0 || reason > MRMC_REASON_Q_FAMILY || !persisted_in_init(in, value))
        return OK;
    DM_AlarmSetByName(id, REASONS[reason].alarm, 0, ALARM_RAISE, script_name);
    log_err("MRMC: modem script was filtered because %s\n", REASONS[reason].word);
    FILTER_DEBUG(in, id, MRMC_DBG_REASON, "MRMC: modem script was filtered because %s\n", REASONS[reason].word);
    return OK;
}

// Ends a check with ERROR whatever report_reason returns, so a failure to report never lets a
// script through.
int filtered(ENTITY_ID id, const MRMC_FILTER_INPUTS &in, uint32_t value, const modem_script_hdr &h,
             MRMC_FILTER_REASON reason)
{
    report_reason(id, in, value, h.script_name, reason);
    return ERROR;
}

// Runs the checks in a fixed order and stops at the first failure, so a script that breaks several
// limits is reported with the earliest one only. An input that could not be read matters only when
// its own check is reached.
int filter_with_inputs(ENTITY_ID id, const MRMC_FILTER_INPUTS &in, const modem_script_hdr &h, uint32_t value)
{
    if (!in.modem_type_ok)
        return MRMC_log_unexpected(READ_MODEM_TYPE, __LINE__);
    if (!in.modem_sub_type_ok)
        return MRMC_log_unexpected(READ_MODEM_SUB_TYPE, __LINE__);
    if (uint32_t(h.modem_type) != in.modem_type || uint32_t(h.modem_sub_type) != in.modem_sub_type)
        return filtered(id, in, value, h, MRMC_REASON_MODEM_TYPE);

    if (!in.min_bw_ok)
        return MRMC_log_unexpected(READ_MIN_BW, __LINE__);
    if (!in.max_bw_ok)
        return MRMC_log_unexpected(READ_MAX_BW, __LINE__);
    // The inputs are in tens of kHz and the header in kHz: 2800 becomes 28000. Widening to 64 bits
    // before multiplying keeps a large limit from wrapping round to a small one.
    uint64_t low_bw = uint64_t(in.min_bw) * 10, high_bw = uint64_t(in.max_bw) * 10;
    auto in_bw = [&](uint32_t khz) { return khz >= low_bw && khz <= high_bw; };
    // Asymmetric scripts carry a second bandwidth in the low 16 bits of extra_future_use, and both
    // must lie within the limits, ends included. For example, 0x00016D60 is masked to 0x6D60,
    // which is 28000 kHz.
    bool asym = MRMC_IsAsymmetricScript(h.script_type) == 1;
    if (!in_bw(h.occupied_bw) || (asym && !in_bw(h.extra_future_use & 0xFFFF)))
        return filtered(id, in, value, h, MRMC_REASON_BANDWIDTH);

    // Logged without rejecting the script, since the mode is used further down only for the saved
    // selection during initialisation.
    if (!in.mode_ok)
        MRMC_log_unexpected(READ_MODE, __LINE__);
    // Must come before the profile lookups below, where a count of 0 would give index -1. Unlike
    // the reasons sent through filtered, this alarm is raised for any value tested, initialising
    // or not.
    if (h.num_of_profiles < 1 || h.num_of_profiles > MRMC_MAX_PROFILES) {
        FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "MRMC: num of acm profiles is out of bound\n");
        log_err("MRMC: num of acm profiles is out of bound\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, h.script_name);
        return ERROR;
    }
    if (sMRMC_xpic_filter(id, h.script_type) != OK) {
        log_debug("MRMC: sMRMC_xpic_filter, mrmc_val=%d type=0x%x\n", int((value + 2) / 3), unsigned(h.script_type));
        return ERROR;
    }
    if (!in.hw_ok)
        return MRMC_log_unexpected(READ_HW, __LINE__);
    // Mbps to kbps, the unit of the profile bit rates: 500 becomes 500000. It is computed in 64
    // bits so that the product cannot overflow.
    uint64_t hw_max = uint64_t(in.hw_mbps) * 1000;

    // Start from the script's full range, first profile to last. For a candidate script it is
    // enough that some profile fits: the first must not exceed the hardware, the last must reach
    // the minimum capacity.
    int last = h.num_of_profiles - 1;
    uint32_t low = h.profiles[0].bitrate, high = h.profiles[last].bitrate;
    uint32_t rx_low = h.profiles[0].rx_bitrate, rx_high = h.profiles[last].rx_bitrate;
    // The saved selection is judged by the profiles it is configured to run, not by all that the
    // script offers. A profile that cannot be read leaves the full-range figure in place.
    if (persisted_in_init(in, value)) {
        // Mode 2 works between two configured profiles: with minimum 2 and maximum 7, low comes
        // from profile 2 and high from profile 7. Both receive rates come from the maximum. Other
        // modes use the single current transmit profile for all four figures.
        if (in.mode == 2) {
            if (in.max_p_ok)
                high = h.profiles[in.max_p].bitrate, rx_low = rx_high = h.profiles[in.max_p].rx_bitrate;
            else
                MRMC_log_unexpected(READ_MAX_P, __LINE__);
            if (in.min_p_ok)
                low = h.profiles[in.min_p].bitrate;
            else
                MRMC_log_unexpected(READ_MIN_P, __LINE__);
        } else if (in.tx_p_ok) {
            low = high = h.profiles[in.tx_p].bitrate;
            rx_low = rx_high = h.profiles[in.tx_p].rx_bitrate;
        } else {
            MRMC_log_unexpected(READ_TX_P, __LINE__);
        }
    }
    // Only the low end is compared, so a script whose top rate exceeds the hardware still passes.
    // With hardware at 400000 kbps, a range of 50000 to 600000 is accepted and one starting at
    // 450000 is refused.
    if (low > hw_max || (asym && rx_low > hw_max))
        return filtered(id, in, value, h, MRMC_REASON_HW_CAPACITY);
    // The opposite test: the high end must reach the required minimum, in the receive direction
    // too when the script is asymmetric.
    if (in.min_capacity > high || (asym && in.min_capacity > rx_high))
        return filtered(id, in, value, h, MRMC_REASON_SYSTEM_CAPACITY);
    if (in.q_family && (low > MRMC_Q_FAMILY_MAX_KBPS || (asym && rx_low > MRMC_Q_FAMILY_MAX_KBPS))) {
        FILTER_DEBUG(in, id, MRMC_DBG_Q_FAMILY, " MRMC (Q-Family): %s was filtered out!\n", h.script_name);
        return filtered(id, in, value, h, MRMC_REASON_Q_FAMILY);
    }
    return OK;
}

}  // namespace

// Takes one snapshot of everything the filter needs. A failed read only clears its ok flag,
// leaving each check to decide whether that matters, and the snapshot can then serve many values.
void MRMC_read_filter_inputs(ENTITY_ID id, MRMC_FILTER_INPUTS *in)
{
    *in = MRMC_FILTER_INPUTS{};
    if (sDM_GetDebugMask(id, &in->debug) != OK)
        in->debug = ~0u;  // DM_LogMsg reports the missing instance itself
    in->modem_type_ok = DM_IntGet("platform/inventory/modem-type", &in->modem_type, DO_DEF) == OK;
    in->modem_sub_type_ok = DM_IntGet("platform/inventory/modem-sub-type", &in->modem_sub_type, DO_DEF) == OK;
    in->min_bw_ok = DM_IntGet("/radio/rfu/min-bandwidth", &in->min_bw, DO_DEF) == OK;
    in->max_bw_ok = DM_IntGet("/radio/rfu/max-bandwidth", &in->max_bw, DO_DEF) == OK;
    in->mode_ok = DM_IntGetByName(id, "operation-mode", 0, &in->mode, DO_DEF) == OK;
    in->hw_ok = DM_IntGet("platform/inventory/hw-supported-bit-bate", &in->hw_mbps, DO_DEF) == OK;
    in->grade_ok = DM_IntGetByName(id, "connected-rfu-grade", 0, &in->connected_grade, DO_DEF) == OK;
    in->persisted_ok = read_persisted(id, &in->persisted);
    in->in_init = GLOBAL_IsEntityInInit(id) == 1;
    in->max_p_ok = read_profile(id, "max-adaptive-acm-rx-profile", &in->max_p);
    in->min_p_ok = read_profile(id, "min-adaptive-acm-rx-profile", &in->min_p);
    in->tx_p_ok = read_profile(id, "current-tx-profile", &in->tx_p);
    int32_t rec[4];
    MRMC_mrmc_record(rec);
    in->min_capacity = uint32_t(rec[1]);
    in->q_family = INVENTORY_IsBoardSubType1() == 1;
}

// The index is ignored by the check; the result depends on the instance and the value.
int MRMC_SCRIPT_test(ENTITY_ID id, int index, uint32_t value) { return check_script_validity(id, index, value); }

int check_script_validity(ENTITY_ID id, int, uint32_t value)
{
    MRMC_FILTER_INPUTS in;
    MRMC_read_filter_inputs(id, &in);
    return MRMC_check_with_inputs(id, in, value);
}

// Tests one value and, when its script passes the filter, fills the user selection table. The
// inputs are not const because filled_script remembers the last script filled across calls that
// share them.
int MRMC_check_with_inputs(ENTITY_ID id, MRMC_FILTER_INPUTS &in, uint32_t value)
{
    // Needs a name: an unnamed temporary would restore the privilege at the end of this statement.
    PrivilegeScope privilege;
    // Each script owns three consecutive values, one per grade. Values 4, 5 and 6 give script 2
    // with grades 1, 2 and 3; value 7 starts script 3.
    uint32_t n = (value + 2) / 3, grade = (value - 1) % 3 + 1;
    if (!MRMC_tables_exist()) {
        FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "MRMC: mrmc_script_db is NULL \n");
        return ERROR;
    }
    const modem_script_hdr *h = MRMC_find_header(n);
    if (h == nullptr)
        return ERROR;
    if (filter_with_inputs(id, in, *h, value) != OK) {
        FILTER_DEBUG(in, id, MRMC_DBG_FILTER,
                     "check_script_validity: the script %s didn't pass the Do_filter "
                     "function\n",
                     h->script_name);
        return ERROR;
    }
    // The three values of a script share one fill. The number is recorded only after success, so a
    // failed fill is tried again for the next value.
    if (in.filled_script != n) {
        if (fill_user_selection_db(id, n, *h, &in) != OK)
            return MRMC_log_unexpected("fill_user_selection_db(id, mrmc_val, modem_script_hdr)", __LINE__);
        in.filled_script = n;
    }
    FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "check_script_validity:the script %s filled in user selection db\n",
                 h->script_name);
    if (!in.grade_ok)
        return MRMC_log_unexpected(READ_GRADE, __LINE__);
    FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "check_script_validity:after getting connected rfu grade\n");
    // Tested after the fill, so a script is entered even when this grade is refused. A connected
    // grade of 0 sets no limit; with 2 connected, value 5 (grade 2) passes and value 6 (grade 3)
    // does not.
    if (in.connected_grade != 0 && grade > in.connected_grade) {
        FILTER_DEBUG(in, id, MRMC_DBG_FILTER,
                     "MRMC: filter rfu grade as a result of connected rfu grade "
                     "limitation!!! \n");
        FILTER_DEBUG(in, id, MRMC_DBG_FILTER, "check_script_validity: failed in rfu grade test\n");
        return ERROR;
    }
    return OK;
}

// Run for its side effects, the filled table and any alarms; the individual results are dropped.
// Parameters changed during the loop are not seen.
void MRMC_check_all_values(ENTITY_ID id, uint32_t low, uint32_t high)
{
    MRMC_FILTER_INPUTS in;
    MRMC_read_filter_inputs(id, &in);
    // The test against 0 ends the loop when high is the largest 32-bit number and v wraps round.
    // It also means that a low of 0 checks nothing.
    for (uint32_t v = low; v <= high && v != 0; v++)
        MRMC_check_with_inputs(id, in, v);
}

// The filter alone, for a header the caller already holds: no table lookup, no fill and no grade
// test.
int Do_filter(ENTITY_ID id, const modem_script_hdr &h, uint32_t value)
{
    MRMC_FILTER_INPUTS in;
    MRMC_read_filter_inputs(id, &in);
    return filter_with_inputs(id, in, h, value);
}

// Has three results: ERROR when the saved value cannot be read, otherwise 1 or 0. Callers must
// compare with 1 rather than test for non-zero.
int MRMC_is_persisted_script_in_init(ENTITY_ID id, uint32_t value)
{
    MRMC_FILTER_INPUTS in;
    if (!read_persisted(id, &in.persisted))
        return ERROR;
    return value == in.persisted && GLOBAL_IsEntityInInit(id) == 1 ? 1 : 0;
}

int MRMC_report_filter_reason(ENTITY_ID id, uint32_t value, const char *script_name, int reason)
{
    // Only the debug mask, the saved value and the initialising flag are filled in, as
    // report_reason uses nothing else. If it comes to need another field, that must be read here
    // too.
    MRMC_FILTER_INPUTS in;
    if (sDM_GetDebugMask(id, &in.debug) != OK)
        in.debug = ~0u;
    in.persisted_ok = read_persisted(id, &in.persisted);
    in.in_init = GLOBAL_IsEntityInInit(id) == 1;
    return report_reason(id, in, value, script_name, reason);
}

// XPIC scripts need a board that runs XPIC and a configuration that allows it (no
// "1+1-hsb" protection). The configuration is not judged while the instance starts: the
// stored script is taken with the stored configuration it was chosen under.
int sMRMC_xpic_filter(ENTITY_ID id, uint8_t type)
{
    if (MRMC_IsXpicScript(type) == 0)
        return OK;
    const INSTANCE_INF instance_inf = {1, 0};
    uint32_t xpic_support = 0, not_valid = 0;
    if (XPIC_IsIduXpicSupport(XPIC_GetLocalInt, instance_inf, &xpic_support) != OK)
        return MRMC_log_unexpected("XPIC_IsIduXpicSupport(XPIC_GetLocalInt, instance_inf, &xpic_support)", __LINE__);
    // Comes before the initialising shortcut, so even a stored XPIC script is refused on a board
    // without support.
    if (xpic_support == 0)
        return ERROR;
    if (GLOBAL_IsEntityInInit(id) == 1)
        return OK;
    if (XPIC_IsValidUserConfiguration(XPIC_GetLocalInt, instance_inf, &not_valid) != OK)
        return MRMC_log_unexpected("XPIC_IsValidUserConfiguration(XPIC_GetLocalInt, instance_inf, &not_valid)",
                                   __LINE__);
    // The flag is inverted: non-zero means the configuration does not allow XPIC.
    return not_valid != 0 ? ERROR : OK;
}
