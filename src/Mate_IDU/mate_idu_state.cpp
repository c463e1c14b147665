// The protection states run from the Compute tick (idle, wait for the mate, determine the
// roles), the switch-over handler that applies an activity to the unit, and the interrupt
// thread that follows the FPGA's decisions.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"
#include "Mate_IDU/mate_cfg.h"

#include "Auxiliary/Auxiliary.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "IDC_Board/IDC_Board.h"
#include "Mgmt_Switch/Mgmt_Switch.h"
#include "Platform/Platform.h"
#include "RFU/RFU.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"
#include "Networking/ip_address.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <mutex>

namespace {

constexpr uint32_t DEBUG_STATE = 0x400000;
// Counted in calls of protection_wait_hndl, not in time: the 70 seconds of the log text hold as
// long as the state machine is called once a second.
constexpr int INIT_TIMER_TICKS = 70;
constexpr int LED_GRAY = 3, LED_NORMAL = 4, LED_YELLOW = 1;
constexpr uint32_t MATE_SYNC = 0x10000, SYNC_MASK = 0x10011;

// No admin has been seen at -1, so the first admin check after start counts as a change and runs
// the enable or the disable handler.
int admin_seen = -1;    // the admin the admin check saw last
// The adjustment timer after a switch on a change-remote cause: its expiry lets the FPGA
// take the next change-remote request of that cause.
DM_Timer adjust_timer{};
// The timer's callback reads this word while start_adjust_timer writes it, hence the atomic.
std::atomic<uint32_t> adjust_cause{0};
std::once_flag adjust_once;
// At -1 the first switch-over counts as a change whatever its activity, and bridge_follows sees a
// unit that was never standby. switch_over writes it late, because its helpers still need the
// previous activity.
int applied_last = -1;  // the activity the switch-over handler applied last
int keep_alive_ticks = 1;
// The FPGA's change-remote-TX-sent statuses seen last (-1 none yet).
int lof_sent_last = -1, exc_ber_sent_last = -1;
// Whether the two global subscriptions that push local changes to the mate are made; on the
// state machine's thread only.
bool global_subscribed = false;

// The cause is the index, so the order is fixed: 3 is the radio LOF, 5, 7 and 9 are the
// change-remote causes that start_adjust_timer tests for, and 12 is the irrelevant one.
// switch_over indexes the table up to CAUSE_SW_MISMATCH without another check, so a new software
// cause needs its text here as well.
const char *const cause_text[] = {"(no mate)",        "(lockout)",          "(force switch)",
                                  "(radio LOF)",       "(line LOS)",         "(change remote on LOF)",
                                  "(radio EXC-BER)",   "(change remote on EXC-BER)", "(radio SD-BER)",
                                  "(change remote on SD-BER)", "(manual switch)", "(external alarm)",
                                  "(irrelevant cause)", "(sw protection enable)", "(sw protection disable)",
                                  "(sw warm determine)", "(sw mismatch)"};

void debug(ENTITY_ID id, const char *text) { DM_LogMsg(id, DEBUG_STATE, "%s", text); }

void clear_change_rmt_req_cb(DM_Timer *, void *)
{
    // Protection may have been switched off between the start of the timer and its expiry. The
    // FPGA is then left alone, as protection_idle_hndl clears the same requests itself.
    state_context *ctx = mate_ctx;
    if (ctx == nullptr || ctx->admin.load() == MATE_IDU_PROT_DISABLE)
        return;
    debug(mate_idu_instance.load(), "MATE_IDU: CLEAR CHANGE REMOTE REQUEST BIT (unlock fpga)\n");
    if (HW_API_MATE_IDU_set_clear_change_rmt_req(int(adjust_cause.load() & 0xFF)) != OK)
        mate_log_unexpected("HW_API_MATE_IDU_set_clear_change_rmt_req(cause)", __LINE__);
}

void stop_adjust_timer()
{
    // The callback is set and the timer initialised on the first stop, whichever caller comes
    // first. start_adjust_timer stops before it starts, so the timer it starts has been through
    // this block.
    std::call_once(adjust_once, [] {
        adjust_timer.callback = clear_change_rmt_req_cb;
        timer_init(&adjust_timer);
    });
    timer_stop(&adjust_timer);
}

// Causes 5, 7 and 9 start the adjustment timer with the outdoor unit's adjustment time; 0,
// or -1 when the time cannot be read.
int start_adjust_timer(ENTITY_ID id, uint32_t cause)
{
    if (cause != 5 && cause != 7 && cause != 9)
        return OK;
    if (cause == 9)
        log_err("MATE_IDU: Switch occurred due to an invalid signal degrade cause");
    uint32_t seconds = 0;
    // Cause 5 takes the LOF time, 7 and 9 the BER time. The parameter is in seconds and the timer
    // in milliseconds: 2 becomes 2000.
    if (DM_IntGetByName(id, cause == 5 ? "remote-lof-adjustment-time" : "remote-ber-adjustment-time", 0, &seconds,
                        DO_MEM) != OK) {
        log_err("MATE_IDU: fail to get lof/exc-ber adj time");
        return ERROR;
    }
    stop_adjust_timer();
    DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: START %d [msec] TIMER as a result of %s\n", int(seconds * 1000),
              cause_text[cause]);
    // Stored after the old timer is stopped and before the new one starts, so the expiry clears
    // the request of the cause that started it and not of an earlier one.
    adjust_cause.store(cause);
    timer_start(&adjust_timer, seconds * 1000);
    return OK;
}

bool radio_enabled()
{
    // The value 3 stands for a radio interface that is off. A parameter that cannot be read gives
    // the same answer, so a unit without one counts as having no radio.
    uint32_t admin = 3;
    return DM_IntGet("/radio/radio-if-interface", &admin, DO_DEF) == OK && admin != 3;
}

// The outdoor unit's protection mute (standby) or unmute (active), where the unit has one.
void odu_mute(uint32_t activity)
{
    ENTITY_ID rfu = 0;
    if (!radio_enabled() || DM_EntityFind("/radio/rfu", &rfu) != OK)
        return;
    if (RFU_COMM_send_protection_mute_unmute_message_to_RFU(rfu, activity == 1 ? 1 : 0) != OK)
        mate_log_unexpected("RFU_COMM_send_protection_mute_unmute_message_to_RFU(rfu, mute)", __LINE__);
}

// The bridge follows the activity at once: mutes, port maps and the optical ports. A unit
// that was never standby has nothing to take back.
bool bridge_follows(uint32_t activity) { return activity == 1 || applied_last == 1; }
// On a fresh unit going active applied_last is -1, so the bridge is left as it is and the answer
// is OK. After a standby period the same activity 0 does reach the bridge. A failure goes back to
// the caller, which ends the switch-over.
int bridge_protection_mode(uint32_t activity)
{
    return bridge_follows(activity) ? BRIDGE_set_protection_mode(activity) : OK;
}

// The rest of the bridge's change, after the unit's own; a failure is logged only.
void bridge_protection_mode_low_priority(uint32_t activity)
{
    // The test must give the same answer as in bridge_protection_mode earlier in this switch-over.
    // It does, since switch_over updates applied_last only after apply_privileges has returned.
    if (!bridge_follows(activity))
        return;
    if (BRIDGE_set_protection_mode_low_priority(activity, uint32_t(applied_last)) != OK)
        mate_log_unexpected(activity == 0 ? "BRIDGE_set_protection_mode_low_priority(ACTIVE, applied_last)"
                                          : "BRIDGE_set_protection_mode_low_priority(STANDBY, applied_last)",
                            __LINE__);
}

int set_led(int color)
{
    if (DM_LedSet("/platform/idc-board/protection-led", color) != OK)
        return mate_log_unexpected("DM_LedSet(protection-led, color)", __LINE__);
    return OK;
}

// The parameter name doubles as the text of the log line. The flags choose how the value is set:
// DO_MEM where it mirrors the FPGA's own setting, DO_DEF where the state machine decides it.
int set_own(ENTITY_ID id, const char *name, uint32_t value, uint32_t flags)
{
    if (DM_IntSetByName(id, name, 0, value, flags) != OK)
        return mate_log_unexpected(name, __LINE__);
    return OK;
}

void clear_alarm(ENTITY_ID id, const char *name)
{
    if (DM_AlarmSetByName(id, name, 1, ALARM_CLEAR) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, alarm, CLEAR)", __LINE__);
}

// 2+2 in the FPGAs: the protection runs over the front interface, slot 1 the master, slot 2
// the slave; without it, back over the backplane.
int set_2p2_hardware(bool on)
{
    if (HW_API_MATE_IDU_2p2_set_protection_2p2(on ? 1 : 0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_2p2_set_protection_2p2(on)", __LINE__);
    // The selector runs opposite to the argument: 0 while 2+2 is on, 1 once it is off.
    if (HW_API_XC_SetProtectionIFSelector(on ? 0 : 1) != OK)
        return mate_log_unexpected("HW_API_XC_SetProtectionIFSelector(interface)", __LINE__);
    DM_Delay(10);
    // The role is written only when 2+2 goes on, 0 for the master and 1 for any other unit. When
    // it goes off, the interface selector is the last write.
    if (on && HW_API_MATE_IDU_2p2_set_master_slave(Is_protection_2P2_master() == 1 ? 0 : 1) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_2p2_set_master_slave(role)", __LINE__);
    return OK;
}

// The 2+2 slave follows its master: it takes no switch command and no protection setting
// of its own. Another unit gets them back (a slot-2 unit may run 1+1 after 2+2).
int slave_access(ENTITY_ID id)
{
    // This has to come after MATE_IDU_set_protection_access, which frees the lockout, the force
    // switch and the manual switch command for any protected unit. In the opposite order a slave
    // would end up with them usable.
    bool slave = Is_protection_2P2_slave() == 1;
    if (slave)
        debug(id, "MATE_IDU: PROTECTION ENABLE 2+2 Slave: Inhibit switch command\n");
    if (CMD_CommandInhibit(id, "manual-switch-cmd", slave ? 1 : 0) != OK)
        return mate_log_unexpected("CMD_CommandInhibit(id, manual-switch-cmd)", __LINE__);
    for (const char *name : {"protection-lockout", "protection-force-switch", "mate-mac-address", "mate-ip-address"})
        if ((slave ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name)) != OK)
            return mate_log_unexpected("DM_InhibitParam(id, name)", __LINE__);
    return OK;
}

// An adaptive radio script changes its modulation rather than switching on a high BER: under
// protection the excessive-BER switch is off (and its admin locked) and the radio-diversity
// switch is held on this unit's radio (2+0) or left free.
bool adaptive_radio()
{
    // The same mode 2 that MATE_IDU_is_acm_switch_allowed tests for. A unit without a radio, or
    // with an unreadable mode, counts as not adaptive, and both excessive-BER functions below then
    // do nothing.
    uint32_t mode = 0;
    return radio_enabled() && DM_IntGet("/radio/mrmc/operation-mode", &mode, DO_DEF) == OK && mode == 2;
}

void exc_ber_for_protection(ENTITY_ID id, uint32_t admin)
{
    if (!adaptive_radio())
        return;
    // DO_MEM leaves the operator's stored admin in place for exc_ber_without_protection. The count
    // of 1 given here is taken back there with 0, so the two functions belong together as a pair.
    if (DM_IntSetByName(id, "excessive-ber-switch-admin", 0, 3, DO_MEM) != OK ||
        DM_InhibitCountParam(id, id, "excessive-ber-switch-admin", 1) != OK)
        mate_log_unexpected("DM_InhibitCountParam(id, id, excessive-ber-switch-admin, 1)", __LINE__);
    int lock = admin == MATE_IDU_PROT_2PLUS0_HSB ? RADIO_DIVERSITY_HW_SWITCH_LOCK_LOCAL : RADIO_DIVERSITY_HW_SWITCH_LOCK_NONE;
    if (HW_API_RADIO_DIVERSITY_set_switch_lock(lock) != OK)
        mate_log_unexpected("HW_API_RADIO_DIVERSITY_set_switch_lock(lock)", __LINE__);
}

// The admin the operator stored comes back once protection is off.
void exc_ber_without_protection(ENTITY_ID id)
{
    if (!adaptive_radio())
        return;
    // The stored value is tried first, then the default, and 2 stands in when neither can be read.
    // The parameter is therefore set to a definite value before its lock is released.
    uint32_t stored = 2;
    if (DM_IntGetByName(id, "excessive-ber-switch-admin", 0, &stored, DO_FILE) != OK &&
        DM_IntGetByName(id, "excessive-ber-switch-admin", 0, &stored, DO_DEFAULT) != OK)
        stored = 2;
    if (DM_IntSetByName(id, "excessive-ber-switch-admin", 0, stored, DO_MEM) != OK ||
        DM_InhibitCountParam(id, id, "excessive-ber-switch-admin", 0) != OK)
        mate_log_unexpected("DM_InhibitCountParam(id, id, excessive-ber-switch-admin, 0)", __LINE__);
}

// The E1/T1 line drivers: forced while the protection decides (on), released without it.
int liu_force(ENTITY_ID id, bool on)
{
    if (HW_API_MATE_IDU_set_LIU_force_state(on ? 1 : 0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_LIU_force_state(value)", __LINE__);
    // The value read back goes into the log line only, yet a failed read fails the step and with
    // it the enable or disable that called it.
    uint16_t state = 0;
    if (HW_API_MATE_IDU_get_LIU_force_state(&state) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_LIU_force_state(&state)", __LINE__);
    DM_LogMsg(id, DEBUG_STATE,
              on ? "MATE_IDU: LIU set to normal. HW value(0x%x)\n" : "MATE_IDU: Forcing LIU to un mute. HW value(0x%x)\n",
              unsigned(state));
    return OK;
}

// The FPGA's ready bit picks the path. At 0 protection starts cold: the unit goes standby, the
// hardware is prepared and the state is WAIT. Otherwise the FPGA kept protecting while the
// software restarted, so its settings are taken over and the state is DETERMINE. The hardware
// steps end at the first failure, before the next state is set.
int protection_enable_hndl(ENTITY_ID id, state_context *ctx)
{
    debug(id, "MATE_IDU: PROTECTION ENABLE \n");
    MATE_IDU_set_protection_access(id, 2);
    uint8_t ready = 0;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&ready) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_local_protection_ready_bit(&ready)", __LINE__);
    // The ready bit doubles as the warm-boot mark: while it is not 0, protection_determine_hndl
    // takes the role and activity from the FPGA instead of choosing them.
    ctx->warm_boot_pending.store(ready);
    exc_ber_for_protection(id, ctx->admin.load());
    if (slave_access(id) != OK)
        return ERROR;
    if (ready == 0) {
        debug(id, "MATE_IDU: GO_STANDBY because protection enable\n");
        // Standby comes first, before any role is known, so the unit does not act as the active
        // one while it waits for its mate. A failure here is logged and the enabling goes on.
        if (switch_over_handler(CAUSE_SW_ENABLE, 1) != OK)
            log_err("MATE_IDU: fail at switch over handler");
        if (HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_OFF) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_OFF)", __LINE__);
        if (liu_force(id, true) != OK)
            return ERROR;
        if (ctx->admin.load() == MATE_IDU_PROT_2PLUS2_HSB && set_2p2_hardware(true) != OK)
            return ERROR;
        // The running init timer is what lets a unit with no mate leave WAIT after its ticks. A
        // warm boot has no need of it, as it skips WAIT.
        ctx->init_timer_active = 1;
        ctx->trigger = TRIGGER_ENABLE;
        ctx->next_state.store(STATE_WAIT);
    } else {
        debug(id, "MATE_IDU: **** FPGA WARM BOOT ****\n");
        clear_alarm(id, "configuration-mismatch-alarm");
        uint8_t lockout = 0, force = 0;
        if (HW_API_MATE_IDU_get_local_lockout_status(&lockout) != OK ||
            HW_API_MATE_IDU_get_local_force_switch_status(&force) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_get_local_lockout_status(&lockout)", __LINE__);
        // The FPGA still works with the lockout and force switch it had before the restart, so the
        // parameters are brought to its values and not the other way round.
        set_own(id, "protection-lockout", lockout, DO_MEM);
        set_own(id, "protection-force-switch", force, DO_MEM);
        // Requests left from before the restart are withdrawn, so that an old manual switch,
        // external alarm or change-remote request does not act on the resumed protection.
        if (HW_API_MATE_IDU_set_local_manual_switch_req(0, 0) != OK || HW_API_MATE_IDU_set_ext_alarm_switch_req(0) != OK ||
            HW_API_MATE_IDU_set_clear_change_rmt_req(LOF_SWITCH_CASE) != OK ||
            HW_API_MATE_IDU_set_clear_change_rmt_req(EXCESSIVE_BER_SWITCH_CASE) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_set_local_manual_switch_req(0, 0)", __LINE__);
        ctx->init_timer_active = 0;
        ctx->trigger = TRIGGER_ENABLE;
        ctx->next_state.store(STATE_DETERMINE);
    }
    ctx->init_timer_count = 1;
    ctx->switch_in_progress.store(0);
    set_led(LED_NORMAL);
    return OK;
}

// This half takes the hardware out of protection; the software half, with the unit going active,
// is in protection_idle_hndl. Both run in the same tick, because state_machine_hndl reads
// next_state after the admin check.
int protection_disable_hndl(ENTITY_ID id, state_context *ctx, int admin_seen_before)
{
    debug(id, "MATE_IDU: PROTECTION DISABLE \n");
    exc_ber_without_protection(id);
    if (HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_ON) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_ON)", __LINE__);
    if (liu_force(id, false) != OK)
        return ERROR;
    // The admin is already the new one by now, so the previous one is passed in to tell whether
    // there is 2+2 hardware to undo. On the first check after start it is -1 and this step is
    // skipped.
    if (admin_seen_before == MATE_IDU_PROT_2PLUS2_HSB && set_2p2_hardware(false) != OK)
        return ERROR;
    if (HW_API_MATE_IDU_set_local_protection_ready_bit(0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_local_protection_ready_bit(FALSE)", __LINE__);
    if (HW_API_XC_SetConfigRegProtectionBit(0) != OK)
        return mate_log_unexpected("HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_DISABLED)", __LINE__);
    if (HW_API_MATE_IDU_set_protection_admin(0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_admin(FALSE)", __LINE__);
    ctx->trigger = TRIGGER_DISABLE;
    ctx->next_state.store(STATE_IDLE);
    HW_API_MATE_IDU_set_protection_freeze(0);
    return OK;
}

int protection_admin_hndl(ENTITY_ID id, state_context *ctx)
{
    uint32_t admin = 3;
    if (DM_IntGetByName(id, "protection-admin", 0, &admin, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, protection-admin)", __LINE__);
    // ERROR here also means that nothing changed, the usual case on a tick. state_machine_hndl
    // ignores the result and goes on to the current state.
    if (int(admin) == admin_seen)
        return ERROR;
    int before = admin_seen;
    admin_seen = int(admin);
    // The context takes the new admin before a handler runs, since protection_enable_hndl reads it
    // from there to choose the diversity lock and the 2+2 setup.
    ctx->admin.store(admin);
    return admin == MATE_IDU_PROT_DISABLE ? protection_disable_hndl(id, ctx, before) : protection_enable_hndl(id, ctx);
}

void protection_idle_hndl(ENTITY_ID id, state_context *ctx)
{
    // The clean-up below runs once per entry into IDLE. It ends by setting previous_state, so
    // later ticks stop here and do not reset the parameters or apply the activity again.
    if (ctx->previous_state == STATE_IDLE) {
        ctx->next_state.store(STATE_IDLE);
        ctx->trigger = TRIGGER_NONE;
        return;
    }
    debug(id, "MATE_IDU: STOP ALL TIMERS\n");
    ctx->init_timer_active = 0;
    ctx->init_timer_count = 1;
    ctx->switch_in_progress.store(0);
    // Cleared for the moment only: the switch-over further down sets it to 1 again when it
    // succeeds, so an idle unit counts as determined and active.
    ctx->mode_determined.store(0);
    ctx->udp_operative.store(0);
    ctx->local_role.store(0);
    // Zeroed before the switch-over below, which counts itself: after it sw_begin and sw_end both
    // stand at 1.
    for (auto *word : {&ctx->hw_begin, &ctx->hw_end, &ctx->sw_begin, &ctx->sw_end, &ctx->isr_time, &ctx->odu_time,
                       &ctx->bridge_time})
        word->store(0);
    stop_adjust_timer();
    // The subscriptions go before the parameters are reset, so that these resets are not pushed to
    // the mate as changes of the operator.
    MATE_IDU_global_subscribe(id, false);
    set_own(id, "protection-force-switch", 0, DO_DEF);
    set_own(id, "protection-lockout", 0, DO_DEF);
    set_own(id, "protection-role", ROLE_REPORT, DO_DEF);
    debug(id, "MATE_IDU: GO_ACTIVE because protection disable\n");
    if (switch_over_handler(CAUSE_SW_DISABLE, 0) != OK)
        log_err("MATE_IDU: fail at switch over handler");
    for (const char *alarm : {"cable-disconnected-alarm", "configuration-mismatch-alarm", "mate-comm-failure-alarm",
                              "no-internal-mate-alarm", "revertive-hsb-max-num-attempts-alarm"})
        clear_alarm(id, alarm);
    MATE_IDU_discard_queued(id);
    MATE_IDU_set_protection_access(id, 3);
    MATE_CFG_stop_mismatch_check();
    if (HW_API_MATE_IDU_set_exc_ber_switch_req(0) != OK || HW_API_MATE_IDU_set_sd_switch_req(0) != OK ||
        HW_API_MATE_IDU_set_ext_alarm_switch_req(0) != OK ||
        HW_API_MATE_IDU_set_clear_change_rmt_req(EXCESSIVE_BER_SWITCH_CASE) != OK ||
        HW_API_MATE_IDU_set_clear_change_rmt_req(LOF_SWITCH_CASE) != OK)
        mate_log_unexpected("HW_API_MATE_IDU_set_exc_ber_switch_req(FALSE)", __LINE__);
    set_led(LED_GRAY);
    ctx->previous_state = STATE_IDLE;
    ctx->next_state.store(STATE_IDLE);
    ctx->trigger = TRIGGER_NONE;
}

int protection_wait_hndl(ENTITY_ID id, state_context *ctx)
{
    // Done on entry only. The subscriptions made in DETERMINE must not outlive it, as in WAIT
    // there is no working channel to push changes over.
    if (ctx->previous_state != STATE_WAIT)
        MATE_IDU_global_subscribe(id, false);
    ctx->previous_state = STATE_WAIT;
    uint8_t cable = 0;
    if (HW_API_MATE_IDU_get_cable_status(&cable) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_cable_status(&cable)", __LINE__);
    // An unplugged cable does not stop the init timer below: such a unit still reaches DETERMINE
    // when the ticks run out and takes the report role there.
    if (cable == 1) {
        DM_AlarmSetByName(id, "cable-disconnected-alarm", 1, ALARM_RAISE);
        clear_alarm(id, "configuration-mismatch-alarm");
    } else if (cable == 0) {
        clear_alarm(id, "cable-disconnected-alarm");
        // Channel status 0 means the mate answers. The timer is stopped as it is no longer needed,
        // and the trigger tells choose_role that there is a mate to compare with.
        if (MATE_IDU_channel_status() == 0) {
            ctx->init_timer_active = 0;
            ctx->init_timer_count = 1;
            ctx->trigger = TRIGGER_CHANNEL_OK;
            ctx->next_state.store(STATE_DETERMINE);
            return OK;
        }
    } else {
        debug(id, "MATE_IDU: invalid cable status\n");
        return ERROR;
    }
    // Each way into DETERMINE clears the timer, so a unit that comes back to WAIT after losing its
    // channel waits for the mate without a limit. The timer counts again after a cold enable.
    if (ctx->init_timer_active != 0) {
        if (ctx->init_timer_count == 1)
            DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: START INIT %d sec TIMER\n", INIT_TIMER_TICKS);
        // The count starts at 1 and is compared before it is raised: the first call tests 1 > 69,
        // the seventieth 70 > 69, and that one expires.
        if (ctx->init_timer_count++ > INIT_TIMER_TICKS - 1) {
            ctx->init_timer_count = 1;
            debug(id, "MATE_IDU: STOP INIT TIMER\n");
            ctx->init_timer_active = 0;
            ctx->trigger = TRIGGER_TIMER;
            ctx->next_state.store(STATE_DETERMINE);
        }
    }
    return OK;
}

// The higher MAC takes the decision role: first four bytes as a signed big-endian number,
// then the last two. 1 decision, 0 report, -1 equal.
int mac_based_role(const uint8_t *local, const uint8_t *mate)
{
    // Signed comparison puts a first byte of 0x80 or more below the others: 80 00 00 00 is
    // negative and loses to 00 00 00 01. The same holds for the last two bytes, where 7F FF beats
    // 80 00. Both units must compare in the same way, or they could both take one role.
    auto word = [](const uint8_t *m) { return int32_t(uint32_t(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3]); };
    auto half = [](const uint8_t *m) { return int16_t(uint16_t(m[4] << 8 | m[5])); };
    if (word(local) != word(mate))
        return word(local) > word(mate) ? 1 : 0;
    if (half(local) != half(mate))
        return half(local) > half(mate) ? 1 : 0;
    return -1;
}

// The new role by the trigger; -1 when it cannot be decided this tick, 2 to keep the roles.
int choose_role(ENTITY_ID id, state_context *ctx, uint8_t local_ready)
{
    // No mate turned up in time, so the unit takes the report role by itself. The trigger is used
    // up here, or the next call would decide the same again.
    if (ctx->trigger == TRIGGER_TIMER) {
        debug(id, "MATE_IDU: TIMER_EXPIRED \n");
        ctx->trigger = TRIGGER_NONE;
        return ROLE_REPORT;
    }
    if (ctx->trigger != TRIGGER_CHANNEL_OK) {
        if (ctx->trigger != TRIGGER_NONE)
            log_err("MATE_IDU: invalid change state trigger (0x%x)", unsigned(ctx->trigger));
        return 2;
    }
    // The 2+2 slave follows its master: it reports, whatever the FPGA's mate says.
    if (Is_protection_2P2_slave() == 1) {
        ctx->trigger = TRIGGER_NONE;
        return ROLE_REPORT;
    }
    // The FPGA's mate fields mean something only while the channel is up: with it down the
    // roles stay, and the common part of the state leaves for WAIT and raises the alarm.
    if (MATE_IDU_channel_status() != 0)
        return 2;
    uint8_t mate_ready = 0, local_mac[6] = {}, mate_mac[6] = {}, local_role = 0, mate_role = 0;
    if (HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate_ready) != OK ||
        HW_API_MATE_IDU_get_local_mac_address(local_mac) != OK || HW_API_MATE_IDU_get_mate_mac_address(mate_mac) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_mate_mac_address(mate_mac)", __LINE__);
    // A mate address whose first four bytes are zero has not been learnt yet. The trigger stays as
    // it is, so the next tick tries again.
    if (mate_mac[0] == 0 && mate_mac[1] == 0 && mate_mac[2] == 0 && mate_mac[3] == 0) {
        debug(id, "MATE_IDU: mate MAC address is reset\n");
        MATE_COM_clear_mate_info(id);
        return -1;
    }
    if (HW_API_MATE_IDU_get_local_protection_role(&local_role) != OK ||
        HW_API_MATE_IDU_get_mate_protection_role(&mate_role) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_mate_protection_role(&mate_role)", __LINE__);
    // On these boards the slot decides, not the MAC: slot 2 takes the decision role, slot 1
    // reports. A ready unit whose mate already has the other role keeps what it has.
    if (IDC_BOARD_IsXc() == 1 && Is_protection_2P2() != 1) {
        if (local_ready != 0 && mate_role != local_role)
            return 2;
        return IDC_BOARD_SlotId() % 2 == 0 ? ROLE_DECISION : ROLE_REPORT;
    }
    // Either one unit alone is ready, or both are and their roles differ. A ready local unit then
    // keeps its role; one just starting takes the opposite of its mate's, so a running mate is not
    // disturbed. What is left, both new or both ready in the same role, goes to the MAC
    // comparison.
    if ((local_ready != 0) != (mate_ready != 0) || (local_ready != 0 && mate_ready != 0 && local_role != mate_role)) {
        if (local_ready != 0)
            return 2;
        debug(id, "MATE_IDU: OPPOSITE-BASED ROLE \n");
        return mate_role != 0 ? ROLE_REPORT : ROLE_DECISION;
    }
    debug(id, "MATE_IDU: MAC-BASED ROLE\n");
    int role = mac_based_role(local_mac, mate_mac);
    // Equal addresses give -1, so no role is applied and the question comes up again on the next
    // tick.
    if (role < 0)
        log_err("MATE_IDU: same mac addresses");
    return role;
}

// Brings the software mode to the hardware's when they still differ after a short wait.
int protection_sanity_check(ENTITY_ID id)
{
    uint8_t hw = 0;
    uint32_t sw = 0;
    if (HW_API_MATE_IDU_get_protection_mode(&hw) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_protection_mode(&hw)", __LINE__);
    if (DM_IntGetByName(id, "protection-mode", 0, &sw, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, protection-mode)", __LINE__);
    if (hw == sw)
        return OK;
    DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: switch_over_handler because hw/sw mismatch.hw=%s,sw=%s\n",
              hw == 0 ? "ACTIVE" : "STANDBY", sw == 0 ? "ACTIVE" : "STANDBY");
    // The difference may be a switch-over still on its way, which the delay gives time to finish.
    // It stands outside the series below, so the waiting does not hold up that very switch-over.
    DM_Delay(200);
    // The second read and the switch-over in one series: no interrupt's switch lands between.
    return mate_serial([&] {
        if (HW_API_MATE_IDU_get_protection_mode(&hw) != OK ||
            DM_IntGetByName(id, "protection-mode", 0, &sw, DO_MEM) != OK) {
            log_err("fail at HW_API_MATE_IDU_get_protection_mode");
            return ERROR;
        }
        // The hardware's mode wins: the software is brought to the value just read, and the FPGA
        // is not asked to change.
        if (hw != sw && switch_over_handler(CAUSE_SW_MISMATCH, hw) != OK)
            log_err("MATE_IDU: fail at switch over handler");
        return OK;
    });
}

int apply_role(ENTITY_ID id, state_context *ctx, int role, uint8_t local_ready)
{
    uint8_t fpga_role = 0, mate_role = 0;
    HW_API_MATE_IDU_get_local_protection_role(&fpga_role);
    HW_API_MATE_IDU_get_mate_protection_role(&mate_role);
    // Nothing is rewritten when the FPGA already has this role, is ready and the mate holds the
    // other one. The mate's role is not looked at on a 2+2 slave, whose role is fixed. Without
    // this exit each tick with the channel up could repeat the writes and delays below.
    if (fpga_role == role && local_ready != 0 && (mate_role != role || Is_protection_2P2_slave() == 1))
        return OK;
    if (set_own(id, "protection-role", uint32_t(role), DO_DEF) != OK)
        return ERROR;
    debug(id, "MATE_IDU: ENABLE INTERRUPT\n");
    if (HW_API_MATE_IDU_set_protection_interrupt(1) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_interrupt(TRUE)", __LINE__);
    debug(id, "MATE_IDU: WRITE PROTECT_ADMIN ON TO FPGA\n");
    if (HW_API_MATE_IDU_set_protection_admin(1) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_admin(TRUE)", __LINE__);
    DM_Delay(100);
    // The ready bit is set after the role, the interrupt and the admin, because a mate goes by it
    // when choosing its own role. It is also what protection_enable_hndl later takes as the sign
    // of a warm boot.
    if (HW_API_MATE_IDU_set_protection_state(AUTO_PLUS_LINE_OFF) != OK ||
        HW_API_MATE_IDU_set_local_protection_ready_bit(1) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_local_protection_ready_bit(TRUE)", __LINE__);
    // The cross-connect protects the backplane lines of a 1+1 or 2+0 pair; under 2+2 not.
    if (HW_API_XC_SetConfigRegProtectionBit(ctx->admin.load() == MATE_IDU_PROT_2PLUS2_HSB ? 0 : 1) != OK)
        return mate_log_unexpected("HW_API_XC_SetConfigRegProtectionBit(value)", __LINE__);
    if (HW_API_MATE_IDU_set_protection_freeze(0) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_freeze(FALSE)", __LINE__);
    ctx->local_role.store(role);
    if (ctx->admin.load() == MATE_IDU_PROT_2PLUS2_HSB)
        ctx->state_2p2.store(3);
    debug(id, "MATE_IDU: WAITING 200 msec (Prevent mismatch before sanity))\n");
    DM_Delay(200);
    return protection_sanity_check(id);
}

// The FPGA told the far end to change its transmitter (on LOF or excessive BER): an event
// for each new time.
int sent_event(ENTITY_ID id, int (*read)(uint8_t *), int &last, const char *event)
{
    uint8_t sent = 0;
    if (read(&sent) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_change_remote_tx_sent_status(&sent)", __LINE__);
    // An event needs a value that is new and not 0: the readings 0, 1, 1, 0, 1 give two events. As
    // last starts at -1, a status already set at the first reading is reported too.
    if (int(sent) != last && sent != 0 && DM_EventSetByName(id, event, 1) != OK)
        mate_log_unexpected("DM_EventSetByName(id, change-remote-tx-sent-event)", __LINE__);
    last = sent;
    return OK;
}

int sent_events(ENTITY_ID id)
{
    if (sent_event(id, HW_API_MATE_IDU_get_lof_change_remote_tx_sent_status, lof_sent_last,
                   "lof-change-remote-tx-sent-event") != OK ||
        sent_event(id, HW_API_MATE_IDU_get_exc_ber_change_remote_tx_sent_status, exc_ber_sent_last,
                   "exc-ber-change-remote-tx-sent-event") != OK)
        return ERROR;
    // The latch is only traced, and does not change the state. Reading it can still fail the tick,
    // as a failed status read does.
    uint8_t latch = 0;
    if (HW_API_MATE_IDU_get_fpga_comm_latch(&latch) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_fpga_comm_latch(&latch)", __LINE__);
    if (latch != 0)
        debug(id, "MATE_IDU: ////////// FPGA_COMM_LATCH RAISED ///////////\n");
    return OK;
}

// Each tick in DETERMINE runs the whole sequence: settle the role, report the far-end events, keep
// the subscriptions and the mate's address current, then check the channel. Ending with the
// channel check means a lost mate sends the unit to WAIT in that same tick.
int protection_determine_hndl(ENTITY_ID id, state_context *ctx)
{
    if (ctx->warm_boot_pending.load() != 0) {
        debug(id, "MATE_IDU: DETERMINE_STATE (WARM BOOT) \n");
        uint8_t role = 0, activity = 0;
        HW_API_MATE_IDU_get_local_protection_role(&role);
        ctx->local_role.store(role);
        set_own(id, "protection-role", role, DO_MEM | DO_NOTIFY);
        // Reading the activity and applying it are one series. Otherwise a switch the FPGA decides
        // in between could be overwritten by the older value.
        mate_serial([&] {
            if (HW_API_MATE_IDU_get_protection_mode(&activity) == OK)
                switch_over_handler(CAUSE_SW_WARM, activity);
            return OK;
        });
        if (HW_API_MATE_IDU_set_protection_interrupt(1) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_set_protection_interrupt(TRUE)", __LINE__);
        // Cleared last: when the interrupt cannot be enabled, the mark stays and the next tick
        // goes through the warm boot again.
        ctx->warm_boot_pending.store(0);
    } else {
        uint8_t local_ready = 0;
        HW_API_MATE_IDU_get_local_protection_ready_bit(&local_ready);
        int role = choose_role(id, ctx, local_ready);
        // Undecided leaves next_state at DETERMINE and returns before the subscriptions and the
        // mate address, which would be of no use without a known mate.
        if (role < 0) {
            ctx->previous_state = STATE_DETERMINE;
            return ERROR;
        }
        if (role != 2 && apply_role(id, ctx, role, local_ready) != OK)
            return ERROR;
    }
    if (sent_events(id) != OK)
        return ERROR;
    // Once in the state, however it was entered: a tick that found the mate's MAC not learnt
    // yet left the state machine in DETERMINE before it came here.
    if (!global_subscribed)
        MATE_IDU_global_subscribe(id, true);
    // The 2+2 slave's mate is its master, slot 1, at its internal shelf address and port.
    uint32_t mate_ip = 0;
    bool slave = Is_protection_2P2_slave() == 1;
    if (slave)
        mate_ip = IP_ADDRESS_GetSlotInternalIp(1);
    else if (HW_API_MATE_IDU_get_mate_ip_address(&mate_ip) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_mate_ip_address(&mate_ip)", __LINE__);
    MATE_IDU_set_mate_address(mate_ip, slave ? MATE_UDP_PORT_2P2 : MATE_UDP_PORT);
    set_own(id, "mate-ip-address", mate_ip, DO_DEF);
    ctx->previous_state = STATE_DETERMINE;
    // With the channel gone the FPGA's mate data no longer counts, so the mate's information is
    // cleared and the unit goes back to WAIT. The alarm is raised on the way out.
    if (MATE_IDU_channel_status() != 0) {
        log_err("MATE_IDU: FPGA stopped communicating");
        ctx->trigger = TRIGGER_CHANNEL_FAIL;
        DM_AlarmSetByName(id, "mate-comm-failure-alarm", 1, ALARM_RAISE);
        MATE_COM_clear_mate_info(id);
        ctx->next_state.store(STATE_WAIT);
        return OK;
    }
    // Starting from 1, the count goes to 2 on one tick and to 3 on the next, which sends the
    // keep-alive and starts over: one for every two ticks that get this far.
    if (++keep_alive_ticks > 2) {
        MATE_IDU_keep_alive_tick(id);
        keep_alive_ticks = 1;
    }
    // Leaving the trigger at channel OK makes choose_role look at the roles again on the next
    // tick, so a mate that restarts or takes the same role is noticed.
    ctx->trigger = TRIGGER_CHANNEL_OK;
    ctx->next_state.store(STATE_DETERMINE);
    return OK;
}

// Carries out the slower part of a real change of activity. Each step that fails is logged and the
// next one still runs, since a unit left halfway between two activities would be worse than one
// missing step.
void apply_privileges(ENTITY_ID id, uint32_t activity)
{
    int features = PLATFORM_is_radio_features_enabled();
    if (set_radio_features_params_flags(features == 0 ? 1 : 0) != OK)
        mate_log_unexpected("set_radio_features_params_flags(!radio_features)", __LINE__);
    bool radio = radio_enabled();
    if (activity == 0) {
        debug(id, "MATE_IDU: CHANGE TO ACTIVE\n");
        // A copy belongs to the time before the unit became active, so its mark is dropped first.
        // The context is not null here, as switch_over has already returned if it was.
        mate_ctx->copy_in_progress.store(0);
        if (radio)
            set_mute_tx_and_local_remote(2);
        if (UC_set_protection_mode(0) != OK)
            mate_log_unexpected("UC_set_protection_mode(ACTIVE)", __LINE__);
        bridge_protection_mode_low_priority(0);
        MATE_IDU_set_active_privileges();
        MATE_IDU_set_protection_led(LED_YELLOW, 0);
        if (MATE_IDU_protection_2p2_change_expetional_param_privilege(id, 0) != OK)
            mate_log_unexpected("MATE_IDU_protection_2p2_change_expetional_param_privilege(id, FALSE)", __LINE__);
    } else {
        debug(id, "MATE_IDU: CHANGE TO STANDBY\n");
        // With the radio features enabled a standby unit gets the same value 2 as an active one; 3
        // is used only when they are off.
        if (radio)
            set_mute_tx_and_local_remote(features != 0 ? 2 : 3);
        if (UC_set_protection_mode(1) != OK)
            mate_log_unexpected("UC_set_protection_mode(STANDBY)", __LINE__);
        bridge_protection_mode_low_priority(1);
        MATE_IDU_set_standby_privileges();
        MATE_IDU_set_protection_led(LED_YELLOW, 1);
    }
}

}  // namespace

// An unknown cause gives an empty text and not a null pointer, so the result can go straight into
// a format: 16 is the last cause with a text, 17 gives "".
const char *mate_switch_cause_text(uint32_t cause) { return cause < std::size(cause_text) ? cause_text[cause] : ""; }

namespace {

// Applies one activity to the unit. It runs inside mate_serial through switch_over_handler,
// because applied_last is a plain variable and the steps must not mix with those of another
// switch. On an early ERROR applied_last and the stored mode stay as they were, so a later call
// with the same activity is treated as a change again.
int switch_over(uint32_t cause, uint32_t activity)
{
    state_context *ctx = mate_ctx;
    ENTITY_ID id = mate_idu_instance.load();
    if (ctx == nullptr)
        return ERROR;
    ctx->switch_in_progress.store(1);
    // No interrupt job ran before a mismatch repair, so the outdoor unit and the management ports
    // are switched here. For a switch the FPGA decided, switch_interrupt_job has already done
    // both.
    if (cause == CAUSE_SW_MISMATCH) {
        odu_mute(activity);
        if (MGMT_SWITCH_ProtectionSwitch_ISR(int(activity)) != OK)
            log_err("Failure at MGMT SWITCH ProtectionSwitch ");
    }
    // Software causes take the bridge's fast part here. The FPGA's causes skip it, as
    // switch_interrupt_job has called it before coming here.
    if (cause >= CAUSE_SW_ENABLE && cause <= CAUSE_SW_MISMATCH) {
        ctx->sw_begin++;
        if (bridge_protection_mode(activity) != OK) {
            log_err("MATE_IDU: failure at BRIDGE_set_protection_mode");
            ctx->switch_in_progress.store(0);
            return ERROR;
        }
    }
    // The activity is already applied, so the timer, the event and the privileges are left alone.
    // The lines after this block still run and store the mode again, which is how a mismatch in
    // the parameter alone gets repaired.
    if (int(activity) == applied_last) {
        if (cause == CAUSE_SW_DISABLE && MATE_IDU_protection_2p2_change_expetional_param_privilege(id, 1) != OK)
            mate_log_unexpected("MATE_IDU_protection_2p2_change_expetional_param_privilege(id, TRUE)", __LINE__);
        if (cause < CAUSE_SW_ENABLE)
            log_err("MATE_IDU: Protection mode didn't change (%s)", activity == 0 ? "ACTIVE" : "STANDBY");
    } else {
        if (cause <= CAUSE_SW_MISMATCH)
            DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: SWITCH CAUSE = %s \n", cause_text[cause]);
        else
            DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: SWITCH CAUSE = 0x%x \n", cause);
        if (start_adjust_timer(id, cause) != OK) {
            ctx->switch_in_progress.store(0);
            return ERROR;
        }
        // Cause 3 with activity 1 gives the event "standby" with "(radio LOF)". Cause 12 is
        // announced without a text, and the software causes up to CAUSE_SW_MISMATCH raise no
        // event.
        if (cause < 12)
            DM_EventSetByName(id, "protection-mode-changed-event", 1, activity == 0 ? "active" : "standby",
                              cause_text[cause]);
        else if (cause == 12)
            DM_EventSetByName(id, "protection-mode-changed-event", 1, activity == 0 ? "active" : "standby", "");
        else if (cause > CAUSE_SW_MISMATCH)
            log_err("MATE_IDU: invalid switch_cause");
        apply_privileges(id, activity);
    }
    // Comes after apply_privileges, so the two user commands have this level whichever set of
    // privileges the unit has just been given.
    ENTITY_ID users = 0;
    if (DM_EntityFind("/management/mng-services/users", &users) == OK) {
        CMD_SetGlobalPrivilege(users, "add-user", ALL_RW_LVL);
        CMD_SetGlobalPrivilege(users, "delete-user", ALL_RW_LVL);
    }
    // Not earlier: the comparison above and bridge_follows in both bridge steps still need the
    // previous activity.
    applied_last = int(activity);
    ctx->activity.store(int(activity));
    ctx->mode.store(activity);
    // The reason first: whoever hears of the new mode reads this switch's reason, not the last one.
    DM_IntSetByName(id, "latest-switch-reason", 0, cause, DO_DEF);
    DM_IntSetByName(id, "protection-mode", 0, activity, DO_DEF);
    // Set before the progress mark is cleared, so a reader that sees the switch finished also
    // finds the mode determined.
    ctx->mode_determined.store(1);
    ctx->switch_in_progress.store(0);
    // Each end counter pairs with a begin counter: hw_begin rises in switch_interrupt_job and
    // sw_begin above. Cause 12 and below count as the hardware's, 13 and up as the software's.
    if (cause > 12)
        ctx->sw_end++;
    else
        ctx->hw_end++;
    HW_API_MATE_IDU_set_isr_busy_bit(0);
    return OK;
}

}  // namespace

int switch_over_handler(uint32_t cause, uint32_t activity)
{
    // Some callers are already inside mate_serial when they come here, as they read the FPGA's
    // mode in the same series. The series therefore has to let the thread that holds it enter
    // again.
    return mate_serial([&] { return switch_over(cause, activity); });
}

int state_machine_hndl(ENTITY_ID id)
{
    state_context *ctx = mate_ctx;
    // The admin check comes first and may set next_state, so a change of admin is acted on in this
    // tick. Its result is not used, as ERROR is also its answer for an unchanged admin.
    protection_admin_hndl(id, ctx);
    switch (ctx->next_state.load()) {
    case STATE_IDLE: protection_idle_hndl(id, ctx); return OK;
    case STATE_WAIT: protection_wait_hndl(id, ctx); return OK;
    case STATE_DETERMINE: protection_determine_hndl(id, ctx); return OK;
    default: return ERROR;
    }
}

namespace {

// The fast half of a switch-over ended early: nothing is being applied any more.
void isr_abandoned(state_context *ctx)
{
    if (ctx != nullptr)
        ctx->switch_in_progress.store(0);
    HW_API_MATE_IDU_set_isr_busy_bit(0);
}

void timing_report(const state_context *ctx)
{
    // Unsigned subtraction gives the right interval even when the microsecond counter wraps in
    // between: from 0xFFFFFFF0 to 0x10 is 32.
    uint32_t isr = ctx->isr_time.load(), odu = ctx->odu_time.load(), bridge = ctx->bridge_time.load();
    std::fprintf(stderr,
                 "MATE_IDU: interrupt_raised_time = %d\nMATE_IDU: odu_request_time = %d\nMATE_IDU: "
                 "bridge_request_time = %d\nMATE_IDU: interrupt_to_odu = %d\nMATE_IDU: odu_to_bridge = %d\n",
                 int(isr), int(odu), int(bridge), int(odu - isr), int(bridge - odu));
}

// A switch-over the FPGA decided, on the instance's engine: first what must follow at once
// (the outdoor unit's mute, the bridge, the management ports), then the rest of the
// switch-over. One series, so no read of the activity followed by a switch-over of the state
// machine, and no radio-features change, lands in between.
int switch_interrupt_job(void *arg)
{
    uint32_t vector = uint32_t(reinterpret_cast<uintptr_t>(arg));
    state_context *ctx = mate_ctx;
    // Read once for the whole job, so that switching the report on or off meanwhile cannot leave
    // it with half of its times.
    const bool timing = mate_timing_report.load() != 0 && ctx != nullptr;
    if (ctx != nullptr) {
        ctx->hw_begin++;
        ctx->switch_in_progress.store(1);
    }
    HW_API_MATE_IDU_set_isr_busy_bit(1);
    // The low two bits carry the activity, 1 active and 2 standby, and bits 8 to 11 the cause. For
    // the vector 0x302 the activity is 2, so mode is 1, and the cause is 3, the radio LOF. The
    // values 0 and 3 name no activity and end the job.
    uint32_t activity = vector & 3;
    if (activity != 1 && activity != 2) {
        log_err("MATE_IDU: ***** invalid FPGA protection activity *****");
        isr_abandoned(ctx);
        return ERROR;
    }
    uint32_t mode = activity == 2 ? 1 : 0;
    odu_mute(mode);
    HW_API_MATE_IDU_set_isr_busy_bit(0);
    if (timing)
        ctx->odu_time.store(DM_GetTimeUs());
    // Unlike the outdoor unit's mute, whose failure is only logged, a failure of the bridge or of
    // the management ports ends the job. The stored mode then stays what it was.
    if (bridge_protection_mode(mode) != OK) {
        log_err("MATE_IDU: failure at BRIDGE_set_protection_mode");
        isr_abandoned(ctx);
        return ERROR;
    }
    if (MGMT_SWITCH_ProtectionSwitch_ISR(int(mode)) != OK) {
        log_err("MATE_IDU: failure at MGMT_SWITCH_ProtectionSwitch_ISR");
        isr_abandoned(ctx);
        return ERROR;
    }
    if (timing)
        ctx->bridge_time.store(DM_GetTimeUs());
    // The busy bit was dropped after the outdoor unit's request and is raised again for the slow
    // part. switch_over lowers it when it has finished.
    HW_API_MATE_IDU_set_isr_busy_bit(1);
    if (timing)
        timing_report(ctx);
    ENTITY_ID id = mate_idu_instance.load();
    uint32_t role = 0;
    // The role only chooses the wording of the log line, so its read is not checked. The
    // switch-over is carried out in either role.
    DM_IntGetByName(id, "protection-role", 0, &role, DO_MEM);
    DM_LogMsg(id, DEBUG_STATE,
              role == ROLE_DECISION ? "MATE_IDU: SWITCH INTERRUPT RAISED  relevant event vector = 0x%x\n"
                                    : "MATE_IDU: SWITCH INTERRUPT RAISED  irrelevant event vector = 0x%x\n",
              vector);
    if (switch_over_handler((vector >> 8) & 0xF, mode) != OK)
        log_err("fail at switch over handler");
    return OK;
}

}  // namespace

// The interrupt thread only takes the event and queues its switch-over: the engine it runs
// on serves the instance's state machine and notifications as well, one step at a time.
void *switch_over_isr(void *)
{
    FPGA_DEVICE *prot = FPGA_DEV_ID_PROTECTION;
    for (;;) {
        uint32_t vector = 0;
        if (fpgaEventWait(prot, 0, 0, &vector) != 0) {
            log_err("MATE_IDU: fpgaEventWait failed");
            // A wait that fails at once would otherwise turn this endless loop into a busy one and
            // fill the log.
            DM_Delay(1000);
            continue;
        }
        // Acknowledged before the job is queued, not after it has run, so the thread can go back
        // to waiting while the switch-over is still being applied.
        fpgaEventAck(prot, 0, 0, vector);
        state_context *ctx = mate_ctx;
        if (mate_timing_report.load() != 0 && ctx != nullptr)
            ctx->isr_time.store(DM_GetTimeUs());
        DM_Engine *engine = mate_engine();
        // The vector itself travels in the pointer, so there is no memory for the job to free and
        // a later event cannot change it. The job turns it back with the reverse casts.
        void *arg = reinterpret_cast<void *>(uintptr_t(vector));
        // Without an engine for the instance the job goes to the general queue. When neither takes
        // it, the event is logged and dropped; a mode left different by that is found by
        // MATE_IDU_sync_check_tick.
        if ((engine != nullptr ? DM_EngineAddJob(engine, switch_interrupt_job, arg)
                               : DM_AddJob(switch_interrupt_job, arg)) != OK)
            log_err("MATE_IDU: switch-over job not queued");
    }
    return nullptr;
}

// The operator's protection requests mean something only while protection runs; the manual
// switch is reached through its command only. The multi-unit LAG needs the bridge's
// application 1. The protection commands are usable only while protection runs; those not
// registered on this unit are left out with one line.
int MATE_IDU_set_protection_access(ENTITY_ID id, uint32_t admin)
{
    static const char *const commands[] = {
        "manual-switch-cmd", "copy-to-mate-cmd", "cfg-mismatch-details", "debug-sync-vrex-tree-cmd",
        "debug-write-to-disk-cmd", "debug-sync-config-files-cmd", "debug-sync-bridge-config-file-cmd",
        "debug-state-context-cmd", "debug-fpga-regs-status-cmd", "debug-protection-status-cmd",
        "debug-get-mate-vrex-crc-cmd", "debug-get-mate-warning-banner-crc-cmd",
        "debug-get-mate-bridge-config-file-crc-cmd", "debug-get-mate-param-cmd", "debug-send-hw-reset-request-cmd"};
    bool on = admin != MATE_IDU_PROT_DISABLE;
    for (const char *name : {"protection-lockout", "protection-force-switch"}) {
        int rc = on ? DM_UninhibitParam(id, name) : DM_InhibitParam(id, name);
        if (rc != OK)
            return mate_log_unexpected("DM_InhibitParam(id, name)", __LINE__);
    }
    // Inhibited whether protection is on or off, unlike the two requests above.
    if (DM_InhibitParam(id, "protection-manual-switch") != OK)
        return mate_log_unexpected("DM_InhibitParam(id, protection-manual-switch)", __LINE__);
    uint32_t application = 0;
    // When protection is off, the application is not even read. An application that cannot be read
    // counts as the wrong one, so the LAG admin is then inhibited.
    bool lag = on && DM_IntGet("/interfaces/ethernet/bridge/actual-ethernet-application", &application, DO_DEF) == OK &&
               application == 1;
    if ((lag ? DM_UninhibitParam(id, "multi-unit-lag-admin") : DM_InhibitParam(id, "multi-unit-lag-admin")) != OK)
        return mate_log_unexpected("DM_InhibitParam(id, multi-unit-lag-admin)", __LINE__);
    int missing = 0;
    for (const char *name : commands) {
        // A command that is not registered is counted and passed over, since failing on it would
        // leave the commands after it in the list with their old access.
        if (sCMD_GetCmdBase("mate-idu", name) == nullptr) {
            missing++;
            continue;
        }
        if (CMD_CommandInhibit(id, name, on ? 0 : 1) != OK)
            return mate_log_unexpected("CMD_CommandInhibit(id, name)", __LINE__);
    }
    if (missing != 0)
        DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: %d protection commands not on this unit, left out\n", missing);
    return OK;
}

int MATE_IDU_global_subscribe(ENTITY_ID id, bool on)
{
    DM_UnSubscribeGlobalSet(id);  // none made yet is no failure; never two of each
    global_subscribed = false;
    if (!on)
        return OK;
    DM_LogMsg(id, DEBUG_STATE, "MATE_IDU: GLOBAL SUBSCRIBE\n");
    if (DM_SubscribeGlobalSet(id, 0x1, SYNC_MASK, nullptr, 0) != OK ||
        DM_SubscribeGlobalSet(id, MATE_SYNC, SYNC_MASK, nullptr, 0) != OK) {
        // If only the second subscription fails, the first is taken back, so the flag at false
        // means that none is in place. protection_determine_hndl tries both again on its next
        // tick.
        DM_UnSubscribeGlobalSet(id);
        return mate_log_unexpected("DM_SubscribeGlobalSet(id, value, 0x10011)", __LINE__);
    }
    global_subscribed = true;
    return OK;
}

// A failed read also answers 0, so a caller cannot tell it from a real difference.
// MATE_IDU_sync_check_tick therefore waits for several such answers before it acts.
int MATE_IDU_is_protection_mode_synced(ENTITY_ID id)
{
    uint8_t hw = 0;
    uint32_t sw = 0;
    if (HW_API_MATE_IDU_get_protection_mode(&hw) != OK) {
        mate_log_unexpected("HW_API_MATE_IDU_get_protection_mode(&hw)", __LINE__);
        return 0;
    }
    if (DM_IntGetByName(id, "protection-mode", 0, &sw, DO_MEM) != OK) {
        mate_log_unexpected("DM_IntGetByName(id, protection-mode)", __LINE__);
        return 0;
    }
    return hw == sw ? 1 : 0;
}

int MATE_IDU_sync_check_tick(ENTITY_ID id)
{
    static int ticks = -300;  // the first check comes 300 enabled ticks after start
    static int disagreements = 0;
    state_context *ctx = mate_ctx;
    // Ticks with protection off are not counted, and a run of disagreements keeps its number until
    // protection is back.
    if (ctx == nullptr || ctx->admin.load() == MATE_IDU_PROT_DISABLE)
        return OK;
    int tick = ticks++;
    // Checks fall on ticks 30, 60, 90 and so on, counted from -300, so the first is on the 331st
    // enabled call. After a disagreement each tick checks until the modes agree or the repair is
    // due.
    if (!((tick > 0 && tick % 30 == 0) || disagreements != 0))
        return OK;
    debug(id, "MATE_IDU: Checking Protection Sync  ... \n");
    if (MATE_IDU_is_protection_mode_synced(id) == 1) {
        disagreements = 0;
        return OK;
    }
    disagreements++;
    log_pri(LOG_USER | LOG_NOTICE, "HW-SW protection mode NOT Synced (%d out of %d times)", disagreements, 5);
    // One difference may be just a switch-over under way, so the repair waits for the fifth in a
    // row: found at tick 30, it is repaired at tick 34 if 31 to 34 differ as well. One agreement
    // in between starts the count over.
    if (disagreements <= 4)
        return OK;
    // Reset before the repair, so whatever the repair gives, the next check is the regular one and
    // another repair needs five new disagreements.
    disagreements = 0;
    // The FPGA's mode is read again within the series, as it may have changed since the check. The
    // switch-over follows without comparing once more: when the activity is already applied, it
    // mainly rewrites the stored mode and reason.
    return mate_serial([] {
        uint8_t hw = 0;
        if (HW_API_MATE_IDU_get_protection_mode(&hw) != OK) {
            DM_CHECK_LINE("HW_API_MATE_IDU_get_protection_mode(&hw) != OK");
            return ERROR;
        }
        if (switch_over_handler(CAUSE_SW_MISMATCH, hw) != OK) {
            log_err("fail at switch over handler");
            return ERROR;
        }
        return OK;
    });
}
