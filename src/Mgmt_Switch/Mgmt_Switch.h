// The management Ethernet switch ("platform/mgmt-switch"): the chip that joins the CPU to
// the four management ports, the mate unit, the STM-1 mezzanine and its debug port, reached
// through the MDIO window. All operations give 0, or -1 (or a nonzero OR of MDIO results)
// on failure; none takes the engine's lock or calls back into the engine while it holds
// the MDIO lock.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type with its commands; the first failure is returned.
int MGMT_SWITCH_create_entity();
// Instance 0 under parent ("/platform"), kept for the module: its id, or -1.
int MGMT_SWITCH_create_instance(ENTITY_ID parent);

// The port start-up sequence (PHYs, mate port or its deferral, CPU and mezzanine ports,
// VLAN 10 and port maps, management ports closed); refresh nonzero then re-evaluates the
// port state from the board's slot, role and protection.
int MGMT_SWITCH_InitAllPorts(int refresh);
// Re-evaluates the port state with this protection mode (0 active, 1 standby): the
// protection module's set path of its mode.
int MGMT_SWITCH_handleProtectionSwitch(ENTITY_ID id, const uint32_t *mode);
// Fast port switch on a protection switch-over: the mode is kept; mode 0 opens the
// management ports and 1 closes them, unless the unit is under 2+2 protection or in an
// extension slot. -1 for another mode.
int MGMT_SWITCH_ProtectionSwitch_ISR(int mode);
// Mirrors the CPU and mezzanine ports to the mezzanine's debug port (activation 1), or
// stops mirroring (any other value).
int MGMT_SWITCH_PortMirroringDaughterboard(int activation);
