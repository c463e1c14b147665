// The card's Ethernet traffic port: its configuration parameters, mirrored into the card in one
// port record while the port is enabled; its status read from the card on demand and from the
// card's rate reports; its loss-of-carrier, link and bandwidth alarms and its LED; the 50 RMON
// and interworking counters, refreshed from the card by one statistics exchange; the show,
// clear and dump commands; and the port's MAC address and rate for the tunnels and
// pseudowires.
#include "PWC/eth_port_pwc.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

const char *const ETH_PORT_PWC = "eth-port-pwc";
const char *const FILE_NAME = "../PWC/EthPortPwc.c";
// This number is both the first word of each request the module builds and the row instance passed
// to the DM calls, so the stored values and the card's record refer to the same port.
constexpr uint32_t PORT = 1;  // the one traffic port, in every card message
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;
constexpr uint32_t OFF = 0, ON = 1, HALF_DUPLEX = 0, FULL_DUPLEX = 1;
// These are the host's numbers for the rates. They run from 0 without gaps, and rate_code,
// host_rate and rate_names depend on that order.
constexpr uint32_t RATE_10M = 0, RATE_100M = 1, RATE_1000M = 2;
constexpr uint32_t ERR_DUPLEX_RATE = 9823, ERR_BANDWIDTH = 9824;
// The sizes follow the byte layouts used below. The configuration record is six 4-byte words plus
// a 6-byte MAC address, which gives 30. The status is four words, the alarm report is one word
// plus 16 bits of flags, and the statistics request is the port and the clear flag.
constexpr uint32_t CONFIG_SIZE = 30, STATUS_SIZE = 16, ALARM_REPORT_SIZE = 6, STATS_REQUEST_SIZE = 8;
// The statistics reply is one leading word followed by 50 counters of 8 bytes, so 4 + 8 * 50 = 404
// bytes. Adding a counter changes the size of the exchange with the card as well as the table.
constexpr uint32_t COUNTERS = 50, STATS_REPLY_SIZE = 4 + 8 * COUNTERS, COUNTER_SIZE = 8;
// All three are counted in calls of ETH_PORT_PWC_compute. The first is how long values read from
// the card are reused, the other two are the periods of the requests it sends on its own.
constexpr uint32_t CACHE_TICKS = 2, ALARM_REQUEST_TICKS = 20, RATE_REQUEST_TICKS = 35;
constexpr uint32_t STATS_CLEAR = 1;
constexpr uint32_t DEBUG_CHECK = 0x40000000u;
// These alarms are masked and unmasked with the port's admin. The bandwidth alarm
// eth-port-bw-exceed-alarm is not in the list, so disabling the port leaves its mask as it was.
const char *const TRAP_ALARMS[] = {"eth-loc-alarm", "std-trap-link-up", "std-trap-link-down"};

struct ETH_PORT_PWC_USER_DATA {
    // PWC_TABLE_lock hands the user data back as a PWC_COMMON_USER_DATA pointer while this module
    // casts the same block to the whole struct, so this member has to stay first.
    PWC_COMMON_USER_DATA common;
    // Both countdowns are set to CACHE_TICKS after a successful exchange and lowered by
    // ETH_PORT_PWC_compute. The hooks and compute go through the PWC_COMMON helpers to touch them,
    // and new code should do the same.
    uint32_t get_status_remaining_time;      // the status values are fresh while non-zero
    uint32_t get_statistics_remaining_time;  // the same for the counters
};

// Reports a failed call and gives the caller a value to return as its own result. Callers that
// carry on after the report drop that value.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
// The counterpart of unexpected for a condition that did not hold, such as a report of the wrong
// size or an entity path that was not found. It also takes the name of the function to report.
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

ETH_PORT_PWC_USER_DATA *user_data_of(ENTITY_ID id)
{
    return static_cast<ETH_PORT_PWC_USER_DATA *>(DM_GetUserData(id));
}

// Reads the stored value with DO_MEM, which bypasses the get hook. The status hooks rely on this:
// reading oper-status with DO_DEF from inside its own hook would enter the hook again. The
// reported line is this helper's, so the parameter name is put into the text to tell the callers
// apart.
int read_mem(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (DM_IntGetByName(id, name, int(PORT), value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + name + ", instance, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}
// Stores a value with DO_MEM. The status parameters written this way have no set hook, and nothing
// is sent to the card.
int write_mem(ENTITY_ID id, const char *name, uint32_t value)
{
    if (DM_IntSetByName(id, name, int(PORT), value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + name + ", instance, value, DO_MEM)").c_str(), __LINE__);
    return OK;
}
int set_alarm(ENTITY_ID id, const char *name, bool raise)
{
    if (DM_AlarmSetByName(id, name, int(PORT), raise ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return unexpected((std::string("DM_AlarmSetByName(id, ") + name + ", instance, state)").c_str(), __LINE__);
    return OK;
}
// On failure *raised is left as the caller set it. Any state other than ALARM_RAISE counts as not
// raised.
int alarm_state(ENTITY_ID id, const char *name, bool *raised)
{
    int state = ALARM_CLEAR;
    if (DM_AlarmGetByName(id, name, int(PORT), &state) != OK)
        return unexpected((std::string("DM_AlarmGetByName(id, ") + name + ", instance, &state)").c_str(), __LINE__);
    *raised = state == ALARM_RAISE;
    return OK;
}
int set_led(ENTITY_ID id, int colour)
{
    if (DM_LedSetByName(id, "status-led", int(PORT), colour) != OK)
        return unexpected("DM_LedSetByName(id, STATUS_LED, instance, color)", __LINE__);
    return OK;
}

// The card's codes of the host's values, and the host's of the card's.
uint32_t duplex_code(uint32_t duplex) { return duplex == HALF_DUPLEX ? 1 : 2; }
// The card counts rates from 1, so 10M, 100M and 1000M go out as 1, 2 and 3. host_rate is the
// reverse.
uint32_t rate_code(uint32_t rate) { return rate + 1; }
// Code 1 is up; every other code reads as down.
uint32_t host_oper(uint32_t code) { return code == 1 ? 1 : 0; }
uint32_t host_duplex(uint32_t code) { return code == 1 ? HALF_DUPLEX : FULL_DUPLEX; }
// Any code other than 1 or 2 becomes 1000M, so the result is always a valid index into rate_names.
// A caller that has to tell a bad code from a real 1000M must check the range first, as
// actual_rate_handler does.
uint32_t host_rate(uint32_t code) { return code == 1 ? RATE_10M : code == 2 ? RATE_100M : RATE_1000M; }
// Takes the host's rate number, not the card's code: 1 gives 100000. Values above RATE_1000M also
// give 1000000, which is why ETH_PORT_PWC_get_port_rate_kbps checks the range before calling it.
uint32_t kbps_of(uint32_t rate) { return rate == RATE_10M ? 10000 : rate == RATE_100M ? 100000 : 1000000; }

// ---------------------------------------------------------------------------------------
// The port record

struct RecordField {
    // The parameter's name is used both to read the stored value and to recognise the one being
    // changed, so it must match the row in param_rows exactly.
    const char *param;
    // Byte position of the field's 32-bit big-endian word in the record.
    uint32_t offset;
    // Turns the host's value into the card's code just before it is written into the record.
    uint32_t (*code)(uint32_t value);
};
// The host's admin numbers are PWC_PARAM_ENABLE and PWC_PARAM_DISABLE, while the record carries 1
// for enabled and 0 for anything else.
uint32_t admin_code(uint32_t v) { return v == ENABLE ? 1 : 0; }
uint32_t on_code(uint32_t v) { return v == ON ? 1 : 0; }
// The words at 4 to 20 sit between the port number at 0 and the MAC address at 24. A new field has
// to keep clear of both, and CONFIG_SIZE has to grow with it.
const RecordField record_fields[] = {
    {"admin", 4, admin_code},   {"auto-negotiation", 8, on_code}, {"duplex", 12, duplex_code},
    {"ethernet-rate", 16, rate_code}, {"flow-control", 20, on_code},
};

// The record from the stored values; `changed` (none: no change) takes `value` in place of
// its stored one.
int get_all_entity_params(ENTITY_ID id, uint8_t record[CONFIG_SIZE], const char *changed, uint32_t value)
{
    std::memset(record, 0, CONFIG_SIZE);
    be_put32(record, PORT);
    for (const RecordField &f : record_fields) {
        uint32_t v = 0;
        // A set hook hands in the value being set, so the record is right whether or not the
        // stored copy has been updated yet. With changed null, every field comes from the stored
        // values.
        if (changed != nullptr && std::strcmp(changed, f.param) == 0)
            v = value;
        else if (read_mem(id, f.param, &v) != OK)
            return ERROR;
        // For example, a stored ethernet-rate of 2 (1000mbps) becomes code 3 and is written as the
        // bytes 00 00 00 03 at offsets 16 to 19.
        be_put32(record + f.offset, f.code(v));
    }
    // DO_DEF makes this read run MAC_ADDRESS_get, which fetches the address from the daughter
    // board. If the board cannot be read, no record is built and the configuration change fails.
    if (DM_BufferGetByName(id, "mac-address", int(PORT), 6, record + 24, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, MAC_ADDRESS, instance, 6, msg.macAddr, DO_DEF)", __LINE__);
    return OK;
}

// Builds the full record and sends it as the given message type, either to apply it or to have it
// validated. The function name is handed to the lock and unlock calls, so it should name the hook
// on whose behalf the record is sent.
int send_record(ENTITY_ID id, const char *changed, uint32_t value, uint32_t type, const char *function)
{
    // The lock covers both reading the stored values and sending them, so that two changes made at
    // once do not each send a record built while the other is under way. A null result means the
    // lock was not obtained, and there is nothing to release.
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    uint8_t record[CONFIG_SIZE];
    int rc = get_all_entity_params(id, record, changed, value);
    // A record that could not be built completely is not sent. Both outcomes go on to the unlock
    // below, so do not add a return between the lock and the unlock.
    if (rc == OK)
        rc = PWC_TABLE_send(id, int(PORT), record, sizeof record, type);
    PWC_TABLE_unlock(user_data, function, __LINE__);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Counters

struct Counter {
    // The DM parameter name. The same string is used to create the row, to store the card's value
    // and to print the counter.
    const char *name;
    const char *creator;  // the suffix of its creator's name
    const char *info;
};
// The order is part of the card's message format: entry i is stored from byte 4 + 8 * i of the
// statistics reply. For instance rx-bytes is entry 7 and comes from byte 60, and the last entry,
// tx-frames, comes from byte 396. Moving or inserting an entry would put the following values
// under the wrong names.
const Counter counters[COUNTERS] = {
    {"txrx-frames-64", "TXRX_FRAMES_64",
     "The number of good or bad frames transmitted and received that are up to 64 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-127", "TXRX_FRAMES_127",
     "The number of good or bad frames transmitted and received that are 65 to 127 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-255", "TXRX_FRAMES_255",
     "The number of good or bad frames transmitted and received that are 128 to 255 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-511", "TXRX_FRAMES_511",
     "The number of good or bad frames transmitted and received that are 256 to 511 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-1023", "TXRX_FRAMES_1023",
     "The number of good or bad frames transmitted and received that are 512 to 1023 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-1518", "TXRX_FRAMES_1518",
     "The number of good or bad frames transmitted and received that are 1024 to 1518 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"txrx-frames-1522", "TXRX_FRAMES_1522",
     "The number of good or bad frames transmitted and received that are 1519 to 1522 bytes in length inclusive (excluding framing bits but including FCS bytes)."},
    {"rx-bytes", "RX_BYTES",
     "The number of byte count of frames received with 0 to 1518 bytes, including those in bad packets, excluding framing bits but including FCS bytes."},
    {"rx-packets", "RX_PACKETS",
     "The number of received packets (including bad packets, all Unicast, Broadcast, and Multicast packets)."},
    {"rx-err-fcs", "RX_ERR_FCS",
     "The number of frames received that have a integral 64 to 1518 byte length and contain a Frame Check Sequence error."},
    {"rx-multicast", "RX_MULTICAST",
     "The number of multicast good frames of length 64 to 1518 (non VLAN) or 1522 (VLAN) bytes excluding Broadcast frames. This statistic does not take into account frames with range/length errors."},
    {"rx-broadcast", "RX_BROADCAST",
     "The number of broadcast good frames of length 64 to 1518 (non VLAN) or 1522 (VLAN) bytes excluding Broadcast frames. Note: This statistic does not take into account frames with range/length errors."},
    {"rx-mac-control", "RX_MAC_CONTROL",
     "The number of MAC Control frames received (PAUSE & Unsupported)."},
    {"rx-mac-pause", "RX_MAC_PAUSE",
     "The number of valid PAUSE MAC Control frames received."},
    {"rx-mac-unknown", "RX_MAC_UNKNOWN",
     "The number of MAC Control Frames received that contain an opcode other than a PAUSE."},
    {"rx-err-code", "RX_ERR_CODE",
     "The number of instances where a valid carrier was present and at least one invalid data symbol was detected."},
    {"rx-err-false-carrier", "RX_ERR_FALSE_CARRIER",
     "The number of false carriers detected during idle, as defined by a 1 on RX-ER and an '0xE' on RXD. The event is reported along with the statistics generated on the next received frame."},
    {"rx-undersize", "RX_UNDERSIZE",
     "The number of frames received that are less than 64 bytes in length, contain a valid FCS, and were otherwise well formed. Note: This does not look at Range Length errors."},
    {"rx-oversize", "RX_OVERSIZE",
     "The number of frames received that exceeded 1518 (non VLAN) or 1522 (VLAN) bytes in length, contain a valid FCS, and were otherwise well formed. Note: This does not look at Range Length errors."},
    {"rx-fragments", "RX_FRAGMENTS",
     "The number of frames received which are less than 64 bytes in length and contain an invalid FCS, including integral and non-integral lengths."},
    {"rx-jabber", "RX_JABBER",
     "The number of frames received which exceed 1518 (non VLAN) or 1522 (VLAN) bytes in length and contain an invalid FCS, including alignment errors."},
    {"rx-dropped", "RX_DROPPED",
     "The number of frames received that are streamed to the system but are later dropped due to lack of system resources."},
    {"tx-bytes", "TX_BYTES",
     "The number of bytes that were put on the wire including fragments of frames that were involved with collisions. This count does not include preamble/SFD or jam bytes."},
    {"tx-packets", "TX_PACKETS",
     "The number of transmitted packets (including bad packets, excessive deferred packets, excessive collision packets, late collision packets, all Unicast, Broadcast, and Multicast packets)."},
    {"tx-multicast", "TX_MULTICAST",
     "The number of Multicast valid frames transmitted (excluding Broadcast frames)."},
    {"tx-broadcast", "TX_BROADCAST",
     "The number of Broadcast frames transmitted (excluding Multicast frames)."},
    {"tx-mac-pause", "TX_MAC_PAUSE",
     "The number of valid PAUSE MAC Control frames transmitted."},
    {"tx-defer", "TX_DEFER",
     "The number of frames that were deferred upon first transmission attempt. Does not include frames involved in collisions."},
    {"tx-excess-defer", "TX_EXCESS_DEFER",
     "The number of frames aborted that were deferred for an excessive period of time (3036 byte times)."},
    {"tx-single-collision", "TX_SINGLE_COLLISION",
     "The number of frames transmitted which experienced exactly one collision during transmission."},
    {"tx-multi-collision", "TX_MULTI_COLLISION",
     "The number of frames transmitted which experienced 2-15 collisions (including any late collisions) during transmission as defined using the RETRY [3-0] field of the TX function control register."},
    {"tx-late-collision", "TX_LATE_COLLISION",
     "The number of frames transmitted that experienced a late collision during a transmission attempt. Late collisions are defined using the LCOL[50] field of the TX Function control register."},
    {"tx-excess-collision", "TX_EXCESS_COLLISION",
     "The number of frames that experienced 16 collisions during transmission and were aborted."},
    {"tx-no-collision", "TX_NO_COLLISION",
     "The number of frames transmitted that had no collision."},
    {"tx-mac-pause-honored", "TX_MAC_PAUSE_HONORED",
     "The number of times a valid PAUSE MAC Control frame was transmitted and honored."},
    {"tx-dropped", "TX_DROPPED",
     "The number of times the input PFH is asserted."},
    {"tx-jabber", "TX_JABBER",
     "The number of oversized transmitted frames with an incorrect FCS value."},
    {"tx-err-fcs", "TX_ERR_FCS",
     "The number of valid sized packets transmitted with an incorrect FCS value."},
    {"tx-control", "TX_CONTROL",
     "The number of valid size frames transmitted with a Type Field signifying a Control frame."},
    {"tx-oversize", "TX_OVERSIZE",
     "The number of oversized transmitted frames with a correct FCS value."},
    {"tx-undersize", "TX_UNDERSIZE",
     "The number of transmitted frames less then 64 bytes, with a correct FCS value."},
    {"tx-fragments", "TX_FRAGMENTS",
     "The number of transmitted frames less then 64 bytes, with an incorrect FCS value."},
    {"rx-iw-frames", "RX_IW_FRAMES",
     "The number of received Ethernet Interworking frames that were received and sent to the L3 Interworking module."},
    {"rx-err-fbp-underrun", "RX_ERR_FBP_UNDERRUN",
     "The number of received Ethernet Interworking frames which were dropped due free buffer pool (FBP) Overrun"},
    {"rx-err-nonvalid-mac", "RX_ERR_NONVALID_MAC",
     "The number of received Ethernet frames whose MAC-DA is not valid. (Unrecognized by address recognition routine in DPS)."},
    {"rx-err-mru", "RX_ERR_MRU",
     "The number of received Ethernet Interworking frames which were dropped due the Maximum Receive Unit frame size being exceeded."},
    {"rx-err-sdu", "RX_ERR_SDU",
     "The number of Ethernet frames which were closed due the maximum frame size has been exceeded"},
    {"tx-err-underrun", "TX_ERR_UNDERRUN",
     "The number of times Ethernet transmitter underun occurred."},
    {"rx-err-overrun", "RX_ERR_OVERRUN",
     "The number of received Ethernet frames which were closed (in a middle of a frame) or discarded due to a receive buffer overrun event (no available buffers)."},
    {"tx-frames", "TX_FRAMES",
     "The number of complete good frames transmitted."},
};

// Eight zero bytes into every counter, in table order.
int clear_statistics(ENTITY_ID id)
{
    const uint8_t zero[COUNTER_SIZE] = {};
    // The loop stops at the first counter that cannot be written, so after an error the later
    // counters still hold their old values.
    for (const Counter &c : counters)
        if (DM_BufferSetByName(id, c.name, int(PORT), COUNTER_SIZE, zero, DO_MEM) != OK)
            return unexpected("DM_BufferSetByName(id, param_name, instance, sizeof(zero), zero, DO_MEM)", __LINE__);
    return OK;
}

// One exchange with the card: read the counters into their copies (clear 0), unless they are
// fresh, or have the card clear them and zero the copies (clear 1).
int get_statistics(ENTITY_ID id, uint32_t clear)
{
    ETH_PORT_PWC_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // Fresh copies satisfy a read but not a clear, which has to reach the card each time. This is
    // what lets a listing of all the counters, which runs the get hook once per counter, be served
    // by one exchange while the countdown lasts.
    if (clear == 0 && PWC_COMMON_load(u->get_statistics_remaining_time) != 0)
        return OK;
    // The request is two big-endian words, the port and the clear flag. The same message type
    // serves both reading and clearing.
    uint8_t request[STATS_REQUEST_SIZE];
    be_put32(request, PORT);
    be_put32(request + 4, clear);
    uint8_t reply[STATS_REPLY_SIZE] = {};
    uint32_t status = 0;
    // Two results come back. The return value says whether the exchange itself worked, and status
    // is the card's own verdict on the request. The reply is used after both are good.
    if (PWC_COMMON_send_packet_and_wait(id, request, sizeof request, PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS, reply,
                                        sizeof reply, &status, PWC_REQUEST_POOL_GET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), "
                          "PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS, &reply, sizeof(reply), &status, PWC_REQUEST_POOL_GET)",
                          __LINE__);
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, int(PORT), status, PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS);
        return ERROR;
    }
    // The countdown is armed after a clear too, so reads in the next ticks show the zeroed copies
    // without asking the card again.
    PWC_COMMON_store(u->get_statistics_remaining_time, CACHE_TICKS);
    // After a clear the counters in the reply are not used; the copies are set to zero to match
    // what the card was asked to do.
    if (clear == STATS_CLEAR)
        return clear_statistics(id);
    // The card's 8 bytes are stored as they came, big-endian and without conversion.
    // counter_viewer does the conversion when the value is shown.
    for (uint32_t i = 0; i < COUNTERS; i++)
        if (DM_BufferSetByName(id, counters[i].name, int(PORT), COUNTER_SIZE, reply + 4 + COUNTER_SIZE * i, DO_MEM) !=
            OK)
            return unexpected("DM_BufferSetByName(id, param_name, instance, COUNTER_SIZE, counter, DO_MEM)", __LINE__);
    return OK;
}

// The get hook of every counter: an enabled port's copies refreshed first; the copy of the
// counter being read, whatever the port's state.
int stats_param_get(ENTITY_ID id, int instance, int len, void *dst)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // A disabled port is not asked: its copies were zeroed by admin_after_effects and can be read
    // even when the card is not ready. For an enabled port an unready card makes the read fail
    // with PWC_ERR_NOT_READY instead of showing old counts.
    if (admin == ENABLE) {
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
        if (get_statistics(id, 0) != OK)
            return ERROR;
    }
    // All the counters share this hook through counter_desc, so the name of the parameter being
    // read has to be asked for at run time.
    char name[MAX_NAME_LEN + 1] = "";
    if (DM_GetCurrentParam(name, sizeof name) != OK) {
        unexpected("DM_GetCurrentParam(param_name, sizeof(param_name))", __LINE__);
        return OK;
    }
    uint8_t value[COUNTER_SIZE] = {};
    // DO_MEM is needed here. A DO_DEF read of the same counter would call this hook again.
    if (DM_BufferGetByName(id, name, instance, sizeof value, value, DO_MEM) != OK) {
        unexpected("DM_BufferGetByName(id, param_name, instance, len, data, DO_MEM)", __LINE__);
        return OK;
    }
    // At most 8 bytes are written, and fewer when the caller's buffer is shorter. A short buffer
    // gets the high-order bytes, as the value is big-endian.
    std::memcpy(dst, value, std::min<size_t>(size_t(len), sizeof value));
    return OK;
}

// The copies hold the card's big-endian bytes: shown as one unsigned count.
int counter_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // Conversion works in one direction, from stored bytes to text. Parsing text into a counter is
    // refused, as is an empty output buffer.
    if (dir == TO_INT || text == nullptr || value == nullptr || len <= 0)
        return ERROR;
    // The eight bytes are read most significant first, so 00 00 00 00 00 00 01 00 is shown as 256.
    // The text is cut to len and terminated.
    std::snprintf(text, size_t(len), "%" PRIu64, be_get64(static_cast<const uint8_t *>(value)));
    return OK;
}

// Prints every counter in table order, one per line. The first one that cannot be read ends the
// listing with an error, after the lines already printed.
int SHOW_RMON_COUNTERS_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    for (const Counter &c : counters) {
        // The largest 64-bit count has 20 decimal digits, so 21 bytes hold it with its terminator.
        // The column width of 20 below matches.
        char text[21] = "";
        // DO_DEF runs stats_param_get, so the first read of an enabled port can trigger the
        // exchange with the card and the following ones use the fresh copies.
        if (DM_GetParamByName(id, c.name, 0, sizeof text, text, DO_DEF) != OK)
            return unexpected("DM_GetParamByName(id, param_name, 0, sizeof(value), value, DO_DEF)", __LINE__);
        CMD_printf("%-20s %20s\n", c.name, text);
    }
    return OK;
}

int CLEAR_RMON_STATISTICS_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // Clearing a disabled port succeeds without doing anything, because its copies were already
    // zeroed when it was disabled.
    if (admin != ENABLE)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    // The clear is done on the card first, and the copies are zeroed once the card has accepted
    // it. If the card refuses, the old counts stay visible.
    if (get_statistics(id, STATS_CLEAR) != OK)
        return unexpected("sETH_PORT_PWC_get_statistics(id, instance, PWC_STATS_CLEAR)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Status

int store_status(ENTITY_ID id, const uint8_t *status)
{
    // The words at 4, 8 and 12 are the operational state, the duplex and the rate, in the card's
    // codes; the first word is not looked at. The status reply and the card's own rate report
    // share this layout, so both end up here. A failed write skips the ones after it.
    if (write_mem(id, "oper-status", host_oper(be_get32(status + 4))) != OK ||
        write_mem(id, "actual-duplex", host_duplex(be_get32(status + 8))) != OK ||
        write_mem(id, "actual-ethernet-rate", host_rate(be_get32(status + 12))) != OK)
        return ERROR;
    return OK;
}

// The status values fresh from the card, unless the port is disabled or they are fresh.
int get_statuses(ENTITY_ID id)
{
    ETH_PORT_PWC_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // Nothing is fetched in these cases and the result is still OK, so callers go on to read
    // whatever was stored last.
    if (admin != ENABLE || PWC_COMMON_load(u->get_status_remaining_time) != 0)
        return OK;
    uint8_t request[4];
    be_put32(request, PORT);
    uint8_t reply[STATUS_SIZE] = {};
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, request, sizeof request, PWC_MSG_TYPE_GET_ETH_PORT_STATUS, reply,
                                        sizeof reply, &status, PWC_REQUEST_POOL_GET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &port, sizeof(port), PWC_MSG_TYPE_GET_ETH_PORT_STATUS, "
                          "&reply, sizeof(reply), &status, PWC_REQUEST_POOL_GET)",
                          __LINE__);
    // The card answered but refused. The stored values and the countdown are left alone, so the
    // next read tries again.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, int(PORT), status, PWC_MSG_TYPE_GET_ETH_PORT_STATUS);
        return ERROR;
    }
    // One exchange brings all three status values, so reading oper-status also makes actual-duplex
    // and actual-ethernet-rate fresh for the next ticks.
    PWC_COMMON_store(u->get_status_remaining_time, CACHE_TICKS);
    return store_status(id, reply);
}

// The common body of the three status hooks: refresh if needed, then return the stored value of
// the one asked for.
int status_get(ENTITY_ID id, uint32_t *value, const char *name)
{
    DM_CHECK(value == NULL, ERROR);
    // This test comes before the freshness and admin tests in get_statuses, so with the card not
    // ready even a recently fetched value is refused.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statuses(id) != OK)
        return ERROR;
    // A failed read has already been reported by read_mem, and the caller is given 0.
    if (read_mem(id, name, value) != OK)
        *value = 0;
    return OK;
}

int OPER_STATUS_get(ENTITY_ID id, int, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // A disabled port is down by definition, so this answer does not depend on the card being
    // ready. The duplex and rate hooks have no such shortcut: for a disabled port they need a
    // ready card and then return the values stored last.
    if (admin != ENABLE) {
        *value = 0;
        return OK;
    }
    return status_get(id, value, "oper-status");
}
int ACTUAL_DUPLEX_get(ENTITY_ID id, int, uint32_t *value) { return status_get(id, value, "actual-duplex"); }
int ACTUAL_ETHERNET_RATE_get(ENTITY_ID id, int, uint32_t *value)
{
    return status_get(id, value, "actual-ethernet-rate");
}

// The daughter board's address is the port's.
int MAC_ADDRESS_get(ENTITY_ID, int, int len, void *dst)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    // The board is looked up on each read and nothing is cached here. The record, the
    // configuration listing and ETH_PORT_PWC_get_port_mac_addr all get the address through this
    // hook.
    ENTITY_ID board = 0;
    if (DM_EntityFind("/platform/daughter-board", &board) != OK)
        return unexpected("DM_EntityFind(DAUGHTER_BOARD_PATH, &db_id)", __LINE__);
    uint8_t mac[6] = {};
    if (DM_BufferGetByName(board, "mac", 0, sizeof mac, mac, DO_MEM) != OK)
        return unexpected("DM_BufferGetByName(db_id, MAC, 0, 6, mac, DO_MEM)", __LINE__);
    // Copies at most the 6 bytes of the address, or fewer if the caller asked for fewer. The rest
    // of a longer buffer is not touched.
    std::memcpy(dst, mac, std::min<size_t>(size_t(len), sizeof mac));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Set and test hooks

// A configuration change of an enabled port goes to the card in the whole record.
int config_set(ENTITY_ID id, const char *param, uint32_t value, const char *function)
{
    bool send = false;
    // The shared gate decides whether this set may go to the card now. An OK result with send
    // still false ends the hook successfully without a message, and the new value is accepted.
    if (PWC_TABLE_set_hook_gate(id, &send) != OK)
        return ERROR;
    if (!send)
        return OK;
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    if (admin != ENABLE)
        return OK;  // stored; it reaches the card with the port's enable
    // The card has no message for a single parameter here, so the record carries the new value
    // together with the stored values of the others. An error from the card is returned to the
    // caller that tried to set the parameter.
    return send_record(id, param, value, PWC_MSG_TYPE_SET_ETH_PORT, function);
}

int AUTO_NEGOTIATION_set(ENTITY_ID id, int, uint32_t value)
{
    return config_set(id, "auto-negotiation", value, "ETH_PORT_PWC_AUTO_NEGOTIATION_set");
}
int DUPLEX_set(ENTITY_ID id, int, uint32_t value) { return config_set(id, "duplex", value, "ETH_PORT_PWC_DUPLEX_set"); }
int ETHERNET_RATE_set(ENTITY_ID id, int, uint32_t value)
{
    return config_set(id, "ethernet-rate", value, "ETH_PORT_PWC_ETHERNET_RATE_set");
}
int FLOW_CONTROL_set(ENTITY_ID id, int, uint32_t value)
{
    return config_set(id, "flow-control", value, "ETH_PORT_PWC_FLOW_CONTROL_set");
}

int mask_alarms(ENTITY_ID id, int mode)
{
    for (const char *name : TRAP_ALARMS)
        if (DM_AlarmMaskByName(id, name, int(PORT), mode) != OK)
            return unexpected((std::string("DM_AlarmMaskByName(id, ") + name + ", instance, mode)").c_str(), __LINE__);
    return OK;
}

// The card took the port's admin: the port's alarms, LED, counters and the interrupt of its
// PHY follow it.
int admin_after_effects(ENTITY_ID id, uint32_t value)
{
    // The value is compared with DISABLE alone, so any other value is treated as an enable.
    if (value == DISABLE) {
        if (mask_alarms(id, FORCE_MASK) != OK || set_led(id, COLOR_GRAY) != OK || clear_statistics(id) != OK)
            return ERROR;
        // The interrupt is masked before its status bit is cleared, so a loss of carrier on the
        // port being switched off does not call for service after the clear.
        if (PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, 1) != OK)
            return unexpected("PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, TRUE)", __LINE__);
        if (PWC_irq_fpgastatus_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, 0) != OK)
            return unexpected("PWC_irq_fpgastatus_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, FALSE)", __LINE__);
        return OK;
    }
    if (mask_alarms(id, FORCE_UNMASK) != OK || set_led(id, COLOR_GREEN) != OK)
        return ERROR;
    // Here the order is the reverse of the disable path: the old status bit is cleared while the
    // interrupt is still masked. Unmasking first could deliver a loss of carrier left over from
    // before the enable.
    if (PWC_irq_fpgastatus_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, 0) != OK)
        return unexpected("PWC_irq_fpgastatus_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, FALSE)", __LINE__);
    if (PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, 0) != OK)
        return unexpected("PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, FALSE)", __LINE__);
    return OK;
}

// Unlike config_set this sends whatever the stored admin is, because both directions of the change
// have to reach the card. It is also the one place where a record with admin 0 goes out, as
// send_config_to_card skips a disabled port.
int ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    bool send = false;
    if (PWC_TABLE_set_hook_gate(id, &send) != OK)
        return ERROR;
    // When nothing is to be sent, the alarms, the LED, the counters and the interrupt are left
    // alone too.
    if (!send)
        return OK;
    if (send_record(id, "admin", value, PWC_MSG_TYPE_SET_ETH_PORT, "ETH_PORT_PWC_ADMIN_set") != OK)
        return ERROR;
    // The effects follow only once the card has accepted the record. If one of them fails, the set
    // reports an error although the card already has the new admin.
    return admin_after_effects(id, value);
}

// Whether the active pseudowires fit a port of the rate; a failed check does not.
bool bandwidth_fits(uint32_t rate)
{
    uint32_t fits = 0;
    // The rate is passed in kbps, so RATE_100M asks whether the active services fit into 100000. A
    // failed query counts as not fitting, which makes the test hooks refuse the change and the
    // rate report raise the alarm.
    if (PWS_check_used_bandwidth(nullptr, kbps_of(rate), &fits) != OK) {
        unexpected("PWS_check_used_bandwidth(NULL, rate_kbps, &ok)", __LINE__);
        return false;
    }
    return fits == 1;
}

// Logs which hook refused the change and returns the result for ERR_BANDWIDTH. The test hooks
// return it as it is, which stops the change.
int refuse_bandwidth(ENTITY_ID id, const char *hook)
{
    DM_LogMsg(id, DEBUG_CHECK, "%s failed for port %d: bandwidth used by active PW services exceeds the new port rate.\n",
              hook, int(PORT));
    return PWC_TABLE_refuse(ERR_BANDWIDTH);
}

int DUPLEX_test(ENTITY_ID id, int, uint32_t value)
{
    // Half duplex cannot be combined with 1000M. This hook and ETHERNET_RATE_test each check the
    // new value against the stored other one, so the order of changes matters: from 1000mbps and
    // full duplex, the rate has to be lowered before half duplex is accepted.
    if (value == FULL_DUPLEX)
        return OK;
    uint32_t rate = RATE_1000M;
    if (read_mem(id, "ethernet-rate", &rate) != OK)
        return ERROR;
    if (rate != RATE_1000M)
        return OK;
    DM_LogMsg(id, DEBUG_CHECK, "%s failed for port %d: new %s=%d, %s=%d\n", "ETH_PORT_PWC_DUPLEX_test", int(PORT),
              "duplex", int(value), "ethernet-rate", int(rate));
    return PWC_TABLE_refuse(ERR_DUPLEX_RATE);
}

int ETHERNET_RATE_test(ENTITY_ID id, int, uint32_t value)
{
    // The highest rate is tested for duplex alone. It leaves the services the most room, so their
    // bandwidth is not checked.
    if (value == RATE_1000M) {
        uint32_t duplex = FULL_DUPLEX;
        if (read_mem(id, "duplex", &duplex) != OK)
            return ERROR;
        if (duplex != HALF_DUPLEX)
            return OK;
        DM_LogMsg(id, DEBUG_CHECK, "%s failed for port %d: %s=%d, new %s=%d\n", "ETH_PORT_PWC_ETHERNET_RATE_test",
                  int(PORT), "duplex", int(duplex), "ethernet-rate", int(value));
        return PWC_TABLE_refuse(ERR_DUPLEX_RATE);
    }
    uint32_t negotiation = ON;
    if (read_mem(id, "auto-negotiation", &negotiation) != OK)
        return ERROR;
    // With auto-negotiation on, the configured rate is not the one the port is reckoned at, since
    // ETH_PORT_PWC_get_port_rate_kbps then uses the actual rate. With it off, a change to 10mbps
    // is accepted if the active services fit into 10000 kbps.
    if (negotiation == ON || bandwidth_fits(value))
        return OK;
    return refuse_bandwidth(id, "ETH_PORT_PWC_ETHERNET_RATE_test");
}

int AUTO_NEGOTIATION_test(ENTITY_ID id, int, uint32_t value)
{
    if (value == ON)
        return OK;
    uint32_t rate = RATE_1000M;
    if (read_mem(id, "ethernet-rate", &rate) != OK)
        return ERROR;
    // Switching negotiation off makes the configured rate the one that counts, so a lower rate
    // accepted unchecked while it was on is checked now. For example, with 100mbps stored the
    // services must fit into 100000 kbps. The highest rate passes unchecked, as in
    // ETHERNET_RATE_test.
    if (rate == RATE_1000M || bandwidth_fits(rate))
        return OK;
    return refuse_bandwidth(id, "ETH_PORT_PWC_AUTO_NEGOTIATION_test");
}

// ---------------------------------------------------------------------------------------
// The card's reports

int alarms_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The size must match exactly before the payload is read. The flags lie in bytes 4 and 5, the
    // last two of the report.
    if (header.size != ALARM_REPORT_SIZE)
        return check_line("header->size != sizeof(PWC_ETH_PORT_ALARM_REPORT_MESSAGE)", "sETH_PORT_PWC_alarms_handler",
                          __LINE__);
    uint32_t bits = be_get16(payload + 4);
    // Bit 0 is loss of carrier and bit 1 is link down. The value 0x0000 therefore means link up
    // with carrier, and 0x0003 means both faults.
    bool loc = (bits & 0x1) != 0, link_down = (bits & 0x2) != 0;
    bool loc_raised = false;
    uint32_t admin = DISABLE;
    // Both values are read before anything is changed, so a failure here leaves the alarms and the
    // LED as they were.
    if (alarm_state(id, "eth-loc-alarm", &loc_raised) != OK || read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // For a disabled port a report changes no alarm and no LED. Loss of carrier or link up is
    // unexpected then and gets logged; a plain link down passes in silence.
    if (admin != ENABLE) {
        if (loc)
            log_err("PWC Eth Port: LOC Alarm reported on the disabled traffic port\n");
        if (!link_down)
            log_err("PWC Eth Port: Link Up reported on the disabled traffic port\n");
        return OK;
    }
    // The loss-of-carrier alarm is touched when its state differs from the report. The two link
    // traps below are set on every report, to opposite states.
    if (loc != loc_raised && set_alarm(id, "eth-loc-alarm", loc) != OK)
        return ERROR;
    if (set_alarm(id, "std-trap-link-up", !link_down) != OK || set_alarm(id, "std-trap-link-down", link_down) != OK)
        return ERROR;
    // The colour depends on the link bit alone; loss of carrier without link down leaves the LED
    // green.
    return set_led(id, link_down ? COLOR_GRAY : COLOR_GREEN);
}

int actual_rate_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The report has the same size and layout as a status reply, which is why store_status can
    // take its payload at the end.
    if (header.size != STATUS_SIZE)
        return check_line("header->size != sizeof(PWC_ETH_PORT_STATUS_REPLY_MESSAGE)", "sETH_PORT_PWC_actual_rate_handler",
                          __LINE__);
    uint32_t code = be_get32(payload + 12);
    // The range is checked here because host_rate would turn an unknown code into 1000M, and the
    // bandwidth would then be judged against the wrong rate. A bad report changes neither the
    // alarm nor the stored status.
    if (code < 1 || code > 3) {
        PWC_COMMON_entity_log(id, "\"Bad ethRate_actual %d obtained for port rate calculation\"", int(code));
        return ERROR;
    }
    bool exceeded = false;
    if (alarm_state(id, "eth-port-bw-exceed-alarm", &exceeded) != OK)
        return ERROR;
    // The services are checked against the rate the port really runs at, not the configured one.
    // Code 2, for example, becomes RATE_100M and a limit of 100000 kbps.
    bool fits = bandwidth_fits(host_rate(code));
    if (fits && exceeded && set_alarm(id, "eth-port-bw-exceed-alarm", false) != OK)
        return ERROR;
    // The alarm is raised, and the log entry written, when the services first stop fitting.
    // Repeated reports of the same condition add nothing.
    if (!fits && !exceeded) {
        PWC_COMMON_entity_log(id, "\"BW Used by active PW services exceeds Eth port rate\"");
        if (set_alarm(id, "eth-port-bw-exceed-alarm", true) != OK)
            return ERROR;
    }
    // The report also updates the stored status, but does not start the freshness countdown, so
    // the next read through a status hook may still ask the card.
    return store_status(id, payload);
}

// ---------------------------------------------------------------------------------------
// Commands

int SHOW_PORT_CONFIG_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // One width for each column of the header line, in the same order. COLUMNS is derived from
    // this array, so a new column needs a width, a header title and a value in the loop below.
    static const int widths[] = {8, 8, 12, 12, 9, 8, 20};
    constexpr int COLUMNS = int(std::size(widths));
    CMD_PrintFormatArray(COLUMNS, "Port|Admin|Auto Negotiation|Duplex|Ethernet Rate|Flow Control|MAC Address", '|', 1,
                         widths);
    PWC_COMMON_print_table_header_separator(COLUMNS, widths);
    std::string row = "traffic";
    // The order must match the header titles, because the row is put together by position. A
    // typical row starts "traffic|enable|on|full-duplex|1000mbps|off|" and ends with the address.
    for (const char *name : {"admin", "auto-negotiation", "duplex", "ethernet-rate", "flow-control", "mac-address"}) {
        char text[65] = "";
        // The address is the daughter board's, read through its hook; the rest as stored.
        uint32_t flags = std::strcmp(name, "mac-address") == 0 ? DO_DEF : DO_MEM;
        if (DM_GetParamByName(id, name, int(PORT), sizeof text, text, flags) != OK)
            return unexpected("DM_GetParamByName(id, param_name, instance, sizeof(value), value, DO_MEM)", __LINE__);
        row += '|';
        row += text;
    }
    // Caps the line passed to the formatter. The present row stays below this: 7 characters of
    // "traffic" plus six values of at most 64 with their separators make 397.
    if (row.size() > 499)
        row.resize(499);
    CMD_PrintFormatArray(COLUMNS, row.c_str(), '|', 1, widths);
    return OK;
}

int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    ETH_PORT_PWC_USER_DATA *u = user_data_of(id);
    if (u == nullptr)
        return ERROR;
    // The numbers are the ticks left before a read goes to the card again; 0 means the next read
    // of an enabled port does so.
    CMD_printf("get_status_remaining_time    : %d\n", int(PWC_COMMON_load(u->get_status_remaining_time)));
    CMD_printf("get_statistics_remaining_time: %d\n", int(PWC_COMMON_load(u->get_statistics_remaining_time)));
    return OK;
}

// ---------------------------------------------------------------------------------------
// The entity

int send_config_to_card(ENTITY_ID id, int is_validation)
{
    const char *function = "sETH_PORT_PWC_send_config_to_card";
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s started\n", function);
    uint32_t admin = DISABLE;
    if (read_mem(id, "admin", &admin) != OK)
        return ERROR;
    // The same record goes out as a validation or as a setting, depending on the flag. No value is
    // replaced, so it consists of the stored values. A disabled port sends nothing and counts as
    // success.
    if (admin == ENABLE &&
        send_record(id, nullptr, 0, is_validation ? PWC_MSG_TYPE_VALIDATE_ETH_PORT : PWC_MSG_TYPE_SET_ETH_PORT,
                    function) != OK)
        return ERROR;
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s complete\n", function);
    return OK;
}

// Tells the shared PWC_TABLE code how to handle this entity: its name, its module, where its id is
// kept in the entity tree, how to send its configuration and how large its user data is.
const PWC_TABLE_DEF entity_def = {ETH_PORT_PWC, FILE_NAME, PWC_MODULE_ETH_PORT, &PWC_ENTITY_TREE::eth_port_id,
                                  send_config_to_card, sizeof(ETH_PORT_PWC_USER_DATA)};

int ETH_PORT_PWC_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, entity_def, &inhibited) != OK)
        return ERROR;
    // An inhibited entity is a normal outcome, not an error. The LED and the final step of
    // initialisation are skipped.
    if (inhibited)
        return OK;
    // On a warm start the LED of an enabled port is set to green from the stored admin, without
    // going through ADMIN_set. Later alarm reports correct it if the link is down.
    if (GLOBAL_IsWarmStart() == 1) {
        uint32_t admin = DISABLE;
        if (read_mem(id, "admin", &admin) != OK || (admin == ENABLE && set_led(id, COLOR_GREEN) != OK))
            return ERROR;
    }
    return PWC_TABLE_init_done(id, entity_def);
}

int ETH_PORT_PWC_compute(ENTITY_ID id)
{
    ETH_PORT_PWC_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // Relaxed ordering is enough, as the count serves just to time the two requests below and
    // protects no other data.
    uint32_t ticks = __atomic_add_fetch(&u->common.compute_ticks, 1, __ATOMIC_RELAXED);
    // The countdowns run before the card is tested, so cached values also grow old while the card
    // is not ready.
    for (uint32_t *countdown : {&u->get_status_remaining_time, &u->get_statistics_remaining_time}) {
        PWC_COMMON_count_down(countdown);
    }
    if (PWC_TABLE_card_ready() != 1)
        return OK;
    // Asks the card for an alarm report every 20 ticks while the port is enabled. The call does
    // not wait: the answer arrives later as a report and goes through on_frame to alarms_handler.
    // The result is not checked, and the next period asks again.
    if (ticks % ALARM_REQUEST_TICKS == 0) {
        uint32_t admin = DISABLE;
        if (read_mem(id, "admin", &admin) != OK)
            return ERROR;
        if (admin == ENABLE)
            PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_ALARMS_REQUEST_ETH_PORT, PWC_MSG_PRIORITY_LOW);
    }
    // The rate is asked for every 35 ticks whether or not the port is enabled. Every 140 ticks
    // both requests go out in the same call.
    if (ticks % RATE_REQUEST_TICKS == 0)
        PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REQUEST,
                                           PWC_MSG_PRIORITY_LOW);
    return OK;
}

int on_frame(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    uint32_t type = 0;
    // If this fails, the matching end call is not made. Once it has succeeded, every path below
    // must reach PWC_COMMON_end_receive_handler, which is why the cases set rc instead of
    // returning.
    if (PWC_COMMON_begin_receive_handler(id, comm, &type) != OK)
        return ERROR;
    int rc = OK;
    switch (type) {
    // These four types are replies to requests that this module sent, and they go to the shared
    // response handler. The report types below are handled here.
    case PWC_MSG_TYPE_SET_ETH_PORT:
    case PWC_MSG_TYPE_VALIDATE_ETH_PORT:
    case PWC_MSG_TYPE_GET_ETH_PORT_STATUS:
    case PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS: rc = PWC_COMMON_response_handler(id, comm); break;
    case PWC_MSG_TYPE_ETH_PORT_ALARM_REPORT: rc = alarms_handler(id, comm); break;
    case PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REPORT: rc = actual_rate_handler(id, comm); break;
    default:
        log_err("ETH_PORT_PWC_Notification: invalid PWC message type (0x%x) received.", type);
        rc = ERROR;
        break;
    }
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

int ETH_PORT_PWC_Notification(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_SYNC)
        return OK;  // a waiter's marker that the queue got this far
    // A notification of another kind is logged and otherwise ignored, while a communication
    // notification with the wrong cookie is an error.
    if (type != NOTIFY_COMM) {
        PWC_COMMON_entity_log(id, "\"Notifications: invalid notification type %d received.\"", type);
        return OK;
    }
    if (cookie != COM_DATA_IND) {
        PWC_COMMON_entity_log(id, "\"Notifications: invalid cookie %d received.\"", int(cookie));
        return ERROR;
    }
    // The data pointer is cast after the type and the cookie have both been checked, since its
    // meaning depends on them.
    return on_frame(id, static_cast<COM_NOTIFY_DATA *>(data));
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const enable_names[] = {"enable", "disable"};
// In this and the following arrays the position of a name is the stored value, so the order must
// agree with the constants at the top: OFF is 0, HALF_DUPLEX is 0, RATE_10M is 0.
const char *const off_on_names[] = {"off", "on"};
const char *const duplex_names[] = {"half-duplex", "full-duplex"};
const char *const rate_names[] = {"10mbps", "100mbps", "1000mbps"};
const char *const oper_names[] = {"down", "up"};
// Passes the number of names and the array together, so the count follows the array when a name is
// added.
#define NAMES(t) int32_t(std::size(t)), t
// There is a set hook but no test hook, so an admin change is not checked beforehand; a refusal
// can come from the card when ADMIN_set sends the record.
const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, nullptr, ENABLE, ENABLE, 0, 0, NAMES(enable_names), 0, nullptr};
const DM_INT_DESC negotiation_desc = {AUTO_NEGOTIATION_set, nullptr, AUTO_NEGOTIATION_test, ON, 0, 0, 0,
                                      NAMES(off_on_names), 0, nullptr};
// The defaults of duplex and rate are full duplex and 1000mbps, a pair that both test hooks
// accept.
const DM_INT_DESC duplex_desc = {DUPLEX_set, nullptr, DUPLEX_test, FULL_DUPLEX, 0, 0, 0, NAMES(duplex_names), 0,
                                 nullptr};
const DM_INT_DESC rate_desc = {ETHERNET_RATE_set, nullptr, ETHERNET_RATE_test, RATE_1000M, 0, 0, 0, NAMES(rate_names),
                               0, nullptr};
const DM_INT_DESC flow_desc = {FLOW_CONTROL_set, nullptr, nullptr, OFF, 0, 0, 0, NAMES(off_on_names), 0, nullptr};
// The status descriptors have a get hook and no set or test hook, because their values come from
// the card.
const DM_INT_DESC oper_desc = {nullptr, OPER_STATUS_get, nullptr, 0, 0, 0, 0, NAMES(oper_names), 0, nullptr};
const DM_INT_DESC actual_duplex_desc = {nullptr, ACTUAL_DUPLEX_get, nullptr, FULL_DUPLEX, 0, 0, 0, NAMES(duplex_names),
                                        0, nullptr};
const DM_INT_DESC actual_rate_desc = {nullptr, ACTUAL_ETHERNET_RATE_get, nullptr, RATE_100M, 0, 0, 0,
                                      NAMES(rate_names), 0, nullptr};
#undef NAMES
const uint8_t no_mac[6] = {};
const DM_BUFFER_DESC mac_desc = {6, nullptr, MAC_ADDRESS_get, nullptr, no_mac, 0, nullptr};
const uint8_t no_count[COUNTER_SIZE] = {};
// Shared by all the counters. This works because stats_param_get finds out by itself which counter
// is being read.
const DM_BUFFER_DESC counter_desc = {int32_t(COUNTER_SIZE), nullptr, stats_param_get, nullptr, no_count, 0, nullptr};

constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;
struct ParamRow {
    MK_PARAM row;
    // The suffix used in the log message when the row cannot be created; it plays no part in the
    // parameter itself.
    const char *creator;
};
// The five settings are persistent and open to operators. The address and the status values are
// read-only and obtained through their get hooks. The names must match the literals used by the
// hooks, by record_fields and by the show command.
const ParamRow param_rows[] = {
    {MK_Int("admin", "Admin status of the Ethernet traffic port", P, OPERATOR_LVL, &admin_desc), "ADMIN"},
    {MK_Int("auto-negotiation", "Auto negotiation of the Ethernet traffic port", P, OPERATOR_LVL, &negotiation_desc),
     "AUTO_NEGOTIATION"},
    {MK_Int("duplex", "Half/Full duplex of the Ethernet traffic port", P, OPERATOR_LVL, &duplex_desc), "DUPLEX"},
    {MK_Int("ethernet-rate", "Line rate (Mbps) of the Ethernet traffic port", P, OPERATOR_LVL, &rate_desc),
     "ETHERNET_RATE"},
    {MK_Int("flow-control", "Flow control mode of the Ethernet traffic port", P, OPERATOR_LVL, &flow_desc),
     "FLOW_CONTROL"},
    {MK_Viewer(MK_Buffer("mac-address", "MAC Address of the Ethernet traffic port", H, RO_LVL, &mac_desc),
               PWC_COMMON_mac_addr_viewer),
     "MAC_ADDRESS"},
    {MK_Int("oper-status", "Operational status of the Ethernet traffic port", H, RO_LVL, &oper_desc), "OPER_STATUS"},
    {MK_Int("actual-duplex", "Actual duplex of the Ethernet traffic port", H, RO_LVL, &actual_duplex_desc),
     "ACTUAL_DUPLEX"},
    {MK_Int("actual-ethernet-rate", "Actual line rate (Mbps) of the Ethernet traffic port", H, RO_LVL,
            &actual_rate_desc),
     "ACTUAL_ETHERNET_RATE"},
};

const DM_ALARM_DESC alarm_desc = {};
const DM_ALARM_DESC trap_desc = {nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0x15,
                                 nullptr};
const struct {
    MK_ALARM row;
    const char *creator;
} alarm_rows[] = {
    {MK_Alarm("eth-loc-alarm", &alarm_desc), "LOC_ALARM"},
    {MK_Alarm("eth-port-bw-exceed-alarm", &alarm_desc), "PORT_BW_EXCEED_ALARM"},
    {MK_Alarm("std-trap-link-up", &trap_desc), "STD_TRAP_LINK_UP"},
    {MK_Alarm("std-trap-link-down", &trap_desc), "STD_TRAP_LINK_DOWN"},
};
const MK_PARAM led_rows[] = {MK_Led("status-led", "Status LED", RO_LVL, nullptr)};

const MK_COMMAND command_rows[] = {
    {"show-port-config", "Show the Ethernet traffic port configuration", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_PORT_CONFIG_cmd, nullptr},
    {"show-rmon-counters", "Show RMON statistics on the Ethernet traffic port", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_RMON_COUNTERS_cmd, nullptr},
    {"clear-rmon", "Clear all RMON statistics on the Ethernet traffic port", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     CLEAR_RMON_STATISTICS_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

int create_params()
{
    // The rows are created one at a time, although MK_CreateRows takes a span, so that the log can
    // name the one that failed.
    for (const ParamRow &p : param_rows) {
        if (MK_CreateRows(ETH_PORT_PWC, {{std::span<const MK_PARAM>(&p.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in ETH_PORT_PWC_create_params() - failed to ETH_PORT_PWC_create_param_%s \n", p.creator);
            return ERROR;
        }
    }
    for (const Counter &c : counters) {
        // Every counter gets the same flags, descriptor and viewer; the name and the help text
        // come from the table.
        const MK_PARAM row = MK_Viewer(MK_Buffer(c.name, c.info, H, RO_LVL, &counter_desc), counter_viewer);
        if (MK_CreateRows(ETH_PORT_PWC, {{std::span<const MK_PARAM>(&row, 1), {}, {}}}) != OK) {
            log_err("ERROR in ETH_PORT_PWC_create_params() - failed to ETH_PORT_PWC_create_param_%s \n", c.creator);
            return ERROR;
        }
    }
    return OK;
}

int create_alarms()
{
    for (const auto &a : alarm_rows) {
        if (MK_CreateRows(ETH_PORT_PWC, {{{}, std::span<const MK_ALARM>(&a.row, 1), {}}}) != OK) {
            log_err("ERROR in ETH_PORT_PWC_create_alarms() - failed to ETH_PORT_PWC_create_alarm_%s \n", a.creator);
            return ERROR;
        }
    }
    return OK;
}

}  // namespace

int ETH_PORT_PWC_create_entity()
{
    // The type has to exist before anything else, because the parameters, alarms, LED and commands
    // are attached to it by name. Each failure below ends the creation, and what was created until
    // then is not removed here.
    if (MK_CreateType({ETH_PORT_PWC, "Ethernet Port", ETH_PORT_PWC_init, PWC_TABLE_terminate, ETH_PORT_PWC_compute,
                       ETH_PORT_PWC_Notification},
                      {}) != OK) {
        log_err("ERROR in ETH_PORT_PWC_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    if (create_params() != OK) {
        log_err("ERROR in ETH_PORT_PWC_create_entity() - failed to ETH_PORT_PWC_create_params \n");
        return ERROR;
    }
    if (create_alarms() != OK) {
        log_err("ERROR in ETH_PORT_PWC_create_entity() - failed to ETH_PORT_PWC_create_alarms \n");
        return ERROR;
    }
    if (MK_CreateRows(ETH_PORT_PWC, {{led_rows, {}, {}}}) != OK) {
        log_err("ERROR in PWC_create_leds() - failed to ETH_PORT_PWC_create_led_STATUS_LED \n");
        log_err("ERROR in ETH_PORT_PWC_create_entity() - failed to ETH_PORT_PWC_create_LEDs \n");
        return ERROR;
    }
    if (MK_CreateRows(ETH_PORT_PWC, {{{}, {}, command_rows}}) != OK) {
        check_line("err != OK", "ETH_PORT_PWC_create_CLI_commands", __LINE__);
        log_err("ERROR in ETH_PORT_PWC_create_entity() - failed to ETH_PORT_PWC_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

int ETH_PORT_PWC_create_instance(ENTITY_ID parent)
{
    // Returns the new instance's id, or ERROR after a log entry, so the result must be tested
    // before it is used as an id.
    int id = DM_CreateInstance(ETH_PORT_PWC, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", ETH_PORT_PWC);
    return id;
}

int ETH_PORT_PWC_get_port_mac_addr(uint8_t *buffer, int length)
{
    DM_CHECK(buffer == NULL || length < 0, ERROR);
    ENTITY_ID id = 0;
    if (DM_EntityFind(ETH_PORT_PWC_PATH, &id) != OK)
        return check_line("DM_EntityFind(ENTITY_ETH_PORT_PWC_PATH, &id) != OK", __func__, __LINE__);
    // DO_DEF leads to MAC_ADDRESS_get, which supplies at most 6 bytes, so the address is read from
    // the daughter board on each call.
    if (DM_BufferGetByName(id, "mac-address", int(PORT), length, buffer, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, MAC_ADDRESS, ETH_PORT_PWC_INSTANCE_TRAFFIC_PORT, len, buf, DO_DEF)",
                          __LINE__);
    return OK;
}

// Gives the rate that the port's users should reckon with, in kbps. On an error *rate is not
// written.
int ETH_PORT_PWC_get_port_rate_kbps(uint32_t *rate)
{
    DM_CHECK(rate == NULL, ERROR);
    ENTITY_ID id = 0;
    if (DM_EntityFind(ETH_PORT_PWC_PATH, &id) != OK)
        return check_line("DM_EntityFind(ENTITY_ETH_PORT_PWC_PATH, &id) != OK", __func__, __LINE__);
    // Both start at the defaults of their parameters, on and 1000M.
    uint32_t negotiation = ON, code = RATE_1000M;
    if (DM_IntGetByName(id, "auto-negotiation", int(PORT), &negotiation, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, AUTO_NEGOTIATION, instance, &auto_neg, DO_DEF)", __LINE__);
    if (negotiation == ON) {
        code = RATE_1000M;
        uint32_t actual = code;
        // With negotiation on, the negotiated rate counts, but it is available from a ready card
        // alone. If the card is not ready, or the read fails, the port is taken to run at 1000M
        // and the call still succeeds.
        if (PWC_TABLE_card_ready() == 1) {
            if (DM_IntGetByName(id, "actual-ethernet-rate", int(PORT), &actual, DO_DEF) != OK)
                unexpected("DM_IntGetByName(id, ACTUAL_ETHERNET_RATE, instance, &rate, DO_DEF)", __LINE__);
            else
                code = actual;
        }
    } else if (DM_IntGetByName(id, "ethernet-rate", int(PORT), &code, DO_DEF) != OK) {
        return unexpected("DM_IntGetByName(id, ETHERNET_RATE, instance, &rate, DO_DEF)", __LINE__);
    }
    // kbps_of would turn any larger number into 1000000, so a bad value has to be caught before
    // the conversion.
    if (code > RATE_1000M) {
        PWC_COMMON_entity_log(id, "\"Bad paramPortRate %d obtained for port rate calculation\"", int(code));
        return ERROR;
    }
    *rate = kbps_of(code);
    return OK;
}
