// Shared by the radio module's files: its instance, names and the hooks of its tables.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

namespace radio {

constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;

// Debug masks of the radio instance's "entity-debug".
constexpr uint32_t DEBUG_CAP_ALARM = 0x80000;
constexpr uint32_t DEBUG_CAPACITY = 0x100000;
constexpr uint32_t DEBUG_HPE_SET = 0x200000;
constexpr uint32_t DEBUG_HPE_TEST = 0x400000;
constexpr uint32_t DEBUG_ESS = 0x1000000;

// Module error codes.
constexpr int ERR_PORT_IN_LAG = 6138;
constexpr int ERR_SYNC_CH_RANGE = 9219;
constexpr int ERR_SYNC_RADIO_DISABLED = 9223;
constexpr int ERR_SYNC_CH_TAKEN = 9224;
constexpr int ERR_RADIO_IS_ASSOCIATED_WITH_ETHERNET = 9400;
constexpr int ERR_ILLEGAL_CAPACITY = 9401;
constexpr int ERR_RADIO_IS_SYNC_SOURCE = 9402;

inline const char *const MHC_ADMIN = "mhc-admin";
inline const char *const RADIO_ADMIN = "radio-if-interface";
inline const char *const OPERATIONAL_STATE = "radio-if-interface-operational-status";
inline const char *const SYNC_CLOCK_SOURCE_CHANNEL = "sync-clock-source-channel";
inline const char *const HIGH_PRIORITY_ETH_BW = "high-priority-ethernet-bw";
inline const char *const TRAFFIC_PRIORITY_SCHEME = "traffic-priority-scheme";
inline const char *const MAX_AVAILABLE_TDM_CAP = "max-available-tdm-cap";
inline const char *const CURRENT_AVAILABLE_CAP = "current-available-capacity";
inline const char *const CURRENT_RADIO_ADMIN = "current-radio-admin";
inline const char *const CAP_EXCEEDED_ALARM = "requested-cap-exceeds-radio-cap-alarm";

// The radio instance (0 until it was created).
ENTITY_ID instance();
int log_unexpected(const char *call, int line);

// 1 when the unit has the radio script and the TDM trails, whose VCs the capacity counts.
bool capacity_sources_present();

// Hooks of the capacity side (radio_capacity.cpp).
int MHC_ADMIN_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_CLOCK_SOURCE_CHANNEL_test(ENTITY_ID id, int index, uint32_t value);
int SYNC_CLOCK_SOURCE_CHANNEL_set(ENTITY_ID id, int index, uint32_t value);
int HIGH_PRIORITY_ETH_BW_test(ENTITY_ID id, int index, uint32_t value);
int HIGH_PRIORITY_ETH_BW_set(ENTITY_ID id, int index, uint32_t value);
int TRAFFIC_PRIORITY_SCHEME_set(ENTITY_ID id, int index, uint32_t value);
int MAX_AVAILABLE_TDM_CAP_get(ENTITY_ID id, int index, uint32_t *value);
int CURRENT_AVAILABLE_CAP_get(ENTITY_ID id, int index, uint32_t *value);
int MAX_HIGH_ETH_CAP_get(ENTITY_ID id, int index, uint32_t *value);
int show_registers_cmd(uint32_t id, int argc, char **argv);
int show_radio_vc_status_cmd(uint32_t id, int argc, char **argv);

}  // namespace radio
