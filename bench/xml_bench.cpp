// The XML side's hot paths beside the engine's XML output of as many bytes: the escaping
// attribute writer on a 64 KB value, and the TABLE document of a 4,090-row VLAN table parsed
// and written; the module index built on a tree of 5,000 instances beside a bare walk of the
// tree, and 100 parameters read through their XML viewers beside 100 bare gets; the VLAN
// table's rows of 4,000 VLANs beside as many bare list reads, the menu walk beside as many
// bare integer reads as its conditions make, and the interfaces page of the tree's ports
// beside bare gets of as many cells; a 100-row window of the forwarding page over 8,000
// address-table entries beside a bare walk of the list; the pseudowire PM table of 64
// services beside bare reads of its records; the service OAM associations page of 64
// associations of two local and two remote MEPs each beside running its preparing commands
// alone. The thread has no client, so the output is gathered and dropped.
#include "bench_roots.h"
#include "engine/command.h"
#include "engine/entity_life.h"
#include "engine/param_list.h"
#include "engine/param_int.h"
#include "engine/param_pm.h"
#include "engine/pool.h"
#include "engine/vrex.h"
#include "Bridge/Service_OAM/Service_OAM.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_table.h"
#include "xml/xml_view.h"
#include "util/bytes.h"
#include "xml_app/xml_families.h"
#include "xml_app/xml_forwarding_pages.h"
#include "xml_app/xml_menu.h"
#include "xml_app/xml_pm_tables.h"
#include "xml_app/xml_oam_pages.h"
#include "xml_app/xml_if_pages.h"
#include "xml_app/xml_tm_pages.h"
#include "xml_entity/xml_interface.h"
#include "xml_entity/xml_report.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The engine's log lines and stores stay in a root of the program's own.
const std::string &program_root = bench_program_root("xml");

// 64 KB of text with an escaped byte (ampersand, quote, line feed) every 40 bytes and a
// two-byte UTF-8 character every 100.
std::string value_64k()
{
    std::string v;
    while (v.size() < 65536) {
        size_t i = v.size();
        v += i % 120 == 0 ? '&' : i % 120 == 40 ? '"' : i % 120 == 80 ? '\n' : char('a' + i % 26);
        if (i % 100 == 99)
            v += "\xC3\xA9";
    }
    v.resize(65536);
    return v;
}

std::string vlan_doc()
{
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?>\n<TABLE>";
    for (int vid = 1; vid <= 4090; vid++)
        doc += "<ROW><CELL><PARAM name='genEquipEthernetSwitchCfgVIDIndex' isnull='0'><![CDATA[" +
               std::to_string(vid) + "]]></PARAM></CELL><CELL><PARAM name='genEquipEthernetSwitchCfgVIDName' "
               "isnull='0'><![CDATA[vlan " + std::to_string(vid) + "]]></PARAM></CELL></ROW>";
    return doc + "</TABLE>";
}

// The engine's XML output of n bytes in pieces of 100, as a writer's runs come.
void write_bytes(benchmark::State &state, size_t n)
{
    std::string bytes(n, 'x');
    for (auto _ : state) {
        for (size_t at = 0; at < n; at += 100)
            DM_XMLWrite(bytes.data() + at, int(n - at < 100 ? n - at : 100));
        DM_SetThreadBufferLen(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

size_t escaped_size()
{
    static size_t n = [] {
        std::string out;
        XML_sprint_indexed_value(out, 0, value_64k().c_str());
        return out.size();
    }();
    return n;
}

void BM_XmlEscapeAttribute64K(benchmark::State &state)
{
    std::string v = value_64k();
    for (auto _ : state) {
        XML_print_attr_str("value", v.c_str());
        DM_SetThreadBufferLen(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(escaped_size()));
}
BENCHMARK(BM_XmlEscapeAttribute64K);

void BM_RefXMLWriteEscaped64K(benchmark::State &state) { write_bytes(state, escaped_size()); }
BENCHMARK(BM_RefXMLWriteEscaped64K);

void BM_XmlTableParse4090(benchmark::State &state)
{
    std::string doc = vlan_doc();
    for (auto _ : state) {
        XML_ROW *rows = nullptr;
        if (XML_TABLE_Parse(0, doc.c_str(), &rows) != 0)
            state.SkipWithError("parse failed");
        XML_ROW_FreeList(rows);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_XmlTableParse4090)->Unit(benchmark::kMillisecond);

void BM_XmlTableWrite4090(benchmark::State &state)
{
    std::string doc = vlan_doc();
    XML_ROW *rows = nullptr;
    XML_TABLE_Parse(0, doc.c_str(), &rows);
    size_t n = 0;
    for (auto _ : state) {
        char *text = nullptr;
        if (XML_TABLE_Write(1, rows, &text) != 0)
            state.SkipWithError("write failed");
        n = text != nullptr ? std::string(text).size() : 0;
        std::free(text);
    }
    XML_ROW_FreeList(rows);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_XmlTableWrite4090)->Unit(benchmark::kMillisecond);

void BM_RefXMLWriteTable4090(benchmark::State &state) { write_bytes(state, vlan_doc().size()); }
BENCHMARK(BM_RefXMLWriteTable4090);

// A tree of 5,000 instances under the root: 40 nodes, each with 24 Ethernet ports (their
// "interface-index" set) and the rest of the pool as leaves under the nodes.
const DM_INT_DESC number_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
std::vector<std::string> port_paths, all_port_paths;
constexpr int VLANS = 4000;
constexpr int VLAN_RECORD = 210;  // the bridge's record: id (big-endian) at 0, name at 4
ENTITY_ID bridge = 0;

int vlan_compare(const void *a, const void *b)
{
    uint32_t x = be_get32(static_cast<const uint8_t *>(a)), y = be_get32(static_cast<const uint8_t *>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}
const DM_LIST_DESC vlan_list_desc = {vlan_compare, LIST_FULL_GROW, 0};
// The list is the bench's own: the refresh has nothing to read again.
int update_vlan_list(uint32_t, int, char **) { return OK; }

// The address table: MAC text (20 at 0), VLAN at 20, ports text at 28, static flag at 128.
constexpr int ATU_RECORD = 132, ATU_ENTRIES = 8000;
int atu_compare(const void *a, const void *b)
{
    return std::strncmp(static_cast<const char *>(a), static_cast<const char *>(b), 20);
}
const DM_LIST_DESC atu_list_desc = {atu_compare, LIST_FULL_GROW, 0};

// The bridge with its VLAN list, and the instances and values the menu's conditions read
// first: a stand-alone unit (hardware mode 0), a radio up, the managed switch.
void init_bridge_and_platform()
{
    const char *const types[] = {"interfaces", "ethernet", "bridge", "platform", "idc-board", "radio"};
    for (const char *t : types)
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateListParam("bridge", "vlan-db-list", "VLANs", VLAN_RECORD, 4094, ALL_RW_LVL, 0, &vlan_list_desc);
    CMD_AddEntityCommand("bridge", "update-vlan-list", "Prepare VLAN list", ALL_RW_LVL, 0, update_vlan_list, nullptr);
    DM_CreateListParam("bridge", "forwarding-table-list", "MACs", ATU_RECORD, ATU_ENTRIES, ALL_RW_LVL, 0,
                       &atu_list_desc);
    CMD_AddEntityCommand("bridge", "update-forwarding-table-list", "Prepare the forwarding table", ALL_RW_LVL, 0,
                         update_vlan_list, nullptr);
    const char *const ints[][2] = {{"bridge", "current-ethernet-application"}, {"bridge", "stp-protocol"},
                                   {"idc-board", "hw-mode"}, {"idc-board", "xc-role"},
                                   {"radio", "radio-if-interface-operational-status"}};
    for (const auto &i : ints)
        DM_CreateIntParam(i[0], i[1], i[1], 1, 0, ALL_RW_LVL, &number_desc);
    sCMD_Init();
}
void make_bridge_and_platform()
{
    ENTITY_ID interfaces = ENTITY_ID(DM_CreateInstance("interfaces", 0, 0));
    ENTITY_ID ethernet = ENTITY_ID(DM_CreateInstance("ethernet", interfaces, 0));
    bridge = ENTITY_ID(DM_CreateInstance("bridge", ethernet, 0));
    ENTITY_ID platform = ENTITY_ID(DM_CreateInstance("platform", 0, 0));
    DM_CreateInstance("idc-board", platform, 0);
    ENTITY_ID radio = ENTITY_ID(DM_CreateInstance("radio", 0, 0));
    DM_IntSetByName(bridge, "current-ethernet-application", 1, 2, 0);
    DM_IntSetByName(bridge, "stp-protocol", 1, 2, 0);
    DM_IntSetByName(radio, "radio-if-interface-operational-status", 1, 1, 0);
    uint8_t rec[VLAN_RECORD] = {};
    for (int v = 1; v <= VLANS; v++) {
        be_put32(rec, uint32_t(v));
        std::snprintf(reinterpret_cast<char *>(rec + 4), 20, "vlan %d", v);
        DM_ListAddByName(bridge, "vlan-db-list", rec);
    }
    uint8_t atu[ATU_RECORD] = {};
    for (int i = 0; i < ATU_ENTRIES; i++) {
        std::snprintf(reinterpret_cast<char *>(atu), 20, "00:10:94:00:%02x:%02x", i / 256, i % 256);
        be_put32(atu + 20, 5);
        std::snprintf(reinterpret_cast<char *>(atu + 28), 100, "Eth%d ", i % 8 + 1);
        DM_ListAddByName(bridge, "forwarding-table-list", atu);
    }
}

// The entities and parameters the inventory report reads, and the unit's address and date:
// every element of their paths an entity type (made once), each parameter an integer.
std::vector<std::pair<std::string, std::string>> inventory_params()
{
    std::vector<std::pair<std::string, std::string>> out = {
        {"/management/networking/ip-address", "ip-address"},
        {"/management/mng-services/time-service", "time-and-date"}};
    int count = 0;
    const XML_REPORT_PARAM *rows = XML_INTERFACE_InventoryRows(&count);
    for (int i = 0; i < count; i++)
        if (rows[i].param != nullptr)
            out.emplace_back(rows[i].path, rows[i].param);
    return out;
}

// The path's elements as (type, instance number).
std::vector<std::pair<std::string, int>> path_elements(const std::string &path)
{
    std::vector<std::pair<std::string, int>> out;
    size_t at = path[0] == '/' ? 1 : 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        std::string e = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t bracket = e.find('[');
        out.emplace_back(e.substr(0, bracket), bracket == std::string::npos ? 0 : std::atoi(e.c_str() + bracket + 1));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

std::vector<std::string> inventory_paths;

void init_inventory_types()
{
    std::set<std::string> types = {"interfaces", "ethernet", "bridge", "platform", "idc-board", "radio", "eth-port"};
    for (const auto &[path, param] : inventory_params()) {
        std::string last;
        for (const auto &[type, n] : path_elements(path)) {
            if (types.insert(type).second)
                DM_CreateEntity(strdup(type.c_str()), "inventory bench", nullptr, nullptr, nullptr, nullptr, nullptr);
            last = type;
        }
        if (sDM_GetParamBase(last.c_str(), param.c_str()) == nullptr)
            DM_CreateIntParam(strdup(last.c_str()), strdup(param.c_str()), "inventory", 1, 0, ALL_RW_LVL,
                              &number_desc);
    }
}

void make_inventory()
{
    for (const auto &[path, param] : inventory_params()) {
        ENTITY_ID parent = 0;
        std::string at;
        for (const auto &[type, n] : path_elements(path)) {
            at += "/" + type + (n != 0 ? "[" + std::to_string(n) + "]" : "");
            ENTITY_ID id = 0;
            if (DM_EntityFind(at.c_str(), &id) != OK)
                id = ENTITY_ID(DM_CreateInstance(type.c_str(), parent, n));
            parent = id;
        }
        inventory_paths.push_back(at + "/" + param);
    }
}

// The traffic manager's VLAN-to-service and service name tables, as "ETM_VLAN_SERVICE_TBL"
// reads them: every VLAN mapped to a service that has a name.
constexpr int TM_VLANS = 4090, TM_SERVICES = 256;
const char *const VLAN_SERVICE = "class-vlan-to-serviceid-table-serviceid";
const char *const SERVICE_NAME = "class-hier2-qos-by-serviceid-table-name";
const DM_BUFFER_DESC service_name_desc = {33, nullptr, nullptr, nullptr, "service", 0, nullptr};
ENTITY_ID tm = 0;
// The Ethernet modules the index finds: the 960 ports of the nodes and the bridge's port 8,
// which holds the traffic manager.
constexpr int INDEXED_PORTS = 961;

void init_tm_type()
{
    DM_CreateEntity("enhanced-tm", "enhanced-tm", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("enhanced-tm", VLAN_SERVICE, "service", TM_VLANS, 0, ALL_RW_LVL, &number_desc);
    DM_CreateParam("enhanced-tm", SERVICE_NAME, "name", TM_SERVICES, 0, ALL_RW_LVL, &service_name_desc);
    DM_AddViewerFunc("enhanced-tm", SERVICE_NAME, DM_BufferStringViewer);
}
void make_tm()
{
    ENTITY_ID port = ENTITY_ID(DM_CreateInstance("eth-port", bridge, 8));
    tm = ENTITY_ID(DM_CreateInstance("enhanced-tm", port, 0));
    for (int v = 1; v <= TM_VLANS; v++)
        DM_IntSetByName(tm, VLAN_SERVICE, v, uint32_t(v % TM_SERVICES), 0);
}

// The pseudowire table of the card: 64 services in use, each interval of "pw-pm-15" a record
// of 11,520 bytes, 96 of them completed.
constexpr int PW_SERVICES = 64, PW_RECORD = 11520, PW_INTERVALS = 96;
const DM_PM_DESC pw_pm_desc = {PW_RECORD, PW_INTERVALS, 900, nullptr, nullptr, nullptr, 0};
ENTITY_ID pws = 0;
void init_pws_type()
{
    DM_CreateEntity("pwc", "pwc", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("pws", "pws", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("pws", "pw-id", "id", PW_SERVICES, 0, ALL_RW_LVL, &number_desc);
    DM_CreatePMParam("pws", "pw-pm-15", "15 minutes", RO_LVL, &pw_pm_desc);
    DM_CreatePMParam("pws", "pw-pm-24", "24 hours", RO_LVL, &pw_pm_desc);
}
void make_pws(ENTITY_ID interfaces)
{
    ENTITY_ID pwc = ENTITY_ID(DM_CreateInstance("pwc", interfaces, 0));
    pws = ENTITY_ID(DM_CreateInstance("pws", pwc, 0));
    for (int s = 1; s <= PW_SERVICES; s++)
        DM_IntSetByName(pws, "pw-id", s, uint32_t(s), 0);
    std::vector<uint8_t> record(PW_RECORD);
    for (int k = 1; k <= PW_INTERVALS; k++) {
        for (int w = 0; w < PW_RECORD / 4; w++)
            be_put32(record.data() + 4 * w, uint32_t(k + w));
        DM_PMSetByName(pws, "pw-pm-15", record.data());
        DM_PMPushByName(pws, "pw-pm-15");
    }
}
void init_soam_type();
void make_soam();

void init_tree()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    DM_SetCmdXmlHook(XML_view_default);
    sDM_InitEntityTables();
    sDM_InitObjPool();
    sDM_InitSessionPool();
    sDM_CreateRoot();
    for (const char *t : {"node", "eth-port", "leaf"}) {
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateIntParam(t, "speed", "speed", 1, 0, ALL_RW_LVL, &number_desc);
    }
    DM_CreateIntParam("eth-port", "interface-index", "index", 1, 0, ALL_RW_LVL, &number_desc);
    init_bridge_and_platform();
    init_inventory_types();
    init_tm_type();
    init_pws_type();
    init_soam_type();
    DM_SetSessionPrivilege(2);
    DM_SetPrivilege(4);
    make_bridge_and_platform();
    make_inventory();
    make_tm();
    ENTITY_ID interfaces = 0;
    DM_EntityFind("/interfaces", &interfaces);
    make_pws(interfaces);
    make_soam();
    XML_MENU_Build();
    std::vector<ENTITY_ID> nodes;
    int made = 0;
    for (int n = 1; n <= 40; n++, made++) {
        ENTITY_ID node = ENTITY_ID(DM_CreateInstance("node", 0, n));
        nodes.push_back(node);
        for (int p = 1; p <= 24; p++, made++) {
            ENTITY_ID port = ENTITY_ID(DM_CreateInstance("eth-port", node, p));
            DM_IntSetByName(port, "interface-index", 1, uint32_t(5000 + made), 0);
            all_port_paths.push_back("/node[" + std::to_string(n) + "]/eth-port[" + std::to_string(p) + "]/speed");
            if (port_paths.size() < 100)
                port_paths.push_back("/node[" + std::to_string(n) + "]/eth-port[" + std::to_string(p) + "]/speed");
        }
    }
    for (int n = 0; made < DM_OBJ_POOL_SIZE - 1; n++, made++)
        DM_CreateInstance("leaf", nodes[size_t(n) % nodes.size()], n / int(nodes.size()) + 1);
}

// The NMS inventory report: the module index rebuilt, the 83 rows read and the document
// written whole to its file, beside bare reads of the same parameters.
void BM_XmlWriteInventory(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(XML_INTERFACE_write_inv(nullptr));
}
BENCHMARK(BM_XmlWriteInventory)->Unit(benchmark::kMillisecond);

void BM_RefGetInventory(benchmark::State &state)
{
    init_tree();
    char value[256];
    for (auto _ : state)
        for (const std::string &path : inventory_paths)
            benchmark::DoNotOptimize(DM_GetParam(path.c_str(), int(sizeof value), value, 0));
}
BENCHMARK(BM_RefGetInventory)->Unit(benchmark::kMillisecond);

void BM_ModuleIndexBuild5000(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        MODULE_INDEX_Build();
    int count = 0;
    MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count);
    if (count != INDEXED_PORTS)
        state.SkipWithError(("the ports were not all indexed: " + std::to_string(count)).c_str());
}
BENCHMARK(BM_ModuleIndexBuild5000)->Unit(benchmark::kMillisecond);

int visit(ENTITY_ID id)
{
    benchmark::DoNotOptimize(id);
    return 0;
}

void BM_RefWalkTree5000(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        DM_WalkTree(DM_ROOT_ID, visit);
}
BENCHMARK(BM_RefWalkTree5000)->Unit(benchmark::kMillisecond);

void BM_XmlParam100(benchmark::State &state)
{
    init_tree();
    for (auto _ : state) {
        for (const std::string &path : port_paths)
            XML_get_param(path.c_str());
        DM_SetThreadBufferLen(0);
    }
}
BENCHMARK(BM_XmlParam100);

void BM_RefGetParam100(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        for (const std::string &path : port_paths) {
            char text[50];
            DM_GetParam(path.c_str(), sizeof text, text, 0);
            benchmark::DoNotOptimize(text);
        }
}
BENCHMARK(BM_RefGetParam100);

// ".xmlgettable" of the VLAN table from its first row: the whole table walked as the back
// end's request runs it (next-index and get-row for each VLAN, a reply row each).
void BM_XmlVlanTable4000(benchmark::State &state)
{
    init_tree();
    XML_ROW *request = nullptr;
    XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='genEquipEthernetSwitchCfgVIDIndex' isnull='1'></PARAM></CELL>"
                       "</ROW></TABLE>", &request);
    size_t rows = 0;
    for (auto _ : state) {
        XML_ROW *reply = nullptr;
        XML_VLAN_GetTable(request, &reply);
        rows = 0;
        for (XML_ROW *r = reply; r != nullptr; r = r->next)
            rows++;
        XML_ROW_FreeList(reply);
    }
    XML_ROW_FreeList(request);
    if (rows != VLANS)
        state.SkipWithError("the table was not walked whole");
}
BENCHMARK(BM_XmlVlanTable4000)->Unit(benchmark::kMillisecond);

void BM_RefListGet4000(benchmark::State &state)
{
    init_tree();
    uint8_t rec[VLAN_RECORD];
    for (auto _ : state)
        for (int position = 0; position < VLANS; position++) {
            DM_ListGetByName(bridge, "vlan-db-list", position, rec);
            benchmark::DoNotOptimize(rec);
        }
}
BENCHMARK(BM_RefListGet4000)->Unit(benchmark::kMillisecond);

// The full paths of the integer reads made while recording (the program links DM_IntGet
// wrapped, see CMakeLists.txt): a menu walk's conditions, replayed by the reference.
bool recording = false;
std::vector<std::string> recorded;

// "-menu": the conditions and generators of the whole tree on this tree, without modules.
void BM_XmlMenuWalk(benchmark::State &state)
{
    init_tree();
    MODULE_INDEX_Clear();
    for (auto _ : state) {
        XML_print_menu();
        DM_SetThreadBufferLen(0);
    }
}
BENCHMARK(BM_XmlMenuWalk);

void BM_RefIntGetMenu(benchmark::State &state)
{
    init_tree();
    MODULE_INDEX_Clear();
    recorded.clear();
    recording = true;
    XML_print_menu();
    recording = false;
    DM_SetThreadBufferLen(0);
    for (auto _ : state)
        for (const std::string &path : recorded) {
            uint32_t v = 0;
            DM_IntGet(path.c_str(), &v, 0);
            benchmark::DoNotOptimize(v);
        }
    state.counters["reads"] = double(recorded.size());
}
BENCHMARK(BM_RefIntGetMenu);

// "INTERFACES_X_TABLE" of the 960 ports, the module index rebuilt first as the back ends'
// page requests have it, beside as many bare reads as the page has cells (19 a port).
void BM_XmlInterfacesXTable960(benchmark::State &state)
{
    init_tree();
    XML_TABLE_REQUEST request = {0, 0, 0, "INTERFACES_X_TABLE", 0};
    for (auto _ : state) {
        MODULE_INDEX_Build();
        VIEW_interfaces_x_table(&request);
        DM_SetThreadBufferLen(0);
    }
    int count = 0;
    MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count);
    if (count != INDEXED_PORTS)
        state.SkipWithError(("the ports were not all indexed: " + std::to_string(count)).c_str());
}
BENCHMARK(BM_XmlInterfacesXTable960)->Unit(benchmark::kMillisecond);

void BM_RefGetParam960x19(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        for (int column = 0; column < 19; column++)
            for (const std::string &path : all_port_paths) {
                char text[50];
                DM_GetParam(path.c_str(), sizeof text, text, 0);
                benchmark::DoNotOptimize(text);
            }
}
BENCHMARK(BM_RefGetParam960x19)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// "VLAN_MAC_TABLE" of VLAN 5 with the window 0..99 of its 8,000 entries: the whole list is
// walked to count them.
void BM_XmlVlanMacTable8000(benchmark::State &state)
{
    init_tree();
    XML_TABLE_REQUEST request = {0, 99, 5, "VLAN_MAC_TABLE", 0};
    int rc = 0;
    for (auto _ : state) {
        rc = VIEW_vlan_mac_table(&request);
        DM_SetThreadBufferLen(0);
    }
    if (rc != 0)
        state.SkipWithError("the page was not written");
}
BENCHMARK(BM_XmlVlanMacTable8000)->Unit(benchmark::kMillisecond);

void BM_RefWalkList8000(benchmark::State &state)
{
    init_tree();
    uint8_t rec[ATU_RECORD];
    for (auto _ : state) {
        DM_LIST_CURSOR *cursor = nullptr;
        int n = 0;
        for (int rc = DM_ListFirstByName(bridge, "forwarding-table-list", rec, &cursor); rc == 1;
             rc = DM_ListNext(cursor, rec))
            n++;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RefWalkList8000)->Unit(benchmark::kMillisecond);

// "ETM_VLAN_SERVICE_TBL" whole (two reads a VLAN: its service and the service's name),
// beside as many bare reads.
void BM_XmlVlanServiceTable4090(benchmark::State &state)
{
    init_tree();
    XML_TABLE_REQUEST request = {0, 0, 0, "ETM_VLAN_SERVICE_TBL", 0};
    int rc = 0;
    for (auto _ : state) {
        rc = VIEW_etm_vlan_service_table(&request);
        DM_SetThreadBufferLen(0);
    }
    if (rc != 0)
        state.SkipWithError("the traffic manager was not found");
}
BENCHMARK(BM_XmlVlanServiceTable4090)->Unit(benchmark::kMillisecond);

void BM_RefGetParamByName8180(benchmark::State &state)
{
    init_tree();
    for (auto _ : state)
        for (int v = 1; v <= TM_VLANS; v++) {
            char text[50];
            DM_GetParamByName(tm, VLAN_SERVICE, v, sizeof text - 1, text, 0);
            DM_GetParamByName(tm, SERVICE_NAME, v % TM_SERVICES + 1, sizeof text - 1, text, 0);
            benchmark::DoNotOptimize(text);
        }
}
BENCHMARK(BM_RefGetParamByName8180)->Unit(benchmark::kMillisecond);

// ".xmlgettable" of the pseudowire PM table from a request without index: for each of the
// 64 services the running interval, the 96 completed ones and the running day, each row a
// copy of the interval's whole record; beside as many bare reads of the records.
constexpr int PW_ROWS = PW_SERVICES * (1 + PW_INTERVALS + 1);
void BM_XmlPwPmTable(benchmark::State &state)
{
    init_tree();
    XML_ROW *request = nullptr;
    XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='genEquipPmPWPmType' isnull='1'></PARAM></CELL>"
                       "<CELL><PARAM name='genEquipPmPWId' isnull='1'></PARAM></CELL>"
                       "<CELL><PARAM name='genEquipPmPWInterval' isnull='1'></PARAM></CELL></ROW></TABLE>",
                    &request);
    size_t rows = 0;
    for (auto _ : state) {
        XML_ROW *reply = nullptr;
        XML_PM_PW_GetTable(request, &reply);
        rows = 0;
        for (XML_ROW *r = reply; r != nullptr; r = r->next)
            rows++;
        XML_ROW_FreeList(reply);
    }
    XML_ROW_FreeList(request);
    if (rows != PW_ROWS)
        state.SkipWithError(("the table was not walked whole: " + std::to_string(rows) + " rows").c_str());
}
BENCHMARK(BM_XmlPwPmTable)->Unit(benchmark::kMillisecond);

void BM_RefPMGet6272(benchmark::State &state)
{
    init_tree();
    std::vector<uint8_t> record(PW_RECORD);
    for (auto _ : state)
        for (int r = 0; r < PW_ROWS; r++) {
            DM_PMGetByName(pws, "pw-pm-15", r % (PW_INTERVALS + 1), record.data());
            benchmark::DoNotOptimize(record.data());
        }
}
BENCHMARK(BM_RefPMGet6272)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The bridge's service OAM as the associations page reads it: 64 associations, each with
// two local and two remote MEPs. Its preparing commands refill the lists they stand for, as
// the entity's own do.
constexpr int ASSOCIATIONS = 64, MEPS = 2, MAID_SIZE = 68;
ENTITY_ID soam = 0;
const DM_LIST_DESC soam_list_desc = {nullptr, LIST_FULL_GROW, 0};

// The association of a preparing command's words ('MD' VLAN): its number.
int association_of(int argc, char **argv)
{
    return argc > 2 ? int(std::strtoul(argv[2], nullptr, 10)) % ASSOCIATIONS : 0;
}
int prepare_maid_list(uint32_t, int, char **)
{
    DM_ListEraseByName(soam, "maid-list");
    uint8_t rec[MAID_SIZE] = {};
    for (int a = 0; a < ASSOCIATIONS; a++) {
        std::snprintf(reinterpret_cast<char *>(rec), SOAM_NAME_SIZE, "MD%d", a % 8);
        std::snprintf(reinterpret_cast<char *>(rec + 21), SOAM_NAME_SIZE, "MA%d", a);
        rec[42] = uint8_t(a % 8);
        uint32_t vlan = uint32_t(100 + a);
        std::memcpy(rec + 44, &vlan, sizeof vlan);
        rec[65] = 4;
        rec[66] = 1;
        rec[67] = 1;
        DM_ListAddByName(soam, "maid-list", rec);
    }
    return OK;
}
int prepare_mep_list(uint32_t, int argc, char **argv)
{
    DM_ListEraseByName(soam, "local-meps-list");
    for (int m = 0; m < MEPS; m++) {
        local_mep_elem e{};
        e.mep_id = uint32_t(association_of(argc, argv) * MEPS + m + 1);
        e.port = uint8_t(m + 3);
        e.mac[5] = uint8_t(m + 1);
        DM_ListAddByName(soam, "local-meps-list", &e);
    }
    return OK;
}
int prepare_rmep_list(uint32_t, int argc, char **argv)
{
    DM_ListEraseByName(soam, "remote-meps-list");
    for (int m = 0; m < MEPS; m++) {
        remote_mep_elem e{};
        e.mep_id = uint32_t(1000 + association_of(argc, argv) * MEPS + m);
        e.oper_status = 1;
        e.actual_mac[5] = uint8_t(m + 1);
        DM_ListAddByName(soam, "remote-meps-list", &e);
    }
    return OK;
}

void init_soam_type()
{
    DM_CreateEntity("service-oam", "service-oam", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateListParam("service-oam", "maid-list", "MAID list", MAID_SIZE, 256, ALL_RW_LVL, 0, &soam_list_desc);
    DM_CreateListParam("service-oam", "local-meps-list", "Local MEPs", int(sizeof(local_mep_elem)), 256, ALL_RW_LVL, 0,
                       &soam_list_desc);
    DM_CreateListParam("service-oam", "remote-meps-list", "Remote MEPs", int(sizeof(remote_mep_elem)), 256,
                       ALL_RW_LVL, 0, &soam_list_desc);
    CMD_AddEntityCommand("service-oam", "prepare-maid-list", "Prepare MAID list", ALL_RW_LVL, 0, prepare_maid_list,
                         nullptr);
    CMD_AddEntityCommand("service-oam", "prepare-mep-list", "Prepare MEP list", ALL_RW_LVL, 0, prepare_mep_list,
                         nullptr);
    CMD_AddEntityCommand("service-oam", "prepare-rmep-list", "Prepare RMEP list", ALL_RW_LVL, 0, prepare_rmep_list,
                         nullptr);
}
void make_soam() { soam = ENTITY_ID(DM_CreateInstance("service-oam", bridge, 0)); }

void init_soam() { init_tree(); }

const char *const SOAM_PATH = "/interfaces/ethernet/bridge/service-oam/";

// The whole page: the associations' list prepared, then each association's local and
// remote MEP lists prepared and written in its row.
void BM_XmlMaidTable64(benchmark::State &state)
{
    init_soam();
    XML_TABLE_REQUEST request = {0, ASSOCIATIONS - 1, 0, "MAID_TABLE", 0};
    int rc = 0;
    for (auto _ : state) {
        rc = VIEW_maid_table(&request);
        DM_SetThreadBufferLen(0);
    }
    uint8_t rec[MAID_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    int n = 0;
    for (int more = DM_ListFirstByName(soam, "maid-list", rec, &cursor); more == 1; more = DM_ListNext(cursor, rec))
        n++;
    if (rc != 0 || n != ASSOCIATIONS)
        state.SkipWithError("the page was not written");
}
BENCHMARK(BM_XmlMaidTable64)->Unit(benchmark::kMillisecond);

// Its preparing commands alone: one for the associations, two for each association.
void BM_RefPrepareMaid64(benchmark::State &state)
{
    init_soam();
    const std::string maid = std::string(SOAM_PATH) + "prepare-maid-list", mep = std::string(SOAM_PATH) + "prepare-mep-list",
                      rmep = std::string(SOAM_PATH) + "prepare-rmep-list";
    for (auto _ : state) {
        XML_HANDLER_ExecCmd(maid.c_str(), "", 0);
        for (int a = 0; a < ASSOCIATIONS; a++) {
            std::string words = "'MD" + std::to_string(a % 8) + "' " + std::to_string(a);
            XML_HANDLER_ExecCmd(mep.c_str(), ("prepare-mep-list " + words).c_str(), 0);
            XML_HANDLER_ExecCmd(rmep.c_str(), ("prepare-rmep-list " + words).c_str(), 0);
        }
    }
}
BENCHMARK(BM_RefPrepareMaid64)->Unit(benchmark::kMillisecond);

}  // namespace

extern "C" int __real__Z9DM_IntGetPKcPjj(const char *path, uint32_t *value, uint32_t flags);
extern "C" int __wrap__Z9DM_IntGetPKcPjj(const char *path, uint32_t *value, uint32_t flags)
{
    if (recording && path != nullptr)
        recorded.emplace_back(path);
    return __real__Z9DM_IntGetPKcPjj(path, value, flags);
}
