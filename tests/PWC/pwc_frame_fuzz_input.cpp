/*
 * Turns one byte string into a run of card frames against a started engine, and aborts the process
 * when an invariant breaks. The init function must run first: it starts the engine and finds the
 * entity ids that the input function uses. Each input then marks some request slots as waiting and
 * walks through its frames. A frame goes either straight through the receive handlers on the
 * calling thread or, as a notification, to an entity's engine. Both routes work on the request
 * pools in the shared root user data, so the slots are checked and freed before the input function
 * returns.
 */
#include "PWC/pwc_frame_fuzz_input.h"

#include "PWC/eth_port_pwc.h"
#include "PWC/pwc_test_entity.h"
#include "PWC/pws.h"
#include "PWC/soam.h"
#include "PWC/tdm_ports.h"
#include "PWC/tdm_ports_monitor.h"
#include "PWC/tunnel_groups.h"
#include "comm/comm.h"
#include "engine/vrex.h"

#include "engine/notify.h"  // after vrex.h, whose session type it uses
#include "support/fuzz_root.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An input byte picks an entry modulo the table's length: 200 % 11 gives index 2. Adding or
// reordering entries, here or in the reply sizes, changes what the kept inputs exercise.
const uint32_t request_types[] = {PWC_MSG_TYPE_GET_CARD_STATUS,        PWC_MSG_TYPE_SET_CARD_CONFIG,
                                  PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS, PWC_MSG_TYPE_GET_PW_STATUS,
                                  PWC_MSG_TYPE_CREATE_PW,               PWC_MSG_TYPE_GET_LINK_TRACE_STATUS,
                                  PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP,    PWC_MSG_TYPE_GET_LOOPBACK_STATUS,
                                  PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS,
                                  PWC_MSG_TYPE_KEEP_ALIVE,              0xFFFFFFFFu};
const uint32_t reply_sizes[] = {0, 1, 4, 8, 10, 16, 20, 21, 32, 56, 68, 94, 197, 404};

struct Slot {
    int pool, index;
};
// The order here fixes the bit in the waiting byte and the request id, index + 1. The number of
// slots also fixes where the frames start, at byte 2 + 2 * 6 = 14.
const Slot slots[] = {{PWC_REQUEST_POOL_SET, 0}, {PWC_REQUEST_POOL_GET, 0}, {PWC_REQUEST_POOL_GET, 1},
                      {PWC_REQUEST_POOL_GET, 2}, {PWC_REQUEST_POOL_GET, 3}, {PWC_REQUEST_POOL_GET, 4}};
constexpr size_t SLOTS = sizeof slots / sizeof slots[0];

PWC_REQUEST *slot_of(const Slot &s)
{
    PWC_ROOT_USER_DATA *root = sPWC_COMMON_root_user_data();
    return &root->request_pools[s.pool].requests[s.index];
}

// Sets a slot as a caller leaves it while it waits.
void wait_in(const Slot &s, uint32_t id, uint32_t type, std::vector<uint8_t> *reply)
{
    PWC_REQUEST_POOL *pool = &sPWC_COMMON_root_user_data()->request_pools[s.pool];
    PWC_REQUEST *r = slot_of(s);
    // The pool's mutex is taken before the request's, here and in free_slot; keep that order in
    // both, since opposite orders could deadlock.
    pthread_mutex_lock(&pool->mutex);
    pthread_mutex_lock(&r->mutex);
    r->allocated = 1;
    r->id = id;
    r->state = PWC_REQUEST_WAITING;
    r->replied = 0;
    // The slot keeps a raw pointer into the caller's vector, so the vector must neither grow nor
    // go away until free_slot clears the pointer. A zero-sized reply is given as null.
    r->response = reply->empty() ? nullptr : reply->data();
    r->response_size = uint32_t(reply->size());
    r->original_message_type = type;
    pthread_mutex_unlock(&r->mutex);
    pthread_mutex_unlock(&pool->mutex);
}

void free_slot(const Slot &s)
{
    PWC_REQUEST_POOL *pool = &sPWC_COMMON_root_user_data()->request_pools[s.pool];
    PWC_REQUEST *r = slot_of(s);
    pthread_mutex_lock(&pool->mutex);
    pthread_mutex_lock(&r->mutex);
    r->allocated = 0;
    r->state = PWC_REQUEST_IDLE;
    r->replied = 0;
    r->response = nullptr;
    pthread_mutex_unlock(&r->mutex);
    pthread_mutex_unlock(&pool->mutex);
}

// Zero until the init function looks them up by path; only read after that.
ENTITY_ID tdm_ports = 0, eth_port = 0, soam = 0, pws = 0, tunnel_groups = 0;

// A frame as the link delivers it to a card entity: a notification handled on the entity's
// engine, with the entity's own report handlers.
void deliver(ENTITY_ID to, COM_NOTIFY_DATA notify)
{
    DM_NotifyMsg *msg = nullptr;
    {
        DM_LOCK_SCOPE();
        msg = sDM_CreateNotifyMsg(nullptr, 0, NOTIFY_COMM, int(sizeof(COM_NOTIFY_DATA)));
        if (msg == nullptr)
            std::abort();
        msg->cookie = COM_DATA_IND;
        std::memcpy(msg->data, &notify, sizeof notify);
        if (sDM_SendNotify(to, msg) != OK)
            std::abort();
    }
    // Waiting here makes delivery synchronous, so the settings made for one frame are not
    // overwritten by the next while it is still being handled.
    if (sDM_NotifyDrain({to}, 10000) != OK)
        std::abort();
}

}  // namespace

void pwc_frame_fuzz_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_unit_root();
    if (DM_Init(pwc_test_build, PWC_TEST_PROBE_SAP | PWC_TEST_NO_LINK | PWC_TEST_REAL_ENTITY) != 0 || pwc_test_id() == 0 ||
        sPWC_COMMON_root_user_data() == nullptr)
        std::abort();
    if (DM_EntityFind(TDM_PORTS_PATH, &tdm_ports) != OK || DM_EntityFind(ETH_PORT_PWC_PATH, &eth_port) != OK ||
        DM_EntityFind(SOAM_PATH, &soam) != OK || DM_EntityFind(PWS_PATH, &pws) != OK ||
        DM_EntityFind(TUNNEL_GROUPS_PATH, &tunnel_groups) != OK)
        std::abort();
    DM_SetPrivilege(4);
}

void pwc_frame_fuzz_input(const uint8_t *data, size_t size)
{
    // The slot setup below reads all 14 leading bytes without further checks.
    if (size < 2 + 2 * SLOTS)
        return;
    DM_IntSetByName(pwc_test_id(), "host-card-comm-status", 0, data[0] % 6, DO_MEM);
    uint8_t waiting = data[1];
    std::vector<uint8_t> replies[SLOTS];
    uint32_t types[SLOTS] = {};
    for (size_t k = 0; k < SLOTS; k++) {
        types[k] = request_types[data[2 + 2 * k] % (sizeof request_types / sizeof request_types[0])];
        // Sized once, before wait_in takes the buffer's address. Slot 3, for example, takes its
        // type from byte 8 and its size from byte 9.
        replies[k].assign(reply_sizes[data[3 + 2 * k] % (sizeof reply_sizes / sizeof reply_sizes[0])], 0);
        if (waiting & (1u << k))
            wait_in(slots[k], uint32_t(k + 1), types[k], &replies[k]);
    }
    size_t at = 2 + 2 * SLOTS;
    // One or two bytes left at the end cannot hold a frame's head and are ignored.
    while (at + 3 <= size) {
        uint8_t flags = data[at];
        size_t len = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        // A length beyond the input is cut to what is left, so the last frame may be shorter than
        // it claims and the position never passes the end.
        if (len > size - at)
            len = size - at;
        ENTITY_ID to = (flags & 1) ? pwc_test_child_id() : pwc_test_id();
        COM_NOTIFY_DATA notify = {nullptr, (flags & 2) ? PWC_LINK - 1 : PWC_LINK};
        if ((flags & 4) == 0) {
            // The extra byte keeps the requested size above zero for an empty frame.
            notify.frame = COM_FrameCreate(int(len) + 1);
            if (notify.frame == nullptr || (len > 0 && COM_FrameAdd(notify.frame, data + at, int(len)) != 0))
                std::abort();
        }
        // Moved on before the branches below, which leave the iteration early.
        at += len;
        if ((flags & 8) != 0) {
            // To a card entity's own Notify: the pwc entity, the TDM ports (a port enabled, the
            // 15-minute report awaited, as the flags say), the traffic port, or the service OAM,
            // the pseudowires (a pseudowire enabled and their 15-minute report awaited, as the
            // flags say) or the tunnel groups; those two on the card's link.
            ENTITY_ID fourth = (flags & 0x40) ? pws : (flags & 2) ? tunnel_groups : soam;
            const ENTITY_ID entities[] = {pwc_test_id(), tdm_ports, eth_port, fourth};
            ENTITY_ID entity = entities[(flags >> 4) & 3];
            // Bit 1 has a second meaning for these two, and above it has already chosen the other
            // link, so the link is put back.
            if (entity == pws || entity == tunnel_groups)
                notify.link = PWC_LINK;
            if (entity == pws) {
                // The remainder plus one keeps the row within 1 to NUM_PWS for whatever length the
                // frame has.
                int row = int(len % NUM_PWS + 1);
                DM_IntSetByName(pws, "pw-id", row, (flags & 0x80) ? uint32_t(row) : 0, DO_MEM);
                DM_IntSetByName(pws, "admin", row, (flags & 0x80) ? PWC_PARAM_ENABLE : PWC_PARAM_DISABLE, DO_MEM);
                if (auto *u = static_cast<PWS_USER_DATA *>(DM_GetUserData(pws))) {
                    pthread_mutex_lock(&u->pm_mutex);
                    u->waiting_for_pm = (flags & 2) ? 1 : 0;
                    u->pm_ticks = 2;
                    pthread_mutex_unlock(&u->pm_mutex);
                }
            }
            if (entity == tdm_ports) {
                DM_IntSetByName(tdm_ports, "admin", int(len % NUM_TDM_PORTS + 1), (flags & 0x40) ? 2 : 3, DO_MEM);
                if (auto *u = static_cast<TDM_PORTS_USER_DATA *>(DM_GetUserData(tdm_ports))) {
                    pthread_mutex_lock(&u->pm_mutex);
                    u->waiting_for_pm = (flags & 0x80) ? 1 : 0;
                    pthread_mutex_unlock(&u->pm_mutex);
                }
            }
            // The settings made above stay in place for later frames even when nothing is
            // delivered.
            if (notify.frame == nullptr)
                continue;  // the link delivers no empty notification
            deliver(entity, notify);
            continue;
        }
        uint32_t type = 0;
        if (PWC_COMMON_begin_receive_handler(to, &notify, &type) != 0) {
            if (notify.frame != nullptr)
                std::abort();  // a refused frame is released
            continue;
        }
        PWC_MESSAGE_HEADER header;
        // An accepted frame must parse again and give the same type that the first handler
        // reported.
        if (PWC_COMMON_get_message(&notify, &header, nullptr) != 0 || header.messageType != type)
            std::abort();
        PWC_COMMON_response_handler(to, &notify);
        PWC_COMMON_end_receive_handler(to, &notify);
    }
    for (size_t k = 0; k < SLOTS; k++) {
        if (!(waiting & (1u << k)))
            continue;
        PWC_REQUEST *r = slot_of(slots[k]);
        pthread_mutex_lock(&r->mutex);
        // Only a slot that took a reply is judged: it must be in the matching state with its size
        // unchanged. A slot still waiting is fine.
        bool bad = r->replied != 0 && (r->state != PWC_REQUEST_MATCHING || r->response_size != replies[k].size());
        pthread_mutex_unlock(&r->mutex);
        if (bad)
            std::abort();
        // Called with the request's mutex released, since it locks it again. It must come before
        // the reply buffers are destroyed on return, or the pool would keep dangling pointers into
        // the next input.
        free_slot(slots[k]);
    }
}
