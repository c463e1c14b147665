// The built-in-test container under "/diagnostics": it has nothing of its own to show, so it
// stays inhibited from its Init on.
#include "Diagnostics/Diagnostics.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

namespace {

const char *const BUILT_IN_TEST = "built-in-test";

int BUILT_IN_TEST_init(ENTITY_ID id) { return DM_EntityInhibit(id); }

}  // namespace

int BUILT_IN_TEST_create_entity()
{
    return MK_CreateType({BUILT_IN_TEST, "Buit-in test", BUILT_IN_TEST_init, nullptr, nullptr, nullptr}, {});
}

int BUILT_IN_TEST_create_instance(ENTITY_ID parent) { return DM_CreateInstance(BUILT_IN_TEST, parent, 0); }
