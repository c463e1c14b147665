// The view engine of the table pages.
#include "xml_app/xml_view_engine.h"

#include "engine/vrex.h"

#include "util/log.h"
#include "xml/module_index.h"
#include "xml/nms_log.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_if_pages.h"
#include "xml_app/xml_rights.h"

#include <cstring>
#include <string>

namespace {

constexpr int NAME_SIZE = 51;  // a displayed name: 50 characters

std::string displayed_name(ENTITY_ID id)
{
    char name[NAME_SIZE] = "";
    // A failed lookup gives an empty name, whatever it may have left in the buffer.
    if (MODULE_INDEX_GetName(id, name, sizeof name) != 0)
        name[0] = '\0';
    return name;
}

// The records of one row, each column's records in one cell (cell rows only).
template <class Print> void print_records(int compact, const XML_VIEW_MODULE_TABLE &table, Print print)
{
    for (int i = 0; i < table.count; i++) {
        const XML_VIEW_CELL &cell = table.cells[i];
        // A cell opens where the column differs from the record before and closes where it differs
        // from the one after, so records of one column must stand next to each other. Columns 1,
        // 1, 2 give two cells; 1, 2, 1 would give three.
        if (compact == 0 && (i == 0 || table.cells[i - 1].column != cell.column))
            XML_start_print_cell(cell.column);
        print(cell);
        if (compact == 0 && (i + 1 == table.count || table.cells[i + 1].column != cell.column))
            XML_end_print_cell();
    }
}

void open_row(int compact, int row, const XML_MODULE *module)
{
    // The compact form has its own row tag and leaves the module out. The matching close_row must
    // be given the same compact value.
    if (compact != 0) {
        XML_open_row_tag(row);
        return;
    }
    XML_start_row(row);
    if (module != nullptr)
        XML_print_module(module);
}

void close_row(int compact)
{
    // Pairs with the row tag from the compact branch of open_row and has to come before the end of
    // the row.
    if (compact != 0)
        XML_print_tag_close();
    XML_end_row();
}

// One row of the entity with the records, numbered row, in cell form.
void entity_row(ENTITY_ID entity, const XML_VIEW_CELL *cells, int ncells, int row)
{
    int type = -1, index = -1, instance = -1;
    XML_MODULE module = {-1, -1, -1, nullptr};
    // The module is printed when both its type and its interface index are known. Without them the
    // row still appears, with its cells but no module.
    bool known = MODULE_INDEX_GetType(entity, &type) == 0 && MODULE_INDEX_GetIfIndex(entity, &index) == 0;
    if (known) {
        // The instance is optional: its result is not tested, and -1 is the value it starts from.
        MODULE_INDEX_GetInstance(entity, &instance);
        module = {type, index, instance, nullptr};
    }
    open_row(0, row, known ? &module : nullptr);
    // Wraps the plain cells so that print_records can be used. There is no filter, since the
    // caller has already chosen the entity.
    XML_VIEW_MODULE_TABLE table = {ncells, nullptr, cells, type};
    print_records(0, table, [&](const XML_VIEW_CELL &cell) { XML_VIEW_PrintCell(0, cell.column, &cell, entity); });
    close_row(0);
}

// The literal param of the shared cell functions.
void literal(const char *text, int type, const void *value)
{
    XML_PARAM param{};
    param.text = const_cast<char *>(text);
    param.type = type;
    param.access = XML_ACCESS_READ;
    param.len = param.min = param.max = -1;
    // The value must point to what the type says: a string for the text type, an int32_t for the
    // signed one. The param lives on the stack, so both calls have to happen before this function
    // returns.
    XML_start_print_param(&param, value, nullptr);
    XML_end_print_param();
}

}  // namespace

int XML_VIEW_PwCardPresent()
{
    ENTITY_ID board = 0;
    uint32_t type = 0;
    // The type is read after the board was found. A missing board, a failed read and another type
    // all give 0.
    return DM_EntityFind("/platform/daughter-board", &board) == OK &&
                   DM_IntGet("/platform/daughter-board/board-type", &type, 0) == OK && type == 16
               ? 1
               : 0;
}

void XML_VIEW_StartTable(const char *caption, const char *name, const XML_VIEW_COLUMN *columns, int count)
{
    // A negative count is treated as an empty header instead of turning into a huge size.
    std::vector<XML_COL> cols(size_t(count > 0 ? count : 0));
    // The column type wants writable pointers, so the const is cast away; the texts remain the
    // caller's. The array itself ends with this call.
    for (int i = 0; i < count; i++)
        cols[size_t(i)] = {const_cast<char *>(columns[i].text), const_cast<char *>(columns[i].help), columns[i].num,
                           nullptr};
    XML_start_print_table_with_header(caption, name, cols.data(), count);
}

std::vector<XML_VIEW_MODULE_NODE> XML_VIEW_ModuleList(int first, int type)
{
    std::vector<XML_VIEW_MODULE_NODE> list;
    const int types[] = {type};
    // A negative first entity means there is none and gives an empty list, which is how callers
    // pass on a failed search.
    for (int entity = first; entity >= 0;) {
        int index = -1;
        // An entity without an interface index stays in the list with -1, so it still gets a row;
        // sorting puts it at the front.
        if (MODULE_INDEX_GetIfIndex(ENTITY_ID(entity), &index) != 0)
            index = -1;
        list.push_back({ENTITY_ID(entity), index});
        // Moves entity on in place; a nonzero result is the normal end of the list.
        if (MODULE_INDEX_NextOfTypes(types, 1, &entity) != 0)
            break;
    }
    return list;
}

std::vector<XML_VIEW_MODULE_NODE> XML_VIEW_ModuleListSorted(int first, int type)
{
    std::vector<XML_VIEW_MODULE_NODE> sorted;
    for (const XML_VIEW_MODULE_NODE &node : XML_VIEW_ModuleList(first, type)) {
        auto at = sorted.begin();
        // Insertion by interface index. The test is strict, so a node goes in front of earlier
        // ones with the same index: indices 3, 1, 3 end as 1, 3, 3 with the later 3 before the
        // earlier one.
        while (at != sorted.end() && at->index < node.index)
            ++at;
        sorted.insert(at, node);
    }
    return sorted;
}

// Prints the rows without table or header and returns the next free row number, so several calls
// can fill one table. The table is passed by value, so setting its type does not reach the caller.
int XML_VIEW_ModuleRows(int compact, int first, XML_VIEW_MODULE_TABLE table, int type, int sort, int row)
{
    // Type -1 means that the table's own type stands.
    if (type != -1)
        table.type = type;
    // Sorting takes effect for Ethernet modules alone; other types keep the order of the module
    // index even when sort is 1.
    std::vector<XML_VIEW_MODULE_NODE> list = table.type == MODULE_TYPE_ETH && sort == 1
                                                 ? XML_VIEW_ModuleListSorted(first, table.type)
                                                 : XML_VIEW_ModuleList(first, table.type);
    for (const XML_VIEW_MODULE_NODE &node : list) {
        if (table.filter != nullptr) {
            // Starts at 0, so a filter that sets nothing leaves the entity out. Such an entity
            // uses up no row number, and the numbers stay without gaps.
            int include = 0;
            table.filter(node.entity, &include);
            if (include != 1)
                continue;
        }
        int instance = -1;
        // A missing instance is logged, but the row is printed all the same with -1 in its place.
        if (MODULE_INDEX_GetInstance(node.entity, &instance) != 0) {
            NMS_LOG_Error("Interface instnace not found for entity id %d.", int(node.entity));
            instance = -1;
        }
        XML_MODULE module = {table.type, node.index, instance, nullptr};
        open_row(compact, row, &module);
        print_records(compact, table,
                      [&](const XML_VIEW_CELL &cell) { XML_VIEW_PrintCell(compact, cell.column, &cell, node.entity); });
        close_row(compact);
        row++;
    }
    return row;
}

// Gives the interface index of a type's first port; port n has the base plus n - 1. The third PW
// Ethernet port is 5201 + 3 - 1 = 5203.
int XML_VIEW_PortIndexBase(int type)
{
    switch (type) {
    case MODULE_TYPE_PW_ETH:
        return 5201;
    case MODULE_TYPE_PW_TDM: {
        uint32_t t1 = 0;
        // The base for TDM ports depends on the configured interface type, so it is read on each
        // call, and a failed read gives -1 like an unknown type.
        if (DM_IntGet("/interfaces/pwc/tdm-interface-type", &t1, 0) != OK)
            return -1;
        return t1 == 1 ? 433 : 233;
    }
    case MODULE_TYPE_CLOCK_IN:
        return 41;
    case MODULE_TYPE_CLOCK_OUT:
        return 42;
    default:
        return -1;
    }
}

int XML_VIEW_PortRows(int compact, ENTITY_ID entity, XML_VIEW_MODULE_TABLE table, int type, int ports, int row)
{
    table.type = type;
    int base = XML_VIEW_PortIndexBase(type);
    // Ports count from 1 while rows go on from the number given, so the two differ and must not be
    // swapped. The return value is again the next free row.
    for (int port = 1; port <= ports; port++, row++) {
        XML_MODULE module = {type, base + port - 1, port, nullptr};
        open_row(compact, row, &module);
        print_records(compact, table, [&](const XML_VIEW_CELL &cell) {
            XML_VIEW_PrintPortCell(compact, cell.column, &cell, entity, port, module.index, type);
        });
        close_row(compact);
    }
    return row;
}

void XML_VIEW_PrintCell(int compact, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity)
{
    switch (cell->kind) {
    case XML_VIEW_PARAM:
        // A module cell shows the first instance of its parameter; rows with several instances go
        // through the port or instance functions.
        XML_print_param_instance(compact, column, entity, cell->name, 1);
        break;
    case XML_VIEW_FUNCTION:
        // A cell without a function prints nothing, and the cell around it stays empty. The entity
        // is passed both first and last.
        if (cell->func != nullptr)
            cell->func(entity, column, cell, entity);
        break;
    case XML_VIEW_COMMAND:
        XML_print_command(entity, cell->name);
        break;
    default:
        // An unknown kind is logged and leaves its cell empty; the rest of the row is still
        // printed.
        NMS_LOG_Error("Unknown type of create param (type = %d).", cell->kind);
        break;
    }
}

void XML_VIEW_PrintPortCell(int compact, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity, int port, int index,
                            int type)
{
    switch (cell->kind) {
    case XML_VIEW_PARAM:
        // Unlike in a module cell, the port number picks the instance of the parameter, as all
        // ports share one entity.
        XML_print_param_instance(compact, column, entity, cell->name, port);
        break;
    case XML_VIEW_FUNCTION:
        // A port is no module: its interface-table value is the only thing a port cell shows.
        VIEW_cell_port_if_value(entity, column, port, index, type);
        break;
    case XML_VIEW_COMMAND:
        XML_print_command(entity, cell->name);
        break;
    default:
        NMS_LOG_Error("Unknown type of create param (type = %d).", cell->kind);
        break;
    }
}

int XML_VIEW_PrintModuleTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table, int compact,
                              const XML_VIEW_COLUMN *columns, int count, int)
{
    // Built before the first search below, since finding the modules, their indices and instances
    // all goes through this index.
    MODULE_INDEX_Build();
    XML_VIEW_StartTable(caption, name, columns, count);
    XML_start_print_body();
    int first = -1;
    // No module of the type is not an error: -1 gives an empty list and a table with a header and
    // no rows.
    if (MODULE_INDEX_FirstByType(table.type, 1, &first) != 0)
        first = -1;
    int row = XML_VIEW_ModuleRows(compact, first, table, -1, 0, 0);
    // The page is recognised by its exact caption, so a caption changed at the caller must be
    // changed here too, or its table loses the extra row.
    static const char *const ethernet_pages[] = {"Managed Switch Ethernet Ports", "Single Pipe Ethernet Ports",
                                                 "Metro Switch Ethernet Ports"};
    bool ethernet = false;
    for (const char *page : ethernet_pages)
        ethernet = ethernet || (caption != nullptr && std::strcmp(caption, page) == 0);
    ENTITY_ID port = 0;
    // The card's port is added as one more row with the next free number. The order of the tests
    // means that the card is looked up for the Ethernet pages alone.
    if (ethernet && XML_VIEW_PwCardPresent() == 1 && DM_EntityFind("/interfaces/pwc/eth-port-pwc", &port) == OK)
        entity_row(port, table.cells, table.count, row);
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int XML_VIEW_ModuleTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                         const XML_VIEW_COLUMN *columns, int count, int flag)
{
    return XML_VIEW_PrintModuleTable(caption, name, table, 0, columns, count, flag);
}

int XML_VIEW_ModuleTableCompact(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                                const XML_VIEW_COLUMN *columns, int count, int flag)
{
    return XML_VIEW_PrintModuleTable(caption, name, table, 1, columns, count, flag);
}

int XML_VIEW_TwoTypeTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE first,
                          XML_VIEW_MODULE_TABLE second, const XML_VIEW_COLUMN *columns, int count, int sort)
{
    XML_VIEW_StartTable(caption, name, columns, count);
    XML_start_print_body();
    int row = 0;
    // Both tables share one row counter: when the first prints rows 0 to 2, the second starts at
    // 3.
    for (const XML_VIEW_MODULE_TABLE *table : {&first, &second}) {
        int entity = -1;
        // A type without modules adds no rows, and the other table is still printed.
        if (MODULE_INDEX_FirstByType(table->type, 1, &entity) != 0)
            entity = -1;
        row = XML_VIEW_ModuleRows(0, entity, *table, table->type, sort, row);
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int XML_VIEW_InstanceRows(const char *caption, const char *name, ENTITY_ID entity, const char *count_param,
                          const XML_VIEW_CELL *cells, int ncells, const XML_VIEW_COLUMN *columns, int count, int rows)
{
    // A positive rows asks for one bare row with that number, to go into a table that the caller
    // has already opened. Zero or below prints the whole table with its header.
    if (rows > 0) {
        entity_row(entity, cells, ncells, rows);
        return 0;
    }
    XML_VIEW_StartTable(caption, name, columns, count);
    XML_start_print_body();
    int instances = 0;
    // Without a count the table is still printed and closed, just with no rows, so the page stays
    // well formed.
    if (count_param == nullptr || DM_GetNumOfInstnaces(entity, count_param, &instances) != OK) {
        log_err("Failed to get number of instances for param %s.", count_param != nullptr ? count_param : "");
        instances = 0;
    }
    XML_VIEW_MODULE_TABLE table = {ncells, nullptr, cells, -1};
    for (int i = 0; i < instances; i++) {
        XML_start_row(i);
        // The cell's name is used as a parameter whatever its kind, so the cells given here have
        // to be parameters; a function would not be called. Rows count from 0 and instances from
        // 1.
        print_records(0, table, [&](const XML_VIEW_CELL &cell) {
            XML_print_param_instance(0, cell.column, entity, cell.name, i + 1);
        });
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

void XML_TABLE_ViewInstances(const char *caption, const char *type, ENTITY_ID entity, const char *count_param,
                             const char *const *params, const XML_VIEW_COLUMN *columns, int count, int module)
{
    XML_VIEW_StartTable(caption, type, columns, count);
    // The module is printed once, ahead of the body, and left out when its type or interface index
    // is unknown.
    if (module == 1) {
        int mtype = -1, ifindex = -1, instance = -1;
        if (MODULE_INDEX_GetType(entity, &mtype) == 0 && MODULE_INDEX_GetIfIndex(entity, &ifindex) == 0) {
            MODULE_INDEX_GetInstance(entity, &instance);
            XML_MODULE m = {mtype, ifindex, instance, nullptr};
            XML_print_module(&m);
        }
    }
    XML_start_print_body();
    int instances = 0;
    // A null count_param is caught before the call and logged as an empty text, since %s needs a
    // string.
    if (count_param == nullptr || DM_GetNumOfInstnaces(entity, count_param, &instances) != OK) {
        log_err("Failed to get number of instances for param %s.", count_param != nullptr ? count_param : "");
        instances = 0;
    }
    for (int i = 1; i <= instances; i++) {
        XML_start_row(i - 1);
        // params runs parallel to columns, so it must hold at least count names in the same order.
        for (int c = 0; c < count; c++) {
            XML_start_print_cell(columns[c].num);
            XML_print_param_instance(0, columns[c].num, entity, params[c], i);
            XML_end_print_cell();
        }
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
}

// The answer is in *include; the result is 0 either way. Just a 0 from the branch test lets the
// entity in, so any other code leaves it out.
int XML_VIEW_filter_not_empty(ENTITY_ID id, int *include)
{
    *include = XML_IsBranchEmpty(id) == 0 ? 1 : 0;
    return 0;
}

// The name is looked up after the branch has proved not empty. An entity whose name cannot be
// found has an empty one, which does not contain "LAG", so it is kept.
int XML_VIEW_filter_not_lag(ENTITY_ID id, int *include)
{
    *include = XML_IsBranchEmpty(id) == 0 && displayed_name(id).find("LAG") == std::string::npos ? 1 : 0;
    return 0;
}

int VIEW_cell_interface_name(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    char type[MAX_NAME_LEN + 1] = "";
    // The card's port gets a fixed name by its entity type; a failed type lookup falls back to the
    // name from the module index.
    std::string name = DM_GetEntityName(id, type) == OK && std::strcmp(type, "eth-port-pwc") == 0
                           ? std::string("PWE T-card traffic port")
                           : displayed_name(id);
    literal("Interface", XML_TYPE_TEXT, name.c_str());
    return 0;
}

int VIEW_cell_entity_instance(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // Held in a local because literal takes a pointer to the number, which must stay valid until
    // the print is done.
    int32_t instance = DM_GetEntityInstance(id);
    literal("Interface", XML_TYPE_SIGNED, &instance);
    return 0;
}

int VIEW_cell_lag_members(ENTITY_ID id, int column, const XML_VIEW_CELL *, ENTITY_ID)
{
    // The name decides which parameter is shown: a LAG lists its members, another interface shows
    // the LAG port parameter. This one returns the result of the print instead of a fixed 0.
    const char *name = displayed_name(id).find("LAG") != std::string::npos ? "lag-members-list" : "lag-port";
    return XML_print_param_instance(0, column, id, name, 1);
}

int VIEW_cell_placeholder(ENTITY_ID, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // Prints a param without text, type or value, so a column with nothing to show still gets a
    // param in its cell.
    literal(nullptr, XML_TYPE_UNKNOWN, nullptr);
    return 0;
}
