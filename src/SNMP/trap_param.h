// The trap filter's per-destination record and the trap managers' hooks that sit beside
// the filter. The record is built field by field, big-endian, at these offsets.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

enum SNMP_TRAP_PARAM_FIELD : uint32_t {
    TRAP_PARAM_ADDRESS = 0,  // 16 bytes, dotted text
    TRAP_PARAM_ADDRESS_LEN = 16,
    TRAP_PARAM_PORT = 16,  // stand-alone: the manager's port; shelf: the manager number
    TRAP_PARAM_COMMUNITY = 20,
    TRAP_PARAM_COMMUNITY_LEN = 32,
    TRAP_PARAM_CLLI = 52,
    TRAP_PARAM_CLLI_LEN = 100,
    TRAP_PARAM_VERSION = 152,
    TRAP_PARAM_V3_USER = 156,
    TRAP_PARAM_V3_USER_LEN = 32,
    TRAP_PARAM_V3_PASSWORD = 188,  // plain, at most 31 characters
    TRAP_PARAM_V3_PASSWORD_LEN = 32,
    TRAP_PARAM_V3_SECURITY_MODE = 220,
    TRAP_PARAM_V3_AUTH_ALGORITHM = 224,
    TRAP_PARAM_MNG_ADDRESS = 228,
    TRAP_PARAM_ADMIN_STATE = 232,
};

// Trap codes the filter treats apart.
#define TRAP_CODE_NONE 0
#define TRAP_CODE_HEARTBEAT 3
#define TRAP_CODE_LINK_UP 6
#define TRAP_CODE_LINK_DOWN 7

// Set hook of "trap-status-change-filter"[manager]: the alarm service's trap mode of that
// manager (1 when the value is 1). 0, or -1 when the service refuses.
int TRAP_status_change_filter_set(ENTITY_ID id, int manager, uint32_t value);

// The manager's trapsink line of "/etc/snmp/snmpd.conf" (the m-th not commented): field 0
// its address (host order) into *(uint32_t *)out, 1 its community (at most 32 bytes with
// the NUL) into out, 2 its port into *(uint32_t *)out. -1 when the line or word is missing.
int TRAP_get_param(int field, int manager, void *out);
