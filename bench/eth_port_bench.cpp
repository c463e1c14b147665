// One tick of the eight Ethernet ports' computes against sim-switchd (the switching daemons
// of the unit root, under their names), beside the same number of bare request round
// trips through the same client handle in the same run. The simulator's request log gives
// how many requests a tick costs: its own counter, and the figure per enabled copper port.
// Its own program: the bridge in an engine of its own (bridge_bench_engine.h).
#include <benchmark/benchmark.h>

#include "bridge_bench_engine.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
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

void tick()
{
    for (ENTITY_ID id : bridge_bench_ports())
        ETH_PORT_compute(id);
}

// The switch requests one tick costs, how many ports are enabled and on copper, and the most
// requests one of those costs.
size_t requests_per_tick(int *copper_enabled, size_t *most_per_copper_port)
{
    tick();  // the first tick after start reads what later ones keep
    size_t before = bridge_bench_switch_requests();
    tick();
    size_t n = bridge_bench_switch_requests() - before;
    *copper_enabled = 0;
    *most_per_copper_port = 0;
    for (ENTITY_ID id : bridge_bench_ports()) {
        uint32_t admin = 0, connector = 0;
        if (DM_IntGetByName(id, "admin", 0, &admin, DO_MEM) != 0 || admin != BRIDGE_ENABLE ||
            DM_IntGetByName(id, "connector-type", 0, &connector, DO_MEM) != 0 || connector != CONNECTOR_RJ45)
            continue;
        ++*copper_enabled;
        size_t at = bridge_bench_switch_requests();
        ETH_PORT_compute(id);
        *most_per_copper_port = std::max(*most_per_copper_port, bridge_bench_switch_requests() - at);
    }
    return n;
}

void BM_EightPortTick(benchmark::State &state)
{
    if (!bridge_bench_started()) {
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
    if (!bridge_bench_started()) {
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
