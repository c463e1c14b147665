// "/interfaces/pw-tdm": AIS detection on the pseudowire card's 16 TDM ports (admin, criterion,
// a status per port read from the card's FPGA each second), which pseudowire line feeds the
// unit's sync clock and whether the card's reference takes it, and "set-pw-loop", which loops
// one pseudowire port onto another in the card's FPGA. The per-port pseudowire settings are
// the card tables' ("/interfaces/pwc").
#include "PW_TDM/PW_TDM.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Sync/Sync.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_db.h"
#include "start/global.h"
#include "util/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The same constants name the rows in the table at the end and the by-name reads and writes in the
// hooks, so a row and its accesses cannot drift apart. The warm-start read in PW_TDM_init spells
// out its own path under "/interfaces" and does not follow a change made here.
const char *const PW_TDM = "pw-tdm";
const char *const AIS_DETECTION_ADMIN = "ais-detection-admin";
const char *const AIS_DETECTION_CRITERION = "ais-detection-criterion";
const char *const AIS_DETECTION_STATUS = "ais-detection-status";
const char *const PW_REFERENCE_CLOCK = "pw-reference-clock";
const char *const PW_LINE_CLOCK = "pw-line-clock";

constexpr uint32_t ADMIN_ENABLE = 2, ADMIN_DISABLE = 3;
// Zero is the detected state, so a zeroed status word reads as AIS present, not as a quiet port.
constexpr uint32_t AIS_DETECTED = 0, AIS_NOT_DETECTED = 1;
// Bounds the port loop, the port numbers of set-pw-loop, the instances of the status row and the
// highest value of pw-line-clock. The 0xFFFF mask of the admin hook is written out separately and
// has to match it.
constexpr int PW_PORTS = 16;
constexpr uint32_t DEBUG_AIS = 0x80000000u;
constexpr uint32_t DEBUG_SYNC_CLOCK = 0x20000000u;  // on the synchronisation instance

// Callers return this result directly as their own, so they rely on MK_LogUnexpected giving back
// an error value.
int unexpected(const char *call, int line) { return MK_LogUnexpected("PW_TDM", call, line); }

// ---------------------------------------------------------------------------------------
// AIS detection

int AIS_DETECTION_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // Any other value is refused before the card is touched, since the conversion below would
    // otherwise take it for disable.
    if (value != ADMIN_ENABLE && value != ADMIN_DISABLE) {
        log_err("AIS_DETECTION_ADMIN_set: illegal value received %d", int(value));
        return ERROR;
    }
    // The mask has one bit per port, so all 16 ports are switched together: enable writes 0xFFFF
    // and disable writes 0.
    if (HW_API_DAUGHTER_BOARD_set_ais_detection_admin(value == ADMIN_ENABLE ? 0xFFFF : 0) != 0) {
        log_err("AIS_DETECTION_ADMIN_set: Failed to set HW regs\n");
        return ERROR;
    }
    return OK;
}

int AIS_DETECTION_CRITERION_set(ENTITY_ID, int, uint32_t value)
{
    // Bits above the low 16 are dropped before the call. The two values the descriptor names, 0
    // and 1, pass through unchanged.
    if (HW_API_DAUGHTER_BOARD_set_ais_detection_criterion(int(value & 0xFFFF)) != 0) {
        log_err("AIS_DETECTION_CRITERION_set: Failed to set HW regs\n");
        return ERROR;
    }
    return OK;
}

// One second of AIS detection: a port whose latch or status bit is set has AIS. While
// detection is disabled the statuses keep what they last showed.
int PW_TDM_detect_AIS(ENTITY_ID id)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, AIS_DETECTION_ADMIN, 0, &admin, DO_DEF) != OK) {
        log_err("PW_TDM_detect_AIS: Failed to get AIS_DETECTION_ADMIN\n");
        return ERROR;
    }
    // Leaving before the card is read is what keeps the last statuses in place. A disable does not
    // turn them back to not-detected.
    if (admin == ADMIN_DISABLE)
        return OK;
    uint32_t status = 0, latch = 0;
    // Both words come from one call, and a failure returns before any status is written, so the
    // ports keep the result of the previous second.
    if (HW_API_DAUGHTER_BOARD_get_ais_data(&status, &latch) != 0) {
        log_err("PW_TDM_detect_AIS: Failed to get register data from the FPGA\n");
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_AIS, "PW_TDM_detect_AIS (Latch=0x%x, Status=0x%x)\n", latch, status);
    for (int port = 1; port <= PW_PORTS; port++) {
        // Ports count from 1 and bits from 0: port 1 is bit 0x1 and port 16 is bit 0x8000. With
        // latch 0x4 and status 0x1, ports 3 and 1 are stored as detected and the other 14 as
        // not-detected.
        const uint32_t bit = 1u << (port - 1);
        const uint32_t data = (latch & bit) || (status & bit) ? AIS_DETECTED : AIS_NOT_DETECTED;
        // The first failed write ends the pass. Ports before it already show this second's result,
        // while those after it still show an older one.
        if (DM_IntSetByName(id, AIS_DETECTION_STATUS, port, data, DO_DEF) != OK) {
            log_err("PW_TDM_detect_AIS: Failed to set the AIS_DETECTION_STATUS for data=%d, "
                    "\t\t\t\t\t\t\t\ton port=%d\n",
                    int(data), port);
            return ERROR;
        }
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Clock hooks

// A clock source the synchronisation accepts beside its sync sources and other clocks.
int clock_source_valid(int if_type, int if_num, int trail_if_type, const char *failure)
{
    // Starts as accepted, so a validation that succeeds without writing a verdict lets the source
    // through.
    int valid = 1;
    if (SYNC_validate_clock_source_cfg(if_type, if_num, trail_if_type, &valid) != OK) {
        log_err("%s", failure);
        return ERROR;
    }
    // A refusal ends in ERROR just as a failed validation call does, but only the failed call is
    // logged here.
    return valid > 0 ? OK : ERROR;
}

int PW_REFERENCE_CLOCK_test(ENTITY_ID, int, uint32_t value)
{
    DM_LogMsg(SYNC_GetId(), DEBUG_SYNC_CLOCK, "\nDEBUG: PW_REFERENCE_CLOCK_test - Clock Source %d \n", int(value));
    // Value 0, "local", asks nothing of the synchronisation, so the reference can be taken off the
    // pseudowire clock even when the validation would refuse it.
    if (value == 0)
        return OK;
    return clock_source_valid(SYNC_IF_TYPE_PW_REF, 0, -1,
                              "PW_REFERENCE_CLOCK_test: SYNC_validate_clock_source_cfg failure");
}

int PW_REFERENCE_CLOCK_set(ENTITY_ID, int, uint32_t value)
{
    const ENTITY_ID sync = SYNC_GetId();
    DM_LogMsg(sync, DEBUG_SYNC_CLOCK, "\nDEBUG: PW_REFERENCE_CLOCK_set - Clock Source %d \n", int(value));
    // The parameter value itself is the on/off argument: 1 ("sync") puts the reference on the
    // clock path and 0 ("local") takes it off. PW_LINE_CLOCK_set differs, as its value is a line
    // number and the switch is a separate argument.
    if (SYNC_ConfigureLvdsToIf(sync, SYNC_IF_TYPE_PW_REF, 0, SYNC_CLOCK_SOURCE_TIME_SLOT, int(value)) != OK)
        return unexpected("SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_PW_REF, 0, SYNC_CLOCK_SOURCE_TIME_SLOT, data)",
                          __LINE__);
    return OK;
}

int PW_LINE_CLOCK_test(ENTITY_ID, int, uint32_t value)
{
    DM_LogMsg(SYNC_GetId(), DEBUG_SYNC_CLOCK, "\nDEBUG: PW_LINE_CLOCK_test - Clock Source %d \n", int(value));
    if (value == 0)
        return OK;
    // The value is the line number, 1 to 16, and is validated as the interface number. Value 0
    // means no line and was accepted above, so clearing the line clock needs no approval.
    return clock_source_valid(SYNC_IF_TYPE_PW_LINE, int(value), SYNC_IF_TYPE_PW_LINE,
                              "PW_LINE_CLOCK_test: SYNC_validate_clock_source_cfg failure");
}

// Puts one line on the clock path (clock 1) or takes it off (clock 0). PW_LINE_CLOCK_set calls it
// up to twice for a single change.
int pw_line_clock(ENTITY_ID sync, uint32_t line, int clock)
{
    if (SYNC_ConfigureLvdsToIf(sync, SYNC_IF_TYPE_PW_LINE, int(line), SYNC_CLOCK_SOURCE_TIME_SLOT, clock) != OK)
        return unexpected("SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_PW_LINE, data, SYNC_CLOCK_SOURCE_TIME_SLOT, clock)",
                          __LINE__);
    return OK;
}

// The line that was the clock source leaves the clock path before another takes it, so no
// two lines stay on it.
int PW_LINE_CLOCK_set(ENTITY_ID id, int, uint32_t value)
{
    const ENTITY_ID sync = SYNC_GetId();
    DM_LogMsg(sync, DEBUG_SYNC_CLOCK, "\nDEBUG: PW_LINE_CLOCK_set - Clock Source %d \n", int(value));
    uint32_t current = 0;
    // The hook needs the old line here, so it depends on the stored value not yet being replaced
    // by the new one when it runs.
    if (DM_IntGetByName(id, PW_LINE_CLOCK, 0, &current, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, PW_LINE_CLOCK, 0, &current_line_num, DO_DEF)", __LINE__);
    DM_LogMsg(sync, DEBUG_SYNC_CLOCK, "DEBUG: PW_LINE_CLOCK_set - New pw line sync clock %d  |  Current pw line # %d \n",
              int(value), int(current));
    if (current != 0 && current != value && pw_line_clock(sync, current, 0) != OK)
        return ERROR;
    if (value == 0)
        return OK;
    // The old line has already left the path by now, and a failure here does not put it back.
    return pw_line_clock(sync, value, 1);
}

// ---------------------------------------------------------------------------------------
// Init and compute

int PW_TDM_init(ENTITY_ID id)
{
    // A failed inhibit is logged but does not fail Init, and the warm-start part below runs
    // whatever the card is.
    if (DAUGHTER_BOARD_is_pw_card() != 1 && DM_EntityInhibit(id) != OK)
        log_err("ERROR in PW_TDM_init() : Inhibit entity failed \n");
    if (GLOBAL_IsWarmStart() != 1)
        return OK;
    // The card kept its criterion over the restart: only the value is taken back.
    uint32_t criterion = 0;
    // The value comes from the parameter of the same name on the interfaces entity, not from this
    // entity's own row. If the read fails, Init fails and the row is not written.
    if (DM_IntGet("/interfaces/ais-detection-criterion", &criterion, DO_DEF) != OK) {
        log_err("ERROR in warm PW_TDM_init() - failed to get AIS detection criterion from interfaces \n");
        return ERROR;
    }
    if (DM_IntSetByName(id, AIS_DETECTION_CRITERION, 0, criterion, DO_MEM) != OK) {
        log_err("ERROR in warm PW_TDM_init() - failed to set AIS detection criterion\n");
        return ERROR;
    }
    return OK;
}

int PW_TDM_compute(ENTITY_ID id)
{
    // A failure is logged twice: with its cause inside PW_TDM_detect_AIS, and here as the call
    // that failed.
    if (PW_TDM_detect_AIS(id) != OK)
        return unexpected("PW_TDM_detect_AIS(id)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "set-pw-loop"

// A port number 1..16 written in decimal, else 0.
int port_number(const char *text)
{
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look bad.
    errno = 0;
    long n = std::strtol(text, &end, 10);
    // Rejects an overflow, text without digits (the empty string too), trailing characters as in
    // "5x", and numbers out of range such as 0 or 17. Leading blanks and a plus sign pass, as
    // strtol takes them, so "+7" gives 7. Zero can mark an error because no port has that number.
    if (errno != 0 || end == text || *end != '\0' || n < 1 || n > PW_PORTS)
        return 0;
    return int(n);
}

int set_pw_loop_cmd(uint32_t, int argc, char **argv)
{
    // Has to come before the argc test below: "--help" also arrives with argc 2, which would
    // otherwise cancel the loop.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Set loop to PW port.\n");
        CMD_printf("Syntax: set-pw-loop [src port 1..16] [dest port 1..16] \n");
        CMD_printf("When port inputs aren't supply, the loop will be cancel\n");
        return OK;
    }
    if (argc != 2 && argc != 3) {
        CMD_printf("Ilegal command syntax\n");
        return ERROR;
    }
    if (argc == 2) {
        CMD_printf("The loop is canceling\n");
        // Cancelling sets the source to 1 and the destination to 0. Port 0 is refused when typed,
        // so the command cannot write that destination in any other way.
        if (HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(1) != 0)
            return unexpected("HW_API_DAUGHTER_BOARD_set_pw_src_port_loop (1)", __LINE__);
        if (HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(0) != 0)
            return unexpected("HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(0)", __LINE__);
        return OK;
    }
    // Both numbers are parsed before either is written, so a bad second port leaves the loop in
    // the card as it was. Equal source and destination ports are accepted.
    const int src = port_number(argv[1]), dest = port_number(argv[2]);
    if (src == 0 || dest == 0) {
        CMD_printf("Ilegal port number, should be between 1-16\n");
        return ERROR;
    }
    if (HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(src) != 0)
        return unexpected("HW_API_DAUGHTER_BOARD_set_pw_src_port_loop (src_port)", __LINE__);
    // The source is already written at this point; if this call fails, the card keeps the new
    // source with the previous destination.
    if (HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(dest) != 0)
        return unexpected("HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop (dest_port)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const admin_names[] = {"enable", "disable"};
const char *const criterion_names[] = {"single-frame", "two-frames"};
const char *const status_names[] = {"detected", "not-detected"};
const char *const reference_names[] = {"local", "sync"};

// The names count from the minimum, ADMIN_ENABLE: 2 is "enable" and 3 is "disable". Detection
// starts out disabled.
const DM_INT_DESC admin_desc = {AIS_DETECTION_ADMIN_set, nullptr, nullptr, ADMIN_DISABLE, ADMIN_ENABLE, 0, 0, 2,
                                admin_names, 0, nullptr};
// The default is 1, "two-frames".
const DM_INT_DESC criterion_desc = {AIS_DETECTION_CRITERION_set, nullptr, nullptr, 1, 0, 0, 0, 2, criterion_names, 0,
                                    nullptr};
// Has no hooks, as PW_TDM_detect_AIS is the writer. Ports read as not-detected until a pass finds
// AIS.
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, AIS_NOT_DETECTED, 0, 0, 0, 2, status_names, 0, nullptr};
const DM_INT_DESC reference_desc = {PW_REFERENCE_CLOCK_set, nullptr, PW_REFERENCE_CLOCK_test, 0, 0, 0, 0, 2,
                                    reference_names, 0, nullptr};
// A plain number from 0 to 16 without names, where the default 0 means that no line feeds the
// clock.
const DM_INT_DESC line_desc = {PW_LINE_CLOCK_set, nullptr, PW_LINE_CLOCK_test, 0, 0, PW_PORTS, 0, 0, nullptr, 0,
                               nullptr};

// Each row with the line its failure writes.
struct Row {
    MK_PARAM param;
    const char *failure;
};
// The three AIS rows are not persistent, while the two clock choices are. The status row alone has
// an instance per port, numbered from 1; the other rows are single and are accessed with index 0.
const Row rows[] = {
    {MK_Int(AIS_DETECTION_ADMIN, "Enabling or disabling the detection of AIS in the line interfaces",
            PARAM_NON_PERSISTANCE, INTERNAL_LVL, &admin_desc),
     "ERROR in PW_TDM_create_params() - failed to create AIS_DETECTION_ADMIN \n"},
    {MK_Int(AIS_DETECTION_CRITERION,
            "Selection of AIS detection mode: 3 zeros in single frame\t\t\t\t\t\t\t\t\t\t\t\tor 2 consecutives frames",
            PARAM_NON_PERSISTANCE, INTERNAL_LVL, &criterion_desc),
     "ERROR in PW_TDM_create_params() - failed to create AIS_DETECTION_CRITERION \n"},
    {MK_Int(AIS_DETECTION_STATUS, "Status of AIS detection on the port", PARAM_NON_PERSISTANCE, RO_LVL, &status_desc,
            PW_PORTS),
     "ERROR in PW_TDM_create_params() - failed to create AIS_DETECTION_STATUS \n"},
    {MK_Int(PW_REFERENCE_CLOCK, "pw refernce clock", PARAM_PERSISTANCE, OPERATOR_LVL, &reference_desc),
     "ERROR in PW_TDM_create_params() - failed to create PW_REFERENCE_CLOCK \n"},
    {MK_Int(PW_LINE_CLOCK, "pw line clock", PARAM_PERSISTANCE, OPERATOR_LVL, &line_desc),
     "ERROR in PW_TDM_create_params() - failed to create PW_LINE_CLOCK \n"},
};

// Written to the configuration change log (0x200).
const MK_COMMAND commands[] = {
    {"set-pw-loop", "Apply loopback at PW port on DB", INTERNAL_LVL, 0x2200, set_pw_loop_cmd, nullptr},
};

}  // namespace

int PW_TDM_create_entity()
{
    // The type comes first because the rows below are attached to it by name. DM_CHECK takes the
    // condition that means failure, so it reads the opposite way to an assert.
    DM_CHECK(MK_CreateType({PW_TDM, "PW TDM", PW_TDM_init, nullptr, PW_TDM_compute, nullptr}, {}) != OK, ERROR);
    for (const Row &row : rows) {
        // One row per call, so that a failure can be logged with that row's own text. Creation
        // stops there, without removing the rows already made.
        if (MK_CreateRows(PW_TDM, {{std::span<const MK_PARAM>(&row.param, 1)}}) != OK) {
            log_err("%s", row.failure);
            return ERROR;
        }
    }
    DM_CHECK(MK_CreateRows(PW_TDM, {{{}, {}, commands}}) != OK, ERROR);
    return OK;
}

int PW_TDM_create_instance(ENTITY_ID parent) { return DM_CreateInstance(PW_TDM, parent, 0); }

int CLOCK_1588_is_enabled(uint32_t *state)
{
    DM_CHECK(state == nullptr, ERROR);
    *state = 0;
    return OK;
}

int CLOCK_1588_get_vlan_id(uint32_t *vlan_id)
{
    DM_CHECK(vlan_id == nullptr, ERROR);
    *vlan_id = 0;
    return OK;
}
