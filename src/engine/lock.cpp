// Per-thread context and the global engine lock.
#include "engine/vrex.h"

#include <cstdlib>
#include <cstring>

namespace {

thread_local DM_CTX_T thread_ctx = [] {
    DM_CTX_T c;
    std::memset(&c, 0, sizeof c);
    c.privilege = 4;
    c.session_privilege = 4;
    return c;
}();

pthread_mutex_t global_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
DM_SOURCE_HOOK source_hook = nullptr;

int sDM_LocalLock()
{
    DM_CTX_T *c = &thread_ctx;
    int prev = c->lock_count;
    if (prev == 0)
        mutex_lock(&global_mutex);
    c->lock_count = prev + 1;
    return prev;
}

int sDM_LocalUnlock()
{
    DM_CTX_T *c = &thread_ctx;
    if (c->lock_count <= 0) {
        c->lock_count = 0;
        DM_CHECK_LINE("lock_count < 0");
        return -1;
    }
    if (c->lock_count == 1)
        mutex_unlock(&global_mutex);
    return --c->lock_count;
}

}  // namespace

DM_CTX_T *sDM_GetThreadCtx() { return &thread_ctx; }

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

int DM_SetPrivilege(int privilege)
{
    int old = thread_ctx.privilege;
    thread_ctx.privilege = privilege;
    return old;
}

int DM_SetSessionPrivilege(int privilege)
{
    int old = thread_ctx.session_privilege;
    thread_ctx.session_privilege = privilege;
    return old;
}

int DM_RestorePrivilege() { return thread_ctx.privilege = thread_ctx.session_privilege; }
int DM_GetCurrentPrivilege() { return thread_ctx.privilege; }
int DM_GetSessionPrivilege() { return thread_ctx.session_privilege; }

void sDM_SetNotifyDst(ENTITY_ID id) { thread_ctx.notify_dst = id; }
ENTITY_ID sDM_GetNotifyDst() { return thread_ctx.notify_dst; }
void sDM_SetNotifyParam(const PARAM_BASE *p) { thread_ctx.notify_param = p; }
const PARAM_BASE *sDM_GetNotifyParam() { return thread_ctx.notify_param; }
void sDM_SetCurrentParam(const PARAM_BASE *p) { thread_ctx.current_param = p; }
const PARAM_BASE *sDM_GetCurrentParamRec() { return thread_ctx.current_param; }
void sDM_SetSetOptions(uint32_t flags) { thread_ctx.set_options = flags; }
uint32_t DM_GetSetOptions() { return thread_ctx.set_options; }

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
void DM_ClearCurIndex() { thread_ctx.walk_stop = -1; }

uint32_t DM_SetCliMode(uint32_t word)
{
    uint32_t old = thread_ctx.cli_mode;
    thread_ctx.cli_mode = word;
    return old;
}
uint32_t DM_GetCliMode() { return thread_ctx.cli_mode; }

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

char *DM_AllocThreadBuffer(size_t size)
{
    thread_ctx.out_buf = static_cast<char *>(std::malloc(size));
    return thread_ctx.out_buf;
}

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
    // DM_Init can already use the lock; "show-group" is registered by the command framework.
    return 0;
}

int sDM_Lock() { return sDM_LocalLock(); }
int sDM_Unlock() { return sDM_LocalUnlock(); }

int sDM_Flush()
{
    DM_CTX_T *c = &thread_ctx;
    int count = c->lock_count;
    if (count < 0) {
        c->lock_count = 0;
        DM_CHECK_LINE("lock_count < 0");
        return 0;
    }
    if (count > 0)
        mutex_unlock(&global_mutex);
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
    if (count > 0 && c->lock_count == 0)
        mutex_lock(&global_mutex);
    c->lock_count = count;
    return 0;
}
