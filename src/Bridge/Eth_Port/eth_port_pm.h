// The Ethernet ports' PM: the samplers the port's Compute runs, the interval ends, the
// record viewers and column getters, and the GFP and cut-through counters of port 8.
#pragma once

#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"

#include <cstdint>

// pm-15, pm-24, port-utilization-pm-15 and port-utilization-pm-24, with their viewers; -1
// at the first that cannot be made.
int ETH_PORT_create_pms();
// The eight GFP and cut-through counters, only on boards above sub-type 4 (else 0).
int ETH_PORT_create_gfp_params();
int ETH_PORT_ESS_create_param_GFP_TX_USEFUL_BYTES();
int ETH_PORT_ESS_create_param_GFP_TX_TOTAL_BYTES();
int ETH_PORT_ESS_create_param_GFP_TX_IDLE_BYTES();
int ETH_PORT_ESS_create_param_GFP_TX_FRAMES();
int ETH_PORT_ESS_create_param_GFP_RX_BYTES_OUT();
int ETH_PORT_ESS_create_param_GFP_RX_FRAMES();
int ETH_PORT_ESS_create_param_GFP_TX_CUT_THRU_FRAMES();
int ETH_PORT_ESS_create_param_GFP_RX_CUT_THRU_FRAMES();
// The GFP counters' get hooks: -1 while the traffic engine's counter lock cannot be taken.
int GFP_TX_USEFUL_BYTES_get(ENTITY_ID id, int index, int len, void *dst);
int GFP_TX_TOTAL_BYTES_get(ENTITY_ID id, int index, int len, void *dst);
int GFP_TX_IDLE_BYTES_get(ENTITY_ID id, int index, int len, void *dst);
int GFP_TX_FRAMES_get(ENTITY_ID id, int index, int len, void *dst);
int GFP_RX_BYTES_OUT_get(ENTITY_ID id, int index, int len, void *dst);
int GFP_RX_FRAMES_get(ENTITY_ID id, int index, int len, void *dst);

// One sample of the radio port (every tick) or of a front port's utilisation (every ten
// ticks); 0 or -1 (logged). A failed sample leaves the current record as it was.
int ETH_PORT_radio_pm_handler(ENTITY_ID id, ETH_PORT_USER_DATA *rec);
int ETH_PORT_utilizaion_pm_handler(ENTITY_ID id, ETH_PORT_USER_DATA *rec);
// Interval ends: the quarter folded into the day, the accumulator cleared, the quarter
// pushed; the day pushed.
int ETH_PORT_radio_pm_15_minutes_expired(ENTITY_ID id);
int ETH_PORT_radio_pm_24_hours_expired(ENTITY_ID id);
int ETH_PORT_port_utilization_pm_15_minutes_expired(ENTITY_ID id);
int ETH_PORT_port_utilization_pm_24_hours_expired(ENTITY_ID id);
// Folds of a 15-minute record into a 24-hour record (both big-endian records).
void ETH_PORT_radio_pm_add_15_to_24(const uint8_t *quarter, uint8_t *day);
void ETH_PORT_util_pm_add_15_to_24(const uint8_t *quarter, uint8_t *day);
// Bucket 0..4 of a percentage ("0-20".."80-100"); 1 when a utilisation is over the
// threshold choice (0 above-0 .. 4 above-80, 5 never).
int ETH_PORT_util_bucket(uint32_t percent);
int ETH_PORT_util_over_threshold(uint32_t choice, uint32_t utilisation);
// Line viewers of the records (mode 1 only) and their 32-bit columns (-1 for a column not
// served).
int ETH_PORT_radio_pm_line_viewer(int mode, char *text, void *value, int len, int interval, DM_PARAM *param);
int ETH_PORT_port_utilization_pm_line_viewer(int mode, char *text, void *value, int len, int interval,
                                             DM_PARAM *param);
// The radio record's line with the integrity character given; -1 when it does not fit.
int ETH_PORT_radio_pm_line(const uint8_t *record, char integrity_flag, char *text, int len);
int ETH_PORT_radio_pm_column_get(const void *record, int column, uint32_t *out);
int ETH_PORT_util_pm_column_get(const void *record, int column, uint32_t *out);
