// The STM-1 line PM: each second the mapper's errored blocks and the driver's line record
// become the "pm-15" record (capped), and at each 15-minute end the closed record is added
// to the "pm-24" record while the driver's interval closes with the engine's.
#define DM_LOG_FILE "STM1/stm1_pm"
#include "STM1/stm1_internal.h"

#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace stm1 {

namespace {

constexpr const char *PM_15 = "pm-15";
constexpr const char *PM_24 = "pm-24";
enum { EB = 0, BBE = 1, ES = 2, SES = 3 };
constexpr uint32_t CAP[PM_COUNTERS] = {7200000, 2160000, 900, 900};

struct Record {
    uint32_t c[PM_COUNTERS];
};
Record decode(const uint8_t *in)
{
    Record r{};
    for (int i = 0; i < PM_COUNTERS; i++)
        r.c[i] = be_get32(in + 4 * i);
    return r;
}
void encode(const Record &r, uint8_t *out)
{
    for (int i = 0; i < PM_COUNTERS; i++)
        be_put32(out + 4 * i, r.c[i]);
}

int mark_invalid(ENTITY_ID id)
{
    if (DM_PMSetIDFByName(id, PM_15, 1) != OK) {
        log_err("STM1_pm_calc: failed to set IDF to PM_15\r\n");
        return ERROR;
    }
    if (DM_PMSetIDFByName(id, PM_24, 1) != OK) {
        log_err("STM1_pm_calc: failed to set IDF to PM_24\r\n");
        return ERROR;
    }
    return OK;
}

// The snapshot of the driver's totals and every call that changes those totals (a second
// counted, the interval closed) go together under this lock: a close from the test menu
// on a client thread falls before or after a second's sample and its snapshot, never
// between them. No engine call is made under it.
std::mutex pm_lock;
uint32_t snap_bbe = 0, snap_es = 0, snap_ses = 0;

uint32_t since(uint32_t total, uint32_t &snapshot)
{
    uint32_t last = snapshot;
    snapshot = total;
    return total - last;
}

// The elapsed second: unless the driver flags it invalid, its EB and the driver's totals
// after PM_Interval(PM_1SEC) in `totals`, and in `sample` the EB and the BBE, ES and SES
// the totals grew by since the snapshot (which moves on to them).
int take_second(uint32_t totals[PM_COUNTERS], uint32_t sample[PM_COUNTERS], bool *invalid)
{
    std::lock_guard<std::mutex> g(pm_lock);
    if (um_reg_modify(MAPPER_BASE, UM_MPU + 16, 0x100, 0x100) != 0) {
        log_err("STM1_pm_calc: failed to set the one-second PM latch\r\n");
        return ERROR;
    }
    int rc = PM_Interval(PM_1SEC);
    if (rc != UM_SUCCESS) {
        log_err("STM1_pm_calc: PM_Interval(PM_1SEC) err=%s\r\n", STM1_um_return_code_text(rc));
        return ERROR;
    }
    UM_LINE_PM line = umLinePmGet();
    *invalid = line.invalid != 0;
    if (*invalid)
        return OK;
    if (tmux_read(245, &sample[EB]) != 0) {
        log_err("STM1_pm_calc: failed to read EB\r\n");
        return ERROR;
    }
    totals[EB] = sample[EB];
    totals[BBE] = line.bbe;
    totals[ES] = line.es;
    totals[SES] = line.ses;
    sample[BBE] = since(line.bbe, snap_bbe);
    sample[ES] = since(line.es, snap_es);
    sample[SES] = since(line.ses, snap_ses);
    return OK;
}

int fifteen_minutes_expired(ENTITY_ID id)
{
    uint8_t rec15[PM_RECORD_SIZE], rec24[PM_RECORD_SIZE];
    if (DM_PMGetByName(id, PM_15, 0, rec15) != OK) {
        log_err("STM1_pm_15_minutes_expired: failed to get PM_15\r\n");
        return ERROR;
    }
    int rc = STM1_pm_close_driver_interval();
    if (rc != UM_SUCCESS) {
        log_err("STM1_pm_15_minutes_expired: closing interval failed, errVal=%d\n", rc);
        return ERROR;
    }
    if (DM_PMGetByName(id, PM_24, 0, rec24) != OK) {
        log_err("STM1_pm_15_minutes_expired: failed to get PM_24\r\n");
        return ERROR;
    }
    Record day = decode(rec24);
    STM1_pm_accumulate(id, day.c, decode(rec15).c, true);
    encode(day, rec24);
    if (DM_PMSetByName(id, PM_24, rec24) != OK) {
        log_err("STM1_pm_15_minutes_expired: failed to set PM_24\r\n");
        return ERROR;
    }
    if (DM_PMPushByName(id, PM_15) != OK) {
        log_err("STM1_pm_15_minutes_expired: failed to push PM_15\r\n");
        return ERROR;
    }
    return OK;
}

}  // namespace

int STM1_pm_close_driver_interval()
{
    std::lock_guard<std::mutex> g(pm_lock);
    int rc = PM_Interval(PM_15MIN);
    // The driver's totals start from zero: so does what the next second is measured from. A
    // close that failed left them, and the snapshot with them.
    if (rc == UM_SUCCESS)
        snap_bbe = snap_es = snap_ses = 0;
    return rc;
}

void STM1_pm_accumulate(ENTITY_ID, uint32_t record[PM_COUNTERS], const uint32_t sample[PM_COUNTERS], bool day)
{
    for (int i = 0; i < PM_COUNTERS; i++) {
        record[i] += sample[i];
        if (!day && record[i] > CAP[i])
            record[i] = CAP[i];
    }
    dbg(DEBUG_STM1_PM, "STM1-PM %s: BBE=%u->%u, ES=%u->%u, SES=%u->%u, EB=%u->%u\r\n", day ? "24H" : "15M",
        sample[BBE], record[BBE], sample[ES], record[ES], sample[SES], record[SES], sample[EB], record[EB]);
}

int STM1_pm_calc(ENTITY_ID id, uint32_t admin)
{
    if (admin != ENABLE) {
        if (mark_invalid(id) != OK)
            return ERROR;
    } else {
        // The record first: a second sampled is a second counted.
        uint8_t raw[PM_RECORD_SIZE];
        if (DM_PMGetByName(id, PM_15, 0, raw) != OK) {
            log_err("STM1_pm_calc: failed to get PM_15\r\n");
            return ERROR;
        }
        uint32_t totals[PM_COUNTERS] = {}, sample[PM_COUNTERS] = {};
        bool invalid = false;
        if (take_second(totals, sample, &invalid) != OK)
            return ERROR;
        if (invalid) {
            if (mark_invalid(id) != OK)
                return ERROR;
        } else {
            dbg(DEBUG_STM1_PM, "STM1_pm_calc: BBE=%d, ES=%d, SES=%d, EB=%d\n\n", int(totals[BBE]), int(totals[ES]),
                int(totals[SES]), int(totals[EB]));
            Record r = decode(raw);
            STM1_pm_accumulate(id, r.c, sample, false);
            encode(r, raw);
            if (DM_PMSetByName(id, PM_15, raw) != OK) {
                log_err("STM1_pm_calc: failed to set PM_15\r\n");
                return ERROR;
            }
        }
    }
    if (!st.pm_15_expired.exchange(false))
        return OK;
    // Disabled at the end of an interval: the expiry is spent and "pm-15" keeps its interval.
    if (admin != ENABLE)
        return OK;
    return fifteen_minutes_expired(id);
}

int STM1_pm_get_counter(ENTITY_ID, PARAM_BASE *, void *data, int index, void *out)
{
    if (data == nullptr || out == nullptr || index < 0 || index >= PM_COUNTERS)
        return ERROR;
    uint32_t v = be_get32(static_cast<const uint8_t *>(data) + 4 * index);
    std::memcpy(out, &v, sizeof v);
    return OK;
}

int STM1_pm_15_expired_hook(ENTITY_ID, PARAM_BASE *)
{
    st.pm_15_expired = true;
    return OK;
}

int STM1_pm_24_expired_hook(ENTITY_ID id, PARAM_BASE *)
{
    if (DM_PMPushByName(id, PM_24) != OK)
        return unexpected("DM_PMPushByName(id, PM_24)", __LINE__);
    return OK;
}

int STM1_pm_line_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir != TO_STR || text == nullptr || value == nullptr || param == nullptr)
        return ERROR;
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return unexpected("DM_GetIdf(param,instance,&idf)", __LINE__);
    Record r = decode(static_cast<const uint8_t *>(value));
    int n = std::snprintf(text, size_t(len), "ES:%u, SES:%u, EB:%u, BBE:%u, integrity:%s\n", r.c[ES], r.c[SES],
                          r.c[EB], r.c[BBE], idf == 1 ? "X" : "V");
    return n >= 0 && n < len ? OK : ERROR;
}

}  // namespace stm1
