// Entity types and the instance tree.
#define DM_LOG_FILE "vrex"
#include "engine/tree_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Null until sDM_InitEntityTables runs; before that, lookups find nothing and DM_CreateEntity
// fails. Types are added and never taken out, so a DM_EntityBase pointer found here stays good.
DM_Table<std::string, DM_EntityBase *> *obj_name_db = nullptr;
// The root's type is kept out of obj_name_db, so a lookup by name does not reach it;
// sDM_GetRootBase does.
DM_EntityBase root_base{};
DM_Object *root_obj = nullptr;
// Pool ids are reused, serials are not. An id kept together with its serial therefore names one
// instance for good, which is what sDM_GetSameObj checks.
uint64_t next_serial = 1;
// Never destroyed: the engine's threads create instances (and run these hooks) until the
// process is gone, also while a test program's exit runs the static destructors.
std::vector<DM_INSTANCE_HOOK> *const instance_hooks = new std::vector<DM_INSTANCE_HOOK>[4];
DM_STD_PARAMS_FUNC std_params_creator = nullptr;

// Each id's debug mask, read without the global lock: modules log while they hold their own
// mutexes, which sit below the global lock. A word holds the id's presence (bit 63), the id a
// link instance stands for (bits 32..47) and the id's own mask (bits 0..31); written under
// the global lock.
constexpr uint64_t MASK_PRESENT = uint64_t(1) << 63;
// Ids from the pool start at 1, hence the extra element: the index is the id itself.
std::atomic<uint64_t> debug_words[DM_OBJ_POOL_SIZE + 1];

}  // namespace

// Packs the record into its one word. Id 9 linking to id 5 with mask 0 gives 0x8000000500000000; a
// plain instance with mask 3 gives 0x8000000000000003. The word is a copy, so it has to be
// published again after obj->debug changes, or loggers go on reading the old mask.
void sDM_PublishDebug(const DM_Object *obj)
{
    if (obj->myself == 0 || obj->myself > DM_OBJ_POOL_SIZE)
        return;
    debug_words[obj->myself].store(MASK_PRESENT | uint64_t(obj->link & 0xFFFF) << 32 | obj->debug,
                                   std::memory_order_release);
}

namespace {

// Zero lacks MASK_PRESENT, so debug_mask_of answers -1 for the id until the word is published
// again.
void withdraw_debug(ENTITY_ID id)
{
    if (id != 0 && id <= DM_OBJ_POOL_SIZE)
        debug_words[id].store(0, std::memory_order_release);
}

// Runs the hooks in the order they were registered and ignores their results. The DM_HOOK_COMMANDS
// hooks can fail an instance, so DM_CreateInstance walks that list itself.
void run_hooks(int point, DM_Object *obj)
{
    for (DM_INSTANCE_HOOK fn : instance_hooks[point])
        fn(obj);
}

// The reverse of sDM_AliasToInstance: a linear search in which the first alias for the number
// wins. The pointer leads into the alias table and is good only until that table changes.
const char *alias_of(const DM_EntityBase *base, int32_t instance)
{
    if (base->alias == nullptr)
        return nullptr;
    for (const auto &[text, number] : *base->alias)
        if (number == instance)
            return text.c_str();
    return nullptr;
}

// Appends to out without clearing it, so path_of can build a path piece by piece. Type "card",
// instance 3 gives "card[3]", or "card[left]" when 3 has the alias "left". Instance 0 is plain
// "card" unless it has an alias.
void full_name(const DM_Object *obj, std::string &out)
{
    const char *alias = alias_of(obj->base, obj->instance);
    out += obj->base->name;
    if (alias != nullptr) {
        out += '[';
        out += alias;
        out += ']';
    } else if (obj->instance != 0) {
        out += '[';
        out += std::to_string(obj->instance);
        out += ']';
    }
}

// The path of a raw record ("" for the root), or false when a parent is missing.
bool path_of(const DM_Object *obj, std::string &out)
{
    // The walk goes from the instance up to the root, but the text reads downwards, so the records
    // are collected first and written in reverse. The root itself is left out, and a path has no
    // leading slash.
    std::vector<const DM_Object *> chain;
    while (obj != root_obj) {
        chain.push_back(obj);
        obj = sDM_GetObj(obj->parent);
        if (obj == nullptr)
            return false;
    }
    out.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty())
            out += '/';
        full_name(*it, out);
    }
    return true;
}

// Frees the record and its tables, not what the parameter entries hold: sDM_ClearParam has to run
// over params and cmd first. A link instance has none of these tables, and deleting null does
// nothing.
void free_record(DM_Object *obj)
{
    delete obj->childs;
    delete obj->params;
    delete obj->cmd;
    delete obj;
}

// The group is a ring, so both neighbours exist whenever next is set and neither is tested.
// Clearing the two pointers makes a second call harmless.
void leave_group(DM_Object *obj)
{
    DM_GroupLink &l = obj->group_lock;
    if (l.p_lock != nullptr && l.next != nullptr) {
        l.prev->next = l.next;
        l.next->prev = l.prev;
        l.next = l.prev = nullptr;
    }
}

// Releasing an instance: the record goes, with its parameter records and its id.
void release_obj(DM_Object *obj)
{
    // Kept in a local because the id is still needed once the teardown is under way.
    ENTITY_ID id = obj->myself;
    // A link has no parameters of its own and shares its type with the target. Running Terminate
    // or the hooks for it would tear down something that is still alive, so only its record and id
    // go.
    if (obj->link == 0) {
        // Terminate comes first, while the id still resolves and the parameters still exist, so
        // the type's code can use both.
        if (obj->base->Terminate != nullptr)
            obj->base->Terminate(id);
        run_hooks(DM_HOOK_RELEASED, obj);
        if (obj->params != nullptr)
            obj->params->for_each([](DM_ParamTable::Entry &e) { sDM_ClearParam(e.value); });
        if (obj->cmd != nullptr)
            obj->cmd->for_each([](DM_ParamTable::Entry &e) { sDM_ClearParam(e.value); });
    }
    leave_group(obj);
    withdraw_debug(id);
    // The id leaves the pool before the record is freed, so no lookup can hand out a dangling
    // pointer.
    POOL_Release(sDM_GetObjPool(), id);
    free_record(obj);
}

// The key is the child's type name and instance number, the same pair used at insertion. A live
// parent keeps its empty table; a deleted one drops it with the last child, which also ends the
// loop in delete_tree.
void remove_child(DM_Object *parent, const DM_Object *child)
{
    if (parent->childs == nullptr)
        return;
    parent->childs->erase(DM_ChildKeyView{child->base->name, child->instance});
    if ((parent->state & DM_STATE_DELETED) && parent->childs->empty()) {
        delete parent->childs;
        parent->childs = nullptr;
    }
}

// Marks the sub-tree deleted and takes it out of the tree; false when a parent is missing.
bool delete_tree(DM_Object *obj)
{
    // Set before the children go: remove_child looks at this flag to free the emptied table, and
    // sDM_EntityUnlock looks at it to know that the last unlock must release the record.
    obj->state |= DM_STATE_DELETED;
    uint64_t pos = 0;
    // childs is read again on each pass because the recursive call may have freed the table
    // through remove_child.
    while (obj->childs != nullptr) {
        DM_ChildTable::Entry *e = obj->childs->next(pos);
        if (e == nullptr)
            break;
        DM_Object *child = sDM_GetObj(e->value);
        // An entry whose id is gone, or now belongs to an instance under another parent, is only
        // dropped from the table. Following it would delete an unrelated sub-tree.
        if (child == nullptr || child->parent != obj->myself) {
            obj->childs->erase(e->key);
            continue;
        }
        delete_tree(child);
    }
    DM_Object *parent_obj = sDM_GetObj(obj->parent);
    if (parent_obj == nullptr) {
        DM_CHECK_LINE("parent_obj == NULL");
        return false;
    }
    // Must come before the release, since remove_child reads the child's type and instance number
    // from its record.
    remove_child(parent_obj, obj);
    // A locked instance is out of the tree but keeps its record and id until the last
    // sDM_EntityUnlock releases it.
    if (obj->lock == 0)
        release_obj(obj);
    return true;
}

// The record starts zeroed: no tables, no link, lock count 0, and myself 0 until the caller has an
// id from the pool. Null when memory runs out.
DM_Object *new_record(DM_EntityBase *base, int instance, ENTITY_ID parent)
{
    DM_Object *obj = new (std::nothrow) DM_Object{};
    if (obj == nullptr)
        return nullptr;
    obj->base = base;
    obj->instance = instance;
    obj->parent = parent;
    obj->serial = next_serial++;
    return obj;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int sDM_AddInstanceHook(int point, DM_INSTANCE_HOOK fn)
{
    // DM_CHECK names the failing condition, not the expected one: when it is true the function
    // returns the second argument. The range test matters because point indexes the array of hook
    // lists directly.
    DM_CHECK(point < DM_HOOK_COMMANDS || point > DM_HOOK_RELEASED || fn == NULL, -1);
    instance_hooks[point].push_back(fn);
    return 0;
}

// The creator runs for types made without a template, and only for those made after this call.
void sDM_SetStdParamsCreator(DM_STD_PARAMS_FUNC fn) { std_params_creator = fn; }

namespace {

// Takes no lock: see debug_words.
int debug_mask_of(ENTITY_ID id, uint32_t *mask)
{
    if (id == DM_ROOT_ID || id > DM_OBJ_POOL_SIZE) {
        log_err("entity %d not exist", int(id));
        return -1;
    }
    uint64_t word = debug_words[id].load(std::memory_order_acquire);
    // For the word 0x8000000500000000 this gives 5, and the mask is then read from id 5's word.
    // One hop is enough, because DM_CreateLinkInstance never records a link as a target.
    ENTITY_ID target = ENTITY_ID(word >> 32 & 0xFFFF);
    if (target != 0)
        word = target <= DM_OBJ_POOL_SIZE ? debug_words[target].load(std::memory_order_acquire) : 0;
    if ((word & MASK_PRESENT) == 0) {
        // A link whose target is gone fails without a log line; only an id that is itself absent
        // is reported.
        if (target == 0)
            log_err("entity %d not exist", int(id));
        return -1;
    }
    *mask = uint32_t(word);
    return 0;
}

}  // namespace

int sDM_InitEntityTables()
{
    sDM_SetDebugMaskFunc(debug_mask_of);
    // A repeated call keeps the table and the types already in it.
    if (obj_name_db == nullptr)
        obj_name_db = new (std::nothrow) DM_Table<std::string, DM_EntityBase *>();
    return obj_name_db ? 0 : -1;
}

int sDM_CreateRoot()
{
    if (root_obj != nullptr)
        return 0;
    root_base.name = "root";
    root_obj = new_record(&root_base, 0, 0);
    if (root_obj == nullptr)
        return -1;
    // The root takes no id from the pool, which is why sDM_GetObj and sDM_GetSameObj treat
    // DM_ROOT_ID apart. It gets a command table but no parameter table.
    root_obj->myself = DM_ROOT_ID;
    root_obj->childs = new DM_ChildTable();
    root_obj->cmd = new DM_ParamTable();
    return 0;
}

DM_EntityBase *sDM_GetRootBase() { return &root_base; }

DM_EntityBase *sDM_FindEntityBase(const char *name)
{
    if (obj_name_db == nullptr || name == nullptr)
        return nullptr;
    DM_EntityBase **b = obj_name_db->find(std::string_view(name));
    return b ? *b : nullptr;
}

// Visits in the table's own order, and fn has no way to stop the walk early.
void sDM_ForEachEntityBase(void (*fn)(DM_EntityBase *base, void *arg), void *arg)
{
    if (obj_name_db == nullptr)
        return;
    uint64_t pos = 0;
    while (auto *e = obj_name_db->next(pos))
        fn(e->value, arg);
}

// Returns the raw record: a link is not followed, and an instance that is deleted but still locked
// is returned too. A missing id is logged, so code that expects instances to vanish uses
// sDM_GetSameObj.
DM_Object *sDM_GetObj(ENTITY_ID id)
{
    if (id == DM_ROOT_ID)
        return root_obj;
    DM_Object *obj = nullptr;
    if (id <= DM_OBJ_POOL_SIZE)
        obj = static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), id));
    if (obj == nullptr)
        log_err("entity %d not exist", int(id));
    return obj;
}

// If id 12 was noted with serial 40 and has since been reused by serial 77, asking for 12 and 40
// gives null. Nothing is logged, as a vanished instance is an ordinary answer here.
DM_Object *sDM_GetSameObj(ENTITY_ID id, uint64_t serial)
{
    DM_Object *obj = id == DM_ROOT_ID ? root_obj
                                      : id <= DM_OBJ_POOL_SIZE
                                            ? static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), id))
                                            : nullptr;
    return obj != nullptr && obj->serial == serial ? obj : nullptr;
}

// Follows a link to its target, with errno 7 when the target is gone or deleted. An id that is not
// a link is returned even when deleted, so callers that care test the state themselves.
DM_Object *sDM_GetLinkedObj(ENTITY_ID id)
{
    DM_Object *obj = sDM_GetObj(id);
    if (obj != nullptr && obj->link != 0) {
        obj = sDM_GetSameObj(obj->link, obj->link_serial);
        if (obj == nullptr || (obj->state & DM_STATE_DELETED)) {
            DM_ErrnoSet(7);
            return nullptr;
        }
    }
    return obj;
}

// The type keeps the name and info pointers, not copies, so both strings must outlive it.
// Everything is filled in before the type enters the name table, and a failure leaves nothing
// behind.
int DM_CreateEntity(const char *name, const char *info, DM_INIT_FUNC init, DM_TERMINATE_FUNC term,
                    DM_COMPUTE_FUNC compute, DM_NOTIFY_FUNC notify, const char *template_name)
{
    DM_LOCK_SCOPE();
    DM_CHECK(name == NULL, -1);
    DM_CHECK(obj_name_db == NULL, -1);
    DM_EntityBase *template_base = nullptr;
    if (template_name != nullptr) {
        template_base = sDM_FindEntityBase(template_name);
        DM_CHECK(template_base == NULL, -1);
    }
    DM_CHECK((strlen(name) > MAX_NAME_LEN), -1);
    DM_EntityBase *obj_base = sDM_FindEntityBase(name);
    if (obj_base != nullptr) {
        DM_ErrnoSet(14);
        DM_CHECK_LINE("obj_base != NULL");
        return -1;
    }
    obj_base = new DM_EntityBase{};
    obj_base->name = name;
    obj_base->info = info;
    obj_base->Init = init;
    obj_base->Terminate = term;
    obj_base->Compute = compute;
    obj_base->Notify = notify;
    // The default notify engine index until DM_BindNotify changes it.
    obj_base->notify_engine = 1;
    // Only callbacks passed as null come from the template. Notify is not among them: a type that
    // passes null for it has none.
    if (template_base != nullptr) {
        if (obj_base->Init == nullptr)
            obj_base->Init = template_base->Init;
        if (obj_base->Terminate == nullptr)
            obj_base->Terminate = template_base->Terminate;
        if (obj_base->Compute == nullptr)
            obj_base->Compute = template_base->Compute;
    }
    obj_base->alias = new DM_AliasTable();
    obj_base->params = new DM_ParamBaseTable();
    // Copies the entries the template has at this moment; parameters added to the template later
    // do not reach this type.
    if (template_base != nullptr)
        template_base->params->for_each(
            [&](DM_ParamBaseTable::Entry &e) { obj_base->params->insert(e.key, e.value); });
    bool err = !obj_name_db->insert(name, obj_base);
    if (err) {
        delete obj_base->alias;
        delete obj_base->params;
        delete obj_base;
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    // Runs after the insertion because the creator is given only the name and has to be able to
    // find the type by it. A type with a template has already copied its parameters.
    if (template_base == nullptr && std_params_creator != nullptr)
        std_params_creator(name);
    return 0;
}

int DM_BindNotify(const char *name, int num)
{
    DM_LOCK_SCOPE();
    // With the default of three notify threads, 0 to 2 are accepted.
    DM_CHECK(num <0 || num >= NUM_OF_NOTIFY_THREADS, -1);
    DM_EntityBase *base = sDM_FindEntityBase(name);
    if (base == nullptr) {
        log_err("entity %s not found", name ? name : "");
        return -1;
    }
    // An instance takes its notify engine when it is created, so the binding belongs before the
    // type's first instance.
    base->notify_engine = num;
    return 0;
}

int DM_CreateInstance(const char *name, ENTITY_ID parent, int instance)
{
    DM_LOCK_SCOPE();
    DM_EntityBase *obj_base = sDM_FindEntityBase(name);
    DM_CHECK(obj_base == NULL, -1);
    // A link is accepted as parent; the child then goes under the link's target.
    DM_Object *parent_obj = sDM_GetLinkedObj(parent);
    DM_CHECK(parent_obj == NULL, -1);
    DM_CHECK(parent_obj->state & DM_STATE_DELETED, -1);
    DM_ChildKeyView key{obj_base->name, instance};
    // The sense is turned round: OK means the key was found, so a child of this type and number
    // already exists and the creation is refused.
    int err = (parent_obj->childs != nullptr && parent_obj->childs->find(key) != nullptr) ? OK : ERROR;
    DM_CHECK(err == OK, -1);

    DM_Object *obj = new_record(obj_base, instance, parent_obj->myself);
    DM_CHECK(obj == NULL, -1);
    obj->childs = new DM_ChildTable();
    obj->params = new DM_ParamTable();
    ENTITY_ID id = POOL_GetId(sDM_GetObjPool(), obj);
    if (id == 0) {
        free_record(obj);
        DM_CHECK_LINE("id == 0");
        return -1;
    }
    obj->myself = id;
    sDM_PublishDebug(obj);
    if (parent_obj->childs == nullptr)
        parent_obj->childs = new DM_ChildTable();
    // Entered before the parameters and hooks run, so that they already find the instance in the
    // tree, by id and by path.
    parent_obj->childs->insert(DM_ChildKey{obj_base->name, instance}, id);

    bool failed = false;
    uint64_t pos = 0;
    while (DM_ParamBaseTable::Entry *e = obj_base->params->next(pos)) {
        if (sDM_AddParam(e->value, obj) != 0) {
            failed = true;
            break;
        }
    }
    if (!failed)
        for (DM_INSTANCE_HOOK fn : instance_hooks[DM_HOOK_COMMANDS])
            if (fn(obj) != 0) {
                failed = true;
                break;
            }
    // Undoes the steps so far: out of the parent, parameter records, debug word, id, record.
    // Terminate and the DM_HOOK_RELEASED hooks are not called, because the load and created hooks
    // have not run yet.
    if (failed) {
        remove_child(parent_obj, obj);
        obj->params->for_each([](DM_ParamTable::Entry &e) { sDM_ClearParam(e.value); });
        if (obj->cmd != nullptr)
            obj->cmd->for_each([](DM_ParamTable::Entry &e) { sDM_ClearParam(e.value); });
        withdraw_debug(id);
        POOL_Release(sDM_GetObjPool(), id);
        free_record(obj);
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    run_hooks(DM_HOOK_LOAD, obj);
    // Placed between the two hook lists: after loading, so it works on the loaded value, and
    // before the created hooks see the instance.
    if (obj->params->find(std::string_view("entity-debug")) != nullptr)
        DM_SetParamSelf(id, "entity-debug", 0, DO_HOOK);
    run_hooks(DM_HOOK_CREATED, obj);
    return int(id);
}

int DM_CreateLinkInstance(ENTITY_ID linked, ENTITY_ID parent)
{
    DM_LOCK_SCOPE();
    ENTITY_ID id = linked;
    DM_CHECK(id == 0, -1);
    // Linking to a link resolves to the real instance here, which keeps every link one hop long.
    DM_Object *linked_obj = sDM_GetLinkedObj(linked);
    DM_CHECK(linked_obj == NULL, -1);
    DM_Object *parent_obj = sDM_GetLinkedObj(parent);
    DM_CHECK(parent_obj == NULL, -1);
    // A link carries its target's type and number, so a link to card[3] cannot stand beside
    // another card[3] under the same parent.
    DM_ChildKeyView key{linked_obj->base->name, linked_obj->instance};
    int err = (parent_obj->childs != nullptr && parent_obj->childs->find(key) != nullptr) ? OK : ERROR;
    DM_CHECK(err == OK, -1);
    DM_Object *obj = new_record(linked_obj->base, linked_obj->instance, parent_obj->myself);
    DM_CHECK(obj == NULL, -1);
    // The id and the serial are stored together, so the link goes dead with its target instead of
    // pointing at whatever reuses the id.
    obj->link = linked_obj->myself;
    obj->link_serial = linked_obj->serial;
    id = POOL_GetId(sDM_GetObjPool(), obj);
    if (id == 0) {
        free_record(obj);
        DM_CHECK_LINE("id == 0");
        return -1;
    }
    obj->myself = id;
    sDM_PublishDebug(obj);
    if (parent_obj->childs == nullptr)
        parent_obj->childs = new DM_ChildTable();
    parent_obj->childs->insert(DM_ChildKey{linked_obj->base->name, linked_obj->instance}, id);
    return int(id);
}

int DM_DeleteEntity(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    // The raw lookup means that deleting a link removes the link alone; its target stays. The root
    // cannot be deleted.
    DM_Object *obj = id == DM_ROOT_ID ? nullptr : sDM_GetObj(id);
    // An instance already deleted but held by a lock counts as missing, so a second delete returns
    // -1.
    if (obj != nullptr && (obj->state & DM_STATE_DELETED))
        obj = nullptr;
    DM_CHECK(obj == NULL, -1);
    return delete_tree(obj) ? 0 : -1;
}

// Keeps the record and id alive across DM_DeleteEntity until a matching sDM_EntityUnlock. A lock
// on a link counts on its target.
int sDM_EntityLock(ENTITY_ID id)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    obj->lock++;
    return 0;
}

int sDM_EntityUnlock(ENTITY_ID id)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    // An unlock without a lock is refused, leaving the count at 0.
    if (obj->lock - 1 < 0) {
        DM_CHECK_LINE("obj->lock < 0");
        return -1;
    }
    // The last unlock finishes a deletion that delete_tree had to put off; obj is gone after this.
    if (--obj->lock == 0 && (obj->state & DM_STATE_DELETED))
        release_obj(obj);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Aliases

int DM_AddInstanceAlias(const char *name, const char *AliasName, int instance)
{
    DM_LOCK_SCOPE();
    DM_CHECK(AliasName == NULL, -1);
    DM_CHECK((strlen(AliasName) > MAX_NAME_LEN), -1);
    DM_EntityBase *obj_base = sDM_FindEntityBase(name);
    DM_CHECK(obj_base == NULL, -1);
    obj_base->alias->emplace_back(AliasName, instance);
    return 0;
}

int DM_ReplaceInstanceAlias(const char *name, const char *old_alias, const char *new_alias)
{
    DM_LOCK_SCOPE();
    DM_CHECK(old_alias == NULL || new_alias == NULL, -1);
    DM_CHECK((strlen(new_alias) > MAX_NAME_LEN), -1);
    DM_EntityBase *obj_base = sDM_FindEntityBase(name);
    DM_CHECK(obj_base == NULL, -1);
    DM_AliasTable &t = *obj_base->alias;
    size_t i = 0;
    while (i < t.size() && t[i].first != old_alias)
        i++;
    int err = i < t.size() ? OK : ERROR;
    DM_CHECK(err == ERROR, -1);
    // Read before the erase, which shifts the later entries.
    int32_t number = t[i].second;
    t.erase(t.begin() + long(i));
    // The new alias goes to the end. With a and b both standing for 1, replacing a by c leaves b
    // first, so names then show b.
    t.emplace_back(new_alias, number);
    return 0;
}

int DM_RemoveInstanceAlias(const char *name, const char *alias)
{
    DM_LOCK_SCOPE();
    DM_CHECK(alias == NULL, -1);
    DM_EntityBase *obj_base = sDM_FindEntityBase(name);
    DM_CHECK(obj_base == NULL, -1);
    DM_AliasTable &t = *obj_base->alias;
    for (size_t i = 0; i < t.size(); i++)
        if (t[i].first == alias) {
            t.erase(t.begin() + long(i));
            return 0;
        }
    // Reached only when no entry matched; the check below then reports the failure.
    int err = ERROR;
    DM_CHECK(err == ERROR, -1);
    return -1;
}

// Unlike the functions above it takes no lock and logs nothing. When there is no match *instance
// is left as it was. alias must not be null.
int sDM_AliasToInstance(const char *type_name, const char *alias, int *instance)
{
    DM_EntityBase *base = sDM_FindEntityBase(type_name);
    if (base == nullptr || base->alias == nullptr)
        return -1;
    for (const auto &[text, number] : *base->alias)
        if (text == alias) {
            *instance = number;
            return 0;
        }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Getters

int DM_GetEntityInstance(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    return obj->instance;
}

int DM_GetEntityName(ENTITY_ID id, char *buf)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    DM_CHECK(buf == NULL, -1);
    // The client's buffer holds MAX_NAME_LEN bytes; a 50-character type name is cut by one.
    snprintf(buf, MAX_NAME_LEN, "%s", obj->base->name);
    return 0;
}

// buf must hold MAX_PATH_LEN bytes; a type without info gives an empty string.
int DM_GetEntityInfo(ENTITY_ID id, char *buf)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    DM_CHECK(buf == NULL, -1);
    snprintf(buf, MAX_PATH_LEN, "%s", obj->base->info ? obj->base->info : "");
    return 0;
}

int DM_GetEntityParent(ENTITY_ID id, ENTITY_ID *parent)
{
    DM_LOCK_SCOPE();
    // Not resolved through the link: a link's parent is where the link stands, not where its
    // target does.
    DM_Object *obj = id == DM_ROOT_ID ? nullptr : sDM_GetObj(id);
    if (obj == nullptr || (obj->state & DM_STATE_DELETED)) {
        DM_ErrnoSet(7);
        DM_CHECK_LINE("obj == NULL");
        return -1;
    }
    if (parent != nullptr)
        *parent = obj->parent;
    return 0;
}

int DM_GetEntityFullName(ENTITY_ID id, char *buf)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    DM_CHECK(obj == NULL, -1);
    DM_CHECK(buf == NULL, -1);
    std::string text;
    full_name(obj, text);
    snprintf(buf, DM_FULL_NAME_LEN, "%s", text.c_str());
    return 0;
}

// Where the name getters cut a long text, this one fails, since a shortened path would name
// another instance. The path must be shorter than MAX_PATH_LEN to leave room for the closing zero.
int DM_GetEntityPath(ENTITY_ID id, char *buf)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    std::string path;
    if (obj == nullptr || buf == nullptr || !path_of(obj, path) || path.size() >= MAX_PATH_LEN) {
        DM_ErrnoSet(7);
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

// For code that already has the record: no lock is taken and the length has no limit.
int sDM_GetEntityPathText(const DM_Object *obj, std::string &out) { return path_of(obj, out) ? 0 : -1; }

// ---------------------------------------------------------------------------------------
// Child walks

namespace {

// The next child after the cursor that a listing shows, or 0.
ENTITY_ID next_child(DM_Object *parent, DM_Cursor &cur)
{
    if (parent->childs == nullptr)
        return 0;
    while (DM_ChildTable::Entry *e = parent->childs->next(cur.pos)) {
        DM_Object *child = sDM_GetObj(e->value);
        if (child == nullptr)
            continue;
        // A link shows as its target does; a link whose target is gone is not shown.
        DM_Object *shown = child->link ? sDM_GetSameObj(child->link, child->link_serial) : child;
        if (shown == nullptr)
            continue;
        // The states of the link and its target are joined, so a flag on either one hides the
        // entry.
        uint32_t st = child->state | shown->state;
        if (st & DM_STATE_DELETED)
            continue;
        // Inhibited alone is still shown; it takes both flags to hide a child.
        if ((st & DM_STATE_INHIBIT) && (st & DM_STATE_STARTED))
            continue;
        // For a link this is the link's own id, not the target's.
        return e->value;
    }
    return 0;
}

}  // namespace

int DM_GetEntityFirstChild(ENTITY_ID id, ENTITY_ID *child, uint32_t *session)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    // The cursor notes the owner's serial as well as its id, so a later step can tell whether the
    // owner is still the same instance.
    DM_Cursor cur{DM_CUR_CHILD, obj->myself, obj->serial, 0, nullptr, 0};
    ENTITY_ID first = (obj->state & DM_STATE_DELETED) ? 0 : next_child(obj, cur);
    // No session is made for an empty walk, so after a 0 there is nothing to continue or free.
    if (first == 0)
        return 0;
    // Made after the first step, so the cursor it stores already stands past the first child.
    uint32_t s_id = DM_GetSessionId(cur);
    DM_CHECK(s_id == 0, -1);
    if (child != nullptr)
        *child = first;
    if (session != nullptr)
        *session = s_id;
    return 1;
}

int DM_GetEntityNextChild(uint32_t s_id, ENTITY_ID *child)
{
    DM_LOCK_SCOPE();
    DM_Cursor *session = sDM_GetSession(s_id);
    // Other walks share the session ids, so the kind is checked before the cursor is used as a
    // child walk.
    if (session == nullptr || session->kind != DM_CUR_CHILD) {
        DM_CHECK_LINE("session == NULL");
        return -1;
    }
    // The walk's instance may have gone (and its id been reused) since the last step.
    DM_Object *obj = sDM_GetSameObj(session->owner, session->serial);
    ENTITY_ID next = 0;
    if (obj != nullptr && !(obj->state & DM_STATE_DELETED))
        next = next_child(obj, *session);
    // The end of the walk frees the session, so s_id must not be used after a 0. An owner that has
    // gone ends the walk in the same way, not as an error.
    if (next == 0) {
        sDM_FreeSession(s_id);
        return 0;
    }
    if (child != nullptr)
        *child = next;
    return 1;
}

// ---------------------------------------------------------------------------------------
// User data and the interval clock

int DM_SetUserData(ENTITY_ID id, void *data)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    // Only the pointer is kept. Releasing the instance does not free it; that is left to its
    // owner, for instance in the type's Terminate.
    obj->user_data = data;
    return 0;
}

// Null means either no such instance or no data set.
void *DM_GetUserData(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    return obj ? obj->user_data : nullptr;
}

uint32_t DM_GetInterval(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj == nullptr)
        return 0;
    uint32_t now = uint32_t(DM_GetTimeMs());
    // The first call has nothing to measure from and reports 1000 ms. The unsigned difference
    // survives the clock's wrap: from 0xFFFFFF00 to 0x100 is 0x200, 512 ms. has_interval is needed
    // because 0 is a valid time.
    uint32_t diff = obj->has_interval ? now - obj->last_interval : 1000;
    // Each call restarts the interval, so two callers on one instance, or on a link to it, would
    // each see only part of the time.
    obj->last_interval = now;
    obj->has_interval = 1;
    return diff;
}
