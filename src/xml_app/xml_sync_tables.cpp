// The clock-source and sync-source row families. The sync sources are changed through the
// sync module's "set-sync-source"; a source given over several set-rows is kept per client
// connection until it is complete, so two back ends never mix their halves.
#include "xml_app/xml_tdm_tables.h"

#include "Sync/Sync.h"
#include "engine/command.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "engine/vrex_server.h"
#include "util/log.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Each request looks these paths up again with DM_EntityFind, and no entity id is kept between
// calls.
const char *const ETHERNET = "/interfaces/ethernet";
const char *const SYNC = "/interfaces/sync";
// The highest row a request may name in the two clock tables. The unit can have fewer rows, so the
// walk also asks eth_row_exists or port_exists.
constexpr int ETH_ROWS = 6, PDH_ROWS = 32;

// The order matters: two_cells writes the row number under column 0 and the clock source under
// column 1, and clock_set takes its values from the cells of column 1.
const XML_TABLE_COLUMN eth_columns[] = {
    {0, 0, 0, "genEquipSynchronizationEthernetClkSrcSlot", "", ""},
    {0, 1, 0, "genEquipSynchronizationEthernetClkSrcSource", "", ""},
};
const XML_TABLE_COLUMN pdh_columns[] = {
    {0, 0, 0, "genEquipSynchronizationPDHClkSrcIFNum", "", ""},
    {0, 1, 0, "genEquipSynchronizationPDHClkSrcSource", "", ""},
};
// These numbers index src_columns, the values array in XML_SYNC_SRC_GetRow and the field choice in
// XML_SYNC_SRC_SetRow. A new column must go in at the same place in the first two, before
// SRC_COLUMNS, which is the count.
enum { PRIORITY, SLOT, TYPE, NUM, VALID, TRAIL, ADMIN, QUALITY, RECEIVED_SSM, QUALITY_STATUS, SRC_COLUMNS };
const XML_TABLE_COLUMN src_columns[SRC_COLUMNS] = {
    {0, PRIORITY, 0, "genEquipSynchronizationSrcPriority", "", ""},
    {0, SLOT, 0, "genEquipSynchronizationSrcSlot", "", ""},
    {0, TYPE, 0, "genEquipSynchronizationSrcType", "", ""},
    {0, NUM, 0, "genEquipSynchronizationSrcNum", "", ""},
    {0, VALID, 0, "genEquipSynchronizationSrcValid", "", ""},
    {0, TRAIL, 0, "genEquipSynchronizationSrcTrail", "", ""},
    {0, ADMIN, 0, "genEquipSynchronizationSrcAdmin", "", ""},
    {0, QUALITY, 0, "genEquipSynchronizationSrcQuality", "", ""},
    {0, RECEIVED_SSM, 0, "genEquipSynchronizationSrcReceivedSSM", "", ""},
    {0, QUALITY_STATUS, 0, "genEquipSynchronizationSrcQualityStatus", "", ""},
};

// A family ties the row walk, the row read and the columns of a table together, so the GetNextRow
// and GetTable functions below only hand over their family and the request.
const XML_FAMILY eth_family = {XML_ETH_CLK_NextIndex, XML_ETH_CLK_GetRow, eth_columns};
const XML_FAMILY pdh_family = {XML_PDH_CLK_NextIndex, XML_PDH_CLK_GetRow, pdh_columns};
const XML_FAMILY src_family = {XML_SYNC_SRC_NextIndex, XML_SYNC_SRC_GetRow, src_columns};

// Rows 1..count: the row after the index, 1 after the last row and for a null index.
int next_row(XML_ROW *request, const XML_TABLE_COLUMN *columns, int count, bool (*exists)(int32_t))
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, columns, &index);
    // -3 is the one failure that does not end the call: it stands for a null index and starts the
    // walk at row 1.
    if (rc != 0 && rc != -3)
        return rc;
    // With a count of 6, index 3 gives 4 if row 4 exists, while 6, 0 and 9 all give 1. The first
    // row that does not exist also leads back to 1, so rows behind a gap are not reached. Row 1
    // itself is set without asking exists.
    bool next = rc == 0 && index >= 1 && index < count && (exists == nullptr || exists(index + 1));
    return XML_FAMILY_SetIndex(request, next ? index + 1 : 1);
}

// The row of a request: 0, the index check's result, or -1 outside 1..count.
int row_of(XML_ROW *request, const XML_TABLE_COLUMN *columns, int count, int32_t *row)
{
    int rc = XML_FAMILY_Index(request, columns, row);
    if (rc != 0)
        return rc;
    // With a count of 6, rows 1 and 6 pass, and 0 and 7 give -1. The number read stays in *row
    // even when it is refused, so callers use it only after a 0.
    return *row >= 1 && *row <= count ? 0 : -1;
}

int two_cells(const XML_TABLE_COLUMN *columns, int32_t row, uint32_t value, XML_ROW **out)
{
    XML_ROW *r = XML_FAMILY_NewRow();
    // The stored value is unsigned but is shown signed, so 0xFFFFFFFF reads as "-1".
    std::string index = std::to_string(row), source = std::to_string(int32_t(value));
    // The row goes to the caller only when both cells are in it. On a failure it is freed here and
    // *out is not touched; clock_row has already set that to null.
    if (r == nullptr || XML_FAMILY_AddCell(r, columns[0].name, index.c_str()) != 0 ||
        XML_FAMILY_AddCell(r, columns[1].name, source.c_str()) != 0) {
        XML_ROW_FreeList(r);
        return -1;
    }
    *out = r;
    return 0;
}

// The value of every cell whose name begins with the column's, in order; fn's first failure.
template <class Fn> int each_value(const XML_ROW *request, const char *column, Fn fn)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        // Only the first parameter of a cell is looked at. The comparison stops at the length of
        // the column's name, so a cell name that carries on after it still matches.
        if (param == nullptr || param->name == nullptr || param->value == nullptr ||
            std::strncmp(param->name, column, std::strlen(column)) != 0)
            continue;
        // Values handled before a failing one keep their effect; nothing is rolled back.
        int rc = fn(param->value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int parse10(const char *text, int64_t *value) { return safe_parse_number(text, value, 10); }

std::string port_path(int32_t row)
{
    // The fixed text and the widest 32-bit number come to 49 characters, so 80 bytes hold the path
    // of any row.
    char path[80];
    std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%d]", row);
    return path;
}

// The unit's Ethernet clock source has one instance per row it keeps.
bool eth_row_exists(int32_t row)
{
    ENTITY_ID eth = 0;
    int count = 0;
    // A failed lookup or count makes the row count as absent, which sends next_row back to row 1.
    return DM_EntityFind(ETHERNET, &eth) == OK && DM_GetNumOfInstnaces(eth, "clock-source", &count) == OK &&
           row <= count;
}

// Every E1/T1 port is an entity of its own, so a row exists when its path is found; no instances
// are counted as for Ethernet.
bool port_exists(int32_t row)
{
    ENTITY_ID id = 0;
    return DM_EntityFind(port_path(row).c_str(), &id) == OK;
}

// A clock-source row: where is (the instance path and the "clock-source" index of a row).
// 0, the index check's result, -1 outside the rows or for a value that cannot be read, 1
// without the instance.
template <class Where>
int clock_row(XML_ROW *request, const XML_TABLE_COLUMN *columns, int count, Where where, XML_ROW **out)
{
    *out = nullptr;
    int32_t row = 0;
    int rc = row_of(request, columns, count, &row);
    if (rc != 0)
        return rc;
    // For row 4 the Ethernet table gives the shared Ethernet entity with index 4, while the port
    // table gives the path ending in e1t1-port[4] with index 1.
    auto [path, index] = where(row);
    ENTITY_ID id = 0;
    if (DM_EntityFind(path.c_str(), &id) != OK)
        return 1;
    uint32_t value = 0;
    if (DM_IntGetByName(id, "clock-source", index, &value, 0) != OK)
        return -1;
    return two_cells(columns, row, value, out);
}

// Writes every Source cell to the row's "clock-source" at the session privilege; the first
// failure's result (logged when log is set).
template <class Where> int clock_set(XML_ROW *request, const XML_TABLE_COLUMN *columns, int count, Where where, bool log)
{
    int32_t row = 0;
    int rc = row_of(request, columns, count, &row);
    if (rc != 0)
        return rc;
    auto [path, index] = where(row);
    ENTITY_ID id = 0;
    if (DM_EntityFind(path.c_str(), &id) != OK)
        return 1;
    // A request without a Source cell passes with 0 and writes nothing. One with several writes
    // them in order, so the last one stands.
    return each_value(request, columns[1].name, [&](const char *text) {
        int64_t v = 0;
        int err = parse10(text, &v);
        if (err != 0) {
            if (log)
                log_err("SET_TABLE_ROW_FUNC(genEquipSynchronizationPDHClkSrcTable), fail to get value");
            return err;
        }
        // The cast keeps the low 32 bits, so a given -1 is stored as 0xFFFFFFFF and two_cells
        // shows it as -1 again.
        err = DM_IntSetByName(id, "clock-source", index, uint32_t(uint64_t(v)), 0);
        if (err != OK && log)
            log_err("SET_TABLE_ROW_FUNC(genEquipSynchronizationPDHClkSrcTable), fail to DM_IntSetByName");
        return err;
    });
}

// ---------------------------------------------------------------------------------------
// The pending sync source of each connection

struct Pending {
    // -1 means not given yet, and source_line tests for it. The row is not part of the struct: it
    // comes from the request that completes the source.
    int32_t slot = -1, type = -1, trail = -1, quality = -1, admin = -1, num = -1;
};
// Guards pending. It is held only around the map access itself, never across a DM or command call.
std::mutex pending_mutex;
std::map<uint64_t, Pending> pending;

// Runs when a connection closes. Erasing a connection that has no entry does nothing, so it suits
// those that never set a source.
void drop_pending(uint64_t connection)
{
    std::lock_guard<std::mutex> hold(pending_mutex);
    pending.erase(connection);
}

void hook_connections()
{
    static std::once_flag hooked;
    // The hook is registered once for the whole process, on the first set that gets this far. A
    // failed registration is logged and not tried again.
    std::call_once(hooked, [] {
        if (DM_AddConnectionCloseHook(drop_pending) != 0)
            log_err("XML sync sources: no connection close hook, a half-given source stays until it is complete");
    });
}

// Four words for types 0 to 3. source_line reads them only for types that are not one of its three
// port types, so a new type within its upper limit needs a word here or a place among the port
// types.
const char *const IF_WORDS[] = {"line", "radio", "stm", "pw"};
// The position is the quality code, so 4 gives "SSU-A" and 11 gives "G.813/8262". The "na" entries
// hold the places of codes without a name; removing one would shift all names after it.
const char *const QUALITY_NAMES[17] = {"Automatic", "PRS",        "G.811", "TransitNode", "SSU-A",      "UNKNOWN",
                                       "na",        "Stratum2",   "SSU-B", "na",          "Stratum3",   "G.813/8262",
                                       "SMC",       "Stratum3E",  "na",    "DO-NOT-USE",  "Failure"};

// The "set-sync-source" line of a complete source at priority row: 0, 1 while it is not
// complete, -1 for an interface type or quality it cannot name.
int source_line(const Pending &p, int32_t row, std::string *line)
{
    // The line for these three types has no interface word or number, so they skip the
    // completeness test. The quality check further down still applies to them.
    bool port = p.type == SYNC_IF_TYPE_STM_PHY || p.type == SYNC_IF_TYPE_ETH || p.type == SYNC_IF_TYPE_PW_REF;
    if (!port && (p.slot < 0 || p.type < 0 || p.trail < 0 || p.quality < 0 || p.num < 0))
        return 1;
    // Both upper limits keep the table lookups below inside their arrays; 16 is the last index of
    // QUALITY_NAMES.
    if (p.type < 0 || p.type > SYNC_IF_TYPE_PW_REF || p.quality < 0 || p.quality > 16)
        return -1;
    const char *keyword = nullptr;
    std::string interface;
    if (!port) {
        keyword = p.trail == 2 ? "trail" : "pdh";
        interface = std::string(IF_WORDS[p.type]) + " " + std::to_string(p.num);
    } else {
        keyword = p.type == SYNC_IF_TYPE_STM_PHY ? "sdh" : p.type == SYNC_IF_TYPE_ETH ? "eth" : "pw-ref";
    }
    char text[160];
    // Slot 2, type 1, number 5, trail 2 and quality 4 at row 3 give "set-sync-source trail 2 radio
    // 5 3 SSU-A"; any other trail value gives "pdh" in place of "trail". For a port type the
    // interface is empty and leaves two spaces before the row.
    std::snprintf(text, sizeof text, "set-sync-source %s %d %s %d %s", keyword, p.slot, interface.c_str(), row,
                  QUALITY_NAMES[p.quality]);
    *line = text;
    return 0;
}

// The command's name is passed by itself and also stands at the start of the line.
int run_sync(ENTITY_ID sync, const std::string &line) { return CMD_ExecCommand(sync, "set-sync-source", line.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Ethernet clock source

int XML_ETH_CLK_NextIndex(XML_ROW *request) { return next_row(request, eth_columns, ETH_ROWS, eth_row_exists); }

int XML_ETH_CLK_GetRow(XML_ROW *request, XML_ROW **out)
{
    return clock_row(request, eth_columns, ETH_ROWS, [](int32_t row) { return std::pair(std::string(ETHERNET), row); },
                     out);
}

int XML_ETH_CLK_GetNextRow(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetNextRow(eth_family, request, out); }

int XML_ETH_CLK_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(eth_family, request, out); }

// Failures are only returned here; the E1/T1 counterpart logs them as well.
int XML_ETH_CLK_SetRow(XML_ROW *request)
{
    return clock_set(request, eth_columns, ETH_ROWS, [](int32_t row) { return std::pair(std::string(ETHERNET), row); },
                     false);
}

// ---------------------------------------------------------------------------------------
// E1/T1 clock source

int XML_PDH_CLK_NextIndex(XML_ROW *request) { return next_row(request, pdh_columns, PDH_ROWS, port_exists); }

int XML_PDH_CLK_GetRow(XML_ROW *request, XML_ROW **out)
{
    return clock_row(request, pdh_columns, PDH_ROWS, [](int32_t row) { return std::pair(port_path(row), 1); }, out);
}

int XML_PDH_CLK_GetNextRow(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetNextRow(pdh_family, request, out); }

int XML_PDH_CLK_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(pdh_family, request, out); }

int XML_PDH_CLK_SetRow(XML_ROW *request)
{
    return clock_set(request, pdh_columns, PDH_ROWS, [](int32_t row) { return std::pair(port_path(row), 1); }, true);
}

// ---------------------------------------------------------------------------------------
// Sync sources

int XML_SYNC_SRC_NextIndex(XML_ROW *request) { return next_row(request, src_columns, SYNC_SOURCES, nullptr); }

int XML_SYNC_SRC_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    ENTITY_ID sync = 0;
    if (DM_EntityFind(SYNC, &sync) != OK)
        return 1;
    // The right is checked before the row index, so a session without it gets -1 whatever row it
    // asks for.
    if (XML_CanSet(sync, "view-sync-source") == 0)
        return -1;
    int32_t row = 0;
    int rc = row_of(request, src_columns, SYNC_SOURCES, &row);
    if (rc != 0)
        return rc;
    SYNC_SOURCE source{};
    // The read runs at privilege 4 and the session's own is restored before the result is looked
    // at, so the early return cannot leave it raised. The two later raises are paired the same
    // way.
    DM_SetPrivilege(4);
    rc = DM_BufferGetByName(sync, "sync-source", row, SYNC_SOURCE_SIZE, &source, 0);
    DM_RestorePrivilege();
    if (rc != OK)
        return rc;
    uint32_t network = 0;
    // An unread interface type becomes -1, which matches no case below and leaves the codes as
    // stored.
    int32_t t = DM_IntGet("platform/inventory/type-of-tdm-interfaces", &network, 0) == OK ? int32_t(network) : -1;
    bool valid = source.valid == 1;
    // With interface type 2, a stored quality of 4 is shown as 5; other codes pass unchanged. The
    // status is mapped alike further down, so the two columns agree. A source that is not valid
    // shows -1.
    int32_t quality = !valid ? -1 : t == 2 && source.quality == 4 ? 5 : int32_t(source.quality);
    // Stays -1 when the source is not valid or its status call fails.
    int ssm = -1;
    if (valid) {
        DM_SetPrivilege(4);
        if (SYNC_getSyncSourceStatus(row, int(source.valid), int(source.sync_edge.SlotId), &ssm) != OK)
            ssm = -1;
        DM_RestorePrivilege();
    }
    uint32_t status = 0;
    DM_SetPrivilege(4);
    bool status_read = DM_IntGetByName(sync, "sync-source-status", row, &status, 0) == OK;
    DM_RestorePrivilege();
    if (t == 2 && status == 4)
        status = 5;
    auto n = [](int64_t v) { return std::to_string(v); };
    // The entries must stand in the order of the column enum, since the loop below pairs them by
    // number. The trail column is fixed at 3. The admin column is 2 for a valid source and 3
    // otherwise, and 3 is also the admin value that makes a set clear the source.
    const std::string values[SRC_COLUMNS] = {
        n(row),
        valid ? n(int32_t(source.sync_edge.SlotId)) : "-1",
        valid ? n(int32_t(source.sync_edge.IfType)) : "-1",
        valid ? n(int32_t(source.sync_edge.IfNum)) : "-1",
        n(int32_t(source.valid)),
        "3",
        valid ? "2" : "3",
        n(quality),
        valid ? n(ssm) : "-1",
        n(int32_t(status)),
    };
    XML_ROW *r = XML_FAMILY_NewRow();
    // A status that could not be read still gets its cell, with a null value instead of the 0 left
    // in status. A failed cell frees the row and nulls r, which ends the loop and makes the result
    // -1.
    for (int c = 0; r != nullptr && c < SRC_COLUMNS; c++)
        if (XML_FAMILY_AddCell(r, src_columns[c].name,
                               c == QUALITY_STATUS && !status_read ? nullptr : values[c].c_str()) != 0) {
            XML_ROW_FreeList(r);
            r = nullptr;
        }
    *out = r;
    return r != nullptr ? 0 : -1;
}

int XML_SYNC_SRC_GetNextRow(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetNextRow(src_family, request, out); }

int XML_SYNC_SRC_GetTable(XML_ROW *request, XML_ROW **out) { return XML_FAMILY_GetTable(src_family, request, out); }

int XML_SYNC_SRC_SetRow(XML_ROW *request)
{
    ENTITY_ID sync = 0;
    if (DM_EntityFind(SYNC, &sync) != OK)
        return -1;
    if (XML_CanSet(sync, "set-sync-source") == 0)
        return -1;
    int32_t row = 0;
    int rc = row_of(request, src_columns, SYNC_SOURCES, &row);
    if (rc != 0)
        return rc;
    // Comes before the connection's entry is created, so that a close can already drop it.
    hook_connections();
    const uint64_t connection = DM_GetConnectionId();
    // The values are gathered in a copy and stored back before the command runs, so no lock
    // of ours is held across it; a request that fails keeps what it gave.
    Pending p;
    {
        std::lock_guard<std::mutex> hold(pending_mutex);
        // For a connection without an entry the subscript creates one with every field at -1.
        p = pending[connection];
    }
    // The returns between taking the copy and running the command go through here; a plain return
    // would lose the values this request added.
    auto keep = [&](int result) {
        std::lock_guard<std::mutex> hold(pending_mutex);
        pending[connection] = p;
        return result;
    };
    bool none = false;
    for (const XML_CELL *cell = request->cells; cell != nullptr && !none; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        for (int c = 0; c < SRC_COLUMNS; c++) {
            // Only these six columns can be set. The others get a null field and are passed over,
            // even if the request carries them.
            int32_t *field = c == SLOT      ? &p.slot
                             : c == TYPE    ? &p.type
                             : c == NUM     ? &p.num
                             : c == TRAIL   ? &p.trail
                             : c == QUALITY ? &p.quality
                             : c == ADMIN   ? &p.admin
                                            : nullptr;
            const char *column = src_columns[c].name;
            if (field == nullptr || std::strncmp(param->name, column, std::strlen(column)) != 0)
                continue;
            int64_t v = 0;
            if ((rc = parse10(param->value, &v)) != 0)
                return keep(rc);
            *field = int32_t(uint32_t(uint64_t(v)));
            // Admin 3 asks for the row to be cleared. The cells after it are not read, as the
            // clearing line needs none of the gathered values.
            none = none || (c == ADMIN && *field == 3);
        }
    }
    std::string line;
    if (none) {
        line = "set-sync-source none " + std::to_string(row);
    } else if ((rc = source_line(p, row, &line)) != 0) {
        // An incomplete source counts as success: a request with only slot 2 and type 1 returns 0
        // and runs nothing, and a later one on the same connection with number, trail and quality
        // completes it. A source that cannot be named gives -1 but is kept, so a corrected value
        // can follow.
        return keep(rc == 1 ? 0 : -1);
    }
    rc = run_sync(sync, line);
    std::lock_guard<std::mutex> hold(pending_mutex);
    // The entry goes whether or not the command succeeded, so the next set-row starts again with
    // nothing given.
    pending.erase(connection);
    return rc;
}
