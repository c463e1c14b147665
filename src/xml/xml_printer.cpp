// The reply document's writers.
#include "xml/xml_printer.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "xml/xml_chars.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Builds XML text out of small pieces: tags, attributes and escaped values. The public functions
// are thin wrappers that pick one of three targets through an Out value, and Out does the writing,
// so all targets share the same tag and attribute code. Parameter values and VLAN lists go through
// shared helpers that choose the form by type. Nothing here tracks which elements are open, so
// callers must pair each start with its end and close a start tag before writing content. The only
// state kept between calls is the report sink, one per thread.
constexpr int WRITTEN = 1;
constexpr int NO_NAME = 2;

// The calling thread's report sink (none: the report writers write nothing).
thread_local std::string *report_sink = nullptr;

// Where a writer's text goes: the thread's XML output, a caller's text, or the thread's
// report sink.
struct Out {
    enum Kind { MESSAGE, TEXT, REPORT } kind;
    std::string *text = nullptr;

    // All output of Out ends here. An empty piece returns early, so the engine is not called for
    // zero bytes.
    void put(const char *bytes, size_t n) const
    {
        if (n == 0)
            return;
        switch (kind) {
        case MESSAGE: DM_XMLWrite(bytes, int(n)); break;
        case TEXT: text->append(bytes, n); break;
        case REPORT:
            // Without a sink the bytes are dropped, yet the writers built on this still return
            // WRITTEN.
            if (report_sink != nullptr)
                report_sink->append(bytes, n);
            break;
        }
    }
    void put(const char *text_) const { put(text_, std::strlen(text_)); }
    void put_int(int32_t v) const
    {
        // 16 bytes are enough: the longest value, -2147483648, takes 11 characters and the
        // terminating zero.
        char b[16];
        put(b, size_t(std::snprintf(b, sizeof b, "%d", v)));
    }
    void put_uint(uint32_t v) const
    {
        char b[16];
        put(b, size_t(std::snprintf(b, sizeof b, "%u", v)));
    }
    // Value must not be NULL, since its length is measured first; attr_str and the other callers
    // check that beforehand.
    void escaped(const char *value) const
    {
        // The callback captures nothing, so it can be passed as a plain function pointer; this Out
        // travels as the context instead. The const_cast is needed only because the context is a
        // void pointer, and the callback casts it back to const.
        XML_EscapeText(value, std::strlen(value), [](void *ctx, const char *p, size_t n) {
            static_cast<const Out *>(ctx)->put(p, n);
        }, const_cast<Out *>(this));
    }
    // Leaves the start tag open so that attributes can follow; tag_close must come before any
    // content. The name is written unescaped, so it has to be a valid XML name already.
    int tag_open(const char *name) const
    {
        if (name == nullptr)
            return NO_NAME;
        put("<", 1);
        put(name);
        return WRITTEN;
    }
    int tag_close() const
    {
        put(">", 1);
        return WRITTEN;
    }
    int start_element(const char *name) const
    {
        if (name == nullptr)
            return NO_NAME;
        tag_open(name);
        return tag_close();
    }
    int end_element(const char *name) const
    {
        if (name == nullptr)
            return NO_NAME;
        put("</", 2);
        put(name);
        put(">", 1);
        return WRITTEN;
    }
    // " name=\"" and the closing quote around what body writes.
    template <class F> int attr(const char *name, F body) const
    {
        if (name == nullptr)
            return NO_NAME;
        put(" ", 1);
        put(name);
        put("=\"", 2);
        body();
        put("\"", 1);
        return WRITTEN;
    }
    // A missing name wins over a missing value: NO_NAME is returned even if both are NULL. An
    // empty value is not a missing one and gives an attribute with empty quotes.
    int attr_str(const char *name, const char *value) const
    {
        if (name == nullptr)
            return NO_NAME;
        if (value == nullptr)
            return WRITTEN;
        return attr(name, [&] { escaped(value); });
    }
    int attr_int(const char *name, int32_t v) const { return attr(name, [&] { put_int(v); }); }
    int attr_uint(const char *name, uint32_t v) const { return attr(name, [&] { put_uint(v); }); }
};

const Out message{Out::MESSAGE};
const Out report{Out::REPORT};

// The Out keeps a pointer to the caller's text, so it must not outlive that text.
Out to(std::string &text) { return Out{Out::TEXT, &text}; }

// Both limits are inclusive and def itself is not checked. With low 1, high 21 and def 17, a value
// of 21 stays 21 and 22 becomes 17.
int32_t bounded(int32_t v, int32_t low, int32_t high, int32_t def) { return v < low || v > high ? def : v; }

bool is_signed_type(int type) { return type == 3 || type == 6 || (type >= 13 && type <= 15) || type == 20 || type == 21; }
bool is_unsigned_type(int type) { return type == 4 || type == 11 || type == 12; }
// The types a compact row carries as an indexed attribute of its own.
bool is_indexed_type(int type) { return is_signed_type(type) || type == 11 || type == 12; }
bool is_text_type(int type)
{
    return type == 1 || type == 2 || type == 5 || type == 7 || (type >= 8 && type <= 10) || type == 18;
}

// Writes a run's first VLAN at once and its last one only when the run ends. For VLANs 4, 5 and 7
// it writes "4", holds 5 back, then at 7 writes "-5", ", " and "7". An empty bitmap writes
// nothing. The loop stops at 4090, which is bit 26 of word 127, so the bitmap must reach to the
// end of its 512 bytes.
void vlan_ranges_text(const Out &out, const uint8_t *bitmap)
{
    // VLAN v is bit v mod 32, from the least significant, of the bitmap's big-endian word
    // v div 32 (the bridge's VLAN bitmap).
    auto member = [&](int v) { return (be_get32(bitmap + (v / 32) * 4) >> (v % 32)) & 1u; };
    int run_first = -1, prev = -1;
    bool any = false;
    auto close_run = [&] {
        // A run of one VLAN has prev equal to run_first and gets no dash, as its number is already
        // out.
        if (run_first >= 0 && prev > run_first) {
            out.put("-", 1);
            out.put_int(prev);
        }
    };
    for (int v = 1; v <= 4090; v++) {
        if (!member(v))
            continue;
        // The VLAN extends the current run; nothing is written until the run's end is known.
        if (prev >= 0 && v == prev + 1) {
            prev = v;
            continue;
        }
        close_run();
        if (any)
            out.put(", ", 2);
        out.put_int(v);
        any = true;
        run_first = prev = v;
    }
    // The last run has no later VLAN to close it. Without this call a final run 9 to 10 would come
    // out as "9".
    close_run();
}

// Chooses the form of the value attribute by the param's type. Callers must make value point to
// what that type calls for, because nothing here can check it.
int param_value(const Out &out, const XML_PARAM *param, const void *value, const char *note, std::string *text,
                int index)
{
    if (param == nullptr)
        return NO_NAME;
    // Without a live value the param's own text is used; if that is NULL too, the attribute is
    // left out.
    if (value == nullptr)
        return out.attr_str("value", param->value);
    int type = param->type;
    // Only the indexed types go to the row text, for example as "value3" for index 3. Type 4 is
    // unsigned but not indexed, so it goes on to the branches below and is written to out.
    if (text != nullptr && is_indexed_type(type)) {
        int32_t v;
        // Copying the four bytes avoids any demand on how the caller's data is aligned.
        std::memcpy(&v, value, sizeof v);
        std::string name = "value" + std::to_string(index);
        return is_signed_type(type) ? to(*text).attr_int(name.c_str(), v) : to(*text).attr_uint(name.c_str(), uint32_t(v));
    }
    if (is_text_type(type))
        return out.attr_str("value", static_cast<const char *>(value));
    // Both kinds are read as the same 32 bits and differ only in printing: all bits set gives -1
    // for type 3 and 4294967295 for type 4.
    if (is_signed_type(type) || is_unsigned_type(type)) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return is_signed_type(type) ? out.attr_int("value", v) : out.attr_uint("value", uint32_t(v));
    }
    if (type == XML_TYPE_VLAN_LIST) {
        return out.attr("value", [&] {
            vlan_ranges_text(out, static_cast<const uint8_t *>(value));
            // The note is escaped because it lands inside the quoted attribute; an empty note
            // leaves no brackets behind.
            if (note != nullptr && note[0] != '\0') {
                out.put(" (", 2);
                out.escaped(note);
                out.put(")", 1);
            }
        });
    }
    // Types that no branch handles, such as 17 or 19, are logged and get no value attribute but
    // still count as written. Type -1 does the same without a log entry.
    if (type != -1)
        log_err("Unknown type of param (type = %d).", type);
    return WRITTEN;
}

// Logs and yields the failure code in one step, so callers can return it directly. The text is
// passed as an argument, not as the format, so a percent sign in it does no harm.
int fail(const char *text)
{
    log_err("%s", text);
    return NO_NAME;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Message writers

int XML_print_declaration()
{
    message.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    return WRITTEN;
}

// The message element stays open for the reply's content until XML_end_print_message closes it.
int XML_start_print_message(int type, int reqid)
{
    XML_print_declaration();
    message.tag_open("message");
    message.attr_int("type", type);
    message.attr_int("id", reqid);
    message.attr_str("version", XML_MESSAGE_VERSION);
    return message.tag_close();
}

int XML_end_print_message()
{
    message.end_element("message");
    // The flush comes after the end tag so that the tag is sent along with the rest.
    DM_XMLFlush();
    return WRITTEN;
}

int XML_print_start_element(const char *name) { return message.start_element(name); }
int XML_print_tag_open(const char *name) { return message.tag_open(name); }
int XML_print_tag_close() { return message.tag_close(); }
int XML_print_end_element(const char *name) { return message.end_element(name); }
int XML_print_attr_str(const char *name, const char *text) { return message.attr_str(name, text); }
// Escapes exactly as XML_print_attr_str does, whatever the name suggests.
int XML_print_attr_raw(const char *name, const char *text) { return message.attr_str(name, text); }
int XML_print_attr_int(const char *name, int32_t value) { return message.attr_int(name, value); }
int XML_print_attr_uint(const char *name, uint32_t value) { return message.attr_uint(name, value); }

int XML_print_attr_int_bounded(const char *name, int32_t value, int32_t low, int32_t high, int32_t def)
{
    return message.attr_int(name, bounded(value, low, high, def));
}

// Writes an element without content; a NULL value or text only drops its own attribute.
int XML_print_enum(const XML_ENUM *item)
{
    if (item == nullptr)
        return NO_NAME;
    message.tag_open("enum");
    message.attr_str("value", item->value);
    message.attr_str("text", item->text);
    message.attr_int("num", item->num);
    message.tag_close();
    return message.end_element("enum");
}

int XML_start_print_menu(const char *text, int32_t id, int32_t ifidx)
{
    message.tag_open("menu");
    message.attr_str("text", text);
    message.attr_int("id", id);
    message.attr_int("ifidx", ifidx);
    return message.tag_close();
}

int XML_end_print_menu() { return message.end_element("menu"); }

// Leaves the param element open for content such as enum entries; XML_end_print_param closes it.
int XML_start_print_param(const XML_PARAM *param, const void *value, const char *note)
{
    // The NULL test comes first, so a missing param writes nothing at all.
    if (param == nullptr || message.tag_open("param") != WRITTEN)
        return fail("xml_printer: XML_start_print_param - tag print fail");
    if (message.attr_str("id", param->id) != WRITTEN)
        return fail("xml_printer: XML_start_print_param - tag id print fail");
    message.attr_str("name", param->name);
    // A confirm message of NULL or exactly "None" means there is none. The comparison is
    // case-sensitive.
    if (param->confirm_message != nullptr && std::strcmp(param->confirm_message, "None") != 0 &&
        message.attr_str("confirm_message", param->confirm_message) != WRITTEN)
        return fail("xml_printer: XML_start_print_param - tag confirm print fail");
    // Here an empty text means no value, unlike the confirm message, where an empty text would
    // still be written.
    if (param->confirm_value != nullptr && param->confirm_value[0] != '\0' &&
        message.attr_str("confirm_value", param->confirm_value) != WRITTEN)
        return fail("xml_printer: XML_start_print_param - tag print fail");
    message.attr_str("text", param->text);
    message.attr_str("help", param->help);
    // No row text is passed, so integers go into this tag as a plain value attribute and the index
    // of -1 is not used.
    param_value(message, param, value, note, nullptr, -1);
    // Param_value has already worked with the real type; only the number shown is limited. A type
    // of 25 is written as 17.
    message.attr_int("type", bounded(param->type, 1, 21, XML_TYPE_UNKNOWN));
    // A negative length means none and is left out, while 0 is written.
    if (param->len >= 0)
        message.attr_int("len", param->len);
    // Equal limits stand for no range, so a param with 0 and 0 gets neither attribute.
    if (param->min != param->max) {
        message.attr_int("min", param->min);
        message.attr_int("max", param->max);
    }
    // An access code outside 1 to 3 is shown as read access.
    message.attr_int("access", bounded(param->access, 1, 3, XML_ACCESS_READ));
    return message.tag_close();
}

int XML_end_print_param() { return message.end_element("param"); }

int XML_print_param_value(const XML_PARAM *param, const void *value, const char *note, std::string *out, int index)
{
    return param_value(message, param, value, note, out, index);
}

int XML_print_interface_module_as_cell(int32_t ifidx)
{
    // Entry i names the failure of step i below, so both lists must keep the same order and
    // length.
    static const char *const step_fail[] = {
        "xml_printer: XML_print_interface_module_as_cell - tag print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag id print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag name print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag text print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag value print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag type print fail",
        "xml_printer: XML_print_interface_module_as_cell - tag access print fail",
        "xml_printer: XML_print_interface_module_as_cell - close attr print fail",
        "xml_printer: XML_print_interface_module_as_cell - end param print fail",
    };
    // The calls run while the array is being filled, and a braced list is evaluated from left to
    // right, so the element comes out in this order. All nine steps have run before the loop looks
    // at the first result.
    const int steps[] = {
        message.tag_open("param"),
        message.attr_str("id", "if_index"),
        message.attr_str("name", "if_index"),
        message.attr_str("text", "Interface Index"),
        message.attr_int("value", ifidx),
        message.attr_int("type", XML_TYPE_SIGNED),
        message.attr_int("access", XML_ACCESS_READ),
        message.tag_close(),
        message.end_element("param"),
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++)
        if (steps[i] != WRITTEN)
            return fail(step_fail[i]);
    return WRITTEN;
}

int XML_start_print_cell(int32_t num)
{
    message.tag_open("cell");
    message.attr_int("num", num);
    return message.tag_close();
}

int XML_end_print_cell() { return message.end_element("cell"); }

// A NULL param gives an empty cell, which keeps the later cells of a row in their places. The
// result is that of the cell's end tag, not of the param.
int XML_print_param_cell(int32_t num, const XML_PARAM *param, const void *value)
{
    XML_start_print_cell(num);
    if (param != nullptr) {
        XML_start_print_param(param, value, nullptr);
        XML_end_print_param();
    }
    return XML_end_print_cell();
}

int XML_print_col(const XML_COL *column)
{
    if (column == nullptr)
        return NO_NAME;
    message.tag_open("col");
    message.attr_int("num", column->num);
    message.attr_str("text", column->text);
    message.attr_str("help", column->help);
    message.tag_close();
    return message.end_element("col");
}

// The tag stays open so that the caller can add further attributes to the row, then has to call
// XML_print_tag_close. XML_start_row is the form that closes it at once.
int XML_open_row_tag(int32_t row)
{
    message.tag_open("row");
    return message.attr_int("num", row);
}

int XML_start_row(int32_t row)
{
    XML_open_row_tag(row);
    return message.tag_close();
}

int XML_end_row() { return message.end_element("row"); }

int XML_print_module(const XML_MODULE *module)
{
    if (module == nullptr)
        return NO_NAME;
    message.tag_open("module");
    message.attr_int("type", module->type);
    message.attr_int("index", module->index);
    message.attr_int("instance", module->instance);
    message.tag_close();
    return message.end_element("module");
}

// Same element as XML_print_module, but without type and index.
int XML_print_module_instance(const XML_MODULE *module)
{
    if (module == nullptr)
        return NO_NAME;
    message.tag_open("module");
    message.attr_int("instance", module->instance);
    message.tag_close();
    return message.end_element("module");
}

int XML_print_header(const XML_COL *columns, int count)
{
    message.start_element("header");
    // A NULL array or a count of 0 or less still gives a header element, only an empty one.
    for (int i = 0; columns != nullptr && i < count; i++)
        XML_print_col(&columns[i]);
    return message.end_element("header");
}

int XML_print_table_info(const XML_TABLE_INFO *info)
{
    if (info == nullptr)
        return NO_NAME;
    message.tag_open("tableInfo");
    message.attr_int("total", info->total);
    message.attr_int("start", info->start);
    message.attr_int("end", info->end);
    message.tag_close();
    return message.end_element("tableInfo");
}

// Opens the table and leaves it open; a NULL type or caption just drops that attribute.
int XML_start_print_table(const char *caption, const char *type)
{
    message.tag_open("table");
    message.attr_str("type", type);
    message.attr_str("text", caption);
    return message.tag_close();
}

// The header is complete on return, but the table is still open: the body and XML_end_print_table
// are left to the caller.
int XML_start_print_table_with_header(const char *caption, const char *type, const XML_COL *columns, int count)
{
    XML_start_print_table(caption, type);
    return XML_print_header(columns, count);
}

int XML_start_print_body() { return message.start_element("body"); }
int XML_end_print_body() { return message.end_element("body"); }
int XML_end_print_table() { return message.end_element("table"); }

int XML_print_session(int32_t id)
{
    message.tag_open("session");
    message.attr_int("id", id);
    message.tag_close();
    return message.end_element("session");
}

int XML_print_vlan_ranges(const char *attribute, const uint8_t *bitmap, const char *note)
{
    // Without a bitmap the attribute is still written, but empty, and the note is ignored.
    if (bitmap == nullptr)
        return message.attr_str(attribute, "");
    return message.attr(attribute, [&] {
        vlan_ranges_text(message, bitmap);
        if (note != nullptr && note[0] != '\0') {
            message.put(" (", 2);
            message.escaped(note);
            message.put(")", 1);
        }
    });
}

// ---------------------------------------------------------------------------------------
// Buffer writers

int XML_sprint_tag_open(std::string &out, const char *name) { return to(out).tag_open(name); }

// Adds to a start tag that is still open, so it belongs between XML_sprint_tag_open and
// XML_sprint_tag_close.
int XML_sprint_value_type_access(std::string &out, const char *value, int32_t type, int32_t access)
{
    Out o = to(out);
    // A NULL value is turned into an empty text because attr_str would otherwise leave the
    // attribute out.
    o.attr_str("value", value != nullptr ? value : "");
    o.attr_int("type", type);
    return o.attr_int("access", access);
}

int XML_sprint_indexed_value(std::string &out, int index, const char *text)
{
    // Index 2 gives "value2"; as above, a NULL text is written as an empty attribute.
    std::string name = "value" + std::to_string(index);
    return to(out).attr_str(name.c_str(), text != nullptr ? text : "");
}

int XML_sprint_tag_close(std::string &out) { return to(out).tag_close(); }
int XML_sprint_end_param(std::string &out) { return to(out).end_element("param"); }

int XML_sprint_start_cell(std::string &out, int32_t num)
{
    Out o = to(out);
    o.tag_open("cell");
    o.attr_int("num", num);
    return o.tag_close();
}

int XML_sprint_end_cell(std::string &out) { return to(out).end_element("cell"); }

// Like XML_open_row_tag, leaves the tag open for more attributes.
int XML_sprint_open_row_tag(std::string &out, int32_t row)
{
    Out o = to(out);
    o.tag_open("row");
    return o.attr_int("num", row);
}

int XML_sprint_start_row(std::string &out, int32_t row)
{
    XML_sprint_open_row_tag(out, row);
    return to(out).tag_close();
}

int XML_sprint_end_row(std::string &out) { return to(out).end_element("row"); }

int XML_sprint_param_value(std::string &out, const XML_PARAM *param, const void *value, int index)
{
    // Passing out as the row text puts an indexed type there: type 3 with index 2 is appended as
    // "value2".
    return param_value(message, param, value, nullptr, &out, index);
}

// ---------------------------------------------------------------------------------------
// Report writers

std::string *XML_SetReportSink(std::string *sink)
{
    // Returning the old sink lets a caller set its own, build a report and then put the old one
    // back. The sink is not owned here, so it must stay alive while it is set.
    std::string *old = report_sink;
    report_sink = sink;
    return old;
}

// The bytes are copied without escaping, so they must already be fit for the report. NULL writes
// nothing and counts as written.
int XML_write_raw(const void *bytes, size_t length)
{
    if (bytes != nullptr)
        report.put(static_cast<const char *>(bytes), length);
    return WRITTEN;
}

// The formatted text is not escaped either, so data that may hold markup characters belongs in
// XML_write_text instead.
int XML_write_fmt(const char *format, ...)
{
    if (format == nullptr)
        return WRITTEN;
    char *text = nullptr;
    va_list ap;
    va_start(ap, format);
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    // When formatting fails, text has no defined value, so it is neither written nor freed.
    if (n >= 0) {
        report.put(text, size_t(n));
        std::free(text);
    }
    return WRITTEN;
}

// Must be the first thing written to the sink, because an XML declaration is allowed only at the
// very start. XML comments may not contain two hyphens in a row, so keep them out of the wording
// here.
int XML_write_report_header()
{
    report.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    report.put("<!--");
    report.put("This is an Inventory Report for a Network Element\n");
    report.put("Each Entity Element contains a set of Parameter\n");
    report.put("Elements which are part of this report\n");
    report.put("-->\n");
    return WRITTEN;
}

int XML_write_start_element(const char *name) { return report.start_element(name); }
int XML_write_tag_open(const char *name) { return report.tag_open(name); }
int XML_write_tag_close() { return report.tag_close(); }
int XML_write_end_element(const char *name) { return report.end_element(name); }
int XML_write_attr_str(const char *name, const char *text) { return report.attr_str(name, text); }

int XML_write_text(const char *text)
{
    if (text != nullptr)
        report.escaped(text);
    return WRITTEN;
}

int XML_write_text_element(const char *name, const char *text)
{
    // Unlike an attribute, a missing text counts as a failure here and no element is written. An
    // empty text does give an element, with nothing inside.
    if (name == nullptr || text == nullptr)
        return NO_NAME;
    report.start_element(name);
    report.escaped(text);
    return report.end_element(name);
}

int XML_write_ip_element(const char *text) { return XML_write_text_element("IP", text); }
