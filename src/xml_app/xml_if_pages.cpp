// The interfaces pages.
#include "xml_app/xml_if_pages.h"

#include "engine/vrex.h"

#include "xml/module_index.h"
#include "xml/xml_printer.h"

#include <cstring>

namespace {

// Describes 41 interface attributes in one array and prints them, either as single params or as
// tables over the unit's interfaces. A column number is at once the place in that array and the
// attribute asked of the module index. The table views collect columns in a View, whose write
// hands them to XML_VIEW_InterfacesRows to walk the interfaces type by type. Each cell comes back
// through if_cell, and module_value fetches the value for print_value to print.
struct IfColumn {
    const char *caption;
    int type, access;
};
// FIRST_X parts the two groups: columns 0 to 21 belong to the "if" functions, 22 to 40 to the
// "ifx" ones.
constexpr int COLUMNS = 41, FIRST_X = 22;
constexpr int T = XML_TYPE_SIGNED, R = XML_ACCESS_READ, RW = XML_ACCESS_READ_WRITE;
// The order is part of the meaning: moving or inserting an entry would put captions and types on
// other attributes' values. FIRST_X and COLUMNS must follow a change in length.
const IfColumn if_columns[COLUMNS] = {
    {"Index", T, R},
    {"Description", XML_TYPE_TEXT, R},
    {"Type", T, R},
    {"MTU", T, R},
    {"Speed", T, R},
    {"PHYS Address", XML_TYPE_HW_ADDRESS, R},
    {"Admin Status", T, R},
    {"OPER Status", T, R},
    {"Last Change", T, R},
    {"In Octets", T, R},
    {"Ucast Pkts", T, R},
    {"In NU Cast Pkts", T, R},
    {"In Discards", T, R},
    {"In Errors", T, R},
    {"In Unkown Protos", T, R},
    {"Out Octets", T, R},
    {"Out Ucast Pkts", T, R},
    {"Out NU Cast Pkts", T, R},
    {"Out Discards", T, R},
    {"Out Errors", T, R},
    {"Out Qlen", T, R},
    {"Specific", 18, R},
    {"Name", XML_TYPE_TEXT, R},
    {"In MCast Pkts", XML_TYPE_UNSIGNED, R},
    {"In BRDCast Pkts", XML_TYPE_UNSIGNED, R},
    {"Out MCast Pkts", XML_TYPE_UNSIGNED, R},
    {"Out BRDCast Pkts", XML_TYPE_UNSIGNED, R},
    {"HC In Octets", XML_TYPE_RAW_TEXT, R},
    {"HC In UCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"HC In MCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"HC In BRDCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"HC Out Octets", XML_TYPE_RAW_TEXT, R},
    {"HC Out UCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"HC Out MCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"HC Out BRDCast Pkts", XML_TYPE_RAW_TEXT, R},
    {"Link Up Down Trap Enable", T, RW},
    {"High Speed", T, R},
    {"Promiscuous Mode", T, RW},
    {"Connector Present", T, R},
    {"Alias", XML_TYPE_TEXT, RW},
    {"Counter Discontinuity Time", 12, R},
};

constexpr int ID_SIZE = 306;

int column_text(int column, int low, int high, XML_PARAM *param)
{
    // The bounds let the two public functions share this code while each accepts only its own
    // group. A refused column leaves the param untouched.
    if (column < low || column > high || param == nullptr)
        return -1;
    // The param borrows the constant caption, so nobody may write to it or free it through the
    // param.
    param->text = const_cast<char *>(if_columns[column].caption);
    param->type = if_columns[column].type;
    param->access = if_columns[column].access;
    return 0;
}

// The column's param with the value the module index gave (none when it gave none).
void print_value(int column, int rc, const char *value, const char *path)
{
    XML_PARAM param;
    XML_PARAM_Init(&param);
    column_text(column, 0, COLUMNS - 1, &param);
    param.id = const_cast<char *>(path);
    // A failed lookup passes a null value, so the param still appears with its caption and type.
    XML_start_print_param(&param, rc == 0 ? value : nullptr, nullptr);
    XML_end_print_param();
}

int module_value(ENTITY_ID id, int column)
{
    // A column outside the array prints nothing, unlike a failed lookup, which prints a param
    // without a value.
    if (column < 0 || column >= COLUMNS)
        return -1;
    char value[MODULE_INDEX_ATTR_SIZE] = "", path[ID_SIZE] = "";
    int rc = MODULE_INDEX_GetIfAttr(id, column, value, path);
    // Closes the text in its last byte, so it ends within the buffer even if the lookup filled it.
    value[sizeof value - 1] = '\0';
    print_value(column, rc, value, path);
    return rc;
}

int if_cell(ENTITY_ID id, int column, const XML_VIEW_CELL *, ENTITY_ID)
{
    return column < FIRST_X ? VIEW_cell_if_value(id, column) : VIEW_cell_ifx_value(id, column);
}

int first_of(int type)
{
    // Gives -1 when no module of the type is found; the caller hands that on to the row walk as
    // the entity.
    int entity = -1;
    return MODULE_INDEX_FirstByType(type, 1, &entity) == 0 ? entity : -1;
}

// The columns first..last, each one record of the interface cell function.
struct View {
    // Both arrays are filled in step, one entry of each per add. add does not check count, so a
    // View takes at most 41 columns.
    XML_VIEW_COLUMN columns[COLUMNS];
    XML_VIEW_CELL cells[COLUMNS];
    int count = 0;
    void add(int column)
    {
        // The column keeps its own number, not its position: in the reduced table the fourth
        // column is still number 6.
        columns[count] = {if_columns[column].caption, nullptr, column, 0};
        cells[count] = XML_VIEW_Func(if_cell, column);
        count++;
    }
    void write(const char *caption, const char *name)
    {
        // The table points into this View's arrays, so the View must live until the call returns.
        XML_VIEW_InterfacesRows(caption, name, {count, nullptr, cells, MODULE_TYPE_ETH}, columns, count);
    }
};

}  // namespace

int VIEW_if_column_text(int column, XML_PARAM *param) { return column_text(column, 0, FIRST_X - 1, param); }

int VIEW_ifx_column_text(int column, XML_PARAM *param) { return column_text(column, FIRST_X, COLUMNS - 1, param); }

// A negative column passes this test and is refused in module_value.
int VIEW_cell_if_value(ENTITY_ID id, int column) { return column < FIRST_X ? module_value(id, column) : -1; }

int VIEW_cell_ifx_value(ENTITY_ID id, int column) { return column >= FIRST_X ? module_value(id, column) : -1; }

int VIEW_cell_port_if_value(ENTITY_ID id, int column, int port, int index, int type)
{
    if (column < 0 || column >= COLUMNS)
        return -1;
    char value[MODULE_INDEX_ATTR_SIZE] = "", path[ID_SIZE] = "";
    // Differs from module_value in that the caller names the port, index and type along with the
    // entity.
    int rc = MODULE_INDEX_GetIfAttrOf(id, column, value, path, port, index, type);
    value[sizeof value - 1] = '\0';
    print_value(column, rc, value, path);
    return rc;
}

int XML_VIEW_InterfacesRows(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                            const XML_VIEW_COLUMN *columns, int count)
{
    bool card = XML_VIEW_PwCardPresent() == 1;
    XML_VIEW_StartTable(caption, name, columns, count);
    XML_start_print_body();
    int row = 0;
    // Each call takes the next free row number and returns the one after its rows, so numbering
    // runs on through all the groups. The order of the calls is the order of the rows on the page.
    for (int type : {MODULE_TYPE_RADIO, MODULE_TYPE_USER_CHANNEL, MODULE_TYPE_EOW})
        row = XML_VIEW_ModuleRows(0, first_of(type), table, type, 0, row);
    ENTITY_ID pwc = 0, ports = 0;
    // The card's groups need both the card and their entity; when either is missing only those
    // groups are left out and the numbering goes on.
    if (card && DM_EntityFind("/interfaces/pwc", &pwc) == OK) {
        row = XML_VIEW_PortRows(0, pwc, table, MODULE_TYPE_CLOCK_IN, 1, row);
        row = XML_VIEW_PortRows(0, pwc, table, MODULE_TYPE_CLOCK_OUT, 1, row);
    }
    for (int type : {MODULE_TYPE_STM1, MODULE_TYPE_E1T1})
        row = XML_VIEW_ModuleRows(0, first_of(type), table, type, 0, row);
    if (card && DM_EntityFind("/interfaces/pwc/tdm-ports", &ports) == OK)
        row = XML_VIEW_PortRows(0, ports, table, MODULE_TYPE_PW_TDM, 16, row);
    row = XML_VIEW_ModuleRows(0, first_of(MODULE_TYPE_ETH), table, MODULE_TYPE_ETH, 1, row);
    if (card && DM_EntityFind("/interfaces/pwc/eth-port-pwc", &ports) == OK)
        XML_VIEW_PortRows(0, ports, table, MODULE_TYPE_PW_ETH, 1, row);
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

void VIEW_interfaces_table(const XML_TABLE_REQUEST *)
{
    View view;
    for (int c = 0; c < FIRST_X; c++)
        view.add(c);
    view.write("Interfaces Table", "INTERFACES_TABLE");
}

void VIEW_reduced_interfaces_table(const XML_TABLE_REQUEST *)
{
    View view;
    // Index, description, type and admin status.
    for (int c : {0, 1, 2, 6})
        view.add(c);
    view.write("Interfaces Table", "REDUCED_INTERFACES_TABLE");
}

void VIEW_interfaces_x_table(const XML_TABLE_REQUEST *)
{
    View view;
    // The second group, 19 columns from "Name" to "Counter Discontinuity Time".
    for (int c = FIRST_X; c < COLUMNS; c++)
        view.add(c);
    view.write("IF X Interfaces", "INTERFACES_X_TABLE");
}
