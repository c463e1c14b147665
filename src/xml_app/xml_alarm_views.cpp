// The alarm and event pages of the view table.
#include "xml_app/xml_alarm_views.h"

#include "engine/AlarmService.h"
#include "engine/EventService.h"
#include "engine/param_alarm.h"
#include "engine/param_list.h"
#include "util/bytes.h"
#include "xml/nms_log.h"
#include "xml/xml_printer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns raw service records into the rows of two tables. Both views build a Header, open the table
// and its body, write rows, then close the body and the table. The alarm view hands a comparison
// function and write_alarm to DM_ListRun, with a row counter carried through the callback
// argument. The log view reads a window of positions one by one and passes each record to
// write_event. Both row writers decode words and fixed-size texts at record offsets and send every
// value through cell.
const char *const CURRENT_TABLE = "/management/mng-services/alarm-service/alarm-current/current-alarm-table";
const char *const LOG_TABLE = "/management/mng-services/event-service/event-log/log-table";
constexpr size_t HELP_SIZE = 100;

// A NUL-filled text field of a record (a text that fills its field has no NUL).
std::string field_text(const uint8_t *rec, size_t offset, size_t size)
{
    const char *text = reinterpret_cast<const char *>(rec + offset);
    // The search is bounded by the field size, so the text never runs into the next field: a
    // 4-byte field holding "ab" and two NULs gives length 2, while "abcd" has no NUL and gives 4.
    const void *nul = std::memchr(text, 0, size);
    return std::string(text, nul != nullptr ? size_t(static_cast<const char *>(nul) - text) : size);
}

// The header of a view: column i is headers[i], numbered i, helped by "Value of: <header>".
template <size_t N> struct Header {
    XML_COL columns[N] = {};
    // columns[i].help points into this array, so the Header must outlive the printing of the
    // table, and a copied Header would still point into the one it was copied from.
    char help[N][HELP_SIZE] = {};
    explicit Header(const char *const (&headers)[N])
    {
        for (size_t i = 0; i < N; i++) {
            // A header too long for HELP_SIZE is cut to 99 characters plus the NUL.
            std::snprintf(help[i], HELP_SIZE, "Value of: %s", headers[i]);
            columns[i].text = const_cast<char *>(headers[i]);
            columns[i].help = help[i];
            columns[i].num = int32_t(i);
        }
    }
};

// One cell of a literal param: only its label, type and length are set.
void cell(int32_t num, const char *label, int32_t type, int32_t len, const void *value)
{
    XML_PARAM param;
    XML_PARAM_Init(&param);
    param.text = const_cast<char *>(label);
    param.type = type;
    param.len = len;
    XML_print_param_cell(num, &param, value);
}

void int_cell(int32_t num, const char *label, int32_t type, uint32_t value)
{
    // cell takes the value by address, so the word needs a local that lives until the call
    // returns.
    int32_t v = int32_t(value);
    cell(num, label, type, -1, &v);
}

void text_cell(int32_t num, const char *label, int32_t len, const std::string &text)
{
    cell(num, label, XML_TYPE_TEXT, len, text.c_str());
}

// DM lookups may give a null text, and building a std::string from null is undefined, so null
// becomes an empty cell.
const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

// Row callback for DM_ListRun; arg must point to the int32_t row counter owned by
// XML_VIEW_CurrentAlarms.
int write_alarm(void *record, int, void *arg)
{
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    int32_t &row = *static_cast<int32_t *>(arg);
    ENTITY_ID entity = be_get32(rec + SM_AS_REC_ENTITY);
    // The alarm name is not shown itself: together with the entity it is the key for the cause and
    // corrective-action texts below.
    std::string name = field_text(rec, SM_AS_REC_NAME, SM_AS_REC_NAME_LEN);
    XML_start_row(row);
    int_cell(0, nullptr, XML_TYPE_SIGNED, be_get32(rec + SM_AS_REC_ALARM_ID));
    int_cell(1, "Date & Time", XML_TYPE_TIME, be_get32(rec + SM_AS_REC_TIME));
    text_cell(2, nullptr, -1, field_text(rec, SM_AS_REC_PATH, SM_AS_REC_PATH_LEN));
    int_cell(3, nullptr, XML_TYPE_SIGNED, be_get32(rec + SM_AS_REC_INSTANCE));
    int_cell(4, "Severity", 14, be_get32(rec + SM_AS_REC_SEVERITY));
    int32_t ifidx = int32_t(be_get32(rec + SM_AS_REC_IF_IDX));
    // Calls cell directly because int_cell always passes a length of -1, and this column needs 30.
    cell(5, "IfIndex", XML_TYPE_SIGNED, 30, &ifidx);
    text_cell(6, "Module", 50, field_text(rec, SM_AS_REC_ORIGIN, SM_AS_REC_ORIGIN_LEN));
    text_cell(7, "Description", 160, field_text(rec, SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN));
    text_cell(8, "Probable Cause", 160, or_empty(DM_AlarmGetCauseByName(entity, name.c_str())));
    text_cell(9, "Corrective Actions", 160, or_empty(DM_AlarmGetCorrectiveByName(entity, name.c_str())));
    int_cell(10, nullptr, XML_TYPE_SIGNED, be_get32(rec + SM_AS_REC_STATE));
    int_cell(11, nullptr, XML_TYPE_SIGNED, be_get32(rec + SM_AS_REC_SLOT));
    XML_end_row();
    // The counter lives in the caller, so the next record gets the next row number.
    row++;
    return 0;
}

void write_event(const uint8_t *rec, int32_t row)
{
    XML_start_row(row);
    int_cell(0, nullptr, XML_TYPE_TIME, be_get32(rec + SM_ES_REC_TIME));
    int_cell(1, nullptr, 14, be_get32(rec + SM_ES_REC_SEVERITY));
    text_cell(2, nullptr, 20, field_text(rec, SM_ES_REC_ORIGIN, SM_ES_REC_ORIGIN_LEN));
    text_cell(3, nullptr, 160, field_text(rec, SM_ES_REC_TEXT, SM_ES_REC_TEXT_LEN));
    int32_t state = int32_t(be_get32(rec + SM_ES_REC_STATE));
    // Any state other than 1 or 0 gives an empty text.
    text_cell(4, nullptr, 160, state == 1 ? "Raised" : state == 0 ? "Cleared" : "");
    XML_end_row();
}

}  // namespace

int XML_ALARM_CompareSeverity(const void *a, const void *b)
{
    const uint8_t *x = static_cast<const uint8_t *>(a);
    const uint8_t *y = static_cast<const uint8_t *>(b);
    uint32_t wx = SM_AS_SeverityWeight(be_get32(x + SM_AS_REC_SEVERITY));
    uint32_t wy = SM_AS_SeverityWeight(be_get32(y + SM_AS_REC_SEVERITY));
    // The heavier alarm must sort first, hence -1 for the larger weight: weights 5 and 3 give -1.
    if (wx != wy)
        return wx > wy ? -1 : 1;
    // Compared rather than subtracted, because the difference of two 32-bit unsigned numbers, such
    // as 3000000000 and 1, does not fit an int.
    uint32_t sx = be_get32(x + SM_AS_REC_SEQ), sy = be_get32(y + SM_AS_REC_SEQ);
    return sx < sy ? -1 : sx > sy ? 1 : 0;
}

void XML_VIEW_CurrentAlarms(const XML_TABLE_REQUEST *)
{
    // The order here must match the cell numbers 0 to 11 in write_alarm, since header i is
    // numbered i.
    static const char *const headers[] = {"ID",     "Date & Time", "Name",          "Instance",
                                          "Severity", "IfIndex",   "Module",        "Description",
                                          "Probable Cause", "Corrective Actions", "State", "slot-id"};
    Header<12> header(headers);
    XML_start_print_table_with_header("Current Alarms", "CURRENT_ALARM_TABLE", header.columns, 12);
    XML_start_print_body();
    int32_t row = 0;
    DM_ListRun(CURRENT_TABLE, XML_ALARM_CompareSeverity, write_alarm, &row);
    XML_end_print_body();
    XML_end_print_table();
}

void XML_VIEW_EventLog(const XML_TABLE_REQUEST *request)
{
    static const char *const headers[] = {"Date & Time", "Severity", "Module", "Description", "State"};
    Header<5> header(headers);
    XML_start_print_table_with_header("Event Log", "EVENT_LOG_TABLE", header.columns, 5);
    XML_start_print_body();
    int count = 0;
    // An unreadable or negative count is taken as an empty log, so the loop writes nothing and the
    // page is still well formed.
    if (DM_ListGetNumberOfItems(LOG_TABLE, &count) != 0 || count < 0)
        count = 0;
    int first = request->first < 0 ? 0 : request->first;
    // With 10 records, a requested last of -1 or 20 becomes 9, and 4 stays 4. With no records it
    // becomes -1, below any first.
    int last = request->last < 0 || request->last >= count ? count - 1 : request->last;
    int written = 0;
    bool any = false;
    uint32_t last_seq = 0;
    uint8_t rec[SM_ES_LOG_REC_SIZE];
    // The log is kept newest first: a record newer than the row before it came in while the
    // page was read, and would show out of order.
    for (int p = first; first < count && first <= last && p <= last; p++) {
        if (DM_ListGet(LOG_TABLE, p, rec) != 0) {
            NMS_LOG_Error("Failed to get event log row.");
            // An unreadable position leaves last_seq alone, so the next record is compared with
            // the last row really written.
            continue;
        }
        uint32_t seq = be_get32(rec + SM_ES_REC_SEQ);
        // The flag exempts the first record read: last_seq still holds its initial 0 then, and any
        // nonzero sequence number would be rejected.
        if (any && seq > last_seq)
            continue;
        // The row number is the log position, not a count from 0, so a window starting at 20 has
        // rows numbered from 20.
        write_event(rec, p);
        last_seq = seq;
        any = true;
        written++;
    }
    XML_end_print_body();
    // When no row was written, both bounds are reported as 0 whatever the request asked for.
    XML_TABLE_INFO info = {count, written > 0 ? first : 0, written > 0 ? first + written - 1 : 0};
    XML_print_table_info(&info);
    XML_end_print_table();
}
