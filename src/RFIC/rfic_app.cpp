// The application layer of the IF transceiver: chip set-up, synthesizer dividers, VTUNE
// limits by temperature, the VCO and band lock search, loopbacks and the engineers' views.
// One recursive lock keeps each sequence of register writes whole against the start-up,
// notification, hook and command threads; it is never held across a read of another
// module's parameter (the board temperature is read before it is taken).
#define DM_LOG_FILE "RFIC/RFIC"
#include "RFIC/RFIC.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/rfic_api.h"
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// A tuning enters through RFIC_APP_SetSynthFrequency, which checks the frequency, reads the
// temperature, sets lock detect and the VTUNE gate, and hands over to RFIC_APP_SearchVcoAndBands.
// That search loads the dividers, then steps through VCOs and bands with try_band until it finds a
// run of locking bands, and leaves the chip on the middle one. The outcome stays in vco_data,
// which RFIC_API_DumpMemory prints. RFIC_APP_InitIdu belongs before any tuning, since it sets up
// the shadow registers and clears synth_programmed. Methods here call one another with chip_m
// already held, so the mutex must stay recursive.
constexpr uint32_t RFIC_DEBUG_MASK = 0x80000000;
constexpr int SCAN_TRIES = 3;
// RFIC_HOST_Delay divides by 1000, so this becomes a 10 ms wait per band. An RXTX scan in which
// nothing locks therefore waits 64 x 10 = 640 ms with chip_m held.
constexpr int BAND_SETTLE_US = 10000;
// The VCO numbers tried in turn for the RF synthesizer; RXTX gets a single pass with no VCO
// selection.
constexpr int FIRST_VCO = 5, LAST_VCO = 8;
// The band scans start at these numbers and count down to 0, so RF has 32 candidates and RXTX 64.
constexpr int RF_TOP_BAND = 31, RXTX_TOP_BAND = 63;
// Must equal the value RFIC_HOST_GetTemperature returns on failure. It lies below absolute zero,
// so no real reading can be mistaken for it.
constexpr int TEMPERATURE_FAILED = -300;

// The result of the last search for one synthesizer. The other fields mean something only while
// valid is 1, and readers have to test it first.
struct VcoData {
    uint32_t valid = 0;
    uint32_t frequency = 0;
    int32_t tempC = 0;
    uint32_t numVco = 0;
    // Bands are scanned from the highest number down, so lowerBand holds the larger number and
    // upperBand the smaller or equal one.
    uint32_t lowerBand = 0;
    uint32_t upperBand = 0;
    uint32_t numBands = 0;
    uint32_t seletedBand = 0;
};

std::recursive_mutex chip_m;
// Indexed directly by the synth argument, so RF and RXTX must be 0 and 1. Records are kept per
// synthesizer, not per device.
VcoData vco_data[2];
// Set once a tuning succeeds or is skipped as already done, and cleared by RFIC_APP_InitIdu. One
// flag serves both synthesizers; it decides which message RFIC_APP_ScanMode prints before the
// reload.
int synth_programmed = 0;

void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *fmt, ...)
{
    ENTITY_ID id = 0;
    // The entity is looked up again for each message; if it cannot be found, the message is
    // dropped and the caller carries on.
    if (DM_EntityFind(ENTITY_RFIC_PATH, &id) != 0) {
        DM_CHECK_LINE("DM_EntityFind(ENTITY_RFIC_PATH, &id)");
        return;
    }
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not taken as a
    // conversion.
    DM_LogMsg(id, RFIC_DEBUG_MASK, "%s", text);
}

const char *text(int status) { return RFIC_API_GetErrorString(status); }

bool valid_synth(int synth) { return synth == RF || synth == RXTX; }

// The frequency check of a tuning: 0, or the status that refuses or skips it.
int check_frequency(int device, int synth, int frequency)
{
    if (!valid_synth(synth))
        return RFIC_INVALID_SYNTH;
    if (synth == RF && (frequency < 315000 || frequency > 375000))
        return RFIC_INVALID_TX_IF;
    if (synth == RXTX && (frequency < 125000 || frequency > 150000))
        return RFIC_INVALID_RX_IF;
    // The stored frequency is the one RFIC_APP_SetSynthFrequency saves at the end of a complete
    // tuning, so a match means there is nothing to program.
    if (RFIC_API_GetIfFrequency(device, synth) == frequency)
        return RFIC_SAME_FREQUENCY;
    return RFIC_OK;
}

// One band programmed, settled and its lock bit read: 1 locked, 0 not, -1 not programmed.
int try_band(int device, int synth, int band)
{
    int status = RFIC_API_SetSynthBand(device, synth, band);
    if (status != RFIC_OK) {
        debug("WARNING: RFIC_API_SetSynthBand(band=%d) failed: RFIC Errorcode=%s\n", band, text(status));
        return -1;
    }
    // The lock bit is read only after the loop has had time to settle on the new band; reading
    // earlier could reject a band that would lock.
    RFIC_HOST_Delay(BAND_SETTLE_US);
    return RFIC_API_GetSynthLockStatus(device) == 1 ? 1 : 0;
}

}  // namespace

// Picks the first row whose upper temperature is not exceeded, so the rows must stay in ascending
// order. The limit goes into both bytes: 25 degrees passes the -10 and 10 rows, stops at 30 and
// gives 0x0202. Exactly 30 still gives 2, and anything above 115 keeps the default 7.
uint16_t RFIC_APP_VtuneLimits(int celsius)
{
    static const struct {
        int up_to;
        uint8_t limit;
    } rows[] = {{-10, 0}, {10, 1}, {30, 2}, {55, 3}, {75, 4}, {95, 5}, {115, 6}};
    uint8_t limit = 7;
    for (const auto &r : rows)
        if (celsius <= r.up_to) {
            limit = r.limit;
            break;
        }
    return uint16_t(limit << 8 | limit);
}

int RFIC_APP_InitFilters(int device, int tx_bandwidth, int rx_bandwidth)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    // The bitwise OR makes both setters run even when one fails, and the result is zero only if
    // both return zero.
    return RFIC_API_SetTxLowLpf(device, tx_bandwidth, 1) | RFIC_API_SetRxLowLpf(device, rx_bandwidth, 0);
}

// Runs the full register set-up when cold is non-zero; a warm start keeps the chip's settings and
// only clears a loopback that is still on. Returns 0, or -1 at the first failing step, with the
// earlier steps left applied.
int RFIC_APP_InitIdu(int device, int cold)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    debug(">>>>> RFIC_APP_InitIdu deviceIndex=%d int Cold=%d\r\n", device, cold);
    RFIC_API_InitShadow(device);
    synth_programmed = 0;
    if (cold != 0) {
        // Both keys are taken from the freshly initialised shadow before the soft reset step runs,
        // then written back by RFIC_API_SetKeys.
        uint8_t k39 = uint8_t(RFIC_API_ReadShadowRegister(device, 39));
        uint8_t k40 = uint8_t(RFIC_API_ReadShadowRegister(device, 40));
        // The lambdas capture nothing, which lets them convert to plain function pointers; the
        // keys are passed to every step although one uses them. Each failure text needs exactly
        // one %s, because it is used as the log format. The steps run in table order, with the
        // reset first.
        const struct Step {
            const char *failure;
            int (*run)(int device, uint8_t k39, uint8_t k40);
        } steps[] = {
            {"ERROR in RFIC_API_SetSoftReset: RFIC Errorcode=%s\n", [](int d, uint8_t, uint8_t) { return RFIC_API_SetSoftReset(d); }},
            {"ERROR in RFIC_API_SetKeys: RFIC Errorcode=%s\n", [](int d, uint8_t a, uint8_t b) { return RFIC_API_SetKeys(d, a, b); }},
            {"ERROR in RFIC_API_SetTxLowPower: RFIC Errorcode=%s\n", [](int d, uint8_t, uint8_t) { return RFIC_API_SetTxLowPower(d, 0); }},
            {"ERROR in RFIC_API_SetRxLowPower: RFIC Errorcode=%s\n", [](int d, uint8_t, uint8_t) { return RFIC_API_SetRxLowPower(d, 0); }},
            {"ERROR in RFIC_API_SetRfSynthPower: RFIC Errorcode=%s\n", [](int d, uint8_t, uint8_t) { return RFIC_API_SetRfSynthPower(d, 3); }},
            {"ERROR in RFIC_API_SetRxTxSynthPower: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetRxTxSynthPower(d, 25, 4); }},
            {"ERROR in RFIC_APP_InitFilters: RFIC Errorcode=%s\n", [](int d, uint8_t, uint8_t) { return RFIC_APP_InitFilters(d, 0, 0); }},
            {"ERROR in RFIC_API_SetMppSelectOut: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetMppSelectOut(d, 4, 1, 1); }},
            {"ERROR in RFIC_API_SetSynthAlc for RF Synth: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetSynthAlc(d, RF, 3); }},
            {"ERROR in RFIC_API_SetSynthAlc for RXTX Synth: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetSynthAlc(d, RXTX, 3); }},
            {"ERROR in RFIC_API_SetSynthCpCurrent for RF Synth: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetSynthCpCurrent(d, RF, 1); }},
            {"ERROR in RFIC_API_SetSynthCpCurrent for RFTX Synth: RFIC Errorcode=%s\n",
             [](int d, uint8_t, uint8_t) { return RFIC_API_SetSynthCpCurrent(d, RXTX, 1); }},
            {"%s\n", [](int d, uint8_t, uint8_t) { return RFIC_API_SetLoopBack(d, 0, 0, 0); }},
        };
        for (const Step &s : steps) {
            int status = s.run(device, k39, k40);
            if (status != RFIC_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                log_err(s.failure, text(status));
#pragma GCC diagnostic pop
                return -1;
            }
        }
    }
    // Also checked after a warm start, where the step table did not run and a loopback may have
    // survived.
    if (RFIC_API_GetBcLoopBackStatus(device) == 1) {
        int status = RFIC_API_SetLoopBack(device, 0, 0, 0);
        if (status != RFIC_OK) {
            log_err("%s\n", text(status));
            return -1;
        }
    }
    debug(">>>> RFIC_APP_InitIdu: RFIC Powered up deviceIndex=%d\n\r", device);
    return 0;
}

// Splits the frequency into the dividers R, P, S2 and S1. With ref 40000 and frequency 351100: R =
// 16, x = 16 x 351152 x 24 = 134842368, P = x / 1280000 = 105, and rem = 3371059 - 3360000 =
// 11059. S2 counts the whole 2000s in rem, here 5, and S1 is 1 because the remaining 1059 is above
// 999.
int RFIC_APP_SetSynthVariablesIdu(int device, int synth, int frequency)
{
    uint32_t ref = 0;
    // A clock below 2500 would make R zero, and one below 1000 would also make the later division
    // by ref / 1000 a division by zero.
    if (INVENTORY_get_rfic_ref_clock(&ref) != 0 || ref < 2500) {
        MK_LogUnexpected("RFIC", "INVENTORY_get_rfic_ref_clock(&refClock)", __LINE__);
        return -1;
    }
    uint32_t r = uint16_t(ref / 2500);
    uint32_t x = r * (uint32_t(frequency) + 52) * 24;
    uint32_t p = uint16_t(x / (ref * 32));
    uint32_t rem = x / (ref / 1000) - p * 32000;
    uint32_t s2 = uint8_t(rem / 2000);
    uint32_t s1 = rem % 2000 > 999 ? 1 : 0;
    debug(">>>> In RFIC_APP_SetSynthVariablesIdu synthesizer=%d deviceIndex=%d frequency=%d R=%d P=%d S2=%d S1=%d\r\n",
          synth, device, frequency, int(r), int(p), int(s2), int(s1));
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    if (RFIC_API_SetSynthR(device, synth, int(r)) != RFIC_OK || RFIC_API_SetSynthP(device, synth, int(p)) != RFIC_OK ||
        RFIC_API_SetSynthS1S2(device, synth, int(s1), int(s2)) != RFIC_OK)
        return -1;
    return 0;
}

// Finds the first locking band from highest downwards. A finished scan without a lock is still a
// success: it returns 0 with *band = -1, so callers must test both. -1 is returned when three
// scans were each broken off by a failed band write, and *band is then left untouched. The vco
// argument serves the log text alone.
int RFIC_APP_FindMinBand(int device, int synth, int highest, int *band, int vco)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    for (int t = 0; t < SCAN_TRIES; t++) {
        bool broken = false;
        for (int b = highest; b >= 0; b--) {
            int locked = try_band(device, synth, b);
            if (locked < 0) {
                // A failed write says nothing about locking, so the whole scan restarts from
                // highest instead of counting this band as unlocked.
                broken = true;
                break;
            }
            if (locked == 1) {
                *band = b;
                debug(">>>> RFIC_APP_FindMinBand: Found minband=%d\r\n", b);
                return 0;
            }
        }
        if (!broken) {
            debug("NOTE: in RFIC_APP_FindMinBand: Found no minband in VCO=%d\r\n", vco);
            *band = -1;
            return 0;
        }
    }
    return -1;
}

// Follows the unbroken run of locking bands down from start, which the caller has already seen
// lock and which is not tried again. With start 20, bands 19 to 14 locking and 13 not, the result
// is 14. The chip is then left on band 13, so the caller must program the band it wants.
int RFIC_APP_FindMaxBand(int device, int synth, int start, int *band)
{
    // Band 0 has nothing below it, so the run ends where it starts.
    if (start == 0) {
        *band = 0;
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    for (int t = 0; t < SCAN_TRIES; t++) {
        // Reset for each attempt, so a broken scan leaves no partial result behind.
        int result = start;
        bool broken = false;
        for (int b = start - 1; b >= 0; b--) {
            int locked = try_band(device, synth, b);
            if (locked < 0) {
                broken = true;
                break;
            }
            if (locked == 0)
                break;
            result = b;
        }
        if (!broken) {
            debug(">>>> RFIC_APP_FindMaxBand: Found MaxBand = %d\n\r", result);
            *band = result;
            return 0;
        }
    }
    return -1;
}

// Tries VCOs 5 to 8 for RF, or makes one pass for RXTX, and accepts the first with at least two
// adjoining locking bands. A VCO with no lock or too narrow a run leads to the next one, whereas a
// failed register access ends the search with -1.
int RFIC_APP_SearchVcoAndBands(int device, int synth, int frequency)
{
    // This check also guards the vco_data index below.
    if (!valid_synth(synth)) {
        log_err("ERROR in RFIC_APP_SearchVcoAndBands: Invalid synthesizer=%d, deviceIndex=%d\n", synth, device);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    if (RFIC_APP_SetSynthVariablesIdu(device, synth, frequency) != 0) {
        log_err("ERROR in RFIC_APP_SearchVcoAndBands: failed to RFIC_APP_SetSynthVariablesIdu!!\n");
        return -1;
    }
    VcoData &rec = vco_data[synth];
    // Cleared before scanning, so a search that finds no usable VCO is shown by the dump as having
    // none selected.
    rec.valid = 0;
    for (int vco = FIRST_VCO;; vco++) {
        // The value recorded and logged for RXTX, where no VCO is selected on the chip.
        int used = 1;
        if (synth == RF) {
            int status = RFIC_API_SetSynthVco(device, vco);
            if (status != RFIC_OK) {
                log_err("ERROR in RFIC_APP_SearchVcoAndBands: failed to RFIC_API_SetSynthVco=%d!! \n\rRFIC Errorcode=%s\n",
                        vco, text(status));
                return -1;
            }
            used = vco;
        }
        int lower = -1;
        if (RFIC_APP_FindMinBand(device, synth, synth == RF ? RF_TOP_BAND : RXTX_TOP_BAND, &lower, used) != 0) {
            debug("WARNING in RFIC_APP_SearchVcoAndBands: failed to RFIC_APP_FindMinBand in VCO=%d\n", used);
            return -1;
        }
        if (lower >= 0) {
            int upper = 0;
            if (RFIC_APP_FindMaxBand(device, synth, lower, &upper) != 0) {
                log_err("ERROR in RFIC_APP_SearchVcoAndBands: failed to RFIC_APP_FindMaxBand!!\n");
                return -1;
            }
            // A single locking band is refused, as it would leave no neighbouring band that locks.
            if (lower - upper + 1 > 1) {
                rec.valid = 1;
                rec.frequency = uint32_t(frequency);
                rec.numVco = uint32_t(used);
                rec.lowerBand = uint32_t(lower);
                rec.upperBand = uint32_t(upper);
                rec.numBands = uint32_t(lower - upper + 1);
                // The middle of the run, rounded towards lowerBand: 20 and 14 give 20 - 6 / 2 =
                // 17, while 20 and 15 give 20 - 5 / 2 = 18.
                rec.seletedBand = uint32_t(lower - (lower - upper) / 2);
                debug(">>>> RFIC_APP_SearchVcoAndBands :Select Band %d \r\n", int(rec.seletedBand));
                // The scans leave the chip on the last band they tried, so the chosen one has to
                // be written again.
                int status = RFIC_API_SetSynthBand(device, synth, int(rec.seletedBand));
                if (status != RFIC_OK) {
                    log_err("ERROR in RFIC_APP_SearchVcoAndBands: failed to RFIC_API_SetSynthBand!! RFIC Errorcode=%s\n",
                            text(status));
                    return -1;
                }
                return 0;
            }
            debug("WARNING in RFIC_APP_SearchVcoAndBands: Not enough bands in VCO=%d \n", used);
        }
        if (synth == RXTX || vco + 1 > LAST_VCO) {
            log_err("ERROR in RFIC_APP_SearchVcoAndBands: failed to find working VCO!!\n");
            return -1;
        }
    }
}

// Tunes one synthesizer and returns 0 or -1; a frequency already in force counts as success
// without touching the chip. The order matters: lock detect and the VTUNE range must be set before
// the search, because try_band judges bands by the lock bit.
int RFIC_APP_SetSynthFrequency(int device, int synth, int frequency)
{
    int status = check_frequency(device, synth, frequency);
    if (status == RFIC_SAME_FREQUENCY) {
        debug(">>>> In RFIC_APP_SetSynthFrequency deviceIndex=%d synth=%d Msg=%s\r\n", device, synth, text(status));
        std::lock_guard<std::recursive_mutex> lock(chip_m);
        // RFIC_APP_InitIdu clears the flag even on a warm start, so a skipped tuning has to set it
        // again.
        synth_programmed = 1;
        return 0;
    }
    if (status != RFIC_OK) {
        log_err("ERROR in RFIC_APP_SetSynthFrequency: RFIC Errorcode=%s ifFreq=%d Synth=%d\n", text(status), frequency,
                synth);
        return -1;
    }
    int celsius = RFIC_HOST_GetTemperature(device);
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    // The lock status is read per device, not per synthesizer, so lock detect is first pointed at
    // the one being tuned.
    int ld_mode = synth == RF ? 0 : 1;
    status = RFIC_API_SetSynthLockDetect(device, ld_mode);
    if (status != RFIC_OK) {
        log_err("ERROR in RFIC_API_SetSynthLockDetect: RFIC Errorcode=%s\n", text(status));
        return -1;
    }
    if (celsius == TEMPERATURE_FAILED) {
        log_err("ERROR in RFIC_APP_SetSynthFrequency: Could not read Temperature from DB, deviceIndex=%d", device);
        return -1;
    }
    debug(">>>> In RFIC_APP_SetSynthFrequency set ldMode=%d and tempC =%d - deviceIndex=%d \r\n", ld_mode, celsius,
          device);
    vco_data[synth].tempC = celsius;
    uint16_t limits = RFIC_APP_VtuneLimits(celsius);
    debug(">>>> In RFIC_APP_SetSynthFrequency vtune limits URD =%d LRD = %d - deviceIndex=%d \r\n", limits >> 8,
          limits & 0xFF, device);
    // The last argument switches the gate on for the search; the same limits are written with 0
    // once a band is chosen.
    status = RFIC_API_SetSynthVtuneRange(device, synth, limits, 1);
    if (status != RFIC_OK) {
        log_err("ERROR in RFIC_API_SetSynthVtuneRange: RFIC Errorcode=%s\n", text(status));
        return -1;
    }
    if (RFIC_APP_SearchVcoAndBands(device, synth, frequency) != 0) {
        log_err("ERROR in RFIC_APP_SearchVcoAndBands!!\n");
        return -1;
    }
    status = RFIC_API_SetSynthVtuneRange(device, synth, limits, 0);
    if (status != RFIC_OK) {
        log_err("ERROR in RFIC_API_SetSynthVtuneRange: RFIC Errorcode=%s\n", text(status));
        return -1;
    }
    debug(">>>> In RFIC_APP_SetSynthFrequency URD/LRD gate disabled - deviceIndex=%d \r\n", device);
    // Mode 2 makes lock detect cover both synthesizers again after the search.
    status = RFIC_API_SetSynthLockDetect(device, 2);
    if (status != RFIC_OK) {
        log_err("ERROR in RFIC_API_SetSynthLockDetect: RFIC Errorcode=%s\n", text(status));
        return -1;
    }
    debug(">>>> In RFIC_APP_SetSynthFrequency Set LD to RF && RXTX - deviceIndex=%d \r\n", device);
    // Saved only after all steps have succeeded, so a request that failed is tried again and not
    // skipped as the same frequency.
    RFIC_API_SetIfFrequency(device, synth, frequency);
    synth_programmed = 1;
    return 0;
}

int RFIC_APP_SetIflLoopback(int device, int on)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    // The IF loopback uses mode 2 and the base band loopback mode 1 of the same argument;
    // switching either off passes the same zeros as start-up does.
    return RFIC_API_SetLoopBack(device, on ? 2 : 0, 0, 0) != RFIC_OK ? -1 : 0;
}

int RFIC_APP_SetBaseBandLoopBack(int device, int on)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    // Only a failure to switch on is logged; a failure to switch off shows in the return value
    // alone.
    if (RFIC_API_SetLoopBack(device, on ? 1 : 0, 0, 0) != RFIC_OK) {
        if (on)
            log_err("ERROR in RFIC_APP_SetBaseBandLoopBack: Failed to RFIC_API_SetLoopBack!!");
        return -1;
    }
    return 0;
}

// Prints the shadow copy for kind 0 and the scan-mode values for any other kind, ten registers to
// a row.
int RFIC_APP_DumpApiRegMemory(int device, int kind)
{
    if (device > 0) {
        log_err("ERROR in RFIC_APP_DumpApiMemory: Unknown deviceIndex=%d\n", device);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    for (int r = 0; r < RFIC_NUM_REGS; r++) {
        if (r % 10 == 0)
            CMD_printf(r < 16 ? "\r\n0x%x  :  " : "\r\n0x%x :  ", r);
        int v = kind == 0 ? RFIC_API_ReadShadowRegister(device, r) : RFIC_API_ReadScanModeRegister(device, r);
        CMD_printf(v < 16 ? "0%x  " : "%x  ", v);
    }
    CMD_printf("\r\n");
    return 0;
}

// Captures the registers through scan mode, restores the chip from the shadow, reports the lock
// state and prints the capture. The reload comes before the lock check, which would otherwise not
// reflect the restored settings.
int RFIC_APP_ScanMode(int device)
{
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    RFIC_API_SetBcScanModeEnable(device, 1);
    if (RFIC_API_SetRficScanModeEnable(device) != RFIC_OK)
        return -1;
    if (RFIC_API_SendScanModeClk(device, 31) != 0)
        return -1;
    RFIC_API_SetBcScanModeEnable(device, 0);
    // The flag changes the message, not the action: the reload follows in both cases.
    if (synth_programmed != 0)
        CMD_printf("\r\nReloading RFIC register with values from Shadow: deviceIndex=%d\r\n", device);
    else
        CMD_printf("\r\nWARNING: Reloading RFIC register with values from Shadow that may not be valid: deviceIndex=%d\r\n",
                   device);
    RFIC_API_PostScanModeReloadRficRegisters(device);
    RFIC_HOST_Delay(BAND_SETTLE_US);
    CMD_printf("\r\nThe RFIC Synthesizer(deviceIndex=%d) = ", device);
    CMD_printf("%s\r\n", RFIC_API_GetSynthLockStatus(device) == 1 ? "LOCKED" : "UNLOCKED");
    // Fetches the captured values that the dump with kind 1 then reads.
    RFIC_API_GetScanModeRegFromBc(device);
    return RFIC_APP_DumpApiRegMemory(device, 1);
}

// Prints the stored search records without reading the chip, so it shows what the last search
// chose and not the present lock state.
int RFIC_API_DumpMemory(int device)
{
    if (device > 0) {
        log_err("ERROR in RFIC_API_DumpMemory: Unknown deviceIndex=%d\n", device);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(chip_m);
    for (int s = RF; s <= RXTX; s++) {
        CMD_printf(s == RF ? "RF Synth:\r\n" : "\r\nRXTX Synth:\r\n");
        const VcoData &d = vco_data[s];
        if (d.valid == 0) {
            CMD_printf("No VCO selected!!!!\r\n");
            continue;
        }
        CMD_printf("deviceIndex=%d\r\n", device);
        CMD_printf("frequency=%u\r\n", d.frequency);
        CMD_printf("numVco=%d\r\n", int(d.numVco));
        CMD_printf("tempC=%d\r\n", d.tempC);
        CMD_printf("lowerBand=%d\r\n", int(d.lowerBand));
        CMD_printf("upperBand=%d\r\n", int(d.upperBand));
        CMD_printf("numBands=%d\r\n", int(d.numBands));
        CMD_printf("seletedBand=%d\r\n", int(d.seletedBand));
    }
    return 0;
}
