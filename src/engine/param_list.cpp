// List parameters: the ordered set of records, the insertion chain, cursors, runs, set
// operations, and the persisted record chain in stores and list files.
#include "engine/vrex.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/notify.h"
#include "util/bytes.h"
#include "util/llist.h"
#include "util/text_util.h"

namespace {

// One allocation: this head, then the record bytes.
struct rec_header {
    LLE ll;     // in the list's insertion order, or in deleted
    LLE dirty;  // in dirty while is_dirty
    uint32_t id;
    uint32_t position;
    uint32_t is_dirty;
    uint32_t next;  // id of the following record in insertion order, 0 for the last
};
static_assert(sizeof(rec_header) % alignof(std::max_align_t) == 0);  // the record bytes follow aligned

inline uint8_t *rec_of(rec_header *h) { return reinterpret_cast<uint8_t *>(h + 1); }
inline const uint8_t *rec_of(const rec_header *h) { return reinterpret_cast<const uint8_t *>(h + 1); }
inline rec_header *ll_header(LLE *e) { return LL_ENTRY(e, rec_header, ll); }
inline rec_header *dirty_header(LLE *e) { return LL_ENTRY(e, rec_header, dirty); }

struct KeyRef {
    const void *rec;
};

// The key order: the module's compare, else the whole record as unsigned bytes.
struct KeyOrder {
    using is_transparent = void;
    DM_LIST_COMPARE compare;
    int size;
    int cmp(const void *a, const void *b) const
    {
        return compare != nullptr ? compare(a, b) : memcmp(a, b, size_t(size));
    }
    bool operator()(const rec_header *a, const rec_header *b) const { return cmp(rec_of(a), rec_of(b)) < 0; }
    bool operator()(const rec_header *a, KeyRef b) const { return cmp(rec_of(a), b.rec) < 0; }
    bool operator()(KeyRef a, const rec_header *b) const { return cmp(a.rec, rec_of(b)) < 0; }
};

typedef std::set<rec_header *, KeyOrder> RecSet;

}  // namespace

struct DM_LIST_CURSOR {
    LLE link;  // in the list's cursors
    DM_PARAM *param;
    RecSet::iterator next;  // what the next read returns; end() at the end
    rec_header *current;    // the record returned last, or none
    int invalid;
};

namespace {

struct param_list {
    RecSet rb;
    std::vector<rec_header *> index_array;  // positions in key order, valid when index_valid
    int index_valid = 0;
    LL ll;       // insertion order; its count is the number of records
    LL deleted;  // headers kept for reuse, oldest first
    LL dirty;    // changed since the last write to a store, in the order they changed
    LL cursors;
    uint32_t next_id = 1;
    // Record headers are carved from blocks that live as long as the list (a header once
    // made is only ever reused): each block holds twice the records of the one before, up
    // to RECORDS_PER_BLOCK and never beyond the list's maximum.
    std::vector<void *> blocks;
    uint8_t *spare = nullptr;  // the next unused header of the newest block
    int spare_count = 0;
    int block_records = 0;  // records of the newest block
    std::recursive_mutex mutex;
    std::vector<uint8_t> tmp;  // old and new record of a replace notification
    DM_PARAM *param;
    const DM_LIST_DESC *desc;
    int rec_size;
    int max_records;
    std::atomic<int> count{0};

    param_list(DM_PARAM *p, const DM_LIST_DESC *d, int size, int max)
        : rb(KeyOrder{d != nullptr ? d->compare : nullptr, size}), param(p), desc(d), rec_size(size),
          max_records(max)
    {
        LL_Init(&ll);
        LL_Init(&deleted);
        LL_Init(&dirty);
        LL_Init(&cursors);
    }
};
static_assert(alignof(param_list) <= alignof(DM_PARAM));

inline param_list *list_of(DM_PARAM *param) { return static_cast<param_list *>(param->values); }

constexpr int FIRST_BLOCK_RECORDS = 4;
constexpr int RECORDS_PER_BLOCK = 256;

size_t header_stride(const param_list *pl)
{
    // Each record keeps the alignment a record of its own allocation had.
    constexpr size_t align = alignof(std::max_align_t);
    size_t size = sizeof(rec_header) + size_t(pl->rec_size);
    return (size + align - 1) / align * align;
}

// The whole pages of a new block are made present in one call, in place of one page fault
// at the first write of each (a fault costs far more than its share of the call). The
// pages a list never fills are then resident too: at most the newest block's. Without the
// call (older kernels) each page comes in at its first write as before.
void prefault(void *block, size_t bytes)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (to >= from + 2 * page)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}

// A header never used before, with its id; none when memory is short.
rec_header *new_header(param_list *pl)
{
    if (pl->spare_count == 0) {
        int made = int(pl->next_id - 1);
        int n = std::min(pl->block_records == 0 ? FIRST_BLOCK_RECORDS : pl->block_records * 2, RECORDS_PER_BLOCK);
        n = std::max(1, std::min(n, pl->max_records - made));
        size_t bytes = header_stride(pl) * size_t(n);
        void *block = ::operator new(bytes, std::nothrow);
        if (block == nullptr)
            return nullptr;
        prefault(block, bytes);
        try {
            pl->blocks.push_back(block);
        } catch (const std::bad_alloc &) {
            ::operator delete(block);
            return nullptr;
        }
        pl->spare = static_cast<uint8_t *>(block);
        pl->spare_count = n;
        pl->block_records = n;
    }
    rec_header *h = new (pl->spare) rec_header{};
    pl->spare += header_stride(pl);
    --pl->spare_count;
    LL_InitElement(&h->ll);
    LL_InitElement(&h->dirty);
    h->id = pl->next_id++;
    return h;
}

// Gives back the header new_header made last (its insert failed).
void return_new_header(param_list *pl)
{
    pl->spare -= header_stride(pl);
    ++pl->spare_count;
    --pl->next_id;
}

// The list's mutex, taken without ever waiting for it while holding the global lock: a
// thread that holds the global lock and finds the list busy gives the global lock up until
// it has the list, so the order is always list mutex, then global lock.
class ListGuard {
public:
    explicit ListGuard(param_list *pl) : m_(pl->mutex)
    {
        if (m_.try_lock())
            return;
        int count = sDM_Flush();
        m_.lock();
        sDM_Relock(count);
    }
    ~ListGuard() { m_.unlock(); }
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

private:
    std::recursive_mutex &m_;
};

// Every entry point reads the value area as a list only after this check.
param_list *checked_list(DM_PARAM *param)
{
    if (param->param_base->type != PARAM_LIST) {
        DM_ErrnoSet(11);
        DM_CHECK_LINE("param->param_base->type != PARAM_LIST");
        return nullptr;
    }
    return list_of(param);
}

DM_PARAM *find_by_path(const char *path)
{
    DM_LOCK_SCOPE();
    return path != nullptr ? sDM_FindParamByPath(path) : nullptr;
}

DM_PARAM *find_by_name(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    return name != nullptr ? sDM_FindParam(id, name) : nullptr;
}

int can_set(DM_PARAM *param)
{
    DM_LOCK_SCOPE();
    return sDM_CanSet(param);
}

int can_get(DM_PARAM *param)
{
    DM_LOCK_SCOPE();
    return sDM_CanGet(param);
}

void set_count(param_list *pl)
{
    int n = LL_Count(&pl->ll);
    pl->count.store(n);
    __atomic_store_n(&pl->param->instances, n, __ATOMIC_RELAXED);
}

void mark_dirty(param_list *pl, rec_header *h)
{
    if (h->is_dirty)
        return;
    LListAdd(&pl->dirty, &h->dirty);
    h->is_dirty = 1;
}

void unmark_dirty(param_list *pl, rec_header *h)
{
    if (!h->is_dirty)
        return;
    LListDelete(&pl->dirty, &h->dirty);
    h->is_dirty = 0;
}

void mark_all_dirty(param_list *pl)
{
    ListGuard g(pl);
    for (LLE *e = LL_First(&pl->ll); e != nullptr; e = LL_Next(e))
        mark_dirty(pl, ll_header(e));
}

// Before `it` leaves the set: open cursors about to read it go on with the record after it.
void reposition_cursors(param_list *pl, RecSet::iterator it, bool deleting)
{
    for (LLE *e = LL_First(&pl->cursors); e != nullptr; e = LL_Next(e)) {
        DM_LIST_CURSOR *c = LL_ENTRY(e, DM_LIST_CURSOR, link);
        if (c->invalid)
            continue;
        if (c->next == it)
            ++c->next;
        if (deleting && c->current == *it)
            c->current = nullptr;
    }
}

// Removes a listed record: its header goes to deleted, the chain around it is mended and
// the records whose stored link changed become dirty.
void remove_record(param_list *pl, rec_header *h)
{
    auto it = pl->rb.find(h);
    if (it != pl->rb.end()) {
        reposition_cursors(pl, it, true);
        pl->rb.erase(it);
    }
    LLE *prev = LL_Prev(&h->ll);
    LLE *next = LL_Next(&h->ll);
    LListDelete(&pl->ll, &h->ll);
    LListAdd(&pl->deleted, &h->ll);
    unmark_dirty(pl, h);
    if (prev != nullptr) {
        rec_header *p = ll_header(prev);
        p->next = next != nullptr ? ll_header(next)->id : 0;
        mark_dirty(pl, p);
    } else if (next != nullptr) {
        mark_dirty(pl, ll_header(next));  // it becomes the first
    }
    pl->index_valid = 0;
    set_count(pl);
}

int refresh_index(param_list *pl)
{
    if (pl->index_valid)
        return OK;
    size_t n = pl->rb.size();
    try {
        if (pl->index_array.size() < n)
            pl->index_array.resize(std::max(n * 2, pl->index_array.size()));
    } catch (const std::bad_alloc &) {
        DM_CHECK_LINE("param_list->index_array == NULL");
        return ERROR;
    }
    uint32_t pos = 0;
    for (rec_header *h : pl->rb) {
        h->position = pos;
        pl->index_array[pos++] = h;
    }
    pl->index_valid = 1;
    return OK;
}

rec_header *at_position(param_list *pl, int Index)
{
    if (Index < 0) {
        DM_CHECK_LINE("Index < 0");
        return nullptr;
    }
    if (Index >= LL_Count(&pl->ll)) {
        if (!sDM_InRead())
            DM_CHECK_LINE("Index >= LL_Count(&param_list->ll)");
        return nullptr;
    }
    if (refresh_index(pl) == ERROR)
        return nullptr;
    return pl->index_array[size_t(Index)];
}

uint32_t elapsed_ms(const timespec &from)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t((now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000);
}

// The callback protocol: global lock released, privilege 4, the duration kept as the
// parameter's longest hook.
template <class F>
int run_callback(DM_PARAM *param, F &&fn)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int result;
    {
        DM_CallbackScope scope;
        result = fn();
    }
    uint32_t ms = elapsed_ms(start);
    if (ms > __atomic_load_n(&param->hook_time, __ATOMIC_RELAXED))
        __atomic_store_n(&param->hook_time, ms, __ATOMIC_RELAXED);
    return result;
}

// Announces a change to subscribers (with the flag) and asks the persistence service to
// write a stored list. The list mutex is held, so changes are queued in the order they were
// made. Only a refused persistence request is the result.
int list_notify(param_list *pl, const void *data, int op, int len, int notify)
{
    DM_PARAM *param = pl->param;
    DM_LOCK_SCOPE();
    if (notify) {
        int err = sDM_StartNotify(param, op, data, len);
        if (err == ERROR)
            DM_CHECK_LINE("err == ERROR");
    }
    // The service writes the records marked dirty when the message's turn comes.
    int service = PR_GetServiceId();
    if ((param->param_base->flags & (PARAM_PERSISTANCE | PARAM_SYS_CONFIG)) && service != ERROR) {
        int err = sDM_SendSetNotify(param, 0, ENTITY_ID(service), nullptr, pl->rec_size, 0);
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The operations on one list

// Where a record with rec's key goes in key order: the first listed record not before it.
// A record after the last one (records added in key order) costs one compare.
RecSet::iterator insert_place(param_list *pl, const void *rec)
{
    if (!pl->rb.empty() && pl->rb.key_comp()(*pl->rb.rbegin(), KeyRef{rec}))
        return pl->rb.end();
    return pl->rb.lower_bound(KeyRef{rec});
}

bool is_listed_at(param_list *pl, RecSet::iterator place, const void *rec)
{
    return place != pl->rb.end() && !pl->rb.key_comp()(KeyRef{rec}, *place);
}

// A record whose key is listed already is refused, or with listed_ok left as it is.
int list_add(DM_PARAM *param, const void *rec, int notify, bool listed_ok = false)
{
    DM_CHECK(rec == NULL, ERROR);
    DM_CHECK(!can_set(param), ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    // One search finds both whether the key is listed and where the new record goes.
    auto place = insert_place(pl, rec);
    if (is_listed_at(pl, place, rec)) {
        if (listed_ok)
            return OK;
        log_err("cannot add to list %d/%s: item exist", param->obj != nullptr ? int(param->obj->myself) : 0,
                param->param_base->name);
        return ERROR;
    }
    if (LL_Count(&pl->ll) == pl->max_records) {
        uint32_t policy = pl->desc != nullptr ? pl->desc->full_policy : LIST_FULL_REFUSE;
        if (policy == LIST_FULL_REFUSE)
            return ERROR;
        if (policy == LIST_FULL_DROP_OLDEST) {
            LLE *element = LL_First(&pl->ll);
            DM_CHECK(element == NULL, ERROR);
            remove_record(pl, ll_header(element));
            place = insert_place(pl, rec);  // the dropped record may have been the place
        }
    }
    rec_header *h = nullptr;
    bool reused = false;
    if (LLE *d = LL_First(&pl->deleted)) {
        LListDelete(&pl->deleted, d);
        h = ll_header(d);
        reused = true;
    } else {
        h = new_header(pl);
        if (h == nullptr) {
            DM_CHECK_LINE("rec_header == NULL");
            return ERROR;
        }
    }
    memcpy(rec_of(h), rec, size_t(pl->rec_size));
    try {
        pl->rb.insert(place, h);
    } catch (const std::bad_alloc &) {
        if (reused) {
            LListAddToStart(&pl->deleted, &h->ll);
        } else {
            return_new_header(pl);
        }
        DM_CHECK_LINE("p == NULL");
        return ERROR;
    }
    mark_dirty(pl, h);
    if (LLE *last = LL_Last(&pl->ll)) {
        ll_header(last)->next = h->id;
        mark_dirty(pl, ll_header(last));
    }
    h->next = 0;
    LListAdd(&pl->ll, &h->ll);
    pl->index_valid = 0;
    set_count(pl);
    list_notify(pl, rec, LIST_OP_ADD, pl->rec_size, notify);
    return OK;
}

int list_delete_key(DM_PARAM *param, const void *key)
{
    DM_CHECK(key == NULL, ERROR);
    DM_CHECK(!can_set(param), ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    auto it = pl->rb.find(KeyRef{key});
    if (it == pl->rb.end())
        return ERROR;
    remove_record(pl, *it);
    return list_notify(pl, key, LIST_OP_DELETE, pl->rec_size, 1);
}

int list_delete_position(DM_PARAM *param, int index)
{
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    rec_header *h = at_position(pl, index);
    if (h == nullptr)
        return ERROR;
    remove_record(pl, h);
    // The header waits in deleted and nothing can reuse it while the mutex is held.
    return list_notify(pl, rec_of(h), LIST_OP_DELETE, pl->rec_size, 1);
}

int list_replace(DM_PARAM *param, const void *old_rec, const void *new_rec)
{
    DM_CHECK(old_rec == NULL || new_rec == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    auto old_it = pl->rb.find(KeyRef{old_rec});
    rec_header *old_p = old_it != pl->rb.end() ? *old_it : nullptr;
    DM_CHECK(old_p == NULL, ERROR);
    auto new_it = pl->rb.find(KeyRef{new_rec});
    rec_header *new_p = new_it != pl->rb.end() ? *new_it : nullptr;
    DM_CHECK(((new_p != NULL) && (new_p != old_p)), ERROR);
    try {
        pl->tmp.resize(size_t(pl->rec_size) * 2);
    } catch (const std::bad_alloc &) {
        DM_CHECK_LINE("param_list->tmp == NULL");
        return ERROR;
    }
    size_t size = size_t(pl->rec_size);
    if (new_p == nullptr) {
        // The key changes: the record moves to its new place without a new allocation.
        reposition_cursors(pl, old_it, false);
        auto node = pl->rb.extract(old_it);
        memcpy(rec_of(old_p), new_rec, size);
        pl->rb.insert(std::move(node));
        pl->index_valid = 0;
    } else {
        memcpy(rec_of(old_p), new_rec, size);
    }
    mark_dirty(pl, old_p);
    memcpy(pl->tmp.data(), old_rec, size);
    memcpy(pl->tmp.data() + size, new_rec, size);
    return list_notify(pl, pl->tmp.data(), LIST_OP_REPLACE, int(size * 2), 1);
}

int list_erase(DM_PARAM *param, int notify)
{
    DM_CHECK(!can_set(param), ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    while (LLE *e = LL_First(&pl->ll)) {
        rec_header *h = ll_header(e);
        LListDelete(&pl->ll, e);
        LListAdd(&pl->deleted, e);
        unmark_dirty(pl, h);
    }
    pl->rb.clear();
    pl->index_valid = 0;
    set_count(pl);
    for (LLE *e = LL_First(&pl->cursors); e != nullptr; e = LL_Next(e)) {
        DM_LIST_CURSOR *c = LL_ENTRY(e, DM_LIST_CURSOR, link);
        c->invalid = 1;
        c->next = pl->rb.end();
        c->current = nullptr;
    }
    return list_notify(pl, nullptr, LIST_OP_ERASE, 0, notify);
}

int list_find_and_get(DM_PARAM *param, const void *key, void *rec)
{
    DM_CHECK(key == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    auto it = pl->rb.find(KeyRef{key});
    if (it == pl->rb.end())
        return ERROR;
    if (rec != nullptr)
        memcpy(rec, rec_of(*it), size_t(pl->rec_size));
    return OK;
}

int list_find(DM_PARAM *param, const void *key, int *position)
{
    DM_CHECK(key == NULL || position == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    auto it = pl->rb.find(KeyRef{key});
    if (it == pl->rb.end())
        return ERROR;
    if (refresh_index(pl) == ERROR)
        return ERROR;
    *position = int((*it)->position);
    return OK;
}

int list_find_next(DM_PARAM *param, const void *key, void *rec)
{
    DM_CHECK(rec == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    auto it = pl->rb.begin();
    if (key != nullptr) {
        it = pl->rb.find(KeyRef{key});
        if (it == pl->rb.end())
            return ERROR;
        ++it;
    }
    if (it == pl->rb.end())
        return ERROR;
    memcpy(rec, rec_of(*it), size_t(pl->rec_size));
    return OK;
}

int list_get(DM_PARAM *param, int index, void *rec)
{
    DM_CHECK(rec == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    rec_header *h = at_position(pl, index);
    DM_CHECK(h == NULL, ERROR);
    memcpy(rec, rec_of(h), size_t(pl->rec_size));
    return OK;
}

int list_count(DM_PARAM *param, int *count)
{
    DM_CHECK(count == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    *count = pl->count.load();
    return OK;
}

// ---------------------------------------------------------------------------------------
// Cursors

void cursor_close(param_list *pl, DM_LIST_CURSOR *c)
{
    LListDelete(&pl->cursors, &c->link);
    delete c;
}

int cursor_first(DM_PARAM *param, void *rec, DM_LIST_CURSOR **cursor)
{
    DM_CHECK(rec == NULL || cursor == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    DM_LIST_CURSOR *hnd = new (std::nothrow) DM_LIST_CURSOR{};
    DM_CHECK(hnd == NULL, ERROR);
    if (pl->rb.empty()) {
        delete hnd;
        return 0;
    }
    LL_InitElement(&hnd->link);
    hnd->param = param;
    hnd->next = pl->rb.begin();
    hnd->current = *hnd->next;
    ++hnd->next;
    LListAdd(&pl->cursors, &hnd->link);
    memcpy(rec, rec_of(hnd->current), size_t(pl->rec_size));
    *cursor = hnd;
    return 1;
}

// Any order other than the list's: a temporary ordered set of the listed records (the
// first of records equal under `compare` stands for them all).
struct ForeignOrder {
    DM_LIST_COMPARE compare;
    bool operator()(const rec_header *a, const rec_header *b) const { return compare(rec_of(a), rec_of(b)) < 0; }
};

// Runs fn(record copy, position) in `compare` order under the callback protocol; the last
// result, -1 stopping the run, 0 for an empty list.
template <class F>
int run_ordered(DM_PARAM *param, param_list *pl, DM_LIST_COMPARE compare, F &&fn)
{
    ListGuard g(pl);
    std::set<rec_header *, ForeignOrder> order(ForeignOrder{compare});
    std::vector<uint8_t> copy;
    try {
        for (LLE *e = LL_First(&pl->ll); e != nullptr; e = LL_Next(e))
            order.insert(ll_header(e));
        copy.resize(size_t(pl->rec_size));
    } catch (const std::bad_alloc &) {
        DM_CHECK_LINE("rb == NULL");
        return ERROR;
    }
    int result = 0;
    int position = 0;
    for (rec_header *h : order) {
        // A callback may delete records: one already gone is not shown.
        auto it = pl->rb.find(h);
        if (it == pl->rb.end() || *it != h)
            continue;
        memcpy(copy.data(), rec_of(h), copy.size());
        int pos = position++;
        result = run_callback(param, [&] { return fn(copy.data(), pos); });
        if (result == ERROR)
            break;
    }
    return result;
}

int run_by_param(DM_PARAM *param, DM_LIST_COMPARE compare, DM_LIST_RUN_FUNC fn, void *arg)
{
    DM_CHECK(compare == NULL || fn == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    DM_CHECK(!can_get(param), ERROR);
    return run_ordered(param, pl, compare, [&](void *rec, int pos) { return fn(rec, pos, arg); });
}

int run_partly(DM_PARAM *param, const void *from, const void *to, DM_LIST_PART_FUNC fn, void *arg)
{
    DM_CHECK(from == NULL || to == NULL || fn == NULL, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    DM_CHECK(!can_get(param), ERROR);
    ListGuard g(pl);
    // A cursor of its own keeps the walk right when a callback deletes records.
    DM_LIST_CURSOR walk{};
    LL_InitElement(&walk.link);
    walk.param = param;
    walk.next = pl->rb.lower_bound(KeyRef{from});
    LListAdd(&pl->cursors, &walk.link);
    std::vector<uint8_t> copy(size_t(pl->rec_size));
    const KeyOrder &order = pl->rb.key_comp();
    while (!walk.invalid && walk.next != pl->rb.end() && order.cmp(rec_of(*walk.next), to) < 0) {
        rec_header *h = *walk.next;
        ++walk.next;
        memcpy(copy.data(), rec_of(h), copy.size());
        if (run_callback(param, [&] { return fn(copy.data(), arg); }) == ERROR)
            break;
    }
    LListDelete(&pl->cursors, &walk.link);
    return OK;
}

int show_by_param(DM_PARAM *param, DM_LIST_COMPARE compare, DM_LIST_PRINT_FUNC print, int text_len)
{
    DM_CHECK(print == NULL || text_len <= 0, ERROR);
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    DM_CHECK(!can_get(param), ERROR);
    EnumCnv viewer = param->param_base->viewer;
    std::vector<char> show;
    try {
        show.resize(size_t(text_len));
    } catch (const std::bad_alloc &) {
        DM_CHECK_LINE("pShow == NULL");
        return ERROR;
    }
    auto show_handler = [&](void *rec, int pos) -> int {
        show[0] = '\0';
        int err = viewer != nullptr ? viewer(TO_STR, show.data(), rec, text_len, pos, param) : ERROR;
        if (err != ERROR) {
            show[size_t(text_len) - 1] = '\0';
            err = print(show.data()) == ERROR ? ERROR : OK;
        }
        DM_CHECK(err == ERROR, ERROR);
        return OK;
    };
    int err = run_ordered(param, pl, compare, show_handler);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Set operations

// Calls fn(record copy) for every record of src in key order; fn's -1 stops with -1.
template <class F>
int for_each_record(DM_PARAM *src, F &&fn)
{
    param_list *pl = checked_list(src);
    if (pl == nullptr)
        return ERROR;
    std::vector<uint8_t> rec(size_t(pl->rec_size));
    DM_LIST_CURSOR *c = nullptr;
    int more = cursor_first(src, rec.data(), &c);
    while (more == 1) {
        if (fn(rec.data()) == ERROR) {
            DM_ListCursorClose(c);
            return ERROR;
        }
        more = DM_ListNext(c, rec.data());
    }
    return more == ERROR ? ERROR : OK;
}

int sync_or(DM_PARAM *src_param, DM_PARAM *dst_param)
{
    return for_each_record(src_param, [&](void *rec) {
        if (list_find_and_get(dst_param, rec, nullptr) == OK)
            return OK;
        int err = list_add(dst_param, rec, 1);
        DM_CHECK(err == ERROR, ERROR);
        return OK;
    });
}

int sync_and(DM_PARAM *src_param, DM_PARAM *dst_param)
{
    return for_each_record(dst_param, [&](void *rec) {
        if (list_find_and_get(src_param, rec, nullptr) == OK)
            return OK;
        int err = list_delete_key(dst_param, rec);
        DM_CHECK(err == ERROR, ERROR);
        return OK;
    });
}

int sync_all(DM_PARAM *src_param, DM_PARAM *dst_param)
{
    int err = sync_and(src_param, dst_param);
    DM_CHECK(err == ERROR, ERROR);
    param_list *dl = checked_list(dst_param);
    if (dl == nullptr)
        return ERROR;
    std::vector<uint8_t> dst_rec(size_t(dl->rec_size));
    return for_each_record(src_param, [&](void *rec) {
        int err;
        if (list_find_and_get(dst_param, rec, dst_rec.data()) != OK)
            err = list_add(dst_param, rec, 1);
        else if (memcmp(dst_rec.data(), rec, dst_rec.size()) != 0)
            err = list_replace(dst_param, dst_rec.data(), rec);
        else
            err = OK;
        DM_CHECK(err == ERROR, ERROR);
        return OK;
    });
}

// Both lists hold records of one size, or a set operation would read past a record.
int sync_pair(DM_PARAM *src_param, DM_PARAM *dst_param, int (*op)(DM_PARAM *, DM_PARAM *))
{
    DM_CHECK(src_param == NULL, ERROR);
    DM_CHECK(dst_param == NULL, ERROR);
    if (checked_list(src_param) == nullptr || checked_list(dst_param) == nullptr)
        return ERROR;
    DM_CHECK(src_param->param_base->size != dst_param->param_base->size, ERROR);
    int err = op(src_param, dst_param);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The operation table

int sDM_ListClear(DM_PARAM *param)
{
    param_list *pl = list_of(param);
    pl->rb.clear();
    for (LL *l : {&pl->ll, &pl->deleted})
        while (LLE *e = LL_First(l))
            LListDelete(l, e);
    for (void *block : pl->blocks)
        ::operator delete(block);
    pl->blocks.clear();
    while (LLE *e = LL_First(&pl->cursors)) {
        DM_LIST_CURSOR *c = LL_ENTRY(e, DM_LIST_CURSOR, link);
        LListDelete(&pl->cursors, e);
        c->invalid = 1;  // a cursor left open is its caller's to close; it reads nothing more
        c->param = nullptr;
        LL_InitElement(&c->link);
    }
    pl->~param_list();
    return OK;
}

DM_PARAM *sDM_InitListParam(PARAM_BASE *base, DM_Object *)
{
    DM_PARAM *param = sDM_CreateParam(base, int(sizeof(param_list)));
    DM_CHECK(param == NULL, nullptr);
    param_list *pl = new (param->values) param_list(param, static_cast<const DM_LIST_DESC *>(base->desc),
                                                     base->size, base->instances);
    try {
        pl->index_array.resize(size_t(base->instances));
    } catch (const std::bad_alloc &) {
        pl->~param_list();
        sDM_FreeParam(param);
        DM_CHECK_LINE("param_list->index_array == NULL");
        return nullptr;
    }
    param->instances = 0;
    return param;
}

int sDM_GetListValue(DM_PARAM *param, int index, int len, void *buf, uint32_t)
{
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    if (index >= LL_Count(&pl->ll)) {
        if (!sDM_InRead())
            DM_CHECK_LINE("instance >= LL_Count(&param_list->ll)");
        return ERROR;
    }
    DM_CHECK(!sDM_CanGet(param), ERROR);
    EnumCnv viewer = param->param_base->viewer;
    if (viewer == nullptr)
        return ERROR;
    rec_header *h = at_position(pl, index);
    if (h == nullptr)
        return ERROR;
    return viewer(TO_STR, static_cast<char *>(buf), rec_of(h), len, index, param);
}

// A list's set notification: index 0, the operation code in the payload's first word; the
// persistence request carries a length but no data.
DM_NotifyMsg *sDM_CreateListNotify(DM_PARAM *param, int index, const void *data, int len)
{
    if (len < 0)
        len = 0;
    int copy = data != nullptr ? len : 0;
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(param, 0, NOTIFY_SET, int(sizeof(DM_NotifySet)) + copy);
    DM_CHECK(msg == NULL, nullptr);
    auto *set = static_cast<DM_NotifySet *>(msg->data);
    set->reserved = uint32_t(index);
    set->flags = DM_GetCtxFlags();
    set->len = uint32_t(len);
    set->data = copy > 0 ? static_cast<void *>(set + 1) : nullptr;
    if (copy > 0)
        memcpy(set + 1, data, size_t(copy));
    return msg;
}

int sDM_ListInfo(DM_PARAM *param, int)
{
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    ListGuard g(pl);
    CMD_printf("list information:\n");
    CMD_printf("current items:%d\n", LL_Count(&pl->ll));
    CMD_printf("number of deleted:%d\n", LL_Count(&pl->deleted));
    return OK;
}

int sDM_ListSignature(DM_PARAM *param, int index, uint32_t *crc)
{
    param_list *pl = checked_list(param);
    if (pl == nullptr || crc == nullptr)
        return ERROR;
    ListGuard g(pl);
    if (index < 0 || index >= LL_Count(&pl->ll))
        return OK;
    rec_header *h = at_position(pl, index);
    if (h != nullptr)
        crc32_stream(crc, rec_of(h), uint32_t(pl->rec_size));
    return OK;
}

int list_count_op(DM_PARAM *param) { return list_of(param)->count.load(); }

// ---------------------------------------------------------------------------------------
// The stored chain

#define LIST_KEY_LEN 274

// P: the parameter's store key for index 0, with room left for the longest "[id]".
int chain_prefix(DM_PARAM *param, std::string &out)
{
    DM_LOCK_SCOPE();
    char key[LIST_KEY_LEN + 1];
    if (sDM_PersistKey(param, 0, key, LIST_KEY_LEN + 1 - int(sizeof("[2147483647]") - 1)) != OK)
        return ERROR;
    out = key;
    return OK;
}

std::string chain_key(const std::string &prefix, uint32_t id)
{
    return prefix + '[' + std::to_string(int32_t(id)) + ']';
}

int list_save(DM_PARAM *param, PR_STORE *db)
{
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    int err = OK;
    if (db == nullptr) {
        DM_CHECK_LINE("db == NULL");
        err = ERROR;
    } else {
        err = sDM_ListWrite(db, param, 0, pl->rec_size, nullptr);
        if (err == ERROR)
            DM_CHECK_LINE("err == ERROR");
        PR_Close(db);
    }
    // The file may be gone or hold a partial chain: the next save rewrites all of it.
    if (err == ERROR)
        mark_all_dirty(pl);
    return err;
}

int list_load(DM_PARAM *param, PR_STORE *db)
{
    if (checked_list(param) == nullptr) {
        PR_Close(db);
        return ERROR;
    }
    DM_CHECK(db == NULL, ERROR);
    int err = sDM_ListRead(db, param, 0);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        PR_Close(db);
        return ERROR;
    }
    return PR_Close(db);
}

}  // namespace

int sDM_ListWrite(void *store, DM_PARAM *param, int index, int, const void *)
{
    if (index != 0)
        return OK;
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    PR_STORE *db = static_cast<PR_STORE *>(store);
    std::string prefix;
    int err = chain_prefix(param, prefix);
    DM_CHECK(err == ERROR, ERROR);
    ListGuard g(pl);
    uint8_t word[4];
    LLE *first = LL_First(&pl->ll);
    if (first == nullptr) {
        be_put32(word, 0);
        return PR_Write(db, (prefix + "[first]").c_str(), word, 4);
    }
    if (ll_header(first)->is_dirty) {
        // Written or not, the head stays dirty until its own record is written.
        be_put32(word, ll_header(first)->id);
        err = PR_Write(db, (prefix + "[first]").c_str(), word, 4);
        DM_CHECK(err == ERROR, ERROR);
    }
    std::vector<uint8_t> value(4 + size_t(pl->rec_size));
    while (LLE *e = LL_First(&pl->dirty)) {
        rec_header *h = dirty_header(e);
        be_put32(value.data(), h->next);
        memcpy(value.data() + 4, rec_of(h), size_t(pl->rec_size));
        err = PR_Write(db, chain_key(prefix, h->id).c_str(), value.data(), int(value.size()));
        DM_CHECK(err == ERROR, ERROR);
        unmark_dirty(pl, h);
    }
    return OK;
}

int sDM_ListRead(void *store, DM_PARAM *param, int index)
{
    if (index != 0)
        return OK;
    param_list *pl = checked_list(param);
    if (pl == nullptr)
        return ERROR;
    PR_STORE *db = static_cast<PR_STORE *>(store);
    std::string prefix;
    int err = chain_prefix(param, prefix);
    DM_CHECK(err == ERROR, ERROR);
    ListGuard g(pl);
    uint8_t word[4];
    if (PR_Read(db, (prefix + "[first]").c_str(), 4, word) != 4)
        return OK;
    uint32_t id = be_get32(word);
    if (id == 0)
        return OK;
    size_t size = 4 + size_t(pl->rec_size);
    std::vector<uint8_t> value;
    try {
        value.resize(size);
    } catch (const std::bad_alloc &) {
        DM_CHECK_LINE("rec_header == NULL");
        return ERROR;
    }
    while (id != 0) {
        int n = PR_Read(db, chain_key(prefix, id).c_str(), int(size), value.data());
        if (n == 0)
            break;
        // A record of another size is not one of this list: the file is not its own.
        DM_CHECK(n != int(size), ERROR);
        id = be_get32(value.data());
        err = list_add(param, value.data() + 4, 0);
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

int DM_CreateListParam(const char *type_name, const char *name, const char *info, int rec_size,
                       int max_records, int privilege, uint32_t flags, const DM_LIST_DESC *desc)
{
    DM_LOCK_SCOPE();
    DM_CHECK(rec_size <= 0, ERROR);
    PARAM_BASE *param_base = sDM_CreateParamBase(type_name, name, info, max_records, desc);
    DM_CHECK(param_base == NULL, ERROR);
    param_base->type = PARAM_LIST;
    param_base->size = rec_size;
    param_base->first_index = 0;
    param_base->privilege = privilege;
    param_base->flags = flags;
    param_base->create = sDM_InitListParam;
    param_base->clear = sDM_ListClear;
    param_base->getparam = sDM_GetListValue;
    param_base->create_notify = sDM_CreateListNotify;
    param_base->read = sDM_ListRead;
    param_base->write = sDM_ListWrite;
    param_base->info_op = sDM_ListInfo;
    param_base->signature = sDM_ListSignature;
    sDM_SetListCountFunc(list_count_op);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Public forms

#define LIST_BY_PATH(path) \
    DM_PARAM *param = find_by_path(path); \
    DM_CHECK(param == NULL, ERROR)
#define LIST_BY_NAME(id, name) \
    DM_PARAM *param = find_by_name(id, name); \
    DM_CHECK(param == NULL, ERROR)

// A list operation in its two public forms, DM_List<op>(path, ...) and
// DM_List<op>ByName(id, name, ...), which differ only in how they find the list.
#define LIST_PARAMS(...) __VA_ARGS__
#define LIST_FORMS(op, params, call)                                                 \
    int DM_List##op(const char *path, LIST_PARAMS params)                           \
    {                                                                                \
        LIST_BY_PATH(path);                                                          \
        return call;                                                                 \
    }                                                                                \
    int DM_List##op##ByName(ENTITY_ID id, const char *name, LIST_PARAMS params)     \
    {                                                                                \
        LIST_BY_NAME(id, name);                                                      \
        return call;                                                                 \
    }

LIST_FORMS(Add, (const void *rec), list_add(param, rec, 1))
LIST_FORMS(AddUnlisted, (const void *rec), list_add(param, rec, 1, true))

int DM_ListAddNoNotify(const char *path, const void *rec)
{
    LIST_BY_PATH(path);
    return list_add(param, rec, 0);
}

LIST_FORMS(FindAndDelete, (const void *key), list_delete_key(param, key))
LIST_FORMS(Delete, (int position), list_delete_position(param, position))
LIST_FORMS(Replace, (const void *old_rec, const void *new_rec), list_replace(param, old_rec, new_rec))

int DM_ListErase(const char *path)
{
    LIST_BY_PATH(path);
    return list_erase(param, 1);
}

int DM_ListEraseByName(ENTITY_ID id, const char *name)
{
    LIST_BY_NAME(id, name);
    return list_erase(param, 1);
}

int DM_ListEraseNoNotify(const char *path)
{
    LIST_BY_PATH(path);
    return list_erase(param, 0);
}

LIST_FORMS(FindAndGet, (const void *key, void *rec), list_find_and_get(param, key, rec))
LIST_FORMS(Find, (const void *key, int *position), list_find(param, key, position))
LIST_FORMS(FindNext, (const void *key, void *rec), list_find_next(param, key, rec))
LIST_FORMS(Get, (int position, void *rec), list_get(param, position, rec))
LIST_FORMS(GetNumberOfItems, (int *count), list_count(param, count))
LIST_FORMS(First, (void *rec, DM_LIST_CURSOR **cursor), cursor_first(param, rec, cursor))

int DM_ListNext(DM_LIST_CURSOR *cursor, void *rec)
{
    DM_CHECK(cursor == NULL || rec == NULL, ERROR);
    if (cursor->param == nullptr) {  // its list was cleared
        delete cursor;
        return 0;
    }
    param_list *pl = list_of(cursor->param);
    ListGuard g(pl);
    if (cursor->invalid || cursor->next == pl->rb.end()) {
        cursor_close(pl, cursor);
        return 0;
    }
    cursor->current = *cursor->next;
    ++cursor->next;
    memcpy(rec, rec_of(cursor->current), size_t(pl->rec_size));
    return 1;
}

int DM_ListDeleteCurrent(DM_LIST_CURSOR *cursor)
{
    DM_CHECK(cursor == NULL || cursor->param == NULL, ERROR);
    param_list *pl = list_of(cursor->param);
    ListGuard g(pl);
    if (cursor->invalid || cursor->current == nullptr)
        return OK;
    remove_record(pl, cursor->current);
    cursor->current = nullptr;
    return OK;
}

int DM_ListCursorClose(DM_LIST_CURSOR *cursor)
{
    DM_CHECK(cursor == NULL, ERROR);
    if (cursor->param == nullptr) {
        delete cursor;
        return OK;
    }
    param_list *pl = list_of(cursor->param);
    ListGuard g(pl);
    cursor_close(pl, cursor);
    return OK;
}

int DM_ListRun(const char *path, DM_LIST_COMPARE compare, DM_LIST_RUN_FUNC fn, void *arg)
{
    LIST_BY_PATH(path);
    int err = run_by_param(param, compare, fn, arg);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

LIST_FORMS(RunPartly, (const void *from, const void *to, DM_LIST_PART_FUNC fn, void *arg),
           run_partly(param, from, to, fn, arg))
int DM_ListShowByName(ENTITY_ID id, const char *name, DM_LIST_COMPARE compare, DM_LIST_PRINT_FUNC print,
                      int text_len)
{
    LIST_BY_NAME(id, name);
    return show_by_param(param, compare, print, text_len);
}

int DM_ListSyncOr(const char *src, const char *dst)
{
    return sync_pair(find_by_path(src), find_by_path(dst), sync_or);
}

int DM_ListSyncOrByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name)
{
    return sync_pair(find_by_name(src_id, src_name), find_by_name(dst_id, dst_name), sync_or);
}

int DM_ListSyncAnd(const char *src, const char *dst)
{
    return sync_pair(find_by_path(src), find_by_path(dst), sync_and);
}

int DM_ListSyncAndByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name)
{
    return sync_pair(find_by_name(src_id, src_name), find_by_name(dst_id, dst_name), sync_and);
}

int DM_ListSync(const char *src, const char *dst)
{
    return sync_pair(find_by_path(src), find_by_path(dst), sync_all);
}

int DM_ListSyncByName(ENTITY_ID src_id, const char *src_name, ENTITY_ID dst_id, const char *dst_name)
{
    return sync_pair(find_by_name(src_id, src_name), find_by_name(dst_id, dst_name), sync_all);
}

int DM_ListItemConvert(const char *path, int dir, void *rec, int len, char *text)
{
    DM_CHECK(path == NULL || rec == NULL || text == NULL, ERROR);
    DM_PARAM *param = nullptr;
    int index = 0;
    {
        DM_LOCK_SCOPE();
        ENTITY_ID id = 0;
        char name[MAX_NAME_LEN + 1];
        if (DM_GetParamName(path, &id, name, &index) == 0)
            param = sDM_FindParam(id, name);
    }
    DM_CHECK(param == NULL, ERROR);
    if (checked_list(param) == nullptr)
        return ERROR;
    EnumCnv viewer = param->param_base->viewer;
    if (viewer == nullptr)
        return ERROR;
    return viewer(dir, text, rec, len, index, param);
}

int DM_ListSave(const char *path, const char *file)
{
    LIST_BY_PATH(path);
    return list_save(param, file != nullptr ? PR_Open(file, "w") : nullptr);
}

int DM_ListSaveSecure(const char *path, const char *file, const char *password)
{
    LIST_BY_PATH(path);
    return list_save(param, file != nullptr && password != nullptr ? PR_OpenSecure(file, "w", password) : nullptr);
}

int DM_ListLoad(const char *path, const char *file)
{
    LIST_BY_PATH(path);
    return list_load(param, file != nullptr ? PR_Open(file, "r") : nullptr);
}

int DM_ListLoadSecure(const char *path, const char *file, const char *password)
{
    LIST_BY_PATH(path);
    return list_load(param, file != nullptr && password != nullptr ? PR_OpenSecure(file, "r", password) : nullptr);
}
