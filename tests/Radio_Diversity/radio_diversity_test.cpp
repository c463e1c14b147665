// Radio diversity of an extension board in slot 3 beside a stand-in protection module (its
// "mate-idu" with the admin and mode only) at 1+1 hot standby, on an engine of its own in a
// child process: the operation mode follows the configured type into the FPGA, the switch
// lock raises its alarm, a radio lost for 30 seconds raises the unused-radio alarm, and
// "none" hides the function again.
#include "Radio_Diversity/Radio_Diversity.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char *const RD = "platform/radio-diversity/";

// The tree an extension board in slot 3 needs (as the board tests build it), the stand-in
// protection at 1+1 and the diversity entity.
int build(uint32_t)
{
    if (IDC_BOARD_create_entity() != 0 || RADIO_DIVERSITY_create_entity() != 0 ||
        test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("inventory", "/platform", 0, {{"hw-feature", 0x200}, {"type-of-tdm-interfaces", 1}}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 2}, {"protection-mode", 0}}) <= 0)
        return -1;
    ENTITY_ID platform = 0;
    if (DM_EntityFind("/platform", &platform) != 0 || IDC_BOARD_create_instance(platform) <= 0 ||
        RADIO_DIVERSITY_create_instance(platform) <= 0)
        return -1;
    return 0;
}

uint32_t common(uint32_t reg)
{
    HW_SIM_REG r;
    return hw_sim_reg_get(unit_root(), "/dev/fpga", 0, reg, &r) == 0 ? r.value : 0xFFFFFFFFu;
}

uint32_t value(const std::string &name)
{
    uint32_t v = 0xFFFFFFFFu;
    DM_IntGet((RD + name).c_str(), &v, DO_DEF);
    return v;
}

int alarm(const std::string &name)
{
    int state = -1;
    DM_AlarmGet((RD + name).c_str(), &state);
    return state;
}

bool hidden(const char *name)
{
    ENTITY_ID id = 0;
    return DM_EntityFind("platform/radio-diversity", &id) == 0 && DM_ParamIsInhbitByName(id, name) == 1;
}

bool set(const std::string &name, uint32_t v) { return DM_IntSet((RD + name).c_str(), v, DO_DEF) == 0; }

// The checks of the test, run in the child; a failed check is printed there and fails it.
int run()
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON);
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC);
    if (DM_Init(build, 0) != 0 || IDC_BOARD_IsXc() != 1 || IDC_BOARD_SlotId() != 3)
        return 10;

    // 1+1 with no type yet: off, and everything but the type hidden.
    EXPECT_TRUE(test_wait_for([] { return hidden("revertive-mode"); }));
    EXPECT_EQ(value("operation-mode"), 0u);
    EXPECT_FALSE(hidden("radio-diversity-type"));

    // Space diversity: on, type 1 in the hardware, the parameters back.
    EXPECT_TRUE(set("radio-diversity-type", 2));
    EXPECT_TRUE(test_wait_for([] { return value("operation-mode") == 1; }));
    EXPECT_EQ((common(704) >> 6) & 3, 1u);
    EXPECT_TRUE(test_wait_for([] { return !hidden("revertive-mode"); }));

    // A lock on the local radio: lock 2, and the lock alarm at the next tick.
    EXPECT_TRUE(set("force-to-radio", 1));
    EXPECT_EQ((common(704) >> 4) & 3, 2u);
    EXPECT_TRUE(test_wait_for([] { return alarm("switch-lock-alarm") == 1; }));
    EXPECT_TRUE(set("force-to-radio", 0));
    EXPECT_TRUE(test_wait_for([] { return alarm("switch-lock-alarm") == 0; }));

    // The local radio out of frame: the alarm after 30 ticks, not before; one clear tick
    // resets both.
    EXPECT_EQ(hw_sim_reg_set(unit_root(), "/dev/fpga", 0, 703, 0x40, 0xFF), 0);
    // A sample counts when no tick came between its two counter reads.
    bool raised = false, clear_near_30 = false;
    for (int i = 0; i < 4000 && !raised; i++) {
        uint32_t before = value("lof-counter[1]");
        int state = alarm("unused-radio-lof-alarm[1]");
        if (value("lof-counter[1]") == before) {
            // The tick that counts the 30th second raises the alarm just after counting.
            if (state == 1)
                EXPECT_GE(before, 30u);
            else
                EXPECT_LE(before, 30u);
            raised = state == 1;
            clear_near_30 = clear_near_30 || (state == 0 && before >= 20);
        }
        usleep(5000);
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(clear_near_30);
    EXPECT_EQ(alarm("unused-radio-lof-alarm[2]"), 0);
    EXPECT_EQ(hw_sim_reg_set(unit_root(), "/dev/fpga", 0, 703, 0, 0xFF), 0);
    EXPECT_TRUE(test_wait_for([] { return alarm("unused-radio-lof-alarm[1]") == 0 && value("lof-counter[1]") == 0; }));

    // "none": off, type 0, everything but the type hidden.
    EXPECT_TRUE(set("radio-diversity-type", 1));
    EXPECT_TRUE(test_wait_for([] { return value("operation-mode") == 0; }));
    EXPECT_EQ((common(704) >> 6) & 3, 0u);
    EXPECT_TRUE(test_wait_for([] { return hidden("revertive-mode") && hidden("force-to-radio"); }));
    EXPECT_FALSE(hidden("radio-diversity-type"));
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(RadioDiversity, OneOneProtectionRunsTheConfiguredDiversity)
{
    unit_mkdirs(unit_path("/proc"));
    unit_mkdirs(unit_path("/etc/ssh"));
    unit_mkdirs(unit_path("/etc/qomd"));
    test_write_file(unit_path("/proc/slotid"), "20\n");
    test_write_file(unit_path("/etc/ssh/ssh_host_rsa_key"), "key\n");
    EXPECT_EQ(test_in_child(run), 0);
}
