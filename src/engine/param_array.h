// Buffer parameters (type 1): a bounded byte array per index, a text (string viewer) or a
// module record. Public functions take the global lock and release it around hooks;
// 0/-1 with the DM error code beside them (18: value longer than the buffer).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

typedef int (*DM_BUF_SET_HOOK)(ENTITY_ID id, int index, int len, const void *data);
typedef int (*DM_BUF_GET_HOOK)(ENTITY_ID id, int index, int len, void *dst);
typedef int (*DM_BUF_TEST_HOOK)(ENTITY_ID id, int index, int len, const void *data);

// Owned by the module and kept by pointer for the process's life.
struct DM_BUFFER_DESC {
    int32_t size;  // longest value, terminating zero included for texts
    DM_BUF_SET_HOOK set_hook;
    DM_BUF_GET_HOOK get_hook;
    DM_BUF_TEST_HOOK test_hook;
    const void *def;  // bytes, or a zero-terminated text for a string buffer; or none
    int32_t def_tbl_size;
    const void *const *def_tbl;  // per-index defaults by position
};

int DM_CreateParam(const char *type_name, const char *name, const char *info, int instances,
                   uint32_t flags, int privilege, const DM_BUFFER_DESC *desc);
int DM_BufferSetByName(ENTITY_ID id, const char *name, int index, int len, const void *data,
                       uint32_t flags);
int DM_BufferSet(const char *path, int len, const void *data, uint32_t flags);
// DM_IntAddByName for 64-bit counters: 8-byte buffers holding the count as two 32-bit words
// in the process's byte order, the high one first (as the 64-bit counter viewers show it).
int DM_Counter64AddByName(ENTITY_ID id, const char *name, int first, int n, const uint64_t *counts, uint32_t flags,
                          uint64_t *totals, int *done);
// Holds the instance's entity lock across the get, so the instance outlives a get hook.
int DM_BufferGetByName(ENTITY_ID id, const char *name, int index, int len, void *dst,
                       uint32_t flags);
int DM_BufferGet(const char *path, int len, void *dst, uint32_t flags);
int DM_BufferSize(const char *path, int *len);
int DM_BufferSizeByName(ENTITY_ID id, const char *name, int index, int *len);
int DM_MaxBufferSize(const char *path, int *size);
int DM_MaxBufferSizeByName(ENTITY_ID id, const char *name, int *size);
int DM_BufferStringViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// Under the global lock.
int sDM_SetBufferParam(DM_PARAM *param, int index, int len, const void *data, uint32_t flags);
int sDM_GetBufferParam(DM_PARAM *param, int index, int len, void *dst, uint32_t flags);
int sDM_GetBufferSize(DM_PARAM *param, int index, int *len);
int sDM_ReadBufferParam(void *store, DM_PARAM *param, int index);
int sDM_WriteBufferParam(void *store, DM_PARAM *param, int index, int len, const void *data);
