// Alarm parameters: raise and clear, the report (LED, alarm server, subscribers, module
// callback), severity changes, masking and soak.
#include "engine/param_path.h"
#include "engine/vrex.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One alarm instance, in the processor's own layout (its texts, lists and links are
// pointers): an alarm parameter's element size is this record's size, 124 bytes where
// pointers are 32 bits (the board) and 200 where they are 64. It never leaves the process;
// what peers and clients get of an alarm is the service's fixed big-endian record.
struct DM_AlarmRec {
    char *send_text;  // owned
    char *origin;     // owned
    // The condition as it was last raised or cleared. It runs ahead of reported while a raise
    // soaks or a user mask holds the report back.
    std::atomic<uint32_t> state;     // written under the alarm's mutex; read without it
    // The state last passed to alarm_report. A repeat of it is dropped there, and a notification
    // built without data takes its state from here.
    std::atomic<uint32_t> reported;  // likewise
    // How many raised alarms mask this one at present, plus the direct calls of mask_op that
    // count. It does not go below 0.
    int32_t mask_count;
    // User masks in force. They stop the report but, unlike mask_count and mask_flag, let state
    // change.
    int32_t user_mask;
    // 1 while the mask is forced, independent of mask_count: lifting one leaves the other in
    // force.
    uint32_t mask_flag;
    // Read at the raise and kept through the clear, so the clear turns off the same LED colour
    // that the raise turned on.
    uint32_t severity;
    uint32_t if_idx;
    LL masking;         // MaskEntry: the instances this one masks
    LLE pending_link;   // under pending_mutex
    // Seconds of soak left. Not 0 means the raise is unreported and its clear only cancels it; 0
    // while still on the list means run out and waiting for process_expired.
    int32_t pending;    // under pending_mutex
    uint32_t time;
    DM_PARAM *param;
    int32_t instance;
    uint32_t sequence;
    DM_LedLink led_link;  // under the global lock (the LED's colour list)
    // bind is the caller's own pointer, kept without a copy, so the data has to outlive the
    // binding.
    uint32_t bind_size;
    const void *bind;
};

// Owned by the masking list it hangs on and deleted with it in alarm_clear. The masked alarm is
// named by parameter and outward instance number, not by a pointer to its record.
struct MaskEntry {
    LLE link;
    DM_PARAM *param;
    int32_t instance;
};

// 0 means no server is set, and sDM_SendAlarmNotify then fails.
std::atomic<ENTITY_ID> alarm_server{0};
// The last number handed out, not the next one.
std::atomic<uint32_t> sequence_counter{0};
std::atomic<int32_t> slot_id{0};
// Soak in seconds for raises that bring none of their own: those by name, by path and through the
// generic set.
std::atomic<int32_t> global_soak{0};

// The raises still soaking, in raise order. A leaf: taken with an alarm mutex held, never
// the reverse.
std::mutex &pending_mutex = *new std::mutex();
LL pending_list = {nullptr, nullptr, 0, PTHREAD_MUTEX_INITIALIZER};

// Indexed by the state value; alarm_viewer uses it in both directions.
const char *const alarm_state_names[2] = {"cleared", "raised"};

DM_AlarmRec *records(DM_PARAM *param) { return static_cast<DM_AlarmRec *>(param->values); }

// sDM_ConvertInstanceBase may rewrite the instance, so callers go on with rec->instance and not
// with the number they passed.
DM_AlarmRec *record_of(DM_PARAM *param, int instance)
{
    if (sDM_ConvertInstanceBase(param, &instance) != 0)
        return nullptr;
    // The records count from 0 and instances from first_index: with first_index 1, instance 3 is
    // records[2].
    return &records(param)[instance - param->param_base->first_index];
}

bool is_alarm(DM_PARAM *param)
{
    if (param->param_base->type == PARAM_ALARM)
        return true;
    DM_ErrnoSet(11);
    DM_CHECK_LINE("param->param_base->type != PARAM_ALARM");
    return false;
}

// The record of an alarm's instance: none with DM error 11 (not an alarm) or 10.
DM_AlarmRec *alarm_rec(DM_PARAM *param, int instance)
{
    return is_alarm(param) ? record_of(param, instance) : nullptr;
}

// A masked alarm refuses raises altogether. The user mask is left out on purpose: it hides an
// alarm whose state goes on being tracked.
bool masked(const DM_AlarmRec *rec) { return rec->mask_count > 0 || rec->mask_flag == 1; }

// The alarm's recursive mutex.
struct AlarmLock {
    DM_PARAM *param;
    // One mutex serves all instances of the parameter, and mask_op, alarm_set and propagate nest
    // while holding it, so it has to be recursive.
    explicit AlarmLock(DM_PARAM *p) : param(p) { mutex_lock(&param->mutex); }
    ~AlarmLock() { mutex_unlock(&param->mutex); }
    AlarmLock(const AlarmLock &) = delete;
    AlarmLock &operator=(const AlarmLock &) = delete;
};

// The global lock released completely for an alarm operation and taken back after it: an
// alarm mutex is never waited for with the global lock held.
struct GlobalUnlocked {
    // The count is how deep the caller held the lock, and the same depth is taken back. Where an
    // AlarmLock shares the scope, declare this first: destructors run in reverse, so the alarm
    // mutex goes before the global lock is waited for.
    int count = sDM_Flush();
    ~GlobalUnlocked() { sDM_Relock(count); }
};

// Done when the alarm changes, not when it is reported, so a raise that soaked for 10 seconds is
// reported with the time it was raised.
void stamp(DM_AlarmRec *rec)
{
    rec->sequence = sDM_AlarmNextSequence();
    rec->time = uint32_t(time(nullptr));
}

// ---------------------------------------------------------------------------------------
// The report

void alarm_led(DM_PARAM *param, DM_AlarmRec *rec, uint32_t s)
{
    // An alarm without a descriptor or without an LED format drives no LED. The path may depend on
    // the instance, so it is expanded here for each report and freed on every way out.
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    if (desc == nullptr || desc->led == nullptr)
        return;
    char *path = sDM_AlarmExpandStr(param, rec->instance, desc->led, nullptr);
    if (path == nullptr)
        return;
    int color;
    switch (rec->severity) {
    case ALARM_SEVERITY_INDETERMINATE:
    case ALARM_SEVERITY_CLEARED:
        color = COLOR_GREEN;
        break;
    case ALARM_SEVERITY_CRITICAL:
    case ALARM_SEVERITY_MAJOR:
        color = COLOR_RED;
        break;
    case ALARM_SEVERITY_MINOR:
    case ALARM_SEVERITY_WARNING:
        color = COLOR_YELLOW;
        break;
    default:
        DM_CHECK_LINE("severity > ALARM_SEVERITY_CLEARED");
        free(path);
        return;
    }
    // The record's own link goes along, so the LED can keep this alarm on its list;
    // sDM_AlarmLedLinkInfo leads back from the link to the alarm.
    if (DM_LedSetColor(path, color, int(s), &rec->led_link) == -1)
        log_err("alarm %s->led %s not found", param->param_base->name, path);
    free(path);
}

// Reports state s once (alarm mutex held, global lock not held).
int alarm_report(DM_PARAM *param, DM_AlarmRec *rec, uint32_t s)
{
    // This makes reporting idempotent: when alarm_set and the soak tick both come to report the
    // same raise, the second finds it done.
    if (rec->reported == s)
        return 0;
    // Set before anything is sent, because sDM_SendAlarmNotify hands no state over and
    // alarm_create_notify reads it from this field.
    rec->reported = s;
    PARAM_BASE *base = param->param_base;
    if (!(base->flags & ALARM_FLAG_NO_LED))
        alarm_led(param, rec, s);
    {
        // Taken with the alarm mutex already held, which is the allowed order: alarm mutex first,
        // then the global lock. The scope ends before the callback, so module code does not run
        // under the lock taken here.
        DM_LOCK_SCOPE();
        // A failed send is logged and goes no further: subscribers and the callback still get the
        // state, and the result stays 0.
        if (sDM_SendAlarmNotify(param, rec->instance) != 0)
            log_err("alarm %d/%s[%d]: no report to the alarm server", int(sDM_ParamOwner(param)), base->name,
                    rec->instance);
        sDM_StartNotify(param, rec->instance, &s, sizeof(s));
    }
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    if (desc != nullptr && desc->callback != nullptr && !(base->flags & ALARM_FLAG_NO_CALLBACK)) {
        // The callback runs with the alarm's mutex still held, so other operations on this
        // parameter wait for it. Its duration is kept in hook_time.
        uint32_t start = uint32_t(DM_GetTimeMs());
        desc->callback(sDM_ParamOwner(param), rec->instance, int(s));
        param->hook_time = DM_ElapsedMs(start);
    }
    return 0;
}

// The texts of a raise. An expansion that fails still gives a text, so the raise is
// reported: the format's expansion cut to 255 characters, or the alarm's name.
void build_texts(DM_PARAM *param, DM_AlarmRec *rec, const char *const *args)
{
    // The caller has checked that there is a descriptor; it is used below without a test.
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    // The texts of the previous raise stay on the record through its clear and are replaced only
    // here.
    free(rec->send_text);
    free(rec->origin);
    rec->send_text = nullptr;
    rec->origin = nullptr;
    char *text = static_cast<char *>(malloc(MAX_EXPANDED_TEXT + 1));
    if (text == nullptr) {
        DM_CHECK_LINE("send_text == NULL");
        return;
    }
    // The name goes in first as the fallback. It stays when the descriptor has no text format;
    // otherwise the expansion is written over it.
    snprintf(text, MAX_EXPANDED_TEXT, "%s", param->param_base->name);
    if (desc->text != nullptr && sDM_AlarmExpandInto(param, rec->instance, desc->text, args, text) != 0)
        log_err("alarm %d/%s[%d]: text too long, reported cut", int(sDM_ParamOwner(param)),
                param->param_base->name, rec->instance);
    // Appended to the finished text, so it applies to the bare name as well as to an expanded
    // format.
    sDM_AlarmTextAppend(param, rec->instance, text);
    rec->send_text = text;
    // The origin has no fallback: without a format it stays null.
    if (desc->origin != nullptr) {
        char *origin = static_cast<char *>(malloc(MAX_EXPANDED_TEXT + 1));
        if (origin == nullptr) {
            DM_CHECK_LINE("origin == NULL");
            return;
        }
        if (sDM_AlarmExpandInto(param, rec->instance, desc->origin, args, origin) != 0)
            log_err("alarm %d/%s[%d]: origin too long, reported cut", int(sDM_ParamOwner(param)),
                    param->param_base->name, rec->instance);
        rec->origin = origin;
    }
}

// ---------------------------------------------------------------------------------------
// Raise, clear and masking

int alarm_set(DM_PARAM *param, int instance, int state, int soak, const char *const *args, int depth);

// FORCE_MASK and FORCE_UNMASK set and reset the flag only; another nonzero mode counts one mask up
// and 0 counts one down. An alarm masked by two raised alarms stays masked when the first of them
// clears (2 to 1) and is free when the second does (1 to 0).
int mask_op(DM_PARAM *param, int instance, int mode, int depth)
{
    DM_AlarmRec *rec = alarm_rec(param, instance);
    if (rec == nullptr)
        return -1;
    AlarmLock lock(param);
    if (mode == FORCE_UNMASK)
        rec->mask_flag = 0;
    else if (mode == FORCE_MASK)
        rec->mask_flag = 1;
    else if (mode != 0)
        rec->mask_count++;
    else if (rec->mask_count > 0)
        rec->mask_count--;
    // Masking clears the alarm if it is raised. Unmasking raises nothing: a raise refused while
    // masked is not remembered, so its source has to raise it again.
    if (masked(rec))
        return alarm_set(param, rec->instance, 0, 0, nullptr, depth);
    return 0;
}

// Passes a raise (1) or clear (0) of rec down the instances it masks, and theirs.
void propagate(DM_AlarmRec *rec, uint32_t s, int depth)
{
    // Say A masks B, B masks C, and B is raised, so C counts 1. Raising A masks B, whose clear
    // takes C to 0; walking B's list then brings C back to 1. Clearing A takes both B and C to 0.
    // Both steps below are needed for the counts to balance.
    for (LLE *e = LL_First(&rec->masking); e != nullptr; e = LL_Next(e)) {
        MaskEntry *m = LL_ENTRY(e, MaskEntry, link);
        // The depth is handed through mask_op and alarm_set as well, so either route around a
        // cycle ends here. Without it two alarms masking each other would recurse until the stack
        // ran out.
        if (depth >= ALARM_MASK_DEPTH) {
            log_err("alarm masking deeper than %d at %d/%s[%d]: cycle, not followed", ALARM_MASK_DEPTH,
                    int(sDM_ParamOwner(m->param)), m->param->param_base->name, m->instance);
            return;
        }
        // The state doubles as the mode: a raise counts one mask up, a clear one down.
        mask_op(m->param, m->instance, int(s), depth + 1);
        DM_AlarmRec *next = record_of(m->param, m->instance);
        if (next != nullptr) {
            // The masked alarm's list is walked next, and its mutex guards that list. The masking
            // alarm's mutex is still held by the caller, so locks are taken from masking to
            // masked.
            AlarmLock lock(m->param);
            propagate(next, s, depth + 1);
        }
    }
}

// The one way to change state. The caller holds the owner's entity lock and not the global lock;
// depth is 0 unless masking led here.
int alarm_set(DM_PARAM *param, int instance, int state, int soak, const char *const *args, int depth)
{
    DM_AlarmRec *rec = alarm_rec(param, instance);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, true, DM_REFUSE_AS_CHECKED, DM_HERE))
        return -1;
    // Any positive state raises; 0 and negative numbers clear.
    uint32_t s = state > 0 ? 1 : 0;
    AlarmLock lock(param);
    // A repeated raise succeeds without effect: no new sequence number, time, texts or soak.
    if (rec->state == s)
        return 0;
    // Inhibition and masking stop raises only. A clear must get through, or an alarm could stay
    // raised for as long as it is inhibited.
    if (s == 1 && sDM_IsParamInhibited(param))
        return 0;
    if (s == 1 && masked(rec))
        return 0;
    rec->state = s;
    // Read before anything is reported, since the LED colour and the notification are taken from
    // it. A clear leaves the old value in place.
    if (s == 1)
        rec->severity = sDM_AlarmSeverity(param, rec->instance);
    // Ahead of the soak and the user mask, so masked alarms are held down from the moment of the
    // raise, even while that raise is itself unreported.
    propagate(rec, s, depth);
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        // Soak left over means the raise was not reported, and the change being made is its clear.
        // Cancelling it is enough: nobody heard of the raise, so nobody is told of the clear.
        if (rec->pending != 0) {
            if (LL_InList(&rec->pending_link))
                LListDelete(&pending_list, &rec->pending_link);
            rec->pending = 0;
            return 0;
        }
    }
    // The new state is kept and has been passed to the masked alarms; the report is left to
    // user_mask when the last user mask is lifted.
    if (rec->user_mask > 0)
        return 0;
    if (s == 1) {
        std::lock_guard<std::mutex> g(pending_mutex);
        // With soak 0 the record stays off the list and is reported below at once. With 3 it is
        // reported at the third tick, after 2, 1 and 0.
        rec->pending = soak;
        if (soak != 0)
            LListAdd(&pending_list, &rec->pending_link);
    }
    stamp(rec);
    // The arguments are at hand only during this call, so a raise that will soak needs its texts
    // built now and not when it is reported.
    if (s == 1 && sDM_AlarmDescOf(param) != nullptr)
        build_texts(param, rec, args);
    // Read again because a tick may have used up the soak since it was set. The raise is then
    // reported here, and process_expired finds it already reported.
    bool pending;
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        pending = rec->pending != 0;
    }
    if (pending) {
        log_debug("alarm %d/%s[%d] is pending", int(sDM_ParamOwner(param)), param->param_base->name, rec->instance);
        return 0;
    }
    return alarm_report(param, rec, s);
}

// Reports every record whose soak ran out, in list order, never holding the list mutex
// while an alarm mutex is taken.
void process_expired()
{
    // One record per turn, starting again from the head: the list mutex is let go for the report,
    // so a saved position could be stale.
    for (;;) {
        DM_AlarmRec *rec = nullptr;
        ENTITY_ID owner = 0;
        {
            // The global lock first: a record leaves the list and is freed under it, so the
            // one taken here is held by its owner's entity lock before the list lets go.
            DM_LOCK_SCOPE();
            std::lock_guard<std::mutex> g(pending_mutex);
            for (LLE *e = LL_First(&pending_list); e != nullptr; e = LL_Next(e)) {
                DM_AlarmRec *r = LL_ENTRY(e, DM_AlarmRec, pending_link);
                if (r->pending == 0) {
                    LListDelete(&pending_list, e);
                    rec = r;
                    owner = sDM_ParamOwner(r->param);
                    // Keeps the owner, and with it the record, in being while no other lock is
                    // held.
                    sDM_EntityLock(owner);
                    break;
                }
            }
        }
        if (rec == nullptr)
            return;
        {
            GlobalUnlocked unlocked;
            AlarmLock lock(rec->param);
            // Cleared and raised again before the lock came: that raise soaks on its own,
            // and reporting it now would let its clear (which only cancels) leave it counted.
            bool again;
            {
                std::lock_guard<std::mutex> g(pending_mutex);
                again = rec->pending != 0 || LL_InList(&rec->pending_link);
            }
            // The present state is reported and not a fixed 1. If the alarm was cleared before its
            // mutex was obtained, both state and reported are 0 and nothing goes out.
            if (!again)
                alarm_report(rec->param, rec, rec->state);
        }
        // The entity lock is given back under the global lock, as it was taken.
        DM_LOCK_SCOPE();
        sDM_EntityUnlock(owner);
    }
}

// ---------------------------------------------------------------------------------------
// Finding an alarm: under the global lock, then the operation with the lock released
// completely and the owner's entity lock held, so the instance outlives the call.

template <class F>
int with_param(ENTITY_ID id, const char *name, F &&op)
{
    DM_PARAM *param;
    ENTITY_ID owner;
    {
        DM_LOCK_SCOPE();
        param = sDM_FindAlarmParam(id, name);
        if (param == nullptr)
            return -1;
        // The owner is remembered here because it is needed for the unlock after op has run.
        owner = sDM_ParamOwner(param);
        if (sDM_EntityLock(owner) != 0)
            return -1;
    }
    int result;
    {
        // Levels held by the caller of the public function are released too: a caller two deep has
        // no lock during op and gets both levels back.
        GlobalUnlocked unlocked;
        result = op(param);
    }
    DM_LOCK_SCOPE();
    sDM_EntityUnlock(owner);
    return result;
}

// The path is split under one hold of the global lock and the parameter looked up under another.
// Only the id, name and index cross the gap, no pointer, so a parameter that vanished in between
// is simply not found.
template <class F>
int with_path(const char *path, F &&op)
{
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1];
    int index = 0;
    {
        DM_LOCK_SCOPE();
        if (sDM_SplitParamPath(path, &id, name, &index) != 0)
            return -1;
    }
    return with_param(id, name, [&](DM_PARAM *p) { return op(p, index); });
}

// ---------------------------------------------------------------------------------------
// The operation table

int alarm_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_STR) {
        uint32_t v = *static_cast<uint32_t *>(value);
        // A value without a name or a buffer without room gives -1. "cleared" has 7 letters and
        // needs len 8 for its terminator: at len 7 snprintf returns 7, which is not below len.
        if (v > 1 || len <= 0)
            return -1;
        return snprintf(text, size_t(len), "%s", alarm_state_names[v]) < len ? 0 : -1;
    }
    // The text has to match exactly, case included. len plays no part in this direction, so
    // alarm_setparam can pass 0.
    for (uint32_t v = 0; v < 2; ++v)
        if (strcmp(text, alarm_state_names[v]) == 0) {
            *static_cast<uint32_t *>(value) = v;
            return 0;
        }
    return -1;
}

// The create hook. The records live in the parameter's own value block, one after another, and are
// released through alarm_clear.
DM_PARAM *alarm_create(PARAM_BASE *base, DM_Object *)
{
    int n = base->instances;
    DM_PARAM *param = sDM_CreateParam(base, n * int(sizeof(DM_AlarmRec)));
    DM_CHECK(param == NULL, nullptr);
    param->min = 0;
    param->max = 1;
    param->is_enum = 1;
    for (int i = 0; i < n; ++i) {
        // The block is raw memory and the record holds atomics, so each one is constructed in
        // place, zeroed: cleared, unmasked and unreported.
        DM_AlarmRec *rec = new (&records(param)[i]) DM_AlarmRec{};
        LL_Init(&rec->masking);
        // LL_InList is asked about this link before it is first added to a list, so it needs a
        // defined unlinked state.
        LL_InitElement(&rec->pending_link);
        LL_InitElement(&rec->led_link.link);
        rec->param = param;
        // The inverse of the index in record_of: with first_index 1, three records are instances
        // 1, 2 and 3.
        rec->instance = base->first_index + i;
    }
    return param;
}

// The teardown hook: each record is taken off the lists it hangs on before its memory goes.
int alarm_clear(DM_PARAM *param)
{
    for (int i = 0; i < param->instances; ++i) {
        DM_AlarmRec *rec = &records(param)[i];
        {
            // The soak tick walks the list under this mutex alone, so the unlinking must hold it
            // as well.
            std::lock_guard<std::mutex> g(pending_mutex);
            if (LL_InList(&rec->pending_link))
                LListDelete(&pending_list, &rec->pending_link);
        }
        free(rec->send_text);
        free(rec->origin);
        rec->send_text = rec->origin = nullptr;
        // Still counted on an LED that outlives it: off, so the LED's list never holds
        // freed memory and its colour stays right.
        sDM_LedDropLink(&rec->led_link);
        // The list owns its entries; the first is taken until none is left, as deleting during a
        // walk would lose the next link.
        while (LLE *e = LL_First(&rec->masking)) {
            LListDelete(&rec->masking, e);
            delete LL_ENTRY(e, MaskEntry, link);
        }
    }
    return 0;
}

// Gives the state as text, without the alarm's mutex. A raise that is still soaking or hidden by a
// user mask already reads "raised".
int alarm_get(DM_PARAM *param, int index, int len, void *buf, uint32_t)
{
    DM_AlarmRec *rec = record_of(param, index);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, false, DM_REFUSE_NOT_PERMITTED, DM_HERE))
        return -1;
    uint32_t v = rec->state;
    return alarm_viewer(TO_STR, static_cast<char *>(buf), &v, len, index, param);
}

// The generic set flow holds the global lock: released here before the alarm's mutex.
int alarm_setparam(DM_PARAM *param, int index, int len, const void *data, uint32_t)
{
    DM_CHECK(data == NULL || len <= 0, -1);
    // The data need not be terminated within len bytes, so the length is bounded by both. Trailing
    // spaces are dropped next, making "raised  " as good as "raised".
    std::string text(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), size_t(len)));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    uint32_t v = 0;
    if (alarm_viewer(TO_INT, text.data(), &v, 0, index, param) != 0) {
        DM_ErrnoSet(14);
        return -1;
    }
    ENTITY_ID owner = sDM_ParamOwner(param);
    // Taken while the global lock is still held; otherwise the parameter could be freed between
    // the release and the set.
    DM_CHECK(sDM_EntityLock(owner) != 0, -1);
    int result;
    {
        GlobalUnlocked unlocked;
        result = sDM_AlarmSetByPtr(param, index, int(v), global_soak, nullptr);
    }
    // The inner scope has ended, so the global lock is back at the caller's depth here.
    sDM_EntityUnlock(owner);
    return result;
}

// Builds the message for both routes: the alarm server's call passes no data and gets the reported
// state, while a state handed in as 4 bytes takes precedence.
DM_NotifyMsg *alarm_create_notify(DM_PARAM *param, int index, const void *data, int len)
{
    DM_AlarmRec *rec = record_of(param, index);
    DM_CHECK(rec == NULL, nullptr);
    uint32_t s = rec->reported;
    if (data != nullptr && len == 4)
        memcpy(&s, data, 4);
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    DM_AlarmPayload p{};
    // An alarm created without a descriptor is still notified, with these fields left at 0.
    if (desc != nullptr) {
        p.trap = s ? desc->raise_trap : desc->clear_trap;
        p.group = desc->group;
        p.cause_num = desc->cause_num;
        p.alarm_id = desc->alarm_id;
    }
    // A clear goes out with severity "cleared"; own_severity still tells how severe the alarm was.
    p.severity = s ? rec->severity : ALARM_SEVERITY_CLEARED;
    p.own_severity = rec->severity;
    p.state = s;
    sDM_PayloadOfRecord(p, *rec, desc);
    return sDM_BuildAlarmNotify(param, rec->instance, NOTIFY_ALARM, p);
}

}  // namespace

// Serves alarms and events alike; parts that are null, and traps that are 0, are left out. The
// descriptor itself must not be null.
void sDM_PrintAlarmDesc(const DM_ALARM_DESC *desc, int alarm)
{
    CMD_printf(alarm ? "alarm id:%d\n" : "event id:%d\n", int(desc->alarm_id));
    if (desc->text != nullptr)
        CMD_printf("text:%s\n", desc->text);
    if (desc->cause != nullptr)
        CMD_printf("cause:%s\n", desc->cause);
    if (desc->corrective != nullptr)
        CMD_printf("corrective action:%s\n", desc->corrective);
    if (desc->led != nullptr)
        CMD_printf("led:%s\n", desc->led);
    if (desc->origin != nullptr)
        CMD_printf("origin:%s\n", desc->origin);
    CMD_printf("group:%d\n", int(desc->group));
    if (desc->raise_trap != 0)
        CMD_printf("raised trap:%d\n", int(desc->raise_trap));
    if (desc->clear_trap != 0)
        CMD_printf("cleard trap:%d\n", int(desc->clear_trap));
}

namespace {

// Every alarm instance of the tree whose masking list names rec.
void print_masked_by(ENTITY_ID id, const DM_AlarmRec *target)
{
    // Masking links run one way, from the masking alarm to the masked, so finding who masks an
    // alarm means searching the tree below id.
    DM_Object *obj = sDM_GetObj(id);
    if (obj == nullptr)
        return;
    // Objects with a nonzero link are passed over, parameters and children both.
    if (obj->params != nullptr && obj->link == 0)
        obj->params->for_each([&](DM_ParamTable::Entry &e) {
            DM_PARAM *p = e.value;
            if (p->param_base->type != PARAM_ALARM)
                return;
            for (int i = 0; i < p->instances; ++i)
                for (LLE *l = LL_First(&records(p)[i].masking); l != nullptr; l = LL_Next(l)) {
                    MaskEntry *m = LL_ENTRY(l, MaskEntry, link);
                    // An entry names its target by parameter and number, so both have to match;
                    // the other instances of the same parameter are different alarms.
                    if (m->param == target->param && m->instance == target->instance) {
                        char path[MAX_PATH_LEN];
                        if (DM_GetParamPath(obj->myself, p->param_base->name, records(p)[i].instance, path) == 0)
                            CMD_printf("%s\n", path);
                    }
                }
        });
    if (obj->childs != nullptr && obj->link == 0)
        obj->childs->for_each([&](DM_ChildTable::Entry &e) { print_masked_by(e.value, target); });
}

int alarm_info(DM_PARAM *param, int instance)
{
    DM_AlarmRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return -1;
    ENTITY_ID owner = sDM_ParamOwner(param);
    DM_CHECK(sDM_EntityLock(owner) != 0, -1);
    // The listing needs both locks, but the alarm mutex must not be waited for with the global
    // lock held. So the global lock is dropped, the mutex taken, and the lock then taken back to
    // the same depth.
    int count = sDM_Flush();
    mutex_lock(&param->mutex);
    sDM_Relock(count);
    CMD_printf("alarm type\n");
    sDM_ShowParamInfo(param);
    const DM_ALARM_DESC *desc = sDM_AlarmDescOf(param);
    if (desc != nullptr) {
        sDM_PrintAlarmDesc(desc, 1);
        std::string name = param->param_base->name;
        uint32_t v = 0;
        // The value indexes a table of six names, hence the bound. A severity that cannot be read
        // is left out of the listing.
        if (DM_IntGetByName(owner, (name + ".severity").c_str(), rec->instance, &v, DO_DEF) == 0 && v < 6)
            CMD_printf("severity:%s\n", alarm_severity_names[v]);
        if (DM_IntGetByName(owner, (name + ".u-svr").c_str(), rec->instance, &v, DO_DEF) == 0 && v < 6)
            CMD_printf("user-severity:%s\n", alarm_user_severity_names[v]);
        if (desc->user_name != nullptr)
            CMD_printf("user name:%s\n", desc->user_name);
    }
    CMD_printf("state:%d\n", int(rec->state));
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        CMD_printf("pending (sec):%d\n", rec->pending);
    }
    if (rec->send_text != nullptr)
        CMD_printf("send_text:%s\n", rec->send_text);
    CMD_printf("if_idx:%d\n", int(rec->if_idx));
    if (rec->bind != nullptr)
        CMD_printf("bind size:%d, bind_data=0x%x\n", int(rec->bind_size),
                   unsigned(reinterpret_cast<uintptr_t>(rec->bind)));
    CMD_printf("mask count:%d\n", rec->mask_count);
    CMD_printf("mask flag:%d\n", int(rec->mask_flag));
    CMD_printf("user mask count:%d\n", rec->user_mask);
    CMD_printf("masking:\n");
    int n = 1;
    for (LLE *e = LL_First(&rec->masking); e != nullptr; e = LL_Next(e)) {
        MaskEntry *m = LL_ENTRY(e, MaskEntry, link);
        char path[MAX_PATH_LEN];
        // A masked alarm whose path cannot be formed still gets its numbered line, with an empty
        // path.
        if (DM_GetParamPath(sDM_ParamOwner(m->param), m->param->param_base->name, m->instance, path) != 0)
            path[0] = '\0';
        CMD_printf("%d)%s\n", n++, path);
    }
    CMD_printf("masked_by:\n");
    print_masked_by(DM_ROOT_ID, rec);
    mutex_unlock(&param->mutex);
    sDM_EntityUnlock(owner);
    return 0;
}

// Adds the link only. If the masking alarm is already raised, the other is not masked until the
// next raise. Linking a pair twice makes two entries: a raise then counts 2 up and the clear 2
// down.
int mask_add(DM_PARAM *a, int ai, DM_PARAM *b, int bi)
{
    DM_AlarmRec *rec = alarm_rec(a, ai);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(a, 0, true, DM_REFUSE_NOT_PERMITTED, DM_HERE))
        return -1;
    // Looked up to reject a target that is not an alarm or has no such instance, and for its
    // converted instance number, which the entry stores.
    DM_AlarmRec *masked_rec = alarm_rec(b, bi);
    if (masked_rec == nullptr)
        return -1;
    auto *entry = new (std::nothrow) MaskEntry{};
    DM_CHECK(entry == NULL, -1);
    LL_InitElement(&entry->link);
    entry->param = b;
    entry->instance = masked_rec->instance;
    // Only the masking alarm's list changes, so its mutex is enough.
    AlarmLock lock(a);
    LListAdd(&rec->masking, &entry->link);
    return 0;
}

// Both alarms found under the global lock, then the relation added with it released, both
// at the masking alarm's first instance.
int mask_add_found(DM_PARAM *a, DM_PARAM *b)
{
    GlobalUnlocked unlocked;
    return mask_add(a, a->param_base->first_index, b, a->param_base->first_index);
}

// A missing name counts as not found. The public function's name is passed in so that the log line
// tells which call failed.
DM_PARAM *find_for(const char *fn, ENTITY_ID id, const char *name)
{
    DM_PARAM *p = name != nullptr ? sDM_FindParam(id, name) : nullptr;
    if (p == nullptr)
        log_err("%s:alarm %d/%s not found", fn, int(id), name ? name : "");
    return p;
}

DM_PARAM *find_for_path(const char *fn, const char *path)
{
    DM_PARAM *p = path != nullptr ? sDM_FindParamByPath(path) : nullptr;
    if (p == nullptr)
        log_err("%s:alarm %s not found", fn, path ? path : "");
    return p;
}

}  // namespace

const char *const alarm_severity_names[6] = {"indeterminate", "critical", "major", "minor", "warning", "cleared"};
// Differs from the table above in its last entry only: 5 is "cleared" as a severity but "default"
// as the user's choice.
const char *const alarm_user_severity_names[6] = {"indeterminate", "critical", "major", "minor", "warning", "default"};

// fetch_add returns the old value, so the first number is 1, and after DM_EventSetSequence(100)
// the next is 101. Being atomic, it gives concurrent callers different numbers without a lock.
uint32_t sDM_AlarmNextSequence() { return sequence_counter.fetch_add(1) + 1; }

int DM_EventSetSequence(uint32_t number)
{
    sequence_counter = number;
    return 0;
}

// The number last issued or set; asking does not use one up.
uint32_t DM_EventGetSequence() { return sequence_counter; }

int DM_AlarmSetServer(ENTITY_ID id)
{
    alarm_server = id;
    return 0;
}

ENTITY_ID DM_AlarmGetServer() { return alarm_server; }

int DM_AlarmSetSlotId(int id)
{
    slot_id = id;
    return 0;
}

int DM_AlarmGetSlotId() { return slot_id; }

// The part of a parameter's definition that does not depend on the kind: numbering from 1,
// internal privilege, and the descriptor's flags, or none without a descriptor. type and size come
// from the caller, and the hooks are set by it afterwards.
PARAM_BASE *sDM_CreateAlarmBase(const char *type_name, const char *name, int instances,
                                const DM_ALARM_DESC *desc, int type, size_t size)
{
    PARAM_BASE *base = sDM_CreateParamBase(type_name, name, "", instances, desc);
    if (base == nullptr)
        return nullptr;
    base->type = type;
    base->size = int32_t(size);
    base->first_index = 1;
    base->privilege = INTERNAL_LVL;
    base->flags = desc != nullptr ? desc->flags : 0;
    return base;
}

// The cast holds only for parameters whose base was made with a DM_ALARM_DESC. The result is null
// for an alarm created without one.
const DM_ALARM_DESC *sDM_AlarmDescOf(const DM_PARAM *param)
{
    return static_cast<const DM_ALARM_DESC *>(param->param_base->desc);
}

// A parameter that belongs to no object has owner 0.
ENTITY_ID sDM_ParamOwner(const DM_PARAM *param) { return param->obj != nullptr ? param->obj->myself : 0; }

DM_PARAM *sDM_FindAlarmParam(ENTITY_ID id, const char *name)
{
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr)
        DM_CHECK_LINE("param == NULL");
    return param;
}

// Defines the alarm and, if it has a descriptor, the parameters that go with it: severity, user
// severity and extra text. The global lock covers the whole sequence.
int DM_CreateAlarmParam(const char *type_name, const char *name, int instances, const DM_ALARM_DESC *desc)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *base = sDM_CreateAlarmBase(type_name, name, instances, desc, PARAM_ALARM, sizeof(DM_AlarmRec));
    DM_CHECK(base == NULL, -1);
    base->create = alarm_create;
    base->viewer = alarm_viewer;
    base->clear = alarm_clear;
    base->getparam = alarm_get;
    base->setparam = alarm_setparam;
    base->create_notify = alarm_create_notify;
    base->info_op = alarm_info;
    base->nextval = sDM_RangeNextVal;
    // The companion parameters take their defaults from the descriptor, so an alarm without one
    // ends here, complete.
    if (desc == nullptr)
        return 0;
    std::string sub = std::string(name) + ".severity";
    // The suffix adds 9 characters to the alarm's name, and one more is allowed for the
    // terminator.
    if (sub.size() + 1 > MAX_NAME_LEN) {
        log_err("name too long %s", name);
        return -1;
    }
    // Its own descriptor: the description file changes the default.
    auto *sev = new DM_INT_DESC{sDM_SeveritySet, nullptr, nullptr, desc->severity, 0, 5, 0, 6,
                                alarm_severity_names, 0, nullptr};
    std::string info = std::string(name) + " severity";
    DM_CHECK(DM_CreateIntParam(type_name, sub.c_str(), info.c_str(), instances, 5, INTERNAL_LVL, sev) != 0, -1);
    DM_CHECK(sDM_CreateAlarmUserSeverity(type_name, name, instances, desc) != 0, -1);
    DM_CHECK(sDM_CreateAlarmExtraText(type_name, name, instances, desc) != 0, -1);
    return 0;
}

// For callers that already have the parameter. They must hold the owner's entity lock and have
// released the global lock, as with_param arranges, and they choose the soak themselves.
int sDM_AlarmSetByPtr(DM_PARAM *param, int instance, int state, int soak, const char *const *args)
{
    DM_CHECK(param == NULL, -1);
    return alarm_set(param, instance, state, soak, args, 0);
}

int DM_AlarmSetByName(ENTITY_ID id, const char *name, int instance, int state, const char *a1,
                      const char *a2, const char *a3, const char *a4, const char *a5, const char *a6,
                      const char *a7, const char *a8, const char *a9)
{
    // The array lives on this stack frame, which is enough: the texts are expanded before
    // alarm_set returns.
    const char *args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return with_param(id, name, [&](DM_PARAM *p) { return sDM_AlarmSetByPtr(p, instance, state, global_soak, args); });
}

int DM_AlarmSet(const char *path, int state, const char *a1, const char *a2, const char *a3,
                const char *a4, const char *a5, const char *a6, const char *a7, const char *a8,
                const char *a9)
{
    const char *args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return with_path(path, [&](DM_PARAM *p, int index) {
        return sDM_AlarmSetByPtr(p, index, state, global_soak, args);
    });
}

// Stays under the global lock throughout and needs no alarm mutex, since the state is atomic. It
// gives the actual state, not the reported one.
int DM_AlarmGetByName(ENTITY_ID id, const char *name, int instance, int *state)
{
    DM_LOCK_SCOPE();
    DM_CHECK(state == NULL, -1);
    DM_PARAM *param = sDM_FindAlarmParam(id, name);
    if (param == nullptr)
        return -1;
    if (!sDM_Permitted(param, 0, false, DM_REFUSE_AS_CHECKED, DM_HERE))
        return -1;
    if (param->param_base->type != PARAM_ALARM) {
        // A parameter of another type gives error 9 here, where the setting and masking calls give
        // 11 through is_alarm.
        DM_ErrnoSet(9);
        DM_CHECK_LINE("param->param_base->type != PARAM_ALARM");
        return -1;
    }
    DM_AlarmRec *rec = record_of(param, instance);
    if (rec == nullptr)
        return -1;
    *state = int(rec->state);
    return 0;
}

int DM_AlarmGet(const char *path, int *state)
{
    return sDM_ByPath(path, [&](ENTITY_ID id, const char *name, int index) {
        return DM_AlarmGetByName(id, name, index, state);
    });
}

namespace {

// Null both when the parameter is not found and when it has no descriptor; the getters below turn
// that into null or 0. The texts they return belong to the descriptor and are not the caller's to
// free.
const DM_ALARM_DESC *desc_by_name(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *p = sDM_FindParam(id, name);
    return p != nullptr ? static_cast<const DM_ALARM_DESC *>(p->param_base->desc) : nullptr;
}

const DM_ALARM_DESC *desc_by_path(const char *path)
{
    DM_LOCK_SCOPE();
    DM_PARAM *p = path != nullptr ? sDM_FindParamByPath(path) : nullptr;
    return p != nullptr ? static_cast<const DM_ALARM_DESC *>(p->param_base->desc) : nullptr;
}

}  // namespace

const char *DM_AlarmGetCause(const char *path)
{
    const DM_ALARM_DESC *d = desc_by_path(path);
    return d ? d->cause : nullptr;
}

const char *DM_AlarmGetCauseByName(ENTITY_ID id, const char *name)
{
    const DM_ALARM_DESC *d = desc_by_name(id, name);
    return d ? d->cause : nullptr;
}

int DM_AlarmGetCauseNum(const char *path)
{
    const DM_ALARM_DESC *d = desc_by_path(path);
    return d ? int(d->cause_num) : 0;
}

int DM_AlarmGetCauseNumByName(ENTITY_ID id, const char *name)
{
    const DM_ALARM_DESC *d = desc_by_name(id, name);
    return d ? int(d->cause_num) : 0;
}

const char *DM_AlarmGetCorrective(const char *path)
{
    const DM_ALARM_DESC *d = desc_by_path(path);
    return d ? d->corrective : nullptr;
}

const char *DM_AlarmGetCorrectiveByName(ENTITY_ID id, const char *name)
{
    const DM_ALARM_DESC *d = desc_by_name(id, name);
    return d ? d->corrective : nullptr;
}

const char *const *DM_AlarmGetSeverityTable(int *count)
{
    if (count != nullptr)
        *count = 6;
    return alarm_severity_names;
}

int DM_AlarmBindDataByName(ENTITY_ID id, const char *name, int instance, int size, const void *data)
{
    // The type is looked up first because events keep their bound data elsewhere. The alarm branch
    // then finds the parameter again, since the lock has been let go.
    int type = -1;
    {
        DM_LOCK_SCOPE();
        DM_PARAM *p = sDM_FindAlarmParam(id, name);
        if (p == nullptr)
            return -1;
        type = p->param_base->type;
    }
    if (type == PARAM_EVENT)
        return DM_EventBindDataByName(id, name, instance, size, data);
    if (type != PARAM_ALARM) {
        log_err("bad type (%d) for %d/%s", type, int(id), name);
        return -1;
    }
    return with_param(id, name, [&](DM_PARAM *p) {
        DM_AlarmRec *rec = record_of(p, instance);
        if (rec == nullptr)
            return -1;
        AlarmLock lock(p);
        // Size and pointer change together under the mutex, so code holding it does not see one
        // without the other.
        rec->bind_size = uint32_t(size);
        rec->bind = data;
        return 0;
    });
}

namespace {

int set_if_idx(DM_PARAM *p, int instance, uint32_t if_idx)
{
    // An event is handled under the global lock, which with_param has released; an alarm is
    // guarded by its own mutex instead.
    if (p->param_base->type == PARAM_EVENT) {
        DM_LOCK_SCOPE();
        return sDM_EventSetIfIdx(p, instance, if_idx);
    }
    DM_AlarmRec *rec = alarm_rec(p, instance);
    if (rec == nullptr)
        return -1;
    if (!sDM_Permitted(p, 0, true, DM_REFUSE_AS_CHECKED, DM_HERE))
        return -1;
    AlarmLock lock(p);
    rec->if_idx = if_idx;
    return 0;
}

}  // namespace

int DM_AlarmSetIfIdxByName(ENTITY_ID id, const char *name, int instance, uint32_t if_idx)
{
    return with_param(id, name, [&](DM_PARAM *p) { return set_if_idx(p, instance, if_idx); });
}

int DM_AlarmSetIfIdx(const char *path, uint32_t if_idx)
{
    return with_path(path, [&](DM_PARAM *p, int index) { return set_if_idx(p, index, if_idx); });
}

int DM_AlarmDoAllIfIdx(ENTITY_ID id, uint32_t if_idx)
{
    // Names are collected first and handled later: with_param releases the global lock, and the
    // table must not be walked while others can change it.
    std::vector<std::string> names;
    {
        DM_LOCK_SCOPE();
        DM_Object *obj = sDM_GetLinkedObj(id);
        DM_CHECK(obj == NULL, -1);
        // An instance without parameters (the root) has nothing to stamp.
        if (obj->params == nullptr)
            return 0;
        obj->params->for_each([&](DM_ParamTable::Entry &e) {
            int t = e.value->param_base->type;
            if (t == PARAM_ALARM || t == PARAM_EVENT)
                names.push_back(e.key);
        });
    }
    int result = 0;
    // One failure does not stop the rest: the remaining parameters are still stamped and the
    // result is -1 at the end.
    for (const std::string &n : names)
        if (with_param(id, n.c_str(), [&](DM_PARAM *p) {
                int err = 0;
                // Starts at 1 because sDM_CreateAlarmBase sets first_index to 1.
                for (int i = 1; i <= p->instances; ++i)
                    if (set_if_idx(p, i, if_idx) != 0)
                        err = -1;
                return err;
            }) != 0)
            result = -1;
    return result;
}

// The hook in the severity parameter's descriptor, run for a change of its value. It makes an
// alarm already reported as raised show the new severity.
int sDM_SeveritySet(ENTITY_ID id, int instance, uint32_t severity)
{
    const PARAM_BASE *cur = sDM_GetCurrentParamRec();
    DM_CHECK(cur == NULL, -1);
    std::string name(cur->name);
    // The current parameter is the severity one, so "power.severity" is cut to "power", the
    // alarm's name.
    name = name.substr(0, name.find('.'));
    return with_param(id, name.c_str(), [&](DM_PARAM *p) {
        DM_AlarmRec *rec = alarm_rec(p, instance);
        if (rec == nullptr)
            return -1;
        AlarmLock lock(p);
        // A report is replaced only if one is out. A cleared alarm picks up the new severity at
        // its next raise, and one still soaking keeps what it read when raised.
        if (rec->state == 1 && rec->reported == 1) {
            stamp(rec);
            // The clear goes out under the old severity so that its LED colour is switched off,
            // then the raise under the new. state stays 1 throughout, so the masked alarms notice
            // nothing, and the two reports carry different sequence numbers.
            alarm_report(p, rec, 0);
            rec->severity = severity;
            rec->sequence = sDM_AlarmNextSequence();
            alarm_report(p, rec, 1);
        }
        return 0;
    });
}

// Lets the LED code name the alarm behind a link on its list. The link is embedded in the record,
// so the record is found from its address.
int sDM_AlarmLedLinkInfo(DM_LedLink *link, DM_Object **obj, const char **name, int *instance)
{
    DM_CHECK(link == NULL, -1);
    DM_AlarmRec *rec = LL_ENTRY(link, DM_AlarmRec, led_link);
    *obj = rec->param->obj;
    *name = rec->param->param_base->name;
    *instance = rec->instance;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Masking and soak

int DM_AlarmMaskByName(ENTITY_ID id, const char *name, int instance, int mode)
{
    return with_param(id, name, [&](DM_PARAM *p) { return mask_op(p, instance, mode, 0); });
}

int DM_AlarmMask(const char *path, int mode)
{
    return with_path(path, [&](DM_PARAM *p, int index) { return mask_op(p, index, mode, 0); });
}

namespace {

// Nested masks are counted. For a raised alarm the first mask reports a clear, a second changes
// only the count to 2, the first unmask brings it to 1, and the last to 0 and reports the raise
// again. If it was cleared meanwhile, nothing is sent.
int user_mask(DM_PARAM *param, int instance, int mask)
{
    DM_AlarmRec *rec = alarm_rec(param, instance);
    if (rec == nullptr)
        return -1;
    AlarmLock lock(param);
    if (mask != 0) {
        if (++rec->user_mask == 1)
            alarm_report(param, rec, 0);
    } else {
        if (--rec->user_mask == 0 && !masked(rec))
            alarm_report(param, rec, rec->state);
    }
    return 0;
}

}  // namespace

int DM_AlarmUserMaskByName(ENTITY_ID id, const char *name, int instance, int mask)
{
    return with_param(id, name, [&](DM_PARAM *p) { return user_mask(p, instance, mask); });
}

int DM_AlarmUserMask(const char *path, int mask)
{
    return with_path(path, [&](DM_PARAM *p, int index) { return user_mask(p, index, mask); });
}

// Links two chosen instances, where the three calls below link the first instances.
int DM_AlarmMaskingByName(ENTITY_ID masking_id, const char *masking_name, int masking_instance,
                          ENTITY_ID masked_id, const char *masked_name, int masked_instance)
{
    DM_PARAM *a, *b;
    {
        DM_LOCK_SCOPE();
        a = sDM_FindAlarmParam(masking_id, masking_name);
        b = sDM_FindAlarmParam(masked_id, masked_name);
        if (a == nullptr || b == nullptr)
            return -1;
    }
    // mask_add takes an alarm mutex, so the global lock held by a caller has to go first.
    GlobalUnlocked unlocked;
    return mask_add(a, masking_instance, b, masked_instance);
}

int DM_AlarmMaskAddByName(ENTITY_ID id, const char *masking_name, const char *masked_name)
{
    DM_PARAM *a, *b;
    {
        // Both lookups are made before the test, so when both names are wrong both are logged.
        DM_LOCK_SCOPE();
        a = find_for("DM_AlarmMaskAddByName", id, masking_name);
        b = find_for("DM_AlarmMaskAddByName", id, masked_name);
        if (a == nullptr || b == nullptr)
            return -1;
    }
    return mask_add_found(a, b);
}

int DM_AlarmMaskAdd(ENTITY_ID id, const char *masking_name, const char *masked_path)
{
    DM_PARAM *a, *b;
    {
        DM_LOCK_SCOPE();
        a = find_for("DM_AlarmMaskAdd", id, masking_name);
        b = find_for_path("DM_AlarmMaskAdd", masked_path);
        if (a == nullptr || b == nullptr)
            return -1;
    }
    return mask_add_found(a, b);
}

int DM_AlarmMaskingAdd(const char *masking_path, ENTITY_ID id, const char *masked_name)
{
    DM_PARAM *a, *b;
    {
        DM_LOCK_SCOPE();
        a = find_for_path("DM_AlarmMaskingAdd", masking_path);
        b = find_for("DM_AlarmMaskingAdd", id, masked_name);
        if (a == nullptr || b == nullptr)
            return -1;
    }
    return mask_add_found(a, b);
}

// Shortens soaks under way but does not lengthen them: at 10 a raise with 25 seconds left drops to
// 10 and one with 4 keeps 4. At 0 they have all run out and are reported before the call returns.
int DM_AlarmSetGlobalSoak(int seconds)
{
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        global_soak = seconds;
        for (LLE *e = LL_First(&pending_list); e != nullptr; e = LL_Next(e)) {
            DM_AlarmRec *rec = LL_ENTRY(e, DM_AlarmRec, pending_link);
            if (rec->pending > seconds)
                rec->pending = seconds;
        }
    }
    // The list mutex is already free here, as process_expired takes it again and it is not
    // recursive; the global lock goes too, before any alarm mutex is waited for.
    GlobalUnlocked unlocked;
    process_expired();
    return 0;
}

int DM_AlarmGetGlobalSoak() { return global_soak; }

// Takes one second off each running soak, so it has to be called once a second for soak times to
// be true.
int sDM_AlarmSoakTick(void *)
{
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        for (LLE *e = LL_First(&pending_list); e != nullptr; e = LL_Next(e)) {
            DM_AlarmRec *rec = LL_ENTRY(e, DM_AlarmRec, pending_link);
            // Stops at 0; the record stays on the list until process_expired takes it off and
            // reports it.
            if (rec->pending > 0)
                rec->pending--;
        }
    }
    process_expired();
    return 0;
}

namespace {

// Tells whether a raise is being held back right now. An event or an unknown instance gives 0 and
// not an error.
int is_soaked(DM_PARAM *p, int instance)
{
    if (p->param_base->type != PARAM_ALARM)
        return 0;
    DM_AlarmRec *rec = record_of(p, instance);
    if (rec == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(pending_mutex);
    return rec->pending != 0 ? 1 : 0;
}

}  // namespace

int DM_AlarmIsSoakedByName(ENTITY_ID id, const char *name, int instance)
{
    int r = with_param(id, name, [&](DM_PARAM *p) { return is_soaked(p, instance); });
    // with_param gives -1 for an alarm that is not found; that becomes 0 here, so the answer is a
    // plain yes or no.
    return r == 1 ? 1 : 0;
}

int DM_AlarmIsSoaked(const char *path)
{
    int r = with_path(path, [&](DM_PARAM *p, int index) { return is_soaked(p, index); });
    return r == 1 ? 1 : 0;
}

// Goes through the parameter's create_notify hook, so it works for any type that has one. Without
// data the hook takes the state from the record, which is why alarm_report updates reported first.
int sDM_SendAlarmNotify(DM_PARAM *param, int instance)
{
    ENTITY_ID server = alarm_server;
    if (server == 0) {
        DM_CHECK_LINE("alarm_server == 0");
        return -1;
    }
    DM_CHECK(param->param_base->create_notify == NULL, -1);
    DM_NotifyMsg *msg = param->param_base->create_notify(param, instance, nullptr, 0);
    DM_CHECK(msg == NULL, -1);
    if (sDM_SendNotify(server, msg) != 0) {
        log_err("alarm notification to %d not queued", int(server));
        // A message that was not queued still belongs to this function and is freed here; one that
        // was queued is no longer touched.
        sDM_FreeNotifyMsg(msg);
        return -1;
    }
    return 0;
}
