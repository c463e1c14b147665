// The instance tree: resolving a 5-level path and a get by name in a tree of 5000
// instances, and creating 5000 instances. References in the same run: the same lookups
// in nested std::unordered_map tables, and 5000 plain records entered in one.
#include "engine/vrex.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

DM_PARAM *b_create(PARAM_BASE *base, DM_Object *) { return sDM_CreateParam(base, base->instances * 4); }

// Reads one value out of the block b_create sized at four bytes an instance.
// sDM_ConvertInstanceBase may rewrite index, and what it leaves is used as 1-based. A refused
// index or a buffer under four bytes gives -1 with nothing written to buf.
int b_get(DM_PARAM *p, int index, int len, void *buf, uint32_t)
{
    if (sDM_ConvertInstanceBase(p, &index) != 0 || len < 4)
        return -1;
    // Index 1 reads bytes 0 to 3, index 2 bytes 4 to 7, which is why make_type sets first_index to
    // 1.
    std::memcpy(buf, static_cast<char *>(p->values) + 4 * (index - 1), 4);
    return 0;
}

// Registers one entity type with five integer parameters that differ only in name. The entity is
// created before the lock is taken; the five parameter bases are created and filled under a single
// hold of it.
void make_type(const char *name)
{
    DM_CreateEntity(name, "bench", nullptr, nullptr, nullptr, nullptr, nullptr);
    static const char *const params[] = {"value", "admin-state", "oper-state", "speed", "counter"};
    sDM_Lock();
    for (const char *p : params) {
        PARAM_BASE *b = sDM_CreateParamBase(name, p, "bench parameter", 1, nullptr);
        b->type = PARAM_INTEGER;
        b->size = 4;
        b->first_index = 1;
        b->privilege = ALL_RW_LVL;
        b->create = b_create;
        b->getparam = b_get;
    }
    sDM_Unlock();
}

void init_engine()
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, and each benchmark on the tree calls this, so the set-up has to run once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    sDM_InitEntityTables();
    sDM_InitObjPool();
    sDM_InitSessionPool();
    sDM_CreateRoot();
    // The types come last because they are entered in the tables set up above. "l1" to "l5" serve
    // build_tree, "flat" serves BM_Create5000Instances.
    for (const char *t : {"l1", "l2", "l3", "l4", "l5", "flat"})
        make_type(t);
}

// 4 x 5 x 5 x 7 instances on the first four levels (844), the rest of the 5000 as leaves
// spread over the level-4 nodes; returns the ids to delete afterwards.
std::vector<ENTITY_ID> build_tree(ENTITY_ID *leaf)
{
    // Only the level-1 ids are returned: delete_all counts on the delete of an "l1" taking its
    // whole subtree along. The level-4 ids are kept just to hang the leaves on.
    std::vector<ENTITY_ID> top, level4;
    int made = 0;
    for (int a = 1; a <= 4; a++) {
        ENTITY_ID i1 = ENTITY_ID(DM_CreateInstance("l1", 0, a));
        top.push_back(i1);
        made++;
        for (int b = 1; b <= 5; b++) {
            ENTITY_ID i2 = ENTITY_ID(DM_CreateInstance("l2", i1, b));
            made++;
            for (int c = 1; c <= 5; c++) {
                ENTITY_ID i3 = ENTITY_ID(DM_CreateInstance("l3", i2, c));
                made++;
                for (int d = 1; d <= 7; d++) {
                    level4.push_back(ENTITY_ID(DM_CreateInstance("l4", i3, d)));
                    made++;
                }
            }
        }
    }
    // The leaves go round the 700 level-4 nodes, and the round gives the instance number. The
    // loops above make 4 + 20 + 100 + 700 = 824, so a pool of 5000 leaves 4176: five full rounds
    // and 676 of a sixth. Node l1[2]/l2[3]/l3[4]/l4[5] is number 175 + 70 + 21 + 4 = 270, so n =
    // 3770 gives it l5[6], the leaf the lookups ask for.
    for (int n = 0; made < DM_OBJ_POOL_SIZE; n++, made++)
        DM_CreateInstance("l5", level4[size_t(n) % level4.size()], int(n / level4.size()) + 1);
    DM_EntityFind("/l1[2]/l2[3]/l3[4]/l4[5]/l5[6]", leaf);
    return top;
}

void delete_all(const std::vector<ENTITY_ID> &ids)
{
    // A failed create is stored as ENTITY_ID(-1) and has nothing to delete.
    for (ENTITY_ID id : ids)
        if (id != ENTITY_ID(-1))
            DM_DeleteEntity(id);
}

// The tree is built and deleted outside the loop, so only the path lookup is timed. The delete
// matters to what runs later: BM_Create5000Instances needs the whole pool.
void BM_EntityFind5Levels(benchmark::State &state)
{
    init_engine();
    ENTITY_ID leaf = 0;
    auto top = build_tree(&leaf);
    for (auto _ : state) {
        ENTITY_ID id = 0;
        DM_EntityFind("/l1[2]/l2[3]/l3[4]/l4[5]/l5[6]", &id);
        benchmark::DoNotOptimize(id);
    }
    if (leaf == 0)
        state.SkipWithError("path did not resolve");
    delete_all(top);
}
BENCHMARK(BM_EntityFind5Levels);

// Starts from the leaf's id, so the timed part holds no path; BM_GetParamBy5LevelPath reads the
// same parameter with the path included.
void BM_GetParamByName(benchmark::State &state)
{
    init_engine();
    ENTITY_ID leaf = 0;
    auto top = build_tree(&leaf);
    int32_t check = 0;
    // One untimed get proves the read works. After SkipWithError the loop body is not run, but
    // control still reaches delete_all, so the pool is emptied on failure too.
    if (DM_GetParamByName(leaf, "speed", 1, 4, &check, 0) != 0)
        state.SkipWithError("get failed");
    for (auto _ : state) {
        int32_t v = 0;
        DM_GetParamByName(leaf, "speed", 1, 4, &v, 0);
        benchmark::DoNotOptimize(v);
    }
    delete_all(top);
}
BENCHMARK(BM_GetParamByName);

void BM_GetParamBy5LevelPath(benchmark::State &state)
{
    init_engine();
    ENTITY_ID leaf = 0;
    auto top = build_tree(&leaf);
    // leaf is only a four-byte buffer here; its id is overwritten and not needed again, since the
    // timed gets go by path.
    if (DM_GetParam("/l1[2]/l2[3]/l3[4]/l4[5]/l5[6]/speed", 4, &leaf, 0) != 0)
        state.SkipWithError("get failed");
    for (auto _ : state) {
        int32_t v = 0;
        DM_GetParam("/l1[2]/l2[3]/l3[4]/l4[5]/l5[6]/speed", 4, &v, 0);
        benchmark::DoNotOptimize(v);
    }
    delete_all(top);
}
BENCHMARK(BM_GetParamBy5LevelPath);

// Reference: five lookups by (name, number) text in nested hash tables.
struct RefNode {
    // Children are held by pointer, so a RefNode keeps its address when the table rehashes, and
    // destroying the root frees the whole tree.
    std::unordered_map<std::string, std::unique_ptr<RefNode>> children;
    int value = 0;
};

void BM_RefNestedMapFind5Levels(benchmark::State &state)
{
    RefNode root;
    RefNode *n = &root;
    for (const char *k : {"l1[2]", "l2[3]", "l3[4]", "l4[5]", "l5[6]"}) {
        // Eight neighbours such as "l1[2]0" to "l1[2]7" share each level with the real key, so a
        // lookup searches a table of nine entries.
        for (int i = 0; i < 8; i++)
            n->children[std::string(k) + std::to_string(i)] = std::make_unique<RefNode>();
        auto &next = n->children[k];
        next = std::make_unique<RefNode>();
        n = next.get();
    }
    static const char *const keys[] = {"l1[2]", "l2[3]", "l3[4]", "l4[5]", "l5[6]"};
    for (auto _ : state) {
        RefNode *cur = &root;
        // The result of find is used unchecked because every key was entered above. Each lookup
        // also builds a std::string from the key, which is part of the time.
        for (const char *k : keys)
            cur = cur->children.find(k)->second.get();
        benchmark::DoNotOptimize(cur);
    }
}
BENCHMARK(BM_RefNestedMapFind5Levels);

void BM_Create5000Instances(benchmark::State &state)
{
    init_engine();
    std::vector<ENTITY_ID> ids;
    // Reserved up front so that push_back does not reallocate inside the timed part.
    ids.reserve(DM_OBJ_POOL_SIZE);
    for (auto _ : state) {
        for (int i = 0; i < DM_OBJ_POOL_SIZE; i++)
            ids.push_back(ENTITY_ID(DM_CreateInstance("flat", 0, i)));
        // Counting and deleting are not timed. The delete must come before the next round, which
        // needs the pool empty again.
        state.PauseTiming();
        size_t made = size_t(std::count_if(ids.begin(), ids.end(), [](ENTITY_ID id) { return id != ENTITY_ID(-1); }));
        delete_all(ids);
        ids.clear();
        state.ResumeTiming();
        // The whole pool or nothing: a benchmark before this one left instances behind.
        if (made != size_t(DM_OBJ_POOL_SIZE)) {
            state.SkipWithError("fewer than 5000 instances made: the pool was not empty");
            break;
        }
    }
}
BENCHMARK(BM_Create5000Instances)->Unit(benchmark::kMillisecond);

// Reference: 5000 zeroed records of the same size with five small allocations each,
// entered in a hash table.
void BM_RefCreate5000Records(benchmark::State &state)
{
    // As large as a DM_Object, with the parameter blocks allocated separately.
    struct Rec {
        char bytes[sizeof(DM_Object)];
        std::vector<std::unique_ptr<char[]>> params;
    };
    for (auto _ : state) {
        std::unordered_map<int, std::unique_ptr<Rec>> table;
        for (int i = 0; i < DM_OBJ_POOL_SIZE; i++) {
            auto r = std::make_unique<Rec>();
            std::memset(r->bytes, 0, sizeof r->bytes);
            // Five blocks for the five parameters of make_type, each a DM_PARAM and the four value
            // bytes b_create asks for with one instance.
            for (int p = 0; p < 5; p++)
                r->params.push_back(std::make_unique<char[]>(sizeof(DM_PARAM) + 4));
            table.emplace(i, std::move(r));
        }
        state.PauseTiming();
        // The records are freed with the timer stopped, as the instances are in
        // BM_Create5000Instances.
        table.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefCreate5000Records)->Unit(benchmark::kMillisecond);

}  // namespace
