// The Ethernet ports' performance monitoring: the radio port's throughput, capacity,
// utilisation and frame-error PM (a sample a second), the front ports' utilisation PM (a
// sample every ten seconds), the fold of each closed quarter into the day, the line viewers
// and column getters of the records, and the GFP and cut-through counters of the radio path.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_pm.h"
#include "Bridge/Bridge/Bridge.h"

#include "ESS/ESS.h"
#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const char *const MODULE_FILE = "../Bridge/Eth_Port_PM";
constexpr uint32_t DEBUG_UTILIZATION = 0x40000;
// Both caps are in seconds: 900 is a full quarter and 86400 a full day. They bound the
// over-threshold counters, so no such counter in a day record can exceed the length of the day.
constexpr uint32_t QUARTER_CAP = 900, DAY_CAP = 86400;
constexpr uint64_t MEGA = 1000000;
constexpr int RADIO_REC = 88, UTIL_REC = 16;
constexpr int FRONT_PORTS = 7;

int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

// Logs the failed condition and returns ERROR, so a caller can report and leave in a single return
// statement.
int check_failed(const char *cond, const char *function, int line)
{
    log_check(cond, "../Bridge/Eth_Port.c", function, line);
    return ERROR;
}

// ----- the records, field by field

struct RadioRec {
    // The number of quarters already folded into a day record, which is the weight of its
    // averages. The second-by-second handler carries it through a quarter record unchanged.
    uint32_t folded = 0;
    uint64_t received = 0, errored = 0;
    uint32_t error_rate = 0;
    uint64_t peak_tp = 0, avg_tp = 0;
    uint32_t over_tp = 0;
    uint64_t peak_cap = 0, avg_cap = 0;
    uint32_t over_cap = 0, peak_util = 0, avg_util = 0, over_util = 0;
};

// Record fields are stored most significant byte first, so the high word comes from the lower
// address. The encoder and the decoder must both keep to this order.
uint64_t get64(const uint8_t *p) { return (uint64_t(be_get32(p)) << 32) | be_get32(p + 4); }
void put64(uint8_t *p, uint64_t v)
{
    be_put32(p, uint32_t(v >> 32));
    be_put32(p + 4, uint32_t(v));
}

// The offsets skip bytes 4-7, 28-31 and 52-55, which puts each 64-bit field on a multiple of 8.
// Any change here must be mirrored in radio_encode and in RADIO_REC, and it also changes how
// persisted day records are read.
RadioRec radio_decode(const uint8_t *b)
{
    RadioRec r;
    r.folded = be_get32(b);
    r.received = get64(b + 8);
    r.errored = get64(b + 16);
    r.error_rate = be_get32(b + 24);
    r.peak_tp = get64(b + 32);
    r.avg_tp = get64(b + 40);
    r.over_tp = be_get32(b + 48);
    r.peak_cap = get64(b + 56);
    r.avg_cap = get64(b + 64);
    r.over_cap = be_get32(b + 72);
    r.peak_util = be_get32(b + 76);
    r.avg_util = be_get32(b + 80);
    r.over_util = be_get32(b + 84);
    return r;
}

void radio_encode(const RadioRec &r, uint8_t *b)
{
    // Clears the skipped bytes as well, so a record with the same fields always encodes to the
    // same 88 bytes.
    std::memset(b, 0, RADIO_REC);
    be_put32(b, r.folded);
    put64(b + 8, r.received);
    put64(b + 16, r.errored);
    be_put32(b + 24, r.error_rate);
    put64(b + 32, r.peak_tp);
    put64(b + 40, r.avg_tp);
    be_put32(b + 48, r.over_tp);
    put64(b + 56, r.peak_cap);
    put64(b + 64, r.avg_cap);
    be_put32(b + 72, r.over_cap);
    be_put32(b + 76, r.peak_util);
    be_put32(b + 80, r.avg_util);
    be_put32(b + 84, r.over_util);
}

struct UtilRec {
    uint32_t folded = 0, peak = 0, avg = 0, over = 0;
};

UtilRec util_decode(const uint8_t *b) { return {be_get32(b), be_get32(b + 4), be_get32(b + 8), be_get32(b + 12)}; }
void util_encode(const UtilRec &r, uint8_t *b)
{
    be_put32(b, r.folded);
    be_put32(b + 4, r.peak);
    be_put32(b + 8, r.avg);
    be_put32(b + 12, r.over);
}

// Whole percent of errored frames among all frames, rounded down: 990 received and 10 errored give
// 1000 / 1000 = 1, while 1 errored in 200 gives 0. The zero test keeps an interval without frames
// from dividing by zero.
uint32_t error_rate(uint64_t received, uint64_t errored)
{
    return received + errored == 0 ? 0 : uint32_t(errored * 100 / (received + errored));
}

// The accumulator in the port's record, copied out and back (the record is bytes).
port_pms_calc accumulator(const ETH_PORT_USER_DATA *rec)
{
    port_pms_calc a{};
    std::memcpy(&a, rec->pm, sizeof a);
    return a;
}
void keep(ETH_PORT_USER_DATA *rec, const port_pms_calc &a) { std::memcpy(rec->pm, &a, sizeof a); }

// Joins two host-order words of the accumulator, high word first; get64 is the counterpart for the
// bytes of a stored record.
uint64_t word64(const uint32_t *w) { return (uint64_t(w[0]) << 32) | w[1]; }

// Adds the step only while the counter is below 900, testing before the addition. Counting from
// zero in steps of 10 therefore goes from 890 to 900 and stops there.
void count_over(bool over, uint32_t *seconds, uint32_t step = 1)
{
    if (over && *seconds <= QUARTER_CAP - 1)
        *seconds += step;
}

int read_port(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (eth_port_read(id, name, value, DO_DEF) != OK) {
        std::string call = std::string("DM_IntGetByName(id, ") + name + ", 0, &value, DO_DEF)";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// The counter block of each front port's last complete sample (zero before the first).
std::mutex previous_mutex;
// Indexed by port number minus one and guarded by previous_mutex. It lives outside the port's
// accumulator, so clearing that at the end of a quarter doesn't lose the baseline of the next
// sample.
smi_if_stats previous[FRONT_PORTS];

// Unsigned subtraction gives the right count across one wrap of a 32-bit counter: from 0xFFFFFFFE
// to 3 is 5.
uint32_t diff32(const uint8_t *now, const uint8_t *before, size_t offset)
{
    return be_get32(now + offset) - be_get32(before + offset);
}

// Byte offsets into the raw counter block. The octet counter is 64 bits wide, the three packet
// counters 32 bits.
constexpr size_t GOOD_OCTETS_RCV = 0, IN_UNICASTS = 12, BRDC_PKTS_RCV = 16, MC_PKTS_RCV = 20;

// ----- interval ends

template <typename Fold>
int quarter_expired(ENTITY_ID id, const char *quarter, const char *day, Fold fold)
{
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL", "ETH_PORT_pm_15_minutes_expired", __LINE__);
    // Sized for the larger radio record; the 16-byte utilisation record fits in the same buffers,
    // and its fold touches only those 16 bytes.
    uint8_t q[RADIO_REC] = {}, d[RADIO_REC] = {};
    if (DM_PMGetByName(id, quarter, 0, q) != OK)
        return unexpected("DM_PMGetByName(id, PM_15, 0, &pm_15)", __LINE__);
    if (DM_PMGetByName(id, day, 0, d) != OK)
        return unexpected("DM_PMGetByName(id, PM_24, 0, &pm_24)", __LINE__);
    fold(q, d);
    if (DM_PMSetByName(id, day, d) != OK)
        return unexpected("DM_PMSetByName(id, PM_24, &pm_24)", __LINE__);
    // Peaks and averages are recomputed from the accumulator at each sample, so without this the
    // new quarter would inherit the sums and peaks of the old one.
    std::memset(rec->pm, 0, sizeof rec->pm);
    if (DM_PMPushByName(id, quarter) != OK)
        return unexpected("DM_PMPushByName(id, PM_15)", __LINE__);
    return OK;
}

int push_day(ENTITY_ID id, const char *day)
{
    if (DM_PMPushByName(id, day) != OK)
        return unexpected("DM_PMPushByName(id, PM_24)", __LINE__);
    return OK;
}

// These wrappers give the public functions the signature the descriptors below expect, dropping
// the parameter base they don't use.
int radio_15_expired(ENTITY_ID id, PARAM_BASE *) { return ETH_PORT_radio_pm_15_minutes_expired(id); }
int radio_24_expired(ENTITY_ID id, PARAM_BASE *) { return ETH_PORT_radio_pm_24_hours_expired(id); }
int util_15_expired(ENTITY_ID id, PARAM_BASE *) { return ETH_PORT_port_utilization_pm_15_minutes_expired(id); }
int util_24_expired(ENTITY_ID id, PARAM_BASE *) { return ETH_PORT_port_utilization_pm_24_hours_expired(id); }

int radio_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    return ETH_PORT_radio_pm_column_get(data, column, static_cast<uint32_t *>(out));
}
int util_column(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    return ETH_PORT_util_pm_column_get(data, column, static_cast<uint32_t *>(out));
}

// Each descriptor ties a record size to its column getter and its expiry function. A quarter is
// 900 seconds and a day 86400; only the day records are marked PARAM_PERSISTANCE.
const DM_PM_DESC radio_15_desc = {RADIO_REC, 96, 900, nullptr, radio_column, radio_15_expired, 0};
const DM_PM_DESC radio_24_desc = {RADIO_REC, 30, 86400, nullptr, radio_column, radio_24_expired, PARAM_PERSISTANCE};
const DM_PM_DESC util_15_desc = {UTIL_REC, 96, 900, nullptr, util_column, util_15_expired, 0};
const DM_PM_DESC util_24_desc = {UTIL_REC, 30, 86400, nullptr, util_column, util_24_expired, PARAM_PERSISTANCE};

// The handlers and expiry functions find the records by these names as string literals, so a
// renamed row has to be renamed there too.
const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm("pm-15", "15 Minutes PM minutes monitoring", RO_LVL, &radio_15_desc),
              ETH_PORT_radio_pm_line_viewer),
    MK_Viewer(MK_Pm("pm-24", "24 Hours PM hours monitoring", RO_LVL, &radio_24_desc), ETH_PORT_radio_pm_line_viewer),
    MK_Viewer(MK_Pm("port-utilization-pm-15", "15 Minutes port utilization PM minutes monitoring", RO_LVL,
                    &util_15_desc),
              ETH_PORT_port_utilization_pm_line_viewer),
    MK_Viewer(MK_Pm("port-utilization-pm-24", "24 Hours port utilization PM hours monitoring", RO_LVL,
                    &util_24_desc),
              ETH_PORT_port_utilization_pm_line_viewer),
};

// The integrity character of an interval: "X" when marked invalid.
int integrity(DM_PARAM *param, int interval, char *c)
{
    uint32_t idf = 0;
    if (DM_GetIdf(param, interval, &idf) != OK)
        return unexpected("DM_GetIdf(param,instance,&idf)", __LINE__);
    *c = idf == 1 ? 'X' : 'V';
    return OK;
}

// A rate above a million shown in thousands.
const char *scaled(uint64_t *rate)
{
    if (*rate <= MEGA)
        return "b";
    *rate /= 1000;
    return "Kb";
}

}  // namespace

// The result indexes the range labels of the line viewer. Lower bounds are inclusive: 20 falls in
// bucket 1, 79 in bucket 3, and 80 to 100 in bucket 4.
int ETH_PORT_util_bucket(uint32_t percent)
{
    if (percent >= 80 && percent <= 100)
        return 4;
    if (percent >= 60 && percent < 80)
        return 3;
    if (percent >= 40 && percent < 60)
        return 2;
    if (percent >= 20 && percent < 40)
        return 1;
    return 0;
}

// The choice is an index into the table, not a percentage. The comparison is strict: choice 4
// counts 81 but not 80, and choice 0 counts anything above zero. An index of 5 or more yields 0,
// and testing it first keeps the table access in range.
int ETH_PORT_util_over_threshold(uint32_t choice, uint32_t utilisation)
{
    static const uint32_t above[] = {0, 20, 40, 60, 80};
    return choice < 5 && utilisation > above[choice] ? 1 : 0;
}

// Counts are summed, peaks take the larger value, and averages are weighted by the quarters
// already folded. With three quarters averaging 100 and a new one of 200, the day becomes (100 * 3
// + 200) / 4 = 125. Every quarter weighs the same, however many samples it held.
void ETH_PORT_radio_pm_add_15_to_24(const uint8_t *quarter, uint8_t *day)
{
    const RadioRec x = radio_decode(quarter);
    RadioRec y = radio_decode(day);
    const uint64_t n = y.folded;
    y.received += x.received;
    y.errored += x.errored;
    // Recomputed from the summed counts rather than averaged, so a quarter with few frames can't
    // distort the day's rate.
    y.error_rate = error_rate(y.received, y.errored);
    y.peak_tp = std::max(y.peak_tp, x.peak_tp);
    y.avg_tp = n == 0 ? x.avg_tp : (y.avg_tp * n + x.avg_tp) / (n + 1);
    y.over_tp = std::min(y.over_tp + x.over_tp, DAY_CAP);
    y.peak_cap = std::max(y.peak_cap, x.peak_cap);
    y.avg_cap = n == 0 ? x.avg_cap : (y.avg_cap * n + x.avg_cap) / (n + 1);
    y.over_cap = std::min(y.over_cap + x.over_cap, DAY_CAP);
    y.peak_util = std::max(y.peak_util, x.peak_util);
    y.avg_util = n == 0 ? x.avg_util : uint32_t((y.avg_util * uint32_t(n) + x.avg_util) / uint32_t(n + 1));
    y.over_util = std::min(y.over_util + x.over_util, DAY_CAP);
    // Raised last, because the averages above need the count from before this quarter.
    y.folded = uint32_t(n + 1);
    radio_encode(y, day);
}

// Applies the same weighting as the radio fold: a day average of 30 over two quarters and a new
// quarter of 60 give (30 * 2 + 60) / 3 = 40. The over-threshold seconds stop at 86400.
void ETH_PORT_util_pm_add_15_to_24(const uint8_t *quarter, uint8_t *day)
{
    const UtilRec x = util_decode(quarter);
    UtilRec y = util_decode(day);
    const uint32_t n = y.folded;
    y.peak = std::max(y.peak, x.peak);
    y.avg = n == 0 ? x.avg : (y.avg * n + x.avg) / (n + 1);
    y.over = std::min(y.over + x.over, DAY_CAP);
    y.folded = n + 1;
    util_encode(y, day);
}

int ETH_PORT_create_pms()
{
    // Rows are created one at a time so the log can name the one that failed. The loop stops
    // there, with the earlier rows already created.
    for (const MK_PARAM &row : pm_params)
        if (MK_CreateRows(ETH_PORT, {{std::span<const MK_PARAM>(&row, 1)}}) != OK) {
            std::string call = std::string("DM_CreatePMParam(ENTITY_ETH_PORT_NAME, ") + row.name + ")";
            unexpected(call.c_str(), __LINE__);
            return check_failed("err != OK", "ETH_PORT_create_pms", __LINE__);
        }
    return OK;
}

// Takes one sample into the accumulator, then updates the current quarter record from it. Peaks
// and averages are overwritten from the accumulator, while frame counts and over-threshold seconds
// build on what the record holds. The record is stored only at the end, so a failed threshold read
// leaves the stored one unchanged.
int ETH_PORT_radio_pm_handler(ENTITY_ID id, ETH_PORT_USER_DATA *rec)
{
    port_pms_calc a = accumulator(rec);
    const int sampled = ETH_PORT_update_radio_pm_stat(id, &a);
    // Written back before the result is checked, so whatever the sampler changed in the copy is
    // kept even when it reports a failure.
    keep(rec, a);
    if (sampled != OK)
        return unexpected("ETH_PORT_update_radio_pm_stat(id, &eth_port_user_data->pm)", __LINE__);
    uint8_t buf[RADIO_REC] = {};
    if (DM_PMGetByName(id, "pm-15", 0, buf) != OK)
        return unexpected("DM_PMGetByName(id, PM_15, 0, &pm)", __LINE__);
    RadioRec r = radio_decode(buf);
    // Must come before the averages, which divide by it; this makes the first sample of a quarter
    // divide by 1.
    a.samples += 1;
    keep(rec, a);
    // With one sample a second, a per-second rate is also the number of frames in that second, so
    // it can be added as a count.
    r.received += word64(a.frame_rate);
    r.errored += word64(a.frame_error_rate);
    r.error_rate = error_rate(r.received, r.errored);
    // Octets become bits here: a peak of 12500000 octets a second is stored as 100000000. The line
    // rate further down is used without the factor.
    r.peak_tp = word64(a.octet_rate_peak) * 8;
    r.avg_tp = word64(a.octet_rate_sum) * 8 / a.samples;
    uint32_t threshold = 0;
    if (read_port(id, "throughput-threshold", &threshold) != OK)
        return ERROR;
    // The threshold is in millions of bits a second and is widened first, since 5000 * 1000000
    // wouldn't fit in 32 bits. With a threshold of 100, a rate of exactly 100000000 isn't counted.
    count_over(word64(a.octet_rate) * 8 > uint64_t(threshold) * MEGA, &r.over_tp);
    r.peak_cap = word64(a.line_rate_peak);
    r.avg_cap = word64(a.line_rate_sum) / a.samples;
    if (read_port(id, "capacity-threshold", &threshold) != OK)
        return ERROR;
    count_over(word64(a.line_rate) > uint64_t(threshold) * MEGA, &r.over_cap);
    r.peak_util = a.utilization_peak;
    r.avg_util = a.utilization_sum / a.samples;
    if (read_port(id, "utilization-threshold", &threshold) != OK)
        return ERROR;
    // Unlike the two thresholds above, this setting is a choice from 0 to 4 that the helper turns
    // into a percentage.
    count_over(ETH_PORT_util_over_threshold(threshold, a.utilization) == 1, &r.over_util);
    radio_encode(r, buf);
    if (DM_PMSetByName(id, "pm-15", buf) != OK)
        return unexpected("DM_PMSetByName(id, PM_15, &pm)", __LINE__);
    return OK;
}

// Works out a front port's utilisation from the difference between two counter blocks, then
// updates the accumulator and the current quarter record. Only ports 1 to 7 are accepted, because
// the port number indexes the table of previous blocks.
int ETH_PORT_utilizaion_pm_handler(ENTITY_ID id, ETH_PORT_USER_DATA *rec)
{
    const int port = eth_port_of(id);
    if (port < 1 || port > FRONT_PORTS) {
        log_err("Eth_Port[%d](%s): INTERFACE_INDEX get failed\n", int(id), ETH_PORT);
        return ERROR;
    }
    smi_if_stats stats{};
    if (smi_if_get_statistics(azg, ETH_PORT_get_ipi_name(id), &stats) != 0)
        return unexpected("smi_if_get_statistics(azg, name, &stats)", __LINE__);
    // Runs ahead of the admin check, so it gets each block that was read, whether utilisation
    // monitoring is enabled or not.
    if (ETH_PORT_update_if_rmon_stat(id, &stats) != OK)
        return unexpected("ETH_PORT_update_if_rmon_stat(id, &stats)", __LINE__);
    uint32_t admin = BRIDGE_DISABLE, limit = 80;
    if (eth_port_read(BRIDGE_get_id(), "eth-port-utilization-pm-admin", &admin, DO_DEF) != OK ||
        eth_port_read(BRIDGE_get_id(), "eth-port-utilization-pm-threshold", &limit, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(bridge, ETH_PORT_UTILIZATION_PM_ADMIN)", __LINE__);
    // The sample measures against the statistics the last complete one kept (zero before the
    // first: it counts what the switch counted since it started). A failed step keeps them,
    // so the next sample spans both periods.
    smi_if_stats before{};
    {
        // The lock is held only for the copy, so no switch or database call runs under it.
        std::lock_guard<std::mutex> lock(previous_mutex);
        before = previous[port - 1];
    }
    auto keep_previous = [&] {
        std::lock_guard<std::mutex> lock(previous_mutex);
        previous[port - 1] = stats;
    };
    // With monitoring disabled, or traffic not 1, the quarter is marked invalid and no sample is
    // added. The baseline still moves on; otherwise the first sample after enabling would take in
    // everything counted in the meantime. A failure to set the mark is only logged.
    if (admin != BRIDGE_ENABLE || rec->traffic != 1) {
        if (DM_PMSetIDFByName(id, "port-utilization-pm-15", 1) != OK)
            unexpected("DM_PMSetIDFByName(id, PORT_UTILIZATION_PM_15, TRUE)", __LINE__);
        keep_previous();
        return OK;
    }
    uint8_t buf[UTIL_REC] = {};
    if (DM_PMGetByName(id, "port-utilization-pm-15", 0, buf) != OK)
        return unexpected("DM_PMGetByName(id, PORT_UTILIZATION_PM_15, 0, &pm)", __LINE__);
    uint32_t attribute = 0;
    if (read_port(id, "attribute", &attribute) != OK)
        return ERROR;
    // Scales the divisor to the line speed. In ten seconds 100 Mbit/s carries 125000000 octets, so
    // one percent is 1250000; the factor 10 gives the same for 1 Gbit/s.
    const uint64_t factor = attribute == 0 ? 10 : 1;
    const uint8_t *now = stats.raw, *prev = before.raw;
    const uint64_t octets = get64(now + GOOD_OCTETS_RCV) - get64(prev + GOOD_OCTETS_RCV);
    // The first difference is widened so that the sum of the three is made in 64 bits and can't
    // wrap.
    const uint64_t packets = uint64_t(diff32(now, prev, IN_UNICASTS)) + diff32(now, prev, MC_PKTS_RCV) +
                             diff32(now, prev, BRDC_PKTS_RCV);
    // Each packet adds 20 octets for the preamble and the gap between frames, which occupy the
    // line but aren't in the octet count. At factor 10, 500000000 octets in 1000000 packets give
    // 520000000 / 12500000 = 41 percent, rounded down.
    uint64_t utilisation = (octets + 20 * packets) / (factor * 1250000);
    // Logged before the cap at 100, so the trace shows the value as computed; the inner limit only
    // keeps it within an int.
    DM_LogMsg(id, DEBUG_UTILIZATION,
              "%s[%d]: Util: g_o(%llu),g_o_prev(%llu), cur_uni(%u),prev_uni(%u), cur_mc_pkts(%u),prev_mc_pkts(%u),"
              "cur_brdc_pkts(%u),prev_brdc_pkts(%u),factor (%u), eth_utilization=%d\n",
              ETH_PORT, port, (unsigned long long)get64(now), (unsigned long long)get64(prev),
              be_get32(now + IN_UNICASTS), be_get32(prev + IN_UNICASTS), be_get32(now + MC_PKTS_RCV),
              be_get32(prev + MC_PKTS_RCV), be_get32(now + BRDC_PKTS_RCV), be_get32(prev + BRDC_PKTS_RCV),
              unsigned(factor), int(std::min<uint64_t>(utilisation, 0x7FFFFFFF)));
    // The divisor assumes ten seconds, so a sample that also spans an earlier failed period can
    // come out above 100.
    utilisation = std::min<uint64_t>(utilisation, 100);
    port_pms_calc a = accumulator(rec);
    a.utilization = uint32_t(utilisation);
    a.utilization_sum += a.utilization;
    a.utilization_peak = std::max(a.utilization_peak, a.utilization);
    a.samples += 1;
    keep(rec, a);
    UtilRec r = util_decode(buf);
    r.peak = a.utilization_peak;
    r.avg = a.utilization_sum / a.samples;
    // The limit is a plain percentage here, not a choice as on the radio port. Each sample stands
    // for ten seconds, hence the step of 10.
    count_over(a.utilization > limit, &r.over, 10);
    util_encode(r, buf);
    if (DM_PMSetByName(id, "port-utilization-pm-15", buf) != OK)
        return unexpected("DM_PMSetByName(id, PORT_UTILIZATION_PM_15, &pm)", __LINE__);
    keep_previous();
    return OK;
}

int ETH_PORT_radio_pm_15_minutes_expired(ENTITY_ID id)
{
    return quarter_expired(id, "pm-15", "pm-24", ETH_PORT_radio_pm_add_15_to_24);
}

// The day is the longest interval, so there is nothing to fold it into. The accumulator is left
// alone because it belongs to the running quarter.
int ETH_PORT_radio_pm_24_hours_expired(ENTITY_ID id) { return push_day(id, "pm-24"); }

int ETH_PORT_port_utilization_pm_15_minutes_expired(ENTITY_ID id)
{
    return quarter_expired(id, "port-utilization-pm-15", "port-utilization-pm-24", ETH_PORT_util_pm_add_15_to_24);
}

int ETH_PORT_port_utilization_pm_24_hours_expired(ENTITY_ID id) { return push_day(id, "port-utilization-pm-24"); }

// Formats a decoded copy, so scaling the rates doesn't alter the stored record. Utilisation is
// shown as a range: 45 prints as 40-60. Text that doesn't fit in len gives ERROR, though the
// buffer then holds the truncated line.
int ETH_PORT_radio_pm_line(const uint8_t *record, char integrity_flag, char *text, int len)
{
    RadioRec r = radio_decode(record);
    static const char *const BUCKETS[] = {"0-20", "20-40", "40-60", "60-80", "80-100"};
    // The units are settled before the print call because scaled() also changes the value, and the
    // order in which call arguments are evaluated isn't fixed.
    const char *u_peak_tp = scaled(&r.peak_tp), *u_avg_tp = scaled(&r.avg_tp);
    const char *u_peak_cap = scaled(&r.peak_cap), *u_avg_cap = scaled(&r.avg_cap);
    int n = std::snprintf(text, size_t(len),
                          "Frame err rate:%u[%%] Peak TP:%llu[%sps] Avg TP:%llu[%sps] Over TP TH:%u[Sec] Peak "
                          "cap:%llu[%sps] Avg cap:%llu[%sps] Over cap TH:%u[Sec] Peak util:%s[%%] Avg util:%s[%%] Over "
                          "util TH:%u[Sec] Integrity:%c\n",
                          r.error_rate, (unsigned long long)r.peak_tp, u_peak_tp, (unsigned long long)r.avg_tp,
                          u_avg_tp, r.over_tp, (unsigned long long)r.peak_cap, u_peak_cap,
                          (unsigned long long)r.avg_cap, u_avg_cap, r.over_cap,
                          BUCKETS[ETH_PORT_util_bucket(r.peak_util)], BUCKETS[ETH_PORT_util_bucket(r.avg_util)],
                          r.over_util, integrity_flag);
    return n >= 0 && n < len ? OK : ERROR;
}

// Supports only conversion to text. The parameter and the interval number are needed to look up
// the validity mark, which isn't part of the record bytes.
int ETH_PORT_radio_pm_line_viewer(int mode, char *text, void *value, int len, int interval, DM_PARAM *param)
{
    if (mode != TO_STR || text == nullptr || value == nullptr || param == nullptr)
        return ERROR;
    char c = 'V';
    if (integrity(param, interval, &c) != OK)
        return ERROR;
    return ETH_PORT_radio_pm_line(static_cast<const uint8_t *>(value), c, text, len);
}

// Prints the exact percentages, where the radio line shows ranges.
int ETH_PORT_port_utilization_pm_line_viewer(int mode, char *text, void *value, int len, int interval,
                                             DM_PARAM *param)
{
    if (mode != TO_STR || text == nullptr || value == nullptr || param == nullptr)
        return ERROR;
    char c = 'V';
    if (integrity(param, interval, &c) != OK)
        return ERROR;
    const UtilRec r = util_decode(static_cast<const uint8_t *>(value));
    int n = std::snprintf(text, size_t(len), "Peak util:%d[%%] Avg util:%d[%%] Over util TH:%u[Sec] Integrity:%c\n",
                          int(r.peak), int(r.avg), r.over, c);
    return n >= 0 && n < len ? OK : ERROR;
}

// Serves only the 32-bit columns. Columns 1, 2, 4 and 5 are 64-bit rates that don't fit the
// output; ETH_PORT_pm_value_to_string delivers them as text.
int ETH_PORT_radio_pm_column_get(const void *record, int column, uint32_t *out)
{
    if (record == nullptr || out == nullptr)
        return ERROR;
    const RadioRec r = radio_decode(static_cast<const uint8_t *>(record));
    switch (column) {
    case 0: *out = r.error_rate; return OK;
    case 3: *out = r.over_tp; return OK;
    case 6: *out = r.over_cap; return OK;
    case 7: *out = r.peak_util; return OK;
    case 8: *out = r.avg_util; return OK;
    case 9: *out = r.over_util; return OK;
    default: return ERROR;
    }
}

// Keeps the radio record's column numbers for the same quantities, so 7, 8 and 9 mean peak,
// average and seconds over threshold in both.
int ETH_PORT_util_pm_column_get(const void *record, int column, uint32_t *out)
{
    if (record == nullptr || out == nullptr)
        return ERROR;
    const UtilRec r = util_decode(static_cast<const uint8_t *>(record));
    switch (column) {
    case 7: *out = r.peak; return OK;
    case 8: *out = r.avg; return OK;
    case 9: *out = r.over; return OK;
    default: return ERROR;
    }
}

// Complements the column getter for the 64-bit rates. It appends the interval to the path, so "x"
// with interval 3 is read as "x[3]", and decodes the result as a radio record. Any other column
// ends in ERROR.
int ETH_PORT_pm_value_to_string(const char *path, int interval, int column, char *text)
{
    if (path == nullptr || text == nullptr)
        return ERROR;
    char full_path[256];
    std::snprintf(full_path, sizeof full_path, "%s[%d]", path, interval);
    uint8_t data[RADIO_REC] = {};
    if (sDM_PMGet(full_path, sizeof data, data) != OK)
        return unexpected("DM_PMGet(full_path, &data)", __LINE__);
    const RadioRec r = radio_decode(data);
    uint64_t v = 0;
    switch (column) {
    case 1: v = r.peak_tp; break;
    case 2: v = r.avg_tp; break;
    case 4: v = r.peak_cap; break;
    case 5: v = r.avg_cap; break;
    default: return ERROR;
    }
    // The largest 64-bit value has 20 digits, so with the terminator the caller's buffer must hold
    // at least 21 bytes.
    std::snprintf(text, 21, "%llu", (unsigned long long)v);
    return OK;
}

// ---------------------------------------------------------------------------------------
// GFP and cut-through counters of the radio path

namespace {

// One GFP counter of the radio path from the ESS's latched snapshot, 8 bytes most
// significant first.
int gfp_read(const char *hook, int (*reader)(uint8_t *), int len, void *dst)
{
    if (len < 8)
        return check_failed("len < 8", hook, __LINE__);
    if (HW_API_ESS_Lock_Generic_Counters() != OK)
        return unexpected("HW_API_ESS_Lock_QUEUE_Counters()", __LINE__);
    uint8_t value[8] = {};
    if (reader(value) != OK) {
        log_err("%s Failed\n", hook);
        HW_API_ESS_Unlock_Generic_Counters();
        return ERROR;
    }
    if (HW_API_ESS_Unlock_Generic_Counters() != OK)
        return unexpected("HW_API_ESS_UnLock_QUEUE_Counters()", __LINE__);
    std::memcpy(dst, value, sizeof value);
    return OK;
}

// Reads the counter from a fixed path under eth-port[8], whichever entity was asked. The
// destination stays untouched on failure.
int cut_through_read(const char *name, int len, void *dst)
{
    if (len < 8)
        return ERROR;
    std::string path = std::string("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/") + name;
    uint8_t value[8] = {};
    // The privilege is raised just for this read and put back before the result is examined, so
    // the error path can't leave it raised.
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGet(path.c_str(), 8, value, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        log_err("%s Failed\n", name);
        return ERROR;
    }
    std::memcpy(dst, value, 8);
    return OK;
}

}  // namespace

// The six hooks differ only in the reader they pass. They ignore the entity and the index, and
// __func__ puts their own name in the log.
int GFP_TX_USEFUL_BYTES_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Tx_Bytes_In_Count, len, dst);
}
int GFP_TX_TOTAL_BYTES_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count, len, dst);
}
int GFP_TX_IDLE_BYTES_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count, len, dst);
}
int GFP_TX_FRAMES_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Tx_Frames_Count, len, dst);
}
int GFP_RX_BYTES_OUT_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count, len, dst);
}
int GFP_RX_FRAMES_get(ENTITY_ID, int, int len, void *dst)
{
    return gfp_read(__func__, HW_API_ESS_GFP_Get_Rx_Frames, len, dst);
}

namespace {

int tx_cut_through_get(ENTITY_ID, int, int len, void *dst) { return cut_through_read("cut-through-tx-frames", len, dst); }
int rx_cut_through_get(ENTITY_ID, int, int len, void *dst) { return cut_through_read("cut-through-rx-frames", len, dst); }

constexpr uint32_t GFP_FLAGS = PARAM_GETBYHOOK;
// Paired with GFP_ROWS by position: entry n supplies the read hook for name n. Adding or moving an
// entry in one table requires the same change in the other.
const DM_BUFFER_DESC gfp_desc[] = {
    {8, nullptr, GFP_TX_USEFUL_BYTES_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, GFP_TX_TOTAL_BYTES_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, GFP_TX_IDLE_BYTES_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, GFP_TX_FRAMES_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, GFP_RX_BYTES_OUT_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, GFP_RX_FRAMES_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, tx_cut_through_get, nullptr, nullptr, 0, nullptr},
    {8, nullptr, rx_cut_through_get, nullptr, nullptr, 0, nullptr},
};

// The name identifies the parameter, the info is its description, and the label appears only in
// the log when creation fails.
struct GfpRow {
    const char *name, *info, *label;
};
const GfpRow GFP_ROWS[] = {
    {"tx-useful-bytes", "TX_USEFUL_BYTES", "GFP_TX_USEFUL_BYTES"},
    {"tx-total-bytes", "TX_TOTAL_BYTES", "GFP_TX_TOTAL_BYTES"},
    {"tx-idle-bytes", "TX_IDLE_BYTES", "GFP_TX_IDLE_BYTES"},
    {"tx-frames", "TX_FRAMES", "GFP_TX_FRAMES"},
    {"rx-bytes-l2", "RX_BYTES_OUT", "GFP_RX_BYTES_OUT"},
    {"rx-frames", "RX_FRAMES", "GFP_RX_FRAMES"},
    {"tx-cut-through-frames", "GFP_TX_CUT_THRU_FRAMES", "GFP_TX_CUT_THRU_FRAMES"},
    {"rx-cut-through-frames", "GFP_RX_CUT_THRU_FRAMES", "GFP_RX_CUT_THRU_FRAMES"},
};

// Uses one index for both tables, so it must be from 0 to 7; there is no range check.
int create_gfp(int row)
{
    const GfpRow &r = GFP_ROWS[row];
    const MK_PARAM p = MK_Viewer(MK_Buffer(r.name, r.info, GFP_FLAGS, RO_LVL, &gfp_desc[row]), GLOBAL_int64_viewer);
    if (MK_CreateRows(ETH_PORT, {{std::span<const MK_PARAM>(&p, 1)}}) != OK) {
        log_err("%s: Failed Creating Parameter %s", "ETH_PORT_create_port_params", r.label);
        return ERROR;
    }
    return OK;
}

}  // namespace

// The numbers are positions in GFP_ROWS, so reordering that table would make these functions
// create the wrong parameters.
int ETH_PORT_ESS_create_param_GFP_TX_USEFUL_BYTES() { return create_gfp(0); }
int ETH_PORT_ESS_create_param_GFP_TX_TOTAL_BYTES() { return create_gfp(1); }
int ETH_PORT_ESS_create_param_GFP_TX_IDLE_BYTES() { return create_gfp(2); }
int ETH_PORT_ESS_create_param_GFP_TX_FRAMES() { return create_gfp(3); }
int ETH_PORT_ESS_create_param_GFP_RX_BYTES_OUT() { return create_gfp(4); }
int ETH_PORT_ESS_create_param_GFP_RX_FRAMES() { return create_gfp(5); }
int ETH_PORT_ESS_create_param_GFP_TX_CUT_THRU_FRAMES() { return create_gfp(6); }
int ETH_PORT_ESS_create_param_GFP_RX_CUT_THRU_FRAMES() { return create_gfp(7); }

int ETH_PORT_create_gfp_params()
{
    // Only boards with the ESS count GFP; the others leave the rows out.
    if (!INVENTORY_IsBoardSubTypeAbove4()) {
        // Walks the table itself, so a row added there is left out on these boards without further
        // change, while the creation list below has to be extended by hand.
        for (const GfpRow &r : GFP_ROWS)
            if (DM_LeaveOutRow(ETH_PORT, r.name) != OK)
                return ERROR;
        return OK;
    }
    // Creation follows the table's order and stops at the first failure; the parameters created
    // before it aren't removed here.
    for (int (*create)() : {ETH_PORT_ESS_create_param_GFP_TX_USEFUL_BYTES, ETH_PORT_ESS_create_param_GFP_TX_TOTAL_BYTES,
                            ETH_PORT_ESS_create_param_GFP_TX_IDLE_BYTES, ETH_PORT_ESS_create_param_GFP_TX_FRAMES,
                            ETH_PORT_ESS_create_param_GFP_RX_BYTES_OUT, ETH_PORT_ESS_create_param_GFP_RX_FRAMES,
                            ETH_PORT_ESS_create_param_GFP_TX_CUT_THRU_FRAMES,
                            ETH_PORT_ESS_create_param_GFP_RX_CUT_THRU_FRAMES})
        if (create() != OK)
            return ERROR;
    return OK;
}
