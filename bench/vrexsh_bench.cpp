// Start-to-exit of `vrexsh -l -s` running a one-line "get" script against a running unit,
// beside a bare client process that sends the same get as one request. Both are whole
// processes started and waited for; the difference is what the shell costs.
#include "bench_roots.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The parameter read: a standard parameter of the platform instance.
const char *const BENCH_PARAM = "platform/entity-state";

struct BenchUnit {
    std::string root, script;
    bool up = false;

    BenchUnit()
    {
        root = bench_unit_up("vrexsh-bench");
        up = !root.empty();
        script = root + "/get.cli";
        if (FILE *f = up ? fopen(script.c_str(), "w") : nullptr) {
            fprintf(f, "get %s\n", BENCH_PARAM);
            fclose(f);
        }
    }

    static int run(const std::vector<std::string> &args, const std::vector<std::string> &extra_env)
    {
        return bench_run(args, extra_env);
    }
};

BenchUnit &unit()
{
    static BenchUnit u;
    return u;
}

std::vector<std::string> bare_client_args()
{
    return {QOMD_BUILD_DIR "/bench/vrex_bare_client", std::string("/") + BENCH_PARAM};
}

void measure(benchmark::State &state, const std::vector<std::string> &args)
{
    BenchUnit &u = unit();
    // The shell's "get" succeeds as a command even when the engine cannot answer, so the
    // bare client tells whether the unit serves the get at all.
    int answer = u.up ? BenchUnit::run(bare_client_args(), {"QOMD_ROOT=" + u.root}) : 1;
    if (answer != 0 && answer != 3) {
        state.SkipWithError("the unit does not answer the get");
        return;
    }
    // Until the tree has the parameter the engine answers the get with an error: the same
    // round trip, one more request for the shell's error text.
    state.SetLabel(answer == 0 ? "value" : "error answer");
    for (auto _ : state)
        benchmark::DoNotOptimize(BenchUnit::run(args, {"QOMD_ROOT=" + u.root}));
}

void BM_VrexshGetScript(benchmark::State &state)
{
    measure(state, {QOMD_BUILD_DIR "/src/vrexsh", "-l", "-s", unit().script});
}
BENCHMARK(BM_VrexshGetScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefBareClientGet(benchmark::State &state)
{
    measure(state, bare_client_args());
}
BENCHMARK(BM_RefBareClientGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
