// The extension consistency check's full clean-up on an extension unit (slot 3 of a shelf):
// "perform-local-trail-consistency-check" with a mask that lists no row, so every one of the
// 180 local rows is written back to the empty row (19 column writes each), the 16 E1/T1 ports
// are disabled, and every LUT line of the line and radio tables (4 x 180) and every radio VC's
// allocation bit (84) is cleared, in an engine of the program's own with the trails entity,
// stand-ins of the line ports and a simulated board. Beside it the same number of bare
// `DM_IntSetByName` (`DO_MEM`) sets (the rows' and the ports' two each) and LUT line writes.
// The remote call that carries the check on a shelf waits 5000 ms.
#include "bench_roots.h"
#include "Trails/Trails.h"
#include "Trails/trails_shelf.h"

#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "support/idc_identity_stand_in.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int ROWS = 180, COLUMN_WRITES = 19, PORT_WRITES = 32, LUT_LINES = 180, VCS = 84;

int build(uint32_t)
{
    // A unit with the 16 line ports of the cross-connect board (no daughter-board lines).
    if (test_stand_in("interfaces", "", 0, {}) <= 0 || test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("platform", "", 0, {{"max-physical-ports", 16}}) <= 0 || TRAILS_CreateEntity() != 0)
        return -1;
    ENTITY_ID pdh = 0;
    if (DM_EntityFind("/interfaces/pdh", &pdh) != 0 || test_stand_in("port-group", "/interfaces/pdh", 0, {}) <= 0)
        return -1;
    // The E1/T1 ports the clean-up disables, as the line ports module keeps them.
    for (int port = 1; port <= 16; port++)
        if (test_stand_in("e1t1-port", "/interfaces/pdh/port-group", port,
                          {{"admin", 2}, {"e1t1-priority", 1}, {"clock-source", 0}}) <= 0)
            return -1;
    return TRAILS_CreateInstance(pdh) > 0 ? 0 : -1;
}

ENTITY_ID start_engine()
{
    static ENTITY_ID id = [] {
        if (bench_program_root("trails-bench").empty())
            std::abort();
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        idc_identity_stand_in_set(3, 1, 0);
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC) != 0 || HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_E1T1) != 0 ||
            DM_Init(build, 0) != 0)
            std::abort();
        ENTITY_ID found = 0;
        if (DM_EntityFind(TRAILS_ENTITY_PATH, &found) != 0)
            std::abort();
        return found;
    }();
    return id;
}

void BM_TrailsConsistencyCleanUp(benchmark::State &state)
{
    ENTITY_ID id = start_engine();
    std::string mask(ROWS, '0');
    char name[] = "perform-local-trail-consistency-check";
    char *argv[] = {name, mask.data(), nullptr};
    // Every write of the clean-up has to succeed, or the figure would be of a shorter walk.
    if (TRAILS_PerformLocalTrailDBConsistencyCheck(id, 2, argv) != 0) {
        state.SkipWithError("the clean-up failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(TRAILS_PerformLocalTrailDBConsistencyCheck(id, 2, argv));
}
BENCHMARK(BM_TrailsConsistencyCleanUp)->Unit(benchmark::kMillisecond);

void BM_TrailsBareSetsAndLutWrites(benchmark::State &state)
{
    ENTITY_ID id = start_engine();
    for (auto _ : state) {
        for (int row = 1; row <= ROWS; row++)
            for (int i = 0; i < COLUMN_WRITES; i++)
                benchmark::DoNotOptimize(DM_IntSetByName(id, "local-trail.req-ts", row, 0, DO_MEM));
        for (int i = 0; i < PORT_WRITES; i++)
            benchmark::DoNotOptimize(DM_IntSetByName(id, "local-trail.req-ts", 1, 0, DO_MEM));
        for (int line = 0; line < LUT_LINES; line++) {
            for (int type : {0, 1})
                benchmark::DoNotOptimize(HW_API_XC_LineLutWrite(type, uint16_t(line), 0, 1));
            for (int type : {2, 3})
                benchmark::DoNotOptimize(HW_API_XC_RadioLutWrite(type, uint16_t(line), 0, 1));
        }
        for (int v = 0; v < VCS; v++)
            benchmark::DoNotOptimize(HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t(v), 1, 0));
    }
}
BENCHMARK(BM_TrailsBareSetsAndLutWrites)->Unit(benchmark::kMillisecond);

}  // namespace
