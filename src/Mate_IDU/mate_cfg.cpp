// The configuration of a protected pair: the checksums compared with the mate once a minute,
// the operator's mismatch report, the copy of the configuration to the mate (initiator and
// mate side) and the comparison of both units' snapshots.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/mate_cfg.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/entity_life.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/param_int.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {

// Finds out whether both units of a protected pair hold the same configuration and, on command,
// makes the mate take over this unit's. A timer requests three checksums; each answer becomes a
// job that sets or clears one bit in mismatch_flags, and the compute tick clears the alarm once
// the three bits are gone. A copy builds an archive and an XML snapshot, transfers them, has the
// mate apply them, waits for its reply and then requests its reset. The mate's side of these
// requests enters through MATE_CFG_request_in and runs as jobs. In mate_ctx, copy_in_progress
// holds checksum requests back during a copy, and pending bits tie a request to its reply.
constexpr uint32_t DEBUG_CHECK = 0x4000000;
constexpr const char *COPY_LOG = "/tmp/copy2mate.log";
constexpr const char *ZEBOS = "/etc/ZebOS.conf";
constexpr const char *ZEBOS_MATE = "/etc/ZebOS.conf_mate";
constexpr const char *ZEBOS_DIFF = "/etc/ZebOS.conf.diff";
constexpr const char *MOTD = "/etc/motd";
constexpr const char *USAGE = "\nUsage: copy-to-mate-cmd [--show-diff]\n";
constexpr const char *FAILED_LINE = "MATE_IDU: ***** SYNC OPERATION FAILED *****\n";

// A null callback means that the timer has not been initialised yet; MATE_CFG_start_mismatch_check
// fills it in on first use.
DM_Timer check_timer = {DM_TIMER_STOPPED, nullptr, nullptr, nullptr};
// True while a check is scheduled. The compute tick looks at it so that it does not restart a
// running timer on each tick.
std::atomic<bool> check_armed{false};
// 1 while a VREX comparison runs; another VREX answer that arrives meanwhile is not compared.
std::atomic<int> compare_busy{0};
// 0 until the first check has started, which the operator's report shows as "Unavailable".
std::atomic<time_t> last_check_start{0};
// Alarm state seen by the previous compute tick; -1 before the first one, so that a failure
// present at the first tick still counts as a change.
std::atomic<int> comm_failed_last{-1};
// What the last archive installed here held: -1 none installed since start, else its
// content code (bit 1 the bridge configuration).
std::atomic<int> installed_content{-1};

ENTITY_ID inst() { return mate_idu_instance.load(); }

// A debug line of the module (a literal format, checked by the compiler).
#define debug(...) DM_LogMsg(inst(), DEBUG_CHECK, __VA_ARGS__)

// Paths are written as on the unit and mapped through unit_path at each use, so callers pass the
// fixed form and not an already mapped one.
bool exists(const char *fixed) { return access(unit_path(fixed).c_str(), F_OK) == 0; }

void remove_file(const char *fixed) { unlink(unit_path(fixed).c_str()); }

// A failed read is logged but not reported: the caller gets the fallback unless the call itself
// changed the variable.
uint32_t get_int(const char *name, uint32_t fallback = 0)
{
    uint32_t v = fallback;
    if (DM_IntGetByName(inst(), name, 0, &v, DO_DEF) != OK)
        mate_log_unexpected(name, __LINE__);
    return v;
}

// The values are those config_mismatch_details_cmd names: 0 ready, 1 in progress, 2 succeeded, 3
// failed.
int set_status(uint32_t status) { return DM_IntSetByName(inst(), "copy-to-mate-status", 0, status, DO_DEF); }

// An alarm that cannot be read counts as not raised.
bool alarm_raised(const char *name)
{
    int state = ALARM_CLEAR;
    return DM_AlarmGetByName(inst(), name, 1, &state) == OK && state == ALARM_RAISE;
}

// Nothing here clears the alarm when one checksum matches, since the other two may still differ;
// MATE_CFG_compute_tick clears it after looking at all three bits.
void raise_mismatch()
{
    if (DM_AlarmSetByName(inst(), "configuration-mismatch-alarm", 1, ALARM_RAISE) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, configuration-mismatch-alarm, RAISE)", __LINE__);
}

// Local time of a file's last change, "Unavailable" when there is none.
std::string file_time(const char *fixed, const char *format = "%d/%b-%H:%M:%S", time_t *when = nullptr)
{
    struct stat st {};
    char text[32] = "";
    struct tm tm {};
    // strftime gets 16 bytes: "05/Jan-12:34:56" has 15 characters plus the terminator. A format
    // that needs more makes it return 0, and the result is "Unavailable".
    if (stat(unit_path(fixed).c_str(), &st) != 0 || localtime_r(&st.st_mtime, &tm) == nullptr ||
        std::strftime(text, 16, format, &tm) == 0)
        return "Unavailable";
    // Written only on success, so a caller that starts with 0 can tell that no time was found.
    if (when != nullptr)
        *when = st.st_mtime;
    return text;
}

// The differences of a comparison file, as the operator reads them.
void print_diff(const char *fixed)
{
    std::string path = unit_path(fixed);
    // Keeps the added and removed lines of the diff, and the param and name lines that tell which
    // setting they belong to.
    const char *argv[] = {"grep", "--color", "-e", "^+", "-e", "^-", "-e", "<param>", "-e", "<name>", "-e", "</name>",
                          path.c_str(), nullptr};
    CMD_ExecArgv(argv);
}

// Runs a program with its standard output and error written to a new file (0600); the
// program's exit code, or -1 when it could not run.
int run_to_file(const std::vector<std::string> &args, const char *fixed)
{
    std::string out = unit_path(fixed);
    // open applies the mode 0600 only to a file it creates, so an older file with other
    // permissions is removed first. O_NOFOLLOW then refuses a link at that path.
    unlink(out.c_str());
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return ERROR;
    // The pointers refer to the strings in args, which outlive the call. The array is built before
    // the fork, so the child has only to redirect and exec.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The duplicates on 1 and 2 do not inherit close-on-exec, so they survive the exec while
        // fd itself is closed by it.
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], const_cast<char *const *>(argv.data()));
        // Reached only when exec failed. _exit skips the parent's exit handlers and buffered
        // output in the child, and the caller sees exit code 127.
        _exit(127);
    }
    close(fd);
    int status = 0;
    // A program ended by a signal has no exit code and is reported as ERROR too.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return ERROR;
    return WEXITSTATUS(status);
}

// For commands whose exit code does not matter beyond success: any result other than 0 becomes
// ERROR. No shell is involved, so the arguments need no quoting.
int run_args(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int status = util_run_argv(argv.data(), 1);
    return status == 0 ? OK : ERROR;
}

// ---------------------------------------------------------------------------------------
// Requests to the mate: notifications of the instance to itself, sent by its Notify.

int send_request(int kind, const char *name, const void *data, uint32_t len, uint32_t value)
{
    auto msg = std::make_unique<MATE_NOTIFY_MSG>();
    std::snprintf(msg->name, sizeof msg->name, "%s", name);
    // Longer data is cut to MATE_DATA_LEN without an error. Requests that carry no data pass a
    // null pointer and length 0.
    msg->length = std::min<uint32_t>(len, MATE_DATA_LEN);
    if (data != nullptr)
        std::memcpy(msg->data, data, msg->length);
    msg->value = value;
    if (DM_SendNotification(inst(), inst(), kind, sizeof *msg, msg.get()) != OK) {
        log_err("mate-idu: notification send error.");
        return ERROR;
    }
    return OK;
}

// The text travels twice, as the message name and as the data; the length includes the terminating
// zero.
int send_text_request(int kind, const char *text, uint32_t value = MATE_NO_VALUE)
{
    return send_request(kind, text, text, uint32_t(std::strlen(text) + 1), value);
}

// A mate job's reply: the reply subtype in the first data word.
int send_reply(int kind, uint32_t msg_id, const char *name, uint32_t subtype, uint32_t value)
{
    MATE_NOTIFY_MSG msg;
    msg.msg_id = msg_id;
    std::snprintf(msg.name, sizeof msg.name, "%s", name);
    std::memcpy(msg.data, &subtype, 4);
    msg.length = 4;
    msg.value = value;
    // Unlike requests, a reply goes straight to the mate and carries the msg_id of the request it
    // answers.
    return MATE_IDU_send_msg_to_mate(inst(), 0, nullptr, 0, kind, &msg, sizeof msg);
}

// 1 announces a copy and 0 ends it. The mate's MATE_COPY step sets its own copy_in progress flag
// from this value and, on 0, deletes the transferred files.
int send_copy_to_mate_req(uint32_t on)
{
    debug("MATE_IDU: ***** COPY TO MATE %s *****\n", on ? "on" : "off");
    return send_text_request(19, "copy-to-mate-req", on);
}

// ---------------------------------------------------------------------------------------
// The checksums

struct Checksum {
    // One row for each compared checksum: the subtype picks the row for an incoming answer, kind
    // is the notification that asks for it, bit is its flag in mismatch_flags, and the two names
    // are the parameters holding this unit's and the mate's value.
    uint32_t subtype;
    int kind;
    uint32_t bit;
    const char *local, *mate;
};
// The three request_mate commands address these rows by index 0, 1 and 2, so the order is part of
// their meaning.
const Checksum checksums[] = {
    {MATE_VREX_CRC, KIND_VREX_CRC_GET, MISMATCH_VREX_CRC, "protection-vrex-crc", "mate-vrex-crc"},
    {MATE_BANNER_CRC, KIND_BANNER_CRC_GET, MISMATCH_BANNER_CRC, "warning-banner-crc", "mate-warning-banner-crc"},
    {MATE_BRIDGE_CRC, KIND_BRIDGE_CRC_GET, MISMATCH_BRIDGE_CRC, "protection-bridge-config-file-crc",
     "mate-bridge-config-file-crc"},
};

// Returns OK when conditions hold the request back, so ERROR means a missing context or a failed
// send. A 2+2 unit needs its own ready bit and a working session; other pairs need protection
// enabled and the ready bits of both units. A running copy blocks the request in both cases.
int request_checksum(const Checksum &c, int argc, char **argv)
{
    if (argc > 0 && CMD_IsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return ERROR;
    // The defaults decide what a failed read does: local 0 holds the request back, whereas mate 1
    // lets it go out.
    uint8_t local = 0, mate = 1;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&local) != OK)
        mate_log_unexpected("HW_API_MATE_IDU_get_local_protection_ready_bit(&local_ready)", __LINE__);
    bool send;
    if (Is_protection_2P2() == 1) {
        send = ctx->copy_in_progress.load() == 0 && local != 0 && ctx->udp_operative.load() != 0;
    } else {
        if (HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate) != OK)
            mate = 1;
        send = get_int("protection-admin", MATE_IDU_PROT_DISABLE) != MATE_IDU_PROT_DISABLE &&
               ctx->copy_in_progress.load() == 0 && local != 0 && mate != 0;
    }
    if (!send)
        return OK;
    // Marked before sending, so that a quick answer already finds the request pending.
    MATE_IDU_set_pending(ctx, c.bit);
    std::string name = std::string("platform/mate-idu/") + c.local;
    return send_request(c.kind, name.c_str(), nullptr, 0, MATE_NO_VALUE);
}

void check_mismatch_start(DM_Timer *, void *)
{
    state_context *ctx = mate_ctx;
    if (ctx != nullptr && ctx->udp_operative.load() != 0 && ctx->copy_in_progress.load() == 0) {
        last_check_start.store(time(nullptr));
        debug("MATE_IDU: check mismatch started\n");
        // An argc of 0 skips the help handling, which lets the timer share the operator commands'
        // path.
        for (const Checksum &c : checksums)
            request_checksum(c, 0, nullptr);
    }
    // Normally the next check follows in 60000 ms, whether or not this one sent anything. On
    // sub-type 7 the timer is left alone; with check_armed false, the next compute tick starts it
    // with 15000 ms if the check still applies.
    if (INVENTORY_IsBoardSubType7() != 1)
        timer_start(&check_timer, 60000);
    else
        check_armed.store(false);
}

// Allocated when an answer arrives and freed by the job. The row pointer refers to the static
// table, so it stays valid however late the job runs.
struct CompareJob {
    const Checksum *c;
    uint32_t mate;
};

int compare_checksum(void *arg)
{
    // Takes ownership before anything else, so each return below frees the job.
    std::unique_ptr<CompareJob> job(static_cast<CompareJob *>(arg));
    const Checksum &c = *job->c;
    bool vrex = c.bit == MISMATCH_VREX_CRC;
    // exchange tests and claims the flag in one step. From here on, each way out of a VREX
    // comparison has to set it back to 0.
    if (vrex && compare_busy.exchange(1) != 0)
        return OK;
    if (vrex) {
        DM_IntSetByName(inst(), c.mate, 0, job->mate, DO_DEF);
        debug("MATE_IDU: MATE  VREX CRC = 0x%x\n", job->mate);
    }
    uint32_t local = 0;
    if (DM_IntGetByName(inst(), c.local, 0, &local, DO_DEF) != OK) {
        mate_log_unexpected("DM_IntGetByName(mate_idu_entityId,PROTECTION_VREX_CRC,0,(int*)&local_vrex_crc, DO_DEF)",
                            __LINE__);
        // Without this release, one failed read would stop all later VREX comparisons.
        if (vrex)
            compare_busy.store(0);
        return ERROR;
    }
    const char *what = vrex ? "VREX" : c.bit == MISMATCH_BANNER_CRC ? "USER CONFIG PERSIST FILES" : "BRIDGE CONFIG FILE";
    if (vrex) {
        debug("MATE_IDU: LOCAL VREX CRC = 0x%x\n", local);
    } else {
        debug("MATE_IDU: LOCAL %s CRC = 0x%x\n", what, local);
        debug("MATE_IDU: MATE %s CRC = 0x%x\n", what, job->mate);
    }
    // Only this checksum's bit is touched, and atomically, because other code changes other bits
    // of the same word. A match leaves the alarm alone.
    if (local == job->mate) {
        mate_ctx->mismatch_flags.fetch_and(~c.bit);
    } else {
        debug("MATE_IDU: LOCAL-MATE %s CRC MISMATCH\n",
              vrex ? "VREX" : c.bit == MISMATCH_BANNER_CRC ? "USER CONFIG FILES" : "BRIDGE CONFIG FILE");
        mate_ctx->mismatch_flags.fetch_or(c.bit);
        raise_mismatch();
    }
    if (vrex)
        compare_busy.store(0);
    else
        DM_IntSetByName(inst(), c.mate, 0, job->mate, DO_DEF);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Progress lines of a copy: to the client, or appended to the log of a background run.

void progress(bool background, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 1023 characters is cut. In a background run there is no client to print to, so the
// line goes to the log file instead.
void progress(bool background, const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (!background) {
        CMD_printf("%s", line);
        CMD_ClosePager();
        return;
    }
    // Opened and closed for each line. When the log cannot be opened or written, the line is lost
    // but the copy goes on.
    int fd = util_open_shared_dir_file(unit_path(COPY_LOG).c_str(), O_WRONLY | O_APPEND, 0600);
    if (fd < 0)
        return;
    ssize_t n = write(fd, line, std::strlen(line));
    (void)n;
    close(fd);
}

// The mate's address as dotted text, empty when none is known.
std::string mate_address_text()
{
    // The parameter holds the address in host byte order, while inet_ntop expects network order,
    // hence the htonl below. 0 means no address is known.
    uint32_t ip = get_int("mate-ip-address");
    if (ip == 0)
        return "";
    struct in_addr a {};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// How this unit reaches the mate's files: the account, its key and the remote shell.
struct CopySettings {
    // Starting values; copy_settings can replace each one separately.
    std::string account = "mateidu", key = "/home/mateidu/.ssh/id_rsa", rsh = "ssh";
};

CopySettings copy_settings()
{
    CopySettings s;
    std::ifstream in(unit_path("/etc/qomd/shelf-copy.conf"));
    std::string line;
    // Each line is a key and a value separated by blanks; further words are ignored, as are
    // unknown keys. A line with "account" alone keeps the former account, and of repeated keys the
    // last wins. Without the file the loop does not run and the defaults stand.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == "account" && !value.empty())
            s.account = value;
        else if (key == "key" && !value.empty())
            s.key = value;
        else if (key == "remote-shell" && !value.empty())
            s.rsh = value;
    }
    return s;
}

// Reads the settings anew for each transfer, so an edited file takes effect at the next one. The
// remote shell and its key form one argument, -p keeps file permissions, and a transfer stalled
// for 10 seconds is given up.
std::vector<std::string> rsync_args()
{
    CopySettings s = copy_settings();
    return {"rsync", "-e", s.rsh + " -i " + s.key, "-p", "--timeout=10"};
}

int copy_file_from_mate(const char *remote, const char *local)
{
    std::string ip = mate_address_text();
    if (ip.empty()) {
        DM_CHECK_LINE("rc != OK");
        return ERROR;
    }
    debug("MATE_IDU: copying file '%s' from %s mate unit to local '%s'...\n", remote, ip.c_str(), local);
    std::vector<std::string> args = rsync_args();
    // The remote path is used as it stands, being a path on the mate; only the local side goes
    // through unit_path.
    args.push_back(copy_settings().account + "@" + ip + ":" + remote);
    args.push_back(unit_path(local));
    if (run_args(args) != OK) {
        log_err("mate-idu: sync file %s transfer from host %s error %s.", remote, ip.c_str(), strerror(errno));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The copy

void fail_copy(bool background)
{
    (void)background;
    // Each step runs even when an earlier one fails: a refused status write must not leave
    // copy_in_progress set, which would block checksum requests and later copies. The mate is told
    // that the copy is over so that it leaves its copy state as well.
    debug("%s", FAILED_LINE);
    if (set_status(3) != OK)
        log_err("mate-idu: SW error while setting copy-to-mate-status");
    mate_ctx->copy_in_progress.store(0);
    send_copy_to_mate_req(0);
    if (DM_EventSetByName(inst(), "copy-to-mate-failure-event", 1) != OK)
        log_err("mate-idu: SW error while setting copy-to-mate-failure-event");
}

// On the successful path this is where copy_in_progress is released; after fail_copy the second
// clearing changes nothing. Both transfer files are temporary and are built afresh by the next
// copy.
void cleanup_copy()
{
    mate_ctx->copy_in_progress.store(0);
    remove_file(QOMD_SYNC_TAR);
    debug("MATE_IDU: ***** auxiliary sync archive '%s' deleted *****\n", QOMD_SYNC_TAR);
    remove_file(QOMD_SYNC_XML);
}

// Runs the whole copy in order: announce, save, build both files, transfer, apply on the mate,
// reset. The caller has already set the status to 1, and each way out sets 2 or 3 in its place.
// The bg flag only chooses where the progress lines go.
int copy_to_mate_handler(bool bg)
{
    state_context *ctx = mate_ctx;
    ENTITY_ID id = inst();
    // Set before the mate hears of the copy, so that no new checksum request starts while
    // configurations are changing.
    ctx->copy_in_progress.store(1);
    int rc = send_copy_to_mate_req(1);
    if (rc == OK)
        rc = DM_EventSetByName(id, "copy-to-mate-started-event", 1);
    if (rc != OK) {
        DM_CHECK_LINE("rc != OK");
        set_status(3);
        ctx->copy_in_progress.store(0);
        return rc;
    }
    ctx->missed_keep_alives.store(1);
    // The archive takes the bridge configuration from its file, so the running one is saved first.
    // If that fails, the copy continues with the file as it is.
    if (BRIDGE_write_to_disk() != OK)
        log_err("mate-idu: bridge configuration not saved before the copy to the mate");
    DM_Delay(1000);
    int content = 0;
    rc = create_mate_sync_archive(QOMD_SYNC_TAR, &content);
    if (rc != OK) {
        progress(bg, "copy-to-mate-cmd: persistent-config sync archive creation failed (code %d). Operation aborted.\n",
                 rc);
        fail_copy(bg);
        return ERROR;
    }
    progress(bg, "copy-to-mate-cmd: persistent-config sync archive created successfully.\n");
    if (XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE) != OK) {
        progress(bg, "copy-to-mate-cmd: running-config sync file creation failed. Operation aborted.\n");
        fail_copy(bg);
        return ERROR;
    }
    progress(bg, "copy-to-mate-cmd: running-config sync file created successfully.\n");
    bool ok = false;
    if (transfer_sync_files_to_mate(id, 0) != OK) {
        progress(bg, "copy-to-mate-cmd: configuration sync files transfer to the mate unit failed.\n");
    } else {
        progress(bg, "copy-to-mate-cmd: configuration sync files transferred to the mate unit successfully.\n");
        // Set before the request goes out, because the reply is recognised by this bit.
        MATE_IDU_set_pending(ctx, MISMATCH_SYNC_FILES);
        if (MATE_IDU_send_sync_req(id, 0) != OK) {
            progress(bg, "copy-to-mate-cmd: running configuration sync failed.\n");
        } else {
            // There are three outcomes: no reply within the limit of 120, a reply that leaves the
            // bit set (the mate could not apply the files), or a cleared bit, which alone counts
            // as success.
            int wait = MATE_IDU_wait_mate_reply(ctx, MISMATCH_SYNC_FILES, 120);
            if (wait == ETIMEDOUT)
                progress(bg, "copy-to-mate-cmd: configuration sync on the mate unit timed out.\n");
            else if ((ctx->mismatch_flags.load() & MISMATCH_SYNC_FILES) != 0)
                progress(bg, "copy-to-mate-cmd: configuration sync on the mate unit failed.\n");
            else
                ok = true;
        }
    }
    if (ok) {
        progress(bg, "copy-to-mate-cmd: configuration sync on the mate unit succeeded.\n");
        // Sent while the mate is still running; after the reset request it may no longer be able
        // to handle it.
        send_copy_to_mate_req(0);
        send_text_request(38, "security-log-request");
        // By now the mate has applied the files. If the reset request cannot be sent, the copy
        // still counts as failed and the operator is asked to reset the mate by hand.
        if (MATE_IDU_send_hw_reset_req(id) != OK) {
            progress(bg, "copy-to-mate-cmd: >>>Failed sending reset request to the mate unit.\ncopy-to-mate-cmd: "
                         ">>>Please reset the mate unit, and ensure configuration-mismatch-alarm clears afterwards.\n");
            ok = false;
        }
    }
    if (!ok) {
        fail_copy(bg);
        cleanup_copy();
        return ERROR;
    }
    progress(bg, "copy-to-mate-cmd: reset request sent to the mate unit.\ncopy-to-mate-cmd: Please ensure "
                 "configuration-mismatch-alarm clears after mate's reset.\n");
    int result = set_status(2);
    // The completion event is raised only when the status could be stored, so the two do not
    // contradict each other.
    if (result == OK)
        result = DM_EventSetByName(id, "copy-to-mate-completed-event", 1);
    if (result != OK)
        log_err("mate-idu: SW error while setting copy-to-mate-status");
    debug("MATE_IDU: ***** COPY TO MATE COMPLETED *****\n");
    cleanup_copy();
    return result;
}

// Fetches the mate's "diff" snapshot while this unit writes its own.
int get_mate_sync_file(const char *local, const char *mate_copy, bool bg)
{
    state_context *ctx = mate_ctx;
    if (send_text_request(35, local, SYNC_OP_DIFF) != OK) {
        log_err("mate-idu: send sync file request failed.");
        return ERROR;
    }
    MATE_IDU_set_pending(ctx, MISMATCH_SYNC_FILE);
    // The local result is kept and judged only after the wait and the fetch, so the mate's answer
    // is awaited even when this unit's snapshot failed.
    int created = XML_syncFile_create(local, SYNC_OP_DIFF);
    if (MATE_IDU_wait_mate_reply(ctx, MISMATCH_SYNC_FILE, 30) == ETIMEDOUT) {
        progress(bg, "mate-idu: configuration sync file creation on the mate unit timed out.\n");
        remove_file(local);
        return ERROR;
    }
    if ((ctx->mismatch_flags.load() & MISMATCH_SYNC_FILE) != 0) {
        progress(bg, "mate-idu: configuration sync file creation on the mate unit failed.\n");
        remove_file(local);
        return ERROR;
    }
    // Both units write their snapshot under the same path, so the mate's is stored here under
    // another name and does not overwrite the local one.
    int fetched = copy_file_from_mate(local, mate_copy);
    int rc = created == OK && fetched == OK ? OK : ERROR;
    progress(bg, "mate-idu: copying sync file from the mate unit %s.\n", rc == OK ? "succeeded" : "failed");
    return rc;
}

// Ends a failed comparison: sets status 3, deletes the listed files and returns ERROR, so that
// callers can return its result directly. A negative code prints no line; compare_running passes
// -1 after printing its own explanation.
int compare_failed(bool bg, int code, std::initializer_list<const char *> remove)
{
    if (code >= 0)
        progress(bg, "copy-to-mate-cmd: >>> comparison of configuration snapshots failed, code %d.\n", code);
    debug("%s", FAILED_LINE);
    set_status(3);
    for (const char *f : remove)
        remove_file(f);
    return ERROR;
}

int compare_running(bool bg)
{
    int rc = get_mate_sync_file(QOMD_SYNC_XML, QOMD_SYNC_XML_MATE, bg);
    progress(bg, "copy-to-mate-cmd: Configuration mismatch information %s.\n", rc == OK ? "succeeded" : "failed");
    if (rc != OK) {
        debug("%s", FAILED_LINE);
        set_status(3);
        return ERROR;
    }
    if (!exists(QOMD_SYNC_XML_MATE) || !exists(QOMD_SYNC_XML)) {
        progress(bg, "copy-to-mate-cmd: >>> running configuration snapshots unavailable for comparison.\n");
        return compare_failed(bg, -1, {QOMD_SYNC_XML_MATE, QOMD_SYNC_XML});
    }
    progress(bg, "copy-to-mate-cmd: Mate configuration snapshot time  %s\n", file_time(QOMD_SYNC_XML_MATE).c_str());
    progress(bg, "copy-to-mate-cmd: Local configuration snapshot time %s\n", file_time(QOMD_SYNC_XML).c_str());
    // The mate's file comes first, so lines starting with "-" are the mate's and lines starting
    // with "+" are this unit's.
    int code = run_to_file({"diff", "-U2", unit_path(QOMD_SYNC_XML_MATE), unit_path(QOMD_SYNC_XML)}, QOMD_RUNNING_DIFF);
    // diff exits with 0 for equal files and 1 for differing ones; both are valid results. Anything
    // else means that the comparison itself failed.
    if (code != 0 && code != 1)
        return compare_failed(bg, code, {QOMD_SYNC_XML_MATE, QOMD_SYNC_XML});
    // Only the diff is kept, as config_mismatch_details_cmd shows it later.
    remove_file(QOMD_SYNC_XML_MATE);
    remove_file(QOMD_SYNC_XML);
    return OK;
}

// A bridge configuration missing on either unit is explained to the operator but returns OK, as
// there is nothing to compare.
int compare_bridge(bool bg)
{
    if (!exists(ZEBOS)) {
        progress(bg, "copy-to-mate-cmd: >>> Bridge configuration is unavailable for comparison.\ncopy-to-mate-cmd: "
                     "Local Bridge configuration doesn't exist\n.copy-to-mate-cmd: Please execute write command\n.");
        return OK;
    }
    progress(bg, "copy-to-mate-cmd: Local Bridge configuration snapshot time %s\n", file_time(ZEBOS).c_str());
    copy_file_from_mate(ZEBOS, ZEBOS_MATE);
    if (!exists(ZEBOS_MATE)) {
        progress(bg, "copy-to-mate-cmd: >>> Bridge configuration is unavailable for comparison.\ncopy-to-mate-cmd: "
                     "Mate's Bridge configuration doesn't exist\n.copy-to-mate-cmd: Please execute write command\n.");
        return OK;
    }
    progress(bg, "copy-to-mate-cmd: Mate configuration snapshot time  %s\n", file_time(ZEBOS_MATE).c_str());
    int code = run_to_file({"diff", "-U2", unit_path(ZEBOS_MATE), unit_path(ZEBOS)}, ZEBOS_DIFF);
    // Only the mate's copy is on the removal list: the local file is the unit's real configuration
    // and not a snapshot.
    if (code != 0 && code != 1)
        return compare_failed(bg, code, {ZEBOS_MATE});
    remove_file(ZEBOS_MATE);
    return OK;
}

// Both comparisons run even if the first fails, so the operator still gets the other result.
// Status 2 is set only when both return OK; a comparison that fails has already set 3.
int show_diff_handler(bool bg)
{
    progress(bg, "copy-to-mate-cmd: Running configuration mismatch information.\n");
    int running = compare_running(bg);
    int bridge = compare_bridge(bg);
    if (bg) {
        progress(bg, "copy-to-mate-cmd: Please observe running configuration snapshots comparison results with "
                     "cfg-mismatch-details command.\n");
    } else {
        CMD_printf("\n%%%%%%%% Configuration differences are shown below this line %%%%%%%%\n");
        print_diff(QOMD_RUNNING_DIFF);
        print_diff(ZEBOS_DIFF);
        CMD_printf("%%%%%%%% Configuration differences are shown above this line %%%%%%%%\n\n");
    }
    if (running != OK || bridge != OK)
        return ERROR;
    if (set_status(2) != OK)
        log_err("mate-idu: SW error while setting copy-to-mate-status");
    return OK;
}

// Lives on the heap because the command returns to its client before the job runs; run_background
// frees it.
struct BackgroundOp {
    bool show_diff;
};

int run_background(void *arg)
{
    std::unique_ptr<BackgroundOp> op(static_cast<BackgroundOp *>(arg));
    return op->show_diff ? show_diff_handler(true) : copy_to_mate_handler(true);
}

// ---------------------------------------------------------------------------------------
// The mate's side

// Lists the archive and extracts its two members by name, each only when it is a regular
// file, into the unit root; any other member or a link refuses the archive.
int install_mate_sync_archive()
{
    if (!exists(QOMD_SYNC_TAR))
        return mate_log_unexpected("PR_FileExist(QOMD_SYNC_TAR_FULL_NAME)", __LINE__);
    std::string tar = unit_path(QOMD_SYNC_TAR);
    std::vector<char> listing(8192);
    const char *list_argv[] = {"tar", "-tvf", tar.c_str(), nullptr};
    if (util_run_argv_output(list_argv, listing.data(), int(listing.size())) != 0)
        return mate_log_unexpected("tar -xf /var/lib/qomd/qomd_sync.tar -P -C / ", __LINE__);
    std::istringstream lines(listing.data());
    std::string line;
    std::vector<std::string> members;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        size_t slash = line.find(" /");
        std::string name = slash == std::string::npos ? "" : line.substr(slash + 1);
        if (line[0] != '-' || (name != ZEBOS && name != MOTD)) {
            log_err("mate-idu: sync archive member refused: %s", line.c_str());
            return ERROR;
        }
        members.push_back(name);
    }
    int content = 0;
    for (const std::string &m : members) {
        content |= m == ZEBOS ? 1 : 2;
        std::string dest = unit_path(m);
        std::string tmp = dest + ".sync";
        unlink(tmp.c_str());
        int code = run_to_file({"tar", "-xOf", tar, "-P", m}, (m + ".sync").c_str());
        if (code != 0 || rename(tmp.c_str(), dest.c_str()) != 0) {
            unlink(tmp.c_str());
            return mate_log_unexpected("tar -xf /var/lib/qomd/qomd_sync.tar -P -C / ", __LINE__);
        }
        chmod(dest.c_str(), 0644);
    }
    installed_content.store(content);
    log_pri(12, "mate-idu: Copy to mate archive file (%s) installed.", QOMD_SYNC_TAR);
    DM_Delay(2000);
    util_sync_files({ZEBOS, MOTD});
    return OK;
}

// A copy of the request's fields, since the job runs after the message handler has returned.
// msg_id and name are sent back in the reply.
struct MateRequest {
    uint32_t subtype, msg_id, value, received;
    char name[MATE_NAME_LEN];
};

// Applies the XML snapshot first and installs the archive only if that worked. The reply subtype
// is MATE_SYNC_FILES + 1 for success and + 2 for failure, which is what the waiting initiator
// learns.
int sync_config_persist_files(const MateRequest &r)
{
    int rc = OK;
    // The snapshot may be absent, because the sender leaves out an empty or missing one; that is
    // not an error. The archive, by contrast, is required.
    if (exists(QOMD_SYNC_XML)) {
        MATE_CFG_zero_install_counters();
        rc = XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE);
        SyncFileCounters n = XML_syncFile_counters();
        debug("MATE_IDU: sync process updated persistent VREX config DB file: %d parameters written / %d errors.\n",
              n.written, n.write_errors);
        if (rc != OK)
            log_err("mate-idu: VREX sync file processing error, %d records parsed.", n.records);
        log_pri(n.write_errors != 0 ? 3 : 13,
                "mate-idu: sync process updated persistent VREX config DB file: %d parameters written / %d errors.",
                n.written, n.write_errors);
    } else {
        log_pri(13, "mate-idu: VREX mate config sync file not found -> persistent VREX config DB file update skipped.");
    }
    if (rc == OK)
        rc = install_mate_sync_archive();
    if (rc != OK) {
        log_err("mate-idu: >>> protection sync archive installation error: code %d", rc);
        return send_reply(24, r.msg_id, r.name, MATE_SYNC_FILES + 2, r.received);
    }
    DM_IntSetByName(inst(), "warning-banner-crc", 0, 0, DO_DEF);
    return send_reply(24, r.msg_id, r.name, MATE_SYNC_FILES + 1, r.received);
}

// If the initiator has no bridge configuration, the local file is deleted before the reset, so
// that this unit does not start again with settings the initiator lacks.
int hw_reset_request()
{
    uint32_t local = 0, mate = 0;
    if (DM_IntGetByName(inst(), "protection-bridge-config-file-crc", 0, &local, DO_DEF) != OK)
        mate_log_unexpected("DM_IntGetByName(id, PROTECTION_BRIDGE_CONFIG_FILE_CRC)", __LINE__);
    if (DM_IntGetByName(inst(), "mate-bridge-config-file-crc", 0, &mate, DO_DEF) != OK)
        mate_log_unexpected("DM_IntGetByName(id, MATE_BRIDGE_CONFIG_FILE_CRC)", __LINE__);
    // The archive just installed tells best whether the initiator has a bridge configuration:
    // the checksum last received from it may predate its save at the start of the copy.
    int content = installed_content.load();
    // With a known code, a clear bit 1 decides: 2, a banner alone, means no bridge configuration.
    // With -1 a checksum of 0 from the mate is taken as the sign instead.
    bool initiator_has_none = content >= 0 ? (content & 1) == 0 : mate == 0;
    if (local != 0 && initiator_has_none) {
        debug("MATE_IDU: DELETE %s FILE\n", ZEBOS);
        remove_file(ZEBOS);
    }
    if (IDC_BOARD_make_cold_reset() != OK)
        return mate_log_unexpected("IDC_BOARD_make_cold_reset()", __LINE__);
    return OK;
}

int mate_request_job(void *arg)
{
    std::unique_ptr<MateRequest> r(static_cast<MateRequest *>(arg));
    state_context *ctx = mate_ctx;
    // Each branch but the reset answers the initiator, with its msg_id and a subtype derived from
    // the request. The reset ends in a restart, so no reply is sent for it.
    switch (r->subtype) {
    case MATE_COPY:
        ctx->copy_in_progress.store(r->value == 1 ? 1 : 0);
        // Any value but 1 ends the copy, and the transferred files have then served their purpose.
        if (r->value != 1) {
            remove_file(QOMD_SYNC_TAR);
            remove_file(QOMD_SYNC_XML);
        }
        return send_reply(20, r->msg_id, r->name, MATE_COPY + 1, r->value);
    case MATE_WRITE_DISK:
        // The mate has reported a saved configuration, so a check is scheduled 15 seconds from now
        // instead of at the next regular time.
        MATE_CFG_start_mismatch_check(15000);
        return send_reply(22, r->msg_id, r->name, MATE_WRITE_DISK_ACK, MATE_NO_VALUE);
    case MATE_SYNC_FILES: return sync_config_persist_files(*r);
    case MATE_SYNC_BRIDGE: return send_reply(26, r->msg_id, r->name, MATE_SYNC_BRIDGE + 1, MATE_NO_VALUE);
    case MATE_SYNC_FILE_OP: {
        int rc = ERROR;
        // An operation other than these two creates nothing, but the failure reply below still
        // goes out, so the initiator does not have to wait for its timeout.
        if (r->value == SYNC_OP_DIFF || r->value == SYNC_OP_SYNC_FILE)
            rc = XML_syncFile_create(QOMD_SYNC_XML, int(r->value));
        else
            log_err("mate-idu: >>> unsupported sync file operation: code %d", int(r->value));
        return send_reply(36, r->msg_id, r->name, rc == OK ? MATE_SYNC_FILE_OP + 1 : MATE_SYNC_FILE_OP + 2, r->value);
    }
    case MATE_HW_RESET: return hw_reset_request();
    default: return ERROR;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

void MATE_CFG_start_mismatch_check(uint32_t ms)
{
    if (check_timer.callback == nullptr) {
        check_timer.callback = check_mismatch_start;
        timer_init(&check_timer);
    }
    // Set before the timer starts, because check_mismatch_start may clear it once the timer runs
    // out.
    check_armed.store(true);
    timer_start(&check_timer, ms);
}

void MATE_CFG_stop_mismatch_check()
{
    check_armed.store(false);
    // A timer that was never initialised is not touched.
    if (check_timer.callback != nullptr)
        timer_stop(&check_timer);
}

// The compute tick's part: the check runs while the mate communicates and the check is
// enabled; a tick without differing checksums clears the alarm.
void MATE_CFG_compute_tick(ENTITY_ID id)
{
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return;
    int failed = alarm_raised("mate-comm-failure-alarm") ? 1 : 0;
    // True only on the tick where the failure begins. The differences found so far describe a mate
    // that is no longer heard, so they are dropped once and not on each tick.
    if (failed != comm_failed_last.exchange(failed) && failed == 1)
        ctx->mismatch_flags.store(0);
    if (failed == 1 || ctx->check_mismatch.load() == 0 || ctx->admin.load() == MATE_IDU_PROT_DISABLE)
        MATE_CFG_stop_mismatch_check();
    else if (!check_armed.load())
        MATE_CFG_start_mismatch_check(15000);
    // The mask leaves out the bits of the sync steps, so a failed copy does not keep this alarm
    // raised. After a communication failure has emptied the flags, the alarm is cleared in the
    // same tick.
    if ((ctx->mismatch_flags.load() & (MISMATCH_VREX_CRC | MISMATCH_BANNER_CRC | MISMATCH_BRIDGE_CRC)) == 0 &&
        alarm_raised("configuration-mismatch-alarm") &&
        DM_AlarmSetByName(id, "configuration-mismatch-alarm", 1, ALARM_CLEAR) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, configuration-mismatch-alarm, CLEAR)", __LINE__);
}

time_t MATE_CFG_last_check_start() { return last_check_start.load(); }

// A subtype without a row in the table queues nothing.
void MATE_CFG_compare_checksum(uint32_t subtype, uint32_t mate_value)
{
    for (const Checksum &c : checksums)
        if (c.subtype == subtype && DM_AddJob(compare_checksum, new CompareJob{&c, mate_value}) != OK)
            log_err("MATE_IDU: checksum comparison not queued");
}

int MATE_CFG_request_in(uint32_t subtype, uint32_t msg_id, uint32_t value, const char *name)
{
    auto r = std::make_unique<MateRequest>();
    r->subtype = subtype;
    r->msg_id = msg_id;
    r->value = value;
    // Taken on arrival and not in the job, since more requests may be counted before the job runs.
    // The reply about the files returns it as its value.
    r->received = mate_ctx != nullptr ? mate_ctx->sync_requests_received.load() - 1 : 0;
    std::snprintf(r->name, sizeof r->name, "%s", name);
    if (DM_AddJob(mate_request_job, r.get()) != OK)
        return ERROR;
    // Ownership passes to the job only once it is queued; if queueing fails, r frees the request.
    // release() gives up the pointer without touching the object, which the job may already have
    // freed.
    r.release();
    return OK;
}

int request_mate_vrex_crc(uint32_t, int argc, char **argv) { return request_checksum(checksums[0], argc, argv); }
int request_mate_warning_banner_crc(uint32_t, int argc, char **argv)
{
    return request_checksum(checksums[1], argc, argv);
}
int request_mate_bridge_config_file_crc(uint32_t, int argc, char **argv)
{
    return request_checksum(checksums[2], argc, argv);
}

// Builds the archive that install_mate_sync_archive accepts and reports its members in *content: 1
// bridge configuration, 2 banner. When both files are missing the result is OK with an empty
// archive and content 0.
int create_mate_sync_archive(const char *path, int *content)
{
    *content = 0;
    std::string tar = unit_path(path);
    unlink(tar.c_str());
    // Creates the file with mode 0600 before tar runs; tar then writes into the existing file and
    // leaves its mode alone.
    int fd = open(tar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return mate_log_unexpected("system_unmasked(tar_cmd)", __LINE__);
    close(fd);
    // An empty member list yields a valid empty archive, which the -r calls below can extend and
    // which exists even if nothing is added.
    if (run_args({"tar", "-cf", tar, "-T", "/dev/null"}) != OK)
        return mate_log_unexpected("system_unmasked(tar_cmd)", __LINE__);
    std::string root = unit_path("/");
    for (auto [file, bit] : {std::pair{ZEBOS, 1}, std::pair{MOTD, 2}}) {
        if (!exists(file))
            continue;
        // file + 1 drops the leading slash so that -C can apply the unit root, and the transform
        // puts it back: "etc/motd" is read below the root but stored as "/etc/motd", the exact
        // name the installing side checks for.
        if (run_args({"tar", "-rf", tar, "-P", "-C", root, "--transform", "s,^,/,", file + 1}) != OK)
            return mate_log_unexpected("system_unmasked(tar_cmd)", __LINE__);
        *content |= bit;
    }
    log_pri(13, "mate-idu: sync archive '%s' created with content code %x.", path, unsigned(*content));
    return OK;
}

// Kind 1 transfers nothing and only confirms that an address is known, kind 3 sends the bridge
// configuration, and the others send the archive with the snapshot. A missing source file returns
// 1 and other failures ERROR, so callers must compare with OK.
int transfer_sync_files_to_mate(ENTITY_ID, int kind)
{
    std::string ip = mate_address_text();
    if (ip.empty()) {
        log_err("MATE_IDU: mate ip address id is NULL");
        return ERROR;
    }
    if (kind == 1)
        return OK;
    std::vector<std::string> args = rsync_args();
    const char *dest = "/var/lib/qomd";
    std::string sources;
    if (kind == 3) {
        if (!exists(ZEBOS)) {
            log_err("MATE_IDU: %s DOESN'T EXIST", ZEBOS);
            return 1;
        }
        args.push_back(unit_path(ZEBOS));
        sources = ZEBOS;
        dest = "/etc";
    } else {
        if (!exists(QOMD_SYNC_TAR)) {
            log_err("MATE_IDU: %s DOESN'T EXIST", QOMD_SYNC_TAR);
            debug("MATE_IDU: %s DOESN'T EXIST\n", QOMD_SYNC_TAR);
            return 1;
        }
        args.push_back(unit_path(QOMD_SYNC_TAR));
        sources = QOMD_SYNC_TAR;
        struct stat st {};
        // An empty snapshot is treated like a missing one and the archive travels alone.
        if (stat(unit_path(QOMD_SYNC_XML).c_str(), &st) == 0 && st.st_size > 0) {
            args.push_back(unit_path(QOMD_SYNC_XML));
            sources += " " QOMD_SYNC_XML;
        }
    }
    args.push_back(copy_settings().account + "@" + ip + ":" + dest);
    debug("MATE_IDU: TRANSFER %s TO MATE\n", sources.c_str());
    if (run_args(args) == OK)
        return OK;
    debug("MATE_IDU: fail to transfer %s\n", sources.c_str());
    log_err("MATE_IDU: fail to transfer %s", sources.c_str());
    return ERROR;
}

// Uses the same kinds as transfer_sync_files_to_mate; 0 and 2 lead to the same request. An unknown
// kind sends nothing and returns OK.
int MATE_IDU_send_sync_req(ENTITY_ID, int kind)
{
    switch (kind) {
    case 1: return send_text_request(21, "write-to-disk");
    case 0:
    case 2: return send_text_request(23, "sync-config-persist-files");
    case 3: return send_text_request(25, "sync-bridge-config-file");
    default: return OK;
    }
}

int MATE_IDU_send_hw_reset_req(ENTITY_ID) { return send_text_request(37, "hw-reset-request"); }

int MATE_IDU_send_get_param_req(ENTITY_ID, const char *name) { return send_request(KIND_GET, name, nullptr, 0, 0); }

namespace {
int write_to_disk_wrapper(void *)
{
    if (mate_ctx == nullptr) {
        DM_CHECK_LINE("state_context == NULL");
        return ERROR;
    }
    // While the communication alarm is raised the request is dropped and not kept for later.
    if (alarm_raised("mate-comm-failure-alarm")) {
        debug("MATE_IDU: filter write to disk request\n");
        return ERROR;
    }
    if (transfer_sync_files_to_mate(inst(), 1) == OK)
        MATE_IDU_send_sync_req(inst(), 1);
    return OK;
}
}  // namespace

// Tells the mate that this unit's configuration was saved, upon which the mate schedules a check.
// Only the active unit of a protected pair does so; for others it returns OK without queueing
// anything. The sending itself runs as a job, so OK means queued and not delivered.
int MATE_IDU_request_write_to_disk()
{
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_STANDBY;
    if (inst() == 0 || MATE_IDU_get_protection(&admin, &mode) != OK)
        return ERROR;
    if (admin == MATE_IDU_PROT_DISABLE || mode != MATE_IDU_MODE_ACTIVE)
        return OK;
    return DM_AddJob(write_to_disk_wrapper, nullptr);
}

int copy_to_mate_cmd(uint32_t, int argc, char **argv)
{
    if (INVENTORY_IsBoardSubType7() == 1) {
        DM_LogMsg(inst(), 0, "IDU is Radio Mirot board.Copy-to-mate cmd doesn't work.\n");
        return OK;
    }
    // A final "&" asks for a background run. It is left out of nargs, so the option parser does
    // not take it for an operand.
    bool background = argc > 1 && std::strcmp(argv[argc - 1], "&") == 0;
    int nargs = background ? argc - 1 : argc;
    static const struct option longs[] = {{"help", no_argument, nullptr, 'h'},
                                          {"show-diff", no_argument, nullptr, 's'},
                                          {nullptr, 0, nullptr, 0}};
    bool show_diff = false;
    // getopt keeps its position in process-wide variables, so each command has to start it afresh;
    // 0 makes the GNU version reinitialise completely. opterr 0 silences its own messages in
    // favour of the usage text.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(nargs, argv, "+th", longs, nullptr)) != -1) {
        switch (c) {
        case 's':
            if (show_diff) {
                CMD_printf("%s", USAGE);
                return ERROR;
            }
            show_diff = true;
            break;
        case 'h': CMD_printf("%s", USAGE); return OK;
        case 't':
            if (!show_diff)
                CMD_printf("copy-to-mate-cmd: Sorry, %c option is not supported yet.\n", c);
            CMD_printf("%s", USAGE);
            return ERROR;
        default:
            CMD_printf("%s", USAGE);
            log_err("mate-idu: %s command encountered unexpected option parsing result %c: opt=%c, ind=%d, arg=%s",
                    argv[0], c, optopt, optind, optarg != nullptr ? optarg : "");
            return ERROR;
        }
    }
    if (optind < nargs) {
        CMD_printf("%s", USAGE);
        return ERROR;
    }
    state_context *ctx = mate_ctx;
    if (ctx == nullptr || ctx->udp_operative.load() == 0) {
        CMD_printf("copy-to-mate-cmd: no communication with mate unit.\ncopy-to-mate-cmd: Please ensure "
                   "mate-comm-failure-alarm is cleared and try again later.\n");
        return ERROR;
    }
    uint32_t status = 0;
    int rc = DM_IntGetByName(inst(), "copy-to-mate-status", 0, &status, DO_DEF);
    if (rc != OK) {
        DM_CHECK_LINE("rc != OK");
        return rc;
    }
    // Both are checked because the flag is also set while the mate copies to this unit, which this
    // unit's status does not show.
    if (status == 1 || ctx->copy_in_progress.load() != 0) {
        CMD_printf("copy-to-mate-cmd: another mate sync process runs already.\ncopy-to-mate-cmd: Please check "
                   "copy-to-mate-status and try again later.\n");
        return ERROR;
    }
    // Marked as in progress before any work is queued, so that a second command is refused even if
    // the background job has not started.
    rc = set_status(1);
    if (rc != OK) {
        DM_CHECK_LINE("rc != OK");
        return rc;
    }
    if (background) {
        CMD_printf("mate-idu: executing %s in background -- please check copy-to-mate-status...\n", argv[0]);
        rc = DM_AddJob(run_background, new BackgroundOp{show_diff});
        return rc;
    }
    CMD_printf("copy-to-mate-cmd: starting mate sync operation...\n");
    CMD_ClosePager();
    return show_diff ? show_diff_handler(false) : copy_to_mate_handler(false);
}

int config_mismatch_details_cmd(uint32_t, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    uint32_t status = 0;
    int rc = DM_IntGetByName(inst(), "copy-to-mate-status", 0, &status, DO_DEF);
    if (rc != OK) {
        DM_CHECK_LINE("rc!=OK");
        return ERROR;
    }
    state_context *ctx = mate_ctx;
    // Read once so that all lines of the report agree, even if a comparison changes the flags
    // meanwhile.
    uint32_t flags = ctx != nullptr ? ctx->mismatch_flags.load() : 0;
    auto match = [&](uint32_t bit) { return (flags & bit) != 0 ? "MISMATCH" : "MATCH"; };
    if (flags != 0) {
        CMD_printf("\nMismatch information:\n--------------------\n");
        if ((flags & 7) != 0)
            CMD_printf("Mate unit configuration mismatch >>> Detected:\n");
        CMD_printf("Mate unit Warning Banner Checksum:                  %s\n", match(MISMATCH_BANNER_CRC));
        CMD_printf("Mate unit persistent Bridge configuration Checksum: %s\n", match(MISMATCH_BRIDGE_CRC));
        CMD_printf("Mate unit running configuration Checksum:           %s\n", match(MISMATCH_VREX_CRC));
        if ((flags & MISMATCH_BRIDGE_CRC) != 0) {
            CMD_printf("\nPersistent Bridge Configuration information:\n-------------------------------------------\n");
            std::string when = "Unavailable(not saved)";
            if (exists(ZEBOS)) {
                when = file_time(ZEBOS);
                print_diff(ZEBOS_DIFF);
            }
            CMD_printf("cfg-mismatch-details: local Bridge persistent configuration save time: %s\n", when.c_str());
            CMD_printf("NOTE: Bridge configuration difference information unavailable.\n\tPlease check Bridge "
                       "configuration manually, and run copy-to-mate-cmd from the correct unit.\n");
        }
        if ((flags & MISMATCH_VREX_CRC) != 0) {
            CMD_printf("\nRunning Configuration Difference information:\n"
                       "--------------------------------------------\n");
            std::string when = "Unavailable";
            time_t at = 0;
            if (exists(QOMD_RUNNING_DIFF)) {
                when = file_time(QOMD_RUNNING_DIFF, "%d/%b-%H:%M:%S", &at);
                print_diff(QOMD_RUNNING_DIFF);
            }
            CMD_printf("cfg-mismatch-details: running config snapshots comparison time: %s", when.c_str());
            // 600 seconds are the 10 minutes printed. at stays 0 when the file's time could not be
            // read, and no age is then claimed.
            if (at != 0 && time(nullptr) - at > 600)
                CMD_printf(" - OLDER then %d min.", 10);
            CMD_printf("\nNOTE: run 'copy-to-mate-cmd --show-diff' command for fresh data generation if you suspect "
                       "configuration change afterwards.\n");
        }
        if (flags > 7)
            CMD_printf("\nLast configuration Sync operation problem: code %d\n", int(flags));
        if (status == 3)
            CMD_printf("  \tLast Sync detail: persistent configuration install %s\n",
                       (flags & MISMATCH_SYNC_FILES) != 0 ? "FAILED" : "OK");
    } else {
        CMD_printf("\nMate unit configuration mismatch: Not detected\n");
        if (ctx == nullptr || ctx->udp_operative.load() == 0)
            CMD_printf("Note: mismatch information unavailable due to current mate unit communication failure.\n");
    }
    CMD_printf("\nSupplementary information:\n-------------------------\n");
    time_t start = last_check_start.load();
    struct tm tm {};
    char text[32] = "";
    if (start != 0 && localtime_r(&start, &tm) != nullptr && std::strftime(text, sizeof text, "%d/%b/%y-%H:%M:%S", &tm))
        CMD_printf("Last configuration mismatch Check (from this unit) start Time: %s\n", text);
    else
        CMD_printf("Last configuration mismatch Check (from this unit) start Time: Unavailable\n");
    static const char *const names[] = {"ready", "in-progress", "succeeded", "failed"};
    // The mask keeps the index within the four names whatever value is stored; a 5, for example,
    // would be shown as 1.
    CMD_printf("Last copy-to-mate Operation (from this unit) Status:           %s%s\n", names[status & 3],
               status == 0 ? " (not performed after application reset)" : "");
    CMD_printf("Current Protection Mode: %s; mate unit Communication Status: %s\n",
               ctx != nullptr && ctx->mode.load() == MATE_IDU_MODE_ACTIVE ? "active" : "standby",
               ctx != nullptr && ctx->udp_operative.load() != 0 ? "up" : "down");
    return OK;
}
