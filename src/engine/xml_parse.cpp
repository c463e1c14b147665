// The description files: each record gives the user-visible texts, privileges and
// confirmations of one descriptor, or one confirmation or error text.
#include "engine/vrex.h"
#include "util/text_util.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LoadCtx {
    const char *path;
};

// An absent or unreadable numeric field counts as 0.
int number_of(const char *text)
{
    int64_t v = 0;
    if (text == nullptr || safe_parse_number(text, &v, 10) != 0 || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return int(v);
}

const char *file_of(void *arg) { return static_cast<LoadCtx *>(arg)->path; }

// The fields shared by params and commands records, by role.
struct DescFields {
    const char *entity, *name, *user_name, *nms_name, *help, *privilege, *confirm, *confirm_value;
};

// The common steps of a params or commands record on its descriptor.
int apply_desc(const char *file, PARAM_BASE *base, const DescFields &f)
{
    if (f.help != nullptr) {
        if (std::strlen(f.help) > MAX_PATH_LEN - 1) {
            log_err("%s: info string exceed %d bytes in %s/%s", file, MAX_PATH_LEN, f.entity, f.name);
            return ERROR;
        }
    }
    const char *names[2] = {f.user_name, f.nms_name};
    for (const char *n : names)
        if (n != nullptr && *n != '\0' && std::strlen(n) > MAX_NAME_LEN - 1) {
            log_err("%s: user name exceed %d byte in %s/%s", file, MAX_NAME_LEN, f.entity, f.name);
            return ERROR;
        }
    int privilege = number_of(f.privilege);
    if (privilege < RO_LVL || privilege > INTERNAL_LVL) {
        log_err("%s: privilege %d out of range in %s/%s", file, privilege, f.entity, f.name);
        return ERROR;
    }
    if (f.help != nullptr)
        xstrncpy(base->info, f.help, sizeof base->info);
    if (f.user_name != nullptr && *f.user_name != '\0')
        xstrncpy(base->user_name, f.user_name, sizeof base->user_name);
    if (f.nms_name != nullptr && *f.nms_name != '\0')
        xstrncpy(base->nms_name, f.nms_name, sizeof base->nms_name);
    base->confirm_id = uint32_t(number_of(f.confirm));
    if (base->privilege != privilege)
        log_err("changed privilege at %s/%s from %d to %d", f.entity, f.name, base->privilege, privilege);
    base->privilege = privilege;
    if (f.confirm_value != nullptr) {
        char *copy = strdup(f.confirm_value);
        if (copy != nullptr)
            base->confirm_value = copy;  // the descriptor lives as long as the process
    }
    return OK;
}

const char *const param_fields[] = {"entity_name", "param_name", "user_name", "nms_name",
                                    "help", "privilege", "userConfirm", "userConfirmIfValue"};

int sDM_SetParamDesc(EXPAT_PARSE_STATE *s, void *arg)
{
    char **v = s->values;
    DescFields f = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    PARAM_BASE *base = f.entity != nullptr && f.name != nullptr ? sDM_GetParamBase(f.entity, f.name) : nullptr;
    if (base == nullptr || base->type == PARAM_COMMAND) {
        log_err("%s: XML: parameter %s/%s not found", file_of(arg), f.entity ? f.entity : "", f.name ? f.name : "");
        return ERROR;
    }
    return apply_desc(file_of(arg), base, f);
}

const char *const command_fields[] = {"entity_name", "command_name", "user_name", "help",
                                      "privilege", "userConfirm", "userConfirmIfValue"};

int sDM_SetCommandDesc(EXPAT_PARSE_STATE *s, void *arg)
{
    char **v = s->values;
    DescFields f = {v[0], v[1], v[2], nullptr, v[3], v[4], v[5], v[6]};
    PARAM_BASE *base = f.entity != nullptr && f.name != nullptr ? sCMD_GetCmdBase(f.entity, f.name) : nullptr;
    if (base == nullptr) {
        log_err("%s: XML: command %s/%s not found", file_of(arg), f.entity ? f.entity : "", f.name ? f.name : "");
        return ERROR;
    }
    return apply_desc(file_of(arg), base, f);
}

const char *const id_text_fields[] = {"ID", "Text"};

int set_confirmation(EXPAT_PARSE_STATE *s, void *arg)
{
    int err = DM_SetConfirmationText(uint32_t(number_of(s->values[0])), s->values[1]);
    if (err == ERROR)
        log_err("%s: record ID=%s: err == ERROR", file_of(arg), s->values[0] ? s->values[0] : "");
    return err;
}

int add_errno(EXPAT_PARSE_STATE *s, void *arg)
{
    int err = sDM_AddErrnoText(number_of(s->values[0]), s->values[1]);
    if (err == ERROR)
        log_err("%s: record ID=%s: err == ERROR", file_of(arg), s->values[0] ? s->values[0] : "");
    return err;
}

const char *const alarm_fields[] = {"entity_name", "alarm_name", "alarm_id", "Raise_trap", "Clear_trap",
                                    "alarm_info", "group", "privilege", "alarm_event", "pb_cause",
                                    "description", "severity", "origin", "led", "probable_cause",
                                    "corrective_actions", "user_defined_name"};
enum { A_ENTITY, A_NAME, A_ID, A_RAISE, A_CLEAR, A_INFO, A_GROUP, A_PRIV, A_EVENT, A_CAUSE_NUM,
       A_DESCR, A_SEVERITY, A_ORIGIN, A_LED, A_CAUSE, A_CORRECTIVE, A_USER_NAME };

const char *dup_text(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

void free_alarm_struct(DM_ALARM_DESC *d)
{
    const char *texts[] = {d->text, d->origin, d->led, d->cause, d->corrective, d->user_name};
    for (const char *t : texts)
        std::free(const_cast<char *>(t));
    delete d;
}

DM_ALARM_DESC *sDM_CreateAlarmStruct(const char *file, char **v)
{
    const int text_fields[] = {A_DESCR, A_SEVERITY, A_ORIGIN, A_LED, A_CAUSE, A_CORRECTIVE, A_USER_NAME};
    bool any = false;
    for (int i : text_fields)
        any = any || v[i] != nullptr;
    if (!any) {
        log_err("%s:no string section for %s/%s", file, v[A_ENTITY], v[A_NAME]);
        DM_CHECK_LINE("alarm_desc == NULL");
        return nullptr;
    }
    auto *d = new DM_ALARM_DESC{};
    d->text = dup_text(v[A_DESCR]);
    d->origin = dup_text(v[A_ORIGIN]);
    int sev = v[A_SEVERITY] != nullptr ? util_FindStrInArray(v[A_SEVERITY], alarm_severity_names, 6) : -1;
    // The names are matched exactly: "Major" is not a severity name.
    d->severity = uint32_t(sev >= 0 && std::strcmp(v[A_SEVERITY], alarm_severity_names[sev]) == 0 ? sev : 0);
    d->led = dup_text(v[A_LED]);
    d->raise_trap = uint32_t(number_of(v[A_RAISE]));
    d->clear_trap = uint32_t(number_of(v[A_CLEAR]));
    d->alarm_id = uint32_t(number_of(v[A_ID]));
    d->group = uint32_t(number_of(v[A_GROUP]));
    d->cause = dup_text(v[A_CAUSE]);
    d->corrective = dup_text(v[A_CORRECTIVE]);
    d->reserved = 1;
    d->cause_num = uint32_t(number_of(v[A_CAUSE_NUM]));
    d->user_name = dup_text(v[A_USER_NAME]);
    return d;
}

int sDM_SetAlarmDesc(EXPAT_PARSE_STATE *s, void *arg)
{
    char **v = s->values;
    const char *file = file_of(arg);
    PARAM_BASE *base = v[A_ENTITY] != nullptr && v[A_NAME] != nullptr ? sDM_GetParamBase(v[A_ENTITY], v[A_NAME]) : nullptr;
    if (base == nullptr || (base->type != PARAM_ALARM && base->type != PARAM_EVENT)) {
        log_err("%s: xml: Alarm/Event %s/%s not found", file, v[A_ENTITY] ? v[A_ENTITY] : "",
                v[A_NAME] ? v[A_NAME] : "");
        return ERROR;
    }
    if (v[A_INFO] != nullptr && std::strlen(v[A_INFO]) > MAX_PATH_LEN - 1) {
        log_err("%s: info string exceed %d bytes in %s/%s", file, MAX_PATH_LEN, v[A_ENTITY], v[A_NAME]);
        return ERROR;
    }
    if (sDM_SetAlarmInfo(base, v[A_INFO]) == ERROR) {
        log_err("%s: %s/%s: err == ERROR", file, v[A_ENTITY], v[A_NAME]);
        return ERROR;
    }
    int privilege = number_of(v[A_PRIV]);
    if (privilege >= RO_LVL && privilege <= INTERNAL_LVL)
        DM_AlarmSetSeverityPrivilege(base, privilege);
    DM_ALARM_DESC *d = sDM_CreateAlarmStruct(file, v);
    if (d == nullptr)
        return ERROR;
    int event = number_of(v[A_EVENT]);
    if ((event == 0 && base->type != PARAM_ALARM) || (event == 1 && base->type != PARAM_EVENT) ||
        (event != 0 && event != 1)) {
        log_err("%s: Alarm Event %s/%s not match type", file, v[A_ENTITY], v[A_NAME]);
        free_alarm_struct(d);
        return ERROR;
    }
    if (sDM_SetAlarmDescriptor(base, d) == ERROR)
        log_err("%s: %s/%s: err == ERROR", file, v[A_ENTITY], v[A_NAME]);
    return OK;
}

struct LoadCtx2 {
    LoadCtx ctx;
    EXPAT_RECORD_FUNC apply;
};

// A record whose texts were cut is not applied: a cut text would replace a whole one.
int apply_whole(EXPAT_PARSE_STATE *s, void *arg)
{
    auto *c = static_cast<LoadCtx2 *>(arg);
    if (s->record_bad != 0) {
        log_err("%s: record of %s cut at %d bytes, skipped", c->ctx.path, s->record_tag, EXPAT_TEXT_AREA);
        return ERROR;
    }
    return c->apply(s, &c->ctx);
}

std::atomic<uint32_t> load_count{0};

int load(const char *path, const char *const *names, int count, const char *tag, EXPAT_RECORD_FUNC func)
{
    DM_CHECK(path == NULL, ERROR);
    load_count++;
    LoadCtx2 ctx = {{path}, func};
    DM_LOCK();
    int rc = expat_XMLParse(path, names, count, tag, apply_whole, &ctx);
    DM_UNLOCK();
    return rc;
}

}  // namespace

int DM_LoadParamsXML(const char *path) { return load(path, param_fields, 8, "params", sDM_SetParamDesc); }
int DM_LoadAlarmsXML(const char *path) { return load(path, alarm_fields, 17, "alarms", sDM_SetAlarmDesc); }
int DM_LoadCommandsXML(const char *path) { return load(path, command_fields, 7, "commands", sDM_SetCommandDesc); }
int DM_LoadConfirmationXML(const char *path)
{
    return load(path, id_text_fields, 2, "User_Confirmation", set_confirmation);
}
int DM_LoadErrnoXML(const char *path) { return load(path, id_text_fields, 2, "errno", add_errno); }

uint32_t sDM_DescriptionLoads() { return load_count; }

int DM_LoadDescriptionFiles()
{
    DM_LoadParamsXML(unit_path("/usr/local/etc/params.xml").c_str());
    DM_LoadAlarmsXML(unit_path("/usr/local/etc/alarms.xml").c_str());
    DM_LoadCommandsXML(unit_path("/usr/local/etc/commands.xml").c_str());
    DM_LoadConfirmationXML(unit_path("/usr/local/etc/User_Confirmation.xml").c_str());
    DM_LoadErrnoXML(unit_path("/usr/local/etc/errno.xml").c_str());
    return OK;
}
