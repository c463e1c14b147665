// The "mng-protocols" entity: telnet through chkconfig and xinetd, SSH's restart at start,
// the CLI inactivity time-out (the daemon's TMOUT, spread to the units of a shelf), the
// monitors of telnet, web and SNMP, and the probe of the engine's timer service.
#include "MNG_Protocols/MNG_Protocols.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "SNMP/snmp.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/rm_api.h"
#include "engine/security.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char *const MNG = "mng-protocols";
const char *const TELNET_STATUS_PATH = "/management/mng-protocols/telnet-status";
const char *const TELNET_ADMIN_PATH = "/management/mng-protocols/telnet-admin";
const char *const TIMEOUT_PATH = "/management/mng-protocols/communication-inactivity-timeout";
// Neither value is zero, so an admin value has to be compared with these constants; used as a
// plain truth value, DISABLE would count as on.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr int SLOTS = 6;

// A copy of the monitor-admin parameter, written by its set hook and by Init, so that compute can
// test it on every tick without asking the engine.
std::atomic<uint32_t> monitor_admin{ENABLE};
// ticks paces the monitors and the timer probe, and run_monitors winds it back after a restart.
// spread_ticks is kept apart so that this rewinding does not delay the spread over the shelf.
std::atomic<uint64_t> ticks{0}, spread_ticks{0};
// interval and phase share the index of the monitors array in run_monitors. The phases differ and
// stay below 10, the shortest interval, so each monitor gets its turn and no two run on the same
// tick.
int interval[3] = {10, 10, 10};
const int phase[3] = {3, 6, 9};
DM_Timer probe;
std::atomic<bool> probe_armed{false};
// Probe periods that ended with the timer still pending; cleared only when the sixth makes compute
// arm the probe afresh.
int probe_failures = 0;
// Serialises a telnet set and the telnet monitor (which never waits for it).
std::mutex telnet_mutex;
// Set when xinetd's init script said it is not installed: the monitor leaves telnet alone.
UtilMissingProgram telnet_missing;
// Whether the monitor has seen telnet up since telnet-admin was last enabled, under the
// telnet mutex: a telnet never up is started by plan (a root's boot starts no xinetd of its
// own), one that was up and is down has failed.
bool telnet_seen_up = false;

// Set on the thread that runs a warm start's restarts of the web server and telnet.
thread_local bool start_restarts = false;

int unexpected(const char *call, int line) { return MK_LogUnexpected("MNG_Protocols", call, line); }

std::string quoted(const char *fixed) { return unit_shell_path(fixed); }

// The telnet service on or off in chkconfig, then xinetd restarted: the raw shell status.
int telnet_command(bool on)
{
    // The semicolon lets xinetd restart whatever chkconfig returned, and the status handed back is
    // that of the restart, the last command.
    std::string line = quoted("/sbin/chkconfig") + (on ? " telnet on;" : " telnet off;") +
                       quoted("/etc/init.d/xinetd") + " restart";
    int status = system_unmasked(line.c_str());
    telnet_missing.note(status, {"/etc/init.d/xinetd"});
    return status;
}

// Whether telnet is on as chkconfig lists it: a service of the super-server is on unless its
// file in "/etc/xinetd.d" says "disable = yes", as xinetd reads it. The file is read directly
// where it is (the monitor asks every ten seconds, and a program started for it costs more
// than the whole look); false when there is no such file.
bool xinetd_service_state(const char *service, bool *on)
{
    // The "e" opens the file close-on-exec, so a program started meanwhile by another thread does
    // not inherit the descriptor.
    FILE *f = std::fopen(unit_path((std::string("/etc/xinetd.d/") + service).c_str()).c_str(), "re");
    if (f == nullptr)
        return false;
    *on = true;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char key[64] = "", eq[4] = "", word[64] = "";
        // A line such as "disable = yes" splits into exactly these three words. A commented "#
        // disable = yes" does not match, since its first word is "#".
        if (std::sscanf(line, " %63s %3s %63s", key, eq, word) == 3 && std::strcmp(key, "disable") == 0 &&
            std::strcmp(eq, "=") == 0 && std::strcmp(word, "yes") == 0)
            *on = false;
    }
    std::fclose(f);
    return true;
}

// The get hook of telnet-status: 1 needs both telnet switched on in xinetd's configuration and a
// live xinetd process. It takes no telnet mutex, and must not, because Telnet_Admin_set and
// Telnet_monitor read the parameter while holding it.
int Telnet_Oper_State_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 0;
    bool on = false;
    if (!xinetd_service_state("telnet", &on)) {
        // Without a service file chkconfig is asked instead. Its output buffer belongs to this
        // function and is freed once searched.
        int status = 0, size = 0;
        std::string line = quoted("/sbin/chkconfig") + " --list telnet";
        char *out = run_shell_cmnd(line.c_str(), &status, &size);
        if (out == nullptr) {
            unexpected("run_shell_cmnd(\"/sbin/chkconfig --list telnet\")", __LINE__);
            return ERROR;
        }
        on = std::strstr(out, "on") != nullptr;
        std::free(out);
    }
    // xinetd can be running for other services, so a telnet that is switched off is down whatever
    // the daemon's state.
    if (!on)
        return OK;
    int pid = read_pidfile(unit_path("/var/run/xinetd.pid").c_str());
    *value = pid > 0 && process_status(pid) == 0 ? 1 : 0;
    return OK;
}

// The set hook of telnet-admin. It compares the wanted state with telnet-status and runs a command
// only when they differ. The mutex is held from that read to the end of the command, so the
// monitor, which only tries the lock, cannot act on a half-made change.
int Telnet_Admin_set(ENTITY_ID id, int, uint32_t value)
{
    int failed = 0;
    const char *print = nullptr;
    {
        std::lock_guard<std::mutex> lock(telnet_mutex);
        // A new set earns a fresh attempt even if an earlier command found xinetd missing; the
        // monitor starts looking at telnet again as well.
        telnet_missing.clear();
        uint32_t status = 0;
        if (DM_IntGetByName(id, "telnet-status", 0, &status, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(id, TELNET_STATUS)", __LINE__);
        if (value == ENABLE) {
            if (status == 0) {
                int rc = telnet_command(true);
                if (rc == -1) {
                    CMD_printf("Please check if xinetd package installed...\n");
                    return ERROR;
                }
                // Only -1 refuses the set. After another non-zero status the set still returns OK,
                // without a security line, and the difference between admin and status is left to
                // the monitor.
                failed = rc != 0;
            } else {
                print = "Telnet server is running already...\n";
            }
        } else if (value == DISABLE) {
            if (status == 1)
                failed = telnet_command(false) != 0;
            else
                print = "Telnet server is stopped already...\n";
        } else {
            log_err("invalid %s parameter value %d", "telnet-admin", int(value));
            return ERROR;
        }
    }
    // Printed after the block above has released the mutex, so output to the client does not
    // prolong the hold.
    if (print != nullptr)
        CMD_printf("%s", print);
    // A set that found telnet already in the wanted state gets its security line too; one whose
    // command failed, or that the start-up makes, does not.
    if (!failed && !MNG_Protocols_starting(id))
        DM_SecurityLog("Telnet access %s", value == ENABLE ? "enabled" : "disabled");
    return OK;
}

// Only the copy changes here: compute reads it on its next tick, and with anything but ENABLE it
// runs neither the monitors nor the timer probe.
int monitor_admin_set(ENTITY_ID, int, uint32_t value)
{
    monitor_admin = value;
    return OK;
}

// The CLI shell takes the daemon's TMOUT as its idle time-out in seconds.
int timeout_set(ENTITY_ID, int, uint32_t minutes)
{
    // 10 minutes become "600". The product is taken in 64 bits, so it could not wrap even for a
    // value beyond the parameter's range of 1 to 60.
    std::string seconds = std::to_string(uint64_t(minutes) * 60);
    return setenv("TMOUT", seconds.c_str(), 1) == 0 ? OK : ERROR;
}

// The results of the commands are not looked at, so a tool that fails does not keep the later
// sections from being shown.
int status_show(ENTITY_ID, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    Web_status_show();
    CMD_printf(">>>>> checking Telnet status...\n");
    CMD_Exec((quoted("/sbin/chkconfig") + " --list telnet").c_str());
    CMD_Exec((quoted("/etc/init.d/xinetd") + " status").c_str());
    CMD_Exec((quoted("/bin/netstat") + " -a | grep telnet").c_str());
    SNMP_status_show(SNMP_instance(), 0, nullptr);
    CMD_printf(">>>>> checking SSH status...\n");
    CMD_Exec((quoted("/etc/init.d/sshd") + " status").c_str());
    CMD_Exec((quoted("/bin/netstat") + " -a | grep :ssh").c_str());
    return OK;
}

// Clearing the flag is the sign of life: compute finds it still set when the timer service has not
// run the callback.
void probe_fired(DM_Timer *, void *) { probe_armed = false; }

void arm_probe()
{
    // The flag goes up before the timer starts; the other way round, an early callback could be
    // overwritten and a working timer counted as failed.
    probe_armed = true;
    timer_start(&probe, 1000);
}

// Runs the monitors whose turn this tick is: with the usual interval of 10, telnet at 63, web at
// 66 and SNMP at 69, then each ten ticks later.
void run_monitors()
{
    using Monitor = int (*)(int *);
    static const Monitor monitors[3] = {Telnet_monitor, Web_monitor, SNMP_monitor};
    static const char *const problems[3] = {"Telnet monitor problem", "Web monitor problem", "SNMP monitor problem"};
    for (int i = 0; i < 3; i++) {
        if (ticks % uint64_t(interval[i]) != uint64_t(phase[i]))
            continue;
        int restarted = 0;
        if (monitors[i](&restarted) != OK)
            log_err("%s", problems[i]);
        if (restarted) {
            // After a restart the monitor waits 120 ticks. Winding ticks back to the phase makes
            // that exact: telnet restarted at 63 sets ticks to 3 and is next due at 123. Since
            // compute runs no monitor below 60, the other two pause as well, for the first 56
            // ticks.
            interval[i] = 120;
            ticks = uint64_t(phase[i]);
        } else {
            // Also reached when the monitor was busy or failed without reporting a restart, so it
            // tries again ten ticks later.
            interval[i] = 10;
        }
    }
}

int MNG_Protocols_compute(ENTITY_ID id)
{
    // spread_ticks advances only while this unit is the main XC, because the test before it cuts
    // the expression short; every 600th such tick spreads the time-out again.
    if (IDC_BOARD_IsXcMain() == 1 && ++spread_ticks % 600 == 0 && MNG_Protocols_spread_inactivity_timeout(id) != OK)
        log_err("MNG_Protocols: spreading the inactivity timeout failed");
    // The increment comes first, so ticks go on being counted while the monitors are disabled. The
    // first 59 ticks leave the services time to come up.
    if (++ticks < 60 || monitor_admin != ENABLE)
        return OK;
    run_monitors();
    if (ticks % 10 == 0) {
        // Each tenth tick judges the probe armed earlier: a cleared flag means it fired, and it is
        // armed again. A flag still set is a failure.
        if (!probe_armed) {
            arm_probe();
        } else {
            probe_failures++;
            log_err("Timers update failure!!! Failed for %d times\n", probe_failures);
            // With no callback after the arming at tick 60, failures are counted at 70, 80 and so
            // on, and the sixth, at 120, starts the timer again.
            if (probe_failures > 5) {
                arm_probe();
                probe_failures = 0;
                log_err("Timers update failure!!! Refreshing the timers queue\n");
            }
        }
    }
    return OK;
}

// The cookies 1 to 3 select the case in MNG_Protocols_notify. The last row subscribes the entity
// to its own parameter, so that a time-out set here reaches the other units.
const MK_SUBSCRIPTION subscriptions[] = {
    {"idc-board", "xc-role", 1},
    {"shelf-manager", "alive-slot-population", 2},
    {MNG, "communication-inactivity-timeout", 3},
};

// A failed step is logged and remembered in the result, but the steps after it still run, so one
// broken protocol does not leave the others without their settings.
int MNG_Protocols_init(ENTITY_ID id)
{
    int result = OK;
    // At start no client waits for the scripts' output: the restarts run beside the start-up,
    // and a unit whose SSH or web server does not start still serves the other protocols.
    std::thread([] {
        std::string script = unit_path("/etc/init.d/sshd");
        // The argument vector takes writable strings, hence the local copies, which live on this
        // thread's stack; the script is given an empty environment.
        char restart[] = "restart";
        char *argv[] = {script.data(), restart, nullptr};
        char *envp[] = {nullptr};
        if (system_unblocked(argv, envp) != OK)
            log_err("MNG_Protocols_init: SSH restart failed");
    }).detach();
    if (MNG_Protocols_init_Web(id) != OK) {
        DM_CHECK_LINE("MNG_Protocols_init_Web(id) != OK");
        result = ERROR;
    }
    if (GLOBAL_IsWarmStart() == 1)
        std::thread([id] {
            // Init may be over before these restarts are, so the thread marks itself for
            // MNG_Protocols_starting. The flag is per thread: a client's set made meanwhile on
            // another thread still gets its security line.
            start_restarts = true;
            if (MNG_Protocols_restart_Web(id) != OK)
                DM_CHECK_LINE("MNG_Protocols_init_Web(id) != OK");
            if (DM_SetParamSelf(id, "telnet-admin", 0, DO_HOOK) != OK)
                DM_CHECK_LINE("DM_SetParamSelf(id, TELNET_ADMIN, 0, DO_HOOK) != OK");
        }).detach();
    uint32_t admin = ENABLE;
    if (DM_IntGetByName(id, "monitor-admin", 0, &admin, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntGetByName(id, MONITOR_ADMIN) != OK");
        result = ERROR;
    }
    monitor_admin = admin;
    uint32_t minutes = 10;
    // The hook is called directly with the stored minutes, so TMOUT is in the environment before
    // Init returns.
    if (DM_IntGetByName(id, "communication-inactivity-timeout", 0, &minutes, DO_DEF) != OK || timeout_set(id, 0, minutes) != OK) {
        DM_CHECK_LINE("timeout_set(id, 0, minutes) != OK");
        result = ERROR;
    }
    // The callback is filled in before the timer is initialised. Nothing is armed here; compute
    // does that first at tick 60.
    probe.callback = probe_fired;
    probe.arg = nullptr;
    timer_init(&probe);
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("MNG_Protocols_InitSubscribe(id) != OK");
        return ERROR;
    }
    return result;
}

// Stops at the first command that fails; one already switched stays switched.
int inhibit_commands(ENTITY_ID id, bool on)
{
    for (const char *cmd : {"status-show", "change-web-protocol"})
        if (CMD_CommandInhibit(id, cmd, on ? 1 : 0) != OK) {
            log_err("FAIL::%s - (%s)::%d", "MNG_Protocols_CLI_commands_inhibit_handler", cmd, __LINE__);
            return ERROR;
        }
    return OK;
}

int MNG_Protocols_notify(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET)
        return ERROR;
    const DM_NotifySet *set = static_cast<const DM_NotifySet *>(data);
    uint32_t value = 0;
    // Missing or short data leaves the value at 0, which cookie 2 takes as nothing to do.
    if (set != nullptr && set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case 1:
        // An xc-role notification without bit 0 in its flags changes nothing and is answered with
        // ERROR.
        if (set == nullptr || (set->flags & 1) == 0)
            return ERROR;
        if (value == 1) {
            if (MNG_Protocols_inhibit_params(dst) != OK) {
                log_err("MNG_Protocols_inhibit_params(%d)- file:%s, line:%d\n", int(dst), "MNG_Protocols", __LINE__);
                return ERROR;
            }
            return inhibit_commands(dst, true);
        }
        if (MNG_Protocols_Uninhibit_params(dst) != OK) {
            log_err("MNG_Protocols_Uninhibit_params(%d)- file:%s, line:%d\n", int(dst), "MNG_Protocols", __LINE__);
            return ERROR;
        }
        return inhibit_commands(dst, false);
    case 2:
        // The index is the slot that came alive; it gets the time-out at once instead of waiting
        // for the next periodic spread. A slot that goes away needs nothing.
        if (value == 1 && MNG_Protocols_update_inactivity_timeout(dst, index) != OK)
            return unexpected("MNG_Protocols_update_inactivity_timeout(id, slot)", __LINE__);
        return OK;
    case 3:
        if (IDC_BOARD_IsXcMain() == 1 && MNG_Protocols_spread_inactivity_timeout(dst) != OK)
            return unexpected("MNG_Protocols_spread_inactivity_timeout(id)", __LINE__);
        return OK;
    default:
        return ERROR;
    }
}

// The names follow the values upwards from the range's minimum: 2 is "enable" and 3 is "disable",
// while the status names begin at 0.
const char *const enable_names[] = {"enable", "disable"};
const char *const status_names[] = {"down", "up"};
const DM_INT_DESC telnet_admin_desc = {Telnet_Admin_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2,
                                       enable_names, 0, nullptr};
const DM_INT_DESC telnet_status_desc = {nullptr, Telnet_Oper_State_get, nullptr, 0, 0, 1, 0, 2, status_names, 0,
                                        nullptr};
const DM_INT_DESC monitor_admin_desc = {monitor_admin_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2,
                                        enable_names, 0, nullptr};
const DM_INT_DESC timeout_desc = {timeout_set, nullptr, nullptr, 10, 1, 60, 0, 0, nullptr, 0, nullptr};

const MK_PARAM params[] = {
    MK_Int("telnet-admin", "Telnet administrative state", PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM, ADMIN_LVL,
           &telnet_admin_desc),
    MK_Int("telnet-status", "Telnet service status", PARAM_GETBYHOOK, RO_LVL, &telnet_status_desc),
    MK_Int("monitor-admin", "Monitoring administrative state", PARAM_PERSISTANCE, INTERNAL_LVL, &monitor_admin_desc),
    MK_Int("communication-inactivity-timeout", "define communication inactivity timeout of the the management interfaces",
           PARAM_PERSISTANCE, ADMIN_LVL, &timeout_desc),
};

const MK_COMMAND commands[] = {
    {"status-show", "Show Management Protocols status", OPERATOR_LVL, 0x2000, status_show, nullptr},
};

// Goes through SNMP, the web side and then this entity's own parameters. A failure returns at once
// and does not undo what was already switched.
int inhibit(ENTITY_ID id, bool on)
{
    if (on)
        SNMP_inhibit_params();
    else
        SNMP_uninhibit_params();
    if (MNG_Protocols_inhibit_web(id, on ? 1 : 0) != OK)
        return ERROR;
    static const char *const names[] = {"telnet-admin", "telnet-status", "monitor-admin",
                                        "communication-inactivity-timeout"};
    for (const char *name : names) {
        int rc = on ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
        if (rc != OK) {
            log_err("Inhibit %s failed(%d)- file:%s, line:%d\n", name, rc, "MNG_Protocols", __LINE__);
            return rc;
        }
    }
    return OK;
}

}  // namespace

// The first test covers the warm start's thread, which can outlast Init; the second covers sets
// made during Init itself.
bool MNG_Protocols_starting(ENTITY_ID id) { return start_restarts || GLOBAL_IsEntityInInit(id) == 1; }

int Telnet_monitor(int *restarted)
{
    DM_CHECK(restarted == nullptr, ERROR);
    *restarted = 0;
    // A set in progress holds the mutex, perhaps through a whole xinetd restart; this turn is then
    // skipped with OK and no restart reported, and compute's tick is not held up.
    std::unique_lock<std::mutex> lock(telnet_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return OK;
    // Without xinetd telnet can be neither up nor restarted: no command runs (not even the
    // status's) until its init script changes or telnet-admin is set again.
    if (telnet_missing.holds())
        return OK;
    uint32_t status = 0, admin = ENABLE;
    if (DM_IntGet(TELNET_STATUS_PATH, &status, DO_DEF) != OK || DM_IntGet(TELNET_ADMIN_PATH, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGet(TELNET_STATUS / TELNET_ADMIN)", __LINE__);
    // The old value picks the log level below: a telnet not yet seen up is started with a notice,
    // one that went down is logged as an error. Disabling telnet-admin clears the mark, so the
    // next enabling begins with a notice again.
    bool seen_up = telnet_seen_up;
    telnet_seen_up = admin == ENABLE && (seen_up || status == 1);
    if (admin == ENABLE && status == 0) {
        log_pri(LOG_USER | (seen_up ? LOG_ERR : LOG_NOTICE), "Telnet admin enabled but status down.\n");
        if (telnet_command(true) != 0) {
            if (telnet_missing.holds())
                log_err("Telnet monitor: xinetd is not installed, no restart until its init script changes");
            return unexpected("telnet_command(on)", __LINE__);
        }
        *restarted = 1;
    } else if (admin == DISABLE && status == 1) {
        // Stopping telnet does not count as a restart, so the monitor keeps its short interval and
        // checks again ten ticks later.
        log_err("Telnet admin disabled but status up.\n");
        if (telnet_command(false) != 0)
            return unexpected("telnet_command(off)", __LINE__);
    }
    return OK;
}

int MNG_Protocols_inhibit_params(ENTITY_ID instance) { return inhibit(instance, true); }
int MNG_Protocols_Uninhibit_params(ENTITY_ID instance) { return inhibit(instance, false); }

// Decides by slot and protection whether this unit may send its time-out. In 1+1 or 2+0 HSB the
// active unit serves every slot but its own and its mate's, and a standby unit serves none. In 2+2
// HSB both active and standby send to any slot but their own.
int MNG_Protocols_update_inactivity_timeout(ENTITY_ID instance, int slot)
{
    int own = IDC_BOARD_SlotId();
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_ACTIVE;
    // A failed read is only logged; the decision goes on with the two variables, preset to no
    // protection and active.
    if (MATE_IDU_get_protection(&admin, &mode) != OK)
        unexpected("MATE_IDU_get_protection(&admin, &mode)", __LINE__);
    if (slot == own)
        return OK;
    bool active = mode == MATE_IDU_MODE_ACTIVE;
    bool hsb = admin == MATE_IDU_PROT_1PLUS1_HSB || admin == MATE_IDU_PROT_2PLUS0_HSB;
    if (hsb && active && slot == IDC_BOARD_MateSlotId(own))
        return OK;
    if (!active && admin != MATE_IDU_PROT_2PLUS2_HSB)
        return OK;
    DM_LogMsg(instance, 0x10000, "Update COMMUNICATION_INACTIVITY_TIMEOUT Slot=%d\n", slot);
    uint32_t value = 10;
    if (DM_IntGetByName(instance, "communication-inactivity-timeout", 0, &value, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, COMMUNICATION_INACTIVITY_TIMEOUT)", __LINE__);
    if (RM_IntSet(slot, TIMEOUT_PATH, value, DO_MEM, 5000) != OK)
        return unexpected("RM_IntSet(slot, COMMUNICATION_INACTIVITY_TIMEOUT, value, DO_MEM, 5000)", __LINE__);
    return OK;
}

int MNG_Protocols_spread_inactivity_timeout(ENTITY_ID instance)
{
    // The own slot may come up here too; the update returns OK for it without sending. A failing
    // slot ends the round, and those after it wait for a later spread.
    for (int slot = 1; slot <= SLOTS; slot++)
        if (RM_IsConnected(slot) == 1 && MNG_Protocols_update_inactivity_timeout(instance, slot) != OK)
            return unexpected("MNG_Protocols_update_inactivity_timeout(id, slot)", __LINE__);
    return OK;
}

int MNG_PROTOCOLS_create_entity()
{
    // The type has to exist before parameters and commands can be added to it under its name, so
    // it is created first, with no rows of its own.
    if (MK_CreateType({MNG, "Management protocols control", MNG_Protocols_init, nullptr, MNG_Protocols_compute,
                       MNG_Protocols_notify},
                      {}) != OK)
        return ERROR;
    if (MNG_Protocols_create_params_Web() != OK)
        return ERROR;
    if (MK_CreateRows(MNG, {{params, {}, commands}}) != OK)
        return ERROR;
    return MNG_Protocols_create_web_commands();
}

// Instance 0 under "/management" is what the absolute paths at the top rely on; the telnet monitor
// reads its parameters through them.
int MNG_PROTOCOLS_create_instance(ENTITY_ID parent) { return DM_CreateInstance(MNG, parent, 0); }
