// The report documents.
#include "xml_entity/xml_report.h"

#include "Bridge/Eth_Port/Eth_Port.h"
#include "MNG_Software/MNG_Software.h"
#include "Platform/Platform.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_pm.h"
#include "util/bytes.h"
#include "xml/module_index.h"
#include "xml/xml_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes each report front to back with the XML writers, so a failure part way returns a negative
// result and leaves the elements already written, with the root still open. The PM reports share
// one path: pm_header writes a legend as an XML comment, pm_head the name, address and date,
// sources_of groups the columns by PM path, and write_slots prints one slot per interval. The
// inventory prints rows its caller has already filled, while the trails report reads its values as
// it writes. No state is kept between calls.
const char *const FILE_NAME = "xml_report";
const char *const SOFTWARE = "/management/mng-services/mng-software";
constexpr int TRAILS = 180;
constexpr unsigned MAX_APP_VERSIONS = 32;
constexpr int IDU_REC = 316, RFU_REC = 96, RFU_VERSIONS = 8;

// Callers hand this result on as their own failure value, and the report functions test it for
// below zero.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// A zero-terminated text field of a record, cut at the field's end.
std::string field(const char *rec, size_t offset, size_t size) { return std::string(rec + offset, strnlen(rec + offset, size)); }

// A text read of a path into a buffer of size bytes (empty when the read fails).
bool read_text(const char *path, char *buf, int size)
{
    // Cleared before the read and terminated after it, so callers can treat the buffer as a string
    // even when the text fills it to the last byte.
    std::memset(buf, 0, size_t(size));
    bool ok = DM_GetParam(path, size, buf, DO_DEF) == OK;
    buf[size - 1] = '\0';
    return ok;
}

void element(const char *name, const std::string &text) { XML_write_text_element(name, text.c_str()); }

// "IP" and "Date" of every report's head; -1 (logged) when either cannot be read.
int write_address_and_date()
{
    // The address element is already written when the date read fails, so the document can end
    // between the two.
    char ip[50], date[50];
    if (!read_text("/management/networking/ip-address/ip-address", ip, int(sizeof ip)))
        return unexpected("DM_GetParam(ip-address)", __LINE__);
    XML_write_ip_element(ip);
    if (!read_text("/management/mng-services/time-service/time-and-date", date, int(sizeof date)))
        return unexpected("DM_GetParam(time-and-date)", __LINE__);
    // Cuts the text after ten characters, the length of a date with a four-digit year and two
    // separators. A shorter text has ended before this place and stays as it is.
    date[10] = '\0';
    element("Date", date);
    return 1;
}

void write_param_row(const XML_REPORT_PARAM &row)
{
    XML_write_start_element("Param");
    element("Name", row.name);
    // A row whose entity was not found leaves out both index elements but still gets its Type and
    // value.
    if (row.found) {
        element("IfIndex", row.if_index);
        element("ModuleIndex", row.module_index);
    }
    element("Type", row.type);
    element("value", row.value);
    XML_write_end_element("Param");
}

// Writes two entities with the same Instance name, first the application versions and then the RFU
// versions. The first is left out when the count is 0; the second is written even if none of its
// eight records can be read. Without the software entity both are left out and the inventory still
// completes.
void write_app_versions()
{
    ENTITY_ID software = 0;
    if (DM_EntityFind(SOFTWARE, &software) != OK)
        return;
    unsigned count = std::min(MNG_SOFTWARE_get_version_count(), MAX_APP_VERSIONS);
    if (count >= 1) {
        XML_write_tag_open("Entity");
        XML_write_attr_str("Instance", "mng-software");
        XML_write_tag_close();
        for (unsigned i = 1; i <= count; i++) {
            // A fresh zeroed record for each version keeps text of the previous one out of the
            // fields. A record that cannot be read gives no row, not an empty one.
            char rec[IDU_REC] = {};
            if (DM_BufferGetByName(software, "application-version", int(i), IDU_REC, rec, DO_DEF) != OK)
                continue;
            XML_write_start_element("Param");
            // Places in the 316-byte record: a four-byte number at 0, the name in bytes 4 to 23,
            // the running version in 146 to 175 and the installed version in 176 to 205. A field
            // that fills its whole width has no terminating zero, which is why field() takes the
            // size.
            element("Name", field(rec, 4, 20));
            element("IfIndex", "-1");
            element("ModuleIndex", std::to_string(be_get32(reinterpret_cast<const uint8_t *>(rec))));
            element("Type", "String");
            element("RunningVersionValue", field(rec, 146, 30));
            element("InstalledVersionValue", field(rec, 176, 30));
            XML_write_end_element("Param");
        }
        XML_write_end_element("Entity");
    }
    XML_write_tag_open("Entity");
    XML_write_attr_str("Instance", "mng-software");
    XML_write_tag_close();
    for (int i = 1; i <= RFU_VERSIONS; i++) {
        char rec[RFU_REC] = {};
        if (DM_BufferGetByName(software, "rfu-version", i, RFU_REC, rec, DO_DEF) != OK)
            continue;
        XML_write_start_element("Param");
        // The RFU record has its own layout: name in bytes 4 to 33, software version in 34 to 48
        // and firmware version in 49 to 63, all inside the 96 bytes read.
        element("Name", field(rec, 4, 30));
        element("IfIndex", "-1");
        element("ModuleIndex", "-1");
        element("Type", "String");
        element("RFUInstalledSWVersionValue", field(rec, 34, 15));
        element("RFUInstalledFWVersionValue", field(rec, 49, 15));
        XML_write_end_element("Param");
    }
    XML_write_end_element("Entity");
}

// ----- PM reports

const char *const CLOSING[] = {
    "Each 15 minutes slot is represented by the slot tag, the attribute",
    "\"Integrity\" indicates whether the data is valid. The total is computed",
    "for valid slots only.",
};

// One line of the legend in the header comment. It is text only: the columns a slot really carries
// come from the XML_PM_COLUMN table, so a change to one needs a matching change to the other.
struct Counter {
    const char *name, *text;
};
const Counter ES{"ES", "Error Seconds during the period"}, SES{"SES", "Severely Error Seconds during the period"},
    UAS{"UAS", "Unavailable Seconds during the period"}, BBE{"BBE", "Background Block Error events"};

// The whole introduction sits in one XML comment, opened right after the declaration and closed by
// the last line. Text added to the lines or counters must not contain a double hyphen, which XML
// forbids inside a comment.
void pm_header(std::initializer_list<const char *> lines, std::initializer_list<Counter> counters)
{
    XML_write_fmt("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--");
    for (const char *l : lines)
        XML_write_fmt("%s\n", l);
    // The name is padded to eight characters so the hyphens line up: "ES" is followed by six
    // spaces, "MinRSL" by two.
    for (const Counter &c : counters)
        XML_write_fmt("%-8s-       %s\n", c.name, c.text);
    for (const char *l : CLOSING)
        XML_write_fmt("%s\n", l);
    XML_write_fmt("-->\n");
}

// The head of a PM report up to "Date"; -1 when the address or date cannot be read.
int pm_head(const char *name, const char *id, const char *if_index)
{
    XML_write_start_element("NE_PM_DATA_REPORT");
    element("Name", name);
    element("ID", id);
    // The E1/DS1 report passes null, because there each Line element carries its own IfIndex.
    if (if_index != nullptr)
        element("IfIndex", if_index);
    return write_address_and_date();
}

// One PM source of a report: the 15-minute PM parameter's path.
struct PmSource {
    // The full path is also the key by which sources_of finds columns that share a source, and the
    // value reads take it whole.
    std::string path;
    // The entity and the parameter name are the two halves of the path, kept apart for the calls
    // that count the intervals and read the invalid flag.
    ENTITY_ID entity = 0;
    std::string name;
    // While this is false the source counts as having no intervals, and since the shortest history
    // decides, the whole report then has no slots.
    bool ok = false;
};

PmSource source(const std::string &path)
{
    PmSource s;
    s.path = path;
    // Splits at the last slash: "/a/b/pm" gives the entity "/a/b" and the name "pm". A path
    // without a slash returns with ok still false.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return s;
    s.name = path.substr(slash + 1);
    s.ok = DM_EntityFind(path.substr(0, slash).c_str(), &s.entity) == OK;
    return s;
}

int intervals(const PmSource &s)
{
    int n = 0;
    // An unresolved source and a failed read both count as an empty history, and a negative count
    // is raised to 0 below.
    if (!s.ok || DM_PMGetIntervals(s.entity, s.name.c_str(), &n) != OK)
        return 0;
    return std::max(n, 0);
}

bool invalid(const PmSource &s, int k)
{
    uint32_t flag = 0;
    // Only a flag that was read and is not zero makes the interval invalid; one that cannot be
    // read leaves it valid.
    return s.ok && DM_PMGetIDFByName(s.entity, s.name.c_str(), k, &flag) == OK && flag != 0;
}

// A column's value text: the Ethernet port's formatter for its 64-bit columns, else decimal.
std::string counter_text(const PmSource &s, int k, int counter, bool eth_radio)
{
    // These are counter numbers in the PM record, not column positions in the report. Counter 3 of
    // the same port, for example, takes the plain read below.
    if (eth_radio && (counter == 1 || counter == 2 || counter == 4 || counter == 5)) {
        char text[32] = "";
        ETH_PORT_pm_value_to_string(s.path.c_str(), k, counter, text);
        return text;
    }
    // Only the first word is printed, as a signed number, so a level of -45 keeps its sign. A
    // failed read prints "0", which looks the same as a counter that is really zero.
    int32_t words[2] = {0, 0};
    if (DM_PMGetData(s.path.c_str(), k, counter, words) != OK)
        return "0";
    return std::to_string(words[0]);
}

// The slots over the sources (the shortest history), each column from its own source.
void write_slots(const std::vector<PmSource> &sources, const std::vector<int> &column_source,
                 const XML_PM_COLUMN *columns, int count, bool eth_radio)
{
    // Here -1 means that no source has been looked at yet. Histories of 96, 40 and 96 intervals
    // give 40 slots, so no column is asked for an interval its source lacks; without any source
    // the slot loop does not run.
    int slots = -1;
    for (const PmSource &s : sources)
        slots = slots < 0 ? intervals(s) : std::min(slots, intervals(s));
    for (int k = 1; k <= slots; k++) {
        // One invalid source marks the whole slot "FALSE", also for columns of other sources. The
        // values are printed all the same.
        bool valid = std::none_of(sources.begin(), sources.end(), [&](const PmSource &s) { return invalid(s, k); });
        XML_write_tag_open("slot");
        XML_write_attr_str("num", std::to_string(k).c_str());
        XML_write_attr_str("integrity", valid ? "TRUE" : "FALSE");
        XML_write_tag_close();
        // column_source runs parallel to columns and must have an entry for each of them, as
        // sources_of leaves it.
        for (int c = 0; c < count; c++)
            element(columns[c].element,
                    counter_text(sources[size_t(column_source[size_t(c)])], k, columns[c].counter, eth_radio));
        XML_write_end_element("slot");
    }
}

// The sources of the columns in order of first use, and each column's source.
void sources_of(const XML_PM_COLUMN *columns, int count, const char *port_format, int port,
                std::vector<PmSource> *sources, std::vector<int> *column_source)
{
    for (int c = 0; c < count; c++) {
        char path[256];
        // port_format only tells whether the column paths are formats; its own text is not used
        // here. With it, a column path ending in "[%d]" ends in "[3]" for port 3; without it the
        // path is copied as it stands, percent signs included.
        if (port_format != nullptr)
            std::snprintf(path, sizeof path, columns[c].pm_path, port);
        else
            std::snprintf(path, sizeof path, "%s", columns[c].pm_path);
        // Columns with the same path share one source, so the entity is looked up once. Paths A,
        // A, B, A give two sources and the column indexes 0, 0, 1, 0.
        auto it = std::find_if(sources->begin(), sources->end(), [&](const PmSource &s) { return s.path == path; });
        if (it == sources->end()) {
            sources->push_back(source(path));
            it = sources->end() - 1;
        }
        // Stored as an index because a later push_back may move the vector's elements, which would
        // leave a pointer or iterator dangling.
        column_source->push_back(int(it - sources->begin()));
    }
}

// A threshold of the radio unit: its text, as the RFU shows it ("-100" whole).
int threshold_element(const char *element_name, const char *path)
{
    char text[16];
    // The path doubles as the call name in the log, which shows which threshold could not be read.
    if (!read_text(path, text, int(sizeof text)))
        return unexpected(path, __LINE__);
    element(element_name, text);
    return 1;
}

}  // namespace

// The rows must be filled before the call, since only the address, the date and the software
// versions are read here. Each row gets its own Entity element, even when neighbours have the same
// instance name.
int XML_REPORT_Inventory(const XML_REPORT_PARAM *rows, int count)
{
    XML_write_report_header();
    XML_write_start_element("NE_INVENTORY_REPORT");
    element("Name", "Network Element Inventory Report");
    element("ID", "Inventory");
    if (write_address_and_date() < 0)
        return -1;
    for (int i = 0; i < count; i++) {
        XML_write_tag_open("Entity");
        XML_write_attr_str("Instance", rows[i].instance);
        XML_write_tag_close();
        write_param_row(rows[i]);
        XML_write_end_element("Entity");
    }
    write_app_versions();
    XML_write_end_element("NE_INVENTORY_REPORT");
    return 1;
}

int XML_REPORT_Trails(const XML_REPORT_PARAM *rows, int count, int mode)
{
    XML_write_report_header();
    XML_write_start_element("NE_INVENTORY_REPORT");
    // The mode changes only the name and ID, and any value other than XML_TRAILS_INVENTORY gives
    // the status texts. The trails are written the same way for both.
    if (mode == XML_TRAILS_INVENTORY) {
        element("Name", "Network Element Trails Inventory Report");
        element("ID", "TDM Trails Inventory");
    } else {
        element("Name", "Network Element Trails Services Status Report");
        element("ID", "TDM Trails Services Status");
    }
    if (write_address_and_date() < 0)
        return -1;
    // Row 0 must be the trail state parameter, because it decides which trails appear. The count
    // is tested before rows[0] is touched, and a state row that was not found gives a report
    // without trails.
    for (int t = 1; count > 0 && rows[0].found && t <= TRAILS; t++) {
        // Large enough for the longest row path: 254 characters, "[180]" and the terminating zero
        // make 260.
        char path[300], state[50];
        std::snprintf(path, sizeof path, "%s[%d]", rows[0].full_path, t);
        // A trail whose state cannot be read, or is anything but "valid", is left out; the others
        // keep their own number in "num", so gaps can appear.
        if (!read_text(path, state, int(sizeof state)) || std::strcmp(state, "valid") != 0)
            continue;
        XML_write_tag_open("trail");
        XML_write_attr_str("num", std::to_string(t).c_str());
        XML_write_tag_close();
        for (int r = 0; r < count; r++) {
            char value[50];
            std::snprintf(path, sizeof path, "%s[%d]", rows[r].full_path, t);
            // The result is not checked, so a parameter that cannot be read still gets its Param
            // element and each trail shows the same set of parameters.
            read_text(path, value, int(sizeof value));
            XML_write_tag_open("Param");
            XML_write_attr_str("Name", rows[r].param);
            XML_write_attr_str("Type", rows[r].type);
            XML_write_tag_close();
            XML_write_text(value);
            XML_write_end_element("Param");
        }
        XML_write_end_element("trail");
    }
    XML_write_end_element("NE_INVENTORY_REPORT");
    return 1;
}

int XML_REPORT_RfuPm(const XML_PM_COLUMN *columns, int count, const char *if_index)
{
    pm_header({"This is a PM Statistics Report for a Radio Unit", "The Report contains 96 slots of 15 minutes each",
               "that counts various events as follows:"},
              {{"MinRSL", "Minimum RSL during the period"},
               {"MaxRSL", "Maximum RSL during the period"},
               {"RSLTH1", "Number of seconds RSL Threshold 1 exceeded"},
               {"RSLTH2", "Number of seconds RSL Threshold 2 exceeded"},
               {"MinTS", "Minimum TSL during the period"},
               {"MaxTSL", "Maximum TSL during the period"},
               {"TSLTH", "Number of seconds TSL Threshold exceeded"},
               ES,
               SES,
               UAS,
               BBE,
               {"MinPR", "Lowest ACM profile during the period"},
               {"MaxPR", "Highest ACM profile during the period"},
               {"MinBT", "Lowest bitrate during the period"},
               {"MaxBT", "Highest bitrate during the period"},
               {"MinIFS", "Lowest num of TDM interfaces during the period"},
               {"MaxIFS", "Highest num of TDM interfaces during the period"}});
    if (pm_head("Radio Unit - 24 Hours Statistics", "RFU", if_index) < 0)
        return -1;
    // The limits come before the slots that count the seconds beyond them. Evaluation stops at the
    // first one that fails, so the later ones are neither read nor written.
    if (threshold_element("RSLTH1", "/radio/rfu/pm-rx-level-threshold-1") < 0 ||
        threshold_element("RSLTH2", "/radio/rfu/pm-rx-level-threshold-2") < 0 ||
        threshold_element("TSLTH", "/radio/rfu/pm-tx-level-threshold") < 0)
        return -1;
    std::vector<PmSource> sources;
    std::vector<int> column_source;
    // No port format: the column paths are complete and are used literally.
    sources_of(columns, count, nullptr, 0, &sources, &column_source);
    write_slots(sources, column_source, columns, count, false);
    XML_write_end_element("NE_PM_DATA_REPORT");
    return 1;
}

int XML_REPORT_E1T1Kind()
{
    char text[256];
    if (!read_text("platform/inventory/mux-sub-type", text, int(sizeof text)))
        return 0;
    char *end = nullptr;
    long mux = std::strtol(text, &end, 10);
    // The text must be a whole number: an empty text or "12a" gives 0, as does the value 1.
    if (end == text || *end != '\0' || mux == 1)
        return 0;
    if (!read_text("platform/inventory/type-of-tdm-interfaces", text, int(sizeof text)))
        return 0;
    // Any interface type other than "e1" counts as DS1.
    return std::strcmp(text, "e1") == 0 ? 1 : 2;
}

int XML_REPORT_E1T1Pm(const XML_PM_COLUMN *columns, int count, const char *port_format)
{
    int kind = XML_REPORT_E1T1Kind();
    pm_header({kind == 1 ? "This is a PM Statistics Report for an E1 Line Interfaces"
                         : "This is a PM Statistics Report for a DS1 Line Interfaces",
               "Each Line Report contains 96 slots of 15 minutes each ", "that counts various events as follows:"},
              {ES, SES, UAS, BBE});
    if (pm_head(kind == 1 ? "E1 Interface - 24 Hours Statistics" : "DS1 Interface - 24 Hours Statistics",
                kind == 1 ? "E1" : "DS1", nullptr) < 0)
        return -1;
    // The port count comes from the platform, and line numbers start at 1 like the instance
    // numbers put into the paths.
    int ports = int(PLATFORM_GetNumberOfPhysicalPdhPorts());
    for (int l = 1; l <= ports; l++) {
        char path[256];
        std::snprintf(path, sizeof path, port_format, l);
        ENTITY_ID port = 0;
        // A port that cannot be found stops the report after the lines already written; the
        // remaining ports are not tried.
        if (DM_EntityFind(path, &port) != OK)
            return unexpected("DM_EntityFind(e1t1-port)", __LINE__);
        // Starts at 0, which is the number shown if the lookup does not set it.
        int ifindex = 0;
        MODULE_INDEX_GetIfIndex(port, &ifindex);
        XML_write_tag_open("Line");
        XML_write_attr_str("num", std::to_string(l).c_str());
        XML_write_attr_str("IfIndex", std::to_string(ifindex).c_str());
        XML_write_tag_close();
        // With kind 0 the lines are still listed with their IfIndex, but without slots.
        if (kind != 0) {
            // Built anew for each line, because the column paths carry the port number and so lead
            // to other entities.
            std::vector<PmSource> sources;
            std::vector<int> column_source;
            sources_of(columns, count, port_format, l, &sources, &column_source);
            write_slots(sources, column_source, columns, count, false);
        }
        XML_write_end_element("Line");
    }
    XML_write_end_element("NE_PM_DATA_REPORT");
    return 1;
}

int XML_REPORT_EthRadioPm(const XML_PM_COLUMN *columns, int count, const char *, const char *if_index)
{
    // With no counters given, the header goes straight from these lines to the closing text.
    pm_header({"This is a PM Statistics Report for a Radio Ethernet Interface",
               "The Report contains 96 slots of 15 minutes each"},
              {});
    if (pm_head("Radio Ethernet Interface - 24 Hours Statistics", "Ethernet", if_index) < 0)
        return -1;
    std::vector<PmSource> sources;
    std::vector<int> column_source;
    sources_of(columns, count, nullptr, 0, &sources, &column_source);
    // The last argument sends counters 1, 2, 4 and 5 through the Ethernet port's formatter; the
    // other PM reports pass false.
    write_slots(sources, column_source, columns, count, true);
    XML_write_end_element("NE_PM_DATA_REPORT");
    return 1;
}

int XML_REPORT_Stm1Pm(const XML_PM_COLUMN *columns, int count, const char *, const char *if_index)
{
    pm_header({"This is a PM Statistics Report for a STM1 Interface", "The Report contains 96 slots of 15 minutes each"},
              {});
    if (pm_head("STM1 Interface - 24 Hours Statistics", "STM1", if_index) < 0)
        return -1;
    std::vector<PmSource> sources;
    std::vector<int> column_source;
    sources_of(columns, count, nullptr, 0, &sources, &column_source);
    // Runs like the radio Ethernet report, except that each counter is printed from the first word
    // of its data.
    write_slots(sources, column_source, columns, count, false);
    XML_write_end_element("NE_PM_DATA_REPORT");
    return 1;
}
