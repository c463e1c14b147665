// The bridge's small service functions: the fixed port and LAG counts with their interface
// numbers, the VLAN count, the CFM budget that keeps the ONM daemon within its capacity,
// and the pseudowire card's readiness notice.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "engine/vrex.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <syslog.h>

namespace {

const char *const FILE_NAME = "../Bridge/Bridge_Oam.c";
constexpr int ETH_PORTS = 8, LAG_PORTS = 3;
constexpr long CFM_LOAD_LIMIT = 6000;
constexpr uint32_t DEBUG_PW = 0x80000000u;
// Interface numbers: 5001 plus the port's switch port number; LAGs 5100 plus their number.
constexpr int ETH_IF_NUMBER[ETH_PORTS] = {5009, 5010, 5006, 5004, 5003, 5002, 5001, 5011};

int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// One MEP of that level weighs this much in the daemon's load.
long mep_weight(uint32_t level) { return 2 * long(level) + 3; }

}  // namespace

int BRIDGE_get_num_of_eth_ports() { return ETH_PORTS; }
int BRIDGE_get_num_of_lag_ports() { return LAG_PORTS; }

int BRIDGE_get_eth_port_if_number(int port) { return port >= 1 && port <= ETH_PORTS ? ETH_IF_NUMBER[port - 1] : ERROR; }

int BRIDGE_get_lag_port_if_number(int lag) { return lag >= 1 && lag <= LAG_PORTS ? 5100 + lag : ERROR; }

int BRIDGE_vlan_count(ENTITY_ID id)
{
    if (bridge_data() == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    uint8_t db[512];
    int old = DM_SetPrivilege(4);
    // The VLAN list view's shadow goes with the count where the bridge has that view.
    int erased = MK_UnitHas("bridge", "vlan-db-list-shadow") ? DM_ListEraseByName(id, "vlan-db-list-shadow") : OK;
    int read = DM_BufferGetByName(id, "vlan-db", 0, int(sizeof db), db, DO_DEF);
    DM_SetPrivilege(old);
    if (erased != OK || read != OK)
        return ERROR;
    int n = 0;
    for (uint32_t v = 1; v <= 4090; ++v)
        n += smi_bmp_is_member(db, v) ? 1 : 0;
    return n;
}

int BRIDGE_check_oam_resources(int kind, uint32_t level)
{
    long mips = 0;
    for (int port = 1; port <= ETH_PORTS; ++port) {
        ENTITY_ID id = BRIDGE_get_port_id(port);
        if (ETH_PORT_prepare_mip_list_handler(id) != OK)
            return unexpected("ETH_PORT_prepare_mip_list_handler(id)", __LINE__);
        int count = 0;
        int old = DM_SetPrivilege(4);
        int err = DM_ListGetNumberOfItemsByName(id, "if-mips-list", &count);
        DM_SetPrivilege(old);
        if (err != OK)
            return unexpected("DM_ListGetNumberOfItemsByName(id, IF_MIPS_LIST, &count)", __LINE__);
        mips += count;
    }
    if (kind == OAM_RESOURCE_MIP)
        ++mips;
    long load = 0;
    if (mips > 0) {
        // A VLAN count that cannot be read refuses the addition.
        int vlans = BRIDGE_vlan_count(BRIDGE_get_id());
        if (vlans < 0)
            return unexpected("BRIDGE_vlan_count(bridge_id)", __LINE__);
        load = mips * (vlans + (kind == OAM_RESOURCE_VLAN ? 1 : 0)) * 2;
        if (load > CFM_LOAD_LIMIT)
            return ERROR;
    }
    {
        int old = DM_SetPrivilege(4);
        DM_LIST_CURSOR *cursor = nullptr;
        local_mep_elem rec;
        int rc = DM_ListFirstByName(SERVICE_OAM_get_id(), "global-local-meps-list", &rec, &cursor);
        for (; rc == 1 && load <= CFM_LOAD_LIMIT; rc = DM_ListNext(cursor, &rec))
            load += mep_weight(rec.md_level);
        if (rc == 1)
            DM_ListCursorClose(cursor);
        DM_SetPrivilege(old);
    }
    if (kind == OAM_RESOURCE_MEP)
        return load + mep_weight(level) > CFM_LOAD_LIMIT ? ERROR : OK;
    return load > CFM_LOAD_LIMIT ? ERROR : OK;
}

void BRIDGE_set_pw_ready(int ready)
{
    ENTITY_ID id = BRIDGE_get_id();
    DM_LogMsg(id, DEBUG_PW, "BRIDGE_set_pw_ready(): Done waiting for PWC. (is PW card ready == %s)\n",
              ready ? "TRUE" : "FALSE");
    if (!ready)
        log_err("Bridge: PW card failing to be ready - opening ports");
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return;
    }
    data->pw_card_ready = 1;
    if (DM_SendNotification(id, id, CONF_DONE, 0, nullptr) != OK)
        log_err("ERROR: Failed to notify bridge of PW card ready - ports might be closed!");
}
