// The ESS hardware: the cold start's programming of every block in its fixed order, and the
// small register operations the rest of the ESS and other modules use (the GMAC and queue
// ports, the GMAC pause source, the CoS-to-queue map, the header-compression flushes and
// the special flow-type statistics).
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"

#include "Enhanced_HC/Enhanced_HC.h"
#include "Enhanced_TM/Enhanced_TM.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"


using namespace ess;

namespace ess {

// Works under two nested locks: the mutex is held around the whole change, the register lock just
// around the read and the write. Bits outside the mask go back as they were read. With mask 0x6
// and bits 0x2, a register at 0xF5 becomes 0xF3; one already at 0xF3 is rewritten by default and
// left alone with only_changes. The access code is reduced to OK or ERROR for the caller.
int queue_control_update(const char *fn, int line, uint32_t mask, uint32_t bits, bool only_changes)
{
    // A mutex that cannot be taken is logged, and the change is made all the same.
    bool locked = lock(fn, &cut_thru_job_mutex) == OK;
    int code = ESS_OK;
    {
        // The braces end the register lock before the mutex is released, and both are gone when
        // alarm_for runs. The accesses in here just log for the same reason: an alarm raised
        // inside the block would call into the engine with locks held.
        ESS_RegisterLock rmw;
        uint32_t value = 0;
        code = read_logged(fn, line, ESS_QUEUE_CONTROL_REGISTER, &value);
        if (code == ESS_OK && !(only_changes && (value & mask) == (bits & mask)))
            code = write_logged(fn, line, ESS_QUEUE_CONTROL_REGISTER, (value & ~mask) | (bits & mask));
    }
    // After a failed lock there is nothing of this call's own to release.
    if (locked)
        unlock(fn, &cut_thru_job_mutex);
    alarm_for(code);
    return code == ESS_OK ? OK : ERROR;
}

}  // namespace ess

namespace {

const char *enabled_text(bool on) { return on ? "Enabled" : "Disabled"; }
const char *enable_text(bool on) { return on ? "Enable" : "Disable"; }


// A receive port of the queue block: 2 open, 3 closed, -1 when the register cannot be read.
int queue_port_status(const char *fn, uint32_t bit, const char *port)
{
    uint32_t value = 0;
    if (ESS_access_read(fn, __LINE__, ESS_QUEUE_CONTROL_REGISTER, &value) != OK)
        return ERROR;
    bool on = (value & bit) != 0;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): %s is %s\n", fn, port, enabled_text(on));
    return on ? ENABLE : DISABLE;
}

// The log line carries the fixed name ESS_Initiate_HC because the callers are steps of that
// procedure; the label is what tells one failing parameter from another.
int radio_int(const char *path, const char *label, uint32_t *value)
{
    if (DM_IntGet(path, value, DO_DEF) == OK)
        return OK;
    log_err("%s() - ERROR: DM_IntGet of %s Failed\n", "ESS_Initiate_HC", label);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// GMAC

int ESS_Initiate_GMAC_CONTROL_reg()
{
    // Both ports closed, no store-and-forward and no debug mode; NPA header mode and the
    // forced default HC and DC on.
    return ESS_UPDATE(GMAC_CONTROL_REGISTER,
                      GMAC_TX_PORT | GMAC_RX_PORT | GMAC_RX_STORE_AND_FORWARD | GMAC_CBUS_TO_MEMORY_DEBUG |
                          GMAC_NPA_HEADER_MODE | GMAC_RX_FORCE_DEFAULT_HC | GMAC_RX_FORCE_DEFAULT_DC,
                      GMAC_NPA_HEADER_MODE | GMAC_RX_FORCE_DEFAULT_HC | GMAC_RX_FORCE_DEFAULT_DC);
}

// Puts 5 into the header-length field, 5 << 19 = 0x00280000, and keeps the bits outside the mask.
int ESS_Initiate_GMAC_RX_reg() { return ESS_UPDATE(GMAC_RX_REGISTER, GMAC_RX_NPA_HEADER_LENGTH_MASK, 5u << 19); }

// Clears the default header fields early in the cold start. The path step comes later and sets the
// HC and DC bits in this same register, so running this after it could undo the modes just chosen.
int ESS_Initiate_GMAC_RX_DFLT_SYS_HDR_reg() { return ESS_UPDATE(GMAC_RX_DFLT_SYS_HDR_REGISTER, DFLT_SYS_HDR_FIELDS, 0); }

// A plain write, like the next two: the constant replaces the whole register, so nothing left in
// it by an earlier run survives.
int ESS_Initiate_GMAC_RX_MAXLEN_reg() { return ESS_WRITE(GMAC_RX_MAXLEN, 0x00000660); }

int ESS_Initiate_GMAC_TX_TRAFFIC_FLOW_reg() { return ESS_WRITE(GMAC_TX_FIFOTHRESH_REGISTER, 0x00003097); }

int ESS_Initiate_MAC_CONTROL_reg() { return ESS_WRITE(MAC_CONTROL_REGISTER, 0x000004A0); }

int ESS_Initiate_MAC_SRC_ADDR_regs()
{
    if (ESS_WRITE(MAC_SRC_ADDR_LO, 0) != OK)
        return ERROR;
    return ESS_WRITE(MAC_SRC_ADDR_HI, 0x01500000);
}

// Every flow type active, without header compression.
int ESS_Initiate_GMAC_FT_MEM_reg()
{
    // One register address serves the whole table: the flow type is ORed into the word beside the
    // write and active flags, so 256 writes fill entries 0 to 255. The first failed write stops
    // the loop with the earlier entries already changed.
    for (uint32_t ft = 0; ft < 256; ft++)
        if (ESS_WRITE(GMAC_RX_FT_MEM_REGISTER, FT_MEM_WRITE | FT_MEM_ACTIVE | ft) != OK)
            return ERROR;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Queue block

// Both CBUS chunk lengths 0x40, every port closed, no cut-through, flow control, loop or
// jumbo mode, clear-on-read off; bits 15 and 4 kept.
int ESS_Initiate_QUEUE_CONTROL_reg()
{
    // The mask is 0xFFFF7FEF, so a mode bit that is absent from the value gets cleared. A failed
    // change is logged inside queue_control_update and does not stop the cold start, as this step
    // returns OK either way.
    queue_control_update(__func__, __LINE__, ~(uint32_t(1) << 15 | uint32_t(1) << 4),
                         0x40u << QCR_SYNC_CHUNK_SHIFT | 0x40u << QCR_ETH_CHUNK_SHIFT);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Header compression

int ESS_Initiate_HC_CONTROL0_reg()
{
    // Both monitors on flow type 0, excluding table depth 0x20, CBUS slave burst size 0x40;
    // bits 15..14 kept.
    return ESS_UPDATE(HC_CONTROL0_REG, ~uint32_t(0x0000C000), 0x00002040);
}

// The three configured values are read before the hardware is touched, so a parameter that cannot
// be read ends the step with the register unchanged.
int ESS_Initiate_HC_CONTROL1_reg()
{
    uint32_t refresh = 0, aging = 0, mode = 0;
    if (radio_int("/radio/enhanced-hc/enhanced-hc-refresh-rate", "ENHANCED_HC_REFRESH_RATE", &refresh) != OK ||
        radio_int("/radio/enhanced-hc/enhanced-hc-aging-time", "ENHANCED_HC_AGING_TIME", &aging) != OK ||
        radio_int("/radio/enhanced-hc/enhanced-hc-mode", "ENHANCED_HC_MODE", &mode) != OK)
        return ERROR;
    uint32_t field = 0, divider = 0;
    // One aging time yields two parts: field goes into this register, while divider is used by
    // ESS_Initiate_HC_TX_AGING_TIMERS_reg, which repeats the calculation. A change of the aging
    // time has to reach both registers, or they describe different times.
    ENHANCED_HC_aging_time_fields(aging, &field, &divider);
    // Debug counter mode, RX decompression depth 3, bits 25 and 24 set, TX hash table
    // utility 0x100 and depth 3 (256 entries); bit 26 kept.
    uint32_t bits = HC1_DEBUG_COUNTER_MODE | 3u << HC1_RX_DECOMP_DEPTH_SHIFT | (refresh & 3) << HC1_REFRESH_SHIFT |
                    3u << 24 | field << HC1_AGING_SHIFT | 0x100u << HC1_UTILITY_SHIFT | 3u << HC1_DEPTH_SHIFT |
                    (mode & HC1_MODE_MASK);
    // The refresh rate was cut to its two low bits above, so a configured 5 would be programmed as
    // 1; the mode is masked likewise and cannot reach its neighbours.
    return ESS_UPDATE(HC_CONTROL1_REG, ~uint32_t(1u << 26), bits);
}

// The pulse divider of the aging time, from the external pulse; the pulse bit clear.
int ESS_Initiate_HC_TX_AGING_TIMERS_reg()
{
    uint32_t aging = 0;
    if (radio_int("/radio/enhanced-hc/enhanced-hc-aging-time", "ENHANCED_HC_AGING_TIME", &aging) != OK)
        return ERROR;
    uint32_t field = 0, divider = 0;
    ENHANCED_HC_aging_time_fields(aging, &field, &divider);
    // The mask keeps a large divider out of the remaining bits, which this full write sets to
    // zero.
    return ESS_WRITE(HC_TX_AGING_TIMERS_REG, divider & HC_AGING_DIVIDER_MASK);
}

// The flow-type key-byte image, the same in both tables.
const uint32_t FT2KB_IMAGE[FT2KB_ENTRIES][2] = {
    {0x00000000, 0x00000000}, {0x00000000, 0x00000000}, {0x00000000, 0x00000000}, {0x00000000, 0x00000000},
    {0x000003FF, 0x3FFFFFCF}, {0x00003FFF, 0x3FFFFFCF}, {0x00003FFF, 0x3FFFFFCF}, {0x00000000, 0x00000000},
    {0x00000000, 0x000FF3C3}, {0x00000000, 0x00FFF3C3}, {0x00000000, 0x00FFF3C3}, {0x00000000, 0x00000000},
    {0x00000000, 0x00000000}, {0x00000000, 0x00000000}, {0x00000000, 0x00000000}, {0x00000000, 0x00000000},
};

int ft2kb_table(uint32_t base)
{
    // Entry n starts at base + FT2KB_ENTRY_SIZE * n and its second word lies 4 bytes further. For
    // n = 5, 0x00003FFF goes to the start of the entry and 0x3FFFFFCF to that address plus 4. A
    // failed write leaves the table partly filled.
    for (uint32_t n = 0; n < uint32_t(FT2KB_ENTRIES); n++)
        for (uint32_t w = 0; w < 2; w++)
            if (ESS_WRITE(base + FT2KB_ENTRY_SIZE * n + 4 * w, FT2KB_IMAGE[n][w]) != OK)
                return ERROR;
    return OK;
}

// Both directions are filled from one image, so an edit of the image changes them together. A
// failure on the transmit table leaves the receive table unwritten.
int ESS_Initiate_FT2KB_Tables()
{
    if (ft2kb_table(FT2KB_TX_BASE) != OK) {
        log_err("%s() - ERROR: Failed Initiating FT2KB Tx Table\n", __func__);
        return ERROR;
    }
    if (ft2kb_table(FT2KB_RX_BASE) != OK) {
        log_err("%s() - ERROR: Failed Initiating FT2KB Rx Table\n", __func__);
        return ERROR;
    }
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The cold start

int ESS_Initiate_GMAC()
{
    // The control register comes first because it closes both ports; the others are then set while
    // the GMAC passes no traffic. Nothing here opens the ports again: that waits for
    // ESS_Enable_GMAC_Tx_Rx_Ports near the end of the cold start.
    static const Step steps[] = {
        {"ESS_Initiate_GMAC_CONTROL_reg", ESS_Initiate_GMAC_CONTROL_reg},
        {"ESS_Initiate_GMAC_RX_reg", ESS_Initiate_GMAC_RX_reg},
        {"ESS_Initiate_GMAC_RX_DFLT_SYS_HDR_reg", ESS_Initiate_GMAC_RX_DFLT_SYS_HDR_reg},
        {"ESS_Initiate_GMAC_RX_MAXLEN_reg", ESS_Initiate_GMAC_RX_MAXLEN_reg},
        {"ESS_Initiate_GMAC_TX_TRAFFIC_FLOW_reg", ESS_Initiate_GMAC_TX_TRAFFIC_FLOW_reg},
        {"ESS_Initiate_MAC_CONTROL_reg", ESS_Initiate_MAC_CONTROL_reg},
        {"ESS_Initiate_MAC_SRC_ADDR_regs", ESS_Initiate_MAC_SRC_ADDR_regs},
        {"ESS_Initiate_GMAC_FT_MEM_reg", ESS_Initiate_GMAC_FT_MEM_reg},
    };
    return run_steps(__func__, steps);
}

int ESS_Initiate_QUEUE()
{
    // The control register closes the queue block's ports before the CoS map is rewritten, so no
    // traffic is sorted by a half-written map.
    static const Step steps[] = {
        {"ESS_Initiate_QUEUE_CONTROL_reg", ESS_Initiate_QUEUE_CONTROL_reg},
        {"ESS_map_cos_to_corresponding_ess_queues", ESS_map_cos_to_corresponding_ess_queues},
    };
    return run_steps(__func__, steps);
}

int ESS_Initiate_HC()
{
    // The control registers and the aging timers are set before the flush, so the tables are
    // emptied after the depths and aging they work under have changed. The first failing step
    // keeps the later ones from running.
    static const Step steps[] = {
        {"ESS_Initiate_HC_CONTROL0_reg", ESS_Initiate_HC_CONTROL0_reg},
        {"ESS_Initiate_HC_CONTROL1_reg", ESS_Initiate_HC_CONTROL1_reg},
        {"ESS_Initiate_HC_TX_AGING_TIMERS_reg", ESS_Initiate_HC_TX_AGING_TIMERS_reg},
        {"ESS_Flush_HC_All", ESS_Flush_HC_All},
        {"ESS_Initiate_FT2KB_Tables", ESS_Initiate_FT2KB_Tables},
    };
    return run_steps(__func__, steps);
}

int ESS_Initiate_Cut_Through_Addresses()
{
    if (ESS_WRITE(GMAC_RX_CUT_THRU_ADDR_REGISTER, 0x20020000) != OK)
        return ERROR;
    return ESS_WRITE(QUEUE_CT_DEST_ADDR_REGISTER, 0x152);
}

// The cut-through classes follow the traffic manager's scheduler priorities; a unit without
// the traffic manager has none to follow, and a failed write is the traffic manager's to log.
int ESS_Initiate_Cut_Through_CoS_Values()
{
    ENTITY_ID tm = 0;
    int found = 0;
    {
        // The read scope covers the lookup alone and ends at the brace, before the traffic manager
        // is called to update the hardware.
        DM_ReadScope read;
        found = DM_EntityFind("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm", &tm) == OK;
    }
    if (found)
        ENHANCED_TM_updateCT_HWRegister(tm);
    return OK;
}

int ESS_Initiate_Sync_Addresses()
{
    if (ESS_WRITE(GMAC_RX_SYNC_ADDR_REGISTER, 0x20010000) != OK)
        return ERROR;
    return ESS_WRITE(QUEUE_SYNC_DEST_ADDR_REGISTER, 0x151);
}

// The two radio parameters applied to themselves: their hooks program the hardware and
// their subscribers hear of them.
int ESS_Initialize_ESS_parameters()
{
    // The name is looked up on the radio instance; the label is just text for the log. A failure
    // on learning-table-size ends the step before compression-mode is applied.
    static const struct {
        const char *name, *label;
    } params[] = {{"learning-table-size", "ESS_LEARNING_TABLE_SIZE"}, {"compression-mode", "ESS_COMPRESSION_MODE"}};
    for (const auto &p : params)
        if (DM_SetParamSelf(state.radio_id, p.name, 0, DO_DEF) != OK) {
            log_err("%s() - ERROR: DM_SetParamSelf of %s Failed\n", __func__, p.label);
            return ERROR;
        }
    return OK;
}

// Programs the blocks with the ready flags down, opens the ports last and then starts what had to
// wait. A failing step ends it at once with both flags still 0, a state in which
// ESS_set_gmac_pause_src changes nothing. The instance argument is unused: the steps that need the
// radio instance take it from the shared state.
int ESS_init_cold_reset(ENTITY_ID)
{
    state.system_ready = 0;
    state.cut_through_ready = 0;
    // The block set-up closes ports and clears modes, so it has to precede the steps that choose
    // the path and its modes. The two port steps come last so that traffic meets a finished
    // configuration.
    static const Step steps[] = {
        {"ESS_Initiate_GMAC", ESS_Initiate_GMAC},
        {"ESS_Initiate_QUEUE", ESS_Initiate_QUEUE},
        {"ESS_Initiate_HC", ESS_Initiate_HC},
        {"ESS_Initiate_Cut_Through_Addresses", ESS_Initiate_Cut_Through_Addresses},
        {"ESS_Initiate_Cut_Through_CoS_Values", ESS_Initiate_Cut_Through_CoS_Values},
        {"ESS_Initiate_Sync_Addresses", ESS_Initiate_Sync_Addresses},
        {"ESS_configure_ess_sync", ESS_configure_ess_sync},
        {"ESS_initiate_TM_Admin_configurations", ESS_initiate_TM_Admin_configurations},
        {"ESS_Initialize_ESS_parameters", ESS_Initialize_ESS_parameters},
        {"ESS_Initiate_ESS_Operational_States", ESS_Initiate_ESS_Operational_States},
        {"ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode",
         ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode},
        {"ESS_Enable_GMAC_Tx_Rx_Ports", ESS_Enable_GMAC_Tx_Rx_Ports},
        {"ESS_Queue_Enable_Rx_Tx_Ports", ESS_Queue_Enable_Rx_Tx_Ports},
    };
    if (run_steps(__func__, steps) != OK)
        return ERROR;
    // The flags go up before the calls below, since the pause source cannot be changed while
    // system_ready is 0. They stay up even if the flow control then fails and ERROR is returned.
    state.system_ready = 1;
    state.cut_through_ready = 1;
    // The traffic manager's cut-through requests waited for the open ports.
    ESS_initiate_cut_through_configurations();
    // The flow control waited for the ready flag: it follows the traffic manager now.
    if (ESS_configure_ess_flow_control() != OK) {
        log_err("%s() - ERROR: ESS_configure_ess_flow_control Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Ports

int ESS_Queue_Set_Rx_Sync_Port_Status(int mode)
{
    // Anything but ENABLE (2) closes the port, so an unknown mode acts like DISABLE;
    // ESS_set_GMAC_rx_port_status refuses one instead.
    bool on = mode == ENABLE;
    if (queue_control_update(__func__, __LINE__, QCR_RX_SYNC_PORT, on ? QCR_RX_SYNC_PORT : 0) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Rx_Sync_Port is set to %s\n", __func__, enable_text(on));
    return OK;
}

int ESS_Queue_Get_Rx_Sync_Port_Status() { return queue_port_status(__func__, QCR_RX_SYNC_PORT, "Rx_Sync_Port"); }

// Returns OK whatever becomes of the change, unlike the sync port's setter. A caller that must
// know the port's real state reads it with ESS_Queue_Get_Rx_Eth_Port_Status.
int ESS_Queue_Set_Rx_Eth_Port_Status(int mode)
{
    bool on = mode == ENABLE;
    queue_control_update(__func__, __LINE__, QCR_RX_ETH_PORT, on ? QCR_RX_ETH_PORT : 0);
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): Rx_Eth_Port is set to %s\n", __func__, enable_text(on));
    return OK;
}

int ESS_Queue_Get_Rx_Eth_Port_Status() { return queue_port_status(__func__, QCR_RX_ETH_PORT, "Rx_Eth_Port"); }

int ESS_Queue_Enable_Rx_Tx_Ports()
{
    // The port bits are set by a single write, so these ports open together.
    queue_control_update(__func__, __LINE__, QCR_RX_TX_PORTS, QCR_RX_TX_PORTS);
    return OK;
}

int ESS_set_GMAC_rx_port_status(int mode)
{
    if (mode != ENABLE && mode != DISABLE) {
        log_err("%s(): ERROR at line %d: case of port_mode = %d not handled\n", __func__, __LINE__, mode);
        return ERROR;
    }
    bool on = mode == ENABLE;
    if (ESS_UPDATE(GMAC_CONTROL_REGISTER, GMAC_RX_PORT, on ? GMAC_RX_PORT : 0) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): GMAC's Rx Port is %s\n", __func__, enabled_text(on));
    return OK;
}

int ESS_Enable_GMAC_Tx_Rx_Ports()
{
    if (ESS_UPDATE(GMAC_CONTROL_REGISTER, GMAC_TX_PORT | GMAC_RX_PORT, GMAC_TX_PORT | GMAC_RX_PORT) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): GMAC's Rx and Tx ports are Enabled\n", __func__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Pause source

int ESS_set_gmac_pause_src(uint32_t source)
{
    if (state.system_ready == 0) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): System is in Reset: Changes aren't Applied\n", __func__);
        return OK;
    }
    // Locals are destroyed in reverse order, so the register lock is released before the alarm
    // hold ends. Swapping the two declarations would end the hold with the lock still taken,
    // against the rule that no lock is held across an alarm.
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_READ(GMAC_PAUSE_REGISTER, &value) != OK)
        return ERROR;
    if ((value & GMAC_PAUSE_SRC_MASK) == source) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(): gmac_pause_src is already = %d\n", __func__, int(source));
        return OK;
    }
    if (ESS_WRITE(GMAC_PAUSE_REGISTER, (value & ~GMAC_PAUSE_SRC_MASK) | (source & GMAC_PAUSE_SRC_MASK)) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(): gmac_pause_src was set to %d\n", __func__, int(source & GMAC_PAUSE_SRC_MASK));
    return OK;
}

int ESS_retrieve_gmac_pause_src_and_set_to_no_pause(uint32_t *saved)
{
    // The source is read, saved and replaced under one register lock, so another locked change
    // cannot slip in between. The saved value is the masked field in its register position, not
    // shifted down, which is the form ESS_set_gmac_pause_src takes back.
    DM_CHECK(saved == nullptr, ERROR);
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_READ(GMAC_PAUSE_REGISTER, &value) != OK)
        return ERROR;
    *saved = value & GMAC_PAUSE_SRC_MASK;
    if (*saved == GMAC_PAUSE_SRC_NO_PAUSE) {
        ESS_DEBUG(DEBUG_PROCEDURES, "%s(). pause_pkt_src is already NO_PAUSE (11)\n", __func__);
        return OK;
    }
    // The second read supplies the debug line, but its failure also makes the call fail.
    if (ESS_WRITE(GMAC_PAUSE_REGISTER, value | GMAC_PAUSE_SRC_NO_PAUSE) != OK ||
        ESS_READ(GMAC_PAUSE_REGISTER, &value) != OK)
        return ERROR;
    ESS_DEBUG(DEBUG_PROCEDURES, "%s(). temporary value of gmac_pause_reg = 0x%08X\n", __func__, value);
    return OK;
}

// ---------------------------------------------------------------------------------------
// CoS map

int ESS_HW_map_cos_to_ess_queue(uint32_t cos, uint32_t queue)
{
    if (cos >= uint32_t(COS_VALUES)) {
        log_err("%s() - ERROR: CoS %u is not 0..7\n", __func__, cos);
        return ERROR;
    }
    ESS_DEBUG(DEBUG_COUNTERS, "%s(cos = %u, queue = %u)\n", __func__, cos, queue & 3);
    // The table holds two bits per CoS. CoS 5 to queue 2 gives mask 3 << 10 = 0xC00 and bits 2 <<
    // 10 = 0x800; the other seven entries are kept. A queue above 3 is cut to its two low bits.
    return ESS_UPDATE(COS_TABLE_REGISTER, 3u << (2 * cos), (queue & 3) << (2 * cos));
}

int ESS_map_cos_to_corresponding_ess_queues()
{
    // CoS 7 passes through queue 3 as well, so that a failure of the last mapping leaves it on a
    // defined queue. On success the low 16 bits read 0x3FFF: seven entries of 3 and a 0 for CoS 7.
    for (uint32_t cos = 0; cos < uint32_t(COS_VALUES); cos++)
        if (ESS_HW_map_cos_to_ess_queue(cos, 3) != OK) {
            log_err("%s - ERROR: ESS_Get_ESS_Queue_Per_TM_Queue_Priority Failed\n", __func__);
            return ERROR;
        }
    // The highest CoS gets the highest-priority queue; a failure here leaves it at queue 3.
    ESS_HW_map_cos_to_ess_queue(COS_VALUES - 1, 0);
    return OK;
}

// Queue 0 then takes no traffic: every CoS mapped to it moves to queue 1.
int ESS_prevent_traffic_from_ess_higest_prio_queue()
{
    // The eight entries are examined and written back under one register lock. An entry of 0
    // becomes 1 by setting its low bit; others are untouched. The cold start's map 0x3FFF becomes
    // 0x7FFF, with CoS 7 now on queue 1.
    ESS_AlarmHold hold;
    ESS_RegisterLock rmw;
    uint32_t value = 0;
    if (ESS_READ(COS_TABLE_REGISTER, &value) != OK)
        return ERROR;
    for (int cos = 0; cos < COS_VALUES; cos++)
        if (((value >> (2 * cos)) & 3) == 0)
            value |= 1u << (2 * cos);
    return ESS_WRITE(COS_TABLE_REGISTER, value);
}

// ---------------------------------------------------------------------------------------
// Header compression

int ESS_Flush_HC_All() { return ESS_UPDATE(HC_FLUSH_REG, 7, 7); }

// An update rather than a plain write, so the register's other bits are written back as they were
// read.
int ESS_Flush_HC_Aging_Table() { return ESS_UPDATE(HC_FLUSH_REG, HC_FLUSH_AGING, HC_FLUSH_AGING); }

int ESS_Flush_HC_Learning_Table() { return ESS_UPDATE(HC_FLUSH_REG, HC_FLUSH_LEARNING, HC_FLUSH_LEARNING); }

int ESS_CLI_clear_enhanced_HC_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    // When the prologue has dealt with the command itself, its result is returned and the counters
    // are left alone.
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return ESS_UPDATE(HC_FLUSH_REG, HC_CLEAR_COUNTERS, HC_CLEAR_COUNTERS);
}

int HW_API_ESS_special_ft_statistics_set(uint32_t flow_type)
{
    // The check comes before the shift, so an oversized flow type is refused instead of being cut
    // to another one. Monitor 0 alone is changed; the cold start sets both monitors to flow type
    // 0.
    if (flow_type > 0xFF) {
        log_err("%s() - ERROR: flow type %u is not 0..255\n", __func__, flow_type);
        return ERROR;
    }
    return ESS_UPDATE(HC_CONTROL0_REG, HC0_MONITOR0_FT_MASK, flow_type << HC0_MONITOR0_FT_SHIFT);
}
