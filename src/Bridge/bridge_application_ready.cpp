// The end of the bridge's start-up and of every application change: the ports report ready
// (NOTIFY_READY) and configured (CONF_DONE); the bridge becomes ready once all ports are, and
// sets the FPGA bridge-ready bit and saves the daemons' configuration once no port is busy.
// Its own application and spanning-tree changes re-run the port maps and the inhibit rules.
#include "Bridge/bridge_internal.h"
#include "Bridge/bridge_params.h"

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
constexpr uint32_t ENTITY_READY = 2;

enum : uint32_t { COOKIE_ENTITY_STATE = 0, COOKIE_APPLICATION = 1, COOKIE_STP_PROTOCOL = 2, COOKIE_EDGE_PORT = 3 };

const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"bridge", "actual-ethernet-application", COOKIE_APPLICATION, nullptr},
    {"bridge", "stp-protocol", COOKIE_STP_PROTOCOL, nullptr},
    {"bridge", "entity-state", COOKIE_ENTITY_STATE, nullptr},
    {"eth-port", "edge-port", COOKIE_EDGE_PORT, nullptr},
    {"lag-port", "edge-port", COOKIE_EDGE_PORT, nullptr},
};

int notify_ready(ENTITY_ID id, bridge_user_data *data)
{
    if (data->bridge_ready)
        return OK;
    for (uint32_t ready : data->port_ready)
        if (ready == 0)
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
    ENTITY_ID snmp = 0;
    if (DM_EntityFind("/management/mng-protocols/snmp", &snmp) == OK)
        BRIDGE_TRY(DM_SendNotification(id, snmp, NOTIFY_READY, 0, nullptr));
    return OK;
}

int conf_done(ENTITY_ID id, bridge_user_data *data)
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

}  // namespace

int BRIDGE_init_subscribe(ENTITY_ID id)
{
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

int BRIDGE_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    bridge_user_data *record = bridge_data();
    if (record == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return OK;
    }
    if (type == NOTIFY_READY)
        return notify_ready(id, record);
    if (type == CONF_DONE)
        return conf_done(id, record);
    if (type != NOTIFY_SET)
        return ERROR;
    switch (cookie) {
    case COOKIE_ENTITY_STATE: {
        uint32_t state = 0;
        if (bridge_notified_value(data, &state) && state == ENTITY_READY)
            BRIDGE_TRY(DM_SendNotification(id, id, NOTIFY_READY, 0, nullptr));
        return OK;
    }
    case COOKIE_APPLICATION:
        // The start-up pass re-applies the application the switch already runs.
        if (data != nullptr && (static_cast<DM_NotifySet *>(data)->flags & 1u) != 0)
            return OK;
        BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
        [[fallthrough]];
    case COOKIE_STP_PROTOCOL:
        BRIDGE_TRY(BRIDGE_inhibit_parameters(id, 1));
        [[fallthrough]];
    case COOKIE_EDGE_PORT: return BRIDGE_update_rstp_edge_ports_alarm(id);
    default: return ERROR;
    }
}
