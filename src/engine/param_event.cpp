// Event parameters: one-shot sends with the module's veto, texts, the shared sequence
// counter and the type-3 notification.
#include "engine/param_path.h"
#include "engine/vrex.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Sends events, one-shot notifications for which an instance keeps a small record instead of a
// settable value. A send goes from DM_EventSet through DM_EventSetByName, which takes the locks,
// to sDM_EventSetByPtr, which asks the module's callback, expands the texts, stamps the record and
// then makes two reports, one to the alarm server and one through the ordinary notification.
// event_create_notify builds a message from the same record, so the texts must stay there until
// both reports have been started. Bound data and if_idx are set separately and outlast a send.
struct DM_EventRec {
    uint32_t time;
    uint32_t sequence;
    char *send_text;  // owned, only during a send
    char *origin;     // owned, only during a send
    uint32_t if_idx;
    uint32_t bind_size;
    // The caller's pointer, kept without copying, so the data must stay alive as long as it is
    // bound here.
    const void *bind;
};

DM_EventRec *records(DM_PARAM *param) { return static_cast<DM_EventRec *>(param->values); }

// Also rewrites the caller's instance to the real index, which later calls in the same function
// rely on; null means a bad instance.
DM_EventRec *record_of(DM_PARAM *param, int *instance)
{
    if (sDM_ConvertInstanceBase(param, instance) != 0)
        return nullptr;
    return &records(param)[*instance - param->param_base->first_index];
}

bool is_event(DM_PARAM *param)
{
    if (param->param_base->type == PARAM_EVENT)
        return true;
    DM_ErrnoSet(11);
    DM_CHECK_LINE("param->param_base->type != PARAM_EVENT");
    return false;
}

DM_PARAM *event_create(PARAM_BASE *base, DM_Object *)
{
    DM_PARAM *param = sDM_CreateParam(base, base->instances * int(sizeof(DM_EventRec)));
    DM_CHECK(param == NULL, nullptr);
    // Constructs zeroed records in the raw value area, so the first free_texts finds null pointers
    // and not stray bytes.
    for (int i = 0; i < base->instances; ++i)
        new (&records(param)[i]) DM_EventRec{};
    return param;
}

// Nulling both pointers lets a send and event_clear call this on the same record without freeing
// twice.
void free_texts(DM_EventRec *rec)
{
    free(rec->send_text);
    free(rec->origin);
    rec->send_text = rec->origin = nullptr;
}

int event_clear(DM_PARAM *param)
{
    for (int i = 0; i < param->instances; ++i)
        free_texts(&records(param)[i]);
    return 0;
}

// Fills the payload from the descriptor and the record. severity is looked up for this index,
// while own_severity is the descriptor's own; without a descriptor these fields stay zero and the
// state is still 1.
DM_NotifyMsg *event_create_notify(DM_PARAM *param, int index, const void *, int)
{
    DM_EventRec *rec = record_of(param, &index);
    DM_CHECK(rec == NULL, nullptr);
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    DM_AlarmPayload p{};
    if (desc != nullptr) {
        p.trap = desc->raise_trap;
        p.group = desc->group;
        p.severity = sDM_AlarmSeverity(param, index);
        p.own_severity = desc->severity;
        p.cause_num = desc->cause_num;
        p.alarm_id = desc->alarm_id;
    }
    p.state = 1;
    sDM_PayloadOfRecord(p, *rec, desc);
    return sDM_BuildAlarmNotify(param, index, NOTIFY_EVENT, p);
}

int event_info(DM_PARAM *param, int instance)
{
    DM_EventRec *rec = record_of(param, &instance);
    if (rec == nullptr)
        return -1;
    CMD_printf("event type\n");
    sDM_ShowParamInfo(param);
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    if (desc != nullptr) {
        sDM_PrintAlarmDesc(desc, 0);
        // Keeps the index inside the name table: 0 to 5 are printed by name.
        if (desc->severity < 6)
            CMD_printf("severity:%s\n", alarm_severity_names[desc->severity]);
    }
    if (rec->send_text != nullptr)
        CMD_printf("send_text:%s\n", rec->send_text);
    if (rec->bind != nullptr)
        CMD_printf("bind size:%d, bind_data=0x%x\n", int(rec->bind_size),
                   unsigned(reinterpret_cast<uintptr_t>(rec->bind)));
    return 0;
}

}  // namespace

int DM_CreateEventParam(const char *type_name, const char *name, int instances, const DM_ALARM_DESC *desc)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *base = sDM_CreateAlarmBase(type_name, name, instances, desc, PARAM_EVENT, sizeof(DM_EventRec));
    DM_CHECK(base == NULL, -1);
    base->create = event_create;
    base->clear = event_clear;
    base->create_notify = event_create_notify;
    base->info_op = event_info;
    DM_CHECK(sDM_CreateAlarmExtraText(type_name, name, instances, desc) != 0, -1);
    DM_CHECK(sDM_CreateAlarmUserSeverity(type_name, name, instances, desc) != 0, -1);
    return 0;
}

int sDM_EventSetByPtr(DM_PARAM *param, int instance, const char *const *args)
{
    DM_CHECK(param == NULL, -1);
    if (!is_event(param))
        return -1;
    DM_EventRec *rec = record_of(param, &instance);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, true, DM_REFUSE_AS_CHECKED, DM_HERE))
        return -1;
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    char *text = nullptr, *origin = nullptr;
    if (desc != nullptr) {
        // The module is asked before a text is allocated or a sequence number taken, so a veto
        // leaves the record as it was.
        if (desc->callback != nullptr) {
            uint32_t start = uint32_t(DM_GetTimeMs());
            int veto;
            {
                DM_CallbackScope scope;
                veto = desc->callback(sDM_ParamOwner(param), instance, 1);
            }
            uint32_t took = DM_ElapsedMs(start);
            if (took > param->hook_time)
                param->hook_time = took;
            if (veto == -1)
                return -1;
        }
        // Without a text in the descriptor the parameter's name serves. Either way the text must
        // come from malloc, since free_texts releases it with free.
        if (desc->text != nullptr) {
            text = sDM_AlarmExpandStr(param, instance, desc->text, args);
        } else if ((text = static_cast<char *>(malloc(MAX_EXPANDED_TEXT + 1))) != nullptr) {
            snprintf(text, MAX_EXPANDED_TEXT, "%s", param->param_base->name);
        }
        DM_CHECK(text == NULL, -1);
        sDM_AlarmTextAppend(param, instance, text);
        if (desc->origin != nullptr) {
            origin = sDM_AlarmExpandStr(param, instance, desc->origin, args);
            // The text does not belong to the record yet, so it has to be freed here by hand.
            if (origin == nullptr) {
                free(text);
                DM_CHECK_LINE("origin == NULL");
                return -1;
            }
        }
    }
    // The record takes over both strings here. Older ones are released first, or overwriting the
    // pointers would leak them; from now on free_texts is responsible.
    free_texts(rec);
    rec->send_text = text;
    rec->origin = origin;
    // Taken once the checks that can refuse the send are past, so a refused event uses up no
    // number.
    rec->sequence = sDM_AlarmNextSequence();
    rec->time = uint32_t(time(nullptr));
    int result = 0;
    // A failure here is logged and the result stays 0, so the ordinary notification still goes
    // out; a failure of that one makes the call return -1.
    if (sDM_SendAlarmNotify(param, instance) != 0)
        log_err("event %d/%s[%d]: no report to the alarm server", int(sDM_ParamOwner(param)), param->param_base->name,
                instance);
    uint32_t one = 1;
    if (sDM_StartNotify(param, instance, &one, sizeof(one)) != 0) {
        DM_CHECK_LINE("sDM_StartNotify() != OK");
        result = -1;
    }
    free_texts(rec);
    return result;
}

int DM_EventSetByName(ENTITY_ID id, const char *name, int instance, const char *a1, const char *a2,
                      const char *a3, const char *a4, const char *a5, const char *a6, const char *a7,
                      const char *a8, const char *a9)
{
    const char *args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindAlarmParam(id, name);
    if (param == nullptr)
        return -1;
    ENTITY_ID owner = sDM_ParamOwner(param);
    DM_CHECK(sDM_EntityLock(owner) != 0, -1);
    int result = sDM_EventSetByPtr(param, instance, args);
    sDM_EntityUnlock(owner);
    return result;
}

int DM_EventSet(const char *path, const char *a1, const char *a2, const char *a3, const char *a4,
                const char *a5, const char *a6, const char *a7, const char *a8, const char *a9)
{
    return sDM_ByPath(path, [&](ENTITY_ID id, const char *name, int index) {
        return DM_EventSetByName(id, name, index, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    });
}

int DM_EventBindDataByName(ENTITY_ID id, const char *name, int instance, int size, const void *data)
{
    // Copied out under the lock, because param must not be used once the inner block releases it.
    // An alarm is handed on by id and name, with its instance still unconverted, and is looked up
    // anew.
    int type;
    {
        DM_LOCK_SCOPE();
        DM_PARAM *param = sDM_FindAlarmParam(id, name);
        if (param == nullptr)
            return -1;
        type = param->param_base->type;
        if (type == PARAM_EVENT) {
            DM_EventRec *rec = record_of(param, &instance);
            if (rec == nullptr)
                return -1;
            rec->bind_size = uint32_t(size);
            rec->bind = data;
            return 0;
        }
    }
    if (type == PARAM_ALARM)
        return DM_AlarmBindDataByName(id, name, instance, size, data);
    log_err("bad type (%d) for %d/%s", type, int(id), name);
    return -1;
}

int sDM_EventSetIfIdx(DM_PARAM *param, int instance, uint32_t if_idx)
{
    if (!is_event(param))
        return -1;
    DM_EventRec *rec = record_of(param, &instance);
    if (rec == nullptr)
        return -1;
    // Stays in the record for later sends as well, until another call replaces it.
    rec->if_idx = if_idx;
    return 0;
}
