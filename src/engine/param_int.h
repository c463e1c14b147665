// Integer parameters (type 0): one 32-bit value per index with an optional module
// descriptor (range, value names, hooks). Public functions take the global lock and release
// it completely around hooks, which run at privilege 4; results are 0/-1 with the DM error
// code beside them.
#pragma once

#include <cstdint>
#include <string>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

typedef int (*DM_INT_SET_HOOK)(ENTITY_ID id, int index, uint32_t value);
typedef int (*DM_INT_GET_HOOK)(ENTITY_ID id, int index, uint32_t *value);
typedef int (*DM_INT_TEST_HOOK)(ENTITY_ID id, int index, uint32_t value);

// Owned by the module and kept by pointer for the process's life. Signed bounds are written
// as their 32-bit pattern (uint32_t(-5)).
struct DM_INT_DESC {
    DM_INT_SET_HOOK set_hook;
    DM_INT_GET_HOOK get_hook;
    DM_INT_TEST_HOOK test_hook;
    uint32_t def;
    uint32_t low;   // enumeration: value of the first name; option set: 0 or 1
    uint32_t high;  // plain numbers only
    int32_t is_signed;
    int32_t text_tbl_size;
    const char *const *text_tbl;  // value names (enumeration) or bit names (PARAM_OPTIONS)
    int32_t def_tbl_size;
    const uint32_t *def_tbl;  // per-index defaults by position
};

int DM_CreateIntParam(const char *type_name, const char *name, const char *info, int instances,
                      uint32_t flags, int privilege, const DM_INT_DESC *desc);
int DM_IntGetByName(ENTITY_ID id, const char *name, int index, uint32_t *value, uint32_t flags);
int DM_IntSetByName(ENTITY_ID id, const char *name, int index, uint32_t value, uint32_t flags);
// Counter collection: adds counts[k] to index first + k, k < n, the sum wrapping at 32 bits,
// and sets each sum with flags as DM_IntSetByName does; a count of 0 leaves its index as it
// is. One lookup and one hold of the global lock serve the range, and no other set comes
// between an index's read (of its value in memory) and its set unless the parameter's hooks
// run. totals (or none) gets each index's value after the call. 0; or -1 at the first index
// that failed, *done (or none) holding how many indexes came before it.
int DM_IntAddByName(ENTITY_ID id, const char *name, int first, int n, const uint32_t *counts, uint32_t flags,
                    uint32_t *totals, int *done);
// The path forms offer the call to the remote-access hook first.
int DM_IntGet(const char *path, uint32_t *value, uint32_t flags);
int DM_IntSet(const char *path, uint32_t value, uint32_t flags);
// The value's text (the test hook consulted: a refused value gives -1 and "").
int DM_ConvertIntValToStr(const char *path, uint32_t value, int len, char *text);
int DM_ConvertIntValToStrByName(ENTITY_ID id, const char *name, int index, uint32_t value,
                                int len, char *text);
int DM_ConvertStrValToInt(const char *path, const char *text, uint32_t *value);
int DM_ConvertStrValToIntByName(ENTITY_ID id, const char *name, int index, const char *text,
                                uint32_t *value);
// Each out may be none; the path's index is ignored.
int DM_GetParamMinMax(const char *path, uint32_t *min, uint32_t *max, uint32_t *is_signed);
int DM_GetParamMinMaxByName(ENTITY_ID id, const char *name, uint32_t *min, uint32_t *max,
                            uint32_t *is_signed);
int DM_SetParamMinMax(const char *path, const uint32_t *min, const uint32_t *max);
int DM_SetParamMinMaxByName(ENTITY_ID id, const char *name, const uint32_t *min,
                            const uint32_t *max);
int DM_IsParamEnum(const char *path, uint32_t *is_enum);
int DM_IsParamEnumByName(ENTITY_ID id, const char *name, uint32_t *is_enum);

// Under the global lock.
int sDM_IntGetByPtr(DM_PARAM *param, int index, uint32_t *value, uint32_t flags);
int sDM_IntSetByPtr(DM_PARAM *param, int index, uint32_t value, uint32_t flags);
int sDM_ConvertIntToStr(DM_PARAM *param, char *text, uint32_t value, int len, int index,
                        int consult_test);
int sDM_ConvertStrToInt(DM_PARAM *param, const char *text, uint32_t *value, int len, int index);
int sDM_IntViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
// What an index of the parameter takes, as a user types it: "one of: a, b" for value names,
// "one or more of: ..." for an option set, "a value from x to y" otherwise; empty when
// nothing can be said. Under the global lock.
std::string sDM_IntValuesText(DM_PARAM *param, int index);
int sDM_OptionViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
// The persisted form of an integer: its 4 bytes most significant first.
int sDM_ReadParam(void *store, DM_PARAM *param, int index);
int sDM_WriteParam(void *store, DM_PARAM *param, int index, int len, const void *value);
// The key of an index in a store: the instance path without aliases, "/" and the name,
// "[index]" after it for any index but the first. 0 or -1.
int sDM_PersistKey(DM_PARAM *param, int index, char *key, int size);
// Writes the bytes as the index's stored value under its key, the global lock let go
// meanwhile. 0 or -1 (a check line).
int sDM_PersistWrite(void *store, DM_PARAM *param, int index, const void *bytes, int len);
// The parameter a read names; none, after the answer's log line, when there is no such one.
DM_PARAM *sDM_FindParamToRead(ENTITY_ID id, const char *name);
