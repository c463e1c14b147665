// The radio script module on a library of 1000 scripts written by sim-mrmc-lib: the Init of
// an instance (mrmc.tbl and rfu.tbl, every script header with its LUT file found, the 3000
// values of "mrmc-script" through its test hook, the catalogue of script changes) beside
// the bare reads of the 1000 headers; and the catalogue rebuild (the script-change
// command's completer walked to depth 8, its test hooks on every value, one list add per
// entry) beside bare list adds of the same records. Its own program: it starts the whole
// engine (DM_Init) with the module's neighbours as plain stand-in entities.
#include "bench_roots.h"
#include <benchmark/benchmark.h>

#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"
#include "engine/vrex.h"
#include "engine/engine.h"
#include "engine/entity.h"
#include "engine/param_list.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The five scripts every library has and the generated ones numbered 6 to 1000: twenty
// ACM scripts of 16 profiles (about 150 catalogue entries each), the rest regular (one
// entry each).
constexpr int SCRIPTS = 1000;
const char DETAILED_LIST[] = "scripts-full-details-permutation-list";
constexpr size_t RECORD_MAX = 1024;

ENTITY_ID radio = 0, first = 0;
int next_instance = 1;

int build(uint32_t)
{
    // What the module reads of its neighbours: the board's inventory (the values of
    // sim/board), the main FPGA's state, the outdoor unit's type (a Corvane), its
    // bandwidths (0..100 MHz) and its connection.
    if (test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("inventory", "/platform", 0,
                      {{"board-type", 7}, {"board-sub-type", 1}, {"mux-sub-type", 0}, {"modem-type", 0}, {"modem-sub-type", 0},
                       {"hw-supported-bit-bate", 400}}) <=
            0 ||
        test_stand_in("idc-board", "/platform", 0, {}) <= 0 || test_stand_in("fpga", "/platform/idc-board", 0, {}) <= 0)
        return -1;
    int r = test_stand_in("radio", "", 0, {});
    if (r <= 0 ||
        test_stand_in("rfu", "/radio", 0,
                      {{"rfu-type", 5}, {"min-bandwidth", 0}, {"max-bandwidth", 10000}, {"communication-status", 3}, {"phase-noise", 0}}) <=
            0)
        return -1;
    radio = ENTITY_ID(r);
    if (MRMC_create_entity() != 0)
        return -1;
    int id = DM_CreateInstance("mrmc", radio, 0);
    if (id <= 0)
        return -1;
    first = ENTITY_ID(id);
    return 0;
}

int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With QOMD_MRMC_DUMP=FILE the program writes what the first instance's Init and a rebuild
// of each list made: every selection with all its fields, the range of "mrmc-script", and
// the bytes of every record of both catalogue lists in list order. Two builds that must
// behave the same write the same file.
void dump_results(const char *file)
{
    FILE *f = std::fopen(file, "w");
    if (f == nullptr)
        std::abort();
    uint32_t low = 0, high = 0, value = 0;
    DM_GetParamMinMaxByName(first, "mrmc-script", &low, &high, nullptr);
    DM_IntGetByName(first, "mrmc-script", 0, &value, DO_DEF);
    std::fprintf(f, "range %u..%u value %u\n", low, high, value);
    for (uint32_t v = low; v <= high; v++) {
        user_selection s;
        if (!MRMC_find_selection(v, &s))
            continue;
        std::fprintf(f, "%u %u %s %u %u %u %u %u %u %u %u %u %u\n", v, s.mrmc_val, s.name, s.grade, s.profile,
                     s.bitrate, s.rx_bitrate, s.low_profile, s.high_profile, s.low_phase_noise, s.high_phase_noise,
                     s.low_bitrate, s.high_bitrate);
    }
    for (int depth : {8, 5}) {
        const char *list = depth == 8 ? DETAILED_LIST : "scripts-permutation-list";
        if (depth == 5)
            MRMC_rebuild_permutations(first, 5);
        int count = 0;
        DM_ListGetNumberOfItemsByName(first, list, &count);
        std::fprintf(f, "%s %d\n", list, count);
        std::vector<uint8_t> rec(RECORD_MAX);
        for (int i = 0; i < count; i++) {
            std::fill(rec.begin(), rec.end(), 0);
            DM_ListGetByName(first, list, i, rec.data());
            for (size_t b = 0; b < 320; b++)
                std::fprintf(f, "%02x", rec[b]);
            std::fputc('\n', f);
        }
    }
    std::fclose(f);
}

// The engine's periodic computes end before the first measurement: the module keeps one
// selection table for the unit, and a new instance's Init (or a library read) rebuilds it
// while `first`'s Compute would read it. One instance a unit never meets that; this program
// makes many. A compute already queued or running is waited for: a job on the compute
// engine runs after the computes queued before it, and a running Compute holds its
// instance's lock.
int nothing(void *) { return 0; }

void stop_computes()
{
    DM_StopCompute(1);
    {
        DM_LOCK_SCOPE();  // a tick that is queueing its computes ends first
    }
    for (int round = 0; round < 2; ++round) {
        uint32_t pending = 1;
        if (sDM_EngineAddJob(sDM_GetComputeEngine(), nothing, nullptr, &pending) != 0)
            std::abort();
        while (__atomic_load_n(&pending, __ATOMIC_SEQ_CST) != 0)
            usleep(1000);
    }
    sDM_EntityLock(first);
    sDM_EntityUnlock(first);
}

// The root with its library, and the engine started in it, once a program.
void start_engine()
{
    static bool started = [] {
        const char *dir = bench_program_root("mrmc-bench").c_str();
        if (*dir == '\0')
            std::abort();
        for (const char *d : {"/tmp", "/var/log", "/var/db", "/sim"})
            unit_mkdirs(unit_path(d));
        std::vector<std::string> lib = {std::string(QOMD_BUILD_DIR) + "/sim/sim-mrmc-lib", dir,
                                        "library=" + std::to_string(SCRIPTS)};
        if (run({"/bin/cp", std::string(QOMD_SOURCE_DIR) + "/sim/board", unit_path("/sim/board")}) != 0 || run(lib) != 0 ||
            DM_Init(build, 0) != 0 || first == 0)
            std::abort();
        if (const char *file = std::getenv("QOMD_MRMC_DUMP"))
            dump_results(file);
        stop_computes();
        return true;
    }();
    (void)started;
}

// Init of a new instance each round. With `reuse` the instance done with is deleted, so the
// next Init finds the memory of the one before in the heap, as in a daemon that has run a
// while; without, every instance is kept and each Init writes its catalogue (about 1 MB of
// list records) to memory the process never touched, as at a unit's start. On this virtual
// machine the first write to a page costs tens of microseconds, which the bare reads never
// pay.
void init_rounds(benchmark::State &state, bool reuse)
{
    start_engine();
    int values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int id = DM_CreateInstance("mrmc", radio, next_instance++);
        if (id <= 0) {
            state.SkipWithError("no new instance");
            break;
        }
        state.ResumeTiming();
        if (DM_EntityInit(ENTITY_ID(id)) != 0) {
            state.SkipWithError("Init failed");
            break;
        }
        state.PauseTiming();
        uint32_t low = 0, high = 0;
        DM_GetParamMinMaxByName(ENTITY_ID(id), "mrmc-script", &low, &high, nullptr);
        values = int(high - low + 1);
        if (reuse) {
            if (DM_DeleteEntity(ENTITY_ID(id)) != 0) {
                state.SkipWithError("instance not deleted");
                break;
            }
        } else {
            // An instance done with gives its catalogue back and stays out of the computes.
            DM_ListEraseByName(ENTITY_ID(id), DETAILED_LIST);
            DM_EntityInhibit(ENTITY_ID(id));
        }
        state.ResumeTiming();
    }
    state.counters["values"] = values;
}

void BM_MrmcInit1000Scripts(benchmark::State &state) { init_rounds(state, false); }

void BM_MrmcInit1000ScriptsReusedMemory(benchmark::State &state) { init_rounds(state, true); }

// The library alone, as Init reads it: both tables, the headers and the 3000 values
// through the test hook, without the catalogue.
void BM_MrmcReadLibrary1000Scripts(benchmark::State &state)
{
    start_engine();
    for (auto _ : state) {
        MRMC_tables_create();
        if (MRMC_Read_All_Files(first) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
}

// Opens each script file of the directory and reads its size word and header.
void BM_RefReadHeaders1000(benchmark::State &state)
{
    start_engine();
    std::string dir_path = unit_path("/usr/local/lib/mrmc/scripts");
    int headers = 0;
    for (auto _ : state) {
        headers = 0;
        DIR *dir = opendir(dir_path.c_str());
        while (struct dirent *e = readdir(dir)) {
            if (std::strstr(e->d_name, ".cfm") == nullptr && std::strstr(e->d_name, ".asym") == nullptr)
                continue;
            uint8_t bytes[4 + MRMC_HEADER_SIZE];
            int fd = open((dir_path + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes))
                headers++;
            if (fd >= 0)
                close(fd);
            benchmark::DoNotOptimize(bytes);
        }
        closedir(dir);
    }
    state.counters["headers"] = headers;
}

void BM_CatalogueRebuild(benchmark::State &state)
{
    start_engine();
    int records = 0;
    for (auto _ : state) {
        if (MRMC_rebuild_permutations(first, 8) != 0) {
            state.SkipWithError("rebuild failed");
            break;
        }
    }
    DM_ListGetNumberOfItemsByName(first, DETAILED_LIST, &records);
    state.counters["records"] = records;
}

// The records of the catalogue added to the emptied list again, one add each.
void BM_RefListAddCatalogue(benchmark::State &state)
{
    start_engine();
    MRMC_rebuild_permutations(first, 8);
    int count = 0;
    DM_ListGetNumberOfItemsByName(first, DETAILED_LIST, &count);
    std::vector<std::vector<uint8_t>> records(static_cast<size_t>(count), std::vector<uint8_t>(RECORD_MAX));
    for (int i = 0; i < count; i++)
        DM_ListGetByName(first, DETAILED_LIST, i, records[size_t(i)].data());
    // In no particular order, as the completer's walk gives them to the list.
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    for (auto _ : state) {
        state.PauseTiming();
        DM_ListEraseByName(first, DETAILED_LIST);
        state.ResumeTiming();
        for (const auto &r : records)
            if (DM_ListAddByName(first, DETAILED_LIST, r.data()) != 0) {
                state.SkipWithError("add refused");
                return;
            }
    }
    state.counters["records"] = count;
}

}  // namespace

BENCHMARK(BM_MrmcInit1000Scripts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MrmcInit1000ScriptsReusedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MrmcReadLibrary1000Scripts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefReadHeaders1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogueRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefListAddCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();
