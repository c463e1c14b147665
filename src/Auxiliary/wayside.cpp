// The wayside channel: its admin and capacity go to the wayside FPGA block and the switch
// through the bridge, its Ethernet settings to the bridge's wayside port. A bridge call that
// fails refuses the set; what the earlier calls changed stays.
#include "Auxiliary/Auxiliary.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>

namespace {

const char *const WAYSIDE = "wayside";
const char *const ADMIN = "admin";
const char *const CAPACITY = "capacity";
const char *const BRIDGE_STATE = "/interfaces/ethernet/bridge/entity-state";
const char *const RADIO_ETM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";
const char *const RADIO_ETM_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin";
const char *const RADIO_ETM_PTP = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-admin";

constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;
constexpr uint32_t ENTITY_FAULT = 3;
constexpr int ERR_WAYSIDE_WITH_PTP = 4100;
constexpr uint32_t WAYSIDE_DEBUG = 0x40000;

std::atomic<ENTITY_ID> wayside_id{0};

void log_unexpected(const char *call, int line) { MK_LogUnexpected("wayside", call, line); }

// The PTP-optimised transport admin of the radio port's traffic manager; 3 (disable) when
// the unit has no such traffic manager or it is disabled.
uint32_t radio_port_ptp_admin()
{
    // The look-up runs as a nested set: it is part of the admin's set.
    uint32_t flags = DM_SwapThreadFlag(1);
    ENTITY_ID etm = 0;
    bool exists = DM_EntityFind(RADIO_ETM, &etm) == OK;
    DM_SwapThreadFlag(flags);
    if (!exists)
        return DISABLE;
    uint32_t admin = DISABLE, ptp = DISABLE;
    if (DM_IntGet(RADIO_ETM_ADMIN, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(ETM_ADMIN_PATH, &etm_admin, DO_DEF)", __LINE__);
        return DISABLE;
    }
    if (admin == ENABLE && DM_IntGet(RADIO_ETM_PTP, &ptp, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(ETM_PTP_ADMIN_PATH, &etm_ptp_admin, DO_DEF)", __LINE__);
        return DISABLE;
    }
    return admin == ENABLE ? ptp : DISABLE;
}

int WAYSIDE_admin_set_hook(ENTITY_ID id, int, uint32_t data)
{
    uint32_t etm_ptp_admin = radio_port_ptp_admin();
    // The wayside and PTP-optimised transport share the radio port's spare capacity. A value
    // restored while the instance initialises is taken as it was stored.
    if (data == ENABLE && etm_ptp_admin == ENABLE && GLOBAL_IsEntityReady(id) == 1) {
        DM_ErrnoSet(ERR_WAYSIDE_WITH_PTP);
        return ERROR;
    }
    uint32_t capacity = 0;
    if (DM_IntGetByName(id, CAPACITY, 0, &capacity, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName(id, CAPACITY, 0, &capacity, DO_DEF)", __LINE__);
        return ERROR;
    }
    if (BRIDGE_set_wayside_fpga(data, capacity, etm_ptp_admin) != OK) {
        log_unexpected("BRIDGE_set_wayside_fpga(data, capacity, etm_ptp_admin)", __LINE__);
        return ERROR;
    }
    if (BRIDGE_set_wayside_policer(data, capacity) != OK) {
        log_unexpected("BRIDGE_set_wayside_policer(data, capacity)", __LINE__);
        return ERROR;
    }
    if (BRIDGE_set_wayside_shaper(data, capacity) != OK) {
        log_unexpected("BRIDGE_set_wayside_shaper(data, capacity)", __LINE__);
        return ERROR;
    }
    return OK;
}

int WAYSIDE_capacity_set_hook(ENTITY_ID id, int, uint32_t data)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t admin = 0;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF)", __LINE__);
        return ERROR;
    }
    if (BRIDGE_set_wayside_capacity(data, admin) != OK) {
        log_unexpected("BRIDGE_set_wayside_capacity(data, admin)", __LINE__);
        return ERROR;
    }
    return OK;
}

int auto_negotiation_set_hook(ENTITY_ID, int, uint32_t data)
{
    return BRIDGE_set_wayside_param("wayside-auto-negotiation", data);
}
int duplex_set_hook(ENTITY_ID, int, uint32_t data) { return BRIDGE_set_wayside_param("wayside-duplex", data); }
int ethernet_rate_set_hook(ENTITY_ID, int, uint32_t data)
{
    return BRIDGE_set_wayside_param("wayside-ethernet-rate", data);
}

int WAYSIDE_init(ENTITY_ID id)
{
    // A unit built without the bridge module has no bridge to wait for: its Init failing
    // would stand as the board's entity-init-fail alarm.
    ENTITY_ID bridge = 0;
    if (DM_EntityFind("/interfaces/ethernet/bridge", &bridge) == OK) {
        uint32_t bridge_state = 0;
        if (DM_IntGet(BRIDGE_STATE, &bridge_state, DO_DEF) != OK) {
            DM_CHECK_LINE("DM_IntGet(BRIDGE_ENTITY_STATE, &bridge_state, DO_DEF) != OK");
            return ERROR;
        }
        if (bridge_state == ENTITY_FAULT) {
            log_err("%s failed to init since %s failed to init", WAYSIDE, "bridge");
            return ERROR;
        }
    }
    // After a warm restart the hardware is as the last run left it, but the switch came up
    // from scratch: the stored admin goes to both again.
    if (GLOBAL_IsWarmStart() == 1 && DM_SetParamSelf(id, ADMIN, 0, DO_HOOK) != OK) {
        log_unexpected("DM_SetParamSelf(id, ADMIN, 0, DO_HOOK)", __LINE__);
        return ERROR;
    }
    return OK;
}

const char *const admin_names[] = {"enable", "disable"};
const char *const capacity_names[] = {"narrow", "wide"};
const char *const off_on_names[] = {"off", "on"};
const char *const duplex_names[] = {"half-duplex", "full-duplex"};
const char *const rate_names[] = {"10mbps", "100mbps"};

const DM_INT_DESC admin_desc = {WAYSIDE_admin_set_hook, nullptr, nullptr, 3, 2, 3, 0, 2, admin_names, 0, nullptr};

const DM_INT_DESC capacity_desc = {WAYSIDE_capacity_set_hook, nullptr, nullptr, 0, 0, 1, 0, 2, capacity_names, 0,
                                   nullptr};
const DM_INT_DESC auto_negotiation_desc = {auto_negotiation_set_hook, nullptr, nullptr, 1, 0, 1, 0, 2, off_on_names,
                                           0, nullptr};
const DM_INT_DESC duplex_desc = {duplex_set_hook, nullptr, nullptr, 1, 0, 1, 0, 2, duplex_names, 0, nullptr};
const DM_INT_DESC rate_desc = {ethernet_rate_set_hook, nullptr, nullptr, 1, 0, 1, 0, 2, rate_names, 0, nullptr};

const MK_PARAM params[] = {
    MK_Int(ADMIN, "Way-Side channel admin", PARAM_PERSISTANCE, OPERATOR_LVL, &admin_desc),
    MK_Int(CAPACITY, "Way-Side channel capacity", PARAM_PERSISTANCE, OPERATOR_LVL, &capacity_desc),
    MK_Int("auto-negotiation", "Wayside auto negotiation", PARAM_PERSISTANCE, OPERATOR_LVL, &auto_negotiation_desc),
    MK_Int("duplex", "Wayside half/full Duplex", PARAM_PERSISTANCE, OPERATOR_LVL, &duplex_desc),
    MK_Int("ethernet-rate", "Wayside ethernet rate (Mbps)", PARAM_PERSISTANCE, OPERATOR_LVL, &rate_desc),
};

}  // namespace

int WAYSIDE_create_entity()
{
    return MK_CreateType({WAYSIDE, "Wayside", WAYSIDE_init, nullptr, nullptr, nullptr}, {{params}});
}

int WAYSIDE_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(WAYSIDE, parent, 0);
    if (id != ERROR)
        wayside_id = ENTITY_ID(id);
    return id;
}

int WAYSIDE_inhibit_if_radio_disabled(ENTITY_ID id, int radio_enabled)
{
    if (radio_enabled != 0)
        return OK;
    DM_LogMsg(id, WAYSIDE_DEBUG, "WAYSIDE: inhibit wayside, reason: Radio is disabled\n");
    // In memory only: the stored admin comes back when the radio is enabled again.
    if (DM_IntSetByName(id, ADMIN, 0, DISABLE, DO_HOOK | DO_MEM) != OK) {
        log_err("WAYSIDE: Error during WAYSIDE_ADMIN disable\n");
        return ERROR;
    }
    if (DM_EntityInhibit(id) != OK) {
        log_err("WAYSIDE: Error in entity inhibit\n");
        return ERROR;
    }
    return OK;
}
