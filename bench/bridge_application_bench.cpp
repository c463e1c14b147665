// An Ethernet application change, single pipe to managed switch and back, on the eight ports
// against sim-switchd (the bridge in an engine of its own, bridge_bench_engine.h): the set
// of "actual-ethernet-application" until the bridge-ready bit is back, that is until every
// port has run its part of the change. Beside it, as many bare request round trips (an
// interface's flags) through the same client handle as one change sends, counted from the
// simulator's request log.
#include <benchmark/benchmark.h>

#include "bridge_bench_engine.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

const char *const APPLICATION = "/interfaces/ethernet/bridge/actual-ethernet-application";

// The change to `application`, and the wait for the ready bit; false when it never comes.
bool change(uint32_t application)
{
    if (DM_IntSet(APPLICATION, application, DO_DEF) != 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        uint8_t ready = 0;
        if (HW_API_COMMON_get_bridge_ready_reg(&ready) == 0 && ready)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Waits until the bridge has handled every notification queued so far: the tail of the
// last change (the ports' last CONF_DONE, the save of the daemons' configuration that
// follows the ready bit) is over.
bool settle()
{
    static const ENTITY_ID bridge = [] {
        ENTITY_ID id = 0;
        return DM_EntityFind("/interfaces/ethernet/bridge", &id) == 0 ? id : ENTITY_ID(0);
    }();
    return bridge != 0 && DM_NotifySync(bridge) == 0;
}

// The requests one change sends (the first pair of changes settles what the start left).
size_t requests_per_change()
{
    static const size_t n = [] {
        if (!change(APPLICATION_MANAGED_SWITCH) || !change(APPLICATION_SINGLE_PIPE))
            return size_t(0);
        size_t before = bridge_bench_switch_requests();
        if (!change(APPLICATION_MANAGED_SWITCH))
            return size_t(0);
        const size_t after = bridge_bench_switch_requests();
        // QOMD_BENCH_CHANGE_LOG=FILE keeps the simulator's log lines of that change, and in
        // FILE.tail those of what the ports and the bridge still do for it after the ready
        // bit (their notifications handled to the end).
        if (const char *keep = std::getenv("QOMD_BENCH_CHANGE_LOG")) {
            for (ENTITY_ID port : bridge_bench_ports())
                DM_NotifySync(port);
            settle();
            std::ifstream in(bridge_bench_root() + "/sim/switchd.log");
            std::ofstream out(keep), tail(std::string(keep) + ".tail");
            size_t n = 0;
            for (std::string line; std::getline(in, line); ++n)
                if (n >= before)
                    (n < after ? out : tail) << line << '\n';
        }
        return after - before;
    }();
    return n;
}

// Timed rounds of single pipe -> managed switch, the change back untimed; with `settled`
// the change back is also finished to its end (its save included) before the timed part.
void timed_changes(benchmark::State &state, bool settled)
{
    if (!bridge_bench_started() || requests_per_change() == 0) {
        state.SkipWithError("the bridge did not start or a change did not finish");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!change(APPLICATION_SINGLE_PIPE) || (settled && !settle())) {
            state.SkipWithError("the change back did not finish");
            break;
        }
        state.ResumeTiming();
        if (!change(APPLICATION_MANAGED_SWITCH)) {
            state.SkipWithError("the change did not finish");
            break;
        }
    }
    state.counters["requests"] = double(requests_per_change());
}

void BM_ApplicationChange(benchmark::State &state) { timed_changes(state, false); }
BENCHMARK(BM_ApplicationChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change with nothing of the change before it left: the untimed change back ends
// once its save is over too, so the timed part is the set until the ready bit and nothing
// else.
void BM_ApplicationChangeSettled(benchmark::State &state) { timed_changes(state, true); }
BENCHMARK(BM_ApplicationChangeSettled)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save alone: what the bridge does after the ready bit (the daemons' configuration
// written through the switch shell, a process of its own), timed from the ready bit until
// the bridge has handled it.
void BM_SaveAfterChange(benchmark::State &state)
{
    if (!bridge_bench_started() || requests_per_change() == 0) {
        state.SkipWithError("the bridge did not start or a change did not finish");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!change(APPLICATION_SINGLE_PIPE) || !settle() || !change(APPLICATION_MANAGED_SWITCH)) {
            state.SkipWithError("a change did not finish");
            break;
        }
        state.ResumeTiming();
        if (!settle()) {
            state.SkipWithError("the bridge's notifications did not end");
            break;
        }
    }
}
BENCHMARK(BM_SaveAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: as many bare round trips as one change sends.
void BM_BareRequestsOfAChange(benchmark::State &state)
{
    if (!bridge_bench_started() || requests_per_change() == 0) {
        state.SkipWithError("the bridge did not start or a change did not finish");
        return;
    }
    const size_t n = requests_per_change();
    uint32_t flags = 0;
    for (auto _ : state)
        for (size_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(smi_if_get_flags(azg, "eth1", &flags));
    state.counters["requests"] = double(n);
}
BENCHMARK(BM_BareRequestsOfAChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
