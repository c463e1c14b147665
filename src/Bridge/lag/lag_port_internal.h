// What the LAG files share: the LAG record, the membership model (which port is in which
// LAG, in what order) and the helpers of the membership, status and command files. The
// model is guarded by one mutex of its own, never held across a call into the engine or
// the switch.
#pragma once

#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/module_kit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr const char *LAG_PORT = "lag-port";
constexpr uint32_t LAG_GROUPS = 3;
constexpr uint32_t LAG_PORTS = 8;

constexpr uint32_t LAG_DEBUG_OPER = 0x10000, LAG_DEBUG = 0x20000;
constexpr int ERRNO_LAG_OPTION = 6100, ERRNO_LAG_ARGS = 6101, ERRNO_LAG_PORT = 6102, ERRNO_LAG_MEMBER = 6103,
              ERRNO_LAG_ATTRIBUTE = 6105, ERRNO_LAG_MEPS = 6107, ERRNO_LAG_MIPS = 6108, ERRNO_LAG_NOT_MEMBER = 6125,
              ERRNO_LAG_RESTRICT = 6126, ERRNO_LAG_RADIO_ADMIN = 6128, ERRNO_LAG_HOLDS_POINTS = 6131,
              ERRNO_LAG_CLEAR_NUMBER = 6132, ERRNO_LAG_DISABLED = 6137, ERRNO_LAG_RADIO_IF = 6139,
              ERRNO_LAG_HALF_DUPLEX = 6140, ERRNO_LAG_CONNECTOR = 2055, ERRNO_LAG_PW_PORT = 2053,
              ERRNO_LAG_NOT_TRAFFIC = 2054;

// The user data of a lag-port instance: its head and the STP-role event data sit where the
// port record has them, so the common hooks and events serve both types.
struct LAG_RECORD {
    char name[8];
    std::atomic<uint32_t> traffic;
    uint32_t lag;  // marks the record as a LAG's
    std::atomic<uint32_t> refresh;
    uint8_t unused[92];
    uint8_t stp_role_event[72];
    uint32_t members_bitmask;
    uint32_t oper_bitmask;
    char alarm[50];
    uint32_t oper_status;
};
static_assert(offsetof(LAG_RECORD, stp_role_event) == offsetof(ETH_PORT_USER_DATA, stp_role_event));
static_assert(offsetof(LAG_RECORD, refresh) == offsetof(ETH_PORT_USER_DATA, refresh));

// "function - CALL - returned unexpected value - file:../Bridge/lag, line:N"; -1.
int lag_unexpected(const char *call, int line);
// The check line with the LAG source name; -1.
int lag_check(const char *cond, const char *func, int line);
#define LAG_CHECK(cond) lag_check(cond, __func__, __LINE__)

LAG_RECORD *lag_record(ENTITY_ID id);
ENTITY_ID lag_port_instance(uint32_t port);  // the eth-port's id, 0 when none

// ----- the membership model (lag_port.cpp)
// Member list of LAG n in the order the ports joined; empty for a bad n.
std::vector<uint32_t> lag_members(uint32_t lag);
// Appends port to n's list (nothing when it is there already); false when n is bad.
bool lag_list_add(uint32_t lag, uint32_t port);
// Takes port out of n's list; false when it was not there.
bool lag_list_remove(uint32_t lag, uint32_t port);
void lag_set_member(uint32_t port, uint32_t lag);  // the port's member record
void lag_set_previous(uint32_t port, uint32_t lag);
uint32_t lag_previous(uint32_t port);
// Bits of the members bitmask and the oper-status bitmask of LAG n under the model's mutex.
void lag_set_bits(uint32_t lag, uint32_t port, bool member, int oper);  // oper -1 leaves it
// Copies of the record's changing fields under the mutex.
void lag_read_state(uint32_t lag, uint32_t *members, uint32_t *oper, uint32_t *oper_status, char *alarm);
void lag_write_status(uint32_t lag, uint32_t oper_status, const char *alarm);
// True while the start-up read rebuilds the model: adds and removes then touch only it.
bool lag_model_only(ENTITY_ID port_id);

// ----- membership (lag_port_member.cpp)
int LAG_GROUP_test(ENTITY_ID id, int index, uint32_t value);
int LAG_GROUP_set(ENTITY_ID id, int index, uint32_t value);
int lag_group_notification(ENTITY_ID lag_id, ENTITY_ID port_id, uint32_t value);
int lag_read_only_marks(ENTITY_ID lag_id, ENTITY_ID port_id, bool on);

// ----- status, alarms, propagation (lag_port_status.cpp)
int LAG_oper_status_calc_and_set(ENTITY_ID id);
int LAG_alarms_calc_and_set(ENTITY_ID id);
int LAG_alarms_set(uint32_t lag, const char *name);
int LAG_config_test(ENTITY_ID id, const char *name, uint32_t value);
int LAG_admin_set(ENTITY_ID id, uint32_t value);
int LAG_port_service_type_set(ENTITY_ID id, int index, uint32_t value);
int LAG_if_table_counter_get(ENTITY_ID id, int index, const char *name, uint32_t *sum);
int LAG_members_list_get(ENTITY_ID id, int index, int len, void *dst);

// ----- commands (lag_port_cmd.cpp)
std::span<const MK_COMMAND> LAG_commands();
