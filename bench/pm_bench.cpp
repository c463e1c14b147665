// Roll-over of 2,000 PM parameters at an interval boundary: every parameter expires, its
// module pushes, and the PM service writes the history (the new slot and the ring position
// of each) and syncs the store. Reference in the same run: the same 4,000 records put
// straight into a Berkeley DB file with PR_Write, and one sync.
#include "bench_roots.h"
#include "engine/vrex.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int INSTANCES = 100;
constexpr int PER_INSTANCE = 20;  // 2,000 PM parameters
constexpr int DATA = 48;          // twelve 32-bit counters per interval

int push_on_expire(ENTITY_ID id, PARAM_BASE *param) { return DM_PMPushByName(id, param->name); }

const DM_PM_DESC desc = {DATA, 96, 900, nullptr, nullptr, push_on_expire, 0};

void bench_root()
{
    bench_program_root("bench");
    std::filesystem::create_directories(unit_path("/var/db"));
}

// The engine and the types, once a program.
void engine()
{
    static const bool ready = [] {
        bench_root();
        sDM_BlockSignals();
        sDM_InitEntityTables();
        sDM_InitObjPool();
        sDM_InitSessionPool();
        sDM_CreateRoot();
        sDM_InitEngineHooks();
        sDM_CreateEngines();
        sDM_Create_PM_Entity();
        DM_CreateEntity("pm-bench", "bench", nullptr, nullptr, nullptr, nullptr, nullptr);
        static std::vector<std::string> names;
        for (int p = 0; p < PER_INSTANCE; p++)
            names.push_back("pm-" + std::to_string(p));
        for (const std::string &n : names)
            DM_CreatePMParam("pm-bench", n.c_str(), "bench", RO_LVL, &desc);
        if (!sDM_EnginesStarted())
            sDM_StartEngines();
        return true;
    }();
    (void)ready;
}

// The PM service and the 100 instances of one run, all deleted when it ends: the instance
// pool is whole again for the benchmark that comes next.
struct Units {
    ENTITY_ID service = 0;
    std::vector<ENTITY_ID> ids;
    Units()
    {
        engine();
        if (DM_PM_Install(DM_ROOT_ID) == 0)
            service = DM_PMGetServiceId();
        for (int i = 1; i <= INSTANCES; i++)
            ids.push_back(ENTITY_ID(DM_CreateInstance("pm-bench", DM_ROOT_ID, i)));
    }
    ~Units()
    {
        sDM_PMSync();
        for (ENTITY_ID id : ids)
            if (id != ENTITY_ID(-1))
                DM_DeleteEntity(id);
        if (service != 0)
            DM_DeleteEntity(service);
    }
    bool made() const
    {
        for (ENTITY_ID id : ids)
            if (id == ENTITY_ID(-1))
                return false;
        return service != 0;
    }
};

// What the tick does at a boundary, for every PM parameter, then the wait for the store.
void BM_PmRollOver2000(benchmark::State &state)
{
    Units units;
    if (!units.made()) {
        state.SkipWithError("the PM service or an instance was not made");
        return;
    }
    const auto &ids = units.ids;
    for (auto _ : state) {
        for (ENTITY_ID id : ids) {
            DM_LOCK_SCOPE();
            DM_Object *obj = sDM_GetObj(id);
            std::vector<PM_EXTRA *> list = obj->pm_list->list;
            for (PM_EXTRA *extra : list)
                sDM_PMExpire(extra->param);
        }
        sDM_PMSync();
    }
    state.SetItemsProcessed(state.iterations() * INSTANCES * PER_INSTANCE);
}
BENCHMARK(BM_PmRollOver2000)->Unit(benchmark::kMillisecond);

void BM_RefStorePut4000(benchmark::State &state)
{
    bench_root();
    PR_STORE *db = PR_Open("/var/db/pm-ref.db", "w");
    std::vector<uint8_t> slot(DATA + 1, 0x11), extra(PM_EXTRA_SAVE_LEN, 0x22);
    std::vector<std::string> keys;
    for (int i = 1; i <= INSTANCES; i++)
        for (int p = 0; p < PER_INSTANCE; p++)
            keys.push_back("pm-bench[" + std::to_string(i) + "]/pm-" + std::to_string(p));
    int k = 0;
    for (auto _ : state) {
        k = k % 96 + 1;
        for (const std::string &key : keys) {
            PR_Write(db, (key + "[" + std::to_string(k) + "]").c_str(), slot.data(), int(slot.size()));
            PR_Write(db, (key + ".extra").c_str(), extra.data(), int(extra.size()));
        }
        PR_Sync(db);
    }
    PR_Close(db);
    state.SetItemsProcessed(state.iterations() * INSTANCES * PER_INSTANCE);
}
BENCHMARK(BM_RefStorePut4000)->Unit(benchmark::kMillisecond);

}  // namespace
