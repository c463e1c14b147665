/*
 * Builds the smallest entity tree the bridge can be created in. Parameter descriptors are filled
 * from the caller's values first, then the entity types and their parameters are declared, and
 * last the instances are made from the root downwards, because each needs its parent's id. The
 * real Ethernet and bridge creators run on top of the plain neighbours.
 */
#include "support/bridge_stand_ins.h"

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Ethernet/Ethernet.h"
#include "engine/vrex.h"

int bridge_stand_in_tree(const BridgeStandIns &values)
{
    // The engine keeps the descriptors: they live as long as the program.
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    // One descriptor for each parameter whose default differs, copied from the plain one;
    // protection-mode shares the plain one itself and so keeps its zeros.
    static DM_INT_DESC prot = plain, type = plain, vlan = plain, ports = plain, capacity = plain;
    prot.def = values.protection_admin;
    type.def = values.management_type;
    vlan.def = values.management_vlan;
    ports.def = values.management_ports;
    // The management policer's size as the networking module starts it ("2mbps"): a cold
    // start sizes the policer of the management ports from it.
    capacity.def = 5;
    for (const char *t : {"platform", "interfaces", "management"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mate-idu", "mate-idu", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("mate-idu", "protection-admin", "", 1, 0, ALL_RW_LVL, &prot);
    DM_CreateIntParam("mate-idu", "protection-mode", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("networking", "networking", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("networking", "type", "", 1, 0, ALL_RW_LVL, &type);
    DM_CreateIntParam("networking", "vlan", "", 1, 0, ALL_RW_LVL, &vlan);
    DM_CreateIntParam("networking", "number-of-ports", "", 1, 0, ALL_RW_LVL, &ports);
    DM_CreateIntParam("networking", "capacity", "", 1, 0, ALL_RW_LVL, &capacity);
    // The bridge's own types are declared after the neighbours and before the first instance.
    ETHERNET_create_entity();
    BRIDGE_create_entity();

    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0);
    int management = DM_CreateInstance("management", DM_ROOT_ID, 0);
    DM_CreateInstance("networking", ENTITY_ID(management), 0);
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    int ethernet = ETHERNET_create_instance(ENTITY_ID(interfaces));
    // The result reports the bridge instance alone: a positive id gives 0, anything else -1.
    return BRIDGE_create_instance(ENTITY_ID(ethernet)) > 0 ? 0 : -1;
}
