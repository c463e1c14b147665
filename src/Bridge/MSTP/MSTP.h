// What other modules ask of the MSTP entity "mstp": its type and its instance under the
// bridge.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The type with its parameters and commands; its instance under parent, its id or -1.
int MSTP_create_entity();
int MSTP_create_instance(ENTITY_ID parent);
