// List parameters (type 4): fixed-size records owned by one instance, ordered by a key,
// remembered in insertion order, reachable by key, by position in key order and by cursor,
// announced to subscribers with an operation code and persisted record by record.
// List functions (but DM_CreateListParam) never take the global lock around their work:
// each holds the list's own recursive mutex for its whole run, and takes the global lock
// inside it only to look the parameter up, check access and queue notifications, so the
// order is always list mutex, then global lock. Records are copied in and out (record size
// bytes); a key argument is a record whose key fields are filled in.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

// Key order of a list: below 0, 0 (same key) or above 0.
typedef int (*DM_LIST_COMPARE)(const void *a, const void *b);

#define LIST_FULL_REFUSE 0
#define LIST_FULL_DROP_OLDEST 1  // the first record in insertion order makes room
#define LIST_FULL_GROW 2         // any other value too: the maximum only sizes the index

// The module's descriptor, kept by pointer. No descriptor (or no compare): the whole record
// compared as unsigned bytes, and a full list refuses adds.
struct DM_LIST_DESC {
    DM_LIST_COMPARE compare;
    uint32_t full_policy;
    uint32_t reserved;  // not read by the engine
};

// Operation codes: the first word (DM_NotifySet.reserved) of a list's set notification.
#define LIST_OP_ADD 1      // data: the record as given
#define LIST_OP_DELETE 2   // data: the key given, or the stored record
#define LIST_OP_REPLACE 3  // data: the old record, then the new one
#define LIST_OP_ERASE 4    // no data

struct DM_LIST_CURSOR;

typedef int (*DM_LIST_RUN_FUNC)(void *rec, int position, void *arg);
typedef int (*DM_LIST_PART_FUNC)(void *rec, void *arg);
typedef int (*DM_LIST_PRINT_FUNC)(const char *text);  // -1 stops the show

// Creates the descriptor under the global lock; the record size and maximum are fixed here.
int DM_CreateListParam(const char *type_name, const char *name, const char *info, int rec_size,
                       int max_records, int privilege, uint32_t flags, const DM_LIST_DESC *desc);

// Changes. A duplicate key is refused ("cannot add to list %d/%s: item exist"); a full
// list refuses silently unless its policy says otherwise.
int DM_ListAdd(const char *path, const void *rec);
int DM_ListAddByName(ENTITY_ID id, const char *name, const void *rec);
int DM_ListAddNoNotify(const char *path, const void *rec);
// Adds rec unless a record with its key is listed: OK either way, the listed record left
// as it is (one key search, where a look-up and an add make two).
int DM_ListAddUnlisted(const char *path, const void *rec);
int DM_ListAddUnlistedByName(ENTITY_ID id, const char *name, const void *rec);
int DM_ListFindAndDelete(const char *path, const void *key);
int DM_ListFindAndDeleteByName(ENTITY_ID id, const char *name, const void *key);
int DM_ListDelete(const char *path, int position);
int DM_ListDeleteByName(ENTITY_ID id, const char *name, int position);
// Replaces the stored record whose key is old_rec's; fails when new_rec's key is another
// record's. The record keeps its id and place in insertion order.
int DM_ListReplace(const char *path, const void *old_rec, const void *new_rec);
int DM_ListReplaceByName(ENTITY_ID id, const char *name, const void *old_rec, const void *new_rec);
int DM_ListErase(const char *path);
int DM_ListEraseByName(ENTITY_ID id, const char *name);
int DM_ListEraseNoNotify(const char *path);

// Lookups. rec may be none for DM_ListFindAndGet.
int DM_ListFindAndGet(const char *path, const void *key, void *rec);
int DM_ListFindAndGetByName(ENTITY_ID id, const char *name, const void *key, void *rec);
int DM_ListFind(const char *path, const void *key, int *position);
int DM_ListFindByName(ENTITY_ID id, const char *name, const void *key, int *position);
// The record after key's in key order, or the first without a key; -1 when there is none.
int DM_ListFindNext(const char *path, const void *key, void *rec);
int DM_ListFindNextByName(ENTITY_ID id, const char *name, const void *key, void *rec);
int DM_ListGet(const char *path, int position, void *rec);
int DM_ListGetByName(ENTITY_ID id, const char *name, int position, void *rec);
int DM_ListGetNumberOfItems(const char *path, int *count);
int DM_ListGetNumberOfItemsByName(ENTITY_ID id, const char *name, int *count);

// Cursors: 1 with a record, 0 at the end (the cursor is then closed), -1 on failure. A
// cursor stays usable while other threads change the list: it never returns a deleted
// record and goes on with the record after one deleted under it. A caller that stops
// before the end closes it; it must not outlive the list's instance.
int DM_ListFirst(const char *path, void *rec, DM_LIST_CURSOR **cursor);
int DM_ListFirstByName(ENTITY_ID id, const char *name, void *rec, DM_LIST_CURSOR **cursor);
int DM_ListNext(DM_LIST_CURSOR *cursor, void *rec);
// Deletes the record the cursor returned last (no notification); 0 also when there is none.
int DM_ListDeleteCurrent(DM_LIST_CURSOR *cursor);
int DM_ListCursorClose(DM_LIST_CURSOR *cursor);

// Runs: callbacks run with the list mutex held, the global lock released and privilege 4;
// a callback result of -1 stops the run. Records equal under `compare` are visited once.
int DM_ListRun(const char *path, DM_LIST_COMPARE compare, DM_LIST_RUN_FUNC fn, void *arg);
// From the first record at or after `from` up to, not including, the first at or after `to`.
int DM_ListRunPartly(const char *path, const void *from, const void *to, DM_LIST_PART_FUNC fn,
                     void *arg);
int DM_ListRunPartlyByName(ENTITY_ID id, const char *name, const void *from, const void *to,
                           DM_LIST_PART_FUNC fn, void *arg);
int DM_ListShowByName(ENTITY_ID id, const char *name, DM_LIST_COMPARE compare,
                      DM_LIST_PRINT_FUNC print, int text_len);

// Set operations, with notification on the destination. Or: adds the source records whose
// key the destination lacks; And: deletes the destination records whose key the source
// lacks; Sync: both, and replaces destination records whose bytes differ.
int DM_ListSyncOr(const char *src, const char *dst);
int DM_ListSyncOrByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name);
int DM_ListSyncAnd(const char *src, const char *dst);
int DM_ListSyncAndByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name);
int DM_ListSync(const char *src, const char *dst);
int DM_ListSyncByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name);

// The list's viewer on one record; -1 without a viewer.
int DM_ListItemConvert(const char *path, int dir, void *rec, int len, char *text);

// Whole-list files: the record chain in a Berkeley DB hash file (file names go through the
// unit root). A save writes only the records changed since the list's last write of any
// kind, so a list is always saved to the same file; after a failed save every record is
// marked changed again, so the next save rewrites the whole chain even when the caller
// removed the file. A load adds the file's records to those already in the list. The
// secure forms encipher the file with AES under the caller's password.
int DM_ListSave(const char *path, const char *file);
int DM_ListLoad(const char *path, const char *file);
int DM_ListSaveSecure(const char *path, const char *file, const char *password);
int DM_ListLoadSecure(const char *path, const char *file, const char *password);

// The persisted store operations of the type (store: a Berkeley DB handle). Only index 0
// is stored; 0 or -1.
int sDM_ListWrite(void *store, DM_PARAM *param, int index, int len, const void *data);
int sDM_ListRead(void *store, DM_PARAM *param, int index);
