// User privileges, parameter levels and the fixed access table.
#pragma once

#include <cstdint>

#include "engine/vrex.h"

// User privilege of a thread: 0..3 from the user's group, 4 root and internal callers,
// 5 engine-internal clients.
#define VIEWER_USER_LVL 0
#define OPERATOR_USER_LVL 1
#define ADMIN_USER_LVL 2
#define TECH_USER_LVL 3

// Level of a parameter or command.
#define RO_LVL 0
#define ALL_RW_LVL 1
#define OPERATOR_LVL 2
#define ADMIN_LVL 3
#define TECH_LVL 4
#define INTERNAL_LVL 5

#define DM_ACCESS_READ 1
#define DM_ACCESS_WRITE 2

extern const uint32_t DM_AccessTable[4][5];
extern const char *const DM_GroupNames[4];  // "viewer", "operator", "admin", "tech"; gid 500 + index

// 1 when the thread's current privilege may read (write) at both levels, else 0.
int sDM_PrivilegeCanGet(int group_privilege, int level);
int sDM_PrivilegeCanSet(int group_privilege, int level);
const char *DM_PrivilegeName(int level);  // "RO" .. "INTERNAL"; "UNKNOWN" outside 0..5
int DM_GetPrivilegeLevel(uint32_t gid, int *privilege);  // never fails

// Levels of one parameter record (under the global lock); -1 when not found.
int DM_GetParamPrivilegeByName(ENTITY_ID id, const char *name, int *level);
int DM_SetParamPrivilegeByName(ENTITY_ID id, const char *name, int level);
int DM_SetParamGlobalPrivilege(ENTITY_ID id, const char *name, int level);
int sDM_SetGlobalPrivilege(struct DM_PARAM *param, int level);
