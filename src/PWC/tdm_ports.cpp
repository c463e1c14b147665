// The card's TDM ports "/interfaces/pwc/tdm-ports": 16 fixed rows of port configuration. An
// enabled port is on the card; its other columns change only while it is disabled, so the
// card takes them with the port's next enable. Every enable is checked against the clock
// relations between ports, the DS0 bundles and the pseudowires.
#include "PWC/tdm_ports.h"

#include "PWC/PWC.h"
#include "PWC/ds0_bundles.h"
#include "PWC/pwc_internal.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "PWC/tdm_ports_monitor.h"
#include "PW_TDM/PW_TDM.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char *const TDM_PORTS = "tdm-ports";
// Handed to the table helpers as the file name for their messages. It is a fixed string, not
// __FILE__, so the line numbers passed beside it are those of the code here.
const char *const FILE_NAME = "../PWC/TdmPorts.c";
// Eight big-endian 32-bit fields and one byte: 8 * 4 + 1 = 33. get_all_entity_params fills every
// byte, so a new field needs this size and the offsets there changed together.
constexpr uint32_t RECORD_SIZE = 33;
// The pseudowire ids run from 1 to this number; the clock-recovery queries at the end walk them
// all.
constexpr int NUM_PWS = 64;

// Codes a hook leaves for the caller to explain a refusal, through DM_ErrnoSet or
// PWC_TABLE_refuse. A hook that returns ERROR without one of them failed on a read or a call, not
// on a rule.
constexpr uint32_t ERR_LINE_TYPE = 9806, ERR_LINE_CODING = 9807, ERR_PORT_ACTIVE = 9808, ERR_FRAMING = 9809,
                   ERR_TIMING = 9810, ERR_BUNDLE_EXISTS = 9811, ERR_BUNDLE_ACTIVE = 9812, ERR_PW_ACTIVE = 9814,
                   ERR_CR_SLAVES = 9839, ERR_FRONT_PANEL_DISABLED = 9858, ERR_CLOCK_1588_DISABLED = 9860;

constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;
// These values are both what the "timing-mode" column stores and what goes to the card at offset
// 20 of the record, and timing_names lists its names in the same order. Renumbering would change
// all three meanings at once.
enum Timing : uint32_t { TIMING_LOOP = 0, TIMING_ABSOLUTE = 1, TIMING_CLOCK_RECOVERY = 2 };
// Stored in "clock-source-reference" and sent unchanged at offset 24 of the record;
// clock_source_names follows the same order. CLOCK_NONE goes with loop timing, and absolute timing
// needs one of the other three, as check_enable enforces.
enum ClockSource : uint32_t { CLOCK_NONE = 0, CLOCK_SYS_REF = 1, CLOCK_FRONT_PANEL = 2, CLOCK_1588 = 3 };

// The caller passes its own __LINE__, so the message points at the failed call and not at this
// helper.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

// The argument is unsigned, so a negative instance cast to it is refused too: -1 becomes
// 4294967295, which is above 16.
bool valid_port(uint32_t port) { return port >= 1 && port <= NUM_TDM_PORTS; }

// A stored column of a port (DO_DEF: through its get hook where it has one).
int read(ENTITY_ID id, const char *column, uint32_t port, uint32_t *value, uint32_t flags = DO_DEF)
{
    // The message text is built only on failure. Since __LINE__ here is the same for each caller,
    // the column name in the text is what tells one failed read from another.
    if (DM_IntGetByName(id, column, int(port), value, flags) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", port, &value)").c_str(), __LINE__);
    return OK;
}

// The E1 multiframe types carry channel-associated signalling in timeslot 16, so that channel is
// not available for data on such a port. The channel lists and the channel map check rely on this.
bool is_cas(uint32_t line_type) { return line_type == TDM_LINE_TYPE_E1_MF || line_type == TDM_LINE_TYPE_E1_MF_CRC; }
// An unframed line has no timeslots to split, so check_enable wants channelization off for these
// types and on for the others.
bool is_unframed(uint32_t line_type)
{
    return line_type == TDM_LINE_TYPE_E1_UNFRAMED || line_type == TDM_LINE_TYPE_DS1_UNFRAMED;
}

// The instance, found by its path, for the queries of other tables.
int find(ENTITY_ID *id, const char *function)
{
    // The instance is looked up by path at each call because the public queries take a port number
    // only, with no entity id from their callers.
    if (DM_EntityFind(TDM_PORTS_PATH, id) != OK)
        return PWC_TABLE_check(FILE_NAME, "DM_EntityFind(ENTITY_TDM_PORTS_PATH, &id) != OK", function, __LINE__);
    return OK;
}

// A query's port and the instance: ERROR (logged) for a port outside 1..16.
int query_start(uint32_t port, ENTITY_ID *id, const char *function)
{
    if (!valid_port(port))
        return PWC_TABLE_check(FILE_NAME, "!IS_BETWEEN(1, NUM_TDM_PORTS, port)", function, __LINE__);
    return find(id, function);
}

// Compares through read with its default flags, so a column with a get hook is compared by what
// the hook returns. On ERROR *result keeps its former value and must not be used.
int port_is(ENTITY_ID id, uint32_t port, const char *column, uint32_t value, bool *result)
{
    uint32_t stored = 0;
    if (read(id, column, port, &stored) != OK)
        return ERROR;
    *result = stored == value;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The card record

// The 33-byte record of a port from its stored columns; admin is what the card is to take.
int get_all_entity_params(ENTITY_ID id, uint32_t port, bool admin, uint8_t record[RECORD_SIZE])
{
    // All columns are read before the first byte is written, so a failed read or a bad value
    // leaves the record untouched. On ERROR the caller must not send it. Example: port 3 on
    // absolute timing from the system reference clock gets 3 at offset 0, 1 at offset 20, 1 at
    // offset 24 and 0 at offset 28.
    uint32_t line_type = 0, coding = 0, channelization = 0, timing = 0, source = 0, ref_port = 0, idle = 0;
    if (read(id, "line-type", port, &line_type) != OK || read(id, "line-coding", port, &coding) != OK ||
        read(id, "channelization", port, &channelization) != OK || read(id, "timing-mode", port, &timing) != OK ||
        read(id, "clock-source-reference", port, &source) != OK ||
        read(id, "clock-source-ref-port", port, &ref_port) != OK || read(id, "idle-code", port, &idle) != OK)
        return ERROR;
    // The stored values are checked again here, although the columns have their own checks, since
    // restored rows reach this point too. These range checks only log: they set no error code for
    // the operator.
    if (line_type > TDM_LINE_TYPE_DS1_ESF) {
        log_err("Invalid line type %d in port %d\n", int(line_type), int(port));
        return ERROR;
    }
    if (coding > 2) {
        log_err("Invalid line coding %d in port %d\n", int(coding), int(port));
        return ERROR;
    }
    if (timing > TIMING_CLOCK_RECOVERY) {
        log_err("Invalid timing mode %d in port %d\n", int(timing), int(port));
        return ERROR;
    }
    if (source > CLOCK_1588) {
        log_err("Invalid clock source reference %d in port %d\n", int(source), int(port));
        return ERROR;
    }
    // The offsets are the card's wire layout. The order is fixed: port, line type, coding, admin,
    // channelization, timing, source, reference port, then the idle byte.
    be_put32(record + 0, port);
    be_put32(record + 4, line_type);
    be_put32(record + 8, coding);
    // Taken from the argument and not from the "admin" column: in ADMIN_set the column still holds
    // the old value while the record is built.
    be_put32(record + 12, admin ? 1 : 0);
    // The card takes a 0/1 flag, while the column stores the ENABLE and DISABLE parameter values,
    // so the stored number cannot be copied as it is.
    be_put32(record + 16, channelization == ENABLE ? 1 : 0);
    be_put32(record + 20, timing);
    be_put32(record + 24, source);
    be_put32(record + 28, ref_port);
    // The only single-byte field, which is why the record ends at 33 and not 36. The column's
    // range is 0 to 255, so the mask loses nothing of a valid value.
    record[32] = uint8_t(idle & 0xFF);
    return OK;
}

// Sends one port during a replay of the table. Returns 1 when the card took the record, 0 when the
// port is not enabled and nothing was sent, and -1 on any failure.
int send_config_row(ENTITY_ID id, int row, int is_validation)
{
    uint32_t port = uint32_t(row), admin = DISABLE;
    if (read(id, "admin", port, &admin) != OK)
        return -1;
    // A disabled port's columns need not reach the card now: ADMIN_set sends the whole record when
    // the port is next enabled.
    if (admin != ENABLE)
        return 0;
    uint8_t record[RECORD_SIZE];
    if (get_all_entity_params(id, port, true, record) != OK)
        return -1;
    // Validation and upload send the same 33 bytes; only the message type tells the card whether
    // to check the record or to apply it.
    uint32_t type = is_validation ? PWC_MSG_TYPE_VALIDATE_TDM_PORT : PWC_MSG_TYPE_SET_TDM_PORT;
    uint32_t status = 0;
    // Two different failures follow. Here the exchange itself failed and no status can be trusted;
    // below, the card answered but refused the record, and its status is turned into a report for
    // this port.
    if (PWC_COMMON_send_packet_and_wait(id, record, RECORD_SIZE, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK) {
        PWC_COMMON_entity_log(id, "\"Configuration %s failed on tdm port %d\"", is_validation ? "validation" : "uploading",
                              int(port));
        return -1;
    }
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, int(port), status, type);
        return -1;
    }
    return 1;
}

// The replay entry of the table definition: PWC_TABLE_replay is given the 16 ports and
// send_config_row as the work for each of them.
int send_config_to_card(ENTITY_ID id, int is_validation)
{
    return PWC_TABLE_replay(id, "sTDM_PORTS_send_config_to_card", NUM_TDM_PORTS, is_validation, send_config_row);
}

// ---------------------------------------------------------------------------------------
// Hooks

// Columns that reach the card only with the port's next enable change only while it is
// disabled; values restored at start are taken as they are.
int test_port_is_inactive(ENTITY_ID id, uint32_t port, const char *hook)
{
    // Admin is compared with DISABLE, not with ENABLE, so a value that is neither counts as
    // active. The readiness test lets a start restore "line-type" or "timing-mode" after "admin"
    // has already come back as enabled; without it the restored value would be refused.
    uint32_t admin = DISABLE;
    if (read(id, "admin", port, &admin) != OK)
        return ERROR;
    if (admin != DISABLE && GLOBAL_IsEntityReady(id) == 1) {
        DM_ErrnoSet(ERR_PORT_ACTIVE);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s: Test failed, port %d is active\n", hook, int(port));
        return ERROR;
    }
    return OK;
}

int LINE_TYPE_test(ENTITY_ID, int, uint32_t value)
{
    // The unit runs either E1 or T1, and each mode accepts only its own part of the line type
    // range. An E1 type on a T1 unit, or the reverse, is refused with 9806 whatever the state of
    // the port.
    bool e1 = PWC_COMMON_is_e1_mode() == 1;
    bool ok = e1 ? value <= TDM_LINE_TYPE_E1_MF_CRC : value >= TDM_LINE_TYPE_DS1_UNFRAMED && value <= TDM_LINE_TYPE_DS1_ESF;
    return ok ? OK : PWC_TABLE_refuse(ERR_LINE_TYPE);
}

int LINE_CODING_test(ENTITY_ID, int, uint32_t value)
{
    // E1 allows only coding 0, "hdb3"; T1 allows 1, "ami", and 2, "b8zs". So a coding is never
    // valid in both modes.
    bool ok = PWC_COMMON_is_e1_mode() == 1 ? value == 0 : value == 1 || value == 2;
    return ok ? OK : PWC_TABLE_refuse(ERR_LINE_CODING);
}

// The value itself is judged by the test hook; this hook judges only the state of the port. The
// same split holds for the line coding, while the reference port and idle code hooks below leave
// the value to their column's range.
int LINE_TYPE_set(ENTITY_ID id, int port, uint32_t)
{
    return test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_LINE_TYPE_set");
}
int LINE_CODING_set(ENTITY_ID id, int port, uint32_t)
{
    return test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_LINE_CODING_set");
}
int CLOCK_SOURCE_REF_PORT_set(ENTITY_ID id, int port, uint32_t)
{
    return test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_CLOCK_SOURCE_REF_PORT_set");
}
int IDLE_CODE_set(ENTITY_ID id, int port, uint32_t)
{
    return test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_IDLE_CODE_set");
}

int CHANNELIZATION_set(ENTITY_ID id, int port, uint32_t value)
{
    // The port state is tested first, so an active port is refused with 9808 even when a bundle
    // also stands in the way.
    if (test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_CHANNELIZATION_set") != OK)
        return ERROR;
    // Only switching channelization off can strand a bundle. A bundle uses channels of the port,
    // so while one exists, active or not, the port must stay channelized and 9811 is returned.
    if (value != DISABLE)
        return OK;
    uint32_t bundle = 0;
    if (DS0_BUNDLES_bundle_exists_on_tdm_port(uint32_t(port), &bundle) != OK)
        return unexpected("DS0_BUNDLES_bundle_exists_on_tdm_port(port, &bundle_id)", __LINE__);
    if (bundle != 0) {
        DM_ErrnoSet(ERR_BUNDLE_EXISTS);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s: DS0 Bundle assigned to port %d exists, id=%d",
                  "TDM_PORTS_CHANNELIZATION_set", port, int(bundle));
        return ERROR;
    }
    return OK;
}

int CLOCK_SOURCE_REFERENCE_set(ENTITY_ID id, int port, uint32_t value)
{
    // Refused on a ready low-cost card before the port state is looked at. During start the value
    // passes and stays stored, and the get hook below hides it from readers.
    if (GLOBAL_IsEntityReady(id) == 1 && PWC_is_full_card() == 0 && (value == CLOCK_FRONT_PANEL || value == CLOCK_1588)) {
        DM_ErrnoSet(PWC_ERR_LOW_COST_CARD);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s: Wrong parameter for low-cost card, portId=%d, data=%d.\n",
                  "TDM_PORTS_CLOCK_SOURCE_REFERENCE_set", port, int(value));
        return ERROR;
    }
    return test_port_is_inactive(id, uint32_t(port), "TDM_PORTS_CLOCK_SOURCE_REFERENCE_set");
}

// The low-cost card has neither the front-panel nor the 1588 clock: a stored one reads as
// the system reference clock.
int CLOCK_SOURCE_REFERENCE_get(ENTITY_ID id, int port, uint32_t *value)
{
    // Reads with DO_MEM to get the stored value itself; a default read would come back into this
    // hook. The stored value is not changed: on a low-cost card a stored 3 is returned as 1, and
    // on a full card as 3.
    if (DM_IntGetByName(id, "clock-source-reference", port, value, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, CLOCK_SOURCE_REFERENCE, port, value, DO_MEM)", __LINE__);
    if (PWC_is_full_card() == 0 && (*value == CLOCK_FRONT_PANEL || *value == CLOCK_1588))
        *value = CLOCK_SYS_REF;
    return OK;
}

// The lowest other enabled clock-recovery port that names this one as its reference, 0 when none.
int enabled_cr_slave(ENTITY_ID id, uint32_t port, uint32_t *slave)
{
    *slave = 0;
    // The port itself is skipped, since a master names itself as its reference and would otherwise
    // count as its own slave. Example: with ports 3 and 7 enabled in clock recovery and both
    // referring to port 2, a call for port 2 gives 3.
    for (uint32_t other = 1; other <= NUM_TDM_PORTS; other++) {
        if (other == port)
            continue;
        uint32_t timing = 0, ref = 0, admin = DISABLE;
        if (read(id, "timing-mode", other, &timing) != OK || read(id, "clock-source-ref-port", other, &ref) != OK ||
            read(id, "admin", other, &admin) != OK)
            return ERROR;
        if (timing == TIMING_CLOCK_RECOVERY && ref == port && admin == ENABLE) {
            *slave = other;
            return OK;
        }
    }
    return OK;
}

// Leaving clock recovery is checked against the ports and the clock export that depend on this
// one, and only then against the port's own state. A change into clock recovery, or between the
// other modes, needs the last check alone.
int TIMING_MODE_set(ENTITY_ID id, int port, uint32_t value)
{
    const char *hook = "TDM_PORTS_TIMING_MODE_set";
    uint32_t stored = 0;
    // The new value is not stored yet, so this read gives the mode the port is leaving.
    if (read(id, "timing-mode", uint32_t(port), &stored, DO_MEM) != OK)
        return ERROR;
    if (value != TIMING_CLOCK_RECOVERY && stored == TIMING_CLOCK_RECOVERY) {
        uint32_t slave = 0, referred = 0;
        if (enabled_cr_slave(id, uint32_t(port), &slave) != OK)
            return ERROR;
        if (slave != 0) {
            DM_ErrnoSet(ERR_TIMING);
            DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK,
                      "%s: Parameter %s on port %d cannot be modified. Port %d in CR mode refers to it\n", hook,
                      "timing-mode", port, int(slave));
            return ERROR;
        }
        // A failed query is treated as a reference in use: when it is not known whether the
        // exported clock depends on this port, the change is refused.
        if (PWC_check_tdm_port_referred(uint32_t(port), &referred) != OK || referred != 0) {
            DM_ErrnoSet(ERR_TIMING);
            DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK,
                      "%s: Port %d cannot be modified. It is used as a clock reference for the clock exporting.\n",
                      hook, port);
            return ERROR;
        }
    }
    return test_port_is_inactive(id, uint32_t(port), hook);
}

// The timing and framing of a port about to be enabled.
int check_enable(ENTITY_ID id, uint32_t port)
{
    // Judges the stored columns as a set, because each was accepted alone while the port was
    // disabled and in any order. Timing is checked before framing, so a port wrong in both reports
    // the timing first. The first failing rule decides the error code.
    const char *hook = "TDM_PORTS_ADMIN_set";
    uint32_t timing = 0, source = 0, ref = 0;
    if (read(id, "timing-mode", port, &timing) != OK || read(id, "clock-source-reference", port, &source) != OK ||
        read(id, "clock-source-ref-port", port, &ref) != OK)
        return ERROR;
    // Logs the three timing columns together, since the rule broken is about their combination.
    // Returning ERROR from the lambda lets each case end with a single statement.
    auto timing_refused = [&](uint32_t code) {
        DM_ErrnoSet(int(code));
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: %s=%d, %s=%d, %s=%d\n", hook, int(port),
                  "timing-mode", int(timing), "clock-source-reference", int(source), "clock-source-ref-port", int(ref));
        return ERROR;
    };
    switch (timing) {
    case TIMING_LOOP:
        // Loop timing takes its clock from a port's line, so it needs a reference port and no
        // clock source. Source 0 with reference port 5 passes; source 0 with reference port 0 is
        // refused with 9810, so a reference must be set before the enable.
        if (source != CLOCK_NONE || ref == 0)
            return timing_refused(ERR_TIMING);
        break;
    case TIMING_ABSOLUTE:
        // The reverse of loop timing: a clock source must be chosen and the reference port must be
        // 0. A port moved from loop to absolute therefore needs its old reference cleared before
        // it can be enabled.
        if (source == CLOCK_NONE || ref != 0)
            return timing_refused(ERR_TIMING);
        if (source == CLOCK_FRONT_PANEL) {
            uint32_t admin = ENABLE;
            if (PWC_get_front_panel_clock_admin(&admin) != OK)
                return ERROR;
            // The chosen clock must itself be switched on before a port may run from it. The two
            // optional clocks have codes of their own, 9858 here and 9860 below, so the operator
            // sees which one to enable; the system reference needs no such check.
            if (admin == DISABLE)
                return timing_refused(ERR_FRONT_PANEL_DISABLED);
        } else if (source == CLOCK_1588) {
            uint32_t enabled = 0;
            if (CLOCK_1588_is_enabled(&enabled) != OK)
                return unexpected("CLOCK_1588_is_enabled(&enabled)", __LINE__);
            if (enabled == 0)
                return timing_refused(ERR_CLOCK_1588_DISABLED);
        }
        break;
    case TIMING_CLOCK_RECOVERY:
        if (ref != port) {  // a slave; a port naming itself is a master
            if (ref == 0)
                return timing_refused(ERR_TIMING);
            // Only the timing mode of the reference port is tested, not its admin state. Example:
            // port 5 referring to port 2 is refused while port 2 is on loop timing and accepted
            // once port 2 is in clock recovery, enabled or not.
            uint32_t ref_timing = 0;
            if (!valid_port(ref) || read(id, "timing-mode", ref, &ref_timing) != OK)
                return ERROR;
            if (ref_timing != TIMING_CLOCK_RECOVERY) {
                DM_ErrnoSet(ERR_TIMING);
                DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: %s parameter of port %d is not Clock Recovery\n",
                          hook, int(port), "timing-mode", int(ref));
                return ERROR;
            }
        }
        break;
    default: return timing_refused(ERR_TIMING);
    }
    uint32_t line_type = 0, channelization = DISABLE;
    if (read(id, "line-type", port, &line_type) != OK || read(id, "channelization", port, &channelization) != OK)
        return ERROR;
    if (line_type > TDM_LINE_TYPE_DS1_ESF)
        return PWC_TABLE_refuse(ERR_LINE_TYPE);
    // Framing and channelization must agree exactly: an unframed line needs DISABLE, a framed one
    // needs ENABLE. So "e1-crc" with channelization off is refused with 9809, and so is
    // "e1-unframed" with it on.
    if ((is_unframed(line_type) ? DISABLE : ENABLE) != channelization) {
        DM_ErrnoSet(ERR_FRAMING);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: %s=%d %s=%d\n", hook, int(port), "line-type",
                  int(line_type), "channelization", int(channelization));
        return ERROR;
    }
    return OK;
}

// Refuses to take a port off the card while something runs on it: an active bundle, then an active
// pseudowire, then slaves that recover their clock through it. The order decides which code is
// seen when several hold: 9812, 9814, 9839.
int check_disable(ENTITY_ID id, uint32_t port)
{
    const char *hook = "TDM_PORTS_ADMIN_set";
    uint32_t bundle = 0, pw = 0, slaves = 0;
    if (DS0_BUNDLES_bundle_active_on_tdm_port(port, &bundle) != OK)
        return unexpected("DS0_BUNDLES_bundle_active_on_tdm_port(port, &bundle_id)", __LINE__);
    if (bundle != 0) {
        DM_ErrnoSet(ERR_BUNDLE_ACTIVE);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: Active DS0 Bundle %d is assigned \n", hook,
                  int(port), int(bundle));
        return ERROR;
    }
    if (PWS_pw_active_on_tdm_port(port, &pw) != OK)
        return unexpected("PWS_pw_active_on_tdm_port(port, &pw_id)", __LINE__);
    if (pw != 0) {
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: Active PW %d is assigned \n", hook, int(port),
                  int(pw));
        return PWC_TABLE_refuse(ERR_PW_ACTIVE);
    }
    // An enabled slave port alone does not hold the port; TDM_PORTS_has_active_cr_slaves also
    // wants an enabled pseudowire on it.
    if (TDM_PORTS_has_active_cr_slaves(port, &slaves) != OK)
        return ERROR;
    if (slaves != 0) {
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s failed for port %d: Active CR slaves exist\n", hook, int(port));
        return PWC_TABLE_refuse(ERR_CR_SLAVES);
    }
    return OK;
}

// An enable puts the port on the card with its whole record, a disable takes it off; the
// row's "admin" is written only once the card took it.
int ADMIN_set(ENTITY_ID id, int instance, uint32_t value)
{
    uint32_t port = uint32_t(instance);
    // The gate decides whether this set is to reach the card. When send stays false the value is
    // accepted at once, with no rule checked and no message sent.
    bool send = false;
    if (PWC_TABLE_set_hook_gate(id, &send) != OK)
        return ERROR;
    if (!send)
        return OK;
    // All rules run before the lock is taken, so a refused request never holds the user data. A
    // value that is neither ENABLE nor DISABLE is refused here and cannot reach the record.
    if (value == ENABLE) {
        if (check_enable(id, port) != OK)
            return ERROR;
    } else if (value == DISABLE) {
        if (check_disable(id, port) != OK)
            return ERROR;
    } else {
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "TDM_PORTS_ADMIN_set", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    uint8_t record[RECORD_SIZE];
    // The new state is passed in rather than read back from the column. A disable sends the full
    // record as well, with 0 at the admin offset.
    int rc = get_all_entity_params(id, port, value == ENABLE, record);
    if (rc == OK)
        rc = PWC_TABLE_send(id, int(port), record, RECORD_SIZE, PWC_MSG_TYPE_SET_TDM_PORT);
    // Unlocked on success and failure alike, before rc is looked at. A return added between the
    // lock and this line would leave the user data locked.
    PWC_TABLE_unlock(user_data, "TDM_PORTS_ADMIN_set", __LINE__);
    // Alarm masking follows the admin state, so it is updated only after the card accepted the
    // change; after a refusal the masks stay as they were.
    if (rc != OK || sTDM_PORTS_update_alarm_masking(id, port, value) != OK)
        return ERROR;
    uint32_t loopback = 0;
    if (value == DISABLE && read(id, "loopback", port, &loopback, DO_MEM) == OK && loopback != 0) {
        // The card dropped the loop with the port; its alarm stays, masked with the port.
        if (DM_IntSetByName(id, "loopback", instance, 0, DO_MEM) != OK)
            return unexpected("DM_IntSetByName(id, LOOPBACK, port, 0, DO_MEM)", __LINE__);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CHECK, "%s: Port %d disabled, loopback cleared\n", "TDM_PORTS_ADMIN_set",
                  int(port));
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const line_type_names[] = {"e1-unframed", "e1", "e1-crc", "e1-mf", "e1-mf-crc",
                                       "ds1-unframed", "ds1-d4", "ds1-esf"};
const char *const line_coding_names[] = {"hdb3", "ami", "b8zs"};
const char *const no_yes_names[] = {"no", "yes"};
const char *const enable_names[] = {"enable", "disable"};
const char *const timing_names[] = {"loop", "absolute", "clock-recovery"};
const char *const clock_source_names[] = {"none", "sys-ref-clk", "front-panel", "clock-1588"};

// Expands to two initializers, the count of names and the array itself, so the count always
// follows the array. It is undefined again after the descriptors.
#define NAMES(t) int32_t(std::size(t)), t
// The line type's and coding's defaults follow the unit's E1 or T1 mode, known when the
// types are made.
DM_INT_DESC line_type_desc = {LINE_TYPE_set, nullptr, LINE_TYPE_test, 0, 0, 0, 0, NAMES(line_type_names), 0, nullptr};
DM_INT_DESC line_coding_desc = {LINE_CODING_set, nullptr, LINE_CODING_test, 0, 0, 0, 0, NAMES(line_coding_names), 0,
                                nullptr};
// No hooks: the "assigned" row is read-only for operators and is not persistent.
const DM_INT_DESC assigned_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(no_yes_names), 0, nullptr};
const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, 0, 0, NAMES(enable_names), 0, nullptr};
const DM_INT_DESC channelization_desc = {CHANNELIZATION_set, nullptr, nullptr, DISABLE, ENABLE, 0, 0,
                                         NAMES(enable_names), 0, nullptr};
const DM_INT_DESC timing_desc = {TIMING_MODE_set, nullptr, nullptr, TIMING_LOOP, 0, 0, 0, NAMES(timing_names), 0,
                                 nullptr};
const DM_INT_DESC clock_source_desc = {CLOCK_SOURCE_REFERENCE_set, CLOCK_SOURCE_REFERENCE_get, nullptr, CLOCK_NONE, 0,
                                       0, 0, NAMES(clock_source_names), 0, nullptr};
const DM_INT_DESC ref_port_desc = {CLOCK_SOURCE_REF_PORT_set, nullptr, nullptr, 0, 0, NUM_TDM_PORTS, 0, 0, nullptr, 0,
                                   nullptr};
const DM_INT_DESC idle_code_desc = {IDLE_CODE_set, nullptr, nullptr, 0, 0, 255, 0, 0, nullptr, 0, nullptr};
#undef NAMES

// The configuration columns are kept over a restart, and each column has one row for every port.
// "assigned" is the exception and passes 0 for its flags.
constexpr uint32_t P = PARAM_PERSISTANCE;
constexpr int N = NUM_TDM_PORTS;

// A parameter row with the name that TDM_PORTS_create_entity logs when creating it fails; the name
// has no other use.
struct ColumnRow {
    MK_PARAM row;
    const char *creator;
};
// The configuration columns up to the reference port; the loopback columns, "idle-code" and
// the status columns follow in the table's creation order.
const ColumnRow column_rows[] = {
    {MK_Int("line-type", "TDM port line type", P, OPERATOR_LVL, &line_type_desc, N), "LINE_TYPE"},
    {MK_Int("line-coding", "TDM port line coding", P, OPERATOR_LVL, &line_coding_desc, N), "LINE_CODING"},
    {MK_Int("assigned", "Indication whether the TDM port is assigned to a trail", 0, RO_LVL, &assigned_desc, N),
     "ASSIGNED"},
    {MK_Int("admin", "Admin status of the TDM port", P, OPERATOR_LVL, &admin_desc, N), "ADMIN"},
    {MK_Int("channelization", "TDM port channelization", P, OPERATOR_LVL, &channelization_desc, N), "CHANNELIZATION"},
    {MK_Int("timing-mode", "Timing mode for signal transmission on the TDM port", P, OPERATOR_LVL, &timing_desc, N),
     "TIMING_MODE"},
    {MK_Int("clock-source-reference", "Clock source reference", P | PARAM_GETBYHOOK, OPERATOR_LVL, &clock_source_desc,
            N),
     "CLOCK_SOURCE_REFERENCE"},
    {MK_Int("clock-source-ref-port",
            "TDM port serving as a clock reference for loop or clock-recovery timing modes", P, OPERATOR_LVL,
            &ref_port_desc, N),
     "CLOCK_SOURCE_REF_PORT"},
};
const ColumnRow idle_code_row = {
    MK_Int("idle-code", "Value transmitted on this TDM port in unused timeslots", P, OPERATOR_LVL, &idle_code_desc, N),
    "IDLE_CODE"};
// The creators of the monitoring columns, in the order of their rows.
const char *const loopback_creators[] = {"LOOPBACK", "TIMEOUT", "COUNTER"};
// Paired by index with TDM_PORTS_status_rows(), as loopback_creators is with
// TDM_PORTS_loopback_rows(). A row added in the monitor needs its name here at the same position,
// or the creation loop would read past the array.
const char *const status_creators[] = {"LINE_STATUS", "OPER_STATUS", "RX_CAS_CODE", "TX_CAS_CODE"};

// ---------------------------------------------------------------------------------------
// Show commands

const int config_widths[] = {5, 8, 11, 6, 8, 11, 11, 7, 8, 5};
// Printed after the port number, so the nine names here and the port make the ten cells of
// config_widths. The order must also match the header text in SHOW_PORT_CONFIGURATION_cmd.
const char *const config_columns[] = {"admin",  "line-type",     "line-coding", "channelization",
                                      "timing-mode", "clock-source-reference", "clock-source-ref-port",
                                      "loopback", "idle-code"};

// The optional port of a show: 0 for none; ERROR (printed) for a bad one. True when done
// (help or a refusal), with *result.
bool show_port_argument(int argc, char **argv, bool cr_help, uint32_t *port, int *result)
{
    int position = 0;
    // Position 1 is the place of the port argument. cr_help adds "<cr>" to its help, telling the
    // operator that the command also works without a port.
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        *result = position == 1 ? (cr_help ? CMD_printf("TDM port id [%d-%d]\n%s", 1, NUM_TDM_PORTS, "<cr>")
                                           : CMD_printf("TDM port id [%d-%d]\n", 1, NUM_TDM_PORTS))
                                : CMD_printf("<cr>\n");
        return true;
    }
    *port = 0;
    // argc counts the command name too, so 2 means one argument, the port, and 3 or more is an
    // error. A port must be a decimal from 1 to 16, which keeps 0 free to mean that none was
    // given.
    if (argc > 2) {
        CMD_printf("Unknown or missing option\n");
        *result = ERROR;
        return true;
    }
    if (argc == 2) {
        int value = 0;
        if (!parse_decimal(argv[1], 1, NUM_TDM_PORTS, &value)) {
            CMD_printf("Wrong TDM port [%d-%d]\n", 1, NUM_TDM_PORTS);
            *result = ERROR;
            return true;
        }
        *port = uint32_t(value);
    }
    return false;
}

int SHOW_PORT_CONFIGURATION_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t port = 0;
    int result = OK;
    if (show_port_argument(argc, argv, true, &port, &result))
        return result;
    constexpr int COLUMNS = int(std::size(config_widths));
    CMD_PrintFormatArray(COLUMNS,
                         "Port|Admin|Line Type|Line Coding|Channelization|Timing Mode|Clock Source Reference|Clock "
                         "Source Ref Port|Loopback|Idle Code",
                         '|', 1, config_widths);
    PWC_COMMON_print_table_header_separator(COLUMNS, config_widths);
    // The same loop serves both forms: with port 5 it runs from 5 to 5, with 0 from 1 to 16. The
    // other table-wide show loop, in channelized_ports, is built the same way.
    for (uint32_t p = port != 0 ? port : 1; p <= (port != 0 ? port : NUM_TDM_PORTS); p++) {
        std::string line = std::to_string(p);
        for (const char *column : config_columns) {
            // The cells are read as text with DO_MEM, so the line shows what is stored rather than
            // what a get hook would return.
            char text[32] = "";
            if (DM_GetParamByName(id, column, int(p), sizeof text, text, DO_MEM) != OK)
                return unexpected("DM_GetParamByName(id, column, port, sizeof(text), text, DO_MEM)", __LINE__);
            line += '|';
            line += text;
        }
        CMD_PrintFormatArray(COLUMNS, line.c_str(), '|', 1, config_widths);
    }
    return OK;
}

// Both arrays are indexed by the channel number itself, so slot 0 is not shown. An id of 0 means
// that no bundle holds the channel, and the admin value is then of no interest.
struct PortChannels {
    uint32_t ids[DS0_CHANNELS];
    uint32_t admins[DS0_CHANNELS];
    bool cas;
};

// The ports a channel command runs over: the given one, which must be channelized, or every
// channelized port; *count of them.
int channelized_ports(ENTITY_ID id, uint32_t port, uint32_t ports[NUM_TDM_PORTS], int *count)
{
    *count = 0;
    // A port without channelization is an error only when it was asked for by number; in a run
    // over the whole table it is passed over silently. The ports come out in rising order, and the
    // caller's array has room for all 16.
    for (uint32_t p = port != 0 ? port : 1; p <= (port != 0 ? port : NUM_TDM_PORTS); p++) {
        bool channelized = false;
        if (port_is(id, p, "channelization", ENABLE, &channelized) != OK)
            return ERROR;
        if (channelized)
            ports[(*count)++] = p;
        else if (port != 0) {
            CMD_printf("Port %d is not channelized\n", int(p));
            return ERROR;
        }
    }
    return OK;
}

int port_channels(ENTITY_ID id, uint32_t port, PortChannels *c)
{
    uint32_t line_type = 0;
    if (DS0_BUNDLES_get_bundle_mapping_for_port_channels(port, c->ids, c->admins) != OK ||
        read(id, "line-type", port, &line_type) != OK)
        return ERROR;
    // The signalling kind comes from the line type, not from the bundle mapping, so channel 16 is
    // left out even when no bundle exists on the port.
    c->cas = is_cas(line_type);
    return OK;
}

// The highest channel number of the unit's mode, inclusive: E1 has 31 usable timeslots beside
// timeslot 0, T1 has 24.
int last_channel() { return PWC_COMMON_is_e1_mode() == 1 ? 31 : 24; }

// The channels of a port a channel list walks: 1..31 or 1..24, a CAS port's 16 left out.
bool shown_channel(const PortChannels &c, int channel) { return !(c.cas && channel == 16); }

// Selects one of three layouts in show_channels; the three commands below differ in nothing else.
enum ChannelView { ALL_CHANNELS, AVAILABLE_CHANNELS, ASSIGNED_CHANNELS };

// Shared body of the three channel commands. It settles the port argument, collects the
// channelized ports, and then prints one block per port from a fresh bundle mapping. A failure in
// a later port ends the command after the earlier blocks have been printed.
int show_channels(uint32_t id, int argc, char **argv, ChannelView view)
{
    uint32_t port = 0;
    int result = OK;
    if (show_port_argument(argc, argv, true, &port, &result))
        return result;
    uint32_t ports[NUM_TDM_PORTS];
    int count = 0;
    if (channelized_ports(id, port, ports, &count) != OK)
        return ERROR;
    if (count == 0) {
        if (view != ALL_CHANNELS)
            return ERROR;
        CMD_printf("No channelized ports found.\n");
        return OK;
    }
    static const int all_widths[] = {8, 10, 15, 18}, assigned_widths[] = {8, 15, 18}, available_widths[] = {60};
    for (int i = 0; i < count; i++) {
        PortChannels c;
        if (port_channels(id, ports[i], &c) != OK)
            return ERROR;
        auto admin_name = [&](int ch) { return c.admins[ch] == ENABLE ? "enable" : "disable"; };
        char line[128];
        if (view == ALL_CHANNELS) {
            CMD_printf("TDM Port %d - All channels:\n", int(ports[i]));
            CMD_PrintFormatArray(4, "Channel|Assigned |DS0 Bundle ID|DS0 Bundle Admin", '|', 1, all_widths);
            PWC_COMMON_print_table_header_separator(4, all_widths);
            for (int ch = 1; ch <= last_channel(); ch++) {
                if (!shown_channel(c, ch))
                    continue;
                // Four cells in each case, because the table has four columns: an assigned channel
                // gives "5|Yes|12|enable" for bundle 12, a free one "5|No|-|-".
                if (c.ids[ch] != 0)
                    std::snprintf(line, sizeof line, "%d|Yes|%d|%s", ch, int(c.ids[ch]), admin_name(ch));
                else
                    std::snprintf(line, sizeof line, "%d|No|-|-", ch);
                CMD_PrintFormatArray(4, line, '|', 1, all_widths);
            }
        } else if (view == AVAILABLE_CHANNELS) {
            CMD_printf("TDM Port %d - Available channels:\n", int(ports[i]));
            // Free channels are gathered into one cell, so channels 1, 2 and 5 print as "1, 2, 5".
            // A port with every channel taken prints "none" instead of an empty cell.
            std::string list;
            for (int ch = 1; ch <= last_channel(); ch++) {
                if (!shown_channel(c, ch) || c.ids[ch] != 0)
                    continue;
                list += (list.empty() ? "" : ", ") + std::to_string(ch);
            }
            CMD_PrintFormatArray(1, list.empty() ? "none" : list.c_str(), '|', 1, available_widths);
        } else {
            CMD_printf("TDM Port %d - Assigned channels:\n", int(ports[i]));
            CMD_PrintFormatArray(3, "Channel|DS0 Bundle ID|DS0 Bundle Admin", '|', 1, assigned_widths);
            PWC_COMMON_print_table_header_separator(3, assigned_widths);
            for (int ch = 1; ch <= last_channel(); ch++) {
                // Having a bundle is the only condition here, so the test for the signalling
                // channel is not needed: a channel without a bundle is skipped whatever its
                // number.
                if (c.ids[ch] == 0)
                    continue;
                std::snprintf(line, sizeof line, "%d|%d|%s", ch, int(c.ids[ch]), admin_name(ch));
                CMD_PrintFormatArray(3, line, '|', 1, assigned_widths);
            }
        }
    }
    return OK;
}

int SHOW_ALL_CHANNELS_cmd(uint32_t id, int argc, char **argv) { return show_channels(id, argc, argv, ALL_CHANNELS); }
int SHOW_AVAILABLE_CHANNELS_cmd(uint32_t id, int argc, char **argv)
{
    return show_channels(id, argc, argv, AVAILABLE_CHANNELS);
}
int SHOW_ASSIGNED_CHANNELS_cmd(uint32_t id, int argc, char **argv)
{
    return show_channels(id, argc, argv, ASSIGNED_CHANNELS);
}

// The CAS codes a port receives and sends on channels 1..15 and 17..31.
int show_cas_codes(ENTITY_ID id, uint32_t port)
{
    // The codes are read with DO_DEF, unlike the stored columns of the other shows. Each buffer is
    // indexed by channel number, and starts as zeros.
    uint8_t rx[DS0_CHANNELS] = {}, tx[DS0_CHANNELS] = {};
    if (DM_BufferGetByName(id, "rx-cas-code", int(port), sizeof rx, rx, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, RX_CAS_CODE, port, sizeof(rx), rx, DO_DEF)", __LINE__);
    if (DM_BufferGetByName(id, "tx-cas-code", int(port), sizeof tx, tx, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, TX_CAS_CODE, port, sizeof(tx), tx, DO_DEF)", __LINE__);
    // One label column and thirty channels, 15 before and 15 after channel 16, make 31 cells. The
    // label column is 11 wide to hold "rx-cas-code".
    int widths[31];
    widths[0] = 11;
    for (int i = 1; i < 31; i++)
        widths[i] = 3;
    std::string header = "channel", rx_line = "rx-cas-code", tx_line = "tx-cas-code";
    for (int ch = 1; ch < DS0_CHANNELS; ch++) {
        if (ch == 16)
            continue;
        header += "|" + std::to_string(ch);
        rx_line += "|" + std::to_string(rx[ch]);
        tx_line += "|" + std::to_string(tx[ch]);
    }
    CMD_printf("Port %d:\n", int(port));
    CMD_PrintFormatArray(31, header.c_str(), '|', 1, widths);
    PWC_COMMON_print_table_header_separator(31, widths);
    CMD_PrintFormatArray(31, rx_line.c_str(), '|', 1, widths);
    return CMD_PrintFormatArray(31, tx_line.c_str(), '|', 1, widths);
}

// With a port given, each missing condition is reported by its own message: channelized, then CAS,
// then enabled. Without one, ports that do not fit are skipped and only an empty result is
// reported.
int SHOW_CHANNELS_CAS_CODES_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t port = 0;
    int result = OK;
    if (show_port_argument(argc, argv, false, &port, &result))
        return result;
    if (port != 0) {
        bool channelized = false, disabled = false;
        uint32_t line_type = 0;
        if (port_is(id, port, "channelization", ENABLE, &channelized) != OK ||
            read(id, "line-type", port, &line_type, DO_MEM) != OK || port_is(id, port, "admin", DISABLE, &disabled) != OK)
            return ERROR;
        if (!channelized) {
            CMD_printf("Port %d is not channelized\n", int(port));
            return ERROR;
        }
        if (!is_cas(line_type)) {
            CMD_printf("Port %d is not of CAS type", int(port));
            return ERROR;
        }
        if (disabled) {
            CMD_printf("Port %d is disabled\n", int(port));
            return ERROR;
        }
        return show_cas_codes(id, port);
    }
    bool any = false;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        bool enabled = false;
        uint32_t line_type = 0;
        if (port_is(id, p, "admin", ENABLE, &enabled) != OK || read(id, "line-type", p, &line_type, DO_MEM) != OK)
            return ERROR;
        // Channelization is not tested in this loop: check_enable lets a CAS line type be enabled
        // only with channelization on.
        if (!enabled || !is_cas(line_type))
            continue;
        any = true;
        if (show_cas_codes(id, p) != OK)
            return ERROR;
    }
    if (!any)
        CMD_printf("No enabled CAS port is found\n");
    return OK;
}

int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The common block is handed back and viewed as the entity's whole user data, so it has to
    // stay the first member of TDM_PORTS_USER_DATA. The table definition below gives the size of
    // the whole structure for the same reason.
    auto *user_data = reinterpret_cast<TDM_PORTS_USER_DATA *>(PWC_COMMON_print_user_data(id));
    if (user_data == nullptr)
        return ERROR;
    TDM_PORTS_dump_monitor(user_data);
    return OK;
}

// The names of the first four commands are repeated in TDM_PORTS_create_entity, where they are
// marked as reading stored rows. A rename has to be made in both places.
const MK_COMMAND command_rows[] = {
    {"show-port-configuration", "Show port configuration: show-port-configuration [id]", OPERATOR_LVL,
     PWC_CMD_SHOW_FLAGS, SHOW_PORT_CONFIGURATION_cmd, nullptr},
    {"show-all-channels", "Show all DS0 channels: show-all-channels [id]", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_ALL_CHANNELS_cmd, nullptr},
    {"show-available-channels",
     "Show available DS0 channels unassigned to any DS0 bundle: show-available-channels [id]", OPERATOR_LVL,
     PWC_CMD_SHOW_FLAGS, SHOW_AVAILABLE_CHANNELS_cmd, nullptr},
    {"show-assigned-channels", "Show assigned DS0 channels: show-assigned-channels [id]", OPERATOR_LVL,
     PWC_CMD_SHOW_FLAGS, SHOW_ASSIGNED_CHANNELS_cmd, nullptr},
    {"show-channels-cas-codes",
     "Show received and transmitted CAS code on all DS0 channels of a particular TDM port: show-channels-cas-codes "
     "<id>",
     OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_CHANNELS_CAS_CODES_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

// ---------------------------------------------------------------------------------------
// Entity callbacks

const PWC_TABLE_DEF table = {TDM_PORTS, FILE_NAME, PWC_MODULE_TDM_PORTS, &PWC_ENTITY_TREE::tdm_ports_id,
                             send_config_to_card, sizeof(TDM_PORTS_USER_DATA)};

// Comes back as the cookie of the NOTIFY_SET for the mate's protection mode;
// TDM_PORTS_notifications tells its source by this value alone.
constexpr uint32_t COOKIE_PROTECTION_MODE = 0;
const MK_SUBSCRIPTION subscriptions[] = {
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE, "platform/mate-idu"},
};

// The common table part comes first, then the monitor, then the subscription, and
// PWC_TABLE_init_done closes the sequence. Any failure on the way returns before that last step.
int TDM_PORTS_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, table, &inhibited) != OK)
        return ERROR;
    if (inhibited)
        return OK;
    if (TDM_PORTS_monitor_init(id) != OK)
        return ERROR;
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("DM_Subscribe(id, MATE_IDU_PROTECTION_MODE, COOKIE_PROTECTION_MODE)", __LINE__);
    return PWC_TABLE_init_done(id, table);
}

// The reverse of the start order: the monitor ends before the common table part it was built on.
int TDM_PORTS_terminate(ENTITY_ID id)
{
    TDM_PORTS_monitor_terminate(id);
    return PWC_TABLE_terminate(id);
}

int TDM_PORTS_compute(ENTITY_ID id)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    DM_CHECK(user_data == NULL, ERROR);
    // The monitor gets the count after this increment, so the value is the one belonging to this
    // call. Relaxed order is enough for a plain counter, as no other data is published through it.
    uint32_t ticks = __atomic_add_fetch(&user_data->compute_ticks, 1, __ATOMIC_RELAXED);
    return TDM_PORTS_monitor_compute(id, ticks);
}

// The notification only queues the work and returns; the job does it later. The entity id travels
// inside the job's pointer argument, not behind it, so there is nothing to free and the job must
// convert the pointer back to an id. Both texts are formats with one %s, filled with the table
// name and with the callback's name.
int queue_loopback_job(ENTITY_ID id, int (*job)(void *), const char *notified, const char *failed)
{
    DM_LogMsg(id, 0xa0000000u, notified, TDM_PORTS);
    if (DM_AddJob(job, reinterpret_cast<void *>(uintptr_t(id))) != OK) {
        log_err(failed, "TDM_PORTS_notifications");
        return ERROR;
    }
    return OK;
}

// Given to PWC_TABLE_notify_frame together with the monitor's report rows. The first two are the
// types that ADMIN_set and send_config_row send.
const uint32_t reply_types[] = {PWC_MSG_TYPE_SET_TDM_PORT,
                                PWC_MSG_TYPE_VALIDATE_TDM_PORT,
                                PWC_MSG_TYPE_SET_TDM_PORT_LOOPBACK,
                                PWC_MSG_TYPE_TDM_PORT_CLEAR_ALL_LOOPBACKS,
                                PWC_MSG_TYPE_GET_TDM_PORT_STATUS,
                                PWC_MSG_TYPE_GET_TDM_PORT_CAS_CODES};

// Frames from the card, parameter changes elsewhere and loopback requests all arrive here and are
// told apart by type. Frames go to the common table code, the loopback requests become jobs, and a
// type outside the list is reported as invalid.
int TDM_PORTS_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    switch (type) {
    case NOTIFY_COMM:
        return PWC_TABLE_notify_frame(id, cookie, data, "TDM_PORTS", reply_types, TDM_PORTS_report_rows());
    case NOTIFY_SET:
        if (cookie == COOKIE_PROTECTION_MODE)
            return sTDM_PORTS_handle_protection_mode_change(id);
        // A SET with another cookie is logged but still answered with OK, so it does not count as
        // a failed notification.
        PWC_COMMON_entity_log(id, "\"Nofitication: unexpected SET-cookie %d received.\\n\"", int(cookie));
        return OK;
    case NOTIFY_SYNC: return OK;
    case PWC_NOTIFY_TDM_CLEAR_ALL_LOOPBACKS:
        return queue_loopback_job(id, sTDM_PORTS_clear_all_loopbacks, "%s: Notified on clearing loopbacks\n",
                                  "%s: Failed to start job on loopback clearing\n");
    case PWC_NOTIFY_TDM_RESEND_LOOPBACKS:
        return queue_loopback_job(id, sTDM_PORTS_retrieve_loopbacks_on_card, "%s: Notified on re-sending loopbacks\n",
                                  "%s: Failed to start job on loopback retrieval\n");
    default: return PWC_TABLE_invalid_notification(id, type);
    }
}

// Every read of a port query: its stored column.
int query(uint32_t port, const char *column, uint32_t *value, const char *function)
{
    // The pointer is checked before the port and the instance, so a null result pointer ends the
    // query with nothing looked up.
    DM_CHECK(value == NULL, ERROR);
    ENTITY_ID id = 0;
    if (query_start(port, &id, function) != OK)
        return ERROR;
    return read(id, column, port, value);
}

// Turns a stored column into the 0/1 answer of the public queries. *result is written only after a
// good read, so on ERROR it keeps the caller's value.
int query_is(uint32_t port, const char *column, uint32_t expected, uint32_t *result, const char *function)
{
    uint32_t value = 0;
    if (query(port, column, &value, function) != OK)
        return ERROR;
    *result = value == expected ? 1 : 0;
    return OK;
}

}  // namespace

int TDM_PORTS_create_entity()
{
    // The rows hold pointers to these two descriptors, so the defaults are filled in before any
    // row is created. An E1 unit starts with the unframed E1 type and coding 0, a T1 unit with the
    // unframed DS1 type and coding 1.
    bool e1 = PWC_COMMON_is_e1_mode() == 1;
    line_type_desc.def = e1 ? TDM_LINE_TYPE_E1_UNFRAMED : TDM_LINE_TYPE_DS1_UNFRAMED;
    line_coding_desc.def = e1 ? 0 : 1;
    if (MK_CreateType({TDM_PORTS, "TDM Ports", TDM_PORTS_init, TDM_PORTS_terminate, TDM_PORTS_compute,
                       TDM_PORTS_notifications},
                      {}) != OK) {
        log_err("ERROR in TDM_PORTS_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    // Assembled in the table's creation order: the configuration columns, the loopback columns,
    // "idle-code", then the status columns.
    std::vector<ColumnRow> columns(std::begin(column_rows), std::end(column_rows));
    for (size_t i = 0; i < TDM_PORTS_loopback_rows().size(); i++)
        columns.push_back({TDM_PORTS_loopback_rows()[i], loopback_creators[i]});
    columns.push_back(idle_code_row);
    for (size_t i = 0; i < TDM_PORTS_status_rows().size(); i++)
        columns.push_back({TDM_PORTS_status_rows()[i], status_creators[i]});
    // Each column is created by a call of its own, so that the log can name the one that failed.
    // Creation stops at the first failure, and the columns made before it are left in place.
    for (const ColumnRow &c : columns) {
        if (MK_CreateRows(TDM_PORTS, {{std::span<const MK_PARAM>(&c.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in TDM_PORTS_create_params() - failed to TDM_PORTS_create_param_%s \n", c.creator);
            log_err("ERROR in TDM_PORTS_create_entity() - failed to TDM_PORTS_create_params \n");
            return ERROR;
        }
    }
    // Alarms and performance counters go in as two groups, the alarms first, after the columns
    // exist.
    if (MK_CreateRows(TDM_PORTS, {{{}, TDM_PORTS_alarm_rows(), {}}, {TDM_PORTS_pm_rows(), {}, {}}}) != OK) {
        log_err("ERROR in TDM_PORTS_create_entity() - failed to TDM_PORTS_create_params \n");
        return ERROR;
    }
    // The four listed shows are marked only after the commands were created.
    // "show-channels-cas-codes" is not among them, as it reads the CAS codes with DO_DEF.
    if (MK_CreateRows(TDM_PORTS, {{{}, {}, command_rows}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(TDM_PORTS, {"show-port-configuration", "show-all-channels",
                                                     "show-available-channels", "show-assigned-channels"}) != OK) {
        PWC_TABLE_check(FILE_NAME, "err != OK", "TDM_PORTS_create_CLI_commands", __LINE__);
        log_err("ERROR in TDM_PORTS_create_entity() - failed to TDM_PORTS_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

int TDM_PORTS_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(TDM_PORTS, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", TDM_PORTS);
    return id;
}

// A port's number is also its row instance, so the lookup is a range check and a copy; the entity
// id is not needed.
int TDM_PORTS_get_instance_by_id(ENTITY_ID, uint32_t port, int *instance)
{
    DM_CHECK(instance == NULL, ERROR);
    if (!valid_port(port))
        return PWC_TABLE_check(FILE_NAME, "!IS_BETWEEN(1, NUM_TDM_PORTS, port)", __func__, __LINE__);
    *instance = int(port);
    return OK;
}

int TDM_PORTS_check_port_is_enabled(uint32_t port, uint32_t *enabled)
{
    return query_is(port, "admin", ENABLE, enabled, __func__);
}

int TDM_PORTS_check_port_is_channelized(uint32_t port, uint32_t *channelized)
{
    return query_is(port, "channelization", ENABLE, channelized, __func__);
}

// Answers 1 when a bundle with these channels could sit on the port. Bit n of the map stands for
// channel n: 0x10002 asks for channels 1 and 16, which is accepted on a channelized port without
// CAS and refused on a CAS port. On a port without channelization each map is refused.
int TDM_PORTS_check_channel_list_compatibility(uint32_t port, uint32_t channel_map, uint32_t *ok)
{
    uint32_t channelized = 0, cas = 0;
    if (TDM_PORTS_check_port_is_channelized(port, &channelized) != OK || TDM_PORTS_check_port_cas(port, &cas) != OK)
        return ERROR;
    *ok = channelized == 1 && !(cas == 1 && (channel_map & (1u << 16)) != 0) ? 1 : 0;
    return OK;
}

int TDM_PORTS_check_port_cas(uint32_t port, uint32_t *is_cas_port)
{
    uint32_t line_type = 0;
    if (query(port, "line-type", &line_type, __func__) != OK)
        return ERROR;
    *is_cas_port = is_cas(line_type) ? 1 : 0;
    return OK;
}

int TDM_PORTS_get_line_type(uint32_t port, uint32_t *type) { return query(port, "line-type", type, __func__); }

int TDM_PORTS_check_port_CR_ref(uint32_t port, uint32_t *result)
{
    return query_is(port, "timing-mode", TIMING_CLOCK_RECOVERY, result, __func__);
}

// A clock-recovery port that refers to itself is a master; one that refers to another port is a
// slave. On other timing modes the answer is 0, even when the reference is the port itself, as
// loop timing allows.
int TDM_PORTS_is_port_cr_and_refers_to_itself(uint32_t port, uint32_t *result)
{
    uint32_t cr = 0, ref = 0;
    if (TDM_PORTS_check_port_CR_ref(port, &cr) != OK || query(port, "clock-source-ref-port", &ref, __func__) != OK)
        return ERROR;
    *result = cr == 1 && ref == port ? 1 : 0;
    return OK;
}

// Works in two passes: first it marks the enabled clock-recovery ports that refer to this one,
// then it looks for an enabled pseudowire on a marked port. Example: port 5 refers to port 2 and
// is enabled; with pseudowire 9 enabled on port 5 the answer for port 2 is 1, without it 0.
int TDM_PORTS_has_active_cr_slaves(uint32_t port, uint32_t *result)
{
    DM_CHECK(result == NULL, ERROR);
    *result = 0;
    ENTITY_ID id = 0;
    uint32_t cr = 0;
    if (query_start(port, &id, __func__) != OK || TDM_PORTS_check_port_CR_ref(port, &cr) != OK)
        return ERROR;
    // A port outside clock recovery has no clock to pass on, so the answer is 0 without a look at
    // the others.
    if (cr == 0)
        return OK;
    // Indexed by port number, hence the extra slot. A master that is enabled marks itself too,
    // because it refers to itself; the pseudowire test below allows for that.
    bool slave[NUM_TDM_PORTS + 1] = {};
    bool any = false;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        uint32_t timing = 0, ref = 0, admin = DISABLE;
        if (read(id, "timing-mode", p, &timing) != OK || read(id, "clock-source-ref-port", p, &ref) != OK ||
            read(id, "admin", p, &admin) != OK)
            return ERROR;
        slave[p] = admin == ENABLE && timing == TIMING_CLOCK_RECOVERY && ref == port;
        any = any || slave[p];
    }
    // With no port marked, the 64 pseudowire queries are saved.
    if (!any)
        return OK;
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++) {
        uint32_t enabled = 0, pw_port = 0, master = 0;
        if (PWS_check_pw_exists_and_enabled_by_id(pw, &enabled) != OK)
            return unexpected("PWS_check_pw_exists_and_enabled_by_id(pw_id, &enabled)", __LINE__);
        if (enabled == 0)
            continue;
        if (PWS_get_port_id(pw, &pw_port) != OK || PWS_is_pw_cr_master(pw, &master) != OK)
            return unexpected("PWS_get_port_id(pw_id, &port)", __LINE__);
        // The master pseudowire on the port itself supplies the clock and is no slave, so it is
        // passed over; another enabled pseudowire there does count. The range check comes first
        // because pw_port is used as an index into the marks.
        if (!valid_port(pw_port) || !slave[pw_port] || (pw_port == port && master == 1))
            continue;
        *result = 1;
        return OK;
    }
    return OK;
}

// The view from the slave's side: 1 when the port this one refers to is enabled, is in clock
// recovery and carries an enabled master pseudowire. Each missing condition gives OK with 0; ERROR
// is kept for failed reads. A port that refers to itself is checked as its own master.
int TDM_PORTS_has_active_cr_master(uint32_t port, uint32_t *result)
{
    DM_CHECK(result == NULL, ERROR);
    *result = 0;
    uint32_t cr = 0, master = 0;
    if (TDM_PORTS_check_port_CR_ref(port, &cr) != OK)
        return ERROR;
    if (cr == 0)
        return OK;
    if (query(port, "clock-source-ref-port", &master, __func__) != OK)
        return ERROR;
    uint32_t master_cr = 0, master_admin = DISABLE;
    // A reference of 0 means that none is set, and is answered with 0 rather than treated as an
    // error. Without this test the queries below would log it as a bad port.
    if (!valid_port(master))
        return OK;
    if (TDM_PORTS_check_port_CR_ref(master, &master_cr) != OK || query(master, "admin", &master_admin, __func__) != OK)
        return ERROR;
    if (master_cr == 0 || master_admin == DISABLE)
        return OK;
    for (uint32_t pw = 1; pw <= NUM_PWS; pw++) {
        uint32_t enabled = 0, pw_port = 0, is_master = 0;
        if (PWS_check_pw_exists_and_enabled_by_id(pw, &enabled) != OK)
            return unexpected("PWS_check_pw_exists_and_enabled_by_id(pw_id, &enabled)", __LINE__);
        if (enabled == 0)
            continue;
        if (PWS_get_port_id(pw, &pw_port) != OK || PWS_is_pw_cr_master(pw, &is_master) != OK)
            return unexpected("PWS_get_port_id(pw_id, &port)", __LINE__);
        // Both parts are needed: a master pseudowire on another port serves another clock, and an
        // ordinary one on the master port supplies none.
        if (pw_port == master && is_master == 1) {
            *result = 1;
            return OK;
        }
    }
    return OK;
}

// Gives the lowest port set to absolute timing from the front-panel clock, 0 when there is none.
// The admin state is not looked at, so a disabled port counts as well. On a low-cost card the
// answer is 0, since the get hook returns such a source as the system reference.
int TDM_PORTS_check_front_panel_clock_assigned(uint32_t *port)
{
    DM_CHECK(port == NULL, ERROR);
    *port = 0;
    ENTITY_ID id = 0;
    if (find(&id, __func__) != OK)
        return ERROR;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        uint32_t timing = 0, source = 0;
        if (read(id, "timing-mode", p, &timing) != OK || read(id, "clock-source-reference", p, &source) != OK)
            return ERROR;
        if (timing == TIMING_ABSOLUTE && source == CLOCK_FRONT_PANEL) {
            *port = p;
            return OK;
        }
    }
    return OK;
}

// Gives a 0/1 answer and not a port number. Unlike the front-panel query, only enabled ports count
// here: a disabled port may keep the 1588 clock as its source without being reported as using it.
int TDM_PORTS_check_clock_1588_assigned(uint32_t *used)
{
    DM_CHECK(used == NULL, ERROR);
    *used = 0;
    ENTITY_ID id = 0;
    if (find(&id, __func__) != OK)
        return ERROR;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        uint32_t timing = 0, source = 0, admin = DISABLE;
        if (read(id, "timing-mode", p, &timing) != OK || read(id, "clock-source-reference", p, &source) != OK ||
            read(id, "admin", p, &admin) != OK)
            return ERROR;
        if (admin == ENABLE && timing == TIMING_ABSOLUTE && source == CLOCK_1588) {
            *used = 1;
            return OK;
        }
    }
    return OK;
}
