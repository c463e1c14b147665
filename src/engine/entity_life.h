// The life cycle of an instance (Init, failure, ready, inhibition), the standard
// parameters every type made without a template carries, the engine's own viewers and the
// walkers over a sub-tree. Public operations take the global lock; 0/-1 results.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;
struct PARAM_BASE;

// Start step: installs the standard-parameter creator for DM_CreateEntity.
int sDM_InitEntityLife();
// The start-up set-self pass: every stored value through its type (hooks on a cold start).
int sDM_StartupSetSelf();
// The standard parameters on a type ("entity-ver" .. "entity-debug").
int sDM_CreateStdParams(const char *type_name);

// Runs the type's Init once per instance, the global lock released around it as around every
// callback; Init's result (0 when there is none or it ran before), -1 when the instance does
// not exist.
int DM_EntityInit(ENTITY_ID id);
int sDM_SetEntityState(ENTITY_ID id);  // "ready" after start-up; 0 when not set
int DM_EntityInhibit(ENTITY_ID id);
int DM_EntityUninhibit(ENTITY_ID id);
int sDM_IsEntityInhibit(ENTITY_ID id);  // 1 inhibited or no such instance, 0 not
int DM_UpdateVersion(ENTITY_ID id, uint32_t version, uint32_t *previous);
int set_entity_inhibit(ENTITY_ID id, int index, uint32_t value);
int debug_set(ENTITY_ID id, int index, uint32_t value);
int sDM_GetStatistics(ENTITY_ID id, int index, int len, void *buf);
int sDM_SetStatistics(ENTITY_ID id, int index, int len, const void *buf);

// Viewers (direction TO_STR value to text, TO_INT text to value).
int sDM_VersionViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int sDM_StatisticsViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int sDM_DebugViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int DM_ConvertIpAddr(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int DM_ConvertIp6Addr(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int DM_TimeViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// Walkers. Functions of DM_DoAll and its branches run with the global lock released and at
// privilege 4; DM_ClearCurIndex from within one ends the walk (-1).
typedef int (*DM_WALK_FUNC)(ENTITY_ID id);
typedef int (*DM_ENTITY_DOALL_FUNC)(ENTITY_ID id, void *arg);
typedef int (*DM_DOALL_FUNC)(ENTITY_ID id, const char *name, int count, void *arg);
typedef int (*DM_PARAMBASE_FUNC)(void *arg, const char *type_name, PARAM_BASE *desc);
typedef int (*DM_CMDBASE_FUNC)(const char *type_name, const char *name, PARAM_BASE *cmd, void *arg);
int DM_WalkTree(ENTITY_ID id, DM_WALK_FUNC fn);
int DM_EntityDoAll(ENTITY_ID id, DM_ENTITY_DOALL_FUNC fn, void *arg);
int DM_DoAll(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn);
int DM_DoAllBranch(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn);
int DM_DoAllCompleteBranch(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, DM_DOALL_FUNC fn);
int DM_ForEachParamBase(DM_PARAMBASE_FUNC fn, void *arg);
int DM_ForEachCommandBase(DM_CMDBASE_FUNC fn, void *arg);
int DM_EntityHidden(ENTITY_ID id);  // 1 hidden, 0 something to show
// 1 when the instance is inhibited or has nothing to show (no parameter or command), else 0.
int DM_IsBranchEmpty(ENTITY_ID id);
