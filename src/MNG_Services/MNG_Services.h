// The management containers: "/management" and its services node "mng-services" (parent
// of the engine's service instances, the time service, RADIUS and users), with the ping and
// telnet commands that the user's shell runs. Creators return 0/-1; instance creators the
// new id or -1.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int MANAGEMENT_create_entity();
int MANAGEMENT_create_instance(ENTITY_ID parent);
int MNG_SERVICES_create_entity();
int MNG_SERVICES_create_instance(ENTITY_ID parent);
// Asks the user's shell to run argv[0] with the arguments; the result of CMD_CliExec.
int MNG_SERVICES_utility_cmd(ENTITY_ID id, int argc, char **argv);
