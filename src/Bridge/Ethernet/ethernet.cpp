// "/interfaces/ethernet": the settings of the whole Ethernet side. Which faults shut the user
// port (the gbe mute override, handed to the consecutive actions through the queue), the ACM
// profile below which Ethernet is shut, the synchronous-Ethernet clock source and its alarm,
// and the two commands through which operators set and read the mute override.
#include "Bridge/Ethernet/Ethernet.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Inventory/Inventory.h"
#include "Multi_Radio/Multi_Radio.h"
#include "Radio/Radio.h"
#include "Sync/Sync.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>

namespace {

const char *const ETHERNET = "ethernet";
const char *const MODULE_FILE = "../Bridge/Ethernet";
const char *const MULTI_RADIO_PATH = "/platform/multi-radio";
// This is also the starting value wherever the admin is read, so a unit without multi-radio takes
// the same path as one with it disabled.
constexpr uint32_t MULTI_RADIO_DISABLED = 3;
// The override is a sum of these bits. MUTE_NO_LOCAL_LOC narrows MUTE_LOCAL instead of adding a
// fault: 1 is "lof-loc", while 1 + 8 = 9 is "lof", and 9 + 4 = 13 is "lof-remote".
constexpr uint32_t MUTE_LOCAL = 0x1, MUTE_EXBER = 0x2, MUTE_REMOTE = 0x4, MUTE_NO_LOCAL_LOC = 0x8;
constexpr int DM_ERR_OPTION_NOT_ALLOWED = 5000, DM_ERR_SYNC_REGENERATOR = 9213;
constexpr uint32_t REGENERATOR_ENABLED = 2, MRMC_ADAPTIVE = 2;
constexpr uint32_t DEBUG_SYNC = 0x20000000;
// Each cookie ties a row of the subscriptions table to its case in ETHERNET_notifications; a new
// subscription needs both.
enum : uint32_t { COOKIE_PROTECTION_MODE = 13, COOKIE_RADIO_STATUS = 22, COOKIE_MULTI_RADIO_ADMIN = 23 };

// Indexed by the override value, so 11 finds "lof-excber". The position of each entry matters,
// including those that are not user options.
const char *const MUTE_NAMES[] = {"none", "lof-loc", "", "lof-loc-excber", "", "lof-loc-remote", "",
                                  "lof-loc-excber-remote", "", "lof", "", "lof-excber", "", "lof-remote", "",
                                  "lof-excber-remote"};
// The user options in their order, their values and the descriptions "show" prints.
struct MuteOption {
    const char *name;
    uint32_t value;
    const char *description;
};
// Help, completion and the set command all go through this table, and "show" looks the value up in
// it. Apart from 0, each value contains MUTE_LOCAL. The names must agree with MUTE_NAMES at the
// same value.
const MuteOption MUTE_OPTIONS[] = {
    {"none", 0, "No override"},
    {"lof-loc", 1, "On local LOF, link ID mismatch or local LOC"},
    {"lof-loc-excber", 3, "On local LOF, link ID mismatch, local LOC or local ExcBER"},
    {"lof-loc-remote", 5, "On local LOF, link ID mismatch, local LOC or remote fault"},
    {"lof-loc-excber-remote", 7, "On local LOF, link ID mismatch, local LOC, local ExcBER or remote fault"},
    {"lof", 9, "On local LOF or link ID mismatch"},
    {"lof-excber", 11, "On local LOF, link ID mismatch or local ExcBER"},
    {"lof-remote", 13, "On local LOF, link ID mismatch or remote fault"},
    {"lof-excber-remote", 15, "On local LOF, link ID mismatch, local ExcBER or remote fault"},
};
constexpr int MUTE_OPTION_COUNT = int(sizeof MUTE_OPTIONS / sizeof MUTE_OPTIONS[0]);
const char *const PROFILE_NAMES[] = {"profile-0",  "profile-1",  "profile-2",  "profile-3",  "profile-4",  "profile-5",
                                     "profile-6",  "profile-7",  "profile-8",  "profile-9",  "profile-10", "profile-11",
                                     "profile-12", "profile-13", "profile-14", "profile-15"};
const char *const CLOCK_SOURCE_NAMES[] = {"local", "sync"};

// Logs the failed call under this module's name and hands back the logger's result, so callers can
// return it directly.
int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

// Reads an internal integer whatever the caller's privilege.
int read_internal(const char *path, uint32_t *value)
{
    int old = DM_SetPrivilege(4);
    int rc = DM_IntGet(path, value, DO_DEF);
    DM_SetPrivilege(old);
    return rc;
}

// The entity's presence is what tells a unit with multi-radio from one without.
bool has_multi_radio()
{
    ENTITY_ID id = 0;
    return DM_EntityFind(MULTI_RADIO_PATH, &id) == OK;
}

// The multi-radio admin, 3 (disabled) on a unit without multi-radio; -1 when unreadable.
int multi_radio_admin(uint32_t *admin)
{
    *admin = MULTI_RADIO_DISABLED;
    return has_multi_radio() ? read_internal("/platform/multi-radio/admin", admin) : OK;
}

// 1 allowed, 0 refused, -1 unreadable (callers treat it as allowed).
int is_gbe_mute_option_allowed(uint32_t value)
{
    uint32_t application = 0, mr = MULTI_RADIO_DISABLED;
    // If either setting cannot be read there is no basis for a refusal, which is why callers
    // compare with 0 and do not test for success.
    if (bridge_actual_application(&application) != OK || multi_radio_admin(&mr) != OK)
        return ERROR;
    bool single_pipe = application == APPLICATION_SINGLE_PIPE;
    if (mr != MULTI_RADIO_DISABLED) {
        // With multi-radio on, a remote-fault option survives only in single pipe and only in its
        // local-LOC form: 5 passes there, 13 is refused.
        if ((value & MUTE_REMOTE) != 0 && !(single_pipe && (value & MUTE_NO_LOCAL_LOC) == 0))
            return 0;
        // ExcBER options are refused under multi-radio whatever the application.
        if ((value & MUTE_EXBER) != 0)
            return 0;
    }
    // True for options that react to local LOC, which need single pipe. In other applications 1 is
    // refused, but 9 passes because its bit 8 takes the LOC out.
    bool local_loc = (value & (MUTE_LOCAL | MUTE_NO_LOCAL_LOC)) == MUTE_LOCAL;
    return single_pipe || !local_loc ? 1 : 0;
}

// Set hook of "gbe-mute-override". Before the entity is ready the value is accepted without being
// passed on.
int GBE_MUTE_OVERRIDE_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    DM_LogMsg(BRIDGE_get_id(), 0, "%s: Override configuration changed 0x%x\n", "bridge", value);
    // The clear message goes out before the new override is handed over; if it cannot be sent, the
    // override is not passed on at all.
    if (BRIDGE_send_int_msg(CONSECUTIVE_FORCE_CLEAR, LOCAL_IDU, LCL2RMT_ALL, 0) != OK)
        return unexpected("BRIDGE_send_int_msg(CONSECUTIVE_FORCE_CLEAR, LOCAL_IDU, LCL2RMT_ALL, 0)", __LINE__);
    BRIDGE_set_gbe_mute_override(value);
    return OK;
}

// The actual override is worked out at each read from the configured value and the current radio
// setup, so there is no stored copy to keep in step.
int ACTUAL_GBE_MUTE_OVERRIDE_get(ENTITY_ID, int, uint32_t *value)
{
    return ETHERNET_get_actual_gbe_mute_override(value);
}

int ACM_ETHERNET_THRESHOLD_get(ENTITY_ID id, int, uint32_t *value)
{
    // In these cases the read succeeds and value keeps whatever the caller had in it.
    if (GLOBAL_IsEntityReady(id) != 1 || !MK_UnitHas("mrmc", "eth-shutdown-threshold-profile"))
        return OK;
    return read_internal("/radio/mrmc/eth-shutdown-threshold-profile", value);
}

// Test hook of "clock-source". Local (0) is accepted at once; sync has to pass the regenerator
// check and then the synchronisation module's own validation.
int CLOCK_SOURCE_test(ENTITY_ID, int, uint32_t value)
{
    ENTITY_ID sync = 0;
    bool has_sync = DM_EntityFind("/interfaces/sync", &sync) == OK;
    if (has_sync)
        DM_LogMsg(sync, DEBUG_SYNC, "\nDEBUG: Ethernet CLOCK_SOURCE_test - Clock Source %d \n", int(value));
    if (value == 0)
        return OK;
    uint32_t regenerator = 0;
    // The order matters: the admin is read only where the entity and the parameter exist. If the
    // read fails, the regenerator does not block the change and the validation below decides.
    if (has_sync && MK_UnitHas("sync", "sync-source-regenerator-admin") &&
        read_internal("/interfaces/sync/sync-source-regenerator-admin", &regenerator) == OK &&
        regenerator == REGENERATOR_ENABLED) {
        DM_ErrnoSet(DM_ERR_SYNC_REGENERATOR);
        return ERROR;
    }
    // The synchronisation module validates an Ethernet clock source; without it none is valid.
    int verdict = 1;
    // The call's result and the verdict are separate answers. A failed call is logged and refused;
    // a successful call with a verdict other than 1 is refused without a log entry.
    if (!has_sync || SYNC_validate_clock_source_cfg(SYNC_IF_TYPE_ETH, 0, -1, &verdict) != OK) {
        log_err("CLOCK_SOURCE_test: SYNC_validate_clock_source_cfg failure");
        return ERROR;
    }
    return verdict == 1 ? OK : ERROR;
}

// Set hook of "clock-source", working from the hardware outwards: clock source, then the LVDS time
// slot, then port auto-negotiation. A failure in the first two stops it, and steps already done
// are not undone.
int CLOCK_SOURCE_set(ENTITY_ID id, int, uint32_t value)
{
    ENTITY_ID sync = 0;
    if (DM_EntityFind("/interfaces/sync", &sync) == OK)
        DM_LogMsg(sync, DEBUG_SYNC, "\nDEBUG: Ethernet CLOCK_SOURCE_set - Clock Source %d \n", int(value));
    if (HW_API_XC_set_ethernet_clock_source(value > 0 ? 1 : 0) != OK) {
        log_err("ERROR in  Ethernet CLOCK_SOURCE_set failed in HW_API_XC_set_ethernet_clock_source\n");
        return ERROR;
    }
    if (SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_ETH, 0, SYNC_CLOCK_SOURCE_TIME_SLOT, value > 0 ? 1 : 0) != OK)
        return ERROR;
    for (int port = 1; port <= 2; ++port) {
        // This id hides the function's own id inside the loop. Both 0 and -1 are taken as no such
        // port, and the port is skipped.
        ENTITY_ID id = BRIDGE_get_port_id(port);
        if (id == 0 || id == ENTITY_ID(-1) || !MK_UnitHas("eth-port", "auto-negotiation-mode"))
            continue;
        // Auto-negotiation mode follows the source: 1 for sync, 0 for local. A port that refuses
        // is logged only, so the other port is still set and the clock change stands.
        if (DM_IntSetByName(id, "auto-negotiation-mode", 0, value == 1 ? 1 : 0, DO_DEF) != OK)
            log_err("ERROR: Ethernet CLOCK_SOURCE_set - Failed on DM_Intset(ETH_PORT(%d)/AUTO_NEGOTIATION_MODE)", port);
    }
    return OK;
}

// Callers pass what their notification told them and leave the rest to be looked up: a negative
// radio_enabled asks the radio, and have_mr_admin of 0 reads the admin.
int inhibit_commands(ENTITY_ID id, int radio_enabled, int have_mr_admin, uint32_t mr_admin)
{
    if (radio_enabled < 0)
        radio_enabled = RADIO_is_enabled();
    // An unreadable admin counts as disabled, so the unit is not taken for a slave.
    if (!have_mr_admin && multi_radio_admin(&mr_admin) != OK)
        mr_admin = MULTI_RADIO_DISABLED;
    bool slave = mr_admin != MULTI_RADIO_DISABLED && MULTI_RADIO_is_master_unit() == 0;
    uint32_t protection_admin = 3;
    bridge_protection_admin(&protection_admin);
    // The commands are hidden while the radio is disabled, and on a multi-radio slave unless the
    // protection admin is 5. The result is applied both ways, so a later notification with 0
    // brings them back.
    int inhibit = radio_enabled == 0 || (slave && protection_admin != 5) ? 1 : 0;
    for (const char *cmd : {"set-gbe-mute-override", "show-gbe-mute-override"})
        if (CMD_CommandInhibit(id, cmd, inhibit) != OK)
            return unexpected("CMD_CommandInhibit(id, cmd, inhibit)", __LINE__);
    return OK;
}


// Handles the three subscribed changes. The radio and multi-radio cases both end in
// inhibit_commands, because whether the mute commands are available depends on the two together.
int ETHERNET_notifications(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int type, void *data)
{
    uint32_t value = 0;
    switch (cookie) {
    case COOKIE_PROTECTION_MODE:
        if (!bridge_notified_value(data, &value))
            return ERROR;
        return DM_AlarmMaskByName(id, "eth-clock-source-signal-failure", 1, value != 0 ? -1 : -2);
    case COOKIE_RADIO_STATUS: {
        int enabled = RADIO_is_enabled();
        // The inhibit flag travels inside the data pointer: 1 when the radio is disabled,
        // otherwise 0, which is a null pointer.
        for (const char *name : {"gbe-mute-override", "acm-ethernet-threshold"})
            BRIDGE_inhibit_parameters_handler(id, name, 1, reinterpret_cast<void *>(intptr_t(enabled == 0)));
        uint32_t mode = 0;
        ENTITY_ID mrmc = 0;
        // Only an enabled radio in adaptive mode reaches the call, and its null pointer is the
        // flag 0, which lifts the inhibition of the profile parameter. The checks run from cheap
        // to specific, so the mode is read only where it exists.
        if (enabled != 0 && MK_UnitHas("mrmc", "operation-mode") && DM_EntityFind("/radio/mrmc", &mrmc) == OK &&
            read_internal("/radio/mrmc/operation-mode", &mode) == OK && mode == MRMC_ADAPTIVE)
            BRIDGE_inhibit_parameters_handler(mrmc, "eth-shutdown-threshold-profile", 1, nullptr);
        return inhibit_commands(id, enabled, 0, 0);
    }
    case COOKIE_MULTI_RADIO_ADMIN:
        if (!bridge_notified_value(data, &value))
            return ERROR;
        // This notification carries the new admin but says nothing of the radio, hence the -1.
        return inhibit_commands(id, -1, 1, value);
    default:
        log_err("ETHERNET_notifications unknown sender=%d, type=%d Cookie=%d\r\n", int(sender), type, int(cookie));
        return ERROR;
    }
}

const MK_SUBSCRIPTION subscriptions[] = {
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"radio", "radio-if-interface-operational-status", COOKIE_RADIO_STATUS},
    {"multi-radio", "admin", COOKIE_MULTI_RADIO_ADMIN, "platform/multi-radio"},
};

// Support for synchronous Ethernet is assumed unless the inventory clearly denies it, so a failed
// query leaves "clock-source" available.
int ETHERNET_init(ENTITY_ID id)
{
    uint32_t supported = 1;
    if (INVENTORY_IsSyncEthSupported(&supported) != OK) {
        log_err("ERROR: ETHERNET_init :INVENTORY_IsSyncEthSupported has failed");
        supported = 1;
    }
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    // Without support the parameter is hidden and its value held at local. DO_MEM is given without
    // the DO_HOOK used elsewhere for running the set hook.
    if (supported == 0) {
        DM_InhibitParam(id, "clock-source");
        DM_IntSetByName(id, "clock-source", 0, 0, DO_MEM);
    }
    return OK;
}

// ----- commands

int set_gbe_mute_override_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        // The option list is shown only directly after the command name; further along, nothing is
        // left to type.
        if (argc != 2)
            return CMD_printf("<cr>\n");
        const char *words[MUTE_OPTION_COUNT], *help[MUTE_OPTION_COUNT];
        int n = 0;
        // Comparing with 0 keeps options whose check could not be made (-1). The arrays are sized
        // for the full table, and n counts those that passed.
        for (const MuteOption &o : MUTE_OPTIONS)
            if (is_gbe_mute_option_allowed(o.value) != 0) {
                words[n] = o.name;
                help[n++] = o.description;
            }
        return GLOBAL_command_help(words, help, n);
    }
    // Names must match in full. A missing argument leaves option null and is handled like an
    // unknown word.
    const MuteOption *option = nullptr;
    for (const MuteOption &o : MUTE_OPTIONS)
        if (argc >= 2 && std::strcmp(argv[1], o.name) == 0)
            option = &o;
    if (option == nullptr) {
        DM_CHECK_LINE("option == ERROR");
        return ERROR;
    }
    // Help hides such options, but one can still be typed, so the check is repeated before the
    // write.
    if (is_gbe_mute_option_allowed(option->value) == 0) {
        DM_ErrnoSet(DM_ERR_OPTION_NOT_ALLOWED);
        return ERROR;
    }
    if (DM_IntSetByName(id, "gbe-mute-override", 0, option->value, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, GBE_MUTE_OVERRIDE, 0, value, DO_DEF)", __LINE__);
    return OK;
}

// Offers the same filtered names as the help, and only for the first argument.
int set_gbe_mute_override_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc != 2)
        return 0;
    const char *words[MUTE_OPTION_COUNT];
    int n = 0;
    for (const MuteOption &o : MUTE_OPTIONS)
        if (is_gbe_mute_option_allowed(o.value) != 0)
            words[n++] = o.name;
    return CMD_CompleteFromList(state, option, words, n);
}

// Prints the override in effect, which can differ from the one configured: "lof-loc" set outside
// single pipe is shown with the text of "lof".
int show_gbe_mute_override_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t value = 0;
    if (ETHERNET_get_actual_gbe_mute_override(&value) != OK)
        return unexpected("ETHERNET_get_actual_gbe_mute_override(&value)", __LINE__);
    for (const MuteOption &o : MUTE_OPTIONS)
        if (o.value == value)
            return CMD_printf("%s\n", o.description);
    log_err("not valid value 0x%x", value);
    return ERROR;
}

// This one has a set hook and no get hook, so reads give the configured value. The next descriptor
// is the reverse: it is computed by its get hook and has no set hook.
const DM_INT_DESC mute_desc = {GBE_MUTE_OVERRIDE_set, nullptr, nullptr, 1, 0, 15, 0, 16, MUTE_NAMES, 0, nullptr};
const DM_INT_DESC actual_mute_desc = {nullptr, ACTUAL_GBE_MUTE_OVERRIDE_get, nullptr, 1, 0, 15, 0, 16, MUTE_NAMES,
                                      0, nullptr};
const DM_INT_DESC acm_threshold_desc = {nullptr, ACM_ETHERNET_THRESHOLD_get, nullptr, 0, 0, 15, 0, 16, PROFILE_NAMES,
                                        0, nullptr};
const DM_INT_DESC clock_source_desc = {CLOCK_SOURCE_set, nullptr, CLOCK_SOURCE_test, 0, 0, 1, 0, 2,
                                       CLOCK_SOURCE_NAMES, 0, nullptr};
const DM_ALARM_DESC clock_alarm_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0,
                                        nullptr};

// These names are also written out in the paths and calls above, so a rename has to be made in
// both places. The two PARAM_GETBYHOOK rows get their values from the hooks in their descriptors.
const MK_PARAM params[] = {
    MK_Int("gbe-mute-override", "GbE mute override", PARAM_PERSISTANCE, INTERNAL_LVL, &mute_desc),
    MK_Int("actual-gbe-mute-override", "Actual GbE mute override", PARAM_GETBYHOOK, INTERNAL_LVL, &actual_mute_desc),
    MK_Int("acm-ethernet-threshold", "ACM ethernet threshold", PARAM_GETBYHOOK, RO_LVL, &acm_threshold_desc),
    MK_Int("clock-source", "clock source", PARAM_PERSISTANCE, OPERATOR_LVL, &clock_source_desc),
};
const MK_ALARM alarms[] = {MK_Alarm("eth-clock-source-signal-failure", &clock_alarm_desc)};
const MK_COMMAND commands[] = {
    {"set-gbe-mute-override", "Set GbE mute override", OPERATOR_LVL, 0x8200, set_gbe_mute_override_cmd,
     set_gbe_mute_override_complete},
    {"show-gbe-mute-override", "Show GbE mute override", ALL_RW_LVL, 0x2000, show_gbe_mute_override_cmd, nullptr},
};

}  // namespace

// Registers the type with its init and notification handlers. It has to run before
// ETHERNET_create_instance, which refers to the type by name.
int ETHERNET_create_entity()
{
    int err = MK_CreateType({ETHERNET, "Ethernet", ETHERNET_init, nullptr, nullptr, ETHERNET_notifications},
                            {{params, alarms, commands}});
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int ETHERNET_create_instance(ENTITY_ID parent) { return DM_CreateInstance(ETHERNET, parent, 0); }

// DO_HOOK makes the reset go through GBE_MUTE_OVERRIDE_set, so a ready entity also sends the clear
// message and passes on 0.
int ETHERNET_reset_gbe_mute_override()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind("/interfaces/ethernet", &id) != OK)
        return ERROR;
    return DM_IntSetByName(id, "gbe-mute-override", 0, 0, DO_MEM | DO_HOOK | DO_NOTIFY);
}

// Reduces the configured override to what the present setup supports. The set command checks an
// option only when it is entered, and the application or multi-radio admin may change afterwards.
// value is written only on success.
int ETHERNET_get_actual_gbe_mute_override(uint32_t *value)
{
    uint32_t v = 0, application = 0, mr = MULTI_RADIO_DISABLED;
    if (read_internal("/interfaces/ethernet/gbe-mute-override", &v) != OK ||
        bridge_actual_application(&application) != OK || multi_radio_admin(&mr) != OK)
        return unexpected("DM_IntGet(GBE_MUTE_OVERRIDE)", __LINE__);
    bool single_pipe = application == APPLICATION_SINGLE_PIPE;
    // Instead of refusing, as is_gbe_mute_option_allowed does, this drops the unsupported bits.
    // With multi-radio outside single pipe, 7 loses remote (3), then ExcBER (1), and the step
    // below makes it 9, plain "lof". In single pipe, 5 stays 5.
    if (mr != MULTI_RADIO_DISABLED) {
        if (!single_pipe || (v & MUTE_NO_LOCAL_LOC) != 0)
            v &= ~MUTE_REMOTE;
        v &= ~MUTE_EXBER;
    }
    // Outside single pipe local LOC may not shut the port, so the bit that excludes it is added
    // while LOF stays in force.
    if (!single_pipe && (v & (MUTE_LOCAL | MUTE_NO_LOCAL_LOC)) == MUTE_LOCAL)
        v |= MUTE_NO_LOCAL_LOC;
    if (v > 15)
        return ERROR;
    *value = v;
    return OK;
}
