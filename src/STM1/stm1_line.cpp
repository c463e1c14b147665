// The STM-1 line settings: the clock the outgoing signal is timed from and the SSM it
// carries, the VC that feeds the shelf's synchronisation, the J0 section trace, the BER
// thresholds of the mapper and the line loopback with its timeout.
#define DM_LOG_FILE "STM1/stm1_line"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"
#include "STM1/stm1_j0.h"

#include "Sync/Sync.h"
#include "engine/command.h"
#include "hw/hw_api_stm.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

using namespace stm1;

namespace {

// Settings are checked, turned into mapper and FPGA register writes, and refused with ERROR when a
// step they depend on fails. For the clock, the configured mode and the mode in use are separate
// values: STM1_set_signal_clock_source derives the second from the first and the line state, and
// SIGNAL_CLOCK_SOURCE_STATUS_set moves the hardware to it. The periodic functions work from stored
// values: the clock status picks the SSM, the received J0 text is compared with the expected one,
// and the loopback counter runs down until it switches the loopback off.
const char *const clock_names[] = {"internal-clock", "loop", "stm1-vc", "sync"};
// Modes come from stored settings and may be out of range, so the table is guarded for the log
// messages.
const char *clock_name(uint32_t mode) { return mode < 4 ? clock_names[mode] : "unknown"; }

// These are indexes into the code and name tables of STM1_set_SSM_clock_indicator, not the values
// sent on the line.
constexpr int SSM_G811 = 0, SSM_G813 = 1, SSM_DONT_USE = 2;
// The two values for the enable argument of lvds_to_if: SYNC_CLOCK sets the path up, SYNC_LOCAL
// takes it down.
constexpr int SYNC_LOCAL = 0, SYNC_CLOCK = 1;

int lvds_to_if(ENTITY_ID id, int if_num, int enable)
{
    return SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_STM_LINE, if_num, SYNC_CLOCK_SOURCE_TIME_SLOT, enable);
}

// Writes six consecutive mapper words and stops at the first failure, so a failed call can leave a
// mix of old and new thresholds.
int write_row(const uint32_t first, const uint16_t (&values)[6])
{
    for (uint32_t i = 0; i < 6; i++)
        if (tmux_write(first + i, values[i]) != OK)
            return ERROR;
    return OK;
}

int STM1_set_Excessive_BER(uint32_t value)
{
    // The setting indexes the rows directly, 0 to 2, and the chosen row fills words 227 to 232,
    // right behind the signal degrade row.
    static const uint16_t rows[3][6] = {{0, 2040, 63, 0, 432, 7}, {0, 477, 15, 0, 405, 7}, {12, 627, 7, 6, 407, 7}};
    if (value > 2) {
        log_err("STM1_set_Excessive_BER ERROR: unknown ex_ber=%d\n", int(value));
        return ERROR;
    }
    return write_row(227, rows[value]);
}

int STM1_set_Signal_Degrade(uint32_t value)
{
    static const uint16_t rows[4][6] = {{107, 619, 8, 60, 407, 7},
                                        {599, 463, 15, 590, 532, 9},
                                        {6249, 583, 12, 5812, 659, 9},
                                        {56249, 327, 10, 32500, 1559, 15}};
    // The setting runs from 3 to 6 and the rows from 0 to 3. The check must come before the
    // subtraction, since value is unsigned and 2 - 3 would wrap to a huge index.
    if (value < 3 || value > 6) {
        log_err("STM1_set_Excessive_BER ERROR: unknown signal degrade value=%d\n", int(value));
        return ERROR;
    }
    // Setting 5 takes row 2, so 6249 goes to word 221, 583 to word 222, and so on up to word 226.
    return write_row(221, rows[value - 3]);
}

// Gives the number of characters STM1_j0_compare looks at for a length code. For code 2 that is
// 63, one more than the 62 characters STM1_j0_text can deliver, so the terminator is compared as
// well.
int STM1_Convert_J0_Length(uint32_t length, int *count)
{
    static const int counts[] = {1, 15, 63};
    if (length > 2) {
        *count = 0;
        log_err("ERROR in STM1_Convert_J0_Length - unknown trace_len=%d\n", int(length));
        return ERROR;
    }
    *count = counts[length];
    return OK;
}

int STM1_Loopback_mode_set(uint32_t value)
{
    // Only value 1 loops towards the system. Values 0 and 2 give the same FPGA and mapper settings
    // here; what tells them apart is the umLoopback call in STM1_set_loopback.
    const bool towards_system = value == 1;
    if (HW_API_STM_set_loopback(towards_system ? 0 : 1) != OK) {
        log_err("ERROR in STM1_set_loopback mode %s - failed to set fpga\n",
                towards_system ? "Loopback-toward-system ON" : "Loopback-toward-system OFF");
        return ERROR;
    }
    if (tmux_modify(82, 1u << 1, towards_system ? 1u << 1 : 0) != OK ||
        tmux_modify(81, 1u << 13, towards_system ? 1u << 13 : 0) != OK)
        return ERROR;
    return OK;
}

}  // namespace

namespace stm1 {

int SIGNAL_CLOCK_SOURCE_set(ENTITY_ID id, int, uint32_t value)
{
    // Mode 3 times the line from the shelf's synchronisation. If that is itself taken from an
    // STM-1 VC, the two clocks would follow each other, so the combination is refused here, and
    // from the other side in SYNC_CLOCK_SOURCE_VC_test.
    if (value == 3) {
        uint32_t vc = 0;
        if (DM_IntGet("/interfaces/sdh/stm1/sync-clock-source-vc", &vc, DO_DEF) != OK) {
            log_err("Failed to read Sync STM VC Clock Source\n");
            // A source that cannot be read counts as none configured, and the decision is left to
            // the validation below.
            vc = 0;
        }
        if (vc > 0) {
            DM_ErrnoSet(9216);
            return ERROR;
        }
        // The validation answers in two ways: its return code says whether the check could be
        // made, and ok set to 0 says that the configuration is not allowed.
        int ok = 1;
        if (SYNC_validate_clock_source_cfg(SYNC_IF_TYPE_STM_PHY, 0, SYNC_IF_TYPE_STM_LINE, &ok) != OK) {
            log_err("SYNC_CLOCK_SOURCE_VC_test: SYNC_validate_clock_source_cfg failure");
            return ERROR;
        }
        if (ok == 0)
            return ERROR;
    }
    if (STM1_set_signal_clock_source(id, value) != OK) {
        log_err("SIGNAL_CLOCK_SOURCE_set - failed to Configure clock source to mode %d \n", int(value));
        return ERROR;
    }
    return OK;
}

// Works out the mode really used and stores it in clock-source-status; the configured mode is not
// changed. Loop timing with LOS or LOF gives 0, the internal clock. Once the line is back,
// STM1_alarms_handler finds 0 in use where 1 is due and calls this again.
int STM1_set_signal_clock_source(ENTITY_ID id, uint32_t mode)
{
    uint32_t hw = mode;
    if (mode == 1 && ((st.irq_status.load() & IRQ_LOS) != 0 || (st.um_status.load() & UM_LOF) != 0))
        hw = 0;
    // An unknown mode falls back to the internal clock instead of failing.
    if (hw > 3)
        hw = 0;
    dbg(DEBUG_STM1_SYNC, ">>>>>>>>>STM1_set_signal_clock_source mode=%s HwClockMode=%s \n", clock_name(mode),
        clock_name(hw));
    if (DM_IntSetByName(id, "clock-source-status", 0, hw, DO_DEF) != OK) {
        log_err("STM1_set_signal_clock_source: failed to set clock source %s\n", clock_name(hw));
        return ERROR;
    }
    dbg(DEBUG_STM1_SYNC, "STM1_set_signal_clock_source: set clock source mode=%s HwClockMode=%s \n", clock_name(mode),
        clock_name(hw));
    return OK;
}

int SIGNAL_CLOCK_SOURCE_STATUS_set(ENTITY_ID id, int, uint32_t value)
{
    // The mode in use until now is needed because leaving mode 3 has something to undo, which the
    // new value alone does not show.
    uint32_t current = 0;
    if (DM_IntGetByName(id, "clock-source-status", 0, &current, DO_DEF) != OK) {
        log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to Get SIGNAL_CLOCK_SOURCE_STATUS\n");
        return ERROR;
    }
    if (value > 3) {
        log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: unkown clock mode %d \n", int(value));
        return ERROR;
    }
    // Going from 3 to another mode takes down the LVDS path that mode 3 set up. Staying at 3
    // leaves it in place.
    if (current == 3 && value != 3 && lvds_to_if(id, SYNC_STM_PHY_CLOCK_INTERFACE, SYNC_LOCAL) != OK)
        return unexpected("SYNC_ConfigureLvdsToIf(id, STM_LINE, 85, 180, SYNC_LOCAL)", __LINE__);
    // Selects the VC first, then reads the signal failure and drops the value, so that
    // STM1_update_clock_status does not start from an old one. A failure in this chain is logged,
    // and the clock source is still switched below.
    if (value == 2) {
        uint32_t vc = 1;
        uint8_t failure = 0;
        if (DM_IntGetByName(id, "sync-vc", 0, &vc, DO_DEF) != OK)
            log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to read SYNC_VC \n");
        else if (HW_API_STM_SetSyncVC(int(vc)) != OK)
            log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to SetSyncVC \n");
        else if (HW_API_STM_GetSyncSignalFailure(&failure) != OK)
            log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to clear SyncSignalFailure \n");
    }
    // The LVDS path is set up before the clock source is selected, so the line is not switched to
    // a clock that has no path yet. Without the path the change is refused.
    if (value == 3) {
        if (HW_API_STM_SetSyncVC(SYNC_STM_PHY_CLOCK_INTERFACE) != OK)
            log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to SetSyncVC \n");
        if (lvds_to_if(id, SYNC_STM_PHY_CLOCK_INTERFACE, SYNC_CLOCK) != OK)
            return unexpected("SYNC_ConfigureLvdsToIf(id, STM_LINE, 85, 180, SYNC_CLOCK)", __LINE__);
    }
    if (HW_API_STM_set_clock_source(int(value)) != OK) {
        log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to set clock source %s\n", clock_name(value));
        return ERROR;
    }
    return OK;
}

int SYNC_VC_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t clock = 0;
    // The VC matters to the hardware only in mode 2. In another mode the value is just accepted,
    // and SIGNAL_CLOCK_SOURCE_STATUS_set reads it when mode 2 is chosen.
    if (DM_IntGetByName(id, "clock-source", 0, &clock, DO_DEF) != OK) {
        log_err("ERROR in SYNC_VC_set() - failed to read SIGNAL_CLOCK_SOURCE\n");
        return ERROR;
    }
    // The VC takes effect in the hardware at once: a failed write is refused, so the value
    // shown is the one the board uses.
    if (clock == 2 && HW_API_STM_SetSyncVC(int(value)) != OK) {
        log_err("SIGNAL_CLOCK_SOURCE_STATUS_set: failed to set STM1-VC as clock source %s \n", "stm1-vc");
        return ERROR;
    }
    return OK;
}

int SYNC_CLOCK_SOURCE_VC_test(ENTITY_ID id, int, uint32_t value)
{
    // 0 means no VC, so removing the clock source is allowed whatever the state of the interface.
    if (value == 0)
        return OK;
    uint32_t ports = 0, admin = 0, clock = 0;
    if (DM_IntGet("/platform/max-physical-sdh-ports", &ports, DO_DEF) != OK) {
        log_err("SYNC_CLOCK_SOURCE_VC_test - Failure in Platform MAX_PHYSICAL_SDH_PORTS Get\n");
        return ERROR;
    }
    // VCs are numbered through all the SDH ports: with 63 VCs and 2 ports, 126 is the last one
    // accepted.
    if (value > st.vcs * ports) {
        log_err("Condition Occured in file:%s, line:%d - (data > max_vcs)\n", __FILE__, __LINE__);
        DM_ErrnoSet(9218);
        CMD_printf("Cannot set STM1 vc#%d as Clock Source  - not in range.\n", int(value));
        return ERROR;
    }
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK) {
        log_err("SYNC_CLOCK_SOURCE_VC_test - Failure in STM-1 ADMIN Get\n");
        return ERROR;
    }
    if (admin == DISABLE) {
        log_err("Condition Occured in file:%s, line:%d - (stm_admin == DISABLE)\n", __FILE__, __LINE__);
        DM_ErrnoSet(9223);
        CMD_printf("Cannot set STM1 vc#%d as Clock Source  - interface is disabled.\n", int(value));
        return ERROR;
    }
    if (DM_IntGetByName(id, "clock-source", 0, &clock, DO_DEF) != OK) {
        log_err("SYNC_CLOCK_SOURCE_VC_test: failure in SIGNAL_CLOCK_SOURCE Get handle");
        return ERROR;
    }
    // The counterpart of the check in SIGNAL_CLOCK_SOURCE_set: a line timed from the shelf cannot
    // also supply the shelf's clock.
    if (clock == 3) {
        DM_ErrnoSet(9215);
        return ERROR;
    }
    int ok = 1;
    if (SYNC_validate_clock_source_cfg(SYNC_IF_TYPE_STM_LINE, int(value), SYNC_IF_TYPE_STM_LINE, &ok) != OK) {
        log_err("SYNC_CLOCK_SOURCE_VC_test: SYNC_validate_clock_source_cfg failure");
        return ERROR;
    }
    return ok != 0 ? OK : ERROR;
}

int SYNC_CLOCK_SOURCE_VC_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t current = 0;
    // This read has to give the previous VC, which is needed both to detect a repeated setting and
    // to know which path to release.
    if (DM_IntGetByName(id, "sync-clock-source-vc", 0, &current, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SYNC_CLOCK_SOURCE_VC, 0, &current_vc_num, DO_DEF)", __LINE__);
    // Setting the same VC twice is an error for an operator, but during initialisation the stored
    // value is applied again and has to reach the hardware.
    if (!in_init() && value != 0 && current == value) {
        log_err("Condition Occured in file:%s, line:%d - ((data!=0)&&(current_vc_num==data))\n", __FILE__, __LINE__);
        DM_ErrnoSet(9224);
        CMD_printf("Interface already configured as clock source. \n");
        return ERROR;
    }
    if (value == 0 && current == 0)
        return OK;
    // With value 0 the VC to release is the previous one: current 5 and value 0 takes down the
    // path of VC 5. With nothing configured before, the function has already returned.
    const int vc = int(value != 0 ? value : current);
    // The LVDS path is what makes the VC the shelf's clock: a failed set is refused rather
    // than shown as configured.
    if (lvds_to_if(id, vc, value != 0 ? 1 : 0) != OK) {
        log_err("SYNC_CLOCK_SOURCE_VC_set: failed to Set LVDS \n");
        return ERROR;
    }
    return OK;
}

int STM1_update_clock_status(ENTITY_ID id, uint32_t admin)
{
    if (admin == DISABLE)
        return OK;
    // The mode in use is read, not the configured one, so while loop timing has fallen back to the
    // internal clock the SSM describes the internal clock.
    uint32_t status = 0;
    if (DM_IntGetByName(id, "clock-source-status", 0, &status, DO_DEF) != OK) {
        log_err("STM1_update_clock_status - failed to Read clock source mode \n");
        return ERROR;
    }
    int failure = 0, ssm = SSM_G813;
    uint8_t signal_failure = 0;
    switch (status) {
    // The internal clock keeps the initial values: G813 and no failure, which also clears the
    // alarm.
    case 0: break;
    // The line gets its own timing back in loop mode, so the far end must not synchronise to it.
    case 1: ssm = SSM_DONT_USE; break;
    case 2: {
        uint32_t vc = 1;
        int en_dis = 0;
        if (HW_API_STM_GetSyncSignalFailure(&signal_failure) != OK) {
            log_err("ERROR in STM1_update_clock_status - failed to read PM on STM1_VC\n");
            return ERROR;
        }
        if (DM_IntGetByName(id, "sync-vc", 0, &vc, DO_DEF) != OK || STM1_get_um_mapping_type(int(vc), &en_dis) != OK) {
            log_err("ERROR in STM1_update_clock_status - failed to get STM1_VC mapping type on channel %d\n", int(vc));
            return ERROR;
        }
        dbg(DEBUG_STM1_SYNC, "STM1_update_clock_status: SYNC VC=%d, SignalFailure(%d) EnDis(%d)\n", int(vc),
            int(signal_failure), en_dis);
        // A VC whose mapping is not enabled cannot supply a clock, so it counts as a failure even
        // when the hardware reports none.
        failure = signal_failure != 0 || en_dis != MAPPING_ENABLED ? 1 : 0;
        ssm = failure ? SSM_DONT_USE : SSM_G811;
        break;
    }
    case 3:
        if (HW_API_STM_GetSyncSignalFailure(&signal_failure) != OK) {
            log_err("ERROR in STM1_update_clock_status - failed to read PM on STM1_VC\n");
            return ERROR;
        }
        failure = signal_failure != 0 ? 1 : 0;
        ssm = failure ? SSM_DONT_USE : SSM_G811;
        break;
    default: log_err("ERROR in STM1_update_clock_status - unkown clock source %d \n", int(status)); return ERROR;
    }
    // Runs for each known mode, so an alarm raised in mode 2 or 3 is cleared after a change to
    // mode 0 or 1.
    if (set_alarm("stm1-sync-clock-signal-failure", failure != 0) < 0)
        log_err("ERROR in STM1_update_clock_status - failed to update STM_SYNC_CLOCK_SIGNAL_FAILURE - %d \n", failure);
    // The mapper is written only when the SSM changes. last_ssm is updated after the write has
    // succeeded, so a failed write is tried again on the next call.
    if (ssm != st.last_ssm) {
        if (STM1_set_SSM_clock_indicator(ssm) != OK) {
            log_err("ERROR in STM1_update_clock_status - failed to set SSM clock indication 0x%x\n", unsigned(ssm));
            return ERROR;
        }
        st.last_ssm = ssm;
    }
    return OK;
}

int STM1_set_SSM_clock_indicator(int indication)
{
    // The codes are already placed in the high byte that the mask 0xFF00 selects: G813 writes 0x0B
    // there and leaves the low byte of word 172 as it is.
    static const uint32_t codes[] = {0x200, 0xB00, 0xF00};
    static const char *const names[] = {"G811", "G813", "DONT_USE"};
    if (indication < 0 || indication > 2) {
        log_err("STM1_set_SSM_clock_indicator - wrong SSM clock %d\n", indication);
        return ERROR;
    }
    if (tmux_modify(148, 1u << 11, 1u << 11) != OK || tmux_modify(172, 0xFF00, codes[indication]) != OK)
        return ERROR;
    dbg(DEBUG_STM1_SYNC, ">>>>>>>>>STM1_set_SSM_clock_indicator - setting SSM to %s\n", names[indication]);
    return OK;
}

int STM1_set_j0_mode(uint32_t length)
{
    uint32_t discard = 0;
    // Word 75 is read twice before it is changed, and neither the values nor the results are used.
    tmux_read(75, &discard);
    tmux_read(75, &discard);
    // Bits 13 and 14 hold the mode for lengths 0 and 1: 0x6000 and 0x2000. Length 2 clears both
    // and sets bit 15 instead, which the other lengths clear, so a change of length leaves nothing
    // of the old mode behind.
    const uint32_t mode = length == 0 ? 0x6000 : length == 1 ? 0x2000 : 0;
    if (tmux_modify(75, 0x6000, mode) != OK || tmux_modify(75, 0x8000, length == 2 ? 0x8000 : 0) != OK)
        return ERROR;
    return OK;
}

// Builds the 64-byte J0 frame for the configured length and loads it into the mapper. Text and
// length are read afresh, so it serves a change of either one; sender is only used in the log.
int STM1_update_transmitted_j0_string(ENTITY_ID id, const char *sender)
{
    dbg(DEBUG_STM1_GENERAL, "STM1_update_transmitted_j0_string: %s was changed\r\n", sender);
    uint32_t length = 0;
    if (DM_IntGetByName(id, "trace-identifier-string-length", 0, &length, DO_MEM) != OK) {
        log_err("STM1_update_transmitted_j0_string: failed to get TRACE_IDENTIDIER_STRING_LENGTH\n");
        return ERROR;
    }
    char text[64] = "";
    if (DM_BufferGetByName(id, "transmit-trace-identifier", 0, 63, text, DO_DEF) != OK) {
        log_err("STM1_update_transmitted_j0_string: failed to get TRANSMITTED_J0_TRACE_IDENTIFIER_STRING\n");
        return ERROR;
    }
    // The text is scanned up to its terminator below, so one is ensured whatever the buffer held.
    text[63] = '\0';
    uint8_t frame[64] = {};
    if (length == 0) {
        // One character is the whole trace, so each of the 64 bytes repeats it. An empty text
        // sends zeros.
        std::memset(frame, uint8_t(text[0]), sizeof frame);
    } else if (length == 1) {
        uint8_t block[16];
        trace_block(text, block);
        // The 16-byte block is repeated to fill the frame: 4 times 16 is 64.
        for (int i = 0; i < 4; i++)
            std::memcpy(frame + 16 * i, block, 16);
    } else if (length == 2) {
        // The frame begins with carriage return and line feed, which leaves 62 bytes for the text;
        // the rest stays zero.
        frame[0] = 13;
        frame[1] = 10;
        for (int i = 0; i < 62 && text[i] != '\0'; i++)
            frame[2 + i] = uint8_t(text[i]);
    } else {
        log_err("STM1_update_transmitted_j0_string: Unknown trace_identifier_length=%d, pData=%s, \n", int(length),
                text);
        return ERROR;
    }
    // Each word takes two bytes, the earlier one in the low half: with 13 and 10 at the start,
    // word 374 gets 0x0A0D. The last word is 405.
    for (uint32_t i = 0; i < 32; i++)
        if (tmux_write(374 + i, uint32_t(frame[2 * i + 1]) << 8 | frame[2 * i]) != OK)
            return ERROR;
    int count = 0;
    if (STM1_Convert_J0_Length(length, &count) != OK) {
        log_err("STM1_update_transmitted_j0_string: failed to convert J0 string length\n");
        return ERROR;
    }
    dbg(DEBUG_STM1_GENERAL, "STM1_update_transmitted_j0_string: Data=%s, \r\nTransmit_data=%s, trace_len=%d\r\n",
        text, text, count);
    // Bit 8 of word 148 is set last, once the whole frame is in the mapper. A failed write above
    // returns before reaching it.
    return tmux_modify(148, 1u << 8, 1u << 8);
}

// Reads the received frame from words 342 to 373, low byte first as in the transmit direction, and
// stores its text for STM1_j0_compare. A failed read returns early and leaves the previous text in
// place.
int STM1_get_received_j0_trace_identifier_string(ENTITY_ID id)
{
    uint8_t frame[65] = {};
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t v = 0;
        if (tmux_read(342 + i, &v) != OK)
            return ERROR;
        frame[2 * i] = uint8_t(v & 0xFF);
        frame[2 * i + 1] = uint8_t(v >> 8);
    }
    uint32_t length = 0;
    if (DM_IntGetByName(id, "trace-identifier-string-length", 0, &length, DO_MEM) != OK) {
        log_err("STM1_get_received_j0_trace_identifier_string: failed to get TRACE_IDENTIDIER_STRING_LENGTH\n");
        return ERROR;
    }
    char text[64] = "";
    if (STM1_j0_text(frame, length, text) != 0) {
        log_err("STM1_get_received_j0_trace_identifier_string: Illegal trace_identifier_length=%d, "
                "\t\t\t\t\t\t\t\t\t\t\t\t\tpData=%s, \n",
                int(length), "");
        return ERROR;
    }
    dbg(DEBUG_STM1_GENERAL, "RECEIVED_J0_TRACE_IDENTIFIER_STRING=%s, LENGTH=%d\n", text, int(length));
    return DM_BufferSetByName(id, "received-trace-identifier", 0, 63, text, DO_MEM);
}

// Compares stored texts and does not read the line, so
// STM1_get_received_j0_trace_identifier_string has to run first to see a new trace. The received
// text has its unprintable bytes already replaced by dots.
int STM1_j0_compare(ENTITY_ID id)
{
    uint32_t length = 0;
    int count = 0;
    if (DM_IntGetByName(id, "trace-identifier-string-length", 0, &length, DO_MEM) != OK) {
        log_err("STM1_j0_compare: failed to get TRACE_IDENTIDIER_STRING_LENGTH\r\n");
        return ERROR;
    }
    if (STM1_Convert_J0_Length(length, &count) != OK) {
        log_err("STM1_j0_compare: failed to convert Jo_string_length\r\n");
        return ERROR;
    }
    char received[64] = "", expected[64] = "";
    if (DM_BufferGetByName(id, "received-trace-identifier", 0, 63, received, DO_DEF) != OK) {
        log_err("STM1_j0_compare: Error in STM1_get_received_j0_trace_identifier_string\n");
        return ERROR;
    }
    if (DM_BufferGetByName(id, "expected-trace-identifier", 0, 63, expected, DO_DEF) != OK) {
        log_err("STM1_j0_compare: failed to get EXPECTED_J0_TRACE_IDENTIFIER_STRING\r\n");
        return ERROR;
    }
    received[63] = expected[63] = '\0';
    // Only the characters the length allows take part: with code 1, a difference from the 16th
    // character on is ignored. Shorter texts end the comparison at their terminator, so two empty
    // ones match.
    const bool mismatch = std::strncmp(received, expected, size_t(count)) != 0;
    if (set_alarm("j0-mismatch", mismatch) < 0)
        log_err("STM1_j0_compare: failed to %s the J0_MISMATCH alarm\n", mismatch ? "RAISE" : "CLEAR");
    return OK;
}

// The 62-character trace, code 2, is accepted only on a T1 unit; codes 0 and 1 are accepted on
// any.
int TRACE_LENGTH_test(ENTITY_ID, int, uint32_t value)
{
    if (value == 0 || value == 1)
        return OK;
    return value == 2 && st.tdm_type == TDM_T1 ? OK : ERROR;
}

int EXCESSIVE_BER_THRESHOLD_set(ENTITY_ID, int, uint32_t value)
{
    if (STM1_set_Excessive_BER(value) != OK) {
        log_err("EXCESSIVE_BER_THRESHOLD_set: failed to set excessive ber=%d\n", int(value));
        return ERROR;
    }
    return OK;
}

int SIGNAL_DEGRADE_THRESHOLD_set(ENTITY_ID, int, uint32_t value)
{
    if (STM1_set_Signal_Degrade(value) != OK) {
        log_err("EXCESSIVE_BER_THRESHOLD_set: failed to set signal degrade=%d\n", int(value));
        return ERROR;
    }
    return OK;
}

int STM1_set_loopback(ENTITY_ID id, int, uint32_t value)
{
    uint32_t timeout = 0;
    if (DM_IntGetByName(id, "loopback-timeout", 0, &timeout, DO_DEF) != OK) {
        log_err("ERROR in STM1_set_loopback - failed to get LOOPBACK_TIMEOUT\n");
        return ERROR;
    }
    // Translates the setting to the mapper's loopback type: 0 clears, 1 is external, and 2 is
    // internal, which the mapper calls 3. The failure messages use the same index.
    static const int types[] = {0, 1, 3};
    static const char *const failures[] = {"ERROR in STM1_set_loopback - failed to clear the loopback (%s)\n",
                                           "ERROR in STM1_set_loopback - failed to set external loopback (%s)\n",
                                           "ERROR in STM1_set_loopback - failed to set internal loopback (%s)\n"};
    // Must stay ahead of the table lookups, which have entries for 0 to 2 only.
    if (value > 2) {
        log_err("ERROR in STM1_set_loopback - request for Unknown loopback type=%d \n", int(value));
        return ERROR;
    }
    UM_RESULT r = umLoopback(MAPPER_BASE, 0, 0, types[value], 0, 0);
    if (r != UM_SUCCESS) {
        log_err(failures[value], STM1_um_return_code_text(r));
        return ERROR;
    }
    // STM1_compute_loopback_counter_handler takes one off per call, so a timeout of 10 gives 600
    // calls. Clearing the loopback also resets the counter.
    const uint32_t counter = value == 0 ? 0 : timeout * 60;
    if (STM1_Loopback_mode_set(value) != OK) {
        log_err("ERROR in STM1_set_loopback - failed to exec. STM1_Loopback_mode_set\n");
        return ERROR;
    }
    if (DM_IntSetByName(id, "loopback-counter", 0, counter, DO_DEF) != OK) {
        log_err("ERROR in STM1_set_loopback - failed to set LOOPBACK_COUNTER\n");
        return ERROR;
    }
    return OK;
}

// A new timeout restarts a running loopback at its full length: changing it to 5 sets the counter
// to 300 however much had already run down. With no loopback active the counter is left alone.
int TIMEOUT_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t loopback = 0;
    if (DM_IntGetByName(id, "line-loopback", 0, &loopback, DO_DEF) != OK) {
        log_err("STM1_is_loopback_enable: failed to get LINE_LOOPBACK\r\n");
        // The timeout is accepted even if the loopback state cannot be read; only the running
        // counter misses the change.
        return OK;
    }
    if (loopback > 0 && DM_IntSetByName(id, "loopback-counter", 0, value * 60, DO_DEF) != OK) {
        log_err("TIMEOUT_set: failed to set LOOPBACK_CCOUNTER val=%d\r\n", int(value * 60));
        return ERROR;
    }
    return OK;
}

int STM1_compute_loopback_counter_handler(ENTITY_ID id, uint32_t admin)
{
    // Stays 0 when the interface is not enabled, so the code below resets the counter and switches
    // an active loopback off at once, without waiting for the timeout.
    uint32_t counter = 0;
    if (admin == ENABLE) {
        uint32_t timeout = 0;
        if (DM_IntGetByName(id, "loopback-timeout", 0, &timeout, DO_DEF) != OK) {
            log_err("ERROR in STM1_compute_loopback_counter_handler: failed to get LOOPBACK_TIMEOUT\n");
            return ERROR;
        }
        // A timeout of 0 means no limit: the loopback stays until it is switched off by hand.
        if (timeout == 0)
            return OK;
        if (DM_IntGetByName(id, "loopback-counter", 0, &counter, DO_DEF) != OK) {
            log_err("ERROR in STM1_compute_loopback_counter_handler: failed to get LOOPBACK_COUNTER\n");
            return ERROR;
        }
        // The countdown is not running. Returning here also keeps the unsigned counter from
        // wrapping below 0.
        if (counter == 0)
            return OK;
        counter--;
    }
    if (DM_IntSetByName(id, "loopback-counter", 0, counter, DO_DEF) != OK) {
        log_err("ERROR in STM1_compute_loopback_counter_handler: failed to set LOOPBACK_COUNTER %d\n", int(counter));
        return ERROR;
    }
    uint32_t loopback = 0;
    // Reached with 0 on the call that takes the counter from 1 to 0, or on a disabled interface.
    // line-loopback is written only if a loopback is on, so repeated calls on a disabled interface
    // do not set it again and again.
    if (counter == 0 && DM_IntGetByName(id, "line-loopback", 0, &loopback, DO_DEF) == OK && loopback != 0 &&
        DM_IntSetByName(id, "line-loopback", 0, 0, DO_DEF) != OK) {
        log_err("ERROR in STM1_compute_loopback_counter_handler: failed to set LOOPBACK_OFF\n");
        return ERROR;
    }
    return OK;
}

}  // namespace stm1
