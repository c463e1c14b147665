// The E1/T1 line ports "/interfaces/pdh/port-group/e1t1-port"[1..N]: their configuration
// (admin, allocation priority, loopback, cable length, clock source, alias), their status,
// alarms and line PM, fed each second from the port's code-violation counter.
#define DM_LOG_FILE "PDH/e1t1_port"
#include "PDH/PDH.h"
#include "PDH/pdh_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Radio/Radio.h"
#include "Sync/Sync.h"
#include "Trails/Trails.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_e1t1.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// These strings are the lookup keys shared by the hooks, the subscriptions and the parameter and
// alarm tables below. A spelling that differs between a table and a lookup would make the lookup
// miss its parameter or alarm.
const char *const E1T1_PORT = "e1t1-port";
const char *const ADMIN = "admin";
const char *const PRIORITY = "e1t1-priority";
const char *const LINE_LOOPBACK = "line-loopback";
const char *const CABLE_LENGTH = "cable-length";
const char *const CLOCK_SOURCE = "clock-source";
const char *const AIS_STATUS = "ais-detection-status";
const char *const LOSS_OF_SIGNAL = "loss-of-signal";
const char *const SIGNAL_DEGRADE = "signal-degrade";
const char *const EXCESSIVE_BER = "excessive-ber";
const char *const LOOP_TO_LINE = "loopback-towards-line";
const char *const LOOP_TO_RADIO = "loopback-towards-radio";
const char *const LINE_PM_15 = "line-pm-15";
const char *const LINE_PM_24 = "line-pm-24";

// The values follow the order of loopback_names starting from 1, and LOOPBACK_set hands them
// unchanged to the LIU call.
constexpr uint32_t LOOPBACK_OFF = 1, LOOPBACK_TO_LINE = 2, LOOPBACK_TO_RADIO = 3;
constexpr uint32_t PRIORITY_HIGH = 2;
constexpr uint32_t CLOCK_LOCAL = 0, CLOCK_SYNC = 1;
constexpr uint32_t AIS_NOT_DETECTED = 1;
constexpr uint32_t OPER_DOWN = 0, OPER_UP = 1;
constexpr int LINE_IF_TYPE = 0;  // the line interface, for synchronisation and the trails

// Each cookie tags a row of the subscription table and comes back in E1T1_PORT_notifications,
// where the switch uses it to tell which parameter changed.
constexpr uint32_t COOKIE_EXBER = 2, COOKIE_SD = 3, COOKIE_ADMIN = 5, COOKIE_SPARE = 6, COOKIE_AIS_ADMIN = 7;
// Added to the sd-threshold parameter before it is compared with the BER index, so a parameter
// value of 4 is kept as 6. The exber threshold is used without an offset, so the two must not be
// treated alike.
constexpr uint32_t SD_THRESHOLD_OFFSET = 2;

constexpr uint32_t DBG_HOOKS = 0x20000000u;
constexpr uint32_t DBG_CV = 0x40000000u;
constexpr uint32_t DBG_AIS = 0x1000000u;
constexpr uint32_t DBG_CLOCK_TEST = 0x4000000u;
constexpr uint32_t DBG_CLOCK_SET = 0x20000000u;

constexpr uint32_t TRAP_ALARM_FLAGS = 0x15;

// Written when a port is created and read by E1T1_PORT_compute_cv to reach the group's record and
// its counter lock. It is atomic so that a read and a write may meet without a lock.
std::atomic<ENTITY_ID> port_group_id{0};

int unexpected(const char *call, int line) { return MK_LogUnexpected("e1t1_port", call, line); }

// The record is attached by E1T1_PORT_init and detached by E1T1_PORT_terminate, so callers must be
// ready for a null result outside that span.
e1_t1_port_user_data *record_of(ENTITY_ID id) { return static_cast<e1_t1_port_user_data *>(DM_GetUserData(id)); }

uint32_t set_value(int type, const void *data)
{
    // Anything but a set notification with at least four bytes of data yields 0. For an admin
    // parameter 0 is neither enable (2) nor disable (3), so the notification handler takes no
    // action on it.
    const auto *set = static_cast<const DM_NotifySet *>(data);
    uint32_t value = 0;
    if (type == NOTIFY_SET && set != nullptr && set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------------------
// Admin and priority: the port's bit in the E1/T1 block, and on a stand-alone unit the
// trails that end on the port. The thread's context word holds the port whose hook runs,
// so a trail update that sets the same port again in this thread does not recurse.

struct PortHook {
    const char *name;  // "ADMIN_set", "E1T1_PRIORITY_set"
    const char *on, *off;  // the debug words for value 2 and the others
    // Both callbacks take the port's instance number and the raw parameter value, and return 0 for
    // success. Any other answer makes the hook report a failure.
    int (*hardware)(int port, uint32_t value);
    const char *hardware_call;
    int (*trails)(int port, uint32_t value);
};

// The admin becomes a flag, so enable (2) writes 1 and disable (3) writes 0, while the priority
// below goes to the hardware as its raw value.
int hardware_admin(int port, uint32_t value) { return HW_API_E1T1_set_port_admin(port, value == PDH_ENABLE ? 1 : 0); }
int hardware_priority(int port, uint32_t value) { return HW_API_E1T1_set_port_priority(port, int(value)); }
// Value 2 is "enable" for the admin and "high" for the priority: operational and high trails.
int trails_admin(int port, uint32_t value)
{
    return TRAILS_SetActivationTrailByIf(TRAILS_IF_TYPE_LINE, uint32_t(port), value == PDH_ENABLE ? 1 : 0);
}
int trails_priority(int port, uint32_t value)
{
    return TRAILS_SetPriorityTrailByIf(TRAILS_IF_TYPE_LINE, uint32_t(port), value == 2 ? 1 : 0);
}

// One routine can serve both hooks because "enable" and "high" are both the value 2. A change to
// either numbering would break the choice of word and the trail calls.
const PortHook admin_hook = {"ADMIN_set", "Activate", "Deactivate", hardware_admin,
                             "HW_API_E1T1_set_port_admin(port, value == ENABLE)", trails_admin};
const PortHook priority_hook = {"E1T1_PRIORITY_set", "High", "Low", hardware_priority,
                                "HW_API_E1T1_set_port_priority(port, value)", trails_priority};

// Writes the port's hardware bit, then on a stand-alone unit the trails of the port. The thread's
// context word is set to this port around both steps and put back afterwards, so calls nested for
// different ports unwind in order.
int run_port_hook(const PortHook &h, ENTITY_ID id, uint32_t value)
{
    const uint32_t ctx = DM_GetCliMode();
    // The inner call for the same port answers OK without touching the hardware, since the outer
    // call is already applying its own value. Without this test, hook and trail update could call
    // each other without end.
    if (ctx == id) {
        DM_LogMsg(id, DBG_HOOKS, "E1T1 %s: Recursive Call - Exit (Instance: %d, CtxData: %d, ID: %d)\n", h.name,
                  DM_GetEntityInstance(id), int(ctx), int(id));
        return OK;
    }
    const char *word = value == PDH_ENABLE ? h.on : h.off;
    const int port = DM_GetEntityInstance(id);
    DM_LogMsg(id, DBG_HOOKS, "E1T1 %s: Starting (Instance: %d, %s)\n", h.name, port, word);
    // The call returns the word it replaces. That value is kept because an outer hook for another
    // port may be running in this thread and still needs its own id there.
    const uint32_t saved = DM_SetCliMode(id);
    int result = OK;
    // A failed write is remembered but does not end the hook, so the trails are still updated and
    // the context word is still restored.
    if (h.hardware(port, value) != 0)
        result = unexpected(h.hardware_call, __LINE__);
    // The trails are updated only outside a shelf and once the entity is reported ready. Until
    // then the hook sets the hardware bit alone.
    if (IDC_BOARD_IsXc() == 0 && GLOBAL_IsEntityReady(id) == 1) {
        DM_LogMsg(id, DBG_HOOKS, "E1T1 %s: We Are In StandAlone Mode - Update Trails (Instance: %d, %s)\n", h.name,
                  port, word);
        // A failed hardware write stays a failure whatever the trails answer.
        if (h.trails(port, value) != 0)
            result = ERROR;
    }
    // No return stands between the two context changes, so the old word is restored on failures
    // too. The value handed back should still be this port's id; another one means a nested call
    // did not restore it, which is logged but does not change the result.
    const uint32_t found = DM_SetCliMode(saved);
    if (found != id)
        DM_LogMsg(id, DBG_HOOKS, "%s: Sontext Data Changed (Instance: %d) It's Very Bad!!!\n", h.name, port);
    DM_LogMsg(id, DBG_HOOKS, "E1T1 %s: Complete (Instance: %d, Status: %d)\n", h.name, port, result);
    return result;
}

int ADMIN_set(ENTITY_ID id, int, uint32_t value) { return run_port_hook(admin_hook, id, value); }
int E1T1_PRIORITY_set(ENTITY_ID id, int, uint32_t value) { return run_port_hook(priority_hook, id, value); }

int OPER_STATUS_get(ENTITY_ID id, int, uint32_t *value)
{
    // The status is worked out at each read and not stored: a port is up when it is enabled and
    // its loss-of-signal alarm is not raised. A disabled port is therefore down even with a good
    // signal.
    uint32_t admin = 0;
    int los = 0;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, E1T1_PORT_ADMIN, 0, &admin, DO_DEF)", __LINE__);
    if (DM_AlarmGetByName(id, LOSS_OF_SIGNAL, 1, &los) != OK)
        return unexpected("DM_AlarmGetByName(id, E1T1_PORT_LOSS_OF_SIGNAL, 1, &los)", __LINE__);
    *value = admin == PDH_ENABLE && los != 1 ? OPER_UP : OPER_DOWN;
    return OK;
}

int INTERFACE_TYPE_get(ENTITY_ID, int, uint32_t *value) { return PDH_tdm_type(value); }

int E1T1_PORT_BER_get(ENTITY_ID id, int, uint32_t *value)
{
    e1_t1_port_user_data *rec = record_of(id);
    // The estimate is an index and not a rate: 2 stands for "1e-3", 3 for "1e-4" and so on up to
    // 17, matching ber_desc.
    DM_CHECK(rec == NULL, ERROR);
    *value = rec->sgl.ber;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Line settings

int LOOPBACK_set(ENTITY_ID id, int, uint32_t value)
{
    if (value != LOOPBACK_OFF && value != LOOPBACK_TO_LINE && value != LOOPBACK_TO_RADIO) {
        DM_CHECK_LINE("illegal line-loopback value");
        return ERROR;
    }
    const int port = DM_GetEntityInstance(id);
    // Room for ten digits and the terminator. The port number is passed as the text of the
    // loopback alarms.
    char text[11];
    std::snprintf(text, sizeof text, "%d", port);
    // The first step clears the alarm of the direction not chosen, the second sets the other one.
    // Value 3 clears the line alarm and raises the radio one, value 2 does the reverse, and value
    // 1 clears both because the second step's flag is false.
    const struct {
        const char *alarm;
        bool on;
    } steps[2] = {{value == LOOPBACK_TO_RADIO ? LOOP_TO_LINE : LOOP_TO_RADIO, false},
                  {value == LOOPBACK_TO_RADIO ? LOOP_TO_RADIO : LOOP_TO_LINE, value != LOOPBACK_OFF}};
    // A loopback the LIU did not take is refused: the port and its alarms stay as they were.
    if (HW_API_LIUC_set_loopback(port, int(value)) != 0)
        return unexpected("HW_API_LIUC_set_loopback(port, value)", __LINE__);
    // Clearing comes first so that a change of direction does not show both loopbacks at once. A
    // failed clear ends the hook before the new alarm is raised.
    for (const auto &s : steps)
        if (DM_AlarmSetByName(id, s.alarm, 1, s.on ? ALARM_RAISE : ALARM_CLEAR, text) < 0)
            return unexpected("DM_AlarmSetByName(id, LOOPBACK alarm, 1, state, port)", __LINE__);
    return OK;
}

int CABLE_LENGTH_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    // Other line types accept the value without a hardware write, so setting it there is not an
    // error. E1T1_PORT_create_instance inhibits the parameter for the same types, and the two
    // conditions must stay in step.
    if (type != TDM_TYPE_T1 && type != TDM_TYPE_DS3)
        return OK;
    DM_CHECK(HW_API_LIUC_set_cable_length(DM_GetEntityInstance(id), int(value)) != 0, ERROR);
    return OK;
}

int LIU_AIS_set(ENTITY_ID id, int, uint32_t value)
{
    // The value is a word of reasons, and any bit that is set passes 1. The call gets 0 only when
    // the last reason has gone, so clearing one reason of two changes nothing at the LIU.
    if (HW_API_LIUC_set_port_enable(DM_GetEntityInstance(id), value != 0 ? 1 : 0) != 0)
        return unexpected("HW_API_LIUC_set_port_enable(port, value ? TRUE : FALSE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Clock source

int E1T1_PORT_CLOCK_SOURCE_test(ENTITY_ID id, int, uint32_t value)
{
    // Going back to the local clock takes no sync input, so it needs neither a known port nor the
    // conflict check.
    if (value == CLOCK_LOCAL)
        return OK;
    // The sync entity's id is used here for the debug messages, which therefore follow that
    // entity's debug flags and not the port's.
    const ENTITY_ID sync = SYNC_GetId();
    int index = 0;
    if (PORT_GROUP_get_port_index(id, &index) != 1) {
        DM_LogMsg(sync, DBG_CLOCK_TEST,
                  "E1T1_PORT_CLOCK_SOURCE_test - EntityId does not match a known port number \n");
        return ERROR;
    }
    const int port = index + 1;
    // The port that takes the sync clock already, set to it again (the stored configuration
    // applied at start-up): nothing changes, so nothing can conflict.
    uint32_t current = 0, clock_port = 0;
    // Both conditions are needed: the parameter must already say sync, and the group must name
    // this very port as its clock port. If either read fails, the full validation below decides.
    if (DM_IntGetByName(id, CLOCK_SOURCE, 0, &current, DO_MEM) == OK && current == value &&
        DM_IntGet(PORT_GROUP_PATH "/e1t1-sync-clock-port", &clock_port, DO_DEF) == OK &&
        clock_port == uint32_t(port))
        return OK;
    // The validator reports in two ways, a return code for a check that could not be made and this
    // flag for its verdict. A set is allowed only when the code is OK and the flag is above 0.
    int valid = 1;
    if (SYNC_validate_clock_source_cfg(LINE_IF_TYPE, port, LINE_IF_TYPE, &valid) != OK) {
        DM_LogMsg(sync, DBG_CLOCK_TEST, "E1T1_PORT_CLOCK_SOURCE_test: SYNC_validate_clock_source_cfg failure");
        return ERROR;
    }
    return valid > 0 ? OK : ERROR;
}

// Applies an accepted clock source in three steps: the clock routing, the port's admin, then the
// group's record of the clock port. Only a routing failure is returned; the two later steps are
// logged when they fail and the set still succeeds.
int E1T1_PORT_CLOCK_SOURCE_set(ENTITY_ID id, int, uint32_t value)
{
    const ENTITY_ID sync = SYNC_GetId();
    uint32_t old = 0;
    if (DM_IntGetByName(id, CLOCK_SOURCE, 0, &old, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, E1T1_PORT_CLOCK_SOURCE, 0, &old_value, DO_MEM)", __LINE__);
    // This exit protects other ports. If port 3 supplies the clock and port 5 is set from local to
    // local, the steps below would disable port 5 and reset the group's clock port to 0 although
    // port 3 still supplies it.
    if (old == CLOCK_LOCAL && value == CLOCK_LOCAL) {
        DM_LogMsg(sync, DBG_CLOCK_SET, "DEBUG: E1T1_PORT_CLOCK_SOURCE_set: Trying to set Local to Local. Exiting. \n");
        return OK;
    }
    int index = 0;
    // The lookup gives a zero-based index, while the sync calls and the clock-port parameter count
    // from 1, hence the addition below.
    if (PORT_GROUP_get_port_index(id, &index) != 1) {
        DM_LogMsg(sync, DBG_CLOCK_SET,
                  "DEBUG: in E1T1_PORT_CLOCK_SOURCE_test - EntityId does not match to a known port number \n");
        return ERROR;
    }
    const int port = index + 1;
    // The routing goes first, so that a refusal leaves the admin and the group's clock port as
    // they were.
    if (SYNC_ConfigureLvdsToIf(id, LINE_IF_TYPE, port, SYNC_CLOCK_SOURCE_TIME_SLOT, value == CLOCK_SYNC ? 1 : 0) != OK)
        return unexpected("SYNC_ConfigureLvdsToIf(id, E1T1_PORT_TYPE, port, SYNC_CLOCK_SOURCE_TS, value)", __LINE__);
    // A port that stops being the clock input is disabled.
    if (DM_IntSetByName(id, ADMIN, 0, value == CLOCK_SYNC ? PDH_ENABLE : PDH_DISABLE, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, E1T1_PORT_ADMIN, 0, admin, DO_DEF)", __LINE__);
    // Zero means that no port supplies the clock. E1T1_PORT_CLOCK_SOURCE_test compares this
    // parameter with the port number to recognise a setting that is already in force.
    if (DM_IntSet(PORT_GROUP_PATH "/e1t1-sync-clock-port", value == CLOCK_SYNC ? uint32_t(port) : 0, DO_DEF) != OK)
        unexpected("DM_IntSet(PORT_GROUP_E1T1_SYNC_CLOCK_PORT, port, DO_DEF)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The second of the port

// The errors of the second: the port's code violations while it is enabled, none while it
// is disabled.
int E1T1_PORT_compute_cv(ENTITY_ID id, uint16_t *err)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, E1T1_PORT_ADMIN, 0, &admin, DO_DEF)", __LINE__);
    const int port = DM_GetEntityInstance(id);
    // Starts at 0, which is also the answer for a disabled port and for a group without a record.
    // Both count as an error-free second and return OK.
    uint16_t count = 0;
    if (admin == PDH_ENABLE) {
        port_group_user_data *group = PORT_GROUP_user_data(port_group_id);
        if (group == nullptr) {
            DM_CHECK_LINE("port_group_user_data == NULL");
        } else {
            // The lock sits in the group's record because all ports must share the same one; a
            // mutex per port would not keep two ports' counter reads apart.
            std::lock_guard<std::mutex> g(group->cv_lock);
            // On a failed read err is left unwritten, and the PM engine drops the whole second
            // instead of counting it as error-free.
            if (HW_API_E1T1_get_cv_counter(port, &count) != 0)
                return unexpected("HW_API_E1T1_get_cv_counter(port, &cv_counter)", __LINE__);
        }
    }
    DM_LogMsg(id, DBG_CV, "E1T1 PM Debug: Port#%d, CV counter=%d\n", port, int(count));
    *err = count;
    return OK;
}

// 1 when the radio did not carry the port this second: always without a radio, and when the
// latch that says it cannot be read (a second not known to be carried is not counted as
// carried). A latch that stays unreadable is logged when it fails and when it reads again,
// not every second.
int E1T1_PORT_check_availability(ENTITY_ID id, uint16_t *availability)
{
    *availability = 1;
    if (RADIO_is_enabled() != 1)
        return OK;
    const int port = DM_GetEntityInstance(id);
    uint8_t latch = 0;
    const bool read = HW_API_E1T1_get_port_dynamic_allocation_latch(port, &latch) == 0;
    e1_t1_port_user_data *rec = record_of(id);
    // The exchange stores this second's outcome and returns the previous one in a single step.
    // Comparing the two finds the change from readable to unreadable and back, which is what
    // limits the log to one line for each change.
    const bool failed_before = rec != nullptr && rec->latch_unread.exchange(!read);
    if (!read) {
        if (!failed_before)
            log_err("E1T1 port %d: HW_API_E1T1_get_port_dynamic_allocation_latch(port, &latch) failed: its seconds "
                    "count as not carried by the radio until it reads again",
                    port);
        return OK;
    }
    if (failed_before)
        log_notice("E1T1 port %d: the dynamic allocation latch reads again", port);
    *availability = latch;
    return OK;
}

int E1T1_PORT_compute(ENTITY_ID id)
{
    e1_t1_port_user_data *rec = record_of(id);
    DM_CHECK(rec == NULL, ERROR);
    // All counters and the BER window live in the signal record and carry over from one second to
    // the next. A failed tick is logged, yet the callback still returns OK.
    if (PM_SDH_Engine_1_Sec_Tick_Handle(id, &rec->sgl, LINE_PM_15, SIGNAL_DEGRADE, EXCESSIVE_BER) != OK)
        unexpected("PM_SDH_Engine_1_Sec_Tick_Handle(id, &sgl, LINE_PM_15, SIGNAL_DEGRADE, EXCESSIVE_BER)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notifications

int E1T1_clear_AIS_detect(ENTITY_ID id)
{
    // Puts the status back to "not-detected". The parameter has no hooks, so this set is all that
    // a clear involves.
    if (DM_IntSetByName(id, AIS_STATUS, 0, AIS_NOT_DETECTED, DO_DEF) != OK) {
        log_err("E1T1_clear_AIS_detect: Failed to clear the AIS_DETECTION_STATUS");
        return ERROR;
    }
    return OK;
}

int E1T1_PORT_notifications(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int type, void *data)
{
    // Other notification kinds are refused before the record is looked up. An alarm notification
    // passes, but its value reads as 0.
    if (type != NOTIFY_SET && type != NOTIFY_ALARM)
        return ERROR;
    e1_t1_port_user_data *rec = record_of(id);
    DM_CHECK(rec == NULL, ERROR);
    const uint32_t value = set_value(type, data);
    switch (cookie) {
    // The thresholds are copied into the signal record so that the tick each second need not look
    // up the group's parameters. The new limit takes effect at the next BER check.
    case COOKIE_EXBER: rec->sgl.exber_threshold = value; return OK;
    case COOKIE_SD: rec->sgl.sd_threshold = value + SD_THRESHOLD_OFFSET; return OK;
    case COOKIE_ADMIN:
    case COOKIE_AIS_ADMIN:
        // Only a change to disable calls for action. Enabling leaves the detection status as it
        // is.
        if (value != PDH_DISABLE)
            return OK;
        // A port's own disable stops its detection only; the port group's stops every port's.
        if (cookie == COOKIE_ADMIN && sender != id)
            return OK;
        DM_LogMsg(id, DBG_AIS, "E1T1_PORT_COOKIES_AIS_DETECT, Val = %d\n", int(value));
        if (E1T1_clear_AIS_detect(id) != OK) {
            log_err("E1T1_PORT_notifications: AIS detection admin: \t\t\t\t\t\t\t\t\t\tError in E1T1_clear_AIS_detect\r\n");
            return ERROR;
        }
        return OK;
    // Accepted without effect; the subscription table has no row with this cookie.
    case COOKIE_SPARE: return OK;
    default: return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Init and Terminate

const MK_SUBSCRIPTION subscriptions[] = {
    {"port-group", "exber-threshold", COOKIE_EXBER},
    {"port-group", "sd-threshold", COOKIE_SD},
    {E1T1_PORT, ADMIN, COOKIE_ADMIN},
    {"port-group", "ais-detection-admin", COOKIE_AIS_ADMIN},
};

// Fills a record that is not yet attached to the port, so a failed read can return at once and the
// caller simply deletes it.
int setup_record(ENTITY_ID id, e1_t1_port_user_data *rec)
{
    uint32_t exber = 0, sd = 0, type = 0, admin = 0;
    if (DM_IntGet(PORT_GROUP_PATH "/exber-threshold", &exber, DO_DEF) != OK)
        return unexpected("DM_IntGet(PORT_GROUP_EXBER_THRESHOLD, &exber, DO_DEF)", __LINE__);
    if (DM_IntGet(PORT_GROUP_PATH "/sd-threshold", &sd, DO_DEF) != OK)
        return unexpected("DM_IntGet(PORT_GROUP_SD_THRESHOLD, &sd, DO_DEF)", __LINE__);
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, E1T1_PORT_ADMIN, 0, &admin, DO_MEM)", __LINE__);
    PM_SDH_Engine_Signal &s = rec->sgl;
    s.exber_threshold = exber;
    // The same offset as in the notification handler. If the two differed, the signal-degrade
    // limit would move at the first change of the parameter even to the same value.
    s.sd_threshold = sd + SD_THRESHOLD_OFFSET;
    // Every type other than E1 takes the T1 threshold and tables. The two tables and the
    // errored-second threshold must come from the same line type, since they depend on one
    // another's scale of errors.
    const bool e1 = type == TDM_TYPE_E1;
    s.ses_threshold = e1 ? PM_SDH_E1_SES_THRESHOLD : PM_SDH_T1_SES_THRESHOLD;
    s.ber_table_a = e1 ? PM_SDH_E1_BER_TABLE_A : PM_SDH_T1_BER_TABLE_A;
    s.ber_table_b = e1 ? PM_SDH_E1_BER_TABLE_B : PM_SDH_T1_BER_TABLE_B;
    // A port that starts disabled counts no radio unavailability from its first second.
    s.defect = admin == PDH_DISABLE ? PM_SDH_DEFECT_DISABLED : 0;
    // The line starts as available with an empty run, so it takes ten severely errored seconds in
    // a row before unavailable time is counted.
    s.available = 1;
    // The engine knows nothing of ports or hardware; it gets each second's errors and radio
    // availability through these two callbacks.
    s.itf.set_err = E1T1_PORT_compute_cv;
    s.itf.check_availability = E1T1_PORT_check_availability;
    rec->ais = admin == PDH_DISABLE ? E1T1_AIS_PORT_DISABLED : 0;
    return OK;
}

int E1T1_PORT_init(ENTITY_ID id)
{
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("DM_SubscribeParamSet(id, E1T1_PORT)", __LINE__);
    // Until DM_SetUserData succeeds the record belongs to this function, and each failure path
    // deletes it. After that E1T1_PORT_terminate frees it, so the later failure returns must not.
    auto *rec = new (std::nothrow) e1_t1_port_user_data{};
    DM_CHECK(rec == NULL, ERROR);
    if (setup_record(id, rec) != OK) {
        delete rec;
        return ERROR;
    }
    if (DM_SetUserData(id, rec) != OK) {
        delete rec;
        DM_CHECK_LINE("DM_SetUserData(id, e1_t1_port_user_data) != OK");
        return ERROR;
    }
    // A restart ends every loopback.
    if (GLOBAL_IsWarmStart() == 1 && DM_IntSetByName(id, LINE_LOOPBACK, 0, LOOPBACK_OFF, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, E1T1_PORT_LINE_LOOPBACK, 0, LOOPBACK_OFF, DO_DEF)", __LINE__);
    // In a shelf the trails decide the ports' admin and priority: users only read them, and
    // the mate does not copy them.
    if (IDC_BOARD_IsXc() == 1) {
        // Privilege is changed on this port, but the flag is changed on the port type. Every port
        // repeats the flag change, which is harmless because clearing a cleared bit has no effect.
        // Failures here are logged and do not stop the port from starting.
        for (const char *name : {ADMIN, PRIORITY}) {
            if (DM_SetParamPrivilegeByName(id, name, RO_LVL) != OK)
                unexpected("DM_SetParamPrivilegeByName(id, name, RO_LVL)", __LINE__);
            if (DM_SetParamFlag(E1T1_PORT, name, DM_GetParamFlag(E1T1_PORT, name) & ~uint32_t(MATE_SYNC_PARAM)) != OK)
                unexpected("DM_SetParamFlag(E1T1_PORT, name, flags & ~MATE_SYNC_PARAM)", __LINE__);
        }
    }
    return OK;
}

int E1T1_PORT_terminate(ENTITY_ID id)
{
    e1_t1_port_user_data *rec = record_of(id);
    DM_CHECK(rec == NULL, ERROR);
    // Detached before the delete, so that a later lookup finds null and not a freed record.
    DM_SetUserData(id, nullptr);
    delete rec;
    return OK;
}

// ---------------------------------------------------------------------------------------
// PM parameters

int E1T1_PORT_PM_15MIN_INTERVAL_clear(ENTITY_ID id, PARAM_BASE *, void *data)
{
    // With a buffer, just that interval record is zeroed. Without one, the live counters are
    // cleared, since otherwise the next tick would write the old totals back into the current
    // interval.
    if (data != nullptr) {
        std::memset(data, 0, PM_SDH_INTERVAL_SIZE);
        return OK;
    }
    e1_t1_port_user_data *rec = record_of(id);
    DM_CHECK(rec == NULL, ERROR);
    PM_SDH_Engine_15_Min_Clear(&rec->sgl);
    return OK;
}

int E1T1_PORT_line_pm_15_expired(ENTITY_ID id, PARAM_BASE *param)
{
    e1_t1_port_user_data *rec = record_of(id);
    DM_CHECK(rec == NULL, ERROR);
    // Adds the finished quarter to the current day, clears the live counters and pushes the
    // 15-minute history on by one interval.
    return PM_SDH_Engine_15_Min_Tick_Handle(id, &rec->sgl, param->name, LINE_PM_24);
}

int E1T1_PORT_line_pm_24_expired(ENTITY_ID id, PARAM_BASE *param)
{
    // There are no live counters to clear here, because the day's totals are built up in the
    // 24-hour record itself.
    return PM_SDH_Engine_24_Hr_Tick_Handle(id, param->name);
}

int E1T1_PORT_view_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    // The value pointer must refer to a 32-bit integer. An unknown column is logged and returned
    // as a failure.
    if (PM_SDH_Engine_View_Column(data, column, static_cast<uint32_t *>(value)) != OK)
        return unexpected("PM_SDH_Engine_View_Column(data, column, value)", __LINE__);
    return OK;
}

// Both histories store the same record layout, so one formatter serves the quarter and the day.
int view_line_pm(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (PM_SDH_Engine_View_V2_Handle(dir, text, value, len, index, param) != OK)
        return unexpected("PM_SDH_Engine_View_V2_Handle(dir, text, value, len, instance, param)", __LINE__);
    return OK;
}

int E1T1_PORT_view_line_pm_15(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    return view_line_pm(dir, text, value, len, index, param);
}

int E1T1_PORT_view_line_pm_24(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    return view_line_pm(dir, text, value, len, index, param);
}

// ---------------------------------------------------------------------------------------
// The type

const char *const oper_names[] = {"down", "up"};
// The names run upwards from the descriptor's lowest value and not from 0: "enable" is 2 and
// "disable" 3, in line with PDH_ENABLE and PDH_DISABLE. Reordering a list changes what a stored
// number means to the user.
const char *const enable_names[] = {"enable", "disable"};
const char *const priority_names[] = {"low", "high"};
const char *const loopback_names[] = {"off", "loopback-towards-line", "loopback-towards-radio"};
const char *const cable_names[] = {"0-133ft(0-41m)", "133ft-266ft(41m-81m)", "266ft-399ft(81m-122m)",
                                   "399ft-533ft(122m-162m)", "533ft-655ft(162m-200m)"};
const char *const grouped_names[] = {"grouped", "un-grouped"};
const char *const tdm_type_names[] = {"na", "e1", "t1", "ds3", "e3", "stm1"};
const char *const ber_names[] = {"1e-3",  "1e-4",  "1e-5",  "1e-6",  "1e-7",  "1e-8",  "1e-9",  "1e-10",
                                 "1e-11", "1e-12", "1e-13", "1e-14", "1e-15", "1e-16", "1e-17", "1e-18"};
const char *const ais_names[] = {"detected", "not-detected"};
const char *const clock_names[] = {"local", "sync"};

// In these descriptors the first three slots are the set, get and test hooks. The name count must
// match the width of the value range, as with 2 to 17 and 16 names for the BER.
const DM_INT_DESC oper_desc = {nullptr, OPER_STATUS_get, nullptr, 0, 0, 1, 0, 2, oper_names, 0, nullptr};
const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, nullptr, 3, 2, 3, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC priority_desc = {E1T1_PRIORITY_set, nullptr, nullptr, 2, 1, 2, 0, 2, priority_names, 0, nullptr};
const DM_INT_DESC loopback_desc = {LOOPBACK_set, nullptr, nullptr, 1, 1, 3, 0, 3, loopback_names, 0, nullptr};
const DM_INT_DESC cable_desc = {CABLE_LENGTH_set, nullptr, nullptr, 1, 1, 5, 0, 5, cable_names, 0, nullptr};
const DM_INT_DESC grouped_desc = {nullptr, nullptr, nullptr, 1, 1, 2, 0, 2, grouped_names, 0, nullptr};
// The full 32-bit range is allowed because the value is a set of reason bits and not a choice from
// a list.
const DM_INT_DESC liu_ais_desc = {LIU_AIS_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC tdm_type_desc = {nullptr, INTERFACE_TYPE_get, nullptr, 0, 0, 5, 0, 6, tdm_type_names, 0, nullptr};
const DM_INT_DESC ber_desc = {nullptr, E1T1_PORT_BER_get, nullptr, 9, 2, 17, 0, 16, ber_names, 0, nullptr};
const DM_BUFFER_DESC alias_desc = {65, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_INT_DESC ais_desc = {nullptr, nullptr, nullptr, 1, 0, 1, 0, 2, ais_names, 0, nullptr};
const DM_INT_DESC clock_desc = {E1T1_PORT_CLOCK_SOURCE_set, nullptr, E1T1_PORT_CLOCK_SOURCE_test, 0, 0, 1, 0, 2,
                                clock_names, 0, nullptr};

// The admin is not stored: the trails that end on a port set it at every start, and a value
// a store still holds from an earlier release is never read back over theirs.
const MK_PARAM params[] = {
    MK_Int("oper-status", "Operational status", PARAM_GETBYHOOK, RO_LVL, &oper_desc),
    MK_Int(ADMIN, "Port admin", MATE_SYNC_PARAM, OPERATOR_LVL, &admin_desc),
    MK_Int(PRIORITY, "Dynamic e1t1 allocation priority", MATE_SYNC_PARAM, OPERATOR_LVL, &priority_desc),
    MK_Int(LINE_LOOPBACK, "Line loopback", PARAM_SYS_CONFIG, OPERATOR_LVL, &loopback_desc),
    MK_Int(CABLE_LENGTH, "T1 Cable Length", PARAM_PERSISTANCE, OPERATOR_LVL, &cable_desc),
    MK_Int("grouped-state", "Group or Ungrouped state", 0, INTERNAL_LVL, &grouped_desc),
    MK_Int("liu-ais", "Indicates the reasons for transmitting the AIS to LIU", PARAM_GETBYHOOK, INTERNAL_LVL,
           &liu_ais_desc),
    MK_Int("interface-type", "Interface type", PARAM_GETBYHOOK, RO_LVL, &tdm_type_desc),
    MK_Int("port-curr-ber", "E1T1 port current BER", PARAM_GETBYHOOK, RO_LVL, &ber_desc),
    MK_Text("interface-alias", "Interface alias", PARAM_PERSISTANCE, OPERATOR_LVL, &alias_desc),
    MK_Int(AIS_STATUS, "Status of AIS detection on the port", 0, RO_LVL, &ais_desc),
    MK_Int(CLOCK_SOURCE, "clock-source", PARAM_PERSISTANCE | PARAM_NO_CHANGE, OPERATOR_LVL, &clock_desc),
};

const DM_ALARM_DESC alarm_desc = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
// Differs from alarm_desc in the flags alone; the two link traps below use it.
const DM_ALARM_DESC trap_desc = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0,
                                 TRAP_ALARM_FLAGS, nullptr};
const MK_ALARM alarms[] = {
    MK_Alarm(LOSS_OF_SIGNAL, &alarm_desc), MK_Alarm(SIGNAL_DEGRADE, &alarm_desc),
    MK_Alarm(EXCESSIVE_BER, &alarm_desc),  MK_Alarm("unexpected-signal", &alarm_desc),
    MK_Alarm(LOOP_TO_LINE, &alarm_desc),   MK_Alarm(LOOP_TO_RADIO, &alarm_desc),
    MK_Alarm("std-trap-link-up", &trap_desc), MK_Alarm("std-trap-link-down", &trap_desc),
};

// 96 intervals of 900 seconds make up one day of quarters. This history has a clear hook because
// its current interval is backed by live counters.
const DM_PM_DESC pm_15_desc = {PM_SDH_INTERVAL_SIZE, 96, 900, E1T1_PORT_PM_15MIN_INTERVAL_clear,
                               E1T1_PORT_view_column, E1T1_PORT_line_pm_15_expired, 0};
// 30 intervals of 86400 seconds keep thirty days. Unlike the quarters, they carry the persistence
// flag.
const DM_PM_DESC pm_24_desc = {PM_SDH_INTERVAL_SIZE, 30, 86400, nullptr, E1T1_PORT_view_column,
                               E1T1_PORT_line_pm_24_expired, PARAM_PERSISTANCE};
const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm(LINE_PM_15, "Line PM 15 minutes monitoring", RO_LVL, &pm_15_desc), E1T1_PORT_view_line_pm_15),
    MK_Viewer(MK_Pm(LINE_PM_24, "Line PM 24 hours monitoring", RO_LVL, &pm_24_desc), E1T1_PORT_view_line_pm_24),
};

}  // namespace

// Registers the type from the tables above. It has to run before E1T1_PORT_create_instance, which
// creates ports by this type's name.
int E1T1_PORT_create_entity()
{
    return MK_CreateType({E1T1_PORT, "E1t1 port entity", E1T1_PORT_init, E1T1_PORT_terminate, E1T1_PORT_compute,
                          E1T1_PORT_notifications},
                         {{params, alarms}, {pm_params}});
}

int E1T1_PORT_create_instance(ENTITY_ID port_group, int n)
{
    // Stored before the port is created, so that the group can already be found when the new
    // port's callbacks begin to run.
    port_group_id = port_group;
    // Kept signed until the check, because a failure is reported as -1 and would look like a large
    // valid id in the unsigned ENTITY_ID.
    int id = DM_CreateInstance(E1T1_PORT, port_group, n);
    DM_CHECK(id == ERROR, ERROR);
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    // Cable length applies to T1 and DS3 lines only, so the parameter is inhibited on this
    // instance for the rest, including a type that is "na".
    if (type != TDM_TYPE_T1 && type != TDM_TYPE_DS3 && DM_InhibitParam(ENTITY_ID(id), CABLE_LENGTH) != OK)
        return unexpected("DM_InhibitParam(id, E1T1_PORT_CABLE_LENGTH)", __LINE__);
    return id;
}
