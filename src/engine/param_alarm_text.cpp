// Alarm and event texts: macros, text arguments, the user-defined severity and text, the
// effective severity, the notification payload, and descriptors from the description file.
#define DM_LOG_FILE "param_alarm"
#include "engine/vrex.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "util/database.h"

namespace {

// Filled at start and by the description file, read afterwards; a leaf lock, never held
// while a macro runs.
std::mutex &text_mutex = *new std::mutex();
DB *macros = nullptr;      // name -> DM_MACRO_FUNC
DB *user_names = nullptr;  // user-defined name -> PARAM_BASE
// Atomic because the admin command writes it while sDM_AlarmSeverity and sDM_AlarmTextAppend read
// it without text_mutex.
std::atomic<int> user_fields{0};

const char *const on_off[2] = {"off", "on"};

// One descriptor shared by every "u-svr" sub-parameter. Its default, 5, doubles as "no user
// choice": sDM_AlarmSeverity ignores that value and looks further.
const DM_INT_DESC user_severity_desc = {nullptr, nullptr, nullptr, USER_SEVERITY_DEFAULT, 0, 5, 0, 6,
                                        alarm_user_severity_names, 0, nullptr};
const DM_BUFFER_DESC user_text_desc = {ALARM_USER_TEXT_LEN, nullptr, nullptr, nullptr, "", 0, nullptr};


// Writes the name without a closing zero; the returned count is all the caller gets. An instance
// without a name expands to nothing instead of failing the whole text.
int macro_entity(ENTITY_ID id, PARAM_BASE *, int, char *out, int room, int)
{
    char name[MAX_NAME_LEN];
    if (DM_GetEntityName(id, name) != 0) {
        DM_CHECK_LINE("DM_GetEntityName() != OK");
        return 0;
    }
    int n = int(strlen(name));
    if (n > room)
        n = room;
    memcpy(out, name, size_t(n));
    return n;
}

// The bracketed index is an offset added to the instance number: for instance 3, "$instance[-1]"
// gives 2 and plain "$instance", with index 0, gives 3.
int macro_instance(ENTITY_ID, PARAM_BASE *, int instance, char *out, int room, int index)
{
    char text[16];
    int n = snprintf(text, sizeof(text), "%d", instance + index);
    if (n > room)
        n = room;
    memcpy(out, text, size_t(n));
    return n;
}

// The output of an expansion: at most MAX_EXPANDED_TEXT characters, its zero included.
struct Output {
    // Owned by the caller and MAX_EXPANDED_TEXT + 1 bytes long, since len may reach 256 before the
    // closing zero is counted.
    char *buf;
    int len = 0;
    // Once set, later puts are ignored, so nothing is appended behind a cut.
    bool over = false;
    void put(const char *s, int n)
    {
        if (over)
            return;
        // Keeps what still fits and leaves one place for the zero. With len 250 and n 10, 260 is
        // past 256, so 5 characters are copied, len becomes 255 and the text counts as cut.
        if (len + n > MAX_EXPANDED_TEXT) {
            int fit = MAX_EXPANDED_TEXT - 1 - len;
            if (fit > 0) {
                memcpy(buf + len, s, size_t(fit));
                len += fit;
            }
            over = true;
            return;
        }
        memcpy(buf + len, s, size_t(n));
        len += n;
    }
};

// Looks the macro up and appends what it writes. An unknown name adds nothing and is not an error.
void run_macro(DM_PARAM *param, int instance, const std::string &name, int index, Output &out)
{
    uintptr_t fn_word = 0;
    {
        // Held for the lookup alone. The function pointer is copied out first, so a macro that
        // itself reaches a function taking text_mutex does not block on it.
        std::lock_guard<std::mutex> g(text_mutex);
        if (macros == nullptr || DB_Find(macros, name.c_str(), 0, &fn_word) != 0)
            return;
    }
    auto fn = reinterpret_cast<DM_MACRO_FUNC>(fn_word);
    char text[MAX_EXPANDED_TEXT + 1];
    int n = fn(sDM_ParamOwner(param), param->param_base, instance, text, MAX_EXPANDED_TEXT, index);
    // The macro's count is not taken on trust: zero or less adds nothing, and more than the room
    // it was given is cut to that room before the copy.
    if (n > 0)
        out.put(text, n > MAX_EXPANDED_TEXT ? MAX_EXPANDED_TEXT : n);
}

int alarm_user_admin(uint32_t, int argc, char **argv)
{
    if (argc < 1)
        return -1;
    // Looked for in the last argument before anything else, so "on --help" prints the choices and
    // leaves the switch as it was.
    if (strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("off|on\n");
        return 0;
    }
    if (strcmp(argv[0], "off") == 0)
        return DM_AlarmSetUserDefinedFields(0);
    if (strcmp(argv[0], "on") == 0)
        return DM_AlarmSetUserDefinedFields(1);
    return -1;
}

int alarm_user_admin_complete(uint32_t, int, char **, int *state, char *option)
{
    return CMD_CompleteFromList(state, option, on_off, 2);
}

// A sub-parameter name "<name>.<word>", or none (logged) when it would not fit.
bool sub_name(const char *name, const char *word, std::string &out)
{
    out = std::string(name) + "." + word;
    // The added 1 is the closing zero, which must also fit in MAX_NAME_LEN. A long alarm name is
    // refused here, not shortened, because a cut name could no longer be found by the
    // "<name>.<word>" lookups.
    if (out.size() + 1 > MAX_NAME_LEN) {
        log_err("name too long %s", name);
        return false;
    }
    return true;
}

}  // namespace

// Works only after sDM_AlarmInit has made the registry. A name already present is refused, so a
// built-in macro cannot be replaced this way.
int DM_AddMacro(const char *name, DM_MACRO_FUNC fn)
{
    DM_CHECK(name == NULL || fn == NULL, -1);
    std::lock_guard<std::mutex> g(text_mutex);
    DM_CHECK(macros == NULL, -1);
    if (DB_Find(macros, name, 0, nullptr) == 0) {
        log_err("%s: %s exist", "DM_AddMacro", name);
        return -1;
    }
    int err = DB_Add(macros, name, 0, reinterpret_cast<uintptr_t>(fn));
    DM_CHECK(err == ERROR, -1);
    return 0;
}

// May be called again: the databases are created once, the built-in macros are added only when
// missing, and a static flag keeps the soak tick from being queued twice.
int sDM_AlarmInit()
{
    {
        // This block must end before DM_AddMacro is called below, which takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> g(text_mutex);
        if (macros == nullptr)
            macros = DB_Create(8);
        DM_CHECK(macros == NULL, -1);
        if (user_names == nullptr)
            user_names = DB_Create(8);
        DM_CHECK(user_names == NULL, -1);
    }
    uintptr_t v;
    if (DB_Find(macros, "entity", 0, &v) != 0)
        DM_CHECK(DM_AddMacro("entity", macro_entity) != 0, -1);
    if (DB_Find(macros, "instance", 0, &v) != 0)
        DM_CHECK(DM_AddMacro("instance", macro_instance) != 0, -1);
    CMD_AddDebugCommand("alarm-user-admin", "set alarm user admin state", alarm_user_admin,
                        alarm_user_admin_complete);
    static bool ticks = false;
    if (!ticks) {
        sDM_AddTickJob(sDM_AlarmSoakTick);
        ticks = true;
    }
    return sDM_LedInit();
}

// Runs a small state machine over the format, one character at a time. For instance 3 and a first
// argument "LOS", "Port $instance[1] down %1" becomes "Port 4 down LOS": the bracket ends the
// name, the closing bracket runs the macro with index 1, and the digit after the percent sign
// picks args[0].
int sDM_AlarmExpandInto(DM_PARAM *param, int instance, const char *format, const char *const *args,
                        char *buf)
{
    DM_CHECK(param == NULL || format == NULL || buf == NULL, -1);
    enum { NORMAL, NAME, INDEX, ARGUMENT } state = NORMAL;
    Output out{buf};
    std::string name, index;
    // The loop has no end condition of its own because the closing zero must go through the switch
    // too: it is what runs a macro name standing at the end of the format.
    for (const char *p = format;; ++p) {
        char c = *p;
        bool counts_zero = false;
        switch (state) {
        case NORMAL:
            if (c == '$') {
                state = NAME;
                name.clear();
            } else if (c == '%') {
                state = ARGUMENT;
            } else if (c != '\0') {
                out.put(&c, 1);
            } else {
                counts_zero = true;
            }
            break;
        case NAME:
            // Names are lower-case letters only, at most 50. Any other character ends the name and
            // is then output itself, except a backslash, which is dropped and so serves as a
            // separator: for instance 2, "$instance\th" gives "2th", while "$instanceth" would
            // look for a macro of that longer name.
            if (c >= 'a' && c <= 'z' && name.size() < 50) {
                name += c;
            } else if (c == '[') {
                state = INDEX;
                index.clear();
            } else {
                run_macro(param, instance, name, 0, out);
                state = NORMAL;
                if (c == '\0')
                    counts_zero = true;
                else if (c != '\\')
                    out.put(&c, 1);
            }
            break;
        case INDEX:
            // Inside the brackets other characters are skipped, and empty brackets count as index
            // 0. If the format ends before the closing bracket, the macro is not run.
            if (((c >= '0' && c <= '9') || c == '-') && index.size() < 50) {
                index += c;
            } else if (c == ']') {
                run_macro(param, instance, name, atoi(index.c_str()), out);
                state = NORMAL;
            }
            break;
        case ARGUMENT:
            if (c >= '1' && c <= '9') {
                // Without an argument array, or with an unused entry, the placeholder expands to
                // nothing.
                const char *a = args != nullptr ? args[c - '1'] : "";
                if (a != nullptr)
                    out.put(a, int(strlen(a)));
            } else if (c == '\0') {
                out.put("%", 1);
            } else if (c != '%') {
                // A percent sign before a character that is neither a digit from 1 to 9 nor
                // another percent sign is kept as written, so "5% loss" comes out unchanged.
                char pair[2] = {'%', c};
                out.put(pair, 2);
            }
            state = NORMAL;
            break;
        }
        // put accepts exactly 256 characters, but the zero needs a place within the limit as well.
        // Such a text gives 257 here, so it is cut to 255 and reported as too long.
        if (counts_zero && out.len + 1 > MAX_EXPANDED_TEXT) {
            out.over = true;
            if (out.len > MAX_EXPANDED_TEXT - 1)
                out.len = MAX_EXPANDED_TEXT - 1;
        }
        if (out.over)
            break;
        if (c == '\0')
            break;
    }
    // Terminated before the overflow is reported, so a caller that gets -1 still has a usable,
    // shortened text.
    buf[out.len] = '\0';
    if (out.over) {
        DM_CHECK_LINE("len > MAX_EXPANDED_TEXT");
        return -1;
    }
    return 0;
}

char *sDM_AlarmExpandStr(DM_PARAM *param, int instance, const char *format, const char *const *args)
{
    char *buf = static_cast<char *>(malloc(MAX_EXPANDED_TEXT + 1));
    if (buf == nullptr) {
        DM_CHECK_LINE("len > MAX_EXPANDED_TEXT");
        return nullptr;
    }
    // Unlike sDM_AlarmExpandInto, this gives the caller no shortened text: the buffer is freed and
    // none is returned.
    if (sDM_AlarmExpandInto(param, instance, format, args, buf) != 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

int sDM_AlarmTextAppend(DM_PARAM *param, int instance, char *text)
{
    if (!user_fields || text == nullptr)
        return 0;
    // One byte longer than the longest user text and zeroed, so a text of the full 80 characters
    // still ends in a zero.
    char user[ALARM_USER_TEXT_LEN + 1] = {0};
    std::string sub = std::string(param->param_base->name) + ".u-text";
    // Raised for this one read and put back before the result is checked, so the error return does
    // not leave the caller with the higher privilege.
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(sDM_ParamOwner(param), sub.c_str(), instance, ALARM_USER_TEXT_LEN, user, DO_DEF);
    DM_SetPrivilege(old);
    if (err != 0) {
        DM_CHECK_LINE("DM_BufferGetByName() != OK");
        return -1;
    }
    size_t len = strlen(text), ulen = strnlen(user, ALARM_USER_TEXT_LEN);
    // The added 1 is the blank between the texts. With 200 characters in place, a user text of 55
    // makes 256 and passes; 56 is refused, and the text then stays as it was.
    if (len + ulen + 1 > MAX_EXPANDED_TEXT) {
        log_err("user text for alarm %d/%s too long", int(sDM_ParamOwner(param)), param->param_base->name);
        return -1;
    }
    text[len] = ' ';
    memcpy(text + len + 1, user, ulen);
    text[len + 1 + ulen] = '\0';
    return 0;
}

uint32_t sDM_AlarmSeverity(DM_PARAM *param, int instance)
{
    const auto *desc = static_cast<const DM_ALARM_DESC *>(param->param_base->desc);
    if (desc == nullptr && param->param_base->type == PARAM_ALARM)
        return 0;  // no sub-parameters without a descriptor
    std::string name = param->param_base->name;
    ENTITY_ID id = sDM_ParamOwner(param);
    uint32_t v = 0;
    int old = DM_SetPrivilege(4);
    // Needed because v can hold 5 from a user severity that was read and passed over; only this
    // flag says whether v is an answer.
    int found = 0;
    // Tries the sources in order and stops at the first that answers. With a user severity of 5
    // and a "severity" of 2 the result is 2. An event skips the second lookup and falls back to
    // its descriptor.
    if (user_fields && DM_IntGetByName(id, (name + ".u-svr").c_str(), instance, &v, DO_DEF) == 0 &&
        v != USER_SEVERITY_DEFAULT)
        found = 1;
    else if (param->param_base->type == PARAM_ALARM &&
             DM_IntGetByName(id, (name + ".severity").c_str(), instance, &v, DO_DEF) == 0)
        found = 1;
    DM_SetPrivilege(old);
    if (found)
        return v;
    return desc != nullptr ? desc->severity : 0;
}

int sDM_CreateAlarmUserSeverity(const char *type_name, const char *name, int instances, const DM_ALARM_DESC *)
{
    std::string sub;
    if (!sub_name(name, "u-svr", sub))
        return -1;
    std::string info = std::string(name) + " user severity";
    return DM_CreateIntParam(type_name, sub.c_str(), info.c_str(), instances, PARAM_PERSISTANCE, INTERNAL_LVL,
                             &user_severity_desc);
}

int sDM_CreateAlarmExtraText(const char *type_name, const char *name, int instances, const DM_ALARM_DESC *)
{
    std::string sub;
    if (!sub_name(name, "u-text", sub))
        return -1;
    std::string info = std::string(name) + " extra text";
    // The viewer below is attached by name, so the parameter has to exist first.
    DM_CHECK(DM_CreateParam(type_name, sub.c_str(), info.c_str(), instances, PARAM_PERSISTANCE, INTERNAL_LVL,
                            &user_text_desc) != 0,
             -1);
    return DM_AddViewerFunc(type_name, sub.c_str(), DM_BufferStringViewer);
}

int DM_AlarmSetUserDefinedFields(int on)
{
    // Any nonzero value is stored as 1. Only the switch changes: the new setting shows when a
    // severity or text is next worked out.
    user_fields = on != 0 ? 1 : 0;
    return 0;
}

int DM_AlarmGetUserDefinedFields() { return user_fields; }

// Installs the descriptor in steps without undoing earlier ones: when an alarm's "severity"
// sub-parameter is missing, the result is -1 but the new descriptor and its user name stay in
// place.
int sDM_SetAlarmDescriptor(PARAM_BASE *param, DM_ALARM_DESC *desc)
{
    DM_CHECK(param == NULL || desc == NULL, -1);
    // Must come before the assignment below, which drops the only pointer used here to reach the
    // old callback.
    if (param->desc != nullptr)
        desc->callback = static_cast<const DM_ALARM_DESC *>(param->desc)->callback;
    param->desc = desc;
    if (desc->user_name != nullptr) {
        std::lock_guard<std::mutex> g(text_mutex);
        // A longer name is left out of the index without an error, because DM_AlarmGetNextName
        // hands names out in buffers of MAX_NAME_LEN bytes.
        if (user_names != nullptr && strlen(desc->user_name) < MAX_NAME_LEN)
            DB_Add(user_names, desc->user_name, 0, reinterpret_cast<uintptr_t>(param));
    }
    if (param->type != PARAM_ALARM)
        return 0;
    // sDM_AlarmSeverity asks the "severity" sub-parameter before the descriptor, so the new
    // severity has to become that parameter's default as well.
    std::string sub = std::string(param->name) + ".severity";
    PARAM_BASE *sev = param->owner != nullptr ? sDM_GetParamBase(param->owner->name, sub.c_str()) : nullptr;
    DM_CHECK(sev == NULL || sev->desc == NULL, -1);
    // The alarm type made this descriptor for the sub-parameter alone.
    const_cast<DM_INT_DESC *>(static_cast<const DM_INT_DESC *>(sev->desc))->def = desc->severity;
    return 0;
}

int sDM_SetAlarmInfo(PARAM_BASE *param, const char *info)
{
    DM_CHECK(param == NULL, -1);
    if (info == nullptr)
        info = "";
    // A text that is too long is refused and the old one kept; a null text, turned into an empty
    // one above, clears it.
    DM_CHECK(strlen(info) > 254, -1);
    snprintf(param->info, MAX_PATH_LEN, "%s", info);
    return 0;
}

// A missing parameter, owner or "severity" sub-parameter is passed over, and the result is 0 in
// those cases too.
int DM_AlarmSetSeverityPrivilege(PARAM_BASE *param, int privilege)
{
    if (param == nullptr || param->owner == nullptr)
        return 0;
    std::string sub = std::string(param->name) + ".severity";
    PARAM_BASE *sev = sDM_GetParamBase(param->owner->name, sub.c_str());
    if (sev != nullptr)
        sev->privilege = privilege;
    return 0;
}

int DM_AlarmGetUserNameData(const char *user_name, char *type_name, char *param_name)
{
    PARAM_BASE *base = nullptr;
    {
        std::lock_guard<std::mutex> g(text_mutex);
        // A null name, a missing index and an unknown name all end as a null base, so one error
        // path serves them. The lock covers only the lookup.
        if (user_name == nullptr || user_names == nullptr || DB_FindPtr(user_names, user_name, 0, &base) != 0)
            base = nullptr;
    }
    if (base == nullptr) {
        log_err("%s: user name %s not found", "DM_AlarmGetUserNameData", user_name ? user_name : "");
        return -1;
    }
    if (type_name != nullptr)
        snprintf(type_name, MAX_NAME_LEN, "%s", base->owner != nullptr ? base->owner->name : "");
    if (param_name != nullptr)
        snprintf(param_name, MAX_NAME_LEN, "%s", base->name);
    return 0;
}

int DM_AlarmGetNextName(uintptr_t *cursor_word, char *name)
{
    DM_CHECK(cursor_word == NULL || name == NULL, -1);
    std::lock_guard<std::mutex> g(text_mutex);
    if (user_names == nullptr)
        return -1;
    // The database cursor travels in the caller's word between calls and is written back after
    // each step. The lock is held for one step, not for the whole walk.
    auto cursor = reinterpret_cast<DB_CURSOR>(*cursor_word);
    uintptr_t v;
    int r = cursor == nullptr ? DB_First(user_names, &cursor, &v, name) : DB_Next(&cursor, &v, name);
    *cursor_word = reinterpret_cast<uintptr_t>(cursor);
    return r == 1 ? 0 : -1;
}

// Measures everything first, creates one message of that size, then copies the pieces behind the
// head. The sum and the place calls must cover the same pieces, or the copies would run past the
// message.
DM_NotifyMsg *sDM_BuildAlarmNotify(DM_PARAM *param, int instance, int type, const DM_AlarmPayload &p)
{
    const DM_ALARM_DESC *d = p.desc;
    const char *cause = d != nullptr ? d->cause : nullptr;
    const char *corrective = d != nullptr ? d->corrective : nullptr;
    // Counts the closing zero, so an empty string takes one byte and gets a real offset, while a
    // null one takes none and keeps offset 0.
    auto text_size = [](const char *s) { return s != nullptr ? strlen(s) + 1 : 0; };
    size_t size = sizeof(DM_AlarmNotify) + text_size(p.text) + text_size(p.origin) +
                  (p.bind != nullptr ? p.bind_size : 0) + text_size(cause) + text_size(corrective);
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(param, instance, type, int(size));
    DM_CHECK(msg == NULL, nullptr);
    // The head is filled by position, so the values must follow the field order of DM_AlarmNotify.
    // The five zeros at its end are the offsets, set afterwards by place.
    auto *head = static_cast<DM_AlarmNotify *>(msg->data);
    char *base = static_cast<char *>(msg->data);
    *head = DM_AlarmNotify{p.trap, p.group, p.severity, p.own_severity, p.state, p.if_idx, p.sequence,
                           p.time, p.cause_num, param->param_base->flags, p.alarm_id, p.bind_size,
                           0, 0, 0, 0, 0};
    uint32_t off = sizeof(DM_AlarmNotify);
    // Copies a piece to the next free byte and returns where it went. With text "LOS", origin
    // "port" and no bound data, the text lies at 68, the origin at 72 and the cause at 77. Nothing
    // is padded, so bound data may start at an unaligned offset.
    auto place = [&](const void *src, size_t n) {
        if (src == nullptr)
            return uint32_t(0);
        memcpy(base + off, src, n);
        uint32_t at = off;
        off += uint32_t(n);
        return at;
    };
    head->text_off = place(p.text, text_size(p.text));
    head->origin_off = place(p.origin, text_size(p.origin));
    head->bind_off = place(p.bind, p.bind != nullptr ? p.bind_size : 0);
    head->cause_off = place(cause, text_size(cause));
    head->corrective_off = place(corrective, text_size(corrective));
    return msg;
}
