// The E1/T1 ports and their line interface units (LIU). On the current board (type 7)
// ports 1 to 16 are served by the cross-connect FPGA and ports 17 to 32 by the daughter
// board's; on the earlier board (type 2) the "e1t1" block of the main FPGA serves them.
// The LIU chips of ports 1 to 16 are on the "liuc" device (unit 8 ports 1-8, 4 ports 9-16,
// 12 both), those of the daughter board behind its indirect window (unit 2 ports 17-24,
// 1 ports 25-32, 3 both). Conventions in hw/hw_api.h; ports are numbered from 1, BIST
// channels from 0.
#pragma once

#include "hw/hw_api.h"

#include <cstdint>

// Port settings. The getters of LOS and BIST store 0 before reading; every getter gives -1
// when an access fails.
int HW_API_E1T1_set_port_admin(int port, int on);
int HW_API_E1T1_get_port_admin_reg(int port, uint16_t *value);
int HW_API_E1T1_set_port_priority(int port, int priority);  // earlier board only: 2 high
int HW_API_E1T1_noop_port_setting(int port, int value);     // ports with nothing to set
int HW_API_E1T1_get_port_dynamic_allocation_latch(int port, uint8_t *latch);  // earlier board only
// The port's code-violation counter.
int HW_API_E1T1_get_cv_counter(int port, uint16_t *count);
// LOS of the ports: bit port - 1; with_db adds the daughter board's ports in bits 31-16.
int HW_API_E1T1_get_los_status(int with_db, uint32_t *status);
int HW_API_E1T1_get_los_latch(int with_db, uint32_t *latch);
// The built-in test of a channel.
int HW_API_E1T1_get_bist_sync_ind(int channel, uint16_t *sync);
int HW_API_E1T1_get_bist_sync_counter(int channel, uint16_t *count);
int HW_API_E1T1_get_bist_err_cnt(int channel, uint16_t *count);
// The radio side: LOF (bits 1-0 in place), reduced latency, and the dynamic-allocation bit
// maps of the radio VCs (count registers, or 2 as one value).
int HW_API_E1T1_get_radio_lof(uint8_t *lof);
int HW_API_E1T1_reduce_latency(int on);
int HW_API_E1T1_get_dynamic_allocation_status_registers(uint8_t *buffer, int count);
int HW_API_E1T1_get_dynamic_allocation_latch_registers(uint8_t *buffer, int count);
int HW_API_E1T1_get_dynamic_allocation_status_2(uint16_t *value);
int HW_API_E1T1_get_dynamic_allocation_latch_2(uint16_t *value);

// LIU chips. Line codes 1 and 2 (2 sets bit 4 of register 15) on the main board's chips
// (on_db 0) or the daughter board's (on_db 1) at a chip select.
int HW_API_LIUC_set_line_code(int on_db, uint8_t unit, int code);
int HW_API_LIUC_set_global_config(int with_db);
int HW_API_LIUC_set_global_bit6(int with_db, int value);
int HW_API_LIUC_set_cable_length(int port, int length);
int HW_API_LIUC_set_port_enable(int port, int on);
// Loopback modes: 1 none, 2 register 2 (toward the line), 3 register 1 (toward the radio).
int HW_API_LIUC_set_loopback(int port, int mode);
