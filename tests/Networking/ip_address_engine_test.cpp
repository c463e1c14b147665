// The address checks of "ip-address" in a started engine beside the floating management
// address, in a child process: the floating address is refused with DM error 9300, the
// shelf's internal network is refused, another address is taken.
#include "FIP/FIP.h"
#include "Networking/ip_address.h"
#include "engine/engine.h"
#include "engine/dm_error.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

const char *const FLOATING = "/management/networking/floating-ip-address/floating-ip";
const char *const ADDRESS = "/management/networking/ip-address/ip-address";
constexpr uint32_t FLOATING_IP = 0x0A000063;  // 10.0.0.99

int plain_entity(const char *type, ENTITY_ID parent)
{
    if (DM_CreateEntity(type, "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    return DM_CreateInstance(type, parent, 0);
}

int build(uint32_t)
{
    int management = plain_entity("management", DM_ROOT_ID);
    int networking = management > 0 ? plain_entity("networking", ENTITY_ID(management)) : -1;
    if (networking <= 0 || IP_ADDRESS_create_entity() != 0)
        return -1;
    // Without a protection module the floating address keeps the value it is given.
    if (FLOATING_IP_create_entity() != 0 || FLOATING_IP_create_instance(ENTITY_ID(networking)) <= 0)
        return -1;
    return IP_ADDRESS_create_instance(ENTITY_ID(networking)) > 0 ? 0 : -1;
}

TEST(IpAddressEngine, TheFloatingAddressAndTheShelfNetworkAreRefused)
{
    int rc = test_in_child([] {
        setenv("QOMD_TIME_SCALE", "0.02", 1);
        if (DM_Init(build, 0) != 0)
            return 100;
        ENTITY_ID id = 0;
        if (DM_EntityFind("/management/networking/ip-address", &id) != 0 ||
            !test_wait_for([id] { return GLOBAL_IsEntityReady(id) == 1; }))
            return 101;
        if (DM_IntSet(FLOATING, FLOATING_IP, DO_DEF) != 0)
            return 102;
        if (DM_IntSet(ADDRESS, FLOATING_IP, DO_DEF) == 0)
            return 1;
        if (DM_ErrnoGet() != 9300)
            return 2;
        if (DM_IntSet(ADDRESS, 0xC0000207, DO_DEF) == 0)  // 192.0.2.7
            return 3;
        if (DM_IntSet(ADDRESS, 0x0A000002, DO_DEF) != 0)  // 10.0.0.2
            return 4;
        uint32_t now = 0;
        return DM_IntGet(ADDRESS, &now, DO_DEF) == 0 && now == 0x0A000002 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
