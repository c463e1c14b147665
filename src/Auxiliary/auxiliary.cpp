// The auxiliary container and the engineering order wire. The order wire's behaviour is the
// hardware's: the unit only shows that it is there.
#include "Auxiliary/Auxiliary.h"

#include "engine/vrex.h"

namespace {

const char *const AUXILIARY = "auxiliary";
const char *const EOW = "eow";

const char *const admin_names[] = {"enable", "disable"};
const DM_INT_DESC eow_admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};

}  // namespace

int AUXILIARY_create_entity()
{
    int err = DM_CreateEntity(AUXILIARY, "Auxiliary", nullptr, nullptr, nullptr, nullptr, nullptr);
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int AUXILIARY_create_instance(ENTITY_ID parent) { return DM_CreateInstance(AUXILIARY, parent, 0); }

int EOW_create_entity()
{
    int err = DM_CreateEntity(EOW, "Engineering order wire", nullptr, nullptr, nullptr, nullptr, nullptr);
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    // The unit comes up without it rather than without the order wire.
    if (DM_CreateIntParam(EOW, "admin", "Engineering order wire admin", 1, PARAM_NON_PERSISTANCE, RO_LVL,
                          &eow_admin_desc) != OK)
        DM_CHECK_LINE("err != OK");
    return OK;
}

int EOW_create_instance(ENTITY_ID parent) { return DM_CreateInstance(EOW, parent, 0); }
