// The bridge's spanning-tree, QoS and VLAN pages.
#include "xml_app/xml_bridge_pages.h"

#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_bridge_records.h"
#include "xml_app/xml_page_cells.h"
#include "xml_app/xml_forwarding_pages.h"
#include "xml_app/xml_menu.h"
#include "xml_app/xml_rights.h"

#include <cstring>
#include <string>

namespace {

// Writes the bridge's spanning-tree, QoS and VLAN tables straight to the client. Port tables are
// static lists of columns and cells given to the shared module-table engine, and per-instance
// tables go through instance_table. The queue maps, VLAN-id runs, VLAN database and allowed VLANs
// read a buffer or list from the entity and write their own rows. Lookups mostly come before the
// table is started, because output already sent cannot be taken back when a view returns -1. Once
// a table is open, its body and then the table itself must be closed.
const char *const BRIDGE = "/interfaces/ethernet/bridge";
constexpr int VLAN_LAST_SHOWN = 4090;
// One byte per VLAN id, indexed by the id itself: 4095 bytes cover ids 0 to 4094, more than the
// last one shown.
constexpr int VLAN_PRIO_SIZE = 4095;
// One bit per VLAN id: 512 bytes are 4096 bits.
constexpr int VLAN_BITMAP_SIZE = 512;
// Rows of a buffered page go to the client this many at a time.
constexpr int ROWS_PER_WRITE = 50;

int traffic_only(ENTITY_ID id, int *include) { return XML_MENU_cond_traffic_only(id, include); }

// The table name is taken from the request, so one view can serve several names. Cells and columns
// are counted apart because several cells may share a column.
int module_table(const char *caption, const XML_TABLE_REQUEST *request, const XML_VIEW_CELL *cells, int ncells,
                 const XML_VIEW_COLUMN *columns, int count)
{
    return XML_VIEW_ModuleTable(caption, request->table, {ncells, traffic_only, cells, MODULE_TYPE_ETH}, columns,
                                count, 0);
}

template <size_t C, size_t N>
int module_table(const char *caption, const XML_TABLE_REQUEST *request, const XML_VIEW_CELL (&cells)[C],
                 const XML_VIEW_COLUMN (&columns)[N])
{
    // The sizes come from the array types, so adding a column or cell to a static list needs no
    // count changed by hand.
    return module_table(caption, request, cells, int(C), columns, int(N));
}

// Turns the lookup status into the 0 or -1 of the views; on -1 the id must not be used.
int bridge_id(ENTITY_ID *id) { return DM_EntityFind(BRIDGE, id) == OK ? 0 : -1; }

// The entity of the request's module index.
int port_of(const XML_TABLE_REQUEST *request, ENTITY_ID *id)
{
    return MODULE_INDEX_EntityByIfIndex(request->index, id) == 0 ? 0 : -1;
}

template <size_t N> void start_table(const char *caption, const char *name, const XML_VIEW_COLUMN (&columns)[N])
{
    XML_VIEW_StartTable(caption, name, columns, int(N));
}

// Only for tables whose body has been started. A table given up before its body must be closed
// with XML_end_print_table alone.
void end_table()
{
    XML_end_print_body();
    XML_end_print_table();
}

// A per-instance table of one entity under its fixed name.
template <size_t N>
int instance_table(const char *caption, const char *name, ENTITY_ID entity, const char *count_param,
                   const char *const (&params)[N], const XML_VIEW_COLUMN (&columns)[N], int module)
{
    // N sizes both the parameter list and the column list, so a parameter without its column does
    // not compile.
    XML_TABLE_ViewInstances(caption, name, entity, count_param, params, columns, int(N), module);
    return 0;
}

// Rows gathered as text and written to the client every ROWS_PER_WRITE rows and at the end.
struct RowBuffer {
    std::string text;
    // Counts every row of the page and is not reset by flush, so writes fall after rows 50, 100,
    // 150 and so on.
    int rows = 0;
    void row_done()
    {
        if (++rows % ROWS_PER_WRITE == 0)
            flush();
    }
    // Must be called once more after the last row and before the body is closed: with 120 rows,
    // 100 have gone out by then and the last 20 are still in text. An empty buffer writes nothing,
    // so a page of exactly 50 rows gets no second write.
    void flush()
    {
        if (!text.empty())
            DM_XMLWrite(text.data(), int(text.size()));
        text.clear();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Spanning tree

int VIEW_stp_table(const XML_TABLE_REQUEST *request)
{
    // The number in a column entry is the one carried by its cells: "Path Cost" and "path-cost"
    // both have 3. The numbers need not be consecutive; 2, which the RSTP table uses for the role,
    // does not occur here.
    static const XML_VIEW_COLUMN columns[] = {
        {"Interface", nullptr, 0, 0}, {"State", nullptr, 1, 0}, {"Path Cost", nullptr, 3, 0}, {"Priority", nullptr, 4, 0}};
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Param("state", 1),
                                          XML_VIEW_Param("path-cost", 3), XML_VIEW_Param("priority", 4)};
    return module_table("Ethernet ports that support STP", request, cells, columns);
}

int VIEW_eth_traffic_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {{"Interface", nullptr, 0, 0}};
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_entity_instance, 0)};
    return module_table("Traffic", request, cells, columns);
}

int VIEW_rstp_table(const XML_TABLE_REQUEST *request)
{
    const char *caption = nullptr;
    // The caption is settled before anything is printed, so an unexpected table name can still
    // return -1 with no output.
    if (std::strcmp(request->table, "RSTP_TABLE") == 0)
        caption = "Ethernet ports that support RSTP";
    else if (std::strcmp(request->table, "RING_RSTP_TABLE") == 0)
        caption = "Ethernet ports that support Ring RSTP";
    else
        return -1;
    // Display order follows this list and not the numbers: "Path Cost", number 3, stands after
    // number 5.
    static const XML_VIEW_COLUMN columns[] = {{"Interface", nullptr, 0, 0},
                                              {"State", nullptr, 1, 0},
                                              {"Role", nullptr, 2, 0},
                                              {"Priority", nullptr, 4, 0},
                                              {"Designated Path Cost", nullptr, 5, 0},
                                              {"Path Cost", nullptr, 3, 0},
                                              {"Edge Port", nullptr, 6, 0}};
    // The first two cells share number 0, so the interface name and its LAG members belong to one
    // column.
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                          XML_VIEW_Func(VIEW_cell_lag_members, 0),
                                          XML_VIEW_Param("state", 1),
                                          XML_VIEW_Param("role", 2),
                                          XML_VIEW_Param("priority", 4),
                                          XML_VIEW_Param("designated-path-cost", 5),
                                          XML_VIEW_Param("path-cost", 3),
                                          XML_VIEW_Param("edge-port", 6)};
    return module_table(caption, request, cells, columns);
}

int VIEW_mstp_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {{"Interface", nullptr, 0, 0},
                                              {"State", nullptr, 1, 0},
                                              {"Path Cost", nullptr, 3, 0},
                                              {"Priority", nullptr, 4, 0},
                                              {"MSTI", nullptr, 7, 0}};
    // The last cell is a function that prints a whole nested table for the port.
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Param("state", 1),
                                          XML_VIEW_Param("path-cost", 3), XML_VIEW_Param("priority", 4),
                                          XML_VIEW_Func(VIEW_port_msti, 7)};
    return module_table("Ethernet ports that support MSTP", request, cells, columns);
}

// Works from id alone; the other arguments exist to fit the cell function signature. That lets
// VIEW_port_msti_table call it directly to send the same table on its own.
int VIEW_port_msti(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    static const XML_VIEW_COLUMN columns[] = {{"MSTI Path Cost", nullptr, 8, 0}, {"MSTI Priority", nullptr, 9, 0}};
    static const char *const params[] = {"msti-port-path-cost", "msti-port-priority"};
    return instance_table("MSTI", "PORT_MSTI_TABLE", id, "msti-port-path-cost", params, columns, 1);
}

int VIEW_port_msti_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID port = 0;
    if (port_of(request, &port) != 0)
        return -1;
    // 7 is the column this function has in the MSTP table, passed to keep the call alike although
    // it is not read.
    return VIEW_port_msti(port, 7, nullptr, port);
}

int VIEW_bridge_msti_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0)
        return -1;
    // Unlike the port's MSTI table, this one has a single column, read from the bridge entity and
    // not from the requested port.
    static const XML_VIEW_COLUMN columns[] = {{"MSTI Priority", nullptr, 10, 0}};
    static const char *const params[] = {"msti-bridge-priority"};
    return instance_table("MSTI", "BRIDGE_MSTI_TABLE", bridge, "msti-bridge-priority", params, columns, 0);
}

int VIEW_qos_priority_weight_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {{"Weight", nullptr, 4, 0}};
    // The same parameter is both the value shown and the one that supplies the instances.
    static const char *const params[] = {"qos-scheduler-queue-weight"};
    return instance_table("Queue Weights", "QOS_PRIORITY_WEIGHT_TABLE", bridge, "qos-scheduler-queue-weight", params,
                          columns, 1);
}

int VIEW_qos_pbit_priority_remap_table(const XML_TABLE_REQUEST *request)
{
    // The remap belongs to a port, so the request's module index must resolve before the table is
    // started.
    ENTITY_ID port = 0;
    if (port_of(request, &port) != 0)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {{"Remapped Pbit", nullptr, 10, 0}};
    static const char *const params[] = {"qos-vlan-pbits-prio-remap"};
    return instance_table("VLAN Pbits Priority Remap", "QOS_PBIT_PRIORITY_REMAP_TABLE", port,
                          "qos-vlan-pbits-prio-remap", params, columns, 1);
}

// ---------------------------------------------------------------------------------------
// QoS

int VIEW_qos_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {{"Interface", nullptr, 0, 0},
                                              {"Traffic Priorities", nullptr, 1, 0},
                                              {"Egress Rate Limiting", nullptr, 2, 0},
                                              {"Ingress Rate Limiting", nullptr, 3, 0}};
    // Eleven cells fill four columns: two in column 0, five in column 1 and two each in columns 2
    // and 3. A new setting for an existing column only needs a cell with that number.
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                          XML_VIEW_Func(VIEW_cell_lag_members, 0),
                                          XML_VIEW_Param("qos-classify-mac-da-override", 1),
                                          XML_VIEW_Param("qos-classify-vid-override", 1),
                                          XML_VIEW_Param("qos-classify-initial", 1),
                                          XML_VIEW_Param("qos-classify-default", 1),
                                          XML_VIEW_Param("qos-scheduling-scheme", 1),
                                          XML_VIEW_Param("qos-egress-shaper", 2),
                                          XML_VIEW_Param("qos-egress-shaper-rate", 2),
                                          XML_VIEW_Param("qos-policer-name", 3),
                                          XML_VIEW_Func(VIEW_cell_port_policer, 3)};
    // Has to be a named local declared before the call, so that it stays alive while all the rows
    // are printed.
    XML_POLICERS_ONE_REFRESH once;
    return module_table("QoS & Rate Limiting", request, cells, columns);
}

const char *VIEW_queue_name(unsigned queue)
{
    static const char *const names[] = {"1st-queue", "2nd-queue", "3rd-queue", "4th-queue"};
    // Queue numbers start at 0, so 0 is "1st-queue" and 3 is "4th-queue". As the argument is
    // unsigned, the one comparison also covers a negative number converted on the way in.
    return queue < 4 ? names[queue] : "Default";
}

namespace {

// One row per byte of the bridge's map, each naming its queue.
int queue_map_table(ENTITY_ID bridge, const char *param, const char *caption, const char *name, int rows,
                    const XML_VIEW_COLUMN *column, int cell)
{
    // The header goes out before the map is read, so a failed read still leaves a complete table.
    // The cell number passed in must equal the number in the column entry.
    XML_VIEW_StartTable(caption, name, column, 1);
    XML_start_print_body();
    // 64 bytes fit the largest map asked for; rows must not exceed that, since it is also the
    // length read into this array.
    uint8_t map[64] = {};
    if (DM_BufferGetByName(bridge, param, 0, rows, map, 0) == OK)
        for (int i = 0; i < rows; i++) {
            XML_start_row(i);
            XML_PAGE_TextCell(cell, VIEW_queue_name(map[i]));
            XML_end_row();
        }
    end_table();
    return 0;
}

}  // namespace

int VIEW_qos_ip_pbit_priority_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID bridge = 0;
    uint32_t option = 0;
    // The option is read before any output, because it decides which map is shown and failing to
    // read it ends the view with -1.
    if (bridge_id(&bridge) != 0 || DM_IntGet("/interfaces/ethernet/bridge/qos-ip-tos-tc-pbits-option", &option, 0) != OK)
        return -1;
    static const XML_VIEW_COLUMN column = {"Queue", nullptr, 8, 0};
    // Option 0 shows the map by IP precedence, a 3-bit value and so 8 rows; any other value shows
    // the map by DiffServ code point, 6 bits and so 64 rows. Caption and table name are the same
    // in both cases, so the client tells them apart only by the rows.
    return option == 0 ? queue_map_table(bridge, "qos-ip-precedence-val", "IP Pbits to Queue",
                                         "QOS_IP_PBIT_PRIORITY_TABLE", 8, &column, 8)
                       : queue_map_table(bridge, "qos-diffserv-val", "IP Pbits to Queue", "QOS_IP_PBIT_PRIORITY_TABLE",
                                         64, &column, 8);
}

int VIEW_qos_vlan_pbit_priority_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0)
        return -1;
    static const XML_VIEW_COLUMN column = {"Queue", nullptr, 9, 0};
    // The priority field of a VLAN tag has 3 bits, hence 8 rows.
    return queue_map_table(bridge, "qos-vlan-tag-pbit-val", "VLAN Pbits to Queue", "QOS_VLAN_PBIT_PRIORITY_TABLE", 8,
                           &column, 9);
}

int VIEW_qos_vlan_id_priority_table(const XML_TABLE_REQUEST *)
{
    // The column entries keep pointers obtained from help, so it is declared first and outlives
    // them. For the same reason the columns cannot be static here.
    XML_PAGE_BRIDGE_HELP help("qos-vlan-id-prio");
    const XML_VIEW_COLUMN columns[] = {
        {"Start VID", help.get(), 5, 0}, {"End VID", help.get(), 6, 0}, {"Queue", help.get(), 7, 0}};
    start_table("VLAN ID to Queue", "QOS_VLAN_ID_PRIORITY_TABLE", columns);
    XML_start_print_body();
    ENTITY_ID bridge = 0;
    // The string serves as a byte buffer of exactly the length requested below.
    std::string map(VLAN_PRIO_SIZE, '\0');
    // The table is already open at this point, so a missing bridge or an unreadable map gives an
    // empty body and a return of 0, not -1.
    if (bridge_id(&bridge) == 0 &&
        DM_BufferGetByName(bridge, "qos-vlan-id-prio", 0, VLAN_PRIO_SIZE, reinterpret_cast<uint8_t *>(map.data()), 0) ==
            OK) {
        int row = 0, start = 1;
        // A run ends when the queue byte changes or the ids run out. The loop goes one past the
        // last shown id, to 4091, so that the final run is also written. If ids 1 to 9 have queue
        // 0 and the rest queue 1, id 10 writes the row 1-9 and id 4091 writes 10-4090.
        for (int id = 2; id <= VLAN_LAST_SHOWN + 1; id++) {
            // The range test comes first, so the extra id 4091 always falls through to writing a
            // row and is never compared.
            if (id <= VLAN_LAST_SHOWN && map[size_t(id)] == map[size_t(start)])
                continue;
            XML_start_row(row++);
            XML_PAGE_IntCell(5, start);
            XML_PAGE_IntCell(6, id - 1);
            // The cast keeps the byte in 0 to 255; a plain char may be signed and would convert to
            // a huge unsigned number.
            XML_PAGE_EnumCell(7, VIEW_queue_name(uint8_t(map[size_t(start)])));
            XML_end_row();
            start = id;
        }
    }
    end_table();
    return 0;
}

// ---------------------------------------------------------------------------------------
// VLANs

namespace {

// A state above 2 has no name and gives an empty text, never a null pointer.
const char *vlan_state(uint32_t state)
{
    static const char *const names[] = {"INVALID", "SUSPEND", "ACTIVE"};
    return state <= 2 ? names[state] : "";
}

// Appends one row to out and sends nothing itself; the caller decides when the text is written.
// The compact form puts six indexed values inside the row tag, the full form writes four separate
// cells.
void vlan_db_row(int compact, int row, const XML_VLAN_RECORD &v, std::string &out)
{
    std::string id = std::to_string(v.id);
    if (compact != 0) {
        XML_sprint_open_row_tag(out, row);
        // The null entry marks the state, the one value that is not a string of the record; the
        // loop below puts the state's name in its place.
        const std::string *values[] = {&id, &v.name, nullptr, &v.ports, &v.evc_id, &v.desc};
        for (int i = 0; i < 6; i++)
            XML_sprint_indexed_value(out, i, values[i] != nullptr ? values[i]->c_str() : vlan_state(v.state));
        // The values belong inside the open row tag, so it may be closed only after the loop.
        XML_sprint_tag_close(out);
    } else {
        XML_sprint_start_row(out, row);
        // These pointers borrow from id and the record, which both outlive the loop.
        const char *values[] = {id.c_str(), v.name.c_str(), vlan_state(v.state), v.ports.c_str()};
        for (int i = 0; i < 4; i++) {
            XML_sprint_start_cell(out, i);
            XML_sprint_text_param(nullptr, nullptr, values[i], out);
            XML_sprint_end_cell(out);
        }
    }
    XML_sprint_end_row(out);
}

}  // namespace

int VIEW_vlan_db_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0 ||
        XML_HANDLER_ExecCmd("/interfaces/ethernet/bridge/update-vlan-list", "update-vlan-list", 0) != OK)
        return -1;
    XML_PAGE_BRIDGE_HELP help("vlan-db-list");
    const XML_VIEW_COLUMN columns[] = {{"VLAN ID", help.get(), 0, 0},     {"Name", help.get(), 1, 0},
                                       {"State", help.get(), 2, 0},       {"Member Ports", help.get(), 3, 0},
                                       {"EVC ID", help.get(), 4, 0},      {"EVC Description", help.get(), 5, 0}};
    int compact = request->compact;
    // The counts must agree with vlan_db_row: six values in a compact row, four cells in a full
    // one. The full form uses the first four entries of columns.
    XML_VIEW_StartTable("Unit allowed VIDs", "VLAN_DB_TABLE", columns, compact != 0 ? 6 : 4);
    XML_start_print_body();
    int first = request->first >= 0 ? request->first : 0;
    // Counts every record walked, shown or not, so after the loop it is the size of the whole
    // database.
    int position = 0;
    RowBuffer rows;
    uint8_t rec[XML_VLAN_RECORD_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int rc = DM_ListFirstByName(bridge, "vlan-db-list", rec, &cursor); rc == 1;
         rc = DM_ListNext(cursor, rec), position++) {
        // Records past the window are skipped and do not end the loop, because the total is still
        // needed. For a window of 10 to 19 in 35 records, ten rows numbered 10 to 19 are written
        // and the table info reports 35, 10 and 19.
        if (position < first || position > request->last)
            continue;
        vlan_db_row(compact, position, XML_VLAN_Decode(rec), rows.text);
        rows.row_done();
    }
    // The rows left in the buffer must go out before the body is closed, or they would land behind
    // its end.
    rows.flush();
    XML_end_print_body();
    XML_TABLE_INFO info = {position, first <= position ? first : 0, request->last <= position ? request->last : 0};
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

int VIEW_reduced_vlan_db_table(const XML_TABLE_REQUEST *request)
{
    // The request is const, so the compact flag is set on a copy; the window and everything else
    // pass through unchanged.
    XML_TABLE_REQUEST compact = *request;
    compact.compact = 1;
    return VIEW_vlan_db_table(&compact);
}

int VIEW_allowed_vlan_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID port = 0;
    // Only a result of 1 lets the view go on; the check comes before any output, so a refused
    // request gets no table.
    if (port_of(request, &port) != 0 || XML_CanGet(port, "allowed-vid") != 1)
        return -1;
    char info[MAX_PATH_LEN + 1] = "";
    char path[MAX_PATH_LEN + 1] = "";
    const char *help = nullptr;
    // help points into info, which therefore has to live as long as the columns. If either lookup
    // fails or the text is empty, help stays null.
    if (DM_GetParamPath(port, "allowed-vid", 0, path) == OK && DM_GetParamInfo(path, info) == OK && info[0] != '\0')
        help = info;
    int all = 0;
    std::string caption = "Allowed VIDs";
    // Only the caption changes for this type; the runs are still listed from the bitmap.
    if (XML_int_equals_by_name(port, "allowed-vlans-type", 2, &all) == 0 && all == 1)
        caption += " (All)";
    const XML_VIEW_COLUMN columns[] = {{"Start VID", help, 0, 0}, {"End VID", help, 1, 0}};
    start_table(caption.c_str(), "ALLOWED_VLAN_TABLE", columns);
    int instance = -1;
    // The module element stands between the table header and the body, and is left out if the port
    // has no instance number.
    if (MODULE_INDEX_GetInstance(port, &instance) == 0) {
        XML_MODULE module = {MODULE_TYPE_ETH, request->index, instance, nullptr};
        XML_print_module(&module);
    }
    uint8_t bitmap[VLAN_BITMAP_SIZE] = {};
    // The header has been sent but no body started, so only the table is closed here and end_table
    // would be wrong.
    if (DM_BufferGetByName(port, "allowed-vid", 0, VLAN_BITMAP_SIZE, bitmap, 0) != OK) {
        XML_end_print_table();
        return -1;
    }
    XML_start_print_body();
    // VLAN v is bit v % 32, counted from the low end, of big-endian word v / 32. VLAN 100 is bit 4
    // of the word at byte 12; the last one shown, 4090, is bit 26 of the word at byte 508, still
    // inside the 512 bytes.
    auto member = [&](int v) { return ((be_get32(bitmap + (v / 32) * 4) >> (v % 32)) & 1u) != 0; };
    int row = 0;
    for (int v = 1; v <= VLAN_LAST_SHOWN; v++) {
        if (!member(v))
            continue;
        int last = v;
        // The limit is tested first, so a run reaching 4090 stops there without looking at 4091.
        while (last < VLAN_LAST_SHOWN && member(last + 1))
            last++;
        XML_start_row(row++);
        XML_PAGE_IntCell(0, v);
        XML_PAGE_IntCell(1, last);
        XML_end_row();
        // Resumes after the run, since the loop's own increment steps to last + 1. With VLANs 5,
        // 6, 7 and 10 set, the rows are 5-7 and 10-10.
        v = last;
    }
    end_table();
    return 0;
}
