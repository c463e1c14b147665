// The card entities' shared layer: user data and entity-id tree, the two request pools and
// request ids, a request and its wait for the reply, the checks of received frames and the
// matching of replies, reply statuses as engine errors, the entity mutex, the card's
// facts the entities read, print helpers and the MAC viewer.
#include "PWC/pwc_common.h"

#include "comm/comm.h"
#include "engine/vrex.h"
#include "start/global.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/ether.h>
#include <string>

// Carries requests to the card and brings the answers back to the threads that asked. A sender
// takes a slot from a pool, keeps its mutex while the message goes out, then sleeps on the slot's
// condition; the receiving side decodes a frame, finds the slot by request id, copies the payload
// and wakes the sender. Pools, id counter and entity tree belong to the root entity's user data,
// so PWC_COMMON_init comes first, then the root's user data, then the children's. A received frame
// passes the begin handler, then the response handler, then the end handler, which frees it.
pthread_mutex_t gPWC_common_entity_mutex;
pthread_mutex_t gPWC_operational_state_mutex;
// Stays 0 until PWC_COMMON_init has read the inventory, so PWC_COMMON_is_e1_mode answers 0 before
// that.
uint32_t gPWC_common_tdm_ports_mode;

namespace {

constexpr uint32_t READY_DEADLINE_MS = 3000;
constexpr uint32_t DEADLINE_MS = 10000;
constexpr uint32_t TDM_TYPE_E1 = 1;
constexpr uint32_t LOW_COST_CARD_HARDWARE = 6;
// The longest function name kept, without its terminating zero: the buffer has 50 bytes and longer
// names are cut.
constexpr size_t LOCKER_NAME_LEN = 49;

// The last holder of the entity mutex, for the refusal lines; its own lock, since a thread
// that does not hold the entity mutex reads it for its log line.
std::mutex &last_locker_m = *new std::mutex;
char last_locking_function[LOCKER_NAME_LEN + 1];
// Written together with the name under last_locker_m, so a refusal line never pairs one holder's
// name with another's line.
int32_t last_locking_line;

std::once_flag init_once;
// Stays ERROR until the last step of the start has succeeded, so a return halfway through needs no
// assignment of its own.
int init_result = ERROR;

// The pwc entity's user data and id, from its Init to its Terminate.
std::atomic<PWC_ROOT_USER_DATA *> root_data{nullptr};
// 0 means no root entity. This is a second atomic beside root_data, stored after it, so a reader
// may briefly see the data while the id is still 0; code must not treat the two as one consistent
// pair.
std::atomic<ENTITY_ID> root_id{0};

// The line is passed in by the caller, since __LINE__ written here would name this helper instead
// of the failed call.
void unexpected(const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d\n", call, log_source_name(__FILE__), line);
}

// Leaves nothing behind on failure: a condition whose mutex could not be made is destroyed again,
// so init_pool has to undo just the slots before this one.
int init_slot(PWC_REQUEST *r)
{
    std::memset(r, 0, sizeof *r);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Waits on this condition are measured on the monotonic clock, so setting the system time
    // neither shortens nor stretches them. The deadline given to pthread_cond_timedwait must come
    // from the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&r->condition, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
        return ERROR;
    if (pthread_mutex_init(&r->mutex, nullptr) != 0) {
        pthread_cond_destroy(&r->condition);
        return ERROR;
    }
    return OK;
}

void destroy_pool(PWC_REQUEST_POOL *pool)
{
    // A null array marks a pool that was not built or is already destroyed, which makes a second
    // call harmless. The primitives must be idle here: destroying a locked mutex or a condition
    // with waiters is undefined.
    if (pool->requests == nullptr)
        return;
    for (uint32_t i = 0; i < pool->size; i++) {
        pthread_cond_destroy(&pool->requests[i].condition);
        pthread_mutex_destroy(&pool->requests[i].mutex);
    }
    pthread_cond_destroy(&pool->condition);
    pthread_mutex_destroy(&pool->mutex);
    std::free(pool->requests);
    pool->requests = nullptr;
    pool->size = 0;
}

// Builds the slots first and the pool's own mutex and condition last. On failure requests is null
// and size 0, the state destroy_pool takes as nothing to do.
int init_pool(PWC_REQUEST_POOL *pool, uint32_t size)
{
    pool->requests = static_cast<PWC_REQUEST *>(std::calloc(size, sizeof(PWC_REQUEST)));
    DM_CHECK(pool->requests == NULL, ERROR);
    for (uint32_t i = 0; i < size; i++) {
        if (init_slot(&pool->requests[i]) != OK) {
            pool->size = i;
            // Undoes the finished slots, not the one that failed. With size 5 and a failure at i =
            // 2, slots 0 and 1 are destroyed and slot 2 has already cleaned up after itself.
            for (uint32_t k = 0; k < i; k++) {
                pthread_cond_destroy(&pool->requests[k].condition);
                pthread_mutex_destroy(&pool->requests[k].mutex);
            }
            std::free(pool->requests);
            pool->requests = nullptr;
            pool->size = 0;
            return ERROR;
        }
    }
    pool->size = size;
    if (pthread_mutex_init(&pool->mutex, nullptr) != 0 || pthread_cond_init(&pool->condition, nullptr) != 0) {
        for (uint32_t k = 0; k < size; k++) {
            pthread_cond_destroy(&pool->requests[k].condition);
            pthread_mutex_destroy(&pool->requests[k].mutex);
        }
        std::free(pool->requests);
        pool->requests = nullptr;
        pool->size = 0;
        return ERROR;
    }
    return OK;
}

// The sizes come in the order set, get, while the get pool is built first. Each later failure
// destroys the pools made before it, so the caller gets either everything or nothing to release.
int sPWC_COMMON_init_requests_pool(PWC_ROOT_USER_DATA *root, uint32_t set_size, uint32_t get_size)
{
    if (init_pool(&root->request_pools[PWC_REQUEST_POOL_GET], get_size) != OK)
        return ERROR;
    if (init_pool(&root->request_pools[PWC_REQUEST_POOL_SET], set_size) != OK) {
        destroy_pool(&root->request_pools[PWC_REQUEST_POOL_GET]);
        return ERROR;
    }
    if (pthread_mutex_init(&root->next_request_id_mutex, nullptr) != 0) {
        destroy_pool(&root->request_pools[PWC_REQUEST_POOL_GET]);
        destroy_pool(&root->request_pools[PWC_REQUEST_POOL_SET]);
        return ERROR;
    }
    root->next_request_id = 1;
    return OK;
}

// Ids run from 1 to 0xFFFFFFFF and start again at 1: 0 is the id of unsolicited messages.
uint32_t next_request_id(PWC_ROOT_USER_DATA *root)
{
    // Senders of both pools draw from one counter, so ids of requests in flight differ across the
    // pools and a reply can be matched by id alone. The mutex is taken while no other lock of this
    // layer is held.
    pthread_mutex_lock(&root->next_request_id_mutex);
    uint32_t id = root->next_request_id;
    // With 0xFFFFFFFF stored, that id is handed out and 1 is stored for the next caller, stepping
    // over 0.
    root->next_request_id = id == 0xFFFFFFFFu ? 1 : id + 1;
    // With 0 stored, the line above has just set the counter to 1; handing out 1 here therefore
    // needs the counter moved on to 2, or the next request would get the same id.
    if (id == 0) {  // never handed out, whatever was stored
        id = 1;
        root->next_request_id = 2;
    }
    pthread_mutex_unlock(&root->next_request_id_mutex);
    return id;
}

// A free slot of the pool with its mutex held, waiting (without a time limit) until one is
// returned; none when the pool cannot be had.
PWC_REQUEST *sPWC_allocate_next_request(int pool_index)
{
    PWC_ROOT_USER_DATA *root = root_data.load();
    DM_CHECK(root == NULL, nullptr);
    DM_CHECK(pool_index != PWC_REQUEST_POOL_SET && pool_index != PWC_REQUEST_POOL_GET, nullptr);
    // The index picks the degree of parallelism: with one slot in the set pool a second
    // configuration request waits here until the first is finished, while five reads can be under
    // way.
    PWC_REQUEST_POOL *pool = &root->request_pools[pool_index];
    PWC_REQUEST *request = nullptr;
    pthread_mutex_lock(&pool->mutex);
    // Scans again after each wake-up, because a wake-up may be spurious or another thread may have
    // taken the returned slot first.
    while (request == nullptr) {
        for (uint32_t i = 0; i < pool->size; i++) {
            if (pool->requests[i].allocated == 0) {
                request = &pool->requests[i];
                break;
            }
        }
        if (request == nullptr && pthread_cond_wait(&pool->condition, &pool->mutex) != 0) {
            pthread_mutex_unlock(&pool->mutex);
            DM_CHECK_LINE("pthread_cond_wait(&pool->condition, &pool->mutex) != 0");
            return nullptr;
        }
    }
    // Claimed while the pool mutex is still held, so two threads cannot pick the same slot.
    request->allocated = 1;
    pthread_mutex_unlock(&pool->mutex);
    uint32_t id = next_request_id(root);
    // The slot is already marked allocated but still carries its previous id for a moment. A reply
    // to that old id cannot match, because the earlier request left its state at complete or idle,
    // not waiting. The previous user unlocked this mutex before freeing the slot, so at most a
    // scan holds it briefly.
    pthread_mutex_lock(&request->mutex);
    request->state = PWC_REQUEST_IDLE;
    request->id = id;
    // The wait loop tests this flag, so a leftover 1 from the previous request would end the next
    // wait at once with no reply.
    request->replied = 0;
    request->response_status = 0;
    return request;
}

// Gives the slot back: its mutex first, then the pool's.
void sPWC_return_request(int pool_index, PWC_REQUEST *request)
{
    PWC_REQUEST_POOL *pool = &root_data.load()->request_pools[pool_index];
    // Dropped while the slot mutex is still held, so the pool keeps no pointer into the buffer of
    // a caller that is about to return.
    request->response = nullptr;
    // Must come before the pool lock. sPWC_find_waiting_request locks pool, then slot; taking the
    // pool mutex with the slot mutex held would let the two threads block each other for good.
    pthread_mutex_unlock(&request->mutex);
    pthread_mutex_lock(&pool->mutex);
    request->allocated = 0;
    // One slot became free, so waking one waiter is enough.
    pthread_cond_signal(&pool->condition);
    pthread_mutex_unlock(&pool->mutex);
}

// The slot waiting for this id (SET pool first), its mutex held and its state "matching".
PWC_REQUEST *sPWC_find_waiting_request(uint32_t request_id)
{
    PWC_ROOT_USER_DATA *root = root_data.load();
    if (root == nullptr)
        return nullptr;
    for (int p : {PWC_REQUEST_POOL_SET, PWC_REQUEST_POOL_GET}) {
        PWC_REQUEST_POOL *pool = &root->request_pools[p];
        pthread_mutex_lock(&pool->mutex);
        for (uint32_t i = 0; i < pool->size; i++) {
            PWC_REQUEST *r = &pool->requests[i];
            if (r->allocated == 0)
                continue;
            // Blocks while a sender is still between allocation and its wait. That closes the race
            // with a fast card: a reply arriving before the sender sleeps is held up here until
            // pthread_cond_timedwait releases the mutex, by which time the state is waiting.
            pthread_mutex_lock(&r->mutex);
            if (r->id == request_id && r->state == PWC_REQUEST_WAITING) {
                // Takes the slot out of the search, so one request accepts one reply: a duplicate
                // with the same id finds no waiting slot and is handled as unexpected.
                r->state = PWC_REQUEST_MATCHING;
                // The pool is released but the slot stays locked for the caller, who must unlock
                // it. As long as it is locked the waiter cannot wake, return the slot or let go of
                // its reply buffer.
                pthread_mutex_unlock(&pool->mutex);
                return r;
            }
            pthread_mutex_unlock(&r->mutex);
        }
        pthread_mutex_unlock(&pool->mutex);
    }
    return nullptr;
}

int analyze_reply_status(ENTITY_ID id, int instance, uint32_t status, uint32_t type, bool set)
{
    // A good status leaves the engine error as it was.
    if (status == PWC_STATUS_OK)
        return OK;
    // Confined to set requests: a failed rollback leaves the card's configuration in doubt, which
    // a read cannot cause.
    if (set && status == PWC_STATUS_HAL_ROLLBACK_FAILED) {
        PWC_CONF_MISMATCH_alarm(1);
        DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s:%d - %s Raise\n", log_source_name(__FILE__), __LINE__, __func__);
    }
    const char *text = nullptr;
    int err = 0;
    sPWC_COMMON_convert_status_text(status, &text, &err);
    log_err(set ? "PWC Set request failed (msg=%s(0x%02X), instance=%d, status=0x%X) : %s\n"
                : "PWC Get request failed (msg=%s(0x%02X), instance=%d, status=0x%X) : %s\n",
            sPWC_COMMON_convert_msg_type_text(type), type, instance, status, text);
    DM_ErrnoSet(err);
    // OK even for a bad status, as only the log line and the engine error report it. Callers have
    // to look at the status themselves to decide whether their operation failed.
    return OK;
}

// Copies the last holder's name and line, for a refusal line.
void last_locker(std::string *function, int *line)
{
    // The strings are copied under the lock and the caller logs afterwards, so slow logging does
    // not hold up threads recording a new holder.
    std::lock_guard<std::mutex> g(last_locker_m);
    *function = last_locking_function;
    *line = last_locking_line;
}

// A user data that could not be completed: the failed check, then detached and released.
PWC_COMMON_USER_DATA *discard_user_data(ENTITY_ID id, PWC_COMMON_USER_DATA *user_data, const char *check, int line)
{
    log_check(check, DM_LOG_FILE, "PWC_COMMON_init_user_data", line);
    // Detached before it is freed, so the engine does not keep a pointer to released memory.
    DM_SetUserData(id, nullptr);
    // A child's tree belongs to its parent and must survive. For the root, tree is null when its
    // own allocation failed, which free accepts.
    if (user_data->is_root != 0)
        std::free(user_data->tree);
    std::free(user_data);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start and the card's facts

int PWC_COMMON_init()
{
    // The body runs once per process and its result sticks: after a failure later calls return
    // ERROR again without another try.
    std::call_once(init_once, [] {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // The error-checking type makes a second lock by the holder return EDEADLK and an unlock
        // by another thread return EPERM. The lock and unlock functions below rely on these codes
        // for their refusal lines; with a default mutex a relock would normally just hang.
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        int rc = pthread_mutex_init(&gPWC_common_entity_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            DM_CHECK_LINE("pthread_mutex_init(&gPWC_common_entity_mutex, &attr) != OK");
            return;
        }
        if (pthread_mutex_init(&gPWC_operational_state_mutex, nullptr) != 0) {
            DM_CHECK_LINE("pthread_mutex_init(&gPWC_operational_state_mutex, NULL) != OK");
            return;
        }
        uint32_t mode = 0;
        if (DM_IntGet("platform/inventory/type-of-tdm-interfaces", &mode, DO_DEF) != OK) {
            unexpected("DM_IntGet(platform/inventory/type-of-tdm-interfaces)", __LINE__);
            return;
        }
        gPWC_common_tdm_ports_mode = mode;
        DM_LogMsg(DM_ROOT_ID, 0, "PWC thinks that mode is %s.\n", mode == TDM_TYPE_E1 ? "E1" : "T1");
        init_result = OK;
    });
    return init_result;
}

// Any mode other than 1 counts as T1 here, in line with the start-up log line.
int PWC_COMMON_is_e1_mode() { return gPWC_common_tdm_ports_mode == TDM_TYPE_E1 ? 1 : 0; }

PWC_ROOT_USER_DATA *sPWC_COMMON_root_user_data() { return root_data.load(); }

ENTITY_ID sPWC_COMMON_root_id() { return root_id.load(); }

// Goes by the root's id once that is known and by path before. A failed read counts as ready, with
// two effects elsewhere: replies are still accepted and a sender uses the 3 second deadline.
uint32_t PWC_COMMON_get_operational_state()
{
    uint32_t state = PWC_OPER_STATE_READY;
    ENTITY_ID root = root_id.load();
    int rc = root != 0 ? DM_IntGetByName(root, "host-card-comm-status", 0, &state, DO_MEM)
                       : DM_IntGet(PWC_PATH "/host-card-comm-status", &state, DO_DEF);
    if (rc != OK) {
        DM_CHECK_LINE("DM_IntGet(\"/interfaces/pwc/host-card-comm-status\", &state, DO_DEF) != OK");
        return PWC_OPER_STATE_READY;
    }
    return state;
}

int sPWC_COMMON_set_operational_state(uint32_t state)
{
    // Takes no lock itself. A caller that tests the state and then changes it has to hold
    // gPWC_operational_state_mutex around both steps, or another change can slip in between.
    if (DM_IntSet(PWC_PATH "/host-card-comm-status", state, DO_DEF) != OK) {
        log_err("Cannot set %s parameter", "host-card-comm-status");
        return ERROR;
    }
    return OK;
}

int PWC_COMMON_get_recovery_mode(uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (DM_IntGet(PWC_PATH "/recovery-mode", value, DO_MEM) != OK) {
        unexpected("DM_IntGet(/interfaces/pwc/recovery-mode)", __LINE__);
        return ERROR;
    }
    return OK;
}

int PWC_CONF_MISMATCH_alarm(int raise)
{
    // Any non-zero argument raises. A failed status, a late reply and other callers share this one
    // alarm, so a single clear ends it for all of them.
    if (DM_AlarmSet(PWC_PATH "/pwc-config-mismatch", raise ? ALARM_RAISE : ALARM_CLEAR) != OK) {
        unexpected("DM_AlarmSet(/interfaces/pwc/pwc-config-mismatch)", __LINE__);
        return ERROR;
    }
    return OK;
}

int PWC_get_card_capacity(uint32_t *capacity)
{
    DM_CHECK(capacity == NULL, ERROR);
    // The result is a flag rather than a quantity: hardware 6 gives 1, hardware 2 gives 0. When
    // the read fails *capacity is left untouched, so the caller must check the return value first.
    uint32_t hardware = 0;
    if (DM_IntGet("platform/daughter-board/hardware", &hardware, DO_DEF) != OK) {
        unexpected("DM_IntGet(platform/daughter-board/hardware)", __LINE__);
        return ERROR;
    }
    *capacity = hardware == LOW_COST_CARD_HARDWARE ? 1 : 0;
    return OK;
}

int PWC_is_full_card()
{
    uint32_t capacity = 0;
    // The condition groups as (failed or 0) ? 1 : 0. Hardware 6 gives capacity 1 and the answer 0;
    // an unreadable hardware value gives 1.
    return PWC_get_card_capacity(&capacity) != OK || capacity == 0 ? 1 : 0;
}

int PWC_COMMON_clock_param_get(ENTITY_ID id, int instance, uint32_t *value)
{
    char name[MAX_NAME_LEN + 1] = "";
    // The hook is not told which parameter is being read, so it asks the engine for the name. This
    // lets one function serve several clock parameters.
    if (DM_GetCurrentParam(name, int(sizeof name)) != OK) {
        DM_CHECK_LINE("DM_GetCurrentParam(name, sizeof(name)) != OK");
        return ERROR;
    }
    // The low-cost card is answered with the default, so a value stored earlier does not show
    // through there.
    uint32_t flags = PWC_is_full_card() == 1 ? DO_MEM : DO_DEFAULT;
    if (DM_IntGetByName(id, name, instance, value, flags) != OK)
        unexpected("DM_IntGetByName(id, name, instance, value, flags)", __LINE__);
    return OK;
}

void PWC_COMMON_entity_log(ENTITY_ID id, const char *fmt, ...)
{
    char name[MAX_NAME_LEN + 1] = "";
    // Falls back on the numeric id, so the line can still be attributed when the name lookup
    // fails.
    if (DM_GetEntityName(id, name) != OK)
        std::snprintf(name, sizeof name, "%u", id);
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Messages longer than 511 characters are cut, not refused.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    log_err("%s entity: %s", name, text);
}

// ---------------------------------------------------------------------------------------
// User data

PWC_COMMON_USER_DATA *PWC_COMMON_init_user_data(ENTITY_ID id, uint32_t user_data_size, uint8_t sapId, uint32_t is_root)
{
    DM_LogMsg(id, PWC_DEBUG_INIT, "----PWC_COMMON_init_user_data: started\n");
    // The block is used through PWC_COMMON_USER_DATA, and for the root also through
    // PWC_ROOT_USER_DATA, so a smaller size would put those fields beyond its end.
    DM_CHECK(user_data_size < sizeof(PWC_COMMON_USER_DATA), nullptr);
    DM_CHECK(is_root != 0 && user_data_size < sizeof(PWC_ROOT_USER_DATA), nullptr);
    // Zeroed memory matters: the entity's own fields after the common part and compute_ticks are
    // not assigned here and start at 0.
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(std::calloc(1, user_data_size));
    DM_CHECK(user_data == NULL, nullptr);
    if (DM_SetUserData(id, user_data) != OK) {
        DM_CHECK_LINE("DM_SetUserData(id, user_data) != OK");
        std::free(user_data);
        return nullptr;
    }
    user_data->entity_mutex = &gPWC_common_entity_mutex;
    user_data->last_locking_function = last_locking_function;
    user_data->last_locking_line = &last_locking_line;
    user_data->sapId = sapId;
    user_data->send_config_to_card = nullptr;
    user_data->is_root = is_root;
    if (is_root != 0) {
        DM_LogMsg(id, PWC_DEBUG_INIT, "----PWC_COMMON_init_user_data: parent setting\n");
        user_data->tree = static_cast<PWC_ENTITY_TREE *>(std::calloc(1, sizeof(PWC_ENTITY_TREE)));
        if (user_data->tree == nullptr)
            return discard_user_data(id, user_data, "user_data->tree == NULL", __LINE__);
        auto *root = reinterpret_cast<PWC_ROOT_USER_DATA *>(user_data);
        // On failure this has already destroyed whatever pools it made, so discard_user_data has
        // just the tree and the block to free.
        if (sPWC_COMMON_init_requests_pool(root, PWC_SET_QUEUE_SIZE, PWC_GET_QUEUE_SIZE) != OK)
            return discard_user_data(id, user_data,
                                     "sPWC_COMMON_init_requests_pool(PWC_SET_QUEUE_SIZE, PWC_GET_QUEUE_SIZE) != OK",
                                     __LINE__);
        // Published after tree, pools and id counter are complete, because from here on other
        // threads may allocate requests through root_data.
        root_data = root;
        root_id = id;
    } else {
        DM_LogMsg(id, PWC_DEBUG_INIT, "----PWC_COMMON_init_user_data: child setting\n");
        ENTITY_ID parent = 0;
        if (DM_GetEntityParent(id, &parent) != OK)
            return discard_user_data(id, user_data, "DM_GetEntityParent(id, &parent) != OK", __LINE__);
        // The parent must have been initialised first, as its tree is what links the entities. The
        // child borrows the pointer without a reference count, so it is valid no longer than the
        // root's user data.
        auto *parent_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(parent));
        if (parent_data == nullptr || parent_data->tree == nullptr)
            return discard_user_data(id, user_data, "user_data->tree == NULL", __LINE__);
        user_data->tree = parent_data->tree;
    }
    DM_LogMsg(id, PWC_DEBUG_INIT, "----PWC_COMMON_init_user_data: finished OK\n");
    return user_data;
}

int PWC_COMMON_free_user_data(ENTITY_ID id)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    // An entity without user data counts as done, so terminating one whose Init failed, or doing
    // it twice, is no error.
    if (user_data == nullptr)
        return OK;
    if (user_data->is_root != 0) {
        auto *root = reinterpret_cast<PWC_ROOT_USER_DATA *>(user_data);
        PWC_ROOT_USER_DATA *expected = root;
        // Clears the published pointer if it still names this block, so freeing a superseded root
        // leaves a newer one in place. It comes before the pools are destroyed, so new requests
        // find no root; requests already under way must have ended by then.
        if (root_data.compare_exchange_strong(expected, nullptr))
            root_id = 0;
        destroy_pool(&root->request_pools[PWC_REQUEST_POOL_SET]);
        destroy_pool(&root->request_pools[PWC_REQUEST_POOL_GET]);
        pthread_mutex_destroy(&root->next_request_id_mutex);
        std::free(user_data->tree);
    }
    DM_SetUserData(id, nullptr);
    std::free(user_data);
    return OK;
}

PWC_ENTITY_TREE *PWC_COMMON_get_entity_tree(ENTITY_ID id)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    DM_CHECK(user_data == NULL, nullptr);
    return user_data->tree;
}

// ---------------------------------------------------------------------------------------
// Requests and what the card sends back

int PWC_COMMON_send_packet_and_wait(ENTITY_ID id, const void *message, uint32_t message_size, uint32_t message_type,
                                    void *reply, uint32_t reply_size, uint32_t *status, int pool_index)
{
    // A null buffer is allowed with size 0, for messages without a body. The same holds for the
    // reply below.
    DM_CHECK((message == NULL && message_size != 0), ERROR);
    DM_CHECK((reply == NULL && reply_size != 0), ERROR);
    // Returns with the slot mutex held, and it stays held through the send until the timed wait
    // releases it.
    PWC_REQUEST *request = sPWC_allocate_next_request(pool_index);
    DM_CHECK(request == NULL, ERROR);
    request->response = reply;
    request->response_size = reply_size;
    // Kept so that a reply carrying the right id but another message type can be rejected.
    request->original_message_type = message_type;
    if (sPWC_compose_packet_and_send(id, request->id, message, message_size, message_type, PWC_MSG_PRIORITY_LOW) != OK) {
        // The state is still idle here, so no reply can match the slot after it is given back.
        sPWC_return_request(pool_index, request);
        return ERROR;
    }
    // The state picks the time limit: 3 seconds once the card is ready, 10 seconds in the start
    // and upload states.
    uint32_t state = PWC_COMMON_get_operational_state();
    // From now on the slot can be matched, though the matcher gets in only when the wait below
    // lets go of the mutex.
    request->state = PWC_REQUEST_WAITING;
    struct timespec deadline;
    // The card is another process, which a loaded host may run late: a sped-up engine still
    // gives it a real second.
    DM_PeerDeadlineAfter(state == PWC_OPER_STATE_READY ? READY_DEADLINE_MS : DEADLINE_MS, &deadline);
    int rc = 0;
    // The flag guards against spurious wake-ups. The deadline is an absolute time, so waiting
    // again does not extend the total.
    while (request->replied == 0 && rc == 0)
        rc = pthread_cond_timedwait(&request->condition, &request->mutex, &deadline);
    // Ends matching for this id before the slot goes back; a reply arriving later finds no waiting
    // request.
    request->state = PWC_REQUEST_COMPLETE;
    // Success follows the flag, not rc: a reply stored just as the deadline passes still counts
    // although the wait returned ETIMEDOUT. It is copied out here because the slot may belong to
    // another request once returned.
    bool replied = request->replied != 0;
    if (replied && status != nullptr)
        *status = uint32_t(request->response_status);
    sPWC_return_request(pool_index, request);
    if (replied)
        return OK;
    if (rc == ETIMEDOUT) {
        DM_ErrnoSet(PWC_ERR_TIMEOUT);
        PWC_COMMON_entity_log(id, "\"PWC Response timeout for message %s(0x%02X)\\n\"",
                              sPWC_COMMON_convert_msg_type_text(message_type), message_type);
    } else {
        PWC_COMMON_entity_log(id, "\"pthread_cond_timedwait failed for message %s(0x%02X), error = 0x%x\\n\"",
                              sPWC_COMMON_convert_msg_type_text(message_type), message_type, rc);
    }
    return ERROR;
}

int PWC_COMMON_send_unsolicited_packet(ENTITY_ID id, const void *message, uint32_t message_size, uint32_t message_type,
                                       uint32_t priority)
{
    // Id 0 is outside the range given to requests, so this message ties up no slot and the calling
    // thread does not wait.
    return sPWC_compose_packet_and_send(id, 0, message, message_size, message_type, priority);
}

int PWC_COMMON_begin_receive_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify, uint32_t *message_type)
{
    DM_CHECK(comm_notify == NULL, ERROR);
    COM_FRAME *frame = comm_notify->frame;
    if (frame == nullptr) {
        log_err("PWC_COMMON_begin_receive_handler: Null pointer Link=%u\n", unsigned(comm_notify->link));
        return ERROR;
    }
    const uint8_t *data = COM_FrameData(frame);
    int frame_size = COM_FrameLen(frame);
    bool bad = true;
    // The tests run from the outside in: right link, some data, then enough bytes for a header.
    // Decoding before the last test could read past the end of a short frame.
    if (comm_notify->link != PWC_LINK)
        DM_CHECK_LINE("link != PWC_LINK");
    else if (data == nullptr || frame_size <= 0)
        DM_CHECK_LINE("(header == NULL)");
    else if (frame_size < PWC_HEADER_SIZE)
        DM_CHECK_LINE("frameSize < sizeof(*header)");
    else
        bad = false;
    if (bad) {
        COM_FrameFree(frame);
        // Cleared along with the free, so later code working on the same notification cannot use
        // or free the frame again.
        comm_notify->frame = nullptr;
        return ERROR;
    }
    PWC_MESSAGE_HEADER header;
    PWC_header_decode(data, &header);
    if (message_type != nullptr)
        *message_type = header.messageType;
    uint32_t present = uint32_t(frame_size - PWC_HEADER_SIZE);
    // Traced before the size check, so a frame with a wrong length still appears in the trace. The
    // number of bytes really present is passed, not the size the header claims.
    if (sPWC_COMMON_log_pwc_message(id, PWC_MSG_CARD_HOST, &header, data + PWC_HEADER_SIZE, present) != OK)
        unexpected("sPWC_COMMON_log_pwc_message", __LINE__);
    // The header may not promise more than arrived: a claimed 100 bytes with 60 present is
    // refused. Extra bytes after the payload are tolerated.
    if (header.size > present) {
        COM_FrameFree(frame);
        comm_notify->frame = nullptr;
        return ERROR;
    }
    return OK;
}

int PWC_COMMON_get_message(const COM_NOTIFY_DATA *comm_notify, PWC_MESSAGE_HEADER *header, const uint8_t **payload)
{
    DM_CHECK(comm_notify == NULL || comm_notify->frame == NULL, ERROR);
    const uint8_t *data = COM_FrameData(comm_notify->frame);
    int frame_size = COM_FrameLen(comm_notify->frame);
    DM_CHECK(data == NULL || frame_size < PWC_HEADER_SIZE, ERROR);
    PWC_header_decode(data, header);
    // The size is tested again because callers copy header->size bytes from the payload on the
    // strength of this function.
    DM_CHECK(header->size > uint32_t(frame_size - PWC_HEADER_SIZE), ERROR);
    if (payload != nullptr)
        *payload = data + PWC_HEADER_SIZE;
    return OK;
}

int PWC_COMMON_response_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm_notify, &header, &payload) != OK, ERROR);
    uint32_t state = PWC_COMMON_get_operational_state();
    // In the initial state 0 no reply is passed on, so a request sent then runs into its deadline.
    // Dropping it returns OK, since the frame itself was sound.
    if (state < PWC_OPER_STATE_KEEP_ALIVE || state > PWC_OPER_STATE_READY) {
        PWC_COMMON_entity_log(id, "\"%s - invalid operational state %d.\\n\"", "PWC_COMMON_response_handler", int(state));
        return OK;
    }
    const char *name = sPWC_COMMON_convert_msg_type_text(header.messageType);
    if (header.isReply == 0) {
        log_err("Unexpected message with isReply=FALSE received from PWC. Message type = %s(0x%02X)\n", name,
                header.messageType);
        return OK;
    }
    PWC_REQUEST *request = sPWC_find_waiting_request(header.requestId);
    if (request != nullptr) {
        // A reply of the wrong type or size is logged but does not wake the sender. The slot stays
        // in the matching state, so a correct reply with the same id is no longer accepted either,
        // and the sender ends with a timeout.
        if (header.messageType != request->original_message_type) {
            log_err("Reply-Message with invalid message type received. Expected: %s(0x%02X), received: %s(0x%02X)\n",
                    sPWC_COMMON_convert_msg_type_text(request->original_message_type), request->original_message_type,
                    name, header.messageType);
        } else if (header.size != request->response_size) {
            log_err("Reply-Message with invalid message size received. Expected: %d, received: %d, message type: "
                    "%s(0x%02X)\n",
                    int(request->response_size), int(header.size), name, header.messageType);
        } else {
            // The sizes are equal at this point, so the copy fits the sender's buffer exactly. For
            // an empty reply that buffer may be null, hence the test.
            if (header.size != 0)
                std::memcpy(request->response, payload, header.size);
            request->response_status = int32_t(header.status);
            // Set after payload and status are in place and under the slot mutex, so the woken
            // sender sees all three.
            request->replied = 1;
            pthread_cond_signal(&request->condition);
        }
        pthread_mutex_unlock(&request->mutex);
        return OK;
    }
    // No one waits for this reply, yet the card reports that it carried out a set request. The
    // sender has most likely timed out and treated the change as failed, so card and host may now
    // disagree.
    if (header.status == PWC_STATUS_OK && sPWC_COMMON_is_set_msg_type(header.messageType) == 1) {
        PWC_CONF_MISMATCH_alarm(1);
        DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s:%d - %s Raise\n", log_source_name(__FILE__), __LINE__, __func__);
    } else {
        PWC_COMMON_entity_log(id, "\"Unexpected message received. Message type %s(0x%02X)\\n\"", name, header.messageType);
    }
    return OK;
}

int PWC_COMMON_end_receive_handler(ENTITY_ID, COM_NOTIFY_DATA *comm_notify)
{
    DM_CHECK(comm_notify == NULL, ERROR);
    COM_FrameFree(comm_notify->frame);
    comm_notify->frame = nullptr;
    return OK;
}

int PWC_COMMON_analyze_set_reply_status(ENTITY_ID id, int instance, uint32_t status, uint32_t message_type)
{
    return analyze_reply_status(id, instance, status, message_type, true);
}

int PWC_COMMON_analyze_get_reply_status(ENTITY_ID id, int instance, uint32_t status, uint32_t message_type)
{
    return analyze_reply_status(id, instance, status, message_type, false);
}

// ---------------------------------------------------------------------------------------
// The entity mutex

int PWC_COMMON_entity_mutex_lock(PWC_COMMON_USER_DATA *user_data, const char *function, int line)
{
    DM_CHECK(user_data == NULL, ERROR);
    // Keeps the string formats below from receiving a null pointer.
    if (function == nullptr)
        function = "";
    int rc = pthread_mutex_lock(user_data->entity_mutex);
    if (rc == 0) {
        // Recorded once the mutex is held, so a refused attempt does not overwrite the name of the
        // real holder.
        std::lock_guard<std::mutex> g(last_locker_m);
        std::snprintf(user_data->last_locking_function, LOCKER_NAME_LEN + 1, "%s", function);
        *user_data->last_locking_line = line;
        return OK;
    }
    // On a refusal the caller does not gain the lock and must not go on to unlock it: with EDEADLK
    // the mutex is its own from an outer call, which would lose its protection.
    if (rc == EBUSY || rc == EDEADLK) {
        std::string last;
        int last_line = 0;
        last_locker(&last, &last_line);
        log_err("PWC Entity mutex locking failed: already locked. Current calling function %s(), line %d, last calling "
                "function %s(), line %d\n",
                function, line, last.c_str(), last_line);
    } else {
        log_err("PWC Entity mutex locking failed, err=%d:\n calling function %s(), line %d", rc, function, line);
    }
    return ERROR;
}

int PWC_COMMON_entity_mutex_unlock(PWC_COMMON_USER_DATA *user_data, const char *function, int line)
{
    DM_CHECK(user_data == NULL, ERROR);
    if (function == nullptr)
        function = "";
    int rc = pthread_mutex_unlock(user_data->entity_mutex);
    // The recorded name and line are not cleared, so afterwards they tell who locked last, not
    // that the mutex is still held.
    if (rc == 0)
        return OK;
    if (rc == EPERM) {
        std::string last;
        int last_line = 0;
        last_locker(&last, &last_line);
        log_err("PWC Entity mutex unlocking failed: the thread does not own the mutex. Current calling function %s(), "
                "line %d, last calling function %s(), line %d\n",
                function, line, last.c_str(), last_line);
    } else {
        log_err("PWC Entity mutex unlocking failed, err=%d:\n calling function %s(), line %d", rc, function, line);
    }
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Printing and MAC addresses

void PWC_COMMON_count_down(uint32_t *field)
{
    uint32_t left = PWC_COMMON_load(*field);
    // A failed exchange reloads left with the current value and tries again. If the field was 5
    // and a client stores 30 in between, the exchange fails, left becomes 30 and 29 is stored. The
    // weak form may also fail without cause, which the loop absorbs.
    while (left != 0 && !__atomic_compare_exchange_n(field, &left, left - 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

int PWC_COMMON_print_table_header_separator(int columns, const int *widths)
{
    DM_CHECK(widths == NULL, ERROR);
    std::string line;
    for (int i = 0; i < columns; i++) {
        if (i > 0)
            line += '|';
        // Widths 3 and 2 give "___|__". A negative width adds nothing, as its conversion to size_t
        // would ask for a huge string.
        line.append(size_t(widths[i] > 0 ? widths[i] : 0), '_');
    }
    DM_CHECK(line.size() > 499, ERROR);
    return CMD_PrintFormatArray(columns, line.c_str(), '|', 1, widths);
}

PWC_COMMON_USER_DATA *PWC_COMMON_print_user_data(ENTITY_ID id)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    if (user_data == nullptr) {
        CMD_printf("User Data is NULL.\n");
        return nullptr;
    }
    CMD_printf("==== Common User Data for Entity ID %d: ==== \n", int(id));
    // Tries the lock instead of waiting, so the command cannot hang on a busy entity. The answer
    // is a snapshot, and it also reads LOCKED when the calling thread itself is the holder.
    int rc = pthread_mutex_trylock(user_data->entity_mutex);
    if (rc == 0) {
        pthread_mutex_unlock(user_data->entity_mutex);
        CMD_printf("entity_mutex          : UNLOCKED\n");
    } else if (rc == EBUSY) {
        CMD_printf("entity_mutex          : LOCKED\n");
    } else {
        log_err("PWC Entity mutex locking failed. Mutex state = %d\n", rc);
        CMD_printf("entity_mutex          : ERROR\n");
    }
    std::string last;
    int last_line = 0;
    last_locker(&last, &last_line);
    CMD_printf("last_locking_function : %s\n", last.c_str());
    CMD_printf("last_locking_line     : %d\n", last_line);
    CMD_printf("sapId                 : %d\n", int(user_data->sapId));
    CMD_printf("is_root               : %d\n", int(user_data->is_root));
    CMD_printf("compute_ticks         : %d\n", int(user_data->compute_ticks));
    // Shows the low 32 bits of the function address, enough to tell a set hook from an unset one
    // in normal use.
    CMD_printf("send_config_to_card   : 0x%X\n",
               unsigned(reinterpret_cast<uintptr_t>(user_data->send_config_to_card) & 0xFFFFFFFFu));
    const PWC_ENTITY_TREE *tree = user_data->tree;
    if (tree == nullptr) {
        CMD_printf("tree                  : NULL\n");
    } else {
        CMD_printf("tree->pwc_id          : %d\n", int(tree->pwc_id));
        CMD_printf("tree->tdm_ports_id    : %d\n", int(tree->tdm_ports_id));
        CMD_printf("tree->ds0_bundles_id  : %d\n", int(tree->ds0_bundles_id));
        CMD_printf("tree->tunnels_id      : %d\n", int(tree->tunnels_id));
        CMD_printf("tree->tunnel_groups_id: %d\n", int(tree->tunnel_groups_id));
        CMD_printf("tree->pw_profiles_id  : %d\n", int(tree->pw_profiles_id));
        CMD_printf("tree->pws_id          : %d\n", int(tree->pws_id));
        CMD_printf("tree->eth_port_id     : %d\n", int(tree->eth_port_id));
        CMD_printf("tree->soam_id         : %d\n", int(tree->soam_id));
        CMD_printf("tree->clock-1588      : %d\n", int(tree->clock_1588_id));
    }
    CMD_printf("==== End of Common User Data for Entity ID %d ==== \n", int(id));
    return user_data;
}

int PWC_COMMON_parse_mac_addr(const char *text, uint8_t mac[6])
{
    DM_CHECK(text == NULL || mac == NULL, ERROR);
    struct ether_addr a;
    // The reentrant form fills a local structure, so threads do not share a static result and mac
    // stays unchanged when the text is malformed.
    if (ether_aton_r(text, &a) == nullptr)
        return ERROR;
    std::memcpy(mac, a.ether_addr_octet, 6);
    return OK;
}

int PWC_COMMON_mac_addr_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    DM_CHECK(text == NULL || value == NULL, ERROR);
    auto *mac = static_cast<uint8_t *>(value);
    // One function serves both directions: anything but TO_INT formats the six bytes as text,
    // which takes 18 characters with the terminating zero.
    if (dir != TO_INT) {
        if (len <= 0)
            return ERROR;
        std::snprintf(text, size_t(len), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        return OK;
    }
    if (PWC_COMMON_parse_mac_addr(text, mac) != OK)
        return ERROR;
    // Success in this direction is the number of bytes stored in value, not OK, so callers have to
    // compare against ERROR.
    return 6;
}
