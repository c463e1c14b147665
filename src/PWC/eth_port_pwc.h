// The card's Ethernet traffic port "/interfaces/pwc/eth-port-pwc": its configuration,
// mirrored into the card while it is enabled, its status, alarms and LED from the card, its 50
// counters, and what the tunnels and pseudowires ask of it. Results are 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define ETH_PORT_PWC_PATH "/interfaces/pwc/eth-port-pwc"

int ETH_PORT_PWC_create_entity();
// The instance under the pwc instance, or -1.
int ETH_PORT_PWC_create_instance(ENTITY_ID parent);

// The port's MAC address (the daughter board's), at most length bytes of it; -1 (logged)
// when the port or its address cannot be read.
int ETH_PORT_PWC_get_port_mac_addr(uint8_t *buffer, int length);
// The port's rate in kbit/s: the card's actual rate under auto-negotiation (1000000 while the
// card is not ready), else the configured one.
int ETH_PORT_PWC_get_port_rate_kbps(uint32_t *rate);
