// The XML viewers, the literal param writers, the command description and the readers.
#include "xml/xml_view.h"

#include "engine/command.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/privilege.h"
#include "engine/xml_parse.h"
#include "util/log.h"
#include "xml_entity/nms_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Buffers for the confirmation texts are declared one byte larger than this, so a text of the full
// size still has room for its NUL.
constexpr int CONFIRM_SIZE = 510;
constexpr int VALUE_TEXT_SIZE = 50;
constexpr int ENUM_NAME_SIZE = 100;
constexpr int RAW_TEXT_SIZE = 64;
// The length reported for a value shown in text form, used in place of the parameter's own size.
constexpr int TEXT_FORM_LEN = 255;
// 512 bytes are 4096 bits, as many as a 12-bit VLAN id has values.
constexpr int VLAN_BITMAP_SIZE = 512;
// Byte 0 is the success rate in percent, byte 1 the total, byte 2 the replies, and bytes 3 to 8
// the MAC address.
constexpr int PING_SIZE = 9;
constexpr int PING_TEXT_SIZE = 50;
constexpr int OPTION_SIZE = 256;
constexpr int GBE_VALUE_SIZE = 250;
// A text read through a buffer parameter's viewer may be longer than the buffer (a MAC
// address of 6 bytes reads as 17 characters).
constexpr int MIN_TEXT_BUFFER = 256;

// An XML_PARAM whose texts live with it.
struct Param {
    // The strings own the memory and p only borrows it, so p must not be passed to XML_PARAM_Free.
    std::string id, text, name, help, confirm_value, confirm_message;
    // Keeps an empty help text apart from no help at all; the other optional texts make no such
    // distinction.
    bool has_help = false;
    XML_PARAM p{};

    Param()
    {
        p.type = -1;
        p.access = XML_ACCESS_READ;
        p.len = -1;
        p.min = p.max = -1;
    }
    // The pointers are taken afresh on each call and hold only until one of the strings changes.
    // Call it last, right before the writer, once the texts are final. An empty id, text or name
    // becomes NULL, while the confirmation texts are passed as empty strings and not as NULL.
    XML_PARAM *get()
    {
        p.id = id.empty() ? nullptr : id.data();
        p.text = text.empty() ? nullptr : text.data();
        p.name = name.empty() ? nullptr : name.data();
        p.help = has_help ? help.data() : nullptr;
        p.confirm_value = confirm_value.data();
        p.confirm_message = confirm_message.data();
        return &p;
    }
};

// id, help, text, name, type, access and the confirmation texts; -1 without a path.
int fill(Param &param, ENTITY_ID id, const char *name, int index, int type, int access)
{
    char path[MAX_PATH_LEN + 1];
    if (DM_GetParamPath(id, name, index, path) != OK)
        return -1;
    // Database paths may come without the leading slash, but the id carries one: "radio/x" becomes
    // "/radio/x".
    param.id = std::string(path[0] == '/' ? "" : "/") + path;
    char help[MAX_PATH_LEN + 1];
    // Help and confirmation are optional: when either lookup fails, the field keeps its default
    // and the parameter is still shown.
    if (DM_GetParamInfo(path, help) == OK) {
        param.help = help;
        param.has_help = true;
    }
    // Without a user name the internal name is shown.
    const char *user = DM_GetParamUserNameByName(id, name);
    param.text = user != nullptr ? user : name;
    param.name = name;
    param.p.type = type;
    param.p.access = access;
    char value[CONFIRM_SIZE + 1] = "", text[CONFIRM_SIZE + 1] = "";
    if (DM_GetConfirmationData(path, value, text, CONFIRM_SIZE) == OK) {
        param.confirm_value = value;
        param.confirm_message = text;
    }
    return 0;
}

const char *nms(const char *text)
{
    // A text with no entry in the lookup is shown as it is, so the result is NULL only for a NULL
    // text.
    const char *shown = NMS_DB_GetValue(text);
    return shown != nullptr ? shown : text;
}

void print_enum(int32_t num, const char *value, const char *text)
{
    // XML_ENUM holds text before value, the reverse of this function's arguments. The item borrows
    // both pointers and lives only for the call.
    XML_ENUM item{num, const_cast<char *>(text), const_cast<char *>(value), nullptr};
    XML_print_enum(&item);
}

// A secret's param: the mask as a text, read only.
int print_secret(Param &param)
{
    param.p.access = XML_ACCESS_READ;
    // The mask is a character string, so a numeric type must not stay: the viewers pass a number's
    // address for those types. The types that already carry text keep their own type, except the
    // text form, which is written as plain text.
    if (param.p.type != XML_TYPE_TEXT_FORM && param.p.type != XML_TYPE_RAW_TEXT && param.p.type != XML_TYPE_TEXT &&
        param.p.type != XML_TYPE_HW_ADDRESS)
        param.p.type = XML_TYPE_TEXT;
    if (param.p.type == XML_TYPE_TEXT_FORM)
        param.p.type = XML_TYPE_TEXT;
    XML_start_print_param(param.get(), XML_SECRET_TEXT, nullptr);
    return XML_end_print_param();
}

int number_in(const char *text, int32_t *n)
{
    // Reads the leading number and ignores what follows, so "10 Mbps" gives 10, while a text that
    // starts with a word gives -1.
    return text != nullptr && std::sscanf(text, "%d", n) == 1 ? 0 : -1;
}

bool path_is(const std::string &path, const char *wanted) { return XML_path_equal(path.c_str(), wanted) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Viewers

int XML_view_default(ENTITY_ID id, PARAM_BASE *param, int index, int access)
{
    // Picks the viewer from the type the database reports: alarm, enumeration, signed or unsigned
    // integer, or text for a buffer. XML_view_int and XML_view_buffer then do the access checks
    // and the writing.
    if (param == nullptr)
        return -1;
    char path[MAX_PATH_LEN + 1];
    int type = -1;
    if (DM_GetParamPath(id, param->name, index, path) != OK || DM_GetParamType(path, &type) != OK)
        return -1;
    if (type == PARAM_ALARM)
        return XML_view_int(id, param->name, index, XML_TYPE_ALARM, access);
    uint32_t is_enum = 0;
    // The enumeration question is put for integers alone. If it fails, the parameter is shown as a
    // plain number.
    if (type == PARAM_INTEGER && DM_IsParamEnum(path, &is_enum) == OK && is_enum != 0)
        return XML_view_int(id, param->name, index, XML_TYPE_ENUM, access);
    if (type == PARAM_INTEGER) {
        uint32_t is_signed = 0;
        if (DM_GetParamMinMax(path, nullptr, nullptr, &is_signed) != OK)
            return -1;
        return XML_view_int(id, param->name, index, is_signed == 1 ? XML_TYPE_SIGNED : XML_TYPE_UNSIGNED, access);
    }
    if (type == PARAM_BUFFER)
        return XML_view_buffer(id, param->name, index, XML_TYPE_TEXT, access);
    // An unknown type is logged and writes nothing, but returns 0, so the caller sees no failure.
    log_err("Unknown type (%d) of param %s.", type, param->name);
    return 0;
}

// A read-only viewer shows what the unit inhibits for changes here (the value comes from
// elsewhere, as on a shelf's extension unit), but never what the session may not read.
static int read_only_access(ENTITY_ID id, PARAM_BASE *param, int access)
{
    // Any access other than none is reduced to read. A NULL parameter passes too, because the
    // viewers called next turn it down with -1.
    if (access != XML_ACCESS_NONE || param == nullptr)
        return XML_ACCESS_READ;
    // The lock must be held for as long as the record found here is used.
    DM_LOCK_SCOPE();
    DM_PARAM *p = sDM_FindParam(id, param->name);
    if (p == nullptr)
        return XML_ACCESS_NONE;
    // The check is made under the privilege this call puts in force. The old one it returns must
    // be set back before leaving, or later calls would run with the wrong rights. Level 4 may read
    // without the group check.
    int old = DM_RestorePrivilege();
    bool readable = DM_GetCurrentPrivilege() == 4 || sDM_PrivilegeCanGet(p->group_privilege, p->privilege) != 0;
    DM_SetPrivilege(old);
    return readable ? XML_ACCESS_READ : XML_ACCESS_NONE;
}

int XML_view_read_only(ENTITY_ID id, PARAM_BASE *param, int index, int access)
{
    return XML_view_default(id, param, index, read_only_access(id, param, access));
}

// This viewer and the ones below fix the type themselves instead of asking the database, and hand
// over only the parameter's name. A NULL parameter gives -1.
int XML_view_signed(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_int(id, p->name, index, XML_TYPE_SIGNED, access) : -1;
}
int XML_view_unsigned(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_int(id, p->name, index, XML_TYPE_UNSIGNED, access) : -1;
}
int XML_view_enum(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_int(id, p->name, index, XML_TYPE_ENUM, access) : -1;
}
int XML_view_enum_read_only(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return XML_view_enum(id, p, index, read_only_access(id, p, access));
}
int XML_view_alarm(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_int(id, p->name, index, XML_TYPE_ALARM, access) : -1;
}
// Sends the number written in the value's text, not the stored code; XML_view_int converts the
// bounds the same way.
int XML_view_numeric_enum(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_int(id, p->name, index, XML_TYPE_NUMERIC_ENUM, access) : -1;
}
int XML_view_numeric_enum_read_only(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return XML_view_numeric_enum(id, p, index, read_only_access(id, p, access));
}
int XML_view_text(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_buffer(id, p->name, index, XML_TYPE_TEXT, access) : -1;
}
int XML_view_as_text(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_buffer(id, p->name, index, XML_TYPE_TEXT_FORM, access) : -1;
}
int XML_view_as_text_read_only(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return XML_view_as_text(id, p, index, read_only_access(id, p, access));
}
int XML_view_raw_text(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_buffer(id, p->name, index, XML_TYPE_RAW_TEXT, access) : -1;
}
int XML_view_hw_address(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_buffer(id, p->name, index, XML_TYPE_HW_ADDRESS, access) : -1;
}
int XML_view_vlan_list(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    return p != nullptr ? XML_view_buffer(id, p->name, index, XML_TYPE_VLAN_LIST, access) : -1;
}
int XML_view_vlan_list_compact(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    // The compact form writes an attribute rather than an element, so no XML_PARAM is needed and
    // NULL is accepted here.
    return p != nullptr ? XML_print_vlan_list_value(1, id, p->name, index, XML_TYPE_VLAN_LIST, access, nullptr) : -1;
}

int XML_view_lag_port(ENTITY_ID id, PARAM_BASE *p, int index, int access)
{
    int flag = 0;
    // When the setting reads 1, a writable port is shown read only. No access stays no access, so
    // this step can't open a hidden value. If the setting can't be read, the access is left as
    // given.
    if (XML_int_equals("/interfaces/ethernet/bridge/current-ethernet-application", 1, &flag) == 0 && flag == 1 &&
        access != XML_ACCESS_NONE)
        access = XML_ACCESS_READ;
    return XML_view_default(id, p, index, access);
}

int XML_view_ping_result(ENTITY_ID id, PARAM_BASE *p, int index, int)
{
    Param param;
    if (p == nullptr || fill(param, id, p->name, index, XML_TYPE_TEXT, XML_ACCESS_READ) != 0)
        return -1;
    uint8_t ping[PING_SIZE] = {};
    // A failed read returns the database's own code, not -1.
    int rc = DM_BufferGetByName(id, p->name, index, PING_SIZE, ping, 0);
    if (rc != OK)
        return rc;
    char text[PING_TEXT_SIZE];
    // A total of 0 means there is no result to show. Bytes 75, 4, 3 give "Ping success rate 75%
    // (3/4)".
    if (ping[1] != 0)
        std::snprintf(text, sizeof text, "Ping success rate %d%% (%d/%d)", ping[0], ping[2], ping[1]);
    else
        std::snprintf(text, sizeof text, "No reply received for the ping");
    XML_start_print_param(param.get(), text, nullptr);
    XML_end_print_param();
    // The address follows as a second param element, and only when there was a result.
    if (ping[1] != 0)
        XML_print_mac_param(ping + 3);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Bodies

int XML_view_int(ENTITY_ID id, const char *name, int index, int type, int access)
{
    if (name == nullptr)
        return -1;
    // A parameter the session can't read still gets a param element without a value, and the
    // result is 0.
    if (access == XML_ACCESS_NONE || DM_CanGet(id, name) != 1)
        return XML_print_param_no_access(name, type);
    Param param;
    if (fill(param, id, name, index, type, access) != 0)
        return -1;
    // This comes before any read, so a secret's real value is never fetched here.
    if (XML_is_secret(id, name))
        return print_secret(param);
    const char *path = param.id.c_str();
    int32_t value = 0;
    if (type == XML_TYPE_ALARM) {
        int state = 0;
        if (DM_AlarmGet(path, &state) != OK)
            return -1;
        value = state;
    } else if (type == XML_TYPE_NUMERIC_ENUM) {
        // The value is read as its text and the number taken from it. A text that doesn't start
        // with a number fails the viewer.
        char text[VALUE_TEXT_SIZE] = "";
        if (DM_GetParam(path, sizeof text, text, 0) != OK || number_in(text, &value) != 0)
            return -1;
    } else {
        uint32_t v = 0;
        if (DM_IntGet(path, &v, 0) != OK)
            return -1;
        value = int32_t(v);
    }
    uint32_t min = 0, max = 0;
    // An alarm has no bounds, so its min and max stay at -1, meaning not set.
    if (type != XML_TYPE_ALARM) {
        if (DM_GetParamMinMax(path, &min, &max, nullptr) != OK)
            return -1;
        if (type == XML_TYPE_NUMERIC_ENUM) {
            // The bounds arrive as stored codes and are turned into the numbers their texts show,
            // to match the value. If code 3 reads "100", a max of 3 becomes 100. A bound without a
            // text keeps its code.
            for (uint32_t *bound : {&min, &max}) {
                char text[VALUE_TEXT_SIZE] = "";
                if (DM_ConvertIntValToStr(path, *bound, sizeof text, text) == OK && text[0] != '\0') {
                    int32_t n = 0;
                    if (number_in(text, &n) != 0)
                        return -1;
                    *bound = uint32_t(n);
                }
            }
        }
        param.p.min = int32_t(min);
        param.p.max = int32_t(max);
    }
    if (type == XML_TYPE_ENUM && !param.confirm_value.empty()) {
        // The confirmation names a value: the front end compares numbers.
        for (int64_t i = int32_t(min); i <= int32_t(max); i++) {
            char text[ENUM_NAME_SIZE] = "";
            // With 1 "down" and 2 "up", a confirmation for "up" is sent as "2". If no name
            // matches, the text stays as it was. This must happen before get() takes the pointers.
            if (DM_ConvertIntValToStr(path, uint32_t(i), sizeof text, text) == OK && param.confirm_value == text) {
                param.confirm_value = std::to_string(i);
                break;
            }
        }
    }
    // The element stays open until XML_end_print_param, so the enum entries below must be written
    // in between.
    XML_start_print_param(param.get(), &value, nullptr);
    if (type == XML_TYPE_ENUM) {
        // These two parameters show their database names untranslated.
        bool raw_names = path_is(param.id, "/radio/mrmc/mrmc-script") || path_is(param.id, "/radio/rfu/rfu-type");
        bool named = false;
        for (int64_t i = int32_t(min); i <= int32_t(max); i++) {
            char text[ENUM_NAME_SIZE] = "";
            // Codes in the range without a name are skipped, so the list may have gaps.
            if (DM_ConvertIntValToStr(path, uint32_t(i), sizeof text, text) != OK || text[0] == '\0')
                continue;
            print_enum(int32_t(i), text, raw_names ? text : nms(text));
            named = named || i == value;
        }
        // The current value has no name within the range, so its text is added as an extra entry
        // under the fixed number 1000.
        if (!named) {
            char text[VALUE_TEXT_SIZE] = "";
            if (DM_GetParam(path, sizeof text, text, 0) == OK && text[0] != '\0')
                print_enum(1000, text, nms(text));
        }
    }
    XML_end_print_param();
    return 0;
}

int XML_view_buffer(ENTITY_ID id, const char *name, int index, int type, int access)
{
    if (name == nullptr)
        return -1;
    if (access == XML_ACCESS_NONE)
        return XML_print_param_no_access(name, type);
    Param param;
    if (fill(param, id, name, index, type, access) != 0)
        return -1;
    int len = 0;
    // The text form has a fixed length and doesn't ask for the parameter's size. Only the written
    // type changes to text; the local type still drives the choices below.
    if (type == XML_TYPE_TEXT_FORM) {
        len = TEXT_FORM_LEN;
        param.p.type = XML_TYPE_TEXT;
    } else if (type != XML_TYPE_VLAN_LIST && DM_GetParamSize(param.id.c_str(), &len) != OK) {
        return -1;
    }
    // A VLAN list reports no length, so len stays at -1.
    if (type != XML_TYPE_VLAN_LIST)
        param.p.len = len;
    if (XML_is_secret(id, name))
        return print_secret(param);
    // The bitmap is read by the callee, which also forces the access to read only.
    if (type == XML_TYPE_VLAN_LIST)
        return XML_print_vlan_list_value(0, id, name, index, type, access, param.get());
    // A secret has already been answered with its mask by this point, whatever the session may
    // read. Here a missing read right gives -1, with no element written.
    if (DM_CanGet(id, name) != 1)
        return -1;
    // A length of 6 gives a buffer of 256 bytes, and a length of 300 gives 301, the extra byte
    // being for the NUL. Raw text has its own fixed size.
    int size = type == XML_TYPE_RAW_TEXT ? RAW_TEXT_SIZE : std::max(len + 1, MIN_TEXT_BUFFER);
    std::vector<char> text(size_t(size), '\0');
    if (DM_GetParam(param.id.c_str(), size, text.data(), 0) != OK)
        return -1;
    text[size_t(size) - 1] = '\0';
    XML_start_print_param(param.get(), text.data(), nullptr);
    XML_end_print_param();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Cells and commands

namespace {

// Writes one cell. With compact 0 the database writes a whole element; otherwise the value becomes
// an attribute named after the column, such as "value3" for column 3.
int param_instance(int compact, int column, ENTITY_ID id, const char *name, int index, bool page_read)
{
    if (name == nullptr)
        return -1;
    if (compact == 0)
        return (page_read ? DM_GetXMLPageParamByName(id, name, index) : DM_GetXMLParamByName(id, name, index)) == OK
                   ? 0
                   : -1;
    std::string attribute = "value" + std::to_string(column);
    char text[VALUE_TEXT_SIZE] = "";
    if (XML_is_secret(id, name)) {
        std::snprintf(text, sizeof text, "%s", XML_SECRET_TEXT);
    } else {
        // A page read keeps the session's current privilege, while the other kind switches it for
        // the read. In both cases old holds what must be set back afterwards.
        int old = page_read ? DM_GetCurrentPrivilege() : DM_RestorePrivilege();
        // A failed read leaves an empty attribute, so the column is still present in the row.
        if (DM_GetParamByName(id, name, index, sizeof text, text, 0) != OK)
            text[0] = '\0';
        DM_SetPrivilege(old);
        text[sizeof text - 1] = '\0';
    }
    XML_print_attr_str(attribute.c_str(), text);
    return 0;
}

}  // namespace

int XML_print_param_instance(int compact, int column, ENTITY_ID id, const char *name, int index)
{
    return param_instance(compact, column, id, name, index, false);
}

int XML_print_page_param_instance(int compact, int column, ENTITY_ID id, const char *name, int index)
{
    return param_instance(compact, column, id, name, index, true);
}

int XML_print_command(ENTITY_ID id, const char *command)
{
    // The description goes on only when CMD_IsCommand returns 0. Otherwise nothing is written and
    // the result is still 0.
    if (command == nullptr || CMD_IsCommand(id, command) != 0)
        return 0;
    char path[MAX_PATH_LEN + 1];
    if (DM_GetEntityPath(id, path) != OK)
        return -1;
    Param param;
    std::string instance = path[0] == '/' ? path : std::string("/") + path;
    // Joins the parts with exactly one slash: "/platform" and "reset" give "/platform/reset". The
    // instance has at least its leading slash, so back() is valid.
    param.id = instance + (instance.back() == '/' ? "" : "/") + command;
    param.name = param.text = command;
    param.p.type = XML_TYPE_COMMAND;
    param.p.access = CMD_ParamAccessMode(id, command);
    char value[CONFIRM_SIZE + 1] = "", text[CONFIRM_SIZE + 1] = "";
    if (CMD_GetCommandConfirmationData(id, command, value, text, CONFIRM_SIZE) == OK) {
        param.confirm_value = value;
        param.confirm_message = text;
    }
    std::string shown = command;
    // This command shows the present setting it changes instead of its own name. If the read
    // fails, the command name stays as the value.
    if (std::strcmp(command, "set-gbe-mute-override") == 0) {
        const char *user = DM_GetParamUserNameByName(id, "gbe-mute-override");
        if (user != nullptr)
            param.text = user;
        char current[GBE_VALUE_SIZE] = "";
        // The read runs at privilege 4, and the old level must be set back right after it, whether
        // or not the read worked.
        int old = DM_SetPrivilege(4);
        if (DM_GetParamByName(id, "gbe-mute-override", 1, sizeof current, current, 0) == OK) {
            current[sizeof current - 1] = '\0';
            shown = current;
        }
        DM_SetPrivilege(old);
    }
    XML_start_print_param(param.get(), shown.c_str(), nullptr);
    // Options are asked for as completions of the command followed by a space.
    std::string line = std::string(command) + " ";
    int state = 0;
    // state starts at 0 and carries the position from one call to the next, so it must not be
    // reset in the loop. It also numbers the entries. The first result other than OK ends the
    // list.
    for (;;) {
        char option[OPTION_SIZE] = "";
        if (CMD_GetCmdOption(id, command, &state, line.c_str(), option) != OK)
            break;
        option[OPTION_SIZE - 1] = '\0';
        print_enum(state, option, nms(option));
    }
    XML_end_print_param();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Literal writers

int XML_print_literal_param(const char *name, const char *text, int type, const void *value)
{
    // The record only borrows the caller's strings and is gone after the call. The value must fit
    // the type: a string for text, the address of an int32_t for a number.
    XML_PARAM param{};
    param.name = const_cast<char *>(name);
    param.text = const_cast<char *>(text);
    param.type = type;
    param.access = XML_ACCESS_READ;
    param.len = -1;
    param.min = param.max = -1;
    XML_start_print_param(&param, value, nullptr);
    return XML_end_print_param();
}

int XML_print_text_param(const char *name, const char *text, const char *value)
{
    return XML_print_literal_param(name, text, XML_TYPE_TEXT, value != nullptr ? value : "");
}

int XML_print_int_param(const char *name, const char *text, int32_t value)
{
    return XML_print_literal_param(name, text, XML_TYPE_SIGNED, &value);
}

int XML_print_literal_enum_param(const char *name, const char *text, int type, const char *value)
{
    const char *shown = nms(value != nullptr ? value : "");
    XML_PARAM param{};
    param.name = const_cast<char *>(name);
    param.text = const_cast<char *>(text);
    param.type = type;
    param.access = XML_ACCESS_READ;
    param.len = -1;
    param.min = param.max = -1;
    // The shown text travels in the record itself, so the writer gets no separate value. The
    // single entry, numbered 0, pairs the raw value with it.
    param.value = const_cast<char *>(shown);
    XML_start_print_param(&param, nullptr, nullptr);
    print_enum(0, value != nullptr ? value : "", shown);
    return XML_end_print_param();
}

int XML_print_enum_list_param(const char *name, const int32_t *value, int count, const char *const *texts)
{
    XML_PARAM param{};
    param.name = const_cast<char *>(name);
    param.type = XML_TYPE_ENUM;
    param.access = XML_ACCESS_READ;
    param.len = -1;
    param.min = param.max = -1;
    XML_start_print_param(&param, value, nullptr);
    // An entry's number is its index, and NULL texts are skipped without renumbering: "off", NULL,
    // "on" gives 0 and 2.
    for (int i = 0; texts != nullptr && i < count; i++)
        if (texts[i] != nullptr)
            print_enum(i, texts[i], nms(texts[i]));
    return XML_end_print_param();
}

int XML_sprint_text_param(const char *, const char *, const char *value, std::string &out)
{
    // Builds the element in a string instead of printing it. The attributes must go in between
    // opening and closing the tag, and the first two arguments are not used.
    XML_sprint_tag_open(out, "param");
    XML_sprint_value_type_access(out, value != nullptr ? value : "", XML_TYPE_TEXT, XML_ACCESS_READ);
    XML_sprint_tag_close(out);
    return XML_sprint_end_param(out);
}

int XML_print_mac_param(const uint8_t *mac)
{
    char text[18] = "";
    // An address of all zeros, or a NULL one, is written as an empty text. 18 bytes hold the 17
    // characters and the NUL.
    if (mac != nullptr && (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0)
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
    return XML_print_literal_param(nullptr, nullptr, XML_TYPE_TEXT, text);
}

int XML_print_param_no_access(const char *name, int type)
{
    XML_print_tag_open("param");
    XML_print_attr_str("name", name);
    // A type outside 1 to 21 is written as unknown. No value attribute is added.
    XML_print_attr_int("type", type >= 1 && type <= 21 ? type : XML_TYPE_UNKNOWN);
    XML_print_attr_int("access", XML_ACCESS_NONE);
    XML_print_tag_close();
    XML_end_print_param();
    return 0;
}

int XML_print_vlan_list_value(int compact, ENTITY_ID id, const char *name, int index, int type, int access,
                              XML_PARAM *param)
{
    if (name == nullptr)
        return -1;
    // In the compact form a hidden list writes nothing at all and counts as success.
    if (compact != 0 && access == XML_ACCESS_NONE)
        return 0;
    uint8_t bitmap[VLAN_BITMAP_SIZE] = {};
    int rc = DM_BufferGetByName(id, name, index, sizeof bitmap, bitmap, 0);
    if (rc != OK)
        return rc;
    uint32_t kind = 0;
    // The note is "All" only when the type reads 2; a failed read counts as no note.
    const char *note = DM_IntGetByName(id, "allowed-vlans-type", index, &kind, 0) == OK && kind == 2 ? "All" : "";
    // XML_print_vlan_ranges reports success as 1, which is turned into this file's 0 and -1.
    if (compact != 0)
        return XML_print_vlan_ranges(("value" + std::to_string(XML_TYPE_VLAN_LIST)).c_str(), bitmap, note) == 1 ? 0
                                                                                                               : -1;
    if (param == nullptr)
        return -1;
    // The caller's record is changed here: the access is set to read, whatever was asked for.
    param->type = type;
    param->access = XML_ACCESS_READ;
    XML_start_print_param(param, bitmap, note);
    XML_end_print_param();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Readers

int XML_int_equals(const char *path, uint32_t value, int *flag)
{
    // Cleared before the checks, so a caller that ignores the result sees "not equal" after a
    // failure.
    if (flag != nullptr)
        *flag = 0;
    uint32_t v = 0;
    if (path == nullptr || flag == nullptr || DM_IntGet(path, &v, 0) != OK)
        return -1;
    *flag = v == value ? 1 : 0;
    return 0;
}

int XML_int_get_by_name(ENTITY_ID id, const char *name, uint32_t *value)
{
    // Reads instance 1 only. Unlike XML_int_equals, it checks the session's read right first, and
    // XML_int_equals_by_name inherits that check.
    if (name == nullptr || value == nullptr || DM_CanGet(id, name) != 1)
        return -1;
    return DM_IntGetByName(id, name, 1, value, 0) == OK ? 0 : -1;
}

int XML_int_equals_by_name(ENTITY_ID id, const char *name, uint32_t value, int *flag)
{
    if (flag != nullptr)
        *flag = 0;
    uint32_t v = 0;
    if (flag == nullptr || XML_int_get_by_name(id, name, &v) != 0)
        return -1;
    *flag = v == value ? 1 : 0;
    return 0;
}

int XML_text_get_by_name(ENTITY_ID id, const char *name, char *buf, int size)
{
    // size counts the terminator, which is set by hand below so the text ends inside the buffer.
    if (name == nullptr || buf == nullptr || size <= 0 || DM_CanGet(id, name) != 1)
        return -1;
    if (DM_GetParamByName(id, name, 1, size, buf, 0) != OK)
        return -1;
    buf[size - 1] = '\0';
    return 0;
}

int XML_is_extension_unit()
{
    int standalone = 0, xc = 0;
    // Standalone mode rules out an extension unit whatever the role says. If the mode can't be
    // read, the role alone decides, and an unreadable role gives 0.
    if (XML_int_equals("/platform/idc-board/hw-mode", 0, &standalone) == 0 && standalone == 1)
        return 0;
    return XML_int_equals("/platform/idc-board/xc-role", 1, &xc) == 0 && xc == 1 ? 1 : 0;
}

bool XML_is_secret(ENTITY_ID id, const char *name)
{
    if (name == nullptr)
        return false;
    // Held until return, since the record is read after the lookup. An unknown parameter counts as
    // not secret.
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    return param != nullptr && param->param_base->secret;
}

bool XML_is_masked_secret(ENTITY_ID id, const char *name, const char *value)
{
    // Tells the mask itself from a real new value. The parameter must be secret too, because an
    // ordinary one may hold the same text. The cheap comparison comes first and avoids the locked
    // lookup.
    return value != nullptr && std::strcmp(value, XML_SECRET_TEXT) == 0 && XML_is_secret(id, name);
}

int XML_path_equal(const char *a, const char *b)
{
    // Two NULL paths are not equal either.
    if (a == nullptr || b == nullptr)
        return -1;
    // Only one leading slash is dropped from each side: "/a/b" equals "a/b", but "//a" does not
    // equal "a".
    if (*a == '/')
        a++;
    if (*b == '/')
        b++;
    return std::strcmp(a, b) == 0 ? 0 : -1;
}
