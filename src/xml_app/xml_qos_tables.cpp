// The row families of the bridge's QoS lists (policer classes, policers, static
// MAC priorities, VLAN to queue), read from lists the bridge builds on request
// and refreshed after a quiet while, and of its QoS maps (IP precedence or
// DSCP, scheduler queue weights, VLAN priority bits to queue). Every change is
// a bridge command line run at the session privilege (the IP map's after the
// session's right to it was asked), its text cells quoted as one word and its
// numbers printed from what was parsed.
#include "xml_app/xml_bridge_tables.h"

#include "engine/command.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "util/bytes.h"
#include "xml_app/xml_bridge_rows.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Answers row requests for the bridge's QoS settings by turning stored records and byte maps into
// cells, and row changes into command lines. Policer classes, policers and static MAC priorities
// go through load(), which finds the bridge, refreshes the list, counts its records and parses the
// index before a record is read; vq_load() does the like for VLANs. The fixed-size maps have no
// refresh and share map_next_index, map_get_row and map_set. Row indexes count from 1 while list
// positions and map commands count from 0; the VLAN table's index is the VLAN id. Refresh state
// and cached modes are used under the table's own mutex, the bridge handle under another.
const char *const BRIDGE = "/interfaces/ethernet/bridge/";
const char *const POLICERS = "qos-policers-list";
const char *const STATIC_MACS = "static-mac-priorities-list";
const char *const VLANS = "vlan-db-list";

using Lock = std::lock_guard<std::recursive_mutex>;
// The 64-bit argument keeps an unsigned 32-bit rate such as 4294967295 positive; a caller that
// wants the signed reading casts to int32_t first.
std::string num(int64_t v) { return std::to_string(v); }

// The bridge, found once; whether the session sees it is asked at every
// request.
ENTITY_ID bridge_id = 0;
// Guards bridge_id alone: operations that hold different table mutexes can reach it at the same
// time.
std::mutex bridge_mutex;
// Gives 0 with *id set, the lookup's own code when the entity is not found, or -1 when the branch
// is hidden from the session.
int bridge(ENTITY_ID *id)
{
    {
        std::lock_guard<std::mutex> hold(bridge_mutex);
        if (bridge_id == 0) {
            ENTITY_ID found = 0;
            int rc = DM_EntityFind(BRIDGE, &found);
            if (rc != OK)
                return rc;
            // Stored only after a successful find, so a failed lookup is tried again at the next
            // request.
            bridge_id = found;
        }
        *id = bridge_id;
    }
    return XML_IsBranchEmpty(*id) == 1 ? -1 : 0;
}

// Stales the member's list when the change operation ends, whatever its result.
struct StaleAfter {
    // A reference, so the table's own refresh state is staled and not a copy of it.
    XML_BRIDGE_Refresh &refresh;
    // Runs on early returns too. The change operations declare the guard after their lock, so it
    // is destroyed first and the refresh state is touched while the mutex is still held.
    ~StaleAfter() { refresh.stale(); }
};

// ---------------------------------------------------------------------------------------
// The policer list's records: name (21 bytes), ports (100), class count (1),
// then five classes of name (21), traffic-type mask, committed rate and burst
// (32 bits each), two words more.

constexpr int POLICER_SIZE = 327, CLASSES_MAX = 5, NAME_MAX_LEN = 20;
// mask has a bit for each traffic type; cir and cbs keep the unsigned value of the record.
struct Class {
    std::string name;
    uint32_t mask, cir, cbs;
};
// An empty class vector stands both for a policer without classes and for one that could not be
// read; the range checks on the class index treat the two alike.
struct Policer {
    std::string name;
    std::vector<Class> classes;
};
std::string text_at(const uint8_t *at, size_t size)
{
    // strnlen stops at the field's size, so a name that fills its field without a terminating zero
    // does not run on into the next field.
    return std::string(reinterpret_cast<const char *>(at), strnlen(reinterpret_cast<const char *>(at), size));
}
Policer decode_policer(const uint8_t *rec)
{
    Policer p{text_at(rec, 21), {}};
    // The stored count is capped at 5, so a larger count byte cannot lead past the end of the
    // record.
    for (int k = 0; k < rec[121] && k < CLASSES_MAX; k++) {
        // Classes start after 21 + 100 + 1 = 122 bytes and take 21 + 5 * 4 = 41 bytes each. The
        // fifth starts at 122 + 164 = 286 and ends at 327, the record size.
        const uint8_t *c = rec + 122 + 41 * k;
        p.classes.push_back({text_at(c, 21), be_get32(c + 21), be_get32(c + 25), be_get32(c + 29)});
    }
    return p;
}
// The record at position (0-based), at privilege 4.
int read_policer(ENTITY_ID id, int position, Policer *out)
{
    uint8_t rec[POLICER_SIZE];
    // Holds the raised privilege until the function returns, so it covers the list read and
    // nothing in the caller.
    XML_BRIDGE_Raised raised;
    int rc = DM_ListGetByName(id, POLICERS, position, rec);
    if (rc == OK)
        *out = decode_policer(rec);
    // On failure *out is left as it was, so callers pass in an empty Policer.
    return rc;
}

// The number get-row shows for a class's traffic types: 1 plus its lowest bit
// among 0..16.
int32_t traffic_type(uint32_t mask)
{
    // The lowest set bit wins: mask 0x6 has bits 1 and 2 and gives 2, and a mask with several
    // types still shows one number.
    for (int bit = 0; bit <= 16; bit++)
        if ((mask >> bit) & 1u)
            return bit + 1;
    // No bit set among 0..16.
    return 0;
}
// Words of the add command, picked by the number in create-row's traffic type cell: 0 is
// "unknown-unicast", 14 is "all". The order is therefore part of the row interface.
const char *const TRAFFIC_TYPES[] = {
    "unknown-unicast", "unknown-multicast", "broadcast", "multicast",   "unicast",     "arp",
    "tcp-data",        "tcp-control",       "udp",       "non-tcp-udp", "first-queue", "second-queue",
    "third-queue",     "fourth-queue",      "all"};
constexpr int TRAFFIC_TYPE_COUNT = int(sizeof TRAFFIC_TYPES / sizeof TRAFFIC_TYPES[0]);

// A member over the policer or static MAC list: its columns, index cells, list
// and refresh.
struct ListMember {
    const XML_TABLE_COLUMN *columns;
    // 1 or 2. With 2, load() also reads the policer that the first index cell names.
    int index_cells;
    const char *list;
    XML_BRIDGE_Refresh refresh;
    // Recursive, so a thread that already holds it can enter NextIndex and GetRow, which lock it
    // again.
    std::recursive_mutex mutex;
};

// What the load step found: the list's records, the index, and for the policer
// classes the indexed policer (its classes empty when the index names none).
struct Loaded {
    ENTITY_ID id = 0;
    // Set before the index cells are checked, so it also holds when load() answers -3.
    int records = 0;
    // Real indexes start at 1, so the zeros left by a null index name no record.
    int64_t index[2] = {0, 0};
    Policer policer;
};

// The load step: bridge, refresh, record count, then the index cells. 0, -3
// (null index, the rest loaded), or the failure.
int load(ListMember &m, XML_ROW *request, Loaded *l)
{
    int rc = bridge(&l->id);
    if (rc != 0)
        return rc;
    {
        // The raised privilege ends with this block; the request's own cells are parsed without
        // it.
        XML_BRIDGE_Raised raised;
        // The refresh must come before the count, or the index would be checked against the length
        // of an older list.
        if ((rc = m.refresh.run()) != 0)
            return rc;
        if ((rc = DM_ListGetNumberOfItemsByName(l->id, m.list, &l->records)) != OK)
            return rc;
    }
    // Checked last on purpose: next-index needs the record count even when the index is null, to
    // tell an empty list from a start.
    rc = XML_TABLE_CheckRowCells(request, m.columns, m.index_cells);
    if (rc != 0)
        return rc;
    for (int i = 0; i < m.index_cells; i++) {
        const XML_PARAM *cell = XML_TABLE_IndexParam(request, i);
        if (cell == nullptr || XML_BRIDGE_Number(cell->value, 10, &l->index[i]) != 0)
            return -1;
    }
    // Index 1 is list position 0. A policer that is out of range or cannot be read is no failure
    // here; it stays without classes, and the callers then find no class at the index.
    if (m.index_cells == 2 && l->index[0] >= 1 && l->index[0] <= l->records &&
        read_policer(l->id, int(l->index[0] - 1), &l->policer) != OK)
        l->policer = {};
    return 0;
}

// The first cell is written before the second, so a failure at the second leaves the request with
// a changed first cell.
int set_index(XML_ROW *request, int64_t first, int64_t second, int cells)
{
    if (XML_FAMILY_SetIndex(request, int32_t(first)) != 0)
        return -1;
    return cells < 2 ? 0 : XML_FAMILY_SetIndexCell(request, 1, second);
}

// A whole number of the cell named name, printed as decimal text: 0, or -1 when
// the cell is missing or holds no number in low..high.
int number_cell(const XML_ROW *request, const char *name, int base, int64_t low, int64_t high, std::string *out)
{
    const XML_PARAM *param = XML_BRIDGE_Cell(request, name);
    int64_t v = 0;
    // The text that reaches a command line is printed again from the parsed number, so spelling
    // from the request is not passed on, and the range check bounds what the callers do with it.
    if (param == nullptr || XML_BRIDGE_Number(param->value, base, &v) != 0 || v < low || v > high)
        return -1;
    *out = num(v);
    return 0;
}
// The cell named name as one quoted word of at most max characters.
int word_cell(const XML_ROW *request, const char *name, size_t max, std::string *out)
{
    const XML_PARAM *param = XML_BRIDGE_Cell(request, name);
    return param != nullptr && XML_FAMILY_Word(param->value, max, out) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchQoSPolicerListTable"

enum { PC_POLICER, PC_CLASS, PC_NAME, PC_CLASS_NAME, PC_TYPE, PC_CIR, PC_CBS, PC_ROW_STATUS, PC_COLUMNS };
const XML_TABLE_COLUMN pc_columns[PC_COLUMNS] = {
    {0, PC_POLICER, 0, "genEquipEthernetSwitchQoSPolicerNameId", BRIDGE, POLICERS},
    {0, PC_CLASS, 0, "genEquipEthernetSwitchQoSPolicerListId", BRIDGE, POLICERS},
    {0, PC_NAME, 1, "genEquipEthernetSwitchQoSPolicerListName", BRIDGE, POLICERS},
    {0, PC_CLASS_NAME, 1, "genEquipEthernetSwitchQoSPolicerListClassName", BRIDGE, POLICERS},
    {0, PC_TYPE, 0, "genEquipEthernetSwitchQoSPolicerListTrafficType", BRIDGE, POLICERS},
    {0, PC_CIR, 0, "genEquipEthernetSwitchQoSPolicerListCIR", BRIDGE, POLICERS},
    {0, PC_CBS, 0, "genEquipEthernetSwitchQoSPolicerListCBS", BRIDGE, POLICERS},
    {0, PC_ROW_STATUS, 0, "genEquipEthernetSwitchQoSPolicerListRowStatus", BRIDGE, POLICERS},
};
const char *const UPDATE_POLICERS = "/interfaces/ethernet/bridge/qos-update-policers-list";
const char *const POLICER_CLASS_COMMAND = "/interfaces/ethernet/bridge/qos-policer-class";
// The 2 makes the index a pair of policer and class; the policer names table below reads the same
// list with one index cell.
ListMember classes_member = {pc_columns, 2, POLICERS, {UPDATE_POLICERS, "qos-update-policers-list", 2, 2, 3}, {}};
const XML_FAMILY classes_family = {XML_QOS_POLICER_CLASS_NextIndex, XML_QOS_POLICER_CLASS_GetRow, pc_columns, 2};

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchQoSPolicerNameTable"

const XML_TABLE_COLUMN pn_columns[] = {
    {0, 0, 0, "genEquipEthernetSwitchQoSPolicerNameId", BRIDGE, POLICERS},
    {0, 1, 1, "genEquipEthernetSwitchQoSPolicerNameName", BRIDGE, POLICERS},
    {0, 2, 0, "genEquipEthernetSwitchQoSPolicerNameRowStatus", BRIDGE, POLICERS},
};
const char *const POLICER_COMMAND = "/interfaces/ethernet/bridge/qos-policer";
// Same list and update command as the class table, but with its own mutex and its own refresh
// state: the two tables do not wait for each other, and staling one leaves the other's timing
// alone.
ListMember policers_member = {pn_columns, 1, POLICERS, {UPDATE_POLICERS, "qos-update-policers-list", 60, 10, 11}, {}};
const XML_FAMILY policers_family = {XML_QOS_POLICER_NextIndex, XML_QOS_POLICER_GetRow, pn_columns};

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchQoSStaticMacTable": records of MAC text (20 bytes),
// VLAN (32 bits), LAG flag, port and priority (a byte each).

constexpr int STATIC_MAC_SIZE = 27, MAC_TEXT_MAX = 19;
// The highest VLAN id taken as real: the single-pipe walk ends at it, and a static MAC entry above
// it is removed without naming a VLAN.
constexpr uint32_t VLAN_MAX = 4090;
enum { SM_ID, SM_ADDR, SM_VLAN, SM_FORWARD, SM_PRIORITY, SM_ROW_STATUS, SM_COLUMNS };
const XML_TABLE_COLUMN sm_columns[SM_COLUMNS] = {
    {0, SM_ID, 0, "genEquipEthernetSwitchQoSStaticMacId", BRIDGE, STATIC_MACS},
    {0, SM_ADDR, 1, "genEquipEthernetSwitchQoSStaticMacAddr", BRIDGE, STATIC_MACS},
    {0, SM_VLAN, 0, "genEquipEthernetSwitchQoSStaticMacVlanId", BRIDGE, STATIC_MACS},
    {0, SM_FORWARD, 0, "genEquipEthernetSwitchQoSStaticMacForwardTo", BRIDGE, STATIC_MACS},
    {0, SM_PRIORITY, 0, "genEquipEthernetSwitchQoSStaticMacPriority", BRIDGE, STATIC_MACS},
    {0, SM_ROW_STATUS, 0, "genEquipEthernetSwitchQoSStaticMacRowStatus", BRIDGE, STATIC_MACS},
};
const char *const UPDATE_STATIC_MACS = "/interfaces/ethernet/bridge/qos-update-static-mac-priorities-list";
const char *const STATIC_MAC_COMMAND = "/interfaces/ethernet/bridge/qos-static-mac-priority";
ListMember macs_member = {
    sm_columns, 1, STATIC_MACS, {UPDATE_STATIC_MACS, "qos-update-static-mac-priorities-list", 2, 2, 3}, {}};
const XML_FAMILY macs_family = {XML_QOS_STATIC_MAC_NextIndex, XML_QOS_STATIC_MAC_GetRow, sm_columns};

// One decoded static MAC record; the LAG flag is not carried over.
struct StaticMac {
    std::string mac;
    uint32_t vlan;
    int port, priority;
};
// Offsets follow the record layout: text at 0..19, VLAN at 20..23, the LAG flag at 24, port at 25
// and priority at 26.
StaticMac decode_mac(const uint8_t *rec) { return {text_at(rec, 20), be_get32(rec + 20), rec[25], rec[26]}; }

// next-index of the one-cell list members: 1 for a null index, then index + 1
// up to the record count, then 1 again.
int list_next_index(ListMember &m, XML_ROW *request)
{
    Lock hold(m.mutex);
    Loaded l;
    int rc = load(m, request, &l);
    // A null index starts the walk, even on an empty list.
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    if (rc != 0)
        return rc;
    // With 3 records, 1 gives 2 and 3 gives 1; an index of 0 or above the count also gives 1.
    return XML_FAMILY_SetIndex(request, l.index[0] >= 1 && l.index[0] < l.records ? int32_t(l.index[0] + 1) : 1);
}

// The record at the request's index (1-based) of a one-cell member: 0 with
// found false when the index is outside the list.
int list_record(ListMember &m, XML_ROW *request, Loaded *l, uint8_t *rec, bool *found)
{
    *found = false;
    int rc = load(m, request, l);
    if (rc != 0)
        return rc;
    // Answers 0 and leaves found false, so each caller decides: the get-row calls give no row, the
    // policer's delete-row gives -1.
    if (l->index[0] < 1 || l->index[0] > l->records)
        return 0;
    // Taken again because the one inside load() has already ended.
    XML_BRIDGE_Raised raised;
    if ((rc = DM_ListGetByName(l->id, m.list, int(l->index[0] - 1), rec)) != OK)
        return rc;
    *found = true;
    return 0;
}

// ---------------------------------------------------------------------------------------
// "genEquipEthernetSwitchQoSVLANIdToQueueTable"

const XML_TABLE_COLUMN vq_columns[] = {
    {0, 0, 0, "genEquipEthernetSwitchCfgVIDIndex", BRIDGE, "qos-vlan-id-prio"},
    {0, 1, 0, "genEquipEthernetSwitchQoSVLANIdToQueueQueue", BRIDGE, "qos-vlan-id-prio"},
};
constexpr int VLAN_RECORD_SIZE = 210, VLAN_PRIO_SIZE = 4095;
// The "ethernet-application" value under which the VLAN list is not consulted and ids 1..4090 all
// count as rows.
constexpr uint32_t SINGLE_PIPE = 1;
std::recursive_mutex vq_mutex;
XML_BRIDGE_Refresh vq_refresh = {"/interfaces/ethernet/bridge/update-vlan-list", "update-vlan-list", 60, 10, 11};
// 0 means not read yet. It is read and written under vq_mutex, and once nonzero it stays for the
// life of the process.
uint32_t application = 0;  // "ethernet-application", kept once read nonzero
const XML_FAMILY vq_family = {XML_QOS_VLAN_QUEUE_NextIndex, XML_QOS_VLAN_QUEUE_GetRow, vq_columns};

// The VLAN table's load step: 0 with the id and VLAN set, -3 for a null index with the id set and
// *vlan untouched, or the failure. The mode in application is settled before the index is looked
// at, so next-index can rely on it with -3.
int vq_load(XML_ROW *request, ENTITY_ID *id, int64_t *vlan)
{
    int rc = bridge(id);
    if (rc != 0)
        return rc;
    {
        XML_BRIDGE_Raised raised;
        uint32_t value = 0;
        // A failed read leaves application at 0, so this request takes the listed-VLAN path and
        // the next one tries again.
        if (application == 0 && DM_IntGetByName(*id, "ethernet-application", 0, &value, DO_DEF) == OK)
            application = value;
        if ((rc = vq_refresh.run()) != 0)
            return rc;
    }
    rc = XML_TABLE_CheckRowCells(request, vq_columns, 1);
    if (rc != 0)
        return rc;
    // The cell check above has passed, so the first cell and its value can be read directly.
    return XML_BRIDGE_Number(request->cells->params->value, 10, vlan);
}

// Outside single pipe, the VLAN's record must be listed (the list call's
// failure).
int vq_listed(ENTITY_ID id, int64_t vlan)
{
    // In single pipe the range alone decides and the list is not searched.
    if (application == SINGLE_PIPE)
        return vlan >= 1 && vlan <= VLAN_MAX ? 0 : -1;
    // The search key is a whole record with just its first four bytes filled in, the VLAN id with
    // the most significant byte first; VLAN 100 gives 00 00 00 64.
    uint8_t key[VLAN_RECORD_SIZE] = {}, rec[VLAN_RECORD_SIZE];
    be_put32(key, uint32_t(vlan));
    int position = 0;
    XML_BRIDGE_Raised raised;
    int rc = DM_ListFindByName(id, VLANS, key, &position);
    // Both the search and the read at the found position must succeed; rec itself is not used
    // further.
    return rc == OK ? DM_ListGetByName(id, VLANS, position, rec) : rc;
}

// ---------------------------------------------------------------------------------------
// The maps: IP precedence or DSCP, queue weights, VLAN priority bits.

struct MapMember {
    const XML_TABLE_COLUMN *columns;
    // For the weights this is column 2, since column 1 is the queue number worked out from the
    // index and is not set.
    int value_column;  // the column a set-row takes
    std::recursive_mutex mutex;
};
const XML_TABLE_COLUMN ip_columns[] = {
    {0, 0, 0, "genEquipEthernetSwitchQoSIPPbitsId", BRIDGE, ""},
    {0, 1, 0, "genEquipEthernetSwitchQoSIPPbitsQueue", BRIDGE, ""},
};
const XML_TABLE_COLUMN weight_columns[] = {
    {0, 0, 0, "genEquipEthernetSwitchQoSQueueWeightsId", BRIDGE, ""},
    {0, 1, 0, "genEquipEthernetSwitchQoSQueueWeightsQueue", BRIDGE, ""},
    {0, 2, 0, "genEquipEthernetSwitchQoSQueueWeightsWeight", BRIDGE, "qos-scheduler-queue-weight"},
};
const XML_TABLE_COLUMN pbit_columns[] = {
    {0, 0, 0, "genEquipEthernetSwitchQoSVLANPbitsId", BRIDGE, ""},
    {0, 1, 0, "genEquipEthernetSwitchQoSVLANPbitsQueue", BRIDGE, "qos-vlan-tag-pbit-val"},
};
MapMember ip_member = {ip_columns, 1, {}};
MapMember weight_member = {weight_columns, 2, {}};
MapMember pbit_member = {pbit_columns, 1, {}};
constexpr int WEIGHT_ROWS = 4, PBIT_ROWS = 8;
// Written by ip_rows() and read by the IP map's get-row to pick the map, both under
// ip_member.mutex.
bool dscp_mode = false;  // the IP map's mode, by its last row count
const XML_FAMILY ip_family = {XML_QOS_IP_PBITS_NextIndex, XML_QOS_IP_PBITS_GetRow, ip_columns};
const XML_FAMILY weight_family = {XML_QOS_QUEUE_WEIGHTS_NextIndex, XML_QOS_QUEUE_WEIGHTS_GetRow, weight_columns};
const XML_FAMILY pbit_family = {XML_QOS_VLAN_PBITS_NextIndex, XML_QOS_VLAN_PBITS_GetRow, pbit_columns};

// The IP map's rows: 64 when "qos-ip-tos-tc-pbits-option" is nonzero, else 8;
// -1 when it cannot be read.
int ip_rows()
{
    uint32_t option = 0;
    XML_BRIDGE_Raised raised;
    // On failure dscp_mode keeps its former value; the callers see -1 and do not go on to read a
    // map.
    if (DM_IntGet("/interfaces/ethernet/bridge/qos-ip-tos-tc-pbits-option", &option, DO_DEF) != OK)
        return -1;
    dscp_mode = option != 0;
    return dscp_mode ? 64 : 8;
}

// Finds the next index by arithmetic alone, since a map has no free rows. Of 8 rows, 0 gives 1, 3
// gives 4 and 8 gives 1.
int map_next_index(MapMember &m, XML_ROW *request, int rows)
{
    if (rows < 0)
        return -1;
    int32_t index = 0;
    int rc = XML_TABLE_CheckRowCells(request, m.columns, 1);
    if (rc == 0 && XML_FAMILY_Index(request, m.columns, &index) != 0)
        return -1;
    // Any failed cell check starts the walk at 1, whereas a cell that passes the check but holds
    // no number has already given -1.
    if (rc != 0)
        return XML_FAMILY_SetIndex(request, 1) == 0 ? 0 : -1;
    return XML_FAMILY_SetIndex(request, index >= 1 && index < rows ? index + 1 : 1);
}

// A map's row at the request's index: -1 outside 1..rows (rows -1: the map
// cannot be read), else the cells of cells(index), read at privilege 4.
template <class Cells> int map_get_row(MapMember &m, XML_ROW *request, XML_ROW **reply, int rows, Cells cells)
{
    *reply = nullptr;
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, m.columns, &index);
    if (rc != 0)
        return rc;
    // Comes before cells() is called, so the callbacks may use index - 1 as an array position
    // without a check of their own.
    if (rows < 0 || index < 1 || index > rows)
        return -1;
    std::vector<std::optional<std::string>> values;
    {
        // The privilege is raised for the callback's reads and dropped before the row is built.
        XML_BRIDGE_Raised raised;
        values = cells(index);
    }
    *reply = XML_BRIDGE_Row(m.columns, values);
    return *reply != nullptr ? 0 : -1;
}

// Each cell whose name begins with the value column's: its number through line
// (which builds the command for the 0-based position and the value) and run.
// The first failure.
template <class Run> int map_set(MapMember &m, XML_ROW *request, int32_t index, Run run)
{
    const char *value_name = m.columns[m.value_column].name;
    // Cells with other names are passed over, so a request without a value cell runs nothing and
    // gives 0.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr ||
            std::strncmp(param->name, value_name, std::strlen(value_name)) != 0)
            continue;
        int64_t value = 0;
        if (XML_BRIDGE_Number(param->value, 10, &value) != 0)
            return -1;
        // Row index 1 is position 0 in the command. Cells applied before a failing one stay
        // applied.
        int rc = run(index - 1, int32_t(value));
        if (rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Policer classes

int XML_QOS_POLICER_CLASS_NextIndex(XML_ROW *request)
{
    Lock hold(classes_member.mutex);
    Loaded l;
    int rc = load(classes_member, request, &l);
    if (rc != 0 && rc != -3)
        return rc;
    // With no policer there is no index to give; the one-cell lists answer 1 here instead.
    if (l.records == 0)
        return -1;
    int64_t p0 = l.index[0], c0 = l.index[1];
    // A null or partial index is put before the first policer, so the first pass moves to (1, 1).
    if (rc == -3 || p0 < 1 || c0 < 1)
        p0 = c0 = 0;
    int64_t p = p0, c = c0;
    // At policer 0 there are no classes, which makes the first step go to the next policer.
    int64_t classes = p >= 1 ? int64_t(l.policer.classes.size()) : 0;
    // Each pass moves one class on; the walk comes round within every class and
    // policer.
    for (int pass = 0; pass <= l.records * (CLASSES_MAX + 2) + 2; pass++) {
        // Past the policer's last class, the next policer's first class is tried. If that policer
        // has none, the next pass comes here again, so empty policers are stepped over.
        if (++c > classes) {
            p++;
            c = 1;
        }
        // Past the last policer. With two policers of two classes, (2, 2) becomes (3, 1) and then
        // (1, 0), which names no class; a call made from (1, 0) starts over and gives (1, 1).
        if (p > l.records) {
            p = 1;
            c = 0;
        }
        // Back at the starting pair. The pass limit of the loop ends the walk in cases where this
        // pair is not met, such as reads that keep failing.
        if (p == p0 && c == c0)
            break;
        Policer policer;
        // Cleared before the read, so a policer that cannot be read counts as having no classes
        // and the walk goes past it.
        classes = 0;
        if (read_policer(l.id, int(p - 1), &policer) == OK) {
            classes = int64_t(policer.classes.size());
            if (c <= classes)
                break;
        }
    }
    return set_index(request, p, c, 2);
}

int XML_QOS_POLICER_CLASS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(classes_member.mutex);
    *reply = nullptr;
    Loaded l;
    int rc = load(classes_member, request, &l);
    if (rc != 0)
        return rc;
    const int64_t p = l.index[0], c = l.index[1];
    // A pair that names no class gives 0 with a null reply, not a failure.
    if (p < 1 || p > l.records || c < 1 || c > int64_t(l.policer.classes.size()))
        return 0;
    const Class &k = l.policer.classes[size_t(c - 1)];
    *reply = XML_BRIDGE_Row(
        pc_columns, {num(p), num(c), l.policer.name, k.name, num(traffic_type(k.mask)), num(k.cir), num(k.cbs), "1"});
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_POLICER_CLASS, classes_member.mutex, classes_family)

int XML_QOS_POLICER_CLASS_CreateRow(XML_ROW *request)
{
    Lock hold(classes_member.mutex);
    StaleAfter stale{classes_member.refresh};
    Loaded l;
    // The index cells must be present and numeric even though the new class is placed by the
    // policer name cell, not by the index.
    int rc = load(classes_member, request, &l);
    if (rc != 0)
        return rc;
    std::string class_name, policer, type, cir, cbs;
    if (word_cell(request, pc_columns[PC_CLASS_NAME].name, NAME_MAX_LEN, &class_name) != 0 ||
        word_cell(request, pc_columns[PC_NAME].name, NAME_MAX_LEN, &policer) != 0 ||
        number_cell(request, pc_columns[PC_TYPE].name, 0, 0, TRAFFIC_TYPE_COUNT - 1, &type) != 0 ||
        number_cell(request, pc_columns[PC_CIR].name, 10, 0, UINT32_MAX, &cir) != 0 ||
        number_cell(request, pc_columns[PC_CBS].name, 10, 0, UINT32_MAX, &cbs) != 0)
        return -1;
    // number_cell has limited the type to 0..14 and printed it in decimal, so stoi cannot fail and
    // the table access stays in range. Type 2 gives the word "broadcast".
    return XML_FAMILY_Run(POLICER_CLASS_COMMAND, "qos-policer-class add " + class_name + " " + policer + " " +
                                                     TRAFFIC_TYPES[std::stoi(type)] + " " + cir + " " + cbs);
}

int XML_QOS_POLICER_CLASS_DeleteRow(XML_ROW *request)
{
    Lock hold(classes_member.mutex);
    StaleAfter stale{classes_member.refresh};
    Loaded l;
    int rc = load(classes_member, request, &l);
    if (rc != 0)
        return rc;
    const int64_t c = l.index[1];
    std::string class_name, policer;
    // The names come from the record at the index, not from the request, and are quoted again
    // since a stored name may hold blanks. An unreadable policer has no classes and ends here with
    // -1.
    if (c < 1 || c > int64_t(l.policer.classes.size()) ||
        XML_FAMILY_Word(l.policer.classes[size_t(c - 1)].name.c_str(), NAME_MAX_LEN, &class_name) != 0 ||
        XML_FAMILY_Word(l.policer.name.c_str(), NAME_MAX_LEN, &policer) != 0)
        return -1;
    return XML_FAMILY_Run(POLICER_CLASS_COMMAND, "qos-policer-class remove " + class_name + " " + policer);
}

// ---------------------------------------------------------------------------------------
// Policers

int XML_QOS_POLICER_NextIndex(XML_ROW *request) { return list_next_index(policers_member, request); }

int XML_QOS_POLICER_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(policers_member.mutex);
    *reply = nullptr;
    Loaded l;
    uint8_t rec[POLICER_SIZE];
    bool found = false;
    int rc = list_record(policers_member, request, &l, rec, &found);
    // An index outside the list gives 0 with a null reply.
    if (rc != 0 || !found)
        return rc;
    *reply = XML_BRIDGE_Row(pn_columns, {num(l.index[0]), decode_policer(rec).name, "1"});
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_POLICER, policers_member.mutex, policers_family)

int XML_QOS_POLICER_CreateRow(XML_ROW *request)
{
    Lock hold(policers_member.mutex);
    StaleAfter stale{policers_member.refresh};
    Loaded l;
    int rc = load(policers_member, request, &l);
    if (rc != 0)
        return rc;
    // The name must be in the cell right after the index, under exactly that column's name; it is
    // not searched for among later cells.
    const XML_CELL *second = request->cells->next;
    std::string name;
    if (second == nullptr || second->params == nullptr || second->params->name == nullptr ||
        std::strcmp(second->params->name, pn_columns[1].name) != 0 ||
        XML_FAMILY_Word(second->params->value, NAME_MAX_LEN, &name) != 0)
        return -1;
    return XML_FAMILY_Run(POLICER_COMMAND, "qos-policer add " + name);
}

int XML_QOS_POLICER_DeleteRow(XML_ROW *request)
{
    Lock hold(policers_member.mutex);
    StaleAfter stale{policers_member.refresh};
    Loaded l;
    uint8_t rec[POLICER_SIZE];
    bool found = false;
    int rc = list_record(policers_member, request, &l, rec, &found);
    if (rc != 0)
        return rc;
    std::string name;
    // The command removes by name, so the index is first turned into the name stored at that
    // position.
    if (!found || XML_FAMILY_Word(decode_policer(rec).name.c_str(), NAME_MAX_LEN, &name) != 0)
        return -1;
    return XML_FAMILY_Run(POLICER_COMMAND, "qos-policer remove " + name);
}

// ---------------------------------------------------------------------------------------
// Static MAC priorities

int XML_QOS_STATIC_MAC_NextIndex(XML_ROW *request) { return list_next_index(macs_member, request); }

int XML_QOS_STATIC_MAC_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(macs_member.mutex);
    *reply = nullptr;
    Loaded l;
    // Sized for this table's records: list_record() fills the caller's buffer and does not know
    // its length.
    uint8_t rec[STATIC_MAC_SIZE];
    bool found = false;
    int rc = list_record(macs_member, request, &l, rec, &found);
    if (rc != 0 || !found)
        return rc;
    // The VLAN is shown as a signed number, so a stored 0xFFFFFFFF reads as -1.
    const StaticMac m = decode_mac(rec);
    *reply =
        XML_BRIDGE_Row(sm_columns, {num(l.index[0]), m.mac, num(int32_t(m.vlan)), num(m.port), num(m.priority), "1"});
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_STATIC_MAC, macs_member.mutex, macs_family)

int XML_QOS_STATIC_MAC_CreateRow(XML_ROW *request)
{
    Lock hold(macs_member.mutex);
    StaleAfter stale{macs_member.refresh};
    Loaded l;
    int rc = load(macs_member, request, &l);
    if (rc != 0)
        return rc;
    std::string mac, port, priority, vlan;
    // Port and priority are limited to 0..255 because the record keeps each in one byte; the VLAN
    // may be any 32-bit number.
    if (word_cell(request, sm_columns[SM_ADDR].name, MAC_TEXT_MAX, &mac) != 0 ||
        number_cell(request, sm_columns[SM_FORWARD].name, 10, 0, 255, &port) != 0 ||
        number_cell(request, sm_columns[SM_PRIORITY].name, 10, 0, 255, &priority) != 0 ||
        number_cell(request, sm_columns[SM_VLAN].name, 10, 0, UINT32_MAX, &vlan) != 0)
        return -1;
    return XML_FAMILY_Run(STATIC_MAC_COMMAND,
                          "qos-static-mac-priority set " + mac + " eth-port " + port + " " + priority + " " + vlan);
}

int XML_QOS_STATIC_MAC_DeleteRow(XML_ROW *request)
{
    Lock hold(macs_member.mutex);
    StaleAfter stale{macs_member.refresh};
    Loaded l;
    int rc = load(macs_member, request, &l);
    if (rc != 0)
        return rc;
    // The entry at that place of a list read just now.
    std::string line;
    {
        XML_BRIDGE_Raised raised;
        // Run directly rather than through the refresh, which may keep an older list for a while;
        // positions shift when entries come and go, and a stale one would remove another entry.
        if (CMD_ExecCommand(0, UPDATE_STATIC_MACS, "qos-update-static-mac-priorities-list") != OK)
            return -1;
        uint8_t rec[STATIC_MAC_SIZE];
        DM_LIST_CURSOR *cursor = nullptr;
        int64_t position = 0;
        for (int more = DM_ListFirstByName(l.id, STATIC_MACS, rec, &cursor); more == 1;
             more = DM_ListNext(cursor, rec)) {
            // position counts from 1 like the index, so index 3 stops at the third record.
            if (++position != l.index[0])
                continue;
            const StaticMac m = decode_mac(rec);
            std::string mac;
            // A VLAN above 4090 is left out of the line. A stored MAC text that cannot be quoted
            // leaves the line empty.
            if (XML_FAMILY_Word(m.mac.c_str(), MAC_TEXT_MAX, &mac) == 0)
                line = "qos-static-mac-priority remove " + mac + " eth-port " + num(m.port) +
                       (m.vlan > VLAN_MAX ? "" : " " + num(m.vlan));
            // The walk stops before the list's end, so the cursor is closed here.
            DM_ListCursorClose(cursor);
            break;
        }
    }
    // Empty when the fresh list has no entry at that index or its MAC text was refused. The raised
    // privilege has ended by now, so the removal does not run under it.
    return line.empty() ? -1 : XML_FAMILY_Run(STATIC_MAC_COMMAND, line);
}

// ---------------------------------------------------------------------------------------
// VLAN to queue

int XML_QOS_VLAN_QUEUE_NextIndex(XML_ROW *request)
{
    Lock hold(vq_mutex);
    ENTITY_ID id = 0;
    int64_t vlan = 0;
    int rc = vq_load(request, &id, &vlan);
    if (rc != 0 && rc != -3)
        return rc;
    // VLAN 4089 gives 4090, and 4090, a null index or one out of range gives 1.
    if (application == SINGLE_PIPE)
        return XML_FAMILY_SetIndex(request, rc == 0 && vlan >= 1 && vlan < int64_t(VLAN_MAX) ? int32_t(vlan + 1) : 1);
    uint8_t key[VLAN_RECORD_SIZE] = {}, rec[VLAN_RECORD_SIZE];
    be_put32(key, uint32_t(vlan));
    XML_BRIDGE_Raised raised;
    // A null index, or no VLAN after the given one, leads to the second search, which has no key
    // and takes the list's start; -1 is left for when that fails too.
    if ((rc == -3 || DM_ListFindNextByName(id, VLANS, key, rec) != OK) &&
        DM_ListFindNextByName(id, VLANS, nullptr, rec) != OK)
        return -1;
    return XML_FAMILY_SetIndex(request, int32_t(be_get32(rec)));
}

int XML_QOS_VLAN_QUEUE_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(vq_mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    int64_t vlan = 0;
    int rc = vq_load(request, &id, &vlan);
    if (rc != 0)
        return rc;
    // In single pipe an id outside 1..4090 gives no row and no failure; otherwise an unlisted VLAN
    // returns the list call's code from vq_listed().
    if (application == SINGLE_PIPE && (vlan < 1 || vlan > int64_t(VLAN_MAX)))
        return 0;
    if ((rc = vq_listed(id, vlan)) != 0)
        return rc;
    // A walk reads the daemons' map once, at its first row; the other rows read
    // it as kept.
    std::vector<uint8_t> map(VLAN_PRIO_SIZE);
    // Stays without a value when the map cannot be read; the row is still built, with the VLAN
    // alone known.
    std::optional<std::string> queue;
    {
        XML_BRIDGE_Raised raised;
        // The map is indexed by the VLAN id itself, not by id - 1: VLAN 100 is byte 100.
        if (DM_BufferGetByName(id, "qos-vlan-id-prio", 0, VLAN_PRIO_SIZE, map.data(), vlan == 1 ? DO_DEF : DO_MEM) ==
            OK)
            queue = num(map[size_t(vlan)]);
    }
    *reply = XML_BRIDGE_Row(vq_columns, {num(vlan), queue});
    return *reply != nullptr ? 0 : -1;
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_VLAN_QUEUE, vq_mutex, vq_family)

int XML_QOS_VLAN_QUEUE_SetRow(XML_ROW *request)
{
    Lock hold(vq_mutex);
    StaleAfter stale{vq_refresh};
    ENTITY_ID id = 0;
    int64_t vlan = 0;
    int rc = vq_load(request, &id, &vlan);
    // The VLAN must exist in the current mode before a command is run for it.
    if (rc != 0 || (rc = vq_listed(id, vlan)) != 0)
        return rc;
    const XML_CELL *second = request->cells->next;
    int64_t queue = 0;
    if (second == nullptr || second->params == nullptr || second->params->name == nullptr ||
        std::strcmp(second->params->name, vq_columns[1].name) != 0 ||
        XML_BRIDGE_Number(second->params->value, 10, &queue) != 0)
        return -1;
    static const char *const QUEUES[] = {"1st-queue", "2nd-queue", "3rd-queue", "4th-queue"};
    // Queue numbers count from 0 while the words count from 1: 2 gives "3rd-queue". A number
    // outside 0..3 gives "1st-queue".
    return XML_FAMILY_Run("/interfaces/ethernet/bridge/qos-vlan-to-queue",
                          "qos-vlan-to-queue set " + num(vlan) + " " + QUEUES[queue >= 0 && queue <= 3 ? queue : 0]);
}

// ---------------------------------------------------------------------------------------
// IP precedence / DSCP to queue

int XML_QOS_IP_PBITS_NextIndex(XML_ROW *request)
{
    Lock hold(ip_member.mutex);
    // ip_rows() reads the mode anew, so the walk's end follows a switch between 8 and 64 rows.
    return map_next_index(ip_member, request, ip_rows());
}

int XML_QOS_IP_PBITS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(ip_member.mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    {
        // Shares the handle cached by bridge(), under the same mutex, and fills it if this is the
        // first request to need it.
        std::lock_guard<std::mutex> found(bridge_mutex);
        if (bridge_id == 0) {
            ENTITY_ID bridge_found = 0;
            int rc = DM_EntityFind(BRIDGE, &bridge_found);
            if (rc != OK)
                return rc;
            bridge_id = bridge_found;
        }
        id = bridge_id;
    }
    // ip_rows() is evaluated before map_get_row runs the callback, so dscp_mode is up to date when
    // the map's name is chosen.
    return map_get_row(ip_member, request, reply, ip_rows(), [&](int32_t index) {
        // 64 bytes serve both maps; with 8 rows just the first 8 are shown.
        uint8_t map[64] = {};
        const char *name = dscp_mode ? "qos-diffserv-val" : "qos-ip-precedence-val";
        return std::vector<std::optional<std::string>>{num(index),
                                                       DM_BufferGetByName(id, name, 0, 64, map, DO_DEF) == OK
                                                           ? std::optional<std::string>(num(map[index - 1]))
                                                           : std::nullopt};
    });
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_IP_PBITS, ip_member.mutex, ip_family)

int XML_QOS_IP_PBITS_SetRow(XML_ROW *request)
{
    Lock hold(ip_member.mutex);
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, ip_columns, &index);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    if ((rc = DM_EntityFind(BRIDGE, &id)) != OK)
        return rc;
    const int rows = ip_rows();
    if (rows < 0 || index < 1 || index > rows)
        return -1;
    return map_set(ip_member, request, index, [&](int32_t position, int32_t value) {
        // Asked before the privilege is raised, so that the answer is about the session's own
        // right. It is asked again for every value cell.
        if (XML_CanSet(id, "qos-set-ip-pbit-val") != 1)
            return -1;
        char line[256];
        // Index 3 with value 5 gives "qos-set-ip-pbit-val 2 5".
        std::snprintf(line, sizeof line, "qos-set-ip-pbit-val %d %d", position, value);
        XML_BRIDGE_Raised raised;
        return CMD_ExecCommand(id, "qos-set-ip-pbit-val", line);
    });
}

// ---------------------------------------------------------------------------------------
// Scheduler queue weights

int XML_QOS_QUEUE_WEIGHTS_NextIndex(XML_ROW *request)
{
    Lock hold(weight_member.mutex);
    return map_next_index(weight_member, request, WEIGHT_ROWS);
}

int XML_QOS_QUEUE_WEIGHTS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(weight_member.mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    int rc = DM_EntityFind(BRIDGE, &id);
    if (rc != OK)
        return rc;
    // A bridge hidden from the session is passed on as a row count of -1, which map_get_row
    // answers with -1.
    const int rows = XML_IsBranchEmpty(id) == 1 ? -1 : WEIGHT_ROWS;
    return map_get_row(weight_member, request, reply, rows, [&](int32_t index) {
        uint32_t value = 0;
        // The queue cell is index - 1, while the weight is read with the index itself as instance:
        // row 1 shows queue 0 and instance 1.
        return std::vector<std::optional<std::string>>{
            num(index), num(index - 1),
            DM_IntGetByName(id, "qos-scheduler-queue-weight", index, &value, DO_DEF) == OK
                ? std::optional<std::string>(num(int32_t(value)))
                : std::nullopt};
    });
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_QUEUE_WEIGHTS, weight_member.mutex, weight_family)

int XML_QOS_QUEUE_WEIGHTS_SetRow(XML_ROW *request)
{
    Lock hold(weight_member.mutex);
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, weight_columns, &index);
    if (rc != 0)
        return rc;
    // An index outside 1..4 gives 0 and runs nothing, unlike the other two maps, which give -1.
    if (index < 1 || index > WEIGHT_ROWS)
        return 0;
    return map_set(weight_member, request, index, [](int32_t position, int32_t value) {
        char line[256];
        // The command takes the queue number, so row 4 with weight 8 gives
        // "qos-set-scheduler-q-weight 3 8".
        std::snprintf(line, sizeof line, "qos-set-scheduler-q-weight %d %d", position, value);
        return XML_FAMILY_Run("/interfaces/ethernet/bridge/qos-set-scheduler-q-weight", line);
    });
}

// ---------------------------------------------------------------------------------------
// VLAN priority bits to queue

int XML_QOS_VLAN_PBITS_NextIndex(XML_ROW *request)
{
    Lock hold(pbit_member.mutex);
    return map_next_index(pbit_member, request, PBIT_ROWS);
}

int XML_QOS_VLAN_PBITS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    Lock hold(pbit_member.mutex);
    return map_get_row(pbit_member, request, reply, PBIT_ROWS, [](int32_t index) {
        // Larger than the 8 rows because the buffer's whole size is handed to the read; priority
        // value 0 is byte 0 and row 1.
        uint8_t map[255] = {};
        return std::vector<std::optional<std::string>>{
            num(index),
            DM_BufferGet("/interfaces/ethernet/bridge/qos-vlan-tag-pbit-val", int(sizeof map), map, DO_DEF) == OK
                ? std::optional<std::string>(num(map[index - 1]))
                : std::nullopt};
    });
}

XML_BRIDGE_LOCKED_WALKS(XML_QOS_VLAN_PBITS, pbit_member.mutex, pbit_family)

int XML_QOS_VLAN_PBITS_SetRow(XML_ROW *request)
{
    Lock hold(pbit_member.mutex);
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, pbit_columns, &index);
    if (rc != 0)
        return rc;
    if (index < 1 || index > PBIT_ROWS)
        return -1;
    return map_set(pbit_member, request, index, [](int32_t position, int32_t value) {
        char line[256];
        // Row 8 with queue 3 gives "qos-set-vlan-tag-pbit-val 7 3": the position is the priority
        // value itself.
        std::snprintf(line, sizeof line, "qos-set-vlan-tag-pbit-val %d %d", position, value);
        return XML_FAMILY_Run("/interfaces/ethernet/bridge/qos-set-vlan-tag-pbit-val", line);
    });
}
