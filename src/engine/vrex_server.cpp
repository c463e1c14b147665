// The local request server on "/tmp/vrex1" and the request table `dm_function`.
#include "engine/vrex.h"
#include "engine/client_output.h"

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
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <poll.h>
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
int ServerLogEntry(const char *user, const char *text);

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
    // A client's set refused for its value is told what the parameter takes.
    t[FID_DM_SetParam] = {[](const uintptr_t *a) {
                              int r = DM_SetParam(S(a[0]), I(a[1]), P<void>(a[2]), uint32_t(a[3]));
                              if (r == ERROR)
                                  DM_PrintSetRefusal(S(a[0]));
                              return r;
                          },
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
    t[FID_DM_GetParamConfirmationText] = {[](const uintptr_t *a) {
                                              int r = DM_GetParamConfirmationText(S(a[0]), S(a[1]), C(a[2]), I(a[3]));
                                              if (r == ERROR)
                                                  DM_PrintSetRefusal(S(a[0]));
                                              return r;
                                          },
                                          4,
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
    t[FID_DM_SecurityLogEntry] = {[](const uintptr_t *a) { return ServerLogEntry(S(a[0]), S(a[1])); }, 2,
                                  {A_BUF, A_BUF}};
    return t;
}

// Built at compile time: services fill their entries from static constructors, which may
// run before any dynamic initialisation of this file.
constinit std::array<DM_FUNCTION, DM_FUNCTION_COUNT> dm_function = BuildTable();

// Entries that start-up services fill: how each is called, and its arguments.
const DM_FUNCTION remote_entries[] = {
    {[](const uintptr_t *a) {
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
    bool remote;        // relayed from another unit's engine (see BecomeRemote)
    uint32_t peer_uid;  // from the kernel
    int cap;            // highest privilege the peer may claim
    int rank;           // what the request table's policies are checked against
    bool refusal_logged;
    int32_t last_ms;  // duration of the latest call, -1 before the first
    // Output of the request being served, kept while the thread holds the global lock so a
    // client that does not read cannot hold up the engine; sent once the lock is given up.
    std::string pending;
    bool output_cut;  // the pending output passed its limit: the rest of the request's is dropped
    uint8_t buf[SERVER_BUFFER_SIZE];    // the request being served
    uint8_t in[SERVER_BUFFER_SIZE];     // what the client sent past it, for the next requests
    uint32_t in_len;
    uint8_t reply[SERVER_BUFFER_SIZE];  // the final reply of the request being served
};

thread_local DM_CONN *current_conn = nullptr;
thread_local int current_func = -1;  // the function of the request being served
std::atomic<uint64_t> conn_serial{0};
uid_t daemon_uid = 0, daemon_euid = 0;

// What a client's malformed requests write: each line once a minute for each account, the
// others of that minute counted, so that no client fills the log by sending garbage.
uint32_t current_uid() { return current_conn != nullptr ? current_conn->peer_uid : 0; }
#define REQUEST_LINE_OF(uid, ...) LOG_REPEATED_FOR(LOG_USER | LOG_ERR, uid, __VA_ARGS__)
#define REQUEST_LINE(c, ...) REQUEST_LINE_OF((c)->peer_uid, __VA_ARGS__)

// ---------------------------------------------------------------------------------------
// Who may call each function of the table.
//
// A peer's rank: trusted peers (root and the daemon's own user) rank above every user;
// another unit's engine, relayed by the unit's remote engine daemon, ranks below them and
// above every user; an account of one of the four user groups ranks at its group's
// privilege; any other account ranks below them all.
constexpr int RANK_NONE = -1;
constexpr int RANK_VIEWER = VIEWER_USER_LVL;
constexpr int RANK_REMOTE = TECH_USER_LVL + 1;
constexpr int RANK_TRUSTED = TECH_USER_LVL + 2;
// What another unit's request may claim: the full access its own engine threads run at.
// The internal level is for this unit's own login path.
constexpr int REMOTE_PRIVILEGE_MAX = VREX_MAX_PRIVILEGE - 1;

// An extra check of an untrusted peer's arguments: nullptr when they may pass, else why not.
typedef const char *(*DM_ARG_RULE)(DM_CONN *c, const DM_CALL *call);

struct DM_POLICY {
    const char *name;
    int8_t min_rank;   // lowest rank that may call the function
    int8_t flags_arg;  // the access-flags argument of a set, -1 none
    DM_ARG_RULE rule;  // none: any arguments
};

// A set from an untrusted peer is a user's set: the default flags (every step), or only
// the value check.
constexpr uint32_t UNTRUSTED_SET_FLAGS = DO_TEST;

// The shell's own settings are all of the daemon's environment a user may read.
const char *EnvRule(DM_CONN *, const DM_CALL *call)
{
    static const char *const shell_names[] = {"TMOUT", "DPROMPT", "SECONDARY_SHELL"};
    const char *name = S(call->args[0]);
    for (const char *n : shell_names)
        if (std::strcmp(name, n) == 0)
            return nullptr;
    return "may read only the shell's variables";
}

// The session's user name shows in every log line of the connection: a user names itself.
// Another unit names the user its own engine serves.
const char *LoginRule(DM_CONN *c, const DM_CALL *call)
{
    char own[MAX_NAME_LEN] = {};
    if (c->remote ||
        (DM_GetUserNameByUid(c->peer_uid, own, sizeof own) == OK && std::strcmp(own, S(call->args[0])) == 0))
        return nullptr;
    return "may name only its own account";
}

int ServerLogEntry(const char *user, const char *text)
{
    DM_SessionCtx session;
    sDM_SaveSessionCtx(&session);
    sDM_NoteLoginAddress(user, session.client_addr);
    return DM_SecurityLogEntry(user, text);
}

// A session's client address is in every log line of the connection: a user's session
// takes only an address its own login came from (as the login path reported it). Another
// unit tells the address of the user its own engine serves.
const char *ClientIpRule(DM_CONN *c, const DM_CALL *call)
{
    if (c->remote)
        return nullptr;
    char own[MAX_NAME_LEN] = {};
    in_addr addr{};
    if (inet_pton(AF_INET, S(call->args[0]), &addr) != 1)
        return nullptr;  // refused by the function itself
    if (DM_GetUserNameByUid(c->peer_uid, own, sizeof own) == OK && sDM_LoginAddressKnown(own, addr.s_addr))
        return nullptr;
    return "may take only an address its login came from";
}

constexpr std::array<DM_POLICY, DM_FUNCTION_COUNT> BuildPolicy()
{
    std::array<DM_POLICY, DM_FUNCTION_COUNT> t{};
    for (DM_POLICY &p : t)
        p = {"", RANK_VIEWER, -1, nullptr};
    auto name = [&t](int id, const char *n, int8_t rank = RANK_VIEWER) { t[id] = {n, rank, -1, nullptr}; };
    // Changes to the tree, password checks, credentials, traps, lines and entries of the
    // security log; other units' batches (which carry their own set flags) come relayed.
    name(FID_DM_CreateInstance, "DM_CreateInstance", RANK_TRUSTED);
    name(FID_DM_AddInstanceAlias, "DM_AddInstanceAlias", RANK_TRUSTED);
    name(FID_DM_ReplaceInstanceAlias, "DM_ReplaceInstanceAlias", RANK_TRUSTED);
    name(FID_DM_RemoveInstanceAlias, "DM_RemoveInstanceAlias", RANK_TRUSTED);
    name(FID_DM_DeleteEntity, "DM_DeleteEntity", RANK_TRUSTED);
    name(FID_DM_AuthUser, "DM_AuthUser", RANK_TRUSTED);
    name(FID_SM_GetTrap, "SM_GetTrap", RANK_TRUSTED);
    name(FID_DM_HandleMultiMsg, "DM_HandleMultiMsg", RANK_REMOTE);
    name(FID_DM_HandleMultiMsgCore, "DM_HandleMultiMsgCore", RANK_REMOTE);
    name(FID_SM_GetTrapAndData, "SM_GetTrapAndData", RANK_TRUSTED);
    name(FID_DM_SecurityLogEntry, "DM_SecurityLogEntry", RANK_TRUSTED);
    name(FID_DM_SecurityLogLine, "DM_SecurityLogLine", RANK_TRUSTED);
    name(FID_DM_SetUserCred, "DM_SetUserCred", RANK_TRUSTED);
    name(FID_DM_GetUserCred, "DM_GetUserCred", RANK_TRUSTED);
    // What any local account may ask: nothing of the tree.
    name(FID_DM_GetPrivilegeLevel, "DM_GetPrivilegeLevel", RANK_NONE);
    name(FID_DM_GetStrErr, "DM_GetStrErr", RANK_NONE);
    name(FID_DM_GetHostName, "DM_GetHostName", RANK_NONE);
    name(FID_DM_Nop, "DM_Nop", RANK_NONE);
    name(FID_DM_SetPrivilege, "DM_SetPrivilege", RANK_NONE);
    // Everything else serves the user groups, each user at its own privilege.
    name(FID_DM_EntityFind, "DM_EntityFind");
    name(FID_DM_GetEntityInstance, "DM_GetEntityInstance");
    name(FID_DM_GetEntityName, "DM_GetEntityName");
    name(FID_DM_GetEntityPath, "DM_GetEntityPath");
    name(FID_DM_GetEntityInfo, "DM_GetEntityInfo");
    name(FID_DM_GetEntityParent, "DM_GetEntityParent");
    name(FID_DM_GetEntityFirstChild, "DM_GetEntityFirstChild");
    name(FID_DM_GetEntityNextChild, "DM_GetEntityNextChild");
    name(FID_DM_GetParam, "DM_GetParam");
    name(FID_DM_GetParamInfo, "DM_GetParamInfo");
    name(FID_DM_GetParamPath, "DM_GetParamPath");
    name(FID_DM_GetParamName, "DM_GetParamName");
    name(FID_DM_GetFirstParam, "DM_GetFirstParam");
    name(FID_DM_GetNextParam, "DM_GetNextParam");
    name(FID_DM_GetEntityFullName, "DM_GetEntityFullName");
    name(FID_DM_IsParamEnum, "DM_IsParamEnum");
    name(FID_DM_ConvertIntValToStr, "DM_ConvertIntValToStr");
    name(FID_DM_GetParamType, "DM_GetParamType");
    name(FID_DM_GetParamMinMax, "DM_GetParamMinMax");
    name(FID_DM_GetParamSize, "DM_GetParamSize");
    name(FID_CMD_ExecCommand, "CMD_ExecCommand");
    name(FID_CMD_GetFirstCommand, "CMD_GetFirstCommand");
    name(FID_CMD_GetNextCommand, "CMD_GetNextCommand");
    name(FID_DM_GetFirstDotParam, "DM_GetFirstDotParam");
    name(FID_DM_GetNextDotParam, "DM_GetNextDotParam");
    name(FID_CMD_GetCmdOption, "CMD_GetCmdOption");
    name(FID_CMD_IsCommand, "CMD_IsCommand");
    name(FID_DM_GetNextVal, "DM_GetNextVal");
    name(FID_DM_EntityHidden, "DM_EntityHidden");
    name(FID_DM_CanGet, "DM_CanGet");
    name(FID_DM_CanSet, "DM_CanSet");
    name(FID_DM_GetParamConfirmationText, "DM_GetParamConfirmationText");
    name(FID_CMD_GetCommandConfirmationText, "CMD_GetCommandConfirmationText");
    name(FID_DM_IntGet, "DM_IntGet");
    name(FID_sDM_PMGet, "sDM_PMGet");
    name(FID_DM_PMGetIDF, "DM_PMGetIDF");
    name(FID_DM_BufferGet, "DM_BufferGet");
    t[FID_DM_SetClientIp] = {"DM_SetClientIp", RANK_VIEWER, -1, ClientIpRule};
    t[FID_DM_GetEnv] = {"DM_GetEnv", RANK_VIEWER, -1, EnvRule};
    t[FID_DM_LoginUser] = {"DM_LoginUser", RANK_VIEWER, -1, LoginRule};
    t[FID_DM_SetParam] = {"DM_SetParam", RANK_VIEWER, 3, nullptr};
    t[FID_DM_IntSet] = {"DM_IntSet", RANK_VIEWER, 2, nullptr};
    t[FID_DM_BufferSet] = {"DM_BufferSet", RANK_VIEWER, 3, nullptr};
    return t;
}

constexpr std::array<DM_POLICY, DM_FUNCTION_COUNT> dm_policy = BuildPolicy();

// Logs a refused call in the security log under the peer's account, and then in the
// daemon's log: at most once a minute for the account, the rest counted.
void LogRefusal(uint32_t func_id, const char *why)
{
    if (sDM_SecurityLogRefusal("%s refused: %s", dm_policy[func_id].name, why) == 1)
        log_err("dm_server:function %d refused for uid %u: %s", int32_t(func_id), DM_GetClientUid(), why);
}

// Before the arguments are looked at: may this peer call the function at all?
bool RankPermits(DM_CONN *c, uint32_t func_id)
{
    const DM_POLICY &p = dm_policy[func_id];
    if (c->rank >= p.min_rank)
        return true;
    LogRefusal(func_id, p.min_rank == RANK_TRUSTED ? "trusted peers only"
                        : p.min_rank == RANK_REMOTE ? "other units only"
                                                    : "the account is in no user group");
    return false;
}

// With the arguments checked: what an untrusted peer passes must be what a user may (the
// set flags of another unit's engine are its own).
bool ArgumentsPermit(DM_CONN *c, const DM_CALL *call)
{
    if (c->trusted)
        return true;
    const DM_POLICY &p = dm_policy[call->func_id];
    const char *why = nullptr;
    char text[64];
    if (!c->remote && p.flags_arg >= 0 && (uint32_t(call->args[p.flags_arg]) & ~UNTRUSTED_SET_FLAGS) != 0) {
        snprintf(text, sizeof text, "set flags 0x%x are not a user's", unsigned(uint32_t(call->args[p.flags_arg])));
        why = text;
    } else if (p.rule != nullptr) {
        why = p.rule(c, call);
    }
    if (why == nullptr)
        return true;
    LogRefusal(call->func_id, why);
    return false;
}

// A trusted peer that sends a request of another unit's engine (the unit's remote engine
// daemon, which then relays that unit's requests byte for byte) gives the connection to
// that unit: from the next request on it is held to what another unit may do.
void BecomeRemote(DM_CONN *c)
{
    c->trusted = false;
    c->remote = true;
    c->cap = REMOTE_PRIVILEGE_MAX;
    c->rank = RANK_REMOTE;
}

int ServerSetPrivilege(int privilege)
{
    DM_CONN *c = current_conn;
    int cap = c != nullptr && !c->trusted ? c->cap : VREX_MAX_PRIVILEGE;
    if (privilege < 0)
        privilege = 0;
    if (privilege > cap) {
        if (c != nullptr && !c->refusal_logged) {
            REQUEST_LINE(c, "dm_server: uid %u may not claim privilege %d, served at %d", c->peer_uid, privilege, cap);
            c->refusal_logged = true;
        }
        privilege = cap;
    }
    return DM_SetPrivilege(privilege);
}

// The rest of a request whose first bytes came must follow within this time (engine ms),
// or the connection ends: a client that sends part of a request and nothing more does not
// keep its thread for ever. Idle connections between requests are not timed.
constexpr uint32_t REQUEST_REST_MS = 10000;

// Receives up to n bytes, waiting for all of them (at most limit_ms engine ms unless 0);
// fewer only when the peer closed, the connection failed or the time ran out (errno
// ETIMEDOUT). -1 when the first receive fails.
ssize_t RecvAll(int fd, void *p, size_t n, uint32_t limit_ms = 0)
{
    size_t got = 0;
    errno = 0;
    // What has come is taken at once; the clock and the wait only when the rest has not.
    bool waited = false;
    uint32_t start = 0;
    while (got < n) {
        ssize_t r = recv(fd, static_cast<uint8_t *>(p) + got, n - got, limit_ms != 0 ? MSG_DONTWAIT : MSG_WAITALL);
        if (r > 0) {
            got += size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && limit_ms != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waited)
                start = uint32_t(DM_GetTimeMs());
            waited = true;
            if (DM_ElapsedMs(start) >= limit_ms) {
                errno = ETIMEDOUT;
                return ssize_t(got);
            }
            pollfd pfd = {fd, POLLIN, 0};
            poll(&pfd, 1, 50);
            continue;
        }
        return got > 0 ? ssize_t(got) : r;
    }
    return ssize_t(got);
}

// Receives n bytes of the answer to a prompt: first what the client sent ahead of the prompt,
// which waits in the input of the connection this thread serves, then from the socket.
ssize_t RecvAnswer(int fd, void *p, size_t n)
{
    DM_CONN *c = current_conn;
    size_t got = 0;
    if (c != nullptr && c->fd == fd && c->in_len > 0) {
        got = std::min<size_t>(n, c->in_len);
        std::memcpy(p, c->in, got);
        c->in_len -= uint32_t(got);
        std::memmove(c->in, c->in + got, c->in_len);
    }
    if (got == n)
        return ssize_t(got);
    ssize_t r = RecvAll(fd, static_cast<uint8_t *>(p) + got, n - got);
    return r > 0 ? ssize_t(got) + r : got > 0 ? ssize_t(got) : r;
}

// A request cut short by the time limit: logged, and the connection ends.
bool RequestTimedOut(ssize_t len, size_t want)
{
    if (len < 0 || size_t(len) >= want || errno != ETIMEDOUT)
        return false;
    REQUEST_LINE_OF(current_uid(), "dm_server: request incomplete after %u ms (%d of %d bytes): connection ended",
                    REQUEST_REST_MS, int(len), int(want));
    return true;
}

// ---------------------------------------------------------------------------------------
// How many connections untrusted peers hold: at most PEER_CONN_MAX for one uid and
// UNTRUSTED_CONN_MAX for all, so no local account can take the daemon's descriptors or
// threads. Trusted peers are always let in.

constexpr int PEER_CONN_MAX = 32;
constexpr int UNTRUSTED_CONN_MAX = 256;

std::mutex conn_count_mutex;
std::map<uint32_t, int> conn_per_uid;  // guarded by conn_count_mutex
int untrusted_conns = 0;               // guarded by conn_count_mutex

bool PeerTrusted(uid_t uid) { return uid == 0 || uid == daemon_uid || uid == daemon_euid; }

bool PeerCred(int fd, ucred *cred)
{
    socklen_t cred_len = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &cred_len) == 0;
}

bool TakeConnection(uint32_t uid, int *open_now, int *all_now)
{
    std::lock_guard<std::mutex> g(conn_count_mutex);
    int &n = conn_per_uid[uid];
    *open_now = n;
    *all_now = untrusted_conns;
    if (n >= PEER_CONN_MAX || untrusted_conns >= UNTRUSTED_CONN_MAX) {
        if (n == 0)
            conn_per_uid.erase(uid);
        return false;
    }
    n++;
    untrusted_conns++;
    return true;
}

void ReleaseConnection(uint32_t uid)
{
    std::lock_guard<std::mutex> g(conn_count_mutex);
    auto it = conn_per_uid.find(uid);
    if (it == conn_per_uid.end())
        return;
    if (--it->second <= 0)
        conn_per_uid.erase(it);
    untrusted_conns--;
}

// ---------------------------------------------------------------------------------------
// Output to clients

// A request's output kept while its thread holds the global lock may grow this far; beyond
// it the rest of the request's output is dropped.
constexpr size_t PENDING_OUTPUT_MAX = size_t(16) << 20;
// A thread that holds the global lock and is not the client's serving thread waits this
// long for the client to take its output, then gives the client up.
constexpr int LOCKED_WRITE_WAIT_MS = 200;

// Writes all of buf, waiting as long as the client takes; the count written. A client
// descriptor that is no socket (a test's pipe) is written as a file.
ssize_t WriteAll(int fd, const void *buf, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Writes all of buf within wait_ms; a client that has not taken it all by then loses its
// connection, since what it got ends inside a reply.
ssize_t WriteBounded(int fd, const void *buf, size_t len, int wait_ms)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    const uint32_t start = uint32_t(DM_GetTimeMs());
    while (done < len) {
        ssize_t n = send(fd, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            return WriteAll(fd, p + done, len - done) + ssize_t(done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        uint32_t waited = DM_ElapsedMs(start);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || waited >= uint32_t(wait_ms))
            break;
        pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, int(uint32_t(wait_ms) - waited));
    }
    if (done < len) {
        REQUEST_LINE_OF(current_uid(), "dm_server: client fd=%d took no output for %d ms: connection ended", fd,
                        wait_ms);
        shutdown(fd, SHUT_RDWR);
    }
    return ssize_t(done);
}

// Sends what the connection's request printed while it held the global lock.
bool FlushPending(DM_CONN *c)
{
    if (c->pending.empty())
        return true;
    bool ok = WriteAll(c->fd, c->pending.data(), c->pending.size()) == ssize_t(c->pending.size());
    std::string().swap(c->pending);
    return ok;
}

// Whether a receive that came short ended because the client went away (it closed or reset
// the connection), not by a fault of the connection.
bool ClientLeft(ssize_t len) { return len >= 0 ? errno != ETIMEDOUT : errno == ECONNRESET || errno == EPIPE; }

// A client leaving between requests is how a connection ends: nothing is logged. One that
// leaves in the middle of a request gets the receive's line once, at debug level: there is
// nothing to act on. Any other failed receive is a fault of the connection.
#define DM_CUT_LINE(left, ...)                                                     \
    do {                                                                           \
        if (left)                                                                  \
            LOG_REPEATED_FOR(LOG_USER | LOG_DEBUG, current_uid(), __VA_ARGS__);    \
        else                                                                       \
            LOG_REPEATED_FOR(LOG_USER | LOG_ERR, current_uid(), __VA_ARGS__);      \
    } while (0)
#define DM_CUT_CHECK(left, text) \
    DM_CUT_LINE(left, "(%s) in %s at %s line %d", text, log_source_name(DM_LOG_FILE), __func__, __LINE__)

// Fills the connection's input to `want` bytes, waiting the rest time for what has not come;
// false after the line of a receive cut short. body_start: where the request's body starts
// (0: the header is being filled).
bool FillInput(DM_CONN *c, uint32_t want, uint32_t body_start)
{
    if (c->in_len >= want)
        return true;
    ssize_t len = RecvAll(c->fd, c->in + c->in_len, want - c->in_len, REQUEST_REST_MS);
    bool left = ClientLeft(len);
    if (len > 0)
        c->in_len += uint32_t(len);
    // The time-out names what came of the part (the header, or the body) against its size.
    if (c->in_len < want && errno == ETIMEDOUT) {
        RequestTimedOut(ssize_t(c->in_len - body_start), want - body_start);
        return false;
    }
    if (c->in_len >= want)
        return true;
    if (body_start == 0)
        DM_CUT_LINE(left, "header too small len=%d, header_size=%d", int(c->in_len), int(want));
    else if (c->in_len == body_start)
        DM_CUT_CHECK(left, "len <= 0");
    else
        DM_CUT_LINE(left, "recieved wrong size len=%d,expected=%d", int(c->in_len - body_start),
                    int(want - body_start));
    return false;
}

// Receives one request into the connection's buffer: its total length, or 0 when the
// framing fails and the connection ends. Whatever the client has sent is taken in one
// receive; bytes past the request wait in the input for the next one.
uint32_t ReceiveRequest(DM_CONN *c)
{
    if (c->in_len == 0) {
        errno = 0;
        ssize_t len;
        do
            len = recv(c->fd, c->in, sizeof c->in, 0);
        while (len < 0 && errno == EINTR);
        if (len <= 0) {
            if (!ClientLeft(len))
                DM_CHECK_LINE("len <= 0");
            return 0;
        }
        c->in_len = uint32_t(len);
    }
    // A header's size word may come in pieces: its rest is waited for as the rest of a request.
    if (c->in_len < 4) {
        ssize_t len = RecvAll(c->fd, c->in + c->in_len, 4 - c->in_len, REQUEST_REST_MS);
        bool left = ClientLeft(len);
        if (len > 0)
            c->in_len += uint32_t(len);
        if (c->in_len < 4) {
            DM_CUT_LINE(left, "cannot read header");
            return 0;
        }
    }
    int32_t size = int32_t(be_get32(c->in));
    if (size < int32_t(VREX_REQ_HEADER_MIN)) {
        REQUEST_LINE(c, "wrong header size (%d)", size);
        return 0;
    }
    if (size > int32_t(SERVER_BUFFER_SIZE)) {
        REQUEST_LINE(c, "msg header too big size=%d", size);
        return 0;
    }
    if (!FillInput(c, uint32_t(size), 0))
        return 0;
    if (size >= 36 && be_get32(c->in + REQ_OFF_MAGIC) != VREX_MAGIC) {
        REQUEST_LINE(c, "wrong message header");
        return 0;
    }
    uint32_t total = be_get32(c->in + REQ_OFF_TOTAL_LEN);
    if (total < uint32_t(size)) {
        DM_CHECK_LINE("msg->send_len < msg->size");
        total = uint32_t(size);
    } else if (total > SERVER_BUFFER_SIZE) {
        REQUEST_LINE(c, "dm_server:wrong message length (%d)", int32_t(total));
        return 0;
    } else if (!FillInput(c, total, uint32_t(size))) {
        return 0;
    }
    std::memcpy(c->buf, c->in, total);
    c->in_len -= total;
    std::memmove(c->in, c->in + total, c->in_len);
    return total;
}

void SetResult(DM_CALL *call, int code) { call->result = code; }

// Parameters of a received request, walked from the end of the header.
void ParseParams(const DM_CONN *c, uint32_t header_size, uint32_t count, DM_CALL *call)
{
    const uint8_t *b = c->buf;
    if (count > uint32_t(VREX_MAX_PARAMS)) {
        REQUEST_LINE(c, "dm_server:too many parameters (%d)", int32_t(count));
        return SetResult(call, RES_TOO_MANY_PARAMS);
    }
    if (call->total_len < header_size) {
        REQUEST_LINE(c, "dm_server:wrong message length (%d)", int32_t(call->total_len));
        return SetResult(call, RES_BAD_LENGTH);
    }
    const DM_FUNCTION &fn = dm_function[call->func_id];
    uint32_t off = header_size;
    for (uint32_t i = 0; i < count; i++) {
        if (off + VREX_PARAM_HEAD_SIZE > call->total_len) {
            REQUEST_LINE(c, "dm_server:message incomplete len=%d", int32_t(call->total_len));
            return SetResult(call, RES_INCOMPLETE);
        }
        uint8_t kind = b[off];
        uint32_t size = be_get16(b + off + 1);
        const uint8_t *data = b + off + VREX_PARAM_HEAD_SIZE;
        if (kind <= PRM_IN && off + VREX_PARAM_HEAD_SIZE + size > call->total_len) {
            REQUEST_LINE(c, "dm_server:message incomplete len=%d", int32_t(call->total_len));
            return SetResult(call, RES_INCOMPLETE);
        }
        if (size == 0) {
            REQUEST_LINE(c, "dm_server: zero parameter encountered func=%d", int32_t(call->func_id));
            return SetResult(call, RES_ZERO_PARAM);
        }
        if (kind > PRM_OSTR) {
            REQUEST_LINE(c, "dm_server:unknown parameter type %d", kind);
            return SetResult(call, RES_BAD_PARAM_KIND);
        }
        call->sizes[i] = size;
        call->kinds[i] = kind;
        call->param_count = i + 1;
        if (kind == PRM_INT) {
            if (size != 1 && size != 2 && size != 4) {
                REQUEST_LINE(c, "wrong numeric size %d", int(size));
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
        REQUEST_LINE_OF(DM_GetClientUid(), "dm_server:function %d takes %d parameters, got %d",
                        int32_t(call->func_id), fn.nargs, int32_t(call->param_count));
        return SetResult(call, RES_BAD_PARAM_KIND);
    }
    for (uint32_t i = 0; i < fn.nargs; i++) {
        const DM_ARG &a = fn.args[i];
        bool ok = (call->kinds[i] != PRM_INT) == (a.buffer != 0);
        if (ok && a.buffer && a.size_arg >= 0)
            ok = call->kinds[a.size_arg] == PRM_INT && uint32_t(call->args[a.size_arg]) <= call->sizes[i];
        if (!ok) {
            REQUEST_LINE_OF(DM_GetClientUid(), "dm_server:parameter %d does not fit function %d", int(i + 1),
                            int32_t(call->func_id));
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

// The request source of a client kind, as far as the engine can vouch for it. The kind is the
// client's own word: only a trusted peer's (the back ends, the agents, the shell run by root)
// is taken. A peer that is not trusted is a local account's client, the shell as far as the
// logs know, whatever front end it names; another unit's engine (the connection its remote
// engine daemon relays) is that unit.
int SourceOfKind(const DM_CONN *c, uint32_t kind)
{
    if (c->trusted)
        return SourceOfKind(kind);
    return c->remote && kind == CLIENT_REMOTE ? SRC_REMOTE_ENGINE : SRC_CLI;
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
    // A local account is the account the kernel names; another unit names its own user.
    DM_SetClientUid(c->trusted || c->remote ? h.uid : c->peer_uid);
    if (h.func_id >= uint32_t(DM_FUNCTION_COUNT)) {
        REQUEST_LINE(c, "dm_server:function %d not exist", int32_t(h.func_id));
        return SetResult(call, RES_NO_FUNCTION);
    }
    if (dm_function[h.func_id].call == nullptr) {
        REQUEST_LINE(c, "dm_server:function %d not set", int32_t(h.func_id));
        return SetResult(call, RES_NO_FUNCTION);
    }
    call->func_id = h.func_id;
    if (h.privilege > uint32_t(VREX_MAX_PRIVILEGE)) {
        REQUEST_LINE(c, "dm_server:bad privilege %d", int32_t(h.privilege));
        return SetResult(call, RES_BAD_PRIVILEGE);
    }
    int privilege = int(h.privilege);
    if (!c->trusted && privilege > c->cap) {
        if (!c->refusal_logged) {
            REQUEST_LINE(c, "dm_server: uid %u may not claim privilege %d, served at %d", c->peer_uid, privilege,
                         c->cap);
            c->refusal_logged = true;
        }
        privilege = c->cap;
    }
    DM_SetPrivilege(privilege);
    DM_SetSessionPrivilege(privilege);
    if (header_size >= 32) {
        if (h.priority > uint32_t(VREX_MAX_PRIORITY)) {
            REQUEST_LINE(c, "dm_server:bad priority %d", int32_t(h.priority));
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
    uint8_t *r = c->reply;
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
    WriteAll(c->fd, r, used);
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

namespace {
constexpr int CONN_CLOSE_HOOKS = 4;
std::atomic<DM_CONN_CLOSE_HOOK> conn_close_hooks[CONN_CLOSE_HOOKS];
}  // namespace

int DM_AddConnectionCloseHook(DM_CONN_CLOSE_HOOK hook)
{
    DM_CHECK(hook == NULL, ERROR);
    for (auto &slot : conn_close_hooks) {
        DM_CONN_CLOSE_HOOK empty = nullptr;
        if (slot.compare_exchange_strong(empty, hook))
            return OK;
    }
    DM_CHECK_LINE("no free connection close hook");
    return ERROR;
}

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
    c->remote = false;
    c->refusal_logged = false;
    c->in_len = 0;
    c->output_cut = false;
    c->last_ms = -1;
    ucred cred{};
    if (!PeerCred(fd, &cred)) {
        DM_CHECK_LINE("getsockopt(SO_PEERCRED) != 0");
        cred.uid = uid_t(-1);
        cred.gid = gid_t(-1);
    }
    c->peer_uid = cred.uid;
    c->trusted = PeerTrusted(cred.uid);
    c->cap = VREX_MAX_PRIVILEGE;
    c->rank = RANK_TRUSTED;
    if (!c->trusted) {
        // Only the four user groups carry a user privilege; the group mapping gives 4 to
        // any other group id, which must not let an ordinary local account act as tech.
        if (cred.gid >= 500 && cred.gid <= 503) {
            DM_GetPrivilegeLevel(cred.gid, &c->cap);
            c->rank = c->cap;
        } else {
            c->cap = 0;
            c->rank = RANK_NONE;
        }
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
        int source = SourceOfKind(c, call.client_kind);
        DM_SetSource(source);
        ctx->session.source = source;
        sDM_SetCurThreadPriority(int(call.priority));
        bool ran = false;
        bool refused = false;
        if (call.result == RES_OK) {
            if (!RankPermits(c, call.func_id))
                refused = true;
            else if (call.param_count > uint32_t(VREX_MAX_ARGS))
                call.result = RES_TEN_PARAMS;
            else
                CheckArguments(&call);
            if (call.result == RES_OK && !refused && !ArgumentsPermit(c, &call))
                refused = true;
            if (refused) {
                // Answered as the engine's own privilege checks answer: the call failed,
                // not permitted.
                call.retval = ERROR;
                DM_ErrnoSet(DM_ERR_NOT_PERMITTED);
            } else if (call.result == RES_OK) {
                int32_t t0 = DM_GetTimeMs();
                SwapWords(&call, true);
                current_func = int(call.func_id);
                call.retval = dm_function[call.func_id].call(call.args);
                current_func = -1;
                // XML a function left in the thread's buffer belongs to this request.
                DM_XMLFlush();
                SwapWords(&call, false);
                c->last_ms = DM_GetTimeMs() - t0;
                ran = true;
            }
        }
        FlushPending(c);
        c->output_cut = false;
        MessageReply(c, &call);
        Trace("%d:server: reply message %d after %d ms invoke=%d result=%d\n", fd, int32_t(call.msg_id), c->last_ms,
              call.result, call.retval);
        if (ran && call.func_id == FID_DM_Nop)
            Trace("%d:keep alive #%d\n", fd, int32_t(call.msg_id));
        if (c->trusted && call.client_kind == CLIENT_REMOTE)
            BecomeRemote(c);
    }
    sDM_ReleaseClientSessions(c->id);
    for (auto &slot : conn_close_hooks)
        if (DM_CONN_CLOSE_HOOK hook = slot.load(); hook != nullptr)
            hook(c->id);
    current_conn = nullptr;
    close(fd);
    DM_SetClientSocket(0);
    DM_FreeThreadBuffer();
}

void *DM_ServerHandler(void *arg)
{
    int fd = int(reinterpret_cast<intptr_t>(arg));
    ucred cred{};
    bool counted = PeerCred(fd, &cred) && !PeerTrusted(cred.uid);
    DM_ServeConnection(fd);
    if (counted)
        ReleaseConnection(cred.uid);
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
    err = listen(fd, SOMAXCONN);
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
            ucred cred{};
            if (!PeerCred(conn, &cred)) {
                close(conn);
                continue;
            }
            bool counted = !PeerTrusted(cred.uid);
            int open_now = 0, all_now = 0;
            if (counted && !TakeConnection(cred.uid, &open_now, &all_now)) {
                LOG_REPEATED_FOR(LOG_USER | LOG_ERR, cred.uid,
                                 "dm_server: connection of uid %u refused: %d connections of the uid, %d of "
                                 "untrusted peers",
                                 cred.uid, open_now, all_now);
                close(conn);
                continue;
            }
            pthread_t tid;
            if (DM_CreateThread(&tid, 35, DM_ServerHandler, reinterpret_cast<void *>(intptr_t(conn))) != 0) {
                close(conn);
                if (counted)
                    ReleaseConnection(cred.uid);
            }
            continue;
        }
        int e = errno;
        LOG_REPEATED(LOG_USER | LOG_ERR, "accept fail on %s,fd=%d", strerror(e), conn);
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

ssize_t DM_ClientWrite(int fd, const void *data, size_t len)
{
    DM_CONN *c = current_conn;
    const bool locked = sDM_GetThreadCtx()->lock_count > 0;
    if (c == nullptr || c->fd != fd)
        return locked ? WriteBounded(fd, data, len, LOCKED_WRITE_WAIT_MS) : WriteAll(fd, data, len);
    if (c->output_cut)
        return -1;
    if (locked) {
        if (c->pending.size() + len > PENDING_OUTPUT_MAX) {
            log_err("dm_server: output to fd=%d cut after %zu bytes: the client does not read it", fd,
                    c->pending.size());
            c->output_cut = true;
            return -1;
        }
        c->pending.append(static_cast<const char *>(data), len);
        return ssize_t(len);
    }
    if (!FlushPending(c))
        return -1;
    return WriteAll(fd, data, len);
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
    ssize_t sent = DM_ClientWrite(fd, msg.get(), VREX_REPLY_HEADER_SIZE + len);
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
    // The prompt follows what the request printed before it.
    if (current_conn != nullptr && current_conn->fd == fd && !FlushPending(current_conn)) {
        DM_CHECK_LINE("len <= 0");
        return -1;
    }
    errno = 0;
    ssize_t len = WriteAll(fd, func_ret.get(), VREX_REPLY_HEADER_SIZE + plen);
    if (len < ssize_t(VREX_REPLY_HEADER_SIZE + plen)) {
        DM_CUT_CHECK(errno == EPIPE || errno == ECONNRESET, "len <= 0");
        return -1;
    }
    uint8_t word[4];
    if ((len = RecvAnswer(fd, word, 4)) < 4) {
        DM_CUT_CHECK(ClientLeft(len), "len <= 0");
        return -1;
    }
    uint32_t announced = be_get32(word);
    if (announced > uint32_t(size))
        log_err("line input larger then buffer %d>%d", int32_t(announced), size);
    uint32_t take = std::min(announced, uint32_t(size));
    if (take > 0 && (len = RecvAnswer(fd, buf, take)) < ssize_t(take)) {
        DM_CUT_CHECK(ClientLeft(len), "len <= 0");
        return -1;
    }
    uint32_t excess = announced - take;
    char sink[100];
    while (excess > 0) {
        ssize_t r = RecvAnswer(fd, sink, std::min<uint32_t>(excess, sizeof sink));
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

void sDM_GetServedConn(void **conn, int *func)
{
    *conn = current_conn;
    *func = current_func;
}

void sDM_SwapServedConn(void **conn, int *func)
{
    DM_CONN *c = current_conn;
    current_conn = static_cast<DM_CONN *>(*conn);
    *conn = c;
    std::swap(current_func, *func);
}

int DM_PeerTrusted()
{
    DM_CONN *c = current_conn;
    return c == nullptr || c->trusted ? 1 : 0;
}
