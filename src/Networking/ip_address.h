// The management addresses ("/management/networking/ip-address"): the external address of
// eth1, the shelf-internal one of eth0, the slot aliases, the default route and the host
// name; and the fixed addresses other modules compute without the instance.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int IP_ADDRESS_create_entity();
int IP_ADDRESS_create_instance(ENTITY_ID parent);
// Removes the default route and adds it again (nothing without a gateway); 0 or -1.
int GATEWAY_reset(ENTITY_ID id);
// The interface's hardware address into out (6 bytes); 0 or -1.
int MANAGEMENT_get_local_hw_address(uint8_t *out, const char *ifname);

// 192.0.2.<slot> as a 32-bit value (slot 1..6; other slots give the same form).
inline uint32_t IP_ADDRESS_GetSlotInternalIp(int slot) { return (192u << 24) | (0u << 16) | (2u << 8) | uint32_t(slot & 0xFF); }

// 169.254.0.4 for index 0, 169.254.0.3 for index 1.
inline uint32_t IP_ADDRESS_GetMateLinkLocalIp(int index) { return (169u << 24) | (254u << 16) | (index == 0 ? 4u : 3u); }
