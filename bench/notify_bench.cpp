// Notification delivery: set notifications from four setter threads to one subscribed
// instance, delivered in order per setter and none lost, beside a bare reference: the same
// hand-over through one mutex-guarded queue with a condition variable.
#include "engine/vrex.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kSetters = 4;
constexpr uint32_t kTotal = 1000000;
constexpr uint32_t kPerSetter = kTotal / kSetters;

DM_PARAM *make_value(PARAM_BASE *base, DM_Object *) { return sDM_CreateParam(base, 4 * base->instances); }

// Delivered counts per setter: a message out of order or missing fails the run.
uint32_t next_expected[kSetters];
std::atomic<uint32_t> delivered{0};
std::atomic<bool> order_broken{false};

int sink_notify(ENTITY_ID, ENTITY_ID, const char *, int index, uint32_t, int type, void *data)
{
    if (type != NOTIFY_SET)
        return 0;
    auto *set = static_cast<DM_NotifySet *>(data);
    uint32_t seq;
    std::memcpy(&seq, set->data, 4);
    int setter = index - 1;
    if (setter < 0 || setter >= kSetters || seq != next_expected[setter])
        order_broken = true;
    else
        next_expected[setter] = seq + 1;
    delivered.fetch_add(1, std::memory_order_release);
    return 0;
}

// The engine and the two types, once a program.
void engine()
{
    static const bool ready = [] {
        sDM_BlockSignals();
        sDM_InitEntityTables();
        sDM_InitObjPool();
        sDM_InitSessionPool();
        sDM_CreateRoot();
        sDM_InitEngineHooks();
        sDM_CreateEngines();
        DM_CreateEntity("setter", "", nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateEntity("sink", "", nullptr, nullptr, nullptr, sink_notify, nullptr);
        sDM_Lock();
        PARAM_BASE *b = sDM_CreateParamBase("setter", "value", "benchmark value", kSetters, nullptr);
        b->type = PARAM_INTEGER;
        b->size = 4;
        b->first_index = 1;
        b->create = make_value;
        b->create_notify = sDM_CreateSetNotify;
        sDM_Unlock();
        if (!sDM_EnginesStarted())
            sDM_StartEngines();
        return true;
    }();
    (void)ready;
}

// The setter and the subscribed sink of one run, deleted when it ends: the instance pool is
// whole again for the benchmark that comes next.
struct Unit {
    ENTITY_ID source = 0, sink = 0;
    DM_PARAM *param = nullptr;
    Unit()
    {
        engine();
        source = ENTITY_ID(DM_CreateInstance("setter", 0, 1));
        sink = ENTITY_ID(DM_CreateInstance("sink", 0, 1));
        if (source == ENTITY_ID(-1) || sink == ENTITY_ID(-1))
            return;
        sDM_Lock();
        sDM_GetObj(source)->init_seq = 1;
        sDM_GetObj(sink)->init_seq = 1;
        param = sDM_FindParam(source, "value");
        sDM_Unlock();
        if (DM_SubscribeParamSet(sink, "setter", "value", 1) != 0)
            param = nullptr;
    }
    ~Unit()
    {
        if (param != nullptr)
            DM_UnSubscribeParamSet(sink, "setter", "value");
        for (ENTITY_ID id : {source, sink})
            if (id != 0 && id != ENTITY_ID(-1))
                DM_DeleteEntity(id);
    }
};

void BM_SetNotifications(benchmark::State &state)
{
    Unit u;
    if (u.param == nullptr) {
        state.SkipWithError("the instances or the subscription were not made");
        return;
    }
    for (auto _ : state) {
        std::memset(next_expected, 0, sizeof next_expected);
        delivered = 0;
        std::vector<std::thread> setters;
        for (int s = 0; s < kSetters; ++s)
            setters.emplace_back([&u, s] {
                for (uint32_t seq = 0; seq < kPerSetter;) {
                    DM_ErrnoGet();
                    sDM_Lock();
                    sDM_StartNotify(u.param, s + 1, &seq, 4);
                    sDM_Unlock();
                    if (DM_ErrnoGet() == DM_ERR_QUEUE_FULL)
                        std::this_thread::yield();  // refused at the queue limit: send it again
                    else
                        ++seq;
                }
            });
        for (auto &t : setters)
            t.join();
        DM_NotifySync(u.sink);
        if (delivered.load() != kTotal || order_broken)
            state.SkipWithError("notifications lost or out of order");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}
BENCHMARK(BM_SetNotifications)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reference: the same number of items from four producers through one guarded queue.
void BM_BareQueueHandover(benchmark::State &state)
{
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        std::deque<uint32_t> q;
        uint32_t got = 0;
        std::thread consumer([&] {
            std::unique_lock<std::mutex> l(m);
            while (got < kTotal) {
                cv.wait(l, [&] { return !q.empty(); });
                while (!q.empty()) {
                    q.pop_front();
                    ++got;
                }
            }
        });
        std::vector<std::thread> producers;
        for (int s = 0; s < kSetters; ++s)
            producers.emplace_back([&] {
                for (uint32_t i = 0; i < kPerSetter; ++i) {
                    std::lock_guard<std::mutex> g(m);
                    q.push_back(i);
                    cv.notify_one();
                }
            });
        for (auto &t : producers)
            t.join();
        consumer.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}
BENCHMARK(BM_BareQueueHandover)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
