// The local request server: the only way into the engine from outside qomd. Each client
// connection is served on a thread of its own; the request format is in util/vrex_proto.h.
#pragma once

#include <cstdint>

#include "util/vrex_proto.h"

// A function of the request table. Entries filled at start-up (43, 54, 55, 56) are stored
// as this type and called back through the signature of their id:
typedef void (*DM_FUNC)();
typedef int (*DM_GET_TRAP_FUNC)(void *record, void *data, int len);                     // 43
typedef int (*DM_MULTI_MSG_FUNC)(const void *batch, int len, uint32_t *id);              // 54
typedef int (*DM_MULTI_MSG_CORE_FUNC)(const void *batch, int len, uint32_t *id, int out_len,
                                      void *out);                                         // 55
typedef int (*DM_GET_TRAP_DATA_FUNC)(void *record, void *data1, int len1, void *data2,
                                     int len2);                                           // 56

// Starts the listening thread; 0. The thread logs its own failures and then ends, leaving
// the engine without clients. Called once, as the last step of DM_Init.
int DM_StartServer();
void *DM_Server(void *arg);
// Body of a connection's thread: arg is the connected descriptor (an intptr_t), which it
// closes at the end.
void *DM_ServerHandler(void *arg);
// Serves one connection on the calling thread until the client closes it or its framing
// fails; closes fd, releases what the connection left behind.
void DM_ServeConnection(int fd);

// Stores a start-up service's function in one of the empty entries 43, 54, 55 or 56; fn must
// have that id's signature above. -1 for an id outside the table or a filled entry. Must
// run before the server accepts connections.
int DM_SetRemoteFunction(int id, DM_FUNC fn);

// Asks the calling thread's client for one input line (echo ECHO_OFF hides it). 0 with the
// line as sent (its NUL only when it fits), 0 untouched without a client, -1 when the
// connection fails. Excess input beyond size is read and dropped.
int DM_GetLine(const char *prompt, int size, char *buf, int echo);

// Sends an intermediate reply (print, XML chunk, close pager, run command) with the
// thread's message id to the thread's client; 0 also when the thread has no client, -1
// when the send fails.
int DM_SendClientReply(uint32_t type, uint32_t flag, const void *data, uint32_t len);

// Request-table functions of the daemon itself. DM_GetEnv writes at most 255 characters
// and the NUL into value (a buffer of 256); -1 when unset.
int DM_GetEnv(const char *name, char *value);
int DM_SetClientIp(const char *ip);  // -1 for a text that is no IPv4 address

// Identifies the connection the calling thread serves (0: none); unique for the process's
// life, so records left by a connection can be found when it closes.
uint64_t DM_GetConnectionId();
// Calls hook(connection id) on the connection's thread whenever a connection ends, after the
// engine released what the connection held, so a service can drop what it keeps for the
// client. At most four hooks; -1 when they are taken.
typedef void (*DM_CONN_CLOSE_HOOK)(uint64_t connection);
int DM_AddConnectionCloseHook(DM_CONN_CLOSE_HOOK hook);
