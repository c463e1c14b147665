// The extension consistency check's full clean-up on an extension unit (slot 3 of a shelf):
// "perform-local-trail-consistency-check" with a mask that lists no row, so every one of the
// 180 local rows is written back to the empty row (19 column writes each), the 16 E1/T1 ports
// are disabled, and every LUT line of the line and radio tables (4 x 180) and every radio VC's
// allocation bit (84) is cleared, in an engine of the program's own with the trails entity,
// stand-ins of the line ports and a simulated board. Beside it the same number of bare
// `DM_IntSetByName` (`DO_MEM`) sets (the rows' and the ports' two each) and LUT line writes.
// The remote call that carries the check on a shelf waits 5000 ms.
// The unit's local pass over 180 valid protected rows whose line source is on the unit (the
// selector, the PM words and the received trail ids read through the simulated board), beside
// the same number of bare parameter reads and register reads.
#include "bench_roots.h"
#include "Trails/Trails.h"
#include "Trails/trails_shelf.h"

#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "hw/hw_sim.h"
#include "support/idc_identity_stand_in.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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
    int trails = TRAILS_CreateInstance(pdh);
    return trails > 0 && TPME_CreateEntity() == 0 && TPME_CreateInstance(ENTITY_ID(trails)) == 0 ? 0 : -1;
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

// Per row of the local pass: the record and its state (20 reads), the two alarms it judges
// on each of the two source time slots (4), the status views of both selector lines, the PM
// words of both paths and the ids received on both time slots.
constexpr int ROW_READS = 24;
constexpr int TPME_RECORD_SIZE_BYTES = 24;

// Rows 1..180 valid and protected, their source line 1 on this unit, the destinations
// elsewhere; written to memory only, as the dispatch leaves them.
int fill_protected_rows(ENTITY_ID id)
{
    for (int row = 1; row <= ROWS; row++) {
        uint8_t slots[11] = {2, uint8_t((2 * row) % 180), uint8_t((2 * row + 1) % 180)};
        char trail_id[21] = {};
        std::snprintf(trail_id, sizeof trail_id, "p%d", row);
        const struct {
            const char *name;
            uint32_t value;
        } ints[] = {{"local-trail.src-if-type", 0},        {"local-trail.src-if-num", 1},
                    {"local-trail.dest-1-if-type", 1},     {"local-trail.dest-2-if-type", 1},
                    {"local-trail.hw-activation", 1},      {"local-trail.protected-trail", 1},
                    {"local-trail.num-dests", 2},          {"local-trail.protected-active-trail", 1},
                    {"local-trail.record-state", 2}};
        if (DM_BufferSetByName(id, "local-trail.time-slots", row, sizeof slots, slots, DO_MEM) != 0 ||
            DM_BufferSetByName(id, "local-trail.id", row, sizeof trail_id, trail_id, DO_MEM) != 0)
            return -1;
        for (const auto &i : ints)
            if (DM_IntSetByName(id, i.name, row, i.value, DO_MEM) != 0)
                return -1;
        // The selector on the primary.
        if (hw_sim_lut_status_set(bench_program_root("trails-bench"), 1, slots[1], 0x200) != 0)
            return -1;
    }
    return 0;
}

void BM_TrailsLocalPass(benchmark::State &state)
{
    ENTITY_ID id = start_engine();
    if (fill_protected_rows(id) != 0) {
        state.SkipWithError("the rows could not be written");
        return;
    }
    // The masks' owners (the interfaces and sync modules) are not in the program: the pass
    // ends -1 after its rows, each of which it must have processed in full: the last row's
    // primary counted its active seconds.
    TRAILS_ProcessLocalTrails(id);
    uint8_t raw[TPME_RECORD_SIZE_BYTES] = {};
    if (DM_PMGet(TRAILS_ENTITY_PATH "/trail-pm-group/trail-pm[180]/trail-endpoint1-pm-15[0]", raw) != 0 ||
        raw[23] == 0) {
        state.SkipWithError("the pass did not process the rows");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(TRAILS_ProcessLocalTrails(id));
}
BENCHMARK(BM_TrailsLocalPass)->Unit(benchmark::kMillisecond);

void BM_TrailsLocalPassBareReads(benchmark::State &state)
{
    ENTITY_ID id = start_engine();
    for (auto _ : state) {
        for (int row = 1; row <= ROWS; row++) {
            uint32_t v = 0;
            for (int i = 0; i < ROW_READS; i++)
                benchmark::DoNotOptimize(DM_IntGetByName(id, "local-trail.src-if-num", row, &v, DO_DEF));
            for (int ts : {(2 * row) % 180, (2 * row + 1) % 180}) {
                uint16_t line = 0, crc = 0;
                uint8_t sf = 0, rdi = 0;
                char received[17];
                benchmark::DoNotOptimize(HW_API_XC_LineLutRead(1, uint16_t(ts), &line, 1, 1));
                benchmark::DoNotOptimize(HW_API_XC_GetLvdsToLinePMData(ts, &crc, &sf, &rdi, 1));
                benchmark::DoNotOptimize(HW_API_XC_GetTrailIdLvdsToLine(1, ts, received));
            }
        }
    }
}
BENCHMARK(BM_TrailsLocalPassBareReads)->Unit(benchmark::kMillisecond);

}  // namespace
