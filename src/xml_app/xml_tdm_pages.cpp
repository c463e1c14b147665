// The TDM configuration, loopback, synchronisation and trail pages.
#include "xml_app/xml_tdm_pages.h"

#include "Sync/Sync.h"
#include "Trails/Trails.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/pool.h"
#include "start/global.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/nms_log.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_table_views.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *const STM1 = "/interfaces/sdh/stm1";
const char *const SYNC = "/interfaces/sync";
const char *const TDM_TYPE = "platform/inventory/type-of-tdm-interfaces";
constexpr int NAME_SIZE = 51;  // a displayed name: 50 characters
constexpr int PW_NAME_SIZE = 30;
constexpr int IF_TYPE_SIZE = 50;

// N is taken from the array, so the column count cannot drift from the columns. Leaves the table
// and its body open; each caller has to end with close_table.
template <size_t N> void header(const char *caption, const char *name, const XML_VIEW_COLUMN (&columns)[N])
{
    XML_VIEW_StartTable(caption, name, columns, int(N));
    XML_start_print_body();
}

// Closes in the reverse order of header: the body first, then the table around it.
void close_table()
{
    XML_end_print_body();
    XML_end_print_table();
}

// ---------------------------------------------------------------------------------------
// E1/T1 configuration and AIS

const XML_VIEW_COLUMN e1_columns[] = {
    {"Interface", nullptr, 0, 0}, {"Enabled", nullptr, 1, 0},       {"Priority", nullptr, 2, 0},
    {"Current BER", nullptr, 4, 0}, {"AIS Detection", nullptr, 5, 0},
};
// The number in each column names the cell it heads, not its place on the page: "Cable Length"
// stands last but heads cell 3, the number its parameter has in e1t1_cells.
const XML_VIEW_COLUMN t1_columns[] = {
    {"Interface", nullptr, 0, 0},   {"Enabled", nullptr, 1, 0},       {"Priority", nullptr, 2, 0},
    {"Current BER", nullptr, 4, 0}, {"AIS Detection", nullptr, 5, 0}, {"Cable Length", nullptr, 3, 0},
};
// Shared by the E1 and T1 pages, which take as many entries from the front as they have columns.
// The cable length must stay last: E1 takes five and so leaves it out, T1 takes all six.
const XML_VIEW_CELL e1t1_cells[] = {
    XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Param("admin", 1),
    XML_VIEW_Param("e1t1-priority", 2),         XML_VIEW_Param("port-curr-ber", 4),
    XML_VIEW_Param("ais-detection-status", 5),  XML_VIEW_Param("cable-length", 3),
};

// count serves both as the number of cells and as the number of columns, so the column arrays must
// match the first entries of e1t1_cells.
int config_table(const char *caption, const char *name, const XML_VIEW_COLUMN *columns, int count)
{
    return XML_VIEW_ModuleTable(caption, name, {count, nullptr, e1t1_cells, MODULE_TYPE_E1T1}, columns, count, 0);
}

// ---------------------------------------------------------------------------------------
// Loopbacks

const XML_VIEW_COLUMN loopback_columns[] = {{"Name", nullptr, 0, 0}, {"State", nullptr, 1, 0}};

// The rows of one loopback parameter's instances; *pw counts the "PW #n" rows of the table.
void loopback_rows(ENTITY_ID id, const char *param, int instances, const char *name, int *row, int *pw)
{
    char path[MAX_PATH_LEN + 1];
    // The path is asked for once, for instance 1, and the full name of each instance is built from
    // it below. Without it the parameter adds no rows, and the table goes on with the next
    // parameter.
    if (DM_GetParamPath(id, param, 1, path) != OK) {
        NMS_LOG_Error("Failed to get path for %s.", param);
        return;
    }
    // Instance i of this sub-parameter holds the id of the entity the loopback belongs to, and the
    // row's name comes from that entity.
    std::string sub = std::string(param) + ".id";
    bool pw_table = std::strcmp(name, "LOOPBACK_PW_TDM_TABLE") == 0;
    // The radio and STM-1 tables do not use the entity's displayed name; their rows take the
    // parameter's user name instead.
    bool own_names = std::strcmp(name, "LOOPBACK_RADIO_TABLE") != 0 && std::strcmp(name, "LOOPBACK_STM1_TABLE") != 0;
    for (int i = 1; i <= instances; i++) {
        // An instance that fails one of the three lookups is logged and left out. Row and
        // pseudowire numbers are only taken after these checks, so a skipped instance leaves no
        // gap in either.
        uint32_t entity = 0;
        if (DM_IntGetByName(id, sub.c_str(), i, &entity, 0) != OK) {
            NMS_LOG_Error("Failed to get val for %s.", sub.c_str());
            continue;
        }
        char shown[NAME_SIZE] = "";
        if (MODULE_INDEX_GetName(ENTITY_ID(entity), shown, sizeof shown) != 0) {
            NMS_LOG_Error("Failed to get displayed name for %s.", param);
            continue;
        }
        char full[MAX_PATH_LEN + 16];
        if (NAMES_create_full_name(path, i, full) != OK) {
            NMS_LOG_Error("Failed to get full name for %s.", param);
            continue;
        }
        std::string label;
        // An entity shown as "X" gives "X loopback". With an empty name, the TDM port table
        // numbers the row, as in "PW #1 loopback", and the other tables use the parameter's user
        // name.
        if (shown[0] == '\0' || !own_names) {
            if (pw_table) {
                char text[PW_NAME_SIZE];
                std::snprintf(text, sizeof text, "PW #%d loopback", ++*pw);
                label = text;
            } else {
                const char *user = DM_GetParamUserName(full);
                // A std::string must not be built from a null pointer, so a missing user name
                // becomes an empty label.
                label = user != nullptr ? user : "";
            }
        } else {
            label = std::string(shown) + " loopback";
        }
        XML_start_row((*row)++);
        XML_start_print_cell(0);
        XML_print_text_param(nullptr, "Name", label.c_str());
        XML_end_print_cell();
        XML_start_print_cell(1);
        XML_get_param(full);
        XML_end_print_cell();
        XML_end_row();
    }
}

// A missing entity is not an error: id 0 makes VIEW_loopback_table print the header with no rows.
int loopback_view(const char *path, const char *caption, const char *name)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(path, &id) != OK)
        id = 0;
    return VIEW_loopback_table(id, caption, name);
}

// ---------------------------------------------------------------------------------------
// Synchronisation

const char *const E1_IF_NAMES[] = {"E1", "Radio Channel", "STM-1 VC", "PW Line", "STM-1", "Ethernet", "PW Reference",
                                   "Unknown"};
const char *const T1_IF_NAMES[] = {"T1", "Radio Channel", "OC3 VC", "PW Line", "OC3", "Ethernet", "PW Reference",
                                   "Unknown"};
// sync_code_table prints the codes in array order, so the order here is the order on the page. Its
// parameter accepts arrays of exactly 17.
const int32_t E1_CODES[17] = {0, 255, 1, 255, 2, 255, 255, 255, 3, 255, 255, 4, 255, 255, 255, 15, 16};
const int32_t T1_CODES[17] = {0, 1, 255, 255, 3, 255, 255, 2, 255, 255, 5, 255, 6, 4, 7, 15, 16};

// Network 1 takes the E1 names and 2 the T1 names; any other value gives an empty text. Both
// arrays need eight entries, since types above 7 are read as 7: on network 2, type 2 gives "OC3
// VC" and type 9 gives "Unknown".
const char *if_type_name(int network, uint32_t type)
{
    const char *const *names = network == 1 ? E1_IF_NAMES : network == 2 ? T1_IF_NAMES : nullptr;
    return names == nullptr ? "" : names[type > 7 ? 7 : type];
}

void text_cell(int32_t num, const char *text)
{
    XML_start_print_cell(num);
    XML_print_text_param(nullptr, nullptr, text);
    XML_end_print_cell();
}

void int_cell(int32_t num, int32_t value)
{
    XML_start_print_cell(num);
    XML_print_int_param(nullptr, nullptr, value);
    XML_end_print_cell();
}

void param_cell(int32_t num, ENTITY_ID id, const char *name, int index)
{
    XML_start_print_cell(num);
    XML_print_param_instance(0, num, id, name, index);
    XML_end_print_cell();
}

// The trail id of a sync source's trail row ("" when it has none).
std::string source_trail_id(uint32_t trail_index)
{
    char trail_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
    ENTITY_ID trails = 0;
    // Index 0 means the source has no trail, and anything above 0x7fffffff would turn negative in
    // the int cast below. Both give "" without a log entry, unlike a failed read.
    if (trail_index == 0 || trail_index > 0x7fffffffu)
        return "";
    if (DM_EntityFind(TRAILS_ENTITY_PATH, &trails) != OK ||
        DM_BufferGetByName(trails, "trail.id", int(trail_index), TRAILS_TRAIL_ID_MAX_STR_SIZE, trail_id, 0) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                "DM_BufferGetByName(XcEntityId, TRAIL_DOT_ID, sync_source.trail_index, TRAILS_TRAIL_ID_MAX_STR_SIZE, "
                "trail_id, DO_DEF)",
                "../xml_app/sync_souce_view.c", 88);
        return "";
    }
    // The buffer is read at its full size and need not contain a terminator, so the last byte is
    // set before it is used as a string.
    trail_id[sizeof trail_id - 1] = '\0';
    return trail_id;
}

// All 17 codes go into one cell of a single row. The cell number 1 is the one the "Value" column
// heads.
void sync_code_table(const char *caption, const char *name, const int32_t (&codes)[17])
{
    static const XML_VIEW_COLUMN columns[] = {{"Value", nullptr, 1, 0}};
    header(caption, name, columns);
    XML_start_row(0);
    XML_start_print_cell(1);
    for (int32_t code : codes)
        XML_print_int_param(nullptr, nullptr, code);
    XML_end_print_cell();
    XML_end_row();
    close_table();
}

// ---------------------------------------------------------------------------------------
// Trails

const XML_TABLE_ROW_ENTRY trail_list_entries[] = {
    {0, "trail.id", 0},
    {0, "trail.desc", 1},
    {0, "trail.src-slot-id", 2},
    {0, "trail.src-if-type", 2},
    {0, "trail.src-if-num", 2},
    {0, "trail.dest-1-slot-id", 3},
    {0, "trail.dest-1-if-type", 3},
    {0, "trail.dest-1-if-num", 3},
    {0, "trail.dest-2-slot-id", 3},
    {0, "trail.dest-2-if-type", 3},
    {0, "trail.dest-2-if-num", 3},
    {0, "trail.protected-active-trail", 3},
    {0, "trail.protected-force-active", 3},
    {0, "trail.protected-num-of-switches", 3},
    {0, "trail.services-status", 4},
    {0, "trail.protected-pri-path-services-status", 4},
    {0, "trail.protected-sec-path-services-status", 4},
    {0, "trail.acm-prio", 5},
    {0, "trail.activation", 6},
    {0, "trail.protected-trail", 7},
};
// Eight columns for the twenty entries above: entries with the same cell number share a cell, so
// "Interface #2" holds both destinations and the protection state. Such entries must stay next to
// each other, because VIEW_trails_table opens and closes a cell where the number changes.
const XML_VIEW_COLUMN trail_list_columns[] = {
    {"ID", nullptr, 0, 0},
    {"Description", nullptr, 1, 0},
    {"Interface #1", nullptr, 2, 0},
    {"Interface #2", nullptr, 3, 0},
    {"Alarms Status", nullptr, 4, 0},
    {"ACM Priority", nullptr, 5, 0},
    {"Operational Status", nullptr, 6, 0},
    {"Protected", nullptr, 7, 0},
};

// Here every parameter has a cell of its own, 0 to 12, unlike the list page, which groups them.
// Cells 2 to 4 come under "Interface #1" and 5 to 10 under "Interface #2", so a new entry also
// needs a column.
const XML_TABLE_ROW_ENTRY trail_pm_entries[] = {
    {0, "trail.id", 0},
    {0, "trail.desc", 1},
    {0, "trail.src-slot-id", 2},
    {0, "trail.src-if-type", 3},
    {0, "trail.src-if-num", 4},
    {0, "trail.dest-1-slot-id", 5},
    {0, "trail.dest-1-if-type", 6},
    {0, "trail.dest-1-if-num", 7},
    {0, "trail.dest-2-slot-id", 8},
    {0, "trail.dest-2-if-type", 9},
    {0, "trail.dest-2-if-num", 10},
    {0, "trail.activation", 11},
    {0, "trail.protected-trail", 12},
};
// The header names each cell the rows carry.
XML_COL trail_pm_columns[] = {
    {const_cast<char *>("ID"), nullptr, 0, nullptr},
    {const_cast<char *>("Description"), nullptr, 1, nullptr},
    {const_cast<char *>("Interface #1"), nullptr, 2, nullptr},
    {const_cast<char *>("Interface #1"), nullptr, 3, nullptr},
    {const_cast<char *>("Interface #1"), nullptr, 4, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 5, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 6, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 7, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 8, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 9, nullptr},
    {const_cast<char *>("Interface #2"), nullptr, 10, nullptr},
    {const_cast<char *>("Operational Status"), nullptr, 11, nullptr},
    {const_cast<char *>("Protected"), nullptr, 12, nullptr},
};

}  // namespace

int VIEW_config_e1_table(const XML_TABLE_REQUEST *)
{
    return config_table("E1 Ports", "CONFIG_E1_TABLE", e1_columns, int(std::size(e1_columns)));
}

// The sixth column brings in the cable length, the last entry of e1t1_cells.
int VIEW_config_t1_table(const XML_TABLE_REQUEST *)
{
    return config_table("DS1 Ports", "CONFIG_T1_TABLE", t1_columns, int(std::size(t1_columns)));
}

int VIEW_ais_status_on_vc_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID stm1 = 0;
    if (DM_EntityFind(STM1, &stm1) != OK)
        return -1;
    char type[IF_TYPE_SIZE] = "";
    // The session's right is checked before the value is read, and a refusal gives the same -1 as
    // a failed read.
    if (XML_CanGet(stm1, "interface-type") == 0 ||
        DM_GetParamByName(stm1, "interface-type", 1, sizeof type, type, 0) != OK)
        return -1;
    type[sizeof type - 1] = '\0';
    // Both are constant and the same for every request, so they are static; the columns are built
    // per call because XML_COL is passed as non-const.
    static const XML_TABLE_ROW_ENTRY entries[] = {{0, "ais-detection-status-on-vc", 0}};
    static const XML_TABLE_ROW_SPEC spec = {1, nullptr, entries};
    XML_COL columns[] = {{const_cast<char *>("AIS Detection"), nullptr, 0, nullptr}};
    // Only the exact text "stm1" selects VC12; every other interface type gets the VC11 caption.
    const char *caption = std::strcmp(type, "stm1") == 0 ? "AIS Status on VC12" : "AIS Status on VC11";
    XML_TABLE_ViewFiltered(stm1, "ais-detection-status-on-vc", caption, request != nullptr ? request->table : nullptr,
                           &spec, columns, 1, 1);
    return 0;
}

// Brings the result to exactly 1 or 0, which callers rely on: VIEW_loopback_table compares with 1.
int VIEW_can_get(ENTITY_ID id, const char *name) { return XML_CanGet(id, name) != 0 ? 1 : 0; }

// Tells whether a parameter has an "id" sub-parameter and the session may read it. The walk ends
// at the first match, and 0 covers both a missing sub-parameter and a missing right.
int VIEW_has_id_param(ENTITY_ID id, const char *name)
{
    char sub[MAX_NAME_LEN + 1] = "";
    uint32_t session = 0;
    for (int more = DM_GetFirstDotParam(id, name, sub, &session); more == 1; more = DM_GetNextDotParam(session, sub)) {
        // The text after the first dot must be exactly "id": "x.id" matches, while "x.y.id" leaves
        // "y.id" and does not.
        const char *dot = std::strchr(sub, '.');
        if (dot != nullptr && std::strcmp(dot + 1, "id") == 0) {
            // The walk is left before its end, so its session has to be cleared here.
            DM_ClearSession(session);
            return VIEW_can_get(id, name);
        }
    }
    return 0;
}

int VIEW_loopback_table(ENTITY_ID id, const char *caption, const char *name)
{
    header(caption, name, loopback_columns);
    // Both counters run on over all parameters of the entity, so row and pseudowire numbers do not
    // start again with each parameter.
    int row = 0, pw = 0;
    char param[MAX_NAME_LEN + 1] = "";
    int instances = 0;
    uint32_t session = 0;
    // With id 0 the walk never starts, and the page is a complete table without rows.
    for (int more = id != 0 ? DM_GetFirstParam(id, param, &instances, &session) : 0; more == 1;
         more = DM_GetNextParam(session, param, &instances)) {
        // loopback_rows compares the name with strcmp, so a null name is passed as "". That
        // matches none of the special tables, and rows are then labelled by the displayed names of
        // their entities.
        if (VIEW_has_id_param(id, param) == 1)
            loopback_rows(id, param, instances, name != nullptr ? name : "", &row, &pw);
    }
    close_table();
    return 0;
}

int VIEW_loopback_line_table(const XML_TABLE_REQUEST *)
{
    return loopback_view("/diagnostics/loopback/line-loopback", "Line Loopback", "LOOPBACK_LINE_TABLE");
}

// Reads the same entity as the line and STM-1 pages. The table name is what changes the labels, so
// it has to stay equal to the one loopback_rows compares with.
int VIEW_loopback_pw_tdm_table(const XML_TABLE_REQUEST *)
{
    return loopback_view("/diagnostics/loopback/line-loopback", "TDM Ports Loopback", "LOOPBACK_PW_TDM_TABLE");
}

int VIEW_loopback_stm1_table(const XML_TABLE_REQUEST *)
{
    return loopback_view("/diagnostics/loopback/line-loopback", "STM-1 Loopback", "LOOPBACK_STM1_TABLE");
}

// The only one of the four loopback pages that reads the radio-loopback entity.
int VIEW_loopback_radio_table(const XML_TABLE_REQUEST *)
{
    return loopback_view("/diagnostics/loopback/radio-loopback", "Radio Loopback", "LOOPBACK_RADIO_TABLE");
}

int VIEW_sync_source_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID sync = 0;
    if (DM_EntityFind(SYNC, &sync) != OK)
        return -1;
    uint32_t network = 0;
    // An unread network type becomes 0, which leaves the interface type cells empty but still
    // shows the page.
    if (DM_IntGet(TDM_TYPE, &network, 0) != OK)
        network = 0;
    static const XML_VIEW_COLUMN columns[] = {
        {"Valid", nullptr, 0, 0},          {"Trail ID", nullptr, 1, 0},        {"Slot Number", nullptr, 2, 0},
        {"Interface Type", nullptr, 3, 0}, {"Interface Index", nullptr, 4, 0}, {"Quality", nullptr, 5, 0},
        {"Status", nullptr, 6, 0},
    };
    header("Sync Source", "SYNC_SOURCE_TABLE", columns);
    static const char *const valid_names[] = {"not_valid", "valid"};
    int row = 0;
    // A source that cannot be read is left out. The row number then falls behind the priority: if
    // priority 2 fails, priority 3 is printed as row 1, counted from 0. The parameters are
    // therefore read by priority and not by row.
    for (int priority = 1; priority <= SYNC_SOURCES; priority++) {
        SYNC_SOURCE source{};
        if (DM_BufferGetByName(sync, "sync-source", priority, SYNC_SOURCE_SIZE, &source, 0) != OK)
            continue;
        XML_start_row(row++);
        int32_t valid = int32_t(source.valid);
        XML_start_print_cell(0);
        XML_print_enum_list_param(nullptr, &valid, 2, valid_names);
        XML_end_print_cell();
        // Any other source gets only its "Valid" cell, as its remaining fields are not to be
        // shown.
        if (source.valid == 1) {
            text_cell(1, source_trail_id(source.trail_index).c_str());
            int_cell(2, int32_t(source.sync_edge.SlotId));
            text_cell(3, if_type_name(int(network), source.sync_edge.IfType));
            int_cell(4, int32_t(source.sync_edge.IfNum));
            text_cell(5, SYNC_quality_str(source.quality));
            param_cell(6, sync, "sync-source-status", priority);
        }
        XML_end_row();
    }
    close_table();
    return 0;
}

int VIEW_clock_source_table(const XML_TABLE_REQUEST *)
{
    static const XML_VIEW_COLUMN columns[] = {{"Configuration", nullptr, 1, 0}, {"Clock Source", nullptr, 2, 0}};
    // One row per entry, in this order. STM1 stands three times because three of its parameters
    // are listed.
    static const struct {
        const char *path, *param;
    } sources[] = {
        {"/interfaces/ethernet", "clock-source"},
        {"/interfaces/pdh/port-group", "e1t1-sync-clock-port"},
        {"/radio", "sync-clock-source-channel"},
        {STM1, "sync-clock-source-vc"},
        {STM1, "clock-source"},
        {STM1, "sync-vc"},
        {"/interfaces/pw-tdm", "pw-reference-clock"},
        {"/interfaces/pw-tdm", "pw-line-clock"},
    };
    XML_VIEW_StartTable("Clock Source", "SYNC_SOURCE_TABLE", columns, int(std::size(columns)));
    XML_start_print_body();
    int row = 0;
    for (const auto &source : sources) {
        ENTITY_ID id = 0;
        // An entity the unit does not have is passed over before a row number is taken, so the
        // rows stay numbered without gaps.
        if (DM_EntityFind(source.path, &id) != OK)
            continue;
        XML_start_row(row++);
        param_cell(1, id, source.param, 1);
        param_cell(2, id, source.param, 1);
        XML_end_row();
    }
    close_table();
    return 0;
}

int VIEW_sync_e1_table(const XML_TABLE_REQUEST *)
{
    sync_code_table("E1 Sync Strings", "SYNC_E1", E1_CODES);
    return 0;
}

int VIEW_t1_sync_t1_table(const XML_TABLE_REQUEST *)
{
    sync_code_table("T1 Syncer", "T1SYNCT1", T1_CODES);
    return 0;
}

// Has two uses: VIEW_trails_table calls it directly, and the trail PM page passes it as the row
// filter of its spec. The flag is cleared before the read, so the direct caller can ignore the
// result and a trail that cannot be read counts as inactive.
int XML_TRAIL_filter_active(ENTITY_ID trails, int index, int *flag)
{
    *flag = 0;
    uint32_t state = 0;
    if (DM_IntGetByName(trails, "trail.record-state", index, &state, 0) != OK)
        return -1;
    *flag = state == TRAILS_VALID_RECORD ? 1 : 0;
    return 0;
}

int VIEW_trails_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID trails = 0;
    if (DM_EntityFind(TRAILS_ENTITY_PATH, &trails) != OK)
        return -1;
    XML_VIEW_StartTable("TDM Trails List", request != nullptr ? request->table : nullptr, trail_list_columns,
                        int(std::size(trail_list_columns)));
    XML_start_print_body();
    int count = 0;
    // A failed count is logged and treated as no trails, so the table opened above is still closed
    // properly.
    if (DM_GetNumOfInstnaces(trails, "trail.id", &count) != OK) {
        log_err("Failed to get number of instances for param %s.", "trail.id");
        count = 0;
    }
    // Both are positions among the active trails, counted from 0, with last included. Without a
    // request both are 0, which shows just the first active trail.
    int first = request != nullptr ? request->first : 0, last = request != nullptr ? request->last : 0;
    int shown = 0, row = 0, start = -1, end = -1;
    const size_t entries = std::size(trail_list_entries);
    for (int i = 1; i <= count; i++) {
        int active = 0;
        XML_TRAIL_filter_active(trails, i, &active);
        if (active == 0)
            continue;
        int n = ++shown;
        // n counts active trails from 1. With first 10 and last 19, n from 11 to 20 is printed,
        // and start and end become 10 and 19. The loop carries on after the last printed row
        // because shown has to reach the total of active trails.
        if (n <= first || n > last + 1)
            continue;
        if (start < 0)
            start = n - 1;
        end = n - 1;
        XML_start_row(row++);
        for (size_t e = 0; e < entries; e++) {
            const XML_TABLE_ROW_ENTRY &entry = trail_list_entries[e];
            // A cell is opened at the first entry of a run with the same number and closed after
            // its last. Entries 2 to 4, for example, all go into cell 2.
            if (e == 0 || entry.cell != trail_list_entries[e - 1].cell)
                XML_start_print_cell(entry.cell);
            XML_print_page_param_instance(0, entry.cell, trails, entry.param, i);
            if (e + 1 == entries || trail_list_entries[e + 1].cell != entry.cell)
                XML_end_print_cell();
        }
        XML_end_row();
    }
    XML_end_print_body();
    // Carries the total and the range really printed; a page without rows reports 0 and 0 in place
    // of the -1 markers.
    XML_TABLE_INFO info = {shown, start < 0 ? 0 : start, end < 0 ? 0 : end};
    // The table info goes between the end of the body and the end of the table, which is why
    // close_table is not used here.
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

int VIEW_trails_pm_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID trails = 0;
    if (DM_EntityFind(TRAILS_ENTITY_PATH, &trails) != OK)
        return -1;
    // The trails' columns are the trails module's own: the page reads them for every session
    // the menu offers it to.
    static const XML_TABLE_ROW_SPEC spec = {int(std::size(trail_pm_entries)), XML_TRAIL_filter_active,
                                            trail_pm_entries, true};
    // The filter in the spec keeps inactive trails out, as on the list page, but rows and cells
    // are printed by the shared view, whose result is returned.
    return XML_TABLE_ViewFiltered(trails, "trail.id", "Trails List", request != nullptr ? request->table : nullptr,
                                  &spec, trail_pm_columns, int(std::size(trail_pm_columns)), 0);
}
