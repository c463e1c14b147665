// The radio interface: its enable state as the unit started with it, what follows the radio
// at start (the radio Ethernet port, the wayside, the outdoor unit's power, the protection
// FPGA) and the operator's admin, which takes effect only at the next cold reset. A change
// of the admin only raises the unit's reset request, and setting it back clears it.
#include "Radio/Radio.h"

#include "Auxiliary/Auxiliary.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Ethernet/Ethernet.h"
#include "ESS/ESS.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "Radio/radio_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_aux.h"
#include "hw/hw_api_prot.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

using namespace radio;

namespace {

const char *const RADIO = "radio";
const char *const RADIO_CHANGED_EVENT = "radio-interface-changed-by-user-event";

// RADIO_is_enabled compares the operational status with this on a warm start. RADIO_Init stores
// the same 1 for up and 0 for down, whereas the admin parameters count in ENABLE and DISABLE, so
// the two kinds of value must not be mixed.
constexpr uint32_t OPER_STATUS_UP = 1;
constexpr uint32_t BLOCKED_ON_STBY_PARAM = 0x8000;
constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;

// The neighbours the radio's admin and start reach through the engine.
const char *const ETHERNET_PATH = "/interfaces/ethernet";
// The functions below repeat this path inside literal parameter paths such as the one ending in
// lag-port, so a change of the port number has to be made in both places.
const char *const RADIO_PORT_PATH = "/interfaces/ethernet/bridge/eth-port[8]";
const char *const SYNC_PATH = "/interfaces/sync";
const char *const WAYSIDE_PATH = "/interfaces/wayside";
constexpr int SYNC_SOURCES = 4;
constexpr int SYNC_SOURCE_SIZE = 24;
constexpr uint32_t SYNC_IF_RADIO = 1;

// -1 means that no state could be read yet. Once RADIO_is_enabled has stored 0 or 1 nothing here
// writes it again, so an admin changed at run time does not alter what the modules are told.
std::atomic<int> radio_enabled{-1};
// 0 until RADIO_create_instance stores the id the engine returned. It is read through instance()
// and when the radio port is inhibited.
std::atomic<ENTITY_ID> radio_id{0};
// The admin read by a warm start's Init, -1 before.
int32_t warm_start_admin = -1;

const char *state_text(bool enabled) { return enabled ? "enabled" : "disabled"; }

// ---------------------------------------------------------------------------------------
// The radio Ethernet port and the Ethernet settings that follow the radio. A unit without
// the Ethernet port entities has nothing to follow: the calls are skipped there.

bool exists(const char *path)
{
    ENTITY_ID id = 0;
    return DM_EntityFind(path, &id) == OK;
}

// Asking for the parameter's size serves only as a test that it exists, and the size is dropped. A
// missing entity and a missing parameter both give false. On true, *id holds the entity, which
// RADIO_Inhibit_params goes on to use.
bool has_param(const char *path, const char *name, ENTITY_ID *id)
{
    int size = 0;
    return DM_EntityFind(path, id) == OK && DM_GetParamSizeByName(*id, name, &size) == OK;
}

// Only a disabled radio has work here. With the radio enabled, or on a unit without the port, it
// returns OK, so RADIO_Init can call it on either path.
int radio_port_follow_radio(bool enabled)
{
    if (enabled || !exists(RADIO_PORT_PATH))
        return OK;
    return ETH_PORT_inhibit_radio_port(radio_id.load(), 0);
}

// A unit without the parameter counts as done, so its absence does not fail the start of a
// disabled radio.
int reset_gbe_mute_override()
{
    ENTITY_ID ethernet = 0;
    if (!has_param(ETHERNET_PATH, "gbe-mute-override", &ethernet))
        return OK;
    return ETHERNET_reset_gbe_mute_override();
}

// 1 when the radio port belongs to a LAG, 0 when not (or the unit has no such port), -1
// when its membership cannot be read.
int radio_port_in_lag()
{
    ENTITY_ID port = 0;
    if (!has_param(RADIO_PORT_PATH, "lag-port", &port))
        return 0;
    uint32_t lag = 0;
    if (DM_IntGet("/interfaces/ethernet/bridge/eth-port[8]/lag-port", &lag, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(LAG_GROUP)", __LINE__);
    // Any group number other than 0 means membership: 3 gives 1, and 0 gives 0.
    return lag != 0 ? 1 : 0;
}

// 1 when the radio port carries Ethernet settings that a disabled radio would strand (MEPs,
// MIPs, an edge port, an egress shaper, a policer), 0 when not, -1 when a read failed.
int radio_port_has_ethernet_settings()
{
    if (!exists(RADIO_PORT_PATH))
        return 0;
    uint32_t edge = 0, shaper = 0;
    if (DM_IntGet("/interfaces/ethernet/bridge/eth-port[8]/edge-port", &edge, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(EDGE_PORT)", __LINE__);
    if (DM_IntGet("/interfaces/ethernet/bridge/eth-port[8]/qos-egress-shaper", &shaper, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(QOS_EGRESS_SHAPER)", __LINE__);
    // The read is limited to 255 of the 256 zeroed bytes, so the last byte stays zero and the name
    // is terminated even when it fills the buffer. An empty name means no policer.
    char policer[256] = {};
    if (DM_BufferGet("/interfaces/ethernet/bridge/eth-port[8]/qos-policer-name", sizeof policer - 1, policer, DO_DEF) !=
        OK)
        return log_unexpected("DM_BufferGet(QOS_POLICER_NAME)", __LINE__);
    bool holds = edge == 1 || shaper == 1 || policer[0] != '\0';
    struct {
        const char *path, *call;
    } lists[] = {
        {"/interfaces/ethernet/bridge/eth-port[8]/if-meps-list", "DM_ListGetNumberOfItems(IF_MEPS_LIST)"},
        {"/interfaces/ethernet/bridge/eth-port[8]/if-mips-list", "DM_ListGetNumberOfItems(IF_MIPS_LIST)"},
    };
    // Both lists are read even when a setting was already found, so a failed read wins over a
    // positive answer: with edge 1 and an unreadable MEP list the result is -1, not 1.
    for (const auto &l : lists) {
        int count = 0;
        if (DM_ListGetNumberOfItems(l.path, &count) != OK)
            return log_unexpected(l.call, __LINE__);
        holds = holds || count > 0;
    }
    return holds ? 1 : 0;
}

// 1 when a valid clock source of the unit is the radio, 0 when not (or the unit has no
// synchronisation), -1 when a source cannot be read.
int radio_is_sync_source()
{
    ENTITY_ID sync = 0;
    if (DM_EntityFind(SYNC_PATH, &sync) != OK)
        return 0;
    // The sources are indexed from 1, so the loop reads 1 to 4. The first valid radio source ends
    // it with 1, and a failed read ends it with -1 without looking at the remaining sources.
    for (int i = 1; i <= SYNC_SOURCES; i++) {
        // 24 bytes make six 32-bit words, zeroed for each source so that nothing is left over from
        // the one before. Words 0 and 2 decide together: a record of radio type whose valid word
        // is not 1 is passed over.
        uint32_t rec[SYNC_SOURCE_SIZE / 4] = {};
        if (DM_BufferGetByName(sync, "local-sync-source", i, SYNC_SOURCE_SIZE, rec, DO_DEF) != OK)
            return log_unexpected("DM_BufferGetByName(sync_id, LOCAL_SYNC_SOURCE, i, ...)", __LINE__);
        // The record's words are the process's own: valid, edge slot, interface type, ...
        if (rec[0] == 1 && rec[2] == SYNC_IF_RADIO)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Hooks of the admin

int RADIO_ADMIN_test(ENTITY_ID, int, uint32_t) { return OK; }

// The checks of a disable asked by a user: the radio port's LAG, its Ethernet settings (the
// user is told and must answer) and the unit's clock source. The stored value that start-up
// applies again is not checked.
int radio_disable_refused(ENTITY_ID id)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return 0;
    // The answer has three values. 1 refuses the disable and sets the reason for the user; -1 also
    // refuses, but sets no reason here, because the read failure was already logged. Only 0 goes
    // on to the next check.
    int in_lag = radio_port_in_lag();
    if (in_lag != 0) {
        if (in_lag == 1)
            DM_ErrnoSet(ERR_PORT_IN_LAG);
        return 1;
    }
    int settings = radio_port_has_ethernet_settings();
    if (settings == ERROR)
        return 1;
    if (settings == 1) {
        const char *text = DM_StrErr(ERR_RADIO_IS_ASSOCIATED_WITH_ETHERNET);
        // The error text is checked for null because passing a null pointer to %s is undefined.
        CMD_printf("%s\n", text != nullptr ? text : "");
        char answer[2] = {};
        if (DM_GetLine("", 1, answer, 0) != OK)
            return 1;
    }
    // Handled like the LAG: a radio clock source refuses with its own error, and an unreadable
    // source refuses as well, so a disable is not accepted on an unknown state.
    int sync = radio_is_sync_source();
    if (sync != 0) {
        if (sync == 1)
            DM_ErrnoSet(ERR_RADIO_IS_SYNC_SOURCE);
        return 1;
    }
    return 0;
}

// Compares the new value with the admin the unit runs with, not with the value stored before.
// Running enabled, a set to disable differs and raises the reset request; a following set to
// enable matches and clears it. Nothing is switched here, and radio_enabled keeps its value.
int RADIO_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // The refusal comes before the reset alarm is touched, so a refused disable leaves the request
    // as it was.
    if (value == DISABLE && radio_disable_refused(id))
        return ERROR;
    uint32_t current = 0;
    if (DM_IntGetByName(id, CURRENT_RADIO_ADMIN, 0, &current, DO_DEF) != OK) {
        log_err("RADIO_ADMIN_set: Error to get CURRENT_RADIO_ADMIN\n");
        return ERROR;
    }
    // A failure to clear or raise the alarm is only logged and the set still returns OK: the new
    // admin is accepted even if the reset request could not be updated.
    if (value == current) {
        if (Clear_Reset_alarm(RESET_REQUESTER_RADIO_ADMIN) != OK)
            log_err("ERROR in Clear_Reset_alarm - failed to Clear the SYSTEM_RESET_REQUIRED_ALARM\n");
    } else if (Raise_Reset_alarm(RESET_REQUESTER_RADIO_ADMIN) != OK) {
        log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// A disabled radio: what depends on the radio is hidden.

int RADIO_Inhibit_params(ENTITY_ID id)
{
    ENTITY_ID ethernet = 0;
    // This parameter belongs to the Ethernet entity, not to the radio, and is passed over when the
    // unit does not have it. The radio's own parameters below are expected to exist, so failing to
    // inhibit one of them is an error.
    if (has_param(ETHERNET_PATH, "acm-ethernet-threshold", &ethernet) &&
        DM_InhibitCountParam(id, ethernet, "acm-ethernet-threshold", 1) != OK) {
        log_err("ERROR in RADIO_Inhibit_params() - failed to inhibit ACM_ETHERNET_THRESHOLD \n");
        return ERROR;
    }
    static const struct {
        const char *name, *error;
    } own[] = {
        {MHC_ADMIN, "ERROR in RADIO_Inhibit_params() - failed to inhibit MHC_ADMIN \n"},
        {MAX_AVAILABLE_TDM_CAP, "ERROR in RADIO_Inhibit_params() - failed to inhibit MAX_AVAILABLE_TDM_CAP \n"},
        {HIGH_PRIORITY_ETH_BW, "ERROR in RADIO_Inhibit_params() - failed to inhibit HIGH_PRIORITY_ETH_BW \n"},
        {TRAFFIC_PRIORITY_SCHEME, "ERROR in RADIO_Inhibit_params() - failed to inhibit TRAFFIC_PRIORITY_SCHEME \n"},
    };
    // The first failure ends the step. Parameters inhibited before it are not restored, and the
    // error travels up through radio_disabled_at_start to RADIO_Init.
    for (const auto &p : own)
        if (DM_InhibitCountParam(id, id, p.name, 1) != OK) {
            log_err("%s", p.error);
            return ERROR;
        }
    if (MATE_IDU_disable_exc_ber_admin() != OK) {
        log_err("ERROR in RADIO_Inhibit_params() - failed to inhibit MATE_IDU params \n");
        return ERROR;
    }
    return OK;
}

// The ESS's parameters, alarms and commands, made or inhibited in that order; the first
// failure is logged with the kind of rows and ends the step.
int ess_rows(const char *function, const char *verb, std::initializer_list<int (*)()> steps)
{
    // Matched to the steps by position, so callers must pass parameters, alarms and commands in
    // this order and no more than three steps. If the second step fails, the log names "Alarms"
    // and the third is not run.
    static const char *const kinds[] = {"Parameters", "Alarms", "CLI Commands"};
    size_t i = 0;
    for (int (*step)() : steps) {
        if (step() != OK) {
            log_err("ERROR in %s: Failed to %s ESS %s\n", function, verb, kinds[i]);
            return ERROR;
        }
        i++;
    }
    return OK;
}

// The radio Ethernet sub-system's rows exist on boards with the ESS only.
int RADIO_Inhibit_ESS_Related_Extenssion(ENTITY_ID id)
{
    static const char *const FUNCTION = "RADIO_Inhibit_ESS_Related_Extenssion";
    DM_LogMsg(id, DEBUG_ESS, "Procedure: %s\n", FUNCTION);
    if (INVENTORY_IsBoardSubTypeAbove4() != 1) {
        DM_LogMsg(id, DEBUG_ESS, "%s: ESS Extension wasn't created. No Need to Inhibit\n", FUNCTION);
        return OK;
    }
    // The extension is marked off before its rows are inhibited, and a failure in ess_rows does
    // not mark it on again.
    ESS_Set_Extension_Enabled(0);
    return ess_rows(FUNCTION, "Inhibit", {ESS_inhibit_params, ESS_inhibit_alarms, ESS_inhibit_CLI_commands});
}

// Runs from RADIO_create_entity, before there is an instance, so only the board type decides here
// and not the radio's state. If the radio then turns out disabled, RADIO_Init inhibits the rows
// made here.
int RADIO_create_ESS_Related_Extenssion()
{
    static const char *const FUNCTION = "RADIO_create_ESS_Related_Extenssion";
    DM_LogMsg(ESS_Get_Radio_Entity_ID(), DEBUG_ESS, "Procedure: %s\n", FUNCTION);
    if (INVENTORY_IsBoardSubTypeAbove4() != 1) {
        DM_LogMsg(ESS_Get_Radio_Entity_ID(), DEBUG_ESS, "%s: no ESS on this board\n", FUNCTION);
        return ESS_leave_out_extension();
    }
    ESS_Set_Extension_Enabled(1);
    return ess_rows(FUNCTION, "Create", {ESS_create_params, ESS_create_alarms, ESS_create_CLI_commands});
}

// Runs the steps in a fixed order and stops at the first failure, leaving the finished steps in
// force. A missing wayside entity is passed over, while a wayside that exists but cannot be
// inhibited is an error.
int radio_disabled_at_start(ENTITY_ID id)
{
    const char *state = state_text(false);
    ENTITY_ID wayside = 0;
    if (DM_EntityFind(WAYSIDE_PATH, &wayside) == OK && WAYSIDE_inhibit_if_radio_disabled(wayside, 0) != OK) {
        log_err("ERROR in Radio_Init() - failed to inhibit wayside, radio is %s \n", state);
        return ERROR;
    }
    // The argument 1 asks for the power to be shut down, the opposite sense to an enable flag.
    if (HW_API_COMMON_set_rfu_power(1) != OK) {
        log_err("ERROR in Radio_Init() - failed to shut down rfu power, radio is %s \n", state);
        return ERROR;
    }
    if (reset_gbe_mute_override() != OK) {
        log_err("ERROR in Radio_Init() - failed to set gbe_mute_override to 'none', radio is %s \n", state);
        return ERROR;
    }
    if (RADIO_Inhibit_params(id) != OK) {
        log_err("ERROR in Radio_Init() - failed to inhibit params, radio is %s \n", state);
        return ERROR;
    }
    // RADIO_compute returns early for a disabled radio, so the alarm would not be updated from
    // there; inhibiting it belongs with hiding the parameters above.
    if (DM_InhibitCountParam(id, id, CAP_EXCEEDED_ALARM, 1) != OK) {
        log_err("ERROR in Radio_Init() - failed to inhibit alarms, radio is %s \n", state);
        return ERROR;
    }
    if (RADIO_Inhibit_ESS_Related_Extenssion(id) != OK) {
        log_err("ERROR in Radio_Init() - failed to inhibit ESS related extenssion, radio is %s \n", state);
        return ERROR;
    }
    return OK;
}

// A state that could not be read takes the enabled path, as the tree's radio gate does: the
// radio modules exist, so what they drive stays in service.
int RADIO_Init(ENTITY_ID id)
{
    int e = RADIO_is_enabled();
    if (e != -1)
        DM_LogMsg(id, 0, "Radio Interface is %s\n", state_text(e == 1));
    // 1 and -1 both give true, and only a state read as 0 gives false. The log line above is left
    // out for -1, since the state is not really known.
    bool enabled = e != 0;
    const char *state = state_text(enabled);
    if (radio_port_follow_radio(enabled) != OK) {
        log_err("ERROR in Radio_Init() - failed to update radio port, radio is %s \n", state);
        return ERROR;
    }
    if (!enabled && radio_disabled_at_start(id) != OK)
        return ERROR;
    // A cold start applies the configured admin, so the state now in force is recorded. The
    // operational state is what RADIO_is_enabled reads after a warm start, and the current admin
    // is what RADIO_ADMIN_set compares with. A failed write is logged and does not stop the start.
    if (GLOBAL_IsWarmStart() == 0) {
        if (DM_IntSetByName(id, OPERATIONAL_STATE, 0, enabled ? 1 : 0, DO_DEF) != OK)
            log_err("Radio_Init: Error to set RADIO_OPERATIONAL_STATE=%s\n", enabled ? "UP" : "DOWN");
        if (DM_IntSetByName(id, CURRENT_RADIO_ADMIN, 0, enabled ? ENABLE : DISABLE, DO_DEF) != OK)
            log_err("Radio_Init: Error to set RADIO_CURRENT_STATE=%s\n", enabled ? "ENALBE" : "DISABLE");
    } else {
        // A warm start writes neither value, because the radio keeps running as before. If the
        // operator had set disable on an enabled radio, the admin still differs from the current
        // one here, and the reset request is raised again.
        uint32_t admin = 0, current = 0;
        // When the read fails warm_start_admin stays -1, and the comparison below is skipped
        // rather than made with a value that was not read.
        if (DM_IntGetByName(id, RADIO_ADMIN, 0, &admin, DO_DEF) != OK)
            log_err("Radio_Init: Error to get RADIO_ADMIN\n");
        else
            warm_start_admin = int32_t(admin);
        if (DM_IntGetByName(id, CURRENT_RADIO_ADMIN, 0, &current, DO_DEF) != OK)
            log_err("Radio_Init: Error to set CURRENT_RADIO_ADMIN\n");
        else if (warm_start_admin != -1 && uint32_t(warm_start_admin) != current &&
                 Raise_Reset_alarm(RESET_REQUESTER_RADIO_ADMIN) != OK)
            log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    }
    // The hardware flag means disable, so it is the inverse of enabled: 0 for a running radio, 1
    // for a disabled one.
    if (HW_API_MATE_IDU_set_protection_radio_disable(enabled ? 0 : 1) != OK) {
        log_err("ERROR in Radio_Init() - failed to set HW_API_MATE_IDU_set_protection_radio_disable to %s \n", state);
        return ERROR;
    }
    // Set at each start that gets this far, warm or cold, with the state as its text. It comes
    // last and its failure is only logged, since the start is already complete.
    if (DM_EventSetByName(id, RADIO_CHANGED_EVENT, 1, state) != OK)
        log_unexpected("DM_EventSetByName(id, RADIO_INTERFACE_CHANGED_BY_USER_EVENT, ...)", __LINE__);
    return OK;
}

// The capacity alarm follows the capacity left for traffic of no specific type.
int capacity_alarm(ENTITY_ID id)
{
    // Without the radio script or the trails the capacity is not known and every read
    // would fail: the alarm is left alone, and that is said once.
    static std::atomic<bool> told{false};
    // exchange returns the previous value, so only the first tick without the sources logs. The
    // flag is cleared once they are present, so a later loss is reported again.
    if (!capacity_sources_present()) {
        if (!told.exchange(true))
            log_err("RADIO_compute: the radio script or the trails are missing, the radio capacity is not checked\n");
        return OK;
    }
    told.store(false);
    uint32_t available = 0;
    if (DM_IntGetByName(id, CURRENT_AVAILABLE_CAP, 0, &available, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, CURRENT_AVAILABLE_CAP, 0, &available, DO_DEF)", __LINE__);
    // The engine hands the count over unsigned, so -1 arrives as 0xFFFFFFFF and the cast brings it
    // back. A count of 0 is a fully used radio, not an exceeded one, and clears the alarm.
    bool exceeded = int32_t(available) == RADIO_ILLEGAL_BW_CONF;
    if (DM_AlarmSetByName(id, CAP_EXCEEDED_ALARM, 1, exceeded ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return log_unexpected("DM_AlarmSetByName(id, REQUESTED_CAP_EXCEEDS_RADIO_CAP_ALARM, ...)", __LINE__);
    DM_LogMsg(id, DEBUG_CAP_ALARM, "Radio: REQUESTED_CAP_EXCEEDS_RADIO_CAP_ALARM was %s\n",
              exceeded ? "RAISED" : "CLEARED");
    return OK;
}

int RADIO_compute(ENTITY_ID id)
{
    // Stricter than RADIO_Init: an unread state, -1, does nothing here. As RADIO_is_enabled does
    // not keep -1, the work begins on the first tick after a read succeeds.
    if (RADIO_is_enabled() != 1)
        return OK;
    // The Ethernet sub-system ticks whatever the capacity's reads gave.
    int rc = capacity_alarm(id);
    // An ESS failure makes the result ERROR, but its success does not hide a failure of the
    // capacity alarm, whose result stays in rc.
    if (ESS_compute(id) != OK) {
        log_err("ESS_Compute returned Error\n");
        rc = ERROR;
    }
    return rc;
}

// The radio's notifications all belong to its Ethernet sub-system extension.
int RADIO_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
                        void *data)
{
    if (ESS_Is_Extension_Enabled() == 0)
        return ERROR;
    if (ESS_notifications(dst, sender, param, index, cookie, type, data) != OK) {
        log_err("%s: ESS_notifications Failed\n", "RADIO_notifications");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const admin_names[] = {"enable", "disable"};
// The position is the value: 0 is down and 1 is up, the numbers RADIO_Init stores.
const char *const oper_names[] = {"down", "up"};
const char *const scheme_names[] = {"high-tdm-over-ethernet", "high-ethernet-over-tdm", "high-tdm-over-high-ethernet"};

const DM_INT_DESC mhc_desc = {MHC_ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
const DM_BUFFER_DESC alias_desc = {65, nullptr, nullptr, nullptr, "", 0, nullptr};
// The radio is enabled by default. The set hook does the checking of a disable, since the test
// hook accepts every value.
const DM_INT_DESC admin_desc = {RADIO_ADMIN_set, nullptr, RADIO_ADMIN_test, ENABLE, ENABLE, DISABLE, 0, 2, admin_names,
                                0, nullptr};
const DM_INT_DESC oper_desc = {nullptr, nullptr, nullptr, 1, 0, 1, 0, 2, oper_names, 0, nullptr};
// The range spans all 32-bit values and so rejects nothing; any restriction has to come from the
// hooks.
const DM_INT_DESC sync_channel_desc = {SYNC_CLOCK_SOURCE_CHANNEL_set, nullptr, SYNC_CLOCK_SOURCE_CHANNEL_test, 0, 0,
                                       0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// The limits of 0 to 1000 count VCs, although the operator works in Kbps through the viewer.
// Without E1 interfaces 5 VCs show as 8000 Kbps, and an entry of 8001 is rounded up to 6 VCs.
const DM_INT_DESC hpe_desc = {HIGH_PRIORITY_ETH_BW_set, nullptr, HIGH_PRIORITY_ETH_BW_test, 0, 0, 1000, 1, 0, nullptr,
                              0, nullptr};
const DM_INT_DESC scheme_desc = {TRAFFIC_PRIORITY_SCHEME_set, nullptr, nullptr, 0, 0, 2, 0, 3, scheme_names, 0,
                                 nullptr};
const DM_INT_DESC max_tdm_desc = {nullptr, MAX_AVAILABLE_TDM_CAP_get, nullptr, 0, 0, 84, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC available_desc = {nullptr, CURRENT_AVAILABLE_CAP_get, nullptr, 0, 0, 1000, 1, 0, nullptr, 0,
                                    nullptr};
const DM_INT_DESC max_hpe_desc = {nullptr, MAX_HIGH_ETH_CAP_get, nullptr, 0, 0, 1000, 1, 0, nullptr, 0, nullptr};
// Uses the same values as the configured admin, which lets RADIO_ADMIN_set and the warm start
// compare the two directly.
const DM_INT_DESC current_admin_desc = {nullptr, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                        nullptr};

// Rows whose descriptor has a get hook carry PARAM_GETBYHOOK and are worked out when read; the
// others are stored with PARAM_PERSISTANCE. A new row must match its flag to its descriptor. The
// VC viewer goes on the rows shown as bandwidth, while the TDM maximum is shown as a plain VC
// count.
const MK_PARAM params[] = {
    MK_Int(MHC_ADMIN, "MAC Header Compression Admin", PARAM_PERSISTANCE, OPERATOR_LVL, &mhc_desc),
    MK_Text("interface-alias", "Interface alias", PARAM_PERSISTANCE, OPERATOR_LVL, &alias_desc),
    MK_Int(RADIO_ADMIN, "Radio admininstrator state", PARAM_PERSISTANCE | BLOCKED_ON_STBY_PARAM, OPERATOR_LVL,
           &admin_desc),
    MK_Int(OPERATIONAL_STATE, "Radio operational state", PARAM_PERSISTANCE | MATE_SYNC_PARAM, RO_LVL, &oper_desc),
    MK_Int(SYNC_CLOCK_SOURCE_CHANNEL, "VC number for VC-Clock-Source parameter", PARAM_PERSISTANCE | PARAM_NO_CHANGE,
           OPERATOR_LVL, &sync_channel_desc),
    MK_Viewer(MK_Int(HIGH_PRIORITY_ETH_BW, "High priority bandwidth reserved for ethernet traffic(in Kbps)",
                     PARAM_PERSISTANCE, OPERATOR_LVL, &hpe_desc),
              VC_2_BANDWIDTH_converter),
    MK_Int(TRAFFIC_PRIORITY_SCHEME, "The radio priority scheme of Ethernet traffic against TDM traffic",
           PARAM_PERSISTANCE, OPERATOR_LVL, &scheme_desc),
    MK_Int(MAX_AVAILABLE_TDM_CAP, "The maximal amount of VCs that might be configured by the Trails entity",
           PARAM_GETBYHOOK, RO_LVL, &max_tdm_desc),
    MK_Viewer(MK_Int(CURRENT_AVAILABLE_CAP,
                     "The current number of available VCs that are not configured for a specific traffic type.",
                     PARAM_GETBYHOOK, RO_LVL, &available_desc),
              VC_2_BANDWIDTH_converter),
    MK_Viewer(MK_Int("max-high-ethernet-capacity",
                     "The maximal allowed capacity that might be configured in the high-priority-eth-bw parameter.",
                     PARAM_GETBYHOOK, INTERNAL_LVL, &max_hpe_desc),
              VC_2_BANDWIDTH_converter),
    MK_Int(CURRENT_RADIO_ADMIN, "Current radio admin", PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL,
           &current_admin_desc),
};

const DM_ALARM_DESC cap_alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                      nullptr, nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC event_desc = {};
const MK_ALARM alarms[] = {
    MK_Alarm(CAP_EXCEEDED_ALARM, &cap_alarm_desc),
    MK_Event(RADIO_CHANGED_EVENT, &event_desc),
};

const MK_COMMAND commands[] = {
    {"show-registers", "Show FPGA ethernet priority registers", INTERNAL_LVL, PERMIT_CMD_ON_STBY, show_registers_cmd,
     nullptr},
    {"show-radio-vc-status", "Show the current status af the allocated and available VCs on the radio", INTERNAL_LVL,
     PERMIT_CMD_ON_STBY, show_radio_vc_status_cmd, nullptr},
};

}  // namespace

namespace radio {

ENTITY_ID instance() { return radio_id.load(); }

// Callers return this result directly as their own failure, and radio_port_in_lag and its
// neighbours use 0 and 1 as answers, so it has to stay -1.
int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Radio", call, line); }

}  // namespace radio

int RADIO_create_entity()
{
    // The type is created under the name RADIO, which RADIO_create_instance uses to ask for an
    // instance, so this must run first. The tables are handed over together with the start, tick
    // and notification hooks.
    if (MK_CreateType({RADIO, "Radio", RADIO_Init, nullptr, RADIO_compute, RADIO_notifications},
                      {{params, alarms, commands}}) != OK) {
        log_err("ERROR in %s: failed to Create Entity\n", "RADIO_create_entity");
        return ERROR;
    }
    if (RADIO_create_ESS_Related_Extenssion() != OK) {
        log_err("ERROR in %s: failed to ESS_Related_Extenssion\n", "RADIO_create_entity");
        return ERROR;
    }
    return OK;
}

int RADIO_create_instance(ENTITY_ID parent)
{
    // Kept as a signed int so that it can be compared with ERROR before the cast to ENTITY_ID. On
    // failure neither radio_id nor the ESS's copy is touched, and the caller gets the -1.
    int id = DM_CreateInstance(RADIO, parent, 0);
    if (id != ERROR) {
        radio_id.store(ENTITY_ID(id));
        ESS_Set_Radio_Entity_ID(ENTITY_ID(id));
    }
    return id;
}

int RADIO_is_enabled()
{
    int known = radio_enabled.load();
    if (known != -1)
        return known;
    uint32_t value = 0;
    int enabled = -1;
    ENTITY_ID radio = 0;
    // This -1 is not kept, so a module asking before the radio instance exists does not fix the
    // answer, and a later call reads again.
    if (DM_EntityFind("/radio", &radio) != OK)
        return -1;  // no radio interface (yet): nothing to read
    // After a warm start the configured admin may already hold a change that waits for a cold
    // reset. Running enabled with the admin set to disable, the operational status still gives 1,
    // which is how the radio really runs.
    if (GLOBAL_IsWarmStart() != 0) {
        if (DM_IntGet("/radio/radio-if-interface-operational-status", &value, DO_DEF) == OK)
            enabled = value == OPER_STATUS_UP ? 1 : 0;
        else
            log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RADIO_PATH, RADIO_OPERATIONAL_STATE), &radio_admin, DO_DEF)",
                           __LINE__);
    } else if (DM_IntGet("/radio/radio-if-interface", &value, DO_DEF) == OK) {
        enabled = value == ENABLE ? 1 : 0;
    } else {
        log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RADIO_PATH, RADIO_ADMIN), &radio_admin, DO_DEF)", __LINE__);
    }
    if (enabled != -1) {
        int expected = -1;
        // Two threads may both get here with a fresh reading. The exchange succeeds only while the
        // value is still -1, so the first one wins, and the load returns the winner's answer to
        // both: a thread that read 0 after another stored 1 returns 1.
        radio_enabled.compare_exchange_strong(expected, enabled);
        return radio_enabled.load();
    }
    return enabled;
}
