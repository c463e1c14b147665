// What the port group and its ports share inside the PDH module.
#pragma once

#include "PDH/pm_sdh_engine.h"

#include <atomic>
#include <cstdint>
#include <mutex>

typedef uint32_t ENTITY_ID;

#define PORT_GROUP_PATH "/interfaces/pdh/port-group"
#define E1T1_PORT_PATH "/interfaces/pdh/port-group/e1t1-port"
#define TDM_TYPE_PATH "platform/inventory/type-of-tdm-interfaces"

constexpr uint32_t PDH_ENABLE = 2, PDH_DISABLE = 3;
constexpr uint32_t TDM_TYPE_E1 = 1, TDM_TYPE_T1 = 2, TDM_TYPE_DS3 = 3;
constexpr int PORTS_PER_BOARD = 16;

// Bit of the AIS-reason word (and of the PM defect word) while the port is disabled.
constexpr uint32_t E1T1_AIS_PORT_DISABLED = 0x00800000u;

// The port record: the reasons for sending AIS towards the LIU, kept by the port group's
// notifications, the PM engine's signal record, and whether the latch read last failed.
struct e1_t1_port_user_data {
    std::atomic<uint32_t> ais{0};
    PM_SDH_Engine_Signal sgl;
    // The radio's dynamic-allocation latch of the port failed to read at the last second.
    std::atomic<bool> latch_unread{false};
};

// The port group record: its mutex serialises the select-then-read of the ports'
// code-violation counters, which share one register window.
struct port_group_user_data {
    std::mutex cv_lock;
    uint32_t tdm_type = 0;
    uint32_t ports = 0;
};

// The port group's record once its Init has run, else none.
port_group_user_data *PORT_GROUP_user_data(ENTITY_ID port_group);

int E1T1_PORT_create_entity();
// Port n under the port group: the id, or -1 (logged).
int E1T1_PORT_create_instance(ENTITY_ID port_group, int n);

// The TDM type of the unit ("platform/inventory/type-of-tdm-interfaces"); -1 when unread.
int PDH_tdm_type(uint32_t *type);
