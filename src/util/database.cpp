/*
 * Stores values under a text and number pair, with each entry linked into two lists at once: one
 * hash bucket for lookups and one table-wide list for ordered walks. Adding and deleting must
 * change both lists and the count together. Lookup, deletion and insertion choose the bucket from
 * the same hash, while walks and searches by value ignore the buckets.
 */
#include "util/database.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

struct DB_ENTRY {
    LLE link;         // in the entries list
    LLE bucket_link;  // in its bucket's list
    // Points into the entry's own allocation, so freeing the entry frees the text.
    char *key;        // the copy after the record, or none
    uint32_t num;
    // The full hash, kept so that a lookup can skip most text comparisons and a deletion can find
    // the bucket again.
    uint32_t hash;
    uintptr_t value;
};

namespace {

// Equals h * 65599 + c modulo 2^32, written with shifts.
inline uint32_t sdbm_step(uint32_t h, uint8_t c) { return c + (h << 6) + (h << 16) - h; }

// Passes null through, which lets the end of a list become the empty cursor.
DB_ENTRY *entry_of(LLE *e) { return e != nullptr ? LL_ENTRY(e, DB_ENTRY, link) : nullptr; }

void copy_key(const DB_ENTRY *e, char *key_out)
{
    if (key_out == nullptr)
        return;
    if (e->key != nullptr)
        std::strcpy(key_out, e->key);
    else
        key_out[0] = '\0';
}

DB_ENTRY *find_entry(const DB *db, const char *key, uint32_t num)
{
    uint32_t h = DB_Hash(key, num);
    // The mask replaces a modulo and works only because size is a power of two: with 16 buckets,
    // hash 0x1003F goes to bucket 15. Different hashes share a bucket, hence the full comparison
    // below.
    for (LLE *b = LL_First(&db->buckets[h & (db->size - 1)]); b != nullptr; b = LL_Next(b)) {
        DB_ENTRY *e = LL_ENTRY(b, DB_ENTRY, bucket_link);
        if (e->hash != h || e->num != num)
            continue;
        if (key == nullptr || (e->key != nullptr && std::strcmp(e->key, key) == 0))
            return e;
    }
    return nullptr;
}

}  // namespace

uint32_t DB_Hash(const char *key, uint32_t num)
{
    uint32_t h = 0;
    // Reading the text as unsigned char keeps bytes above 127 from being sign-extended, so the
    // hash does not depend on the platform's char type.
    if (key != nullptr)
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != 0; ++p)
            h = sdbm_step(h, *p);
    // All four bytes are mixed in, even zeros. Without text, number 1 hashes to 1 and number 256
    // to 65599.
    for (int shift = 24; shift >= 0; shift -= 8)
        h = sdbm_step(h, uint8_t(num >> shift));
    return h;
}

DB *DB_Create(uint32_t size)
{
    DM_CHECK(!ISPOWER2(size), nullptr);
    // Header and buckets share one block, so a single free releases both and the bucket array
    // cannot be resized on its own.
    DB *db = static_cast<DB *>(std::malloc(sizeof(DB) + size_t(size) * sizeof(LL)));
    DM_CHECK(db == NULL, nullptr);
    db->buckets = reinterpret_cast<LL *>(db + 1);
    db->size = size;
    db->count = 0;
    LL_Init(&db->entries);
    for (uint32_t i = 0; i < size; ++i)
        LL_Init(&db->buckets[i]);
    return db;
}

void DB_Destroy(DB *db, DB_FUNC fn, void *arg)
{
    if (db == nullptr)
        return;
    LLE *l = LL_First(&db->entries);
    // The next link is read before the entry is freed. Entries are not unlinked, so fn must not
    // call back into the table: its lists still lead to entries already freed. The result of fn is
    // ignored.
    while (l != nullptr) {
        DB_ENTRY *e = entry_of(l);
        l = LL_Next(l);
        if (fn != nullptr)
            fn(e->value, arg);
        std::free(e);
    }
    pthread_mutex_destroy(&db->entries.mutex);
    for (uint32_t i = 0; i < db->size; ++i)
        pthread_mutex_destroy(&db->buckets[i].mutex);
    std::free(db);
}

// Copies the text, so the caller's string may go away afterwards. No search for an equal key is
// made; a duplicate is simply added behind the older one.
int DB_Add(DB *db, const char *key, uint32_t num, uintptr_t value)
{
    if (db == nullptr)
        return -1;
    size_t len = key != nullptr ? std::strlen(key) + 1 : 0;
    DB_ENTRY *e = static_cast<DB_ENTRY *>(std::malloc(sizeof(DB_ENTRY) + len));
    if (e == nullptr)
        return -1;
    e->key = nullptr;
    if (key != nullptr) {
        e->key = reinterpret_cast<char *>(e + 1);
        std::memcpy(e->key, key, len);
    }
    e->num = num;
    e->value = value;
    e->hash = DB_Hash(key, num);
    LL_InitElement(&e->link);
    LL_InitElement(&e->bucket_link);
    LListAdd(&db->buckets[e->hash & (db->size - 1)], &e->bucket_link);
    LListAdd(&db->entries, &e->link);
    db->count++;
    return 0;
}

int DB_Find(const DB *db, const char *key, uint32_t num, uintptr_t *value)
{
    if (db == nullptr)
        return -1;
    DB_ENTRY *e = find_entry(db, key, num);
    if (e == nullptr)
        return -1;
    if (value != nullptr)
        *value = e->value;
    return 0;
}

// Returns the first match in insertion order when several entries hold the same value, and leaves
// both outputs untouched when there is none.
int DB_FindVal(const DB *db, char *key_out, uint32_t *num_out, uintptr_t value)
{
    if (db == nullptr)
        return -1;
    for (LLE *l = LL_First(&db->entries); l != nullptr; l = LL_Next(l)) {
        DB_ENTRY *e = entry_of(l);
        if (e->value != value)
            continue;
        copy_key(e, key_out);
        if (num_out != nullptr)
            *num_out = e->num;
        return 0;
    }
    return -1;
}

// Removes one entry, the oldest match; a younger entry with the same key then becomes the one
// found.
int DB_Delete(DB *db, const char *key, uint32_t num)
{
    if (db == nullptr)
        return -1;
    DB_ENTRY *e = find_entry(db, key, num);
    if (e == nullptr)
        return -1;
    LListDelete(&db->buckets[e->hash & (db->size - 1)], &e->bucket_link);
    LListDelete(&db->entries, &e->link);
    std::free(e);
    db->count--;
    return 0;
}

// Needs a cursor that stands on an entry, since it is dereferenced unchecked.
int DB_Get(DB_CURSOR cursor, uintptr_t *value, char *key_out)
{
    if (value != nullptr)
        *value = cursor->value;
    copy_key(cursor, key_out);
    return 0;
}

int DB_First(const DB *db, DB_CURSOR *cursor, uintptr_t *value, char *key_out)
{
    if (db == nullptr)
        return -1;
    *cursor = entry_of(LL_First(&db->entries));
    if (*cursor == nullptr)
        return 0;
    DB_Get(*cursor, value, key_out);
    return 1;
}

// Reads the link inside the current entry, so a walk that deletes must step on before deleting the
// entry it has just left. At the end the cursor is null and further calls keep returning 0.
int DB_Next(DB_CURSOR *cursor, uintptr_t *value, char *key_out)
{
    if (*cursor == nullptr)
        return 0;
    *cursor = entry_of(LL_Next(&(*cursor)->link));
    if (*cursor == nullptr)
        return 0;
    DB_Get(*cursor, value, key_out);
    return 1;
}

int DB_Iterator(DB *db, DB_FUNC fn, void *arg)
{
    if (db == nullptr)
        return 0;
    LLE *l = LL_First(&db->entries);
    while (l != nullptr) {
        DB_ENTRY *e = entry_of(l);
        // Fetched before fn runs, so fn may delete its own entry but not the following one. An
        // entry added while the last one is being handled is not visited.
        l = LL_Next(l);
        int rc = fn(e->value, arg);
        if (rc != 0)
            return rc;
    }
    return 0;
}

uint32_t DB_GetCount(const DB *db) { return db != nullptr ? db->count : 0; }
