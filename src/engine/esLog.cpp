// The event log: records of alarm changes and events in a list kept newest first and
// rewritten to the log file after each batch of notifications.
#include "engine/EventService.h"

#include "engine/command.h"
#include "engine/persist.h"
#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

// Field offsets of a log record.
enum : size_t {
    REC_SEQ = SM_ES_REC_SEQ,
    REC_TIME = SM_ES_REC_TIME,
    REC_SEVERITY = SM_ES_REC_SEVERITY,
    REC_STATE = SM_ES_REC_STATE,
    REC_ENTITY = SM_ES_REC_ENTITY,
    REC_INSTANCE = SM_ES_REC_INSTANCE,
    REC_NAME = SM_ES_REC_NAME,
    REC_NAME_LEN = SM_ES_REC_NAME_LEN,
    REC_ORIGIN = SM_ES_REC_ORIGIN,
    REC_ORIGIN_LEN = SM_ES_REC_ORIGIN_LEN,
    REC_TEXT = SM_ES_REC_TEXT,
    REC_TEXT_LEN = SM_ES_REC_TEXT_LEN,
};

const char *const LOG_TYPE = "event-log";
const char *const LOG_TABLE = "log-table";

std::mutex log_m;  // the state below
ENTITY_ID log_id = 0;
std::string &table_path = *new std::string();  // never destroyed: engine threads outlive statics
uint32_t error_count = 0;
// Atomic because the set hook and the event handler use it without taking log_m.
std::atomic<uint32_t> to_syslog{0};

// Returns a copy made under log_m, so callers can run list and file operations on the path after
// the mutex is released.
std::string log_table()
{
    std::lock_guard<std::mutex> g(log_m);
    return table_path;
}

// The number of records, or -1 with the check line.
int log_count(const std::string &path)
{
    int count = 0;
    if (DM_ListGetNumberOfItems(path.c_str(), &count) == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    return count;
}

// Compares the big-endian sequence numbers as unsigned values, the larger one first: record 7
// sorts ahead of record 5. es_eventLog_Load depends on this order when it takes the highest number
// from item 0.
int compare_desc(const void *a, const void *b)
{
    uint32_t x = be_get32(static_cast<const uint8_t *>(a) + REC_SEQ);
    uint32_t y = be_get32(static_cast<const uint8_t *>(b) + REC_SEQ);
    return x > y ? -1 : x < y ? 1 : 0;
}

const DM_LIST_DESC log_desc{compare_desc, LIST_FULL_DROP_OLDEST, 0};

// Copies the new count and the id out under log_m and calls the engine only after releasing it.
// The mutex is not held across an engine call anywhere here, which keeps it out of any lock-order
// cycle with the engine's own locks.
void count_error()
{
    uint32_t n;
    ENTITY_ID id;
    {
        std::lock_guard<std::mutex> g(log_m);
        n = ++error_count;
        id = log_id;
    }
    DM_IntSetByName(id, "error-count", 0, n, 0);
}

// Set hook of "event-to-syslog": mirrors the value so that the handler can test it without a
// parameter lookup.
int syslog_set(ENTITY_ID, int, uint32_t value)
{
    to_syslog = value;
    return 0;
}

// -1 is the mark the handler stores for a plain event, which has no alarm state. Other nonzero
// values, negative ones included, read as raised.
const char *state_text(int32_t state)
{
    return state == -1 ? "Event" : state == 0 ? "Alarm Cleared" : "Alarm Raised";
}

// Works in one direction only: asked to turn text into a value it returns -1, so a record cannot
// be entered as text.
int es_eventLogRecordConvert(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR || text == nullptr || value == nullptr || len <= 0)
        return -1;
    const auto *rec = static_cast<const uint8_t *>(value);
    char path[MAX_PATH_LEN];
    // The path is not printed. The lookup acts as a check: a record whose entity yields no path
    // fails here, and es_eventLogShow leaves it out.
    if (DM_GetEntityPath(be_get32(rec + REC_ENTITY), path) != 0)
        return -1;
    std::string date = sm_format_time(be_get32(rec + REC_TIME));
    std::string origin = sm_get_text(rec + REC_ORIGIN, REC_ORIGIN_LEN);
    std::string body = sm_get_text(rec + REC_TEXT, REC_TEXT_LEN);
    // Writes at most 256 bytes even when len is larger. The sequence is shown modulo 10000, so
    // 123456 prints as 3456. The widths 16, 8, 15 and 12 match the columns of the heading in
    // es_eventLogShow and must change together with it.
    std::snprintf(text, size_t(std::min(len, 256)), "%-4d: %-*s %-*s %-*s %-*s %s",
                  int(be_get32(rec + REC_SEQ) % 10000), 16, date.c_str(), 8,
                  sm_severity_upper(be_get32(rec + REC_SEVERITY)), 15,
                  state_text(int32_t(be_get32(rec + REC_STATE))), 12, origin.c_str(), body.c_str());
    return 0;
}

int save_log()
{
    std::string path = log_table();
    int rc = DM_ListSave(path.c_str(), SM_ES_LOG_FILE);
    if (rc == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    return 0;
}

// An empty log prints nothing, not even the heading, and returns 0. The count is read once before
// the loop, and a record that cannot be fetched ends the listing with -1.
int es_eventLogShow(uint32_t, int, char **)
{
    std::string path = log_table();
    int count = log_count(path);
    if (count <= 0)
        return count;
    CMD_printf("%s\n", "seq#: Date&Time        Severity AlarmState      Origin       Text");
    for (int i = 0; i < count; i++) {
        uint8_t rec[SM_ES_LOG_REC_SIZE];
        if (DM_ListGet(path.c_str(), i, rec) == ERROR) {
            DM_CHECK_LINE("rc == ERROR");
            return -1;
        }
        char line[256];
        if (es_eventLogRecordConvert(TO_STR, line, rec, sizeof line, 0, nullptr) == 0)
            CMD_printf("%s\n", line);
    }
    return 0;
}

// Empties the list first and then writes it out; without the save the old records would return
// from the file at the next load. When only the save fails, the list is already empty although the
// result is -1.
int es_eventLogClear(uint32_t, int, char **)
{
    std::string path = log_table();
    if (DM_ListErase(path.c_str()) == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    if (DM_ListSave(path.c_str(), SM_ES_LOG_FILE) == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

int es_eventLog_Init(ENTITY_ID id)
{
    char path[MAX_PATH_LEN];
    if (DM_GetEntityPath(id, path) != 0) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(log_m);
        log_id = id;
        // An entity path "a/b" gives "/a/b/log-table". This must be set before es_eventLog_Load
        // runs, since that function finds the list through log_table().
        table_path = std::string("/") + path + "/" + LOG_TABLE;
    }
    // The stored "event-to-syslog" was loaded without its set hook.
    uint32_t to = 0;
    if (DM_IntGetByName(id, "event-to-syslog", 0, &to, DO_MEM) == OK)
        to_syslog = to;
    // The result is ignored on purpose of control flow: Init still succeeds when the stored log
    // cannot be read, and new events are logged.
    es_eventLog_Load();
    return 0;
}

}  // namespace

// Returns 0 with nothing loaded when the store check does not pass or there is no file yet, so a
// first start is not an error.
int es_eventLog_Load()
{
    if (PR_CheckStore(SM_ES_LOG_FILE, nullptr) != 0 || access(unit_path(SM_ES_LOG_FILE).c_str(), F_OK) != 0)
        return 0;
    std::string path = log_table();
    if (DM_ListLoad(path.c_str(), SM_ES_LOG_FILE) != 0) {
        // Every save of the run would fail on it: a new log starts, the old one is kept.
        DM_ListEraseNoNotify(path.c_str());
        PR_SetAside(SM_ES_LOG_FILE);
        return 0;
    }
    int count = log_count(path);
    if (count <= 0)
        return count;
    uint8_t rec[SM_ES_LOG_REC_SIZE];
    if (DM_ListGet(path.c_str(), 0, rec) == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    // Item 0 carries the highest stored number, so a log holding 41, 40 and 39 passes 41.
    // Numbering that began again from a low value would sort new records behind the old ones.
    return DM_EventSetSequence(be_get32(rec + REC_SEQ));
}

int es_eventLog_Install(ENTITY_ID parent)
{
    static const char *const no_yes[] = {"no", "yes"};
    static const DM_INT_DESC syslog_desc{syslog_set, nullptr, nullptr, 0, 0, 0, 0, 2, no_yes, 0, nullptr};
    static const DM_INT_DESC count_desc{nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
    static const MK_PARAM params[] = {
        MK_Int("error-count", "log error counter", 0, INTERNAL_LVL, &count_desc),
        MK_Int("event-to-syslog", "event to syslog", PARAM_PERSISTANCE, OPERATOR_LVL, &syslog_desc),
        MK_Viewer(MK_List(LOG_TABLE, "System Event Log table indexed by time and quasi-sequential number",
                          SM_ES_LOG_REC_SIZE, SM_ES_LOG_MAX, INTERNAL_LVL, 0, &log_desc),
                  es_eventLogRecordConvert),
    };
    static const MK_COMMAND commands[] = {
        {"show", "show log", 1, 0, es_eventLogShow, nullptr},
        {"clear", "clear log", 2, 0x200, es_eventLogClear, nullptr},
    };
    if (MK_CreateType({LOG_TYPE, "Event Logging Service", es_eventLog_Init, nullptr, nullptr,
                       SM_ES_EventLog_Handle_Event},
                      {{params, {}, commands}}) != 0)
        return -1;
    int id = DM_CreateInstance(LOG_TYPE, parent, 0);
    return id > 0 ? id : -1;
}

// Turns an alarm or event notification into a record, adds it to the list and decides whether the
// file is rewritten now. Other notification types return 0 untouched; a missing payload is counted
// as an error.
int SM_ES_EventLog_Handle_Event(ENTITY_ID, ENTITY_ID sender, const char *param_name, int index, uint32_t,
                                int type, void *payload)
{
    if (type != NOTIFY_ALARM && type != NOTIFY_EVENT)
        return 0;
    if (payload == nullptr) {
        count_error();
        return -1;
    }
    const auto *head = static_cast<const DM_AlarmNotify *>(payload);
    // A payload with the lowest flag bit set is not recorded, but the call still goes on to the
    // save decision below.
    if ((head->flags & 1) == 0) {
        uint8_t rec[SM_ES_LOG_REC_SIZE] = {};
        be_put32(rec + REC_SEQ, head->sequence);
        be_put32(rec + REC_TIME, head->time);
        be_put32(rec + REC_SEVERITY, head->severity);
        be_put32(rec + REC_STATE, type == NOTIFY_EVENT ? uint32_t(-1) : head->state);
        be_put32(rec + REC_ENTITY, sender);
        be_put32(rec + REC_INSTANCE, uint32_t(index));
        sm_put_text(rec + REC_NAME, REC_NAME_LEN, param_name);
        sm_put_text(rec + REC_ORIGIN, REC_ORIGIN_LEN, DM_AlarmNotifyField(head, head->origin_off));
        std::string text;
        if (const char *t = DM_AlarmNotifyField(head, head->text_off))
            text = t;
        text += ' ';
        sm_put_text(rec + REC_TEXT, REC_TEXT_LEN - 1, text.c_str());
        std::string path = log_table();
        // A failed add is only counted: the syslog copy and the save still follow.
        if (DM_ListAdd(path.c_str(), rec) != 0)
            count_error();
        if (to_syslog != 0)
            log_pri(LOG_USER | LOG_NOTICE, "%s: %s", "event/alarm", text.c_str());
    }
    // While the alarm server has notifications queued, the rewrite is left to a later call, so a
    // burst does not rewrite the file for each record. Until then the new records exist only in
    // memory. With no server the log is saved at once.
    ENTITY_ID server = DM_AlarmGetServer();
    if (server != 0 && DM_NotifyCount(server) > 0)
        return 0;
    return save_log();
}
