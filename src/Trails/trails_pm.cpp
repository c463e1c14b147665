// Trail PM: "trail-pm-group" under the trails and 180 "trail-pm" instances, one per trail
// table index, each with 15-minute and 24-hour records of four endpoints. The records are
// read by other units through remote PM reads, so their layout is fixed: six 32-bit
// big-endian counters.
#define DM_LOG_FILE "Trails/trails_pm"
#include "Trails/trails_internal.h"

#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The two type names must match between TPME_CreateEntity, which registers them, and
// TPME_CreateInstance, which instantiates them by name.
const char *const GROUP = "trail-pm-group";
const char *const TRAIL_PM = "trail-pm";
constexpr int ENDPOINTS = 4;
constexpr uint32_t TICK_SECONDS = 3;
// One tick therefore spans 3 * 8000 = 24000 blocks, the base of the severe ratio in
// TPME_EndpointTick.
constexpr uint32_t BLOCKS_PER_SECOND = 8000;
constexpr uint32_t SES_RATIO_PERCENT = 30;
// Compared with "greater than" while the counter grows in steps of 3, so the state flips at 12
// seconds, on the fourth tick in a row, and not at 9.
constexpr uint32_t UAS_ENTER_SECONDS = 9;
// The seconds in one quarter, 15 * 60. It bounds the second counters of the 15-minute record; the
// day's sums in expire_15 are not held to it.
constexpr uint32_t INTERVAL_CAP = 900;
constexpr uint32_t TPME_COMPUTE_DEBUG_FLAG = 0x80000000u;
constexpr uint32_t TPME_PM_EXPIRE_DEBUG_FLAG = 0x40000000u;

// Indexed by endpoint 0..3 while the names count from 1, so PM15[0] is endpoint1. The strings must
// equal those in pm_params, because records are looked up by name.
const char *const PM15[ENDPOINTS] = {"trail-endpoint1-pm-15", "trail-endpoint2-pm-15", "trail-endpoint3-pm-15",
                                     "trail-endpoint4-pm-15"};
const char *const PM24[ENDPOINTS] = {"trail-endpoint1-pm-24", "trail-endpoint2-pm-24", "trail-endpoint3-pm-24",
                                     "trail-endpoint4-pm-24"};

// Instance ids by trail table index, filled by TPME_CreateInstance. Indexes start at 1, so slot 0
// stays unused, and an id of 0 means no instance yet. pm_id also gives 0 for an index out of
// range, so its callers test for 0 alone.
std::array<ENTITY_ID, TRAILS_MAX_NUMBER_OF_TRAILS + 1> pm_ids{};

// The trails' compute feeds the current records and the endpoints' state every 3 seconds,
// while the trail PM's own compute closes the quarter: both read, change and write the same
// record and state, so each does it whole under this lock. It is taken with the engine's lock
// released (the PM callbacks run so) and recursive, since the quarter's close pushes the
// record, and the push's reset calls back into the clear on the same thread.
std::recursive_mutex record_mutex;

// Logs the failed condition and returns -1, so a caller can report and leave in one statement. The
// expression text brings its own quotes.
int condition(const char *expr, int line)
{
    log_err("(%s) in %s at %s line %d", expr, "trail PM", DM_LOG_FILE, line);
    return -1;
}

ENTITY_ID pm_id(int index)
{
    return index >= 1 && index <= TRAILS_MAX_NUMBER_OF_TRAILS ? pm_ids[size_t(index)] : 0;
}

// The user data is one array of four elements allocated by pm_init. The result points into that
// array, so a caller changes the live state and must hold record_mutex while using it.
TPME_PMEndpointUserData *user_data(ENTITY_ID id, int endpoint)
{
    auto *all = static_cast<TPME_PMEndpointUserData *>(DM_GetUserData(id));
    return all != nullptr && endpoint >= 0 && endpoint < ENDPOINTS ? &all[endpoint] : nullptr;
}

// Interval k = 0 is the one being counted. The record is decoded into host order only after the
// read succeeds, so on failure *e keeps what the caller put there.
int read_entry(ENTITY_ID id, const char *name, int k, TPME_TrailPMIntervalEntry *e)
{
    uint8_t raw[TPME_RECORD_SIZE] = {};
    if (DM_PMGetByName(id, name, k, raw) != OK)
        return TRAILS_Unexpected("DM_PMGetByName", __LINE__);
    TPME_DecodeRecord(raw, e);
    return 0;
}

// Takes no interval number: a read of interval 0 followed by this call is how the tick and expiry
// code updates a running record. The pair must stay under one hold of record_mutex, or an update
// made between them is lost.
int write_entry(ENTITY_ID id, const char *name, const TPME_TrailPMIntervalEntry &e)
{
    uint8_t raw[TPME_RECORD_SIZE];
    TPME_EncodeRecord(&e, raw);
    if (DM_PMSetByName(id, name, raw) != OK)
        return TRAILS_Unexpected("DM_PMSetByName", __LINE__);
    return 0;
}

// The PM service's callbacks, per endpoint.
template <int EP>
int clear_15(ENTITY_ID id, PARAM_BASE *, void *data)
{
    DM_LogMsg(id, TPME_PM_EXPIRE_DEBUG_FLAG, "TPME_Trail15MinPMClearInterval: Id(%d) name(%s) EndpointIndex(%d)\n",
              int(id), PM15[EP], EP);
    // Two jobs, told apart by data. Given a record buffer, only that buffer is zeroed, and neither
    // the lock nor the user data is needed. Without one, the endpoint's unavailability state and
    // saved counts are cleared instead.
    if (data != nullptr) {
        std::memset(data, 0, TPME_RECORD_SIZE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> hold(record_mutex);
    TPME_PMEndpointUserData *u = user_data(id, EP);
    if (u == nullptr)
        return condition("\"TrailPMUserData == NULL\"", __LINE__);
    *u = {};
    return 0;
}

// Closes a quarter: adds its counters to the running day, forgets the tick state, then pushes the
// 15-minute record. The sum must come before the push, since after it interval 0 no longer holds
// the finished quarter. A failed read or write returns before the push.
template <int EP>
int expire_15(ENTITY_ID id, PARAM_BASE *)
{
    DM_LogMsg(id, TPME_PM_EXPIRE_DEBUG_FLAG, "TPME_Trail15MinEndpointPMExpiredInterval: Id(%d) name(%s) EndpointIndex(%d)\n",
              int(id), PM15[EP], EP);
    std::lock_guard<std::recursive_mutex> hold(record_mutex);
    TPME_TrailPMIntervalEntry q{}, d{};
    if (read_entry(id, PM15[EP], 0, &q) != 0 || read_entry(id, PM24[EP], 0, &d) != 0)
        return -1;
    // Plain sums without a cap: with ES 6 in the quarter and 30 in the day, the day becomes 36.
    // Even 96 quarters of 900 seconds give 86400, far inside 32 bits.
    d.ES += q.ES;
    d.SES += q.SES;
    d.BBE += q.BBE;
    d.UAS += q.UAS;
    d.NumOfSwitches += q.NumOfSwitches;
    d.ActivePathCount += q.ActivePathCount;
    if (write_entry(id, PM24[EP], d) != 0)
        return -1;
    // PrevES and PrevBBE are copies of the closing quarter's counts. Kept across the boundary,
    // they would be written back into the new record by the next state change. The reset also
    // means a run of severe ticks starts again from zero in the new quarter.
    TPME_PMEndpointUserData *u = user_data(id, EP);
    if (u == nullptr)
        return condition("\"TrailPMUserData == NULL\"", __LINE__);
    *u = {};
    if (DM_PMPushByName(id, PM15[EP]) != OK)
        return TRAILS_Unexpected("DM_PMPushByName", __LINE__);
    return 0;
}

// The day has nothing above it to be added to, so closing it is just the push.
template <int EP>
int expire_24(ENTITY_ID id, PARAM_BASE *)
{
    if (DM_PMPushByName(id, PM24[EP]) != OK)
        return TRAILS_Unexpected("DM_PMPushByName", __LINE__);
    return 0;
}

// Endpoints 3 and 4 are never counted.
int expire_none(ENTITY_ID, PARAM_BASE *) { return 0; }

// Hands out one counter of a stored record as a host-order 32-bit value. Column numbers follow the
// record layout, so 2 is BBE and 3 is UAS, although view_line prints UAS first.
int column(ENTITY_ID, PARAM_BASE *, void *data, int col, void *out)
{
    if (data == nullptr || out == nullptr || col < 0 || col > 5)
        return -1;
    TPME_TrailPMIntervalEntry e{};
    TPME_DecodeRecord(static_cast<const uint8_t *>(data), &e);
    const uint32_t values[6] = {e.ES, e.SES, e.BBE, e.UAS, e.NumOfSwitches, e.ActivePathCount};
    *static_cast<uint32_t *>(out) = values[col];
    return 0;
}

// Formatting only: a mode other than TO_STR is refused, so the text cannot be parsed back into a
// record. Any non-zero IDF of interval k shows as X, and zero as V.
int view_line(int mode, char *text, void *value, int len, int k, DM_PARAM *param)
{
    if (mode != TO_STR || text == nullptr || value == nullptr || param == nullptr || len <= 0)
        return -1;
    uint32_t idf = 0;
    if (DM_GetIdf(param, k, &idf) != OK)
        return TRAILS_Unexpected("DM_GetIdf", __LINE__);
    TPME_TrailPMIntervalEntry e{};
    TPME_DecodeRecord(static_cast<const uint8_t *>(value), &e);
    std::snprintf(text, size_t(len), "ES:%d, SES:%d, UAS:%d, BBE:%d, Availability:%c NumOfSwitches:%d ActivePathCount:%d",
                  int(e.ES), int(e.SES), int(e.UAS), int(e.BBE), idf ? 'X' : 'V', int(e.NumOfSwitches),
                  int(e.ActivePathCount));
    return 0;
}

// 96 intervals of 900 seconds cover one day. The show commands accept interval numbers up to the
// same 96, and up to 30 for the days below, so a change here needs MAX_15 and MAX_24 changed too.
const DM_PM_DESC desc15[ENDPOINTS] = {
    {TPME_RECORD_SIZE, 96, 900, clear_15<0>, column, expire_15<0>, 0},
    {TPME_RECORD_SIZE, 96, 900, clear_15<1>, column, expire_15<1>, 0},
    {TPME_RECORD_SIZE, 96, 900, clear_15<2>, column, expire_none, 0},
    {TPME_RECORD_SIZE, 96, 900, clear_15<3>, column, expire_none, 0},
};
// No clear callback here: the per-endpoint user data belongs to the quarter and is reset by
// clear_15 and expire_15.
const DM_PM_DESC desc24[ENDPOINTS] = {
    {TPME_RECORD_SIZE, 30, 86400, nullptr, column, expire_24<0>, 1},
    {TPME_RECORD_SIZE, 30, 86400, nullptr, column, expire_24<1>, 1},
    {TPME_RECORD_SIZE, 30, 86400, nullptr, column, expire_none, 1},
    {TPME_RECORD_SIZE, 30, 86400, nullptr, column, expire_none, 1},
};

const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm("trail-endpoint1-pm-15", "trail endpoint1 PM 15 minutes monitoring", 5, &desc15[0]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint2-pm-15", "trail endpoint2 PM 15 minutes monitoring", 5, &desc15[1]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint3-pm-15", "trail endpoint3 PM 15 minutes monitoring", 5, &desc15[2]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint4-pm-15", "trail endpoint4 PM 15 minutes monitoring", 5, &desc15[3]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint1-pm-24", "trail endpoint1 PM 24 hours monitoring", 5, &desc24[0]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint2-pm-24", "trail endpoint2 PM 24 hours monitoring", 5, &desc24[1]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint3-pm-24", "trail endpoint3 PM 24 hours monitoring", 5, &desc24[2]), view_line),
    MK_Viewer(MK_Pm("trail-endpoint4-pm-24", "trail endpoint4 PM 24 hours monitoring", 5, &desc24[3]), view_line),
};

// Zeroed memory is the right starting state: UASState 0 means available, with no seconds counted.
// If the engine refuses the pointer, the array is still owned here and is freed before the error
// return.
int pm_init(ENTITY_ID id)
{
    auto *data = static_cast<TPME_PMEndpointUserData *>(std::calloc(ENDPOINTS, sizeof(TPME_PMEndpointUserData)));
    if (data == nullptr)
        return condition("\"TrailPMUserData == NULL\"", __LINE__);
    if (DM_SetUserData(id, data) != OK) {
        std::free(data);
        return condition("\"DM_SetUserData(Id, TrailPMUserData) != OK\"", __LINE__);
    }
    return 0;
}

// Nothing is counted from here; the counters move through the tick, switch and active-time
// handlers that the trails call.
int pm_compute(ENTITY_ID) { return 0; }

// One endpoint's 3-second tick (endpoint 0..3).
int endpoint_tick(int index, uint32_t crc, uint32_t signal_failure, int endpoint)
{
    // Checked before the endpoint is used as an index into PM15 and the user data.
    if (endpoint < 0 || endpoint > 3) {
        TRAILS_CONDITION();
        return -1;
    }
    ENTITY_ID id = pm_id(index);
    std::lock_guard<std::recursive_mutex> hold(record_mutex);
    TPME_TrailPMIntervalEntry r{};
    if (id == 0 || read_entry(id, PM15[endpoint], 0, &r) != 0)
        return TRAILS_Unexpected("trail-pm record", __LINE__);
    TPME_PMEndpointUserData *u = user_data(id, endpoint);
    if (u == nullptr)
        return condition("\"TrailPMUserData == NULL\"", __LINE__);
    DM_LogMsg(id, TPME_COMPUTE_DEBUG_FLAG, "TPME_EndpointTickHandle: TrailIndexInDb(%d) CRC(%d) SignalFailure(%d) EndpointIndex(%d)\n",
              index, int(crc), int(signal_failure), endpoint);
    // Works on the local copy r but on the live state u, which is why the lock covers everything
    // from the read to the write below.
    TPME_EndpointTick(&r, u, crc, signal_failure);
    if (write_entry(id, PM15[endpoint], r) != 0)
        return -1;
    return 0;
}

// Adds one tick to the time this path was active. The endpoint must be 0 or 1, since 1 - endpoint
// picks its partner.
int active_time_tick(int index, int endpoint)
{
    ENTITY_ID id = pm_id(index);
    std::lock_guard<std::recursive_mutex> hold(record_mutex);
    TPME_TrailPMIntervalEntry mine{}, other{};
    if (id == 0 || read_entry(id, PM15[endpoint], 0, &mine) != 0 || read_entry(id, PM15[1 - endpoint], 0, &other) != 0)
        return TRAILS_Unexpected("trail-pm record", __LINE__);
    mine.ActivePathCount += TICK_SECONDS;
    if (mine.ActivePathCount > INTERVAL_CAP)
        mine.ActivePathCount = INTERVAL_CAP;
    // Only one of the two paths is active at a time, so together they may not exceed the quarter.
    // With the other at 600 and this one going from 300 to 303, the sum of 903 puts this one back
    // to 300. The subtraction relies on the other count being at most 900, which the cap above
    // keeps for both.
    if (mine.ActivePathCount + other.ActivePathCount > INTERVAL_CAP)
        mine.ActivePathCount = INTERVAL_CAP - other.ActivePathCount;
    DM_LogMsg(id, TPME_COMPUTE_DEBUG_FLAG, "TPME_ProtectedEndpointActiveTimeHandle: ActivePathCount(%d)\n",
              int(mine.ActivePathCount));
    return write_entry(id, PM15[endpoint], mine);
}

}  // namespace

// The field order is the wire layout that other units read, and it must stay the same here, in
// TPME_DecodeRecord and in column.
void TPME_EncodeRecord(const TPME_TrailPMIntervalEntry *e, uint8_t out[TPME_RECORD_SIZE])
{
    const uint32_t v[6] = {e->ES, e->SES, e->BBE, e->UAS, e->NumOfSwitches, e->ActivePathCount};
    for (int i = 0; i < 6; i++)
        be_put32(out + 4 * i, v[i]);
}

void TPME_DecodeRecord(const uint8_t in[TPME_RECORD_SIZE], TPME_TrailPMIntervalEntry *e)
{
    e->ES = be_get32(in);
    e->SES = be_get32(in + 4);
    e->BBE = be_get32(in + 8);
    e->UAS = be_get32(in + 12);
    e->NumOfSwitches = be_get32(in + 16);
    e->ActivePathCount = be_get32(in + 20);
}

// Applies one 3-second tick to a 15-minute record. Seconds at the edge of a state change are
// counted provisionally, while PrevES and PrevBBE hold the values to use if the change is
// confirmed. The caller stores the record and holds the lock.
void TPME_EndpointTick(TPME_TrailPMIntervalEntry *r, TPME_PMEndpointUserData *u, uint32_t crc, uint32_t sf)
{
    // A tick is severe on signal failure or from 7200 errored blocks up: 7200 * 100 / 24000 = 30,
    // while 7199 gives 29 after integer division. The product is 64-bit because crc * 100 leaves
    // 32 bits above about 42.9 million.
    bool severe = sf != 0 || uint64_t(crc) * 100 / (TICK_SECONDS * BLOCKS_PER_SECOND) >= SES_RATIO_PERCENT;
    const uint32_t T = TICK_SECONDS;
    if (!severe) {
        if (u->UASState == 0) {
            // Available and not severe: counts are final, so they are copied to the Prev fields as
            // the point to return to. Clearing UASCounter breaks any run of severe ticks.
            r->BBE += crc;
            u->PrevBBE = r->BBE;
            if (crc > 0)
                r->ES += T;
            u->PrevES = r->ES;
            u->UASCounter = 0;
        } else {
            // Unavailable, but this tick was good. It still counts as UAS, while its errors gather
            // in the Prev fields in case the recovery holds.
            u->UASCounter += T;
            r->UAS += T;
            u->PrevBBE += crc;
            if (crc > 0)
                u->PrevES += T;
            // Recovery confirmed, so the whole good run is moved out of UAS. From ES 6, BBE 40,
            // UAS 12, four good ticks with 5 errored blocks in one of them raise UAS to 24; it
            // then returns to 12, with ES 9 and BBE 45.
            if (u->UASCounter > UAS_ENTER_SECONDS) {
                u->UASState = 0;
                r->ES = u->PrevES;
                r->BBE = u->PrevBBE;
                r->UAS -= u->UASCounter;
                u->UASCounter = 0;
            }
        }
    } else if (u->UASState != 0) {
        // A severe tick ends the attempted recovery: the good run stays in UAS, and its
        // provisional errors are dropped by setting the Prev fields back to the record.
        r->UAS += T;
        u->PrevES = r->ES;
        u->PrevBBE = r->BBE;
        u->UASCounter = 0;
    } else {
        // Severe while still available: counted as ES and SES for now. The errored blocks are not
        // added to BBE.
        u->UASCounter += T;
        r->ES += T;
        r->SES += T;
        // Unavailability confirmed, and it reaches back to the start of the run. From ES 6 and SES
        // 0, four severe ticks give 18 and 12; then ES returns to 6, SES to 0, and UAS gains 12.
        if (u->UASCounter > UAS_ENTER_SECONDS) {
            u->UASState = 1;
            r->ES = u->PrevES;
            r->BBE = u->PrevBBE;
            r->UAS += u->UASCounter;
            r->SES -= u->UASCounter;
            u->UASCounter = 0;
        }
    }
    // Keeps an extra tick within a quarter from showing more than 900 seconds. BBE is left out
    // because it counts blocks, not seconds.
    for (uint32_t *c : {&r->ES, &r->SES, &r->UAS})
        if (*c > INTERVAL_CAP)
            *c = INTERVAL_CAP;
}

int TPME_CreateEntity()
{
    if (MK_CreateType({GROUP, "trail PM group", nullptr, nullptr, nullptr, nullptr}, {}) != OK) {
        TRAILS_CONDITION();
        return -1;
    }
    if (MK_CreateType({TRAIL_PM, "trail PM", pm_init, nullptr, pm_compute, nullptr}, {{pm_params}}) != OK) {
        TRAILS_CONDITION();
        return -1;
    }
    return 0;
}

// Must run before the tick handlers are used, as they find their instance through pm_ids. Instance
// numbers equal trail table indexes, and the show commands rely on this when they build a path
// from the row.
int TPME_CreateInstance(ENTITY_ID trails)
{
    int group = DM_CreateInstance(GROUP, trails, 0);
    if (group == ERROR) {
        TRAILS_CONDITION();
        return -1;
    }
    for (int n = 1; n <= TRAILS_MAX_NUMBER_OF_TRAILS; n++) {
        int id = DM_CreateInstance(TRAIL_PM, ENTITY_ID(group), n);
        if (id == ERROR) {
            TRAILS_CONDITION();
            return -1;
        }
        pm_ids[size_t(n)] = ENTITY_ID(id);
    }
    return 0;
}

// Sets the IDF flag of all eight records to 1, which the views print as X. No counter is written
// here. The first failure stops the loop, leaving the later records unmarked.
int TRAILS_TrailPMReset(int index)
{
    ENTITY_ID id = pm_id(index);
    if (id == 0)
        return TRAILS_Unexpected("trail-pm instance", __LINE__);
    for (const char *const *names : {PM15, PM24})
        for (int e = 0; e < ENDPOINTS; e++)
            if (DM_PMSetIDFByName(id, names[e], 1) != OK)
                return TRAILS_Unexpected("DM_PMSetIDFByName", __LINE__);
    return 0;
}

int TPME_Endpoint1TickHandle(int index, uint32_t crc, uint32_t sf) { return endpoint_tick(index, crc, sf, 0); }
int TPME_Endpoint2TickHandle(int index, uint32_t crc, uint32_t sf) { return endpoint_tick(index, crc, sf, 1); }
int TPME_Endpoint3TickHandle(int, uint32_t, uint32_t) { return 0; }
int TPME_Endpoint4TickHandle(int, uint32_t, uint32_t) { return 0; }

int TPME_ProtectedEndpointSwitchHandle(int index)
{
    ENTITY_ID id = pm_id(index);
    DM_LogMsg(id, TPME_COMPUTE_DEBUG_FLAG, "TPME_ProtectedEndpointSwitchHandle: TrailIndexInDb(%d)\n", index);
    std::lock_guard<std::recursive_mutex> hold(record_mutex);
    // A switch involves both paths, so endpoints 1 and 2 each count it, under one hold of the
    // lock. The quarter's close later adds these counts to the day.
    for (int e = 0; e < 2; e++) {
        TPME_TrailPMIntervalEntry r{};
        if (id == 0 || read_entry(id, PM15[e], 0, &r) != 0)
            return -1;
        r.NumOfSwitches++;
        if (write_entry(id, PM15[e], r) != 0)
            return -1;
    }
    return 0;
}

int TPME_ProtectedEndpoint1ActiveTimeHandle(int index) { return active_time_tick(index, 0); }
int TPME_ProtectedEndpoint2ActiveTimeHandle(int index) { return active_time_tick(index, 1); }
