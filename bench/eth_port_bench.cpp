// One tick of the eight Ethernet ports' computes against sim-switchd (the switching daemons
// of the unit root, under their names), beside the same number of bare request round
// trips through the same client handle in the same run. The simulator's request log gives
// how many requests a tick costs: its own counter, and the figure per enabled copper port.
// The measured set-up is the published one: on the configured cold start (port 1 on its SFP)
// the five copper ports 3 to 7 enabled in the switch (3 and 4 by the benchmark, the others by
// the start), 15 requests a tick; a run that finds another fails rather than measure it.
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

constexpr int COPPER_ENABLED = 5;
constexpr size_t REQUESTS_PER_TICK = 15;

// Copper ports 3 and 4 enabled through their set hooks as an operator enables them, and the
// work the sets queued done, once.
bool set_up()
{
    static const bool ok = [] {
        ENTITY_ID bridge = 0;
        if (!bridge_bench_started() || DM_EntityFind("/interfaces/ethernet/bridge", &bridge) != 0)
            return false;
        int old = DM_SetPrivilege(4);
        bool done = true;
        for (int port : {3, 4})
            done = done &&
                   DM_IntSetByName(bridge_bench_ports()[size_t(port - 1)], "admin", 0, BRIDGE_ENABLE, DO_DEF) == 0;
        DM_SetPrivilege(old);
        for (ENTITY_ID id : bridge_bench_ports())
            done = done && DM_NotifySync(id) == 0;
        return done && DM_NotifySync(bridge) == 0;
    }();
    return ok;
}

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

// The set-up as counted once a program: every repetition of both benchmarks measures the same
// case (a repetition that stopped where another ran would end the program).
struct Counted {
    bool ready = false;
    int copper = 0;
    size_t per_tick = 0, most = 0;
};

const Counted &counted()
{
    static const Counted c = [] {
        Counted n;
        n.ready = set_up();
        if (n.ready)
            n.per_tick = requests_per_tick(&n.copper, &n.most);
        return n;
    }();
    return c;
}

// The requests of a tick in the published set-up, or 0 after the benchmark's error.
size_t published_requests(benchmark::State &state, int *copper, size_t *most)
{
    const Counted &c = counted();
    *copper = c.copper;
    *most = c.most;
    if (!c.ready) {
        state.SkipWithError("the engine did not start or ports 3 and 4 were not enabled");
        return 0;
    }
    if (c.copper != COPPER_ENABLED || c.per_tick != REQUESTS_PER_TICK) {
        std::string why = "not the published set-up: copper_enabled=" + std::to_string(c.copper) +
                          " requests=" + std::to_string(c.per_tick);
        state.SkipWithError(why.c_str());
        return 0;
    }
    return c.per_tick;
}

void BM_EightPortTick(benchmark::State &state)
{
    int copper = 0;
    size_t most = 0;
    size_t per_tick = published_requests(state, &copper, &most);
    if (per_tick == 0)
        return;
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
    int copper = 0;
    size_t most = 0;
    size_t per_tick = published_requests(state, &copper, &most);
    if (per_tick == 0)
        return;
    uint32_t flags = 0;
    for (auto _ : state)
        for (size_t i = 0; i < per_tick; ++i)
            benchmark::DoNotOptimize(smi_if_get_flags(azg, "eth1", &flags));
    state.counters["requests"] = double(per_tick);
}
BENCHMARK(BM_BareRequests)->Unit(benchmark::kMicrosecond);

}  // namespace
