// Revertive protection of a 1+1 pair: on the decision unit, once the primary unit has lost
// the traffic and the pair has stayed good for a whole revertive period, switch back to the
// primary by a manual switch; every switch-back may lengthen the next period, and after the
// configured number of attempts give up with "revertive-hsb-max-num-attempts-alarm".
//
// The record is touched by Init and then only on the instance's notify engine: the
// subscriptions, the timer's trigger parameter and the compute tick's ready-bit change (sent
// as a notification of its own) all arrive there, one at a time. The timer callback only
// sets the trigger parameter.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

// Drives a small state machine over one shared record, rv. The subscription handler stores a
// changed parameter in the record and then runs a step, and the step moves the state. Enabling
// starts a settling wait that ends in READY; from there an attempt counts 10-second ticks while
// the primary is not active, and a full run of good ticks ends in a manual switch and a new
// attempt. revertive_hsb_init has to fill the record first, because the enable check fails until
// params_read is set; it leaves the state DISABLED, and a later enable step starts the machine.
constexpr uint32_t DEBUG_REVERTIVE = 0x2000000;
// The tick constants describe one interval, 10000 ms being 10 s and six of them a minute, so they
// must change together or a period no longer lasts its minutes.
constexpr uint32_t INIT_MS = 60000, TICK_MS = 10000, TICK_SECONDS = 10, TICKS_PER_MINUTE = 6;
constexpr uint8_t FAILURE_STATUS_REG = 0x22;
constexpr uint32_t LAST_HW_CAUSE = 11;  // causes above are the software's
constexpr uint32_t DIVERSITY_BLOCKS = 3;

enum { RV_DISABLED, RV_STOPPED, RV_INITIALIZING, RV_READY, RV_MONITORING, RV_MONITORING_FAILURE };
// Indexed by the state value, so the order must follow the enum above.
const char *const state_names[] = {
    "DISABLED",
    "STOPPED",
    "INITIALIZING",
    "READY to handle protection SWITCHES",
    "MONITORING conditions for SWITCH-BACK (INITIAL SWITCH cause: NOT a FAILURE)",
    "MONITORING conditions for SWITCH-BACK (INITIAL SWITCH cause: FAILURE)",
};
// The defaults keep the feature off: revertive_off, lockout and force_switch start true and
// params_read false, so a record that was not filled cannot pass revertive_check_enable.
struct Revertive {
    int state = RV_DISABLED;
    bool diversity_blocks = false, revertive_off = true, two_plus_zero = false, decision_role = false;
    bool lockout = true, force_switch = true, params_read = false, primary_active = true;
    // Periods are in minutes. current_period starts as min_period and is multiplied after a
    // switch-back whose initial cause was not a failure.
    uint32_t min_period = 0, current_period = 0, multiplier = 0;
    // attempt counts the switch-backs since the last restart; iteration is the ticks done out of
    // iterations in the running period.
    uint32_t attempt = 0, max_attempts = 0, iteration = 0, iterations = 0;
    // Set once a manual switch was requested here, so that the next tick can tell this code's own
    // success from a switch made by something else.
    bool switched_back = false;
};
Revertive rv;
// A null callback marks a timer that was not yet initialised; start_timer and stop_into both test
// for it.
DM_Timer rv_timer = {DM_TIMER_STOPPED, nullptr, nullptr, nullptr};
int last_ready_bit = -1;  // compute tick only

ENTITY_ID self() { return mate_idu_instance.load(); }

#define debug(...) DM_LogMsg(self(), DEBUG_REVERTIVE, __VA_ARGS__)

int get(const char *name, uint32_t *value)
{
    if (DM_IntGetByName(self(), name, 0, value, DO_MEM) == OK)
        return OK;
    return ERROR;
}

void alarm(int state)
{
    if (DM_AlarmSetByName(self(), "revertive-hsb-max-num-attempts-alarm", 1, state) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, revertive-hsb-max-num-attempts-alarm)", __LINE__);
}

// The timer only sets the trigger; its notification brings step 3 to the notify engine.
void timer_expired(DM_Timer *, void *)
{
    // The value is the same 0 at each expiry and the handler ignores it; the notification itself
    // is the tick.
    if (DM_IntSetByName(self(), "revertive-timer-expired", 0, 0, DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
        mate_log_unexpected("DM_IntSetByName(id, revertive-timer-expired, 0)", __LINE__);
}

void start_timer(uint32_t ms)
{
    // Initialisation happens on the first start only, when the callback is still null; later
    // starts reuse the timer.
    if (rv_timer.callback == nullptr) {
        rv_timer.callback = timer_expired;
        timer_init(&rv_timer);
    }
    timer_start(&rv_timer, ms);
}

void stop_into(int state)
{
    // The pending tick is cancelled before the state changes. A timer step that still arrives in
    // DISABLED or READY matches no branch in revertive_hsb_step and does nothing.
    if (rv_timer.callback != nullptr) {
        timer_stop(&rv_timer);
        timer_init(&rv_timer);
    }
    rv.state = state;
    debug("\n");
    debug("Revertive HSB is %s\n", state_names[state]);
}

void restart()
{
    // Forgets all progress: with a minimum of 5 minutes and a multiplier of 2, a period that had
    // grown to 20 is 5 again, the attempt count is 0 and the alarm is cleared. The 60-second wait
    // that follows ends in start_attempt.
    rv.state = RV_INITIALIZING;
    rv.attempt = 0;
    alarm(ALARM_CLEAR);
    rv.iteration = rv.iterations = 0;
    rv.switched_back = false;
    rv.current_period = rv.min_period;
    start_timer(INIT_MS);
    debug("Revertive HSB (re)started\n");
}

// The failure status register: the switch causes of both units, this unit's in the low
// nibble while it is active, in the high one while it is standby.
int read_failure_status(uint8_t *status)
{
    if (fpgaReadField8(FPGA_DEV_ID_PROTECTION, 0, FAILURE_STATUS_REG, 0xFF, status) != OK) {
        mate_log_unexpected("fpgaReadField8(FPGA_DEV_ID_PROTECTION, 0x22)", __LINE__);
        return ERROR;
    }
    debug("Failure status register in FPGA = 0x%X\n", unsigned(*status));
    return OK;
}

// A missing context counts as standby.
bool active() { return mate_ctx != nullptr && mate_ctx->mode.load() == MATE_IDU_MODE_ACTIVE; }

bool initial_switch_was_failure()
{
    uint8_t status = 0;
    // When the register cannot be read, the cause is taken as a failure, which selects the minimum
    // period.
    if (read_failure_status(&status) != OK)
        return true;
    // With status 0x5C an active unit takes the low nibble, 12, which is above 11 and so a
    // software cause; a standby unit takes the high nibble, 5, a hardware failure.
    uint32_t own = active() ? (status & 0x0F) : (status >> 4);
    return own <= LAST_HW_CAUSE;
}

bool standby_has_failure()
{
    uint8_t status = 0;
    // An unreadable register counts as a failing standby, so monitoring_tick cancels instead of
    // switching on unknown conditions.
    if (read_failure_status(&status) != OK)
        return true;
    uint8_t low = status & 0x0F, high = status >> 4;
    return active() ? low < high : high < low;
}

void start_attempt()
{
    // Reached when the settling wait ends, when the primary loses activity in READY, and right
    // after a switch-back.
    if (rv.attempt > 0)
        debug("__________ Switchback ATTEMPT no. %d is (already)FINISHED __________\n", int(rv.attempt));
    // READY is the resting state for both early exits below. The primary step acts in READY alone,
    // so resting there lets a later loss of the primary start a new attempt.
    stop_into(RV_READY);
    if (rv.primary_active)
        return;
    // With a maximum of 3, the pass after the third switch-back raises the alarm and stays in
    // READY. A maximum of 0 raises it on the first pass without any switch. The count goes back to
    // 0 in restart.
    if (rv.attempt >= rv.max_attempts) {
        debug("__________ Cancel switchback (too many ATTEMPTS) __________\n");
        alarm(ALARM_RAISE);
        return;
    }
    debug("__________ Switchback ATTEMPT no. %d (re)STARTED__________\n", int(rv.attempt + 1));
    uint32_t period = rv.current_period;
    // The cause is read again for each attempt. After a failure the period comes from the
    // parameter, so the lengthening kept in current_period does not apply.
    if (initial_switch_was_failure()) {
        rv.state = RV_MONITORING_FAILURE;
        if (get("min-revertive-timer", &period) != OK) {
            mate_log_unexpected("DM_IntGetByName(id, min-revertive-timer)", __LINE__);
            return;
        }
    } else {
        rv.state = RV_MONITORING;
    }
    rv.iteration = 0;
    // Five minutes become 30 ticks. A period of 0 gives 0 iterations, and the first tick then
    // already completes it.
    rv.iterations = period * TICKS_PER_MINUTE;
    debug("Start monitoring: split %d minutes into %d intervals of %d seconds\n", int(period), int(rv.iterations),
          int(TICK_SECONDS));
    // Starts the first tick; monitoring_tick starts each following one itself.
    start_timer(TICK_MS);
}

// One tick of a monitoring period; true when the whole period passed in good conditions.
bool monitoring_tick()
{
    // The cancel conditions are tested ahead of the expiry, so the last tick of a period must find
    // good conditions too.
    rv.iteration++;
    debug("\n");
    debug("~~~~||~~~~ Monitoring: ~~~~||~~~~ iteration no. %d out of %d\n", int(rv.iteration), int(rv.iterations));
    if (rv.primary_active) {
        debug("__________ Cancel switchback (PRIMARY already ACTIVE) __________\n");
        // After this code's own switch-back the machine rests in READY and keeps the attempt count
        // and the lengthened period, so repeated losses of the primary add up to the maximum. If
        // the primary became active otherwise, everything starts afresh.
        if (rv.switched_back) {
            rv.switched_back = false;
            stop_into(RV_READY);
        } else {
            restart();
        }
        return false;
    }
    // A failing standby costs more than the running period: restart also drops the attempt count
    // and goes through the settling wait again.
    if (standby_has_failure()) {
        debug("__________ Cancel switchback (STANDBY has failure) __________\n");
        restart();
        return false;
    }
    // With 30 iterations, ticks 1 to 29 start the next one and tick 30 falls through to true.
    if (rv.iteration < rv.iterations) {
        debug("Full revertive time has not yet expired\n");
        start_timer(TICK_MS);
        return false;
    }
    return true;
}

int switch_back()
{
    // Counted before the request is made, so a switch that fails still uses up one of the allowed
    // attempts.
    rv.attempt++;
    uint32_t count = 0;
    if (get("revertive-protection-counter", &count) != OK)
        mate_log_unexpected("DM_IntGetByName(id, revertive-protection-counter)", __LINE__);
    // This parameter is the running total, separate from rv.attempt: restart leaves it alone, and
    // a change of revertive-protection-admin resets it. After a failed read the count goes on from
    // 0 and 1 is written.
    count++;
    if (DM_IntSetByName(self(), "revertive-protection-counter", 0, count, DO_MEM | DO_NOTIFY) != OK)
        mate_log_unexpected("DM_IntSetByName(id, revertive-protection-counter)", __LINE__);
    debug("Initiating manual switch\n");
    debug("Revertive switch count = %d\n", int(count));
    if (DM_IntSetByName(self(), "protection-manual-switch", 0, 1, DO_HOOK | DO_MEM) != OK)
        return mate_log_unexpected("DM_IntSetByName(id, protection-manual-switch, 1)", __LINE__);
    // The request is a trigger: the parameter reads "off" again, as after the operator's command.
    DM_IntSetByName(self(), "protection-manual-switch", 0, 0, DO_MEM);
    // Reached only when the request was accepted; after a refused one the flag is left as it was.
    rv.switched_back = true;
    if (DM_EventSetByName(self(), "revertive-protection-switch", 1) != OK)
        return mate_log_unexpected("DM_EventSetByName(id, revertive-protection-switch)", __LINE__);
    return OK;
}

// This unit's address against the mate's, as signed words ("LOWER" the smaller one).
int addresses(int32_t *own, int32_t *mate)
{
    uint32_t a = 0, b = 0;
    bool own_ok = DM_IntGet("/management/networking/ip-address/ip-address", &a, DO_MEM) == OK;
    bool mate_ok = get("mate-ip-address", &b) == OK;
    if (own_ok && mate_ok) {
        *own = int32_t(a), *mate = int32_t(b);
        // The outputs are written only when both reads succeeded; on ERROR the caller's values are
        // untouched.
        return OK;
    }
    debug("\n");
    debug("Processing current switchback conditions /config\n");
    debug("NO SWITCHBACK (can't determine primary unit).%s%s \n", own_ok ? " " : "This unit IP address unavailable. ",
          mate_ok ? " " : "Mate unit IP address unavailable.");
    return ERROR;
}

}  // namespace

void revertive_set_admin(uint32_t admin, uint32_t revertive_admin)
{
    // Off is the starting point, so the early return for modes other than 1+1 leaves the feature
    // off. Nothing here moves the state; the handler runs the enable step afterwards to act on the
    // new flags.
    rv.revertive_off = true;
    rv.two_plus_zero = admin == MATE_IDU_PROT_2PLUS0_HSB;
    static const char *const params[] = {"revertive-protection-admin", "revertive-protection-primary-idu",
                                         "min-revertive-timer",        "max-num-of-revertive-tries",
                                         "revertive-timer-multiplier", "revertive-protection-counter"};
    if (admin != MATE_IDU_PROT_1PLUS1_HSB) {
        alarm(ALARM_CLEAR);
        debug("Inhibiting Revertive HSB params\n");
        for (const char *p : params)
            if (DM_InhibitParam(self(), p) != OK)
                mate_log_unexpected("DM_InhibitParam(id, revertive parameter)", __LINE__);
        return;
    }
    debug("Un-inhibiting Revertive HSB params\n");
    for (const char *p : params)
        if (DM_UninhibitParam(self(), p) != OK)
            mate_log_unexpected("DM_UninhibitParam(id, revertive parameter)", __LINE__);
    // Any revertive admin value other than DISABLE turns the feature on.
    if (revertive_admin != MATE_IDU_PROT_DISABLE)
        rv.revertive_off = false;
    else
        alarm(ALARM_CLEAR);
}

bool revertive_update_primary(uint32_t admin, uint32_t mode, uint32_t primary)
{
    // The return value tells whether primary_active changed, so the old value is kept before the
    // default is set. True is the default for disabled protection and for unknown addresses,
    // because an active primary means there is nothing to switch back to.
    bool old = rv.primary_active;
    rv.primary_active = true;
    if (admin == MATE_IDU_PROT_DISABLE)
        return old != rv.primary_active;
    bool this_is_primary = false;
    int slot = IDC_BOARD_SlotId();
    if (slot > 0 && IDC_BOARD_IsXc() == 1 && admin != MATE_IDU_PROT_2PLUS2_HSB) {
        // Odd slots are the LOWER unit: slot 3 with primary 0 compares true with true and is the
        // primary, slot 4 compares false with true and is not.
        this_is_primary = (slot % 2 == 1) == (primary == 0);
    } else {
        int32_t own = 0, mate = 0;
        if (addresses(&own, &mate) != OK)
            return old != rv.primary_active;
        // The comparison is signed, so the word 0x80000001 is LOWER than 0x00000001. With equal
        // addresses this unit does not count as the primary.
        this_is_primary = own != mate && (primary == 0 ? own < mate : own > mate);
    }
    bool this_active = mode == MATE_IDU_MODE_ACTIVE;
    // Also true when this unit is in standby and is not the primary, because the active mate is
    // then the primary.
    rv.primary_active = this_active == this_is_primary;
    if (rv.primary_active == old)
        return false;
    debug("\n");
    debug("Processing current switchback conditions /config\n");
    debug("This unit is %s\n", this_active ? "ACTIVE" : "in STANDBY");
    debug("Revertive PRIMARY unit is %s (%s unit)\n", primary == 0 ? "LOWER" : "UPPER",
          this_is_primary ? "THIS" : "the MATE");
    return true;
}

void revertive_hsb_init()
{
    rv = Revertive{};
    debug("__________ Start Revertive HSB initialization __________\n");
    uint32_t diversity = 0;
    // Not counted among the required parameters below: a failed read is logged and leaves
    // diversity_blocks false.
    if (DM_IntGet("platform/radio-diversity/radio-diversity-type", &diversity, DO_MEM) == OK)
        rv.diversity_blocks = diversity == DIVERSITY_BLOCKS;
    else
        debug("Failed to GET param %s\n", "radio-diversity-type");
    // The position of a name is its index in v, which the assignments below use by number, so
    // insert nothing in the middle.
    static const char *const names[] = {"protection-admin",
                                        "revertive-protection-admin",
                                        "protection-role",
                                        "protection-lockout",
                                        "protection-force-switch",
                                        "protection-mode",
                                        "revertive-protection-primary-idu",
                                        "min-revertive-timer",
                                        "revertive-timer-multiplier",
                                        "max-num-of-revertive-tries"};
    uint32_t v[std::size(names)] = {};
    // The loop goes on after a failure so that the log names each parameter that could not be
    // read.
    bool all = true;
    for (size_t i = 0; i < std::size(names); i++) {
        if (get(names[i], &v[i]) == OK) {
            debug("param %s = %d\n", names[i], int(v[i]));
        } else {
            debug("Failed to GET param %s\n", names[i]);
            all = false;
        }
    }
    // Returning here leaves params_read false, which keeps the machine disabled until another init
    // succeeds.
    if (!all) {
        debug("__________ Revertive HSB initialization failed __________\n");
        return;
    }
    revertive_set_admin(v[0], v[1]);
    rv.decision_role = v[2] == ROLE_DECISION;
    rv.lockout = v[3] == 1;
    rv.force_switch = v[4] == 1;
    rv.params_read = true;
    revertive_update_primary(v[0], v[5], v[6]);
    rv.min_period = v[7];
    rv.multiplier = v[8];
    rv.max_attempts = v[9];
    debug("__________ Revertive HSB initialized __________\n");
}

void revertive_check_enable()
{
    // Acts only when the answer differs from the current state, so repeated calls leave a running
    // monitoring period alone.
    bool enabled = !rv.diversity_blocks && !rv.revertive_off && !rv.two_plus_zero && rv.decision_role &&
                   !rv.lockout && !rv.force_switch && rv.params_read;
    if (enabled && rv.state == RV_DISABLED)
        restart();
    else if (!enabled && rv.state != RV_DISABLED)
        stop_into(RV_DISABLED);
}

void revertive_hsb_step(int step)
{
    switch (step) {
    case REVERTIVE_STEP_CONFIG:
        // A changed setting throws away the attempt in progress. STOPPED is passed through to
        // cancel the timer and log it; restart moves on to INITIALIZING at once.
        if (rv.state != RV_DISABLED) {
            stop_into(RV_STOPPED);
            restart();
        }
        break;
    case REVERTIVE_STEP_ENABLE: revertive_check_enable(); break;
    case REVERTIVE_STEP_PRIMARY:
        // Other states need no push: a monitoring tick looks at primary_active itself, and the end
        // of the settling wait calls start_attempt.
        if (rv.state == RV_READY)
            start_attempt();
        break;
    case REVERTIVE_STEP_TIMER:
        if (rv.state == RV_MONITORING) {
            if (monitoring_tick()) {
                // primary_active is refreshed by a later notification, so start_attempt normally
                // begins a new period at once. Its first tick either sees the primary active and
                // rests in READY, or goes on towards another try.
                switch_back();
                debug("Revertive time increased from %d by a factor of %d\n", int(rv.current_period),
                      int(rv.multiplier));
                // Multiplied before start_attempt, which reads it: with 5 minutes and a factor of
                // 2 the next periods are 10 and 20.
                rv.current_period *= rv.multiplier;
                start_attempt();
            }
        } else if (rv.state == RV_MONITORING_FAILURE) {
            // The period stays at the minimum here, with no multiplication.
            if (monitoring_tick()) {
                switch_back();
                start_attempt();
            }
        } else if (rv.state == RV_INITIALIZING) {
            start_attempt();
        }
        break;
    default: break;
    }
}

// The subscriptions of the revertive part (and of the unit's and the mate's addresses), on
// the notify engine. -1 when a parameter the step needs cannot be read.
int MATE_REVERTIVE_notify(ENTITY_ID id, uint32_t cookie, uint32_t value)
{
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_STANDBY, primary = 0, revertive_admin = 3;
    // The parameter whose change is being handled arrives as value, so a case asks only for the
    // others it needs; protection-admin is read each time.
    auto read_primary_inputs = [&](bool with_mode, bool with_primary) {
        if (get("protection-admin", &admin) != OK)
            return mate_log_unexpected("DM_IntGetByName(id, protection-admin)", __LINE__);
        if (with_mode && get("protection-mode", &mode) != OK)
            return mate_log_unexpected("DM_IntGetByName(id, protection-mode)", __LINE__);
        if (with_primary && get("revertive-protection-primary-idu", &primary) != OK)
            return mate_log_unexpected("DM_IntGetByName(id, revertive-protection-primary-idu)", __LINE__);
        return OK;
    };
    switch (cookie) {
    case REVERTIVE_COOKIE_IP_ADDRESS:
        // A failure here is only logged, because the choice of the primary below still has to
        // follow the new address.
        if (MATE_COM_update_local_ip(id) != OK)
            log_err("MATE_IDU_notify: IP_ADDRESS_COOKIE was failed");
        [[fallthrough]];
    case REVERTIVE_COOKIE_MATE_IP:
        if (read_primary_inputs(true, true) != OK)
            return ERROR;
        revertive_update_primary(admin, mode, primary);
        revertive_hsb_step(REVERTIVE_STEP_CONFIG);
        return OK;
    case REVERTIVE_COOKIE_ADMIN:
        if (get("revertive-protection-admin", &revertive_admin) != OK)
            return mate_log_unexpected("DM_IntGetByName(id, revertive-protection-admin)", __LINE__);
        revertive_set_admin(value, revertive_admin);
        revertive_hsb_step(REVERTIVE_STEP_ENABLE);
        return OK;
    // This case and the next three only change an enable condition, so they break out to the
    // shared enable step at the end.
    case REVERTIVE_COOKIE_DIVERSITY: rv.diversity_blocks = value == DIVERSITY_BLOCKS; break;
    case REVERTIVE_COOKIE_ROLE: rv.decision_role = value == ROLE_DECISION; break;
    case REVERTIVE_COOKIE_LOCKOUT: rv.lockout = value == 1; break;
    case REVERTIVE_COOKIE_FORCE: rv.force_switch = value == 1; break;
    case REVERTIVE_COOKIE_MODE: {
        if (read_primary_inputs(false, true) != OK)
            return ERROR;
        // Runs the step for a change in either direction; if the primary has just become active,
        // start_attempt stops at READY.
        if (revertive_update_primary(admin, value, primary)) {
            char reason[64] = "";
            // The reason serves the log line alone, so a failed read does not hold up the step.
            if (DM_GetParamByName(id, "latest-switch-reason", 0, sizeof reason, reason, DO_MEM) != OK)
                std::snprintf(reason, sizeof reason, "UNKNOWN");
            debug("Latest switch reason is %s\n", reason);
            revertive_hsb_step(REVERTIVE_STEP_PRIMARY);
        }
        return OK;
    }
    case REVERTIVE_COOKIE_REVERTIVE_ADMIN:
        // Read ahead of the reset, so a failure here leaves the counter as it was.
        if (get("protection-admin", &admin) != OK)
            return mate_log_unexpected("DM_IntGetByName(id, protection-admin)", __LINE__);
        debug("Resetting revertive-protection-counter\n");
        if (DM_IntSetByName(id, "revertive-protection-counter", 0, 0, DO_MEM | DO_NOTIFY) != OK)
            mate_log_unexpected("DM_IntSetByName(id, revertive-protection-counter, 0)", __LINE__);
        revertive_set_admin(admin, value);
        revertive_hsb_step(REVERTIVE_STEP_ENABLE);
        return OK;
    case REVERTIVE_COOKIE_PRIMARY:
        if (read_primary_inputs(true, false) != OK)
            return ERROR;
        revertive_update_primary(admin, mode, value);
        revertive_hsb_step(REVERTIVE_STEP_CONFIG);
        return OK;
    // Stored before the step, because restart copies min_period into current_period.
    case REVERTIVE_COOKIE_MIN_TIMER: rv.min_period = value; revertive_hsb_step(REVERTIVE_STEP_CONFIG); return OK;
    case REVERTIVE_COOKIE_MAX_TRIES: rv.max_attempts = value; revertive_hsb_step(REVERTIVE_STEP_CONFIG); return OK;
    case REVERTIVE_COOKIE_MULTIPLIER: rv.multiplier = value; revertive_hsb_step(REVERTIVE_STEP_CONFIG); return OK;
    case REVERTIVE_COOKIE_TIMER: revertive_hsb_step(REVERTIVE_STEP_TIMER); return OK;
    default: return OK;
    }
    revertive_hsb_step(REVERTIVE_STEP_ENABLE);
    return OK;
}

void MATE_REVERTIVE_ready_tick(ENTITY_ID id, uint8_t local_ready)
{
    // Reduced to 0 or 1 so that a change between two nonzero values is not taken for a change. The
    // first call differs from -1 and therefore sends a check, without the log line.
    int ready = local_ready != 0 ? 1 : 0;
    if (ready == last_ready_bit)
        return;
    if (last_ready_bit != -1)
        DM_LogMsg(id, 0x10, "--- Protection Ready bit updated to: %d ---\n", ready);
    last_ready_bit = ready;
    // The check runs where the record lives: on the notify engine.
    if (DM_SendNotification(id, id, KIND_REVERTIVE_CHECK, 0, nullptr) != OK)
        mate_log_unexpected("DM_SendNotification(id, id, revertive check)", __LINE__);
}
