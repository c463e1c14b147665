// The request format between the engine's clients and the request server ("/tmp/vrex1",
// and the TCP links to other units' engines): header layouts, reply types, result codes,
// client kinds, parameter kinds and function ids. Shared by qomd and every client.
// Every 32-bit word is big-endian on the wire; headers are built and read only through
// the helpers below, never as structure memory.
#pragma once

#include <cstdint>

constexpr uint32_t SERVER_BUFFER_SIZE = 4096;  // largest request and largest final reply
constexpr uint32_t VREX_MAGIC = 0x6F79696E;
constexpr uint32_t VREX_REQ_HEADER_SIZE = 56;  // what this system's clients send
constexpr uint32_t VREX_REQ_HEADER_MIN = 28;   // shorter headers lack fields the checks read
constexpr uint32_t VREX_REPLY_HEADER_SIZE = 48;
constexpr uint32_t VREX_PARAM_HEAD_SIZE = 3;  // 1 byte kind, 2 bytes size
constexpr int VREX_MAX_PARAMS = 10;           // in a request
constexpr int VREX_MAX_ARGS = 9;              // of an engine function
constexpr int VREX_DEFAULT_PRIORITY = 5;      // when the header has no priority word
constexpr int VREX_MAX_PRIORITY = 60;
constexpr int VREX_MAX_PRIVILEGE = 5;
constexpr int ECHO_OFF = 1;  // input-line reply: do not echo what the user types

// Byte offsets of the request header's words.
enum VREX_REQ_OFFSET {
    REQ_OFF_HEADER_SIZE = 0,
    REQ_OFF_MSG_ID = 4,
    REQ_OFF_TOTAL_LEN = 8,
    REQ_OFF_PARAM_COUNT = 12,
    REQ_OFF_FUNC_ID = 16,
    REQ_OFF_PRIVILEGE = 20,
    REQ_OFF_UID = 24,
    REQ_OFF_PRIORITY = 28,     // present from a header size of 32
    REQ_OFF_MAGIC = 32,        // checked from a header size of 36
    REQ_OFF_CLIENT_KIND = 36,  // present from a header size of 40
};

// Byte offsets of the reply header's words.
enum VREX_REPLY_OFFSET {
    REP_OFF_TYPE = 0,
    REP_OFF_MAGIC = 4,
    REP_OFF_MSG_ID = 8,
    REP_OFF_DATA_LEN = 12,
    REP_OFF_RESULT = 16,
    REP_OFF_RETVAL = 20,  // the echo flag in an input-line reply
    REP_OFF_DM_ERRNO = 24,
};

enum VREX_REPLY_TYPE {
    REPLY_FINAL = 0,        // once per request: result code, return value, outputs
    REPLY_PRINT = 1,        // text without NUL
    REPLY_XML = 2,          // a piece of XML text
    REPLY_INPUT = 3,        // prompt with NUL; client answers length word + line with NUL
    REPLY_CLOSE_PAGER = 4,  // no data
    REPLY_RUN_COMMAND = 5,  // shell command line with NUL, run by the client
};

// Parameter kinds: the byte at the head of each parameter.
enum VREX_PARAM_KIND {
    PRM_INT = 0,   // 1, 2 or 4 bytes; nothing comes back
    PRM_IO = 1,    // n bytes sent, the n bytes come back
    PRM_IN = 2,    // n bytes sent (a text with its NUL, or constant bytes)
    PRM_OUT = 3,   // no data sent, n bytes come back
    PRM_OSTR = 4,  // no data sent, the text with its NUL comes back (at most n)
};

// Result codes of a final reply (the function did not run unless noted).
enum VREX_RESULT {
    RES_OK = 0,
    RES_TEN_PARAMS = 1,        // 10 parameters: engine functions take at most 9
    RES_TOO_MANY_PARAMS = 2,   // above 10
    RES_BAD_PARAM_KIND = 4,    // parameter kind above 4
    RES_NO_FUNCTION = 5,       // id 62 or above, or an empty table entry
    RES_BAD_INT_SIZE = 9,      // integer not 1, 2 or 4 bytes
    RES_INCOMPLETE = 13,       // a parameter runs past the total length
    RES_ZERO_PARAM = 14,       // a parameter of size 0
    RES_OSTR_OVERFLOW = 15,    // ran; an ostr text did not fit; no data sent
    RES_BAD_PRIVILEGE = 16,    // above 5
    RES_REPLY_OVERFLOW = 17,   // ran; outputs cut at the first that did not fit
    RES_BAD_PRIORITY = 18,     // above 60
    RES_BAD_LENGTH = 20,       // total length below the header size
};

// The header word naming the client; the server turns it into the request source.
enum VREX_CLIENT_KIND {
    CLIENT_UNKNOWN = 0,
    CLIENT_CLI = 1,     // the shell, and PAM logins that are neither web nor NMS
    CLIENT_WEB = 2,
    CLIENT_REMOTE = 3,  // another unit's engine
    CLIENT_SNMP = 4,
    CLIENT_SNMP2 = 5,
    CLIENT_NMS = 6,
};

// Function ids: index into the server's table `dm_function`.
enum VREX_FUNC_ID {
    FID_DM_CreateInstance = 0,
    FID_DM_AddInstanceAlias = 1,
    FID_DM_ReplaceInstanceAlias = 2,
    FID_DM_RemoveInstanceAlias = 3,
    FID_DM_EntityFind = 4,
    FID_DM_DeleteEntity = 5,
    FID_DM_GetEntityInstance = 6,
    FID_DM_GetEntityName = 7,
    FID_DM_GetEntityPath = 8,
    FID_DM_GetEntityInfo = 9,
    FID_DM_GetEntityParent = 10,
    FID_DM_GetEntityFirstChild = 11,
    FID_DM_GetEntityNextChild = 12,
    FID_DM_SetParam = 13,
    FID_DM_GetParam = 14,
    FID_DM_GetParamInfo = 15,
    FID_DM_GetParamPath = 16,
    FID_DM_GetParamName = 17,
    FID_DM_GetFirstParam = 18,
    FID_DM_GetNextParam = 19,
    FID_DM_GetEntityFullName = 20,
    FID_DM_IsParamEnum = 21,
    FID_DM_ConvertIntValToStr = 22,
    FID_DM_GetParamType = 23,
    FID_DM_GetParamMinMax = 24,
    FID_DM_GetParamSize = 25,
    FID_CMD_ExecCommand = 26,
    FID_DM_GetPrivilegeLevel = 27,
    FID_CMD_GetFirstCommand = 28,
    FID_CMD_GetNextCommand = 29,
    FID_DM_GetFirstDotParam = 30,
    FID_DM_GetNextDotParam = 31,
    FID_CMD_GetCmdOption = 32,
    FID_CMD_IsCommand = 33,
    FID_DM_AuthUser = 34,
    FID_DM_GetNextVal = 35,
    FID_DM_EntityHidden = 36,
    FID_DM_CanGet = 37,
    FID_DM_CanSet = 38,
    FID_DM_GetEnv = 39,
    FID_DM_LoginUser = 40,
    FID_DM_GetParamConfirmationText = 41,
    FID_CMD_GetCommandConfirmationText = 42,
    FID_SM_GetTrap = 43,
    FID_DM_GetStrErr = 44,
    FID_DM_GetHostName = 45,
    FID_DM_Nop = 46,
    FID_DM_IntSet = 47,
    FID_DM_IntGet = 48,
    FID_DM_SetPrivilege = 49,
    FID_DM_BufferSet = 50,
    FID_sDM_PMGet = 51,
    FID_DM_PMGetIDF = 52,
    FID_DM_BufferGet = 53,
    FID_DM_HandleMultiMsg = 54,
    FID_DM_HandleMultiMsgCore = 55,
    FID_SM_GetTrapAndData = 56,
    FID_DM_SecurityLogLine = 57,
    FID_DM_SetClientIp = 58,
    FID_DM_SecurityLogEntry = 59,
    FID_DM_SetUserCred = 60,
    FID_DM_GetUserCred = 61,
    DM_FUNCTION_COUNT = 62,
};

// The request header's words. Fields past header_size are not on the wire.
struct VREX_REQ_HEADER {
    uint32_t header_size;
    uint32_t msg_id;
    uint32_t total_len;
    uint32_t param_count;
    uint32_t func_id;
    uint32_t privilege;
    uint32_t uid;
    uint32_t priority;
    uint32_t magic;
    uint32_t client_kind;
};

struct VREX_REPLY_HEADER {
    uint32_t type;
    uint32_t magic;
    uint32_t msg_id;
    uint32_t data_len;
    uint32_t result;
    uint32_t retval;  // echo flag in an input-line reply
    uint32_t dm_errno;
};

// Writes h.header_size bytes (at most 56; words past 40 are the zero reserved words).
// Returns the bytes written, or 0 when header_size is not a multiple of 4 in 4..56.
uint32_t vrex_put_req_header(uint8_t *p, const VREX_REQ_HEADER &h);

// Reads a received header of len bytes as the server does: priority 5 unless the header
// holds one (32 bytes), magic and client kind 0 unless present (36 and 40 bytes).
// Returns -1 when len is below VREX_REQ_HEADER_MIN, else 0.
int vrex_get_req_header(const uint8_t *p, uint32_t len, VREX_REQ_HEADER *h);

// Writes the 48-byte reply header (reserved words zero).
void vrex_put_reply_header(uint8_t *p, const VREX_REPLY_HEADER &h);
void vrex_get_reply_header(const uint8_t *p, VREX_REPLY_HEADER *h);

// A parameter's 3-byte head.
void vrex_put_param_head(uint8_t *p, uint8_t kind, uint16_t size);

// The older format (protocol 0) of engines that serve only "/tmp/vrex": a 20-byte request
// header of five words (total length, not rounded; parameter count; function id;
// privilege; uid) with the parameters after it as above, and a 28-byte reply header of
// seven words (type, data length, result, return value, engine error code, and two words
// the client keeps for itself, sent as zero). No header size, message id, priority, magic
// word or client kind; reply types 0 to 4; function ids up to 44.
constexpr uint32_t VREX0_REQ_HEADER_SIZE = 20;
constexpr uint32_t VREX0_REPLY_HEADER_SIZE = 28;
constexpr uint32_t VREX0_LAST_FUNC_ID = FID_DM_GetStrErr;

void vrex0_put_req_header(uint8_t *p, const VREX_REQ_HEADER &h);
// Fills the five words; the others are those a protocol-1 header lacks (as the server
// reads a short header: priority 5, magic and client kind 0).
void vrex0_get_req_header(const uint8_t *p, VREX_REQ_HEADER *h);
void vrex0_put_reply_header(uint8_t *p, const VREX_REPLY_HEADER &h);
// magic and msg_id come back zero.
void vrex0_get_reply_header(const uint8_t *p, VREX_REPLY_HEADER *h);
