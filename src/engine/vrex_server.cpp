// The local request server on "/tmp/vrex1" and the request table `dm_function`.
#include "engine/vrex.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a table function expects of each argument. A buffer argument gets a zeroed buffer of
// at least `min` bytes (plus a NUL after what the client sent), so a short or unterminated
// buffer from a client can never make the function touch memory it does not own; a buffer
// whose length the function takes from an integer argument must be at least that long.
struct DM_ARG {
    uint8_t buffer;   // 0: integer, 1: pointer to a buffer
    uint16_t min;     // bytes the function may touch whatever the client sent
    int8_t size_arg;  // index of the integer argument bounding the buffer, -1 none
    uint8_t word;     // 1: a 4-byte integer (io or out), big-endian on the wire like every integer
};

constexpr DM_ARG A_INT = {0, 0, -1, 0};
constexpr DM_ARG A_BUF = {1, 0, -1, 0};
constexpr DM_ARG A_BUF4 = {1, 4, -1, 1};
constexpr DM_ARG buf_min(uint16_t n) { return {1, n, -1, 0}; }
constexpr DM_ARG buf_of(int8_t arg) { return {1, 0, arg, 0}; }

typedef int (*DM_ADAPTER)(const uintptr_t *a);

struct DM_FUNCTION {
    DM_ADAPTER call;  // none: the entry is empty
    uint8_t nargs;
    DM_ARG args[VREX_MAX_ARGS];
};

inline int I(uintptr_t w) { return int(uint32_t(w)); }
inline const char *S(uintptr_t w) { return reinterpret_cast<const char *>(w); }
inline char *C(uintptr_t w) { return reinterpret_cast<char *>(w); }
template <class T> T *P(uintptr_t w) { return reinterpret_cast<T *>(w); }

DM_FUNC remote_fn[DM_FUNCTION_COUNT];

int ServerSetPrivilege(int privilege);

// A security-log entry under a user name the client chooses: only the login programs
// (trusted peers) may write one, or any local account could speak for any user.
int ServerSecurityLogEntry(const char *user, const char *text)
{
    if (!DM_PeerTrusted()) {
        DM_SecurityLog("entry for %s refused: client uid %u may not write entries of other users",
                       user ? user : "", DM_GetClientUid());
        return ERROR;
    }
    return DM_SecurityLogEntry(user, text);
}

// Taking a trap off the queue takes it from the trap senders: trusted peers only.
bool TrapFetchAllowed()
{
    if (DM_PeerTrusted())
        return true;
    DM_SecurityLog("trap fetch refused: client uid %u may not take traps", DM_GetClientUid());
    return false;
}

// The fixed entries; the entries of functions the engine does not have stay empty.
constexpr std::array<DM_FUNCTION, DM_FUNCTION_COUNT> BuildTable()
{
    std::array<DM_FUNCTION, DM_FUNCTION_COUNT> t{};
    const DM_ARG NAME = buf_min(MAX_NAME_LEN + 14), PATH = buf_min(MAX_PATH_LEN + 1);
    t[FID_DM_CreateInstance] = {[](const uintptr_t *a) { return DM_CreateInstance(S(a[0]), ENTITY_ID(a[1]), I(a[2])); },
                                3, {A_BUF, A_INT, A_INT}};
    t[FID_DM_AddInstanceAlias] = {[](const uintptr_t *a) { return DM_AddInstanceAlias(S(a[0]), S(a[1]), I(a[2])); },
                                  3, {A_BUF, A_BUF, A_INT}};
    t[FID_DM_ReplaceInstanceAlias] = {
        [](const uintptr_t *a) { return DM_ReplaceInstanceAlias(S(a[0]), S(a[1]), S(a[2])); }, 3, {A_BUF, A_BUF, A_BUF}};
    t[FID_DM_RemoveInstanceAlias] = {[](const uintptr_t *a) { return DM_RemoveInstanceAlias(S(a[0]), S(a[1])); }, 2,
                                     {A_BUF, A_BUF}};
    t[FID_DM_EntityFind] = {[](const uintptr_t *a) { return DM_EntityFind(S(a[0]), P<ENTITY_ID>(a[1])); }, 2,
                            {A_BUF, A_BUF4}};
    t[FID_DM_DeleteEntity] = {[](const uintptr_t *a) { return DM_DeleteEntity(ENTITY_ID(a[0])); }, 1, {A_INT}};
    t[FID_DM_GetEntityInstance] = {[](const uintptr_t *a) { return DM_GetEntityInstance(ENTITY_ID(a[0])); }, 1,
                                   {A_INT}};
    t[FID_DM_GetEntityName] = {[](const uintptr_t *a) { return DM_GetEntityName(ENTITY_ID(a[0]), C(a[1])); }, 2,
                               {A_INT, NAME}};
    t[FID_DM_GetEntityPath] = {[](const uintptr_t *a) { return DM_GetEntityPath(ENTITY_ID(a[0]), C(a[1])); }, 2,
                               {A_INT, PATH}};
    t[FID_DM_GetEntityInfo] = {[](const uintptr_t *a) { return DM_GetEntityInfo(ENTITY_ID(a[0]), C(a[1])); }, 2,
                               {A_INT, PATH}};
    t[FID_DM_GetEntityParent] = {
        [](const uintptr_t *a) { return DM_GetEntityParent(ENTITY_ID(a[0]), P<ENTITY_ID>(a[1])); }, 2, {A_INT, A_BUF4}};
    t[FID_DM_GetEntityFirstChild] = {[](const uintptr_t *a) {
                                         return DM_GetEntityFirstChild(ENTITY_ID(a[0]), P<ENTITY_ID>(a[1]),
                                                                       P<uint32_t>(a[2]));
                                     },
                                     3,
                                     {A_INT, A_BUF4, A_BUF4}};
    t[FID_DM_GetEntityNextChild] = {
        [](const uintptr_t *a) { return DM_GetEntityNextChild(uint32_t(a[0]), P<ENTITY_ID>(a[1])); }, 2,
        {A_INT, A_BUF4}};
    t[FID_DM_SetParam] = {[](const uintptr_t *a) { return DM_SetParam(S(a[0]), I(a[1]), P<void>(a[2]), uint32_t(a[3])); },
                          4, {A_BUF, A_INT, buf_of(1), A_INT}};
    t[FID_DM_GetParam] = {[](const uintptr_t *a) { return DM_GetParam(S(a[0]), I(a[1]), P<void>(a[2]), uint32_t(a[3])); },
                          4, {A_BUF, A_INT, buf_of(1), A_INT}};
    t[FID_DM_GetParamInfo] = {[](const uintptr_t *a) { return DM_GetParamInfo(S(a[0]), C(a[1])); }, 2, {A_BUF, PATH}};
    t[FID_DM_GetParamPath] = {
        [](const uintptr_t *a) { return DM_GetParamPath(ENTITY_ID(a[0]), S(a[1]), I(a[2]), C(a[3])); }, 4,
        {A_INT, A_BUF, A_INT, PATH}};
    t[FID_DM_GetParamName] = {[](const uintptr_t *a) {
                                  return DM_GetParamName(S(a[0]), P<ENTITY_ID>(a[1]), C(a[2]), P<int>(a[3]));
                              },
                              4,
                              {A_BUF, A_BUF4, NAME, A_BUF4}};
    t[FID_DM_GetFirstParam] = {[](const uintptr_t *a) {
                                   return DM_GetFirstParam(ENTITY_ID(a[0]), C(a[1]), P<int>(a[2]), P<uint32_t>(a[3]));
                               },
                               4,
                               {A_INT, NAME, A_BUF4, A_BUF4}};
    t[FID_DM_GetNextParam] = {
        [](const uintptr_t *a) { return DM_GetNextParam(uint32_t(a[0]), C(a[1]), P<int>(a[2])); }, 3,
        {A_INT, NAME, A_BUF4}};
    t[FID_DM_GetEntityFullName] = {[](const uintptr_t *a) { return DM_GetEntityFullName(ENTITY_ID(a[0]), C(a[1])); },
                                   2, {A_INT, buf_min(DM_FULL_NAME_LEN + 28)}};
    t[FID_DM_GetParamType] = {[](const uintptr_t *a) { return DM_GetParamType(S(a[0]), P<int>(a[1])); }, 2,
                              {A_BUF, A_BUF4}};
    t[FID_DM_GetParamSize] = {[](const uintptr_t *a) { return DM_GetParamSize(S(a[0]), P<int>(a[1])); }, 2,
                              {A_BUF, A_BUF4}};
    t[FID_DM_GetPrivilegeLevel] = {[](const uintptr_t *a) { return DM_GetPrivilegeLevel(uint32_t(a[0]), P<int>(a[1])); },
                                   2, {A_INT, A_BUF4}};
    t[FID_DM_AuthUser] = {[](const uintptr_t *a) { return DM_AuthUser(S(a[0]), S(a[1]), P<int>(a[2]), P<int>(a[3])); },
                          4, {A_BUF, A_BUF, A_BUF4, A_BUF4}};
    t[FID_DM_LoginUser] = {[](const uintptr_t *a) { return DM_LoginUser(S(a[0])); }, 1, {A_BUF}};
    t[FID_DM_SetUserCred] = {[](const uintptr_t *a) { return DM_SetUserCred(S(a[0]), I(a[1]), P<void>(a[2])); }, 3,
                             {A_BUF, A_INT, buf_of(1)}};
    t[FID_DM_GetUserCred] = {[](const uintptr_t *a) { return DM_GetUserCred(S(a[0]), I(a[1]), P<void>(a[2])); }, 3,
                             {A_BUF, A_INT, buf_of(1)}};
    t[FID_CMD_ExecCommand] = {[](const uintptr_t *a) { return CMD_ExecCommand(uint32_t(a[0]), S(a[1]), S(a[2])); }, 3,
                              {A_INT, A_BUF, A_BUF}};
    t[FID_CMD_GetFirstCommand] = {[](const uintptr_t *a) {
                                      return CMD_GetFirstCommand(uint32_t(a[0]), C(a[1]), C(a[2]), P<uint32_t>(a[3]));
                                  },
                                  4,
                                  {A_INT, NAME, PATH, A_BUF4}};
    t[FID_CMD_GetNextCommand] = {
        [](const uintptr_t *a) { return CMD_GetNextCommand(uint32_t(a[0]), C(a[1]), C(a[2])); }, 3, {A_INT, NAME, PATH}};
    t[FID_CMD_GetCmdOption] = {[](const uintptr_t *a) {
                                   return CMD_GetCmdOption(uint32_t(a[0]), S(a[1]), P<int>(a[2]), S(a[3]), C(a[4]));
                               },
                               5,
                               {A_INT, A_BUF, A_BUF4, A_BUF, PATH}};
    t[FID_CMD_IsCommand] = {[](const uintptr_t *a) { return CMD_IsCommand(uint32_t(a[0]), S(a[1])); }, 2,
                            {A_INT, A_BUF}};
    t[FID_DM_GetParamConfirmationText] = {
        [](const uintptr_t *a) { return DM_GetParamConfirmationText(S(a[0]), S(a[1]), C(a[2]), I(a[3])); }, 4,
        {A_BUF, A_BUF, buf_of(3), A_INT}};
    t[FID_CMD_GetCommandConfirmationText] = {[](const uintptr_t *a) {
                                                 return CMD_GetCommandConfirmationText(uint32_t(a[0]), S(a[1]), S(a[2]),
                                                                                       C(a[3]), I(a[4]));
                                             },
                                             5,
                                             {A_INT, A_BUF, A_BUF, buf_of(4), A_INT}};
    t[FID_DM_GetFirstDotParam] = {[](const uintptr_t *a) {
                                      return DM_GetFirstDotParam(ENTITY_ID(a[0]), S(a[1]), C(a[2]), P<uint32_t>(a[3]));
                                  },
                                  4,
                                  {A_INT, A_BUF, NAME, A_BUF4}};
    t[FID_DM_GetNextDotParam] = {[](const uintptr_t *a) { return DM_GetNextDotParam(uint32_t(a[0]), C(a[1])); }, 2,
                                 {A_INT, NAME}};
    t[FID_DM_GetNextVal] = {
        [](const uintptr_t *a) { return DM_GetNextVal(S(a[0]), I(a[1]), P<uint32_t>(a[2]), C(a[3])); }, 4,
        {A_BUF, A_INT, A_BUF4, buf_of(1)}};
    t[FID_DM_CanGet] = {[](const uintptr_t *a) { return DM_CanGet(ENTITY_ID(a[0]), S(a[1])); }, 2, {A_INT, A_BUF}};
    t[FID_DM_CanSet] = {[](const uintptr_t *a) { return DM_CanSet(ENTITY_ID(a[0]), S(a[1])); }, 2, {A_INT, A_BUF}};
    t[FID_DM_GetStrErr] = {[](const uintptr_t *a) { return DM_GetStrErr(I(a[0]), I(a[1]), C(a[2])); }, 3,
                           {A_INT, A_INT, buf_of(1)}};
    t[FID_DM_GetEnv] = {[](const uintptr_t *a) { return DM_GetEnv(S(a[0]), C(a[1])); }, 2, {A_BUF, buf_min(256)}};
    t[FID_DM_GetHostName] = {[](const uintptr_t *a) { return DM_GetHostName(C(a[0]), I(a[1])); }, 2,
                             {buf_of(1), A_INT}};
    t[FID_DM_IsParamEnum] = {[](const uintptr_t *a) { return DM_IsParamEnum(S(a[0]), P<uint32_t>(a[1])); }, 2,
                             {A_BUF, A_BUF4}};
    t[FID_DM_ConvertIntValToStr] = {
        [](const uintptr_t *a) { return DM_ConvertIntValToStr(S(a[0]), uint32_t(a[1]), I(a[2]), C(a[3])); }, 4,
        {A_BUF, A_INT, A_INT, buf_of(2)}};
    t[FID_DM_GetParamMinMax] = {[](const uintptr_t *a) {
                                    return DM_GetParamMinMax(S(a[0]), P<uint32_t>(a[1]), P<uint32_t>(a[2]),
                                                             P<uint32_t>(a[3]));
                                },
                                4, {A_BUF, A_BUF4, A_BUF4, A_BUF4}};
    t[FID_DM_EntityHidden] = {[](const uintptr_t *a) { return DM_EntityHidden(ENTITY_ID(a[0])); }, 1, {A_INT}};
    t[FID_DM_IntSet] = {[](const uintptr_t *a) { return DM_IntSet(S(a[0]), uint32_t(a[1]), uint32_t(a[2])); }, 3,
                        {A_BUF, A_INT, A_INT}};
    t[FID_DM_IntGet] = {[](const uintptr_t *a) { return DM_IntGet(S(a[0]), P<uint32_t>(a[1]), uint32_t(a[2])); }, 3,
                        {A_BUF, A_BUF4, A_INT}};
    t[FID_DM_BufferSet] = {
        [](const uintptr_t *a) { return DM_BufferSet(S(a[0]), I(a[1]), P<void>(a[2]), uint32_t(a[3])); }, 4,
        {A_BUF, A_INT, buf_of(1), A_INT}};
    t[FID_DM_BufferGet] = {
        [](const uintptr_t *a) { return DM_BufferGet(S(a[0]), I(a[1]), P<void>(a[2]), uint32_t(a[3])); }, 4,
        {A_BUF, A_INT, buf_of(1), A_INT}};
    t[FID_sDM_PMGet] = {[](const uintptr_t *a) { return sDM_PMGet(S(a[0]), I(a[1]), P<void>(a[2])); }, 3,
                        {A_BUF, A_INT, buf_of(1)}};
    t[FID_DM_PMGetIDF] = {[](const uintptr_t *a) { return DM_PMGetIDF(S(a[0]), P<uint32_t>(a[1])); }, 2,
                          {A_BUF, A_BUF4}};
    t[FID_DM_Nop] = {[](const uintptr_t *) { return DM_Nop(); }, 0, {}};
    t[FID_DM_SetPrivilege] = {[](const uintptr_t *a) { return ServerSetPrivilege(I(a[0])); }, 1, {A_INT}};
    t[FID_DM_SecurityLogLine] = {[](const uintptr_t *a) { return DM_SecurityLogLine(S(a[0])); }, 1, {A_BUF}};
    t[FID_DM_SetClientIp] = {[](const uintptr_t *a) { return DM_SetClientIp(S(a[0])); }, 1, {A_BUF}};
    t[FID_DM_SecurityLogEntry] = {[](const uintptr_t *a) { return ServerSecurityLogEntry(S(a[0]), S(a[1])); }, 2,
                                  {A_BUF, A_BUF}};
    return t;
}

// Built at compile time: services fill their entries from static constructors, which may
// run before any dynamic initialisation of this file.
constinit std::array<DM_FUNCTION, DM_FUNCTION_COUNT> dm_function = BuildTable();

// Entries that start-up services fill: how each is called, and its arguments.
const DM_FUNCTION remote_entries[] = {
    {[](const uintptr_t *a) {
         if (!TrapFetchAllowed())
             return ERROR;
         return reinterpret_cast<DM_GET_TRAP_FUNC>(remote_fn[FID_SM_GetTrap])(P<void>(a[0]), P<void>(a[1]),
                                                                               I(a[2]));
     },
     3,
     {buf_min(896), buf_of(2), A_INT}},
    {[](const uintptr_t *a) {
         return reinterpret_cast<DM_MULTI_MSG_FUNC>(remote_fn[FID_DM_HandleMultiMsg])(
             P<void>(a[0]), I(a[1]), P<uint32_t>(a[2]));
     },
     3,
     {buf_of(1), A_INT, A_BUF4}},
    {[](const uintptr_t *a) {
         return reinterpret_cast<DM_MULTI_MSG_CORE_FUNC>(remote_fn[FID_DM_HandleMultiMsgCore])(
             P<void>(a[0]), I(a[1]), P<uint32_t>(a[2]), I(a[3]), P<void>(a[4]));
     },
     5,
     {buf_of(1), A_INT, A_BUF4, A_INT, buf_of(3)}},
    {[](const uintptr_t *a) {
         if (!TrapFetchAllowed())
             return ERROR;
         return reinterpret_cast<DM_GET_TRAP_DATA_FUNC>(remote_fn[FID_SM_GetTrapAndData])(
             P<void>(a[0]), P<void>(a[1]), I(a[2]), P<void>(a[3]), I(a[4]));
     },
     5,
     {buf_min(896), buf_of(2), A_INT, buf_of(4), A_INT}},
};

const DM_FUNCTION *RemoteEntry(int id)
{
    switch (id) {
    case FID_SM_GetTrap: return &remote_entries[0];
    case FID_DM_HandleMultiMsg: return &remote_entries[1];
    case FID_DM_HandleMultiMsgCore: return &remote_entries[2];
    case FID_SM_GetTrapAndData: return &remote_entries[3];
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Connections

// One request's call context, zeroed for each request.
struct DM_CALL {
    uint32_t func_id;
    uint32_t param_count;
    uintptr_t args[VREX_MAX_PARAMS];
    uint32_t sizes[VREX_MAX_PARAMS];
    uint8_t kinds[VREX_MAX_PARAMS];
    std::unique_ptr<uint8_t[]> bufs[VREX_MAX_PARAMS];
    uint32_t alloc[VREX_MAX_PARAMS];
    int32_t retval;
    int32_t result;
    uint32_t total_len;
    uint32_t msg_id;
    uint32_t priority;
    uint32_t client_kind;
};

struct DM_CONN {
    int fd;
    uint64_t id;
    bool trusted;       // root or the daemon's own user: header claims are taken as sent
    uint32_t peer_uid;  // from the kernel
    int cap;            // highest privilege the peer may claim
    bool refusal_logged;
    int32_t last_ms;  // duration of the latest call, -1 before the first
    uint8_t buf[SERVER_BUFFER_SIZE];
};

thread_local DM_CONN *current_conn = nullptr;
std::atomic<uint64_t> conn_serial{0};
uid_t daemon_uid = 0, daemon_euid = 0;

int ServerSetPrivilege(int privilege)
{
    DM_CONN *c = current_conn;
    int cap = c != nullptr && !c->trusted ? c->cap : VREX_MAX_PRIVILEGE;
    if (privilege < 0)
        privilege = 0;
    if (privilege > cap) {
        if (c != nullptr && !c->refusal_logged) {
            log_err("dm_server: uid %u may not claim privilege %d, served at %d", c->peer_uid, privilege, cap);
            c->refusal_logged = true;
        }
        privilege = cap;
    }
    return DM_SetPrivilege(privilege);
}

// Receives up to n bytes, waiting for all of them; fewer only when the peer closed or the
// connection failed. -1 when the first receive fails.
ssize_t RecvAll(int fd, void *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, static_cast<uint8_t *>(p) + got, n - got, MSG_WAITALL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return got > 0 ? ssize_t(got) : r;
        got += size_t(r);
    }
    return ssize_t(got);
}

ssize_t SendAll(int fd, const void *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(fd, static_cast<const uint8_t *>(p) + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return done > 0 ? ssize_t(done) : r;
        done += size_t(r);
    }
    return ssize_t(done);
}

// Receives one request into the connection's buffer: its total length, or 0 when the
// framing fails and the connection ends.
uint32_t ReceiveRequest(DM_CONN *c)
{
    uint8_t *b = c->buf;
    ssize_t len = recv(c->fd, b, 4, MSG_PEEK);
    if (len <= 0) {
        DM_CHECK_LINE("len <= 0");
        return 0;
    }
    if (len < 4) {
        log_err("cannot read header");
        return 0;
    }
    int32_t size = int32_t(be_get32(b));
    if (size < int32_t(VREX_REQ_HEADER_MIN)) {
        log_err("wrong header size (%d)", size);
        return 0;
    }
    if (size > int32_t(SERVER_BUFFER_SIZE)) {
        log_err("msg header too big size=%d", size);
        return 0;
    }
    len = RecvAll(c->fd, b, size_t(size));
    if (len <= 0) {
        DM_CHECK_LINE("len <= 0");
        return 0;
    }
    if (len < size) {
        log_err("header too small len=%d, header_size=%d", int(len), size);
        return 0;
    }
    if (size >= 36 && be_get32(b + REQ_OFF_MAGIC) != VREX_MAGIC) {
        log_err("wrong message header");
        return 0;
    }
    uint32_t total = be_get32(b + REQ_OFF_TOTAL_LEN);
    if (total < uint32_t(size)) {
        DM_CHECK_LINE("msg->send_len < msg->size");
        return uint32_t(size);
    }
    if (total > SERVER_BUFFER_SIZE) {
        log_err("dm_server:wrong message length (%d)", int32_t(total));
        return 0;
    }
    if (total == uint32_t(size))
        return total;
    size_t rest = total - uint32_t(size);
    len = RecvAll(c->fd, b + size, rest);
    if (len <= 0) {
        DM_CHECK_LINE("len <= 0");
        return 0;
    }
    if (size_t(len) < rest) {
        log_err("recieved wrong size len=%d,expected=%d", int(len), int(rest));
        return 0;
    }
    return total;
}

void SetResult(DM_CALL *call, int code) { call->result = code; }

// Parameters of a received request, walked from the end of the header.
void ParseParams(const DM_CONN *c, uint32_t header_size, uint32_t count, DM_CALL *call)
{
    const uint8_t *b = c->buf;
    if (count > uint32_t(VREX_MAX_PARAMS)) {
        log_err("dm_server:too many parameters (%d)", int32_t(count));
        return SetResult(call, RES_TOO_MANY_PARAMS);
    }
    if (call->total_len < header_size) {
        log_err("dm_server:wrong message length (%d)", int32_t(call->total_len));
        return SetResult(call, RES_BAD_LENGTH);
    }
    const DM_FUNCTION &fn = dm_function[call->func_id];
    uint32_t off = header_size;
    for (uint32_t i = 0; i < count; i++) {
        if (off + VREX_PARAM_HEAD_SIZE > call->total_len) {
            log_err("dm_server:message incomplete len=%d", int32_t(call->total_len));
            return SetResult(call, RES_INCOMPLETE);
        }
        uint8_t kind = b[off];
        uint32_t size = be_get16(b + off + 1);
        const uint8_t *data = b + off + VREX_PARAM_HEAD_SIZE;
        if (kind <= PRM_IN && off + VREX_PARAM_HEAD_SIZE + size > call->total_len) {
            log_err("dm_server:message incomplete len=%d", int32_t(call->total_len));
            return SetResult(call, RES_INCOMPLETE);
        }
        if (size == 0) {
            log_err("dm_server: zero parameter encountered func=%d", int32_t(call->func_id));
            return SetResult(call, RES_ZERO_PARAM);
        }
        if (kind > PRM_OSTR) {
            log_err("dm_server:unknown parameter type %d", kind);
            return SetResult(call, RES_BAD_PARAM_KIND);
        }
        call->sizes[i] = size;
        call->kinds[i] = kind;
        call->param_count = i + 1;
        if (kind == PRM_INT) {
            if (size != 1 && size != 2 && size != 4) {
                log_err("wrong numeric size %d", int(size));
                return SetResult(call, RES_BAD_INT_SIZE);
            }
            uint32_t v = 0;
            for (uint32_t k = 0; k < size; k++)
                v = (v << 8) | data[k];
            call->args[i] = v;
        } else {
            uint32_t need = i < fn.nargs ? fn.args[i].min : 0;
            uint32_t alloc = std::max(size, need) + 1;
            call->bufs[i].reset(new (std::nothrow) uint8_t[alloc]());
            if (!call->bufs[i]) {
                DM_CHECK_LINE("buffer == NULL");
                return SetResult(call, RES_INCOMPLETE);
            }
            call->alloc[i] = alloc;
            if (kind == PRM_IO || kind == PRM_IN)
                std::memcpy(call->bufs[i].get(), data, size);
            call->args[i] = reinterpret_cast<uintptr_t>(call->bufs[i].get());
        }
        off += VREX_PARAM_HEAD_SIZE + (kind <= PRM_IN ? size : 0);
    }
}

// The parameters must be what the function takes: never fewer, an integer where it takes
// an integer, and every buffer at least as long as the integer that bounds it.
// The function works on host-order words; the client sends and reads them big-endian.
void SwapWords(DM_CALL *call, bool to_host)
{
    const DM_FUNCTION &fn = dm_function[call->func_id];
    for (uint32_t i = 0; i < fn.nargs && i < call->param_count; i++) {
        if (!fn.args[i].word || call->kinds[i] == PRM_INT || call->alloc[i] < 4)
            continue;
        uint8_t *p = call->bufs[i].get();
        uint32_t v;
        if (to_host) {
            v = be_get32(p);
            std::memcpy(p, &v, 4);
        } else {
            std::memcpy(&v, p, 4);
            be_put32(p, v);
        }
    }
}

void CheckArguments(DM_CALL *call)
{
    const DM_FUNCTION &fn = dm_function[call->func_id];
    if (call->param_count < fn.nargs) {
        log_err("dm_server:function %d takes %d parameters, got %d", int32_t(call->func_id), fn.nargs,
                int32_t(call->param_count));
        return SetResult(call, RES_BAD_PARAM_KIND);
    }
    for (uint32_t i = 0; i < fn.nargs; i++) {
        const DM_ARG &a = fn.args[i];
        bool ok = (call->kinds[i] != PRM_INT) == (a.buffer != 0);
        if (ok && a.buffer && a.size_arg >= 0)
            ok = call->kinds[a.size_arg] == PRM_INT && uint32_t(call->args[a.size_arg]) <= call->sizes[i];
        if (!ok) {
            log_err("dm_server:parameter %d does not fit function %d", int(i + 1), int32_t(call->func_id));
            return SetResult(call, RES_BAD_PARAM_KIND);
        }
    }
}

int SourceOfKind(uint32_t kind)
{
    switch (kind) {
    case CLIENT_CLI: return SRC_CLI;
    case CLIENT_WEB: return SRC_WEB;
    case CLIENT_REMOTE: return SRC_REMOTE_ENGINE;
    case CLIENT_SNMP:
    case CLIENT_SNMP2: return SRC_SNMP;
    case CLIENT_NMS: return SRC_NMS;
    default: return SRC_UNKNOWN_CLIENT;
    }
}

// The header checks, in their order; the first refusal that stops the checks leaves the
// later fields untaken.
void CheckRequest(DM_CONN *c, DM_CALL *call)
{
    VREX_REQ_HEADER h;
    uint32_t header_size = be_get32(c->buf);
    vrex_get_req_header(c->buf, header_size, &h);
    call->total_len = h.total_len;
    call->msg_id = h.msg_id;
    DM_SetMsgId(h.msg_id);
    DM_SetClientUid(c->trusted ? h.uid : c->peer_uid);
    if (h.func_id >= uint32_t(DM_FUNCTION_COUNT)) {
        log_err("dm_server:function %d not exist", int32_t(h.func_id));
        return SetResult(call, RES_NO_FUNCTION);
    }
    if (dm_function[h.func_id].call == nullptr) {
        log_err("dm_server:function %d not set", int32_t(h.func_id));
        return SetResult(call, RES_NO_FUNCTION);
    }
    call->func_id = h.func_id;
    if (h.privilege > uint32_t(VREX_MAX_PRIVILEGE)) {
        log_err("dm_server:bad privilege %d", int32_t(h.privilege));
        return SetResult(call, RES_BAD_PRIVILEGE);
    }
    int privilege = int(h.privilege);
    if (!c->trusted && privilege > c->cap) {
        if (!c->refusal_logged) {
            log_err("dm_server: uid %u may not claim privilege %d, served at %d", c->peer_uid, privilege, c->cap);
            c->refusal_logged = true;
        }
        privilege = c->cap;
    }
    DM_SetPrivilege(privilege);
    DM_SetSessionPrivilege(privilege);
    if (header_size >= 32) {
        if (h.priority > uint32_t(VREX_MAX_PRIORITY)) {
            log_err("dm_server:bad priority %d", int32_t(h.priority));
            SetResult(call, RES_BAD_PRIORITY);
        } else {
            call->priority = h.priority;
        }
    }
    if (header_size >= 40)
        call->client_kind = h.client_kind;
    ParseParams(c, header_size, h.param_count, call);
}

// The final reply: result code, return value, engine error code and the outputs.
void MessageReply(DM_CONN *c, DM_CALL *call)
{
    std::unique_ptr<uint8_t[]> session_reply(new (std::nothrow) uint8_t[SERVER_BUFFER_SIZE]);
    if (session_reply == nullptr) {
        DM_CHECK_LINE("session_reply == NULL");
        return;
    }
    uint8_t *r = session_reply.get();
    if (call->result == RES_OK) {
        for (uint32_t i = 0; i < call->param_count; i++) {
            if (call->kinds[i] == PRM_OSTR &&
                strnlen(reinterpret_cast<const char *>(call->bufs[i].get()), call->alloc[i]) + 1 > call->sizes[i]) {
                call->result = RES_OSTR_OVERFLOW;
                break;
            }
        }
    }
    VREX_REPLY_HEADER h = {REPLY_FINAL, VREX_MAGIC, DM_GetMsgId(), 0, 0, 0, uint32_t(DM_ErrnoGet())};
    uint32_t used = VREX_REPLY_HEADER_SIZE;
    if (call->result == RES_OK) {
        h.retval = uint32_t(call->retval);
        for (uint32_t i = 0; i < call->param_count; i++) {
            uint8_t kind = call->kinds[i];
            if (kind != PRM_IO && kind != PRM_OUT && kind != PRM_OSTR)
                continue;
            const uint8_t *out = call->bufs[i].get();
            uint32_t len = kind == PRM_OSTR ? uint32_t(strlen(reinterpret_cast<const char *>(out))) + 1 : call->sizes[i];
            if (used + len > SERVER_BUFFER_SIZE) {
                DM_CHECK_LINE("session->Length + Length > session->MaxLength");
                call->result = RES_REPLY_OVERFLOW;
                break;
            }
            std::memcpy(r + used, out, len);
            used += len;
        }
    }
    h.result = uint32_t(call->result);
    h.data_len = used - VREX_REPLY_HEADER_SIZE;
    vrex_put_reply_header(r, h);
    SendAll(c->fd, r, used);
}

void Trace(const char *fmt, int a, int b, int d = 0, int e = 0, int f = 0)
{
    DM_TRACE_FUNC trace = sDM_GetServerTrace();
    if (trace != nullptr)
        trace(fmt, a, b, d, e, f);
}

}  // namespace

// ---------------------------------------------------------------------------------------

uint64_t DM_GetConnectionId() { return current_conn != nullptr ? current_conn->id : 0; }

void DM_ServeConnection(int fd)
{
    DM_SetClientSocket(fd);
    std::unique_ptr<DM_CONN> conn(new (std::nothrow) DM_CONN);
    if (conn == nullptr) {
        DM_CHECK_LINE("buffer == NULL");
        close(fd);
        DM_SetClientSocket(0);
        return;
    }
    DM_CONN *c = conn.get();
    c->fd = fd;
    c->id = ++conn_serial;
    c->refusal_logged = false;
    c->last_ms = -1;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) {
        DM_CHECK_LINE("getsockopt(SO_PEERCRED) != 0");
        cred.uid = uid_t(-1);
        cred.gid = gid_t(-1);
    }
    c->peer_uid = cred.uid;
    c->trusted = cred.uid == 0 || cred.uid == daemon_uid || cred.uid == daemon_euid;
    c->cap = VREX_MAX_PRIVILEGE;
    if (!c->trusted) {
        // Only the four user groups carry a user privilege; the group mapping gives 4 to
        // any other group id, which must not let an ordinary local account act as tech.
        if (cred.gid >= 500 && cred.gid <= 503)
            DM_GetPrivilegeLevel(cred.gid, &c->cap);
        else
            c->cap = 0;
    }
    current_conn = c;

    DM_CTX_T *ctx = sDM_GetThreadCtx();
    for (;;) {
        DM_ErrnoSetForce(0);
        if (ReceiveRequest(c) == 0)
            break;
        DM_CALL call{};
        call.priority = VREX_DEFAULT_PRIORITY;
        CheckRequest(c, &call);
        Trace("%d:server: got message %d func=%d\n", fd, int32_t(call.msg_id), int32_t(be_get32(c->buf + REQ_OFF_FUNC_ID)));
        int source = SourceOfKind(call.client_kind);
        DM_SetSource(source);
        ctx->session.source = source;
        sDM_SetCurThreadPriority(int(call.priority));
        bool ran = false;
        if (call.result == RES_OK) {
            if (call.param_count > uint32_t(VREX_MAX_ARGS))
                call.result = RES_TEN_PARAMS;
            else
                CheckArguments(&call);
            if (call.result == RES_OK) {
                int32_t t0 = DM_GetTimeMs();
                SwapWords(&call, true);
                call.retval = dm_function[call.func_id].call(call.args);
                // XML a function left in the thread's buffer belongs to this request.
                DM_XMLFlush();
                SwapWords(&call, false);
                c->last_ms = DM_GetTimeMs() - t0;
                ran = true;
            }
        }
        MessageReply(c, &call);
        Trace("%d:server: reply message %d after %d ms invoke=%d result=%d\n", fd, int32_t(call.msg_id), c->last_ms,
              call.result, call.retval);
        if (ran && call.func_id == FID_DM_Nop)
            Trace("%d:keep alive #%d\n", fd, int32_t(call.msg_id));
    }
    sDM_ReleaseClientSessions(c->id);
    current_conn = nullptr;
    close(fd);
    DM_SetClientSocket(0);
    DM_FreeThreadBuffer();
}

void *DM_ServerHandler(void *arg)
{
    DM_ServeConnection(int(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void *DM_Server(void *)
{
    sDM_SetCurThreadPriority(36);
    unlink(unit_path("/tmp/vrex").c_str());
    // The socket is made under a private name and renamed into place once it listens, so
    // a client that finds "/tmp/vrex1" can always connect.
    std::string path = unit_path("/tmp/vrex1");
    std::string building = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (building.size() >= sizeof addr.sun_path) {
        log_err("cannot open socket !!");
        return nullptr;
    }
    std::memcpy(addr.sun_path, building.c_str(), building.size());
    socklen_t addr_len = socklen_t(offsetof(sockaddr_un, sun_path) + building.size());
    unlink(building.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), addr_len) != 0) {
        log_err("cannot open socket !!");
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    int err = chmod(building.c_str(), 0666);
    if (err == -1) {
        DM_CHECK_LINE("err == -1");
        close(fd);
        return nullptr;
    }
    err = listen(fd, 1);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        close(fd);
        return nullptr;
    }
    if (rename(building.c_str(), path.c_str()) != 0) {
        log_err("cannot open socket !!");
        unlink(building.c_str());
        close(fd);
        return nullptr;
    }
    for (;;) {
        int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn > 0) {
            pthread_t tid;
            if (DM_CreateThread(&tid, 35, DM_ServerHandler, reinterpret_cast<void *>(intptr_t(conn))) != 0)
                close(conn);
            continue;
        }
        log_err("accept fail on %s,fd=%d", strerror(errno), conn);
        DM_Delay(1);
    }
}

int DM_StartServer()
{
    daemon_uid = getuid();
    daemon_euid = geteuid();
    pthread_t tid;
    DM_CreateThread(&tid, 35, DM_Server, nullptr);
    return 0;
}

int DM_SetRemoteFunction(int id, DM_FUNC fn)
{
    DM_CHECK((id < 0) || (id >= DM_FUNCTION_COUNT), -1);
    const DM_FUNCTION *entry = RemoteEntry(id);
    if (dm_function[id].call != nullptr || entry == nullptr || fn == nullptr) {
        log_err("DM_SetRemoteFunction bad index %d", id);
        return -1;
    }
    remote_fn[id] = fn;
    dm_function[id] = *entry;
    return 0;
}

int DM_SendClientReply(uint32_t type, uint32_t flag, const void *data, uint32_t len)
{
    std::unique_ptr<uint8_t[]> msg(new (std::nothrow) uint8_t[VREX_REPLY_HEADER_SIZE + len]);
    DM_CHECK(msg == nullptr, -1);
    VREX_REPLY_HEADER h = {type, VREX_MAGIC, DM_GetMsgId(), len, 0, flag, 0};
    vrex_put_reply_header(msg.get(), h);
    if (len > 0)
        std::memcpy(msg.get() + VREX_REPLY_HEADER_SIZE, data, len);
    int fd = DM_GetClientSocket();
    if (fd == 0)
        return 0;
    ssize_t sent = SendAll(fd, msg.get(), VREX_REPLY_HEADER_SIZE + len);
    return sent == ssize_t(VREX_REPLY_HEADER_SIZE + len) ? 0 : -1;
}

int DM_GetLine(const char *prompt, int size, char *buf, int echo)
{
    if (prompt == nullptr)
        prompt = "";
    uint32_t plen = uint32_t(strlen(prompt)) + 1;
    std::unique_ptr<uint8_t[]> func_ret(new (std::nothrow) uint8_t[VREX_REPLY_HEADER_SIZE + plen]);
    if (func_ret == nullptr) {
        DM_CHECK_LINE("func_ret == NULL");
        return -1;
    }
    VREX_REPLY_HEADER h = {REPLY_INPUT, VREX_MAGIC, DM_GetMsgId(), plen, 0, uint32_t(echo), 0};
    vrex_put_reply_header(func_ret.get(), h);
    std::memcpy(func_ret.get() + VREX_REPLY_HEADER_SIZE, prompt, plen);
    int fd = DM_GetClientSocket();
    if (fd == 0)
        return 0;
    DM_CHECK(size < 0 || (size > 0 && buf == nullptr), -1);
    ssize_t len = SendAll(fd, func_ret.get(), VREX_REPLY_HEADER_SIZE + plen);
    if (len < ssize_t(VREX_REPLY_HEADER_SIZE + plen)) {
        DM_CHECK_LINE("len <= 0");
        return -1;
    }
    uint8_t word[4];
    if (RecvAll(fd, word, 4) < 4) {
        DM_CHECK_LINE("len <= 0");
        return -1;
    }
    uint32_t announced = be_get32(word);
    if (announced > uint32_t(size))
        log_err("line input larger then buffer %d>%d", int32_t(announced), size);
    uint32_t take = std::min(announced, uint32_t(size));
    if (take > 0 && RecvAll(fd, buf, take) < ssize_t(take)) {
        DM_CHECK_LINE("len <= 0");
        return -1;
    }
    uint32_t excess = announced - take;
    char sink[100];
    while (excess > 0) {
        ssize_t r = recv(fd, sink, std::min<uint32_t>(excess, sizeof sink), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        excess -= uint32_t(r);
    }
    return 0;
}

int DM_GetEnv(const char *name, char *value)
{
    const char *v = name != nullptr ? getenv(name) : nullptr;
    if (v == nullptr)
        return -1;
    snprintf(value, 256, "%s", v);
    return 0;
}

int DM_SetClientIp(const char *ip)
{
    in_addr addr{};
    if (ip == nullptr || inet_pton(AF_INET, ip, &addr) != 1) {
        log_err("invalid ip address %s", ip != nullptr ? ip : "");
        return -1;
    }
    uint32_t word = addr.s_addr;
    DM_SetClientAddr(&word);
    return 0;
}

int DM_PeerTrusted()
{
    DM_CONN *c = current_conn;
    return c == nullptr || c->trusted ? 1 : 0;
}
