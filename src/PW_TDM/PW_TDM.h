// "/interfaces/pw-tdm": the unit-level settings of the pseudowire card's 16 TDM ports (AIS
// detection, the pseudowire line and reference clocks, a port loop for debugging), and the
// unit's answers about an IEEE 1588 clock. Results are 0/-1 unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int PW_TDM_create_entity();
// Instance 0 under parent (the interfaces instance): its id, or -1. It is made on every
// board and inhibits itself at Init where the daughter board is not the pseudowire card.
int PW_TDM_create_instance(ENTITY_ID parent);

// This unit runs no 1588 clock: *state 0 (disabled) and *vlan_id 0; both always 0.
int CLOCK_1588_is_enabled(uint32_t *state);
int CLOCK_1588_get_vlan_id(uint32_t *vlan_id);
