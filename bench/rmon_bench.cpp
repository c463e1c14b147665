// The diagnostic monitor's read of the switch ports' counters: RMON_get_statistics for the
// indexes 1 to 11 against sim-switchd, beside 11 bare requests of the same kind
// (smi_if_get_statistics of a fixed interface) through the bridge's own client in the same
// run. The figure to watch is the ratio of the two (target: within 1.2).
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/RMON/RMON.h"
#include "bridge_bench_engine.h"
#include "smi/smi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void started()
{
    if (!bridge_bench_started() || azg == nullptr)
        std::abort();
}

void BM_RmonGetStatistics11(benchmark::State &state)
{
    started();
    long failed = 0;
    for (auto _ : state)
        for (int index = 1; index <= 11; ++index) {
            smi_if_stats stats;
            if (RMON_get_statistics(index, &stats) != 0)
                ++failed;
            benchmark::DoNotOptimize(stats);
        }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RmonGetStatistics11)->UseRealTime();

void BM_RefBareStatisticsRequests11(benchmark::State &state)
{
    started();
    long failed = 0;
    for (auto _ : state)
        for (int i = 0; i < 11; ++i) {
            smi_if_stats stats;
            if (smi_if_get_statistics(azg, "eth3", &stats) != 0)
                ++failed;
            benchmark::DoNotOptimize(stats);
        }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefBareStatisticsRequests11)->UseRealTime();

}  // namespace
