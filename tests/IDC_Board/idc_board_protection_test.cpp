// The main board of a shelf beside a stand-in protection module (its "mate-idu" with the
// admin and mode parameters only), on an engine of its own in a child process: the standby
// unit of a 1+1 or 2+0 pair masks its LVDS alarms, the active one shows them again, and an
// unprotected unit never masks them.
#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

uint32_t protection_admin = 0;

// The tree a main board in slot 1 needs: platform, an inventory that takes the slot from the
// backplane's code (E1 interfaces), the stand-in mate-idu and the board itself.
int build(uint32_t)
{
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    for (const char *type : {"platform", "inventory", "mate-idu"})
        if (DM_CreateEntity(type, "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
            return -1;
    if (DM_CreateIntParam("inventory", "hw-feature", "", 1, 0, ALL_RW_LVL, &plain) != 0 ||
        DM_CreateIntParam("inventory", "type-of-tdm-interfaces", "", 1, 0, ALL_RW_LVL, &plain) != 0 ||
        DM_CreateIntParam("mate-idu", "protection-admin", "", 1, 0, ALL_RW_LVL, &plain) != 0 ||
        DM_CreateIntParam("mate-idu", "protection-mode", "", 1, 0, ALL_RW_LVL, &plain) != 0 ||
        IDC_BOARD_create_entity() != 0)
        return -1;
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    if (platform <= 0)
        return -1;
    int inventory = DM_CreateInstance("inventory", ENTITY_ID(platform), 0);
    int mate = DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0);
    if (inventory <= 0 || mate <= 0 || IDC_BOARD_create_instance(ENTITY_ID(platform)) <= 0)
        return -1;
    if (DM_IntSetByName(ENTITY_ID(inventory), "hw-feature", 0, 0x200, DO_MEM) != 0 ||
        DM_IntSetByName(ENTITY_ID(inventory), "type-of-tdm-interfaces", 0, 1, DO_MEM) != 0 ||
        DM_IntSetByName(ENTITY_ID(mate), "protection-admin", 0, protection_admin, DO_MEM) != 0)
        return -1;
    return 0;
}

// Raises the alarm and tells whether it took: a masked alarm stays cleared.
bool raises(const char *name, int instance)
{
    ENTITY_ID board = 0;
    int state = 0;
    if (DM_EntityFind("/platform/idc-board", &board) != 0)
        return false;
    DM_AlarmSetByName(board, name, instance, 1);
    DM_AlarmGetByName(board, name, instance, &state);
    return state == 1;
}

// Every LVDS alarm of a main board takes a raise (want true) or none does (want false).
bool all_raise(bool want)
{
    for (int slot = 1; slot <= 6; slot++)
        if (raises("lvds-backplane-error-main", slot) != want)
            return false;
    return raises("lvds-db-error", 1) == want;
}

bool eventually(bool want)
{
    for (int i = 0; i < 200; i++) {
        if (all_raise(want))
            return true;
        usleep(20000);
    }
    return false;
}

// 0 when the board masked its alarms in standby and unmasked them when active again
// (protected), or never masked them (unprotected).
int run(uint32_t admin)
{
    setenv("QOMD_TIME_SCALE", "0.05", 1);
    protection_admin = admin;
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON);
    if (DM_Init(build, 0) != 0 || IDC_BOARD_IsXcMain() != 1)
        return 10;
    bool protected_pair = admin == 2 || admin == 5;
    if (DM_IntSet("platform/mate-idu/protection-mode", 1, DO_DEF) != 0)
        return 11;
    if (!eventually(!protected_pair))
        return 12;
    if (DM_IntSet("platform/mate-idu/protection-mode", 0, DO_DEF) != 0)
        return 13;
    return eventually(true) ? 0 : 14;
}

TEST(BoardProtection, TheStandbyUnitOfAPairMasksItsLvdsAlarms)
{
    unit_mkdirs(unit_path("/proc"));
    unit_mkdirs(unit_path("/etc/ssh"));
    unit_mkdirs(unit_path("/etc/qomd"));
    test_write_file(unit_path("/proc/slotid"), "24\n");
    test_write_file(unit_path("/etc/ssh/ssh_host_rsa_key"), "key\n");
    for (uint32_t admin : {5u, 2u, 3u})
        EXPECT_EQ(test_in_child([&] { return run(admin); }), 0) << "protection admin " << admin;
}

}  // namespace
