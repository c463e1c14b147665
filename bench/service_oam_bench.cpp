// One Compute of the service OAM module with 256 local and 256 remote MEPs in the switching
// daemons (every slot of both maps used), beside 32 bare round trips of the remote MEP request
// the poll sends, through the same client handle to the same simulator in the same run. The
// figure to watch is the ratio of the two (target: within 1.5).
// Its own program: the bridge in an engine of its own (bridge_bench_engine.h), whose switching
// daemons start from a configuration of one domain on level 3 with 256 associations (VLANs 100
// to 355), a local MEP and a configured remote MEP in each.
#include <benchmark/benchmark.h>

#include "bridge_bench_engine.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"

#include <cstdio>
#include <string>

namespace {

constexpr int MEPS = 256, FIRST_VLAN = 100, LEVEL = 3, FIRST_REMOTE = 1001, POLL = 32;

std::string switch_config()
{
    std::string t = "! switch configuration\nbridge 1 type 3 topology 0\n";
    for (int i = 0; i < MEPS; ++i)
        t += "vlan " + std::to_string(FIRST_VLAN + i) + " state 2 type 0\n";
    t += "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\n";
    t += "cfm domain MD1 " + std::to_string(LEVEL) + "\n";
    for (int i = 0; i < MEPS; ++i) {
        const std::string ma = "MA" + std::to_string(i + 1), vlan = std::to_string(FIRST_VLAN + i);
        t += "cfm ma MD1 " + ma + " " + vlan + " 4 1\n";
        t += "cfm mep " + std::to_string(i + 1) + " MD1 " + ma + " eth3 up\n";
        t += "cfm rmep " + std::to_string(FIRST_REMOTE + i) + " MD1 " + vlan + " state=3 rx-interval=4\n";
    }
    return t + "!\nend\n";
}

int list_size(const char *list)
{
    int n = -1, old = DM_SetPrivilege(4);
    if (DM_ListGetNumberOfItemsByName(SERVICE_OAM_get_id(), list, &n) != 0)
        n = -1;
    DM_SetPrivilege(old);
    return n;
}

// The engine up with every MEP in the module's lists.
bool started()
{
    static const bool ok = [] {
        bridge_bench_switch_config(switch_config());
        if (!bridge_bench_started() || azg == nullptr)
            return false;
        const int local = list_size("global-local-meps-list"), remote = list_size("global-remote-meps-list");
        if (local != MEPS || remote != MEPS) {
            std::fprintf(stderr, "service OAM lists %d local and %d remote MEPs, not %d\n", local, remote, MEPS);
            return false;
        }
        return true;
    }();
    return ok;
}

void BM_ServiceOamCompute256(benchmark::State &state)
{
    if (!started()) {
        state.SkipWithError("the engine or the MEP lists did not come up");
        return;
    }
    const ENTITY_ID id = SERVICE_OAM_get_id();
    const size_t before = bridge_bench_switch_requests();
    for (auto _ : state)
        SERVICE_OAM_compute(id);
    state.counters["requests"] = double(bridge_bench_switch_requests() - before) / double(state.iterations());
}
BENCHMARK(BM_ServiceOamCompute256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefRemoteMepRequests32(benchmark::State &state)
{
    if (!started()) {
        state.SkipWithError("the engine or the MEP lists did not come up");
        return;
    }
    long failed = 0;
    int next = 0;
    for (auto _ : state)
        for (int i = 0; i < POLL; ++i, next = (next + 1) % MEPS) {
            smi_cfm_rmep_info rmep{};
            if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, uint32_t(FIRST_REMOTE + next), LEVEL, FIRST_VLAN + next,
                                 &rmep) != 0)
                ++failed;
            benchmark::DoNotOptimize(rmep);
        }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefRemoteMepRequests32)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
