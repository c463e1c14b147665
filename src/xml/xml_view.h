// Parameter value rendering: the XML viewers the engine calls to print one parameter
// instance as a "param" element, the literal param writers of the views, the command
// description, and the small readers that views and menu conditions share.
// A viewer: (instance id, descriptor, index, access) -> 0, or -1 (nothing written) when the
// path, the value or the bounds cannot be read. A secret parameter never shows its value:
// every viewer writes "*****" with access 1 for it.
#pragma once

#include "engine/vrex.h"
#include "xml/xml_printer.h"

#include <cstdint>
#include <string>

struct PARAM_BASE;

constexpr const char *XML_SECRET_TEXT = "*****";

// Viewers (DM_XML_HOOK).
int XML_view_default(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_read_only(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_signed(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_unsigned(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_enum(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_enum_read_only(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_alarm(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_numeric_enum(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_numeric_enum_read_only(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_text(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_as_text(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_as_text_read_only(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_raw_text(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_hw_address(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_vlan_list(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_vlan_list_compact(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_lag_port(ENTITY_ID id, PARAM_BASE *param, int index, int access);
int XML_view_ping_result(ENTITY_ID id, PARAM_BASE *param, int index, int access);

// The bodies: an integer-kind param (types 3, 4, 6, 20, 21) and a buffer-kind param
// (types 1, 2, 5, 10, 16) of the parameter name on the instance.
int XML_view_int(ENTITY_ID id, const char *name, int index, int type, int access);
int XML_view_buffer(ENTITY_ID id, const char *name, int index, int type, int access);

// The cell content of views: the param through its viewer, or in compact form one
// attribute "value<column>" with the value read as text at the session privilege. 0 or -1.
int XML_print_param_instance(int compact, int column, ENTITY_ID id, const char *name, int index);
// The same for a value the view reads as its own (the rows of a list the page shows to
// every session its menu offers it to): read at the thread's privilege, the view's, and
// shown read-only unless the session may set it.
int XML_print_page_param_instance(int compact, int column, ENTITY_ID id, const char *name, int index);
// A command as a type-7 param with its options as enums; nothing when it is missing or
// inhibited. 0, or -1 when the instance path cannot be built.
int XML_print_command(ENTITY_ID id, const char *command);

// Literal writers (no parameter behind them; access 1; a NULL name is left out).
int XML_print_literal_param(const char *name, const char *text, int type, const void *value);
int XML_print_text_param(const char *name, const char *text, const char *value);
int XML_print_int_param(const char *name, const char *text, int32_t value);
int XML_print_literal_enum_param(const char *name, const char *text, int type, const char *value);
int XML_print_enum_list_param(const char *name, const int32_t *value, int count, const char *const *texts);
int XML_sprint_text_param(const char *name, const char *text, const char *value, std::string &out);
int XML_print_mac_param(const uint8_t *mac);
// A param with name, type and access 3 only.
int XML_print_param_no_access(const char *name, int type);
// The VLAN list of a 512-byte bitmap parameter (note "All" when the instance's
// "allowed-vlans-type" is 2): a whole param, or in compact form the attribute "value16".
int XML_print_vlan_list_value(int compact, ENTITY_ID id, const char *name, int index, int type, int access,
                              XML_PARAM *param);

// Readers. 0, or -1 when the parameter is missing, unreadable or the read fails.
int XML_int_equals(const char *path, uint32_t value, int *flag);
int XML_int_equals_by_name(ENTITY_ID id, const char *name, uint32_t value, int *flag);
int XML_int_get_by_name(ENTITY_ID id, const char *name, uint32_t *value);
int XML_text_get_by_name(ENTITY_ID id, const char *name, char *buf, int size);
// 1 on a shelf's extension unit (a hardware mode other than 0 and "xc-role" 1), else 0.
int XML_is_extension_unit();
// 0 when both paths are equal with one leading "/" dropped from each; -1 otherwise.
int XML_path_equal(const char *a, const char *b);
// Whether the instance's parameter is marked secret (its views show XML_SECRET_TEXT).
bool XML_is_secret(ENTITY_ID id, const char *name);
// Whether value is what the views show for that secret: a form read and sent back whole
// carries it, and the stored secret is then left as it is.
bool XML_is_masked_secret(ENTITY_ID id, const char *name, const char *value);

// Registration of the chosen parameters' viewers at start (the instance must exist and the
// parameter be readable there; a port row needs an Ethernet or LAG module). 0.
int XML_add_viewer(const char *path, const char *type_name, const char *name, DM_XML_HOOK viewer);
int XML_add_port_viewer(const char *path, const char *type_name, const char *name, DM_XML_HOOK viewer,
                        int module_type);
int XML_add_viewers();
