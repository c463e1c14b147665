// The hooks of the outdoor unit's monitor values: reads that convert the unit's own encodings,
// computed reads, and what an arriving value moves (the frequency and power windows, the type
// check, the installation, the delay calibration result, the debug port and its copy to the
// other units of a shelf).
#define DM_LOG_FILE "RFU/RFU_param_mntr"
#include "RFU/rfu_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/engine.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/eng_port.h"

#include <atomic>
#include <cstdint>

namespace {

const char *const FILE_NAME = "RFU/RFU_param_mntr";
const char *const REMOTE_IDU = "/platform/remote-idu";
// Stored in an unsigned parameter value, so -102 is kept as its 32-bit pattern 4294967194; the
// signed "phase-noise" row reads it back as -102.
constexpr uint32_t PHASE_NOISE_WITH_OLD_RFU = uint32_t(-102);
// The "automatic-delay-calibration-status" row numbers its names from 2 (no-action, pass, error),
// which makes pass 3.
constexpr uint32_t AUTOMATIC_DELAY_CALIBRATION_STATUS_PASS = 3;
constexpr int MAX_SLOTS = 6;
// Applies to each remote set, and a slot can take two of them (test, then set), so a copy round
// can last many seconds.
constexpr int RM_TIMEOUT_MS = 5000;

// The largest "tx-variance" since start or the last reset of the debug values.
std::atomic<uint16_t> RfuTxVarianceMax{0};

// Returns what RFU_log_unexpected gives, so a caller can log and fail in one statement. The caller
// passes __LINE__ because the macro expanded here would name this line instead of the failing one.
int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

int get(ENTITY_ID id, const char *name, uint32_t *v, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, v, flags);
}

// Looked up at each use and not remembered, so a mirror that appears or goes away later is
// followed.
bool remote_mirror_exists()
{
    ENTITY_ID remote = 0;
    return DM_EntityFind(REMOTE_IDU, &remote) == OK;
}

// The far-end mirror follows the local bounds; its results are not checked.
void remote_bounds(const char *name, uint32_t low, uint32_t high)
{
    if (!remote_mirror_exists())
        return;
    std::string path = std::string(REMOTE_IDU) + "/" + name;
    DM_SetParamMinMax(path.c_str(), &low, &high);
}

// A status that cannot be read counts as disconnected, which keeps the callers from moving a
// frequency or raising the type alarm on doubtful ground.
bool connected(ENTITY_ID id)
{
    uint32_t status = COMMUNICATION_STATUS_DISCONNECTED;
    if (get(id, "communication-status", &status) != OK) {
        log_unexpected("DM_IntGet(COMMUNICATION_STATUS, &status, DO_DEF)", __LINE__);
        return false;
    }
    return status == COMMUNICATION_STATUS_CONNECTED;
}

// One end of the unit's transmit limits arrived (v, the unit's raw coding).
int tx_window(ENTITY_ID id, uint32_t v, bool is_min)
{
    uint32_t tobrin = 0, wend = 0;
    if (RFU_IsTobrin(&tobrin) != OK)
        return log_unexpected("RFU_IsTobrin(&IsTobrin)", __LINE__);
    if (RFU_IsWend(&wend) != OK)
        return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
    // The receive limits follow (a Wend unit's at its fixed separation), except on Tobrin
    // units, which report their own.
    if (tobrin == 0) {
        // Both ends stay in the unit's raw coding here; the receive row's own read hook multiplies
        // by ten later.
        uint32_t rx = v;
        if (wend == 1) {
            uint32_t separation = 0;
            if (get(id, "wend-tx-rx-freq-separation", &separation) != OK)
                return log_unexpected("DM_IntGetByName(id, WEND_TX_RX_FREQ_SEPARATION, 0, &sep, DO_DEF)", __LINE__);
            // The separation was read through its times-ten hook, so the division returns it to
            // raw units. With the stored default -126000 the read gives -1260000 and the quotient
            // is -126000; v = 3708600 then yields rx = 3834600, which reads as 38346000. The
            // unsigned subtraction wraps to the right result for a negative separation.
            rx = v - uint32_t(int32_t(separation) / 10);
        }
        // This set runs MIN_RX_FREQ_set or MAX_RX_FREQ_set, so the receive window is recomputed by
        // rx_window before the transmit window below.
        if (DM_IntSetByName(id, is_min ? "min-rx-freq" : "max-rx-freq", 0, rx, DO_DEF) != OK)
            return log_unexpected(is_min ? "DM_IntSetByName(id, MIN_RX_FREQ, 0, value, DO_DEF)"
                                         : "DM_IntSetByName(id, MAX_RX_FREQ, 0, value, DO_DEF)",
                                  __LINE__);
    }
    uint32_t other = 0, bw = 0;
    if (get(id, is_min ? "max-tx-freq" : "min-tx-freq", &other) != OK || get(id, "occupied-bw-command", &bw) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_TX_FREQ / MIN_TX_FREQ / OCCUPIED_BW_COMMAND)", __LINE__);
    // The new end is still raw and is scaled here, while the other end came through its read hook
    // and is already times ten. Scaling both would put the stored end off by a factor of ten.
    uint32_t lower = is_min ? v * 10 : other, upper = is_min ? other : v * 10;
    // Narrows lower and upper in place by half the bandwidth, so the comparison below uses the
    // usable window and not the unit's bare limits.
    RFU_PARAM_update_MinMax_TX_FREQ(id, &lower, &upper, bw);
    uint32_t freq = 0;
    if (get(id, "tx-freq", &freq) != OK)
        return log_unexpected("DM_IntGetByName(id, TX_FREQ, 0, &freq, DO_DEF)", __LINE__);
    if (lower <= freq && freq <= upper)
        return OK;
    // On a Wend unit a new minimum moves the bounds alone; the frequency is corrected when the
    // maximum arrives.
    if (is_min && wend == 1)
        return OK;
    // Without a live link the configured frequency is kept, even outside the window.
    if (!connected(id))
        return OK;
    if (DM_IntSetByName(id, "tx-freq", 0, upper, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, TX_FREQ, 0, upper, DO_DEF)", __LINE__);
    return OK;
}

// Receive counterpart of tx_window. It differs in two ways: a frequency outside the window goes to
// the lower end, and on a Wend unit "rx-freq" is left alone for either limit.
int rx_window(ENTITY_ID id, uint32_t v, bool is_min)
{
    uint32_t other = 0, bw = 0;
    if (get(id, is_min ? "max-rx-freq" : "min-rx-freq", &other) != OK || get(id, "occupied-bw-command", &bw) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_RX_FREQ / MIN_RX_FREQ / OCCUPIED_BW_COMMAND)", __LINE__);
    uint32_t lower = is_min ? v * 10 : other, upper = is_min ? other : v * 10;
    RFU_PARAM_update_MinMax_RX_FREQ(id, &lower, &upper, bw);
    uint32_t freq = 0, wend = 0;
    if (get(id, "rx-freq", &freq) != OK)
        return log_unexpected("DM_IntGetByName(id, RX_FREQ, 0, &freq, DO_DEF)", __LINE__);
    if (RFU_IsWend(&wend) != OK)
        return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
    if ((lower <= freq && freq <= upper) || wend == 1 || !connected(id))
        return OK;
    if (DM_IntSetByName(id, "rx-freq", 0, lower, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, RX_FREQ, 0, lower, DO_DEF)", __LINE__);
    return OK;
}

// Shrinks the range so that the whole occupied band fits inside it, then applies it to the
// frequency, its local-remote twin and the far-end mirror. The far end's name is the opposite
// direction, since our transmit frequency is its receive frequency. Lower and upper return the
// shrunk values to the caller.
int update_window(ENTITY_ID id, const char *freq, const char *twin, const char *remote, uint32_t *lower,
                  uint32_t *upper, uint32_t bw)
{
    if (lower == nullptr || upper == nullptr)
        return ERROR;
    // Half the band lies on each side of the carrier: a bandwidth of 56000 raises lower by 28000
    // and drops upper by 28000.
    uint32_t half = uint32_t(int32_t(bw) >> 1);
    *lower += half;
    *upper -= half;
    DM_SetParamMinMaxByName(id, freq, lower, upper);
    remote_bounds(remote, *lower, *upper);
    DM_SetParamMinMaxByName(id, twin, lower, upper);
    return OK;
}

// The copy of "rfu-debug-port-admin" to every other connected unit of the shelf, as an engine
// job so that the remote sets do not hold the setter. The job carries the value: it may run
// before the set that queued it has stored it.
// Set while the warm start reopens the engineering port.
thread_local bool reopening = false;

// Runs as an engine job queued by RFU_DEBUG_PORT_ADMIN_set. One slot's failure is logged and does
// not stop the remaining slots.
int debug_port_copy_job(void *arg)
{
    // The value itself travels in the pointer argument, so there is nothing to free and no storage
    // that must outlive the setter.
    uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(arg));
    int own = IDC_BOARD_SlotId(), result = OK;
    for (int slot = 1; slot <= MAX_SLOTS; slot++) {
        if (slot == own || RM_IsConnected(slot) != 1)
            continue;
        // The value is tried with DO_TEST first; a slot that refuses it is not sent the real set.
        result = RM_IntSet(slot, ENTITY_RFU_PATH "/rfu-debug-port-admin", value, DO_TEST, RM_TIMEOUT_MS);
        if (result == OK)
            result = RM_IntSet(slot, ENTITY_RFU_PATH "/rfu-debug-port-admin", value, DO_DEF, RM_TIMEOUT_MS);
        if (result != OK)
            log_err("RFU: the debug port admin %s was not set on slot %d\n", value == RFU_ENABLE ? "enable" : "disable",
                    slot);
        else if (value == RFU_ENABLE)
            log_err("RFU: the debug port was enabled on slot %d\n", slot);
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reads

int RFU_PARAM_get_converted(ENTITY_ID id, const char *name, int instance, int encoding, uint32_t *value)
{
    uint32_t raw = 0;
    if (value == nullptr)
        return ERROR;
    // Asks for the stored value with DO_MEM: this function serves as the read hook of these same
    // parameters, and the conversion has to start from the raw number.
    if (DM_IntGetByName(id, name, instance, &raw, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, param_name, instance, &raw, DO_MEM)", __LINE__);
    // Examples: half dB turns a raw -131 into -65, as signed division drops the fraction toward
    // zero; times ten turns 3708600 into 37086000; the cap turns 1200 into 900, the seconds in a
    // 15-minute interval; IFC turns 0 and 1 into 3, "not-supported". An unlisted encoding passes
    // the raw value through.
    switch (encoding) {
    case RFU_HALF_DB:
        *value = uint32_t(int32_t(raw) / 2);
        break;
    case RFU_TIMES_TEN:
        *value = raw * 10;
        break;
    case RFU_CAP_900:
        *value = int32_t(raw) > 899 ? 900 : raw;
        break;
    case RFU_IFC:
        *value = raw == 0 || raw == 1 ? 3 : raw;
        break;
    default:
        *value = raw;
        break;
    }
    return OK;
}

// The temperature in the unit chosen on the board: measurement system 1 selects Fahrenheit,
// anything else Celsius. Nothing is converted here, since the outdoor unit reports both.
int RFU_TEMP_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t system = 0;
    if (DM_IntGet("/platform/idc-board/measurement-system", &system, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(/platform/idc-board/measurement-system, &system, DO_DEF)", __LINE__);
    const char *name = system == 1 ? "temp-in-fahrenheit" : "temp-in-celsius";
    if (get(id, name, value) != OK)
        return log_unexpected("DM_IntGetByName(id, TEMP_IN_..., 0, value, DO_DEF)", __LINE__);
    return OK;
}

// The distance between the two frequencies without a sign, larger minus smaller: 37086000 and
// 38346000 give 1260000 whichever is the transmit side.
int TX_RX_FREQ_SEPARATION_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t tx = 0, rx = 0;
    if (get(id, "tx-freq", &tx) != OK || get(id, "rx-freq", &rx) != OK)
        return log_unexpected("DM_IntGetByName(id, TX_FREQ / RX_FREQ, 0, &freq, DO_DEF)", __LINE__);
    *value = int32_t(tx) <= int32_t(rx) ? rx - tx : tx - rx;
    return OK;
}

int ATPC_TIMER_COUNTER_get(ENTITY_ID id, int, uint32_t *value)
{
    // The counter lives in the entity's own data; when that is not available the read fails and
    // the output is left untouched.
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "RFU_AtpcOverrideTimerExpireHandler: userdata get failure");
    if (data == nullptr)
        return ERROR;
    *value = data->atpc_timer_counter;
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "ATPC_TIMER_COUNTER_get: counter = %d\n\n", int(*value));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Arriving values

int MIN_TX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return tx_window(id, value, true); }
int MAX_TX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return tx_window(id, value, false); }
int MIN_RX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return rx_window(id, value, true); }
int MAX_RX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return rx_window(id, value, false); }

int RFU_PARAM_update_MinMax_TX_FREQ(ENTITY_ID id, uint32_t *lower, uint32_t *upper, uint32_t occupied_bw)
{
    return update_window(id, "tx-freq", "tx-freq-local-remote", "remote-rx-freq", lower, upper, occupied_bw);
}

int RFU_PARAM_update_MinMax_RX_FREQ(ENTITY_ID id, uint32_t *lower, uint32_t *upper, uint32_t occupied_bw)
{
    return update_window(id, "rx-freq", "rx-freq-local-remote", "remote-tx-freq", lower, upper, occupied_bw);
}

// Moves the upper bound of both level settings and of the far-end mirror first, then pulls down a
// stored level that now lies above it. With pmax 20, a "max-tx-level" of 25 becomes 20 and one of
// 15 stays.
int PMAX_set(ENTITY_ID id, int, uint32_t value)
{
    DM_LogMsg(id, RFU_NOTIFICATIONS_DEBUG_FLAG, "RFU Debug: Pmax: %d.\n", int32_t(value));
    uint32_t pmin = 0, level = 0, override_level = 0;
    if (get(id, "pmin", &pmin) != OK)
        return log_unexpected("DM_IntGetByName(id, PMIN, 0, &pmin, DO_DEF)", __LINE__);
    DM_SetParamMinMaxByName(id, "max-tx-level", &pmin, &value);
    DM_SetParamMinMaxByName(id, "atpc-override-tx-level", &pmin, &value);
    remote_bounds("remote-force-max-tx-level", pmin, value);
    if (get(id, "max-tx-level", &level) != OK)
        return log_unexpected("DM_IntGetByName(id, MAX_TRANSMIT_LEVEL, 0, &level, DO_DEF)", __LINE__);
    // Compared as signed numbers because levels can be negative; as unsigned, -5 would look larger
    // than any positive pmax.
    if (int32_t(level) > int32_t(value)) {
        if (DM_IntSetByName(id, "max-tx-level", 0, value, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, MAX_TRANSMIT_LEVEL, 0, pmax, DO_DEF)", __LINE__);
        DM_LogMsg(id, RFU_NOTIFICATIONS_DEBUG_FLAG, "RFU Debug: MaxTxLevel was limited to Pmax: %d.\n",
                  int32_t(value));
    }
    if (get(id, "atpc-override-tx-level", &override_level) != OK)
        return log_unexpected("DM_IntGetByName(id, ATPC_OVERRIDE_TX_LEVEL, 0, &level, DO_DEF)", __LINE__);
    if (int32_t(override_level) > int32_t(value)) {
        if (DM_IntSetByName(id, "atpc-override-tx-level", 0, value, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, ATPC_OVERRIDE_TX_LEVEL, 0, pmax, DO_DEF)", __LINE__);
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU ATPC Debug: atpcOverrideLevel was limited to Pmax: %d.\n",
                  int32_t(value));
    }
    return OK;
}

// Only the lower bounds move here; the stored levels are not raised. A range that cannot be set is
// logged and the next is still attempted, with ERROR returned at the end.
int PMIN_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t pmax = 0;
    if (get(id, "pmax", &pmax) != OK)
        return log_unexpected("DM_IntGetByName(id, PMAX, 0, &pmax, DO_DEF)", __LINE__);
    int result = OK;
    if (DM_SetParamMinMaxByName(id, "max-tx-level", &value, &pmax) != OK) {
        log_err("PMIN_set: DM_SetParamMinMax(MAX_TRANSMIT_LEVEL) FAILURE");
        result = ERROR;
    }
    if (DM_SetParamMinMaxByName(id, "atpc-override-tx-level", &value, &pmax) != OK) {
        log_err("PMIN_set: DM_SetParamMinMax(ATPC_OVERRIDE_TX_LEVEL) FAILURE");
        result = ERROR;
    }
    if (remote_mirror_exists() &&
        DM_SetParamMinMax((std::string(REMOTE_IDU) + "/remote-force-max-tx-level").c_str(), &value, &pmax) != OK) {
        log_err("PMIN_set: DM_SetParamMinMax(REMOTE_FORCE_MAX_TRANSMIT_LEVEL) FAILURE");
        result = ERROR;
    }
    return result;
}

int RFU_TYPE_set(ENTITY_ID id, int, uint32_t value)
{
    // Codes 2 and 4 count as unknown, as does anything above 14.
    bool known = value == 1 || value == 3 || (value >= 5 && value <= 14);
    if (known) {
        if (DM_AlarmSetByName(id, "unknown-rfu-type", 0, ALARM_CLEAR) != OK)
            return log_unexpected("DM_AlarmSetByName(id, UNKNOWN_RFU_TYPE, 0, ALARM_CLEAR)", __LINE__);
    } else if (connected(id)) {
        log_err("Invalid RFU Type data received: %d\n", int(value));
        if (DM_AlarmSetByName(id, "unknown-rfu-type", 0, ALARM_RAISE) != OK)
            return log_unexpected("DM_AlarmSetByName(id, UNKNOWN_RFU_TYPE, 0, ALARM_RAISE)", __LINE__);
    }
    uint32_t tobrin = 0;
    if (RFU_IsTobrin(&tobrin) != OK)
        return log_unexpected("RFU_IsTobrin(&IsTobrin)", __LINE__);
    // Only Tobrin units have a phase noise of their own, so the others get the fixed figure each
    // time their type arrives.
    if (tobrin == 0 && DM_IntSetByName(id, "phase-noise", 0, PHASE_NOISE_WITH_OLD_RFU, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, PHASE_NOISE, 0, PHASE_NOISE_WITH_OLD_RFU, DO_DEF)", __LINE__);
    return OK;
}

int TX_VARIANCE_set(ENTITY_ID, int, uint32_t value)
{
    if (int32_t(value) > int32_t(RfuTxVarianceMax.load()))
        RfuTxVarianceMax = uint16_t(value);
    return OK;
}

// After this the next positive variance becomes the new maximum.
void RFU_reset_debugVar() { RfuTxVarianceMax = 0; }

uint32_t RFU_get_debugMaxTxVar() { return RfuTxVarianceMax.load(); }

int DELAY_CALIBRATION_RESULT_set(ENTITY_ID id, int, uint32_t value)
{
    // Values set before the entity is ready are accepted without effect, so they cannot overwrite
    // the stored calibration.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    int32_t r = int32_t(value);
    // Multiplies by 4.2 and rounds to the nearest whole step, halves away from zero: 3 gives 131 /
    // 10 = 13 and -3 gives -13. The result's limit of 31 gives 130, exactly the limit of
    // "delay-calibration".
    int32_t steps = r > 0 ? (42 * r + 5) / 10 : (42 * r - 5) / 10;
    // DO_HOOK is not among these flags: the value came from the unit. DO_TEST keeps the range
    // check.
    if (DM_IntSetByName(id, "delay-calibration", 0, uint32_t(steps), DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST) != OK)
        return log_unexpected("DM_IntSetByName(id, DELAY_CALIBRATION, 0, value, DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST)",
                              __LINE__);
    // Comes after the value is stored, so "pass" is not shown for a calibration that failed to
    // save.
    if (DM_IntSetByName(id, "automatic-delay-calibration-status", 0, AUTOMATIC_DELAY_CALIBRATION_STATUS_PASS,
                        DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, AUTOMATIC_DELAY_CALIBRATION_STATUS, 0, PASS, DO_DEF)", __LINE__);
    return OK;
}

int RFU_ADDRESS_set(ENTITY_ID id, int, uint32_t value)
{
    // Address 31, also the row's default, means split-mount (0); any other address means
    // all-indoor (1).
    if (DM_IntSetByName(id, "rfu-installation", 0, value == 31 ? 0 : 1, DO_MEM) != OK)
        return log_unexpected("DM_IntSetByName(id, RFU_INSTALLATION, 0, installation, DO_MEM)", __LINE__);
    return OK;
}

int RFU_PARAM_accept(ENTITY_ID, int, uint32_t) { return OK; }

int RFU_DEBUG_PORT_ADMIN_test(ENTITY_ID id, int, uint32_t value)
{
    // Before the entity is ready any value passes, which lets start-up apply the stored setting.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t stored = 0;
    if (get(id, "rfu-debug-port-admin", &stored, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, RFU_DEBUG_PORT_ADMIN, 0, &stored, DO_MEM)", __LINE__);
    // Setting the value already held is refused, so a repeated enable does not reach the set hook
    // and open the port again.
    return stored == value ? ERROR : OK;
}

int RFU_DEBUG_PORT_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (value == RFU_ENABLE) {
        // The port serves at the privilege of the user who enabled it; one reopened at start
        // takes the unit's setting.
        bool at_start = reopening || (DM_GetCtxFlags() & 1) != 0;
        int privilege = at_start ? ENG_PORT_read_settings().reopen_privilege : DM_GetSessionPrivilege();
        // A port that fails to open ends the set here, before the copy to the other slots is
        // queued.
        if (RFU_init_GUI_tcp_interface(id, privilege) != OK)
            return log_unexpected("RFU_init_GUI_tcp_interface(id)", __LINE__);
    }
    // Only the main board passes the value on; a board that received the copy stops here, so
    // copies do not circulate.
    if (IDC_BOARD_IsXcMain() != 1)
        return OK;
    if (DM_AddJob(debug_port_copy_job, reinterpret_cast<void *>(uintptr_t(value))) != OK)
        return log_unexpected("DM_AddJob(RFU_debug_port_copy_job, value)", __LINE__);
    return OK;
}

// On a warm start, runs the set hook again for the stored port setting, which reopens a port that
// was enabled. Other starts do nothing.
int RFU_PARAM_Init(ENTITY_ID id)
{
    if (DM_IsWarmStart() != 1)
        return OK;
    reopening = true;
    int rc = DM_SetParamSelf(id, "rfu-debug-port-admin", 0, DO_HOOK);
    // Cleared before the result is looked at, so a later set on this thread uses the session's
    // privilege again.
    reopening = false;
    // A port that cannot open again (its line says why) leaves the outdoor unit's start alone.
    if (rc != OK)
        log_err("RFU: the engineering port was not reopened at the warm start");
    return OK;
}
