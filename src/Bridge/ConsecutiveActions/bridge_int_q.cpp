// The consecutive-action queue "/int-q" and the bridge's three urgent threads: the queue's
// single reader, which runs every message through the rules one at a time; the event loop
// of the switch client that receives the daemons' alarms; and the FPGA interrupt decoder,
// which turns radio, far-end and multi-radio events into messages.
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Bridge/Bridge.h"

#include "Framer/Framer.h"
#include "MRMC/MRMC.h"
#include "Radio/Radio.h"
#include "Sync/Sync.h"
#include "engine/engine.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_framer.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>

namespace {

const char *const BRIDGE = "bridge";
// The queue is opened without O_NONBLOCK, so once ten messages wait, the next sender blocks in
// mq_send until the reader takes one.
constexpr long INT_Q_DEPTH = 10;
constexpr uint32_t FPGA_EVENT_MISC = 1;
constexpr uint32_t DEBUG_INTERRUPT = 0x80000;
constexpr int FAILURE_PAUSE_MS = 1000;

// Independent bits: one vector can carry several events, and decode_vector tests each on its own.
// A vector of 0x05, for instance, is handled as LOF and then as a remote change.
enum : uint32_t {
    VECTOR_LOF = 0x01,
    VECTOR_ACM_DEG = 0x02,
    VECTOR_REMOTE = 0x04,
    VECTOR_ACM_PROFILE = 0x08,
    VECTOR_MULTI_RADIO = 0x80,
    VECTOR_SSM = 0x100,
};

// Zero means the queue is not open yet, and BRIDGE_send_int_msg refuses to post while it stands.
// Atomic because posting threads read it without a lock.
std::atomic<mqd_t> int_q{mqd_t(0)};
// The event loop's thread (detached) while it runs on int_azg: the handle goes only after
// the loop has ended.
pthread_t azg_thread;
std::mutex azg_mutex;
std::condition_variable azg_ended;
// Guarded by azg_mutex: set when the thread is created, cleared by the thread itself as its last
// act.
bool azg_thread_running = false;

int unexpected(const char *call, int line) { return bridge_unexpected(call, line); }

// A failed post is reported under the caller's text and line, then dropped; the caller goes on
// with its remaining events.
void post(uint32_t action, uint32_t source, uint8_t cause, uint32_t extra, const char *call, int line)
{
    if (BRIDGE_send_int_msg(action, source, cause, extra) != OK)
        unexpected(call, line);
}

// A raise or clear of a local cause from its status byte. An unreadable byte stands at 0:
// the event still posts, as a clear, so that a clear the interrupt announced is not lost.
void post_local(int (*read)(uint8_t *), const char *read_call, const char *what, uint8_t cause, bool lof_latch)
{
    ENTITY_ID id = BRIDGE_get_id();
    uint8_t status = 0;
    if (read(&status) != OK) {
        unexpected(read_call, __LINE__);
        status = 0;
    }
    DM_LogMsg(id, 0, "%s: Interrupt - %s (0x%x) %s\n", BRIDGE, what, unsigned(status),
              status != 0 ? "raised" : "cleared");
    // Only zero or non-zero matters here: a status of 0x04 posts a raise of the given cause, and
    // the byte itself travels no further than the log.
    post(status != 0 ? CONSECUTIVE_RAISE : CONSECUTIVE_CLEAR, LOCAL_IDU, cause, 0,
         "BRIDGE_send_int_msg(raise or clear, LOCAL_IDU, cause, 0)", __LINE__);
    if (lof_latch && status != 0)
        FRAMER_set_LOF_latch();
}

// Runs on the interrupt thread, before the vector is acknowledged. Each set bit leads to a queue
// message, except the ACM profile bit, which calls MRMC directly.
void decode_vector(uint32_t vector)
{
    ENTITY_ID id = BRIDGE_get_id();
    DM_LogMsg(id, DEBUG_INTERRUPT, "%s: Interrupt - EventVector - 0x%x\n", BRIDGE, vector);
    if ((vector & VECTOR_SSM) != 0) {
        DM_LogMsg(id, 0, "%s: Interrupt - Got SSM interrupt\n", BRIDGE);
        post(CONSECUTIVE_SSM, LOCAL_IDU, 0, 0, "BRIDGE_send_int_msg(CONSECUTIVE_SSM, LOCAL_IDU, 0, 0)", __LINE__);
    }
    if ((vector & VECTOR_LOF) != 0)
        post_local(HW_API_FRAMER_get_LOF_status, "HW_API_FRAMER_get_LOF_status(&status)", "LOF", LCL2RMT_RADIO_LOF,
                   true);
    if ((vector & VECTOR_ACM_DEG) != 0)
        post_local(HW_API_FRAMER_get_ACM_status, "HW_API_FRAMER_get_ACM_status(&status)", "ACM DEG",
                   LCL2RMT_ACM_THRESHOLD, false);
    if ((vector & VECTOR_ACM_PROFILE) != 0) {
        DM_LogMsg(id, 0, "%s: Interrupt - ACM PROFILE (0x%x)\n", BRIDGE, vector);
        if (MRMC_send_new_qam_to_odu() != OK)
            unexpected("MRMC_send_new_qam_to_odu()", __LINE__);
    }
    if ((vector & VECTOR_REMOTE) != 0) {
        // Held from the read of the previous byte to the store of the new one, so that no other
        // holder of this lock changes the byte in between and the difference stays true.
        std::lock_guard<std::mutex> g(bridge_remote_cause_lock());
        uint8_t previous = BRIDGE_get_status_byte(REMOTE_IDU), now = 0;
        // An unreadable cause counts as 0, so every remote bit that stood before is cleared: a
        // previous 0x05 gives gone = 0x05 and no raise.
        if (HW_API_COMMON_get_rmt_cause(&now) != OK) {
            unexpected("HW_API_COMMON_get_rmt_cause(&now)", __LINE__);
            now = 0;
        }
        {
            // Bits that were set and no longer are. With previous 0x06 and now 0x03, gone is 0x04;
            // the clear of 0x04 is queued first, then a raise of 0x03.
            uint8_t gone = uint8_t(previous & ~now);
            if (gone != 0) {
                DM_LogMsg(id, 0, "%s: Interrupt - Remote (0x%x) cleared (0x%x)\n", BRIDGE, unsigned(now),
                          unsigned(gone));
                post(CONSECUTIVE_CLEAR, REMOTE_IDU, gone, 0, "BRIDGE_send_int_msg(CONSECUTIVE_CLEAR, REMOTE_IDU, bits, 0)",
                     __LINE__);
            }
            // The whole current byte is raised, not just its new bits, so a cause that still
            // stands is raised again at each remote event.
            if (now != 0) {
                DM_LogMsg(id, 0, "%s: Interrupt - Remote (0x%x) raised (0x%x)\n", BRIDGE, unsigned(now),
                          unsigned(now));
                post(CONSECUTIVE_RAISE, REMOTE_IDU, now, 0, "BRIDGE_send_int_msg(CONSECUTIVE_RAISE, REMOTE_IDU, bits, 0)",
                     __LINE__);
            }
            // Becomes the previous byte of the next remote event, which is why it is stored even
            // when nothing changed or the read failed.
            BRIDGE_set_status_byte(REMOTE_IDU, now);
        }
    }
    if ((vector & VECTOR_MULTI_RADIO) != 0)
        post_local(HW_API_MULTI_RADIO_get_multi_radio_fault_status,
                   "HW_API_MULTI_RADIO_get_multi_radio_fault_status(&status)", "Multi Radio",
                   LCL2RMT_MULTI_RADIO_FAULT, false);
}

void *interrupt_thread(void *)
{
    FPGA_DEVICE *common = FPGA_DEV_ID_COMMON;
    if (fpgaEventEnable(common, 0, FPGA_EVENT_MISC, 1) != OK)
        unexpected("fpgaEventEnable(FPGA_DEV_ID_COMMON, 0, FPGA_EVENT_MISC, TRUE)", __LINE__);
    for (;;) {
        uint32_t vector = 0;
        if (fpgaEventWait(common, 0, FPGA_EVENT_MISC, &vector) != OK) {
            // A failed wait has no vector: nothing is decoded, and the next wait follows a pause.
            unexpected("fpgaEventWait(FPGA_DEV_ID_COMMON, 0, FPGA_EVENT_MISC, &vector)", __LINE__);
            DM_Delay(FAILURE_PAUSE_MS);
            continue;
        }
        decode_vector(vector);
        // Acknowledged only after decoding, and with exactly the bits that were decoded. An empty
        // vector has nothing to acknowledge.
        if (vector != 0 && fpgaEventAck(common, 0, FPGA_EVENT_MISC, vector) != OK)
            unexpected("fpgaEventAck(FPGA_DEV_ID_COMMON, 0, FPGA_EVENT_MISC, vector)", __LINE__);
    }
    return nullptr;
}

void *int_azg_thread(void *arg)
{
    smi_lib_run(static_cast<smi_api_client *>(arg));
    std::lock_guard<std::mutex> g(azg_mutex);
    azg_thread_running = false;
    azg_ended.notify_all();
    return nullptr;
}

void *interrupt_q_thread(void *arg)
{
    mqd_t q = mqd_t(reinterpret_cast<intptr_t>(arg));
    ENTITY_ID id = BRIDGE_get_id();
    // Read once, when the thread starts. With the radio disabled the loop still takes messages off
    // the queue and drops them, so that senders do not block on a full queue.
    int radio_enabled = RADIO_is_enabled();
    for (;;) {
        uint8_t msg[BRIDGE_INT_MSG_SIZE];
        ssize_t n = mq_receive(q, reinterpret_cast<char *>(msg), sizeof msg, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // One bad receive must not end every consecutive action of the unit.
            log_err("Interrupt thread : %s", std::strerror(errno));
            DM_Delay(FAILURE_PAUSE_MS);
            continue;
        }
        if (n != BRIDGE_INT_MSG_SIZE || radio_enabled == 0)
            continue;
        // The offsets must match those BRIDGE_send_int_msg writes: action at 0, source at 4, cause
        // at 8, extra at 12.
        BRIDGE_consecutive_actions_handler(id, be_get32(msg), be_get32(msg + 4), msg[8], be_get32(msg + 12));
    }
    return nullptr;
}

}  // namespace

int BRIDGE_init_interrupt_q_and_threads()
{
    std::string name = unit_mq_name("/int-q");
    mq_attr attr{};
    attr.mq_maxmsg = INT_Q_DEPTH;
    attr.mq_msgsize = BRIDGE_INT_MSG_SIZE;
    // Only this process posts: no other local user may mute the ports.
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    // O_EXCL fails when the name already exists, for example left by an earlier run. The old queue
    // is unlinked and creation tried once more, so the queue in use has the depth, message size
    // and mode set here.
    if (q == mqd_t(-1)) {
        mq_unlink(name.c_str());
        q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    }
    if (q == mqd_t(-1)) {
        log_err("Interrupt queue fail: %s", std::strerror(errno));
        return ERROR;
    }
    // Published before the interrupt thread starts, since that thread's posts would be refused
    // while the handle is 0.
    int_q = q;
    pthread_t thread;
    if (DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, interrupt_q_thread, reinterpret_cast<void *>(intptr_t(q))) !=
        OK)
        return unexpected("DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, BRIDGE_interrupt_q_thread, int_q)",
                          __LINE__);
    if (int_azg != nullptr) {
        // Held over both the creation and the flag. A loop that ends at once must wait here before
        // clearing the flag; otherwise the late "true" would overwrite its "false" and
        // bridge_stop_event_loop would never return.
        std::lock_guard<std::mutex> g(azg_mutex);
        if (DM_CreateThread(&azg_thread, URGENT_THREAD_PRIORITY, int_azg_thread, int_azg) != OK)
            return unexpected("DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, BRIDGE_int_azg_thread, int_azg)",
                              __LINE__);
        azg_thread_running = true;
    }
    if (DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, interrupt_thread, nullptr) != OK)
        return unexpected("DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, BRIDGE_interrupt_thread, NULL)", __LINE__);
    return OK;
}

// Repeats the break every 100 ms until the thread reports its end, so one that comes too early to
// take effect is not the last. The wait releases the mutex, which the ending thread needs. Returns
// at once if no loop runs.
void bridge_stop_event_loop()
{
    std::unique_lock<std::mutex> g(azg_mutex);
    while (azg_thread_running) {
        smi_lib_break(int_azg);
        azg_ended.wait_for(g, std::chrono::milliseconds(100));
    }
}

int BRIDGE_send_int_msg(uint32_t action, uint32_t source, uint8_t cause, uint32_t extra)
{
    mqd_t q = int_q.load();
    if (q == mqd_t(0)) {
        DM_CHECK_LINE("int_q == 0");
        return ERROR;
    }
    // Zeroed first, so the unused bytes 9 to 11 go out as 0.
    uint8_t msg[BRIDGE_INT_MSG_SIZE] = {};
    be_put32(msg, action);
    be_put32(msg + 4, source);
    msg[8] = cause;
    be_put32(msg + 12, extra);
    while (mq_send(q, reinterpret_cast<const char *>(msg), sizeof msg, 0) != 0) {
        if (errno == EINTR)
            continue;
        log_err("mq_send failed : %s", std::strerror(errno));
        return ERROR;
    }
    return OK;
}

int BRIDGE_consecutive_actions_handler(ENTITY_ID id, uint32_t action, uint32_t source, uint8_t cause, uint32_t extra)
{
    // Fetched anew for each message, so a changed application counts from the next message on.
    uint32_t application = BRIDGE_consecutive_application();
    switch (action) {
    case CONSECUTIVE_SSM:
        DM_LogMsg(id, 0, "%s: BRIDGE_consecutive_actions_handler calling SSM_IRQ handler, cookie = 0x%2x\n", BRIDGE,
                  extra);
        return SYNC_SSM_IRQ_handler();
    case CONSECUTIVE_RAISE: return BRIDGE_consecutive_raise(id, application, source, cause);
    // Here extra takes the place of the current application, so the clear works on the one the
    // sender named, and the action is replaced by a forced clear.
    case CONSECUTIVE_CLEAR_OLD: return BRIDGE_consecutive_clear(id, CONSECUTIVE_FORCE_CLEAR, extra, source, cause);
    // Any other action value also ends up as a clear, with the action passed on unchanged.
    default: return BRIDGE_consecutive_clear(id, action, application, source, cause);
    }
}
