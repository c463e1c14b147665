// Buffer parameters: descriptor, operations, set and get flows, the string viewer.
#include "engine/param_array.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/change_stamp.h"
#include "engine/configLog.h"
#include "engine/param_hook.h"
#include "engine/param_path.h"
#include "engine/vrex.h"
#include "util/text_util.h"

// Keeps buffer parameters, byte values of bounded length with one slot per index, and moves them
// between callers, module hooks, memory and the persistent store. DM_CreateParam fills a base with
// the operations found here, and sDM_InitParam lays out the slots. Setting and getting calls take
// the lock, find the parameter and end in buffer_set or sDM_GetBufferParam, where the flags choose
// the steps. Hooks run with the lock released, so slots are looked up again after them, and the
// stores counter shows whether a value was replaced meanwhile.
static int buffer_set(DM_PARAM *param, int Instance, int length, const void *data, uint32_t flags, bool self);

namespace {

// Per index, at the start of the value area; the data areas follow all of them.
struct BufData {
    // Bytes in use at data; a text's count includes its terminating zero, so the empty text has
    // length 1.
    uint32_t len;
    // Points into the parameter's own value block at a place fixed by sDM_InitParam, so it must
    // not be freed; def is a separate allocation.
    uint8_t *data;
    uint32_t def_len;
    uint8_t *def;  // the stored default copy, none until a set with DO_DEFAULT
};

// Does no range check: the index must already be a real one, as sDM_ConvertInstanceBase leaves it.
// With first_index 1, index 3 is the BufData at position 2.
BufData *slot(DM_PARAM *param, int index)
{
    return static_cast<BufData *>(param->values) + (index - param->param_base->first_index);
}

const DM_BUFFER_DESC *desc_of(const DM_PARAM *param)
{
    return static_cast<const DM_BUFFER_DESC *>(param->param_base->desc);
}

// The viewer's address alone decides this: a parameter with this very function is a text, measured
// by its zero byte; otherwise it is handled as a record.
bool is_string(const DM_PARAM *param) { return param->param_base->viewer == DM_BufferStringViewer; }

int count_of(const PARAM_BASE *base) { return base->instances > 0 ? base->instances : 1; }

// The descriptor's default of the index at `position` and its length.
const uint8_t *descriptor_default(const DM_PARAM *param, int position, uint32_t *len)
{
    const DM_BUFFER_DESC *d = desc_of(param);
    const void *def = nullptr;
    // A position inside the table takes its entry even when that entry is null. With def_tbl_size
    // 2, positions 0 and 1 use the table and position 2 falls back to def.
    if (d != nullptr)
        def = (d->def_tbl != nullptr && position < d->def_tbl_size) ? d->def_tbl[position] : d->def;
    uint32_t size = uint32_t(param->param_base->size);
    if (is_string(param)) {
        size_t n = def ? strlen(static_cast<const char *>(def)) + 1 : 1;
        *len = uint32_t(n < size ? n : size);
    } else {
        *len = size;
    }
    return static_cast<const uint8_t *>(def);
}

// The index's default bytes into dst (size bytes); its length.
uint32_t put_default(DM_PARAM *param, int index, uint8_t *dst)
{
    BufData *b = slot(param, index);
    uint32_t size = uint32_t(param->param_base->size);
    // Clearing first makes a missing default read as zeros or the empty text. The destination must
    // hold the base's full size, whatever length comes back.
    memset(dst, 0, size);
    if (b->def != nullptr) {
        memcpy(dst, b->def, b->def_len);
        return b->def_len;
    }
    uint32_t len = 0;
    const uint8_t *def = descriptor_default(param, index - param->param_base->first_index, &len);
    if (def != nullptr) {
        size_t avail = is_string(param) ? strlen(reinterpret_cast<const char *>(def)) + 1 : len;
        memcpy(dst, def, avail < len ? avail : len);
    }
    return len;
}

// Allocates one block for the n BufData records followed by n data areas. With 3 instances, a size
// of 256 and a 32-byte BufData, it has 864 bytes; the areas begin at byte 96 and the second
// index's bytes at 352.
DM_PARAM *sDM_InitParam(PARAM_BASE *base, DM_Object *owner)
{
    (void)owner;
    int n = count_of(base);
    size_t size = size_t(base->size);
    DM_PARAM *param = sDM_CreateParam(base, int(n * (sizeof(BufData) + size)));
    DM_CHECK(param == NULL, nullptr);
    uint8_t *area = static_cast<uint8_t *>(param->values) + n * sizeof(BufData);
    for (int i = 0; i < n; i++) {
        BufData *b = static_cast<BufData *>(param->values) + i;
        b->data = area + i * size;
        // Must come before put_default, which looks at this slot's def to choose between a stored
        // default and the descriptor's.
        b->def = nullptr;
        b->len = b->def_len = put_default(param, base->first_index + i, b->data);
    }
    return param;
}

// Frees the stored defaults, which the slots own outside the value block. Nulling the pointer
// makes a second call harmless and lets put_default fall back to the descriptor.
int sDM_BufferClear(DM_PARAM *param)
{
    int n = count_of(param->param_base);
    for (int i = 0; i < n; i++) {
        BufData *b = static_cast<BufData *>(param->values) + i;
        free(b->def);
        b->def = nullptr;
    }
    return OK;
}

// Fetches the raw bytes into a temporary, then lets the viewer turn them into text. Here length is
// the room in buf, not the size of the value.
int sDM_GetParamValue(DM_PARAM *param, int index, int length, void *buf, uint32_t flags)
{
    PARAM_BASE *base = param->param_base;
    if (base->viewer == nullptr) {
        log_debug("%s[%d]->EnumCnv is NULL", base->name, index);
        return ERROR;
    }
    if (length < 0) {
        log_err("%s:length(%d)<0 for %s[%d]", "sDM_GetParamValue", length, base->name, index);
        return ERROR;
    }
    std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[size_t(base->size) + 1]());
    DM_CHECK(pData == NULL, ERROR);
    if (sDM_GetBufferParam(param, index, base->size, pData.get(), flags) != OK)
        return ERROR;
    int err = base->viewer(TO_STR, static_cast<char *>(buf), pData.get(), length, index, param);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// The viewer parses the text into a temporary, and the result goes through the normal set with its
// permission check, hooks and notification.
int sDM_SetParamValue(DM_PARAM *param, int index, int length, const void *data, uint32_t flags)
{
    PARAM_BASE *base = param->param_base;
    if (base->viewer == nullptr) {
        DM_CHECK_LINE("param->param_base->EnumCnv == NULL");
        return ERROR;
    }
    std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[size_t(base->size) + 1]());
    DM_CHECK(pData == NULL, ERROR);
    char *text = const_cast<char *>(static_cast<const char *>(data));
    DM_AnswerScope viewed;
    int err = base->viewer(TO_INT, text, pData.get(), length, index, param);
    if (err == ERROR) {
        DM_ErrnoSet(DM_ERR_BAD_VALUE);  // kept only when the viewer gave no reason of its own
        if (!viewed.said())
            sDM_AnswerCheck("err == ERROR", DM_LOG_FILE, __func__, __LINE__);
        return ERROR;
    }
    return sDM_SetBufferParam(param, index, is_string(param) ? length : base->size, pData.get(), flags);
}

// Sends the current value through the set flow again, so that the steps named by the flags run
// without a new value. The last argument makes buffer_set give way to a newer set.
int sDM_BufferSetSelf(DM_PARAM *param, int index, uint32_t flags)
{
    if (sDM_ConvertInstanceBase(param, &index) != 0)
        return ERROR;
    BufData *b = slot(param, index);
    // The set copies into the same area: give it a copy.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(param->param_base->size) + 1]());
    memcpy(copy.get(), b->data, b->len);
    return buffer_set(param, index, int(b->len), copy.get(), flags, true);
}

int sDM_BufferRestore(DM_PARAM *param, int index)
{
    if (sDM_ConvertInstanceBase(param, &index) != 0)
        return ERROR;
    BufData *b = slot(param, index);
    uint32_t len = put_default(param, index, b->data);
    b->len = b->def != nullptr ? b->def_len : len;
    // Tells a get hook running at this moment that the value was replaced, so sDM_GetBufferParam
    // does not write its older copy over the default.
    param->stores++;
    sDM_ParamChanged(param);
    return OK;
}

DM_NotifyMsg *sDM_CreateBufferNotify(DM_PARAM *param, int index, const void *data, int len)
{
    return sDM_CreateSetNotify(param, index, data, len);
}

// Covers just the bytes in use: what a longer earlier value left behind them would make equal
// values give different sums.
int sDM_BufferSignature(DM_PARAM *param, int index, uint32_t *crc)
{
    BufData *b = slot(param, index);
    crc32_stream(crc, b->data, b->len);
    return OK;
}

int sDM_BufferInfo(DM_PARAM *param, int index)
{
    const DM_BUFFER_DESC *d = desc_of(param);
    PARAM_BASE *base = param->param_base;
    CMD_printf("buffer type\n");
    sDM_ShowParamInfo(param);
    const char *viewer = base->viewer == nullptr ? "none" : is_string(param) ? "string" : "record";
    CMD_printf("Persist=%s,Viewer=%s \n", (base->flags & PARAM_PERSISTANCE) ? "Y" : "N", viewer);
    if (d != nullptr)
        CMD_printf("handlers:Test=%s, Set=%s, Get=%s\n", d->test_hook ? "Y" : "N",
                   d->set_hook ? "Y" : "N", d->get_hook ? "Y" : "N");
    if (base->viewer != nullptr) {
        char text[256];
        if (sDM_GetParamValue(param, index, 255, text, 0) != OK)
            text[0] = '\0';
        CMD_printf("actual value:%s\n", text);
        if (sDM_GetParamValue(param, index, 255, text, DO_DEFAULT) != OK)
            text[0] = '\0';
        CMD_printf("default value:%s\n", text);
    }
    if (sDM_ConvertInstanceBase(param, &index) == OK) {
        CMD_printf("actual length:%d\n", int(slot(param, index)->len));
        CMD_printf("actual default length:%d\n", int(slot(param, index)->def_len));
    }
    return OK;
}

}  // namespace

int DM_CreateParam(const char *type_name, const char *name, const char *info, int instances,
                   uint32_t flags, int privilege, const DM_BUFFER_DESC *desc)
{
    PARAM_BASE *param_base = sDM_CreateParamBase(type_name, name, info, instances, desc);
    DM_CHECK(param_base == NULL, ERROR);
    param_base->flags = flags;
    param_base->privilege = privilege;
    param_base->type = PARAM_BUFFER;
    param_base->size = desc != nullptr ? desc->size : 256;
    param_base->first_index = 1;
    param_base->create = sDM_InitParam;
    // Starts as a record without a text form: sDM_GetParamValue and sDM_SetParamValue answer ERROR
    // until a viewer is assigned, and DM_BufferStringViewer turns it into a text.
    param_base->viewer = nullptr;
    param_base->clear = sDM_BufferClear;
    param_base->getparam = sDM_GetParamValue;
    param_base->setparam = sDM_SetParamValue;
    param_base->setself = sDM_BufferSetSelf;
    param_base->restore = sDM_BufferRestore;
    param_base->create_notify = sDM_CreateBufferNotify;
    param_base->read = sDM_ReadBufferParam;
    param_base->write = sDM_WriteBufferParam;
    param_base->info_op = sDM_BufferInfo;
    param_base->nextval = nullptr;
    param_base->signature = sDM_BufferSignature;
    return OK;
}

int sDM_SetBufferParam(DM_PARAM *param, int Instance, int length, const void *data, uint32_t flags)
{
    return buffer_set(param, Instance, length, data, flags, false);
}

// self: a set-self, which applies again the value stored when it began.
static int buffer_set(DM_PARAM *param, int Instance, int length, const void *data, uint32_t flags, bool self)
{
    DM_CHECK(param->param_base->type != PARAM_BUFFER, ERROR);
    PARAM_BASE *base = param->param_base;
    DM_CHECK(data == NULL && length != 0, ERROR);
    // A text is measured by its zero byte whatever length the caller gave, and so is a record set
    // with length 0. The scan stops at size + 1: with size 8, "abc" gives 4 and passes, while
    // eight characters give 9 and are refused below.
    if (length == 0 || is_string(param))
        length = data ? int(strnlen(static_cast<const char *>(data), size_t(base->size) + 1) + 1) : 1;
    if (length > param->param_base->size) {
        DM_ErrnoSet(18);
        sDM_AnswerCheck("length > param->param_base->size", DM_LOG_FILE, __func__, __LINE__);
        return ERROR;
    }
    DM_CHECK(sDM_ConvertInstanceBase(param,&Instance) == ERROR, ERROR);
    if (!sDM_Permitted(param, Instance, true, DM_REFUSE_REPORTED, DM_HERE))
        return ERROR;
    BufData *b = slot(param, Instance);
    // Ends a set that would alter nothing before a hook runs or a message goes out. While no
    // default copy is stored, the second comparison fails even if the value equals the
    // descriptor's default.
    if (sDM_SetChangesNothing(
            base, flags, [&] { return uint32_t(length) == b->len && memcmp(b->data, data, size_t(length)) == 0; },
            [&] {
                return b->def != nullptr && uint32_t(length) == b->def_len && memcmp(b->def, data, size_t(length)) == 0;
            }))
        return OK;
    sDM_SetSetOptions(flags);
    DM_OriginScope origin(1);
    ENTITY_ID id = param->obj ? param->obj->myself : 0;
    DM_GroupScope group(id);
    const DM_BUFFER_DESC *d = desc_of(param);
    int err;
    if ((flags & DO_TEST) && d != nullptr && d->test_hook != nullptr) {
        err = sDM_RunHook(param, false, [&] { return d->test_hook(id, Instance, length, data); });
        if (err == ERROR)
            DM_ErrnoSet(3);  // the hook's own code, when it gave one, stays
        DM_CHECK(err == ERROR, ERROR);
    }
    if (sDM_PersistRefusesSet(param))
        return ERROR;
    CONFIG_LOG_MSG change;
    // The test hook ran without the lock, so the slot and the difference are worked out afresh
    // instead of relying on the comparison above.
    b = slot(param, Instance);
    bool differs = uint32_t(length) != b->len || memcmp(b->data, data, size_t(length)) != 0;
    bool logged = sDM_ConfigLogSetBegin(param, Instance, flags, differs, &change) == 1;
    // Runs before the value is stored: a hook reading the parameter's memory still finds the old
    // value, and a failing hook keeps the new one out of memory, notification and store.
    if ((flags & DO_HOOK) && d != nullptr && d->set_hook != nullptr) {
        err = sDM_RunHook(param, true, [&] { return d->set_hook(id, Instance, length, data); });
        if (err == ERROR)
            DM_ErrnoSet(4);
        DM_CHECK(err == ERROR, ERROR);
    }
    b = slot(param, Instance);
    // Another set stored a new value while the hooks of a set-self ran: that set stores,
    // notifies and saves its own value; the one read before would undo it.
    if (self && (uint32_t(length) != b->len || memcmp(b->data, data, size_t(length)) != 0))
        return OK;
    if (flags & DO_MEM) {
        // Allows for data that lies in the slot itself. Bytes past length keep their old content,
        // so len must change together with the copy.
        memmove(b->data, data, size_t(length));
        b->len = uint32_t(length);
        param->stores++;
        sDM_ParamChanged(param);
    }
    // The memory copy stands from here on: if the notification cannot be started, ERROR goes back
    // without undoing it, and saving and storing the default are skipped.
    if (flags & DO_NOTIFY) {
        err = sDM_StartNotify(param, Instance, data, length);
        DM_CHECK(err == ERROR, ERROR);
    }
    if ((flags & DO_FILE) && (base->flags & (PARAM_PERSISTANCE | PARAM_SYS_CONFIG)))
        sDM_PersistSend(param, Instance, data, length);
    if (flags & DO_DEFAULT) {
        BufData *pData = b;
        // Allocated at full size on first use, so a later default of another length fits without a
        // new allocation.
        if (pData->def == nullptr)
            pData->def = static_cast<uint8_t *>(calloc(1, size_t(base->size)));
        DM_CHECK(pData->def == NULL, ERROR);
        memmove(pData->def, data, size_t(length));
        pData->def_len = uint32_t(length);
    }
    if (logged)
        sDM_ConfigLogSetEnd(param, Instance, &change);
    return OK;
}

// Reads from the first source the flags name, tried in the order hook, memory, default, file.
// Sources are not combined: with DO_HOOK and DO_MEM together, just the hook branch runs.
int sDM_GetBufferParam(DM_PARAM *param, int Instance, int length, void *dst, uint32_t flags)
{
    PARAM_BASE *param_base = param->param_base;
    DM_CHECK(param_base->type != PARAM_BUFFER, ERROR);
    ENTITY_ID id = param->obj ? param->obj->myself : 0;
    if (flags == DO_DEF)
        flags = (param_base->flags & PARAM_GETBYHOOK) ? DO_HOOK : DO_MEM;
    if (sDM_ConvertInstanceBase(param, &Instance) != OK) {
        sDM_LogAnswer("bad instance %d for %d/%s", Instance, int(id), param_base->name);
        return ERROR;
    }
    if (!sDM_Permitted(param, Instance, false, DM_REFUSE_REPORTED, DM_HERE))
        return ERROR;
    BufData *pData = slot(param, Instance);
    uint32_t size = uint32_t(param_base->size);
    const DM_BUFFER_DESC *d = desc_of(param);
    if (flags & DO_HOOK) {
        bool direct = (param_base->flags & PARAM_NO_MEM_HOOK) != 0;
        int err = OK;
        if (d != nullptr && d->get_hook != nullptr) {
            // Two threads may get at once: the hook fills a copy of the value, stored once the
            // lock is held again.
            std::vector<uint8_t> copy;
            // Starts from the present bytes at full size, so whatever the hook leaves untouched
            // keeps its value when the copy is stored back.
            if (!direct)
                copy.assign(pData->data, pData->data + size);
            void *target = direct ? dst : copy.data();
            // A hook filling the copy is offered the smaller of the caller's room and the area:
            // room for 100 with a size of 256 gives 100.
            int give = direct ? length : (uint32_t(length) < size ? length : int(size));
            // The counter is shared by the parameter's indexes, so its change alone may come from
            // another one; comparing the bytes with those from before the hook shows whether this
            // index was touched.
            const uint32_t stores = param->stores;
            const std::vector<uint8_t> before = copy;
            err = sDM_RunHook(param, true, [&] { return d->get_hook(id, Instance, give, target); });
            // The hook ran without the lock: a set that stored this index meanwhile holds the
            // newer value (a hook may store the parameter's other indexes itself).
            const bool newer = param->stores != stores &&
                               std::memcmp(slot(param, Instance)->data, before.data(), before.size()) != 0;
            if (!direct && !newer) {
                memcpy(slot(param, Instance)->data, copy.data(), size);
                sDM_ParamChanged(param);
            }
        }
        DM_CHECK(err == ERROR, ERROR);
        if (direct)
            return OK;
        pData = slot(param, Instance);
        uint32_t len;
        // The hook gives back no length, so a text is measured by its zero byte; without one
        // inside the area the get fails.
        if (is_string(param)) {
            size_t n = strnlen(reinterpret_cast<char *>(pData->data), size);
            if (n >= size) {
                log_err("hook string to big for %d/%s", int(id), param_base->name);
                return ERROR;
            }
            len = uint32_t(n + 1);
        } else {
            // A record filled by the hook counts as long as the bytes offered to it, so 4 when the
            // caller has room for 4 out of 16. With no get hook nothing was refreshed and the
            // known length stays.
            len = uint32_t(length) < size ? uint32_t(length) : size;
            if (d == nullptr || d->get_hook == nullptr)
                len = pData->len;
        }
        pData->len = len;
        if (uint32_t(length) < pData->len) {
            DM_CHECK_LINE("length < pData->len");
            return ERROR;
        }
        memcpy(dst, pData->data, len);
        return OK;
    }
    if (flags & DO_MEM) {
        if (uint32_t(length) < pData->len) {
            DM_CHECK_LINE("length < pData->len");
            return ERROR;
        }
        memcpy(dst, pData->data, pData->len);
        return OK;
    }
    if (flags & DO_DEFAULT) {
        if (uint32_t(length) < pData->def_len) {
            DM_CHECK_LINE("length < pData->def_len");
            return ERROR;
        }
        // put_default writes the full size, which may exceed the caller's room, so it works on a
        // temporary and the copy below is bounded.
        std::unique_ptr<uint8_t[]> tmp(new uint8_t[size + 1]());
        uint32_t len = put_default(param, Instance, tmp.get());
        if (pData->def != nullptr)
            len = pData->def_len;
        memcpy(dst, tmp.get(), len <= uint32_t(length) ? len : uint32_t(length));
        return OK;
    }
    if (flags & DO_FILE) {
        DM_CHECK((param_base->flags & PARAM_PERSISTANCE) == 0, ERROR);
        // A queued save is newer than what the database holds, so it answers first.
        std::string queued;
        if (sDM_PersistQueued(param, Instance, &queued)) {
            memcpy(dst, queued.data(), queued.size() < size_t(length) ? queued.size() : size_t(length));
            return OK;
        }
        PR_STORE *db = PR_GetConfigDB();
        DM_CHECK(db == NULL, ERROR);
        std::unique_ptr<uint8_t[]> saved(new (std::nothrow) uint8_t[size + 1]);
        void *tmp_data = saved.get();
        DM_CHECK(tmp_data == NULL, ERROR);
        // The read operation loads into the slot itself. The live bytes and length are set aside
        // at full size and put back afterwards, also when the read failed, so looking at the saved
        // value leaves the one in memory as it was.
        memcpy(saved.get(), pData->data, size);
        uint32_t saved_len = pData->len;
        int r = param_base->read ? param_base->read(db, param, Instance) : ERROR;
        if (r == OK) {
            uint32_t n = pData->len < uint32_t(length) ? pData->len : uint32_t(length);
            memcpy(dst, pData->data, n);
        }
        memcpy(pData->data, saved.get(), size);
        pData->len = saved_len;
        return r;
    }
    return OK;
}

int sDM_GetBufferSize(DM_PARAM *param, int index, int *len)
{
    DM_CHECK(param->param_base->type != PARAM_BUFFER, ERROR);
    DM_CHECK(sDM_ConvertInstanceBase(param, &index) == ERROR, ERROR);
    *len = int(slot(param, index)->len);
    return OK;
}

int DM_BufferStringViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    (void)index;
    char *v = static_cast<char *>(value);
    ENTITY_ID id = param && param->obj ? param->obj->myself : 0;
    const char *name = param ? param->param_base->name : "";
    int size = param ? param->param_base->size : 0;
    if (dir != TO_INT) {
        if (len <= 0)
            return OK;
        text[0] = '\0';
        // Bounded by the area, as the bytes may lack a zero. A value of five characters needs len
        // 6; with 5 the test below refuses it.
        size_t n = strnlen(v, size_t(size > 0 ? size : len));
        if (int(n) + 1 > len) {
            // The message quotes the value, so for a secret parameter a fixed text takes its
            // place.
            bool secret = param != nullptr && param->param_base->secret;
            DM_ErrnoSet(18);
            sDM_LogAnswer("insufficient buffer given for %d/%s val=%.*s", int(id), name, secret ? 5 : int(n),
                          secret ? CONFIG_LOG_SECRET_TEXT : v);
            return ERROR;
        }
        memcpy(text, v, n);
        text[n] = '\0';
        return OK;
    }
    int tlen = int(strlen(text) + 1);
    if (len == 0)
        len = tlen;
    // Both the stated and the real length must fit; without a param the size is 0 and this
    // direction is refused. The copy uses the real length, so a larger len does not read past the
    // text.
    if (len > size || tlen > size) {
        sDM_LogAnswer("string bigger then buffer size in %d/%s (%d > %d)", int(id), name, len > size ? len : tlen,
                      size);
        DM_ErrnoSet(18);
        return ERROR;
    }
    memcpy(v, text, size_t(tlen));
    return OK;
}

int sDM_WriteBufferParam(void *store, DM_PARAM *param, int index, int len, const void *data)
{
    return sDM_PersistWrite(store, param, index, data, len);
}

int sDM_ReadBufferParam(void *store, DM_PARAM *param, int index)
{
    char key[MAX_PATH_LEN + 1];
    if (sDM_ConvertInstanceBase(param, &index) != OK || sDM_PersistKey(param, index, key, sizeof key) != OK)
        return ERROR;
    BufData *b = slot(param, index);
    uint32_t size = uint32_t(param->param_base->size);
    // Reading into a temporary leaves the slot unchanged when the store returns nothing or fails.
    std::unique_ptr<uint8_t[]> tmp(new uint8_t[size]);
    int n = PR_Read(static_cast<PR_STORE *>(store), key, int(size), tmp.get());
    if (n <= 0)
        return ERROR;
    memcpy(b->data, tmp.get(), size_t(n));
    if (is_string(param)) {
        size_t t = strnlen(reinterpret_cast<char *>(b->data), size);
        if (t >= size) {
            // A saved text without a zero loses its last character to one: with size 8, seven
            // characters remain and the length becomes 8.
            b->data[size - 1] = '\0';
            t = size - 1;
        }
        b->len = uint32_t(t + 1);
    } else {
        b->len = uint32_t(n);
    }
    sDM_ParamChanged(param);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Public functions

int DM_BufferSetByName(ENTITY_ID id, const char *name, int index, int len, const void *data,
                       uint32_t flags)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    int err = sDM_SetBufferParam(param, index, len, data, flags);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int DM_Counter64AddByName(ENTITY_ID id, const char *name, int first, int n, const uint64_t *counts, uint32_t flags,
                          uint64_t *totals, int *done)
{
    DM_LOCK_SCOPE();
    if (done != nullptr)
        *done = 0;
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    const PARAM_BASE *base = param->param_base;
    // The two 32-bit words must fill the area exactly. A secret parameter is refused, as totals
    // would hand its value back unmasked.
    DM_CHECK(base->type != PARAM_BUFFER || base->size != 8 || is_string(param) || base->secret, ERROR);
    DM_CHECK(counts == NULL && n > 0, ERROR);
    return sDM_EachIndex(param, first, n, done, [&](int index, int k) {
        if (sDM_ConvertInstanceBase(param, &index) != 0)
            return ERROR;
        const BufData *b = slot(param, index);
        uint32_t w[2] = {};
        std::memcpy(w, b->data, b->len < sizeof w ? b->len : sizeof w);
        // Joins the words, high one first, so the addition carries between them: {0, 0xFFFFFFFF}
        // plus 1 becomes {1, 0}. The sum wraps round at 64 bits.
        uint64_t sum = (uint64_t(w[0]) << 32 | w[1]) + counts[k];
        w[0] = uint32_t(sum >> 32), w[1] = uint32_t(sum);
        // A zero count just reports the total, with no set and therefore no hook or notification.
        if (counts[k] != 0 && buffer_set(param, index, int(sizeof w), w, flags, false) != OK)
            return ERROR;
        if (totals != nullptr)
            totals[k] = sum;
        return OK;
    });
}

int DM_BufferSet(const char *path, int len, const void *data, uint32_t flags)
{
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::BufferSet, path, std::tuple(len, data, flags), DM_HERE,
                            [&](ENTITY_ID id, const char *name, int index) {
                                return DM_BufferSetByName(id, name, index, len, data, flags);
                            });
}

int DM_BufferGetByName(ENTITY_ID id, const char *name, int index, int len, void *dst, uint32_t flags)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParamToRead(id, name);
    if (param == nullptr)
        return ERROR;
    DM_CHECK(dst == NULL, ERROR);
    // Nothing between the lock and the unlock may return early, or the entity would stay locked.
    sDM_EntityLock(id);
    int err = sDM_GetBufferParam(param, index, len, dst, flags);
    sDM_EntityUnlock(id);
    // Masks the caller's copy over its whole len after a successful get; the stored value keeps
    // its bytes.
    if (err == OK && sDM_SecretMasked(param))
        sDM_MaskSecret(dst, len);
    return err;
}

int DM_BufferGet(const char *path, int len, void *dst, uint32_t flags)
{
    DM_ReadScope read;
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::BufferGet, path, std::tuple(len, dst, flags), DM_HERE,
                            [&](ENTITY_ID id, const char *name, int index) {
                                return DM_BufferGetByName(id, name, index, len, dst, flags);
                            });
}

int DM_BufferSizeByName(ENTITY_ID id, const char *name, int index, int *len)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    DM_CHECK(len == NULL, ERROR);
    return sDM_GetBufferSize(param, index, len);
}

int DM_BufferSize(const char *path, int *len)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int index) {
        return DM_BufferSizeByName(id, name, index, len);
    });
}

// The limit sits in the base and is the same for the parameter's indexes, so no index is asked
// for.
int DM_MaxBufferSizeByName(ENTITY_ID id, const char *name, int *size)
{
    return sDM_ParamField(id, name, size, "size == NULL", DM_HERE, [](DM_PARAM *p) { return p->param_base->size; });
}

int DM_MaxBufferSize(const char *path, int *size)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_MaxBufferSizeByName(id, name, size);
    }, true);
}
