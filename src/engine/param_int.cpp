// Integer parameters: descriptor, operations, set and get flows, value texts.
#include "engine/param_int.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/change_stamp.h"
#include "engine/configLog.h"
#include "engine/param_hook.h"
#include "engine/param_path.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/text_util.h"

// Keeps integer parameters as pairs of 32-bit words, current and default, and moves values between
// callers, module hooks, memory, the persistent store and text. DM_CreateIntParam fills a
// parameter base with the operations defined here, and its create operation later allocates and
// fills the words of one parameter. The set paths meet in int_set, which checks range and hooks
// before it stores, notifies and saves; reads meet in sDM_IntGetByPtr. Text goes through the
// base's viewer in both directions. The public functions take the global lock, but hooks run
// through sDM_RunHook give it up, so words read before such a hook must be read again after it.
static int int_set(DM_PARAM *param, int Instance, uint32_t value, uint32_t flags, bool self);

namespace {

// Per index: the current word, then the default word.
uint32_t *words(DM_PARAM *param, int index)
{
    // Two words per index, counted from first_index: with first_index 1, index 3 starts at word 4
    // (current) and word 5 is its default. There is no bounds check, so the index must have passed
    // sDM_ConvertInstanceBase first.
    return static_cast<uint32_t *>(param->values) + 2 * (index - param->param_base->first_index);
}

// May be null, since a plain integer can be created without a descriptor; callers test for that
// before using a hook or a table.
const DM_INT_DESC *desc_of(const DM_PARAM *param)
{
    return static_cast<const DM_INT_DESC *>(param->param_base->desc);
}

// The number of option bits; one formula for the check at creation and per instance.
int64_t option_bits(const DM_INT_DESC *desc)
{
    // With low 0 the first text stands for no bit, so 4 texts give 3 bits; with low 1 each text
    // has a bit, so 4 texts give 4. The sum is 64-bit so that an extreme low cannot wrap past the
    // limit of 32.
    return int64_t(desc->text_tbl_size) - 1 + int64_t(int32_t(desc->low));
}

// 2^n - 1 without a 32-bit shift: n = 32 gives every bit, n <= 0 none.
uint32_t option_mask(int64_t n)
{
    if (n <= 0)
        return 0;
    if (n >= 32)
        return 0xFFFFFFFFu;
    // The shift is done in 64 bits and n is between 1 and 31 here; 3 bits give 8 - 1 = 7.
    return uint32_t((uint64_t(1) << n) - 1);
}

// The position counts from 0, unlike a parameter index. Positions past the end of the default
// table fall back to the common default, so a table may cover just the first instances.
uint32_t default_of(const DM_INT_DESC *desc, int position)
{
    if (desc == nullptr)
        return 0;
    if (desc->def_tbl != nullptr && position < desc->def_tbl_size)
        return desc->def_tbl[position];
    return desc->def;
}

// A value as the set flow's log lines print it (signed by the parameter, or as given for
// the hook lines); a secret parameter's value is never printed.
std::string value_text(const DM_PARAM *param, uint32_t v, bool is_value, bool as_signed = false)
{
    // is_value is false for a range bound, which is printed even when the parameter is secret; the
    // value itself is replaced.
    if (is_value && param->param_base->secret)
        return CONFIG_LOG_SECRET_TEXT;
    return (as_signed || param->is_signed) ? std::to_string(int32_t(v)) : std::to_string(v);
}

// Builds the words and the limits from the descriptor. The limits are copied into the parameter,
// so DM_SetParamMinMaxByName can change them for one parameter without touching the shared
// descriptor.
DM_PARAM *sDM_InitIntParam(PARAM_BASE *base, DM_Object *owner)
{
    (void)owner;
    auto *param_int_desc = static_cast<const DM_INT_DESC *>(base->desc);
    bool options = (base->flags & PARAM_OPTIONS) != 0;
    if (options) {
        DM_CHECK(param_int_desc == NULL, nullptr);
        // More than 32 bits would not fit the value word, so creation is refused before anything
        // is allocated.
        DM_CHECK(option_bits(param_int_desc) > 32, nullptr);
    }
    // A count of zero or less still gets one instance. Each instance takes 8 bytes, the two words
    // that words() addresses.
    int n = base->instances > 0 ? base->instances : 1;
    DM_PARAM *param = sDM_CreateParam(base, 8 * n);
    DM_CHECK(param == NULL, nullptr);
    auto *w = static_cast<uint32_t *>(param->values);
    // Current and default start out equal. No set flow runs here, so this causes no hook,
    // notification or save.
    for (int i = 0; i < n; i++)
        w[2 * i] = w[2 * i + 1] = default_of(param_int_desc, i);
    const DM_INT_DESC *d = param_int_desc;
    if (d == nullptr) {
        // Without a descriptor the full unsigned range is allowed, and int_set skips its range
        // check and hooks.
        param->min = 0;
        param->max = 0xFFFFFFFFu;
        param->is_signed = 0;
        param->is_enum = 0;
    } else if (options) {
        param->min = d->low;
        // The largest value has all the option bits set: 4 texts with low 0 give 3 bits and a
        // maximum of 7. The parameter does not count as an enumeration although it has a table, so
        // values are not listed one by one.
        param->max = option_mask(option_bits(d));
        param->is_signed = 0;
        param->is_enum = 0;
    } else if (d->text_tbl != nullptr) {
        param->min = d->low;
        // The sum is unsigned and may wrap, which is right for negative starts: low -1 is
        // 0xFFFFFFFF, and with 3 texts the maximum becomes 1. For that reason an enumeration is
        // marked signed, and its limits are compared as signed numbers.
        param->max = d->low + uint32_t(d->text_tbl_size) - 1;
        param->is_signed = 1;
        param->is_enum = 1;
    } else {
        param->min = d->low;
        param->max = d->high;
        param->is_signed = d->is_signed ? 1 : 0;
        param->is_enum = 0;
    }
    return param;
}

// Reads the number with sDM_IntGetByPtr and then converts it. The test hook is not consulted, so a
// stored value can be shown even if the hook would refuse it now.
int sDM_IntGetVal(DM_PARAM *param, int index, int len, void *buf, uint32_t flags)
{
    uint32_t value = 0;
    int err = sDM_IntGetByPtr(param, index, &value, flags);
    DM_CHECK_ANSWER(err == ERROR, ERROR);
    return sDM_ConvertIntToStr(param, static_cast<char *>(buf), value, len, index, 0);
}

// Turns the text into a number and hands it to the common set flow, so text and number sets obey
// the same checks.
int sDM_IntSetVal(DM_PARAM *param, int index, int length, const void *data, uint32_t flags)
{
    const char *str = static_cast<const char *>(data);
    DM_CHECK(str == NULL, ERROR);
    // A length of 0 means the caller did not measure the text; otherwise the length must count the
    // closing zero byte, so "12" needs at least 3.
    if (length == 0)
        length = int(strlen(str) + 1);
    DM_CHECK(((unsigned int)length < strlen(str) + 1), ERROR);
    uint32_t value = 0;
    if (sDM_ConvertStrToInt(param, str, &value, length, index) == ERROR) {
        DM_ErrnoSet(DM_ERR_BAD_VALUE);
        return ERROR;
    }
    return sDM_IntSetByPtr(param, index, value, flags);
}

// Runs the set flow again with the value already stored. The value is read before any hook runs,
// and the self mark lets int_set notice if another set replaced it meanwhile.
int sDM_IntSetSelf(DM_PARAM *param, int index, uint32_t flags)
{
    if (sDM_ConvertInstanceBase(param, &index) != 0)
        return ERROR;
    return int_set(param, index, words(param, index)[0], flags, true);
}

// Puts the default back in memory without running hooks, sending a notification or saving. The
// store count still goes up, so that a read whose get hook is running can tell that the word was
// stored anew.
int sDM_IntRestore(DM_PARAM *param, int index)
{
    if (sDM_ConvertInstanceBase(param, &index) != 0)
        return ERROR;
    uint32_t *w = words(param, index);
    w[0] = w[1];
    param->stores++;
    sDM_ParamChanged(param);
    return OK;
}

DM_NotifyMsg *sDM_CreateSetIntNotify(DM_PARAM *param, int index, const void *data, int len)
{
    return sDM_CreateSetNotify(param, index, data, len);
}

// The names of an enumeration's values (with consult_test, those the test hook accepts for
// the index).
std::vector<std::string> enum_names(DM_PARAM *param, int index, int consult_test)
{
    // Goes through the values from min to max and keeps those that convert, so a value refused by
    // the test hook is left out when consult_test is 1. The 64-bit counter lets the loop end even
    // when max is the largest 32-bit signed number.
    std::vector<std::string> names;
    char text[256];
    for (int64_t v = int32_t(param->min); v <= int32_t(param->max); v++)
        if (sDM_ConvertIntToStr(param, text, uint32_t(v), 50, index, consult_test) == 0)
            names.emplace_back(text);
    return names;
}

// The smallest and the largest value as the parameter shows them.
std::pair<std::string, std::string> range_texts(DM_PARAM *param, int index)
{
    // A failed conversion leaves an empty text, because sDM_ConvertIntToStr clears the buffer;
    // sDM_IntValuesText relies on that to drop the range.
    char low[256], high[256];
    sDM_ConvertIntToStr(param, low, param->min, 50, index, 0);
    sDM_ConvertIntToStr(param, high, param->max, 50, index, 0);
    return {low, high};
}

int sDM_IntInfo(DM_PARAM *param, int index)
{
    const DM_INT_DESC *d = desc_of(param);
    CMD_printf("integer type\n");
    sDM_ShowParamInfo(param);
    CMD_printf("Persist=%s,Viewer=%s \n", (param->param_base->flags & PARAM_PERSISTANCE) ? "Y" : "N",
               param->param_base->viewer == sDM_IntViewer ? "Def" : "Non-Def");
    if (d != nullptr)
        CMD_printf("handlers:Test=%s, Set=%s, Get=%s\n", d->test_hook ? "Y" : "N",
                   d->set_hook ? "Y" : "N", d->get_hook ? "Y" : "N");
    char text[256];
    // The default is fetched through the base's own operation, so it appears in the same form as a
    // normal read. A failure leaves the text empty and the listing goes on.
    if (param->param_base->getparam(param, index, 255, text, DO_DEFAULT) != 0)
        text[0] = '\0';
    CMD_printf("default value:%s\n", text);
    CMD_printf("permitted values:");
    if (param->is_enum) {
        // The test hook is asked here, so the list shows what a set would accept for this index,
        // not the whole table.
        for (const std::string &name : enum_names(param, index, 1))
            CMD_printf("%s ", name.c_str());
    } else {
        auto [low, high] = range_texts(param, index);
        CMD_printf("min: %s ", low.c_str());
        CMD_printf("max: %s ", high.c_str());
    }
    CMD_printf("\n");
    return OK;
}

// The word as a big-endian board holds it, so units of either byte order agree.
int sDM_Signature(DM_PARAM *param, int index, uint32_t *crc)
{
    uint8_t bytes[4];
    be_put32(bytes, words(param, index)[0]);
    crc32_stream(crc, bytes, sizeof bytes);
    return OK;
}

// Steps through the names of an enumeration, one per call, with the cursor holding the offset from
// min of the next value to try. The caller starts it at 0 and gets ERROR once the values run out.
int sDM_IntNextVal(DM_PARAM *param, int index, int len, char *buf, uint32_t *cursor)
{
    if (!param->is_enum || cursor == nullptr)
        return ERROR;
    // The cursor moves on before the value is tried, so refused values are not tried again. With
    // min 1, value 1 refused and 2 accepted, the first call returns 2 with the cursor at 2, and
    // the next call starts at 3.
    for (int64_t v = int64_t(int32_t(param->min)) + *cursor; v <= int32_t(param->max); v++) {
        (*cursor)++;
        if (sDM_ConvertIntToStr(param, buf, uint32_t(v), len, index, 1) == 0 && buf[0] != '\0')
            return OK;
    }
    return ERROR;
}

// Here the cursor is a position in the text table, since an option value is a combination of bits
// and listing all combinations would be useless. A null entry gives an empty text but still counts
// as a step.
int sDM_OptionNextVal(DM_PARAM *param, int index, int len, char *buf, uint32_t *cursor)
{
    (void)index;
    const DM_INT_DESC *d = desc_of(param);
    if (d == nullptr || d->text_tbl == nullptr || cursor == nullptr ||
        *cursor >= uint32_t(d->text_tbl_size) || len <= 0)
        return ERROR;
    const char *t = d->text_tbl[*cursor] ? d->text_tbl[*cursor] : "";
    snprintf(buf, size_t(len), "%s", t);
    (*cursor)++;
    return OK;
}

}  // namespace

// Describes the accepted values in words, such as "one of: a, b". The result is empty when there
// is nothing useful to name. The test hook is not asked, so the list may hold values that a set
// would refuse.
std::string sDM_IntValuesText(DM_PARAM *param, int index)
{
    auto joined = [](const std::vector<std::string> &names) {
        std::string out;
        for (const std::string &n : names)
            if (!n.empty())
                out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    const DM_INT_DESC *d = desc_of(param);
    if (param->param_base->flags & PARAM_OPTIONS) {
        std::vector<std::string> bits;
        for (int i = 0; d != nullptr && i < d->text_tbl_size; i++)
            bits.emplace_back(d->text_tbl[i] ? d->text_tbl[i] : "");
        std::string names = joined(bits);
        return names.empty() ? names : "one or more of: " + names;
    }
    if (param->is_enum) {
        std::string names = joined(enum_names(param, index, 0));
        return names.empty() ? names : "one of: " + names;
    }
    auto [low, high] = range_texts(param, index);
    return low.empty() || high.empty() ? std::string() : "a value from " + low + " to " + high;
}

// ---------------------------------------------------------------------------------------
// Creation

int DM_CreateIntParam(const char *type_name, const char *name, const char *info, int instances,
                      uint32_t flags, int privilege, const DM_INT_DESC *desc)
{
    PARAM_BASE *base = sDM_CreateParamBase(type_name, name, info, instances, desc);
    if (base == nullptr) {
        log_err("%s/%s failed", type_name ? type_name : "", name ? name : "");
        return ERROR;
    }
    // The operations filled in below are the plain integer ones; an option parameter replaces the
    // viewer and the name stepping further down. The first index of 1 is the base that words()
    // subtracts.
    base->flags = flags;
    base->privilege = privilege;
    base->type = PARAM_INTEGER;
    base->size = 4;
    base->first_index = 1;
    base->create = sDM_InitIntParam;
    base->viewer = sDM_IntViewer;
    base->clear = nullptr;
    base->getparam = sDM_IntGetVal;
    base->setparam = sDM_IntSetVal;
    base->setself = sDM_IntSetSelf;
    base->restore = sDM_IntRestore;
    base->create_notify = sDM_CreateSetIntNotify;
    base->read = sDM_ReadParam;
    base->write = sDM_WriteParam;
    base->info_op = sDM_IntInfo;
    base->nextval = sDM_IntNextVal;
    base->signature = sDM_Signature;
    // Plain integers and enumerations need no descriptor checks; what follows applies to options
    // alone.
    if ((flags & PARAM_OPTIONS) == 0)
        return OK;
    base->viewer = sDM_OptionViewer;
    base->nextval = sDM_OptionNextVal;
    if (desc == nullptr) {
        log_err("%s/%s option: no descriptor", type_name, name);
        return ERROR;
    }
    // Low decides whether the first text means "no bit" (0) or the lowest bit (1). Other values
    // would break the mapping between table position and bit in sDM_OptionViewer.
    int32_t low = int32_t(desc->low);
    if (low > 1) {
        log_err("%s/%s:low must be 1 or 0 ", type_name, name);
        return ERROR;
    }
    if (low < 0) {
        log_err("%s/%s:low must be positive", type_name, name);
        return ERROR;
    }
    if (int32_t(desc->def) < low) {
        log_err("%s/%s: default smaller then val", type_name, name);
        return ERROR;
    }
    if (desc->text_tbl == nullptr) {
        log_err("%s/%s: must have table", type_name, name);
        return ERROR;
    }
    // The same formula is used when an instance is created, so the two checks cannot disagree.
    if (option_bits(desc) > 32) {
        log_err("%s/%s must have upto %d options", type_name, name, 33 - desc->text_tbl_size);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Set and get flows

int sDM_IntSetByPtr(DM_PARAM *param, int Instance, uint32_t value, uint32_t flags)
{
    return int_set(param, Instance, value, flags, false);
}

// self: a set-self, which applies again the value stored when it began.
static int int_set(DM_PARAM *param, int Instance, uint32_t value, uint32_t flags, bool self)
{
    if (param->param_base->type != PARAM_INTEGER) {
        DM_ErrnoSet(DM_ERR_WRONG_TYPE);
        DM_CHECK_LINE("param->param_base->type != PARAM_INTEGER");
        return ERROR;
    }
    PARAM_BASE *base = param->param_base;
    // The index is replaced by the converted one, which the rest of the flow uses for the words,
    // the hooks and the log lines.
    if (sDM_ConvertInstanceBase(param, &Instance) != 0) {
        sDM_LogAnswer("setint bad instance %s[%d]", base->name, Instance);
        return ERROR;
    }
    if (!sDM_Permitted(param, Instance, true, DM_REFUSE_REPORTED, DM_HERE))
        return ERROR;
    uint32_t *w = words(param, Instance);
    // This also spells out DO_DEF in flags, so the single-bit tests below work. It comes before
    // the group lock and the hooks, so a set that changes nothing costs neither.
    if (sDM_SetChangesNothing(base, flags, [&] { return value == w[0]; }, [&] { return value == w[1]; }))
        return OK;
    sDM_SetSetOptions(flags);
    DM_OriginScope origin(1);
    // The refusals below are logged only when the thread's mark reads as a set; the error number
    // is set either way.
    bool outer = DM_GetChangeOrigin() == 1;
    ENTITY_ID id = param->obj ? param->obj->myself : 0;
    // Held until the function returns, also across the hooks, which run without the global lock.
    DM_GroupScope group(id);

    const DM_INT_DESC *d = desc_of(param);
    if (d != nullptr) {
        // The same bits compare differently by sign: 0xFFFFFFFF is -1 and below a minimum of 0
        // when signed, but above a maximum of 100 when unsigned.
        bool below = param->is_signed ? int32_t(value) < int32_t(param->min) : value < param->min;
        bool above = param->is_signed ? int32_t(value) > int32_t(param->max) : value > param->max;
        if (below || above) {
            // The error number tells the stages apart: 2 below the minimum, 1 above the maximum, 3
            // refused by the test hook, 4 failed in the set hook.
            DM_ErrnoSet(below ? 2 : 1);
            if (outer) {
                std::string bound = value_text(param, below ? param->min : param->max, false);
                sDM_LogAnswer("set int: %d/%s[%d]=%s%c%s", int(id), base->name, Instance,
                        value_text(param, value, true).c_str(), below ? '<' : '>', bound.c_str());
            }
            return ERROR;
        }
        // The test hook runs after the range check, so it sees only values within the limits, and
        // before anything has been changed.
        if ((flags & DO_TEST) && d->test_hook != nullptr) {
            int r = sDM_RunHook(param, false, [&] { return d->test_hook(id, Instance, value); });
            if (r == ERROR) {
                DM_ErrnoSet(3);
                if (outer)
                    sDM_LogAnswer("test hook failed on %d/%s[%d]=%s", int(id), base->name, Instance,
                            value_text(param, value, true, true).c_str());
                return ERROR;
            }
        }
    }
    // Checked before the set hook, so a set that cannot be saved is refused before the module has
    // acted on it.
    if (sDM_PersistRefusesSet(param))
        return ERROR;
    CONFIG_LOG_MSG change;
    // The old word is read again rather than taken from w, because the test hook may have let
    // another set in.
    bool logged = sDM_ConfigLogSetBegin(param, Instance, flags, value != words(param, Instance)[0], &change) == 1;
    if ((flags & DO_HOOK) && d != nullptr && d->set_hook != nullptr) {
        // The set hook comes before the store: if it fails, the current word keeps its old value.
        int r = sDM_RunHook(param, true, [&] { return d->set_hook(id, Instance, value); });
        if (r == ERROR) {
            DM_ErrnoSet(4);
            if (outer)
                log_err("set hook failed on %d/%s[%d]=%s", int(id), base->name, Instance,
                        value_text(param, value, true, true).c_str());
            return ERROR;
        }
    }
    // Hooks ran without the global lock: the record is the same (the instance cannot go
    // while its group and entity are busy), but the words are taken afresh.
    w = words(param, Instance);
    // Another set stored a new value while the hooks of a set-self ran: that set stores,
    // notifies and saves its own value; the one read before would undo it.
    if (self && w[0] != value)
        return OK;
    if (flags & DO_MEM) {
        w[0] = value;
        // The count lets sDM_IntGetByPtr see that a set took place while its get hook ran.
        param->stores++;
        sDM_ParamChanged(param);
    }
    if (flags & DO_NOTIFY) {
        int err = sDM_StartNotify(param, Instance, &value, 4);
        DM_CHECK(err == ERROR, ERROR);
    }
    // DO_FILE has no effect on a parameter that is neither persistent nor system configuration.
    // The value goes out in the machine's own byte order; sDM_WriteParam makes it big-endian.
    if ((flags & DO_FILE) && (base->flags & (PARAM_PERSISTANCE | PARAM_SYS_CONFIG)))
        sDM_PersistSend(param, Instance, &value, 4);
    if (flags & DO_DEFAULT)
        w[1] = value;
    if (logged)
        sDM_ConfigLogSetEnd(param, Instance, &change);
    return OK;
}

// Reads from one source, tried in the order hook, memory, file, default when several flags are
// given. If none of these flags is set, the caller's value is left as it was.
int sDM_IntGetByPtr(DM_PARAM *param, int Instance, uint32_t *value, uint32_t flags)
{
    DM_CHECK_ANSWER(sDM_ConvertInstanceBase(param, &Instance) == ERROR, ERROR);
    if (!sDM_Permitted(param, Instance, false, DM_REFUSE_REPORTED, DM_HERE))
        return ERROR;
    PARAM_BASE *base = param->param_base;
    if (flags == DO_DEF)
        flags = (base->flags & PARAM_GETBYHOOK) ? DO_HOOK : DO_MEM;
    const DM_INT_DESC *d = desc_of(param);
    ENTITY_ID id = param->obj ? param->obj->myself : 0;
    if (flags & DO_HOOK) {
        // In direct mode the hook starts from the caller's value and its answer goes straight
        // back, leaving the stored word alone. Otherwise it starts from the stored word, and its
        // answer is kept there.
        bool direct = (base->flags & PARAM_NO_MEM_HOOK) != 0;
        if (d != nullptr && d->get_hook != nullptr) {
            uint32_t got = direct ? *value : words(param, Instance)[0];
            const uint32_t stores = param->stores, before = words(param, Instance)[0];
            int r = sDM_RunHook(param, true, [&] { return d->get_hook(id, Instance, &got); });
            if (r == ERROR) {
                log_debug("get hook failed on %d/%s[%d]", int(id), base->name, Instance);
                return ERROR;
            }
            // The hook ran without the lock: a set that stored this index meanwhile holds the
            // newer value (a hook may store the parameter's other indexes itself).
            const bool newer = param->stores != stores && words(param, Instance)[0] != before;
            if (direct) {
                *value = got;
            } else if (!newer && words(param, Instance)[0] != got) {
                // The store count is left alone, since this keeps a reading and is not a set.
                words(param, Instance)[0] = got;
                sDM_ParamChanged(param);
            }
        }
        // Taken from the word and not from the hook's answer, so a newer set wins. Without a get
        // hook this is a plain memory read.
        if (!direct)
            *value = words(param, Instance)[0];
        return OK;
    }
    if (flags & DO_MEM) {
        *value = words(param, Instance)[0];
        return OK;
    }
    if (flags & DO_FILE) {
        std::string queued;
        // A queued value is newer than the store's. It was sent as a plain word by int_set, so it
        // is copied without changing the byte order.
        if (sDM_PersistQueued(param, Instance, &queued) && queued.size() == sizeof *value) {
            std::memcpy(value, queued.data(), sizeof *value);
            return OK;
        }
        PR_STORE *db = PR_GetConfigDB();
        DM_CHECK(db == NULL, ERROR);
        uint32_t *w = words(param, Instance);
        // The read operation puts what it finds into the current word, so that word is saved here
        // and put back afterwards, whether or not the read succeeded.
        uint32_t saved = w[0];
        int r = base->read ? base->read(db, param, Instance) : ERROR;
        if (r == OK)
            *value = w[0];
        w[0] = saved;
        return r;
    }
    if (flags & DO_DEFAULT)
        *value = words(param, Instance)[1];
    return OK;
}

// ---------------------------------------------------------------------------------------
// Texts

int sDM_IntViewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    (void)index;
    const DM_INT_DESC *d = param ? desc_of(param) : nullptr;
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        if (len <= 0)
            return ERROR;
        if (d != nullptr && d->text_tbl != nullptr) {
            // The position is worked out in 64 bits from signed numbers: value 1 with low -1 is
            // position 2. A value outside the table, or one with a null text, is printed as a
            // number instead.
            int64_t pos = int64_t(int32_t(*v)) - int64_t(int32_t(d->low));
            if (pos >= 0 && pos < d->text_tbl_size && d->text_tbl[pos] != nullptr) {
                snprintf(text, size_t(len), "%s", d->text_tbl[pos]);
                return OK;
            }
        }
        if (d != nullptr && d->is_signed)
            snprintf(text, size_t(len), "%d", int32_t(*v));
        else
            snprintf(text, size_t(len), "%u", *v);
        return OK;
    }
    if (d != nullptr && d->text_tbl != nullptr) {
        // With a table only an exact text is accepted, so the number printed for a value without a
        // text cannot be read back.
        for (int i = 0; i < d->text_tbl_size; i++)
            if (d->text_tbl[i] != nullptr && strcmp(d->text_tbl[i], text) == 0) {
                *v = d->low + uint32_t(i);
                return OK;
            }
        return ERROR;
    }
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        p++;
    // Checking the digits first keeps out what strtoll would let through, such as leading blanks,
    // a second sign or trailing letters.
    for (const char *q = p; *q; q++)
        if (*q < '0' || *q > '9')
            return ERROR;
    if (negative && d != nullptr && !d->is_signed) {
        sDM_LogAnswer("try to set negative (%s) to unsigned param %s",
                param->param_base->secret ? CONFIG_LOG_SECRET_TEXT : text, param->param_base->name);
        return ERROR;
    }
    // Read as a 64-bit signed number; its low 32 bits are the value.
    errno = 0;
    // An empty text, or a lone minus sign, gives 0. As n is never negative here, changing its sign
    // cannot overflow; "-1" ends up as 0xFFFFFFFF.
    long long n = *p ? strtoll(p, nullptr, 10) : 0;
    if (errno == ERANGE)
        return ERROR;
    *v = uint32_t(uint64_t(negative ? -n : n));
    return OK;
}

// Writes an option value as texts joined by '+', and reads them back into bits. With low 0 and the
// texts none, a, b, the value 3 becomes "a+b" and 0 becomes "none".
int sDM_OptionViewer(int dir, char *text, void *value, int length, int index, DM_PARAM *param)
{
    (void)index;
    const DM_INT_DESC *desc = param ? desc_of(param) : nullptr;
    DM_CHECK(desc == NULL, ERROR);
    DM_CHECK(desc->text_tbl == NULL, ERROR);
    uint32_t *v = static_cast<uint32_t *>(value);
    int32_t low = int32_t(desc->low);
    if (dir != TO_INT) {
        std::string out;
        if (*v == 0) {
            out = desc->text_tbl[0] ? desc->text_tbl[0] : "";
        } else {
            for (int bit = 0; bit < 32; bit++) {
                if ((*v & (uint32_t(1) << bit)) == 0)
                    continue;
                // The reverse of the position-to-bit step below: bit 0 is position 1 when low is
                // 0, and position 0 when low is 1. A bit without a position in the table fails the
                // whole conversion.
                int i = bit + 1 - low;
                if (i < 0 || i >= desc->text_tbl_size) {
                    log_err("i=%d,tbl=%d", i, desc->text_tbl_size);
                    return ERROR;
                }
                if (!out.empty())
                    out += '+';
                out += desc->text_tbl[i] ? desc->text_tbl[i] : "";
            }
        }
        // The joined text must fit with its closing zero byte. It is refused rather than cut,
        // since a shortened list of options would read as a different value.
        length -= int(out.size() + 1);
        if (length < 0)
            DM_ErrnoSet(DM_ERR_TOO_LONG);
        DM_CHECK_ANSWER(length <0, ERROR);
        memcpy(text, out.c_str(), out.size() + 1);
        return OK;
    }
    uint32_t result = 0;
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t plus = all.find('+', start);
        std::string part = all.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool last = plus == std::string::npos;
        // An empty last part is skipped, so "" gives 0 and "a+" equals "a". An empty part
        // elsewhere must match a table entry like any other.
        if (!(last && part.empty())) {
            int i = -1;
            for (int k = 0; k < desc->text_tbl_size; k++)
                if (desc->text_tbl[k] != nullptr && part == desc->text_tbl[k]) {
                    i = k;
                    break;
                }
            DM_CHECK_ANSWER(i == -1, ERROR);
            // With low 0, position 0 is the "no bit" text and adds nothing, while position 2 sets
            // bit 1. Repeating a text changes nothing, as the bits are combined with OR.
            if (i + low >= 1)
                result |= uint32_t(1) << (i + low - 1);
        }
        if (last)
            break;
        start = plus + 1;
    }
    *v = result;
    return OK;
}

int sDM_ConvertStrToInt(DM_PARAM *param, const char *text, uint32_t *value, int len, int index)
{
    if (param->param_base->viewer == nullptr) {
        DM_CHECK_LINE("param->param_base->EnumCnv == NULL");
        return ERROR;
    }
    // The viewer takes a writable text, so it gets a copy, with trailing blanks removed. A null
    // text is treated as an empty one.
    std::string copy = text ? text : "";
    while (!copy.empty() && copy.back() == ' ')
        copy.pop_back();
    return param->param_base->viewer(TO_INT, copy.data(), value, len, index, param);
}

int sDM_ConvertIntToStr(DM_PARAM *param, char *text, uint32_t value, int len, int index,
                        int consult_test)
{
    if (param->param_base->viewer == nullptr) {
        DM_CHECK_LINE("param->param_base->EnumCnv == NULL");
        return ERROR;
    }
    std::optional<DM_OriginScope> origin;  // in place: a conversion allocates nothing
    if (param->param_base->type == PARAM_INTEGER) {
        // Marks the conversion for integer parameters only; other types that use this function go
        // straight to their viewer.
        origin.emplace(2);
        const DM_INT_DESC *d = desc_of(param);
        if (consult_test == 1 && d != nullptr && d->test_hook != nullptr) {
            ENTITY_ID id = param->obj ? param->obj->myself : 0;
            // Only asked which values to offer: a reason the hook gives is not this call's.
            int pending = DM_ErrnoGet();
            // Called directly and not through sDM_RunHook, so the global lock is not given up and
            // the time does not count towards the longest hook.
            int accepted = d->test_hook(id, index, value);
            DM_ErrnoSetForce(pending);
            if (accepted == ERROR) {
                if (len > 0)
                    text[0] = '\0';
                return ERROR;
            }
        }
    }
    uint32_t v = value;
    int r = param->param_base->viewer(TO_STR, text, &v, len, index, param);
    // A failed conversion leaves an empty text, which callers may use instead of checking the
    // result.
    if (r != OK && len > 0)
        text[0] = '\0';
    return r;
}

// ---------------------------------------------------------------------------------------
// Persistence

int sDM_PersistKey(DM_PARAM *param, int index, char *key, int size)
{
    std::string path;
    const DM_Object *obj = param->obj;
    // Instance numbers, never aliases: an alias may be renamed, the stored key must not.
    std::vector<const DM_Object *> chain;
    while (obj != nullptr && obj->myself != DM_ROOT_ID) {
        chain.push_back(obj);
        obj = sDM_GetObj(obj->parent);
    }
    // The walk must end at the root. A parameter without an object, or a parent that is not found,
    // has no key.
    if (obj == nullptr)
        return ERROR;
    // The chain was collected from the bottom up, so it is read backwards to put the outermost
    // object first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty())
            path += '/';
        path += (*it)->base->name;
        if ((*it)->instance != 0) {
            path += '[';
            path += std::to_string((*it)->instance);
            path += ']';
        }
    }
    path += '/';
    path += param->param_base->name;
    // The first index is written without brackets. Changing this, or the rule for instance 0
    // above, would make values already stored impossible to find.
    if (index != param->param_base->first_index) {
        path += '[';
        path += std::to_string(index);
        path += ']';
    }
    // The size must leave room for the closing zero byte, so a path of exactly size characters is
    // refused.
    if (int(path.size()) >= size)
        return ERROR;
    memcpy(key, path.c_str(), path.size() + 1);
    return OK;
}

// Stores the word in big-endian order, so the store does not depend on the machine. Exactly 4
// bytes are read from value, whatever len says.
int sDM_WriteParam(void *store, DM_PARAM *param, int index, int len, const void *value)
{
    (void)len;
    uint32_t v;
    memcpy(&v, value, 4);
    uint8_t bytes[4];
    be_put32(bytes, v);
    return sDM_PersistWrite(store, param, index, bytes, 4);
}

// Loads a stored value into the current word without hooks, a notification or a change to the
// store count. On failure the word keeps its value.
int sDM_ReadParam(void *store, DM_PARAM *param, int index)
{
    char key[MAX_PATH_LEN + 1];
    if (sDM_ConvertInstanceBase(param, &index) != 0 ||
        sDM_PersistKey(param, index, key, sizeof key) != 0)
        return ERROR;
    uint8_t bytes[4];
    // Anything but exactly 4 bytes counts as a failure, so an entry of another length is never
    // taken for a number.
    if (PR_Read(static_cast<PR_STORE *>(store), key, 4, bytes) != 4)
        return ERROR;
    words(param, index)[0] = be_get32(bytes);
    sDM_ParamChanged(param);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Public functions

DM_PARAM *sDM_FindParamToRead(ENTITY_ID id, const char *name)
{
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr)
        sDM_LogAnswer("param %d/%s == NULL", int(id), name ? name : "");
    return param;
}

int DM_IntGetByName(ENTITY_ID id, const char *name, int index, uint32_t *value, uint32_t flags)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParamToRead(id, name);
    if (param == nullptr)
        return ERROR;
    DM_CHECK(value == NULL, ERROR);
    // The read flow does not check the type itself, and a buffer parameter's values are not laid
    // out as word pairs, so this test has to come first.
    if (param->param_base->type == PARAM_INTEGER)
        return sDM_IntGetByPtr(param, index, value, flags);
    DM_ErrnoSet(DM_ERR_WRONG_TYPE);
    return ERROR;
}

// Unlike the read, this needs no type check of its own, because int_set starts with one.
int DM_IntSetByName(ENTITY_ID id, const char *name, int index, uint32_t value, uint32_t flags)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    return sDM_IntSetByPtr(param, index, value, flags);
}

// Adds a count to each of n indexes in a row. When one fails, those before it keep their new
// values and done tells how many there were; totals is filled just for these.
int DM_IntAddByName(ENTITY_ID id, const char *name, int first, int n, const uint32_t *counts, uint32_t flags,
                    uint32_t *totals, int *done)
{
    DM_LOCK_SCOPE();
    if (done != nullptr)
        *done = 0;
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    DM_CHECK(param->param_base->type != PARAM_INTEGER || (counts == NULL && n > 0), ERROR);
    return sDM_EachIndex(param, first, n, done, [&](int index, int k) {
        if (sDM_ConvertInstanceBase(param, &index) != 0)
            return ERROR;
        uint32_t now = words(param, index)[0];
        // Adding 0 reports the current word without a set, so no hook runs and nothing is notified
        // or saved.
        if (counts[k] == 0) {
            if (totals != nullptr)
                totals[k] = now;
            return OK;
        }
        // The sum wraps at 32 bits: 0xFFFFFFFF plus 2 gives 1. It then passes through the full set
        // flow, so the range and the hooks can still refuse it.
        uint32_t sum = now + counts[k];
        if (int_set(param, index, sum, flags, false) != OK)
            return ERROR;
        if (totals != nullptr)
            totals[k] = sum;
        return OK;
    });
}

int DM_IntGet(const char *path, uint32_t *value, uint32_t flags)
{
    DM_ReadScope read;
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::IntGet, path, std::tuple(value, flags), DM_HERE_OR("parameter not  found %s"),
                            [&](ENTITY_ID id, const char *name, int index) {
                                return DM_IntGetByName(id, name, index, value, flags);
                            });
}

int DM_IntSet(const char *path, uint32_t value, uint32_t flags)
{
    // No lock is taken here; DM_IntSetByName takes it once the path has been split into entity,
    // name and index.
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::IntSet, path, std::tuple(value, flags), DM_HERE,
                            [&](ENTITY_ID id, const char *name, int index) {
                                return DM_IntSetByName(id, name, index, value, flags);
                            });
}

int DM_ConvertIntValToStrByName(ENTITY_ID id, const char *name, int index, uint32_t value,
                                int len, char *text)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    DM_CHECK(text == NULL, ERROR);
    DM_CHECK(sDM_ConvertInstanceBase(param, &index) == ERROR, ERROR);
    // The test hook is consulted, so a value the module would refuse gives ERROR and an empty
    // text, unlike when a stored value is read as text.
    return sDM_ConvertIntToStr(param, text, value, len, index, 1);
}

int DM_ConvertIntValToStr(const char *path, uint32_t value, int len, char *text)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int index) {
        return DM_ConvertIntValToStrByName(id, name, index, value, len, text);
    });
}

int DM_ConvertStrValToIntByName(ENTITY_ID id, const char *name, int index, const char *text,
                                uint32_t *value)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    DM_CHECK(text == NULL || value == NULL, ERROR);
    return sDM_ConvertStrToInt(param, text, value, int(strlen(text) + 1), index);
}

int DM_ConvertStrValToInt(const char *path, const char *text, uint32_t *value)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int index) {
        return DM_ConvertStrValToIntByName(id, name, index, text, value);
    });
}

// Each output may be null if the caller does not need it. The limits are raw words and must be
// read together with is_signed: a minimum of 0xFFFFFFFF means -1 for a signed parameter.
int DM_GetParamMinMaxByName(ENTITY_ID id, const char *name, uint32_t *min, uint32_t *max,
                            uint32_t *is_signed)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    if (min)
        *min = param->min;
    if (max)
        *max = param->max;
    if (is_signed)
        *is_signed = param->is_signed;
    return OK;
}

int DM_GetParamMinMax(const char *path, uint32_t *min, uint32_t *max, uint32_t *is_signed)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_GetParamMinMaxByName(id, name, min, max, is_signed);
    }, true);
}

int DM_SetParamMinMaxByName(ENTITY_ID id, const char *name, const uint32_t *min,
                            const uint32_t *max)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, ERROR);
    DM_CHECK(min == NULL || max == NULL, ERROR);
    // The new limits apply to later sets and to the listing of enumeration values; the words
    // already stored are not checked against them.
    param->min = *min;
    param->max = *max;
    return OK;
}

int DM_SetParamMinMax(const char *path, const uint32_t *min, const uint32_t *max)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_SetParamMinMaxByName(id, name, min, max);
    }, true);
}

// An option parameter answers 0 although it has a text table, because its values are combinations
// of bits.
int DM_IsParamEnumByName(ENTITY_ID id, const char *name, uint32_t *is_enum)
{
    return sDM_ParamField(id, name, is_enum, "is_enum == NULL", DM_HERE, [](DM_PARAM *p) { return p->is_enum; });
}

int DM_IsParamEnum(const char *path, uint32_t *is_enum)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_IsParamEnumByName(id, name, is_enum);
    }, true);
}
