// The pseudowires as they run: the operational status and seven packet counters asked of the
// card on demand and kept for two ticks, the five alarms a pseudowire's reports raise and
// clear (masked while it is disabled or the unit is standby), the periodic alarm poll, and
// the commands that show and clear the counters.
#include "PWC/pws.h"
#include "PWC/pws_pm.h"

#include "PWC/PWC.h"
#include "PWC/pwc_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Reads of the status and counter parameters enter through getter hooks, which refresh the stored
// row with a synchronous card request unless a recent one covers it, then answer from the stored
// copy. Each of the two caches remembers a single row: a countdown and the row last asked, both
// kept in the entity's user data and aged by PWS_compute. Alarm reports, spontaneous or polled,
// come in through the report table and end in one shared routine per record. PWS_monitoring_init
// has to run first, since it resets the remembered rows and creates the mutex that the PM code
// locks.
const char *const PWS = "pws";
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;
constexpr uint32_t PROTECTION_ACTIVE = 0;
// A tick is one call of PWS_compute. STATS_READ and STATS_CLEAR travel to the card as the second
// word of the statistics request.
constexpr uint32_t CACHE_TICKS = 2, STATS_READ = 0, STATS_CLEAR = 1;
// Wire sizes in bytes: the status reply is two 32-bit words, the statistics reply seven 64-bit
// counters (7 * 8 = 56), and an alarm record a 4-byte id followed by 2 bytes of alarm bits.
constexpr uint32_t STATUS_REPLY = 8, STATISTICS_REPLY = 56, ALARM_RECORD = 6;
constexpr uint32_t DEBUG_ALARM = 0x4000000u;
constexpr uint32_t COOKIE_PROTECTION_MODE = 0;
constexpr int ERR_NO_PW = 9816;

// The index is the bit position in an alarm record, so the order is part of the card protocol:
// bits 0x0012 raise loss-of-frames (bit 1) and jitter-buffer-overrun (bit 4) and clear the other
// three.
const char *const alarm_names[] = {"misconnection", "loss-of-frames", "late-frame", "malformed-frames",
                                   "jitter-buffer-overrun"};
// In the order of the card's reply.
const char *const counter_names[] = {"pw-tx-pkts",
                                     "pw-rcvd-pkts",
                                     "pw-transitions-norm-lops",
                                     "pw-jitter-buff-overruns",
                                     "pw-max-jitter-buff-deviation",
                                     "curr-min-jitter-buff-count",
                                     "curr-max-jitter-buff-count"};
// Has to stay equal to STATISTICS_REPLY / 8, because get_statistics reads this many 64-bit values
// from the reply.
constexpr size_t COUNTERS = std::size(counter_names);

int unexpected(const char *call, int line) { return PWS_unexpected(call, line); }

// Callers test the result for null before they use it.
PWS_USER_DATA *user_data_of(ENTITY_ID id) { return static_cast<PWS_USER_DATA *>(DM_GetUserData(id)); }


// A failed read is logged but not returned: admin starts as DISABLE, so a read that leaves it
// untouched makes the row count as disabled and no card request follows.
uint32_t admin_of(ENTITY_ID id, int row)
{
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, "admin", row, &admin, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, ADMIN, instance, &admin, DO_MEM)", __LINE__);
    return admin;
}

int set_counter(ENTITY_ID id, const char *name, int row, uint64_t value)
{
    // The stored form is two words with the high one first, whatever the host's byte order:
    // 0x0000000100000002 is kept as {1, 2}. Readers of the buffer have to use the same layout.
    const uint32_t words[2] = {uint32_t(value >> 32), uint32_t(value)};
    if (DM_BufferSetByName(id, name, row, sizeof words, words, DO_MEM) != OK)
        return unexpected((std::string("DM_BufferSetByName(id, ") + name + ", instance, 8, &value, DO_MEM)").c_str(),
                          __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Status and counters

int card_request(ENTITY_ID id, int row, const uint8_t *message, uint32_t size, uint32_t type, uint8_t *reply,
                 uint32_t reply_size)
{
    // The exchange has two separate outcomes: the return code tells whether a reply came at all,
    // status what the card answered. Both have to be good before the caller may use reply.
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, message, size, type, reply, reply_size, &status, PWC_REQUEST_POOL_GET) !=
        OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, &reply, sizeof(reply), "
                          "&status, PWC_REQUEST_POOL_GET)",
                          __LINE__);
    if (status != PWC_STATUS_OK) {
        // A refusal by the card is interpreted together with the row and request type, so it is
        // reported apart from a failed exchange.
        PWC_COMMON_analyze_get_reply_status(id, row, status, type);
        return ERROR;
    }
    return OK;
}

// Refreshes the stored oper-status of one row. A disabled row succeeds without a request and keeps
// its stored value, which is why OPER_STATUS_get answers for disabled rows itself.
int get_statuses(ENTITY_ID id, int row)
{
    if (admin_of(id, row) == DISABLE)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // A hit needs both a running countdown and the same row. Asking for row 5, then 6, then 5
    // again within two ticks sends three requests, since row 6 displaces row 5.
    if (PWC_COMMON_load(u->get_status_remaining_time) != 0 && PWC_COMMON_load(u->last_instance_status_reported) == row)
        return OK;
    uint8_t message[4], reply[STATUS_REPLY] = {};
    be_put32(message, uint32_t(row));
    if (card_request(id, row, message, sizeof message, PWC_MSG_TYPE_GET_PW_STATUS, reply, sizeof reply) != OK)
        return ERROR;
    // Marked only after a good reply, so a failed request leaves the next read free to ask again.
    PWC_COMMON_store(u->get_status_remaining_time, CACHE_TICKS);
    PWC_COMMON_store(u->last_instance_status_reported, int32_t(row));
    // The status is the second word of the reply; exactly 1 means up and every other value is
    // stored as down.
    if (DM_IntSetByName(id, "oper-status", row, be_get32(reply + 4) == 1 ? 1 : 0, DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, OPER_STATUS, instance, value, DO_MEM)", __LINE__);
    return OK;
}

// One request fills all seven counters of a row, so reading the other six within the cache's life
// sends nothing. The same routine clears: mode goes to the card unchanged and decides what happens
// to the reply.
int get_statistics(ENTITY_ID id, int row, uint32_t mode)
{
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // A clear skips the cache test, because it has to reach the card even when the row was read a
    // moment ago.
    if (mode == STATS_READ && PWC_COMMON_load(u->get_statistics_remaining_time) != 0 &&
        PWC_COMMON_load(u->last_instance_statistics_reported) == row)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    uint8_t message[8], reply[STATISTICS_REPLY] = {};
    be_put32(message, uint32_t(row));
    be_put32(message + 4, mode);
    if (card_request(id, row, message, sizeof message, PWC_MSG_TYPE_GET_PW_STATISTICS, reply, sizeof reply) != OK)
        return ERROR;
    // A clear marks the cache as well, so the zeros stored below are what reads of this row return
    // until the countdown ends.
    PWC_COMMON_store(u->get_statistics_remaining_time, CACHE_TICKS);
    PWC_COMMON_store(u->last_instance_statistics_reported, int32_t(row));
    // The counters in the reply to a clear are not used; the stored copy is zeroed instead.
    if (mode == STATS_CLEAR)
        return sPWS_clear_statistics(id, row);
    // Counter c lies at byte 8 * c of the reply, so the deviation, index 4, is read from byte 32.
    // A failed store stops the loop and leaves the later counters with their former values.
    for (size_t c = 0; c < COUNTERS; c++)
        if (set_counter(id, counter_names[c], row, be_get64(reply + 8 * c)) != OK)
            return ERROR;
    return OK;
}

int OPER_STATUS_get(ENTITY_ID id, int row, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    // Tested before the card's readiness, so a pseudowire that is not enabled reads as down even
    // when no card is there.
    if (admin_of(id, row) != ENABLE) {
        *value = 0;
        return OK;
    }
    // Comes before the cache is consulted: once the card is not ready, a status read a tick ago is
    // refused too.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statuses(id, row) != OK)
        return ERROR;
    if (DM_IntGetByName(id, "oper-status", row, value, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, OPER_STATUS, instance, value, DO_MEM)", __LINE__);
    return OK;
}

// A counter of a row: fresh from the card for an enabled pseudowire, as stored (zeroed at its
// disable) otherwise.
template <size_t C> int COUNTER_get(ENTITY_ID id, int row, int len, void *dst)
{
    // A zero length passes this test and goes on to the buffer read; only a null destination or a
    // negative length is rejected here.
    DM_CHECK(dst == NULL || len < 0, ERROR);
    // Applies to disabled rows as well, although their counters come from the stored copy and need
    // no request.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    // The order matters: the card is asked only when the row is enabled, and a failed request
    // fails the read rather than returning stale counters.
    if (admin_of(id, row) == ENABLE && get_statistics(id, row, STATS_READ) != OK)
        return ERROR;
    if (DM_BufferGetByName(id, counter_names[C], row, len, dst, DO_MEM) != OK)
        return unexpected("DM_BufferGetByName(id, param_name, instance, len, data, DO_MEM)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Alarms

int process_alarm_record(ENTITY_ID id, const uint8_t *record)
{
    // The id is the first big-endian word and the alarm bits the 16-bit value after it.
    uint32_t pw_id = be_get32(record), bits = be_get16(record + 4);
    if (pw_id < PW_ID_MIN || pw_id > PW_ID_MAX) {
        PWC_COMMON_entity_log(id, "\"Bad PW Id %d in received alarm message\\n\"", int(pw_id));
        // A bad id is logged yet counts as handled, so one odd record does not make a whole poll
        // answer fail. The unknown and disabled pseudowires below are treated the same way.
        return OK;
    }
    // Alarm records use the pseudowire id as the row number; the range test above keeps it within
    // the table.
    int row = int(pw_id);
    uint32_t stored = 0;
    if (PWS_get_id_by_instance(id, row, &stored) != OK)
        return ERROR;
    // A stored id of 0 marks an empty row.
    if (stored == 0) {
        DM_LogMsg(id, DEBUG_ALARM, "%s: Alarm message received for non-existing PW %d\n", "sPWS_process_alarm_message",
                  int(pw_id));
        return OK;
    }
    if (admin_of(id, row) != ENABLE) {
        DM_LogMsg(id, DEBUG_ALARM, "%s: Alarm message received for disabled PW %d", "sPWS_process_alarm_message",
                  int(pw_id));
        return OK;
    }
    // A 32-bit value has at most 10 digits, so with the terminator 11 of the 12 bytes are used.
    char text[12];
    std::snprintf(text, sizeof text, "%u", pw_id);
    // A record carries the full state, not a change: every alarm is set on each record, so a zero
    // bit clears an alarm that an earlier record raised. Bits above 4 are ignored.
    for (size_t b = 0; b < std::size(alarm_names); b++) {
        int state = (bits & (1u << b)) != 0 ? ALARM_RAISE : ALARM_CLEAR;
        if (DM_AlarmSetByName(id, alarm_names[b], row, state, text) != OK)
            return unexpected((std::string("DM_AlarmSetByName(id, ") + alarm_names[b] + ", instance, state, text)").c_str(),
                              __LINE__);
    }
    return OK;
}

int alarms_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // A spontaneous report holds exactly one record without a count; anything else is refused
    // before the payload is read.
    if (header.size != ALARM_RECORD)
        return PWS_check_line("header->size != sizeof(PWC_PW_ALARM_REPORT_MESSAGE)", "sPWS_alarms_handler", __LINE__);
    return process_alarm_record(id, payload);
}

// The answer to the periodic poll: its size is checked against its count before any record
// is read.
int alarms_monitor_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The count word itself has to be present before it can be read.
    if (header.size < 4)
        return PWS_check_line("header->size < sizeof(uint32_t)", "sPWS_alarms_monitor_handler", __LINE__);
    uint32_t count = be_get32(payload);
    // Computed in 64 bits so that a huge count cannot wrap into a plausible size. Three records
    // give 4 + 18 = 22; a count of 0x80000000 would come to just 4 in 32 bits.
    uint64_t expected = 4 + uint64_t(ALARM_RECORD) * count;
    if (expected != header.size) {
        log_err("Received PW alarm monitor message with invalid message size : should be %d - received %d",
                int(expected), int(header.size));
        return ERROR;
    }
    // A failing record is logged and remembered, but the remaining ones are still processed, so
    // the other pseudowires keep their alarms up to date.
    int rc = OK;
    for (uint32_t e = 0; e < count; e++)
        if (process_alarm_record(id, payload + 4 + ALARM_RECORD * e) != OK)
            rc = unexpected("sPWS_process_alarm_message(id, &element)", __LINE__);
    return rc;
}

// The protection mode belongs to the unit, so a change affects the masks of all rows. Runs once
// from PWS_monitoring_init and again on each notification; the first failing row ends it.
int handle_protection_mode_change(ENTITY_ID id)
{
    for (int row = 1; row <= NUM_PWS; row++)
        if (sPWS_update_alarm_masking(id, row) != OK)
            return unexpected("sPWS_update_alarm_masking(id, instance)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int pw_id_help(int position)
{
    // The id is offered only as the first word; at other positions the command can just be ended.
    return position == 1 ? CMD_printf("PW id [%d-%d]\n%s", int(PW_ID_MIN), int(PW_ID_MAX), "<cr>")
                         : CMD_printf("<cr>\n");
}

// The row of an existing pseudowire named by a command's word, or the refusal.
int existing_pw(ENTITY_ID id, const char *word, int *row)
{
    uint32_t v = 0;
    // Text that is not a number and a number outside the range get the same message and refusal.
    if (!parse_decimal(word, PW_ID_MIN, PW_ID_MAX, &v)) {
        CMD_printf("Bad %s: %s. Should be in range [%d..%d]\n", "pw-id", word, int(PW_ID_MIN), int(PW_ID_MAX));
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    if (PWS_get_instance_by_id(id, v, row) != OK)
        return ERROR;
    // The lookup can succeed without finding anything; the invalid instance then means that no
    // pseudowire has this id, which is a refusal and not an internal error.
    if (*row == PWC_COMMON_INVALID_INSTANCE)
        return PWC_TABLE_refuse(ERR_NO_PW);
    return OK;
}

int SHOW_PW_STATS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    // The help test comes before the argument count because it receives argc by address and may
    // change it.
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return pw_id_help(position);
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int row = 0;
    if (existing_pw(id, argv[1], &row) != OK)
        return ERROR;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    for (const char *name : counter_names) {
        // Holds the largest 64-bit value, 18446744073709551615, with its 20 digits and the
        // terminator; the output column is 20 wide to match.
        char text[21] = "";
        if (DM_GetParamByName(id, name, row, int(sizeof text), text, DO_DEF) != OK)
            return unexpected("DM_GetParamByName(id, param_name, instance, sizeof(value), value, DO_DEF)", __LINE__);
        CMD_printf("%-35s %20s\n", name, text);
    }
    return OK;
}

int clear_row(ENTITY_ID id, int row)
{
    // get_statistics tests this too, but a refusal from there would be logged below as an
    // unexpected failure; testing here returns it plainly.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statistics(id, row, STATS_CLEAR) != OK)
        return unexpected("sPWS_get_statistics(id, instance, PWC_STATS_CLEAR)", __LINE__);
    return OK;
}

// With an id it clears that pseudowire, without one it sweeps the table. A disabled pseudowire is
// refused when named but silently skipped in the sweep.
int CLEAR_PW_STATS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return pw_id_help(position);
    if (argc > 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    if (argc == 2) {
        int row = 0;
        if (existing_pw(id, argv[1], &row) != OK)
            return ERROR;
        if (admin_of(id, row) == DISABLE) {
            CMD_printf("PW %d is not active.\n", row);
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
        return clear_row(id, row);
    }
    for (int row = 1; row <= NUM_PWS; row++) {
        uint32_t pw_id = 0;
        if (PWS_get_id_by_instance(id, row, &pw_id) != OK)
            return ERROR;
        // Empty and disabled rows are skipped before any request is sent. A failure ends the
        // sweep, and the rows already cleared stay cleared.
        if (pw_id != 0 && admin_of(id, row) != DISABLE && clear_row(id, row) != OK)
            return ERROR;
    }
    return OK;
}

int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    PWS_USER_DATA *u = user_data_of(id);
    // The common part is already printed by now, so missing user data is not an error.
    if (u == nullptr)
        return OK;
    // Keeps the PM fields consistent with each other while they are printed. The cache fields are
    // read through PWC_COMMON_load instead, since the getters write them without this mutex.
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    CMD_printf("waiting_for_pm                   : %d\n", int(u->waiting_for_pm));
    CMD_printf("pm_ticks                         : %d\n", int(u->pm_ticks));
    CMD_printf("get_status_remaining_time        : %d\n", int(PWC_COMMON_load(u->get_status_remaining_time)));
    CMD_printf("get_statistics_remaining_time    : %d\n", int(PWC_COMMON_load(u->get_statistics_remaining_time)));
    CMD_printf("last_instance_status_reported    : %d\n", int(PWC_COMMON_load(u->last_instance_status_reported)));
    CMD_printf("last_instance_statistics_reported: %d\n", int(PWC_COMMON_load(u->last_instance_statistics_reported)));
    CMD_printf("pm_24hour_expired_flag           : %d\n", int(u->pm_24hour_expired_flag));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const oper_names[] = {"down", "up"};
// The names are indexed by the value OPER_STATUS_get returns: 0 is down, 1 is up.
const DM_INT_DESC oper_desc = {nullptr, OPER_STATUS_get, nullptr, 0, 0, 0, 0, int32_t(std::size(oper_names)),
                               oper_names, 0, nullptr};
const uint8_t zero_counter[8] = {};
// A getter is not told which parameter it serves, so each counter gets its own descriptor with the
// index built into its getter.
template <size_t C> constexpr DM_BUFFER_DESC counter_desc = {8, nullptr, COUNTER_get<C>, nullptr, zero_counter, 0,
                                                              nullptr};

constexpr uint32_t FLAGS = PARAM_NON_PERSISTANCE | PARAM_GETBYHOOK;
// The index here has to equal the one in the descriptor; otherwise a parameter would show another
// counter's value under its name.
MK_PARAM counter_row(size_t c, const DM_BUFFER_DESC *desc, const char *info)
{
    return MK_Viewer(MK_Buffer(counter_names[c], info, FLAGS, RO_LVL, desc, NUM_PWS), GLOBAL_int64_viewer);
}
const MK_PARAM param_rows[] = {
    MK_Int("oper-status", "Operational status of this PW service", FLAGS, RO_LVL, &oper_desc, NUM_PWS),
    counter_row(0, &counter_desc<0>, "Number of packets transmitted by this PW"),
    counter_row(1, &counter_desc<1>, "Number of packets received by this PW"),
    counter_row(2, &counter_desc<2>, "Number of transitions from the normal state to the LOPS"),
    counter_row(3, &counter_desc<3>, "Number of jitter buffer overruns"),
    counter_row(4, &counter_desc<4>, "Max Jitter Buffer Deviation"),
    counter_row(5, &counter_desc<5>, "Minimum jitter buffer usage registered for the last second"),
    counter_row(6, &counter_desc<6>, "Maximum jitter buffer usage registered for the last second"),
};

// Shared by all five alarm rows and not const, because PWS_create_alarms fills in the severity
// before it creates them.
DM_ALARM_DESC alarm_desc = {};
// These names have to match alarm_names, since alarms are later set and masked by name.
const MK_ALARM alarm_rows[] = {
    MK_Alarm("misconnection", &alarm_desc, NUM_PWS),    MK_Alarm("loss-of-frames", &alarm_desc, NUM_PWS),
    MK_Alarm("late-frame", &alarm_desc, NUM_PWS),       MK_Alarm("malformed-frames", &alarm_desc, NUM_PWS),
    MK_Alarm("jitter-buffer-overrun", &alarm_desc, NUM_PWS),
};
// Parallel to alarm_rows: the same index names the row in the failure message.
const char *const alarm_creators[] = {"MISCONNECTION", "LOSS_OF_FRAMES", "LATE_FRAME", "MALFORMED_FRAMES",
                                      "JITTER_BUFFER_OVERRUN"};

const PWC_TABLE_REPORT report_rows[] = {
    {PWC_MSG_TYPE_PM_15MIN_PW_REPORT, PWS_pm_15min_report_handler},
    {PWC_MSG_TYPE_PM_CURRENT_PW_REPORT, PWS_pm_current_report_handler},
    {PWC_MSG_TYPE_PW_ALARM_REPORT, alarms_handler},
    {PWC_MSG_TYPE_PW_ALARM_MONITOR_REPORT, alarms_monitor_handler},
};

const MK_COMMAND command_rows[] = {
    {"show-pw-stats", "Show PW statistics: show-pw-stats <id>", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_PW_STATS_cmd,
     nullptr},
    {"clear-pw-stats", "Clear PW statistics: clear-pw-stats <id>", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     CLEAR_PW_STATS_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

// The cookie comes back in PWS_monitoring_param_set and tells which parameter changed.
const MK_SUBSCRIPTION subscriptions[] = {
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE, "platform/mate-idu"},
};

}  // namespace

int PWS_create_monitoring_params()
{
    if (MK_CreateRows(PWS, {{param_rows, {}, {}}}) != OK) {
        log_err("ERROR in PWS_create_params() - failed to Pws_create_param_MONITORING \n");
        return ERROR;
    }
    return OK;
}

int PWS_create_alarms()
{
    alarm_desc.severity = 4;  // warning
    for (size_t a = 0; a < std::size(alarm_rows); a++) {
        // One row per call, so the message can name the alarm that failed; the alarms created
        // before it remain.
        if (MK_CreateRows(PWS, {{{}, std::span<const MK_ALARM>(&alarm_rows[a], 1), {}}}) != OK) {
            log_err("ERROR in PWS_create_alarms() - failed to Pws_create_alarm_%s \n", alarm_creators[a]);
            return ERROR;
        }
    }
    return OK;
}

// The spans here and below refer to static arrays, so they stay valid for as long as the program
// runs.
std::span<const MK_COMMAND> PWS_monitoring_command_rows() { return command_rows; }
std::span<const PWC_TABLE_REPORT> PWS_monitoring_reports() { return report_rows; }

int PWS_monitoring_init(ENTITY_ID id)
{
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // No row is numbered -1, so the first status or statistics read cannot hit the cache.
    u->last_instance_status_reported = -1;
    u->last_instance_statistics_reported = -1;
    u->pm_24hour_expired_flag = 0;
    u->waiting_for_pm = 0;
    // Created before the subscription and before any tick or report, as the PM paths lock it.
    if (pthread_mutex_init(&u->pm_mutex, nullptr) != 0)
        return unexpected("pthread_mutex_init(&user_data->pm_mutex, NULL)", __LINE__);
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("DM_SubscribeParamSet(id, MATE_IDU_PROTECTION_MODE, PWS_PROTECTION_MODE_CHANGE_COOKIE)",
                          __LINE__);
    // Sets the initial masks; its failure is the failure of the init.
    return handle_protection_mode_change(id);
}

// Nothing may hold or still want the PM mutex at this point, since destroying a mutex in use is
// undefined.
void PWS_monitoring_terminate(ENTITY_ID id)
{
    PWS_USER_DATA *u = user_data_of(id);
    if (u != nullptr)
        pthread_mutex_destroy(&u->pm_mutex);
}

int PWS_compute(ENTITY_ID id)
{
    PWS_USER_DATA *u = user_data_of(id);
    if (u == nullptr)
        return PWS_check_line("user_data == NULL", "PWS_compute", __LINE__);
    uint32_t ticks = __atomic_add_fetch(&u->common.compute_ticks, 1, __ATOMIC_RELAXED);
    // Runs before the card test below, because the wait for a quarter's final report has to time
    // out even when the card has gone.
    if (PWS_pm_compute(id) != OK)
        return ERROR;
    // Cached replies age with or without the card. The countdown starts at 2, so a reply made just
    // before a tick serves a little over one tick, and one made just after it nearly two.
    for (uint32_t *cache : {&u->get_statistics_remaining_time, &u->get_status_remaining_time})
        PWC_COMMON_count_down(cache);
    if (PWC_TABLE_card_ready() != 1)
        return OK;
    // On ticks 20, 40 and so on, and only if some pseudowire is enabled. The request does not
    // wait: the answer arrives later at alarms_monitor_handler.
    if (ticks % 20 == 0) {
        uint32_t any = 0;
        if (PWS_any_enabled(id, &any) != OK)
            return ERROR;
        if (any != 0 && PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_PW_ALARM_MONITOR_REQUEST,
                                                           PWC_MSG_PRIORITY_LOW) != OK)
            return unexpected("PWC_COMMON_send_unsolicited_packet(id, NULL, 0, PWC_MSG_TYPE_PW_ALARM_MONITOR_REQUEST, "
                              "PWC_MSG_PRIORITY_LOW)",
                              __LINE__);
    }
    // Refreshes the running quarter on every fifth tick. The result is not checked, so a failed
    // send does not fail the tick and the next request follows five ticks later.
    if (ticks % 5 == 0)
        PWS_pm_send_current_request(id, 0);
    return OK;
}

// An unknown cookie is logged but still returns OK.
int PWS_monitoring_param_set(ENTITY_ID id, uint32_t cookie)
{
    if (cookie == COOKIE_PROTECTION_MODE)
        return handle_protection_mode_change(id);
    PWC_COMMON_entity_log(id, "\"Nofitication: unexpected SET-cookie %d received.\\n\"", int(cookie));
    return OK;
}

// Has to be called again whenever one of its inputs changes: the row's id, its admin state or the
// unit's protection mode.
int sPWS_update_alarm_masking(ENTITY_ID id, int instance)
{
    uint32_t protection_admin = 0, mode = PROTECTION_ACTIVE, pw_id = 0;
    if (sPWC_get_protection(&protection_admin, &mode) != OK || PWS_get_id_by_instance(id, instance, &pw_id) != OK)
        return ERROR;
    // -2 lifts the mask, and only for an existing, enabled pseudowire on the active unit; in all
    // other cases -1 masks all five alarms.
    int masking = pw_id != 0 && admin_of(id, instance) == ENABLE && mode == PROTECTION_ACTIVE ? -2 : -1;
    for (const char *name : alarm_names)
        if (DM_AlarmMaskByName(id, name, instance, masking) != OK)
            return unexpected((std::string("DM_AlarmMaskByName(id, ") + name + ", instance, mask)").c_str(), __LINE__);
    return OK;
}

// Zeroes the stored copy only and sends nothing; get_statistics in clear mode calls it after the
// card has accepted the clear.
int sPWS_clear_statistics(ENTITY_ID id, int instance)
{
    for (const char *name : counter_names)
        if (set_counter(id, name, instance, 0) != OK)
            return ERROR;
    return OK;
}
