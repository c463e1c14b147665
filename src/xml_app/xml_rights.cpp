// The session-rights checks.
#include "xml_app/xml_rights.h"

#include "engine/entity_life.h"

namespace {

// Runs a check at the session's privilege: DM_RestorePrivilege yields the level in force, which is
// set again before returning. The three public checks share it; a null name answers 0 without
// touching the privilege.
template <class F> int as_session(F &&check)
{
    int old = DM_RestorePrivilege();
    int result = check();
    DM_SetPrivilege(old);
    return result;
}

}  // namespace

int XML_IsBranchEmpty(ENTITY_ID id)
{
    return as_session([&] { return DM_IsBranchEmpty(id) != 0 ? 1 : 0; });
}

int XML_CanGet(ENTITY_ID id, const char *name)
{
    return name != nullptr ? as_session([&] { return DM_CanGet(id, name) == 1 ? 1 : 0; }) : 0;
}

int XML_CanSet(ENTITY_ID id, const char *name)
{
    return name != nullptr ? as_session([&] { return DM_CanSet(id, name) == 1 ? 1 : 0; }) : 0;
}
