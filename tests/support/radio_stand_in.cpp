/*
 * Builds the radio instance first because the RFU instance needs its id as parent; the first
 * failing step ends the build.
 */
#include "support/radio_stand_in.h"

#include "RFU/RFU.h"
#include "engine/vrex.h"

int radio_stand_in_build(uint32_t)
{
    if (DM_CreateEntity("radio", "radio interface (stand-in)", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    int radio = DM_CreateInstance("radio", DM_ROOT_ID, 0);
    if (radio <= 0 || RFU_create_entity() != 0)
        return -1;
    return RFU_create_instance(ENTITY_ID(radio)) > 0 ? 0 : -1;
}
