// The Ethernet block, the management switch's GPIO controls and cross-connect register 170.
#include "hw/hw_api_ethernet.h"

#include "hw/gpio.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "util/log.h"

#include <unistd.h>

namespace {

// Single-bit and field accesses go through the hw_api_ helpers, while whole bytes and runs of
// bytes call the fpga functions directly with unit 0.
FPGA_DEVICE *const eth = FPGA_DEV_ID_ETHERNET;

constexpr int GPIO_SWITCH_RESET = 2;
constexpr int GPIO_SWITCH_MANAGED = 3;  // low: the switch forwards on its own
// Port numbers start at 1 and map to bits 0 to 7 of the mute register, so one byte holds exactly
// this many ports.
constexpr int PORTS = 8;
constexpr uint16_t XC_REG_ETH = 170;

int whole(uint16_t reg, uint8_t *value)
{
    // A null pointer ends the call with -1 before the block is accessed.
    DM_CHECK(value == nullptr, -1);
    return fpgaRead8(eth, 0, reg, value);
}

// The compression display's data registers settle 1 us after the index is written.
int compression_data(uint16_t reg, uint8_t *value)
{
    // The wait sits in front of the read, not in the index setter, so a caller may write the index
    // and fetch any of the data registers straight away. Each of the three getters waits again.
    usleep(1);
    return whole(reg, value);
}

}  // namespace

// The mask keeps 13 bits, so the largest count is 8191.
int HW_API_ETHERNET_get_bist_err_cnt(uint16_t *count) { return hw_api_get_field16(eth, 7, 0x1FFF, count); }
int HW_API_ETHERNET_get_bist_res(uint8_t *result) { return hw_api_get_bit8(eth, 9, 0, result); }
int HW_API_ETHERNET_get_sfp_exist(uint8_t *on) { return hw_api_get_bit8(eth, 10, 7, on); }
int HW_API_ETHERNET_get_sfp_rx_loc(uint8_t *on) { return hw_api_get_bit8(eth, 10, 6, on); }
int HW_API_ETHERNET_get_sfp_tx_fault(uint8_t *on) { return hw_api_get_bit8(eth, 10, 5, on); }
int HW_API_ETHERNET_get_sfp_2_exist(uint8_t *on) { return hw_api_get_bit8(eth, 27, 7, on); }
int HW_API_ETHERNET_get_sfp_2_rx_loc(uint8_t *on) { return hw_api_get_bit8(eth, 27, 6, on); }
int HW_API_ETHERNET_get_sfp_2_tx_fault(uint8_t *on) { return hw_api_get_bit8(eth, 27, 5, on); }

// The request takes up all of register 11, so it also replaces bit 7 and bits 2-0, which the
// setters below change one at a time.
int HW_API_ETHERNET_get_stats(uint8_t request, uint32_t *value)
{
    DM_CHECK(value == nullptr, -1);
    uint8_t b[4];
    // The request must go first because it selects what register 12 onwards answers. If either
    // access fails, *value is left untouched. Answer bytes 00 00 01 02 give 258; each of the upper
    // bytes is widened to 32 bits before its shift, so a first byte of 0x80 or more does not
    // overflow a signed int.
    if (fpgaWrite8(eth, 0, 11, request) != 0 || fpgaReadBytes(eth, 0, 12, 4, b) != 0)
        return -1;
    *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 0;
}

int HW_API_ETHERNET_get_reg11_bit7(uint8_t *on) { return hw_api_get_bit8(eth, 11, 7, on); }
int HW_API_ETHERNET_set_reg11_bit7(int on) { return hw_api_set_bit8(eth, 11, 7, on); }
int HW_API_ETHERNET_get_reg11_field(uint8_t *value) { return hw_api_get_field8(eth, 11, 0x07, value); }
int HW_API_ETHERNET_set_reg11_field(uint8_t value) { return hw_api_set_field8(eth, 11, 0x07, value); }

int HW_API_ETHERNET_get_reg15_bytes(uint8_t bytes[4])
{
    DM_CHECK(bytes == nullptr, -1);
    return fpgaReadBytes(eth, 0, 15, 4, bytes);
}

int HW_API_ETHERNET_get_port_mute(int port, uint8_t *on)
{
    // Checked before the subtraction is used: port 0 would ask for bit -1 and port 9 for bit 8,
    // neither of which exists in a byte.
    DM_CHECK(port < 1 || port > PORTS, -1);
    return hw_api_get_bit8(eth, 16, port - 1, on);
}

int HW_API_ETHERNET_set_port_mute(int port, int on)
{
    DM_CHECK(port < 1 || port > PORTS, -1);
    return hw_api_set_bit8(eth, 16, port - 1, on);
}

int HW_API_ETHERNET_get_mute(uint8_t *mask) { return whole(16, mask); }
// Replaces the mute state of all eight ports at once; use HW_API_ETHERNET_set_port_mute to change
// one.
int HW_API_ETHERNET_set_mute(uint8_t mask) { return fpgaWrite8(eth, 0, 16, mask); }
int HW_API_ETHERNET_get_flow_control(uint8_t *on) { return hw_api_get_bit8(eth, 17, 1, on); }
int HW_API_ETHERNET_set_flow_control(int on) { return hw_api_set_bit8(eth, 17, 1, on); }
int HW_API_ETHERNET_get_reg17_bit0(uint8_t *on) { return hw_api_get_bit8(eth, 17, 0, on); }
int HW_API_ETHERNET_set_reg17_bit0(int on) { return hw_api_set_bit8(eth, 17, 0, on); }
int HW_API_ETHERNET_set_compression_ctrl_bit7(int value) { return hw_api_set_bit8(eth, 21, 7, value == 1); }
int HW_API_ETHERNET_set_compression_ctrl_bit6(int value) { return hw_api_set_bit8(eth, 21, 6, value == 1); }
// The index shares register 21 with the two control bits above, so it is written as a field, not
// as a whole byte. Six bits allow entries 0 to 63.
int HW_API_ETHERNET_set_compression_index(uint8_t index) { return hw_api_set_field8(eth, 21, 0x3F, index); }
int HW_API_ETHERNET_get_compression_data_22(uint8_t *value) { return compression_data(22, value); }
int HW_API_ETHERNET_get_compression_data_23(uint8_t *value) { return compression_data(23, value); }
int HW_API_ETHERNET_get_compression_data_24(uint8_t *value) { return compression_data(24, value); }
int HW_API_ETHERNET_get_priority_mode(uint8_t *mode) { return hw_api_get_field8(eth, 25, 0x03, mode); }
int HW_API_ETHERNET_set_priority_mode(uint8_t mode) { return hw_api_set_field8(eth, 25, 0x03, mode); }
int HW_API_ETHERNET_set_high_priority_eth_bw(uint8_t bandwidth) { return fpgaWrite8(eth, 0, 26, bandwidth); }
int HW_API_ETHERNET_get_reserved_capacity(uint8_t *capacity) { return whole(26, capacity); }

// Both GPIO calls below have any nonzero result folded into -1.
int HW_API_ETHERNET_change_switch_mode_to_forward() { return gpioOff(GPIO_SWITCH_MANAGED) == 0 ? 0 : -1; }
int HW_API_ETHERNET_reset_switch() { return gpioPulse(GPIO_SWITCH_RESET) == 0 ? 0 : -1; }

int HW_API_XC_set_reg170_field(uint16_t data, uint16_t mask)
{
    // On another board type the call ends here, before the cross-connect is accessed.
    if (HW_API_COMMON_get_board_type() != HW_BOARD_TYPE_CURRENT)
        return -1;
    // The mask goes before the data here, the reverse of this function's own parameters. Bit 15 of
    // the same register is the LIU force bit that HW_API_MATE_IDU_set_LIU_force_state changes, so
    // a mask containing 0x8000 alters that too.
    return fpgaWriteField16(FPGA_DEV_ID_XC, 0, XC_REG_ETH, mask, data);
}
