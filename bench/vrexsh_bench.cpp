// Start-to-exit of `vrexsh -l -s` running a one-line "get" script against a running unit,
// beside a bare client process that sends the same get as one request. Both are whole
// processes started and waited for; the difference is what the shell costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The parameter read: a standard parameter of the root instance.
const char *const BENCH_PARAM = "entity-state";

struct BenchUnit {
    std::string root, script;
    bool up = false;

    BenchUnit()
    {
        char tmpl[] = "/tmp/qomd-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root = tmpl;
        up = run({QOMD_SOURCE_DIR "/sim/unit", "up", root}, {}) == 0;
        script = root + "/get.cli";
        if (FILE *f = fopen(script.c_str(), "w")) {
            fprintf(f, "get %s\n", BENCH_PARAM);
            fclose(f);
        }
    }
    ~BenchUnit()
    {
        if (!root.empty()) {
            run({QOMD_SOURCE_DIR "/sim/unit", "down", root}, {});
            run({"rm", "-rf", root}, {});
        }
    }

    // Runs a program with its output discarded; its exit status.
    static int run(const std::vector<std::string> &args, const std::vector<std::string> &extra_env)
    {
        std::vector<std::string> env_text;
        for (char **e = environ; *e; ++e)
            env_text.emplace_back(*e);
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        env_text.emplace_back("QOMD_BUILD_DIR=" QOMD_BUILD_DIR);
        std::vector<char *> av, ev;
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string &e : env_text)
            ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
