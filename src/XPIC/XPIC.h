// XPIC between the two units of a slot pair: the entity "/radio/xpic" (master in the odd
// slot, slave in the even one) and the checks the radio-script module makes before it
// offers an XPIC script.
#pragma once

#include <cstdint>

#include "Inventory/Inventory.h"

typedef uint32_t ENTITY_ID;

int XPIC_create_entity();
int XPIC_create_instance(ENTITY_ID parent);

// Local and mate reads of a full path (the mate through remote unit 7, 1000 ms); 0 or -1.
int XPIC_GetLocalInt(const char *path, uint32_t *value, uint32_t flags);
int XPIC_GetMateInt(const char *path, uint32_t *value, uint32_t flags);

// *supported = 1 when the board (read through getter) can run XPIC and its hw-mode is "xc".
// A null getter gives 0 and success; a failed read -1.
int XPIC_IsIduXpicSupport(INVENTORY_INT_GETTER getter, INSTANCE_INF inf, uint32_t *supported);
// *not_valid = 1 when "protection-admin" (read through getter) is "1+1-hsb". A null getter
// gives 0 and success; a failed read -1.
int XPIC_IsValidUserConfiguration(INVENTORY_INT_GETTER getter, INSTANCE_INF inf, uint32_t *not_valid);
