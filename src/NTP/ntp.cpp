#include "NTP/NTP.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

int NTP_create_entity() { return MK_CreateType({"ntp", "NTP management", nullptr, nullptr, nullptr, nullptr}, {}); }
int NTP_create_instance(ENTITY_ID parent) { return DM_CreateInstance("ntp", parent, 0); }
