// The PDH PM engine: turns a line's errors of each second into ES, SES, BBE, SEFS, UAS and
// Radio UAS (with the 10-second rule for unavailability), estimates the line's bit error
// ratio over a sliding 20-second window and raises the excessive-BER and signal-degrade
// alarms. It keeps no history: it writes the current record of the user's 15-minute PM
// parameter every second and adds the quarter into the 24-hour record at its end. The line
// is reached only through the two callbacks of the signal record, so any line type may use
// it. Every entry point runs on the user instance's compute or PM callback thread, under its
// group lock; the signal record needs no lock of its own beyond its atomic defect word.
#pragma once

#include <atomic>
#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;
struct PARAM_BASE;

// Bits of the defect word.
constexpr uint32_t PM_SDH_DEFECT_FRAME = 0x80000000u;   // the second counts as SEFS
constexpr uint32_t PM_SDH_DEFECT_LOS = 0x40000000u;     // severely errored, no BER estimate
constexpr uint32_t PM_SDH_DEFECT_FRAME_2 = 0x20000000u; // both of the above
constexpr uint32_t PM_SDH_DEFECT_DISABLED = 0x00800000u; // the line is disabled

constexpr int PM_SDH_BER_WINDOW = 20;  // seconds of the BER window
constexpr int PM_SDH_UNAVAILABLE_RUN = 10;
constexpr uint32_t PM_SDH_15_MIN_CAP = 900;
constexpr uint32_t PM_SDH_24_HR_UAS_CAP = 86400;

// The interval record of both PM parameters: six big-endian 32-bit words in this order.
constexpr int PM_SDH_INTERVAL_SIZE = 24;
struct PM_SDH_Engine_Interval {
    uint32_t es, ses, uas, sefs, bbe, radio_uas;
};
void PM_SDH_Engine_Interval_Get(const void *record, PM_SDH_Engine_Interval *out);
void PM_SDH_Engine_Interval_Put(const PM_SDH_Engine_Interval &in, void *record);

// The user's view of its line: the errors of this second and whether the radio carried the
// line in it (1: it did not). Each gives 0, or -1 when it could not tell.
struct PM_SDH_Engine_Itf {
    int (*set_err)(ENTITY_ID id, uint16_t *err);
    int (*check_availability)(ENTITY_ID id, uint16_t *availability);
};

// One monitored line, owned by the user. The user fills the thresholds, the SES threshold,
// the two tables, the callbacks and available = 1; everything else starts at 0.
struct PM_SDH_Engine_Signal {
    // The two BER thresholds change from the notify thread while the line's second runs.
    std::atomic<uint32_t> exber_threshold{0};  // a BER index at or below which "excessive BER" holds
    std::atomic<uint32_t> sd_threshold{0};     // a BER index at or below which "signal degrade" holds
    uint32_t ses_threshold;    // errors in one second from which it is severely errored
    std::atomic<uint32_t> defect{0};  // PM_SDH_DEFECT_* bits, set by the line's supervision
    const uint32_t *ber_table_a;  // descending error sums, ended by 0
    const uint32_t *ber_table_b;  // index offset, then ascending error-free seconds, ended by ~0
    PM_SDH_Engine_Itf itf;
    uint16_t es, ses;
    uint32_t bbe;
    uint16_t uas;
    std::atomic<uint16_t> ber{0};  // the current estimate: value v stands for 10^-(v+1); read by its get hook
    uint16_t sefs;
    uint32_t radio_uas;
    uint32_t ses_flag, es_flag;
    uint32_t shadow_es, shadow_sefs, shadow_bbe;  // become current when a 10-second run completes
    uint32_t run;        // consecutive seconds of the run in progress
    uint32_t available;  // 1 available state, 0 unavailable
    uint32_t errors;     // errors of this second
    uint32_t window_sum; // errors of the last 20 seconds
    uint32_t seconds;    // seconds counter of the error-free estimate
    uint32_t ring[PM_SDH_BER_WINDOW];
    uint32_t position;   // next ring slot
    uint32_t availability;
};

// The BER tables of the E1 (2.048 Mbit/s) and T1 (1.544 Mbit/s) lines and their SES thresholds.
extern const uint32_t PM_SDH_E1_BER_TABLE_A[];
extern const uint32_t PM_SDH_E1_BER_TABLE_B[];
extern const uint32_t PM_SDH_T1_BER_TABLE_A[];
extern const uint32_t PM_SDH_T1_BER_TABLE_B[];
constexpr uint32_t PM_SDH_E1_SES_THRESHOLD = 2048;
constexpr uint32_t PM_SDH_T1_SES_THRESHOLD = 1546;

// One second of the line: counts it, writes the current record of pm_15 and sets the two BER
// alarms of the instance (text: the instance number). -1 (logged) when the record cannot be
// read, a callback fails (nothing counted) or the record cannot be written (counted).
int PM_SDH_Engine_1_Sec_Tick_Handle(ENTITY_ID id, PM_SDH_Engine_Signal *sgl, const char *pm_15, const char *sd_alarm,
                                    const char *exber_alarm);
// The end of a quarter: its counters added into the current record of pm_24 (UAS at most
// 86400), the running counters cleared, the quarter closed. 0 or -1 (logged).
int PM_SDH_Engine_15_Min_Tick_Handle(ENTITY_ID id, PM_SDH_Engine_Signal *sgl, const char *pm_15, const char *pm_24);
// The end of a day: the 24-hour interval closed. 0 or -1 (logged).
int PM_SDH_Engine_24_Hr_Tick_Handle(ENTITY_ID id, const char *pm_24);
// Zeroes the running counters and the run in progress (with the values it would bring back);
// the available state and the BER window stay.
void PM_SDH_Engine_15_Min_Clear(PM_SDH_Engine_Signal *sgl);
// The text of an interval record (direction 1 only): "ES:%d, SES:%d, UAS:%d, BBE:%d,Radio
// UAS:%d, integrity:%c", 'X' when the interval's data are invalid. 0 or -1.
int PM_SDH_Engine_View_V2_Handle(int dir, char *text, void *record, int len, int instance, DM_PARAM *param);
// Column k of a record into *value (uint32_t): 0 ES, 1 SES, 2 BBE, 3 SEFS, 4 UAS, 5 Radio
// UAS; -1 for any other column.
int PM_SDH_Engine_View_Column(const void *record, int column, uint32_t *value);
