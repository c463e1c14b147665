// External alarms: the board's dry-contact inputs raise "ext-in-alarm" (sampled every tick)
// and its outputs follow the current alarms of their group, after every alarm change and
// every change of their group or admin. The board is reached only through the functions
// the tree builder installs.
#include "engine/AlarmService.h"

#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Couples alarms to the board's contacts in both directions. Each compute call reads the inputs
// through an installed function and raises or clears their alarms to match. Alarm notifications,
// and sets of an output's group or admin, make the outputs be worked out again from the
// current-alarm list; the result is set as a parameter whose set hook calls the installed driver.
// The type has to be registered first, since that fixes the numbers of inputs and outputs, then
// the instance is created and then initialised. The ids, counts and function pointers are atomics
// shared by these paths.
const char *const EXT_TYPE = "alarm-external";
const char *const OUTPUT = "external-output";
const char *const OUTPUT_GROUP = "external-output.group";
const char *const OUTPUT_ADMIN = "external-output.admin";
const char *const INPUT = "external-input";
const char *const INPUT_SEVERITY = "external-input.severity";
const char *const INPUT_ADMIN = "external-input.admin";
const char *const INPUT_TEXT = "external-input.text";
const char *const ALARM = "ext-in-alarm";
const char *const ALARM_SEVERITY = "ext-in-alarm.severity";
const int INPUT_TEXT_LEN = 100;

enum : uint32_t { ADMIN_DISABLE = 0, ADMIN_ENABLE = 1, ADMIN_TEST = 2 };
enum : uint32_t { OUTPUT_OFF = 0, OUTPUT_ON = 1, OUTPUT_ON_TEST = 2 };

std::atomic<SM_EXT_INPUT_FUNC> input_reader{nullptr};
std::atomic<SM_EXT_OUTPUT_FUNC> output_driver{nullptr};
std::atomic<SM_EXT_INPUT_FUNC> saved_reader{nullptr};  // while "debug-external" is on
std::atomic<bool> debug_on{false};
std::atomic<ENTITY_ID> external_id{0};
std::atomic<int> input_count{0}, output_count{0};

// Owned by the instance, freed by its Terminate.
// The flags are written by the alarm service's notify engine and this type's own.
struct ExternalData {
    ENTITY_ID current;
    // Sized once when the block is made, because atomics cannot be moved and the vector therefore
    // cannot grow.
    std::vector<std::atomic<uint8_t>> active;  // outputs 1..m at [k - 1]
};

int every_input_active(int) { return 1; }

int output_set(ENTITY_ID, int index, uint32_t value)
{
    // The pointer is loaded once, so the null test and the call see the same function. Without a
    // driver the set still succeeds and only the parameter changes.
    SM_EXT_OUTPUT_FUNC drive = output_driver;
    return drive != nullptr ? drive(index, int(value)) : 0;
}

// "external-input.severity" stands for the alarm's own severity sub-parameter.
int severity_set(ENTITY_ID id, int index, uint32_t value)
{
    // Passes on the current set options instead of DO_DEF.
    return DM_IntSetByName(id, ALARM_SEVERITY, index, value, DM_GetSetOptions());
}

int severity_get(ENTITY_ID id, int index, uint32_t *value)
{
    return DM_IntGetByName(id, ALARM_SEVERITY, index, value, DO_DEF);
}

// Cleared is refused because it has weight 0: a raised alarm with that severity would not count
// towards the unit's most severe one.
int severity_test(ENTITY_ID, int, uint32_t value) { return value == ALARM_SEVERITY_CLEARED ? -1 : 0; }

int as_External_Init(ENTITY_ID id)
{
    ENTITY_ID parent = 0, current = 0;
    char path[MAX_PATH_LEN];
    // The current-alarm instance is looked up as a sibling under the same parent, so it has to
    // exist before this one is initialised.
    if (DM_GetEntityParent(id, &parent) != 0 || DM_GetEntityPath(parent, path) != 0 ||
        DM_EntityFind((std::string("/") + path + "/alarm-current").c_str(), &current) != 0) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    auto *data = new (std::nothrow) ExternalData{current, std::vector<std::atomic<uint8_t>>(size_t(output_count.load()))};
    if (data == nullptr) {
        DM_CHECK_LINE("pData == NULL");
        return -1;
    }
    if (DM_SetUserData(id, data) != 0) {
        // The instance does not hold the block yet, so Terminate could not free it.
        delete data;
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    // Brings each input's severity parameter into line with that of its alarm.
    for (int i = 1; i <= input_count; i++) {
        uint32_t severity = 0;
        if (DM_IntGetByName(id, ALARM_SEVERITY, i, &severity, DO_DEF) != 0 ||
            DM_IntSetByName(id, INPUT_SEVERITY, i, severity, DO_MEM) != 0) {
            DM_CHECK_LINE("err == ERROR");
            return -1;
        }
    }
    // These subscriptions bring the group and admin sets to the notify handler. A board without
    // outputs has no such parameters, so there is nothing to subscribe to.
    if (output_count > 0 && (DM_SubscribeParamSet(id, EXT_TYPE, OUTPUT_GROUP, 0) != 0 ||
                             DM_SubscribeParamSet(id, EXT_TYPE, OUTPUT_ADMIN, 0) != 0)) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    external_id = id;
    return 0;
}

int as_External_Terminate(ENTITY_ID id)
{
    delete static_cast<ExternalData *>(DM_GetUserData(id));
    // Clearing the pointer makes a later evaluation stop at its null check instead of using the
    // deleted block.
    DM_SetUserData(id, nullptr);
    external_id = 0;
    return 0;
}

// The alarm's additional text: the input's text with its macros expanded, or none.
char *input_text(ENTITY_ID id, int input)
{
    // One byte more than the longest text, and zeroed, so a text of 100 characters still ends in a
    // NUL.
    char text[INPUT_TEXT_LEN + 1] = {};
    if (DM_BufferGetByName(id, INPUT_TEXT, input, INPUT_TEXT_LEN, text, DO_DEF) != 0) {
        DM_CHECK_LINE("err == ERROR");
        return nullptr;
    }
    DM_PARAM *param;
    {
        DM_LOCK_SCOPE();
        param = sDM_FindParam(id, ALARM);
    }
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        return nullptr;
    }
    char *expanded = sDM_AlarmExpandStr(param, input, text, nullptr);
    if (expanded == nullptr)
        DM_CHECK_LINE("err == ERROR");
    return expanded;
}

// One input: an active one (read as active with its admin enabled) raises its alarm.
int scan_input(ENTITY_ID id, int input)
{
    bool active = false;
    // Without a reader the input counts as inactive, so an alarm that is still raised gets cleared
    // below.
    if (SM_EXT_INPUT_FUNC read = input_reader; read != nullptr) {
        // Any nonzero reading becomes 1. An admin value that cannot be read stays 0, which means
        // disabled.
        uint32_t level = read(input) != 0 ? 1 : 0, admin = 0;
        // The level is stored whatever the admin says, so a disabled input still shows its real
        // state.
        DM_IntSetByName(id, INPUT, input, level, DO_DEF);
        DM_IntGetByName(id, INPUT_ADMIN, input, &admin, DO_DEF);
        active = level != 0 && admin != 0;
    }
    int raised = 0;
    if (DM_AlarmGetByName(id, ALARM, input, &raised) != 0) {
        DM_CHECK_LINE("param == NULL");
        return -1;
    }
    // The text is read and expanded just at the change from cleared to raised, not on every scan
    // of an input that stays active.
    if (active && raised == 0) {
        char *text = input_text(id, input);
        if (text == nullptr)
            return -1;
        int rc = DM_AlarmSetByName(id, ALARM, input, ALARM_RAISE, text);
        free(text);
        if (rc != 0) {
            DM_CHECK_LINE("err == ERROR");
            return -1;
        }
        return 0;
    }
    // Covers the remaining cases by stating the wanted state again. An input with level 1 whose
    // admin goes to disable while its alarm is raised ends up here with active false, and the
    // alarm is cleared.
    if (DM_AlarmSetByName(id, ALARM, input, active ? ALARM_RAISE : ALARM_CLEAR) != 0) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

int as_External_Compute(ENTITY_ID id)
{
    // The first input that fails ends the scan; those after it wait for the next call.
    for (int i = 1; i <= input_count; i++)
        if (scan_input(id, i) != 0)
            return -1;
    return 0;
}

// Output k: active while a current alarm of its group (any group for "all-groups") is
// raised; what it drives follows its admin.
int as_external_eval(ENTITY_ID id, int k)
{
    auto *data = static_cast<ExternalData *>(DM_GetUserData(id));
    if (data == nullptr) {
        DM_CHECK_LINE("pData == NULL");
        return -1;
    }
    // The index comes from a notification, so it is checked against the number of flags before it
    // is used; outputs count from 1, the flags from 0.
    if (k < 1 || size_t(k) > data->active.size())
        return -1;
    // Starts from inactive, so that an output whose last matching alarm has gone falls back to
    // off.
    data->active[size_t(k - 1)] = 0;
    // These defaults hold when a parameter cannot be read: any alarm then matches, but the
    // disabled admin keeps the output off.
    uint32_t group = SM_AS_GROUP_ALL, admin = ADMIN_DISABLE;
    DM_IntGetByName(id, OUTPUT_GROUP, k, &group, DO_DEF);
    uint8_t rec[SM_AS_ALARM_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    // One matching alarm is enough. Leaving the walk early needs the explicit close of the cursor;
    // a walk that reaches the end of the list does not get one here.
    for (int rc = DM_ListFirstByName(data->current, "current-alarm-table", rec, &cursor); rc == 1;
         rc = DM_ListNext(cursor, rec))
        if (group == SM_AS_GROUP_ALL || be_get32(rec + SM_AS_REC_GROUP) == group) {
            data->active[size_t(k - 1)] = 1;
            DM_ListCursorClose(cursor);
            break;
        }
    DM_IntGetByName(id, OUTPUT_ADMIN, k, &admin, DO_DEF);
    // Admin enable follows the alarms, test gives 2 with or without them, and any other value
    // gives 0. An enabled output of group 2 thus goes to 1 when an alarm of group 2 is in the
    // list, and to 0 when none is.
    uint32_t value = admin == ADMIN_ENABLE ? (data->active[size_t(k - 1)] ? OUTPUT_ON : OUTPUT_OFF)
                     : admin == ADMIN_TEST ? OUTPUT_ON_TEST
                                           : OUTPUT_OFF;
    // This set reaches the board through output_set. The output parameter itself is not subscribed
    // to, so the set does not start another evaluation.
    return DM_IntSetByName(id, OUTPUT, k, value, DO_DEF);
}

// "debug-external on|off": every input read as active, or the board's reader back.
int debug_external(uint32_t, int argc, char **argv)
{
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("on-debug on\noff-debug off\n");
        return 0;
    }
    if (argc != 2)
        return 0;
    // The debug_on test matters: a second "on" would save the always-active function as the
    // board's reader, and "off" could then not bring the real one back.
    if (std::strcmp(argv[1], "on") == 0 && !debug_on) {
        saved_reader = input_reader.load();
        input_reader = every_input_active;
        debug_on = true;
    } else if (std::strcmp(argv[1], "off") == 0 && debug_on) {
        input_reader = saved_reader.load();
        debug_on = false;
    }
    return 0;
}

int debug_external_complete(uint32_t, int argc, char **, int *state, char *option)
{
    static const char *const words[] = {"on", "off"};
    // Completes only the one argument after the command name.
    return argc == 2 ? CMD_CompleteFromList(state, option, words, 2) : -1;
}

}  // namespace

int SM_AS_AlarmExternal_Handle(ENTITY_ID dst, ENTITY_ID sender, const char *, int index, uint32_t, int type,
                               void *)
{
    {
        // The lock covers just the look at the object and is released before the outputs are
        // evaluated.
        DM_LOCK_SCOPE();
        DM_Object *obj = sDM_GetObj(dst);
        if (obj == nullptr) {
            DM_CHECK_LINE("obj == NULL");
            return -1;
        }
        // An instance that is inhibited or has init_seq 0 ignores the notification, which is not
        // an error.
        if ((obj->state & DM_STATE_INHIBIT) != 0 || obj->init_seq == 0)
            return 0;
    }
    // A set of this instance's own group or admin concerns the one output with that index, while
    // an alarm change can affect any output, so all are evaluated. Their results are not passed
    // on; the handler still returns 0.
    if (type == NOTIFY_SET && sender == dst)
        as_external_eval(dst, index);
    else if (type == NOTIFY_ALARM)
        for (int k = 1; k <= output_count; k++)
            as_external_eval(dst, k);
    return 0;
}

int as_alarmExternal_Create(int inputs, int outputs)
{
    static const char *const off_on[] = {"off", "on"};
    static const char *const output_values[] = {"off", "on", "on-test"};
    static const char *const output_admins[] = {"disable", "enable", "test"};
    static const char *const input_admins[] = {"disable", "enable"};
    static const DM_INT_DESC output_desc{output_set, nullptr, nullptr, OUTPUT_OFF, 0, 0, 0, 3, output_values, 0,
                                         nullptr};
    // The names start at value 1, so the six groups run from 1 to 6, and the default 6 is
    // "all-groups".
    static const DM_INT_DESC group_desc{nullptr, nullptr, nullptr, SM_AS_GROUP_ALL, 1, 0, 0, SM_AS_GROUP_COUNT,
                                        SM_AS_GetAlarmGroupTable(nullptr), 0, nullptr};
    static const DM_INT_DESC output_admin_desc{nullptr, nullptr, nullptr, ADMIN_DISABLE, 0, 0, 0, 3, output_admins,
                                               0, nullptr};
    static const DM_INT_DESC input_desc{nullptr, nullptr, nullptr, 0, 0, 0, 0, 2, off_on, 0, nullptr};
    static const DM_INT_DESC severity_desc{severity_set, severity_get, severity_test, ALARM_SEVERITY_INDETERMINATE,
                                           0, 0, 0, 6, alarm_severity_names, 0, nullptr};
    static const DM_INT_DESC input_admin_desc{nullptr, nullptr, nullptr, ADMIN_DISABLE, 0, 0, 0, 2, input_admins,
                                              0, nullptr};
    static const DM_BUFFER_DESC text_desc{INPUT_TEXT_LEN, nullptr, nullptr, nullptr, "external alarm #$instance",
                                          0, nullptr};
    static const DM_ALARM_DESC alarm_desc{"%1", nullptr, ALARM_SEVERITY_INDETERMINATE, nullptr, 1, 1, 0, 0,
                                          nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
    // Stored before an instance exists, because initialisation sizes its flags from the output
    // count and the scan loops run up to these numbers. A negative count becomes 0.
    input_count = inputs > 0 ? inputs : 0;
    output_count = outputs > 0 ? outputs : 0;
    // The rows' instances are the board's numbers of outputs and inputs; a board without
    // either has none of its rows.
    const MK_PARAM output_rows[] = {
        MK_Int(OUTPUT, "External alarm state", 0, RO_LVL, &output_desc, outputs),
        MK_Int(OUTPUT_GROUP, "External alarm group", PARAM_PERSISTANCE, OPERATOR_LVL, &group_desc, outputs),
        MK_Int(OUTPUT_ADMIN, "External alarm output admin", PARAM_PERSISTANCE, OPERATOR_LVL, &output_admin_desc,
               outputs),
    };
    const MK_PARAM input_rows[] = {
        MK_Int(INPUT, "External input", 0, RO_LVL, &input_desc, inputs),
        MK_Int(INPUT_SEVERITY, "External input alarm severity", PARAM_GETBYHOOK | PARAM_SYS_CONFIG, OPERATOR_LVL,
               &severity_desc, inputs),
        MK_Int(INPUT_ADMIN, "External input alarm admin", PARAM_PERSISTANCE, OPERATOR_LVL, &input_admin_desc, inputs),
        MK_Text(INPUT_TEXT, "External input alarm text", PARAM_PERSISTANCE, OPERATOR_LVL, &text_desc, inputs),
    };
    const MK_ALARM input_alarms[] = {MK_Alarm(ALARM, &alarm_desc, inputs)};
    static const MK_COMMAND commands[] = {
        {"debug-external", "debug external alarm input", INTERNAL_LVL, 0, debug_external, debug_external_complete},
    };
    const MK_TABLES none = {};
    int err = MK_CreateType(
        {EXT_TYPE, "Alarm External entity", as_External_Init, as_External_Terminate, as_External_Compute,
         SM_AS_AlarmExternal_Handle},
        {outputs > 0 ? MK_TABLES{output_rows} : none, inputs > 0 ? MK_TABLES{input_rows, input_alarms} : none,
         {{}, {}, commands}});
    if (err != 0) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

// Either function may be null: inputs then read as inactive, and outputs change only in the data
// model. A new reader is used from the next scan, a new driver from the next output set.
int SM_AS_SetExternalHooks(SM_EXT_INPUT_FUNC input, SM_EXT_OUTPUT_FUNC output)
{
    input_reader = input;
    output_driver = output;
    return 0;
}

// Needs the type registered and the alarm service present, since the instance is created under it.
int SM_AS_AlarmExternalCreate()
{
    int id = DM_CreateInstance(EXT_TYPE, SM_AS_GetAlarmService(), 0);
    if (id <= 0) {
        DM_CHECK_LINE("asCB.asExternal == ERROR");
        return -1;
    }
    // Stored already at creation, because the separate initialisation step finds the instance
    // through this id.
    external_id = ENTITY_ID(id);
    return 0;
}

int SM_external_alarm_entity_init()
{
    if (DM_EntityInit(external_id) == ERROR) {
        DM_CHECK_LINE("DM_EntityInit(asCB.asExternal) == ERROR");
        return -1;
    }
    return 0;
}

ENTITY_ID SM_AS_GetAlarmExternal() { return external_id; }
