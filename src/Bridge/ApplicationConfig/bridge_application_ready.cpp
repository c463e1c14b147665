// The end of the bridge's start-up and of every application change: the ports report ready
// (NOTIFY_READY) and configured (CONF_DONE); the bridge becomes ready once all ports are, and
// sets the FPGA bridge-ready bit and saves the daemons' configuration once no port is busy.
// The bridge's Notify callback (bridge_notify.cpp) hands both kinds here.
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/vrex.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

namespace {

const char *const BRIDGE = "bridge";
constexpr uint32_t DEBUG_PW = 0x80000000u;
constexpr uint32_t PROTECTION_MODE_ACTIVE = 0;

}  // namespace

int bridge_notify_ready(ENTITY_ID id, bridge_user_data *data)
{
    if (data->bridge_ready)
        return OK;
    for (uint32_t ready : data->port_ready)
        if (ready == 0)
            return OK;
    // Ports report during the engine's start-up pass, while the bridge may still be in init
    // and its application hook would not run: the bridge's own notification, once its
    // entity is ready (cookie 0), completes it then.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Ready Notification Received\n", BRIDGE);
    data->bridge_ready = 1;
    // The daemons were rebuilt although the process restarted warm: the application is
    // applied again, checked against the saved file twice.
    if (GLOBAL_IsWarmStart() && BRIDGE_configure_ipi(0) == 1) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: All Ports & Bridge are ready, restarting application\n", BRIDGE);
        data->force_file_check_count = 2;
        int old = DM_SetPrivilege(4);
        int err = DM_SetParamSelf(id, "actual-ethernet-application", 0, DO_DEF);
        DM_SetPrivilege(old);
        BRIDGE_TRY(err);
    }
    // The ports' maps, once the bridge is ready, on every kind of start: the application's
    // hook cleared them (a cold start, and the re-application just above), a warm restart
    // left them as they were. The protection mode may have been decided active before the
    // bridge was ready, when the maps could not follow it. Not decided yet, the mode reads
    // standby: a unit that turns active without ever having been standby is not told by the
    // protection's change, so the mode's notification writes the ports' maps then.
    // So does the protection's hold on ports 1 to 3 that they start with.
    uint32_t mode = PROTECTION_MODE_ACTIVE;
    data->maps_wait_for_active = MATE_IDU_get_protection(nullptr, &mode) == OK && mode != PROTECTION_MODE_ACTIVE ? 1 : 0;
    BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
    if (data->maps_wait_for_active == 0 && MATE_IDU_is_mode_determined() == 1)
        BRIDGE_release_start_protection_override();
    // The SNMP agent is told once the bridge is ready; a unit without it ends here.
    ENTITY_ID snmp = 0;
    BRIDGE_TRY(DM_EntityFind("/management/mng-protocols/snmp", &snmp));
    BRIDGE_TRY(DM_SendNotification(id, snmp, NOTIFY_READY, 0, nullptr));
    bridge_update_rstp_edge_ports_alarm(id);
    return OK;
}

int bridge_conf_done(ENTITY_ID id, bridge_user_data *data)
{
    for (uint32_t busy : data->port_busy)
        if (busy != 0)
            return OK;
    if (data->pw_card_ready == 0) {
        DM_LogMsg(id, DEBUG_PW, "%s: Conf Done - waiting for the PW card\n", BRIDGE);
        return OK;
    }
    uint8_t ready = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
        bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
    if (ready == 0) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Conf Done Notification Received\n", BRIDGE);
        if (BRIDGE_set_bridge_ready_reg(1) != OK)
            bridge_unexpected("BRIDGE_set_bridge_ready_reg(TRUE)", __LINE__);
        BRIDGE_TRY(smi_bridge_flush_dynamic_entries(azg, IPI_BRIDGE_NAME));
    }
    BRIDGE_write_to_disk();
    return OK;
}

