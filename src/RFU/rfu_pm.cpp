// Performance monitoring of the outdoor unit: 15-minute and 24-hour records of the receive and
// transmit levels and of the seconds beyond the level thresholds, for the main receiver and,
// on units with a second receiver, for the diversity receiver and the combined signal.
//
// The unit counts; the current 15-minute record follows its running figures every five
// seconds, and each boundary tells the unit to close its own interval and asks for the closed
// figures, which close the record when they arrive (a lost reply leaves it open until a later
// boundary's figures come). While the unit is not connected every interval closes invalid.
//
// The 24-hour flags are atomic words: PM callbacks, replies and the compute set and clear them.
#define DM_LOG_FILE "RFU/RFU_param_pm"
#include "RFU/rfu_internal.h"

#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *const FILE_NAME = "RFU/RFU_param_pm";
constexpr uint32_t IFC_SUPPORTED = 2, IFC_NOT_SUPPORTED = 3;
// A count of seconds can't exceed its interval: 15 * 60 = 900 for a quarter and 24 * 3600 = 86400
// for a day, the same periods pm_descs gives.
constexpr int32_t QUARTER_COUNT_CAP = 900, DAY_COUNT_CAP = 86400;
// Margin in seconds for main_quarter_expired, which has to notice the end of the main day itself
// because that day's descriptor has no expiry callback.
constexpr int ALMOST_EXPIRE_S = 10;
// Field count of the largest set (main). Four-field sets use the first entries of the same arrays
// and leave the rest at zero.
constexpr int MAX_FIELDS = 7;

// How a quarter's value joins the day's in merge_into_day: smaller wins, larger wins, or added up.
enum Kind { LOWEST, HIGHEST, COUNT };
typedef std::array<int32_t, MAX_FIELDS> Record;

// One record kind with its two parameters and the unit's values it is made of, in record order.
struct PmSet {
    const char *tag;
    const char *quarter;  // the 15-minute parameter
    const char *day;      // the 24-hour parameter
    // Entries used in each array below. The record sizes in pm_descs must equal 4 * fields.
    int fields;
    Kind kinds[MAX_FIELDS];
    // Start values of a new record. The lowest starts above the highest (-15 against -99), a range
    // no real reading can produce, so it marks "no readings yet".
    int32_t cleared[MAX_FIELDS];
    // Same order as kinds. The last name matters: the arrival of its value is what builds the
    // record, so the other values must have been asked for before it.
    const char *current[MAX_FIELDS];
    const char *previous[MAX_FIELDS];
    bool needs_ifc;  // its updates wait for a usable second receiver
};

// Indexes into SETS and RfuPm24hExpired, so the order of the three must stay the same in all of
// them.
enum { MAIN, DIVERSITY, COMBINED };

const PmSet SETS[] = {
    {"main",
     "pm-15min-interval",
     "pm-24hour-interval",
     7,
     {LOWEST, HIGHEST, LOWEST, HIGHEST, COUNT, COUNT, COUNT},
     {-15, -99, 34, -99, 0, 0, 0},
     {"pm-current-min-rx-level", "pm-current-max-rx-level", "pm-current-min-tx-level", "pm-current-max-tx-level",
      "pm-current-tx-level-thresh1-exceed", "pm-current-rx-level-thresh1-exceed",
      "pm-current-rx-level-thresh2-exceed"},
     {"pm-previous-min-rx-level", "pm-previous-max-rx-level", "pm-previous-min-tx-level", "pm-previous-max-tx-level",
      "pm-previous-tx-level-thresh1-exceed", "pm-previous-rx-level-thresh1-exceed",
      "pm-previous-rx-level-thresh2-exceed"},
     false},
    {"diversity",
     "pm-15min-interval-diversity",
     "pm-24hour-interval-diversity",
     4,
     {LOWEST, HIGHEST, COUNT, COUNT},
     {-15, -99, 0, 0},
     {"pm-current-min-rx-level-diversity", "pm-current-max-rx-level-diversity",
      "pm-current-rx-level-thresh1-exceed-diversity", "pm-current-rx-level-thresh2-exceed-diversity"},
     {"pm-previous-min-rx-level-diversity", "pm-previous-max-rx-level-diversity",
      "pm-previous-rx-level-thresh1-exceed-diversity", "pm-previous-rx-level-thresh2-exceed-diversity"},
     false},
    {"combined",
     "pm-15min-interval-combined",
     "pm-24hour-interval-combined",
     4,
     {LOWEST, HIGHEST, COUNT, COUNT},
     {-15, -99, 0, 0},
     {"pm-current-min-rx-level-combined", "pm-current-max-rx-level-combined",
      "pm-current-rx-level-thresh1-exceed-combined", "pm-current-rx-level-thresh2-exceed-combined"},
     {"pm-previous-min-rx-level-combined", "pm-previous-max-rx-level-combined",
      "pm-previous-rx-level-thresh1-exceed-combined", "pm-previous-rx-level-thresh2-exceed-combined"},
     true},
};

// The 24-hour interval of a set has ended and closes with its next 15-minute close.
std::atomic<uint32_t> RfuPm24hExpired[3] = {0, 0, 0};

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

int log_call(const std::string &call, int line) { return log_unexpected(call.c_str(), line); }

bool connected() { return RFU_COMM_is_connection_ready() == 1; }

// Turns stored big-endian words into host integers. The cast to int32_t brings negative levels
// back: 0xFFFFFF9D becomes -99. Entries past s.fields stay 0.
Record decode(const PmSet &s, const void *data)
{
    Record r{};
    for (int i = 0; i < s.fields; i++)
        r[size_t(i)] = int32_t(be_get32(static_cast<const uint8_t *>(data) + 4 * i));
    return r;
}

// The inverse of decode. It writes 4 * s.fields bytes, 28 for main and 16 for the others, and data
// must have that much room.
void encode(const PmSet &s, const Record &r, void *data)
{
    for (int i = 0; i < s.fields && i < MAX_FIELDS; i++)
        be_put32(static_cast<uint8_t *>(data) + 4 * i, uint32_t(r[size_t(i)]));
}

// Limits a quarter's seconds count: 899 stays 899, while 900 and 1200 both give 900.
int32_t cap(uint32_t count) { return int32_t(count) > QUARTER_COUNT_CAP - 1 ? QUARTER_COUNT_CAP : int32_t(count); }

// The "ifc-support" read: 1 usable, 0 not, -1 (logged) when it cannot be read.
int ifc_usable(ENTITY_ID id, uint32_t *ifc = nullptr)
{
    uint32_t v = IFC_NOT_SUPPORTED;
    if (DM_IntGetByName(id, "ifc-support", 0, &v, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, IFC_SUPPORT, 0, &ifc_support, DO_DEF)", __LINE__);
    // The raw value is handed out because the result is coarser: anything but IFC_NOT_SUPPORTED
    // counts as usable, while the five-second poll insists on IFC_SUPPORTED.
    if (ifc != nullptr)
        *ifc = v;
    return v != IFC_NOT_SUPPORTED ? 1 : 0;
}

// 1 when the set's updates may run now, 0 when not, -1 on a failed read.
int may_update(ENTITY_ID id, const PmSet &s)
{
    // The link is tested first, so "ifc-support" isn't read while the unit is away.
    if (!connected())
        return 0;
    return s.needs_ifc ? ifc_usable(id) : 1;
}

// The unit's values of a set, the last one given, through their reads (levels halved,
// counts capped).
int read_values(ENTITY_ID id, const PmSet &s, const char *const names[], int32_t last, Record *r)
{
    // Stops one short of the end: the last field comes from the caller, which was started by that
    // very value. On a failed read the record is half filled, and both callers drop it.
    for (int i = 0; i < s.fields - 1; i++) {
        uint32_t v = 0;
        if (DM_IntGetByName(id, names[i], 0, &v, DO_DEF) != OK)
            return log_call(std::string("DM_IntGetByName(id, ") + names[i] + ", 0, &value, DO_DEF)", __LINE__);
        (*r)[size_t(i)] = int32_t(v);
    }
    (*r)[size_t(s.fields - 1)] = last;
    return OK;
}

// Overwrites the open 15-minute record without closing it. For a four-field set only the first 16
// bytes of the buffer are filled, which is why the parameter's record size has to match the set.
int write_quarter(ENTITY_ID id, const PmSet &s, const Record &r)
{
    uint8_t data[4 * MAX_FIELDS];
    encode(s, r, data);
    if (DM_PMSetByName(id, s.quarter, data) != OK)
        return log_call(std::string("DM_PMSetByName(id, ") + s.quarter + ", &pm_data)", __LINE__);
    return OK;
}

// Closes the parameter's open record as it stands, so its values and its invalid mark have to be
// set before this call.
int push(ENTITY_ID id, const char *name)
{
    if (DM_PMPushByName(id, name) != OK)
        return log_call(std::string("DM_PMPushByName(id, ") + name + ")", __LINE__);
    return OK;
}

// The closed quarter merged into the day; the day closes when its end was reached.
int merge_into_day(ENTITY_ID id, int set, const Record &quarter)
{
    const PmSet &s = SETS[set];
    uint8_t data[4 * MAX_FIELDS] = {};
    // Read, fold, write back: interval 0 is the day still being collected, and it already holds
    // the earlier quarters.
    if (DM_PMGetByName(id, s.day, 0, data) != OK)
        return log_call(std::string("DM_PMGetByName(id, ") + s.day + ", 0, &pm_24h_data)", __LINE__);
    Record day = decode(s, data);
    for (int i = 0; i < s.fields; i++) {
        int32_t &d = day[size_t(i)];
        int32_t q = quarter[size_t(i)];
        switch (s.kinds[i]) {
        // A lowest and the highest after it are one range: a quarter without readings (the
        // unit's cleared figures) leaves the day as it is, and a day without readings takes
        // the quarter's.
        case LOWEST:
            // The bound is tested before the next kind is read. Both ends go to PM_RangeFold
            // together, since whether there were readings shows only from the pair. Every lowest
            // in SETS has its highest right after it, so the plain minimum serves only an unpaired
            // one.
            if (i + 1 < s.fields && s.kinds[i + 1] == HIGHEST)
                PM_RangeFold(&d, &day[size_t(i + 1)], q, quarter[size_t(i + 1)]);
            else
                d = std::min(d, q);
            break;
        case HIGHEST:
            // A highest that follows a lowest was already folded with it; only an unpaired one is
            // handled here.
            if (i == 0 || s.kinds[i - 1] != LOWEST)
                d = std::max(d, q);
            break;
        // Added in 64 bits so the sum can't overflow before it is limited: 86000 + 900 = 86900 is
        // stored as 86400.
        case COUNT: d = int32_t(std::min<int64_t>(int64_t(d) + q, DAY_COUNT_CAP)); break;
        }
    }
    encode(s, day, data);
    if (DM_PMSetByName(id, s.day, data) != OK)
        return log_call(std::string("DM_PMSetByName(id, ") + s.day + ", &pm_24h_data)", __LINE__);
    // Index 2 is the first threshold count in the four-field layout.
    if (set == COMBINED)
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_PM_calculate_24_houres_combined_pm: thresh1 = %d\n", day[2]);
    // Tested only after the day was written, so the last quarter is part of the day before it
    // closes.
    if (RfuPm24hExpired[set] == 0)
        return OK;
    DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 24 hours interval expired - %s\n", s.tag);
    // A failed push returns before the main flag is lowered, so the next main close tries again.
    if (push(id, s.day) != OK)
        return ERROR;
    // Only the main flag is lowered here. Those of the other two sets go down in clear_interval,
    // when their new day record is prepared.
    if (set == MAIN) {
        RfuPm24hExpired[set] = 0;
        DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 24 hours interval expired - Clear flag\n");
    }
    return OK;
}

// The mark goes on first because the push closes the record with whatever mark it has. The views
// show it as 'X'.
int push_invalid(ENTITY_ID id, const char *name)
{
    if (DM_PMSetIDFByName(id, name, 1) != OK)
        return log_call(std::string("DM_PMSetIDFByName(id, ") + name + ", IDF_ON)", __LINE__);
    return push(id, name);
}

// RFU_ask takes up to four names, with null for unused places. The seven main names go out as 4 +
// 3, four names as one request. The first failure stops the rest.
int ask_values(ENTITY_ID id, const char *const names[], int count)
{
    for (int at = 0; at < count; at += 4) {
        const char *n[4] = {};
        for (int i = 0; i < 4 && at + i < count; i++)
            n[i] = names[at + i];
        if (RFU_ask(id, n[0], n[1], n[2], n[3]) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The unit's figures as they arrive

int current_update(ENTITY_ID id, int set, uint32_t count)
{
    const PmSet &s = SETS[set];
    int ok = may_update(id, s);
    // Not connected or not usable gives 0 and changes nothing; a failed read passes its error on.
    if (ok != 1)
        return ok;
    Record r{};
    if (read_values(id, s, s.current, cap(count), &r) != OK)
        return ERROR;
    // The record stays open: the next round of running figures overwrites it, and interval_close
    // finally replaces it with the closed ones.
    return write_quarter(id, s, r);
}

int interval_close(ENTITY_ID id, int set, uint32_t count)
{
    const PmSet &s = SETS[set];
    // Both second-receiver sets need a usable second receiver to close; main needs only the
    // connection.
    int ok = set == MAIN ? (connected() ? 1 : 0) : (connected() ? ifc_usable(id) : 0);
    if (ok != 1)
        return ok;
    Record r{};
    // The unit's closed figures replace the running ones in the still open quarter, so the record
    // that closes holds the exact interval and not the last five-second sample.
    if (read_values(id, s, s.previous, cap(count), &r) != OK || write_quarter(id, s, r) != OK)
        return ERROR;
    // Diversity and combined close their quarter before the day is merged, main after it. So a
    // failed merge leaves the main quarter open, while the other sets have already closed theirs.
    // The merge uses r, not the stored record, and works in either order.
    if (set != MAIN && push(id, s.quarter) != OK)
        return ERROR;
    if (merge_into_day(id, set, r) != OK)
        return ERROR;
    return set == MAIN ? push(id, s.quarter) : OK;
}

// ---------------------------------------------------------------------------------------
// Engine callbacks

int main_quarter_expired(ENTITY_ID id, PARAM_BASE *)
{
    const PmSet &s = SETS[MAIN];
    DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 15 minutes interval expired - main\n");
    // No reply will come to close anything, so it all happens here: the quarter closes invalid and
    // the day, having lost a quarter, is marked invalid but stays open unless its end is near.
    if (!connected()) {
        if (RFU_PM_push_invalid_current_pm_interval(id, s.quarter) != OK)
            return ERROR;
        if (DM_PMSetIDFByName(id, s.day, 1) != OK)
            return log_unexpected("DM_PMSetIDFByName(id, RFU_PM_24HOUR_INTERVAL, IDF_ON)", __LINE__);
        // The day is pushed directly, not through the flag, because the flag is acted on only when
        // closed figures arrive.
        if (DM_IsAlmostExpire(id, s.day, ALMOST_EXPIRE_S) == 1) {
            DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 24 hours interval expired - by 15 min expired main\n");
            return push(id, s.day);
        }
        return OK;
    }
    // Raised before the figures are asked for: the reply runs merge_into_day, which must already
    // see that this quarter is the day's last.
    if (DM_IsAlmostExpire(id, s.day, ALMOST_EXPIRE_S) == 1) {
        RfuPm24hExpired[MAIN] = 1;
        DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 24 hours interval expired - Raise flag\n");
    }
    // Must precede the requests below; otherwise the "previous" figures would still be those of
    // the interval before.
    if (DM_IntSetByName(id, "update-previous-pm-interval", 0, RFU_ON, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, UPDATE_PREVIOUS_PM_INTERVAL, 0, ON, DO_DEF)", __LINE__);
    return ask_values(id, s.previous, s.fields);
}

// Quarter end for diversity and combined. With a usable second receiver it only asks, and
// interval_close does the rest when the last figure arrives; without one the quarter closes
// invalid at once.
template <int set>
int ifc_quarter_expired(ENTITY_ID id, PARAM_BASE *)
{
    const PmSet &s = SETS[set];
    DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 15 minutes interval expired - %s\n", s.tag);
    int usable = connected() ? ifc_usable(id) : 0;
    // When support can't be read the quarter is neither asked for nor closed.
    if (usable < 0)
        return ERROR;
    return usable == 1 ? ask_values(id, s.previous, s.fields) : RFU_PM_push_invalid_current_pm_interval(id, s.quarter);
}

// Day end for diversity and combined. A usable receiver still owes the last quarter's figures, so
// the day stays open with its flag raised until they are merged; otherwise it closes invalid now.
template <int set>
int ifc_day_expired(ENTITY_ID id, PARAM_BASE *)
{
    const PmSet &s = SETS[set];
    DM_LogMsg(id, RFU_PM_DEBUG_FLAG, "RFU 24 hour interval expired - %s\n", s.tag);
    int usable = connected() ? ifc_usable(id) : 0;
    if (usable < 0)
        return ERROR;
    if (usable == 1) {
        RfuPm24hExpired[set] = 1;
        return OK;
    }
    // Despite its name the function takes any PM parameter, here the 24-hour one.
    return RFU_PM_push_invalid_current_pm_interval(id, s.day);
}

// A new interval's record: cleared, and invalid while the unit is not connected. A clear of
// the whole main 15-minute history also clears the unit's own interval.
template <int set, bool day>
int clear_interval(ENTITY_ID id, PARAM_BASE *, void *data)
{
    const PmSet &s = SETS[set];
    const char *name = day ? s.day : s.quarter;
    DM_LogMsg(id, RFU_PM_DEBUG_FLAG, day ? "RFU 24 hour interval cleared - %s\n" : "RFU 15 minutes interval cleared - %s\n",
              s.tag);
    // Null data means the whole history is being cleared and there is no new record to fill.
    if (data == nullptr) {
        if (set == MAIN && !day && DM_IntSetByName(id, "update-previous-pm-interval", 0, RFU_OFF, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, UPDATE_PREVIOUS_PM_INTERVAL, 0, OFF, DO_DEF)", __LINE__);
        return OK;
    }
    // A new day has begun, so a flag still up would close it at its first quarter. The main flag
    // is lowered in merge_into_day instead.
    if (day && set != MAIN)
        RfuPm24hExpired[set] = 0;
    Record r{};
    std::copy(s.cleared, s.cleared + s.fields, r.begin());
    encode(s, r, data);
    // A failure to mark is only logged: the cleared values are already in data and the interval
    // can start.
    if (!connected() && DM_PMSetIDFByName(id, name, 1) != OK)
        log_err(set == MAIN ? "Fail in RFU_PM_clear_pm_interval" : "Fail in RFU_PM_clear_pm_with_ifc_interval");
    return OK;
}

// Gives one column of a stored record as a host-order 32-bit integer, so out must have room for
// four bytes. Columns follow the set's record order: 0 to 6 for main, 0 to 3 for the others.
template <int set>
int field(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    const PmSet &s = SETS[set];
    if (data == nullptr || out == nullptr || column < 0 || column >= s.fields)
        return ERROR;
    int32_t v = decode(s, data)[size_t(column)];
    std::memcpy(out, &v, sizeof v);
    return OK;
}

// Gives the letter the views print: 'X' for a record marked invalid, 'V' otherwise. On failure *c
// keeps its value.
int integrity(DM_PARAM *param, int index, char *c)
{
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return log_unexpected("DM_GetIdf(param, instance, &idf)", __LINE__);
    *c = idf == 1 ? 'X' : 'V';
    return OK;
}

// Text view of the main quarter and day records, which share one layout. It only formats; any
// direction but TO_STR is refused.
int RFU_PM_view(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    char c = 'V';
    if (dir != TO_STR || text == nullptr || value == nullptr || param == nullptr || integrity(param, index, &c) != OK)
        return ERROR;
    Record r = decode(SETS[MAIN], value);
    int n = std::snprintf(text, size_t(len),
                          "Min Rx:%d, Max Rx:%d, Min Tx:%d, Max Tx:%d, Tx Thresh1:%d, Rx Thresh1:%d, Rx Thresh2:%d, "
                          "integrity:%c",
                          r[0], r[1], r[2], r[3], r[4], r[5], r[6], c);
    // snprintf returns the length the full text needs without its terminator, so n == len already
    // means the last character was cut. Cut text is an error.
    return n >= 0 && n < len ? OK : ERROR;
}

int RFU_PM_view_with_ifc(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    char c = 'V';
    if (dir != TO_STR || text == nullptr || value == nullptr || param == nullptr || integrity(param, index, &c) != OK)
        return ERROR;
    // The diversity layout serves the combined records too: both have the same four fields in the
    // same order.
    Record r = decode(SETS[DIVERSITY], value);
    int n = std::snprintf(text, size_t(len), "%d,%d,%d,%d,(%c)", r[0], r[1], r[2], r[3], c);
    return n >= 0 && n < len ? OK : ERROR;
}

constexpr int MAIN_SIZE = 28, IFC_SIZE = 16;
// 96 quarters of 900 s cover one full day. Only the 24-hour records carry PARAM_PERSISTANCE. The
// order matters, since pm_params refers to these rows by index.
const DM_PM_DESC pm_descs[] = {
    {MAIN_SIZE, 96, 900, clear_interval<MAIN, false>, field<MAIN>, main_quarter_expired, 0},
    {MAIN_SIZE, 30, 86400, clear_interval<MAIN, true>, field<MAIN>, nullptr, PARAM_PERSISTANCE},
    {IFC_SIZE, 96, 900, clear_interval<DIVERSITY, false>, field<DIVERSITY>, ifc_quarter_expired<DIVERSITY>, 0},
    {IFC_SIZE, 30, 86400, clear_interval<DIVERSITY, true>, field<DIVERSITY>, ifc_day_expired<DIVERSITY>,
     PARAM_PERSISTANCE},
    {IFC_SIZE, 96, 900, clear_interval<COMBINED, false>, field<COMBINED>, ifc_quarter_expired<COMBINED>, 0},
    {IFC_SIZE, 30, 86400, clear_interval<COMBINED, true>, field<COMBINED>, ifc_day_expired<COMBINED>,
     PARAM_PERSISTANCE},
};

// The names must match those in SETS, because records are read, written and pushed by name. Each
// row also needs the descriptor and the view of its own set's layout.
const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm("pm-15min-interval", "RFU 15 minutes interval performance monitor", RO_LVL, &pm_descs[0]),
              RFU_PM_view),
    MK_Viewer(MK_Pm("pm-24hour-interval", "RFU 24 hours interval performance monitor", RO_LVL, &pm_descs[1]),
              RFU_PM_view),
    MK_Viewer(MK_Pm("pm-15min-interval-diversity", "RFU 15 minutes interval diversity performance monitor", RO_LVL,
                    &pm_descs[2]),
              RFU_PM_view_with_ifc),
    MK_Viewer(MK_Pm("pm-24hour-interval-diversity", "RFU 24 hours interval diversity performance monitor", RO_LVL,
                    &pm_descs[3]),
              RFU_PM_view_with_ifc),
    MK_Viewer(MK_Pm("pm-15min-interval-combined", "RFU 15 minutes interval combined performance monitor", RO_LVL,
                    &pm_descs[4]),
              RFU_PM_view_with_ifc),
    MK_Viewer(MK_Pm("pm-24hour-interval-combined", "RFU 24 hours interval combined performance monitor", RO_LVL,
                    &pm_descs[5]),
              RFU_PM_view_with_ifc),
};

// Adding a field to a set means changing its count in SETS, its size here and its view together.
static_assert(MAIN_SIZE == 4 * 7 && IFC_SIZE == 4 * 4, "records of 32-bit fields");

}  // namespace

// ---------------------------------------------------------------------------------------

int RFU_PARAM_create_pm_param()
{
    if (MK_CreateRows(ENTITY_RFU, {{pm_params}}) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// Forgets day ends still waiting for their last quarter; a flag left up would close the day at the
// next 15-minute close.
void RFU_PM_reset_state()
{
    for (std::atomic<uint32_t> &flag : RfuPm24hExpired)
        flag = 0;
}

int RFU_PM_get_five_second_curr_pm_from_RFU(ENTITY_ID id)
{
    // An absent unit is not an error for the poll; nothing is asked.
    if (!connected())
        return OK;
    const PmSet &m = SETS[MAIN];
    // Only sends the requests. The record is written later by current_update, once the last of
    // these values arrives.
    if (ask_values(id, m.current, m.fields) != OK)
        return ERROR;
    uint32_t ifc = IFC_NOT_SUPPORTED;
    if (ifc_usable(id, &ifc) < 0)
        return ERROR;
    // Stricter than ifc_usable: a value that is neither of the two constants counts as usable
    // there but ends the poll here.
    if (ifc != IFC_SUPPORTED)
        return OK;
    for (int set : {DIVERSITY, COMBINED}) {
        // Connection and support are checked again before each set, so a link lost after the main
        // request ends the poll without an error.
        int usable = connected() ? ifc_usable(id) : 0;
        if (usable < 0)
            return ERROR;
        if (usable == 1 && ask_values(id, SETS[set].current, SETS[set].fields) != OK)
            return ERROR;
    }
    return OK;
}

int RFU_PM_push_invalid_current_pm_interval(ENTITY_ID id, const char *name) { return push_invalid(id, name); }

// Marks the open quarter and day of all three sets, six records, without closing them. It takes no
// entity id and builds full paths instead. The first failure returns, leaving the later ones
// unmarked.
int RFU_set_all_current_pm_invalid()
{
    for (const PmSet &s : SETS)
        for (const char *name : {s.quarter, s.day}) {
            std::string path = std::string(ENTITY_RFU_PATH "/") + name;
            if (DM_PMSetIDF(path.c_str(), 1) != OK)
                return log_call("DM_PMSetIDF(" + path + ", IDF_ON)", __LINE__);
        }
    return OK;
}

// The value is the last field of its set, so its arrival means the set is complete: current_update
// reads the other fields back by name and takes this one from v. The diversity and combined
// versions below work alike.
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_set(ENTITY_ID id, int, uint32_t v) { return current_update(id, MAIN, v); }
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set(ENTITY_ID id, int, uint32_t v)
{
    return current_update(id, DIVERSITY, v);
}
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED_set(ENTITY_ID id, int, uint32_t v)
{
    return current_update(id, COMBINED, v);
}
// Arrival of the last closed figure ends the interval. The value goes in as the record's final
// count, and the remaining fields are read from the "previous" parameters.
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_set(ENTITY_ID id, int, uint32_t v) { return interval_close(id, MAIN, v); }
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set(ENTITY_ID id, int, uint32_t v)
{
    return interval_close(id, DIVERSITY, v);
}
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED_set(ENTITY_ID id, int, uint32_t v)
{
    return interval_close(id, COMBINED, v);
}
