// The configuration of a protected pair: the XML sync file, the checksums compared with the
// mate, the copy to the mate and the protection's commands. Files of the protection module
// only.
#pragma once

#include "engine/command.h"
#include "engine/module_kit.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

typedef uint32_t ENTITY_ID;

// Operations of a sync file, by their trailer names.
enum { SYNC_OP_INVALID = 0, SYNC_OP_TEST = 1, SYNC_OP_DIFF = 2, SYNC_OP_SYNC_FILE = 3 };

#define QOMD_SYNC_XML "/var/lib/qomd/qomd_running_cfg_sync.xml"
#define QOMD_SYNC_XML_MATE "/var/lib/qomd/qomd_running_cfg_mate.xml"
#define QOMD_SYNC_TAR "/var/lib/qomd/qomd_sync.tar"
#define QOMD_RUNNING_DIFF "/var/lib/qomd/qomd_running_cfg.diff"

// Writes the snapshot of the persisted configuration (path under the unit root) with the
// operation's name in its trailer; mode 0600. 0, or -1 when the file cannot be opened (DM
// error 13) or a record failed (the file is then renamed with ".err" appended).
int XML_syncFile_create(const char *path, int operation);
// Validates the file (unit path) and parses its records: operation 1 only parses, 3 also
// installs each record into the persistent store. 0 or -1. Counters of the last run below.
int XML_syncFile_process(const char *path, int operation);
// Reads the trailer: 0 when it was written by this entity and version, else -1. *operation
// gets the file's operation (0 when unknown).
int XML_syncFile_validate(const char *path, int *operation);
struct SyncFileCounters {
    int records, errors, written, write_errors;
};
SyncFileCounters XML_syncFile_counters();
void MATE_CFG_zero_install_counters();
// The running configuration's parameters the copy carries: persistent, neither mirrored
// nor the engine's own.
constexpr uint32_t SYNC_PARAM_VALUE = 0x1, SYNC_PARAM_MASK = 0x10011;

// The checks and the copy (mate_cfg.cpp).
void MATE_CFG_start_mismatch_check(uint32_t ms);
void MATE_CFG_stop_mismatch_check();
void MATE_CFG_compute_tick(ENTITY_ID id);
// When the last mismatch check began (seconds since the epoch), 0 before the first.
time_t MATE_CFG_last_check_start();
// Jobs the listener starts with a checksum the mate reported (subtype 22, 25 or 28).
void MATE_CFG_compare_checksum(uint32_t subtype, uint32_t mate_value);
// Requests of the configuration copy from the mate (subtypes 10, 13, 16, 19, 34, 37);
// queued as jobs. 0, or -1 for a subtype that is not one of them.
int MATE_CFG_request_in(uint32_t subtype, uint32_t msg_id, uint32_t value, const char *name);
// The command handlers the table of mate_cmds.cpp names.
int copy_to_mate_cmd(uint32_t id, int argc, char **argv);
int config_mismatch_details_cmd(uint32_t id, int argc, char **argv);
int request_mate_vrex_crc(uint32_t id, int argc, char **argv);
int request_mate_warning_banner_crc(uint32_t id, int argc, char **argv);
int request_mate_bridge_config_file_crc(uint32_t id, int argc, char **argv);
int create_mate_sync_archive(const char *path, int *content);
int transfer_sync_files_to_mate(ENTITY_ID id, int kind);
int MATE_IDU_send_sync_req(ENTITY_ID id, int kind);
int MATE_IDU_send_hw_reset_req(ENTITY_ID id);
int MATE_IDU_send_get_param_req(ENTITY_ID id, const char *name);
int MATE_IDU_request_write_to_disk();

// Whether the parameter is marked secret (its value is masked where this unit shows it).
bool MATE_CFG_secret_param(ENTITY_ID id, const char *name);
// The debug copy of the tree to the mate (mate_tree_copy.cpp): "debug-sync-vrex-tree-cmd",
// and the application of one received set of it (type: the parameter's type); 0 when
// applied or nothing was to be done, -1 otherwise.
int sync_vrex_tree(uint32_t id, int argc, char **argv);
struct MATE_NOTIFY_MSG;
int MATE_IDU_apply_sync_param(const MATE_NOTIFY_MSG &in, int type);
// One list operation of a set from the mate (the value word: 1 add, 2 find and delete, 3
// replace the first half of the data by the second, 4 erase); -1 for another (logged).
int MATE_IDU_apply_list_op(const MATE_NOTIFY_MSG &in);

// The commands of the entity, in registration order.
std::span<const MK_COMMAND> MATE_IDU_commands();

// Masks a secret parameter's value in texts this unit shows or logs.
#define MATE_SECRET_MASK "********"
