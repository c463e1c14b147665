// PM parameters (type 6): per-instance rings of N + 1 interval slots (interval 0 is the
// current one) that roll with the unit's clock, and the PM history store "/var/db/vrexpm.db"
// written by the "pm-service" instance. Public DM_ forms take the global lock; sDM_ forms
// expect it held. Module functions (reset, expire, column) run with the lock released
// completely, at privilege 4. Results are 0/-1 unless said otherwise.
#pragma once

#include <cstdint>
#include <vector>

typedef uint32_t ENTITY_ID;
struct PARAM_BASE;
struct DM_PARAM;
struct DM_Object;
struct __db;

#define PM_LEFT_NOT_SET (-123456)
#define PM_IDF 0x80       // slot flag: the interval's data is invalid
#define PM_MODIFIED 0x40  // slot flag: changed since the last save (never stored)
#define PM_DB_FILE "/var/db/vrexpm.db"
#define PM_EXTRA_SAVE_LEN 28
#define PM_TIME_FACTOR_MAX 1000

// reset(id, parameter, data or none): a new interval's data (none: the whole history was
// cleared); column(id, parameter, data, column, out) for reports; expire(id, parameter): the
// current interval has ended, the module reads it and pushes.
typedef int (*DM_PM_RESET_FUNC)(ENTITY_ID id, PARAM_BASE *param, void *data);
typedef int (*DM_PM_COLUMN_FUNC)(ENTITY_ID id, PARAM_BASE *param, void *data, int column, void *value);
typedef int (*DM_PM_EXPIRE_FUNC)(ENTITY_ID id, PARAM_BASE *param);

// Owned by the module, kept by pointer for the process's life.
struct DM_PM_DESC {
    int32_t interval_size;  // bytes of module data per interval
    int32_t intervals;      // N: history intervals besides the current one
    int32_t interval_time;  // seconds (900, 86400)
    DM_PM_RESET_FUNC reset;
    DM_PM_COLUMN_FUNC column_data;
    DM_PM_EXPIRE_FUNC expire;
    uint32_t flags;  // creation flags; PARAM_PERSISTANCE saves on every set
};

// The range of an interval's samples, a minimum and a maximum word of the module's record.
// A fresh record's range is empty (its reset puts the minimum above the maximum): the first
// sample sets both ends, each later one widens them, so no starting value can pass for a
// reading. `first` says the interval holds no sample yet where the record counts them; a
// sample given high to low counts as the range between the two.
template <class T>
bool PM_RangeEmpty(T min, T max)
{
    return max < min;
}
template <class T>
void PM_RangeAdd(T *min, T *max, T low, T high, bool first)
{
    if (high < low) {
        T t = low;
        low = high;
        high = t;
    }
    if (first || PM_RangeEmpty(*min, *max)) {
        *min = low;
        *max = high;
        return;
    }
    if (low < *min)
        *min = low;
    if (high > *max)
        *max = high;
}
// A closed interval's range folded into a longer one (a quarter into its day): one without
// samples changes nothing.
template <class T>
void PM_RangeFold(T *min, T *max, T low, T high)
{
    if (!PM_RangeEmpty(low, high))
        PM_RangeAdd(min, max, low, high, false);
}
// What an interval shows of its range: 0 and 0 while it holds no sample.
template <class T>
void PM_RangeShown(T *min, T *max)
{
    if (PM_RangeEmpty(*min, *max))
        *min = *max = T(0);
}

// Ring position of one PM parameter of one instance, under the global lock.
struct PM_EXTRA {
    int32_t interval_num;  // unit time / effective interval length, taken at each push
    int32_t index;         // ring slot of the current interval, 0..N
    int32_t valid;         // history intervals holding data, 0..N
    int32_t time_left;     // seconds to the end of the interval, or PM_LEFT_NOT_SET
    DM_PARAM *param;
    uint32_t time_fix;  // 1: check for a clock change at the next tick
    uint32_t late;      // 1: the interval was closed over 30 s late; the next starts invalid
    uint32_t sets;      // sets of interval data: a reset run with the lock released yields to one
    uint32_t tick_ms;   // the engine clock at the last whole second the countdown took
};

// An instance's PM parameters in creation order.
struct DM_PMData {
    std::vector<PM_EXTRA *> list;
};

int DM_CreatePMParam(const char *type_name, const char *name, const char *info, int privilege,
                     const DM_PM_DESC *desc);

// The data of the current interval (interval-size bytes).
int DM_PMSetByName(ENTITY_ID id, const char *name, const void *data);
int DM_PMSet(const char *path, const void *data);
// Closes the current interval and starts a new one.
int DM_PMPushByName(ENTITY_ID id, const char *name);
int DM_PMPush(const char *path);
// Interval k's data; the path's bracketed index is k. sDM_PMGet copies at most len bytes
// (request function 51).
int DM_PMGetByName(ENTITY_ID id, const char *name, int k, void *data);
int DM_PMGet(const char *path, void *data);
int sDM_PMGet(const char *path, int len, void *data);
// 1 in *flag when interval k is invalid, else 0 (DM_PMGetIDF is request function 52).
int DM_GetIdf(DM_PARAM *param, int k, uint32_t *flag);  // global lock held
int DM_PMGetIDFByName(ENTITY_ID id, const char *name, int k, uint32_t *flag);
int DM_PMGetIDF(const char *path, uint32_t *flag);
// Sets (flag != 0) or clears the current interval's invalid-data flag; no save requested.
int DM_PMSetIDFByName(ENTITY_ID id, const char *name, int flag);
int DM_PMSetIDF(const char *path, int flag);
int DM_PMGetIntervals(ENTITY_ID id, const char *name, int *count);
int DM_PMGetIntervalsByName(const char *path, int *count);
// The descriptor's column function's result for interval k of the path.
int DM_PMGetData(const char *path, int k, int column, void *value);
int DM_PMClearByName(ENTITY_ID id, const char *name);
int DM_PMClear(const char *path);
// The instance's PM history and that of every instance below it; -1 when it does not exist.
int DM_PMClearAll(ENTITY_ID id);
// 1 when the interval ends or began less than `seconds` ago, else 0.
int DM_IsAlmostExpire(ENTITY_ID id, const char *name, int seconds);
// Asks for a clock-change check of the branch's PM parameters at their next tick; call it
// after the clock or the unit time offset moved.
int DM_PMTimeFixBranch(ENTITY_ID id);

// The process-wide time factor 1..1000 that shortens every interval (debugging).
int DM_PMGetTimeFactor();
int sDM_PMSetTimeFactor(int factor);  // -1 outside 1..1000

// Engine steps, global lock held.
void sDM_PMTick(DM_Object *obj);  // after each Compute of the instance
int sDM_PMSetByPtr(DM_PARAM *param, const void *data);
int sDM_PMPushByPtr(DM_PARAM *param);
int sDM_PMExpire(DM_PARAM *param);
int sDM_PMResetInterval(DM_PARAM *param, uint8_t *slot);  // slot none: the reset of a clear
int sDM_PMTimeFix(PM_EXTRA *extra);
int sDM_PMClearByPtr(DM_PARAM *param);
PM_EXTRA *sDM_PMExtra(DM_PARAM *param);        // none for a parameter of another type
uint8_t *sDM_PMSlot(DM_PARAM *param, int slot);  // flag byte, then the data
int sDM_PMIntervalLen(const DM_PM_DESC *desc);   // effective length L in seconds, at least 1
int sDM_PMTimeToEnd(int len);                    // T for the current unit time

// ---------------------------------------------------------------------------------------
// The PM history store and the "pm-service" entity

// Start step: the "pm-service" type with "debug-time-factor", the PM tick and the load of
// PM history at instance creation. -1 (check line) when the type cannot be made.
int sDM_Create_PM_Entity();
// Makes and initialises instance 0 of "pm-service" under parent.
int DM_PM_Install(ENTITY_ID parent);
ENTITY_ID DM_PMGetServiceId();  // 0 until the service's Init ran
// Queues a save request of the parameter to the service.
int sDM_SendPMNotify(DM_PARAM *param);
int PM_Notify(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
              int type, void *data);
// Copies the modified slots and the ring position under the global lock (held on entry),
// then writes them with the lock released completely.
int sDM_PMSave(struct __db *store, DM_PARAM *param);
// History of every PM parameter of a new instance: loaded, gaps filled, the interval in
// progress marked invalid. -1 when a load failed.
int sDM_PMLoadData(ENTITY_ID id);
int sDM_PMLoad(DM_PARAM *param, int flag);
int sDM_PMUpdateTimeGap(DM_PARAM *param, int flag);
// Waits until every save request queued before the call is written and the store synced;
// -1 on a notify thread (it would wait behind itself). Releases the global lock meanwhile.
int sDM_PMSync();
// Syncs the PM store's cached pages to its file, without waiting for queued saves; 0 or -1.
int sDM_PMSyncStore();
