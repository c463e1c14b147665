// The TDM interface row families: parameters of the interface instances read and written
// directly at the session privilege; rows numbered by the TDM tables' interface index ranges.
#include "xml_app/xml_tdm_tables.h"

#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml/module_index.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"
#include "xml_entity/xml_table_views.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Upper bound in bytes for a text parameter read through text_value; the buffer there gets one
// byte more so that the text always ends in a zero.
constexpr int TEXT_SIZE = 3944;
constexpr int INT_CELL = 0, TEXT_CELL = 1;

// Column numbers with a rule of their own: the index, a column never written, a fixed 1.
enum { PLAIN = 0, INDEX = 1, READ_ONLY = 2, SHOWS_ONE = 3, INSTANCE_ZERO = 4 };

// One cell of an answer row before it is turned into XML: the column name, and either a value or
// the null mark. When null is set the value is ignored and the cell is added with a null pointer,
// which keeps an unreadable parameter apart from an empty text.
struct Cell {
    std::string name;
    bool null = false;
    std::string value;
};

// Builds the row cell by cell, in the order of the vector. The loop also tests row, so it ends
// both when no row could be made and after a failed cell.
XML_ROW *make_row(const std::vector<Cell> &cells)
{
    XML_ROW *row = XML_FAMILY_NewRow();
    for (size_t i = 0; row != nullptr && i < cells.size(); i++)
        if (XML_FAMILY_AddCell(row, cells[i].name.c_str(), cells[i].null ? nullptr : cells[i].value.c_str()) != 0) {
            // A half-filled row is released here and null is returned, so a caller gets either a
            // row with all its cells or nothing to free.
            XML_ROW_FreeList(row);
            row = nullptr;
        }
    return row;
}

// Last step of the single-row reads. A row that could not be built becomes -1, which differs from
// a result of 0 with a null row: the latter means that the index has no row.
int reply(const std::vector<Cell> &cells, XML_ROW **out)
{
    *out = make_row(cells);
    return *out != nullptr ? 0 : -1;
}

// A failed read does not fail the row: it gives a null cell, and the columns after it are still
// read.
Cell int_value(const char *name, ENTITY_ID id, const char *param, int instance)
{
    uint32_t v = 0;
    if (DM_IntGetByName(id, param, instance, &v, 0) != OK)
        return {name, true, ""};
    // The stored 32 bits are shown as a signed number, so 0xFFFFFFFF becomes "-1". write_columns
    // turns "-1" back into the same 32 bits, so a value that is read can be written again
    // unchanged.
    return {name, false, std::to_string(int32_t(v))};
}

Cell text_value(const char *name, ENTITY_ID id, const char *param, int instance)
{
    std::vector<char> text(TEXT_SIZE + 1, '\0');
    if (DM_BufferGetByName(id, param, instance, TEXT_SIZE, text.data(), 0) != OK)
        return {name, true, ""};
    // The length is limited by strnlen, so the text ends at its first zero byte or at TEXT_SIZE,
    // whichever comes first.
    return {name, false, std::string(text.data(), strnlen(text.data(), TEXT_SIZE))};
}

// The cells of a row: every column but those the caller fills (index, fixed) read at
// instance (INSTANCE_ZERO columns at 0).
template <size_t N>
void read_columns(std::vector<Cell> &cells, const XML_TABLE_COLUMN (&columns)[N], ENTITY_ID id, int instance)
{
    for (const XML_TABLE_COLUMN &c : columns) {
        // Index cells are left to the caller, which puts them in the vector before calling this,
        // so they come first in the row.
        if (c.column == INDEX)
            continue;
        // A fixed column has no parameter behind it, so it must be answered before the reads
        // below, which would look up its empty parameter name.
        if (c.column == SHOWS_ONE) {
            cells.push_back({c.name, false, "1"});
            continue;
        }
        // An INSTANCE_ZERO parameter has one value for the whole entity. For the TDM ports,
        // "timeout" is read at instance 0 for port 1 and for port 5 alike, so each port's row
        // shows the same value.
        int at = c.column == INSTANCE_ZERO ? 0 : instance;
        cells.push_back(c.kind == TEXT_CELL ? text_value(c.name, id, c.param, at) : int_value(c.name, id, c.param, at));
    }
}

// The columns a request cell writes: its exact column, else (with prefix) every column whose
// name begins the cell's name. Index, read-only and fixed columns are never written.
template <size_t N>
std::vector<const XML_TABLE_COLUMN *> targets(const XML_TABLE_COLUMN (&columns)[N], const char *name, bool prefix)
{
    // The exact match is tried first because some column names begin others. A cell named
    // "genEquipInterfacesE1T1PortGroupLineCode1to8" must write only "line-code-1-8", though the
    // name of the plain LineCode column is a prefix of it.
    std::vector<const XML_TABLE_COLUMN *> found;
    for (const XML_TABLE_COLUMN &c : columns)
        if (std::strcmp(c.name, name) == 0)
            found.push_back(&c);
    // The prefix pass runs only when no column has the exact name. An exact hit on an index or
    // read-only column therefore ends the search too, and the filter below then leaves nothing to
    // write.
    if (found.empty() && prefix)
        for (const XML_TABLE_COLUMN &c : columns)
            if (std::strncmp(c.name, name, std::strlen(c.name)) == 0)
                found.push_back(&c);
    std::vector<const XML_TABLE_COLUMN *> writable;
    for (const XML_TABLE_COLUMN *c : found)
        if (c->column == PLAIN || c->column == INSTANCE_ZERO)
            writable.push_back(c);
    return writable;
}

// Writes every cell of the request to its columns' parameters at instance, numbers parsed
// in base. The first failing write's result; the writes before it stay.
template <size_t N>
int write_columns(const XML_ROW *request, const XML_TABLE_COLUMN (&columns)[N], ENTITY_ID id, int instance,
                  bool prefix, int base)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        // Only the first parameter of a cell is looked at. A cell without a name or a value is
        // skipped and does not fail the request.
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // The list is empty for an unknown name and for a column that may not be written, so such
        // cells are passed over silently and the result can still be 0. A request may thus carry
        // its index cells along with the new values.
        for (const XML_TABLE_COLUMN *c : targets(columns, param->name, prefix)) {
            // Same instance rule as in read_columns. Writing "timeout" through the row of port 5
            // sets instance 0, and the change then shows in the rows of all the ports.
            int at = c->column == INSTANCE_ZERO ? 0 : instance;
            int rc = 0;
            if (c->kind == TEXT_CELL) {
                // The size passed includes the closing zero: "abc" is written with size 4.
                rc = DM_BufferSetByName(id, c->param, at, int(std::strlen(param->value) + 1), param->value, 0);
            } else {
                int64_t v = 0;
                // A text that is no number ends the request with -1 at this cell, and the cells
                // after it are not tried.
                if (safe_parse_number(param->value, &v, base) != 0)
                    return -1;
                rc = DM_IntSetByName(id, c->param, at, uint32_t(uint64_t(v)), 0);
            }
            if (rc != OK)
                return rc;
        }
    }
    return 0;
}

// Folds every lookup failure into 1, which the row functions hand on as "no such instance", apart
// from the -1 used for a bad index.
int find(const char *path, ENTITY_ID *id) { return DM_EntityFind(path, id) == OK ? 0 : 1; }

// The next row of a range base..base + count - 1: the base for no usable index, for one
// outside the range and after the last row.
int next_in_range(XML_ROW *request, const XML_TABLE_COLUMN *columns, int base, int count)
{
    int32_t index = 0;
    // With base 100 and count 16 the rows are 100 to 115: 114 moves to 115, while 115, 99 and an
    // unreadable index all go to 100. The bound is count - 1 because the last row has to wrap as
    // well.
    if (XML_FAMILY_Index(request, columns, &index) != 0 || index < base || index >= base + count - 1)
        return XML_FAMILY_SetIndex(request, base);
    return XML_FAMILY_SetIndex(request, index + 1);
}

// ---------------------------------------------------------------------------------------
// E1/T1 port group

const XML_TABLE_COLUMN group_columns[] = {
    {0, INDEX, INT_CELL, "genEquipInterfacesE1T1PortGroupId", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupLineCode", "", "line-code"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupExcessiveBERthreshold", "", "exber-threshold"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupSignalDegradeThreshold", "", "sd-threshold"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupLineCode1to8", "", "line-code-1-8"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupLineCode9to16", "", "line-code-9-16"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupLineCode17to24", "", "line-code-17-24"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1PortGroupLineCode25to32", "", "line-code-25-32"},
};
// Ties the index step, the row read and the columns together for the shared XML_FAMILY functions.
// GetNextRow and GetTable of a family pass only this record and have no logic of their own.
const XML_FAMILY group_family = {XML_E1T1_GROUP_NextIndex, XML_E1T1_GROUP_GetRow, group_columns};

int find_group(int32_t index, ENTITY_ID *id)
{
    char path[64];
    // Table rows count from 1 and the port-group instances in the path from 0, so row 1 is
    // "port-group[0]".
    std::snprintf(path, sizeof path, "/interfaces/pdh/port-group[%d]/", index - 1);
    return find(path, id);
}

// ---------------------------------------------------------------------------------------
// E1/T1 ports

const XML_TABLE_COLUMN port_columns[] = {
    {0, INDEX, INT_CELL, "ifIndex", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1Priority", "", "e1t1-priority"},
    {0, READ_ONLY, INT_CELL, "genEquipInterfacesE1T1CurrBER", "", "port-curr-ber"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1Loopback", "", "line-loopback"},
    {0, READ_ONLY, INT_CELL, "genEquipInterfacesE1T1AISSStatus", "", "ais-detection-status"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesE1T1CableLength", "", "cable-length"},
};
const XML_FAMILY port_family = {XML_E1T1_PORT_NextIndex, XML_E1T1_PORT_GetRow, port_columns};

// The E1/T1 rows' base and count: 0, or -1 when the platform cannot tell them.
int port_range(int *base, int *count)
{
    // Both values are initialised before either getter is called. A failure of one of them leaves
    // base and count untouched, so callers must not use them after -1.
    if (XML_TABLE_InitE1T1RowBase() != 0 || XML_TABLE_InitMaxPhysicalPorts() != 0)
        return -1;
    *base = XML_TABLE_GetE1T1RowBase();
    *count = XML_TABLE_GetMaxPhysicalPorts();
    return 0;
}

// The index of a request row in base..base + count - 1 and its port instance: 0, the index
// check's result, -1 outside the rows, 1 without the port.
int load_port(XML_ROW *request, int32_t *index, ENTITY_ID *id)
{
    int base = 0, count = 0;
    if (port_range(&base, &count) != 0)
        return -1;
    int rc = XML_FAMILY_Index(request, port_columns, index);
    if (rc != 0)
        return rc;
    if (*index < base || *index >= base + count)
        return -1;
    // The ports count from 1: with base 100, index 102 opens "e1t1-port[3]". The port is chosen by
    // this path, which is why the port rows are then read and written at parameter instance 0.
    char path[80];
    std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%d]/", *index - base + 1);
    return find(path, id);
}

// ---------------------------------------------------------------------------------------
// Pseudowire card

const char *const PWC = "/interfaces/pwc";
// The first column is a fixed one, so read_columns fills it and XML_PW_CARD_GetRow starts from an
// empty vector, unlike the families that put in their own index cell.
const XML_TABLE_COLUMN card_columns[] = {
    {0, SHOWS_ONE, INT_CELL, "genEquipInterfacesPWCardSlotNumber", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardExportClkSysRef", "", "export-clk-sys-ref"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardExportClkFrontPannel", "", "export-clk-front-panel"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardExportClkSysRefCrPort", "", "export-clk-sys-ref-cr-port"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardExportClkFrontPanelCrPort", "", "export-clk-front-panel-cr-port"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardFrontPanelClockSignalInput", "", "front-panel-clock-signal-input"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardFrontPanelClockSignalOutp", "", "front-panel-clock-signal-output"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardIpAddrUdpIpTraffic", "", "ip-addr-udpip-traffic"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardIpSubnetUdpIpTraffic", "", "ip-subnet-udpip-traffic"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardClkRecoveryMode", "", "clock-recovery"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardDifferentialClkFrequency", "", "differential-clock-freq"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesPWCardDifferentialClkSource", "", "differential-clock-source"},
};
const XML_FAMILY card_family = {XML_PW_CARD_NextIndex, XML_PW_CARD_GetRow, card_columns};

// The card and its row count: 0, 1 without the card, -1 for a branch the session cannot see,
// or the count's failure.
int load_card(ENTITY_ID *id, int *count)
{
    // The order decides the answer: a missing card gives 1 before its visibility is looked at, and
    // the count is asked only for a branch the session can see.
    if (find(PWC, id) != 0)
        return 1;
    if (XML_IsBranchEmpty(*id) == 1)
        return -1;
    // The number of rows is taken from the instances of this one parameter, which stands for all
    // the card's columns.
    return DM_GetNumOfInstnaces(*id, "export-clk-front-panel", count);
}

// ---------------------------------------------------------------------------------------
// STM-1 and its VCs

const char *const STM1 = "/interfaces/sdh/stm1/";
const XML_TABLE_COLUMN vc_columns[] = {
    {0, INDEX, INT_CELL, "ifIndex", "", ""},
    {0, INDEX, INT_CELL, "genEquipInterfacesSdhLpVcId", "", ""},
    {0, READ_ONLY, INT_CELL, "genEquipInterfacesSdhLpVcAIS", "", "ais-detection-status-on-vc"},
};
const XML_FAMILY vc_family = {XML_SDH_VC_NextIndex, XML_SDH_VC_GetRow, vc_columns};

const XML_TABLE_COLUMN sdh_columns[] = {
    {0, INDEX, INT_CELL, "ifIndex", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhMuteTx", "", "force-mute"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhClockSource", "", "clock-source"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhAISAdmin", "", "ais-vc-signaling-admin"},
    {0, PLAIN, TEXT_CELL, "genEquipInterfacesSdhTraceIdReceived", "", "received-trace-identifier"},
    {0, PLAIN, TEXT_CELL, "genEquipInterfacesSdhTraceIdTransmitted", "", "transmit-trace-identifier"},
    {0, PLAIN, TEXT_CELL, "genEquipInterfacesSdhTraceIdExpected", "", "expected-trace-identifier"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhTraceIdStringLength", "", "trace-identifier-string-length"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhExcessiveBer", "", "excessive-ber-threshold"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhSignalDegrade", "", "signal-degrade-threshold"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhLoopback", "", "line-loopback"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhClockSourceStatus", "", "clock-source-status"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhLineTxProtectionMode", "", "line-tx-protection-mode"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesSdhSyncVC", "", "sync-vc"},
};
const XML_FAMILY sdh_family = {XML_SDH_NextIndex, XML_SDH_GetRow, sdh_columns};

// The STM-1 instance and whether the module index holds an STM-1 module, found once.
std::mutex stm1_mutex;
// 0 means not looked up yet. This and stm1_module are filled together by load_stm1 and are touched
// only under stm1_mutex.
ENTITY_ID stm1_id = 0;
// -1 until the lookup; afterwards 1 with an STM-1 module. A failed query of the module index is
// kept as 0, the same as no module.
int stm1_module = -1;

// The STM-1 instance and the row base: 0, the instance's failure, -1 for a branch the
// session cannot see or without the base (with module, also without an STM-1 module).
int load_stm1(ENTITY_ID *id, int *base, bool module)
{
    if (XML_TABLE_InitStm1RowBase() != 0)
        return -1;
    *base = XML_TABLE_GetStm1RowBase();
    // Held to the end of the function, so two first callers cannot both run the lookup and none
    // can see the id without the module flag that belongs to it.
    std::lock_guard<std::mutex> hold(stm1_mutex);
    if (stm1_id == 0) {
        ENTITY_ID found = 0;
        int rc = DM_EntityFind(STM1, &found);
        if (rc != OK)
            return rc;
        if (XML_IsBranchEmpty(found) == 1)
            return -1;
        int flag = 0;
        stm1_module = MODULE_INDEX_HasType4(&flag) == 0 ? flag : 0;
        // Stored last, after every step that can return early. A failed lookup leaves 0 here, and
        // the next call tries again.
        stm1_id = found;
    }
    *id = stm1_id;
    // The module test stands outside the cached part because callers differ: the STM-1 row asks
    // for it, the VC rows do not. Both can share one lookup.
    return module && stm1_module != 1 ? -1 : 0;
}

// The two index cells: 0, -3 for a null one, -1 for a missing or misnamed one or no number.
int vc_index(XML_ROW *request, int32_t *ifindex, int32_t *vc)
{
    // Checks the cells first, so that a null index keeps its own result, -3. XML_SDH_VC_NextIndex
    // relies on it to start the walk at the first VC.
    int rc = XML_TABLE_CheckRowCells(request, vc_columns, 2);
    if (rc != 0)
        return rc;
    int64_t a = 0, b = 0;
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    if (first == nullptr || second == nullptr || safe_parse_number(first->value, &a, 10) != 0 ||
        safe_parse_number(second->value, &b, 10) != 0)
        return -1;
    *ifindex = int32_t(uint32_t(uint64_t(a)));
    *vc = int32_t(uint32_t(uint64_t(b)));
    return 0;
}

// The row is keyed by a pair, so both cells must be set at each step; the interface is cell 0 and
// the VC is cell 1.
int set_vc_index(XML_ROW *request, int32_t ifindex, int32_t vc)
{
    if (XML_FAMILY_SetIndex(request, ifindex) != 0)
        return -1;
    return XML_FAMILY_SetIndexCell(request, 1, int64_t(vc));
}

// ---------------------------------------------------------------------------------------
// Pseudowire TDM ports

const char *const TDM_PORTS = "/interfaces/pwc/tdm-ports";
// The table mixes three kinds of column: most have a value per port, "timeout" and "counter" have
// one value for all the ports, and the clock source's pseudowire id is shown as a fixed 1.
const XML_TABLE_COLUMN tdm_columns[] = {
    {0, INDEX, INT_CELL, "ifIndex", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsLineType", "", "line-type"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsLineCoding", "", "line-coding"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsAssigned", "", "assigned"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsChannelization", "", "channelization"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsTimingMode", "", "timing-mode"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsClockSourceRef", "", "clock-source-reference"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsClkSrcRefPort", "", "clock-source-ref-port"},
    {0, SHOWS_ONE, INT_CELL, "genEquipInterfacesServicesPWTDMPortsClkSrcPWId", "", ""},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsLoopback", "", "loopback"},
    {0, INSTANCE_ZERO, INT_CELL, "genEquipInterfacesServicesPWTDMPortsTimeout", "", "timeout"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsIdleCode", "", "idle-code"},
    {0, INSTANCE_ZERO, INT_CELL, "genEquipInterfacesServicesPWTDMPortsCounter", "", "counter"},
    {0, PLAIN, INT_CELL, "genEquipInterfacesServicesPWTDMPortsLineStatus", "", "line-status"},
};
const XML_FAMILY tdm_family = {XML_PW_TDM_PORTS_NextIndex, XML_PW_TDM_PORTS_GetRow, tdm_columns};

// The port's index and row: 0, the index check's result, -1 outside the rows or without the
// base, 1 without the ports' instance.
int load_tdm_port(XML_ROW *request, int32_t *index, int *port, ENTITY_ID *id)
{
    if (XML_TABLE_InitPwTdmRowBase() != 0)
        return -1;
    int base = XML_TABLE_GetPwTdmRowBase();
    int rc = XML_FAMILY_Index(request, tdm_columns, index);
    if (rc != 0)
        return rc;
    // The rows start at the base and the ports at 1. With base 200 and 16 ports, index 200 is port
    // 1, 215 is port 16, and 216 is refused.
    if (*index < base || *index >= base + XML_TABLE_GetPwTdmPortCount())
        return -1;
    *port = *index - base + 1;
    return find(TDM_PORTS, id);
}

// The index cells' values as one text.
std::string index_key(const XML_ROW *request, int cells)
{
    // Each value is closed by a line break so that neighbouring cells cannot run together: "1" and
    // "12" give another key than "11" and "2". A missing value counts as an empty text.
    std::string key;
    const XML_CELL *cell = request != nullptr ? request->cells : nullptr;
    for (int i = 0; i < cells && cell != nullptr; i++, cell = cell->next)
        key += std::string(cell->params != nullptr && cell->params->value != nullptr ? cell->params->value : "") + '\n';
    return key;
}

}  // namespace

// The request is the walk's cursor: next_index moves it in place and get_row reads the row it
// points at. With three VCs and a request at VC 2 the walk goes 3, 1, 2 and ends when 3 comes up
// again, so the rows come out in that order.
int XML_TDM_WalkTable(XML_ROW_FUNC next_index, XML_ROW_GET_FUNC get_row, int index_cells, XML_ROW *request,
                      XML_ROW **out)
{
    *out = nullptr;
    XML_ROW *last = nullptr;
    std::string first;
    // Bounds the walk in case next_index never returns to its first index. Reaching the bound is
    // no error: the rows gathered so far are returned with 0.
    constexpr int MAX_ROWS = 4096;
    for (int pass = 0; pass < MAX_ROWS; pass++) {
        int rc = next_index(request);
        if (rc != 0)
            return *out != nullptr ? 0 : rc;
        // Taken after the step, so the first key is the first row visited and not the index that
        // the caller sent.
        std::string key = index_key(request, index_cells);
        if (pass == 0)
            first = key;
        else if (key == first)
            break;
        XML_ROW *row = nullptr;
        if (get_row(request, &row) != 0) {
            // One failed row drops the whole table, and the rows already linked are freed here
            // because the caller gets none of them.
            XML_ROW_FreeList(*out);
            *out = nullptr;
            return -1;
        }
        // A result of 0 without a row means that this index has nothing to show, so the walk goes
        // on without linking anything.
        if (row == nullptr)
            continue;
        (last != nullptr ? last->next : *out) = row;
        last = row;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// E1/T1 port group

int XML_E1T1_GROUP_NextIndex(XML_ROW *request)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, group_columns, &index);
    // A null index (-3) is accepted as the start of a walk. Other failures are returned, and any
    // readable index leads to the only row, 1.
    if (rc != 0 && rc != -3)
        return rc;
    return XML_FAMILY_SetIndex(request, 1);
}

int XML_E1T1_GROUP_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, group_columns, &index);
    if (rc != 0)
        return rc;
    if (index != 1)
        return -1;
    ENTITY_ID id = 0;
    if (find_group(index, &id) != 0)
        return 1;
    std::vector<Cell> cells = {{group_columns[0].name, false, "1"}};
    read_columns(cells, group_columns, id, 0);
    return reply(cells, out);
}

int XML_E1T1_GROUP_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow(group_family, request, out);
}

int XML_E1T1_GROUP_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(group_family, request, out); }

int XML_E1T1_GROUP_SetRow(XML_ROW *request)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, group_columns, &index);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    // The group is looked up before the index is checked, so an index other than 1 gives 1 when it
    // has no such group and -1 when it has.
    if (find_group(index, &id) != 0)
        return 1;
    if (index != 1)
        return -1;
    // The E1/T1 families allow prefix matches and parse decimal numbers; the card, STM-1 and TDM
    // port families take exact names only and pass base 0 to the parser.
    return write_columns(request, group_columns, id, 0, true, 10);
}

// ---------------------------------------------------------------------------------------
// E1/T1 ports

int XML_E1T1_PORT_NextIndex(XML_ROW *request)
{
    int base = 0, count = 0;
    if (port_range(&base, &count) != 0)
        return -1;
    return next_in_range(request, port_columns, base, count);
}

int XML_E1T1_PORT_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t index = 0;
    ENTITY_ID id = 0;
    int rc = load_port(request, &index, &id);
    if (rc != 0)
        return rc;
    std::vector<Cell> cells = {{port_columns[0].name, false, std::to_string(index)}};
    read_columns(cells, port_columns, id, 0);
    return reply(cells, out);
}

int XML_E1T1_PORT_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow(port_family, request, out);
}

int XML_E1T1_PORT_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(port_family, request, out); }

int XML_E1T1_PORT_SetRow(XML_ROW *request)
{
    int32_t index = 0;
    ENTITY_ID id = 0;
    int rc = load_port(request, &index, &id);
    if (rc != 0)
        return rc;
    return write_columns(request, port_columns, id, 0, true, 10);
}

// ---------------------------------------------------------------------------------------
// Pseudowire card

int XML_PW_CARD_NextIndex(XML_ROW *request)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, card_columns, &index);
    // A null index goes to row 1 without touching the card. Whether the card exists is then found
    // out by the row read.
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    if (rc != 0)
        return -1;
    ENTITY_ID id = 0;
    int count = 0;
    if ((rc = load_card(&id, &count)) != 0)
        return rc;
    // With three rows 1 goes to 2, 2 to 3 and 3 back to 1. An index outside the rows starts again
    // at 1.
    return XML_FAMILY_SetIndex(request, index >= 1 && index < count ? index + 1 : 1);
}

int XML_PW_CARD_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, card_columns, &index);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    int count = 0;
    if ((rc = load_card(&id, &count)) != 0)
        return rc;
    // An index past the card's rows is no error here: the answer is 0 and the row stays null.
    if (index < 1 || index > count)
        return 0;
    std::vector<Cell> cells;
    // The columns are read at privilege 4 and not at the session's own. load_card has already
    // checked above, at the session's privilege, that the branch is visible. The restore must
    // follow on every path, so no return may be put between the two calls.
    DM_SetPrivilege(4);
    read_columns(cells, card_columns, id, index);
    DM_RestorePrivilege();
    return reply(cells, out);
}

int XML_PW_CARD_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow(card_family, request, out);
}

int XML_PW_CARD_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(card_family, request, out); }

int XML_PW_CARD_SetRow(XML_ROW *request)
{
    ENTITY_ID id = 0;
    // The request is tested here because this function does not read its index, and write_columns
    // goes straight to its cells. The values are written at instance 1.
    if (request == nullptr || find(PWC, &id) != 0)
        return 1;
    return write_columns(request, card_columns, id, 1, false, 0);
}

int XML_PW_CARD_CreateRow(XML_ROW *) { return 0; }

int XML_PW_CARD_DeleteRow(XML_ROW *) { return 0; }

// ---------------------------------------------------------------------------------------
// STM-1 low-order VCs

int XML_SDH_VC_NextIndex(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int base = 0;
    int rc = load_stm1(&id, &base, false);
    if (rc != 0)
        return rc;
    int32_t ifindex = 0, vc = 0;
    rc = vc_index(request, &ifindex, &vc);
    // A null index, an interface below the row base or a VC below 1 all start at the first pair,
    // the base with VC 1.
    if (rc == -3 || (rc == 0 && (ifindex < base || vc < 1)))
        return set_vc_index(request, base, 1);
    if (rc != 0)
        return rc;
    int count = 0;
    if ((rc = DM_GetNumOfInstnaces(id, "ais-detection-status-on-vc", &count)) != OK)
        return rc;
    // Only the VC moves, and the interface index stays as the request gave it. With a count of 63,
    // VC 62 goes to 63 and 63 goes back to 1.
    return set_vc_index(request, ifindex, vc >= count ? 1 : vc + 1);
}

int XML_SDH_VC_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    ENTITY_ID id = 0;
    int base = 0;
    int rc = load_stm1(&id, &base, false);
    if (rc != 0)
        return rc;
    int32_t ifindex = 0, vc = 0;
    if ((rc = vc_index(request, &ifindex, &vc)) != 0)
        return rc;
    int count = 0;
    if ((rc = DM_GetNumOfInstnaces(id, "ais-detection-status-on-vc", &count)) != OK)
        return rc;
    // A VC outside the instances gives 0 and no row, so with a count of 0 a table walk ends empty
    // and without an error.
    if (vc < 1 || vc > count)
        return 0;
    return reply({{vc_columns[0].name, false, std::to_string(ifindex)},
                  {vc_columns[1].name, false, std::to_string(vc)},
                  int_value(vc_columns[2].name, id, vc_columns[2].param, vc)},
                 out);
}

int XML_SDH_VC_GetNextRow(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetNextRow(vc_family, request, out); }

int XML_SDH_VC_GetTable(XML_ROW *request, XML_ROW **out)
{
    // Two index cells must be compared here. The interface index is the same on every step, so
    // comparing it alone would end the walk after its first row.
    return XML_TDM_WalkTable(XML_SDH_VC_NextIndex, XML_SDH_VC_GetRow, 2, request, out);
}

// ---------------------------------------------------------------------------------------
// STM-1

int XML_SDH_NextIndex(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int base = 0;
    int rc = load_stm1(&id, &base, true);
    if (rc != 0)
        return rc;
    int32_t index = 0;
    rc = XML_FAMILY_Index(request, sdh_columns, &index);
    // There is a single row, so an index at or above the base is left as it is and answered with
    // 0; only a null or lower index is moved to the base.
    if (rc == -3 || (rc == 0 && index < base))
        return XML_FAMILY_SetIndex(request, base);
    return rc;
}

int XML_SDH_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    ENTITY_ID id = 0;
    int base = 0;
    int rc = load_stm1(&id, &base, true);
    if (rc != 0)
        return rc;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, sdh_columns, &index)) != 0)
        return rc;
    if (index < base)
        return 0;
    // The row carries the base even when the request held a higher index, so the one STM-1
    // interface shows the same index in every answer.
    std::vector<Cell> cells = {{sdh_columns[0].name, false, std::to_string(base)}};
    read_columns(cells, sdh_columns, id, 1);
    return reply(cells, out);
}

int XML_SDH_GetNextRow(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetNextRow(sdh_family, request, out); }

int XML_SDH_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(sdh_family, request, out); }

int XML_SDH_SetRow(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int base = 0;
    int rc = load_stm1(&id, &base, true);
    if (rc != 0)
        return rc;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, sdh_columns, &index)) != 0)
        return rc;
    // An index below the base answers 0 and nothing is written.
    if (index < base)
        return 0;
    return write_columns(request, sdh_columns, id, 1, false, 0);
}

// ---------------------------------------------------------------------------------------
// Pseudowire TDM ports

int XML_PW_TDM_PORTS_NextIndex(XML_ROW *request)
{
    if (XML_TABLE_InitPwTdmRowBase() != 0)
        return -1;
    return next_in_range(request, tdm_columns, XML_TABLE_GetPwTdmRowBase(), XML_TABLE_GetPwTdmPortCount());
}

int XML_PW_TDM_PORTS_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t index = 0;
    int port = 0;
    ENTITY_ID id = 0;
    int rc = load_tdm_port(request, &index, &port, &id);
    if (rc != 0)
        return rc;
    if (XML_IsBranchEmpty(id) == 1)
        return -1;
    int count = 0;
    // The count itself is not used further; the call serves as a check, and its failure ends the
    // read before any column is fetched.
    if ((rc = DM_GetNumOfInstnaces(id, "line-type", &count)) != OK)
        return rc;
    std::vector<Cell> cells = {{tdm_columns[0].name, false, std::to_string(index)}};
    read_columns(cells, tdm_columns, id, port);
    return reply(cells, out);
}

int XML_PW_TDM_PORTS_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow(tdm_family, request, out);
}

int XML_PW_TDM_PORTS_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable(tdm_family, request, out);
}

int XML_PW_TDM_PORTS_SetRow(XML_ROW *request)
{
    int32_t index = 0;
    int port = 0;
    ENTITY_ID id = 0;
    int rc = load_tdm_port(request, &index, &port, &id);
    if (rc != 0)
        return rc;
    int count = 0;
    // Here too only the result of the call matters: when the instances cannot be counted, the
    // request ends before its first write.
    if ((rc = DM_GetNumOfInstnaces(id, "line-coding", &count)) != OK)
        return rc;
    return write_columns(request, tdm_columns, id, port, false, 0);
}
