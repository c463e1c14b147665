// The traffic manager's switch-on, first stage, over the classification tables of an R3+
// board (over 6000 instances, the 4090 VLAN rows among them), each set again through its set
// hook into the simulated FPGA, in an engine of the program's own; beside it as many bare
// masked table writes through the same simulation backend as that stage makes.
#include "bench_roots.h"
#include "Enhanced_TM/Enhanced_TM.h"
#include "Enhanced_TM/enhanced_tm_internal.h"
#include "Inventory/Inventory.h"

#include "engine/persist.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_sim.h"
#include "support/radio_stand_ins.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The inventory of an R3+ board (type 7, sub-type 5).
void write_inventory()
{
    unit_mkdirs(unit_path("/var/db/nvram"));
    for (const char *file : {INVENTORY_HW_FILE, INVENTORY_PRODUCTION_FILE}) {
        PR_STORE *db = PR_Open(file, "w");
        if (db == nullptr)
            std::abort();
        if (std::strcmp(file, INVENTORY_HW_FILE) == 0)
            for (const auto &[name, value] : {std::pair<const char *, uint32_t>{"board-type", 7}, {"board-sub-type", 5}}) {
                uint8_t data[4];
                be_put32(data, value);
                PR_Write(db, name, data, 4);
            }
        PR_Close(db);
    }
}

int build(uint32_t)
{
    if (INVENTORY_create_entity() != 0)
        return -1;
    int platform = test_stand_in("platform", "", 0, {});
    int inventory = platform > 0 ? INVENTORY_create_instance(ENTITY_ID(platform)) : -1;
    if (inventory <= 0 || DM_EntityInit(ENTITY_ID(inventory)) != 0 || INVENTORY_IsBoardSubTypeAbove4() != 1)
        return -1;
    int port = test_stand_in("eth-port", "", 8, {{"qos-egress-shaper", 0}, {"qos-scheduling-scheme", 1}});
    return port > 0 && ENHANCED_TM_create_entity() == 0 && ENHANCED_TM_create_instance(ENTITY_ID(port)) > 0 ? 0 : -1;
}

ENTITY_ID start_engine()
{
    static ENTITY_ID id = [] {
        if (bench_program_root("etm-bench").empty())
            std::abort();
        setenv("QOMD_TIME_SCALE", "0.01", 1);
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        write_inventory();
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_LUT) != 0 || HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P) != 0 ||
            DM_Init(build, 0) != 0)
            std::abort();
        ENTITY_ID found = 0;
        if (DM_EntityFind("/eth-port[8]/enhanced-tm", &found) != 0)
            std::abort();
        DM_SetPrivilege(4);
        return found;
    }();
    return id;
}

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
    ENTITY_ID id = start_engine();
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
    ENTITY_ID id = start_engine();
    int writes = stage_writes(id);
    for (auto _ : state)
        for (int i = 0; i < writes; i++)
            benchmark::DoNotOptimize(HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(1 + i % 4090, 0));
    state.counters["writes"] = writes;
}
BENCHMARK(BM_EtmBareTableWrites)->Unit(benchmark::kMillisecond);

}  // namespace
