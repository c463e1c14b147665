// The bridge's wayside port as far as the wayside channel uses it: the wayside FPGA block
// and the wayside port's parameters. The policer and shaper live in the switching daemons,
// which this unit does not run yet: with no switch to configure they have nothing to do.
#include "Bridge/Bridge.h"

#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"

#include <cstdio>

namespace {

const char *const WAYSIDE_PORT_PATH = "/interfaces/ethernet/bridge/eth-port[4]";
constexpr uint32_t ADMIN_ENABLE = 2;
constexpr uint32_t ADMIN_DISABLE = 3;
constexpr uint32_t CAPACITY_WIDE = 1;
constexpr uint32_t PTP_ENABLE = 2;

int set_port(const char *name, uint32_t value)
{
    // A unit built without the bridge's ports has no wayside port to follow the channel.
    ENTITY_ID port = 0;
    if (DM_EntityFind(WAYSIDE_PORT_PATH, &port) != OK)
        return OK;
    char path[128];
    int n = snprintf(path, sizeof path, "%s/%s", WAYSIDE_PORT_PATH, name);
    if (n < 0 || size_t(n) >= sizeof path || DM_IntSet(path, value, DO_DEF) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                "BRIDGE_set_port(param_name, WAYSIDE_PORT, data, DO_DEF)", "bridge_wayside", __LINE__);
        return ERROR;
    }
    return OK;
}

}  // namespace

int BRIDGE_set_wayside_fpga(uint32_t admin, uint32_t capacity, uint32_t ptp_admin)
{
    int high = admin == ADMIN_ENABLE ? capacity == CAPACITY_WIDE : ptp_admin == PTP_ENABLE;
    if (HW_API_WAYSIDE_set_high_rate(high) != OK) {
        DM_CHECK_LINE("HW_API_WAYSIDE_set_high_rate(high_rate) != OK");
        return ERROR;
    }
    return OK;
}

int BRIDGE_set_wayside_policer(uint32_t, uint32_t) { return OK; }

int BRIDGE_set_wayside_shaper(uint32_t, uint32_t) { return OK; }

int BRIDGE_set_wayside_capacity(uint32_t capacity, uint32_t admin)
{
    if (admin == ADMIN_DISABLE)
        return OK;
    if (BRIDGE_set_wayside_fpga(ADMIN_ENABLE, capacity, ADMIN_DISABLE) != OK ||
        BRIDGE_set_wayside_policer(ADMIN_ENABLE, capacity) != OK ||
        BRIDGE_set_wayside_shaper(ADMIN_ENABLE, capacity) != OK)
        return ERROR;
    return set_port("wayside-capacity", capacity);
}

int BRIDGE_set_wayside_param(const char *name, uint32_t value)
{
    if (name == nullptr) {
        DM_CHECK_LINE("param_name == NULL");
        return ERROR;
    }
    return set_port(name, value);
}
