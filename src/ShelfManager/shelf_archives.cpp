// The shelf's configuration archives and its information archive, from the main unit: each
// unit builds or installs its own archive ("/platform/idc-board" create-archive and
// install-archive), and the main unit copies the files between the units with rsync. One
// archive operation runs at a time.
#include "ShelfManager/shelf_manager_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const ARCHIVE_DIR = "/var/lib/qomd";
const char *const CFG_NAME = "qomd_cfg";
const char *const UNIT_INFO_NAME = "qomd_unit_info";
const char *const IDC_BOARD_PATH = "/platform/idc-board";
const char *const OPERATION_STATUS = "archives-operation-status";
const char *const OPERATING_UNITS = "archive-operating-units";
// The copy settings: account, key and remote shell of the copies between units.
const char *const COPY_SETTINGS = "/etc/qomd/shelf-copy.conf";

// The record's bytes are: creation time 0..15, archive size 16..19, a zeroed gap 20..23, operation
// 24..27, operation time 28..43, status 44..47. UNIT_CONFIG_BACKUP_get and
// UNIT_CONFIG_BACKUP_convert use these offsets as plain numbers, so they have to change together.
constexpr int RECORD_LEN = 48;
constexpr int TIME_LEN = 16;
constexpr int CFG_TIMEOUT_MS = 60000;
constexpr int UNIT_INFO_TIMEOUT_MS = 600000;
constexpr int UNIT_INFO_COPY_TIMEOUT = 120000;
constexpr int DM_ERR_PROTECTION_MATE = 9602;

enum { OP_NONE = 0, OP_BACKUP = 1, OP_RESTORE = 2 };
enum { ST_READY = 0, ST_IN_PROGRESS = 1, ST_SUCCEEDED = 2, ST_FAILED = 3 };

// Both tables are indexed by the enum values above, so a new operation or status needs its text at
// the same position and a higher bound in UNIT_CONFIG_BACKUP_convert.
const char *const operation_names[] = {"N/A", "backup", "restore"};
const char *const status_names[] = {"ready", "in-progress", "succeeded", "failed"};

// The last operation of each slot, as the unit-config-backup records keep it.
struct Operation {
    uint32_t op = OP_NONE;
    char time[TIME_LEN] = "N/A";
    uint32_t status = ST_READY;
};
std::mutex records_mutex;
// Indexed by slot number, so entry 0 stays unused. The records live in memory only: after a
// restart they read "N/A" and "ready" again, while archives on disk still show their time and
// size.
Operation records[SHELF_SLOTS + 1];

// Serialises the gate and the unit counter of the operations.
std::mutex operation_mutex;

// This fixed name is the archive a unit creates or installs for itself; unit_archive_path names
// the copy kept here for one slot. A backup moves files from the first name to the second, a
// restore the other way.
std::string archive_path(const char *name) { return unit_path(std::string(ARCHIVE_DIR) + "/" + name + ".tar.gz"); }
std::string unit_archive_path(const char *name, int unit)
{
    return unit_path(std::string(ARCHIVE_DIR) + "/" + name + "_unit" + std::to_string(unit) + ".tar.gz");
}

// The text needs 2 + 1 + 3 + 1 + 8 = 15 characters and its end, which fills TIME_LEN exactly. With
// a longer month name strftime returns 0 and the field becomes "N/A" instead of a cut text.
void stamp(char *out, time_t t)
{
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr || strftime(out, TIME_LEN, "%d/%b-%H:%M:%S", &tm) == 0)
        std::snprintf(out, TIME_LEN, "N/A");
}

void update_configBackup_operation_details(int unit, uint32_t op, uint32_t status)
{
    // The three fields change under one lock, so a reader never sees a new status with an old
    // operation or time. The time is stamped at the start and again at the end, so a finished
    // operation shows when it ended.
    std::lock_guard<std::mutex> g(records_mutex);
    records[unit].op = op;
    records[unit].status = status;
    stamp(records[unit].time, time(nullptr));
}

int set_shelf_int(const char *name, uint32_t value)
{
    if (DM_IntSetByName(shelf_state().id.load(), name, 1, value, DO_DEF) != OK)
        return shelf_log_unexpected("DM_IntSetByName(id, name, 1, value, DO_DEF)", __LINE__);
    return OK;
}

uint32_t get_shelf_int(const char *name)
{
    uint32_t v = 0;
    // A failed read is logged and returns 0, which callers cannot tell from a stored zero.
    if (DM_IntGetByName(shelf_state().id.load(), name, 1, &v, DO_DEF) != OK)
        shelf_log_unexpected("DM_IntGetByName(id, name, 1, &value, DO_DEF)", __LINE__);
    return v;
}

void counter_decrement()
{
    // Read and write of the counter form one step under the lock, or two units ending together
    // could lose a decrement. The floor at 0 keeps the unsigned value from wrapping to 4294967295.
    std::lock_guard<std::mutex> g(operation_mutex);
    uint32_t left = get_shelf_int(OPERATING_UNITS);
    set_shelf_int(OPERATING_UNITS, left > 0 ? left - 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Copies

struct CopySettings {
    std::string account = "mateidu";
    std::string key = "/home/mateidu/.ssh/id_rsa";
    std::string rsh = "ssh";
};

// The copy settings of the unit; a missing file or line keeps the default.
CopySettings copy_settings()
{
    // The file is read anew for every remote copy, so an edit takes effect at the next copy
    // without a restart.
    CopySettings s;
    std::ifstream in(unit_path(COPY_SETTINGS));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        // A line counts only with two words, and testing value first also ensures that key is not
        // empty before key[0] is read. Words after the second are dropped, so a remote shell with
        // options cannot be given here. A repeated key takes its last value.
        if (value.empty() || key[0] == '#')
            continue;
        if (key == "account")
            s.account = value;
        else if (key == "key")
            s.key = value;
        else if (key == "remote-shell")
            s.rsh = value;
    }
    return s;
}

bool run_ok(const std::vector<std::string> &args)
{
    // The pointers refer into the strings of args, which must stay unchanged until the call
    // returns. The null pointer added at the end marks the end of the list.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int status = util_run_argv(argv.data(), 1);
    return status == 0;
}

int local_copy(const char *name, int unit, bool to_unit_copy)
{
    // For unit 1 a backup copies qomd_cfg.tar.gz to qomd_cfg_unit1.tar.gz; the swap turns this
    // round for a restore, which puts the kept copy where the install command expects the unit's
    // own archive.
    std::string a = archive_path(name), b = unit_archive_path(name, unit);
    if (!to_unit_copy)
        std::swap(a, b);
    if (!run_ok({"cp", "-fp", a, b})) {
        log_err("shelf-manager: %s archive local copying error: %s", name, strerror(errno));
        return ERROR;
    }
    log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: %s archive successfully copied locally.", name);
    return OK;
}

// Fetches unit's archive into its copy here, or pushes the copy to the unit.
int remote_copy(const char *name, int unit, bool fetch, int timeout)
{
    CopySettings s = copy_settings();
    // The remote side is the peer's own fixed-name archive, and the unit number completes its
    // internal address. The local side is the slot's copy. As rsync takes the source before the
    // destination, fetch only decides their order.
    std::string remote = s.account + "@192.0.2." + std::to_string(unit) + ":" + ARCHIVE_DIR + "/" + name + ".tar.gz";
    std::string local = unit_archive_path(name, unit);
    // With plain ssh, strict host-key checking refuses a unit whose key is not yet among the known
    // hosts, so those keys must be in place before the first copy. Another remote shell gets only
    // the -i option.
    std::string rsh = s.rsh == "ssh" ? "ssh -o StrictHostKeyChecking=yes -i " + s.key : s.rsh + " -i " + s.key;
    std::vector<std::string> args = {"rsync", "-e", rsh, "-p", "--timeout=" + std::to_string(timeout)};
    args.push_back(fetch ? remote : local);
    args.push_back(fetch ? local : remote);
    if (!run_ok(args)) {
        log_err("shelf-manager: %s archive remote copy error from unit %d: %s", name, unit, strerror(errno));
        return ERROR;
    }
    log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: %s archive successfully copied from unit %d.", name, unit);
    return OK;
}

int exec_idc_command(const char *line)
{
    ENTITY_ID idc = 0;
    if (DM_EntityFind(IDC_BOARD_PATH, &idc) != OK)
        return shelf_log_unexpected("DM_EntityFind(IDC_BOARD_PATH, &idc_id)", __LINE__);
    char name[32];
    // The command's name is the line up to its first space: "create-archive configuration" runs
    // "create-archive", and the whole line goes along for its arguments.
    std::snprintf(name, sizeof name, "%.*s", int(std::strcspn(line, " ")), line);
    return CMD_ExecCommand(idc, name, line);
}

void print_result(bool ok) { CMD_printf("\t%s\n", ok ? "succeeded" : "failed"); }

// Removes the files of the archive folder whose names start with prefix and end with
// suffix; true when at least one went.
bool remove_files(const char *prefix, const char *suffix)
{
    std::string dir = unit_path(ARCHIVE_DIR);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    bool removed = false;
    size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
    while (dirent *e = readdir(d)) {
        // The length test comes first because d_name + n - sl would otherwise point before the
        // name. It also keeps prefix and suffix from sharing characters. An empty suffix matches
        // every ending.
        size_t n = std::strlen(e->d_name);
        if (n < pl + sl || std::strncmp(e->d_name, prefix, pl) != 0 || std::strcmp(e->d_name + n - sl, suffix) != 0)
            continue;
        // unlink stands on the left of the || so that it runs for each match; the other way round,
        // deleting would stop after the first success.
        removed = unlink((dir + "/" + e->d_name).c_str()) == 0 || removed;
    }
    closedir(d);
    return removed;
}

// ---------------------------------------------------------------------------------------
// One unit

void fail_bit(int unit, bool set)
{
    // Unit 1 is bit 0, so unit 3 sets 0x4. The atomic or/and changes only this bit, so units
    // worked on by different jobs do not overwrite each other's result.
    uint32_t bit = 1u << (unit - 1);
    if (set)
        shelf_state().failed_units.fetch_or(bit);
    else
        shelf_state().failed_units.fetch_and(~bit);
}

// One step of a unit's part in an operation: its title ("%d" the unit), what it does and
// the log line of its failure ("%d" the unit, or none).
struct UnitStep {
    const char *title;
    std::function<bool()> run;
    const char *error;
};

// Runs the steps of one unit in order until one fails, each title with its result; keeps the
// unit's failure bit and, for a backup or restore, its record.
int run_unit_steps(int unit, uint32_t op, std::initializer_list<UnitStep> steps)
{
    if (op != OP_NONE)
        update_configBackup_operation_details(unit, op, ST_IN_PROGRESS);
    // The unit counts as failed from the start and is cleared only after its last step succeeded,
    // so an operation that ends early never shows it as done.
    fail_bit(unit, true);
    bool ok = true;
    // Later steps depend on earlier ones: after a failed create, the copy would pick up an older
    // archive, so the first failure ends the loop.
    for (const UnitStep &step : steps) {
        CMD_printf(step.title, unit);
        ok = step.run();
        print_result(ok);
        if (!ok) {
            if (step.error != nullptr)
                log_err(step.error, unit);
            break;
        }
    }
    fail_bit(unit, !ok);
    if (op != OP_NONE)
        update_configBackup_operation_details(unit, op, ok ? ST_SUCCEEDED : ST_FAILED);
    return ok ? OK : ERROR;
}

// Ends one unit's part: the unit counter and the pager.
int unit_done(int rc)
{
    // The caller's argument is evaluated first, so the unit's steps are over when the count drops.
    // The decrement takes operation_mutex, which the caller must not hold. Every return of the two
    // unit functions below passes through here once; a return without it would leave the counter
    // too high.
    counter_decrement();
    CMD_ClosePager();
    return rc;
}

// False also for a unit that was skipped, since only run_unit_steps sets the bit during a backup
// or restore. The whole-shelf loops use this to log a warning for real failures and not for
// skipped units.
bool unit_failed(int unit) { return (shelf_state().failed_units.load() >> (unit - 1) & 1) != 0; }

int unit_configuration_backup(int unit)
{
    if (unit == shelf_own_slot())
        return unit_done(run_unit_steps(
            unit, OP_BACKUP,
            {{"unit %d: creating [local] configuration archive...",
              [] { return exec_idc_command("create-archive configuration") == OK; },
              "shelf-manager: local configuration archive creation error."},
             {"unit %d: copying [local] configuration archive...",
              [unit] { return local_copy(CFG_NAME, unit, true) == OK; }, nullptr}}));
    // A skipped unit returns ERROR but sets no failure bit and keeps its old record. An empty slot
    // therefore does not make a whole-shelf backup fail.
    if (RM_IsConnected(unit) != 1) {
        CMD_printf("unit %d: no connection, skipped.\n", unit);
        return unit_done(ERROR);
    }
    return unit_done(run_unit_steps(
        unit, OP_BACKUP,
        {{"unit %d: creating configuration archive...",
          [unit] {
              return RM_ExecCommand(unit, IDC_BOARD_PATH, "create-archive configuration", CFG_TIMEOUT_MS) == OK;
          },
          "shelf-manager: unit %d configuration archive creation error."},
         {"unit %d: copying configuration archive...",
          [unit] { return remote_copy(CFG_NAME, unit, true, CFG_TIMEOUT_MS) == OK; }, nullptr}}));
}

int unit_configuration_restore(int unit, uint32_t admin)
{
    struct stat st {};
    // The archive is looked for before the unit's record is touched, so a slot without one keeps
    // the result of its last operation.
    if (stat(unit_archive_path(CFG_NAME, unit).c_str(), &st) != 0) {
        CMD_printf("unit %d: no configuration archive exists, skipped.\n", unit);
        return unit_done(ERROR);
    }
    // The product is 2 only when this unit is 1 and the target 2, or the reverse, so it picks out
    // the protection mate: 1 x 1 = 1 and 2 x 2 = 4 do not match. While protection is on the mate
    // is refused with its own error number, and no failure bit is set.
    if (shelf_protected_admin(admin) && unit * shelf_own_slot() == 2) {
        DM_ErrnoSet(DM_ERR_PROTECTION_MATE);
        return unit_done(ERROR);
    }
    if (unit == shelf_own_slot())
        return unit_done(run_unit_steps(
            unit, OP_RESTORE,
            {{"unit %d: copying [local] configuration archive...",
              [unit] { return local_copy(CFG_NAME, unit, false) == OK; },
              "shelf-manager: local configuration archive copy error."},
             {"unit %d: installing [local] configuration archive...",
              [] { return exec_idc_command("install-archive configuration") == OK; }, nullptr}}));
    if (RM_IsConnected(unit) != 1) {
        CMD_printf("unit %d: no connection, skipped.\n", unit);
        return unit_done(ERROR);
    }
    return unit_done(run_unit_steps(
        unit, OP_RESTORE,
        {{"unit %d: copying configuration archive...",
          [unit] { return remote_copy(CFG_NAME, unit, false, CFG_TIMEOUT_MS) == OK; },
          "shelf-manager: unit %d configuration archive copy error."},
         {"unit %d: installing configuration archive...",
          [unit] {
              return RM_ExecCommand(unit, IDC_BOARD_PATH, "install-archive configuration", CFG_TIMEOUT_MS) == OK;
          },
          nullptr}}));
}

// ---------------------------------------------------------------------------------------
// Operations

struct ArchiveCommand {
    bool keep = false;
    int unit = 0;  // 0: all units
    bool restore = false;
};

// Takes no lock, because ShelfManager_SHELF_INFO_CREATE calls it while holding operation_mutex.
// Once gate() has returned true, each way out must end here, or the status stays "in-progress" and
// later operations are refused.
void finish(uint32_t status) { set_shelf_int(OPERATION_STATUS, status); }

int shelf_config_backup_handler(const ArchiveCommand &c)
{
    shelf_state().failed_units.store(0);
    // For a single unit the return code decides, so a skipped unit ends as "failed", unlike in a
    // whole-shelf run. The handler itself returns OK even then: the outcome is in the status.
    if (c.unit != 0) {
        if (set_shelf_int(OPERATING_UNITS, 1) != OK)
            return finish(ST_FAILED), ERROR;
        finish(unit_configuration_backup(c.unit) == OK ? ST_SUCCEEDED : ST_FAILED);
        return OK;
    }
    if (set_shelf_int(OPERATING_UNITS, SHELF_SLOTS) != OK)
        return finish(ST_FAILED), ERROR;
    // Only the per-slot copies match this prefix; qomd_cfg.tar.gz, the unit's own archive, stays.
    // Without --keep, a slot that is skipped ends up with no archive, so a later restore skips it
    // too. With --keep its older copy remains and can still be restored.
    if (!c.keep && remove_files("qomd_cfg_unit", ".tar.gz")) {
        log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: old configuration archives deleted before backup.");
        CMD_printf("shelf-manager: old configuration archives deleted before backup.\n");
    }
    for (int unit = 1; unit <= SHELF_SLOTS; unit++)
        if (unit_configuration_backup(unit) != OK && unit_failed(unit))
            log_err("Warning: no configuration backed up for unit %d. Shelf operation continues.", unit);
    // The failure bits decide here and not the return codes, so units passed over for lack of a
    // connection leave the result "succeeded".
    finish(shelf_state().failed_units.load() != 0 ? ST_FAILED : ST_SUCCEEDED);
    return OK;
}

int shelf_config_restore_handler(const ArchiveCommand &c)
{
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    // The protection state is read once and used for all units of this restore. If it cannot be
    // read nothing is restored, since the mate could not be recognised.
    if (shelf_protection(&admin, nullptr) != OK)
        return finish(ST_FAILED), ERROR;
    shelf_state().failed_units.store(0);
    if (c.unit != 0) {
        if (set_shelf_int(OPERATING_UNITS, 1) != OK)
            return finish(ST_FAILED), ERROR;
        finish(unit_configuration_restore(c.unit, admin) == OK ? ST_SUCCEEDED : ST_FAILED);
        return OK;
    }
    if (set_shelf_int(OPERATING_UNITS, SHELF_SLOTS) != OK)
        return finish(ST_FAILED), ERROR;
    for (int unit = 1; unit <= SHELF_SLOTS; unit++)
        if (unit_configuration_restore(unit, admin) != OK && unit_failed(unit))
            log_err("Warning: no configuration restored on unit %d. Shelf operation continues.", unit);
    finish(shelf_state().failed_units.load() != 0 ? ST_FAILED : ST_SUCCEEDED);
    return OK;
}

int run_archive_command(void *arg)
{
    // Takes ownership of the command, whether called as a job or directly, and frees it on return;
    // the caller must not touch it afterwards.
    std::unique_ptr<ArchiveCommand> c(static_cast<ArchiveCommand *>(arg));
    return c->restore ? shelf_config_restore_handler(*c) : shelf_config_backup_handler(*c);
}

// The gate of the archive operations: false (texts printed and logged) while one runs;
// else the status is "in-progress" from now on.
bool gate(const char *command)
{
    // Test and set share one hold of the lock, so of two commands arriving together only one finds
    // the status free. A status that cannot be set also refuses the operation.
    std::lock_guard<std::mutex> g(operation_mutex);
    if (get_shelf_int(OPERATION_STATUS) == ST_IN_PROGRESS) {
        log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: parallel archive operation [%s] process attempt aborted.",
                command);
        CMD_printf("shelf-manager: another archive operation process runs already. Please check "
                   "archives-operation-status and try later.\n");
        return false;
    }
    return set_shelf_int(OPERATION_STATUS, ST_IN_PROGRESS) == OK;
}

// argc > 1 keeps the command's own name from being taken for the mark. Only the first character is
// compared, so a last word such as "&x" counts too.
bool background(int argc, char **argv) { return argc > 1 && argv[argc - 1][0] == '&'; }

// The options of config-backup (keep allowed) and config-restore. 0 to run, 1 when the
// help was printed, -1 refused.
int parse_archive_options(int argc, char **argv, bool keep_allowed, ArchiveCommand *c)
{
    // The background mark is left out of the options, so "-u &" is refused for its missing number
    // instead of taking "&" as the value.
    int last = background(argc, argv) ? argc - 1 : argc;
    for (int i = 1; i < last; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            CMD_printf(keep_allowed ? "\nUsage: %s [--unit <slot#>][--keep]\n" : "\nUsage: %s [--unit <slot#>]\n",
                       argv[0]);
            return 1;
        }
        if (keep_allowed && (a == "-k" || a == "--keep")) {
            c->keep = true;
            continue;
        }
        std::string value;
        if (a == "-u" || a == "--unit") {
            if (i + 1 >= last) {
                log_err("mng-software: %s command encountered unexpected option parsing result %c: opt=%c, ind=%d, "
                        "arg=%s",
                        argv[0], ':', 'u', i + 1, "");
                return -1;
            }
            // The unit can be given as "-u 3", "--unit 3", "--unit=3" or "-u3"; the separate form
            // steps i over its number. A word matching none of these is logged and passed over, as
            // --keep is on a restore. If the option is repeated, the last one wins.
            value = argv[++i];
        } else if (a.rfind("--unit=", 0) == 0) {
            value = a.substr(7);
        } else if (a.rfind("-u", 0) == 0 && a.size() > 2) {
            value = a.substr(2);
        } else {
            DM_LogMsg(shelf_state().id.load(), 0x10000,
                      "shelf-manager: unprocessed %s command option: opt=%c, ind=%d, arg=%s\n", argv[0], '?', i,
                      a.c_str());
            continue;
        }
        // strtol would accept leading blanks and a sign, so the first character must be a digit:
        // "+3" and "-1" stop here.
        if (value.empty() || value[0] < '0' || value[0] > '9') {
            CMD_printf("unit option has invalid '%s' argument.\n", value.c_str());
            log_err("shelf-manager: %s command option unit has invalid argument %s.", argv[0], value.c_str());
            return -1;
        }
        char *end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        // "3x" fails because end does not reach the end of the text, and a number too large for
        // long comes back as LONG_MAX, which is out of range. 0 must be refused, as ArchiveCommand
        // uses it for all units.
        if (*end != '\0' || n < 1 || n > SHELF_SLOTS) {
            CMD_printf("unit option has out-of-range '%s' argument.\n", value.c_str());
            log_err("shelf-manager: %s command has invalid unit number argument '%s'", argv[0], value.c_str());
            return -1;
        }
        c->unit = int(n);
    }
    return 0;
}

int start_archive_command(int argc, char **argv, bool restore)
{
    auto c = std::make_unique<ArchiveCommand>();
    c->restore = restore;
    // Options are parsed before the gate is taken, so a help request or a bad option leaves the
    // status alone and needs no finish().
    int parsed = parse_archive_options(argc, argv, !restore, c.get());
    if (parsed != 0)
        return parsed > 0 ? OK : ERROR;
    if (!gate(argv[0]))
        return ERROR;
    if (background(argc, argv)) {
        CMD_printf("Executing %s in background -- please check relevant status...\n", argv[0]);
        // Ownership passes to the queued job, which frees the command in run_archive_command. If
        // queueing fails no job will run, so the command is freed here and finish() opens the gate
        // again.
        ArchiveCommand *job = c.release();
        if (DM_AddJob(run_archive_command, job) != OK) {
            delete job;
            finish(ST_FAILED);
            return ERROR;
        }
        return OK;
    }
    return run_archive_command(c.release());
}

// ---------------------------------------------------------------------------------------
// The shelf information archive

// A step run with the privilege of a technician (the unit-info archive asks for it).
bool as_technician(const std::function<bool()> &run)
{
    // Only the creating step runs with the raised level: the previous one is put back before the
    // result is returned, so the copy that follows runs without it.
    int old = DM_SetPrivilege(TECH_LVL);
    bool ok = run();
    DM_SetPrivilege(old);
    return ok;
}

int unit_info_job(void *arg)
{
    int unit = int(reinterpret_cast<intptr_t>(arg));
    if (unit == shelf_own_slot())
        run_unit_steps(unit, OP_NONE,
                       {{"unit %d: creating [local] unit-info archive...",
                         [] { return as_technician([] { return exec_idc_command("create-archive unit-info") == OK; }); },
                         "shelf-manager: local configuration archive creation error."},
                        {"unit %d: copying [local] unit-info archive...",
                         [unit] { return local_copy(UNIT_INFO_NAME, unit, true) == OK; }, nullptr}});
    else if (RM_IsConnected(unit) == 1)
        run_unit_steps(unit, OP_NONE,
                       {{"unit %d: creating unit-info archive...",
                         [unit] {
                             return as_technician([unit] {
                                 return RM_ExecCommand(unit, IDC_BOARD_PATH, "create-archive unit-info",
                                                       UNIT_INFO_TIMEOUT_MS) == OK;
                             });
                         },
                         "shelf-manager: unit %d configuration archive creation error."},
                        {"unit %d: copying unit-info archive...",
                         [unit] { return remote_copy(UNIT_INFO_NAME, unit, true, UNIT_INFO_COPY_TIMEOUT) == OK; },
                         nullptr}});
    else
        CMD_printf("unit %d: no connection, skipped.\n", unit);
    CMD_ClosePager();
    // The job that brings the counter to 0 packs the copies and ends the operation.
    uint32_t left;
    {
        std::lock_guard<std::mutex> g(operation_mutex);
        left = get_shelf_int(OPERATING_UNITS);
        left = left > 0 ? left - 1 : 0;
        set_shelf_int(OPERATING_UNITS, left);
    }
    if (left != 0)
        return OK;
    std::vector<std::string> args = {"tar", "-C", unit_path("/"), "-cf",
                                     unit_path(std::string(ARCHIVE_DIR) + "/qomd_unit_info.tar"), "--remove-files"};
    std::string dir = unit_path(ARCHIVE_DIR);
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "qomd_unit_info_unit", 19) == 0)
                args.push_back(std::string(ARCHIVE_DIR).substr(1) + "/" + e->d_name);
        closedir(d);
    }
    if (!run_ok(args)) {
        log_err("shelf-manager: shelf information archive creation error %s", strerror(errno));
        finish(ST_FAILED);
        return ERROR;
    }
    util_sync();
    log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: shelf information archive successfully created.");
    finish(shelf_state().failed_units.load() != 0 ? ST_FAILED : ST_SUCCEEDED);
    return OK;
}

// A unit whose job could not be queued counts as done, and as failed.
void unit_info_not_queued(int unit)
{
    log_err("Can't add job for unit-info archive background creation on unit %d. Operation continues.", unit);
    fail_bit(unit, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

int initConfigBackup(ENTITY_ID)
{
    std::lock_guard<std::mutex> g(records_mutex);
    for (int slot = 1; slot <= SHELF_SLOTS; slot++)
        records[slot] = Operation{};
    return OK;
}

int UNIT_CONFIG_BACKUP_get(ENTITY_ID, int slot, int len, void *dst)
{
    // Checked before anything is written: dst must take the full 48 bytes, and slot also indexes
    // records, where 0 or a slot beyond the last would be wrong.
    if (dst == nullptr || len < RECORD_LEN || slot < 1 || slot > SHELF_SLOTS)
        return ERROR;
    uint8_t *rec = static_cast<uint8_t *>(dst);
    std::memset(rec, 0, RECORD_LEN);
    struct stat st {};
    if (stat(unit_archive_path(CFG_NAME, slot).c_str(), &st) == 0) {
        // The change time is used because cp -p gives the copy the modification time of its
        // source; st_ctime tells when the file last changed here. A missing archive shows "N/A"
        // and, from the cleared record, size 0.
        stamp(reinterpret_cast<char *>(rec), st.st_ctime);
        be_put32(rec + 16, uint32_t(st.st_size));
    } else {
        std::snprintf(reinterpret_cast<char *>(rec), TIME_LEN, "N/A");
    }
    std::lock_guard<std::mutex> g(records_mutex);
    be_put32(rec + 24, records[slot].op);
    std::memcpy(rec + 28, records[slot].time, TIME_LEN);
    be_put32(rec + 44, records[slot].status);
    return OK;
}

int UNIT_CONFIG_BACKUP_convert(int dir, char *text, void *value, int len, int index, DM_PARAM *)
{
    if (dir == TO_INT) {
        log_err("Unit Configuration Backup 'string -> record' conversion is not supported");
        return ERROR;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(value);
    // One byte more than the field, zeroed beforehand, so the text ends even if all 16 bytes of
    // the record are filled.
    char created[TIME_LEN + 1] = "", op_time[TIME_LEN + 1] = "";
    std::memcpy(created, rec, TIME_LEN);
    std::memcpy(op_time, rec + 28, TIME_LEN);
    uint32_t op = be_get32(rec + 24), status = be_get32(rec + 44);
    // Values beyond the name tables, which a record from elsewhere could hold, print as blank
    // instead of reading past the table.
    const char *status_text = status < 4 ? status_names[status] : "";
    if (index != shelf_own_slot() && RM_IsConnected(index) != 1)
        status_text = "Disconnected";
    int n = std::snprintf(text, size_t(len), "%-4d %-*s %-*u %-*s %-*s %-*s ", index, 16, created, 12,
                          be_get32(rec + 16), 14, op < 3 ? operation_names[op] : "", 16, op_time, 16, status_text);
    // snprintf returns the length the full text needs. With len 80 and n 90, 79 characters are
    // kept and 90 - 80 + 1 = 11 are cut.
    if (n >= len)
        log_debug("Unit Configuration Backup info is cut by %d characters", n - len + 1);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int ShelfManager_CONFIG_BACKUP(uint32_t, int argc, char **argv) { return start_archive_command(argc, argv, false); }

int ShelfManager_CONFIG_RESTORE(uint32_t, int argc, char **argv) { return start_archive_command(argc, argv, true); }

int ShelfManager_SHELF_INFO_CREATE(uint32_t, int argc, char **argv)
{
    // Apart from an empty first word, only a lone "&" is accepted. It changes nothing, since the
    // work is always queued as jobs and the command returns at once.
    if (argc > 1 && argv[1][0] != '\0' && !(argc == 2 && argv[1][0] == '&'))
        return CMD_printf("\nUsage: %s\n", argv[0]);
    if (!gate(argv[0]))
        return ERROR;
    shelf_state().failed_units.store(0);
    // The counter gets its full value before the first job is queued. Counting up per job would
    // let a quick first job reach 0 and pack the archive while other units were still to be
    // queued.
    if (set_shelf_int(OPERATING_UNITS, SHELF_SLOTS) != OK)
        return finish(ST_FAILED), ERROR;
    // The empty suffix takes in the per-slot copies, this unit's own archive and the previous
    // shelf archive. It runs after the gate, so it cannot remove files of an operation still at
    // work.
    if (remove_files("qomd_unit_info", "")) {
        log_pri(LOG_USER | LOG_NOTICE, "shelf-manager: old archives deleted before creation.");
        CMD_printf("shelf-manager: old archives deleted before creation.\n");
    }
    for (int unit = 1; unit <= SHELF_SLOTS; unit++) {
        if (DM_AddJob(unit_info_job, reinterpret_cast<void *>(intptr_t(unit))) == OK)
            continue;
        // The failure bit is set before the counter drops, so the job that brings it to 0 already
        // sees this unit as failed.
        unit_info_not_queued(unit);
        // Counted here as the job would have: the last one of the others then ends the operation.
        std::lock_guard<std::mutex> g(operation_mutex);
        uint32_t left = get_shelf_int(OPERATING_UNITS);
        set_shelf_int(OPERATING_UNITS, left > 0 ? left - 1 : 0);
        // left is the value before this decrement, so 1 means that no job remains to end the
        // operation. Without this the status would stay "in-progress" and the gate closed.
        if (left <= 1)
            finish(ST_FAILED);
    }
    return OK;
}

int SHELF_MANAGER_cfg_backup_show(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && argv[1][0] != '\0')
        return CMD_printf("\nUsage: %s\n", argv[0]);
    // The column widths 4, 16, 12, 14, 16 and 16 match the format in UNIT_CONFIG_BACKUP_convert;
    // change both together.
    CMD_printf("Unit Create_Time      Archive_Size Last_Operation Operation_Time   Operation_Status\n");
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        // Slots without a connection are left out, except this unit's own, which needs none. An
        // archive kept for an absent unit is therefore not listed, though it still exists on disk.
        if (slot != shelf_own_slot() && RM_IsConnected(slot) != 1)
            continue;
        char line[256] = "";
        if (DM_GetParamByName(id, "unit-config-backup", slot, sizeof line, line, DO_DEF) != OK)
            continue;
        CMD_printf("%s\n", line);
    }
    return OK;
}
