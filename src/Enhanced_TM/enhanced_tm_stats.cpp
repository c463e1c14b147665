// The traffic manager's statistics (the radio port's transmit counters read at every get,
// the per-service and per-queue counters its collection writes), its flow control (pause
// frames generated per queue from queue-fill thresholds) and the low-latency setting of the
// first queue with its command.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

using namespace etm;

namespace {

// Builds the parameter tables for the counters, flow control and low latency, and supplies the
// hooks behind them. The tables leave as spans through the etm functions near the end. A get of a
// port counter goes to the hardware API, while the service and queue counters carry no hooks. A
// global pause set checks the ports' rule, claims pause_change and then sets each queue by name,
// which comes back through the queue hook on the same thread. The low-latency command stores a
// parameter; ENHANCED_TM_update_first_queue_thresholds turns the setting it is given into queue
// 1's two thresholds.
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }
// The order is fixed by the admin range, which runs from ENABLE to DISABLE: index 0 must stay
// "enable". pause_follows_ports picks its word by the same positions.
const char *const admin_names[] = {"enable", "disable"};

// ---------------------------------------------------------------------------------------
// Port transmit counters

int STATISTICS_PORT_CNT_BYTES_TX_Get(ENTITY_ID, int, int len, void *dst)
{
    uint64_t count = 0;
    // The length is checked before the hardware is read, so a destination shorter than the two
    // words is refused and left untouched.
    if (len < 8 || HW_API_ENHANCED_TM_statistics_port_cnt_bytes_tx_get(&count) != OK) {
        log_err("Enhanced_TM: STATISTICS_PORT_CNT_BYTES_TX_Get failure");
        return ERROR;
    }
    ETM_DEBUG(DEBUG_PM, "PORT COUNTER: BYTES XMIT = %llu\n", static_cast<unsigned long long>(count));
    // Two words in the process's order, the high one first, as the 64-bit viewer reads them.
    const uint32_t words[2] = {uint32_t(count >> 32), uint32_t(count)};
    // A count of 0x100000002 is stored as the words 1 and 2. The copy goes through memcpy because
    // dst comes without a type or a promise of alignment for uint32_t.
    std::memcpy(dst, words, sizeof words);
    return OK;
}

using FrameReader = int (*)(uint32_t *);

// One get hook serves the nine 32-bit frame counters, each instance bound at compile time to its
// hardware reader and its failure text. The text comes as the address of a named pointer because a
// string literal cannot be a template argument.
template <FrameReader read, const char *const *failure>
int frame_counter_get(ENTITY_ID, int index, uint32_t *value)
{
    // The reader writes straight into the caller's value, so on failure there is no local copy to
    // fall back on and only the return code tells that the value is unusable.
    if (read(value) == OK)
        return OK;
    // The text is used as the format and index is its single argument, so a failure text given to
    // the macro must contain exactly one %d.
    log_err(*failure, index);
    return ERROR;
}

// Defines two constants from one short name: the failure text, which needs a name of its own so
// that its address can be taken, and the descriptor. The descriptor has a get hook but no set or
// test hook, and allows the full 32-bit range. For example uc gives uc_failure and uc_desc, and
// port_rows refers to the latter.
#define ETM_FRAME_COUNTER(NAME, READER, FAILURE)                                                   \
    const char *const NAME##_failure = FAILURE;                                                    \
    const DM_INT_DESC NAME##_desc = {nullptr, frame_counter_get<READER, &NAME##_failure>, nullptr, \
                                     0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};

// The middle argument must have the FrameReader signature, filling one uint32_t; a 64-bit reader
// would not compile here, which is why the byte counter has its own hook above.
ETM_FRAME_COUNTER(uc, HW_API_ENHANCED_TM_statistics_port_cnt_uc_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_UC_FRAMES_TX_Get failure for instance=%d\n")
ETM_FRAME_COUNTER(mc, HW_API_ENHANCED_TM_statistics_port_cnt_mc_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_MC_FRAMES_TX_Get failure for instance=%d\n")
ETM_FRAME_COUNTER(bc, HW_API_ENHANCED_TM_statistics_port_cnt_bc_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_BC_FRAMES_TX_Get failure for instance=%d\n")
ETM_FRAME_COUNTER(o64, HW_API_ENHANCED_TM_statistics_port_cnt_64_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_64_OCT_FRAMES_TX_Get failure for instance=%d\n")
ETM_FRAME_COUNTER(o65, HW_API_ENHANCED_TM_statistics_port_cnt_65_127_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_65_127_OCT_FRAMES_TX_Get failure for instance=%d\n")
ETM_FRAME_COUNTER(o128, HW_API_ENHANCED_TM_statistics_port_cnt_128_255_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_128_255_OCT_FRAMES_TX_Get failure for instance=%d")
ETM_FRAME_COUNTER(o256, HW_API_ENHANCED_TM_statistics_port_cnt_256_511_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_256_511_OCT_FRAMES_TX_Get failure for instance=%d")
ETM_FRAME_COUNTER(o512, HW_API_ENHANCED_TM_statistics_port_cnt_512_1023_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_512_1023_OCT_FRAMES_TX_Get failure for instance=%d")
ETM_FRAME_COUNTER(o1024, HW_API_ENHANCED_TM_statistics_port_cnt_1024_mtu_oct_frames_tx_get,
                  "Enhanced_TM: STATISTICS_PORT_CNT_1024_MTU_OCT_FRAMES_TX_Get failure for instance=%d\n")

const DM_BUFFER_DESC bytes_tx_desc = {8, nullptr, STATISTICS_PORT_CNT_BYTES_TX_Get, nullptr, nullptr, 0, nullptr};

// Shared by hook-read and stored counters: the flags and the descriptor decide which one a row is.
// The viewer is attached here because the parameter itself is a plain 8-byte buffer, whose two
// words mean one number only to GLOBAL_int64_viewer.
ParamRow counter64(const char *name, const char *info, uint32_t flags, const DM_BUFFER_DESC *desc, int instances,
                   const char *label)
{
    return {MK_Viewer(MK_Buffer(name, info, flags, RO_LVL, desc, instances), GLOBAL_int64_viewer), label};
}

// Each row carries PARAM_GETBYHOOK and a descriptor with a get hook; the two belong together,
// since the value comes from the hardware and not from a collection that stores it. The rows are
// read-only and describe the port as a whole, so the byte counter has one instance.
const ParamRow port_rows[] = {
    counter64("stats-port-counter-bytes-tx", "The number of bytes transmitted via the port", PARAM_GETBYHOOK,
              &bytes_tx_desc, 1, "STATS_PORT_COUNTER_BYTES_TX"),
    {MK_Int("stats-port-counter-ucast-frames-tx", "The number of unicast frames transmitted via the port",
            PARAM_GETBYHOOK, RO_LVL, &uc_desc),
     "STATS_PORT_COUNTER_UCAST_FRAMES_TX"},
    {MK_Int("stats-port-counter-mcast-frames-tx", "The number of multicast frames transmitted via the port",
            PARAM_GETBYHOOK, RO_LVL, &mc_desc),
     "STATS_PORT_COUNTER_MCAST_FRAMES_TX"},
    {MK_Int("stats-port-counter-bcast-frames-tx", "The number of bcast frames transmitted via the port",
            PARAM_GETBYHOOK, RO_LVL, &bc_desc),
     "STATS_PORT_COUNTER_BCAST_FRAMES_TX"},
    {MK_Int("stats-port-counter-64-oct-frames-tx", "The number of frames of length 64 Octets transmitted via the port",
            PARAM_GETBYHOOK, RO_LVL, &o64_desc),
     "STATS_PORT_COUNTER_64_OCT_FRAMES_TX"},
    {MK_Int("stats-port-counter-65-127-oct-frames-tx",
            "The number of frames of length 65-127 Octets transmitted via the port", PARAM_GETBYHOOK, RO_LVL,
            &o65_desc),
     "STATS_PORT_COUNTER_65_127_OCT_FRAMES_TX"},
    {MK_Int("stats-port-counter-128-255-oct-frames-tx",
            "The number of frames of length 128-255 Octets transmitted via the port", PARAM_GETBYHOOK, RO_LVL,
            &o128_desc),
     "STATS_PORT_COUNTER_128_255_OCT_FRAMES_TX"},
    {MK_Int("stats-port-counter-256-511-oct-frames-tx",
            "The number of frames of length 256-511 Octets transmitted via the port", PARAM_GETBYHOOK, RO_LVL,
            &o256_desc),
     "STATS_PORT_COUNTER_256_511_OCT_FRAMES_TX"},
    {MK_Int("stats-port-counter-512-1023-oct-frames-tx",
            "The number of frames of length 512-1023 Octets transmitted via the port", PARAM_GETBYHOOK, RO_LVL,
            &o512_desc),
     "STATS_PORT_COUNTER_512_1023_OCT_FRAMES_TX"},
    {MK_Int("stats-port-counter-1024-max-oct-frames-tx",
            "The number of frames of length 1024 to max Octets transmitted via the port", PARAM_GETBYHOOK, RO_LVL,
            &o1024_desc),
     "STATS_PORT_COUNTER_1024_MAX_OCT_FRAMES_TX"},
};

// ---------------------------------------------------------------------------------------
// Service and queue counters, written by the traffic manager's counter collection

const DM_BUFFER_DESC counter64_desc = {8, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
// Without hooks, a get has no hardware access of its own and shows what was last written to the
// parameter. The service and queue rows share this one descriptor; they differ in name and
// instance count.
const DM_INT_DESC counter32_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// Instance counts of the tables below. QUEUES also bounds the loop of the global pause set, so the
// number of queue parameters and the number of queues set there stay equal.
constexpr int SERVICES = 256, QUEUES = 8;

// The flags are 0, unlike in the port rows, because counter32_desc has no get hook that
// PARAM_GETBYHOOK could use.
ParamRow counter32(const char *name, const char *info, int instances, const char *label)
{
    return {MK_Int(name, info, 0, RO_LVL, &counter32_desc, instances), label};
}

// Green and yellow have bytes passed, packets passed and packets dropped, while red has only
// dropped bytes and packets. Byte counts are 64-bit buffers and packet counts 32-bit integers, so
// code that writes them must use the matching kind of access.
const ParamRow service_rows[] = {
    counter64("stats-policer-green-bytes-passed", "The number of green bytes passed for a specific service id", 0,
              &counter64_desc, SERVICES, "STATS_POLICER_GREEN_BYTES_PASSED"),
    counter32("stats-policer-green-packets-passed", "The number of green packets passed for a specific service id",
              SERVICES, "STATS_POLICER_GREEN_PACKETS_PASSED"),
    counter32("stats-policer-green-packets-dropped", "The number of green packets dropped for a specific service id",
              SERVICES, "STATS_POLICER_GREEN_PACKETS_DROPPED"),
    counter64("stats-policer-yellow-bytes-passed", "The number of yellow bytes passed for a specific service id", 0,
              &counter64_desc, SERVICES, "STATS_POLICER_YELLOW_BYTES_PASSED"),
    counter32("stats-policer-yellow-packets-passed", "The number of yellow packets passed for a specific service id",
              SERVICES, "STATS_POLICER_YELLOW_PACKETS_PASSED"),
    counter32("stats-policer-yellow-packets-dropped",
              "The number of yellow packets dropped for a specific service id", SERVICES,
              "STATS_POLICER_YELLOW_PACKETS_DROPPED"),
    counter64("stats-policer-red-bytes-dropped", "The number of red bytes dropped for a specific service id", 0,
              &counter64_desc, SERVICES, "STATS_POLICER_RED_BYTES_DROPPED"),
    counter32("stats-policer-red-packets-dropped", "The number of red packets dropped for a specific service id",
              SERVICES, "STATS_POLICER_RED_PACKETS_DROPPED"),
};

const ParamRow queue_rows[] = {
    counter64("stats-queue-green-bytes-passed", "The number of green bytes passed through the queue", 0,
              &counter64_desc, QUEUES, "STATS_QUEUE_GREEN_BYTES_PASSED"),
    counter32("stats-queue-green-packets-passed", "The number of green packets passed by the queue", QUEUES,
              "STATS_QUEUE_GREEN_PACKETS_PASSED"),
    counter32("stats-queue-green-packets-dropped", "The number of green packets dropped by the queue", QUEUES,
              "STATS_QUEUE_GREEN_PACKETS_DROPPED"),
    counter64("stats-queue-yellow-bytes-passed", "The number of yellow bytes passed through the queue", 0,
              &counter64_desc, QUEUES, "STATS_QUEUE_YELLOW_BYTES_PASSED"),
    counter32("stats-queue-yellow-packets-passed", "The number of yellow packets passed by the queue", QUEUES,
              "STATS_QUEUE_YELLOW_PACKETS_PASSED"),
    counter32("stats-queue-yellow-packets-dropped", "The number of yellow packets dropped by the queue", QUEUES,
              "STATS_QUEUE_YELLOW_PACKETS_DROPPED"),
};
// Kept apart from queue_rows and handed out by its own function, so a caller can take the green
// and yellow rows without these.
const ParamRow queue_red_rows[] = {
    counter64("stats-queue-red-bytes-dropped", "The number of red bytes dropped by the queue", 0, &counter64_desc,
              QUEUES, "STATS_QUEUE_RED_BYTES_DROPPED"),
    counter32("stats-queue-red-packets-dropped", "The number of red packets dropped by the queue", QUEUES,
              "STATS_QUEUE_RED_PACKETS_DROPPED"),
};

// ---------------------------------------------------------------------------------------
// Flow control

// The pause-generate admins of the eight queues own bits 0..7 of the flow-control
// register, queue 1 bit 0; the discard of received pause packets has no bit of its own
// there, so pause packets always pass to the radio and only "disable" is taken.
int FLOW_CTRL_DISCARD_PACKETS_TO_RADIO_ADMIN_Set(ENTITY_ID, int, uint32_t admin)
{
    // Disabling asks for what already holds, so it succeeds without a hardware call. DISABLE is
    // also the default in discard_desc.
    if (admin == DISABLE)
        return OK;
    CMD_printf("Discarding pause packets is not available: the bit belongs to queue 1's pause generation\n");
    log_err("Enhanced_TM: FLOW_CTRL_DISCARD_PACKETS_TO_RADIO_ADMIN_Set failure for val=%s", admin_text(admin));
    return ERROR;
}

// The global pause generation and the eight queue sets it makes are one change: while one
// runs, a set of either parameter from another thread is refused, since the engine releases
// every lock around the queue sets' hooks and nothing else would keep two changes from
// interleaving queue by queue. The flag is never held across an engine call.
struct PauseChange {
    // Guards the two fields below for the short time they are read or changed; it is not held
    // during the queue sets. It could not be, because the queue hook locks it again on the same
    // thread and std::mutex is not recursive.
    std::mutex m;
    bool running = false;
    // Has a meaning only while running is true. Release leaves the old id in place, so a reader
    // must test running first.
    std::thread::id owner;
} pause_change;

// Error numbers left with DM_ErrnoSet so that a refusal by rule can be told from a refusal because
// another change runs.
constexpr int ERR_PAUSE_FOLLOWS_PORTS = 4109, ERR_PAUSE_BUSY = 4110;

// Returns false in every case so that callers can return its result directly. Both callers hold
// pause_change.m at this point, so nothing added here may lock it again.
bool pause_change_refused()
{
    CMD_printf("Another change of the pause generation is in progress\n");
    DM_ErrnoSet(ERR_PAUSE_BUSY);
    return false;
}

// A queue's set: true with *inside when the thread's global set makes it; false (refused,
// with its text) while another thread's runs.
bool pause_queue_free(bool *inside)
{
    // Running and owner are read under one lock, so the pair is consistent: a claim by another
    // thread cannot be seen with the previous owner's id.
    std::lock_guard<std::mutex> lock(pause_change.m);
    *inside = pause_change.running && pause_change.owner == std::this_thread::get_id();
    // Three cases: no change runs, so the set goes ahead as a single one; this thread's global set
    // runs, so it goes ahead with *inside true; another thread's runs, and only then is the
    // refusal reached, with its message and error number.
    return !pause_change.running || *inside || pause_change_refused();
}

// The global set takes the change for its thread; false (refused) while another runs.
bool pause_change_claim()
{
    // The test and the claim happen under the same lock; with two separate locks, two threads
    // could both find running false and both start.
    std::lock_guard<std::mutex> lock(pause_change.m);
    // The owner is not compared here, so a second global set started from within the first on the
    // same thread is refused as well.
    if (pause_change.running)
        return pause_change_refused();
    pause_change.running = true;
    pause_change.owner = std::this_thread::get_id();
    return true;
}

// Does not check the owner, so it may be called only by the thread whose claim succeeded, and once
// the last queue set is done. Until it runs, other threads' sets of either parameter are refused.
void pause_change_release()
{
    std::lock_guard<std::mutex> lock(pause_change.m);
    pause_change.running = false;
}

// The bridge decides the pause generation from the Ethernet ports' flow control on every
// change of the traffic manager's admin: a value that its rule would undo is refused rather
// than taken.
bool pause_follows_ports(ENTITY_ID id, uint32_t admin)
{
    // The start value matters little, since rule is used only when the bridge answers OK. Any
    // other answer means there is no rule to follow, and the value is accepted as it is.
    uint32_t rule = DISABLE;
    if (BRIDGE_radio_pause_generation(id, &rule) != OK || admin == rule)
        return true;
    CMD_printf("The pause generation follows the flow control of the Ethernet ports while the Enhanced TM is "
               "enabled: it is %s\n",
               admin_names[rule == ENABLE ? 0 : 1]);
    // The error number is set after the message, just before the return, so that it is the last
    // thing left for the caller to read.
    DM_ErrnoSet(ERR_PAUSE_FOLLOWS_PORTS);
    return false;
}

// The order of the two checks matters: the ports' rule comes first, so a value it refuses never
// claims the change, and the claim comes last, so no early return can leave it taken. Each of the
// two has already set its own message and error number when it fails.
int FLOW_CTRL_PAUSE_GENERATE_GLOBAL_ADMIN_Set(ENTITY_ID id, int, uint32_t admin)
{
    if (!pause_follows_ports(id, admin) || !pause_change_claim())
        return ERROR;
    // The queue parameter is registered at INTERNAL_LVL, while this hook may run on behalf of a
    // less privileged caller. The object stays in force for the queue sets until the function
    // returns.
    Privileged privileged;
    int result = OK;
    // A failing queue does not end the loop: the others are still set, and the result remembers
    // that one failed. There is no return inside, so the release after the loop is reached. If
    // queue 3 alone fails, queues 1, 2 and 4 to 8 have the new value and the caller gets ERROR.
    for (int queue = 1; queue <= QUEUES; queue++)
        if (DM_IntSetByName(id, "flow-ctrl-pause-pkts-generate-queue-admin", queue, admin, DO_DEF) != OK) {
            log_err("FLOW_CTRL_PAUSE_GENERATE_GLOBAL_ADMIN_Set failure for queue#%d, data=%s", queue, admin_text(admin));
            result = ERROR;
        }
    // Must stay behind the last queue set; released earlier, another thread could change a queue
    // in the middle of this pass.
    pause_change_release();
    return result;
}

// Reached in two ways, by a direct set of one queue and from the loop of the global set. The
// hardware is touched only after both guards have passed.
int FLOW_CTRL_PAUSE_GENERATE_QUEUE_ADMIN_Set(ENTITY_ID id, int queue, uint32_t admin)
{
    bool inside = false;
    // Inside a global set the ports' rule is not asked again, because the global hook has checked
    // this same value. Asking for each queue could also split the change if the ports' flow
    // control altered halfway, leaving some queues on the old value.
    if (!pause_queue_free(&inside) || (!inside && !pause_follows_ports(id, admin)))
        return ERROR;
    // Parameter instances count from 1 and the hardware from 0, so queue 1 becomes 0 and queue 8
    // becomes 7. The threshold hooks below convert in the same way.
    if (HW_API_ENHANCED_TM_flow_ctrl_pause_generate_queue_admin_set(queue - 1, int(admin)) != OK) {
        log_err("Enhanced_TM: FLOW_CTRL_PAUSE_GENERATE_QUEUE_ADMIN_Set failure for instance=%d, val=%s", queue,
                admin_text(admin));
        return ERROR;
    }
    return OK;
}

int FLOW_CTRL_XON_QUEUE_THRESHOLD_Set(ENTITY_ID, int queue, uint32_t value)
{
    // The cast to 8 bits loses nothing as long as xon_desc keeps the upper limit at 195; a limit
    // above 255 would wrap, 256 turning into 0.
    if (HW_API_ENHANCED_TM_flow_ctrl_xon_queue_threshold_set(queue - 1, uint8_t(value)) != OK) {
        log_err("Enhanced_TM: FLOW_CTRL_XON_QUEUE_THRESHOLD_Set failure for queue[%d], value=%d", queue, int(value));
        return ERROR;
    }
    return OK;
}

int FLOW_CTRL_XOFF_QUEUE_THRESHOLD_Set(ENTITY_ID, int queue, uint32_t value)
{
    // The upper limit of 255 in xoff_desc is exactly what the 8-bit cast can carry.
    if (HW_API_ENHANCED_TM_flow_ctrl_xoff_queue_threshold_set(queue - 1, uint8_t(value)) != OK) {
        log_err("Enhanced_TM: FLOW_CTRL_XOFF_QUEUE_THRESHOLD_Set failure for queue[%d], value=%d", queue, int(value));
        return ERROR;
    }
    return OK;
}

// In the three numbers after the hooks, the default comes first, then the lowest and the highest
// value. For an admin these are DISABLE, ENABLE, DISABLE, followed by the count of names and the
// names themselves.
const DM_INT_DESC discard_desc = {FLOW_CTRL_DISCARD_PACKETS_TO_RADIO_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE,
                                  DISABLE, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC generate_desc = {FLOW_CTRL_PAUSE_GENERATE_GLOBAL_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE,
                                   DISABLE, 0, 2, admin_names, 0, nullptr};
// Same range as the global admin, so each value that passes there is also within range when the
// loop hands it to a queue.
const DM_INT_DESC generate_queue_desc = {FLOW_CTRL_PAUSE_GENERATE_QUEUE_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE,
                                         DISABLE, 0, 2, admin_names, 0, nullptr};
// The default equals the minimum, 1, and the off threshold starts one higher at 2.
// ENHANCED_TM_update_first_queue_thresholds relies on both minimums for its low-latency pair.
const DM_INT_DESC xon_desc = {FLOW_CTRL_XON_QUEUE_THRESHOLD_Set, nullptr, nullptr, 1, 1, 195, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC xoff_desc = {FLOW_CTRL_XOFF_QUEUE_THRESHOLD_Set, nullptr, nullptr, 2, 2, 255, 0, 0, nullptr, 0,
                               nullptr};
// No set hook: changing the parameter stores the setting and writes no threshold by itself.
const DM_INT_DESC low_latency_desc = {nullptr, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                      nullptr};

// The two generate admins have no PARAM_PERSISTANCE, in keeping with a value that follows the
// ports' flow control, while the discard admin and the thresholds do. Only the thresholds are
// marked MATE_SYNC_PARAM. Rows with QUEUES instances are addressed by queue number from 1.
const ParamRow flow_rows[] = {
    {MK_Int("flow-ctrl-discard-pause-pkts-admin",
            "Flow control discard pause packets admin - disables / enables the capturing of incoming pause packets",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM, INTERNAL_LVL, &discard_desc),
     "FLOW_CTRL_DISCARD_PAUSE_PKTS_ADMIN"},
    {MK_Int("flow-ctrl-pause-pkts-generate-admin",
            "Flow control pause packets generate admin - disables / enables the generation of pause packets",
            PARAM_SKIP_INIT, INTERNAL_LVL, &generate_desc),
     "FLOW_CTRL_PAUSE_PKTS_GENERATE_ADMIN"},
    {MK_Int("flow-ctrl-pause-pkts-generate-queue-admin", "Flow control pause packets generate admin - disables / enables ",
            PARAM_SKIP_INIT, INTERNAL_LVL, &generate_queue_desc, QUEUES),
     "FLOW_CTRL_PAUSE_PKTS_GENERATE_QUEUE_ADMIN"},
    {MK_Int("flow-ctrl-transmission-on-threshold", "Threshold rate for startin transmission",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM, INTERNAL_LVL, &xon_desc, QUEUES),
     "FLOW_CTRL_TRANSMISSION_ON_THRESHOLD"},
    {MK_Int("flow-ctrl-transmission-off-threshold", "Threshold rate for stopping transmission",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM, INTERNAL_LVL, &xoff_desc, QUEUES),
     "FLOW_CTRL_TRANSMISSION_OFF_THRESHOLD"},
};
// A single instance, although it concerns one queue; the command therefore sets instance 1.
const ParamRow low_latency_param_rows[] = {
    {MK_Int("pwe-low-latency-param", "Apply settings for low latency", PARAM_PERSISTANCE, INTERNAL_LVL,
            &low_latency_desc),
     "PWE_LOW_LATENCY_PARAM"},
};

// One threshold of queue 1, and its outcome logged.
int first_queue_threshold(ENTITY_ID id, const char *name, const char *label, const char *which, uint32_t value)
{
    // The set by name runs the threshold's hook, so the hardware and the stored parameter change
    // together and the outcome logged below covers both.
    int rc = DM_IntSetByName(id, name, 1, value, DO_DEF);
    if (rc != OK)
        log_err("Failed to set %s with %d for first queue\n", label, int(value));
    ETM_DEBUG(DEBUG_QUEUES, "Writing %d in first queue %s threshold %s\n", int(value), which,
              rc == OK ? "succeeded" : "failed");
    return rc;
}

// Offered for completion only. The command compares against its own literals, so a new word has to
// be added in both places and to the count passed to CMD_CompleteFromList.
const char *const low_latency_words[] = {"enable", "disable"};

// Returns ERROR so that the command can print the usage and fail in one statement.
int low_latency_usage(const char *name)
{
    CMD_printf("Usage:\n");
    CMD_printf("\t%s {enable|disable}\n\n", name);
    return ERROR;
}

}  // namespace

namespace etm {

// The spans point into the constant tables above without copying, so they stay valid for the life
// of the program.
std::span<const ParamRow> port_statistics_rows() { return port_rows; }
std::span<const ParamRow> service_statistics_rows() { return service_rows; }
std::span<const ParamRow> queue_statistics_rows() { return queue_rows; }
std::span<const ParamRow> queue_red_statistics_rows() { return queue_red_rows; }
std::span<const ParamRow> flow_control_rows() { return flow_rows; }
std::span<const ParamRow> low_latency_rows() { return low_latency_param_rows; }

// Takes one word after the command name and stores it. Help is answered before the word count is
// checked, so asking for help does not end in the usage text.
int ESS_CLI_pwe_low_latency_command(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ESS_CLI_pwe_low_latency_command";
    // A blank typed after the last word arrives as an empty or null word. It is dropped first,
    // because otherwise the count would be one too high for the help and parameter checks below.
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    if (MK_WantsHelp(argc, argv)) {
        // With two words the help was asked in the place of the option, so the choices are shown;
        // in another place nothing more is expected and "<cr>" says so.
        CMD_printf(argc == 2 ? "{enable|disable}\n" : "<cr>\n");
        return OK;
    }
    if (argc < 2) {
        CMD_printf("Invalid number of parameters\n");
        return low_latency_usage(argv[0]);
    }
    uint32_t value = 0;
    // The words must match in full: "en" is refused with the usage, unlike in commands that take
    // prefixes.
    if (std::strcmp(argv[1], "enable") == 0) {
        value = ENABLE;
    } else if (std::strcmp(argv[1], "disable") == 0) {
        value = DISABLE;
    } else {
        CMD_printf("Invalid option: %s\n", argv[1]);
        return low_latency_usage(argv[0]);
    }
    if (DM_IntSetByName(id, "pwe-low-latency-param", 1, value, DO_DEF) != OK) {
        log_err("%s: Failed to set PWE_LOW_LATENCY_PARAM\n", FN);
        return ERROR;
    }
    return OK;
}

int ETM_complete_low_latency(uint32_t, int argc, char **, int *state, char *option)
{
    // Two words mean that the option is the one being typed; at other positions there is nothing
    // to complete.
    return argc == 2 ? CMD_CompleteFromList(state, option, low_latency_words, 2) : ERROR;
}

}  // namespace etm

int ENHANCED_TM_update_first_queue_thresholds(ENTITY_ID id, uint32_t tm_admin, uint32_t low_latency)
{
    static const char *const FN = "ENHANCED_TM_update_first_queue_thresholds";
    ETM_DEBUG(DEBUG_QUEUES, "%s : admin: %d, low latency: %d\n", FN, int(tm_admin), int(low_latency));
    // The pair is written only while the traffic manager is disabled. In other states the call
    // does nothing and still returns OK, so OK does not prove that the thresholds were changed.
    if (tm_admin != DISABLE) {
        ETM_DEBUG(DEBUG_QUEUES, "%s Do not apply the settings: admin: %d, low latency: %d\n", FN, int(tm_admin),
                  int(low_latency));
        return OK;
    }
    // Queue 0 here is the hardware's count; the parameters below address the same queue as
    // instance 1.
    ETM_DEBUG(DEBUG_QUEUES, "%s : Apply settings to the queue 0\n", FN);
    // The thresholds of the "0Mbit" and "0.5Mbit" queue sizes, or the lowest ones.
    bool low = low_latency == ENABLE;
    // 1 and 2 are the lowest values that xon_desc and xoff_desc accept. In both pairs the on
    // threshold lies below the off threshold.
    uint32_t on = low ? 1 : 24, off = low ? 2 : 29;
    // The thresholds are hidden from users while the traffic manager is disabled.
    Privileged privileged;
    int rc_on = first_queue_threshold(id, "flow-ctrl-transmission-on-threshold", "ETM_FLOW_CTRL_XON_QUEUE_THRESHOLD",
                                      "on", on);
    int rc_off = first_queue_threshold(id, "flow-ctrl-transmission-off-threshold",
                                       "ETM_FLOW_CTRL_XOFF_QUEUE_THRESHOLD", "off", off);
    // Both thresholds have been tried by now, even if the first one failed, so after ERROR one of
    // them may hold its new value.
    return rc_on == OK && rc_off == OK ? OK : ERROR;
}
