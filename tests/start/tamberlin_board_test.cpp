// The start-up's board-facing steps on an engine of their own (each case in a child
// process): the start-up LED phases with and without the radio, and software management's
// configuration save and downgrade, the latter ending in the unit's cold reset.
#include "engine/vrex.h"
#include "hw/hw_sim.h"
#include "start/tamberlin_tree.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Start-up LEDs

// The colours each LED of a stand-in board was last driven with, in the child.
int driven[6] = {-1, -1, -1, -1, -1, -1};

int drive(int led, int color)
{
    driven[led] = color;
    return 0;
}

const DM_LED_DESC led_descs[] = {
    {[](ENTITY_ID, int, int c) { return drive(1, c); }}, {[](ENTITY_ID, int, int c) { return drive(2, c); }},
    {[](ENTITY_ID, int, int c) { return drive(3, c); }}, {[](ENTITY_ID, int, int c) { return drive(4, c); }},
    {[](ENTITY_ID, int, int c) { return drive(5, c); }},
};
const char *const led_names[] = {"radio-led", "idu-led", "rfu-led", "protection-led", "remote-led"};

// The radio's admin as a cold start reads it: 2 enabled, 1 disabled.
uint32_t radio_admin = 0;

// A board with the five front-panel LEDs and, when radio_admin is set, a radio interface.
int build_board(uint32_t)
{
    static const DM_INT_DESC admin = {nullptr, nullptr, nullptr, 0, 0, 3, 0, 0, nullptr, 0, nullptr};
    if (DM_CreateEntity("platform", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        DM_CreateEntity("idc-board", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    for (int i = 0; i < 5; i++)
        if (DM_CreateLedParam("idc-board", led_names[i], nullptr, 1, 0, &led_descs[i]) != 0)
            return -1;
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    if (platform <= 0 || DM_CreateInstance("idc-board", ENTITY_ID(platform), 0) <= 0)
        return -1;
    if (radio_admin != 0) {
        if (DM_CreateEntity("radio", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
            DM_CreateIntParam("radio", "radio-if-interface", "", 1, 0, ALL_RW_LVL, &admin) != 0)
            return -1;
        int radio = DM_CreateInstance("radio", DM_ROOT_ID, 0);
        if (radio <= 0 || DM_IntSetByName(ENTITY_ID(radio), "radio-if-interface", 0, radio_admin, DO_MEM) != 0)
            return -1;
    }
    return 0;
}

// The colours after each phase, one digit a LED (1..5; '-' not driven yet).
std::string phases(uint32_t admin)
{
    std::string out_file = unit_path("/tmp/startup-leds");
    unit_mkdirs(unit_path("/tmp"));
    test_write_file(out_file, "");
    int rc = test_in_child([&] {
        radio_admin = admin;
        if (DM_Init(build_board, 0) != 0)
            return 1;
        std::string out;
        for (int phase = 0; phase <= 4; phase++) {
            out += TAMBERLIN_set_startup_leds(phase) == 0 ? "" : "refused";
            for (int led = 1; led <= 5; led++)
                out += driven[led] < 0 ? '-' : char('0' + driven[led]);
            out += ' ';
        }
        test_write_file(out_file, out);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    return test_read_file(out_file);
}

TEST(StartupLeds, PhasesLightTheBoardThenHandTheLedsToTheirAlarms)
{
    // Colours: 0 green, 3 gray; phase 3's "normal" shows the alarm counts (none: green).
    // A radio that cannot be read counts as enabled; a disabled one leaves its LEDs gray.
    struct {
        const char *name;
        uint32_t admin;
        const char *expected;
    } cases[] = {
        {"no radio interface", 0, "00033 00003 00000 00000 refused00000 "},
        {"radio enabled", 2, "00033 00003 00000 00000 refused00000 "},
        {"radio disabled", 1, "00033 00003 00000 30303 refused30303 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(phases(c.admin), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------
// Configuration save and downgrade

struct CfgScripts : ::testing::Test {
    void SetUp() override
    {
        unit_mkdirs(unit_path("/etc/qomd"));
        unit_mkdirs(unit_path("/var/log"));
        for (const char *script : {"qomd_cfg", "qomd_cfg_tmp"}) {
            std::string to = unit_path((std::string("/etc/qomd/") + script).c_str());
            test_write_file(to, test_read_file(test_source_dir() + "/sim/" + script));
            chmod(to.c_str(), 0755);
        }
    }
    std::string since(const char *file, size_t mark) { return test_read_file(unit_path(file)).substr(mark); }
    size_t mark(const char *file) { return test_read_file(unit_path(file)).size(); }
};

TEST_F(CfgScripts, SaveRunsTheScriptAndGivesItsRawStatus)
{
    size_t at = mark("/var/log/qomd_cfg.log");
    EXPECT_EQ(test_in_child([] { return TAMBERLIN_save_cfg() == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(since("/var/log/qomd_cfg.log", at), "set_to_def save_qomd_cfg\n");

    // A script that fails with 3: the wait status as it stands.
    std::string script = unit_path("/etc/qomd/qomd_cfg");
    test_write_file(script, "#!/bin/sh\nexit 3\n");
    chmod(script.c_str(), 0755);
    EXPECT_EQ(test_in_child([] { return TAMBERLIN_save_cfg() == 768 ? 0 : 1; }), 0);
}

TEST_F(CfgScripts, DowngradeRunsTheLeftScriptThenResetsTheUnitCold)
{
    size_t script_at = mark("/var/log/qomd_cfg_tmp.log"), machine_at = mark("/var/log/machine_commands");
    HW_SIM_REG code{};
    ASSERT_EQ(hw_sim_reg_set(unit_root(), "/dev/fpga", 0, 10, 21, 0xFFFF), 0);
    // The reset ends the process 7 engine seconds later, as the machine's restart would; the
    // minute waited (real time) only bounds a reset that never comes, on a machine that writes much.
    int status = test_in_child([] {
        setenv("QOMD_TIME_SCALE", "0.05", 1);
        TAMBERLIN_init_fpga_devices();
        if (DM_Init([](uint32_t) { return 0; }, 0) != 0 || TAMBERLIN_downgrade_cfg() != 0)
            return 1;
        DM_Delay(1200000);
        return 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(since("/var/log/qomd_cfg_tmp.log", script_at), "set_to_def downgrade\n");
    ASSERT_EQ(hw_sim_reg_get(unit_root(), "/dev/fpga", 0, 10, &code), 0);
    EXPECT_EQ(code.value & 0xFF, 24);
    EXPECT_EQ(since("/var/log/machine_commands", machine_at), "reboot\nsys_reboot\t0x01234567\n");
}

}  // namespace
