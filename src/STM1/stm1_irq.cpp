// The STM-1 board's defects: the interrupt thread that latches them, the per-second alarm
// handler that turns them into alarms, AIS detection and insertion, and RDI both ways
// between the SDH line and the backplane.
#define DM_LOG_FILE "STM1/stm1_irq"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"

#include "engine/engine.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_stm.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>

using namespace stm1;

namespace {

// Interrupt service and alarm reporting meet in the shared atomic words of st. The interrupt
// thread stores the present defect status there and ORs the latches on top, then carries latched
// AIS and RDI changes from one side of the board to the other. The alarm handler later reads the
// same words and consumes each latch as it reports it, so a defect shorter than the time between
// two calls still raises its alarm. The AIS and RDI setters can also be called directly, with a
// flag that makes them look beyond the latched VCs.
bool bit_on(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

// The state of a board defect: its status bit or its latch, the latch then consumed.
bool take_board(uint32_t bit)
{
    // With status 0 and the latch set, the result is true on this call and false on the next,
    // unless an interrupt latches the bit again. The caller must use the result, since the latch
    // is gone after the call.
    bool on = bit_on(st.irq_status.load() | st.irq_latch.load(), bit);
    st.irq_latch.fetch_and(~bit);
    return on;
}

bool take_mapper(uint32_t bit)
{
    // Works as take_board does, on the separate pair of words that holds the mapper's LOF, signal
    // degrade and excessive BER bits.
    bool on = bit_on(st.um_status.load() | st.um_latch.load(), bit);
    st.um_latch.fetch_and(~bit);
    return on;
}

// During initialisation after a warm start the AIS and RDI registers have to be looked at even
// when no interrupt bit announces a change.
bool resynchronising() { return in_init() && GLOBAL_IsWarmStart() == 1; }

void raise_or_clear(const char *name, const char *macro, bool on)
{
    // A negative result from set_alarm is logged and goes no further, so one alarm that cannot be
    // updated does not stop the handler from treating the others.
    if (set_alarm(name, on) < 0)
        log_err("STM1_alarms_handler: failed to %s the %s\n", on ? "RAISE" : "CLEAR", macro);
}

void debug_rows()
{
    // The bit column holds bit numbers, shifted into masks in the loop. The mapper column picks
    // the word pair: true reads um_latch and um_status, false reads irq_latch and irq_status.
    static const struct {
        const char *name;
        bool mapper;
        uint32_t bit;
    } rows[] = {{"PllNotLocked", false, 6},      {"PllRefFault", false, 5},    {"SfpTxFault", false, 4},
                {"SfpModDef0", false, 3},        {"StmLos", false, 2},         {"UmHpIntr", false, 1},
                {"UmLpIntr", false, 0},          {"StmLof", true, 19},         {"StmSignalDegrade", true, 18},
                {"ExcessiveBer", true, 17},      {"AisLvds2Line", false, 7},   {"RDILvds2Line0", false, 9},
                {"RDILine2Lvds1", false, 10},    {"RDILine2Lvds2", false, 11}, {"RDILine2Lvds3", false, 12},
                {"RDILine2Lvds4", false, 13},    {"RDILine2Lvds5", false, 14}};
    for (const auto &r : rows) {
        uint32_t latch = r.mapper ? st.um_latch.load() : st.irq_latch.load();
        uint32_t status = r.mapper ? st.um_status.load() : st.irq_status.load();
        dbg(DEBUG_STM1_IRQ_ALARM, "\n\t\t\t\t%-20sLATCH=%s, STATUS=%s ", r.name, bit_on(latch, 1u << r.bit) ? "ON" : "OFF",
            bit_on(status, 1u << r.bit) ? "ON" : "OFF");
    }
}

// One direction's walk of the VC words: calls fn(vc, status bit) for each VC to handle.
template <typename Fn>
void walk_rdi(const uint16_t status[6], const uint16_t latch[6], int from_compute,
              std::array<std::atomic<uint16_t>, VC_WORDS> &prev, const char *who, Fn fn)
{
    // VCs count from 1 and sit 16 to a word: VC 18 is word 1, bit 1. With 63 VCs the walk ends at
    // word 3, bit 14, so the unused top bit is never passed to fn.
    const int vcs = int(st.vcs);
    for (int g = 0; g < VC_WORDS && g * 16 < vcs; g++) {
        dbg(DEBUG_STM1_RDI, "%s: RDI data for vcs %d - %d: \t status = %04x, latch = %04x\n", who, g * 16 + 1,
            g * 16 + 16, status[g], latch[g]);
        // Without from_compute only latched VCs matter, so a word with no latch can be skipped.
        // With it the word must still be searched, because a status may differ from prev with no
        // latch set.
        if (!from_compute && latch[g] == 0)
            continue;
        for (int j = 0; j < 16 && g * 16 + j < vcs; j++) {
            const uint16_t bit = uint16_t(1u << j);
            const bool s = (status[g] & bit) != 0, l = (latch[g] & bit) != 0, p = (prev[size_t(g)] & bit) != 0;
            // A latched VC is handled even if its status equals prev, since it may have changed
            // and changed back. An unlatched one is handled only for from_compute, when the status
            // differs from what was last recorded.
            if (!l && !(from_compute && s != p))
                continue;
            const int vc = g * 16 + j + 1;
            dbg(DEBUG_STM1_RDI_EXTRA,
                "\n*** %s called from %s\n*** i: %d j: %d vc: %d ts: %d latch: %d status: %d prev: %d\n\n", who,
                from_compute ? "compute" : "intrpt", g, j, vc, st.vc_to_ts[size_t(vc - 1)].load(), int(l), int(s),
                int(p));
            // Any result other than OK from fn ends the whole walk, not just this word. A callback
            // that wants the remaining VCs handled after a failure has to return OK and keep the
            // error itself.
            if (fn(vc, s) != OK)
                return;
        }
    }
}

// Records the RDI state for walk_rdi to compare with later. VC 17 gives word 1, bit 0. The atomic
// OR and AND change one bit without disturbing the 15 other VCs of the word.
void set_prev(std::array<std::atomic<uint16_t>, VC_WORDS> &prev, int vc, bool on)
{
    const uint16_t bit = uint16_t(1u << ((vc - 1) % 16));
    auto &word = prev[size_t((vc - 1) / 16)];
    if (on)
        word.fetch_or(bit);
    else
        word.fetch_and(uint16_t(~bit));
}

void *STM1_interrupt_thread(void *arg)
{
    // The entity id travels in the pointer value itself, so there is no argument object that must
    // outlive the call that starts the thread.
    const ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    FPGA_DEVICE *dev = FPGA_DEV_ID_DB;
    if (fpgaEventEnable(dev, 0, 0, 1) != 0)
        log_err("STM1_interrupt_thread: Error in fpgaEventEnable");
    int backoff_ms = 0;
    for (;;) {
        // The error word is this round's alone: a failure once does not mark every later round.
        uint32_t event = 0;
        int wait_rc = fpgaEventWait(dev, 0, 0, &event);
        if (wait_rc != 0) {
            // A failing device is retried 100 ms later, the pause doubling up to a second, so
            // that it neither spins this thread nor floods the log.
            backoff_ms = backoff_ms == 0 ? 100 : std::min(backoff_ms * 2, 1000);
            log_err("STM1_interrupt_thread: Error in fpgaEventWait %d", wait_rc);
            DM_Delay(backoff_ms);
            // No event was received, so the register reads and the acknowledge are skipped for
            // this round.
            continue;
        }
        // A successful wait ends the series of failures: the next failure starts again at 100 ms,
        // followed by 200, 400, 800 and then 1000.
        backoff_ms = 0;
        st.irq_count.fetch_add(1);
        STM1_read_irq_status_and_latch(id);
        // The latch decides whether the mate is told, the status decides what it is told: a loss
        // of frame that has already ended is sent as 0. The latch stays up until the alarm handler
        // takes it, so events before then send the present state again.
        if (bit_on(st.um_latch.load(), UM_LOF)) {
            int lof = bit_on(st.um_status.load(), UM_LOF) ? 1 : 0;
            HW_API_MATE_IDU_set_protection_db_err_ind(lof);
            HW_API_STM_set_db_event_bit(lof);
        }
        // The acknowledge passes back the event word filled in by fpgaEventWait, and comes after
        // the registers of this round have been read.
        int ack_rc = fpgaEventAck(dev, 0, 0, event);
        if (ack_rc != 0)
            log_err("STM1_interrupt_thread: Error in fpgaEventAck %d", ack_rc);
    }
    return nullptr;
}

}  // namespace

namespace stm1 {

void STM1_read_irq_status_and_latch(ENTITY_ID)
{
    // The status is replaced by each read while the latch is accumulated. A failed status read
    // leaves both words as they were; a failed latch read leaves the new status with the old
    // latches.
    uint32_t status = 0, latch = 0;
    if (HW_API_STM_fpga_read_irq_status(&status) != OK) {
        log_err("STM1_read_irq_status_and_latch - HW_API_STM_fpga_read_irq_status failed\n");
        return;
    }
    st.irq_status = status;
    if (HW_API_STM_fpga_read_irq_latch(&latch) != OK) {
        log_err("HW_API_STM_fpga_read_irq_latch - HW_API_STM_fpga_read_irq_status failed\n");
        return;
    }
    // ORed in, not assigned, so that defects the alarm handler has not yet taken survive further
    // interrupts.
    st.irq_latch.fetch_or(latch);
    uint32_t t61 = 0, discard = 0;
    if (tmux_read(61, &t61) == OK) {
        // Bits 2, 4 and 5 of mapper word 61 are translated to the UM_ masks used in st. Word 7 has
        // the same layout for the latched values below.
        uint32_t m = (bit_on(t61, 1u << 2) ? UM_LOF : 0) | (bit_on(t61, 1u << 4) ? UM_SD : 0) |
                     (bit_on(t61, 1u << 5) ? UM_EXBER : 0);
        uint32_t old = st.um_status.load();
        // Replaces the three defect bits in one step and keeps the rest of um_status. When another
        // thread changes the word in between, the exchange fails, reloads old, and the new value
        // is built from that.
        while (!st.um_status.compare_exchange_weak(old, (old & ~(UM_LOF | UM_SD | UM_EXBER)) | m)) {
        }
    } else {
        log_err("STM1_read_irq_status_and_latch - failed to read the mapper status\n");
    }
    // These two registers are read for the access alone: neither the value nor the result is used.
    um_reg_read(MAPPER_BASE, UM_MPU + 8, &discard);
    um_reg_read(MAPPER_BASE, UM_MPU + 13, &discard);
    // One snapshot decides all the branches below, so a bit that arrives during the processing
    // cannot change the choice halfway.
    const uint32_t acc = st.irq_latch.load();
    if (bit_on(acc, IRQ_UM_HP)) {
        uint32_t t7 = 0;
        if (tmux_read(7, &t7) == OK)
            st.um_latch.fetch_or((bit_on(t7, 1u << 2) ? UM_LOF : 0) | (bit_on(t7, 1u << 4) ? UM_SD : 0) |
                                 (bit_on(t7, 1u << 5) ? UM_EXBER : 0));
    }
    debug_rows();
    const bool resync = resynchronising();
    // The resynchronisation only forces the registers to be read. The last argument stays 0, so
    // STM1_setAISinUM still touches just the VCs whose latch is set.
    if (bit_on(acc, IRQ_AIS) || resync) {
        uint16_t s[6] = {}, l[6] = {};
        if (HW_API_STM_fpga_get_ais_data(1, s, l) != OK)
            log_err("STM1_read_irq_status_and_latch: Failed to get AIS data from the FPGA\n");
        else
            STM1_setAISinUM(s, l, 0);
    }
    if (bit_on(acc, 1u << 8))
        dbg(DEBUG_STM1_RDI, "STM1_read_irq_status_and_latch: received illegal interrupt - AisLvds2Line!");
    // 0x7E00 covers bits 9 to 14, the six RDI rows of debug_rows. This branch carries RDI from the
    // FPGA to the mapper; the next one goes the other way.
    if ((acc & 0x7E00) != 0 || resync) {
        uint16_t s[6] = {}, l[6] = {};
        if (HW_API_STM_fpga_get_rdi_data(s, l) != OK)
            log_err("STM1_read_irq_status_and_latch: Failed to get RDI data from the FPGA\n");
        else
            STM1_setRDIinUM(s, l, 0);
        dbg(DEBUG_STM1_RDI, "STM1_read_irq_status_and_latch: received interrupt - Lvds2Line2.");
    }
    if (bit_on(acc, IRQ_UM_LP) || resync) {
        uint16_t s[6] = {}, l[6] = {};
        if (HW_API_STM_GetRDIData(s, l) != OK)
            log_err("STM1_read_irq_status_and_latch: Failed to get RDI data from the FPGA\n");
        else
            STM1_setRDIinFPGA(s, l, 0);
        dbg(DEBUG_STM1_RDI, "STM1_read_irq_status_and_latch: received interrupt - RDILine2Lvds.");
    }
    // Drops bits 0, 1 and 7 to 14, the mapper, AIS and RDI causes dealt with above. Bits 2 to 6,
    // the PLL, SFP and LOS rows of debug_rows, are kept until the alarm handler takes them.
    st.irq_latch.fetch_and(0xFFFF807Cu);
}

int STM1_alarms_handler(ENTITY_ID id, uint32_t admin)
{
    // The alarms cleared when the interface is disabled. An alarm raised elsewhere belongs here
    // too, such as j0-mismatch from STM1_j0_compare, otherwise it would stay up on a disabled
    // interface.
    static const struct {
        const char *name, *macro;
    } all[] = {{"mute-override", "MUTE_OVERRIDE_ALARM"},
               {"k9q-initialization-failure", "K9Q_INITIALIZATION_FAILURE_ALARM"},
               {"loopback-at-stm1", "LOOPBACK_AT_STM1_ALARM"},
               {"stm1-pll-unlocked", "STM1_PLL_UNLOCKED_ALARM"},
               {"stm1-sfp-tx-fault", "SFP_TX_FAULT_ALARM"},
               {"stm1-sfp-not-detected", "SFP_NOT_DETECTED_ALARM"},
               {"stm1-los", "STM1_LOS_ALARM"},
               {"stm1-lof", "STM1_LOF_ALARM"},
               {"stm1-signal-degrade", "STM1_SIGNAL_DEGRADE_ALARM"},
               {"stm1-excessive-ber", "STM1_EXCESSIVE_BER_ALARM"},
               {"j0-mismatch", "J0_MISMATCH"},
               {"stm1-sync-clock-signal-failure", "STM1_SYNC_CLOCK_SIGNAL_FAILURE_ALARM"}};
    int rc = OK;
    // Runs only when the admin state changes. Disabling resets the PLL filter as well, so that
    // enabling again starts from a locked state with a count of 0.
    if (admin != st.last_admin) {
        st.last_admin = admin;
        if (admin == DISABLE) {
            st.pll_state = 0;
            st.pll_count = 0;
            for (const auto &a : all)
                if (set_alarm(a.name, false) < 0) {
                    log_err("STM1_alarms_handler: failed to clear %s\n", a.macro);
                    rc = ERROR;
                }
        }
        DM_LedSetByName(id, "stm1-led", 1, admin == DISABLE ? 3 : 4);
    }
    // Nothing below may run on a disabled interface, or the alarms just cleared would be raised
    // again by the next defect.
    if (st.last_admin == DISABLE)
        return rc;
    uint32_t loopback = 0;
    if (get_int("line-loopback", &loopback) != OK) {
        log_err("STM1_alarms_handler: failed to read LINE_LOOPBACK\n");
    } else {
        raise_or_clear("loopback-at-stm1", "STM1_LINE_LOOPBACK", loopback != 0);
    }
    const bool absent = take_board(IRQ_SFP_ABSENT);
    int shown = 0;
    // The LED is written only when the SFP state differs from the alarm shown now. This has to
    // come before raise_or_clear, which brings the alarm up to date and so hides the change.
    if (DM_AlarmGetByName(id, "stm1-sfp-not-detected", 1, &shown) == OK && (shown == ALARM_RAISE) != absent)
        DM_LedSetByName(id, "stm1-led", 1, absent ? 3 : 4);
    raise_or_clear("stm1-sfp-not-detected", "SFP_NOT_DETECTED_ALARM", absent);
    // The latch is taken whether or not the alarm is masked, so a loss seen during loopback mode 1
    // does not raise a late alarm once the loopback ends.
    const bool los = take_board(IRQ_LOS);
    raise_or_clear("stm1-los", "STM1_LOS_ALARM", los && loopback != 1);
    raise_or_clear("stm1-sfp-tx-fault", "SFP_TX_FAULT_ALARM", take_board(IRQ_SFP_TX_FAULT));
    // Consumes the latch only; no alarm is tied to this bit here.
    take_board(IRQ_SFP_DEF0);
    const uint32_t pll = take_board(IRQ_PLL) ? 1 : 0;
    // The PLL state must differ on five calls in a row before it is accepted, in either direction.
    // Four unlocked calls bring the count to 4, the fifth makes it 5 and flips the state; one
    // agreeing call in between starts the count again.
    if (pll != st.pll_state) {
        if (st.pll_count.fetch_add(1) + 1 > 4) {
            st.pll_state = pll;
            st.pll_count = 0;
        }
    } else {
        st.pll_count = 0;
    }
    raise_or_clear("stm1-pll-unlocked", "STM1_PLL_UNLOCKED_ALARM", st.pll_state != 0);
    raise_or_clear("stm1-lof", "STM1_LOF_ALARM", take_mapper(UM_LOF));
    raise_or_clear("stm1-signal-degrade", "STM1_SIGNAL_DEGRADE_ALARM", take_mapper(UM_SD));
    raise_or_clear("stm1-excessive-ber", "STM1_EXCESSIVE_BER_ALARM", take_mapper(UM_EXBER));
    uint32_t clock = 0;
    if (get_int("clock-source", &clock) != OK) {
        log_err("STM1_alarms_handler - failed to Read clock source mode \n");
    } else if (clock == 1) {
        // Uses the present status, not the latches, because take_board and take_mapper have
        // already consumed those above and the clock must follow the line as it is now.
        uint32_t fallback = bit_on(st.irq_status.load(), IRQ_LOS) || bit_on(st.um_status.load(), UM_LOF) ? 1 : 0;
        // The mode in use is checked too: a loss that came and went between two ticks (or
        // while the mode was being set) must not leave the line on the internal clock.
        uint32_t in_use = 0;
        const bool stale = get_int("clock-source-status", &in_use) == OK && in_use != (fallback ? 0u : 1u);
        if (fallback != st.loop_fallback || stale) {
            st.loop_fallback = fallback;
            // Mode 1 is requested even for the fallback: STM1_set_signal_clock_source checks LOS
            // and LOF itself and selects mode 0 while either is present.
            if (STM1_set_signal_clock_source(id, 1) != OK)
                log_err("STM1_alarms_handler - failed to Configure clock source to mode %d \n", 1);
        }
    }
    uint32_t mute = 0;
    if (get_int("force-mute", &mute) != OK)
        log_err("STM1_alarms_handler - failed to Read transmit-silent state \n");
    else
        raise_or_clear("mute-override", "MUTE_OVERRIDE_ALARM", mute == 1);
    return rc;
}

int STM1_detect_AIS(ENTITY_ID id, uint32_t admin, uint32_t ais_admin)
{
    // With either switch off no status is written, and this counts as success.
    if (admin == DISABLE || ais_admin == DISABLE)
        return OK;
    uint16_t s[6] = {}, l[6] = {};
    if (HW_API_STM_fpga_get_ais_data(0, s, l) != OK) {
        log_err("STM1_detect_AIS: Failed to get register data from the FPGA\n");
        return ERROR;
    }
    dbg(DEBUG_STM1_AIS, "STM1_detect_AIS %d Ports (Latch=0x%x,0x%x,0x%x,0x%x,0x%x,0x%x)\n", int(st.vcs), l[0], l[1],
        l[2], l[3], l[4], l[5]);
    dbg(DEBUG_STM1_AIS, "                         (Status=0x%x,0x%x,0x%x,0x%x,0x%x,0x%x)\n", s[0], s[1], s[2], s[3],
        s[4], s[5]);
    for (int vc = 1; vc <= int(st.vcs); vc++) {
        const uint16_t bit = uint16_t(1u << ((vc - 1) % 16));
        const int g = (vc - 1) / 16;
        // The stored value is inverted: 0 means AIS detected, 1 means none. A latch alone is
        // enough, so an AIS that has already ended is still shown by this pass.
        const uint32_t data = ((s[g] | l[g]) & bit) != 0 ? 0 : 1;
        if (DM_IntSetByName(id, "ais-detection-status-on-vc", vc, data, DO_DEF) != OK)
            log_err("STM1_detect_AIS: Failed to set the AIS_DETECTION_STATUS_ON_VC for data=%d, "
                    "\t\t\t\t\t\t\t\tinstance=%d NumOfVcs=%d\n",
                    int(data), vc, int(st.vcs));
    }
    // The interface or the detection switched off while the statuses were written: the
    // notification's clear may have come before the writes, so they are cleared again after.
    uint32_t now_admin = ENABLE, now_ais_admin = ENABLE;
    if ((get_int("admin", &now_admin) == OK && now_admin == DISABLE) ||
        (get_int("ais-detection-admin", &now_ais_admin) == OK && now_ais_admin == DISABLE))
        return STM1_clear_AIS_detect();
    return OK;
}

// Writes the no-AIS value 1 on each VC with an enabled mapping. A failure is remembered in the
// result, but the remaining VCs are still cleared.
int STM1_clear_AIS_detect()
{
    int rc = OK;
    for (int vc = 1; vc <= int(st.vcs); vc++) {
        if (st.mapping_status[size_t(vc - 1)] != MAPPING_ENABLED)
            continue;
        if (set_int("ais-detection-status-on-vc", 1, DO_DEF, vc) != OK) {
            log_err("STM1_clear_AIS_detect: Failed to clear the AIS_DETECTION_STATUS_ON_VC \t\t\t\t\t\t\tfor vc=%d\n", vc);
            rc = ERROR;
        }
    }
    return rc;
}

// Takes the inserted AIS off the mapped VCs by clearing the same bit 6 that STM1_setAISinUM sets.
// The first failure ends the loop, leaving later VCs unchanged.
int STM1_clear_AIS_signal()
{
    for (int vc = 1; vc <= int(st.vcs); vc++) {
        if (st.mapping_status[size_t(vc - 1)] != MAPPING_ENABLED)
            continue;
        int block = 0, link = 0;
        // The mapper conversion expects an interface number, which is one above the VC number: VC
        // 1 is interface 2.
        if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
            log_err("STM1_clear_AIS_signal - STM1_convert_ifnum_to_block_ind failed \t\t\t\t\t\t\tfor vc = %d", vc);
            return ERROR;
        }
        if (vtmpr_modify(block, uint32_t(link) + 219, 1u << 6, 0) != OK)
            return ERROR;
        dbg(DEBUG_STM1_AIS, "STM1_clear_AIS_signal: AIS register is 0x%x - blk=%d, \t\t\t\t\t\tind=%d\n",
            unsigned(um_vtmpr(block) + uint32_t(link) + 219), block, link);
    }
    return OK;
}

// Bit 6 of register link + 219 follows the AIS status of each chosen VC. A latched VC whose status
// is 0 again gets the bit cleared, so this both inserts and removes AIS. A nonzero force applies
// the status of every VC, latched or not.
int STM1_setAISinUM(const uint16_t status[6], const uint16_t latch[6], int force)
{
    const int vcs = int(st.vcs);
    for (int g = 0; g < VC_WORDS; g++) {
        dbg(DEBUG_STM1_AIS, "STM1_setAISinUM: AIS data for vcs %d - %d: \t status = %04x, latch = %04x\n", g * 16 + 1,
            g * 16 + 16, status[g], latch[g]);
        if (!force && latch[g] == 0)
            continue;
        for (int j = 0; j < 16; j++) {
            const int vc = g * 16 + j + 1;
            // The outer loop runs over all the words whatever the number of VCs, so this is what
            // ends the walk: with 63 VCs it returns at word 3, bit 15.
            if (vc > vcs)
                return OK;
            if (!force && (latch[g] & (1u << j)) == 0)
                continue;
            const bool ais = (status[g] & (1u << j)) != 0;
            int block = 0, link = 0;
            if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
                log_err("STM1_setAISinUM - STM1_convert_ifnum_to_block_ind failed\t\t\t\t\t\t\t\tfor vc = %d", vc);
                return ERROR;
            }
            if (ais)
                dbg(DEBUG_STM1_AIS, "STM1_setAISinUM: Detected AIS ON for vc %d\n", vc);
            if (vtmpr_modify(block, uint32_t(link) + 219, 1u << 6, ais ? 1u << 6 : 0) != OK)
                return ERROR;
        }
    }
    return OK;
}

int STM1_setRDIinUM(const uint16_t status[6], const uint16_t latch[6], int from_compute)
{
    // The callback's result only stops the walk, and walk_rdi returns nothing, so the error
    // reaches the caller through rc.
    int rc = OK;
    walk_rdi(status, latch, from_compute, st.rdi_prev_um, "STM1_setRDIinUM", [&](int vc, bool on) {
        int block = 0, link = 0;
        if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
            log_err("STM1_setRDIinUM - STM1_convert_ifnum_to_block_ind failed\t\t\t\t\t\t\t\tfor vc = %d", vc);
            rc = ERROR;
            return ERROR;
        }
        if (on)
            dbg(DEBUG_STM1_RDI, "STM1_setRDIinUM: Detected RDI ON for vc %d\n", vc);
        set_prev(st.rdi_prev_um, vc, on);
        // Bit 10 of link + 219 is the one RDI_V_SIGNALING_ADMIN_set also sets for DISABLE. Bit 1
        // of link + 275 then carries the RDI value, written for both on and off.
        if (vtmpr_modify(block, uint32_t(link) + 219, 1u << 10, 1u << 10) != OK ||
            vtmpr_modify(block, uint32_t(link) + 275, 1u << 1, on ? 2u : 0u) != OK) {
            rc = ERROR;
            return ERROR;
        }
        dbg(DEBUG_STM1_RDI, "STM1_setRDIinUM: set RDI register in UM reg 0x%x with data 0x%x for vc %d\n",
            unsigned(um_vtmpr(block) + uint32_t(link) + 275), on ? 2u : 0u, vc);
        return OK;
    });
    return rc;
}

int STM1_setRDIinFPGA(const uint16_t status[6], const uint16_t latch[6], int from_compute)
{
    int rc = OK;
    walk_rdi(status, latch, from_compute, st.rdi_prev_fpga, "STM1_setRDIinFPGA", [&](int vc, bool on) {
        const int ts = st.vc_to_ts[size_t(vc - 1)];
        // A VC without a time slot in 0 to 179 has nowhere to send its RDI. It is passed over with
        // OK so that the walk goes on, and prev is left alone, so a later compute walk can still
        // find the difference.
        if (ts < 0 || ts >= 180) {
            dbg(DEBUG_STM1_RDI, "*** Trail_Mapping_VC_TO_TS[%d-1]: %d\n", vc, ts);
            return OK;
        }
        if (HW_API_STM_SetStmToLvdsForceRDI(ts, vc, on ? 1 : 0) != OK) {
            unexpected("HW_API_STM_SetStmToLvdsForceRDI(ts, vc, status)", __LINE__);
            rc = ERROR;
            // Unlike in STM1_setRDIinUM, a failure does not stop the walk: the other VCs are still
            // served and rc reports the error. As prev is not updated, a compute walk tries this
            // VC again while its status differs.
            return OK;
        }
        set_prev(st.rdi_prev_fpga, vc, on);
        return OK;
    });
    return rc;
}

// Collects bit 9 of two registers per VC, link + 117 for the status and link + 1 for the latch,
// into the word layout walk_rdi expects. Bits are only ORed in, so the caller must pass zeroed
// arrays. VC 20 lands in word 1, bit 3. On an error the arrays may be partly filled.
int HW_API_STM_GetRDIData(uint16_t status[6], uint16_t latch[6])
{
    for (int vc = 1; vc <= int(st.vcs); vc++) {
        int block = 0, link = 0;
        if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
            log_err("HW_API_STM_GetRDIData - STM1_convert_ifnum_to_block_ind failed\t\t\t\t\t\tfor vc = %d", vc);
            return ERROR;
        }
        uint32_t s = 0, l = 0;
        if (vtmpr_read(block, uint32_t(link) + 117, &s) != OK || vtmpr_read(block, uint32_t(link) + 1, &l) != OK)
            return ERROR;
        const uint16_t bit = uint16_t(1u << ((vc - 1) % 16));
        if (s & (1u << 9))
            status[(vc - 1) / 16] |= bit;
        if (l & (1u << 9))
            latch[(vc - 1) / 16] |= bit;
    }
    return OK;
}

int STM1_enable_cpu_interrupts(ENTITY_ID id)
{
    // The exchange lets a single caller start the thread; later calls return OK at once. The flag
    // is taken back if the creation fails, so that another call can try again.
    if (st.thread_started.exchange(true))
        return OK;
    pthread_t thread;
    // Real-time priority only where the unit takes it (a simulated unit shares its host).
    const int priority = unit_realtime() ? 60 : 0;
    if (DM_CreateThread(&thread, priority, STM1_interrupt_thread, reinterpret_cast<void *>(uintptr_t(id))) != 0) {
        log_err("STM1_enable_cpu_interrupts: Create interrupt_thread fail: %s", std::strerror(errno));
        st.thread_started = false;
        return ERROR;
    }
    return OK;
}

// Applies to every link of every block, mapped or not; blocks count from 0 and links from 1.
// DISABLE sets bit 10 and also clears the RDI value, so that no earlier RDI stays on. ENABLE only
// releases bit 10, and the results of the register writes are not reported.
int RDI_V_SIGNALING_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    for (int block = 0; block < UM_BLOCKS; block++)
        for (int link = 1; link <= int(st.links); link++) {
            dbg(DEBUG_STM1_AIS, "STM1_VTMPR_Init: RDI %s, blk=%d, link=%d\n", value == DISABLE ? "Disable" : "Enable",
                block, link);
            vtmpr_modify(block, uint32_t(link) + 219, 1u << 10, value == DISABLE ? 1u << 10 : 0);
            if (value == DISABLE)
                vtmpr_modify(block, uint32_t(link) + 275, 1u << 1, 0);
        }
    return OK;
}

}  // namespace stm1
