/*
 * Converts the card link's message header between host-order words and 28 big-endian bytes, and
 * turns message type and status codes into texts, engine errors and yes/no marks. The lookups scan
 * or index constant tables, so no state is kept between calls and they may come in any order. Type
 * names are searched in both directions through one table, so a name and its code stay a matched
 * pair. A status is first sorted into its range, and its offset within that range then picks the
 * text.
 */
#include "PWC/pwc_wire.h"

#include "util/bytes.h"

#include <cstring>
#include <iterator>

namespace {

// The lookups hand out name itself, a string literal, so a caller may keep the pointer and must
// not free it.
struct TypeName {
    uint32_t code;
    const char *name;
};

// The codes come in blocks with gaps between them, such as 11 to 15 and 41 to 47, so this table is
// searched and not indexed. A code in a gap gets the unknown text. A new message type needs a row
// here as well as its enumerator, or it can be neither named nor found by name.
const TypeName type_names[] = {
    {0, "KEEP_ALIVE"},
    {1, "CFG_VALIDATION_START"},
    {2, "CFG_VALIDATION_STOP"},
    {3, "CFG_VALIDATION_FINISH"},
    {4, "PM_15MIN_EXPIRED"},
    {5, "PM_CURRENT_TDM_REQUEST"},
    {6, "PM_CURRENT_PW_REQUEST"},
    {7, "PM_15MIN_TDM_REPORT"},
    {8, "PM_15MIN_PW_REPORT"},
    {9, "PM_CURRENT_TDM_REPORT"},
    {10, "PM_CURRENT_PW_REPORT"},
    {16, "SET_CARD_CONFIG"},
    {17, "VALIDATE_CARD_CONFIG"},
    {18, "CARD_ALARM_REQUEST"},
    {19, "CARD_ALARM_REPORT"},
    {20, "GET_CARD_STATUS"},
    {32, "SET_TDM_PORT"},
    {33, "VALIDATE_TDM_PORT"},
    {34, "SET_TDM_PORT_LOOPBACK"},
    {35, "TDM_PORT_CLEAR_ALL_LOOPBACKS"},
    {36, "TDM_PORT_ALARM_REPORT"},
    {37, "TDM_PORT_ALARM_MONITOR_REQUEST"},
    {38, "TDM_PORT_ALARM_MONITOR_REPORT"},
    {39, "GET_TDM_PORT_STATUS"},
    {40, "GET_TDM_PORT_CAS_CODES"},
    {48, "CREATE_DS0_BUNDLE"},
    {49, "DELETE_DS0_BUNDLE"},
    {50, "VALIDATE_DS0_BUNDLE"},
    {64, "SET_ETH_PORT"},
    {65, "VALIDATE_ETH_PORT"},
    {66, "ALARMS_REQUEST_ETH_PORT"},
    {67, "GET_ETH_PORT_STATUS"},
    {68, "GET_ETH_PORT_STATISTICS"},
    {69, "ETH_PORT_ALARM_REPORT"},
    {70, "ETH_PORT_ACTUAL_RATE_REQUEST"},
    {71, "ETH_PORT_ACTUAL_RATE_REPORT"},
    {80, "CREATE_PSN_TUNNEL"},
    {81, "DELETE_PSN_TUNNEL"},
    {82, "VALIDATE_PSN_TUNNEL"},
    {83, "GET_PSN_TUNNEL_STATUS"},
    {96, "CREATE_PSN_TUNNEL_GROUP"},
    {97, "DELETE_PSN_TUNNEL_GROUP"},
    {98, "VALIDATE_PSN_TUNNEL_GROUP"},
    {99, "GET_PSN_TUNNEL_GROUP_STATISTICS"},
    {100, "GET_PSN_TUNNEL_GROUP_STATUS"},
    {101, "PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY"},
    {102, "PSN_TUNNEL_GROUP_PROTECTION_SWITCHED"},
    {112, "CREATE_PW"},
    {113, "DELETE_PW"},
    {114, "VALIDATE_PW"},
    {115, "GET_PW_STATISTICS"},
    {116, "GET_PW_STATUS"},
    {117, "PW_ALARM_REPORT"},
    {118, "PW_ALARM_MONITOR_REQUEST"},
    {119, "PW_ALARM_MONITOR_REPORT"},
    {128, "CREATE_SOAM_MD"},
    {129, "DELETE_SOAM_MD"},
    {130, "VALIDATE_SOAM_MD"},
    {131, "CREATE_SOAM_MA"},
    {132, "DELETE_SOAM_MA"},
    {133, "MODIFY_SOAM_MA"},
    {134, "VALIDATE_SOAM_MA"},
    {135, "GET_LOCAL_REMOTE_MEP"},
    {136, "GET_LOCAL_MEP_STATISTICS"},
    {137, "SEND_LINK_TRACE"},
    {138, "GET_LINK_TRACE_STATUS"},
    {139, "SEND_LOOPBACK"},
    {140, "GET_LOOPBACK_STATUS"},
    {144, "SET_CLOCK_1588_CONFIG"},
    {145, "VALIDATE_CLOCK_1588_CONFIG"},
    {146, "GET_CLOCK_1588_STATUS"},
    {147, "1588_ALARM_REQUEST"},
    {148, "1588_ALARM_REPORT"},
    {149, "1588_CMD_REQUEST"},
};

// This text has no row in the table, so giving it to PWC_msg_type_by_name yields -1.
const char *const UNKNOWN_TYPE = "UNKNOWN_MSG_TYPE";

// The card's hardware-layer texts, from PWC_STATUS_HAL_FIRST on, one code each.
const char *const hal_texts[] = {
    "HAL error: unsupported", "HAL error: HAL init failed", "HAL error: WDDI init failed",
    "HAL error: Invalid Handle", "HAL error: INvalid Ethernet Port Index", "HAL error: Invalid TDM Port Index",
    "HAL error: Invalid DS0 Bundle Index", "HAL error: Invalid PSN Tunnel Index",
    "HAL error: Invalid PSN Group Index", "HAL error: Invalid PW Index", "HAL error: Invalid MA Index",
    "HAL error: Invalid MEP Index", "HAL error: Invalid mode", "HAL error: Invalid data",
    "HAL error: Invalid pointer", "HAL error: Invalid ID", "HAL error: Invalid index", "HAL error: Set admin failed",
    "HAL error: Get stats failed", "HAL error: Clear stats failed", "HAL error: Get Line Status failed",
    "HAL error: Get Alarm Status failed", "HAL error: Mii Mgmt Read failed", "HAL error: Mii Mgmt Write failed",
    "HAL error: Port Get Failed", "HAL error: Port invalid", "HAL error: Port Create Invalid",
    "HAL error: Port Cerate failed", "HAL error: POrt destroy failed", "HAL error: Port init failed",
    "HAL error: Port Config failed", "HAL error: Device Config failed", "HAL error: Ethernet Set Duplex failed",
    "HAL error: Ethernet Set Autonegotiation failed", "HAL error: Ethernet Set Flow Control failed",
    "HAL error: Etehrnet Set Speed failed", "HAL error: Etehrnet Set MAC address failed",
    "HAL error: TDM Set Channelization failed", "HAL error: TDM Set Timing failed",
    "HAL error: TDM Set Line Type failed", "HAL error: TDM Set Line Coding failed",
    "HAL error: TDM Set Idle Code failed", "HAL error: TDM Set Loopback failed", "HAL error: TDM Set CSource failed",
    "HAL error: TDM Set LMBits failed", "HAL error: TDM Get RX Cas Codes failed",
    "HAL error: TDM Get TX Cas Codes failed", "HAL error: DS0 Bundle Get failed", "HAL error: DS0 Bundle invalid",
    "HAL error: DS0 Bundle Create Invalid", "HAL error: DS0 Bundle Create failed",
    "HAL error: DS0 Bundle Destroy Failed", "HAL error: DS0 Bundle Add Channel Failed",
    "HAL error: DS0 Bundle Remove Channel Failed", "HAL error: DS0 Bundle Get Operational Status Failed",
    "HAL error: PSN Tunnel Get failed", "HAL error: PSN Tunnel invalid", "HAL error: PSN Tunnel Create invalid",
    "HAL error: PSN Tunnel Create failed", "HAL error: PSN Tunnel Destroy failed",
    "HAL error: PSN Tunnel Modify failed", "HAL error: PSN Tunnel Type Invalid",
    "HAL error: PSN Tunnel Set MAC Address failed", "HAL error: PSN Tunnel Set VLan failed",
    "HAL error: PSN Tunnel Set Priority failed", "HAL error: PSN Tunnel Set IP Address failed",
    "HAL error: PSN Tunnel Set TOS failed", "HAL error: PSN Group Get failed", "HAL error: PSN Group invalid",
    "HAL error: PSN Group Cerate invalid", "HAL error: PSN Group Create failed",
    "HAL error: PSN Group Destroy failed", "HAL error: PSN Group Switch failed", "HAL error: PW Get failed",
    "HAL error: PW invalid", "HAL error: PW Create Invalid", "HAL error: PW Create failed",
    "HAL error: PW Destroy failed", "HAL error: PW Param invalid", "HAL error: PW Set Header failed",
    "HAL error: PW Set JitterBuffer Failed", "HAL error: PW Set Payload Failed",
    "HAL error: PW Set Destination Port failed", "HAL error: PW Set Source POrt failed",
    "HAL error: PW Set Rtp Use failed", "HAL error: PW Set Rtp Ts failed", "HAL error: PW Set Suppression failed",
    "HAL error: PW Set InSync failed", "HAL error: PW Set OutSync failed", "HAL error: PW Set Filled failed",
    "HAL error: PW Set Cas Alarm failed", "HAL error: PW Set Lops failed", "HAL error: PW Get Oper failed",
    "HAL error: MD Flow Enable failed", "HAL error: MD Flow Disable failed", "HAL error: MA Get failed",
    "HAL error: MA Invalid", "HAL error: MA Cretae invalid", "HAL error: MA Create invalid",
    "HAL error: MA No free entry", "HAL error: MA Destroy failed", "HAL error: MA MEP Add failed",
    "HAL error: MA MEP Remove failed", "HAL error: MA MEP Update failed", "HAL error: MA MEP Set Active failed",
    "HAL error: MA MEP Set Vlan failed", "HAL error: MA MEP Set Interval failed", "HAL error: MA MEP Set Rdi failed",
    "HAL error: MA MEP Ccm Tx Create failed", "HAL error: MA MEP Ccm Tx Config failed",
    "HAL error: MA MEP Ccm Tx Update failed", "HAL error: MA RMep Add failed", "HAL error: MA RMEP Remove failed",
    "HAL error: MA RMEP Set Active failed", "HAL error: MA RMEP Add Vlan failed",
    "HAL error: MA MEP Remove Vlan failed", "HAL error: MA MEP Ccm Capture failed",
    "HAL error: SOAM MAC Res Addr not resolved", "HAL error: Tdm2PsnFlowCfg failed",
    "HAL error: Tdm2PsnFlowDel failed", "HAL error: Psn2TdmFlowCfg failed", "HAL error: Psn2TdmFlowDel failed",
};
// The status conversion indexes this array after a range check alone, so the count must equal the
// number of codes: 0x17B - 0x102 + 1 = 122. The assertion catches a missing or extra text but not
// two swapped ones, so the order has to be kept by hand.
static_assert(std::size(hal_texts) == PWC_STATUS_HAL_LAST - PWC_STATUS_HAL_FIRST + 1);

// The order is that of the codes 0x1000 to 0x1007, so 0x1004 picks the fifth text. The range test
// that guards the index ends at PWC_STATUS_AGENT_VALIDATION_FAILED; a text added at the end is
// reached only when that bound moves too.
const char *const agent_texts[] = {
    "Agent error: generic (unknown) error",
    "Agent error: already exists",
    "Agent error: can't allocate or access resources",
    "Agent error: not supported",
    "Agent error: not found, or not exists",
    "Agent error: Bad (invalid) argument",
    "Agent error: resource is busy or still used",
    "Agent error: Validation operation failed",
};

// Codes that set or create something. Deletes such as 113, MODIFY_SOAM_MA (133) and the
// validations are not listed and therefore give 0.
const uint32_t set_types[] = {16, 32, 34, 48, 64, 80, 96, 112, 128, 131, 144};
// Requests and reports are listed one by one: 5 and its report 9 are both here, while 18 and 70
// are here without their reports 19 and 71. The 15-minute reports 7 and 8 are left out too.
const uint32_t periodic_types[] = {0, 5, 6, 9, 10, 18, 37, 38, 66, 70, 118, 119};

// Taking the array by reference lets the compiler deduce N, so a list can grow without a count to
// keep in step.
template <size_t N> bool listed(const uint32_t (&list)[N], uint32_t type)
{
    for (uint32_t t : list)
        if (t == type)
            return true;
    return false;
}

}  // namespace

// Word i goes to byte 4 * i, so status, the sixth word, fills bytes 20 to 23. The order of the
// list is the wire layout and must agree with the offsets in PWC_header_decode. The array
// parameter is really a pointer, so the caller has to provide all PWC_HEADER_SIZE bytes.
void PWC_header_encode(const PWC_MESSAGE_HEADER &h, uint8_t out[PWC_HEADER_SIZE])
{
    const uint32_t words[] = {h.priority, h.version, h.requestId, h.messageType, h.isReply, h.status, h.size};
    for (size_t i = 0; i < std::size(words); i++)
        be_put32(out + 4 * i, words[i]);
}

// The words are taken over unexamined. In particular size is what the sender wrote, not what
// arrived, and comparing the two is left to the caller.
void PWC_header_decode(const uint8_t in[PWC_HEADER_SIZE], PWC_MESSAGE_HEADER *h)
{
    h->priority = be_get32(in);
    h->version = be_get32(in + 4);
    h->requestId = be_get32(in + 8);
    h->messageType = be_get32(in + 12);
    h->isReply = be_get32(in + 16);
    h->status = be_get32(in + 20);
    h->size = be_get32(in + 24);
}

// The result is never null, so it can go straight into a log line.
const char *sPWC_COMMON_convert_msg_type_text(uint32_t type)
{
    for (const TypeName &t : type_names)
        if (t.code == type)
            return t.name;
    return UNKNOWN_TYPE;
}

// The result is wider than a code, so -1 cannot collide with any 32-bit value. The comparison is
// exact and minds the case: "CREATE_PW" gives 112, "create_pw" gives -1.
int64_t PWC_msg_type_by_name(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const TypeName &t : type_names)
        if (std::strcmp(t.name, name) == 0)
            return t.code;
    return -1;
}

void sPWC_COMMON_convert_status_text(uint32_t status, const char **text, int *engine_error)
{
    // These defaults stand for codes outside the ranges below, such as 0x17C or 0x1008, which is
    // why the function can always answer.
    const char *t = "Unknown error";
    int err = PWC_ERR_GENERIC;
    if (status == PWC_STATUS_OK) {
        t = "OK";
        err = 0;
    } else if (status == PWC_STATUS_GENERIC_ERROR) {
        // Only the text changes here; the engine error stays PWC_ERR_GENERIC, the same as for an
        // unknown status.
        t = "Generic error";
    } else if (status == PWC_STATUS_HAL_GENERIC) {
        t = "HAL error: Generic (unknown) error";
        err = PWC_ERR_HAL;
    } else if (status == PWC_STATUS_HAL_ROLLBACK_FAILED) {
        // A failed rollback has its own engine error, so it must be tested apart from the other
        // hardware-layer codes, which share PWC_ERR_HAL.
        t = "HAL error: Rollback failed";
        err = PWC_ERR_ROLLBACK;
    } else if (status >= PWC_STATUS_HAL_FIRST && status <= PWC_STATUS_HAL_LAST) {
        // For example 0x103 gives index 1, "HAL error: HAL init failed".
        t = hal_texts[status - PWC_STATUS_HAL_FIRST];
        err = PWC_ERR_HAL;
    } else if (status >= PWC_STATUS_AGENT_GENERIC && status <= PWC_STATUS_AGENT_VALIDATION_FAILED) {
        t = agent_texts[status - PWC_STATUS_AGENT_GENERIC];
        err = PWC_ERR_AGENT;
    }
    // Either output may be null when the caller wants just the other one.
    if (text != nullptr)
        *text = t;
    if (engine_error != nullptr)
        *engine_error = err;
}

int sPWC_COMMON_is_set_msg_type(uint32_t type) { return listed(set_types, type) ? 1 : 0; }

int sPWC_COMMON_is_periodic_msg_type(uint32_t type) { return listed(periodic_types, type) ? 1 : 0; }
