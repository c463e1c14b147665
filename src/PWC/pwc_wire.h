// The words both ends of the pseudowire card's link speak: the 28-byte message header, the
// message types with their names and marks, the card's status codes with their texts and
// the engine errors they become. Pure functions, no engine: the card's simulator shares
// them. Every multi-byte field on the wire is big-endian and read or written field by field.
#pragma once

#include <cstddef>
#include <cstdint>

// The card's link: the second connectionless Ethernet link, one datagram a message, its
// service access point byte first.
#define PWC_LINK 5
#define PWC_COMM_CHANNEL_PRIORITY 201

// Service access points of the card entities on the link.
enum PWC_MODULE : uint8_t {
    PWC_MODULE_PWC = 0,
    PWC_MODULE_TDM_PORTS = 1,
    PWC_MODULE_DS0_BUNDLES = 2,
    PWC_MODULE_ETH_PORT = 3,
    PWC_MODULE_SOAM = 4,
    PWC_MODULE_TUNNELS = 5,
    PWC_MODULE_TUNNEL_GROUPS = 6,
    PWC_MODULE_PWS = 7,
};

enum PWC_MSG_TYPE : uint32_t {
    PWC_MSG_TYPE_KEEP_ALIVE = 0,
    PWC_MSG_TYPE_CFG_VALIDATION_START = 1,
    PWC_MSG_TYPE_CFG_VALIDATION_STOP = 2,
    PWC_MSG_TYPE_CFG_VALIDATION_FINISH = 3,
    PWC_MSG_TYPE_PM_15MIN_EXPIRED = 4,
    PWC_MSG_TYPE_PM_CURRENT_TDM_REQUEST = 5,
    PWC_MSG_TYPE_PM_CURRENT_PW_REQUEST = 6,
    PWC_MSG_TYPE_PM_15MIN_TDM_REPORT = 7,
    PWC_MSG_TYPE_PM_15MIN_PW_REPORT = 8,
    PWC_MSG_TYPE_PM_CURRENT_TDM_REPORT = 9,
    PWC_MSG_TYPE_PM_CURRENT_PW_REPORT = 10,
    PWC_MSG_TYPE_SET_CARD_CONFIG = 16,
    PWC_MSG_TYPE_VALIDATE_CARD_CONFIG = 17,
    PWC_MSG_TYPE_CARD_ALARM_REQUEST = 18,
    PWC_MSG_TYPE_CARD_ALARM_REPORT = 19,
    PWC_MSG_TYPE_GET_CARD_STATUS = 20,
    PWC_MSG_TYPE_SET_TDM_PORT = 32,
    PWC_MSG_TYPE_VALIDATE_TDM_PORT = 33,
    PWC_MSG_TYPE_SET_TDM_PORT_LOOPBACK = 34,
    PWC_MSG_TYPE_TDM_PORT_CLEAR_ALL_LOOPBACKS = 35,
    PWC_MSG_TYPE_TDM_PORT_ALARM_REPORT = 36,
    PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REQUEST = 37,
    PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REPORT = 38,
    PWC_MSG_TYPE_GET_TDM_PORT_STATUS = 39,
    PWC_MSG_TYPE_GET_TDM_PORT_CAS_CODES = 40,
    PWC_MSG_TYPE_CREATE_DS0_BUNDLE = 48,
    PWC_MSG_TYPE_DELETE_DS0_BUNDLE = 49,
    PWC_MSG_TYPE_VALIDATE_DS0_BUNDLE = 50,
    PWC_MSG_TYPE_SET_ETH_PORT = 64,
    PWC_MSG_TYPE_VALIDATE_ETH_PORT = 65,
    PWC_MSG_TYPE_ALARMS_REQUEST_ETH_PORT = 66,
    PWC_MSG_TYPE_GET_ETH_PORT_STATUS = 67,
    PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS = 68,
    PWC_MSG_TYPE_ETH_PORT_ALARM_REPORT = 69,
    PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REQUEST = 70,
    PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REPORT = 71,
    PWC_MSG_TYPE_CREATE_PSN_TUNNEL = 80,
    PWC_MSG_TYPE_DELETE_PSN_TUNNEL = 81,
    PWC_MSG_TYPE_VALIDATE_PSN_TUNNEL = 82,
    PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS = 83,
    PWC_MSG_TYPE_CREATE_PSN_TUNNEL_GROUP = 96,
    PWC_MSG_TYPE_DELETE_PSN_TUNNEL_GROUP = 97,
    PWC_MSG_TYPE_VALIDATE_PSN_TUNNEL_GROUP = 98,
    PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATISTICS = 99,
    PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATUS = 100,
    PWC_MSG_TYPE_PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY = 101,
    PWC_MSG_TYPE_PSN_TUNNEL_GROUP_PROTECTION_SWITCHED = 102,
    PWC_MSG_TYPE_CREATE_PW = 112,
    PWC_MSG_TYPE_DELETE_PW = 113,
    PWC_MSG_TYPE_VALIDATE_PW = 114,
    PWC_MSG_TYPE_GET_PW_STATISTICS = 115,
    PWC_MSG_TYPE_GET_PW_STATUS = 116,
    PWC_MSG_TYPE_PW_ALARM_REPORT = 117,
    PWC_MSG_TYPE_PW_ALARM_MONITOR_REQUEST = 118,
    PWC_MSG_TYPE_PW_ALARM_MONITOR_REPORT = 119,
    PWC_MSG_TYPE_CREATE_SOAM_MD = 128,
    PWC_MSG_TYPE_DELETE_SOAM_MD = 129,
    PWC_MSG_TYPE_VALIDATE_SOAM_MD = 130,
    PWC_MSG_TYPE_CREATE_SOAM_MA = 131,
    PWC_MSG_TYPE_DELETE_SOAM_MA = 132,
    PWC_MSG_TYPE_MODIFY_SOAM_MA = 133,
    PWC_MSG_TYPE_VALIDATE_SOAM_MA = 134,
    PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP = 135,
    PWC_MSG_TYPE_GET_LOCAL_MEP_STATISTICS = 136,
    PWC_MSG_TYPE_SEND_LINK_TRACE = 137,
    PWC_MSG_TYPE_GET_LINK_TRACE_STATUS = 138,
    PWC_MSG_TYPE_SEND_LOOPBACK = 139,
    PWC_MSG_TYPE_GET_LOOPBACK_STATUS = 140,
    PWC_MSG_TYPE_SET_CLOCK_1588_CONFIG = 144,
    PWC_MSG_TYPE_VALIDATE_CLOCK_1588_CONFIG = 145,
    PWC_MSG_TYPE_GET_CLOCK_1588_STATUS = 146,
    PWC_MSG_TYPE_1588_ALARM_REQUEST = 147,
    PWC_MSG_TYPE_1588_ALARM_REPORT = 148,
    PWC_MSG_TYPE_1588_CMD_REQUEST = 149,
};
#define PWC_MSG_TYPE_LAST 149

// Send priorities: requests that wait for a reply always go at the low one.
#define PWC_MSG_PRIORITY_LOW 0
#define PWC_MSG_PRIORITY_HIGH 3

// Directions of the message trace.
#define PWC_MSG_HOST_CARD 0
#define PWC_MSG_CARD_HOST 1

// The header in host order; on the wire seven big-endian words, the payload of exactly
// `size` bytes after it.
struct PWC_MESSAGE_HEADER {
    uint32_t priority;
    uint32_t version;  // the second word: 1 in everything the host sends, never examined
    uint32_t requestId;
    uint32_t messageType;
    uint32_t isReply;
    uint32_t status;
    uint32_t size;
};
#define PWC_HEADER_SIZE 28
#define PWC_HEADER_VERSION 1

void PWC_header_encode(const PWC_MESSAGE_HEADER &header, uint8_t out[PWC_HEADER_SIZE]);
// Reads the seven words; the caller has checked that PWC_HEADER_SIZE bytes are there.
void PWC_header_decode(const uint8_t in[PWC_HEADER_SIZE], PWC_MESSAGE_HEADER *header);

// Status words of a reply beside 0 (success).
#define PWC_STATUS_OK 0
#define PWC_STATUS_GENERIC_ERROR 0x1
#define PWC_STATUS_HAL_GENERIC 0x100
#define PWC_STATUS_HAL_ROLLBACK_FAILED 0x101
#define PWC_STATUS_HAL_FIRST 0x102
#define PWC_STATUS_HAL_LAST 0x17B
#define PWC_STATUS_AGENT_GENERIC 0x1000
#define PWC_STATUS_AGENT_ALREADY_EXISTS 0x1001
#define PWC_STATUS_AGENT_NO_RESOURCES 0x1002
#define PWC_STATUS_AGENT_NOT_SUPPORTED 0x1003
#define PWC_STATUS_AGENT_NOT_FOUND 0x1004
#define PWC_STATUS_AGENT_BAD_ARGUMENT 0x1005
#define PWC_STATUS_AGENT_BUSY 0x1006
#define PWC_STATUS_AGENT_VALIDATION_FAILED 0x1007

// Engine errors of the card's requests (texts in the error description file).
#define PWC_ERR_NOT_READY 9800
#define PWC_ERR_TIMEOUT 9801
#define PWC_ERR_ROLLBACK 9802
#define PWC_ERR_HAL 9803
#define PWC_ERR_AGENT 9804
#define PWC_ERR_GENERIC 9805

// The name of a type ("GET_CARD_STATUS"), "UNKNOWN_MSG_TYPE" for an unassigned code.
const char *sPWC_COMMON_convert_msg_type_text(uint32_t type);
// The code of a type name, or -1 for none.
int64_t PWC_msg_type_by_name(const char *name);
// The text and engine error of a reply status; never fails.
void sPWC_COMMON_convert_status_text(uint32_t status, const char **text, int *engine_error);
// 1 for the types whose late successful reply means the card took a change the host gave
// up on, else 0.
int sPWC_COMMON_is_set_msg_type(uint32_t type);
// 1 for the types sent or reported periodically (kept out of the trace on request), else 0.
int sPWC_COMMON_is_periodic_msg_type(uint32_t type);
