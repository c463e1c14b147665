// Keyed hash table: keys are (optional text, 32-bit number), values are one word the
// caller owns (a number or a pointer). Equal keys may coexist (lookups find the oldest);
// every walk follows insertion order. No locking: a shared table is guarded by the
// caller's own mutex around every call and walk.
#pragma once

#include <cstdint>

#include "util/llist.h"

#define ISPOWER2(x) ((x) != 0 && ((x) & ((x) - 1)) == 0)

struct DB_ENTRY;

struct DB {
    LL entries;    // insertion order
    LL *buckets;   // `size` lists, allocated with the header
    uint32_t size;  // a power of two
    uint32_t count;
};

typedef DB_ENTRY *DB_CURSOR;
typedef int (*DB_FUNC)(uintptr_t value, void *arg);

// The sdbm hash of the key text's bytes, then the number's four bytes MSB first.
uint32_t DB_Hash(const char *key, uint32_t num);

// nullptr (and a check line) when size is not a power of two or memory is short.
DB *DB_Create(uint32_t size);
// Calls fn (when given) on each value in insertion order, so the caller can free what
// values point to, then frees the table.
void DB_Destroy(DB *db, DB_FUNC fn, void *arg);
int DB_Add(DB *db, const char *key, uint32_t num, uintptr_t value);  // -1: out of memory
// 0 found (value stored when `value` is given), -1 not found.
int DB_Find(const DB *db, const char *key, uint32_t num, uintptr_t *value);
// Linear search by value; the key text is copied into key_out when given (it must hold
// the longest key text of the table and its zero).
int DB_FindVal(const DB *db, char *key_out, uint32_t *num_out, uintptr_t value);
int DB_Delete(DB *db, const char *key, uint32_t num);  // the value is left to the caller
// Walk: 1 an entry, 0 the end (cursor none), -1 no table. key_out as for DB_FindVal; an
// entry without key text gives "". A cursor is valid while its entry is not deleted.
int DB_First(const DB *db, DB_CURSOR *cursor, uintptr_t *value, char *key_out);
int DB_Next(DB_CURSOR *cursor, uintptr_t *value, char *key_out);
int DB_Get(DB_CURSOR cursor, uintptr_t *value, char *key_out);
// Calls fn on each value in insertion order until it returns nonzero (that result is
// returned); fn may delete the entry it is given.
int DB_Iterator(DB *db, DB_FUNC fn, void *arg);
uint32_t DB_GetCount(const DB *db);

// Typed lookup for tables whose values are pointers.
template <class T>
inline int DB_FindPtr(const DB *db, const char *key, uint32_t num, T **out)
{
    uintptr_t v = 0;
    int rc = DB_Find(db, key, num, &v);
    if (rc == 0 && out != nullptr)
        *out = reinterpret_cast<T *>(v);
    return rc;
}
