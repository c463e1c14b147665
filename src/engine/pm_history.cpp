// The PM history store "/var/db/vrexpm.db" and the "pm-service" entity that writes it.
#define DM_LOG_FILE "param_pm"
#include "engine/module_kit.h"
#include "engine/vrex.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stays null when the store cannot be opened. Histories then live in memory only: loading still
// returns OK, while a save request handled by PM_Notify ends in ERROR.
PR_STORE *pm_db = nullptr;  // opened under the global lock, never closed before exit
// Zero until pm_init has run. Until then sDM_SendPMNotify refuses requests and sDM_PMSync syncs
// the store directly, having no service queue to wait for.
ENTITY_ID pm_entity_id = 0;
bool type_made = false;

// The intervals counting down take the new length at their next tick.
int time_factor_set(ENTITY_ID, int, uint32_t value)
{
    // A rejected factor returns here, so the tree walk from the root runs only after a factor was
    // accepted.
    if (sDM_PMSetTimeFactor(int(value)) != OK)
        return ERROR;
    return DM_PMTimeFixBranch(DM_ROOT_ID);
}

const DM_INT_DESC time_factor_desc = {time_factor_set, nullptr, nullptr, 1, 1, PM_TIME_FACTOR_MAX, 0, 0,
                                      nullptr, 0, nullptr};

// The cast is unchecked, so param must be a PM parameter; callers first make sure that sDM_PMExtra
// returned something for it.
const DM_PM_DESC *desc_of(const DM_PARAM *param)
{
    return static_cast<const DM_PM_DESC *>(param->param_base->desc);
}

// Global lock held.
PR_STORE *open_store()
{
    // Both pm_init and sDM_PMLoad come through here, and whichever runs first opens the store.
    // After a failure the handle is still null, so the next call tries again.
    if (pm_db != nullptr)
        return pm_db;
    std::string path = unit_path(PM_DB_FILE);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        unit_mkdirs(path.substr(0, slash));
    // A damaged store would fail every save of the run: it is kept aside and a new one made.
    PR_CheckStore(PM_DB_FILE, nullptr);
    pm_db = PR_Open(PM_DB_FILE, "w");
    // Second chance for a file that exists but still does not open after the check: it is moved
    // aside and a new store is tried once. If the file is absent or cannot be moved, the result
    // stays null.
    if (pm_db == nullptr && PR_FileExist(PM_DB_FILE) == OK && PR_SetAside(PM_DB_FILE) == OK)
        pm_db = PR_Open(PM_DB_FILE, "w");
    if (pm_db != nullptr) {
        // An orderly exit leaves the store synced and closed.
        static bool at_exit = false;
        if (!at_exit) {
            at_exit = true;
            // atexit takes a plain function pointer, so the lambda captures nothing and reads
            // pm_db when the process exits.
            atexit([] {
                PR_STORE *db = pm_db;
                if (db != nullptr) {
                    PR_Sync(db);
                    PR_Close(db);
                }
            });
        }
    }
    return pm_db;
}

int pm_init(ENTITY_ID id)
{
    // A missing store does not fail the service: the instance is still initialised and its id
    // published.
    if (open_store() == nullptr)
        log_err("PM: fail to open %s", PM_DB_FILE);
    pm_entity_id = id;
    return OK;
}

// The PM history of a new instance (the instance-creation hook).
int load_hook(DM_Object *obj)
{
    if (obj->pm_list == nullptr)
        return OK;
    if (sDM_PMLoadData(obj->myself) != OK)
        log_err("PM history of %s[%d] not loaded", obj->base->name, obj->instance);
    return OK;
}

// Owns copies of both key and bytes, so it stays valid after the global lock is released.
struct Record {
    std::string key;
    std::vector<uint8_t> value;
};

// What a save writes, copied under the global lock so modules writing the slots meanwhile
// cannot tear a record; the copied slots lose their modified mark.
int snapshot(DM_PARAM *param, std::vector<Record> &out)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    char p[MAX_PATH_LEN + 1];
    int err = sDM_PersistKey(param, 0, p, sizeof p);
    DM_CHECK(err == ERROR, ERROR);
    // A stored slot is one flag byte followed by the interval data: an interval_size of 8 gives a
    // 9-byte record.
    size_t len = size_t(desc_of(param)->interval_size) + 1;
    // Slots 0 to valid inclusive are in use, so a history with valid at 0 still has one slot to
    // save.
    for (int k = 0; k <= extra->valid; k++) {
        uint8_t *slot = sDM_PMSlot(param, k);
        if ((slot[0] & PM_MODIFIED) == 0)
            continue;
        char key[MAX_PATH_LEN + 1];
        err = sDM_PersistKey(param, k, key, sizeof key);
        DM_CHECK(err == ERROR, ERROR);
        // Cleared while the lock is held, before the copy is written: a slot marked again during
        // the disk writes is picked up by the next save.
        slot[0] &= uint8_t(~PM_MODIFIED);
        Record r{key, std::vector<uint8_t>(slot, slot + len)};
        r.value[0] &= PM_IDF;
        out.push_back(std::move(r));
    }
    // Written on every save, even when no slot was modified. The positions are big-endian at
    // offsets 8 to 23, and sDM_PMLoad must read the same offsets.
    Record x{std::string(p) + ".extra", std::vector<uint8_t>(PM_EXTRA_SAVE_LEN, 0)};
    be_put32(&x.value[8], uint32_t(extra->interval_num));
    be_put32(&x.value[12], uint32_t(extra->index));
    be_put32(&x.value[16], uint32_t(extra->valid));
    be_put32(&x.value[20], uint32_t(extra->time_left));
    // Goes last, so when a slot write fails and sDM_PMSave stops, the store keeps its earlier
    // position record.
    out.push_back(std::move(x));
    return OK;
}

}  // namespace

ENTITY_ID DM_PMGetServiceId() { return pm_entity_id; }

int sDM_Create_PM_Entity()
{
    // Kept apart from type_made, so a repeated call after a failed type creation does not register
    // the hooks twice.
    static bool hooked = false;
    if (!hooked) {
        sDM_SetComputeTickHook(sDM_PMTick);
        sDM_AddInstanceHook(DM_HOOK_LOAD, load_hook);
        hooked = true;
    }
    if (type_made)
        return OK;
    static const MK_PARAM params[] = {
        MK_Int("debug-time-factor", "accelerate pm by time factor", 0, INTERNAL_LVL, &time_factor_desc),
    };
    int err = MK_CreateType({"pm-service", "PM entity", pm_init, nullptr, nullptr, PM_Notify}, {});
    if (err == OK)
        err = DM_BindNotify("pm-service", 0);
    if (err == OK)
        err = MK_CreateRows("pm-service", {{params}});
    DM_CHECK(err == ERROR, ERROR);
    type_made = true;
    return OK;
}

int DM_PM_Install(ENTITY_ID parent)
{
    DM_LOCK_SCOPE();
    int id = DM_CreateInstance("pm-service", parent, 0);
    DM_CHECK(id == ERROR, ERROR);
    int err = DM_EntityInit(ENTITY_ID(id));
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int sDM_SendPMNotify(DM_PARAM *param)
{
    DM_CHECK(pm_entity_id == 0, ERROR);
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(param, 0, NOTIFY_PM, 16);
    DM_CHECK(msg == NULL, ERROR);
    int err = sDM_SendNotify(pm_entity_id, msg);
    // A message that could not be sent still belongs to this function and must be freed here;
    // after a successful send it must not be touched.
    if (err == ERROR) {
        sDM_FreeNotifyMsg(msg);
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    return OK;
}

// Call with the global lock held. It is given up during the disk writes and taken back before
// returning, so engine state looked up earlier may have changed by then.
int sDM_PMSave(PR_STORE *store, DM_PARAM *param)
{
    DM_CHECK(store == NULL, ERROR);
    std::vector<Record> records;
    int err = snapshot(param, records);
    DM_CHECK(err == ERROR, ERROR);
    int count = sDM_Flush();
    for (const Record &r : records) {
        err = PR_Write(store, r.key.c_str(), r.value.data(), int(r.value.size()));
        if (err == ERROR)
            break;
    }
    // Comes before the error check, so success and failure both return with the lock as it was on
    // entry.
    sDM_Relock(count);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int PM_Notify(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int, uint32_t, int type, void *)
{
    if (type == NOTIFY_SYNC) {
        DM_LOCK_SCOPE();
        if (pm_db != nullptr)
            PR_Sync(pm_db);
        return OK;
    }
    {
        DM_LOCK_SCOPE();
        // The request carries only sender and name, so the parameter is looked up again when the
        // message is handled. One that is gone, or has no history, is an error.
        DM_PARAM *param = param_name != nullptr ? sDM_FindParam(sender, param_name) : nullptr;
        if (sDM_PMExtra(param) == nullptr)
            param = nullptr;
        DM_CHECK(param == NULL, ERROR);
        DM_CHECK(pm_db == NULL, ERROR);
        int err = sDM_PMSave(pm_db, param);
        DM_CHECK(err == ERROR, ERROR);
    }
    // A burst of requests is synced once, when the queue drains.
    if (DM_NotifyCount(dst) > 0)
        return OK;
    // Runs after the lock scope has ended, so the disk sync does not hold up threads waiting for
    // the global lock.
    PR_Sync(pm_db);
    return OK;
}

int sDM_PMLoadData(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    DM_CHECK(obj == NULL, ERROR);
    if (obj->pm_list == nullptr)
        return OK;
    int result = OK;
    std::vector<PM_EXTRA *> list = obj->pm_list->list;
    for (PM_EXTRA *extra : list) {
        DM_PARAM *param = extra->param;
        // Prepares slot 0 for the case where sDM_PMLoad finds no store or no saved history and
        // returns without touching the slots.
        sDM_PMResetInterval(param, sDM_PMSlot(param, 0));
        // One failed history does not stop the others; the failure is only remembered for the
        // result.
        if (sDM_PMLoad(param, 1) != OK)
            result = ERROR;
        extra->time_left = PM_LEFT_NOT_SET;
        // Done after the load because filling a time gap may have moved index. The mark makes the
        // next save write the current slot.
        sDM_PMSlot(param, extra->index)[0] |= PM_IDF | PM_MODIFIED;
    }
    return result;
}

int sDM_PMLoad(DM_PARAM *param, int flag)
{
    PR_STORE *db = open_store();
    if (db == nullptr)
        return OK;
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    char p[MAX_PATH_LEN + 1];
    int err = sDM_PersistKey(param, 0, p, sizeof p);
    DM_CHECK(err == ERROR, ERROR);
    uint8_t rec[PM_EXTRA_SAVE_LEN];
    // Only a record of exactly the expected length counts; an absent or shorter one is treated as
    // no history.
    if (PR_Read(db, (std::string(p) + ".extra").c_str(), PM_EXTRA_SAVE_LEN, rec) != PM_EXTRA_SAVE_LEN) {
        // A history that starts now: its saves name the interval in progress, so a restart
        // before the first interval end finds the interval again instead of a gap.
        extra->interval_num = int32_t(DM_GetUnitTime() / uint32_t(sDM_PMIntervalLen(desc_of(param))));
        return OK;
    }
    const DM_PM_DESC *desc = desc_of(param);
    int n = desc->intervals;
    // Stored positions become slot numbers, so they are clamped to 0..n. If a history saved with
    // valid 96 is loaded where intervals is now 10, valid becomes 10.
    auto limit = [n](int32_t v) { return v < 0 ? 0 : v > n ? n : v; };
    int32_t interval_num = int32_t(be_get32(rec + 8));
    int32_t index = limit(int32_t(be_get32(rec + 12)));
    int32_t valid = limit(int32_t(be_get32(rec + 16)));
    size_t len = size_t(desc->interval_size) + 1;
    std::vector<uint8_t> buf(len);
    for (int k = 0; k <= valid; k++) {
        uint8_t *slot = sDM_PMSlot(param, k);
        sDM_PMResetInterval(param, slot);
        // An interval that cannot be read stays reset with no flags, and loading goes on with the
        // next one.
        slot[0] = 0;
        char key[MAX_PATH_LEN + 1];
        err = sDM_PersistKey(param, k, key, sizeof key);
        DM_CHECK(err == ERROR, ERROR);
        // Reads into buf first, so a failed or short read leaves the reset slot untouched.
        if (PR_Read(db, key, int(len), buf.data()) != int(len)) {
            log_err("%s interval failed", key);
            continue;
        }
        memcpy(slot, buf.data(), len);
        slot[0] &= PM_IDF;
    }
    extra->index = index;
    sDM_PMSlot(param, index)[0] |= PM_IDF | PM_MODIFIED;
    extra->valid = valid;
    extra->interval_num = interval_num;
    return sDM_PMUpdateTimeGap(param, flag);
}

// Advances the ring over the intervals missed since interval_num. With n = 4, a stored number of
// 100 and now = 103, three slots are reset and the last of them is the current interval. If now is
// not later than the stored number, no slot changes and only the number is updated.
int sDM_PMUpdateTimeGap(DM_PARAM *param, int flag)
{
    PM_EXTRA *extra = sDM_PMExtra(param);
    DM_CHECK(extra == NULL, ERROR);
    const DM_PM_DESC *desc = desc_of(param);
    int n = desc->intervals;
    int32_t now = int32_t(DM_GetUnitTime() / uint32_t(sDM_PMIntervalLen(desc)));
    if (extra->interval_num < now && n > 0) {
        int64_t filled = 0;
        do {
            // The ring has n + 1 slots, numbered 0 to n: with n = 4, index 4 is followed by 0.
            extra->index = extra->index + 1 > n ? 0 : extra->index + 1;
            if (extra->valid < n)
                extra->valid++;
            uint8_t *slot = sDM_PMSlot(param, extra->index);
            sDM_PMResetInterval(param, slot);
            // With flag 1 the filled slots carry PM_IDF, otherwise they do not; either way the
            // next save writes them.
            slot[0] = uint8_t((flag == 1 ? PM_IDF : 0) | PM_MODIFIED);
            // The 64-bit count keeps the sum with interval_num from overflowing, and the limit of
            // n bounds the work after a long outage.
            filled++;
        } while (filled + extra->interval_num < now && filled < n);
    }
    extra->interval_num = now;
    return OK;
}

int sDM_PMSyncStore() { return pm_db != nullptr ? PR_Sync(pm_db) : OK; }

int sDM_PMSync()
{
    // The notify thread would be waiting for its own queue.
    DM_CHECK(DM_GetSource() == NOTIFY_THREAD, ERROR);
    if (pm_entity_id == 0) {
        DM_LOCK_SCOPE();
        return pm_db != nullptr ? PR_Sync(pm_db) : OK;
    }
    // PM_Notify takes the global lock for its messages, so waiting for the service with the lock
    // held would deadlock.
    int count = sDM_Flush();
    int err = DM_NotifySync(pm_entity_id);
    sDM_Relock(count);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}
