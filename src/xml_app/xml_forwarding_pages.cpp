// The bridge's forwarding, static MAC and policer pages.
#include "xml_app/xml_forwarding_pages.h"

#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_bridge_records.h"
#include "xml_app/xml_page_cells.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints the bridge's MAC forwarding, static MAC and policer tables from lists held in the
// engine's database. Each view finds the bridge entity, runs a bridge command that refreshes the
// list, and only then opens its table and walks the records, decoding them one at a time. Policer
// refreshes go through a state kept per thread, which lets a page with many policer cells share
// one refresh.
const char *const BRIDGE = "/interfaces/ethernet/bridge";
constexpr int ALL_VLANS = 4092;
constexpr uint32_t UNTAGGED_VLAN = 4091;
constexpr int ROWS_PER_WRITE = 50;
constexpr int POLICER_NAME_SIZE = 251;

// The refresh state of the thread's current page: 0 none held, 1 held and not yet run,
// 2 held and done, 3 held and failed.
thread_local int policers_refresh = 0;

int bridge_id(ENTITY_ID *id) { return DM_EntityFind(BRIDGE, id) == OK ? 0 : -1; }

// The command's name serves twice: as the last part of the path, and by convention of the callers
// as the first word of the line, with arguments after it.
int run_bridge(const char *command, const std::string &line)
{
    std::string path = std::string(BRIDGE) + "/" + command;
    return XML_HANDLER_ExecCmd(path.c_str(), line.c_str(), 0) == OK ? 0 : -1;
}

int refresh_policers()
{
    // A remembered result, good or bad, is given back without running the command, so a failed
    // refresh is not retried for each further cell.
    if (policers_refresh == 2)
        return 0;
    if (policers_refresh == 3)
        return -1;
    int rc = run_bridge("qos-update-policers-list", "qos-update-policers-list");
    // The result is kept only while an XML_POLICERS_ONE_REFRESH is held. In state 0 nothing is
    // stored and each call runs the command.
    if (policers_refresh == 1)
        policers_refresh = rc == 0 ? 2 : 3;
    return rc;
}

void sprint_text_cell(std::string &out, int32_t num, const char *text)
{
    XML_sprint_start_cell(out, num);
    XML_sprint_text_param(nullptr, nullptr, text, out);
    XML_sprint_end_cell(out);
}

const char *traffic_name(uint32_t bits)
{
    static const char *const names[] = {"unknown-unicast", "unknown-multicast", "broadcast"};
    // The lowest set bit decides: 6 (binary 110) gives "unknown-multicast". Zero, or a lowest bit
    // above 2, gives an empty name.
    for (int bit = 0; bit < 32; bit++)
        if ((bits >> bit) & 1u)
            return bit < 3 ? names[bit] : "";
    return "";
}

const char *action_name(int32_t action)
{
    return action == 0 ? "drop" : action == 1 ? "flow-control" : "";
}

void policer_table(const XML_POLICER_RECORD &policer)
{
    // The column numbers go on from the 0 to 2 of the outer policer table, so the nested cells do
    // not share its numbers.
    static const XML_VIEW_COLUMN columns[] = {{"Class Name", nullptr, 3, 0},
                                              {"Traffic Type", nullptr, 4, 0},
                                              {"CIR (Kbps)", nullptr, 5, 0},
                                              {"CBS (Bytes)", nullptr, 6, 0},
                                              {"Action", nullptr, 7, 0}};
    XML_VIEW_StartTable("Policer Class List", "POLICER_TABLE", columns, 5);
    XML_start_print_body();
    for (int k = 0; k < policer.count; k++) {
        const XML_POLICER_CLASS &c = policer.classes[k];
        XML_start_row(k);
        XML_PAGE_TextCell(3, c.name.c_str());
        XML_PAGE_EnumCell(4, traffic_name(c.traffic));
        XML_PAGE_IntCell(5, int32_t(c.cir));
        XML_PAGE_IntCell(6, int32_t(c.cbs));
        XML_PAGE_EnumCell(7, action_name(c.action));
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
}

// Calls fn with every record of the bridge's list.
template <size_t SIZE, class Fn> void walk(ENTITY_ID bridge, const char *list, Fn fn)
{
    // One buffer serves the whole walk, so fn must decode or copy what it needs before it returns.
    // SIZE has to match the record size of the named list. The walk ends at the first result other
    // than 1.
    uint8_t rec[SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int rc = DM_ListFirstByName(bridge, list, rec, &cursor); rc == 1; rc = DM_ListNext(cursor, rec))
        fn(rec);
}

int policers(const XML_TABLE_REQUEST *, bool full)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0 || refresh_policers() != 0)
        return -1;
    XML_PAGE_BRIDGE_HELP help("qos-policers-list");
    // These columns hold pointers taken from this call's help object, so they are built anew each
    // time and not kept static.
    const XML_VIEW_COLUMN columns[] = {
        {"Policer Name", help.get(), 0, 0}, {"Attached Ports", help.get(), 1, 0}, {"Policer Data", help.get(), 2, 0}};
    // The names-only page uses just the first column of the same array.
    XML_VIEW_StartTable("Policer List", "POLICERS_TABLE", columns, full ? 3 : 1);
    XML_start_print_body();
    int row = 0;
    walk<XML_POLICER_RECORD_SIZE>(bridge, "qos-policers-list", [&](const uint8_t *rec) {
        XML_POLICER_RECORD policer = XML_POLICER_Decode(rec);
        XML_start_row(row++);
        XML_PAGE_TextCell(0, policer.name.c_str());
        if (full) {
            XML_PAGE_TextCell(1, policer.ports.empty() ? "Not Attached" : policer.ports.c_str());
            // The class table is nested in this cell, so the cell must stay open until
            // policer_table has closed its own table.
            XML_start_print_cell(2);
            policer_table(policer);
            XML_end_print_cell();
        }
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

}  // namespace

// The state is a plain value, not a count: a second holder on the same thread would start it
// afresh, and its end would drop the state of the first.
XML_POLICERS_ONE_REFRESH::XML_POLICERS_ONE_REFRESH() { policers_refresh = 1; }
XML_POLICERS_ONE_REFRESH::~XML_POLICERS_ONE_REFRESH() { policers_refresh = 0; }

int VIEW_vlan_mac_table(const XML_TABLE_REQUEST *request)
{
    const int vlan = request->index;
    // The remainder folds both 0 and 4092 to 0, the argument the refresh command gets for every
    // VLAN; VLAN 100 stays 100.
    const bool all = vlan % ALL_VLANS == 0;
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0 ||
        run_bridge("update-forwarding-table-list", "update-forwarding-table-list " + std::to_string(vlan % ALL_VLANS)) !=
            0)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {{"MAC Address", nullptr, 1, 0},
                                              {"Port", nullptr, 2, 0},
                                              {"Entry Type", nullptr, 3, 0},
                                              {"VLAN ID", nullptr, 4, 0}};
    XML_VIEW_StartTable("Ethernet MAC Address Forwarding", request->table, columns, all ? 4 : 3);
    XML_start_print_body();
    // A negative first row counts as 0.
    const int first = request->first >= 0 ? request->first : 0;
    int position = 0, row = first;
    std::string text;
    walk<XML_FORWARDING_RECORD_SIZE>(bridge, "forwarding-table-list", [&](const uint8_t *rec) {
        // Every record is counted, also those outside the window, because the table info at the
        // end reports the total. For that reason the walk does not stop after the last row wanted.
        int at = position++;
        if (at < first || at > request->last)
            return;
        XML_FORWARDING_RECORD entry = XML_FORWARDING_Decode(rec);
        // Entries on VLAN 4091 appear only for a request of 4092. They are already counted in
        // position, but take no row number.
        if (entry.vlan == UNTAGGED_VLAN && vlan != ALL_VLANS)
            return;
        XML_sprint_start_row(text, row);
        sprint_text_cell(text, 1, entry.mac.c_str());
        sprint_text_cell(text, 2, entry.ports.c_str());
        sprint_text_cell(text, 3, entry.is_static == 1 ? "Static" : "Dynamic");
        if (vlan == 0) {
            char id[5];
            // The remainder keeps the number to four digits, which with the terminator just fill
            // the buffer.
            std::snprintf(id, sizeof id, "%u", unsigned(entry.vlan % 10000));
            sprint_text_cell(text, 4, id);
        }
        XML_sprint_end_row(text);
        // Whole rows are gathered and written 50 at a time, so a long table does not build up in
        // memory. With first at 20 the writes come when row reaches 70, 120 and so on.
        if (++row % ROWS_PER_WRITE == first % ROWS_PER_WRITE) {
            DM_XMLWrite(text.data(), int(text.size()));
            text.clear();
        }
    });
    // Writes the last rows that did not fill a group of 50.
    if (!text.empty())
        DM_XMLWrite(text.data(), int(text.size()));
    XML_end_print_body();
    // A bound beyond the count is reported as 0: for 120 records, rows 0 to 49 give 120, 0, 49,
    // while a last of 199 gives 120, 0, 0.
    XML_TABLE_INFO info = {position, first <= position ? first : 0, request->last <= position ? request->last : 0};
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

int VIEW_static_mac_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID bridge = 0;
    if (bridge_id(&bridge) != 0 ||
        run_bridge("qos-update-static-mac-priorities-list", "qos-update-static-mac-priorities-list") != 0)
        return -1;
    uint32_t application = 0;
    // Read before the table is opened, so a failure writes nothing; the walk needs it to decide on
    // VLAN 4091.
    if (DM_IntGet("/interfaces/ethernet/bridge/current-ethernet-application", &application, 0) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                "DM_IntGet(PARAM_FULL_PATH(ENTITY_BRIDGE_PATH,CURRENT_ETHERNET_APPLICATION), &applic, DO_DEF)",
                "../xml_app/static_mac_view.c", 120);
        return -1;
    }
    XML_PAGE_BRIDGE_HELP help("vlan-db-list");
    const XML_VIEW_COLUMN columns[] = {{"VLAN ID", help.get(), 0, 0},
                                       {"Static MAC", help.get(), 1, 0},
                                       {"Forward To", help.get(), 2, 0},
                                       {"Priority", help.get(), 3, 0}};
    XML_VIEW_StartTable("Static MAC", request->table, columns, 4);
    XML_start_print_body();
    int row = 0;
    walk<XML_STATIC_MAC_RECORD_SIZE>(bridge, "static-mac-priorities-list", [&](const uint8_t *rec) {
        XML_STATIC_MAC_RECORD entry = XML_STATIC_MAC_Decode(rec);
        std::string vlan;
        // VLAN 0, numbers above 4091, and 4091 under another application are passed over. The row
        // number moves on only for printed entries, so the rows stay consecutive.
        if (entry.vlan >= 1 && entry.vlan <= 4090)
            vlan = std::to_string(entry.vlan);
        else if (entry.vlan == UNTAGGED_VLAN && application == 1)
            vlan = "Untagged";
        else
            return;
        // The longest text, "Ethernet #-2147483648", takes 22 bytes with its terminator.
        char port[24];
        std::snprintf(port, sizeof port, "%s #%d", entry.lag != 0 ? "LAG" : "Ethernet", int(entry.port));
        XML_start_row(row++);
        XML_PAGE_TextCell(0, vlan.c_str());
        XML_PAGE_TextCell(1, entry.mac.c_str());
        XML_PAGE_TextCell(2, port);
        XML_PAGE_IntCell(3, entry.priority);
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int VIEW_policers_names_table(const XML_TABLE_REQUEST *request) { return policers(request, false); }

int VIEW_policers_table(const XML_TABLE_REQUEST *request) { return policers(request, true); }

int VIEW_cell_port_policer(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    ENTITY_ID bridge = 0;
    char name[POLICER_NAME_SIZE] = "";
    if (bridge_id(&bridge) != 0 || XML_text_get_by_name(id, "qos-policer-name", name, sizeof name) != 0)
        return -1;
    // A port without a policer is a success with no output, decided before the refresh so that it
    // costs no command.
    if (name[0] == '\0')
        return 0;
    if (refresh_policers() != 0)
        return -1;
    walk<XML_POLICER_RECORD_SIZE>(bridge, "qos-policers-list", [&](const uint8_t *rec) {
        XML_POLICER_RECORD policer = XML_POLICER_Decode(rec);
        // A name that matches no record prints nothing, and the result is still 0.
        if (policer.name == name)
            policer_table(policer);
    });
    return 0;
}
