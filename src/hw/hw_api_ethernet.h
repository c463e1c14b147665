// The "ethernet" block of the main FPGA (8-bit, unit 0): port mute, SFP status, flow
// control, statistics, the header-compression display and the priority mode; the two GPIO
// controls of the management Ethernet switch; and the cross-connect register the Ethernet
// ports use. Conventions in hw/hw_api.h. The statistics request codes, mute masks and port
// numbers are the calling modules'.
#pragma once

#include <cstdint>

int HW_API_ETHERNET_get_bist_err_cnt(uint16_t *count);  // 16-bit register 7, bits 12-0
int HW_API_ETHERNET_get_bist_res(uint8_t *result);      // register 9 bit 0
// Register 10 (and 27 for the second SFP): present (bit 7), receive loss (bit 6),
// transmit fault (bit 5).
int HW_API_ETHERNET_get_sfp_exist(uint8_t *on);
int HW_API_ETHERNET_get_sfp_rx_loc(uint8_t *on);
int HW_API_ETHERNET_get_sfp_tx_fault(uint8_t *on);
int HW_API_ETHERNET_get_sfp_2_exist(uint8_t *on);
int HW_API_ETHERNET_get_sfp_2_rx_loc(uint8_t *on);
int HW_API_ETHERNET_get_sfp_2_tx_fault(uint8_t *on);
// Writes the request code into register 11, then reads the 4-byte answer from 12, most
// significant first; -1 when either fails.
int HW_API_ETHERNET_get_stats(uint8_t request, uint32_t *value);
// Register 11: bit 7, bits 2-0 (in place), and 4 bytes from register 15.
int HW_API_ETHERNET_get_reg11_bit7(uint8_t *on);
int HW_API_ETHERNET_set_reg11_bit7(int on);
int HW_API_ETHERNET_get_reg11_field(uint8_t *value);
int HW_API_ETHERNET_set_reg11_field(uint8_t value);
int HW_API_ETHERNET_get_reg15_bytes(uint8_t bytes[4]);
// Register 16: mute of port 1..8 (bit port - 1; -1 for another port), or the whole mask.
int HW_API_ETHERNET_get_port_mute(int port, uint8_t *on);
int HW_API_ETHERNET_set_port_mute(int port, int on);
int HW_API_ETHERNET_get_mute(uint8_t *mask);
int HW_API_ETHERNET_set_mute(uint8_t mask);
// Register 17: flow control (bit 1) and the radio port's setting (bit 0).
int HW_API_ETHERNET_get_flow_control(uint8_t *on);
int HW_API_ETHERNET_set_flow_control(int on);
int HW_API_ETHERNET_get_reg17_bit0(uint8_t *on);
int HW_API_ETHERNET_set_reg17_bit0(int on);
// Register 21: header-compression display controls (bits 7 and 6, set only for 1) and the
// entry to display (bits 5-0); registers 22..24 its data, each read 1 us after the call.
int HW_API_ETHERNET_set_compression_ctrl_bit7(int value);
int HW_API_ETHERNET_set_compression_ctrl_bit6(int value);
int HW_API_ETHERNET_set_compression_index(uint8_t index);
int HW_API_ETHERNET_get_compression_data_22(uint8_t *value);
int HW_API_ETHERNET_get_compression_data_23(uint8_t *value);
int HW_API_ETHERNET_get_compression_data_24(uint8_t *value);
// Register 25 bits 1-0.
int HW_API_ETHERNET_get_priority_mode(uint8_t *mode);
int HW_API_ETHERNET_set_priority_mode(uint8_t mode);
// Register 26: written as the high-priority Ethernet bandwidth, read as the reserved capacity.
int HW_API_ETHERNET_set_high_priority_eth_bw(uint8_t bandwidth);
int HW_API_ETHERNET_get_reserved_capacity(uint8_t *capacity);

// The management switch: forwarding mode (GPIO 3 low) and reset (pulse on GPIO 2); 0 or -1.
int HW_API_ETHERNET_change_switch_mode_to_forward();
int HW_API_ETHERNET_reset_switch();

// Cross-connect register 170 (16-bit field write), on board type 7 only (else -1).
int HW_API_XC_set_reg170_field(uint16_t data, uint16_t mask);
