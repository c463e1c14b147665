// A register read through the device seam into the simulated board, beside a bare pread of
// the same register's record in the unit root's state file.
#include "bench_roots.h"
#include "hw/hw_api.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint16_t REG = 10;  // the software-init register of the common block

void bench_board()
{
    static bool ready = [] {
        return !bench_program_root("bench").empty() && fpgaOpen(FPGA_DEV_ID_COMMON) == 0 && fpgaWrite8(FPGA_DEV_ID_COMMON, 0, REG, 21) == 0;
    }();
    if (!ready)
        std::abort();
}

void BM_RegisterReadThroughSeam(benchmark::State &state)
{
    bench_board();
    uint8_t v = 0;
    for (auto _ : state) {
        fpgaRead8(FPGA_DEV_ID_COMMON, 0, REG, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_RegisterReadThroughSeam);

// Reference: the one system call the simulation cannot do without.
void BM_RegisterBarePread(benchmark::State &state)
{
    bench_board();
    int fd = open(unit_path("/sim/fpga/fpga.0").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    uint8_t rec[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, rec, sizeof rec, off_t(REG) * sizeof rec));
        benchmark::DoNotOptimize(rec);
    }
    close(fd);
}
BENCHMARK(BM_RegisterBarePread);

}  // namespace
