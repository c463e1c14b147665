// The trap-manager, user, version and slot status pages of the view table.
#include "xml_app/xml_status_pages.h"

#include "IDC_Board/IDC_Board.h"
#include "MNG_Software/MNG_Software.h"
#include "engine/vrex.h"

#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/rm_api.h"
#include "util/bytes.h"
#include "util/unit_clock.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_view_engine.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Prints status pages straight to the XML output as tables: header() opens the table and its body,
// the rows follow cell by cell, and close_table() ends both. Whatever can make a page answer -1 is
// settled before header() is called, so a refused page leaves no half-written table. After that
// point a failed read costs a row or shows a substitute text, and the page still closes normally.
// The records are fixed-size buffers decoded by the offsets below. The only state kept between
// requests is the last installation status of each slot.
const char *const USERS = "/management/mng-services/users";
const char *const SOFTWARE = "/management/mng-services/mng-software";
const char *const SHELF = "platform/shelf-manager";
constexpr int SLOTS = 6;
constexpr long DAY = 86400;
constexpr uint32_t UNSET = 0xffffffffu;
constexpr int STATUS_TIMEOUT_MS = 5000;

// User account record fields (big-endian words).
constexpr size_t USER_REC = 80, U_AGING = 52, U_EXPIRE = 56, U_LOGOUT = 60, U_GROUP = 76;
// An aging value of 99999 or more is shown as no aging. Group 4 is compared both with an account's
// group and with the session's privilege.
constexpr int32_t NO_AGING = 99999, INTERNAL_GROUP = 4;
// Version record sizes and the text fields' offsets.
constexpr int IDU_REC = 316, RFU_REC = 96, RFU_VERSIONS = 8;
// In the order of the page's columns, not of the record: the seventh column is at offset 36 and
// the tenth at 116. Reordering the header texts means reordering these as well.
constexpr size_t IDU_FIELDS[] = {4, 24, 146, 176, 255, 285, 36, 206, 225, 116};
constexpr size_t RFU_FIELDS[] = {4, 34, 49};
constexpr int BACKUP_TEXT = 255;

// The last installation status read from each slot (index = slot).
std::atomic<int> last_status[SLOTS + 1];

// N is taken from the array of texts, so the column count cannot drift from the captions. Column i
// gets the number i, which is the number the cells of a row must use.
template <size_t N> void header(const char *caption, const char *name, const char *const (&texts)[N])
{
    XML_VIEW_COLUMN columns[N];
    for (size_t i = 0; i < N; i++)
        columns[i] = {texts[i], nullptr, int32_t(i), 0};
    XML_VIEW_StartTable(caption, name, columns, int(N));
    XML_start_print_body();
}

void close_table()
{
    XML_end_print_body();
    XML_end_print_table();
}

void text_cell(int32_t num, const char *text)
{
    XML_start_print_cell(num);
    XML_print_text_param(nullptr, nullptr, text);
    XML_end_print_cell();
}

void enum_cell(int32_t num, const char *text)
{
    XML_start_print_cell(num);
    XML_print_literal_enum_param(nullptr, nullptr, XML_TYPE_TEXT, text);
    XML_end_print_cell();
}

// A zero-terminated text field of a record, cut at the record's end.
std::string field(const char *rec, size_t size, size_t offset)
{
    // The limit is the end of the given size, not the start of the next field, so a field that
    // fills its space needs a closing zero to stop there. Callers can pass a smaller size to cut
    // earlier, as the users page does for the name.
    return std::string(rec + offset, strnlen(rec + offset, size - offset));
}

// One row of text cells from the record's fields, in column order.
template <size_t N> void record_row(int row, const char *rec, size_t size, const size_t (&fields)[N])
{
    XML_start_row(row);
    for (size_t i = 0; i < N; i++)
        text_cell(int32_t(i), field(rec, size, fields[i]).c_str());
    XML_end_row();
}

const char *group_name(uint32_t group)
{
    static const char *const names[] = {"Viewer", "Operator", "Admin", "Tech", "Internal"};
    // The group is unsigned, so this one test also keeps values such as 0xFFFFFFFF out of the
    // array.
    return group <= 4 ? names[group] : "Not privileged";
}

std::string aging_text(int32_t aging)
{
    return aging < NO_AGING ? std::to_string(aging) + " days" : "No aging";
}

std::string expiry_text(uint32_t day)
{
    // The leading space is part of both forms, the word and the date.
    if (day == UNSET)
        return " Never";
    struct tm tm {};
    char text[32] = "";
    // The stored value counts days since 1970 and is widened to 64 bits before it is multiplied:
    // day 19723 becomes 1704067200 seconds, " 01-Jan-2024" on a clock set to UTC. If the
    // conversion fails, the text stays empty.
    if (unit_local_time(int64_t(day) * DAY, &tm))
        strftime(text, sizeof text, " %d-%b-%Y", &tm);
    return text;
}

std::string logout_text(uint32_t when)
{
    if (when == UNSET)
        return "N/A";
    // Counts full spans of 24 hours, not calendar days: a logout 80000 seconds ago gives 0,
    // "Today", and one 90000 seconds ago gives 1, "Yesterday".
    long days = long((unit_clock_now() - time_t(when)) / DAY);
    if (days == 1)
        return "Yesterday";
    if (days == 0)
        return "Today";
    return std::to_string(days) + " days ago";
}

const char *install_status_name(uint32_t status)
{
    static const char *const names[] = {"ready", "in-progress", "succeeded", "failed"};
    // An unknown status gives an empty text, so the cell is still printed.
    return status <= 3 ? names[status] : "";
}

}  // namespace

int VIEW_trap_managers_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID snmp = 0;
    if (DM_EntityFind("/management/mng-protocols/snmp", &snmp) != OK)
        return -1;
    // Runs parallel to params below: column i shows parameter i, and the 10 passed to the view
    // must match the length of both arrays.
    static const XML_VIEW_COLUMN columns[] = {
        {"Enabled", nullptr, 0, 0},   {"IP", nullptr, 1, 0},
        {"Name", nullptr, 2, 0},      {"Port", nullptr, 3, 0},
        {"Community", nullptr, 4, 0}, {"Heartbeat", nullptr, 5, 0},
        {"CLLI", nullptr, 6, 0},      {"Status Change Filter", nullptr, 7, 0},
        {"Send Traps For Alarms With Severity", nullptr, 8, 0}, {"Group Filter", nullptr, 9, 0}};
    static const char *const params[] = {"trap-admin",     "trap-manager",   "trap-name",
                                         "trap-port",      "trap-community", "trap-heartbeat",
                                         "trap-clli",      "trap-status-change-filter",
                                         "trap-severity-filter", "trap-group-filter"};
    XML_TABLE_ViewInstances("Trap Managers", "TRAP_MANAGERS_TABLE", snmp, "trap-manager", params, columns, 10, 0);
    return 0;
}

int VIEW_users_table(const XML_TABLE_REQUEST *)
{
    static const char *const texts[] = {"User Name", "User Privilege", "Password Aging", "Expiration Date",
                                        "Last Logout Time"};
    ENTITY_ID users = 0;
    // Without the users instance the page is an empty table and a success, unlike the two refusals
    // below.
    if (DM_EntityFind(USERS, &users) != OK) {
        header("Users", "USERS_TABLE", texts);
        close_table();
        return 0;
    }
    // The accounts are shown only to a session that may list them.
    if (XML_CanSet(users, "show-users") != 1)
        return -1;
    // The refresh has to come before the count and the reads, which take their accounts from the
    // list it updates.
    if (XML_HANDLER_ExecCmd("/management/mng-services/users/update-users-list", "", 0) != OK)
        return -1;
    header("Users", "USERS_TABLE", texts);
    int count = 0;
    // A count that cannot be read gives an empty table; the header is already out, so -1 is no
    // longer possible.
    if (DM_ListGetNumberOfItemsByName(users, "users-account-lists", &count) != OK)
        count = 0;
    bool internal = DM_GetSessionPrivilege() == INTERNAL_GROUP;
    int row = 0;
    for (int i = 0; i < count; i++) {
        uint8_t rec[USER_REC] = {};
        if (DM_ListGetByName(users, "users-account-lists", i, rec) != OK)
            continue;
        uint32_t group = be_get32(rec + U_GROUP);
        // Internal accounts are left out without a trace: the row number is advanced only for
        // printed rows, so the numbering has no gap that would show them.
        if (group == uint32_t(INTERNAL_GROUP) && !internal)
            continue;
        XML_start_row(row++);
        // The name is cut at offset 52, where the aging word starts, so a name without a closing
        // zero does not take in binary data.
        text_cell(0, field(reinterpret_cast<const char *>(rec), U_AGING, 0).c_str());
        text_cell(1, group_name(group));
        text_cell(2, aging_text(int32_t(be_get32(rec + U_AGING))).c_str());
        text_cell(3, expiry_text(be_get32(rec + U_EXPIRE)).c_str());
        text_cell(4, logout_text(be_get32(rec + U_LOGOUT)).c_str());
        XML_end_row();
    }
    close_table();
    return 0;
}

int VIEW_versions_idu_table(const XML_TABLE_REQUEST *)
{
    static const char *const texts[] = {"Package Name",      "Target Device",   "Running Version", "Installed Version",
                                        "Upgrade Package",   "Downgrade Package", "Target Function", "Install Time",
                                        "Previous Version",  "Cold Restart Version"};
    header("IDU Versions", "VERSIONS_IDU_TABLE", texts);
    ENTITY_ID software = 0;
    unsigned count = MNG_SOFTWARE_get_version_count();
    if (DM_EntityFind(SOFTWARE, &software) == OK) {
        int row = 0;
        // Record numbers start at 1, unlike the zero-based user list. A record that cannot be read
        // is skipped without using up a row number.
        for (unsigned index = 1; index <= count; index++) {
            char rec[IDU_REC] = {};
            if (DM_BufferGetByName(software, "application-version", int(index), IDU_REC, rec, 0) != OK)
                continue;
            record_row(row++, rec, IDU_REC, IDU_FIELDS);
        }
    }
    close_table();
    return 0;
}

int VIEW_versions_rfu_table(const XML_TABLE_REQUEST *)
{
    static const char *const texts[] = {"Type", "SW Version", "FW Version"};
    header("RFU Installed Versions", "VERSIONS_RFU_TABLE", texts);
    ENTITY_ID software = 0;
    if (DM_EntityFind(SOFTWARE, &software) == OK) {
        int row = 0;
        // There is no count to ask for here, so all 8 record numbers are tried and those that fail
        // to read are left out.
        for (int index = 1; index <= RFU_VERSIONS; index++) {
            char rec[RFU_REC] = {};
            if (DM_BufferGetByName(software, "rfu-version", index, RFU_REC, rec, 0) != OK)
                continue;
            record_row(row++, rec, RFU_REC, RFU_FIELDS);
        }
    }
    close_table();
    return 0;
}

int VIEW_configuration_status_table(const XML_TABLE_REQUEST *)
{
    static const char *const texts[] = {"Slot Number",    "Creation Time",  "Archive Size",
                                        "Last Operation", "Operation Time", "Operation Status"};
    header("Configuration Status", "CONFIGURATION_STATUS_TABLE", texts);
    ENTITY_ID shelf = 0;
    if (DM_EntityFind(SHELF, &shelf) == OK) {
        int row = 0;
        for (int slot = 1; slot <= SLOTS; slot++) {
            // One byte longer than the size given to the engine, so there is always room for the
            // closing zero set after the read.
            char text[BACKUP_TEXT + 1] = {};
            // The session's right is asked first; a slot that is refused or cannot be read has no
            // row, and row numbers stay contiguous.
            if (XML_CanGet(shelf, "unit-config-backup") != 1 ||
                DM_GetParamByName(shelf, "unit-config-backup", slot, BACKUP_TEXT, text, 0) != OK)
                continue;
            text[BACKUP_TEXT] = '\0';
            int number = 0;
            unsigned size = 0;
            // Each array is one byte longer than the width in the scan below: 16 for %15s and 64
            // for %63s. The text "2 d1 512 export d2 ok" fills the six columns with Slot 2, d1,
            // 512, export, d2 and ok. A change to a size needs the same change in the format.
            char created[16] = "", operation[64] = "", when[16] = "", status[64] = "";
            // Each word is cut to its field; words that do not parse stay empty.
            std::sscanf(text, "%d %15s %u %63s %15s %63s ", &number, created, &size, operation, when, status);
            char slot_text[24];
            // The number shown comes from the backup text, not from the loop's slot.
            std::snprintf(slot_text, sizeof slot_text, "Slot %d", number);
            XML_start_row(row++);
            enum_cell(0, slot_text);
            enum_cell(1, created);
            XML_start_print_cell(2);
            XML_print_int_param(nullptr, nullptr, int32_t(size));
            XML_end_print_cell();
            enum_cell(3, operation);
            enum_cell(4, when);
            enum_cell(5, status);
            XML_end_row();
        }
    }
    close_table();
    return 0;
}

int VIEW_software_status_table(const XML_TABLE_REQUEST *)
{
    static const char *const texts[] = {"Software Status"};
    header("Software Status", "SOFTWARE_STATUS_TABLE", texts);
    int own = IDC_BOARD_SlotId();
    for (int slot = 1; slot <= SLOTS; slot++) {
        // Every slot gets a row here, whatever its state, so row n is always slot n + 1.
        XML_start_row(slot - 1);
        if (slot == own) {
            char text[254] = {};
            // The unit's own status is read locally as text, while remote slots below answer with
            // a number that has to be turned into a name. One byte is held back for the closing
            // zero.
            if (DM_GetParam("/management/mng-services/mng-software/install-status", sizeof text - 1, text, 0) != OK)
                std::strcpy(text, "Unavailable");
            enum_cell(0, text);
        } else if (RM_IsConnected(slot) == 1) {
            uint32_t status = 0;
            // Only a successful read replaces the stored status; otherwise the value from an
            // earlier request is shown. Slots are asked one after another, so the waits for silent
            // ones add up. The entries are atomic because requests may share them without a lock.
            if (RM_IntGet(slot, "/management/mng-services/mng-software/install-status", &status, 0, STATUS_TIMEOUT_MS) ==
                OK)
                last_status[slot] = int(status);
            enum_cell(0, install_status_name(uint32_t(last_status[slot].load())));
        } else {
            // Forgets the status of a slot that is no longer connected, so that it is not shown
            // for whatever is connected there next.
            last_status[slot] = 0;
            enum_cell(0, "N/A");
        }
        XML_end_row();
    }
    close_table();
    return 0;
}
