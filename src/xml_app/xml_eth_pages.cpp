// The Ethernet port pages.
#include "xml_app/xml_eth_pages.h"

#include "engine/entity.h"
#include "engine/vrex.h"
#include "xml/module_index.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Values of a port's "type" as has_mode compares them. The value 2 has no name here, and an
// ordinary port of that type passes both VLAN checks below.
enum VlanMode { ACCESS = 0, TRUNK = 1, CUSTOMER_NETWORK = 3, PROVIDER_NETWORK = 4 };

// 1 when the port's integer reads value; a missing or unreadable one is not set.
bool is(ENTITY_ID id, const char *name, uint32_t value)
{
    uint32_t v = 0;
    // The read's result is tested before the value, as v starts at 0 and a missing parameter would
    // otherwise count as a match for 0, which is ACCESS.
    return XML_int_get_by_name(id, name, &v) == 0 && v == value;
}

// The special port's own variant of a parameter ("management-", "wayside-", "protection-"),
// or NULL for an ordinary port.
const char *special_prefix(ENTITY_ID id)
{
    // The order settles ports with more than one flag set: management comes before wayside, and
    // wayside before protection. VIEW_cell_port_function tests the flags in the same order.
    if (is(id, "management-only", 1))
        return "management";
    if (is(id, "wayside-only", 1))
        return "wayside";
    if (is(id, "protection-only", 1))
        return "protection";
    return nullptr;
}

// a and b are the types to refuse, not the ones to accept: the result is true for an ordinary port
// whose type is neither of them. A type that cannot be read matches neither and so does not refuse
// the port.
bool has_mode(ENTITY_ID id, uint32_t a, uint32_t b)
{
    if (is(id, "type", a) || is(id, "type", b) || is(id, "wayside-only", 1) || is(id, "protection-only", 1))
        return false;
    uint32_t management = 0;
    // A port without a readable "management-only" counts as an ordinary port; only a value of 1
    // refuses it.
    if (XML_int_get_by_name(id, "management-only", &management) != 0)
        return true;
    return management != 1;
}

// The parameter through the default viewer with the access given.
int print_with_access(ENTITY_ID id, const char *name, int access)
{
    static_assert(sizeof(PARAM_BASE) < 4096, "a parameter record on the stack");
    // The record is zeroed and only its name is filled in, so the viewer gets the parameter's
    // identity from id and name and the access from the caller. A name longer than the field is
    // cut.
    PARAM_BASE base{};
    std::snprintf(base.name, sizeof base.name, "%s", name);
    return XML_view_default(id, &base, 1, access);
}

// The special ports keep their enable state under a prefixed name: a wayside port gives
// "wayside-port-admin", an ordinary port plain "admin".
std::string admin_param(ENTITY_ID id)
{
    const char *prefix = special_prefix(id);
    return prefix != nullptr ? std::string(prefix) + "-port-admin" : std::string("admin");
}

// Chooses between a port's membership and a LAG's member list. not_lag starts at 0, so the member
// list is used unless the filter sets it to 1.
const char *lag_param(ENTITY_ID id)
{
    int not_lag = 0;
    XML_VIEW_filter_not_lag(id, &not_lag);
    return not_lag == 1 ? "lag-port" : "lag-members-list";
}

// On a management, wayside or protection port the state is shown read-only, whatever the session
// may set. An ordinary port goes through the normal parameter printer instead, with no access
// forced on it.
int cell_port_admin(ENTITY_ID id, int column, const XML_VIEW_CELL *, ENTITY_ID)
{
    std::string name = admin_param(id);
    if (special_prefix(id) != nullptr)
        return print_with_access(id, name.c_str(), XML_ACCESS_READ);
    return XML_print_param_instance(0, column, id, name.c_str(), 1);
}

int cell_lag(ENTITY_ID id, int column, const XML_VIEW_CELL *, ENTITY_ID)
{
    return XML_print_param_instance(0, column, id, lag_param(id), 1);
}

// A port without allowed VLANs still goes through the viewer, but with no access;
// attr_allowed_vid, the compact form, writes nothing for such a port.
int cell_allowed_vid(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    return XML_view_buffer(id, "allowed-vid", 1, XML_TYPE_VLAN_LIST,
                           VIEW_port_has_allowed_vids(id) ? XML_ACCESS_READ : XML_ACCESS_NONE);
}

int cell_vlan(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // Whether the port has a VLAN at all is tested before the session's rights, so a trunk port
    // gets no access even where the session could set "vlan". Otherwise the rights choose between
    // read-write and read-only.
    int access = !VIEW_port_has_vlan(id)       ? XML_ACCESS_NONE
                 : XML_CanSet(id, "vlan") == 1 ? XML_ACCESS_READ_WRITE
                                               : XML_ACCESS_READ;
    return print_with_access(id, "vlan", access);
}

int cell_set_allowed_vlans(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // A port without allowed VLANs returns 0 here, as leaving out the command is not a failure.
    return VIEW_port_has_allowed_vids(id) ? XML_print_command(id, "set-allowed-vlans") : 0;
}

// The name goes out as "value1" because the interface name is column 1 of the table. If the index
// has no name, the attribute is written with an empty text. The printer reports success as 1,
// which is turned into the 0 that the other cell functions use.
int attr_port_name(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    char name[51] = "";
    if (MODULE_INDEX_GetName(id, name, sizeof name) != 0)
        name[0] = '\0';
    return XML_print_attr_str("value1", name) == 1 ? 0 : -1;
}

int attr_port_admin(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // The compact forms ignore the column they are given and write it out: 2 here, 12 in attr_lag
    // and 17 in attr_vlan. These must stay equal to the columns in ETH_PORT_CELLS.
    return XML_print_param_instance(1, 2, id, admin_param(id).c_str(), 1);
}

int attr_lag(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    return XML_print_param_instance(1, 12, id, lag_param(id), 1);
}

int attr_allowed_vid(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    return VIEW_port_has_allowed_vids(id)
               ? XML_print_vlan_list_value(1, id, "allowed-vid", 1, XML_TYPE_VLAN_LIST, XML_ACCESS_READ, nullptr)
               : 0;
}

int attr_vlan(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    return VIEW_port_has_vlan(id) ? XML_print_param_instance(1, 17, id, "vlan", 1) : 0;
}

// The third field is the number that ties a heading to the records of ETH_PORT_CELLS, so both
// lists must be renumbered together. They run from 0 to 17.
const XML_VIEW_COLUMN eth_port_columns[] = {
    {"ifIndex", nullptr, 0, 0},       {"Interface", nullptr, 1, 0},          {"Enabled", nullptr, 2, 0},
    {"Operational Status", nullptr, 3, 0}, {"PHYS Address", nullptr, 4, 0}, {"Connector Type", nullptr, 5, 0},
    {"Port Type", nullptr, 6, 0},     {"Auto Neg", nullptr, 7, 0},           {"Duplex", nullptr, 8, 0},
    {"Rate", nullptr, 9, 0},          {"Learning", nullptr, 10, 0},          {"Flow Control", nullptr, 11, 0},
    {"Lag", nullptr, 12, 0},          {"Actual Duplex", nullptr, 13, 0},     {"Actual Rate", nullptr, 14, 0},
    {"Port Service Type", nullptr, 15, 0}, {"Allowed VLAN", nullptr, 16, 0}, {"Default VLAN", nullptr, 17, 0}};

// The records of the full port table, cell or compact form.
#define ETH_PORT_CELLS(NAME, ADMIN, LAG, ALLOWED, VLAN)                                                              \
    {                                                                                                                \
        XML_VIEW_Param("interface-index", 0), XML_VIEW_Func(NAME, 1), XML_VIEW_Func(ADMIN, 2),                       \
            XML_VIEW_Param("oper-status", 3), XML_VIEW_Param("mac-address", 4), XML_VIEW_Param("connector-type", 5), \
            XML_VIEW_Param("type", 6), XML_VIEW_Param("auto-negotiation", 7), XML_VIEW_Param("duplex", 8),          \
            XML_VIEW_Param("ethernet-rate", 9), XML_VIEW_Param("learning", 10), XML_VIEW_Param("flow-control", 11), \
            XML_VIEW_Func(LAG, 12), XML_VIEW_Param("actual-duplex", 13), XML_VIEW_Param("actual-ethernet-rate", 14), \
            XML_VIEW_Param("port-service-type", 15), XML_VIEW_Func(ALLOWED, 16), XML_VIEW_Func(VLAN, 17)             \
    }
const XML_VIEW_CELL eth_port_cells[] =
    ETH_PORT_CELLS(VIEW_cell_interface_name, cell_port_admin, cell_lag, cell_allowed_vid, cell_vlan);
// Built from the same macro as the cell form, so both have the same records in the same order and
// differ only in the five functions passed in.
const XML_VIEW_CELL eth_port_attrs[] =
    ETH_PORT_CELLS(attr_port_name, attr_port_admin, attr_lag, attr_allowed_vid, attr_vlan);
#undef ETH_PORT_CELLS

// Taken from the cell form but also used for eth_port_attrs; this holds because one macro makes
// both arrays.
constexpr int PORT_CELLS = int(sizeof eth_port_cells / sizeof eth_port_cells[0]);
constexpr int PORT_COLUMNS = int(sizeof eth_port_columns / sizeof eth_port_columns[0]);

int eth_ports(const XML_TABLE_REQUEST *request)
{
    // Only a value of exactly 1 selects the compact rows and their attribute functions; any other
    // value gives the cell form.
    if (request->compact == 1)
        return XML_VIEW_ModuleTableCompact("Ethernet Ports", request->table,
                                           {PORT_CELLS, XML_VIEW_filter_not_empty, eth_port_attrs, MODULE_TYPE_ETH},
                                           eth_port_columns, PORT_COLUMNS, 0);
    return XML_VIEW_ModuleTable("Ethernet Ports", request->table,
                                {PORT_CELLS, XML_VIEW_filter_not_empty, eth_port_cells, MODULE_TYPE_ETH},
                                eth_port_columns, PORT_COLUMNS, 0);
}

// The speed and duplex records of the application pages (column 8).
#define SPEED_CELLS                                                                                               \
    XML_VIEW_Param("auto-negotiation", 8), XML_VIEW_Param("management-auto-negotiation", 8),                      \
        XML_VIEW_Param("wayside-auto-negotiation", 8), XML_VIEW_Param("ethernet-rate", 8),                        \
        XML_VIEW_Param("management-ethernet-rate", 8), XML_VIEW_Param("wayside-ethernet-rate", 8),                \
        XML_VIEW_Param("actual-ethernet-rate", 8), XML_VIEW_Param("duplex", 8), XML_VIEW_Param("management-duplex", 8), \
        XML_VIEW_Param("wayside-duplex", 8), XML_VIEW_Param("actual-duplex", 8)

// Several records may name the same column, and their output then shares one cell. Column 6, for
// example, takes "vlan", "management-vlan" and the allowed VLANs, where cell_vlan and
// cell_allowed_vid fit their access to the port. CONNECTION stands directly after a record with no
// comma between them.
#define SWITCH_CELLS(CONNECTION)                                                                                   \
    {                                                                                                              \
        XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Func(VIEW_cell_lag_members, 0),                       \
            XML_VIEW_Param("oper-status", 1), XML_VIEW_Func(cell_port_admin, 2), XML_VIEW_Param("connector-type", 3), \
            XML_VIEW_Func(VIEW_cell_port_function, 4) CONNECTION, XML_VIEW_Func(cell_vlan, 6),                     \
            XML_VIEW_Param("management-vlan", 6), XML_VIEW_Func(cell_allowed_vid, 6),                               \
            XML_VIEW_Func(cell_set_allowed_vlans, 7), SPEED_CELLS, XML_VIEW_Param("learning", 9),                  \
            XML_VIEW_Param("flow-control", 10), XML_VIEW_Param("fpga-flow-control", 10),                           \
            XML_VIEW_Param("port-service-type", 11)                                                                \
    }
#define NO_CONNECTION
// The leading comma belongs to the argument, so that an empty NO_CONNECTION leaves the list well
// formed. It fills column 5, which only the metro page has.
#define CONNECTION_NAME , XML_VIEW_Param("evc-name", 5)

// The arrays are taken by reference so that their lengths are deduced, and a page cannot pass a
// count that differs from its lists. The request's compact flag is not looked at: these pages have
// the cell form only.
template <size_t C, size_t N>
int application_table(const char *caption, const XML_TABLE_REQUEST *request, const XML_VIEW_CELL (&cells)[C],
                      const XML_VIEW_COLUMN (&columns)[N])
{
    return XML_VIEW_ModuleTable(caption, request->table,
                                {int(C), XML_VIEW_filter_not_empty, cells, MODULE_TYPE_ETH}, columns, int(N), 0);
}

}  // namespace

// Refuses types 0 and 3: an ordinary trunk port (1) shows its allowed VLANs, an ordinary access
// port (0) does not.
bool VIEW_port_has_allowed_vids(ENTITY_ID id) { return has_mode(id, ACCESS, CUSTOMER_NETWORK); }

// The counterpart, refusing types 1 and 4: an ordinary access port (0) shows its VLAN, an ordinary
// trunk port (1) does not.
bool VIEW_port_has_vlan(ENTITY_ID id) { return has_mode(id, TRUNK, PROVIDER_NETWORK); }

int VIEW_cell_port_function(ENTITY_ID id, int column, const XML_VIEW_CELL *, ENTITY_ID)
{
    char type[MAX_NAME_LEN + 1] = "";
    const char *text = nullptr;
    // The pseudowire card's port is known by its entity name and is tested first, so none of the
    // flags below can change its label.
    if (DM_GetEntityName(id, type) == OK && std::strcmp(type, "eth-port-pwc") == 0) {
        text = "PWE";
    } else if (is(id, "management-only", 1)) {
        text = "Management";
    } else if (is(id, "wayside-only", 1)) {
        text = "Wayside";
    } else if (is(id, "protection-only", 1)) {
        text = "Protection";
    } else {
        uint32_t application = 0;
        // The application is read only for a port that none of the tests above has named, so a
        // failure here does not affect the labels of the special ports.
        if (DM_IntGet("/interfaces/ethernet/bridge/current-ethernet-application", &application, 0) != OK)
            return -1;
        // In any application but 1 the port's own "type" is printed as a normal parameter, and
        // that printer's result is returned as it is.
        if (application != 1)
            return XML_print_param_instance(0, column, id, "type", 1);
        text = "Traffic";
    }
    return XML_print_text_param("type", "Function", text) == 1 ? 0 : -1;
}

int VIEW_eth_port_table(const XML_TABLE_REQUEST *request) { return eth_ports(request); }

int VIEW_eth_port_nms_table(const XML_TABLE_REQUEST *request)
{
    // The flag is set on a copy, so the caller's request stays as it was.
    XML_TABLE_REQUEST compact = *request;
    compact.compact = 1;
    return eth_ports(&compact);
}

int VIEW_eth_ports_managed_table(const XML_TABLE_REQUEST *request)
{
    // Number 5 is left out because this page has no connection name; the later columns keep the
    // numbers that SWITCH_CELLS gives them.
    static const XML_VIEW_COLUMN columns[] = {
        {"Interface", nullptr, 0, 0}, {"Operational Status", nullptr, 1, 0}, {"Enabled", nullptr, 2, 0},
        {"Connector Type", nullptr, 3, 0}, {"Function", nullptr, 4, 0},   {"VLAN ID", nullptr, 6, 0},
        {"Allowed VIDs", nullptr, 7, 0}, {"Speed & Duplex", nullptr, 8, 0}, {"Learning", nullptr, 9, 0},
        {"Flow Control", nullptr, 10, 0}, {"Service Type", nullptr, 11, 0}};
    static const XML_VIEW_CELL cells[] = SWITCH_CELLS(NO_CONNECTION);
    return application_table("Managed Switch Ethernet Ports", request, cells, columns);
}

int VIEW_eth_ports_metro_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {
        {"Interface", nullptr, 0, 0},      {"Operational Status", nullptr, 1, 0}, {"Enabled", nullptr, 2, 0},
        {"Connector Type", nullptr, 3, 0}, {"Function", nullptr, 4, 0},           {"Connection Name", nullptr, 5, 0},
        {"VLAN ID", nullptr, 6, 0},        {"Allowed VIDs", nullptr, 7, 0},       {"Speed & Duplex", nullptr, 8, 0},
        {"Learning", nullptr, 9, 0},       {"Flow Control", nullptr, 10, 0},      {"Service Type", nullptr, 11, 0}};
    static const XML_VIEW_CELL cells[] = SWITCH_CELLS(CONNECTION_NAME);
    return application_table("Metro Switch Ethernet Ports", request, cells, columns);
}

int VIEW_eth_ports_single_pipe_table(const XML_TABLE_REQUEST *request)
{
    // The jump from 4 to 8 lets this page share SPEED_CELLS, whose records are fixed to column 8.
    // The connection, VLAN and service type columns of the metro page are absent, and so are their
    // records below.
    static const XML_VIEW_COLUMN columns[] = {
        {"Interface", nullptr, 0, 0}, {"Operational Status", nullptr, 1, 0}, {"Enabled", nullptr, 2, 0},
        {"Connector Type", nullptr, 3, 0}, {"Function", nullptr, 4, 0}, {"Speed & Duplex", nullptr, 8, 0},
        {"Learning", nullptr, 9, 0}, {"Flow Control", nullptr, 10, 0}};
    // Written out rather than taken from SWITCH_CELLS, which would add records for columns this
    // page does not have. Both flow control parameters share column 10.
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                          XML_VIEW_Param("oper-status", 1),
                                          XML_VIEW_Func(cell_port_admin, 2),
                                          XML_VIEW_Param("connector-type", 3),
                                          XML_VIEW_Func(VIEW_cell_port_function, 4),
                                          SPEED_CELLS,
                                          XML_VIEW_Param("learning", 9),
                                          XML_VIEW_Param("flow-control", 10),
                                          XML_VIEW_Param("fpga-flow-control", 10)};
    return application_table("Single Pipe Ethernet Ports", request, cells, columns);
}
