// The pseudowire profiles table "/interfaces/pwc/pw-profiles": 64 rows of transport settings
// that pseudowires refer to by id. A pure host table: the card sees a profile only inside a
// pseudowire's create record, so a profile that an active pseudowire uses cannot change.
#include "PWC/pw_profiles.h"

#include "PWC/PWC.h"
#include "PWC/pwc_common.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/decimal.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

const char *const PW_PROFILES = "pw-profiles";
// A row exists exactly when its id column is nonzero, and that id equals the row's own index, so
// profile 5 is stored in instance 5 with pw-profile-id 5. Zero therefore marks a free row, and the
// other columns say nothing about existence.
constexpr uint32_t PW_PROFILE_ID_UNDEFINED = 0;
constexpr uint32_t PW_PROFILES_DEBUG = 0x40000000u;
constexpr uint32_t PERMIT_CMD_ON_STBY = PWC_CMD_SHOW_FLAGS;
constexpr uint32_t CHANGE_CMD_FLAGS = PWC_CMD_CHANGE_FLAGS;

// Label handed to the shared log, check and lock helpers together with a function name or a line
// number.
const char *const FILE_NAME = "../PWC/PwProfiles.c";

// Hands back the helper's result, so a caller can log a failed call and return in one statement.
int log_unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

// Counterpart of log_unexpected for failed argument and lookup checks; it also names the function,
// because several entry points test the same condition.
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

// The common check of every data column's set: the profile exists and no active pseudowire
// uses it. Values restored while the instance is not ready are taken as they are.
int check_profile_change(ENTITY_ID id, int instance)
{
    // This early exit also skips the existence test, so restored data columns are accepted even if
    // their row's id has not been restored yet.
    if (!GLOBAL_IsEntityReady(id))
        return OK;
    // The id is read from the row being written. Add and copy must therefore store the id before
    // any data column, and delete must clear it last.
    uint32_t profile_id = PW_PROFILE_ID_UNDEFINED;
    if (DM_IntGetByName(id, "pw-profile-id", instance, &profile_id, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, PW_PROFILE_ID, instance, &profile_id, DO_DEF)", __LINE__);
    if (profile_id == PW_PROFILE_ID_UNDEFINED) {
        DM_LogMsg(id, PW_PROFILES_DEBUG, "PW Profile %d does not exist.\n", instance);
        DM_ErrnoSet(PW_PROFILES_ERR_NO_PROFILE);
        return ERROR;
    }
    // Stays 0 when no active pseudowire refers to the profile. Only active ones block a change
    // here, while delete_cmd asks about pseudowires in general, so a profile may be editable and
    // still not deletable.
    uint32_t pw_id = 0;
    if (PWS_pw_active_uses_profile_id(profile_id, &pw_id) != OK)
        return log_unexpected("PWS_pw_active_uses_profile_id(profile_id, &pw_id)", __LINE__);
    if (pw_id != 0) {
        DM_LogMsg(id, PW_PROFILES_DEBUG, "PW Profile %u is assigned to active PW, id=%u\n", profile_id, pw_id);
        DM_ErrnoSet(PW_PROFILES_ERR_IN_USE);
        return ERROR;
    }
    return OK;
}

// The new value is not examined here; the limits for it stand in each column's descriptor.
int data_column_set(ENTITY_ID id, int instance, uint32_t) { return check_profile_change(id, instance); }

// "differential" needs the full card's clock recovery.
int rtp_timestamp_mode_set(ENTITY_ID id, int instance, uint32_t value)
{
    // Value 1 is "differential", the second entry of ts_mode_names; 0, "absolute", goes on to the
    // common check on either card. Readiness is tested first, so the card type is not asked for
    // while stored values are being restored.
    if (GLOBAL_IsEntityReady(id) && PWC_is_full_card() == 0 && value == 1) {
        DM_ErrnoSet(PWC_ERR_LOW_COST_CARD);
        DM_LogMsg(id, PW_PROFILES_DEBUG, "%s: Wrong parameter for low-cost card, data=%u.\n",
                  "PW_PROFILES_RTP_TIMESTAMP_MODE_set", value);
        return ERROR;
    }
    return check_profile_change(id, instance);
}

// The order of the words in these tables fixes the stored numbers, so swapping two entries would
// change the meaning of values already saved.
const char *const enable_names[] = {"enable", "disable"};
const char *const no_yes_names[] = {"no", "yes"};
const char *const ts_mode_names[] = {"absolute", "differential"};

// Expands to two initializers, the entry count and the table pointer, so the count follows the
// table when a word is added.
#define NAMES(t) int32_t(std::size(t)), t
// Descriptor of a plain numeric column with the common set hook. Its text table is null, which is
// how show_profile tells numeric columns from worded ones.
#define RANGE(def, low, high) {data_column_set, nullptr, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr}
// No set hook here: the id is written by the add, copy and delete commands, which do their own
// checks. The low limit is 0 rather than PW_PROFILE_ID_MIN because delete stores 0 to free the
// row.
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, PW_PROFILE_ID_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC payload_size_desc = RANGE(16, 1, 64);
const DM_INT_DESC jitter_desc = RANGE(9, 1, 32);
// The numbering of the words starts at 2 here, so "enable" is 2 and "disable" is 3. The default 2
// means that LOPS detection is on in a new profile.
const DM_INT_DESC lops_desc = {data_column_set, nullptr, nullptr, 2, 2, 0, 0, NAMES(enable_names), 0, nullptr};
// Numbered from 0, so "yes" is 1, the value PW_PROFILES_get_rtp_header_used compares with. New
// profiles start with "no".
const DM_INT_DESC rtp_used_desc = {data_column_set, nullptr, nullptr, 0, 0, 0, 0, NAMES(no_yes_names), 0, nullptr};
// The one data column with its own set hook, which tests the card type before it falls through to
// the common check.
const DM_INT_DESC ts_mode_desc = {rtp_timestamp_mode_set, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0,
                                  NAMES(ts_mode_names), 0, nullptr};
const DM_INT_DESC ts_factor_desc = RANGE(1, 1, 65535);
// Uses the same words and numbering as LOPS detection, but the default 3 is "disable", so
// suppression is off in a new profile.
const DM_INT_DESC suppression_desc = {data_column_set, nullptr, nullptr, 3, 2, 0, 0, NAMES(enable_names), 0, nullptr};
// 96 to 127 is the range RTP leaves for dynamically assigned payload types.
const DM_INT_DESC payload_type_desc = RANGE(96, 96, 127);
const DM_INT_DESC in_sync_desc = RANGE(2, 1, 10);
const DM_INT_DESC out_sync_desc = RANGE(2, 1, 15);
const DM_INT_DESC loss_window_desc = RANGE(3000, 1, 65535);
const DM_INT_DESC excessive_loss_desc = RANGE(5, 1, 100);
const DM_INT_DESC alarm_thresh_desc = RANGE(2500, 1, 65535);
const DM_INT_DESC clear_alarm_desc = RANGE(10000, 1, 65535);
const DM_INT_DESC missing_ses_desc = RANGE(30, 1, 100);
const DM_INT_DESC filler_desc = RANGE(255, 0, 255);
const DM_INT_DESC cas_pattern_desc = RANGE(15, 0, 15);
#undef RANGE
#undef NAMES

constexpr uint32_t P = PARAM_PERSISTANCE;
// Every column gets the same number of instances, so one index addresses a whole profile across
// all of them.
constexpr int N = NUM_PW_PROFILES;

// Pairs a column with the name that PW_PROFILES_create_entity logs if creating that column fails.
struct ColumnRow {
    MK_PARAM row;
    const char *creator;
};
// The id column first, then the 17 data columns in the order of a profile's record.
const ColumnRow column_rows[] = {
    {MK_Int("pw-profile-id", "PW Profile Id", P, RO_LVL, &id_desc, N), "PW_PROFILE_ID"},
    {MK_Int("payload-size", "Number of frames in one packet used for payload size calculation during the PW setup", P,
            OPERATOR_LVL, &payload_size_desc, N),
     "PAYLOAD_SIZE"},
    {MK_Int("jitter-buffer-depth",
            "Jitter buffer depth (in milliseconds) to allow accommodation to the PSN-specific packet delay variation.",
            P, OPERATOR_LVL, &jitter_desc, N),
     "JITTER_BUFFER_DEPTH"},
    {MK_Int("lops-detection", "If enabled, LOPS detection is supported.", P, OPERATOR_LVL, &lops_desc, N),
     "LOPS_DETECTION"},
    {MK_Int("rtp-header-used", "If set to False: an RTP header is not pre-pended to the TDM packet.", P, OPERATOR_LVL,
            &rtp_used_desc, N),
     "RTP_HEADER_USED"},
    {MK_Int("rtp-timestamp-mode", "Indicates which RTP timestamp mode is used by the PW.", P, OPERATOR_LVL,
            &ts_mode_desc, N),
     "RTP_TIMESTAMP_MODE"},
    {MK_Int("rtp-timestamp-abs-factor", "Multiplication factor for 8KHz units in absolute mode of RTP timestamping.", P,
            OPERATOR_LVL, &ts_factor_desc, N),
     "RTP_TIMESTAMP_ABS_FACTOR"},
    {MK_Int("payload-suppression", "Indicates whether payload suppression is allowed for the PW.", P, OPERATOR_LVL,
            &suppression_desc, N),
     "PAYLOAD_SUPPRESSION"},
    {MK_Int("payload-type", "Payload type.", P, OPERATOR_LVL, &payload_type_desc, N), "PAYLOAD_TYPE"},
    {MK_Int("conseq-packets-in-sync",
            "Number of consecutive packets with sequential sequence numbers required to exit LOPS", P, OPERATOR_LVL,
            &in_sync_desc, N),
     "CONSEQ_PACKETS_IN_SYNC"},
    {MK_Int("conseq-miss-pkts-out-sync", "Number of consecutive missing packets required to enter LOPS.", P,
            OPERATOR_LVL, &out_sync_desc, N),
     "CONSEQ_MISS_PKTS_OUT_SYNC"},
    {MK_Int("pkt-loss-time-window",
            "Time for computing average packet loss rate to detect excessive packet loss.", P, OPERATOR_LVL,
            &loss_window_desc, N),
     "PKT_LOSS_TIME_WINDOW"},
    {MK_Int("excessive-pkt-loss-thresh", "Alarm threshold (in percent) for excessive packet loss", P, OPERATOR_LVL,
            &excessive_loss_desc, N),
     "EXCESSIVE_PKT_LOSS_THRESH"},
    {MK_Int("alarm-thresh", "Delay (in msecs) for persistent alarm setting", P, OPERATOR_LVL, &alarm_thresh_desc, N),
     "ALARM_THRESH"},
    {MK_Int("clear-alarm-thresh", "Delay (in msecs) for persistent alarm clearing", P, OPERATOR_LVL,
            &clear_alarm_desc, N),
     "CLEAR_ALARM_THRESH"},
    {MK_Int("missing-pkts-to-ses",
            "Percent of missing packets detected in 1 second window to cause SES to be counted", P, OPERATOR_LVL,
            &missing_ses_desc, N),
     "MISSING_PKTS_TO_SES"},
    {MK_Int("ds0-filler", "Byte pattern transmitted on ds0 channels when packets over/underflow the jitter buffer", P,
            OPERATOR_LVL, &filler_desc, N),
     "DS0_FILLER"},
    {MK_Int("cas-alarm-pattern",
            "CAS alarm pattern transmitted on E1 interface when packets over/underflow the jitter buffer", P,
            OPERATOR_LVL, &cas_pattern_desc, N),
     "CAS_ALARM_PATTERN"},
};
// Loops over the settings start here and so never touch the id in column 0, which the commands
// write in a separate step.
constexpr int FIRST_DATA_COLUMN = 1;
// Follows from column_rows, so defaulting and copying pick up a new column by themselves. The show
// code does not: it also needs a width, a header title and a conversion in the row format.
constexpr int NUM_COLUMNS = int(std::size(column_rows));

// Prints the refusal of an id word; ERROR.
int bad_id(const char *what, const char *word)
{
    // The word is printed as typed because it did not parse to a number. A nonempty prefix such as
    // "source " must bring its own trailing space.
    CMD_printf("Bad %sprofile id: %s. Should be in range [%d..%d]\n", what, word, int(PW_PROFILE_ID_MIN),
               int(PW_PROFILE_ID_MAX));
    DM_ErrnoSet(PW_PROFILES_ERR_BAD_ARGUMENT);
    return ERROR;
}

// Drops the shell's trailing empty word; true (with *result) when the last word asked for help.
bool help_or_count(int *argc, char **argv, const char *const *helps, int helps_count, int *result)
{
    // The count is changed through the pointer, so the caller's own argc checks no longer see the
    // empty word. For example "add-pw-profile 5" followed by an empty word goes from 3 to 2.
    if (*argc > 1 && argv[*argc - 1] != nullptr && argv[*argc - 1][0] == '\0')
        (*argc)--;
    if (*argc < 2 || std::strcmp(argv[*argc - 1], "--help") != 0)
        return false;
    // The place of "--help" selects the text for the argument expected there. For copy, "--help"
    // alone prints helps[0], the source id; "5 --help" prints helps[1], the destination id; "5 6
    // --help" is past the list and prints <cr>.
    int position = *argc - 1;
    if (position <= helps_count)
        *result = CMD_printf(helps[position - 1], int(PW_PROFILE_ID_MIN), int(PW_PROFILE_ID_MAX));
    else
        *result = CMD_printf("<cr>\n");
    return true;
}

// Used by add to fill a new row and by delete to reset an old one. The row's id must be set during
// the call, since the column hooks refuse a row without one. It stops at the first column that
// fails; payload-size, the first, gets 16.
int set_params_defaults(ENTITY_ID id, int instance)
{
    for (int c = FIRST_DATA_COLUMN; c < NUM_COLUMNS; c++) {
        const MK_PARAM &row = column_rows[c].row;
        if (DM_IntSetByName(id, row.name, instance, row.int_desc->def, PWC_PARAM_COMMAND_NOTEST_FLAGS) != OK)
            return log_unexpected("DM_IntSetByName(id, column, instance, default, PWC_PARAM_COMMAND_NOTEST_FLAGS)",
                                  __LINE__);
    }
    return OK;
}

// Folds a failed read into "does not exist", so callers that must tell the two apart should call
// PW_PROFILES_get_instance_by_id themselves.
bool row_exists(ENTITY_ID id, uint32_t profile_id)
{
    int instance = PWC_COMMON_INVALID_INSTANCE;
    return PW_PROFILES_get_instance_by_id(id, profile_id, &instance) == OK && instance != PWC_COMMON_INVALID_INSTANCE;
}

// Returns null when the lock is not obtained, and the caller must then give up without unlocking.
// Otherwise each path out of the command has to unlock exactly once.
PWC_COMMON_USER_DATA *lock(ENTITY_ID id, const char *function, int line)
{
    return PWC_TABLE_lock(id, FILE_NAME, function, line);
}

// Each text receives the minimum and maximum id, in that order, from help_or_count, so a new one
// needs two integer conversions.
const char *const id_help[] = {"Profile id [%d-%d]\n"};
const char *const copy_help[] = {"Source profile id [%d-%d]\n", "Destination profile id [%d-%d]\n"};

// The start of add and delete: help, the one id word, the lock. True when the command is done
// then, with *result its result; else the caller holds the lock.
bool begin_id_command(ENTITY_ID id, int argc, char **argv, const char *function, uint32_t *profile_id,
                      PWC_COMMON_USER_DATA **user_data, int *result)
{
    // Help is answered before the argument count is checked and before the lock is taken, so
    // asking for it never waits for another command.
    if (help_or_count(&argc, argv, id_help, 1, result))
        return true;
    *result = ERROR;
    // The command name counts as a word, so 2 means one id.
    if (argc != 2) {
        DM_ErrnoSet(PW_PROFILES_ERR_ARG_COUNT);
        return true;
    }
    if (!parse_decimal(argv[1], PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, profile_id)) {
        bad_id("", argv[1]);
        return true;
    }
    *user_data = lock(id, function, __LINE__);
    // When the lock fails this is true and *result is still the ERROR set above. On success
    // *result also holds ERROR, so the callers keep their outcome in a separate status.
    return *user_data == nullptr;
}

// Creates the row in two steps under the lock: the id, which makes the profile exist, then the
// default of every data column. An id already in use is refused, so an existing profile is never
// reset by add.
int add_cmd(uint32_t id, int argc, char **argv)
{
    int result = OK;
    uint32_t profile_id = 0;
    PWC_COMMON_USER_DATA *user_data = nullptr;
    if (begin_id_command(id, argc, argv, __func__, &profile_id, &user_data, &result))
        return result;
    int status = OK;
    if (row_exists(id, profile_id)) {
        DM_ErrnoSet(PW_PROFILES_ERR_EXISTS);
        status = ERROR;
    } else if (DM_IntSetByName(id, "pw-profile-id", int(profile_id), profile_id, PWC_PARAM_COMMAND_FLAGS) != OK) {
        // The id goes first: the data columns' hooks refuse a row without one.
        status = log_unexpected("DM_IntSetByName(id, PW_PROFILE_ID, profile_id, profile_id, PWC_PARAM_COMMAND_FLAGS)",
                                __LINE__);
    } else {
        status = set_params_defaults(id, int(profile_id));
    }
    // All outcomes after the lock meet here, which is why the branches above set status instead of
    // returning.
    PWC_COMMON_entity_mutex_unlock(user_data, __func__, __LINE__);
    return status;
}

// Undoes add in the opposite order: the data columns go back to their defaults while the id is
// still set, and only then is the id cleared. Clearing it first would make check_profile_change
// refuse the defaults with PW_PROFILES_ERR_NO_PROFILE.
int delete_cmd(uint32_t id, int argc, char **argv)
{
    int result = OK;
    uint32_t profile_id = 0;
    PWC_COMMON_USER_DATA *user_data = nullptr;
    if (begin_id_command(id, argc, argv, __func__, &profile_id, &user_data, &result))
        return result;
    // Remains 0 when no pseudowire refers to the profile; otherwise it names one that does, for
    // the message below.
    uint32_t pw_id = 0;
    int status = OK;
    if (!row_exists(id, profile_id)) {
        DM_ErrnoSet(PW_PROFILES_ERR_NO_PROFILE);
        status = ERROR;
    } else if (PWS_pw_uses_profile_id(profile_id, &pw_id) != OK) {
        status = log_unexpected("PWS_pw_uses_profile_id(profile_id, &pw_id)", __LINE__);
    } else if (pw_id != 0) {
        // This branch returns by itself, so it unlocks here, before printing, and must not reach
        // the common unlock at the end.
        PWC_COMMON_entity_mutex_unlock(user_data, __func__, __LINE__);
        CMD_printf("PW Profile %u is assigned to PW %u.", profile_id, pw_id);
        DM_ErrnoSet(PW_PROFILES_ERR_REFERRED);
        return ERROR;
    } else if (set_params_defaults(id, int(profile_id)) != OK) {
        // The id has not been cleared at this point, so the profile still exists after a failed
        // reset.
        status = ERROR;
    } else if (DM_IntSetByName(id, "pw-profile-id", int(profile_id), PW_PROFILE_ID_UNDEFINED,
                               PWC_PARAM_COMMAND_FLAGS) != OK) {
        status = log_unexpected("DM_IntSetByName(id, PW_PROFILE_ID, profile_id, 0, PWC_PARAM_COMMAND_FLAGS)",
                                __LINE__);
    }
    PWC_COMMON_entity_mutex_unlock(user_data, __func__, __LINE__);
    return status;
}

// The caller holds the lock, which keeps the two existence checks and the writes together. The
// destination must be free: copy makes a new profile and never overwrites one.
int copy_profile(ENTITY_ID id, uint32_t source, uint32_t destination)
{
    if (!row_exists(id, source)) {
        DM_ErrnoSet(PW_PROFILES_ERR_NO_PROFILE);
        return ERROR;
    }
    if (row_exists(id, destination)) {
        DM_ErrnoSet(PW_PROFILES_ERR_EXISTS);
        return ERROR;
    }
    // As in add, the destination's id comes first so that the column hooks accept the values that
    // follow.
    if (DM_IntSetByName(id, "pw-profile-id", int(destination), destination, PWC_PARAM_COMMAND_NOTEST_FLAGS) != OK)
        return log_unexpected("DM_IntSetByName(id, PW_PROFILE_ID, destination, destination, flags)", __LINE__);
    // Values travel as raw numbers, worded columns included, so "disable" in payload-suppression
    // is copied as 3 without going through its text.
    for (int c = FIRST_DATA_COLUMN; c < NUM_COLUMNS; c++) {
        const char *name = column_rows[c].row.name;
        uint32_t value = 0;
        if (DM_IntGetByName(id, name, int(source), &value, DO_DEF) != OK)
            return log_unexpected("DM_IntGetByName(id, column, source, &value, DO_DEF)", __LINE__);
        if (DM_IntSetByName(id, name, int(destination), value, PWC_PARAM_COMMAND_NOTEST_FLAGS) != OK)
            return log_unexpected("DM_IntSetByName(id, column, destination, value, flags)", __LINE__);
    }
    return OK;
}

int copy_cmd(uint32_t id, int argc, char **argv)
{
    int result = OK;
    if (help_or_count(&argc, argv, copy_help, 2, &result))
        return result;
    // Three words: the command name, the source id and the destination id.
    if (argc != 3) {
        DM_ErrnoSet(PW_PROFILES_ERR_ARG_COUNT);
        return ERROR;
    }
    uint32_t source = 0, destination = 0;
    if (!parse_decimal(argv[1], PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, &source))
        return bad_id("source ", argv[1]);
    if (!parse_decimal(argv[2], PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, &destination))
        return bad_id("destination ", argv[2]);
    // Caught before the lock. Without this test an existing profile copied onto itself would be
    // refused as an already existing destination, which would hide the real mistake.
    if (source == destination) {
        CMD_printf("Source and destination profile should be different.\n");
        DM_ErrnoSet(PW_PROFILES_ERR_BAD_ARGUMENT);
        return ERROR;
    }
    PWC_COMMON_USER_DATA *user_data = lock(id, __func__, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int status = copy_profile(id, source, destination);
    PWC_COMMON_entity_mutex_unlock(user_data, __func__, __LINE__);
    return status;
}

// One width per entry of column_rows, in the same order. The array takes its size from
// NUM_COLUMNS, so a new column without a width here would compile and get width 0.
const int profile_columns_width[NUM_COLUMNS] = {4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// The titles are split at '|' and must match column_rows in number and order: 18 at present, the
// id and 17 settings.
int show_header()
{
    CMD_PrintFormatArray(NUM_COLUMNS,
                         "Id |Payload Size|Jitter buffer depth|LOPS detect|RTP Header Used|RTP TS mode|RTP TS Unit "
                         "Factor|Payload Suppres|Payload Type|Pkts in-sync thresh|Pkts out-sync thresh|Packet "
                         "loss|Exsess packet loss|Alarm On thresh|Alarm Off thresh|Missing pkts|DS0 filler|CAS alarm "
                         "pattern",
                         '|', 1, profile_columns_width);
    return PWC_COMMON_print_table_header_separator(NUM_COLUMNS, profile_columns_width);
}

// Collects the row by column index, worded columns into names and numeric ones into v, then prints
// both as one '|' separated line. It does not check that the profile exists; show_cmd does that
// first.
int show_profile(ENTITY_ID id, uint32_t profile_id)
{
    uint32_t v[NUM_COLUMNS] = {};
    // The longest word in the tables, "differential", needs 13 bytes with its terminator. A longer
    // word in a text table has to fit these 20 bytes.
    char names[NUM_COLUMNS][20] = {};
    for (int c = FIRST_DATA_COLUMN; c < NUM_COLUMNS; c++) {
        const MK_PARAM &row = column_rows[c].row;
        // Worded columns are fetched as text, so the mapping from number to word stays in the
        // descriptor, including the tables that start at 2.
        if (row.int_desc->text_tbl != nullptr) {
            if (DM_GetParamByName(id, row.name, int(profile_id), sizeof names[c], names[c], DO_MEM) != OK)
                return log_unexpected("DM_GetParamByName(id, column, profile_id, DO_MEM)", __LINE__);
        } else if (DM_IntGetByName(id, row.name, int(profile_id), &v[c], DO_MEM) != OK) {
            return log_unexpected("DM_IntGetByName(id, column, profile_id, DO_MEM)", __LINE__);
        }
    }
    // Large enough for the worst case: 14 numbers of 10 digits, 4 words of 19 characters and 17
    // separators make 233 characters.
    char line[512];
    // Columns 3, 4, 5 and 7 are the worded ones and take %s from names; the rest take %u from v.
    // Moving a column in column_rows or changing its kind means changing both the format and the
    // arguments here.
    std::snprintf(line, sizeof line, "%u|%u|%u|%s|%s|%s|%u|%s|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u", profile_id, v[1], v[2],
                  names[3], names[4], names[5], v[6], names[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15],
                  v[16], v[17]);
    return CMD_PrintFormatArray(NUM_COLUMNS, line, '|', 1, profile_columns_width);
}

int show_cmd(uint32_t id, int argc, char **argv)
{
    int result = OK;
    if (help_or_count(&argc, argv, id_help, 1, &result))
        return result;
    // A trailing empty word has already been dropped, so the command followed only by that word
    // also lists the whole table.
    if (argc == 1) {
        bool any = false;
        for (uint32_t p = PW_PROFILE_ID_MIN; p <= PW_PROFILE_ID_MAX; p++) {
            if (!row_exists(id, p))
                continue;
            // The header waits for the first existing profile, so an empty table prints just the
            // message after the loop.
            if (!any)
                show_header();
            any = true;
            // The first row that cannot be read ends the listing; the rows printed before it stay
            // on the screen.
            if (show_profile(id, p) != OK)
                return ERROR;
        }
        if (!any)
            CMD_printf("No PW profile is configured.\n");
        return OK;
    }
    if (argc != 2) {
        DM_ErrnoSet(PW_PROFILES_ERR_ARG_COUNT);
        return ERROR;
    }
    // With an id given, a missing profile is an error, whereas an empty table in the full listing
    // is a normal result.
    uint32_t profile_id = 0;
    if (!parse_decimal(argv[1], PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, &profile_id))
        return bad_id("", argv[1]);
    if (!row_exists(id, profile_id)) {
        CMD_printf("Profile %u does not exist.\n", profile_id);
        DM_ErrnoSet(PW_PROFILES_ERR_NO_PROFILE);
        return ERROR;
    }
    show_header();
    return show_profile(id, profile_id);
}

// The commands that write the table carry CHANGE_CMD_FLAGS; show and dump carry
// PERMIT_CMD_ON_STBY.
const MK_COMMAND command_rows[] = {
    {"add-pw-profile", "Add a new PW profile with default values: add-pw-profile <id>", OPERATOR_LVL,
     CHANGE_CMD_FLAGS, add_cmd, nullptr},
    {"delete-pw-profile", "Delete a PW profile: delete-pw-profile <id>", OPERATOR_LVL, CHANGE_CMD_FLAGS, delete_cmd,
     nullptr},
    {"show-pw-profile", "Show a PW profile: show-pw-profile [id]", OPERATOR_LVL, PERMIT_CMD_ON_STBY, show_cmd,
     nullptr},
    {"copy-pw-profile", "Copy PW profile with a given id into a new one: copy-pw-profile <id> <new-id>",
     OPERATOR_LVL, CHANGE_CMD_FLAGS, copy_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PERMIT_CMD_ON_STBY, PWC_TABLE_dump_user_data_cmd, nullptr},
};

// Describes this table to the shared PWC_TABLE code, which both initialization steps receive. The
// member pointer selects this entity's field in PWC_ENTITY_TREE, and the size is that of the plain
// common user data because the table adds no state of its own.
const PWC_TABLE_DEF table = {PW_PROFILES, FILE_NAME, PWC_MODULE_PWC, &PWC_ENTITY_TREE::pw_profiles_id, nullptr,
                             sizeof(PWC_COMMON_USER_DATA)};

// No service access point and no replay: the card sees a profile only inside a pseudowire.
int PW_PROFILES_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, table, &inhibited) != OK)
        return ERROR;
    // An inhibited start counts as success but skips the final step, PWC_TABLE_init_done.
    return inhibited ? OK : PWC_TABLE_init_done(id, table);
}

// The profile of an existing row, for the value reads of other tables.
int read_existing(uint32_t profile_id, const char *column, uint32_t *value)
{
    // The entity is looked up by path on each call, since callers from other tables know only the
    // profile id. An id that is out of range or has no row gives ERROR, so a default is never
    // returned for a profile that does not exist.
    ENTITY_ID id = 0;
    if (DM_EntityFind(PW_PROFILES_PATH, &id) != OK)
        return check_line("DM_EntityFind(ENTITY_PW_PROFILES_PATH, &id) != OK", __func__, __LINE__);
    if (!row_exists(id, profile_id))
        return ERROR;
    return DM_IntGetByName(id, column, int(profile_id), value, DO_DEF) == OK ? OK : ERROR;
}

}  // namespace

// Registers the entity type first, because the columns and commands are attached to it by name.
// Any failure is logged and ends the registration with ERROR.
int PW_PROFILES_create_entity()
{
    if (MK_CreateType({PW_PROFILES, "PW Profiles", PW_PROFILES_init, PWC_TABLE_terminate, nullptr, nullptr}, {}) !=
        OK) {
        log_err("ERROR in PwProfiles_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    // Columns are created one at a time rather than in a single call, so the log can name the one
    // that failed.
    for (const ColumnRow &c : column_rows) {
        if (MK_CreateRows(PW_PROFILES, {{std::span<const MK_PARAM>(&c.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in PW_PROFILES_create_params() - failed to PwProfiles_create_param_%s \n", c.creator);
            log_err("ERROR in PW_PROFILES_create_entity() - failed to PwProfiles_create_params \n");
            return ERROR;
        }
    }
    if (MK_CreateRows(PW_PROFILES, {{{}, {}, command_rows}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(PW_PROFILES, {"show-pw-profile"}) != OK) {
        // Called for its log entry only; the ERROR below is returned explicitly.
        check_line("err != OK", "PW_PROFILES_create_CLI_commands", __LINE__);
        log_err("ERROR in PW_PROFILES_create_entity() - failed to PwProfiles_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

// Returns the new entity's id, or ERROR from DM_CreateInstance after a debug message.
int PW_PROFILES_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(PW_PROFILES, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", PW_PROFILES);
    return id;
}

// A free row is not a failure: the result is OK with *instance set to PWC_COMMON_INVALID_INSTANCE.
// ERROR means a null pointer, an id out of range or a failed read, and leaves *instance untouched.
// If row 5 holds id 5 the answer is 5; if it holds 0 the answer is the invalid instance.
int PW_PROFILES_get_instance_by_id(ENTITY_ID id, uint32_t profile_id, int *instance)
{
    if (instance == nullptr)
        return check_line("instance == NULL", __func__, __LINE__);
    if (profile_id < PW_PROFILE_ID_MIN || profile_id > PW_PROFILE_ID_MAX)
        return check_line("!IS_BETWEEN(PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, profile_id)", __func__, __LINE__);
    uint32_t stored = PW_PROFILE_ID_UNDEFINED;
    if (PW_PROFILES_get_id_by_instance(id, int(profile_id), &stored) != OK)
        return ERROR;
    *instance = stored != PW_PROFILE_ID_UNDEFINED ? int(profile_id) : PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// Gives the stored id, which is 0 for a free row, still with OK. The caller has to test for 0.
int PW_PROFILES_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *profile_id)
{
    if (profile_id == nullptr)
        return check_line("profile_id == NULL", __func__, __LINE__);
    if (DM_IntGetByName(id, "pw-profile-id", instance, profile_id, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, PW_PROFILE_ID, instance, profile_id, DO_DEF)", __LINE__);
    return OK;
}

// Callers must check both the result and *exists: a valid id without a row returns OK with 0,
// while an id out of range returns ERROR and leaves *exists as it was.
int PW_PROFILES_profile_exists(uint32_t profile_id, uint32_t *exists)
{
    if (exists == nullptr)
        return check_line("exists == NULL", __func__, __LINE__);
    ENTITY_ID id = 0;
    if (DM_EntityFind(PW_PROFILES_PATH, &id) != OK)
        return check_line("DM_EntityFind(ENTITY_PW_PROFILES_PATH, &id) != OK", __func__, __LINE__);
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (PW_PROFILES_get_instance_by_id(id, profile_id, &instance) != OK)
        return ERROR;
    *exists = instance != PWC_COMMON_INVALID_INSTANCE ? 1 : 0;
    return OK;
}

// The size is in frames per packet, not bytes.
int PW_PROFILES_get_payload_size(uint32_t profile_id, uint32_t *frames)
{
    return read_existing(profile_id, "payload-size", frames);
}

// Reads into a local first, so *used is written only on success and is then strictly 0 or 1.
int PW_PROFILES_get_rtp_header_used(uint32_t profile_id, uint32_t *used)
{
    uint32_t value = 0;
    if (read_existing(profile_id, "rtp-header-used", &value) != OK)
        return ERROR;
    *used = value == 1 ? 1 : 0;
    return OK;
}

// Gives the raw number, 0 for "absolute" and 1 for "differential".
int PW_PROFILES_get_rtp_timestamp_mode(uint32_t profile_id, uint32_t *mode)
{
    return read_existing(profile_id, "rtp-timestamp-mode", mode);
}
