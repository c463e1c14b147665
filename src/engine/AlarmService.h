// The alarm service: the alarm server of the data model, which receives every alarm change
// and event and passes it on to the event service. 0/-1 results.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Installs the event service and the alarm service under the parent (once, by the tree
// builder); -1 with the check line "err == ERROR".
int SM_Init(ENTITY_ID parent, int inputs, int outputs);
