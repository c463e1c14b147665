// The PM interval tables of one instance: each row one interval of a PM parameter (the
// running or a completed 15-minute or 24-hour interval), indexed by PM type, instance and
// interval; the walk goes interval by interval, then PM type by PM type (1, 2, 3, 4, 1 ...),
// passing over a type that has no interval yet. Read only.
#include "xml_app/xml_pm_tables.h"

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
// of a 64-bit counter starting at a word, or the integrity flag.
enum Cell { C_TYPE, C_INSTANCE, C_INTERVAL, C_WORD, C_LOW64, C_IDF };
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
    bool counts_96;  // a count of 1 is 96 rows (the CPU and memory tables)
    std::vector<XML_TABLE_COLUMN> columns;
    // Members with several instances: the one after an instance (0, or 1 after the last)
    // and whether the member takes an instance; the first is instance().
    int (*next_instance)(int32_t instance, int32_t *next) = nullptr;
    bool (*accepts)(int32_t instance) = nullptr;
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
    const XML_CELL *cell = request->cells;
    int64_t *fields[3] = {&index->type, m.has_instance ? &index->instance : &index->interval, &index->interval};
    for (int i = 0; i < index_cells(m); i++, cell = cell->next)
        if (XML_BRIDGE_Number(cell->params->value, 10, fields[i]) != 0)
            return -1;
    if (!m.has_instance)
        index->instance = m.instance();
    return 0;
}

const char *parameter(const PmMember &m, int64_t type) { return type <= 2 ? m.pm15 : m.pm24; }

// The rows of a PM type at the instance: 0 and the count, or -1 (the entity missing or hidden
// from the session, or its intervals not readable).
int row_count(const PmMember &m, int64_t type, int32_t instance, ENTITY_ID *id, int *count)
{
    const std::string path = m.path(instance);
    if (DM_EntityFind(path.c_str(), id) != OK || XML_IsBranchEmpty(*id) == 1)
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
    XML_CELL *cell = request->cells;
    for (int i = 0; i < index_cells(m); i++, cell = cell->next) {
        if (cell == nullptr || cell->params == nullptr)
            return -1;
        char *copy = strdup(num(values[i]).c_str());
        if (copy == nullptr)
            return -1;
        std::free(cell->params->value);
        cell->params->value = copy;
    }
    return 0;
}

bool accepted(const PmMember &m, int64_t instance)
{
    return m.accepts != nullptr ? m.accepts(int32_t(instance)) : instance == m.instance();
}

// The first row of the first row set with an interval after (type, after): the instances
// after it, then those of the next types (after 0: from the type's first instance).
int next_set(const PmMember &m, int64_t type, int32_t after, PmIndex *index)
{
    int32_t instance = after;
    for (int pass = 0; pass < 4 * (XML_PORT_LIST_PORTS + 2); pass++) {
        int32_t candidate = 0;
        if (instance == 0) {
            candidate = m.instance();
        } else if (m.next_instance == nullptr || m.next_instance(instance, &candidate) != 0) {
            type = type % 4 + 1;
            instance = 0;
            continue;
        }
        if (candidate == 0)
            return -1;
        ENTITY_ID id = 0;
        int count = 0;
        if (row_count(m, type, candidate, &id, &count) != 0)
            return -1;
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
    PmIndex next;
    if (rc != 0 || index.type < 1 || index.type > 4 || !accepted(m, index.instance)) {
        rc = next_set(m, 1, 0, &next);
    } else {
        ENTITY_ID id = 0;
        int count = 0;
        if (row_count(m, index.type, int32_t(index.instance), &id, &count) != 0)
            return -1;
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

int get_row(const PmMember &m, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    PmIndex index;
    int rc = read_index(m, request, &index);
    if (rc != 0)
        return rc;
    if (index.type < 1 || index.type > 4 || !accepted(m, index.instance) || index.interval == 0)
        return -1;
    ENTITY_ID id = 0;
    int count = 0;
    if (row_count(m, index.type, int32_t(index.instance), &id, &count) != 0 || index.interval < 1 ||
        index.interval > count)
        return -1;
    const char *name = parameter(m, index.type);
    const int k = int(index.type == 1 || index.type == 3 ? index.interval - 1 : index.interval);
    int size = 0;
    std::vector<uint8_t> record;
    bool read = false;
    uint32_t idf = 0;
    bool idf_read = false;
    {
        XML_BRIDGE_Raised raised;
        if (DM_GetParamSizeByName(id, name, &size) == OK && size > 0) {
            record.assign(size_t(size), 0);
            read = DM_PMGetByName(id, name, k, record.data()) == OK;
        }
        idf_read = DM_PMGetIDFByName(id, name, k, &idf) == OK;
    }
    auto word = [&](int w) -> std::optional<int64_t> {
        if (!read || size_t(4 * w + 4) > record.size())
            return std::nullopt;
        return int32_t(be_get32(record.data() + 4 * w));
    };
    std::vector<std::optional<std::string>> cells;
    for (const PmColumn &c : m.cells) {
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
            v = word(c.word);
            break;
        case C_LOW64:
            v = word(c.word + 1);
            break;
        case C_IDF:
            if (idf_read)
                v = idf != 0 ? 1 : 0;
            break;
        }
        cells.push_back(v ? std::optional<std::string>(num(*v)) : std::nullopt);
    }
    *reply = XML_BRIDGE_Row(m.columns.data(), cells);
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
