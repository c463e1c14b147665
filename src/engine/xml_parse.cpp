// The description files: each record gives the user-visible texts, privileges and
// confirmations of one descriptor, or one confirmation or error text. Also the files of
// the same form written from the running engine, and the per-thread XML output.
#define DM_LOG_FILE "xml_parse"
#include "engine/vrex.h"
#include "util/text_util.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace {

// What the files put into descriptors. A replaced text or descriptor may still be in use
// by a thread that read it before (an alarm being raised while "parse-xml" runs), so none
// is ever freed; they stay owned here for the process's life.
struct KeptTexts {
    // Guards both containers; it is taken for the appends alone, after the copies have been made.
    std::mutex mutex;
    std::deque<std::unique_ptr<char, decltype(&std::free)>> texts;
    std::deque<std::unique_ptr<DM_ALARM_DESC>> alarms;
};
KeptTexts &kept()
{
    // Created on first use and never deleted, so no destructor runs at process exit while another
    // thread may still read a kept text.
    static auto *k = new KeptTexts;
    return *k;
}

// A copy owned by the loader; nullptr for none or when out of memory.
const char *keep_text(const char *text)
{
    if (text == nullptr)
        return nullptr;
    char *copy = strdup(text);
    if (copy != nullptr) {
        std::lock_guard<std::mutex> g(kept().mutex);
        kept().texts.emplace_back(copy, &std::free);
    }
    return copy;
}

// What a record function gets through its void pointer: the path of the file being loaded, used in
// its log lines.
struct LoadCtx {
    const char *path;
};

// An absent or unreadable numeric field counts as 0.
int number_of(const char *text)
{
    int64_t v = 0;
    // The 64-bit result is range-checked before it is narrowed, so "3000000000" gives 0 and not a
    // wrapped negative number.
    if (text == nullptr || safe_parse_number(text, &v, 10) != 0 || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return int(v);
}

// Valid only for a pointer to LoadCtx; apply_whole passes the inner ctx of LoadCtx2 for this
// reason.
const char *file_of(void *arg) { return static_cast<LoadCtx *>(arg)->path; }

// A record of a row that its module leaves out on this board is no fault: skipped.
bool left_out(const char *entity, const char *name)
{
    return entity != nullptr && name != nullptr && sDM_IsRowLeftOut(entity, name) == 1;
}

// The fields shared by params and commands records, by role.
struct DescFields {
    // Null stands for a field that the record does not have. The order matters, since both record
    // functions fill the struct by position.
    const char *entity, *name, *user_name, *nms_name, *help, *privilege, *confirm, *confirm_value;
};

// The common steps of a params or commands record on its descriptor.
int apply_desc(const char *file, PARAM_BASE *base, const DescFields &f)
{
    // Every check comes before the first write to base, so a refused record leaves its descriptor
    // as it was. The limits count the NUL: a help text may have at most MAX_PATH_LEN - 1
    // characters.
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
    // A record without a privilege field yields 0 here and then has to pass the same range check
    // as a written number.
    int privilege = number_of(f.privilege);
    if (privilege < RO_LVL || privilege > INTERNAL_LVL) {
        log_err("%s: privilege %d out of range in %s/%s", file, privilege, f.entity, f.name);
        return ERROR;
    }
    // Only an absent help text keeps the present one; an empty help is copied. For the two names
    // below, empty and absent both keep what the descriptor has.
    if (f.help != nullptr)
        xstrncpy(base->info, f.help, sizeof base->info);
    if (f.user_name != nullptr && *f.user_name != '\0')
        xstrncpy(base->user_name, f.user_name, sizeof base->user_name);
    if (f.nms_name != nullptr && *f.nms_name != '\0')
        xstrncpy(base->nms_name, f.nms_name, sizeof base->nms_name);
    // Written without looking for the field first: a record that has no userConfirm sets the id
    // back to 0, unlike the texts, which stay when absent.
    base->confirm_id = uint32_t(number_of(f.confirm));
    if (base->privilege != privilege)
        log_notice("changed privilege at %s/%s from %d to %d", f.entity, f.name, base->privilege, privilege);
    base->privilege = privilege;
    if (f.confirm_value != nullptr) {
        // When the copy fails for lack of memory, the previous value stays in place. The replaced
        // pointer is not freed, because another thread may still hold it.
        if (const char *copy = keep_text(f.confirm_value))
            base->confirm_value = copy;
    }
    return OK;
}

// The position of a name here is its index in the values array that sDM_SetParamDesc reads, so a
// change of order has to be made in both places.
const char *const param_fields[] = {"entity_name", "param_name", "user_name", "nms_name",
                                    "help", "privilege", "userConfirm", "userConfirmIfValue"};

int sDM_SetParamDesc(EXPAT_PARSE_STATE *s, void *arg)
{
    char **v = s->values;
    DescFields f = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    PARAM_BASE *base = f.entity != nullptr && f.name != nullptr ? sDM_GetParamBase(f.entity, f.name) : nullptr;
    // The row is asked about only after the lookup failed, so a parameter that exists is described
    // in any case. OK keeps the skipped record from counting as an error.
    if (base == nullptr && left_out(f.entity, f.name))
        return OK;
    // Commands share PARAM_BASE but are described by their own file, so a params record that names
    // one is refused as not found.
    if (base == nullptr || base->type == PARAM_COMMAND) {
        log_err("%s: XML: parameter %s/%s not found", file_of(arg), f.entity ? f.entity : "", f.name ? f.name : "");
        return ERROR;
    }
    return apply_desc(file_of(arg), base, f);
}

// One name shorter than the params list: there is no nms_name, which moves help and what follows
// one index down.
const char *const command_fields[] = {"entity_name", "command_name", "user_name", "help",
                                      "privilege", "userConfirm", "userConfirmIfValue"};

int sDM_SetCommandDesc(EXPAT_PARSE_STATE *s, void *arg)
{
    char **v = s->values;
    // The null in the nms_name place makes apply_desc leave that name alone; from there on v[3] is
    // the help and v[4] the privilege.
    DescFields f = {v[0], v[1], v[2], nullptr, v[3], v[4], v[5], v[6]};
    PARAM_BASE *base = f.entity != nullptr && f.name != nullptr ? sCMD_GetCmdBase(f.entity, f.name) : nullptr;
    if (base == nullptr && left_out(f.entity, f.name))
        return OK;
    if (base == nullptr) {
        log_err("%s: XML: command %s/%s not found", file_of(arg), f.entity ? f.entity : "", f.name ? f.name : "");
        return ERROR;
    }
    return apply_desc(file_of(arg), base, f);
}

// Shared by the confirmation and the errno files, whose records have the same two fields;
// values[0] is the ID and values[1] the text.
const char *const id_text_fields[] = {"ID", "Text"};

int set_confirmation(EXPAT_PARSE_STATE *s, void *arg)
{
    // A missing or unreadable ID is passed on as 0, and a missing text as null. Only ERROR is
    // logged, but whatever result comes back is returned.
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

// Must stay in step with the enum below, entry by entry, and with the count of 17 given to load.
// Note the two causes: "pb_cause" is the number (A_CAUSE_NUM), "probable_cause" the text
// (A_CAUSE).
const char *const alarm_fields[] = {"entity_name", "alarm_name", "alarm_id", "Raise_trap", "Clear_trap",
                                    "alarm_info", "group", "privilege", "alarm_event", "pb_cause",
                                    "description", "severity", "origin", "led", "probable_cause",
                                    "corrective_actions", "user_defined_name"};
enum { A_ENTITY, A_NAME, A_ID, A_RAISE, A_CLEAR, A_INFO, A_GROUP, A_PRIV, A_EVENT, A_CAUSE_NUM,
       A_DESCR, A_SEVERITY, A_ORIGIN, A_LED, A_CAUSE, A_CORRECTIVE, A_USER_NAME };

// Running out of memory gives nullptr too, so the descriptor then looks as if the record had no
// such text.
const char *dup_text(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// For a descriptor that was not handed to a parameter. All six texts come from strdup and null
// ones are harmless to free. After keep_alarm_struct this must not be called, as the kept texts
// own the memory then.
void free_alarm_struct(DM_ALARM_DESC *d)
{
    const char *texts[] = {d->text, d->origin, d->led, d->cause, d->corrective, d->user_name};
    for (const char *t : texts)
        std::free(const_cast<char *>(t));
    delete d;
}

// The texts of a descriptor given to a parameter go to the kept texts with it.
void keep_alarm_struct(DM_ALARM_DESC *d)
{
    // Both the texts and the descriptor are appended under one hold of the mutex. From here on the
    // descriptor belongs to the loader for good, even if it is replaced later.
    std::lock_guard<std::mutex> g(kept().mutex);
    const char *texts[] = {d->text, d->origin, d->led, d->cause, d->corrective, d->user_name};
    for (const char *t : texts)
        if (t != nullptr)
            kept().texts.emplace_back(const_cast<char *>(t), &std::free);
    kept().alarms.emplace_back(d);
}

// Builds a descriptor that the caller owns until it either frees or keeps it. The entity and alarm
// names must not be null, which sDM_SetAlarmDesc has checked by then.
DM_ALARM_DESC *sDM_CreateAlarmStruct(const char *file, char **v)
{
    const int text_fields[] = {A_DESCR, A_SEVERITY, A_ORIGIN, A_LED, A_CAUSE, A_CORRECTIVE, A_USER_NAME};
    bool any = false;
    // One present field out of the seven is enough, and the severity counts as one although it is
    // stored as a number and not as a text.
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
    // An absent severity is turned into -1 and ends as severity 0, the same as a name that is not
    // in the table.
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
    if (base == nullptr && left_out(v[A_ENTITY], v[A_NAME]))
        return OK;
    // Alarms and events share this file; the record's alarm_event field is compared with the
    // actual type further down.
    if (base == nullptr || (base->type != PARAM_ALARM && base->type != PARAM_EVENT)) {
        log_err("%s: xml: Alarm/Event %s/%s not found", file, v[A_ENTITY] ? v[A_ENTITY] : "",
                v[A_NAME] ? v[A_NAME] : "");
        return ERROR;
    }
    if (v[A_INFO] != nullptr && std::strlen(v[A_INFO]) > MAX_PATH_LEN - 1) {
        log_err("%s: info string exceed %d bytes in %s/%s", file, MAX_PATH_LEN, v[A_ENTITY], v[A_NAME]);
        return ERROR;
    }
    int privilege = number_of(v[A_PRIV]);
    if (privilege < RO_LVL || privilege > INTERNAL_LVL) {
        log_err("%s: privilege %d out of range in %s/%s", file, privilege, v[A_ENTITY], v[A_NAME]);
        return ERROR;
    }
    if (sDM_SetAlarmInfo(base, v[A_INFO]) == ERROR) {
        log_err("%s: %s/%s: err == ERROR", file, v[A_ENTITY], v[A_NAME]);
        return ERROR;
    }
    DM_AlarmSetSeverityPrivilege(base, privilege);
    DM_ALARM_DESC *d = sDM_CreateAlarmStruct(file, v);
    if (d == nullptr)
        return ERROR;
    int event = number_of(v[A_EVENT]);
    // The field must agree with the type: 0 goes with PARAM_ALARM and 1 with PARAM_EVENT. A
    // missing field counts as 0 and so fits only an alarm; a value such as 2 is refused for both.
    if ((event == 0 && base->type != PARAM_ALARM) || (event == 1 && base->type != PARAM_EVENT) ||
        (event != 0 && event != 1)) {
        log_err("%s: Alarm Event %s/%s not match type", file, v[A_ENTITY], v[A_NAME]);
        free_alarm_struct(d);
        return ERROR;
    }
    // Ownership moves before the parameter gets the pointer, so a descriptor that other threads
    // can reach is already on the kept list and is not freed on any path below.
    keep_alarm_struct(d);
    if (sDM_SetAlarmDescriptor(base, d) == ERROR)
        log_err("%s: %s/%s: err == ERROR", file, v[A_ENTITY], v[A_NAME]);
    return OK;
}

// Wraps the record function of a file so that the check for cut records is made in one place for
// all five kinds of file.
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

// Atomic because it is raised before the engine lock is taken and read by sDM_DescriptionLoads
// without the lock. It counts loads that were started, including those that fail later.
std::atomic<uint32_t> load_count{0};

// The count must equal the number of entries in names. The record function is not given to the
// parser itself but is called through apply_whole.
int load(const char *path, const char *const *names, int count, const char *tag, EXPAT_RECORD_FUNC func)
{
    DM_CHECK(path == NULL, ERROR);
    load_count++;
    LoadCtx2 ctx = {{path}, func};
    // Held over the whole file, so a thread that takes the engine lock finds the descriptors as
    // they were before the load or after it, not halfway.
    DM_LOCK();
    int rc = expat_XMLParse(path, names, count, tag, apply_whole, &ctx);
    DM_UNLOCK();
    return rc;
}

}  // namespace

// Adding a field to a file means changing three things together: the name array, the count passed
// here and the positions read in the record function.
int DM_LoadParamsXML(const char *path) { return load(path, param_fields, 8, "params", sDM_SetParamDesc); }
int DM_LoadAlarmsXML(const char *path) { return load(path, alarm_fields, 17, "alarms", sDM_SetAlarmDesc); }
int DM_LoadCommandsXML(const char *path) { return load(path, command_fields, 7, "commands", sDM_SetCommandDesc); }
int DM_LoadConfirmationXML(const char *path)
{
    return load(path, id_text_fields, 2, "User_Confirmation", set_confirmation);
}
int DM_LoadErrnoXML(const char *path) { return load(path, id_text_fields, 2, "errno", add_errno); }

uint32_t sDM_DescriptionLoads() { return load_count; }

// The result of each load is not looked at: a file that is absent or has bad records does not keep
// the next ones from loading, and the function returns OK either way. The temporary path string
// lives until its call has returned.
int DM_LoadDescriptionFiles()
{
    DM_LoadParamsXML(unit_path("/usr/local/etc/params.xml").c_str());
    DM_LoadAlarmsXML(unit_path("/usr/local/etc/alarms.xml").c_str());
    DM_LoadCommandsXML(unit_path("/usr/local/etc/commands.xml").c_str());
    DM_LoadConfirmationXML(unit_path("/usr/local/etc/User_Confirmation.xml").c_str());
    DM_LoadErrnoXML(unit_path("/usr/local/etc/errno.xml").c_str());
    return OK;
}

// ---------------------------------------------------------------------------------------
// Files written from the running engine

namespace {

// The namespace of the "od" prefix the description tools expect in a written file.
const char *const office_data_ns = "urn:schemas-qomd-com:officedata";

// A null path is treated like a file that cannot be opened. Opening with "w" empties an existing
// file at once. On success the root element is open, and the caller must end with close_written.
FILE *open_written(const char *path)
{
    FILE *fh = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (fh == nullptr) {
        DM_CHECK_LINE("fh == NULL");
        DM_ErrnoSet(DM_ERR_OUTPUT_FILE);
        return nullptr;
    }
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    // The local time without a zone; the text takes 19 characters and the NUL.
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm_now);
    std::fprintf(fh, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(fh, "<dataroot xmlns:od=\"%s\" generated=\"%s\">\n", office_data_ns, stamp);
    return fh;
}

int close_written(FILE *fh)
{
    std::fprintf(fh, "</dataroot>\n");
    // Closing writes out what stdio still buffers, so a late write failure shows up in this
    // result. The handle is gone afterwards even when ERROR is returned.
    return std::fclose(fh) == 0 ? OK : ERROR;
}

void print_number(FILE *fh, const char *tag, int value, const char *indent = "")
{
    std::fprintf(fh, "%s<%s>%d</%s>\n", indent, tag, value, tag);
}

void print_plain(FILE *fh, const char *tag, const char *text)
{
    std::fprintf(fh, "<%s>%s</%s>\n", tag, text, tag);
}

// The flag wins over the type. Types not listed are left out; alarms, events and commands have
// writers of their own.
bool exported_param(const PARAM_BASE *p)
{
    if ((p->flags & PARAM_NO_XML_EXPORT) != 0)
        return false;
    switch (p->type) {
    case PARAM_INTEGER:
    case PARAM_BUFFER:
    case PARAM_LIST:
    case PARAM_LED:
    case PARAM_PM: return true;
    default: return false;
    }
}

// Called for each parameter descriptor, with the open file as arg; a descriptor that is not
// exported still returns OK.
int write_param_record(void *arg, const char *type_name, PARAM_BASE *p)
{
    FILE *fh = static_cast<FILE *>(arg);
    if (!exported_param(p))
        return OK;
    std::fprintf(fh, "<%s>\n", "params");
    XmlPrintLine(fh, "entity_name", type_name, 1);
    XmlPrintLine(fh, "param_name", p->name, 1);
    XmlPrintLine(fh, "help", p->info, 1);
    print_number(fh, "privilege", p->privilege, "\t");
    // Leaving out a zero id loses nothing, because a loaded record without the field sets the id
    // to 0.
    if (p->confirm_id != 0)
        print_number(fh, "userConfirm", int(p->confirm_id), "\t");
    XmlPrintLine(fh, "userConfirmIfValue", p->confirm_value, 1);
    std::fprintf(fh, "</%s>\n", "params");
    return OK;
}

// Writes the value names of integer parameters only, which is also what makes the cast of desc to
// DM_INT_DESC valid below.
int write_value_names(void *arg, const char *, PARAM_BASE *p)
{
    FILE *fh = static_cast<FILE *>(arg);
    if (p->type != PARAM_INTEGER || (p->flags & PARAM_NO_XML_EXPORT) != 0 || p->desc == nullptr)
        return OK;
    auto *desc = static_cast<const DM_INT_DESC *>(p->desc);
    // Testing the table in the loop condition covers a parameter without value names: no round is
    // run. Empty entries are skipped, so a table of "off", "" and "on" gives two records.
    for (int i = 0; desc->text_tbl != nullptr && i < desc->text_tbl_size; i++) {
        const char *name = desc->text_tbl[i];
        if (name == nullptr || *name == '\0')
            continue;
        std::fprintf(fh, "<%s>\n", "Parameters_Values");
        print_plain(fh, "value", name);
        std::fprintf(fh, "</%s>\n", "Parameters_Values");
    }
    return OK;
}

// Receives arg last, unlike the parameter writers. PARAM_NO_XML_EXPORT is not consulted here, and
// a userConfirm of 0 is written out.
int write_command_record(const char *type_name, const char *name, PARAM_BASE *cmd, void *arg)
{
    FILE *fh = static_cast<FILE *>(arg);
    std::fprintf(fh, "<%s>\n", "commands");
    XmlPrintLine(fh, "entity_name", type_name, 1);
    XmlPrintLine(fh, "command_name", name, 1);
    XmlPrintLine(fh, "user_name", cmd->user_name, 1);
    XmlPrintLine(fh, "help", cmd->info, 1);
    print_number(fh, "privilege", cmd->privilege, "\t");
    print_number(fh, "userConfirm", int(cmd->confirm_id), "\t");
    XmlPrintLine(fh, "userConfirmIfValue", cmd->confirm_value, 1);
    std::fprintf(fh, "</%s>\n", "commands");
    return OK;
}

void sDM_XML_PrintAlarmDesc(FILE *fh, const char *type_name, PARAM_BASE *p)
{
    auto *d = static_cast<const DM_ALARM_DESC *>(p->desc);
    if (d == nullptr) {
        DM_CHECK_LINE("alarm_desc == NULL");
        return;
    }
    print_plain(fh, "entity_name", type_name);
    print_plain(fh, "alarm_name", p->name);
    print_number(fh, "alarm_id", int(d->alarm_id));
    XmlPrintLine(fh, "description", d->text, 0);
    // The same coding that sDM_SetAlarmDesc checks on loading: 0 for an alarm, 1 for an event.
    print_number(fh, "alarm_event", p->type == PARAM_ALARM ? 0 : 1);
    // Keeps the index within the six severity names; any other number leaves the element out.
    if (d->severity < 6)
        print_plain(fh, "severity", alarm_severity_names[d->severity]);
    XmlPrintLine(fh, "origin", d->origin, 0);
    if (d->led != nullptr)
        print_plain(fh, "led", d->led);
    print_number(fh, "group", int(d->group));
    XmlPrintLine(fh, "alarm_info", p->info, 0);
    XmlPrintLine(fh, "probable_cause", d->cause, 0);
    XmlPrintLine(fh, "corrective_actions", d->corrective, 0);
    // A trap number of 0 is left out, which reads back as 0 because absent numbers count as 0.
    if (d->raise_trap != 0)
        print_number(fh, "Raise_trap", int(d->raise_trap));
    if (d->clear_trap != 0)
        print_number(fh, "Clear_trap", int(d->clear_trap));
    // The record of an event ends here; privilege and pb_cause are written for alarms alone.
    if (p->type != PARAM_ALARM)
        return;
    // An alarm's privilege is taken from a companion parameter of the same entity: for an alarm
    // "loss" it is the one named "loss.severity".
    std::string sub = std::string(p->name) + ".severity";
    PARAM_BASE *severity_base = sDM_GetParamBase(type_name, sub.c_str());
    if (severity_base == nullptr) {
        DM_CHECK_LINE("severity_base == NULL");
        return;
    }
    print_number(fh, "privilege", severity_base->privilege);
    print_number(fh, "pb_cause", int(d->cause_num));
}

int write_alarm_record(void *arg, const char *type_name, PARAM_BASE *p)
{
    FILE *fh = static_cast<FILE *>(arg);
    if (p->type != PARAM_ALARM && p->type != PARAM_EVENT)
        return OK;
    std::fprintf(fh, "<%s>\n", "alarms");
    sDM_XML_PrintAlarmDesc(fh, type_name, p);
    std::fprintf(fh, "</%s>\n", "alarms");
    return OK;
}

}  // namespace

// A nonzero values selects the list of value names instead of the parameter records. Both writers
// take the same arguments, so one walk serves either.
int DM_CreateParamXML(const char *path, int values)
{
    FILE *fh = open_written(path);
    if (fh == nullptr)
        return ERROR;
    DM_ForEachParamBase(values != 0 ? write_value_names : write_param_record, fh);
    return close_written(fh);
}

int DM_CreateCommandXML(const char *path)
{
    FILE *fh = open_written(path);
    if (fh == nullptr)
        return ERROR;
    DM_ForEachCommandBase(write_command_record, fh);
    return close_written(fh);
}

int DM_CreateAlarmXML(const char *path)
{
    FILE *fh = open_written(path);
    if (fh == nullptr)
        return ERROR;
    DM_ForEachParamBase(write_alarm_record, fh);
    return close_written(fh);
}

// ---------------------------------------------------------------------------------------
// XML output

namespace {

constexpr uint32_t XML_BUF_SIZE = 1024;
// The fill limit applies when a piece is added to bytes already waiting; a piece that meets an
// empty buffer may take up to XML_BUF_SIZE - 1 bytes.
constexpr uint32_t XML_BUF_FILL = 1022;

// On a thread without a client the output is dropped and counts as sent, so viewers can run there
// too.
int sDM_XMLSendChunk(const void *data, uint32_t length)
{
    if (DM_GetClientSocket() == 0)
        return OK;
    return DM_SendClientReply(REPLY_XML, 0, data, length);
}

}  // namespace

// Collects small pieces in the calling thread's buffer and sends them as larger chunks. What is
// left at the end goes out only with DM_XMLFlush.
int DM_XMLWrite(const void *data, int length)
{
    DM_CHECK(length < 0 || (data == NULL && length > 0), ERROR);
    char *buf = DM_GetThreadBuffer();
    if (buf == nullptr) {
        buf = DM_AllocThreadBuffer(XML_BUF_SIZE);
        if (buf == nullptr) {
            log_err("DM_XMLWrite: cannot allocate context buffer");
            return ERROR;
        }
        std::memset(buf, 0, XML_BUF_SIZE);
        DM_SetThreadBufferLen(0);
    }
    uint32_t used = DM_GetThreadBufferLen();
    uint32_t len = uint32_t(length);
    // With 1000 bytes waiting, a piece of 22 still fits (1022), while one of 30 would make 1030:
    // the 1000 are sent first and the 30 start the buffer anew.
    if (used > 0 && used + len > XML_BUF_FILL) {
        sDM_XMLSendChunk(buf, used);
        used = 0;
        DM_SetThreadBufferLen(0);
    }
    // Cannot run past the buffer: with bytes waiting the sum is at most 1022, otherwise the piece
    // alone is at most 1023. A piece of 1024 or more goes out directly, and since the step above
    // has sent the waiting bytes, the order is kept.
    if (len < XML_BUF_SIZE) {
        std::memcpy(buf + used, data, len);
        DM_SetThreadBufferLen(used + len);
    } else {
        sDM_XMLSendChunk(data, len);
    }
    return OK;
}

int XMLPrint(const char *format, ...)
{
    char *text = nullptr;
    va_list ap;
    va_start(ap, format);
    // A null format takes the same path as a failed vasprintf. After a failure the content of text
    // is undefined, so that path must not free it.
    int n = format != nullptr ? vasprintf(&text, format, ap) : -1;
    va_end(ap);
    if (n < 0) {
        log_err("XMLPrint: vasprintf error");
        return ERROR;
    }
    int err = DM_XMLWrite(text, n);
    std::free(text);
    return err;
}

// Call it when a thread's output is complete. The buffer itself stays with the thread for the next
// output, and a thread that wrote nothing sends no chunk.
int DM_XMLFlush()
{
    char *buf = DM_GetThreadBuffer();
    uint32_t used = DM_GetThreadBufferLen();
    if (buf != nullptr && used > 0) {
        sDM_XMLSendChunk(buf, used);
        DM_SetThreadBufferLen(0);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// XML viewers

int DM_AddXMLViewer(const char *type_name, const char *name, DM_XML_HOOK viewer)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *param_base = type_name != nullptr && name != nullptr ? sDM_GetParamBase(type_name, name) : nullptr;
    DM_CHECK(param_base == NULL, ERROR);
    // Kept on the descriptor and not on an instance's record, so one viewer serves every instance
    // of the type. A later call replaces it; a null viewer makes xml_param fail for this
    // parameter.
    param_base->xml_hook = viewer;
    return OK;
}

namespace {

// The viewer's run; a page's own read shows the value whatever the session may read of it.
int xml_param(ENTITY_ID id, const char *name, int index, bool page_read)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = name != nullptr ? sDM_FindParam(id, name) : nullptr;
    if (param == nullptr || param->param_base->xml_hook == nullptr)
        return ERROR;
    // Copied out of the record together with base, because param must not be used any more once
    // the viewer has run.
    DM_XML_HOOK viewer = param->param_base->xml_hook;
    PARAM_BASE *base = param->param_base;
    DM_RestorePrivilege();
    // Working out the access mode is no failure of the caller's request.
    int pending = sDM_GetThreadCtx()->dm_errno;
    // The viewer gets 2 for a value the session can set, 1 for one it can only read and 3 for
    // neither. An inhibited parameter stays at 3 even for a page read; otherwise a page read turns
    // 3 into 1 but leaves 2 alone.
    int access = 3;
    if (!sDM_IsParamInhibited(param))
        access = sDM_CanSet(param) ? 2 : page_read || sDM_CanGet(param) ? 1 : 3;
    sDM_GetThreadCtx()->dm_errno = pending;
    int result;
    uint32_t took;
    {
        // The inner block ends the scope before the record is looked up again, so hook_time is not
        // touched while the callback scope is open. It holds the longest run so far.
        DM_CallbackScope scope;
        uint32_t start = uint32_t(DM_GetTimeMs());
        result = viewer(id, base, index, access);
        took = DM_ElapsedMs(start);
    }
    // The record may have gone with its instance while the viewer ran.
    if (DM_PARAM *again = sDM_FindParam(id, name); again != nullptr && took > again->hook_time)
        again->hook_time = took;
    DM_SetPrivilege(4);
    return result;
}

}  // namespace

// The result is the viewer's own, or ERROR when there is no such parameter or no viewer. What the
// viewer wrote may still wait in the thread's buffer, as nothing here flushes it.
int DM_GetXMLParamByName(ENTITY_ID id, const char *name, int index) { return xml_param(id, name, index, false); }

int DM_GetXMLPageParamByName(ENTITY_ID id, const char *name, int index) { return xml_param(id, name, index, true); }

int DM_GetXMLParam(const char *path)
{
    ENTITY_ID id = 0;
    // One byte more than MAX_NAME_LEN, for the NUL.
    char name[MAX_NAME_LEN + 1];
    int index = 0;
    if (path == nullptr || DM_GetParamName(path, &id, name, &index) != OK) {
        log_err("%s:path=%s", "DM_GetXMLParam", path != nullptr ? path : "");
        return ERROR;
    }
    int err = DM_GetXMLParamByName(id, name, index);
    // Any viewer result other than ERROR becomes OK, so callers that need the exact value have to
    // use DM_GetXMLParamByName.
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}
