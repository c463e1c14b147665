// Shelf-wide and timed installations: install commands sent to the other units of a shelf,
// the main unit's wait for them before its own reset, and the per-slot countdowns.
#include "MNG_Software/MNG_Software.h"
#include "MNG_Software/mng_software_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/engine.h"
#include "engine/rm_api.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>

using namespace mng_sw;

namespace {

// Target entity of the commands sent to other units, both for a single slot and for the whole
// shelf.
const char *const PATH = "/management/mng-services/mng-software";
constexpr uint32_t POLL_MS = 5000;

// Pending install type per slot 1..6 (index 0 unused), and the flag of a countdown for all
// units (kept in slot 1).
std::atomic<uint32_t> timed_install[XC_SLOT_MAX + 1];
// While this is set, slot 1 alone carries the countdown: the tick visits no other slot and
// start_timer refuses a further timer of any type.
std::atomic<bool> is_timed_install_all{false};

// The shelf wait.
DM_Timer poll_timer;
pthread_mutex_t wait_mutex;
pthread_cond_t wait_cond;
// Number of other units still installing, as last polled. shelf_poll writes it and
// shelf_install_wait sleeps until it is 0.
std::atomic<int> installing{0};
uint32_t wait_start = 0;
// Set once the mutex and the condition variable both exist. Until then shelf_install_wait skips
// the wait and goes straight to the post action.
bool wait_ready = false;

bool xc() { return IDC_BOARD_IsXc() == 1; }

// Timer callback of the shelf wait. It re-arms itself while units are still installing, and on the
// first count of 0 it wakes the thread in shelf_install_wait and stops polling.
void shelf_poll(DM_Timer *, void *)
{
    int count = 0;
    SHELF_MANAGER_OtherUnitsInstalling(&count);
    installing = count;
    if (count != 0) {
        timer_start(&poll_timer, POLL_MS);
        return;
    }
    log_pri(LOG_USER | LOG_INFO, "mng-software: shelf-wide installation fininshed in %ld seconds after this unit.",
            long(DM_ElapsedMs(wait_start) / 1000));
    // The zero is stored before the mutex is taken. A waiter that saw a non-zero count under the
    // mutex is therefore already inside the timed wait when the signal comes, so the wakeup cannot
    // fall between its check and its sleep.
    int err = pthread_mutex_lock(&wait_mutex);
    if (err != 0) {
        log_err("mng-software: SW failure on shelf install operation unblocking: %d.", err);
        return;
    }
    err = pthread_cond_signal(&wait_cond);
    int unlock = pthread_mutex_unlock(&wait_mutex);
    if (err != 0 || unlock != 0)
        log_err("mng-software: shelf install operation signal error %d.", err != 0 ? err : unlock);
}

// The argument vector of a timed installation's command.
struct Argv {
    // Room for the longest command, such as "upgrade --unit 3 &", which is four words. The fifth
    // pointer stays null and ends the vector. add() does not check the bound, so a longer command
    // needs larger arrays.
    std::string words[4];
    char *argv[5] = {};
    int argc = 0;
    void add(const std::string &w)
    {
        words[argc] = w;
        // The pointer refers to the string held in this same object, so an Argv must not be copied
        // or moved once words are added.
        argv[argc] = words[argc].data();
        argc++;
    }
};

// Counts the arguments without a trailing empty one; the slot of "--unit N" (-2 without
// a slot), or -1 when the form is wrong (usage printed by the caller).
int timer_slot(int argc, char **argv, const char *unit_word, bool prefix)
{
    // argv[0] is the command word, so a bare command counts as 1 and "--unit 3" as 3.
    int n = argc;
    if (n > 0 && argv[n - 1][0] == '\0')
        n--;
    if (n == 1)
        return -2;
    // With prefix set, a word that merely begins with unit_word is accepted too; abort-timer uses
    // this, the start commands want the exact word.
    bool unit = n == 3 && (prefix ? std::strncmp(argv[1], unit_word, std::strlen(unit_word)) == 0
                                  : std::strcmp(argv[1], unit_word) == 0);
    if (!unit)
        return -1;
    char *end = nullptr;
    long slot = std::strtol(argv[2], &end, 10);
    // The whole word must be a number: "3x" leaves end on the 'x' and is refused. An XC shelf
    // takes 1 to 6, a stand-alone unit only 0.
    bool ok = *end == '\0' && (xc() ? slot >= 1 && slot <= XC_SLOT_MAX : slot == 0);
    if (!ok) {
        CMD_printf(xc() ? "Wrong slot number. Should be 1-6 in XC configuration."
                        : "Wrong slot number. Should be 0 in stand-alone configuration.");
        CMD_printf("Illegal unit/slot #. \n");
        // Apart from -1, because the reason is already printed here and the caller must not add
        // its usage text.
        return -3;
    }
    return int(slot);
}

// Shared body of the three timer commands. It refuses when a timer is already pending, then
// records the type and loads the slot's countdown; the tick in
// MNG_Software_compute_time_to_install does the rest.
int start_timer(uint32_t type, int argc, char **argv)
{
    const char *name = install_type_str(type);
    int slot = timer_slot(argc, argv, "--unit", false);
    if (slot == -1) {
        CMD_printf("Usage: %s-timer --unit <slot #> \n", name);
        return ERROR;
    }
    if (slot == -3)
        return ERROR;
    if (is_timed_install_all) {
        CMD_printf("ERROR: Software %s timer running for unit; please wait for operation to be completed or abort "
                   "the timer. \n",
                   name);
        return ERROR;
    }
    bool all = false;
    if (slot == -2) {
        // A timer for all units cannot run beside one for a single slot, so every slot must be
        // idle first.
        if (xc())
            for (int s = XC_SLOT_MAX; s >= 1; s--)
                if (timed_install[s] != 0) {
                    CMD_printf("ERROR: Software %s timer running for unit %d. Please wait for operation to be "
                               "completed or abort the timer. \n",
                               name, s);
                    return ERROR;
                }
        slot = 1;
        all = true;
    } else if (slot == 0) {
        // A stand-alone unit names itself slot 0 but keeps its countdown in slot 1, and counts as
        // "all", so the command built later carries no --unit.
        slot = 1;
        all = true;
    } else if (timed_install[slot] != 0) {
        CMD_printf("ERROR: software %s timer running for unit; please wait for operation to be completed or abort "
                   "the timer. \n",
                   name);
        return ERROR;
    }
    uint32_t left = 0, minutes = 0;
    if (get_int("time-to-install", slot, &left) != OK)
        return ERROR;
    // A countdown still running is left as it is and the command succeeds without restarting it.
    if (left > 0) {
        CMD_printf("An installation was already initiated. The installation timer is active. Abort the install by "
                   "using 'abort-timer' \n");
        return OK;
    }
    if (get_int("installation-timer", slot, &minutes) != OK)
        return ERROR;
    // The type goes in before the countdown starts, so a tick that finds the countdown running
    // also finds what to install.
    timed_install[slot] = type;
    if (all)
        is_timed_install_all = true;
    // The setting is in minutes and the countdown in seconds: 30 minutes are stored as 1800.
    if (set_int("time-to-install", slot, minutes * 60) != OK)
        return ERROR;
    std::string seconds = std::to_string(minutes * 60);
    raise_event("timed-install", name, "started", seconds.c_str());
    return OK;
}

// Called when a countdown reaches 0. It turns the slot's pending type back into a command line and
// starts the matching handler in the background, so the tick does not wait for the installation.
int handle_install(int slot)
{
    if (slot < 1 || slot > XC_SLOT_MAX) {
        DM_LogMsg(instance_id, 0xFFFFFFFF,
                  "ERROR: MNG_Software_compute_handle_install - recieved illegal unit_id == %d \n", slot);
        return ERROR;
    }
    uint32_t type = timed_install[slot];
    const char *name = install_type_str(type);
    Argv a;
    a.add(name);
    // A timer for all units sends the command without a slot; one for slot 3 gives "--unit 3".
    if (!is_timed_install_all) {
        a.add("--unit");
        a.add(std::to_string(slot));
    }
    a.add("&");
    CMD_HANDLER handler = type == UPGRADE     ? MNG_Software_upgrade
                          : type == ROLLBACK  ? MNG_Software_rollback
                          : type == DOWNGRADE ? MNG_Software_downgrade
                                              : nullptr;
    if (handler == nullptr) {
        log_err("Error: Cannot determine type of timed action (upgrade/downgrade/rollback). timed_install[%d] == %d \n",
                slot, int(type));
    } else {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: MNG_Software_compute_time_to_install - Activating %s \n", name);
        if (CMD_ExecCommandBG(instance_id, a.argc, a.argv, handler) != OK)
            return unexpected("CMD_ExecCommandBG", __LINE__);
    }
    // The slot is released once the command is started, so a new timer can be set for it. An
    // unknown type is logged above and released in the same way.
    timed_install[slot] = 0;
    is_timed_install_all = false;
    return OK;
}

}  // namespace

namespace mng_sw {

// Clears the pending timers on each call, but sets up the wait objects only once, since
// initialising a live mutex or condition variable again is undefined.
void timer_init()
{
    for (auto &t : timed_install)
        t = 0;
    is_timed_install_all = false;
    if (wait_ready)
        return;
    poll_timer.callback = shelf_poll;
    poll_timer.arg = nullptr;
    // With an argument this is the engine's function, not a call of the one it stands in.
    timer_init(&poll_timer);
    pthread_condattr_t attr;
    int err = pthread_condattr_init(&attr);
    // Deadlines are measured on the monotonic clock, so a change of the system time neither
    // shortens nor stretches the wait. The deadline built in shelf_install_wait has to be on the
    // same clock.
    if (err == 0)
        err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (err == 0)
        err = pthread_cond_init(&wait_cond, &attr);
    if (err == 0)
        err = pthread_mutex_init(&wait_mutex, nullptr);
    if (err != 0)
        log_err("mng-software: SW failure on conditional variable init: %d.", err);
    else
        wait_ready = true;
}

// Builds the line another unit runs: the command name, this unit's address as NFS host, then the
// original arguments. Returns ERROR when the address cannot be read or the line is too long.
int rebuild_remote_cmd(const CmdInfo &c, std::string *line)
{
    // The address is an integer parameter: its viewed form is the dotted text the other
    // units mount from.
    char address[65] = "";
    if (DM_GetParam("/management/networking/ip-address/internal-ip-address", 64, address, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_GetParam(INTERNAL_IP_ADDRESS) != OK");
        return ERROR;
    }
    *line = std::string(c.name) + " --nfshost " + address;
    size_t args = 0;
    for (const std::string &a : c.args) {
        // Each argument counts with the space before it: "abc" and "de" make 4 + 3 = 7. The name
        // and the address count only towards the limit of the whole line.
        args += a.size() + 1;
        *line += " " + a;
    }
    if (args > ARGS_LINE_MAX || line->size() > CMD_LINE_MAX) {
        log_err("%s remote command rebuild internal error: command line is cut to %zu characters.", c.name, CMD_LINE_MAX);
        return ERROR;
    }
    return OK;
}

// Returns 0 when this unit has to run the command itself, 1 when another unit has taken it over,
// and -1 when it could not be sent.
int install_cmd_redirect(CmdInfo &c, bool)
{
    if (!(c.flags & CMD_FLAG_REDIRECT))
        return 0;
    std::string line;
    if (c.unit == ALL_UNITS) {
        if (rebuild_remote_cmd(c, &line) != OK) {
            DM_CHECK_LINE("rebuild_remote_cmd() != OK");
            return -1;
        }
        line += " &";
        // The other units are started first; the 0 returned below then lets this unit carry on
        // with its own installation.
        SHELF_MANAGER_ExecOnUnits(PATH, line.c_str(), 1, XC_SLOT_MAX, 60000);
        CMD_printf("Trying to execute %s in background on all operational units -- please check relevant "
                   "status...\n",
                   c.name);
        return 0;
    }
    if (int(c.unit) == IDC_BOARD_SlotId())
        return 0;
    // Checked before sending, so that a missing unit gives the operator a plain message.
    if (RM_IsConnected(int(c.unit)) != 1) {
        CMD_printf("No communication with requested unit %d\n", int(c.unit));
        log_err("mng-software: no communication with requested unit %d. %s command aborted.", int(c.unit), c.name);
        return -1;
    }
    if (rebuild_remote_cmd(c, &line) != OK)
        return -1;
    line += " &";
    CMD_printf("Trying %s on unit %d...\n", c.name, int(c.unit));
    return RM_ExecCommand(int(c.unit), PATH, line.c_str(), 5000) == OK ? 1 : -1;
}

// Holds back the post action of a shelf-wide command until the other units are done or limit_s
// seconds have passed. Other commands go to the post action at once.
int shelf_install_wait(CmdInfo &c, int limit_s)
{
    if ((c.flags & CMD_FLAG_REDIRECT) && c.unit == ALL_UNITS && wait_ready) {
        int count = 0;
        SHELF_MANAGER_OtherUnitsInstalling(&count);
        installing = count;
        std::string line = c.line();
        if (count == 0) {
            CMD_printf("%s: other [connected] unit(s) finished install operation already.\n", line.c_str());
            log_pri(LOG_USER | LOG_NOTICE, "mng-software: other unit(s) finished install operation already.");
        } else {
            // Taken before the timer starts, because shelf_poll computes its elapsed time from it.
            wait_start = uint32_t(DM_GetTimeMs());
            timer_start(&poll_timer, POLL_MS);
            CMD_printf("%s: waiting for %d other unit(s) finishing install operation (limited to %d Sec).\n",
                       line.c_str(), count, limit_s);
            log_pri(LOG_USER | LOG_NOTICE,
                    "mng-software: %s is waiting for %d other unit(s) finishing install operation (limited to %d "
                    "Sec).",
                    line.c_str(), count, limit_s);
            struct timespec deadline = {};
            DM_DeadlineAfter(uint32_t(limit_s) * 1000, &deadline);
            int err = pthread_mutex_lock(&wait_mutex);
            if (err != 0) {
                log_err("mng-software: SW failure on shelf install operation blocking: %d.", err);
                return err;
            }
            // The count is tested again after each wakeup, as a condition variable may wake
            // without a signal. A timeout ends the wait but not the command: the post action still
            // follows.
            while (installing != 0) {
                err = pthread_cond_timedwait(&wait_cond, &wait_mutex, &deadline);
                if (err == ETIMEDOUT) {
                    log_err("mng-software: shelf install operation blocking timeout: %d.", err);
                    break;
                }
            }
            pthread_mutex_unlock(&wait_mutex);
        }
    }
    if (c.post_action != nullptr)
        c.post_action();
    return OK;
}

}  // namespace mng_sw

int MNG_Software_timer_upgrade(ENTITY_ID, int argc, char **argv) { return start_timer(UPGRADE, argc, argv); }
int MNG_Software_timer_rollback(ENTITY_ID, int argc, char **argv) { return start_timer(ROLLBACK, argc, argv); }
int MNG_Software_timer_downgrade(ENTITY_ID, int argc, char **argv) { return start_timer(DOWNGRADE, argc, argv); }

// Stops one slot's countdown or, without a slot, the pending ones. Each visited slot is reported
// and has its pending type cleared, even when nothing was running there.
int MNG_Software_abort_timer(ENTITY_ID, int argc, char **argv)
{
    int slot = timer_slot(argc, argv, "--unit", true);
    if (slot == -1) {
        CMD_printf("Usage: abort-timer --unit <slot #> \n");
        return ERROR;
    }
    if (slot == -3)
        return ERROR;
    int high = 1, low = 1;
    if (slot == 0) {
        high = low = 1;
    } else if (slot > 0) {
        high = low = slot;
    } else if (xc() && !is_timed_install_all) {
        high = XC_SLOT_MAX;
    }
    for (int s = high; s >= low; s--) {
        uint32_t left = 0;
        if (get_int("time-to-install", s, &left) != OK)
            return ERROR;
        if (left >= 1) {
            if (set_int("time-to-install", s, 0) != OK)
                return ERROR;
            // Read before the slot is cleared below, since the event and the message need the
            // type.
            uint32_t type = timed_install[s];
            std::string seconds = std::to_string(left);
            if (type >= UPGRADE && type <= DOWNGRADE) {
                raise_event("timed-install", install_type_str(type), "cancelled", seconds.c_str());
                CMD_printf("Aborting timed %s in slot %d. \n", install_type_str(type), s);
            } else if (type == 0) {
                CMD_printf("No intall to abort in slot %d. \n", s);
            } else {
                CMD_printf("Found illegal install type for timed install in slot %d. \n", s);
            }
        } else {
            CMD_printf("No timed install to abort in slot %d. \n", s);
        }
        timed_install[s] = 0;
        is_timed_install_all = false;
    }
    return OK;
}

// Once per tick. A slot fires only on the tick that takes its countdown from 1 to 0: a slot
// idle at 0 has nothing to fire.
int MNG_Software_compute_time_to_install(ENTITY_ID)
{
    // Fixed before the loop, because handle_install clears the flag while the loop runs.
    int high = xc() && !is_timed_install_all ? XC_SLOT_MAX : 1;
    for (int s = high; s >= 1; s--) {
        uint32_t left = 0;
        if (get_int("time-to-install", s, &left) != OK)
            return ERROR;
        if (left == 0)
            continue;
        // The lower value is stored before the command starts, so a slot at 1 already reads 0 when
        // its installation begins and cannot fire twice.
        if (set_int("time-to-install", s, left - 1) != OK)
            return ERROR;
        // A failed start is only logged, so the remaining slots still get their tick.
        if (left == 1 && handle_install(s) != OK)
            log_err("ERROR: MNG_Software_compute_time_to_install - MNG_Software_compute_handle_install() failed.");
    }
    return OK;
}

// Answers ERROR while the slot has a pending type. An index outside 1 to 6 has no timer and
// passes.
int MNG_Software_installation_timer_test(ENTITY_ID, int index, uint32_t)
{
    if (index >= 1 && index <= XC_SLOT_MAX && timed_install[index] != 0) {
        CMD_printf("ERROR: software installation timer running for unit; please wait for operation to be completed "
                   "or abort the timer. \n");
        return ERROR;
    }
    return OK;
}
