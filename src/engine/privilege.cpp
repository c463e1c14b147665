// User privileges, parameter levels and the fixed access table.
#include "engine/tree_internal.h"

// Decides whether the current user privilege may read or write at given levels, and gets or sets
// the levels stored in a parameter record. The table is indexed by user privilege and then by
// level and holds access bits: 1 is read, 3 is read and write. The calls that take a parameter
// name look the record up under the global lock.
const uint32_t DM_AccessTable[4][5] = {
    {1, 3, 1, 0, 0},  // viewer
    {1, 3, 3, 1, 0},  // operator
    {1, 3, 3, 3, 0},  // admin
    {1, 3, 3, 3, 3},  // tech
};

const char *const DM_GroupNames[4] = {"viewer", "operator", "admin", "tech"};

namespace {

int privilege_can(int group_privilege, int level, uint32_t bit)
{
    int privilege = DM_GetCurrentPrivilege();
    if (privilege > 3)
        return 1;
    if (privilege < 0 || group_privilege < 0 || level < 0 || group_privilege > 4 || level > 4)
        return 0;
    const uint32_t *row = DM_AccessTable[privilege];
    // Both levels must grant the bit. An operator (1) writing at group level 1 and level 2 finds 3
    // and 3 and passes; at level 3 it finds 1, which lacks the write bit 2, and is refused.
    return (row[group_privilege] & bit) && (row[level] & bit) ? 1 : 0;
}

}  // namespace

int sDM_PrivilegeCanGet(int group_privilege, int level)
{
    return privilege_can(group_privilege, level, DM_ACCESS_READ);
}

int sDM_PrivilegeCanSet(int group_privilege, int level)
{
    return privilege_can(group_privilege, level, DM_ACCESS_WRITE);
}

const char *DM_PrivilegeName(int level)
{
    static const char *const names[] = {"RO", "ALL_RW", "OPERATOR", "ADMIN", "TECH", "INTERNAL"};
    return level >= 0 && level <= MAX_PRIVILEGE ? names[level] : "UNKNOWN";
}

int DM_GetPrivilegeLevel(uint32_t gid, int *privilege)
{
    int p;
    if (gid == 0) {
        p = 4;
    } else {
        // Signed 64-bit arithmetic lets a gid below 500 go negative instead of wrapping: 100 gives
        // -400 and then 0, while 502 gives 2.
        int64_t d = int64_t(gid) - 500;
        p = d < 0 ? 0 : d > 4 ? 4 : int(d);
    }
    if (privilege != nullptr)
        *privilege = p;
    return 0;
}

int DM_GetParamPrivilegeByName(ENTITY_ID id, const char *name, int *level)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    if (level != nullptr)
        *level = param->privilege;
    return 0;
}

int DM_SetParamPrivilegeByName(ENTITY_ID id, const char *name, int privilege)
{
    DM_LOCK_SCOPE();
    DM_CHECK((privilege < 0) || (privilege> MAX_PRIVILEGE), -1);
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    param->privilege = privilege;
    return 0;
}

int sDM_SetGlobalPrivilege(DM_PARAM *param, int level)
{
    DM_CHECK(param == NULL, -1);
    param->group_privilege = level;
    return 0;
}

int DM_SetParamGlobalPrivilege(ENTITY_ID id, const char *name, int level)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    return sDM_SetGlobalPrivilege(param, level);
}
