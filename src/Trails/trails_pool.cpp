// The pool of the 180 LVDS time slots of the unit that owns a trail table (main or
// stand-alone; an extension has none), and the routines that read and write a row's
// time-slot list.
#define DM_LOG_FILE "Trails/trails_pool"
#include "Trails/trails_internal.h"

#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Changed by the trails instance's hooks and start-up; the mutex keeps a reader of the free
// count from seeing a half-made change.
TRAILS_TSPoolStruct TSPool;
// This mutex is not recursive, and the TRAILS_TSPool routines do not lock for themselves. The
// routines here that hand them TSPool take it first, so none of those may be called while the same
// thread already holds it.
std::mutex pool_lock;

bool on_extension() { return TRAILS_GetRole() == TRAILS_ROLE_EXTENSION; }

// Ten entries are printed whatever NumOfTS says, so the values past the count are only what the
// struct happens to hold.
void log_list(ENTITY_ID id, uint32_t mask, const char *head, int row, const TRAILS_TimeSlotsStruct &l)
{
    DM_LogMsg(id, mask, "%s Index(%d) NumOfTS(%d) TS:{%d %d %d %d %d %d %d %d %d %d}\n", head, row, l.NumOfTS,
              l.TS[0], l.TS[1], l.TS[2], l.TS[3], l.TS[4], l.TS[5], l.TS[6], l.TS[7], l.TS[8], l.TS[9]);
}

void log_result_list(ENTITY_ID id, const char *head, int result, int row, const TRAILS_TimeSlotsStruct &l)
{
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
              "%s: Result(%s) Index(%d) NumOfTS(%d) TS:{%d %d %d %d %d %d %d %d %d %d}\n", head,
              result == 0 ? "OK" : "ERROR", row, l.NumOfTS, l.TS[0], l.TS[1], l.TS[2], l.TS[3], l.TS[4], l.TS[5],
              l.TS[6], l.TS[7], l.TS[8], l.TS[9]);
}

}  // namespace

// Marks every slot free and sets the count to match. The claim and release routines below change a
// Free entry and FreeCount together, which is why the count can be read later without scanning the
// slots.
int TRAILS_TSPoolCreate(ENTITY_ID, TRAILS_TSPoolStruct *pool)
{
    if (pool == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    for (uint32_t &flag : pool->Free)
        flag = 1;
    pool->FreeCount = TRAILS_NUM_OF_TIME_SLOTS;
    return 0;
}

// Claims one named slot. A slot that is already taken is refused in the same way as one out of
// range, with the pool unchanged; TRAILS_AllocateTrailTS relies on that refusal to notice a slot
// listed twice.
int TRAILS_TSPoolGetFixedId(ENTITY_ID, TRAILS_TSPoolStruct *pool, int slot)
{
    if (pool == nullptr || slot < 0 || slot >= TRAILS_NUM_OF_TIME_SLOTS || pool->Free[slot] == 0) {
        TRAILS_CONDITION();
        return -1;
    }
    pool->Free[slot] = 0;
    pool->FreeCount--;
    return 0;
}

// Claims the lowest free slot: with 0, 1 and 3 taken it gives 2. An exhausted pool returns -1
// without raising TRAILS_CONDITION and leaves the caller's slot as it was.
int TRAILS_TSPoolGetId(ENTITY_ID, TRAILS_TSPoolStruct *pool, int *slot)
{
    if (pool == nullptr || slot == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    for (int s = 0; s < TRAILS_NUM_OF_TIME_SLOTS; s++)
        if (pool->Free[s] != 0) {
            pool->Free[s] = 0;
            pool->FreeCount--;
            *slot = s;
            return 0;
        }
    return -1;
}

int TRAILS_TSPoolGetNumOfFreeElements(ENTITY_ID, const TRAILS_TSPoolStruct *pool)
{
    return pool == nullptr ? 0 : int(pool->FreeCount);
}

// Releasing a slot that is already free is refused, because counting it again would push FreeCount
// above the number of free entries.
int TRAILS_TSPoolRelease(ENTITY_ID, TRAILS_TSPoolStruct *pool, int slot)
{
    if (pool == nullptr || slot < 0 || slot >= TRAILS_NUM_OF_TIME_SLOTS || pool->Free[slot] != 0) {
        TRAILS_CONDITION();
        return -1;
    }
    pool->Free[slot] = 1;
    pool->FreeCount++;
    return 0;
}

int TRAILS_FreeTimeSlots()
{
    std::lock_guard<std::mutex> hold(pool_lock);
    return TRAILS_TSPoolGetNumOfFreeElements(0, &TSPool);
}

// Rebuilds the pool from the valid rows: their lists are collected first, then the pool is reset
// and each listed slot claimed. A bad row turns the result into -1 but does not stop the loop, so
// the slots of the other rows are still marked as taken.
int TRAILS_CreateTimeSlotPool(ENTITY_ID id)
{
    if (on_extension())
        return 0;
    // The rows are read before the pool is locked: the lock is never held across the engine.
    int result = 0;
    std::vector<std::pair<int, TRAILS_TimeSlotsStruct>> stored;
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TimeSlotsStruct list{};
        if (TRAILS_GetTrailTSList(id, row, &list) != 0)
            result = -1;
        else
            stored.emplace_back(row, list);
    }
    std::lock_guard<std::mutex> hold(pool_lock);
    if (TRAILS_TSPoolCreate(id, &TSPool) != 0) {
        DM_CHECK_LINE("FinalResult |= TRAILS_TSPoolCreate(EntityId, &TSPool)");
        return -1;
    }
    for (const auto &[row, list] : stored) {
        int count = list.NumOfTS;
        if (count > TRAILS_MAX_TS_PER_TRAIL) {
            TRAILS_CONDITION();
            count = TRAILS_MAX_TS_PER_TRAIL;
            result = -1;
        }
        // Rows are claimed in ascending order. If rows 2 and 5 both list slot 40, row 2 takes it
        // and the claim for row 5 is logged as an error.
        for (int i = 0; i < count; i++)
            if (TRAILS_TSPoolGetFixedId(id, &TSPool, list.TS[i]) != 0) {
                log_err("TRAILS_CreateTimeSlotPool: Index(%d) time slot %d is taken or invalid", row, list.TS[i]);
                result = -1;
            }
    }
    return result;
}

// Compares counts only and reserves nothing: 3 free with 4 required gives -1. The lock is dropped
// before the comparison, so the answer describes the moment of the read.
int TRAILS_VerifyAvailableTrailTS(ENTITY_ID id, int required)
{
    if (required <= 0) {
        TRAILS_CONDITION();
        return -1;
    }
    if (on_extension())
        return 0;
    int free = TRAILS_FreeTimeSlots();
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
              "TRAILS_VerifyAvailableTrailTS: PoolFreeElements(%d) TimeSlotsRequired(%d)\n", free, required);
    return free < required ? -1 : 0;
}

// Proposes slots without keeping them. The caller sets NumOfTS, and TS is filled with the lowest
// free slots: with 0 to 4 taken and NumOfTS 3 it becomes 5, 6, 7. The claim that lasts is made by
// TRAILS_AllocateTrailTS.
int TRAILS_ObtainAvailableTrailTS(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list)
{
    if (list == nullptr || list->NumOfTS > TRAILS_MAX_TS_PER_TRAIL) {
        TRAILS_CONDITION();
        return -1;
    }
    if (on_extension())
        return 0;
    int result = 0, taken = 0;
    {
        std::lock_guard<std::mutex> hold(pool_lock);
        for (; taken < list->NumOfTS; taken++) {
            int slot = 0;
            if (TRAILS_TSPoolGetId(id, &TSPool, &slot) != 0) {
                result = -1;
                break;
            }
            list->TS[taken] = uint8_t(slot);
        }
        // Claiming each slot for a moment is what makes the next search return a different one.
        // All of them go back under the same lock, also when the pool ran out halfway, so the free
        // count ends where it began.
        for (int i = 0; i < taken; i++)
            TRAILS_TSPoolRelease(id, &TSPool, list->TS[i]);
    }
    log_result_list(id, "TRAILS_ObtainAvailableTrailTS", result, row, *list);
    return result;
}

// Claims the whole list or nothing.
int TRAILS_AllocateTrailTS(ENTITY_ID id, int row, const TRAILS_TimeSlotsStruct *list)
{
    if (list == nullptr || list->NumOfTS > TRAILS_MAX_TS_PER_TRAIL) {
        TRAILS_CONDITION();
        return -1;
    }
    if (on_extension())
        return 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(pool_lock);
        // Remembers which claims succeeded on this call, so that undoing them never frees a slot
        // another row owns. For the list 7, 9, 7 the second 7 is refused, and only the first 7 and
        // the 9 are released.
        bool took[TRAILS_MAX_TS_PER_TRAIL] = {};
        for (int i = 0; i < list->NumOfTS; i++) {
            took[i] = TRAILS_TSPoolGetFixedId(id, &TSPool, list->TS[i]) == 0;
            if (!took[i])
                result = -1;
        }
        if (result != 0)
            for (int i = 0; i < list->NumOfTS; i++)
                if (took[i])
                    TRAILS_TSPoolRelease(id, &TSPool, list->TS[i]);
    }
    log_result_list(id, "TRAILS_AllocateTrailTS", result, row, *list);
    return result;
}

// Reads the slots from the stored row, so it has to run while the row still holds its list. If the
// list cannot be read, the zeroed struct gives a count of 0 and nothing is released.
int TRAILS_FreeTrailTS(ENTITY_ID id, int row)
{
    if (on_extension())
        return 0;
    TRAILS_TimeSlotsStruct list{};
    if (TRAILS_GetTrailTSList(id, row, &list) != 0)
        list = {};
    log_list(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_FreeTrailTS:", row, list);
    int result = 0;
    int count = list.NumOfTS;
    // The count is a stored byte and is capped before it indexes TS. The capped entries are still
    // released, though the result reports the bad count.
    if (count > TRAILS_MAX_TS_PER_TRAIL) {
        count = TRAILS_MAX_TS_PER_TRAIL;
        result = -1;
    }
    std::lock_guard<std::mutex> hold(pool_lock);
    for (int i = 0; i < count; i++)
        TRAILS_TSPoolRelease(id, &TSPool, list.TS[i]);
    return result;
}

namespace {

int get_list(ENTITY_ID id, const char *name, int row, TRAILS_TimeSlotsStruct *list)
{
    if (list == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    // The stored value is one count byte followed by the slot numbers. The count is passed on as
    // stored, so callers that loop over TS must cap it themselves.
    uint8_t bytes[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    if (DM_BufferGetByName(id, name, row, sizeof bytes, bytes, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_BufferGetByName(time-slots)", __LINE__);
    list->NumOfTS = bytes[0];
    std::memcpy(list->TS, bytes + 1, TRAILS_MAX_TS_PER_TRAIL);
    return 0;
}

}  // namespace

int TRAILS_GetTrailTSList(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list)
{
    return get_list(id, "trail.time-slots", row, list);
}

int TRAILS_GetLocalTrailTSList(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list)
{
    return get_list(id, "local-trail.time-slots", row, list);
}

// Packs the list in the layout get_list reads. A stand-alone unit writes its own database;
// otherwise the row is written through RM_BufferSet to the unit in the given slot, which has no
// meaning in the first case.
int TRAILS_SetLocalTrailTS(ENTITY_ID id, int row, const TRAILS_TimeSlotsStruct *list, bool standalone, int slot)
{
    DM_CHECK(list == NULL, -1);
    uint8_t bytes[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {list->NumOfTS};
    std::memcpy(bytes + 1, list->TS, TRAILS_MAX_TS_PER_TRAIL);
    if (standalone) {
        if (DM_BufferSetByName(id, "local-trail.time-slots", row, sizeof bytes, bytes, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_BufferSetByName(local-trail.time-slots)", __LINE__);
        return 0;
    }
    char path[TRAILS_PATH_BUF];
    std::snprintf(path, sizeof path, TRAILS_ENTITY_PATH "/local-trail.time-slots[%d]", row);
    if (RM_BufferSet(slot, path, sizeof bytes, bytes, DO_DEF, 5000) != OK)
        return TRAILS_Unexpected("RM_BufferSet(local-trail.time-slots)", __LINE__);
    return 0;
}

// Clears the row by writing a list with count 0. It does not touch the pool; TRAILS_FreeTrailTS
// does that.
int TRAILS_FreeLocalTrailTS(ENTITY_ID id, int row, bool standalone, int slot)
{
    TRAILS_TimeSlotsStruct zero{};
    int result = TRAILS_SetLocalTrailTS(id, row, &zero, standalone, slot);
    log_list(id, TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG, "TRAILS_FreeLocalTrailTS:", row, zero);
    return result;
}

// Rows are numbered from 1, so -1 can stand for no empty row and a positive value for success.
int TRAILS_GetEmptyTrailRecord(ENTITY_ID id, int *row)
{
    DM_CHECK(row == NULL, -1);
    *row = -1;
    for (int r = 1; r <= TRAILS_MAX_NUMBER_OF_TRAILS; r++)
        if (TRAILS_GetTrailRecordState(id, r) == TRAILS_EMPTY_RECORD) {
            *row = r;
            break;
        }
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_GetEmptyTrailRecord: Result(%s) TrailIndex(%d)\n",
              *row > 0 ? "OK" : "ERROR", *row);
    return *row > 0 ? 0 : -1;
}
