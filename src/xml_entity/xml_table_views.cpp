// The generic table views, the PM interval count and the TDM tables' row bases.
#include "xml_entity/xml_table_views.h"

#include "engine/param_pm.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Prints tables in one pass, from header through body and rows to the closing tag, reading each
// parameter as its cell is written, so no row data is held. It also caches four platform numbers
// in atomics that any thread may read. A getter gives -1 until its Init call has succeeded, after
// which the value stays for the life of the process.
constexpr int INDEX_CELL = 1000;
constexpr int VALUE_SIZE = 50;
constexpr int PM_NAME_SIZE = 255;

// The instances of the count parameter; a missing one is logged and counts 0.
int instances(ENTITY_ID entity, const char *count_param, bool *found)
{
    // The found flag tells a missing count parameter from a count of 0; the range view needs only
    // the flag, the filtered view the number.
    int n = 0;
    *found = count_param != nullptr && DM_GetNumOfInstnaces(entity, count_param, &n) == OK;
    if (!*found) {
        log_err("Failed to get number of instances for param %s.", count_param != nullptr ? count_param : "");
        return 0;
    }
    return n;
}

void module_element(ENTITY_ID entity)
{
    int type = -1, ifindex = -1, instance = -1;
    // Without a type or an interface index no module element is written. The instance is optional
    // and goes out as -1 if its lookup does not set it.
    if (MODULE_INDEX_GetType(entity, &type) != 0 || MODULE_INDEX_GetIfIndex(entity, &ifindex) != 0)
        return;
    MODULE_INDEX_GetInstance(entity, &instance);
    XML_MODULE module = {type, ifindex, instance, nullptr};
    XML_print_module(&module);
}

// The value as the cell's attribute, read at the session's rights; an unreadable one leaves
// the cell empty.
void value_cell(int32_t num, ENTITY_ID entity, const char *name, int index)
{
    char text[VALUE_SIZE] = "";
    // The privilege in force before is put back right after this single read. Nothing may return
    // in between, or the rest of the view would run at other rights.
    int old = DM_RestorePrivilege();
    bool read = DM_GetParamByName(entity, name, index, sizeof text, text, 0) == OK;
    DM_SetPrivilege(old);
    text[sizeof text - 1] = '\0';
    XML_print_tag_open("cell");
    XML_print_attr_int("num", num);
    // A failed read leaves the attribute out, while an empty value that was read is written as an
    // empty attribute.
    if (read)
        XML_print_attr_str("value", text);
    XML_print_tag_close();
    XML_end_print_cell();
}

void param_cell(int32_t num, ENTITY_ID entity, const char *name, int index)
{
    XML_start_print_cell(num);
    XML_print_param_instance(0, num, entity, name, index);
    XML_end_print_cell();
}

// A cached platform value: -1 until read.
struct Cache {
    // Since -1 marks an empty cache, a value that converts to -1 would be read again on each Init.
    std::atomic<int> value{-1};
    // Relaxed order is enough, because each cache is a single number and guards no other data.
    int get() const { return value.load(std::memory_order_relaxed); }
};
Cache max_ports, e1t1_base, pw_tdm_base, stm1_base;

// Two threads that fill one at once store the same value.
template <class F> int init(Cache &cache, const char *path, F to_value)
{
    if (cache.get() != -1)
        return 0;
    uint32_t v = 0;
    if (DM_IntGet(path, &v, 0) != OK)
        return -1;
    cache.value.store(to_value(v), std::memory_order_relaxed);
    return 0;
}

// The first row of a TDM table: its T1 number with T1 or mixed interfaces, else its E1 one.
int row_base(Cache &cache, int e1, int t1)
{
    // With bases 201 and 401, type 2 or 3 gives 401 and any other type 201.
    return init(cache, "/platform/inventory/type-of-tdm-interfaces",
                [&](uint32_t type) { return type == 2 || type == 3 ? t1 : e1; });
}

}  // namespace

void XML_TABLE_ViewInstanceRange(const char *caption, const char *type, ENTITY_ID entity, const char *count_param,
                                 const char *const *params, const XML_COL *columns, int count, int module, int first,
                                 int last)
{
    XML_start_print_table_with_header(caption, type, columns, count);
    if (module == 1)
        module_element(entity);
    XML_start_print_body();
    bool found = false;
    // Only the presence of the count parameter matters here; how many rows appear is set by first
    // and last.
    instances(entity, count_param, &found);
    bool values = type != nullptr && std::strstr(type, "ETM_VLAN_SERVICE_TBL") != nullptr;
    for (int i = first; found && i <= last; i++) {
        XML_start_row(i - 1);
        for (int c = 0; c < count; c++) {
            if (values)
                value_cell(columns[c].num, entity, params[c], i);
            else
                param_cell(columns[c].num, entity, params[c], i);
        }
        XML_end_row();
    }
    XML_end_print_body();
    // Computed from the range asked for, so 3 to 7 gives a total of 5, and it is written even when
    // no rows were.
    XML_TABLE_INFO info = {last - first + 1, first, last};
    XML_print_table_info(&info);
    XML_end_print_table();
}

void XML_TABLE_ViewModuleColumns(const char *caption, const char *type, int rows, const char *const *params,
                                 const ENTITY_ID *entities, const XML_COL *columns, int count, int module)
{
    XML_start_print_table_with_header(caption, type, columns, count);
    XML_start_print_body();
    int ifindex = -1;
    // The count is tested before entities[0] is read, and a failed lookup is set back to -1
    // whatever it left behind.
    if (module != 1 || count < 1 || MODULE_INDEX_GetIfIndex(entities[0], &ifindex) != 0)
        ifindex = -1;
    for (int r = 1; r <= rows; r++) {
        XML_start_row(r - 1);
        XML_start_print_cell(0);
        XML_print_interface_module_as_cell(ifindex);
        XML_end_print_cell();
        // Column 0 is the interface cell and has no parameter, so params lies one behind: column 2
        // prints params[1] of entities[2].
        for (int c = 1; c < count; c++)
            param_cell(columns[c].num, entities[c], params[c - 1], r);
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
}

int XML_TABLE_ViewFiltered(ENTITY_ID entity, const char *count_param, const char *caption, const char *type,
                           const XML_TABLE_ROW_SPEC *spec, const XML_COL *columns, int count, int no_index_cell)
{
    XML_start_print_table_with_header(caption, type, columns, count);
    XML_start_print_body();
    bool found = false;
    int n = instances(entity, count_param, &found);
    int row = 0;
    for (int i = 1; spec != nullptr && i <= n; i++) {
        if (spec->filter != nullptr) {
            // Starts at 0, so a filter that fails without setting the flag leaves the instance
            // out.
            int keep = 0;
            spec->filter(entity, i, &keep);
            if (keep == 0)
                continue;
        }
        // Counts the rows written, not the instances: if only instances 2 and 5 are kept, they
        // become rows 0 and 1 while their index cells show 2 and 5.
        XML_start_row(row++);
        if (no_index_cell == 0) {
            XML_start_print_cell(INDEX_CELL);
            XML_print_int_param(nullptr, nullptr, i);
            XML_end_print_cell();
        }
        for (int e = 0; e < spec->count; e++) {
            const XML_TABLE_ROW_ENTRY &entry = spec->entries[e];
            // A cell opens when its number differs from the previous entry's and closes when the
            // next one differs, so cells 10, 10, 11 give two cells, the first with two parameters.
            // Equal numbers that are not adjacent open separate cells.
            if (e == 0 || entry.cell != spec->entries[e - 1].cell)
                XML_start_print_cell(entry.cell);
            if (spec->page_read)
                XML_print_page_param_instance(0, entry.cell, entity, entry.param, i);
            else
                XML_print_param_instance(0, entry.cell, entity, entry.param, i);
            if (e + 1 == spec->count || spec->entries[e + 1].cell != entry.cell)
                XML_end_print_cell();
        }
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int XML_TABLE_GetPmIntervals(const char *path, const char *name, int type, int *count)
{
    if (count == nullptr)
        return -1;
    // These types are answered without asking the engine, so path and name play no part.
    if (type != 2 && type != 4) {
        *count = 1;
        return 0;
    }
    char full[PM_NAME_SIZE];
    std::snprintf(full, sizeof full, "%s/%s", path != nullptr ? path : "", name != nullptr ? name : "");
    return DM_PMGetIntervalsByName(full, count);
}

int XML_TABLE_InitMaxPhysicalPorts()
{
    return init(max_ports, "/platform/max-physical-ports", [](uint32_t v) { return int(v); });
}
int XML_TABLE_InitE1T1RowBase() { return row_base(e1t1_base, 201, 401); }
int XML_TABLE_InitPwTdmRowBase() { return row_base(pw_tdm_base, 233, 433); }
// The same two numbers as in xml_ports.cpp, but chosen here by the TDM interface type and there by
// the STM-1 interface type.
int XML_TABLE_InitStm1RowBase() { return row_base(stm1_base, 101, 151); }
int XML_TABLE_GetMaxPhysicalPorts() { return max_ports.get(); }
int XML_TABLE_GetE1T1RowBase() { return e1t1_base.get(); }
int XML_TABLE_GetPwTdmRowBase() { return pw_tdm_base.get(); }
int XML_TABLE_GetStm1RowBase() { return stm1_base.get(); }
int XML_TABLE_GetPwTdmPortCount() { return 16; }
