// One second of the traffic manager's counting on an R3+ board: the queue and the service
// handlers read their 8 and 256 counter records (every field of every record loaded into the
// simulated board, so each makes its 8 statistics updates: 2112 in all), beside as many bare
// sets of integer and 64-bit buffer parameters on a stand-in entity in the same engine.
#include "etm_bench_engine.h"
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/vrex.h"
#include "hw/hw_sim.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int QUEUES = 8, SERVICES = 256, RECORDS = QUEUES + SERVICES, FIELDS = 8;
// The fields counting bytes (64-bit totals) in record order: green passed, yellow passed,
// red dropped.
constexpr bool BYTES[FIELDS] = {true, false, false, true, false, false, true, false};

int stand_in()
{
    return test_stand_in("pm-bench", "", 0, {{"count", 0, SERVICES}}, {{"total", 8, SERVICES}}) > 0 ? 0 : -1;
}

ENTITY_ID engine()
{
    static ENTITY_ID id = [] {
        ENTITY_ID etm = etm_bench_engine("tm-pm-bench", stand_in);
        // The instance's own compute, ticking at a hundredth of real time, would run the same
        // handlers beside the measured ones and take their locks.
        if (DM_IntSetByName(etm, "compute-admin", 1, 3, DO_HOOK | DO_MEM) != 0)
            std::abort();
        // Every field non-zero: bytes 6400, frames passed 100, dropped 3.
        const uint8_t record[HW_SIM_TM_RECORD] = {0, 0, 0x19, 0, 0, 0, 100, 0, 0, 3, 0, 0, 0x19, 0,
                                                  0, 0, 100, 0, 0, 3, 0, 0, 0x19, 0, 0, 0, 3};
        for (int q = 1; q <= QUEUES; q++)
            if (hw_sim_tm_record(unit_root(), 1, unsigned(q), record) != 0)
                std::abort();
        for (int s = 0; s < SERVICES; s++)
            if (hw_sim_tm_record(unit_root(), 0, unsigned(s), record) != 0)
                std::abort();
        // The handlers must count what the board holds, or the figure measures nothing.
        uint32_t queue = 0, service = 0;
        if (etm::ENHANCED_TM_pm_handler_services(etm) != 0 || etm::ENHANCED_TM_pm_handler_queues(etm) != 0 ||
            DM_IntGetByName(etm, "stats-queue-green-packets-passed", 1, &queue, DO_MEM) != 0 ||
            DM_IntGetByName(etm, "stats-policer-green-packets-passed", SERVICES, &service, DO_MEM) != 0 || queue < 100 ||
            service < 100)
            std::abort();
        return etm;
    }();
    return id;
}

void BM_TmPmOneSecond(benchmark::State &state)
{
    ENTITY_ID id = engine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(etm::ENHANCED_TM_pm_handler_services(id));
        benchmark::DoNotOptimize(etm::ENHANCED_TM_pm_handler_queues(id));
    }
    state.counters["updates"] = RECORDS * FIELDS;
}
BENCHMARK(BM_TmPmOneSecond)->Unit(benchmark::kMillisecond);

// Reference: the second's 2112 updates as bare sets, without their gets or the records.
void BM_TmPmBareSets(benchmark::State &state)
{
    engine();
    ENTITY_ID id = 0;
    if (DM_EntityFind("/pm-bench", &id) != 0) {
        state.SkipWithError("no stand-in");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state)
        for (int r = 0; r < RECORDS; r++)
            for (int f = 0; f < FIELDS; f++) {
                int i = 1 + r % SERVICES;
                n++;
                if (BYTES[f]) {
                    uint32_t w[2] = {0, n};
                    benchmark::DoNotOptimize(DM_BufferSetByName(id, "total", i, int(sizeof w), w, DO_DEF));
                } else {
                    benchmark::DoNotOptimize(DM_IntSetByName(id, "count", i, n, DO_DEF));
                }
            }
    state.counters["updates"] = RECORDS * FIELDS;
}
BENCHMARK(BM_TmPmBareSets)->Unit(benchmark::kMillisecond);

}  // namespace
