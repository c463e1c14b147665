// LED parameters: counted and forced colours, blinking, and the LED callback.
#include "engine/param_path.h"
#include "engine/vrex.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Keeps a colour for each LED instance and drives the module's callback and the notifications from
// it. Alarms count colours on and off, and the highest counted colour shows unless a module has
// forced another. Public calls take the global lock, find the parameter and change its record;
// sets also hold the owner's entity lock. Each LED gets a companion ".blink" integer whose set
// hook puts the record on a shared blink list, which the tick job walks to alternate the colour
// with gray. The list must be initialised and the job registered before blinking can work.
const char *const led_color_names[5] = {"green", "yellow", "red", "gray", "normal"};

namespace {

// One per instance, laid out as an array in the parameter's values. A record must stay at its
// address while in use: the blink list holds its blink_link, and alarm links hold pointers to its
// alarms entries.
struct DM_LedRec {
    LLE blink_link;
    // May exceed the length of the matching alarms list, because a colour can also be counted
    // without a link.
    int32_t count[MAX_COLORS];
    LL alarms[MAX_COLORS];  // alarm records counted in each colour, by their LED links
    uint32_t blink;
    uint32_t phase;  // 1 in the lit phase of blinking
    // The colour shown, 0..3: the forced one, or the outcome of the counts when forced is
    // COLOR_NORMAL.
    uint32_t current;
    uint32_t forced;
    // The blink tick reaches a record through its list element alone, so it needs this to find the
    // callback and the owner.
    DM_PARAM *param;
    int32_t instance;
};

// The blink list: walked by the tick job while the blink switch changes it. Taken after
// the global lock, never before it.
std::mutex &blink_mutex = *new std::mutex();
LL blink_list = {nullptr, nullptr, 0, PTHREAD_MUTEX_INITIALIZER};

const char *const blink_names[2] = {"no", "yes"};
// The value is an index into blink_names, so "no" is 0 and "yes" is 1; led_blink_set carries each
// change over to the LED.
const DM_INT_DESC blink_desc = {led_blink_set, nullptr, nullptr, 0, 0, 1, 0, 2, blink_names, 0, nullptr};

DM_LedRec *records(DM_PARAM *param) { return static_cast<DM_LedRec *>(param->values); }

// The record of an instance number, or none (DM error 10 and the check line).
DM_LedRec *record_of(DM_PARAM *param, int instance)
{
    // The conversion rewrites the number in place to one counted from first_index. With
    // first_index 1, instance 3 ends up at array position 2.
    if (sDM_ConvertInstanceBase(param, &instance) != 0)
        return nullptr;
    return &records(param)[instance - param->param_base->first_index];
}

const DM_LED_DESC *desc_of(DM_PARAM *param)
{
    return static_cast<const DM_LED_DESC *>(param->param_base->desc);
}

ENTITY_ID owner_id(DM_PARAM *param) { return param->obj != nullptr ? param->obj->myself : 0; }

uint32_t counted_color(const DM_LedRec *rec)
{
    // The highest colour number with a count wins, so gray beats red and red beats yellow. Counts
    // of green 1, yellow 2, red 1, gray 0 give red. Green's own count is not consulted; it is the
    // result when the others are zero.
    for (int c = COLOR_GRAY; c > COLOR_GREEN; --c)
        if (rec->count[c] >= 1)
            return uint32_t(c);
    return COLOR_GREEN;
}

// The callback by the hook protocol: lock released, privilege 4, timed.
void call_led_hook(DM_PARAM *param, const DM_LedRec *rec)
{
    const DM_LED_DESC *desc = desc_of(param);
    if (desc == nullptr || desc->callback == nullptr)
        return;
    ENTITY_ID id = owner_id(param);
    int color = int(rec->current);
    uint32_t start = uint32_t(DM_GetTimeMs());
    {
        // The inner block ends the scope before the timing below, so hook_time is updated with the
        // lock held again.
        DM_CallbackScope scope;
        desc->callback(id, rec->instance, color);
    }
    uint32_t took = DM_ElapsedMs(start);
    // Keeps the longest run seen: 12 ms after an earlier 30 ms leaves 30.
    if (took > param->hook_time)
        param->hook_time = took;
}

void notify_color(DM_PARAM *param, const DM_LedRec *rec)
{
    // The notification carries the colour as a 32-bit number, not as its name.
    uint32_t color = rec->current;
    sDM_StartNotify(param, rec->instance, &color, sizeof(color));
}

// Checks the type, the instance and set access; the record or none.
DM_LedRec *settable(DM_PARAM *param, int instance)
{
    if (param->param_base->type != PARAM_LED) {
        DM_ErrnoSet(11);
        DM_CHECK_LINE("param->param_base->type != PARAM_LED");
        return nullptr;
    }
    DM_LedRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return nullptr;
    if (!sDM_Permitted(param, 0, true, DM_REFUSE_NOT_PERMITTED, DM_HERE))
        return nullptr;
    return rec;
}

// Counts a colour on or off (flags 0: memory, hook and notification).
int sDM_LedSetParam(DM_PARAM *param, int instance, int color, int on, uint32_t flags, DM_LedLink *link)
{
    DM_LedRec *rec = settable(param, instance);
    if (rec == nullptr)
        return -1;
    // COLOR_NORMAL (4) is refused here: it has no entry in the count and alarms arrays, which hold
    // colours 0..3.
    DM_CHECK(color < MIN_COLOR || color >= MAX_COLORS, -1);
    if (flags == DO_DEF)
        flags = DO_HOOK | DO_MEM | DO_NOTIFY;
    if (flags & DO_MEM) {
        if (on) {
            rec->count[color]++;
            // An element can sit in one list at a time, so a link that is already in a list stays
            // there while the count still rises.
            if (link != nullptr && link->list == nullptr) {
                LListAdd(&rec->alarms[color], &link->link);
                link->list = &rec->alarms[color];
                link->color = color;
            }
        } else {
            // Turning off a colour that is not counted fails before anything changes, which keeps
            // the counts from going negative.
            if (rec->count[color] == 0) {
                log_err("wrong led color count led=%s, color=%s", param->param_base->name,
                        led_color_names[color]);
                return -1;
            }
            rec->count[color]--;
            // The link comes off only if it sits in this colour's list; one held by another
            // colour's list is left alone.
            if (link != nullptr && link->list == &rec->alarms[color]) {
                LListDelete(link->list, &link->link);
                link->list = nullptr;
            }
        }
        // A forced colour hides the counts. They are kept up to date, but the shown colour stays
        // and neither hook nor notification runs. With red forced, counting yellow on returns 0,
        // and yellow can appear once the forcing ends.
        if (rec->forced != COLOR_NORMAL)
            return 0;
        rec->current = counted_color(rec);
    }
    // In the lit phase the callback is left to the blink tick, which reads current at its next lit
    // turn. An LED that is not blinking has phase 0, so its callback runs at once.
    if ((flags & DO_HOOK) && rec->phase == 0)
        call_led_hook(param, rec);
    if (flags & DO_NOTIFY)
        notify_color(param, rec);
    return 0;
}

// Forces a colour 0..4.
int sDM_LedSetColor(DM_PARAM *param, int instance, int color, uint32_t flags)
{
    DM_LedRec *rec = settable(param, instance);
    if (rec == nullptr)
        return -1;
    // The upper limit is inclusive here, unlike in sDM_LedSetParam: 4 is COLOR_NORMAL, which ends
    // the forcing.
    DM_CHECK(color < MIN_COLOR || color > MAX_COLORS, -1);
    if (flags == DO_DEF)
        flags = DO_HOOK | DO_MEM | DO_NOTIFY;
    if (flags & DO_MEM) {
        rec->forced = uint32_t(color);
        // Ending the forcing goes back to the counts as they are now: with green forced and one
        // red alarm counted, COLOR_NORMAL shows red. forced itself then holds COLOR_NORMAL, which
        // lets later counts show again.
        rec->current = color == COLOR_NORMAL ? counted_color(rec) : uint32_t(color);
    }
    // Forcing calls the hook in either blink phase, unlike counting.
    if (flags & DO_HOOK)
        call_led_hook(param, rec);
    if (flags & DO_NOTIFY)
        notify_color(param, rec);
    return 0;
}

// The match is exact, including case and spaces. "normal" is accepted and gives 4; an unknown text
// gives -1.
int color_from_text(const char *text)
{
    for (int c = 0; c <= COLOR_NORMAL; ++c)
        if (std::strcmp(text, led_color_names[c]) == 0)
            return c;
    return -1;
}

// ---------------------------------------------------------------------------------------
// The operation table

int led_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_STR) {
        int32_t v = *static_cast<int32_t *>(value);
        if (v < 0 || v > COLOR_NORMAL || len <= 0)
            return -1;
        // A text that does not fit with its terminator is a failure: "yellow" needs a len of at
        // least 7.
        return std::snprintf(text, size_t(len), "%s", led_color_names[v]) < len ? 0 : -1;
    }
    int c = color_from_text(text);
    if (c < 0)
        return -1;
    *static_cast<int32_t *>(value) = c;
    return 0;
}

// Builds the records in the parameter's value area. Each starts zeroed with its lists initialised,
// showing green with nothing forced.
DM_PARAM *sDM_LedParamInit(PARAM_BASE *base, DM_Object *)
{
    int n = base->instances;
    DM_PARAM *param = sDM_CreateParam(base, n * int(sizeof(DM_LedRec)));
    DM_CHECK(param == NULL, nullptr);
    param->min = 0;
    param->max = COLOR_NORMAL;
    param->is_signed = 1;
    param->is_enum = 1;
    for (int i = 0; i < n; ++i) {
        DM_LedRec *rec = new (&records(param)[i]) DM_LedRec{};
        LL_InitElement(&rec->blink_link);
        // Green starts with a count of one, so a single "off" for green succeeds before any "on".
        rec->count[COLOR_GREEN] = 1;
        for (LL &l : rec->alarms)
            LL_Init(&l);
        rec->current = COLOR_GREEN;
        rec->forced = COLOR_NORMAL;
        rec->param = param;
        // Stores the number callers use, so the callback and notifications get first_index + i and
        // not the array position.
        rec->instance = base->first_index + i;
    }
    return param;
}

// Detaches the records from everything that points into them: the blink list, which the tick would
// otherwise still walk, and the alarms' links. Clearing each link's list makes a later
// sDM_LedDropLink on it return at once.
int led_clear(DM_PARAM *param)
{
    std::lock_guard<std::mutex> g(blink_mutex);
    for (int i = 0; i < param->instances; ++i) {
        DM_LedRec *rec = &records(param)[i];
        if (LL_InList(&rec->blink_link))
            LListDelete(&blink_list, &rec->blink_link);
        // The first element is fetched anew each time round because the deletion takes it off the
        // list.
        for (LL &l : rec->alarms)
            while (LLE *e = LL_First(&l)) {
                LListDelete(&l, e);
                LL_ENTRY(e, DM_LedLink, link)->list = nullptr;
            }
    }
    return 0;
}

// Gives the name of the shown colour, forced or counted. A buffer too short for the whole name
// yields -1.
int sDM_LedGetVal(DM_PARAM *param, int index, int len, void *buf, uint32_t)
{
    DM_LedRec *rec = record_of(param, index);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, false, DM_REFUSE_NOT_PERMITTED, DM_HERE))
        return -1;
    if (buf == nullptr || len <= 0)
        return -1;
    return std::snprintf(static_cast<char *>(buf), size_t(len), "%s", led_color_names[rec->current]) < len ? 0
                                                                                                           : -1;
}

int sDM_LedSetVal(DM_PARAM *param, int index, int len, const void *data, uint32_t)
{
    DM_CHECK(data == NULL || len < 0, -1);
    // A length of 0 is the text's own, as for the other parameter types.
    const char *chars = static_cast<const char *>(data);
    // A nonzero len is an upper bound, and the text ends earlier at a terminator. Trailing spaces
    // are then dropped, so "red  " matches "red".
    std::string text(chars, len == 0 ? std::strlen(chars) : strnlen(chars, size_t(len)));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    int color = color_from_text(text.c_str());
    if (color < 0) {
        DM_ErrnoSet(14);
        return -1;
    }
    // Setting by text forces the colour and leaves the counts alone; "normal" hands the LED back
    // to them.
    return sDM_LedSetColor(param, index, color, DO_DEF);
}

int led_setself(DM_PARAM *param, int index, uint32_t flags)
{
    DM_LedRec *rec = record_of(param, index);
    if (rec == nullptr)
        return -1;
    // The flags decide the effect: without DO_MEM the counts stay as they are, and the current
    // colour just goes to the hook, the notification or both.
    return sDM_LedSetParam(param, index, int(rec->current), 1, flags, nullptr);
}

int led_info(DM_PARAM *param, int instance)
{
    int n = param->instances;
    // The conversion changes its argument, so it works on a copy and the message can show the
    // number as given.
    int index = instance;
    if (sDM_ConvertInstanceBase(param, &index) != 0) {
        CMD_printf("%d not a valid instance must be < %d\n", instance, n);
        return -1;
    }
    DM_LedRec *rec = &records(param)[index - param->param_base->first_index];
    CMD_printf("led paramter\n");
    sDM_ShowParamInfo(param);
    CMD_printf("current=%s\n", led_color_names[rec->current]);
    CMD_printf("force=%s\n", led_color_names[rec->forced]);
    CMD_printf("blink=%d\n", int(rec->blink));
    CMD_printf("counters:\n");
    for (int c = 0; c < MAX_COLORS; ++c)
        CMD_printf("%s count is %d\n", led_color_names[c], rec->count[c]);
    CMD_printf("alarm list:\n");
    for (int c = 0; c < MAX_COLORS; ++c)
        for (LLE *e = LL_First(&rec->alarms[c]); e != nullptr; e = LL_Next(e)) {
            const char *name = nullptr;
            int alarm_instance = 0;
            DM_Object *obj = nullptr;
            // An alarm whose details cannot be obtained is skipped, so this list can be shorter
            // than the counts suggest.
            if (sDM_AlarmLedLinkInfo(LL_ENTRY(e, DM_LedLink, link), &obj, &name, &alarm_instance) != 0)
                continue;
            std::string path;
            if (obj != nullptr)
                sDM_GetEntityPathText(obj, path);
            CMD_printf("%s/%s[%d]\n", path.c_str(), name, alarm_instance);
        }
    CMD_printf("\n");
    return 0;
}

// A parameter of the type, found on the instance; none with the check line and DM error.
DM_PARAM *find_led(ENTITY_ID id, const char *name)
{
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        return nullptr;
    }
    if (param->param_base->type != PARAM_LED) {
        DM_ErrnoSet(11);
        DM_CHECK_LINE("param->param_base->type != PARAM_LED");
        return nullptr;
    }
    return param;
}

// Runs op on the LED with the owning instance's entity lock held around it.
template <class F>
int with_led(ENTITY_ID id, const char *name, F &&op)
{
    DM_PARAM *param = find_led(id, name);
    if (param == nullptr)
        return -1;
    // The owner is read before op runs, so lock and unlock are given the same id. Callers already
    // hold the global lock, which makes the order global lock first, entity lock second.
    ENTITY_ID owner = owner_id(param);
    if (sDM_EntityLock(owner) != 0)
        return -1;
    int result = op(param);
    sDM_EntityUnlock(owner);
    return result;
}

}  // namespace

int DM_CreateLedParam(const char *type_name, const char *name, const char *info, int instances,
                      int privilege, const DM_LED_DESC *desc)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *base = sDM_CreateParamBase(type_name, name, info, instances, desc);
    DM_CHECK(base == NULL, -1);
    base->type = PARAM_LED;
    base->size = int32_t(sizeof(DM_LedRec));
    // Instances count from 1; record_of subtracts this base to reach the array.
    base->first_index = 1;
    base->privilege = privilege;
    base->flags = 0;
    base->create = sDM_LedParamInit;
    base->viewer = led_viewer;
    base->clear = led_clear;
    base->getparam = sDM_LedGetVal;
    base->setparam = sDM_LedSetVal;
    base->setself = led_setself;
    base->create_notify = sDM_CreateSetNotify;
    base->info_op = led_info;
    base->nextval = sDM_RangeNextVal;
    // The companion's name ties the two together: led_blink_set gets back to the LED by cutting
    // the name at the dot.
    std::string blink = std::string(name) + ".blink";
    DM_CHECK(DM_CreateIntParam(type_name, blink.c_str(), "blink attribute", 1, 0, INTERNAL_LVL,
                               &blink_desc) != 0,
             -1);
    return 0;
}

int sDM_SplitParamPath(const char *path, ENTITY_ID *id, char *name, int *index)
{
    DM_CHECK(path == NULL, -1);
    int err = DM_GetParamName(path, id, name, index);
    DM_CHECK(err == ERROR, -1);
    return 0;
}

int sDM_LedSetByName(ENTITY_ID id, const char *name, int instance, int color, int on, DM_LedLink *link)
{
    DM_LOCK_SCOPE();
    return with_led(id, name, [&](DM_PARAM *p) { return sDM_LedSetParam(p, instance, color, on, DO_DEF, link); });
}

int DM_LedSetColor(const char *path, int color, int on, DM_LedLink *link)
{
    // sDM_ByPath holds the global lock while the by-name form takes it again, so this relies on
    // the lock nesting.
    return sDM_ByPath(path, [&](ENTITY_ID id, const char *name, int index) {
        return sDM_LedSetByName(id, name, index, color, on, link);
    });
}

int DM_LedSetByName(ENTITY_ID id, const char *name, int instance, int color)
{
    DM_LOCK_SCOPE();
    return with_led(id, name, [&](DM_PARAM *p) { return sDM_LedSetColor(p, instance, color, DO_DEF); });
}

int DM_LedSet(const char *path, int color)
{
    return sDM_ByPath(path, [&](ENTITY_ID id, const char *name, int index) {
        return DM_LedSetByName(id, name, index, color);
    });
}

int DM_LedGetByName(ENTITY_ID id, const char *name, int instance, int *color)
{
    DM_LOCK_SCOPE();
    DM_CHECK(color == NULL, -1);
    // Reading needs just the global lock; the entity lock is taken by the setting calls through
    // with_led.
    DM_PARAM *param = find_led(id, name);
    if (param == nullptr)
        return -1;
    DM_LedRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, false, DM_REFUSE_NOT_PERMITTED, DM_HERE))
        return -1;
    *color = int(rec->current);
    return 0;
}

int DM_LedGet(const char *path, int *color)
{
    return sDM_ByPath(path, [&](ENTITY_ID id, const char *name, int index) {
        return DM_LedGetByName(id, name, index, color);
    });
}

void sDM_LedDropLink(DM_LedLink *link)
{
    if (link == nullptr || link->list == nullptr || link->color < MIN_COLOR || link->color >= MAX_COLORS)
        return;
    // The link keeps no pointer to its record, so the address is worked out from the list. For
    // colour 2, list points at alarms[2]; stepping back two elements gives alarms[0], and taking
    // off the offset of alarms gives the record. This depends on color and list being set
    // together, as sDM_LedSetParam does, and on the range check above.
    auto *rec = reinterpret_cast<DM_LedRec *>(reinterpret_cast<char *>(link->list - link->color) -
                                              offsetof(DM_LedRec, alarms));
    LListDelete(link->list, &link->link);
    link->list = nullptr;
    if (rec->count[link->color] > 0)
        rec->count[link->color]--;
    // A forced colour stays. Otherwise current is recomputed here, and the callback gets the new
    // colour the next time something drives it.
    if (rec->forced == COLOR_NORMAL)
        rec->current = counted_color(rec);
}

int sDM_LedCounts(DM_PARAM *param, int instance, int32_t *counts)
{
    DM_LOCK_SCOPE();
    DM_LedRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return -1;
    std::memcpy(counts, rec->count, sizeof(rec->count));
    return 0;
}

int sDM_SetLedBlink(DM_PARAM *param, int instance, int blink)
{
    DM_LOCK_SCOPE();
    DM_LedRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return -1;
    uint32_t value = blink ? 1 : 0;
    {
        std::lock_guard<std::mutex> g(blink_mutex);
        // An unchanged value ends here, which also keeps a record from being added to the list
        // twice.
        if (rec->blink == value)
            return 0;
        rec->blink = value;
        // Switching on makes no callback of its own. Phase is 0 at this point, so the first tick
        // turns it to 1 and shows the LED's colour.
        if (value) {
            LListAdd(&blink_list, &rec->blink_link);
            return 0;
        }
        if (LL_InList(&rec->blink_link))
            LListDelete(&blink_list, &rec->blink_link);
        // Back to the resting phase; left at 1, sDM_LedSetParam would go on skipping the callback
        // for an LED that no longer blinks.
        rec->phase = 0;
    }
    // The last tick may have left the LED gray, so its current colour is sent once more.
    const DM_LED_DESC *desc = desc_of(param);
    if (desc != nullptr && desc->callback != nullptr)
        desc->callback(owner_id(param), rec->instance, int(rec->current));
    return 0;
}

// Set hook of the ".blink" parameter. The hook's arguments do not name the parameter, so the name
// comes from the record being set: "power.blink" is cut at its first dot to "power", which is then
// looked up on the same entity.
int led_blink_set(ENTITY_ID id, int instance, uint32_t value)
{
    DM_LOCK_SCOPE();
    const PARAM_BASE *cur = sDM_GetCurrentParamRec();
    DM_CHECK(cur == NULL, -1);
    std::string name(cur->name);
    name = name.substr(0, name.find('.'));
    DM_PARAM *param = sDM_FindParam(id, name.c_str());
    DM_CHECK(param == NULL, -1);
    return sDM_SetLedBlink(param, instance, int(value));
}

int sDM_BlinkLeds(void *)
{
    // A copy of all that a callback needs, so the second loop does not touch the records or the
    // list once the blink mutex is released.
    struct Call {
        DM_LED_CALLBACK fn;
        ENTITY_ID id;
        int instance;
        int color;
    };
    std::vector<Call> calls;
    DM_LOCK_SCOPE();
    {
        std::lock_guard<std::mutex> g(blink_mutex);
        for (LLE *e = LL_First(&blink_list); e != nullptr; e = LL_Next(e)) {
            DM_LedRec *rec = LL_ENTRY(e, DM_LedRec, blink_link);
            if (rec->blink == 0) {
                DM_CHECK_LINE("led->blink == 0");
                break;
            }
            // Flips between 0 and 1. A red LED thus gets red on one tick and gray on the next,
            // while current stays red throughout.
            rec->phase = 1 - rec->phase;
            const DM_LED_DESC *desc = desc_of(rec->param);
            if (desc != nullptr && desc->callback != nullptr)
                calls.push_back({desc->callback, owner_id(rec->param), rec->instance,
                                 rec->phase == 1 ? int(rec->current) : COLOR_GRAY});
        }
    }
    // Outside the blink mutex: a callback may switch blinking itself.
    for (const Call &c : calls) {
        // A scope for each call, so the global lock is taken back between callbacks.
        DM_CallbackScope scope;
        c.fn(c.id, c.instance, c.color);
    }
    return 0;
}

int sDM_LedInit()
{
    // Makes repeated calls harmless: a second pass would reset a list that may hold blinking LEDs
    // and register the tick job again.
    static bool done = false;
    if (!done) {
        LL_Init(&blink_list);
        sDM_AddTickJob(sDM_BlinkLeds);
        done = true;
    }
    return 0;
}

const DM_LED_COLOUR_ROW *DM_LedColourRow(const DM_LED_COLOUR_ROW (&rows)[4], int colour, const char *what)
{
    // COLOR_NORMAL (4) is outside the table too; the colour handed to a callback is a shown one,
    // 0..3.
    if (colour < 0 || colour > 3) {
        log_err("%s - invalid color (%d)", what, colour);
        return nullptr;
    }
    return &rows[colour];
}
