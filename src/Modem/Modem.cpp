// The modem entity ("/radio/modem"): boots the modem chip's firmware at a cold start,
// applies the inventory's IQ delays after each script, publishes the modem's status every
// second, keeps MSE, LDPC-stress and XPI PM in 15-minute and 24-hour intervals, raises the
// firmware alarms (and the load-error alarm while the chip stops answering) and turns a chip
// watchdog into a cold reset of the board.
#include "Modem/Modem.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "engine/command.h"
#include "engine/entity.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/param_int.h"
#include "engine/param_pm.h"
#include "engine/persist.h"
#include "engine/privilege.h"
#include "hw/gpio.h"
#include "hw/hw_api_framer.h"
#include "hw/spi.h"
#include "modem_chip/modem_chip.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

// Holds 0 until MODEM_init stores the instance's id. MODEM_upload_file,
// MODEM_upload_file_to_device and MODEM_post_init take no id and load it from here, so MODEM_init
// must store it before it starts the upload.
std::atomic<ENTITY_ID> MODEM_EntityID{0};

namespace {

const char *const MODEM = "modem";
const char *const MODEM_VERSION = "modem-version";
const char *const DIGITAL_LOOPBACK = "digital-loopback";
const char *const TRANSMITTER_MODE = "transmitter-mode";
const char *const TRANSMITTER_FREQUNECY = "transmitter-freq";
const char *const MSE = "mse";
const char *const MSE_THRESHOLD = "mse-threshold";
const char *const XPI = "xpi";
const char *const XPI_THRESHOLD = "xpi-threshold";
const char *const DEFECTED_BLOCKS = "defected-blocks";
const char *const LDPC_DECODER_STRESS = "ldpc-decoder-stress";
const char *const FEC_BLOCK_COUNTERS = "fec-block-counters";
const char *const MDP_DEBUG_PORT_ADMIN = "mdp-debug-port-admin";
const char *const MODEM_PM_15MIN_INTERVAL = "pm-15min-interval";
const char *const MODEM_PM_24HOUR_INTERVAL = "pm-24hour-interval";
const char *const FIRMWARE_FILE_MISSING_ALARM = "firmware-file-missing-alarm";
const char *const FIRMWARE_LOAD_ERROR_ALARM = "firmware-load-error-alarm";
const char *const MODEM_WD_RESET_EVENT = "modem-wd-reset-event";
const char *const NO_SIGNAL_FROM_RFU = "/radio/rfu/no-signal-from-rfu";
const char *const BOARD_TYPE = "platform/inventory/board-type";

// These are the stored values of mdp-debug-port-admin. mdp_desc uses them as its range 2..3, in
// the same order as enable_names, so the three have to change together.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t XPIC_NO = 0;
// The engine hands these back with each notification. They pick the branch in MODEM_notifications,
// so each must stay distinct and match its row in MODEM_init_subscribe.
constexpr uint32_t COOKIE_MRMC_SCRIPT = 0, COOKIE_XPIC_STATUS = 1;
constexpr uint32_t DEBUG_PVG = 0x20000, DEBUG_PM = 0x80000000u, DEBUG_PM_COUNT = 0x40000, DEBUG_LDPC = 0x80000;
constexpr uint32_t NO_SIGNAL_LEVEL = 3500;
// XPI is kept in hundredths, so this reads as 99.0. It is both the value stored when the chip
// marks its reading invalid and the ceiling for valid ones.
constexpr uint32_t XPI_INVALID = 9900;
// Ceilings of the seconds counters. They equal the lengths of the two intervals in pm_15min_desc
// and pm_24hour_desc, so a counter cannot claim more seconds than its interval holds.
constexpr uint32_t SECONDS_15MIN_MAX = 900, SECONDS_DAY_MAX = 86400;
constexpr int UPLOAD_ATTEMPTS = 3;
constexpr int CHIP_ALIVE_TRIES = 10;  // the version requests of the boot's alive check
// PVG_VersionGet receives only a pointer and no length, so each buffer handed to it is declared
// with this size. version_desc gives the modem-version parameter the same length.
constexpr int VERSION_LEN = 30;
constexpr uint32_t PERMIT_ON_STANDBY = 0x2000;

// Written by set_iq_option_cmd, which admits 0 to 7, and read through MODEM_get_iq_sample_option.
// It lives in memory only, so a restart of the program brings back 7.
std::atomic<int> iq_sample_option{7};

// Most callers return this result as their own failure code. Where the work can go on without the
// failed call, they drop it and only the log line remains.
int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Modem", call, line); }

// ---------------------------------------------------------------------------------------
// PM records: eight 32-bit words, stored big-endian.

enum { PM_MIN_MSE, PM_MAX_MSE, PM_ABOVE_MSE, PM_MIN_LDPC, PM_MAX_LDPC, PM_BELOW_XPI, PM_MIN_XPI, PM_MAX_XPI, PM_WORDS };
// Eight words make 32 bytes. The order of the words above is the stored layout and also the column
// number of MODEM_PM_view_column; the 24-hour records are persistent, so reordering the words
// would make kept records read wrongly.
constexpr int PM_RECORD = 4 * PM_WORDS;
// An interval without samples. Each range starts inverted, with its minimum above its maximum: MSE
// -10 over -420 (tenths of dB), LDPC 32767 over 1, XPI 9900 over 0. That inversion is what lets
// PM_RangeShown tell an empty range from a measured one. The two seconds counters start at 0.
const uint32_t pm_initial[PM_WORDS] = {uint32_t(-10), uint32_t(-420), 0, 32767, 1, 0, 9900, 0};

// One PM interval in host byte order, between pm_decode and pm_encode. The MSE words hold negative
// numbers and must be read through s(); the other words are plain unsigned values.
struct PmRecord {
    uint32_t w[PM_WORDS];
    // The same 32 bits read as signed: 0xFFFFFFF6 is -10.
    int32_t s(int i) const { return int32_t(w[i]); }
    // The MSE range (signed words) widened by a second's, or by a closed interval's range.
    void add_mse(int32_t low, int32_t high, bool fold)
    {
        // The range is worked on in signed copies and written back afterwards. Compared as
        // unsigned words, a reading of 0 would rank below -420.
        int32_t min = s(PM_MIN_MSE), max = s(PM_MAX_MSE);
        if (fold)
            PM_RangeFold(&min, &max, low, high);
        else
            PM_RangeAdd(&min, &max, low, high, false);
        w[PM_MIN_MSE] = uint32_t(min);
        w[PM_MAX_MSE] = uint32_t(max);
    }
    // The record as it is shown and read by column: a range without samples reads 0 and 0.
    PmRecord shown() const
    {
        // Works on a copy, so the caller's record keeps its inverted empty range. If the zeros
        // shown for an empty range were stored instead, later samples would meet 0 as if it had
        // been measured.
        PmRecord r = *this;
        int32_t min = s(PM_MIN_MSE), max = s(PM_MAX_MSE);
        PM_RangeShown(&min, &max);
        r.w[PM_MIN_MSE] = uint32_t(min);
        r.w[PM_MAX_MSE] = uint32_t(max);
        PM_RangeShown(&r.w[PM_MIN_LDPC], &r.w[PM_MAX_LDPC]);
        PM_RangeShown(&r.w[PM_MIN_XPI], &r.w[PM_MAX_XPI]);
        return r;
    }
};

// data must hold PM_RECORD (32) bytes. The words are taken from a byte pointer in a fixed order,
// so the stored form is the same whatever the processor's byte order.
PmRecord pm_decode(const void *data)
{
    PmRecord r{};
    for (int i = 0; i < PM_WORDS; i++)
        r.w[i] = be_get32(static_cast<const uint8_t *>(data) + 4 * i);
    return r;
}

// The inverse of pm_decode. It writes the raw ranges, so it must get the working record and not
// the result of shown().
void pm_encode(const PmRecord &r, void *data)
{
    for (int i = 0; i < PM_WORDS; i++)
        be_put32(static_cast<uint8_t *>(data) + 4 * i, r.w[i]);
}

// A tenths-of-dB value printed as the chip's tools print it: -235 as "-23" "5".
int tenth_int(int32_t v) { return v / 10; }
// Division truncates toward zero, so for -235 this is (-23) * 10 + 235 = 5, a digit without a
// sign. It suits values of zero or below, which is what the MSE readings are.
int tenth_frac(int32_t v) { return (v / 10) * 10 - v; }

// ---------------------------------------------------------------------------------------
// Hooks

int DIGITAL_LOOPBACK_set(ENTITY_ID, int, uint32_t value)
{
    // The value goes to the chip's driver unchanged, so the order of loopback_names (0 none, 1
    // near end, 2 far end) is also the driver's numbering.
    if (PVG_LoopbackSet(MODEM_DEVICE_0_E, int(value)) != 0) {
        log_err("ERROR in DIGITAL_LOOPBACK_set() - failed to set loopback \n");
        return ERROR;
    }
    return OK;
}

int TRANSMITTER_MODE_test(ENTITY_ID, int, uint32_t) { return OK; }

int TRANSMITTER_MODE_set(ENTITY_ID id, int, uint32_t value)
{
    // The chip takes mode and frequency in one call, so this hook fetches the stored frequency to
    // go with the new mode. If that read fails, the || stops before the chip is touched.
    uint32_t freq = 0;
    if (DM_IntGetByName(id, TRANSMITTER_FREQUNECY, 0, &freq, DO_DEF) != OK ||
        PVG_TransmitterModeSet(MODEM_DEVICE_0_E, int(value), int32_t(freq)) != 0) {
        log_err("ERROR in TRANSMITTER_MODE_set() - failed to set transmitter mode \n");
        return ERROR;
    }
    return OK;
}

int TRANSMITTER_FREQUNECY_set(ENTITY_ID id, int, uint32_t value)
{
    // The mirror of TRANSMITTER_MODE_set: the stored mode is fetched and the new frequency comes
    // from value. Frequencies run from -75 to 75 and travel as uint32_t, so the cast back to
    // int32_t restores the sign.
    uint32_t mode = 0;
    if (DM_IntGetByName(id, TRANSMITTER_MODE, 0, &mode, DO_DEF) != OK ||
        PVG_TransmitterModeSet(MODEM_DEVICE_0_E, int(mode), int32_t(value)) != 0) {
        log_err("ERROR in TRANSMITTER_MODE_set() - failed to set transmitter freq. \n");
        return ERROR;
    }
    return OK;
}

int MODEM_COLD_RESET_set(ENTITY_ID, int, uint32_t value)
{
    // Only 1 ("reset") pulses the line. Setting 0, the default, does nothing, so a pass that sets
    // default values again does not reset a running chip.
    if (value == 1)
        MODEM_hw_cold_reset();
    return OK;
}

int MODEM_WARM_RESET_set(ENTITY_ID, int, uint32_t value)
{
    if (value == 1)
        MODEM_hw_warm_reset();
    return OK;
}

int MDP_DEBUG_PORT_ADMIN_test(ENTITY_ID id, int, uint32_t value)
{
    // Until the entity is ready any value is accepted, which lets a stored "enable" be applied
    // during start-up.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t current = 0;
    if (DM_IntGetByName(id, MDP_DEBUG_PORT_ADMIN, 0, &current, DO_MEM) != OK)
        return OK;
    // Refuses "enable" when the port is already enabled, since the relay is started only once.
    // "disable" is accepted in either state, and so is any value when the current one cannot be
    // read.
    return value == ENABLE && current == ENABLE ? ERROR : OK;
}

// "enable" starts the debug relay (once); "disable" leaves a running relay as it is.
int MDP_DEBUG_PORT_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    if (value == ENABLE && PVG_MdpServerInit(MODEM_DEVICE_0_E) != 0)
        return log_unexpected("PVG_MdpServerInit(MODEM_DEVICE_0_E)", __LINE__);
    return OK;
}

int SLICER_INPUT_SCALING_set(ENTITY_ID, int, uint32_t value)
{
    // Only 2 reaches the chip. The other permitted value, 3, is the default in slicer_desc and
    // leaves the scaling as it is.
    return value == 2 ? PVG_SetSlicerInputScalingBy2(MODEM_DEVICE_0_E) : OK;
}

// ---------------------------------------------------------------------------------------
// Viewers

// "%d.%d": value / 100 and |value| mod 100 (1205 shows as "12.5"); the text "12.5" reads
// back as 1205.
int MODEM_MSE_XPI_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (text == nullptr || value == nullptr)
        return ERROR;
    int32_t v = 0;
    if (dir == TO_STR) {
        std::memcpy(&v, value, sizeof v);
        // The remainder keeps the sign of the value, so abs stops a second minus sign: -2350 gives
        // -23 and 50, shown as "-23.50".
        if (len > 0)
            std::snprintf(text, size_t(len), "%d.%d", v / 100, std::abs(v % 100));
        return OK;
    }
    // A part that sscanf cannot read stays 0, so "12" stores 1200. The second number counts
    // hundredths and not a decimal fraction: "12.5" is 1205 while "12.50" is 1250.
    unsigned whole = 0, part = 0;
    std::sscanf(text, "%u.%u", &whole, &part);
    uint32_t out = whole * 100 + part;
    std::memcpy(value, &out, sizeof out);
    return OK;
}

int MODEM_PM_view(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir != TO_STR || text == nullptr || value == nullptr)
        return ERROR;
    // The interval's IDF flag is kept by the engine beside the record and not inside it, so it is
    // fetched by parameter and index.
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return ERROR;
    // The units differ by column: MSE is in tenths (-235 prints as -23.5), XPI in hundredths (5300
    // prints as 53.0), and the LDPC numbers are counts of 1e-8.
    PmRecord r = pm_decode(value).shown();
    int n = std::snprintf(text, size_t(len),
                          "MIN_MSE:%d.%d[db], MAX_MSE:%d.%d[db], ABOVE_MSE_THRESH:%d, MIN_LDPS:%d*10e-8, "
                          "MAX_LDPS:%d*10e-8, BELOW_XPI_THRESH:%d, MIN_XPI:%d.%d, MAX_XPI:%d.%d, IDF:%c",
                          tenth_int(r.s(PM_MIN_MSE)), tenth_frac(r.s(PM_MIN_MSE)), tenth_int(r.s(PM_MAX_MSE)),
                          tenth_frac(r.s(PM_MAX_MSE)), r.s(PM_ABOVE_MSE), r.s(PM_MIN_LDPC), r.s(PM_MAX_LDPC),
                          r.s(PM_BELOW_XPI), int(r.w[PM_MIN_XPI] / 100), int(r.w[PM_MIN_XPI] % 100),
                          int(r.w[PM_MAX_XPI] / 100), int(r.w[PM_MAX_XPI] % 100), idf == 1 ? 'X' : 'V');
    // snprintf returns the length it wanted, so n >= len means the text was cut. A cut line is
    // reported as an error and not passed off as a full one.
    return n >= 0 && n < len ? OK : ERROR;
}

// ---------------------------------------------------------------------------------------
// PM callbacks

int MODEM_PM_init(ENTITY_ID, PARAM_BASE *, void *data)
{
    if (data != nullptr) {
        // The inverted ranges of pm_initial go through pm_encode like any other record, so a fresh
        // interval has the stored byte order from the start. Without a buffer there is nothing to
        // fill and the answer is still OK.
        PmRecord r;
        std::memcpy(r.w, pm_initial, sizeof r.w);
        pm_encode(r, data);
    }
    return OK;
}

int MODEM_PM_view_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    DM_CHECK(data == nullptr, ERROR);
    if (column < 0 || column >= PM_WORDS || out == nullptr)
        return ERROR;
    // Reads through shown(), so a range without samples gives 0 in both of its columns. The MSE
    // columns leave as raw 32-bit words, and the reader has to take them as signed.
    uint32_t v = pm_decode(data).shown().w[column];
    std::memcpy(out, &v, sizeof v);
    return OK;
}

// Folds the closing 15-minute record into the current 24-hour one and only then pushes it into the
// history. The order matters: after the push, index 0 would no longer be the interval to fold. If
// a record cannot be read or stored, the function returns before the push.
int MODEM_PM_15min_expire(ENTITY_ID id, PARAM_BASE *)
{
    uint8_t q[PM_RECORD], d[PM_RECORD];
    if (DM_PMGetByName(id, MODEM_PM_15MIN_INTERVAL, 0, q) != OK)
        return log_unexpected("DM_PMGetByName(id, MODEM_PM_15MIN_INTERVAL, 0, &pm_data_15min)", __LINE__);
    if (DM_PMGetByName(id, MODEM_PM_24HOUR_INTERVAL, 0, d) != OK)
        return log_unexpected("DM_PMGetByName(id, MODEM_PM_24HOUR_INTERVAL, 0, &pm_data_24hour)", __LINE__);
    PmRecord a = pm_decode(q), day = pm_decode(d);
    // The seconds counters add up, in 64 bits so the sum cannot wrap, and stop at a day's length:
    // 86000 + 900 gives 86400, not 86900.
    for (int w : {PM_ABOVE_MSE, PM_BELOW_XPI}) {
        uint64_t sum = uint64_t(day.w[w]) + a.w[w];
        day.w[w] = uint32_t(sum > SECONDS_DAY_MAX ? SECONDS_DAY_MAX : sum);
    }
    // The quarter's MSE range is folded as a range, since the quarter may have closed without a
    // sample and then still holds the inverted start values.
    day.add_mse(a.s(PM_MIN_MSE), a.s(PM_MAX_MSE), true);
    PM_RangeFold(&day.w[PM_MIN_LDPC], &day.w[PM_MAX_LDPC], a.w[PM_MIN_LDPC], a.w[PM_MAX_LDPC]);
    PM_RangeFold(&day.w[PM_MIN_XPI], &day.w[PM_MAX_XPI], a.w[PM_MIN_XPI], a.w[PM_MAX_XPI]);
    pm_encode(day, d);
    if (DM_PMSetByName(id, MODEM_PM_24HOUR_INTERVAL, d) != OK)
        return log_unexpected("DM_PMSetByName(id, MODEM_PM_24HOUR_INTERVAL, &pm_data_24hour)", __LINE__);
    // A flagged quarter flags the day as well. The flag is only ever set here, so one such quarter
    // marks the day even if later ones are good. Failing to set it is logged and does not hold
    // back the push.
    uint32_t idf = 0;
    if (DM_PMGetIDFByName(id, MODEM_PM_15MIN_INTERVAL, 0, &idf) == OK && idf == 1 &&
        DM_PMSetIDFByName(id, MODEM_PM_24HOUR_INTERVAL, 1) != OK)
        log_unexpected("DM_PMSetIDFByName(id, MODEM_PM_24HOUR_INTERVAL, 1)", __LINE__);
    if (DM_PMPushByName(id, MODEM_PM_15MIN_INTERVAL) != OK)
        return log_unexpected("DM_PMPushByName(id, MODEM_PM_15MIN_INTERVAL)", __LINE__);
    return OK;
}

int MODEM_PM_24hour_expire(ENTITY_ID id, PARAM_BASE *)
{
    // No longer interval exists to fold the day into, so the record only moves into the history.
    if (DM_PMPushByName(id, MODEM_PM_24HOUR_INTERVAL) != OK)
        return log_unexpected("DM_PMPushByName(id, MODEM_PM_24HOUR_INTERVAL)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The one-second work

// Whether "xpi" holds a reading of the chip yet (the status update runs after the PM second).
std::atomic<bool> xpi_measured{false};

// The stress of a raw LDPC byte (mantissa in bits 0-2, exponent in 3-7), in units of 1E-8.
// Large exponents are worked in 64 bits so no product leaves its range.
uint32_t MODEM_calc_ldpc_stress(ENTITY_ID id, uint8_t raw)
{
    // The byte is a small floating-point number: x = 2^e * (1 + m/8). For raw 0x52, m is 2 and e
    // is 10, so x = 1024 + (2 << 7) = 1280 and the stress is 1280 * 23 / 1000 = 29.
    uint32_t m = raw & 7, e = raw >> 3;
    // Below exponent 3 the shift e - 3 would be negative, which is undefined, so the mantissa is
    // divided instead: for m = 6 and e = 2, x is 4 + 6 / 2 = 7.
    uint64_t x = e > 2 ? (uint64_t(1) << e) + (uint64_t(m) << (e - 3)) : (uint64_t(1) << e) + m / (1u << (3 - e));
    // The division comes last to keep precision and truncates: x = 43 gives 989 / 1000 = 0, and 44
    // is the first value that gives 1.
    uint64_t stress = x * 23 / 1000;
    if (stress > INT32_MAX)
        stress = INT32_MAX;
    DM_LogMsg(id, DEBUG_LDPC, "MODEM: calc ldpc stress (fpga_lspc=0x%x, value=0x%x, exponent=0x%x) \r\n", raw,
              unsigned(x), e);
    DM_LogMsg(id, DEBUG_LDPC, "MODEM: calc ldpc stress (*ldpc_stress=0x%x) \r\n", unsigned(stress));
    return uint32_t(stress);
}

// Adds one second to the current 15-minute record. The record is read, changed in a local copy and
// stored only at the end, so a failed register or parameter read on the way leaves the stored
// counters and ranges untouched. The counters count calls, so the function must run once a second
// for them to mean seconds.
int MODEM_compute_pm(ENTITY_ID id)
{
    uint8_t slot[PM_RECORD];
    if (DM_PMGetByName(id, MODEM_PM_15MIN_INTERVAL, 0, slot) != OK)
        return log_unexpected("DM_PMGetByName(id, MODEM_PM_15MIN_INTERVAL, 0, &pm_data)", __LINE__);
    PmRecord r = pm_decode(slot);
    uint8_t reg1 = 0, reg0 = 0, reg7 = 0, reg6 = 0;
    if (HW_API_COMMON_get_radio_reg1(&reg1) != 0)
        return log_unexpected("HW_API_COMMON_get_radio_reg1(&fpga_min_mse)", __LINE__);
    if (HW_API_COMMON_get_radio_reg0(&reg0) != 0)
        return log_unexpected("HW_API_COMMON_get_radio_reg0(&fpga_max_mse)", __LINE__);
    // A register step is 0.2 dB below zero, and the result is in tenths: 100 becomes -200, that is
    // -20.0 dB. A larger register value therefore means a lower MSE, which is why reg1 gives the
    // minimum and reg0 the maximum.
    int32_t cur_min = -2 * int32_t(reg1), cur_max = -2 * int32_t(reg0);
    DM_LogMsg(id, DEBUG_PM, "MODEM_compute_pm: pm data: max: %d.%d, min: %d.%d\n", tenth_int(r.s(PM_MAX_MSE)),
              tenth_frac(r.s(PM_MAX_MSE)), tenth_int(r.s(PM_MIN_MSE)), tenth_frac(r.s(PM_MIN_MSE)));
    // Plausible readings lie from -42.0 to -1.0 dB, which are register values 5 to 210. A chip
    // register of 0 gives 0 and flags the interval. The flag marks the whole interval; the reading
    // itself still goes on to add_mse.
    if (cur_max > -10 || cur_min < -420) {
        DM_LogMsg(id, DEBUG_PM, "MODEM_compute_pm: invalid integrity: max: %d.%d, min: %d.%d\n", tenth_int(cur_max),
                  tenth_frac(cur_max), tenth_int(cur_min), tenth_frac(cur_min));
        if (DM_PMSetIDFByName(id, MODEM_PM_15MIN_INTERVAL, 1) != OK)
            return log_unexpected("DM_PMSetIDFByName(id, MODEM_PM_15MIN_INTERVAL, 1)", __LINE__);
    }
    // Kept only to see whether this second moved either end of the range, for the traces below.
    const PmRecord before = r;
    r.add_mse(cur_min, cur_max, false);
    if (r.w[PM_MIN_MSE] != before.w[PM_MIN_MSE])
        DM_LogMsg(id, DEBUG_PM, "MODEM_compute_pm: new minimum found: min: %d.%d\n", tenth_int(cur_min),
                  tenth_frac(cur_min));
    if (r.w[PM_MAX_MSE] != before.w[PM_MAX_MSE])
        DM_LogMsg(id, DEBUG_PM, "MODEM_compute_pm: new maximum found: max: %d.%d\n", tenth_int(cur_max),
                  tenth_frac(cur_max));
    DM_LogMsg(id, DEBUG_PM_COUNT, "MODEM_compute_pm: pm max mse scaled: %d, pm min mse scaled =%d\n",
              r.s(PM_MAX_MSE), r.s(PM_MIN_MSE));
    uint32_t threshold = 0;
    if (DM_IntGetByName(id, MSE_THRESHOLD, 0, &threshold, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, MSE_THRESHOLD, 0, &mse_threshold, DO_DEF)", __LINE__);
    // The threshold is in whole dB and the reading in tenths: with -30 the limit is -300, so a
    // maximum of -285 counts the second and -300 does not. The threshold is stored unsigned, so it
    // is cast before the multiplication to keep its sign.
    if (int32_t(threshold) * 10 < cur_max && r.w[PM_ABOVE_MSE] < SECONDS_15MIN_MAX) {
        r.w[PM_ABOVE_MSE]++;
        DM_LogMsg(id, DEBUG_PM_COUNT, "MODEM_compute_pm: seconds above mse threshold: %u\n", r.w[PM_ABOVE_MSE]);
    }
    if (HW_API_COMMON_get_radio_reg7(&reg7) != 0)
        return log_unexpected("HW_API_COMMON_get_radio_reg7(&fpga_min_ldpc)", __LINE__);
    if (HW_API_COMMON_get_radio_reg6(&reg6) != 0)
        return log_unexpected("HW_API_COMMON_get_radio_reg6(&fpga_max_ldpc)", __LINE__);
    // Both raw bytes are converted first, so the stored LDPC range is in units of 1e-8 and not in
    // the chip's byte format.
    PM_RangeAdd(&r.w[PM_MIN_LDPC], &r.w[PM_MAX_LDPC], MODEM_calc_ldpc_stress(id, reg7), MODEM_calc_ldpc_stress(id, reg6),
                false);
    // This is the value the status update published, and MODEM_compute runs that update after this
    // function, so the reading used here is normally a second old.
    uint32_t xpi = 0, xpi_threshold = 0;
    if (DM_IntGetByName(id, XPI, 0, &xpi, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, XPI, 0, &xpi, DO_DEF)", __LINE__);
    if (DM_IntGetByName(id, XPI_THRESHOLD, 0, &xpi_threshold, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, XPI_THRESHOLD, 0, &xpi_threshold, DO_DEF)", __LINE__);
    DM_LogMsg(id, DEBUG_PM, "MODEM_compute_pm: current max mse scaled: %d, current min mse scaled: %d, current xpi: %d\n",
              cur_max, cur_min, int(xpi));
    // The threshold is in whole units and XPI in hundredths: 15 becomes 1500, so 1420 counts and
    // 1500 does not. The largest threshold, 99, becomes 9900, so XPI_INVALID is never counted as
    // below it.
    if (int64_t(xpi) < int64_t(int32_t(xpi_threshold)) * 100 && r.w[PM_BELOW_XPI] < SECONDS_15MIN_MAX) {
        r.w[PM_BELOW_XPI]++;
        DM_LogMsg(id, DEBUG_PM_COUNT, "MODEM_compute_pm: seconds below xpi threshold: %u\n", r.w[PM_BELOW_XPI]);
    }
    // Before the chip's first XPI reading the parameter holds its default, which nothing measured.
    if (xpi_measured)
        PM_RangeAdd(&r.w[PM_MIN_XPI], &r.w[PM_MAX_XPI], xpi, xpi, false);
    // From here the second's work becomes visible: the changed copy replaces the stored 15-minute
    // record.
    pm_encode(r, slot);
    if (DM_PMSetByName(id, MODEM_PM_15MIN_INTERVAL, slot) != OK)
        return log_unexpected("DM_PMSetByName(id, MODEM_PM_15MIN_INTERVAL, &pm_data)", __LINE__);
    return OK;
}

// The room left is compared before adding, so the test itself cannot wrap: with a = 4294967290
// there is room for 5, and adding 10 gives UINT32_MAX. A full counter stays full and does not
// restart from 0.
uint32_t add_saturating(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// The outdoor unit's no-signal alarm belongs to the rfu entity; a unit without it (the
// instance or that alarm not built) leaves it alone, said once.
int set_no_signal_alarm(bool raise)
{
    static std::atomic<bool> said{false};
    ENTITY_ID rfu = 0;
    int type = -1;
    if (DM_EntityFind("/radio/rfu", &rfu) != OK || DM_GetParamTypeByName(rfu, "no-signal-from-rfu", &type) != OK ||
        type != PARAM_ALARM) {
        if (!said.exchange(true))
            log_err("MODEM_update_status: no outdoor unit alarm %s - not set\n", NO_SIGNAL_FROM_RFU);
        // OK and not ERROR, because MODEM_update_status gives up the rest of its second on a
        // failure here, and a unit without this alarm would then never update XPI or the FEC
        // counters.
        return OK;
    }
    return DM_AlarmSet(NO_SIGNAL_FROM_RFU, raise ? ALARM_RAISE : ALARM_CLEAR);
}

// A chip that stops answering: a status read without an answer, and then no answer from its
// firmware to the version request as many times as the boot's alive check asks it, raise
// "firmware-load-error-alarm" (once: while it stays silent only the status read is tried);
// the first status read the chip answers clears the alarm, whoever raised it. False while
// the chip is silent: the second's other reads would only wait out their time-outs too, so
// they wait for the next second's status read.
bool MODEM_watch_chip(ENTITY_ID id, bool answered)
{
    // Remembers the silence between calls. It is set after ten unanswered version requests and
    // cleared by the first status read that succeeds.
    static std::atomic<bool> silent{false};
    if (answered) {
        int raised = 0;
        silent = false;
        // The alarm is cleared only if it reads as raised, so the notice below appears once per
        // recovery and not each second. This also clears an alarm that MODEM_upload_file raised.
        if (DM_AlarmGetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, &raised) != OK || raised != 1)
            return true;
        if (DM_AlarmSetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, ALARM_CLEAR) != OK) {
            log_unexpected("DM_AlarmSetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, ALARM_CLEAR)", __LINE__);
            return true;
        }
        log_notice("modem chip: answers again, %s cleared", FIRMWARE_LOAD_ERROR_ALARM);
        return true;
    }
    if (silent)
        return false;
    // One answered request is enough to call the chip alive. The caller then skips the values of
    // the failed status read but still tries the XPIC and FEC reads.
    for (int i = 0; i < CHIP_ALIVE_TRIES; i++)
        if (PVG_IsAlive(MODEM_DEVICE_0_E) == 1)
            return true;
    // Set before the alarm is raised, so the ten requests with their time-outs are spent once per
    // silence, whatever becomes of the alarm.
    silent = true;
    if (DM_AlarmSetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, ALARM_RAISE) != OK) {
        log_unexpected("DM_AlarmSetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, ALARM_RAISE)", __LINE__);
        return false;
    }
    log_err("modem chip: no answer to the status read nor to %d version requests, %s raised", CHIP_ALIVE_TRIES,
            FIRMWARE_LOAD_ERROR_ALARM);
    return false;
}

// Publishes one second of chip readings. A chip read that fails leaves its parameters at their
// last values and the next group is still tried, whereas a parameter that cannot be stored ends
// the update with ERROR.
int MODEM_update_status(ENTITY_ID id)
{
    PVG_MODEM_STATUS status{};
    bool answered = PVG_ModemStatusGet(MODEM_DEVICE_0_E, &status) == 0;
    // A silent chip is not reported as an error: the alarm already tells it, and an ERROR would
    // make MODEM_compute log a line each second.
    if (!MODEM_watch_chip(id, answered))
        return OK;
    if (answered) {
        // The parameter's viewer divides by 100, so a locked reading of -235 is stored as -2350
        // and shown as "-23.50". Without lock the chip's number is stored unscaled.
        int32_t mse = status.locked == 1 ? status.mse * 10 : status.mse;
        if (DM_IntSetByName(id, MSE, 0, uint32_t(mse), DO_DEF) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update MSE status \n");
            return ERROR;
        }
        if (DM_BufferSetByName(id, LDPC_DECODER_STRESS, 0, 0, status.ber, DO_DEF) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update LDPC_DECODER_STRESS indication \n");
            return ERROR;
        }
        // The comparison is strict: 3501 raises the alarm, while 3500 clears it.
        if (set_no_signal_alarm(status.value_10 > NO_SIGNAL_LEVEL) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update NO_SIGNAL_FROM_RFU alarm \n");
            return ERROR;
        }
    }
    PVG_XPIC_STATUS xpic{};
    if (PVG_ModemXpicStatusGet(MODEM_DEVICE_0_E, &xpic) == 0) {
        // Scaled in 64 bits so the product cannot overflow, then held to 0..9900: 530 becomes
        // 5300, 1200 is cut from 12000 to 9900, and a negative reading becomes 0.
        int64_t xpi = xpic.valid ? int64_t(int32_t(xpic.xpi)) * 10 : XPI_INVALID;
        xpi = xpi < 0 ? 0 : xpi > XPI_INVALID ? XPI_INVALID : xpi;
        if (DM_IntSetByName(id, XPI, 0, uint32_t(xpi), DO_DEF) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update XPI status \n");
            return ERROR;
        }
        // Set only once a reading is stored in the parameter. From the next second on,
        // MODEM_compute_pm takes XPI into its range.
        xpi_measured = true;
    }
    // The counts are added to the stored totals, so they are treated as increments since the last
    // read. fec[2] goes to the block counter and fec[0] to the defected blocks. The totals live in
    // the parameters, which is why clear-counters only has to set those to 0.
    uint32_t fec[3] = {0, 0, 0};
    if (PVG_ModemFecCountersGet(MODEM_DEVICE_0_E, fec) == 0) {
        uint32_t blocks = 0, defected = 0;
        if (DM_IntGetByName(id, FEC_BLOCK_COUNTERS, 0, &blocks, DO_MEM) != OK ||
            DM_IntSetByName(id, FEC_BLOCK_COUNTERS, 0, add_saturating(blocks, fec[2]), DO_DEF) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update FEC counters \n");
            return ERROR;
        }
        if (DM_IntGetByName(id, DEFECTED_BLOCKS, 0, &defected, DO_MEM) != OK ||
            DM_IntSetByName(id, DEFECTED_BLOCKS, 0, add_saturating(defected, fec[0]), DO_DEF) != OK) {
            log_err("ERROR in MODEM_update_status() - failed to update DEFECTED_BLOCKS counters \n");
            return ERROR;
        }
    }
    return OK;
}

int MODEM_check_pvg_wd(ENTITY_ID id)
{
    uint8_t event = 0;
    if (HW_API_FRAMER_get_reg19(&event) != 0) {
        log_err("ERROR in MODEM_check_pvg_wd() - failed to read wd status \n");
        return ERROR;
    }
    // Exactly 1 in the register counts as an event. Any other value leaves the board running.
    return event == 1 ? MODEM_handle_pvg_wd_event(id) : OK;
}

// The one-second callback. The three steps do not depend on each other's success: a failure is
// logged and the next step still runs. The watchdog check comes last, since it may reset the board
// and inhibit this entity.
int MODEM_compute(ENTITY_ID id)
{
    // A capability that cannot be read counts as absent, the same rule by which MODEM_init
    // inhibits both PM parameters. The two tests have to agree, or records would be written into
    // inhibited parameters.
    uint8_t capable = 1;
    if (HW_API_COMMON_get_mse_capability(&capable) != 0)
        capable = 0;
    if (capable) {
        DM_LogMsg(id, DEBUG_PM, "MODEM_compute - calling MODEM_compute_pm\n");
        MODEM_compute_pm(id);
    }
    if (MODEM_update_status(id) != OK)
        log_err("ERROR in MODEM_compute() - failed to update status \n");
    if (MODEM_check_pvg_wd(id) != OK)
        log_err("ERROR in MODEM_compute() - failed to check PVG WD status \n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notifications

int MODEM_Inhibit_Xpic_Relevant_Params(ENTITY_ID id, bool inhibit)
{
    // XPI and its threshold are hidden or shown together. A failure on the first name stops before
    // the second.
    for (const char *name : {XPI, XPI_THRESHOLD})
        if ((inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name)) != OK)
            return ERROR;
    return OK;
}

int MODEM_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET)
        return ERROR;
    auto *set = static_cast<DM_NotifySet *>(data);
    // The handler reads 32 bits, so shorter data is refused before it is touched.
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return ERROR;
    uint32_t value = 0;
    // Copied and not read through a cast pointer, since the notification's data carries no promise
    // of alignment.
    std::memcpy(&value, set->data, sizeof value);
    if (cookie == COOKIE_XPIC_STATUS) {
        // Status 0 hides the XPI parameters and any other value brings them back.
        if (MODEM_Inhibit_Xpic_Relevant_Params(dst, value == XPIC_NO) != OK)
            return log_unexpected("MODEM_Inhibit_Xpic_Relevant_Params(receiver, (data == NO) )", __LINE__);
    } else if (cookie == COOKIE_MRMC_SCRIPT) {
        uint32_t board_type = 0;
        DM_IntGet(BOARD_TYPE, &board_type, DO_DEF);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

bool help_asked(int argc, char **argv)
{
    // Only the last argument is looked at. When it is "--help" the command prints its prompt and
    // returns OK without doing its work, so each command calls this before it checks its
    // arguments.
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

// The count and the number arguments of a command; a decimal value in *values.
bool args_ok(int argc, char **argv, int want, int32_t *values, const char *const *bad_texts)
{
    // argc includes the command's own name, so want is the number of arguments plus one. values
    // and bad_texts must each have at least want - 1 entries.
    if (argc != want) {
        CMD_printf("wrong number of arrguments \n");
        return false;
    }
    for (int i = 1; i < argc; i++) {
        if (argv[i] == nullptr || argv[i][0] == '\0') {
            CMD_printf("illegal null usage \n");
            return false;
        }
        if (!MODEM_is_decimal_string(argv[i])) {
            CMD_printf("%s", bad_texts[i - 1]);
            return false;
        }
        // MODEM_is_decimal_string has already refused text outside the range of an int, so the
        // narrowing loses nothing.
        values[i - 1] = int32_t(std::strtol(argv[i], nullptr, 10));
    }
    return true;
}

// One text per argument position. The commands with a single argument can only reach the first.
const char *const addr_texts[] = {"illegal register addr \n", "illegal data val \n"};

// Clears the accumulated values in the parameters; the chip itself is not touched. Each failure is
// logged and the remaining values are still cleared. "1E-0" is also the default in ldpc_desc.
int clear_counters_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help_asked(argc, argv))
        return OK;
    if (DM_BufferSetByName(id, LDPC_DECODER_STRESS, 0, 0, "1E-0", DO_DEF) != OK)
        log_err("ERROR in MODEM_clear_counters() - failed to clear LDPC_DECODER_STRESS \n");
    if (DM_IntSetByName(id, FEC_BLOCK_COUNTERS, 0, 0, DO_DEF) != OK)
        log_err("ERROR in MODEM_clear_counters() - failed to clear FEC_BLOCK_COUNTERS \n");
    if (DM_IntSetByName(id, DEFECTED_BLOCKS, 0, 0, DO_DEF) != OK)
        log_err("ERROR in MODEM_clear_counters() - failed to clear DEFECTED_BLOCKS \n");
    return OK;
}

int get_version_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help_asked(argc, argv))
        return OK;
    if (argc != 1) {
        CMD_printf("wrong number of arrguments \n");
        return ERROR;
    }
    char text[VERSION_LEN] = "";
    if (PVG_VersionGet(MODEM_DEVICE_0_E, text) == 0)
        CMD_printf("Modem version = %s \r\n", text);
    else
        CMD_printf("Modem version = failed \r\n");
    return OK;
}

int set_debuger_cmd(ENTITY_ID, int argc, char **argv)
{
    int32_t v[1];
    if (help_asked(argc, argv))
        return OK;
    if (!args_ok(argc, argv, 2, v, addr_texts))
        return ERROR;
    // Both traces go off first, so the argument is the complete new state and not a change to the
    // old one: 0 stops both, 1 leaves only the first on, 2 only the second, and 3 both.
    PVG_DbgEnable(0);
    pvgAccessTraceOff();
    if (v[0] & 1)
        PVG_DbgEnable(1);
    if (v[0] & 2)
        pvgAccessTraceOn();
    return OK;
}

// Options 0..7 only: a negative one would reach the chip as a wrong option byte.
int set_iq_option_cmd(ENTITY_ID, int argc, char **argv)
{
    int32_t v[1];
    if (help_asked(argc, argv))
        return OK;
    if (!args_ok(argc, argv, 2, v, addr_texts))
        return ERROR;
    if (v[0] < 0 || v[0] > 7)
        return ERROR;
    iq_sample_option = v[0];
    return OK;
}

int set_test_cmd(ENTITY_ID, int argc, char **argv)
{
    int32_t v[1];
    if (help_asked(argc, argv))
        return OK;
    if (!args_ok(argc, argv, 2, v, addr_texts))
        return ERROR;
    if (test_PVG(MODEM_DEVICE_0_E, v[0]) != 0)
        return log_unexpected("test_PVG(MODEM_DEVICE_0_E, test_command)", __LINE__);
    return OK;
}

int write_reg_cmd(ENTITY_ID, int argc, char **argv)
{
    int32_t v[2];
    if (help_asked(argc, argv))
        return OK;
    if (!args_ok(argc, argv, 3, v, addr_texts))
        return ERROR;
    // Address and data are cut to the chip's 16 bits, and the line printed afterwards shows the
    // cut values: 65537 becomes 0x1 and -1 becomes 0xFFFF.
    unsigned addr = unsigned(v[0]) & 0xFFFF, data = unsigned(v[1]) & 0xFFFF;
    PVG_RegisterWrite(MODEM_DEVICE_0_E, uint16_t(addr), uint16_t(data));
    CMD_printf("Write addr: 0x%X, data: 0x%X \n", addr, data);
    return OK;
}

int read_reg_cmd(ENTITY_ID, int argc, char **argv)
{
    int32_t v[1];
    if (help_asked(argc, argv))
        return OK;
    if (!args_ok(argc, argv, 2, v, addr_texts))
        return ERROR;
    unsigned addr = unsigned(v[0]) & 0xFFFF;
    uint16_t data = 0;
    if (PVG_RegisterRead(MODEM_DEVICE_0_E, uint16_t(addr), &data) == 0)
        CMD_printf("Read addr: 0x%X, data: 0x%X \n", addr, unsigned(data));
    else
        CMD_printf("Read addr: 0x%X - failed \n", addr);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init

int MODEM_init_subscribe(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subs[] = {{"mrmc", "mrmc-script", COOKIE_MRMC_SCRIPT},
                                           {"xpic", "xpic-status", COOKIE_XPIC_STATUS}};
    return MK_Subscribe(id, subs);
}

int set_version(ENTITY_ID id, const char *text)
{
    return DM_BufferSetByName(id, MODEM_VERSION, 0, 0, text, DO_DEF);
}

int MODEM_init(ENTITY_ID id)
{
    // Stored before anything else, since the cold path below reaches MODEM_upload_file, which
    // takes the id from here.
    MODEM_EntityID = id;
    if (MODEM_init_subscribe(id) != OK)
        return log_unexpected("MODEM_init_subscribe(id)", __LINE__);
    int warm = DM_IsWarmStart();
    uint8_t capable = 1;
    // Without the MSE capability, or when it cannot be read, both PM parameters are inhibited.
    // Start-up goes on, because the rest of the modem works without them.
    if (HW_API_COMMON_get_mse_capability(&capable) != 0 || capable == 0) {
        DM_LogMsg(id, DEBUG_PVG, "MODEM_init: Inhibit Modem MSE PMs\r\n");
        DM_InhibitParam(id, MODEM_PM_15MIN_INTERVAL);
        DM_InhibitParam(id, MODEM_PM_24HOUR_INTERVAL);
    }
    PVG_DbgEnable(1);
    // The access layer comes first, then the chip's device, and only then the version read or the
    // firmware upload, both of which talk to the chip through them.
    if (pvgAccessInit() != 0)
        return log_unexpected("pvgAccessInit()", __LINE__);
    if (PVG_InitComDevice(MODEM_DEVICE_0_E) != 0)
        return log_unexpected("PVG_InitComDevice(MODEM_DEVICE_0_E)", __LINE__);
    // After a warm start the chip still runs its firmware. Going on to the upload would pulse both
    // reset lines and interrupt it, so this path only reads the version and returns.
    if (warm) {
        // The start-up pass sets no hooks on a warm start: an enabled relay opens here.
        uint32_t mdp = DISABLE;
        if (DM_IntGetByName(id, MDP_DEBUG_PORT_ADMIN, 0, &mdp, DO_DEF) == OK && mdp == ENABLE)
            PVG_MdpServerInit(MODEM_DEVICE_0_E);
        char text[VERSION_LEN] = "N/A";
        PVG_VersionGet(MODEM_DEVICE_0_E, text);
        DM_LogMsg(id, DEBUG_PVG, "MODEM_init: device already loaded (version %s) - skip... \r\n", text);
        if (set_version(id, text) != OK)
            log_unexpected("DM_BufferSetByName(id, MODEM_VERSION)", __LINE__);
        return OK;
    }
    // Cold start only. On failure MODEM_upload_file has already raised the alarm that fits, so
    // here the failure is just logged and passed on.
    if (MODEM_upload_file() != OK)
        return log_unexpected("MODEM_upload_file()", __LINE__);
    return OK;
}

int MODEM_terminate(ENTITY_ID) { return OK; }

// The whole file into memory and through the chip's boot.
int MODEM_upload_file_to_device(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        log_err("ERROR in MODEM_upload_file_to_device - failed to open file %s \r\n", path.c_str());
        return ERROR;
    }
    // Closes the file on every early return below.
    std::unique_ptr<FILE, int (*)(FILE *)> closer(f, std::fclose);
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
        log_err("ERROR MODEM_upload_file_to_device in state!!! file name=%s \r\n", path.c_str());
        return ERROR;
    }
    size_t size = size_t(st.st_size);
    // An empty file still gets one byte, so the buffer pointer is a real one. The nothrow form
    // makes a shortage of memory a null pointer, which the next test turns into an ERROR where
    // plain new would throw.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!buf) {
        log_err("ERROR in MODEM_upload_file_to_device in malloc. ReqSize=%d!!!\r\n", int(size));
        return ERROR;
    }
    DM_LogMsg(MODEM_EntityID.load(), DEBUG_PVG, "Read File into RAM. File name=%s, size=%d AsicDataUploadPtr=0x%x \r\n",
              path.c_str(), int(size), unsigned(uintptr_t(buf.get())));
    size_t got = size > 0 ? std::fread(buf.get(), 1, size, f) : 0;
    // A short read ends here, so a truncated image never reaches the chip.
    if (got != size) {
        log_err("ERROR in MODEM_upload_file_to_device in read file data!!! file name=%s, FileApplicSize=%d, "
                "ReadBytes=%d \r\n",
                path.c_str(), int(size), int(got));
        return ERROR;
    }
    // The whole image is in memory now, so the file is closed before the boot and not held open
    // during it.
    closer.reset();
    return PVG_BootFirmware(MODEM_DEVICE_0_E, buf.get(), uint32_t(size));
}

// ---------------------------------------------------------------------------------------
// The type's rows

const char *const loopback_names[] = {"no-loopback", "near-end", "far-end"};
const char *const tx_mode_names[] = {"no-mode", "one-tone", "two-tone", "white-noise"};
const char *const reset_names[] = {"no-action", "reset"};
const char *const enable_names[] = {"enable", "disable"};

// The length is the same VERSION_LEN as the buffers that set_version copies from, so a version
// text that fits there fits here too.
const DM_BUFFER_DESC version_desc = {VERSION_LEN, nullptr, nullptr, nullptr, "N/A", 0, nullptr};
const DM_BUFFER_DESC ldpc_desc = {40, nullptr, nullptr, nullptr, "1E-0", 0, nullptr};
const DM_INT_DESC loopback_desc = {DIGITAL_LOOPBACK_set, nullptr, nullptr, 0, 0, 2, 0, 3, loopback_names, 0, nullptr};
const DM_INT_DESC tx_mode_desc = {TRANSMITTER_MODE_set, nullptr, TRANSMITTER_MODE_test, 0, 0, 3, 0, 4, tx_mode_names,
                                  0, nullptr};
// The bounds are signed numbers carried as uint32_t, and the hook casts back to int32_t.
// TRANSMITTER_FREQUNECY_set and TRANSMITTER_MODE_set both rely on this.
const DM_INT_DESC tx_freq_desc = {TRANSMITTER_FREQUNECY_set, nullptr, nullptr, 0, uint32_t(-75), 75, 1, 0, nullptr,
                                  0, nullptr};
const DM_INT_DESC cold_reset_desc = {MODEM_COLD_RESET_set, nullptr, nullptr, 0, 0, 1, 0, 2, reset_names, 0, nullptr};
const DM_INT_DESC warm_reset_desc = {MODEM_WARM_RESET_set, nullptr, nullptr, 0, 0, 1, 0, 2, reset_names, 0, nullptr};
const DM_INT_DESC mse_desc = {nullptr, nullptr, nullptr, 20, uint32_t(-2147483647), 2147483647, 1, 0, nullptr, 0,
                              nullptr};
// In whole dB, -42 to -1 with -30 as default. Times ten, these bounds are the -420 and -10 that
// MODEM_compute_pm accepts as plausible readings.
const DM_INT_DESC mse_threshold_desc = {nullptr, nullptr, nullptr, uint32_t(-30), uint32_t(-42), uint32_t(-1), 1, 0,
                                        nullptr, 0, nullptr};
// In hundredths, so the default 5300 shows as "53.0". It stands until the chip's first XPI
// reading, and xpi_measured keeps it out of the PM range until then.
const DM_INT_DESC xpi_desc = {nullptr, nullptr, nullptr, 5300, 0, 4294967295u, 0, 0, nullptr, 0, nullptr};
// In whole units, unlike xpi itself; MODEM_compute_pm multiplies by 100 before it compares them.
const DM_INT_DESC xpi_threshold_desc = {nullptr, nullptr, nullptr, 15, 0, 99, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 4294967295u, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC mdp_desc = {MDP_DEBUG_PORT_ADMIN_set, nullptr, MDP_DEBUG_PORT_ADMIN_test, DISABLE, ENABLE, DISABLE,
                              0, 2, enable_names, 0, nullptr};
const DM_INT_DESC slicer_desc = {SLICER_INPUT_SCALING_set, nullptr, nullptr, 3, 2, 3, 0, 0, nullptr, 0, nullptr};
// The quarters are not persistent but the days are, so after a restart the folded 24-hour records
// are what remains.
const DM_PM_DESC pm_15min_desc = {PM_RECORD, 96, 900, MODEM_PM_init, MODEM_PM_view_column, MODEM_PM_15min_expire,
                                  PARAM_NON_PERSISTANCE};
const DM_PM_DESC pm_24hour_desc = {PM_RECORD, 30, 86400, MODEM_PM_init, MODEM_PM_view_column, MODEM_PM_24hour_expire,
                                   PARAM_PERSISTANCE};
constexpr uint32_t PERSIST_SYNC = PARAM_PERSISTANCE | MATE_SYNC_PARAM;

// The hooks and the one-second work find these parameters by name, so a row's name must stay the
// same constant they use. MSE and XPI share one viewer because both are kept in hundredths, and
// the two PM rows share one because their records have the same layout.
const MK_PARAM params[] = {
    MK_Text(MODEM_VERSION, "Modem Version", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &version_desc),
    MK_Int(DIGITAL_LOOPBACK, "Digital loopback activation", PARAM_NON_PERSISTANCE | PARAM_SYS_CONFIG, INTERNAL_LVL,
           &loopback_desc),
    MK_Int(TRANSMITTER_MODE, "Transmitter Mode", 0, INTERNAL_LVL, &tx_mode_desc),
    MK_Int(TRANSMITTER_FREQUNECY, "Transmitter Frequency (Khz)", 0, INTERNAL_LVL, &tx_freq_desc),
    MK_Int("cold-reset", "Modem cold reset", 0, INTERNAL_LVL, &cold_reset_desc),
    MK_Int("warm-reset", "Modem warm reset", 0, INTERNAL_LVL, &warm_reset_desc),
    MK_Viewer(MK_Int(MSE, "MSE level", 0, RO_LVL, &mse_desc), MODEM_MSE_XPI_viewer),
    MK_Int(MSE_THRESHOLD, "Mse threshold information", PERSIST_SYNC, OPERATOR_LVL, &mse_threshold_desc),
    MK_Viewer(MK_Int(XPI, "XPI level", 0, RO_LVL, &xpi_desc), MODEM_MSE_XPI_viewer),
    MK_Int(XPI_THRESHOLD, "XPI threshold information", PERSIST_SYNC, OPERATOR_LVL, &xpi_threshold_desc),
    MK_Int(DEFECTED_BLOCKS, "Defected blocks", 0, RO_LVL, &counter_desc),
    MK_Text(LDPC_DECODER_STRESS, "LDPC decoder stress", 0, RO_LVL, &ldpc_desc),
    MK_Int(FEC_BLOCK_COUNTERS, "FEC block counters", 0, INTERNAL_LVL, &counter_desc),
    MK_Int(MDP_DEBUG_PORT_ADMIN, "open internal MDP debug port", PERSIST_SYNC, INTERNAL_LVL, &mdp_desc),
    MK_Int("slicer-input-scaling", "Slicer input scaling information", 0, RO_LVL, &slicer_desc),
    MK_Viewer(MK_Pm(MODEM_PM_15MIN_INTERVAL, "MODEM 15 minutes interval performance monitor", RO_LVL, &pm_15min_desc),
              MODEM_PM_view),
    MK_Viewer(MK_Pm(MODEM_PM_24HOUR_INTERVAL, "MODEM 24 hours interval performance monitor", RO_LVL, &pm_24hour_desc),
              MODEM_PM_view),
};

const DM_ALARM_DESC firmware_alarm_desc = {nullptr, nullptr, 4, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0,
                                           nullptr};
const DM_ALARM_DESC event_desc = {};
const MK_ALARM alarms[] = {
    MK_Alarm(FIRMWARE_FILE_MISSING_ALARM, &firmware_alarm_desc),
    MK_Alarm(FIRMWARE_LOAD_ERROR_ALARM, &firmware_alarm_desc),
    MK_Event(MODEM_WD_RESET_EVENT, &event_desc),
};

// The commands that change something carry CMD_FLAG_CONFIG_LOG; the version and register reads do
// without it.
const MK_COMMAND commands[] = {
    {"clear-counters", "Clear accumulated counters", OPERATOR_LVL, PERMIT_ON_STANDBY | CMD_FLAG_CONFIG_LOG,
     clear_counters_cmd, nullptr},
    {"debug-get-modem-ver", "Get modem version", INTERNAL_LVL, PERMIT_ON_STANDBY, get_version_cmd, nullptr},
    {"debug-set-debuger", "Set modem debuger <0=off, 0x1=pvg, 0x2=spiPvg>", INTERNAL_LVL,
     PERMIT_ON_STANDBY | CMD_FLAG_CONFIG_LOG, set_debuger_cmd, nullptr},
    {"debug-set-iq-sample-option",
     "Set IQ sample option <0=ENMAP,1=PEF,2=SINC,3=ADC,4=AAF,5=INTERP,6=RRC,7=SLICER>", INTERNAL_LVL,
     PERMIT_ON_STANDBY | CMD_FLAG_CONFIG_LOG, set_iq_option_cmd, nullptr},
    {"debug-set-test", "Set test command <test_num>", INTERNAL_LVL, PERMIT_ON_STANDBY | CMD_FLAG_CONFIG_LOG,
     set_test_cmd, nullptr},
    {"debug-write-reg", "Write value to modem register <addr, val>", INTERNAL_LVL,
     PERMIT_ON_STANDBY | CMD_FLAG_CONFIG_LOG, write_reg_cmd, nullptr},
    {"debug-read-reg", "Read value from modem register <addr>", INTERNAL_LVL, PERMIT_ON_STANDBY, read_reg_cmd, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// What other modules call

int MODEM_create_entity()
{
    return MK_CreateType({MODEM, "Modem", MODEM_init, MODEM_terminate, MODEM_compute, MODEM_notifications},
                         {{params, alarms, commands}});
}

int MODEM_create_instance(ENTITY_ID parent) { return DM_CreateInstance(MODEM, parent, 0); }

int MODEM_hw_cold_reset() { return gpioPulse(MODEM_COLD_RESET_GPIO); }
int MODEM_hw_warm_reset() { return gpioPulse(MODEM_WARM_RESET_GPIO); }
int MODEM_get_iq_sample_option() { return iq_sample_option.load(); }

// Loads the firmware and publishes its version. Returns OK only if the chip booted. A missing file
// and a failed boot raise different alarms, so the two causes can be told apart from outside.
int MODEM_upload_file()
{
    ENTITY_ID id = MODEM_EntityID.load();
    char text[VERSION_LEN] = "N/A";
    DM_LogMsg(id, DEBUG_PVG, "MODEM_upload_file: START MODEM UPLOAD \r\n");
    std::string path = unit_path(MODEM_FW_FILE);
    // PR_FileExists gives 0 when the file is there. A missing file returns before the resets
    // below, so the chip is left as it was.
    if (PR_FileExists(path.c_str()) != 0) {
        log_err("ERROR in MODEM_upload_file file %s not exist!! \r\n", MODEM_FW_FILE);
        DM_AlarmSetByName(id, FIRMWARE_FILE_MISSING_ALARM, 0, ALARM_RAISE);
        return ERROR;
    }
    int rc = ERROR;
    // At most three attempts, stopping at the first that works. Both resets are repeated before
    // each one, so a retry does not start from a half-loaded chip.
    for (int attempt = 0; attempt < UPLOAD_ATTEMPTS && rc != OK; attempt++) {
        MODEM_hw_warm_reset();
        MODEM_hw_cold_reset();
        rc = MODEM_upload_file_to_device(path);
    }
    if (rc != OK) {
        log_err("MODEM_upload_file: MODEM UPLOAD FAILED \r\n");
        if (DM_AlarmSetByName(id, FIRMWARE_LOAD_ERROR_ALARM, 0, ALARM_RAISE) != OK)
            return log_unexpected("DM_AlarmSetByName(MODEM_EntityID, FIRMWARE_LOAD_ERROR_ALARM)", __LINE__);
    } else {
        PVG_VersionGet(MODEM_DEVICE_0_E, text);
        DM_LogMsg(id, DEBUG_PVG, "MODEM_upload_file: MODEM UPLOAD SUCCEED, Modem version %s \r\n", text);
    }
    // Runs after a failed boot too, and then publishes "N/A", so no older version text stays in
    // view. A failure to store the text is only logged: the result is the boot's.
    if (set_version(id, text) != OK)
        log_unexpected("DM_BufferSetByName(MODEM_EntityID, MODEM_VERSION)", __LINE__);
    return rc;
}

// Records the event and the chip's state, then resets the board. The order matters, because what
// the log lines read from the chip is gone after the reset.
int MODEM_handle_pvg_wd_event(ENTITY_ID id)
{
    // Stays 0 if the register cannot be read, and the event is then logged as an interrupt and not
    // as a watchdog.
    uint8_t wd = 0;
    HW_API_COMMON_get_modem_wd_event(&wd);
    const char *cause = wd ? "wd_event" : "interrupt_event";
    DM_LogMsg(id, 0, "MODEM_handle_pvg_wd_event (%s): cold reset to board \r\n", cause);
    if (!wd) {
        uint32_t status = 0;
        if (PVG_AlarmStatusGet(MODEM_DEVICE_0_E, &status) != 0)
            log_err("Fail get Alarm status from PVGxxx\n");
    }
    // A failure here returns before the reset. The next second's check comes back to this function
    // if the register still reads 1.
    if (DM_EventSetByName(id, MODEM_WD_RESET_EVENT, 0) != OK)
        return log_unexpected("DM_EventSetByName(MODEM_EntityID, MODEM_WD_RESET_EVENT, 0, NULL, NULL, NULL)",
                              __LINE__);
    log_err("modem WD (%s)", cause);
    char text[VERSION_LEN] = "N/A";
    int err = PVG_VersionGet(MODEM_DEVICE_0_E, text);
    log_err("modem WD (watchdog): PVG_VersionGet=%s, err=%d", text, err);
    PVG_WatchdogInfoLog();
    if (IDC_BOARD_make_cold_reset() != OK)
        return log_unexpected("IDC_BOARD_make_cold_reset()", __LINE__);
    // Comes only after the reset was accepted. If the request fails, the entity keeps running and
    // MODEM_check_pvg_wd can handle the event again.
    if (DM_EntityInhibit(id) != OK)
        return log_unexpected("DM_EntityInhibit(id)", __LINE__);
    return OK;
}

// Applies the IQ delays of the inventory to a freshly booted chip, so it must run after MODEM_init
// has loaded the firmware. Boards of type 1 and warm starts leave the chip's delays alone.
int MODEM_post_init()
{
    uint32_t board_type = 0;
    if (DM_IntGet(BOARD_TYPE, &board_type, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH, BOARD_TYPE), &board_type, DO_DEF)",
                              __LINE__);
    if (board_type == 1)
        return OK;
    if (DM_IsWarmStart()) {
        DM_LogMsg(MODEM_EntityID.load(), DEBUG_PVG, "MODEM_post_init: device already loaded - skip... \r\n");
        return OK;
    }
    static const struct {
        const char *path, *fail;
    } reads[] = {
        {"platform/inventory/tx-iq-delay-index-in-fdf-table",
         "ERROR in MODEM_Set_IQ_Delay() - failed to get TX_FDF_TABLE_INDEX\n"},
        {"platform/inventory/tx-iq-delay", "ERROR in MODEM_Set_IQ_Delay() - failed to get TX_FDF_INT_IQ_DELAY\n"},
        {"platform/inventory/rx-master-iq-delay-index-in-fdf-table",
         "ERROR in MODEM_Set_IQ_Delay() - failed to get RXM_FDF_TABLE_INDEX\n"},
        {"platform/inventory/rx-master-iq-delay", "ERROR in MODEM_Set_IQ_Delay() - failed to get RXM_FDF_INT_IQ_DELAY\n"},
    };
    uint32_t v[4] = {0, 0, 0, 0};
    bool ok = true;
    // The reads stop at the first failure, and ok then blocks both chip calls, so the chip never
    // gets a mix of real values and the zeros v starts with.
    for (int i = 0; i < 4 && ok; i++)
        if (DM_IntGet(reads[i].path, &v[i], DO_DEF) != OK) {
            log_err("%s", reads[i].fail);
            ok = false;
        }
    // The values are used in pairs, table index and delay: v[0] and v[1] for direction 0
    // (transmit), v[2] and v[3] for direction 1 (receive master). The order of reads must match,
    // and each pair is narrowed to 8 and 16 bits.
    if (ok && PVG_IQDelaySet(MODEM_DEVICE_0_E, 0, uint8_t(v[0]), uint16_t(v[1])) != 0) {
        log_err("ERROR in MODEM_Set_IQ_Delay() - failed to set IQ for IQ_DELAY_MODE_TX\n");
        ok = false;
    }
    // Skipped when the transmit delay could not be set, so a failure there leaves the receive side
    // unchanged.
    if (ok && PVG_IQDelaySet(MODEM_DEVICE_0_E, 1, uint8_t(v[2]), uint16_t(v[3])) != 0) {
        log_err("ERROR in MODEM_Set_IQ_Delay() - failed to set IQ for IQ_DELAY_MODE_RX_MASTER\n");
        ok = false;
    }
    if (!ok)
        log_err("ERROR in MODEM_post_init() - failed to set IQ Delay parmeters \n");
    return OK;
}

// buf must be large enough, as no length is passed: 12 bytes hold any 32-bit decimal with its sign
// and terminator. Any base other than 10 prints hexadecimal, so -1 becomes "ffffffff". A null buf
// is returned as it is.
char *MODEM_int_to_str(int value, char *buf, int base)
{
    if (buf != nullptr)
        std::sprintf(buf, base == 10 ? "%d" : "%x", value);
    return buf;
}

int MODEM_is_decimal_string(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    char *end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an older
    // error has to be wiped first.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Checked before the narrowing below: where long has 64 bits, 3000000000 parses without an
    // error but does not fit an int.
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return 0;
    // Printing the number back accepts only its plain form. " 5", "+5", "007" and "-0" all pass
    // strtol but print differently and are refused. The longest text, "-2147483648", needs 12 of
    // the 16 bytes.
    char back[16];
    std::snprintf(back, sizeof back, "%d", int(v));
    return std::strcmp(back, text) == 0 ? 1 : 0;
}
