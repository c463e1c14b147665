// Entity life cycle, standard parameters, the engine's viewers and the tree walkers.
#define DM_LOG_FILE "vrex.cpp"
#include "engine/entity_life.h"
#include "engine/tree_internal.h"
#include "util/unit_clock.h"

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/vrex.h"

namespace {

// An Init this long is named in the start-up timeline.
constexpr long SLOW_INIT_MS = 10;

// The position in the array is the stored value, 0 for "pre_init" to 3 for "fault". set_self_one
// tests for the bare number 3, so a name added or moved here changes what it skips.
const char *const state_names[] = {"pre_init", "init", "ready", "fault"};
const char *const inhibit_names[] = {"no", "yes"};

const DM_INT_DESC ver_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC state_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 1, 4, state_names, 0, nullptr};
const DM_INT_DESC inhibit_desc = {set_entity_inhibit, nullptr, nullptr, 0, 0, 0, 1, 2, inhibit_names, 0, nullptr};
// 16 is the size in bytes of the four 32-bit counters in DM_Object::stats, the block that both
// hooks copy whole.
const DM_BUFFER_DESC stats_desc = {16, sDM_SetStatistics, sDM_GetStatistics, nullptr, nullptr, 0, nullptr};
const DM_INT_DESC debug_desc = {debug_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};

// Internal sets of the engine's own parameters pass the access table.
struct Priv4 {
    // The privilege is raised as the object is built and the previous one put back when it leaves
    // scope, so early returns restore it too. It has to be a named local: a temporary would end
    // before the set it is meant for.
    int old = DM_SetPrivilege(4);
    ~Priv4() { DM_SetPrivilege(old); }
};

// Takes one of the state_names texts and goes through the ordinary parameter set, not straight to
// the value.
int set_state_text(ENTITY_ID id, const char *text)
{
    Priv4 p;
    return DM_SetParamByName(id, "entity-state", 0, 0, text, DO_DEF);
}

}  // namespace

// Results are or-ed together, so one failure does not keep the remaining parameters from being
// made, and the type still reports ERROR. Each viewer is added after the parameter it names, and
// "entity-state" is made before its sub-parameter.
int sDM_CreateStdParams(const char *type_name)
{
    int err = 0;
    err |= DM_CreateIntParam(type_name, "entity-ver", "Entity version", 1, 21, 5, &ver_desc);
    err |= DM_AddViewerFunc(type_name, "entity-ver", sDM_VersionViewer);
    err |= DM_CreateIntParam(type_name, "entity-state", "Entity state", 1, 20, 5, &state_desc);
    err |= DM_CreateIntParam(type_name, "entity-state.inhibit", "Entity inhibit", 1, 20, 5, &inhibit_desc);
    err |= DM_CreateParam(type_name, "entity-statistics", "Entity statistics information", 1, 22, 5,
                          &stats_desc);
    err |= DM_AddViewerFunc(type_name, "entity-statistics", sDM_StatisticsViewer);
    err |= DM_CreateIntParam(type_name, "entity-debug",
                             "Entity debug flag (1-compute,2-notify,4-callers(dot) 8-callers 16-init)", 1, 21,
                             5, &debug_desc);
    err |= DM_AddViewerFunc(type_name, "entity-debug", sDM_DebugViewer);
    return err == 0 ? OK : ERROR;
}

// The failure event and alarm that start-up registered (DM_SetFailPaths), each raised with
// the text when its path is set. Alarms take their own mutex before the global lock, so the
// global lock is given up around them.
void sDM_ReportFailure(int event_slot, int alarm_slot, const char *text)
{
    // A path that was not registered gives none and its half is skipped. The text must be the
    // caller's own copy, since the instance it describes can go while the lock is released; both
    // callers here pass a local buffer.
    const char *event = sDM_GetFailPath(event_slot), *alarm = sDM_GetFailPath(alarm_slot);
    if (event == nullptr && alarm == nullptr)
        return;
    DM_CallbackScope unlocked;
    if (event != nullptr && DM_EventSet(event, text) != OK)
        log_err("failure event %s not raised for %s", event, text);
    if (alarm != nullptr && DM_AlarmSet(alarm, 1, text) != OK)
        log_err("failure alarm %s not raised for %s", alarm, text);
}

// Has to run before the first entity type is made without a template, because DM_CreateEntity adds
// no standard parameters while no creator is installed.
int sDM_InitEntityLife()
{
    sDM_SetStdParamsCreator(sDM_CreateStdParams);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Life cycle

int DM_EntityInit(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    // The root has no Init run here. For other instances the bit makes a second call a no-op that
    // returns OK, even when the first Init failed.
    if (obj->myself == DM_ROOT_ID || (obj->state & DM_STATE_INIT_CALLED))
        return OK;
    // From here on the id is that of the target, so calling this on a link instance initialises
    // the instance it stands for.
    id = obj->myself;
    set_state_text(id, "init");
    // Set before the lock is released for Init, so a call arriving meanwhile, from another thread
    // or from Init itself, returns at once and does not run Init twice.
    obj->state |= DM_STATE_INIT_CALLED;
    // The id alone is not enough to find the instance again: it may be deleted during Init and its
    // id given to a new one.
    const uint64_t serial = obj->serial;
    int result = 0;
    // A type without an Init counts as successful, as result stays 0.
    if (DM_INIT_FUNC init = obj->base->Init; init != nullptr) {
        // Released as around every other callback: Init takes the module's own mutexes, which
        // its hooks and notifications take with the global lock released; held here, the two
        // locks would be taken in both orders.
        const char *type_name = obj->base->name;
        // Name and number are taken while the lock is still held, because the timeline line below
        // is written with it released, when obj may already be freed.
        const int instance = int(obj->instance);
        DM_CallbackScope unlocked;
        const auto started = std::chrono::steady_clock::now();
        result = init(id);
        // The start-up timeline names the Inits that held the start.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (took.count() >= SLOW_INIT_MS)
            log_debug("start-up: init %s[%d] took %lld ms", type_name, instance, static_cast<long long>(took.count()));
    }
    // The scope above has ended and the lock is held again. If the instance is gone, only Init's
    // result is passed on and no state is touched.
    obj = sDM_GetSameObj(id, serial);
    if (obj == nullptr)
        return result;
    if (result == 0) {
        DM_LogMsg(id, 16, "%d->init %s[%d] ok\n", int(dm_init_sequence), obj->base->name, int(obj->instance));
        // A nonzero init_seq is what sDM_SetEntityState takes as proof that Init succeeded. The
        // log line comes first so that it prints the number the instance receives.
        obj->init_seq = dm_init_sequence++;
        return result;
    }
    set_state_text(id, "fault");
    log_err("init %s[%d] failed\n", obj->base->name, int(obj->instance));
    DM_LogMsg(id, 16, "init %s[%d] failed\n", obj->base->name, int(obj->instance));
    obj->state |= DM_STATE_INHIBIT;
    // The full name goes into a local buffer because sDM_ReportFailure gives up the lock. If the
    // name cannot be built, the event and alarm are left out, but the instance is already marked
    // as failed.
    char name[DM_FULL_NAME_LEN] = {};
    if (DM_GetEntityFullName(id, name) == OK)
        sDM_ReportFailure(DM_FAIL_INIT_EVENT, DM_FAIL_INIT_ALARM, name);
    return result;
}

// Ends an instance's start-up. It uses the raw record, so for a link instance the started bit goes
// on the link itself and not on its target.
int sDM_SetEntityState(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    if (obj == nullptr)
        return 0;
    int result = 0;
    // With init_seq still 0, Init has failed or never finished, and the state text is left alone;
    // a "fault" therefore stays visible. The started bit is set either way.
    if (obj->init_seq != 0)
        result = set_state_text(id, "ready");
    // Fetched again after the set, so the bit is not written through a pointer obtained before it.
    obj = sDM_GetObj(id);
    if (obj != nullptr)
        obj->state |= DM_STATE_STARTED;
    return result;
}

// Hook of "entity-state.inhibit". It works on the same bit that a failed Init sets, so writing 0
// also lifts that inhibition, while the "fault" text in "entity-state" remains.
int set_entity_inhibit(ENTITY_ID id, int index, uint32_t value)
{
    (void)index;
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    if (value)
        obj->state |= DM_STATE_INHIBIT;
    else
        obj->state &= ~DM_STATE_INHIBIT;
    return OK;
}

// Goes through the parameter and not straight to the state bit, so the stored value and the bit
// that set_entity_inhibit changes move together.
int DM_EntityInhibit(ENTITY_ID id)
{
    Priv4 p;
    return DM_IntSetByName(id, "entity-state.inhibit", 1, 1, DO_DEF);
}

int DM_EntityUninhibit(ENTITY_ID id)
{
    Priv4 p;
    // The result of the set is not passed on: the caller gets OK in every case, unlike with
    // DM_EntityInhibit.
    DM_IntSetByName(id, "entity-state.inhibit", 1, 0, DO_DEF);
    return OK;
}

int sDM_IsEntityInhibit(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    // An id that names no instance counts as inhibited, so a caller needs no separate existence
    // test.
    return obj == nullptr || (obj->state & DM_STATE_INHIBIT) ? 1 : 0;
}

int DM_UpdateVersion(ENTITY_ID id, uint32_t version, uint32_t *previous)
{
    uint32_t old = 0;
    Priv4 p;
    int err = DM_IntGetByName(id, "entity-ver", 0, &old, DO_MEM);
    DM_CHECK(err == ERROR, ERROR);
    // Written before the comparison, so the caller gets the old version also when nothing changes.
    // It stays untouched when the read fails.
    if (previous != nullptr)
        *previous = old;
    // An equal version causes no set at all, and so none of the work that a set brings with it.
    if (old != version) {
        err = DM_IntSetByName(id, "entity-ver", 0, version, DO_DEF);
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

int debug_set(ENTITY_ID id, int index, uint32_t value)
{
    (void)index;
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    obj->debug = value;
    // Comes after the store, since the record handed over must already carry the new flags.
    sDM_PublishDebug(obj);
    return OK;
}

int sDM_GetStatistics(ENTITY_ID id, int index, int len, void *buf)
{
    (void)index;
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    // The cast keeps the comparison signed. Without it a negative len would turn into a huge
    // unsigned number and pass. A len of 15 is refused; with 20, only the first 16 bytes of buf
    // are written.
    DM_CHECK(len < int(sizeof obj->stats), ERROR);
    memcpy(buf, obj->stats, sizeof obj->stats);
    return OK;
}

int sDM_SetStatistics(ENTITY_ID id, int index, int len, const void *buf)
{
    (void)index;
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    // A shorter buffer would be read past its end. Anything beyond the first 16 bytes is ignored.
    DM_CHECK(len < int(sizeof obj->stats), ERROR);
    memcpy(obj->stats, buf, sizeof obj->stats);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Viewers

int sDM_VersionViewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // The number is major * 100 + minor: 521 prints as "5.21" and 105 as "1.5". With a len of 0
    // nothing is written and the result is still OK.
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        if (len > 0)
            snprintf(text, size_t(len), "%u.%u", *v / 100, *v % 100);
        return OK;
    }
    // The zeros stand for whatever the text does not supply: "7" gives 700, and text without a
    // leading number gives 0. A minor part above 99 carries over, so "1.120" becomes 220 and
    // prints as "2.20".
    unsigned major = 0, minor = 0;
    sscanf(text, "%u.%u", &major, &minor);
    *v = major * 100 + minor;
    return OK;
}

int sDM_StatisticsViewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t s[4];
    if (dir != TO_INT) {
        memcpy(s, value, sizeof s);
        if (len > 0)
            snprintf(text, size_t(len), "count=%d,max_notify_queue_length=%d,max_compute_time=%d max_notify_time=%d",
                     int(s[0]), int(s[1]), int(s[2]), int(s[3]));
        return OK;
    }
    // The text is not looked at: setting the statistics by text, whatever it says, clears all four
    // counters.
    memset(value, 0, sizeof s);
    return OK;
}

int sDM_DebugViewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        if (len > 0)
            snprintf(text, size_t(len), "0x%x", *v);
        return OK;
    }
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    // Base 0 takes the notation from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
    long long n = strtoll(text, &end, 0);
    // Refuses text with no digits, with anything after the number, or beyond the range of long
    // long. What passes is cut to its low 32 bits, so "-1" sets every flag.
    if (end == text || *end != '\0' || errno == ERANGE)
        return ERROR;
    *v = uint32_t(uint64_t(n));
    return OK;
}

int DM_ConvertIpAddr(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_INT)
        return inet_ntop(AF_INET, value, text, socklen_t(len > 0 ? len : 16)) ? OK : ERROR;
    // inet_pton gives 1 for success only; 0 means text that is no address, so a plain test for -1
    // would let it through.
    return inet_pton(AF_INET, text, value) == 1 ? OK : ERROR;
}

int DM_ConvertIp6Addr(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // 46 bytes hold the longest IPv6 text, including the form with an embedded IPv4 address, and
    // its terminator.
    if (dir != TO_INT)
        return inet_ntop(AF_INET6, value, text, socklen_t(len > 0 ? len : 46)) ? OK : ERROR;
    return inet_pton(AF_INET6, text, value) == 1 ? OK : ERROR;
}

int DM_TimeViewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        struct tm tmv;
        unit_local_time(*v, &tmv);  // an unsigned count, also past 2038 where time_t has 32 bits
        // strftime returns 0 when the text does not fit. The format needs 19 characters and a
        // terminator, so a len of 19 fails and 20 works. Unlike in the number viewers, a len of 0
        // is an error.
        len = len > 0 ? int(strftime(text, size_t(len), "%d-%m-%Y,%H:%M:%S", &tmv)) : 0;
        DM_CHECK(len == 0, ERROR);
        return OK;
    }
    struct tm tmv;
    // strptime fills only the fields its format names, and mktime would read the rest
    // uninitialised.
    memset(&tmv, 0, sizeof tmv);
    const char *p = strptime(text, "%d-%m-%Y,%H:%M:%S", &tmv);
    DM_CHECK(p == NULL, ERROR);
    // Lets mktime work out whether daylight saving applied on that date; the 0 left by memset
    // would claim that it did not.
    tmv.tm_isdst = -1;
    time_t time_val = mktime(&tmv);
    DM_CHECK(time_val == -1, ERROR);
    *v = uint32_t(time_val);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Walkers

namespace {

// Returns a copy of the ids, so callbacks may create or delete children without upsetting the
// caller's loop. Children added after the copy are not visited, and callers check that each id
// still exists.
std::vector<ENTITY_ID> children_of(const DM_Object *obj)
{
    std::vector<ENTITY_ID> out;
    if (obj->childs == nullptr)
        return out;
    uint64_t pos = 0;
    while (auto *e = obj->childs->next(pos))
        out.push_back(e->value);
    return out;
}

void walk(ENTITY_ID id, DM_WALK_FUNC fn)
{
    fn(id);
    // Looked up only after fn, which may have deleted the instance. The raw record is used, so a
    // link instance is visited as itself and its target's children are not entered.
    DM_Object *obj = sDM_GetObj(id);
    if (obj == nullptr)
        return;
    for (ENTITY_ID child : children_of(obj))
        if (sDM_GetObj(child) != nullptr)
            walk(child, fn);
}

int entity_do_all(ENTITY_ID id, DM_ENTITY_DOALL_FUNC fn, void *arg)
{
    // A nonzero result keeps the walk out of this entity's children and goes to the level above,
    // where -1 also ends the loop over the siblings.
    int r = fn(id, arg);
    if (r != 0)
        return r;
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj == nullptr)
        return 0;
    for (ENTITY_ID child : children_of(obj)) {
        if (sDM_GetLinkedObj(child) == nullptr)
            continue;
        // The -1 stops at this level, because 0 is returned below. If a grandchild answers -1, its
        // later siblings are skipped, but the walk goes on with the next child. Other nonzero
        // results skip just that child's branch.
        if (entity_do_all(child, fn, arg) == -1)
            break;
    }
    return 0;
}

// The names of a table whose flags match, in creation order.
std::vector<std::string> matching(DM_ParamTable *table, uint32_t value, uint32_t mask)
{
    std::vector<std::string> names;
    if (table == nullptr)
        return names;
    uint64_t pos = 0;
    // The xor leaves the bits that differ from value, and mask picks those that count. With value
    // 0 and mask 0x100, flags 0x101 leave 0x100 and are dropped, while flags 0x1 leave 0 and are
    // taken. A mask of 0 takes every entry.
    while (auto *e = table->next(pos))
        if (((e->value->param_base->flags ^ value) & mask) == 0)
            names.push_back(e->value->param_base->name);
    return names;
}

// Calls fn for each name, lock released and privilege 4; the walk stop word ends it.
int call_each(ENTITY_ID id, DM_ParamTable *DM_Object::*table, uint32_t value, uint32_t mask, void *arg,
              DM_DOALL_FUNC fn)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj == nullptr)
        return ERROR;
    // Names are collected first and each is looked up again before its call, because fn runs with
    // the lock released and may change the table. An entry that has gone is skipped; an instance
    // that has gone ends the walk with ERROR.
    for (const std::string &name : matching(obj->*table, value, mask)) {
        obj = sDM_GetLinkedObj(id);
        if (obj == nullptr)
            return ERROR;
        DM_ParamTable *t = obj->*table;
        DM_PARAM **p = t ? t->find(std::string_view(name)) : nullptr;
        if (p == nullptr)
            continue;
        int count = (*p)->instances;
        {
            DM_CallbackScope scope;
            fn(id, name.c_str(), count, arg);
        }
        // fn's own result is ignored, so this word is its way to end the walk. Swapping in 0 reads
        // and clears it in one step, so it cannot stop a later walk as well.
        int32_t stop = DM_SwapWalkStop(0);
        if (stop != 0)
            return stop;
    }
    return OK;
}

}  // namespace

int DM_WalkTree(ENTITY_ID id, DM_WALK_FUNC fn)
{
    DM_LOCK_SCOPE();
    if (sDM_GetObj(id) == nullptr || fn == nullptr)
        return 0;
    // Only this first result reaches the caller, and it does not steer the walk: the children are
    // visited whatever it is. fn runs with the global lock held.
    int r = fn(id);
    DM_Object *obj = sDM_GetObj(id);
    if (obj != nullptr)
        for (ENTITY_ID child : children_of(obj))
            if (sDM_GetObj(child) != nullptr)
                walk(child, fn);
    return r;
}

int DM_EntityDoAll(ENTITY_ID id, DM_ENTITY_DOALL_FUNC fn, void *arg)
{
    DM_LOCK_SCOPE();
    DM_CHECK(sDM_GetLinkedObj(id) == NULL || fn == NULL, ERROR);
    int r = fn(id, arg);
    if (r != 0)
        return r;
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj != nullptr)
        for (ENTITY_ID child : children_of(obj)) {
            if (sDM_GetLinkedObj(child) == nullptr)
                continue;
            if (entity_do_all(child, fn, arg) == -1)
                break;
        }
    return r;
}

int DM_DoAll(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    DM_CHECK(fn == NULL, ERROR);
    return call_each(id, &DM_Object::params, value, mask, arg, fn);
}

int DM_DoAllBranch(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn)
{
    // Each level of the recursion enters the lock scope again, so the scope has to nest.
    DM_LOCK_SCOPE();
    int err = DM_DoAll(id, value, mask, arg, fn);
    if (err != OK)
        return err;
    ENTITY_ID child = 0;
    uint32_t session = 0;
    for (int more = DM_GetEntityFirstChild(id, &child, &session); more == 1;
         more = DM_GetEntityNextChild(session, &child)) {
        err = DM_DoAllBranch(child, value, mask, arg, fn);
        // Only ERROR from a child ends the whole walk. Another stop value, say 5, ends that
        // child's branch and the loop moves on to the next child; at the starting entity itself, 5
        // would be returned.
        if (err == ERROR) {
            DM_CHECK_LINE("err == ERROR");
            // A child walk releases its session only when it reaches the end, so leaving early has
            // to do it here.
            DM_ClearSession(session);
            return ERROR;
        }
    }
    return OK;
}

int DM_DoAllCompleteBranch(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL || fn == NULL, ERROR);
    int err = call_each(id, &DM_Object::params, value, mask, arg, fn);
    if (err == OK)
        err = call_each(id, &DM_Object::cmd, value, mask, arg, fn);
    // Stricter than DM_DoAllBranch: any stop value, from parameters or commands at any depth,
    // becomes ERROR and ends the whole walk.
    if (err != OK) {
        DM_CHECK_LINE("DM_DoAllComplete");
        return ERROR;
    }
    obj = sDM_GetLinkedObj(id);
    if (obj == nullptr)
        return ERROR;
    for (ENTITY_ID child : children_of(obj)) {
        if (sDM_GetObj(child) == nullptr)
            continue;
        if (DM_DoAllCompleteBranch(child, value, mask, arg, fn) != OK) {
            DM_CHECK_LINE("DM_DoAllComplete");
            return ERROR;
        }
    }
    return OK;
}

int DM_ForEachParamBase(DM_PARAMBASE_FUNC fn, void *arg)
{
    DM_LOCK_SCOPE();
    struct Ctx {
        DM_PARAMBASE_FUNC fn;
        void *arg;
    } ctx{fn, arg};
    // The callback is a plain function pointer, so the lambda cannot capture and gets fn and arg
    // through ctx. A missing fn visits nothing and still gives OK. fn runs under the lock on the
    // live table, not on a copy.
    sDM_ForEachEntityBase(
        [](DM_EntityBase *base, void *a) {
            auto *c = static_cast<Ctx *>(a);
            if (base->params == nullptr || c->fn == nullptr)
                return;
            uint64_t pos = 0;
            while (auto *e = base->params->next(pos))
                c->fn(c->arg, base->name, e->value);
        },
        &ctx);
    return OK;
}

int DM_ForEachCommandBase(DM_CMDBASE_FUNC fn, void *arg)
{
    DM_LOCK_SCOPE();
    struct Ctx {
        DM_CMDBASE_FUNC fn;
        void *arg;
    } ctx{fn, arg};
    // Same scheme as DM_ForEachParamBase, but over the command records, and fn takes arg last
    // instead of first.
    sDM_ForEachEntityBase(
        [](DM_EntityBase *base, void *a) {
            auto *c = static_cast<Ctx *>(a);
            if (base->cli_rtn == nullptr || c->fn == nullptr)
                return;
            uint64_t pos = 0;
            while (auto *e = base->cli_rtn->next(pos))
                c->fn(base->name, e->value->name, e->value, c->arg);
        },
        &ctx);
    return OK;
}

int DM_EntityHidden(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    // An inhibited instance hides its whole branch, whatever its children hold; an unknown id is
    // hidden too.
    if (obj == nullptr || (obj->state & DM_STATE_INHIBIT))
        return 1;
    char name[MAX_NAME_LEN + 1];
    int count = 0;
    uint32_t session = 0;
    // The walk offers only what the caller may read, so the answer depends on the caller's
    // privilege. A session exists only when an item was found, hence the release on 1 alone.
    int r = DM_GetFirstParam(id, name, &count, &session);
    if (r == 1) {
        DM_ClearSession(session);
        return 0;
    }
    char info[MAX_PATH_LEN + 1];
    session = 0;
    if (CMD_GetFirstCommand(id, name, info, &session) == 1) {
        DM_ClearSession(session);
        return 0;
    }
    ENTITY_ID child = 0;
    session = 0;
    for (int more = DM_GetEntityFirstChild(id, &child, &session); more == 1;
         more = DM_GetEntityNextChild(session, &child)) {
        // One visible descendant is enough, so an instance with nothing readable of its own still
        // shows when something below it does.
        if (DM_EntityHidden(child) == 0) {
            DM_ClearSession(session);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// The start-up set-self pass

namespace {

int set_self_one(ENTITY_ID id, const char *name, int count, void *arg)
{
    // arg points at a local of sDM_StartupSetSelf, which outlives the walk.
    uint32_t flags = *static_cast<uint32_t *>(arg);
    uint32_t state = 0;
    // 3 is "fault" in state_names: an instance whose Init failed gets none of its values applied.
    // The state is read for each parameter, not once per instance.
    if (DM_IntGetByName(id, "entity-state", 0, &state, DO_MEM) == OK && state == 3)
        return OK;
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj == nullptr || (obj->state & DM_STATE_INHIBIT))
        return OK;
    int first = DM_GetParamInstanceBase(id, name);
    // Indexes run from the parameter's first one: with first 1 and count 3 they are 1, 2 and 3.
    for (int i = first; i < first + count; i++) {
        if (DM_SetParamSelf(id, name, i, flags) == OK)
            continue;
        char path[MAX_PATH_LEN + 1];
        if (DM_GetParamPath(id, name, i, path) == OK) {
            log_err("start-up set of %s failed, default restored", path);
            sDM_ReportFailure(DM_FAIL_SET_EVENT, DM_FAIL_SET_ALARM, path);
        }
        // The default replaces the refused value and is then applied in its place. The second
        // result is not checked, and OK is returned below, so one bad value does not hold up the
        // rest of the start.
        DM_Restore(id, name, i);
        DM_SetParamSelf(id, name, i, flags);
    }
    return OK;
}

}  // namespace

int sDM_StartupSetSelf()
{
    // The bit is added for the length of the pass only; the saved word goes back afterwards, so a
    // bit that was already set stays set.
    uint32_t saved = DM_SwapCtxFlags(DM_GetCtxFlags() | 1);
    // A warm start leaves out DO_HOOK: the flags are 24 then and 25 otherwise.
    uint32_t flags = DM_IsWarmStart() ? (DO_NOTIFY | DO_TEST) : (DO_HOOK | DO_NOTIFY | DO_TEST);
    // Value 0 with this mask picks the parameters that do not carry PARAM_SKIP_INIT. The walk's
    // result is dropped, so the pass reports OK even if it ended early.
    DM_DoAllBranch(DM_ROOT_ID, 0, PARAM_SKIP_INIT, &flags, set_self_one);
    DM_SwapCtxFlags(saved);
    return OK;
}

// Empty here means nothing to show to this caller: a branch of inhibited or unreadable entries
// counts as empty too.
int DM_IsBranchEmpty(ENTITY_ID id) { return DM_EntityHidden(id); }
