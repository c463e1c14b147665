// What other modules ask of the MSTP entity "mstp": its type and its instance under the
// bridge.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The type with its parameters and commands; its instance under parent, its id or -1.
int MSTP_create_entity();
int MSTP_create_instance(ENTITY_ID parent);

// Whether the MSTP daemon answers that it has no MST instance of that number: a value of an
// instance that is not there is no fault to log. False when it has it or cannot be asked.
bool MSTP_instance_absent(int instance);
