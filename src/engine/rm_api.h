// Remote data-model access: the engines of the other units of a shelf, reached over TCP
// with the request format of the local server, as if their parameters were local. Up to
// MAX_REMOTE_UNITS units are known by a remote id; a path "<unit name>:<path>" given to a
// path-based get or set of the engine runs on that unit.
//
// Remote operations return the remote engine function's return value when the exchange
// succeeds and -1 when it fails in any way (admin down, unit not answering keep-alives, no
// connection, time-out, refused request). Time-outs are engine milliseconds. None of them
// holds the global engine lock while it waits for the network; call them without it.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define MAX_REMOTE_UNITS 12
#define REMOTE_ADMIN_DOWN 0
#define REMOTE_ADMIN_UP 1
#define REMOTE_CONNECTION_DOWN 0
#define REMOTE_CONNECTION_UP 1
#define RM_MAX_SOCKETS 11  // open connections per unit at once
#define MS_MAX_MSG_SIZE 3996

// ---------------------------------------------------------------------------------------
// The table of remote units

// Binds a unit: address (dotted IPv4), and name and info when given (else the old texts
// stay). Closes the unit's connections and sets it admin up; its state stays down until a
// keep-alive answers. 0 or -1.
int RM_BindName(int remote_id, const char *address, const char *name, const char *info);
// Admin down also clears the counters and closes every connection of the unit. 0 or -1.
int RM_SetAdmin(int remote_id, int admin);
int RM_IsConnected(int remote_id);  // 1 when its state is up
int RM_OkCount(int remote_id);
int RM_ErrCount(int remote_id);
void RM_ClearOkCount(int remote_id);
void RM_ClearErrCount(int remote_id);
// The lowest id whose name is the text (unbound units have the empty name), else -1.
int RM_GetIdByName(const char *name);

// ---------------------------------------------------------------------------------------
// Remote operations (outputs are written only when the call succeeds)

int RM_EntityFind(int remote_id, const char *path, ENTITY_ID *id, int timeout_ms);
int RM_SetParam(int remote_id, const char *path, const char *value, uint32_t options, int timeout_ms);
int RM_GetParam(int remote_id, const char *path, int length, void *buffer, uint32_t options, int timeout_ms);
// Runs a command line on the instance of that path (none: the root); its printed output
// goes to the calling thread's own client.
int RM_ExecCommand(int remote_id, const char *path, const char *line, int timeout_ms);
int RM_IntSet(int remote_id, const char *path, uint32_t value, uint32_t options, int timeout_ms);
int RM_IntGet(int remote_id, const char *path, uint32_t *value, uint32_t options, int timeout_ms);
int RM_BufferSet(int remote_id, const char *path, int length, const void *data, uint32_t options,
                 int timeout_ms);
int RM_BufferGet(int remote_id, const char *path, int length, void *buffer, uint32_t options,
                 int timeout_ms);
int RM_PMGet(int remote_id, const char *path, int length, void *buffer, int timeout_ms);
int RM_PMGetIdf(int remote_id, const char *path, uint32_t *flag, int timeout_ms);

// ---------------------------------------------------------------------------------------
// Multi-session batches: engine operations built once and run in as few requests as
// possible, on the local engine or on a remote unit. A batch belongs to one thread at a
// time; destinations of gets belong to the caller and must outlive the run.

struct DM_MS_T;

enum MS_TYPE {
    MS_TYPE_ENTITY_PATH = 1,
    MS_TYPE_SET_INT = 2,
    MS_TYPE_SET_BUF = 3,
    MS_TYPE_GET_INT = 4,
    MS_TYPE_GET_BUF = 5,
};

DM_MS_T *DM_MSCreate();  // none when memory is short
int DM_MSChangeEntity(DM_MS_T *session, const char *path);
int DM_MSAddSetInt(DM_MS_T *session, const char *name, int index, int value, uint32_t options);
int DM_MSAddGetInt(DM_MS_T *session, const char *name, int index, int *value, uint32_t options);
// size 0: the value is a text, sent with its NUL. The value is copied.
int DM_MSAddSetBuf(DM_MS_T *session, const char *name, int index, int size, const void *value,
                   uint32_t options);
int DM_MSAddGetBuf(DM_MS_T *session, const char *name, int index, int size, void *value, uint32_t options);
void DM_MSDestroy(DM_MS_T *session);
// remote_id -1 runs on the local engine (without time-out). 0 when every message ran;
// messages run before a failing one are not undone.
int RM_MSRun(int remote_id, DM_MS_T *session, int timeout_ms);
int DM_MSRun(DM_MS_T *session);

// The receiving side (request functions 54 and 55): runs the elements of one message of
// len bytes; *id carries the selected instance from message to message (-1 at the start).
// Get records go to out (out_len bytes). 0, or -1 at the first failing element.
int DM_HandleMultiMsg(const void *batch, int len, uint32_t *id);
int DM_HandleMultiMsgCore(const void *batch, int len, uint32_t *id, int out_len, void *out);

// ---------------------------------------------------------------------------------------
// The "remote-vrex" entity: the table in the CLI, the keep-alive of every unit, and the
// print relay and debug printer of remote calls.

int RM_Create(const char *type_name);
int RM_Init(ENTITY_ID parent);
// Adds to an entity type a command that opens the CLI shell of a unit named by its argument.
int RM_AddCmdRsh(const char *type_name, const char *name, const char *info);
