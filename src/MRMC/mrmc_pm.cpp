// ACM performance monitoring of the radio script entity: the 15-minute and 24-hour records
// of the profiles, bitrates and allocated VCs, how a fresh interval starts, how a finished
// 15-minute interval is folded into the day, and the per-second update of the current one.
#define DM_LOG_FILE "MRMC/mrmc_pm"
#include "MRMC/MRMC.h"
#include "MRMC/tdm_radio_pm.h"
#include "MRMC/mrmc_internal.h"

#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "hw/hw_api_framer.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Keeps two running statistics records in the DM_PM store under the names below, and nearly every
// function is a read, decode, change, encode, write-back round on instance 0. MRMC_Compute adds
// one sample at a time to the short record; its expiry handler merges the result into the long one
// and then pushes it. Both viewers read through shown(), so the starting values of an empty range
// stay out of the output. The only state held here is a pair of function pointers, and
// MRMC_PM_start has to set them before the reset handlers do any work.
const char *const MRMC_PM_15MIN_INTERVAL = "mrmc-pm-15min-interval";
const char *const MRMC_PM_24HOUR_INTERVAL = "mrmc-pm-24hour-interval";

namespace {

// MRMC_PM_REC: twelve big-endian 32-bit words.
enum {
    PM_SAMPLES,
    PM_UNUSED1,
    PM_SUM_HIGH,
    PM_SUM_LOW,
    PM_MIN_PROFILE,
    PM_MAX_PROFILE,
    PM_MIN_BITRATE,
    PM_MAX_BITRATE,
    PM_AVERAGE,
    PM_MIN_VC,
    PM_MAX_VC,
    PM_UNUSED2,
    PM_WORDS
};
constexpr int PM_RECORD = 4 * PM_WORDS;
// Starting values that put each minimum above its maximum, which marks a range as having no
// samples: 15 over 0 for profiles, 510000 over 10000 for bitrates, 84 over 0 for VCs.
constexpr uint32_t PM_NO_MIN_PROFILE = 15, PM_NO_MIN_BITRATE = 510000, PM_NO_MAX_BITRATE = 10000;
constexpr uint32_t PM_NO_MIN_VC = 84;

// A record in host byte order, indexed by the enum above. The 64-bit sum is split over two words,
// so go through sum() and set_sum() rather than touching either half alone.
struct PmRecord {
    uint32_t w[PM_WORDS];
    // The cast has to come before the shift, as shifting a 32-bit value by 32 is undefined. High
    // word 1 and low word 5 give 4294967301.
    uint64_t sum() const { return (uint64_t(w[PM_SUM_HIGH]) << 32) | w[PM_SUM_LOW]; }
    void set_sum(uint64_t s)
    {
        w[PM_SUM_HIGH] = uint32_t(s >> 32);
        w[PM_SUM_LOW] = uint32_t(s);
    }
};

// The buffer must hold PM_RECORD bytes, that is 12 words of 4, or 48.
PmRecord decode(const void *data)
{
    PmRecord r{};
    for (int i = 0; i < PM_WORDS; i++)
        r.w[i] = be_get32(static_cast<const uint8_t *>(data) + 4 * i);
    return r;
}

void encode(const PmRecord &r, void *data)
{
    for (int i = 0; i < PM_WORDS; i++)
        be_put32(static_cast<uint8_t *>(data) + 4 * i, r.w[i]);
}

// The record as it is shown and read by column: a range without samples reads 0 and 0 (the
// bitrates with their profiles).
PmRecord shown(PmRecord r)
{
    // Works on a by-value copy, so the stored record keeps its starting values and later minimum
    // and maximum steps still work from them.
    if (PM_RangeEmpty(r.w[PM_MIN_PROFILE], r.w[PM_MAX_PROFILE]))
        r.w[PM_MIN_PROFILE] = r.w[PM_MAX_PROFILE] = r.w[PM_MIN_BITRATE] = r.w[PM_MAX_BITRATE] = 0;
    PM_RangeShown(&r.w[PM_MIN_VC], &r.w[PM_MAX_VC]);
    return r;
}

// The record initialisers, registered by Init; until then a new interval keeps its record.
DM_PM_RESET_FUNC init_15min_slot = nullptr;
DM_PM_RESET_FUNC init_24hour_slot = nullptr;

// Returns the logger's result, so callers can log and leave in one statement; MRMC_PM_init_record
// drops it and carries on.
int log_pm(const char *call, int line) { return MRMC_log_unexpected(call, line); }

int MRMC_PM_reset_15min(ENTITY_ID id, PARAM_BASE *param, void *data)
{
    return init_15min_slot != nullptr ? init_15min_slot(id, param, data) : OK;
}

int MRMC_PM_reset_24hour(ENTITY_ID id, PARAM_BASE *param, void *data)
{
    return init_24hour_slot != nullptr ? init_24hour_slot(id, param, data) : OK;
}

// The day is written and the integrity mark carried over before the push, while instance 0 still
// holds the finished quarter. Each failure returns at once, and the steps already done stay done.
int MRMC_PM_15min_expired(ENTITY_ID id, PARAM_BASE *)
{
    uint8_t q[PM_RECORD], d[PM_RECORD];
    if (DM_PMGetByName(id, MRMC_PM_15MIN_INTERVAL, 0, q) != OK)
        return log_pm("DM_PMGetByName(id, MRMC_PM_15MIN_INTERVAL,0,&pm_15min_data)", __LINE__);
    if (DM_PMGetByName(id, MRMC_PM_24HOUR_INTERVAL, 0, d) != OK)
        return log_pm("DM_PMGetByName(id, MRMC_PM_24HOUR_INTERVAL,0,&pm_24hr_data)", __LINE__);
    PmRecord quarter = decode(q), day = decode(d);
    // The bitrates go with the profiles they belong to: a day without a profile yet takes
    // the quarter's ends, bitrates and all.
    if (!PM_RangeEmpty(quarter.w[PM_MIN_PROFILE], quarter.w[PM_MAX_PROFILE])) {
        // Worked out before the loops, because the first loop overwrites the day's minimum
        // profile, one of the two inputs of this test.
        const bool day_empty = PM_RangeEmpty(day.w[PM_MIN_PROFILE], day.w[PM_MAX_PROFILE]);
        for (int w : {PM_MIN_PROFILE, PM_MIN_BITRATE})
            day.w[w] = day_empty ? quarter.w[w] : std::min(day.w[w], quarter.w[w]);
        for (int w : {PM_MAX_PROFILE, PM_MAX_BITRATE})
            day.w[w] = day_empty ? quarter.w[w] : std::max(day.w[w], quarter.w[w]);
    }
    // The VC range is folded on its own, since it can lack readings in a quarter whose profiles
    // are known: the hardware reads in MRMC_Compute_PM may fail separately.
    PM_RangeFold(&day.w[PM_MIN_VC], &day.w[PM_MAX_VC], quarter.w[PM_MIN_VC], quarter.w[PM_MAX_VC]);
    // In the day record a sample is a whole quarter, not a second, and each weighs the same.
    // Quarters averaging 100 and 300 give sum 400, samples 2 and average 200.
    day.set_sum(day.sum() + quarter.w[PM_AVERAGE]);
    day.w[PM_SAMPLES]++;
    day.w[PM_AVERAGE] = uint32_t(day.sum() / day.w[PM_SAMPLES]);
    encode(day, d);
    if (DM_PMSetByName(id, MRMC_PM_24HOUR_INTERVAL, d) != OK)
        return log_pm("DM_PMSetByName(id, MRMC_PM_24HOUR_INTERVAL,&pm_24hr_data)", __LINE__);
    uint32_t idf = 0;
    if (DM_PMGetIDFByName(id, MRMC_PM_15MIN_INTERVAL, 0, &idf) != OK)
        return log_pm("DM_PMGetIDFByName(id, MRMC_PM_15MIN_INTERVAL, 0, &idf)", __LINE__);
    // Only a 1 is passed on. A later quarter with 0 does not clear the mark, so one marked quarter
    // is enough to mark the day.
    if (idf == 1 && DM_PMSetIDFByName(id, MRMC_PM_24HOUR_INTERVAL, 1) != OK)
        return log_pm("DM_PMSetIDFByName(id, MRMC_PM_24HOUR_INTERVAL, IDF_ON)", __LINE__);
    if (DM_PMPushByName(id, MRMC_PM_15MIN_INTERVAL) != OK)
        return log_pm("DM_PMPushByName(id, MRMC_PM_15MIN_INTERVAL)", __LINE__);
    return OK;
}

// Only pushes the record, as its contents were already built up by the quarters' expiry handler.
int MRMC_PM_24hour_expired(ENTITY_ID id, PARAM_BASE *)
{
    if (DM_PMPushByName(id, MRMC_PM_24HOUR_INTERVAL) != OK)
        return log_pm("DM_PMPushByName(id, MRMC_PM_24HOUR_INTERVAL)", __LINE__);
    return OK;
}

int MRMC_PM_view_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    if (data == nullptr) {
        DM_CHECK_LINE("pm_data == NULL");
        return ERROR;
    }
    // Maps a column number to a record word: column 2 is the minimum bitrate in word 6, column 4
    // the minimum VC in word 9. The order is what callers see as column numbers, so add new
    // entries at the end.
    static const int columns[] = {PM_MIN_PROFILE, PM_MAX_PROFILE, PM_MIN_BITRATE, PM_MAX_BITRATE, PM_MIN_VC, PM_MAX_VC};
    if (column < 0 || column >= int(sizeof columns / sizeof columns[0]) || out == nullptr)
        return ERROR;
    uint32_t v = shown(decode(data)).w[columns[column]];
    std::memcpy(out, &v, sizeof v);
    return OK;
}

// Formats only, with no parsing back from text. The value comes from the record, but the integrity
// letter comes from a separate query on the same index: X when the flag is 1, V otherwise.
int MRMC_PM_view(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir != TO_STR || text == nullptr || value == nullptr || param == nullptr)
        return ERROR;
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return log_pm("DM_GetIdf(param,instance,&idf)", __LINE__);
    PmRecord r = shown(decode(value));
    int n = std::snprintf(text, size_t(len),
                          "Min_PR:%u, MAX_PR:%u, MIN_BT:%u,MAX_BT:%u,AVG_BT:%u,MIN_ALLOC_VC:%u,MAX_ALLOC_VC:%u, "
                          "integrity:%c",
                          r.w[PM_MIN_PROFILE], r.w[PM_MAX_PROFILE], r.w[PM_MIN_BITRATE], r.w[PM_MAX_BITRATE],
                          r.w[PM_AVERAGE], r.w[PM_MIN_VC], r.w[PM_MAX_VC], idf == 1 ? 'X' : 'V');
    // snprintf returns the length it wanted, without the terminator, so n equal to len already
    // means the text was cut.
    return n >= 0 && n < len ? OK : ERROR;
}

// The size given here must stay the one encode and decode use. 900 and 86400 are 15 minutes and 24
// hours in seconds.
const DM_PM_DESC pm_15min_desc = {PM_RECORD, 96, 900, MRMC_PM_reset_15min, MRMC_PM_view_column, MRMC_PM_15min_expired,
                                  0};
const DM_PM_DESC pm_24hour_desc = {
    PM_RECORD, 30, 86400, MRMC_PM_reset_24hour, MRMC_PM_view_column, MRMC_PM_24hour_expired, 0};

const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm(MRMC_PM_15MIN_INTERVAL, "MRMC 15 minutes interval performance monitor", RO_LVL, &pm_15min_desc),
              MRMC_PM_view),
    MK_Viewer(MK_Pm(MRMC_PM_24HOUR_INTERVAL, "MRMC 24 hours interval performance monitor", RO_LVL, &pm_24hour_desc),
              MRMC_PM_view),
};

}  // namespace

std::span<const MK_PARAM> MRMC_pm_params() { return pm_params; }

// Serves both the reset handlers and MRMC_PM_start. A null record is accepted as nothing to do,
// and failed parameter reads are logged without stopping, so the caller still gets a restarted
// record.
int MRMC_PM_init_record(ENTITY_ID id, PARAM_BASE *, void *data)
{
    if (data == nullptr)
        return OK;
    PmRecord r = decode(data);
    r.w[PM_SAMPLES] = 0;
    r.set_sum(0);
    uint32_t mode = 0, profile = 0, bitrate = 0;
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEF) != OK)
        log_pm("DM_IntGetByName(id,OPERATION_MODE, 0, (int*)&operation_mode,DO_DEF)", __LINE__);
    if (mode == 0) {
        if (DM_IntGetByName(id, "current-tx-profile", 0, &profile, DO_DEF) != OK)
            log_pm("DM_IntGetByName(id,CURRENT_TX_PROFILE, 0, (int*)&current_tx_profile,DO_DEF)", __LINE__);
        if (DM_IntGetByName(id, "current-tx-bitrate", 0, &bitrate, DO_DEF) != OK)
            log_pm("DM_IntGetByName(id,CURRENT_TX_BITRATE, 0, (int*)&current_tx_bitrate,DO_DEF)", __LINE__);
        // In mode 0 both ends start at the current profile, so the range is readable before the
        // first sample: profile 6 gives 6 to 6. Other modes start with an empty range.
        r.w[PM_MIN_PROFILE] = r.w[PM_MAX_PROFILE] = profile;
        r.w[PM_MIN_BITRATE] = r.w[PM_MAX_BITRATE] = bitrate;
    } else {
        r.w[PM_MIN_PROFILE] = PM_NO_MIN_PROFILE;
        r.w[PM_MAX_PROFILE] = 0;
        r.w[PM_MIN_BITRATE] = PM_NO_MIN_BITRATE;
        r.w[PM_MAX_BITRATE] = PM_NO_MAX_BITRATE;
    }
    r.w[PM_MIN_VC] = PM_NO_MIN_VC;
    r.w[PM_MAX_VC] = 0;
    encode(r, data);
    return OK;
}

int MRMC_PM_init_record_24hour(ENTITY_ID id, PARAM_BASE *param, void *data)
{
    return MRMC_PM_init_record(id, param, data);
}

// Registers the initialisers first, then restarts both current records in place. If the store
// fails on the first name, the second record is left as it was, but the initialisers stay
// registered.
int MRMC_PM_start(ENTITY_ID id)
{
    init_15min_slot = MRMC_PM_init_record;
    init_24hour_slot = MRMC_PM_init_record_24hour;
    for (const char *name : {MRMC_PM_15MIN_INTERVAL, MRMC_PM_24HOUR_INTERVAL}) {
        uint8_t rec[PM_RECORD] = {};
        if (DM_PMGetByName(id, name, 0, rec) != OK)
            return log_pm("DM_PMGetByName(id, MRMC_PM_..._INTERVAL, 0, &pm_data)", __LINE__);
        MRMC_PM_init_record(id, nullptr, rec);
        if (DM_PMSetByName(id, name, rec) != OK)
            return log_pm("DM_PMSetByName(id, MRMC_PM_..._INTERVAL, &pm_data)", __LINE__);
    }
    return OK;
}

// Adds one sample to the current 15-minute record. The store is written only at the end, so an
// error return on the way leaves the record unchanged and that sample uncounted.
int MRMC_Compute_PM(ENTITY_ID id)
{
    user_selection sel;
    uint32_t value = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &value, DO_DEF) != OK)
        return log_pm("DM_IntGetByName(id,MRMC_SCRIPT,0,&mrmc_val,DO_DEF)", __LINE__);
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_PM, "MRMC: mrmc_db is NULL \n");
        return ERROR;
    }
    if (!MRMC_find_selection(value, &sel)) {
        DM_LogMsg(id, MRMC_DBG_PM, "MRMC: didn't find user_selection in hash \n");
        return ERROR;
    }
    const modem_script_hdr *h = MRMC_find_header(sel.mrmc_val);
    if (h == nullptr) {
        DM_LogMsg(id, MRMC_DBG_PM, "MRMC: didn't find modem_script_hdr in hash \n");
        return ERROR;
    }
    uint8_t rec[PM_RECORD];
    if (DM_PMGetByName(id, MRMC_PM_15MIN_INTERVAL, 0, rec) != OK)
        return log_pm("DM_PMGetByName(id, MRMC_PM_15MIN_INTERVAL,0,&pm_data)", __LINE__);
    uint32_t mode = 0;
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEF) != OK)
        return log_pm("DM_IntGetByName(id,OPERATION_MODE, 0, (int*)&operation_mode,DO_DEF)", __LINE__);

    uint32_t min = 0, max = 0;
    if (mode == 2) {
        uint8_t byte = 0;
        uint32_t min_adaptive = 0, max_adaptive = 15;
        if (HW_API_FRAMER_get_acm_pm_profiles(&byte) != OK)
            return log_pm("HW_API_FRAMER_get_acm_pm_profiles(&acm_pm_profiles)", __LINE__);
        if (DM_IntGetByName(id, "min-adaptive-acm-rx-profile", 0, &min_adaptive, DO_DEF) != OK ||
            DM_IntGetByName(id, "max-adaptive-acm-rx-profile", 0, &max_adaptive, DO_DEF) != OK)
            return log_pm("DM_IntGetByName(id,MIN/MAX_ADAPTIVE_ACM_RX_PROFILE,0,...,DO_DEF)", __LINE__);
        // The byte packs the lowest profile in its low four bits and the highest in its high four.
        // With limits 4 and 6, 0x73 reads as 3 and 7 and becomes 4 and 6; 0x21 reads as 1 and 2
        // and becomes 4 and 4.
        min = std::max(uint32_t(byte & 0x0F), min_adaptive);
        max = uint32_t(byte >> 4);
        if (max > max_adaptive)
            max = max_adaptive;
        else if (max < min)
            max = min;
        DM_LogMsg(id, MRMC_DBG_PM, "MRMC: *** PM_MIN = 0x%x, PM_MAX = 0x%x (0x%x) ***\n", unsigned(min), unsigned(max),
                  unsigned(byte));
    } else {
        if (DM_IntGetByName(id, "current-tx-profile", 0, &min, DO_DEF) != OK)
            return log_pm("DM_IntGetByName(id,CURRENT_TX_PROFILE, 0, (int*)&current_tx_profile,DO_DEF)", __LINE__);
        max = min;
        DM_LogMsg(id, MRMC_DBG_PM, "MRMC: *** PM_MIN = 0x%x, PM_MAX = 0x%x ***\n", unsigned(min), unsigned(max));
    }
    // Both values index h->profiles below, so they are held to its last entry.
    min = std::min(min, uint32_t(MRMC_MAX_PROFILES - 1));
    max = std::min(max, uint32_t(MRMC_MAX_PROFILES - 1));

    PmRecord r = decode(rec);
    // The first second of the interval sets both ends of each range.
    const bool first = r.w[PM_SAMPLES] == 0;
    // Equality counts too, so a repeated minimum profile takes its bitrate again from the table of
    // the script now selected. The maximum below works the same way.
    if (first || min <= r.w[PM_MIN_PROFILE]) {
        r.w[PM_MIN_PROFILE] = min;
        r.w[PM_MIN_BITRATE] = h->profiles[min].bitrate;
    }
    if (first || max >= r.w[PM_MAX_PROFILE]) {
        r.w[PM_MAX_PROFILE] = max;
        r.w[PM_MAX_BITRATE] = h->profiles[max].bitrate;
    }
    uint8_t vc_min = 0, vc_max = 0;
    const bool min_read = HW_API_ACM_get_pm_min_actual_tdm_ifs(&vc_min) == OK;
    const bool max_read = HW_API_ACM_get_pm_max_actual_tdm_ifs(&vc_max) == OK;
    // A failed VC read does not lose the sample. With one reading only that end moves, and on the
    // first sample neither does, because a single end cannot set a range.
    if (min_read && max_read)
        PM_RangeAdd(&r.w[PM_MIN_VC], &r.w[PM_MAX_VC], uint32_t(vc_min), uint32_t(vc_max), first);
    else if (min_read && !first)
        r.w[PM_MIN_VC] = std::min(r.w[PM_MIN_VC], uint32_t(vc_min));
    else if (max_read && !first)
        r.w[PM_MAX_VC] = std::max(r.w[PM_MAX_VC], uint32_t(vc_max));
    uint32_t bitrate = 0;
    if (DM_IntGetByName(id, "current-tx-bitrate", 0, &bitrate, DO_DEF) != OK)
        return log_pm("DM_IntGetByName(id,CURRENT_TX_BITRATE, 0, (int*)&current_tx_bitrate,DO_DEF)", __LINE__);
    // Counting before dividing keeps the divisor above zero. One sample of 100 followed by 200
    // gives samples 2, sum 300 and average 150.
    r.w[PM_SAMPLES]++;
    r.set_sum(r.sum() + bitrate);
    r.w[PM_AVERAGE] = uint32_t(r.sum() / r.w[PM_SAMPLES]);
    encode(r, rec);
    if (DM_PMSetByName(id, MRMC_PM_15MIN_INTERVAL, rec) != OK)
        return log_pm("DM_PMSetByName(id, MRMC_PM_15MIN_INTERVAL,&pm_data)", __LINE__);
    return OK;
}

// Runs both computations whatever the first returns, and always reports OK. The first result can
// be ignored here because MRMC_Compute_PM logs its own failures.
int MRMC_Compute(ENTITY_ID id)
{
    MRMC_Compute_PM(id);
    if (TDM_RADIO_PM_Compute_PM() != OK)
        log_pm("TDM_RADIO_PM_Compute_PM()", __LINE__);
    return OK;
}
