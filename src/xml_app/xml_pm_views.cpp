// The catalogue of PM view ids: for each family of ids its source (entity path and the 15-minute
// and 24-hour parameters), module element, header, PM column numbers, titles and engine; the
// id's suffix gives the kind, a "_CHANNELS" or "_FRAMES" companion its form and header.
#include "xml_app/xml_pm_views.h"

#include "engine/vrex.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/nms_log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Picks the branch of the final switch in run. A_COMPACT_BY_REQUEST goes to the same two functions
// as A, but the request's compact field chooses between them, and parse expects an endpoint digit
// right after the family's prefix.
enum Engine { A, A_COMPACT_BY_REQUEST, B, C };
// How run turns the request's index n into the table's module index: fixed at 1 or 8, n itself, -1
// for no module, or the port or LAG number worked out from n.
enum IndexRule { MODULE_ONE, MODULE_N, MODULE_PORT_OR_LAG, MODULE_NONE, MODULE_EIGHT };
// Any value but NO_NAME makes title_of pass an interface name before the number, so such a
// family's four titles must hold "%s" and then "%d", in that order.
enum Name { NO_NAME, E1T1_NAME, STM1_NAME };

typedef std::vector<XML_VIEW_COLUMN> Header;

// The rows in families() fill this struct by position. A field added or moved here has to be added
// or moved in every row, since neighbours of the same type would swap without a compile error.
struct Family {
    const char *prefix;       // the ids' prefix before the kind
    const char *companion;    // a second prefix sharing the view (compact, or the frames header)
    bool short_suffixes;      // "_15MIN_CURRENT", "_15MIN", "_24HR_CURRENT", "_24HR"
    bool channels;            // "_CHANNELS" after the kind gives the compact form
    Engine engine;
    int source;  // engine C
    const char *entity;  // a format with %d for n where the path is numbered
    // Run takes pm24 for the two 24-hour kinds and pm15 for the others. The trail family has a
    // "%d" in both names for the endpoint.
    const char *pm15, *pm24;
    // Handed to the engine unchanged. It is -1 in the rows of engine B and in those with
    // MODULE_NONE.
    int module_type;
    IndexRule index;
    // The default column heads. Run replaces them for the queue's frames and compact forms and for
    // the MRMC view on board type 8.
    Header header;
    // One number per counter cell, in display order. Engine A's header has two more entries than
    // this list (time and integrity), engine B's has three more (interface index as well), so both
    // must change together.
    std::vector<int> columns;  // PM column numbers (engines A and B)
    // Indexed by kind - 1, hence in the order of XML_PM_KIND: running 15 minutes, completed 15
    // minutes, running day, completed days.
    const char *titles[4];
    Name name;
};

// Makes a header from pairs of title and column number. For engine C the number selects the
// counter in the shared record, so there it is data and not merely a position.
Header h(std::initializer_list<std::pair<const char *, int>> cols)
{
    Header out;
    for (const auto &c : cols)
        out.push_back({c.first, nullptr, c.second, 0});
    return out;
}

// Shared by PM_RADIO_ and PM_E1T1_LINE_, whose column lists differ: UAS is PM column 3 for the
// radio and 4 for the E1/T1 line, BBE is 2 and 3. The static is built on the first call, so
// families() can use it whatever the order of start-up.
const Header &radio_header()
{
    static const Header v = h({{"Date & Time", 0}, {"ES", 1}, {"SES", 2}, {"UAS", 3}, {"BBE", 4}, {"Integrity", 5}});
    return v;
}
// The heads follow the display order, not the PM column order. With the family's list {0, 1, 5, 6,
// 2, 3, 4} the two RSL threshold cells come from columns 5 and 6, and Min TSL from column 2.
const Header &rfu_header()
{
    static const Header v = h({{"Date & Time", 0}, {"Min RSL", 1}, {"Max RSL", 2}, {"RSL Threshold-1 Exceeded", 3},
                               {"RSL Threshold-2 Exceeded", 4}, {"Min TSL", 5}, {"Max TSL", 6},
                               {"TSL Threshold-1 Exceeded", 7}, {"Integrity", 8}});
    return v;
}
// The RFU heads without the TSL part, used by both the diversity and the combined family. Their
// four counters are PM columns 0 to 3 in plain order.
const Header &diversity_header()
{
    static const Header v = h({{"Date & Time", 0}, {"Min RSL", 1}, {"Max RSL", 2}, {"RSL Threshold-1 Exceeded", 3},
                               {"RSL Threshold-2 Exceeded", 4}, {"Integrity", 5}});
    return v;
}
// Used for the radio port and for any single port or LAG. Both families read PM columns 7, 8 and 9
// under these three counter heads.
const Header &utilization_header()
{
    static const Header v =
        h({{"Date & Time", 0}, {"Range of Peak Utilization (%)", 1}, {"Range of Average Utilization (%)", 2},
           {"Utilization Threshold Exceeded (Seconds)", 3}, {"Integrity", 4}});
    return v;
}
// Used for CPU and memory. Their list {0, 2, 1, 3} puts PM column 2 under the minimum and column 1
// under the maximum, so the swap in the middle is needed.
const Header &usage_header()
{
    static const Header v =
        h({{"Date & Time", 0}, {"Average Utilization (%)", 1}, {"Minimum Usage (%)", 2}, {"Maximum Usage (%)", 3},
           {"Utilization Threshold Exceeded (Seconds)", 4}, {"Integrity", 5}});
    return v;
}
// The numbers select entries of the queue record and match those in queue_channels_header: 3, 4, 7
// and 8 are dropped frames, 9 to 12 passed frames. The byte counters 1, 2, 5 and 6 are left out.
const Header &queue_frames_header()
{
    static const Header v = h({{"Date & Time", 0}, {"Avg. Green Dropped", 3}, {"Max. Green Dropped", 4},
                               {"Avg. Yellow Dropped", 7}, {"Max. Yellow Dropped", 8}, {"Avg. Green Passed", 9},
                               {"Max. Green Passed", 10}, {"Avg. Yellow Passed", 11}, {"Max. Yellow  Passed", 12},
                               {"Integrity", 17}});
    return v;
}
// All twelve counters of the queue record, bytes and frames, for the "_CHANNELS" form. The plain
// queue view shows just 1, 2, 5 and 6, and the frames view the other eight.
const Header &queue_channels_header()
{
    static const Header v =
        h({{"Date & Time", 0},           {"Avg. Green Bytes Passed", 1},    {"Max. Green Bytes Passed", 2},
           {"Avg. Green Frames Dropped", 3}, {"Max. Green Frames Dropped", 4}, {"Avg. Yellow Bytes Passed", 5},
           {"Max. Yellow Bytes Passed", 6},  {"Avg. Yellow Frames Dropped.", 7}, {"Max. Yellow Frames Dropped", 8},
           {"Avg. Green Frames Passed", 9},  {"Max. Green Frames Passed", 10},   {"Avg. Yellow Frames Passed", 11},
           {"Max. Yellow Frames Passed", 12}, {"Integrity", 17}});
    return v;
}
// The MRMC heads without the two TDM VC columns. Integrity keeps number 7 from the full header
// although it is now the sixth entry.
const Header &mrmc_board8_header()
{
    static const Header v = h({{"Date & Time", 0}, {"Min Profile", 1}, {"Max Profile", 2}, {"Min Bitrate", 3},
                               {"Max Bitrate", 4}, {"Integrity", 7}});
    return v;
}

// Expands to the braced list for Family::titles, in kind order. WHAT has to be a string literal,
// because the titles are joined by literal concatenation.
#define TITLES4(WHAT)                                                                                      \
    {                                                                                                      \
        "PM " WHAT " Current Interval", "PM " WHAT " (15 Minutes Interval)", "PM " WHAT " Current Daily", \
            "PM " WHAT " (Daily)"                                                                          \
    }
// The same four kinds with "#%d", which title_of fills with the request's index. WHAT must hold no
// percent sign, since the result is used as a format.
#define NUMBERED4(WHAT)                                                                                        \
    {                                                                                                          \
        "PM " WHAT " #%d (Current Interval)", "PM " WHAT " #%d (15 Minutes Interval)",                         \
            "PM " WHAT " #%d (Current Daily)", "PM " WHAT " #%d (Daily)"                                       \
    }

// Parse takes the first row that fits, and rows are found by address afterwards, which works
// because the vector is static and never changes. Prefixes may overlap: "PM_RADIO_" also starts
// "PM_RADIO_TDM_15MIN", but the remaining "TDM_15MIN" is no kind, so the search moves on.
const std::vector<Family> &families()
{
    // Several rows read one parameter and differ only in their column lists. PM_MSE_ takes columns
    // 0, 1, 2 of the modem's record and PM_XPIC_ takes 6, 7, 5. The four radio Ethernet rows split
    // "pm-15" into 0, then 1 to 3, 4 to 6 and 7 to 9. CPU and memory name the same parameter for
    // 15 minutes and 24 hours, so there the kind alone tells the engine which is wanted.
    static const std::vector<Family> all = {
        {"PM_RFU_SL_", nullptr, true, false, B, 0, "/radio/rfu", "pm-15min-interval", "pm-24hour-interval", -1,
         MODULE_ONE,
         h({{"Interface Index", 0}, {"Date & Time", 1}, {"Min RSL", 2}, {"Max RSL", 3},
            {"RSL Threshold-1 Exceeded", 4}, {"RSL Threshold-2 Exceeded", 5}, {"Min TSL", 6}, {"Max TSL", 7},
            {"TSL Threshold-1 Exceeded", 8}, {"Integrity", 9}}),
         {0, 1, 5, 6, 2, 3, 4},
         {"PM Radio Signal Level 15 Minutes Current Interval", "PM Radio Signal Level (15 Minutes Interval)",
          "PM Radio Signal Level 24 Hours Current Interval", "PM Radio Signal Level 24 Hours Interval"},
         NO_NAME},
        {"PM_RADIO_AGG_", nullptr, true, false, B, 0, "/radio/framer", "radio-pm-15min-interval",
         "radio-pm-24hour-interval", -1, MODULE_ONE,
         h({{"Interface Index", 0}, {"Date & Time", 1}, {"ES", 2}, {"SES", 3}, {"UAS", 4}, {"BBE", 5},
            {"Integrity", 6}}),
         {0, 1, 3, 2},
         {"PM Radio Aggregate 15 Minutes Current Interval", "PM Radio Aggregate (15 Minutes Interval)",
          "PM Radio Aggregate 24 Hours Current Interval", "PM Radio Aggregate 24 Hours Interval"},
         NO_NAME},
        {"PM_RFU_MAIN_", nullptr, false, false, A, 0, "/radio/rfu", "pm-15min-interval", "pm-24hour-interval", 3,
         MODULE_ONE, rfu_header(), {0, 1, 5, 6, 2, 3, 4}, TITLES4("Radio Signal Level"), NO_NAME},
        {"PM_RFU_DIVERSITY_", nullptr, false, false, A, 0, "/radio/rfu", "pm-15min-interval-diversity",
         "pm-24hour-interval-diversity", 3, MODULE_ONE, diversity_header(), {0, 1, 2, 3},
         TITLES4("Radio Signal Level Diversity"), NO_NAME},
        {"PM_RFU_COMBINED_", nullptr, false, false, A, 0, "/radio/rfu", "pm-15min-interval-combined",
         "pm-24hour-interval-combined", 3, MODULE_ONE, diversity_header(), {0, 1, 2, 3},
         TITLES4("Radio Signal Level Combined"), NO_NAME},
        {"PM_RADIO_", nullptr, false, false, A, 0, "/radio/framer", "radio-pm-15min-interval",
         "radio-pm-24hour-interval", 3, MODULE_ONE, radio_header(), {0, 1, 3, 2}, TITLES4("Radio Aggregate"),
         NO_NAME},
        {"PM_E1T1_LINE_", nullptr, false, false, A, 0, "/interfaces/pdh/port-group/e1t1-port[%d]", "line-pm-15",
         "line-pm-24", 2, MODULE_N, radio_header(), {0, 1, 4, 3},
         {"PM %s #%d Current Interval", "PM %s #%d (15 Minutes Interval)", "PM %s #%d (Current Daily)",
          "PM %s #%d (Daily)"},
         E1T1_NAME},
        {"PM_STM1OC3_LINE_", nullptr, false, false, A, 0, "/interfaces/sdh/stm1[0]", "pm-15", "pm-24", 4,
         MODULE_ONE,
         h({{"Date & Time", 0}, {"ES", 1}, {"SES", 2}, {"EB", 3}, {"BBE", 4}, {"Integrity", 5}}), {2, 3, 0, 1},
         {"PM %s #%d (Current Interval)", "PM %s #%d (15 Minutes Interval)", "PM %s #%d (Current Daily)",
          "PM %s #%d (Daily)"},
         STM1_NAME},
        {"PM_RADIO_TDM_", "PM_TDM_CHANNELS_", false, false, A, 0, "/radio/mrmc/tdm-radio-pm[%d]",
         "tdm-radio-pm-15min-interval", "tdm-radio-pm-24hour-interval", 7, MODULE_N,
         h({{"Date & Time", 0}, {"UAS", 1}, {"Integrity", 2}}), {0}, NUMBERED4("TDM"), NO_NAME},
        {"PM_ETM_QUEUE_", "PM_ETM_QUEUE_FRAMES_", false, true, C, XML_PM_CHANNEL_QUEUE,
         "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm", "pm-queue-15min-interval", "pm-queue-24hr-interval",
         7, MODULE_N,
         h({{"Date & Time", 0}, {"Avg. Green Passed", 1}, {"Max. Green Passed", 2}, {"Avg. Yellow Passed", 5},
            {"Max. Yellow Passed", 6}, {"Integrity", 17}}),
         {}, NUMBERED4("Queue"), NO_NAME},
        {"PM_PW_SERVICE_", nullptr, false, true, C, XML_PM_CHANNEL_PW_SERVICE, "/interfaces/pwc/pws", "pw-pm-15",
         "pw-pm-24", 10, MODULE_N,
         h({{"Date & Time", 0}, {"ES", 18}, {"SES", 19}, {"UAS", 20}, {"FC", 21}, {"FER", 22},
            {"Missing Packets", 23}, {"Misorder Dropped", 25}, {"Malformed Packets", 26}, {"Integrity", 27}}),
         {}, NUMBERED4("Service"), NO_NAME},
        {"PM_PW_TDM_", nullptr, false, true, C, XML_PM_CHANNEL_PW_TDM, "/interfaces/pwc/tdm-ports", "line-pm-15",
         "line-pm-24", 7, MODULE_N, h({{"Date & Time", 0}, {"ES", 18}, {"SES", 19}, {"UAS", 20}, {"Integrity", 27}}),
         {}, NUMBERED4("Port"), NO_NAME},
        {"PM_MRMC_", nullptr, false, false, A, 0, "/radio/mrmc", "mrmc-pm-15min-interval", "mrmc-pm-24hour-interval",
         3, MODULE_ONE,
         h({{"Date & Time", 0}, {"Min Profile", 1}, {"Max Profile", 2}, {"Min Bitrate", 3}, {"Max Bitrate", 4},
            {"Min Number of Allocated TDM VCs", 5}, {"Max Number of Allocated TDM VCs", 6}, {"Integrity", 7}}),
         {0, 1, 2, 3, 4, 5}, TITLES4("MRMC"), NO_NAME},
        {"PM_MSE_", nullptr, false, false, A, 0, "/radio/modem", "pm-15min-interval", "pm-24hour-interval", 3,
         MODULE_ONE,
         h({{"Date & Time", 0}, {"Min MSE (dB)", 1}, {"Max MSE (dB)", 2}, {"MSE Threshold Exceeded", 3},
            {"Integrity/Support", 4}}),
         {0, 1, 2}, TITLES4("MSE"), NO_NAME},
        {"PM_XPIC_", nullptr, false, false, A, 0, "/radio/modem", "pm-15min-interval", "pm-24hour-interval", 3,
         MODULE_ONE,
         h({{"Date & Time", 0}, {"Min XPI (dB)", 1}, {"Max XPI (dB)", 2}, {"XPI Threshold Exceeded", 3},
            {"Integrity/Support", 4}}),
         {6, 7, 5}, TITLES4("XPI"), NO_NAME},
        {"PM_ETHERNET_ERROR_RATE_", nullptr, false, false, A, 0, "/interfaces/ethernet/bridge/eth-port[8]", "pm-15",
         "pm-24", 3, MODULE_EIGHT, h({{"Date & Time", 0}, {"Frame Error Rate (%)", 1}, {"Integrity", 2}}), {0},
         TITLES4("Radio Ethernet Frame Error Rate"), NO_NAME},
        {"PM_ETHERNET_THROUGHPUT_", nullptr, false, false, A, 0, "/interfaces/ethernet/bridge/eth-port[8]", "pm-15",
         "pm-24", 3, MODULE_EIGHT,
         h({{"Date & Time", 0}, {"Peak Throughput", 1}, {"Average Throughput", 2},
            {"Throughput Threshold Exceeded (Seconds)", 3}, {"Integrity", 4}}),
         {1, 2, 3}, TITLES4("Radio Ethernet Throughput"), NO_NAME},
        {"PM_ETHERNET_CAPACITY_", nullptr, false, false, A, 0, "/interfaces/ethernet/bridge/eth-port[8]", "pm-15",
         "pm-24", 3, MODULE_EIGHT,
         h({{"Date & Time", 0}, {"Peak Capacity", 1}, {"Average Capacity", 2},
            {"Capacity Threshold Exceeded (Seconds)", 3}, {"Integrity", 4}}),
         {4, 5, 6}, TITLES4("Radio Ethernet Capacity"), NO_NAME},
        {"PM_ETHERNET_UTILIZATION_", nullptr, false, false, A, 0, "/interfaces/ethernet/bridge/eth-port[8]", "pm-15",
         "pm-24", 3, MODULE_EIGHT, utilization_header(), {7, 8, 9}, TITLES4("Radio Ethernet Utilization"), NO_NAME},
        {"PM_ETH_PORT_UTILIZATION_", nullptr, false, false, A, 0, nullptr, "port-utilization-pm-15",
         "port-utilization-pm-24", 3, MODULE_PORT_OR_LAG, utilization_header(), {7, 8, 9},
         {"PM Ethernet Utilization Current Interval", "PM Ethernet Port Utilization (15 Minutes Interval)",
          "PM Ethernet Utilization Current Daily", "PM Ethernet Port Utilization (Daily)"},
         NO_NAME},
        {"PM_CPU_UTILIZATION_", nullptr, false, false, A, 0, "/diagnostics", "cpu-utilization-pm-utilization",
         "cpu-utilization-pm-utilization", -1, MODULE_NONE, usage_header(), {0, 2, 1, 3}, TITLES4("CPU Utilization"),
         NO_NAME},
        {"PM_MEMORY_UTILIZATION_", nullptr, false, false, A, 0, "/diagnostics", "mem-utilization-pm-utilization",
         "mem-utilization-pm-utilization", -1, MODULE_NONE, usage_header(), {0, 2, 1, 3},
         {"PM Memory Utilization Current Interval", "PM Memory Utilization (15 Minutes Interval)",
          "PM MEMORY Utilization Current Daily", "PM Memory Utilization (Daily)"},
         NO_NAME},
        {"PM_TRAILS_EP", nullptr, false, false, A_COMPACT_BY_REQUEST, 0,
         "/interfaces/pdh/trails/trail-pm-group/trail-pm[%d]", "trail-endpoint%d-pm-15", "trail-endpoint%d-pm-24", 2,
         MODULE_N,
         h({{"Date & Time", 0}, {"ES", 1}, {"SES", 2}, {"UAS", 3}, {"BBE", 4}, {"Number of Switches", 5},
            {"Active Path Seconds", 6}, {"Integrity", 7}}),
         {0, 1, 3, 2, 4, 5},
         {"Trail PM (Current Interval)", "Trail PM (15 Minutes Interval)", "Trail PM (Current Daily)",
          "Trail PM (Daily)"},
         NO_NAME},
    };
    return all;
}

// What an id names: its family, kind, form, and for the trail ids the endpoint.
struct Parsed {
    // Points into the static vector of families(), so it stays valid after parse returns.
    const Family *family = nullptr;
    // An XML_PM_KIND value from 1 to 4 once parse has succeeded.
    int kind = 0;
    bool companion = false;  // named by the family's second prefix
    bool channels = false;   // "_CHANNELS" after the kind
    // 1 to 4 for trail ids and 0 for the rest. Run takes a nonzero value as the sign that the
    // parameter name has a "%d" to fill.
    int endpoint = 0;
};

// Returns the XML_PM_KIND that rest begins with, or 0, in which case *after is left alone.
// Whatever follows the kind goes to *after: "CURRENT_CHANNELS" gives 1 and "_CHANNELS".
int kind_of(const std::string &rest, bool short_suffixes, std::string *after)
{
    // Position + 1 is the returned kind, so both lists must keep the order of XML_PM_KIND.
    static const char *const normal[] = {"CURRENT", "15MIN", "CURR24HOUR", "24HOUR"};
    static const char *const shortened[] = {"15MIN_CURRENT", "15MIN", "24HR_CURRENT", "24HR"};
    const char *const *names = short_suffixes ? shortened : normal;
    // The longest suffix first, so that "15MIN_CURRENT" is not read as "15MIN".
    int best = 0;
    size_t best_len = 0;
    for (int k = 0; k < 4; k++) {
        size_t len = std::strlen(names[k]);
        // A kind counts only at the end of the text or before an underscore, so "15MINUTES" is
        // refused. With the short suffixes "15MIN_CURRENT" fits both "15MIN" (5 characters) and
        // itself (13), and the greater length wins wherever it stands in the list. A successful
        // compare means rest has at least len characters, which keeps rest[len] in range.
        if (rest.compare(0, len, names[k]) == 0 && len > best_len &&
            (rest.size() == len || rest[len] == '_')) {
            best = k + 1;
            best_len = len;
        }
    }
    if (best != 0)
        *after = rest.substr(best_len);
    return best;
}

// Splits an id into prefix, endpoint digit, kind and tail. The match is exact and case-sensitive;
// on false, *out is unchanged.
bool parse(const char *id, Parsed *out)
{
    if (id == nullptr)
        return false;
    const std::string name = id;
    for (const Family &f : families()) {
        // Both prefixes go through the same steps. The one that fits is recognised later by
        // comparing its pointer with f.companion.
        for (const char *prefix : {f.prefix, f.companion}) {
            if (prefix == nullptr || name.compare(0, std::strlen(prefix), prefix) != 0)
                continue;
            std::string rest = name.substr(std::strlen(prefix));
            int endpoint = 0;
            // Trail ids carry the endpoint between prefix and kind. "PM_TRAILS_EP3_24HOUR" leaves
            // "3_24HOUR", which becomes endpoint 3 and "24HOUR"; a digit outside 1 to 4 or a
            // missing underscore is no match.
            if (f.engine == A_COMPACT_BY_REQUEST) {
                if (rest.size() < 2 || rest[0] < '1' || rest[0] > '4' || rest[1] != '_')
                    continue;
                endpoint = rest[0] - '0';
                rest = rest.substr(2);
            }
            std::string after;
            int kind = kind_of(rest, f.short_suffixes, &after);
            // Not a failure yet: a later prefix or family may still fit the same id.
            if (kind == 0)
                continue;
            bool channels = false;
            // The one tail accepted is "_CHANNELS", and only where the family allows it. Any other
            // text after the kind rejects the match, so a misspelt id does not fall back to the
            // plain view.
            if (after == "_CHANNELS" && f.channels)
                channels = true;
            else if (!after.empty())
                continue;
            *out = {&f, kind, prefix == f.companion, channels, endpoint};
            return true;
        }
    }
    return false;
}

// Format must take at most one int. The result is cut at 127 characters, which bounds the paths,
// parameter names and titles built here.
std::string format_number(const char *format, int n)
{
    char text[128];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// The interface name of the E1/T1 and STM-1 titles, from the first module of its type.
const char *interface_name(Name name)
{
    // A name is taken only when the query succeeds and sets the flag to 1; otherwise the next
    // query is tried. E1 is asked before DS1 and STM-1 before OC-3.
    int flag = 0;
    if (name == E1T1_NAME) {
        if (MODULE_INDEX_FirstHasIfType(1, MODULE_TYPE_E1T1, &flag) == 0 && flag == 1)
            return "E1";
        if (MODULE_INDEX_FirstHasIfType(2, MODULE_TYPE_E1T1, &flag) == 0 && flag == 1)
            return "DS1";
    } else if (name == STM1_NAME) {
        if (MODULE_INDEX_FirstHasIfType(5, MODULE_TYPE_STM1, &flag) == 0 && flag == 1)
            return "STM-1";
        if (MODULE_INDEX_FirstHasIfType(3, MODULE_TYPE_STM1, &flag) == 0 && flag == 1)
            return "OC-3";
    }
    // With no answer the name is empty and the title keeps both spaces around it: "PM %s #%d
    // (Daily)" for 2 becomes "PM  #2 (Daily)".
    return "";
}

// Kind must be 1 to 4, as it indexes the titles directly. For kind 2 and n = 3 the queue family
// gives "PM Queue #3 (15 Minutes Interval)".
std::string title_of(const Family &f, int kind, int n)
{
    const char *format = f.titles[kind - 1];
    // A title without "%d" is returned as it stands and never used as a format.
    if (f.name == NO_NAME)
        return std::strstr(format, "%d") != nullptr ? format_number(format, n) : format;
    // Here both arguments are needed, name first: kind 2 and n = 2 on an E1 card give "PM E1 #2
    // (15 Minutes Interval)". Longer text is cut at 159 characters.
    char text[160];
    std::snprintf(text, sizeof text, format, interface_name(f.name), n);
    return text;
}

// One call of the family's engine for request n as the id view, with this title.
void run(const Family &f, int kind, bool compact, bool frames, int endpoint, const XML_TABLE_REQUEST *request,
         const char *view, const std::string &title)
{
    const int n = request->index;
    // The two 24-hour kinds share one parameter; running or completed is told to the engine by
    // kind alone.
    const bool daily = kind == XML_PM_CURRENT_24 || kind == XML_PM_HISTORY_24;
    std::string entity = f.entity != nullptr ? f.entity : "";
    int32_t module_index = n;
    switch (f.index) {
    case MODULE_ONE: module_index = 1; break;
    case MODULE_NONE: module_index = -1; break;
    case MODULE_EIGHT: module_index = 8; break;
    case MODULE_N: break;
    // Indexes above 8 mean LAG ports: n = 8 gives eth-port[8] and module index 8, n = 10 gives
    // lag-port[2] and module index 2. The family has no entity path of its own, so it must be set
    // here.
    case MODULE_PORT_OR_LAG:
        entity = n > 8 ? "/interfaces/ethernet/bridge/lag-port[%d]" : "/interfaces/ethernet/bridge/eth-port[%d]";
        module_index = n > 8 ? n - 8 : n;
        entity = format_number(entity.c_str(), module_index);
        break;
    }
    // The queue and pseudowire families use MODULE_N with a path that has no "%d". For them n
    // reaches the engine only as the module index, which engine C reads as the channel.
    if (f.index == MODULE_N && std::strstr(entity.c_str(), "%d") != nullptr)
        entity = format_number(entity.c_str(), n);
    const char *pm = daily ? f.pm24 : f.pm15;
    // Endpoint 2 turns "trail-endpoint%d-pm-15" into "trail-endpoint2-pm-15". Endpoint 0 takes the
    // name as it is.
    std::string param = endpoint != 0 ? format_number(pm, endpoint) : pm;

    const Header *header = &f.header;
    // A copy, because the board check below may replace it while the family's own list is
    // constant.
    std::vector<int> columns = f.columns;
    // Frames is tested before compact, so the frames header wins if both are set.
    if (f.engine == C && frames)
        header = &queue_frames_header();
    else if (f.engine == C && compact && f.source == XML_PM_CHANNEL_QUEUE)
        header = &queue_channels_header();
    // Known by its prefix, as no field of Family marks the exception. If the board type cannot be
    // read, the full header and columns stay.
    if (std::strcmp(f.prefix, "PM_MRMC_") == 0) {
        uint32_t board = 0;
        if (DM_IntGet("/platform/inventory/board-type", &board, 0) == OK && board == 8) {
            header = &mrmc_board8_header();
            // Shortened together with the header: six heads less time and integrity leave four
            // counters.
            columns = {0, 1, 2, 3};
        }
    }

    // Built only after the columns are final, because desc keeps a bare pointer into the local
    // vector. Both live until run returns, so the pointer holds for the engine call. The first
    // member joins the path, as in "/radio/rfu/pm-15min-interval".
    XML_PM_DESC desc{entity + "/" + param, entity, param, columns.data(), int(columns.size()), module_index,
                     f.module_type};
    const int count = int(header->size());
    const char *t = title.c_str();
    switch (f.engine) {
    // Engine B takes neither a range nor a compact form, so the request's first and last have no
    // effect on these views.
    case B: XML_PM_ViewIntervalsIfIndex(t, view, &desc, header->data(), count, kind); break;
    case C:
        if (compact)
            XML_PM_ViewChannelIntervalsCompact(request->first, request->last, t, view, &desc, header->data(), count,
                                               kind, f.source);
        else
            XML_PM_ViewChannelIntervals(request->first, request->last, t, view, &desc, header->data(), count, kind,
                                        f.source);
        break;
    // Serves A and A_COMPACT_BY_REQUEST. The request's last arrives as the engine's limit.
    default:
        if (compact)
            XML_PM_ViewIntervalsCompact(request->first, request->last, t, view, &desc, header->data(), count, kind);
        else
            XML_PM_ViewIntervals(request->first, request->last, t, view, &desc, header->data(), count, kind);
    }
}

// Looks a family up by its main prefix, whole and exact. Companion prefixes are not found here.
const Family *family(const char *prefix)
{
    for (const Family &f : families())
        if (std::strcmp(f.prefix, prefix) == 0)
            return &f;
    return nullptr;
}

}  // namespace

void XML_PM_View(const XML_TABLE_REQUEST *request)
{
    Parsed p;
    // The null test has to come first, since parse is given a member of the request. An unknown id
    // is logged and produces no table.
    if (request == nullptr || !parse(request->table, &p)) {
        NMS_LOG_Error("Unknown PM view %s.", request != nullptr && request->table != nullptr ? request->table : "");
        return;
    }
    const Family &f = *p.family;
    // A companion prefix is the compact form (radio TDM) or the frames header (queues).
    const bool frames = p.companion && f.engine == C;
    // Three ways to the compact form: a "_CHANNELS" tail, the companion prefix of a family outside
    // engine C (PM_TDM_CHANNELS_), or the request's own flag for trails. Elsewhere that flag is
    // ignored.
    bool compact = p.channels || (p.companion && f.engine != C) ||
                   (f.engine == A_COMPACT_BY_REQUEST && request->compact == 1);
    run(f, p.kind, compact, frames, p.endpoint, request, request->table, title_of(f, p.kind, request->index));
}

void XML_PM_ViewAll15Min(const XML_TABLE_REQUEST *request)
{
    if (request == nullptr)
        return;
    // Comes before the interface names and module counts below, which are read from the module
    // index.
    MODULE_INDEX_Build();
    // A copy whose index is changed for each table, while the first and last limits of the
    // caller's request apply to them all.
    XML_TABLE_REQUEST r = *request;
    // Prints one family's completed 15-minute intervals under a view id given separately, always
    // in the plain form. A prefix without a family adds no table.
    auto table = [&](const char *prefix, const char *view, const std::string &title, int n) {
        const Family *f = family(prefix);
        if (f == nullptr)
            return;
        r.index = n;
        run(*f, XML_PM_HISTORY_15, false, false, 0, &r, view, title);
    };
    // The view ids belong to the engine B families, but the prefixes name engine A ones. In this
    // reply the two tables therefore come as rows with a module element and without the
    // interface-index cell.
    table("PM_RFU_MAIN_", "PM_RFU_SL_15MIN", "PM Radio Signal Level (15 Minutes Interval)", 1);
    table("PM_RADIO_", "PM_RADIO_AGG_15MIN", "PM Radio Aggregate (15 Minutes Interval)", 1);
    int count = 0;
    const char *e1t1 = interface_name(E1T1_NAME);
    // If the count cannot be read, the tables of this type are left out and the reply goes on. The
    // titles are made here because they have no parentheses, unlike the family's own: "PM E1 #1 15
    // Minutes Interval".
    if (MODULE_INDEX_CountByType(MODULE_TYPE_E1T1, &count) == 0)
        for (int n = 1; n <= count; n++) {
            char title[96];
            std::snprintf(title, sizeof title, "PM %s #%d 15 Minutes Interval", e1t1, n);
            table("PM_E1T1_LINE_", "PM_E1T1_LINE_15MIN", title, n);
        }
    count = 0;
    const char *stm1 = interface_name(STM1_NAME);
    if (MODULE_INDEX_CountByType(MODULE_TYPE_STM1, &count) == 0)
        for (int n = 1; n <= count; n++) {
            char title[96];
            std::snprintf(title, sizeof title, "PM %s #%d 15 Minutes Interval", stm1, n);
            table("PM_STM1OC3_LINE_", "PM_STM1OC3_LINE_15MIN", title, n);
        }
    // These families have fixed titles and a fixed module index, so they need no loop over
    // modules.
    static const char *const rest[][2] = {
        {"PM_MRMC_", "PM_MRMC_15MIN"},
        {"PM_MSE_", "PM_MSE_15MIN"},
        {"PM_XPIC_", "PM_XPIC_15MIN"},
        {"PM_ETHERNET_ERROR_RATE_", "PM_ETHERNET_ERROR_RATE_15MIN"},
        {"PM_ETHERNET_THROUGHPUT_", "PM_ETHERNET_THROUGHPUT_15MIN"},
        {"PM_ETHERNET_CAPACITY_", "PM_ETHERNET_CAPACITY_15MIN"},
        {"PM_ETHERNET_UTILIZATION_", "PM_ETHERNET_UTILIZATION_15MIN"},
    };
    for (const auto &v : rest) {
        const Family *f = family(v[0]);
        // The 8 has no visible effect: run sets the module index to 1 or 8 by the family's rule,
        // and neither path nor title has a "%d" to fill.
        if (f != nullptr)
            table(v[0], v[1], f->titles[XML_PM_HISTORY_15 - 1], 8);
    }
}

#define PM_VIEW(ID) {ID, XML_PM_View}
// Joins the prefix with the four suffixes that kind_of knows. A suffix changed in one place must
// be changed in the other, or the id is listed but rejected by parse.
#define PM_VIEWS(P) PM_VIEW(P "CURRENT"), PM_VIEW(P "15MIN"), PM_VIEW(P "CURR24HOUR"), PM_VIEW(P "24HOUR")
#define PM_SHORT_VIEWS(P) PM_VIEW(P "15MIN_CURRENT"), PM_VIEW(P "15MIN"), PM_VIEW(P "24HR_CURRENT"), PM_VIEW(P "24HR")
// Only for families whose channels flag is set, because parse refuses the "_CHANNELS" tail for the
// others.
#define PM_CHANNEL_VIEWS(P) \
    PM_VIEW(P "CURRENT_CHANNELS"), PM_VIEW(P "15MIN_CHANNELS"), PM_VIEW(P "CURR24HOUR_CHANNELS"), \
        PM_VIEW(P "24HOUR_CHANNELS")

// Names the handler of each id, while families() holds its contents, so a new family needs an
// entry in both. Companion prefixes and the four trail endpoints are listed as prefixes of their
// own. The null row ends the table and must stay last.
const XML_VIEW_TABLE XML_PM_VIEW_TABLE[] = {
    PM_SHORT_VIEWS("PM_RFU_SL_"),
    PM_SHORT_VIEWS("PM_RADIO_AGG_"),
    PM_VIEWS("PM_RFU_MAIN_"),
    PM_VIEWS("PM_RFU_DIVERSITY_"),
    PM_VIEWS("PM_RFU_COMBINED_"),
    PM_VIEWS("PM_RADIO_"),
    PM_VIEWS("PM_E1T1_LINE_"),
    PM_VIEWS("PM_STM1OC3_LINE_"),
    PM_VIEWS("PM_RADIO_TDM_"),
    PM_VIEWS("PM_TDM_CHANNELS_"),
    PM_VIEWS("PM_ETM_QUEUE_"),
    PM_VIEWS("PM_ETM_QUEUE_FRAMES_"),
    PM_CHANNEL_VIEWS("PM_ETM_QUEUE_"),
    PM_VIEWS("PM_PW_SERVICE_"),
    PM_CHANNEL_VIEWS("PM_PW_SERVICE_"),
    PM_VIEWS("PM_PW_TDM_"),
    PM_CHANNEL_VIEWS("PM_PW_TDM_"),
    PM_VIEWS("PM_TRAILS_EP1_"),
    PM_VIEWS("PM_TRAILS_EP2_"),
    PM_VIEWS("PM_TRAILS_EP3_"),
    PM_VIEWS("PM_TRAILS_EP4_"),
    PM_VIEWS("PM_MRMC_"),
    PM_VIEWS("PM_MSE_"),
    PM_VIEWS("PM_XPIC_"),
    PM_VIEWS("PM_ETHERNET_ERROR_RATE_"),
    PM_VIEWS("PM_ETHERNET_THROUGHPUT_"),
    PM_VIEWS("PM_ETHERNET_CAPACITY_"),
    PM_VIEWS("PM_ETHERNET_UTILIZATION_"),
    PM_VIEWS("PM_ETH_PORT_UTILIZATION_"),
    PM_VIEWS("PM_CPU_UTILIZATION_"),
    PM_VIEWS("PM_MEMORY_UTILIZATION_"),
    {"PM_ALL_15MIN", XML_PM_ViewAll15Min},
    {nullptr, nullptr},
};
