// The traffic manager's switch-on, first stage, over the classification tables of an R3+
// board (over 6000 instances, the 4090 VLAN rows among them), each set again through its set
// hook into the simulated FPGA, in an engine of the program's own; beside it as many bare
// masked table writes through the same simulation backend as that stage makes.
#include "etm_bench_engine.h"
#include "Enhanced_TM/Enhanced_TM.h"
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_sim.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// The stage's callback for the classification tables alone.
int classification_only(ENTITY_ID id, const char *name, int count, void *options)
{
    return std::strncmp(name, "class-", 6) == 0 ? etm::ENHANCED_TM_admin_handler(id, name, count, options) : 0;
}

int first_stage(ENTITY_ID id)
{
    return DM_DoAll(id, etm::FIRST_STAGE_PARAM, etm::FIRST_STAGE_PARAM, reinterpret_cast<void *>(uintptr_t(DO_HOOK)),
                    classification_only);
}

// The writes one stage makes, as the simulated board's write log counts them.
int stage_writes(ENTITY_ID id)
{
    static int writes = [id] {
        const std::string log = unit_root() + HW_SIM_TM_LOG;
        hw_sim_tm_log_clear(unit_root());
        if (first_stage(id) != 0)
            return -1;
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += !line.empty();
        return n;
    }();
    return writes;
}

void BM_EtmFirstStageClassification(benchmark::State &state)
{
    ENTITY_ID id = etm_bench_engine("etm-bench");
    int writes = stage_writes(id);
    if (writes <= 0) {
        state.SkipWithError("the stage failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(first_stage(id));
    state.counters["writes"] = writes;
}
BENCHMARK(BM_EtmFirstStageClassification)->Unit(benchmark::kMillisecond);

// Reference: the stage's number of writes as bare masked writes of the VLAN-to-service table.
void BM_EtmBareTableWrites(benchmark::State &state)
{
    ENTITY_ID id = etm_bench_engine("etm-bench");
    int writes = stage_writes(id);
    for (auto _ : state)
        for (int i = 0; i < writes; i++)
            benchmark::DoNotOptimize(HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(1 + i % 4090, 0));
    state.counters["writes"] = writes;
}
BENCHMARK(BM_EtmBareTableWrites)->Unit(benchmark::kMillisecond);

}  // namespace
