// The static MAC priority and forwarding tables: each built into its shadow list from what
// the daemons give and then published whole, so a reader never sees half a table.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_table_parse.h"
#include "Bridge/Bridge/bridge_tables.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/lag/lag.h"


#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *ATU_FILE = "/etc/ATU.conf";

// Each table's builds one at a time: a second build would erase the shadow under the first.
std::mutex static_mac_mutex, forwarding_mutex;
// The VLAN range the forwarding table holds while its freshness bit is set.
uint32_t built_first = 0, built_last = 0;

// strverscmp compares runs of digits as numbers, so "9a:..." sorts before "10:...", unlike with
// strcmp. It gives 0 only for identical texts.
int mac_compare(const char *a, const char *b) { return strverscmp(a, b); }

// Orders by MAC, VLAN, port and then LAG flag, so Ethernet port 2 comes just before LAG 2 for the
// same MAC and VLAN. Priority takes no part: two rows that differ only there compare as equal.
int static_mac_compare(const void *a, const void *b)
{
    static_mac_row x = static_mac_row_decode(static_cast<const uint8_t *>(a));
    static_mac_row y = static_mac_row_decode(static_cast<const uint8_t *>(b));
    if (int c = mac_compare(x.mac, y.mac); c != 0)
        return c < 0 ? -1 : 1;
    if (x.vlan != y.vlan)
        return x.vlan < y.vlan ? -1 : 1;
    if (x.port != y.port)
        return x.port < y.port ? -1 : 1;
    return x.lag < y.lag ? -1 : x.lag > y.lag ? 1 : 0;
}

// MAC and VLAN are the whole key; rows that differ only in ports, trunk or the static flag compare
// as equal.
int atu_compare(const void *a, const void *b)
{
    atu_row x = atu_row_decode(static_cast<const uint8_t *>(a));
    atu_row y = atu_row_decode(static_cast<const uint8_t *>(b));
    if (int c = mac_compare(x.mac, y.mac); c != 0)
        return c < 0 ? -1 : 1;
    return x.vlan < y.vlan ? -1 : x.vlan > y.vlan ? 1 : 0;
}

}  // namespace

// Fixed record layout: MAC text from byte 0, VLAN at 20 to 23, then LAG flag, port and priority at
// 24, 25 and 26. static_mac_row_decode must use the same offsets, as static_mac_compare reads list
// records through it.
void static_mac_row_encode(const static_mac_row &r, uint8_t *out)
{
    // Clearing the record first gives bytes that are not written below a fixed value and leaves a
    // zero after the MAC text.
    std::memset(out, 0, STATIC_MAC_ROW_SIZE);
    std::memcpy(out, r.mac, sizeof r.mac - 1);
    be_put32(out + 20, r.vlan);
    out[24] = r.lag;
    out[25] = r.port;
    out[26] = r.priority;
}

static_mac_row static_mac_row_decode(const uint8_t *in)
{
    // The zeroed row supplies the terminator, as the copy below stops one byte short of the field.
    static_mac_row r{};
    std::memcpy(r.mac, in, sizeof r.mac - 1);
    r.vlan = be_get32(in + 20);
    r.lag = in[24];
    r.port = in[25];
    r.priority = in[26];
    return r;
}

// The MAC starts at byte 0, the VLAN at 20, the trunk flag at 24, the ports text at 28 and the
// static flag at 128. That leaves 100 bytes for the ports text, which is why atu_ports_text
// refuses more than 99 characters. Change it together with atu_row_decode.
void atu_row_encode(const atu_row &r, uint8_t *out)
{
    std::memset(out, 0, ATU_ROW_SIZE);
    std::memcpy(out, r.mac, sizeof r.mac - 1);
    be_put32(out + 20, r.vlan);
    be_put32(out + 24, r.trunk);
    std::memcpy(out + 28, r.ports, sizeof r.ports - 1);
    be_put32(out + 128, r.is_static);
}

atu_row atu_row_decode(const uint8_t *in)
{
    atu_row r{};
    std::memcpy(r.mac, in, sizeof r.mac - 1);
    r.vlan = be_get32(in + 20);
    r.trunk = be_get32(in + 24);
    std::memcpy(r.ports, in + 28, sizeof r.ports - 1);
    r.is_static = be_get32(in + 128);
    return r;
}

// Reads until end of input and leaves fd open for the caller. A read interrupted by a signal is
// tried again; another error ends the loop and what was read so far is returned.
std::string bridge_read_all(int fd)
{
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buf, size_t(n));
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Static MAC priorities

namespace {

// Carried through the whole walk, because a field missing from one line keeps its value from the
// line before.
struct static_mac_walk {
    static_mac_fields fields;
};

// Called by bridge_table_lines for each line; turns it into a row and adds that to the shadow
// list. It returns 0 even when an add fails, after reporting it, so one bad row does not stop the
// lines that follow.
int static_mac_line(const char *line, void *arg)
{
    auto *walk = static_cast<static_mac_walk *>(arg);
    if (bridge_static_mac_line(line, &walk->fields) == 0)
        return 0;
    static_mac_row row{};
    std::snprintf(row.mac, sizeof row.mac, "%s", walk->fields.mac);
    row.vlan = walk->fields.vlan;
    row.priority = uint8_t(walk->fields.priority);
    // The name is tried as an Ethernet port first. Without a positive port number it is looked up
    // as a LAG, and the LAG number then goes into the same port field with lag set to 1 to tell
    // the two apart.
    if (int port = ETH_PORT_get_port_num_by_ipi_name(walk->fields.interface); port > 0) {
        row.port = uint8_t(port);
    } else {
        row.lag = 1;
        row.port = uint8_t(LAG_lag_port_num_get_by_ipi_name(walk->fields.interface));
    }
    uint8_t rec[STATIC_MAC_ROW_SIZE];
    static_mac_row_encode(row, rec);
    BridgePrivileged p;
    if (DM_ListAddByName(BRIDGE_get_id(), "static-mac-priorities-list-shadow", rec) != OK)
        bridge_unexpected("DM_ListAddByName(bridge_id, STATIC_MAC_PRIORITIES_LIST_SHADOW, &entry)", __LINE__);
    return 0;
}

}  // namespace

// Works in a fixed order: empty the shadow, read all of fd, add the rows, then sync the shadow to
// the published list. The handler below passes it to CMD_ExecuteCommands while holding
// static_mac_mutex; another caller would need that lock too, as the shadow is shared.
int BRIDGE_static_mac_prio_parser(int fd)
{
    const ENTITY_ID id = BRIDGE_get_id();
    {
        BridgePrivileged p;
        if (DM_ListEraseByName(id, "static-mac-priorities-list-shadow") != OK)
            bridge_unexpected("DM_ListEraseByName(bridge_id, STATIC_MAC_PRIORITIES_LIST_SHADOW)", __LINE__);
    }
    std::string text = bridge_read_all(fd);
    // Starts zeroed, so a first line without a VLAN or priority gives 0 for it.
    static_mac_walk walk{};
    bridge_table_lines(text.data(), text.size(), static_mac_line, &walk);
    BridgePrivileged p;
    if (DM_ListSyncByName(id, "static-mac-priorities-list-shadow", id, "static-mac-priorities-list") != OK)
        bridge_unexpected("DM_ListSyncByName(bridge_id, STATIC_MAC_PRIORITIES_LIST_SHADOW, bridge_id, "
                          "STATIC_MAC_PRIORITIES_LIST)",
                          __LINE__);
    return OK;
}

// Rebuilds the static MAC list only when its freshness bit is clear.
int BRIDGE_prepare_static_mac_prio_list_handler(uint32_t)
{
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    // The lock comes before the freshness test, so a caller that waited for another's build finds
    // the bit set and returns without building again.
    std::lock_guard<std::mutex> lock(static_mac_mutex);
    if ((data->fresh_bits & BRIDGE_FRESH_STATIC_MAC) != 0)
        return OK;
    static const char *const lines[] = {"enable\n", "show running-config | include static-priority-override\n"};
    std::string imish = unit_path(IMISH_FILE);
    if (CMD_ExecuteCommands(imish.c_str(), 2, lines, 0, BRIDGE_static_mac_prio_parser) != OK)
        return bridge_unexpected("CMD_ExecuteCommands(IMISH, 2, lines, FALSE, BRIDGE_static_mac_prio_parser)",
                                 __LINE__);
    // Set only after the commands succeeded, so a failed build is tried again on the next call.
    data->fresh_bits |= BRIDGE_FRESH_STATIC_MAC;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The forwarding table

namespace {

// The ports text of a dump line; -1 past 99 characters.
int atu_ports_text(const atu_fields &f, char *out, size_t size)
{
    std::string text;
    // For a trunk entry the map field is not a bit map but the LAG number: 2 gives "LAG2 ".
    if (f.trunk != 0) {
        text = "LAG" + std::to_string(f.port_map) + " ";
    } else {
        // Ethernet ports are marked here first and written after the loop, because switch bits
        // need not follow port order. "CPU " and "Protection " are added at once and so stand
        // before the Ethernet names. The port number is used as an index and must not exceed
        // BRIDGE_PORTS.
        bool eth[BRIDGE_PORTS + 1] = {};
        for (int sw = 0; sw <= G_MII_SW_BIT; ++sw) {
            if (((f.port_map >> sw) & 1u) == 0)
                continue;
            if (sw == CPU_SW_BIT)
                text += "CPU ";
            else if (sw == 4)
                text += "Protection ";
            else if (int port = ETH_PORT_get_port_num_by_sw_bit(sw); port > 0)
                eth[port] = true;
        }
        for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port)
            if (eth[port])
                text += "Eth" + std::to_string(port) + " ";
    }
    if (text.size() > 99)
        return ERROR;
    std::snprintf(out, size, "%s", text.c_str());
    return OK;
}

struct atu_walk {
    ENTITY_ID id;
    uint32_t vlan;
};

// 1 ends the walk well (a line short of five fields), -1 ends it failed.
int atu_line(const char *line, void *arg)
{
    auto *walk = static_cast<atu_walk *>(arg);
    atu_fields f{};
    if (bridge_atu_line(line, &f) == 0)
        return 1;
    // A walk VLAN of 0 accepts entries of every VLAN. The test comes before the empty-map skip, so
    // even an entry without ports fails the walk when its VLAN is wrong.
    if (walk->vlan > 0 && f.vlan != walk->vlan) {
        log_err("BRIDGE_forwarding_table_parser: entry of VLAN %u in the dump of VLAN %u\n", unsigned(f.vlan),
                unsigned(walk->vlan));
        return ERROR;
    }
    // An entry that names no port gets no row, but the walk goes on.
    if (f.port_map == 0)
        return 0;
    atu_row row{};
    std::snprintf(row.mac, sizeof row.mac, "%s", f.mac);
    row.vlan = f.vlan;
    row.trunk = f.trunk;
    row.is_static = f.is_static;
    if (atu_ports_text(f, row.ports, sizeof row.ports) != OK)
        return ERROR;
    uint8_t rec[ATU_ROW_SIZE];
    atu_row_encode(row, rec);
    BridgePrivileged p;
    if (DM_ListAddByName(walk->id, "forwarding-table-list-shadow", rec) != OK)
        bridge_unexpected("DM_ListAddByName(bridge_id, FORWARDING_TABLE_LIST_SHADOW, &entry)", __LINE__);
    return 0;
}

}  // namespace

// Adds the dump's entries to the shadow list without erasing or publishing it; the handler below
// does both, so that several VLANs can gather in one table. A dump file that does not exist counts
// as an empty one.
int BRIDGE_forwarding_table_parser(uint32_t bridge_id, uint32_t vlan)
{
    std::string path = unit_path(ATU_FILE);
    if (access(path.c_str(), F_OK) != 0)
        return OK;
    // The "e" asks for close-on-exec, so a program started meanwhile does not inherit the file.
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return bridge_unexpected("fopen(ATU_FILE)", __LINE__);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    // The text is all in memory by now, so the file is closed before a walk that may stop early.
    std::fclose(f);
    atu_walk walk{ENTITY_ID(bridge_id), vlan};
    // Only a negative result is a failure; 1 means that the walk stopped at a line without five
    // good fields, and the rows before it count.
    return bridge_table_lines(text.data(), text.size(), atu_line, &walk) < 0 ? ERROR : OK;
}

// Builds the table for VLANs first to last: erase the shadow once, dump and parse VLAN by VLAN,
// then publish. A failure before the sync returns with the published list, the remembered range
// and the freshness bit unchanged, so they still agree with each other.
int BRIDGE_prepare_forwarding_table_handler(uint32_t bridge_id, uint32_t first, uint32_t last)
{
    const ENTITY_ID id = ENTITY_ID(bridge_id);
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(forwarding_mutex);
    // The bit alone is not enough: a table built for VLANs 1 to 10 does not answer a request for 1
    // to 20, so the range must match as well.
    if ((data->fresh_bits & BRIDGE_FRESH_FORWARDING) != 0 && built_first == first && built_last == last)
        return OK;
    {
        BridgePrivileged p;
        if (DM_ListEraseByName(id, "forwarding-table-list-shadow") != OK)
            bridge_unexpected("DM_ListEraseByName(bridge_id, FORWARDING_TABLE_LIST_SHADOW)", __LINE__);
    }
    VlanBitmap db{};
    if (bridge_read_vlan_db(id, db) != OK)
        return bridge_unexpected("DM_BufferGetByName(bridge_id, VLAN_DB, 0, sizeof(vlan_db), vlan_db, DO_DEF)",
                                 __LINE__);
    // The 4096 bound keeps v inside the VLAN bitmap and also ends the loop when last is the
    // largest 32-bit value, where v <= last would hold forever. If first is above last, nothing is
    // added and an empty table is published.
    for (uint32_t v = first; v <= last && v < 4096; ++v) {
        if (!smi_bmp_is_member(db.data(), v))
            continue;
        if (azg == nullptr || smi_bridge_atu_dump(azg, int(v)) != 0)
            return bridge_unexpected("smi_bridge_atu_dump(azg, vlan_id)", __LINE__);
        // Each dump is parsed before the next VLAN is dumped. Passing v makes atu_line refuse
        // entries that belong to another VLAN.
        if (BRIDGE_forwarding_table_parser(bridge_id, v) != OK)
            return bridge_unexpected("BRIDGE_forwarding_table_parser(bridge_id, vlan_id)", __LINE__);
    }
    {
        BridgePrivileged p;
        if (DM_ListSyncByName(id, "forwarding-table-list-shadow", id, "forwarding-table-list") != OK)
            return bridge_unexpected(
                "DM_ListSyncByName(bridge_id, FORWARDING_TABLE_LIST_SHADOW, bridge_id, FORWARDING_TABLE_LIST)",
                __LINE__);
    }
    // The range is recorded only once the list is published, since the test at the top takes it as
    // a description of what readers see.
    built_first = first;
    built_last = last;
    data->fresh_bits |= BRIDGE_FRESH_FORWARDING;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

namespace {

const DM_LIST_DESC static_mac_desc = {static_mac_compare, LIST_FULL_GROW, 0};
const DM_LIST_DESC atu_desc = {atu_compare, LIST_FULL_GROW, 0};

// Each list and its shadow share one record size and one descriptor, and must go on doing so,
// because the sync carries records from one to the other.
const MK_PARAM TABLE_PARAMS[] = {
    MK_List("static-mac-priorities-list", "Static MAC priorities list", STATIC_MAC_ROW_SIZE, 1, INTERNAL_LVL,
            PARAM_NON_PERSISTANCE, &static_mac_desc),
    MK_List("static-mac-priorities-list-shadow", "Static MAC priorities list shadow", STATIC_MAC_ROW_SIZE, 1,
            INTERNAL_LVL, PARAM_NON_PERSISTANCE, &static_mac_desc),
    MK_List("forwarding-table-list", "Forwarding table list", ATU_ROW_SIZE, 1, INTERNAL_LVL, PARAM_NON_PERSISTANCE,
            &atu_desc),
    MK_List("forwarding-table-list-shadow", "Forwarding table list shadow", ATU_ROW_SIZE, 1, INTERNAL_LVL,
            PARAM_NON_PERSISTANCE, &atu_desc),
};

}  // namespace

// Creates the four lists and the general commands under "bridge" first; the global commands, which
// have no parameters here, follow only if that succeeded. The first error is returned.
int BRIDGE_create_table_rows()
{
    int err = MK_CreateRows("bridge", {{TABLE_PARAMS, {}, bridge_general_commands()}});
    if (err == OK)
        err = MK_CreateRows(nullptr, {{{}, {}, bridge_global_commands()}});
    return err;
}
