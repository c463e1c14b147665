// SSM over the radio: the received quality of automatic radio sources, the 200 ms transmit
// timer, the quality every unit of the shelf sends on its radio and Ethernet ports after a
// change of the active source, and the regenerator's pass of quality from Ethernet to radio.
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"

#include "ShelfManager/ShelfManager.h"
#include "engine/command.h"
#include "engine/rm_api.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"

#include <atomic>
#include <string>

namespace {

// Each start of the timer leads to one transmit about 200 ms later, because the callback stops the
// timer before it does anything else.
constexpr uint32_t SSM_TX_MS = 200;
// Written by SYNC_set_regenerator_ssm_tx and read later by the transmit job, possibly on another
// thread, hence atomic. Until the first set, a regenerator transmit to the radio register carries
// DNU.
std::atomic<int> regenerator_ssm{SYNC_QUALITY_DNU};

// Built on first use, and the static initializer runs once even if two threads arrive together.
// The timer is never deleted, so the pointer held by the timer service stays valid for the life of
// the process.
DM_Timer &tx_timer()
{
    static DM_Timer *t = [] {
        auto *timer = new DM_Timer{};
        timer->callback = SYNC_SSM_TX_timer_func;
        timer->arg = nullptr;
        timer_init(timer);
        return timer;
    }();
    return *t;
}

// The remote calls address a parameter by its full path, while the local ones use the entity id
// and the bare name.
std::string sync_param(const char *param) { return std::string(SYNC_PATH) + "/" + param; }

// The radio and Ethernet SSM of one slot (step 6 and 7 of the dispatch); -1 on a failed read.
int slot_ssm(int slot, bool own, bool source_slot, const SYNC_SOURCE &src, int quality, int *radio, int *eth)
{
    *radio = *eth = quality;
    // The slot the clock comes from must not offer that clock back on the interface that supplies
    // it, or the two ends could lock to each other. So a radio source turns the radio quality into
    // DNU and an Ethernet source does the same to the Ethernet quality; the other output is still
    // sent.
    if (source_slot) {
        if (src.sync_edge.IfType == SYNC_IF_TYPE_RADIO_VC) {
            *radio = SYNC_QUALITY_DNU;
        } else {
            uint32_t channel = 0;
            int rc = own ? DM_IntGet("/radio/sync-clock-source-channel", &channel, DO_DEF)
                         : RM_IntGet(slot, "/radio/sync-clock-source-channel", &channel, DO_DEF, SYNC_REMOTE_TIMEOUT_MS);
            if (rc != OK) {
                if (own)
                    log_err("SYNC_dispatchSsmTx - DM_IntGet Failed to read RADIO SYNC_CLOCK_SOURCE_CHANNEL, cur_slot %d",
                            slot);
                else
                    log_err("SYNC_dispatchSsmTx - RM_IntGet Failed to read RADIO SYNC_CLOCK_SOURCE_CHANNEL, slot %d, "
                            "cur_slot %d",
                            slot, slot);
                return ERROR;
            }
            // With channel 0 the radio sends the default quality in place of the source's,
            // whatever that was, DNU included.
            if (channel == 0)
                *radio = sync_default_quality();
        }
        if (src.sync_edge.IfType == SYNC_IF_TYPE_ETH)
            *eth = SYNC_QUALITY_DNU;
    }
    // The default quality is a floor by order number. If its order were 4, a quality of order 3
    // would be replaced by the default and one of order 4 or 6 kept. DNU and FAILURE skip the
    // test, so a "do not use" is never raised to a usable quality, and order 255 is left as it is.
    int limit = SYNC_quality_order(uint32_t(sync_default_quality()));
    for (int *q : {radio, eth}) {
        if (*q == SYNC_QUALITY_DNU || *q == SYNC_QUALITY_FAILURE)
            continue;
        int order = SYNC_quality_order(uint32_t(*q));
        if (order != 255 && order < limit)
            *q = sync_default_quality();
    }
    return OK;
}

}  // namespace

int SYNC_ssm_timer_start()
{
    timer_start(&tx_timer(), SSM_TX_MS);
    return OK;
}

// Returns a code that SYNC_quality_str knows, the default quality for an unknown code, or
// SYNC_QUALITY_FAILURE when the register or the network setting gives nothing usable. Callers get
// no separate error code.
int SYNC_read_ssm_from_src()
{
    ENTITY_ID id = SYNC_getSyncEntityId();
    uint8_t reg = 15;
    int rc = HW_API_COMMON_get_ssm_rx_reg(&reg);
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_read_ssm_from_src, ret = %d, ssm rx (all 8 bits) = 0x%x\n", rc,
              unsigned(reg));
    // The quality is in the low four bits: a register of 0x84 gives code 4. Codes 0 and 1 are
    // refused along with a failed read.
    uint32_t code = reg & 0x0F;
    if (rc != OK || code <= 1) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "DEBUG SYNC_read_ssm_from_src: SSM is not initialized or SSM has an illegal value, ssm rx = 0x%x\n",
                  code);
        return SYNC_QUALITY_FAILURE;
    }
    int network = sync_state().network;
    if (network != 1 && network != 2) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "DEBUG SYNC_read_ssm_from_src: SSM is not initialized. Ignoring SSM rx interrupt.\n");
        return SYNC_QUALITY_FAILURE;
    }
    // Wrapping in std::string compares the text; a bare == would compare pointers.
    if (std::string(SYNC_quality_str(code)) == "N/A") {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "DEBUG SYNC_read_ssm_from_src: SSM has unknown value ssm rx = 0x%x, use default: 0x%x\n", code,
                  unsigned(sync_default_quality()));
        return sync_default_quality();
    }
    return int(code);
}

// Stores the received quality as the status of the matching radio sources, and in regenerator mode
// 2 also schedules a transmit. A FAILURE result is stored like any other quality, so the sources
// see that reception was lost.
int SYNC_SSM_IRQ_handler()
{
    ENTITY_ID id = SYNC_getSyncEntityId();
    int ssm = SYNC_read_ssm_from_src();
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_SSM_IRQ_handler: Got interrupt! ssm rx = %d\n", ssm);
    // The preset 3 is a mode that starts no timer here. A failed read therefore skips only the
    // transmit, and the source records are still updated.
    uint32_t regen = 3;
    if (DM_IntGetByName(id, "sync-source-regenerator-admin", 0, &regen, DO_DEF) == OK && regen == 2)
        SYNC_ssm_timer_start();
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK) {
            log_err("ERROR: SYNC_SSM_IRQ_handler: DM_BufferGetByName failed\n");
            return ERROR;
        }
        // Only valid radio sources with quality 0, the automatic setting, follow the received SSM;
        // a source with a configured quality keeps its status.
        if (rec.valid != 1 || rec.sync_edge.IfType != SYNC_IF_TYPE_RADIO_VC || rec.quality != 0)
            continue;
        // The first failed write ends the pass: sources before it have the new status, those after
        // it keep the old one.
        if (DM_IntSetByName(id, "local-sync-source-status", n, uint32_t(ssm), DO_DEF) != OK) {
            log_err("ERROR: SYNC_SSM_IRQ_handler: DM_BufferSetByName failed\n");
            return ERROR;
        }
    }
    return OK;
}

int SYNC_set_regenerator_ssm_tx(int quality)
{
    // Stored before the timer starts, so the job that follows the start finds the new value.
    regenerator_ssm = quality;
    return SYNC_ssm_timer_start();
}

namespace {

// The timer's work, on the module's engine: it reads the active record as a decision does.
int ssm_tx_job(void *)
{
    SyncState &s = sync_state();
    ENTITY_ID id = s.id;
    uint32_t regen = 3;
    if (DM_IntGetByName(id, "sync-source-regenerator-admin", 0, &regen, DO_DEF) != OK) {
        sync_unexpected("DM_IntGetByName(id, SYNC_ETHERNET_REGENERATOR_ADMIN)", __LINE__);
        return OK;
    }
    // Mode 3 is the ordinary case: the active status goes to every reachable slot. An active
    // status of -1 makes the dispatch look the quality up itself.
    if (regen == 3) {
        s.tx_dispatches++;
        SYNC_dispatchSsmTx(s.active_status, -1);
        return OK;
    }
    uint32_t direction = 0;
    if (DM_IntGetByName(id, "sync-electrical-gbe-direction", 0, &direction, DO_DEF) != OK) {
        sync_unexpected("DM_IntGetByName(id, SYNC_REG_MODE_ELEC_GBE_DIR)", __LINE__);
        return OK;
    }
    // Otherwise the direction picks one output: 1 sends through ESMC, anything else writes the
    // stored quality to the radio's transmit register.
    if (direction == 1) {
        ESMC_send_ssm();
        return OK;
    }
    // The top bit is set on each write, so quality 4 goes out as 0x84.
    if (HW_API_COMMON_set_ssm_tx_reg(uint8_t((regenerator_ssm & 0xFF) | 0x80)) != OK)
        log_err("LOCAL_SYNC_SSM_TX_set: failed to write to FPGA:SSM_TX_REG");
    return OK;
}

}  // namespace

// Queued, not waited for: the timer thread serves every module's timers.
void SYNC_SSM_TX_timer_func(DM_Timer *timer, void *)
{
    SyncState &s = sync_state();
    DM_LogMsg(s.id, SYNC_DEBUG_FLAG_SYNC_SRC, "SYNC_SSM_TX_timer_func: started, SyncActiveStatus = %d\n",
              s.active_status.load());
    // Stopped first, so that one start gives one transmit; a later change has to start the timer
    // again.
    timer_stop(timer);
    // The pointer is loaded once, so the null test and the queueing use the same engine. With no
    // engine set, the job runs directly on the calling thread.
    DM_Engine *engine = s.engine.load();
    if (engine == nullptr)
        ssm_tx_job(nullptr);
    else if (DM_EngineAddJob(engine, ssm_tx_job, nullptr) != OK)
        log_err("SYNC_SSM_TX_timer_func: the SSM transmit could not be queued");
}

namespace {

int dispatch_ssm_tx(int quality, int slot)
{
    SyncState &s = sync_state();
    ENTITY_ID id = s.id;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "SYNC_dispatchSsmTx: TAKING sync lock \n");
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_dispatchSsmTx: ssm = %d, slot = %d\n", quality, slot);
    int rc = OK;
    SYNC_SOURCE src{};
    int active = -1, active_slot = -1, mate_slot = -1;
    if (SYNC_getActiveSyncSource(&src, &active) != OK) {
        log_err("ERROR SYNC_dispatchSsmTx getActiveSyncSource FAILED, ssm = %d, slot = %d\n", quality, slot);
        rc = ERROR;
    }
    // Without a valid active source there is no slot to treat as the source, and a quality of -1
    // becomes DNU below. A failed lookup also lands there, but rc then keeps the loop from sending
    // anything.
    bool valid = rc == OK && active >= 1 && active <= SYNC_SOURCES && src.valid == 1;
    if (valid) {
        if (SYNC_getActiveMate(int(src.sync_edge.SlotId), &active_slot, &mate_slot) != OK)
            rc = ERROR;
        // -1 asks for the active source's own status; an explicit quality is used as given.
        if (rc == OK && quality == -1 &&
            SYNC_getSyncSourceStatus(active, 1, int(src.sync_edge.SlotId), &quality) != OK) {
            log_err("ERROR SYNC_dispatchSsmTx SYNC_getSyncSourceStatus FAILED, active_instance = %d, active_slot = %d\n",
                    active, active_slot);
            rc = ERROR;
        }
    } else if (quality == -1) {
        quality = SYNC_QUALITY_DNU;
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_dispatchSsmTx: active_slot = %d, mate_slot = %d, ssm = %d\n",
              active_slot, mate_slot, quality);
    bool standalone = SYNC_isStandalone() == 1;
    // Only the main unit of a shelf writes to other slots. An extension in slot 4 called with slot
    // -1 walks 1 to 6 and sets only its own parameters.
    bool main = !standalone && !sync_unit_is_extension();
    int own = standalone ? 0 : sync_own_slot();
    // Slot -1 covers 0 to 6, narrowed in the loop: a standalone unit handles just 0, a shelf unit
    // skips 0. Asking for a slot the unit does not handle sends nothing and still returns OK.
    int first = slot == -1 ? 0 : slot, last = slot == -1 ? 6 : slot;
    for (int cur = first; rc == OK && cur <= last; cur++) {
        if (!standalone && cur == 0)
            continue;
        if (standalone && cur > 0)
            break;
        bool is_own = cur == own;
        if (!is_own && !(main && RM_IsConnected(cur) == 1)) {
            DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_dispatchSsmTx - slot = %d is not connected\n", cur);
            continue;
        }
        int radio = quality, eth = quality;
        // The mate of the active slot counts as a source slot too, so both get the DNU treatment.
        bool source_slot = valid && (cur == active_slot || cur == mate_slot);
        if (slot_ssm(cur, is_own, source_slot, src, quality, &radio, &eth) != OK) {
            rc = ERROR;
            break;
        }
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG SYNC_dispatchSsmTx: slot %d radio GO WITH ssm = %d\n", cur, radio);
        if (is_own) {
            // A failed local write sets rc, which ends the loop before the next slot; slots
            // already written are not rolled back.
            if (DM_IntSetByName(id, "local-sync-ssm-tx", 0, uint32_t(radio), DO_DEF) != OK) {
                log_err("ERROR in SYNC_dispatchSsmTx failed on DM_IntSetByName(LOCAL_SYNC_SSM_TX) for slot %d", cur);
                rc = ERROR;
            } else if (DM_IntSetByName(id, "local-sync-ethernet-ssm-tx", 0, uint32_t(eth), DO_DEF) != OK) {
                log_err("ERROR in SYNC_dispatchSsmTx failed on DM_IntSetByName(LOCAL_SYNC_ETHERNET_SSM_TX) for slot %d",
                        cur);
                rc = ERROR;
            }
            continue;
        }
        // A failed remote write is only logged, so one unresponsive unit does not keep the quality
        // from the rest, and the result stays OK. The Ethernet value is tried even if the radio
        // one failed.
        if (RM_IntSet(cur, sync_param("local-sync-ssm-tx").c_str(), uint32_t(radio), DO_DEF, SYNC_REMOTE_TIMEOUT_MS) !=
            OK)
            log_err("ERROR in SYNC_dispatchSsmTx failed on RM_IntSet(LOCAL_SYNC_SSM_TX) for slot (%d)\n", cur);
        if (RM_IntSet(cur, sync_param("local-sync-ethernet-ssm-tx").c_str(), uint32_t(eth), DO_DEF,
                      SYNC_REMOTE_TIMEOUT_MS) != OK)
            log_err("ERROR in SYNC_dispatchSsmTx failed on RM_IntSet(LOCAL_SYNC_ETHERNET_SSM_TX) for slot (%d)\n", cur);
    }
    if (rc != OK)
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "\nDEBUG: SYNC_dispatchSsmTx - Exit On Error \n");
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "SYNC_dispatchSsmTx: RELEASED sync lock \n");
    return rc;
}

}  // namespace

int SYNC_dispatchSsmTx(int quality, int slot)
{
    // sync_serial does the serializing; the TAKING and RELEASED lines inside the dispatch are only
    // log messages.
    return sync_serial([&] { return dispatch_ssm_tx(quality, slot); });
}

int SYNC_debug_HW_show_ssm_tx()
{
    ENTITY_ID id = SYNC_getSyncEntityId();
    bool standalone = SYNC_isStandalone() == 1;
    int own = standalone ? 0 : sync_own_slot();
    CMD_printf("--------------------------------------\n");
    CMD_printf("| Slot | SSM TX value | Quality      \n");
    CMD_printf("--------------------------------------\n");
    for (int slot = standalone ? 0 : 1; slot <= (standalone ? 0 : 6); slot++) {
        int alive = 0;
        // A slot that is not alive is never read and keeps this -1, which prints as an invalid
        // value.
        uint32_t value = uint32_t(-1);
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, standalone ? 1 : 0, &alive) == OK && alive == 1) {
            if (slot == own) {
                if (DM_IntGetByName(id, "local-sync-debug-ssm-tx", 0, &value, DO_DEF) != OK) {
                    log_err("ERROR in SYNC_debug_HW_show_ssm_tx failed on DM_IntGetByName(LOCAL_SYNC_SSM_TX) for main "
                            "slot\n");
                    // A failed read abandons the table, leaving the rows already printed without
                    // the closing line.
                    return ERROR;
                }
            } else if (RM_IntGet(slot, sync_param("local-sync-debug-ssm-tx").c_str(), &value, DO_DEF,
                                 SYNC_REMOTE_TIMEOUT_MS) != OK) {
                log_err("ERROR in SYNC_debug_HW_show_ssm_tx failed on RM_IntGet(LOCAL_SYNC_SSM_TX) for slot (%d)\n",
                        slot);
                return ERROR;
            }
        }
        if (int32_t(value) == -1) {
            CMD_printf("|%5d |%13d | %s\n", slot, -1, "Invalid value");
            continue;
        }
        // Only the low four bits are shown, so 0x84 prints as 4; a code of 0 is labelled invalid
        // without asking for its name.
        uint32_t code = value & 0x0F;
        CMD_printf("|%5d |%13d | %s\n", slot, int(code), code == 0 ? "Invalid value" : SYNC_quality_str(code));
    }
    CMD_printf("--------------------------------------\n");
    return OK;
}
