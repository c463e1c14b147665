// ACM toward the outdoor unit: on each ACM profile change a Tobrin-family unit
// with adaptive TX power gets the modulation to adapt its power to, and the
// alarm on a profile below the degrade threshold is timed; a Corvane unit's
// FPGA follows the configured operation mode.
#define DM_LOG_FILE "MRMC/mrmc_acm"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"

#include "RFU/RFU.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/hw_api_framer.h"
#include "util/log.h"

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t COMMUNICATION_CONNECTED = 2;
constexpr uint32_t ENABLE = 2;
constexpr uint32_t DEGRADE_MS = 5000;
constexpr uint32_t FPGA_FIXED_CMD = 0x41000C, FPGA_ADAPTIVE_CMD = 0x410009;

// The constellation sent to the outdoor unit, by constellation row and delta
// column (-2..+2).
const uint32_t ODU_QAM[7][5] = {
    {16, 4, 4, 4, 4},          {32, 16, 4, 4, 4},       {64, 32, 16, 4, 4},     {128, 64, 32, 16, 4},
    {256, 128, 64, 32, 16},    {256, 256, 128, 64, 32}, {256, 256, 256, 128, 64},
};
// The reference constellation of each "adaptive-tx-power-reference-class".
const uint32_t CLASS_QAM[] = {4, 16, 64, 256, 4};

DM_Timer DegradeTimer;
// Guards the one-time set-up of DegradeTimer in degrade_timer().
std::once_flag DegradeTimerMade;
// Is 1 from the start of the timer until it expires or the profile recovers. It keeps repeated
// low-profile calls from starting the wait over.
std::atomic<int> DegradeTimerRunning{0};

// Looks up the instance itself, because the timer is set up with a null argument. The running flag
// is cleared even if the alarm could not be raised, so the next call with a low profile starts a
// new wait.
void degrade_timer_expired(DM_Timer *, void *)
{
    ENTITY_ID id = MRMC_instance();
    if (id == 0 || DM_AlarmSetByName(id, "acm-profile-below-defined-thr-alarm", 0, ALARM_RAISE) != OK)
        DM_LogMsg(id, MRMC_DBG_INIT, "fail to raise acm profile degrade alarm.\n");
    DegradeTimerRunning = 0;
}

// Start and stop both reach the timer through here, so whichever comes first finds it initialised,
// and concurrent first callers still set it up once.
DM_Timer *degrade_timer()
{
    std::call_once(DegradeTimerMade, [] {
        DegradeTimer.callback = degrade_timer_expired;
        DegradeTimer.arg = nullptr;
        timer_init(&DegradeTimer);
    });
    return &DegradeTimer;
}

// The call text and line number come from the caller, so the log points to the place that asked
// for the parameter and not to this helper.
int get_or_log(ENTITY_ID id, const char *name, uint32_t *value, const char *call, int line)
{
    if (DM_IntGetByName(id, name, 0, value, DO_DEF) != OK)
        return MRMC_log_unexpected(call, line);
    return OK;
}

// The profile-degrade alarm: the timer runs while the profile stays below the
// threshold, and a profile back at or above it stops the timer and clears the
// alarm.
int time_degrade(ENTITY_ID id, uint32_t profile)
{
    uint32_t admin = 0, threshold = 0;
    if (get_or_log(id, "en-alarm-on-acm-profile-degrade", &admin,
                   "DM_IntGetByName(mrmc_id, EN_ALARM_ON_PROFILE_DEGRADE, 0, &trap_admin_state, DO_DEF)",
                   __LINE__) != OK)
        return ERROR;
    if (admin != ENABLE)
        return OK;
    if (get_or_log(id, "acm-profile-degrade-threshold", &threshold,
                   "DM_IntGetByName(mrmc_id, ACM_DEGRADE_THRESHOLD, 0, &acm_degrade_thr, DO_DEF)", __LINE__) != OK)
        return ERROR;
    // Equality counts as recovered: with a threshold of 4, profile 4 clears the alarm and profile
    // 3 starts the timer.
    if (profile >= threshold) {
        // Stop first, then clear: in the other order an expiry between the two steps would raise
        // the alarm again for a profile that has already recovered.
        timer_stop(degrade_timer());
        DM_AlarmSetByName(id, "acm-profile-below-defined-thr-alarm", 0, ALARM_CLEAR);
        DegradeTimerRunning = 0;
    } else if (DegradeTimerRunning.exchange(1) == 0) {
        // Only the change of the flag from 0 to 1 gets here. With a threshold of 4, a drop to 3
        // starts the 5000 ms and a further drop to 2 leaves them running.
        timer_start(degrade_timer(), DEGRADE_MS);
    }
    return OK;
}

}  // namespace

// Gives the row for 4, 8, 16 and so on up to 256 by comparing with 4 shifted left: 64 is 4 << 4,
// so row 4. Other values, such as 0 or 512, give -1, which must be tested before indexing.
int MRMC_qam_to_index(uint32_t qam)
{
    for (int i = 0; i < 7; i++)
        if (qam == 4u << i)
            return i;
    return -1;
}

int MRMC_delta_qam_to_index(int32_t delta) { return delta >= -2 && delta <= 2 ? int(delta + 2) : -1; }

// Looks up the candidate for the current constellation and compares it with the entry of the
// reference row in the same column. A lower candidate leaves *qam at 0 with OK, meaning nothing to
// send. With current 64 and delta 0 the candidate is 64: class 2 (64) lets it through, class 3
// (256) does not.
int MRMC_odu_qam(uint32_t current_qam, int32_t delta, uint32_t ref_class, uint32_t *qam)
{
    *qam = 0;
    // A class above 4 becomes -1 here and is rejected below, so CLASS_QAM is not read past its
    // end.
    int ref = ref_class < 5 ? MRMC_qam_to_index(CLASS_QAM[ref_class]) : -1;
    if (ref < 0) {
        log_err("MRMC: Fail to find req_qam index\n");
        return ERROR;
    }
    int column = MRMC_delta_qam_to_index(delta);
    if (column < 0) {
        log_err("MRMC: Fail to find delta_qam index\n");
        return ERROR;
    }
    int row = MRMC_qam_to_index(current_qam);
    if (row < 0) {
        log_err("MRMC: Fail to find req_qam index\n");
        return ERROR;
    }
    uint32_t candidate = ODU_QAM[row][column];
    if (candidate >= ODU_QAM[ref][column])
        *qam = candidate;
    return OK;
}

int MRMC_send_qam_to_odu(ENTITY_ID id, uint32_t qam)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: ***  Sending new QAM = %d to ODU *** \n", int(qam));
    if (RFU_COMM_send_fast_QAM_message_to_RFU(qam) != OK) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: fail to send new qam to odu\n");
        return ERROR;
    }
    return OK;
}

int MRMC_send_new_qam_to_odu()
{
    ENTITY_ID id = 0;
    // No modem entity or no link to the outdoor unit counts as nothing to do, not as an error.
    if (DM_EntityFind("/radio/mrmc", &id) != OK || RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: ***  ACM Interrupt *** \n");
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    if (!MRMC_current_selection(id, &sel, &h))
        return ERROR;
    uint32_t mode = 0;
    if (get_or_log(id, "operation-mode", &mode, "DM_IntGetByName(mrmc_id, OPERATION_MODE, 0, (int*)&op_mode, DO_DEF)",
                   __LINE__) != OK)
        return ERROR;
    // Only mode 2 goes on; modes 0 and 1 leave before the profile is read, so they neither send a
    // constellation nor touch the degrade timer.
    if (mode == 0 || mode == 1)
        return OK;
    if (mode != 2) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Invalid op_mode\n");
        return ERROR;
    }
    uint8_t profile = 0;
    if (HW_API_FRAMER_get_acm_tx_profile(&profile) != OK) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: fail to get current acm tx profile\n");
        return ERROR;
    }
    // The mask keeps the index within 0 to 15; a raw value of 0x13 reads profile 3.
    uint32_t current_qam = h->profiles[profile & 0x0F].qam;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: ***  Current QAM = %d *** \n", int(current_qam));
    uint32_t tobrin = 0, admin = 1, status = 0;
    // If the family can't be read, the unit is treated as not Tobrin: the power step is skipped
    // but the degrade alarm is still timed.
    if (RFU_IsTobrin(&tobrin) != OK) {
        MRMC_log_unexpected("RFU_IsTobrin(&is_tobrin_odu)", __LINE__);
        tobrin = 0;
    }
    if (DM_IntGetByName(id, "adaptive-tx-power-admin", 0, &admin, DO_DEF) != OK)
        admin = 1;
    DM_IntGet("/radio/rfu/communication-status", &status, DO_DEF);
    // Here 0 is the admin value that turns the feature on, unlike the alarm's admin, which uses
    // ENABLE (2). The fallback of 1 therefore means off.
    if (tobrin == 1 && admin == 0 && status == COMMUNICATION_CONNECTED) {
        uint32_t delta = 0, ref_class = 0, qam = 0;
        DM_IntGetByName(id, "adaptive-pmax-delta-qam", 0, &delta, DO_DEF);
        DM_IntGetByName(id, "adaptive-tx-power-reference-class", 0, &ref_class, DO_DEF);
        // The delta is read as unsigned, and the cast brings the sign back: 0xFFFFFFFE becomes -2.
        if (MRMC_odu_qam(current_qam, int32_t(delta), ref_class, &qam) != OK)
            return ERROR;
        if (qam != 0 && MRMC_send_qam_to_odu(id, qam) != OK)
            return MRMC_log_unexpected("MRMC_send_qam_to_odu(mrmc_id, qam_to_be_send)", __LINE__);
    }
    // Runs for units of other families too, since the alarm does not depend on adaptive power.
    return time_degrade(id, profile & 0x0F);
}

int MRMC_set_rfu_fpga_op_mode(ENTITY_ID id)
{
    uint32_t corvane = 0, mode = 0;
    if (RFU_IsCorvane(&corvane) != OK)
        return MRMC_log_unexpected("RFU_IsCorvane(&is_corvane)", __LINE__);
    if (corvane != 1)
        return OK;
    // The default is asked for only when the read with DO_FILE fails.
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_FILE) != OK)
        DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEFAULT);
    if (mode > 2) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: invalid op_mode\n");
        log_err("MRMC: invalid op_mode\n");
        return ERROR;
    }
    // Modes 0 and 1 share the fixed command; anything above 2 has been rejected already.
    uint32_t command = mode == 2 ? FPGA_ADAPTIVE_CMD : FPGA_FIXED_CMD;
    if (DM_IntSet("/radio/rfu/write-fpga-command", command, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntSetByName(rfu_id, WRITE_FPGA_COMMAND, 0, fpga_cmd, DO_DEF)", __LINE__);
    return OK;
}
