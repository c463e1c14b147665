// The pseudowires' PM: one 11520-byte big-endian record per interval (FER, ES, SES, UAS and
// FC as 256 words, missing, misordered and malformed packets as 256 double words, then 256
// valid bytes; entry i is pseudowire i + 1), filled from the card's reports. At a 15-minute
// end the enabled pseudowires' entries are marked not valid and the host waits two ticks for
// the card's final report; the 24-hour interval closes right after the quarter it ends with.
#include "PWC/pws_pm.h"

#include "PWC/pws.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every change to a PM interval reads the whole stored record into a buffer, edits entries and
// writes it back. During a quarter, current reports overwrite its entries; at its end
// sPWS_PW_PM_15_expired starts a wait that finishes either with the last part of the card's final
// report, which is also added to the day, or with the timeout in PWS_pm_compute. Both paths go
// through close_intervals, which pushes the quarter before the day. The report handlers, the
// expiry functions and the tick hold pm_mutex, which guards the wait flag, its ticks and the
// pending end of the day.
const char *const PWS = "pws";
const char *const PM_15 = "pw-pm-15";
const char *const PM_24 = "pw-pm-24";
// The sizes follow from the layout: 5 * 256 * 4 = 5120 bytes of words, 3 * 256 * 8 = 6144 of
// double words, so the valid bytes start at 11264 and the record ends at 11520. ELEMENT is one
// pseudowire's entry in a card report.
constexpr uint32_t ENTRIES = 256, RECORD = 11520, VALID_AT = 11264, ELEMENT = 52;
constexpr int32_t PM_WAIT_TICKS = 2;
// The word counters and the double-word ones, in the record's order.
enum Word : uint32_t { FER = 0, ES = 1, SES = 2, UAS = 3, FC = 4 };
// The enumerators are block numbers used in offset arithmetic, so their values may not be changed.
enum Long : uint32_t { MISSING = 0, MISORDERED = 1, MALFORMED = 2 };
constexpr uint32_t LONG_AT = 5 * 4 * ENTRIES;
constexpr uint32_t DEBUG_RACE = 0x10000000u;

int unexpected(const char *call, int line) { return PWS_unexpected(call, line); }

PWS_USER_DATA *user_data_of(ENTITY_ID id) { return static_cast<PWS_USER_DATA *>(DM_GetUserData(id)); }

// A record's counters of a pseudowire (1..256).
uint32_t get(const uint8_t *r, Word w, uint32_t pw) { return be_get32(r + 4 * (ENTRIES * w + pw - 1)); }
// The ES count of pseudowire 3 lies at 4 * (256 * 1 + 2) = 1032. pw starts at 1; a 0 would reach
// into the block before.
void put(uint8_t *r, Word w, uint32_t pw, uint32_t v) { be_put32(r + 4 * (ENTRIES * w + pw - 1), v); }
// The misordered count of pseudowire 3 lies at 5120 + 8 * (256 * 1 + 2) = 7184.
uint64_t get(const uint8_t *r, Long l, uint32_t pw) { return be_get64(r + LONG_AT + 8 * (ENTRIES * l + pw - 1)); }
void put(uint8_t *r, Long l, uint32_t pw, uint64_t v)
{
    uint8_t *p = r + LONG_AT + 8 * (ENTRIES * l + pw - 1);
    be_put32(p, uint32_t(v >> 32));
    be_put32(p + 4, uint32_t(v));
}
// Returns a reference so the flag can be read and set alike: pseudowire 1 is byte 11264,
// pseudowire 256 the last byte, 11519.
uint8_t &valid(uint8_t *r, uint32_t pw) { return r[VALID_AT + pw - 1]; }

// A new interval starts with zero counts and valid; it loses validity only when a quarter ends
// without data or the card says so. Entries beyond NUM_PWS stay 0.
void fresh_record(uint8_t *record)
{
    std::memset(record, 0, RECORD);
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++)
        valid(record, pw) = 1;
}

// The buffer has to hold RECORD bytes.
int read_record(ENTITY_ID id, const char *name, uint8_t *record) { return PWC_TABLE_pm_read(id, PWS_FILE_NAME, name, record); }
int write_record(ENTITY_ID id, const char *name, const uint8_t *record)
{
    return PWC_TABLE_pm_write(id, PWS_FILE_NAME, name, record);
}
int push(ENTITY_ID id, const char *name) { return PWC_TABLE_pm_push(id, PWS_FILE_NAME, name); }

bool pw_enabled(ENTITY_ID id, uint32_t pw)
{
    uint32_t enabled = 0;
    // A failed lookup counts as not enabled.
    return PWS_row_is_enabled(id, int(pw), &enabled) == OK && enabled != 0;
}

// The enabled pseudowires' data of the current quarter is not valid (the card has not
// reported it).
int invalidate_15min(ENTITY_ID id)
{
    std::vector<uint8_t> record(RECORD);
    if (read_record(id, PM_15, record.data()) != OK)
        return ERROR;
    // Only enabled pseudowires are marked, the others keep their flag. The final report sets the
    // flag again from its own element, so what remains 0 at the close is what the card did not
    // report or reported as not valid.
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++)
        if (pw_enabled(id, pw))
            valid(record.data(), pw) = 0;
    return write_record(id, PM_15, record.data());
}

// A day is valid for a pseudowire only while each of its quarters is.
int invalidate_24hour(ENTITY_ID id)
{
    std::vector<uint8_t> quarter(RECORD), day(RECORD);
    if (read_record(id, PM_24, day.data()) != OK || read_record(id, PM_15, quarter.data()) != OK)
        return ERROR;
    // Validity is only ever taken away here: a good quarter does not repair a day that an earlier
    // one spoiled.
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++)
        if (valid(quarter.data(), pw) == 0)
            valid(day.data(), pw) = 0;
    return write_record(id, PM_24, day.data());
}

// The quarter's close, and the day's when its end came meanwhile. PM mutex held.
int close_intervals(ENTITY_ID id, PWS_USER_DATA *u)
{
    // The day takes over the quarter's flags before the push, while the ending quarter is still
    // the current record.
    if (invalidate_24hour(id) != OK || push(id, PM_15) != OK)
        return ERROR;
    // The day is pushed after its last quarter has been merged, so it includes that quarter.
    if (u->pm_24hour_expired_flag != 0) {
        u->pm_24hour_expired_flag = 0;
        return push(id, PM_24);
    }
    return OK;
}

// One element's counters into a record's entry.
void take_element(uint8_t *record, uint32_t pw, const uint8_t *e)
{
    // Element layout: the id at byte 0, the five words from byte 4 and the three double words from
    // byte 24. ES is thus read from byte 8 and malformed from byte 40.
    for (Word w : {FER, ES, SES, UAS, FC})
        put(record, w, pw, be_get32(e + 4 + 4 * w));
    for (Long l : {MISSING, MISORDERED, MALFORMED})
        put(record, l, pw, be_get64(e + 24 + 8 * l));
}

int PW_PM_15_clear(ENTITY_ID id, PARAM_BASE *, void *data)
{
    // Two uses: with a buffer it only fills in a fresh record; without one it asks the card for
    // current data with the word 1, where the periodic request sends 0.
    if (data != nullptr) {
        fresh_record(static_cast<uint8_t *>(data));
        return OK;
    }
    if (PWS_pm_send_current_request(id, 1) != OK)
        return unexpected("PWC_COMMON_send_unsolicited_packet(id, &request, sizeof(request), "
                          "PWC_MSG_TYPE_PM_CURRENT_PW_REQUEST, PWC_MSG_PRIORITY_LOW)",
                          __LINE__);
    return OK;
}

int PW_PM_24_clear(ENTITY_ID, PARAM_BASE *, void *data)
{
    // Without a buffer nothing is done; only the 15-minute clear sends a request to the card.
    if (data != nullptr)
        fresh_record(static_cast<uint8_t *>(data));
    return OK;
}

// Item i: pseudowire i / 8 + 1, counter i mod 8 (ES, SES, UAS, FC, FER, then the low words
// of missing, misordered and malformed packets).
int PW_PM_get_element(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    if (data == nullptr || value == nullptr || column < 0 || column >= int(8 * NUM_PWS))
        return ERROR;
    const auto *r = static_cast<const uint8_t *>(data);
    // Column 13 gives pseudowire 13 / 8 + 1 = 2 and counter 13 % 8 = 5, the missing packets.
    uint32_t pw = uint32_t(column) / 8 + 1, c = uint32_t(column) % 8;
    // The item order differs from the record's, where FER comes first, hence the table.
    static const Word words[] = {ES, SES, UAS, FC, FER};
    uint32_t v = c < 5 ? get(r, words[c], pw) : uint32_t(get(r, Long(c - 5), pw));
    std::memcpy(value, &v, sizeof v);
    return OK;
}

int PW_PM_24_expired(ENTITY_ID id, PARAM_BASE *)
{
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    // With the card ready the day may not close yet, as its last quarter is still to be reported;
    // the flag leaves the push to whoever closes that quarter. Without the card nothing more will
    // come, so the day closes at once.
    if (PWC_TABLE_card_ready() == 1) {
        u->pm_24hour_expired_flag = 1;
        return OK;
    }
    if (invalidate_24hour(id) != OK)
        return ERROR;
    return push(id, PM_24);
}

// The record as a table of the 64 pseudowires.
int PW_PM_view(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // The view works one way only; text cannot be turned back into a record.
    if (dir != TO_STR || text == nullptr || value == nullptr || len <= 0)
        return ERROR;
    const auto *r = static_cast<const uint8_t *>(value);
    static const int widths[] = {8, 8, 8, 8, 8, 8, 10, 10, 10};
    static const char *const head[] = {"PW ID", "ES", "SES", "UAS", "FC", "FER", "Missing", "Misordered", "Malformed"};
    std::string out;
    char cell[32];
    auto line = [&](const std::string *cells) {
        for (size_t c = 0; c < 9; c++) {
            // Cells are padded to the column's width, but a longer number is not cut and shifts
            // the rest of its line.
            std::snprintf(cell, sizeof cell, "%-*s", widths[c], cells[c].c_str());
            out += cell;
            out += c < 8 ? "|" : "\n";
        }
    };
    std::string cells[9];
    for (size_t c = 0; c < 9; c++)
        cells[c] = head[c];
    line(cells);
    for (size_t c = 0; c < 9; c++)
        cells[c] = std::string(size_t(widths[c]), '-');
    line(cells);
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++) {
        cells[0] = std::to_string(pw);
        cells[1] = std::to_string(get(r, ES, pw));
        cells[2] = std::to_string(get(r, SES, pw));
        cells[3] = std::to_string(get(r, UAS, pw));
        cells[4] = std::to_string(get(r, FC, pw));
        cells[5] = std::to_string(get(r, FER, pw));
        cells[6] = std::to_string(get(r, MISSING, pw));
        cells[7] = std::to_string(get(r, MISORDERED, pw));
        cells[8] = std::to_string(get(r, MALFORMED, pw));
        line(cells);
    }
    // With values that fit their columns a line takes 87 characters, so 64 pseudowires and two
    // heading lines need 5742 and the terminator. A shorter buffer gets a truncated but terminated
    // table.
    std::snprintf(text, size_t(len), "%s", out.c_str());
    return OK;
}

// 96 quarters of 900 seconds make up one day. The 15-minute row carries no expiry hook here,
// unlike the 24-hour one; its end arrives through sPWS_PW_PM_15_expired.
const DM_PM_DESC pm_15_desc = {int32_t(RECORD), 96, 900, PW_PM_15_clear, PW_PM_get_element, nullptr, 0};
const DM_PM_DESC pm_24_desc = {int32_t(RECORD), 30, 86400, PW_PM_24_clear, PW_PM_get_element, PW_PM_24_expired, 0};
const MK_PARAM pm_rows[] = {
    MK_Viewer(MK_Pm(PM_15, "Line PM 15 minute monitoring", RO_LVL, &pm_15_desc), PW_PM_view),
    MK_Viewer(MK_Pm(PM_24, "Line PM 24 hour monitoring", RO_LVL, &pm_24_desc), PW_PM_view),
};

}  // namespace

int PWS_create_pm_params()
{
    for (const MK_PARAM &row : pm_rows) {
        if (MK_CreateRows(PWS, {{std::span<const MK_PARAM>(&row, 1), {}, {}}}) != OK) {
            log_err("ERROR in PWS_create_pm_params() - failed to DM_CreatePMParam(%s) \n", row.name);
            return ERROR;
        }
    }
    return OK;
}

// Does not wait for an answer; the data comes later to PWS_pm_current_report_handler.
int PWS_pm_send_current_request(ENTITY_ID id, uint32_t word)
{
    uint8_t message[4];
    be_put32(message, word);
    return PWC_COMMON_send_unsolicited_packet(id, message, sizeof message, PWC_MSG_TYPE_PM_CURRENT_PW_REQUEST,
                                              PWC_MSG_PRIORITY_LOW);
}

int PWS_pm_15min_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    uint32_t count = 0;
    // A report of the wrong size is dropped while the wait goes on, so the quarter can still close
    // by timeout.
    if (!PWC_TABLE_pm_report_size_ok(header.size, payload, ELEMENT,
                        "Received PW 15min PM message with invalid message size : should be at least %d - received %d\n",
                        "Received PW 15min PM message with invalid message size : should be %d - received %d\n",
                        &count))
        return OK;
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    // A report that comes after the timeout belongs to a quarter already closed; taking it would
    // add its counts to the next one.
    if (u->waiting_for_pm == 0) {
        PWC_COMMON_entity_log(id, "\"Unexpected PW-PM 15min Report message received\\n\"");
        return OK;
    }
    std::vector<uint8_t> quarter(RECORD), day(RECORD);
    if (read_record(id, PM_15, quarter.data()) != OK || read_record(id, PM_24, day.data()) != OK)
        return ERROR;
    for (uint32_t e = 0; e < count; e++) {
        // Elements follow an 8-byte header whose first word tells whether this is the last part.
        const uint8_t *element = payload + 8 + ELEMENT * e;
        uint32_t pw = be_get32(element);
        if (pw < PW_ID_MIN || pw > PW_ID_MAX) {
            DM_LogMsg(id, 0x4000000u,
                      "%s: Invalid PW #(%d) received in element #%d of PWC_MSG_TYPE_PM_15MIN_PW_REPORT message",
                      "sPWS_pm_15min_report_handler", int(pw), int(e));
            // Only this element is skipped, the rest of the report is still used.
            continue;
        }
        if (pw_enabled(id, pw)) {
            take_element(quarter.data(), pw, element);
            // The day accumulates from the values just taken: 10 ES in the day and 3 in the
            // quarter make 13. This is the only place where counts are added to the day, so each
            // part has to be handled once.
            for (Word w : {ES, SES, UAS, FC})
                put(day.data(), w, pw, get(day.data(), w, pw) + get(quarter.data(), w, pw));
            // FER is not summed over quarters; the day's value is held at 0.
            put(day.data(), FER, pw, 0);
            for (Long l : {MISSING, MISORDERED, MALFORMED})
                put(day.data(), l, pw, get(day.data(), l, pw) + get(quarter.data(), l, pw));
        }
        // The card's own verdict, the last byte of the element, replaces the 0 set at the
        // quarter's end. It is taken for disabled pseudowires too.
        valid(quarter.data(), pw) = element[51];
    }
    if (write_record(id, PM_15, quarter.data()) != OK || write_record(id, PM_24, day.data()) != OK)
        return ERROR;
    // The wait stays active between parts, and its ticks are not restarted, so all parts have to
    // arrive within the same wait.
    if (be_get32(payload) == 0)
        return OK;  // more parts follow
    u->waiting_for_pm = 0;
    return close_intervals(id, u);
}

int PWS_pm_current_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    // During the wait the stored record is still the quarter that ended, and current data would
    // overwrite it with counts of the new one.
    if (u->waiting_for_pm != 0)
        return OK;
    uint32_t count = 0;
    if (!PWC_TABLE_pm_report_size_ok(header.size, payload, ELEMENT,
                        "Received PW Current 15min PM message with invalid message size : should be at least %d - "
                        "received %d",
                        "Received PW Current 15min PM message with invalid message size : should be %d - received %d",
                        &count))
        return OK;
    std::vector<uint8_t> quarter(RECORD);
    if (read_record(id, PM_15, quarter.data()) != OK)
        return ERROR;
    for (uint32_t e = 0; e < count; e++) {
        const uint8_t *element = payload + 8 + ELEMENT * e;
        uint32_t pw = be_get32(element);
        if (pw < PW_ID_MIN || pw > PW_ID_MAX) {
            PWC_COMMON_entity_log(id,
                                  "\"Invalid PW #(%d) received in element #%d of "
                                  "PWC_MSG_TYPE_PM_CURRENT_PW_REPORT message\"",
                                  int(pw), int(e));
            continue;
        }
        if (!pw_enabled(id, pw))
            continue;
        // Overwrites rather than adds, since the report carries the quarter's counts so far. The
        // day is left alone; otherwise each periodic report would count the same packets again.
        take_element(quarter.data(), pw, element);
        valid(quarter.data(), pw) = element[51];
    }
    return write_record(id, PM_15, quarter.data());
}

int PWS_pm_compute(ENTITY_ID id)
{
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (u->waiting_for_pm == 0)
        return OK;
    // Starting from 2, the first tick leaves 1 and returns; the second reaches 0 and closes the
    // quarter.
    if (u->pm_ticks > 0)
        u->pm_ticks--;
    if (u->pm_ticks != 0)
        return OK;
    PWC_COMMON_entity_log(id, "\"Timer for PW-PM 15min Report message expired\\n\"");
    // Cleared before the close, so a final report that still comes is rejected as unexpected.
    u->waiting_for_pm = 0;
    return close_intervals(id, u);
}

int sPWS_PW_PM_15_expired(ENTITY_ID id, const char *name)
{
    // Only the 15-minute interval may end here; a null or different name is an error.
    if (name == nullptr || std::strcmp(name, PM_15) != 0)
        return PWS_check_line("strcmp(name, PW_PM_15) != 0", "sPWS_PW_PM_15_expired", __LINE__);
    PWS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (PWC_TABLE_card_ready() == 1) {
        // A second end during the wait is logged only; the wait then starts over for the new
        // quarter.
        if (u->waiting_for_pm != 0)
            log_err("Waiting for PM is active, but 15min expired received\n");
        // Marked before the wait starts, so that a timeout needs no further work to leave
        // unreported pseudowires not valid.
        if (invalidate_15min(id) != OK)
            return ERROR;
        u->pm_ticks = PM_WAIT_TICKS;
        u->waiting_for_pm = 1;
        return OK;
    }
    // Without the card the quarter closes at once, not valid; a day that ended while the
    // card was still ready closes here too, not valid, rather than merging into the next.
    u->waiting_for_pm = 0;
    // The quarter is marked first because the day copies its flags, and both come before the push.
    if (invalidate_15min(id) != OK || invalidate_24hour(id) != OK || push(id, PM_15) != OK)
        return ERROR;
    if (u->pm_24hour_expired_flag != 0) {
        u->pm_24hour_expired_flag = 0;
        DM_LogMsg(id, DEBUG_RACE, "%s: 15-minutes/24-hours PM race condition treatment worked!\n",
                  "sPWS_PW_PM_15_expired");
        return push(id, PM_24);
    }
    return OK;
}
