// The PM interval tables of one instance: each row one interval of a PM parameter (the
// running or a completed 15-minute or 24-hour interval), indexed by PM type, instance and
// interval; the walk goes interval by interval, then PM type by PM type (1, 2, 3, 4, 1 ...),
// passing over a type that has no interval yet. Read only.
#include "xml_app/xml_pm_tables.h"

#include "Trails/Trails.h"
#include "engine/vrex.h"
#include "engine/param_pm.h"
#include "util/bytes.h"
#include "util/log.h"
#include "xml_app/xml_bridge_rows.h"
#include "xml_app/xml_bridge_tables.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"
#include "xml_entity/xml_port_lists.h"
#include "xml_entity/xml_table_views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// What a column shows: an index cell, a 32-bit word of the interval record, the low 32 bits
// of a 64-bit counter starting at a word, the integrity flag, the row's entry of an array of
// 32-bit or 64-bit counters starting at a word (a record shared by all instances), or 0.
enum Cell { C_TYPE, C_INSTANCE, C_INTERVAL, C_WORD, C_LOW64, C_IDF, C_ENTRY32, C_ENTRY64, C_ZERO };
struct PmColumn {
    const char *name;
    Cell cell;
    int word;
};

struct PmMember {
    const char *table;
    std::vector<PmColumn> cells;
    bool has_instance;
    // The member's only instance (0 when it cannot be told).
    int32_t (*instance)();
    // The entity path of an instance.
    std::string (*path)(int32_t instance);
    const char *pm15, *pm24;
    bool counts_96 = false;  // a count of 1 is 96 rows (the CPU and memory tables)
    std::vector<XML_TABLE_COLUMN> columns = {};
    // Members with several instances: the one after an instance (0, or 1 after the last)
    // and whether the member takes an instance; the first is instance().
    int (*next_instance)(int32_t instance, int32_t *next) = nullptr;
    bool (*accepts)(int32_t instance) = nullptr;
    // The first instance where it may not be told: 0, -1, or the owner's missing result.
    int (*first)(int32_t *instance) = nullptr;
    // The result when the member's entity is not on the unit (its absence is told apart from
    // a refused row).
    int missing = -1;
    // The entry of a record shared by all instances that a row reads (-1: the instance's own
    // record), and the columns of such a row where they differ from cells.
    int (*entry)(int32_t instance) = nullptr;
    std::vector<PmColumn> shared_cells = {};
};

int32_t one() { return 1; }
int32_t radio_port() { return XML_ETH_PortLists().radio_port; }
int32_t stm1_row_base() { return XML_TABLE_InitStm1RowBase() == 0 ? XML_TABLE_GetStm1RowBase() : 0; }
std::string diagnostics(int32_t) { return "/diagnostics"; }
std::string radio_eth_port(int32_t ifnum)
{
    return "/interfaces/ethernet/bridge/eth-port[" + num(XML_ETH_PortIdToIndex(ifnum)) + "]";
}
std::string mrmc(int32_t id) { return "/radio/mrmc[" + num(id - 1) + "]"; }
std::string modem(int32_t) { return "/radio/modem[0]"; }
std::string stm1(int32_t) { return "/interfaces/sdh/stm1"; }
std::string framer(int32_t id) { return "/radio/framer[" + num(id - 1) + "]"; }
std::string rfu(int32_t id) { return "/radio/rfu[" + num(id - 1) + "]"; }

// The Ethernet ports of the utilisation table: the ascending bridge port list up to the radio
// port, each port visible to the session with its utilisation PM readable.
std::vector<int32_t> utilization_ports()
{
    const XML_PORT_LISTS lists = XML_ETH_PortLists();
    std::vector<int32_t> ports;
    for (int i = 0; i < XML_PORT_LIST_PORTS && lists.ascending[i] != 0; i++) {
        ENTITY_ID id = 0;
        const int32_t ifnum = lists.ascending[i];
        if (XML_PORT_Instance(XML_ETH_PortIdToIndex(ifnum), false, &id) == 0 &&
            XML_CanGet(id, "port-utilization-pm-15") == 1)
            ports.push_back(ifnum);
        if (ifnum == lists.radio_port)
            break;
    }
    return ports;
}
int32_t first_utilization_port()
{
    const std::vector<int32_t> ports = utilization_ports();
    return ports.empty() ? 0 : ports.front();
}
int next_utilization_port(int32_t ifnum, int32_t *next)
{
    const std::vector<int32_t> ports = utilization_ports();
    for (size_t i = 0; i + 1 < ports.size(); i++)
        if (ports[i] == ifnum) {
            *next = ports[i + 1];
            return 0;
        }
    return 1;
}
bool utilization_port(int32_t ifnum)
{
    const std::vector<int32_t> ports = utilization_ports();
    return std::find(ports.begin(), ports.end(), ifnum) != ports.end();
}
std::string eth_port(int32_t ifnum)
{
    return "/interfaces/ethernet/bridge/eth-port[" + num(XML_ETH_PortIdToIndex(ifnum)) + "]";
}

// The E1/T1 rows, first to first + ports - 1, and after them in the TDM table the card's TDM
// ports from pw_first when the card's TDM port table is there for the session. false when a
// row number or the port count cannot be read.
struct TdmRows {
    int first = 0, ports = 0, pw_first = 0;
    bool pw = false;
    int last_e1t1() const { return first + ports - 1; }
    // The highest row the TDM table takes: the card's 16 ports end it.
    int highest() const
    {
        return pw ? std::min(first + ports + 31, pw_first + XML_TABLE_GetPwTdmPortCount() - 1) : last_e1t1();
    }
};
const char *const PW_TDM_PORTS = "/interfaces/pwc/tdm-ports";
bool tdm_rows(TdmRows *rows, bool with_pw)
{
    if (XML_TABLE_InitE1T1RowBase() != 0 || XML_TABLE_InitMaxPhysicalPorts() != 0)
        return false;
    rows->first = XML_TABLE_GetE1T1RowBase();
    rows->ports = XML_TABLE_GetMaxPhysicalPorts();
    if (with_pw) {
        if (XML_TABLE_InitPwTdmRowBase() != 0)
            return false;
        rows->pw_first = XML_TABLE_GetPwTdmRowBase();
        // The card's tables are on every unit, hidden while no card is fitted.
        ENTITY_ID id = 0;
        rows->pw = DM_EntityFind(PW_TDM_PORTS, &id) == OK && XML_IsBranchEmpty(id) != 1;
    }
    return true;
}
bool pw_tdm_row(const TdmRows &rows, int32_t row) { return rows.pw_first > 0 && row >= rows.pw_first; }
std::string e1t1_port(const TdmRows &rows, int32_t row)
{
    return "/interfaces/pdh/port-group/e1t1-port[" + num(row - rows.first + 1) + "]";
}

// "genEquipPmRadioTDMTable": the E1/T1 rows.
int32_t first_e1t1_row()
{
    TdmRows rows;
    return tdm_rows(&rows, false) ? rows.first : 0;
}
std::string radio_tdm_path(int32_t row)
{
    TdmRows rows;
    return tdm_rows(&rows, false) ? e1t1_port(rows, row) : "";
}
bool radio_tdm_row(int32_t row)
{
    TdmRows rows;
    return tdm_rows(&rows, false) && row >= rows.first && row <= rows.last_e1t1();
}
int next_radio_tdm_row(int32_t row, int32_t *next)
{
    TdmRows rows;
    if (!tdm_rows(&rows, false) || row + 1 > rows.last_e1t1())
        return 1;
    *next = row + 1;
    return 0;
}

// "genEquipPmTdmTable": the E1/T1 rows, then the card's TDM ports.
std::string tdm_path(int32_t row)
{
    TdmRows rows;
    if (!tdm_rows(&rows, true))
        return "";
    return pw_tdm_row(rows, row) ? PW_TDM_PORTS : e1t1_port(rows, row);
}
bool tdm_row(int32_t row)
{
    TdmRows rows;
    return tdm_rows(&rows, true) && row >= rows.first && row <= rows.highest();
}
int next_tdm_row(int32_t row, int32_t *next)
{
    TdmRows rows;
    if (!tdm_rows(&rows, true))
        return 1;
    if (row == rows.last_e1t1() && rows.pw)
        *next = rows.pw_first;
    else if (row + 1 <= rows.highest())
        *next = row + 1;
    else
        return 1;
    return 0;
}
// A card TDM port's entry of the ports' shared record (port number - 1).
int tdm_entry(int32_t row)
{
    TdmRows rows;
    return tdm_rows(&rows, true) && pw_tdm_row(rows, row) ? row - rows.pw_first : -1;
}

// "genEquipPmPWTable": the service indexes 1..n of the pseudowire table, used when their
// "pw-id" is not 0. 0; 1 without the table; -1 when the ids cannot be read (or are none).
const char *const PWS = "/interfaces/pwc/pws";
int pw_services(std::vector<bool> *used)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(PWS, &id) != OK)
        return 1;
    if (XML_IsBranchEmpty(id) == 1)
        return -1;
    XML_BRIDGE_Raised raised;
    int n = 0;
    if (DM_GetNumOfInstnaces(id, "pw-id", &n) != OK || n <= 0)
        return -1;
    used->assign(size_t(n) + 1, false);
    for (int i = 1; i <= n; i++) {
        uint32_t pw_id = 0;
        if (DM_IntGetByName(id, "pw-id", i, &pw_id, 0) != OK)
            return -1;
        (*used)[size_t(i)] = pw_id != 0;
    }
    return 0;
}
std::string pws(int32_t) { return PWS; }
// The lowest used service; n + 1 when none is used.
int first_pw_service(int32_t *service)
{
    std::vector<bool> used;
    int rc = pw_services(&used);
    if (rc != 0)
        return rc;
    size_t s = 1;
    while (s < used.size() && !used[s])
        s++;
    *service = int32_t(s);
    return 0;
}
int next_pw_service(int32_t service, int32_t *next)
{
    std::vector<bool> used;
    if (pw_services(&used) != 0 || service < 0)
        return 1;
    for (size_t s = size_t(service) + 1; s < used.size(); s++)
        if (used[s]) {
            *next = int32_t(s);
            return 0;
        }
    return 1;
}
// Any service index of the table, used or not.
bool pw_service(int32_t service)
{
    ENTITY_ID id = 0;
    int n = 0;
    if (DM_EntityFind(PWS, &id) != OK || XML_IsBranchEmpty(id) == 1)
        return false;
    XML_BRIDGE_Raised raised;
    return DM_GetNumOfInstnaces(id, "pw-id", &n) == OK && service >= 1 && service <= n;
}
int entry_of_instance(int32_t instance) { return instance - 1; }

// "genEquipPmRadioEthernetEtmTable": the radio port traffic manager's queues 1..8.
constexpr int32_t QUEUES = 8;
std::string radio_tm(int32_t) { return "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm"; }
bool queue(int32_t q) { return q >= 1 && q <= QUEUES; }
int next_queue(int32_t q, int32_t *next)
{
    if (q < 1 || q >= QUEUES)
        return 1;
    *next = q + 1;
    return 0;
}

std::vector<PmColumn> utilization(const std::string &what)
{
    static std::vector<std::string> names;  // the column names live as long as the tables
    const std::string base = "genEquipPmUtilization" + what;
    for (const char *n : {"PmType", "Interval", "PeakUtilization", "AverageUtilization", "MinimumUtilization",
                          "ExceedUtilization", "IDF"})
        names.push_back(base + n);
    const size_t at = names.size() - 7;
    return {{names[at].c_str(), C_TYPE, 0},     {names[at + 1].c_str(), C_INTERVAL, 0},
            {names[at + 2].c_str(), C_WORD, 1}, {names[at + 3].c_str(), C_WORD, 0},
            {names[at + 4].c_str(), C_WORD, 2}, {names[at + 5].c_str(), C_WORD, 3},
            {names[at + 6].c_str(), C_IDF, 0}};
}

std::vector<PmMember> build_members()
{
    std::vector<PmMember> m = {
        {"genEquipPmUtilizationCPUTable",
         utilization("CPU"),
         false,
         one,
         diagnostics,
         "cpu-utilization-pm-utilization",
         "cpu-utilization-pm-utilization",
         true,
         {}},
        {"genEquipPmUtilizationMemTable",
         utilization("Mem"),
         false,
         one,
         diagnostics,
         "mem-utilization-pm-utilization",
         "mem-utilization-pm-utilization",
         true,
         {}},
        {"genEquipPmRadioEthernetTable",
         {{"genEquipPmRadioEthernetPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmRadioEthernetInterval", C_INTERVAL, 0},
          {"genEquipPmRadioEthernetFrameErrorRate", C_WORD, 6},
          {"genEquipPmRadioEthernetPeakThroughput", C_LOW64, 8},
          {"genEquipPmRadioEthernetAverageThroughput", C_LOW64, 10},
          {"genEquipPmRadioEthernetExceedThroughput", C_WORD, 12},
          {"genEquipPmRadioEthernetPeakCapacity", C_LOW64, 14},
          {"genEquipPmRadioEthernetAverageCapacity", C_LOW64, 16},
          {"genEquipPmRadioEthernetExceedCapacity", C_WORD, 18},
          {"genEquipPmRadioEthernetPeakUtilization", C_WORD, 19},
          {"genEquipPmRadioEthernetAverageUtilization", C_WORD, 20},
          {"genEquipPmRadioEthernetExceedUtilization", C_WORD, 21},
          {"genEquipPmRadioEthernetIDF", C_IDF, 0}},
         true,
         radio_port,
         radio_eth_port,
         "pm-15",
         "pm-24",
         false,
         {}},
        {"genEquipPmRadioMRMCTable",
         {{"genEquipPmRadioMRMCPmType", C_TYPE, 0},
          {"genEquipPmRadioMRMCId", C_INSTANCE, 0},
          {"genEquipPmRadioMRMCInterval", C_INTERVAL, 0},
          {"genEquipPmRadioMRMCIfIndex", C_INSTANCE, 0},
          {"genEquipPmRadioMRMCMinProfile", C_WORD, 4},
          {"genEquipPmRadioMRMCMaxProfile", C_WORD, 5},
          {"genEquipPmRadioMRMCMinBitrate", C_WORD, 6},
          {"genEquipPmRadioMRMCMaxBitrate", C_WORD, 7},
          {"genEquipPmRadioMRMCMinTDMIf", C_WORD, 9},
          {"genEquipPmRadioMRMCMaxTDMIf", C_WORD, 10},
          {"genEquipPmRadioMRMCIDF", C_IDF, 0}},
         true,
         one,
         mrmc,
         "mrmc-pm-15min-interval",
         "mrmc-pm-24hour-interval",
         false,
         {}},
        {"genEquipPmRadioMSETable",
         {{"genEquipPmRadioMSEPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmRadioMSEInterval", C_INTERVAL, 0},
          {"genEquipPmRadioMSEMinMse", C_WORD, 0},
          {"genEquipPmRadioMSEMaxMse", C_WORD, 1},
          {"genEquipPmRadioMSEexceeded", C_WORD, 2},
          {"genEquipPmRadioMSEIDF", C_IDF, 0}},
         true,
         radio_port,
         modem,
         "pm-15min-interval",
         "pm-24hour-interval",
         false,
         {}},
        {"genEquipPmRadioXPITable",
         {{"genEquipPmRadioXPIPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmRadioXPIPmInterval", C_INTERVAL, 0},
          {"genEquipPmRadioXPIPmMinXPI", C_WORD, 6},
          {"genEquipPmRadioXPIPmMaxXPI", C_WORD, 7},
          {"genEquipPmRadioXPIBelowThreshold", C_WORD, 5},
          {"genEquipPmRadioXPIIDF", C_IDF, 0}},
         true,
         radio_port,
         modem,
         "pm-15min-interval",
         "pm-24hour-interval",
         false,
         {}},
        {"genEquipPmSdhTable",
         {{"genEquipPmSdhPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmSdhInterval", C_INTERVAL, 0},
          {"genEquipPmSdhES", C_WORD, 2},
          {"genEquipPmSdhSES", C_WORD, 3},
          {"genEquipPmSdhEB", C_WORD, 0},
          {"genEquipPmSdhBBE", C_WORD, 1},
          {"genEquipPmSdhIDF", C_IDF, 0}},
         true,
         stm1_row_base,
         stm1,
         "pm-15",
         "pm-24",
         false,
         {}},
        {"genEquipPmTrafficAggTable",
         {{"genEquipPmTrafficAggPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmTrafficAggInterval", C_INTERVAL, 0},
          {"genEquipPmTrafficAggES", C_WORD, 0},
          {"genEquipPmTrafficAggSES", C_WORD, 1},
          {"genEquipPmTrafficAggUAS", C_WORD, 3},
          {"genEquipPmTrafficAggBBE", C_WORD, 2},
          {"genEquipPmTrafficAggIDF", C_IDF, 0}},
         true,
         one,
         framer,
         "radio-pm-15min-interval",
         "radio-pm-24hour-interval",
         false,
         {}},
        {"genEquipPmTrafficSLTable",
         {{"genEquipPmTrafficSLPmType", C_TYPE, 0},
          {"genEquipPmTrafficSLId", C_INSTANCE, 0},
          {"genEquipPmTrafficSLInterval", C_INTERVAL, 0},
          {"genEquipPmTrafficSLMinRsl", C_WORD, 0},
          {"genEquipPmTrafficSLMaxRsl", C_WORD, 1},
          {"genEquipPmTrafficSLRslExceed1", C_WORD, 5},
          {"genEquipPmTrafficSLRslExceed2", C_WORD, 6},
          {"genEquipPmTrafficSLMinTsl", C_WORD, 2},
          {"genEquipPmTrafficSLMaxTsl", C_WORD, 3},
          {"genEquipPmTrafficSLTslExceed", C_WORD, 4},
          {"genEquipPmTrafficSLIDF", C_IDF, 0}},
         true,
         one,
         rfu,
         "pm-15min-interval",
         "pm-24hour-interval",
         false,
         {}},
        {"genEquipPmEthUtilizationTable",
         {{"genEquipPmEthUtilizationPmType", C_TYPE, 0},
          {"ifIndex", C_INSTANCE, 0},
          {"genEquipPmEthUtilizationInterval", C_INTERVAL, 0},
          {"genEquipPmEthUtilizationPeakUtilization", C_WORD, 1},
          {"genEquipPmEthUtilizationAverageUtilization", C_WORD, 2},
          {"genEquipPmEthUtilizationExceedUtilization", C_WORD, 3},
          {"genEquipPmEthUtilizationIDF", C_IDF, 0}},
         true,
         first_utilization_port,
         eth_port,
         "port-utilization-pm-15",
         "port-utilization-pm-24",
         false,
         {},
         next_utilization_port,
         utilization_port},
    };

    // The E1/T1 line record: ES, SES, UAS, SEFS, BBE words; the card's TDM ports' record:
    // arrays of 16 ES, SES and UAS.
    m.push_back({.table = "genEquipPmRadioTDMTable",
                          .cells = {{"genEquipPmRadioTDMPmType", C_TYPE, 0},
                                    {"ifIndex", C_INSTANCE, 0},
                                    {"genEquipPmRadioTDMInterval", C_INTERVAL, 0},
                                    {"genEquipPmRadioTDMRadioUAS", C_WORD, 2},
                                    {"genEquipPmRadioTDMIDF", C_IDF, 0}},
                          .has_instance = true,
                          .instance = first_e1t1_row,
                          .path = radio_tdm_path,
                          .pm15 = "line-pm-15",
                          .pm24 = "line-pm-24",
                          .next_instance = next_radio_tdm_row,
                          .accepts = radio_tdm_row});
    m.push_back({.table = "genEquipPmTdmTable",
                 .cells = {{"genEquipPmTdmPmType", C_TYPE, 0},
                           {"ifIndex", C_INSTANCE, 0},
                           {"genEquipPmTdmInterval", C_INTERVAL, 0},
                           {"genEquipPmTdmES", C_WORD, 0},
                           {"genEquipPmTdmSES", C_WORD, 1},
                           {"genEquipPmTdmUAS", C_WORD, 2},
                           {"genEquipPmTdmBBE", C_WORD, 4},
                           {"genEquipPmTdmIDF", C_IDF, 0}},
                 .has_instance = true,
                 .instance = first_e1t1_row,
                 .path = tdm_path,
                 .pm15 = "line-pm-15",
                 .pm24 = "line-pm-24",
                 .next_instance = next_tdm_row,
                 .accepts = tdm_row,
                 .entry = tdm_entry,
                 .shared_cells = {{"genEquipPmTdmPmType", C_TYPE, 0},
                                  {"ifIndex", C_INSTANCE, 0},
                                  {"genEquipPmTdmInterval", C_INTERVAL, 0},
                                  {"genEquipPmTdmES", C_ENTRY32, 0},
                                  {"genEquipPmTdmSES", C_ENTRY32, 16},
                                  {"genEquipPmTdmUAS", C_ENTRY32, 32},
                                  {"genEquipPmTdmBBE", C_ZERO, 0},
                                  {"genEquipPmTdmIDF", C_IDF, 0}}});
    // The services' record: arrays of 256 frame error rates, ES, SES, UAS and FC (32-bit),
    // then missing, misordered and malformed packets (64-bit).
    m.push_back({.table = "genEquipPmPWTable",
                 .cells = {{"genEquipPmPWPmType", C_TYPE, 0},
                           {"genEquipPmPWId", C_INSTANCE, 0},
                           {"genEquipPmPWInterval", C_INTERVAL, 0},
                           {"genEquipPmPWMissingPkts", C_ENTRY64, 1280},
                           {"genEquipPmPWPktsReOrder", C_ENTRY32, 0},
                           {"genEquipPmPWtrBfrUnderruns", C_ENTRY32, 0},
                           {"genEquipPmPWMisOrderDropped", C_ENTRY64, 1792},
                           {"genEquipPmPWMalformedPkt", C_ENTRY64, 2304},
                           {"genEquipPmPWES", C_ENTRY32, 256},
                           {"genEquipPmPWSES", C_ENTRY32, 512},
                           {"genEquipPmPWUAS", C_ENTRY32, 768},
                           {"genEquipPmPWFC", C_ENTRY32, 1024},
                           {"genEquipPmPWIDF", C_IDF, 0}},
                 .has_instance = true,
                 .instance = nullptr,
                 .path = pws,
                 .pm15 = "pw-pm-15",
                 .pm24 = "pw-pm-24",
                 .next_instance = next_pw_service,
                 .accepts = pw_service,
                 .first = first_pw_service,
                 .missing = 1,
                 .entry = entry_of_instance});
    // The queues' record: two words, then per counter 8 averages (64-bit) and 8 maxima
    // (32-bit): green bytes passed, green frames passed, green frames dropped, the same three
    // of yellow, red bytes dropped, red frames dropped.
    auto avg = [](const char *name, int counter) { return PmColumn{name, C_ENTRY64, 2 + 24 * counter}; };
    auto max = [](const char *name, int counter) { return PmColumn{name, C_ENTRY32, 18 + 24 * counter}; };
    m.push_back({.table = "genEquipPmRadioEthernetEtmTable",
                 .cells = {{"genEquipPmRadioEthernetEtmPmType", C_TYPE, 0},
                           {"genEquipPmRadioEthernetEtmPmQueueIndex", C_INSTANCE, 0},
                           {"genEquipPmRadioEthernetEtmInterval", C_INTERVAL, 0},
                           max("genEquipPmRadioEthernetEtmPmMaxGreenBytesPassed", 0),
                           avg("genEquipPmRadioEthernetEtmPmAvgGreenBytesPassed", 0),
                           max("genEquipPmRadioEthernetEtmPmMaxGreenFramesDropped", 2),
                           avg("genEquipPmRadioEthernetEtmPmAvgGreenFramesDropped", 2),
                           max("genEquipPmRadioEthernetEtmPmMaxYellowBytesPassed", 3),
                           avg("genEquipPmRadioEthernetEtmPmAvgYellowBytesPassed", 3),
                           max("genEquipPmRadioEthernetEtmPmMaxYellowFramesDropped", 5),
                           avg("genEquipPmRadioEthernetEtmPmAvgYellowFramesDropped", 5),
                           max("genEquipPmRadioEthernetEtmPmMaxRedFramesDropped", 7),
                           avg("genEquipPmRadioEthernetEtmPmAvgRedFramesDropped", 7),
                           {"genEquipPmRadioEthernetEtmPmIDF", C_IDF, 0},
                           max("genEquipPmRadioEthernetEtmPmMaxGreenFramesPassed", 1),
                           // The front ends know the average green frames passed by this name.
                           avg("genEquipPmRadioEthernetEtmPmAvgGreenFramesDropped", 1),
                           max("genEquipPmRadioEthernetEtmPmMaxYellowFramesPassed", 4),
                           avg("genEquipPmRadioEthernetEtmPmAvgYellowFramesPassed", 4),
                           max("genEquipPmRadioEthernetEtmPmMaxRedBytesDropped", 6),
                           avg("genEquipPmRadioEthernetEtmPmAvgRedBytesDropped", 6)},
                 .has_instance = true,
                 .instance = one,
                 .path = radio_tm,
                 .pm15 = "pm-queue-15min-interval",
                 .pm24 = "pm-queue-24hr-interval",
                 .next_instance = next_queue,
                 .accepts = queue,
                 .entry = entry_of_instance});
    for (PmMember &member : m)
        for (size_t c = 0; c < member.cells.size(); c++)
            member.columns.push_back({0, int32_t(c), 0, member.cells[c].name, nullptr, ""});
    return m;
}

std::vector<PmMember> &members()
{
    static std::vector<PmMember> all = build_members();
    return all;
}

PmMember &member(int which) { return members()[size_t(which)]; }

struct PmIndex {
    int64_t type = 0, instance = 0, interval = 0;
};

int index_cells(const PmMember &m) { return m.has_instance ? 3 : 2; }

// The index cells as numbers: 0, the check's result, or -1 for a text that is no number.
int read_index(const PmMember &m, const XML_ROW *request, PmIndex *index)
{
    int rc = XML_TABLE_CheckRowCells(request, m.columns.data(), index_cells(m));
    if (rc != 0)
        return rc;
    int64_t *fields[3] = {&index->type, m.has_instance ? &index->instance : &index->interval, &index->interval};
    for (int i = 0; i < index_cells(m); i++) {
        const XML_PARAM *cell = XML_TABLE_IndexParam(request, i);
        if (cell == nullptr || XML_BRIDGE_Number(cell->value, 10, fields[i]) != 0)
            return -1;
    }
    if (!m.has_instance)
        index->instance = m.instance();
    return 0;
}

const char *parameter(const PmMember &m, int64_t type) { return type <= 2 ? m.pm15 : m.pm24; }

// The rows of a PM type at the instance: 0 and the count, the member's missing result when
// its entity is not on the unit, or -1 (the entity hidden from the session, or its intervals
// not readable).
int row_count(const PmMember &m, int64_t type, int32_t instance, ENTITY_ID *id, int *count)
{
    const std::string path = m.path(instance);
    if (DM_EntityFind(path.c_str(), id) != OK)
        return m.missing;
    if (XML_IsBranchEmpty(*id) == 1)
        return -1;
    if (XML_TABLE_GetPmIntervals(path.c_str(), parameter(m, type), int(type), count) != 0) {
        if (m.counts_96)
            log_err("Failed to GetPmIntervals for pm %d name %s in path %s.", int(type), parameter(m, type),
                    path.c_str());
        return -1;
    }
    if (m.counts_96 && *count == 1)
        *count = 96;
    return 0;
}

int write_index(const PmMember &m, XML_ROW *request, const PmIndex &index)
{
    const int64_t values[3] = {index.type, m.has_instance ? index.instance : index.interval, index.interval};
    for (int i = 0; i < index_cells(m); i++)
        if (XML_FAMILY_SetIndexCell(request, i, values[i]) != 0)
            return -1;
    return 0;
}

bool accepted(const PmMember &m, int64_t instance)
{
    if (instance < INT32_MIN || instance > INT32_MAX)
        return false;
    return m.accepts != nullptr ? m.accepts(int32_t(instance)) : instance == m.instance();
}

int first_instance(const PmMember &m, int32_t *instance)
{
    if (m.first != nullptr)
        return m.first(instance);
    *instance = m.instance();
    return *instance != 0 ? 0 : -1;
}

// The most instances of a PM type a walk passes (the pseudowire services).
constexpr int MOST_INSTANCES = 256;

// The first row of the first row set with an interval after (type, after): the instances
// after it, then those of the next types (after 0: from the type's first instance).
int next_set(const PmMember &m, int64_t type, int32_t after, PmIndex *index)
{
    int32_t instance = after;
    for (int pass = 0; pass < 4 * (MOST_INSTANCES + 2); pass++) {
        int32_t candidate = 0;
        if (instance == 0) {
            int rc = first_instance(m, &candidate);
            if (rc != 0)
                return rc;
        } else if (m.next_instance == nullptr || m.next_instance(instance, &candidate) != 0) {
            type = type % 4 + 1;
            instance = 0;
            continue;
        }
        ENTITY_ID id = 0;
        int count = 0;
        int rc = row_count(m, type, candidate, &id, &count);
        if (rc != 0)
            return rc;
        if (count > 0) {
            *index = {type, candidate, 1};
            return 0;
        }
        instance = candidate;
    }
    return -1;
}

int next_index(const PmMember &m, XML_ROW *request)
{
    PmIndex index;
    int rc = read_index(m, request, &index);
    if (rc == -1 && XML_TABLE_CheckRowCells(request, m.columns.data(), index_cells(m)) == 0)
        return -1;
    // The row's entity comes first: an instance whose path does not resolve has no next row,
    // one the member does not take restarts the walk.
    ENTITY_ID id = 0;
    int count = 0;
    if (rc == 0) {
        if (index.instance < INT32_MIN || index.instance > INT32_MAX)
            return -1;
        int found = row_count(m, index.type, int32_t(index.instance), &id, &count);
        if (found != 0)
            return found;
    }
    PmIndex next;
    if (rc != 0 || index.type < 1 || index.type > 4 || !accepted(m, index.instance)) {
        rc = next_set(m, 1, 0, &next);
    } else {
        if (index.interval < 1 || index.interval > count)
            rc = next_set(m, 1, 0, &next);
        else if (index.interval < count)
            next = {index.type, index.instance, index.interval + 1};
        else
            rc = next_set(m, index.type, int32_t(index.instance), &next);
    }
    if (rc != 0)
        return rc;
    return write_index(m, request, next);
}

// An interval record and its integrity flag as the engine holds them; a read that fails
// leaves read (or idf_read) false.
struct PmInterval {
    std::vector<uint8_t> record;
    bool read = false;
    uint32_t idf = 0;
    bool idf_read = false;

    PmInterval(ENTITY_ID id, const char *name, int k)
    {
        XML_BRIDGE_Raised raised;
        int size = 0;
        if (DM_GetParamSizeByName(id, name, &size) == OK && size > 0) {
            record.assign(size_t(size), 0);
            read = DM_PMGetByName(id, name, k, record.data()) == OK;
        }
        idf_read = DM_PMGetIDFByName(id, name, k, &idf) == OK;
    }
    // A 32-bit word of the record, signed as the counters are shown.
    std::optional<int64_t> word(int64_t w) const
    {
        if (!read || w < 0 || size_t(4 * w + 4) > record.size())
            return std::nullopt;
        return int32_t(be_get32(record.data() + 4 * w));
    }
    std::optional<int64_t> integrity() const
    {
        return idf_read ? std::optional<int64_t>(idf != 0 ? 1 : 0) : std::nullopt;
    }
};

// The engine interval of row n of a PM type: the running interval counts as row 1.
int engine_interval(int64_t type, int64_t interval)
{
    return int(type == 1 || type == 3 ? interval - 1 : interval);
}

int get_row(const PmMember &m, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    PmIndex index;
    int rc = read_index(m, request, &index);
    if (rc != 0)
        return rc;
    if (index.instance < INT32_MIN || index.instance > INT32_MAX)
        return -1;
    ENTITY_ID id = 0;
    int count = 0;
    // A member whose absence has its own result tells it before refusing the row.
    if (m.missing != -1 && (rc = row_count(m, index.type, int32_t(index.instance), &id, &count)) != 0)
        return rc;
    if (index.type < 1 || index.type > 4 || !accepted(m, index.instance) || index.interval == 0)
        return -1;
    if (row_count(m, index.type, int32_t(index.instance), &id, &count) != 0)
        return -1;
    if (index.interval < 1 || index.interval > count)
        return -1;
    const PmInterval data(id, parameter(m, index.type), engine_interval(index.type, index.interval));
    const int entry = m.entry != nullptr ? m.entry(int32_t(index.instance)) : -1;
    const std::vector<PmColumn> &columns = entry >= 0 && !m.shared_cells.empty() ? m.shared_cells : m.cells;
    std::vector<std::optional<std::string>> cells;
    for (const PmColumn &c : columns) {
        std::optional<int64_t> v;
        switch (c.cell) {
        case C_TYPE:
            v = index.type;
            break;
        case C_INSTANCE:
            v = index.instance;
            break;
        case C_INTERVAL:
            v = index.interval;
            break;
        case C_WORD:
            v = data.word(c.word);
            break;
        case C_LOW64:
            v = data.word(c.word + 1);
            break;
        case C_IDF:
            v = data.integrity();
            break;
        case C_ENTRY32:
            if (entry >= 0)
                v = data.word(int64_t(c.word) + entry);
            break;
        case C_ENTRY64:
            if (entry >= 0)
                v = data.word(int64_t(c.word) + 2 * int64_t(entry) + 1);
            break;
        case C_ZERO:
            v = 0;
            break;
        }
        cells.push_back(v ? std::optional<std::string>(num(*v)) : std::nullopt);
    }
    *reply = XML_BRIDGE_Row(m.columns.data(), cells);
    return *reply != nullptr ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// "genEquipPmTrailsEndPointTable": a row set per used endpoint of each trail with PM, the
// trails in trail-id order, indexed by PM type, trail id, endpoint and interval.

enum { T_TYPE, T_ID, T_ENDPOINT, T_INTERVAL, T_ES, T_SES, T_UAS, T_BBE, T_SWITCHES, T_ACTIVE, T_IDF, T_COLUMNS };
const XML_TABLE_COLUMN trail_columns[T_COLUMNS] = {
    {0, T_TYPE, 0, "genEquipPmTrailsEndPointPmType", nullptr, "pm_type"},
    {0, T_ID, 1, "genEquipPmTrailsEndPointId", nullptr, "trail_id"},
    {0, T_ENDPOINT, 0, "genEquipPmTrailsEndPointEPId", nullptr, "end_point"},
    {0, T_INTERVAL, 0, "genEquipPmTrailsEndPointInterval", nullptr, "interval"},
    {0, T_ES, 0, "genEquipPmTrailsEndPointES", nullptr, "ES"},
    {0, T_SES, 0, "genEquipPmTrailsEndPointSES", nullptr, "SES"},
    {0, T_UAS, 0, "genEquipPmTrailsEndPointUAS", nullptr, "UAS"},
    {0, T_BBE, 0, "genEquipPmTrailsEndPointBBE", nullptr, "BBE"},
    {0, T_SWITCHES, 0, "genEquipPmTrailsEndPointNoOfSwitches", nullptr, "ProtectedTrailUserData.NumOfSwitches"},
    {0, T_ACTIVE, 0, "genEquipPmTrailsEndPointActivePathCounts", nullptr, "ProtectedTrailUserData.ActivePathCount"},
    {0, T_IDF, 0, "genEquipPmTrailsEndPointIDF", nullptr, "idf"},
};
// The words of the record each counter column shows: ES, SES, BBE, UAS, protection switches,
// active path seconds.
constexpr int TRAIL_WORD[T_COLUMNS] = {0, 0, 0, 0, 0, 1, 3, 2, 4, 5, 0};
constexpr int ENDPOINTS = 4;

// One row set of the table.
struct TrailSet {
    int64_t type = 1;
    std::string id;
    int64_t endpoint = 1;
};

// The entity and parameter of a row set: false when the trail is not in the trail list.
bool trail_pm(const TrailSet &set, std::string *path, std::string *name)
{
    const int index = TRAILS_Trail_Id_To_Idx(set.id.c_str());
    *path = std::string(TRAILS_ENTITY_PATH) + "/trail-pm-group/trail-pm[" + num(index) + "]";
    const int64_t endpoint = set.endpoint >= 1 && set.endpoint <= ENDPOINTS ? set.endpoint : 1;
    *name = "trail-endpoint" + num(endpoint) + (set.type >= 3 && set.type <= 4 ? "-pm-24" : "-pm-15");
    return index > 0;
}

// The rows of a set: 0 and the entity and count, or -1 (the trail gone, the intervals not
// readable).
int trail_rows(const TrailSet &set, ENTITY_ID *id, int *count)
{
    std::string path, name;
    if (!trail_pm(set, &path, &name) || DM_EntityFind(path.c_str(), id) != OK)
        return -1;
    return XML_TABLE_GetPmIntervals(path.c_str(), name.c_str(), int(set.type), count) == 0 ? 0 : -1;
}

// A trail's first used endpoint after the given one (0: its first); 0 when none.
int64_t next_endpoint(const std::string &id, int64_t after)
{
    const int next = trails_pm_end_point_next(id.c_str(), int(after));
    return next > after && next <= ENDPOINTS ? next : 0;
}

// The next trail with a used endpoint after the id ("" for the first): false at the end.
bool next_trail(std::string *id, int64_t *endpoint)
{
    char next[TRAILS_TRAIL_ID_MAX_LEN + 1];
    for (int n = 0; n <= TRAILS_MAX_NUMBER_OF_TRAILS; n++) {
        std::memset(next, 0, sizeof next);
        if (trails_pm_next(id->empty() ? nullptr : id->c_str(), next) != 0)
            return false;
        next[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
        if (*id == next)
            return false;
        *id = next;
        if ((*endpoint = next_endpoint(*id, 0)) != 0)
            return true;
    }
    return false;
}

// The set after this one: the trail's next used endpoint, else the next trail's first, else
// the first trail's first of the next PM type. false when no trail has one.
bool next_trail_set(TrailSet *set)
{
    if (int64_t endpoint = next_endpoint(set->id, set->endpoint); endpoint != 0) {
        set->endpoint = endpoint;
        return true;
    }
    if (next_trail(&set->id, &set->endpoint))
        return true;
    set->id.clear();
    set->type = set->type % 4 + 1;
    return next_trail(&set->id, &set->endpoint);
}

// From a set on (or after it, with after), the first that has a row; its first row. 0 or -1.
int first_trail_row(TrailSet *set, bool after)
{
    for (int pass = 0; pass < 4 * (TRAILS_MAX_NUMBER_OF_TRAILS + 1) * ENDPOINTS; pass++) {
        if (after && !next_trail_set(set))
            return -1;
        after = true;
        ENTITY_ID id = 0;
        int count = 0;
        if (trail_rows(*set, &id, &count) != 0)
            return -1;
        if (count > 0)
            return 0;
    }
    return -1;
}

struct TrailIndex {
    TrailSet set;
    int64_t interval = 1;
};

// The index cells: 0, the cell check's result, -1 for a number cell that holds none, or
// TOO_LONG for a trail id longer than trail ids are.
constexpr int TOO_LONG = -2;
int read_trail_index(const XML_ROW *request, TrailIndex *index)
{
    int rc = XML_TABLE_CheckRowCells(request, trail_columns, 4);
    if (rc != 0)
        return rc;
    int64_t *numbers[4] = {&index->set.type, nullptr, &index->set.endpoint, &index->interval};
    for (int i = 0; i < 4; i++) {
        const XML_PARAM *cell = XML_TABLE_IndexParam(request, i);
        if (cell == nullptr)
            return -1;
        const char *text = cell->value != nullptr ? cell->value : "";
        if (numbers[i] == nullptr) {
            if (std::strlen(text) > size_t(TRAILS_TRAIL_ID_MAX_LEN))
                return TOO_LONG;
            index->set.id = text;
        } else if (XML_BRIDGE_Number(text, 10, numbers[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int trail_next_index(XML_ROW *request)
{
    XML_BRIDGE_Raised raised;
    TrailIndex index;
    int rc = read_trail_index(request, &index);
    if (rc == TOO_LONG)
        return -1;
    bool restart = rc != 0;
    TrailIndex next;
    if (!restart) {
        ENTITY_ID id = 0;
        int count = 0;
        if (trail_rows(index.set, &id, &count) != 0)
            return -1;
        restart = index.set.type < 1 || index.set.type > 4 || index.set.id.empty() || index.set.endpoint < 1 ||
                  index.set.endpoint > ENDPOINTS || index.interval < 1 || index.interval > count;
        if (!restart && index.interval < count) {
            next = {index.set, index.interval + 1};
        } else if (!restart) {
            next.set = index.set;
            if (first_trail_row(&next.set, true) != 0)
                return -1;
        }
    }
    if (restart) {
        next.set = {1, "", 0};
        if (!next_trail(&next.set.id, &next.set.endpoint) || first_trail_row(&next.set, false) != 0)
            return -1;
    }
    const std::string values[4] = {num(next.set.type), next.set.id, num(next.set.endpoint), num(next.interval)};
    for (int i = 0; i < 4; i++)
        if (XML_FAMILY_SetIndexCell(request, i, values[i].c_str()) != 0)
            return -1;
    return 0;
}

int trail_get_row(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    TrailIndex index;
    int rc = read_trail_index(request, &index);
    if (rc != 0)
        return rc == TOO_LONG ? -1 : rc;
    if (index.set.type < 1 || index.set.type > 4)
        return -1;
    ENTITY_ID id = 0;
    int count = 0;
    if (trail_rows(index.set, &id, &count) != 0 || index.interval < 1 || index.interval > count)
        return -1;
    std::string path, name;
    trail_pm(index.set, &path, &name);
    const PmInterval data(id, name.c_str(), engine_interval(index.set.type, index.interval));
    std::vector<std::optional<std::string>> cells = {num(index.set.type), index.set.id, num(index.set.endpoint),
                                                     num(index.interval)};
    for (int c = T_ES; c < T_IDF; c++) {
        std::optional<int64_t> v = data.word(TRAIL_WORD[c]);
        cells.push_back(v ? std::optional<std::string>(num(*v)) : std::nullopt);
    }
    std::optional<int64_t> idf = data.integrity();
    cells.push_back(idf ? std::optional<std::string>(num(*idf)) : std::nullopt);
    *reply = XML_BRIDGE_Row(trail_columns, cells);
    return *reply != nullptr ? 0 : -1;
}

}  // namespace

// Each table's operations over its member (in the order of build_members).
#define PM_TABLE(P, T)                                                                                           \
    int P##_NextIndex(XML_ROW *request) { return next_index(member(T), request); }                               \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(member(T), request, reply); }             \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply)                                                          \
    {                                                                                                            \
        const XML_FAMILY family = {P##_NextIndex, P##_GetRow, member(T).columns.data(), index_cells(member(T))}; \
        return XML_FAMILY_GetTable(family, request, reply);                                                      \
    }                                                                                                            \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply)                                                        \
    {                                                                                                            \
        const XML_FAMILY family = {P##_NextIndex, P##_GetRow, member(T).columns.data(), index_cells(member(T))}; \
        return XML_FAMILY_GetNextRow(family, request, reply);                                                    \
    }

PM_TABLE(XML_PM_CPU, 0)
PM_TABLE(XML_PM_MEM, 1)
PM_TABLE(XML_PM_RADIO_ETH, 2)
PM_TABLE(XML_PM_MRMC, 3)
PM_TABLE(XML_PM_MSE, 4)
PM_TABLE(XML_PM_XPI, 5)
PM_TABLE(XML_PM_SDH, 6)
PM_TABLE(XML_PM_TRAFFIC_AGG, 7)
PM_TABLE(XML_PM_TRAFFIC_SL, 8)
PM_TABLE(XML_PM_ETH_UTILIZATION, 9)
PM_TABLE(XML_PM_RADIO_TDM, 10)
PM_TABLE(XML_PM_TDM, 11)
PM_TABLE(XML_PM_PW, 12)
PM_TABLE(XML_PM_RADIO_ETM, 13)

int XML_PM_TRAILS_EP_NextIndex(XML_ROW *request) { return trail_next_index(request); }
int XML_PM_TRAILS_EP_GetRow(XML_ROW *request, XML_ROW **reply) { return trail_get_row(request, reply); }
int XML_PM_TRAILS_EP_GetTable(XML_ROW *request, XML_ROW **reply)
{
    const XML_FAMILY family = {XML_PM_TRAILS_EP_NextIndex, XML_PM_TRAILS_EP_GetRow, trail_columns, 4};
    return XML_FAMILY_GetTable(family, request, reply);
}
int XML_PM_TRAILS_EP_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    const XML_FAMILY family = {XML_PM_TRAILS_EP_NextIndex, XML_PM_TRAILS_EP_GetRow, trail_columns, 4};
    return XML_FAMILY_GetNextRow(family, request, reply);
}
