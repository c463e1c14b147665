// One write cycle of the ESS window through the simulation backend, beside the same page
// register accesses made bare (on page 2, which has no window behind them): what the cycle
// costs beyond its register traffic is the simulated ESS register file and its cycle log.
#include "bench_roots.h"
#include "hw/hw_api.h"
#include "hw/hw_api_ess.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace {

FPGA_DEVICE *const TM = FPGA_DEV_ID_TM_P;
constexpr uint32_t ADDRESS = 0x20000028;  // the queue control register

void bench_board()
{
    static bool ready = [] {
        return !bench_program_root("ess-bench").empty() && fpgaOpen(TM) == 0 && HW_API_ESS_init_cbus_mutex() == ESS_OK &&
               HW_API_ESS_Write_Data_To_ESS_Register(ADDRESS, 0) == ESS_OK;
    }();
    if (!ready)
        std::abort();
}

void BM_EssWriteCycle(benchmark::State &state)
{
    bench_board();
    uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(HW_API_ESS_Write_Data_To_ESS_Register(ADDRESS, value++));
}
BENCHMARK(BM_EssWriteCycle);

// Reference: the cycle's eleven register accesses (the poll before, four address and four
// data bytes, the action, the poll after), on registers that start no cycle.
void BM_EssCycleAccessesBare(benchmark::State &state)
{
    bench_board();
    constexpr FPGA_UNIT_ID PAGE = 2;
    uint32_t value = 0;
    for (auto _ : state) {
        uint8_t action = 0;
        fpgaRead8(TM, PAGE, 88, &action);
        for (int i = 0; i < 4; i++)
            fpgaWrite8(TM, PAGE, uint16_t(76 + i), uint8_t(ADDRESS >> (24 - 8 * i)));
        for (int i = 0; i < 4; i++)
            fpgaWrite8(TM, PAGE, uint16_t(80 + i), uint8_t(value >> (24 - 8 * i)));
        fpgaWrite8(TM, PAGE, 88, 0x80);
        fpgaRead8(TM, PAGE, 88, &action);
        benchmark::DoNotOptimize(action);
        value++;
    }
}
BENCHMARK(BM_EssCycleAccessesBare);

}  // namespace
