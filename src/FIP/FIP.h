// The floating management addresses of a protected pair: "floating-ip-address" keeps the
// pair's external management address on eth1:1 of the active unit (with gratuitous ARP and
// a lock against flapping), "internal-floating-ip-address" the pair's shelf-internal address
// on eth0:1. Both instances sit under "/management/networking".
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Entity types and their one instance each (tree builder). 0 / -1, the instance's id or -1.
int FLOATING_IP_create_entity();
int FLOATING_IP_create_instance(ENTITY_ID parent);
int INTERNAL_FLOATING_IP_create_entity();
int INTERNAL_FLOATING_IP_create_instance(ENTITY_ID parent);

// Moves the floating address onto this unit (activate 1) or off it (0): eth1:1 with its
// route and two gratuitous ARPs, or the route and the alias removed. 0 also for address 0
// or while the instance initialises; -1 when the alias or an ARP failed (logged).
int FIP_HandleFIPChange(int activate, uint32_t address);

// The internal floating address of a slot's pair: 192.0.2.100 + (slot + 1) / 2. 0, or -1
// without an output.
int InternalFIP_GetSlotFIP(int slot, uint32_t *address);
// Puts eth0:1 up with the address (two gratuitous ARPs) or takes it down. 0 or -1.
int InternalFIP_HandleFIPChange(int activate, uint32_t address);
