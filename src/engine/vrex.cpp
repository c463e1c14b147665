// Engine start and stop (DM_Exit ends the process from any thread), and the engine-wide
// values start-up code and modules read.
#include "engine/vrex.h"

#include "comm/comm.h"
#include "util/text_util.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// How long a stop waits for the log services to write what they hold (wall-clock, all
// together). Right after a start a module's notification may hold their engine for some
// seconds (the SNMP agents' start); a stop that takes ten seconds is ended by force.
constexpr int LOG_SYNC_MS = 6000;

int warm_start = 0;
const char *fail_paths[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t time_offset = 0;
// Set by a debug command while the request server's threads read it.
std::atomic<DM_TRACE_FUNC> server_trace{nullptr};

// Milliseconds since the process started (its start time as the kernel keeps it, in clock
// ticks since boot): the start-up timeline counts from the exec, not from DM_Init.
long ms_since_exec()
{
    FILE *f = std::fopen("/proc/self/stat", "r");
    if (f == nullptr)
        return -1;
    char text[1024] = "";
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Field 22 (starttime), counted after the command name's closing parenthesis (field 2).
    const char *at = std::strrchr(text, ')');
    unsigned long long start = 0;
    for (int field = 2; at != nullptr && field < 22; field++)
        at = std::strchr(at + 1, ' ');
    if (at == nullptr || std::sscanf(at + 1, "%llu", &start) != 1)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - long(start * 1000 / (unsigned long long)ticks);
}

// Milliseconds on the real clock (not the engine's scaled one), for the timeline.
long real_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

uint32_t dm_init_sequence = 1;

int DM_SetWarmStart(int flag)
{
    warm_start = flag;
    return -1;
}

int DM_IsWarmStart() { return warm_start; }

int DM_SetFailPaths(const char *init_event, const char *set_event, const char *init_alarm,
                    const char *set_alarm)
{
    fail_paths[0] = init_event;
    fail_paths[1] = set_event;
    fail_paths[2] = init_alarm;
    fail_paths[3] = set_alarm;
    return 0;
}

const char *sDM_GetFailPath(int which) { return which >= 0 && which < 4 ? fail_paths[which] : nullptr; }

void DM_SetTimeOffset(int32_t seconds) { time_offset = seconds; }
uint32_t DM_GetUnitTime()
{
    if (DM_GetTimeScale() == 1000)
        return uint32_t(time(nullptr) + time_offset);
    // Under a test time scale the unit's clock runs with the engine clock, so intervals of
    // minutes pass in seconds and stay in step with the tick.
    static const struct {
        time_t wall;
        uint32_t ms;
    } base = {time(nullptr), uint32_t(DM_GetTimeMs())};
    return uint32_t(base.wall + time_t(DM_ElapsedMs(base.ms) / 1000) + time_offset);
}
const char *DM_GetVersion() { return "1.3.65"; }
void DM_SetServerTrace(DM_TRACE_FUNC fn) { server_trace.store(fn, std::memory_order_release); }
DM_TRACE_FUNC sDM_GetServerTrace() { return server_trace.load(std::memory_order_acquire); }

int DM_GetHostName(char *buf, int len)
{
    if (buf != nullptr && len > 0) {
        if (gethostname(buf, size_t(len)) != 0)
            buf[0] = '\0';
        buf[len - 1] = '\0';
    }
    return 0;
}

int DM_Nop() { return 0; }

int DM_Init(DM_BUILDER builder, uint32_t arg)
{
    // The start-up timeline, written at debug level once the server starts: where a start's
    // time went (the slow Inits are named by DM_EntityInit).
    const long entered = real_ms(), before = ms_since_exec();
    // 1. Swap the real and effective user ids.
    uid_t ruid = getuid(), euid = geteuid();
    if (setreuid(euid, ruid) != 0)
        log_err("DM_Init: setreuid failed");

    int err;
    // The log's minutes (lines said once with a count) run on the engine's clock.
    log_use_clock([] { return uint32_t(DM_GetTimeMs()); }, DM_GetTimeScale);
    // 2-3. Global lock and the main thread's context.
    DM_CHECK(sDM_InitLock() == ERROR, ERROR);
    sDM_ResetThreadCtx();

    // 4. The error-text table; the description-file loader fills it later.
    sDM_ErrnoInit();

    // 5. The CRC table of signatures and parameter checksums.
    crc32_init();

    // 6-9. The entity-type table, the object and session pools.
    if (sDM_InitEntityTables() != 0) {
        DM_CHECK_LINE("obj_name_db == NULL");
        return ERROR;
    }
    if (sDM_InitObjPool() != 0) {
        DM_CHECK_LINE("pool_obj == NULL");
        return ERROR;
    }
    if (sDM_InitSessionPool() != 0) {
        DM_CHECK_LINE("pool_session == NULL");
        return ERROR;
    }

    // 10. The transaction pool; its result is not examined.
    DM_InitTransactionPool();
    // Instances made from here on are bound to the engines.
    err = sDM_InitEngineHooks();
    DM_CHECK(err == ERROR, ERROR);

    // 11. The root instance.
    if (sDM_CreateRoot() != 0) {
        DM_CHECK_LINE("root_obj == NULL");
        return ERROR;
    }
    // Every instance created from now on gets the command objects of its type.
    DM_CHECK(sCMD_Init() == ERROR, ERROR);
    // Types made without a template get the standard parameters.
    sDM_InitEntityLife();

    // 12. The log services: the security log, and the configuration change log when
    // recording is on.
    DM_CHECK(sDM_LogSrvCreate() == ERROR, ERROR);

    // 13. Alarms: macro registry, user-name index, the soak and LED blink ticks.
    DM_CHECK(sDM_AlarmInit() == ERROR, ERROR);

    // 14. The persisted-value store and the "cfg-service" type; a failure is only logged.
    if (sDM_InitPersist() != OK)
        log_err("DM_Init: persistence not available");

    // 15. The "pm-service" type, the PM tick and the PM history load of new instances.
    err = sDM_Create_PM_Entity();
    DM_CHECK(err == ERROR, ERROR);

    // 16. SIGALRM, SIGPIPE and SIGTRAP stay blocked in every engine and module thread.
    sDM_BlockSignals();

    // 17. The timer service and its thread.
    err = timers_init();
    DM_CHECK(err == ERROR, ERROR);

    // 18. The "template" entity type with its "time" parameter.
    err = sDM_TemplateEntity();
    DM_CHECK(err == ERROR, ERROR);

    // 20. The users' debug commands and the users-list template parameter.
    DM_CHECK(sDM_UsersDebug() == ERROR, ERROR);

    // The communication stack: links 0 to 3 and their device threads. What came up stays
    // usable when a part of it fails.
    if (COM_Init() == ERROR)
        log_err("DM_Init: COM_Init failed");

    // 21. The engines, created but not started.
    err = sDM_CreateEngines();
    DM_CHECK(err == ERROR, ERROR);

    const long built_from = real_ms();
    // 22. The tree builder.
    uint32_t loads = sDM_DescriptionLoads();
    if (builder != nullptr) {
        err = builder(arg);
        DM_CHECK(err == ERROR, ERROR);
    }
    // The description files' texts over the modules' own; a missing file changes nothing.
    // A builder may read them itself, between the last entity type and the first instance.
    if (sDM_DescriptionLoads() == loads)
        DM_LoadDescriptionFiles();
    // 23. Instances initialised by the general pass get sequence numbers 1000 above.
    dm_init_sequence += 1000;
    const long init_from = real_ms();
    // 24. Init of every instance, parents first.
    DM_WalkTree(DM_ROOT_ID, [](ENTITY_ID id) { return DM_EntityInit(id); });
    const long sets_from = real_ms();
    // 25. Every stored value through its type's set path, so set hooks reach the hardware.
    sDM_StartupSetSelf();
    const long sets_to = real_ms();
    // 26. "ready" for every instance whose Init succeeded; all are past start-up.
    DM_WalkTree(DM_ROOT_ID, sDM_SetEntityState);

    // 27. The root's commands.
    DM_CHECK(sDM_AddGlobalCommands() == ERROR, ERROR);

    // 28. The high-priority notification queue and its thread.
    err = sDM_InitHpNotify();
    DM_CHECK(err == ERROR, ERROR);

    // 29. The engine threads and the tick.
    err = sDM_StartEngines();
    DM_CHECK(err == ERROR, ERROR);

    // Last: the request server, so the tree is complete when the first client arrives.
    DM_StartServer();
    log_debug("start-up: the request server starts %ld ms after the exec: %ld ms before the engine, %ld ms its "
              "tables and services, %ld ms the tree builder, %ld ms the Inits, %ld ms the start-up sets, %ld ms "
              "the engines' start",
              ms_since_exec(), before, built_from - entered, init_from - built_from, sets_from - init_from,
              sets_to - sets_from, real_ms() - sets_to);
    return OK;
}

int DM_Terminate()
{
    // 1. No more periodic computes.
    DM_StopCompute(1);
    // 2. Pending persisted values to the store.
    if (PR_Flush() != OK)
        DM_CHECK_LINE("PR_Flush() != OK");
    // 3. Pending PM history saves to the PM store.
    if (sDM_PMSync() != OK)
        DM_CHECK_LINE("sDM_PMSync() != OK");
    // 4. Records the event, security and configuration change logs took but still hold in
    // their services' queues: each service writes its file after the last record of a burst,
    // so the unit would stop with those records accepted and lost. Not from a notify
    // thread, which may be the one that delivers them; a service whose engine is held up for
    // longer than the wait (a module's long notification on the same engine) keeps them.
    if (DM_GetSource() != NOTIFY_THREAD &&
        sDM_NotifyDrain({DM_AlarmGetServer(), DM_SecurityLogServer(), DM_ConfigLogServer()}, LOG_SYNC_MS) != OK)
        log_err("DM_Terminate: the event, security or configuration change log did not write its pending "
                "records in time");
    return 0;
}

void DM_Exit(int status)
{
    if (sDM_EnginesStarted() && DM_GetSource() != NOTIFY_THREAD) {
        DM_Terminate();
    } else {
        if (PR_STORE *db = PR_GetConfigDB())
            PR_Sync(db);
        sDM_PMSyncStore();
    }
    std::fflush(stdout);
    _exit(status);
}
