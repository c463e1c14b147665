// The reply document of the hidden XML commands, written piece by piece: the message
// writers append to the calling thread's XML output (which the engine sends to its client in
// chunks), the buffer writers to a caller's text, the report writers to the thread's report
// sink (the text of a report file being built). Writers keep no state: the caller keeps the nesting.
// Every writer returns 1 when written and 2 when an element or attribute name is missing
// (nothing written); an attribute whose text is NULL is left out and counts as written.
// Every text is escaped (line feed, carriage return, double quote, ampersand, less-than and
// greater-than as "&#%d;"; a byte that starts no XML character as "?"), so every reply and
// report is well-formed whatever the data model holds.
#pragma once

#include "xml/xml_table.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char *XML_MESSAGE_VERSION = "7.1.0.11";

// XML type codes of the "param" element.
enum XML_VALUE_TYPE {
    XML_TYPE_TEXT = 1,
    XML_TYPE_TEXT_FORM = 2,
    XML_TYPE_SIGNED = 3,
    XML_TYPE_UNSIGNED = 4,
    XML_TYPE_RAW_TEXT = 5,
    XML_TYPE_ENUM = 6,
    XML_TYPE_COMMAND = 7,
    XML_TYPE_HW_ADDRESS = 10,
    XML_TYPE_TIME = 11,
    XML_TYPE_VLAN_LIST = 16,
    XML_TYPE_UNKNOWN = 17,
    XML_TYPE_ALARM = 20,
    XML_TYPE_NUMERIC_ENUM = 21,
};

// Access codes of the "param" element.
enum XML_ACCESS { XML_ACCESS_READ = 1, XML_ACCESS_READ_WRITE = 2, XML_ACCESS_NONE = 3 };

// ---------------------------------------------------------------------------------------
// Message writers (the thread's XML output)

int XML_print_declaration();
// The declaration and the "message" start tag with type, id and version.
int XML_start_print_message(int type, int reqid);
// The "message" end tag; then the thread's XML output is sent.
int XML_end_print_message();
int XML_print_start_element(const char *name);
int XML_print_tag_open(const char *name);
int XML_print_tag_close();
int XML_print_end_element(const char *name);
int XML_print_attr_str(const char *name, const char *text);
int XML_print_attr_raw(const char *name, const char *text);
int XML_print_attr_int(const char *name, int32_t value);
int XML_print_attr_uint(const char *name, uint32_t value);
// The default in place of a value below low or above high.
int XML_print_attr_int_bounded(const char *name, int32_t value, int32_t low, int32_t high, int32_t def);
int XML_print_enum(const XML_ENUM *item);
int XML_start_print_menu(const char *text, int32_t id, int32_t ifidx);
int XML_end_print_menu();
// The "param" start tag with its attributes in order; value points to the value of the
// param's type (an int32_t for the integer types, a text, or a 512-byte VLAN bitmap), or is
// NULL to write the param's own value text; note follows a VLAN list in brackets.
int XML_start_print_param(const XML_PARAM *param, const void *value, const char *note);
int XML_end_print_param();
// The "value" attribute by type. With out (a compact row's text) the integer types append
// an attribute named "value" and the index there instead.
int XML_print_param_value(const XML_PARAM *param, const void *value, const char *note, std::string *out, int index);
// The interface-index param element.
int XML_print_interface_module_as_cell(int32_t ifidx);
int XML_start_print_cell(int32_t num);
int XML_end_print_cell();
// A cell holding the param element (none when param is NULL).
int XML_print_param_cell(int32_t num, const XML_PARAM *param, const void *value);
int XML_print_col(const XML_COL *column);
int XML_open_row_tag(int32_t row);
int XML_start_row(int32_t row);
int XML_end_row();
int XML_print_module(const XML_MODULE *module);
int XML_print_module_instance(const XML_MODULE *module);
// "header" holding one "col" per entry of columns[0..count).
int XML_print_header(const XML_COL *columns, int count);
int XML_print_table_info(const XML_TABLE_INFO *info);
int XML_start_print_table(const char *caption, const char *type);
int XML_start_print_table_with_header(const char *caption, const char *type, const XML_COL *columns, int count);
int XML_start_print_body();
int XML_end_print_body();
int XML_end_print_table();
int XML_print_session(int32_t id);
// " NAME=\"...\"" with the VLANs set in the 512-byte bitmap (1 to 4090) as ranges
// ("1-3, 5, 9-10"), then " (note)" when note is not empty.
int XML_print_vlan_ranges(const char *attribute, const uint8_t *bitmap, const char *note);

// ---------------------------------------------------------------------------------------
// Buffer writers: append to out, for the compact rows views build as one text.

int XML_sprint_tag_open(std::string &out, const char *name);
int XML_sprint_value_type_access(std::string &out, const char *value, int32_t type, int32_t access);
int XML_sprint_indexed_value(std::string &out, int index, const char *text);
int XML_sprint_tag_close(std::string &out);
int XML_sprint_end_param(std::string &out);
int XML_sprint_start_cell(std::string &out, int32_t num);
int XML_sprint_end_cell(std::string &out);
int XML_sprint_open_row_tag(std::string &out, int32_t row);
int XML_sprint_start_row(std::string &out, int32_t row);
int XML_sprint_end_row(std::string &out);
int XML_sprint_param_value(std::string &out, const XML_PARAM *param, const void *value, int index);

// ---------------------------------------------------------------------------------------
// Report writers: appended to the calling thread's report sink; nothing without one.

// Makes sink (none: no sink) the calling thread's report sink; returns the one replaced.
std::string *XML_SetReportSink(std::string *sink);

int XML_write_raw(const void *bytes, size_t length);
int XML_write_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
int XML_write_report_header();
int XML_write_start_element(const char *name);
int XML_write_tag_open(const char *name);
int XML_write_tag_close();
int XML_write_end_element(const char *name);
int XML_write_attr_str(const char *name, const char *text);
int XML_write_text(const char *text);
// 2 when name or text is missing.
int XML_write_text_element(const char *name, const char *text);
int XML_write_ip_element(const char *text);
