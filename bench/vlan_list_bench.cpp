// The bridge's VLAN table and EVC database with 4089 VLANs (2 to 4090) in the switch, on a
// managed switch: "update-vlan-list" (one VLAN request and one row a VLAN, the table synced)
// and the start-up sync of the EVC database with "vlan-db" from an empty list (the VLAN
// database read, one record a VLAN), beside 4089 bare round trips of the VLAN request, one
// of the VLAN database's, and 4089 bare list adds of the same rows and records, in the same
// run (target: within 1.3).
// Its own program: the bridge in an engine of its own (bridge_bench_engine.h).
#include <benchmark/benchmark.h>

#include "bridge_bench_engine.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/evc_db.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Both ends are included: 4090 - 2 + 1 = 4089.
constexpr uint32_t FIRST = 2, LAST = EVC_VLAN_MAX, VLANS = LAST - FIRST + 1;
const char *const APPLICATION = "/interfaces/ethernet/bridge/actual-ethernet-application";

// Raises the thread's privilege to 4 for the life of the object and puts the former level back on
// every way out of the scope. It must be a named local; a temporary would restore the level at
// once.
struct Privileged {
    int old = DM_SetPrivilege(4);
    ~Privileged() { DM_SetPrivilege(old); }
};

// Counts the VLANs from FIRST to LAST in the switch's database; others, such as VLAN 1, are left
// out. A failed read gives 0, which started() sees as a wrong count.
uint32_t vlans_in_db()
{
    VlanBitmap db{};
    if (bridge_read_vlan_db(BRIDGE_get_id(), db) != 0)
        return 0;
    uint32_t n = 0;
    for (uint32_t v = FIRST; v <= LAST; ++v)
        n += smi_bmp_is_member(db.data(), int(v)) ? 1 : 0;
    return n;
}

// The number of items in a list of the bridge, or -1 when it cannot be read.
int list_size(const char *list)
{
    Privileged p;
    int n = -1;
    return DM_ListGetNumberOfItemsByName(BRIDGE_get_id(), list, &n) == 0 ? n : -1;
}

// Managed switch, every VLAN in the switch and in the EVC database.
bool started()
{
    // Runs once and the result is kept, so after a failure the remaining benchmarks are skipped
    // without another wait of up to 60 seconds.
    static const bool ok = [] {
        if (!bridge_bench_started() || azg == nullptr ||
            DM_IntSet(APPLICATION, APPLICATION_MANAGED_SWITCH, DO_DEF) != 0)
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every millisecond until the register read succeeds and its value is not zero; a
        // failed read counts as not ready yet.
        for (uint8_t ready = 0; HW_API_COMMON_get_bridge_ready_reg(&ready) != 0 || !ready;) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        VlanBitmap db{};
        if (bridge_read_vlan_db(BRIDGE_get_id(), db) != 0)
            return false;
        // VLANs already in the switch are passed over, so only the absent ones are added.
        for (uint32_t v = FIRST; v <= LAST; ++v)
            if (!smi_bmp_is_member(db.data(), int(v)) &&
                smi_vlan_add(azg, IPI_BRIDGE_NAME, nullptr, int(v), SMI_VLAN_ACTIVE, VLAN_CVLAN) != 0)
                return false;
        // The order counts: the switch must hold all the VLANs before the sync copies them, and
        // the list is measured after it. The cast keeps the comparison signed; against the
        // unsigned VLANS, a -1 from list_size would become a huge number and pass. More records
        // than VLANS are accepted.
        if (vlans_in_db() != VLANS || BRIDGE_evc_db_sync_with_vlan_db(BRIDGE_get_id()) != 0 ||
            list_size("evc-db-list") < int(VLANS)) {
            std::fprintf(stderr, "%u VLANs in the switch, %d EVC records\n", vlans_in_db(), list_size("evc-db-list"));
            return false;
        }
        return true;
    }();
    return ok;
}

// A macro because its return has to leave the function that uses it.
#define NEEDS_START(state)                                                                                  \
    if (!started()) {                                                                                      \
        (state).SkipWithError("the engine did not start or the VLANs could not be added");                 \
        return;                                                                                            \
    }

void BM_UpdateVlanList4089(benchmark::State &state)
{
    NEEDS_START(state);
    const ENTITY_ID id = BRIDGE_get_id();
    long failed = 0;
    // Read after the start-up, so the requests that added the VLANs are not counted.
    const size_t before = bridge_bench_switch_requests();
    for (auto _ : state) {
        state.PauseTiming();
        // Cleared untimed before each round, so that every round starts with the list not marked
        // fresh, as the first one does.
        bridge_data()->fresh_bits &= ~BRIDGE_FRESH_VLAN_LIST;
        state.ResumeTiming();
        if (BRIDGE_prepare_vlan_info(uint32_t(id), 0, nullptr) != 0)
            ++failed;
    }
    state.counters["failed"] = double(failed);
    // An average per round, while "failed" is the total over all rounds.
    state.counters["requests"] = double(bridge_bench_switch_requests() - before) / double(state.iterations());
    state.counters["rows"] = double(list_size("vlan-db-list"));
}
// Real time is reported, so time the calling thread spends waiting is counted as well.
BENCHMARK(BM_UpdateVlanList4089)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvcSync4089(benchmark::State &state)
{
    NEEDS_START(state);
    const ENTITY_ID id = BRIDGE_get_id();
    long failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied untimed, so that each round syncs from nothing instead of finding the records of
        // the round before. A failed removal counts in "failed" like a failed sync.
        if (BRIDGE_evc_db_remove_all(id) != 0)
            ++failed;
        state.ResumeTiming();
        if (BRIDGE_evc_db_sync_with_vlan_db(id) != 0)
            ++failed;
    }
    state.counters["failed"] = double(failed);
    state.counters["records"] = double(list_size("evc-db-list"));
}
BENCHMARK(BM_EvcSync4089)->Unit(benchmark::kMillisecond)->UseRealTime();

// The requests of the table update without its rows: what BM_UpdateVlanList4089 takes beyond this
// and BM_RefVlanRowAdds4089 is its own work.
void BM_RefVlanRequests4089(benchmark::State &state)
{
    NEEDS_START(state);
    long failed = 0;
    for (auto _ : state)
        for (uint32_t v = FIRST; v <= LAST; ++v) {
            smi_vlan_info info{};
            if (smi_get_vlan_by_id(azg, IPI_BRIDGE_NAME, int(v), &info) != 0)
                ++failed;
            benchmark::DoNotOptimize(info);
        }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefVlanRequests4089)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one request of the sync: the switch's VLAN database.
void BM_RefVlanDbRequest(benchmark::State &state)
{
    NEEDS_START(state);
    long failed = 0;
    for (auto _ : state) {
        VlanBitmap db{};
        if (smi_get_all_vlan_config(azg, IPI_BRIDGE_NAME, db.data()) != 0)
            ++failed;
        benchmark::DoNotOptimize(db);
    }
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefVlanDbRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Adds of ready records to an emptied list (the emptying not timed).
void bare_adds(benchmark::State &state, const char *list, const std::vector<std::vector<uint8_t>> &records)
{
    NEEDS_START(state);
    const ENTITY_ID id = BRIDGE_get_id();
    long failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner scope ends the raised privilege before the timer resumes. The adds then
            // raise it once a round, not once a record, so its cost is spread over all of them.
            Privileged p;
            if (DM_ListEraseByName(id, list) != 0)
                ++failed;
        }
        state.ResumeTiming();
        Privileged p;
        // The list is given only a pointer, so each record must already have the list's record
        // size; the callers allocate VLAN_ROW_SIZE and EVC_RECORD_SIZE bytes.
        for (const auto &rec : records)
            if (DM_ListAddByName(id, list, rec.data()) != 0)
                ++failed;
    }
    state.counters["failed"] = double(failed);
}

// Builds and encodes all the rows before bare_adds starts its loop, so the timed part is the
// list's work alone. VLAN 2 gets the name "VLAN0002".
void BM_RefVlanRowAdds4089(benchmark::State &state)
{
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t v = FIRST; v <= LAST; ++v) {
        vlan_row r{};
        r.vlan = v;
        std::snprintf(r.name, sizeof r.name, "VLAN%04u", unsigned(v));
        r.state = SMI_VLAN_ACTIVE;
        evc_range_text("evc", v, r.evc_id, EVC_ID_MAX);
        evc_range_text("evc", v, r.desc, EVC_DESC_MAX);
        rows.emplace_back(VLAN_ROW_SIZE);
        vlan_row_encode(r, rows.back().data());
    }
    // The rows go to the shadow list, so "vlan-db-list", whose size BM_UpdateVlanList4089 reports,
    // is not touched.
    bare_adds(state, "vlan-db-list-shadow", rows);
}
BENCHMARK(BM_RefVlanRowAdds4089)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same scheme with EVC records: one built for each VLAN from a zeroed entry, then encoded before
// any timing.
void BM_RefEvcRecordAdds4089(benchmark::State &state)
{
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t v = FIRST; v <= LAST; ++v) {
        evc_entry e{};
        BRIDGE_evc_db_entry_build(0, v, nullptr, nullptr, 0, &e);
        records.emplace_back(EVC_RECORD_SIZE);
        evc_entry_encode(e, records.back().data());
    }
    // This is the list the sync itself fills, and the last round leaves these records in it.
    // BM_EvcSync4089 is not affected, as it empties the list before each round.
    bare_adds(state, "evc-db-list", records);
}
BENCHMARK(BM_RefEvcRecordAdds4089)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
