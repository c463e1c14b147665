// Alarm (type 2) and event (type 3) parameters: raise and clear, reports to the alarm
// server, subscribers and the module's callback, the texts built from macros and text
// arguments, masking and soak, and the sequence counter shared by alarms and events.
//
// Lock order: an alarm's own recursive mutex first, then the global engine lock, then the
// pending-list mutex (a leaf). Alarm operations that take an alarm mutex release the global
// lock completely first, so no thread ever waits for an alarm mutex while holding it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/llist.h"

typedef uint32_t ENTITY_ID;
struct DM_PARAM;
struct PARAM_BASE;

#define ALARM_CLEAR 0
#define ALARM_RAISE 1

#define ALARM_SEVERITY_INDETERMINATE 0
#define ALARM_SEVERITY_CRITICAL 1
#define ALARM_SEVERITY_MAJOR 2
#define ALARM_SEVERITY_MINOR 3
#define ALARM_SEVERITY_WARNING 4
#define ALARM_SEVERITY_CLEARED 5
#define USER_SEVERITY_DEFAULT 5

#define ALARM_FLAG_NO_LED 2
#define ALARM_FLAG_NO_CALLBACK 16

#define FORCE_MASK (-1)
#define FORCE_UNMASK (-2)

#define MAX_EXPANDED_TEXT 256  // characters an expansion may produce, its zero included
#define ALARM_USER_TEXT_LEN 80
#define ALARM_MASK_DEPTH 32  // masking chains deeper than this are taken for a cycle

// Called after every reported change (alarm) or before every send (event, -1 vetoes it),
// with (entity instance id, alarm instance, state).
typedef int (*DM_ALARM_CALLBACK)(ENTITY_ID id, int instance, int state);

// Kept by reference for the process's life; the description file replaces a module's entry.
struct DM_ALARM_DESC {
    const char *text;    // macros and %1..%9; none: the alarm's name
    const char *origin;  // none: no origin
    uint32_t severity;   // 0..5
    const char *led;     // LED parameter path, with macros; none: no LED
    uint32_t raise_trap;
    uint32_t clear_trap;
    uint32_t alarm_id;
    uint32_t group;
    DM_ALARM_CALLBACK callback;
    const char *cause;
    const char *corrective;
    uint32_t reserved;  // 1 in descriptors built from the description file
    uint32_t cause_num;
    uint32_t flags;  // copied into the parameter's creation flags at creation
    const char *user_name;
};

// The head of the type-2 (alarm) and type-3 (event) notification payload, in the process's
// own byte order (receivers are in the same process). The texts, the bound data and the
// descriptor's cause and corrective texts follow it; the *_off words hold their byte
// offsets from the start of the head (0: none), read with DM_AlarmNotifyField.
struct DM_AlarmNotify {
    uint32_t trap;
    uint32_t group;
    uint32_t severity;      // reported: 5 for a clear
    uint32_t own_severity;  // the record's (alarm) or the descriptor's (event)
    uint32_t state;
    uint32_t if_idx;
    uint32_t sequence;
    uint32_t time;
    uint32_t cause_num;
    uint32_t flags;
    uint32_t alarm_id;
    uint32_t bind_size;
    uint32_t cause_off;
    uint32_t corrective_off;
    uint32_t text_off;
    uint32_t origin_off;
    uint32_t bind_off;
};
static_assert(sizeof(DM_AlarmNotify) == 68, "the alarm notification head is 68 bytes");

// The text or data an offset word of a payload names, or none.
inline const char *DM_AlarmNotifyField(const DM_AlarmNotify *head, uint32_t off)
{
    return off == 0 ? nullptr : reinterpret_cast<const char *>(head) + off;
}

// Up to nine texts for %1..%9 in the descriptor's formats; unused ones stay none.
#define DM_TEXT_ARGS_DECL                                                                     \
    const char *a1 = nullptr, const char *a2 = nullptr, const char *a3 = nullptr,             \
               const char *a4 = nullptr, const char *a5 = nullptr, const char *a6 = nullptr, \
               const char *a7 = nullptr, const char *a8 = nullptr, const char *a9 = nullptr

// ---------------------------------------------------------------------------------------
// Alarm parameters

// Under the global lock (taken here). A failure after the base was made leaves it in place.
int DM_CreateAlarmParam(const char *type_name, const char *name, int instances,
                        const DM_ALARM_DESC *desc);
// Start step: macro registry, user-name index, built-in macros, soak tick and the debug
// command "alarm-user-admin". -1 with the check line.
int sDM_AlarmInit();

// Raise (state > 0) or clear. Not under the global lock: callers may hold it or not (it is
// released completely for the call). 0 also when nothing changed or the report is held back;
// a text that does not expand is reported cut to 255 characters (check line logged).
int DM_AlarmSetByName(ENTITY_ID id, const char *name, int instance, int state, DM_TEXT_ARGS_DECL);
int DM_AlarmSet(const char *path, int state, DM_TEXT_ARGS_DECL);
// The core; args none or nine entries. Expects the global lock not held.
int sDM_AlarmSetByPtr(DM_PARAM *param, int instance, int state, int soak, const char *const *args);

int DM_AlarmGetByName(ENTITY_ID id, const char *name, int instance, int *state);
int DM_AlarmGet(const char *path, int *state);
// The descriptor's texts (kept by the descriptor) and cause number; 0 when missing.
const char *DM_AlarmGetCause(const char *path);
const char *DM_AlarmGetCauseByName(ENTITY_ID id, const char *name);
int DM_AlarmGetCauseNum(const char *path);
int DM_AlarmGetCauseNumByName(ENTITY_ID id, const char *name);
const char *DM_AlarmGetCorrective(const char *path);
const char *DM_AlarmGetCorrectiveByName(ENTITY_ID id, const char *name);
const char *const *DM_AlarmGetSeverityTable(int *count);

// The data is referenced, not copied, and must outlive the alarm or event.
int DM_AlarmBindDataByName(ENTITY_ID id, const char *name, int instance, int size, const void *data);
int DM_AlarmSetIfIdxByName(ENTITY_ID id, const char *name, int instance, uint32_t if_idx);
int DM_AlarmSetIfIdx(const char *path, uint32_t if_idx);
int DM_AlarmDoAllIfIdx(ENTITY_ID id, uint32_t if_idx);

int DM_AlarmSetServer(ENTITY_ID id);
ENTITY_ID DM_AlarmGetServer();
int DM_AlarmSetSlotId(int slot_id);
int DM_AlarmGetSlotId();
// The shared sequence counter: the event log restores the last number at start.
int DM_EventSetSequence(uint32_t number);
uint32_t DM_EventGetSequence();
// The next number (atomic add).
uint32_t sDM_AlarmNextSequence();

// The "severity" sub-parameter's set hook.
int sDM_SeveritySet(ENTITY_ID id, int instance, uint32_t severity);

// ---------------------------------------------------------------------------------------
// Masking and soak

int DM_AlarmMaskByName(ENTITY_ID id, const char *name, int instance, int mode);
int DM_AlarmMask(const char *path, int mode);
int DM_AlarmUserMaskByName(ENTITY_ID id, const char *name, int instance, int mask);
int DM_AlarmUserMask(const char *path, int mask);
int DM_AlarmMaskingByName(ENTITY_ID masking_id, const char *masking_name, int masking_instance,
                          ENTITY_ID masked_id, const char *masked_name, int masked_instance);
int DM_AlarmMaskAddByName(ENTITY_ID id, const char *masking_name, const char *masked_name);
int DM_AlarmMaskAdd(ENTITY_ID id, const char *masking_name, const char *masked_path);
int DM_AlarmMaskingAdd(const char *masking_path, ENTITY_ID id, const char *masked_name);
int DM_AlarmSetGlobalSoak(int seconds);
int DM_AlarmGetGlobalSoak();
// 1 while the raise still soaks, else 0 (errors too).
int DM_AlarmIsSoakedByName(ENTITY_ID id, const char *name, int instance);
int DM_AlarmIsSoaked(const char *path);
// The soak tick (a job queued by the tick).
int sDM_AlarmSoakTick(void *arg);

// ---------------------------------------------------------------------------------------
// Texts, macros and descriptors

// A macro writes at most `room` characters at `out` and returns how many it wrote.
typedef int (*DM_MACRO_FUNC)(ENTITY_ID id, PARAM_BASE *param, int instance, char *out, int room,
                             int index);
int DM_AddMacro(const char *name, DM_MACRO_FUNC fn);
// A new string (the caller frees it with free()), or none: more than 255 characters, or no
// memory (check line naming MAX_EXPANDED_TEXT). args none or nine entries.
char *sDM_AlarmExpandStr(DM_PARAM *param, int instance, const char *format, const char *const *args);
// Appends a blank and the instance's "u-text" while the user-defined fields are on; text
// has room for MAX_EXPANDED_TEXT characters and the zero.
int sDM_AlarmTextAppend(DM_PARAM *param, int instance, char *text);
// The user severity when on and not "default", else "severity", else the descriptor's.
uint32_t sDM_AlarmSeverity(DM_PARAM *param, int instance);
int sDM_CreateAlarmUserSeverity(const char *type_name, const char *name, int instances,
                                const DM_ALARM_DESC *desc);
int sDM_CreateAlarmExtraText(const char *type_name, const char *name, int instances,
                             const DM_ALARM_DESC *desc);
int DM_AlarmSetUserDefinedFields(int on);
int DM_AlarmGetUserDefinedFields();
// The description file's entry point: the new descriptor (kept for the process's life)
// takes over the old one's callback. Under the global lock.
int sDM_SetAlarmDescriptor(PARAM_BASE *param, DM_ALARM_DESC *desc);
int sDM_SetAlarmInfo(PARAM_BASE *param, const char *info);
int DM_AlarmSetSeverityPrivilege(PARAM_BASE *param, int privilege);
// Buffers of MAX_NAME_LEN bytes.
int DM_AlarmGetUserNameData(const char *user_name, char *type_name, char *param_name);
// *cursor 0 starts the walk; -1 past the last name.
int DM_AlarmGetNextName(uintptr_t *cursor, char *name);

extern const char *const alarm_severity_names[6];
extern const char *const alarm_user_severity_names[6];

// ---------------------------------------------------------------------------------------
// Event parameters

int DM_CreateEventParam(const char *type_name, const char *name, int instances,
                        const DM_ALARM_DESC *desc);
// Under the global lock (taken here); the callback runs with it released.
int DM_EventSetByName(ENTITY_ID id, const char *name, int instance, DM_TEXT_ARGS_DECL);
int DM_EventSet(const char *path, DM_TEXT_ARGS_DECL);
int sDM_EventSetByPtr(DM_PARAM *param, int instance, const char *const *args);
int DM_EventBindDataByName(ENTITY_ID id, const char *name, int instance, int size, const void *data);
int sDM_EventSetIfIdx(DM_PARAM *param, int instance, uint32_t if_idx);

// Shared by the alarm and event types: the payload of a report and its queueing to the
// alarm server (global lock held).
struct DM_NotifyMsg;
struct DM_AlarmPayload {
    uint32_t trap, group, severity, own_severity, state, if_idx, sequence, time, cause_num,
        alarm_id;
    const char *text, *origin;
    const void *bind;
    uint32_t bind_size;
    const DM_ALARM_DESC *desc;
};
DM_NotifyMsg *sDM_BuildAlarmNotify(DM_PARAM *param, int instance, int type, const DM_AlarmPayload &p);
// What an alarm's and an event's record both report: its interface, sequence, time, texts
// and bound data, with the descriptor.
template <class Rec> void sDM_PayloadOfRecord(DM_AlarmPayload &p, const Rec &rec, const DM_ALARM_DESC *desc)
{
    p.if_idx = rec.if_idx;
    p.sequence = rec.sequence;
    p.time = rec.time;
    p.text = rec.send_text;
    p.origin = rec.origin;
    p.bind = rec.bind;
    p.bind_size = rec.bind_size;
    p.desc = desc;
}
// The descriptor of an alarm or event parameter, the instance that owns a parameter (0
// none), and the parameter an alarm or event call names (none after the check line).
const DM_ALARM_DESC *sDM_AlarmDescOf(const DM_PARAM *param);
ENTITY_ID sDM_ParamOwner(const DM_PARAM *param);
DM_PARAM *sDM_FindAlarmParam(ENTITY_ID id, const char *name);
int sDM_SendAlarmNotify(DM_PARAM *param, int instance);
// The base of an alarm or event parameter (global lock held); none when it cannot be made.
PARAM_BASE *sDM_CreateAlarmBase(const char *type_name, const char *name, int instances,
                                const DM_ALARM_DESC *desc, int type, size_t size);
// The descriptor lines of the info operation (to the calling client).
void sDM_PrintAlarmDesc(const DM_ALARM_DESC *desc, int alarm);

// What the LED's info prints of an alarm counted on it: the owning instance, the alarm's
// name and instance (global lock held). Every link on an LED's colour list is an alarm's.
struct DM_Object;
struct DM_LedLink;
int sDM_AlarmLedLinkInfo(DM_LedLink *link, DM_Object **obj, const char **name, int *instance);

// Expands into out (room for MAX_EXPANDED_TEXT characters and the zero). -1 (check line)
// when the expansion passes 255 characters: out then holds its first 255 characters.
int sDM_AlarmExpandInto(DM_PARAM *param, int instance, const char *format, const char *const *args,
                        char *out);
