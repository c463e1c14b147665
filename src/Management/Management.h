// The management branch as far as start-up needs it: "/management", its services node
// "mng-services" (parent of the engine's own service instances) and the time service with
// its NTP child. Creators return 0/-1; instance creators the new id or -1.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int MANAGEMENT_create_entity();
int MANAGEMENT_create_instance(ENTITY_ID parent);
int MNG_SERVICES_create_entity();
int MNG_SERVICES_create_instance(ENTITY_ID parent);
int TIME_SERVICE_create_entity();
int TIME_SERVICE_create_instance(ENTITY_ID parent);
int NTP_create_entity();
int NTP_create_instance(ENTITY_ID parent);
