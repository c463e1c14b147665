// Transactions over the generic parameter access.
#include "engine/vrex.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Collects parameter changes under a pool id and applies them as one set. The add functions only
// store elements. DM_ExecuteTransaction reads all old values, tries the new ones in memory, tests
// them, and then makes each set for real, putting the old values back when a step fails. Executing
// or discarding ends the transaction and frees its id. The pool is shared and used under the
// global lock, and DM_InitTransactionPool has to run before a transaction can be created.
struct Element {
    char path[MAX_TRANSACTION_PATH + 1];
    int32_t new_kind;  // 1 text, 0 integer
    // The parameter's type code for a text element, 0 for an integer one: 0 (an integer
    // parameter's code too) keeps the old value as an integer, any other as its text.
    int32_t old_kind;
    int32_t new_int;
    int32_t old_int;
    int32_t new_len;
    int32_t old_len;
    char new_text[MAX_TRANSACTION_VALUE];
    char old_text[MAX_TRANSACTION_VALUE];
};

struct Transaction {
    std::vector<std::unique_ptr<Element>> elements;
};

POOL *pool_transaction = nullptr;

// Gives null for an unknown id and also before the pool exists, so callers need only one test.
Transaction *find(uint32_t id)
{
    return pool_transaction != nullptr ? static_cast<Transaction *>(POOL_GetObj(pool_transaction, id))
                                       : nullptr;
}

// Integers go through the integer access: the text setter would read the binary word as text.
int set_new(const Element &e, uint32_t flags)
{
    if (e.new_kind == 0)
        return DM_IntSet(e.path, uint32_t(e.new_int), flags);
    return DM_SetParam(e.path, e.new_len, e.new_text, flags);
}

// Chooses by the parameter's own type and not by how the new value was given: an integer parameter
// set from text is still put back as an integer.
int set_old(const Element &e, uint32_t flags)
{
    if (e.old_kind == 0)
        return DM_IntSet(e.path, uint32_t(e.old_int), flags);
    return DM_SetParam(e.path, e.old_len, e.old_text, flags);
}

// Reads the value in memory, which is what restore_memory later writes back.
int save_old(Element &e)
{
    if (e.old_kind == 0) {
        uint32_t v = 0;
        int rc = DM_IntGet(e.path, &v, DO_MEM);
        e.old_int = int32_t(v);
        return rc;
    }
    int rc = DM_GetParam(e.path, MAX_TRANSACTION_VALUE, e.old_text, DO_MEM);
    e.old_text[MAX_TRANSACTION_VALUE - 1] = '\0';
    // Put back with its own length: the parameter's size says nothing of its text's.
    e.old_len = int(std::strlen(e.old_text)) + 1;
    return rc;
}

// Runs a step of putting old values back with the thread's DM error kept as it was: the
// caller hears why the transaction failed, not what a restore added to it.
template <class Step> void keeping_reason(Step step)
{
    // Saved and forced back because set_old may itself fail and leave another error code.
    int why = DM_ErrnoGet();
    step();
    DM_ErrnoSetForce(why);
}

void restore_memory(Transaction *t)
{
    keeping_reason([t] {
        for (auto &e : t->elements)
            set_old(*e, DO_MEM);
    });
}

void copy_path(char *dst, const char *src) { std::snprintf(dst, MAX_TRANSACTION_PATH + 1, "%s", src); }

}  // namespace

int DM_InitTransactionPool()
{
    if (pool_transaction == nullptr)
        pool_transaction = POOL_Create(MAX_TRANSACTIONS);
    DM_CHECK(pool_transaction == NULL, ERROR);
    return OK;
}

int DM_CreateTransaction(uint32_t *id)
{
    DM_LOCK();
    int result = ERROR;
    auto *t = new (std::nothrow) Transaction();
    // Stays 0 on failure, so *id tells the caller that no transaction was opened.
    uint32_t got = 0;
    if (t == nullptr) {
        DM_CHECK_LINE("transaction == NULL");
    } else if (pool_transaction == nullptr || (got = POOL_GetId(pool_transaction, t)) == 0) {
        // All ids in use: the record goes, and the caller learns it.
        DM_CHECK_LINE("element==NULL");
        delete t;
    } else {
        result = OK;
    }
    if (id != nullptr)
        *id = got;
    DM_UNLOCK();
    return result;
}

int DM_AddToTransaction(uint32_t id, const char *path, int len, const char *value)
{
    DM_LOCK();
    int result = ERROR;
    Transaction *t = find(id);
    DM_PARAM *param = nullptr;
    ENTITY_ID inst = 0;
    char name[MAX_PATH_LEN + 1];
    int index = 0;
    // The NUL counts towards the limit: a text of 1023 characters fits, one of 1024 becomes 1025
    // bytes and is refused.
    if (len == 0 && value != nullptr)
        len = int(std::strlen(value)) + 1;
    if (t == nullptr) {
        DM_CHECK_LINE("bh == NULL");
    } else if (path == nullptr || value == nullptr || len < 0) {
        DM_CHECK_LINE("path == NULL || value == NULL");
    } else if (len > MAX_TRANSACTION_VALUE) {
        log_err("%s:value too large for %s", "DM_AddToTransaction", path);
    } else if (std::strlen(path) > MAX_TRANSACTION_PATH) {
        log_err("%s:path too long for %.64s...", "DM_AddToTransaction", path);
    } else if ((param = sDM_FindParamByPath(path)) == nullptr) {
        DM_CHECK_LINE("param == NULL");
    } else if (DM_GetParamName(path, &inst, name, &index) == ERROR) {
        // This call and the next only check that the path names a valid parameter and index; the
        // element keeps just the path.
        DM_CHECK_LINE("err == ERROR");
    } else if (sDM_ConvertInstanceBase(param, &index) == ERROR) {
        DM_CHECK_LINE("err == ERROR");
    } else {
        auto e = std::make_unique<Element>();
        std::memset(e.get(), 0, sizeof(Element));
        e->new_kind = 1;
        e->old_kind = param->param_base->type;
        copy_path(e->path, path);
        // A given length shorter than the text takes that many bytes; the value always ends
        // with a NUL inside the element.
        size_t n = std::min(size_t(len), std::strlen(value) + 1);
        std::memcpy(e->new_text, value, n);
        if (n == MAX_TRANSACTION_VALUE)
            e->new_text[MAX_TRANSACTION_VALUE - 1] = '\0';
        e->new_len = len;
        t->elements.push_back(std::move(e));
        result = OK;
    }
    DM_UNLOCK();
    return result;
}

int DM_AddIntToTransaction(uint32_t id, const char *path, int32_t value)
{
    DM_LOCK();
    int result = ERROR;
    Transaction *t = find(id);
    if (t == nullptr) {
        DM_CHECK_LINE("bh == NULL");
    } else if (path == nullptr) {
        DM_CHECK_LINE("path == NULL");
    } else if (std::strlen(path) > MAX_TRANSACTION_PATH) {
        log_err("%s:path too long for %.64s...", "DM_AddIntToTransaction", path);
    } else {
        auto e = std::make_unique<Element>();
        // Zeroing also sets both kinds to 0, so the new and the old value go through the integer
        // access.
        std::memset(e.get(), 0, sizeof(Element));
        copy_path(e->path, path);
        e->new_int = value;
        t->elements.push_back(std::move(e));
        result = OK;
    }
    DM_UNLOCK();
    return result;
}

int DM_ExecuteTransaction(uint32_t id, char *failed_path)
{
    DM_LOCK();
    Transaction *t = find(id);
    if (t == nullptr) {
        DM_CHECK_LINE("bh == NULL");
        DM_UNLOCK();
        return ERROR;
    }
    auto &els = t->elements;
    int result = OK;
    bool saved = true;
    // All old values are read before the first write. A failure here needs no restore, and a path
    // listed twice saves the same original value both times.
    for (auto &e : els)
        if (save_old(*e) == ERROR) {
            saved = false;
            result = ERROR;
            break;
        }
    if (saved) {
        const Element *failed = nullptr;
        // The whole new configuration is in memory before the first test, so values that depend on
        // each other are tested together, whatever their order.
        for (auto &e : els)
            if (set_new(*e, DO_MEM) == ERROR) {
                failed = e.get();
                break;
            }
        if (failed == nullptr)
            for (auto &e : els)
                if (set_new(*e, DO_TEST) == ERROR) {
                    failed = e.get();
                    break;
                }
        if (failed != nullptr) {
            result = ERROR;
            if (failed_path != nullptr)
                copy_path(failed_path, failed->path);
            // Covers every element; those not yet set simply get the value they already have.
            restore_memory(t);
        } else {
            if (failed_path != nullptr)
                failed_path[0] = '\0';
            for (size_t i = 0; i < els.size(); ++i) {
                Element &e = *els[i];
                int why = DM_ErrnoGet();
                // Undoes the trial value so that the real set starts from the old one. Later
                // elements still hold their new values in memory, and earlier ones are already
                // applied.
                if (set_old(e, DO_MEM) == ERROR)
                    DM_CHECK_LINE("err == ERROR");
                DM_ErrnoSetForce(why);
                if (set_new(e, DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY) == ERROR) {
                    result = ERROR;
                    if (failed_path != nullptr)
                        copy_path(failed_path, e.path);
                    keeping_reason([&els, i] {
                        // Runs backwards from the failed element, which is included because its
                        // set may have taken partial effect: for i = 2 it visits 2, 1, 0.
                        for (size_t j = i + 1; j-- > 0;)
                            set_old(*els[j], DO_DEF);
                    });
                    // Elements after the failed one were changed only in memory, and this takes
                    // their trial values out.
                    restore_memory(t);
                    break;
                }
            }
        }
    }
    // Reached on success and on failure alike, so the caller must not use or discard the id
    // afterwards.
    POOL_Release(pool_transaction, id);
    delete t;
    DM_UNLOCK();
    return result;
}

int DM_DiscardTransaction(uint32_t id)
{
    DM_LOCK_SCOPE();
    Transaction *t = find(id);
    DM_CHECK(t == NULL, ERROR);
    POOL_Release(pool_transaction, id);
    delete t;
    return OK;
}
