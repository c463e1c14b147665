// The hardware dumps of the sync debug commands: the cross-connect LUT lines of the local
// sources' paths toward the backplane, those of the interfaces that take the sync clock,
// and the synchronous-Ethernet registers (clock synthesiser, regenerator, main FPGA).
#include "Sync/sync_internal.h"

#include "Inventory/Inventory.h"
#include "Trails/Trails.h"
#include "engine/command.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "hw/i2c.h"

namespace {

// Indexed directly by the table number that lut_of returns, so the order has to follow the numeric
// values of the HW_API_XC_LUT_TYPE constants. Entries come in pairs: the path toward LVDS first,
// its reverse right after it.
const char *const LUT_NAMES[] = {"line2lvds",   "lvds2line",   "radio2lvds", "lvds2radio",
                                 "dbline2lvds", "dblvds2line", "dbstm2lvds", "dblvds2stm"};
constexpr int LINES_ON_XC = 16;
// The part of a LUT line printed in the IF column; a register of 0x85 gives 0x85 & 0x7F = 5.
constexpr uint16_t PEER_BITS = 0x7F;

const char *ena(bool on) { return on ? "Ena" : "Dis"; }

// The LUT that carries the path of an interface toward the backplane (toward) or from it.
// Lines above 16 and the pseudowire's paths sit on the daughter board.
int lut_of(int if_type, int if_num, bool toward)
{
    int table;
    switch (if_type) {
    case SYNC_IF_TYPE_LINE:
        table = if_num > LINES_ON_XC ? HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS : HW_API_XC_LUT_TYPE_LINE_TO_LVDS;
        break;
    case SYNC_IF_TYPE_ETH: table = HW_API_XC_LUT_TYPE_LINE_TO_LVDS; break;
    case SYNC_IF_TYPE_RADIO_VC: table = HW_API_XC_LUT_TYPE_RADIO_TO_LVDS; break;
    case SYNC_IF_TYPE_STM_LINE:
    case SYNC_IF_TYPE_STM_PHY: table = HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS; break;
    case SYNC_IF_TYPE_PW_LINE:
    case SYNC_IF_TYPE_PW_REF: table = HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS; break;
    // Callers have to test for -1 before indexing LUT_NAMES. print_clock_line can skip the test
    // because its callers pass only types that this switch handles.
    default: return -1;
    }
    // Each reverse table is numbered one above its toward table, as line2lvds at 0 and lvds2line
    // at 1 in LUT_NAMES.
    return toward ? table : table + 1;
}

// Fills value only on success, keeping the low 16 bits of what the trail module reads. A failure
// goes both to the log and to the operator's screen, so callers only have to pass the error on.
int read_line(int table, int time_slot, uint16_t *value)
{
    uint32_t line = 0;
    if (TRAILS_ReadHWConfiguration(SYNC_getSyncEntityId(), table, time_slot, &line) == 0) {
        *value = uint16_t(line);
        return OK;
    }
    // The test on table keeps a negative number from being used as an index into LUT_NAMES.
    log_err("(TRAILS_ReadHWConfiguration(%s, %d)) failed in %s at line %d", table >= 0 ? LUT_NAMES[table] : "-", time_slot,
            "sync_debug", __LINE__);
    CMD_printf("Failed to read %s line %d.\n", table >= 0 ? LUT_NAMES[table] : "-", time_slot);
    return ERROR;
}

// One clock's line: its path from time slot 180 when it takes the sync clock.
int print_clock_line(const char *name, bool sync, int if_type, int if_num)
{
    // A clock that does not take the sync clock has no line to look up, so only its name and
    // number are printed and the hardware is not read.
    if (!sync) {
        CMD_printf("%-10s %-6s %-4d\n", name, "Local", if_num);
        return OK;
    }
    int table = lut_of(if_type, if_num, false);
    uint16_t reg = 0;
    if (read_line(table, SYNC_CLOCK_SOURCE_TIME_SLOT, &reg) != OK)
        return ERROR;
    CMD_printf("%-10s %-6s %-4d %-12s 0x%04x %-4d %-7s %-4s %d\n", name, "Sync", if_num, LUT_NAMES[table], reg,
               reg & PEER_BITS, ena((reg & HW_API_XC_LVDS_DPRAM_TS_ENABLE) != 0), ena((reg & HW_API_XC_MULTICAST) != 0),
               SYNC_CLOCK_SOURCE_TIME_SLOT);
    return OK;
}

}  // namespace

// Prints two rows for each valid local source. An unreadable record or line turns the result into
// ERROR but does not end the dump, so the remaining sources are still shown.
int SYNC_debug_HW_show_sync_source()
{
    CMD_printf("Local Sync Source : (HW configurations) \n\n");
    CMD_printf("%-7s %-6s %-9s %-9s %-12s %-10s %-4s %-8s %-4s\n", "Source", "Valid", "Register", "Trail Id",
               "Table Type", "Time Slot", "IF", "Ena/Dis", "MC");
    int rc = OK;
    // Source numbers start at 1, as they do in the stored parameter.
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE r{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &r) != OK) {
            log_err("SYNC_debug_HW_show_sync_source: DM_BufferGetByName(LOCAL_SYNC_SOURCE[%d]) failed", n);
            rc = ERROR;
            continue;
        }
        if (r.valid != 1)
            continue;
        int table = lut_of(int(r.sync_edge.IfType), int(r.sync_edge.IfNum), true);
        // An unknown interface type is shown as a row of its own and leaves the result code alone,
        // since no read failed.
        if (table < 0) {
            CMD_printf("%-7d %-6u Illegal interface type %u\n", n, r.valid, r.sync_edge.IfType);
            continue;
        }
        // local_set_valid puts an active source on the first time slot and any other on the next
        // one. Reading both shows a path left on the wrong slot as well as the expected one.
        for (int ts = SYNC_CLOCK_SOURCE_TIME_SLOT; ts <= SYNC_CLOCK_SOURCE_TIME_SLOT + 1; ts++) {
            uint16_t reg = 0;
            if (read_line(table, ts, &reg) != OK) {
                rc = ERROR;
                continue;
            }
            CMD_printf("%-7d %-6u 0x%-7x %-9u %-12s %-10d %-4d %-8s %-4s\n", n, r.valid, reg, r.trail_index,
                       LUT_NAMES[table], ts, reg & PEER_BITS, ena((reg & HW_API_XC_LVDS_DPRAM_TS_ENABLE) != 0),
                       ena((reg & HW_API_XC_MULTICAST) != 0));
        }
    }
    return rc;
}

int SYNC_debug_HW_show_clock_source()
{
    SyncClockSettings c;
    if (sync_clock_settings(0, &c) != OK) {
        log_err("SYNC_debug_HW_show_clock_source: failed to read the clock sources");
        return ERROR;
    }
    CMD_printf("Local Clock Sources : (HW configurations) \n");
    int rc = OK;
    // Remembers a failure in rc without stopping, so every clock gets its row and one failed read
    // still makes the command return ERROR.
    auto line = [&](const char *name, bool sync, int if_type, int if_num) {
        if (print_clock_line(name, sync, if_type, if_num) != OK)
            rc = ERROR;
    };
    // The port counts as taking the sync clock only when one is selected and its sync flag is set;
    // with port 3 and the flag clear the row reads Local 3.
    if (INVENTORY_is_pdh_assembles() == 1)
        line("E1T1", c.port > 0 && c.port_sync, SYNC_IF_TYPE_LINE, c.port);
    line("Radio Ch", c.channel > 0, SYNC_IF_TYPE_RADIO_VC, c.channel);
    line("STM1 VC", c.vc > 0, SYNC_IF_TYPE_STM_LINE, c.vc);
    line("Ethernet", c.eth, SYNC_IF_TYPE_ETH, 0);
    if (sync_has_pw_card()) {
        line("PW LINE", c.pw_line > 0, SYNC_IF_TYPE_PW_LINE, c.pw_line);
        line("PW REF", c.pw_ref, SYNC_IF_TYPE_PW_REF, 0);
    }
    return rc;
}

// The three devices are read independently: a failed read prints its own message and sets the
// result to ERROR, and the next device is still tried.
int SYNC_debug_synce_hw_dump()
{
    int rc = OK;
    CMD_printf("SyncE HW dump \n");
    uint8_t cr[MAX9451_REGISTERS] = {};
    if (i2c_reg_read(I2C_ADDR_MAX9451, 0x00, 1, cr, MAX9451_REGISTERS) != 0) {
        CMD_printf("MAX9451: Failed to read the registers \n");
        rc = ERROR;
    } else {
        for (int i = 0; i < MAX9451_REGISTERS; i++)
            CMD_printf("    CR%d = 0x%x \n", i, cr[i]);
    }
    uint8_t value = 0;
    if (HW_API_XC_get_sync_ethernet_regenerator_admin(&value) != OK) {
        CMD_printf("Si5315: Failed to read the register \n");
        rc = ERROR;
    } else {
        CMD_printf("Si5315: Reg = 0x%x \n", value);
    }
    if (HW_API_COMMON_get_synce_control_reg(&value) != OK) {
        CMD_printf("Main FPGA: Failed to read the GBE SyncE Control Register \n");
        rc = ERROR;
    } else {
        CMD_printf("Main FPGA: GBE SyncE Control Register = 0x%x \n", value);
    }
    return rc;
}
