// The pseudowire card's PSN tunnel table for the row commands: rows read from the tunnels
// entity's slots (a slot in use when its "tunnel-id" is not 0), made with the add command of
// the tunnel's kind and removed with "delete-tunnel". Every failing step and the lines run
// are traced to the daemon's log at debug level.
#include "xml_app/xml_pwc_tunnels.h"

#include "util/log.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_pwc_rows.h"
#include "xml_app/xml_rights.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int INTEGER = 0, TEXT = 1;
#define TUNNELS "/interfaces/pwc/tunnels"

// Columns without a parameter read 1.
const XML_TABLE_COLUMN columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWPSNTunnelsSlotNumber", TUNNELS, nullptr},
    {0, 1, INTEGER, "genEquipServicesPWPSNTunnelsTunnelId", TUNNELS, "tunnel-id"},
    {0, 2, INTEGER, "genEquipServicesPWPSNTunnelsPsnType", TUNNELS, "psn-type"},
    {0, 3, INTEGER, "genEquipServicesPWPSNTunnelsSVid", TUNNELS, "s-vid"},
    {0, 4, INTEGER, "genEquipServicesPWPSNTunnelsCVid", TUNNELS, "c-vid"},
    {0, 5, INTEGER, "genEquipServicesPWPSNTunnelsPBits", TUNNELS, "p-bits"},
    {0, 6, INTEGER, "genEquipServicesPWPSNTunnelsDestIpAddr", TUNNELS, "dest-ip-addr"},
    {0, 7, INTEGER, "genEquipServicesPWPSNTunnelsDestIpSubnet", TUNNELS, nullptr},
    {0, 8, INTEGER, "genEquipServicesPWPSNTunnelsNextHopIp", TUNNELS, "next-hop-ip"},
    {0, 9, INTEGER, "genEquipServicesPWPSNTunnelsTosDscp", TUNNELS, "tos-dscp"},
    {0, 10, TEXT, "genEquipServicesPWPSNTunnelsRemoteMacAddr", TUNNELS, "remote-mac-addr"},
    {0, 11, INTEGER, "genEquipServicesPWPSNTunnelsSourceIpAddr", TUNNELS, "source-ip-addr"},
    {0, 12, TEXT, "genEquipServicesPWPSNTunnelsSourceMacAddr", TUNNELS, "source-mac-addr"},
    {0, 13, INTEGER, "genEquipServicesPWPSNTunnelsStatus", TUNNELS, "oper-status"},
    {0, 14, INTEGER, "genEquipServicesPWPSNTunnelsSourceMPLSLabel", TUNNELS, "source-mpls-label"},
    {0, 15, INTEGER, "genEquipServicesPWPSNTunnelsDestinationMPLSLabel", TUNNELS, "dest-mpls-label"},
    {0, 16, INTEGER, "genEquipServicesPWPSNTunnelsMPLSexp", TUNNELS, "mpls-exp"},
    {0, 17, INTEGER, "genEquipServicesPWPSNTunnelsVlanType", TUNNELS, "vlan-type"},
    {0, 18, INTEGER, "genEquipServicesPWPSNTunnelsVid", TUNNELS, "c-vid"},
    {0, 19, INTEGER, "genEquipServicesPWPSNTunnelsMAid", TUNNELS, "ma-id"},
    {0, 20, INTEGER, "genEquipServicesPWPSNTunnelsRowStatus", TUNNELS, nullptr},
};
constexpr int NCOLUMNS = int(sizeof columns / sizeof columns[0]);
enum { SLOT_NUMBER = 0, TUNNEL_ID, PSN_TYPE, S_VID, C_VID, P_BITS, DEST, NEXT_HOP = 8, TOS, REMOTE_MAC, MA_ID = 19 };
constexpr size_t MAC_TEXT_MAX = 31;  // what a remote MAC text may hold
constexpr size_t ARGUMENTS_MAX = 99;

std::recursive_mutex mutex;

// A traced failure: its line, its answer.
int failed(const char *line, int result)
{
    log_debug("%s", line);
    return result;
}

int parse(const char *text, int32_t *value)
{
    int64_t v = 0;
    if (safe_parse_number(text, &v, 10) != 0)
        return -1;
    *value = int32_t(uint32_t(uint64_t(v)));
    return 0;
}

// The two index cells (slot number, tunnel slot), checked: 0 or -3 (a null cell), -1.
int check_index(const XML_ROW *request) { return XML_TABLE_CheckRowCells(request, columns, 2); }

// The numbers of the two index cells (checked before): 0 or -1.
int parse_index(const XML_ROW *request, int32_t *slot_number, int32_t *slot)
{
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    return first != nullptr && second != nullptr && parse(first->value, slot_number) == 0 &&
                   parse(second->value, slot) == 0
               ? 0
               : -1;
}

int row_text(ENTITY_ID id, const char *param, int slot, int column, std::string *value)
{
    char text[21] = "";
    log_debug("param is %s, instance is %d\n", param, slot);
    int rc = DM_GetParamByName(id, param, slot, 20, text, 0);
    text[sizeof text - 1] = '\0';
    log_debug("%d buf value=[%s]\n", column, text);
    *value = text;
    return rc == OK ? 0 : -1;
}

// A leading decimal number as an IPv4 address, most significant byte first: its dotted text.
int dotted(const char *text, std::string *out)
{
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || v < INT32_MIN || v > int64_t(UINT32_MAX))
        return -1;
    struct in_addr a {};
    a.s_addr = htonl(uint32_t(uint64_t(v)));
    char buf[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr)
        return -1;
    *out = buf;
    return 0;
}

// An address as a word of a command line: an absent one as "", so the words after it keep
// their places.
std::string address_word(const std::string &dotted_text) { return dotted_text.empty() ? "\"\"" : dotted_text; }

}  // namespace

int XML_PW_TUNNELS_NextIndex(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (check_index(request) != 0)
        return XML_PWC_SetIndex2(request, 1, 1);
    ENTITY_ID id = 0;
    int count = 0;
    int32_t slot_number = 0, slot = 0;
    if (DM_EntityFind(TUNNELS, &id) != OK)
        return 1;
    if (XML_IsBranchEmpty(id) != 0)
        return -1;
    if (DM_GetNumOfInstnaces(id, "tunnel-id", &count) != OK)
        return -1;
    if (parse_index(request, &slot_number, &slot) != 0)
        return -1;
    if (slot == count && slot_number == 1)
        slot = 1;
    else if (slot < count)
        slot++;
    return XML_PWC_SetIndex2(request, slot_number, slot);
}

int XML_PW_TUNNELS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    int count = 0;
    int32_t slot_number = 0, slot = 0;
    if (check_index(request) != 0)
        return failed("test error", -1);
    const XML_PARAM *second = XML_TABLE_IndexParam(request, 1);
    if (parse(request->cells->params->value, &slot_number) != 0)
        return failed("parse erro!r", -1);
    if (second == nullptr || parse(second->value, &slot) != 0)
        return failed("!parse2 error", -1);
    if (slot_number != 1)
        return failed("index error", -1);
    if (DM_EntityFind(TUNNELS, &id) != OK)
        return failed("entity error", 1);
    if (XML_IsBranchEmpty(id) != 0)
        return failed("priv error", -1);
    if (DM_GetNumOfInstnaces(id, "tunnel-id", &count) != OK)
        return failed("instances error", -1);
    XML_ROW *row = XML_FAMILY_NewRow();
    if (row == nullptr)
        return failed("temp error", -1);
    // A slot outside the table, or none in use from it on: a row without cells.
    if (slot < 1 || slot > count) {
        *reply = row;
        return 0;
    }
    for (uint32_t in_use = 0;; slot++) {
        if (slot > count) {
            *reply = row;
            return XML_PWC_SetIndex2(request, slot_number, count);
        }
        if (DM_IntGetByName(id, "tunnel-id", slot, &in_use, 0) != OK) {
            XML_ROW_FreeList(row);
            return failed("inuse error", -1);
        }
        if (in_use != 0)
            break;
    }
    // A walk goes on from the slot read.
    if (XML_PWC_SetIndex2(request, slot_number, slot) != 0) {
        XML_ROW_FreeList(row);
        return -1;
    }
    for (int c = 0; c < NCOLUMNS; c++) {
        const XML_TABLE_COLUMN &col = columns[c];
        std::string value = "1";
        bool null = false;
        if (col.param != nullptr && col.kind == TEXT) {
            null = row_text(id, col.param, slot, c, &value) != 0;
        } else if (col.param != nullptr) {
            uint32_t v = 0;
            null = DM_IntGetByName(id, col.param, slot, &v, 0) != OK;
            value = std::to_string(int32_t(v));
        }
        if (XML_FAMILY_AddCell(row, col.name, null ? nullptr : value.c_str()) != 0) {
            XML_ROW_FreeList(row);
            return -1;
        }
    }
    *reply = row;
    return 0;
}

int XML_PW_TUNNELS_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_TUNNELS_NextIndex, XML_PW_TUNNELS_GetRow, columns, 2}, request, reply);
}

int XML_PW_TUNNELS_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_TUNNELS_NextIndex, XML_PW_TUNNELS_GetRow, columns, 2}, request, reply);
}

int XML_PW_TUNNELS_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    log_debug("DECLARE_CREATE_TABLE_ROW_FUNC5(genEquipServicesPWPSNTunnelsTable)");
    ENTITY_ID id = 0;
    if (DM_EntityFind(TUNNELS, &id) != OK)
        return failed("entity hid error", -1);
    if (XML_PWC_MayRun(id, "add-udpip-tunnel") != 1 || XML_PWC_MayRun(id, "add-eth-tunnel") != 1)
        return failed("priv error", -1);
    long n[NCOLUMNS];
    for (long &v : n)
        v = -1;
    n[TOS] = 0;
    std::string mac, dest, hop;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        if (p == nullptr || p->name == nullptr || p->value == nullptr || p->value[0] == '\0') {
            log_debug("skip");
            continue;
        }
        log_debug("param name=%s\n", p->name);
        log_debug("param value=%s\n", p->value);
        int c = 1;
        while (c < NCOLUMNS - 1 && std::strcmp(p->name, columns[c].name) != 0)
            c++;
        if (c == NCOLUMNS - 1)
            continue;
        if (c == NEXT_HOP || c == DEST) {
            std::string &text = c == NEXT_HOP ? hop : dest;
            if (dotted(p->value, &text) != 0)
                return failed("sscanf error=-1\n", -1);
            log_debug(c == NEXT_HOP ? "hop=%s" : "dest=%s", text.c_str());
        } else if (c == REMOTE_MAC) {
            mac = p->value;
            log_debug("mac=%s", mac.c_str());
        } else {
            long v = XML_PWC_Leading(p->value);
            if (v < 0 || v > INT32_MAX) {
                log_debug("sscanf error=%ld\n", v);
                return -1;
            }
            n[c] = v;
        }
    }
    // A tag of the S-VID when there is one, else of the C-VID.
    bool tagged = n[S_VID] >= 1 || n[C_VID] >= 1;
    std::string vlan = !tagged ? "none" : n[S_VID] < 1 ? "c-type " + std::to_string(n[C_VID])
                                                       : "s-type " + std::to_string(n[S_VID]);
    std::string ma = std::to_string(n[MA_ID] < 0 ? 0 : n[MA_ID]), pbits = std::to_string(n[P_BITS] < 0 ? 0 : n[P_BITS]);
    std::string mac_word, arguments;
    if (XML_FAMILY_Word(mac.c_str(), MAC_TEXT_MAX, &mac_word) != 0)
        return -1;
    const char *command = nullptr;
    if (n[PSN_TYPE] == 1) {
        command = "add-eth-tunnel";
        arguments = vlan + (tagged ? " " + pbits : "") + " " + mac_word + " " + ma;
    } else if (n[PSN_TYPE] == 0) {
        // A tunnel without a router reaches its destination on the card's own network: the
        // destination is its next hop (the command wants one, in that network). An untagged
        // tunnel has no p-bits: the command takes none.
        command = "add-udpip-tunnel";
        const std::string &next_hop = hop.empty() ? dest : hop;
        arguments = address_word(dest) + " " + address_word(next_hop) + " " + vlan + " " + std::to_string(n[TOS]) +
                    (tagged ? " " + pbits : "") + " " + ma;
    } else {
        return -1;
    }
    // A line cut short would be another command than the one asked for.
    if (arguments.size() > ARGUMENTS_MAX)
        return -1;
    std::string line = std::string(command) + " " + std::to_string(n[TUNNEL_ID]) + " " + arguments;
    log_debug("%s", line.c_str());
    int rc = XML_PWC_Run(TUNNELS, command, line);
    log_debug("return");
    return rc;
}

int XML_PW_TUNNELS_DeleteRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(TUNNELS, &id) != OK)
        return failed("entity hid error", -1);
    if (XML_PWC_MayRun(id, "delete-tunnel") != 1)
        return failed("priv error", -1);
    log_debug("DECLARE_DELETE_TABLE_ROW_FUNC(genEquipServicesPWPSNTunnelsTable)");
    if (check_index(request) != 0)
        return failed("delete index error", -1);
    const XML_PARAM *second = XML_TABLE_IndexParam(request, 1);
    int32_t slot = 0;
    if (second == nullptr)
        return failed("delete2 mib error", -1);
    if (std::strcmp(second->name, columns[TUNNEL_ID].name) != 0)
        return failed("delete2 mib error", -1);
    if (parse(second->value, &slot) != 0)
        return failed("delete2 parse error", -1);
    // The tunnel must be there to be removed.
    uint32_t psn = 0;
    if (DM_IntGetByName(id, "psn-type", slot, &psn, 0) != OK)
        return -1;
    std::string line = "delete-tunnel " + std::to_string(slot);
    log_debug("%s", line.c_str());
    return XML_PWC_Run(TUNNELS, "delete-tunnel", line);
}
