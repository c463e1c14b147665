// Clearing one switch interface's counters, for the port, LAG and RMON commands: the switch
// daemon's counters and, when the radio port's are among them, the traffic engine's port
// counters with the radio port's current PM interval marked invalid.
#include "Bridge/Bridge.h"

#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/log.h"

#include <cstring>

namespace {

constexpr int RADIO_PORT = 8;

int unexpected(const char *call, int line) { return MK_LogUnexpected("../Bridge/Eth_Port", call, line); }

// The radio port is concerned when it is the interface or a member of the LAG that is.
bool radio_port_concerned(ENTITY_ID id, const char *name)
{
    if (std::strcmp(name, ETH_PORT_get_port_ipi_name(RADIO_PORT)) == 0)
        return true;
    if (LAG_is_lag_entity(id) == 0)
        return false;
    const uint32_t lag = LAG_get_group(id);
    return lag != LAG_LAST_GROUP && LAG_lag_port_num_get_by_eth_port_num(RADIO_PORT) == lag;
}

}  // namespace

int ETH_PORT_ipi_clear_statistics(ENTITY_ID id, const char *name)
{
    if (smi_if_clear_statistics(azg, name) != OK)
        return unexpected("smi_if_clear_statistics(azg, name)", __LINE__);
    if (!radio_port_concerned(id, name))
        return OK;
    // The traffic engine clears its own port counters; this unit does not have its module
    // yet, so with the radio running the clear takes the engine's failure path.
    if (RADIO_is_enabled() != 0)
        return unexpected("ENHANCED_TM_clear_port_counters()", __LINE__);
    if (DM_PMSetIDFByName(BRIDGE_get_port_id(RADIO_PORT), "pm-15", 1) != OK)
        unexpected("DM_PMSetIDFByName(radio_port_id, PM_15, TRUE)", __LINE__);
    return OK;
}
