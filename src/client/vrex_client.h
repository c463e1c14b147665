// The engine client library: one call of an engine function becomes one request on a
// stream socket to the engine's request server, answered by a stream of replies (print,
// XML, input line, close pager, run command) ending with the final reply.
// Failed calls return -1; the engine error code of the last final reply stays for
// get_err(). In qomd's copy (VREX_CLIENT_ENGINE) a failed receive also sets the calling
// thread's engine error code: 16 when the time-out passed, 17 on a receive error. Socket, privilege, uid, last error, time-out and client kind are per thread
// (per process in the builds of the PAM module and the session library); hooks, protocol
// and the message counter are per process. Nothing here closes the
// socket: the owner (or its reconnect hook) replaces it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/socket.h>

#include "util/vrex_proto.h"

#ifndef OK
#define OK 0
#endif
#ifndef ERROR
#define ERROR (-1)
#endif

constexpr int VREX_CLIENT_TCP_PORT = 10002;
// The pager of print replies. It ends on Ctrl-C (K), which abandons the output.
constexpr const char *VREX_PAGER = "less -SFX~K";
constexpr int VREX_MSG_SLOTS = 10;
constexpr int VREX_REPLY_BUF_SIZE = VREX_REPLY_HEADER_SIZE + SERVER_BUFFER_SIZE;

// One parameter slot: the integer itself for kind 0, the caller's memory otherwise.
struct MSG_PARAM {
    int kind;
    int size;
    uint32_t value;
    void *ptr;
};

// A request being built: header words and up to ten parameter slots.
struct CLIENT_MSG {
    VREX_REQ_HEADER header;
    MSG_PARAM params[VREX_MSG_SLOTS];
};

// The reply being read: its header, and the current data chunk (at most 4096 bytes).
struct CLIENT_REPLY {
    VREX_REPLY_HEADER header;
    uint32_t chunk_len;  // bytes of this chunk
    uint32_t received;   // bytes of this reply so far, this chunk included
    const uint8_t *data;
};

typedef void (*CLIENT_PRINT_HOOK)(const CLIENT_REPLY *reply, FILE **pager);
// Returns a malloc'ed line (freed by the library) or none.
typedef char *(*CLIENT_INPUT_HOOK)(const char *prompt, int hidden);
typedef int (*CLIENT_RUN_CMD_HOOK)(const char *command);
typedef void (*CLIENT_RECONNECT_HOOK)(const CLIENT_MSG *msg);
typedef int (*CLIENT_DEBUG_PRINT)(const char *fmt, ...);

// State
void set_socket(int sock);
int get_socket();
void set_privelege(int privilege);
int get_privilege();
void set_uid(int uid);
int get_err();
void set_client_id(int kind);
int get_client_protocol();
void set_print_out(CLIENT_PRINT_HOOK hook);
void set_get_input_func(CLIENT_INPUT_HOOK hook);
void set_run_cmd_function(CLIENT_RUN_CMD_HOOK hook);
void set_reconnect_func(CLIENT_RECONNECT_HOOK hook);
void set_debug_print(CLIENT_DEBUG_PRINT fn);
void set_debug_connection(int flag);
int sDM_GetCtxQuiet();

// Built with VREX_OLDER_PROTOCOL (v0_vrexsh) the library speaks only the older format
// (protocol 0) to "/tmp/vrex"; the other builds speak it only when client_Init found no
// one but an older server.
// Connections: each returns the connected socket or -1 and does not store it.
// A Unix-socket server must run as root or as this process's user (checked with
// SO_PEERCRED before anything is sent), so no other account can stand in for the engine.
int client_Init();
int client_Init_with_timeout(int ms);
int client_Init_External(const char *ip, int ms);
int client_open_sock(const char *path);
int connect_with_timeout(int sock, const struct sockaddr *addr, unsigned addr_len, int ms);
// Opens (creating or emptying) a file that only this user may read: O_NOFOLLOW, mode 0600,
// refused unless it is a regular file of ours; its folder is made 0700 when missing. The
// descriptor or -1. (The XML reply chunks of a request go to GetXMLFileName(), which the
// thread keeps open from one request to the next and writes from its start each time.)
int client_open_private_file(const char *path);

// Messages. SendAndRcv frees the message.
CLIENT_MSG *CreateMsg(int func_id);
void FreeMsg(CLIENT_MSG *msg);
int AddParamToMsg(CLIENT_MSG *msg, int kind, int size, uint32_t value, void *ptr);
int AddIntToMsg(CLIENT_MSG *msg, uint32_t value);
int AddArrayToMsg(CLIENT_MSG *msg, int size, void *buffer);
int AddStrToMsg(CLIENT_MSG *msg, const char *text);
int AddCArrayToMsg(CLIENT_MSG *msg, int size, const void *buffer);
int AddPtrToMsg(CLIENT_MSG *msg, int size, void *buffer);
int AddStrPtrToMsg(CLIENT_MSG *msg, int size, char *buffer);
// Encodes into buf (at least SERVER_BUFFER_SIZE bytes); the total length or 0.
uint32_t PrepareSendMsg(CLIENT_MSG *msg, uint8_t *buf, uint32_t msg_id);
int SendAndRcv(CLIENT_MSG *msg);
int SendAndRcvSocketWithTimeout(int sock, CLIENT_MSG *msg, int ms, int *ret);
int timed_send(int sock, const void *buf, int len, int flags, int ms);
int timed_recv(int sock, void *buf, int len, int flags, int ms);
// "%s.%d_%d" of "/mnt/temp/xml" (in the unit root), pid and socket; static buffer.
const char *GetXMLFileName();
// The bytes of XML reply the calling thread's last request wrote into its reply file; 0 when
// it wrote none (the file then holds what it held before, or is not there).
long get_xml_reply_len();
// While set (non-null), the calling thread's requests keep their XML reply in *sink, exactly as
// the reply file would hold it (each reply replaces the last), and leave the file alone: for a
// caller that reads the reply once and then removes the file.
void set_xml_reply_sink(std::string *sink);
int is_ascii_7(const char *text);

// Request stubs: one per engine function, with its name (function id in the comment).
// qomd's own copy of the library is the transport of remote access only: its engine has
// these names itself, so it includes this header with VREX_CLIENT_TRANSPORT_ONLY.
#ifndef VREX_CLIENT_TRANSPORT_ONLY
typedef uint32_t ENTITY_ID;
int DM_EntityFind(const char *path, ENTITY_ID *id);                                    // 4
int DM_GetEntityName(ENTITY_ID id, char *name);                                        // 7
int DM_GetEntityPath(ENTITY_ID id, char *path);                                        // 8
int DM_GetEntityInfo(ENTITY_ID id, char *info);                                        // 9
int DM_GetEntityParent(ENTITY_ID id, ENTITY_ID *parent);                               // 10
int DM_GetEntityFirstChild(ENTITY_ID id, ENTITY_ID *child, int *session);              // 11
int DM_GetEntityNextChild(int session, ENTITY_ID *child);                              // 12
int DM_SetParam(const char *path, int size, const void *value, int flags);             // 13
int DM_GetParam(const char *path, int size, void *buffer, int flags);                  // 14
int DM_GetParamInfo(const char *path, char *info);                                     // 15
int DM_GetFirstParam(ENTITY_ID id, char *name, int *instances, int *session);          // 18
int DM_GetNextParam(int session, char *name, int *instances);                          // 19
int DM_GetEntityFullName(ENTITY_ID id, char *name);                                    // 20
int DM_IsParamEnum(const char *path, int *result);                                     // 21
int DM_ConvertIntValToStr(const char *path, int value, int size, char *text);          // 22
int DM_GetParamType(const char *path, int *type);                                      // 23
int DM_GetParamMinMax(const char *path, int *min, int *max, int *third);               // 24
int CMD_ExecCommand(ENTITY_ID id, const char *command, const char *line);              // 26
int DM_GetPrivilegeLevel(int gid, int *level);                                         // 27
int CMD_GetFirstCommand(ENTITY_ID id, char *name, char *info, int *session);           // 28
int CMD_GetNextCommand(int session, char *name, char *info);                           // 29
int DM_GetFirstDotParam(ENTITY_ID id, const char *prefix, char *name, int *session);   // 30
int DM_GetNextDotParam(int session, char *name);                                       // 31
int CMD_GetCmdOption(ENTITY_ID id, const char *command, int *index, const char *line,
                     char *option);                                                    // 32
int CMD_IsCommand(ENTITY_ID id, const char *name);                                     // 33
int DM_AuthUser(const char *user, const char *password, int *uid, int *level);         // 34
int DM_GetNextVal(const char *path, int size, int *index, char *value);                // 35
int DM_EntityHidden(ENTITY_ID id);                                                     // 36
int DM_CanGet(ENTITY_ID id, const char *name);                                         // 37
int DM_CanSet(ENTITY_ID id, const char *name);                                         // 38
int DM_GetEnv(const char *name, char *value);                                          // 39
int DM_LoginUser(const char *user);                                                    // 40
int DM_GetParamConfirmationText(const char *path, const char *value, char *text,
                                int size);                                             // 41
int CMD_GetCommandConfirmationText(ENTITY_ID id, const char *command, const char *args,
                                   char *text, int size);                              // 42
// The alarm record's eleven header words come back in host order.
int SM_GetTrap(void *record, void *data, int size);                                    // 43
int DM_GetStrErr(int code, int size, char *text);                                      // 44
#ifndef VREX_OLDER_PROTOCOL
// The older build (protocol 0 only) has no stub past id 44: its engines have none of these.
int DM_GetHostName(char *name, int size);                                              // 45
int DM_IntSet(const char *path, int value, int flags);                                 // 47
int DM_IntGet(const char *path, int *value, int flags);                                // 48
int DM_SetPrivilege(int level);                                                        // 49
int DM_BufferSet(const char *path, int size, void *buffer, int flags);                 // 50
int DM_BufferGet(const char *path, int size, void *buffer, int flags);                 // 53
int SM_GetTrapAndData(void *record, void *data, int size, void *data2, int size2);     // 56
int DM_SecurityLogLine(const char *line);                                              // 57
int DM_SetClientIp(const char *addr);                                                  // 58
int DM_SecurityLogEntry(const char *user, const char *line);                           // 59
int DM_SetUserCred(const char *user, int size, const void *cred);                      // 60
int DM_GetUserCred(const char *user, int size, void *cred);                            // 61
#endif
#endif  // VREX_CLIENT_TRANSPORT_ONLY

constexpr int SM_AS_ALARM_REC_SIZE = 896;
