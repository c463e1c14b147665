// PM parameters: interval rings, their clock and the module callbacks around them.
#include "engine/vrex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Divides the interval time in sDM_PMIntervalLen. sDM_PMSetTimeFactor keeps it between 1 and
// PM_TIME_FACTOR_MAX, so the division never meets zero; it is atomic because it is read and set
// without a lock taken here.
std::atomic<int> time_factor{1};

// Rounds up to a multiple of 8: 55 gives 56, and 56 stays 56. create_pm and sDM_PMExtra must both
// place the PM_EXTRA record with it, or they would disagree on where the record lies.
constexpr size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

const DM_PM_DESC *desc_of(const DM_PARAM *param)
{
    return static_cast<const DM_PM_DESC *>(param->param_base->desc);
}

// One slot more than the descriptor's intervals: the current interval plus the past ones. With 4
// intervals the ring has slots 0 to 4.
int slot_count(const DM_PARAM *param) { return desc_of(param)->intervals + 1; }
// A slot is one flag byte (PM_IDF, PM_MODIFIED) followed by interval_size data bytes, which is why
// the data is reached as slot + 1 throughout.
size_t slot_len(const DM_PARAM *param) { return size_t(desc_of(param)->interval_size) + 1; }

// Runs a module function the callback way and keeps its duration when it is the longest.
template <class F>
int timed_callback(DM_PARAM *param, F fn)
{
    uint32_t start = uint32_t(DM_GetTimeMs());
    int rc;
    {
        // The inner block ends the callback scope before param is touched again, so hook_time is
        // compared and stored outside the module's call.
        DM_CallbackScope scope;
        rc = fn();
    }
    uint32_t ms = DM_ElapsedMs(start);
    if (ms > param->hook_time)
        param->hook_time = ms;
    return rc;
}

// The slot of interval k, or none (logged) when k is not a valid interval.
uint8_t *interval_slot(DM_PARAM *param, int k)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    if (extra == nullptr) {
        DM_ErrnoSet(11);
        DM_CHECK_LINE("param->param_base->type != PARAM_PM");
        return nullptr;
    }
    // Interval 0 is the current one and valid counts only the past ones, so k equal to valid is
    // still allowed and a new parameter answers for k = 0.
    if (k < 0 || k > extra->valid) {
        DM_ErrnoSet(10);
        sDM_LogAnswer("interval (%d) to big (>%d) for %s", k, extra->valid, param->param_base->name);
        return nullptr;
    }
    // Counts back from the current slot and wraps once. With 5 slots, index 1 and k = 3: 1 - 3 =
    // -2, plus 5 is slot 3. One wrap is enough because k never exceeds the number of intervals.
    int slot = extra->index - k;
    if (slot < 0)
        slot += slot_count(param);
    return sDM_PMSlot(param, slot);
}

// A result other than none has a PM_EXTRA record, so callers use sDM_PMExtra(param) without a
// check of their own. fn is the public function's name for the log line.
DM_PARAM *pm_by_name(const char *fn, ENTITY_ID id, const char *name)
{
    DM_PARAM *param = name != nullptr ? sDM_FindParam(id, name) : nullptr;
    if (param == nullptr) {
        sDM_LogAnswer("(%s) parameter %s not exist", fn, name ? name : "");
        return nullptr;
    }
    if (sDM_PMExtra(param) == nullptr) {
        DM_ErrnoSet(11);
        DM_CHECK_LINE("param->param_base->type != PARAM_PM");
        return nullptr;
    }
    return param;
}

// The parameter of a path and the interval its bracketed index names.
DM_PARAM *pm_by_path(const char *fn, const char *path, int *k)
{
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1];
    int index = 0;
    // The look-up is made here too so that an unknown parameter is logged with the whole path;
    // pm_by_name then only has the type left to refuse.
    if (path == nullptr || DM_GetParamName(path, &id, name, &index) != 0 || sDM_FindParam(id, name) == nullptr) {
        sDM_LogAnswer("(%s) parameter path %s not exist", fn, path ? path : "");
        return nullptr;
    }
    // Written only once the path is resolved; callers that always work on the current interval
    // pass none, and the path's index is then ignored.
    if (k != nullptr)
        *k = index;
    return pm_by_name(fn, id, name);
}

// Keeps the owning instance while a module function runs with the lock released.
struct EntityHold {
    // A copy of the id, so the release does not have to read the parameter again after the
    // module's function has run.
    ENTITY_ID id;
    explicit EntityHold(DM_PARAM *param) : id(param->obj->myself) { sDM_EntityLock(id); }
    ~EntityHold() { sDM_EntityUnlock(id); }
};

// Builds the parameter as one block: the slots, padding to 8 bytes, then the PM_EXTRA record. With
// 4 intervals of 10 bytes the slots take 5 * 11 = 55 bytes and the record starts at offset 56.
DM_PARAM *create_pm(PARAM_BASE *base, DM_Object *owner)
{
    const auto *desc = static_cast<const DM_PM_DESC *>(base->desc);
    DM_CHECK(desc == NULL || owner == NULL, nullptr);
    size_t slots = size_t(desc->intervals + 1) * (size_t(desc->interval_size) + 1);
    DM_PARAM *param = sDM_CreateParam(base, int(align8(slots) + sizeof(PM_EXTRA)));
    DM_CHECK(param == NULL, nullptr);
    param->obj = owner;
    auto *extra = new (static_cast<char *>(param->values) + align8(slots)) PM_EXTRA{};
    extra->param = param;
    // Keeps the first tick from taking a zero countdown for an interval that has ended; the tick
    // or a time fix sets it from the clock.
    extra->time_left = PM_LEFT_NOT_SET;
    // The instance gets its list with its first PM parameter, and clear_pm deletes it with the
    // last, so an instance without PM parameters has none and sDM_PMTick returns at once.
    if (owner->pm_list == nullptr)
        owner->pm_list = new (std::nothrow) DM_PMData();
    if (owner->pm_list == nullptr) {
        sDM_FreeParam(param);
        DM_CHECK_LINE("obj->pm_list == NULL");
        return nullptr;
    }
    owner->pm_list->list.push_back(extra);
    return param;
}

// Takes the record off the instance's list. The list holds bare pointers into param->values, so an
// entry left behind after that memory goes would be followed by the next tick.
int clear_pm(DM_PARAM *param)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_Object *obj = param->obj;
    if (extra == nullptr || obj == nullptr || obj->pm_list == nullptr)
        return OK;
    auto &l = obj->pm_list->list;
    for (auto it = l.begin(); it != l.end(); ++it)
        if (*it == extra) {
            l.erase(it);
            break;
        }
    if (l.empty()) {
        delete obj->pm_list;
        obj->pm_list = nullptr;
    }
    return OK;
}

int get_pm(DM_PARAM *param, int index, int len, void *buf, uint32_t)
{
    // The text is emptied first, so each failure below leaves an empty string instead of the
    // caller's old bytes.
    char *out = static_cast<char *>(buf);
    if (out != nullptr && len > 0)
        out[0] = '\0';
    EnumCnv viewer = param->param_base->viewer;
    if (viewer == nullptr)
        return ERROR;
    uint8_t *slot = interval_slot(param, index);
    if (slot == nullptr || out == nullptr)
        return ERROR;
    // index is the interval number counted back from the current one, not the slot number. The
    // viewer gets the data without the flag byte.
    if (viewer(TO_STR, out, slot + 1, len, index, param) != OK) {
        if (len > 0)
            out[0] = '\0';
        return ERROR;
    }
    return OK;
}

int info_pm(DM_PARAM *param, int)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    const DM_PM_DESC *desc = desc_of(param);
    CMD_printf("Performance monitor parameter\n");
    sDM_ShowParamInfo(param);
    CMD_printf("interval size:%d\n", desc->interval_size);
    CMD_printf("interval time:%d seconds\n", desc->interval_time);
    CMD_printf("number of intervals %d\n", desc->intervals);
    CMD_printf("valid intervals %d\n", extra->valid);
    CMD_printf("time to interval end %d sec\n", extra->time_left);
    CMD_printf("current interval index is %d\n", extra->index);
    // The clock's own time to the interval end less the countdown is the drift. With 900 seconds,
    // 300 of them gone and a countdown of 598: 900 - 300 - 598 = 2. An interval time of 0 skips
    // the remainder, which would divide by zero.
    long t = desc->interval_time > 0 ? long(DM_GetUnitTime() % uint32_t(desc->interval_time)) : 0;
    CMD_printf("drift:%ld", long(desc->interval_time) - t - extra->time_left);
    return OK;
}

int request_save(DM_PARAM *param)
{
    int err = sDM_SendPMNotify(param);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

}  // namespace

int DM_PMGetTimeFactor() { return time_factor.load(); }

// Countdowns already running are not recomputed here; the new factor counts from the next call of
// sDM_PMIntervalLen.
int sDM_PMSetTimeFactor(int factor)
{
    if (factor < 1 || factor > PM_TIME_FACTOR_MAX)
        return ERROR;
    time_factor = factor;
    return OK;
}

// The interval's length in seconds under the time factor, never below 1, so callers divide by it
// unchecked. 900 with factor 60 gives 15; 10 with factor 60 gives 0 and is raised to 1.
int sDM_PMIntervalLen(const DM_PM_DESC *desc)
{
    int len = desc->interval_time / DM_PMGetTimeFactor();
    return len < 1 ? 1 : len;
}

// Intervals end at multiples of len in unit time, not len seconds after creation. The first second
// after a boundary still counts as the start: for 900, remainders 0 and 1 give 900, 2 gives 898
// and 899 gives 1. The result is never 0.
int sDM_PMTimeToEnd(int len)
{
    if (len < 1)
        len = 1;
    uint32_t rem = DM_GetUnitTime() % uint32_t(len);
    return rem <= 1 ? len : len - int(rem);
}

// Also serves as the type test: none for a missing parameter, another type or no descriptor. The
// offset must match the one create_pm used.
PM_EXTRA *sDM_PMExtra(DM_PARAM *param)
{
    if (param == nullptr || param->param_base->type != PARAM_PM || param->param_base->desc == nullptr)
        return nullptr;
    size_t slots = size_t(slot_count(param)) * slot_len(param);
    return reinterpret_cast<PM_EXTRA *>(static_cast<char *>(param->values) + align8(slots));
}

// slot is a ring position from 0 to intervals and is not checked here; an interval number has to
// go through interval_slot first.
uint8_t *sDM_PMSlot(DM_PARAM *param, int slot)
{
    return static_cast<uint8_t *>(param->values) + size_t(slot) * slot_len(param);
}

int DM_CreatePMParam(const char *type_name, const char *name, const char *info, int privilege,
                     const DM_PM_DESC *desc)
{
    DM_LOCK_SCOPE();
    DM_CHECK(desc == NULL, ERROR);
    // Negative values would spoil the block size. Zeros pass: no intervals leaves just the current
    // slot, and an interval time of 0 becomes a length of 1 second.
    DM_CHECK(desc->interval_size < 0 || desc->intervals < 0 || desc->interval_time < 0, ERROR);
    int instances = desc->intervals > 0 ? desc->intervals : 1;
    PARAM_BASE *base = sDM_CreateParamBase(type_name, name, info, instances, desc);
    DM_CHECK(base == NULL, ERROR);
    base->type = PARAM_PM;
    base->size = desc->interval_size;
    base->instances = desc->intervals;
    base->first_index = 0;
    base->privilege = privilege;
    base->flags = desc->flags;
    base->create = create_pm;
    base->clear = clear_pm;
    base->getparam = get_pm;
    base->info_op = info_pm;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Engine steps

int sDM_PMResetInterval(DM_PARAM *param, uint8_t *slot)
{
    const DM_PM_DESC *desc = desc_of(param);
    // With a reset function the module decides the new content, otherwise the data is zeroed;
    // without a slot only the module is called. The function runs with the lock released, so the
    // caller must be holding the instance.
    if (desc->reset != nullptr) {
        ENTITY_ID id = param->obj->myself;
        PARAM_BASE *base = param->param_base;
        if (slot == nullptr)
            return timed_callback(param, [&] { return desc->reset(id, base, nullptr); });
        // The module writes a copy while the lock is released: a save running meanwhile reads
        // the slot under the lock, and may take its mark, which the result gets back. A set
        // made meanwhile came after the reset and stands.
        std::vector<uint8_t> data(slot + 1, slot + 1 + desc->interval_size);
        uint8_t modified = slot[0] & PM_MODIFIED;
        PM_EXTRA *extra = sDM_PMExtra(param);
        uint32_t sets = extra != nullptr ? extra->sets : 0;
        int rc = timed_callback(param, [&] { return desc->reset(id, base, data.data()); });
        // An unchanged count means no set came in during the call, so the module's copy goes into
        // the slot. Otherwise the copy is dropped, since storing it would overwrite the newer
        // data.
        if (extra == nullptr || extra->sets == sets) {
            memcpy(slot + 1, data.data(), data.size());
            slot[0] |= modified;
        }
        return rc;
    }
    if (slot != nullptr)
        memset(slot + 1, 0, size_t(desc->interval_size));
    return OK;
}

// Stores into the current interval only. No module function runs here, so callers need no hold on
// the instance.
int sDM_PMSetByPtr(DM_PARAM *param, const void *data)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    if (extra == nullptr) {
        DM_ErrnoSet(11);
        return ERROR;
    }
    DM_CHECK(data == NULL, ERROR);
    uint8_t *slot = sDM_PMSlot(param, extra->index);
    memcpy(slot + 1, data, size_t(desc_of(param)->interval_size));
    slot[0] |= PM_MODIFIED;
    // Tells a reset running in sDM_PMResetInterval that its result is out of date.
    extra->sets++;
    if (param->param_base->flags & PARAM_PERSISTANCE)
        return request_save(param);
    return OK;
}

// Closes the current interval and opens the next slot, which overwrites the oldest one once the
// ring is full. The reset runs module code with the lock released, so the caller holds the
// instance.
int sDM_PMPushByPtr(DM_PARAM *param)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    const DM_PM_DESC *desc = desc_of(param);
    // With 4 intervals the index runs 0 to 4; from 4 the next would be 5, which is above 4, so it
    // goes back to 0.
    extra->index = extra->index + 1 > desc->intervals ? 0 : extra->index + 1;
    if (extra->valid < desc->intervals)
        extra->valid++;
    uint8_t *slot = sDM_PMSlot(param, extra->index);
    // Assigned, not or-ed, so the flags of the old interval in this slot are dropped. An interval
    // opened late starts out with PM_IDF, and the mark is then used up.
    slot[0] = uint8_t((extra->late ? PM_IDF : 0) | PM_MODIFIED);
    extra->late = 0;
    int index = extra->index;
    sDM_PMResetInterval(param, slot);
    // The module may have pushed again while the lock was released.
    if (extra->index == index)
        extra->interval_num = int32_t(DM_GetUnitTime() / uint32_t(sDM_PMIntervalLen(desc)));
    // The result is ignored: the ring has already moved, so a failed request does not turn the
    // push into an error.
    request_save(param);
    return OK;
}

// Restarts the countdown and calls the module's expire function. It does not move the ring itself;
// that is left to a push.
int sDM_PMExpire(DM_PARAM *param)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    const DM_PM_DESC *desc = desc_of(param);
    int len = sDM_PMIntervalLen(desc);
    int t = sDM_PMTimeToEnd(len);
    extra->time_left = t;
    // More than 30 seconds into the new interval is late, and the next push marks its slot with
    // PM_IDF. For 900 seconds, 860 left means 40 gone and late; 875 left means 25 gone and in
    // time.
    if (len - t > 30)
        extra->late = 1;
    if (desc->expire != nullptr) {
        ENTITY_ID id = param->obj->myself;
        PARAM_BASE *base = param->param_base;
        timed_callback(param, [&] { return desc->expire(id, base); });
    }
    return OK;
}

// Brings the countdown back in line after a change of the clock. Differences below 30 seconds are
// left alone, so small corrections do not mark an interval.
int sDM_PMTimeFix(PM_EXTRA *extra)
{
    DM_CHECK(extra == NULL, ERROR);
    DM_PARAM *param = extra->param;
    int len = sDM_PMIntervalLen(desc_of(param));
    int t = sDM_PMTimeToEnd(len);
    if (extra->time_left == PM_LEFT_NOT_SET) {
        extra->time_left = t;
        return OK;
    }
    int diff = t - extra->time_left;
    if (diff > -30 && diff < 30)
        return OK;
    // The running interval no longer covers its true length, whichever way the clock moved, so it
    // is marked before the choice below.
    sDM_PMSlot(param, extra->index)[0] |= PM_IDF | PM_MODIFIED;
    int32_t now = int32_t(DM_GetUnitTime() / uint32_t(len));
    // Expires only when the clock is in another interval and the countdown is behind it. For 900
    // seconds with 100 left in interval 10, a move to 700 left in interval 11 expires; a move back
    // to 500 left inside interval 10 only resets the countdown.
    if (now != extra->interval_num && extra->time_left < t)
        return sDM_PMExpire(param);
    extra->time_left = t;
    return OK;
}

void sDM_PMTick(DM_Object *obj)
{
    if (obj == nullptr || obj->pm_list == nullptr)
        return;
    // A copy: expiry runs module code with the lock released (the instance is held by its
    // compute, so the records stay; the copy keeps the walk itself safe).
    std::vector<PM_EXTRA *> list = obj->pm_list->list;
    for (PM_EXTRA *extra : list) {
        // The flag is set by DM_PMTimeFixBranch; the work waits for this tick because a fix may
        // call the module's expire function.
        if (extra->time_fix) {
            sDM_PMTimeFix(extra);
            extra->time_fix = 0;
        }
        const DM_PM_DESC *desc = desc_of(extra->param);
        int len = sDM_PMIntervalLen(desc);
        if (extra->time_left == PM_LEFT_NOT_SET) {
            extra->time_left = sDM_PMTimeToEnd(len);
            extra->tick_ms = uint32_t(DM_GetTimeMs());
        } else {
            // The seconds the clock moved on, not one a tick: a tick skipped behind a slow
            // compute would leave the countdown behind the clock, and the interval closed late
            // and the next one marked invalid. Never more than an interval at once.
            uint32_t seconds = DM_ElapsedMs(extra->tick_ms) / 1000;
            // Moves on by whole seconds only, so the rest counts in the next tick: after 2700 ms,
            // 2 seconds are taken and 700 ms stay.
            extra->tick_ms += seconds * 1000;
            extra->time_left -= int(std::min<uint32_t>(seconds, uint32_t(len)));
        }
        // For 900 seconds at factor 1, a countdown that runs out with 3 seconds left on the clock
        // fails the test 450 < 3. It stays at or below 0 and is tried again each tick until the
        // clock passes the boundary.
        if (extra->time_left <= 0) {
            int t = sDM_PMTimeToEnd(len);
            // Only in the first half of a new interval: an early countdown waits for the clock.
            if ((desc->interval_time / 2) / DM_PMGetTimeFactor() < t)
                sDM_PMExpire(extra->param);
        }
    }
}

int sDM_PMClearByPtr(DM_PARAM *param)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    // With valid at 0 interval_slot refuses every past interval, so the other slots can keep their
    // old bytes unread.
    extra->valid = 0;
    extra->index = 0;
    uint8_t *slot = sDM_PMSlot(param, 0);
    sDM_PMResetInterval(param, slot);
    // The second call, without data, lets the module's reset function act on the parameter as a
    // whole; without such a function it does nothing.
    sDM_PMResetInterval(param, nullptr);
    // Read again because the module may have pushed while the lock was released. The slot now
    // current gets PM_IDF, as it holds data only from the clear on.
    slot = sDM_PMSlot(param, extra->index);
    slot[0] |= PM_IDF | PM_MODIFIED;
    extra->interval_num = int32_t(DM_GetUnitTime() / uint32_t(sDM_PMIntervalLen(desc_of(param))));
    int err = request_save(param);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Public forms

int DM_PMSetByName(ENTITY_ID id, const char *name, const void *data)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_name("DM_PMSetByName", id, name);
    return param != nullptr ? sDM_PMSetByPtr(param, data) : ERROR;
}

int DM_PMSet(const char *path, const void *data)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_path("DM_PMSet", path, nullptr);
    return param != nullptr ? sDM_PMSetByPtr(param, data) : ERROR;
}

int DM_PMPushByName(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_name("DM_PMPushByName", id, name);
    if (param == nullptr)
        return ERROR;
    // The push runs the module's reset with the lock released, and the hold keeps the instance
    // through that. Declared after the lock scope, it is let go while the lock is still held.
    EntityHold hold(param);
    return sDM_PMPushByPtr(param);
}

int DM_PMPush(const char *path)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_path("DM_PMPush", path, nullptr);
    if (param == nullptr)
        return ERROR;
    EntityHold hold(param);
    return sDM_PMPushByPtr(param);
}

namespace {

// Copies the smaller of len and the interval size, data bytes only. Nothing is padded or
// terminated, so a caller with a larger buffer finds the rest unchanged.
int copy_interval(DM_PARAM *param, int k, int len, void *data)
{
    DM_CHECK(data == NULL, ERROR);
    uint8_t *slot = interval_slot(param, k);
    if (slot == nullptr)
        return ERROR;
    int size = desc_of(param)->interval_size;
    memcpy(data, slot + 1, size_t(len < size ? len : size));
    return OK;
}

}  // namespace

int DM_PMGetByName(ENTITY_ID id, const char *name, int k, void *data)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_name("DM_PMGetByName", id, name);
    return param != nullptr ? copy_interval(param, k, desc_of(param)->interval_size, data) : ERROR;
}

int DM_PMGet(const char *path, void *data)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    int k = 0;
    DM_PARAM *param = pm_by_path("DM_PMGet", path, &k);
    return param != nullptr ? copy_interval(param, k, desc_of(param)->interval_size, data) : ERROR;
}

int sDM_PMGet(const char *path, int len, void *data)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    // A negative length would pass the minimum in copy_interval and become a huge size_t.
    DM_CHECK(len < 0, ERROR);
    int k = 0;
    DM_PARAM *param = pm_by_path("sDM_PMGet", path, &k);
    if (param == nullptr)
        return ERROR;
    // This form checks the caller's access and reports a refusal; DM_PMGet and DM_PMGetByName read
    // without that check.
    if (!sDM_CanGet(param)) {
        sDM_ReportGetDenied(param, k);
        return ERROR;
    }
    return copy_interval(param, k, len, data);
}

int DM_GetIdf(DM_PARAM *param, int k, uint32_t *flag)
{
    DM_CHECK(flag == NULL, ERROR);
    uint8_t *slot = interval_slot(param, k);
    if (slot == nullptr)
        return ERROR;
    *flag = (slot[0] & PM_IDF) ? 1 : 0;
    return OK;
}

int DM_PMGetIDFByName(ENTITY_ID id, const char *name, int k, uint32_t *flag)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_name("DM_PMGetIDFByName", id, name);
    return param != nullptr ? DM_GetIdf(param, k, flag) : ERROR;
}

int DM_PMGetIDF(const char *path, uint32_t *flag)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    int k = 0;
    DM_PARAM *param = pm_by_path("DM_PMGetIDF", path, &k);
    if (param == nullptr)
        return ERROR;
    if (!sDM_CanGet(param)) {
        sDM_ReportGetDenied(param, k);
        return ERROR;
    }
    return DM_GetIdf(param, k, flag);
}

namespace {

// Accepts a missing parameter so that callers can pass the look-up's result straight in. It
// changes the current interval only and marks it modified, but requests no save.
int set_idf(DM_PARAM *param, int flag)
{
    if (param == nullptr)
        return ERROR;
    uint8_t *slot = sDM_PMSlot(param, sDM_PMExtra(param)->index);
    slot[0] = uint8_t(flag ? (slot[0] | PM_IDF) : (slot[0] & ~PM_IDF));
    slot[0] |= PM_MODIFIED;
    return OK;
}

}  // namespace

int DM_PMSetIDFByName(ENTITY_ID id, const char *name, int flag)
{
    DM_LOCK_SCOPE();
    return set_idf(pm_by_name("DM_PMSetIDFByName", id, name), flag);
}

int DM_PMSetIDF(const char *path, int flag)
{
    DM_LOCK_SCOPE();
    return set_idf(pm_by_path("DM_PMSetIDF", path, nullptr), flag);
}

// Gives the number of past intervals, from 0 up to the descriptor's intervals; the current one is
// not counted, so k may run from 0 to this number inclusive.
int DM_PMGetIntervals(ENTITY_ID id, const char *name, int *count)
{
    DM_LOCK_SCOPE();
    DM_CHECK(count == NULL, ERROR);
    DM_PARAM *param = pm_by_name("DM_PMGetIntervals", id, name);
    if (param == nullptr)
        return ERROR;
    *count = sDM_PMExtra(param)->valid;
    return OK;
}

// Despite the name this form takes a path; DM_PMGetIntervals is the one taking an instance and a
// name.
int DM_PMGetIntervalsByName(const char *path, int *count)
{
    DM_LOCK_SCOPE();
    DM_CHECK(count == NULL, ERROR);
    DM_PARAM *param = pm_by_path("DM_PMGetIntervalsByName", path, nullptr);
    if (param == nullptr)
        return ERROR;
    *count = sDM_PMExtra(param)->valid;
    return OK;
}

int DM_PMGetData(const char *path, int k, int column, void *value)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    // The interval comes from k; a bracketed index in the path is not used.
    DM_PARAM *param = pm_by_path("DM_PMGetData", path, nullptr);
    DM_CHECK_ANSWER(param == NULL, ERROR);
    uint8_t *slot = interval_slot(param, k);
    DM_CHECK_ANSWER(slot == NULL, ERROR);
    const DM_PM_DESC *pm_desc = desc_of(param);
    DM_CHECK(pm_desc->column_data == NULL, ERROR);
    EntityHold hold(param);
    ENTITY_ID id = param->obj->myself;
    PARAM_BASE *base = param->param_base;
    // The module reads a copy: a set of the interval stores into the slot while the lock is
    // released.
    std::vector<uint8_t> data(slot + 1, slot + 1 + pm_desc->interval_size);
    return timed_callback(param, [&] { return pm_desc->column_data(id, base, data.data(), column, value); });
}

int DM_PMClearByName(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_name("DM_PMClearByName", id, name);
    if (param == nullptr)
        return ERROR;
    EntityHold hold(param);
    return sDM_PMClearByPtr(param);
}

int DM_PMClear(const char *path)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = pm_by_path("DM_PMClear", path, nullptr);
    if (param == nullptr)
        return ERROR;
    EntityHold hold(param);
    return sDM_PMClearByPtr(param);
}

namespace {

// The serial goes with the id so that, after the lock was released, the look-up can tell the
// collected instance from another one under the same id.
struct Held {
    ENTITY_ID id;
    uint64_t serial;
};

// The branch's instances, parents before children (links not followed).
void collect_branch(DM_Object *obj, std::vector<Held> &out)
{
    out.push_back({obj->myself, obj->serial});
    // A link is listed itself when the walk starts on it, but its children are not entered.
    if (obj->link != 0 || obj->childs == nullptr)
        return;
    obj->childs->for_each([&](DM_ChildTable::Entry &e) {
        DM_Object *child = sDM_GetObj(e.value);
        if (child != nullptr && child->parent == obj->myself && child->link == 0)
            collect_branch(child, out);
    });
}

}  // namespace

int DM_PMClearAll(ENTITY_ID id)
{
    std::vector<Held> branch;
    {
        DM_LOCK_SCOPE();
        DM_Object *obj = sDM_GetObj(id);
        DM_CHECK(obj == NULL, ERROR);
        collect_branch(obj, branch);
    }
    // The lock is taken anew for each instance, so other threads get in between. Instances deleted
    // since the collection are skipped, and ones added since are not cleared.
    for (const Held &h : branch) {
        DM_LOCK_SCOPE();
        DM_Object *obj = sDM_GetSameObj(h.id, h.serial);
        if (obj == nullptr || (obj->state & DM_STATE_DELETED) || obj->pm_list == nullptr)
            continue;
        sDM_EntityLock(h.id);
        // A copy, because the clears run module code with the lock released and the instance's
        // list may change meanwhile.
        std::vector<PM_EXTRA *> list = obj->pm_list->list;
        for (PM_EXTRA *extra : list)
            sDM_PMClearByPtr(extra->param);
        sDM_EntityUnlock(h.id);
    }
    return OK;
}

// True close to either end of the interval. For 900 seconds and a margin of 10, 5 left and 895
// left (5 gone) both give 1, while 450 gives 0. A missing parameter or an unset countdown also
// gives 0.
int DM_IsAlmostExpire(ENTITY_ID id, const char *name, int seconds)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = name != nullptr ? sDM_FindParam(id, name) : nullptr;
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, 0);
    DM_CHECK(extra->time_left == PM_LEFT_NOT_SET, 0);
    int len = sDM_PMIntervalLen(desc_of(param));
    return (extra->time_left < seconds || len - extra->time_left < seconds) ? 1 : 0;
}

// Only flags the records; each instance's next sDM_PMTick does the correction. No module code runs
// here, so a single lock covers the whole branch.
int DM_PMTimeFixBranch(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    DM_CHECK(obj == NULL, ERROR);
    std::vector<Held> branch;
    collect_branch(obj, branch);
    for (const Held &h : branch) {
        DM_Object *o = sDM_GetObj(h.id);
        DM_CHECK(o == NULL, ERROR);
        if (o->link != 0 || o->pm_list == nullptr)
            continue;
        for (PM_EXTRA *extra : o->pm_list->list)
            extra->time_fix = 1;
    }
    return OK;
}
