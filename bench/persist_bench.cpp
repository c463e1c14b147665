// Persistent sets and the restore of persisted values, beside their references: a set of a
// non-persistent parameter, and bare store reads of the same keys. Its own program: it
// starts the whole engine (DM_Init), which the other benchmarks must not share.
#include "bench_roots.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"

namespace {

constexpr int UNITS = 100, INDEXES = 1000;  // 100,000 persisted values
const DM_INT_DESC desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
// Filled by build() in instance order, so units[0] is bench-unit 1. It stays empty until DM_Init
// has run, which is why each benchmark calls engine() before touching it.
std::vector<ENTITY_ID> units;

// Index 1 goes without a suffix: key_of(3, 1) gives "bench-unit[3]/p" and key_of(3, 2) gives
// "bench-unit[3]/p[2]". The seeding of the store and the bare reads both build their keys here, so
// the two stay in step.
std::string key_of(int unit, int index)
{
    char k[64];
    if (index != 1)
        snprintf(k, sizeof k, "bench-unit[%d]/p[%d]", unit, index);
    else
        snprintf(k, sizeof k, "bench-unit[%d]/p", unit);
    return k;
}

// DM_Init calls this back. The types and their parameters come before the instances made from
// them, and persistence is installed before the first bench-unit exists, since instance creation
// is what restores persisted values.
int build(uint32_t)
{
    DM_CreateEntity("management", "m", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "s", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("bench-unit", "b", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("bench-unit", "p", "persistent", INDEXES, PARAM_PERSISTANCE, 1, &desc);
    DM_CreateIntParam("bench-unit", "np", "not persistent", INDEXES, 0, 1, &desc);
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PersistInstall(ENTITY_ID(s));
    for (int u = 1; u <= UNITS; u++)
        units.push_back(ENTITY_ID(DM_CreateInstance("bench-unit", DM_ROOT_ID, u)));
    return 0;
}

// Writes and closes the whole store before DM_Init, so the engine starts on a file that already
// holds a value for every unit and index.
struct Engine {
    Engine()
    {
        if (bench_program_root("persist-bench").empty())
            abort();
        unit_mkdirs(unit_path("/var/db"));
        PR_STORE *db = PR_Open(CONFIG_DB_FILE, "w");
        uint8_t v[4];
        for (int u = 1; u <= UNITS; u++)
            for (int i = 1; i <= INDEXES; i++) {
                // Each key gets its own value: unit 1 index 1000 holds 2000, unit 2 index 1 holds
                // 2001.
                be_put32(v, uint32_t(u * INDEXES + i));
                PR_Write(db, key_of(u, i).c_str(), v, 4);
            }
        PR_Close(db);
        if (DM_Init(build, 0) != 0)
            abort();
    }
};

// Built at the first call and shared by the benchmarks after it; the object is never deleted.
Engine &engine()
{
    static Engine *e = new Engine();
    return *e;
}

void set_loop(benchmark::State &state, const char *name)
{
    engine();
    ENTITY_ID id = units[0];
    // Writes still pending from an earlier run are flushed here, outside the timed loop.
    PR_Flush();
    uint32_t n = 0;
    for (auto _ : state) {
        // Indexes cycle through 1 to 1000 while the value keeps rising, so within a run no set
        // repeats the index's previous value: index 1 gets 0, then 1000, then 2000.
        DM_IntSetByName(id, name, int(1 + n % INDEXES), n, DO_DEF);
        // A flush every 20000 sets, with the clock stopped, bounds the backlog and keeps its cost
        // out of the figure.
        if (++n % 20000 == 0) {
            state.PauseTiming();
            PR_Flush();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SetPersistent(benchmark::State &state) { set_loop(state, "p"); }
void BM_RefSetNonPersistent(benchmark::State &state) { set_loop(state, "np"); }

// What instance creation does for each new instance, over 100,000 persisted values.
void BM_Restore100k(benchmark::State &state)
{
    engine();
    for (auto _ : state)
        for (ENTITY_ID id : units)
            DM_EntityLoad(id);
    state.SetItemsProcessed(int64_t(state.iterations()) * UNITS * INDEXES);
}

void BM_RefStoreRead100k(benchmark::State &state)
{
    engine();
    // Keys are formatted ahead of the loop, so only the store reads are timed.
    std::vector<std::string> keys;
    for (int u = 1; u <= UNITS; u++)
        for (int i = 1; i <= INDEXES; i++)
            keys.push_back(key_of(u, i));
    uint8_t v[4];
    for (auto _ : state)
        for (const auto &k : keys)
            benchmark::DoNotOptimize(PR_Read(PR_GetConfigDB(), k.c_str(), 4, v));
    state.SetItemsProcessed(int64_t(state.iterations()) * UNITS * INDEXES);
}

// Opening the store at start: verification of the file and the open itself.
void BM_OpenStore100k(benchmark::State &state)
{
    engine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PR_Verify(CONFIG_DB_FILE));
    }
}

}  // namespace

BENCHMARK(BM_SetPersistent);
BENCHMARK(BM_RefSetNonPersistent);
BENCHMARK(BM_Restore100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefStoreRead100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStore100k)->Unit(benchmark::kMillisecond);
