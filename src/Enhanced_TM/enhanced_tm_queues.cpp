// The eight egress queues of the traffic manager in its 4 Mbit buffer (sizes, bases and the
// flow-control thresholds that follow a size) and the scheduler that serves them (quantum,
// priority, weight and credits), with the cut-through class register that follows the
// priorities. A size change is the one setting that quiesces the traffic path: it closes
// the path, moves the bases, programs the size and reopens the path.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "start/global.h"
#include "util/log.h"

#include <iterator>

using namespace etm;

namespace {

const char *const MODULE = "Enhanced_TM";
constexpr int QUEUES = 8;

// The queue sizes by value: name, 512-word units, and the flow-control thresholds.
const char *const size_names[] = {"0Mbit", "0.5Mbit", "1Mbit", "2Mbit", "4Mbit", "0.25Mbit", "3Mbit", "3.5Mbit"};
const uint32_t size_units[] = {0, 32, 64, 128, 256, 16, 192, 224};
const uint32_t on_thresholds[] = {1, 24, 48, 97, 195, 12, 146, 170};
const uint32_t off_thresholds[] = {2, 29, 59, 120, 242, 13, 181, 212};
constexpr uint32_t MEMORY_UNITS = 256;  // the units of "4Mbit"
constexpr int SIZES = int(std::size(size_names));

const char *size_name(uint32_t v) { return v < uint32_t(SIZES) ? size_names[v] : "?"; }

// The credit register holds 16 bits: larger credits program its largest value.
constexpr uint32_t CREDITS_REGISTER_MAX = 0xFFFF;

// ESS cut-through class register and the ESS's procedures debug bit.
constexpr uint32_t GMAC_RX_CUTTRU_COS_VALS_REGISTER = 0x01500098;
constexpr uint32_t ESS_DEBUG_PROCEDURES = 0x1000000;

uint32_t credits_for(uint32_t quantum, uint32_t weight) { return (64u << quantum) * weight * 17; }

// ---------------------------------------------------------------------------------------
// Queue sizes and bases

int QUEUES_QUEUE_SIZE_Test(ENTITY_ID id, int queue, uint32_t value)
{
    if (value >= uint32_t(SIZES))
        return ERROR;
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Test: Check for instance=%d, queueSize=%s / %d \n", queue,
              size_name(value), int(size_units[value]));
    uint32_t total = 0;
    for (int q = 1; q <= QUEUES; q++) {
        if (q == queue)
            continue;
        uint32_t size = 0;
        if (DM_IntGetByName(id, "queues-queue-size-size", q, &size, DO_DEF) != OK || size >= uint32_t(SIZES))
            return MK_LogUnexpected(MODULE, "DM_IntGetByName(ETM_QUEUES_QUEUE_SIZE_SIZE)", __LINE__);
        total += size_units[size];
        ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Test: instance=%d, tmpSize=%s (%d), totalSize = %d\n", q,
                  size_name(size), int(size_units[size]), int(total));
    }
    total += size_units[value];
    if (total > MEMORY_UNITS) {
        ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Test FAILURE: totalSize = %d\n", int(total));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Test SUCCESS: totalSize = %d\n", int(total));
    return OK;
}

// Closes the path for a size change: shaper off, ATL-to-radio path locked, the switch's port
// toward the traffic manager disabled.
int close_path(int queue)
{
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Set: Disabling shaper \n");
    if (HW_API_ENHANCED_TM_shaper_admin_set(DISABLE) != OK) {
        log_err("QUEUES_QUEUE_SIZE_Set() - failure in HW_API_ENHANCED_TM_shaper_admin_set (DISABLE)");
        return ERROR;
    }
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Set: closing atlantics \n");
    if (HW_API_ENHANCED_TM_set_atl2radio(DISABLE) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set atl2radio DISABLE failure for instance=%d", queue);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Set: closing marvel port \n");
    if (HW_API_ENHANCED_TM_set_switch_port_admin(DISABLE) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set Marvel port DISABLE failure for instance=%d", queue);
        return ERROR;
    }
    return OK;
}

// Reopens what close_path closed and gives the shaper its configured admin again. Every
// step is tried, so that a failure of one leaves as little of the path closed as it can.
int reopen_path(ENTITY_ID id, int queue)
{
    int result = OK;
    if (HW_API_ENHANCED_TM_set_atl2radio(ENABLE) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set atl2radio ENABLE failure for instance=%d", queue);
        result = ERROR;
    }
    if (HW_API_ENHANCED_TM_set_switch_port_admin(ENABLE) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set Marvel port ENABLE failure for instance=%d", queue);
        result = ERROR;
    }
    if (DM_SetParamSelf(id, "shaper-global-admin", 1, DO_HOOK) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set Shaper Global Admin cfg failure for instance=%d", queue);
        result = ERROR;
    }
    return result;
}

// The queue's size and admin in the hardware; 0 or -1 (logged).
int write_size(int queue, uint32_t value)
{
    uint32_t units = size_units[value];
    if (HW_API_ENHANCED_TM_queues_queue_size_set(queue - 1, uint8_t(units)) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set failure for instance=%d, size=%s, norm. size=%d", queue,
                size_name(value), int(units));
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_queues_queue_enable_set(queue - 1, units > 0 ? ENABLE : DISABLE) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set failure for queue admin instance=%d, size=%s, norm. size=%d", queue,
                size_name(value), int(units));
        return ERROR;
    }
    return OK;
}

// The queue's two flow-control thresholds for the size; 0 or -1 (logged).
int write_thresholds(ENTITY_ID id, int queue, uint32_t value)
{
    if (DM_IntSetByName(id, "flow-ctrl-transmission-on-threshold", queue, on_thresholds[value], DO_DEF) != OK)
        return MK_LogUnexpected(MODULE, "DM_IntSetByName(ETM_FLOW_CTRL_XON_QUEUE_THRESHOLD)", __LINE__);
    if (DM_IntSetByName(id, "flow-ctrl-transmission-off-threshold", queue, off_thresholds[value], DO_DEF) != OK)
        return MK_LogUnexpected(MODULE, "DM_IntSetByName(ETM_FLOW_CTRL_XOFF_QUEUE_THRESHOLD)", __LINE__);
    return OK;
}

// Moves the bases of queues first..last by delta (each through its own set hook); the
// number of queues moved, all of them when none failed.
int move_bases(ENTITY_ID id, int first, int last, int delta)
{
    int moved = 0;
    for (int j = first; j <= last; j++, moved++) {
        uint32_t base = 0;
        if (DM_IntGetByName(id, "queues-queue-size-base", j, &base, DO_DEF) != OK) {
            MK_LogUnexpected(MODULE, "DM_IntGetByName(ETM_QUEUES_QUEUE_SIZE_BASE)", __LINE__);
            break;
        }
        uint32_t to = uint32_t(int(base) + delta);
        ETM_DEBUG(DEBUG_QUEUES, "\nQUEUES_QUEUE_SIZE_Set: BASES: Q[%d] old base=%d, new base=%d\n", j, int(base),
                  int(to));
        if (DM_IntSetByName(id, "queues-queue-size-base", j, to, DO_DEF) != OK) {
            MK_LogUnexpected(MODULE, "DM_IntSetByName(ETM_QUEUES_QUEUE_SIZE_BASE)", __LINE__);
            break;
        }
    }
    return moved;
}

// The size, the queue's admin, its flow-control thresholds and the bases of the queues after
// it, the path being closed or not. A failing step refuses the set, so what the steps
// before it changed is put back (the hardware size, the thresholds, the bases moved): the
// queue then is what its stored size says.
int program_size(ENTITY_ID id, int queue, uint32_t value)
{
    uint32_t old = 0;
    if (DM_IntGetByName(id, "queues-queue-size-size", queue, &old, DO_MEM) != OK || old >= uint32_t(SIZES))
        return MK_LogUnexpected(MODULE, "DM_IntGetByName(ETM_QUEUES_QUEUE_SIZE_SIZE)", __LINE__);
    int delta = int(size_units[value]) - int(size_units[old]);
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Set: Q#%d: data=%s, newSize=%d, oldSize=%d, delta=%d\n", queue,
              size_name(value), int(size_units[value]), int(size_units[old]), delta);
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_SIZE_Set: Q#%d: data=%s, X_ON thresh=%d, X_OFF thresh=%d\n", queue,
              size_name(value), int(on_thresholds[value]), int(off_thresholds[value]));
    int moved = 0;
    if (write_size(queue, value) == OK && write_thresholds(id, queue, value) == OK &&
        (moved = move_bases(id, queue + 1, QUEUES, delta)) == QUEUES - queue)
        return OK;
    log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set: queue#%d put back to size=%s", queue, size_name(old));
    bool whole = move_bases(id, queue + 1, queue + moved, -delta) == moved;
    whole = write_thresholds(id, queue, old) == OK && whole;
    whole = write_size(queue, old) == OK && whole;
    if (!whole)
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set: queue#%d could not be put back whole", queue);
    return ERROR;
}

int QUEUES_QUEUE_SIZE_Set(ENTITY_ID id, int queue, uint32_t value)
{
    if (value >= uint32_t(SIZES)) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set failure for instance=%d, size=%u", queue, value);
        return ERROR;
    }
    Privileged privileged;
    // Only a running instance's path carries traffic: during Init nothing is quiesced.
    if (GLOBAL_IsEntityReady(id) != 1)
        return program_size(id, queue, value);
    // Whatever fails once the path is being closed, the path is reopened before the refusal.
    if (close_path(queue) != OK || program_size(id, queue, value) != OK) {
        reopen_path(id, queue);
        return ERROR;
    }
    bool reset = HW_API_ENHANCED_TM_hw_sm_set_state(0) == OK && HW_API_ENHANCED_TM_hw_sm_set_state(1) == OK;
    if (!reset) {
        log_err("Enhanced_TM: QUEUES_QUEUE_SIZE_Set State Machines Reset failure for instance=%d", queue);
        HW_API_ENHANCED_TM_hw_sm_set_state(1);
    }
    int reopened = reopen_path(id, queue);
    return reset && reopened == OK ? OK : ERROR;
}

int QUEUES_QUEUE_BASE_Set(ENTITY_ID, int queue, uint32_t base)
{
    ETM_DEBUG(DEBUG_QUEUES, "QUEUES_QUEUE_BASE_Set: setting queue#%d with base=%d\n", queue, int(base));
    if (HW_API_ENHANCED_TM_queues_queue_base_set(queue - 1, uint8_t(base)) != OK) {
        log_err("Enhanced_TM: QUEUES_QUEUE_BASE_Set failure for instance=%d, base=%d", queue, int(base));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Scheduler

int SCHEDULER_CFG_QUANTUM_Set(ENTITY_ID id, int, uint32_t quantum)
{
    Privileged privileged;
    for (int q = 1; q <= QUEUES; q++) {
        uint32_t weight = 0;
        if (DM_IntGetByName(id, "scheduler-cfg-table-weight", q, &weight, DO_DEF) != OK) {
            log_err("Enhanced_TM: SCHEDULER_CFG_QUANTUM_Set: GET failure for ETM_SCHEDULER_CFG_TABLE_WEIGHT value "
                    "instance=%d",
                    q);
            return ERROR;
        }
        uint32_t credits = credits_for(quantum, weight);
        if (DM_IntSetByName(id, "scheduler-cfg-table-credits", q, credits, DO_DEF) != OK) {
            log_err("Enhanced_TM: SCHEDULER_CFG_QUANTUM_Set: SET failure for ETM_SCHEDULER_CFG_TABLE_CREDITS "
                    "instance=%d, value=%d",
                    q, int(credits));
            return ERROR;
        }
        ETM_DEBUG(DEBUG_SCHEDULER, "SCHEDULER_CFG_QUANTUM_Set: instance=%d, data=%d, weight=%d, credits=%d\n\n", q,
                  int(quantum), int(weight), int(credits));
    }
    return OK;
}

int SCHEDULER_CFG_TABLE_PRIORITY_Set(ENTITY_ID, int queue, uint32_t priority)
{
    if (HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(queue - 1, 4 - int(priority)) != OK) {
        log_err("Enhanced_TM: SCHEDULER_CFG_TABLE_PRIORITY_Set failure for instance=%d, val=%d", queue, int(priority));
        return ERROR;
    }
    return OK;
}

int SCHEDULER_CFG_TABLE_WEIGHT_Set(ENTITY_ID id, int queue, uint32_t weight)
{
    Privileged privileged;
    uint32_t quantum = 0;
    if (DM_IntGetByName(id, "scheduler-cfg-quantum", 1, &quantum, DO_DEF) != OK) {
        log_err("Enhanced_TM: SCHEDULER_CFG_TABLE_WEIGHT_Set: GET failure for ETM_SCHEDULER_CFG_QUANTUM value failed");
        return ERROR;
    }
    uint32_t credits = credits_for(quantum, weight);
    if (DM_IntSetByName(id, "scheduler-cfg-table-credits", queue, credits, DO_DEF) != OK) {
        log_err("Enhanced_TM: SCHEDULER_CFG_TABLE_WEIGHT_Set: SET failure for ETM_SCHEDULER_CFG_TABLE_CREDITS "
                "instance=%d, value=%d",
                queue, int(credits));
        return ERROR;
    }
    return OK;
}

// Credits above the register's 16 bits program its largest value; the parameter keeps what
// the quantum and weight give.
int SCHEDULER_CFG_TABLE_CREDITS_Set(ENTITY_ID, int queue, uint32_t credits)
{
    uint32_t programmed = credits > CREDITS_REGISTER_MAX ? CREDITS_REGISTER_MAX : credits;
    if (HW_API_ENHANCED_TM_scheduler_cfg_table_credits_set(queue - 1, uint16_t(programmed)) != OK) {
        log_err("Enhanced_TM: SCHEDULER_CFG_TABLE_CREDITS_Set failure for instance=%d, val=%d", queue, int(credits));
        return ERROR;
    }
    return OK;
}

const char *const quantum_names[] = {"64", "128", "256", "512"};
const uint32_t priority_defaults[] = {1, 1, 2, 2, 3, 3, 4, 4};
const uint32_t base_defaults[] = {0, 32, 64, 96, 128, 160, 192, 224};

const DM_INT_DESC quantum_desc = {SCHEDULER_CFG_QUANTUM_Set, nullptr, nullptr, 2, 0, 3, 0, 4, quantum_names, 0, nullptr};
const DM_INT_DESC priority_desc = {SCHEDULER_CFG_TABLE_PRIORITY_Set, nullptr, nullptr, 1, 1, 4, 0, 0, nullptr,
                                   QUEUES, priority_defaults};
const DM_INT_DESC weight_desc = {SCHEDULER_CFG_TABLE_WEIGHT_Set, nullptr, nullptr, 1, 1, 15, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC credits_desc = {SCHEDULER_CFG_TABLE_CREDITS_Set, nullptr, nullptr, 256, 64, 130560, 0, 0, nullptr,
                                  0, nullptr};
const DM_INT_DESC size_desc = {QUEUES_QUEUE_SIZE_Set, nullptr, QUEUES_QUEUE_SIZE_Test, 1, 0, 7, 0, SIZES, size_names,
                               0, nullptr};
const DM_INT_DESC base_desc = {QUEUES_QUEUE_BASE_Set, nullptr, nullptr, 0, 0, 256, 0, 0, nullptr, QUEUES, base_defaults};

constexpr uint32_t STAGED = PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM;

const ParamRow scheduler[] = {
    {MK_Int("scheduler-cfg-quantum", "Quantum for Queue Weight Credit calculation", STAGED, INTERNAL_LVL,
            &quantum_desc)},
    {MK_Int("scheduler-cfg-table-priority", "Priority level mapping per specific queue", STAGED, INTERNAL_LVL,
            &priority_desc, QUEUES)},
    {MK_Int("scheduler-cfg-table-weight", "Weight mapping per specific queue", STAGED, INTERNAL_LVL, &weight_desc,
            QUEUES)},
    {MK_Int("scheduler-cfg-table-credits", "Credits number mapping per specific queue", PARAM_SKIP_INIT, INTERNAL_LVL,
            &credits_desc, QUEUES)},
};
const ParamRow queues[] = {
    {MK_Int("queues-queue-size-size", "Queue's size", STAGED, INTERNAL_LVL, &size_desc, QUEUES)},
    {MK_Int("queues-queue-size-base", "Base addrress in 512 DWORDs of specific queue",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM, INTERNAL_LVL, &base_desc, QUEUES)},
};

}  // namespace

namespace etm {

std::span<const ParamRow> scheduler_rows() { return scheduler; }
std::span<const ParamRow> queue_size_rows() { return queues; }

}  // namespace etm

uint32_t ENHANCED_TM_CT_register_value(ENTITY_ID id)
{
    Privileged privileged;
    bool top[QUEUES] = {};
    int last = -1;
    for (int q = 0; q < QUEUES; q++) {
        uint32_t priority = 0;
        if (DM_IntGetByName(id, "scheduler-cfg-table-priority", q + 1, &priority, DO_DEF) != OK) {
            ETM_DEBUG(DEBUG_CUT_THROUGH, "Failed to read scheduler-cfg-table-priority[%d]\n", q + 1);
            continue;
        }
        top[q] = priority == 4;
        if (top[q])
            last = q;
    }
    uint32_t value = 0x77777777;
    if (last >= 0)
        for (int q = 0; q < QUEUES; q++) {
            uint32_t field = uint32_t(top[q] ? q : last);
            value = (value & ~(0xFu << (4 * q))) | field << (4 * q);
        }
    return value;
}

int ENHANCED_TM_updateCT_HWRegister(ENTITY_ID id)
{
    uint32_t value = ENHANCED_TM_CT_register_value(id);
    DM_LogMsg(ESS_Get_Radio_Entity_ID(), ESS_DEBUG_PROCEDURES,
              "%s: Update  GMAC_RX_CUTTRU_COS_VALS_REGISTER register with 0x%08X\n", __func__, value);
    return ESS_WRITE(GMAC_RX_CUTTRU_COS_VALS_REGISTER, value);
}
