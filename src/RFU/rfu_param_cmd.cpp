// The hooks of the outdoor unit's command values: the RF and IF loopbacks, the diagnostic
// debug mode, the coordinated change of the local and far-end frequencies, the software reset,
// the delay calibration, the transmitter mutes of protection and XPIC, the occupied bandwidth
// and the constellation as the unit is told them, and the fast QAM message.
//
// A local-remote change, and one the far end asked for, keeps the old frequency and its two
// timers in the instance's record: written by the set hooks, the far end's requests and the
// timer callbacks, read by the test hooks, always under freq_local_mutex (a leaf: no engine
// or timer call is made while it is held).
#define DM_LOG_FILE "RFU/RFU_param_cmd"
#include "RFU/rfu_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

const char *const FILE_NAME = "RFU/RFU_param_cmd";
const char *const REMOTE_IDU = "/platform/remote-idu";
const char *const MRMC = "/radio/mrmc";
constexpr uint32_t ONE_SECOND_MS = 1000;
constexpr uint32_t FORTY_SECONDS_MS = 40000;
constexpr uint32_t DELAY_CALIBRATION_ACTIVATE = 3, DELAY_CALIBRATION_ERROR = 4;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

int get(ENTITY_ID id, const char *name, uint32_t *v, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, v, flags);
}

// Only whether the path exists matters; the id found is dropped.
bool instance_exists(const char *path)
{
    ENTITY_ID found = 0;
    return DM_EntityFind(path, &found) == OK;
}

// ---------------------------------------------------------------------------------------
// Loopbacks

int loopback_test(ENTITY_ID id, uint32_t value, const char *support, const char *failure)
{
    // Switching a loopback off is accepted even on a unit without support, so it can always be
    // ended. Before the entity is ready any value is accepted.
    if (GLOBAL_IsEntityReady(id) != 1 || value == RFU_OFF)
        return OK;
    uint32_t supported = 0;
    if (get(id, support, &supported) != OK)
        return log_unexpected(failure, __LINE__);
    // Compared as a signed number, so a support value of 0xFFFFFFFF reads as -1 and counts as not
    // supported, just like 0.
    return int32_t(supported) > 0 ? OK : ERROR;
}

// The RF and the IF loopback share this one alarm. Anything other than RFU_ON clears it.
int loopback_alarm(ENTITY_ID id, uint32_t value)
{
    bool on = value == RFU_ON;
    if (DM_AlarmSetByName(id, "rfu-loopback-active", 0, on ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return log_unexpected(on ? "DM_AlarmSetByName(id,RFU_LOOPBACK,0,ALARM_RAISE,NULL,NULL,NULL)"
                                 : "DM_AlarmSetByName(id,RFU_LOOPBACK,0,ALARM_CLEAR,NULL,NULL,NULL)",
                              __LINE__);
    return OK;
}

// Sends a single value; the other three name slots stay null and their data 0. The caller gives
// the text of the call so that the log tells which value failed.
int send_one(ENTITY_ID id, const char *name, int32_t value, const char *call)
{
    if (RFU_COMM_send_multi_set_int_to_RFU(id, name, nullptr, nullptr, nullptr, value, 0, 0, 0) != OK)
        return log_unexpected(call, __LINE__);
    return OK;
}

// "rx-freq" shows f without its window refusing it: the window is opened to the whole range
// (less half the occupied bandwidth) for the store, then narrowed to the unit's limits again.
int store_rx_freq(ENTITY_ID id, uint32_t f)
{
    // 0 and 0xFFFFFFFF are the widest limits a 32-bit frequency can have, so the store below
    // cannot fall outside them.
    uint32_t bw = 0, low = 0, high = 0xFFFFFFFFu;
    if (get(id, "occupied-bw-command", &bw) != OK)
        return log_unexpected("DM_IntGetByName(id, OCCUPIED_BW_COMMAND, 0, &occupied_bandwidth, DO_DEF)", __LINE__);
    if (RFU_PARAM_update_MinMax_RX_FREQ(id, &low, &high, bw) != OK)
        return log_unexpected("RFU_PARAM_update_MinMax_RX_FREQ(id, &min_rx_freq, &max_rx_freq, occupied_bandwidth)",
                              __LINE__);
    // DO_MEM alone changes just the value shown. No hook runs, so the unit is not tuned again, and
    // the file keeps the user's frequency, which RFU_RF_LOOPBACK_COMMAND_set reads back when the
    // loopback ends.
    if (DM_IntSetByName(id, "rx-freq", 0, f, DO_MEM) != OK)
        return log_unexpected("DM_IntSetByName(id, RX_FREQ, 0, rx_freq, DO_MEM)", __LINE__);
    // The same two variables are loaded with the unit's limits and passed to the same update with
    // the same bandwidth, which closes the window again.
    if (get(id, "min-rx-freq", &low) != OK)
        return log_unexpected("DM_IntGetByName(id, MIN_RX_FREQ, 0, &min_rx_freq, DO_DEF)", __LINE__);
    if (get(id, "max-rx-freq", &high) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_RX_FREQ, 0, &max_rx_freq, DO_DEF)", __LINE__);
    if (RFU_PARAM_update_MinMax_RX_FREQ(id, &low, &high, bw) != OK)
        return log_unexpected("RFU_PARAM_update_MinMax_RX_FREQ(id, &min_rx_freq, &max_rx_freq, occupied_bandwidth)",
                              __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Local-remote frequency changes

struct Side {
    // The engine name of the frequency this direction changes.
    const char *freq;
    const char *fn;  // the callbacks' name in their log lines
    // Picks the record's fields in old_of(), one_sec_of() and forty_sec_of(), and the far-end
    // value to set.
    bool tx;
};
const Side TX = {"tx-freq", "TX_FREQ_LOCAL_REMOTE", true};
const Side RX = {"rx-freq", "RX_FREQ_LOCAL_REMOTE", false};

// These three return references into the record, so callers can change the fields in place.
// Forming the reference needs no lock; reading or writing through it does. An old frequency of 0
// means that no change is pending.
uint32_t &old_of(FREQ_LOCAL_data *d, const Side &s) { return s.tx ? d->TX_FREQ_old : d->RX_FREQ_old; }
DM_Timer *&one_sec_of(FREQ_LOCAL_data *d, const Side &s) { return s.tx ? d->tx_one_sec_timer : d->rx_one_sec_timer; }
DM_Timer *&forty_sec_of(FREQ_LOCAL_data *d, const Side &s)
{
    return s.tx ? d->tx_forty_sec_timer : d->rx_forty_sec_timer;
}

// One lock for both directions and all records. It is held just for field accesses, which keeps it
// a leaf.
std::mutex freq_local_mutex;

// Takes the timer out of the record under the lock; stopped and freed after it.
void release(DM_Timer *&slot)
{
    DM_Timer *timer = nullptr;
    {
        std::lock_guard<std::mutex> g(freq_local_mutex);
        // The swap leaves the slot null, so a second release of the same slot finds nothing and
        // the timer is freed once only.
        std::swap(timer, slot);
    }
    if (timer == nullptr)
        return;
    timer_stop(timer);
    std::free(timer);
}

// A snapshot: the answer can be out of date as soon as the lock is dropped. Code that starts a
// change must rely on claim().
uint32_t pending_old(FREQ_LOCAL_data *d, const Side &s)
{
    std::lock_guard<std::mutex> g(freq_local_mutex);
    return old_of(d, s);
}

// Marks a change pending with its old frequency; false when one is pending already.
bool claim(FREQ_LOCAL_data *d, const Side &s, uint32_t old)
{
    std::lock_guard<std::mutex> g(freq_local_mutex);
    // Test and store happen under one lock, so of two changes starting together only one gets the
    // record. The old value passed in must not be 0, or the change would not count as pending.
    if (old_of(d, s) != 0)
        return false;
    old_of(d, s) = old;
    return true;
}

// Clears the mark only; the timers are released or freed separately.
void unclaim(FREQ_LOCAL_data *d, const Side &s)
{
    std::lock_guard<std::mutex> g(freq_local_mutex);
    old_of(d, s) = 0;
}

// Hands ownership of both timers to the record. They are stored before they start, so that a
// callback finds its own timer there to release, and they start after the lock is dropped, because
// no timer call may be made under it.
void arm(FREQ_LOCAL_data *d, const Side &s, DM_Timer *one, DM_Timer *forty)
{
    {
        std::lock_guard<std::mutex> g(freq_local_mutex);
        one_sec_of(d, s) = one;
        forty_sec_of(d, s) = forty;
    }
    timer_start(one, ONE_SECOND_MS);
    timer_start(forty, FORTY_SECONDS_MS);
}

// The timer argument holds the frequency itself, packed by new_timer().
uint32_t timer_value(void *arg) { return uint32_t(reinterpret_cast<uintptr_t>(arg)); }

void callback_error(const Side &s, const char *which, const std::string &what)
{
    log_err("Error - RFU_param_cmd in %s_%s_timer() %s\n", s.fn, which, what.c_str());
}

// Puts the new frequency into use through its set hook, one second after the change was accepted.
// DO_FILE is left out: until the forty-second verdict the file still holds the old frequency. The
// change stays pending, and only this timer is released.
void one_sec_timer(const Side &s, uint32_t f)
{
    ENTITY_ID id = 0;
    // The argument is taken up by the frequency, so the entity has to be looked up again.
    if (DM_EntityFind(ENTITY_RFU_PATH, &id) != OK) {
        callback_error(s, "one_sec", "failed to find RFU ID");
        return;
    }
    if (DM_IntSetByName(id, s.freq, 0, f, DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
        callback_error(s, "one_sec", std::string("failed to set into ") + (s.tx ? "TX_FREQ" : "RX_FREQ"));
    FREQ_LOCAL_data *d = static_cast<FREQ_LOCAL_data *>(DM_GetUserData(id));
    if (d != nullptr)
        release(one_sec_of(d, s));
}

// Decides whether the new frequency stays. With the far end reachable it is saved to the file,
// with the far end lost the old one is set again, and with no verdict neither happens. The pending
// mark is then cleared so that another change can start.
void forty_sec_timer(const Side &s, uint32_t f)
{
    const char *name = s.tx ? "TX_FREQ" : "RX_FREQ";
    // These starting values stand when a read fails: the mate's link counts as down and protection
    // as disabled, which leaves the decision to this unit's own link.
    uint32_t remote = 0, mate_remote = 0, admin = MATE_IDU_PROT_DISABLE;
    if (DM_IntGet("/platform/remote-idu/remote-communication", &remote, DO_DEF) != OK) {
        callback_error(s, "forty_sec", "failed to get RemoteComStatus");
        remote = 2;  // neither verdict
    }
    if (DM_IntGet("/platform/remote-idu/mate-remote-communication", &mate_remote, DO_DEF) != OK)
        callback_error(s, "forty_sec", "failed to get MateRemoteComStatus");
    if (MATE_IDU_get_protection(&admin, nullptr) != OK)
        callback_error(s, "forty_sec", "failed to get ProtectionAdmin");
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH, &id) != OK) {
        callback_error(s, "forty_sec", "failed to find RFU ID");
        return;
    }
    FREQ_LOCAL_data *d = static_cast<FREQ_LOCAL_data *>(DM_GetUserData(id));
    if (d == nullptr)
        return;
    // With protection enabled one working link of the two is enough: remote 0 and mate 1 give 1.
    // With it disabled the remote status is used as it is, so 1 keeps, 0 restores and the 2 from a
    // failed read does neither.
    uint32_t verdict = admin == MATE_IDU_PROT_DISABLE ? remote : (remote == 1 || mate_remote == 1 ? 1 : 0);
    if (verdict == 1) {
        // Only the file is missing: one_sec_timer() has already dealt with the unit and the memory
        // copy.
        if (DM_IntSetByName(id, s.freq, 0, f, DO_FILE) != OK)
            callback_error(s, "forty_sec", std::string("failed to set into ") + name);
    } else if (verdict == 0) {
        // Goes through the hook so that the unit itself is tuned back. The file needs no
        // restoring, as the new frequency was not saved to it by these timers.
        if (DM_IntSetByName(id, s.freq, 0, pending_old(d, s), DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
            callback_error(s, "forty_sec", std::string("failed to set ") + name + "_old into " + name);
    }
    // Must follow the restore above, which still reads the old frequency from the record.
    unclaim(d, s);
    release(forty_sec_of(d, s));
}

// The timer interface passes a single argument and the frequency occupies it, so each direction
// needs a callback of its own to say which side it serves.
void TX_FREQ_LOCAL_REMOTE_one_sec_timer(DM_Timer *, void *arg) { one_sec_timer(TX, timer_value(arg)); }
void RX_FREQ_LOCAL_REMOTE_one_sec_timer(DM_Timer *, void *arg) { one_sec_timer(RX, timer_value(arg)); }
void TX_FREQ_LOCAL_REMOTE_forty_sec_timer(DM_Timer *, void *arg) { forty_sec_timer(TX, timer_value(arg)); }
void RX_FREQ_LOCAL_REMOTE_forty_sec_timer(DM_Timer *, void *arg) { forty_sec_timer(RX, timer_value(arg)); }

int current_freq(ENTITY_ID id, const Side &s, uint32_t *current)
{
    if (get(id, s.freq, current) != OK)
        return log_unexpected(s.tx ? "DM_IntGetByName(id, TX_FREQ, 0, &OldFreq, DO_DEF)"
                                   : "DM_IntGetByName(id, RX_FREQ, 0, &OldFreq, DO_DEF)",
                              __LINE__);
    return OK;
}

// Refuses a change that could not be carried out: one is already pending, the far end is not
// reachable, or the value is a Wend unit's receive frequency. Setting the current frequency passes
// before these checks, since local_remote_set() does nothing for it.
int local_remote_test(ENTITY_ID id, const Side &s, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t current = 0;
    if (current_freq(id, s, &current) != OK)
        return ERROR;
    if (value == current)
        return OK;
    if (!s.tx) {
        uint32_t wend = 0;
        if (RFU_IsWend(&wend) != OK)
            return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
        // A Wend unit's receive frequency is derived from the transmit one, so the pair can be
        // changed only from the transmit side.
        if (wend == 1)
            return ERROR;
    }
    FREQ_LOCAL_data *d = RFU_freq_local_data(id, "FREQ_LOCAL_REMOTE_test: userdata get failure");
    // An early refusal for the user; local_remote_set() checks again with claim(), because the far
    // end may start a change in between.
    if (d == nullptr || pending_old(d, s) != 0)
        return ERROR;
    // Without the far-end unit's mirror its link counts as down.
    uint32_t up = 0;
    if (!instance_exists(REMOTE_IDU) || DM_IntGet("/platform/remote-idu/remote-communication", &up, DO_DEF) != OK)
        return ERROR;
    return up == 0 ? ERROR : OK;
}

// Creates a timer that is ready but not started. It comes from calloc, so it must go back through
// free, as release() does. Until arm() takes it over, it belongs to the caller.
DM_Timer *new_timer(DM_TIMER_FUNC callback, uint32_t f)
{
    auto *timer = static_cast<DM_Timer *>(std::calloc(1, sizeof(DM_Timer)));
    if (timer != nullptr) {
        timer->callback = callback;
        timer->arg = reinterpret_cast<void *>(uintptr_t(f));
        timer_init(timer);
    }
    return timer;
}

// The one-second and forty-second timers of a change to f; false (none kept) when either
// cannot be had.
bool new_timers(const Side &s, uint32_t f, DM_Timer **one, DM_Timer **forty)
{
    *one = new_timer(s.tx ? TX_FREQ_LOCAL_REMOTE_one_sec_timer : RX_FREQ_LOCAL_REMOTE_one_sec_timer, f);
    *forty = new_timer(s.tx ? TX_FREQ_LOCAL_REMOTE_forty_sec_timer : RX_FREQ_LOCAL_REMOTE_forty_sec_timer, f);
    if (*one != nullptr && *forty != nullptr)
        return true;
    // One of the two may be null, which free accepts. Neither has been started, so there is
    // nothing to stop.
    std::free(*one);
    std::free(*forty);
    return false;
}

// Starts a coordinated change: it gets the timers, claims the record, tells the far end and then
// arms the timers. The local unit is not tuned here; one_sec_timer() does that. Each failure gives
// back what was obtained so far.
int local_remote_set(ENTITY_ID id, const Side &s, uint32_t f)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t current = 0;
    if (current_freq(id, s, &current) != OK)
        return ERROR;
    // Nothing to change, so the far end is not disturbed and no timers are made.
    if (f == current)
        return OK;
    FREQ_LOCAL_data *d = RFU_freq_local_data(id, "FREQ_LOCAL_REMOTE_set: userdata get failure");
    if (d == nullptr)
        return ERROR;
    // The timers are obtained before the far end is told. A lack of memory discovered later would
    // leave the far end on the new frequency with nothing here to follow or restore it.
    DM_Timer *one = nullptr, *forty = nullptr;
    if (!new_timers(s, f, &one, &forty)) {
        log_err("Error - RFU_param_cmd in %s_set() failed to allocate its timers\n", s.fn);
        return ERROR;
    }
    uint32_t wend = 0;
    // Asked while nothing is claimed yet, so on failure only the timers have to be given back.
    if (s.tx && RFU_IsWend(&wend) != OK) {
        std::free(one);
        std::free(forty);
        return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
    }
    // This decides between competing changes. The loser frees its own timers and leaves the
    // winner's record untouched.
    if (!claim(d, s, current)) {
        std::free(one);
        std::free(forty);
        return ERROR;
    }
    // The far end first: it transmits what this unit receives and the other way round.
    int err = OK;
    // Holds the text of the call that failed, so that all branches share one clean-up and one log
    // line.
    const char *call = nullptr;
    if (s.tx && wend == 1) {
        uint32_t separation = 0;
        // The far end has to transmit where this unit will receive. With f at 18700000 and a
        // separation of 1010000 it is told 17690000. Its own receive frequency is not set from
        // here.
        if (get(id, "wend-tx-rx-freq-separation", &separation) != OK) {
            err = ERROR;
            call = "DM_IntGetByName(id, WEND_TX_RX_FREQ_SEPERATION, 0, &wend_tx_rx_freq_sep, DO_DEF)";
        } else if (DM_IntSet("/platform/remote-idu/remote-tx-freq", f - separation, DO_DEF) != OK) {
            err = ERROR;
            call = "DM_IntSet(PARAM_FULL_PATH(ENTITY_REMOTE_IDU_PATH, REMOTE_TX_FREQ), rx_freq, DO_DEF)";
        }
    } else if (s.tx) {
        // On the other families the two directions are independent, so only the far end's receiver
        // follows this transmitter.
        if (DM_IntSet("/platform/remote-idu/remote-rx-freq", f, DO_DEF) != OK) {
            err = ERROR;
            call = "DM_IntSet(PARAM_FULL_PATH(ENTITY_REMOTE_IDU_PATH, REMOTE_RX_FREQ), data, DO_DEF)";
        }
    } else if (DM_IntSet("/platform/remote-idu/remote-tx-freq", f, DO_DEF) != OK) {
        err = ERROR;
        call = "DM_IntSet(PARAM_FULL_PATH(ENTITY_REMOTE_IDU_PATH, REMOTE_TX_FREQ), data, DO_DEF)";
    }
    if (err != OK) {
        // Nothing is pending: later changes stay possible and no timer is left behind.
        unclaim(d, s);
        std::free(one);
        std::free(forty);
        return log_unexpected(call, __LINE__);
    }
    // Reached only once the far end has accepted its value. From here the record owns the timers,
    // and they must not be freed in this function any more.
    arm(d, s, one, forty);
    return OK;
}

// The far end's own change of this unit's frequency: the new one goes to the unit after 1 s
// (so the far end has its answer first) and stands after 40 s only with the far end back.
int remote_change(const Side &s, uint32_t f)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH, &id) != OK) {
        log_err("Error - Remote in REMOTE_check_if_RFU_freq_change() failed to find RFU ID\n");
        return ERROR;
    }
    auto *d = static_cast<FREQ_LOCAL_data *>(DM_GetUserData(id));
    if (d == nullptr)
        return ERROR;
    // A further request during a pending change is answered with OK and dropped: the first one
    // keeps its frequency, its old value and its timers.
    if (pending_old(d, s) != 0)
        return OK;
    DM_Timer *one = nullptr, *forty = nullptr;
    if (!new_timers(s, f, &one, &forty))
        return OK;
    uint32_t old = 0;
    if (get(id, s.freq, &old) != OK) {
        // Nothing is claimed yet, so freeing the unstarted timers is all the clean-up needed.
        std::free(one);
        std::free(forty);
        return log_unexpected(s.tx ? "DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH, TX_FREQ), &OldValue, DO_DEF) != OK"
                                   : "DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH, RX_FREQ), &OldValue, DO_DEF) != OK",
                              __LINE__);
    }
    // An old frequency of 0 could not mark the change pending: the unit never runs at 0.
    if (!claim(d, s, old == 0 ? 1 : old)) {
        // Another change claimed the record after the check above; it goes on, and this one gives
        // up its timers.
        std::free(one);
        std::free(forty);
        return OK;
    }
    // Unlike local_remote_set(), no far-end value is set, because the request came from there. The
    // same two callbacks finish the change.
    arm(d, s, one, forty);
    return OK;
}

// Sets "mute-tx" through its hook, so the unit is muted or unmuted.
int mute_transmitter(ENTITY_ID id, const char *who, uint32_t value)
{
    DM_LogMsg(id, RFU_MUTE_DEBUG_FLAG, "%s: data=%s \n", who, value == RFU_ENABLE ? "ENABLE" : "DISABLE");
    // DO_FILE is left out, so an automatic mute does not replace the user's saved choice, and
    // MUTE_TRANSMITTER_set does not record it as the user's.
    if (DM_IntSetByName(id, "mute-tx", 0, value, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
        return log_unexpected("DM_IntSetByName(id, MUTE_TRANSMITTER, 0, data, (DO_MEM | DO_HOOK | DO_NOTIFY))",
                              __LINE__);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int RFU_RF_LOOPBACK_COMMAND_test(ENTITY_ID id, int, uint32_t value)
{
    return loopback_test(id, value, "rf-loopback-support",
                         "DM_IntGetByName(id, RF_LOOPBACK_SUPPORT, 0, &rf_loopback_sup, DO_DEF)");
}

int RFU_IF_LOOPBACK_COMMAND_test(ENTITY_ID id, int, uint32_t value)
{
    return loopback_test(id, value, "if-loopback-support",
                         "DM_IntGetByName(id, IF_LOOPBACK_SUPPORT, 0, &if_loopback_sup, DO_DEF)");
}

// Makes the loopback either with the unit's own command or by moving its receiver. Both ways then
// set the alarm and the shown receive frequency, so the rest of the system sees the same result on
// each family.
int RFU_RF_LOOPBACK_COMMAND_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t tobrin = 0;
    if (RFU_IsRfLoopbackCommandSupported(id, &tobrin) != OK)
        return log_unexpected("RFU_IsRfLoopbackCommandSupported(id, &IsRfLoopbackCommandSupported)", __LINE__);
    bool on = value == RFU_ON;
    uint32_t f = 0;
    if (on) {
        // With the loopback on, the receiver listens where the transmitter sends, so f is the
        // transmit frequency in both the tuning and the shown value.
        if (get(id, "tx-freq", &f) != OK)
            return log_unexpected("DM_IntGetByName(id, TX_FREQ, 0, &rx_freq, DO_DEF)", __LINE__);
    } else {
        // The stored receive frequency: the file's when it holds one, else the default.
        get(id, "rx-freq", &f, DO_DEFAULT);
        get(id, "rx-freq", &f, DO_FILE);
    }
    // A unit with its own loopback command gets only on or off; its receive frequency is not sent,
    // although the shown one still changes below.
    if (tobrin == 1) {
        if (send_one(id, "rfu-rf-loopback", on ? 1 : 0,
                     on ? "RFU_COMM_send_multi_set_int_to_RFU(id, RFU_RF_LOOPBACK_COMMAND, NULL, NULL, NULL, ON, 0, 0, 0)"
                        : "RFU_COMM_send_multi_set_int_to_RFU(id, RFU_RF_LOOPBACK_COMMAND, NULL, NULL, NULL, OFF, 0, 0, "
                          "0)") != OK)
            return ERROR;
    } else {
        // The loopback of the other families: the receiver tuned to the transmit frequency.
        uint32_t small_band = 0;
        if (RFU_IsOdu6G7G(id, &small_band) != OK)
            return log_unexpected("RFU_IsOdu6G7G(id, &is_6G7G)", __LINE__);
        // The same scaling as for an ordinary frequency set: 23000000 goes out as 2300000, or
        // unscaled on a 6 or 7 GHz unit. When the loopback is switched off, this line tunes the
        // receiver back to its stored frequency.
        if (send_one(id, "rx-freq", int32_t(small_band == 1 ? f : f / 10),
                     "RFU_COMM_send_multi_set_int_to_RFU(id, RX_FREQ, NULL, NULL, NULL, rx_freq, 0, 0, 0)") != OK)
            return ERROR;
    }
    // Comes after the unit has taken the command, so a failed send leaves the alarm as it was.
    if (loopback_alarm(id, value) != OK)
        return ERROR;
    return store_rx_freq(id, f);
}

// Needs no frequency handling, unlike the RF loopback: the unit gets 1 for RFU_ON and 0 for any
// other value, and then the shared alarm follows.
int RFU_IF_LOOPBACK_COMMAND_set(ENTITY_ID id, int, uint32_t value)
{
    bool on = value == RFU_ON;
    if (send_one(id, "rfu-if-loopback", on ? 1 : 0,
                 on ? "RFU_COMM_send_multi_set_int_to_RFU(id, RFU_IF_LOOPBACK_COMMAND, NULL, NULL, NULL, ON, 0, 0, 0)"
                    : "RFU_COMM_send_multi_set_int_to_RFU(id, RFU_IF_LOOPBACK_COMMAND, NULL, NULL, NULL, OFF, 0, 0, 0)") !=
        OK)
        return ERROR;
    return loopback_alarm(id, value);
}

int QUILLET_DEBUG_MODE_set(ENTITY_ID id, int, uint32_t value)
{
    if (send_one(id, "quillet-debug-mode", int32_t(value),
                 "RFU_COMM_send_multi_set_int_to_RFU(id, QUILLET_DEBUG_MODE, NULL, NULL, NULL, data, 0, 0, 0)") != OK)
        return ERROR;
    // Runs only after the send succeeded, and for either value of the mode.
    RFU_reset_debugVar();
    return OK;
}

// Entry for a change requested by the far end; any tx other than 0 means this unit's transmit
// frequency.
int RFU_remote_freq_change(int tx, uint32_t freq) { return remote_change(tx != 0 ? TX : RX, freq); }

// Thin hooks: each pair of test and set works on the same Side, so both look at the same pending
// mark and timers.
int TX_FREQ_LOCAL_REMOTE_test(ENTITY_ID id, int, uint32_t value) { return local_remote_test(id, TX, value); }
int RX_FREQ_LOCAL_REMOTE_test(ENTITY_ID id, int, uint32_t value) { return local_remote_test(id, RX, value); }
int TX_FREQ_LOCAL_REMOTE_set(ENTITY_ID id, int, uint32_t value) { return local_remote_set(id, TX, value); }
int RX_FREQ_LOCAL_REMOTE_set(ENTITY_ID id, int, uint32_t value) { return local_remote_set(id, RX, value); }

// The reset is a momentary command with no state to show, so it reads as off whatever was set.
int SOFT_RESET_get(ENTITY_ID, int, uint32_t *value)
{
    *value = RFU_OFF;
    return OK;
}

// Only activate (3) is sent to the unit. Error (4) is passed on to the calibration status, and any
// other value, such as 2 for no action, is accepted without further effect.
int DELAY_CALIBRATION_OPERATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (value == DELAY_CALIBRATION_ACTIVATE)
        return send_one(id, "delay-calibration-operation", int32_t(value),
                        "RFU_COMM_send_multi_set_int_to_RFU(id, DELAY_CALIBRATION_OPERATION, NULL, NULL, NULL, data, 0, "
                        "0, 0)");
    if (value == DELAY_CALIBRATION_ERROR &&
        DM_IntSetByName(id, "automatic-delay-calibration-status", 0, DELAY_CALIBRATION_ERROR, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, AUTOMATIC_DELAY_CALIBRATION_STATUS, 0, "
                              "AUTOMATIC_DELAY_CALIBRATION_STATUS_ERROR, DO_DEF)",
                              __LINE__);
    return OK;
}

// Acts only while protection is enabled. With protection disabled the request succeeds without
// touching the transmitter, so protection cannot mute a unit that works alone.
int PROT_MUTE_TRANSMITTER_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    if (MATE_IDU_get_protection(&admin, nullptr) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MATE_IDU_PATH, PROTECTION_ADMIN), &protection_admin, "
                              "DO_DEF)",
                              __LINE__);
    if (admin == MATE_IDU_PROT_DISABLE)
        return OK;
    return mute_transmitter(id, "PROT_MUTE_TRANSMITTER_set", value);
}

// Unlike the mute of protection, it applies whatever the protection setting is.
int XPIC_MUTE_TRANSMITTER_set(ENTITY_ID id, int, uint32_t value)
{
    return mute_transmitter(id, "XPIC_MUTE_TRANSMITTER_set", value);
}

// Tells the unit its new bandwidth and then works out the allowed frequency ranges again, since
// they depend on it. The unit gets tenths, so 26500 goes out as 2650, while the range updates take
// the full value.
int OCCUPIED_BW_COMMAND_set(ENTITY_ID id, int, uint32_t value)
{
    if (send_one(id, "occupied-bw-command", int32_t(value / 10),
                 "RFU_COMM_send_multi_set_int_to_RFU(id, OCCUPIED_BW_COMMAND, NULL, NULL, NULL, (data/10), 0, 0, 0)") !=
        OK)
        return ERROR;
    // All four limits are read before either range is updated, so a failed read leaves both ranges
    // as they were.
    uint32_t min_tx = 0, max_tx = 0, min_rx = 0, max_rx = 0;
    if (get(id, "min-tx-freq", &min_tx) != OK)
        return log_unexpected("DM_IntGetByName(id, MIN_TX_FREQ, 0, &min_tx_freq, DO_DEF)", __LINE__);
    if (get(id, "max-tx-freq", &max_tx) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_TX_FREQ, 0, &max_tx_freq, DO_DEF)", __LINE__);
    if (get(id, "min-rx-freq", &min_rx) != OK)
        return log_unexpected("DM_IntGetByName(id, MIN_RX_FREQ, 0, &min_rx_freq, DO_DEF)", __LINE__);
    if (get(id, "max-rx-freq", &max_rx) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_RX_FREQ, 0, &max_rx_freq, DO_DEF)", __LINE__);
    if (RFU_PARAM_update_MinMax_TX_FREQ(id, &min_tx, &max_tx, value) != OK)
        return log_unexpected("RFU_PARAM_update_MinMax_TX_FREQ(id, &min_tx_freq, &max_tx_freq, data)", __LINE__);
    if (RFU_PARAM_update_MinMax_RX_FREQ(id, &min_rx, &max_rx, value) != OK)
        return log_unexpected("RFU_PARAM_update_MinMax_RX_FREQ(id, &min_rx_freq, &max_rx_freq, data)", __LINE__);
    return OK;
}

// The radio script's values; a unit without the script keeps what was set last.
int OCCUPIED_BW_COMMAND_get(ENTITY_ID, int, uint32_t *value)
{
    // Without the script *value is left untouched, so whatever the caller passed in stands.
    if (!instance_exists(MRMC))
        return OK;
    if (DM_IntGet("/radio/mrmc/occupied-bandwidth", value, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MRMC_PATH, OCCUPIED_BW), data, DO_DEF)", __LINE__);
    return OK;
}

// Reads the script's QAM and translates it into the unit's code. *value is written only after a
// successful read, so neither a failure nor a missing script disturbs it.
int MODEM_QAM_COMMAND_get(ENTITY_ID, int, uint32_t *value)
{
    if (!instance_exists(MRMC))
        return OK;
    uint32_t qam = 0;
    if (DM_IntGet("/radio/mrmc/rfu-qam", &qam, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MRMC_PATH, RFU_QAM), &mrmc_modem_qam, DO_DEF)",
                              __LINE__);
    *value = RFU_PARAM_qam_to_rfu_code(qam);
    return OK;
}

// Uses a message of its own instead of the usual value set, and passes the number on without the
// translation made in MODEM_QAM_COMMAND_get. Before the entity is ready nothing is sent and the
// set succeeds.
int MODEM_FAST_QAM_COMMAND_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (RFU_COMM_send_fast_QAM_message_to_RFU(value) != OK)
        return log_unexpected("RFU_COMM_send_fast_QAM_message_to_RFU(data)", __LINE__);
    return OK;
}
