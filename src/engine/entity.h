// Entity types, the instance tree, parameter descriptors and records, paths, and the
// type-independent parameter access. Public DM_ operations take the global engine lock
// themselves; sDM_ operations expect it held. Results are 0/-1 with the thread's DM error
// code beside them unless said otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

#include "engine/dm_table.h"
#include "engine/vrex.h"

#define MAX_PATH_LEN 255
#define DM_FULL_NAME_LEN 100  // the client's buffer for a full name
#define MAX_PRIVILEGE 5

// Access flags: the last argument of every get and set.
#define DO_DEF 0
#define DO_HOOK 1
#define DO_MEM 2
#define DO_FILE 4
#define DO_NOTIFY 8
#define DO_TEST 16
#define DO_DEFAULT 32

// Creation flags of a parameter; module-defined bits share the word.
#define PARAM_NON_PERSISTANCE 0
#define PARAM_PERSISTANCE 1
#define PARAM_GETBYHOOK 2
#define PARAM_NO_XML_EXPORT 4
#define PARAM_OPTIONS 8
#define PARAM_SYS_VREX 0x10
#define PARAM_SYS_CONFIG 0x20
#define PARAM_NO_MEM_HOOK 0x40
#define PARAM_NO_CHANGE 0x80
#define PARAM_SKIP_INIT 0x100
#define PARAM_CONFIG_IGNORE 0x400
#define MATE_SYNC_PARAM 0x10000

// Parameter type codes; commands share the descriptor with type 7.
#define PARAM_INTEGER 0
#define PARAM_BUFFER 1
#define PARAM_ALARM 2
#define PARAM_EVENT 3
#define PARAM_LIST 4
#define PARAM_LED 5
#define PARAM_PM 6
#define PARAM_COMMAND 7

// Viewer direction.
#define TO_STR 1
#define TO_INT 0

// Instance state word bits.
#define DM_STATE_INHIBIT 0x80000000u   // inhibited, or Init failed
#define DM_STATE_STARTED 0x40000000u   // past start-up
#define DM_STATE_DELETED 0x20000000u
#define DM_STATE_INIT_CALLED 0x10000000u

#define DM_ROOT_ID 0
#define DM_OBJ_POOL_SIZE 5000
#define DM_SESSION_POOL_SIZE 300
#define NUM_OF_NOTIFY_THREADS 3

struct PARAM_BASE;
struct DM_PARAM;
struct DM_Object;
struct DM_NotifyMsg;     // notifications
struct DM_ENGINE;        // engines
struct DM_ObjEngine;     // engines: an instance's compute/notify links and pending messages
struct DM_Subscribers;   // notifications: a descriptor's subscriber table
struct DM_Subscriptions; // notifications: an instance's subscription table
struct DM_PMData;        // PM: an instance's PM parameters
struct DM_LockGroup;

// ---------------------------------------------------------------------------------------
// Entity types

typedef int (*DM_INIT_FUNC)(ENTITY_ID id);
typedef int (*DM_TERMINATE_FUNC)(ENTITY_ID id);
typedef int (*DM_COMPUTE_FUNC)(ENTITY_ID id);
// Notify(destination, sender, parameter name or none, index, cookie, type, payload); its
// result is ignored.
typedef int (*DM_NOTIFY_FUNC)(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index,
                              uint32_t cookie, int type, void *data);

typedef DM_Table<std::string, PARAM_BASE *> DM_ParamBaseTable;  // descriptors by name
typedef DM_Table<std::string, DM_PARAM *> DM_ParamTable;        // records by name
typedef DM_Table<DM_ChildKey, ENTITY_ID> DM_ChildTable;         // (type name, number) -> id
typedef std::vector<std::pair<std::string, int32_t>> DM_AliasTable;  // alias -> number; repeats allowed

struct DM_EntityBase {
    const char *name;  // the caller's text, never copied
    const char *info;
    DM_INIT_FUNC Init;
    DM_TERMINATE_FUNC Terminate;
    DM_COMPUTE_FUNC Compute;
    DM_NOTIFY_FUNC Notify;
    DM_ParamBaseTable *params;
    DM_AliasTable *alias;
    DM_ParamBaseTable *cli_rtn;  // command records (type 7) by name; none until the first command
    int32_t notify_engine;       // 0..2, default 1
    // Rows the type's modules make only on other boards and leave out on this one
    // (DM_LeaveOutRow): the description files' records of them are skipped.
    std::vector<std::string> left_out;
};

// ---------------------------------------------------------------------------------------
// Instances

struct DM_GroupLink {
    DM_GroupLink *next;
    DM_GroupLink *prev;
    DM_Object *obj;                 // the member this link belongs to
    DM_LockGroup *p_lock;           // the one group of the instance, none until added
    std::atomic<int32_t> waiting;   // 1 while a thread of the instance waits for the group
};

struct DM_Object {
    DM_EntityBase *base;
    int32_t instance;
    ENTITY_ID parent;
    ENTITY_ID myself;
    DM_ChildTable *childs;
    DM_ParamTable *params;
    DM_Subscriptions *notify_req;  // owned by notifications; cleared through the release hook
    DM_ObjEngine *engine_links;    // owned by engines: queue and list memberships, pending messages
    ENTITY_ID link;                // 0, or the instance a link instance stands for
    std::atomic<uint32_t> state;   // DM_STATE_ bits
    uint32_t stats[4];             // computes, longest notify queue, longest compute ms, longest notify ms
    uint32_t debug;
    void *user_data;
    DM_PMData *pm_list;
    uint32_t init_seq;  // 0 until Init succeeded
    DM_ParamTable *cmd;  // command objects by name; none until the first command
    int32_t lock;        // entity lock count
    DM_GroupLink group_lock;
    std::atomic<uint32_t> compute_running;
    uint32_t last_interval;
    uint32_t has_interval;
    DM_ENGINE *compute_engine;
    DM_ENGINE *notify_engine;
    uint64_t serial;  // unique for the process's life: tells a reused id from the instance it named
    uint64_t link_serial;  // the serial of the link target, so a reused target id is not followed
};

// Points of an instance's life where other engine modules hook in, each in the order the
// hooks were added, with the global lock held:
// - DM_HOOK_COMMANDS: the instance's command objects; a result of -1 undoes the creation;
// - DM_HOOK_LOAD: persisted values and PM history (a failure is the hook's to log);
// - DM_HOOK_CREATED: binding to the engines and the compute list;
// - DM_HOOK_RELEASED: the record is about to be freed (after Terminate, before the parameter
//   records go): take it off the compute list and engine queues, drop its pending messages
//   and its subscriptions. Not run for link instances.
enum DM_INSTANCE_HOOK_POINT { DM_HOOK_COMMANDS, DM_HOOK_LOAD, DM_HOOK_CREATED, DM_HOOK_RELEASED };
typedef int (*DM_INSTANCE_HOOK)(DM_Object *obj);
int sDM_AddInstanceHook(int point, DM_INSTANCE_HOOK fn);

int DM_CreateEntity(const char *name, const char *info, DM_INIT_FUNC init, DM_TERMINATE_FUNC term,
                    DM_COMPUTE_FUNC compute, DM_NOTIFY_FUNC notify, const char *template_name);
int DM_BindNotify(const char *name, int num);
int DM_CreateInstance(const char *name, ENTITY_ID parent, int instance);  // new id or -1
int DM_CreateLinkInstance(ENTITY_ID linked, ENTITY_ID parent);            // new id or -1
int DM_DeleteEntity(ENTITY_ID id);
int DM_AddInstanceAlias(const char *name, const char *alias, int instance);
int DM_ReplaceInstanceAlias(const char *name, const char *old_alias, const char *new_alias);
int DM_RemoveInstanceAlias(const char *name, const char *alias);
int DM_GetEntityInstance(ENTITY_ID id);  // instance number or -1
int DM_GetEntityName(ENTITY_ID id, char *buf);      // buffer of MAX_NAME_LEN
int DM_GetEntityInfo(ENTITY_ID id, char *buf);      // buffer of MAX_PATH_LEN; no lock taken
int DM_GetEntityParent(ENTITY_ID id, ENTITY_ID *parent);
int DM_GetEntityFullName(ENTITY_ID id, char *buf);  // buffer of DM_FULL_NAME_LEN
int DM_GetEntityPath(ENTITY_ID id, char *buf);      // buffer of MAX_PATH_LEN; no leading "/"
int sDM_GetEntityPathText(const DM_Object *obj, std::string &out);  // raw record's path
int sDM_AliasToInstance(const char *type_name, const char *alias, int *instance);
// Child walks: 1 with a child, 0 none (the session is released), -1 error.
int DM_GetEntityFirstChild(ENTITY_ID id, ENTITY_ID *child, uint32_t *session);
int DM_GetEntityNextChild(uint32_t session, ENTITY_ID *child);
int DM_SetUserData(ENTITY_ID id, void *data);
void *DM_GetUserData(ENTITY_ID id);
uint32_t DM_GetInterval(ENTITY_ID id);

int sDM_EntityLock(ENTITY_ID id);
int sDM_EntityUnlock(ENTITY_ID id);
DM_Object *sDM_GetObj(ENTITY_ID id);        // raw record, 0 gives the root
DM_Object *sDM_GetLinkedObj(ENTITY_ID id);  // follows a link instance to its target
// The record while `id` still names the instance of that serial (deleted or not), else none;
// logs nothing.
DM_Object *sDM_GetSameObj(ENTITY_ID id, uint64_t serial);
DM_EntityBase *sDM_FindEntityBase(const char *name);
DM_EntityBase *sDM_GetRootBase();
// Start steps: the entity-type table and the root instance; -1 when memory is short.
int sDM_InitEntityTables();
int sDM_CreateRoot();
// Walks every registered type in table order.
void sDM_ForEachEntityBase(void (*fn)(DM_EntityBase *base, void *arg), void *arg);

// The standard parameters of a type made without a template ("entity-ver", "entity-state",
// ...). Installed by the module that owns them; without one DM_CreateEntity adds none.
typedef int (*DM_STD_PARAMS_FUNC)(const char *type_name);
void sDM_SetStdParamsCreator(DM_STD_PARAMS_FUNC fn);

// Lock groups: serialise Compute, Notify and hooks of their member instances.
int DM_CreateLockGroup(const char *name);
int DM_AddToLockGroup(ENTITY_ID id, const char *name);
pthread_mutex_t *sDM_LockGroup(ENTITY_ID id);  // none when the instance has no group
void sDM_UnlockGroup(pthread_mutex_t *handle);
std::string sDM_GroupsText();  // what "show-group" prints
int sDM_ShowGroups(ENTITY_ID id, int argc, char **argv);  // "show-group": the text to the client

// ---------------------------------------------------------------------------------------
// Parameter descriptors and records

typedef int (*EnumCnv)(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
typedef DM_PARAM *(*DM_PARAM_CREATE)(PARAM_BASE *base, DM_Object *owner);
typedef int (*DM_PARAM_CLEAR)(DM_PARAM *param);
typedef int (*DM_PARAM_GET)(DM_PARAM *param, int index, int len, void *buf, uint32_t flags);
typedef int (*DM_PARAM_SET)(DM_PARAM *param, int index, int len, const void *data, uint32_t flags);
typedef int (*DM_PARAM_SETSELF)(DM_PARAM *param, int index, uint32_t flags);
typedef int (*DM_PARAM_RESTORE)(DM_PARAM *param, int index);
typedef DM_NotifyMsg *(*DM_PARAM_NOTIFY)(DM_PARAM *param, int index, const void *data, int len);
typedef int (*DM_PARAM_READ)(void *store, DM_PARAM *param, int index);
typedef int (*DM_PARAM_WRITE)(void *store, DM_PARAM *param, int index, int len, const void *value);
typedef int (*DM_PARAM_INFO)(DM_PARAM *param, int index);
typedef int (*DM_PARAM_NEXTVAL)(DM_PARAM *param, int index, int len, char *buf, uint32_t *cursor);
typedef int (*DM_PARAM_SIGNATURE)(DM_PARAM *param, int index, uint32_t *crc);
// XML viewer: (instance id, descriptor (it begins with its name), index, access) -> access.
typedef int (*DM_XML_HOOK)(ENTITY_ID id, PARAM_BASE *param, int index, int access);

struct PARAM_BASE {
    char name[MAX_NAME_LEN];
    char info[MAX_PATH_LEN];
    char user_name[MAX_NAME_LEN];
    char nms_name[MAX_NAME_LEN];
    int32_t instances;
    uint32_t flags;
    // A secret (password, community, key): logs, the configuration change log and its dump
    // show "*****" for its value; on a command, for its arguments. Kept apart from the flag
    // word, whose bits all belong to the modules.
    bool secret;
    // A command that reads what an instance keeps (a show of a table's stored rows): it runs
    // while its instance is inhibited, as for the system's own privilege. Apart from the flag
    // word for the same reason.
    bool runs_inhibited;
    int32_t privilege;
    int32_t type;
    int32_t size;
    DM_Subscribers *subscribers;
    DM_ParamBaseTable *sub_param;  // by the part after the last dot
    const void *desc;              // the module's type descriptor, or none
    int32_t first_index;
    DM_EntityBase *owner;
    // The operation table; an empty slot is an operation the type does not have.
    DM_PARAM_CREATE create;
    EnumCnv viewer;
    DM_PARAM_CLEAR clear;
    DM_PARAM_GET getparam;
    DM_PARAM_SET setparam;
    DM_PARAM_SETSELF setself;
    DM_PARAM_RESTORE restore;
    DM_PARAM_NOTIFY create_notify;
    DM_PARAM_READ read;
    DM_PARAM_WRITE write;
    DM_PARAM_INFO info_op;
    DM_PARAM_NEXTVAL nextval;
    DM_PARAM_SIGNATURE signature;
    DM_XML_HOOK xml_hook;
    CMD_HANDLER handler;
    CMD_COMPLETER completer;
    const char *confirm_value;
    uint32_t confirm_id;
};

typedef std::vector<ENTITY_ID> DM_IdSet;  // in insertion order

// One per parameter per instance, followed in the same allocation by the value area.
struct DM_PARAM {
    PARAM_BASE *param_base;
    DM_Object *obj;
    int32_t instances;
    uint32_t min, max, is_signed, is_enum;  // the four type words: 0, -1, 0, 0 at creation
    void *values;
    int32_t inhibited;
    DM_IdSet *inhibit_db;
    DM_IdSet *ro_db;
    uint32_t hook_time;  // longest hook, ms
    // Values stored by sets and restores (global lock): a get hook that ran across one read
    // the value before it, which the store must not undo.
    uint32_t stores;
    int32_t group_privilege;
    int32_t privilege;
    pthread_mutex_t mutex;  // recursive
};

PARAM_BASE *sDM_CreateParamBase(const char *type_name, const char *name, const char *info,
                                int instances, const void *desc);
DM_PARAM *sDM_CreateParam(PARAM_BASE *base, int size);  // record + value area of `size` bytes
void sDM_FreeParam(DM_PARAM *param);  // frees a record made by sDM_CreateParam (no clear op)
int sDM_AddParam(PARAM_BASE *base, DM_Object *obj);
int sDM_ClearParam(DM_PARAM *param);
int DM_CopyParam(const char *dst_type, const char *src_type, const char *dst_name,
                 const char *src_name, const char *info, int privilege, int instances);
PARAM_BASE *sDM_GetParamBase(const char *type_name, const char *name);
uint32_t DM_GetParamFlag(const char *type_name, const char *name);
int DM_SetParamFlag(const char *type_name, const char *name, uint32_t flags);
// Marks a parameter or command of the type as secret (see PARAM_BASE::secret); 0, or -1
// when the type has neither by that name.
int DM_SetParamSecret(const char *type_name, const char *name);
// A parameter, alarm, event or command that the type's module makes only on some boards and
// leaves out on this unit: the one set of description files serves every board, and the
// loaders skip the records of such a row, and of its sub-parameters ("name.u-svr"), without
// a line, while a record that names a row nobody makes or leaves out is still refused. 0,
// or -1 when the type does not exist.
int DM_LeaveOutRow(const char *type_name, const char *name);
// 1 when the name (or the row whose sub-parameter it names) is left out of the type.
int sDM_IsRowLeftOut(const char *type_name, const char *name);
int DM_AddViewerFunc(const char *type_name, const char *name, EnumCnv viewer);
int DM_SetCmdXmlHook(DM_XML_HOOK hook);
DM_XML_HOOK DM_GetCmdXmlHook();
void DM_ParamNameToUserName(const char *name, char *user_name);  // buffer of MAX_NAME_LEN

// Paths: "/"-separated type names with an optional bracketed number or alias
// ("/platform/idc-board/eth-port[3]"); a parameter path adds "/name[index]". Failures set
// DM error 7 (instance) or 6 (parameter). Element names and index texts are at most
// MAX_NAME_LEN characters, so their buffers hold MAX_NAME_LEN + 1 bytes.
int DM_EntityFind(const char *path, ENTITY_ID *id);
// The index defaults to the parameter's first index; aliases are not taken for it.
int DM_GetParamName(const char *path, ENTITY_ID *id, char *name, int *index);
// Splits at the last "/"; both buffers hold MAX_PATH_LEN + 1 bytes.
int DM_SeparatePathAndParam(const char *path, char *inst_path, char *param_part);
// One element from *offset on: 0 when it ended with "/", 1 at the end of the path, -1 bad.
int sDM_ParseName(const char *path, char *name, char *index_text, int *offset);
int DM_ParseName(const char *path, char *name, char *index_text, int *offset);
// The record on the instance (links followed; commands too), or none with DM error 6.
DM_PARAM *sDM_FindParam(ENTITY_ID id, const char *name);
DM_PARAM *sDM_FindParamByPath(const char *path);
int DM_GetParamInstanceBase(ENTITY_ID id, const char *name);  // 0 when not found
// Checks an index against the first index and the actual count; one instance takes any
// index up to the first. -1 with DM error 10.
int sDM_ConvertInstanceBase(DM_PARAM *param, int *index);
int DM_GetParamPath(ENTITY_ID id, const char *name, int index, char *buf);  // MAX_PATH_LEN bytes
const char *DM_GetParamUserName(const char *path);
const char *DM_GetParamUserNameByName(ENTITY_ID id, const char *name);
const char *DM_GetParamNmsName(const char *path);
const char *DM_GetParamNmsNameByName(ENTITY_ID id, const char *name);
// Printed to the calling client: the common description of a parameter (every type's info
// operation starts with it), and a set of ids as "%d," each and a newline.
int sDM_ShowParamInfo(DM_PARAM *param);
int sDM_ListId(const DM_IdSet *ids);
// The subscribers of a descriptor, from the notifications module, for the description.
typedef std::vector<ENTITY_ID> (*DM_SUBSCRIBER_LIST_FUNC)(const PARAM_BASE *base);
void sDM_SetSubscriberListFunc(DM_SUBSCRIBER_LIST_FUNC fn);
int DM_FindStrInArray(const char *text, const char *const *array, int count);
void *DM_PackBytes(void *dst, const void *src, int count);

// ---------------------------------------------------------------------------------------
// Generic parameter access

// The remote hooks: a path form offers its call first; an entry returns 0 when it carried
// the call out on another unit (its result stored through `result`), -1 to go on locally.
struct DM_REMOTE_HOOKS {
    int (*SetParam)(const char *path, int size, const void *value, uint32_t flags, int *result);
    int (*GetParam)(const char *path, int size, void *buf, uint32_t flags, int *result);
    int (*IntSet)(const char *path, uint32_t value, uint32_t flags, int *result);
    int (*IntGet)(const char *path, uint32_t *value, uint32_t flags, int *result);
    int (*BufferSet)(const char *path, int len, const void *data, uint32_t flags, int *result);
    int (*BufferGet)(const char *path, int len, void *buf, uint32_t flags, int *result);
};
void DM_SetRemoteHooks(const DM_REMOTE_HOOKS *hooks);
const DM_REMOTE_HOOKS *DM_GetRemoteHooks();

// Security-log seam for refused reads and sets: installed by the security log.
typedef void (*DM_DENIED_HOOK)(DM_PARAM *param, int index);
void DM_SetDeniedHooks(DM_DENIED_HOOK set_denied, DM_DENIED_HOOK get_denied);
// The parameter types' own flows report their refusals through the same hooks.
void sDM_ReportSetDenied(DM_PARAM *param, int index);
void sDM_ReportGetDenied(DM_PARAM *param, int index);

int DM_SetParam(const char *path, int len, const void *data, uint32_t flags);
// After a set of path was refused for its value (out of range, not one of its values, too
// long): prints to the calling client the values the parameter takes. Prints nothing for
// other refusals, whose code says why. The pending DM error code stays.
void DM_PrintSetRefusal(const char *path);
int DM_SetParamByName(ENTITY_ID id, const char *name, int index, int len, const void *data,
                      uint32_t flags);
int DM_GetParam(const char *path, int len, void *buf, uint32_t flags);
int DM_GetParamByName(ENTITY_ID id, const char *name, int index, int len, void *buf,
                      uint32_t flags);
int sDM_CanSet(DM_PARAM *param);  // 1 or 0 with DM error 9 or 22
// The same for running a command, whose instance's inhibition a show may pass over
// (CMD_PermitWhileInhibited).
int sDM_CanRun(DM_PARAM *cmd);
int sDM_CanGet(DM_PARAM *param);
int sDM_IsParamInhibited(DM_PARAM *param);
int DM_CanSet(ENTITY_ID id, const char *name);
int DM_CanGet(ENTITY_ID id, const char *name);
int DM_GetParamInfo(const char *path, char *buf);
int DM_GetParamType(const char *path, int *type);
int DM_GetParamTypeByName(ENTITY_ID id, const char *name, int *type);
int DM_GetParamSize(const char *path, int *size);
int DM_GetParamSizeByName(ENTITY_ID id, const char *name, int *size);
int DM_GetNumOfInstnaces(ENTITY_ID id, const char *name, int *count);
int DM_SetNumOfInstances(ENTITY_ID id, const char *name, int count);
// The count of a list parameter comes from the list type.
typedef int (*DM_LIST_COUNT_FUNC)(DM_PARAM *param);
void sDM_SetListCountFunc(DM_LIST_COUNT_FUNC fn);
// Walks in creation order over what the caller may read: 1 with an item, 0 at the end (the
// next form then releases the session itself; none is taken when the first finds nothing),
// -1 on error. Name buffers hold MAX_NAME_LEN bytes; DM_GetNextParamName's MAX_NAME_LEN + 1
// (it appends "[" for a parameter of several instances).
int DM_GetFirstParam(ENTITY_ID id, char *name, int *count, uint32_t *session);
int DM_GetNextParam(uint32_t session, char *name, int *count);
int DM_GetFirstDotParam(ENTITY_ID id, const char *name, char *sub_name, uint32_t *session);
int DM_GetNextDotParam(uint32_t session, char *sub_name);
int DM_GetNextParamName(ENTITY_ID id, uint32_t *session, char *name);
int DM_InhibitParam(ENTITY_ID id, const char *name);
int DM_UninhibitParam(ENTITY_ID id, const char *name);
int DM_InhibitCountParam(ENTITY_ID requester, ENTITY_ID id, const char *name, int count);
int DM_RoCountParam(ENTITY_ID requester, ENTITY_ID id, const char *name, int count);
int DM_ParamIsInhbitByName(ENTITY_ID id, const char *name);
int DM_SetParamSelf(ENTITY_ID id, const char *name, int index, uint32_t flags);
int DM_Restore(ENTITY_ID id, const char *name, int index);
int DM_GetNextVal(const char *path, int len, uint32_t *cursor, char *buf);
int DM_GetNextValByName(ENTITY_ID id, const char *name, int index, int len, uint32_t *cursor,
                        char *buf);
int sDM_RangeNextVal(DM_PARAM *param, int index, int len, char *buf, uint32_t *cursor);
// The integer sub-parameter "<name>.<suffix>" of the same instance and index.
int sDM_GetSubIntParam(DM_PARAM *param, int index, const char *suffix, uint32_t *value);
