// One compute tick of the synchronisation sources on the main unit of a real shelf, beside the
// bare remote reads that tick makes. sim/shelf starts four units (boards with synchronous
// Ethernet); slot 1's daemon is then stopped and this program takes its place in slot 1's
// root: an engine with the real sync and shelf-manager modules (the shelf manager starts the
// slot's remote engine daemon and finds slots 2 to 4 alive) and stand-ins of the inventory
// and the mate unit (no protection). Four sources are stored on the main through the sync
// entity's set hook, which sends each to the unit that holds it: Ethernet of slots 2, 3 and
// 4, and the radio of slot 3.
//
// Each tick the main reads every source's status where it lives: 4 `RM_IntGet` round trips
// (which unit of an extension pair is active, the trail module keeps on the main); every
// 300th tick the repair of the local tables adds a batch read of each of the three slots (3
// more). The reference makes the same 4 `RM_IntGet` calls, to the same units and paths, in
// the same order. "round_trips" counts the successful exchanges per iteration from the
// remote table's own counters.
//
// Once the shelf is set up the engine's tick runs no computes, so that only the benchmark
// runs the sync compute: the whole tick as the sync engine calls it (`SYNC_Compute`: the
// main's local part and the global part), and the global part alone. Nothing else changes the
// sources meanwhile: their commands, hooks and timers run on the module's engine, which is idle.
// The shelf's folder (its units' logs) is removed at the end unless QOMD_BENCH_KEEP is set.
#include "bench_roots.h"
#include "Sync/Sync.h"
#include "Sync/sync_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/engine.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "support/idc_identity_stand_in.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int SLOTS = 4;
// Ticks per repetition: the repair of the local tables comes once in every 300.
constexpr int TICKS = SYNC_FIX_PERIOD;

// Sources 1 to 4: slot, interface type and number, configured quality.
struct Source {
    int slot, type, num, quality;
};
constexpr Source SOURCES[SYNC_SOURCES] = {
    {2, SYNC_IF_TYPE_ETH, 0, 2},
    {3, SYNC_IF_TYPE_ETH, 0, 4},
    {4, SYNC_IF_TYPE_ETH, 0, 8},
    {3, SYNC_IF_TYPE_RADIO_VC, 1, 11},
};

std::string shelf_dir;

// A program of this checkout with its output in the shelf's log; its exit code.
int script(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (const std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = shelf_dir + "/bench.out";
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slot_root(int slot) { return shelf_dir + "/slot" + std::to_string(slot); }

// The default board with synchronous Ethernet (sub-type 5), as slot's board file.
void write_board(int slot)
{
    std::ifstream in(QOMD_SOURCE_DIR "/sim/board");
    std::ostringstream board;
    for (std::string line; std::getline(in, line);)
        board << (line.rfind("board-sub-type ", 0) == 0 ? "board-sub-type 5" : line) << '\n';
    std::filesystem::create_directories(slot_root(slot) + "/sim");
    std::ofstream(slot_root(slot) + "/sim/board") << board.str();
}

int build(uint32_t)
{
    ENTITY_ID platform = 0, interfaces = 0;
    int shelf = 0;
    // The remote units' table under the shelf manager, as the unit's tree builder makes it.
    if (test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("inventory", "/platform", 0,
                      {{"type-of-tdm-interfaces", 1}, {"num-of-tdm-interfaces", 16}, {"mux-sub-type", 0}}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 3}, {"protection-mode", 0}}) <= 0 ||
        RM_Create("remote-vrex") != 0 || SHELF_MANAGER_CreateEntity() != 0 ||
        DM_EntityFind("/platform", &platform) != 0 || (shelf = SHELF_MANAGER_CreateInstance(platform)) <= 0 ||
        RM_Init(ENTITY_ID(shelf)) != 0 ||
        test_stand_in("interfaces", "", 0, {}) <= 0 || SYNC_CreateEntity() != 0 ||
        DM_EntityFind("/interfaces", &interfaces) != 0)
        return -1;
    return SYNC_CreateInstance(interfaces) > 0 ? 0 : -1;
}

bool wait_for(const char *what, const std::function<bool()> &done)
{
    for (int i = 0; i < 1200; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "sync bench: %s did not happen (see %s)\n", what, shelf_dir.c_str());
    return false;
}

uint32_t int_of(const std::string &path)
{
    uint32_t v = 0xFFFFFFFFu;
    DM_IntGet(path.c_str(), &v, DO_DEF);
    return v;
}

// Stores source n in its viewer form through the set hook, which sends it to its slot.
bool store_source(int n, const Source &src)
{
    char text[128];
    std::snprintf(text, sizeof text, "id= %d valid= 1 source= %d %d %d index= 0 active= 0 quality= %d", n, src.slot,
                  src.type, src.num, src.quality);
    std::string path = "/interfaces/sync/sync-source[" + std::to_string(n) + "]";
    return DM_SetParam(path.c_str(), int(std::strlen(text)) + 1, text, DO_DEF) == 0;
}

bool set_up()
{
    char tmpl[] = "/tmp/qomd-sync-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    shelf_dir = tmpl;
    if (std::getenv("QOMD_BENCH_KEEP") == nullptr)
        bench_keep_shelf(shelf_dir);
    setenv("QOMD_BUILD_DIR", QOMD_BUILD_DIR, 1);
    for (int s = 1; s <= SLOTS; s++)
        write_board(s);
    std::atexit([] {
        script({QOMD_SOURCE_DIR "/sim/shelf", "down", shelf_dir});
        unit_mq_unlink_all(slot_root(1));
        if (std::getenv("QOMD_BENCH_KEEP") == nullptr)
            std::filesystem::remove_all(shelf_dir);
    });
    if (script({QOMD_SOURCE_DIR "/sim/shelf", "up", shelf_dir, std::to_string(SLOTS)}) != 0 ||
        script({QOMD_SOURCE_DIR "/sim/unit", "down", slot_root(1)}) != 0)
        return false;
    // Slot 1's unit runs on its slot's network (the handle its root's sim/backplane names), as
    // the others do on theirs: its engine, and the remote engine daemon its shelf manager
    // starts, inherit this thread's.
    std::string handle;
    std::getline(std::ifstream(slot_root(1) + "/sim/backplane"), handle);
    int slot_net = open(handle.c_str(), O_RDONLY | O_CLOEXEC);
    bool joined = slot_net >= 0 && setns(slot_net, CLONE_NEWNET) == 0;
    if (slot_net >= 0)
        close(slot_net);
    if (!joined) {
        std::fprintf(stderr, "sync bench: cannot join slot 1's network: %s\n", std::strerror(errno));
        return false;
    }

    // Slot 1's unit: this process, at the normal priority of the shelf's units, its clock ten
    // times as fast until the shelf is set up.
    setenv("QOMD_ROOT", slot_root(1).c_str(), 1);
    setenv("QOMD_REALTIME", "0", 1);
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    idc_identity_stand_in_set(1, 1, 1);
    // The shelf manager reads the unit's own protection mode from the protection block.
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON) != 0 || HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC) != 0 ||
        HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_PROTECTION) != 0 || DM_Init(build, 0) != 0)
        return false;
    // The compute and the sets run at the privilege the engine gives a callback.
    DM_SetPrivilege(4);
    for (int s = 2; s <= SLOTS; s++) {
        std::string alive = "platform/shelf-manager/alive-slot-population[" + std::to_string(s) + "]";
        if (!wait_for(alive.c_str(), [&] { return int_of(alive) == 1; }))
            return false;
    }
    // Revertive: the best source is the active one once every status has been read. (Not
    // revertive, the first source to answer would stay active, and each tick would read its
    // status a second time when it is not the best.)
    if (DM_IntSet("/interfaces/sync/sync-source-revertive-timer", 1, DO_DEF) != 0)
        return false;
    for (int n = 1; n <= SYNC_SOURCES; n++)
        if (!store_source(n, SOURCES[n - 1]))
            return false;
    // The units have their sources, the main has read each one's status (the configured
    // quality) and chosen source 1, the best.
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        std::string status = "/interfaces/sync/sync-source-status[" + std::to_string(n) + "]";
        uint32_t quality = uint32_t(SOURCES[n - 1].quality);
        if (!wait_for(status.c_str(), [&] { return int_of(status) == quality; }))
            return false;
    }
    if (!wait_for("the choice of source 1", [] { return int_of("/interfaces/sync/active-sync-source") == 1; }))
        return false;
    // From here on the engine's tick runs no compute, so only the benchmark runs the sync
    // compute (the tick under way ends first), and the clock is the real one again.
    DM_StopCompute(1);
    DM_SetTimeScale(1000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fprintf(stderr, "sync bench: shelf in %s, active source %d, statuses", shelf_dir.c_str(),
                 int32_t(int_of("/interfaces/sync/active-sync-source")));
    for (int n = 1; n <= SYNC_SOURCES; n++)
        std::fprintf(stderr, " %u", int_of("/interfaces/sync/sync-source-status[" + std::to_string(n) + "]"));
    std::fprintf(stderr, "\n");
    return true;
}

void started(benchmark::State &state)
{
    static const bool ok = set_up();
    if (!ok)
        state.SkipWithError("the shelf or the main's engine did not come up");
}

long exchanges()
{
    long n = 0;
    for (int s = 2; s <= SLOTS; s++)
        n += RM_OkCount(s);
    return n;
}

void report(benchmark::State &state, long before)
{
    state.counters["round_trips"] =
        benchmark::Counter(double(exchanges() - before), benchmark::Counter::kAvgIterations);
    uint32_t active = int_of("/interfaces/sync/active-sync-source");
    state.SetLabel("active source " + std::to_string(int32_t(active)));
}

void BM_SyncComputeTick(benchmark::State &state)
{
    started(state);
    ENTITY_ID id = SYNC_getSyncEntityId();
    long before = exchanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(SYNC_Compute(id));
    report(state, before);
}
BENCHMARK(BM_SyncComputeTick)->Iterations(TICKS)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SyncGlobalCompute(benchmark::State &state)
{
    started(state);
    ENTITY_ID id = SYNC_getSyncEntityId();
    long before = exchanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(SYNC_globalCompute(id));
    report(state, before);
}
BENCHMARK(BM_SyncGlobalCompute)->Iterations(TICKS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The tick's reads in its order: each source's status on its unit. (Which unit of an
// extension pair is active the trail module keeps on the main; the tick asks no unit.)
struct Read {
    int slot;
    std::string path;
};
std::vector<Read> tick_reads()
{
    std::vector<Read> reads;
    for (int n = 1; n <= SYNC_SOURCES; n++)
        reads.push_back({SOURCES[n - 1].slot, "/interfaces/sync/local-sync-source-status[" + std::to_string(n) + "]"});
    return reads;
}

void BM_RefRemoteIntGet4(benchmark::State &state)
{
    started(state);
    const std::vector<Read> reads = tick_reads();
    long before = exchanges(), failed = 0;
    for (auto _ : state)
        for (const Read &r : reads) {
            uint32_t value = 0;
            if (RM_IntGet(r.slot, r.path.c_str(), &value, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) != 0)
                ++failed;
            benchmark::DoNotOptimize(value);
        }
    report(state, before);
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_RefRemoteIntGet4)->Iterations(TICKS)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
