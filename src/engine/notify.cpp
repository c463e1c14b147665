// Notifications and subscriptions, and the high-priority path.
#include "engine/vrex.h"
#include "engine/notify_queued.h"

#include "util/bytes.h"
#include "util/decimal.h"
#include "util/tickets.h"
#include "util/unit_root.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <vector>

// One record stands in two lists at once, the parameter's subscribers and the instance's
// notify_req. It has to leave both before it is deleted, and param leads back to the first list
// when the instance drops all its subscriptions.
struct DM_ParamSub {
    ENTITY_ID subscriber;
    uint32_t cookie;
    PARAM_BASE *param;
};

// A descriptor's subscribers and an instance's subscriptions, in the order they were made.
struct DM_Subscribers {
    std::vector<DM_ParamSub *> subs;
};
struct DM_Subscriptions {
    std::vector<DM_ParamSub *> subs;
};

namespace {

// A set matches when the parameter's flags equal value in every bit of mask. With value 0x2 and
// mask 0x6, flags 0x3 match (the only difference, 0x1, lies outside the mask) and flags 0x6 do
// not. A mask of 0 matches any flags; has_name narrows the match to one parameter name.
struct GlobalSub {
    ENTITY_ID subscriber;
    uint32_t cookie;
    uint32_t value;
    uint32_t mask;
    bool has_name;
    std::string name;
};

std::vector<GlobalSub *> *global_subs = nullptr;  // global lock
// Slots beyond the number of engines created stay null, and sDM_GetNotifyEngine hands that null
// on.
DM_Engine *notify_engines[NUM_OF_NOTIFY_THREADS] = {nullptr, nullptr, nullptr};

// A sync message names its semaphore and the high-priority queue names its message by a
// ticket.
// Never destroyed: the engine threads outlive exit()'s destructors.
TicketTable<sem_t> &sync_tickets = *new TicketTable<sem_t>();
TicketTable<DM_NotifyMsg> &hp_tickets = *new TicketTable<DM_NotifyMsg>();
std::atomic<mqd_t> hp_queue{mqd_t(-1)};  // set once at start, read by every sender

// Asked when a message is sent, not when it is delivered: a message already queued still reaches
// an instance that is inhibited afterwards.
bool deliverable(const DM_Object *obj)
{
    return obj->init_seq != 0 && (obj->state.load() & (DM_STATE_INHIBIT | DM_STATE_DELETED)) == 0;
}

// A sync message is done with once handled or dropped: its waiter goes on.
void release_sync(DM_NotifyMsg *msg)
{
    // The data of a sync message is the four-byte big-endian ticket that queue_sync wrote. A null
    // from take means that the waiter gave up and took its ticket back, so there is nothing to
    // post.
    if (msg->type == NOTIFY_SYNC && msg->data != nullptr && msg->size >= 4) {
        sem_t *sem = sync_tickets.take(be_get32(static_cast<const uint8_t *>(msg->data)));
        if (sem != nullptr)
            sem_post(sem);
    }
}

// The ticket lies inside the message's own memory, so the waiter is released before the message is
// freed.
void drop_msg(DM_NotifyMsg *msg)
{
    release_sync(msg);
    sDM_FreeNotifyMsg(msg);
}

// Frees every queued message of an entry (sync waiters released).
void flush_entry(ENTITY_ID id)
{
    DM_ObjEngine *oe = sDM_GetObjEngine(id);
    if (oe == nullptr)
        return;
    // The whole list is cut off under the mutex and freed after it, so senders are held up only
    // for the cut and can start a new list at once. in_notify_queue stays as it was;
    // sDM_CheckNotify finding the queue empty just returns ERROR.
    mutex_lock(&oe->mutex);
    DM_NotifyMsg *m = oe->head;
    oe->head = oe->tail = nullptr;
    __atomic_store_n(&oe->count, 0u, __ATOMIC_RELAXED);
    mutex_unlock(&oe->mutex);
    while (m != nullptr) {
        DM_NotifyMsg *next = m->next;
        drop_msg(m);
        m = next;
    }
}

// The Notify call of a message on the calling thread, global lock held; the lock is
// released completely around the callback.
void deliver(DM_Object *obj, DM_NotifyMsg *msg, bool with_session)
{
    ENTITY_ID id = obj->myself;
    if ((obj->debug & DM_DEBUG_NOTIFY) != 0)
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "notify rcv to %s[%d] from %d\n ", obj->base->name,
                  obj->instance, int(msg->sender));
    DM_NOTIFY_FUNC notify = obj->base != nullptr ? obj->base->Notify : nullptr;
    // A type without a Notify callback still consumes the message: the caller drops it as if
    // handled.
    if (notify == nullptr)
        return;
    // sDM_StartNotify reads this pair when the callback sets parameters. A destination with no
    // parameter marks an instance that is handling a plain message, and global subscriptions then
    // skip it.
    sDM_SetNotifyDst(id);
    sDM_SetNotifyParam(msg->param);
    DM_SessionCtx own;
    if (with_session) {
        // Notify runs under the session saved when the message was created, so it acts for the
        // setter. The engine thread's own session is kept aside and put back after the call.
        sDM_SaveSessionCtx(&own);
        sDM_RestoreSessionCtx(&msg->session);
    }
    pthread_mutex_t *group = sDM_LockGroup(id);
    // The clock starts once the group lock is held, so waiting for the group is not counted.
    // Getting the global lock back at the end of the scope is.
    uint32_t start = uint32_t(DM_GetTimeMs());
    {
        // The inner block ends the scope, and with it the time without the global lock, before the
        // instance's statistics are written.
        DM_CallbackScope scope;
        notify(id, msg->sender, msg->param != nullptr ? msg->param->name : nullptr, msg->index,
               msg->cookie, msg->type, msg->data);
    }
    uint32_t took = DM_ElapsedMs(start);
    // stats[3] keeps the longest Notify of the instance, in milliseconds.
    if (took > obj->stats[3])
        obj->stats[3] = took;
    if (with_session)
        sDM_RestoreSessionCtx(&own);
    sDM_UnlockGroup(group);
    sDM_SetNotifyDst(0);
    sDM_SetNotifyParam(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Messages

DM_NotifyMsg *sDM_CreateNotifyMsg(DM_PARAM *param, int index, int type, int size)
{
    if (size < 0)
        size = 0;
    // Every field is written below: no zeroing of the whole record on the setter's thread.
    auto *msg = static_cast<DM_NotifyMsg *>(std::malloc(sizeof(DM_NotifyMsg) + size_t(size)));
    DM_CHECK(msg == NULL, nullptr);
    msg->next = nullptr;
    msg->dst = 0;
    msg->cookie = 0;
    msg->type = type;
    // The session is that of the creating thread; deliver puts it in force around the callback.
    sDM_SaveSessionCtx(&msg->session);
    msg->size = uint32_t(size);
    // The data sits directly behind the record in the same allocation, so one free releases both.
    // Without data the pointer is null and does not point past the end.
    msg->data = size > 0 ? static_cast<void *>(msg + 1) : nullptr;
    msg->param = param != nullptr ? param->param_base : nullptr;
    // A message without a parameter gets sender 0 here; plain_msg then writes the real one.
    msg->sender = param != nullptr && param->obj != nullptr ? param->obj->myself : 0;
    msg->index = index;
    return msg;
}

void sDM_FreeNotifyMsg(DM_NotifyMsg *msg) { std::free(msg); }

DM_NotifyMsg *sDM_CreateSetNotify(DM_PARAM *param, int index, const void *data, int len)
{
    // A negative length, or a length without data, becomes an empty value, so the copy below never
    // reads from null.
    if (len < 0 || (data == nullptr && len > 0))
        len = 0;
    // The block holds the message record, then a DM_NotifySet, then the value's bytes. A four-byte
    // value therefore asks for sizeof(DM_NotifySet) + 4 bytes of data.
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(param, index, NOTIFY_SET, int(sizeof(DM_NotifySet)) + len);
    DM_CHECK(msg == NULL, nullptr);
    auto *set = static_cast<DM_NotifySet *>(msg->data);
    set->reserved = 0;
    set->flags = DM_GetCtxFlags();
    set->len = uint32_t(len);
    // The value is a copy inside the message and lives until the message is dropped after Notify
    // returns. A callback that needs it later must copy it.
    set->data = set + 1;
    if (len > 0)
        std::memcpy(set->data, data, size_t(len));
    return msg;
}

namespace {

// sDM_AddNotify; *full tells a refusal of the full queue, which said so itself.
int add_notify(DM_Object *obj, DM_NotifyMsg *msg, bool *full)
{
    *full = false;
    DM_ObjEngine *oe = sDM_GetObjEngine(obj->myself);
    DM_CHECK(oe == NULL, ERROR);
    // An instance made before the engines existed takes its type's engine now.
    if (obj->notify_engine == nullptr && obj->base != nullptr)
        obj->notify_engine = sDM_GetNotifyEngine(obj->base->notify_engine);
    // While the type's engine does not exist the field stays null, the message is refused, and the
    // next one looks the engine up again.
    DM_Engine *engine = obj->notify_engine;
    DM_CHECK(engine == NULL, ERROR);
    DM_CV *cv = engine->cv;
    DM_CHECK(cv == NULL, ERROR);
    msg->next = nullptr;
    // A queue that is full and has said so refuses without its mutex: while it stays full,
    // every setter (under the global lock) would otherwise queue for the mutex the delivering
    // engine takes for each message, and one preempted holder would stall them all. Read
    // unlocked, the count may be a message behind: the setter is refused as it would have
    // been a moment earlier.
    bool full_now = __atomic_load_n(&oe->count, __ATOMIC_RELAXED) >= MAX_NOTIFY_QUEUE_SIZE &&
                    __atomic_load_n(&oe->limit_logged, __ATOMIC_RELAXED);
    if (!full_now)
        mutex_lock(&oe->mutex);
    if (full_now || oe->count >= MAX_NOTIFY_QUEUE_SIZE) {
        // Logged when the queue crosses its limit, not for every message refused while it
        // stays full: a producer that retries would fill the log at its own speed.
        bool first = false;
        // With full_now the mutex was never taken, so there is nothing to unlock here and the
        // limit has been logged already.
        if (!full_now) {
            first = !oe->limit_logged;
            __atomic_store_n(&oe->limit_logged, true, __ATOMIC_RELAXED);
            mutex_unlock(&oe->mutex);
        }
        if (first)
            log_err("notify limit (%d) crossed in %s", MAX_NOTIFY_QUEUE_SIZE,
                    obj->base != nullptr ? obj->base->name : "");
        DM_ErrnoSet(DM_ERR_QUEUE_FULL);
        *full = true;
        return ERROR;
    }
    // A queue that has drained to half its limit may cross it again.
    if (oe->count < MAX_NOTIFY_QUEUE_SIZE / 2)
        __atomic_store_n(&oe->limit_logged, false, __ATOMIC_RELAXED);
    // The new message goes to the tail and delivery takes from the head, so an instance gets its
    // messages in the order they were queued. DM_NotifySync depends on that.
    if (oe->tail != nullptr)
        oe->tail->next = msg;
    else
        oe->head = msg;
    oe->tail = msg;
    // The length is kept in a local for the statistic below, as the engine may take messages once
    // the mutex is released.
    uint32_t count = __atomic_add_fetch(&oe->count, 1u, __ATOMIC_RELAXED);  // also read unlocked
    // Only the sender that finds the flag clear hands the instance to the engine, so however many
    // messages wait, it is not listed again while the flag is set.
    bool queue_it = !oe->in_notify_queue;
    oe->in_notify_queue = true;
    mutex_unlock(&oe->mutex);
    if (queue_it) {
        // The queue's mutex is released before the engine's is taken; the two are never nested
        // here, which leaves no lock order to respect.
        mutex_lock(&cv->mutex);
        sDM_EngineQueueNotify(engine, obj->myself);
        mutex_unlock(&cv->mutex);
    }
    // stats[1] keeps the longest the instance's queue has been.
    if (count > obj->stats[1])
        obj->stats[1] = count;
    return OK;
}

}  // namespace

// Unlike sDM_SendNotify this neither tests the instance's state nor fills in msg->dst, which
// delivery uses to find the instance: the caller must have set it. On ERROR the message still
// belongs to the caller.
int sDM_AddNotify(DM_Object *obj, DM_NotifyMsg *msg)
{
    bool full;
    return add_notify(obj, msg, &full);
}

// On OK the message belongs to the queue and may be delivered and freed at any moment, so the
// caller must not touch it again. On ERROR it is still the caller's to free.
int sDM_SendNotify(ENTITY_ID dst, DM_NotifyMsg *msg)
{
    DM_Object *obj = sDM_GetLinkedObj(dst);
    DM_CHECK(obj == NULL, ERROR);
    if (!deliverable(obj))
        return ERROR;
    msg->dst = obj->myself;
    bool full;
    if (add_notify(obj, msg, &full) == ERROR) {
        // A full queue has had its own log line when the limit was crossed; a second one here
        // would come with every refused message.
        if (!full)
            DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    return OK;
}

namespace {

// A message without parameter carrying a copy of the caller's data.
DM_NotifyMsg *plain_msg(ENTITY_ID sender, int type, int len, const void *data)
{
    // A null pointer or a length of zero or less gives a message without data.
    int size = data != nullptr && len > 0 ? len : 0;
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(nullptr, 0, type, size);
    if (msg != nullptr) {
        msg->sender = sender;
        if (size > 0)
            std::memcpy(msg->data, data, size_t(size));
    }
    return msg;
}

}  // namespace

int DM_SendNotification(ENTITY_ID sender, ENTITY_ID dst, int type, int len, const void *data)
{
    // The data is copied into the message, so the caller may reuse its buffer as soon as this
    // returns.
    DM_LOCK();
    DM_NotifyMsg *msg = plain_msg(sender, type, len, data);
    int result = ERROR;
    if (msg == nullptr) {
        DM_CHECK_LINE("msg == NULL");
    } else {
        result = sDM_SendNotify(dst, msg);
        if (result == ERROR)
            sDM_FreeNotifyMsg(msg);
    }
    DM_UNLOCK();
    return result;
}

namespace {

// Queues a sync message naming sem: its ticket, or 0 when it cannot be queued.
uint32_t queue_sync(ENTITY_ID id, sem_t *sem)
{
    uint8_t ref[4];
    // The ticket must exist before the message is queued, as an engine may handle the message
    // before DM_SendNotification returns.
    uint32_t ticket = sync_tickets.put(sem);
    be_put32(ref, ticket);
    if (DM_SendNotification(0, id, NOTIFY_SYNC, 4, ref) != ERROR)
        return ticket;
    // The ticket is withdrawn because the caller destroys the semaphore next.
    sync_tickets.take(ticket);
    return 0;
}

// The wait of DM_NotifySync for each of ids, queued to all before the first wait; with
// timeout_ms >= 0 all share one deadline. 0, or -1 when one was not handled in time or
// could not be queued (the others are still waited for).
int sync_wait(const std::vector<ENTITY_ID> &ids, int timeout_ms)
{
    // Each waiter has its own heap block: the ticket table keeps the semaphore's address, which
    // must not move when the vector grows.
    struct Waiter {
        sem_t sem;
        uint32_t ticket = 0;
    };
    std::vector<std::unique_ptr<Waiter>> waiters;
    int result = OK;
    for (ENTITY_ID id : ids) {
        auto w = std::make_unique<Waiter>();
        if (sem_init(&w->sem, 0, 0) == -1) {
            DM_CHECK_LINE("err == -1");
            result = ERROR;
            continue;
        }
        w->ticket = queue_sync(id, &w->sem);
        if (w->ticket == 0) {
            sem_destroy(&w->sem);
            result = ERROR;
            continue;
        }
        waiters.push_back(std::move(w));
    }
    struct timespec deadline = {};
    if (timeout_ms >= 0) {
        // sem_timedwait measures against this clock and needs tv_nsec below one second. At 10.7 s
        // with a timeout of 2500 ms, ns is 700000000 + 500000000 = 1200000000, so the seconds
        // become 10 + 2 + 1 and the deadline is 13.2 s.
        clock_gettime(CLOCK_REALTIME, &deadline);
        long long ns = deadline.tv_nsec + (long long)(timeout_ms % 1000) * 1000000LL;
        deadline.tv_sec += timeout_ms / 1000 + time_t(ns / 1000000000LL);
        deadline.tv_nsec = long(ns % 1000000000LL);
    }
    // Once the deadline has passed, later waiters cost no more time: one already posted still
    // counts as handled, the others time out at once.
    for (auto &w : waiters) {
        int err;
        do
            err = timeout_ms < 0 ? sem_wait(&w->sem) : sem_timedwait(&w->sem, &deadline);
        while (err != 0 && errno == EINTR);
        if (err != 0) {
            if (errno != ETIMEDOUT)
                DM_CHECK_LINE("err !=0");
            result = ERROR;
            // The ticket taken back leaves the message nothing to post. When the delivering
            // thread took it first, its post follows at once.
            if (sync_tickets.take(w->ticket) == nullptr)
                while (sem_wait(&w->sem) != 0 && errno == EINTR) {
                }
        }
        // By now the post has been consumed or the ticket taken back, so no thread can still reach
        // the semaphore.
        sem_destroy(&w->sem);
    }
    return result;
}

}  // namespace

// Waits without limit until the instance has handled everything queued before the call. Delivery
// takes the global lock, so a caller that holds it would wait forever.
int DM_NotifySync(ENTITY_ID id) { return sync_wait({id}, -1); }

int sDM_NotifyDrain(const std::vector<ENTITY_ID> &ids, int timeout_ms)
{
    std::vector<ENTITY_ID> busy;
    for (ENTITY_ID id : ids) {
        DM_ObjEngine *oe = id != 0 ? sDM_GetObjEngine(id) : nullptr;
        if (oe == nullptr)
            continue;
        mutex_lock(&oe->mutex);
        // Instances that are not on an engine's list are passed over and cost no sync message.
        if (oe->in_notify_queue)
            busy.push_back(id);
        mutex_unlock(&oe->mutex);
    }
    // A negative timeout becomes 0, as sync_wait would take it as a wait without limit.
    return busy.empty() ? OK : sync_wait(busy, timeout_ms < 0 ? 0 : timeout_ms);
}

// ---------------------------------------------------------------------------------------
// Delivery

int sDM_CheckNotify(ENTITY_ID id)
{
    DM_ObjEngine *oe = sDM_GetObjEngine(id);
    DM_CHECK(oe == NULL, ERROR);
    // One message is taken per call, and ERROR on an empty queue tells the caller that nothing was
    // left.
    mutex_lock(&oe->mutex);
    DM_NotifyMsg *msg = oe->head;
    if (msg != nullptr) {
        oe->head = msg->next;
        if (oe->head == nullptr)
            oe->tail = nullptr;
        __atomic_sub_fetch(&oe->count, 1u, __ATOMIC_RELAXED);
    }
    // The queue's mutex goes before the global lock is taken. Senders hold the global lock when
    // they take this mutex, so the opposite order here could deadlock.
    mutex_unlock(&oe->mutex);
    if (msg == nullptr)
        return ERROR;
    DM_LOCK();
    // The instance is looked up anew, since it may have gone while the message waited.
    DM_Object *obj = sDM_GetObj(msg->dst);
    int result = OK;
    if (obj == nullptr || obj->base == nullptr) {
        DM_CHECK_LINE("dst_obj == NULL");
        result = ERROR;
    } else {
        sDM_EntityLock(obj->myself);  // keeps the record while Notify runs unlocked
        deliver(obj, msg, true);
        sDM_EntityUnlock(obj->myself);
    }
    DM_UNLOCK();
    // Dropped whether or not the instance was found, so a sync waiter is released in both cases.
    drop_msg(msg);
    return result;
}

// Counts the messages still waiting; one whose Notify is running has left the queue already.
int DM_NotifyCount(ENTITY_ID id)
{
    DM_LOCK();
    DM_Object *obj = sDM_GetLinkedObj(id);
    int count = 0;
    if (obj == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else {
        DM_ObjEngine *oe = sDM_GetObjEngine(obj->myself);
        mutex_lock(&oe->mutex);
        count = int(oe->count);
        mutex_unlock(&oe->mutex);
    }
    DM_UNLOCK();
    return count;
}

// match runs with the queue's mutex held, so senders to this instance wait for it and it should be
// quick. The search ends at the first hit and does not see a message already being delivered.
bool DM_NotifyQueued(ENTITY_ID id, bool (*match)(const DM_NotifyMsg &msg, void *arg), void *arg)
{
    DM_ObjEngine *oe = sDM_GetObjEngine(id);
    if (oe == nullptr || match == nullptr)
        return false;
    mutex_lock(&oe->mutex);
    bool found = false;
    for (const DM_NotifyMsg *m = oe->head; m != nullptr && !found; m = m->next)
        found = match(*m, arg);
    mutex_unlock(&oe->mutex);
    return found;
}

int sDM_CheckQueueLimit(ENTITY_ID id)
{
    // A look at the count without the queue's mutex: the limit is a bound against runaway
    // producers, and the queueing itself enforces it exactly.
    DM_ObjEngine *oe = sDM_GetObjEngine(id);
    return oe != nullptr && __atomic_load_n(&oe->count, __ATOMIC_RELAXED) >= MAX_NOTIFY_QUEUE_SIZE ? 1 : 0;
}

// Discards what is waiting without calling Notify. A sync message among it releases its waiter,
// whose DM_NotifySync then returns OK.
int DM_NotifyFlush(ENTITY_ID id)
{
    DM_LOCK();
    DM_Object *obj = sDM_GetLinkedObj(id);
    int result = ERROR;
    if (obj == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else {
        flush_entry(obj->myself);
        result = OK;
    }
    DM_UNLOCK();
    return result;
}

// Works on the queue entry alone: it takes no global lock and does not look the instance up.
void sDM_FlushObjMessages(ENTITY_ID id) { flush_entry(id); }

// ---------------------------------------------------------------------------------------
// Notify engines

int sDM_CreateNotifyEngine(int count)
{
    if (count > NUM_OF_NOTIFY_THREADS)
        count = NUM_OF_NOTIFY_THREADS;
    for (int i = 0; i < count; ++i) {
        DM_Engine *engine = DM_CreateEngine("notify", 0, NOTIFY_THREAD);
        DM_CHECK(engine == NULL, ERROR);
        DM_Queue *queue = DM_CreateQueue();
        DM_CHECK(queue == NULL, ERROR);
        int err = DM_AssignNotifyToEngine(engine, queue);
        DM_CHECK(err == ERROR, ERROR);
        // Published only once its queue is assigned, so no instance can pick up an engine that
        // cannot take notifications. After a failure the engines made earlier stay.
        notify_engines[i] = engine;
    }
    return OK;
}

DM_Engine *sDM_GetNotifyEngine(int index)
{
    return index >= 0 && index < NUM_OF_NOTIFY_THREADS ? notify_engines[index] : nullptr;
}

int sDM_NotifyCmd(uint32_t, int argc, char **argv)
{
    int index = 0;  // "debug notify N"
    if (argc > 2 && !parse_decimal(argv[2], 0, NUM_OF_NOTIFY_THREADS - 1, &index)) {
        CMD_printf("no notify engine %s (0..%d)\n", argv[2], NUM_OF_NOTIFY_THREADS - 1);
        return ERROR;
    }
    DM_Engine *engine = sDM_GetNotifyEngine(index);
    if (engine == nullptr) {
        CMD_printf("no notify engine %d (0..%d)\n", index, NUM_OF_NOTIFY_THREADS - 1);
        return ERROR;
    }
    // The vector is made large enough for a full pool, then cut to the number of ids the engine
    // reported.
    std::vector<ENTITY_ID> ids(DM_OBJ_POOL_SIZE + 1);
    ids.resize(size_t(sDM_EngineNotifyIds(engine, ids.data(), int(ids.size()))));
    for (ENTITY_ID id : ids) {
        char path[MAX_PATH_LEN + 1] = "";
        DM_GetEntityPath(id, path);
        CMD_printf("%s -> %d\n", path, DM_NotifyCount(id));
    }
    CMD_printf("testing Flush..\n");
    CMD_ClosePager();
    uint32_t start = uint32_t(DM_GetTimeMs());
    PR_Flush();
    CMD_printf("flush in %d ms\n", int(DM_ElapsedMs(start)));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Subscriptions

int DM_SubscribeParamSet(ENTITY_ID subscriber, const char *type_name, const char *param_name,
                         uint32_t cookie)
{
    DM_LOCK();
    int result = ERROR;
    DM_Object *obj = sDM_GetObj(subscriber);
    DM_EntityBase *base = nullptr;
    PARAM_BASE **pb = nullptr;
    if (obj == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else if ((base = sDM_FindEntityBase(type_name != nullptr ? type_name : "")) == nullptr) {
        log_err("%s: entity %s not exist", "DM_SubscribeParamSet", type_name != nullptr ? type_name : "");
        DM_ErrnoSet(DM_ERR_NAME_REFUSED);
    } else if (param_name == nullptr || (pb = base->params->find(std::string_view(param_name))) == nullptr) {
        log_err("%s: parameter %s/%s not found", "DM_SubscribeParamSet", type_name,
                param_name != nullptr ? param_name : "");
    } else {
        PARAM_BASE *param = *pb;
        if (param->subscribers == nullptr)
            param->subscribers = new DM_Subscribers();
        // An instance may subscribe to a parameter once, whatever the cookie: a second call with
        // another cookie is refused and the first cookie stays.
        bool dup = false;
        for (DM_ParamSub *s : param->subscribers->subs)
            dup = dup || s->subscriber == obj->myself;
        if (dup) {
            DM_CHECK_LINE("notify != NULL");
        } else {
            auto *sub = new DM_ParamSub{obj->myself, cookie, param};
            param->subscribers->subs.push_back(sub);
            if (obj->notify_req == nullptr)
                obj->notify_req = new DM_Subscriptions();
            obj->notify_req->subs.push_back(sub);
            result = OK;
        }
    }
    DM_UNLOCK();
    return result;
}

namespace {

// Keeps the order of the rest and does not free the record; a record not in the list changes
// nothing.
void remove_sub(std::vector<DM_ParamSub *> &v, const DM_ParamSub *sub)
{
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == sub) {
            v.erase(it);
            return;
        }
}

}  // namespace

int DM_UnSubscribeParamSet(ENTITY_ID subscriber, const char *type_name, const char *param_name)
{
    DM_LOCK();
    int result = ERROR;
    DM_Object *obj = sDM_GetObj(subscriber);
    DM_EntityBase *base = nullptr;
    PARAM_BASE **pb = nullptr;
    DM_ParamSub *sub = nullptr;
    if (obj == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else if ((base = sDM_FindEntityBase(type_name != nullptr ? type_name : "")) == nullptr) {
        DM_CHECK_LINE("obj_base == NULL");
    } else if (param_name == nullptr || (pb = base->params->find(std::string_view(param_name))) == nullptr) {
        DM_CHECK_LINE("param_base == NULL");
    } else {
        if ((*pb)->subscribers != nullptr)
            for (DM_ParamSub *s : (*pb)->subscribers->subs)
                if (s->subscriber == obj->myself)
                    sub = s;
        if (sub == nullptr) {
            DM_CHECK_LINE("notify == NULL");
        } else {
            // Out of both lists first, then deleted, or the other list would keep a dangling
            // pointer.
            remove_sub((*pb)->subscribers->subs, sub);
            if (obj->notify_req != nullptr)
                remove_sub(obj->notify_req->subs, sub);
            delete sub;
            result = OK;
        }
    }
    DM_UNLOCK();
    return result;
}

// The ids are returned as a copy, so later changes to the subscriptions do not disturb a caller
// walking them.
std::vector<ENTITY_ID> sDM_ParamSubscribers(const PARAM_BASE *param)
{
    std::vector<ENTITY_ID> ids;
    if (param != nullptr && param->subscribers != nullptr)
        for (const DM_ParamSub *s : param->subscribers->subs)
            ids.push_back(s->subscriber);
    return ids;
}

void sDM_UnsubscribeAll(DM_Object *obj)
{
    if (obj == nullptr || obj->notify_req == nullptr)
        return;
    // The loop walks the instance's own list and edits only the parameters' lists, so its iterator
    // stays valid. The own list is freed whole afterwards, and a second call finds null and does
    // nothing.
    for (DM_ParamSub *sub : obj->notify_req->subs) {
        if (sub->param->subscribers != nullptr)
            remove_sub(sub->param->subscribers->subs, sub);
        delete sub;
    }
    delete obj->notify_req;
    obj->notify_req = nullptr;
}

// Nothing is checked for duplicates: an instance with two matching subscriptions gets two messages
// for one set, each with its own cookie.
int DM_SubscribeGlobalSet(ENTITY_ID subscriber, uint32_t value, uint32_t mask, const char *param_name,
                          uint32_t cookie)
{
    DM_LOCK();
    if (global_subs == nullptr)
        global_subs = new std::vector<GlobalSub *>();
    auto *sub = new GlobalSub{subscriber, cookie, value, mask, param_name != nullptr,
                              param_name != nullptr ? param_name : ""};
    global_subs->push_back(sub);
    DM_UNLOCK();
    return OK;
}

int DM_UnSubscribeGlobalSet(ENTITY_ID subscriber)
{
    DM_LOCK();
    if (global_subs != nullptr) {
        auto &v = *global_subs;
        // The index moves on only when nothing was erased, as erasing shifts the next entry into
        // place. Removing 5 from 5, 5, 7 stays at index 0 twice, then keeps 7.
        for (size_t i = 0; i < v.size();) {
            if (v[i]->subscriber == subscriber) {
                delete v[i];
                v.erase(v.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    DM_UNLOCK();
    return OK;
}

// For integer parameters: gives the first four bytes of the value carried by a NOTIFY_SET message.
// A missing or shorter value gives 0, which looks the same as a real 0.
uint32_t DM_NotifySetValue(const void *data)
{
    const auto *set = static_cast<const DM_NotifySet *>(data);
    uint32_t value = 0;
    if (set != nullptr && set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    return value;
}

// Builds a separate message for one subscriber, as each is freed on its own after delivery and
// carries its own cookie.
int sDM_SendSetNotify(DM_PARAM *param, int index, ENTITY_ID dst, const void *data, int len,
                      uint32_t cookie)
{
    DM_CHECK(param->param_base->create_notify == NULL, ERROR);
    DM_NotifyMsg *msg = param->param_base->create_notify(param, index, data, len);
    DM_CHECK(msg == NULL, ERROR);
    msg->cookie = cookie;
    if (sDM_SendNotify(dst, msg) == ERROR) {
        sDM_FreeNotifyMsg(msg);
        return ERROR;
    }
    return OK;
}

int sDM_StartNotify(DM_PARAM *param, int index, const void *data, int len)
{
    PARAM_BASE *pb = param->param_base;
    if (pb->create_notify == nullptr) {
        DM_CHECK_LINE("param->param_base->create_notify == NULL");
        DM_ErrnoSet(DM_ERR_NO_NOTIFY);
        return ERROR;
    }
    if (global_subs != nullptr) {
        // Nonzero only while an instance handles a message without parameter. Its own sets are
        // then not sent back to it through a global subscription; direct subscriptions below are
        // not filtered this way.
        ENTITY_ID busy = sDM_GetNotifyParam() == nullptr ? sDM_GetNotifyDst() : 0;
        for (size_t i = 0; i < global_subs->size(); ++i) {
            GlobalSub *g = (*global_subs)[i];
            if (((g->value ^ pb->flags) & g->mask) != 0)
                continue;
            if (g->has_name && g->name != pb->name)
                continue;
            if (busy != 0 && g->subscriber == busy)
                continue;
            // The result is not used: a subscriber that refuses, say with a full queue, does not
            // keep the others from hearing of the set.
            sDM_SendSetNotify(param, index, g->subscriber, data, len, g->cookie);
        }
    }
    if (pb->subscribers != nullptr) {
        for (size_t i = 0; i < pb->subscribers->subs.size(); ++i) {
            DM_ParamSub *s = pb->subscribers->subs[i];
            ENTITY_ID dst = s->subscriber;
            sDM_SendSetNotify(param, index, dst, data, len, s->cookie);
            if (sDM_GetObj(dst) == nullptr) {
                DM_CHECK_LINE("obj == NULL");
                break;
            }
        }
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The high-priority path

namespace {

void *sDM_HpNotifyThread(void *)
{
    DM_SetSource(NOTIFY_THREAD);
    for (;;) {
        // Larger than a ticket, since mq_receive fails when the buffer is smaller than the queue's
        // message size.
        uint8_t ref[8];
        unsigned prio = 0;
        ssize_t n = mq_receive(hp_queue, reinterpret_cast<char *>(ref), sizeof ref, &prio);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log_err("Hp thread : %s", std::strerror(errno));
            DM_Delay(1000);
            return nullptr;
        }
        if (n != 4)
            continue;
        DM_NotifyMsg *msg = hp_tickets.take(be_get32(ref));
        if (msg == nullptr)
            continue;  // a word this process did not send
        DM_LOCK();
        DM_Object *obj = sDM_GetObj(msg->dst);
        if (obj != nullptr && obj->base != nullptr) {
            const int elock = sDM_Lock();
            sDM_EntityLock(obj->myself);
            // No session switch here: the callback runs with this thread's own session, not the
            // sender's.
            deliver(obj, msg, false);
            sDM_EntityUnlock(obj->myself);
            if (sDM_Unlock() != elock)
                DM_CHECK_LINE("sDM_Unlock() != _elock");
        }
        DM_UNLOCK();
        drop_msg(msg);
    }
    return nullptr;
}

}  // namespace

// Goes past the instance's own queue, so its limit does not apply and the message may overtake
// ordinary ones. The caller holds the global lock, which is given up while the send waits, so what
// it read under the lock may have changed on return. On ERROR the message is still the caller's.
int sDM_SendHpNotify(ENTITY_ID dst, DM_NotifyMsg *msg, unsigned priority)
{
    if (hp_queue == mqd_t(-1)) {
        DM_CHECK_LINE("hpnq == 0");
        return ERROR;
    }
    DM_Object *obj = sDM_GetLinkedObj(dst);
    DM_CHECK(obj == NULL, ERROR);
    if (!deliverable(obj))
        return ERROR;
    msg->dst = obj->myself;
    uint32_t ticket = hp_tickets.put(msg);
    uint8_t ref[4];
    be_put32(ref, ticket);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // With the queue full the send waits at most ten seconds, then fails.
    deadline.tv_sec += 10;
    // mq_timedsend refuses priorities from MQ_PRIO_MAX up, so a larger one is lowered to the
    // highest allowed.
    if (priority >= MQ_PRIO_MAX)
        priority = MQ_PRIO_MAX - 1;
    // The queue's thread needs the global lock to deliver: never wait for room holding it.
    int count = sDM_Flush();
    int err;
    do
        err = mq_timedsend(hp_queue, reinterpret_cast<const char *>(ref), 4, priority, &deadline);
    while (err == -1 && errno == EINTR);
    sDM_Relock(count);
    if (err == -1) {
        // Taking the ticket back makes the message the caller's again, to be freed there.
        hp_tickets.take(ticket);
        DM_CHECK_LINE("err == -1");
        return ERROR;
    }
    return OK;
}

int DM_SendHpNotification(ENTITY_ID sender, ENTITY_ID dst, int type, int len, const void *data,
                          unsigned priority)
{
    DM_LOCK();
    DM_NotifyMsg *msg = plain_msg(sender, type, len, data);
    int result = ERROR;
    if (msg == nullptr) {
        DM_CHECK_LINE("msg == NULL");
    } else {
        result = sDM_SendHpNotify(dst, msg, priority);
        if (result == ERROR) {
            DM_CHECK_LINE("err == ERROR");
            sDM_FreeNotifyMsg(msg);
        }
    }
    DM_UNLOCK();
    return result;
}

int sDM_InitHpNotify()
{
    std::string name = unit_mq_name("/hp-notify");
    struct mq_attr attr;
    std::memset(&attr, 0, sizeof attr);
    // Ten tickets may wait; the sender of an eleventh blocks until the thread has taken one or its
    // deadline passes.
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 4;
    // O_EXCL insists on a new queue, so the attributes above are sure to apply. If the name exists
    // already, it is unlinked and the open tried once more.
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    if (q == mqd_t(-1)) {
        mq_unlink(name.c_str());
        q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    }
    if (q == mqd_t(-1)) {
        log_err("HP notify queue fail: %s", std::strerror(errno));
        return ERROR;
    }
    // Only this process uses the queue: without a name no other process can open it, and
    // no queue is left behind when the process ends (the kernel's count of queues is small).
    mq_unlink(name.c_str());
    // Set before the thread starts, as the thread reads it at once. Until then sDM_SendHpNotify
    // refuses every message.
    hp_queue = q;
    pthread_t tid;
    int err = DM_CreateThread(&tid, 40, sDM_HpNotifyThread, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}
