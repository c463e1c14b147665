// Per-thread context and the global engine lock.
#include "engine/vrex.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

// Each thread starts zeroed except for the two privileges. A lock_count of 0 means that the thread
// does not hold the global mutex.
thread_local DM_CTX_T thread_ctx = [] {
    DM_CTX_T c;
    std::memset(&c, 0, sizeof c);
    c.privilege = 4;
    c.session_privilege = 4;
    return c;
}();

// The error-checking type reports a second lock by the owner, or an unlock by another thread,
// instead of hanging. It does not nest by itself; nesting is counted in each thread's lock_count.
pthread_mutex_t global_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
DM_SOURCE_HOOK source_hook = config_LogSourceUpdate;

// Tries before a contended take sleeps. The lock is held for short stretches and changes
// hands often while many clients' requests run at once; a waiter that sleeps at once costs a
// wake-up and a switch on each side, and a queue of sleepers behind a holder that lost its
// core stretches every request's time behind it.
constexpr int LOCK_SPINS = 100;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Makes up to LOCK_SPINS attempts with a pause after each, then blocks in mutex_lock. Call it only
// at depth 0, since the mutex cannot be taken twice by one thread.
void take_global()
{
    for (int i = 0; i < LOCK_SPINS; i++) {
        if (pthread_mutex_trylock(&global_mutex) == 0)
            return;
        cpu_relax();
    }
    mutex_lock(&global_mutex);
}

// Takes the mutex only on the step from depth 0 to 1 and returns the depth before the call: two
// nested calls return 0 and 1 and leave the depth at 2.
int sDM_LocalLock()
{
    DM_CTX_T *c = &thread_ctx;
    int prev = c->lock_count;
    if (prev == 0)
        take_global();
    c->lock_count = prev + 1;
    return prev;
}

// Returns the depth that remains and releases the mutex only when the outermost level ends. A call
// without a matching lock resets the depth to 0 and returns -1 without touching the mutex.
int sDM_LocalUnlock()
{
    DM_CTX_T *c = &thread_ctx;
    if (c->lock_count <= 0) {
        c->lock_count = 0;
        DM_CHECK_LINE("lock_count < 0");
        return -1;
    }
    // The count is lowered after the release, which other threads cannot observe because it
    // belongs to this thread alone.
    if (c->lock_count == 1)
        mutex_unlock(&global_mutex);
    return --c->lock_count;
}

}  // namespace

DM_CTX_T *sDM_GetThreadCtx() { return &thread_ctx; }

// Resets a context but carries over the current parameter, the set options and the config log
// flags. The clearing also wipes lock_count and out_buf, so the thread must not hold the global
// lock and must have freed its buffer before the call.
void sDM_InitCtx(DM_CTX_T *c)
{
    const PARAM_BASE *cur = c->current_param;
    uint32_t opts = c->set_options;
    uint32_t cfg = c->config_log_flags;
    std::memset(c, 0, sizeof *c);
    c->privilege = 4;
    c->session_privilege = 4;
    c->current_param = cur;
    c->set_options = opts;
    c->config_log_flags = cfg;
}

void sDM_ResetThreadCtx() { sDM_InitCtx(&thread_ctx); }

void DM_SetClientSocket(int fd) { thread_ctx.client_socket = fd; }
int DM_GetClientSocket() { return thread_ctx.client_socket; }

// Changes the current privilege only. The session privilege stays as the level DM_RestorePrivilege
// goes back to.
int DM_SetPrivilege(int privilege)
{
    int old = thread_ctx.privilege;
    thread_ctx.privilege = privilege;
    return old;
}

// The request's privilege: both the current and the session privilege.
int DM_SetSessionPrivilege(int privilege)
{
    int old = thread_ctx.session_privilege;
    thread_ctx.session_privilege = privilege;
    thread_ctx.privilege = privilege;
    return old;
}

// Returns the privilege it replaced: with a session privilege of 2 and a current one of 4, it sets
// 2 and returns 4.
int DM_RestorePrivilege()
{
    int replaced = thread_ctx.privilege;
    thread_ctx.privilege = thread_ctx.session_privilege;
    return replaced;
}
int DM_GetCurrentPrivilege() { return thread_ctx.privilege; }
int DM_GetSessionPrivilege() { return thread_ctx.session_privilege; }

namespace {
// Kept outside DM_CTX_T, so sDM_InitCtx does not reset it, and the request save and swap below
// have to carry it separately.
thread_local int caller_privilege = 4;
}  // namespace

int DM_GetCallerPrivilege() { return caller_privilege; }
int sDM_SetCallerPrivilege(int privilege)
{
    int old = caller_privilege;
    caller_privilege = privilege;
    return old;
}

void sDM_SetNotifyDst(ENTITY_ID id) { thread_ctx.notify_dst = id; }
ENTITY_ID sDM_GetNotifyDst() { return thread_ctx.notify_dst; }
void sDM_SetNotifyParam(const PARAM_BASE *p) { thread_ctx.notify_param = p; }
const PARAM_BASE *sDM_GetNotifyParam() { return thread_ctx.notify_param; }
void sDM_SetCurrentParam(const PARAM_BASE *p) { thread_ctx.current_param = p; }
const PARAM_BASE *sDM_GetCurrentParamRec() { return thread_ctx.current_param; }
int DM_GetCurrentParam(char *buf, int len)
{
    DM_LOCK_SCOPE();
    const PARAM_BASE *p = thread_ctx.current_param;
    if (buf == nullptr || len <= 0 || p == nullptr)
        return ERROR;
    // The length is bounded by the field size, so a name that fills the whole array without a
    // terminator is not read past its end. A name too long for buf is cut and still gives OK:
    // "state" with len 4 becomes "sta".
    size_t n = strnlen(p->name, sizeof p->name);
    if (n >= size_t(len))
        n = size_t(len) - 1;
    memcpy(buf, p->name, n);
    buf[n] = '\0';
    return OK;
}
void sDM_SetSetOptions(uint32_t flags) { thread_ctx.set_options = flags; }
uint32_t DM_GetSetOptions() { return thread_ctx.set_options; }

// Hands back the old word so that a nested user can put it back afterwards; the other swap
// functions here work the same way.
uint32_t DM_SwapCtxFlags(uint32_t word)
{
    uint32_t old = thread_ctx.ctx_flags;
    thread_ctx.ctx_flags = word;
    return old;
}
uint32_t DM_GetCtxFlags() { return thread_ctx.ctx_flags; }

int32_t DM_SwapWalkStop(int32_t word)
{
    int32_t old = thread_ctx.walk_stop;
    thread_ctx.walk_stop = word;
    return old;
}
// Affects only the calling thread's word, so walks on other threads carry on.
void DM_ClearCurIndex() { thread_ctx.walk_stop = -1; }

uint32_t DM_SetCliMode(uint32_t word)
{
    uint32_t old = thread_ctx.cli_mode;
    thread_ctx.cli_mode = word;
    return old;
}
uint32_t DM_GetCliMode() { return thread_ctx.cli_mode; }

// The first nonzero mark stays until it is cleared with 0: after 5 and then 7 the origin is still
// 5, while 5, 0, 7 leaves 7.
void DM_SetChangeOrigin(uint32_t mark)
{
    if (mark == 0)
        thread_ctx.change_origin = 0;
    else if (thread_ctx.change_origin == 0)
        thread_ctx.change_origin = mark;
}
uint32_t DM_GetChangeOrigin() { return thread_ctx.change_origin; }

void DM_SetMsgId(uint32_t id) { thread_ctx.msg_id = id; }
uint32_t DM_GetMsgId() { return thread_ctx.msg_id; }

// The context holds a single buffer pointer, so a previous buffer has to be freed before the next
// allocation. The result is null when malloc fails.
char *DM_AllocThreadBuffer(size_t size)
{
    thread_ctx.out_buf = static_cast<char *>(std::malloc(size));
    return thread_ctx.out_buf;
}

// Clearing the pointer makes a repeated call harmless. The length set by DM_SetThreadBufferLen is
// left as it was.
void DM_FreeThreadBuffer()
{
    std::free(thread_ctx.out_buf);
    thread_ctx.out_buf = nullptr;
}

char *DM_GetThreadBuffer() { return thread_ctx.out_buf; }
void DM_SetThreadBufferLen(uint32_t n) { thread_ctx.out_len = n; }
uint32_t DM_GetThreadBufferLen() { return thread_ctx.out_len; }

uint32_t DM_SwapThreadFlag(uint32_t word)
{
    uint32_t old = thread_ctx.thread_flag;
    thread_ctx.thread_flag = word;
    return old;
}

void DM_SetSourceHook(DM_SOURCE_HOOK hook) { source_hook = hook; }

// The source is stored before the hook runs, so a hook that calls DM_GetSource sees the new value.
// A null hook turns the callout off.
void DM_SetSource(int source)
{
    thread_ctx.source = source;
    if (source_hook != nullptr)
        source_hook(source);
}
int DM_GetSource() { return thread_ctx.source; }

void DM_SetClientAddr(const uint32_t *addr) { thread_ctx.session.client_addr = addr ? *addr : 0; }
void DM_SetClientUid(uint32_t uid) { thread_ctx.session.client_uid = uid; }
uint32_t DM_GetClientUid() { return thread_ctx.session.client_uid; }

// Null is stored as an empty name and a long one is cut to MAX_NAME_LEN - 1 characters; strncpy
// adds no terminator in that case, hence the explicit one. The result points into this thread's
// context and changes with the next call.
const char *DM_SetUserName(const char *name)
{
    char *dst = thread_ctx.session.user_name;
    if (name == nullptr)
        name = "";
    std::strncpy(dst, name, MAX_NAME_LEN - 1);
    dst[MAX_NAME_LEN - 1] = '\0';
    return dst;
}

void sDM_SaveSessionCtx(DM_SessionCtx *out)
{
    *out = thread_ctx.session;
    out->user_name[MAX_NAME_LEN - 1] = '\0';
}

// Copies the request state and leaves the thread's own in place; sDM_SwapRequestCtx is what puts
// the copy into effect.
void sDM_SaveRequestCtx(DM_RequestCtx *out)
{
    out->ctx = thread_ctx;
    out->caller_privilege = caller_privilege;
    sDM_GetServedConn(&out->conn, &out->func);
}

// Exchanges the thread's state with the saved one, so a second call with the same r brings the
// thread's own state back.
void sDM_SwapRequestCtx(DM_RequestCtx *r)
{
    DM_CTX_T own = thread_ctx;
    thread_ctx = r->ctx;
    // The depth describes what this thread holds, not the request. If a saved depth of 0 replaced
    // a real depth of 1, the next sDM_Unlock would fail and leave the mutex locked.
    thread_ctx.lock_count = own.lock_count;
    r->ctx = own;
    std::swap(caller_privilege, r->caller_privilege);
    sDM_SwapServedConn(&r->conn, &r->func);
}

void sDM_RestoreSessionCtx(const DM_SessionCtx *in)
{
    thread_ctx.session = *in;
    thread_ctx.session.user_name[MAX_NAME_LEN - 1] = '\0';
}

uint32_t DM_GetConfigLogFlags() { return thread_ctx.config_log_flags; }

int DM_SetConfigLogFlags(uint32_t word)
{
    thread_ctx.config_log_flags = word;
    return 0;
}

void DM_SetConfigLogFlag(int on, uint32_t bits)
{
    if (on)
        thread_ctx.config_log_flags |= bits;
    else
        thread_ctx.config_log_flags &= ~bits;
}

// Reports a failure and returns the error code, but does not stop the caller; callers that ignore
// the result continue without the mutex.
int mutex_lock(pthread_mutex_t *m)
{
    int err = pthread_mutex_lock(m);
    if (err != 0)
        DM_CHECK_LINE("err != 0");
    return err;
}

int mutex_unlock(pthread_mutex_t *m)
{
    int err = pthread_mutex_unlock(m);
    if (err != 0)
        DM_CHECK_LINE("err != 0");
    return err;
}

int sDM_InitLock()
{
    // The mutex is statically initialised (error-checking) so that threads started before
    // DM_Init can already use the lock.
    CMD_AddDebugCommand("show-group", "group lock information", sDM_ShowGroups, nullptr);
    return 0;
}

int sDM_Lock() { return sDM_LocalLock(); }
int sDM_Unlock() { return sDM_LocalUnlock(); }

namespace {
// Counts the times sDM_Flush let go of a held lock on this thread. Two different readings mean the
// lock was dropped in between; an ordinary sDM_Unlock is not counted.
thread_local uint64_t lock_releases = 0;
}

uint64_t sDM_LockReleases() { return lock_releases; }

// Gives up the lock at any depth and returns that depth for sDM_Relock. At depth 3 it unlocks once
// and returns 3, and sDM_Relock(3) locks once and restores 3. Other threads may delete objects in
// between, so pointers to them must be looked up again.
int sDM_Flush()
{
    DM_CTX_T *c = &thread_ctx;
    int count = c->lock_count;
    if (count < 0) {
        c->lock_count = 0;
        DM_CHECK_LINE("lock_count < 0");
        return 0;
    }
    if (count > 0) {
        lock_releases++;
        mutex_unlock(&global_mutex);
    }
    c->lock_count = 0;
    return count;
}

int sDM_Relock(int count)
{
    DM_CTX_T *c = &thread_ctx;
    if (count < 0) {
        DM_CHECK_LINE("lock_count < 0");
        return -1;
    }
    // The mutex is taken only if the thread does not hold it already. Pass the value from the
    // matching sDM_Flush, because the depth is overwritten and not added to.
    if (count > 0 && c->lock_count == 0)
        mutex_lock(&global_mutex);
    c->lock_count = count;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Lock groups

struct DM_LockGroup {
    std::string name;
    // The list is circular and runs through the link embedded in each object, so joining a group
    // allocates nothing. An empty list points to itself.
    DM_GroupLink members;  // list head: members in the order they were added
    pthread_mutex_t mutex;  // recursive
};

namespace {

// Created by the first DM_CreateLockGroup, so readers must allow for null. Entries are not
// removed, which lets sDM_LockGroup keep using a group while the global lock is released.
DM_Table<std::string, DM_LockGroup *> *group_lock_db = nullptr;

}  // namespace

// A missing name, one of MAX_NAME_LEN or more characters, or one already in use gives -1 and
// leaves existing groups as they are.
int DM_CreateLockGroup(const char *name)
{
    DM_LOCK_SCOPE();
    if (group_lock_db == nullptr)
        group_lock_db = new (std::nothrow) DM_Table<std::string, DM_LockGroup *>();
    DM_CHECK(group_lock_db == NULL, -1);
    DM_CHECK(name == NULL, -1);
    DM_CHECK(strlen(name) >= MAX_NAME_LEN, -1);
    DM_LockGroup **found = group_lock_db->find(std::string_view(name));
    DM_LockGroup *group_lock = found ? *found : nullptr;
    DM_CHECK(group_lock != NULL, -1);
    group_lock = new (std::nothrow) DM_LockGroup{};
    DM_CHECK(group_lock == NULL, -1);
    group_lock->name = name;
    group_lock->members.next = group_lock->members.prev = &group_lock->members;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&group_lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    int err = group_lock_db->insert(name, group_lock) ? OK : ERROR;
    // The cleanup has to come before the check below, which leaves the function on the same
    // condition.
    if (err == ERROR) {
        pthread_mutex_destroy(&group_lock->mutex);
        delete group_lock;
    }
    DM_CHECK(err == ERROR, -1);
    return 0;
}

// An instance belongs to one group at most: a second call for it fails, even with the same name.
int DM_AddToLockGroup(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    DM_CHECK(obj->group_lock.p_lock != NULL, -1);
    DM_LockGroup **found =
        (group_lock_db && name) ? group_lock_db->find(std::string_view(name)) : nullptr;
    DM_LockGroup *group_lock = found ? *found : nullptr;
    DM_CHECK(group_lock == NULL, -1);
    DM_GroupLink &l = obj->group_lock;
    l.p_lock = group_lock;
    l.obj = obj;
    // Appends at the tail. In an empty group the previous link is the list head itself, so no
    // special case is needed.
    l.prev = group_lock->members.prev;
    l.next = &group_lock->members;
    l.prev->next = &l;
    group_lock->members.prev = &l;
    return 0;
}

// Waits for the group mutex with the global lock released; otherwise a group holder that needs the
// global lock would deadlock with the waiter. Null means that there is no such instance or that it
// has no group. The caller must pass the result to sDM_UnlockGroup, which accepts null.
pthread_mutex_t *sDM_LockGroup(ENTITY_ID id)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, nullptr);
    DM_LockGroup *group = obj->group_lock.p_lock;
    if (group == nullptr)
        return nullptr;
    // The group outlives every instance; the instance is looked up again after waiting,
    // since it may have gone while the global lock was released.
    ENTITY_ID self = obj->myself;
    uint64_t serial = obj->serial;
    // Marks the instance with a star in sDM_GroupsText while it waits.
    obj->group_lock.waiting = 1;
    int count = sDM_Flush();
    mutex_lock(&group->mutex);
    sDM_Relock(count);
    // The serial is matched as well as the id, so an instance that took over the id meanwhile is
    // not mistaken for the old one. The mutex is returned held even if the instance has gone.
    DM_Object *again = sDM_GetSameObj(self, serial);
    if (again != nullptr)
        again->group_lock.waiting = 0;
    return &group->mutex;
}

void sDM_UnlockGroup(pthread_mutex_t *handle)
{
    if (handle != nullptr)
        mutex_unlock(handle);
}

// Builds the whole listing under the global lock, because both the table and the member links can
// change without it. The result is empty when no group was ever created.
std::string sDM_GroupsText()
{
    DM_LOCK_SCOPE();
    std::string out;
    if (group_lock_db == nullptr)
        return out;
    uint64_t pos = 0;
    while (auto *e = group_lock_db->next(pos)) {
        DM_LockGroup *g = e->value;
        out += "group name: " + g->name + "\n";
        out += "group lock entities:\n";
        for (DM_GroupLink *l = g->members.next; l != &g->members; l = l->next) {
            std::string path;
            sDM_GetEntityPathText(l->obj, path);
            out += path + (l->waiting == 1 ? " *\n" : "  \n");
        }
    }
    return out;
}

int sDM_ShowGroups(ENTITY_ID, int, char **)
{
    // The text is complete before printing starts, so this function does not itself hold the lock
    // during output.
    std::string text = sDM_GroupsText();
    if (!text.empty())
        CMD_printf("%s", text.c_str());
    return 0;
}
