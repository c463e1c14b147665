// The radio port's traffic manager as sixteen row tables: classification, marker, policers,
// queues, scheduler, shaper and WRED. A row is position i of the traffic manager's indexed
// parameters; every column is one parameter at i. Whether the session may read or change a
// table is asked of the table's own show and configuration commands; the parameters are
// then read and written at privilege 4, their own hooks checking every value. The MAC and
// UDP tables have free entries (usage 0): get-row skips them, create-row fills one and
// delete-row empties it through the table's remove command.
#include "xml_app/xml_families.h"

#include "engine/command.h"
#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml_app/xml_bridge_rows.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char *const TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// What a column is and how set-row and create-row treat it.
enum Kind {
    INDEX,       // the position
    INT,         // an integer parameter
    MAC_TEXT,    // the MAC table's address, read and written in its text form
    PDU_TEXT,    // the known PDUs' fixed address: read only, a set-row cell refused
    MAX_DROP,    // a WRED max drop, read and written as its viewer's percentage text
    USAGE,       // the UDP entry's usage: read only, a set-row cell refused
    ROW_STATUS,  // 1 on every used row; a set-row cell refused
    READ_ONLY,   // the marker's CoS, which a set-row never writes
};

constexpr int MAX_COLUMNS = 10, TEXT_SIZE = 50;

struct Table {
    const char *count_param;  // its instance count is the row count
    const char *show, *config;  // the table's commands on the traffic manager
    XML_TABLE_COLUMN columns[MAX_COLUMNS];  // ended by a column without name
    // The tables with free entries: the usage, the classifier's validity of an entry
    // (create-row makes the entry valid) and the command whose "remove %d" empties one.
    const char *usage = nullptr, *validity = nullptr, *remove = nullptr;
};

#define COL(KIND, NAME, PARAM) {0, 0, KIND, NAME, TM, PARAM}
#define END {0, 0, 0, nullptr, nullptr, nullptr}
#define E "genEquipEthernetSwitchEtm"

const Table cos_to_queue = {
    "class-cos-to-queue-table-queue", "show-classifier-cos-to-queue-tbl", "classifier-cos-to-queue-tbl",
    {COL(INDEX, E "ClassifierByCosToQueueIndex", nullptr),
     COL(INT, E "ClassifierByCosToQueueValue", "class-cos-to-queue-table-queue"), END}};
const Table dscp = {
    "class-hier3-reg-prio-by-dscp-table-cos", "show-classifier-hier3-reg-prio-by-dscp-tbl",
    "classifier-hier3-reg-prio-by-dscp-tbl",
    {COL(INDEX, E "ClassifierByDscpValue", nullptr),
     COL(INT, E "ClassifierByDscpCos", "class-hier3-reg-prio-by-dscp-table-cos"),
     COL(INT, E "ClassifierByDscpColor", "class-hier3-reg-prio-by-dscp-table-color"), END}};
const Table known_pdu = {
    "class-hier1-qos-by-known-pdu-table-mac", "show-classifier-hier1-qos-by-known-pdus-tbl",
    "classifier-hier1-qos-by-known-pdus-tbl",
    {COL(INDEX, E "ClassifierByKnownPduMacIndex", nullptr),
     COL(PDU_TEXT, E "ClassifierByKnownPduMacAddress", "class-hier1-qos-by-known-pdu-table-mac"),
     COL(INT, E "ClassifierByKnownPduMacCos", "class-hier1-qos-by-known-pdu-table-cos"),
     COL(INT, E "ClassifierByKnownPduMacColor", "class-hier1-qos-by-known-pdu-table-color"),
     COL(INT, E "ClassifierByKnownPduMacValidity", "class-hier1-qos-by-known-pdu-table-validity"), END}};
const Table mac = {
    "class-hier1-qos-by-mac-table-mac-address", "show-classifier-hier1-qos-by-mac-tbl",
    "classifier-hier1-qos-by-mac-tbl",
    {COL(INDEX, E "ClassifierByMacIndex", nullptr),
     COL(MAC_TEXT, E "ClassifierByMacValue", "class-hier1-qos-by-mac-table-mac-address"),
     COL(INT, E "ClassifierByMacCos", "class-hier1-qos-by-mac-table-cos"),
     COL(INT, E "ClassifierByMacColor", "class-hier1-qos-by-mac-table-color"),
     COL(ROW_STATUS, E "ClassifierByMacRowStatus", nullptr), END},
    "class-hier1-qos-by-mac-table-usage", "class-hier1-qos-by-mac-table-validity", "classifier-hier1-qos-by-mac-tbl"};
const Table mpls = {
    "class-hier3-reg-prio-by-mpls-table-cos", "show-classifier-hier3-reg-prio-by-mpls-tbl",
    "classifier-hier3-reg-prio-by-mpls-tbl",
    {COL(INDEX, E "ClassifierByMplsExpValue", nullptr),
     COL(INT, E "ClassifierByMplsExpCos", "class-hier3-reg-prio-by-mpls-table-cos"),
     COL(INT, E "ClassifierByMplsExpColor", "class-hier3-reg-prio-by-mpls-table-color"), END}};
const Table vlan_pbits = {
    "class-hier3-reg-prio-by-vlan-table-priority", "show-classifier-hier3-reg-prio-by-vlan-pbits-tbl",
    "classifier-hier3-reg-prio-by-vlan-pbits-tbl",
    {COL(INDEX, E "ClassifierByVlanPbitsVlanIndex", nullptr),
     COL(INT, E "ClassifierByVlanPbitsVlanPriority", "class-hier3-reg-prio-by-vlan-table-priority"),
     COL(INT, E "ClassifierByVlanPbitsVlanDei", "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit"),
     COL(INT, E "ClassifierByVlanPbitsVlanCos", "class-hier3-reg-prio-by-vlan-table-cos"),
     COL(INT, E "ClassifierByVlanPbitsVlanColor", "class-hier3-reg-prio-by-vlan-table-color"), END}};
const Table service = {
    "class-hier2-qos-by-serviceid-table-color", "show-classifier-hier2-serviceid-mapping-tbl",
    "classifier-hier2-serviceid-mapping-tbl",
    {COL(INDEX, E "ClassifierByServiceIndex", nullptr),
     COL(INT, E "ClassifierByServiceCos", "class-hier2-qos-by-serviceid-table-cos"),
     COL(INT, E "ClassifierByServiceColor", "class-hier2-qos-by-serviceid-table-color"),
     COL(INT, E "ClassifierByServiceUsage", "class-hier2-qos-by-serviceid-table-validity"), END}};
// Source and destination port, CoS and colour each a column of its own; the "Validity" the
// front ends show is the entry's usage (which ports are in use), as on the UDP page.
const Table udp = {
    "class-hier1-qos-by-udp-ports-table-source-port", "show-classifier-hier1-qos-by-udp-ports-tbl",
    "classifier-hier1-qos-by-udp-ports-tbl",
    {COL(INDEX, E "ClassifierByUdpPortIndex", nullptr),
     COL(INT, E "ClassifierByUdpPortSrcPort", "class-hier1-qos-by-udp-ports-table-source-port"),
     COL(INT, E "ClassifierByUdpPortDestPort", "class-hier1-qos-by-udp-ports-table-dest-port"),
     COL(INT, E "ClassifierByUdpPortCos", "class-hier1-qos-by-udp-ports-table-cos"),
     COL(INT, E "ClassifierByUdpPortColor", "class-hier1-qos-by-udp-ports-table-color"),
     COL(USAGE, E "ClassifierByUdpPortValidity", "class-hier1-qos-by-udp-ports-table-usage"),
     COL(ROW_STATUS, E "ClassifierByUdpPortRowStatus", nullptr), END},
    "class-hier1-qos-by-udp-ports-table-usage", "class-hier1-qos-by-udp-ports-table-validity",
    "classifier-hier1-qos-by-udp-ports-tbl"};
const Table vlan_service = {
    "class-vlan-to-serviceid-table-serviceid", "show-classifier-vlan-to-serviceid-tbl",
    "classifier-vlan-to-serviceid-tbl",
    {COL(INDEX, E "ClassifierByServiceVlanidToServiceIndex", nullptr),
     COL(INT, E "ClassifierByFlowsVlanidToServiceValue", "class-vlan-to-serviceid-table-serviceid"), END}};
// No index column: the first cell carries the position in a request and the CoS in a row.
const Table marker = {
    "modifier-cos-color-to-pbit-table-priority", "show-modifier-vlan-pbits-remarking-tbl",
    "modifier-vlan-pbits-remarking-tbl",
    {COL(READ_ONLY, E "MarkerCoS", "modifier-cos-color-to-pbit-table-cos"),
     COL(INT, E "MarkerColor", "modifier-cos-color-to-pbit-table-color"),
     COL(INT, E "MarkerPbit", "modifier-cos-color-to-pbit-table-priority"),
     COL(INT, E "MarkerCfi", "modifier-cos-color-to-pbit-table-dei-cfi-bit"), END}};
const Table policer = {
    "policer-cfg-table-color-mode", "show-policer-configuration-tbl", "policer-configuration-tbl",
    {COL(INDEX, E "PolicerConfigIndex", nullptr), COL(INT, E "PolicerConfigAdmin", "policer-cfg-table-admin"),
     COL(INT, E "PolicerConfigColorAware", "policer-cfg-table-color-mode"),
     COL(INT, E "PolicerConfigCir", "policer-cfg-table-cir"), COL(INT, E "PolicerConfigCbs", "policer-cfg-table-cbs"),
     COL(INT, E "PolicerConfigEbs", "policer-cfg-table-ebs"), COL(INT, E "PolicerConfigEir", "policer-cfg-table-eir"),
     COL(INT, E "PolicerConfigCoupling", "policer-cfg-table-coupling-admin"),
     COL(INT, E "PolicerConfigLineComp", "policer-cfg-table-line-compensation"), END}};
const Table queues = {
    "queues-queue-size-size", "show-queues-queue-size-tbl", "queues-queue-size-tbl",
    {COL(INDEX, E "QueuesIndex", nullptr), COL(INT, E "QueuesSize", "queues-queue-size-size"), END}};
const Table scheduler = {
    "scheduler-cfg-table-priority", "show-scheduler-configuration-tbl", "scheduler-configuration-tbl",
    {COL(INDEX, E "SchedulerConfigQueueIndex", nullptr),
     COL(INT, E "SchedulerConfigPriority", "scheduler-cfg-table-priority"),
     COL(INT, E "SchedulerConfigWeight", "scheduler-cfg-table-weight"), END}};
const Table service_policer = {
    "class-serviceid-to-policer-table-policer-per-cos", "show-classifier-serviceid-to-policer-tbl",
    "classifier-serviceid-to-policer-tbl",
    {COL(INDEX, E "ServiceToPolicerIndex", nullptr),
     COL(INT, E "ServiceToPolicerValue", "class-serviceid-to-policer-table-policer"),
     COL(INT, E "ServiceToPolicerPerCosOption", "class-serviceid-to-policer-table-policer-per-cos"), END}};
const Table shaper = {
    "shaper-cfg-table-admin", "show-shaper-configuration-tbl", "shaper-configuration-tbl",
    {COL(INDEX, E "ShaperConfigIndex", nullptr), COL(INT, E "ShaperConfigAdmin", "shaper-cfg-table-admin"),
     COL(INT, E "ShaperConfigCir", "shaper-cfg-table-cir"), COL(INT, E "ShaperConfigCbs", "shaper-cfg-table-cbs"),
     COL(INT, E "ShaperConfigLineComp", "shaper-cfg-table-line-compensation"), END}};
const Table wred = {
    "wred-drop-curve-table-green-low-threshold", "show-wred-thresholds-tbl", "wred-thresholds-tbl",
    {COL(INDEX, E "WredQueuesIndex", nullptr),
     COL(INT, E "WredThresholdsGreenThLow", "wred-drop-curve-table-green-low-threshold"),
     COL(INT, E "WredThresholdsGreenThHigh", "wred-drop-curve-table-green-high-threshold"),
     COL(INT, E "WredThresholdsYellowThLow", "wred-drop-curve-table-yellow-low-threshold"),
     COL(INT, E "WredThresholdsYellowThHigh", "wred-drop-curve-table-yellow-high-threshold"),
     COL(MAX_DROP, E "WredThresholdsGreenMaxDrop", "wred-drop-curve-table-green-max-drop"),
     COL(MAX_DROP, E "WredThresholdsYellowMaxDrop", "wred-drop-curve-table-yellow-max-drop"), END}};

#undef COL
#undef END
#undef E

// Changes of one table's rows are serialised: create-row's check of a free entry and its
// writes must not interleave with another client's.
std::mutex change_mutex;

// The traffic manager, resolved on every call: 0, or 1 when it is not on the unit.
int resolve(ENTITY_ID *id) { return DM_EntityFind(TM, id) == OK ? 0 : 1; }

// The position in the request's first cell: 0, or -1 for a text that is no number.
int position(const XML_ROW *request, int32_t *i)
{
    int64_t v = 0;
    if (safe_parse_number(request->cells->params->value, &v, 10) != 0)
        return -1;
    *i = int32_t(uint32_t(uint64_t(v)));
    return 0;
}

// What the checks of every operation found.
struct Row {
    ENTITY_ID id = 0;
    int count = 0;
    int32_t i = 0;
    bool in_range() const { return i >= 1 && i <= count; }
};

// The index cell, the instance and (for reads) its visibility, the right to run command
// (when given), the row count and the position, in the order the operation asks for them.
int check(const Table &t, const XML_ROW *request, const char *command, bool visible, Row *r)
{
    int rc = XML_TABLE_CheckRowCells(request, t.columns, 1);
    if (rc != 0)
        return rc;
    if (resolve(&r->id) != 0)
        return 1;
    if (visible && XML_IsBranchEmpty(r->id) == 1)
        return -1;
    if (command != nullptr && XML_CanSet(r->id, command) != 1)
        return -1;
    if ((rc = DM_GetNumOfInstnaces(r->id, t.count_param, &r->count)) != OK)
        return rc;
    return position(request, &r->i);
}

// A parameter's text form at i; false when it cannot be read.
bool read_text(ENTITY_ID id, const char *param, int i, std::string *text)
{
    char buf[TEXT_SIZE] = {};
    if (DM_GetParamByName(id, param, i, sizeof buf - 1, buf, DO_DEF) != OK)
        return false;
    *text = buf;
    return true;
}

// The row at i, read at privilege 4 by the caller; a read that fails gives a null cell.
XML_ROW *build_row(const Table &t, ENTITY_ID id, int32_t i)
{
    XML_ROW *row = XML_FAMILY_NewRow();
    bool ok = row != nullptr;
    for (const XML_TABLE_COLUMN *c = t.columns; ok && c->name != nullptr; c++) {
        std::string text;
        bool have = true;
        switch (c->kind) {
        case INDEX: text = std::to_string(i); break;
        case ROW_STATUS: text = "1"; break;
        case MAC_TEXT:
        case PDU_TEXT: have = read_text(id, c->param, i, &text); break;
        case MAX_DROP: {
            // The viewer's percentage: the decimal number the text begins with.
            std::string shown;
            have = read_text(id, c->param, i, &shown) && shown[0] >= '0' && shown[0] <= '9';
            if (have)
                text = std::to_string(std::strtol(shown.c_str(), nullptr, 10));
            break;
        }
        default: {
            uint32_t v = 0;
            have = DM_IntGetByName(id, c->param, i, &v, DO_DEF) == OK;
            text = std::to_string(int32_t(v));
        }
        }
        ok = XML_FAMILY_AddCell(row, c->name, have ? text.c_str() : nullptr) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return nullptr;
    }
    return row;
}

// One request cell written to its column at i: 0, or the refusal or failure.
int write_cell(ENTITY_ID id, const XML_TABLE_COLUMN &c, int32_t i, const char *value)
{
    switch (c.kind) {
    case INT:
    case MAX_DROP: {
        int64_t v = 0;
        int rc = safe_parse_number(value, &v, 0);
        if (rc != 0)
            return rc;
        if (v < INT32_MIN || v > int64_t(UINT32_MAX))
            return -1;
        XML_BRIDGE_Raised raised;
        if (c.kind == INT)
            return DM_IntSetByName(id, c.param, i, uint32_t(v), DO_DEF);
        // The percentage as the viewer reads it, printed from what was parsed.
        std::string text = std::to_string(v);
        return DM_SetParamByName(id, c.param, i, int(text.size() + 1), text.c_str(), DO_DEF);
    }
    case MAC_TEXT: {
        XML_BRIDGE_Raised raised;
        return DM_SetParamByName(id, c.param, i, int(std::strlen(value) + 1), value, DO_DEF);
    }
    default: return -1;  // the known PDUs' address, the usage, the row status
    }
}

// The request's cells in order, each that has a name and a value written to the column of
// that exact name among those after the first (which is never written). Only the columns
// for which take() holds are written, others skipped. The first failure ends the walk and is
// the result; the cells before it stay written.
template <class Take> int write_cells(const Table &t, const XML_ROW *request, ENTITY_ID id, int32_t i, Take take)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        if (p == nullptr || p->name == nullptr || p->value == nullptr)
            continue;
        for (const XML_TABLE_COLUMN *c = t.columns + 1; c->name != nullptr; c++) {
            if (std::strcmp(c->name, p->name) != 0 || !take(*c))
                continue;
            int rc = write_cell(id, *c, i, p->value);
            if (rc != 0)
                return rc;
            break;
        }
    }
    return 0;
}

// The entry's usage at i, at privilege 4 by the caller: 0, or -1 when it cannot be read.
int read_usage(const Table &t, ENTITY_ID id, int32_t i, uint32_t *usage)
{
    return DM_IntGetByName(id, t.usage, i, usage, DO_DEF) == OK ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// The operations

int next_index(const Table &t, XML_ROW *request)
{
    ENTITY_ID id = 0;
    if (resolve(&id) != 0)
        return 1;
    if (XML_IsBranchEmpty(id) == 1)
        return -1;
    int count = 0;
    int rc = DM_GetNumOfInstnaces(id, t.count_param, &count);
    if (rc != OK)
        return rc;
    rc = XML_TABLE_CheckRowCells(request, t.columns, 1);
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    int32_t i = 0;
    if (rc != 0 || (rc = position(request, &i)) != 0)
        return rc;
    return XML_FAMILY_SetIndex(request, i > 0 && i < count ? i + 1 : 1);
}

// The row at the request's position. A free entry gives the next used one, with its own
// position, or (exact) no row.
int get_row(const Table &t, XML_ROW *request, XML_ROW **reply, bool exact = false)
{
    *reply = nullptr;
    Row r;
    int rc = check(t, request, nullptr, true, &r);
    if (rc != 0 || !r.in_range())
        return rc;
    if (XML_CanSet(r.id, t.show) != 1)
        return -1;
    XML_BRIDGE_Raised raised;
    for (uint32_t usage = 0; t.usage != nullptr; r.i++) {
        if (r.i > r.count)
            return 0;
        if (read_usage(t, r.id, r.i, &usage) != 0)
            return -1;
        if (usage != 0)
            break;
        if (exact)
            return 0;
    }
    *reply = build_row(t, r.id, r.i);
    return *reply != nullptr ? 0 : -1;
}

int set_row(const Table &t, XML_ROW *request)
{
    std::lock_guard<std::mutex> hold(change_mutex);
    Row r;
    int rc = check(t, request, t.config, false, &r);
    if (rc != 0 || !r.in_range())
        return rc;
    return write_cells(t, request, r.id, r.i, [](const XML_TABLE_COLUMN &) { return true; });
}

int create_row(const Table &t, XML_ROW *request)
{
    if (t.usage == nullptr)
        return 0;  // a table of fixed rows
    std::lock_guard<std::mutex> hold(change_mutex);
    Row r;
    int rc = check(t, request, t.config, false, &r);
    if (rc != 0 || !r.in_range())
        return rc;
    uint32_t usage = 0;
    {
        XML_BRIDGE_Raised raised;
        if (read_usage(t, r.id, r.i, &usage) != 0 || usage != 0)
            return -1;
    }
    // The entry's values; its usage, validity and row status are the create's own.
    if ((rc = write_cells(t, request, r.id, r.i,
                          [](const XML_TABLE_COLUMN &c) { return c.kind == INT || c.kind == MAC_TEXT; })) != 0)
        return rc;
    // Valid and in use as the table's set command leaves an entry: a MAC entry valid (1)
    // and in use (3); a UDP entry valid and in use for the ports the request gave (1 the
    // source, 2 the destination, 3 both or neither named).
    uint32_t validity = 1;
    usage = 3;
    if (&t == &udp) {
        auto given = [&](int column) {
            const XML_PARAM *p = XML_BRIDGE_Cell(request, t.columns[column].name);
            return p != nullptr ? 1u : 0u;
        };
        usage = validity = given(1) | given(2) << 1;
        if (usage == 0)
            usage = validity = 3;
    }
    XML_BRIDGE_Raised raised;
    if ((rc = DM_IntSetByName(r.id, t.validity, r.i, validity, DO_DEF)) != OK)
        return rc;
    return DM_IntSetByName(r.id, t.usage, r.i, usage, DO_DEF);
}

int delete_row(const Table &t, XML_ROW *request)
{
    if (t.usage == nullptr)
        return 0;  // a table of fixed rows
    std::lock_guard<std::mutex> hold(change_mutex);
    Row r;
    int rc = check(t, request, nullptr, false, &r);
    if (rc != 0 || !r.in_range())
        return rc;
    if (XML_CanSet(r.id, t.config) != 1)
        return -1;
    // The line's one variable word is the position, printed from the parsed number.
    char line[96];
    std::snprintf(line, sizeof line, "%s remove %d", t.remove, int(r.i));
    std::string path = std::string(TM) + "/" + t.remove;
    XML_BRIDGE_Raised raised;
    uint32_t usage = 0;
    if (read_usage(t, r.id, r.i, &usage) != 0 || usage == 0)
        return -1;
    return CMD_ExecCommand(0, path.c_str(), line);
}

}  // namespace

#define XML_TM_DEFINE(P, TABLE)                                                                               \
    int P##_NextIndex(XML_ROW *request) { return next_index(TABLE, request); }                                \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(TABLE, request, reply); }              \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply)                                                     \
    {                                                                                                         \
        return XML_FAMILY_GetNextRow({P##_NextIndex, P##_GetRow, TABLE.columns}, request, reply);             \
    }                                                                                                         \
    /* The whole table lists each used entry once: at its own position. */                                  \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply)                                                       \
    {                                                                                                         \
        auto exact = [](XML_ROW *row, XML_ROW **out) { return get_row(TABLE, row, out, true); };            \
        return XML_FAMILY_GetTable({P##_NextIndex, exact, TABLE.columns}, request, reply);                    \
    }                                                                                                         \
    int P##_SetRow(XML_ROW *request) { return set_row(TABLE, request); }                                      \
    int P##_CreateRow(XML_ROW *request) { return create_row(TABLE, request); }                                \
    int P##_DeleteRow(XML_ROW *request) { return delete_row(TABLE, request); }

XML_TM_DEFINE(XML_TM_COS_TO_QUEUE, cos_to_queue)
XML_TM_DEFINE(XML_TM_DSCP, dscp)
XML_TM_DEFINE(XML_TM_KNOWN_PDU, known_pdu)
XML_TM_DEFINE(XML_TM_MAC, mac)
XML_TM_DEFINE(XML_TM_MPLS, mpls)
XML_TM_DEFINE(XML_TM_VLAN_PBITS, vlan_pbits)
XML_TM_DEFINE(XML_TM_SERVICE, service)
XML_TM_DEFINE(XML_TM_UDP, udp)
XML_TM_DEFINE(XML_TM_VLAN_SERVICE, vlan_service)
XML_TM_DEFINE(XML_TM_MARKER, marker)
XML_TM_DEFINE(XML_TM_POLICER, policer)
XML_TM_DEFINE(XML_TM_QUEUES, queues)
XML_TM_DEFINE(XML_TM_SCHEDULER, scheduler)
XML_TM_DEFINE(XML_TM_SERVICE_POLICER, service_policer)
XML_TM_DEFINE(XML_TM_SHAPER, shaper)
XML_TM_DEFINE(XML_TM_WRED, wred)
