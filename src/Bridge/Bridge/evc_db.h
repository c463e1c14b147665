// The EVC database of the bridge ("evc-db-list") and the VLAN table view ("vlan-db-list"):
// their records as stored, field by field big-endian, and what the bridge's VLAN commands
// share with them.
#pragma once

#include <cstdint>
#include <span>

typedef uint32_t ENTITY_ID;
struct MK_COMMAND;

constexpr int EVC_ID_MAX = 16, EVC_DESC_MAX = 64;
constexpr int EVC_RECORD_SIZE = 88;
constexpr uint32_t EVC_VLAN_MAX = 4090;

// One record of "evc-db-list": VLAN id (u32 at 0), EVC id (17 bytes at 4), description (65
// bytes at 21), two reserved zero bytes at 86.
struct evc_entry {
    uint32_t vlan;
    char evc_id[EVC_ID_MAX + 1];
    char desc[EVC_DESC_MAX + 1];
};
void evc_entry_encode(const evc_entry &e, uint8_t *out);  // EVC_RECORD_SIZE bytes
evc_entry evc_entry_decode(const uint8_t *in);
// The records' key order: the VLAN id, signed.
int evc_entry_compare(const void *a, const void *b);

// One row of "vlan-db-list": VLAN id (u32 at 0), name (20 bytes at 4), state (u32 at 24),
// member ports (100 bytes at 28), EVC id (17 bytes at 128), description (65 bytes at 145).
constexpr int VLAN_ROW_SIZE = 210;
struct vlan_row {
    uint32_t vlan;
    char name[20];
    uint32_t state;
    char ports[100];
    char evc_id[EVC_ID_MAX + 1];
    char desc[EVC_DESC_MAX + 1];
};
void vlan_row_encode(const vlan_row &r, uint8_t *out);  // VLAN_ROW_SIZE bytes
vlan_row vlan_row_decode(const uint8_t *in);
int vlan_row_compare(const void *a, const void *b);

// The bridge's VLAN and EVC rows: the three lists, then "vlan", "vlan-range",
// "show-vlan-info", "update-vlan-list", the EVC debug commands and "show-df-dump".
int BRIDGE_create_vlan_rows();
std::span<const MK_COMMAND> bridge_evc_commands();
// Get hook of "vlan-db": the switch daemon's VLAN database, read on every get.
int VLAN_DB_get(ENTITY_ID id, int index, int len, void *dst);
// Rebuilds "vlan-db-list" from the daemon (at most once a tick; none in single pipe); also
// the handler of "update-vlan-list". 0 or -1 logged.
int BRIDGE_prepare_vlan_info(uint32_t bridge_id, int argc, char **argv);

// Argument checks of the EVC texts (see BRIDGE_evc_db_args_validate); option 0 add, 2 EVC
// id only, 3 description only. -1 with the DM error set.
int BRIDGE_evc_db_args_validate(int argc, uint32_t vlan, const char *evc_id, const char *desc, bool evc_command,
                                int option);
// 1 when some record carries that EVC id.
int BRIDGE_evc_db_is_evc_id_exist(const char *evc_id);
// The EVC id of a range member: the prefix, the VLAN in four digits, cut to 16 characters.
void evc_range_text(const char *prefix, uint32_t vlan, char *out, int max_len);

// What the VLAN and EVC commands share: the lists and internal parameters read at
// privilege 4 for the scope of one object; a whole decimal number low..high; a refusal
// that sets the DM error and gives -1.
bool bridge_whole_number(const char *text, long low, long high, long *out);
int bridge_refuse(int code);

// Module error codes of the VLAN and EVC commands.
enum : int {
    DM_ERR_MANAGEMENT_VLAN = 2000,
    DM_ERR_EVC_OPTION = 2045,
    DM_ERR_EVC_ID_LONG = 2046,
    DM_ERR_EVC_DESC_LONG = 2047,
    DM_ERR_EVC_VLAN_RANGE = 2048,
    DM_ERR_VLAN_EXISTS = 2049,
    DM_ERR_VLAN_NAME_LONG = 2050,
    DM_ERR_EVC_ID_USED = 2051,
    DM_ERR_OAM_RESOURCES = 2057,
};
