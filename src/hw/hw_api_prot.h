// The protection block of the main FPGA ("protection"): the hardware side of 1+1 and 2+2
// protection with the mate unit (status exchanged over a dedicated Ethernet channel, switch
// requests, local and mate states, an interrupt on changes); the multi-radio and
// radio-diversity controls (common registers 700 to 707) and the wayside bits. Conventions
// in hw/hw_api.h: getters store the field shifted down (0 or 1 for a bit).
//
// Sequences framed by register 13 (local values written while bit 0 is clear, addresses
// read while bit 1 is clear) and the 100 us request pulses run under the protection mutex,
// so they never interleave; the single-field setters and getters take no lock.
#pragma once

#include <cstdint>

// Values the callers pass.
#define MANUAL_PLUS_LINE_ON 0
#define MANUAL_PLUS_LINE_OFF 1
#define AUTO_PLUS_LINE_OFF 2
#define LOF_SWITCH_CASE 5
#define EXCESSIVE_BER_SWITCH_CASE 7
#define SIGNAL_DEGRADE_SWITCH_CASE 9
#define HW_2P2_SLOT_ROLE_MASTER 0
#define HW_2P2_SLOT_ROLE_SLAVE 1
#define MULTI_RADIO_HW_ADMIN_ENABLE 1
#define MULTI_RADIO_HW_ADMIN_DISABLE 0
#define MULTI_RADIO_HW_ROLE_LOWER 1
#define MULTI_RADIO_HW_ROLE_UPPER 0
#define MULTI_RADIO_HW_FORCE_NO_USE 1
#define MULTI_RADIO_HW_FORCE_USE 0
#define RADIO_DIVERSITY_HW_SWITCH_LOCK_NONE 0
#define RADIO_DIVERSITY_HW_SWITCH_LOCK_MATE 1
#define RADIO_DIVERSITY_HW_SWITCH_LOCK_LOCAL 2
#define RADIO_DIVERSITY_HW_MAN_SWITCH_ON 1
#define RADIO_DIVERSITY_HW_MAN_SWITCH_NONE 0

// Creates the protection mutex (once; later calls give the first result).
int HW_API_MATE_IDU_init_protection_mutex();

// Register 0: admin, communication bit, local ready, local role, mode, cable status, mate
// channel status (also the XPIC communication status) and the mate communication latch.
int HW_API_MATE_IDU_get_protection_admin(uint8_t *value);
int HW_API_MATE_IDU_get_protection_comm_bit(uint8_t *value);
int HW_API_MATE_IDU_get_local_protection_ready_bit(uint8_t *value);
int HW_API_MATE_IDU_get_local_protection_role(uint8_t *value);
int HW_API_MATE_IDU_get_protection_mode(uint8_t *value);
int HW_API_MATE_IDU_get_cable_status(uint8_t *value);
int HW_API_MATE_IDU_get_xpic_comm_status(uint8_t *value);
int HW_API_MATE_IDU_get_fpga_channel_status(uint8_t *value);
int HW_API_MATE_IDU_get_fpga_comm_latch(uint8_t *value);
int HW_API_MATE_IDU_set_protection_admin(int value);
int HW_API_MATE_IDU_set_protection_comm_bit(int value);
int HW_API_MATE_IDU_set_local_protection_ready_bit(int value);
int HW_API_MATE_IDU_set_local_protection_role(int value);

// Register 1: switch requests.
int HW_API_MATE_IDU_get_local_lockout_status(uint8_t *value);
int HW_API_MATE_IDU_get_local_force_switch_status(uint8_t *value);
int HW_API_MATE_IDU_get_exc_ber_switch_req_status(uint8_t *value);
int HW_API_MATE_IDU_get_sd_switch_req_status(uint8_t *value);
int HW_API_MATE_IDU_get_clear_change_rmt_ber_req(uint8_t *value);
int HW_API_MATE_IDU_get_clear_change_rmt_sd_req(uint8_t *value);
int HW_API_MATE_IDU_get_clear_change_rmt_lof_req(uint8_t *value);
int HW_API_MATE_IDU_set_local_lockout_req(int value);
int HW_API_MATE_IDU_set_local_force_switch_req(int value);
int HW_API_MATE_IDU_set_exc_ber_switch_req(int value);
int HW_API_MATE_IDU_set_sd_switch_req(int value);
int HW_API_MATE_IDU_set_ext_alarm_switch_req(int value);
// The manual switch request: a 100 us pulse, or with pulse 0 the bit set to value.
int HW_API_MATE_IDU_set_local_manual_switch_req(int value, int pulse);
// A 100 us pulse of the clear-change-remote request of a switch case (LOF, excessive BER,
// signal degrade); -1 for another case.
int HW_API_MATE_IDU_set_clear_change_rmt_req(int switch_case);

// Addresses of the mate channel: IPv4 as one value, MAC as 6 bytes.
int HW_API_MATE_IDU_set_local_ip_address(uint32_t address);
int HW_API_MATE_IDU_set_local_mac_address(const uint8_t *mac);
int HW_API_MATE_IDU_get_local_ip_address(uint32_t *address);
int HW_API_MATE_IDU_get_local_mac_address(uint8_t *mac);
int HW_API_MATE_IDU_get_mate_ip_address(uint32_t *address);
int HW_API_MATE_IDU_get_mate_mac_address(uint8_t *mac);
int HW_API_MATE_IDU_set_protection_vlan(uint16_t vid);
int HW_API_MATE_IDU_set_eth_type(uint16_t type);
int HW_API_MATE_IDU_set_double_tagging(int value);

// Register 13: freeze, interrupt service busy, Ethernet LOC switch request and two controls.
int HW_API_MATE_IDU_get_freeze_bit(uint8_t *value);
int HW_API_MATE_IDU_get_eth_loc_switch_req(uint8_t *value);
int HW_API_MATE_IDU_set_protection_freeze(int value);
int HW_API_MATE_IDU_set_isr_busy_bit(int value);
int HW_API_MATE_IDU_set_reg13_bit5(int value);
int HW_API_MATE_IDU_set_eth_loc_switch_req(int value);
int HW_API_MATE_IDU_pulse_reg13_bit2();

// Switch table status (command 3 into register 24, result from 25).
int HW_API_MATE_IDU_get_switch_table_status(uint8_t *status);

// Register 28: the local protection state (MANUAL_PLUS_LINE_ON, MANUAL_PLUS_LINE_OFF,
// AUTO_PLUS_LINE_OFF; -1 for another) and the mate's ready bit and role.
int HW_API_MATE_IDU_set_protection_state(int state);
int HW_API_MATE_IDU_get_manual_state_bit(uint8_t *value);
int HW_API_MATE_IDU_get_line_state_bit(uint8_t *value);
int HW_API_MATE_IDU_get_mate_protection_ready_bit(uint8_t *value);
int HW_API_MATE_IDU_get_mate_protection_role(uint8_t *value);

// Register 31: changes sent to the remote unit.
int HW_API_MATE_IDU_get_lof_change_remote_tx_sent_status(uint8_t *value);
int HW_API_MATE_IDU_get_exc_ber_change_remote_tx_sent_status(uint8_t *value);
int HW_API_MATE_IDU_get_reg31_bit0(uint8_t *value);

// Register 39: error indication of the STM-1 board or pseudowire card, radio triggers
// ignored, daughter-board admin.
int HW_API_MATE_IDU_set_protection_db_err_ind(int value);
int HW_API_MATE_IDU_set_protection_pwc_err_ind(int value);
int HW_API_MATE_IDU_get_protection_pwc_err_ind(uint8_t *value);
int HW_API_MATE_IDU_set_protection_radio_disable(int value);
int HW_API_MATE_IDU_get_protection_radio_disable(uint8_t *value);
int HW_API_MATE_IDU_set_protection_k9q_admin(int value);

// Counters (registers 41 and 42).
int HW_API_MATE_IDU_get_switch_counter(uint8_t *count);
int HW_API_MATE_IDU_get_interrupt_counter(uint8_t *count);

// Register 52: 2+2 protection.
int HW_API_MATE_IDU_2p2_set_master_slave(int role);
int HW_API_MATE_IDU_2p2_get_master_slave(uint8_t *role);
int HW_API_MATE_IDU_2p2_set_protection_2p2(int value);
int HW_API_MATE_IDU_2p2_get_protection_2p2(uint8_t *value);
int HW_API_MATE_IDU_2p2_get_mate_status(uint8_t *value);

// The protection interrupt (event 0 of the protection device): 1 enables it, 0 disables.
int HW_API_MATE_IDU_set_protection_interrupt(int on);
// The LIU force state, bit 15 of cross-connect register 170 (clear while forced).
int HW_API_MATE_IDU_get_LIU_force_state(uint16_t *value);
int HW_API_MATE_IDU_set_LIU_force_state(int value);

// Multi-radio (common register 700 to 702, 705).
int HW_API_MULTI_RADIO_set_admin(int value);
int HW_API_MULTI_RADIO_get_admin(uint8_t *value);
int HW_API_MULTI_RADIO_set_lower_slot(int value);
int HW_API_MULTI_RADIO_get_lower_slot(uint8_t *value);
int HW_API_MULTI_RADIO_set_sd_admin(int value);
int HW_API_MULTI_RADIO_get_sd_admin(uint8_t *value);
int HW_API_MULTI_RADIO_set_exber_admin(int value);
int HW_API_MULTI_RADIO_get_exber_admin(uint8_t *value);
// Slot 1 is bit 7, any other slot bit 6.
int HW_API_MULTI_RADIO_set_force_dont_use(int slot, int value);
int HW_API_MULTI_RADIO_get_force_dont_use(int slot, uint8_t *value);
int HW_API_MULTI_RADIO_get_admin_reg(uint8_t *value);
int HW_API_MULTI_RADIO_get_radio_fault_status(uint8_t *value);
int HW_API_MULTI_RADIO_get_fault_latch_reg(uint8_t *value);
int HW_API_MULTI_RADIO_get_multi_radio_fault_status(uint8_t *value);  // 702 & 0x80, in place
int HW_API_MULTI_RADIO_get_multi_radio_fault(uint8_t *value);         // 702 & 0x81, in place
int HW_API_MULTI_RADIO_get_reg702_bit1(uint8_t *value);
int HW_API_MULTI_RADIO_get_mr_reg(uint8_t *value);
int HW_API_MULTI_RADIO_set_tdf(int value);
int HW_API_MULTI_RADIO_get_tdf_reg(uint8_t *value);

// Radio diversity (common registers 703 to 707).
int HW_API_RADIO_DIVERSITY_set_diveristy_type(int type);
int HW_API_RADIO_DIVERSITY_get_diversity_type(uint8_t *type);
int HW_API_RADIO_DIVERSITY_set_switch_lock(int lock);
int HW_API_RADIO_DIVERSITY_get_switch_lock(uint8_t *lock);
int HW_API_RADIO_DIVERSITY_set_revertive_mode(int on);
int HW_API_RADIO_DIVERSITY_get_revertive_mode(uint8_t *on);
int HW_API_RADIO_DIVERSITY_get_data_selector(uint8_t *mate);
int HW_API_RADIO_DIVERSITY_set_primary_radio(int mate);
int HW_API_RADIO_DIVERSITY_get_primary_radio(uint8_t *mate);
int HW_API_RADIO_DIVERSITY_get_framing_status(uint8_t *status);
int HW_API_RADIO_DIVERSITY_get_switch_counter(uint16_t *count);  // -1 when a read fails
int HW_API_RADIO_DIVERSITY_set_manual_switch(int on);
int HW_API_RADIO_DIVERSITY_get_manual_switch(uint8_t *on);
int HW_API_RADIO_DIVERSITY_set_revertive_counter(int count);
int HW_API_RADIO_DIVERSITY_get_revertive_counter(uint8_t *count);

// Wayside block register 0.
int HW_API_WAYSIDE_set_high_rate(int on);
int HW_API_WAYSIDE_set_wayside_status(int on);
