// The "xml-interface" entity and its report writers.
#include "xml_entity/xml_interface.h"

#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_pm.h"
#include "util/enterprise_oid.h"
#include "util/unit_clock.h"
#include "util/unit_root.h"
#include "xml/module_index.h"
#include "xml/xml_printer.h"
#include "xml_entity/xml_ports.h"
#include "xml_entity/xml_report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Turns parameter changes into XML report files for the web directory. Notifications only set
// atomic dirty flags; the periodic compute call looks at them every tenth time and queues a writer
// job for each set flag, while the PM files follow the clock's minute instead. A writer refreshes
// its static row table from the engine, lets the report functions render it into a string,
// replaces the file and then stamps a generation time. The inventory table also drives
// subscription and notification, because a row's cookie leads straight back to its place in the
// array.
const char *const FILE_NAME = "xml_interface";
const char *const TYPE = "xml-interface";
const char *const SELF = "/xml-interface";
const char *const TRAILS = "/interfaces/pdh/trails";
// The value is above INT_MAX, so the cast gives a negative int, -606348325, which can be compared
// directly with the handler's int type argument.
constexpr int TRAILS_NOTIFICATION_ON_DB_CHANGE = int(0xDBDBDBDBu);
constexpr uint32_t COOKIE_SERV_STAT = 119, COOKIE_PRI_STATUS = 120, COOKIE_SEC_STATUS = 121;
constexpr int WRITE_EVERY_TICKS = 10;
constexpr int VALUE_TEXT = 256;

int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// ----- the report parameter tables

constexpr XML_REPORT_PARAM row(const char *instance, const char *path, const char *param, int32_t cookie,
                               const char *preset = nullptr)
{
    return {instance, path, param, cookie, preset, 0, false, {}, {}, {}, {}, {}, {}};
}

// The inventory rows in report order; a row's cookie is its place (1-based), the fixed row's -1.
struct InvRow {
    const char *instance, *path, *param;
};
// A new row shifts the cookies of all rows below it. That works because subscription and
// notification both take the cookie from this table, but no other code may store such a number.
const InvRow INV_ROWS[] = {
    {"wayside", "/interfaces/wayside", "admin"},
    {"wayside", "/interfaces/wayside", nullptr},
    {"platform", "/platform", "system-name"},
    {"platform", "/platform", "system-description"},
    {"platform", "/platform", "system-location"},
    {"platform", "/platform", "system-contact-person"},
    {"platform", "/platform", "longitude"},
    {"platform", "/platform", "latitude"},
    {"platform", "/platform", "max-physical-ports"},
    {"platform", "/platform", "max-physical-sdh-ports"},
    {"bridge", "/interfaces/ethernet/bridge", "ethernet-application"},
    {"ethernet", "/interfaces/ethernet", "clock-source"},
    {"bridge", "/interfaces/ethernet/bridge", "stp-protocol"},
    {"inventory", "platform/inventory", "serial-number"},
    {"inventory", "platform/inventory", "part-number"},
    {"inventory", "platform/inventory", "company-name"},
    {"inventory", "platform/inventory", "product-name"},
    {"inventory", "platform/inventory", "idc-sub-type"},
    {"inventory", "platform/inventory", "mux-sub-type"},
    {"inventory", "platform/inventory", "type-of-tdm-interfaces"},
    {"inventory", "platform/inventory", "num-of-tdm-interfaces"},
    {"inventory", "platform/inventory", "num-of-sfp-interfaces"},
    {"stm1", "/interfaces/sdh/stm1", "peer-ip-address"},
    {"stm1", "/interfaces/sdh/stm1", "peer-slot-id"},
    {"stm1", "/interfaces/sdh/stm1", "peer-description"},
    {"stm1", "/interfaces/sdh/stm1", "admin"},
    {"stm1", "/interfaces/sdh/stm1", "force-mute"},
    {"stm1", "/interfaces/sdh/stm1", "node-to-node-connection"},
    {"stm1", "/interfaces/sdh/stm1", "interface-type"},
    {"stm1", "/interfaces/sdh/stm1", "max-num-of-vc"},
    {"rfu", "/radio/rfu", "serial-number"},
    {"rfu", "/radio/rfu", "part-number"},
    {"mrmc", "/radio/mrmc", "current-tx-qam"},
    {"mrmc", "/radio/mrmc", "min-rx-vc"},
    {"mrmc", "/radio/mrmc", "max-rx-vc"},
    {"radio", "/radio", "max-available-tdm-cap"},
    {"mrmc", "/radio/mrmc", "current-tx-vc"},
    {"mrmc", "/radio/mrmc", "current-rx-vc"},
    {"radio", "/radio", "radio-if-interface"},
    {"radio", "/radio", "radio-if-interface-operational-status"},
    {"rfu", "/radio/rfu", "tx-freq"},
    {"rfu", "/radio/rfu", "rx-freq"},
    {"rfu", "/radio/rfu", "min-tx-freq"},
    {"rfu", "/radio/rfu", "max-tx-freq"},
    {"rfu", "/radio/rfu", "tx-level-status"},
    {"rfu", "/radio/rfu", "tx-rx-freq-separation"},
    {"rfu", "/radio/rfu", "atpc-admin"},
    {"rfu", "/radio/rfu", "atpc-ref-rx-level"},
    {"rfu", "/radio/rfu", "rfu-type"},
    {"framer", "/radio/framer", "link-id"},
    {"mate-idu", "platform/mate-idu", "protection-admin"},
    {"mate-idu", "platform/mate-idu", "mate-ip-address"},
    {"remote-idu", "platform/remote-idu", "remote-communication"},
    {"remote-idu", "platform/remote-idu", "mate-remote-communication"},
    {"remote-idu", "platform/remote-idu", "remote-ip-address"},
    {"mate-idu", "platform/mate-idu", "protection-mode"},
    {"remote-idu", "platform/remote-idu", "remote-slot-id"},
    {"remote-idu", "platform/remote-idu", "remote-subnet-mask"},
    {"remote-idu", "platform/remote-idu", "remote-default-gateway"},
    {"ip-address", "/management/networking/ip-address", "ip-address"},
    {"ip-address", "/management/networking/ip-address", "subnet-mask"},
    {"ip-address", "/management/networking/ip-address", "default-gateway"},
    {"ip-address", "/management/networking/ip-address", "hw-address"},
    {"networking", "/management/networking", "type"},
    {"networking", "/management/networking", "number-of-ports"},
    {"networking", "/management/networking", "vlan"},
    {"networking", "/management/networking", "capacity"},
    {"networking", "/management/networking", "auto-negotiation"},
    {"networking", "/management/networking", "duplex"},
    {"networking", "/management/networking", "ethernet-rate"},
    {"trails", "/interfaces/pdh/trails", "trail-number-of-free-time-slots"},
    {"enhanced-tm", "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm", "admin"},
    {"mrmc", "/radio/mrmc", "current-script-capacity"},
    {"mrmc", "/radio/mrmc", "current-acm-mode"},
    {"interfaces", "/interfaces", "available-radio-interfaces"},
    {"idc-board", "/platform/idc-board", "version"},
    {"rfu", "/radio/rfu", "software-version-number"},
    {"xpic", "/radio/xpic", "xpic-status"},
    {"floating-ip-address", "/management/networking/floating-ip-address", "floating-ip"},
    {"remote-idu", "platform/remote-idu", "remote-floating-ip-address"},
    {"bridge", "/interfaces/ethernet/bridge", "bridge-id"},
    {"bridge", "/interfaces/ethernet/bridge", "priority"},
    {"multi-radio", "platform/multi-radio", "admin"},
};
constexpr int INV_COUNT = int(std::size(INV_ROWS));
// Inventory cookies run up to 83 and must stay below the trail cookies, which start at 99. The
// notification handler tests the inventory range first, so a 99th row would catch changes of
// trail.src-slot-id.
static_assert(INV_COUNT == 83);

template <size_t... I> constexpr auto inventory_table(std::index_sequence<I...>)
{
    // Index 0 gives cookie 1; index 1 has no parameter and gives cookie -1 with the preset name
    // "Connector Type"; index 2 gives cookie 3. The fixed row still uses up a place, which keeps
    // inventory[cookie - 1] correct for the rows after it.
    return std::array<XML_REPORT_PARAM, sizeof...(I)>{
        row(INV_ROWS[I].instance, INV_ROWS[I].path, INV_ROWS[I].param, INV_ROWS[I].param != nullptr ? int32_t(I + 1) : -1,
            INV_ROWS[I].param != nullptr ? nullptr : "Connector Type")...};
}

// The tables the writers fill; each is written by its one writer at a time (one job of a
// kind is queued or running at once), and the value texts of the inventory are also read by
// Notify, under inv_values.
std::array<XML_REPORT_PARAM, INV_COUNT> inventory = inventory_table(std::make_index_sequence<INV_COUNT>());
// Held only around copying or comparing a value text, not while the engine is asked for a
// parameter, so a slow read does not block the other side.
std::mutex inv_values;

#define TRAIL_ROW(param, cookie) row("trails", TRAILS, param, cookie)
XML_REPORT_PARAM trails_inventory[] = {
    TRAIL_ROW("trail.record-state", 100),
    TRAIL_ROW("trail.src-slot-id", 99),
    TRAIL_ROW("trail.src-if-type", 101),
    TRAIL_ROW("trail.src-if-num", 102),
    TRAIL_ROW("trail.dest-1-slot-id", 103),
    TRAIL_ROW("trail.dest-1-if-type", 104),
    TRAIL_ROW("trail.dest-1-if-num", 105),
    TRAIL_ROW("trail.dest-2-slot-id", 106),
    TRAIL_ROW("trail.dest-2-if-type", 107),
    TRAIL_ROW("trail.dest-2-if-num", 108),
    TRAIL_ROW("trail.acm-prio", 109),
    TRAIL_ROW("trail.activation", 110),
    TRAIL_ROW("trail.protected-trail", 111),
    TRAIL_ROW("trail.protected-active-trail", 112),
    TRAIL_ROW("trail.protected-force-active", 113),
    TRAIL_ROW("trail.protected-num-of-switches", 114),
    TRAIL_ROW("trail.id", 115),
    TRAIL_ROW("trail.desc", 116),
    TRAIL_ROW("trail.time-slots", 117),
};
// These rows are not used for subscribing. The two path statuses are subscribed separately under
// the same cookies 120 and 121, while cookie 119 is subscribed for serv-stat-chg-timestamp instead
// of trail.services-status.
XML_REPORT_PARAM trails_status[] = {
    TRAIL_ROW("trail.record-state", 100),
    TRAIL_ROW("trail.services-status", 119),
    TRAIL_ROW("trail.protected-pri-path-services-status", 120),
    TRAIL_ROW("trail.protected-sec-path-services-status", 121),
};
#undef TRAIL_ROW

// The numbers restart with each path: 0 is MinRSL, ES, MinPR and MinMSE. A number is therefore
// unique only together with its path, and it need not follow the array order, as RSLTH1 with 5 in
// third place shows.
const XML_PM_COLUMN RFU_COLUMNS[] = {
    {0, "MinRSL", "/radio/rfu/pm-15min-interval"},
    {1, "MaxRSL", "/radio/rfu/pm-15min-interval"},
    {5, "RSLTH1", "/radio/rfu/pm-15min-interval"},
    {6, "RSLTH2", "/radio/rfu/pm-15min-interval"},
    {2, "MinTSL", "/radio/rfu/pm-15min-interval"},
    {3, "MaxTSL", "/radio/rfu/pm-15min-interval"},
    {4, "TSLTH", "/radio/rfu/pm-15min-interval"},
    {0, "ES", "/radio/framer/radio-pm-15min-interval"},
    {1, "SES", "/radio/framer/radio-pm-15min-interval"},
    {2, "BBE", "/radio/framer/radio-pm-15min-interval"},
    {3, "UAS", "/radio/framer/radio-pm-15min-interval"},
    {0, "MinPR", "/radio/mrmc/mrmc-pm-15min-interval"},
    {1, "MaxPR", "/radio/mrmc/mrmc-pm-15min-interval"},
    {2, "MinBT", "/radio/mrmc/mrmc-pm-15min-interval"},
    {3, "MaxBT", "/radio/mrmc/mrmc-pm-15min-interval"},
    {4, "MinIFS", "/radio/mrmc/mrmc-pm-15min-interval"},
    {5, "MaxIFS", "/radio/mrmc/mrmc-pm-15min-interval"},
    {0, "MinMSE", "/radio/modem/pm-15min-interval"},
    {1, "MaxMSE", "/radio/modem/pm-15min-interval"},
    {2, "MseThExc", "/radio/modem/pm-15min-interval"},
    {5, "BellowXpiTh", "/radio/modem/pm-15min-interval"},
    {6, "MinXpi", "/radio/modem/pm-15min-interval"},
    {7, "MaxXpi", "/radio/modem/pm-15min-interval"},
};
const char *const E1T1_PORT = "/interfaces/pdh/port-group/e1t1-port[%d]";
const XML_PM_COLUMN E1T1_COLUMNS[] = {
    {0, "ES", "/interfaces/pdh/port-group/e1t1-port[%d]/line-pm-15"},
    {1, "SES", "/interfaces/pdh/port-group/e1t1-port[%d]/line-pm-15"},
    {4, "UAS", "/interfaces/pdh/port-group/e1t1-port[%d]/line-pm-15"},
    {3, "CV", "/interfaces/pdh/port-group/e1t1-port[%d]/line-pm-15"},
    {5, "RUAS", "/interfaces/pdh/port-group/e1t1-port[%d]/line-pm-15"},
};
const char *const ETH_RADIO = "/interfaces/ethernet/bridge/eth-port[8]/";
const XML_PM_COLUMN ETH_COLUMNS[] = {
    {0, "FER", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"}, {1, "PT", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},
    {2, "AT", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},  {3, "OTT", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},
    {4, "PC", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},  {5, "AC", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},
    {6, "OTC", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"}, {7, "PU", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},
    {8, "AU", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},  {9, "OTU", "/interfaces/ethernet/bridge/eth-port[8]/pm-15"},
};
const char *const STM1 = "/interfaces/sdh/stm1";
const XML_PM_COLUMN STM1_COLUMNS[] = {
    {2, "ES", "/interfaces/sdh/stm1/pm-15"},
    {3, "SES", "/interfaces/sdh/stm1/pm-15"},
    {0, "EB", "/interfaces/sdh/stm1/pm-15"},
    {1, "BBE", "/interfaces/sdh/stm1/pm-15"},
};

// ----- the entity's state

std::atomic<int> dirty_inv{1}, dirty_trails_inv{1}, dirty_trails_status{1}, pm_armed{1};
std::atomic<unsigned> ticks{0};
// One job of each writer queued or running at a time (DM_AddJobOnce).
uint32_t pending_inv, pending_trails_inv, pending_trails_status, pending_pm;

// The text here is only the default; Init replaces it with the enterprise identifier plus the leaf
// chosen for the board.
const DM_BUFFER_DESC oid_desc = {50, nullptr, nullptr, nullptr, "1.3.6.1.4.1.31926.1.7.1", 0, nullptr};
const DM_BUFFER_DESC web_version_desc = {30, nullptr, nullptr, nullptr, "7.1.0.11", 0, nullptr};
const DM_INT_DESC time_desc = {nullptr, nullptr, nullptr, 0, 0, 0xffffffffu, 0, 0, nullptr, 0, nullptr};

// The names are used again as plain strings: the writers pass the gen-time names to set_now, and
// create_entity looks for sys-object-id to see whether the type exists. Renaming one here means
// renaming it there too.
const MK_PARAM params[] = {
    MK_Text("sys-object-id", "Object ID", 0, INTERNAL_LVL, &oid_desc),
    MK_Text("web-version", "Web Application Version", 0, RO_LVL, &web_version_desc),
    MK_Viewer(MK_Int("inv-gen-time", "Inventory file generation time", 0, INTERNAL_LVL, &time_desc), DM_TimeViewer),
    MK_Viewer(MK_Int("inv_trails-gen-time", "Trails inventory file generation time", 0, INTERNAL_LVL, &time_desc),
              DM_TimeViewer),
    MK_Viewer(MK_Int("trails-statuses-gen-time", "Trails statuses file generation time", 0, INTERNAL_LVL, &time_desc),
              DM_TimeViewer),
    MK_Viewer(MK_Int("pm-gen-time", "PM files generation time", MATE_SYNC_PARAM | PARAM_CONFIG_IGNORE, INTERNAL_LVL,
                     &time_desc),
              DM_TimeViewer),
};

// ----- helpers

bool int_at(const char *path, uint32_t *value) { return DM_IntGet(path, value, DO_DEF) == OK; }

// Readable by the calling thread at the session privilege (the previous one set back).
bool session_can_get(ENTITY_ID id, const char *name)
{
    // Nothing may return between the two DM_SetPrivilege calls, or the thread would go on with the
    // session's privilege. A DM_CanGet result other than 1 counts as not readable.
    int old = DM_SetPrivilege(DM_GetSessionPrivilege());
    bool can = DM_CanGet(id, name) == 1;
    DM_SetPrivilege(old);
    return can;
}

int set_now(const char *name)
{
    ENTITY_ID self = 0;
    if (DM_EntityFind(SELF, &self) != OK)
        return unexpected("DM_EntityFind(/xml-interface)", __LINE__);
    // The time is stored as unsigned 32-bit seconds, which fits the parameter's integer type and
    // lasts beyond the signed limit of 2038.
    if (DM_IntSetByName(self, name, 1, uint32_t(unit_clock_now()), DO_DEF) != OK)
        return unexpected(name, __LINE__);
    return 0;
}

// Replaces the file with the document: a temporary file beside it, synced, renamed over it.
int replace_file(const char *fixed, const std::string &doc)
{
    std::string dir = unit_path(XML_REPORT_DIR);
    if (access(dir.c_str(), F_OK) != 0 && unit_mkdirs(dir) != 0) {
        log_err("%s: cannot make %s: %s", FILE_NAME, dir.c_str(), std::strerror(errno));
        return -1;
    }
    std::string path = unit_path(fixed);
    // The temporary file must be in the same directory, because rename() replaces a file in one
    // step only within a file system. mkstemp needs the six X characters and overwrites them in
    // this string, so tmp then holds the real name.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        DM_CHECK_LINE("xfh == NULL");
        log_err("%s: cannot write %s: %s", FILE_NAME, path.c_str(), std::strerror(errno));
        return -1;
    }
    // mkstemp creates the file with mode 0600; without this change a web server running as another
    // user could not read the report.
    bool ok = fchmod(fd, 0644) == 0;
    // write() may take only part of the data: if 4096 of 5000 bytes are taken, the next round
    // sends the remaining 904 from offset 4096. An interrupted call is repeated from the same
    // offset, and a result of 0 counts as failure so the loop cannot spin forever.
    for (size_t done = 0; ok && done < doc.size();) {
        ssize_t w = write(fd, doc.data() + done, doc.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        done += ok ? size_t(w) : 0;
    }
    // The data must be on disk before the rename, or a power loss could leave the final name
    // pointing to an empty or partial file.
    ok = ok && fsync(fd) == 0;
    // Taken before close(), which can overwrite errno with its own error.
    int saved = errno;
    // close() stands on the left of the && so it runs even after a failed write, and the
    // descriptor is not leaked.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0)
        return 0;
    saved = saved != 0 ? saved : errno;
    // Each attempt has a new random name, so leftovers of failed attempts would pile up in the web
    // directory.
    unlink(tmp.c_str());
    log_err("%s: cannot write %s: %s", FILE_NAME, path.c_str(), std::strerror(saved));
    return -1;
}

// Builds a document with the report writers into a text and replaces the file with it.
template <class F> int write_report(const char *fixed, F build)
{
    // The whole document is built in memory before the disk is touched. The sink points to this
    // local string, so the previous sink must be set back before the function returns, and build
    // must finish all its output before it returns.
    std::string doc;
    std::string *old = XML_SetReportSink(&doc);
    build();
    XML_SetReportSink(old);
    return replace_file(fixed, doc);
}

// Fills the row's entity and index texts; false when its entity is not on the unit.
bool locate(XML_REPORT_PARAM &r)
{
    // Looked up again on every run, so a row follows an entity that appears or disappears while
    // the unit is running.
    r.found = DM_EntityFind(r.path, &r.entity) == OK;
    if (!r.found)
        return false;
    int ifindex = 0;
    // A missing interface index does not drop the row; it is reported with index "0".
    if (MODULE_INDEX_GetIfIndex(r.entity, &ifindex) != 0)
        ifindex = 0;
    std::snprintf(r.if_index, sizeof r.if_index, "%d", ifindex);
    std::snprintf(r.module_index, sizeof r.module_index, "39");
    // Only the fixed inventory row has a preset. The writer does not pass that row to read_row, so
    // its name has to be set here.
    if (r.preset != nullptr)
        std::snprintf(r.name, sizeof r.name, "%s", r.preset);
    return true;
}

// The row's type, display name and value texts (value read into at most value_size bytes);
// false when the parameter's type cannot be read (the old texts stay).
bool read_row(XML_REPORT_PARAM &r, int value_size, bool stm1_absent)
{
    // The parameter name must not be null here. The inventory writer ensures this by skipping rows
    // without a positive cookie, and the trail tables name a parameter in each row.
    std::snprintf(r.full_path, sizeof r.full_path, "%s/%s", r.path, r.param);
    // An absent STM1 interface still gives a row, with type "Unknown" and empty texts, and the
    // engine is not asked. inv_values is not taken, as Notify compares only rfu and mate-idu rows.
    if (stm1_absent) {
        std::snprintf(r.type, sizeof r.type, "Unknown");
        r.name[0] = r.value[0] = '\0';
        return true;
    }
    int type = -1;
    if (DM_GetParamTypeByName(r.entity, r.param, &type) != OK)
        return false;
    std::snprintf(r.type, sizeof r.type, "%s", type == PARAM_INTEGER ? "Integer" : type == PARAM_BUFFER ? "String" : "Unknown");
    const char *user = DM_GetParamUserName(r.full_path);
    // A parameter without a display name is shown under its own name.
    std::snprintf(r.name, sizeof r.name, "%s", user != nullptr ? user : r.param);
    int size = 0;
    char value[VALUE_TEXT + 1] = "";
    // A parameter larger than 256 bytes, or one whose size cannot be read, is reported with an
    // empty value rather than a cut one.
    if (DM_GetParamSizeByName(r.entity, r.param, &size) == OK && size < 257) {
        // Limits the length to 1 to 256, so value[len - 1] below is inside the buffer. A request
        // for 50 bytes keeps at most 49 characters plus the end mark; a request for 1000 becomes
        // 256.
        int len = std::min(std::max(value_size, 1), VALUE_TEXT);
        if (DM_GetParamByName(r.entity, r.param, 1, len, value, DO_DEF) != OK)
            value[0] = '\0';
        value[len - 1] = '\0';
    }
    std::lock_guard<std::mutex> hold(inv_values);
    std::snprintf(r.value, sizeof r.value, "%s", value);
    return true;
}

// An unreadable board type counts as not 8, so the trail reports then keep their rows.
bool board_type_8()
{
    uint32_t type = 0;
    return int_at("platform/inventory/board-type", &type) && type == 8;
}

// Fills a trail table's rows (every row, without the read test); false with the row whose
// type could not be read when fail_on_type is set.
bool prepare_trail_rows(XML_REPORT_PARAM *rows, int count, bool fail_on_type)
{
    for (int i = 0; i < count; i++) {
        XML_REPORT_PARAM &r = rows[i];
        // A missing entity is skipped and is not a failure, even with fail_on_type set; the row's
        // found flag stays false.
        if (!locate(r))
            continue;
        int size = 0;
        // At least 50 bytes are asked for: size 20 gives 50, size 120 gives 120, and read_row cuts
        // anything above 256. With fail_on_type set the request is a fixed 50 whatever the size.
        int value_size = DM_GetParamSizeByName(r.entity, r.param, &size) == OK ? std::max(size, 50) : 50;
        if (!read_row(r, fail_on_type ? 50 : value_size, false) && fail_on_type) {
            unexpected("DM_GetParamTypeByName", __LINE__);
            return false;
        }
    }
    return true;
}

// The notifications that make the inventory dirty only when the value shown changed.
bool compared_row(const XML_REPORT_PARAM &r)
{
    // The instance must be tested first. The fixed row has a null param, and only the mismatch of
    // its instance "wayside" keeps it away from the second strcmp.
    return (std::strcmp(r.instance, "rfu") == 0 && std::strcmp(r.param, "tx-level-status") == 0) ||
           (std::strcmp(r.instance, "mate-idu") == 0 && std::strcmp(r.param, "mate-ip-address") == 0);
}

// Queues the writer when its flag is set and no job of it waits or runs; the flag stays set
// otherwise, so the next tenth tick tries again.
void queue_if_dirty(std::atomic<int> &dirty, DM_JOB_FUNC writer, uint32_t *pending)
{
    if (dirty.load() == 0 || __atomic_load_n(pending, __ATOMIC_ACQUIRE) != 0)
        return;
    // Cleared before the job is queued, so a change that arrives while the writer runs sets the
    // flag again and leads to another report. Clearing it afterwards would lose that change. If
    // queuing fails, the flag is set back for a later try.
    dirty.store(0);
    if (DM_AddJobOnce(writer, nullptr, pending) != OK) {
        dirty.store(1);
        unexpected("DM_AddJobOnce", __LINE__);
    }
}

// The object identifier's leaf by board (".1.7.2" on a board of none of the listed kinds).
const char *object_leaf()
{
    uint32_t board = 0, sub = 0, bitmask = 0, mux = 0, hw_mode = 0;
    if (!int_at("/platform/idc-board/hw-mode", &hw_mode)) {
        unexpected("DM_IntGet(hw-mode)", __LINE__);
        hw_mode = 0;
    }
    bool mode1 = hw_mode == 1;
    bool has_sub = int_at("platform/inventory/board-sub-type", &sub);
    // Board type 8 is decided before any other test: sub type 2 gives ".1.8.2" and every other sub
    // type ".1.8.1", whatever the hardware mode.
    if (int_at("platform/inventory/board-type", &board) && board == 8 && has_sub)
        return sub == 2 ? ".1.8.2" : ".1.8.1";
    if (has_sub && sub == 7)
        return mode1 ? ".1.7.10" : ".1.7.9";
    // Only bit 0 counts: a bitmask of 5 matches, 4 does not. As this comes before the mux test, a
    // board of sub type 5 with bit 0 set gets ".1.7.4" or ".1.7.5".
    if (int_at("platform/inventory/board-sub-type-bitmask", &bitmask) && (bitmask & 1) != 0)
        return mode1 ? ".1.7.5" : ".1.7.4";
    if (has_sub && sub == 5 && int_at("platform/inventory/mux-sub-type", &mux) && mux == 1)
        return mode1 ? ".1.7.8" : ".1.7.7";
    return mode1 ? ".1.7.3" : ".1.7.2";
}

// The PM file of one kind; an entity that is missing leaves the file empty.
enum PM_KIND { PM_ETH_RADIO = 1, PM_E1T1 = 2, PM_RFU = 3, PM_STM1 = 4 };

int write_pm_file(int kind, const char *fixed)
{
    return write_report(fixed, [&] {
        auto if_index_of = [](const char *path, std::string *text) {
            ENTITY_ID id = 0;
            int ifindex = 0;
            // Here a missing index means no report content, unlike in locate(), where it becomes
            // "0". The text is assigned only on success.
            if (DM_EntityFind(path, &id) != OK || MODULE_INDEX_GetIfIndex(id, &ifindex) != 0)
                return false;
            *text = std::to_string(ifindex);
            return true;
        };
        std::string ifx;
        switch (kind) {
        case PM_ETH_RADIO:
            if (if_index_of(ETH_RADIO, &ifx))
                XML_REPORT_EthRadioPm(ETH_COLUMNS, int(std::size(ETH_COLUMNS)), ETH_RADIO, ifx.c_str());
            break;
        case PM_STM1:
            if (if_index_of(STM1, &ifx))
                XML_REPORT_Stm1Pm(STM1_COLUMNS, int(std::size(STM1_COLUMNS)), STM1, ifx.c_str());
            break;
        case PM_RFU: {
            ENTITY_ID rfu = 0;
            // The rfu entity must exist, but the index reported is that of its parent "/radio".
            if (DM_EntityFind("/radio/rfu", &rfu) == OK && if_index_of("/radio", &ifx))
                XML_REPORT_RfuPm(RFU_COLUMNS, int(std::size(RFU_COLUMNS)), ifx.c_str());
            break;
        }
        // No entity is looked up here: the port path goes to the report function with its %d still
        // in place, as do the column paths.
        case PM_E1T1: XML_REPORT_E1T1Pm(E1T1_COLUMNS, int(std::size(E1T1_COLUMNS)), E1T1_PORT); break;
        }
    });
}

}  // namespace

int XML_INTERFACE_create_entity()
{
    if (MK_UnitHas(TYPE, "sys-object-id"))
        return 0;  // made with the other types, before the description files were read
    return MK_CreateType({TYPE, "XML Interface", XML_INTERFACE_Init, nullptr, XML_INTERFACE_compute,
                          XML_INTERFACE_notifications},
                         {{params}});
}

int XML_INTERFACE_create_instance(int instance) { return DM_CreateInstance(TYPE, 0, instance); }

int XML_INTERFACE_init_subscribe(ENTITY_ID id)
{
    int result = 0;
    // Each call overwrites result, so an earlier failure is visible only through its check line,
    // not in the return value.
    auto subscribe = [&](const char *type, const char *param, uint32_t cookie) {
        result = DM_SubscribeParamSet(id, type, param, cookie);
        if (result != OK)
            DM_CHECK_LINE("DM_SubscribeParamSet() != OK");
    };
    for (const XML_REPORT_PARAM &r : inventory) {
        ENTITY_ID entity = 0;
        // The cookie test comes first because the fixed row has no parameter name to pass on. The
        // row's instance text doubles as the entity type to subscribe to, so it must match a type
        // name. Rows the session may not read are left out.
        if (r.cookie > 0 && DM_EntityFind(r.path, &entity) == OK && session_can_get(entity, r.param))
            subscribe(r.instance, r.param, uint32_t(r.cookie));
    }
    for (const XML_REPORT_PARAM &r : trails_inventory) {
        ENTITY_ID entity = 0;
        if (DM_EntityFind(r.path, &entity) == OK)
            subscribe(r.instance, r.param, uint32_t(r.cookie));
    }
    ENTITY_ID trails = 0;
    if (DM_EntityFind(TRAILS, &trails) == OK) {
        subscribe("trails", "serv-stat-chg-timestamp", COOKIE_SERV_STAT);
        subscribe("trails", "trail.protected-pri-path-services-status", COOKIE_PRI_STATUS);
        subscribe("trails", "trail.protected-sec-path-services-status", COOKIE_SEC_STATUS);
    }
    return result;
}

int XML_INTERFACE_Init(ENTITY_ID id)
{
    XML_PORTS_Build();
    std::string oid = std::string(ENTERPRISE_OID) + object_leaf();
    // The size includes the terminating zero. A failure is logged, but Init still returns 0, so
    // the entity starts anyway.
    if (DM_BufferSetByName(id, "sys-object-id", 1, int(oid.size() + 1), oid.c_str(), DO_DEF) != OK)
        unexpected("DM_BufferSetByName(sys-object-id)", __LINE__);
    return 0;
}

int XML_INTERFACE_compute(ENTITY_ID)
{
    // fetch_add returns the count before the increment, so calls with 0 to 8 do nothing and 9, 19,
    // 29 and so on look at the flags. A burst of changes between two such calls therefore leads to
    // one report.
    if (ticks.fetch_add(1) % WRITE_EVERY_TICKS == WRITE_EVERY_TICKS - 1) {
        queue_if_dirty(dirty_inv, XML_INTERFACE_write_inv, &pending_inv);
        queue_if_dirty(dirty_trails_inv, XML_INTERFACE_write_trails_inv, &pending_trails_inv);
        queue_if_dirty(dirty_trails_status, XML_INTERFACE_write_trails_statuses, &pending_trails_status);
    }
    time_t now = unit_clock_now();
    struct tm local;
    localtime_r(&now, &local);
    // Matches minutes 2, 17, 32 and 47. compute can run many times within such a minute; the first
    // successful queuing disarms it, while a failed one leaves it armed for the next call.
    if (local.tm_min % 15 == 2 && pm_armed.load() != 0) {
        if (DM_AddJobOnce(XML_INTERFACE_write_pm_files, nullptr, &pending_pm) == OK)
            pm_armed.store(0);
    } else if (local.tm_min % 15 == 3) {
        // Armed again at minutes 3, 18, 33 and 48. compute must run at least once in that minute,
        // or the next quarter hour is skipped.
        pm_armed.store(1);
    }
    return 0;
}

int XML_INTERFACE_notifications(ENTITY_ID, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
                                int type, void *)
{
    // This must come before the test for type 0, which would drop it. Among the notifications, it
    // is the only one that marks the trails inventory dirty.
    if (type == TRAILS_NOTIFICATION_ON_DB_CHANGE) {
        dirty_trails_inv.store(1);
        dirty_trails_status.store(1);
        return 0;
    }
    if (type != 0)
        return 0;
    if (cookie >= 1 && cookie <= uint32_t(INV_COUNT)) {
        // Turns the 1-based cookie into an index: cookie 3 is inventory[2], the system-name row.
        const XML_REPORT_PARAM &r = inventory[cookie - 1];
        if (compared_row(r) && param_name != nullptr) {
            char text[VALUE_TEXT] = "";
            // Read with the same 256-byte limit as the inventory writer uses, so the two texts can
            // be compared.
            if (DM_GetParamByName(sender, param_name, index, int(sizeof text), text, DO_DEF) != OK) {
                DM_CHECK_LINE("DM_GetParamByName() != OK");
                return -1;
            }
            text[sizeof text - 1] = '\0';
            std::lock_guard<std::mutex> hold(inv_values);
            // r.value is the text of the writer's last run. A repeated notification with the same
            // value ends here, so these two parameters do not cause a new file each time they are
            // reported.
            if (std::strcmp(text, r.value) == 0)
                return 0;
        }
        dirty_inv.store(1);
    } else if (cookie == COOKIE_SERV_STAT || cookie == COOKIE_PRI_STATUS || cookie == COOKIE_SEC_STATUS) {
        dirty_trails_status.store(1);
    }
    return 0;
}

// Gives the live table, not a copy: the next run of the inventory writer changes the texts behind
// this pointer. The count pointer may be null.
const XML_REPORT_PARAM *XML_INTERFACE_InventoryRows(int *count)
{
    if (count != nullptr)
        *count = INV_COUNT;
    return inventory.data();
}

// Does not touch dirty_inv, so a flag already set still leads to another write later. Sharing
// pending_inv with compute prevents a second job at the same time.
int XML_INTERFACE_queue_inv() { return DM_AddJobOnce(XML_INTERFACE_write_inv, nullptr, &pending_inv); }

int XML_INTERFACE_write_inv(void *)
{
    MODULE_INDEX_Build();
    uint32_t sdh_ports = 0;
    // An unreadable port count is handled as no ports, which turns the stm1 rows into empty
    // "Unknown" ones.
    if (!int_at("/platform/max-physical-sdh-ports", &sdh_ports))
        sdh_ports = 0;
    for (XML_REPORT_PARAM &r : inventory) {
        // locate() must run first, so that even the fixed row and rows that may not be read get
        // their found flag and index. The read test uses the privilege the job runs with, not the
        // session's as at subscription.
        if (!locate(r) || r.cookie <= 0 || DM_CanGet(r.entity, r.param) != 1)
            continue;
        bool stm1_absent = std::strcmp(r.path, STM1) == 0 && sdh_ports == 0;
        read_row(r, VALUE_TEXT, stm1_absent);
        // The report shows "1+1-hsb" as "enable". This has to follow read_row, which puts the raw
        // value back on each run.
        if (std::strcmp(r.param, "protection-admin") == 0 && std::strcmp(r.value, "1+1-hsb") == 0) {
            std::lock_guard<std::mutex> hold(inv_values);
            std::snprintf(r.value, sizeof r.value, "enable");
        }
    }
    int rc = write_report("/srv/www/web_data/nms_inv.xml", [] { XML_REPORT_Inventory(inventory.data(), INV_COUNT); });
    if (rc != 0)
        return -1;
    ENTITY_ID self = 0;
    // Stamped only once the new file is in place. A failure here does not change the result,
    // unlike in the trail writers, which return the result of set_now.
    if (DM_EntityFind(SELF, &self) == OK && DM_CanGet(self, "inv-gen-time") == 1)
        set_now("inv-gen-time");
    return 0;
}

int XML_INTERFACE_write_trails_inv(void *)
{
    // A board of type 8 still gets a file, built with a row count of 0, so an older report with
    // trails does not remain.
    bool trails = !board_type_8();
    if (trails)
        prepare_trail_rows(trails_inventory, int(std::size(trails_inventory)), false);
    int rc = write_report("/srv/www/web_data/nms_trails_inv.xml", [&] {
        XML_REPORT_Trails(trails_inventory, trails ? int(std::size(trails_inventory)) : 0, XML_TRAILS_INVENTORY);
    });
    if (rc != 0)
        return -1;
    return set_now("inv_trails-gen-time");
}

int XML_INTERFACE_write_trails_statuses(void *)
{
    MODULE_INDEX_Build();
    bool trails = !board_type_8();
    // If a row's type cannot be read, the job ends before anything is written and the previous
    // status file stays as it was.
    if (trails && !prepare_trail_rows(trails_status, int(std::size(trails_status)), true))
        return -1;
    int rc = write_report("/srv/www/web_data/nms_trails_services_status.xml", [&] {
        XML_REPORT_Trails(trails_status, trails ? int(std::size(trails_status)) : 0, XML_TRAILS_STATUS);
    });
    if (rc != 0)
        return -1;
    return set_now("trails-statuses-gen-time");
}

int XML_INTERFACE_write_pm_files(void *)
{
    MODULE_INDEX_Build();
    // Results are combined with |= so that one failed file does not stop the others; a single -1
    // keeps rc nonzero to the end.
    int rc = 0;
    rc |= write_pm_file(PM_RFU, "/srv/www/web_data/pm_rfu.xml");
    rc |= write_pm_file(PM_E1T1, "/srv/www/web_data/pm_E1T1.xml");
    rc |= write_pm_file(PM_ETH_RADIO, "/srv/www/web_data/pm_ethernet_radio.xml");
    uint32_t sdh_ports = 0;
    // By this point the first three files have been handled; an unreadable count leaves the STM1
    // file and the generation time as they were.
    if (!int_at("/platform/max-physical-sdh-ports", &sdh_ports))
        return unexpected("DM_IntGet(max-physical-sdh-ports)", __LINE__);
    if (sdh_ports == 1)
        rc |= write_pm_file(PM_STM1, "/srv/www/web_data/pm_stm1.xml");
    if (set_now("pm-gen-time") != 0)
        return -1;
    return rc != 0 ? -1 : 0;
}
