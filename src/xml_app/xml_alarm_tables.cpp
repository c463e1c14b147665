// The current-alarm and event-log row families. The current alarms are read from a snapshot
// of at most 200 records, taken again when the alarm service's sequence count changes or
// after 60 seconds, so that a walk sees one stable numbering.
#include "xml_app/xml_service_tables.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_clock.h"
#include "xml/module_index.h"
#include "xml_app/xml_alarm_views.h"
#include "xml_app/xml_family.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A NUL-filled text field of a record.
std::string field(const uint8_t *rec, size_t offset, size_t size)
{
    const char *text = reinterpret_cast<const char *>(rec + offset);
    // strnlen stops at the field size, so a text that fills its field completely and has no NUL
    // does not run into the next field.
    return std::string(text, strnlen(text, size));
}

std::string number(int32_t v) { return std::to_string(v); }

// A reply row of (column name, value) cells; NULL (all freed) when a cell cannot be made.
XML_ROW *reply_row(const XML_TABLE_COLUMN *columns, const std::vector<std::string> &values)
{
    XML_ROW *row = XML_FAMILY_NewRow();
    // Values are matched to columns by position, so the caller must pass them in column order and
    // no more of them than there are columns.
    for (size_t i = 0; row != nullptr && i < values.size(); i++)
        if (XML_FAMILY_AddCell(row, columns[i].name, values[i].c_str()) != 0) {
            XML_ROW_FreeList(row);
            row = nullptr;
        }
    return row;
}

// ---------------------------------------------------------------------------------------
// "genEquipCurrentAlarmTable"

const char *const ALARM_CURRENT = "/management/mng-services/alarm-service/alarm-current";
const char *const CURRENT_TABLE = "/management/mng-services/alarm-service/alarm-current/current-alarm-table";

enum { CA_COLUMNS = 13 };
const XML_TABLE_COLUMN alarm_columns[CA_COLUMNS] = {
    {0, 0, 0, "genEquipCurrentAlarmCounter", "", ""},
    {0, 1, 0, "genEquipCurrentAlarmRaisedTimeT", "", ""},
    {0, 2, 0, "genEquipCurrentAlarmId", "", ""},
    {0, 3, 1, "genEquipCurrentAlarmName", "", ""},
    {0, 4, 0, "genEquipCurrentAlarmInstance", "", ""},
    {0, 5, 0, "genEquipCurrentAlarmSeverity", "", ""},
    {0, 6, 0, "genEquipCurrentAlarmIfIndex", "", ""},
    {0, 7, 1, "genEquipCurrentAlarmModule", "", ""},
    {0, 8, 1, "genEquipCurrentAlarmDesc", "", ""},
    {0, 9, 1, "genEquipCurrentAlarmProbableCause", "", ""},
    {0, 10, 1, "genEquipCurrentAlarmCorrectiveActions", "", ""},
    {0, 11, 0, "genEquipCurrentAlarmState", "", ""},
    {0, 12, 0, "genEquipCurrentAlarmSlotId", "", ""},
};

using AlarmRecord = std::array<uint8_t, SM_AS_ALARM_REC_SIZE>;

// The family's state; every operation holds the mutex throughout, so a snapshot is never
// replaced under a reader.
std::recursive_mutex alarm_mutex;
std::vector<AlarmRecord> snapshot;  // row n is snapshot[n - 1]
uint32_t last_sequence = 0;
// Needed because a first real sequence count of 0 would equal the initial last_sequence.
bool seen_sequence = false;
time_t last_refresh = 0;

// The first row number that does not exist: 4 for three alarms, 1 for an empty snapshot.
int32_t past_end() { return int32_t(snapshot.size()) + 1; }

int take_alarm(void *record, int, void *arg)
{
    auto &taken = *static_cast<std::vector<AlarmRecord> *>(arg);
    // Holds the snapshot to its limit: once it is full, further records are refused with -1 and
    // nothing is added.
    if (taken.size() >= SM_AS_MAX_CURRENT)
        return -1;
    AlarmRecord rec;
    // Copies a fixed SM_AS_ALARM_REC_SIZE bytes, so the snapshot does not depend on the list's
    // record after the walk.
    std::memcpy(rec.data(), record, rec.size());
    taken.push_back(rec);
    return 0;
}

// Takes a new snapshot when the alarms changed or the last is 60 s old; refreshed tells
// whether it did. The failing call's result.
int refresh(bool *refreshed)
{
    *refreshed = false;
    ENTITY_ID current = 0;
    int rc = DM_EntityFind(ALARM_CURRENT, &current);
    if (rc != OK)
        return rc;
    uint32_t sequence = 0;
    DM_SetPrivilege(4);
    rc = DM_IntGetByName(current, "sequence-count", 0, &sequence, 0);
    // Restored before the result is tested, so a failed read cannot return with the privilege
    // still raised.
    DM_RestorePrivilege();
    if (rc != OK)
        return rc;
    time_t now = unit_clock_now();
    // With a last refresh at 1000 and an unchanged count, 1059 is not due and 1060 is.
    bool due = !seen_sequence || sequence != last_sequence || last_refresh + 60 <= now;
    seen_sequence = true;
    // This count was read before the table is walked. If it changes during the walk, the next call
    // sees a difference and takes the snapshot again.
    last_sequence = sequence;
    if (!due)
        return 0;
    std::vector<AlarmRecord> taken;
    DM_SetPrivilege(4);
    DM_ListRun(CURRENT_TABLE, XML_ALARM_CompareSeverity, take_alarm, &taken);
    DM_RestorePrivilege();
    // The new records replace the old in one step after the walk, so the rows are renumbered
    // together.
    snapshot.swap(taken);
    last_refresh = now;
    *refreshed = true;
    return 0;
}

// A non-zero index from the record is normally passed through. A "pwc" path whose index is 0 or
// MODULE_INDEX_NO_IFINDEX gets a derived one: 41 for the front panel clock, the instance plus 232
// or 432 for TDM ports, otherwise 5201. Instance 3 thus gives 235 when the interface type is 1,
// and 435 when it is 2.
int32_t alarm_if_index(const uint8_t *rec)
{
    std::string path = field(rec, SM_AS_REC_PATH, SM_AS_REC_PATH_LEN);
    uint32_t ifindex = be_get32(rec + SM_AS_REC_IF_IDX);
    if (path.find("pwc") != std::string::npos && (ifindex == 0 || ifindex == MODULE_INDEX_NO_IFINDEX)) {
        if (path.find("front-panel-clock") != std::string::npos)
            return 41;
        uint32_t tdm = 0;
        if (path.find("tdm-ports") != std::string::npos &&
            DM_IntGet("platform/inventory/type-of-tdm-interfaces", &tdm, 0) == OK && (tdm == 1 || tdm == 2))
            return int32_t(be_get32(rec + SM_AS_REC_INSTANCE)) + (tdm == 1 ? 232 : 432);
        return 5201;
    }
    return ifindex == 0 ? int32_t(MODULE_INDEX_NO_IFINDEX) : int32_t(ifindex);
}

// The values must stay in the order of alarm_columns. The first is the snapshot position, not
// something stored in the record, so an alarm can change its number after a refresh.
XML_ROW *alarm_row(int32_t n, const uint8_t *rec)
{
    auto word = [&](uint32_t at) { return number(int32_t(be_get32(rec + at))); };
    return reply_row(alarm_columns,
                     {number(n), word(SM_AS_REC_TIME), word(SM_AS_REC_ALARM_ID),
                      field(rec, SM_AS_REC_PATH, SM_AS_REC_PATH_LEN), word(SM_AS_REC_INSTANCE),
                      word(SM_AS_REC_SEVERITY), number(alarm_if_index(rec)),
                      field(rec, SM_AS_REC_ORIGIN, SM_AS_REC_ORIGIN_LEN), field(rec, SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN),
                      field(rec, SM_AS_REC_CAUSE, SM_AS_REC_CAUSE_LEN),
                      field(rec, SM_AS_REC_CORRECTIVE, SM_AS_REC_CORRECTIVE_LEN), word(SM_AS_REC_STATE),
                      word(SM_AS_REC_SLOT)});
}

const XML_FAMILY alarm_family = {XML_CURRENT_ALARM_NextIndex, XML_CURRENT_ALARM_GetRow, alarm_columns};

// ---------------------------------------------------------------------------------------
// "genEquipEventLogTable"

const char *const EVENT_LOG = "/management/mng-services/event-service/event-log/";
const char *const LOG_TABLE = "log-table";

const XML_TABLE_COLUMN event_columns[] = {
    {0, 0, 0, "genEquipEventLogCounter", EVENT_LOG, ""},
    {0, 1, 0, "genEquipEventLogRaisedTimeT", EVENT_LOG, LOG_TABLE},
    {0, 2, 0, "genEquipEventLogSeverity", EVENT_LOG, LOG_TABLE},
    {0, 3, 1, "genEquipEventLogModule", EVENT_LOG, LOG_TABLE},
    {0, 4, 1, "genEquipEventLogDesc", EVENT_LOG, LOG_TABLE},
    {0, 5, 0, "genEquipEventLogState", EVENT_LOG, LOG_TABLE},
};

// Guards the cached id below. It is not recursive and is released before the log itself is read.
std::mutex event_mutex;
// 0 means not found yet. A failed lookup leaves it at 0, so the next call tries again.
ENTITY_ID event_log = 0;

int event_instance(ENTITY_ID *id)
{
    if (event_log == 0) {
        ENTITY_ID found = 0;
        int rc = DM_EntityFind(EVENT_LOG, &found);
        if (rc != OK)
            return rc;
        event_log = found;
    }
    *id = event_log;
    return 0;
}

const XML_FAMILY event_family = {XML_EVENT_LOG_NextIndex, XML_EVENT_LOG_GetRow, event_columns};

}  // namespace

// Moves the request to the next row number. With three rows and no refresh, a missing index gives
// 1, then 1 gives 2, 3 gives 4, and 4 goes back to 1. Number 4 has no row, which lets a reader see
// the end before the numbering restarts.
int XML_CURRENT_ALARM_NextIndex(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(alarm_mutex);
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, alarm_columns, &index);
    bool null_index = rc == -3;
    if (rc != 0 && !null_index)
        return rc;
    if (null_index)
        index = 1;
    bool refreshed = false;
    rc = refresh(&refreshed);
    if (rc != 0)
        return rc;
    // After a new snapshot the row at the same number is the next one.
    if (!refreshed)
        index = index < past_end() && !null_index ? index + 1 : 1;
    return XML_FAMILY_SetIndex(request, index);
}

int XML_CURRENT_ALARM_GetRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(alarm_mutex);
    *reply = nullptr;
    // The refresh comes before the index is checked, so the bounds test and the row use the same
    // snapshot.
    bool refreshed = false;
    int rc = refresh(&refreshed);
    if (rc != 0)
        return rc;
    int32_t index = 0;
    rc = XML_FAMILY_Index(request, alarm_columns, &index);
    if (rc != 0)
        return rc;
    // A number outside the snapshot is not an error: the result is 0 with a null reply.
    if (index < 1 || index >= past_end())
        return 0;
    *reply = alarm_row(index, snapshot[size_t(index - 1)].data());
    return *reply != nullptr ? 0 : -1;
}

int XML_CURRENT_ALARM_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    // The family walk calls back into NextIndex and GetRow, which lock again; this is why the
    // mutex is recursive. Holding it here keeps other threads from replacing the snapshot between
    // those two steps.
    std::lock_guard<std::recursive_mutex> hold(alarm_mutex);
    return XML_FAMILY_GetNextRow(alarm_family, request, reply);
}

int XML_CURRENT_ALARM_GetTable(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(alarm_mutex);
    return XML_FAMILY_GetTable(alarm_family, request, reply);
}

int XML_EVENT_LOG_NextIndex(XML_ROW *request)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, event_columns, &index);
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    if (rc != 0)
        return rc;
    ENTITY_ID log = 0;
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(event_mutex);
        rc = event_instance(&log);
    }
    if (rc == 0)
        rc = DM_GetNumOfInstnaces(log, LOG_TABLE, &count);
    if (rc != OK)
        return rc;
    // With five entries, 4 gives 5, while 5, 0 or an empty log gives 1. Unlike the alarm table,
    // this goes back to the start without passing through a number beyond the last row.
    return XML_FAMILY_SetIndex(request, index >= 1 && index < count ? index + 1 : 1);
}

int XML_EVENT_LOG_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int rc = XML_TABLE_CheckRowCells(request, event_columns, 1);
    if (rc != 0)
        return rc;
    ENTITY_ID log = 0;
    {
        std::lock_guard<std::mutex> hold(event_mutex);
        rc = event_instance(&log);
    }
    int count = 0;
    if (rc == 0)
        rc = DM_ListGetNumberOfItemsByName(log, LOG_TABLE, &count);
    if (rc != OK)
        return rc;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, event_columns, &index)) != 0)
        return rc;
    if (index < 1 || index > count)
        return 0;
    uint8_t rec[SM_ES_LOG_REC_SIZE];
    // Rows count from 1 and list items from 0, so row 1 reads item 0. The count was taken earlier,
    // so a failure here is still passed on.
    if ((rc = DM_ListGetByName(log, LOG_TABLE, index - 1, rec)) != OK)
        return rc;
    // Read as unsigned so that the row below keeps 0 and 1 and reports any larger value as 2; a
    // stored 7 becomes 2.
    uint32_t state = be_get32(rec + SM_ES_REC_STATE);
    *reply = reply_row(event_columns,
                       {number(index), number(int32_t(be_get32(rec + SM_ES_REC_TIME))),
                        number(int32_t(be_get32(rec + SM_ES_REC_SEVERITY))),
                        field(rec, SM_ES_REC_ORIGIN, SM_ES_REC_ORIGIN_LEN), field(rec, SM_ES_REC_TEXT, SM_ES_REC_TEXT_LEN),
                        number(state > 1 ? 2 : int32_t(state))});
    return *reply != nullptr ? 0 : -1;
}

int XML_EVENT_LOG_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    // No lock is taken here: NextIndex and GetRow each take event_mutex themselves, and since it
    // is not recursive, holding it across the walk would deadlock.
    return XML_FAMILY_GetNextRow(event_family, request, reply);
}

int XML_EVENT_LOG_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable(event_family, request, reply);
}
