// The data-model engine: what modules, start-up and the services may call.
// Results follow the system's rule: 0 (OK) on success, -1 (ERROR) on failure, with the
// per-thread DM error code beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "util/log.h"
#include "engine/dm_error.h"

#ifndef OK
#define OK 0
#endif
#ifndef ERROR
#define ERROR (-1)
#endif

typedef uint32_t ENTITY_ID;

struct PARAM_BASE;

#define MAX_NAME_LEN 50

// ---------------------------------------------------------------------------------------
// Per-thread context

enum DM_CLIENT_SOURCE {
    SRC_NONE = 0,
    SRC_UNKNOWN_CLIENT = 1,
    SRC_COMPUTE = 2,
    NOTIFY_THREAD = 3,
    SRC_TIMER = 4,
    SRC_COMM_RECEIVER = 5,
    SRC_JOB = 6,
    SRC_CLI = 7,
    SRC_WEB = 8,
    SRC_REMOTE_ENGINE = 9,
    SRC_SNMP = 10,
    SRC_NMS = 12,
};

struct DM_SessionCtx {
    uint32_t client_addr;  // IPv4, network order as received
    uint32_t client_uid;
    char user_name[MAX_NAME_LEN];
    int32_t source;  // DM_CLIENT_SOURCE of the client request
};

struct DM_CTX_T {
    int32_t privilege;          // current privilege: every access check uses it
    int32_t session_privilege;  // what the client's request brought
    int32_t client_socket;      // 0: none
    int32_t lock_count;         // levels of the global lock held
    ENTITY_ID notify_dst;
    const PARAM_BASE *notify_param;
    int32_t dm_errno;
    const PARAM_BASE *current_param;  // kept by sDM_InitCtx
    uint32_t set_options;             // kept by sDM_InitCtx
    uint32_t ctx_flags;               // bit 0: start-up set-self pass
    int32_t walk_stop;
    uint32_t cli_mode;       // context data word
    uint32_t change_origin;  // 0 none, 1 parameter set, 2 command or conversion
    uint32_t msg_id;
    int32_t thread_priority;
    char *out_buf;
    uint32_t out_len;
    uint32_t thread_flag;  // spare flag word
    int32_t source;        // DM_CLIENT_SOURCE
    DM_SessionCtx session;
    uint32_t config_log_flags;  // kept by sDM_InitCtx
};

DM_CTX_T *sDM_GetThreadCtx();
// What a module call made for a request sees of the thread that serves it: the engine
// context, the caller's privilege and the connection served (DM_PeerTrusted, client output).
struct DM_RequestCtx {
    DM_CTX_T ctx;
    int caller_privilege;
    void *conn;
    int func;
};
void sDM_SaveRequestCtx(DM_RequestCtx *out);
// The thread's request context and *ctx trade places; the thread keeps its own lock count.
void sDM_SwapRequestCtx(DM_RequestCtx *ctx);
// The connection the thread serves and its request's function (vrex_server.cpp): read, or
// trading places with *conn and *func.
void sDM_GetServedConn(void **conn, int *func);
void sDM_SwapServedConn(void **conn, int *func);
void sDM_InitCtx(DM_CTX_T *ctx);
void sDM_ResetThreadCtx();

void DM_SetClientSocket(int fd);
int DM_GetClientSocket();
int DM_SetPrivilege(int privilege);  // returns the old current privilege
int DM_SetSessionPrivilege(int privilege);  // sets the current privilege too
int DM_RestorePrivilege();  // current privilege back to the session one; returns the one replaced
int DM_GetCurrentPrivilege();
int DM_GetSessionPrivilege();
void sDM_SetNotifyDst(ENTITY_ID id);
ENTITY_ID sDM_GetNotifyDst();
void sDM_SetNotifyParam(const PARAM_BASE *param);
const PARAM_BASE *sDM_GetNotifyParam();
void sDM_SetCurrentParam(const PARAM_BASE *param);
const PARAM_BASE *sDM_GetCurrentParamRec();
int DM_GetCurrentParam(char *buf, int len);  // takes the global lock
void sDM_SetSetOptions(uint32_t flags);
uint32_t DM_GetSetOptions();
uint32_t DM_SwapCtxFlags(uint32_t word);
uint32_t DM_GetCtxFlags();
int32_t DM_SwapWalkStop(int32_t word);
void DM_ClearCurIndex();
uint32_t DM_SetCliMode(uint32_t word);
uint32_t DM_GetCliMode();
void DM_SetChangeOrigin(uint32_t mark);
uint32_t DM_GetChangeOrigin();
void DM_SetMsgId(uint32_t id);
uint32_t DM_GetMsgId();
char *DM_AllocThreadBuffer(size_t size);
void DM_FreeThreadBuffer();
char *DM_GetThreadBuffer();
void DM_SetThreadBufferLen(uint32_t n);
uint32_t DM_GetThreadBufferLen();
uint32_t DM_SwapThreadFlag(uint32_t word);
void DM_SetSource(int source);
int DM_GetSource();
void DM_SetClientAddr(const uint32_t *addr);
void DM_SetClientUid(uint32_t uid);
uint32_t DM_GetClientUid();
const char *DM_SetUserName(const char *name);
void sDM_SaveSessionCtx(DM_SessionCtx *out);
void sDM_RestoreSessionCtx(const DM_SessionCtx *in);
uint32_t DM_GetConfigLogFlags();
int DM_SetConfigLogFlags(uint32_t word);
void DM_SetConfigLogFlag(int on, uint32_t bits);

// The source hook: called by DM_SetSource with the new source (the configuration change
// log's hook from the start). nullptr empties the slot.
typedef void (*DM_SOURCE_HOOK)(int source);
void DM_SetSourceHook(DM_SOURCE_HOOK hook);

// ---------------------------------------------------------------------------------------
// The global engine lock

int sDM_InitLock();
int sDM_Lock();         // returns the previous hold count
int sDM_Unlock();       // returns the new hold count, -1 when none was held
int sDM_Flush();        // releases completely; returns the count to give sDM_Relock
int sDM_Relock(int count);
// How often this thread has given the global lock up completely; unchanged across a stretch
// of code, the thread held it throughout.
uint64_t sDM_LockReleases();
int mutex_lock(pthread_mutex_t *m);
int mutex_unlock(pthread_mutex_t *m);

// Every public engine operation: DM_LOCK() on entry, DM_UNLOCK() on every way out.
#define DM_LOCK() const int _lock = sDM_Lock()
#define DM_UNLOCK()                                              \
    do {                                                         \
        if (sDM_Unlock() != _lock)                               \
            DM_CHECK_LINE("sDM_Unlock() != _lock");              \
    } while (0)

// The same as a scope: the lock is taken here and given back on every way out.
struct DM_LockScope {
    int lock;
    const char *file;
    const char *func;
    int line;
    DM_LockScope(const char *f, const char *fn, int l) : lock(sDM_Lock()), file(f), func(fn), line(l) {}
    ~DM_LockScope()
    {
        if (sDM_Unlock() != lock)
            log_check("sDM_Unlock() != _lock", file, func, line);
    }
    DM_LockScope(const DM_LockScope &) = delete;
    DM_LockScope &operator=(const DM_LockScope &) = delete;
};
#define DM_LOCK_SCOPE() DM_LockScope _lock_scope(DM_LOG_FILE, __func__, __LINE__)

// The privilege the access that runs the current module call was made at (4 outside one):
// a hook that acts for its caller elsewhere acts at it, not at the hooks' own.
int DM_GetCallerPrivilege();
int sDM_SetCallerPrivilege(int privilege);  // returns the one replaced

// The callback protocol around a module call: the global lock is released completely and
// the thread runs at privilege 4; both come back afterwards.
struct DM_CallbackScope {
    int count;
    int privilege;
    int caller;
    DM_CallbackScope()
        : count(sDM_Flush()), privilege(DM_SetPrivilege(4)), caller(sDM_SetCallerPrivilege(privilege))
    {
    }
    ~DM_CallbackScope()
    {
        sDM_SetCallerPrivilege(caller);
        DM_SetPrivilege(privilege);
        sDM_Relock(count);
    }
    DM_CallbackScope(const DM_CallbackScope &) = delete;
    DM_CallbackScope &operator=(const DM_CallbackScope &) = delete;
};

// ---------------------------------------------------------------------------------------
// Engine start and engine-wide values

typedef int (*DM_BUILDER)(uint32_t arg);
typedef int (*DM_TRACE_FUNC)(const char *fmt, ...);

// Runs the ordered start steps; -1 at the first failing step (nothing is undone).
int DM_Init(DM_BUILDER builder, uint32_t arg);
int DM_Terminate();
// Ends the process with status, from any thread, the stores written and synced first (all
// that waits on their service, DM_Terminate, when the engines run and the caller is no
// notify thread; otherwise the stores' cached pages). Other threads still run: no
// exit-time destructor may free what they use, so the process ends with _exit.
[[noreturn]] void DM_Exit(int status);
int DM_SetWarmStart(int flag);  // always -1
int DM_IsWarmStart();
int DM_SetFailPaths(const char *init_event, const char *set_event, const char *init_alarm,
                    const char *set_alarm);  // texts must live for the process's life
const char *sDM_GetFailPath(int which);      // 0..3 in DM_SetFailPaths order
enum { DM_FAIL_INIT_EVENT, DM_FAIL_SET_EVENT, DM_FAIL_INIT_ALARM, DM_FAIL_SET_ALARM };
// Raises the registered failure event and alarm (those set) with text; the global lock,
// when held, is given up meanwhile.
void sDM_ReportFailure(int event_slot, int alarm_slot, const char *text);
void DM_SetTimeOffset(int32_t seconds);
// Wall-clock seconds plus the offset; under a time scale (engine.h) it advances with the
// engine clock from the wall-clock time of its first call.
uint32_t DM_GetUnitTime();
const char *DM_GetVersion();
void DM_SetServerTrace(DM_TRACE_FUNC fn);
DM_TRACE_FUNC sDM_GetServerTrace();
int DM_GetHostName(char *buf, int len);
int DM_Nop();

extern uint32_t dm_init_sequence;  // next init sequence number

#include "engine/command.h"

// ---------------------------------------------------------------------------------------
// The areas of the engine

#include "engine/pool.h"
#include "engine/entity.h"
#include "engine/privilege.h"
#include "engine/users.h"
#include "engine/engine.h"
#include "engine/notify.h"
#include "engine/timer.h"
#include "engine/transaction.h"
#include "engine/persist.h"
#include "engine/vrex_server.h"
#include "engine/param_list.h"
#include "engine/param_int.h"
#include "engine/param_array.h"
#include "engine/param_pm.h"
#include "engine/entity_life.h"
#include "engine/param_led.h"
#include "engine/param_alarm.h"
#include "engine/xml_parse.h"
#include "engine/EventService.h"
#include "engine/AlarmService.h"
#include "engine/security.h"
#include "engine/configLog.h"
