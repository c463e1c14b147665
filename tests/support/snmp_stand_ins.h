// The entities the SNMP trap filter and the configuration files read, as plain stand-ins in
// an engine of the caller's: "/management/networking/ip-address" (10.0.0.2, no slot
// addresses), its floating address (none), the board's identity "/platform/idc-board"
// (stand-alone, slot 0) and "/management/mng-protocols/snmp" with the four trap managers'
// parameters, "admin" (enable), "status" (down) and the "heartbeat" event as the snmp module
// has them. There is no bridge.
#pragma once

#include <cstdint>

struct DM_ALARM_DESC;

// Called from the engine's tree builder. Every manager enabled on port 162 with this address
// and group filter, all severities, no heartbeat; the heartbeat event with the caller's
// descriptor (kept for the process's life; none: plain). The snmp instance's id, or -1.
int snmp_stand_in_tree(uint32_t manager_address, uint32_t group_filter, const DM_ALARM_DESC *heartbeat = nullptr);
