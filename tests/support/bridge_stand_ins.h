// The bridge in an engine of its own: the neighbours it reads as plain stand-in entities (the
// mate unit's protection admin and mode, the networking settings), then "/interfaces/ethernet"
// and the bridge with its ports. The build step of DM_Init, for tests and benchmarks.
#pragma once

#include <cstdint>

struct BridgeStandIns {
    uint32_t protection_admin = 3;  // protection disabled
    uint32_t management_type = 0;
    uint32_t management_vlan = 0;
    uint32_t management_ports = 3;  // management ports as out of band takes them
};

// 0 once the bridge instance is made, else -1. The values are read once, at the first call.
int bridge_stand_in_tree(const BridgeStandIns &values);
