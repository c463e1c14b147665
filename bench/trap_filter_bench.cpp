// A burst of 10,000 alarm records offered to the four trap managers through the alarm
// service's trap queue, with the SNMP trap filter (all four managers enabled with an address
// and no group filter, so each record is accepted four times and its 236-byte record built)
// beside the same burst with a filter that refuses at once. A thread empties the queue as
// the trap sender does (function 43's fetch), in both runs.
// Its own program: it starts the whole engine (DM_Init) with the filter's entities as plain
// stand-ins.
#include "bench_roots.h"
#include <benchmark/benchmark.h>

#include "SNMP/snmp.h"
#include "SNMP/trap_param.h"
#include "SNMP/v3_user.h"
#include "engine/AlarmService.h"
#include "engine/vrex.h"
#include "support/snmp_stand_ins.h"
#include "util/bytes.h"
#include "util/cipher.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int BURST = 10000;
ENTITY_ID snmp_id = 0;

int build(uint32_t)
{
    int id = snmp_stand_in_tree(0x7f000001, 0);
    if (id <= 0)
        return -1;
    snmp_id = ENTITY_ID(id);
    return 0;
}

bool started()
{
    static const bool ok = [] {
        setenv("QOMD_TIME_SCALE", "0.01", 1);  // the fetch's wait for an empty queue: 10 ms
        if (bench_program_root("trap-filter-bench").empty() || DM_Init(build, 0) != 0)
            return false;
        RC5_Init();
        uint8_t stored[SNMP_V3_PASSWORD_BUF];
        SNMP_v3_encipher("bench-password", stored);
        return DM_BufferSetByName(snmp_id, "v3-password", 0, sizeof stored, stored, DO_MEM) == 0 &&
               SNMP_v3_user_data_init(snmp_id) == 0;
    }();
    return ok;
}

int refuse(int, const uint8_t *, SM_TRAP_DEST *, void *) { return 1; }

// A raised critical alarm of group 1 with the trap code 1.
void fill(uint8_t *rec)
{
    std::memset(rec, 0, SM_AS_REC_BIND + 4);
    be_put32(rec + SM_AS_REC_STATE, 1);
    be_put32(rec + SM_AS_REC_SEVERITY, 1);
    be_put32(rec + SM_AS_REC_TRAP, 1);
    be_put32(rec + SM_AS_REC_GROUP, 1);
    be_put32(rec + SM_AS_REC_INSTANCE, 1);
    std::strcpy(reinterpret_cast<char *>(rec + SM_AS_REC_NAME), "ext-in-alarm");
}

void burst(benchmark::State &state, SM_TRAP_FILTER filter)
{
    if (!started()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    SM_AS_SetTrapFilter(filter, SNMP_TRAP_MANAGERS, reinterpret_cast<void *>(uintptr_t(snmp_id)));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<uint8_t> rec(SM_AS_ALARM_REC_SIZE), data(SNMP_TRAP_PARAM_SIZE);
        while (!stop.load())
            SM_GetTrap(rec.data(), data.data(), int(data.size()));
    });
    for (auto _ : state) {
        for (int i = 0; i < BURST; i++) {
            auto *rec = static_cast<uint8_t *>(std::malloc(SM_AS_REC_BIND + 4));
            fill(rec);
            benchmark::DoNotOptimize(SM_AddToTrapQ(rec, 1, 0));
        }
    }
    stop = true;
    sender.join();
    state.SetItemsProcessed(state.iterations() * BURST);
}

void BM_TrapFilterBurst(benchmark::State &state) { burst(state, TRAP_filter_alarm); }
void BM_RefTrapRefuseBurst(benchmark::State &state) { burst(state, refuse); }
BENCHMARK(BM_TrapFilterBurst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefTrapRefuseBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
