// The "pdh" container and the E1/T1 port group "/interfaces/pdh/port-group": the unit's E1
// or T1 personality, the settings of groups of ports (line codes, BER thresholds, AIS
// detection), the supervision of every port each second (loss of signal, unexpected signal,
// link traps, AIS), the two PDH LEDs, the all-ports commands and the table of the ports.
#define DM_LOG_FILE "PDH/port_group"
#include "PDH/PDH.h"
#include "PDH/pdh_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Platform/Platform.h"
#include "SNMP/snmp.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_e1t1.h"
#include "hw/hw_api_xc.h"
#include "hw/led.h"
#include "start/global.h"
#include "util/log.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

const char *const PDH = "pdh";
const char *const PORT_GROUP = "port-group";
const char *const PDH_LED = "pdh-led";
// The position in this array is the group number: line_code_desc, params and the inhibiting in
// PORT_GROUP_init all index it, so the order must stay by ascending port range.
const char *const LINE_CODE_PARAMS[] = {"line-code-1-8", "line-code-9-16", "line-code-17-24", "line-code-25-32"};
constexpr int LINE_CODE_GROUPS = 4;
const char *const PORTS_ADMIN = "ports-admin";
const char *const PORTS_UNEXPECTED = "ports-unexpected-signal";
const char *const AIS_ADMIN = "ais-detection-admin";
const char *const AIS_CRITERION = "ais-detection-criterion";
const char *const SYNC_CLOCK_PORT = "e1t1-sync-clock-port";

// The numbers follow the order of line_code_names, starting at 1, so a new code needs an entry in
// both places and a wider range in the descriptors.
constexpr uint32_t LINE_CODE_B8ZS = 1, LINE_CODE_AMI = 2, LINE_CODE_HDB3 = 3;
// Zero means detected, the reverse of the register bits, where a set bit is AIS.
constexpr uint32_t AIS_STATUS_DETECTED = 0, AIS_STATUS_NOT_DETECTED = 1;
constexpr uint32_t LED_GRAY = 3, LED_NORMAL = 4;
constexpr uint32_t LINK_TRAPS_ENABLE = 2;

// Each cookie ties a row of subscriptions to its branch in PORT_GROUP_notifications. 0 is left
// free, because PORT_GROUP_init passes it to port_group_notify_handle_pdh_led to mean "redraw,
// nothing changed".
constexpr uint32_t COOKIE_ADMIN = 1, COOKIE_UNEXPECTED = 2, COOKIE_LOS = 3;

constexpr uint32_t DBG_LED = 0x40000000u;  // line codes and LEDs
constexpr uint32_t DBG_AIS = 0x400000u;

// Flags of a port's "liu-ais" set while the stored configuration is applied after a warm
// start: everything but the hook, so the LIU keeps what it had before the restart.
constexpr uint32_t REAPPLY_FLAGS = DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST;
// Leaves out DO_FILE, so "ram" on the all-ports commands applies and announces the new admin
// without storing it.
constexpr uint32_t RAM_FLAGS = DO_HOOK | DO_MEM | DO_NOTIFY | DO_TEST;

constexpr uint32_t CMD_FLAGS = 0x8200;

// The module state: the port group (one per unit) and its ports by number. Written while
// the tree is built, read by every thread afterwards.
std::atomic<ENTITY_ID> group_id{0};
// Port n sits in slot n - 1. A slot holds 0 when the port does not exist or could not be created,
// which is why the loops over the table skip zero entries.
std::array<std::atomic<ENTITY_ID>, PORT_GROUP_MAX_PORTS> port_table{};
port_group_user_data group_record;

int unexpected(const char *call, int line) { return MK_LogUnexpected("port_group", call, line); }

uint32_t physical_ports() { return PLATFORM_GetNumberOfPhysicalPdhPorts(); }
// The daughter board is inferred from the port count alone: exactly PORTS_PER_BOARD ports still
// means the main board by itself, one more means both. The hardware calls take the result as their
// board-present flag.
int with_db(uint32_t ports) { return ports > uint32_t(PORTS_PER_BOARD) ? 1 : 0; }
// Bounds the loops that index port_table. The platform's count is not checked against the table
// size until the end of PORT_GROUP_init, so the loops that run before that check depend on this
// limit.
uint32_t supervised(uint32_t ports) { return ports < uint32_t(PORT_GROUP_MAX_PORTS) ? ports : PORT_GROUP_MAX_PORTS; }
// One bit per port from bit 0: 16 ports give 0xFFFF, no ports give 0. 32 is handled apart because
// shifting a 32-bit value by its full width is undefined.
uint32_t low_bits(uint32_t ports) { return ports >= 32 ? 0xFFFFFFFFu : (1u << ports) - 1; }

uint32_t set_value(const void *data) { return DM_NotifySetValue(data); }

// Bit 0 of the notification's flags marks a set that re-applies the stored configuration. Missing
// data counts as an ordinary set.
bool reapplied(const void *data)
{
    return data != nullptr && (static_cast<const DM_NotifySet *>(data)->flags & 1u) != 0;
}

// Missing data reads as 0, which the callers treat as an alarm that is not raised.
uint32_t alarm_state(const void *data)
{
    const auto *alarm = static_cast<const DM_AlarmNotify *>(data);
    return alarm != nullptr ? alarm->state : 0;
}

// ---------------------------------------------------------------------------------------
// Line codes

// Which LIU chips serve a line-code group: the main board's (groups 0, 1) or the daughter
// board's (2, 3), chip select 8 for ports 1-8 of the board and 4 for 9-16.
int line_code_set(ENTITY_ID id, int group, uint32_t value)
{
    // A group without lines on this unit succeeds before its value is looked at, so a setting for
    // ports 17-32 does no harm on a unit with the main board alone.
    uint32_t ports = physical_ports();
    if (ports == 0 || (group >= 2 && ports <= uint32_t(PORTS_PER_BOARD)))
        return OK;
    if (value != LINE_CODE_B8ZS && value != LINE_CODE_AMI && value != LINE_CODE_HDB3)
        return ERROR;
    // Group 1 (ports 9-16) gives bank 0, chip select 4; group 2 (ports 17-24) gives bank 1, chip
    // select 8.
    int bank = group >= 2 ? 1 : 0;
    uint8_t chip = group % 2 == 0 ? 8 : 4;
    // The LIU call gets 2 for AMI and 1 for both B8ZS and HDB3, so it does not tell those two
    // apart. Keeping the code in step with the line type is the job of line_code_fits.
    int result = HW_API_LIUC_set_line_code(bank, chip, value == LINE_CODE_AMI ? 2 : 1);
    DM_LogMsg(id, DBG_LED, "PORT_GROUP_create_param_LINE_CODE_Set: id(%d) LineCodeGroup(%d) LineCode(%d) Result(%d)\n",
              int(id), group, int(value), result);
    return result == 0 ? OK : ERROR;
}

// The set hook is not told which group it serves, so each parameter has a wrapper that fixes the
// number.
int PORT_GROUP_create_param_LINE_CODE_1_8_Set(ENTITY_ID id, int, uint32_t v) { return line_code_set(id, 0, v); }
int PORT_GROUP_create_param_LINE_CODE_9_16_Set(ENTITY_ID id, int, uint32_t v) { return line_code_set(id, 1, v); }
int PORT_GROUP_create_param_LINE_CODE_17_24_Set(ENTITY_ID id, int, uint32_t v) { return line_code_set(id, 2, v); }
int PORT_GROUP_create_param_LINE_CODE_25_32_Set(ENTITY_ID id, int, uint32_t v) { return line_code_set(id, 3, v); }

// E1 lines take HDB3 only, T1 lines B8ZS or AMI.
bool line_code_fits(uint32_t tdm_type, uint32_t code)
{
    // An unknown line type fits no code, so every line-code set is then refused.
    if (tdm_type == TDM_TYPE_E1)
        return code == LINE_CODE_HDB3;
    if (tdm_type == TDM_TYPE_T1)
        return code == LINE_CODE_B8ZS || code == LINE_CODE_AMI;
    return false;
}

// Reads the type from the inventory on each call instead of taking it from group_record, which is
// filled late in PORT_GROUP_init, while a line code may be set earlier.
int PORT_GROUP_LINE_CODE_test(ENTITY_ID, int, uint32_t value)
{
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    return line_code_fits(type, value) ? OK : ERROR;
}

// ---------------------------------------------------------------------------------------
// AIS detection

int AIS_DETECTION_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    if (value != PDH_ENABLE && value != PDH_DISABLE) {
        log_err("AIS_DETECTION_ADMIN_set: illegal value received %d", int(value));
        return ERROR;
    }
    // Enable is written as 0xFFFF and disable as 0; the second argument tells whether the daughter
    // board takes part as well.
    if (HW_API_XC_set_ais_detection_admin(value == PDH_ENABLE ? 0xFFFF : 0, with_db(physical_ports())) != OK) {
        log_err("AIS_DETECTION_ADMIN_set: Failed to set HW regs\n");
        return ERROR;
    }
    return OK;
}

int AIS_DETECTION_CRITERION_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_XC_set_ais_detection_criterion(int(value & 0xFFFF), with_db(physical_ports())) != OK) {
        log_err("AIS_DETECTION_CRITERION_set: Failed to set HW regs\n");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// LEDs

int PDH_MB_LED_set(ENTITY_ID id, int colour)
{
    // The value of a row is what the LED driver takes, the text is its debug line. The gray row
    // turns the LED off.
    static const DM_LED_COLOUR_ROW colours[] = {{LED_REQ_GREEN, "PDH_MB_LED_set( GREEN )\n"},
                                                {LED_REQ_YELLOW, "PDH_MB_LED_set( YELLOW )\n"},
                                                {LED_REQ_RED, "PDH_MB_LED_set( RED )\n"},
                                                {LED_REQ_OFF, "PDH_MB_LED_set( GRAY )\n"}};
    const DM_LED_COLOUR_ROW *row = DM_LedColourRow(colours, colour, "PDH LED");
    if (row == nullptr)
        return ERROR;
    DM_LogMsg(id, DBG_LED, "%s", row->text);
    return ledColorSet(row->value, 0) == 0 ? OK : ERROR;
}

int PDH_DB_LED_set(ENTITY_ID id, int colour)
{
    // Same colour order as the main board's table, but with the daughter board's own codes, in
    // which red is 2 and yellow 3. The two value columns cannot be exchanged.
    static const DM_LED_COLOUR_ROW colours[] = {{1, "PDH_DB_LED_set( GREEN )\n"},
                                                {3, "PDH_DB_LED_set( YELLOW )\n"},
                                                {2, "PDH_DB_LED_set( RED )\n"},
                                                {0, "PDH_DB_LED_set( GRAY )\n"}};
    const DM_LED_COLOUR_ROW *row = DM_LedColourRow(colours, colour, "PDH DB LED");
    if (row == nullptr)
        return ERROR;
    DM_LogMsg(id, DBG_LED, "%s", row->text);
    return HW_API_DAUGHTER_BOARD_set_pdh_db_led(int(row->value)) == 0 ? OK : ERROR;
}

// The colour each PDH LED was given last (-1: none yet). The engine calls the hook whenever
// an attached alarm comes or goes; the LED is driven only when its colour changes.
std::array<std::atomic<int>, 2> led_shown = {-1, -1};
// The colour the port group forced on each LED last (-1: none yet).
std::array<std::atomic<int>, 2> led_forced = {-1, -1};

int PDH_LED_set(ENTITY_ID id, int instance, int colour)
{
    DM_LogMsg(id, DBG_LED, "PDH_LED_set(id<%d>, instance<%d>, color<%d>)\n", int(id), instance, colour);
    uint32_t ports = 0;
    if (DM_IntGet("/platform/max-physical-ports", &ports, DO_DEF) != OK)
        return unexpected("DM_IntGet(PLATFORM_MAX_PHYSICAL_PORTS, &ports, DO_DEF)", __LINE__);
    if (instance != 1 && instance != 2) {
        log_err("PDH LED - invalid led instance (%d)", instance);
        return OK;
    }
    // A unit without the daughter board has no LED of its own to drive.
    if (instance == 2 && !with_db(ports))
        return OK;
    // An unchanged colour ends here, before any hardware access, since this hook is called on
    // every change of an attached alarm.
    std::atomic<int> &shown = led_shown[size_t(instance - 1)];
    if (shown.load() == colour)
        return OK;
    int result = instance == 1 ? PDH_MB_LED_set(id, colour) : PDH_DB_LED_set(id, colour);
    // After a failed write the colour on the LED is unknown. Storing -1, which matches no colour,
    // makes the next call drive the LED again even for the same colour.
    shown = result == OK ? colour : -1;
    return result;
}

// Forces the LED's colour (gray, or back to its alarms) when it differs from the last forced.
void force_led(ENTITY_ID id, int instance, uint32_t colour)
{
    // Kept apart from led_shown: once LED_NORMAL is forced, the alarms may change the visible
    // colour many times while the forced value stays the same.
    std::atomic<int> &forced = led_forced[size_t(instance - 1)];
    if (forced.load() == int(colour))
        return;
    if (DM_LedSetByName(id, PDH_LED, instance, int(colour)) != OK) {
        unexpected("DM_LedSetByName(id, PORT_GROUP_PDH_LED, instance, color)", __LINE__);
        return;
    }
    // Stored only after the set succeeded, so a failed one is tried again at the next
    // notification.
    forced = int(colour);
}

// The ports' alarms reach the LED of their board: instance 2 for ports 17..32.
int connectornum_macro(ENTITY_ID id, PARAM_BASE *, int, char *out, int room, int)
{
    // Writes a single character without a terminator and returns the length written; with no room
    // it writes nothing and returns 0.
    if (room < 1)
        return 0;
    out[0] = DM_GetEntityInstance(id) > PORTS_PER_BOARD ? '2' : '1';
    return 1;
}

// A board's LED is gray while all its ports are disabled and none has a signal, else it
// shows its ports' alarms.
uint32_t board_colour(uint32_t admin, uint32_t unexpected_bits, uint32_t all_ones)
{
    // In both masks a set bit is the quiet state: port disabled, and no unexpected signal. With 16
    // ports, admin 0xFFFF and unexpected 0xFFFF give gray; unexpected 0xFFFE means port 1 has a
    // signal although it is disabled, and the LED goes back to its alarms.
    return admin == all_ones && unexpected_bits == admin ? LED_GRAY : LED_NORMAL;
}

// Folds one port's change into the two masks, then works out both LEDs from the whole masks. The
// masks live in the internal parameters, so they carry over from one notification to the next; a
// cookie that is neither admin nor unexpected leaves them as they are and just redraws.
int port_group_notify_handle_pdh_led(ENTITY_ID id, uint32_t cookie, int port, uint32_t value)
{
    uint32_t ports = physical_ports(), admin = 0, unexpected_bits = 0;
    if (DM_IntGetByName(id, PORTS_ADMIN, 0, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, PORT_GROUP_PORTS_ADMIN, 0, &admin, DO_DEF)", __LINE__);
    if (DM_IntGetByName(id, PORTS_UNEXPECTED, 0, &unexpected_bits, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, PORT_GROUP_PORTS_UNEXPECTED_SIGNAL, 0, &unexpected, DO_DEF)", __LINE__);
    // Port 1 is bit 0 and port 17 is bit 16, the daughter board's first. A number out of range
    // gives an empty bit, so it cannot alter a mask; the call from PORT_GROUP_init passes port 0.
    uint32_t bit = port >= 1 && port <= PORT_GROUP_MAX_PORTS ? 1u << (port - 1) : 0;
    if (cookie == COOKIE_ADMIN) {
        // Disabling port 3 sets 0x4 and enabling it clears 0x4 again; the other ports' bits are
        // kept.
        admin = value == PDH_ENABLE ? admin & ~bit : admin | bit;
        if (DM_IntSetByName(id, PORTS_ADMIN, 0, admin, DO_DEF) != OK)
            return unexpected("DM_IntSetByName(id, PORT_GROUP_PORTS_ADMIN, 0, admin, DO_DEF)", __LINE__);
    } else if (cookie == COOKIE_UNEXPECTED) {
        // The polarity is inverted: a raised alarm (1) clears the port's bit, and any other state
        // sets it.
        unexpected_bits = value == 1 ? unexpected_bits & ~bit : unexpected_bits | bit;
        if (DM_IntSetByName(id, PORTS_UNEXPECTED, 0, unexpected_bits, DO_DEF) != OK)
            return unexpected("DM_IntSetByName(id, PORT_GROUP_PORTS_UNEXPECTED_SIGNAL, 0, unexpected, DO_DEF)",
                              __LINE__);
    }
    // With 24 ports this is 0x00FFFFFF: the main board is compared with 0xFFFF and the daughter
    // board with 0xFF, so positions without a port do not keep an LED from going gray.
    uint32_t all_ones = low_bits(ports);
    uint32_t mb = board_colour(admin & 0xFFFF, unexpected_bits & 0xFFFF, all_ones & 0xFFFF);
    force_led(id, 1, mb);
    const char *db_text = "NO-DB";
    if (with_db(ports)) {
        uint32_t db = board_colour(admin >> 16, unexpected_bits >> 16, all_ones >> 16);
        db_text = db == LED_GRAY ? "GRAY" : "NORMAL";
        force_led(id, 2, db);
    }
    DM_LogMsg(id, DBG_LED,
              "port_group_notify_handle_pdh_led: admin-0x%08X, unexpected-0x%08X, all_ones-0x%08X, mb-color-%s, "
              "db-color-%s\n",
              admin, unexpected_bits, all_ones, mb == LED_GRAY ? "GRAY" : "NORMAL", db_text);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Supervision

void set_alarm(ENTITY_ID port, const char *alarm, bool on, const char *text)
{
    // A failure is logged but not returned, so one alarm that cannot be set does not hold up the
    // port's other alarms or the ports after it.
    if (DM_AlarmSetByName(port, alarm, 1, on ? ALARM_RAISE : ALARM_CLEAR, text) < 0) {
        char call[96];
        std::snprintf(call, sizeof call, "DM_AlarmSetByName(port_id, %s, 1, state, port)", alarm);
        unexpected(call, __LINE__);
    }
}

// Turns the LIU's loss bits into alarms on each port. The alarms come back through
// PORT_GROUP_notifications, where loss-of-signal sets the PM defect bit and unexpected-signal
// updates the LED masks, so this function touches neither directly.
int PORT_GROUP_compute_los()
{
    uint32_t ports = physical_ports(), status = 0, latch = 0;
    const int db = with_db(ports);
    if (HW_API_E1T1_get_los_status(db, &status) != OK)
        return unexpected("HW_API_E1T1_get_los_status(db_present, &los_status)", __LINE__);
    if (HW_API_E1T1_get_los_latch(db, &latch) != OK)
        return unexpected("HW_API_E1T1_get_los_latch(db_present, &los_latch)", __LINE__);
    // Read once per pass, so all ports of a pass follow the same setting.
    const bool traps = SNMP_link_state_traps_admin() == LINK_TRAPS_ENABLE;
    for (uint32_t i = 0; i < supervised(ports); i++) {
        ENTITY_ID port = port_table[i];
        if (port == 0)
            continue;
        uint32_t admin = 0;
        if (DM_IntGetByName(port, "admin", 0, &admin, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(port_id, E1T1_PORT_ADMIN, 0, &admin, DO_DEF)", __LINE__);
        // The latch is included so that a loss that came and went between two passes still counts.
        // With status 0 and latch 0x2, port 2 is reported as lost for this pass.
        const bool los = (((status | latch) >> i) & 1) != 0;
        // The port number as alarm text; 11 bytes hold the ten digits of the largest 32-bit value
        // and the terminator.
        char text[11];
        std::snprintf(text, sizeof text, "%u", i + 1);
        if (admin == PDH_ENABLE) {
            // The alarm that does not apply to the port's admin is cleared before the other is
            // set, so a change of admin does not leave both standing.
            set_alarm(port, "unexpected-signal", false, text);
            set_alarm(port, "loss-of-signal", los, text);
        } else {
            // A signal on a disabled port is unexpected.
            set_alarm(port, "loss-of-signal", false, text);
            set_alarm(port, "unexpected-signal", !los, text);
        }
        // The link traps follow the signal alone, whatever the port's admin. The opposite trap is
        // cleared first: on a loss link-up is cleared, then link-down is raised.
        if (traps) {
            set_alarm(port, los ? "std-trap-link-up" : "std-trap-link-down", false, text);
            set_alarm(port, los ? "std-trap-link-down" : "std-trap-link-up", true, text);
        }
    }
    return OK;
}

int PORT_GROUP_detect_AIS(ENTITY_ID id)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, AIS_ADMIN, 0, &admin, DO_DEF) != OK) {
        log_err("PORT_GROUP_detect_AIS: Failed to get INTERFACES_AIS_LINE_DETECTION_ADMIN\n");
        return ERROR;
    }
    // With detection off, the registers are not read and the ports keep the status they were given
    // last.
    if (admin == PDH_DISABLE)
        return OK;
    uint32_t ports = physical_ports(), status = 0, latch = 0;
    if (HW_API_XC_get_ais_data(&status, &latch, with_db(ports)) != OK) {
        log_err("PORT_GROUP_detect_AIS: Failed to get register data from the FPGA\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG_AIS, ">>>>>>>>>PORT_GROUP_detect_AIS %d Ports (Latch=0x%x, Status=0x%x)\n", int(ports), latch,
              status);
    for (uint32_t i = 0; i < supervised(ports); i++) {
        ENTITY_ID port = port_table[i];
        if (port == 0)
            continue;
        // As with loss of signal, the latch catches AIS that ended before this pass: status 0 with
        // latch 0x4 gives port 3 the value 0, detected.
        uint32_t ais = (((status | latch) >> i) & 1) != 0 ? AIS_STATUS_DETECTED : AIS_STATUS_NOT_DETECTED;
        if (DM_IntSetByName(port, "ais-detection-status", 0, ais, DO_DEF) != OK) {
            log_err("PORT_GROUP_detect_AIS: Failed to set the AIS_DETECTION_STATUS for data=%d, "
                    "\t\t\t\t\t\t\t\ton port=%d\n",
                    int(ais), int(i + 1));
            return ERROR;
        }
    }
    return OK;
}

// The two checks are independent: a failure of the first is logged and the second still runs, and
// the compute itself reports OK in either case.
int PORT_GROUP_compute(ENTITY_ID id)
{
    if (PORT_GROUP_compute_los() != OK)
        log_err("PORT_GROUP_compute_los failed");
    if (PORT_GROUP_detect_AIS(id) != OK)
        log_err("PORT_GROUP_detect_AIS failed");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notifications from the ports

int PORT_GROUP_notifications(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET && type != NOTIFY_ALARM)
        return ERROR;
    // The PM signal record and the AIS bits changed below belong to the sending port, not to the
    // group.
    auto *port = static_cast<e1_t1_port_user_data *>(DM_GetUserData(sender));
    DM_CHECK(port == NULL, ERROR);
    const int number = DM_GetEntityInstance(sender);
    switch (cookie) {
    case COOKIE_LOS:
        // Defect bits are changed by atomic or/and, because the PM engine reads the word from
        // other threads and the disabled bit in it must survive.
        if (alarm_state(data) == 1)
            port->sgl.defect.fetch_or(PM_SDH_DEFECT_LOS);
        else
            port->sgl.defect.fetch_and(~PM_SDH_DEFECT_LOS);
        return OK;
    case COOKIE_ADMIN: {
        const uint32_t value = set_value(data);
        // The atomic operation returns the word as it was before, so the same change is applied to
        // that copy to get the new word for "liu-ais". The other AIS bits of the port are kept.
        uint32_t ais = value == PDH_DISABLE ? port->ais.fetch_or(E1T1_AIS_PORT_DISABLED) | E1T1_AIS_PORT_DISABLED
                                            : port->ais.fetch_and(~E1T1_AIS_PORT_DISABLED) & ~E1T1_AIS_PORT_DISABLED;
        // Both conditions are needed: an admin set by a user after a warm start is not a
        // re-applied one and must reach the LIU through the hook.
        uint32_t flags = GLOBAL_IsWarmStart() == 1 && reapplied(data) ? REAPPLY_FLAGS : DO_DEF;
        if (DM_IntSetByName(sender, "liu-ais", 0, ais, flags) != OK)
            return unexpected("DM_IntSetByName(port_id, E1T1_PORT_LIU_AIS, 0, ais, flags)", __LINE__);
        // Done after "liu-ais" has been accepted; when that set fails, the PM defect and the LED
        // masks stay as they were.
        if (value == PDH_DISABLE)
            port->sgl.defect.fetch_or(PM_SDH_DEFECT_DISABLED);
        else
            port->sgl.defect.fetch_and(~PM_SDH_DEFECT_DISABLED);
        return port_group_notify_handle_pdh_led(id, cookie, number, value);
    }
    case COOKIE_UNEXPECTED: return port_group_notify_handle_pdh_led(id, cookie, number, alarm_state(data));
    default: return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Commands

// Sets every port's admin; a port that refuses is logged and the others still get the set,
// and the command fails when any did.
int set_all_ports(int argc, char **argv, uint32_t admin)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Anything but exactly one argument "ram" gives the default set.
    const uint32_t flags = argc == 2 && std::strcmp(argv[1], "ram") == 0 ? RAM_FLAGS : DO_DEF;
    int result = OK;
    for (uint32_t i = 0; i < supervised(physical_ports()); i++) {
        ENTITY_ID port = port_table[i];
        if (port == 0)
            continue;
        // Ports already enabled are passed over, so enabling all does not repeat the set, with its
        // hook and notification, on lines in use. Disabling is sent to every port in the table,
        // whatever its present admin.
        if (admin == PDH_ENABLE) {
            uint32_t now = 0;
            if (DM_IntGetByName(port, "admin", 0, &now, DO_DEF) != OK) {
                log_err("%s: failed to read the admin of E1/T1 port %u", argv[0], i + 1);
                result = ERROR;
                continue;
            }
            if (now == PDH_ENABLE)
                continue;
        }
        if (DM_IntSetByName(port, "admin", 0, admin, flags) != OK) {
            log_err("%s: failed to set the admin of E1/T1 port %u", argv[0], i + 1);
            result = ERROR;
        }
    }
    return result;
}

int disable_all_ports_cmd(uint32_t, int argc, char **argv) { return set_all_ports(argc, argv, PDH_DISABLE); }
int enable_all_ports_cmd(uint32_t, int argc, char **argv) { return set_all_ports(argc, argv, PDH_ENABLE); }

// ---------------------------------------------------------------------------------------
// Init

// The unit-wide AIS settings of "/interfaces" hold for the line ports: their own copies are
// not stored, and the interfaces' sets reach them only once the unit runs.
int copy_ais_settings(ENTITY_ID id)
{
    uint32_t admin = 0, criterion = 0;
    if (DM_IntGet("/interfaces/ais-line-detection-admin", &admin, DO_DEF) != OK) {
        log_err("ERROR in warm PORT_GROUP_init() - failed to get AIS detection admin in interfaces \n");
        return ERROR;
    }
    // Memory only: the set hook that writes the FPGA does not run from this copy.
    if (DM_IntSetByName(id, AIS_ADMIN, 0, admin, DO_MEM) != OK) {
        log_err("ERROR in warm PORT_GROUP_init() - failed to set AIS detection admin in STM1\n");
        return ERROR;
    }
    if (DM_IntGet("/interfaces/ais-detection-criterion", &criterion, DO_DEF) != OK ||
        DM_IntSetByName(id, AIS_CRITERION, 0, criterion, DO_MEM) != OK) {
        log_err("ERROR in PORT_GROUP_init() - failed to copy the AIS detection criterion of interfaces\n");
        return ERROR;
    }
    return OK;
}

// After a warm start the port whose stored clock source is the sync clock takes it again
// (one port only: a further one is logged).
int restore_sync_clock_port(ENTITY_ID id, uint32_t ports)
{
    // Number of the port that took the sync clock, 0 while there is none. If ports 3 and 7 both
    // have clock source 1, port 3 gets it, and port 7 is logged and otherwise left alone.
    uint32_t used = 0;
    for (uint32_t i = 0; i < supervised(ports); i++) {
        ENTITY_ID port = port_table[i];
        uint32_t source = 0;
        if (port == 0)
            continue;
        if (DM_IntGetByName(port, "clock-source", 0, &source, DO_DEF) != OK)
            return unexpected("DM_IntGet(E1T1_PORT_CLOCK_SOURCE)", __LINE__);
        if (source != 1)
            continue;
        if (used != 0) {
            // A configuration the unit cannot run: said in the log, not only on a debug mask.
            log_err("PORT_GROUP_init: ERROR - Found more than one E1T1 Port that uses sync clock! (Used port %d. "
                    "Excess port %d) \n",
                    int(used), int(i + 1));
            continue;
        }
        used = i + 1;
        if (DM_IntSetByName(id, SYNC_CLOCK_PORT, 0, used, DO_DEF) != OK)
            return unexpected("DM_IntSetByName(id, PORT_GROUP_E1T1_SYNC_CLOCK_PORT, 0, port, DO_DEF)", __LINE__);
        // The port is enabled in memory and announced, but neither stored nor sent through the
        // hook. PORT_GROUP_init builds the disabled mask from the memory values later on, so this
        // has to come before that loop.
        if (DM_IntSetByName(port, "admin", 0, PDH_ENABLE, DO_MEM | DO_NOTIFY) != OK)
            return unexpected("DM_IntSetByName(port_id, E1T1_PORT_ADMIN, 0, ENABLE, DO_MEM | DO_NOTIFY)", __LINE__);
    }
    return OK;
}

const MK_SUBSCRIPTION subscriptions[] = {
    {"e1t1-port", "admin", COOKIE_ADMIN},
    {"e1t1-port", "unexpected-signal", COOKIE_UNEXPECTED},
    {"e1t1-port", "loss-of-signal", COOKIE_LOS},
};

// The order matters: ports first, then the chips' global setup, the copied settings and the clock
// port, then the subscriptions, and last the masks and LEDs, which are computed from the ports'
// final admin. It relies on port_table having been filled by PORT_GROUP_create_instance.
int PORT_GROUP_init(ENTITY_ID id)
{
    // The ports come first, in port order: the port group's start reads and notifies them.
    for (auto &port : port_table)
        if (port != 0)
            DM_EntityInit(port);
    group_id = id;
    const uint32_t ports = physical_ports();
    // The global LIU setup is written on a cold start only; on a warm start the chips keep what
    // they have, so running lines are not disturbed.
    if (GLOBAL_IsWarmStart() == 0) {
        if (HW_API_LIUC_set_global_config(with_db(ports)) != OK)
            return unexpected("HW_API_LIUC_set_global_config(db_present)", __LINE__);
        if (HW_API_LIUC_set_global_bit6(with_db(ports), 1) != OK)
            return unexpected("HW_API_LIUC_set_global_bit6(db_present, TRUE)", __LINE__);
    }
    if (copy_ais_settings(id) != OK)
        return ERROR;
    if (GLOBAL_IsWarmStart() == 1 && restore_sync_clock_port(id, ports) != OK)
        return ERROR;
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("DM_SubscribeParamSet(id, E1T1_PORT)", __LINE__);
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    {
        // The record can be reached by others through PORT_GROUP_user_data, hence its lock around
        // the two fields.
        std::lock_guard<std::mutex> g(group_record.cv_lock);
        group_record.tdm_type = type;
        group_record.ports = ports;
    }
    // The record is a static object, so the entity does not own it and PORT_GROUP_terminate has
    // nothing to free.
    DM_CHECK(DM_SetUserData(id, &group_record) != OK, ERROR);
    // All ones means that no port has an unexpected signal yet; the alarms raised by
    // PORT_GROUP_compute_los clear the bits one by one.
    if (DM_IntSetByName(id, PORTS_UNEXPECTED, 0, low_bits(ports), DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, PORT_GROUP_PORTS_UNEXPECTED_SIGNAL, 0, all_ones, DO_DEF)", __LINE__);
    // The LEDs show the ports' stored admin from the start; the ports' notifications that
    // follow change them only where a port changes.
    uint32_t disabled = 0;
    for (uint32_t i = 0; i < supervised(ports); i++) {
        // Starts as disabled, so a port that is missing or cannot be read counts as disabled and
        // does not keep its board's LED from going gray.
        uint32_t admin = PDH_DISABLE;
        if (port_table[i] != 0 && DM_IntGetByName(port_table[i], "admin", 0, &admin, DO_MEM) == OK &&
            admin == PDH_ENABLE)
            continue;
        disabled |= 1u << i;
    }
    if (DM_IntSetByName(id, PORTS_ADMIN, 0, disabled, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, PORT_GROUP_PORTS_ADMIN, 0, admin, DO_DEF)", __LINE__);
    // Cookie 0 and port 0 change no mask and just draw the LEDs. The result is not used, so a
    // failing LED does not stop the group from starting.
    port_group_notify_handle_pdh_led(id, 0, 0, 0);
    // The single "line-code" parameter is inhibited on every unit, as the four group parameters
    // carry the setting; below, those of ports the unit lacks go as well.
    DM_CHECK(DM_InhibitParam(id, "line-code") != OK, ERROR);
    if (ports <= uint32_t(PORTS_PER_BOARD)) {
        DM_CHECK(DM_InhibitParam(id, LINE_CODE_PARAMS[2]) != OK, ERROR);
        DM_CHECK(DM_InhibitParam(id, LINE_CODE_PARAMS[3]) != OK, ERROR);
    }
    if (ports == 0) {
        DM_CHECK(DM_InhibitParam(id, LINE_CODE_PARAMS[0]) != OK, ERROR);
        DM_CHECK(DM_InhibitParam(id, LINE_CODE_PARAMS[1]) != OK, ERROR);
    }
    if (IDC_BOARD_IsXc() == 1) {
        DM_CHECK(CMD_CommandInhibit(id, "enable-all-ports", 1) != OK, ERROR);
        DM_CHECK(CMD_CommandInhibit(id, "disable-all-ports", 1) != OK, ERROR);
    }
    // A count beyond the table makes the start fail; up to here supervised() has kept the loops
    // inside it.
    DM_CHECK(ports > uint32_t(PORT_GROUP_MAX_PORTS), ERROR);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The type

const char *const line_code_names[] = {"b8zs", "ami", "hdb3"};
// The names start at the descriptor's minimum of 2, so value 2 is 1e-3 and 4 is 1e-5.
const char *const exber_names[] = {"1e-3", "1e-4", "1e-5"};
// These start at 3, so value 3 is 1e-6 and 6 is 1e-9. The same number therefore means a different
// rate here than in the exber threshold, where 3 is 1e-4.
const char *const sd_names[] = {"1e-6", "1e-7", "1e-8", "1e-9"};
const char *const enable_names[] = {"enable", "disable"};
const char *const criterion_names[] = {"single-frame", "two-frames"};

// The default is 1, B8ZS, for every group, which an E1 line cannot take;
// PORT_GROUP_create_instance replaces it with HDB3 there.
#define LINE_CODE_DESC(set) {set, nullptr, PORT_GROUP_LINE_CODE_test, 1, 1, 3, 0, 3, line_code_names, 0, nullptr}
const DM_INT_DESC line_code_desc[LINE_CODE_GROUPS] = {
    LINE_CODE_DESC(PORT_GROUP_create_param_LINE_CODE_1_8_Set),
    LINE_CODE_DESC(PORT_GROUP_create_param_LINE_CODE_9_16_Set),
    LINE_CODE_DESC(PORT_GROUP_create_param_LINE_CODE_17_24_Set),
    LINE_CODE_DESC(PORT_GROUP_create_param_LINE_CODE_25_32_Set),
};
#undef LINE_CODE_DESC
const DM_INT_DESC plain_line_code_desc = {nullptr, nullptr, nullptr, 1, 1, 3, 0, 3, line_code_names, 0, nullptr};
const DM_INT_DESC exber_desc = {nullptr, nullptr, nullptr, 2, 2, 4, 0, 3, exber_names, 0, nullptr};
const DM_INT_DESC sd_desc = {nullptr, nullptr, nullptr, 3, 3, 6, 0, 4, sd_names, 0, nullptr};
const DM_INT_DESC u32_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// Used for the unexpected-signal mask, in which set bits mean "no signal", so the default is the
// quiet state.
const DM_INT_DESC all_ones_desc = {nullptr, nullptr, nullptr, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// The range is 2 to 3, enable and disable in the order of enable_names, and the default is 3,
// disable.
const DM_INT_DESC ais_admin_desc = {AIS_DETECTION_ADMIN_set, nullptr, nullptr, 3, 2, 3, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC ais_criterion_desc = {AIS_DETECTION_CRITERION_set, nullptr, nullptr, 1, 0, 1, 0, 2,
                                        criterion_names, 0, nullptr};
const DM_LED_DESC led_desc = {PDH_LED_set};

// The line codes and the two thresholds are persistent. The masks, the AIS settings and the sync
// clock port are not: PORT_GROUP_init builds or copies them again at each start.
const MK_PARAM params[] = {
    MK_Int(LINE_CODE_PARAMS[0], "Line code 1-8 Information", PARAM_PERSISTANCE, OPERATOR_LVL, &line_code_desc[0]),
    MK_Int(LINE_CODE_PARAMS[1], "Line code 9-16 Information", PARAM_PERSISTANCE, OPERATOR_LVL, &line_code_desc[1]),
    MK_Int(LINE_CODE_PARAMS[2], "Line code 17-24 Information", PARAM_PERSISTANCE, OPERATOR_LVL, &line_code_desc[2]),
    MK_Int(LINE_CODE_PARAMS[3], "Line code 25-32 Information", PARAM_PERSISTANCE, OPERATOR_LVL, &line_code_desc[3]),
    MK_Int("line-code", "Line code Information", PARAM_PERSISTANCE, OPERATOR_LVL, &plain_line_code_desc),
    MK_Int("exber-threshold", "Exber threshold Information", PARAM_PERSISTANCE, OPERATOR_LVL, &exber_desc),
    MK_Int("sd-threshold", "Sd threshold Information", PARAM_PERSISTANCE, OPERATOR_LVL, &sd_desc),
    MK_Int("ports-cv", "Ports CV", 0, INTERNAL_LVL, &u32_desc),
    MK_Int(PORTS_ADMIN, "All ports admin status", 0, INTERNAL_LVL, &u32_desc),
    MK_Int(PORTS_UNEXPECTED, "All ports unexpected alarm", 0, INTERNAL_LVL, &all_ones_desc),
    MK_Int(AIS_ADMIN, "Enabling or disabling the detection of AIS in the line interfaces", 0, INTERNAL_LVL,
           &ais_admin_desc),
    MK_Int(AIS_CRITERION,
           "Selection of AIS detection mode: 3 zeros in single frame\t\t\t\t\t\t\t\t\t\t\t\tor 2 consecutives frames", 0,
           INTERNAL_LVL, &ais_criterion_desc),
    MK_Int(SYNC_CLOCK_PORT, "E1T1 Sync Clock Port", 0, INTERNAL_LVL, &u32_desc),
};
// Two instances: 1 is the main board's LED and 2 the daughter board's, the numbers that
// PDH_LED_set and connectornum_macro use.
const MK_PARAM led_params[] = {MK_Led(PDH_LED, "Pdh led color", RO_LVL, &led_desc, 2)};
const MK_COMMAND commands[] = {
    {"disable-all-ports", "Disable all E1/T1 ports", OPERATOR_LVL, CMD_FLAGS, disable_all_ports_cmd, nullptr},
    {"enable-all-ports", "Enable all E1/T1 ports", OPERATOR_LVL, CMD_FLAGS, enable_all_ports_cmd, nullptr},
};

int PORT_GROUP_terminate(ENTITY_ID) { return OK; }

}  // namespace

// On failure *type must not be relied on; the callers here give up at once.
int PDH_tdm_type(uint32_t *type)
{
    if (DM_IntGet(TDM_TYPE_PATH, type, DO_DEF) != OK)
        return unexpected("DM_IntGet(INVENTORY_TYPE_OF_TDM_INTERFACES, &tdm_type, DO_DEF)", __LINE__);
    return OK;
}

port_group_user_data *PORT_GROUP_user_data(ENTITY_ID port_group)
{
    return port_group != 0 ? static_cast<port_group_user_data *>(DM_GetUserData(port_group)) : nullptr;
}

int PDH_create_entity() { return MK_CreateType({PDH, "PDH", nullptr, nullptr, nullptr, nullptr}, {}); }

int PDH_create_instance(ENTITY_ID parent) { return DM_CreateInstance(PDH, parent, 0); }

int PORT_GROUP_create_entity()
{
    // The value itself is not used: this makes the registration fail early when the inventory
    // cannot tell the line type, on which the line codes and the ports depend.
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    DM_CHECK(MK_CreateType({PORT_GROUP, "Port group", PORT_GROUP_init, PORT_GROUP_terminate, PORT_GROUP_compute,
                            PORT_GROUP_notifications},
                           {{params}}) != OK,
             ERROR);
    DM_CHECK(DM_AddMacro("connectornum", connectornum_macro) != OK, ERROR);
    DM_CHECK(MK_CreateRows(PORT_GROUP, {{led_params, {}, commands}}) != OK, ERROR);
    DM_CHECK(E1T1_PORT_create_entity() != OK, ERROR);
    return OK;
}

// Creates the group, puts its line codes right and then creates the ports. It must run before
// PORT_GROUP_init, which starts the ports it finds in port_table.
int PORT_GROUP_create_instance(ENTITY_ID parent)
{
    const uint32_t ports = physical_ports();
    uint32_t type = 0;
    if (PDH_tdm_type(&type) != OK)
        return ERROR;
    int id = DM_CreateInstance(PORT_GROUP, parent, 0);
    DM_CHECK(id == ERROR, ERROR);
    // A stored line code that the lines cannot take comes up as theirs, in memory only.
    const uint32_t forced = type == TDM_TYPE_T1 ? LINE_CODE_B8ZS : LINE_CODE_HDB3;
    for (const char *name : LINE_CODE_PARAMS) {
        uint32_t stored = 0;
        // Reads the stored value rather than the one in memory; a missing or unreadable one is
        // treated like one that does not fit.
        const bool read = DM_IntGetByName(ENTITY_ID(id), name, 0, &stored, DO_FILE) == OK;
        if (read && line_code_fits(type, stored))
            continue;
        // An E1 unit with a stored 1 (B8ZS) comes up with 3 (HDB3), while the stored 1 stays. The
        // LIU hook does not run here, and a failure is logged without stopping the creation.
        if (DM_IntSetByName(ENTITY_ID(id), name, 0, forced, DO_MEM) != OK)
            unexpected("DM_IntSetByName(id, LINE_CODE, 0, forced_line_code, DO_MEM)", __LINE__);
    }
    if (type != TDM_TYPE_E1 && type != TDM_TYPE_T1)
        return ERROR;
    for (uint32_t n = 1; n <= supervised(ports); n++) {
        int port = E1T1_PORT_create_instance(ENTITY_ID(id), int(n));
        // A port that cannot be created leaves an empty slot, and the ports after it are still
        // created.
        port_table[n - 1] = port == ERROR ? 0 : ENTITY_ID(port);
    }
    return id;
}

// The index counts from 0, so port 1 is index 0. The result is 0 for an index out of range as well
// as for an empty slot.
ENTITY_ID PORT_GROUP_get_port_instance(int index)
{
    if (index < 0 || index >= PORT_GROUP_MAX_PORTS)
        return 0;
    return port_table[size_t(index)];
}

// Returns 1 when found and 0 when not, rather than OK or ERROR. *index is 0 in the second case
// too, which is also the index of port 1, so the caller has to look at the result.
int PORT_GROUP_get_port_index(ENTITY_ID id, int *index)
{
    DM_CHECK(index == NULL, 0);
    // An id of 0 is ruled out because empty slots hold 0 and would match it.
    for (int i = 0; i < PORT_GROUP_MAX_PORTS; i++)
        if (id != 0 && port_table[size_t(i)] == id) {
            *index = i;
            return 1;
        }
    *index = 0;
    return 0;
}
