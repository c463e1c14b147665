// The radio framer: loss of frame, the B1 parity counters of the radio frame turned into a
// bit-error-ratio index and alarms, G.826-style PM and the far end's link id.
//
// The BER window holds the errors and byte counts (kilobytes) of the last 20 seconds. While
// errors are seen the ratio is taken over the window; through an error-free period the byte
// count keeps growing, so a clean link's index improves with time. The PM state counts a
// second as severely errored above 2399 B1 errors or with LOF; ten such seconds in a row
// make the link unavailable (and are taken back from ES and SES), ten good seconds in a row
// make it available again (and are taken back from UAS).
//
// The live PM state, its saved copy and the BER window are used by the compute, the PM
// interval callbacks and the debug hook; they sit under one mutex of this file, a leaf that
// is never held across an engine call.
#include "Framer/Framer.h"

#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_framer.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Turns one-second hardware readings into a bit-error-ratio index, performance records and alarms.
// FRAMER_compute drives it: it merges the LOF status with the latch, feeds the B1 errors to
// FRAMER_PM_second, writes the result to the 15-minute record, then gets an index from the
// 20-second window and sets the alarms from it. When a 15-minute interval ends, its counters are
// added to the day's record, and the interval's init hook starts the live state afresh. The PM
// debug mode swaps in made-up counters and sets the real ones aside until it is switched off. Link
// ids are compared apart from this, when the far end's id arrives.
const char *const FRAMER = "framer";
const char *const LINK_ID = "link-id";
const char *const EXCESSIVE_BER_THRESHOLD = "radio-excessive-ber-threshold";
const char *const SIGNAL_DEGRADE_THRESHOLD = "radio-signal-degrade-threshold";
const char *const RADIO_BER = "radio-ber";
const char *const RADIO_DIGITAL_LOOPBACK = "radio-digital-loopback";
const char *const FRAMER_PM_DEBUG = "framer-PM-debug";
const char *const RADIO_PM_15MIN_INTERVAL = "radio-pm-15min-interval";
const char *const RADIO_PM_24HOUR_INTERVAL = "radio-pm-24hour-interval";
const char *const RADIO_LOF = "radio-lof";
const char *const RADIO_LINK_ID_MISMATCH = "radio-link-id-mismatch";
const char *const RADIO_SIGNAL_DEGRADE = "radio-signal-degrade";
const char *const RADIO_EXCESSIVE_BER = "radio-excessive-ber";
const char *const STD_TRAP_LINK_UP = "std-trap-link-up";
const char *const STD_TRAP_LINK_DOWN = "std-trap-link-down";
const char *const SNMP_PATH = "/management/mng-protocols/snmp";
const char *const LINK_TRAPS_ADMIN = "/management/mng-protocols/snmp/snmp-link-state-traps-admin";

constexpr uint32_t STBY_RADIO_CFG_PARAM = 0x1000;
constexpr uint32_t LINK_TRAP_ALARM_FLAGS = 0x15;
constexpr uint32_t ENABLE = 2;
constexpr uint32_t PM_DEBUG_ON = 2;
constexpr uint32_t PM_DEBUG_OFF = 3;
constexpr uint32_t COOKIE_REMOTE_LINK_ID = 1;
constexpr uint32_t DEBUG_COMPUTE = 0x40000000;

constexpr int BER_WINDOW = 20;
// A reset fills the window as if 20 clean seconds of 1000 kilobytes had passed. The total of 20000
// makes an error-free link start at index 10 and not at the worst value.
constexpr uint32_t BER_RESET_BYTES = 1000;
// BER indexes run opposite to quality: 2 is the worst ratio, 1e-3, and 16 stands for no errors.
// Alarm tests therefore fire on low values.
constexpr int BER_LOF = 2;
constexpr int BER_NONE = 16;
constexpr uint32_t SES_ERRORS = 2399;  // more B1 errors in a second make it severely errored
constexpr uint32_t AVAILABILITY_RUN = 10;
constexpr uint32_t MAX_15MIN = 900;
constexpr uint32_t MAX_UAS_24H = 86400;
constexpr int PM_RECORD = 16;
constexpr int PM_15MIN_RECORDS = 96;
constexpr int DEFAULT_EXBER_THRESHOLD = 2;
constexpr int DEFAULT_SD_THRESHOLD = 3;

// Word order inside a PM record. record_of, the text view, the column view and the stored records
// all depend on it.
enum { W_ES, W_SES, W_BBE, W_UAS };

struct FRAMER_PM_DATA {
    uint32_t w[4];
};

// A ring of the last seconds: position is the slot to be overwritten next, which is the oldest
// one. acc_errors is the sum of the ring, while acc_bytes is the sum of the ring only while there
// are errors; otherwise it runs on beyond 20 seconds.
struct BER_WINDOW_STATE {
    uint32_t errors[BER_WINDOW];
    uint32_t bytes[BER_WINDOW];
    int position;
    uint32_t acc_errors;
    uint32_t acc_bytes;
};

std::mutex state_mutex;  // the live PM state, its saved copy and the BER window
FRAMER_PM_STATE pm_live;
FRAMER_PM_STATE pm_saved;
BER_WINDOW_STATE ber;
// Outside the mutex because the interrupt path sets it; compute takes and clears it in one
// exchange.
std::atomic<int> lof_latch{0};
// The far end's first link id after start only arms the comparison.
std::atomic<bool> link_id_armed{false};

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Framer", call, line); }

// Recognisable counters for the PM debug mode; ES starts at 0 and the link counts as available.
FRAMER_PM_STATE debug_values()
{
    FRAMER_PM_STATE s;
    s.ses = 10;
    s.bbe = 100;
    s.uas = 1000;
    return s;
}

FRAMER_PM_DATA record_of(const FRAMER_PM_STATE &s) { return {{s.es, s.ses, s.bbe, s.uas}}; }

// Writes the four words as 16 bytes, the PM_RECORD size given to the engine. decode must stay its
// exact mirror, because the 24-hour records are persistent.
void encode(const FRAMER_PM_DATA &r, uint8_t *out)
{
    for (int i = 0; i < 4; i++)
        be_put32(out + 4 * i, r.w[i]);
}

FRAMER_PM_DATA decode(const void *in)
{
    FRAMER_PM_DATA r;
    for (int i = 0; i < 4; i++)
        r.w[i] = be_get32(static_cast<const uint8_t *>(in) + 4 * i);
    return r;
}

// The caller must hold state_mutex, which is not recursive; ber_reset is the entry for callers
// without it.
void ber_reset_locked()
{
    ber.position = 0;
    ber.acc_errors = 0;
    ber.acc_bytes = 0;
    for (int i = 0; i < BER_WINDOW; i++) {
        ber.errors[i] = 0;
        ber.bytes[i] = BER_RESET_BYTES;
        ber.acc_bytes += BER_RESET_BYTES;
    }
}

void ber_reset()
{
    std::lock_guard<std::mutex> g(state_mutex);
    ber_reset_locked();
}

uint32_t clamp(uint32_t v, uint32_t max) { return v > max ? max : v; }

}  // namespace

// The pending values make a change of availability reversible. While available they hold ES and
// BBE as of the last good second, so a run of severe seconds can be undone. While unavailable they
// collect what the good seconds would add, to be committed only if ten come in a row. The caller
// guards the state if it is shared.
void FRAMER_PM_second(FRAMER_PM_STATE *state, uint32_t errors, int lof)
{
    FRAMER_PM_STATE &s = *state;
    bool severe = errors > SES_ERRORS || lof;
    if (s.available) {
        // A good second ends the run and moves the fallback point forward. From here on, earlier
        // severe seconds stay counted in ES and SES.
        if (!severe) {
            s.run_length = 0;
            s.bbe += errors;
            s.pending_bbe = s.bbe;
            if (errors > 0)
                s.es++;
            s.pending_es = s.es;
        } else {
            // Severe seconds count at once, and their B1 errors are left out of BBE. With ES 5,
            // SES 0 and UAS 0, ten of them reach ES 15 and SES 10; the tenth then puts ES back to
            // 5 and SES to 0 and makes UAS 10.
            s.run_length++;
            s.es++;
            s.ses++;
            if (s.run_length >= AVAILABILITY_RUN) {
                // The ten seconds count only as unavailable.
                s.available = 0;
                s.es = s.pending_es;
                s.bbe = s.pending_bbe;
                s.uas += AVAILABILITY_RUN;
                s.ses = s.ses >= AVAILABILITY_RUN ? s.ses - AVAILABILITY_RUN : 0;
                s.run_length = 0;
            }
        }
    } else if (severe) {
        // One severe second breaks the recovery: the pending values fall back to the committed
        // ones, so the good seconds before it remain unavailable time only.
        s.run_length = 0;
        s.pending_es = s.es;
        s.pending_bbe = s.bbe;
        s.uas++;
    } else {
        // The second counts as unavailable for now. With UAS 10 and ES 5, ten good seconds, two of
        // them with 3 errors each, reach UAS 20; the tenth puts UAS back to 10, makes ES 7 and
        // adds 6 to BBE.
        s.run_length++;
        s.uas++;
        s.pending_bbe += errors;
        if (errors > 0)
            s.pending_es++;
        if (s.run_length >= AVAILABILITY_RUN) {
            // The ten seconds count as available.
            s.available = 1;
            s.es = s.pending_es;
            s.bbe = s.pending_bbe;
            s.uas = s.uas >= AVAILABILITY_RUN ? s.uas - AVAILABILITY_RUN : 0;
            s.run_length = 0;
        }
    }
    // BBE is a count of errors, not of seconds, so the limit of 900 seconds does not apply to it.
    s.es = clamp(s.es, MAX_15MIN);
    s.ses = clamp(s.ses, MAX_15MIN);
    s.uas = clamp(s.uas, MAX_15MIN);
    s.pending_es = clamp(s.pending_es, MAX_15MIN);
}

namespace {

// The value and the success of the read are returned apart, so callers can stop on a failed read
// and not mistake it for debug mode off.
uint32_t pm_debug(ENTITY_ID id, bool *ok)
{
    uint32_t value = PM_DEBUG_OFF;
    *ok = DM_IntGetByName(id, FRAMER_PM_DEBUG, 0, &value, DO_DEF) == OK;
    if (!*ok)
        log_unexpected("DM_IntGetByName(id, FRAMER_PM_DEBUG, 0, &DebugStatus, DO_DEF)", __LINE__);
    return value;
}

// A failed write is only logged. The index is returned all the same, so the alarms of this second
// still follow the measured value.
int set_ber(ENTITY_ID id, int index, const char *error)
{
    if (DM_IntSetByName(id, RADIO_BER, 0, uint32_t(index), DO_DEF) != OK)
        log_err("%s", error);
    return index;
}

// Puts one second into the window, writes the resulting index to "radio-ber" and returns it. Sums
// are copied out under the lock and the parameter is written after it is released.
int calculate_ber(ENTITY_ID id, uint32_t errors, uint32_t bytes, bool lof)
{
    if (lof) {
        // Error counts from before the loss must not weigh on the estimate once the frame is back,
        // so the window starts again.
        ber_reset();
        return set_ber(id, BER_LOF,
                       "Error - FRAMER in FRAMER_Calculate_BER() in LOF state failed to assign 1e-03 into BER\n");
    }
    uint32_t acc_errors = 0, acc_bytes = 0;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        ber.errors[ber.position] = errors;
        ber.bytes[ber.position] = bytes;
        ber.position = (ber.position + 1) % BER_WINDOW;
        uint64_t sum = 0;
        for (uint32_t e : ber.errors)
            sum += e;
        ber.acc_errors = uint32_t(sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : sum);
        // The first error drops the long clean history and takes only the window's bytes. With 60
        // kilobytes a second, one error gives 1200 / 1 and index 9, however long the link was
        // clean before. When that error leaves the ring, the count grows on from 1200 and not from
        // the old total. Both sums stop at the 32-bit maximum and do not wrap.
        if (ber.acc_errors > 0) {
            uint64_t window = 0;
            for (uint32_t b : ber.bytes)
                window += b;
            ber.acc_bytes = uint32_t(window > 0xFFFFFFFFu ? 0xFFFFFFFFu : window);
        } else {
            uint64_t grown = uint64_t(ber.acc_bytes) + bytes;
            ber.acc_bytes = uint32_t(grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : grown);
        }
        acc_errors = ber.acc_errors;
        acc_bytes = ber.acc_bytes;
    }
    if (acc_errors > 0)
        return set_ber(id, FRAMER_CalculateHighBER(acc_errors, acc_bytes),
                       "Error - FRAMER in FRAMER_Calculate_BER() assignment of High BER value in param failed\n");
    return set_ber(id, FRAMER_CalculateLowBER(acc_bytes),
                   "Error - FRAMER in FRAMER_Calculate_BER() assignment of Low BER value in param failed\n");
}

// 1 while the SNMP module sends link-state traps; a unit without it sends them.
bool link_traps_enabled()
{
    ENTITY_ID snmp = 0;
    if (DM_EntityFind(SNMP_PATH, &snmp) != OK)
        return true;
    uint32_t admin = ENABLE;
    // A setting that cannot be read counts as enabled, so link traps are not lost to a read error.
    if (DM_IntGet(LINK_TRAPS_ADMIN, &admin, DO_DEF) != OK)
        return true;
    return admin == ENABLE;
}

int set_alarm(ENTITY_ID id, const char *name, int state, const char *call, int line)
{
    if (DM_AlarmSetByName(id, name, 1, state) != OK)
        return log_unexpected(call, line);
    return OK;
}

// A macro, so that the log shows the alarm's constant name and the line of the call; inside
// set_alarm both would be the same for every alarm.
#define ALARM(id, name, state) set_alarm(id, name, state, "DM_AlarmSetByName(id, " #name ", 0, " #state ", NULL, NULL, NULL)", __LINE__)

// A failed read gives the fallback, so the BER alarms are still evaluated this second.
int threshold(ENTITY_ID id, const char *name, int fallback, const char *error)
{
    uint32_t value = 0;
    if (DM_IntGetByName(id, name, 0, &value, DO_DEF) != OK) {
        log_err("%s", error);
        return fallback;
    }
    return int(value);
}

// Each reading has its own success flag, and a failed one skips only the steps that need it.
// Without the LOF status the PM second still runs on the latch alone, but BER from the counters
// and all alarms are left as they were. Without the B1 counters, the LOF alarm and the link traps
// are still updated.
int FRAMER_compute(ENTITY_ID id)
{
    uint8_t lof_status = 0;
    bool lof_read = HW_API_FRAMER_get_LOF_status(&lof_status) == OK;
    if (!lof_read)
        log_err("Error - FRAMER FRAMER_compute() failed to read LOF status from FPGA\n");
    // Read and cleared at once: a latch set between the two is not lost.
    bool latched = lof_latch.exchange(0) != 0;
    bool lof = latched || (lof_read && lof_status != 0);

    uint16_t raw_bytes = 0, errors = 0;
    bool bytes_read = HW_API_FRAMER_get_b1_bytes_count(&raw_bytes) == OK;
    if (!bytes_read)
        log_err("Error - FRAMER in FRAMER_compute() failed to read B1 bytes counter from FPGA\n");
    bool errors_read = HW_API_FRAMER_get_b1_error_count(&errors) == OK;
    if (!errors_read)
        log_err("Error - FRAMER in FRAMER_compute() failed to read B1 error from FPGA\n");
    // The BER code works in kilobytes: a count of 61440 becomes 60, and the 16-bit counter can
    // give at most 63. Remainders under 1024 are dropped.
    uint32_t bytes = uint32_t(raw_bytes) >> 10;

    bool ok = false;
    uint32_t debug = pm_debug(id, &ok);
    if (!ok)
        return ERROR;
    // In debug mode the live counters are artificial and must not advance. A second whose errors
    // could not be read is left out altogether, neither good nor severe.
    if (debug == PM_DEBUG_OFF && errors_read) {
        uint8_t rec[PM_RECORD];
        {
            std::lock_guard<std::mutex> g(state_mutex);
            FRAMER_PM_second(&pm_live, errors, lof ? 1 : 0);
            // The record is built under the lock, so its four counters belong together; the engine
            // is called after the lock is released.
            encode(record_of(pm_live), rec);
        }
        if (DM_PMSetByName(id, RADIO_PM_15MIN_INTERVAL, rec) != OK)
            return log_unexpected("DM_PMSetByName(id, RADIO_PM_15MIN_INTERVAL,&PM.Current)", __LINE__);
    }

    int index = 0;
    bool have_index = false;
    // While the mate module returns 0 here the counters are not evaluated: the window is reset
    // every second and the index reads "no errors". With 16 the tests below clear both BER alarms.
    if (MATE_IDU_is_acm_switch_allowed() == 0) {
        ber_reset();
        if (DM_IntSetByName(id, RADIO_BER, 0, BER_NONE, DO_DEF) != OK)
            log_err("Error - FRAMER_compute() assignment of 0 value in param failed\n");
        index = BER_NONE;
        have_index = true;
    } else if (lof_read && bytes_read && errors_read) {
        index = calculate_ber(id, errors, bytes, lof);
        have_index = true;
    }
    DM_LogMsg(id, DEBUG_COMPUTE, "FRAMER: lof %d errors %u bytes %u index %d\n", lof ? 1 : 0, unsigned(errors),
              unsigned(bytes), index);
    // With the LOF status unknown, raising or clearing alarms would be a guess, so they keep their
    // state.
    if (!lof_read)
        return OK;

    bool traps = link_traps_enabled();
    // A lost frame covers the BER alarms, so both are cleared and only RADIO_LOF stays. The two
    // link traps are set as opposites, one raised and the other cleared.
    if (lof) {
        if (ALARM(id, RADIO_LOF, ALARM_RAISE) != OK)
            return ERROR;
        if (traps && (ALARM(id, STD_TRAP_LINK_DOWN, ALARM_RAISE) != OK || ALARM(id, STD_TRAP_LINK_UP, ALARM_CLEAR) != OK))
            return ERROR;
        if (ALARM(id, RADIO_EXCESSIVE_BER, ALARM_CLEAR) != OK || ALARM(id, RADIO_SIGNAL_DEGRADE, ALARM_CLEAR) != OK)
            return ERROR;
        return OK;
    }
    if (traps && (ALARM(id, STD_TRAP_LINK_UP, ALARM_RAISE) != OK || ALARM(id, STD_TRAP_LINK_DOWN, ALARM_CLEAR) != OK))
        return ERROR;
    if (ALARM(id, RADIO_LOF, ALARM_CLEAR) != OK)
        return ERROR;
    // Without a fresh index the two BER alarms keep their last state.
    if (!(bytes_read && errors_read) || !have_index)
        return OK;
    int exber = threshold(id, EXCESSIVE_BER_THRESHOLD, DEFAULT_EXBER_THRESHOLD,
                          "Error - FRAMER in FRAMER_compute() failed to get Excessive BER param's value\n");
    int sd = threshold(id, SIGNAL_DEGRADE_THRESHOLD, DEFAULT_SD_THRESHOLD,
                       "Error - FRAMER in FRAMER_compute() failed to get Siganl Degrade param's value\n");
    // At most one of the two BER alarms is left raised, the more serious one winning. The degrade
    // setting is numbered two below the BER index: its default 3 means 1e-6, which is index 5.
    // Index 5 gives 5 - 2 = 3, not above 3, and raises the alarm; index 6 gives 4 and clears it.
    if (index > exber) {
        if (ALARM(id, RADIO_EXCESSIVE_BER, ALARM_CLEAR) != OK)
            return ERROR;
        return ALARM(id, RADIO_SIGNAL_DEGRADE, index - 2 > sd ? ALARM_CLEAR : ALARM_RAISE);
    }
    if (ALARM(id, RADIO_EXCESSIVE_BER, ALARM_RAISE) != OK)
        return ERROR;
    return ALARM(id, RADIO_SIGNAL_DEGRADE, ALARM_CLEAR);
}

// ---------------------------------------------------------------------------------------
// PM intervals

int FRAMER_PM_15min_init(ENTITY_ID id, PARAM_BASE *, void *data)
{
    if (data != nullptr)
        std::memset(data, 0, PM_RECORD);
    bool ok = true;
    // Without a record buffer the debug parameter is not asked and the live state is reset in any
    // case.
    uint32_t debug = data != nullptr ? pm_debug(id, &ok) : PM_DEBUG_OFF;
    if (!ok)
        return ERROR;
    if (debug == PM_DEBUG_OFF) {
        std::lock_guard<std::mutex> g(state_mutex);
        // The whole state is replaced, not just the counters: the link counts as available again
        // and a run toward a change starts from zero.
        pm_live = FRAMER_PM_STATE();
    }
    return OK;
}

int FRAMER_PM_24hour_init(ENTITY_ID, PARAM_BASE *, void *data)
{
    if (data != nullptr)
        std::memset(data, 0, PM_RECORD);
    return OK;
}

// Closes a 15-minute interval. The live counters are added to the current day before the 15-minute
// record is pushed. An engine error returns at once, so the steps after it are not done.
int FRAMER_PM_15MIN_INTERVAL_expired(ENTITY_ID id, PARAM_BASE *)
{
    bool ok = false;
    uint32_t debug = pm_debug(id, &ok);
    if (!ok)
        return ERROR;
    FRAMER_PM_DATA live;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        // The compute does not write records in debug mode, so this step makes each interval
        // differ from the last: the first after switching on gives ES 1, SES 11, BBE 101 and UAS
        // 1001. The record is then written from here.
        if (debug == PM_DEBUG_ON) {
            pm_live.es++;
            pm_live.ses++;
            pm_live.bbe++;
            pm_live.uas++;
        }
        live = record_of(pm_live);
    }
    uint8_t rec[PM_RECORD];
    if (debug == PM_DEBUG_ON) {
        encode(live, rec);
        if (DM_PMSetByName(id, RADIO_PM_15MIN_INTERVAL, rec) != OK)
            return log_unexpected("DM_PMSetByName(id, RADIO_PM_15MIN_INTERVAL,&PM.Current)", __LINE__);
    }
    if (DM_PMGetByName(id, RADIO_PM_24HOUR_INTERVAL, 0, rec) != OK)
        return log_unexpected("DM_PMGetByName(id, RADIO_PM_24HOUR_INTERVAL,0,&Local_PM_Struct)", __LINE__);
    FRAMER_PM_DATA day = decode(rec);
    day.w[W_ES] += live.w[W_ES];
    day.w[W_SES] += live.w[W_SES];
    day.w[W_BBE] += live.w[W_BBE];
    // UAS is held to the 86400 seconds of a day; the other three sums have no limit here.
    day.w[W_UAS] = clamp(day.w[W_UAS] + live.w[W_UAS], MAX_UAS_24H);
    encode(day, rec);
    if (DM_PMSetByName(id, RADIO_PM_24HOUR_INTERVAL, rec) != OK)
        return log_unexpected("DM_PMSetByName(id, RADIO_PM_24HOUR_INTERVAL,&Local_PM_Struct)", __LINE__);
    if (DM_PMPushByName(id, RADIO_PM_15MIN_INTERVAL) != OK)
        return log_unexpected("DM_PMPushByName(id, RADIO_PM_15MIN_INTERVAL)", __LINE__);
    return OK;
}

// In debug mode the day is not closed; its 15-minute records (as many as are kept) and the
// day's record are printed instead.
int FRAMER_PM_24HOUR_INTERVAL_expired(ENTITY_ID id, PARAM_BASE *)
{
    bool ok = false;
    uint32_t debug = pm_debug(id, &ok);
    if (!ok)
        return ERROR;
    if (debug != PM_DEBUG_ON) {
        if (DM_PMPushByName(id, RADIO_PM_24HOUR_INTERVAL) != OK)
            return log_unexpected("DM_PMPushByName(id, RADIO_PM_24HOUR_INTERVAL)", __LINE__);
        return OK;
    }
    uint8_t rec[PM_RECORD];
    // Index 0 is the current record, as in the day lookup below. The first index the engine cannot
    // supply ends the listing.
    for (int i = 0; i < PM_15MIN_RECORDS && DM_PMGetByName(id, RADIO_PM_15MIN_INTERVAL, i, rec) == OK; i++) {
        FRAMER_PM_DATA r = decode(rec);
        std::printf("FRAMER in FRAMER_PM_24HOUR_INTERVAL_expired() parameter RADIO_PM_15MIN_INTERVAL[%d] is: ES %u, SES "
                    "%u, BBE %u, UAS %u\n",
                    i, r.w[0], r.w[1], r.w[2], r.w[3]);
    }
    if (DM_PMGetByName(id, RADIO_PM_24HOUR_INTERVAL, 0, rec) == OK) {
        FRAMER_PM_DATA r = decode(rec);
        std::printf("\nFRAMER in FRAMER_PM_24HOUR_INTERVAL_expired() parameter RADIO_PM_24HOUR_INTERVAL is: ES %u, SES "
                    "%u, BBE %u, UAS %u\n",
                    r.w[0], r.w[1], r.w[2], r.w[3]);
    }
    std::fflush(stdout);
    return OK;
}

// Text output only; a record cannot be entered as text. The last letter is X if the engine's flag
// for that record is 1 and V otherwise. Text that does not fit into len counts as an error and is
// not passed off as complete.
int FRAMER_PM_view(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir != TO_STR || text == nullptr || value == nullptr)
        return ERROR;
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return log_unexpected("DM_GetIdf(param,instance,&idf)", __LINE__);
    FRAMER_PM_DATA r = decode(value);
    int n = std::snprintf(text, size_t(len), "ES:%d, SES:%d, BBE:%d, UAS:%d, integrity:%c", int(r.w[0]), int(r.w[1]),
                          int(r.w[2]), int(r.w[3]), idf == 1 ? 'X' : 'V');
    return n >= 0 && n < len ? OK : ERROR;
}

// Columns 0 to 3 are ES, SES, BBE and UAS. The value is copied by bytes, so the destination needs
// no particular alignment.
int FRAMER_PM_view_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    if (data == nullptr || value == nullptr || column < 0 || column > 3)
        return ERROR;
    uint32_t v = decode(data).w[column];
    std::memcpy(value, &v, sizeof v);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks

int FRAMER_PM_DEBUG_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t previous = PM_DEBUG_OFF;
    // Setting the same value again must do nothing: a second "enable" would save the debug
    // counters over the real ones. The lookup comes before the lock because it calls the engine.
    if (DM_IntGetByName(id, FRAMER_PM_DEBUG, 0, &previous, DO_DEF) == OK && previous == value)
        return OK;
    std::lock_guard<std::mutex> g(state_mutex);
    if (value == PM_DEBUG_ON) {
        // Real counting stands still until debug mode ends; the saved state, with its run and
        // availability, then continues where it stopped.
        pm_saved = pm_live;
        pm_live = debug_values();
    } else if (value == PM_DEBUG_OFF) {
        pm_live = pm_saved;
    }
    return OK;
}

int RADIO_DIGITAL_LOOPBACK_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_COMMON_set_radio_digital_loopback(value == 1 ? 1 : 0) != OK) {
        log_err("Error - FRAMER in RADIO_DIGITAL_LOOPBACK_set() failed to write %d into FPGA\n", int(value));
        return ERROR;
    }
    return OK;
}

// Derives the status from the LOF alarm: clear means up (1), raised means down (0). An alarm that
// cannot be read counts as raised, so the port is reported down and the call still returns OK.
int OPER_STATUS_get(ENTITY_ID id, int, uint32_t *value)
{
    int state = 1;
    if (DM_AlarmGetByName(id, RADIO_LOF, 1, &state) != OK) {
        log_unexpected("DM_AlarmGetByName(id, RADIO_LOF, 0, &alarm_state)", __LINE__);
        state = 1;
    }
    *value = state == 0 ? 1 : 0;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Life cycle

int FRAMER_init(ENTITY_ID id)
{
    // A failure here or in the masking below is only logged, since frame supervision works without
    // the link id comparison.
    if (DM_SubscribeParamSet(id, "remote-idu", "remote-link-id", COOKIE_REMOTE_LINK_ID) != OK)
        log_unexpected("DM_SubscribeParamSet(id, REMOTE_IDU_ENTITY, REMOTE_LINK_ID, 1)", __LINE__);
    if (INVENTORY_IsBoardSubType7() != 0 && DM_AlarmMaskByName(id, RADIO_LINK_ID_MISMATCH, 1, 1) != OK)
        log_unexpected("DM_AlarmMaskByName(id, RADIO_LINK_ID_MISMATCH, 0, 1)", __LINE__);
    bool ok = false;
    uint32_t debug = pm_debug(id, &ok);
    if (!ok)
        return ERROR;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        // If debug mode is already on, the debug counters go live and the saved copy is empty, so
        // switching it off later starts from zero.
        pm_live = debug == PM_DEBUG_ON ? debug_values() : FRAMER_PM_STATE();
        pm_saved = FRAMER_PM_STATE();
        ber_reset_locked();
    }
    uint8_t loopback = 0;
    // After a warm start the FPGA may still be in loopback. It is switched off through the
    // parameter, whose set hook is RADIO_DIGITAL_LOOPBACK_set, so that setting and hardware agree.
    if (GLOBAL_IsWarmStart() == 1 && HW_API_COMMON_get_radio_digital_loopback(&loopback) == OK && loopback != 0 &&
        DM_IntSetByName(id, RADIO_DIGITAL_LOOPBACK, 0, 0, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, RADIO_DIGITAL_LOOPBACK, 0, FALSE, DO_DEF)", __LINE__);
    return OK;
}

int FRAMER_terminate(ENTITY_ID) { return OK; }

// Handles only the far end's link id; other cookies and types, and data shorter than the four
// bytes copied below, give ERROR.
int FRAMER_notifications(ENTITY_ID receiver, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != 0 || cookie != COOKIE_REMOTE_LINK_ID)
        return ERROR;
    auto *set = static_cast<DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return ERROR;
    // The start-up pass re-applies what the far end's mirror holds: nothing came from the far
    // end yet.
    if ((set->flags & 1) != 0)
        return OK;
    uint32_t remote = 0;
    std::memcpy(&remote, set->data, sizeof remote);
    // The exchange lets exactly one id pass without a comparison. With local id 5, a first 7 from
    // the far end raises nothing, and the next 7 raises the mismatch alarm.
    if (!link_id_armed.exchange(true))
        return OK;
    uint32_t local = 0;
    if (DM_IntGetByName(receiver, LINK_ID, 0, &local, DO_DEF) != OK) {
        log_err("Error - FRAMER in FRAMER_notifications() failed to get Local Link ID param's value\n");
        return OK;
    }
    DM_LogMsg(receiver, 0x40000000, "FRAMER FRAMER_notifications - read LocalLinkID is %d\n", int(local));
    if (local != remote) {
        if (DM_AlarmSetByName(receiver, RADIO_LINK_ID_MISMATCH, 1, ALARM_RAISE) != OK)
            return log_unexpected("DM_AlarmSetByName(receiver, RADIO_LINK_ID_MISMATCH, 0, ALARM_RAISE, NULL, NULL, NULL)",
                                  __LINE__);
    } else if (DM_AlarmSetByName(receiver, RADIO_LINK_ID_MISMATCH, 1, ALARM_CLEAR) != OK) {
        return log_unexpected("DM_AlarmSetByName(receiver, RADIO_LINK_ID_MISMATCH, 0, ALARM_CLEAR, NULL, NULL, NULL)",
                              __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const ber_names[] = {"1e-3",  "1e-4",  "1e-5",  "1e-6",  "1e-7",  "1e-8",  "1e-9", "1e-10",
                                 "1e-11", "1e-12", "1e-13", "1e-14", "1e-15", "1e-16", "0"};
const char *const exber_names[] = {"1e-3", "1e-4", "1e-5"};
// The first name belongs to the stored value 3, whereas in the BER names 1e-6 belongs to 5.
// FRAMER_compute subtracts 2 from the index for this reason.
const char *const sd_names[] = {"1e-6", "1e-7", "1e-8", "1e-9"};
const char *const off_on_names[] = {"off", "on"};
const char *const admin_names[] = {"enable", "disable"};
const char *const oper_names[] = {"down", "up"};

const DM_INT_DESC link_id_desc = {nullptr, nullptr, nullptr, 1, 1, 65535, 0, 0, nullptr, 0, nullptr};
// Names are matched to values starting at the minimum, so the name count has to equal the range: 2
// to 4 needs 3 names, 3 to 6 needs 4, and the BER's 2 to 16 needs 15. Change a range and its table
// together.
const DM_INT_DESC exber_desc = {nullptr, nullptr, nullptr, 2, 2, 4, 0, 3, exber_names, 0, nullptr};
const DM_INT_DESC sd_desc = {nullptr, nullptr, nullptr, 3, 3, 6, 0, 4, sd_names, 0, nullptr};
const DM_INT_DESC ber_desc = {nullptr, nullptr, nullptr, 2, 2, 16, 0, 15, ber_names, 0, nullptr};
const DM_INT_DESC loopback_desc = {RADIO_DIGITAL_LOOPBACK_set, nullptr, nullptr, 0, 0, 1, 0, 2, off_on_names, 0,
                                   nullptr};
const DM_INT_DESC pm_debug_desc = {FRAMER_PM_DEBUG_set, nullptr, nullptr, 3, 2, 3, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC oper_desc = {nullptr, OPER_STATUS_get, nullptr, 1, 0, 1, 0, 2, oper_names, 0, nullptr};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};
// 96 records of 900 seconds cover exactly one day. They are not persistent, unlike the 30 daily
// records.
const DM_PM_DESC pm_15min_desc = {PM_RECORD,         PM_15MIN_RECORDS,
                                  900,               FRAMER_PM_15min_init,
                                  FRAMER_PM_view_column, FRAMER_PM_15MIN_INTERVAL_expired,
                                  PARAM_NON_PERSISTANCE};
const DM_PM_DESC pm_24hour_desc = {PM_RECORD,         30,
                                   86400,             FRAMER_PM_24hour_init,
                                   FRAMER_PM_view_column, FRAMER_PM_24HOUR_INTERVAL_expired,
                                   PARAM_PERSISTANCE};

const MK_PARAM params[] = {
    MK_Int(LINK_ID, "Link Id Configuration", PARAM_PERSISTANCE | STBY_RADIO_CFG_PARAM, OPERATOR_LVL, &link_id_desc),
    MK_Int(EXCESSIVE_BER_THRESHOLD, "Radio Excessive BER Threshold Configuration",
           PARAM_PERSISTANCE | STBY_RADIO_CFG_PARAM, OPERATOR_LVL, &exber_desc),
    MK_Int(SIGNAL_DEGRADE_THRESHOLD, "Radio Signal Degrade Threshold Configuration",
           PARAM_PERSISTANCE | STBY_RADIO_CFG_PARAM, OPERATOR_LVL, &sd_desc),
    MK_Int(RADIO_BER, "Radio BER Status", 0, RO_LVL, &ber_desc),
    MK_Int(RADIO_DIGITAL_LOOPBACK, "Radio digital loopback command", PARAM_SYS_CONFIG, INTERNAL_LVL, &loopback_desc),
    MK_Int(FRAMER_PM_DEBUG, "Framer PM debug mode", 0, INTERNAL_LVL, &pm_debug_desc),
    MK_Viewer(MK_Pm(RADIO_PM_15MIN_INTERVAL, "RADIO 15 minutes interval performance monitor", RO_LVL, &pm_15min_desc),
              FRAMER_PM_view),
    MK_Viewer(MK_Pm(RADIO_PM_24HOUR_INTERVAL, "RADIO 24 hours interval performance monitor", RO_LVL, &pm_24hour_desc),
              FRAMER_PM_view),
    MK_Int("oper-status", "Operational status", PARAM_GETBYHOOK, RO_LVL, &oper_desc),
    MK_Int("admin", "Port's admin", 0, INTERNAL_LVL, &admin_desc),
};

const DM_ALARM_DESC alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr};
// Differs from alarm_desc only in its flags, which mark the two link-state entries as traps.
const DM_ALARM_DESC trap_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, 0, 0, LINK_TRAP_ALARM_FLAGS, nullptr};
const MK_ALARM alarms[] = {
    MK_Alarm(RADIO_LOF, &alarm_desc),           MK_Alarm(RADIO_LINK_ID_MISMATCH, &alarm_desc),
    MK_Alarm(RADIO_SIGNAL_DEGRADE, &alarm_desc), MK_Alarm(RADIO_EXCESSIVE_BER, &alarm_desc),
    MK_Alarm(STD_TRAP_LINK_UP, &trap_desc),     MK_Alarm(STD_TRAP_LINK_DOWN, &trap_desc),
};

}  // namespace

// Both arguments are totals over the window. Integer division loses everything below 1, so the
// ratio is taken as errors per kilobyte first and, if that is 0, as kilobytes per error. Each step
// is about a factor of ten. With 3 errors in 300 kilobytes, r is 0 and q is 100, giving index 8.
// The result is at most 10 while errors are present; a zero argument is logged and gives 0.
int FRAMER_CalculateHighBER(uint32_t errors, uint32_t bytes)
{
    if (errors == 0) {
        log_err("Error - FRAMER in CalculateHighBER() - AccumulatedNumOfErr = 0\n");
        return 0;
    }
    if (bytes == 0) {
        log_err("Error - FRAMER in CalculateHighBER() - AccumulatedNumOfBytes = 0\n");
        return 0;
    }
    uint32_t r = errors / bytes;
    if (r > 8388)
        return 2;
    if (r >= 839)
        return 3;
    if (r >= 84)
        return 4;
    if (r >= 9)
        return 5;
    if (r >= 1)
        return 6;
    uint32_t q = bytes / errors;
    // Reached with fewer errors than kilobytes but more than half as many, such as 600 in 1000. It
    // shares index 6 with the r >= 1 step.
    if (q <= 1)
        return 6;
    if (q <= 12)
        return 7;
    if (q <= 120)
        return 8;
    if (q <= 1200)
        return 9;
    return 10;
}

// Without errors the ratio can only be bounded by the amount of data seen, so the index rises by
// one for each tenfold growth of the count. No data at all gives the worst index, 2.
int FRAMER_CalculateLowBER(uint32_t bytes)
{
    if (bytes == 0) {
        log_err("Error - FRAMER in CalculateLowBER() - AccumulatedNumOfBytes has value less than %u\n", 1u);
        return 2;
    }
    if (bytes == 1)
        return 5;
    if (bytes <= 12)
        return 6;
    int index = 7;
    // Each pass covers the counts above limit up to ten times limit: 13 to 120 gives 7, 121 to
    // 1200 gives 8, and 20000 gives 10. The last pass ends at 1200000000 with index 14; larger
    // counts give 15.
    for (uint64_t limit = 12; limit <= 120000000; limit *= 10, index++)
        if (bytes <= limit * 10)
            return index;
    return 15;
}

// Several losses within one second merge into one, as the latch holds a flag and not a count.
void FRAMER_set_LOF_latch() { lof_latch.store(1); }

int FRAMER_create_entity()
{
    return MK_CreateType({FRAMER, "Framer", FRAMER_init, FRAMER_terminate, FRAMER_compute, FRAMER_notifications},
                         {{params, alarms}});
}

int FRAMER_create_instance(ENTITY_ID parent) { return DM_CreateInstance(FRAMER, parent, 0); }
