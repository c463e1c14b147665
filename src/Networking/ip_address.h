// The fixed addresses of management networking that other modules compute without its
// instance: the internal shelf address of a slot and the two mate link-local addresses.
#pragma once

#include <cstdint>

// 192.0.2.<slot> as a 32-bit value (slot 1..6; other slots give the same form).
inline uint32_t IP_ADDRESS_GetSlotInternalIp(int slot) { return (192u << 24) | (0u << 16) | (2u << 8) | uint32_t(slot & 0xFF); }

// 169.254.0.4 for index 0, 169.254.0.3 for index 1.
inline uint32_t IP_ADDRESS_GetMateLinkLocalIp(int index) { return (169u << 24) | (254u << 16) | (index == 0 ? 4u : 3u); }
