// The counter and log pages.
#include "xml_app/xml_counter_pages.h"

#include "engine/vrex.h"
#include "xml/module_index.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_menu.h"
#include "xml_app/xml_view_engine.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each entry is the parameter name read from every listed port and also the row label when the
// port gives no user name for it. The order here is the order of the rows.
const char *const RMON_COUNTERS[] = {
    "good-octets-rcv", "bad-octets-rcv", "in-uni-casts", "mc-pkts-rcv", "brdc-pkts-rcv", "in-pause",
    "undersize-pkts", "fragments-pkts", "oversize-pkts", "jabber-pkts", "in-fcs-err", "in-rx-err", "in-discards",
    "in-filtered", "pkts-64-octets", "pkts-65-127-octets", "pkts-128-255-octets", "pkts-256-511-octets",
    "pkts-512-1023-octets", "pkts-1024-max-octets", "good-octets-sent", "out-uni-casts", "brdc-pkts-sent",
    "mc-pkts-sent", "out-pause", "out-fcs-err", "out-filtered", "deferred", "collisions", "single-collision-frame",
    "multiple-collision-frame", "late-collision-detect"};

// The group used for any table name other than "PW_RMON_TABLE_B" and "PW_RMON_TABLE_C", not only
// for the A table.
const char *const PW_GROUP_A[] = {
    "rx-bytes", "rx-packets", "rx-err-fcs", "rx-multicast", "rx-broadcast", "rx-mac-pause", "rx-dropped",
    "rx-jabber", "rx-err-overrun", "rx-undersize", "rx-oversize", "rx-fragments", "rx-mac-control",
    "rx-mac-unknown", "rx-err-code", "rx-err-false-carrier", "rx-iw-frames", "rx-err-fbp-underrun",
    "rx-err-nonvalid-mac", "rx-err-mru", "rx-err-sdu"};
const char *const PW_GROUP_B[] = {
    "tx-bytes", "tx-packets", "tx-err-fcs", "tx-multicast", "tx-broadcast", "tx-mac-pause", "tx-dropped",
    "tx-jabber", "tx-err-underrun", "tx-undersize", "tx-oversize", "tx-fragments", "tx-frames",
    "tx-mac-pause-honored", "tx-control", "tx-no-collision", "tx-defer", "tx-excess-defer", "tx-single-collision",
    "tx-multi-collision", "tx-late-collision", "tx-excess-collision"};
const char *const PW_GROUP_C[] = {"txrx-frames-64",   "txrx-frames-127",  "txrx-frames-255", "txrx-frames-511",
                                  "txrx-frames-1023", "txrx-frames-1518", "txrx-frames-1522"};

constexpr int NAME_SIZE = 51;
constexpr int PW_VALUE_SIZE = 64;

// One column of the running counters. It owns the heading text, because the view column holds only
// a pointer to it.
struct Port {
    ENTITY_ID entity;
    int column;
    std::string name;
};

}  // namespace

// Works in two passes: the traffic ports are collected first and the table is written afterwards,
// so the early returns leave no half-open table behind. The headings and the cells of every row
// then follow the same port list, which keeps them in line.
int VIEW_rmon_table(const XML_TABLE_REQUEST *request)
{
    MODULE_INDEX_Build();
    int count = 0;
    if (MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count) != 0 || count <= 0)
        return 0;
    std::vector<Port> ports;
    const int types[] = {MODULE_TYPE_ETH};
    int id = -1;
    int found = MODULE_INDEX_FirstByType(MODULE_TYPE_ETH, 1, &id);
    // position counts every Ethernet module, also those passed over, and ends the walk after count
    // modules even if the index would still give another.
    for (int position = 1; found == 0 && position <= count; position++) {
        int traffic = 0;
        if (XML_MENU_cond_traffic_only(uint32_t(id), &traffic) == 0 && traffic == 1) {
            int instance = -1;
            // Without an instance the position stands in as the column number: the third Ethernet
            // module gets column 3 even if the second one was passed over.
            if (MODULE_INDEX_GetInstance(ENTITY_ID(id), &instance) != 0)
                instance = position;
            char name[NAME_SIZE] = "";
            if (MODULE_INDEX_GetName(ENTITY_ID(id), name, sizeof name) != 0)
                name[0] = '\0';
            ports.push_back({ENTITY_ID(id), instance, name});
        }
        found = MODULE_INDEX_NextOfTypes(types, 1, &id);
    }
    if (ports.empty())
        return 0;
    // Column 0 takes the counter labels. The other headings point into the strings held by ports,
    // so ports must not grow or change from here until the table's head has been written.
    std::vector<XML_VIEW_COLUMN> columns = {{"Counters", nullptr, 0, 0}};
    for (const Port &p : ports)
        columns.push_back({p.name.c_str(), nullptr, p.column, 0});
    XML_VIEW_StartTable("Running Counters", request->table, columns.data(), int(columns.size()));
    XML_start_print_body();
    int row = 0;
    for (const char *counter : RMON_COUNTERS) {
        XML_start_row(row++);
        // The label is asked of the first port only and serves the whole row; ports is known not
        // to be empty here.
        const char *user = DM_GetParamUserNameByName(ports[0].entity, counter);
        XML_PARAM text{};
        XML_PARAM_Init(&text);
        // The cast only fits the field's type; the text remains owned by the parameter tables or
        // by RMON_COUNTERS.
        text.text = const_cast<char *>(user != nullptr ? user : counter);
        text.type = XML_TYPE_TEXT;
        text.access = XML_ACCESS_READ;
        XML_print_param_cell(0, &text, nullptr);
        for (const Port &p : ports) {
            XML_start_print_cell(p.column);
            XML_print_param_instance(0, p.column, p.entity, counter, 1);
            XML_end_print_cell();
        }
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int VIEW_pw_rmon_table(const XML_TABLE_REQUEST *request)
{
    // group and size must change together, since the loop below relies on size to stay within the
    // chosen array.
    const char *const *group = PW_GROUP_A;
    size_t size = sizeof PW_GROUP_A / sizeof PW_GROUP_A[0];
    if (std::strcmp(request->table, "PW_RMON_TABLE_B") == 0) {
        group = PW_GROUP_B;
        size = sizeof PW_GROUP_B / sizeof PW_GROUP_B[0];
    } else if (std::strcmp(request->table, "PW_RMON_TABLE_C") == 0) {
        group = PW_GROUP_C;
        size = sizeof PW_GROUP_C / sizeof PW_GROUP_C[0];
    }
    static const XML_VIEW_COLUMN columns[] = {{"PW RMON", nullptr, 0, 0}};
    XML_VIEW_StartTable("PWRMON", request->table, columns, 1);
    XML_start_print_body();
    ENTITY_ID port = 0;
    // The frame is already open at this point, so a missing port still gives a complete table with
    // an empty body.
    if (DM_EntityFind("/interfaces/pwc/eth-port-pwc", &port) == OK) {
        XML_start_row(0);
        XML_start_print_cell(0);
        for (size_t i = 0; i < size; i++) {
            char value[PW_VALUE_SIZE + 1] = "";
            // A counter that cannot be read is left out of the cell and the loop goes on, so one
            // failure does not cost the rest of the group.
            if (DM_GetParamByName(port, group[i], 1, PW_VALUE_SIZE, value, 0) != OK)
                continue;
            // The buffer has one byte more than the size passed to the read, so a value that fills
            // all 64 characters still ends in a null here.
            value[PW_VALUE_SIZE] = '\0';
            const char *user = DM_GetParamUserNameByName(port, group[i]);
            XML_print_text_param(group[i], user != nullptr ? user : group[i], value);
        }
        XML_end_print_cell();
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

// Reads no log entries: it writes the headings and then opens and closes the body at once.
int VIEW_security_log_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {{"ID", nullptr, 0, 0},   {"User", nullptr, 1, 0},
                                              {"Source", nullptr, 2, 0}, {"IP", nullptr, 3, 0},
                                              {"Time", nullptr, 4, 0}, {"Text", nullptr, 5, 0}};
    XML_VIEW_StartTable("Security Log", request->table, columns, 6);
    XML_start_print_body();
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}
