// The bridge's service OAM pages.
#include "xml_app/xml_oam_pages.h"

#include "Bridge/Service_OAM/Service_OAM.h"
#include "PWC/soam.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "engine/xml_parse.h"
#include "util/bytes.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_eth_pages.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_page_cells.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Node that owns both the commands and the lists of the bridge pages. A bridge list is read by
// entity and list name alone, so a page first runs the matching prepare command and then walks
// whatever that command left there. Running another prepare command for the same list in between
// would change the rows.
const char *const SOAM = "/interfaces/ethernet/bridge/service-oam";
constexpr int FAULT_TEXT = 500;
// Hops that fit the 504-byte linktrace record: 8 bytes each from byte 78 up to the time text.
constexpr uint32_t MAX_HOPS = 53;

int soam_id(ENTITY_ID *id) { return DM_EntityFind(SOAM, id) == OK ? 0 : -1; }

// Joins the command to the node's path, so "prepare-md-list" runs as
// "/interfaces/ethernet/bridge/service-oam/prepare-md-list". The arguments travel separately in
// line, which is empty for commands that take none.
int run_soam(const char *command, const std::string &line)
{
    std::string path = std::string(SOAM) + "/" + command;
    return XML_HANDLER_ExecCmd(path.c_str(), line.c_str(), 0) == OK ? 0 : -1;
}

// The info text of a service OAM list as its columns' help.
struct Help : XML_PAGE_BRIDGE_HELP {
    explicit Help(const char *param) : XML_PAGE_BRIDGE_HELP(param, SOAM) {}
};

// The text of a code of a name list; empty beyond it.
template <size_t N> const char *named(const char *const (&names)[N], unsigned code)
{
    // N comes from the array itself, so the bound follows when names are added. The code is
    // unsigned, which also turns a negative value into a large one that falls outside. With three
    // names, code 2 gives the last and code 3 gives "".
    return code < N ? names[code] : "";
}
const char *ccm_interval(unsigned code)
{
    // Codes 0 to 3 hold empty texts so that the code can index the array directly: 4 gives
    // "1-sec", 7 gives "10-min", and 8 or more gives "" through the bound in named.
    static const char *const names[] = {"", "", "", "", "1-sec", "10-sec", "1-min", "10-min"};
    return named(names, code);
}

void mac_cell(int32_t num, const uint8_t *mac)
{
    // The MAC printer writes only the value, so the cell is opened and closed around it here. The
    // two calls must stay paired or the elements that follow nest wrongly.
    XML_start_print_cell(num);
    XML_print_mac_param(mac);
    XML_end_print_cell();
}

std::string text_at(const uint8_t *rec, size_t at, size_t size)
{
    const char *p = reinterpret_cast<const char *>(rec + at);
    // The length is bounded by the field, so a text that fills its field without a terminator does
    // not run into the next one. The caller must keep at + size inside the record.
    return std::string(p, strnlen(p, size));
}

// An association of "maid-list" (the service OAM view record, in the unit's byte order).
constexpr int MAID_RECORD = 68;
// Holds its own copies of the texts, so an association stays valid after the walk has reused its
// record buffer and while other lists are being prepared.
struct Maid {
    std::string domain, name, evc;
    uint8_t level, interval, ccm, status;
    uint32_t vlan;
};
Maid decode_maid(const uint8_t *rec)
{
    Maid m{};
    m.domain = text_at(rec, 0, SOAM_NAME_SIZE);
    m.name = text_at(rec, 21, SOAM_NAME_SIZE);
    m.level = rec[42];
    // Copied bytewise because a byte buffer need not be aligned for a 32-bit read. No byte swap is
    // done, unlike the linktrace and port records further down, whose numbers are big-endian.
    std::memcpy(&m.vlan, rec + 44, sizeof m.vlan);
    m.evc = text_at(rec, 48, 17);
    m.interval = rec[65];
    m.ccm = rec[66];
    m.status = rec[67];
    return m;
}

// Calls fn for each record and returns how many there were, 0 for an empty list. SIZE must be the
// list's record size, because the list calls fill rec without being told its length. The same
// buffer is reused at each step, so fn must copy whatever it wants to keep. A result other than 1
// ends the walk, and the count does not tell why it ended.
template <size_t SIZE, class Fn> int walk(ENTITY_ID id, const char *list, Fn fn)
{
    uint8_t rec[SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    int n = 0;
    for (int rc = DM_ListFirstByName(id, list, rec, &cursor); rc == 1; rc = DM_ListNext(cursor, rec), n++)
        fn(rec);
    return n;
}

// Writes the nested table of one association's local MEPs into the cell its caller has opened.
// Both failure returns come before the table is started, so on -1 nothing has been written and the
// caller can simply close the cell.
int local_mep_table(ENTITY_ID soam, const Maid &maid)
{
    char line[96];
    // The domain name is placed between single quotes in the command line, so a name that cannot
    // be quoted is refused before the line is built. Domain "east" with VLAN 100 gives
    // "prepare-mep-list 'east' 100".
    if (!XML_FAMILY_Quotable(maid.domain.c_str(), maid.domain.size()))
        return -1;
    std::snprintf(line, sizeof line, "%s '%s' %u", "prepare-mep-list", maid.domain.c_str(), unsigned(maid.vlan));
    if (run_soam("prepare-mep-list", line) != 0)
        return -1;
    Help help("local-meps-list");
    // Column numbers are shared by the association table and the two tables nested in it: 0 to 8
    // and 25 belong to the outer one, 9 to 16 to this one, 17 to 24 and 26 to the remote MEPs.
    // Each number has to match the one given to the cell in the row code, and a new column needs
    // one that is still free.
    const XML_VIEW_COLUMN columns[] = {{"MEP ID", help.get(), 9, 0},      {"Direction", help.get(), 10, 0},
                                       {"Ethernet Port", help.get(), 11, 0}, {"MAC Address", help.get(), 12, 0},
                                       {"Priority", help.get(), 13, 0},    {"LDI", help.get(), 14, 0},
                                       {"Connected", help.get(), 15, 0},   {"LDI Reason", help.get(), 16, 0}};
    XML_VIEW_StartTable("Local MEP", "LOCAL_MEP_TABLE", columns, 8);
    XML_start_print_body();
    int row = 0;
    walk<sizeof(local_mep_elem)>(soam, "local-meps-list", [&](const uint8_t *rec) {
        local_mep_elem m;
        std::memcpy(&m, rec, sizeof m);
        static const char *const directions[] = {"Down stream", "Up stream"};
        static const char *const no_yes[] = {"No", "Yes"};
        static const char *const states[] = {"Connected", "Not connected", "CCM disabled"};
        char port[24], fault[FAULT_TEXT] = "";
        // Gives "LAG #2" or "Ethernet #2". The longer prefix has 10 characters and a 32-bit number
        // at most 11, so with the terminator 22 of the 24 bytes are used.
        std::snprintf(port, sizeof port, "%s%d", m.is_lag != 0 ? "LAG #" : "Ethernet #", int(m.port));
        SERVICE_OAM_mep_fault_to_string(&m.fault, sizeof fault, fault);
        XML_start_row(row++);
        XML_PAGE_IntCell(9, int32_t(m.mep_id));
        XML_PAGE_TextCell(10, named(directions, m.direction));
        XML_PAGE_TextCell(11, port);
        mac_cell(12, m.mac);
        XML_PAGE_IntCell(13, m.ccm_priority);
        XML_PAGE_TextCell(14, named(no_yes, m.ldi));
        XML_PAGE_TextCell(15, named(states, m.connection_status));
        XML_PAGE_TextCell(16, fault);
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

// Remote counterpart of local_mep_table, with its own command and list. It keeps the same
// contract: -1 means that nothing was written into the open cell.
int remote_mep_table(ENTITY_ID soam, const Maid &maid)
{
    char line[96];
    if (!XML_FAMILY_Quotable(maid.domain.c_str(), maid.domain.size()))
        return -1;
    std::snprintf(line, sizeof line, "%s '%s' %u", "prepare-rmep-list", maid.domain.c_str(), unsigned(maid.vlan));
    // Must run for each association right before the walk, because "remote-meps-list" is named
    // without an association. Without it the rows of a previously prepared one would appear under
    // this one.
    if (run_soam("prepare-rmep-list", line) != 0)
        return -1;
    Help help("remote-meps-list");
    const XML_VIEW_COLUMN columns[] = {
        {"MEP ID", help.get(), 17, 0}, {"Actual MAC Address", help.get(), 18, 0}, {"Configured MAC Address", help.get(), 19, 0},
        {"Status", help.get(), 20, 0}, {"Cross Check", help.get(), 21, 0},      {"RDI", help.get(), 22, 0},
        {"Ping", help.get(), 23, 0},   {"Automatic Linktrace", help.get(), 24, 0}, {"RMEP State", help.get(), 26, 0}};
    XML_VIEW_StartTable("Remote MEP", "REMOTE_MEP_TABLE", columns, 9);
    XML_start_print_body();
    int row = 0;
    walk<sizeof(remote_mep_elem)>(soam, "remote-meps-list", [&](const uint8_t *rec) {
        remote_mep_elem m;
        std::memcpy(&m, rec, sizeof m);
        static const char *const status[] = {"Down", "Up"};
        static const char *const check[] = {"Expected", "Unexpected"};
        static const char *const no_yes[] = {"No", "Yes"};
        XML_start_row(row++);
        XML_PAGE_IntCell(17, int32_t(m.mep_id));
        mac_cell(18, m.actual_mac);
        mac_cell(19, m.configured_mac);
        XML_PAGE_TextCell(20, named(status, m.oper_status));
        XML_PAGE_TextCell(21, named(check, m.cross_check));
        XML_PAGE_TextCell(22, named(no_yes, m.rdi));
        XML_PAGE_TextCell(23, "");
        XML_PAGE_IntCell(24, int32_t(m.auto_linktrace));
        XML_PAGE_IntCell(26, int32_t(m.most_severe));
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

// The association's row when its position is inside the window: 0, else -1; the counter
// advances either way.
int maid_row(ENTITY_ID soam, int first, int last, int *position, const Maid &maid)
{
    // Counted before the window test so that the caller ends up with the total, and used as the
    // row number, which is therefore a position in the whole list. With a window of 10 to 19 the
    // eleventh association is the first one written, as row 10.
    int at = (*position)++;
    if (at < first || at > last)
        return -1;
    static const char *const status[] = {"No MEPs", "Monitoring", "Failure"};
    static const char *const sending[] = {"Disable", "Enable"};
    XML_start_row(at);
    XML_PAGE_TextCell(0, named(status, maid.status));
    XML_PAGE_TextCell(1, maid.domain.c_str());
    XML_PAGE_IntCell(2, maid.level);
    XML_PAGE_TextCell(3, maid.name.c_str());
    XML_PAGE_IntCell(4, int32_t(maid.vlan));
    XML_PAGE_TextCell(5, named(sending, maid.ccm));
    XML_PAGE_EnumCell(6, ccm_interval(maid.interval));
    XML_start_print_cell(7);
    // The result is not looked at: when the MEPs cannot be prepared the cell stays empty and the
    // rest of the row is still written. The same holds for the remote MEPs below.
    local_mep_table(soam, maid);
    XML_end_print_cell();
    XML_start_print_cell(8);
    remote_mep_table(soam, maid);
    XML_end_print_cell();
    XML_PAGE_TextCell(25, maid.evc.c_str());
    XML_end_row();
    return 0;
}

}  // namespace

// Prepares the association list, copies it, then writes the rows inside the request's window with
// their nested tables. It returns -1 only before the table is started; from then on the table is
// completed and the result is 0.
int VIEW_maid_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID soam = 0;
    if (soam_id(&soam) != 0 || run_soam("prepare-maid-list", "") != 0)
        return -1;
    Help help("maid-list");
    const XML_VIEW_COLUMN columns[] = {
        {"Status", help.get(), 0, 0},       {"Domain Name", help.get(), 1, 0}, {"Level", help.get(), 2, 0},
        {"Association Name", help.get(), 3, 0}, {"Send CCM", help.get(), 5, 0}, {"CCM Interval", help.get(), 6, 0},
        {"VLAN ID", help.get(), 4, 0},      {"Local MEP", help.get(), 7, 0},   {"Remote MEP", help.get(), 8, 0},
        {"EVC ID", help.get(), 25, 0}};
    XML_VIEW_StartTable("MAID List", "MAID_TABLE", columns, 10);
    XML_start_print_body();
    // The associations are read whole first: the nested tables refresh other lists of the
    // same entity while the walk would still hold its cursor.
    std::vector<Maid> all;
    walk<MAID_RECORD>(soam, "maid-list", [&](const uint8_t *rec) { all.push_back(decode_maid(rec)); });
    int position = 0, start = -1, end = -1;
    for (const Maid &maid : all)
        if (maid_row(soam, request->first, request->last, &position, maid) == 0) {
            // maid_row has already advanced the position, so the row just written is position - 1.
            // The first such row sets start, and each later one moves end.
            if (start < 0)
                start = position - 1;
            end = position - 1;
        }
    XML_end_print_body();
    // Reports the total with the first and last position written. For 25 associations and a window
    // of 10 to 19 this is 25, 10, 19; when no row falls inside the window the two positions are 0
    // instead of -1.
    XML_TABLE_INFO info = {position, start < 0 ? 0 : start, end < 0 ? 0 : end};
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

int VIEW_domain_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID soam = 0;
    if (soam_id(&soam) != 0 || run_soam("prepare-md-list", "") != 0)
        return -1;
    Help help("domain-list");
    const XML_VIEW_COLUMN columns[] = {{"Domain Name", help.get(), 1, 0}, {"Level", help.get(), 2, 0}};
    XML_VIEW_StartTable("Domain List", request->table, columns, 2);
    XML_start_print_body();
    int row = 0;
    // A record of this list is 22 bytes: the name from byte 0 and the level in the last byte, 21.
    // Only the name is copied, and nothing keeps rec after the row is written.
    walk<22>(soam, "domain-list", [&](const uint8_t *rec) {
        XML_start_row(row++);
        XML_PAGE_TextCell(1, text_at(rec, 0, SOAM_NAME_SIZE).c_str());
        XML_PAGE_IntCell(2, rec[21]);
        XML_end_row();
    });
    XML_end_print_body();
    XML_TABLE_INFO info = {row, 0, 0};
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

namespace {

// Where the card's rows of one kind are: the slots of their key, the slots searched for the
// first one in use, and the failure line of that search.
struct CardSlots {
    const char *key;
    // Slots are numbered from 1, and both limits are inclusive. searched may be lower than slots:
    // it bounds only the search for the first slot in use, while the reading pass goes up to
    // slots.
    uint32_t slots, searched;
    const char *call;
    int line;
};

// The card's rows of one kind (records read at the unit's own privilege: they are the
// card's internal parameters), written in the request's window with its tableInfo. A slot
// that cannot be read while the first row in use is sought ends the page before anything
// is written (-1); after that it counts as free.
template <class Record, class Read, class Write>
int card_rows(const XML_TABLE_REQUEST *request, const char *caption, const XML_VIEW_COLUMN *columns, int ncolumns,
              const CardSlots &where, Read &&read, Write &&write)
{
    ENTITY_ID soam = 0;
    // Tested before the privilege is raised, so the branch is judged by the rights of the session
    // that asks. Moving it below the raise would change whose rights decide.
    if (DM_EntityFind(SOAM_PATH, &soam) != OK || XML_IsBranchEmpty(soam) != 0)
        return -1;
    std::vector<Record> records;
    // From here on every way out has to put the old privilege back: the failure return inside the
    // search and the normal end of the page.
    int old = DM_SetPrivilege(4);
    uint32_t first = 1;
    // Looks for the first slot with a nonzero id. If slots 1 and 2 hold 0 and slot 3 holds 7,
    // first becomes 3 and the pass below starts there. If none is found first stays 1, so that
    // pass goes over all the slots again, including those beyond searched.
    for (uint32_t n = 1; n <= where.searched; n++) {
        uint32_t id = 0;
        if (DM_IntGetByName(soam, where.key, int(n), &id, DO_DEF) != OK) {
            log_err("function - %s - returned unexpected value - file:%s, line:%d\n", where.call,
                    "../xml_app/maid_view.c", where.line);
            DM_SetPrivilege(old);
            return -1;
        }
        if (id != 0) {
            first = n;
            break;
        }
    }
    for (uint32_t n = first; n <= where.slots; n++) {
        uint32_t id = 0;
        Record record{};
        // A slot gives a row only if its id can be read, is not 0, and leads to a record that read
        // accepts. The others are left out without a log line, and positions count only the
        // records kept, so they have no gaps.
        if (DM_IntGetByName(soam, where.key, int(n), &id, DO_DEF) == OK && id != 0 && read(soam, id, &record) == 0)
            records.push_back(record);
    }
    // Output begins once the records are all in memory. This is what lets the failure return above
    // leave the reply without a half-written table.
    XML_VIEW_StartTable(caption, request->table, columns, ncolumns);
    XML_start_print_body();
    int position = 0, start = -1, end = -1;
    for (const Record &record : records) {
        int at = position++;
        if (at < request->first || at > request->last)
            continue;
        if (start < 0)
            start = at;
        end = at;
        XML_start_row(at);
        write(soam, record);
        XML_end_row();
    }
    // Comes after the rows because write may read parameters too, as pw_maid_row does for the CCM
    // interval. Restoring earlier would make those reads run at the session's privilege.
    DM_SetPrivilege(old);
    XML_end_print_body();
    XML_TABLE_INFO info = {position, start < 0 ? 0 : start, end < 0 ? 0 : end};
    XML_print_table_info(&info);
    XML_end_print_table();
    return 0;
}

// Takes the array by reference so that its size is known here. A name that fills the whole array
// without a terminator is still read within bounds.
std::string name_of(const char (&name)[SOAM_NAME_MAX]) { return std::string(name, strnlen(name, sizeof name)); }

// A one-row MEP table of a card association.
void pw_mep_table(const char *caption, const char *table, const XML_VIEW_COLUMN *columns, int ncolumns,
                  const std::function<void()> &cells)
{
    XML_VIEW_StartTable(caption, table, columns, ncolumns);
    XML_start_print_body();
    XML_start_row(0);
    cells();
    XML_end_row();
    XML_end_print_body();
    XML_end_print_table();
}

// An association together with the domain it points to through md_id, joined while reading so that
// the row code needs no further lookup for the domain's name and level.
struct PwMaid {
    ma_params ma;
    md_params md;
};

// Fills one row that card_rows has already opened and will close. It runs at the raised privilege,
// which the interval read below relies on.
void pw_maid_row(ENTITY_ID soam, const PwMaid &row)
{
    static const char *const vlan_types[] = {"none", "c-type"};
    const ma_params &ma = row.ma;
    XML_PAGE_IntCell(29, int32_t(ma.ma_id));
    // Only the value 2 counts as enabled; any other value, 0 included, shows as "disable". The CCM
    // setting below follows the same rule.
    XML_PAGE_TextCell(0, ma.ma_admin == 2 ? "enable" : "disable");
    XML_PAGE_TextCell(1, name_of(row.md.md_name).c_str());
    XML_PAGE_IntCell(2, int32_t(row.md.level));
    XML_PAGE_TextCell(3, name_of(ma.ma_name).c_str());
    // The bound protects the two-entry name array: type 1 gives "c-type", while type 2 or more
    // gives "Invalid" without indexing it.
    XML_PAGE_TextCell(27, ma.vlan_type < 2 ? vlan_types[ma.vlan_type] : "Invalid");
    XML_PAGE_IntCell(4, int32_t(ma.vlan_id));
    XML_PAGE_TextCell(5, ma.ccm_admin == 2 ? "enable" : "disable");
    char interval[50] = "";
    if (DM_GetParamByName(soam, "association.ccm-interval", int(ma.ma_id), sizeof interval, interval, 0) != OK)
        interval[0] = '\0';
    // Terminates the text whatever the read put into the buffer. A failed read has already been
    // turned into an empty text, so the cell is written blank and the row goes on.
    interval[sizeof interval - 1] = '\0';
    XML_PAGE_TextCell(6, interval);
    const XML_VIEW_COLUMN local[] = {{"MEP ID", nullptr, 9, 0}, {"Priority", nullptr, 13, 0}};
    const XML_VIEW_COLUMN remote[] = {{"MEP ID", nullptr, 17, 0}};
    XML_start_print_cell(7);
    pw_mep_table("Local MEP", "PW_LOCAL_MEP_TABLE", local, 2, [&] {
        XML_PAGE_IntCell(9, int32_t(ma.local_mep_id));
        XML_PAGE_IntCell(13, int32_t(ma.ccm_ltm_prio));
    });
    XML_end_print_cell();
    XML_start_print_cell(8);
    pw_mep_table("Remote MEP", "PW_REMOTE_MEP_TABLE", remote, 1, [&] {
        XML_PAGE_IntCell(17, int32_t(ma.rmep_id));
        XML_PAGE_TextCell(23, "");
        XML_PAGE_TextCell(24, "");
    });
    XML_end_print_cell();
}

}  // namespace

int VIEW_pwc_maid_table(const XML_TABLE_REQUEST *request)
{
    const XML_VIEW_COLUMN columns[] = {
        {"ID", nullptr, 29, 0},         {"Admin", nullptr, 0, 0},         {"Domain Name", nullptr, 1, 0},
        {"Level", nullptr, 2, 0},       {"Association Name", nullptr, 3, 0}, {"Send CCM", nullptr, 5, 0},
        {"CCM Interval", nullptr, 6, 0}, {"VLAN Type", nullptr, 27, 0},    {"VLAN ID", nullptr, 4, 0},
        {"Local MEP", nullptr, 7, 0},   {"Remote MEP", nullptr, 8, 0}};
    return card_rows<PwMaid>(
        request, "MAID List", columns, 11,
        CardSlots{"association.id", SOAM_MA_ID_MAX, SOAM_MA_ID_MAX,
                  "DM_IntGetByName(entity_id, SOAM_ASSOCIATION_DOT_ID, instance, &ma_id, DO_DEF)", 515},
        [](ENTITY_ID soam, uint32_t ma_id, PwMaid *row) {
            int instance = 0;
            // The order matters: the association record supplies the md_id with which the domain
            // is looked up. If either lookup fails the association gets no row at all. The
            // instance is only an output the calls ask for and is not used.
            return SOAM_ASSOCIATION_get_record(soam, ma_id, &row->ma, &instance) == OK &&
                           SOAM_DOMAIN_get_record(soam, row->ma.md_id, &row->md, &instance) == OK
                       ? 0
                       : -1;
        },
        pw_maid_row);
}

int VIEW_pwc_maint_domain(const XML_TABLE_REQUEST *request)
{
    const XML_VIEW_COLUMN columns[] = {{"Domain ID", nullptr, 28, 0}, {"Domain Name", nullptr, 1, 0}, {"Level", nullptr, 2, 0}};
    return card_rows<md_params>(
        request, "Domain List", columns, 3,
        CardSlots{"domain.id", SOAM_MD_ID_MAX, SOAM_MD_ID_MAX - 1,
                  "DM_IntGetByName(entity_id, SOAM_DOMAIN_DOT_ID, instance, &ma_id, DO_DEF)", 634},
        [](ENTITY_ID soam, uint32_t md_id, md_params *md) {
            int instance = 0;
            return SOAM_DOMAIN_get_record(soam, md_id, md, &instance) == OK ? 0 : -1;
        },
        [](ENTITY_ID, const md_params &md) {
            XML_PAGE_IntCell(28, int32_t(md.md_id));
            XML_PAGE_TextCell(1, name_of(md.md_name).c_str());
            XML_PAGE_IntCell(2, int32_t(md.level));
        });
}

namespace {

const char *relay_action(unsigned code)
{
    static const char *const names[] = {"Hit", "FDB", "MPDB", "Unknown"};
    return named(names, code);
}

bool zero_mac(const uint8_t *mac)
{
    // The OR of the six bytes is 0 only when each of them is 0, which marks a hop entry without an
    // address.
    return (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) == 0;
}

// The hops of a record that fit it.
uint32_t hops_of(const uint8_t *rec)
{
    uint32_t hops = be_get32(rec + 74);
    // The count comes from the record itself and drives indexing into it, so it is limited before
    // use: 4 stays 4, while 60 becomes 53.
    return hops < MAX_HOPS ? hops : MAX_HOPS;
}

void hops_table(const uint8_t *rec)
{
    static const XML_VIEW_COLUMN columns[] = {{"Reply TTL", nullptr, 10, 0},
                                              {"MAC Address", nullptr, 11, 0},
                                              {"Relay Action", nullptr, 12, 0},
                                              {"Ping", nullptr, 13, 0}};
    XML_VIEW_StartTable("Linktrace Hops", "LINKTRACE_HOPS_TABLE", columns, 4);
    XML_start_print_body();
    int row = 0;
    for (uint32_t k = 0; k < hops_of(rec); k++) {
        // A hop takes 8 bytes: reply TTL, relay action, then the six bytes of the MAC address. Hop
        // 2, counted from 0, starts at 78 + 16 = 94, with its address at 96.
        const uint8_t *hop = rec + 78 + 8 * k;
        // Entries without an address get no row and do not advance the row number, so rows stay
        // consecutive. The hop count printed by the caller does include them.
        if (zero_mac(hop + 2))
            continue;
        XML_start_row(row++);
        XML_PAGE_IntCell(10, hop[0]);
        mac_cell(11, hop + 2);
        XML_PAGE_TextCell(12, relay_action(hop[1]));
        XML_PAGE_TextCell(13, "");
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
}

// The automatic linktrace of the record's remote MEP, every hop pinged now; nothing without one.
void auto_hops_table(ENTITY_ID soam, const uint8_t *rec)
{
    uint8_t entry[LINKTRACE_ELEM_SIZE] = {};
    // The first 12 bytes, level, VLAN and remote MEP ID, are the search key. The same buffer is
    // passed as key and as result, so after a hit it holds the whole automatic record. An entry
    // whose word at 16, the local MEP ID, is 0 is treated as no linktrace.
    std::memcpy(entry, rec, 12);
    if (DM_ListFindAndGetByName(soam, "auto-linktrace-list", entry, entry) != OK || be_get32(entry + 16) == 0)
        return;
    static const XML_VIEW_COLUMN columns[] = {
        {"Reply TTL", nullptr, 19, 0}, {"MAC Address", nullptr, 20, 0}, {"Relay Action", nullptr, 21, 0},
        {"Ping", nullptr, 22, 0},      {"Ping Result", nullptr, 23, 0}, {"maid name", nullptr, 25, 0},
        {"pval", nullptr, 26, 0}};
    XML_VIEW_StartTable("Last Successful Automatic Linktrace", "AUTO_LINKTRACE_HOPS_TABLE", columns, 7);
    XML_start_print_body();
    char ping[96];
    // For remote MEP 5 at level 3, VLAN 100 and priority 7 the line is "ping mep-id 5 md-level 3
    // 100 7". It is built once, before the loop, from the entry and not from the hop.
    std::snprintf(ping, sizeof ping, "%s %s %d %s %d %d %d", "ping", "mep-id", int(be_get32(entry + 8)), "md-level",
                  int(be_get32(entry)), int(be_get32(entry + 4)), int(be_get32(entry + 12)));
    int row = 0;
    for (uint32_t k = 0; k < hops_of(entry); k++) {
        const uint8_t *hop = entry + 78 + 8 * k;
        if (zero_mac(hop + 2))
            continue;
        XML_start_row(row++);
        XML_PAGE_IntCell(19, hop[0]);
        mac_cell(20, hop + 2);
        XML_PAGE_TextCell(21, relay_action(hop[1]));
        XML_PAGE_TextCell(22, "");
        XML_start_print_cell(23);
        ENTITY_ID id = 0;
        // The ping has to finish before "ping-result" is read, because the result is fetched from
        // the entity separately. If any of the three steps fails the cell says "Ping failed", so
        // it never stays without a value. The pings run while the page is being written, one for
        // each row.
        if (run_soam("ping", ping) != 0 || soam_id(&id) != 0 || DM_GetXMLParamByName(id, "ping-result", 0) != OK)
            XML_print_text_param(nullptr, nullptr, "Ping failed");
        XML_end_print_cell();
        XML_PAGE_TextCell(24, text_at(entry, 478, 26).c_str());
        XML_PAGE_TextCell(25, text_at(rec, 20, SOAM_NAME_SIZE).c_str());
        XML_PAGE_IntCell(26, int32_t(be_get32(rec + 12)));
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
}

}  // namespace

// Shows the stored result of a linktrace; no prepare command is run here. Only a missing entity
// gives -1.
int VIEW_linktrace_result_table(const XML_TABLE_REQUEST *request)
{
    ENTITY_ID soam = 0;
    if (soam_id(&soam) != 0)
        return -1;
    Help help("linktrace-result");
    const XML_VIEW_COLUMN columns[] = {
        {"Local MEP ID", help.get(), 0, 0}, {"MAC Address", help.get(), 1, 0}, {"Remote MEP ID", help.get(), 2, 0},
        {"MAC Address", help.get(), 3, 0},  {"Domain Name", help.get(), 4, 0}, {"Level", help.get(), 5, 0},
        {"Association Name", help.get(), 6, 0}, {"VLAN ID", help.get(), 7, 0}, {"Priority", help.get(), 8, 0},
        {"Hops", help.get(), 9, 0}};
    XML_VIEW_StartTable("Linktrace Result", request->table, columns, 10);
    XML_start_print_body();
    uint8_t rec[LINKTRACE_ELEM_SIZE] = {};
    // If the result cannot be read, the table is still written with its headings but without a
    // row, and the page returns 0.
    if (DM_BufferGetByName(soam, "linktrace-result", 0, LINKTRACE_ELEM_SIZE, rec, 0) == OK) {
        std::string domain = text_at(rec, 20, SOAM_NAME_SIZE), name = text_at(rec, 41, SOAM_NAME_SIZE);
        const int32_t level = int32_t(be_get32(rec)), vlan = int32_t(be_get32(rec + 4)),
                      priority = int32_t(be_get32(rec + 12));
        XML_start_row(0);
        XML_PAGE_IntCell(0, int32_t(be_get32(rec + 16)));
        mac_cell(1, rec + 62);
        XML_PAGE_IntCell(2, int32_t(be_get32(rec + 8)));
        mac_cell(3, rec + 68);
        XML_PAGE_TextCell(4, domain.c_str());
        XML_PAGE_IntCell(5, level);
        XML_PAGE_TextCell(6, name.c_str());
        XML_PAGE_IntCell(7, vlan);
        XML_PAGE_IntCell(8, priority);
        // Cells 14 to 18 have no entry in the column list. The first four repeat the domain,
        // level, VLAN and priority, and 18 holds the automatic linktrace.
        XML_PAGE_TextCell(14, domain.c_str());
        XML_PAGE_IntCell(15, level);
        XML_PAGE_IntCell(16, vlan);
        XML_PAGE_IntCell(17, priority);
        XML_start_print_cell(9);
        // The nested table comes first and the plain hop count after it, both inside cell 9. Cell
        // 18 is built the same way, and has just the count when there is no automatic linktrace.
        hops_table(rec);
        XML_print_int_param(nullptr, nullptr, int32_t(hops_of(rec)));
        XML_end_print_cell();
        XML_start_print_cell(18);
        auto_hops_table(soam, rec);
        XML_print_int_param(nullptr, nullptr, int32_t(hops_of(rec)));
        XML_end_print_cell();
        XML_end_row();
    }
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

namespace {

// The row filter: no management, wayside or protection port; -1 for a port the session
// cannot see.
int traffic_port(ENTITY_ID id, int *include)
{
    *include = 0;
    // An invisible port is reported as -1, whereas a special port returns 0 with include left at
    // 0. The flag is cleared first so that it is defined on either path.
    if (XML_IsBranchEmpty(id) != 0)
        return -1;
    for (const char *special : {"protection-only", "wayside-only", "management-only"}) {
        int flag = 0;
        // Both conditions are needed: a port on which one of these parameters cannot be read is
        // not counted as special for it, and stays in the table unless another one is set.
        if (XML_int_equals_by_name(id, special, 1, &flag) == 0 && flag == 1)
            return 0;
    }
    *include = 1;
    return 0;
}

// Runs the port's preparing command; 0 when the list is ready to read.
int prepare_port_list(ENTITY_ID id, const char *command)
{
    char name[51] = "";
    int instance = -1;
    if (MODULE_INDEX_GetInstance(id, &instance) != 0 || MODULE_INDEX_GetName(id, name, sizeof name) != 0)
        return -1;
    char path[128];
    // The command belongs to the bridge's port node, while the caller holds the entity of the
    // interface, so the path is built from its name and instance. A name containing "LAG" with
    // instance 2 gives "/interfaces/ethernet/bridge/lag-port[2]/prepare-meps-list".
    std::snprintf(path, sizeof path, "%s[%d]/%s",
                  std::strstr(name, "LAG") != nullptr ? "/interfaces/ethernet/bridge/lag-port"
                                                      : "/interfaces/ethernet/bridge/eth-port",
                  instance, command);
    return XML_HANDLER_ExecCmd(path, "", 0) == OK ? 0 : -1;
}

// Writes a port's MEPs as a table nested in its row. The command runs on the bridge port, but the
// list is then read from the interface entity itself. On -1 nothing has been written.
int cell_port_meps(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    if (prepare_port_list(id, "prepare-meps-list") != 0)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {
        {"MEP ID", nullptr, 7, 0},      {"Domain Name", nullptr, 8, 0}, {"Level", nullptr, 9, 0},
        {"Association Name", nullptr, 10, 0}, {"VLAN ID", nullptr, 11, 0}, {"Direction", nullptr, 12, 0},
        {"Send CCM", nullptr, 13, 0},   {"CCM Interval", nullptr, 14, 0}, {"Priority", nullptr, 15, 0},
        {"LDI", nullptr, 16, 0},        {"LDI Reason", nullptr, 17, 0}};
    XML_VIEW_StartTable("Port MEPs", "OAM_PORT_MEP_TABLE", columns, 11);
    XML_start_print_body();
    int row = 0;
    walk<62>(id, "if-meps-list", [&](const uint8_t *rec) {
        static const char *const directions[] = {"Down stream", "Up stream"};
        static const char *const no_yes[] = {"No", "Yes"};
        // The fault mask takes the last two bytes of the 62-byte record. It is brought to host
        // byte order first, because the text function receives a pointer to the value and not the
        // raw record bytes.
        uint16_t fault = be_get16(rec + 60);
        char reason[FAULT_TEXT] = "";
        SERVICE_OAM_mep_fault_to_string(&fault, sizeof reason, reason);
        XML_start_row(row++);
        XML_PAGE_IntCell(7, be_get16(rec));
        XML_PAGE_TextCell(8, text_at(rec, 23, SOAM_NAME_SIZE).c_str());
        XML_PAGE_IntCell(9, rec[44]);
        XML_PAGE_TextCell(10, text_at(rec, 2, SOAM_NAME_SIZE).c_str());
        XML_PAGE_IntCell(11, be_get16(rec + 46));
        XML_PAGE_TextCell(12, named(directions, rec[48]));
        // As on the card pages, 2 means enabled and any other value shows as "Disable".
        XML_PAGE_TextCell(13, rec[49] == 2 ? "Enable" : "Disable");
        XML_PAGE_EnumCell(14, ccm_interval(rec[50]));
        XML_PAGE_IntCell(15, rec[57]);
        XML_PAGE_TextCell(16, named(no_yes, rec[58]));
        XML_PAGE_TextCell(17, reason);
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int cell_port_mips(ENTITY_ID id, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    if (prepare_port_list(id, "prepare-mips-list") != 0)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {{"Domain Name", nullptr, 18, 0}, {"Level", nullptr, 19, 0}};
    XML_VIEW_StartTable("Port MIPs", "OAM_PORT_MIP_TABLE", columns, 2);
    XML_start_print_body();
    int row = 0;
    // Of each 28-byte record only the domain name at byte 0 and the level at byte 21 are shown.
    walk<28>(id, "if-mips-list", [&](const uint8_t *rec) {
        XML_start_row(row++);
        XML_PAGE_TextCell(18, text_at(rec, 0, SOAM_NAME_SIZE).c_str());
        XML_PAGE_IntCell(19, rec[21]);
        XML_end_row();
    });
    XML_end_print_body();
    XML_end_print_table();
    return 0;
}

int cell_empty(ENTITY_ID, int, const XML_VIEW_CELL *, ENTITY_ID)
{
    // The printer reports success as 1 while a cell function reports it as 0, so the result is
    // translated here.
    return XML_print_text_param(nullptr, nullptr, "") == 1 ? 0 : -1;
}

}  // namespace

int VIEW_oam_ethernet_ports_table(const XML_TABLE_REQUEST *request)
{
    static const XML_VIEW_COLUMN columns[] = {{"Ethernet Port", nullptr, 0, 0}, {"MAC Address", nullptr, 1, 0},
                                              {"Connector Type", nullptr, 2, 0}, {"Function", nullptr, 3, 0},
                                              {"Port MEPs", nullptr, 4, 0},      {"Port MIPs", nullptr, 5, 0},
                                              {"MEP or MIP Defined", nullptr, 6, 0}};
    // The interface name and the LAG members both carry column 0, so eight cells serve seven
    // columns. The second number of each entry must match a column number above.
    static const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0),
                                          XML_VIEW_Func(VIEW_cell_lag_members, 0),
                                          XML_VIEW_Param("mac-address", 1),
                                          XML_VIEW_Param("connector-type", 2),
                                          XML_VIEW_Func(VIEW_cell_port_function, 3),
                                          XML_VIEW_Func(cell_port_meps, 4),
                                          XML_VIEW_Func(cell_port_mips, 5),
                                          XML_VIEW_Func(cell_empty, 6)};
    // traffic_port decides which Ethernet modules get a row. Both counts are taken from the
    // arrays, so an added cell or column is picked up without further change.
    return XML_VIEW_ModuleTable("Ethernet Ports", request->table,
                                {int(sizeof cells / sizeof cells[0]), traffic_port, cells, MODULE_TYPE_ETH}, columns,
                                int(sizeof columns / sizeof columns[0]), 0);
}
