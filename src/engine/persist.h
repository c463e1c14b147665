// Persistence of parameter values: the Berkeley DB store primitives every engine store
// uses (configuration store, list stores, PM history, logs) and the configuration service.
// One process-wide persistence mutex serialises every store operation; it is a leaf lock
// (never held across a call back into the engine).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The Berkeley DB handle (the library's own DB, a name the engine's keyed table also uses).
struct __db;
typedef struct __db PR_STORE;

// The configuration store's file (under the unit root).
#define CONFIG_DB_FILE "/var/db/vrexcfg.db"

// Opens (mode text: 'r' read-only, 'w' create when missing) a hash store without
// environment; a new file is created 0600. None (nullptr) on failure, logged.
PR_STORE *PR_Open(const char *file, const char *mode);
// As PR_Open, the store enciphered with AES under key.
PR_STORE *PR_OpenSecure(const char *file, const char *mode, const char *key);
// 0 when a file (of any kind) exists at path, else -1.
int PR_FileExists(const char *path);
// Closes the store when one is given; 0.
int PR_Close(PR_STORE *db);
// Reads key's value into buf (at most size bytes); the stored length, 0 when the key is
// absent, the read fails or the value does not fit; -1 without a store.
int PR_Read(PR_STORE *db, const char *key, int size, void *buf);
// Stores (or replaces) key's value; 0 or -1.
int PR_Write(PR_STORE *db, const char *key, const void *data, int len);
// Writes the store's cached pages to its file; 0 or -1.
int PR_Sync(PR_STORE *db);
// Salvages a damaged store in place (dump in salvage mode, load into a new file beside it,
// rename over it); 0 or -1 (the damaged file is left as it was).
int PR_Restore(const char *file);
// What a damaged store or log is renamed to, beside it.
#define DAMAGED_SUFFIX ".damaged"
// Moves a damaged store or log file aside to "<file>.damaged" (replacing an older one), so
// that a new one can start, and raises the configuration service's "store-damaged" event
// (once the service exists). No store of the file may be open. 0 or -1 (file left).
int PR_SetAside(const char *file);
// Checks an existing store before it is opened (key: that of an enciphered store, or none)
// and sets it aside when it is damaged: 0 sound or absent, 1 set aside, -1 not moved.
int PR_CheckStore(const char *file, const char *key);
// Queues the "store-damaged" event for file (PR_SetAside does this).
void sPR_TellDamaged(const char *file);
// 0 when the file exists, else -1; takes no mutex.
int PR_FileExist(const char *file);
// Checks that file is a readable store (structure verified); 0 or -1.
int PR_Verify(const char *file);

// The configuration store: the handle (none until sDM_InitPersist opened it).
PR_STORE *PR_GetConfigDB();
// Opens the configuration store at start: a store that fails verification is salvaged
// first. 0 or -1 (no store then).
int sPR_OpenConfigDB();
// Closes the configuration store (sync first); 0.
int sPR_CloseConfigDB();
// The last step of a stop, just before the process ends: every open store is synced and no
// write starts after it (the stores' lock stays held), so a module's write that came after
// the stop's flush is neither left half done nor undone by the next start. Never returns
// the lock: call it only right before _exit.
void sPR_SyncForExit();
// Replaces the configuration store by file: the file is verified, renamed over the store
// and opened; on any failure the old store stays in use. 0 or -1.
int sPR_ReplaceDB(const char *file);
// Empties the configuration store and syncs it; 0 or -1.
int DM_RemoveDB();

// The configuration service instance, -1 before DM_PersistInstall made it.
int PR_GetServiceId();
// Start step: opens the configuration store and makes the "cfg-service" type; -1 leaves
// both absent (start-up goes on, nothing is loaded or written).
int sDM_InitPersist();
// Makes and initialises the service instance under parent; 0 or -1.
int DM_PersistInstall(ENTITY_ID parent);
// Waits until every write queued before the call is stored and synced; -1 on a notify
// thread (it would wait behind itself). Releases the global lock while waiting.
int PR_Flush();
int PR_RequestFlush();  // queues a sync and returns at once
// Queues the replacement of the store by file_name (done by the service).
int PR_ReplaceDB(const char *file_name);
// Loads the stored values of the instance's persistent parameters (global lock held).
int DM_EntityLoad(ENTITY_ID id);
int DM_EntityLoadBranch(ENTITY_ID id);
// "path = value" for every persistent and configuration parameter of the tree; 0 or -1.
int DM_CreateReport(const char *file);

// The key text of enciphered stores; replaced by the security log service at start.
const char *DM_GetListKey();
int DM_SetListKey(const char *key);
