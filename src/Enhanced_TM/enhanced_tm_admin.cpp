// The switch-on and switch-off sequence of the traffic manager: every set of its "admin"
// takes the FPGA out of the radio path, resets it, loads its configuration from the data
// model in two stages (enabling) and puts it back, with the switch's radio port closed
// meanwhile. A failure ends the sequence where it stopped, with the software-ready bit 0,
// so that the next start of the program runs it again.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "ESS/ESS.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "start/global.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace etm;

namespace {

const char *const FN = "ADMIN_Set";
constexpr int RADIO_PORT = 8;
constexpr uint32_t SCHEDULING_ALL_QUEUES_STRICT = 0;
constexpr uint32_t INGRESS_BUFFER_EMPTYING_MS = 5;

const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }

int fail(const char *text)
{
    log_err("%s", text);
    return ERROR;
}

// Enabling is refused while the radio port shapes its own egress: the two never run
// together. A port whose shaper cannot be read counts as not shaping.
bool port_shaper_on()
{
    ENTITY_ID port = BRIDGE_get_port_id(RADIO_PORT);
    uint32_t shaper = 0;
    int rc = DM_IntGetByName(port, "qos-egress-shaper", 0, &shaper, DO_DEF);
    bool on = rc == OK && shaper == 1;
    ETM_DEBUG(DEBUG_SHAPER_DEPENDENCY, "ADMIN_set ENABLE: Eth_Port Shaper mode = %s, rc = %s", on ? "ON" : "OFF",
              rc == OK ? "OK" : "ERROR");
    return on;
}

// The PTP optimized transport admin in force.
int ptp_transport_admin(ENTITY_ID id, uint32_t *admin)
{
    *admin = DISABLE;
    Privileged privileged;
    if (DM_IntGetByName(id, "ptp-optimized-transport-admin", 1, admin, DO_DEF) != OK) {
        log_err("ADMIN_set() - failure in get ptp_opt_transport_admin");
        return ERROR;
    }
    return OK;
}

// The first configuration stage ends with the S-tag parser following the bridge.
int parser_follows_bridge(ENTITY_ID id)
{
    Privileged privileged;
    uint32_t ethertype = 0;
    if (DM_IntGet("/interfaces/ethernet/bridge/provider-port-ethertype", &ethertype, DO_DEF) != OK)
        return fail("ENHANCED_TM_init: Get handle failure for BRIDGE PROVIDER_PORT_ETHERTYPE\n");
    if (DM_IntSetByName(id, "parser-stag-ethertype", 1, ethertype, DO_DEF) != OK) {
        static const char *const names[] = {"8100", "88A8", "9100", "9200"};
        log_err("ENHANCED_TM_init: Parser_STAG_Set failure, s-tag value = 0x%s", ethertype < 4 ? names[ethertype] : "?");
        return ERROR;
    }
    return OK;
}

}  // namespace

namespace etm {

int ADMIN_Set(ENTITY_ID id, int, uint32_t admin)
{
    bool enabling = admin == ENABLE;
    uint32_t start_us = 0;
    if (state.time_evaluation == ENABLE)
        start_us = DM_GetTimeUs();
    // The cut-through path follows the traffic manager's admin beside its own.
    ESS_CUT_THROUGH_REQUEST cut_through{DISABLE, admin};
    bool r3 = r3_board();
    if (r3) {
        Privileged privileged;
        if (DM_IntGetByName(id, "cut-through-admin", 1, &cut_through.ct_admin, DO_MEM) != OK)
            log_err("ADMIN_Set: failure in get cut-through-admin");
    }
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ETM Admin = %s\n", admin_text(admin));

    if (enabling) {
        if (port_shaper_on()) {
            CMD_printf("Attention: The Enhanced TM functionality is disabled upon enabling Eth. Port Shaper\n");
            DM_ErrnoSet(4102);
            return ERROR;
        }
    } else if (r3) {
        // The ESS drains what it holds for the traffic manager before the path closes.
        ETM_DEBUG(DEBUG_ADMIN, "%s: Apply FCT to hardware [%u, %u]\n", FN, cut_through.tm_admin, cut_through.ct_admin);
        ESS_Apply_FCT_2_HW(cut_through);
        ETM_DEBUG(DEBUG_ADMIN, "%s: Wait %u ms\n", FN, state.drain_wait_ms.load());
        util_scaled_sleep_ms(state.drain_wait_ms);
    } else {
        ETM_DEBUG(DEBUG_ADMIN, "%s: Do nothing, not R3 board...\n", FN);
    }

    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: SETTING SW REG = NOT READY\n");
    if (HW_API_ENHANCED_TM_set_reg_reset(0) != OK)
        return fail("ADMIN_Set() - failure in HW_API_ENHANCED_TM_set_reg_reset NOT_READY");
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: Disabling shaper \n");
    if (HW_API_ENHANCED_TM_shaper_admin_set(DISABLE) != OK)
        return fail("ADMIN_Set() - failure in HW_API_ENHANCED_TM_shaper_admin_set (DISABLE)");
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: LOCKING atl2radio \n");
    if (HW_API_ENHANCED_TM_set_atl2radio(DISABLE) != OK)
        return fail("ADMIN_Set() - failure in HW_API_ENHANCED_TM_set_atl2radio");
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: LOCKING Marvel Port \n");
    if (HW_API_ENHANCED_TM_set_switch_port_admin(DISABLE) != OK)
        return fail("ADMIN_Set() - Marvel port DISABLE failure \n");
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: Waiting for buffer cleanup\n");
    util_scaled_sleep_ms(INGRESS_BUFFER_EMPTYING_MS);
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ACTIVATING HW (reg) RESET\n");
    if (HW_API_ENHANCED_TM_hw_reset() != OK)
        return fail("ADMIN_Set() - failure in HW_API_ENHANCED_TM_hw_reset");
    // The PLL is set once, by the sequence the Init runs.
    if (GLOBAL_IsEntityReady(id) != 1) {
        ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ACTIVATING PLL SET\n");
        if (HW_API_ENHANCED_TM_pll_set() != OK)
            return fail("ENHANCED_TM_init() - failure in HW_API_ENHANCED_TM_pll_set");
    }
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ACTIVATING SW (state machines) RESET\n");
    if (HW_API_ENHANCED_TM_hw_sm_set_state(0) != OK)
        return fail("ENHANCED_TM_init() - failure in HW_API_ENHANCED_TM_hw_sm_set_state to RESET ACT");

    void *options = reinterpret_cast<void *>(uintptr_t(DO_HOOK));
    if (enabling) {
        if (DM_DoAll(id, FIRST_STAGE_PARAM, FIRST_STAGE_PARAM, options, ENHANCED_TM_admin_handler) != OK)
            return fail("ENHANCED_TM_init: DM_DoAll failure for ETM_1ST_INIT_CFG_PARAMs\n");
        if (parser_follows_bridge(id) != OK)
            return ERROR;
    }
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: RELEASING STATE MACHINES RESET\n");
    HW_API_ENHANCED_TM_release_sm_reset();  // a failure shows in the stages after it
    if (enabling) {
        ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: Configuring Shaper LUT\n");
        if (DM_DoAll(id, SECOND_STAGE_PARAM, SECOND_STAGE_PARAM, options, ENHANCED_TM_admin_handler) != OK)
            return fail("ENHANCED_TM_init: DM_DoAll failure for ETM_2ND_INIT_CFG_PARAMs\n");
    }
    // Management traffic keeps its classification in both admin states.
    if (ENHANCED_TM_reapply_inband_entry(id) != OK)
        return ERROR;
    if (enabling) {
        ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ENABLING PTP\n");
        uint32_t ptp = DISABLE;
        if (ptp_transport_admin(id, &ptp) != OK)
            return ERROR;
        if (HW_API_ENHANCED_TM_set_enhanced_mode(int(ptp)) != OK) {
            log_err("ADMIN_set() - failure in HW_API_ENHANCED_TM_set_enhanced_mode forptp_opt_transport_admin=%s",
                    admin_text(ptp));
            return ERROR;
        }
    }
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: ENABLING TRAFFIC (port opening)\n");
    if (HW_API_ENHANCED_TM_enable_traffic() != OK)
        return fail("ADMIN_set() - failure in HW_API_ENHANCED_TM_enable_traffic");
    ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: SETTING SW REG <- READY\n");
    if (HW_API_ENHANCED_TM_set_reg_reset(1) != OK)
        return fail("ADMIN_Set() - failure in HW_API_ENHANCED_TM_set_reg_reset READY");
    if (enabling) {
        ETM_DEBUG(DEBUG_ADMIN, "ADMIN_Set: Configuring Marvel's Scheduler to all queue strict\n");
        Privileged privileged;
        if (DM_IntSetByName(BRIDGE_get_port_id(RADIO_PORT), "qos-scheduling-scheme", 0, SCHEDULING_ALL_QUEUES_STRICT,
                            DO_DEF) != OK)
            return fail("ADMIN_set() - failure in Configuring Marvel's Scheduler to all queue strict");
        if (r3) {
            ETM_DEBUG(DEBUG_ADMIN, "%s: Apply FCT to hardware [%u, %u]\n", FN, cut_through.tm_admin,
                      cut_through.ct_admin);
            ESS_Apply_FCT_2_HW(cut_through);
        } else {
            ETM_DEBUG(DEBUG_ADMIN, "%s: Do nothing, not R3 board...\n", FN);
        }
    }
    ETM_DEBUG(DEBUG_ADMIN, "ENHANCED_TM_update_first_queue_thresholds: apply fix for low latency\n");
    uint32_t low_latency = DISABLE;
    if (DM_IntGetByName(id, "pwe-low-latency-param", 1, &low_latency, DO_DEF) != OK) {
        log_err("%s: Failed to read PWE_LOW_LATENCY_PARAM\n", FN);
        return OK;
    }
    ENHANCED_TM_update_first_queue_thresholds(id, admin, low_latency);
    if (state.time_evaluation == ENABLE) {
        uint32_t end_us = DM_GetTimeUs();
        log_notice("ADMIN_Set: TIME EVALUATION: start %u[usec], finish %u[usec], delta %u[usec]", start_us, end_us,
                   end_us - start_us);
    }
    return OK;
}

int ENHANCED_TM_admin_handler(ENTITY_ID id, const char *name, int count, void *options)
{
    static const char *const HANDLER = "ENHANCED_TM_admin_handler";
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_admin_handler: param=%s[%d]\n", name, count);
    int type = 0;
    if (DM_GetParamTypeByName(id, name, &type) != OK)
        return MK_LogUnexpected("Enhanced_TM", "DM_GetParamTypeByName(id, name, &type)", __LINE__);
    if (type == PARAM_INTEGER || type == PARAM_BUFFER) {
        int result = OK;
        uint32_t flags = uint32_t(reinterpret_cast<uintptr_t>(options));
        // Every instance writes its stored value into the FPGA through its own set hook.
        for (int i = 1; i <= count; i++) {
            result = DM_SetParamSelf(id, name, i, flags);
            if (result != OK)
                log_err("%s: \"Set Self\" failed for %s, instance #%i out of %d", HANDLER, name, i, count);
        }
        return result;
    }
    if (type <= PARAM_COMMAND) {
        ETM_DEBUG(DEBUG_INIT, "%s: param type for %s is irrelevant (%d)\n", HANDLER, name, type);
        return OK;
    }
    log_err("%s: illegal type %d", HANDLER, type);
    return ERROR;
}

int ENHANCED_TM_CLI_set_delay(uint32_t, int argc, char **argv)
{
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf(argc == 2 ? "<delay_ms>\n" : "<cr>\n");
    if (argc != 2) {
        CMD_printf("Usage:\n\t%s <delay_ms>\n\n", argc > 0 ? argv[0] : "debug-set-delay");
        return ERROR;
    }
    // Digits only: a sign or another word leaves the wait as it is.
    const char *text = argv[1];
    char *end = nullptr;
    errno = 0;
    unsigned long long delay = std::isdigit(static_cast<unsigned char>(text[0])) ? std::strtoull(text, &end, 10) : 0;
    if (end != nullptr && *end == '\0' && errno == 0 && delay <= UINT32_MAX)
        state.drain_wait_ms = uint32_t(delay);
    CMD_printf("\nDelay = %u ms\n\n", state.drain_wait_ms.load());
    return OK;
}

}  // namespace etm
