// Remote data-model access: the table of remote units, their pooled connections and
// keep-alive, the remote operations and the path hooks of the engine; and multi-session
// batches, run here or on a remote unit, with their receiving side.
#define VREX_CLIENT_TRANSPORT_ONLY
#include "client/vrex_client.h"
#include "engine/rm_internal.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/llist.h"
#include "util/time_scale.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a table of remote units and runs data-model operations on them over pooled sockets. A
// request is built by make_remote_msg, which refuses units whose admin state is down, and goes
// through sRM_SendRcv, which takes a socket, does one exchange, updates the counters and gives the
// socket back. A keep-alive job raises a unit's connection state, and ordinary requests fail at
// once while that state is down. Batches collect elements in a list, sRM_MSRun packs them into
// messages, and DM_HandleMultiMsgCore unpacks and runs them, for local batches too.
constexpr int RM_HOOK_TIMEOUT_MS = 1000;
constexpr int RM_NOP_TIMEOUT_MS = 1000;
constexpr int RM_NOP_PRIORITY = 35;
constexpr int RM_MAX_REMOTE_NAME = 48;  // longer texts before a colon are never a unit's name
constexpr int RM_ADDR_LEN = 46;         // INET6_ADDRSTRLEN
constexpr uint32_t RM_LOG_MASK = 0x80;
constexpr uint32_t RM_TRACE_MASK = 0x100;

// One open connection. It is on its unit's free list or busy list except while it is being opened,
// moved or freed. fail_count counts failed exchanges in a row and returns to 0 on a success.
struct RM_SOCKET_ELEMENT {
    LLE link;
    int fd;
    std::atomic<uint32_t> closed;  // set once; the descriptor is closed when the element is freed
    int fail_count;
};

// One row of the unit table. admin is the configured wish and state is what the keep-alive found.
// The lock is recursive because RM_BindName, RM_SetAdmin, sRM_SetState and rm_close_all_sockets
// call one another while holding it. The counters are atomic because exchanges update them without
// the lock.
struct RM_REMOTE_T {
    std::atomic<int32_t> admin{REMOTE_ADMIN_DOWN};
    std::atomic<int32_t> state{REMOTE_CONNECTION_DOWN};
    char net_addr[RM_ADDR_LEN]{};
    char name[MAX_NAME_LEN]{};
    char info[MAX_PATH_LEN]{};
    LL free_sockets{};
    LL busy_sockets{};
    std::atomic<int32_t> nop_fail_count{0};
    std::atomic<int32_t> err_count{0};
    std::atomic<int32_t> ok_count{0};
    std::atomic<int32_t> max_time{0};
    std::atomic<int32_t> max_nop_time{0};
    uint32_t nop_pending = 0;
    pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    // Connections being opened (they count against the limit before they are listed), and
    // the generation that closing all connections advances: a connection opened across a
    // closing of all is not kept, as it may reach an address the unit no longer has.
    int32_t connecting = 0;
    uint32_t generation = 0;
};

// Static, never freed: engine threads may still use it while exit() runs.
constinit RM_REMOTE_T rm_table[MAX_REMOTE_UNITS];
std::atomic<ENTITY_ID> log_instance{0};
std::atomic<int> trace_flag{0};

// Holds one unit's lock for a scope. Copying is deleted because a second destructor would unlock
// the mutex twice.
struct RmLock {
    RM_REMOTE_T *rm;
    explicit RmLock(RM_REMOTE_T *r) : rm(r) { pthread_mutex_lock(&rm->lock); }
    ~RmLock() { pthread_mutex_unlock(&rm->lock); }
    RmLock(const RmLock &) = delete;
    RmLock &operator=(const RmLock &) = delete;
};

bool valid_id(int id) { return id >= 0 && id < MAX_REMOTE_UNITS; }

// The client library waits in real milliseconds; callers give engine milliseconds.
int real_ms(int ms) { return int(DM_PeerWaitMs(ms <= 0 ? 0 : uint32_t(ms))); }

// The wait for a request's answer. The unit asked may wait on its board for each register
// the request makes it read or program, up to the board's read wait each: the wait for the
// unit keeps the proportion to that read wait that it has to the board's own (where the
// boards answer from processes of their own and wait longer, the wait for the unit is as
// many times longer), and is never shorter than a wait on another process.
int request_real_ms(int ms)
{
    uint64_t engine = ms <= 0 ? 0 : uint64_t(ms);
    uint64_t board = engine * util_env_board_read_wait_ms() / UTIL_BOARD_READ_WAIT_MS * DM_GetTimeScale() / 1000;
    return int(std::min<uint64_t>(std::max<uint64_t>(uint64_t(real_ms(ms)), board), 0x7fffffff));
}

// Null stays null, so loops over LL_First can use the result as their end test.
RM_SOCKET_ELEMENT *elem_of(LLE *e) { return e ? LL_ENTRY(e, RM_SOCKET_ELEMENT, link) : nullptr; }

// Marks the connection closed; the call that marks it wakes any exchange still on it.
void rm_close_socket(RM_SOCKET_ELEMENT *el)
{
    uint32_t expected = 0;
    // Only the call that changes 0 to 1 shuts the socket down. The descriptor stays open, since a
    // thread may still be using it and its number must not pass to another socket meanwhile;
    // rm_put_socket closes it later.
    if (el->closed.compare_exchange_strong(expected, 1))
        shutdown(el->fd, SHUT_RDWR);
}

// The element must be off both lists before this call, because its link is freed with it.
void rm_free_socket(RM_SOCKET_ELEMENT *el)
{
    close(el->fd);
    delete el;
}

// Free sockets are closed on the spot, as no exchange uses them. Busy ones belong to the thread
// running the exchange, so they are only marked and shut down, and that thread's rm_put_socket
// frees them.
void rm_close_all_sockets(int id)
{
    RM_REMOTE_T *rm = &rm_table[id];
    RmLock g(rm);
    while (RM_SOCKET_ELEMENT *el = elem_of(LL_First(&rm->free_sockets))) {
        LListDelete(&rm->free_sockets, &el->link);
        rm_free_socket(el);
    }
    for (LLE *e = LL_First(&rm->busy_sockets); e != nullptr; e = LL_Next(e))
        rm_close_socket(elem_of(e));
    // Reaches the connects still in progress, which are on neither list: rm_get_socket compares
    // this number once it has connected.
    rm->generation++;
}

// Returns a connection already on the busy list, which must go back through rm_put_socket, or
// nullptr when the limit is reached or connecting fails. The lock is dropped while connecting, so
// a slow unit does not block other threads that need its row. The connecting count, the copied
// address and the saved generation carry what is needed across that gap.
RM_SOCKET_ELEMENT *rm_get_socket(int id, int timeout)
{
    RM_REMOTE_T *rm = &rm_table[id];
    char addr[RM_ADDR_LEN];
    uint32_t generation;
    {
        RmLock g(rm);
        if (RM_SOCKET_ELEMENT *el = elem_of(LL_First(&rm->free_sockets))) {
            LListDelete(&rm->free_sockets, &el->link);
            LListAdd(&rm->busy_sockets, &el->link);
            return el;
        }
        // Connects in progress count as well: 3 busy and 1 being opened make 4. Without them,
        // several threads connecting at once could each pass this test and together exceed
        // RM_MAX_SOCKETS.
        if (LL_Count(&rm->busy_sockets) + rm->connecting >= RM_MAX_SOCKETS) {
            log_err("max number of socket to slot %d exceeded", id);
            return nullptr;
        }
        rm->connecting++;
        std::memcpy(addr, rm->net_addr, sizeof addr);
        generation = rm->generation;
    }
    int fd = client_Init_External(addr, real_ms(timeout));
    RM_SOCKET_ELEMENT *el = nullptr;
    if (fd >= 0) {
        el = new (std::nothrow) RM_SOCKET_ELEMENT;
        if (el == nullptr) {
            DM_CHECK_LINE("socket_element == NULL");
            close(fd);
        } else {
            LL_InitElement(&el->link);
            el->fd = fd;
            el->closed = 0;
            el->fail_count = 0;
        }
    }
    RmLock g(rm);
    // Lowered after a failed connect too, or each failure would use up one place for good. A new
    // connection is listed under the same hold of the lock, so no other thread sees it missing
    // from the sum.
    rm->connecting--;
    if (el != nullptr) {
        // Marked without a shutdown: the exchange it was opened for can still run, and
        // rm_put_socket then frees the connection instead of pooling it.
        if (rm->generation != generation)
            el->closed = 1;
        LListAdd(&rm->busy_sockets, &el->link);
    }
    return el;
}

// A marked connection is freed here, when its exchange is over. The test is made under the lock
// that rm_close_all_sockets also takes, so a connection is either marked while busy or found on
// the free list, and cannot slip between the two.
void rm_put_socket(int id, RM_SOCKET_ELEMENT *el)
{
    RM_REMOTE_T *rm = &rm_table[id];
    RmLock g(rm);
    LListDelete(&rm->busy_sockets, &el->link);
    if (el->closed)
        rm_free_socket(el);
    else
        LListAdd(&rm->free_sockets, &el->link);
}

// A failed compare loads the present maximum into cur, so the loop ends when value is stored or
// when another thread has stored one at least as large. If 55 is to replace 40 but 60 arrives
// first, 60 stays.
void raise_max(std::atomic<int32_t> &max, int32_t value)
{
    int32_t cur = max.load();
    while (value > cur && !max.compare_exchange_weak(cur, value)) {
    }
}

// A unit whose admin state is down cannot be brought up here: a keep-alive that succeeds just
// after RM_SetAdmin took the unit down still ends in REMOTE_CONNECTION_DOWN. Going down also drops
// the unit's connections, even if the state was down before.
void sRM_SetState(int id, int value)
{
    RM_REMOTE_T *rm = &rm_table[id];
    RmLock g(rm);
    int state = rm->admin == REMOTE_ADMIN_UP ? value : REMOTE_CONNECTION_DOWN;
    rm->state = state;
    if (state == REMOTE_CONNECTION_DOWN)
        rm_close_all_sockets(id);
}

// A request to a remote unit, carrying the calling thread's privilege and session user.
CLIENT_MSG *make_remote_msg(int id, int func_id)
{
    if (id >= MAX_REMOTE_UNITS) {
        DM_CHECK_LINE("remote_id >= MAX_REMOTE_UNITS");
        return nullptr;
    }
    if (id < 0) {
        DM_CHECK_LINE("remote_id < 0");
        return nullptr;
    }
    // Holds for keep-alives as well. The connection state is tested later, in sRM_SendRcv, which
    // lets keep-alives through.
    if (rm_table[id].admin == REMOTE_ADMIN_DOWN) {
        log_err("%s: admin down for remote %d", "make_remote_msg", id);
        return nullptr;
    }
    DM_SessionCtx session;
    sDM_SaveSessionCtx(&session);
    set_uid(int(session.client_uid));
    CLIENT_MSG *msg = CreateMsg(func_id);
    if (msg == nullptr) {
        DM_CHECK_LINE("msg == NULL");
        return nullptr;
    }
    msg->header.privilege = uint32_t(DM_GetCurrentPrivilege());
    msg->header.client_kind = CLIENT_REMOTE;
    return msg;
}

// One exchange on a connection of the unit; frees msg.
int sRM_SendRcv(int id, CLIENT_MSG *msg, int timeout, bool keep_alive)
{
    RM_REMOTE_T *rm = &rm_table[id];
    if (!keep_alive && rm->state == REMOTE_CONNECTION_DOWN) {
        FreeMsg(msg);
        return ERROR;
    }
    uint32_t start = uint32_t(DM_GetTimeMs());
    RM_SOCKET_ELEMENT *el = rm_get_socket(id, timeout);
    if (el == nullptr) {
        rm->err_count++;
        FreeMsg(msg);
        if (!keep_alive)
            log_err("cannot connect socket for %d", id);
        return ERROR;
    }
    // A keep-alive is answered by the engine itself, never after a board.
    int result = SendAndRcvSocketWithTimeout(el->fd, msg, keep_alive ? real_ms(timeout) : request_real_ms(timeout),
                                             nullptr);
    int32_t took = int32_t(DM_ElapsedMs(start));
    FreeMsg(msg);
    raise_max(keep_alive ? rm->max_nop_time : rm->max_time, took);
    if (result != ERROR) {
        rm->ok_count++;
        rm->nop_fail_count = 0;
        el->fail_count = 0;
    } else if (++el->fail_count > 2) {
        rm_close_socket(el);
    }
    rm_put_socket(id, el);
    return result;
}

// The remote operations' common end: the exchange and its debug line.
int rm_exchange(const char *op, int id, const char *path, CLIENT_MSG *msg, int timeout)
{
    int result = sRM_SendRcv(id, msg, timeout, false);
    DM_LogMsg(log_instance, RM_LOG_MASK, "%s %d/%s %s\n", op, id, path ? path : "", result != 0 ? "error" : "ok");
    return result;
}

// Declares msg in the calling function and makes that function return ERROR when there is none.
// Argument checks belong before it, as in RM_SetParam, because a return after it would have to
// free msg.
#define RM_NEW_MSG(fid)                      \
    CLIENT_MSG *msg = make_remote_msg(id, fid); \
    DM_CHECK(msg == NULL, ERROR)

// ---------------------------------------------------------------------------------------
// Path hooks: "<unit name>:<path>" runs on that unit.

int route(const char *path, std::string *rest)
{
    const char *colon = path ? std::strchr(path, ':') : nullptr;
    // The prefix may have up to 48 characters. With a unit named east, the path east:/a/b gives
    // that unit's id and the rest /a/b. A prefix that names no unit gives -1, so a local path
    // containing a colon still runs locally.
    if (colon == nullptr || colon - path > RM_MAX_REMOTE_NAME)
        return -1;
    std::string name(path, size_t(colon - path));
    int id = RM_GetIdByName(name.c_str());
    if (id >= 0)
        *rest = colon + 1;
    return id;
}

// Runs op(unit id, path on that unit) when the path names a unit; -1 leaves it local.
template <class Op>
int routed(const char *path, int *result, Op op)
{
    std::string rest;
    int id = route(path, &rest);
    if (id < 0)
        return -1;
    *result = op(id, rest.c_str());
    return 0;
}

// The second argument is not used: RM_SetParam takes the length from the text itself, so value
// must end with a NUL.
int hook_set_param(const char *path, int, const void *value, uint32_t flags, int *result)
{
    return routed(path, result, [&](int id, const char *p) {
        return RM_SetParam(id, p, static_cast<const char *>(value), flags, RM_HOOK_TIMEOUT_MS);
    });
}

int hook_get_param(const char *path, int size, void *buf, uint32_t flags, int *result)
{
    return routed(path, result,
                  [&](int id, const char *p) { return RM_GetParam(id, p, size, buf, flags, RM_HOOK_TIMEOUT_MS); });
}

int hook_int_set(const char *path, uint32_t value, uint32_t flags, int *result)
{
    return routed(path, result,
                  [&](int id, const char *p) { return RM_IntSet(id, p, value, flags, RM_HOOK_TIMEOUT_MS); });
}

int hook_int_get(const char *path, uint32_t *value, uint32_t flags, int *result)
{
    return routed(path, result,
                  [&](int id, const char *p) { return RM_IntGet(id, p, value, flags, RM_HOOK_TIMEOUT_MS); });
}

int hook_buffer_set(const char *path, int len, const void *data, uint32_t flags, int *result)
{
    return routed(path, result,
                  [&](int id, const char *p) { return RM_BufferSet(id, p, len, data, flags, RM_HOOK_TIMEOUT_MS); });
}

int hook_buffer_get(const char *path, int len, void *buf, uint32_t flags, int *result)
{
    return routed(path, result,
                  [&](int id, const char *p) { return RM_BufferGet(id, p, len, buf, flags, RM_HOOK_TIMEOUT_MS); });
}

// Filled by position, so the order must follow the members of DM_REMOTE_HOOKS.
const DM_REMOTE_HOOKS rm_hooks = {hook_set_param, hook_get_param, hook_int_set,
                                  hook_int_get,   hook_buffer_set, hook_buffer_get};

// The request table's entries 54 and 55, and the hooks, are in place before main runs, so
// the request server never sees them empty.
__attribute__((constructor)) void sRM_Constructor()
{
    // The table is constant-initialised, so no static initialisation that runs later can overwrite
    // the lists set up here.
    for (RM_REMOTE_T &rm : rm_table) {
        LL_Init(&rm.free_sockets);
        LL_Init(&rm.busy_sockets);
    }
    DM_SetRemoteHooks(&rm_hooks);
    DM_SetRemoteFunction(FID_DM_HandleMultiMsg, reinterpret_cast<DM_FUNC>(DM_HandleMultiMsg));
    DM_SetRemoteFunction(FID_DM_HandleMultiMsgCore, reinterpret_cast<DM_FUNC>(DM_HandleMultiMsgCore));
}

// The keep-alive of one unit, run as a job; its pending mark is cleared by the engine.
int sRM_Nop(void *arg)
{
    // The pointer carries the unit id itself and is not an address to read from.
    int id = int(reinterpret_cast<intptr_t>(arg));
    RM_REMOTE_T *rm = &rm_table[id];
    if (rm->admin == REMOTE_ADMIN_DOWN) {
        if (trace_flag)
            printf("rm_debug: admin down\n");
        sRM_SetState(id, REMOTE_CONNECTION_DOWN);
        return OK;
    }
    int priority = DM_GetCurThreadPriority();
    // Built before the thread's priority is changed, so the early return on failure has nothing to
    // restore.
    CLIENT_MSG *msg = make_remote_msg(id, FID_DM_Nop);
    DM_CHECK(msg == NULL, ERROR);
    msg->header.priority = RM_NOP_PRIORITY;
    AddIntToMsg(msg, RM_NOP_PRIORITY);
    sDM_SetCurThreadPriority(RM_NOP_PRIORITY);
    int result = sRM_SendRcv(id, msg, RM_NOP_TIMEOUT_MS, true);
    sDM_SetCurThreadPriority(priority);
    if (result != ERROR) {
        rm->nop_fail_count = 0;
        sRM_SetState(id, REMOTE_CONNECTION_UP);
    } else {
        if (trace_flag)
            printf("rm_debug: keep alive fail to %d\n", id);
        // Failures 1 to 3 leave the state alone, and the fourth in a row takes the unit down. The
        // count restarts at 0 and keep-alives go on while admin is up, so the unit can come back
        // without a new RM_SetAdmin.
        if (++rm->nop_fail_count > 3) {
            rm->nop_fail_count = 0;
            sRM_SetState(id, REMOTE_CONNECTION_DOWN);
        }
    }
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The table

int RM_SetAdmin(int remote_id, int admin)
{
    if (!valid_id(remote_id)) {
        DM_CHECK_LINE("remote_id >= MAX_REMOTE_UNITS");
        return ERROR;
    }
    if (admin > REMOTE_ADMIN_UP || admin < REMOTE_ADMIN_DOWN) {
        DM_CHECK_LINE("admin > REMOTE_ADMIN_UP");
        return ERROR;
    }
    RM_REMOTE_T *rm = &rm_table[remote_id];
    RmLock g(rm);
    rm->admin = admin;
    // Bringing a unit up changes admin alone; the state stays down until a keep-alive succeeds.
    // Taking it down clears these three counters at once but keeps the longest times measured.
    if (admin == REMOTE_ADMIN_DOWN) {
        rm->err_count = 0;
        rm->ok_count = 0;
        rm->nop_fail_count = 0;
        sRM_SetState(remote_id, REMOTE_CONNECTION_DOWN);
    }
    return OK;
}

int RM_BindName(int remote_id, const char *remoteNetAddr, const char *name, const char *info)
{
    // The first failing test supplies the logged text, and the order matters: the address is
    // tested for null before strlen reads it. name and info may be null, which keeps what an
    // earlier call bound.
    const char *refused = !valid_id(remote_id)                             ? "remote_id >= MAX_REMOTE_UNITS"
                          : remoteNetAddr == nullptr                       ? "remoteNetAddr == NULL"
                          : strlen(remoteNetAddr) >= RM_ADDR_LEN           ? "strlen(remoteNetAddr) >= INET6_ADDRSTRLEN"
                          : name != nullptr && strlen(name) >= MAX_NAME_LEN ? "strlen(name) >= MAX_NAME_LEN"
                          : info != nullptr && strlen(info) >= MAX_PATH_LEN ? "strlen(info) >= MAX_PATH_LEN"
                                                                           : nullptr;
    if (refused != nullptr) {
        DM_CHECK_LINE(refused);
        return ERROR;
    }
    RM_REMOTE_T *rm = &rm_table[remote_id];
    RmLock g(rm);
    // Going down first drops the connections to the old address and advances the generation, so a
    // connect already under way is not pooled. The lock is held until the unit is up again, so
    // rm_get_socket cannot copy a half-written address.
    RM_SetAdmin(remote_id, REMOTE_ADMIN_DOWN);
    snprintf(rm->net_addr, sizeof rm->net_addr, "%s", remoteNetAddr);
    if (info != nullptr)
        snprintf(rm->info, sizeof rm->info, "%s", info);
    if (name != nullptr)
        snprintf(rm->name, sizeof rm->name, "%s", name);
    RM_SetAdmin(remote_id, REMOTE_ADMIN_UP);
    return OK;
}

int RM_IsConnected(int remote_id)
{
    return valid_id(remote_id) && rm_table[remote_id].state == REMOTE_CONNECTION_UP ? 1 : 0;
}

int RM_OkCount(int remote_id) { return valid_id(remote_id) ? rm_table[remote_id].ok_count.load() : 0; }
int RM_ErrCount(int remote_id) { return valid_id(remote_id) ? rm_table[remote_id].err_count.load() : 0; }

void RM_ClearOkCount(int remote_id)
{
    if (valid_id(remote_id))
        rm_table[remote_id].ok_count = 0;
}

void RM_ClearErrCount(int remote_id)
{
    if (valid_id(remote_id))
        rm_table[remote_id].err_count = 0;
}

int RM_GetIdByName(const char *name)
{
    if (name == nullptr)
        return -1;
    // Each row is locked for its comparison because RM_BindName may be rewriting the name. When
    // two units share a name, the lower id wins.
    for (int id = 0; id < MAX_REMOTE_UNITS; id++) {
        RmLock g(&rm_table[id]);
        if (std::strcmp(rm_table[id].name, name) == 0)
            return id;
    }
    return -1;
}

void sRM_SetLogInstance(ENTITY_ID id) { log_instance = id; }
ENTITY_ID sRM_GetLogInstance() { return log_instance; }
void sRM_SetTrace(int on) { trace_flag = on ? 1 : 0; }
int sRM_GetTrace() { return trace_flag; }

void sRM_View(int remote_id, RM_UNIT_VIEW *out)
{
    const RM_REMOTE_T &rm = rm_table[remote_id];
    out->admin = rm.admin;
    out->state = rm.state;
    std::memcpy(out->net_addr, rm.net_addr, sizeof out->net_addr);
    out->net_addr[sizeof out->net_addr - 1] = '\0';
    std::memcpy(out->name, rm.name, sizeof out->name);
    out->name[sizeof out->name - 1] = '\0';
    std::memcpy(out->info, rm.info, sizeof out->info);
    out->info[sizeof out->info - 1] = '\0';
    out->err_count = rm.err_count;
    out->ok_count = rm.ok_count;
    {
        // The lists change under the remote's lock as requests take and give back sockets.
        RmLock g(const_cast<RM_REMOTE_T *>(&rm));
        out->sockets = LL_Count(&rm.free_sockets) + LL_Count(&rm.busy_sockets);
    }
    out->max_time = rm.max_time;
    out->max_nop_time = rm.max_nop_time;
}

// Leaves nop_fail_count and both states alone, so clearing statistics does not change when a unit
// is taken down.
void sRM_ClearStats()
{
    for (RM_REMOTE_T &rm : rm_table) {
        rm.err_count = 0;
        rm.ok_count = 0;
        rm.max_time = 0;
        rm.max_nop_time = 0;
    }
}

void sRM_ScheduleKeepAlives()
{
    for (int id = 0; id < MAX_REMOTE_UNITS; id++) {
        RM_REMOTE_T &rm = rm_table[id];
        // The second test catches a unit whose admin state is down while its connection state
        // still reads up; sRM_Nop then sets the latter down.
        if (rm.admin == REMOTE_ADMIN_UP || rm.state == REMOTE_CONNECTION_UP)
            DM_AddJobOnce(sRM_Nop, reinterpret_cast<void *>(intptr_t(id)), &rm.nop_pending);
    }
}

void sRM_PrintRelay(const CLIENT_REPLY *reply, FILE **)
{
    // A reply without data sends nothing on, and the FILE argument is not used.
    if (reply != nullptr && reply->chunk_len > 0)
        DM_SendClientReply(REPLY_PRINT, 0, reply->data, reply->chunk_len);
}

int sRM_DebugPrint(const char *fmt, ...)
{
    // The request server traces every request through here: nothing is formatted while the
    // trace bit is off.
    uint32_t debug = 0;
    // Returns early only when the mask was read and lacks the bit. If the mask cannot be read, the
    // text is formatted and DM_LogMsg gets it. Texts longer than 255 characters are cut.
    if (sDM_GetDebugMask(log_instance, &debug) == OK && (debug & RM_TRACE_MASK) == 0)
        return OK;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return DM_LogMsg(log_instance, RM_TRACE_MASK, "%s", text);
}

// ---------------------------------------------------------------------------------------
// Remote operations

int RM_EntityFind(int id, const char *path, ENTITY_ID *out, int timeout)
{
    // The answer arrives big-endian, so it lands in this array first and is converted after a
    // success. On failure *out keeps its old value.
    uint8_t word[4] = {0};
    RM_NEW_MSG(FID_DM_EntityFind);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, word);
    int result = sRM_SendRcv(id, msg, timeout, false);
    if (result != ERROR && out != nullptr)
        *out = be_get32(word);
    return result;
}

int RM_SetParam(int id, const char *path, const char *value, uint32_t options, int timeout)
{
    DM_CHECK(value == NULL, ERROR);
    RM_NEW_MSG(FID_DM_SetParam);
    // Counts the NUL, so the value arrives terminated: the text 12 is sent as 3 bytes.
    int len = int(strlen(value)) + 1;
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(len));
    AddCArrayToMsg(msg, len, value);
    AddIntToMsg(msg, options);
    return rm_exchange("RM_SetParam", id, path, msg, timeout);
}

namespace {

// Gets whose request is (path, length, out(length), options): 14 and 53.
int rm_get_sized(const char *op, int func_id, int id, const char *path, int length, void *buffer, uint32_t options,
                 int timeout)
{
    RM_NEW_MSG(func_id);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(length));
    AddPtrToMsg(msg, length, buffer);
    AddIntToMsg(msg, options);
    return rm_exchange(op, id, path, msg, timeout);
}

}  // namespace

int RM_GetParam(int id, const char *path, int length, void *buffer, uint32_t options, int timeout)
{
    return rm_get_sized("RM_GetParam", FID_DM_GetParam, id, path, length, buffer, options, timeout);
}

int RM_ExecCommand(int id, const char *path, const char *line, int timeout)
{
    // Stays 0 when no path is given. A path costs an exchange of its own before the command is
    // sent, and timeout applies to each of the two separately.
    ENTITY_ID remote_instance = 0;
    if (path != nullptr && RM_EntityFind(id, path, &remote_instance, timeout) == ERROR) {
        log_err("%s(%d,%s): entity find fail", "RM_ExecCommand", id, path);
        return ERROR;
    }
    std::string command_dup(line ? line : "");
    size_t start = command_dup.find_first_not_of(' ');
    if (start == std::string::npos) {
        DM_CHECK_LINE("command_name == NULL");
        return ERROR;
    }
    // For a line of one space followed by show all, start is 1 and the next space is at 5, which
    // gives the 4 characters of show. When no space follows, find returns npos and substr takes
    // the rest. The whole line is sent as well, leading spaces included.
    std::string command_name = command_dup.substr(start, command_dup.find(' ', start) - start);
    RM_NEW_MSG(FID_CMD_ExecCommand);
    AddIntToMsg(msg, remote_instance);
    AddStrToMsg(msg, command_name.c_str());
    AddStrToMsg(msg, command_dup.c_str());
    return rm_exchange("RM_ExecCommand", id, path, msg, timeout);
}

int RM_IntSet(int id, const char *path, uint32_t value, uint32_t options, int timeout)
{
    RM_NEW_MSG(FID_DM_IntSet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, value);
    AddIntToMsg(msg, options);
    int result = rm_exchange("RM_IntSet", id, path, msg, timeout);
    if (result == ERROR)
        log_err("RM_IntSet error on #%d/%s=%d", id, path ? path : "", int(value));
    return result;
}

int RM_IntGet(int id, const char *path, uint32_t *value, uint32_t options, int timeout)
{
    uint8_t word[4] = {0};
    RM_NEW_MSG(FID_DM_IntGet);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, word);
    AddIntToMsg(msg, options);
    int result = rm_exchange("RM_IntGet", id, path, msg, timeout);
    if (result == ERROR)
        log_err("RM_IntGet error on #%d/%s", id, path ? path : "");
    else if (value != nullptr)
        *value = be_get32(word);
    return result;
}

int RM_BufferSet(int id, const char *path, int length, const void *data, uint32_t options, int timeout)
{
    RM_NEW_MSG(FID_DM_BufferSet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(length));
    AddCArrayToMsg(msg, length, data);
    AddIntToMsg(msg, options);
    int result = rm_exchange("RM_BufferSet", id, path, msg, timeout);
    if (result == ERROR)
        log_err("RM_BufferSet error on #%d/%s", id, path ? path : "");
    return result;
}

int RM_BufferGet(int id, const char *path, int length, void *buffer, uint32_t options, int timeout)
{
    return rm_get_sized("RM_BufferGet", FID_DM_BufferGet, id, path, length, buffer, options, timeout);
}

int RM_PMGet(int id, const char *path, int length, void *buffer, int timeout)
{
    RM_NEW_MSG(FID_sDM_PMGet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(length));
    AddPtrToMsg(msg, length, buffer);
    return rm_exchange("RM_PMGet", id, path, msg, timeout);
}

int RM_PMGetIdf(int id, const char *path, uint32_t *flag, int timeout)
{
    uint8_t word[4] = {0};
    RM_NEW_MSG(FID_DM_PMGetIDF);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, word);
    int result = rm_exchange("RM_PMGetIdf", id, path, msg, timeout);
    if (result != ERROR && flag != nullptr)
        *flag = be_get32(word);
    return result;
}

// ---------------------------------------------------------------------------------------
// Multi-session batches

namespace {

constexpr size_t MS_MAX_NAME = MAX_NAME_LEN - 1;  // characters kept of a parameter name
constexpr size_t MS_MAX_PATH = MAX_PATH_LEN - 1;  // of an instance path
constexpr uint32_t MS_SCRATCH_SIZE = SERVER_BUFFER_SIZE;
constexpr uint32_t MS_REMOTE_ALLOWANCE = VREX_REQ_HEADER_SIZE + 3;
// A reply record is a 4-byte cookie, a 4-byte length and the data: 12 bytes for an integer, and 8
// plus the size for a buffer.
constexpr int MS_INT_REPLY = 12;
constexpr int MS_BUF_REPLY_HEAD = 8;

// A plain record, freed with ms_free.
struct MS_ELEMENT {
    LLE link;
    uint16_t type;
    uint16_t length;  // L: bytes after the 4-byte head (rounded up to 4 once it has run)
    int32_t value;
    int32_t index;
    uint32_t options;
    int32_t size;
    void *dest;                 // gets: the caller's destination
    uint8_t *copy;              // set-buffer: the batch's copy of the value (malloc'ed)
    uint32_t text_len;          // of text, without its NUL
    char text[MAX_PATH_LEN];    // the path, or the parameter name
};

// 18 gives 20 and 20 stays 20, so a batch that is run a second time keeps its lengths.
uint16_t round4(uint32_t n) { return uint16_t((n + 3) & ~3u); }

MS_ELEMENT *ms_of(LLE *e) { return e ? LL_ENTRY(e, MS_ELEMENT, link) : nullptr; }


int ms_add(DM_MS_T *session, MS_ELEMENT *el);

// Writes an element's wire form (4 + L bytes) at p; cookie names its destination.
void ms_encode(const MS_ELEMENT *el, uint8_t *p, uint32_t cookie)
{
    // Clears the padding as well, so the bytes after the text are zero. The length must be rounded
    // by now: a set-integer named speed has 12 + 5 + 1 = 18 bytes, rounded to 20, and takes 24
    // here with its head.
    std::memset(p, 0, 4u + el->length);
    be_put16(p, el->type);
    be_put16(p + 2, el->length);
    uint8_t *f = p + 4;
    const size_t n = el->text_len + 1;
    switch (el->type) {
    case MS_TYPE_ENTITY_PATH:
        std::memcpy(f, el->text, n);
        break;
    case MS_TYPE_SET_INT:
    case MS_TYPE_GET_INT:
        // The first word is the value for a set and the cookie for a get, so both share one
        // layout. DM_HandleMultiMsgCore reads the same offsets, so a change here needs the same
        // change there.
        be_put32(f, el->type == MS_TYPE_SET_INT ? uint32_t(el->value) : cookie);
        be_put32(f + 4, uint32_t(el->index));
        be_put32(f + 8, el->options);
        std::memcpy(f + 12, el->text, n);
        break;
    case MS_TYPE_SET_BUF:
        be_put32(f, uint32_t(el->index));
        be_put32(f + 4, el->options);
        be_put32(f + 8, uint32_t(el->size));
        std::memcpy(f + 12, el->copy, size_t(el->size));
        // The name follows the value without alignment, so its place depends on the size: after a
        // 5-byte value it starts at byte 17.
        std::memcpy(f + 12 + el->size, el->text, n);
        break;
    case MS_TYPE_GET_BUF:
        be_put32(f, uint32_t(el->index));
        be_put32(f + 4, el->options);
        be_put32(f + 8, uint32_t(el->size));
        be_put32(f + 12, cookie);
        std::memcpy(f + 16, el->text, n);
        break;
    }
}

// A run's gets by cookie (the element's number in the batch).
struct MS_GET {
    uint32_t cookie;
    MS_ELEMENT *el;
};

// Copies each reply record to the destination its cookie names; -1 when a record names no
// get of the message or its length is not what that get asked for.
int ms_deliver(const std::vector<MS_GET> &gets, const uint8_t *rsp, uint32_t rsp_len)
{
    uint32_t off = 0;
    // Reads as many records as the message had gets. An integer and an 8-byte buffer take 12 + 16
    // = 28 bytes, so off goes from 0 to 12 to 28.
    for (size_t i = 0; i < gets.size(); i++) {
        DM_CHECK(off + 8 > rsp_len, ERROR);
        uint32_t cookie = be_get32(rsp + off), len = be_get32(rsp + off + 4);
        // Matched by cookie and not by position, so the receiver's order of records does not
        // matter.
        auto g = std::find_if(gets.begin(), gets.end(), [&](const MS_GET &x) { return x.cookie == cookie; });
        DM_CHECK(g == gets.end(), ERROR);
        uint32_t want = g->el->type == MS_TYPE_GET_INT ? 4u : uint32_t(g->el->size);
        // Comparing len with want first keeps a record from writing past its destination, and also
        // bounds the sum in the second test by a size the batch chose itself.
        DM_CHECK(len != want || off + 8 + len > rsp_len, ERROR);
        if (g->el->type == MS_TYPE_GET_INT) {
            // Integers are converted from big-endian to the host's order, while buffers are copied
            // byte for byte.
            int32_t v = int32_t(be_get32(rsp + off + 8));
            std::memcpy(g->el->dest, &v, 4);
        } else {
            std::memcpy(g->el->dest, rsp + off + 8, len);
        }
        off += 8 + len;
    }
    return OK;
}

int sRM_MSRun(int remote_id, DM_MS_T *session, int timeout);

}  // namespace

struct DM_MS_T {
    LL list;
};

namespace {

int ms_add(DM_MS_T *session, MS_ELEMENT *el)
{
    LL_InitElement(&el->link);
    LL_Lock(&session->list);
    LListAdd(&session->list, &el->link);
    LL_UnLock(&session->list);
    return OK;
}

// An element with the text kept to max characters; none when memory is short.
MS_ELEMENT *ms_new(uint16_t type, const char *text, size_t max)
{
    // Zeroed memory leaves a NUL behind the copied text and a null copy for ms_free. A text longer
    // than max is cut without an error.
    MS_ELEMENT *el = static_cast<MS_ELEMENT *>(calloc(1, sizeof(MS_ELEMENT)));
    if (el == nullptr)
        return nullptr;
    el->type = type;
    el->text_len = uint32_t(strnlen(text, max));
    std::memcpy(el->text, text, el->text_len);
    return el;
}

// copy belongs to the element and goes with it; dest belongs to the caller and is left alone.
void ms_free(MS_ELEMENT *el)
{
    if (el != nullptr)
        free(el->copy);
    free(el);
}

struct MsFree {
    void operator()(MS_ELEMENT *el) const { ms_free(el); }
};

int ms_add_int(DM_MS_T *session, uint16_t type, const char *name, int index, int value, int *dest,
               uint32_t options)
{
    DM_CHECK(session == NULL, ERROR);
    DM_CHECK(name == NULL, ERROR);
    MS_ELEMENT *int_element = ms_new(type, name, MS_MAX_NAME);
    DM_CHECK(int_element == NULL, ERROR);
    int_element->value = value;
    int_element->dest = dest;
    int_element->index = index;
    int_element->options = options;
    int_element->length = uint16_t(12 + int_element->text_len + 1);
    return ms_add(session, int_element);
}

int ms_add_buf(DM_MS_T *session, uint16_t type, const char *name, int index, int size, const void *pValue,
               uint32_t options)
{
    DM_CHECK(session == NULL, ERROR);
    DM_CHECK(name == NULL, ERROR);
    DM_CHECK(pValue == NULL, ERROR);
    if (size > MS_MAX_MSG_SIZE || size < 0) {
        DM_CHECK_LINE("size > MS_MAX_MSG_SIZE");
        return ERROR;
    }
    // A set of size 0 takes the value as text: abc gives 3 + 1 = 4 bytes. If no NUL is found
    // within MS_MAX_MSG_SIZE bytes, size becomes one more than that limit, and the length test
    // below refuses the element before anything is copied.
    if (type == MS_TYPE_SET_BUF && size == 0)
        size = int(strnlen(static_cast<const char *>(pValue), MS_MAX_MSG_SIZE)) + 1;
    // Held by a smart pointer so that the refusals below free the element; release hands it over
    // to the list at the end.
    std::unique_ptr<MS_ELEMENT, MsFree> buf_element(ms_new(type, name, MS_MAX_NAME));
    DM_CHECK(buf_element == NULL, ERROR);
    // A set carries its value in the message, so size counts toward its length. A get carries only
    // the size asked for, plus one more word for the cookie, hence 16 instead of 12.
    uint32_t length = buf_element->text_len + 1 + (type == MS_TYPE_SET_BUF ? 12u + uint32_t(size) : 16u);
    if (length >= MS_MAX_MSG_SIZE) {
        DM_CHECK_LINE("buf_element->length >= MS_MAX_MSG_SIZE");
        return ERROR;
    }
    buf_element->length = uint16_t(length);
    buf_element->index = index;
    buf_element->options = options;
    buf_element->size = size;
    // A set keeps a copy, so the caller may change its buffer before the run. A get keeps the
    // caller's pointer, which must stay valid until the batch has run.
    if (type == MS_TYPE_SET_BUF) {
        buf_element->copy = static_cast<uint8_t *>(malloc(size_t(std::max(size, 1))));
        if (buf_element->copy == nullptr) {
            DM_CHECK_LINE("buf_element->pValue == NULL");
            return ERROR;
        }
        std::memcpy(buf_element->copy, pValue, size_t(size));
    } else {
        buf_element->dest = const_cast<void *>(pValue);
    }
    return ms_add(session, buf_element.release());
}

void ms_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ms_trace(const char *fmt, ...)
{
    if (!trace_flag)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

int sRM_MSRun(int remote_id, DM_MS_T *session, int timeout)
{
    DM_CHECK(session == NULL, ERROR);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MS_SCRATCH_SIZE]);
    if (buf == nullptr) {
        DM_CHECK_LINE("buf==NULL");
        return ERROR;
    }
    // An id of -1 runs the batch here; other ids go to make_remote_msg, which refuses those
    // outside the table.
    const bool remote = remote_id != -1;
    // Means that no instance is chosen yet: the receiver reads it as a negative number and refuses
    // sets and gets until a path element comes. Later it carries the instance from one message to
    // the next, so a split batch needs no repeated path.
    uint32_t current_id = uint32_t(-1);
    int elements_num = 0;
    // Held until the function returns, through the exchanges too, so no element can be added while
    // the batch runs. The guard below releases it on the many early returns.
    LL_Lock(&session->list);
    struct Unlock {
        LL *l;
        ~Unlock() { LL_UnLock(l); }
    } unlock{&session->list};
    LLE *e = LL_First(&session->list);
    // An empty batch skips the loop and returns OK. When a later message fails, what earlier
    // messages have set stays set.
    while (e != nullptr) {
        CLIENT_MSG *msg = nullptr;
        if (remote) {
            msg = make_remote_msg(remote_id, FID_DM_HandleMultiMsg);
            DM_CHECK(msg == NULL, ERROR);
        }
        // Frees the message on the early returns below. release gives it up just before
        // sRM_SendRcv, which frees it itself.
        std::unique_ptr<CLIENT_MSG, void (*)(CLIENT_MSG *)> owned(msg, FreeMsg);
        const uint32_t allowance = remote ? MS_REMOTE_ALLOWANCE : 0;
        uint32_t used = 0, rsp_size = 0;
        std::vector<MS_GET> gets;
        // The first element goes in without a test for room, so each message holds at least one
        // and the outer loop moves on. The test at the bottom is about the next element: with 24
        // bytes used and a next length of 18, it compares 24 + allowance + 4 + 20 with
        // MS_MAX_MSG_SIZE.
        for (;;) {
            MS_ELEMENT *el = ms_of(e);
            // Starts at 1 and runs on across messages, so the cookie made from it is unique within
            // the batch.
            elements_num++;
            if (el->type > MS_TYPE_GET_BUF) {
                log_err("RM_MSRun: Unsupported MS type:%d, elements_num=%d", el->type, elements_num);
                return ERROR;
            }
            if (el->type == 0) {
                log_err("sRM_MSRun: unsupported MS type:%d", el->type);
                return ERROR;
            }
            if (el->length >= MS_MAX_MSG_SIZE) {
                DM_CHECK_LINE("entity_path_element->length >= MS_MAX_MSG_SIZE");
                return ERROR;
            }
            // Stored back before encoding, because ms_encode clears and writes as many bytes as
            // this length says.
            el->length = round4(el->length);
            ms_encode(el, buf.get() + used, uint32_t(elements_num));
            used += 4u + el->length;
            if (el->type == MS_TYPE_GET_INT || el->type == MS_TYPE_GET_BUF) {
                gets.push_back({uint32_t(elements_num), el});
                // Adds up the records expected back, so the reply area is sized exactly: two
                // integer gets and a 6-byte buffer need 12 + 12 + 14 = 38 bytes.
                rsp_size += el->type == MS_TYPE_GET_INT ? MS_INT_REPLY : MS_BUF_REPLY_HEAD + uint32_t(el->size);
            }
            ms_trace("RM_MSRun: element %d type %d length %d\n", elements_num, el->type, el->length);
            e = LL_Next(e);
            if (e == nullptr || used + allowance + 4u + round4(ms_of(e)->length) >= MS_MAX_MSG_SIZE)
                break;
        }
        std::unique_ptr<uint8_t[]> get_rsp_buf;
        if (!gets.empty()) {
            get_rsp_buf.reset(new (std::nothrow) uint8_t[rsp_size]());
            if (get_rsp_buf == nullptr) {
                DM_CHECK_LINE("get_rsp_buf==NULL");
                return ERROR;
            }
        }
        ms_trace("RM_MSRun: message of %u bytes, %zu gets, to %d\n", used, gets.size(), remote_id);
        int err;
        if (remote) {
            uint8_t id_word[4];
            // Travels both ways: the receiver starts from this instance and overwrites it when a
            // path element selects another.
            be_put32(id_word, current_id);
            AddCArrayToMsg(msg, int(used), buf.get());
            AddIntToMsg(msg, used);
            AddArrayToMsg(msg, 4, id_word);
            if (!gets.empty()) {
                // The plain handler takes the three arguments added so far. With gets, the core
                // handler takes the same three followed by the reply size and the reply buffer, so
                // the function id changes together with the argument list.
                msg->header.func_id = FID_DM_HandleMultiMsgCore;
                AddIntToMsg(msg, rsp_size);
                AddPtrToMsg(msg, int(rsp_size), get_rsp_buf.get());
            }
            err = sRM_SendRcv(remote_id, owned.release(), timeout, false);
            if (err == ERROR) {
                log_err("the MS message to remote id %d failed", remote_id);
                DM_CHECK_LINE("err==ERROR");
                return ERROR;
            }
            current_id = be_get32(id_word);
        } else {
            // A local run goes through the same wire form and receiver as a remote one; here the
            // instance id is updated in place, with no byte-order conversion.
            err = DM_HandleMultiMsgCore(buf.get(), int(used), &current_id, int(rsp_size), get_rsp_buf.get());
            if (err == ERROR) {
                DM_CHECK_LINE("err==ERROR");
                return ERROR;
            }
        }
        // Delivered message by message, so destinations filled by earlier messages keep their
        // values when a later one fails.
        if (!gets.empty() && ms_deliver(gets, get_rsp_buf.get(), rsp_size) != OK)
            return ERROR;
    }
    return OK;
}

}  // namespace

DM_MS_T *DM_MSCreate()
{
    DM_MS_T *MS_list = new (std::nothrow) DM_MS_T;
    if (MS_list == nullptr) {
        DM_CHECK_LINE("MS_list == NULL");
        return nullptr;
    }
    LL_Init(&MS_list->list);
    return MS_list;
}

// Selects the instance for the sets and gets that follow, up to the next path element. One is
// needed ahead of the first set or get, because a run starts with no instance.
int DM_MSChangeEntity(DM_MS_T *session, const char *path)
{
    DM_CHECK(session == NULL, ERROR);
    DM_CHECK(path == NULL, ERROR);
    MS_ELEMENT *entity_path_element = ms_new(MS_TYPE_ENTITY_PATH, path, MS_MAX_PATH);
    DM_CHECK(entity_path_element == NULL, ERROR);
    entity_path_element->length = uint16_t(entity_path_element->text_len + 1);
    return ms_add(session, entity_path_element);
}

int DM_MSAddSetInt(DM_MS_T *session, const char *name, int index, int value, uint32_t options)
{
    return ms_add_int(session, MS_TYPE_SET_INT, name, index, value, nullptr, options);
}

int DM_MSAddGetInt(DM_MS_T *session, const char *name, int index, int *value, uint32_t options)
{
    // Tested here because ms_add_int accepts a null destination, which is normal for a set.
    DM_CHECK(value == NULL, ERROR);
    return ms_add_int(session, MS_TYPE_GET_INT, name, index, 0, value, options);
}

int DM_MSAddSetBuf(DM_MS_T *session, const char *name, int index, int size, const void *value, uint32_t options)
{
    return ms_add_buf(session, MS_TYPE_SET_BUF, name, index, size, value, options);
}

int DM_MSAddGetBuf(DM_MS_T *session, const char *name, int index, int size, void *value, uint32_t options)
{
    return ms_add_buf(session, MS_TYPE_GET_BUF, name, index, size, value, options);
}

void DM_MSDestroy(DM_MS_T *session)
{
    if (session == nullptr)
        return;
    while (MS_ELEMENT *el = ms_of(LL_First(&session->list))) {
        LListDelete(&session->list, &el->link);
        ms_free(el);
    }
    // The mutex is destroyed without being taken, so no other thread may still be adding to or
    // running the batch.
    pthread_mutex_destroy(&session->list.mutex);
    delete session;
}

int RM_MSRun(int remote_id, DM_MS_T *session, int timeout)
{
    int result = sRM_MSRun(remote_id, session, timeout);
    // A null session has already made sRM_MSRun return ERROR, but the line is still logged, so the
    // count needs its own null test.
    DM_LogMsg(log_instance, RM_LOG_MASK, "%s %d/for %d elements %s\n", "RM_MSRun", remote_id,
              session ? LL_Count(&session->list) : 0, result != 0 ? "error" : "ok");
    return result;
}

int DM_MSRun(DM_MS_T *session) { return RM_MSRun(-1, session, 0); }

// ---------------------------------------------------------------------------------------
// The receiving side. The message comes from another unit: every field is checked against
// the message's length before it is read, and every text must end inside its element.

namespace {

// The NUL-terminated text at p within n bytes, or none.
const char *text_in(const uint8_t *p, uint32_t n)
{
    // The search stops at n bytes, so text that reaches the end of its element without a NUL gives
    // nullptr. Padding zeros after the NUL do no harm.
    return n > 0 && std::memchr(p, 0, n) != nullptr ? reinterpret_cast<const char *>(p) : nullptr;
}

}  // namespace

int DM_HandleMultiMsg(const void *batch, int len, uint32_t *id)
{
    // Passes no reply buffer, so a batch that contains a get fails when that element is reached.
    return DM_HandleMultiMsgCore(batch, len, id, 0, nullptr);
}

// Walks the batch and runs each set or get by name on the current instance, which *id gives at the
// start and a path element replaces. The first element that fails ends the run with ERROR, and
// what earlier elements set stays set. Replies are packed into out one after another, in the order
// of the gets.
int DM_HandleMultiMsgCore(const void *batch, int len, uint32_t *id, int out_len, void *out)
{
    DM_CHECK(batch == NULL || id == NULL || len < 0, ERROR);
    const uint8_t *b = static_cast<const uint8_t *>(batch);
    uint8_t *get_rsp_buf = static_cast<uint8_t *>(out);
    const uint32_t get_rsp_len = out_len > 0 ? uint32_t(out_len) : 0;
    const uint32_t total = uint32_t(len);
    int32_t entity_id = int32_t(*id);
    uint32_t get_rsp_offset = 0;
    int element_num = 0;
    for (uint32_t off = 0; off < total;) {
        element_num++;
        DM_CHECK(total - off < 4, ERROR);
        const uint16_t type = be_get16(b + off);
        const uint32_t length = be_get16(b + off + 2);
        // length is tested before off is advanced, so off cannot pass total and the subtractions
        // here and above cannot wrap.
        DM_CHECK(length > total - off - 4, ERROR);
        const uint8_t *f = b + off + 4;
        // Advanced before the element is handled, so the continue statements below go on to the
        // next element. That is how an unknown type is logged and stepped over.
        off += 4 + length;
        if (type < MS_TYPE_ENTITY_PATH || type > MS_TYPE_GET_BUF) {
            log_err("DM_HandleMultiMsg Unsupported MS type:%d, element_num=%d", type, element_num);
            continue;
        }
        if (type == MS_TYPE_ENTITY_PATH) {
            const char *path = text_in(f, length);
            DM_CHECK(path == NULL, ERROR);
            ENTITY_ID found = 0;
            if (DM_EntityFind(path, &found) == ERROR) {
                DM_CHECK_LINE("err==ERROR");
                return ERROR;
            }
            // The caller's *id changes together with the local copy, so it names the last instance
            // found even when a later element fails.
            entity_id = int32_t(found);
            *id = found;
            if (trace_flag)
                printf("DM_HandleMultiMsg: element %d path %s id %d\n", element_num, path, entity_id);
            continue;
        }
        if (entity_id < 0) {
            DM_CHECK_LINE("entity_id<0");
            return ERROR;
        }
        // The bytes in front of the value or name: three words, or four for a buffer get, which
        // ends with its cookie.
        const uint32_t head = type == MS_TYPE_GET_BUF ? 16 : 12;
        DM_CHECK(length < head, ERROR);
        const uint32_t size = type == MS_TYPE_SET_BUF || type == MS_TYPE_GET_BUF ? be_get32(f + 8) : 0;
        const uint32_t name_at = type == MS_TYPE_SET_BUF ? head + size : head;
        DM_CHECK(size > length || name_at > length, ERROR);
        const char *name = text_in(f + name_at, length - name_at);
        DM_CHECK(name == NULL, ERROR);
        const ENTITY_ID inst = ENTITY_ID(entity_id);
        int err = OK;
        if (type == MS_TYPE_GET_INT || type == MS_TYPE_GET_BUF) {
            if (get_rsp_buf == nullptr) {
                DM_CHECK_LINE("get_rsp_buf==NULL");
                return ERROR;
            }
            // Room is tested before the value is fetched and includes the 8 bytes of cookie and
            // length. With 24 reply bytes, two integer gets fit and a third is refused, since 24 +
            // 12 is 36.
            const uint32_t need = 8 + (type == MS_TYPE_GET_INT ? 4 : size);
            if (get_rsp_len < get_rsp_offset + need) {
                DM_CHECK_LINE("get_rsp_len < get_rsp_offset");
                return ERROR;
            }
        }
        switch (type) {
        case MS_TYPE_SET_INT:
            err = DM_IntSetByName(inst, name, int(be_get32(f + 4)), be_get32(f), be_get32(f + 8));
            break;
        case MS_TYPE_SET_BUF:
            err = DM_BufferSetByName(inst, name, int(be_get32(f)), int(size), f + 12, be_get32(f + 4));
            break;
        case MS_TYPE_GET_INT: {
            uint32_t value = 0;
            err = DM_IntGetByName(inst, name, int(be_get32(f + 4)), &value, be_get32(f + 8));
            if (err != ERROR) {
                uint8_t *r = get_rsp_buf + get_rsp_offset;
                // The cookie goes back as the raw bytes that came, with no conversion, so the
                // sender reads exactly the number it wrote.
                std::memcpy(r, f, 4);
                be_put32(r + 4, 4);
                be_put32(r + 8, value);
                get_rsp_offset += 12;
            }
            break;
        }
        case MS_TYPE_GET_BUF: {
            uint8_t *r = get_rsp_buf + get_rsp_offset;
            std::memcpy(r, f + 12, 4);
            be_put32(r + 4, size);
            // Reads straight into the reply area behind the record's head. The offset moves on
            // even when this fails, but the test after the switch then ends the run.
            err = DM_BufferGetByName(inst, name, int(be_get32(f)), int(size), r + 8, be_get32(f + 4));
            get_rsp_offset += 8 + size;
            break;
        }
        }
        if (trace_flag)
            printf("DM_HandleMultiMsg: element %d type %d %s on %d: %d\n", element_num, type, name, entity_id, err);
        if (err == ERROR) {
            DM_CHECK_LINE("err==ERROR");
            return ERROR;
        }
    }
    if (trace_flag)
        printf("DM_HandleMultiMsg: %d elements, %u reply bytes\n", element_num, get_rsp_offset);
    return OK;
}
