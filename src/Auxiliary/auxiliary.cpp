// The auxiliary container and the engineering order wire. The order wire's behaviour is the
// hardware's: the unit only shows that it is there.
#include "Auxiliary/Auxiliary.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

namespace {

const char *const AUXILIARY = "auxiliary";
const char *const EOW = "eow";

const char *const admin_names[] = {"enable", "disable"};
const DM_INT_DESC eow_admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};
const MK_PARAM eow_params[] = {
    MK_Int("admin", "Engineering order wire admin", PARAM_NON_PERSISTANCE, RO_LVL, &eow_admin_desc),
};

}  // namespace

int AUXILIARY_create_entity()
{
    return MK_CreateType({AUXILIARY, "Auxiliary", nullptr, nullptr, nullptr, nullptr}, {});
}

int AUXILIARY_create_instance(ENTITY_ID parent) { return DM_CreateInstance(AUXILIARY, parent, 0); }

int EOW_create_entity()
{
    if (MK_CreateType({EOW, "Engineering order wire", nullptr, nullptr, nullptr, nullptr}, {}) != OK)
        return ERROR;
    // The unit comes up without it rather than without the order wire.
    MK_CreateRows(EOW, {{eow_params}});
    return OK;
}

int EOW_create_instance(ENTITY_ID parent) { return DM_CreateInstance(EOW, parent, 0); }
