// The PDH side of the TDM interfaces: the container "/interfaces/pdh", the E1/T1 port group
// "/interfaces/pdh/port-group" and its line ports "e1t1-port"[1..N] (N the unit's physical
// ports, "/platform/max-physical-ports"; ports 17..32 on the E1/T1 daughter board), with
// their supervision, LEDs and line PM. Results are 0/-1 unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

constexpr int PORT_GROUP_MAX_PORTS = 32;

// The container (no callbacks, parameters or commands) and its instance under parent: the
// id, or -1.
int PDH_create_entity();
int PDH_create_instance(ENTITY_ID parent);

// The port group's type with the "e1t1-port" type; -1 at the first failure (logged). Its
// instance under parent (the "pdh" container) with ports 1..N: the id, or -1 when it cannot
// be made or the unit's TDM type is neither E1 nor T1 (the instance then has no ports).
int PORT_GROUP_create_entity();
int PORT_GROUP_create_instance(ENTITY_ID parent);

// The instance id of E1/T1 port index + 1 (index 0..31); 0 when that port was not made or
// the index is outside 0..31.
ENTITY_ID PORT_GROUP_get_port_instance(int index);
// 1 with *index the port's 0-based index when id is one of the ports, else 0 with *index 0.
int PORT_GROUP_get_port_index(ENTITY_ID id, int *index);
