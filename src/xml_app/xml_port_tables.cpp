// The row families of one row per bridge port, indexed by interface number: the
// ports' QoS, spanning-tree and Ethernet interface settings (parameters written
// directly at the session privilege, so the engine's checks decide) and the
// VLAN priority-bit remapping (one row per port and priority, changed through
// the port's command). The walk follows the ascending bridge port list and ends
// after the last port.
#include "xml_app/xml_bridge_tables.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/command.h"
#include "engine/entity.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "xml/module_index.h"
#include "xml_app/xml_bridge_rows.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_menu.h"
#include "xml_app/xml_rights.h"
#include "xml_entity/xml_port_lists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
std::string num(int64_t v) { return std::to_string(v); }

// The first two steer the end of the port walk, where the card's port follows LAG port 3. The last
// is the highest interface number for which remap rows are shown or stepped through.
constexpr int32_t LAG3_IFNUM = 5103, PW_ETH_IFNUM = 5201, REMAP_IFNUM_MAX = 5110;
// TEXT_SIZE counts the terminator, so reads ask for one byte less. MAC_SIZE does not, so its
// buffer is declared one byte larger.
constexpr int TEXT_SIZE = 3944, MAC_SIZE = 20;
constexpr uint32_t PW_BOARD_TYPE = 16;

// The card's Ethernet port is a row once the card is fitted and its port is on
// the unit.
bool pw_port_present()
{
    ENTITY_ID board = 0, port = 0;
    uint32_t type = 0;
    XML_BRIDGE_Raised raised;
    // The order matters: the type is read from the board found first, and the port is looked up
    // only once the type fits. Any failed step means no row.
    return DM_EntityFind("platform/daughter-board", &board) == OK &&
           DM_IntGetByName(board, "board-type", 0, &type, DO_DEF) == OK && type == PW_BOARD_TYPE &&
           DM_EntityFind("/interfaces/pwc/eth-port-pwc", &port) == OK;
}

// Fits XML_PORT_RESOLVE, so the walk and the row lookup apply one and the same filter. It gives 0
// with the instance, 1 for a port to pass over, or a negative error.
int traffic_port(int32_t ifnum, ENTITY_ID *instance)
{
    return XML_PORT_Instance(XML_ETH_PortIdToIndex(ifnum), true, instance);
}
// The same for the interface table, which also takes ports that carry no traffic and leaves out
// only those whose branch is empty.
int visible_port(int32_t ifnum, ENTITY_ID *instance)
{
    return XML_PORT_Instance(XML_ETH_PortIdToIndex(ifnum), false, instance);
}

// Decides what set_cells does with a column: INT is written as a number, TEXT goes to the table's
// own writer, NONE is never written.
enum Kind { INT, TEXT, NONE };

// The request's interface number and, by resolve, its port's instance: 0 with
// found false when the port has none (or is not a bridge port).
int port_row(XML_ROW *request, const XML_TABLE_COLUMN *columns, XML_PORT_RESOLVE resolve, int32_t *ifnum,
             ENTITY_ID *instance, bool *found)
{
    *found = false;
    // A null index is an error here, unlike in walk_next_index, because a single row cannot be
    // read or written without its number.
    int rc = XML_FAMILY_Index(request, columns, ifnum);
    if (rc != 0)
        return rc;
    rc = resolve(*ifnum, instance);
    // Only negative results are failures. A result of 1 becomes found = false with return 0, which
    // callers answer with an empty reply or no change.
    if (rc < 0)
        return rc;
    *found = rc == 0;
    return 0;
}

// next-index over the walk: a null index walks from the first port.
int walk_next_index(XML_ROW *request, const XML_TABLE_COLUMN *columns, XML_PORT_RESOLVE resolve, bool with_pw)
{
    int32_t ifnum = 0;
    int rc = XML_FAMILY_Index(request, columns, &ifnum);
    // -3 stands for a null index. Zero tells XML_PORT_Walk to start at the first port.
    if (rc == -3)
        ifnum = 0;
    else if (rc != 0)
        return rc;
    int32_t next = 0;
    if ((rc = XML_PORT_Walk(ifnum, resolve, with_pw, &next)) != 0)
        return rc;
    // The answer goes back in the request itself, whose index cell is overwritten with the next
    // interface number.
    return XML_FAMILY_SetIndex(request, next);
}

// Writes each cell named exactly like a writable column, in request order: int
// cells as numbers of any base, text cells by write_text. The first failure;
// earlier cells stay.
template <class WriteText> int set_cells(const XML_ROW *request, const XML_TABLE_COLUMN *columns, int count,
                                         ENTITY_ID instance, ENTITY_ID (*instance_of)(int column, ENTITY_ID port),
                                         WriteText write_text)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        // A cell without a name or a value is passed over and is not an error.
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // Starts at 1, so the index column is never written.
        for (int c = 1; c < count; c++) {
            const XML_TABLE_COLUMN &col = columns[c];
            if (std::strcmp(param->name, col.name) != 0)
                continue;
            // A known column that cannot be written is ignored without an error, so a row that was
            // read can be sent back whole.
            if (col.kind == NONE)
                break;
            int rc = 0;
            if (col.kind == TEXT) {
                rc = write_text(instance, col, param->value);
            } else {
                int64_t value = 0;
                // A value that is no number ends the whole row with -1. Cells written before it
                // keep their new values.
                if (XML_BRIDGE_Number(param->value, 0, &value) != 0)
                    return -1;
                // The cast keeps the low 32 bits, so -1 is stored as 4294967295; read_int casts
                // back and shows -1 again. The entity is asked for by column, since the clock
                // source does not belong to the port.
                rc = DM_IntSetByName(instance_of(c, instance), col.param, 0, uint32_t(value), DO_DEF);
            }
            if (rc != 0)
                return rc;
            break;
        }
    }
    // Also reached when no cell matched a column: unknown names are not reported.
    return 0;
}
// For tables whose columns all belong to the port itself.
ENTITY_ID same_instance(int, ENTITY_ID port) { return port; }

// get-row of a traffic port's table: the cells of its instance by cells(ifnum,
// instance).
template <class Cells>
int traffic_get_row(const XML_TABLE_COLUMN *columns, XML_ROW *request, XML_ROW **reply, Cells cells)
{
    *reply = nullptr;
    int32_t ifnum = 0;
    ENTITY_ID instance = 0;
    bool found = false;
    int rc = port_row(request, columns, traffic_port, &ifnum, &instance, &found);
    // A port that is not shown gives 0 with *reply still null, so callers must check the reply and
    // not just the return value.
    if (rc != 0 || !found)
        return rc;
    *reply = XML_BRIDGE_Row(columns, cells(ifnum, instance));
    return *reply != nullptr ? 0 : -1;
}
// set-row of a traffic port's table (a port without an instance changes
// nothing).
template <class WriteText>
int traffic_set_row(const XML_TABLE_COLUMN *columns, int count, XML_ROW *request, WriteText write_text)
{
    int32_t ifnum = 0;
    ENTITY_ID instance = 0;
    bool found = false;
    int rc = port_row(request, columns, traffic_port, &ifnum, &instance, &found);
    if (rc != 0 || !found)
        return rc;
    // Columns of these tables all lie on the port, hence same_instance. Text is left to
    // write_text, as each table stores it differently.
    return set_cells(request, columns, count, instance, same_instance, write_text);
}

// An empty result means the read failed. The caller decides whether that becomes "-1" or a cell
// without a value.
std::optional<std::string> read_int(ENTITY_ID instance, const char *param, bool raised = false)
{
    uint32_t value = 0;
    int rc = 0;
    if (raised) {
        // Lives only inside these braces, so the raise covers this one read and nothing after it.
        XML_BRIDGE_Raised r;
        rc = DM_IntGetByName(instance, param, 0, &value, DO_DEF);
    } else {
        rc = DM_IntGetByName(instance, param, 0, &value, DO_DEF);
    }
    if (rc != OK)
        return std::nullopt;
    // Through int32_t, so that a stored 4294967295 is shown as "-1".
    return num(int32_t(value));
}

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchQoSTable" and
// "genEquipEthernetSwitchXSTPParamsEthernetPortsTable"

const char *const BRIDGE_PATH = "/interfaces/ethernet/bridge/eth-port[%d]/";
// The cells in XML_PORT_QOS_GetRow are built in this order. The text column must stay last,
// because that function reads everything between the index and the last column as integers.
const XML_TABLE_COLUMN qos_columns[] = {
    {0, 0, NONE, "ifIndex", BRIDGE_PATH, nullptr},
    {0, 1, INT, "genEquipEthernetSwitchQoSFirstCrit", BRIDGE_PATH, "qos-classify-mac-da-override"},
    {0, 2, INT, "genEquipEthernetSwitchQoSSecondCrit", BRIDGE_PATH, "qos-classify-vid-override"},
    {0, 3, INT, "genEquipEthernetSwitchQoSThirdCrit", BRIDGE_PATH, "qos-classify-initial"},
    {0, 4, INT, "genEquipEthernetSwitchQoSDefClassification", BRIDGE_PATH, "qos-classify-default"},
    {0, 5, INT, "genEquipEthernetSwitchQoSEgressSched", BRIDGE_PATH, "qos-scheduling-scheme"},
    {0, 6, INT, "genEquipEthernetSwitchQoSEgressShaper", BRIDGE_PATH, "qos-egress-shaper"},
    {0, 7, INT, "genEquipEthernetSwitchQoSEgressShaperRate", BRIDGE_PATH, "qos-egress-shaper-rate"},
    {0, 8, TEXT, "genEquipEthernetSwitchQoSIngressPolicer", BRIDGE_PATH, "qos-policer-name"},
};
constexpr int QOS_COLUMNS = int(sizeof qos_columns / sizeof qos_columns[0]);
// Apart from the index, every column is an integer, which is why the set-row of this table needs
// no real text writer.
const XML_TABLE_COLUMN xstp_columns[] = {
    {0, 0, NONE, "ifIndex", BRIDGE_PATH, nullptr},
    {0, 1, INT, "genEquipEthernetSwitchXSTPParamsEthernetPortsState", BRIDGE_PATH, "state"},
    {0, 2, INT, "genEquipEthernetSwitchXSTPParamsEthernetPortsRole", BRIDGE_PATH, "role"},
    {0, 3, INT, "genEquipEthernetSwitchXSTPParamsEthernetPortsPathCost", BRIDGE_PATH, "path-cost"},
    {0, 4, INT, "genEquipEthernetSwitchXSTPParamsEthernetPortsPriority", BRIDGE_PATH, "priority"},
    {0, 5, INT, "genEquipEthernetSwitchXSTPParamsEthernetDesPathCost", BRIDGE_PATH, "designated-path-cost"},
    {0, 6, INT, "genEquipEthernetSwitchXSTPParamsEthernetEdgePort", BRIDGE_PATH, "edge-port"},
};
constexpr int XSTP_COLUMNS = int(sizeof xstp_columns / sizeof xstp_columns[0]);
// One lock for each table. They are recursive because NextIndex and GetRow, which the family
// records point to, take the lock themselves and may be called by a thread that already holds it.
std::recursive_mutex qos_mutex, xstp_mutex, remap_mutex, ether_mutex;
const XML_FAMILY qos_family = {XML_PORT_QOS_NextIndex, XML_PORT_QOS_GetRow, qos_columns};
const XML_FAMILY xstp_family = {XML_PORT_XSTP_NextIndex, XML_PORT_XSTP_GetRow, xstp_columns};

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchVlanPbitRemapTable"

const XML_TABLE_COLUMN remap_columns[] = {
    {0, 0, NONE, "ifIndex", BRIDGE_PATH, nullptr},
    {0, 1, NONE, "genEquipEthernetSwitchVlanPbitRemapPbit", BRIDGE_PATH, nullptr},
    {0, 2, INT, "genEquipEthernetSwitchVlanPbitRemapRemappedPbit", BRIDGE_PATH, "qos-vlan-pbits-prio-remap"},
};
const char *const REMAP = "qos-vlan-pbits-prio-remap";
const XML_FAMILY remap_family = {XML_PORT_REMAP_NextIndex, XML_PORT_REMAP_GetRow, remap_columns, 2};
std::vector<ENTITY_ID> remap_ports;  // by port number - 1, resolved once

int remap_port_table()
{
    // Filled once and kept. The callers hold remap_mutex, which protects the vector.
    if (!remap_ports.empty())
        return 0;
    // Collected in a local vector and swapped in at the end. If a lookup fails, remap_ports stays
    // empty and the next call tries again, so a half-filled table is never used.
    std::vector<ENTITY_ID> ports;
    // Ethernet ports first, then LAG ports, to match the port numbers of XML_ETH_PortIdToIndex.
    // With 8 Ethernet ports, for instance, LAG port 1 is entry 9, at index 8.
    const struct {
        const char *path;
        int count;
    } kinds[] = {{"/interfaces/ethernet/bridge/eth-port[%d]/", BRIDGE_get_num_of_eth_ports()},
                 {"/interfaces/ethernet/bridge/lag-port[%d]/", BRIDGE_get_num_of_lag_ports()}};
    for (const auto &kind : kinds)
        for (int n = 1; n <= kind.count; n++) {
            char path[64];
            std::snprintf(path, sizeof path, kind.path, n);
            ENTITY_ID id = 0;
            int rc = DM_EntityFind(path, &id);
            if (rc != OK)
                return rc;
            ports.push_back(id);
        }
    remap_ports.swap(ports);
    return 0;
}

// The remap row's port: its instance and row count. -1 for an interface number
// that is no bridge port.
int remap_port(int32_t ifnum, ENTITY_ID *instance, int *rows)
{
    int rc = remap_port_table();
    if (rc != 0)
        return rc;
    const int port = XML_ETH_PortIdToIndex(ifnum);
    // Tested for below 1 before the cast, since a negative number would turn into a huge size_t.
    if (port < 1 || size_t(port) > remap_ports.size())
        return -1;
    *instance = remap_ports[size_t(port - 1)];
    *rows = 0;
    // Stays in force for the row count on the next line. The count is the number of values the
    // port holds for the parameter, and it bounds the row index.
    XML_BRIDGE_Raised raised;
    return DM_GetNumOfInstnaces(*instance, REMAP, rows) == OK ? 0 : -1;
}

// The two index cells: 0, -3 (a null one) or -1.
int remap_index(const XML_ROW *request, int64_t *ifnum, int64_t *row)
{
    // On -3 the function returns before touching ifnum and row, so the zeros set by the caller
    // remain.
    int rc = XML_TABLE_CheckRowCells(request, remap_columns, 2);
    if (rc != 0)
        return rc;
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    // Index cells are read as decimal only, while the value to be written is read with base 0.
    if (first == nullptr || second == nullptr || XML_BRIDGE_Number(first->value, 10, ifnum) != 0 ||
        XML_BRIDGE_Number(second->value, 10, row) != 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// "genEquipInterfacesEtherTable"

enum {
    // The constants are at once positions in ether_columns and in the cell list of
    // XML_PORT_ETHER_GetRow. A new one goes before E_COLUMNS, which is the count, and needs an
    // entry at the same place in both.
    E_IFINDEX,
    E_CONN,
    E_PORT_TYPE,
    E_AUTONEG,
    E_DUPLEX,
    E_RATE,
    E_LEARNING,
    E_FLOW,
    E_LAG,
    E_ACTUAL_DUPLEX,
    E_ACTUAL_RATE,
    E_CLOCK,
    E_SERVICE,
    E_MAC,
    E_VLAN,
    E_COLUMNS
};
// The port type has no parameter because port_type works it out from several. The actual duplex
// and rate have one but are marked NONE: they are read and never written. The clock source is the
// one column with a path outside the port.
const XML_TABLE_COLUMN ether_columns[E_COLUMNS] = {
    {0, E_IFINDEX, NONE, "ifIndex", BRIDGE_PATH, nullptr},
    {0, E_CONN, INT, "genEquipInterfacesEtherConnType", BRIDGE_PATH, "connector-type"},
    {0, E_PORT_TYPE, NONE, "genEquipInterfacesEtherPortType", BRIDGE_PATH, nullptr},
    {0, E_AUTONEG, INT, "genEquipInterfacesEtherAutoNegotiation", BRIDGE_PATH, "auto-negotiation"},
    {0, E_DUPLEX, INT, "genEquipInterfacesEtherDuplex", BRIDGE_PATH, "duplex"},
    {0, E_RATE, INT, "genEquipInterfacesEtherRate", BRIDGE_PATH, "ethernet-rate"},
    {0, E_LEARNING, INT, "genEquipInterfacesEtherPortLerningAdmin", BRIDGE_PATH, "learning"},
    {0, E_FLOW, INT, "genEquipInterfacesEtherFlowCtrl", BRIDGE_PATH, "flow-control"},
    {0, E_LAG, INT, "genEquipInterfacesEtherLagPortMember", BRIDGE_PATH, "lag-port"},
    {0, E_ACTUAL_DUPLEX, NONE, "genEquipInterfacesEtherActualDuplex", BRIDGE_PATH, "actual-duplex"},
    {0, E_ACTUAL_RATE, NONE, "genEquipInterfacesEtherActualRate", BRIDGE_PATH, "actual-ethernet-rate"},
    {0, E_CLOCK, INT, "genEquipInterfacesEtherClkSrc", "/interfaces/ethernet/", "clock-source"},
    {0, E_SERVICE, INT, "genEquipInterfacesEtherPortServiceType", BRIDGE_PATH, "port-service-type"},
    {0, E_MAC, TEXT, "genEquipInterfacesEtheMACAddress", BRIDGE_PATH, "mac-address"},
    {0, E_VLAN, INT, "genEquipInterfacesEtherDefaultVLANId", BRIDGE_PATH, "vlan"},
};
const XML_FAMILY ether_family = {XML_PORT_ETHER_NextIndex, XML_PORT_ETHER_GetRow, ether_columns};
// Kept at file level because set_cells takes a plain function pointer, which cannot carry the
// value along. It is valid only while ether_mutex is held, after XML_PORT_ETHER_SetRow has set it.
ENTITY_ID ethernet_instance = 0;  // "/interfaces/ethernet/" of the row being written
ENTITY_ID ether_instance_of(int column, ENTITY_ID port) { return column == E_CLOCK ? ethernet_instance : port; }

// The Ethernet interface row's instances: the port's (the card's for 5201) and
// the one of the clock source. 0 with found false when the port has none.
int ether_row(XML_ROW *request, int32_t *ifnum, ENTITY_ID *instance, ENTITY_ID *ethernet, bool *found)
{
    *found = false;
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, ether_columns, &index);
    if (rc != 0)
        return rc;
    *ifnum = index;
    // The card's port is found by its own path and never goes through visible_port, which searches
    // the Ethernet modules.
    if (index == PW_ETH_IFNUM) {
        if ((rc = DM_EntityFind("/interfaces/pwc/eth-port-pwc", instance)) != OK)
            return rc;
        *found = true;
    } else if ((rc = visible_port(index, instance)) < 0) {
        return rc;
    } else {
        *found = rc == 0;
    }
    // Checked for every row, found or not. Without this entity the result is 1, which the callers
    // return as it is.
    if (DM_EntityFind("/interfaces/ethernet/", ethernet) != OK)
        return 1;
    return 0;
}

// A port's type: 30 management only, 31 wayside only (when management-only
// cannot be read), else its "type"; read at privilege 4.
std::optional<std::string> port_type(ENTITY_ID instance)
{
    XML_BRIDGE_Raised raised;
    uint32_t value = 0;
    // Whether the read succeeded is kept apart from the value, because the wayside test depends on
    // the failure and not on a value of 0.
    const bool management_known = DM_IntGetByName(instance, "management-only", 0, &value, DO_DEF) == OK;
    if (management_known && value == 1)
        return "30";
    // Tried only if "management-only" could not be read. A port where that reads 0 goes straight
    // to its type: with type 2 the result is "2".
    if (!management_known && DM_IntGetByName(instance, "wayside-only", 0, &value, DO_DEF) == OK && value == 1)
        return "31";
    if (DM_IntGetByName(instance, "type", 0, &value, DO_DEF) != OK)
        return std::nullopt;
    return num(int32_t(value));
}

std::string or_minus_one(const std::optional<std::string> &v) { return v ? *v : "-1"; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The port walk

int XML_PORT_Instance(int port, bool traffic_only, ENTITY_ID *instance)
{
    int count = 0;
    // -1 means there are no Ethernet modules to look at, which ends a walk. The results of 1 below
    // merely make the walk pass over one port.
    if (MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count) != 0 || count == 0)
        return -1;
    if (port < 1 || port > count)
        return 1;
    int entity = -1;
    MODULE_INDEX_FirstByType(MODULE_TYPE_ETH, 1, &entity);
    const int types[] = {MODULE_TYPE_ETH};
    // Ports are counted from 1 in the order of the module index: port 3 takes the first module and
    // steps on twice. A negative entity stops the loop early and gives 1.
    for (int n = 1; n < port && entity >= 0; n++)
        MODULE_INDEX_NextOfTypes(types, 1, &entity);
    if (entity < 0)
        return 1;
    int traffic = 0;
    // For traffic ports the condition must both succeed and answer 1. For visible ports a result
    // of exactly 1 from the branch check excludes the port. *instance is set only on success.
    if (traffic_only ? XML_MENU_cond_traffic_only(uint32_t(entity), &traffic) != 0 || traffic != 1
                     : XML_IsBranchEmpty(ENTITY_ID(entity)) == 1)
        return 1;
    *instance = ENTITY_ID(entity);
    return 0;
}

int XML_PORT_Walk(int32_t ifnum, XML_PORT_RESOLVE resolve, bool with_pw_port, int32_t *next)
{
    int count = 0;
    if (MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count) != 0 || count == 0)
        return -1;
    const XML_PORT_LISTS lists = XML_ETH_PortLists();
    // The searched ports, and the entry after them: the card's port after LAG
    // port 3.
    int32_t entries[XML_PORT_LIST_PORTS + 1];
    // Copies one entry more than is searched. That extra place is what follows the last port: zero
    // ends the walk.
    std::copy(lists.ascending, lists.ascending + XML_PORT_LIST_PORTS + 1, entries);
    // Done only if LAG port 3 is the last searched entry. Then 5103 is followed by 5201 if the
    // card's port is present, or by the end of the list.
    if (with_pw_port && entries[XML_PORT_LIST_PORTS - 1] == LAG3_IFNUM)
        entries[XML_PORT_LIST_PORTS] = pw_port_present() ? PW_ETH_IFNUM : 0;
    // Each pass tries one candidate and then continues from it, so ports the filter refuses are
    // skipped. If A is followed by B and C and B gives 1, a walk from A returns C. The bound
    // covers each entry once and keeps the loop finite.
    for (int32_t from = ifnum, pass = 0; pass <= XML_PORT_LIST_PORTS; pass++) {
        int32_t candidate = 0;
        if (from == 0) {
            candidate = entries[0];
        } else {
            int at = 0;
            while (at < XML_PORT_LIST_PORTS && entries[at] != from && entries[at] != 0)
                at++;
            // An interface number outside the searched entries cannot be continued from. This also
            // ends the walk after the card's port: 5201 stands only in the extra place, so it is
            // not found and gives -1.
            if (at >= XML_PORT_LIST_PORTS || entries[at] != from)
                return -1;
            // At is below XML_PORT_LIST_PORTS here, so at + 1 is at most the extra entry.
            candidate = entries[at + 1];
        }
        if (candidate == 0)
            return -1;
        ENTITY_ID instance = 0;
        // The card's port is taken without resolve, since its presence was checked when the entry
        // was set and the resolvers know only Ethernet modules.
        const int taken = with_pw_port && candidate == PW_ETH_IFNUM ? 0 : resolve(candidate, &instance);
        if (taken == 0) {
            *next = candidate;
            return 0;
        }
        // Anything but 0 or 1 is an error and ends the walk with that code.
        if (taken != 1)
            return taken;
        from = candidate;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// QoS

int XML_PORT_QOS_NextIndex(XML_ROW *request)
{
    Lock hold(qos_mutex);
    // Traffic ports only and without the card's port, the same filter as in the get and set
    // functions, so each index returned here can be read as a row.
    return walk_next_index(request, qos_columns, traffic_port, false);
}

int XML_PORT_QOS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(qos_mutex);
    return traffic_get_row(qos_columns, request, reply, [](int32_t ifnum, ENTITY_ID instance) {
        std::vector<std::optional<std::string>> cells = {num(ifnum)};
        // Stops before the last column, which holds text. Integers that cannot be read appear as
        // "-1", so every cell has a value.
        for (int c = 1; c < QOS_COLUMNS - 1; c++)
            cells.push_back(or_minus_one(read_int(instance, qos_columns[c].param)));
        // Zero-filled and read with one byte less than its size, so the text is terminated even
        // when it fills the buffer.
        std::vector<char> policer(TEXT_SIZE, '\0');
        // "na" appears only when the read fails. A policer name read as empty stays empty.
        cells.push_back(DM_BufferGetByName(instance, "qos-policer-name", 0, TEXT_SIZE - 1, policer.data(), DO_DEF) == OK
                            ? std::string(policer.data())
                            : std::string("na"));
        return cells;
    });
}

XML_BRIDGE_LOCKED_WALKS(XML_PORT_QOS, qos_mutex, qos_family)

int XML_PORT_QOS_SetRow(XML_ROW *request)
{
    Lock hold(qos_mutex);
    return traffic_set_row(
        qos_columns, QOS_COLUMNS, request, [](ENTITY_ID port, const XML_TABLE_COLUMN &col, const char *value) {
            // An empty policer detaches the one the port has.
            if (value[0] == '\0')
                return CMD_ExecCommand(port, "qos-detach-policer", "qos-detach-policer");
            // The length includes the terminator.
            return DM_BufferSetByName(port, col.param, 0, int(std::strlen(value) + 1), value, DO_DEF);
        });
}

// ---------------------------------------------------------------------------------------
// Spanning tree

int XML_PORT_XSTP_NextIndex(XML_ROW *request)
{
    Lock hold(xstp_mutex);
    return walk_next_index(request, xstp_columns, traffic_port, false);
}

int XML_PORT_XSTP_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(xstp_mutex);
    return traffic_get_row(xstp_columns, request, reply, [](int32_t ifnum, ENTITY_ID instance) {
        std::vector<std::optional<std::string>> cells = {num(ifnum)};
        // Values that cannot be read stay empty here, where the QoS table shows "-1".
        for (int c = 1; c < XSTP_COLUMNS; c++)
            cells.push_back(read_int(instance, xstp_columns[c].param));
        return cells;
    });
}

XML_BRIDGE_LOCKED_WALKS(XML_PORT_XSTP, xstp_mutex, xstp_family)

int XML_PORT_XSTP_SetRow(XML_ROW *request)
{
    Lock hold(xstp_mutex);
    // Required by the template but never called, as xstp_columns has no text column.
    return traffic_set_row(xstp_columns, XSTP_COLUMNS, request,
                           [](ENTITY_ID, const XML_TABLE_COLUMN &, const char *) { return -1; });
}

// ---------------------------------------------------------------------------------------
// Priority-bit remapping

int XML_PORT_REMAP_NextIndex(XML_ROW *request)
{
    Lock hold(remap_mutex);
    int64_t ifnum = 0, row = 0;
    int rc = remap_index(request, &ifnum, &row);
    // A null index is allowed here and means the start of the table. The get and set functions
    // refuse it.
    if (rc != 0 && rc != -3)
        return rc;
    int32_t next = int32_t(ifnum);
    // Every move to another port starts at its first row; only a step within the port changes
    // this.
    int64_t next_row = 1;
    // A null index or interface number 0 starts at the first port. A negative number is in no
    // list, so the walk returns -1.
    if (rc == -3 || ifnum < 1) {
        if ((rc = XML_PORT_Walk(rc == -3 ? 0 : int32_t(ifnum), traffic_port, false, &next)) != 0)
            return rc;
    } else {
        ENTITY_ID instance = 0;
        int rows = 0;
        if ((rc = remap_port(int32_t(ifnum), &instance, &rows)) != 0)
            return rc;
        // Stays on the port while it has another row. With 8 rows, row 7 leads to row 8, and row 8
        // to row 1 of the next traffic port.
        if (row >= 1 && row + 1 <= rows && ifnum <= REMAP_IFNUM_MAX)
            next_row = row + 1;
        else if ((rc = XML_PORT_Walk(int32_t(ifnum), traffic_port, false, &next)) != 0)
            return rc;
    }
    // Both index cells are replaced together, since the port alone does not name a row.
    if (XML_FAMILY_SetIndex(request, next) != 0 || XML_FAMILY_SetIndexCell(request, 1, next_row) != 0)
        return -1;
    return 0;
}

int XML_PORT_REMAP_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(remap_mutex);
    *reply = nullptr;
    int64_t ifnum = 0, row = 0;
    int rc = remap_index(request, &ifnum, &row);
    if (rc != 0)
        return rc;
    ENTITY_ID instance = 0, shown = 0;
    int rows = 0;
    // Comes before the traffic check so that the two cases differ: a number that is no bridge port
    // is an error, while a bridge port without traffic gives an empty reply.
    if ((rc = remap_port(int32_t(ifnum), &instance, &rows)) != 0)
        return rc;
    if (traffic_port(int32_t(ifnum), &shown) != 0)
        return 0;
    // The session's right is checked explicitly because the value below is read with raised
    // privilege, which would otherwise show it to any session.
    if (XML_CanGet(instance, "qos-show-vlan-pbits-prio-remap") != 1)
        return -1;
    // A row outside the port's range is no error: the reply stays empty and the result is 0.
    if (ifnum < 1 || ifnum > REMAP_IFNUM_MAX || row < 1 || row > rows)
        return 0;
    std::optional<std::string> remapped;
    {
        // The braces end the raise before the reply is built. If the read fails, the row is still
        // returned with the third cell empty.
        XML_BRIDGE_Raised raised;
        uint32_t value = 0;
        if (DM_IntGetByName(instance, REMAP, int(row), &value, DO_DEF) == OK)
            remapped = num(int32_t(value));
    }
    *reply = XML_BRIDGE_Row(remap_columns, {num(ifnum), num(row), remapped});
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_PORT_REMAP, remap_mutex, remap_family)

int XML_PORT_REMAP_SetRow(XML_ROW *request)
{
    Lock hold(remap_mutex);
    int64_t ifnum = 0, row = 0;
    int rc = remap_index(request, &ifnum, &row);
    if (rc != 0)
        return rc;
    ENTITY_ID instance = 0, shown = 0;
    int rows = 0;
    if ((rc = remap_port(int32_t(ifnum), &instance, &rows)) != 0)
        return rc;
    if (traffic_port(int32_t(ifnum), &shown) != 0)
        return 0;
    // Without a cell for the remapped value there is nothing to change, and the call succeeds.
    const XML_PARAM *cell = XML_BRIDGE_Cell(request, remap_columns[2].name);
    if (cell == nullptr)
        return 0;
    int64_t value = 0;
    if (XML_BRIDGE_Number(cell->value, 0, &value) != 0)
        return -1;
    // Rows count from 1 and the command's priorities from 0: row 3 with value 5 gives
    // "qos-set-vlan-pbits-prio-remap 2 5".
    const std::string line = "qos-set-vlan-pbits-prio-remap " + num(row - 1) + " " + num(value);
    return CMD_ExecCommand(instance, "qos-set-vlan-pbits-prio-remap", line.c_str());
}

// ---------------------------------------------------------------------------------------
// Ethernet interfaces

int XML_PORT_ETHER_NextIndex(XML_ROW *request)
{
    Lock hold(ether_mutex);
    // The only table whose walk adds the card's port, matching the special case for 5201 in
    // ether_row.
    return walk_next_index(request, ether_columns, visible_port, true);
}

int XML_PORT_ETHER_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(ether_mutex);
    *reply = nullptr;
    int32_t ifnum = 0;
    ENTITY_ID instance = 0, ethernet = 0;
    bool found = false;
    int rc = ether_row(request, &ifnum, &instance, &ethernet, &found);
    // A port that is not shown returns 0 with a null reply; a missing Ethernet entity returns 1.
    if (rc != 0 || !found)
        return rc;
    const bool card = ifnum == PW_ETH_IFNUM;
    // One byte longer than the read and zero-filled, so the text is always terminated. If the read
    // fails, the cell stays empty and does not become "-1".
    char mac[MAC_SIZE + 1] = "";
    std::optional<std::string> mac_text;
    if (DM_GetParamByName(instance, "mac-address", 0, MAC_SIZE, mac, DO_DEF) == OK)
        mac_text = std::string(mac);
    // Reads at the session's privilege. Its twin below raises it and serves only the actual duplex
    // and rate.
    const auto cell = [&](int column) { return or_minus_one(read_int(instance, ether_columns[column].param)); };
    const auto raised = [&](int column) { return or_minus_one(read_int(instance, ether_columns[column].param, true)); };
    // Must follow the order of the E_ constants. For the card's port seven cells are fixed, such
    // as port type "2" and learning "-1", and the other settings are read from its own instance.
    std::vector<std::optional<std::string>> cells = {
        num(ifnum),
        card ? "0" : cell(E_CONN),
        card ? "2" : or_minus_one(port_type(instance)),
        cell(E_AUTONEG),
        cell(E_DUPLEX),
        cell(E_RATE),
        card ? "-1" : cell(E_LEARNING),
        cell(E_FLOW),
        card ? "-1" : cell(E_LAG),
        raised(E_ACTUAL_DUPLEX),
        raised(E_ACTUAL_RATE),
        card ? "0" : or_minus_one(read_int(ethernet, "clock-source")),
        card ? "-1" : cell(E_SERVICE),
        mac_text,
        card ? "-1" : cell(E_VLAN),
    };
    *reply = XML_BRIDGE_Row(ether_columns, cells);
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_PORT_ETHER, ether_mutex, ether_family)

int XML_PORT_ETHER_SetRow(XML_ROW *request)
{
    Lock hold(ether_mutex);
    int32_t ifnum = 0;
    ENTITY_ID instance = 0, ethernet = 0;
    bool found = false;
    int rc = ether_row(request, &ifnum, &instance, &ethernet, &found);
    if (rc != 0 || !found)
        return rc;
    // The card's port keeps its own clock source.
    ethernet_instance = ifnum == PW_ETH_IFNUM ? instance : ethernet;
    // Relies on ethernet_instance, which must be set first because ether_instance_of returns it
    // for the clock source. On row 5201 that is the card's port, on other rows the shared
    // "/interfaces/ethernet/" entity, so there a new clock source is not limited to one port.
    return set_cells(request, ether_columns, E_COLUMNS, instance, ether_instance_of,
                     [](ENTITY_ID port, const XML_TABLE_COLUMN &col, const char *value) {
                         // Serves the MAC address, the only text column of this table. The length
                         // includes the terminator.
                         return DM_SetParamByName(port, col.param, 0, int(std::strlen(value) + 1), value, DO_DEF);
                     });
}
