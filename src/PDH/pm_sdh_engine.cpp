// The PDH PM engine (see pm_sdh_engine.h).
#define DM_LOG_FILE "PDH/pm_sdh_engine"
#include "PDH/pm_sdh_engine.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"

#include <algorithm>
#include <cstdio>

// Limits for the errors in the BER window, falling and ended by 0. estimate_ber moves one index on
// for each limit above the sum: 500 errors pass 40960 and 4096, stop at 410 and give index 4,
// "1e-5".
const uint32_t PM_SDH_E1_BER_TABLE_A[] = {40960, 4096, 410, 41, 4, 0};
// The first entry sets the starting index, less 2; the rest are error-free seconds, ended by
// 0xFFFFFFFF. After 60 seconds the index starts at 6, passes 5 and 49 and ends at 8, "1e-9".
const uint32_t PM_SDH_E1_BER_TABLE_B[] = {4, 5, 49, 488, 4883, 48828, 488281, 4882813, 0xFFFFFFFFu};
const uint32_t PM_SDH_T1_BER_TABLE_A[] = {30000, 3000, 300, 29, 2, 0};
const uint32_t PM_SDH_T1_BER_TABLE_B[] = {4, 6, 65, 648, 6477, 64767, 647668, 6476684, 0xFFFFFFFFu};

namespace {

constexpr uint16_t BER_INDEX_LOS = 2;  // "1e-3": a second without a signal

int unexpected(const char *call, int line) { return MK_LogUnexpected("pm_sdh_engine", call, line); }

uint32_t capped(uint32_t value, uint32_t cap) { return std::min(value, cap); }

// The errors of the second and whether the radio carried the line; -1 when a callback failed.
int take_second(ENTITY_ID id, PM_SDH_Engine_Signal *sgl)
{
    uint16_t err = 0;
    if (sgl->itf.set_err != nullptr && sgl->itf.set_err(id, &err) != OK)
        return unexpected("sgl->itf.set_err(id, &err)", __LINE__);
    uint16_t availability = 0;
    if (sgl->itf.check_availability != nullptr && sgl->itf.check_availability(id, &availability) != OK)
        return unexpected("sgl->itf.check_availability(id, &availability)", __LINE__);
    // Stored only after both callbacks have succeeded, so a failed second leaves the signal record
    // as it was.
    sgl->errors = err;
    sgl->availability = availability;
    return OK;
}

// ES, SES, BBE, SEFS and UAS with the 10-second rule: a run of ten severely errored seconds
// makes the line unavailable from the run's first second on (its ES, SEFS and BBE taken back),
// ten seconds that are not severely errored make it available again from their first second
// on (their errors counted after all).
void count_second(PM_SDH_Engine_Signal *sgl, uint32_t defect)
{
    // Loss of signal or the second frame defect makes a second severely errored even when no error
    // was counted.
    const bool ses = sgl->errors >= sgl->ses_threshold || (defect & (PM_SDH_DEFECT_LOS | PM_SDH_DEFECT_FRAME_2)) != 0;
    const bool es = sgl->errors != 0;
    const bool sefs = (defect & (PM_SDH_DEFECT_FRAME | PM_SDH_DEFECT_FRAME_2)) != 0;
    sgl->ses_flag = ses;
    sgl->es_flag = es;
    // Severe seconds are counted as they come, while the shadows keep the totals from before the
    // run. If ES was 3, ten such seconds bring it to 13; the tenth restores 3, moves ten seconds
    // from SES to UAS and starts a new run count.
    if (ses && sgl->available) {
        sgl->run++;
        sgl->es++;
        sgl->ses++;
        if (sefs)
            sgl->sefs++;
        if (sgl->run == PM_SDH_UNAVAILABLE_RUN) {
            sgl->available = 0;
            sgl->es = uint16_t(sgl->shadow_es);
            sgl->sefs = uint16_t(sgl->shadow_sefs);
            sgl->bbe = sgl->shadow_bbe;
            sgl->uas = uint16_t(sgl->uas + PM_SDH_UNAVAILABLE_RUN);
            sgl->ses = uint16_t(sgl->ses - PM_SDH_UNAVAILABLE_RUN);
            sgl->run = 0;
        }
    } else if (ses) {
        // A severe second breaks the run towards recovery. The shadows return to the real
        // counters, which drops the errors collected by the good seconds before it.
        sgl->run = 0;
        sgl->shadow_es = sgl->es;
        sgl->shadow_sefs = sgl->sefs;
        sgl->shadow_bbe = sgl->bbe;
        sgl->uas++;
    } else if (sgl->available) {
        // An ordinary second ends any run of severe ones, whose counts then stand. The shadows are
        // refreshed last, so they include this second when the next run begins.
        sgl->run = 0;
        sgl->bbe += sgl->errors;
        if (sefs)
            sgl->sefs++;
        if (es)
            sgl->es++;
        sgl->shadow_bbe = sgl->bbe;
        sgl->shadow_sefs = sgl->sefs;
        sgl->shadow_es = sgl->es;
    } else {
        // The line is still unavailable, so the second adds to UAS and its errors go to the
        // shadows alone. The tenth good second in a row adopts the shadows and takes the ten
        // seconds back out of UAS.
        sgl->run++;
        sgl->uas++;
        sgl->shadow_bbe += sgl->errors;
        if (es)
            sgl->shadow_es++;
        if (sefs)
            sgl->shadow_sefs++;
        if (sgl->run == PM_SDH_UNAVAILABLE_RUN) {
            sgl->available = 1;
            sgl->es = uint16_t(sgl->shadow_es);
            sgl->sefs = uint16_t(sgl->shadow_sefs);
            sgl->bbe = sgl->shadow_bbe;
            sgl->uas = uint16_t(sgl->uas - PM_SDH_UNAVAILABLE_RUN);
            sgl->run = 0;
        }
    }
    // Radio unavailability is counted apart from the ten-second rule and stands still while the
    // port is disabled.
    if ((defect & PM_SDH_DEFECT_DISABLED) == 0)
        sgl->radio_uas += sgl->availability;
}

// The BER estimate: from the errors of the last 20 seconds while there are any, else from
// how long the line has been error-free.
void estimate_ber(PM_SDH_Engine_Signal *sgl, uint32_t defect)
{
    const bool no_signal = (defect & (PM_SDH_DEFECT_LOS | PM_SDH_DEFECT_FRAME_2)) != 0;
    uint16_t index = BER_INDEX_LOS;
    if (no_signal) {
        // A second without a signal enters the window as error-free and restarts the error-free
        // time, while the index is held at its worst value.
        sgl->errors = 0;
        sgl->seconds = 0;
    }
    // The sum is kept up to date by adding the new second and taking off the one that leaves the
    // window. The slot must be read here before the next line overwrites it.
    sgl->window_sum = sgl->window_sum + sgl->errors - sgl->ring[sgl->position];
    sgl->ring[sgl->position] = sgl->errors;
    if (!no_signal) {
        if (sgl->window_sum != 0) {
            index = 2;
            for (const uint32_t *a = sgl->ber_table_a; *a != 0 && *a > sgl->window_sum; a++)
                index++;
            // Held at the window length while errors remain, so that once the window empties the
            // error-free time continues from there and not from 0.
            sgl->seconds = PM_SDH_BER_WINDOW;
        } else {
            const uint32_t *b = sgl->ber_table_b;
            index = uint16_t(b[0] + 2);
            for (b++; *b != 0xFFFFFFFFu && sgl->seconds > *b; b++)
                index++;
        }
    }
    sgl->position = (sgl->position + 1) % PM_SDH_BER_WINDOW;
    sgl->seconds++;
    sgl->ber = index;
}

void set_ber_alarm(ENTITY_ID id, const char *alarm, bool on, const char *text)
{
    // A negative result is logged and not returned, so a failure on one alarm does not keep the
    // caller from setting the other.
    if (DM_AlarmSetByName(id, alarm, 1, on ? ALARM_RAISE : ALARM_CLEAR, text) < 0) {
        char call[96];
        std::snprintf(call, sizeof call, "DM_AlarmSetByName(id, %s, 1, state, instance)", alarm);
        unexpected(call, __LINE__);
    }
}

// Excessive BER and signal degrade from the estimate; neither while the line has no signal
// or is disabled, and no signal degrade on an error-free window.
void monitor_ber_alarms(ENTITY_ID id, const PM_SDH_Engine_Signal *sgl, uint32_t defect, const char *sd_alarm,
                        const char *exber_alarm)
{
    bool excessive = false, degrade = false;
    if ((defect & (PM_SDH_DEFECT_LOS | PM_SDH_DEFECT_DISABLED)) == 0) {
        // A lower index is a worse error rate, hence the comparison with "at most". With a
        // threshold of 4, indexes 2 to 4 raise the alarm. Excessive BER suppresses signal degrade,
        // so the two are not raised together.
        excessive = sgl->ber <= sgl->exber_threshold;
        degrade = !excessive && sgl->ber <= sgl->sd_threshold && sgl->window_sum != 0;
    }
    char text[11];
    std::snprintf(text, sizeof text, "%d", DM_GetEntityInstance(id));
    set_ber_alarm(id, exber_alarm, excessive, text);
    set_ber_alarm(id, sd_alarm, degrade, text);
}

}  // namespace

void PM_SDH_Engine_Interval_Get(const void *record, PM_SDH_Engine_Interval *out)
{
    // Six big-endian 32-bit words, 24 bytes in the order ES, SES, UAS, SEFS, BBE, radio UAS.
    // PM_SDH_Engine_Interval_Put must keep the same offsets, or stored history would be misread.
    const auto *b = static_cast<const uint8_t *>(record);
    *out = {be_get32(b), be_get32(b + 4), be_get32(b + 8), be_get32(b + 12), be_get32(b + 16), be_get32(b + 20)};
}

void PM_SDH_Engine_Interval_Put(const PM_SDH_Engine_Interval &in, void *record)
{
    auto *b = static_cast<uint8_t *>(record);
    be_put32(b, in.es);
    be_put32(b + 4, in.ses);
    be_put32(b + 8, in.uas);
    be_put32(b + 12, in.sefs);
    be_put32(b + 16, in.bbe);
    be_put32(b + 20, in.radio_uas);
}

int PM_SDH_Engine_1_Sec_Tick_Handle(ENTITY_ID id, PM_SDH_Engine_Signal *sgl, const char *pm_15, const char *sd_alarm,
                                    const char *exber_alarm)
{
    DM_CHECK(sgl == NULL || pm_15 == NULL || sd_alarm == NULL || exber_alarm == NULL, ERROR);
    uint8_t record[PM_SDH_INTERVAL_SIZE];
    if (DM_PMGetByName(id, pm_15, 0, record) != OK)
        return unexpected("DM_PMGetByName(id, name_15_min, 0, (void *)&curr_15_min_interval)", __LINE__);
    if (take_second(id, sgl) != OK)
        return ERROR;
    // Read once, so that the counters, the estimate and the alarms of this second judge the same
    // defects even if a notification changes them meanwhile.
    const uint32_t defect = sgl->defect.load();
    count_second(sgl, defect);
    estimate_ber(sgl, defect);
    // The caps apply to the stored copy and not to the running counters. SEFS and BBE are stored
    // without a cap.
    PM_SDH_Engine_Interval now = {capped(sgl->es, PM_SDH_15_MIN_CAP), capped(sgl->ses, PM_SDH_15_MIN_CAP),
                                  capped(sgl->uas, PM_SDH_15_MIN_CAP), sgl->sefs, sgl->bbe,
                                  capped(sgl->radio_uas, PM_SDH_15_MIN_CAP)};
    PM_SDH_Engine_Interval_Put(now, record);
    if (DM_PMSetByName(id, pm_15, record) != OK)
        return unexpected("DM_PMSetByName(id, name_15_min, (void *)&curr_15_min_interval)", __LINE__);
    monitor_ber_alarms(id, sgl, defect, sd_alarm, exber_alarm);
    return OK;
}

void PM_SDH_Engine_15_Min_Clear(PM_SDH_Engine_Signal *sgl)
{
    if (sgl == nullptr)
        return;
    // Availability, the BER window and the error-free time are kept, because the state of the line
    // does not end with the quarter.
    sgl->es = sgl->ses = sgl->uas = sgl->sefs = 0;
    sgl->bbe = sgl->radio_uas = 0;
    sgl->run = 0;
    // A run cut short by the quarter's end starts again from zero: the values it would bring
    // back belong to the quarter that has just been closed.
    sgl->shadow_es = sgl->shadow_sefs = sgl->shadow_bbe = 0;
}

int PM_SDH_Engine_15_Min_Tick_Handle(ENTITY_ID id, PM_SDH_Engine_Signal *sgl, const char *pm_15, const char *pm_24)
{
    DM_CHECK(sgl == NULL || pm_15 == NULL || pm_24 == NULL, ERROR);
    uint8_t record[PM_SDH_INTERVAL_SIZE];
    if (DM_PMGetByName(id, pm_24, 0, record) != OK)
        return unexpected("DM_PMGetByName(id, name_24_hr,0, (void *)&curr_24_hr_interval)", __LINE__);
    PM_SDH_Engine_Interval day;
    PM_SDH_Engine_Interval_Get(record, &day);
    // The day takes the running counters and not the capped quarter record. Only UAS is capped
    // again, against the day's own limit.
    day.es += sgl->es;
    day.ses += sgl->ses;
    day.bbe += sgl->bbe;
    day.sefs += sgl->sefs;
    day.radio_uas += sgl->radio_uas;
    day.uas = capped(day.uas + sgl->uas, PM_SDH_24_HR_UAS_CAP);
    PM_SDH_Engine_Interval_Put(day, record);
    if (DM_PMSetByName(id, pm_24, record) != OK)
        return unexpected("DM_PMSetByName(id, name_24_hr,(void *)&curr_24_hr_interval)", __LINE__);
    // Cleared once the day has been saved, so a failed push below cannot add the same quarter
    // twice. If reading or saving the day fails, the counters are neither cleared nor pushed.
    PM_SDH_Engine_15_Min_Clear(sgl);
    if (DM_PMPushByName(id, pm_15) != OK)
        return unexpected("DM_PMPushByName(id, name_15_min)", __LINE__);
    return OK;
}

int PM_SDH_Engine_24_Hr_Tick_Handle(ENTITY_ID id, const char *pm_24)
{
    DM_CHECK(pm_24 == NULL, ERROR);
    if (DM_PMPushByName(id, pm_24) != OK)
        return unexpected("DM_PMPushByName(id, name_24_hr)", __LINE__);
    return OK;
}

int PM_SDH_Engine_View_V2_Handle(int dir, char *text, void *record, int len, int instance, DM_PARAM *param)
{
    // Converts records to text only; a request to parse text is refused.
    if (dir != TO_STR)
        return ERROR;
    DM_CHECK(text == NULL || record == NULL || param == NULL || len <= 0, ERROR);
    // An integrity mark of 1 shows as X and any other value as V.
    uint32_t idf = 0;
    if (DM_GetIdf(param, instance, &idf) != OK)
        return unexpected("DM_GetIdf(param,instance,&idf)", __LINE__);
    PM_SDH_Engine_Interval r;
    PM_SDH_Engine_Interval_Get(record, &r);
    std::snprintf(text, size_t(len), "ES:%u, SES:%u, UAS:%u, BBE:%u,Radio UAS:%u, integrity:%c", r.es, r.ses, r.uas,
                  r.bbe, r.radio_uas, idf == 1 ? 'X' : 'V');
    return OK;
}

int PM_SDH_Engine_View_Column(const void *record, int column, uint32_t *value)
{
    DM_CHECK(record == NULL || value == NULL, ERROR);
    PM_SDH_Engine_Interval r;
    PM_SDH_Engine_Interval_Get(record, &r);
    // The column order differs from the record's: BBE is column 2 and UAS column 4, so a column
    // number cannot serve as a word offset.
    switch (column) {
    case 0: *value = r.es; return OK;
    case 1: *value = r.ses; return OK;
    case 2: *value = r.bbe; return OK;
    case 3: *value = r.sefs; return OK;
    case 4: *value = r.uas; return OK;
    case 5: *value = r.radio_uas; return OK;
    default: return ERROR;
    }
}
