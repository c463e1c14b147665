// The switching daemons: the cold or warm decision, their start, presence check and kill,
// the two switch-management handles and the base configuration of a start; their
// configuration file (start-up sanity, the watch of its changes, saves through imish) and
// the two bits of the common register block that tie the file to the data model.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"

#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

smi_api_client *int_azg = nullptr;

namespace {

const char *const BRIDGE = "bridge";

struct Daemon {
    const char *path;
    const char *constant;  // the name the check lines give it
    const char *debug;
    int priority;          // real-time priority of its start command; 0: none
};
// In start order; the PID slots follow SLOT_ORDER.
const Daemon daemons[BRIDGE_DAEMONS] = {
    {HSL_FILE, "HSL_FILE", "HSL", 50},       {IMI_FILE, "IMI_FILE", "IMI", 0},
    {NSM_FILE, "NSM_FILE", "NSM", 50},       {ONMD_FILE, "ONMD_FILE", "ONMD", 50},
    {MSTPD_FILE, "MSTPD_FILE", "MSTPD", 50}, {RMOND_FILE, "RMOND_FILE", "RMOND", 30},
};
enum { HSL, IMI, NSM, ONMD, MSTPD, RMOND };
const int SLOT_ORDER[BRIDGE_DAEMONS] = {HSL, NSM, IMI, ONMD, MSTPD, RMOND};
const int KILL_ORDER[BRIDGE_DAEMONS] = {RMOND, MSTPD, ONMD, IMI, NSM, HSL};

const int client_modules[] = {SMI_AC_NSM_MODULE, SMI_AC_MSTP_MODULE, SMI_AC_RMON_MODULE, SMI_AC_ONM_MODULE};
const char *const client_module_names[] = {"SMI_AC_NSM_MODULE", "SMI_AC_MSTP_MODULE", "SMI_AC_RMON_MODULE",
                                           "SMI_AC_ONM_MODULE"};

int decision = -1;          // -1 unknown, 0 warm, 1 cold
// What the file watch last saw of the daemons' file. A save may finish within the second of
// the previous one and may leave the size alike, so the whole stamp is compared: the
// modification time to the nanosecond, the inode (a save renames a new file into place)
// and the size.
struct FileStamp {
    enum { UNSEEN, MISSING, PRESENT } state = UNSEEN;
    timespec mtime{};
    ino_t inode = 0;
    off_t size = 0;
    bool same(const struct stat &st) const
    {
        return state == PRESENT && mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
               inode == st.st_ino && size == st.st_size;
    }
    void take(const struct stat &st)
    {
        state = PRESENT;
        mtime = st.st_mtim;
        inode = st.st_ino;
        size = st.st_size;
    }
};
FileStamp last_file;
pthread_mutex_t ipi_write_mutex = PTHREAD_MUTEX_INITIALIZER;
// The unsaved bit has three writers: the changes that set it, the saves of qomd and the watch
// that clears it for each rewrite of the file. The watch sees a save of ours a compute later;
// a change made in between must keep its mark, so each change counts itself and a save
// leaves the stamp of the file it wrote with the count it started from. This mutex (below the
// write mutex, never held across a call into the engine) orders the three.
pthread_mutex_t unsaved_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t changes = 0;
struct OwnSave {
    bool running = false;   // the file may be half written: the watch waits
    bool left = false;      // `file` is the file the last save of ours left, not seen yet
    FileStamp file;
    uint64_t changes_before = 0;
};
OwnSave own_save;

bool file_exists(const char *fixed)
{
    struct stat st {};
    return stat(unit_path(fixed).c_str(), &st) == 0;
}

// The PIDs of the six daemons of this unit root (by the daemons' order), 0 for one that does
// not run: one walk of /proc for all six. ERROR when the processes could not be read.
int read_pids(pid_t pids[BRIDGE_DAEMONS])
{
    std::vector<std::string> paths;
    for (const Daemon &d : daemons)
        paths.push_back(unit_path(d.path));
    std::vector<const char *> names;
    for (const std::string &p : paths)
        names.push_back(p.c_str());
    std::vector<std::string> lines;
    if (get_pidof_each(names, &lines) != OK) {
        DM_CHECK_LINE("(get_pidof_each(daemons, &lines) != OK)");
        return ERROR;
    }
    for (int i = 0; i < BRIDGE_DAEMONS; ++i)
        pids[i] = pid_t(std::strtol(lines[size_t(i)].c_str(), nullptr, 10));
    return OK;
}

// The daemon's start arguments; it runs at its real-time priority (none for imi) where the
// unit takes them.
std::vector<std::string> start_command(const Daemon &d, bool warm)
{
    std::vector<std::string> args{unit_path(d.path)};
    if (&d == &daemons[HSL] && warm)
        args.push_back("-W");
    args.push_back("-d");
    if (&d == &daemons[IMI]) {
        args.push_back("-f");
        args.push_back(unit_path(ZEBOS_CONF_FILE));
    }
    return args;
}

void release_clients()
{
    if (azg != nullptr)
        ZebOS_api_client_delete(azg, SMI_AC_ALL_MODULES);
    if (int_azg != nullptr) {
        bridge_stop_event_loop();
        ZebOS_api_client_delete(int_azg, SMI_AC_ALL_MODULES);
    }
    azg = nullptr;
    int_azg = nullptr;
}

int create_ipi_clients(smi_api_client *handle, const char *which)
{
    for (size_t i = 0; i < sizeof client_modules / sizeof client_modules[0]; ++i)
        if (ZebOS_api_client_create(handle, client_modules[i], 0) != 0) {
            std::string call = std::string("ZebOS_api_client_create(azg_ptr, ") + client_module_names[i] + ", 0)";
            bridge_unexpected(call.c_str(), __LINE__);
            std::string caller = std::string("BRIDGE_create_ipi_clients(") + which + ")";
            return bridge_unexpected(caller.c_str(), __LINE__);
        }
    return OK;
}

// 1 when the daemons hold bridge "1", 0 when not, -1 when they could not say.
int bridge_exists()
{
    uint32_t exist = 0;
    if (smi_bridge_exist(azg, IPI_BRIDGE_NAME, &exist) != 0)
        return bridge_unexpected("smi_bridge_exist(azg, IPI_BRIDGE_NAME, &exist)", __LINE__);
    return exist != 0 ? 1 : 0;
}

// 1 when exactly one of the file's last two lines holds "end".
bool conf_is_sane(const std::string &path, bool *readable)
{
    *readable = false;
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return false;
    std::string last, before, line;
    int c;
    bool pending = false;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            before = last;
            last = line;
            line.clear();
            pending = false;
        } else {
            line += char(c);
            pending = true;
        }
    }
    std::fclose(f);
    if (pending) {
        before = last;
        last = line;
    }
    *readable = true;
    int count = (last.find("end") != std::string::npos) + (before.find("end") != std::string::npos);
    return count == 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The decision and the daemons

int BRIDGE_configure_ipi(int force)
{
    ENTITY_ID id = BRIDGE_get_id();
    if (force) {
        decision = 1;
        if (BRIDGE_set_bridge_ready_reg(0) != OK)
            bridge_unexpected("BRIDGE_set_bridge_ready_reg(FALSE)", __LINE__);
        return 1;
    }
    if (decision < 0) {
        decision = 1;
        if (GLOBAL_IsWarmStart()) {
            uint8_t ready = 0;
            if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
                bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
            decision = ready != 0 ? 0 : 1;
        }
        if (decision == 1 && BRIDGE_set_bridge_ready_reg(0) != OK)
            bridge_unexpected("BRIDGE_set_bridge_ready_reg(FALSE)", __LINE__);
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Configure - %s\n", BRIDGE, decision == 1 ? "true" : "false");
    }
    return decision;
}

int BRIDGE_check_ipi_existance()
{
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return 0;
    }
    pid_t pids[BRIDGE_DAEMONS] = {};
    if (read_pids(pids) != OK)
        return 0;
    for (int slot = 0; slot < BRIDGE_DAEMONS; ++slot) {
        const Daemon &d = daemons[SLOT_ORDER[slot]];
        pid_t pid = pids[SLOT_ORDER[slot]];
        data->daemon_pid[slot] = pid;
        if (pid == 0)
            return 0;
        DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: %s is running\n", BRIDGE, d.debug);
    }
    return 1;
}

int BRIDGE_check_ipi_daemons()
{
    if (BRIDGE_check_ipi_existance() == 0) {
        DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: one or more IPI daemons are not running\n", BRIDGE);
        BRIDGE_kill_ipi_daemons();
        return 1;
    }
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: IPI daemons are already running\n", BRIDGE);
    return 0;
}

int BRIDGE_kill_ipi_daemons()
{
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Killing ZebOS\n", BRIDGE);
    pid_t pids[BRIDGE_DAEMONS] = {};
    if (read_pids(pids) != OK)
        return ERROR;
    for (int which : KILL_ORDER)
        if (pids[which] > 0)
            kill(pids[which], SIGKILL);
    release_clients();
    return OK;
}

int BRIDGE_start_ipi_daemons(int warm)
{
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Starting ZebOS - %s\n", BRIDGE, warm ? "Warm" : "Cold");
    if (!warm && GLOBAL_IsWarmStart()) {
        if (BRIDGE_set_bridge_ready_reg(0) != OK)
            bridge_unexpected("BRIDGE_set_bridge_ready_reg(FALSE)", __LINE__);
        BRIDGE_reset_switch_hw();
    }
    if (HW_API_COMMON_set_irq_mask_reg(0xFF) != OK)
        bridge_unexpected("HW_API_COMMON_set_irq_mask_reg(0xFF)", __LINE__);
    // Each started as "chrt -r PRIORITY DAEMON ..." would start it, without the shell and
    // chrt: two processes fewer for each.
    for (const Daemon &d : daemons) {
        std::vector<std::string> args = start_command(d, warm != 0);
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        if (util_run_argv_rr(argv.data(), d.priority) != 0) {
            std::string cond = std::string("(system_unmasked(RUN_DAEMON_WITH_PRIO(") + d.constant + ")) != 0)";
            DM_CHECK_LINE(cond.c_str());
            return ERROR;
        }
    }
    if (HW_API_COMMON_set_irq_mask_reg(0) != OK)
        bridge_unexpected("HW_API_COMMON_set_irq_mask_reg(0)", __LINE__);
    return OK;
}

int BRIDGE_start_ipi_clients(ENTITY_ID id, uint32_t application, int warm_restart, uint32_t management_type)
{
    azg = ZebOS_api_client_init(1);
    int_azg = ZebOS_api_client_init(0);
    if (azg == nullptr || int_azg == nullptr)
        return ERROR;
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Starting ZebOS Clients\n", BRIDGE);
    if (create_ipi_clients(azg, "azg") != OK || create_ipi_clients(int_azg, "int_azg") != OK)
        return ERROR;
    ZebOS_api_client_set_alarm_cb(BRIDGE_ipi_alarm_callback);
    if (ZebOS_api_client_start(azg) != 0)
        return bridge_unexpected("ZebOS_api_client_start(azg)", __LINE__);
    if (ZebOS_api_client_start(int_azg) != 0)
        return bridge_unexpected("ZebOS_api_client_start(int_azg)", __LINE__);
    if (warm_restart) {
        if (BRIDGE_add_internal_ports() != OK)
            bridge_unexpected("BRIDGE_add_internal_ports()", __LINE__);
        if (BRIDGE_configure_internal_port(id, application, management_type) != OK)
            return bridge_unexpected("BRIDGE_configure_internal_port(id, application, management_type)", __LINE__);
    }
    if (smi_warm_restart_done(azg) != 0)
        return bridge_unexpected("smi_warm_restart_done(azg)", __LINE__);
    return OK;
}

int BRIDGE_start_ipi(ENTITY_ID id, uint32_t application, uint32_t management_type)
{
    int run = BRIDGE_check_ipi_daemons();
    if (run == 1) {
        BRIDGE_check_write_needed(application);
        if (BRIDGE_start_ipi_daemons(BRIDGE_configure_ipi(0) ? 0 : 1) != OK)
            return bridge_unexpected("BRIDGE_start_ipi_daemons(BRIDGE_configure_ipi(FALSE) ? FALSE : TRUE)", __LINE__);
        if (BRIDGE_check_ipi_existance() != 1) {
            log_err("One of the daemons has crashed, performing reset/exit(1)\n");
            BRIDGE_exit(1);
        }
    }
    if (BRIDGE_start_ipi_clients(id, application, run == 1 && BRIDGE_configure_ipi(0) == 0, management_type) != OK)
        return bridge_unexpected("BRIDGE_start_ipi_clients(id, applic, (run_daemons && (BRIDGE_configure_ipi(FALSE) "
                                 "== FALSE)) ? TRUE : FALSE, management_type)",
                                 __LINE__);
    if (BRIDGE_configure_ipi(0) == 0) {
        int exist = bridge_exists();
        if (exist < 0)
            return ERROR;
        if (exist == 0) {
            log_err("ZebOS configuration is corrupted, performing reset\n");
            BRIDGE_kill_ipi_daemons();
            BRIDGE_exit(1);
        }
        return OK;
    }
    if (file_exists(ZEBOS_CONF_FILE)) {
        int exist = bridge_exists();
        if (exist < 0)
            return ERROR;
        if (exist == 0) {
            log_err("ZebOS configuration file is corrupted, deleting file and falling to default\n");
            if (BRIDGE_set_to_default_ipi() != OK)
                return bridge_unexpected("BRIDGE_set_to_default_ipi()", __LINE__);
            BRIDGE_configure_ipi(1);
        }
    }
    if (!file_exists(ZEBOS_CONF_FILE)) {
        int exist = bridge_exists();
        if (exist < 0)
            return ERROR;
        int type = application == APPLICATION_METRO_SWITCH ? SMI_BRIDGE_PROVIDER_RSTP : SMI_BRIDGE_RSTP;
        if (exist == 0 && smi_bridge_add(azg, IPI_BRIDGE_NAME, type, SMI_TOPO_NONE) != 0)
            return bridge_unexpected("smi_bridge_add(azg, IPI_BRIDGE_NAME, bridge_type, SMI_TOPO_NONE)", __LINE__);
        if (smi_qos_global_enable(azg) != 0)
            return bridge_unexpected("smi_qos_global_enable(azg)", __LINE__);
        if (BRIDGE_qos_init(id) != OK)
            return bridge_unexpected("BRIDGE_qos_init(id)", __LINE__);
    }
    if (BRIDGE_add_internal_ports() != OK)
        return bridge_unexpected("BRIDGE_add_internal_ports()", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The configuration file and the two bits

void BRIDGE_check_zebos_conf_sanity(ENTITY_ID id)
{
    std::string file = unit_path(ZEBOS_CONF_FILE), backup = unit_path(ZEBOS_CONF_BCK_FILE);
    bool sanity_error = false;
    if (file_exists(ZEBOS_CONF_FILE)) {
        bool readable = false;
        bool sane = conf_is_sane(file, &readable);
        if (!readable)
            return;
        if (!sane) {
            sanity_error = true;
            if (file_exists(ZEBOS_CONF_BCK_FILE)) {
                DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s Sanity ERROR, falling back to %s\n", BRIDGE,
                          ZEBOS_CONF_FILE, ZEBOS_CONF_BCK_FILE);
                if (std::rename(backup.c_str(), file.c_str()) != 0)
                    bridge_unexpected("rename(ZEBOS_CONF_BCK_FILE, ZEBOS_CONF_FILE)", __LINE__);
            } else {
                DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s Sanity ERROR, no backup\n", BRIDGE, ZEBOS_CONF_FILE);
                BRIDGE_set_to_default_ipi();
            }
        }
    } else if (file_exists(ZEBOS_CONF_BCK_FILE)) {
        sanity_error = true;
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s Sanity ERROR, falling back to %s\n", BRIDGE, ZEBOS_CONF_FILE,
                  ZEBOS_CONF_BCK_FILE);
        if (std::rename(backup.c_str(), file.c_str()) != 0)
            bridge_unexpected("rename(ZEBOS_CONF_BCK_FILE, ZEBOS_CONF_FILE)", __LINE__);
    } else {
        if (HW_API_COMMON_set_bridge_write_reg(1) != OK)
            bridge_unexpected("HW_API_COMMON_set_bridge_write_reg(TRUE)", __LINE__);
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s doesn't exist\n", BRIDGE, ZEBOS_CONF_FILE);
        return;
    }
    if (sanity_error) {
        if (DM_EventSetByName(id, "bridge-configuration-loss", 0) != OK)
            bridge_unexpected("DM_EventSetByName(id, \"bridge-configuration-loss\")", __LINE__);
    } else {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s Sanity OK\n", BRIDGE, ZEBOS_CONF_FILE);
    }
}

int BRIDGE_check_write_needed(uint32_t)
{
    uint8_t needed = 0;
    int rc = HW_API_COMMON_get_bridge_write_reg(&needed);
    if (rc != OK || needed != 0)
        return BRIDGE_configure_ipi(1);
    return rc;
}

int BRIDGE_set_bridge_ready_reg(int ready)
{
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Bridge Register Update - %s\n", BRIDGE,
              ready ? "Ready" : "Init");
    return HW_API_COMMON_set_bridge_ready_reg(ready ? 1 : 0);
}

int BRIDGE_set_bridge_write_needed_reg(int needed)
{
    uint8_t ready = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK) {
        bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
        ready = 0;
    }
    if (ready == 0)
        return OK;
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Bridge Register Update - Write %s\n", BRIDGE,
              needed ? "Needed" : "Done");
    pthread_mutex_lock(&unsaved_mutex);
    if (needed)
        ++changes;
    int rc = HW_API_COMMON_set_bridge_write_reg(needed ? 1 : 0);
    pthread_mutex_unlock(&unsaved_mutex);
    return rc;
}

int BRIDGE_reset_switch_hw()
{
    log_notice("Switch HW reset\n");
    if (HW_API_ETHERNET_reset_switch() != OK)
        return bridge_unexpected("HW_API_ETHERNET_reset_switch()", __LINE__);
    return OK;
}

void BRIDGE_note_zebos_file()
{
    struct stat st {};
    pthread_mutex_lock(&unsaved_mutex);
    if (stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) == 0)
        last_file.take(st);
    else if (errno == ENOENT)
        last_file.state = FileStamp::MISSING;
    pthread_mutex_unlock(&unsaved_mutex);
}

namespace {

// 1 when the file was rewritten since the watch last looked, 0 when not, ERROR when it could
// not be read. A rewrite clears the unsaved bit (the bridge being ready) in the same hold of
// the mutex, unless it is a save of ours that a change came after; *cleared: 1 cleared, 2 kept
// for such a change, 0 the bridge not ready, ERROR the register failed.
int watch_zebos_file(int *cleared)
{
    struct stat st {};
    int seen = 0;
    *cleared = 0;
    pthread_mutex_lock(&unsaved_mutex);
    if (own_save.running) {
        // Looked at once the save is over.
    } else if (stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) != 0) {
        if (errno == ENOENT)
            last_file.state = FileStamp::MISSING;
        else
            seen = ERROR;
    } else if (last_file.state == FileStamp::UNSEEN || last_file.same(st)) {
        last_file.take(st);
    } else if (st.st_size != 0) {
        seen = 1;
        last_file.take(st);
        const bool changed_since = own_save.left && own_save.file.same(st) && changes != own_save.changes_before;
        own_save.left = false;
        uint8_t ready = 0;
        if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
            *cleared = ERROR;
        else if (ready != 0)
            *cleared = changed_since ? 2 : HW_API_COMMON_set_bridge_write_reg(0) == OK ? 1 : ERROR;
    }
    pthread_mutex_unlock(&unsaved_mutex);
    return seen;
}

}  // namespace

int BRIDGE_check_zebos_file(ENTITY_ID id)
{
    int cleared = 0;
    int seen = watch_zebos_file(&cleared);
    if (seen == 0)
        return OK;
    if (seen == ERROR)
        return ERROR;
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: %s was modified\n", BRIDGE, ZEBOS_CONF_FILE);
    if (cleared == 1)
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Bridge Register Update - Write Done\n", BRIDGE);
    else if (cleared == 2)
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Bridge Register Update - changed since that save\n", BRIDGE);
    else if (cleared == ERROR)
        bridge_unexpected("BRIDGE_set_bridge_write_needed_reg (FALSE)", __LINE__);
    for (int port = 1; port <= BRIDGE_PORTS; ++port) {
        ENTITY_ID port_id = bridge_port_instance(port);
        if (port_id == ENTITY_ID(-1))
            continue;
        uint32_t traffic_only = 0, inhibit = 0;
        if (DM_IntGetByName(port_id, "traffic_only", 0, &traffic_only, DO_DEF) != OK)
            bridge_unexpected("DM_IntGetByName(port_id, \"traffic_only\")", __LINE__);
        if (DM_IntGetByName(port_id, "entity-state.inhibit", 0, &inhibit, DO_DEF) != OK)
            bridge_unexpected("DM_IntGetByName(port_id, \"entity-state.inhibit\")", __LINE__);
        if (traffic_only == 1 && inhibit == 0)
            DM_IntSetByName(port_id, "force-default", 0, 0, DO_DEF);
    }
    return OK;
}

int BRIDGE_write_mutex_lock()
{
    int err = pthread_mutex_lock(&ipi_write_mutex);
    if (err != 0) {
        log_err("%s(%d): Fail to lock ipi_write_mutex, err = %d\n", "bridge_ipi", __LINE__, err);
        return ERROR;
    }
    return OK;
}

int BRIDGE_write_mutex_unlock()
{
    int err = pthread_mutex_unlock(&ipi_write_mutex);
    if (err != 0) {
        log_err("%s(%d): Fail to unlock ipi_write_mutex, err = %d\n", "bridge_ipi", __LINE__, err);
        return ERROR;
    }
    return OK;
}

int CMD_ExecuteCommands(const char *program, int count, const char *const *lines, int print, int (*reader)(int fd))
{
    if (program == nullptr || count <= 0 || lines == nullptr)
        return ERROR;
    int w_fds[2], r_fds[2];
    if (pipe2(w_fds, O_CLOEXEC) != 0)
        return bridge_unexpected("pipe(w_fds)", __LINE__);
    if (pipe2(r_fds, O_CLOEXEC) != 0) {
        close(w_fds[0]);
        close(w_fds[1]);
        return bridge_unexpected("pipe(r_fds)", __LINE__);
    }
    const char *const argv[] = {program, nullptr};
    pid_t pid = util_spawn_piped(argv, 1, w_fds[0], r_fds[1]);
    if (pid == ERROR) {
        int err = errno;
        for (int fd : {w_fds[0], w_fds[1], r_fds[0], r_fds[1]})
            close(fd);
        if (err != EAGAIN && err != ENOMEM) {
            log_err("CMD_ExecuteCommands Failed performing exit(ERROR)\n");
            return ERROR;
        }
        DM_CHECK_LINE("pid == ERROR");
        return ERROR;
    }
    close(w_fds[0]);
    close(r_fds[1]);
    // A program that ended without reading its input must not take this process with it.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    FILE *in = fdopen(w_fds[1], "w");
    if (in == nullptr) {
        close(w_fds[1]);
    } else {
        for (int i = 0; i < count; ++i)
            if (lines[i] != nullptr)
                std::fputs(lines[i], in);
        std::fclose(in);
    }
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    FILE *out = fdopen(r_fds[0], "r");
    if (out == nullptr)
        close(r_fds[0]);
    else if (print) {
        // Relayed as it comes, a block a reply: one reply a character cost the session a
        // write for each byte of a running configuration.
        char block[4096];
        for (;;) {
            ssize_t n = read(fileno(out), block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            CMD_PrintBuffer(block, int(n));
        }
    } else if (reader != nullptr) {
        reader(fileno(out));
    } else {
        char sink[256];
        while (std::fread(sink, 1, sizeof sink, out) > 0) {
        }
    }
    if (out != nullptr)
        std::fclose(out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (in == nullptr || out == nullptr)
        return ERROR;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        log_err("CMD_ExecuteCommands Failed performing exit(ERROR)\n");
        return ERROR;
    }
    // A program that failed its commands (the shell refusing a save) is a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        log_err("CMD_ExecuteCommands: %s ended with status 0x%x\n", program, unsigned(status));
        return ERROR;
    }
    return OK;
}

int BRIDGE_write_to_disk()
{
    static const char *const lines[] = {"enable\n", "write\n"};
    if (BRIDGE_write_mutex_lock() != OK)
        return ERROR;
    pthread_mutex_lock(&unsaved_mutex);
    own_save.running = true;
    const uint64_t changes_before = changes;
    pthread_mutex_unlock(&unsaved_mutex);
    std::string imish = unit_path(IMISH_FILE);
    int rc = CMD_ExecuteCommands(imish.c_str(), 2, lines, 1, nullptr);
    // A failed save leaves what the last one that succeeded left.
    struct stat st {};
    pthread_mutex_lock(&unsaved_mutex);
    own_save.running = false;
    if (rc == OK && stat(unit_path(ZEBOS_CONF_FILE).c_str(), &st) == 0) {
        own_save.left = true;
        own_save.file.take(st);
        own_save.changes_before = changes_before;
    }
    pthread_mutex_unlock(&unsaved_mutex);
    BRIDGE_write_mutex_unlock();
    if (rc != OK) {
        log_err("%s: Configuration was not written to disk\n", BRIDGE);
        return ERROR;
    }
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Configuration was written to disk\n", BRIDGE);
    return OK;
}

int BRIDGE_write_to_disk_in_bg(void *)
{
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    // The job ends its write on every path: a save left in progress would hold off every
    // later one and the set-to-default that waits for it.
    uint32_t oob = 0;
    if (MK_UnitHas(BRIDGE, "oob-station") &&
        DM_IntGetByName(BRIDGE_get_id(), "oob-station", 0, &oob, DO_DEF) != OK)
        bridge_unexpected("DM_IntGetByName(bridge_id, OOB_STATION, 0, &oob_station, DO_DEF)", __LINE__);
    if (oob != 0) {
        data->write_in_progress = 0;
        return OK;
    }
    DM_LogMsg(BRIDGE_get_id(), BRIDGE_DEBUG_STARTUP, "%s: Write to disk in background\n", BRIDGE);
    int rc = BRIDGE_write_to_disk();
    data->write_in_progress = 0;
    if (rc != OK) {
        DM_CHECK_LINE("BRIDGE_write_to_disk() != OK");
        return ERROR;
    }
    log_notice("Bridge configuration was written to disk (WEB)\n");
    return OK;
}

int BRIDGE_set_to_default_ipi()
{
    log_notice("Setting bridge configuration to default\n");
    for (bridge_user_data *data = bridge_data(); data != nullptr && data->write_in_progress;)
        DM_Delay(500);
    std::string file = unit_path(ZEBOS_CONF_FILE), backup = unit_path(ZEBOS_CONF_BCK_FILE);
    int rc = OK;
    if (std::remove(file.c_str()) != 0 && errno != ENOENT)
        rc = ERROR;
    if (std::remove(backup.c_str()) != 0 && errno != ENOENT)
        bridge_unexpected("remove(ZEBOS_CONF_BCK_FILE)", __LINE__);
    util_sync();
    return rc;
}
