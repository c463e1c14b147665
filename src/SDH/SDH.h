// The SDH container "/interfaces/sdh": the parent of the STM-1 interface, with no
// parameters of its own.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type (tree builder) and its instance under the interfaces node: 0/-1, and the
// instance id or -1.
int SDH_create_entity();
int SDH_create_instance(ENTITY_ID parent);
