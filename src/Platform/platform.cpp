// The platform entity: its parameters, alarms and LEDs, its Init, the power-supply
// supervision of its compute and the notifications it subscribes to.
#include "Platform/Platform.h"
#include "Platform/platform_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// Defines the platform entity and the hooks the engine calls on it. PLATFORM_create_entity
// registers the type with its parameter, alarm and LED tables, and must run before
// PLATFORM_create_instance, which names that type. Init stores the instance id, subscribes to the
// inputs in other modules and records in platform_state whether the board has a second power
// supply. Compute and the xc-role handling both depend on that flag. Each compute turns the two
// GPIO lines into LEDs and alarms, while PLATFORM_notify sorts parameter changes by cookie into
// hiding parameters, recomputing the radio-features flag or re-evaluating the
// incompatible-features alarm.
PlatformState platform_state;

namespace {

const char *const PLATFORM = "platform";
// Stored values of the power-supply alarm admins. ps_admin_desc starts its numbering at ENABLE, so
// the order of admin_names has to follow these two.
constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;
constexpr uint32_t XC_ROLE_EXTENSION = 1;
constexpr int SYSTEM_TEXT_LEN = 256;
constexpr int PRODUCT_NAME_LEN = 100;
const char *const SYSLOG_ON_FILE = "/etc/SYSLOG_ON";

// Subscription cookies: which input of the platform changed.
enum {
    // The values leave this file: PLATFORM_notify hands the cookie on to
    // PLATFORM_handle_incompatible_feature_alarm, so renumbering has to take that function into
    // account.
    COOKIE_XC_ROLE = 1,
    COOKIE_MULTI_RADIO_ADMIN = 2,
    COOKIE_PROTECTION_ADMIN = 3,
    COOKIE_DIVERSITY_TYPE = 4,
    COOKIE_ACM_MODE = 5,
    COOKIE_XPIC_STATUS = 6,
    COOKIE_RFU_MODE = 7,
};

// The line comes in as an argument because __LINE__ written in here would give this function's own
// line for every caller.
void log_unexpected(const char *call, int line) { MK_LogUnexpected("platform", call, line); }

// ---------------------------------------------------------------------------------------
// Hooks

int SYSTEM_DESCRIPTION_get(ENTITY_ID, int, int len, void *dst)
{
    // One byte longer than the read and zeroed, so a name that fills all 100 bytes still ends in a
    // NUL.
    char product[PRODUCT_NAME_LEN + 1] = {};
    if (DM_BufferGet("platform/inventory/product-name", PRODUCT_NAME_LEN, product, DO_MEM) != OK) {
        log_unexpected("DM_BufferGet(INVENTORY_PRODUCT_NAME, DO_MEM)", __LINE__);
        return ERROR;
    }
    // A negative len cast to size_t would become a huge size and let snprintf write past dst.
    if (len <= 0)
        return ERROR;
    // Cuts the text to len with its NUL, so a short buffer gives a shortened description and still
    // OK. A product name of "Product name" reads as "Product name agent".
    snprintf(static_cast<char *>(dst), size_t(len), "%s agent", product);
    return OK;
}

// The LLDP system name and description go to the switching daemons over the bridge's
// handle, and the client's result is the hook's: the engine refuses the set only on -1 (no
// session), so a text the client refuses as too long (-3) is kept but not advertised. A unit
// whose bridge has made no handle keeps the text and sends nothing.
int lldp_text_set(int (*send)(smi_api_client *, const char *), int len, const void *data)
{
    if (azg == nullptr)
        return OK;
    // The engine's data comes with a length, while the client wants a C string. The zeroed extra
    // byte ends it: a len of 300 copies 256 bytes and text[256] stays 0, and a negative len copies
    // nothing and sends an empty string.
    char text[SYSTEM_TEXT_LEN + 1] = {};
    memcpy(text, data, size_t(std::clamp(len, 0, SYSTEM_TEXT_LEN)));
    return send(azg, text);
}

int SYSTEM_NAME_set(ENTITY_ID, int, int len, const void *data)
{
    return lldp_text_set(smi_lldp_set_system_name, len, data);
}

int SYSTEM_DESCRIPTION_set(ENTITY_ID, int, int len, const void *data)
{
    return lldp_text_set(smi_lldp_set_system_description, len, data);
}

// The switch of the debug printouts: "on" leaves a file the start-up scripts look for,
// "stop" ends the printout that runs on the console, "off" takes the file away.
int DEBUG_SYSLOG_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // While entity-state reads 1 the value is accepted with no effect: no file is touched, nothing
    // is killed and nothing is printed.
    uint32_t state = 0, present = 0;
    if (DM_IntGetByName(id, "entity-state", 0, &state, DO_MEM) != OK) {
        log_unexpected("DM_IntGetByName(entity-state)", __LINE__);
        return ERROR;
    }
    if (state == 1)
        return OK;
    // The stored value is taken as the one before this set, so the branches below act on
    // transitions: 0 to 1 creates the file, 1 to 2 ends the printout, 1 or 2 to 0 removes the
    // file. Others, such as 0 to 2 or 2 to 1, do nothing but the sync.
    if (DM_IntGetByName(id, "debug-syslog-admin", 0, &present, DO_MEM) != OK) {
        log_unexpected("DM_IntGetByName(debug-syslog-admin)", __LINE__);
        return ERROR;
    }
    std::string file = unit_path(SYSLOG_ON_FILE);
    if (value == 1 && present == 0) {
        // Only the file's presence counts, so nothing is written to it, and one that is already
        // there is opened as it is. A failure is logged but does not refuse the set.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            log_err("DEBUG_SYSLOG_ADMIN_set: cannot create %s: %s", SYSLOG_ON_FILE, strerror(errno));
        else
            close(fd);
        CMD_printf("Reset the target to apply changes\n");
    } else if (value == 2 && present == 1) {
        // No pid of the printout is kept, so it is found by its process name. The file stays in
        // place; removing it is left to "off".
        const char *const argv[] = {"killall", "tail", nullptr};
        util_run_machine_cmd(argv);
        CMD_printf("SYSLOG print to screen stopped\n");
    } else if (value == 0 && (present == 1 || present == 2)) {
        // A file that is already gone is the wanted result, so ENOENT is not logged.
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            log_err("DEBUG_SYSLOG_ADMIN_set: cannot remove %s: %s", SYSLOG_ON_FILE, strerror(errno));
        CMD_printf("Reset the target to apply changes\n");
    }
    util_sync();
    return OK;
}

int DEBUG_COREDUMP_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // Only the soft limit moves between 0 and unlimited. The hard limit stays unlimited, because a
    // process that lowers it needs privilege to raise it again, and a later "on" would then fail.
    // The limit holds for the whole process and is inherited by the children it starts afterwards.
    struct rlimit limit = {value == 1 ? RLIM_INFINITY : 0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
        log_err("DEBUG_COREDUMP_ADMIN_set: setrlimit: %s", strerror(errno));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Parameters

const DM_BUFFER_DESC system_text_desc = {SYSTEM_TEXT_LEN, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_BUFFER_DESC system_name_desc = {SYSTEM_TEXT_LEN, SYSTEM_NAME_set, nullptr, nullptr, "", 0, nullptr};
// Both hooks are set: a read gets the text that SYSTEM_DESCRIPTION_get builds from the product
// name.
const DM_BUFFER_DESC description_desc = {SYSTEM_TEXT_LEN, SYSTEM_DESCRIPTION_set, SYSTEM_DESCRIPTION_get, nullptr,
                                         "ZORVA NB+", 0, nullptr};
const DM_BUFFER_DESC longitude_desc = {16, nullptr, nullptr, nullptr, "n0", 0, nullptr};
const DM_BUFFER_DESC latitude_desc = {16, nullptr, nullptr, nullptr, "e0", 0, nullptr};
// Default and both bounds are 3, so no other value fits. RFC 3418 adds 2^(L-1) for each layer L
// served: 2^0 + 2^1 = 3 stands for layers 1 and 2.
const DM_INT_DESC services_desc = {nullptr, nullptr, nullptr, 3, 3, 3, 1, 0, nullptr, 0, nullptr};
// The position is the value DEBUG_SYSLOG_ADMIN_set compares with: 0 off, 1 on, 2 stop. A new name
// belongs at the end.
const char *const syslog_names[] = {"off", "on", "stop"};
const DM_INT_DESC syslog_desc = {DEBUG_SYSLOG_ADMIN_set, nullptr, nullptr, 0, 0, 0, 0, 3, syslog_names, 0, nullptr};
const char *const off_on_names[] = {"off", "on"};
const DM_INT_DESC coredump_desc = {DEBUG_COREDUMP_ADMIN_set, nullptr, nullptr, 0, 0, 0, 0, 2, off_on_names, 0,
                                   nullptr};
const DM_INT_DESC u32_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const char *const admin_names[] = {"enable", "disable"};
const DM_INT_DESC ps_admin_desc = {nullptr, nullptr, nullptr, ENABLE, ENABLE, 0, 0, 2, admin_names, 0, nullptr};

// Compares the 4 raw bytes of an item, the item size given in the list's row. This tells
// requesters apart, but the order is by bytes and not by number: on a little-endian host 256 (00
// 01 00 00) sorts before 1 (01 00 00 00).
int compare_requester(const void *a, const void *b) { return memcmp(a, b, 4); }
const DM_LIST_DESC reset_list_desc = {compare_requester, LIST_FULL_GROW, 0};

constexpr MK_PARAM text_row(const char *name, const char *info, uint32_t flags, const DM_BUFFER_DESC *desc)
{
    return MK_Text(name, info, flags, OPERATOR_LVL, desc);
}

// Several of these names are repeated as plain strings elsewhere: in PS_INPUTS, in the lists of
// handle_xc_role and in the path PLATFORM_GetNumberOfPhysicalPdhPorts reads. A rename has to reach
// them too, since the compiler cannot notice a mismatch.
const MK_PARAM platform_params[] = {
    text_row("system-name", "System name", PARAM_PERSISTANCE | MATE_SYNC_PARAM, &system_name_desc),
    MK_Int("system-services", "Number of services as provided by the system according to the rfc3418",
           PARAM_PERSISTANCE, RO_LVL, &services_desc),
    MK_Text("system-description", "System description", PARAM_GETBYHOOK, RO_LVL, &description_desc),
    text_row("system-contact-person", "System contact person", PARAM_PERSISTANCE, &system_text_desc),
    text_row("system-location", "System location", PARAM_PERSISTANCE, &system_text_desc),
    text_row("system-location-bay", "System location bay", PARAM_PERSISTANCE, &system_text_desc),
    text_row("system-location-shelf", "System location shelf", PARAM_PERSISTANCE, &system_text_desc),
    MK_Int("debug-syslog-admin", "SYSLOG printouts for debugging", PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL,
           &syslog_desc),
    MK_Int("debug-coredump-admin", "Core dump file for debugging", PARAM_PERSISTANCE, INTERNAL_LVL, &coredump_desc),
    text_row("longitude", "Unit's longitude coordinate", PARAM_PERSISTANCE, &longitude_desc),
    text_row("latitude", "Unit's latitude coordinate", PARAM_PERSISTANCE, &latitude_desc),
    MK_Int("max-physical-ports", "Max number of physical PDS ports", 0, RO_LVL, &u32_desc),
    MK_Int("max-physical-sdh-ports", "Max number of physical SDH ports", 0, RO_LVL, &u32_desc),
    MK_Int("max-pw-tdm-ports", "Max number of PW TDM ports", 0, INTERNAL_LVL, &u32_desc),
    MK_Int("lan-id", "Lan segment id", PARAM_PERSISTANCE, OPERATOR_LVL, &u32_desc),
    text_row("slot-label", "Slot Label", PARAM_PERSISTANCE | MATE_SYNC_PARAM, &system_text_desc),
    MK_Int("power-supply-1-alarm-admin", "power-supply-1-alarm-admin", PARAM_PERSISTANCE, OPERATOR_LVL,
           &ps_admin_desc),
    MK_Int("power-supply-2-alarm-admin", "power-supply-2-alarm-admin", PARAM_PERSISTANCE, OPERATOR_LVL,
           &ps_admin_desc),
    MK_List(RESET_REQUIRED_LIST, "Reset required list", 4, 50, INTERNAL_LVL, PARAM_NON_PERSISTANCE,
            &reset_list_desc),
};

// Severity warning with traps; the texts are the description file's.
const DM_ALARM_DESC warning_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 1, 1, 0, 0, nullptr,
                                    nullptr, nullptr, 0, 0, 0, nullptr};

// The incompatible-features alarm has INCOMPATIBLE_PAIRS instances, one for each feature pair. The
// supply alarms take their names from PS_INPUTS, the same table compute_input sets them through.
const MK_ALARM platform_alarms[] = {
    MK_Alarm(PS_INPUTS[0].alarm, &warning_desc),
    MK_Alarm(PS_INPUTS[1].alarm, &warning_desc),
    MK_Alarm(SYSTEM_RESET_REQUIRED, &warning_desc),
    MK_Alarm(INCOMPATIBLE_FEATURES, &warning_desc, INCOMPATIBLE_PAIRS),
};

const MK_PARAM platform_leds[] = {
    MK_Led(PS_INPUTS[0].led, PS_INPUTS[0].led, RO_LVL, nullptr),
    MK_Led(PS_INPUTS[1].led, PS_INPUTS[1].led, RO_LVL, nullptr),
};

// ---------------------------------------------------------------------------------------
// Init

// Inputs of modules the unit does not have never change, so their subscriptions are left out.
int PLATFORM_InitSubscribe(ENTITY_ID id)
{
    // The cookie is all PLATFORM_notify uses to tell the inputs apart, so a new row needs a case
    // there, or its notifications are logged and refused.
    static const MK_SUBSCRIPTION subs[] = {
        {"idc-board", "xc-role", COOKIE_XC_ROLE},
        {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
        {"multi-radio", "admin", COOKIE_MULTI_RADIO_ADMIN, "platform/multi-radio"},
        {"radio-diversity", "radio-diversity-type", COOKIE_DIVERSITY_TYPE},
        {"mrmc", "operation-mode", COOKIE_ACM_MODE},
        {"xpic", "xpic-status", COOKIE_XPIC_STATUS},
        {"rfu", "rfu-mode", COOKIE_RFU_MODE},
    };
    if (MK_Subscribe(id, subs) != OK) {
        log_unexpected("DM_SubscribeParamSet", __LINE__);
        return ERROR;
    }
    return OK;
}

// Only a failed subscription fails Init; the other errors are logged and passed over. That early
// return leaves dual_power at 0, so compute does nothing, and leaves the reset marker untouched.
int PLATFORM_init(ENTITY_ID id)
{
    PlatformState &s = platform_state;
    s.id = id;
    if (DM_IntSetByName(id, "entity-ver", 0, 1, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName(entity-ver)", __LINE__);
    if (PLATFORM_InitSubscribe(id) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    // Starts at 0 so that a failed query which writes nothing counts as a board without a second
    // supply.
    uint32_t dual = 0;
    if (INVENTORY_IsDualPowerSupported(&dual) != OK)
        log_err("ERROR in PLATFORM_init - failed in INVENTORY_IsDualPowerSupported\n");
    s.dual_power = dual;
    // Without a second supply neither input is supervised, the first included: both alarms are
    // masked here and PLATFORM_compute returns before reading a line.
    if (dual == 0) {
        if (DM_AlarmMaskByName(id, PS_INPUTS[0].alarm, 1, FORCE_MASK) != OK)
            log_err("ERROR in PLATFORM_init - failed in masking PS1_UNDER_VOLTAGE_CONDITION_ALARM \n");
        if (DM_AlarmMaskByName(id, PS_INPUTS[1].alarm, 1, FORCE_MASK) != OK)
            log_err("ERROR in PLATFORM_init - failed in masking PS2_UNDER_VOLTAGE_CONDITION_ALARM \n");
    }
    // A cold reset undoes the irreversible changes: their marker goes.
    if (GLOBAL_IsWarmStart() == 0) {
        // Mode "w" empties the marker, or creates it empty, rather than deleting it; "e" keeps the
        // descriptor from programs started meanwhile. After a warm start the content is kept, so
        // the need for a cold reset is not forgotten.
        FILE *f = fopen(unit_path(RESET_MARKER_FILE).c_str(), "we");
        if (f == nullptr)
            log_err("Error opening file");
        else
            fclose(f);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Power-supply supervision

void compute_input(ENTITY_ID id, const PsInput &in)
{
    // A negative level is a failed read, not a state of the supply, so LED and alarm keep what the
    // last good pass gave them.
    int level = gpioGet(in.gpio);
    if (level < 0) {
        log_err("ERROR in PLATFORM_compute_%s - failed to read GPIO line \n", in.tag);
        return;
    }
    // The LED follows the line alone, whatever the admin says: 0 is green, 1 (under-voltage) is
    // gray.
    if (DM_LedSetByName(id, in.led, 1, level != 0 ? COLOR_GRAY : COLOR_GREEN) != OK)
        log_err("ERROR in PLATFORM_compute_%s - failed in DM_LedSetByName \n", in.tag);
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, in.admin, 0, &admin, DO_DEF) != OK) {
        log_err("ERROR in PLATFORM_compute_%s - failed in DM_IntGetByName \n", in.tag);
        // Set again because the failed read may have written to admin. An unreadable admin thus
        // counts as disabled and clears the alarm.
        admin = DISABLE;
    }
    // Worked out anew on each pass, so disabling the admin clears a raised alarm at the next
    // compute. Level 1 with admin 2 raises; level 1 with admin 3 clears, though the LED stays
    // gray.
    int raised = admin == ENABLE && level != 0 ? ALARM_RAISE : ALARM_CLEAR;
    if (DM_AlarmSetByName(id, in.alarm, 1, raised) != OK)
        log_err("ERROR in PLATFORM_compute_%s - failed in DM_AlarmSetByName \n", in.tag);
}

int PLATFORM_compute(ENTITY_ID id)
{
    if (platform_state.dual_power == 0)
        return OK;
    for (const PsInput &in : PS_INPUTS)
        compute_input(id, in);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notifications

const bool INHIBIT = true, UNINHIBIT = false;

// Callback for DM_DoAll, which passes arg through untyped: it must point to a bool, true to hide
// and false to show.
int set_param_inhibit(ENTITY_ID id, const char *name, int, void *arg)
{
    bool inhibit = *static_cast<const bool *>(arg);
    int err = inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
    if (err != OK)
        log_err("FAIL::%s - (%s)::%d", name, inhibit ? "DM_InhibitParam" : "DM_UninhibitParam", __LINE__);
    return err;
}

// Goes on after a failure so that one bad name does not keep the rest from being switched; the
// result is ERROR if at least one failed.
int set_inhibit(ENTITY_ID id, const char *const *names, size_t count, bool inhibit)
{
    int result = OK;
    for (size_t i = 0; i < count; i++)
        if ((inhibit ? DM_InhibitParam(id, names[i]) : DM_UninhibitParam(id, names[i])) != OK) {
            log_unexpected(inhibit ? "DM_InhibitParam(id, name)" : "DM_UninhibitParam(id, name)", __LINE__);
            result = ERROR;
        }
    return result;
}

// The inputs of the second power supply that a board without one does not show.
const char *const power_supply_params[] = {"power-supply-1-alarm-admin", "power-supply-2-alarm-admin",
                                           "under-voltage-condition-ps-1", "under-voltage-condition-ps-2",
                                           "ps1-led", "ps2-led"};
constexpr size_t POWER_SUPPLY_PARAMS = sizeof power_supply_params / sizeof power_supply_params[0];

// An extension board of a shelf shows only what identifies it; the others show all but
// the power-supply inputs they lack.
int handle_xc_role(ENTITY_ID id, uint32_t role)
{
    static const char *const extension_params[] = {"slot-label",         "max-physical-ports", "max-physical-sdh-ports",
                                                   "system-description", "system-contact-person", "system-name",
                                                   "system-location",    "system-services"};
    static const char *const unit_alarms[] = {SYSTEM_RESET_REQUIRED, INCOMPATIBLE_FEATURES};
    const bool dual = platform_state.dual_power != 0;
    if (role == XC_ROLE_EXTENSION) {
        // Hides everything first and then shows the chosen names; the other way round, this step
        // would hide them again. The const_cast only fits the callback's untyped argument, which
        // set_param_inhibit reads and never writes.
        if (DM_DoAll(id, 0, 0, const_cast<bool *>(&INHIBIT), set_param_inhibit) != OK) {
            log_unexpected("DM_DoAll(id, 0, 0, INHIBIT, set_param_inhibit)", __LINE__);
            return ERROR;
        }
        // The lists are shown in turn and the first one that fails ends the chain, leaving the
        // later lists hidden. The supply inputs are shown only where Init found a second supply.
        if (set_inhibit(id, extension_params, sizeof extension_params / sizeof extension_params[0], false) != OK ||
            (dual && set_inhibit(id, power_supply_params, POWER_SUPPLY_PARAMS, false) != OK) ||
            set_inhibit(id, unit_alarms, 2, false) != OK)
            return ERROR;
        return OK;
    }
    // Shows everything before hiding, so a unit that was an extension until now gets back all that
    // role had hidden. Only then are the supply inputs taken away from a board without a second
    // supply.
    if (DM_DoAll(id, 0, 0, const_cast<bool *>(&UNINHIBIT), set_param_inhibit) != OK) {
        log_unexpected("DM_DoAll(id, 0, 0, UNINHIBIT, set_param_inhibit)", __LINE__);
        return ERROR;
    }
    if (!dual && set_inhibit(id, power_supply_params, POWER_SUPPLY_PARAMS, true) != OK)
        return ERROR;
    return OK;
}

int PLATFORM_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET) {
        log_err("function recived unexpected Msg Type- file:%s, line:%d\n", "platform", __LINE__);
        return ERROR;
    }
    auto *set = static_cast<DM_NotifySet *>(data);
    // The value is read as 4 bytes below, so shorter data is refused rather than read past its
    // end.
    if (set == nullptr || set->data == nullptr || set->len < 4) {
        log_err("function recived unexpected pointer value- file:%s, line:%d\n", "platform", __LINE__);
        return ERROR;
    }
    uint32_t value = 0;
    // Copied rather than read through a cast pointer, as data carries no promise of alignment for
    // a uint32_t.
    memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case COOKIE_XC_ROLE:
        // A role change is acted on only when bit 0 of the flags is set; without it nothing is
        // hidden or shown. The other cookies do not look at the flags.
        if ((set->flags & 1) == 0) {
            log_err("function recived notify in unexpected stage- file:%s, line:%d\n", "platform", __LINE__);
            return ERROR;
        }
        return handle_xc_role(dst, value);
    case COOKIE_PROTECTION_ADMIN:
        // The new admin is passed by pointer so the recompute uses the notified value, while the
        // null makes it read the diversity type itself. A failure here returns before the alarm is
        // evaluated. With the radio not enabled only the recompute is skipped.
        if (RADIO_is_enabled() == 1 && PLATFORM_protection_handle_radio_features(&value, nullptr) != OK) {
            log_unexpected("PLATFORM_protection_handle_radio_features(&value, NULL)", __LINE__);
            return ERROR;
        }
        return PLATFORM_handle_incompatible_feature_alarm(dst, cookie, value);
    case COOKIE_MULTI_RADIO_ADMIN:
    case COOKIE_DIVERSITY_TYPE:
    case COOKIE_ACM_MODE:
    case COOKIE_XPIC_STATUS:
    case COOKIE_RFU_MODE:
        return PLATFORM_handle_incompatible_feature_alarm(dst, cookie, value);
    default:
        log_err("function recived unexpected cookie- file:%s, line:%d\n", "platform", __LINE__);
        return ERROR;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public

int PLATFORM_create_entity()
{
    // Without the type there is nothing to make an instance of, so this failure is returned,
    // unlike one from the alarm and LED rows below.
    if (MK_CreateType({PLATFORM, "Platform", PLATFORM_init, nullptr, PLATFORM_compute, PLATFORM_notify},
                      {{platform_params}}) != OK)
        return ERROR;
    // The unit comes up without a power-supply alarm or LED rather than without its platform.
    MK_CreateRows(PLATFORM, {{{}, platform_alarms}, {platform_leds}});
    return OK;
}

int PLATFORM_create_instance(ENTITY_ID parent) { return DM_CreateInstance(PLATFORM, parent, 0); }

// A result of 0 can mean no ports or a failed read; callers cannot tell the two apart.
uint32_t PLATFORM_GetNumberOfPhysicalPdhPorts()
{
    uint32_t ports = 0;
    if (DM_IntGet("/platform/max-physical-ports", &ports, DO_DEF) != OK)
        return 0;
    return ports;
}
