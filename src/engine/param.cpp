// Parameter descriptors and records, paths and their resolution.
#define DM_LOG_FILE "vrex"
#include "engine/change_stamp.h"
#include "engine/tree_internal.h"
#include "engine/param_path.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copied into each descriptor when sDM_CreateParamBase makes it, so setting another hook affects
// only descriptors created afterwards.
DM_XML_HOOK xml_hook = nullptr;
// Null until sDM_SetSubscriberListFunc sets it; until then sDM_ShowParamInfo prints the heading of
// the subscriber list with nothing under it.
DM_SUBSCRIBER_LIST_FUNC subscriber_list = nullptr;

// Splits "a.b" at the last dot; false without a dot.
bool split_dot(const char *name, std::string &parent, std::string &suffix)
{
    // The last dot decides, so "a.b.c" splits into parent "a.b" and suffix "c"; the parent looked
    // up is then itself a dotted parameter.
    const char *dot = strrchr(name, '.');
    if (dot == nullptr)
        return false;
    parent.assign(name, size_t(dot - name));
    suffix.assign(dot + 1);
    return true;
}

// Enters a dotted descriptor in its parent's sub-parameter table; false when the parent is
// missing or the suffix is taken.
bool attach_sub_param(DM_EntityBase *base, PARAM_BASE *param_base)
{
    std::string parent, suffix;
    // A name without a dot has no parent to be entered under, which counts as success.
    if (!split_dot(param_base->name, parent, suffix))
        return true;
    PARAM_BASE **p = base->params->find(std::string_view(parent));
    int err = p == nullptr ? ERROR : OK;
    DM_CHECK(err == ERROR, false);
    PARAM_BASE *parent_base = *p;
    // The table is made when the first sub-parameter arrives, so a null sub_param means that none
    // was ever attached.
    if (parent_base->sub_param == nullptr)
        parent_base->sub_param = new DM_ParamBaseTable();
    err = parent_base->sub_param->insert(suffix, param_base) ? OK : ERROR;
    DM_CHECK(err == ERROR, false);
    // A sub-parameter takes its parent's instance count, whatever count its creator asked for.
    // That is why sDM_CreateParamBase checks the count only for names without a dot.
    param_base->instances = parent_base->instances;
    return true;
}

// Undoes attach_sub_param when a later step of the registration fails; otherwise the parent's
// table would keep a pointer to a descriptor that is about to be deleted.
void detach_sub_param(DM_EntityBase *base, PARAM_BASE *param_base)
{
    std::string parent, suffix;
    if (!split_dot(param_base->name, parent, suffix))
        return;
    PARAM_BASE **p = base->params->find(std::string_view(parent));
    if (p != nullptr && (*p)->sub_param != nullptr)
        (*p)->sub_param->erase(std::string_view(suffix));
}

}  // namespace

// Accepts an optional minus sign followed by decimal digits only: "-12" and "007" pass, while "",
// "-", "+5" and " 5" do not. The value is written only on success, so a caller's default survives
// a refusal.
bool sDM_IsNumberText(const char *text, int *value)
{
    const char *p = text;
    if (*p == '-')
        p++;
    if (*p == '\0')
        return false;
    for (const char *q = p; *q; q++)
        if (!isdigit(static_cast<unsigned char>(*q)))
            return false;
    // strtol reports overflow only through errno, which has to be cleared first. The range test
    // after it catches numbers that fit a 64-bit long but not an int, such as 3000000000.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = int(v);
    return true;
}

// Makes a display name by raising the first letter and turning dashes into spaces: "line-rate"
// becomes "Line rate". The buffer must hold MAX_NAME_LEN bytes; a longer name is cut to fit.
void DM_ParamNameToUserName(const char *name, char *user_name)
{
    snprintf(user_name, MAX_NAME_LEN, "%s", name);
    if (user_name[0] != '\0')
        user_name[0] = char(toupper(static_cast<unsigned char>(user_name[0])));
    for (char *c = user_name; *c; c++)
        if (*c == '-')
            *c = ' ';
}

int DM_SetCmdXmlHook(DM_XML_HOOK hook)
{
    xml_hook = hook;
    return 0;
}

DM_XML_HOOK DM_GetCmdXmlHook() { return xml_hook; }

// ---------------------------------------------------------------------------------------
// Descriptors

PARAM_BASE *sDM_CreateParamBase(const char *type_name, const char *Name, const char *Info,
                                int instances, const void *desc)
{
    DM_EntityBase *base = sDM_FindEntityBase(type_name);
    if (base == nullptr) {
        log_err("%s: entity class does not exist (%s)", "sDM_CreateParamBase",
                type_name ? type_name : "");
        return nullptr;
    }
    DM_CHECK(Name == NULL, nullptr);
    PARAM_BASE *param_base = nullptr;
    // The name must still be free within the entity class; a second registration is refused and
    // the existing descriptor stays as it was.
    if (base->params->find(std::string_view(Name)) != nullptr)
        param_base = *base->params->find(std::string_view(Name));
    DM_CHECK(param_base != NULL, nullptr);
    if (strchr(Name, '.') == nullptr)
        DM_CHECK(instances < 1, nullptr);
    // The terminator is counted, so the longest name has MAX_NAME_LEN - 1 characters and the
    // snprintf below never cuts it.
    DM_CHECK((strlen(Name)+1 > MAX_NAME_LEN), nullptr);
    if (Info != nullptr)
        DM_CHECK(strlen(Info)+1 > MAX_PATH_LEN, nullptr);
    if (strpbrk(Name, " \t") != nullptr) {
        log_err("Name %s contain space", Name);
        return nullptr;
    }
    param_base = new (std::nothrow) PARAM_BASE{};
    DM_CHECK(param_base == NULL, nullptr);
    snprintf(param_base->name, MAX_NAME_LEN, "%s", Name);
    snprintf(param_base->info, MAX_PATH_LEN, "%s", Info ? Info : "");
    DM_ParamNameToUserName(Name, param_base->user_name);
    memcpy(param_base->nms_name, param_base->user_name, MAX_NAME_LEN);
    param_base->instances = instances;
    // Only the pointer is kept, so the description must outlive the descriptor.
    param_base->desc = desc;
    param_base->owner = base;
    param_base->xml_hook = xml_hook;
    // The parent has to be registered before its sub-parameters. Attaching comes before the
    // insertion into the class table, so a failed insertion must detach again before the
    // descriptor is deleted.
    if (!attach_sub_param(base, param_base)) {
        delete param_base;
        return nullptr;
    }
    if (!base->params->insert(Name, param_base)) {
        detach_sub_param(base, param_base);
        delete param_base;
        DM_CHECK_LINE("err == ERROR");
        return nullptr;
    }
    return param_base;
}

// Allocates the record and its value area as one block, with the values starting right behind the
// DM_PARAM. A negative size counts as 0, which leaves a record without a value area.
DM_PARAM *sDM_CreateParam(PARAM_BASE *base, int size)
{
    if (size < 0)
        size = 0;
    // Zeroed by calloc: the large value areas (the PM histories) come as pages the system
    // zeroes when first written, so an interval not yet recorded takes no memory.
    void *mem = std::calloc(1, sizeof(DM_PARAM) + size_t(size));
    DM_PARAM *param = static_cast<DM_PARAM *>(mem);
    DM_CHECK(param == NULL, nullptr);
    // Constructs the record in the block from calloc. Only the DM_PARAM part is touched, so the
    // value area behind it stays zero and its pages unwritten.
    new (param) DM_PARAM{};
    param->param_base = base;
    // The record has its own copy of the instance count, which may come to differ from the
    // descriptor's; sDM_ConvertInstanceBase checks against this one.
    param->instances = base->instances;
    param->min = 0;
    param->max = 0xFFFFFFFFu;
    param->values = reinterpret_cast<char *>(param) + sizeof(DM_PARAM);
    param->group_privilege = 1;
    param->privilege = base->privilege;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that already holds the parameter's mutex can lock it again without
    // blocking itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&param->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return param;
}

// Releases the record without calling the descriptor's clear callback; sDM_ClearParam is the way
// to do both. Null is accepted.
void sDM_FreeParam(DM_PARAM *param)
{
    if (param == nullptr)
        return;
    pthread_mutex_destroy(&param->mutex);
    delete param->inhibit_db;
    delete param->ro_db;
    // The record was built by placement new in calloc memory, so its destructor is called by hand
    // and the block goes back through free, not delete. This releases the value area too.
    param->~DM_PARAM();
    std::free(param);
}

int sDM_AddParam(PARAM_BASE *base, DM_Object *obj)
{
    DM_CHECK(base == NULL || obj == NULL, -1);
    DM_CHECK(base->create == NULL, -1);
    // The descriptor's create callback makes the record for this object, so a descriptor without
    // one cannot be added.
    DM_PARAM *param = base->create(base, obj);
    DM_CHECK(param == NULL, -1);
    param->obj = obj;
    // When the object already has a parameter of this name, the new record is cleared and freed
    // and the old one stays in the table.
    if (!obj->params->insert(base->name, param)) {
        sDM_ClearParam(param);
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    sDM_ParamChanged(param);
    return 0;
}

// Ends a record: reports the change, lets the clear callback release what it holds, then frees the
// block. The object's table is not touched here, so an entry that points to the record must be
// removed by the caller.
int sDM_ClearParam(DM_PARAM *param)
{
    DM_CHECK(param == NULL, -1);
    // Reported first, while the record and its descriptor link can still be read.
    sDM_ParamChanged(param);
    if (param->param_base->clear != nullptr)
        param->param_base->clear(param);
    sDM_FreeParam(param);
    return 0;
}

PARAM_BASE *sDM_GetParamBase(const char *type_name, const char *name)
{
    DM_EntityBase *base = sDM_FindEntityBase(type_name);
    if (base == nullptr || name == nullptr)
        return nullptr;
    PARAM_BASE **p = base->params->find(std::string_view(name));
    return p ? *p : nullptr;
}

int DM_CopyParam(const char *dst_type, const char *src_type, const char *dst_name,
                 const char *src_name, const char *info, int privilege, int instances)
{
    DM_LOCK_SCOPE();
    // Refusals of bad arguments set DM error 14. The lookups further down, for a missing source, a
    // missing destination class or a name already taken, return -1 without setting it.
    auto refuse = [](const char *text) {
        DM_ErrnoSet(14);
        DM_CHECK_LINE(text);
        return -1;
    };
    if (info == nullptr)
        return refuse("info == NULL");
    if (dst_name == nullptr)
        return refuse("dst_name == NULL");
    if (strlen(info) >= MAX_PATH_LEN)
        return refuse("strlen(info) >= MAX_PATH_LEN");
    if (privilege > INTERNAL_LVL)
        return refuse("privilege > INTERNAL_LVL");
    if (strlen(dst_name) >= MAX_NAME_LEN)
        return refuse("strlen(dst_name) >= MAX_NAME_LEN");
    PARAM_BASE *src_param_base = sDM_GetParamBase(src_type, src_name);
    DM_CHECK(src_param_base == NULL, -1);
    DM_EntityBase *dst_base = sDM_FindEntityBase(dst_type);
    DM_CHECK(dst_base == NULL, -1);
    PARAM_BASE *dst_param_base = sDM_GetParamBase(dst_type, dst_name);
    DM_CHECK(dst_param_base != NULL, -1);
    // A member-by-member copy: callbacks, flags, description pointer and display names come from
    // the source; name, info, privilege and instance count are then replaced.
    dst_param_base = new PARAM_BASE(*src_param_base);
    // These two pointers lead to tables that belong to the source descriptor. The copy starts
    // without them, so that neither its subscribers nor its sub-parameters are shared with the
    // source.
    dst_param_base->subscribers = nullptr;
    dst_param_base->sub_param = nullptr;
    snprintf(dst_param_base->name, MAX_NAME_LEN, "%s", dst_name);
    snprintf(dst_param_base->info, MAX_PATH_LEN, "%s", info);
    dst_param_base->privilege = privilege;
    dst_param_base->instances = instances;
    // For a dotted destination name this replaces the instance count set just above with that of
    // the parent.
    if (!attach_sub_param(dst_base, dst_param_base)) {
        delete dst_param_base;
        return -1;
    }
    if (!dst_base->params->insert(dst_name, dst_param_base)) {
        detach_sub_param(dst_base, dst_param_base);
        delete dst_param_base;
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

uint32_t DM_GetParamFlag(const char *type_name, const char *name)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *p = sDM_GetParamBase(type_name, name);
    // An unknown parameter also gives 0, so the result cannot tell it from a parameter without
    // flags.
    return p ? p->flags : 0;
}

int DM_SetParamFlag(const char *type_name, const char *name, uint32_t flags)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *param_base = sDM_GetParamBase(type_name, name);
    DM_CHECK(param_base == NULL, -1);
    // The whole flag word is replaced; to change one bit, read the word with DM_GetParamFlag first
    // and pass the others back.
    param_base->flags = flags;
    return 0;
}

int DM_SetParamSecret(const char *type_name, const char *name)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *base = sDM_GetParamBase(type_name, name);
    // A parameter is looked for first and a command only when there is none, so a parameter hides
    // a command of the same name.
    if (base == nullptr)
        base = sCMD_GetCmdBase(type_name, name);
    DM_CHECK(base == NULL, -1);
    base->secret = true;
    return 0;
}

int DM_LeaveOutRow(const char *type_name, const char *name)
{
    DM_LOCK_SCOPE();
    DM_EntityBase *base = type_name != nullptr ? sDM_FindEntityBase(type_name) : nullptr;
    DM_CHECK(base == NULL || name == NULL, -1);
    // The name is not looked up, so a row can be left out before its parameter is registered.
    base->left_out.emplace_back(name);
    return 0;
}

int sDM_IsRowLeftOut(const char *type_name, const char *name)
{
    DM_EntityBase *base = type_name != nullptr ? sDM_FindEntityBase(type_name) : nullptr;
    if (base == nullptr || name == nullptr)
        return 0;
    std::string_view row(name);
    // A sub-parameter goes with its row: for "a.b" the row is "a", and either "a" or "a.b" in the
    // list leaves it out. Without a dot the row is the whole name.
    row = row.substr(0, row.find('.'));
    for (const std::string &r : base->left_out)
        if (r == name || r == row)
            return 1;
    return 0;
}

int DM_AddViewerFunc(const char *type_name, const char *name, EnumCnv viewer)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *param_base = sDM_GetParamBase(type_name, name);
    DM_CHECK(param_base == NULL, -1);
    param_base->viewer = viewer;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Paths

int sDM_ParseName(const char *path, char *name, char *InstStr, int *offset)
{
    // Reads one path step from *offset and moves the offset past its separator; returns 0 after a
    // slash, 1 at the end of the text and -1 on a bad step. For "slot[3]/port" the first call
    // gives "slot", "3" and offset 8, the second gives "port", an empty index and 13. After a 1
    // the offset lies beyond the terminator, so the caller must not read there.
    int off = *offset;
    DM_CHECK(off > MAX_PATH_LEN, -1);
    name[0] = '\0';
    InstStr[0] = '\0';
    int nameIdx = 0, instIdx = 0, InstanceFlag = 0;
    for (;;) {
        char c = path[off];
        if (c == '/' || c == '\0') {
            // A step that ends inside an open bracket, such as "slot[3/", is refused.
            DM_CHECK(InstanceFlag == 1, -1);
            off++;
            *offset = off;
            DM_CHECK(off > MAX_PATH_LEN, -1);
            return c == '/' ? 0 : 1;
        }
        if (c == ' ' || c == '\t') {
            // skipped anywhere
        } else if (c == '[') {
            // A step has room for one index, so "slot[1][2]" fails here.
            DM_CHECK(InstStr[0] != 0, -1);
            InstanceFlag = 1;
        } else if (c == ']') {
            DM_CHECK(name[0] == 0, -1);
            InstanceFlag = 0;
        } else if (c == '.') {
            // A dot goes into the name and what follows continues it, so an index may stand before
            // a suffix: "a[2].b" gives the name "a.b" and the index "2".
            InstanceFlag = 0;
            // Up to MAX_NAME_LEN characters fit and the terminator follows them, so both output
            // buffers need MAX_NAME_LEN + 1 bytes.
            DM_CHECK(nameIdx + 1 > MAX_NAME_LEN, -1);
            name[nameIdx++] = c;
            name[nameIdx] = '\0';
        } else if (InstanceFlag) {
            DM_CHECK(instIdx + 1 > MAX_NAME_LEN, -1);
            InstStr[instIdx++] = c;
            InstStr[instIdx] = '\0';
        } else {
            DM_CHECK(nameIdx + 1 > MAX_NAME_LEN, -1);
            name[nameIdx++] = c;
            name[nameIdx] = '\0';
        }
        off++;
        DM_CHECK(off > MAX_PATH_LEN, -1);
    }
}

int DM_ParseName(const char *path, char *name, char *index_text, int *offset)
{
    return sDM_ParseName(path, name, index_text, offset);
}

namespace {

// DM_EntityFind's walk without the lock and without logging.
int find_entity(const char *path, ENTITY_ID *id)
{
    if (path == nullptr)
        return -1;
    DM_Object *cur = sDM_GetObj(DM_ROOT_ID);
    if (cur == nullptr)
        return -1;
    // The leading slash is optional; "" and "/" both leave the walk at the root.
    int off = path[0] == '/' ? 1 : 0;
    char name[MAX_NAME_LEN + 1], inst[MAX_NAME_LEN + 1];
    while (path[off] != '\0') {
        int r = sDM_ParseName(path, name, inst, &off);
        if (r < 0)
            return -1;
        // An empty step is accepted only at the very end, for example trailing blanks; "a//b" is
        // refused.
        if (name[0] == '\0') {
            if (r == 1)
                break;
            return -1;
        }
        // A step without an index means child number 0. Index text that is not a number is tried
        // as an alias of that child name.
        int number = 0;
        if (inst[0] != '\0' && !sDM_IsNumberText(inst, &number) &&
            sDM_AliasToInstance(name, inst, &number) != 0)
            return -1;
        if (cur->childs == nullptr)
            return -1;
        ENTITY_ID *child = cur->childs->find(DM_ChildKeyView{name, number});
        if (child == nullptr)
            return -1;
        // An instance marked deleted can still be in its parent's child table, so its state is
        // tested before the walk goes on through it.
        DM_Object *obj = static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), *child));
        if (obj == nullptr || (obj->state & DM_STATE_DELETED))
            return -1;
        cur = obj;
        // The offset now lies past the terminator, so the loop has to end here without testing
        // path[off] again.
        if (r == 1)
            break;
    }
    *id = cur->myself;
    return 0;
}

}  // namespace

int DM_EntityFind(const char *path, ENTITY_ID *id)
{
    DM_LOCK_SCOPE();
    ENTITY_ID found = 0;
    if (find_entity(path, &found) != 0) {
        DM_ErrnoSet(7);
        return -1;
    }
    // A null id turns the call into a plain test for existence; on failure the caller's id is not
    // written.
    if (id != nullptr)
        *id = found;
    return 0;
}

int DM_SeparatePathAndParam(const char *path, char *inst_path, char *param_part)
{
    DM_CHECK(path == NULL, -1);
    // The last slash separates the two: "/slot[1]/speed" gives "/slot[1]" and "speed". For
    // "/speed" the instance path is empty, which find_entity takes as the root.
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        sDM_LogAnswer("delimiter not found on %s", path);
        return -1;
    }
    size_t n = size_t(slash - path);
    // Both lengths are checked even when an output is null. The buffers must hold MAX_PATH_LEN + 1
    // bytes.
    if (n >= MAX_PATH_LEN + 1 || strlen(slash + 1) >= MAX_PATH_LEN + 1)
        return -1;
    if (inst_path != nullptr) {
        memcpy(inst_path, path, n);
        inst_path[n] = '\0';
    }
    if (param_part != nullptr)
        strcpy(param_part, slash + 1);
    return 0;
}

int DM_GetParamName(const char *path, ENTITY_ID *id, char *name, int *index)
{
    DM_LOCK_SCOPE();
    static const char fn[] = "DM_GetParamName";
    char inst_path[MAX_PATH_LEN + 1], part[MAX_PATH_LEN + 1];
    if (DM_SeparatePathAndParam(path, inst_path, part) != 0) {
        sDM_LogAnswer("%s: bad path %s", fn, path ? path : "");
        return -1;
    }
    ENTITY_ID found = 0;
    if (find_entity(inst_path, &found) != 0) {
        DM_ErrnoSet(7);
        sDM_LogAnswer("%s: no such entity %s", fn, inst_path);
        return -1;
    }
    if (sDM_GetLinkedObj(found) == nullptr) {
        sDM_LogAnswer("%s: no such instance %d", fn, int(found));
        return -1;
    }
    char pname[MAX_NAME_LEN + 1], inst[MAX_NAME_LEN + 1];
    int off = 0;
    // The part after the last slash has no slash of its own, so a proper parameter name always
    // ends with 1.
    if (sDM_ParseName(part, pname, inst, &off) != 1 || pname[0] == '\0') {
        sDM_LogAnswer("%s: cannot parse %s", fn, part);
        return -1;
    }
    if (index != nullptr) {
        // Without an index the parameter's first one is used. An unknown parameter gives 0 here
        // instead of an error, so success does not prove that the parameter exists; sDM_FindParam
        // finds that out.
        if (inst[0] == '\0')
            *index = DM_GetParamInstanceBase(found, pname);
        else if (!sDM_IsNumberText(inst, index)) {
            sDM_LogAnswer("%s: not an instance number %s", fn, inst);
            return -1;
        }
    }
    // The results are written only after the checks have passed, so on -1 the caller's variables
    // keep their values.
    if (id != nullptr)
        *id = found;
    if (name != nullptr)
        memcpy(name, pname, strlen(pname) + 1);
    return 0;
}

int sDM_ResolveParamPath(const char *path, DM_ParamRef *ref, bool without_index)
{
    if (path == nullptr)
        return -1;
    // With without_index the index text is not checked and ref->index is left as it was.
    return DM_GetParamName(path, &ref->id, ref->name, without_index ? nullptr : &ref->index);
}

DM_PARAM *sDM_FindParam(ENTITY_ID id, const char *name)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_PARAM **p = nullptr;
    if (obj != nullptr && name != nullptr && !(obj->state & DM_STATE_DELETED)) {
        if (obj->params != nullptr)
            p = obj->params->find(std::string_view(name));
        // Commands share the name space but come second, so a parameter wins over a command of the
        // same name.
        if (p == nullptr && obj->cmd != nullptr)
            p = obj->cmd->find(std::string_view(name));
    }
    if (p == nullptr) {
        DM_ErrnoSet(6);
        return nullptr;
    }
    return *p;
}

DM_PARAM *sDM_FindParamByPath(const char *path)
{
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1];
    if (DM_GetParamName(path, &id, name, nullptr) != 0) {
        log_err("parameter %s not found", path ? path : "");
        DM_ErrnoSet(6);
        return nullptr;
    }
    return sDM_FindParam(id, name);
}

int DM_GetParamInstanceBase(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    if (obj == nullptr || name == nullptr || (obj->state & DM_STATE_DELETED))
        return 0;
    DM_PARAM **p = obj->params ? obj->params->find(std::string_view(name)) : nullptr;
    if (p == nullptr && obj->cmd != nullptr)
        p = obj->cmd->find(std::string_view(name));
    // Not found gives 0, which is also a possible first index.
    return p ? (*p)->param_base->first_index : 0;
}

// Checks an instance number against the range that starts at the first index and leaves a valid
// one unchanged. With first index 1 and 4 instances, 1 to 4 pass while 0 and 5 are refused with DM
// error 10.
int sDM_ConvertInstanceBase(DM_PARAM *param, int *instance)
{
    // The 64-bit values keep the subtraction below from overflowing for extreme instance numbers.
    int64_t base = param->param_base->first_index;
    int64_t n = param->instances;
    int64_t i = *instance;
    if (!(i - base < n)) {
        DM_ErrnoSet(10);
        sDM_AnswerCheck("param->instances <= *instance - base", DM_LOG_FILE, __func__, __LINE__);
        return -1;
    }
    // A parameter with a single instance accepts any number up to its first index and turns it
    // into that index: with first index 1, 0 becomes 1 but 2 has been refused above.
    if (n == 1) {
        *instance = int(base);
    } else if (n > 1 && i < base) {
        DM_ErrnoSet(10);
        sDM_AnswerCheck("((param->instances > 1) && (*instance < base))", DM_LOG_FILE, __func__, __LINE__);
        return -1;
    }
    return 0;
}

int DM_GetParamPath(ENTITY_ID id, const char *name, int index, char *buf)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    DM_Object *obj = sDM_GetObj(id);
    std::string path;
    int err = (obj != nullptr && sDM_GetEntityPathText(obj, path) == 0) ? OK : ERROR;
    DM_CHECK(err == ERROR, -1);
    path += '/';
    path += name;
    // The first index is left out, because DM_GetParamName fills it in when a path has none. With
    // first index 1, index 3 ends the path in "[3]" and index 1 adds nothing.
    if (index != param->param_base->first_index) {
        path += '[';
        path += std::to_string(index);
        path += ']';
    }
    // The text and its terminator together take at most MAX_PATH_LEN bytes, which is the size buf
    // must have.
    DM_CHECK(path.size() >= MAX_PATH_LEN, -1);
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

const char *DM_GetParamUserName(const char *path)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParamByPath(path);
    // The pointer leads into the descriptor, not to a copy, so callers must not change or free the
    // text.
    return param ? param->param_base->user_name : nullptr;
}

const char *DM_GetParamUserNameByName(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    return param ? param->param_base->user_name : nullptr;
}

const char *DM_GetParamNmsName(const char *path)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParamByPath(path);
    return param ? param->param_base->nms_name : nullptr;
}

const char *DM_GetParamNmsNameByName(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    return param ? param->param_base->nms_name : nullptr;
}

void sDM_SetSubscriberListFunc(DM_SUBSCRIBER_LIST_FUNC fn) { subscriber_list = fn; }

int sDM_ListId(const DM_IdSet *ids)
{
    // A null set prints just the line end, so records without such a list still give a complete
    // line.
    if (ids != nullptr)
        for (ENTITY_ID id : *ids)
            CMD_printf("%d,", int(id));
    CMD_printf("\n");
    return 0;
}

int sDM_ShowParamInfo(DM_PARAM *param)
{
    DM_CHECK(param == NULL, -1);
    PARAM_BASE *b = param->param_base;
    std::string path;
    if (param->obj != nullptr)
        sDM_GetEntityPathText(param->obj, path);
    CMD_printf("path:%s/%s\n", path.c_str(), b->name);
    CMD_printf("web name: %s\n", b->user_name);
    CMD_printf("nms name: %s\n", b->nms_name);
    // This is the count in the descriptor; "actual instances" below is the record's own, and the
    // two privileges are shown in the same way.
    CMD_printf("instances: %d\n", b->instances);
    CMD_printf("flags: 0x%x\n", b->flags);
    CMD_printf("base privelege: %s\n", DM_PrivilegeName(b->privilege));
    CMD_printf("element size: %d\n", b->size);
    CMD_printf("first instance: %d\n", b->first_index);
    CMD_printf("actual instances %d\n", param->instances);
    CMD_printf("inhibit: %s\n", param->inhibited == 1 ? "yes" : "no");
    CMD_printf("inhibit entities:");
    sDM_ListId(param->inhibit_db);
    CMD_printf("read only entities:");
    sDM_ListId(param->ro_db);
    CMD_printf("group privilege: %s\n", DM_PrivilegeName(param->group_privilege));
    CMD_printf("actual privilege: %s\n", DM_PrivilegeName(param->privilege));
    CMD_printf("registered entities:\n");
    if (subscriber_list != nullptr)
        for (ENTITY_ID id : subscriber_list(b)) {
            DM_Object *obj = sDM_GetObj(id);
            std::string sub;
            // A subscriber whose object or path cannot be found is passed over without a line.
            if (obj != nullptr && sDM_GetEntityPathText(obj, sub) == 0)
                CMD_printf(">>%s\n", sub.c_str());
        }
    return 0;
}

int DM_FindStrInArray(const char *text, const char *const *array, int count)
{
    if (text == nullptr || array == nullptr)
        return -1;
    // Null entries are skipped but keep their place, so the result is the true array index; of
    // equal strings the first one wins.
    for (int i = 0; i < count; i++)
        if (array[i] != nullptr && strcmp(array[i], text) == 0)
            return i;
    return -1;
}

void *DM_PackBytes(void *dst, const void *src, int count)
{
    if (src != nullptr && count > 0)
        memcpy(dst, src, size_t(count));
    // Returns the place after the field so that calls can be chained. With a null source the count
    // is still skipped and those bytes keep what they held; a count of 0 or less returns dst
    // itself.
    return static_cast<char *>(dst) + (count > 0 ? count : 0);
}
