// Id pools (instances, iteration sessions, transactions) and iteration sessions. Pools take
// no lock of their own: callers hold the global engine lock around every pool call.
#pragma once

#include <cstdint>

struct POOL;

// None when memory is short. The pool never allocates or frees the callers' records.
POOL *POOL_Create(int capacity);
void POOL_Destroy(POOL *pool);
// Ids are handed out first-in first-out: a released id comes back after every id released
// before it. 0 when none is free.
uint32_t POOL_GetId(POOL *pool, void *data);
uint32_t POOL_GetFixedId(POOL *pool, uint32_t id, void *data);  // that id, or 0 when in use
void *POOL_GetObj(POOL *pool, uint32_t id);  // none for a free or out-of-range id
int POOL_Release(POOL *pool, uint32_t id);   // -1 for an id out of range or already free
int POOL_FreeCount(POOL *pool);

POOL *sDM_GetObjPool();
POOL *sDM_GetSessionPool();
// Start steps: the object pool (5000 ids) and the session pool (300); -1 when memory is short.
int sDM_InitObjPool();
int sDM_InitSessionPool();

// The cursor of an iteration session: which walk, over whose table, and where it stands.
// The owner's serial tells whether the id still names the instance the walk started on.
enum DM_CURSOR_KIND {
    DM_CUR_CHILD = 1,
    DM_CUR_PARAM = 2,
    DM_CUR_DOTPARAM = 3,
    DM_CUR_COMMAND = 4,
};

struct PARAM_BASE;

struct DM_Cursor {
    int kind;
    uint32_t owner;       // instance id the walk runs over
    uint64_t serial;      // that instance's serial when the walk started
    uint64_t pos;         // walk position in the table (0: before the first entry)
    const PARAM_BASE *param;  // the parent descriptor of a sub-parameter walk
    uint32_t word;        // free for the walk's own use
    uint64_t client = 0;  // request-server connection that opened the walk (0: none)
};

// Takes a session for a copy of the cursor, under the global lock; 0 when the pool is
// exhausted.
uint32_t DM_GetSessionId(const DM_Cursor &cursor);
DM_Cursor *sDM_GetSession(uint32_t id);  // none when not in use
int sDM_FreeSession(uint32_t id);         // caller holds the lock
int DM_ClearSession(uint32_t id);         // -1 when the id is not in use
// Ends every walk a client connection left open, so closed connections cannot exhaust the
// pool; takes the global lock. The number of sessions released.
int sDM_ReleaseClientSessions(uint64_t client);
int sDM_ShowPools();  // prints the free counts of both pools to the calling client
