// Entity types of the management branch. Each is one instance 0 under its parent.
#include "Management/Management.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

namespace {

// Containers only: no callbacks and no rows of their own.
int create_type(const char *name, const char *info)
{
    return MK_CreateType({name, info, nullptr, nullptr, nullptr, nullptr}, {});
}

}  // namespace

int MANAGEMENT_create_entity() { return create_type("management", "Management"); }
int MANAGEMENT_create_instance(ENTITY_ID parent) { return DM_CreateInstance("management", parent, 0); }
int MNG_SERVICES_create_entity() { return create_type("mng-services", "Management services"); }
int MNG_SERVICES_create_instance(ENTITY_ID parent) { return DM_CreateInstance("mng-services", parent, 0); }
int TIME_SERVICE_create_entity() { return create_type("time-service", "Time service"); }
int TIME_SERVICE_create_instance(ENTITY_ID parent) { return DM_CreateInstance("time-service", parent, 0); }
int NTP_create_entity() { return create_type("ntp", "NTP management"); }
int NTP_create_instance(ENTITY_ID parent) { return DM_CreateInstance("ntp", parent, 0); }
