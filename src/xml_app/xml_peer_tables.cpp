// The row families of what the bridge ports and the STM-1 interface know of
// their link's far end (the network peers), and of the single-row PM threshold
// tables of the radio Ethernet port and of the radio. Values are parameter
// instances written directly at the session privilege, so the engine's own
// checks and the owners' test hooks decide.
#include "xml_app/xml_bridge_tables.h"

#include "engine/entity.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "xml_app/xml_bridge_rows.h"
#include "xml_app/xml_family.h"
#include "xml_entity/xml_port_lists.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// Builds three row families over engine parameters: network peers keyed by interface number, and
// two threshold tables whose only row is 1. For peers, peer_instance turns the number into the
// STM-1 interface or a bridge port, and the get or set then works on that one instance. The
// threshold tables use fixed paths, one instance for the radio Ethernet port and one per column
// for the radio. A get collects its values before building the row, while a set writes cell by
// cell and keeps what it wrote before a failure. Peers and thresholds have separate locks.
std::string num(int64_t v) { return std::to_string(v); }
constexpr int TEXT_SIZE = 3944;
// NONE marks a column that has no value to write: its cell is worked out by the code, and a peer
// set that names one is refused.
enum Kind { INT, TEXT, NONE };

// ---------------------------------------------------------------------------------------
// "genEquipNetworkIPTable"

const char *const PORT_PATH = "/interfaces/ethernet/bridge/eth-port[%d]/";
const char *const STM1_PATH = "/interfaces/sdh/stm1/";
// The order must match both peer_columns and the cell list in XML_NET_PEER_GetRow, which are
// filled by position.
enum { N_IFINDEX, N_PORT, N_MAC, N_IP, N_SLOT, N_PEER_PORT, N_DESCR, N_NODE, N_COLUMNS };
// Reads and writes below take the instance from peer_instance, not from the path given here, so a
// column is looked for on whichever interface the row belongs to.
const XML_TABLE_COLUMN peer_columns[N_COLUMNS] = {
    {0, N_IFINDEX, NONE, "ifIndex", PORT_PATH, nullptr},
    {0, N_PORT, NONE, "genEquipNetworkIPEthernetPort", PORT_PATH, nullptr},
    {0, N_MAC, TEXT, "genEquipNetworkIPPeerMacAddr", PORT_PATH, "peer-mac-address"},
    {0, N_IP, INT, "genEquipNetworkIPPeerIPAddr", PORT_PATH, "peer-ip-address"},
    {0, N_SLOT, INT, "genEquipNetworkIPPeerSlotID", PORT_PATH, "peer-slot-id"},
    {0, N_PEER_PORT, INT, "genEquipNetworkIPPeerPortNumber", PORT_PATH, "peer-port-number"},
    {0, N_DESCR, TEXT, "genEquipNetworkIPPeerDescr", PORT_PATH, "peer-description"},
    {0, N_NODE, INT, "genEquipNetworkIPPeerNodeToNodeConnection", STM1_PATH, "node-to-node-connection"},
};
std::recursive_mutex peer_mutex;
const XML_FAMILY peer_family = {XML_NET_PEER_NextIndex, XML_NET_PEER_GetRow, peer_columns};

// A row's instance: the STM-1 interface's for its number, else the visible
// port's. 0, 1 (no row), or the failure.
int peer_instance(int32_t ifnum, ENTITY_ID *instance)
{
    // 0 means there is no STM-1 interface; without the first test, interface number 0 would then
    // match it.
    const int32_t stm1 = XML_ETH_PortLists().stm1;
    if (stm1 != 0 && ifnum == stm1)
        return DM_EntityFind(STM1_PATH, instance) == OK ? 0 : -1;
    const int port = XML_ETH_PortIdToIndex(ifnum);
    if (port < 0)
        return 1;
    int rc = XML_PORT_Instance(port, false, instance);
    if (rc != 0)
        return rc;
    // A bridge port without peers (a LAG) has no row.
    int type = 0;
    // Asking for the type of one peer parameter tells whether the instance has it, without reading
    // a value.
    return DM_GetParamTypeByName(*instance, "peer-ip-address", &type) == OK ? 0 : 1;
}

std::optional<std::string> text_of(ENTITY_ID instance, const char *param)
{
    // No value means the read failed; an empty text is a valid value, and callers rely on the
    // difference.
    std::vector<char> text(TEXT_SIZE + 1, '\0');
    if (DM_BufferGetByName(instance, param, 0, TEXT_SIZE, text.data(), DO_DEF) != OK)
        return std::nullopt;
    return std::string(text.data());
}
std::optional<std::string> int_of(ENTITY_ID instance, const char *param)
{
    uint32_t value = 0;
    if (DM_IntGetByName(instance, param, 0, &value, DO_DEF) != OK)
        return std::nullopt;
    // Printed as signed, so 4294967261 from the engine comes out as -35.
    return num(int32_t(value));
}

// ---------------------------------------------------------------------------------------
// The threshold tables: one row, index 1.

const char *const RADIO_PORT = "/interfaces/ethernet/bridge/eth-port[8]/";
const XML_TABLE_COLUMN eth_threshold_columns[] = {
    {0, 0, NONE, "genEquipRadioCfgRadioId", RADIO_PORT, "radioid"},
    {0, 1, INT, "genEquipPmRadioEthernetThresholdThroughput", RADIO_PORT, "throughput-threshold"},
    {0, 2, INT, "genEquipPmRadioEthernetThresholdCapacity", RADIO_PORT, "capacity-threshold"},
    {0, 3, INT, "genEquipPmRadioEthernetThresholdUtilization", RADIO_PORT, "utilization-threshold"},
};
constexpr int ETH_THRESHOLD_COLUMNS = 4;
// Not const, unlike the other column lists: radio_column_instance stores the entity it finds in
// each descriptor. The parameters are split between modem and rfu, so every column needs its own
// instance.
XML_TABLE_COLUMN radio_threshold_columns[] = {
    {0, 0, NONE, "genEquipRadioCfgRadioId", "", "radioid"},
    {0, 1, INT, "genEquipPmRadioThresholdMSE", "/radio/modem[%d]/", "mse-threshold"},
    {0, 2, INT, "genEquipPmRadioThresholdRSL1", "/radio/rfu[%d]/", "pm-rx-level-threshold-1"},
    {0, 3, INT, "genEquipPmRadioThresholdRSL2", "/radio/rfu[%d]/", "pm-rx-level-threshold-2"},
    {0, 4, INT, "genEquipPmRadioThresholdTSL", "/radio/rfu[%d]/", "pm-tx-level-threshold"},
    {0, 5, INT, "genEquipPmRadioThresholdXPI", "/radio/modem[%d]/", "xpi-threshold"},
};
constexpr int RADIO_THRESHOLD_COLUMNS = 6;
// Shared by both threshold families; for the radio it also guards the ids written into the column
// descriptors.
std::recursive_mutex threshold_mutex;
const XML_FAMILY eth_threshold_family = {XML_RADIO_ETH_THRESHOLD_NextIndex, XML_RADIO_ETH_THRESHOLD_GetRow,
                                         eth_threshold_columns};
const XML_FAMILY radio_threshold_family = {XML_RADIO_THRESHOLD_NextIndex, XML_RADIO_THRESHOLD_GetRow,
                                           radio_threshold_columns};

int threshold_next_index(XML_ROW *request, const XML_TABLE_COLUMN *columns)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, columns, &index);
    // -3, a request with no index yet, is accepted like any readable index. All of them lead to
    // row 1, so the index after 1 is 1 again.
    if (rc != 0 && rc != -3)
        return -1;
    return XML_FAMILY_SetIndex(request, 1);
}

// The single row's index: 0 for 1, else -1.
int threshold_index(XML_ROW *request, const XML_TABLE_COLUMN *columns)
{
    int32_t index = 0;
    return XML_FAMILY_Index(request, columns, &index) == 0 && index == 1 ? 0 : -1;
}

// The radio threshold column's instance (radio 1 is instance 0), kept in its
// descriptor.
int radio_column_instance(int column, ENTITY_ID *instance)
{
    XML_TABLE_COLUMN &col = radio_threshold_columns[column];
    char path[64];
    // The instance number is fixed at 0, so "/radio/modem[%d]/" becomes "/radio/modem[0]/".
    std::snprintf(path, sizeof path, col.path, 0);
    ENTITY_ID id = 0;
    if (DM_EntityFind(path, &id) != OK)
        return 1;
    // Stored only after a successful lookup; the path is looked up again at each call, so the
    // stored id is never used here in place of one.
    col.entity = int32_t(id);
    *instance = id;
    return 0;
}

// Each cell whose name begins with a value column's name: a decimal number
// written to the column's instance. The first failure; earlier cells stay.
template <class InstanceOf>
int set_thresholds(const XML_ROW *request, const XML_TABLE_COLUMN *columns, int count, InstanceOf instance_of)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        for (int c = 1; c < count; c++) {
            // Only the beginning has to match, so a name with something appended to the column's
            // name is accepted too. This works because no column name in either table is the
            // beginning of another.
            if (std::strncmp(param->name, columns[c].name, std::strlen(columns[c].name)) != 0)
                continue;
            int64_t value = 0;
            // The number is checked before the instance is looked up, so a bad number gives -1
            // even when the entity is missing.
            if (XML_BRIDGE_Number(param->value, 10, &value) != 0)
                return -1;
            ENTITY_ID instance = 0;
            int rc = instance_of(c, &instance);
            // The cast keeps negative thresholds: -35 is written as 4294967261, which int_of turns
            // back into -35.
            if (rc == 0)
                rc = DM_IntSetByName(instance, columns[c].param, 0, uint32_t(value), DO_DEF);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// Looked up at each request and not cached; 1 tells the caller that the port is missing.
int radio_port(ENTITY_ID *instance) { return DM_EntityFind(RADIO_PORT, instance) == OK ? 0 : 1; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Network peers

int XML_NET_PEER_NextIndex(XML_ROW *request)
{
    Lock hold(peer_mutex);
    int32_t ifnum = 0;
    int rc = XML_FAMILY_Index(request, peer_columns, &ifnum);
    // -3 starts the walk as 0 does. Other index failures go back unchanged, where the threshold
    // tables turn them into -1.
    if (rc == -3)
        ifnum = 0;
    else if (rc != 0)
        return rc;
    const int32_t stm1 = XML_ETH_PortLists().stm1;
    ENTITY_ID instance = 0;
    int32_t next = 0;
    // The STM-1 interface comes first when there is one, then the ports. Index 0 gives its number,
    // and its number restarts the port walk from 0; any other index continues from that port.
    // Without an STM-1 interface, 0 goes straight to the ports.
    if (ifnum == 0 && stm1 != 0) {
        if (DM_EntityFind(STM1_PATH, &instance) != OK)
            return -1;
        next = stm1;
    } else if ((rc = XML_PORT_Walk(ifnum == stm1 ? 0 : ifnum, peer_instance, false, &next)) != 0) {
        return rc;
    }
    return XML_FAMILY_SetIndex(request, next);
}

int XML_NET_PEER_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(peer_mutex);
    *reply = nullptr;
    int32_t ifnum = 0;
    int rc = XML_FAMILY_Index(request, peer_columns, &ifnum);
    if (rc != 0)
        return rc;
    ENTITY_ID instance = 0;
    // No row for this number is not a failure: 1 becomes 0 with the reply left NULL. Real failures
    // keep their code.
    if ((rc = peer_instance(ifnum, &instance)) != 0)
        return rc == 1 ? 0 : rc;
    const bool stm1 = ifnum == XML_ETH_PortLists().stm1;
    // In column order. The STM-1 row has port 1 and an empty MAC address, while a port row shows
    // -1 for the node-to-node connection; these are filled in without a read, which would
    // otherwise fail the row if the parameter were absent.
    const std::optional<std::string> cells[] = {
        num(ifnum),
        num(stm1 ? 1 : XML_ETH_PortIdToIndex(ifnum)),
        stm1 ? std::optional<std::string>("") : text_of(instance, "peer-mac-address"),
        int_of(instance, "peer-ip-address"),
        int_of(instance, "peer-slot-id"),
        int_of(instance, "peer-port-number"),
        text_of(instance, "peer-description"),
        stm1 ? int_of(instance, "node-to-node-connection") : std::optional<std::string>("-1"),
    };
    // One failed read drops the whole row, so a reply never carries a partly read peer.
    for (const auto &cell : cells)
        if (!cell)
            return -1;
    *reply = XML_BRIDGE_Row(peer_columns, std::vector<std::optional<std::string>>(std::begin(cells), std::end(cells)));
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_NET_PEER, peer_mutex, peer_family)

int XML_NET_PEER_SetRow(XML_ROW *request)
{
    Lock hold(peer_mutex);
    int32_t ifnum = 0;
    int rc = XML_FAMILY_Index(request, peer_columns, &ifnum);
    if (rc != 0)
        return rc;
    ENTITY_ID instance = 0;
    if ((rc = peer_instance(ifnum, &instance)) != 0)
        return rc == 1 ? 0 : rc;
    // Cells are written in request order and the first failure ends the call, leaving earlier
    // writes in place. Cells with unknown names are skipped.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // Starts after ifIndex, which selects the row, so that cell is passed over. The port
        // number cell is compared and, being of kind NONE, fails the set with -1.
        for (int c = N_PORT; c < N_COLUMNS; c++) {
            const XML_TABLE_COLUMN &col = peer_columns[c];
            if (std::strcmp(param->name, col.name) != 0)
                continue;
            int64_t value = 0;
            if (col.kind == NONE)
                rc = -1;
            else if (col.kind == TEXT)
                rc = DM_BufferSetByName(instance, col.param, 0, int(std::strlen(param->value) + 1), param->value,
                                        DO_DEF);
            else if (XML_BRIDGE_Number(param->value, 0, &value) != 0)
                rc = -1;
            else
                rc = DM_IntSetByName(instance, col.param, 0, uint32_t(value), DO_DEF);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Radio Ethernet thresholds

int XML_RADIO_ETH_THRESHOLD_NextIndex(XML_ROW *request) { return threshold_next_index(request, eth_threshold_columns); }

int XML_RADIO_ETH_THRESHOLD_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(threshold_mutex);
    *reply = nullptr;
    // Checked before the port is looked up, so a wrong index gives -1 even when the port is
    // missing.
    if (threshold_index(request, eth_threshold_columns) != 0)
        return -1;
    ENTITY_ID instance = 0;
    if (radio_port(&instance) != 0)
        return 1;
    std::vector<std::optional<std::string>> cells = {"1"};
    for (int c = 1; c < ETH_THRESHOLD_COLUMNS; c++) {
        // The first value that cannot be read ends the request with -1, before a row is allocated.
        cells.push_back(int_of(instance, eth_threshold_columns[c].param));
        if (!cells.back())
            return -1;
    }
    *reply = XML_BRIDGE_Row(eth_threshold_columns, cells);
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_WALKS(XML_RADIO_ETH_THRESHOLD, eth_threshold_family)

int XML_RADIO_ETH_THRESHOLD_SetRow(XML_ROW *request)
{
    Lock hold(threshold_mutex);
    if (threshold_index(request, eth_threshold_columns) != 0)
        return -1;
    ENTITY_ID instance = 0;
    if (radio_port(&instance) != 0)
        return 1;
    // All columns live on the one port found above, so the column number is ignored. Finding it
    // first means a missing port gives 1 before anything is written.
    return set_thresholds(request, eth_threshold_columns, ETH_THRESHOLD_COLUMNS, [&](int, ENTITY_ID *id) {
        *id = instance;
        return 0;
    });
}

// ---------------------------------------------------------------------------------------
// Radio thresholds

int XML_RADIO_THRESHOLD_NextIndex(XML_ROW *request) { return threshold_next_index(request, radio_threshold_columns); }

int XML_RADIO_THRESHOLD_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(threshold_mutex);
    *reply = nullptr;
    if (threshold_index(request, radio_threshold_columns) != 0)
        return -1;
    ENTITY_ID instances[RADIO_THRESHOLD_COLUMNS] = {};
    // Every instance is found before a value is read, so one missing modem or rfu gives 1 and no
    // row.
    for (int c = 1; c < RADIO_THRESHOLD_COLUMNS; c++)
        if (radio_column_instance(c, &instances[c]) != 0)
            return 1;
    std::vector<std::optional<std::string>> cells = {"1"};
    // A failed read is not checked here, unlike in the radio Ethernet row: it goes to
    // XML_BRIDGE_Row as a cell without a value.
    for (int c = 1; c < RADIO_THRESHOLD_COLUMNS; c++)
        cells.push_back(int_of(instances[c], radio_threshold_columns[c].param));
    *reply = XML_BRIDGE_Row(radio_threshold_columns, cells);
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_WALKS(XML_RADIO_THRESHOLD, radio_threshold_family)

int XML_RADIO_THRESHOLD_SetRow(XML_ROW *request)
{
    Lock hold(threshold_mutex);
    if (threshold_index(request, radio_threshold_columns) != 0)
        return -1;
    // Instances are looked up cell by cell, so a missing one can give 1 after earlier cells were
    // already written.
    return set_thresholds(request, radio_threshold_columns, RADIO_THRESHOLD_COLUMNS, radio_column_instance);
}
