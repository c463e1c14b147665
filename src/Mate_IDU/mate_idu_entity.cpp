// The "mate-idu" entity: the protection parameters, alarms and events, the instance's Init
// and Compute, and the hooks of its parameters.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"
#include "Mate_IDU/mate_cfg.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Mgmt_Switch/Mgmt_Switch.h"
#include "engine/module_kit.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"
#include "engine/xml_parse.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

// Holds 0 until MATE_IDU_init stores the entity's ID. Code that runs without an ID argument, such
// as set_lockout_job, takes it from here.
std::atomic<ENTITY_ID> mate_idu_instance{0};
// Null until MATE_IDU_init has filled the context in. Hooks can run before that, so the ones here
// test it before use.
state_context *mate_ctx = nullptr;
namespace {
// Filled at the very end of MATE_IDU_create_instance, so mate_engine() gives null until the engine
// has its queues and its instance.
std::atomic<DM_Engine *> instance_engine{nullptr};
}  // namespace
DM_Engine *mate_engine() { return instance_engine.load(); }
// 1 while "protection-timestamps-admin" is on, 0 otherwise; PROTECTION_TIMESTAMPS_ADMIN_set is its
// writer here.
std::atomic<int> mate_timing_report{0};

namespace {

const char *const MATE_IDU = "mate-idu";
constexpr uint32_t DEBUG_INIT = 0x10;
// Left as the errno when one protection type is to replace another directly, so that the caller
// can tell this refusal from other errors.
constexpr int ERR_ADMIN_CHANGE = 9600;
// Compared with the count before the current pass, so the link is declared lost on pass 17 of a
// silence that starts from 0.
constexpr uint32_t MISSED_KEEP_ALIVES = 15;

// The position gives the number, starting at 2: "1+1-hsb" is 2, "disable" 3, "2+2-hsb" 4 and
// "2+0-hsb" 5. A new name belongs at the end, or stored values change meaning.
const char *const admin_names[] = {"1+1-hsb", "disable", "2+2-hsb", "2+0-hsb"};
const char *const mode_names[] = {"active", "standby"};
const char *const role_names[] = {"report", "decision"};
// Numbered from 2 in the descriptors below, so enable is 2 and disable is 3; the hooks compare
// with these numbers.
const char *const en_dis[] = {"enable", "disable"};
const char *const off_on[] = {"off", "on"};
const char *const copy_names[] = {"ready", "in-progress", "succeeded", "failed"};
const char *const primary_names[] = {"LOWER", "UPPER"};
// Numbered from 0 by position, "HW_NO_MATE" being 0 and "MAX_SWITCH_CAUSE" 17. Moving an entry
// changes the text shown for a reason.
const char *const reason_names[] = {"HW_NO_MATE", "LOCKOUT_CAUSE", "FORCE_SWITCH_CAUSE", "RADIO_LOF_FAILURE_CAUSE",
                                    "LINE_LOS_OR_HW_FAIL_CAUSE", "CH_RMT_TX_LOF_CAUSE", "RADIO_EXC_BER_CAUSE",
                                    "CH_RMT_TX_EXC_BER_CAUSE", "RADIO_SD_CAUSE", "CH_RMT_TX_SD_CAUSE",
                                    "MANUAL_SWITCH_CAUSE", "EXTERNAL_ALARM_CAUSE", "IRRELEVANT_CAUSE",
                                    "SW_PROT_ENABLE_CAUSE", "SW_PROT_DISABLE_CAUSE", "SW_WARM_DETERMINE_CAUSE",
                                    "SW_MISMATCH_CAUSE", "MAX_SWITCH_CAUSE"};

// Gives the admin of the radio interface, where 3 means disabled. A unit whose radio parameter
// cannot be read counts as disabled too, so callers need no separate error path.
uint32_t radio_admin()
{
    uint32_t admin = 3;
    // The value is put back to 3 on failure, so that whatever the failed read may have left in it
    // is not used.
    if (DM_IntGet("/radio/radio-if-interface", &admin, DO_DEF) != OK)
        admin = 3;
    return admin;
}

// "protection-admin": 2+2 only in slots 1 and 2 of a shelf, 2+0 only in a shelf with the
// radio on.
int PROTECTION_ADMIN_test(ENTITY_ID, int, uint32_t value)
{
    // With 2+2 asked for, slot 2 of a shelf passes and slot 3 is refused. 1+1 and disable match
    // neither condition and pass in any slot.
    int slot = IDC_BOARD_SlotId();
    if (value == MATE_IDU_PROT_2PLUS2_HSB && !(IDC_BOARD_IsXc() == 1 && (slot == 1 || slot == 2)))
        return ERROR;
    if (value == MATE_IDU_PROT_2PLUS0_HSB && !(IDC_BOARD_IsXc() == 1 && radio_admin() != 3))
        return ERROR;
    return OK;
}

int PROTECTION_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // Once the context exists, a change takes effect through ctx->admin, which Compute reads.
    // Turning protection off has hardware work to do first; turning it on just records the type.
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return OK;  // the value stored at start-up, before Init
    uint32_t old = ctx->admin.load();
    if (value == old)
        return OK;
    // Going from one protection type to another has to pass through disable: 2 (1+1) to 4 (2+2) is
    // refused, while 2 to 3 and then 3 to 4 is accepted.
    if (value != MATE_IDU_PROT_DISABLE && old != MATE_IDU_PROT_DISABLE) {
        DM_ErrnoSet(ERR_ADMIN_CHANGE);
        return ERROR;
    }
    if (value == MATE_IDU_PROT_DISABLE) {
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: DISABLE INTERRUPT\n");
        // Done before anything else is changed. If the FPGA refuses, ctx->admin still holds the
        // old type, so a second attempt is not taken for a repeated value and tries the write
        // again.
        if (HW_API_MATE_IDU_set_protection_interrupt(0) != OK) {
            DM_CHECK_LINE("HW_API_MATE_IDU_set_protection_interrupt(FALSE) != OK");
            return ERROR;
        }
        // Without protection there is no floating address to keep.
        if (MK_UnitHas("floating-ip-address", "floating-ip") == 1 &&
            DM_IntSet("/management/networking/floating-ip-address/floating-ip", 0,
                      DO_HOOK | DO_MEM | DO_NOTIFY | DO_TEST) != OK)
            mate_log_unexpected("DM_IntSet(FLOATING_IP, 0)", __LINE__);
    }
    // Reached even when the floating address could not be cleared: that failure is logged and does
    // not keep the protection on.
    ctx->admin.store(value);
    return OK;
}

int PROTECTION_MODE_set(ENTITY_ID, int, uint32_t value)
{
    // The management switch is told of the new mode, 0 for active and 1 for standby. A missing
    // switch entity is passed over and a failing one is logged; neither refuses the mode, which is
    // already decided.
    ENTITY_ID mgmt = 0;
    if (DM_EntityFind("platform/mgmt-switch", &mgmt) == OK && MGMT_SWITCH_handleProtectionSwitch(mgmt, &value) != OK)
        mate_log_unexpected("MGMT_SWITCH_handleProtectionSwitch(mgmt, &value)", __LINE__);
    return OK;
}

int PROTECTION_ROLE_set(ENTITY_ID id, int, uint32_t value)
{
    // The FPGA's answer is the hook's result, so a role the hardware did not take is reported as
    // an error.
    DM_LogMsg(id, DEBUG_INIT,
              value == ROLE_DECISION ? "MATE_IDU: WRITE DECISION-ROLE TO FPGA\n" : "MATE_IDU: WRITE REPORT-ROLE TO FPGA\n");
    return HW_API_MATE_IDU_set_local_protection_role(int(value));
}

// The lockout and force-switch requests reach the FPGA from the decision unit only. On a
// board of sub-type 7 the request goes to the mate as well, unless it came from there.
struct Request {
    // What differs between the two requests: the alarm that shows it, the word for the log, the
    // parameter's path on the mate and the FPGA call.
    const char *alarm, *label, *mate_path;
    int (*write)(int);
    // The value last carried out on this unit. It starts at -1, which is neither off (0) nor on
    // (1), so the first set gets past the check for repeats.
    int last = -1;
};
Request lockout_req{"lockout-alarm", "LOCKOUT", "platform/mate-idu/protection-lockout",
                    HW_API_MATE_IDU_set_local_lockout_req};
Request force_req{"force-switch-alarm", "FORCE_SWITCH", "platform/mate-idu/protection-force-switch",
                  HW_API_MATE_IDU_set_local_force_switch_req};

// Carries out a request on this unit: the FPGA write if it is the decision unit, then the alarm in
// either role, then the record of the value. request_set adds the mate's side.
int request_local(Request &r, ENTITY_ID id, uint32_t value)
{
    // A repeated value ends here with OK and causes neither a second FPGA write nor a second alarm
    // call.
    if (int(value) == r.last)
        return OK;
    // The role decides whether the hardware is touched, so a role that cannot be read fails the
    // request before anything has changed.
    uint32_t role = 0;
    if (DM_IntGetByName(id, "protection-role", 0, &role, DO_MEM) != OK) {
        DM_CHECK_LINE("DM_IntGetByName(id, protection-role) != OK");
        return ERROR;
    }
    if (role == ROLE_DECISION) {
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: %s FPGA %s\n", value != 0 ? "SET" : "CLEAR", r.label);
        // Recorded only once the FPGA took it, so that a retry still reaches the hardware.
        if (r.write(value != 0 ? 1 : 0) != OK) {
            DM_CHECK_LINE("HW_API_MATE_IDU_set_local_request(value) != OK");
            return ERROR;
        }
    }
    // Raised on the report unit as well, so both units show the request. An alarm failure is
    // logged and does not undo what the FPGA already took.
    if (DM_AlarmSetByName(id, r.alarm, 1, value != 0 ? ALARM_RAISE : ALARM_CLEAR) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, request alarm)", __LINE__);
    r.last = int(value);
    return OK;
}

// Does the local part first and passes the request on only if that worked, so the mate is not
// asked for something this unit refused.
int request_set(Request &r, ENTITY_ID id, uint32_t value)
{
    int rc = request_local(r, id, value);
    // The source test breaks the loop between the units. A repeated value also returns OK from
    // request_local, so without this test two boards would keep sending the same request back and
    // forth.
    if (rc != OK || INVENTORY_IsBoardSubType7() != 1 || DM_GetSource() == SRC_REMOTE_ENGINE)
        return rc;
    // The local request stands even if the mate cannot be reached; the log is then the sign that
    // the two units differ.
    if (RH_send_set_to_mate(r.mate_path, value, DO_DEF) != OK)
        log_err("MATE_IDU: %s not set on the mate", r.mate_path);
    return OK;
}

int PROTECTION_LOCKOUT_set(ENTITY_ID id, int, uint32_t value) { return request_set(lockout_req, id, value); }
int PROTECTION_FORCE_SWITCH_set(ENTITY_ID id, int, uint32_t value)
{
    DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: Remote set: %s FPGA FORCE_SWITCH\n", value != 0 ? "SET" : "CLEAR");
    return request_set(force_req, id, value);
}

// A manual switch is the event's: its handler gives the request to the FPGA.
int PROTECTION_MANUAL_SWITCH_set(ENTITY_ID id, int, uint32_t value)
{
    // Off is accepted with no action, because a manual switch is a single request and not a
    // lasting state.
    if (value != 1)
        return OK;
    // The set succeeds if the event could be raised. The FPGA write follows in
    // MANUAL_SWITCH_REQ_EVENT_handle, so its outcome is not part of this result.
    return DM_EventSetByName(id, "manual-switch-req-event", 1);
}

int MANUAL_SWITCH_REQ_EVENT_handle(ENTITY_ID id, int, int)
{
    uint32_t role = 0;
    if (DM_IntGetByName(id, "protection-role", 0, &role, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, protection-role)", __LINE__);
    // The report unit lets the event pass and returns OK, as the decision unit is the one that
    // asks the FPGA.
    if (role != ROLE_DECISION)
        return OK;
    DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: set MANUAL SWITCH TO FPGA\n");
    if (HW_API_MATE_IDU_set_local_manual_switch_req(1, 0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_local_manual_switch_req(1, 0)", __LINE__);
    return OK;
}

bool radio_enabled() { return radio_admin() != 3; }

// The framer's excessive BER asks the FPGA for a switch while this admin is enabled.
std::atomic<int> exc_ber_last{-1};

int EXC_BER_SWITCH_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // A value already carried out is dropped. The start value -1 lets the first set through.
    if (int(value) == exc_ber_last.load())
        return OK;
    // Stays clear when the admin is 3, so disabling withdraws a standing request. With the alarm
    // raised, setting 2 writes 1 to the FPGA and setting 3 afterwards writes 0.
    int raised = ALARM_CLEAR;
    if (value != 3) {
        // A unit without its radio has no excessive BER to ask for: the start keeps the stored
        // admin, an operator's enable is refused.
        if (!radio_enabled())
            return (DM_GetCtxFlags() & 1) != 0 ? OK : ERROR;
        // The alarm may have been raised before the admin was enabled, so its present state is
        // read here instead of waiting for its next change.
        if (DM_AlarmGet("/radio/framer/radio-excessive-ber", &raised) != OK)
            return mate_log_unexpected("DM_AlarmGet(/radio/framer/radio-excessive-ber)", __LINE__);
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: %s FPGA EXC-BER\n", raised == ALARM_RAISE ? "RAISE" : "CLEAR");
    }
    if (HW_API_MATE_IDU_set_exc_ber_switch_req(raised == ALARM_RAISE ? 1 : 0) != OK) {
        DM_CHECK_LINE("HW_API_MATE_IDU_set_exc_ber_switch_req(value) != OK");
        return ERROR;
    }
    // Recorded after the FPGA took the request. The earlier returns leave the old value, so the
    // same admin can be set again once the radio is on or the hardware answers.
    exc_ber_last.store(int(value));
    return OK;
}

// External alarm input 1 asks the FPGA for a switch while this admin is enabled.
int EXT_ALARM_1_SWITCH_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // Starts as clear, so an admin other than 2 skips the alarm read and writes 0, which withdraws
    // a request made earlier.
    int raised = ALARM_CLEAR;
    if (value == 2 &&
        DM_AlarmGet("/management/mng-services/alarm-service/alarm-external/ext-in-alarm[1]", &raised) != OK)
        return mate_log_unexpected("DM_AlarmGet(alarm-external/ext-in-alarm[1])", __LINE__);
    // There is no check for repeats here: each set writes the input's present state again. If the
    // alarm could not be read, the FPGA keeps what it had.
    if (HW_API_MATE_IDU_set_ext_alarm_switch_req(raised == ALARM_RAISE ? 1 : 0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_ext_alarm_switch_req(value)", __LINE__);
    return OK;
}

int PROTECTION_TIMESTAMPS_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    mate_timing_report.store(value == 1 ? 1 : 0);
    return OK;
}

int CHECK_MISMATCH_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // At start-up the hook can run with no context yet. The flag is then not stored, but the check
    // itself is still started or stopped.
    state_context *ctx = mate_ctx;
    if (ctx != nullptr)
        ctx->check_mismatch.store(value == 2 ? 1 : 0);
    if (value == 2)
        MATE_CFG_start_mismatch_check(15000);
    else
        MATE_CFG_stop_mismatch_check();
    return OK;
}

// Either value is accepted and nothing else is done here.
int PROTECTION_FREEZE_set(ENTITY_ID, int, uint32_t) { return OK; }

// The lockout request a multi-unit LAG change forced on: restore pending, and its state
// before (read by the bridge's exit).
std::atomic<bool> lockout_restore_pending{false};
// Has a meaning only while lockout_restore_pending is true. It is written before that flag is set,
// so a reader that tests the flag first finds a valid value.
std::atomic<uint8_t> lockout_initial{0};

// The multi-unit LAG is built or undone under a local lockout, so that the mate does not
// switch over meanwhile; the lockout ends 3 s later unless the user had set it before.
int set_lockout_job(void *arg)
{
    // The job's argument is a flag carried in a pointer: non-null means the lockout was already on
    // before the LAG change and has to stay on.
    const bool was_set = arg != nullptr;
    // The wait is done in a job so that the parameter's set hook can return at once.
    DM_Delay(3000);
    ENTITY_ID id = mate_idu_instance.load();
    if (!was_set) {
        // The request is cleared in the FPGA and then in the parameter's memory, so that both say
        // off. A failure of either is logged and the rest of the job still runs.
        if (HW_API_MATE_IDU_set_local_lockout_req(0) != OK)
            mate_log_unexpected("HW_API_MATE_IDU_set_local_lockout_req(FALSE)", __LINE__);
        if (DM_IntSetByName(id, "protection-lockout", 0, 0, DO_MEM) != OK)
            mate_log_unexpected("DM_IntSetByName(id, protection-lockout, 0, DO_MEM)", __LINE__);
    }
    // Cleared whether or not the lockout was on before, since in both cases there is nothing left
    // to restore.
    lockout_restore_pending = false;
    // Runs the admin's hook again with the stored value. The check therefore resumes if it was
    // enabled and stays off if the operator had disabled it.
    if (DM_SetParamSelf(id, "check-mismatch-admin", 0, DO_HOOK) != OK)
        mate_log_unexpected("DM_SetParamSelf(id, check-mismatch-admin, DO_HOOK)", __LINE__);
    return OK;
}

// The numbers follow en_dis: 2 is enable and 3 is disable, for the LAG admin and the mismatch
// check alike.
constexpr uint32_t LAG_ENABLE = 2, LAG_DISABLE = 3, CHECK_DISABLE = 3;

int MULTI_UNIT_LAG_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    // The bridge writes the admin again at each protection admin change: a disabled LAG
    // left disabled has nothing to undo and takes no lockout.
    uint32_t current = LAG_DISABLE;
    // The new value is not stored yet while the hook runs, so memory still gives the previous
    // admin to compare with.
    if (DM_IntGetByName(id, "multi-unit-lag-admin", 0, &current, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, multi-unit-lag-admin, DO_MEM)", __LINE__);
    // With 3 stored and 3 written, the bridge is told and nothing else happens. With 2 stored and
    // 3 written the LAG is undone under the lockout. Writing 2 goes the long way even when 2 is
    // stored.
    if (value != LAG_ENABLE && current == value) {
        BRIDGE_set_multi_unit_lag_admin(value);
        return OK;
    }
    // Read from the FPGA before the lockout is forced on, because afterwards the user's own
    // lockout could not be told from this one.
    uint8_t lockout = 0;
    if (HW_API_MATE_IDU_get_local_lockout_status(&lockout) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_local_lockout_status(&lockout)", __LINE__);
    // The value goes first and the flag second; MATE_IDU_lockout_to_restore reads them in the
    // opposite order.
    lockout_initial = lockout;
    lockout_restore_pending = true;
    // A lockout that is already on is left alone. If it cannot be set, the failure is logged and
    // the LAG change goes ahead.
    if (lockout == 0 && HW_API_MATE_IDU_set_local_lockout_req(1) != OK)
        mate_log_unexpected("HW_API_MATE_IDU_set_local_lockout_req(TRUE)", __LINE__);
    // Just the hook is run, with 3. The check stops while the two units differ on purpose, and the
    // stored admin stays as it was for set_lockout_job to apply again.
    if (DM_IntSetByName(id, "check-mismatch-admin", 0, CHECK_DISABLE, DO_HOOK) != OK)
        mate_log_unexpected("DM_IntSetByName(id, check-mismatch-admin, 3, DO_HOOK)", __LINE__);
    // The result is kept and returned at the end, because the lockout and the stopped check have
    // to be undone after a failed change too.
    int rc = value == LAG_ENABLE ? BRIDGE_enable_multi_unit_lag(id) : BRIDGE_disable_multi_unit_lag(id);
    // The bridge is given the new admin only when the LAG was really built or undone, so after a
    // failure it keeps the previous one.
    if (rc == OK)
        BRIDGE_set_multi_unit_lag_admin(value);
    else
        log_err("fail to set multi-unit-lag-admin %d", int(value));
    // Queued on success and on failure alike. Without this job the forced lockout would remain and
    // the mismatch check would stay stopped.
    if (DM_AddJob(set_lockout_job, lockout != 0 ? reinterpret_cast<void *>(1) : nullptr) != OK)
        mate_log_unexpected("DM_AddJob(MATE_IDU_set_lockout)", __LINE__);
    return rc;
}

}  // namespace

// Returns 1 and fills in the state from before the LAG change while a restore is due. Otherwise it
// returns 0 and leaves *initial untouched, so the result must be tested before the value is used.
int MATE_IDU_lockout_to_restore(uint8_t *initial)
{
    if (!lockout_restore_pending.load())
        return 0;
    *initial = lockout_initial.load();
    return 1;
}

namespace {

int MATE_COMMUNICATION_STATUS_get(ENTITY_ID id, int, uint32_t *value)
{
    // The status is the alarm turned round: raised reads as 0 (off), clear as 1 (on).
    int state = 0;
    if (DM_AlarmGetByName(id, "mate-comm-failure-alarm", 1, &state) != OK)
        return mate_log_unexpected("DM_AlarmGetByName(id, mate-comm-failure-alarm)", __LINE__);
    *value = state == ALARM_RAISE ? 0 : 1;
    return OK;
}

int MATE_COMM_FAILURE_ALARM_handle(ENTITY_ID id, int, int state)
{
    mate_communication_state_was_changed(id, state);
    return OK;
}

int CONFIGURATION_MISMATCH_ALARM_handle(ENTITY_ID id, int, int state)
{
    // Both start at 0, so a signature that cannot be read appears as 0 in the log. The values
    // serve the message alone; the alarm's state is already decided.
    uint32_t local = 0, mate = 0;
    DM_IntGetByName(id, "protection-vrex-crc", 0, &local, DO_MEM);
    DM_IntGetByName(id, "mate-vrex-crc", 0, &mate, DO_MEM);
    log_err("MATE_IDU Configuration Mismatch %s CRC (lcl=%d,mt=%d)", state == ALARM_RAISE ? "Raised" : "Cleared",
            int(local), int(mate));
    return OK;
}

// A failed copy leaves nothing of it queued for the mate.
int COPY_TO_MATE_FAILURE_EVENT_handle(ENTITY_ID id, int, int)
{
    // The queue is emptied before the copy is marked as ended, so that a new copy does not start
    // with leftovers of the failed one.
    MATE_IDU_discard_queued(id);
    if (mate_ctx != nullptr)
        mate_ctx->copy_in_progress.store(0);
    return OK;
}

int CABLE_DISCONNECTED_ALARM_handle(ENTITY_ID id, int, int state)
{
    // A pulled cable means no link, so the failure is raised at once without waiting for
    // keep-alives to be missed. A cable put back does not clear it here.
    if (state == ALARM_RAISE && DM_AlarmSetByName(id, "mate-comm-failure-alarm", 1, ALARM_RAISE) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, mate-comm-failure-alarm)", __LINE__);
    return OK;
}

// "protection-admin" by its names; "enable" and "disable" are also taken (1+1 and off).
int MATE_IDU_protection_admin_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        // The limits keep the index inside admin_names: 2 gives entry 0, "1+1-hsb", and 5 gives
        // entry 3, "2+0-hsb".
        if (*v < 2 || *v > 5 || len <= 0)
            return ERROR;
        std::snprintf(text, size_t(len), "%s", admin_names[*v - 2]);
        return OK;
    }
    // The inverse of the case above: "2+2-hsb" is found at index 2 and becomes 4.
    for (uint32_t i = 0; i < std::size(admin_names); i++)
        if (std::strcmp(text, admin_names[i]) == 0) {
            *v = i + 2;
            return OK;
        }
    if (std::strcmp(text, "enable") == 0 || std::strcmp(text, "disable") == 0) {
        *v = text[0] == 'e' ? MATE_IDU_PROT_1PLUS1_HSB : MATE_IDU_PROT_DISABLE;
        return OK;
    }
    // An unknown name is refused and *v keeps its value.
    return ERROR;
}

// The mate's MAC: the first six bytes of the buffer.
int MATE_MAC_ADDRESS_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    const uint8_t *m = static_cast<const uint8_t *>(value);
    // The address is for display; text cannot be turned into one.
    if (dir == TO_INT)
        return ERROR;
    // The full text takes 17 characters and the closing zero. A smaller len gets a shortened but
    // still terminated text.
    if (len > 0)
        std::snprintf(text, size_t(len), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return OK;
}

// Signatures the mate compares with its own: the configuration (persistent parameters that
// are neither mirrored nor the engine's own), the warning banner and the bridge's stored
// configuration; a missing file gives 0.
int PROTECTION_VREX_CRC_get(ENTITY_ID, int, uint32_t *value)
{
    if (DM_BranchSignature(DM_ROOT_ID, 0x1, 0x10011, value) != OK)
        return mate_log_unexpected("DM_BranchSignature(DM_ROOT_ID, 1, 0x10011)", __LINE__);
    return OK;
}

uint32_t file_signature(const char *fixed)
{
    // An unreadable file gives 0 just as a missing one does, so two units that both lack the file
    // have equal signatures.
    std::string path = unit_path(fixed);
    return access(path.c_str(), R_OK) == 0 ? DM_FileSignature(path.c_str()) : 0;
}

int WARNING_BANNER_CRC_get(ENTITY_ID, int, uint32_t *value)
{
    *value = file_signature("/etc/motd");
    return OK;
}

int PROTECTION_BRIDGE_CONFIG_FILE_CRC_get(ENTITY_ID, int, uint32_t *value)
{
    // The backup is preferred whenever it exists. The choice tests existence and file_signature
    // tests reading, so a backup that exists but cannot be read gives 0 and ZebOS.conf is not
    // tried.
    std::string backup = unit_path("/etc/ZebOS.conf.bck");
    *value = file_signature(access(backup.c_str(), F_OK) == 0 ? "/etc/ZebOS.conf.bck" : "/etc/ZebOS.conf");
    return OK;
}

// The path is read on the unit in slot 1, where the same parameter is answered from that unit's
// own state.
const char *const MASTER_COMM_PATH = "/platform/mate-idu/master-communication-status";

// Under 2+2 the FPGA tells whether the internal mate (the other main slot) is there; a
// master pulled out of the backplane with its power on closes its protection port.
int protection_2p2_monitoring(ENTITY_ID id)
{
    uint8_t no_mate = 0;
    if (HW_API_MATE_IDU_2p2_get_mate_status(&no_mate) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_2p2_get_mate_status(&no_mate)", __LINE__);
    // Set on each pass in both directions, so the alarm clears by itself once the other main slot
    // is filled again.
    if (DM_AlarmSetByName(id, "no-internal-mate-alarm", 1, no_mate != 0 ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return mate_log_unexpected("DM_AlarmSetByName(id, no-internal-mate-alarm)", __LINE__);
    // What follows concerns the master alone; the other unit is done once its alarm is up to date.
    if (Is_master() != 1)
        return OK;
    uint8_t extracted = 0;
    if (HW_API_XC_ReadIDUNotExistInBP(&extracted) != OK)
        return mate_log_unexpected("HW_API_XC_ReadIDUNotExistInBP(&extracted)", __LINE__);
    if (extracted != 0) {
        if (HW_API_MATE_IDU_set_protection_comm_bit(0) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_set_protection_comm_bit(FALSE)", __LINE__);
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: Master was extracted from BP with power, close the protection port\n");
    }
    return OK;
}

}  // namespace

// Tells whether the master's protection link is up, 1 for up. The unit in slot 1 answers from its
// own state and other units ask slot 1 over the remote engine. "Not connected" is a valid answer,
// 0 with OK; a failed remote read is an error.
int MATE_IDU_master_comm_status(uint32_t *value)
{
    *value = 0;
    state_context *ctx = mate_ctx;
    // Slot 1 is up only if three things hold together: 2+2 is running, the state machine is at
    // STATE_DETERMINE and the FPGA channel status is 0. If one is missing the answer stays 0,
    // still with OK.
    if (ctx != nullptr && ctx->slot_role_2p2.load() == 1) {
        if (Is_protection_2P2() == 1 && ctx->next_state.load() == STATE_DETERMINE &&
            MATE_COM_get_fpga_channel_status() == 0)
            *value = 1;
        return OK;
    }
    // Slot 1 is asked only while it is connected. On a failed read the value is set to 0 again, so
    // that callers do not see a partial result.
    if (RM_IsConnected(1) == 1 && RM_IntGet(1, MASTER_COMM_PATH, value, DO_DEF, 500) != OK) {
        *value = 0;
        return mate_log_unexpected("RM_IntGet(REMOTE_ID_OF_SLOT_1, MASTER_COMMUNICATION_STATUS)", __LINE__);
    }
    return OK;
}

namespace {

int MASTER_COMMUNICATION_STATUS_get(ENTITY_ID, int, uint32_t *value) { return MATE_IDU_master_comm_status(value); }

}  // namespace

// Here 0 means a working channel and 1 a failed one, the reverse of the master's status parameter.
// A 2+2 slave takes the answer from its master, other units from their own FPGA.
uint8_t MATE_IDU_channel_status()
{
    if (Is_protection_2P2_slave() != 1)
        return MATE_COM_get_fpga_channel_status();
    // An up status of 1 becomes 0. A status of 0 and a failed query both become 1, so a master
    // that cannot be asked counts as a failed channel.
    uint32_t up = 0;
    return MATE_IDU_master_comm_status(&up) == OK && up == 1 ? 0 : 1;
}

// Under 2+2 the mate is reported ready whatever its bit says, but the register read still has to
// succeed or the call fails.
int MATE_IDU_mate_ready_bit(uint8_t *ready)
{
    if (HW_API_MATE_IDU_get_mate_protection_ready_bit(ready) != OK)
        return ERROR;
    if (Is_protection_2P2() == 1)
        *ready = 1;
    return OK;
}

namespace {

int FAILURE_STATUS_FPGA_get(ENTITY_ID id, int, uint32_t *value)
{
    // A failed read is logged and shown as 0 with OK, so a 0 is worth checking against the log.
    uint8_t status = 0;
    if (fpgaRead8(FPGA_DEV_ID_PROTECTION, 0, 0x22, &status) != OK)
        mate_log_unexpected("fpgaRead8(FPGA_DEV_ID_PROTECTION, 0x22)", __LINE__);
    *value = status;
    DM_LogMsg(id, DEBUG_INIT, "Failure status register in FPGA = 0x%X\n", unsigned(status));
    return OK;
}

// The argument low is the number of the first name and std::size counts the names. ENUM(3, 2,
// en_dis, ...) therefore gives enable as 2, disable as 3 and disable as the default. The hooks
// follow in the order set, get, test.
#define ENUM(def, low, names, set, get, test) \
    {set, get, test, def, low, 0, 0, int32_t(std::size(names)), names, 0, nullptr}
// For plain numbers with no hooks: the default, then the lowest and highest value.
#define RANGE(def, low, high) {nullptr, nullptr, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr}
// The same with a get hook, for numbers worked out when they are read.
#define RANGE_HOOK(def, low, high, get) {nullptr, get, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr}

// The default 3 is "disable", so a new unit runs no protection until one is chosen.
const DM_INT_DESC admin_desc = ENUM(3, 2, admin_names, PROTECTION_ADMIN_set, nullptr, PROTECTION_ADMIN_test);
// The default 1 is standby, the same value MATE_IDU_init falls back on, so a unit does not claim
// to be active before that is decided.
const DM_INT_DESC mode_desc = ENUM(1, 0, mode_names, PROTECTION_MODE_set, nullptr, nullptr);
const DM_INT_DESC role_desc = ENUM(0, 0, role_names, PROTECTION_ROLE_set, nullptr, nullptr);
const DM_INT_DESC ip_desc = RANGE(0, 0, 0xFFFFFFFF);
const DM_BUFFER_DESC mac_desc = {32, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
// Enabled by default, unlike the external alarm's admin below, which starts as disabled.
const DM_INT_DESC exc_ber_desc = ENUM(2, 2, en_dis, EXC_BER_SWITCH_ADMIN_set, nullptr, nullptr);
const DM_INT_DESC ext_alarm_desc = ENUM(3, 2, en_dis, EXT_ALARM_1_SWITCH_ADMIN_set, nullptr, nullptr);
const DM_INT_DESC lof_adj_desc = RANGE(1, 1, 120);
const DM_INT_DESC ber_adj_desc = RANGE(20, 1, 1200);
const DM_INT_DESC lockout_desc = ENUM(0, 0, off_on, PROTECTION_LOCKOUT_set, nullptr, nullptr);
const DM_INT_DESC force_desc = ENUM(0, 0, off_on, PROTECTION_FORCE_SWITCH_set, nullptr, nullptr);
const DM_INT_DESC copy_desc = ENUM(0, 0, copy_names, nullptr, nullptr, nullptr);
const DM_INT_DESC manual_desc = ENUM(0, 0, off_on, PROTECTION_MANUAL_SWITCH_set, nullptr, nullptr);
const DM_INT_DESC freeze_desc = ENUM(0, 0, off_on, PROTECTION_FREEZE_set, nullptr, nullptr);
// Shared by the three signatures received for the mate, which have no hook here because this unit
// cannot work them out itself.
const DM_INT_DESC crc_desc = RANGE(0, 0, 0xFFFFFFFF);
const DM_INT_DESC vrex_crc_desc = RANGE_HOOK(0, 0, 0xFFFFFFFF, PROTECTION_VREX_CRC_get);
const DM_INT_DESC banner_crc_desc = RANGE_HOOK(0, 0, 0xFFFFFFFF, WARNING_BANNER_CRC_get);
const DM_INT_DESC bridge_crc_desc = RANGE_HOOK(0, 0, 0xFFFFFFFF, PROTECTION_BRIDGE_CONFIG_FILE_CRC_get);
const DM_INT_DESC check_desc = ENUM(2, 2, en_dis, CHECK_MISMATCH_ADMIN_set, nullptr, nullptr);
const DM_INT_DESC stamps_desc = ENUM(0, 0, off_on, PROTECTION_TIMESTAMPS_ADMIN_set, nullptr, nullptr);
const DM_INT_DESC comm_desc = ENUM(0, 0, off_on, nullptr, MATE_COMMUNICATION_STATUS_get, nullptr);
const DM_INT_DESC master_desc = ENUM(0, 0, off_on, nullptr, MASTER_COMMUNICATION_STATUS_get, nullptr);
// Shared by "switchover-on-copper-loc" and "revertive-protection-admin"; a hook added here would
// act for both.
const DM_INT_DESC disable_desc = ENUM(3, 2, en_dis, nullptr, nullptr, nullptr);
const DM_INT_DESC multi_unit_lag_desc = ENUM(3, 2, en_dis, MULTI_UNIT_LAG_ADMIN_set, nullptr, nullptr);
const DM_INT_DESC primary_desc = ENUM(0, 0, primary_names, nullptr, nullptr, nullptr);
const DM_INT_DESC min_timer_desc = RANGE(1, 1, 30);
const DM_INT_DESC tries_desc = RANGE(5, 0, 10);
const DM_INT_DESC multiplier_desc = RANGE(3, 1, 10);
const DM_INT_DESC counter_desc = RANGE(0, 0, 3999888);
// The range holds just 0, because the parameter serves to send a notification and carries no
// value.
const DM_INT_DESC expired_desc = RANGE(0, 0, 0);
const DM_INT_DESC failure_desc = RANGE_HOOK(0, 0, 255, FAILURE_STATUS_FPGA_get);
const DM_INT_DESC reason_desc = ENUM(0, 0, reason_names, nullptr, nullptr, nullptr);

// Names are matched as text by the hooks, by the subscriptions and by the paths sent to the mate,
// so a renamed parameter must be changed in those places as well.
const MK_PARAM params[] = {
    MK_Viewer(MK_Int("protection-admin", "Protection admin", PARAM_PERSISTANCE | MATE_SYNC_PARAM, OPERATOR_LVL,
                     &admin_desc),
              MATE_IDU_protection_admin_viewer),
    MK_Int("protection-mode", "Protection mode", 0, RO_LVL, &mode_desc),
    MK_Int("protection-role", "Protection role", 0, INTERNAL_LVL, &role_desc),
    MK_Viewer(MK_Int("mate-ip-address", "Mate IP address", PARAM_NO_CHANGE, RO_LVL, &ip_desc), DM_ip_viewer),
    MK_Viewer(MK_Buffer("mate-mac-address", "Mate MAC address", 0, RO_LVL, &mac_desc), MATE_MAC_ADDRESS_viewer),
    MK_Int("excessive-ber-switch-admin", "Excessive BER switch admin", PARAM_PERSISTANCE, OPERATOR_LVL, &exc_ber_desc),
    MK_Int("ext-alarm-1-switch-admin", "External alarm 1 switch admin", PARAM_PERSISTANCE, INTERNAL_LVL,
           &ext_alarm_desc),
    MK_Int("remote-lof-adjustment-time", "Remote LOF adjustment time", PARAM_PERSISTANCE, INTERNAL_LVL, &lof_adj_desc),
    MK_Int("remote-ber-adjustment-time", "Remote BER adjustment time", PARAM_PERSISTANCE, INTERNAL_LVL, &ber_adj_desc),
    MK_Int("protection-lockout", "Protection lockout", MATE_SYNC_PARAM | PARAM_CONFIG_IGNORE, OPERATOR_LVL,
           &lockout_desc),
    MK_Int("protection-force-switch", "Protection force switch", MATE_SYNC_PARAM | PARAM_CONFIG_IGNORE, OPERATOR_LVL,
           &force_desc),
    MK_Int("copy-to-mate-status", "Last copy-to-mate-cmd execution status", 0, RO_LVL, &copy_desc),
    MK_Int("protection-manual-switch", "Protection manual switch", MATE_SYNC_PARAM | PARAM_CONFIG_IGNORE,
           INTERNAL_LVL, &manual_desc),
    MK_Int("protection-freeze", "Protection freeze", MATE_SYNC_PARAM, INTERNAL_LVL, &freeze_desc),
    MK_Int("protection-vrex-crc", "Protection configuration signature", PARAM_GETBYHOOK, INTERNAL_LVL,
           &vrex_crc_desc),
    MK_Int("warning-banner-crc", "Warning banner signature", PARAM_GETBYHOOK, INTERNAL_LVL, &banner_crc_desc),
    MK_Int("protection-bridge-config-file-crc", "Bridge configuration file signature", PARAM_GETBYHOOK, INTERNAL_LVL,
           &bridge_crc_desc),
    MK_Int("mate-bridge-config-file-crc", "Mate bridge configuration file signature", 0, INTERNAL_LVL, &crc_desc),
    MK_Int("mate-warning-banner-crc", "Mate warning banner signature", 0, INTERNAL_LVL, &crc_desc),
    MK_Int("mate-vrex-crc", "Mate configuration signature", PARAM_GETBYHOOK, INTERNAL_LVL, &crc_desc),
    MK_Int("check-mismatch-admin", "Configuration mismatch check admin", 0, INTERNAL_LVL, &check_desc),
    MK_Int("protection-timestamps-admin", "Protection time stamps admin", PARAM_PERSISTANCE, INTERNAL_LVL,
           &stamps_desc),
    MK_Int("mate-communication-status", "Mate communication status", PARAM_GETBYHOOK, RO_LVL, &comm_desc),
    MK_Int("master-communication-status", "Master communication status", PARAM_GETBYHOOK, INTERNAL_LVL,
           &master_desc),
    MK_Int("switchover-on-copper-loc", "Switchover on Copper LOC", PARAM_NO_CHANGE | PARAM_PERSISTANCE, ADMIN_LVL,
           &disable_desc),
    MK_Int("multi-unit-lag-admin", "Multi-unit LAG admin", PARAM_SKIP_INIT | PARAM_PERSISTANCE, OPERATOR_LVL,
           &multi_unit_lag_desc),
    MK_Int("revertive-protection-admin", "Revertive-protection admin", PARAM_NO_CHANGE | PARAM_PERSISTANCE,
           OPERATOR_LVL, &disable_desc),
    MK_Int("revertive-protection-primary-idu", "Revertive-protection primary IDU", PARAM_PERSISTANCE, OPERATOR_LVL,
           &primary_desc),
    MK_Int("min-revertive-timer", "Minimum value of revertive timer in minutes (1..30)",
           MATE_IDU_BLOCKED_ON_STBY_PARAM | PARAM_PERSISTANCE, OPERATOR_LVL, &min_timer_desc),
    MK_Int("max-num-of-revertive-tries", "Maximum number of revertive retries (0..10)",
           MATE_IDU_BLOCKED_ON_STBY_PARAM | PARAM_PERSISTANCE, OPERATOR_LVL, &tries_desc),
    MK_Int("revertive-timer-multiplier", "Revertive timer multiplier (1..10)",
           MATE_IDU_BLOCKED_ON_STBY_PARAM | PARAM_PERSISTANCE, OPERATOR_LVL, &multiplier_desc),
    MK_Int("revertive-protection-counter", "Revertive protection counter", 0, RO_LVL, &counter_desc),
    MK_Int("revertive-timer-expired", "Triggers notification when revertive HSB timer expires", PARAM_SKIP_INIT,
           INTERNAL_LVL, &expired_desc),
    MK_Int("failure_status_fpga", "Failure status in Protection FPGA device (register 0x102 /offset 0x22)",
           PARAM_GETBYHOOK, RO_LVL, &failure_desc),
    MK_Int("latest-switch-reason", "Reason of the latest switch", 0, RO_LVL, &reason_desc),
};

// For alarms and events that need no action when they change. The descriptors with a handler
// differ from it in the ninth field.
const DM_ALARM_DESC plain_alarm = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, nullptr, nullptr, nullptr, 0, 0, 0,
                                   nullptr};
const DM_ALARM_DESC comm_alarm = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, MATE_COMM_FAILURE_ALARM_handle, nullptr,
                                  nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC cable_alarm = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, CABLE_DISCONNECTED_ALARM_handle, nullptr,
                                   nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC mismatch_alarm = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, CONFIGURATION_MISMATCH_ALARM_handle,
                                      nullptr, nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC manual_event = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, MANUAL_SWITCH_REQ_EVENT_handle, nullptr,
                                    nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC copy_failure_event = {nullptr, nullptr, 4, nullptr, 1, 1, 0, 1, COPY_TO_MATE_FAILURE_EVENT_handle,
                                          nullptr, nullptr, 0, 0, 0, nullptr};
// No handler, but a text of its own, with two places to be filled in when the event is raised.
const DM_ALARM_DESC mode_event = {"Protection mode changed to %1 %2", nullptr, 4, nullptr, 1, 1, 0, 1, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr};

// The calls in this file address each of these alarms at index 1.
const MK_ALARM alarms[] = {
    MK_Alarm("configuration-mismatch-alarm", &mismatch_alarm),
    MK_Alarm("mate-comm-failure-alarm", &comm_alarm),
    MK_Alarm("lockout-alarm", &plain_alarm),
    MK_Alarm("force-switch-alarm", &plain_alarm),
    MK_Alarm("cable-disconnected-alarm", &cable_alarm),
    MK_Alarm("bridge-xml-file-alarm", &plain_alarm),
    MK_Alarm("no-internal-mate-alarm", &plain_alarm),
    MK_Alarm("revertive-hsb-max-num-attempts-alarm", &plain_alarm),
    MK_Event("protection-mode-changed-event", &mode_event),
    MK_Event("lof-change-remote-tx-sent-event", &plain_alarm),
    MK_Event("exc-ber-change-remote-tx-sent-event", &plain_alarm),
    MK_Event("sd-change-remote-tx-sent-event", &plain_alarm),
    MK_Event("manual-switch-req-event", &manual_event),
    MK_Event("copy-to-mate-started-event", &plain_alarm),
    MK_Event("copy-to-mate-completed-event", &plain_alarm),
    MK_Event("copy-to-mate-failure-event", &copy_failure_event),
    MK_Event("revertive-protection-switch", &plain_alarm),
};

// What the module's Notify follows: the alarms that ask the FPGA for a switch, the unit's
// addresses, its own protection settings, the change log's texts and the multi-radio admin.
const MK_SUBSCRIPTION subscriptions[] = {
    {"alarm-external", "ext-in-alarm", COOKIE_EXT_ALARM},
    {"framer", "radio-excessive-ber", COOKIE_EXC_BER},
    {"ip-address", "hw-address", COOKIE_HW_ADDRESS},
    {"ip-address", "ip-address", REVERTIVE_COOKIE_IP_ADDRESS},
    {MATE_IDU, "protection-admin", REVERTIVE_COOKIE_ADMIN},
    {MATE_IDU, "mate-ip-address", REVERTIVE_COOKIE_MATE_IP},
    {"radio-diversity", "radio-diversity-type", REVERTIVE_COOKIE_DIVERSITY},
    {MATE_IDU, "protection-role", REVERTIVE_COOKIE_ROLE},
    {MATE_IDU, "protection-lockout", REVERTIVE_COOKIE_LOCKOUT},
    {MATE_IDU, "protection-force-switch", REVERTIVE_COOKIE_FORCE},
    {MATE_IDU, "revertive-protection-admin", REVERTIVE_COOKIE_REVERTIVE_ADMIN},
    {MATE_IDU, "revertive-protection-primary-idu", REVERTIVE_COOKIE_PRIMARY},
    {MATE_IDU, "protection-mode", REVERTIVE_COOKIE_MODE},
    {MATE_IDU, "min-revertive-timer", REVERTIVE_COOKIE_MIN_TIMER},
    {MATE_IDU, "max-num-of-revertive-tries", REVERTIVE_COOKIE_MAX_TRIES},
    {MATE_IDU, "revertive-timer-multiplier", REVERTIVE_COOKIE_MULTIPLIER},
    {MATE_IDU, "revertive-timer-expired", REVERTIVE_COOKIE_TIMER},
    {"config-log", "copy-text-to-standby", COOKIE_CONFIG_LOG_TEXT},
    {"multi-radio", "admin", COOKIE_MULTI_RADIO_ADMIN, "/platform/multi-radio"},
};

// A unit in a slot that cannot run the stored protection runs none.
int fit_admin(ENTITY_ID id, state_context *ctx)
{
    // Stays at 3, disable, unless the stored admin is read. The context is filled in directly
    // because the set hook does nothing while mate_ctx is null.
    uint32_t admin = 3;
    if (DM_IntGetByName(id, "protection-admin", 0, &admin, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, protection-admin, DO_MEM)", __LINE__);
    int slot = IDC_BOARD_SlotId();
    bool in_pair_slot = slot == 1 || slot == 2;
    // Becomes 1 or 2 in the main slots and 0 elsewhere. MATE_IDU_master_comm_status takes 1 as the
    // sign that this unit answers for the master.
    ctx->slot_role_2p2.store(in_pair_slot ? slot : 0);
    // A stored 2+2 in slot 3 is turned off, and so is a stored 2+0 in slot 0 or with the radio
    // disabled. 1+1 is kept in any slot.
    if ((admin == MATE_IDU_PROT_2PLUS2_HSB && !in_pair_slot) ||
        (admin == MATE_IDU_PROT_2PLUS0_HSB && (slot == 0 || radio_admin() == 3))) {
        admin = MATE_IDU_PROT_DISABLE;
        // Memory is corrected as well, so that the parameter shows what the unit really runs.
        if (DM_IntSetByName(id, "protection-admin", 0, admin, DO_MEM) != OK)
            return mate_log_unexpected("DM_IntSetByName(id, protection-admin, DISABLE, DO_MEM)", __LINE__);
    }
    ctx->admin.store(admin);
    return OK;
}

int MATE_IDU_init(ENTITY_ID id)
{
    // Stored first, so that code started by the steps below can find the entity.
    mate_idu_instance.store(id);
    DM_LogMsg(id, DEBUG_INIT, "MATE_IDU_init: process MR unit role\n");
    revertive_hsb_init();
    // A failure here is logged and Init goes on, unlike the failures further down, which end it.
    if (MATE_COM_init(id) != OK)
        log_err("MATE_IDU_init: MATE_COM_init was failed");
    if (DM_IntSetByName(id, "entity-ver", 0, 1, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntSetByName(id, entity-ver, 1) != OK");
        return ERROR;
    }
    uint32_t fpga_state = 0;
    // Init stops only when the state was read and is 3. A state that cannot be read does not
    // prevent the start.
    if (DM_IntGet("/platform/idc-board/fpga/entity-state", &fpga_state, DO_DEF) == OK && fpga_state == 3) {
        log_err("FPGA is not loaded, %s failed to init", MATE_IDU);
        return ERROR;
    }
    if (HW_API_MATE_IDU_init_protection_mutex() != OK) {
        DM_CHECK_LINE("HW_API_MATE_IDU_init_protection_mutex() != OK");
        return ERROR;
    }
    // Private to this function until it is published below, which is why the failures in between
    // can simply delete it.
    auto *ctx = new state_context;
    DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: INIT PROTECTION TIMERS\n");
    if (fit_admin(id, ctx) != OK) {
        delete ctx;
        return ERROR;
    }
    // The interrupt is switched off only if the ready bit was read and is 0. With the bit already
    // set, the interrupt is left as it is.
    uint8_t ready = 0;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&ready) == OK && ready == 0) {
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: DISABLE INTERRUPT\n");
        if (HW_API_MATE_IDU_set_protection_interrupt(0) != OK) {
            log_err("MATE_IDU: failure while writing to fpga (init)");
            delete ctx;
            return ERROR;
        }
    }
    // Published once the admin and slot role are in, and before the threads and subscriptions
    // start. From here the set hooks and Compute act on it, so the error returns below do not free
    // it.
    mate_ctx = ctx;
    DM_SetUserData(id, ctx);
    pthread_t rx, isr;
    if (DM_CreateThread(&rx, 30, rx_udp_thread, nullptr) != OK ||
        DM_CreateThread(&isr, 60, switch_over_isr, nullptr) != OK)
        return mate_log_unexpected("DM_CreateThread(mate-idu threads)", __LINE__);
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_LogMsg(id, DEBUG_INIT, "MATE_IDU: failed to subscribe (init) \n");
        return ERROR;
    }
    // A sub-type 7 board has no mate link of this kind to supervise.
    if (INVENTORY_IsBoardSubType7() == 1)
        for (const char *alarm : {"mate-comm-failure-alarm", "configuration-mismatch-alarm"})
            if (DM_AlarmMaskByName(id, alarm, 1, FORCE_MASK) != OK)
                mate_log_unexpected("DM_AlarmMaskByName(id, alarm, FORCE_MASK)", __LINE__);
    // Standby is assumed if the mode cannot be read.
    uint32_t mode = 1;
    DM_IntGetByName(id, "protection-mode", 0, &mode, DO_MEM);
    ctx->mode.store(mode);
    MATE_IDU_set_config_log_mate_flag(ctx);
    return OK;
}

// The copy and the mismatch check follow the mate link: a failed link ends a copy and stops
// the check; no checksum that still differs clears the mismatch alarm.
void sync_mechanism(ENTITY_ID id, state_context *ctx)
{
    // If the alarm cannot be read, the whole step is left out for this pass, since neither the
    // copy nor the check can be judged without the link's state.
    int failed = ALARM_CLEAR;
    if (DM_AlarmGetByName(id, "mate-comm-failure-alarm", 1, &failed) != OK) {
        log_err("MATE_IDU: sync_mechanism was failed");
        return;
    }
    if (failed == ALARM_RAISE)
        ctx->copy_in_progress.store(0);
    // Called with the link up or down.
    MATE_CFG_compute_tick(id);
}

int MATE_IDU_compute(ENTITY_ID id)
{
    // Still null if Init has not run or ended early; Compute then fails without touching the
    // hardware.
    state_context *ctx = mate_ctx;
    if (ctx == nullptr) {
        log_err("MATE_IDU: state_context == NULL");
        return ERROR;
    }
    // The link and the copy are looked after before the bridge test, so they keep working while
    // the bridge is still starting.
    MATE_COM_check_status(id);
    sync_mechanism(id, ctx);
    // The protection acts on the bridge: nothing more until the bridge can take it.
    if (BRIDGE_is_ready() != 1)
        return OK;
    MATE_IDU_sync_check_tick(id);
    // A failure is logged and the pass goes on, so the keep-alive count and the revertive tick
    // still run.
    if (state_machine_hndl(id) != OK)
        log_err("MATE_IDU: state_machine_hndl was failed");
    // An unreadable ready bit ends the pass with an error, before a miss could be counted on a
    // guess.
    uint8_t local_ready = 0, mate_ready = 0;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&local_ready) != OK) {
        log_err("MATE_IDU: fail to get local protection ready bit");
        return ERROR;
    }
    // Under 2+2 the mate counts as ready without its bit being read; the monitoring call raises
    // the alarm if the other slot is empty.
    if (Is_protection_2P2() == 1) {
        if (protection_2p2_monitoring(id) != OK)
            log_err("MATE_IDU_protection_2p2_monitoring faild");
        mate_ready = 1;
    } else if (HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate_ready) != OK) {
        log_err("MATE_IDU: fail to get mate protection ready bit");
        return ERROR;
    }
    // Keep-alives lost: the mate is silent while both units are ready.
    if (local_ready != 0 && mate_ready != 0 && ctx->admin.load() != MATE_IDU_PROT_DISABLE) {
        // Adds one on each pass and returns the count from before. From 0, pass 17 gets 16, which
        // is above 15, and logs 17 missed messages.
        int missed = ctx->missed_keep_alives.fetch_add(1);
        if (missed > int(MISSED_KEEP_ALIVES)) {
            log_err("MATE_IDU: UDP Socket stopped communicating: %d KA messages missed.", missed + 1);
            ctx->udp_operative.store(0);
            // Starting again at 1 spaces out the repeats: if the silence lasts, the next report
            // comes 16 passes later, when the old count is 16 again.
            ctx->missed_keep_alives.store(1);
            if (DM_AlarmSetByName(id, "mate-comm-failure-alarm", 1, ALARM_RAISE) != OK)
                mate_log_unexpected("DM_AlarmSetByName(id, mate-comm-failure-alarm, RAISE)", __LINE__);
        }
    }
    // Gets the local ready bit read above, so it is not called on a pass where a ready bit could
    // not be read.
    MATE_REVERTIVE_ready_tick(id, local_ready);
    return OK;
}

}  // namespace

// The hooks return this result as their own status, so one statement both logs the failed call and
// ends the hook.
int mate_log_unexpected(const char *call, int line) { return MK_LogUnexpected("Mate_IDU", call, line); }

// Ties the type to Init, Compute and the notification handler, with the parameters, alarms and
// commands. The type must exist before MATE_IDU_create_instance can make an instance of it by
// name.
int MATE_IDU_create_entity()
{
    return MK_CreateType({MATE_IDU, "Mate IDU", MATE_IDU_init, nullptr, MATE_IDU_compute, MATE_IDU_notifications},
                         {{params, alarms, MATE_IDU_commands()}});
}

// Gives the instance an engine of its own with separate queues for compute, notifications and
// jobs. Returns the new instance's ID, or a failure status if a step does not succeed.
int MATE_IDU_create_instance(ENTITY_ID parent)
{
    DM_Queue *compute_queue = DM_CreateQueue(), *notify_queue = DM_CreateQueue(), *job_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine(MATE_IDU, NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    if (compute_queue == nullptr || notify_queue == nullptr || job_queue == nullptr || engine == nullptr)
        return ERROR;
    if (DM_AssignComputeToEngine(engine, compute_queue) != OK || DM_AssignNotifyToEngine(engine, notify_queue) != OK ||
        DM_AssignJobToEngine(engine, job_queue) != OK)
        return mate_log_unexpected("DM_Assign*ToEngine(engine, queue)", __LINE__);
    // Kept as an int so that it can be compared with ERROR before it is used as an ENTITY_ID.
    int id = DM_CreateInstance(MATE_IDU, parent, 0);
    if (id == ERROR)
        return ERROR;
    if (DM_EntityEngineBind(engine, ENTITY_ID(id)) != OK)
        return mate_log_unexpected("DM_EntityEngineBind(engine, id)", __LINE__);
    // The last step, so mate_engine() does not hand out an engine that is not yet bound to its
    // instance.
    instance_engine = engine;
    return id;
}
