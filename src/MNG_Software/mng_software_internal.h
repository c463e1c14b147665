// Shared between the files of software management; nothing outside the folder includes it.
#pragma once

#include <cstdint>
#include <string>
#include <syslog.h>
#include <vector>

typedef uint32_t ENTITY_ID;

namespace mng_sw {

extern const char *const ENTITY;
extern ENTITY_ID instance_id;

constexpr const char *UPDATES_DIR = "/usr/src/vlmr/updates";
constexpr const char *DOWNGRADE_DIR = "/usr/src/vlmr/updates/downgrade";
constexpr const char *AUTOPROVIDES_DB = "/usr/src/vlmr/updates/autoprovides.db";
constexpr const char *REPACKAGE_DIR = "/var/spool/repackage";
// The package database file that this rpm writes: its time tells that packages changed.
constexpr const char *RPM_DB_FILE = "/var/lib/rpm/rpmdb.sqlite";
constexpr const char *JOURNAL = "/var/lib/qomd/install_recovery.journal";
constexpr const char *DOWNLOAD_LOG = "/tmp/download.log";
constexpr const char *INSTALL_LOG = "/tmp/install.log";
constexpr const char *RPM = "/bin/rpm";

enum Status : uint32_t { READY = 0, IN_PROGRESS = 1, SUCCEEDED = 2, FAILED = 3 };
enum Kind : uint32_t { KIND_NONE = 0, KIND_DOWNLOAD = 1, KIND_INSTALL = 2 };
enum InstallType : uint32_t { INSTALL_NONE = 0, DOWNLOAD_UPGRADE = 1, UPGRADE = 2, ROLLBACK = 3, DOWNGRADE = 4 };

constexpr uint32_t CMD_FLAG_TEST = 0x1;
constexpr uint32_t CMD_FLAG_NFS = 0x2;
constexpr uint32_t CMD_FLAG_DOWNGRADE = 0x4;
constexpr uint32_t CMD_FLAG_KEEP = 0x8;
constexpr uint32_t CMD_FLAG_REDIRECT = 0x100;
constexpr uint32_t CMD_FLAG_BACKGROUND = 0x8000;
constexpr uint32_t ALL_UNITS = 0xFFFF;
constexpr int XC_SLOT_MAX = 6;
// Longest command line a record holds (its field is 256 bytes; an argument list 219).
constexpr size_t CMD_LINE_MAX = 255;
constexpr size_t ARGS_LINE_MAX = 219;
constexpr int MAX_VERSIONS = 32;

const char *install_type_str(uint32_t type);

// One command invocation. The tool runs as an argument vector: `tool` holds the fixed
// words of its table row, `args` what the user gave; `line` is their joined text, kept for
// the journal, the logs and the length limits.
struct CmdInfo {
    const char *name = "";
    std::vector<std::string> tool;
    std::vector<std::string> args;
    std::string cwd;             // the tool's working directory, or none
    std::string host;            // "--nfshost"
    std::string watched;         // the path whose time tells that the tool changed something
    int64_t watched_time = 0;    // its modification time (ns) when armed
    uint32_t kind = KIND_NONE;
    int (*post_action)() = nullptr;
    uint32_t flags = 0;
    std::string mount_point;
    uint32_t unit = 0;
    int first_arg = 1;
    std::string line() const;
};

// Parameter access on the instance; 0, or -1 logged.
int get_int(const char *name, int index, uint32_t *value);
int set_int(const char *name, int index, uint32_t value);
std::string get_text(const char *name, int size);
int raise_event(const char *name, const char *a1 = nullptr, const char *a2 = nullptr, const char *a3 = nullptr);
int unexpected(const char *call, int line);

// Runs argv (argv[0] a fixed path of the unit) in cwd with its output to fd, or to the
// client when fd is -1. The exit status 0..255 (128 + signal), -1 when it could not run.
int run_tool(const std::vector<std::string> &argv, const std::string &cwd, int fd);
// Opens a log file of the unit for writing from its start, refusing a link: fd or -1.
int open_log(const char *path);
// Modification time of a unit path in nanoseconds, -1 when it cannot be read.
int64_t mtime_of(const char *path);

// The flows (mng_software_ops.cpp).
int cleanup_full();
int set_status(uint32_t kind, uint32_t status);

// Versions and gates (mng_software_versions.cpp).
const std::string &version_holder();
int versions_init();
int rfu_versions_init();
int verify_download(uint32_t flags);
int verify_downgrade(const std::string &dir, int *allowed);
int check_disk_space();
void gate_log(bool download, int code);
bool package_name_ok(const char *name);
// "upgrade ..." rebuilt for another unit, which then installs from this unit's directory.
int rebuild_remote_cmd(const CmdInfo &c, std::string *line);
int install_cmd_redirect(CmdInfo &c, bool background);
int shelf_install_wait(CmdInfo &c, int limit_s);
void timer_init();

}  // namespace mng_sw

// Command handlers, registered by the entity's table.
int MNG_Software_VERSIONS_IDU(ENTITY_ID id, int argc, char **argv);
int MNG_Software_VERSIONS_RFU(ENTITY_ID id, int argc, char **argv);
int MNG_Software_download(ENTITY_ID id, int argc, char **argv);
int MNG_Software_package_download(ENTITY_ID id, int argc, char **argv);
int MNG_Software_upgrade(ENTITY_ID id, int argc, char **argv);
int MNG_Software_rollback(ENTITY_ID id, int argc, char **argv);
int MNG_Software_downgrade(ENTITY_ID id, int argc, char **argv);
int MNG_Software_package_uninstall(ENTITY_ID id, int argc, char **argv);
int MNG_Software_package_install(ENTITY_ID id, int argc, char **argv);
int MNG_Software_package_reinstall(ENTITY_ID id, int argc, char **argv);
int MNG_Software_packages_show(ENTITY_ID id, int argc, char **argv);
int MNG_Software_cleanup(ENTITY_ID id, int argc, char **argv);
int MNG_Software_autoupdate(ENTITY_ID id, int argc, char **argv);
int MNG_Software_rpm(ENTITY_ID id, int argc, char **argv);
int MNG_Software_kernel_reinstall(ENTITY_ID id, int argc, char **argv);
int MNG_Software_packages_verify(ENTITY_ID id, int argc, char **argv);
int MNG_Software_timer_upgrade(ENTITY_ID id, int argc, char **argv);
int MNG_Software_timer_rollback(ENTITY_ID id, int argc, char **argv);
int MNG_Software_timer_downgrade(ENTITY_ID id, int argc, char **argv);
int MNG_Software_abort_timer(ENTITY_ID id, int argc, char **argv);
int MNG_Software_compute_time_to_install(ENTITY_ID id);
int MNG_Software_installation_timer_test(ENTITY_ID id, int index, uint32_t value);
