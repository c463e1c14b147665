// The STM-1 board's FPGA and PLL registers over the raw-Ethernet register protocol.
#include "hw/hw_api_stm.h"

#include "hw/eth_fpga.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

namespace {

// Board FPGA registers.
constexpr uint32_t REG_VERSION = 0;
constexpr uint32_t REG_SCRATCH = 1;
constexpr uint32_t REG_CONFIG = 2;
constexpr uint32_t REG_CONTROL = 6;
constexpr uint32_t REG_PLL_DATA = 9;
constexpr uint32_t REG_PLL_COMMAND = 10;
constexpr uint32_t REG_MAC = 11;
constexpr uint32_t REG_IRQ_ENABLE = 96;
constexpr uint32_t REG_IRQ_STATUS = 97;
constexpr uint32_t REG_IRQ_LATCH = 98;
constexpr uint32_t REG_TCARD_ID = 99;
constexpr uint32_t REG_LUT_TOWARD = 128;  // select, write value, read value
// The same three-register layout as the other direction: 133 selects the line, 134 takes the new
// value and 135 gives the stored one.
constexpr uint32_t REG_LUT_FROM = 133;
constexpr uint32_t REG_PM = 160;
constexpr uint32_t REG_TRAIL_READ = 161;
constexpr uint32_t REG_TRAIL_ADDRESS = 162;
constexpr uint32_t REG_TRAIL_CHAR = 163;
constexpr uint32_t REG_SYNC_VC = 229;
constexpr uint32_t REG_AIS_VC_STATUS = 304;
constexpr uint32_t REG_AIS_VC_LATCH = 310;
constexpr uint32_t REG_AIS_VC_ENABLE = 316;
constexpr uint32_t REG_AIS_DET_STATUS = 322;
constexpr uint32_t REG_AIS_DET_LATCH = 328;
constexpr uint32_t REG_AIS_DET_ENABLE = 334;
constexpr uint32_t REG_SYNC_FAILURE = 340;
constexpr uint32_t REG_RDI_FIRST = 341;
constexpr uint32_t REG_RDI_SECOND = 347;
constexpr uint32_t REG_RDI_MASK = 353;
// Registers in each status, latch, enable and RDI group, which is why the group addresses step by
// six: 304 to 309, then 310 to 315, and so on.
constexpr int BLOCKS = 6;

// Register 2.
constexpr int CFG_E1T1 = 0;
constexpr int CFG_SLOT = 1;
constexpr int CFG_PROT_ADMIN = 2;
constexpr int CFG_SW_RESET = 3;
constexpr int CFG_PROT_MODE = 8;
constexpr int CFG_LOF = 9;
constexpr int CFG_IF_DISABLED = 10;
constexpr int CFG_LOOPBACK = 11;
constexpr int CFG_AIS_CRITERION = 12;
// Register 6.
constexpr int CTL_MUTE = 0;
constexpr int CTL_MUTE_FORCED = 1;
constexpr uint32_t CTL_LED = 0x0C;
constexpr int CTL_PLL_RUN = 4;
constexpr int CTL_CLOCK = 5;
constexpr int CTL_MAPPER_RESET = 6;
// Register 96.
constexpr uint32_t IRQ_ENABLES = 0x7F;
constexpr int IRQ_MAPPER_RDI = 0;
constexpr uint32_t IRQ_AIS_VC = 0x80;
constexpr uint32_t IRQ_AIS_DET = 0x100;
constexpr int IRQ_RDI = 9;

// The PLL window.
constexpr uint32_t PLL_WRITE = 0x200;
constexpr uint32_t PLL_READ = 0x600;
// The command register reads back as a status word: bit 8 reports a failed command and the low
// byte carries the data of a read.
constexpr uint32_t PLL_ERROR = 0x100;
constexpr uint32_t PLL_DATA = 0xFF;
constexpr uint32_t PLL_WAIT_MS = 500;
constexpr uint8_t PLL_REG_SOURCE = 5;
constexpr uint8_t PLL_SOURCE_BITS = 0x0C;

constexpr uint32_t MAPPER_BASE = 0x40000;
constexpr uint32_t MAPPER_RDI_MASK = 59;
constexpr uint32_t MAPPER_RDI_MASKED = 0xFFFF;
constexpr uint32_t MAPPER_RDI_OPEN = 0xFFFFFDFF;

// Added to the line number written to a LUT select register. It lies above the 8 bits that
// slot_line keeps, so the two cannot collide.
constexpr uint16_t LINE_STATUS_VIEW = 0x8000;
// Characters per trail id. Trails lie back to back in the character memory, so a character's
// address is the zero-based trail number times 16 plus its index.
constexpr int TRAIL_ID_LEN = 16;

ETH_FPGA_DEVICE *const board = ETH_FPGA_DEV_ID_COMMON;
ETH_FPGA_DEVICE *const pll = ETH_FPGA_DEV_ID_PLL;

// Atomic because the switch may be flipped while other threads are inside trace.
std::atomic<int> stm_trace{0};

// The attribute lets the compiler check the arguments of each trace call against its format
// string.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...)
{
    if (!stm_trace)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

// "stm-lock" around a sequence; the sequence's result, or -1 when the lock fails.
template <typename F> int locked(F &&f)
{
    if (HW_API_XC_DeviceLock(HW_API_XC_STM_LOCK) != 0)
        return -1;
    // A return inside the callable leaves only the callable, so early exits in the sequences below
    // still reach the unlock.
    int rc = f();
    // A failed unlock makes the result nonzero even when the sequence itself worked, so a nonzero
    // result does not prove that the registers were left unchanged.
    rc |= HW_API_XC_DeviceUnlock(HW_API_XC_STM_LOCK);
    return rc;
}

int write(uint32_t reg, uint32_t value) { return ethFpgaWrite32(board, reg, value); }

int read(uint32_t reg, uint32_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return ethFpgaRead32(board, reg, value);
}

// Keeps the low 16 bits of the register: 0x00018005 gives 0x8005. When the read fails, *value
// keeps what the caller had in it.
int read16(uint32_t reg, uint16_t *value)
{
    uint32_t v = 0;
    int rc = read(reg, &v);
    if (rc == 0)
        *value = uint16_t(v);
    return rc;
}

// The bits under mask take value's, under "stm-lock"; nothing is written when the read fails.
int modify(uint32_t reg, uint32_t mask, uint32_t value)
{
    // Read and write share one hold of the lock. Otherwise two callers changing different bits of
    // one register could both start from the old value, and the later write would undo the earlier
    // one.
    return locked([&] {
        uint32_t v = 0;
        int rc = read(reg, &v);
        if (rc != 0)
            return rc;
        // Bits of value outside mask are dropped. With v 0x05, mask 0x08 and value 0x08 the
        // register gets 0x0D; with value 0 it gets 0x05.
        return write(reg, (v & ~mask) | (value & mask));
    });
}

int set_bit(uint32_t reg, int bit, bool on) { return modify(reg, 1u << bit, on ? 1u << bit : 0); }

// The line-select, write and read registers of a LUT type.
uint32_t lut_regs(int type) { return type == HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS ? REG_LUT_TOWARD : REG_LUT_FROM; }

uint16_t slot_line(int time_slot) { return uint16_t(time_slot & 0xFF); }

// One command of the PLL window: the status is read once first, the command written under
// the lock, then the chip gets its time and the status tells how it went.
int pll_command(uint32_t data, uint32_t command, uint8_t *out)
{
    uint32_t status = 0;
    // The status value is not looked at here. Only a failed read matters, and it ends the command
    // before anything is written.
    if (ethFpgaRead32(pll, REG_PLL_COMMAND, &status) != 0)
        return -1;
    // The data goes in before the command, and a failed data write holds the command back so that
    // it cannot act on stale data.
    int rc = locked([&] {
        int r = ethFpgaWrite32(pll, REG_PLL_DATA, data);
        return r != 0 ? r : ethFpgaWrite32(pll, REG_PLL_COMMAND, command);
    });
    if (rc != 0)
        return -1;
    // A fixed wait with no polling, so every PLL register access costs this time even when the
    // chip is quick.
    util_scaled_sleep_ms(PLL_WAIT_MS);
    if (ethFpgaRead32(pll, REG_PLL_COMMAND, &status) != 0 || (status & PLL_ERROR) != 0)
        return -1;
    // Reached only when the command succeeded, so a caller's variable keeps its old value after a
    // failure. Writes pass null because they have no data to return.
    if (out != nullptr)
        *out = uint8_t(status & PLL_DATA);
    return 0;
}

}  // namespace

int HW_API_STM_set_trace(unsigned mask)
{
    // Only bit 0 counts: a mask of 3 turns the trace on, a mask of 2 turns it off.
    stm_trace = int(mask & 0x01);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Whole registers

int HW_API_STM_get_running_firmware_version(uint32_t *version) { return read(REG_VERSION, version); }
int HW_API_STM_set_reg0(uint32_t value) { return write(REG_VERSION, value); }
int HW_API_STM_get_sw_reg(uint32_t *value) { return read(REG_SCRATCH, value); }
int HW_API_STM_set_sw_reg(uint32_t value) { return write(REG_SCRATCH, value); }

// Packs two bytes into each of registers 11 to 13, the earlier byte high: b0 0x12 and b1 0x34 put
// 0x1234 into register 11. A failed write does not stop the later ones; it shows in the result.
int HW_API_STM_set_mac_address(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    int rc = write(REG_MAC, uint32_t(b0 << 8 | b1));
    rc |= write(REG_MAC + 1, uint32_t(b2 << 8 | b3));
    rc |= write(REG_MAC + 2, uint32_t(b4 << 8 | b5));
    return rc;
}

// ---------------------------------------------------------------------------------------
// Register 2

int HW_API_STM_set_e1_t1_mode(int mode) { return set_bit(REG_CONFIG, CFG_E1T1, mode != 1); }

// The bit is set only for slots 2 to 6 without protection. Slots 0 and 1 clear it, and so does any
// slot above 1 when protected_ is 1, since the upper limit is checked only in the unprotected
// case. A negative slot, or an unprotected one above 6, gives -1 with no write.
int HW_API_STM_set_slot_mode(int slot, int protected_)
{
    if (slot < 0)
        return -1;
    if (slot > 1 && protected_ != 1) {
        if (slot > 6)
            return -1;
        return set_bit(REG_CONFIG, CFG_SLOT, true);
    }
    return set_bit(REG_CONFIG, CFG_SLOT, false);
}

// Admin value 2 means enabled here and in HW_API_STM_set_interface_admin, but the polarity
// differs: here 2 sets the bit, there it clears a disable bit.
int HW_API_STM_set_protection_admin(int admin) { return set_bit(REG_CONFIG, CFG_PROT_ADMIN, admin == 2); }

int HW_API_STM_release_fpga_sw_reset()
{
    int rc = set_bit(REG_CONFIG, CFG_SW_RESET, true);
    if (rc != 0)
        return rc;
    uint32_t v = 0;
    // The value read back is dropped; what counts is that the register still answers after the bit
    // was set, and that becomes the result.
    return read(REG_CONFIG, &v);
}

int HW_API_STM_set_protection_mode(int mode) { return set_bit(REG_CONFIG, CFG_PROT_MODE, mode == 0); }
int HW_API_STM_set_db_event_bit(int lof) { return set_bit(REG_CONFIG, CFG_LOF, lof == 1); }
int HW_API_STM_set_interface_admin(int admin) { return set_bit(REG_CONFIG, CFG_IF_DISABLED, admin != 2); }
int HW_API_STM_set_loopback(int on) { return set_bit(REG_CONFIG, CFG_LOOPBACK, on != 0); }
int HW_API_STM_set_ais_criterion(int value) { return set_bit(REG_CONFIG, CFG_AIS_CRITERION, value != 0); }

// ---------------------------------------------------------------------------------------
// Register 6

int HW_API_STM_set_tx_mute_bit(int value)
{
    if (value != 0 && value != 1)
        return -1;
    return set_bit(REG_CONTROL, CTL_MUTE, value == 1);
}

// The polarity is the reverse of the mute bit: 0 sets the forced bit, so that bit 0 decides the
// muting, and 1 clears it.
int HW_API_STM_set_tx_mute_control(int value)
{
    if (value != 0 && value != 1)
        return -1;
    return set_bit(REG_CONTROL, CTL_MUTE_FORCED, value == 0);
}

// Mode 1 leaves bits 1 and 0 of register 6 as 11 (forced, muted) and mode 2 as 10 (forced, not
// muted). Mode 0 clears bit 1 and leaves bit 0 as it was. Any other mode writes nothing and
// returns 0. The operands of | both run, but in no fixed order, so nothing may rely on which bit
// changes first.
int HW_API_STM_set_tx_mute(int mode)
{
    switch (mode) {
    case 1: return HW_API_STM_set_tx_mute_bit(1) | HW_API_STM_set_tx_mute_control(0);
    case 2: return HW_API_STM_set_tx_mute_bit(0) | HW_API_STM_set_tx_mute_control(0);
    case 0: return HW_API_STM_set_tx_mute_control(1);
    default: return 0;
    }
}

int HW_API_STM_fpga_set_sfp_led_color(int colour)
{
    trace(">>>>> HW_API_STM_fpga_set_sfp_led_color = %d \r\n", colour);
    // Bits 3 and 2 of each colour: gray, red, green, yellow.
    static const uint32_t bits[] = {0x0C, 0x04, 0x08, 0x00};
    return locked([&] {
        uint32_t v = 0;
        int rc = read(REG_CONTROL, &v);
        if (rc != 0)
            return rc;
        // Checked before the table is indexed, so a bad colour gives -1 and leaves the register as
        // it was.
        if (colour < 0 || colour > 3)
            return -1;
        // Only bits 3 and 2 change: red (1) turns 0x3C into 0x34.
        return write(REG_CONTROL, (v & ~CTL_LED) | bits[colour]);
    });
}

// The two resets have opposite polarity: this one clears its bit, the mapper's sets its own.
// Neither is a pulse; the bit stays that way when the call returns.
int HW_API_STM_reset_pll() { return set_bit(REG_CONTROL, CTL_PLL_RUN, false); }
int HW_API_STM_reset_mapper() { return set_bit(REG_CONTROL, CTL_MAPPER_RESET, true); }

// The source is split over two places: bit 5 of register 6 and bits 3 and 2 of PLL register 5.
// Source 0 gives 0 and 0x04, source 1 gives 0 and 0x08, sources 2 and 3 both give 1 and 0x04. The
// PLL half runs even when the FPGA half failed, and either failure shows in the result.
int HW_API_STM_set_clock_source(int source)
{
    trace(">>>>> HW_API_STM_set_clock_source = %d \r\n", source);
    int rc = source >= 0 && source <= 3 ? set_bit(REG_CONTROL, CTL_CLOCK, source >= 2) : -1;
    return rc | HW_API_PLL_set_clock_source(source);
}

// ---------------------------------------------------------------------------------------
// Interrupts, AIS, RDI and synchronisation

int HW_API_STM_fpga_mask_interrupts() { return modify(REG_IRQ_ENABLE, IRQ_ENABLES, 0); }
// Enables bits 0 to 6 together, whatever was set before masking, so the mapper RDI enable in bit 0
// comes on as well. The AIS enables (bits 7 and 8) and the RDI enable (bit 9) lie outside the mask
// and are not touched by either call.
int HW_API_STM_fpga_unmask_interrupts() { return modify(REG_IRQ_ENABLE, IRQ_ENABLES, IRQ_ENABLES); }
int HW_API_STM_fpga_read_irq_status(uint32_t *status) { return read(REG_IRQ_STATUS, status); }
int HW_API_STM_fpga_read_irq_latch(uint32_t *latch) { return read(REG_IRQ_LATCH, latch); }
int HW_API_STM_get_tcard_id(uint32_t *id) { return read(REG_TCARD_ID, id); }

// The value is ORed into register 96 unshifted, so it must already have the enable in place: 0x80
// for a nonzero kind, 0x100 for kind 0, or 0 to disable.
int HW_API_STM_set_ais_admin(int kind, uint16_t value, uint16_t word)
{
    uint32_t bit = kind != 0 ? IRQ_AIS_VC : IRQ_AIS_DET;
    uint32_t first = kind != 0 ? REG_AIS_VC_ENABLE : REG_AIS_DET_ENABLE;
    int rc = locked([&] {
        uint32_t v = 0;
        int r = read(REG_IRQ_ENABLE, &v);
        return r != 0 ? r : write(REG_IRQ_ENABLE, (v & ~bit) | value);
    });
    for (int i = 0; i < BLOCKS; ++i)
        rc |= write(first + uint32_t(i), word);
    rc |= write(first + BLOCKS, word & 15u);
    return rc;
}

// Turning a bit on first enables the RDI interrupt shared by the six blocks, and stops if that
// fails. Turning it off leaves the shared enable set, because other bits may still need it. Block
// 2, bit 5 is mask 0x20 in register 355.
int HW_API_STM_set_rdi_irq_mask(int, int block, int bit, int on)
{
    DM_CHECK(block < 0 || block >= BLOCKS || bit < 0 || bit > 15, -1);
    if (on != 0) {
        int rc = set_bit(REG_IRQ_ENABLE, IRQ_RDI, true);
        if (rc != 0)
            return rc;
    }
    return set_bit(REG_RDI_MASK + uint32_t(block), bit, on != 0);
}

int HW_API_STM_set_mapper_rdi_mask(int, int a, int b, int masked, int c)
{
    int rc = set_bit(REG_IRQ_ENABLE, IRQ_MAPPER_RDI, true);
    // Only the low two bits of a count, and they land in address bits 16 and 17: a 2 with c 0
    // gives 0x60000. The result returned covers the interrupt enable, not the mapper write.
    uint32_t base = MAPPER_BASE + (uint32_t(a & 3) << 16) + uint32_t(c);
    mapperFpgaWrite(base, uint32_t(b) + MAPPER_RDI_MASK, masked != 0 ? MAPPER_RDI_MASKED : MAPPER_RDI_OPEN);
    return rc;
}

namespace {

// Goes on after a failed read, so the other words are still fetched. A failed word keeps its old
// content, and the nonzero result does not tell which one it was.
int read_words(uint32_t first, uint16_t out[BLOCKS])
{
    DM_CHECK(out == nullptr, -1);
    int rc = 0;
    for (int i = 0; i < BLOCKS; ++i)
        rc |= read16(first + uint32_t(i), &out[i]);
    return rc;
}

}  // namespace

int HW_API_STM_fpga_get_rdi_data(uint16_t first[6], uint16_t second[6])
{
    return read_words(REG_RDI_FIRST, first) | read_words(REG_RDI_SECOND, second);
}

// The kind is chosen as in HW_API_STM_set_ais_admin: nonzero reads registers 304 and 310 onwards,
// 0 reads 322 and 328 onwards.
int HW_API_STM_fpga_get_ais_data(int kind, uint16_t status[6], uint16_t latch[6])
{
    if (kind != 0)
        return read_words(REG_AIS_VC_STATUS, status) | read_words(REG_AIS_VC_LATCH, latch);
    return read_words(REG_AIS_DET_STATUS, status) | read_words(REG_AIS_DET_LATCH, latch);
}

int HW_API_STM_SetSyncVC(int vc)
{
    // The board counts from 0, so VC 1 is written as 0. The argument must be at least 1, as 0
    // would wrap to 0xFFFFFFFF.
    int rc = write(REG_SYNC_VC, uint32_t(vc - 1));
    trace("HW_API_STM_SetSyncVC: vc(%d) result(%d)\n", vc, rc);
    return rc;
}

int HW_API_STM_GetSyncSignalFailure(uint8_t *failure)
{
    DM_CHECK(failure == nullptr, -1);
    uint32_t v = 0;
    int rc = read(REG_SYNC_FAILURE, &v);
    if (rc == 0)
        *failure = uint8_t(v & 1);
    trace("HW_API_STM_GetSyncSignalFailure: failure(%d) result(%d)\n", int(v & 1), rc);
    return rc;
}

// ---------------------------------------------------------------------------------------
// LUTs

int HW_API_STM_StmLutWrite(int type, uint16_t line, uint16_t value, int activation)
{
    // A reserved trail counts as success without touching the board, so callers need no special
    // case for it.
    if (activation == HW_API_XC_LVDS_DPRAM_HW_RESERVED) {
        trace("HW_API_STM_StmLutWrite: Trail is reserved. No HW configuration.");
        return 0;
    }
    uint32_t regs = lut_regs(type);
    // A value whose line was not selected would land on whatever line the board has selected.
    int rc = locked([&] {
        int r = write(regs, line);
        return r != 0 ? r : write(regs + 1, value);
    });
    trace("HW_API_STM_StmLutWrite: StmLutLineInTableReg(0x%x) LineInTable(0x%x) StmLutLineWriteReg(0x%x) val(0x%x) "
          "result(%d)\n",
          regs, line, regs + 1, value, rc);
    return rc;
}

int HW_API_STM_StmLutRead(int type, uint16_t line, uint16_t *value, int activation, int status)
{
    DM_CHECK(value == nullptr, -1);
    // Returns 0 without filling *value, so a caller that may pass a reserved trail has to
    // initialise it first.
    if (activation == HW_API_XC_LVDS_DPRAM_HW_RESERVED) {
        trace("HW_API_STM_StmLutRead: Trail is reserved. No HW configuration.");
        return 0;
    }
    if (status == 1)
        line |= LINE_STATUS_VIEW;
    uint32_t regs = lut_regs(type);
    // Selecting and reading stay under one lock because writers use the same select register; a
    // change in between would return another line's value.
    int rc = locked([&] {
        int r = write(regs, line);
        return r != 0 ? r : read16(regs + 2, value);
    });
    trace("HW_API_STM_StmLutRead: StmLutLineInTableReg(0x%x) LineInTable(0x%x) StmLutLineReadReg(0x%x) val(0x%x) "
          "result(%d)\n",
          regs, line, regs + 2, *value, rc);
    return rc;
}

int HW_API_STM_SetStmToLvds(int time_slot, int if_num, int en_dis, int activation, int multicast, int path,
                            int sncp_abr)
{
    if (if_num < 1)
        return -1;
    // Interface numbers start at 1 for callers and at 0 in the table, hence the check above and
    // the subtraction here.
    uint16_t value = hw_api_lut_toward_value(if_num - 1, en_dis, multicast, path, sncp_abr);
    trace("HW_API_STM_SetStmToLvds: time slot(%d) vc(%d) value(0x%x)\n", time_slot, if_num, value);
    return HW_API_STM_StmLutWrite(HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS, slot_line(time_slot), value, activation);
}

int HW_API_Stm_SetLvdsToStm(int time_slot, int if_num, int en_dis, int activation, int force_active, int sncp,
                            int path)
{
    if (if_num < 1)
        return -1;
    uint16_t value = hw_api_lut_from_value(if_num - 1, en_dis, force_active, sncp, path);
    trace("HW_API_Stm_SetLvdsToStm: time slot(%d) vc(%d) value(0x%x)\n", time_slot, if_num, value);
    return HW_API_STM_StmLutWrite(HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM, slot_line(time_slot), value, activation);
}

int HW_API_STM_CheckSNCPLvdsToStmCurConfig(int time_slot, int if_num, uint16_t force_active_mask, int *exists)
{
    if (if_num < 1)
        return -1;
    int rc = hw_api_lut_check_sncp(HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM, time_slot, if_num - 1, force_active_mask,
                                   exists);
    trace("HW_API_STM_CheckSNCPLvdsToStmCurConfig: time slot(%d) vc(%d) result(%d)\n", time_slot, if_num, rc);
    return rc;
}

int HW_API_STM_GetSNCPLvdsToStmStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                      uint16_t *switch_reason)
{
    int rc = hw_api_lut_sncp_status(HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM, time_slot, active, switch_performed,
                                    switch_reason);
    trace("HW_API_STM_GetSNCPLvdsToStmStatus: time slot(%d) result(%d)\n", time_slot, rc);
    return rc;
}

int HW_API_STM_SetSNCPLvdsToStmForceActiveSwitch(int time_slot, int if_num, int force)
{
    if (if_num < 1)
        return -1;
    // The table line is found from the time slot alone; if_num is only checked. A force value
    // other than 1 clears the bit.
    int rc = hw_api_lut_change_bit(HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM, time_slot, HW_API_XC_FORCE_ACTIVE, force == 1);
    trace("HW_API_STM_SetSNCPLvdsToStmForceActiveSwitch: time slot(%d) force(%d) result(%d)\n", time_slot, force, rc);
    return rc;
}

int HW_API_STM_SetSNCPStmToLvdsFreezeRDI(int time_slot, int if_num, int freeze)
{
    if (if_num < 1)
        return -1;
    // Works on the table of the opposite direction from the force-active switch, since this bit
    // belongs to traffic from the STM side.
    int rc = hw_api_lut_change_bit(HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS, time_slot, HW_API_XC_FREEZE_RDI, freeze == 1);
    trace("HW_API_STM_SetSNCPStmToLvdsFreezeRDI: time slot(%d) freeze(%d) result(%d)\n", time_slot, freeze, rc);
    return rc;
}

int HW_API_STM_SetStmToLvdsForceRDI(int time_slot, int if_num, int force)
{
    if (if_num < 1)
        return -1;
    int rc = hw_api_lut_change_bit(HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS, time_slot, HW_API_STM_FORCE_RDI, force == 1);
    trace("HW_API_STM_SetStmToLvdsForceRDI: time slot(%d) force(%d) result(%d)\n", time_slot, force, rc);
    return rc;
}

// ---------------------------------------------------------------------------------------
// PM and trail ids

int HW_API_STM_GetLvdsToStmPMData(int line, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi)
{
    DM_CHECK(crc == nullptr || signal_failure == nullptr || rdi == nullptr, -1);
    uint32_t v = 0;
    int rc = locked([&] {
        // Register 160 is both selector and result: writing it picks the line and reading it
        // returns that line's data, so the pair must not be split.
        int r = write(REG_PM, uint32_t(line & 0xFF));
        return r != 0 ? r : read(REG_PM, &v);
    });
    // The CRC count is reported as 0 during a signal failure. 0xC123 gives failure 1, RDI 1, CRC
    // 0, while 0x4123 gives failure 0, RDI 1, CRC 0x123. The outputs are not written when the
    // access fails.
    if (rc == 0) {
        *signal_failure = uint8_t((v >> 15) & 1);
        *rdi = uint8_t((v >> 14) & 1);
        *crc = *signal_failure != 0 ? 0 : uint16_t(v & 0x0FFF);
    }
    trace("HW_API_STM_GetLvdsToStmPMData: line(%d) data(0x%x) result(%d)\n", line, v, rc);
    return rc;
}

int HW_API_STM_SetTrailId(int if_num, const uint8_t *id)
{
    DM_CHECK(id == nullptr, -1);
    int rc = 0;
    for (int i = 0; i < TRAIL_ID_LEN; ++i)
        rc |= locked([&] {
            // Character 5 of VC 3 goes to address 2 * 16 + 5 = 37. The lock is taken anew for each
            // character, which keeps an address with its character but lets other sequences run
            // between them.
            int r = write(REG_TRAIL_ADDRESS, uint32_t(((if_num - 1) << 4) + i));
            return r != 0 ? r : write(REG_TRAIL_CHAR, id[i]);
        });
    trace("HW_API_STM_SetTrailId: vc(%d) result(%d)\n", if_num, rc);
    return rc != 0 ? -1 : 0;
}

int HW_API_STM_GetTrailId(int time_slot, char *buffer)
{
    DM_CHECK(buffer == nullptr, -1);
    int rc = locked([&] {
        // The start address is written once and the same register is then read 16 times, so the
        // characters depend on the reads being consecutive. The lock is therefore held over the
        // whole run.
        int r = write(REG_TRAIL_READ, uint32_t(time_slot * TRAIL_ID_LEN));
        for (int i = 0; i < TRAIL_ID_LEN; ++i) {
            uint32_t c = 0;
            r |= read(REG_TRAIL_READ, &c);
            buffer[i] = char(c & 0x7F);
        }
        return r;
    });
    // The terminator goes into the 17th byte, so the caller's buffer must hold at least 17.
    buffer[TRAIL_ID_LEN] = '\0';
    trace("HW_API_STM_GetTrailId: time slot(%d) id(%s) result(%d)\n", time_slot, buffer, rc);
    return rc;
}

// ---------------------------------------------------------------------------------------
// PLL

int HW_API_PLL_write_reg(uint8_t reg, uint8_t data) { return pll_command(uint32_t(reg) << 8 | data, PLL_WRITE, nullptr); }

int HW_API_PLL_read_reg(uint8_t reg, uint8_t *data)
{
    DM_CHECK(data == nullptr, -1);
    // The register number sits in bits 15 to 8 and the low byte stays 0: register 5 is sent as
    // 0x0500, where a write of 0x66 to it sends 0x0566.
    return pll_command(uint32_t(reg) << 8, PLL_READ, data);
}

// Blocks for long: with every read succeeding it issues 12 commands, two plain writes and five
// read and write pairs, a nominal 6 seconds at 500 ms each.
int HW_API_PLL_init()
{
    HW_API_PLL_write_reg(0, 0);
    HW_API_PLL_write_reg(1, 0);
    // Registers 2 to 6 are read first and keep some of their bits; each is left alone when
    // it cannot be read.
    struct Step {
        uint8_t reg;
        uint8_t keep;
        uint8_t set;
    };
    int rc = 0;
    // Each new value is the old one limited to the keep bits, plus the set bits: register 2
    // holding 0xA5 becomes 0x01 | 0x0E = 0x0F. Register 5 keeps nothing and becomes 0x66, whose
    // source bits are 0x04, so clock source 1 has to be chosen after this call, not before.
    for (const Step &s : {Step{2, 0x01, 14}, Step{3, 0x1F, 0}, Step{4, 0x1F, 0}, Step{5, 0x00, 102}, Step{6, 0x01, 0}}) {
        uint8_t old = 0;
        if (HW_API_PLL_read_reg(s.reg, &old) != 0)
            continue;
        rc |= HW_API_PLL_write_reg(s.reg, uint8_t((old & s.keep) | s.set));
    }
    return rc;
}

int HW_API_PLL_set_clock_source(int source)
{
    uint8_t v = 0;
    if (HW_API_PLL_read_reg(PLL_REG_SOURCE, &v) != 0)
        return -1;
    // The other bits of register 5 are preserved: from 0x66 this leaves 0x62, and source 1 then
    // writes 0x6A while 0, 2 and 3 write 0x66.
    v = uint8_t(v & ~PLL_SOURCE_BITS);
    if (source < 0 || source > 3)
        return -1;
    v = uint8_t(v | (source == 1 ? 0x08 : 0x04));
    return HW_API_PLL_write_reg(PLL_REG_SOURCE, v);
}
