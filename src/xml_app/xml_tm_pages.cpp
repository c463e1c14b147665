// The traffic manager's pages, the excluding rules and the two single-column pages: each a
// table of the instances of one entity's indexed parameters, with the column numbers the
// front ends' pages expect (several tables share them for columns of the same meaning).
#include "xml_app/xml_tm_pages.h"

#include "engine/vrex.h"
#include "util/log.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_view_engine.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both lookups use this path: the instance pages through their table entries, and the VLAN service
// table directly. The entity is looked up again on each call rather than kept.
const char *const TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// Column numbers shared between the pages.
constexpr int32_t COS = 5, COLOR = 6, VALIDITY = 7, CIR = 11, CBS = 12, LINE_COMPENSATION = 13;

// One column of a page. The columns a page leaves out of its initializer are zeroed by the
// language, so a null header marks the end of a shorter list.
struct Column {
    const char *header;
    // The number is handed to the view beside the header, and it need not follow the column's
    // place. The policer page, for instance, shows its last column, "Admin", under 7, the number
    // other pages give "Validity".
    int32_t num;
    const char *param;
};

struct Page {
    // On every page here count_param repeats the first column's parameter, so a change to one
    // normally means a change to both. All the parameters of a page are read from its one entity.
    const char *name, *caption, *entity, *count_param;
    // The policer page fills all nine places and so has no null header after its last column. A
    // tenth column would also need the two local arrays in VIEW_tm_instance_page enlarged.
    Column columns[9];
};

// The order of the pages does not matter, but the names must differ, because the search stops at
// the first match. A page may mix parameter families: the queue page puts scheduler and shaper
// parameters side by side in one row.
const Page pages[] = {
    {"STATUS_INDICATION_ARRAY", "Status Indication", "/platform/idc-board", "status-text-indication",
     {{"Status Indication", 0, "status-text-indication"}}},
    {"QUEUE_SIZES", "Queue Size", TM, "queues-queue-size-size", {{"Queue Size", 0, "queues-queue-size-size"}}},
    {"ETM_QOS_MAC_TBL", "MAC Addresses Table", TM, "class-hier1-qos-by-mac-table-mac-address",
     {{"MAC Address", 0, "class-hier1-qos-by-mac-table-mac-address"},
      {"Class of Service", COS, "class-hier1-qos-by-mac-table-cos"},
      {"Color", COLOR, "class-hier1-qos-by-mac-table-color"},
      {"Validity", VALIDITY, "class-hier1-qos-by-mac-table-usage"}}},
    {"ETM_UDP_TBL", "UDP Ports Table", TM, "class-hier1-qos-by-udp-ports-table-source-port",
     {{"Source Port", 1, "class-hier1-qos-by-udp-ports-table-source-port"},
      {"Destination Port", 2, "class-hier1-qos-by-udp-ports-table-dest-port"},
      {"Class of Service", COS, "class-hier1-qos-by-udp-ports-table-cos"},
      {"Color", COLOR, "class-hier1-qos-by-udp-ports-table-color"},
      {"Validity", VALIDITY, "class-hier1-qos-by-udp-ports-table-usage"}}},
    {"ETM_MUL_MAC_TBL", "Known Multicast MAC Addresses Table", TM, "class-hier1-qos-by-known-pdu-table-mac",
     {{"MAC Address", 0, "class-hier1-qos-by-known-pdu-table-mac"},
      {"Class of Service", COS, "class-hier1-qos-by-known-pdu-table-cos"},
      {"Color", COLOR, "class-hier1-qos-by-known-pdu-table-color"},
      {"Validity", VALIDITY, "class-hier1-qos-by-known-pdu-table-validity"}}},
    {"ETM_VLAN_TBL", "VLAN P-Bits to CoS and Color Classification Table", TM, "class-hier3-reg-prio-by-vlan-table-priority",
     {{"802.1p", 3, "class-hier3-reg-prio-by-vlan-table-priority"},
      {"CFI/DEI", 4, "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit"},
      {"Class of Service", COS, "class-hier3-reg-prio-by-vlan-table-cos"},
      {"Color", COLOR, "class-hier3-reg-prio-by-vlan-table-color"}}},
    {"ETM_DSCP_TBL", "DSCP/TOS Bits to CoS and Color Classification Table", TM, "class-hier3-reg-prio-by-dscp-table-cos",
     {{"Class of Service", COS, "class-hier3-reg-prio-by-dscp-table-cos"},
      {"Color", COLOR, "class-hier3-reg-prio-by-dscp-table-color"}}},
    {"ETM_MPLS_TBL", "MPLS exp Bits to CoS and Color Classification Table", TM, "class-hier3-reg-prio-by-mpls-table-cos",
     {{"Class of Service", COS, "class-hier3-reg-prio-by-mpls-table-cos"},
      {"Color", COLOR, "class-hier3-reg-prio-by-mpls-table-color"}}},
    {"ETM_VLAN_SHAPER_SCHED", "Queue Configuration", TM, "scheduler-cfg-table-priority",
     {{"Scheduling Priority", 8, "scheduler-cfg-table-priority"},
      {"WFQ Weight", 9, "scheduler-cfg-table-weight"},
      {"Shaper Admin", 10, "shaper-cfg-table-admin"},
      {"CIR", CIR, "shaper-cfg-table-cir"},
      {"CBS", CBS, "shaper-cfg-table-cbs"},
      {"Line Compensation", LINE_COMPENSATION, "shaper-cfg-table-line-compensation"}}},
    {"ETM_COS_TO_QUEUE_TBL", "CoS to Queue Classification", TM, "class-cos-to-queue-table-queue",
     {{"Queue Index", 16, "class-cos-to-queue-table-queue"}}},
    {"ETM_WRED_TBL", "WRED Thresholds", TM, "wred-drop-curve-table-green-low-threshold",
     {{"Green Low", 17, "wred-drop-curve-table-green-low-threshold"},
      {"Green High", 18, "wred-drop-curve-table-green-high-threshold"},
      {"Green Max Drop", 19, "wred-drop-curve-table-green-max-drop"},
      {"Yellow Low", 20, "wred-drop-curve-table-yellow-low-threshold"},
      {"Yellow High", 21, "wred-drop-curve-table-yellow-high-threshold"},
      {"Yellow Max Drop", 22, "wred-drop-curve-table-yellow-max-drop"}}},
    {"ETM_POLICER_TBL", "Policer Configuration Table", TM, "policer-name",
     {{"Police Name", 24, "policer-name"},
      {"CIR", CIR, "policer-cfg-table-cir"},
      {"CBS", CBS, "policer-cfg-table-cbs"},
      {"EIR", 25, "policer-cfg-table-eir"},
      {"EBS", 26, "policer-cfg-table-ebs"},
      {"Color Aware Mode", 27, "policer-cfg-table-color-mode"},
      {"Coupling Enabled", 28, "policer-cfg-table-coupling-admin"},
      {"Line Compensation", LINE_COMPENSATION, "policer-cfg-table-line-compensation"},
      {"Admin", VALIDITY, "policer-cfg-table-admin"}}},
    {"ETM_POLICER_COS_TBL", "Service to Policer Mapping Table", TM, "class-serviceid-to-policer-table-policer",
     {{"Policer ID", 29, "class-serviceid-to-policer-table-policer"},
      {"Policer per CoS", 30, "class-serviceid-to-policer-table-policer-per-cos"},
      {"Validity", VALIDITY, "class-hier2-qos-by-serviceid-table-validity"}}},
    {"ETM_SERVICE_ID_TBL", "Service to CoS and Color Classification Table", TM, "class-hier2-qos-by-serviceid-table-name",
     {{"Name", 0, "class-hier2-qos-by-serviceid-table-name"},
      {"Class of Service", COS, "class-hier2-qos-by-serviceid-table-cos"},
      {"Color", COLOR, "class-hier2-qos-by-serviceid-table-color"},
      {"Validity", VALIDITY, "class-hier2-qos-by-serviceid-table-validity"}}},
    {"ETM_MARKER_TBL", "Marker Configuration Table", TM, "modifier-cos-color-to-pbit-table-cos",
     {{"Class of Service", COS, "modifier-cos-color-to-pbit-table-cos"},
      {"Color", COLOR, "modifier-cos-color-to-pbit-table-color"},
      {"802.1p", 3, "modifier-cos-color-to-pbit-table-priority"},
      {"CFI/DEI", 4, "modifier-cos-color-to-pbit-table-dei-cfi-bit"}}},
    {"ESS_RULES_ID_TBL", "Excluding Rules", "/radio/enhanced-hc", "enhanced-hc-excluding-rule-name",
     {{"Rule Name", 0, "enhanced-hc-excluding-rule-name"},
      {"Rule Type", 1, "enhanced-hc-excluding-rule-type"},
      {"Rule Value", 2, "enhanced-hc-excluding-rule-value"}}},
};

// Each number is used both in the column list and when the cell is opened, so a header and its
// cells stay paired. 24 is also the policer page's "Police Name"; 31 is used by no page in the
// table above.
constexpr int SERVICE_NAME_CELL = 24, SERVICE_ID_CELL = 31;
// Instance i holds the number of the service it maps to. Its instance count is also the table's
// row count.
const char *const VLAN_SERVICE = "class-vlan-to-serviceid-table-serviceid";
// Indexed by service number plus one, as service numbers start at 0 and instances at 1.
const char *const SERVICE_NAME = "class-hier2-qos-by-serviceid-table-name";

}  // namespace

// Finds the page by exact name, resolves its entity, then splits the page's columns into headers
// and parameters for the shared instance view. Both ways to return -1 come before the view is
// called.
int VIEW_tm_instance_page(const char *name)
{
    for (const Page &page : pages) {
        if (std::strcmp(page.name, name) != 0)
            continue;
        ENTITY_ID entity = 0;
        if (DM_EntityFind(page.entity, &entity) != OK)
            return -1;
        // Two parallel arrays: columns[k] describes how a column is shown and params[k] names what
        // fills it. They must be filled in step.
        XML_VIEW_COLUMN columns[9] = {};
        const char *params[9] = {};
        int count = 0;
        // Stops at the first null header, or at the array's end for a full page. The DSCP page
        // gives a count of 2, the policer page 9.
        for (const Column &c : page.columns) {
            if (c.header == nullptr)
                break;
            columns[count] = {c.header, nullptr, c.num, 0};
            params[count++] = c.param;
        }
        XML_TABLE_ViewInstances(page.caption, page.name, entity, page.count_param, params, columns, count, 0);
        return 0;
    }
    return -1;
}

// Written by hand because its name column needs a second lookup: the VLAN's mapping selects the
// instance of another parameter. The request is not used.
int VIEW_etm_vlan_service_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID tm = 0;
    if (DM_EntityFind(TM, &tm) != OK)
        return -1;
    // The count passed to XML_VIEW_StartTable below is a literal 2 and must follow any change to
    // this list.
    static const XML_VIEW_COLUMN columns[] = {{"Service Name", nullptr, SERVICE_NAME_CELL, 0},
                                              {"Service ID (0..255)", nullptr, SERVICE_ID_CELL, 0}};
    XML_VIEW_StartTable("Services Configuration Table", "ETM_VLAN_SERVICE_TBL", columns, 2);
    XML_start_print_body();
    int count = 0;
    // The table is already open here, so a failed count cannot return -1 any more. It is logged
    // and treated as zero rows, which still lets the body and table be closed.
    if (DM_GetNumOfInstnaces(tm, VLAN_SERVICE, &count) != OK) {
        log_err("Failed to get number of instances for param %s.", VLAN_SERVICE);
        count = 0;
    }
    // Parameter instances run from 1 to count, while row numbers start at 0.
    for (int i = 1; i <= count; i++) {
        XML_start_row(i - 1);
        XML_start_print_cell(SERVICE_NAME_CELL);
        // Cleared for each row, and the size passed leaves the last byte zero, so the text stays
        // terminated.
        char mapping[50] = {};
        if (DM_GetParamByName(tm, VLAN_SERVICE, i, sizeof mapping - 1, mapping, DO_DEF) == OK) {
            // The service's name; a service number without a name instance leaves the cell empty.
            char *end = nullptr;
            // When no digits are found, end stays at mapping. Without that test such a text would
            // give 0 and show the name of service 0.
            long service = std::strtol(mapping, &end, 10);
            char name[50] = {};
            // The range is checked before the number is narrowed and used as an instance. A
            // mapping of "12" reads name instance 13, and the highest accepted, 255, reads 256.
            if (end != mapping && service >= 0 && service < 256 &&
                DM_GetParamByName(tm, SERVICE_NAME, int(service) + 1, sizeof name - 1, name, DO_DEF) == OK)
                XML_print_text_param(nullptr, nullptr, name);
        }
        XML_end_print_cell();
        XML_start_print_cell(SERVICE_ID_CELL);
        // Prints the mapping parameter itself, independently of the name lookup, so an unnamed
        // service still gets its ID cell printed.
        XML_print_param_instance(0, SERVICE_ID_CELL, tm, VLAN_SERVICE, i);
        XML_end_print_cell();
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}
