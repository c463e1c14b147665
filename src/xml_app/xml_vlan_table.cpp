// The VLAN table's row family: rows of the bridge's "vlan-db-list" (refreshed with
// "update-vlan-list" after a quiet while), changed through the bridge's "vlan" and the ports'
// "set-allowed-vlans" commands at the session privilege.
#include "xml_app/xml_families.h"

#include "engine/command.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/text_util.h"
#include "util/unit_clock.h"
#include "xml_app/xml_bridge_records.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>

namespace {

// Serves one table whose rows are the VLAN records kept by the bridge entity. Each entry point
// takes the family lock and calls prologue, which checks the branch, refreshes the list when it is
// due and reads the VLAN number out of the request. Reads then search the list with a big-endian
// key. Changes are turned into command lines, after which both time stamps are cleared so that the
// next request reloads the list. The generic table walk calls back into the next-index and get-row
// entry points through the family record.
const char *const BRIDGE = "/interfaces/ethernet/bridge/";
const char *const LIST = "vlan-db-list";
const char *const VLAN_COMMAND = "/interfaces/ethernet/bridge/vlan";

enum { COL_INDEX, COL_NAME, COL_STATE, COL_PORTS, COL_EVC_ID, COL_EVC_DESC, COL_ROW_STATUS, COLUMNS };

// The entries stand in the order of the COL_ enumeration, because columns[c] is indexed with those
// constants. The leading 0 is the entity, which prologue fills in once the bridge is found, so the
// array cannot be const.
XML_TABLE_COLUMN columns[COLUMNS] = {
    {0, COL_INDEX, 0, "genEquipEthernetSwitchCfgVIDIndex", BRIDGE, LIST},
    {0, COL_NAME, 1, "genEquipEthernetSwitchCfgVIDName", BRIDGE, LIST},
    {0, COL_STATE, 0, "genEquipEthernetSwitchCfgVIDState", BRIDGE, LIST},
    {0, COL_PORTS, 1, "genEquipEthernetSwitchCfgVIDMemberPorts", BRIDGE, LIST},
    {0, COL_EVC_ID, 1, "genEquipEthernetSwitchCfgVIDEVCID", BRIDGE, LIST},
    {0, COL_EVC_DESC, 1, "genEquipEthernetSwitchCfgVIDEVCDescription", BRIDGE, LIST},
    {0, COL_ROW_STATUS, 0, "genEquipEthernetSwitchCfgVIDRowStatus", BRIDGE, LIST},
};

constexpr int RECORD_SIZE = XML_VLAN_RECORD_SIZE;
using Vlan = XML_VLAN_RECORD;
Vlan decode(const uint8_t *rec) { return XML_VLAN_Decode(rec); }
constexpr size_t NAME_MAX_LEN = 19, EVC_ID_MAX_LEN = 16, EVC_DESC_MAX_LEN = 64;

struct PortKind {
    const char *prefix, *entity;
    int ports;
};
// The second size of marked in set_member_ports is the larger port count here, 8; a kind with more
// ports needs a larger array.
const PortKind port_kinds[] = {{"Eth", "eth-port", 8}, {"LAG", "lag-port", 3}};

// Two clients may walk at once: one lock around the family's state and each operation.
std::recursive_mutex family_mutex;
ENTITY_ID bridge = 0;
time_t last_refresh = 0, last_activity = 0;

// Set while get-table walks the rows of one request: its rows share the request's checks.
bool walking = false;

// Returns what XML_FAMILY_Index returns, or an earlier error. The callers treat 0 as a VLAN number
// in *vlan and, where a walk may start without one, also accept -3.
int prologue(XML_ROW *request, int32_t *vlan)
{
    if (walking)
        return XML_FAMILY_Index(request, columns, vlan);
    if (bridge == 0) {
        ENTITY_ID id = 0;
        int rc = DM_EntityFind(BRIDGE, &id);
        if (rc != OK)
            return rc;
        bridge = id;
        for (XML_TABLE_COLUMN &c : columns)
            c.entity = int32_t(bridge);
    }
    // The verdict is the session's own: checked on every request, never cached.
    if (XML_IsBranchEmpty(bridge) == 1)
        return -1;
    // The raised privilege covers the refresh command alone. Both ways out restore it, so the
    // later change commands run with the session's own rights.
    DM_SetPrivilege(4);
    time_t now = unit_clock_now();
    // The list is reloaded only when it is older than 60 and no request came within the last 10.
    // With both stamps at 1000, a request at 1008 moves last_activity to 1008, and one at 1070
    // reloads. Requests at most 10 apart keep the list unchanged under a client that is stepping
    // through it.
    if (now - last_refresh > 60 && now - last_activity > 10) {
        int rc = CMD_ExecCommand(0, "/interfaces/ethernet/bridge/update-vlan-list", "update-vlan-list");
        if (rc != OK) {
            DM_RestorePrivilege();
            return rc;
        }
        // The stamps move only after a successful refresh, so a failed one is tried again by the
        // next request.
        last_refresh = last_activity = now;
    } else if (now - last_activity <= 10) {
        last_activity = now;
    }
    DM_RestorePrivilege();
    return XML_FAMILY_Index(request, columns, vlan);
}

void key_of(int32_t vlan, uint8_t *key)
{
    // The list is searched with a whole record as key: the number in the first four bytes, the
    // rest zero. VLAN 100 gives 00 00 00 64 and then zeros.
    std::memset(key, 0, RECORD_SIZE);
    be_put32(key, uint32_t(vlan));
}

// Looks up the position first and then reads the record there. With out NULL it serves as an
// existence test for set and delete.
int find(int32_t vlan, Vlan *out)
{
    uint8_t key[RECORD_SIZE], rec[RECORD_SIZE];
    key_of(vlan, key);
    int position = 0;
    int rc = DM_ListFindByName(bridge, LIST, key, &position);
    if (rc == OK)
        rc = DM_ListGetByName(bridge, LIST, position, rec);
    if (rc == OK && out != nullptr)
        *out = decode(rec);
    return rc;
}

// The changes leave the list stale: the next request refreshes it.
void stale() { last_refresh = last_activity = 0; }

int vlan_command(const std::string &line) { return XML_FAMILY_Run(VLAN_COMMAND, line); }

int set_member_ports(int32_t vlan, const char *value)
{
    char buffer[255] = "";
    std::snprintf(buffer, sizeof buffer, "%s", value);
    // One row per entry of port_kinds, one flag per port. "eth3 LAG2" sets marked[0][2] and
    // marked[1][1]; words that fit no kind or lie outside its range are passed over.
    bool marked[2][8] = {};
    std::istringstream words(buffer);
    std::string word;
    while (words >> word) {
        for (size_t k = 0; k < 2; k++) {
            const PortKind &kind = port_kinds[k];
            size_t len = std::strlen(kind.prefix);
            int64_t n = 0;
            if (word.size() > len && strncasecmp(word.c_str(), kind.prefix, len) == 0 &&
                safe_parse_number(word.c_str() + len, &n, 10) == 0 && n >= 1 && n <= kind.ports) {
                marked[k][n - 1] = true;
                break;
            }
        }
    }
    // The value is the complete member list, so each of the 11 ports gets a command: "add" when
    // marked, "remove" otherwise. An empty value therefore takes the VLAN off all of them.
    for (size_t k = 0; k < 2; k++)
        for (int n = 1; n <= port_kinds[k].ports; n++) {
            char path[96];
            std::snprintf(path, sizeof path, "%s%s[%d]/set-allowed-vlans", BRIDGE, port_kinds[k].entity, n);
            XML_FAMILY_Run(path, std::string("set-allowed-vlans ") + (marked[k][n - 1] ? "add " : "remove ") +
                                     std::to_string(vlan));
        }
    return 0;
}

int set_cell(int32_t vlan, int column, const char *value)
{
    std::string word, id = std::to_string(vlan);
    switch (column) {
    case COL_NAME:
        return XML_FAMILY_Word(value, NAME_MAX_LEN, &word) != 0 ? -1 : vlan_command("vlan " + id + " name " + word);
    case COL_STATE: {
        int64_t state = 0;
        if (safe_parse_number(value, &state, 0) != 0)
            return -1;
        // 1 disables and 2 enables; other numbers are refused before a command is built.
        if (state != 1 && state != 2)
            return -1;
        return vlan_command("vlan " + id + (state == 2 ? " enable" : " disable"));
    }
    case COL_PORTS:
        return set_member_ports(vlan, value);
    case COL_EVC_ID:
        return XML_FAMILY_Word(value, EVC_ID_MAX_LEN, &word) != 0 ? -1 : vlan_command("vlan " + id + " evc-id " + word);
    case COL_EVC_DESC:
        return XML_FAMILY_Word(value, EVC_DESC_MAX_LEN, &word) != 0
                   ? -1
                   : vlan_command("vlan " + id + " evc-description " + word);
    default:
        // The row status ends here, so a set request that carries that cell fails with -1.
        return -1;
    }
}

// Both functions lock family_mutex themselves, while GetTable and GetNextRow already hold it when
// they pass this record on; the mutex has to be recursive for that.
const XML_FAMILY family = {XML_VLAN_NextIndex, XML_VLAN_GetRow, columns};

}  // namespace

int XML_VLAN_NextIndex(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    if (rc != 0 && rc != -3)
        return rc;
    uint8_t key[RECORD_SIZE], rec[RECORD_SIZE];
    key_of(vlan, key);
    // Without an index, or after the last VLAN, the search starts again at the first record. With
    // VLANs 10 and 20, index 20 gives 10. Only an empty or unreadable list gives -1.
    if (rc == -3 || DM_ListFindNextByName(bridge, LIST, key, rec) != OK) {
        if (DM_ListFindNextByName(bridge, LIST, nullptr, rec) != OK)
            return -1;
    }
    return XML_FAMILY_SetIndex(request, decode(rec).id);
}

int XML_VLAN_GetTable(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    *reply = nullptr;
    // The request's branch check and refresh, once for all its rows.
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    if (rc != 0 && rc != -3)
        return rc;
    // The flag is set and cleared under the lock, so a request on another thread cannot see it set
    // and skip its own branch check.
    walking = true;
    rc = XML_FAMILY_GetTable(family, request, reply);
    walking = false;
    return rc;
}

int XML_VLAN_GetRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    *reply = nullptr;
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    if (rc != 0)
        return rc;
    Vlan v;
    if ((rc = find(vlan, &v)) != OK)
        return rc;
    XML_ROW *row = XML_FAMILY_NewRow();
    if (row == nullptr)
        return -1;
    // The texts follow the column order, since the loop pairs texts[c] with columns[c]. The row
    // status is the constant "1" for a VLAN that was found.
    const std::string texts[COLUMNS] = {std::to_string(v.id), v.name,   std::to_string(int32_t(v.state)), v.ports,
                                        v.evc_id,              v.desc, "1"};
    for (int c = 0; c < COLUMNS; c++)
        if (XML_FAMILY_AddCell(row, columns[c].name, texts[c].c_str()) != 0) {
            // *reply is still NULL here, so the half-built row has no other owner and is freed.
            XML_ROW_FreeList(row);
            return -1;
        }
    *reply = row;
    return 0;
}

int XML_VLAN_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    return XML_FAMILY_GetNextRow(family, request, reply);
}

int XML_VLAN_SetRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    if (rc != 0 || (rc = find(vlan, nullptr)) != OK)
        return rc;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // The search starts behind the index column, so the index cell matches nothing and is
        // skipped, as are cells with unknown names.
        for (int c = COL_NAME; c < COLUMNS; c++)
            if (std::strcmp(param->name, columns[c].name) == 0) {
                if ((rc = set_cell(vlan, c, param->value)) != 0) {
                    // Cells before the failing one have already been applied, so the list is out
                    // of date on this path too.
                    stale();
                    return rc;
                }
                break;
            }
    }
    stale();
    return 0;
}

int XML_VLAN_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    if (rc != 0)
        return rc;
    // The name has to be the second cell, right behind the index, because the "add" command
    // carries it; later cells are not read.
    const XML_CELL *second = request->cells->next;
    std::string word;
    if (second == nullptr || second->params == nullptr || second->params->name == nullptr ||
        std::strcmp(second->params->name, columns[COL_NAME].name) != 0 || second->params->value == nullptr ||
        XML_FAMILY_Word(second->params->value, NAME_MAX_LEN, &word) != 0)
        return -1;
    rc = vlan_command("vlan " + std::to_string(vlan) + " add " + word);
    stale();
    return rc;
}

int XML_VLAN_DeleteRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(family_mutex);
    int32_t vlan = 0;
    int rc = prologue(request, &vlan);
    // An unknown VLAN returns the lookup's error and no command is run.
    if (rc != 0 || (rc = find(vlan, nullptr)) != OK)
        return rc;
    rc = vlan_command("vlan " + std::to_string(vlan) + " remove");
    stale();
    return rc;
}
