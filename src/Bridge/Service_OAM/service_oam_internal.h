// What the files of the service OAM module share: the daemon's CFM record layout as this
// module reads it, the view records, the engine access helpers and the poll and view steps
// the commands reuse.
#pragma once

#include "Bridge/Service_OAM/Service_OAM.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct smi_cfm_ma_info;

extern const char *const SERVICE_OAM;
extern const char *const SOAM_MODULE_FILE;

uint32_t soam_md_level(const uint8_t *md_list, int position);  // 0xFFFFFFFF: a free record

// MD view record ("domain-list").
struct soam_md_view {
    char md_name[SOAM_NAME_SIZE];
    uint8_t md_level;
};
static_assert(sizeof(soam_md_view) == 22);

// The last most-severe code reported for a remote MEP ("global-remote-meps-fault-list").
struct remote_mep_fault {
    uint32_t mep_id;
    uint8_t md_level;
    uint8_t pad[3];
    uint32_t vlan_id;
    uint32_t last_code;
};
static_assert(sizeof(remote_mep_fault) == 16);

enum { MAID_MISSING_MEP = 0, MAID_STATUS_OPERATIONAL = 1, MAID_STATUS_NOT_OPERATIONAL = 2 };

// MA view record ("maid-list").
struct soam_maid_view {
    char md_name[SOAM_NAME_SIZE];
    char ma_name[SOAM_NAME_SIZE];
    uint8_t md_level;
    uint8_t pad0;
    uint32_t vlan_id;
    char evc_id[17];
    uint8_t ccm_interval;
    uint8_t ccm_enabled;
    uint8_t oper_status;
};
static_assert(sizeof(soam_maid_view) == 68);

// Serialises every read-change-write of the slot buffers with its list change, and of the
// remote fault bitmap: the commands, the bridge engine and the alarm thread all make them.
// Taken below the engine's locks; never held across a call into another module.
std::recursive_mutex &soam_db_mutex();

constexpr int SOAM_BITMAP_SIZE = 32, SOAM_MAP_SIZE = 3072;

// A slot bitmap (eight big-endian words, slot i bit i mod 32 of word i div 32) or slot map
// (256 entries: MEP id, level and three zero bytes, VLAN) of the instance, read and written
// whole; read and write log their failure.
struct SoamBuffer {
    const char *name;
    std::vector<uint8_t> bytes;
    SoamBuffer(const char *n, int size) : name(n), bytes(size_t(size), 0) {}
    int read();
    int write();
    bool bit(uint32_t slot) const;
    void set_bit(uint32_t slot, bool on);
    void put_entry(uint32_t slot, uint32_t mep_id, uint32_t level, uint32_t vlan);
    void entry(uint32_t slot, uint32_t *mep_id, uint32_t *level, uint32_t *vlan) const;
    int free_slot() const;  // the lowest free slot, or -1
};


int soam_read_int(const char *path, uint32_t *value);
// The daemon's MD list (8 records); -1 logged when it cannot be read.
int soam_md_list(uint8_t *md_list);

// The Compute and Notify callbacks of the instance.
int SERVICE_OAM_compute(ENTITY_ID id);
int SERVICE_OAM_notify(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                       void *data);
void SERVICE_OAM_update_remote_faults(const smi_cfm_rmep_info *rmep, remote_mep_elem *rec);
int SERVICE_OAM_remote_mep_polling(ENTITY_ID id, int count);
int SERVICE_OAM_local_mep_polling(ENTITY_ID id, int count);
int SERVICE_OAM_global_cfm_alarm(ENTITY_ID id);
int SERVICE_OAM_rmep_learning(ENTITY_ID id, uint32_t counter, int force);
int SERVICE_OAM_fill_remote_mep_info(const smi_cfm_rmep_info *rmep, uint32_t slot, remote_mep_elem *out);
int SERVICE_OAM_fill_local_mep_info(const smi_cfm_mep_info *mep, uint32_t slot, local_mep_elem *out);
uint32_t SERVICE_OAM_most_severe_fault(const remote_mep_elem *rec);
// The EVC id text of a VLAN ("N/A" while it has none).
std::string soam_evc_of_vlan(uint32_t vlan);

// The target of a loopback, a linktrace or a remote-MEP view: "mac-address" (kind 0) or
// "mep-id" (kind 1) TARGET MD-KIND MD VLAN [PRIORITY].
struct soam_target {
    int kind = 1;
    uint8_t mac[6] = {};
    uint32_t rmep = 0;
    uint32_t level = 0;
    const char *md = nullptr;  // set when the MD was given by name
    uint32_t vlan = 0;
    uint32_t priority = 7;
};
// Parses argv[2..] into *t by its kind (the PRIORITY position is required for a MAC
// target, read only with with_priority); 0 when every argument is valid, 1 when help was
// printed (the command ends with 0), -1 refused (printed or DM error).
int SERVICE_OAM_parse_target_args(int argc, char **argv, bool with_priority, soam_target *t);

// Views and texts.
int SERVICE_OAM_cli_prepare_maid_list(ENTITY_ID id);
int SERVICE_OAM_print_local_mep_row(int header, const local_mep_elem *rec);
int SERVICE_OAM_print_remote_mep_row(int header, const remote_mep_elem *rec);
int ping_viewer(int mode, char *out, void *value, int size, int index, struct DM_PARAM *param);
const char *soam_interval_text(uint32_t code);  // none above 7

// The command rows of the entity (registration order).
int SERVICE_OAM_create_CLI_commands();
// The loopback, linktrace and automatic linktrace commands, placed among the entity's rows.
struct MK_COMMAND;
extern const MK_COMMAND SERVICE_OAM_PING_COMMANDS[4];
extern const MK_COMMAND SERVICE_OAM_AUTO_STATUS_COMMANDS[2];
// Registers the report handlers and starts the automatic linktrace thread (once).
int SERVICE_OAM_ping_init();
