// The STM-1 interface "/interfaces/sdh/stm1": its parameters, alarms, LED and command, the
// per-second compute, the notifications it listens to, the admin and protection settings,
// and the entry points other modules call (the board check, the VC count, the peer clear).
#define DM_LOG_FILE "STM1/stm1"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"
#include "STM1/stm1_j0.h"

#include "Sync/Sync.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_stm.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace stm1 {

// The module's shared state. In this file the parameter helpers take the instance id from it,
// STM1_ADMIN_Set walks its VC count and mapping list, and STM1_compute reads its compute switch,
// its hardware-ready flag and its pass counter.
State st;

// Puts the module name in front of the failed call's text and line. STM1_ADMIN_Test uses the
// returned value as its own result, so this is more than a logging helper.
int unexpected(const char *call, int line) { return MK_LogUnexpected("stm1", call, line); }

// Formats first, then logs against the stm1 instance, so the message can be filtered by that
// entity's mask. While the stored id is still 0 the instance is looked up by path, and if that
// fails the message is dropped without a trace. The id found here stays local: st.id is not
// updated.
void dbg(uint32_t mask, const char *fmt, ...)
{
    ENTITY_ID id = st.id;
    if (id == 0 && DM_EntityFind("/interfaces/sdh/stm1", &id) != OK)
        return;
    // Longer messages are cut at 511 characters and the NUL, since vsnprintf never writes past the
    // size it is given.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The finished text goes in as an argument of "%s", not as the format, so a percent sign that
    // came from the caller's data is not interpreted a second time.
    DM_LogMsg(id, mask, "%s", line);
}

// Works on st.id, so it is of use only once the instance's id has been stored. The index comes
// last here but second in the engine's call, which matters when a call is moved from one form to
// the other.
int get_int(const char *name, uint32_t *value, uint32_t flags, int index)
{
    return DM_IntGetByName(st.id, name, index, value, flags);
}

int set_int(const char *name, uint32_t value, uint32_t flags, int index)
{
    return DM_IntSetByName(st.id, name, index, value, flags);
}

// Alarms are addressed with index 1, while the single-valued parameters of this module use index
// 0. OPER_STATE_get reads the alarms back with the same 1.
int set_alarm(const char *name, bool on) { return DM_AlarmSetByName(st.id, name, 1, on ? ALARM_RAISE : ALARM_CLEAR); }

// Any answer other than 1 counts as still starting up, including whatever the engine returns for
// an instance it cannot judge.
bool in_init() { return GLOBAL_IsEntityReady(st.id) != 1; }

// The register argument of these three helpers is an offset inside the mapper's TMUX block. The
// block's base is added here, so passing a full address would add it twice.
int tmux_write(uint32_t reg, uint32_t value) { return um_reg_write(MAPPER_BASE, UM_TMUX + reg, value); }
int tmux_read(uint32_t reg, uint32_t *value) { return um_reg_read(MAPPER_BASE, UM_TMUX + reg, value); }
int tmux_modify(uint32_t reg, uint32_t mask, uint32_t value)
{
    return um_reg_modify(MAPPER_BASE, UM_TMUX + reg, mask, value);
}
// The same for the VTMPR blocks, of which there are several: um_vtmpr turns the block number into
// the base to which the register offset is added.
int vtmpr_read(int block, uint32_t reg, uint32_t *value)
{
    return um_reg_read(MAPPER_BASE, um_vtmpr(block) + reg, value);
}
int vtmpr_modify(int block, uint32_t reg, uint32_t mask, uint32_t value)
{
    return um_reg_modify(MAPPER_BASE, um_vtmpr(block) + reg, mask, value);
}

// The caller must supply all 16 bytes. The array bound in the signature is not enforced, because
// the parameter is really a pointer.
void trace_block(const char *text, uint8_t block[16]) { STM1_trace_block(text, block); }

}  // namespace stm1

using namespace stm1;

namespace {

// This name ties the type to its instance: STM1_create_entity registers it and
// STM1_create_instance asks for it again, so both must keep using the one constant.
const char *const STM1 = "stm1";
const char *const LED = "stm1-led";

// Tells STM1_notify which watched parameter changed. The numbers run without a gap up to
// COOKIE_AIS_DETECTION, which the range check there uses as the highest valid one, so a cookie
// added at the end needs that check moved as well.
constexpr uint32_t COOKIE_ADMIN = 0, COOKIE_TRACE_LENGTH = 1, COOKIE_TRACE = 2, COOKIE_FORCE_MUTE = 3,
                   COOKIE_TX_PROTECTION = 4, COOKIE_PROTECTION_ADMIN = 5, COOKIE_PROTECTION_MODE = 6,
                   COOKIE_AIS_SIGNALING = 7, COOKIE_AIS_DETECTION = 8;

// Valid only for the data of a set notification, which is why STM1_notify rejects other types
// before calling it.
uint32_t set_value(const void *data) { return DM_NotifySetValue(data); }

// ---------------------------------------------------------------------------------------
// Admin, protection and operational state

// The transmit mute: 1 mute, 2 unmute, 0 the board's automatic mode (it mutes the standby
// unit's transmitter).
int STM1_protection_notify(ENTITY_ID, const char *)
{
    // Each call works out the mute afresh from the stored parameters, so it doesn't matter which
    // of them changed or in what order. The two arguments are not used.
    uint32_t admin = 0, mute = 0, protection = 0, tx_mode = 0;
    if (get_int("admin", &admin) != OK) {
        log_err("STM1_protection_notify: failed to get ADMIN\r\n");
        return ERROR;
    }
    // Mute is the starting point, and a disabled interface goes straight to the write with it. For
    // an enabled one the manual override is looked at first, then the unit protection, then the
    // transmission mode.
    int want = 1;
    if (admin != DISABLE) {
        if (get_int("force-mute", &mute) != OK) {
            log_err("STM1_protection_notify: failed to get TRANSMIT_SILENT\r\n");
            return ERROR;
        }
        if (mute == 0) {
            if (DM_IntGet("platform/mate-idu/protection-admin", &protection, DO_DEF) != OK) {
                log_err("STM1_protection_notify: failed to get PROTECTION_ADMIN\n");
                return ERROR;
            }
            // Without a protected mate there is no standby transmitter to silence, so the line is
            // simply unmuted.
            if (protection == DISABLE) {
                want = 2;
            } else {
                if (get_int("line-tx-protection-mode", &tx_mode) != OK) {
                    log_err("STM1_protection_notify: failed to get LINE_TX_PROTECTION_MODE\n");
                    return ERROR;
                }
                // With protection on, mode 1 ("uni-directional-msp") gives 2, so this unit
                // transmits whether active or standby. Mode 0 ("normal") gives 0 and leaves the
                // choice to the board.
                want = tx_mode == 1 ? 2 : 0;
            }
        } else if (mute != 1) {
            // An override other than 0 or 1 is refused before the FPGA is written, so the previous
            // mute setting stays in force. Override 1 passes through with the initial value, mute.
            return ERROR;
        }
    }
    if (HW_API_STM_set_tx_mute(want) != OK) {
        log_err(want == 1   ? "STM1_protection_notify: failed to configure 'TX Mute' to FPGA\n"
                : want == 2 ? "STM1_protection_notify: failed to configure 'TX UnMute' to FPGA\n"
                            : "STM1_protection_notify: failed to set force-mute-auto mode\n");
        return ERROR;
    }
    return OK;
}

// Refuses to disable the interface while a valid synchronization source still takes its clock from
// the STM line or PHY. Other values pass at once, so enabling is never held back here.
int STM1_ADMIN_Test(ENTITY_ID, int, uint32_t value)
{
    if (value != DISABLE)
        return OK;
    // The privilege is raised for reading the sync entity's records and must be put back on the
    // way out. That is why the loop below uses break and rc instead of returning from the middle.
    int saved = DM_SetPrivilege(4);
    int rc = OK;
    for (int n = 1; n <= SYNC_SOURCES && rc == OK; n++) {
        SYNC_SOURCE source{};
        std::string path = "/interfaces/sync/local-sync-source[" + std::to_string(n) + "]";
        // The whole record is read as one buffer, so the size must be that of the SYNC_SOURCE
        // structure the sync module stores.
        if (DM_BufferGet(path.c_str(), sizeof source, &source, DO_DEF) != OK) {
            rc = unexpected("DM_BufferGet(SYNC/LOCAL_SYNC_SOURCE, &source)", __LINE__);
            break;
        }
        // Entries not marked valid are passed over, even if their interface type still names the
        // STM. The first match sets the error number for the user and ends the loop through rc.
        if (source.valid == 1 &&
            (source.sync_edge.IfType == SYNC_IF_TYPE_STM_LINE || source.sync_edge.IfType == SYNC_IF_TYPE_STM_PHY)) {
            DM_ErrnoSet(9208);
            rc = ERROR;
        }
    }
    DM_SetPrivilege(saved);
    return rc;
}

// Applies the admin state to the hardware. Enabling prepares the mapper before the FPGAs are
// switched on, and disabling stops reception before they are switched off. A failing step returns
// at once and does not undo the ones before it. The transmit mute and the clearing of AIS are not
// done here but in STM1_notify.
int STM1_ADMIN_Set(ENTITY_ID id, int, uint32_t value)
{
    if (in_init())
        DM_Delay(500);
    if (value == ENABLE) {
        dbg(DEBUG_STM1_GENERAL, "STM1_ADMIN_Set: ENABLE the STM interface \n");
        // Starts as disabled so that the AIS transfer is skipped during start-up, when the
        // parameter is not read at all.
        uint32_t ais = DISABLE;
        if (!in_init()) {
            if (get_int("ais-vc-signaling-admin", &ais) != OK) {
                log_err("STM1_ADMIN_Set: failed to read AIS_VC_SIGNALING_ADMIN\n");
                return ERROR;
            }
            if (ais == ENABLE) {
                // AIS conditions already present at the line are copied from the FPGA into the
                // mapper before the interface opens, so that signaling starts from the current
                // state.
                uint16_t status[6] = {}, latch[6] = {};
                if (HW_API_STM_fpga_get_ais_data(1, status, latch) != OK) {
                    log_err("STM1_ADMIN_Set: Failed to get AIS register data from the FPGA\n");
                    return ERROR;
                }
                if (STM1_setAISinUM(status, latch, 1) != OK) {
                    log_err("STM1_ADMIN_Set: failed to configure AIS in UM\n");
                    return ERROR;
                }
            }
        }
        // Replays the mapping remembered for each VC, since changes made while the interface was
        // disabled did not reach the mapper. VCs count from 1 and the list from 0, so VC 1 is
        // entry 0. Entries not marked enabled are left alone.
        for (int vc = 1; vc <= int(st.vcs); vc++) {
            if (st.mapping_status[size_t(vc - 1)] != MAPPING_ENABLED)
                continue;
            int block = 0, link = 0;
            if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
                log_err("STM1 ADMIN_set: Failed to convert i=%d to blk \n", vc);
                return ERROR;
            }
            if (STM1_set_um_mapping_type(block, link, MAPPING_ENABLED) != OK) {
                log_err("STM1_ADMIN_set: Failed to set um mapping type: i=%d to ENABLE\n", vc);
                return ERROR;
            }
        }
        // The board's own FPGA comes first and the main FPGA after it, and the disable branch
        // below keeps the same order. By now the VC mapping is complete.
        if (HW_API_STM_set_interface_admin(int(ENABLE)) != OK) {
            log_err("STM1_ADMIN_Set: failed to configure ADMIN register to FPGA\n");
            return ERROR;
        }
        if (HW_API_MATE_IDU_set_protection_k9q_admin(1) != OK) {
            log_err("STM1_ADMIN_Set: failed to configure ADMIN enable register to main FPGA\n");
            return ERROR;
        }
        return OK;
    }
    if (value == DISABLE) {
        dbg(DEBUG_STM1_GENERAL, "STM1_ADMIN_Set: DISABLE the STM interface \n");
        if (STM1_RX_disable() != OK) {
            log_err("STM1_ADMIN_Set: failed to disable RX\n");
            return ERROR;
        }
        if (HW_API_STM_set_interface_admin(int(DISABLE)) != OK) {
            log_err("STM1_ADMIN_Set: failed to configure ADMIN register to FPGA\n");
            return ERROR;
        }
        if (HW_API_MATE_IDU_set_protection_k9q_admin(0) != OK) {
            log_err("STM1_ADMIN_Set: failed to configure ADMIN disable register to main FPGA\n");
            return ERROR;
        }
        return OK;
    }
    (void)id;
    log_err("ADMIN_set: default, data = %d\n", int(value));
    return ERROR;
}

// Nothing is stored for "oper-status": it is worked out on every read. The result is up (1) only
// if the interface is enabled and none of the listed alarms is raised.
int OPER_STATE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK) {
        log_err("OPER_STATE_get: failed to get ADMIN\r\n");
        return ERROR;
    }
    *value = 0;
    if (admin != ENABLE)
        return OK;
    // These names must match the alarm table further down. Signal degrade, excessive BER and a J0
    // mismatch are deliberately absent from the list, so they leave the interface up.
    static const char *const down_alarms[] = {"k9q-initialization-failure", "stm1-sfp-not-detected",
                                              "stm1-sfp-tx-fault",          "stm1-pll-unlocked",
                                              "stm1-los",                   "stm1-lof"};
    for (const char *alarm : down_alarms) {
        int state = 0;
        // An alarm that cannot be read counts as not raised. The first one that is raised settles
        // the answer, with the value already set to 0.
        if (DM_AlarmGetByName(id, alarm, 1, &state) == OK && state == ALARM_RAISE)
            return OK;
    }
    *value = 1;
    return OK;
}

// Shares HW_API_STM_set_ais_admin with the detection setting: the first argument is 1 for
// signaling and 0 for detection. Clearing AIS that was already signalled happens separately, when
// STM1_notify sees the parameter go to disabled.
int AIS_VC_SIGNALING_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    if (value != ENABLE && value != DISABLE) {
        log_err("AIS_VC_SIGNALING_ADMIN_set: illegal value received");
        return ERROR;
    }
    int rc = value == ENABLE ? HW_API_STM_set_ais_admin(1, 128, 0xFFFF) : HW_API_STM_set_ais_admin(1, 0, 0);
    if (rc != OK) {
        log_err("AIS_VC_SIGNALING_ADMIN_set: Failed to get register data from the FPGA\n");
        return ERROR;
    }
    return OK;
}

int AIS_DETECTION_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    if (value != ENABLE && value != DISABLE) {
        log_err("AIS_DETECTION_ADMIN_set: illegal value received - %d", int(value));
        return ERROR;
    }
    int rc = value == ENABLE ? HW_API_STM_set_ais_admin(0, 0, 0xFFFF) : HW_API_STM_set_ais_admin(0, 0, 0);
    if (rc != OK) {
        log_err("AIS_DETECTION_ADMIN_set: Failed to get register data from the FPGA\n");
        return ERROR;
    }
    return OK;
}

int AIS_DETECTION_CRITERION_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_STM_set_ais_criterion(int(value)) != OK) {
        log_err("AIS_DETECTION_CRITERION_set: Failed to set ais criteria %s in the FPGA\n",
                value == 1 ? "TWO FRAMES" : "SINGLE FRAME");
        return ERROR;
    }
    return OK;
}

// The setting is kept in a global flag, not in the module's state. Disabling it only logs the
// warning about CPU load; the change itself is accepted.
int CALC_PM_ASSTS3S_ALWAYS_set(ENTITY_ID, int, uint32_t value)
{
    if (value == DISABLE)
        log_warning("CALC_PM_ASSTS3S_ALWAYS_set: changing of T1 PM calculations can cause heavy CPU load!!!, "
                    "data=%d\r\n",
                    int(value));
    umCalcPmAsSts3s = value == ENABLE ? 1 : 0;
    return OK;
}

// Keeps a copy so that STM1_compute can test the switch on every pass without asking the engine
// for the parameter.
int COMPUTE_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    st.compute_admin = value;
    return OK;
}

// Serves both the transmitted and the expected trace, which share one descriptor. An empty text is
// allowed; anything else must be printable.
int TRACE_test(ENTITY_ID, int, int len, const void *data)
{
    char text[64] = "";
    // The length is held between 0 and 63, and the buffer starts zeroed, so the text is always
    // terminated. With a length of 70, for example, 63 bytes are copied and the last byte stays
    // NUL.
    std::memcpy(text, data, size_t(len < 63 ? (len > 0 ? len : 0) : 63));
    if (text[0] == '\0' || GLOBAL_IsPrintableName(text) == 1)
        return OK;
    DM_ErrnoSet(20);
    return ERROR;
}

int STM1_set_led_color(ENTITY_ID, int, int colour)
{
    // Each row pairs the number the FPGA expects with the message logged if the write fails: green
    // is 2, yellow 3, red 1 and gray 0.
    static const DM_LED_COLOUR_ROW colours[] = {
        {2, "ERROR in STM1_set_led_color: Failed to set GREEN led color\n"},
        {3, "ERROR in STM1_set_led_color: Failed to set YELLOW led color\n"},
        {1, "ERROR in STM1_set_led_color: Failed to set RED led color\n"},
        {0, "ERROR in STM1_set_led_color: Failed to set GRAY led color\n"}};
    const DM_LED_COLOUR_ROW *row = DM_LedColourRow(colours, colour, "ERROR in STM1_set_led_color: LED");
    if (row == nullptr)
        return ERROR;
    if (HW_API_STM_fpga_set_sfp_led_color(int(row->value)) != OK) {
        log_err("%s", row->text);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Compute and notifications

void refresh_rdi(ENTITY_ID)
{
    // Carries RDI in both directions: first from the FPGA into the mapper, then from the mapper
    // into the FPGA. If a read fails, its buffers are zeroed so that no half-filled data is passed
    // on, and the transfer still runs with zeros.
    uint16_t status[6] = {}, latch[6] = {};
    if (HW_API_STM_fpga_get_rdi_data(status, latch) != OK) {
        log_err("STM1_compute: Failed to get RDI data from the FPGA\n");
        std::memset(status, 0, sizeof status);
        std::memset(latch, 0, sizeof latch);
    }
    STM1_setRDIinUM(status, latch, 1);
    uint16_t um_status[6] = {}, um_latch[6] = {};
    if (HW_API_STM_GetRDIData(um_status, um_latch) != OK) {
        log_err("STM1_compute: Failed to get RDI data from the FPGA\n");
        std::memset(um_status, 0, sizeof um_status);
        std::memset(um_latch, 0, sizeof um_latch);
    }
    STM1_setRDIinFPGA(um_status, um_latch, 1);
}

int STM1_compute(ENTITY_ID id)
{
    // A unit whose board was refused before its register channel started has nothing to
    // look at.
    if (st.compute_admin == DISABLE || !st.hw_ready)
        return OK;
    // If either read fails, both values become 1, which is outside the enable/disable names, as
    // those start at 2. The pass continues, and the test for an enabled interface further down
    // then ends it early.
    uint32_t admin = 1, ais_admin = 1;
    if (get_int("admin", &admin) != OK || get_int("ais-detection-admin", &ais_admin) != OK) {
        log_err("STM1_compute - failed to Read ADMIN \n");
        admin = ais_admin = 1;
    }
    // These calls run even while the interface is disabled and are handed the admin value. A
    // failing AIS detection is logged but doesn't stop the ones after it.
    STM1_alarms_handler(id, admin);
    STM1_pm_calc(id, admin);
    if (STM1_detect_AIS(id, admin, ais_admin) != OK)
        unexpected("STM1_detect_AIS(id, STM_Admin, AIS_Admin)", __LINE__);
    STM1_update_clock_status(id, admin);
    STM1_compute_loopback_counter_handler(id, admin);
    if (admin != ENABLE)
        return OK;
    // The old counter value is tested, so the first enabled pass (0) does the slow work, passes 1
    // to 4 return here and pass 5 does it again. The counter stands still while the interface is
    // disabled, because the check above returns first.
    if (st.ticks.fetch_add(1) % 5 != 0)
        return OK;
    // The received trace must be fetched before STM1_j0_compare looks at it. If that fails, the
    // comparison and the RDI refresh are both skipped until the next fifth pass.
    if (STM1_get_received_j0_trace_identifier_string(id) != OK) {
        log_err("STM1_get_received_j0_trace_identifier_string: failed to read the received val.\n");
        return ERROR;
    }
    STM1_j0_compare(id);
    refresh_rdi(id);
    return OK;
}

namespace {

// A disable's notification comes after the set, on the notification thread: one that comes
// after the parameter was enabled again (and after the board's interrupt acted on the enabled
// state) would clear what the enabled state keeps. Its clears are made only while the
// parameter still reads disabled.
bool still_disabled(const char *name)
{
    uint32_t now = DISABLE;
    if (get_int(name, &now) != OK)
        return true;
    if (now != DISABLE)
        dbg(DEBUG_STM1_AIS_NOTIFY, "STM1_notify: %s is enabled again, its disable's clears are left out\n", name);
    return now == DISABLE;
}

}  // namespace

int STM1_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != 0) {
        dbg(DEBUG_STM1_NOTIFY, "STM1_notify unknown NOTIFY_TYPE, type=%d\r\n", type);
        return ERROR;
    }
    if (cookie > COOKIE_AIS_DETECTION) {
        dbg(DEBUG_STM1_NOTIFY, "STM1_notify NOTIFY_SET, unknown param=%d\r\n", int(cookie));
        return ERROR;
    }
    const uint32_t value = set_value(data);
    switch (cookie) {
    case COOKIE_ADMIN:
        if (value == DISABLE && still_disabled("admin")) {
            dbg(DEBUG_STM1_AIS_NOTIFY, "STM1_NOTIFY_STM1_ADMIN, Val = %d\n", int(value));
            if (STM1_clear_AIS_detect() != OK) {
                log_err("STM1_notify: Error in STM1_clear_AIS_detect\r\n");
                return ERROR;
            }
            if (STM1_clear_AIS_signal() != OK) {
                log_err("STM1_notify: Error in STM1_clear_AIS_signal\r\n");
                return ERROR;
            }
        }
        return STM1_protection_notify(dst, "admin");
    case COOKIE_TRACE_LENGTH:
    case COOKIE_TRACE:
        if ((cookie == COOKIE_TRACE_LENGTH && STM1_set_j0_mode(value) != OK) ||
            STM1_update_transmitted_j0_string(dst, cookie == COOKIE_TRACE ? "transmit-trace-identifier"
                                                                          : "trace-identifier-string-length") != OK) {
            log_err("STM1_notify: Error to update the transmit-trace-identifier\r\n");
            return ERROR;
        }
        return OK;
    case COOKIE_FORCE_MUTE:
    case COOKIE_TX_PROTECTION:
    case COOKIE_PROTECTION_ADMIN: return STM1_protection_notify(dst, "protection");
    case COOKIE_PROTECTION_MODE:
        dbg(DEBUG_STM1_NOTIFY, "STM1_notify STM1_NOTIFY_ACTIVE_STANDBY, mode=%s\r\n", value == 0 ? "Active" : "StandBy");
        if (HW_API_STM_set_protection_mode(int(value)) != OK) {
            log_err("STM1_notify: failed to set PROTECTION_MODE=%s to FPGA,\r\n", value == 0 ? "Active" : "StandBy");
            return ERROR;
        }
        return OK;
    case COOKIE_AIS_SIGNALING:
        if (value == DISABLE && still_disabled("ais-vc-signaling-admin")) {
            dbg(DEBUG_STM1_AIS_NOTIFY, "STM1_NOTIFY_AIS_SIGNALING_ADMIN, Val = %d\n", int(value));
            if (STM1_clear_AIS_signal() != OK) {
                log_err("STM1_notify: AIS signaling admin: \t\t\t\t\t\t\t\t\t\t\t\t\tError in STM1_clear_AIS_signal\r\n");
                return ERROR;
            }
        }
        return OK;
    case COOKIE_AIS_DETECTION:
        if (value == DISABLE && still_disabled("ais-detection-admin")) {
            dbg(DEBUG_STM1_AIS_NOTIFY, "STM1_NOTIFY_AIS_DETECTION_ADMIN, Val = %d\n", int(value));
            if (STM1_clear_AIS_detect() != OK) {
                log_err("STM1_notify: AIS detection admin: \t\t\t\t\t\t\t\t\tError in STM1_clear_AIS_detect\r\n");
                return ERROR;
            }
        }
        return OK;
    default: return ERROR;
    }
}

int clear_peer_info_cmd(uint32_t id, int argc, char **argv) { return STM1_clear_peer_info(id, argc, argv); }

// ---------------------------------------------------------------------------------------
// The type

const char *const admin_names[] = {"enable", "disable"};
// The order is fixed by OPER_STATE_get, which returns 0 for down and 1 for up.
const char *const oper_names[] = {"down", "up"};
const char *const if_type_names[] = {"na", "e1", "t1", "ds3", "e3", "stm1", "oc3"};
const char *const clock_names[] = {"internal-clock", "loop", "stm1-vc", "sync"};
const char *const mute_names[] = {"unmute", "mute"};
// The parameter holds the position, not the length: 0 stands for "1", 1 for "15" and 2 for "62".
// STM1_set_j0_mode is given this position.
const char *const trace_length_names[] = {"1", "15", "62"};
const char *const tx_mode_names[] = {"normal", "uni-directional-msp"};
// Together with the next table this follows one rule: value n stands for 1e-(n+3). Here 0 is 1e-3
// and 2 is 1e-5. The degrade names start at 3, so 3 is 1e-6 and 6 is 1e-9.
const char *const exber_names[] = {"1e-3", "1e-4", "1e-5"};
const char *const sd_names[] = {"1e-6", "1e-7", "1e-8", "1e-9"};
const char *const loopback_names[] = {"off", "loopback-towards-system", "loopback-towards-line"};
// Detected is 0 and not detected is 1, the reverse of the usual flag. The descriptor's default of
// 1 therefore means that no AIS is seen.
const char *const ais_status_names[] = {"detected", "not-detected"};
const char *const criterion_names[] = {"single-frame", "two-frames"};

// The low argument is the value of the first name and the others count up from it. The number of
// names comes from sizeof, so it follows the table by itself, but it works only with a real array,
// not with a pointer.
#define ENUM(set, get, test, def, low, names)                                                                  \
    {set, get, test, def, low, 0, 0, int32_t(sizeof names / sizeof names[0]), names, 0, nullptr}
#define RANGE(set, test, def, low, high) {set, nullptr, test, def, low, high, 0, 0, nullptr, 0, nullptr}

// The admin names start at 2, so 2 is "enable" and 3 is "disable". Descriptors with these names
// that default to 3 therefore start out disabled, and those with 2 start out enabled.
const DM_INT_DESC admin_desc = ENUM(STM1_ADMIN_Set, nullptr, STM1_ADMIN_Test, 2, 2, admin_names);
const DM_INT_DESC oper_desc = ENUM(nullptr, OPER_STATE_get, nullptr, 0, 0, oper_names);
const DM_INT_DESC if_type_desc = ENUM(nullptr, nullptr, nullptr, 0, 0, if_type_names);
const DM_INT_DESC u32_desc = RANGE(nullptr, nullptr, 0, 0, 0xFFFFFFFFu);
const DM_INT_DESC tx_mode_desc = ENUM(nullptr, nullptr, nullptr, 0, 0, tx_mode_names);
const DM_INT_DESC clock_desc = ENUM(SIGNAL_CLOCK_SOURCE_set, nullptr, nullptr, 0, 0, clock_names);
const DM_INT_DESC clock_status_desc = ENUM(SIGNAL_CLOCK_SOURCE_STATUS_set, nullptr, nullptr, 0, 0, clock_names);
// The upper bound is fixed at 84, the larger of the two possible VC counts, and does not follow
// the count in st. The clock source VC below also allows 0, meaning no VC.
const DM_INT_DESC sync_vc_desc = RANGE(SYNC_VC_set, nullptr, 1, 1, 84);
const DM_INT_DESC sync_clock_vc_desc = RANGE(SYNC_CLOCK_SOURCE_VC_set, SYNC_CLOCK_SOURCE_VC_test, 0, 0, 84);
const DM_INT_DESC mute_desc = ENUM(nullptr, nullptr, nullptr, 0, 0, mute_names);
const DM_INT_DESC trace_length_desc = ENUM(nullptr, nullptr, TRACE_LENGTH_test, 0, 0, trace_length_names);
// The 63 bytes hold the longest selectable trace, 62 characters, and its NUL. TRACE_test limits
// its copy to the same 63.
const DM_BUFFER_DESC trace_desc = {63, nullptr, nullptr, TRACE_test, "0", 0, nullptr};
const DM_BUFFER_DESC received_desc = {63, nullptr, nullptr, nullptr, "0", 0, nullptr};
const DM_INT_DESC exber_desc = ENUM(EXCESSIVE_BER_THRESHOLD_set, nullptr, nullptr, 0, 0, exber_names);
const DM_INT_DESC sd_desc = ENUM(SIGNAL_DEGRADE_THRESHOLD_set, nullptr, nullptr, 3, 3, sd_names);
const DM_INT_DESC loopback_desc = ENUM(STM1_set_loopback, nullptr, nullptr, 0, 0, loopback_names);
// The timeout is in minutes and the counter in seconds, and their limits correspond: 1440 minutes
// times 60 is 86400 seconds. Raising one limit means raising the other.
const DM_INT_DESC timeout_desc = RANGE(TIMEOUT_set, nullptr, 1, 0, 1440);
const DM_INT_DESC counter_desc = RANGE(nullptr, nullptr, 0, 0, 86400);
const DM_INT_DESC compute_admin_desc = ENUM(COMPUTE_ADMIN_set, nullptr, nullptr, 2, 2, admin_names);
const DM_INT_DESC disabled_desc = ENUM(nullptr, nullptr, nullptr, 3, 2, admin_names);
const DM_INT_DESC peer_port_desc = RANGE(nullptr, nullptr, 1, 1, 2);
const DM_INT_DESC peer_slot_desc = RANGE(nullptr, nullptr, 0, 0, 6);
const DM_BUFFER_DESC peer_description_desc = {32, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_INT_DESC ais_signaling_desc = ENUM(AIS_VC_SIGNALING_ADMIN_set, nullptr, nullptr, 3, 2, admin_names);
const DM_INT_DESC ais_status_desc = ENUM(nullptr, nullptr, nullptr, 1, 0, ais_status_names);
const DM_INT_DESC ais_detection_desc = ENUM(AIS_DETECTION_ADMIN_set, nullptr, nullptr, 3, 2, admin_names);
const DM_INT_DESC criterion_desc = ENUM(AIS_DETECTION_CRITERION_set, nullptr, nullptr, 1, 0, criterion_names);
const DM_INT_DESC calc_pm_desc = ENUM(CALC_PM_ASSTS3S_ALWAYS_set, nullptr, nullptr, 2, 2, admin_names);
const DM_INT_DESC rdi_desc = ENUM(RDI_V_SIGNALING_ADMIN_set, nullptr, nullptr, 2, 2, admin_names);
const DM_INT_DESC enabled_desc = ENUM(nullptr, nullptr, nullptr, 2, 2, admin_names);
#undef ENUM
#undef RANGE

constexpr uint32_t P = PARAM_PERSISTANCE;

// Hooks and handlers find these parameters by their text, so a renamed entry breaks its readers at
// run time without a compiler error. Entries flagged with P are persistent; status values such as
// the received trace and the loopback counter are not.
const MK_PARAM params[] = {
    MK_Int("admin", "Enable/disable receiving and transmitting traffic through the STM-1 interface", P, OPERATOR_LVL,
           &admin_desc),
    MK_Int("oper-status", "Operational status", PARAM_GETBYHOOK, RO_LVL, &oper_desc),
    MK_Int("interface-type", "Type of Interface", 0, RO_LVL, &if_type_desc),
    MK_Int("max-num-of-vc", "Maximum number of VC in STM", 0, RO_LVL, &u32_desc),
    MK_Int("line-tx-protection-mode", "STM-1 interface transmission behavior under protection mode", P, OPERATOR_LVL,
           &tx_mode_desc),
    MK_Int("clock-source", "The clock source used as a reference for the outgoing STM-1 signal.", P, OPERATOR_LVL,
           &clock_desc),
    MK_Int("clock-source-status", "The clock source that is set at the moment", 0, RO_LVL, &clock_status_desc),
    MK_Int("sync-vc", "The VC channel which will be used to synchronize the STM-1 interface.", P, OPERATOR_LVL,
           &sync_vc_desc),
    // Without the engine's no-change short cut: setting the VC that feeds the clock already
    // is refused by the set hook, not taken silently.
    MK_Int("sync-clock-source-vc", "VC number if clock source is Sync or 0 if clock is Local", P, OPERATOR_LVL,
           &sync_clock_vc_desc),
    MK_Int("force-mute", "STM-1 mute override", P, OPERATOR_LVL, &mute_desc),
    MK_Int("trace-identifier-string-length", "Length of the STM-1 signal J0 trace identifier", P, OPERATOR_LVL,
           &trace_length_desc),
    MK_Text("transmit-trace-identifier", "String used as the transmitted STM-1 signal J0 trace identifier", P,
            OPERATOR_LVL, &trace_desc),
    MK_Text("received-trace-identifier", "STM-1 signal J0 trace identifier actually received from the interface", 0,
            RO_LVL, &received_desc),
    MK_Text("expected-trace-identifier", "String expected to be received as the STM-1 signal J0 trace identifier", P,
            OPERATOR_LVL, &trace_desc),
    MK_Int("excessive-ber-threshold", "STM1 excessive BER threshold configuration", P, OPERATOR_LVL, &exber_desc),
    MK_Int("signal-degrade-threshold", "STM1 signal degrade threshold configuration", P, OPERATOR_LVL, &sd_desc),
    MK_Int("line-loopback", "Type of loopback in the STM-1 interface", PARAM_SYS_CONFIG, OPERATOR_LVL, &loopback_desc),
    MK_Int("loopback-timeout", "Loopback timeout in minutes (0 for unlimited)", P, OPERATOR_LVL, &timeout_desc),
    MK_Int("loopback-counter", "Loopback time left (in seconds)", 0, RO_LVL, &counter_desc),
    MK_Int("compute-admin", "Masks function Calls in Compute 0 return imidiatly, 0xffffffff all calls.", P,
           INTERNAL_LVL, &compute_admin_desc),
    MK_Int("node-to-node-connection",
           "The indication whether the STM-1 interface connects \t\t\t\t\t\t\t\t\t\t\t\ttwo nodes in a network", P,
           OPERATOR_LVL, &disabled_desc),
    MK_Viewer(MK_Int("peer-ip-address", "IP address of the remote STM-1 element", P, OPERATOR_LVL, &u32_desc),
              DM_ConvertIpAddr),
    MK_Int("peer-port-number", "Remote STM-1 port number", P, OPERATOR_LVL, &peer_port_desc),
    MK_Int("peer-slot-id", "Slot ID of the remote STM-1 port", P, OPERATOR_LVL, &peer_slot_desc),
    MK_Text("peer-description", "Description of the remote STM-1 element", P, OPERATOR_LVL, &peer_description_desc),
    MK_Int("ais-vc-signaling-admin",
           "Enabling or disabling the signaling of AIS upon receiving such from \t\t\t\t\t\t\t\t\t\t\t\tthe line "
           "interfaces",
           P, OPERATOR_LVL, &ais_signaling_desc),
    MK_Int("ais-detection-status-on-vc", "Status of AIS detection on a specific VC", 0, RO_LVL, &ais_status_desc,
           MAX_VC),
    MK_Int("ais-detection-admin", "Enabling or disabling the detection of AIS in the line interfaces", 0, INTERNAL_LVL,
           &ais_detection_desc),
    MK_Int("ais-detection-criterion",
           "Selection of AIS detection mode: 3 zeros in single frame \t\t\t\t\t\t\t\t\t\t\t\tor 2 consecutives frames", 0,
           INTERNAL_LVL, &criterion_desc),
    MK_Int("calc-pm-as-sts3s", "Calculate PMs always like STS3S (E1)", 0, INTERNAL_LVL, &calc_pm_desc),
    MK_Int("ds1-standard-klm-mapping", "", P, OPERATOR_LVL, &disabled_desc),
    MK_Int("rdi-v-signaling-admin", "Disables sending VC-level RDI in the STM-1/OC-3 interface", P, OPERATOR_LVL,
           &rdi_desc),
    MK_Int("concat-config-admin", "Control whether concatenate configuration", P, ADMIN_LVL, &enabled_desc),
};

// Every alarm's change says so under the module's debug mask.
#define ALARM_HOOK(fn, NAME, mask)                                                                             \
    int fn(ENTITY_ID, int, int state)                                                                          \
    {                                                                                                          \
        dbg(mask, "STM1: ***** " NAME " WAS %s***** \n", state == ALARM_RAISE ? "RAISED" : "CLEARED");         \
        return OK;                                                                                             \
    }
// Each line expands to a complete hook that only logs the change and returns OK. The sync clock
// alarm logs under the sync mask, the others under the general one.
ALARM_HOOK(mute_hook, "MUTE_OVERRIDE_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(k9q_hook, "K9Q_INITIALIZATION_FAILURE_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(loopback_hook, "LOOPBACK_AT_STM1_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(pll_hook, "STM1_PLL_UNLOCKED_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(tx_fault_hook, "SFP_TX_FAULT_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(sfp_hook, "SFP_NOT_DETECTED_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(los_hook, "STM1_LOS_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(lof_hook, "STM1_LOF_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(sd_hook, "STM1_SIGNAL_DEGRADE_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(exber_hook, "STM1_EXCESSIVE_BER_ALARM", DEBUG_STM1_GENERAL)
ALARM_HOOK(j0_hook, "J0_MISMATCH", DEBUG_STM1_GENERAL)
ALARM_HOOK(sync_hook, "STM1_SYNC_CLOCK_SIGNAL_FAILURE_ALARM", DEBUG_STM1_SYNC)
#undef ALARM_HOOK

#define DESC(hook) {nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, hook, nullptr, nullptr, 0, 0, 0, nullptr}
const DM_ALARM_DESC alarm_descs[] = {DESC(mute_hook),     DESC(k9q_hook), DESC(loopback_hook), DESC(pll_hook),
                                     DESC(tx_fault_hook), DESC(sfp_hook), DESC(los_hook),      DESC(lof_hook),
                                     DESC(sd_hook),       DESC(exber_hook), DESC(j0_hook),     DESC(sync_hook)};
#undef DESC

// The index ties each name to its hook in alarm_descs, so an entry inserted in the middle there
// shifts the rest, and the alarms after it would log under the wrong name. The names themselves
// are used by set_alarm and OPER_STATE_get.
const MK_ALARM alarms[] = {
    MK_Alarm("mute-override", &alarm_descs[0]),          MK_Alarm("k9q-initialization-failure", &alarm_descs[1]),
    MK_Alarm("loopback-at-stm1", &alarm_descs[2]),       MK_Alarm("stm1-pll-unlocked", &alarm_descs[3]),
    MK_Alarm("stm1-sfp-tx-fault", &alarm_descs[4]),      MK_Alarm("stm1-sfp-not-detected", &alarm_descs[5]),
    MK_Alarm("stm1-los", &alarm_descs[6]),               MK_Alarm("stm1-lof", &alarm_descs[7]),
    MK_Alarm("stm1-signal-degrade", &alarm_descs[8]),    MK_Alarm("stm1-excessive-ber", &alarm_descs[9]),
    MK_Alarm("j0-mismatch", &alarm_descs[10]),           MK_Alarm("stm1-sync-clock-signal-failure", &alarm_descs[11]),
};

// The record counts fix how far back the history goes: 96 records of 900 seconds make one day, and
// 30 records of 86400 seconds make 30 days. Both read through the same counter function but have
// their own expiry hooks.
const DM_PM_DESC pm_15_desc = {PM_RECORD_SIZE, 96, 900, nullptr, STM1_pm_get_counter, STM1_pm_15_expired_hook, 0};
const DM_PM_DESC pm_24_desc = {PM_RECORD_SIZE, 30, 86400, nullptr, STM1_pm_get_counter, STM1_pm_24_expired_hook, 0};
const MK_PARAM pm_params[] = {
    MK_Viewer(MK_Pm("pm-15", "15 Minutes PM monitoring", RO_LVL, &pm_15_desc), STM1_pm_line_viewer),
    MK_Viewer(MK_Pm("pm-24", "24 Hours PM monitoring", RO_LVL, &pm_24_desc), STM1_pm_line_viewer),
};

const DM_LED_DESC led_desc = {STM1_set_led_color};
const MK_PARAM led_params[] = {MK_Led(LED, "Stm1 sfp led", RO_LVL, &led_desc, 1)};

// Only the last command is open to operators; the register, test and mirroring commands need the
// internal level.
const MK_COMMAND commands[] = {
    {"debug-set-debuger", "Set STM1 debuger <0=off, 0x1=com, 0x2=mapper, 0x4=pll, 0x8=raw>", INTERNAL_LVL, 0x2200,
     STM1_set_debuger, nullptr},
    {"debug-set-test", "Set test command <test_num>", INTERNAL_LVL, 0x2200, STM1_set_test, nullptr},
    {"debug-dev-write-reg", "Write value to device register <1=devCom 2=devMapper 3=devPll, addr, val>",
     INTERNAL_LVL, 0x2200, STM1_dev_write_reg, nullptr},
    {"debug-dev-read-reg", "Read value from device register <1=devCom 2=devMapper 3=devPll, addr>", INTERNAL_LVL,
     0x2000, STM1_dev_read_reg, nullptr},
    {"mapper-bist", "Perform non-traffic affecting test to STM-1/OC-3 mapper", INTERNAL_LVL, 0x2200,
     STM1_um_traffic_test, nullptr},
    {"debug-port-mirroring", "Enable or disalbe port mirroring for CPU and FPGA Ethernet traffic", INTERNAL_LVL,
     0x2200, STM1_port_mirroring, nullptr},
    {"stm1-clear-peer-info", "Clear all peer's information", OPERATOR_LVL, 0x8200, clear_peer_info_cmd, nullptr},
};

}  // namespace

// Registers the type with its life-cycle functions and three groups: the plain parameters, the
// performance records with the alarms, and the LED with the commands. The empty braces in the last
// group stand for its missing alarms and keep the commands in the right position. It has to run
// before STM1_create_instance, which refers to the type by name.
int STM1_create_entity()
{
    return MK_CreateType({STM1, "STM-1 interface", STM1_init, nullptr, STM1_compute, STM1_notify},
                         {{params}, {pm_params, alarms}, {led_params, {}, commands}});
}

int STM1_create_instance(ENTITY_ID parent) { return DM_CreateInstance(STM1, parent, 0); }

int STM1_checkDB()
{
    // The presence check comes first, so the board parameters are read only when a board is
    // fitted. A missing or different board leaves just a debug message, while a parameter that
    // cannot be read is logged as an error. The caller gets ERROR in both cases and cannot tell
    // them apart.
    if (HW_API_COMMON_is_daughter_board_present() == 0) {
        dbg(DEBUG_STM1_COMPUTE, "STM1_checkDB: No DB");
        return ERROR;
    }
    uint32_t type = 0, sub_type = 0, hardware = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB() - failed to get Daughter board BOARD_TYPE \n");
        return ERROR;
    }
    if (type != 12) {
        dbg(DEBUG_STM1_COMPUTE, "STM1_checkDB: Not K9Q DB");
        return ERROR;
    }
    if (DM_IntGet("platform/daughter-board/board-sub-type", &sub_type, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB - failed to get Daughter board BOARD_SUB_TYPE \n");
        return ERROR;
    }
    if (DM_IntGet("platform/daughter-board/hardware", &hardware, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB() - failed to get Daughter board HARDWARE \n");
        return ERROR;
    }
    if (sub_type != 11 || hardware != 2) {
        dbg(DEBUG_STM1_COMPUTE, "STM1_checkDB: non-stm1 DB type (board_sub_type=%d hardware=%d)", int(sub_type),
            int(hardware));
        return ERROR;
    }
    return OK;
}

int STM1_get_max_num_of_vc()
{
    uint32_t vcs = 0;
    // Reads the published parameter by its full path instead of using st. A failed read is logged
    // and gives 0, so callers must be ready for 0 before they divide by the count or use it as an
    // upper limit.
    if (DM_IntGet("/interfaces/sdh/stm1/max-num-of-vc", &vcs, DO_DEF) != OK) {
        unexpected("DM_IntGet(STM1/MAX_NUM_OF_VC, &vcs, DO_DEF)", __LINE__);
        return 0;
    }
    return int(vcs);
}

int STM1_clear_peer_info(ENTITY_ID id, int argc, char **argv)
{
    // A request for help prints the syntax and returns before anything is cleared.
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Each of the following steps runs even if an earlier one failed. Failures are only logged, so
    // one bad parameter doesn't keep the others from being cleared.
    if (DM_IntSetByName(id, "peer-ip-address", 0, 0, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, PEER_IP_ADDRESS, 0, 0, DO_DEF)", __LINE__);
    if (DM_IntSetByName(id, "peer-slot-id", 0, 0, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, PEER_SLOT_ID, 0, 0, DO_DEF)", __LINE__);
    // Port numbers run from 1 to 2, so there is no 0 to mean none. The descriptor's default, 1, is
    // written instead.
    if (DM_IntSetByName(id, "peer-port-number", 0, 1, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, PEER_PORT_NUMBER, 0, 1, DO_DEF)", __LINE__);
    // The length of 1 covers just the terminating NUL of the empty text.
    if (DM_BufferSetByName(id, "peer-description", 0, 1, "", DO_DEF) != OK)
        unexpected("DM_BufferSetByName(id, PEER_DESCRIPTION, 0, 1, \"\", DO_DEF)", __LINE__);
    if (DM_IntSetByName(id, "node-to-node-connection", 0, DISABLE, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, NODE_TO_NODE_CONNECTION, 0, DISABLE, DO_DEF)", __LINE__);
    return OK;
}
