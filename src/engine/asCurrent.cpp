// The current alarms: a table of the raised alarms keyed by their full path, counters of
// their severities, the unit's most severe severity, and the record of every change, which
// goes on to the trap queue. Changes are handled on the alarm service's notify engine only.
#include "engine/AlarmService.h"

#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Turns each alarm or event notification into a fixed-layout record and keeps the list of raised
// alarms in step with it. The handler draws a sequence number, builds the record, adds it to or
// removes it from the table, derives the most severe severity from the counters and passes the
// record to the trap queue, which owns it from then on. The table path, error count and counters
// share one mutex, which is released before the data model is called.
const char *const CURRENT_TYPE = "alarm-current";
const char *const TABLE = "current-alarm-table";
const char *const MOST_SEVERE = "most-severe";

// Never destroyed: the alarm service's engine thread may still run while statics go.
struct CurrentState {
    std::mutex m;  // everything below
    std::string table_path;
    uint32_t error_count = 0;
    // Index 5 counts critical alarms and index 1 indeterminate ones; cleared has weight 0 and is
    // not looked at when the most severe is sought.
    std::array<uint32_t, 6> counters{};  // raised alarms by the weight of their severity
};
CurrentState &state = *new CurrentState();
std::atomic<ENTITY_ID> current_id{0};

// Returns a copy, so that callers can use the path in list calls without holding the mutex.
std::string table()
{
    std::lock_guard<std::mutex> g(state.m);
    return state.table_path;
}

// The path alone decides whether two records are the same alarm, so a clear finds its raise
// although time, sequence and state differ. The length bound matters because a path that fills its
// 255 bytes has no NUL.
int compare_path(const void *a, const void *b)
{
    return std::strncmp(static_cast<const char *>(a) + SM_AS_REC_PATH, static_cast<const char *>(b) + SM_AS_REC_PATH,
                        SM_AS_REC_PATH_LEN);
}

const DM_LIST_DESC table_desc{compare_path, LIST_FULL_REFUSE, 0};

// The severity of the highest weight any raised alarm has; 5 when none is raised.
uint32_t most_severe()
{
    static const uint32_t severity_of_weight[6] = {ALARM_SEVERITY_CLEARED, ALARM_SEVERITY_INDETERMINATE,
                                                   ALARM_SEVERITY_WARNING, ALARM_SEVERITY_MINOR,
                                                   ALARM_SEVERITY_MAJOR, ALARM_SEVERITY_CRITICAL};
    std::lock_guard<std::mutex> g(state.m);
    // Goes from the heaviest weight down and stops at the first counter in use. With one major and
    // three warnings, counters[4] is 1 and counters[2] is 3, so weight 5 is passed over and weight
    // 4 gives major.
    for (int w = 5; w > 0; w--)
        if (state.counters[size_t(w)] != 0)
            return severity_of_weight[w];
    return ALARM_SEVERITY_CLEARED;
}

void count(uint32_t severity, int step)
{
    std::lock_guard<std::mutex> g(state.m);
    uint32_t &c = state.counters[sm_severity_weight(severity)];
    // A step of -1 becomes 0xFFFFFFFF, and the unsigned addition wraps to one less: 3 becomes 2.
    // The test keeps a counter of 0 from wrapping to a huge value.
    if (step > 0 || c > 0)
        c += uint32_t(step);
}

int current_init(ENTITY_ID id)
{
    char path[MAX_PATH_LEN];
    if (DM_GetEntityPath(id, path) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> g(state.m);
        state.table_path = std::string("/") + path + "/" + TABLE;
    }
    // Published after the path is stored, so whoever sees the id also finds the table path.
    current_id = id;
    // The sequence begins at a random number rather than at a fixed one; the first record carries
    // that number plus 1.
    srand(unsigned(time(nullptr)));
    return DM_IntSetByName(id, "sequence-count", 0, uint32_t(rand()), DO_DEF);
}

// The record of a change as the Data model lays it out; none when memory is short.
uint8_t *build_record(ENTITY_ID sender, const char *name, int index, const DM_AlarmNotify *head,
                      uint32_t sequence, const char *path)
{
    // An offset of 0 means no bound data, whatever the size says.
    uint32_t bind_len = head->bind_off != 0 ? head->bind_size : 0;
    // Zeroed memory gives the reference count its starting 0. The most-severe word also stays 0
    // here, because the handler can fill it only after the table has changed.
    auto *rec = static_cast<uint8_t *>(calloc(1, SM_AS_REC_BIND + size_t(bind_len)));
    if (rec == nullptr)
        return nullptr;
    const std::pair<uint32_t, uint32_t> words[] = {
        {SM_AS_REC_STATE, head->state},
        {SM_AS_REC_SEQ, sequence},
        {SM_AS_REC_TIME, head->time},
        {SM_AS_REC_SEVERITY, head->severity},
        {SM_AS_REC_OWN_SEVERITY, head->own_severity},
        {SM_AS_REC_TRAP, head->trap},
        {SM_AS_REC_GROUP, head->group},
        {SM_AS_REC_IF_IDX, head->if_idx},
        {SM_AS_REC_CAUSE_NUM, head->cause_num},
        {SM_AS_REC_INSTANCE, uint32_t(index)},
        {SM_AS_REC_ENTITY, sender},
        {SM_AS_REC_ALARM_ID, head->alarm_id},
        {SM_AS_REC_SLOT, uint32_t(DM_AlarmGetSlotId())},
        {SM_AS_REC_BIND_LEN, bind_len},
    };
    for (auto [at, value] : words)
        be_put32(rec + at, value);
    sm_put_text(rec + SM_AS_REC_NAME, SM_AS_REC_NAME_LEN, name);
    sm_put_text(rec + SM_AS_REC_PATH, SM_AS_REC_PATH_LEN, path);
    sm_put_text(rec + SM_AS_REC_ORIGIN, SM_AS_REC_ORIGIN_LEN, DM_AlarmNotifyField(head, head->origin_off));
    sm_put_text(rec + SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN, DM_AlarmNotifyField(head, head->text_off));
    sm_put_text(rec + SM_AS_REC_CAUSE, SM_AS_REC_CAUSE_LEN, DM_AlarmNotifyField(head, head->cause_off));
    sm_put_text(rec + SM_AS_REC_CORRECTIVE, SM_AS_REC_CORRECTIVE_LEN,
                DM_AlarmNotifyField(head, head->corrective_off));
    if (bind_len > 0)
        std::memcpy(rec + SM_AS_REC_BIND, DM_AlarmNotifyField(head, head->bind_off), bind_len);
    return rec;
}

// The table follows a raise or a clear; -1 (record kept by the caller) when it refuses.
int track(const uint8_t *rec)
{
    // The own severity is used because the one to report is 5 on a clear. For a critical alarm the
    // clear still carries 1 here, so counters[5] goes back from 1 to 0.
    uint32_t severity = be_get32(rec + SM_AS_REC_OWN_SEVERITY);
    std::string path = table();
    switch (be_get32(rec + SM_AS_REC_STATE)) {
    case ALARM_RAISE:
        // The list goes first and the counter follows only on success, so a refused record leaves
        // the counters as they were.
        if (DM_ListAdd(path.c_str(), rec) != 0) {
            DM_CHECK_LINE("rc == ERROR");
            return -1;
        }
        count(severity, 1);
        return 0;
    case ALARM_CLEAR:
        if (DM_ListFindAndDelete(path.c_str(), rec) != 0) {
            DM_CHECK_LINE("rc == ERROR");
            return -1;
        }
        count(severity, -1);
        return 0;
    default:
        DM_CHECK_LINE("TRUE");
        return -1;
    }
}

// "show": the raised alarms, most severe first, then oldest first.
int as_alarmCurrentShow(uint32_t, int, char **)
{
    std::string path = table();
    std::vector<std::array<uint8_t, SM_AS_ALARM_REC_SIZE>> recs;
    std::array<uint8_t, SM_AS_ALARM_REC_SIZE> rec;
    DM_LIST_CURSOR *cursor = nullptr;
    int rc = DM_ListFirst(path.c_str(), rec.data(), &cursor);
    // 1 means a record was delivered; ERROR is a failure, and other results end the walk.
    while (rc == 1) {
        recs.push_back(rec);
        rc = DM_ListNext(cursor, rec.data());
    }
    if (rc == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    // The weight is negated so that an ascending sort puts heavy alarms first: critical with
    // sequence 12 gives (-5, 12), which comes before major with sequence 3, (-4, 3).
    auto key = [](const std::array<uint8_t, SM_AS_ALARM_REC_SIZE> &r) {
        return std::make_pair(-int64_t(sm_severity_weight(be_get32(r.data() + SM_AS_REC_SEVERITY))),
                              be_get32(r.data() + SM_AS_REC_SEQ));
    };
    std::stable_sort(recs.begin(), recs.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
    CMD_printf("%s\n", "Date&Time        Severity  Module      Text");
    for (const auto &r : recs) {
        const uint8_t *p = r.data();
        char line[256];
        // The widths are minimums, so a long origin pushes the text to the right instead of being
        // cut.
        std::snprintf(line, sizeof line, "%-*s %-*s %-*s %s", 16,
                      sm_format_time(be_get32(p + SM_AS_REC_TIME)).c_str(), 8,
                      sm_severity_upper(be_get32(p + SM_AS_REC_SEVERITY)), 12,
                      sm_get_text(p + SM_AS_REC_ORIGIN, SM_AS_REC_ORIGIN_LEN).c_str(),
                      sm_get_text(p + SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN).c_str());
        CMD_printf("%s\n", line);
    }
    return 0;
}

int current_notify(ENTITY_ID, ENTITY_ID sender, const char *name, int index, uint32_t, int type, void *payload)
{
    if (type != NOTIFY_ALARM && type != NOTIFY_EVENT)
        return 0;
    return SM_AS_AlarmCurrent_Handle(sender, name, index, type, payload);
}

int create_type()
{
    static const DM_INT_DESC counter{nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
    static const DM_INT_DESC severity{nullptr, nullptr, nullptr, ALARM_SEVERITY_CLEARED, 0, 0, 0, 6,
                                      alarm_severity_names, 0, nullptr};
    static const MK_PARAM params[] = {
        MK_Int("error-count", "Current alarm error counter", 0, INTERNAL_LVL, &counter),
        MK_Int("sequence-count", "Current alarm counter", 0, INTERNAL_LVL, &counter),
        MK_Int(MOST_SEVERE, "Most severe alarm", 0, RO_LVL, &severity),
        MK_List(TABLE, "System Alarm Current table indexed by time and quasi-sequential number", SM_AS_ALARM_REC_SIZE,
                SM_AS_MAX_CURRENT, TECH_LVL, 0, &table_desc),
    };
    static const MK_COMMAND commands[] = {{"show", "show current alarms", 1, 0, as_alarmCurrentShow, nullptr}};
    return MK_CreateType({CURRENT_TYPE, "System Current Alarm  table indexed by alarm Id and origin", current_init,
                          nullptr, nullptr, current_notify},
                         {{params, {}, commands}});
}

}  // namespace

int as_alarmCurrent_Install(ENTITY_ID parent)
{
    if (create_type() != 0)
        return -1;
    int id = DM_CreateInstance(CURRENT_TYPE, parent, 0);
    return id > 0 ? id : -1;
}

ENTITY_ID SM_AS_GetAlarmCurrent() { return current_id; }

// Returns -1 when a step fails. The sequence number is drawn before the record is built, so a
// failure after that leaves a gap in the numbers. Until the trap queue is called, the record
// belongs to this function and each early exit has to free it.
int SM_AS_AlarmCurrent_Handle(ENTITY_ID sender, const char *name, int index, int type, void *payload)
{
    ENTITY_ID id = current_id;
    if (payload == nullptr) {
        uint32_t n;
        {
            std::lock_guard<std::mutex> g(state.m);
            // The new count is copied out under the mutex, and the parameter is set after its
            // release.
            n = ++state.error_count;
        }
        DM_IntSetByName(id, "error-count", 0, n, DO_DEF);
        return -1;
    }
    const auto *head = static_cast<const DM_AlarmNotify *>(payload);
    // The old value has to be read before the table changes, since it is compared with the new one
    // at the end.
    uint32_t old = ALARM_SEVERITY_CLEARED, sequence = 0;
    DM_IntGetByName(id, MOST_SEVERE, 0, &old, DO_DEF);
    DM_IntGetByName(id, "sequence-count", 0, &sequence, DO_DEF);
    DM_IntSetByName(id, "sequence-count", 0, ++sequence, DO_DEF);
    char path[MAX_PATH_LEN] = "";
    if (DM_GetParamPath(sender, name, index, path) != 0) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    uint8_t *rec = build_record(sender, name, index, head, sequence, path);
    if (rec == nullptr) {
        DM_CHECK_LINE("rec == NULL");
        return -1;
    }
    // Events, and notifications with flag 4 set, leave the table and the counters alone but still
    // get a record.
    if (type == NOTIFY_ALARM && (head->flags & 4) == 0 && track(rec) != 0) {
        free(rec);
        return -1;
    }
    // Taken after the table update, so the record shows the unit's state with this change
    // included.
    uint32_t now = most_severe();
    be_put32(rec + SM_AS_REC_MOST_SEVERE, now);
    if (DM_IntSetByName(id, MOST_SEVERE, 0, now, DO_DEF) != 0) {
        DM_CHECK_LINE("rc == ERROR");
        free(rec);
        return -1;
    }
    // With flag 8 the table and the most-severe parameter are already up to date; just the trap is
    // left out.
    if ((head->flags & 8) != 0) {
        free(rec);
        return 0;
    }
    // Events and notifications with flag 32 go out without regard to the destinations' trap modes.
    int apply_modes = type != NOTIFY_EVENT && (head->flags & 32) == 0;
    // The queue takes the record over even when it fails, so freeing it here would be a double
    // free. If warnings were the worst and a major is raised, old is 4 and now is 2, which counts
    // as a change; a second major leaves both at 2.
    if (SM_AddToTrapQ(rec, apply_modes, old != now) != 0) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    return 0;
}
