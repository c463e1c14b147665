// What the Ethernet port files share: the entity name, the per-port record and the group
// creators of the port's parameters.
#pragma once

#include "Bridge/bridge_internal.h"

#include <cstdint>

inline constexpr const char *ETH_PORT = "eth-port";

// The port's user data, made by its Init and freed by its Terminate. A LAG port's record
// begins with the same four fields and keeps its STP-role event data at the same place.
struct ETH_PORT_USER_DATA {
    char name[8];
    uint32_t traffic;
    uint32_t lag;
    uint32_t refresh;
    uint8_t pm[88];
    uint32_t previous_loc;
    uint8_t stp_role_event[72];
};

int ETH_PORT_create_params();
int ETH_PORT_create_common_params(const char *type_name);
int ETH_PORT_create_port_params();
int ETH_PORT_create_port_mirroring_params();
