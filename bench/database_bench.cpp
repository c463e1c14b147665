// DB_Find in a table of 10,000 keys, beside std::unordered_map holding the same keys.
#include "util/database.h"

#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int KEYS = 10000;

std::vector<std::string> key_texts()
{
    std::vector<std::string> keys;
    for (int i = 0; i < KEYS; ++i)
        keys.push_back("eth-port-" + std::to_string(i));
    return keys;
}

}  // namespace

// Argument: the number of buckets.
static void BM_DB_Find(benchmark::State &state)
{
    auto keys = key_texts();
    DB *db = DB_Create(uint32_t(state.range(0)));
    for (int i = 0; i < KEYS; ++i)
        DB_Add(db, keys[size_t(i)].c_str(), uint32_t(i), uintptr_t(i));
    size_t i = 0;
    for (auto _ : state) {
        uintptr_t v;
        // Text and number are the pair this entry was added with.
        benchmark::DoNotOptimize(DB_Find(db, keys[i].c_str(), uint32_t(i), &v));
        benchmark::DoNotOptimize(v);
        // 7919 shares no factor with 10000, so the walk (0, 7919, 5838, 3757, ...) visits each key
        // once before it repeats, out of insertion order.
        i = (i + 7919) % KEYS;
    }
    DB_Destroy(db, nullptr, nullptr);
}
// Spread evenly, that is about 78, 10 and 0.6 keys a bucket.
BENCHMARK(BM_DB_Find)->Arg(128)->Arg(1024)->Arg(16384);

static void BM_UnorderedMapFind(benchmark::State &state)
{
    auto keys = key_texts();
    std::unordered_map<std::string, uintptr_t> map;
    for (int i = 0; i < KEYS; ++i)
        map.emplace(keys[size_t(i)], uintptr_t(i));
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it);
        // The same stride as in BM_DB_Find, so both look the keys up in the same order.
        i = (i + 7919) % KEYS;
    }
}
BENCHMARK(BM_UnorderedMapFind);
