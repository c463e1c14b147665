// "platform/radio-diversity": two units of a shelf that protect each other in 1+1 hot standby
// combine their radio receivers; the FPGA selects the local or the mate radio's data (space
// or frequency diversity), switches automatically, and can be locked to one radio or told to
// revert to a primary one. The function runs ("operation-mode" on) only under 1+1
// protection with a diversity type configured; otherwise, and on the standby unit, all but
// the type is hidden. A unit outside a shelf switches it off and hides the entity.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define RADIO_UNIT_LOCAL 1
#define RADIO_UNIT_MATE 2

int RADIO_DIVERSITY_create_entity();                    // 0, or -1 at the first failing row
int RADIO_DIVERSITY_create_instance(ENTITY_ID parent);  // the new id, or -1
