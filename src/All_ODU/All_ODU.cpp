// The all-ODU input: the fan alarm of an all-outdoor installation on external input 2.
#include "All_ODU/All_ODU.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "start/global.h"
#include "util/log.h"

#include <string>

namespace {

const char *const ALL_ODU = "all-odu";
const char *const ADMIN = "admin";
constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;
const char *const admin_names[] = {"enable", "disable"};

constexpr int ALL_ODU_EXTERNAL_INPUT_NUM = 2;
constexpr int GPIO_ALARM_IN1_3V_OUT = 9;
constexpr int FIRST_EXTENSION_SLOT = 3;
// The external input's "admin" counts 0 and 1, unlike this module's own "admin" with 2 and 3, so
// the two pairs of constants can't be swapped.
constexpr uint32_t EXTERNAL_DISABLE = 0;
constexpr uint32_t EXTERNAL_ENABLE = 1;
constexpr uint32_t SEVERITY_WARNING = 4;
// Longest text read back for the input, without the terminator: restore_input's buffer has one
// byte more.
constexpr int TEXT_LEN = 100;
#define EXTERNAL_PATH "/management/mng-services/alarm-service/alarm-external"
const char *const EXTERNAL_INPUT_2_TEXT = "All-ODU Internal/External Fan Alarm";
// Writes that act as a user's set does, hooks and notifications included, but never reach
// the stored configuration of the input.
constexpr uint32_t MEMORY_SET = DO_HOOK | DO_MEM | DO_NOTIFY | DO_TEST;

void log_unexpected(const char *call, int line) { MK_LogUnexpected("All_ODU", call, line); }

// Index 2 of the four parameters of the input that the fan alarm takes over.
struct InputNames {
    char admin[MAX_PATH_LEN];
    char severity[MAX_PATH_LEN];
    char alarm_severity[MAX_PATH_LEN];
    char text[MAX_PATH_LEN];
};

// Fills all four paths or returns ERROR at the first that fails, leaving the later ones unset;
// ALL_ODU_set therefore stops before any path is used.
int input_names(InputNames *n)
{
    const int k = ALL_ODU_EXTERNAL_INPUT_NUM;
    if (NAMES_create_full_name(EXTERNAL_PATH "/external-input.admin", k, n->admin) != OK ||
        NAMES_create_full_name(EXTERNAL_PATH "/external-input.severity", k, n->severity) != OK ||
        NAMES_create_full_name(EXTERNAL_PATH "/ext-in-alarm.severity", k, n->alarm_severity) != OK ||
        NAMES_create_full_name(EXTERNAL_PATH "/external-input.text", k, n->text) != OK) {
        log_unexpected("NAMES_create_full_name(ALL_ODU_EXTERNAL_INPUT_..., ALL_ODU_EXTERNAL_INPUT_NUM, ...)", __LINE__);
        return ERROR;
    }
    return OK;
}

// The caller passes its own call text and __LINE__, so the log points to the write that failed and
// not to this helper.
int set_int(const char *path, uint32_t value, const char *call, int line)
{
    if (DM_IntSet(path, value, MEMORY_SET) != OK) {
        log_unexpected(call, line);
        return ERROR;
    }
    return OK;
}

int set_text(const char *path, const char *text, const char *call, int line)
{
    if (DM_BufferSet(path, 0, text, MEMORY_SET) != OK) {
        log_unexpected(call, line);
        return ERROR;
    }
    return OK;
}

// What the configuration store holds, else the default.
uint32_t stored_int(const char *path, const char *default_path)
{
    uint32_t value = 0;
    if (DM_IntGet(path, &value, DO_FILE) != OK && DM_IntGet(default_path, &value, DO_DEFAULT) != OK)
        log_unexpected("DM_IntGet(path, &value, DO_DEFAULT)", __LINE__);
    return value;
}

// The 3 V output goes on before the input is touched. The chain of writes stops at the first
// failure, so an error after the first write leaves the input disabled in memory.
int enable_fan_alarm(const InputNames &n)
{
    if (gpioOn(GPIO_ALARM_IN1_3V_OUT) != OK) {
        log_unexpected("gpioOn (GPIO_ALARM_IN1_3V_OUT)", __LINE__);
        return ERROR;
    }
    // The input is off while it changes, so no alarm is raised with half its settings.
    if (set_int(n.admin, EXTERNAL_DISABLE, "DM_IntSet(admin, EXTERNAL_DISABLE, flags)", __LINE__) != OK ||
        set_int(n.severity, SEVERITY_WARNING, "DM_IntSet(severity, SEVERITY_WARNING, flags)", __LINE__) != OK ||
        set_text(n.text, EXTERNAL_INPUT_2_TEXT, "DM_BufferSet(text, 0, EXTERNAL_INPUT_2_TEXT, flags)", __LINE__) != OK ||
        set_int(n.admin, EXTERNAL_ENABLE, "DM_IntSet(admin, EXTERNAL_ENABLE, flags)", __LINE__) != OK)
        return ERROR;
    return OK;
}

// Undoes enable_fan_alarm in memory: power off, input off, alarm cleared, then the stored settings
// put back. Nothing is remembered from the time of enabling; the values are read from the store on
// each call, so a configuration stored in the meantime is the one that takes effect.
int restore_input(const InputNames &n)
{
    if (gpioOff(GPIO_ALARM_IN1_3V_OUT) != OK) {
        log_unexpected("gpioOff (GPIO_ALARM_IN1_3V_OUT)", __LINE__);
        return ERROR;
    }
    if (set_int(n.admin, EXTERNAL_DISABLE, "DM_IntSet(admin, EXTERNAL_DISABLE, flags)", __LINE__) != OK)
        return ERROR;
    // Clearing the alarm is best effort: a failure is logged and the restore goes on, since
    // stopping here would leave the input off with the fan alarm's text and severity.
    ENTITY_ID external = 0;
    if (DM_EntityFind(EXTERNAL_PATH, &external) != OK)
        log_unexpected("DM_EntityFind(ENTITY_ALARM_EXTERNAL_PATH, &external_id)", __LINE__);
    else if (DM_AlarmSetByName(external, "ext-in-alarm", ALL_ODU_EXTERNAL_INPUT_NUM, ALARM_CLEAR,
                               EXTERNAL_INPUT_2_TEXT) != OK)
        log_unexpected("DM_AlarmSetByName(external_id, EXT_IN_ALARM, ALL_ODU_EXTERNAL_INPUT_NUM, ...)", __LINE__);

    uint32_t admin = stored_int(n.admin, n.admin);
    uint32_t severity = stored_int(n.alarm_severity, n.severity);
    // Zero-filled and one byte longer than the length passed to the reads, so 100 characters still
    // end in a terminator.
    char text[TEXT_LEN + 1] = {};
    if (DM_BufferGet(n.text, TEXT_LEN, text, DO_FILE) != OK && DM_BufferGet(n.text, TEXT_LEN, text, DO_DEFAULT) != OK)
        log_unexpected("DM_BufferGet(text, TEXT_LEN, text, DO_DEFAULT)", __LINE__);
    // The admin comes last, so an input stored as enabled goes live only with its own severity and
    // text in place. With a stored admin of 1 it passes through 0 and returns to 1; with 0 it
    // stays off.
    if (set_int(n.severity, severity, "DM_IntSet(severity, severity, flags)", __LINE__) != OK ||
        set_text(n.text, text, "DM_BufferSet(text, 0, text, flags)", __LINE__) != OK ||
        set_int(n.admin, admin, "DM_IntSet(admin, admin, flags)", __LINE__) != OK)
        return ERROR;
    return OK;
}

// Set hook of "admin". On a ready instance a 2 takes over the input and a 3 restores it, and a
// failure goes back to the caller as ERROR.
int ADMIN_set(ENTITY_ID id, int, uint32_t data)
{
    // Until the instance is ready the value reaches memory only: Init applies it.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (ALL_ODU_set(id, data) != OK) {
        log_unexpected("ALL_ODU_set(id, data)", __LINE__);
        return ERROR;
    }
    return OK;
}

// Calls ALL_ODU_set directly for a stored "enable", because ADMIN_set does nothing until the
// instance is ready.
int ALL_ODU_init(ENTITY_ID id)
{
    // Slot 3 and up take this branch, while slot 2 still goes on to apply the stored admin. Both
    // steps are only logged on failure, so an extension board's Init succeeds either way.
    if (IDC_BOARD_SlotId() >= FIRST_EXTENSION_SLOT) {
        // The installation's fan alarm is wired to the main board only.
        if (DM_IntSetByName(id, ADMIN, 0, DISABLE, DO_MEM) != OK)
            log_unexpected("DM_IntSetByName(id, ADMIN, 0, DISABLE, DO_MEM)", __LINE__);
        if (DM_EntityInhibit(id) != OK)
            log_unexpected("DM_EntityInhibit(id)", __LINE__);
        return OK;
    }
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF)", __LINE__);
        return ERROR;
    }
    // A stored "disable" is what the input has anyway.
    if (admin == ENABLE && ALL_ODU_set(id, admin) != OK) {
        log_unexpected("ALL_ODU_set(id, admin)", __LINE__);
        return ERROR;
    }
    return OK;
}

const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, 0, 0, 2, admin_names, 0, nullptr};

}  // namespace

int ALL_ODU_create_entity()
{
    static const MK_PARAM params[] = {
        MK_Int(ADMIN, "All ODU admin", PARAM_PERSISTANCE, OPERATOR_LVL, &admin_desc),
    };
    return MK_CreateType({ALL_ODU, "All-ODU", ALL_ODU_init, nullptr, nullptr, nullptr}, {{params}});
}

int ALL_ODU_create_instance(ENTITY_ID parent) { return DM_CreateInstance(ALL_ODU, parent, 0); }

// The id isn't used: the target is always external input 2, and its paths are built anew on each
// call, so no state is kept between calls.
int ALL_ODU_set(ENTITY_ID, uint32_t admin)
{
    InputNames n;
    if (input_names(&n) != OK)
        return ERROR;
    return admin == ENABLE ? enable_fan_alarm(n) : restore_input(n);
}
