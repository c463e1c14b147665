// List parameters of 100,000 records: insert, find, ordered walk, and save and load of a
// list file. References in the same run: std::map doing the same work on the same records,
// and bare Berkeley DB puts and gets of the same keys and values.
#include "bench_roots.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Also the list's capacity and the modulus of both index strides below. A new value must share no
// factor with 7919 or 104729, or keys would repeat and the find loops would skip records.
constexpr int RECORDS = 100000;

// The key and body fill 64 bytes without padding, and that size is the list parameter's record
// size.
struct Rec {
    int32_t key;
    char body[60];
};

// Only the key counts, so the body plays no part in order or equality. Comparing rather than
// subtracting avoids overflow for keys far apart.
int by_key(const void *a, const void *b)
{
    int32_t x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The capacity given in init_engine() equals RECORDS, so one pass over records() fills a list
// exactly to its limit.
const DM_LIST_DESC desc{by_key, LIST_FULL_REFUSE, 0};

// The keys in a scattered order, every one once.
const std::vector<Rec> &records()
{
    static const std::vector<Rec> recs = [] {
        std::vector<Rec> v(RECORDS);
        for (int i = 0; i < RECORDS; ++i) {
            // 7919 is prime and does not divide 100,000, so the products modulo RECORDS hit each
            // key from 0 to 99,999 once: 0, 7919, 15838, and at i = 13 102,947 wraps to 2947.
            v[size_t(i)].key = int32_t((int64_t(i) * 7919) % RECORDS);
            std::snprintf(v[size_t(i)].body, sizeof v[size_t(i)].body, "record %d", v[size_t(i)].key);
        }
        return v;
    }();
    return recs;
}

// The file the save and load benchmarks use, inside a unit root of the benchmark's own.
const char *bench_file()
{
    // Static, so the pointer handed out stays valid for the whole program. The first call also
    // sets up the unit root, which is why the benchmarks call this before unit_path().
    static const std::string file = [] {
        bench_program_root("bench");
        std::filesystem::create_directories(unit_path("/var/log"));
        return std::string("/var/log/list-bench.db");
    }();
    return file.c_str();
}

void init_engine()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Brings up just the engine parts a list needs, without DM_Init. The type has to exist before
    // the list parameter is added to it.
    sDM_InitEntityTables();
    sDM_InitObjPool();
    sDM_InitSessionPool();
    sDM_CreateRoot();
    DM_CreateEntity("blist", "bench", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateListParam("blist", "table", "bench list", sizeof(Rec), RECORDS, ALL_RW_LVL, 0, &desc);
    DM_SetSessionPrivilege(4);
    DM_RestorePrivilege();
}

// A fresh instance holding an empty list; deleted by the caller.
ENTITY_ID fresh_list()
{
    init_engine();
    // The instance number is fixed at 1, and the save and load paths name blist[1]. A caller must
    // therefore delete its instance before another is made.
    return ENTITY_ID(DM_CreateInstance("blist", 0, 1));
}

// Adds in the scattered order of records(), so the list does not receive its keys already sorted.
// The caller deletes the instance.
ENTITY_ID filled_list()
{
    ENTITY_ID id = fresh_list();
    for (const Rec &r : records())
        DM_ListAddByName(id, "table", &r);
    return id;
}

// Positions count from 1, so the first key is blist[1]/table[1], with no leading slash, unlike the
// path given to DM_ListSave.
std::string chain_key(uint32_t id) { return "blist[1]/table[" + std::to_string(id) + "]"; }

}  // namespace

static void BM_ListInsert100k(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Creating and deleting the instance happen with the clock stopped, which leaves only the
        // 100,000 adds in the figure.
        ENTITY_ID id = fresh_list();
        state.ResumeTiming();
        for (const Rec &r : records())
            DM_ListAddByName(id, "table", &r);
        state.PauseTiming();
        DM_DeleteEntity(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListInsert100k)->Unit(benchmark::kMillisecond);

static void BM_RefMapInsert100k(benchmark::State &state)
{
    for (auto _ : state) {
        std::map<int32_t, Rec> map;
        for (const Rec &r : records())
            map.emplace(r.key, r);
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        // Emptied while the clock is stopped, so that freeing 100,000 nodes is not timed; the
        // destructor at the end of the pass then finds an empty map.
        map.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefMapInsert100k)->Unit(benchmark::kMillisecond);

static void BM_ListFind(benchmark::State &state)
{
    ENTITY_ID id = filled_list();
    size_t i = 0;
    Rec out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DM_ListFindAndGetByName(id, "table", &records()[i], &out));
        // The stride amounts to 4729 modulo RECORDS, giving indexes 0, 4729, 9458 and so on. It
        // shares no factor with 100,000, so every record is looked up once before any repeats.
        i = (i + 104729) % RECORDS;
    }
    DM_DeleteEntity(id);
}
BENCHMARK(BM_ListFind);

static void BM_RefMapFind(benchmark::State &state)
{
    std::map<int32_t, Rec> map;
    for (const Rec &r : records())
        map.emplace(r.key, r);
    size_t i = 0;
    Rec out;
    for (auto _ : state) {
        auto it = map.find(records()[i].key);
        // Copies the record out because the list's find fills a caller's buffer too. The iterator
        // needs no check: the map holds every key in records().
        std::memcpy(&out, &it->second, sizeof out);
        benchmark::DoNotOptimize(out);
        i = (i + 104729) % RECORDS;
    }
}
BENCHMARK(BM_RefMapFind);

static void BM_ListWalk100k(benchmark::State &state)
{
    ENTITY_ID id = filled_list();
    for (auto _ : state) {
        Rec r;
        DM_LIST_CURSOR *c = nullptr;
        int n = 0;
        // The first call sets the cursor and delivers the first record; the walk goes on while the
        // result is 1, so an error ends it just as the end of the list does.
        for (int more = DM_ListFirstByName(id, "table", &r, &c); more == 1; more = DM_ListNext(c, &r))
            n++;
        // The count tells a complete walk from one that stopped early.
        if (n != RECORDS)
            state.SkipWithError("walk missed records");
    }
    DM_DeleteEntity(id);
}
BENCHMARK(BM_ListWalk100k)->Unit(benchmark::kMillisecond);

static void BM_RefMapWalk100k(benchmark::State &state)
{
    std::map<int32_t, Rec> map;
    for (const Rec &r : records())
        map.emplace(r.key, r);
    for (auto _ : state) {
        Rec r;
        for (auto &[k, v] : map) {
            // A copy per record matches the list walk, which delivers each one into a buffer.
            std::memcpy(&r, &v, sizeof r);
            benchmark::DoNotOptimize(r);
        }
    }
}
BENCHMARK(BM_RefMapWalk100k)->Unit(benchmark::kMillisecond);

static void BM_ListSave100k(benchmark::State &state)
{
    const char *file = bench_file();
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass saves to a file that does not yet exist, so no pass pays for replacing the
        // records of the one before.
        std::filesystem::remove(unit_path(file));
        ENTITY_ID id = filled_list();
        state.ResumeTiming();
        if (DM_ListSave("/blist[1]/table", file) != 0)
            state.SkipWithError("save failed");
        state.PauseTiming();
        DM_DeleteEntity(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListSave100k)->Unit(benchmark::kMillisecond);

static void BM_ListLoad100k(benchmark::State &state)
{
    const char *file = bench_file();
    std::filesystem::remove(unit_path(file));
    ENTITY_ID id = filled_list();
    // Saved once outside the timed loop; each pass then loads this same file into a new, empty
    // blist[1], the path it was saved from.
    DM_ListSave("/blist[1]/table", file);
    DM_DeleteEntity(id);
    for (auto _ : state) {
        state.PauseTiming();
        id = fresh_list();
        state.ResumeTiming();
        if (DM_ListLoad("/blist[1]/table", file) != 0)
            state.SkipWithError("load failed");
        state.PauseTiming();
        // Checked with the clock stopped, since a load can return 0 and the benchmark still has to
        // know that all records arrived.
        int count = 0;
        DM_ListGetNumberOfItemsByName(id, "table", &count);
        if (count != RECORDS)
            state.SkipWithError("load missed records");
        DM_DeleteEntity(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListLoad100k)->Unit(benchmark::kMillisecond);

namespace {

// The same 100,000 keys and values put into a fresh store, one call each.
void put_all(const char *file)
{
    // A value is 68 bytes: a four-byte link followed by the 64-byte record.
    std::vector<uint8_t> value(4 + sizeof(Rec));
    PR_STORE *db = PR_Open(file, "w");
    for (uint32_t i = 1; i <= RECORDS; ++i) {
        // The link is the big-endian position of the next record, and 0 ends the chain: record 1
        // stores 2, record 99,999 stores 100,000, and record 100,000 stores 0.
        be_put32(value.data(), i < RECORDS ? i + 1 : 0);
        std::memcpy(value.data() + 4, &records()[i - 1], sizeof(Rec));
        PR_Write(db, chain_key(i).c_str(), value.data(), int(value.size()));
    }
    PR_Close(db);
}

}  // namespace

static void BM_RefStorePut100k(benchmark::State &state)
{
    const char *file = bench_file();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(unit_path(file));
        state.ResumeTiming();
        // The timing covers opening and closing the store and building each key string as well as
        // the puts.
        put_all(file);
    }
}
BENCHMARK(BM_RefStorePut100k)->Unit(benchmark::kMillisecond);

static void BM_RefStoreGet100k(benchmark::State &state)
{
    const char *file = bench_file();
    std::filesystem::remove(unit_path(file));
    put_all(file);
    std::vector<uint8_t> value(4 + sizeof(Rec));
    for (auto _ : state) {
        // Opened and closed within each pass, so both count towards the time, as they do for the
        // puts.
        PR_STORE *db = PR_Open(file, "r");
        for (uint32_t i = 1; i <= RECORDS; ++i)
            PR_Read(db, chain_key(i).c_str(), int(value.size()), value.data());
        PR_Close(db);
    }
}
BENCHMARK(BM_RefStoreGet100k)->Unit(benchmark::kMillisecond);
