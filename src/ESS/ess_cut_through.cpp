// Cut-through: the job that switches the GMAC and the queue block into and out of the
// cut-through path (ports closed and drained, CoS map changed, ports reopened), the lock
// other modules take around their own changes of the queue ports, the 64-bit software
// totals of the free-running and the clear-on-read queue counters, and their clearing.
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"

#include "Enhanced_TM/Enhanced_TM.h"
#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <initializer_list>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ess;

namespace {

const char *const TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";
const char *const TM_CT_TX_FRAMES = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/cut-through-tx-frames";

constexpr uint32_t PORTS_CLOSE_WAIT_MS = 1000, DRAIN_POLL_MS = 500;
// The drain gives up after this many polls (ten engine seconds): a queue that never empties
// must not hold the lock, and with it the radio's port sequence, for ever.
constexpr int DRAIN_POLLS = 20;

bool r3_board() { return INVENTORY_IsBoardSubTypeAbove4() == 1; }

int thread_id() { return int(syscall(SYS_gettid)); }

const char *admin_text(uint32_t admin) { return admin == uint32_t(ENABLE) ? "Enable" : "Disable"; }

int unexpected(const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d\n", call, __FILE__, line);
    return ERROR;
}

// The 64-bit total {high, low} of queue 0's free-running transmit counter (the traffic
// manager's "cut-through-tx-frames"), under the queue-counters mutex: every clear of the
// counter resets it in the same hold, so that no reading between them counts a wrap.
uint32_t ct_tx_total[2] = {};

// The queue-control register's bit 3, by a change under cut_thru_job_mutex (the register's
// lock, which the caller may hold) and the register lock.
int set_clear_bit(const char *fn, uint32_t value)
{
    if (lock(fn, &cut_thru_job_mutex) != OK)
        return ERROR;
    int result = OK;
    {
        ESS_RegisterLock rmw;
        uint32_t reg = 0;
        if (read_logged(fn, __LINE__, ESS_QUEUE_CONTROL_REGISTER, &reg) != ESS_OK) {
            log_err("%s - ERROR: Failed to read queue control register\n", "HW_API_ESS_set_clear_bit");
            result = ERROR;
        } else {
            reg = value != 0 ? reg | QCR_CLEAR_ON_READ : reg & ~QCR_CLEAR_ON_READ;
            if (write_logged(fn, __LINE__, ESS_QUEUE_CONTROL_REGISTER, reg) != ESS_OK) {
                log_err("%s - ERROR: Failed to write queue control register\n", "HW_API_ESS_set_clear_bit");
                result = ERROR;
            }
        }
    }
    unlock(fn, &cut_thru_job_mutex);
    return result;
}

// Extends counter with the free-running register's reading; the caller holds the
// queue-counters mutex. The access code.
int extend_locked(const char *fn, uint32_t counter[2], uint32_t reg)
{
    uint32_t now = 0;
    int code = read_logged(fn, __LINE__, reg, &now);
    if (code != ESS_OK)
        return code;
    if (now < counter[1])
        counter[0]++;
    counter[1] = now;
    return code;
}

// One clear-on-read of the register added to counter (when given) and, for queue 0's
// transmit counter, the total reset; the caller holds cut_thru_job_mutex with bit 3 set and
// the queue-counters mutex. The access code.
int clear_on_read_locked(const char *fn, uint32_t reg, uint32_t counter[2])
{
    uint32_t value = 0;
    int code = read_logged(fn, __LINE__, reg, &value);
    if (code != ESS_OK)
        return code;
    if (reg == QUEUE0_TX_ETH_FRAME_IN_CNT)
        ct_tx_total[0] = ct_tx_total[1] = 0;
    if (counter != nullptr) {
        uint32_t low = counter[1];
        counter[1] = low + value;
        if (counter[1] < low)
            counter[0]++;
        ESS_DEBUG(DEBUG_COUNTERS, "%s: regAddr=%08X, regValue=%08X, counter = %llu\n", fn, reg, value,
                  (static_cast<unsigned long long>(counter[0]) << 32) | counter[1]);
    }
    return code;
}

// The four depths; a failed read keeps the queue's previous reading.
bool queues_empty(const char *fn, uint32_t depth[ESS_QUEUES])
{
    bool empty = true;
    for (uint32_t q = 0; q < uint32_t(ESS_QUEUES); q++) {
        if (ESS_read_queue_depth(q, &depth[q]) != OK)
            log_err("%s(): ESS: failed to read the depth of queue %u\n", fn, q);
        empty = empty && depth[q] == 0;
    }
    return empty;
}

// Closes the ports, drains the queues and switches the GMAC, the queue block and the CoS map;
// the caller holds cut_thru_job_mutex and restores the MTU and reopens the ports after it.
// *mtu_saved tells the caller whether *mtu holds the MTU to restore.
int apply_steps(const char *fn, bool enable, bool have_ct_value, uint32_t ct_value, uint32_t *mtu, bool *mtu_saved)
{
    if (have_ct_value && write_logged(fn, __LINE__, GMAC_RX_CUTTRU_COS_VALS_REGISTER, ct_value) != ESS_OK) {
        log_err("%s: Failed to configure cos-to-CT table", fn);
        return ERROR;
    }
    ESS_DEBUG(DEBUG_COUNTERS, "%s: step 7 - GMAC_RX cut-through %s\n", fn, admin_text(enable ? ENABLE : DISABLE));
    if (ESS_UPDATE(GMAC_RX_REGISTER, GMAC_RX_CUT_THROUGH_MODE, enable ? GMAC_RX_CUT_THROUGH_MODE : 0) != OK)
        return ERROR;
    if (read_logged(fn, __LINE__, RX_ETH_MTU_REGISTER, mtu) != ESS_OK) {
        log_err("ERROR - %s() at line %d: %s\n", fn, __LINE__, " - failed to read QUEUE_RX_ETH_MTU_REGISTER");
        return ERROR;
    }
    *mtu_saved = true;
    if (write_logged(fn, __LINE__, RX_ETH_MTU_REGISTER, 0) != ESS_OK) {
        log_err("ERROR - %s() at line %d: %s\n", fn, __LINE__, " - failed to write QUEUE_RX_ETH_MTU_REGISTER");
        return ERROR;
    }
    ESS_DEBUG(DEBUG_COUNTERS, "%s: step 9 - wait %u ms\n", fn, PORTS_CLOSE_WAIT_MS);
    util_scaled_sleep_ms(PORTS_CLOSE_WAIT_MS);
    uint32_t depth[ESS_QUEUES] = {};
    for (int poll = 0;; poll++) {
        if (ess::clear_queue_counters(fn, __LINE__) != ESS_OK)
            return ERROR;
        if (queues_empty(fn, depth))
            break;
        log_notice("%s(): ESS: one or more queues are Not Empty yet: %d %d %d %d \n", fn, int(depth[0]),
                   int(depth[1]), int(depth[2]), int(depth[3]));
        if (poll + 1 >= DRAIN_POLLS) {
            log_err("%s(): ESS: the queues did not drain in %d ms, depths %d %d %d %d: cut-through not changed\n", fn,
                    DRAIN_POLLS * int(DRAIN_POLL_MS), int(depth[0]), int(depth[1]), int(depth[2]), int(depth[3]));
            return ERROR;
        }
        sched_yield();
        util_scaled_sleep_ms(DRAIN_POLL_MS);
    }
    uint32_t debug = 0;
    if (ess::clear_queue_counters(fn, __LINE__) != ESS_OK || write_logged(fn, __LINE__, QUEUE_LOCK_DBG_STAT, 1) != ESS_OK ||
        read_logged(fn, __LINE__, 0x2000024C, &debug) != ESS_OK)
        return ERROR;
    ESS_DEBUG(DEBUG_COUNTERS, "%s: step 11 - 0x2000024C = 0x%08X\n", fn, debug);
    if (HW_API_ESS_strobe_queue_config() != OK) {
        log_err("%s: Failed to strobe the queue configuration\n", fn);
        return ERROR;
    }
    if (ESS_UPDATE(ESS_QUEUE_CONTROL_REGISTER, QCR_CUT_THROUGH_MODE, enable ? QCR_CUT_THROUGH_MODE : 0) != OK)
        return ERROR;
    if (enable) {
        if (ESS_prevent_traffic_from_ess_higest_prio_queue() != OK) {
            log_err("%s: Failed to ESS_prevent_traffic_from_ess_higest_prio_queue", fn);
            return ERROR;
        }
    } else {
        if (ESS_map_cos_to_corresponding_ess_queues() != OK) {
            log_err("%s: Failed to ESS_map_cos_to_corresponding_ess_queues", fn);
            return ERROR;
        }
        ESS_DEBUG(DEBUG_COUNTERS, "%s(): Disabled CT-mode, Mapped Traffic to Queues\n", fn);
    }
    return OK;
}

}  // namespace

int ESS_QueuesAccessMutex(int unlock_it)
{
    if (unlock_it == 0) {
        if (pthread_mutex_lock(&cut_thru_job_mutex) != 0)
            return unexpected("pthread_mutex_lock(&cut_thru_job_mutex)", __LINE__);
        return OK;
    }
    if (pthread_mutex_unlock(&cut_thru_job_mutex) != 0)
        return unexpected("pthread_mutex_unlock(&cut_thru_job_mutex)", __LINE__);
    return OK;
}

int ESS_SetQueuesPortAdmin(int open)
{
    static const char *const FN = "ESS_SetQueuesPortAdmin";
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (read_logged(FN, __LINE__, ESS_QUEUE_CONTROL_REGISTER, &value) != ESS_OK)
        return ERROR;
    ESS_DEBUG(DEBUG_COUNTERS, "%s\tESS_QUEUE_CONTROL_REGISTER READ\t: %08X\n", FN, value);
    value = open != 0 ? value | QCR_PORT_ADMIN : value & ~QCR_PORT_ADMIN;
    ESS_DEBUG(DEBUG_COUNTERS, "%s\tESS_QUEUE_CONTROL_REGISTER WRITE\t: %08X\n", FN, value);
    return write_logged(FN, __LINE__, ESS_QUEUE_CONTROL_REGISTER, value) == ESS_OK ? OK : ERROR;
}

int ESS_Apply_FCT_2_HW(const ESS_CUT_THROUGH_REQUEST &request)
{
    static const char *const FN = "ESS_Apply_FCT_2_HW";
    if (!r3_board()) {
        ESS_DEBUG(DEBUG_COUNTERS, "%s - R2 Unit - do nothing !!!!\n", FN);
        return OK;
    }
    if (state.cut_through_ready == 0) {
        ESS_DEBUG(DEBUG_COUNTERS, "%s(): In Cold-Reset Process, not ready to be configured yet\n", FN);
        return OK;
    }
    uint32_t ct_admin = request.tm_admin == uint32_t(DISABLE) ? uint32_t(DISABLE) : request.ct_admin;
    bool enable = ct_admin == uint32_t(ENABLE);
    ESS_DEBUG(DEBUG_COUNTERS, "%s: Thread %d arrived ...[%d, %d] \n", FN, thread_id(), int(request.tm_admin),
              int(request.ct_admin));
    ESS_DEBUG(DEBUG_COUNTERS, "%s(): cut-through-admin is %s\n", FN, admin_text(ct_admin));
    // The class register's value comes from the traffic manager's scheduler through the
    // engine, which is never called under the job's lock: it is computed first.
    bool have_ct_value = false;
    uint32_t ct_value = 0;
    if (enable) {
        ENTITY_ID tm = 0;
        int found = 0;
        {
            DM_ReadScope read;
            found = DM_EntityFind(TM, &tm) == OK;
        }
        if (!found) {
            log_err("%s: Failed to get %s's ID", FN, "enhanced-tm");
            return ERROR;
        }
        ct_value = ENHANCED_TM_CT_register_value(tm);
        have_ct_value = true;
    }
    ESS_AlarmHold hold;  // the alarms of the accesses below wait for the lock's release
    bool locked = ESS_QueuesAccessMutex(0) == OK;
    ESS_DEBUG(DEBUG_COUNTERS, "%s: Thread %d starts ...\n", FN, thread_id());
    int result = OK;
    if (ESS_SetQueuesPortAdmin(0) != OK) {
        log_err("%s: Failed to ESS_SetQueuesPortAdmin(FALSE)", FN);
        result = ERROR;
    } else {
        uint32_t mtu = 0;
        bool mtu_saved = false;
        result = apply_steps(FN, enable, have_ct_value, ct_value, &mtu, &mtu_saved);
        // Whatever failed, the queues get their MTU and their ports back: a closed port or an
        // MTU of 0 would stop the radio's traffic until the next successful application.
        if (mtu_saved && write_logged(FN, __LINE__, RX_ETH_MTU_REGISTER, mtu) != ESS_OK) {
            log_err("ERROR - %s() at line %d: %s\n", FN, __LINE__, " - failed to write QUEUE_RX_ETH_MTU_REGISTER");
            result = ERROR;
        }
        if (ESS_SetQueuesPortAdmin(1) != OK) {
            log_err("%s: Failed to ESS_SetQueuesPortAdmin(TRUE)", FN);
            result = ERROR;
        }
    }
    if (locked)
        ESS_QueuesAccessMutex(1);
    ESS_DEBUG(DEBUG_COUNTERS, "%s: Thread %d finish ...\n", FN, thread_id());
    return result;
}

int ESS_initiate_cut_through_configurations()
{
    static const char *const FN = "ESS_initiate_cut_through_configurations";
    ESS_CUT_THROUGH_REQUEST request{uint32_t(DISABLE), uint32_t(DISABLE)};
    ENTITY_ID tm = 0;
    int found = 0;
    {
        DM_ReadScope read;
        found = DM_EntityFind(TM, &tm) == OK;
    }
    if (found) {
        int old = DM_SetPrivilege(4);
        int rc = DM_IntGetByName(tm, "admin", 1, &request.tm_admin, DO_MEM);
        if (rc != OK)
            log_err("%s() - ERROR: DM_IntGet of ETM_ADMIN Failed\n", FN);
        else if (request.tm_admin != uint32_t(DISABLE) &&
                 (rc = DM_IntGetByName(tm, "cut-through-admin", 1, &request.ct_admin, DO_MEM)) != OK)
            log_err("%s() - ERROR: DM_IntGet of ETM_CUT_THROUGH_ADMIN Failed\n", FN);
        DM_SetPrivilege(old);
        if (rc != OK)
            return ERROR;
    }
    ESS_Apply_FCT_2_HW(request);
    return OK;
}

namespace ess {

int clear_queue_counters(const char *fn, int line)
{
    if (lock(fn, &queue_counters_mutex) != OK)
        return ESS_ERR_LOCK;
    int code = write_logged(fn, line, QUEUE_CLEAR_COUNTERS_REGISTER, 1);
    if (code == ESS_OK)
        ct_tx_total[0] = ct_tx_total[1] = 0;
    unlock(fn, &queue_counters_mutex);
    return code;
}

}  // namespace ess

int HW_API_ESS_set_clear_bit(uint32_t value) { return set_clear_bit("HW_API_ESS_set_clear_bit", value); }

int ESS_updateSWCounter64(uint32_t counter[2], uint32_t reg, uint32_t latch)
{
    static const char *const FN = "ESS_updateSWCounter64";
    if (HW_API_ESS_Lock_QUEUE_GenericCounters(latch) != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", FN);
        return ERROR;
    }
    int code = extend_locked(FN, counter, reg);
    HW_API_ESS_UnLock_QUEUE_GenericCounters(latch);
    alarm_for(code);
    return code == ESS_OK ? OK : ERROR;
}

int ESS_cut_thru_tx_frames(uint32_t total[2])
{
    static const char *const FN = "ESS_cut_thru_tx_frames";
    if (HW_API_ESS_Lock_QUEUE_GenericCounters(QUEUE_LOCK_DBG_STAT) != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", FN);
        return ERROR;
    }
    int code = extend_locked(FN, ct_tx_total, QUEUE0_TX_ETH_FRAME_IN_CNT);
    total[0] = ct_tx_total[0];
    total[1] = ct_tx_total[1];
    HW_API_ESS_UnLock_QUEUE_GenericCounters(QUEUE_LOCK_DBG_STAT);
    alarm_for(code);
    return code == ESS_OK ? OK : ERROR;
}

namespace {

// The clear-on-read window: bit 3 set, the registers read under the latch (no other reader
// meets the bit set), bit 3 reset on every exit. counter, when given, takes each value.
int clear_on_read(const char *fn, std::initializer_list<uint32_t> regs, uint32_t latch, uint32_t counter[2])
{
    ESS_AlarmHold hold;  // raised once both locks are free
    if (lock(fn, &cut_thru_job_mutex) != OK)
        return ERROR;
    struct Unlock {
        const char *fn;
        ~Unlock() { unlock(fn, &cut_thru_job_mutex); }
    } unlock_at_end{fn};
    if (HW_API_ESS_Lock_QUEUE_GenericCounters(latch) != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", fn);
        return ERROR;
    }
    int code = ESS_OK;
    int result = OK;
    if (HW_API_ESS_set_clear_bit(1) != OK) {
        log_err("%s - ERROR: HW_API_ESS_set_clear_bit Failed\n", fn);
        result = ERROR;
    } else {
        for (uint32_t reg : regs)
            if ((code = clear_on_read_locked(fn, reg, counter)) != ESS_OK) {
                result = ERROR;
                break;
            }
        // Left set, the bit would make every later read of the free-running counters clear them.
        if (HW_API_ESS_set_clear_bit(0) != OK) {
            log_err("%s - ERROR: HW_API_ESS_set_clear_bit Failed\n", fn);
            result = ERROR;
        }
    }
    HW_API_ESS_UnLock_QUEUE_GenericCounters(latch);
    alarm_for(code);
    return result;
}

}  // namespace

int ESS_updateClearOnReadRegister32(uint32_t counter[2], uint32_t reg, uint32_t latch)
{
    return clear_on_read("ESS_updateClearOnReadRegister32", {reg}, latch, counter);
}

int ESS_clear_cut_thru_counters()
{
    if (!r3_board())
        return OK;
    static const struct {
        uint32_t reg;
        const char *call;
    } counters[] = {
        {QUEUE0_TX_ETH_FRAME_IN_CNT, "ESS_updateClearOnReadRegister32(QUEUE0_TX_ETH_FRAME_IN_CNT)"},
        {QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_HI, "ESS_updateClearOnReadRegister32(QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_HI)"},
        {QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_LOW, "ESS_updateClearOnReadRegister32(QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_LOW)"},
    };
    // Queue 0's total is reset in the window that read its counter clear.
    for (const auto &c : counters)
        if (clear_on_read("ESS_updateClearOnReadRegister32", {c.reg}, QUEUE_LOCK_DBG_STAT, nullptr) != OK)
            return unexpected(c.call, __LINE__);
    const uint8_t zero[8] = {};
    int old = DM_SetPrivilege(4);
    int rc = DM_BufferSet(TM_CT_TX_FRAMES, sizeof zero, zero, DO_MEM);
    DM_SetPrivilege(old);
    if (rc != OK)
        return unexpected("DM_BufferSet(ETM_CUT_THROUGH_TX_FRAMES)", __LINE__);
    return OK;
}
