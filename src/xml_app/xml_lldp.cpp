// The LLDP neighbours page and the LLDP-MIB row families.
#include "xml_app/xml_lldp.h"

#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml/module_index.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_menu.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// "IP_TABLE"

int VIEW_ip_table(const XML_TABLE_REQUEST *request)
{
    // The third field of each column is the number that the cell lists below name as their last
    // argument, so lists of different length still line up. Both lists fill columns 0 to 6; only
    // the Ethernet list names column 7.
    static const XML_VIEW_COLUMN columns[] = {{"Port Name", nullptr, 0, 0},
                                              {"Node to Node Connection", nullptr, 1, 0},
                                              {"Peer MAC Address", nullptr, 2, 0},
                                              {"Peer IP Address", nullptr, 3, 0},
                                              {"Peer Slot ID", nullptr, 4, 0},
                                              {"Peer Port Number", nullptr, 5, 0},
                                              {"Peer Description", nullptr, 6, 0},
                                              {"LLDP", nullptr, 7, 0}};
    // Ten cells serve eight columns: the interface name and the LAG members share column 0, and
    // lldp-admin and internal-connection share column 7.
    static const XML_VIEW_CELL ethernet[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                             XML_VIEW_Func(VIEW_cell_lag_members, 0),
                                             XML_VIEW_Func(VIEW_cell_placeholder, 1),
                                             XML_VIEW_Param("peer-mac-address", 2),
                                             XML_VIEW_Param("peer-ip-address", 3),
                                             XML_VIEW_Param("peer-slot-id", 4),
                                             XML_VIEW_Param("peer-port-number", 5),
                                             XML_VIEW_Param("peer-description", 6),
                                             XML_VIEW_Param("lldp-admin", 7),
                                             XML_VIEW_Param("internal-connection", 7)};
    // The placeholders fall on different columns in the two lists: an Ethernet row has one for the
    // node-to-node connection, an STM-1 row for the peer MAC address.
    static const XML_VIEW_CELL stm1[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                         XML_VIEW_Param("node-to-node-connection", 1),
                                         XML_VIEW_Func(VIEW_cell_placeholder, 2),
                                         XML_VIEW_Param("peer-ip-address", 3),
                                         XML_VIEW_Param("peer-slot-id", 4),
                                         XML_VIEW_Param("peer-port-number", 5),
                                         XML_VIEW_Param("peer-description", 6)};
    return XML_VIEW_TwoTypeTable(
        "IP Table", request->table,
        {int(sizeof ethernet / sizeof ethernet[0]), XML_VIEW_filter_not_lag, ethernet, MODULE_TYPE_ETH},
        {int(sizeof stm1 / sizeof stm1[0]), XML_VIEW_filter_not_empty, stm1, MODULE_TYPE_STM1}, columns,
        int(sizeof columns / sizeof columns[0]), 0);
}

// ---------------------------------------------------------------------------------------
// The port list of the tables

int LLDP_port_entity(int place, int *entity, int *count)
{
    *entity = -1;
    *count = 0;
    // An index without Ethernet modules is a failure, unlike a place outside the list, which
    // returns 0 with *entity left at -1.
    if (MODULE_INDEX_CountByType(MODULE_TYPE_ETH, count) != 0 || *count <= 0)
        return -1;
    if (place < 1 || place > *count)
        return 0;
    int id = -1;
    if (MODULE_INDEX_FirstByType(MODULE_TYPE_ETH, 1, &id) != 0)
        return -1;
    const int types[] = {MODULE_TYPE_ETH};
    // The index is walked from its first module, so place 3 takes two steps. A step that fails
    // inside the counted range fails the whole lookup.
    for (int n = 1; n < place; n++)
        if (MODULE_INDEX_NextOfTypes(types, 1, &id) != 0)
            return -1;
    int traffic = 0;
    // A failed read of the traffic flag is treated like a port without traffic: *entity stays -1
    // and the result is still 0.
    if (XML_MENU_cond_traffic_only(uint32_t(id), &traffic) == 0 && traffic == 1)
        *entity = id;
    return 0;
}

int LLDP_next_port(int port_id, int *next)
{
    int count = 0;
    if (MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count) != 0 || count <= 0)
        return -1;
    // The search resumes one past the given port: a port at index 3 continues at 4, and port id 0
    // starts at 1. An id whose index comes back as -1 gives position 0, which the next test
    // rejects.
    int position = port_id == 0 ? 1 : XML_ETH_PortIdToIndex(port_id) + 1;
    if (port_id != 0 && position == 0)
        return -1;
    for (; position <= XML_PORTS_EthLagPortCount(); position++) {
        // A position without a bridge port number has no id to return, so it is passed over and
        // does not end the search.
        int candidate = int(XML_PORTS_BridgePort(position));
        if (candidate == 0)
            continue;
        int entity = -1, modules = 0;
        // Both a failed lookup and a port without traffic only move the search on. *next is
        // written just on success, so the caller's value survives the end of the list.
        if (LLDP_port_entity(position, &entity, &modules) == 0 && entity != -1) {
            *next = candidate;
            return 0;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// The families

namespace {

const char *const PORT_PATH = "/interfaces/ethernet/bridge/eth-port[%d]/";
constexpr int TEXT_LIMIT = 3944;
// The kinds also decide what a set request can reach: set_row matches INTEGER columns only, and
// cells named after TEXT columns are passed over.
constexpr int INTEGER = 0, TEXT = 1;

// Where a column's value comes from.
enum Source {
    PORT_ID,    // the port id
    FIXED,      // the column's fixed text (NULL: a null value)
    PORT_INT,   // the port's integer, -1 when it cannot be read
    PORT_TEXT,  // the port's text, the fixed text when it cannot be read
    CHASSIS,    // the bridge's management address as dotted text, null when it cannot be read
};

// One column of a row. The param is a name below the port's entity, and fixed is used by FIXED and
// PORT_TEXT alone; a PORT_INT column falls back to -1 whatever its fixed text is.
struct Column {
    const char *name;
    int kind;
    Source source;
    const char *param;
    const char *fixed;
};

// One row family. The first index_cells columns form the index and port_cell is the one among them
// that holds the port id, so the column order below must agree with both numbers.
struct Table {
    std::vector<Column> columns;
    int index_cells;
    int port_cell;
    // next-index writes these into the other index cells: {cell, value}.
    std::vector<std::pair<int, int>> next_values;
    // Built once from the columns, but their entity field is rewritten by entity_of for each
    // request, which makes them state shared by all requests on the table.
    std::vector<XML_TABLE_COLUMN> descriptors;
    // Taken by next_index, get_row and set_row for the length of one call. It is released between
    // the two steps of get_next_row and between the rows of get_table.
    std::recursive_mutex mutex;

    Table(std::vector<Column> c, int n, int port, std::vector<std::pair<int, int>> values)
        : columns(std::move(c)), index_cells(n), port_cell(port), next_values(std::move(values))
    {
        // The loop reads the member, not the parameter c, which has already been moved from. The
        // descriptors keep the plain name pointers, which stay valid because the tables give
        // string literals.
        for (size_t i = 0; i < columns.size(); i++)
            descriptors.push_back({0, int32_t(i), columns[i].kind, columns[i].name, PORT_PATH, columns[i].param});
    }
};

// Only lldpPortConfigAdminStatus is backed by a parameter. The notification column is a fixed
// integer, so a set request that names it returns -1.
Table port_config({{"lldpPortConfigPortNum", INTEGER, PORT_ID, nullptr, nullptr},
                   {"lldpPortConfigAdminStatus", INTEGER, PORT_INT, "lldp-admin", nullptr},
                   {"lldpPortConfigNotificationEnable", INTEGER, FIXED, nullptr, "-1"},
                   {"lldpPortConfigTLVsTxEnable", TEXT, FIXED, nullptr, "na"}},
                  1, 0, {});

// The port id is the second of five index cells here, hence port_cell 1. An unreadable peer
// address shows as -1 in the integer column and as "na" in the text column.
Table rem_man_addr({{"lldpRemTimeMark", INTEGER, FIXED, nullptr, "1"},
                    {"lldpRemLocalPortNum", INTEGER, PORT_ID, nullptr, nullptr},
                    {"lldpRemIndex", INTEGER, FIXED, nullptr, "1"},
                    {"lldpRemManAddrSubtype", INTEGER, FIXED, nullptr, "1"},
                    {"lldpRemManAddr", INTEGER, PORT_INT, "peer-ip-address", nullptr},
                    {"lldpRemManAddrIfSubtype", INTEGER, FIXED, nullptr, "1"},
                    {"lldpRemManAddrIfId", INTEGER, FIXED, nullptr, "1"},
                    {"lldpRemManAddrOID", TEXT, PORT_TEXT, "peer-ip-address", "na"}},
                   5, 1, {{0, 1}, {2, 3}, {3, 4}, {4, 5}});

// The text columns read from the port have no fixed text, so an unreadable one becomes a null
// cell. Next-index puts 1 into cells 0 and 2, the same values as the fixed columns in those
// places.
Table rem({{"lldpRemTimeMark", INTEGER, FIXED, nullptr, "1"},
           {"lldpRemLocalPortNum", INTEGER, PORT_ID, nullptr, nullptr},
           {"lldpRemIndex", INTEGER, FIXED, nullptr, "1"},
           {"lldpRemChassisIdSubtype", INTEGER, FIXED, nullptr, "-1"},
           {"lldpRemChassisId", TEXT, CHASSIS, nullptr, nullptr},
           {"lldpRemPortIdSubtype", INTEGER, FIXED, nullptr, "-1"},
           {"lldpRemPortId", TEXT, PORT_TEXT, "peer-mac-address", nullptr},
           {"lldpRemPortDesc", TEXT, PORT_TEXT, "peer-port-description", nullptr},
           {"lldpRemSysName", TEXT, PORT_TEXT, "peer-name", nullptr},
           {"lldpRemSysDesc", TEXT, PORT_TEXT, "peer-description", nullptr},
           {"lldpRemSysCapSupported", INTEGER, PORT_INT, "peer-system-capabilities", nullptr},
           {"lldpRemSysCapEnabled", TEXT, FIXED, nullptr, "-1"}},
          3, 1, {{0, 1}, {2, 1}});

// The port id is the only index cell, so next-index has no other cells to fill and the list of
// next values is empty.
Table stats_rx({{"lldpStatsRxPortNum", INTEGER, PORT_ID, nullptr, nullptr},
                {"lldpStatsRxPortFramesDiscardedTotal", INTEGER, PORT_INT, "lldp-counter-discarded", nullptr},
                {"lldpStatsRxPortFramesErrors", INTEGER, PORT_INT, "lldp-counter-errors", nullptr},
                {"lldpStatsRxPortFramesTotal", INTEGER, PORT_INT, "lldp-counter-frames-in", nullptr},
                {"lldpStatsRxPortTLVsDiscardedTotal", INTEGER, PORT_INT, "lldp-counter-tlv-discarded", nullptr},
                {"lldpStatsRxPortTLVsUnrecognizedTotal", INTEGER, PORT_INT, "lldp-counter-tlv-unrecognized", nullptr},
                {"lldpStatsRxPortAgeoutsTotal", INTEGER, PORT_INT, "lldp-counter-ageout", nullptr}},
               1, 0, {});

Table stats_tx({{"lldpStatsTxPortNum", INTEGER, PORT_ID, nullptr, nullptr},
                {"lldpStatsTxPortFramesTotal", INTEGER, PORT_INT, "lldp-counter-frames-out", nullptr}},
               1, 0, {});

int set_cell(XML_ROW *row, int n, int value) { return XML_FAMILY_SetIndexCell(row, n, int64_t(value)); }

// The port id of the request's index cells: 0, -3 for a null index, -1 otherwise.
int port_id_of(Table &t, const XML_ROW *request, int *port)
{
    int rc = XML_TABLE_CheckRowCells(request, t.descriptors.data(), t.index_cells);
    if (rc != 0)
        return rc;
    // Only the port cell selects the row; the values of the other index cells are not read here.
    const XML_PARAM *cell = XML_TABLE_IndexParam(request, t.port_cell);
    int64_t v = 0;
    if (cell == nullptr || safe_parse_number(cell->value, &v, 10) != 0)
        return -1;
    *port = int(v);
    return 0;
}

// The traffic port's entity of the request (-1 when the port is none), or the failure.
int entity_of(Table &t, const XML_ROW *request, int *entity)
{
    int port = 0;
    int rc = port_id_of(t, request, &port);
    if (rc != 0)
        return rc;
    int count = 0;
    // An id that maps to no place in the list gives entity -1 with result 0, so callers must test
    // the entity as well as the result.
    rc = LLDP_port_entity(XML_ETH_PortIdToIndex(port), entity, &count);
    if (rc != 0)
        return rc;
    for (XML_TABLE_COLUMN &c : t.descriptors)
        c.entity = *entity;
    return 0;
}

// Gives a column's text for one port. *null tells a null cell from an empty text, since both come
// back as an empty string.
std::string value_of(const Column &c, ENTITY_ID entity, int port, bool *null)
{
    *null = false;
    char text[TEXT_LIMIT + 1] = "";
    uint32_t v = 0;
    switch (c.source) {
    case PORT_ID:
        return std::to_string(port);
    case FIXED:
        *null = c.fixed == nullptr;
        return c.fixed != nullptr ? c.fixed : "";
    case PORT_INT:
        // The value is printed as signed, so 4294967295 reads as "-1", the same text as a failed
        // read.
        return DM_IntGetByName(entity, c.param, 0, &v, 0) == OK ? std::to_string(int32_t(v)) : "-1";
    case PORT_TEXT:
        if (DM_GetParamByName(entity, c.param, 0, TEXT_LIMIT, text, 0) == OK) {
            // The buffer has one byte more than the limit passed to the read, so this terminator
            // always fits.
            text[TEXT_LIMIT] = '\0';
            return text;
        }
        *null = c.fixed == nullptr;
        return c.fixed != nullptr ? c.fixed : "";
    case CHASSIS:
        // The path is absolute and takes no entity, so the rows of different ports show the same
        // chassis id.
        if (DM_IntGet("/interfaces/ethernet/bridge/lldp-management-address", &v, 0) != OK) {
            *null = true;
            return "";
        }
        // The top byte comes first: 0x01020304 gives the four numbers 1, 2, 3 and 4 in that order.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", (v >> 24) & 0xffu, (v >> 16) & 0xffu, (v >> 8) & 0xffu,
                      v & 0xffu);
        return text;
    }
    return "";
}

int next_index(Table &t, XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    int port = 0;
    int rc = port_id_of(t, request, &port);
    // A null index means the start of the table, which LLDP_next_port knows as port id 0.
    if (rc == -3)
        port = 0;
    else if (rc != 0)
        return -1;
    int next = 0;
    rc = LLDP_next_port(port, &next);
    if (rc != 0)
        return rc;
    // The request itself is moved on to the port found, so it can be passed straight to get_row or
    // back here for the following port.
    if (set_cell(request, t.port_cell, next) != 0)
        return -1;
    for (const auto &[cell, value] : t.next_values)
        if (set_cell(request, cell, value) != 0)
            return -1;
    return 0;
}

int get_row(Table &t, XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    *reply = nullptr;
    int port = 0, entity = -1;
    int rc = port_id_of(t, request, &port);
    if (rc == 0)
        rc = entity_of(t, request, &entity);
    if (rc != 0)
        return rc;
    // A port that carries no traffic is no failure: the result is 0 and *reply stays null, so
    // callers must allow for a missing row.
    if (entity == -1)
        return 0;
    XML_ROW *row = XML_FAMILY_NewRow();
    if (row == nullptr)
        return -1;
    for (const Column &c : t.columns) {
        bool null = false;
        std::string value = value_of(c, ENTITY_ID(entity), port, &null);
        if (XML_FAMILY_AddCell(row, c.name, null ? nullptr : value.c_str()) != 0) {
            // The row is not yet handed to the caller, so it has to be freed here, together with
            // the cells already added.
            XML_ROW_FreeList(row);
            return -1;
        }
    }
    *reply = row;
    return 0;
}

int get_next_row(Table &t, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    // The request must be advanced first, because get_row takes its port from the same index
    // cells.
    int rc = next_index(t, request);
    return rc != 0 ? rc : get_row(t, request, reply);
}

// Every traffic port's row from the first: the walk ends where next-index finds no port
// after the last.
int get_table(Table &t, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int port = 0;
    // An index already present is reset to port 0 so that the table starts at its first port. A
    // null index needs no reset, as next_index starts there too.
    if (port_id_of(t, request, &port) == 0 && set_cell(request, t.port_cell, 0) != 0)
        return -1;
    XML_ROW **end = reply;
    for (bool any = false;; any = true) {
        int rc = next_index(t, request);
        if (rc != 0) {
            // Running out of ports after at least one pass is the normal end. On the first pass it
            // is returned as the failure, so a unit without traffic ports gives -1 and no rows.
            if (any || *reply != nullptr)
                return 0;
            return rc;
        }
        XML_ROW *row = nullptr;
        if (get_row(t, request, &row) != 0) {
            // No partial table is returned: the rows collected so far are freed and the reply is
            // cleared.
            XML_ROW_FreeList(*reply);
            *reply = nullptr;
            return -1;
        }
        // Appends the row and moves the end to the last null link. A null row leaves the end where
        // it was, so the next row is written to the same place.
        for (*end = row; *end != nullptr; end = &(*end)->next) {
        }
    }
}

int set_row(Table &t, XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    int entity = -1;
    int rc = entity_of(t, request, &entity);
    if (rc != 0)
        return rc;
    if (entity == -1)
        return 0;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // Column 0 is an index column and is left out of the match, so a cell of that name is
        // ignored.
        for (size_t i = 1; i < t.columns.size(); i++) {
            const Column &c = t.columns[i];
            if (c.kind != INTEGER || std::strcmp(param->name, c.name) != 0)
                continue;
            int64_t v = 0;
            if (safe_parse_number(param->value, &v, 0) != 0)
                return -1;
            // A known integer column without a parameter behind it fails the request. Cells
            // earlier in the list have already been written by then.
            if (c.source != PORT_INT || c.param == nullptr)
                return -1;
            // The casts keep the low 32 bits, so a requested -1 is stored as 0xffffffff and
            // value_of prints it as -1 again.
            rc = DM_IntSetByName(ENTITY_ID(entity), c.param, 0, uint32_t(uint64_t(v)), DO_DEF);
            if (rc != OK)
                return rc;
        }
    }
    return 0;
}

}  // namespace

// Binds the five shared functions to one table under the external names that the header declares
// with its own macro of this name. A new family needs a line in both places.
#define XML_LLDP_FAMILY(NAME, TABLE)                                                                                  \
    int XML_LLDP_##NAME##_NextIndex(XML_ROW *request) { return next_index(TABLE, request); }                          \
    int XML_LLDP_##NAME##_GetTable(XML_ROW *request, XML_ROW **reply) { return get_table(TABLE, request, reply); }    \
    int XML_LLDP_##NAME##_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(TABLE, request, reply); }        \
    int XML_LLDP_##NAME##_GetNextRow(XML_ROW *request, XML_ROW **reply) { return get_next_row(TABLE, request, reply); } \
    int XML_LLDP_##NAME##_SetRow(XML_ROW *request) { return set_row(TABLE, request); }
XML_LLDP_FAMILY(PortConfig, port_config)
XML_LLDP_FAMILY(RemManAddr, rem_man_addr)
XML_LLDP_FAMILY(Rem, rem)
XML_LLDP_FAMILY(StatsRx, stats_rx)
XML_LLDP_FAMILY(StatsTx, stats_tx)
#undef XML_LLDP_FAMILY
