// The common block of the main FPGA and the layer's device operations.
#include "hw/hw_api_common.h"

#include "hw/gpio.h"
#include "util/log.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Common block registers.
constexpr uint16_t REG_CONTROL = 0;
constexpr uint16_t REG_LOOPBACK = 3;
constexpr uint16_t REG_HW_FAILURE = 4;
constexpr uint16_t REG_BIST = 7;
constexpr uint16_t REG_TEST = 8;
constexpr uint16_t REG_SW_INIT = 10;
constexpr uint16_t REG_IRQ_MASK = 12;
constexpr uint16_t REG_RMT_CAUSE = 13;
constexpr uint16_t REG_LCL_2_RMT_CAUSE = 14;
constexpr uint16_t REG_RESET_COUNTER = 15;
constexpr uint16_t REG_HW_VERSION = 22;
constexpr uint16_t REG_RADIO_FAULTS = 503;
constexpr uint16_t REG_SYNCE_CONTROL = 712;
constexpr uint16_t REG_MULTIPLICATION = 714;
constexpr uint16_t REG_SSM_TX = 725;
constexpr uint16_t REG_SSM_RX = 726;
constexpr uint16_t REG_SSM_IRQ_MASK = 732;
constexpr uint16_t REG_FPGA_VERSION = 1022;
// Radio block registers the common operations use.
constexpr uint16_t RADIO_REG_XPIC = 24;
constexpr uint16_t RADIO_REG_XC_CFG = 84;
constexpr uint16_t RADIO_REG_88 = 88;
// Daughter-board and cross-connect registers (16-bit).
constexpr uint16_t DB_REG_CONTROL = 1;
constexpr uint16_t DB_REG_BIST = 60;
constexpr uint16_t XC_REG_BIST = 165;

// These two masks serve register 7 of the common block, register 60 of the daughter board and
// register 165 of the cross-connect alike. The channel has four bits, so one register can tell 16
// channels apart.
constexpr uint8_t BIST_ON = 0x01;
constexpr uint8_t BIST_CHANNEL = 0x1E;
constexpr int DB_FIRST_CHANNEL = 16;  // on board type 7 the daughter board's channels start here

// GPIO lines of the FPGAs.
constexpr int GPIO_FPGA_UNLOAD = 0;
constexpr int GPIO_DB_FPGA_UNLOAD = 17;
constexpr int GPIO_DB_FPGA_RESET = 18;
constexpr int GPIO_DB_PRESENT = 19;  // low while a daughter board is fitted

// It starts at 0, which matches no board type tested here, so until HW_API_COMMON_set_board_type
// has run the type-dependent operations take the path for other boards or do nothing. Record the
// type before the first of them.
std::atomic<int> board_type{0};
// The last channel asked for. The four-bit channel field holds the same number for channels 3 and
// 19, so the getter needs this to know which FPGA to read.
std::atomic<int> bist_channel{0};

FPGA_DEVICE *const common = FPGA_DEV_ID_COMMON;

bool current_board() { return board_type == HW_BOARD_TYPE_CURRENT; }
// False on other boards whatever the channel, which keeps their requests on the common block.
bool db_channel(int channel) { return current_board() && channel >= DB_FIRST_CHANNEL; }
// Both accesses have been made by the time this runs, so a failure of the first does not stop the
// second. Any nonzero result turns into -1 and the original code is not kept.
int combine(int a, int b) { return a != 0 || b != 0 ? -1 : 0; }

int read8(uint16_t reg, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead8(common, 0, reg, value);
}

int write8(uint16_t reg, uint8_t value) { return fpgaWrite8(common, 0, reg, value); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Device operations

int HW_API_COMMON_init_fpga_dev_id(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, FPGA_ERR);
    // A zero result from fpgaOpen is not enough: the descriptor must also be zero or above, or the
    // block counts as not open.
    return fpgaOpen(dev) == 0 && dev->fd >= 0 ? FPGA_OK : FPGA_ERR;
}

int HW_API_COMMON_fpga_load(const char *path) { return fpgaLoad(FPGA_IMAGE_ID_MAIN, path); }
int HW_API_COMMON_db_fpga_load(const char *path) { return fpgaLoad(FPGA_IMAGE_ID_DB, path); }

int HW_API_COMMON_fpga_unload()
{
    gpioOn(GPIO_FPGA_UNLOAD);
    return 0;
}

int HW_API_COMMON_db_fpga_unload()
{
    // The line ends off here, while GPIO 0 in the main FPGA's unload stays on after the call.
    gpioOn(GPIO_DB_FPGA_UNLOAD);
    gpioOff(GPIO_DB_FPGA_UNLOAD);
    return 0;
}

int HW_API_COMMON_db_fpga_reset()
{
    gpioPulse(GPIO_DB_FPGA_RESET);
    return 0;
}

// The presence line is active low and is read only on board type 7, because && stops before
// gpioGet on the others.
int HW_API_COMMON_is_daughter_board_present() { return current_board() && gpioGet(GPIO_DB_PRESENT) == 0 ? 1 : 0; }

int HW_API_COMMON_set_board_type(int type)
{
    board_type = type;
    return 0;
}

int HW_API_COMMON_get_board_type() { return board_type; }

int HW_API_COMMON_set_trace(int device, int on)
{
    // The id indexes the device table directly, so this check has to come first: 0 to 8 pass, -1
    // and 9 do not. The DEV_ numbers must keep the order of the table's rows.
    if (device < DEV_COMMON || device > DEV_LIUC)
        return -1;
    FPGA_DEVICE *dev = &fpga_dev_table[device];
    return on == 1 ? fpgaTracerOn(dev) : fpgaTracerOff(dev);
}

// ---------------------------------------------------------------------------------------
// Register 0

int HW_API_COMMON_set_e1_or_t1(int db_config, int tdm_type)
{
    DM_CHECK(tdm_type != 1 && tdm_type != 2, -1);
    // Type 1 writes 0 and type 2 writes 1, the same bit value in both FPGAs.
    int t1 = tdm_type == 2;
    int rc = hw_api_set_bit8(common, REG_CONTROL, 0, t1);
    // Stays 0 when the daughter board is not written, so that combine reports the common block's
    // result alone.
    int db = 0;
    if (db_config != 0 && current_board())
        db = hw_api_set_bit16(FPGA_DEV_ID_DB, DB_REG_CONTROL, 0, t1);
    return combine(rc, db);
}

int HW_API_COMMON_get_reg0_bit6(uint8_t *value) { return hw_api_get_bit8(common, REG_CONTROL, 6, value); }
int HW_API_COMMON_set_reg0_bit6(int on) { return hw_api_set_bit8(common, REG_CONTROL, 6, on); }

int HW_API_COMMON_set_fpga_sw_reset(int run)
{
    int rc = hw_api_set_bit8(common, REG_CONTROL, 7, run);
    int db = 0;
    // Tested from left to right: the init state is asked for only when a board is fitted. A board
    // that is absent or not initialised is skipped and does not count as a failure.
    if (current_board() && HW_API_COMMON_is_daughter_board_present() && HW_API_DAUGHTER_BOARD_get_init_state() == 1)
        db = hw_api_set_bit16(FPGA_DEV_ID_DB, DB_REG_CONTROL, 1, run);
    return combine(rc, db);
}

int HW_API_COMMON_pulse_fpga_sw_reset()
{
    if (HW_API_COMMON_set_fpga_sw_reset(0) != 0)
        return -1;
    // Keeps the reset applied long enough: the sleep may last longer than 1 us but not less.
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    return HW_API_COMMON_set_fpga_sw_reset(1);
}

// ---------------------------------------------------------------------------------------
// Loopbacks, failures, built-in tests

int HW_API_COMMON_get_sw_ifloop_reg(uint8_t *on) { return hw_api_get_bit8(common, REG_LOOPBACK, 7, on); }
int HW_API_COMMON_set_if_loopback(int on) { return hw_api_set_bit8(common, REG_LOOPBACK, 7, on); }

int HW_API_COMMON_set_radio_digital_loopback(int on)
{
    // The three bits form one code and are written together. Only 1 selects loopback; any other
    // value, 2 included, writes the off code.
    return hw_api_set_field8(common, REG_LOOPBACK, 0x07, on == 1 ? 4 : 7);
}

int HW_API_COMMON_get_radio_digital_loopback(uint8_t *on)
{
    uint8_t field = 0;
    // Of the eight codes the field can hold only 4 reads as on. When the read fails, the caller's
    // value stays as it was.
    int rc = hw_api_get_field8(common, REG_LOOPBACK, 0x07, &field);
    if (rc == 0)
        *on = field == 4;
    return rc;
}

int HW_API_COMMON_get_hw_failure(uint8_t *bits) { return hw_api_get_field8(common, REG_HW_FAILURE, 0x07, bits); }

int HW_API_COMMON_set_eth_bist_off_on(int on) { return hw_api_set_bit8(common, REG_BIST, 5, on); }

int HW_API_COMMON_get_e1t1_bist_off_on(uint8_t *on, int channel)
{
    if (db_channel(channel))
        return hw_api_get_bit16(FPGA_DEV_ID_DB, DB_REG_BIST, 0, on);
    return hw_api_get_bit8(common, REG_BIST, 0, on);
}

int HW_API_COMMON_set_e1t1_bist_off_on(int on, int channel)
{
    // Other boards have one switch for the test, so the channel plays no part there.
    if (!current_board())
        return hw_api_set_field8(common, REG_BIST, BIST_ON, on != 0);
    // A daughter-board channel takes two writes: its own switch follows the argument, and bit 0 of
    // common register 7 is cleared whether the test goes on or off. The cross-connect's switch is
    // left alone.
    if (channel >= DB_FIRST_CHANNEL)
        return combine(hw_api_set_field16(FPGA_DEV_ID_DB, DB_REG_BIST, BIST_ON, on != 0),
                       hw_api_set_field8(common, REG_BIST, BIST_ON, 0));
    return hw_api_set_field16(FPGA_DEV_ID_XC, XC_REG_BIST, BIST_ON, on != 0);
}

int HW_API_COMMON_set_e1t1_bist_address(int channel)
{
    // Recorded before the write and kept even if the write fails, so the getter reads the FPGA of
    // the last channel asked for.
    bist_channel = channel;
    if (!current_board())
        return hw_api_set_field8(common, REG_BIST, BIST_CHANNEL, unsigned(channel));
    // The daughter board counts its channels from 0, so channel 19 is written as 3 and channel 16
    // as 0.
    if (channel >= DB_FIRST_CHANNEL)
        return hw_api_set_field16(FPGA_DEV_ID_DB, DB_REG_BIST, BIST_CHANNEL, unsigned(channel - DB_FIRST_CHANNEL));
    return hw_api_set_field16(FPGA_DEV_ID_XC, XC_REG_BIST, BIST_CHANNEL, unsigned(channel));
}

int HW_API_COMMON_get_e1t1_bist_address(uint8_t *channel)
{
    DM_CHECK(channel == nullptr, -1);
    // These boards hold the channel without an offset, so the recorded channel is not needed.
    if (!current_board())
        return hw_api_get_field8(common, REG_BIST, BIST_CHANNEL, channel);
    // Taken once into a local so that the device, the register and the offset below agree even if
    // another thread sets a channel meanwhile. Before any channel is set this picks the
    // cross-connect.
    bool db = bist_channel >= DB_FIRST_CHANNEL;
    uint16_t field = 0;
    int rc = hw_api_get_field16(db ? FPGA_DEV_ID_DB : FPGA_DEV_ID_XC, db ? DB_REG_BIST : XC_REG_BIST, BIST_CHANNEL,
                                &field);
    // Undoes the setter's offset: a field of 3 means channel 19 from the daughter board and
    // channel 3 from the cross-connect. A failed read leaves the caller's value alone.
    if (rc == 0)
        *channel = uint8_t(field + (db ? DB_FIRST_CHANNEL : 0));
    return rc;
}

// ---------------------------------------------------------------------------------------
// Registers 8 to 15

int HW_API_COMMON_set_test_reg(uint8_t value) { return write8(REG_TEST, value); }
int HW_API_COMMON_get_test_reg(uint8_t *value) { return read8(REG_TEST, value); }

int HW_API_COMMON_get_sw_init_reg(uint8_t *value) { return hw_api_get_field8(common, REG_SW_INIT, 0x3F, value); }
// Register 10 also carries the two bridge flags, so the code is written under a mask that leaves
// out bits 6 and 7.
int HW_API_COMMON_set_sw_init_reg(uint8_t value) { return hw_api_set_field8(common, REG_SW_INIT, 0x3F, value); }
int HW_API_COMMON_get_bridge_ready_reg(uint8_t *on) { return hw_api_get_bit8(common, REG_SW_INIT, 6, on); }
int HW_API_COMMON_set_bridge_ready_reg(int on) { return hw_api_set_bit8(common, REG_SW_INIT, 6, on); }
int HW_API_COMMON_get_bridge_write_reg(uint8_t *on) { return hw_api_get_bit8(common, REG_SW_INIT, 7, on); }
int HW_API_COMMON_set_bridge_write_reg(int on) { return hw_api_set_bit8(common, REG_SW_INIT, 7, on); }

int HW_API_COMMON_get_irq_mask_reg(uint8_t *mask) { return hw_api_get_field8(common, REG_IRQ_MASK, 0x3F, mask); }
int HW_API_COMMON_set_irq_mask_reg(uint8_t mask) { return hw_api_set_field8(common, REG_IRQ_MASK, 0x3F, mask); }

int HW_API_COMMON_get_rmt_cause(uint8_t *bits) { return hw_api_get_field8(common, REG_RMT_CAUSE, 0x7F, bits); }

int HW_API_COMMON_get_lcl_2_rmt_cause(uint8_t *bits)
{
    return hw_api_get_field8(common, REG_LCL_2_RMT_CAUSE, 0x7F, bits);
}

int HW_API_COMMON_set_lcl_2_rmt_cause(uint8_t bits)
{
    // The mask leaves out bit 7, the software interrupt kept in the same register. Writing the
    // whole register here would raise or drop that interrupt as a side effect.
    return hw_api_set_field8(common, REG_LCL_2_RMT_CAUSE, 0x7F, bits);
}

int HW_API_ETHERNET_set_sw_irq() { return hw_api_set_bit8(common, REG_LCL_2_RMT_CAUSE, 7, 1); }
int HW_API_ETHERNET_unset_sw_irq() { return hw_api_set_bit8(common, REG_LCL_2_RMT_CAUSE, 7, 0); }

int HW_API_COMMON_set_reset_counter(int kind)
{
    uint8_t reg = 0;
    // Both counts share this byte. Without the old value the write below would destroy the other
    // kind's count, so a failed read ends the call.
    if (fpgaRead8(common, 0, REG_RESET_COUNTER, &reg) != 0)
        return -1;
    // Only WD_RESET picks the high half; any other kind is counted as a software reset.
    int shift = kind == WD_RESET ? 4 : 0;
    unsigned count = (reg >> shift) & 0xF;
    // With 0x23 in the register, a watchdog reset finds a count of 2, keeps the low 3 and stores
    // 0x33. A count of 15 is not raised, since 16 does not fit in four bits and would spill out of
    // its half; the register is then written back unchanged.
    if (count < 15)
        reg = uint8_t((reg & ~(0xFu << shift)) | ((count + 1) << shift));
    return write8(REG_RESET_COUNTER, reg);
}

int HW_API_COMMON_get_reset_counter(uint8_t *count, int kind)
{
    // Chooses the half by the same rule as HW_API_COMMON_set_reset_counter, so the two must change
    // together.
    return hw_api_get_field8(common, REG_RESET_COUNTER, kind == WD_RESET ? 0xF0 : 0x0F, count);
}

// ---------------------------------------------------------------------------------------
// Board version, radio faults, synchronisation, version

int HW_API_COMMON_set_hw_version(int pic_state)
{
    // Pic state 0 also ends here, with success and no access, before 1 is subtracted from it.
    if (pic_state == 0 || board_type != HW_BOARD_TYPE_EARLIER)
        return 0;
    // The mask is 1 shifted right by (pic state - 1): only pic state 1 reaches a bit.
    unsigned shift = unsigned(pic_state - 1);
    // The bound keeps the shift count below the width of the type, beyond which a shift is
    // undefined. State 1 gives mask 1 and state 2 gives mask 0; state -1 wraps to a huge shift and
    // also gives 0.
    uint8_t mask = shift < 8 ? uint8_t(1u >> shift) : 0;
    return fpgaWriteField8(common, 0, REG_HW_VERSION, mask, 1);
}

int HW_API_COMMON_get_radio_faults(uint8_t *faults) { return read8(REG_RADIO_FAULTS, faults); }

int HW_API_COMMON_set_sync_ethernet_regenerator_admin(int enabled)
{
    // The whole register is replaced, not one bit, so every other bit of it becomes 0 either way.
    return write8(REG_SYNCE_CONTROL, enabled != 0 ? 0x01 : 0x80);
}

int HW_API_COMMON_get_synce_control_reg(uint8_t *value) { return read8(REG_SYNCE_CONTROL, value); }
int HW_API_COMMON_set_multiplication_factor(uint8_t factor) { return write8(REG_MULTIPLICATION, factor); }
int HW_API_COMMON_set_ssm_tx_reg(uint8_t ssm) { return write8(REG_SSM_TX, ssm); }
int HW_API_COMMON_get_local_sync_ssm_tx(uint8_t *ssm) { return read8(REG_SSM_TX, ssm); }
int HW_API_COMMON_get_ssm_rx_reg(uint8_t *ssm) { return read8(REG_SSM_RX, ssm); }

int HW_API_COMMON_set_ssm_irq_mask_reg(int mask)
{
    // Only the lowest bit of the argument counts: 3 writes 1 and 2 writes 0.
    return fpgaWriteField8(common, 0, REG_SSM_IRQ_MASK, 0x01, uint8_t(mask & 0x01));
}

int HW_API_COMMON_get_fpga_version(uint16_t *version)
{
    DM_CHECK(version == nullptr, -1);
    return fpgaRead16(common, 0, REG_FPGA_VERSION, version);
}

// ---------------------------------------------------------------------------------------
// Radio block registers

int HW_API_COMMON_MainFpgaXcCfg(int xc_mode, int lvds_reset_timeout)
{
    if (board_type < HW_BOARD_TYPE_CURRENT)
        return 0;
    // The value is built in place: bit 0 is written as 1 and the time-out starts at bit 1, so 5
    // becomes 0x0B. The mask leaves four bits for the time-out, which makes 15 the largest that
    // fits.
    int rc = fpgaWriteField8(FPGA_DEV_ID_RADIO, 0, RADIO_REG_XC_CFG, 0x1F, uint8_t((lvds_reset_timeout << 1) | 1));
    if (rc != 0)
        return rc;
    // Bit 5 lies outside the mask above and takes a write of its own, made only after the first
    // one succeeded. Mode 1 clears it and every other mode sets it.
    return hw_api_set_bit8(FPGA_DEV_ID_RADIO, RADIO_REG_XC_CFG, 5, xc_mode != 1);
}

int HW_API_COMMON_MainFpgaLvdsReset()
{
    if (board_type != HW_BOARD_TYPE_CURRENT)
        return 0;
    return hw_api_set_bit8(FPGA_DEV_ID_RADIO, RADIO_REG_XC_CFG, 7, 0);
}

int HW_API_COMMON_MainFpgaLvdsUnReset()
{
    if (board_type < HW_BOARD_TYPE_CURRENT)
        return 0;
    // The reset is released by 1 and held by 0, the same sense as the software reset in register
    // 0.
    return hw_api_set_bit8(FPGA_DEV_ID_RADIO, RADIO_REG_XC_CFG, 7, 1);
}

int HW_API_COMMON_get_slave_xpic_lop(uint8_t *lop) { return hw_api_get_bit8(FPGA_DEV_ID_RADIO, RADIO_REG_XPIC, 7, lop); }

int HW_API_COMMON_clear_radio_reg88(int arg)
{
    if (arg == 1)
        return 0;
    return fpgaWrite8(FPGA_DEV_ID_RADIO, 0, RADIO_REG_88, 0);
}

int HW_API_COMMON_load_lut(FPGA_UNIT_ID unit, const void *data, uint16_t length)
{
    return fpgaWriteBlock(FPGA_DEV_ID_LUT, unit, 0, data, length);
}

int HW_API_COMMON_read_lut(FPGA_UNIT_ID unit, void *buffer, uint16_t length)
{
    // Uses the same device and start register as the load, so an image can be read back with the
    // same unit and length.
    return fpgaReadBlock(FPGA_DEV_ID_LUT, unit, 0, buffer, length);
}
