// The radio port's traffic manager: its paged 8-bit registers ("tm_pages", the unit is the
// page 0..3) and its tables ("tm_lut", the unit is the table 0..9, every write a masked
// write of one field of one entry). Conventions in hw/hw_api.h: 0, or the failing access's
// nonzero result (-1 where several accesses were made); getters through out-pointers.
// Admin arguments take the traffic-engine modules' enumeration: 2 enable, 3 disable.
// Colours are 0 green, 1 yellow. No operation takes a lock: callers serialise their own
// sequences.
#pragma once

#include <cstdint>

#define TM_ADMIN_ENABLE 2
#define TM_ADMIN_DISABLE 3

// Page 0: resets, modes and the parser.
int HW_API_ENHANCED_TM_hw_sm_set_state(int on);      // register 0 bit 0 (state machines run)
int HW_API_ENHANCED_TM_set_hw_reset_bit(int on);     // register 0 bit 1
int HW_API_ENHANCED_TM_hw_reset();                   // bit 1: 0, then 1
int HW_API_ENHANCED_TM_full_reset();                 // bit 1 = 0, bit 0 = 0, bit 1 = 1, bit 0 = 1
int HW_API_ENHANCED_TM_enhanced_mode_get(uint8_t *value);  // register 1
int HW_API_ENHANCED_TM_set_switch_port_admin(int admin);
int HW_API_ENHANCED_TM_set_atl2radio(int admin);
int HW_API_ENHANCED_TM_release_sm_reset();
int HW_API_ENHANCED_TM_enable_traffic();
int HW_API_ENHANCED_TM_set_ptp_opt_transport_admin(int admin);
int HW_API_ENHANCED_TM_set_enhanced_mode(int admin);
int HW_API_ENHANCED_TM_set_cos_bit_admin(int v);
int HW_API_ENHANCED_TM_set_wayside_bit_admin(int v);
int HW_API_ENHANCED_TM_parser_stag_set(uint16_t ethertype);
int HW_API_ENHANCED_TM_parser_pbb_te_set(uint16_t ethertype);
int HW_API_ENHANCED_TM_pll_set();

// Page 0: hierarchy-1 classification by UDP ports and by known PDUs.
// kind 2 is the destination port (register 13 + 5i), any other the source (15 + 5i).
int HW_API_ENHANCED_TM_set_udp_port_table_entry(int i, uint16_t port, int kind);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_cos_set(int i, int cos);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_color_set(int i, int color);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_validity_set(int i, int validity);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_cos_set(int i, int cos);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_color_set(int i, int color);
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_validity_set(int i, int validity);

// Page 0: registers 143..146 and the admin bits of 146.
int HW_API_ENHANCED_TM_reg143_set(uint8_t value);
int HW_API_ENHANCED_TM_reg144_set(uint8_t value);
int HW_API_ENHANCED_TM_reg145_set(uint8_t value);
int HW_API_ENHANCED_TM_reg146_set(uint8_t value);
int HW_API_ENHANCED_TM_reg146_set_admin(int admin, int type);  // type 0..2 is the bit; -1 otherwise
int HW_API_ENHANCED_TM_reg146_set_admin_type0(int admin);
int HW_API_ENHANCED_TM_reg146_set_admin_type1(int admin);
int HW_API_ENHANCED_TM_reg146_set_admin_type2(int admin);

// Page 0: hierarchy-3 prioritisation (register 148 and the p-bit and EXP tables).
// type 0 VLAN p-bits, 1 DSCP, 2 MPLS; another type prints a DEFAULT line and gives -1.
int HW_API_ENHANCED_TM_reg_prioritization_set_admin(int admin, int type);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_pbits_admin_set(int admin);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_admin_set(int admin);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_admin_set(int admin);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_color_set(int color);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_cos_set(int cos);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_color_set(int pbits, int color);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_cos_set(int pbits, int cos);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_color_set(int exp, int color);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_cos_set(int exp, int cos);
int HW_API_ENHANCED_TM_classifier_cos_to_queue_table_queue_set(int cos, int queue);

// Page 0: queues, policer, modifier, in-band management VLAN, shaper and scheduler.
int HW_API_ENHANCED_TM_queues_queue_enable_set(int queue, int admin);  // enabled unless admin is 2
int HW_API_ENHANCED_TM_queues_disable_all();
int HW_API_ENHANCED_TM_policer_admin_set(int admin);
int HW_API_ENHANCED_TM_policer_set_bit1();
int HW_API_ENHANCED_TM_modifier_admin_set(int admin);
// The remarking row 0..15's 4-bit entry (DEI/CFI bit 0, priority bits 1..3) in both copies
// of the table, registers 193 + row / 2 and 201 + row / 2 (even rows in the low nibble).
int HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_priority_set(int row, int priority);
int HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_dei_cfi_bit_set(int row, int bit);
// The in-band management VLAN entry of older boards (register 180) and of boards whose
// inventory sub-type is above 4 (the "2" forms, registers 180 and 181).
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin_set(int admin);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color_set(int color);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos_set(int cos);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin2_set(int admin);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color2_set(int color);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos2_set(int cos);
int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_vlan_set(uint16_t vlan);
int HW_API_ENHANCED_TM_shaper_admin_set(int admin);
int HW_API_ENHANCED_TM_reg210_set(int index, int admin);  // the index is not used
int HW_API_ENHANCED_TM_scheduler_cfg_table_credits_set(int queue, uint16_t credits);
// The queue's bit set in register 227 + priority (0..3) and cleared in the other three.
int HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(int queue, int priority);
int HW_API_ENHANCED_TM_queues_queue_size_set(int queue, uint8_t size);
int HW_API_ENHANCED_TM_queues_queue_base_set(int queue, uint8_t base);
// Register 247 bit 0: software ready (1) or not (0).
int HW_API_ENHANCED_TM_set_reg_reset(int ready);
int HW_API_ENHANCED_TM_sw_reg_get_state(uint8_t *ready);

// Page 1: flow control and WRED.
int HW_API_ENHANCED_TM_flow_ctrl_pause_generate_queue_admin_set(int queue, int admin);
int HW_API_ENHANCED_TM_flow_ctrl_discard_packets_to_radio_admin_set(int admin);
int HW_API_ENHANCED_TM_flow_ctrl_xoff_queue_threshold_set(int queue, uint8_t threshold);
int HW_API_ENHANCED_TM_flow_ctrl_xon_queue_threshold_set(int queue, uint8_t threshold);
int HW_API_ENHANCED_TM_wred_admin_set(int admin);
// WRED curve c of a colour (nonzero: base 14c + 40, zero: 14c + 47): a 20-bit value in three
// registers from the base, and 12-bit thresholds at base + 3 and base + 5.
int HW_API_ENHANCED_TM_wred_curve_set(int curve, uint32_t value, int color);
int HW_API_ENHANCED_TM_wred_low_thr_set(int curve, uint16_t threshold, int color);
int HW_API_ENHANCED_TM_wred_high_thr_set(int curve, uint16_t threshold, int color);

// Page 2: the port's transmit statistics.
int HW_API_ENHANCED_TM_statistics_port_cnt_bytes_tx_get(uint64_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_uc_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_mc_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_bc_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_64_oct_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_65_127_oct_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_128_255_oct_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_256_511_oct_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_512_1023_oct_frames_tx_get(uint32_t *count);
int HW_API_ENHANCED_TM_statistics_port_cnt_1024_mtu_oct_frames_tx_get(uint32_t *count);

// Page 3: debug counters (a clear writes 1 to the counter's first register), the PTP and
// jumbo modes, and any page register.
int HW_API_ENHANCED_TM_get_debug_counter_2(uint32_t *count);
int HW_API_ENHANCED_TM_get_debug_counter_6(uint16_t *count);
int HW_API_ENHANCED_TM_get_debug_counter_11(uint32_t *count);
int HW_API_ENHANCED_TM_get_debug_counter_16(uint16_t *count);
int HW_API_ENHANCED_TM_read_counter_reg(int i, uint16_t *count);
int HW_API_ENHANCED_TM_get_debug_port_counter(int i, uint16_t *count);
int HW_API_ENHANCED_TM_clear_debug_counter_2();
int HW_API_ENHANCED_TM_clear_debug_counter_6();
int HW_API_ENHANCED_TM_clear_debug_counter_11();
int HW_API_ENHANCED_TM_clear_debug_counter_16();
int HW_API_ENHANCED_TM_clear_counter_reg(int i);
int HW_API_ENHANCED_TM_clear_debug_port_counter(int i);
int HW_API_ENHANCED_TM_set_auto_ptp_mode(int on);
int HW_API_ENHANCED_TM_set_jumbo_mode(int on);
int HW_API_ENHANCED_TM_get_auto_ptp_control_reg_val(uint8_t *value);
int HW_API_ENHANCED_TM_debug_page_reg_read(int page, uint16_t reg, uint8_t *value);
int HW_API_ENHANCED_TM_debug_page_reg_write(int page, uint16_t reg, uint8_t value);

// Tables. The MAC index 0..15 selects table 0 (0..7) or 1 (8..15) and the entry index mod 8.
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(int i, const uint8_t mac[6]);
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_color_set(int i, int color);
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_cos_set(int i, int cos);
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_validity_set(int i, int validity);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_color_set(int dscp, int color);
int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_cos_set(int dscp, int cos);
int HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(int vlan, int service);
int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_color_set(int service, int color);
int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_cos_set(int service, int cos);
int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_validity_set(int service, int validity);
int HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_set(int service, int policer);
int HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_per_cos_set(int service, int per_cos);
int HW_API_ENHANCED_TM_policer_cfg_table_admin_set(int policer, int admin);
int HW_API_ENHANCED_TM_policer_cfg_table_color_mode_set(int policer, int mode);
int HW_API_ENHANCED_TM_policer_cfg_table_coupling_admin_set(int policer, int admin);
int HW_API_ENHANCED_TM_policer_cfg_table_line_compensation_set(int policer, int value);
int HW_API_ENHANCED_TM_policer_cfg_table_cbs_set(int policer, uint32_t cbs);
int HW_API_ENHANCED_TM_policer_cfg_table_cir_set(int policer, uint32_t cir);
int HW_API_ENHANCED_TM_policer_cfg_table_ebs_set(int policer, uint32_t ebs);
int HW_API_ENHANCED_TM_policer_cfg_table_eir_set(int policer, uint32_t eir);
// which 0 is the CIR time tick (word 2 bit 25), 1 the EIR one (bit 24).
int HW_API_ENHANCED_TM_policer_time_tick_set(int which, int policer, int tick);
int HW_API_ENHANCED_TM_policer_cfg_table_cir_bucket_get(int policer, uint32_t *bucket);
int HW_API_ENHANCED_TM_policer_cfg_table_eir_bucket_get(int policer, uint32_t *bucket);
int HW_API_ENHANCED_TM_shaper_cfg_table_admin_set(int shaper, int admin);
int HW_API_ENHANCED_TM_shaper_cfg_table_line_compensation_set(int shaper, int value);
int HW_API_ENHANCED_TM_shaper_cfg_table_cir_set(int shaper, uint32_t cir);
int HW_API_ENHANCED_TM_shaper_cfg_table_time_tick_set(int shaper, int tick);
int HW_API_ENHANCED_TM_shaper_cfg_table_cbs_set(int shaper, uint32_t cbs);
// The shaper's bucket fill, beside its CBS in the shaper bucket table (9).
int HW_API_ENHANCED_TM_shaper_cfg_table_cir_bucket_get(int shaper, uint32_t *bucket);
// The bytes of one entry of table 0..9; -1 for another table.
int HW_API_ENHANCED_TM_lut_entry_size(int table);
// One entry for display: selector 0 the MAC table (7 bytes), 1 table 2 (1), 2 table 3 (2),
// 3 table 4 (1), 4 table 5 (2), 5 table 6 (9), 6 table 7 (5), 7 table 8 (3), 8 table 9 (5);
// a selector above 8 reads nothing and gives 0. The buffer holds at least 9 bytes.
int HW_API_ENHANCED_TM_read_lut_entry(int selector, int index, uint8_t *buffer);

// Counter requests to the page device's driver (unit 2), which runs them as one request.
// The service and queue records are 27 bytes each and clear on read; the first count of
// them (queues 1..8 or service ids 0..255 in order) come into the buffer. clearing is the
// request's selector: 0 for the per-second reads, 1 for the reads of a clear; both clear.
int HW_API_ENHANCED_TM_clear_port_counters();
int HW_API_ENHANCED_TM_read_service_counters(int clearing, int count, uint8_t *buffer);
int HW_API_ENHANCED_TM_read_queue_counters(int clearing, int count, uint8_t *buffer);
// count 38-byte blocks of the port counters from page 2 register 58; first is not used.
int HW_API_ENHANCED_TM_read_port_counters_block(int first, int count, uint8_t *buffer);
