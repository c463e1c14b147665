// The diagnostic monitor's read of the switch ports' counters: RMON_get_statistics for the
// indexes 1 to 11 against sim-switchd, beside 11 bare requests of the same kind
// (smi_if_get_statistics of a fixed interface) through the same client in the same run.
// The figure to watch is the ratio of the two (target: within 1.2).
#include "Bridge/Bridge.h"
#include "smi/smi.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t sim = -1;
std::string root;

// sim-switchd in a root of its own and one started NSM handle as the bridge's client.
smi_api_client *handle()
{
    static smi_api_client *h = [] {
        char tmpl[] = "/tmp/qomd-rmon-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            std::abort();
        root = tmpl;
        setenv("QOMD_ROOT", tmpl, 1);
        sim = fork();
        if (sim == 0) {
            std::string prog = std::string(QOMD_BUILD_DIR) + "/sim/sim-switchd";
            execl(prog.c_str(), prog.c_str(), tmpl, static_cast<char *>(nullptr));
            _exit(127);
        }
        std::atexit([] {
            kill(sim, SIGTERM);
            waitpid(sim, nullptr, 0);
            std::string rm = "rm -rf " + root;
            if (std::system(rm.c_str()) != 0)
                std::perror("rm");
        });
        smi_api_client *c = ZebOS_api_client_init(1);
        ZebOS_api_client_create(c, SMI_AC_NSM_MODULE, 0);
        for (int i = 0; i < 500 && ZebOS_api_client_start(c) != 0; ++i)
            usleep(10000);
        azg = c;
        return c;
    }();
    return h;
}

void BM_RmonGetStatistics11(benchmark::State &state)
{
    handle();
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
    smi_api_client *h = handle();
    long failed = 0;
    for (auto _ : state)
        for (int i = 0; i < 11; ++i) {
            smi_if_stats stats;
            if (smi_if_get_statistics(h, "eth3", &stats) != 0)
                ++failed;
            benchmark::DoNotOptimize(stats);
        }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefBareStatisticsRequests11)->UseRealTime();

}  // namespace
