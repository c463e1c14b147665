// What other modules ask of the global Ethernet settings "/interfaces/ethernet": the entity
// and its instance, and the gbe mute override. Functions return 0, or -1 with the failing
// call logged, unless their line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The bare "ethernet" container the bridge lives in (instance "/interfaces/ethernet") with
// its settings.
int ETHERNET_create_entity();
int ETHERNET_create_instance(ENTITY_ID parent);
// Sets "gbe-mute-override" to none (hook and notification); -1 when the set fails.
int ETHERNET_reset_gbe_mute_override();
int ETHERNET_get_actual_gbe_mute_override(uint32_t *value);
