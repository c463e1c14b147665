// The bridge on a multi-radio slave unit: while multi-radio runs, the radio port (and in
// single pipe the user ports 1 and 3) belongs to the master of the pair, so the slave hides
// it from its users and takes its traffic down; when multi-radio stops it is shown again.
// The master, and a unit in 2+0 protection, keep their ports as they are.
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Multi_Radio/Multi_Radio.h"
#include "engine/vrex.h"
#include "engine/module_kit.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"

#include <atomic>

namespace {

constexpr uint32_t MULTI_RADIO_DISABLED = 3, PROTECTION_2PLUS0 = 5, ADMIN_DISABLE = 3;
constexpr uint32_t DEBUG_MULTI_RADIO = 0x10000;
constexpr int RADIO_PORT = 8;
const char *const ENHANCED_TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// Hides (or shows) a port's parameters and commands to the users.
int port_params_inhibit(int port, bool hide)
{
    const ENTITY_ID id = BRIDGE_get_port_id(port);
    if (id == 0 || id == ENTITY_ID(-1))
        return bridge_unexpected("BRIDGE_get_port_id(port)", __LINE__);
    return BRIDGE_inhibit_entity_parameters_handler(id, hide ? 1 : 0);
}

// The radio port's traffic engine goes with the port; a unit without it has nothing to hide.
int enhanced_tm_inhibit(bool inhibit)
{
    ENTITY_ID tm = 0;
    if (DM_EntityFind(ENHANCED_TM, &tm) != OK)
        return OK;
    return BRIDGE_inhibit_port_entity_handler(tm, inhibit ? 1 : 0);
}

int port_admin_disable(int port)
{
    BridgePrivileged privileged;
    return DM_IntSetByName(BRIDGE_get_port_id(port), "admin", 0, ADMIN_DISABLE, DO_DEF);
}

// Whether single pipe's ports 1 and 3 are the master's, as the last change handed them over.
// Written under the bridge's write lock, which a port's configuration holds while it reads it.
std::atomic<bool> line_ports_handed{false};

// The bridge's write lock for a scope: a port's configuration and the hand-over of its port
// do not interleave.
struct WriteLock {
    bool held = BRIDGE_write_mutex_lock() == OK;
    ~WriteLock()
    {
        if (held)
            BRIDGE_write_mutex_unlock();
    }
};

// Ports 1 and 3 shown again and left as they are, or hidden and taken down for the master.
int hand_line_ports(bool to_master)
{
    WriteLock lock;
    if (!lock.held)
        return ERROR;
    line_ports_handed = to_master;
    BRIDGE_TRY(port_params_inhibit(1, to_master));
    BRIDGE_TRY(port_params_inhibit(3, to_master));
    if (to_master) {
        BRIDGE_TRY(port_admin_disable(1));
        BRIDGE_TRY(port_admin_disable(3));
    }
    return OK;
}

}  // namespace

int BRIDGE_multi_radio_holds_port(int port) { return (port == 1 || port == 3) && line_ports_handed.load() ? 1 : 0; }

int BRIDGE_handle_multi_radio_change(ENTITY_ID id, uint32_t admin)
{
    ENTITY_ID mr = 0;
    if (DM_EntityFind("/platform/multi-radio", &mr) != OK)
        mr = id;
    uint32_t protection = 0;
    BRIDGE_TRY(bridge_protection_admin(&protection));
    if (MULTI_RADIO_is_master_unit() == 1 || protection == PROTECTION_2PLUS0) {
        DM_LogMsg(mr, DEBUG_MULTI_RADIO, "MR#Bridge-Multi Radio notification: master unit => do nothing\n");
        return OK;
    }
    uint32_t application = 0;
    BRIDGE_TRY(bridge_actual_application(&application));
    const bool single = application == APPLICATION_SINGLE_PIPE;
    const bool enabled = admin != MULTI_RADIO_DISABLED;
    BRIDGE_TRY(port_params_inhibit(RADIO_PORT, enabled));
    BRIDGE_TRY(enhanced_tm_inhibit(enabled));
    if (!enabled) {
        if (!single) {
            BridgePrivileged privileged;
            BRIDGE_TRY(DM_SetParamSelf(id, "radio-port-disabled", 0, DO_DEF));
            DM_LogMsg(mr, DEBUG_MULTI_RADIO, "MR#(Bridge)Radio notification: slave unit,admin=disable,applic!=single-pipe\n");
            return OK;
        }
        DM_LogMsg(mr, DEBUG_MULTI_RADIO, "MR#(Bridge)Multi Radio notification: slave unit,admin=disable,applic=single-pipe\n");
        return hand_line_ports(false);
    }
    if (!single) {
        BridgePrivileged privileged;
        BRIDGE_TRY(DM_IntSetByName(id, "radio-port-disabled", 0, 1, DO_HOOK));
        DM_LogMsg(mr, DEBUG_MULTI_RADIO, "MR#(Bridge)Multi Radio notification: slave unit,admin=enable,applic!=single-pipe\n");
        return OK;
    }
    DM_LogMsg(mr, DEBUG_MULTI_RADIO, "MR#(Bridge)Multi Radio notification: slave unit,admin=enable,applic=single-pipe\n");
    BRIDGE_TRY(hand_line_ports(true));
    BRIDGE_TRY(HW_API_MATE_IDU_set_eth_loc_switch_req(0));
    BRIDGE_TRY(BRIDGE_write_to_disk());
    return OK;
}
