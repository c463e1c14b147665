// Multi-radio on real units: a pair of units in slots 3 and 4 side by side (the lower slot
// leads the pair), the master's radio states from the FPGA as alarms, the blocked radios, the
// framer's excessive BER fed to the FPGA, a managed-switch slave that gives up its radio port,
// and a stand-alone unit that hides the function.
#include "Bridge/switch_test.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string MR = "platform/multi-radio/";
const std::string SOAK = "/management/mng-services/alarm-service/global-soak";

struct Unit {
    TestUnit unit;
    UnitParams p;
    explicit Unit(const char *tag) : unit(tag) {}

    void start(const char *slot_code)
    {
        if (slot_code != nullptr)
            unit.board(test_board({}, {{"slotid", slot_code}}));
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        // Alarms report at once, without the start-up soak.
        ASSERT_TRUE(p.set(SOAK, "0"));
    }
    uint32_t reg(const char *block, uint32_t n) { return test_fpga_reg(unit, block, n); }
    void set_reg(const char *block, uint32_t n, uint32_t value) { test_set_fpga_reg(unit, block, n, value); }
    // Whether the parameter is hidden from users: inhibited, or held inhibited by a module
    // (listed in its inhibit entities).
    bool hidden(const std::string &entity, const std::string &name)
    {
        std::string info = unit.shell("cd /" + entity + "\ninfo " + name + "\n");
        size_t held = info.find("inhibit entities:");
        return info.find("inhibit: yes") != std::string::npos ||
               (held != std::string::npos && held + 17 < info.size() && info[held + 17] != '\n');
    }
    // The up flag the switching daemons hold for a port; -1 when it is not shown.
    int port_flags(const char *port)
    {
        std::string state = test_sim_ask(unit.path("/sim/switchd.ctl"), "state", true);
        size_t at = state.find("port " + std::string(port) + " ");
        at = at == std::string::npos ? at : state.find(" flags=", at);
        return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 7);
    }
    // The end of the unit's log, for a failed wait.
    std::string log_tail()
    {
        std::string log = test_read_file(unit.path("/var/log/qomd.log"));
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
    std::string current_alarms() { return unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n"); }
};

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(MultiRadioUnit, ThePairOfSlotsThreeAndFourHasOneMaster)
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    Unit lower("mr-slot3"), upper("mr-slot4");
    lower.start("20");
    upper.start("22");

    EXPECT_EQ(lower.p.get(MR + "unit-role"), "Master");
    EXPECT_EQ(upper.p.get(MR + "unit-role"), "Slave");
    EXPECT_EQ(lower.reg("common", 700) & 0x04, 0x04u);
    EXPECT_EQ(upper.reg("common", 700) & 0x04, 0u);
    // Disabled, everything but the admin is hidden; enabled, the master watches the pair and
    // the upper slot leaves blocking and the link shutdown to it.
    EXPECT_TRUE(lower.hidden("platform/multi-radio", "excessive-ber-admin"));
    const std::string master_admin[] = {lower.p.get("interfaces/ethernet/bridge/eth-port[1]/admin"),
                                        lower.p.get("interfaces/ethernet/bridge/eth-port[3]/admin")};
    for (Unit *u : {&lower, &upper})
        ASSERT_TRUE(u->p.set(MR + "admin", "enable"));
    EXPECT_EQ(lower.reg("common", 700) & 0x01, 0x01u);
    EXPECT_TRUE(test_wait_for([&] { return !lower.hidden("platform/multi-radio", "excessive-ber-admin"); }));
    EXPECT_TRUE(test_wait_for([&] { return !upper.hidden("platform/multi-radio", "excessive-ber-admin"); }));
    EXPECT_FALSE(lower.hidden("platform/multi-radio", "block-radio"));
    EXPECT_TRUE(upper.hidden("platform/multi-radio", "block-radio"));
    EXPECT_TRUE(upper.hidden("platform/multi-radio", "shutdown-link-on-radio-fault"));
    // The single-pipe slave hands its radio port and user ports 1 and 3 to the master: hidden
    // on the upper slot only, ports 1 and 3 disabled and taken down in its daemons.
    const std::string PORT = "interfaces/ethernet/bridge/eth-port";
    for (const char *n : {"[8]", "[1]", "[3]"}) {
        EXPECT_TRUE(test_wait_for([&] { return upper.hidden(PORT + n, "learning"); })) << n << "\n" << upper.log_tail();
        EXPECT_FALSE(lower.hidden(PORT + n, "learning")) << n;
    }
    EXPECT_FALSE(upper.hidden(PORT + "[2]", "learning"));
    for (const char *n : {"[1]", "[3]"})
        EXPECT_EQ(upper.p.get(PORT + n + "/admin"), "disable") << n;
    EXPECT_TRUE(test_wait_for([&] { return upper.port_flags("eth1") == 0 && upper.port_flags("eth3") == 0; }))
        << upper.port_flags("eth1") << " " << upper.port_flags("eth3");
    // A configuration of the ports that comes after the hand-over (single pipe applied
    // again, as a start's own does when the change comes while it runs) leaves them the
    // master's: port 3, the single pipe's line port on this board, stays down.
    ASSERT_TRUE(switch_test_apply(upper.p, upper.unit.root, "single-pipe"));
    for (const char *n : {"[1]", "[3]"}) {
        EXPECT_TRUE(upper.hidden(PORT + n, "learning")) << n;
        EXPECT_EQ(upper.p.get(PORT + n + "/admin"), "disable") << n;
    }
    EXPECT_EQ(upper.port_flags("eth3"), 0);
    // The master keeps its user ports as they were.
    EXPECT_EQ(lower.p.get(PORT + "[1]/admin"), master_admin[0]);
    EXPECT_EQ(lower.p.get(PORT + "[3]/admin"), master_admin[1]);

    // Neither radio's transmit side used: both alarms, named by the slots.
    lower.set_reg("common", 702, 0x60);
    EXPECT_TRUE(lower.p.becomes(MR + "unused-tx-multi-radio-alarm[1]", "raised", 30000));
    EXPECT_TRUE(lower.p.becomes(MR + "unused-tx-multi-radio-alarm[2]", "raised", 30000));
    EXPECT_EQ(lower.p.get(MR + "unused-rx-multi-radio-alarm[1]"), "cleared");
    std::string alarms;
    EXPECT_TRUE(test_wait_for([&] {
        alarms = lower.current_alarms();
        return has(alarms, "slot 3") && has(alarms, "slot 4");
    })) << alarms;
    lower.set_reg("common", 702, 0);
    EXPECT_TRUE(lower.p.becomes(MR + "unused-tx-multi-radio-alarm[1]", "cleared", 30000));

    // Blocking: the lower slot's own radio is location 1 (bit 7), the mate's location 2 (bit 6).
    ASSERT_TRUE(lower.p.set(MR + "block-radio[1]", "on"));
    EXPECT_EQ(lower.reg("common", 700) & 0xC0, 0x80u);
    ASSERT_TRUE(lower.p.set(MR + "block-radio[2]", "on"));
    EXPECT_EQ(lower.reg("common", 700) & 0xC0, 0xC0u);
    EXPECT_TRUE(lower.p.becomes(MR + "blocking-radio-alarm[2]", "raised", 30000));
    ASSERT_TRUE(lower.p.set(MR + "block-radio[1]", "off"));
    ASSERT_TRUE(lower.p.set(MR + "block-radio[2]", "off"));
    EXPECT_EQ(lower.reg("common", 700) & 0xC0, 0u);
    EXPECT_TRUE(lower.p.becomes(MR + "blocking-radio-alarm[2]", "cleared", 30000));

    // The framer's excessive BER reaches the FPGA while its admin is enabled.
    lower.set_reg("framer", 14, 0x400);
    lower.set_reg("framer", 7, 10000);
    EXPECT_TRUE(lower.p.becomes("/radio/framer/radio-excessive-ber", "raised", 30000));
    EXPECT_EQ(lower.reg("common", 700) & 0x20, 0u);
    ASSERT_TRUE(lower.p.set(MR + "excessive-ber-admin", "enable"));
    EXPECT_EQ(lower.reg("common", 700) & 0x20, 0x20u);
    lower.set_reg("framer", 7, 0);
    EXPECT_TRUE(test_wait_for([&] { return (lower.reg("common", 700) & 0x20) == 0; }, 30000));

    // Multi-radio off on the slave: its ports are shown again, ports 1 and 3 stay disabled.
    ASSERT_TRUE(upper.p.set(MR + "admin", "disable"));
    for (const char *n : {"[8]", "[1]", "[3]"})
        EXPECT_TRUE(test_wait_for([&] { return !upper.hidden(PORT + n, "learning"); })) << n;
    EXPECT_EQ(upper.p.get(PORT + "[1]/admin"), "disable");
    unsetenv("QOMD_TIME_SCALE");
}

TEST(MultiRadioUnit, AManagedSwitchSlaveGivesUpItsRadioPort)
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    Unit upper("mr-ms-slot4");
    upper.unit.board(test_board({{"board-sub-type", "2"}}, {{"slotid", "22"}}));
    test_write_file(upper.unit.path("/proc/boardid"), "2\n");
    upper.start(nullptr);
    UnitParams &p = upper.p;
    ASSERT_EQ(p.get(MR + "unit-role"), "Slave");
    ASSERT_TRUE(p.store("/interfaces/ethernet/bridge/ethernet-application", "managed-switch", 5));
    ASSERT_TRUE(switch_test_apply(p, upper.unit.root, "managed-switch"));

    const std::string PORT8 = "interfaces/ethernet/bridge/eth-port[8]";
    const std::string DISABLED = "interfaces/ethernet/bridge/radio-port-disabled";
    const std::string learning = p.get(PORT8 + "/learning");
    ASSERT_EQ(p.set_code(PORT8 + "/learning", learning, 2), 0);
    ASSERT_TRUE(test_wait_for([&] { return upper.port_flags("eth8") == 1; })) << upper.port_flags("eth8");

    // Enabled, the radio port belongs to the master: the hook of "radio-port-disabled" takes
    // eth8 down in the switching daemons (the stored value stays off) and the port's
    // parameters are refused to users (code 22).
    ASSERT_TRUE(p.set(MR + "admin", "enable"));
    EXPECT_TRUE(test_wait_for([&] { return upper.port_flags("eth8") == 0; })) << upper.port_flags("eth8");
    EXPECT_TRUE(test_wait_for([&] { return p.set_code(PORT8 + "/learning", learning, 2) == 22; }));
    // User ports stay the slave's own outside single pipe.
    EXPECT_FALSE(upper.hidden("interfaces/ethernet/bridge/eth-port[1]", "learning"));

    // Disabled, the stored value is applied again: eth8 up, the port's parameters shown.
    ASSERT_TRUE(p.set(MR + "admin", "disable"));
    EXPECT_TRUE(test_wait_for([&] { return upper.port_flags("eth8") == 1; })) << upper.port_flags("eth8");
    EXPECT_TRUE(test_wait_for([&] { return p.set_code(PORT8 + "/learning", learning, 2) == 0; }));
    EXPECT_EQ(p.get(DISABLED), "off");
    unsetenv("QOMD_TIME_SCALE");
}

TEST(MultiRadioUnit, AStandAloneUnitHidesMultiRadioAndDiversity)
{
    Unit u("mr-alone");
    u.start(nullptr);
    UnitParams &p = u.p;
    EXPECT_EQ(p.get(MR + "admin"), "disable");
    EXPECT_EQ(p.get(MR + "entity-state.inhibit"), "yes");
    EXPECT_EQ(p.get("platform/radio-diversity/operation-mode"), "off");
    EXPECT_EQ(p.get("platform/radio-diversity/entity-state.inhibit"), "yes");
    EXPECT_FALSE(has(u.unit.log(), "Fail to init entity")) << u.unit.log();
}
