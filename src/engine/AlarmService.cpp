// The alarm service: the alarm server (every alarm and event notification of the data model
// arrives at its Notify on notify engine 0), the dispatch to its children, the trap queue
// that the trap sender empties through request functions 43 and 56, and the commands that
// edit and show the alarms' user-defined fields.
//
// Lock order: the trap filter runs with no lock of this file held; the queue mutex is a
// leaf (nothing is called under it).
#include "engine/AlarmService.h"

#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace {

const char *const SERVICE_TYPE = "alarm-service";

// Both are 0 until installation fills them in. as_notify takes a zero report_id to mean there is
// no report child yet, and they are atomic because notifications and fetches can run on other
// threads.
std::atomic<ENTITY_ID> service_id{0}, report_id{0};

// ---------------------------------------------------------------------------------------
// The trap queue

struct TrapRecord {
    uint8_t *bytes;  // 900 bytes and the bound data, malloc'ed
    // Changed only under the queue mutex. The record is freed when it reaches zero, so one record
    // can serve several destinations without being copied.
    uint32_t refs;   // entries holding it, mirrored at offset 4
};

struct TrapEntry {
    TrapRecord *rec;
    // What the filter returned for this destination. The entry owns the data, which is released
    // with free once the entry is fetched or dropped.
    SM_TRAP_DEST dest;
};

struct TrapQueue {
    std::mutex m;  // everything below
    std::condition_variable cv;
    std::deque<TrapEntry> entries;
    SM_TRAP_FILTER filter = nullptr;
    // How many destinations the filter is asked about; they are numbered from 1 to count.
    int count = 0;
    void *arg = nullptr;
    // Indexed from 0, so modes[0] belongs to the filter's destination 1.
    uint32_t modes[MAX_TRAP_FILTER_INSTANCE] = {};
};

// Lives as long as the process: engine threads may still fetch while statics go.
TrapQueue &queue = *new TrapQueue();

// For a record whose refs is zero. The bytes came from malloc and the TrapRecord from new, hence
// the two ways of freeing.
void release(TrapRecord *rec)
{
    free(rec->bytes);
    delete rec;
}

// Takes the first entry out (queue mutex held): the record's bytes and the destination
// data into the caller's buffers. What the entry alone held goes to *done, for the caller
// to free once the mutex is released.
void take_first(void *record, void *data, int size, void *bind, int bind_size, TrapEntry *done)
{
    TrapEntry e = queue.entries.front();
    queue.entries.pop_front();
    const uint8_t *bytes = e.rec->bytes;
    // Copied before the count goes down, so the caller's copy still counts the entry being taken.
    // With two destinations, the first fetch sees 2 in the reference field and the second sees 1.
    std::memcpy(record, bytes, SM_AS_ALARM_REC_SIZE);
    if (data != nullptr && size > 0) {
        // The client chooses size: never more than the filter stored, zeros after it.
        size_t n = e.dest.data != nullptr ? std::min<size_t>(size_t(size), e.dest.size) : 0;
        if (n > 0)
            std::memcpy(data, e.dest.data, n);
        std::memset(static_cast<uint8_t *>(data) + n, 0, size_t(size) - n);
    }
    // The bound data's length is stored big-endian in the record. A smaller caller buffer gets the
    // first bind_size bytes, and the full length can still be read from the copied record.
    uint32_t bind_len = be_get32(bytes + SM_AS_REC_BIND_LEN);
    if (bind != nullptr && bind_size > 0 && bind_len > 0)
        std::memcpy(bind, bytes + SM_AS_REC_BIND, std::min<size_t>(bind_len, size_t(bind_size)));
    done->dest = e.dest;
    done->rec = nullptr;
    // Only the last entry hands the record over for freeing; otherwise the new count is written
    // into the bytes for the next fetch to copy.
    if (--e.rec->refs == 0)
        done->rec = e.rec;
    else
        be_put32(e.rec->bytes + SM_AS_REC_REFS, e.rec->refs);
}

// Returns 0 with one trap consumed, or -1 when none arrived in time. Both SM_GetTrap and
// SM_GetTrapAndData end up here; the former passes no bind buffer.
int get_trap(void *record, void *data, int size, void *bind, int bind_size)
{
    DM_CHECK(record == NULL, -1);
    std::unique_lock<std::mutex> lk(queue.m);
    if (queue.entries.empty()) {
        // The wait is 1000 microseconds times the time scale, so a scale of 5 waits 5 ms. The
        // 64-bit factor keeps the product from overflowing an int.
        auto wait = std::chrono::microseconds(int64_t(1000) * DM_GetTimeScale());
        // The condition is checked again after each wakeup, because another fetch may have emptied
        // the queue first or the wakeup may be spurious.
        if (!queue.cv.wait_until(lk, std::chrono::steady_clock::now() + wait,
                                 [] { return !queue.entries.empty(); })) {
            DM_LogMsg(service_id, 0x200, "trap wait %d\n", ETIMEDOUT);
            return -1;
        }
    }
    TrapEntry done{nullptr, {nullptr, 0}};
    take_first(record, data, size, bind, bind_size, &done);
    // Freeing happens after the unlock, so other fetches and SM_AddToTrapQ do not wait for it.
    lk.unlock();
    free(done.dest.data);
    if (done.rec != nullptr)
        release(done.rec);
    return 0;
}

// "get_trap": fetches (and so consumes) one trap.
int debug_get_trap(uint32_t, int, char **)
{
    uint8_t rec[SM_AS_ALARM_REC_SIZE];
    uint8_t data[10];
    if (SM_GetTrap(rec, data, sizeof data) == 0)
        CMD_printf("Trap -> text=%s, group=%d severity=%d",
                   sm_get_text(rec + SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN).c_str(),
                   int(be_get32(rec + SM_AS_REC_GROUP)), int(be_get32(rec + SM_AS_REC_SEVERITY)));
    return 0;
}

// ---------------------------------------------------------------------------------------
// The service entity

const char *const on_off[] = {"off", "on"};
const char *const edit_fields[] = {"description", "severity"};

int user_fields_set(ENTITY_ID, int, uint32_t value) { return DM_AlarmSetUserDefinedFields(int(value)); }
int global_soak_set(ENTITY_ID, int, uint32_t value) { return DM_AlarmSetGlobalSoak(int(value)); }

int as_init(ENTITY_ID id)
{
    // Set before the server is registered, so a log written during a first notification already
    // carries the right id.
    service_id = id;
    if (DM_AlarmSetServer(id) != 0)
        return -1;
    // The stored values reach the engine only through their hooks.
    DM_SetParamSelf(id, "global-soak", 0, DO_HOOK);
    DM_SetParamSelf(id, "alarms-user-defined-fields", 0, DO_HOOK);
    return 0;
}

// Passes alarms and events to the children in turn: current alarms, external alarms, then the
// report. A child that is not installed yet has id 0 and is skipped, so notifications may arrive
// during start-up.
int as_notify(ENTITY_ID, ENTITY_ID sender, const char *name, int index, uint32_t extra, int type,
              void *payload)
{
    if (type != NOTIFY_ALARM && type != NOTIFY_EVENT)
        return 0;
    int rc = 0;
    if (SM_AS_GetAlarmCurrent() != 0)
        rc = SM_AS_AlarmCurrent_Handle(sender, name, index, type, payload);
    if (ENTITY_ID ext = SM_AS_GetAlarmExternal(); ext != 0)
        rc = SM_AS_AlarmExternal_Handle(ext, sender, name, index, extra, type, payload);
    if (ENTITY_ID report = report_id; report != 0)
        rc |= as_alarmReport_Handle(report, sender, name, index, extra, type, payload);
    return rc;
}

// Completion: every alarm user name, then the field, then a severity.
int alarm_names_complete(int *state, char *option)
{
    uintptr_t cursor = 0;
    char name[MAX_NAME_LEN];
    for (int i = 0;; i++) {
        if (DM_AlarmGetNextName(&cursor, name) != 0)
            return -1;
        if (i == *state) {
            snprintf(option, CMD_OPTION_LEN, "%s", name);
            ++*state;
            return 0;
        }
    }
}

int edit_alarm_complete(uint32_t, int argc, char **argv, int *state, char *option)
{
    if (argc == 2)
        return alarm_names_complete(state, option);
    if (argc == 3)
        return CMD_CompleteFromList(state, option, edit_fields, 2);
    // Only the severity field has a fixed list of values; a description is free text and gets no
    // completion.
    if (argc == 4 && std::strncmp(argv[2], "severity", 8) == 0)
        return CMD_CompleteFromList(state, option, alarm_user_severity_names, 6);
    return -1;
}

int show_alarm_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? alarm_names_complete(state, option) : -1;
}

// Looks at the last argument only, so --help also works after other arguments.
bool help_asked(int argc, char **argv) { return argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0; }

// The instances of an alarm: every alarm index of every instance of the alarm's entity type,
// found by a walk of the whole tree. fn(instance id, first alarm index, alarm count) -> 0,
// or -1 to fail the walk.
struct AlarmWalk {
    char type[MAX_NAME_LEN];
    char name[MAX_NAME_LEN];
    std::function<int(ENTITY_ID, int, int)> fn;
};

int walk_instance(ENTITY_ID id, void *arg)
{
    auto *w = static_cast<AlarmWalk *>(arg);
    char type[MAX_NAME_LEN];
    // An entity of another type is no error; returning 0 lets the walk go on to the next one.
    if (DM_GetEntityName(id, type) != 0 || std::strcmp(type, w->type) != 0)
        return 0;
    int count = 0;
    if (DM_GetNumOfInstnaces(id, w->name, &count) != 0)
        return -1;
    // Indexes need not start at 0: with a base of 1 and a count of 4, the callback has to cover 1
    // to 4.
    return w->fn(id, DM_GetParamInstanceBase(id, w->name), count);
}

// The walk over the alarm of a user name; -1 when the name is unknown or fn fails.
int walk_alarm(const char *user_name, const std::function<int(ENTITY_ID, int, int)> &fn, AlarmWalk *w)
{
    w->fn = fn;
    if (DM_AlarmGetUserNameData(user_name, w->type, w->name) != OK)
        return -1;
    return DM_EntityDoAll(DM_ROOT_ID, walk_instance, w);
}

// Returns 0 because the user has already been told what was wrong; -1 is kept for commands that
// failed while running.
int wrong_usage(const char *command, const char *what)
{
    CMD_printf("%s", what);
    CMD_printf("Type \"%s --help\" for usage instructions.\n", command);
    return 0;
}

// Sets the chosen field on every index of every instance of the alarm. If one set fails the
// command returns -1, and the instances changed before it keep their new value.
int as_editAlarm_Cmd(uint32_t, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("Edit the Alarm severity or description");
        CMD_printf("\n Syntax is: edit-alarm <alarm-name> <field> <new-value>\n");
        CMD_printf("<field> - The field to edit, might be severity or description\n");
        CMD_printf("<new-val> - If the field = severity: cleared,minor,indeterminate,major,warning,critical\n");
        CMD_printf("\t\t\t- If the field = description: string (max-lenght: 200 chars) use %%1 %%2 %%3 to display "
                   "the expected args of the alarm\n");
        CMD_printf("Descrition Example: edit-alarm eth-tx-mute description \"Ethernet tx-mute configured on "
                   "port#%%1\"\n");
        CMD_printf("Severity Example: edit-alarm eth-tx-mute severity warning\n");
        return 0;
    }
    if (argc < 4)
        return wrong_usage("edit-alarm", "Wrong usage, argument missing.\n");
    // Zero-filled, because the whole ALARM_USER_TEXT_LEN is stored and not just the typed
    // characters. Longer input is cut to that length, and a text that fills it exactly has no
    // terminator.
    char text[ALARM_USER_TEXT_LEN] = {};
    // Also tells the callback which field to write: -1 means the description, 0 or more is the
    // severity's index in the name table.
    int severity = -1;
    if (std::strncmp(argv[2], "description", 11) == 0) {
        std::memcpy(text, argv[3], strnlen(argv[3], ALARM_USER_TEXT_LEN));
    } else if (std::strncmp(argv[2], "severity", 8) == 0) {
        severity = DM_FindStrInArray(argv[3], alarm_user_severity_names, 6);
        if (severity < 0)
            return wrong_usage("edit-alarm", "Wrong usage.\n");
    } else {
        return wrong_usage("edit-alarm", "Wrong usage.\n");
    }
    AlarmWalk w{};
    auto edit = [&](ENTITY_ID id, int first, int count) {
        // Built during the walk, not before it, because w.name is filled in only by walk_alarm.
        std::string sub = std::string(w.name) + (severity >= 0 ? ".u-svr" : ".u-text");
        for (int i = first; i < first + count; i++)
            if ((severity >= 0 ? DM_IntSetByName(id, sub.c_str(), i, uint32_t(severity), DO_DEF)
                               : DM_SetParamByName(id, sub.c_str(), i, ALARM_USER_TEXT_LEN, text, DO_DEF)) != 0)
                return -1;
        return 0;
    };
    if (walk_alarm(argv[1], edit, &w) != OK) {
        DM_CHECK_LINE("rc != OK");
        return -1;
    }
    return 0;
}

// A value outside the six names, such as 7, is shown as the first name, so a stored number can't
// index past the table.
const char *user_severity(uint32_t v) { return alarm_user_severity_names[v < 6 ? v : 0]; }
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

int as_showAlarm_Cmd(uint32_t, int argc, char **argv)
{
    if (argc <= 2 && help_asked(argc, argv)) {
        CMD_printf("Shows the Alarm information");
        CMD_printf("\n Syntax is: show-alarm <alarm-name>\n");
        return 0;
    }
    if (argc >= 4)
        return wrong_usage("show-alarm", "Wrong usage.\n");
    AlarmWalk w{};
    // One byte longer than the stored text, which may fill its field without a terminator; the
    // extra zero ends the string for printing.
    char user_text[ALARM_USER_TEXT_LEN + 1] = {};
    uint32_t user_sev = USER_SEVERITY_DEFAULT;
    // The last instance visited gives the user fields.
    auto read = [&](ENTITY_ID id, int first, int) {
        std::string name = w.name;
        // The results of both reads are ignored: a field that can't be read keeps the value from
        // before, at first an empty text and USER_SEVERITY_DEFAULT.
        DM_GetParamByName(id, (name + ".u-text").c_str(), first, ALARM_USER_TEXT_LEN, user_text, DO_DEF);
        DM_IntGetByName(id, (name + ".u-svr").c_str(), first, &user_sev, DO_DEF);
        return 0;
    };
    if (argc < 2 || walk_alarm(argv[1], read, &w) != OK) {
        DM_CHECK_LINE("rc != OK");
        return -1;
    }
    PARAM_BASE *param;
    {
        // The lock covers only the lookup and is released before any printing.
        DM_LOCK_SCOPE();
        param = sDM_GetParamBase(w.type, w.name);
    }
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        return -1;
    }
    const auto *desc = static_cast<const DM_ALARM_DESC *>(param->desc);
    // Stands in for an absent descriptor, so the printing below needs no separate path: its null
    // strings print as empty. It is declared at this level because desc may point to it until the
    // end of the function.
    DM_ALARM_DESC none{};
    if (desc == nullptr)
        desc = &none;
    CMD_printf("-------------------------------------\n");
    CMD_printf("Info for %s:\n", argv[1]);
    CMD_printf("-------------------------------------\n");
    CMD_printf("Type: %s\n", param->type == PARAM_EVENT ? "event" : "alarm");
    CMD_printf("Description: %s\n", or_empty(desc->text));
    CMD_printf("Additional Text: %s\n", user_text);
    CMD_printf("Severity: %s\n", user_severity(desc->severity));
    CMD_printf("User Def Severity: %s\n", user_severity(user_sev));
    CMD_printf("Origin: %s\n", or_empty(desc->origin));
    CMD_printf("Probable Cause:\n%s\n", or_empty(desc->cause));
    CMD_printf("Corrective Actions:\n%s\n", or_empty(desc->corrective));
    return 0;
}

// One alarm instance's user-defined fields back to their defaults.
int set_default(ENTITY_ID id, const std::string &text, const std::string &svr, int i)
{
    char cur[ALARM_USER_TEXT_LEN] = {}, def[ALARM_USER_TEXT_LEN] = {};
    if (DM_GetParamByName(id, text.c_str(), i, ALARM_USER_TEXT_LEN, cur, DO_DEF) != 0 ||
        DM_GetParamByName(id, text.c_str(), i, ALARM_USER_TEXT_LEN, def, DO_DEFAULT) != 0)
        return -1;
    // Compares the whole field, including the bytes after the terminator. This fits
    // as_editAlarm_Cmd, which pads its text with zeros.
    if (std::memcmp(cur, def, sizeof cur) != 0 &&
        DM_SetParamByName(id, text.c_str(), i, ALARM_USER_TEXT_LEN, def, DO_DEF) != 0)
        return -1;
    uint32_t v = 0, dv = 0;
    if (DM_IntGetByName(id, svr.c_str(), i, &v, DO_DEF) != 0 || DM_IntGetByName(id, svr.c_str(), i, &dv, DO_DEFAULT) != 0)
        return -1;
    return v != dv ? DM_IntSetByName(id, svr.c_str(), i, dv, DO_DEF) : 0;
}

// Goes through the alarms by user name and walks the entity tree once for each. The first failure
// ends the command; alarms handled before it stay reset.
int as_alarmsSetToDefault_Cmd(uint32_t, int, char **)
{
    uintptr_t cursor = 0;
    char user_name[MAX_NAME_LEN];
    while (DM_AlarmGetNextName(&cursor, user_name) == 0) {
        AlarmWalk w{};
        auto defaults = [&](ENTITY_ID id, int first, int count) {
            std::string name = w.name;
            for (int i = first; i < first + count; i++)
                if (set_default(id, name + ".u-text", name + ".u-svr", i) != 0)
                    return -1;
            return 0;
        };
        if (walk_alarm(user_name, defaults, &w) != OK) {
            DM_CHECK_LINE("rc != OK");
            return -1;
        }
    }
    return 0;
}

int create_service_type()
{
    // These tables are static, so pointers to them stay valid after this function returns.
    // user_fields_set is the hook that as_init triggers to pass the stored value to the engine;
    // soak_desc does the same with global_soak_set.
    static const DM_INT_DESC user_fields_desc{user_fields_set, nullptr, nullptr, 0, 0, 0, 0, 2, on_off, 0, nullptr};
    static const DM_INT_DESC soak_desc{global_soak_set, nullptr, nullptr, 0, 0, 1000, 0, 0, nullptr, 0, nullptr};
    static const MK_PARAM fields[] = {
        MK_Int("alarms-user-defined-fields", "Enable or Disabled the alarm user defined mechanism", PARAM_PERSISTANCE,
               OPERATOR_LVL, &user_fields_desc),
    };
    static const MK_COMMAND commands[] = {
        {"edit-alarm", "Edit the Alarm severity or description", 2, 1, as_editAlarm_Cmd, edit_alarm_complete},
        {"show-alarm", "Shows the Alarm information", 2, 0, as_showAlarm_Cmd, show_alarm_complete},
        {"alarms-set-to-default", "Set to default all the user defined configurations", 2, 1,
         as_alarmsSetToDefault_Cmd, nullptr},
    };
    static const MK_PARAM soak[] = {MK_Int("global-soak", "global soaking value", 0, INTERNAL_LVL, &soak_desc)};
    if (MK_CreateType({SERVICE_TYPE, "Alarm Processing Service", as_init, nullptr, nullptr, as_notify}, {}) != 0 ||
        DM_BindNotify(SERVICE_TYPE, 0) != 0)
        return -1;
    return MK_CreateRows(SERVICE_TYPE, {{fields, {}, commands}, {soak}});
}

// Builds the service in dependency order: the service entity, its current alarms child, the
// external alarms, then the report child. Each step stops on failure, and what was created before
// it stays in place.
int SM_AS_AlarmService_Install(ENTITY_ID parent, int inputs, int outputs)
{
    int id = create_service_type() == 0 ? DM_CreateInstance(SERVICE_TYPE, parent, 0) : -1;
    // An id of 0 counts as a failure too, since 0 means "no entity" in as_notify.
    if (id <= 0) {
        DM_CHECK_LINE("asCB.header.entityId == ERROR");
        return -1;
    }
    // Set here already, before as_init runs, so that SM_AS_GetAlarmService returns the service
    // while the children are being installed.
    service_id = ENTITY_ID(id);
    int current = as_alarmCurrent_Install(ENTITY_ID(id));
    if (current <= 0) {
        DM_CHECK_LINE("asCB.asCurrent == ERROR");
        return -1;
    }
    CMD_AddDebugCommand("get_trap", "test get trap function", debug_get_trap, nullptr);
    if (as_alarmExternal_Create(inputs, outputs) != 0)
        return -1;
    int report = as_alarmReport_Create(0) == 0 ? as_alarmReport_Install(ENTITY_ID(id)) : -1;
    if (report <= 0) {
        DM_CHECK_LINE("asCB.asReport == ERROR");
        return -1;
    }
    report_id = ENTITY_ID(report);
    // Initialised only now that all the entities exist, with the service first. Its as_init
    // registers the alarm server, and from then on notifications can arrive and find both children
    // in place.
    for (ENTITY_ID each : {ENTITY_ID(id), ENTITY_ID(current), ENTITY_ID(report)})
        if (DM_EntityInit(each) == ERROR) {
            DM_CHECK_LINE("rc == ERROR");
            return -1;
        }
    return 0;
}

// Sized by SM_AS_GROUP_COUNT: raising that constant without adding a name here would leave a null
// pointer at the end of the table.
const char *const group_names[SM_AS_GROUP_COUNT] = {"communication", "quality-of-service", "processing",
                                                    "equipment",     "environmental",      "all-groups"};

}  // namespace

int SM_Init(ENTITY_ID parent, int inputs, int outputs)
{
    // The steps run from left to right and stop at the first error. The two fetch functions are
    // registered last, so remote callers can reach them only after the alarm service is installed.
    if (SM_ES_EventService_Install(parent, SM_ES_FILTER_MASK | SM_ES_LOG_MASK) == ERROR ||
        SM_AS_AlarmService_Install(parent, inputs, outputs) == ERROR ||
        DM_SetRemoteFunction(FID_SM_GetTrap, reinterpret_cast<DM_FUNC>(SM_GetTrap)) == ERROR ||
        DM_SetRemoteFunction(FID_SM_GetTrapAndData, reinterpret_cast<DM_FUNC>(SM_GetTrapAndData)) == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

ENTITY_ID SM_AS_GetAlarmService() { return service_id; }

// The three values change under one lock, so SM_AddToTrapQ never pairs a new filter with an old
// argument. A call already under way may go on using the old pair after this returns, so the old
// argument must outlive it.
int SM_AS_SetTrapFilter(SM_TRAP_FILTER filter, int count, void *arg)
{
    std::lock_guard<std::mutex> g(queue.m);
    queue.filter = filter;
    queue.count = count;
    queue.arg = arg;
    return 0;
}

// dest counts from 0 here but from 1 in the filter: setting dest 0 affects the filter's
// destination 1.
int SM_AS_SetTrapMode(int mode, int dest)
{
    if (dest < 0 || dest >= MAX_TRAP_FILTER_INSTANCE) {
        DM_CHECK_LINE("instance >= MAX_TRAP_FILTER_INSTANCE");
        return -1;
    }
    std::lock_guard<std::mutex> g(queue.m);
    queue.modes[dest] = uint32_t(mode);
    return 0;
}

// Takes over the record, which must come from malloc: it is freed here when it can't be queued,
// otherwise by the last fetch. A return of 0 means the record was handled, even if every
// destination rejected it or the queue was full.
int SM_AddToTrapQ(uint8_t *record, int apply_modes, int most_severe_changed)
{
    SM_TRAP_FILTER filter;
    int count;
    void *arg;
    std::vector<uint32_t> modes;
    {
        // A snapshot taken under the mutex lets the filter run without it, and keeps the settings
        // the same for all destinations of this record.
        std::lock_guard<std::mutex> g(queue.m);
        filter = queue.filter;
        count = queue.count;
        arg = queue.arg;
        modes.assign(queue.modes, queue.modes + MAX_TRAP_FILTER_INSTANCE);
    }
    if (record == nullptr)
        return -1;
    if (filter == nullptr || count <= 0) {
        free(record);
        return -1;
    }
    // The destinations in a random order, so none is always served first.
    std::vector<int> order(static_cast<size_t>(count));
    // Destinations are numbered from 1: a count of 3 starts as 1, 2, 3 before the shuffle.
    std::iota(order.begin(), order.end(), 1);
    for (int i = 0; i < count; i++) {
        int j = rand() % count;
        if (j != i)
            std::swap(order[size_t(i)], order[size_t(j)]);
    }
    be_put32(record + SM_AS_REC_REFS, 0);
    std::vector<TrapEntry> accepted;
    auto *rec = new (std::nothrow) TrapRecord{record, 0};
    if (rec == nullptr) {
        free(record);
        DM_CHECK_LINE("trapq_element == NULL");
        return -1;
    }
    for (int d : order) {
        // Mode 1 skips a destination unless the most severe alarm changed, and only when the
        // caller asks for modes. The range check comes before the array access: a destination
        // above MAX_TRAP_FILTER_INSTANCE has no mode and always goes to the filter.
        if (apply_modes && d <= MAX_TRAP_FILTER_INSTANCE && modes[size_t(d - 1)] == 1 && !most_severe_changed)
            continue;
        SM_TRAP_DEST dest{nullptr, 0};
        // A return of 0 accepts the trap. Whatever the filter puts in dest then belongs to the
        // entry, and must be memory that free can release.
        if (filter(d, record, &dest, arg) == 0) {
            DM_LogMsg(service_id, 0x20, "add to trap %d\n", d);
            if (accepted.empty())
                accepted.reserve(order.size());
            accepted.push_back({rec, dest});
        } else {
            DM_LogMsg(service_id, 0x20, "filter reject on %s\n",
                      sm_get_text(record + SM_AS_REC_PATH, SM_AS_REC_PATH_LEN).c_str());
        }
    }
    bool woke = false;  // the queue was empty: a fetch may be waiting for it
    {
        std::lock_guard<std::mutex> g(queue.m);
        woke = queue.entries.empty();
        for (TrapEntry &e : accepted) {
            if (queue.entries.size() > SM_AS_TRAPQ_MAX) {
                // With no room left the new entry is dropped, not an older one. Only its
                // destination data is freed, since other entries may still hold the record.
                free(e.dest.data);
                continue;
            }
            queue.entries.push_back(e);
            // Counts only entries that really went in. The mutex is held until the last one is
            // added, so no fetch can bring the count to zero and free the record in between.
            rec->refs++;
        }
        be_put32(record + SM_AS_REC_REFS, rec->refs);
        // Decided while the mutex is held: after the unlock a fetch may already have freed rec.
        woke = woke && rec->refs > 0;
        // Nobody accepted the record or every entry was dropped, so no fetch will ever free it.
        if (rec->refs == 0)
            release(rec);
    }
    // A fetch waits only while the queue is empty, so only the first entries wake it, and
    // after the mutex is free for it.
    if (woke)
        queue.cv.notify_all();
    return 0;
}

int SM_GetTrap(void *record, void *data, int size) { return get_trap(record, data, size, nullptr, 0); }

int SM_GetTrapAndData(void *record, void *data, int size, void *bind, int bind_size)
{
    return get_trap(record, data, size, bind, bind_size);
}

// count may be null for a caller that needs only the table. The table is static, so the caller
// must not free it.
const char *const *SM_AS_GetAlarmGroupTable(int *count)
{
    if (count != nullptr)
        *count = SM_AS_GROUP_COUNT;
    return group_names;
}
