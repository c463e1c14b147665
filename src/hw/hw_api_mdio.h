// The MDIO window of the "aux" block, through which the management Ethernet switch (one
// bus) and the PHYs (the second bus) are configured, and the operations built on it.
// HW_MDIO_READ_WRITE_LOCK is held for each whole read or write, from every thread; a
// sequence of several (the MAC-learning flush) is not atomic as a whole.
#pragma once

#include <cstdint>
#include <pthread.h>

// MDIO ids: 2 the PHYs' bus, any other the switch's.
#define HW_API_MDIO_SWITCH_ID 1
#define HW_API_MDIO_PHY_ID 2

extern pthread_mutex_t HW_MDIO_READ_WRITE_LOCK;

// One 16-bit register of a device on the bus; -1 on any failure (the window still busy
// after 100 reads among them).
int HW_API_mdio_WriteTo16BitReg(int id, int device, int reg, uint16_t value);
int HW_API_mdio_ReadFrom16BitReg(int id, int device, int reg, uint16_t *value);

// Flushes the MAC addresses the management switch has learnt; -1 when the switch stays busy.
int HW_API_mdio_FlushSwitchMacLearning();
// Class-A setting and software reset of a PHY on the second bus.
int HW_API_init_phy(int phy);
// Waits for the links toward the daughter board to come up: the switch's mezzanine port,
// the PHY and the switch's CPU port, up to 5000 reads 1 ms apart each. -1 when the reads of
// one fail; a link that stays down is logged and the next is checked.
int HW_API_check_switch_db_link_status(int phy);
