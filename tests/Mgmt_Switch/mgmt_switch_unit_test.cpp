// "/platform/mgmt-switch" on real units against the simulated switch chip, each case on a
// unit of its own: what start-up leaves in the chip (PHYs, ports, VLAN 10, port maps by the
// board's role), and what a stuck or failing register does to start-up and to the commands.
// The commands and statistics on one shared unit are in mgmt_switch_commands_test.cpp.
#include "Mgmt_Switch/mgmt_switch_test.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string &MS = MGMT_SWITCH;

struct MgmtSwitchUnit : ::testing::Test {
    TestUnit unit{"mgmtsw"};

    std::string sim_reg(const std::vector<std::string> &args) const { return mgmt_sim_reg(unit, args); }
    std::string switch_reg(unsigned dev, unsigned reg) const { return mgmt_switch_reg(unit, dev, reg); }
    std::string run(const std::string &command, int *rc = nullptr) const { return mgmt_run(unit, command, rc); }
    std::string log_since(size_t mark) const { return unit.log().substr(mark); }
    static std::string hex4(unsigned v) { return mgmt_hex4(v); }
};

// Registers a reviewer reads after "sim/unit up": the VLAN 10 entry, the port maps, the CPU
// port, the PHYs, and the closed mate and management ports of a stand-alone unit.
TEST_F(MgmtSwitchUnit, StartUpLeavesTheChipConfigured)
{
    ASSERT_EQ(unit.up(), 0);
    const struct {
        unsigned dev, reg, value;
    } expected[] = {
        {0x1b, 6, 0x100a}, {0x1b, 7, 0x3333}, {0x1b, 8, 0x3033}, {0x1b, 9, 0x0030}, {0x1b, 4, 0x0000},
        {0x10, 6, 0x06be}, {0x11, 6, 0x06bd}, {0x12, 6, 0x06bb}, {0x13, 6, 0x06b7}, {0x14, 6, 0x06af},
        {0x16, 6, 0x0400}, {0x1a, 4, 0x007f}, {0x1a, 1, 0x2033}, {0x16, 4, 0x007f}, {0x1a, 8, 0x0400},
        {0x16, 8, 0x0400}, {0x10, 4, 0x007c}, {0x11, 4, 0x007c}, {0x12, 4, 0x007c}, {0x13, 4, 0x007c},
        {0x14, 4, 0x007c},
    };
    for (const auto &e : expected)
        EXPECT_EQ(switch_reg(e.dev, e.reg), hex4(e.value)) << std::hex << "device 0x" << e.dev << " register " << e.reg;
    for (unsigned phy = 1; phy <= 7; phy++) {
        EXPECT_EQ(switch_reg(phy, 28), hex4(1)) << "PHY " << phy;
        EXPECT_EQ(switch_reg(phy, 0), hex4(0x8200)) << "PHY " << phy;
    }
    // Without a shelf manager that started the remote engine the mate PHY is left alone.
    EXPECT_EQ(switch_reg(0, 28), hex4(0));
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(p.get(MS + "entity-state"), "ready");
}

// A register that holds a bit or fails: the commands log and carry on, the unit keeps
// serving.
TEST_F(MgmtSwitchUnit, StuckAndFailingRegistersAreLogged)
{
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.01"}), 0);
    // The protection module's first ticks make the unit active on its own, and the switch
    // evaluates its ports again then (closed, in slot 0): the commands below come after that.
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes("/platform/mate-idu/protection-mode", "active"));
    ASSERT_EQ(sim_reg({"mdio", "stick", "0", "0x12", "4", "0x4", "0"}), "");
    size_t mark = unit.log().size();
    int rc = -1;
    EXPECT_EQ(run("enable-management-ports", &rc), "");
    EXPECT_EQ(rc, 0);
    std::string log = log_since(mark);
    EXPECT_NE(log.find("ERROR : managed port 0x12 port control is 0x7b should be 0x7f implementing rewrite \n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("managed port 0x11"), std::string::npos) << log;
    for (unsigned dev : {0x11u, 0x13u, 0x14u})
        EXPECT_EQ(switch_reg(dev, 4), hex4(0x7f));
    EXPECT_EQ(run("disable-management-ports", &rc), "");
    EXPECT_EQ(switch_reg(0x11, 4), hex4(0x7c));

    // The statistics unit stays busy: nothing printed, the failure logged.
    ASSERT_EQ(sim_reg({"mdio", "stick", "0", "0x1b", "29", "0x8000", "0x8000"}), "");
    mark = unit.log().size();
    std::string out = run("show-rmon 0", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out.find("Ingress"), std::string::npos) << out;
    log = log_since(mark);
    EXPECT_NE(log.find("MGMT_SWITCH_ShowRmon - ERROR reading counter IN_GOOD_OCTETS_HI"), std::string::npos) << log;
    EXPECT_NE(log.find("MGMT_SWITCH_ShowRmon - ERROR reading mngmt switch counters."), std::string::npos) << log;
    EXPECT_NE(run("clear-rmon 1", &rc).find("Flush unsuccessful. \n"), std::string::npos);
    EXPECT_NE(rc, 0);

    // A register whose reads fail: the read command fails with nothing printed; the
    // handlers that only log still succeed.
    ASSERT_EQ(sim_reg({"mdio", "fail", "0", "0x10", "4", "both"}), "");
    mark = unit.log().size();
    EXPECT_EQ(run("mdio-read-switch 0x10 4", &rc), "operation failed\n");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(run("enable-mate-port", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(log_since(mark).find("function - MGMT_SWITCH_EnDisMatePort - returned unexpected value"),
              std::string::npos);
    EXPECT_EQ(run("mdio-read-switch 0x1b 6"), "MDIO value read is: 0x100a\n");
}

// The VLAN table stays busy from the start: the instance fails after its bounded wait and
// the unit serves on, the instance's commands among it.
TEST_F(MgmtSwitchUnit, StuckVlanTableFailsTheInstanceOnly)
{
    ASSERT_EQ(sim_reg({"mdio", "stick", "0", "0x1b", "5", "0x8000", "0x8000"}), "");
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(p.get(MS + "entity-state"), "fault");
    std::string log = unit.log();
    EXPECT_NE(log.find("MGMT_SWITCH_init_mii_daughter_board: failed init ManagementSwitch Mii-interface to "
                       "DaughterBoard Phy (K9Q) "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(Err != OK)"), std::string::npos);
    EXPECT_EQ(switch_reg(0x1b, 6), hex4(0));  // no entry was loaded
    EXPECT_EQ(switch_reg(0x11, 6), hex4(0x06bd));
    EXPECT_EQ(p.get("/platform/idc-board/entity-state"), "ready");
    EXPECT_EQ(run("mdio-read-switch 0x1a 1"), "MDIO value read is: 0x2033\n");
}

// Two units of a shelf: the extension's mate and management ports reach only the CPU; both
// open their management ports once their identity is evaluated.
TEST_F(MgmtSwitchUnit, PortMapsFollowTheBoardsRole)
{
    TestUnit extension{"mgmtsw-ext"};
    unit.board(test_board({}, {{"slotid", "24"}}));
    extension.board(test_board({}, {{"slotid", "20"}}));
    // The two start side by side.
    auto up_extension = std::async(std::launch::async, [&] { return extension.up(); });
    int rc = unit.up();
    ASSERT_EQ(up_extension.get(), 0);
    ASSERT_EQ(rc, 0);
    UnitParams main_p, ext_p;
    ASSERT_TRUE(main_p.connect(unit));
    ASSERT_TRUE(ext_p.connect(extension));
    EXPECT_EQ(main_p.get("/platform/idc-board/slot-id"), "1");
    EXPECT_EQ(ext_p.get("/platform/idc-board/slot-id"), "3");
    std::string out;
    const unsigned main_maps[] = {0x6be, 0x6bd, 0x6bb, 0x6b7, 0x6af};
    for (unsigned dev = 0x10; dev <= 0x14; dev++) {
        EXPECT_EQ(switch_reg(dev, 6), hex4(main_maps[dev - 0x10])) << std::hex << dev;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", extension.root, "mdio", "get", "0", std::to_string(dev), "6"},
                           &out),
                  0);
        EXPECT_EQ(out, hex4(0x400)) << std::hex << dev;
    }
    EXPECT_EQ(main_p.get(MS + "entity-state"), "ready");
    EXPECT_EQ(ext_p.get(MS + "entity-state"), "ready");
    // The identity the board published at start-up is evaluated: a main board without
    // protection and an extension both open their management ports.
    for (const TestUnit *u : {&unit, &extension})
        for (unsigned dev = 0x11; dev <= 0x14; dev++)
            EXPECT_TRUE(test_wait_for([&] {
                return test_run({test_build_dir() + "/sim/sim-reg", u->root, "mdio", "get", "0", std::to_string(dev), "4"},
                                &out) == 0 &&
                       out == hex4(0x7f);
            })) << u->root << std::hex << " device 0x" << dev;
}

}  // namespace
