/*
 * Builds a small entity tree through the engine's own creation calls, so that code reading SNMP
 * settings finds them at their paths. One function makes plain entities first, then the "snmp"
 * type, then its single instance, and stops at the first step that fails.
 */
#include "support/snmp_stand_ins.h"

#include "SNMP/snmp.h"
#include "engine/vrex.h"
#include "support/radio_stand_ins.h"

int snmp_stand_in_tree(uint32_t manager_address, uint32_t group_filter, const DM_ALARM_DESC *heartbeat)
{
    // Parents come before children, since each path must name an entity already made. These calls
    // succeed with a positive id, so zero counts as failure too.
    if (test_stand_in("management", "", 0, {}) <= 0 || test_stand_in("networking", "/management", 0, {}) <= 0 ||
        test_stand_in("ip-address", "/management/networking", 0,
                      {{"ip-address", 0x0a000002}, {"slots-ip-address", 0, 6}}) <= 0 ||
        test_stand_in("floating-ip-address", "/management/networking", 0, {{"floating-ip", 0}}) <= 0 ||
        test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("idc-board", "/platform", 0, {{"hw-mode", 0}, {"xc-role", 0}, {"slot-id", 0}}) <= 0 ||
        test_stand_in("mng-protocols", "/management", 0, {}) <= 0)
        return -1;
    // Here success is 0, not an id. The type must exist before the event is added to it by name.
    if (test_stand_in_type("snmp",
                           {{"version", 1},
                            {"admin", 2},
                            {"status", 0},
                            {"trap-admin", 2, 4},
                            {"trap-manager", manager_address, 4},
                            {"trap-port", 162, 4},
                            {"trap-severity-filter", 63, 4},
                            {"trap-group-filter", group_filter, 4},
                            {"trap-heartbeat", 0, 4},
                            {"v3-security-mode", 3},
                            {"v3-auth-algorithm", 0}},
                           {{"trap-community", 32, 4}, {"trap-clli", 100, 4}, {"v3-username", 32}, {"v3-password", 33}}) !=
            0 ||
        DM_CreateEventParam("snmp", "heartbeat", SNMP_TRAP_MANAGERS, heartbeat) != 0)
        return -1;
    int id = test_stand_in("snmp", "/management/mng-protocols", 0, {});
    return id > 0 ? id : -1;
}
