// Shared by the integer and buffer types; not for modules.
#pragma once

#include "engine/vrex.h"

#include <string>

// Runs a module hook by the hook protocol: the global lock released completely, privilege
// 4, timed into the record's longest-hook field. `current` makes the parameter the
// thread's current parameter first (set and get hooks, not test hooks).
template <class F>
int sDM_RunHook(DM_PARAM *param, bool current, F &&hook)
{
    if (current)
        sDM_SetCurrentParam(param->param_base);
    uint32_t start = uint32_t(DM_GetTimeMs());
    int result;
    {
        DM_CallbackScope scope;
        result = hook();
    }
    uint32_t took = DM_ElapsedMs(start);
    if (took > param->hook_time)
        param->hook_time = took;
    return result;
}

// Marks the thread as running an operation of kind `mark` (1 set, 2 conversion) unless an
// outer operation already did; the mark ends with the outermost one.
struct DM_OriginScope {
    bool outer;
    explicit DM_OriginScope(uint32_t mark) : outer(DM_GetChangeOrigin() == 0) { DM_SetChangeOrigin(mark); }
    ~DM_OriginScope()
    {
        if (outer)
            DM_SetChangeOrigin(0);
    }
    DM_OriginScope(const DM_OriginScope &) = delete;
    DM_OriginScope &operator=(const DM_OriginScope &) = delete;
};

// Runs step(index, k) for index first + k of the parameter, k < n, under the global lock the
// caller holds. A step whose hooks (or waits) gave the lock up may have let the instance go,
// so it is looked up again before the next step. Stops at the first step that fails (-1),
// *done (or none) holding how many came before it; 0 when every step ran.
template <class Step>
int sDM_EachIndex(DM_PARAM *param, int first, int n, int *done, Step &&step)
{
    const DM_Object *obj = param->obj;
    ENTITY_ID self = obj != nullptr ? obj->myself : 0;
    uint64_t serial = obj != nullptr ? obj->serial : 0;
    uint64_t held = sDM_LockReleases();
    if (done != nullptr)
        *done = 0;
    for (int k = 0; k < n; k++) {
        if (obj != nullptr && sDM_LockReleases() != held) {
            const DM_Object *again = sDM_GetSameObj(self, serial);
            if (again == nullptr || (again->state & DM_STATE_DELETED)) {
                DM_ErrnoSet(6);
                return ERROR;
            }
            held = sDM_LockReleases();
        }
        if (step(first + k, k) != OK)
            return ERROR;
        if (done != nullptr)
            *done = k + 1;
    }
    return OK;
}

// Holds an entity's group lock (none when it has no group).
struct DM_GroupScope {
    pthread_mutex_t *handle;
    explicit DM_GroupScope(ENTITY_ID id) : handle(sDM_LockGroup(id)) {}
    ~DM_GroupScope() { sDM_UnlockGroup(handle); }
    DM_GroupScope(const DM_GroupScope &) = delete;
    DM_GroupScope &operator=(const DM_GroupScope &) = delete;
};

// The persistence service's queue is past its limit: a persistent set is refused (DM 21).
bool sDM_PersistQueueFull(DM_PARAM *param);
// Whether a set of a persistent or system-configuration parameter is refused because the
// store's queue is full (logged, DM error 21); false when the set may go on.
bool sDM_PersistRefusesSet(DM_PARAM *param);

// The flags a set goes on with: DO_DEF spelled out, and, outside the start-up pass, a
// PARAM_NO_CHANGE parameter given the value it holds (same()) or its default
// (same_default()) without what would change nothing. true when nothing is left to do.
template <class Same, class SameDefault>
bool sDM_SetChangesNothing(const PARAM_BASE *base, uint32_t &flags, Same same, SameDefault same_default)
{
    if (flags == DO_DEF)
        flags = DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST;
    if ((base->flags & PARAM_NO_CHANGE) == 0 || (DM_GetCtxFlags() & 1) != 0)
        return false;
    if (same())
        flags &= ~uint32_t(DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY);
    if (same_default())
        flags &= ~uint32_t(DO_DEFAULT);
    return flags == DO_TEST || flags == 0;
}
// Sends a DO_FILE value to the persistence service.
void sDM_PersistSend(DM_PARAM *param, int index, const void *data, int len);
// The newest value of the index set for the store that the service has not written yet, as
// it was sent; false when there is none. A read of the stored value looks here first, so it
// finds what a set before it stored. The caller holds the global lock.
bool sDM_PersistQueued(const DM_PARAM *param, int index, std::string *data);
