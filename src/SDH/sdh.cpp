// The SDH container entity.
#include "SDH/SDH.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <atomic>

namespace {

// Registers the "sdh" entity type without parameters and creates its instance under a parent; init
// just records the instance id, and compute does nothing.
std::atomic<ENTITY_ID> sdh_id{0};

int SDH_init(ENTITY_ID id)
{
    sdh_id = id;
    return OK;
}

int SDH_compute(ENTITY_ID) { return OK; }

}  // namespace

int SDH_create_entity() { return MK_CreateType({"sdh", "SDH interface", SDH_init, nullptr, SDH_compute, nullptr}, {}); }

int SDH_create_instance(ENTITY_ID parent) { return DM_CreateInstance("sdh", parent, 0); }
