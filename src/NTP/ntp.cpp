// The NTP client: the daemon's control through its init script, the server line of its
// configuration, the synchronisation state from its query program, the monitor that restarts
// a daemon that died and counts jumps of the unit's clock.
#include "NTP/NTP.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/security.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_clock.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char *const NTP = "ntp";
const char *const NTP_CONF_FILE = "/etc/ntp.conf";
const char *const NTP_INIT_SCRIPT = "/etc/init.d/ntpd";
const char *const NTP_QUERY = "/usr/bin/ntpq";
const char *const NTP_ADMIN_PATH = "/management/mng-services/time-service/ntp/admin";
const char *const NTP_STATUS_PATH = "/management/mng-services/time-service/ntp/status";
// The two values the admin parameter may take; NTP_Admin_Set refuses any other number.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t NTP_DEBUG = 0x10000;
// Characters of the server text without the terminating zero, so a buffer handed to
// NTP_get_current for the server needs one byte more.
constexpr int SYNC_SERVER_SIZE = 17;
constexpr int MONITOR_EVERY = 10;
// Both limits are in seconds and apply to jumps in either direction; a jump must exceed the limit,
// so exactly 15 is not counted.
constexpr long JUMP_COUNTED = 15, JUMP_REALIGNS_PM = 30;

std::atomic<ENTITY_ID> ntp_id{0};
// Zero means that no daemon is recorded. It is atomic because status_get reads it without taking
// ntp_mutex, while a hook or the monitor may be changing it.
std::atomic<pid_t> ntp_pid{0};
// Serialises starting and stopping between the hooks and the monitor (which never waits).
std::mutex ntp_mutex;
// Clock reading of the previous tick; zero until the first tick has stored one.
std::atomic<long long> previous_time{0};
// Starts at 1, so the first daemon check falls on the tenth counted tick and not on the first.
std::atomic<uint32_t> ticks{1};

int unexpected(const char *call, int line) { return MK_LogUnexpected("NTP", call, line); }

std::string dotted(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

// The init script with one argument and an empty environment.
int run_init_script(const char *action)
{
    std::string script = unit_path(NTP_INIT_SCRIPT);
    char *argv[] = {script.data(), const_cast<char *>(action), nullptr};
    char *envp[] = {nullptr};
    return system_unblocked(argv, envp);
}

// The first id pidof gives for the daemon; the old id stays when there is none.
int NTP_update_pid()
{
    char buf[256] = "";
    // atoi reads only the leading number, so a list such as "812 640" yields 812, and empty or
    // non-numeric text yields 0 and counts as no process.
    if (get_pidof(NTP_DAEMON_NAME, buf, sizeof buf) != OK || std::atoi(buf) <= 0) {
        DM_CHECK_LINE("get_pidof(NTP_DAEMON_NAME) found no process");
        return ERROR;
    }
    ntp_pid = pid_t(std::atoi(buf));
    return OK;
}

bool daemon_up()
{
    // One copy serves both tests; reading ntp_pid twice could pass the zero test and then query id
    // 0 if a stop came in between.
    pid_t pid = ntp_pid;
    return pid != 0 && process_status(pid) == 0;
}

// ---------------------------------------------------------------------------------------
// Hooks

int status_get(ENTITY_ID, int, uint32_t *value)
{
    *value = daemon_up() ? 1 : 0;
    return OK;
}

// Asking for the state the daemon is already in succeeds with a message and runs no script. Only a
// real change leaves a security log entry.
int NTP_Admin_Set(ENTITY_ID, int, uint32_t admin)
{
    if (admin != ENABLE && admin != DISABLE) {
        log_err("invalid %s parameter value %d", "admin", int(admin));
        return ERROR;
    }
    int result = OK;
    const char *print = nullptr, *security = nullptr;
    {
        // Held from the check of the daemon to the end of the start or stop, so the monitor cannot
        // act on a half-finished change. The texts are only chosen here and are printed after the
        // lock is released.
        std::lock_guard<std::mutex> lock(ntp_mutex);
        bool up = daemon_up();
        if (admin == DISABLE) {
            if (!up) {
                print = "NTP server is stopped already...\n";
            } else if (NTP_agent_stop() != OK) {
                log_err("STOP NTP_AGENT FAILED");
                result = ERROR;
            } else {
                security = "NTP Disabled";
            }
        } else if (up) {
            print = "NTP server is running already...\n";
        } else if (NTP_agent_start() != OK) {
            // A start whose script fails, or that leaves no daemon, refuses the set.
            print = "Please check if net-ntp package installed...\n";
            result = ERROR;
        } else {
            print = "Started NTP server...\n";
            security = "NTP Enabled";
        }
    }
    if (print != nullptr)
        CMD_printf("%s", print);
    if (security != nullptr)
        DM_SecurityLog("%s", security);
    return result;
}

// The 1-based number of the first line of the configuration beginning with "server", or -1.
int NTP_get_line_to_replace(ENTITY_ID id)
{
    char line[256] = "";
    DM_LogMsg(id, NTP_DEBUG, "NTP_get_line_to_replace: tag=%s\n", "server");
    int line_no = find_line_occurrence("server", line, sizeof line, 1, NTP_CONF_FILE);
    DM_LogMsg(id, NTP_DEBUG, "LineToReplace: %d\n", line_no);
    return line_no;
}

// Rewrites the existing server line and restarts the daemon only if the instance is ready and
// admin is enabled; otherwise the new line waits for the daemon's next start. With no server line
// in the file the set fails, since nothing is appended.
int Server_set(ENTITY_ID id, int, uint32_t address)
{
    int ready = GLOBAL_IsEntityReady(id);
    if (ready < 0)
        return unexpected("GLOBAL_IsEntityReady(id)", __LINE__);
    std::string server = dotted(address);
    DM_LogMsg(id, NTP_DEBUG, "data=%d, server_str = %s\n\n", int(address), server.c_str());
    int line_no = NTP_get_line_to_replace(id);
    if (line_no < 1)
        return ERROR;
    // The whole line is replaced, so options that stood after the old address are lost. With
    // iburst the daemon sends a quick burst of requests at first contact, which shortens the
    // initial synchronisation.
    std::string text = "server\t" + server + "\tiburst";
    if (replace_line(line_no, text.c_str(), NTP_CONF_FILE) != OK)
        return unexpected("replace_line(line_no, server_line, NTP_CONF_FILE)", __LINE__);
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, NTP_ADMIN)", __LINE__);
    if (ready != 1 || admin != ENABLE)
        return OK;
    DM_LogMsg(id, NTP_DEBUG, "restarting ntp in ready state\n");
    // NTP_restart does not lock by itself, so the lock is taken here. It is not needed earlier,
    // because the steps above do not touch the daemon.
    std::lock_guard<std::mutex> lock(ntp_mutex);
    return NTP_restart();
}

// Before the instance is ready the configuration's server line is the value.
int Server_get(ENTITY_ID id, int index, uint32_t *value)
{
    // A ready instance gets success with *value left as the caller passed it; the file is not
    // read.
    if (GLOBAL_IsEntityReady(id) == 1) {
        DM_LogMsg(id, NTP_DEBUG, "entity is ready");
        return OK;
    }
    char line[256] = "";
    // Occurrences are counted from 1 and the parameter's index from 0, hence the addition.
    if (find_line_occurrence("server", line, sizeof line, index + 1, NTP_CONF_FILE) < 1)
        return ERROR;
    char *save = nullptr;
    // This first call drops the word "server"; the next one yields the address.
    strtok_r(line, " \t\n", &save);
    const char *token = strtok_r(nullptr, " \t\n", &save);
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (token == nullptr || std::sscanf(token, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return ERROR;
    DM_LogMsg(id, NTP_DEBUG, "in Server_get: paramtok=%s\n", token);
    *value = a << 24 | b << 16 | c << 8 | d;
    DM_LogMsg(id, NTP_DEBUG, "in Server_get: data=%d\n", int(*value));
    return OK;
}

int Poll_interval_get(ENTITY_ID id, int, uint32_t *value)
{
    // During init the query program is not run and *value stays as passed.
    if (GLOBAL_IsEntityInInit(id) == 1) {
        DM_LogMsg(id, NTP_DEBUG, "Poll_interval_get: entity is ready");
        return OK;
    }
    DM_LogMsg(id, NTP_DEBUG, ": Poll_interval_get\n");
    return NTP_get_current(NTP_FIELD_POLL, value);
}

int Sync_server_get(ENTITY_ID id, int, int len, void *dst)
{
    if (GLOBAL_IsEntityInInit(id) == 1) {
        DM_LogMsg(id, NTP_DEBUG, "Sync_server_get: entity is in init");
        return OK;
    }
    DM_LogMsg(id, NTP_DEBUG, ": Sync_server_get\n");
    char text[SYNC_SERVER_SIZE + 1] = "";
    NTP_get_current(NTP_FIELD_SERVER, text);
    // The text is collected in a local buffer of full size first, because len may be smaller;
    // snprintf then cuts it to fit and terminates it.
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", text);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Monitor and Init

// Jumps of the unit's clock since the last tick: counted above 15 s, PM re-aligned above 30 s.
int count_time_jump(ENTITY_ID id)
{
    // The exchange stores the new reading before anything can fail, so a jump whose counting fails
    // is not met again at the next tick.
    long long now = unit_clock_now(), before = previous_time.exchange(now);
    if (before == 0)
        return OK;
    long long diff = now - before;
    // The difference includes the normal time between two ticks. From 1000 to 1016 it is 16, which
    // is counted but does not re-align PM; from 1000 to 969 it is -31, which does both.
    if (diff <= JUMP_COUNTED && diff >= -JUMP_COUNTED)
        return OK;
    DM_LogMsg(id, NTP_DEBUG, "NTP Time changed monitor = %d\n", int(diff));
    uint32_t counter = 0;
    if (DM_IntGetByName(id, "time-changed-counter", 0, &counter, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, NTP_TIME_CHANGED_COUNTER)", __LINE__);
    if (DM_IntSetByName(id, "time-changed-counter", 0, counter + 1, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, NTP_TIME_CHANGED_COUNTER)", __LINE__);
    if (diff > JUMP_REALIGNS_PM || diff < -JUMP_REALIGNS_PM)
        DM_PMTimeFixBranch(0);
    return OK;
}

// Looks for clock jumps on each call but checks the daemon only on every tenth. A failure in the
// jump count returns before ticks advances, which puts the daemon check off by one call.
int NTP_monitor(ENTITY_ID id)
{
    if (count_time_jump(id) != OK)
        return ERROR;
    if (ticks++ % MONITOR_EVERY != 0)
        return OK;
    DM_LogMsg(id, NTP_DEBUG, ": Monitoring NTP\n");
    uint32_t admin = DISABLE, status = 0;
    if (DM_IntGet(NTP_ADMIN_PATH, &admin, DO_DEF) != OK || DM_IntGet(NTP_STATUS_PATH, &status, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntGet(NTP_ADMIN / NTP_STATUS) != OK");
        return ERROR;
    }
    if (admin != ENABLE || status != 0)
        return OK;
    // The hooks' start or stop in progress decides; the check comes again in ten ticks.
    std::unique_lock<std::mutex> lock(ntp_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return OK;
    // Asked again under the lock, because a hook may have started the daemon after the status was
    // read above.
    if (!daemon_up()) {
        log_err("NTP admin enabled but status is down.\n");
        if (NTP_restart() != OK) {
            DM_CHECK_LINE("NTP_restart() != OK");
            return ERROR;
        }
    }
    return OK;
}

int NTP_init(ENTITY_ID id)
{
    // Recorded before any early return, as NTP_get_current has no id parameter and takes its
    // logging id from here.
    ntp_id = id;
    if (IDC_BOARD_IsXcExtension() == 1) {
        if (DM_EntityInhibit(id) != OK)
            return unexpected("DM_EntityInhibit(id)", __LINE__);
        return OK;
    }
    if (GLOBAL_IsWarmStart() != 1)
        return OK;
    // A daemon left by the last run is replaced, so that its id is the one recorded.
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK) {
        log_err("NTP_init: Error in NTP_ADMIN get");
        return ERROR;
    }
    if (admin != ENABLE)
        return OK;
    if (run_init_script("stop") != OK)
        log_err("NTP_init: stopping the daemon left running failed");
    // With the id at zero daemon_up() is false, so NTP_Admin_Set takes its start branch for ENABLE
    // instead of answering that the server is running already.
    ntp_pid = 0;
    if (DM_IntSetByName(id, "admin", 0, admin, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, NTP_ADMIN)", __LINE__);
    return OK;
}

// The order follows the values: status_get gives 0 for down and 1 for up.
const char *const status_names[] = {"down", "up"};
// Listed in the order of ENABLE (2) and DISABLE (3), not counted from zero.
const char *const admin_names[] = {"enable", "disable"};
const char sync_server_default[SYNC_SERVER_SIZE] = "N/A";

const DM_INT_DESC status_desc = {nullptr, status_get, nullptr, 0, 0, 1, 0, 2, status_names, 0, nullptr};
const DM_INT_DESC server_desc = {Server_set, Server_get, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC sync_server_desc = {SYNC_SERVER_SIZE, nullptr, Sync_server_get, nullptr, sync_server_default, 0,
                                         nullptr};
const DM_INT_DESC poll_desc = {nullptr, Poll_interval_get, nullptr, 64, 64, 1024, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC admin_desc = {NTP_Admin_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                nullptr};

// The hooks and the monitor look up "admin" and "time-changed-counter" by these names, and
// NTP_ADMIN_PATH and NTP_STATUS_PATH end in them, so a renamed parameter must be changed there
// too.
const MK_PARAM params[] = {
    MK_Int("status", "NTP service status", PARAM_GETBYHOOK, RO_LVL, &status_desc),
    MK_Viewer(MK_Int("server", "NTP server with which the system is synchronised", PARAM_PERSISTANCE, OPERATOR_LVL,
                     &server_desc),
              DM_ip_viewer),
    MK_Text("sync-server", "The NTP server with which the target is currently synchronized.", PARAM_GETBYHOOK,
            RO_LVL, &sync_server_desc),
    MK_Int("poll-interval", "The polling interval used by the NTP protocol at the moment.", PARAM_GETBYHOOK, RO_LVL,
           &poll_desc),
    MK_Int("time-changed-counter", "time changed counter", 0, INTERNAL_LVL, &counter_desc),
    MK_Int("admin", "NTP administrative state", PARAM_PERSISTANCE, OPERATOR_LVL, &admin_desc),
};

}  // namespace

// Success needs both a script that returns OK and a process found by pidof, so a script that
// reports success without leaving a daemon still gives -1.
int NTP_agent_start()
{
    log_notice("NTP start:");
    if (run_init_script("start") != OK)
        return ERROR;
    return NTP_update_pid();
}

int NTP_agent_stop()
{
    log_notice("NTP stop");
    run_init_script("stop");
    // From here daemon_up() reports down until NTP_agent_start records a new id.
    ntp_pid = 0;
    return OK;
}

// Also used for a daemon that has already died: the stop clears the old id, and its result does
// not prevent the start. The caller must hold ntp_mutex.
int NTP_restart()
{
    log_notice("NTP restart");
    if (NTP_agent_stop() != OK)
        log_err("NTP restart: stop failed");
    return NTP_agent_start();
}

int NTP_get_current(int field, void *dst)
{
    ENTITY_ID id = ntp_id;
    DM_LogMsg(id, NTP_DEBUG, "in NTP_current: index=%d\n", field);
    uint32_t admin = DISABLE;
    if (DM_IntGet(NTP_ADMIN_PATH, &admin, DO_DEF) != OK) {
        log_err("NTP_monitor: Error during NTP_get_current.\n");
        // An unreadable admin state is treated as disabled, so the query program is not run.
        admin = DISABLE;
    }
    if (admin == DISABLE) {
        CMD_printf("NTP disabled, synchronizing with local clock\n");
        if (field == NTP_FIELD_SERVER)
            std::strcpy(static_cast<char *>(dst), "NA");
        return OK;
    }
    // The peer line ntpq marks with "*" as the system peer.
    std::string query = unit_path(NTP_QUERY);
    const char *argv[] = {query.c_str(), "-p", nullptr};
    // Starts empty, so a query that writes nothing finds no peer and ends as not synchronised.
    char out[8192] = "";
    if (util_run_argv_output(argv, out, sizeof out) < 0)
        log_err("ntp query returned without finding servers synched.");
    const char *peer = nullptr;
    for (char *line = out; line != nullptr && *line != '\0';) {
        // Lines are cut in place: the newline becomes a zero and next moves past it, or is null on
        // the last line, which ends the loop.
        char *next = std::strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        if (line[0] == '*') {
            peer = line;
            break;
        }
        line = next;
    }
    std::string copy = peer != nullptr ? peer : "";
    char *save = nullptr;
    // The first word is the server, with its mark still in front. An empty copy gives a null
    // token, which leads to the branch for no synchronisation.
    char *token = strtok_r(copy.data(), " \t", &save);
    if (token != nullptr && field == NTP_FIELD_POLL)
        for (int i = 1; i < 6 && token != nullptr; i++)
            token = strtok_r(nullptr, " \t\n", &save);
    if (token == nullptr) {
        CMD_printf("NTP: system not synchronized at the moment\n");
        if (field == NTP_FIELD_SERVER)
            std::strcpy(static_cast<char *>(dst), "NA");
        return OK;
    }
    if (field == NTP_FIELD_SERVER)
        std::snprintf(static_cast<char *>(dst), SYNC_SERVER_SIZE + 1, "%.*s", SYNC_SERVER_SIZE, token);
    else if (field == NTP_FIELD_POLL)
        *static_cast<uint32_t *>(dst) = uint32_t(std::strtoul(token, nullptr, 10));
    else
        DM_LogMsg(id, NTP_DEBUG, "in NTP_current: in default!\n");
    return OK;
}

int NTP_create_entity()
{
    return MK_CreateType({NTP, "NTP management", NTP_init, nullptr, NTP_monitor, nullptr}, {{params}});
}

int NTP_create_instance(ENTITY_ID parent) { return DM_CreateInstance(NTP, parent, 0); }
