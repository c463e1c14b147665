// What other modules ask of the service OAM entity "service-oam": its creation, the MEP
// database that mirrors the ONM daemon's CFM state (local and remote MEP records in 256
// slots each), the shared MD lookups of the CFM commands, the fault texts of the XML
// views, and what the ports' MEP and MIP commands share with its own CFM commands.
// Functions return 0, or -1 with the failing call logged, unless said otherwise.
#pragma once

#include "Bridge/Bridge/Bridge.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef uint32_t ENTITY_ID;
struct smi_cfm_mep_info;
struct smi_cfm_rmep_info;
struct api_msg_alarm;

constexpr int NUM_OF_LOCAL_MEPS = 256;
constexpr int NUM_OF_REMOTE_MEPS = 256;
constexpr int SOAM_NAME_SIZE = 21;  // 20 characters and the terminating zero

// Local fault bits of a local MEP (rendered from the most significant down).
enum : uint16_t {
    SOME_RMEP_CCM_DEFECT = 0x8000,
    RMEP_PORT_STATUS_DEFECT = 0x4000,
    RMEP_IF_STATUS_DEFECT = 0x2000,
    ERR_CCM_RMEP_UNKNOWN = 0x1000,
    ERR_CCM_INTERVAL_MISMATCH = 0x0800,
    ERR_CCM_MAC_MISMATCH = 0x0400,
    XCON_LEVEL_MISMATCH = 0x0040,
    XCON_MD_NAME_MISMATCH = 0x0020,
    XCON_MA_NAME_MISMATCH = 0x0010,
};

// Remote fault bits of a remote MEP.
enum : uint32_t {
    CFM_EVENT_NO_CCM = 0x8000,
    CFM_EVENT_RMEP_UNKNOWN = 0x0200,
    CFM_EVENT_INTERVAL_MISMATCH = 0x0080,
    CFM_EVENT_RMEP_MAC_MISMATCH = 0x0040,
    CFM_EVENT_MA_NAME_MISMATCH = 0x0020,
    CFM_EVENT_MD_NAME_MISMATCH = 0x0010,
    CFM_EVENT_MD_LEVEL_MISMATCH = 0x0008,
    CFM_EVENT_IF_DOWN = 0x0004,
    CFM_EVENT_PORT_DOWN = 0x0002,
    CFM_EVENT_RDI = 0x0001,
};
constexpr uint32_t CFM_EVENT_NO_FAULT = 0;

enum { MEP_CONNECTED = 0, MEP_NOT_CONNECTED = 1, CCM_DISABLED = 2 };

// One local MEP (80 bytes; every byte named, so records compare byte by byte).
struct local_mep_elem {
    uint32_t mep_id;
    char md_name[SOAM_NAME_SIZE];
    char ma_name[SOAM_NAME_SIZE];
    uint8_t md_level;
    uint8_t pad0;
    uint32_t vlan_id;
    uint8_t mac[6];
    uint8_t port;
    uint8_t pad1;
    uint32_t is_lag;
    uint8_t direction;  // 0 down stream, 1 up stream
    uint8_t ccm_priority;
    uint8_t ldi;
    uint8_t connection_status;
    uint16_t fault;
    uint8_t cci_enabled;
    uint8_t pad2;
    uint32_t index;
    uint32_t rmep_seen;
};
static_assert(sizeof(local_mep_elem) == 80);

// One remote MEP (88 bytes).
struct remote_mep_elem {
    uint32_t mep_id;
    char md_name[SOAM_NAME_SIZE];
    char ma_name[SOAM_NAME_SIZE];
    uint8_t md_level;
    uint8_t pad0;
    uint32_t vlan_id;
    uint8_t actual_mac[6];
    uint8_t configured_mac[6];
    uint8_t rdi;
    uint8_t oper_status;  // 0 down, 1 up
    uint8_t cross_check;  // 0 expected, 1 unexpected
    uint8_t pad1;
    uint32_t index;
    uint32_t auto_linktrace;
    uint8_t ccm_interval;
    uint8_t pad2[3];
    uint32_t fault;
    uint32_t most_severe;
};
static_assert(sizeof(remote_mep_elem) == 88);

int SERVICE_OAM_create_entity();
// The one instance under the bridge instance; its id, or -1.
int SERVICE_OAM_create_instance(ENTITY_ID parent);
ENTITY_ID SERVICE_OAM_get_id();

// The MEP database. The adds take the daemon's record as the switch client returned it.
int SERVICE_OAM_add_local_mep_element_to_list(const smi_cfm_mep_info *mep);
int SERVICE_OAM_remove_local_mep_from_list(uint32_t level, uint32_t vlan, uint32_t mep_id);
int SERVICE_OAM_add_remote_mep_element_to_list(const smi_cfm_rmep_info *rmep, int at_start);
int SERVICE_OAM_remove_remote_mep_from_list(uint32_t level, uint32_t vlan, uint32_t mep_id);
int SERVICE_OAM_clear_local_index(uint32_t slot);
int SERVICE_OAM_clear_remote_index(uint32_t slot);
// Removes the local MEPs of an eth-port or lag-port instance, of one VLAN or of all (0).
void SERVICE_OAM_remove_meps_from_port(ENTITY_ID port_id, uint32_t vlan);
int SERVICE_OAM_remove_domain_meps(const char *md_name, uint32_t level);
int SERVICE_OAM_remove_ma_meps(const char *md_name, const char *ma_name, uint32_t vlan);
// After the bridge removed a VLAN: drops the local and remote records of that VLAN.
int SERVICE_OAM_remove_vlan_meps(uint32_t vlan);

// The daemon's MD list lookups shared by the CFM commands (DM errors 2006 and 2009 as
// documented with each).
int SERVICE_OAM_find_md(const char *md_name, uint32_t *level);
int SERVICE_OAM_get_md_level_from_md_name(const char *md_name, uint32_t *level);
int SERVICE_OAM_get_md_name_from_md_level(uint32_t level, char *name);
int SERVICE_OAM_check_if_rmep_exist(uint32_t rmep_id, const char *md_name, int level, uint32_t vlan);

// The texts of the set local fault bits joined by "<br>"; -1 when the buffer is missing or
// too small (what fitted stays written).
int SERVICE_OAM_mep_fault_to_string(const uint16_t *fault, size_t size, char *buf);
// The name of a most-severe fault code; none for an unknown code.
const char *SERVICE_OAM_fault_code_text(uint32_t code);

// The switch alarm callback of the CFM error alarms 8..12 and 14.
void SERVICE_OAM_mep_alarms(int alarm_id, int module, api_msg_alarm *record);

// ----- loopback and linktrace

constexpr int LINKTRACE_ELEM_SIZE = 504, LINKTRACE_SLOTS = 50;

// The outcome of one linktrace ("linktrace-result" and the records of the persistent
// "auto-linktrace-list"), stored as a 504-byte big-endian record: level, VLAN, remote MEP
// id and priority (8: none) at 0..15, the local MEP id at 16, the names at 20 and 41, the
// addresses at 62 and 68, the hop count at the unaligned 74, the 50 reply slots of 8 bytes
// (hop k at slot k-1) at 78, the time text at 478.
struct linktrace_elem {
    int32_t md_level;
    uint32_t vlan_id, rmep_id, priority, mep_id;
    char md_name[SOAM_NAME_SIZE], ma_name[SOAM_NAME_SIZE];
    uint8_t src_mac[6], dst_mac[6];
    uint32_t hops;
    struct {
        uint8_t hop;     // 0: no reply for that hop
        uint8_t action;  // 0 Hit, 1 FDB, 2 MPDB, 3 Unknown
        uint8_t mac[6];
    } slots[LINKTRACE_SLOTS];
    char time[26];
};
void linktrace_elem_encode(const linktrace_elem &rec, uint8_t *out);
// Reads a stored record; a hop count above 50 reads as 50.
void linktrace_elem_decode(const uint8_t *in, linktrace_elem *rec);
// Prints the record's tables; the hops without a reply are filled in the record as Unknown.
int SERVICE_OAM_print_linktrace_record(linktrace_elem *rec);

// The switch alarm callbacks of the loopback (6) and linktrace (7) reports.
void SERVICE_OAM_ping_reply_handler(int alarm_id, int module, api_msg_alarm *record);
void SERVICE_OAM_linktrace_reply_handler(int alarm_id, int module, api_msg_alarm *record);
// The waits, called with the kind's inner mutex held after the request was sent. The
// linktrace wait fills the record on a report (no_reply 0); -1 when the time-out cannot be
// read or the wait fails.
int SERVICE_OAM_wait_ping_reply();
int SERVICE_OAM_wait_linktrace_reply(uint32_t level, int *no_reply, linktrace_elem *rec);

// ----- what the ports' MEP and MIP commands share with those of service OAM

// Byte offsets in the ONM daemon's records (big-endian numbers).
namespace onm {
// MD record (56 bytes): name, level (-1 free).
constexpr int MD_NAME = 0, MD_LEVEL = 32;
// MA record (72 bytes).
constexpr int MA_MD_NAME = 0, MA_NAME = 32, MA_INTERVAL = 68, MA_CC = 69, MA_VLAN = 70;
// MEP record (140 bytes).
constexpr int MEP_MD_NAME = 0, MEP_LEVEL = 32, MEP_MA_NAME = 36, MEP_VLAN = 68, MEP_ID = 72, MEP_DIRECTION = 76,
              MEP_CC = 77, MEP_IFNAME = 78, MEP_MAC = 99, MEP_PRIORITY = 120;
// Remote MEP record (168 bytes).
constexpr int RMEP_MD_NAME = 0, RMEP_MA_NAME = 32, RMEP_LEVEL = 64, RMEP_VLAN = 68, RMEP_ID = 72,
              RMEP_ACTUAL_MAC = 76, RMEP_CONFIGURED_MAC = 82, RMEP_RDI = 88, RMEP_STATE = 89, RMEP_FLAGS = 90,
              RMEP_INTERVAL = 91, RMEP_PORT_STATUS = 92, RMEP_IF_STATUS = 93, RMEP_RX_MD_NAME = 94,
              RMEP_RX_MA_NAME = 126, RMEP_RX_LEVEL = 160, RMEP_RX_INTERVAL = 164;
constexpr uint8_t RMEP_STATE_FAILED = 2, RMEP_STATE_OK = 3;
constexpr uint8_t RMEP_FLAG_CROSS_CHECK = 1, RMEP_FLAG_MAC_CONFIGURED = 4;
// CFM error alarms: the remote-MEP error record (sub-record 16), the CFM error record
// (sub-record 14, level and VLAN of the error) and the received CCM (sub-record 17); the
// error type word is field 13, the error subtype field 18.
constexpr int ERR_RMEP_ID = 0, ERR_RMEP_LEVEL = 4, ERR_RMEP_VLAN = 8;
constexpr int ERR_LEVEL = 0, ERR_VLAN = 4;
constexpr int CCM_MEP_ID = 0, CCM_LEVEL = 4, CCM_VLAN = 8, CCM_MA_NAME = 12;
}  // namespace onm

// A port's MIP view record ("if-mips-list" of eth-port and lag-port, 28 bytes): MD name,
// level, the port's MAC address.
struct soam_mip_view {
    uint8_t raw[28];
};
constexpr int MIP_VIEW_MD = 0, MIP_VIEW_LEVEL = 21, MIP_VIEW_MAC = 22;

// A text of the daemon's record cut to 20 characters, terminated.
void soam_copy_name(char *dst, const uint8_t *src);

// Engine access at the internal privilege (4) for the life of the guard.
using SoamPrivileged = BridgePrivileged;

// The local MEP of (level, VLAN) in "global-local-meps-list" (one per pair): 0, or -1 when
// there is none. Takes no lock; a read-change-write holds soam_db_mutex() around it.
int find_local_mep(uint32_t level, uint32_t vlan, local_mep_elem *rec);

// The number of records in a list of the service-oam instance, read at the internal privilege.
int soam_list_count(const char *list, int *count);
// The CFM commands' shared forms: DM error and -1; "Unknown or missing option" and -1;
// "--help"; a whole decimal in range ("Wrong WHAT[LOW-HIGH]" printed when not); a row of
// '|'-separated fields in columns; a MAC address as "XX:XX:XX:XX:XX:XX".
int soam_fail(int code);
int soam_missing();
bool soam_is_help(const char *arg);
bool soam_number_in(const char *text, long low, long high, long *out);
bool soam_ranged(const char *text, long low, long high, const char *what, long *out);
int soam_print_row(const std::vector<int> &widths, const std::string &line);
std::string soam_mac_text(const uint8_t *mac);
