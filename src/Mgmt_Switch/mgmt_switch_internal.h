// What the management switch's files share: the chip's devices and registers, the logged
// register accesses and the port operations the commands also run.
#pragma once

#include "Mgmt_Switch/Mgmt_Switch.h"

#include <cstdint>

// Devices of the switch chip on the MDIO bus (all on the switch's bus).
constexpr int MS_MATE_PHY = 0x00;
constexpr int MS_FIRST_PHY = 0x01, MS_LAST_PHY = 0x07;  // PHYs of switch ports 1..7
constexpr int MS_MATE_PORT = 0x10;
constexpr int MS_FIRST_MANAGED_PORT = 0x11, MS_LAST_MANAGED_PORT = 0x14;
constexpr int MS_DEBUG_PORT = 0x15, MS_MEZZANINE_PORT = 0x16, MS_CPU_PORT = 0x1A, MS_GLOBAL_1 = 0x1B;

// Port registers.
constexpr int MS_PORT_STATUS = 0, MS_PORT_CONTROL = 4, MS_PORT_VLAN_MAP = 6, MS_PORT_CONTROL_2 = 8;
constexpr uint16_t MS_PORT_STATE = 0x0003, MS_PORT_OPEN = 0x007F, MS_LINK_UP = 0x0800;

// Trace masks of the instance's entity-debug.
constexpr uint32_t MS_INIT_DEBUG = 0x40000000, MS_NOTIFICATIONS_DEBUG = 0x80000000, MS_COMPUTE_DEBUG = 0x20000000,
                   MS_COMMANDS_DEBUG = 0x08000000;

// The instance (0 until it was made).
ENTITY_ID MGMT_SWITCH_instance();

// The house line for a call that failed; -1.
int MGMT_SWITCH_unexpected(const char *call, int line);

// One register of a device; a failure is logged with the access it was. 0 or -1.
int MGMT_SWITCH_read(int dev, int reg, uint16_t *value);
int MGMT_SWITCH_write(int dev, int reg, uint16_t value);
// Read, (value AND keep) OR set, write.
int MGMT_SWITCH_update(int dev, int reg, uint16_t keep, uint16_t set);

// The mate PHY's set-up (power-down cleared, reset and auto-negotiation restart).
int MGMT_SWITCH_MatePhySetup();
// Open (disable 0) or close (1) the management ports 1..4, or the mate port.
int MGMT_SWITCH_EnDisManagementPorts(ENTITY_ID id, int disable);
int MGMT_SWITCH_EnDisMatePort(ENTITY_ID id, int disable);

// The engineering commands of the type.
int MGMT_SWITCH_create_CLI_commands();
