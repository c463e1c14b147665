// One tick of the eight Ethernet ports' computes against sim-switchd (the switching daemons
// of the unit root, under their names), beside the same number of bare request round
// trips through the same client handle in the same run. The simulator's request log gives
// how many requests a tick costs: its own counter, and the figure per enabled copper port.
// Its own program: it starts the whole engine (DM_Init) with the bridge and its ports, and
// stand-ins of the mate unit and the networking settings; the engine's own tick is slowed
// so that only the benchmark runs the computes.
#include <benchmark/benchmark.h>

#include "Bridge/Bridge.h"
#include "Bridge/eth_port_internal.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string root;
std::vector<ENTITY_ID> ports;

int build(uint32_t)
{
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    static DM_INT_DESC prot = plain, ports_desc = plain;
    prot.def = 3;        // protection disabled
    ports_desc.def = 3;  // management ports as out of band takes them
    for (const char *t : {"platform", "interfaces", "management"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mate-idu", "mate-idu", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("mate-idu", "protection-admin", "", 1, 0, ALL_RW_LVL, &prot);
    DM_CreateIntParam("mate-idu", "protection-mode", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("networking", "networking", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("networking", "type", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("networking", "vlan", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("networking", "number-of-ports", "", 1, 0, ALL_RW_LVL, &ports_desc);
    ETHERNET_create_entity();
    BRIDGE_create_entity();
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0);
    int management = DM_CreateInstance("management", DM_ROOT_ID, 0);
    DM_CreateInstance("networking", ENTITY_ID(management), 0);
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    int ethernet = ETHERNET_create_instance(ENTITY_ID(interfaces));
    return BRIDGE_create_instance(ENTITY_ID(ethernet)) > 0 ? 0 : -1;
}

size_t switch_log_lines()
{
    std::ifstream in(root + "/sim/switchd.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// The unit root with the daemons and the shipped texts, the engine started, the bridge
// ready: once a program.
bool started()
{
    static const bool ok = [] {
        char tmpl[] = "/tmp/qomd-eth-port-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        root = tmpl;
        setenv("QOMD_ROOT", tmpl, 1);
        setenv("QOMD_TIME_SCALE", "999", 1);
        namespace fs = std::filesystem;
        fs::create_directories(root + "/usr/local/sbin");
        fs::create_directories(root + "/usr/local/etc");
        for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"})
            fs::create_hard_link(std::string(QOMD_BUILD_DIR) + "/sim/sim-switchd", root + "/usr/local/sbin/" + d);
        for (const char *f : {"alarms.xml", "errno.xml"})
            fs::copy_file(std::string(QOMD_SOURCE_DIR) + "/etc/usr/local/etc/" + f, root + "/usr/local/etc/" + f);
        std::atexit([] {
            BRIDGE_kill_ipi_daemons();
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON) != 0 || DM_Init(build, 0) != 0 || azg == nullptr)
            return false;
        if (HW_API_COMMON_set_bridge_ready_reg(1) != 0)
            return false;
        for (int p = 1; p <= 8; ++p) {
            char path[64];
            std::snprintf(path, sizeof path, "/interfaces/ethernet/bridge/eth-port[%d]", p);
            ENTITY_ID id = 0;
            if (DM_EntityFind(path, &id) != 0)
                return false;
            ports.push_back(id);
        }
        return true;
    }();
    return ok;
}

void tick()
{
    for (ENTITY_ID id : ports)
        ETH_PORT_compute(id);
}

// The switch requests one tick costs, how many ports are enabled and on copper, and the most
// requests one of those costs.
size_t requests_per_tick(int *copper_enabled, size_t *most_per_copper_port)
{
    tick();  // the first tick after start reads what later ones keep
    size_t before = switch_log_lines();
    tick();
    size_t n = switch_log_lines() - before;
    *copper_enabled = 0;
    *most_per_copper_port = 0;
    for (ENTITY_ID id : ports) {
        uint32_t admin = 0, connector = 0;
        if (DM_IntGetByName(id, "admin", 0, &admin, DO_MEM) != 0 || admin != BRIDGE_ENABLE ||
            DM_IntGetByName(id, "connector-type", 0, &connector, DO_MEM) != 0 || connector != CONNECTOR_RJ45)
            continue;
        ++*copper_enabled;
        size_t at = switch_log_lines();
        ETH_PORT_compute(id);
        *most_per_copper_port = std::max(*most_per_copper_port, switch_log_lines() - at);
    }
    return n;
}

void BM_EightPortTick(benchmark::State &state)
{
    if (!started()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int copper = 0;
    size_t most = 0;
    size_t per_tick = requests_per_tick(&copper, &most);
    for (auto _ : state)
        tick();
    state.counters["requests"] = double(per_tick);
    state.counters["copper_enabled"] = copper;
    state.counters["most_per_copper_port"] = double(most);
}
BENCHMARK(BM_EightPortTick)->Unit(benchmark::kMicrosecond);

// The reference: as many bare round trips (an interface's flags) as a tick sends.
void BM_BareRequests(benchmark::State &state)
{
    if (!started()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int copper = 0;
    size_t most = 0;
    size_t per_tick = requests_per_tick(&copper, &most);
    uint32_t flags = 0;
    for (auto _ : state)
        for (size_t i = 0; i < per_tick; ++i)
            benchmark::DoNotOptimize(smi_if_get_flags(azg, "eth1", &flags));
    state.counters["requests"] = double(per_tick);
}
BENCHMARK(BM_BareRequests)->Unit(benchmark::kMicrosecond);

}  // namespace
