// Id pools and iteration sessions.
#include "engine/vrex.h"

#include <atomic>
#include <new>
#include <vector>

// Hands out integer ids for callers' pointers from a fixed array, and keeps iteration sessions by
// storing heap copies of cursors in such a pool. Free elements form a doubly linked list by index:
// taking an id unlinks an element, releasing it appends the element at the tail, and the free flag
// tells which state it is in. Opening, clearing and bulk release of sessions take the global lock
// themselves, while getting or freeing a single session relies on the caller holding it. The init
// steps create the two pools before ids can be taken.
struct POOL {
    struct Element {
        int32_t next;  // free-list links by index, -1 for none
        int32_t prev;
        bool free;
        void *data;
    };
    int32_t capacity;
    int32_t head;
    int32_t tail;
    // Changed under the global lock; read without it for views and checks.
    std::atomic<int32_t> free_count;
    std::vector<Element> elements;  // index i holds id i + 1
};

namespace {

POOL *pool_obj = nullptr;
POOL *pool_session = nullptr;

void free_list_append(POOL *pool, int32_t i)
{
    POOL::Element &e = pool->elements[size_t(i)];
    e.next = -1;
    e.prev = pool->tail;
    if (pool->tail >= 0)
        pool->elements[size_t(pool->tail)].next = i;
    else
        pool->head = i;
    pool->tail = i;
    e.free = true;
    pool->free_count++;
}

// Unlinks from any position, because a fixed id can name an element in the middle. With the list
// 0, 1, 2, removing 1 links 0 and 2 to each other; removing the last remaining element leaves head
// and tail at -1.
void free_list_remove(POOL *pool, int32_t i)
{
    POOL::Element &e = pool->elements[size_t(i)];
    if (e.prev >= 0)
        pool->elements[size_t(e.prev)].next = e.next;
    else
        pool->head = e.next;
    if (e.next >= 0)
        pool->elements[size_t(e.next)].prev = e.prev;
    else
        pool->tail = e.prev;
    e.next = e.prev = -1;
    e.free = false;
    pool->free_count--;
}

POOL::Element *element_of(POOL *pool, uint32_t id)
{
    // Ids start at 1 so that 0 can mean none: with a capacity of 300, ids 1 to 300 map to indexes
    // 0 to 299.
    if (pool == nullptr || id < 1 || id > uint32_t(pool->capacity))
        return nullptr;
    return &pool->elements[id - 1];
}

}  // namespace

POOL *POOL_Create(int capacity)
{
    if (capacity < 0)
        return nullptr;
    POOL *pool = new (std::nothrow) POOL{capacity, -1, -1, 0, {}};
    if (pool == nullptr)
        return nullptr;
    try {
        pool->elements.resize(size_t(capacity), POOL::Element{-1, -1, false, nullptr});
    } catch (const std::bad_alloc &) {
        delete pool;
        return nullptr;
    }
    // Elements start unlinked and not free; appending them in index order sets flags and count,
    // and makes 1 the first id handed out.
    for (int32_t i = 0; i < capacity; i++)
        free_list_append(pool, i);
    return pool;
}

void POOL_Destroy(POOL *pool) { delete pool; }

uint32_t POOL_GetId(POOL *pool, void *data)
{
    DM_CHECK(pool == NULL, 0);
    POOL::Element *element = pool->head >= 0 ? &pool->elements[size_t(pool->head)] : nullptr;
    DM_CHECK(element==NULL, 0);
    int32_t i = pool->head;
    free_list_remove(pool, i);
    element->data = data;
    return uint32_t(i + 1);
}

uint32_t POOL_GetFixedId(POOL *pool, uint32_t id, void *record)
{
    POOL::Element *data = element_of(pool, id);
    DM_CHECK(data == NULL, 0);
    if (!data->free) {
        DM_CHECK_LINE("!LL_InList(&data->ll)");
        return 0;
    }
    free_list_remove(pool, int32_t(id - 1));
    data->data = record;
    return id;
}

void *POOL_GetObj(POOL *pool, uint32_t id)
{
    POOL::Element *data = element_of(pool, id);
    DM_CHECK(data == NULL, nullptr);
    return data->free ? nullptr : data->data;
}

int POOL_Release(POOL *pool, uint32_t id)
{
    POOL::Element *data = element_of(pool, id);
    DM_CHECK(data == NULL, -1);
    if (data->free) {
        DM_CHECK_LINE("LL_InList(&data->ll)");
        return -1;
    }
    data->data = nullptr;
    free_list_append(pool, int32_t(id - 1));
    return 0;
}

int POOL_FreeCount(POOL *pool) { return pool ? pool->free_count.load(std::memory_order_relaxed) : 0; }

POOL *sDM_GetObjPool() { return pool_obj; }
POOL *sDM_GetSessionPool() { return pool_session; }

int sDM_InitObjPool()
{
    if (pool_obj == nullptr)
        pool_obj = POOL_Create(DM_OBJ_POOL_SIZE);
    return pool_obj ? 0 : -1;
}

int sDM_InitSessionPool()
{
    if (pool_session == nullptr)
        pool_session = POOL_Create(DM_SESSION_POOL_SIZE);
    return pool_session ? 0 : -1;
}

uint32_t DM_GetSessionId(const DM_Cursor &cursor)
{
    DM_LOCK();
    DM_Cursor *copy = new (std::nothrow) DM_Cursor(cursor);
    uint32_t id = 0;
    if (copy != nullptr) {
        // Overwrites whatever the passed cursor holds, so that sDM_ReleaseClientSessions can find
        // the session by its connection.
        copy->client = DM_GetConnectionId();
        id = POOL_GetId(pool_session, copy);
        // Without an id the pool did not take the copy, so it must be deleted here.
        if (id == 0)
            delete copy;
    }
    DM_UNLOCK();
    return id;
}

DM_Cursor *sDM_GetSession(uint32_t id)
{
    if (element_of(pool_session, id) == nullptr)
        return nullptr;
    return static_cast<DM_Cursor *>(POOL_GetObj(pool_session, id));
}

int sDM_FreeSession(uint32_t id)
{
    DM_Cursor *cursor = sDM_GetSession(id);
    if (cursor != nullptr) {
        // The id goes back first, so the pool holds no pointer to a deleted cursor.
        POOL_Release(pool_session, id);
        delete cursor;
    }
    return 0;
}

int DM_ClearSession(uint32_t id)
{
    DM_LOCK();
    DM_Cursor *session = sDM_GetSession(id);
    if (session == nullptr) {
        DM_CHECK_LINE("session == NULL");
        DM_UNLOCK();
        return -1;
    }
    sDM_FreeSession(id);
    DM_UNLOCK();
    return 0;
}

int sDM_ReleaseClientSessions(uint64_t client)
{
    // Client 0 marks sessions that no connection opened; without this test they would all be
    // released.
    if (client == 0)
        return 0;
    DM_LOCK();
    int released = 0;
    for (uint32_t id = 1; id <= DM_SESSION_POOL_SIZE; id++) {
        DM_Cursor *cursor = sDM_GetSession(id);
        if (cursor != nullptr && cursor->client == client) {
            sDM_FreeSession(id);
            released++;
        }
    }
    DM_UNLOCK();
    return released;
}

int sDM_ShowPools()
{
    int objects, sessions;
    {
        DM_LOCK_SCOPE();
        objects = POOL_FreeCount(pool_obj);
        sessions = POOL_FreeCount(pool_session);
    }
    CMD_printf("pool_obj free items: %d\n", objects);
    CMD_printf("pool_session free items: %d\n", sessions);
    return 0;
}
