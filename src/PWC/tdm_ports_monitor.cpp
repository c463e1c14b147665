// The TDM ports as they run: line and operational status and the CAS codes, read from the
// card on demand and cached for two ticks; the port alarms the card reports and the host
// polls, masked while a port is disabled or the unit is standby; the loopbacks, with the
// timer that ends them.
#include "PWC/tdm_ports_monitor.h"

#include "PWC/PWC.h"
#include "PWC/pwc_internal.h"
#include "PWC/pwc_table.h"
#include "PWC/tdm_ports.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

const char *const TDM_PORTS = "tdm-ports";
const char *const FILE_NAME = "../PWC/TdmPorts.c";
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE;
constexpr uint32_t ERR_PORT_ACTIVE = 9808;
constexpr uint32_t PROTECTION_ACTIVE = 0;
// A status reply is four 32-bit words, of which get_statuses reads the last three. A CAS reply is
// one leading word and a receive/transmit byte pair for each of the 32 channels: 4 + 2 * 32 = 68
// bytes.
constexpr uint32_t STATUS_REPLY = 16, CAS_REPLY = 68, CAS_CHANNELS = 32;
// Lifetime given to a cached card answer. TDM_PORTS_monitor_compute counts it down, and while it
// is not yet 0 a repeated read of the same port is served from the stored columns.
constexpr uint32_t CACHE_TICKS = 2;
constexpr uint32_t DEBUG_STATUS = 0x84000000u, DEBUG_ALARM = 0x4000000u, DEBUG_TIMER = 0x10000000u;

// The alarms that sTDM_PORTS_update_alarm_masking walks. The names must match those in alarm_rows,
// so an alarm added there needs an entry here too or its masking will not follow the port.
const char *const alarm_names[] = {"lof", "lomf", "ais", "rai", "loopback-alarm"};

// Callers pass their own __LINE__, so the log names the place of the failed call. Since read_mem
// and write_mem call it themselves, their failures carry the helper's line, and the column name in
// the text tells them apart.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
// Guards port numbers that arrive in card messages before they are used as a column index. The
// type is unsigned, so 0 and huge values both fail.
bool valid_port(uint32_t port) { return port >= 1 && port <= NUM_TDM_PORTS; }

TDM_PORTS_USER_DATA *user_data_of(ENTITY_ID id)
{
    return static_cast<TDM_PORTS_USER_DATA *>(DM_GetUserData(id));
}


// Reads the stored value with DO_MEM alone. The status getters depend on this: they read back
// their own column through here and must not run their get hook again.
int read_mem(ENTITY_ID id, const char *column, uint32_t port, uint32_t *value)
{
    if (DM_IntGetByName(id, column, int(port), value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", port, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}
int write_mem(ENTITY_ID id, const char *column, uint32_t port, uint32_t value)
{
    if (DM_IntSetByName(id, column, int(port), value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + column + ", port, value, DO_MEM)").c_str(), __LINE__);
    return OK;
}

// On ERROR the out value is left untouched, so callers return before looking at it. A value other
// than ENABLE counts as disabled.
int port_enabled(ENTITY_ID id, uint32_t port, bool *enabled)
{
    uint32_t admin = PWC_PARAM_DISABLE;
    if (read_mem(id, "admin", port, &admin) != OK)
        return ERROR;
    *enabled = admin == ENABLE;
    return OK;
}

// The text attached to an alarm. The remainder keeps it to three digits at most; ports 1 to 16
// come out unchanged.
std::string port_text(uint32_t port) { return std::to_string(port % 1000); }

int set_alarm(ENTITY_ID id, const char *name, uint32_t port, bool raise)
{
    std::string text = port_text(port);
    if (DM_AlarmSetByName(id, name, int(port), raise ? ALARM_RAISE : ALARM_CLEAR, text.c_str()) != OK)
        return unexpected((std::string("DM_AlarmSetByName(id, ") + name + ", port, state, text)").c_str(), __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Status and CAS codes

// A request of the GET pool about one port and its reply; ERROR when it was not answered
// (logged) or the card failed it (analysed).
int get_from_card(ENTITY_ID id, uint32_t port, uint32_t type, uint8_t *reply, uint32_t reply_size)
{
    uint8_t request[4];
    be_put32(request, port);
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, request, sizeof request, type, reply, reply_size, &status,
                                        PWC_REQUEST_POOL_GET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &port, sizeof(port), type, reply, size, &status, "
                          "PWC_REQUEST_POOL_GET)",
                          __LINE__);
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, int(port), status, type);
        return ERROR;
    }
    return OK;
}

// The port's status columns fresh from the card, unless read within the last two ticks.
int get_statuses(ENTITY_ID id, uint32_t port)
{
    bool enabled = false;
    if (port_enabled(id, port, &enabled) != OK)
        return ERROR;
    if (!enabled)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // Both conditions are needed: the time alone would let port 4 be answered from columns that
    // were refreshed for port 3.
    if (PWC_COMMON_load(u->get_status_remaining_time) != 0 && PWC_COMMON_load(u->last_instance_status_reported) == port)
        return OK;
    uint8_t reply[STATUS_REPLY] = {};
    if (get_from_card(id, port, PWC_MSG_TYPE_GET_TDM_PORT_STATUS, reply, sizeof reply) != OK)
        return ERROR;
    // Reached after a good reply only, so a failed request leaves the cache as it was and the next
    // read asks the card again.
    PWC_COMMON_store(u->last_instance_status_reported, port);
    PWC_COMMON_store(u->get_status_remaining_time, CACHE_TICKS);
    uint32_t oper = be_get32(reply + 4), bits = be_get32(reply + 8), card_loop = be_get32(reply + 12);
    // The operational word is reduced to 0 or 1, the two indexes of oper_names; a card value other
    // than 1 is stored as down.
    if (write_mem(id, "line-status", port, bits) != OK || write_mem(id, "oper-status", port, oper == 1 ? 1 : 0) != OK)
        return ERROR;
    uint32_t loopback = 0;
    if (read_mem(id, "loopback", port, &loopback) != OK)
        return ERROR;
    // A difference is logged and nothing more: neither the configured loopback nor the card is
    // changed from here.
    if (loopback != card_loop)
        DM_LogMsg(id, DEBUG_STATUS, "%s: PWC Card reports port %d loopback %d while configured %d\n",
                  "sTDM_PORTS_get_statuses", int(port), int(card_loop), int(loopback));
    return OK;
}

// Shared body of the two status getters: get_statuses refreshes both columns, then the one asked
// for is read back from memory. A failed refresh returns ERROR rather than the old column value.
int status_get(ENTITY_ID id, int instance, uint32_t *value, const char *column)
{
    DM_CHECK(value == NULL, ERROR);
    uint32_t port = uint32_t(instance);
    bool enabled = false;
    if (port_enabled(id, port, &enabled) != OK)
        return ERROR;
    // A disabled port reads as 0 without touching the card or the stored column.
    // LINE_STATUS_viewer shows that 0 as "unknown", and oper-status shows it as "down".
    if (!enabled) {
        *value = 0;
        return OK;
    }
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statuses(id, port) != OK)
        return ERROR;
    return read_mem(id, column, port, value);
}

int LINE_STATUS_get(ENTITY_ID id, int instance, uint32_t *value) { return status_get(id, instance, value, "line-status"); }
int OPER_STATUS_get(ENTITY_ID id, int instance, uint32_t *value) { return status_get(id, instance, value, "oper-status"); }

// Same one-port cache as get_statuses, with its own timer and port, so status reads and CAS reads
// do not evict each other. The caller has already checked that the port is enabled, of a CAS line
// type, and that the card is ready.
int get_cas_codes(ENTITY_ID id, uint32_t port)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    if (PWC_COMMON_load(u->get_cas_codes_remaining_time) != 0 && PWC_COMMON_load(u->last_instance_cas_codes_reported) == port)
        return OK;
    uint8_t reply[CAS_REPLY] = {};
    if (get_from_card(id, port, PWC_MSG_TYPE_GET_TDM_PORT_CAS_CODES, reply, sizeof reply) != OK)
        return ERROR;
    PWC_COMMON_store(u->last_instance_cas_codes_reported, port);
    PWC_COMMON_store(u->get_cas_codes_remaining_time, CACHE_TICKS);
    uint8_t rx[CAS_CHANNELS], tx[CAS_CHANNELS];
    // Splits the interleaved pairs into two columns. Channel 5, for example, has its receive code
    // at byte 4 + 10 = 14 and its transmit code at byte 15.
    for (uint32_t ch = 0; ch < CAS_CHANNELS; ch++) {
        rx[ch] = reply[4 + 2 * ch];
        tx[ch] = reply[5 + 2 * ch];
    }
    // One reply fills both directions, so reading the transmit codes just after the receive codes
    // of the same port needs no second request.
    if (DM_BufferSetByName(id, "rx-cas-code", int(port), sizeof rx, rx, DO_MEM) != OK ||
        DM_BufferSetByName(id, "tx-cas-code", int(port), sizeof tx, tx, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, CAS_CODE, port, sizeof(codes), codes, DO_MEM)", __LINE__);
    return OK;
}

// The codes of an enabled CAS port, fresh from the card; any other port's as they are stored.
int cas_code_get(ENTITY_ID id, int instance, int len, void *dst, const char *column)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    uint32_t port = uint32_t(instance), line_type = 0;
    bool enabled = false;
    if (port_enabled(id, port, &enabled) != OK || read_mem(id, "line-type", port, &line_type) != OK)
        return ERROR;
    // The two multiframe E1 types are the ones that make the card be asked; for other line types
    // the card's readiness does not matter and the read works from memory.
    bool cas = line_type == TDM_LINE_TYPE_E1_MF || line_type == TDM_LINE_TYPE_E1_MF_CRC;
    if (enabled && cas) {
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
        if (get_cas_codes(id, port) != OK)
            return ERROR;
    }
    uint8_t codes[CAS_CHANNELS] = {};
    if (DM_BufferGetByName(id, column, instance, sizeof codes, codes, DO_MEM) != OK)
        return unexpected("DM_BufferGetByName(id, CAS_CODE, port, sizeof(codes), codes, DO_MEM)", __LINE__);
    // Copies the smaller of the caller's length and 32 bytes. A length of 8 gives the first 8
    // channels; with a length above 32 the bytes beyond the codes are not written.
    std::memcpy(dst, codes, std::min<size_t>(size_t(len), sizeof codes));
    return OK;
}

int RX_CAS_CODE_get(ENTITY_ID id, int instance, int len, void *dst)
{
    return cas_code_get(id, instance, len, dst, "rx-cas-code");
}
int TX_CAS_CODE_get(ENTITY_ID id, int instance, int len, void *dst)
{
    return cas_code_get(id, instance, len, dst, "tx-cas-code");
}

// Pairs a bit position, not a mask, with its name. The table has gaps, such as bits 10 to 14, so
// it is searched by position rather than indexed.
struct StatusBit {
    uint32_t bit;
    const char *name;
};
const StatusBit status_bits[] = {{0, "no-alarm-present"}, {1, "rcv-far-end-lof"}, {2, "xmt-far-end-lof"},
                                 {3, "rcv-ais"},          {4, "xmt-ais"},         {5, "loss-of-frame"},
                                 {6, "loopback-state"},   {7, "rcv-far-end-lomf"}, {8, "xmt-far-end-lomf"},
                                 {9, "loss-of-mframe"},   {15, "other-failure"}};

// Returns null for a bit without a name; LINE_STATUS_viewer logs such a bit and goes on.
const char *status_bit_name(uint32_t bit)
{
    for (const StatusBit &b : status_bits)
        if (b.bit == bit)
            return b.name;
    return nullptr;
}

// The names of the set bits, each followed by a blank; as many as the text holds.
int LINE_STATUS_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR) {
        log_err("TDM_PORTS_LINE_STATUS_viewer: str->int conversion unsupported.");
        return ERROR;
    }
    DM_CHECK(text == NULL || value == NULL || len <= 0, ERROR);
    uint32_t bits = 0;
    // Copied byte by byte because the value arrives as an untyped pointer; this makes no demand on
    // its alignment.
    std::memcpy(&bits, value, sizeof bits);
    text[0] = '\0';
    if (bits == 0) {
        std::snprintf(text, size_t(len), "%s", "unknown");
        return OK;
    }
    // Bit 0 is valid on its own only. Together with others it is logged and dropped, so 0x21 is
    // shown as 0x20, "loss-of-frame ".
    if (bits != 0x1 && (bits & 0x1) != 0) {
        log_err("%s: Wrong Line status value 0x%X: no-alarm bit is set along with alarm bits\n",
                "TDM_PORTS_LINE_STATUS_viewer", bits);
        bits &= ~0x1u;
    }
    size_t used = 0;
    for (uint32_t bit = 0; bit < 32; bit++) {
        if ((bits & (1u << bit)) == 0)
            continue;
        const char *name = status_bit_name(bit);
        if (name == nullptr) {
            log_err("%s: Wrong Line status value 0x%X\n, bit %d", "TDM_PORTS_LINE_STATUS_viewer", bits, int(bit));
            continue;
        }
        // The name plus its trailing blank. The test below uses >= so that one byte is left for
        // the terminating zero, and it stops before writing a name that would not fit whole.
        size_t need = std::strlen(name) + 1;
        if (used + need >= size_t(len)) {
            log_err("Status bits after bit %d were not analyzed", int(bit));
            break;
        }
        std::snprintf(text + used, size_t(len) - used, "%s ", name);
        used += need;
    }
    return OK;
}

// "channel:code " for channels 1..31, the signalling channel 16 left out.
int CAS_CODES_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR)
        return ERROR;
    DM_CHECK(text == NULL || value == NULL || len <= 0, ERROR);
    const auto *codes = static_cast<const uint8_t *>(value);
    size_t used = 0;
    text[0] = '\0';
    for (int ch = 1; ch < int(CAS_CHANNELS); ch++) {
        if (ch == 16)
            continue;
        int n = std::snprintf(text + used, size_t(len) - used, "%d:%d ", ch, codes[ch]);
        // snprintf returns the length it wanted, not the length it wrote. Stopping here keeps used
        // below len, so the size passed in the next round cannot wrap around.
        if (n < 0 || used + size_t(n) >= size_t(len))
            break;
        used += size_t(n);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Loopbacks

// The lowest enabled port with a loop, 0 when none.
int looped_port(ENTITY_ID id, uint32_t *port)
{
    *port = 0;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        bool enabled = false;
        uint32_t loop = 0;
        if (port_enabled(id, p, &enabled) != OK)
            return ERROR;
        if (!enabled)
            continue;
        if (read_mem(id, "loopback", p, &loop) != OK)
            return ERROR;
        if (loop != 0) {
            *port = p;
            return OK;
        }
    }
    return OK;
}

// The loop timer ("counter", seconds) started from a time limit in minutes; under the PM
// mutex, so that a tick counting the old timer down cannot write it back over the new one.
int start_loop_timer(ENTITY_ID id, uint32_t minutes)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    return write_mem(id, "counter", 0, minutes * 60);
}

// Removing a loop passes whatever the port's state, before any column is read; setting one needs
// an enabled port. The setting of 0 in sTDM_PORTS_clear_all_loopbacks goes through this same test.
int LOOPBACK_test(ENTITY_ID id, int instance, uint32_t value)
{
    if (value == 0)
        return OK;
    bool enabled = false;
    if (port_enabled(id, uint32_t(instance), &enabled) != OK)
        return ERROR;
    return enabled ? OK : PWC_TABLE_refuse(ERR_PORT_ACTIVE);
}

// Sends the loop to the card first, and touches the timer and the alarm only after the card
// exchange succeeded. A failed send therefore neither starts the timer nor raises loopback-alarm.
int LOOPBACK_set(ENTITY_ID id, int instance, uint32_t value)
{
    uint32_t port = uint32_t(instance);
    bool send = false;
    if (PWC_TABLE_set_hook_gate(id, &send) != OK)
        return ERROR;
    // When the gate says not to send, the set succeeds with no message, no timer start and no
    // alarm change.
    if (!send)
        return OK;
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "TDM_PORTS_LOOPBACK_set", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    // The lock is already held here, so this exit has to release it like the normal path does. The
    // limit of 2 matches the last index of loopback_names.
    if (value > 2) {
        PWC_TABLE_unlock(user_data, "TDM_PORTS_LOOPBACK_set", __LINE__);
        log_err("Invalid TDM Loopback(%d) in parameter TDM_PORTS_LOOPBACK\n", int(value));
        return ERROR;
    }
    uint8_t message[8];
    be_put32(message, port);
    be_put32(message + 4, value);
    int rc = PWC_TABLE_send(id, int(port), message, sizeof message, PWC_MSG_TYPE_SET_TDM_PORT_LOOPBACK);
    // Released before the result is examined, so every later return is free of it, and pm_mutex,
    // taken in start_loop_timer, is not acquired while this lock is held.
    PWC_TABLE_unlock(user_data, "TDM_PORTS_LOOPBACK_set", __LINE__);
    if (rc != OK)
        return ERROR;
    // The single counter is shared by all ports, so setting a loop on a second port restarts the
    // time for the first one too. Removing a loop leaves the counter alone; the next tick stops it
    // if no loop remains.
    if (value != 0) {
        uint32_t timeout = 0;
        if (read_mem(id, "timeout", 0, &timeout) != OK || start_loop_timer(id, timeout) != OK)
            return ERROR;
    }
    return set_alarm(id, "loopback-alarm", port, value != 0);
}

// A new time limit restarts a running loop's timer from it.
int LOOPBACK_TIMEOUT_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t port = 0;
    if (looped_port(id, &port) != OK)
        return ERROR;
    return port != 0 ? start_loop_timer(id, value) : OK;
}

// The entity id travels inside the job's pointer argument; the job casts it back. The failed text
// must hold one %s, which is filled with the function name.
int queue_job(ENTITY_ID id, int (*job)(void *), const char *failed)
{
    if (DM_AddJob(job, reinterpret_cast<void *>(uintptr_t(id))) != OK) {
        log_err(failed, "TDM_PORTS_notifications");
        return ERROR;
    }
    return OK;
}

// Takes one off the counter per call. The mutex spans the read, the decision and the write back,
// so a limit set in between cannot be lost.
int loopback_counter_tick(ENTITY_ID id)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    uint32_t counter = 0, port = 0;
    if (read_mem(id, "counter", 0, &counter) != OK)
        return ERROR;
    if (counter == 0)
        return OK;
    if (looped_port(id, &port) != OK)
        return ERROR;
    // The loops were removed before the time ran out; zeroing the counter ends the countdown.
    if (port == 0) {
        DM_LogMsg(id, DEBUG_TIMER, "%s: Loopback timer counter =%d when loopback activated on no ports\n",
                  "sTDM_PORTS_compute_loopback_counter_handler", int(counter));
        counter = 0;
    } else if (--counter == 0) {
        // The clearing is queued rather than done here, where pm_mutex is held. If queueing fails,
        // the function returns before the write, the stored counter stays 1 and the next tick
        // tries again.
        if (queue_job(id, sTDM_PORTS_clear_all_loopbacks, "%s: Failed to start job on loopback clearing\n") != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_TIMER, "%s: TDM_PORT Loopback Timer just expired\n",
                  "sTDM_PORTS_compute_loopback_counter_handler");
    }
    return write_mem(id, "counter", 0, counter);
}

// Ports that are enabled and the loop of each.
struct Loops {
    int enabled = 0;
    // Indexed by port number, so element 0 is unused. Disabled ports keep their 0 and look the
    // same as enabled ports without a loop.
    uint32_t loopback[NUM_TDM_PORTS + 1] = {};
};
// Adds to what the structure already holds, so it must be given a fresh Loops. On ERROR the
// contents are partial.
int current_loops(ENTITY_ID id, Loops *loops)
{
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        bool enabled = false;
        if (port_enabled(id, p, &enabled) != OK)
            return ERROR;
        if (!enabled)
            continue;
        loops->enabled++;
        if (read_mem(id, "loopback", p, &loops->loopback[p]) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Alarms

int alarms_bitmask_check(ENTITY_ID id, uint32_t port, uint32_t bits)
{
    const struct {
        const char *name;
        uint32_t mask;
    } checks[] = {{"lof", 0x20}, {"lomf", 0x200}, {"ais", 0x8}, {"rai", 0x2 | 0x80}};
    for (const auto &c : checks)
        if (set_alarm(id, c.name, port, (bits & c.mask) != 0) != OK)
            return ERROR;
    return OK;
}

// Handles a report the card sends for one port. The size must be exactly 6, four bytes of port and
// two of bits, before the payload is read. A wrong or disabled port is logged and answered with
// OK, leaving the alarms unchanged.
int alarms_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    if (header.size != 6)
        return PWC_TABLE_check(FILE_NAME, "header->size != sizeof(PWC_TDM_PORT_ALARM_REPORT_MESSAGE)",
                               "sTDM_PORTS_alarms_handler", __LINE__);
    uint32_t port = be_get32(payload), bits = be_get16(payload + 4);
    if (!valid_port(port)) {
        PWC_COMMON_entity_log(id, "\"Wrong Port Id %d in TDM Port alarm message\"", int(port));
        return OK;
    }
    bool enabled = false;
    if (port_enabled(id, port, &enabled) != OK)
        return ERROR;
    if (!enabled) {
        DM_LogMsg(id, DEBUG_ALARM, "%s: Alarm message received for disabled TDM port %d", "sTDM_PORTS_alarms_handler",
                  int(port));
        return OK;
    }
    return alarms_bitmask_check(id, port, bits);
}

// The answer to the periodic poll: N elements of port and bits, each read only once the
// whole report's size is known to hold them.
int alarms_monitor_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The count itself takes four bytes, so the size is checked before it is read.
    if (header.size < 4)
        return PWC_TABLE_check(FILE_NAME, "header->size < sizeof(uint32_t)", "sTDM_PORTS_alarms_monitor_handler",
                               __LINE__);
    uint32_t count = be_get32(payload);
    // Computed in 64 bits so that a large count cannot wrap. Three elements expect 4 + 18 = 22
    // bytes; a count of 0x2AAAAAAB would come to just 6 in 32 bits and could match a tiny message.
    uint64_t expected = 4 + 6 * uint64_t(count);
    if (expected != header.size) {
        log_err("Received TDM-PORTS ALARM MONITOR message with invalid message size : should be %d - received %d\n",
                int(expected), int(header.size));
        return OK;
    }
    for (uint32_t e = 0; e < count; e++) {
        const uint8_t *element = payload + 4 + 6 * e;
        uint32_t port = be_get32(element), bits = be_get16(element + 4);
        // A bad element is skipped and the rest of the report is still used. A failure to read or
        // set a column, by contrast, ends the loop, with earlier ports already updated.
        if (!valid_port(port)) {
            PWC_COMMON_entity_log(
                id, "\"Bad Port Id %d in PWC_TDM_PORT_ALARM_MONITOR_REPORT_MESSAGE, element=%d, result instance=%d\\n\"",
                int(port), int(e), int(port));
            continue;
        }
        bool enabled = false;
        if (port_enabled(id, port, &enabled) != OK)
            return ERROR;
        if (enabled && alarms_bitmask_check(id, port, bits) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const loopback_names[] = {"no-loop", "loopback-towards-line", "loopback-towards-system"};
// The order follows the values get_statuses stores: 0 is down, 1 is up.
const char *const oper_names[] = {"down", "up"};
// Expands to two initialisers, the element count and the array, so the count cannot drift from the
// list of names.
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC loopback_desc = {LOOPBACK_set, nullptr, LOOPBACK_test, 0, 0, 0, 0, NAMES(loopback_names), 0,
                                   nullptr};
const DM_INT_DESC timeout_desc = {LOOPBACK_TIMEOUT_set, nullptr, nullptr, 0, 0, 1440, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 86400, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC line_status_desc = {nullptr, LINE_STATUS_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC oper_status_desc = {nullptr, OPER_STATUS_get, nullptr, 0, 0, 0, 0, NAMES(oper_names), 0, nullptr};
#undef NAMES
const DM_BUFFER_DESC rx_cas_desc = {int32_t(CAS_CHANNELS), nullptr, RX_CAS_CODE_get, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC tx_cas_desc = {int32_t(CAS_CHANNELS), nullptr, TX_CAS_CODE_get, nullptr, nullptr, 0, nullptr};

constexpr int N = NUM_TDM_PORTS;
const MK_PARAM loopback_rows[] = {
    MK_Int("loopback", "Desired loopback configuration on this TDM port", PARAM_SYS_CONFIG, OPERATOR_LVL,
           &loopback_desc, N),
    MK_Int("timeout", "Loopback timeout in minutes (0 for unlimited)", PARAM_PERSISTANCE, OPERATOR_LVL, &timeout_desc),
    MK_Int("counter", "Loopback time left (in seconds)", 0, RO_LVL, &counter_desc),
};
const MK_PARAM status_rows[] = {
    MK_Viewer(MK_Int("line-status", "Indicates the line status of the TDM port", PARAM_GETBYHOOK, RO_LVL,
                     &line_status_desc, N),
              LINE_STATUS_viewer),
    MK_Int("oper-status", "Operational status of the TDM port", PARAM_GETBYHOOK, RO_LVL, &oper_status_desc, N),
    MK_Viewer(MK_Buffer("rx-cas-code", "CAS pattern received on this TDM port", PARAM_GETBYHOOK, RO_LVL, &rx_cas_desc,
                        N),
              CAS_CODES_viewer),
    MK_Viewer(MK_Buffer("tx-cas-code", "CAS pattern transmitted on this TDM port", PARAM_GETBYHOOK, RO_LVL,
                        &tx_cas_desc, N),
              CAS_CODES_viewer),
};

// Not const, because TDM_PORTS_alarm_rows fills in the severity before it hands out the rows that
// were built from this address.
DM_ALARM_DESC alarm_desc = {};
const MK_ALARM alarm_rows[] = {
    MK_Alarm("lof", &alarm_desc, N),  MK_Alarm("lomf", &alarm_desc, N),           MK_Alarm("ais", &alarm_desc, N),
    MK_Alarm("rai", &alarm_desc, N), MK_Alarm("loopback-alarm", &alarm_desc, N),
};

// Both performance reports share one handler; the flag tells it whether the message is a finished
// 15-minute interval or the current one.
int pm_15min_report(ENTITY_ID id, COM_NOTIFY_DATA *comm) { return TDM_PORTS_pm_report(id, comm, true); }
int pm_current_report(ENTITY_ID id, COM_NOTIFY_DATA *comm) { return TDM_PORTS_pm_report(id, comm, false); }

const PWC_TABLE_REPORT report_rows[] = {
    {PWC_MSG_TYPE_PM_15MIN_TDM_REPORT, pm_15min_report},
    {PWC_MSG_TYPE_PM_CURRENT_TDM_REPORT, pm_current_report},
    {PWC_MSG_TYPE_TDM_PORT_ALARM_REPORT, alarms_handler},
    {PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REPORT, alarms_monitor_handler},
};

}  // namespace

std::span<const MK_PARAM> TDM_PORTS_loopback_rows() { return loopback_rows; }
std::span<const MK_PARAM> TDM_PORTS_status_rows() { return status_rows; }
std::span<const MK_ALARM> TDM_PORTS_alarm_rows()
{
    alarm_desc.severity = 4;  // warning
    return alarm_rows;
}
std::span<const PWC_TABLE_REPORT> TDM_PORTS_report_rows() { return report_rows; }

// Takes the admin value from the caller instead of reading the column. An enabled port on an
// active unit gets -2; a disabled port or a unit in another mode gets -1, the masked case. Masking
// covers loopback-alarm as well as the four line alarms.
int sTDM_PORTS_update_alarm_masking(ENTITY_ID id, uint32_t port, uint32_t admin)
{
    uint32_t protection_admin = 0, mode = PROTECTION_ACTIVE;
    if (sPWC_get_protection(&protection_admin, &mode) != OK)
        return ERROR;
    int masking = admin == ENABLE && mode == PROTECTION_ACTIVE ? -2 : -1;
    for (const char *name : alarm_names)
        if (DM_AlarmMaskByName(id, name, int(port), masking) != OK)
            return unexpected((std::string("DM_AlarmMaskByName(id, ") + name + ", port, mask)").c_str(), __LINE__);
    return OK;
}

// Reapplies the masking to all 16 ports, since the unit's mode affects each of them. It stops at
// the first failure, leaving the later ports as they were.
int sTDM_PORTS_handle_protection_mode_change(ENTITY_ID id)
{
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        uint32_t admin = PWC_PARAM_DISABLE;
        if (read_mem(id, "admin", p, &admin) != OK || sTDM_PORTS_update_alarm_masking(id, p, admin) != OK)
            return ERROR;
    }
    return OK;
}

// Has to run before anything that takes pm_mutex, such as setting a loop or the periodic compute.
// The masking is then set once for each port from the stored admin values.
int TDM_PORTS_monitor_init(ENTITY_ID id)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    if (pthread_mutex_init(&u->pm_mutex, nullptr) != 0)
        return unexpected("pthread_mutex_init(&user_data->pm_mutex, NULL)", __LINE__);
    return sTDM_PORTS_handle_protection_mode_change(id);
}

void TDM_PORTS_monitor_terminate(ENTITY_ID id)
{
    if (TDM_PORTS_USER_DATA *u = user_data_of(id))
        pthread_mutex_destroy(&u->pm_mutex);
}

// The periodic work, in order: performance counters, cache ageing, the alarm poll, the loop timer.
// An error in an earlier step returns at once, so the loop counter does not move on that call.
int TDM_PORTS_monitor_compute(ENTITY_ID id, uint32_t ticks)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    if (TDM_PORTS_pm_compute(id, ticks) != OK)
        return ERROR;
    for (uint32_t *cache : {&u->get_status_remaining_time, &u->get_cas_codes_remaining_time})
        PWC_COMMON_count_down(cache);
    // Polls on ticks that are multiples of 20, and only if some port is enabled. The answer comes
    // back later through alarms_monitor_handler; the result of the send is not examined, so the
    // loop timer still runs.
    if (PWC_TABLE_card_ready() == 1 && ticks % 20 == 0) {
        Loops loops;
        if (current_loops(id, &loops) != OK)
            return ERROR;
        if (loops.enabled > 0)
            PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REQUEST,
                                               PWC_MSG_PRIORITY_LOW);
    }
    return loopback_counter_tick(id);
}

// Runs as the job queued when the loop timer expires. Looped ports are cleared one by one; if
// ports are enabled but none has a stored loop, one common message tells the card to drop all
// loops.
int sTDM_PORTS_clear_all_loopbacks(void *arg)
{
    auto id = ENTITY_ID(uintptr_t(arg));
    if (PWC_TABLE_card_ready() != 1)
        return OK;
    Loops loops;
    if (current_loops(id, &loops) != OK)
        return ERROR;
    int cleared = 0;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        if (loops.loopback[p] == 0)
            continue;
        // The hook sends the 0 to the card and clears the port's alarm, and DO_MEM stores it.
        // Setting 0 does not start the timer, so this path does not take pm_mutex.
        if (DM_IntSetByName(id, "loopback", int(p), 0, DO_HOOK | DO_MEM | DO_TEST) != OK)
            return unexpected("DM_IntSetByName(id, LOOPBACK, port, 0, DO_HOOK | DO_MEM | DO_TEST)", __LINE__);
        cleared++;
    }
    constexpr uint32_t LOOP_DEBUG = 0xb0000000u;
    if (loops.enabled == 0) {
        DM_LogMsg(id, LOOP_DEBUG, "%s: No enabled TDM Port was found to clear all loopbacks\n",
                  "sTDM_PORTS_clear_all_loopbacks");
        return OK;
    }
    if (cleared > 0) {
        DM_LogMsg(id, LOOP_DEBUG, "%s: TDM Port loopbacks were cleared off on %d single ports\n",
                  "sTDM_PORTS_clear_all_loopbacks", cleared);
        return OK;
    }
    if (PWC_TABLE_send(id, 0, nullptr, 0, PWC_MSG_TYPE_TDM_PORT_CLEAR_ALL_LOOPBACKS) != OK)
        return ERROR;
    DM_LogMsg(id, LOOP_DEBUG, "%s: All TDM Port loopbacks were cleared off by one common message\n",
              "sTDM_PORTS_clear_all_loopbacks");
    return OK;
}

// Sends the stored loops of the enabled ports to the card again, provided that the counter is
// above 9; at 9 or less it returns OK without sending.
int sTDM_PORTS_retrieve_loopbacks_on_card(void *arg)
{
    auto id = ENTITY_ID(uintptr_t(arg));
    uint32_t counter = 0;
    if (read_mem(id, "counter", 0, &counter) != OK)
        return ERROR;
    if (counter <= 9)
        return OK;
    Loops loops;
    if (current_loops(id, &loops) != OK)
        return ERROR;
    int sent = 0;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        if (loops.loopback[p] == 0)
            continue;
        // DO_MEM is absent, unlike in the clearing job, because the value being set is the one
        // just read from the column. The hook is what carries it to the card.
        if (DM_IntSetByName(id, "loopback", int(p), loops.loopback[p], DO_TEST | DO_HOOK) != OK)
            return unexpected("DM_IntSetByName(id, LOOPBACK, port, loopback, DO_TEST | DO_HOOK)", __LINE__);
        sent++;
    }
    DM_LogMsg(id, 0xa0000000u, "%s: Loopback retrieved on %d ports\n", "sTDM_PORTS_retrieve_loopbacks_on_card", sent);
    return OK;
}

// The pointer must not be null; it is used without a check. The cache fields are read through
// PWC_COMMON_load, as in the getters.
void TDM_PORTS_dump_monitor(const TDM_PORTS_USER_DATA *u)
{
    CMD_printf("waiting_for_pm                   : %d\n", int(u->waiting_for_pm));
    CMD_printf("pm_ticks                         : %d\n", int(u->pm_ticks));
    CMD_printf("get_status_remaining_time        : %d\n", int(PWC_COMMON_load(u->get_status_remaining_time)));
    CMD_printf("last_instance_status_reported    : %d\n", int(PWC_COMMON_load(u->last_instance_status_reported)));
    CMD_printf("pm_24hour_expired_flag           : %d\n", int(u->pm_24hour_expired_flag));
    CMD_printf("get_cas_codes_remaining_time     : %d\n", int(PWC_COMMON_load(u->get_cas_codes_remaining_time)));
    CMD_printf("last_instance_cas_codes_reported : %d\n", int(PWC_COMMON_load(u->last_instance_cas_codes_reported)));
}
