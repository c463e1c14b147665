// The agents' processes: the init script starts and stops them as a group, pidof gives their
// ids, "status" is derived from the ids, SIGHUP makes them re-read the rewritten files, and
// the monitor repairs a mismatch between "admin" and "status".
#include "SNMP/snmp.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/security.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

const char *const SNMP_INIT_SCRIPT = "/etc/init.d/snmpd";
const char *const SNMP_ADMIN_PATH = "/management/mng-protocols/snmp/admin";
const char *const SNMP_STATUS_PATH = "/management/mng-protocols/snmp/status";
// Values of "admin"; "status" uses 0 and 1 instead, so the two are never compared with each other
// directly.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t SNMP_DEBUG = 0x10000;
constexpr int START_SETTLE_MS = 3000;

// Index into agent_files, agent_pid and the check texts of SNMP_update_pids, so a new agent needs
// its entry at the same position in both tables.
enum { SNMP_MASTER_IND, SNMP_TRAP_PROXY_IND, SNMP_SUBAGENT_IND, SNMP_TRAPD_IND, SNMP_AGENTS };
const char *const agent_files[SNMP_AGENTS] = {
    "/usr/sbin/snmpd",
    "/usr/local/sbin/snmp/traprelayd",
    "/usr/local/sbin/snmp/axbridged",
    "/usr/local/sbin/snmp/alertpushd",
};
// 0 means that no process is known. Atomic because SNMP_status and SNMP_send_sighup_to_snmpd read
// the ids without taking snmp_mutex; a single id is consistent, the four together need not be.
std::atomic<pid_t> agent_pid[SNMP_AGENTS];
std::atomic<int> agentx_timeout{360};
// Serialises the admin handling and the monitor; the monitor never waits for it.
std::mutex snmp_mutex;
// Set by a start whose init script said the agents are not installed: the monitor leaves
// them alone until the script changes or the admin state is set again.
UtilMissingProgram snmp_missing;

int run_script(char *const argv[], int *status = nullptr)
{
    // The empty environment keeps variables of this process from reaching the script.
    char *envp[] = {nullptr};
    return system_unblocked(argv, envp, status);
}

bool is_main() { return SNMP_mode() == 1; }

}  // namespace

// Reaches the agents only as an argument of the init script, so a new value counts from the next
// SNMP_agent_start on.
void SNMP_set_agentx_timeout(int value) { agentx_timeout = value; }

// Runs the init script, lets the agents settle, then looks up their ids. The two results are ORed,
// so a start also fails when the script succeeds but an expected agent has no process.
int SNMP_agent_start()
{
    std::string script = unit_path(SNMP_INIT_SCRIPT);
    std::string timeout = std::to_string(agentx_timeout.load());
    int S = SNMP_modeSlotID();
    // Number of the slot pair: slot 3 gives 11 * 3 + 1 = 34 and slot 4 gives 11 * 4 - 10 = 34, so
    // slot 3 passes "shelf_3:shelf_34".
    int P = S % 2 != 0 ? 11 * S + 1 : 11 * S - 10;
    char shelf[40];
    std::snprintf(shelf, sizeof shelf, "shelf_%d:shelf_%d", S, P);
    char start[] = "start", xc[] = "XC", master[] = "MASTER";
    // The pointers refer to the local strings, which must live until run_script returns. Mode 1
    // fills the list up to index 5, so the seventh entry stays the null that ends it.
    char *argv[7] = {script.data(), start, timeout.data(), nullptr, nullptr, nullptr, nullptr};
    if (SNMP_mode() == 1) {
        argv[3] = xc;
        argv[4] = master;
        argv[5] = shelf;
    } else if (SNMP_mode() == 2) {
        argv[3] = xc;
    }
    log_notice("SNMP start...");
    DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_agent_start: start agents %s %s %s %s...\n", argv[2],
              argv[3] ? argv[3] : "", argv[4] ? argv[4] : "", argv[5] ? argv[5] : "");
    int status = -1;
    int res = run_script(argv, &status);
    snmp_missing.note(status, {SNMP_INIT_SCRIPT});
    DM_Delay(START_SETTLE_MS);
    DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_agent_start: res = %d\n", res);
    return res | SNMP_update_pids();
}

int SNMP_agent_stop()
{
    log_notice("SNMP stop...");
    DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_agent_stop: stop agents...\n");
    std::string script = unit_path(SNMP_INIT_SCRIPT);
    char stop[] = "stop";
    char *argv[] = {script.data(), stop, nullptr};
    int res = run_script(argv);
    DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_agent_stop: res = %d\n", res);
    // Cleared whatever the script returned, so SNMP_status gives 0 until SNMP_update_pids finds
    // the agents again.
    for (auto &pid : agent_pid)
        pid = 0;
    return res;
}

int SNMP_agent_restart()
{
    DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_agent_restart: restart agents...\n");
    // A statement of its own, since C++ does not fix the order in which the operands of | are
    // evaluated. A failed stop does not prevent the start but stays in the result.
    int res = SNMP_agent_stop();
    return res | SNMP_agent_start();
}

// Collects the ids in a local array and publishes them only when every expected agent was found;
// after a failure agent_pid keeps its former values. The trap proxy is expected in mode 1 alone.
int SNMP_update_pids()
{
    static const char *const checks[SNMP_AGENTS] = {
        "(get_pidof(SNMP_MASTER_DAEMON_FILE, tempBuff[SNMP_MASTER_IND], sizeof(tempBuff[SNMP_MASTER_IND])) != OK)",
        "(get_pidof(SNMP_TRAP_PROXY_DAEMON_FILE, tempBuff[SNMP_TRAPPROXY_IND], "
        "sizeof(tempBuff[SNMP_TRAPPROXY_IND])) != OK)",
        "(get_pidof(SNMP_SUBAGENT_DAEMON_FILE, tempBuff[SNMP_SUBAGENT_IND], sizeof(tempBuff[SNMP_SUBAGENT_IND])) "
        "!= OK)",
        "(get_pidof(SNMP_TRAPD_DAEMON_FILE, tempBuff[SNMP_TRAPD_IND], sizeof(tempBuff[SNMP_TRAPD_IND])) != OK)",
    };
    pid_t found[SNMP_AGENTS] = {};
    for (int i = 0; i < SNMP_AGENTS; i++) {
        if (i == SNMP_TRAP_PROXY_IND && !is_main())
            continue;
        char buf[50] = "";
        if (get_pidof(agent_files[i], buf, sizeof buf) != OK) {
            DM_CHECK_LINE(checks[i]);
            return ERROR;
        }
        // atoi stops at the first character after the number, so of "812 640" only 812 is kept.
        found[i] = pid_t(std::atoi(buf));
    }
    for (int i = 0; i < SNMP_AGENTS; i++)
        if (i != SNMP_TRAP_PROXY_IND || is_main())
            agent_pid[i] = found[i];
    ENTITY_ID id = SNMP_instance();
    DM_LogMsg(id, SNMP_DEBUG, "SNMP_update_pids: MASTER pid %d\n", int(agent_pid[SNMP_MASTER_IND]));
    DM_LogMsg(id, SNMP_DEBUG, "SNMP_update_pids: TRAPPROXY pid %d\n", int(agent_pid[SNMP_TRAP_PROXY_IND]));
    DM_LogMsg(id, SNMP_DEBUG, "SNMP_update_pids: SUBAGENT pid %d\n", int(agent_pid[SNMP_SUBAGENT_IND]));
    DM_LogMsg(id, SNMP_DEBUG, "SNMP_update_pids: TRAPSENDER pid %d\n", int(agent_pid[SNMP_TRAPD_IND]));
    return OK;
}

// Judges by the stored ids, without a new search. One expected agent that is gone is enough for 0.
int SNMP_status()
{
    for (int i = 0; i < SNMP_AGENTS; i++) {
        if (i == SNMP_TRAP_PROXY_IND && !is_main())
            continue;
        pid_t pid = agent_pid[i];
        if (pid == 0 || process_status(pid) != 0)
            return 0;
    }
    return 1;
}

int SNMP_send_sighup_to_snmpd(ENTITY_ID instance)
{
    if (GLOBAL_IsEntityInInit(instance) == 1)
        return OK;
    uint32_t admin = DISABLE, status = 0;
    if (DM_IntGet(SNMP_ADMIN_PATH, &admin, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_IntGet(PARAM_FULL_PATH(ENTITY_SNMP_PATH, SNMP_ADMIN) , &snmp_admin, DO_DEF)",
                                __LINE__);
    if (DM_IntGet(SNMP_STATUS_PATH, &status, DO_DEF) != OK)
        return MK_LogUnexpected(
            "SNMP", "DM_IntGet(PARAM_FULL_PATH(ENTITY_SNMP_PATH, SNMP_STATUS) , &snmp_status, DO_DEF)", __LINE__);
    if (admin != ENABLE || status != 1)
        return OK;
    int res = 0;
    // An id of 0 must not be signalled: kill() takes it as the caller's own process group.
    if (agent_pid[SNMP_MASTER_IND] > 0)
        res |= util_signal_process(agent_pid[SNMP_MASTER_IND], SIGHUP);
    if (is_main() && agent_pid[SNMP_TRAP_PROXY_IND] > 0)
        res |= util_signal_process(agent_pid[SNMP_TRAP_PROXY_IND], SIGHUP);
    return res;
}

// A unit without a bridge entity does not hold the agents back; with one, they wait until it is
// ready. SNMP_monitor asks this before a restart, ADMIN_SET_handler starts without asking.
int SNMP_bridge_lets_agents_run()
{
    ENTITY_ID bridge = 0;
    if (DM_EntityFind("/interfaces/ethernet/bridge", &bridge) != OK)
        return 1;
    return BRIDGE_is_ready() == 1 ? 1 : 0;
}

// Acts on the difference between the wanted value and "status": enabling running agents or
// disabling stopped ones only prints a text and returns OK.
int ADMIN_SET_handler(ENTITY_ID instance, uint32_t value, int silent)
{
    int result = OK;
    const char *print = nullptr, *security = nullptr;
    {
        std::lock_guard<std::mutex> lock(snmp_mutex);
        // Must come before the start: SNMP_agent_start notes the script's result anew, and a later
        // clear would lose it.
        snmp_missing.clear();
        uint32_t status = 0;
        if (DM_IntGetByName(instance, "status", 0, &status, DO_DEF) != OK) {
            DM_CHECK_LINE("rc != OK");
            return ERROR;
        }
        if (value == ENABLE) {
            if (status == 0) {
                result = SNMP_agent_start();
                print = result == OK ? "Started SNMP server...\n" : "Please check if net-snmp package is installed...\n";
                if (!silent)
                    security = "SNMP admin enabled";
            } else {
                print = "SNMP server is running already...\n";
            }
        } else if (value == DISABLE) {
            if (status == 1) {
                result = SNMP_agent_stop();
                if (result != OK)
                    log_err("Stopping SNMP agent failed");
                else
                    security = "SNMP admin disabled";
            } else {
                print = "SNMP server is stopped already...\n";
            }
        } else {
            log_err("invalid %s parameter value %d", "admin", int(value));
            return ERROR;
        }
    }
    if (print != nullptr)
        CMD_printf("%s", print);
    if (security != nullptr)
        DM_SecurityLog("%s", security);
    return result;
}

// One round of the watch. acted becomes 1 when a restart is tried, even if it fails; a stop leaves
// it 0. A round that is skipped returns OK.
int SNMP_monitor(int *acted)
{
    DM_CHECK(acted == nullptr, ERROR);
    *acted = 0;
    // An admin change in progress may not show in "status" yet, so the round is skipped rather
    // than acting on a half-finished start.
    std::unique_lock<std::mutex> lock(snmp_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return OK;
    // Agents that are not installed are not restarted again while their script stays as it is.
    if (snmp_missing.holds())
        return OK;
    uint32_t admin = DISABLE, status = 0;
    if (DM_IntGet(SNMP_STATUS_PATH, &status, DO_DEF) != OK || DM_IntGet(SNMP_ADMIN_PATH, &admin, DO_DEF) != OK) {
        DM_CHECK_LINE("rc != OK");
        return ERROR;
    }
    if (admin == ENABLE && status == 0 && SNMP_bridge_lets_agents_run() == 1) {
        log_err("SNMP admin enabled but status down.\n");
        *acted = 1;
        if (SNMP_agent_restart() != OK) {
            // The check at the top found holds() false, so true here means that this start has
            // just noted it; the next rounds leave early and do not repeat the message.
            if (snmp_missing.holds())
                log_err("SNMP monitor: the agents are not installed, no restart until their init script changes");
            DM_CHECK_LINE("rc != OK");
            return ERROR;
        }
    } else if (admin == DISABLE && status == 1) {
        log_err("SNMP admin disabled but status up.\n");
        DM_LogMsg(SNMP_instance(), SNMP_DEBUG, "SNMP_monitor: stop agents...\n");
        if (SNMP_agent_stop() != OK) {
            DM_CHECK_LINE("rc != OK");
            return ERROR;
        }
    }
    return OK;
}

int SNMP_status_show(ENTITY_ID, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    CMD_printf("\n>>>>> checking SNMP status...\n");
    std::string status = unit_shell_path(SNMP_INIT_SCRIPT) + " status";
    int res = CMD_Exec(status.c_str());
    // The unit's netstat: the sockets of the unit's own network.
    std::string sockets = unit_shell_path("/bin/netstat") + " -ap | grep -E '\\*:snmp|+705|trap|agentx|snmp'";
    res |= CMD_Exec(sockets.c_str());
    return res;
}
