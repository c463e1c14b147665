// "/platform/mgmt-switch" on real units against the simulated switch chip: what start-up
// leaves in the chip (PHYs, ports, VLAN 10, port maps by the board's role), the engineering
// commands as an engineer runs them, the chip's statistics, and what a stuck or failing
// register does to start-up and to the commands.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string MS = "/platform/mgmt-switch/";

std::string hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x\n", v);
    return b;
}

// A counter's line of "show-rmon".
std::string counter_line(const char *label, unsigned long long value)
{
    char b[96];
    std::snprintf(b, sizeof b, "%-16s%20llu\n", label, value);
    return b;
}

struct MgmtSwitchUnit : ::testing::Test {
    TestUnit unit{"mgmtsw"};

    // sim-reg's answer (its output, or "exit N: ..." when it failed).
    std::string sim_reg(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int rc = test_run(argv, &out);
        return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
    }
    std::string switch_reg(unsigned dev, unsigned reg) const
    {
        return sim_reg({"mdio", "get", "0", std::to_string(dev), std::to_string(reg)});
    }
    // What one command on the instance printed (its echo line left out); *rc its status.
    std::string run(const std::string &command, int *rc = nullptr) const
    {
        std::string out = unit.shell("cd " + MS + "\n" + command + "\n", rc);
        std::string echo = "2: " + command + "\n";
        size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
    std::string log_since(size_t mark) const { return unit.log().substr(mark); }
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

TEST_F(MgmtSwitchUnit, PortTableAndRawRegisters)
{
    ASSERT_EQ(unit.up(), 0);
    ASSERT_EQ(sim_reg({"mdio", "set", "0", "0x13", "0", "0x0900"}), "");  // port 3: link up at 100 Mbit/s
    std::string table =
        "\nPort#\tAdmin\t\tPortSpeed\tLinkState\n"
        "Port(1)\tdisabled\t10Mbps\t\tDown\t\n"
        "Port(2)\tdisabled\t10Mbps\t\tDown\t\n"
        "Port(3)\tdisabled\t100Mbps\t\tUp\t\n"
        "Port(4)\tdisabled\t10Mbps\t\tDown\t\n"
        "CpuPort\tforwarding\t10Mbps\t\tDown\t\n"
        "Mate \tdisabled\t10Mbps\t\tDown\t\n"
        "Mezz\tforwarding\t10Mbps\t\tDown\t\n"
        "Debug\tdisabled\t10Mbps\t\tDown\t\n";
    const std::string usage_write =
        "Wrong number of arguments(3), needed is 4 mdio-write-switch device-num<0..hex> register-num<0..hex> "
        "register-value<hex>:\nExample: mdio-write-switch 0x03 0x02 0x1000\n";
    const struct {
        const char *command;
        std::string output;
        bool ok;
    } cases[] = {
        {"show-switch-status-cmd", table, true},
        {"show-switch-status-cmd --help", "<cr>\n", true},
        {"mdio-read-switch 0x1b 0x6", "MDIO value read is: 0x100a\n", true},
        {"mdio-read-switch 0x1b", "Wrong number of arguments(2), needed is 3 mdio-read device-num<0..hex> "
                                  "register-num<0..hex>:\n",
         false},
        {"mdio-write-switch 0x1b 0x6", usage_write, false},
        {"mdio-write-switch 0x15 0x1f 0xbeef", "", true},
        {"mdio-read-switch 15 1f", "MDIO value read is: 0xbeef\n", true},
        {"debug-port-enable", "Debug Port in the STM Mezzanine is Open\n", true},
        {"debug-port-disable", "Debug Port in the STM Mezzanine is Closed\n", true},
        {"flush-ports-mac-learning", "", true},
    };
    for (const auto &c : cases) {
        int rc = -1;
        std::string out = run(c.command, &rc);
        if (c.ok) {
            EXPECT_EQ(rc, 0) << c.command << "\n" << out;
            EXPECT_EQ(out, c.output) << c.command;
        } else {
            EXPECT_NE(rc, 0) << c.command;
            EXPECT_EQ(out.substr(0, c.output.size()), c.output) << c.command;
        }
    }
    EXPECT_EQ(switch_reg(0x15, 4), hex4(0x7c));

    // A speed code the table has no name for ends it at that port's row.
    ASSERT_EQ(sim_reg({"mdio", "set", "0", "0x12", "0", "0x0200"}), "");
    size_t mark = unit.log().size();
    int rc = 0;
    std::string out = run("show-switch-status-cmd", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, table.substr(0, table.find("Port(2)")) + "Port(2)\tdisabled\toperation failed\n");
    EXPECT_NE(log_since(mark).find("(result > 1)"), std::string::npos);
}

// The chip's counters as the statistics unit hands them out, and the clearing operations,
// seen in the model's operation register (its busy bit 15 clear once done).
TEST_F(MgmtSwitchUnit, StatisticsAreReadAndClearedPortByPort)
{
    ASSERT_EQ(unit.up(), 0);
    const struct {
        int port, index;
        const char *value;
    } counters[] = {{2, 6, "1234"}, {2, 0, "4294967295"}, {2, 1, "1"}, {3, 6, "77"}, {5, 19, "9"}};
    for (const auto &c : counters)
        ASSERT_EQ(sim_reg({"mdio", "stat", std::to_string(c.port), std::to_string(c.index), c.value}), "");
    ASSERT_EQ(sim_reg({"mdio", "set", "0", "0x12", "17", "0x0002"}), "");  // InDiscards, high half
    ASSERT_EQ(sim_reg({"mdio", "set", "0", "0x12", "16", "0x0003"}), "");
    ASSERT_EQ(sim_reg({"mdio", "set", "0", "0x12", "18", "0x0011"}), "");

    int rc = -1;
    std::string out = run("show-rmon 2", &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out.rfind("\nIngress statistics counter\n--------------------------\nInGoodOctets ", 0), 0u) << out;
    for (const std::string &line :
         {counter_line("InGoodOctets", 8589934591ull), counter_line("InBroadcasts", 1234), counter_line("InUnicast", 0),
          counter_line("InDiscards", 131075), counter_line("InFiltered", 17), std::string("\nPolicy counters\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The last counter read was port 2's last statistics counter: the capture of port 2,
    // index 13 (the 1024-max bucket) ran last, after the InBroadcasts capture 0xC466.
    EXPECT_EQ(switch_reg(0x1b, 29), hex4(0x4400 | 3 << 5 | 13));
    EXPECT_NE(run("show-rmon 5").find(counter_line("OutBroadcasts", 9)), std::string::npos);

    EXPECT_EQ(run("clear-rmon 3", &rc), "Flush successful. \n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(switch_reg(0x1b, 29), hex4(0x2403));
    EXPECT_EQ(sim_reg({"mdio", "stat", "3", "6"}), "0\n");
    EXPECT_EQ(sim_reg({"mdio", "stat", "2", "6"}), "1234\n");
    EXPECT_EQ(run("clear-rmon", &rc), "Flush successful. \n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(switch_reg(0x1b, 29), hex4(0x1400));
    EXPECT_EQ(sim_reg({"mdio", "stat", "2", "6"}), "0\n");
    EXPECT_EQ(sim_reg({"mdio", "stat", "5", "19"}), "0\n");

    const struct {
        const char *command, *output;
        bool ok;
    } cases[] = {
        {"show-rmon 11", "Illegal port number\n", false},
        {"show-rmon -1", "Illegal port number\n", false},
        {"show-rmon 3x", "Illegal port number\n", false},
        {"show-rmon", "For command usage type: show-rmon --help", false},
        {"show-rmon 1 2", "For command usage type: show-rmon --help", false},
        {"show-rmon --help", "Show a port: show-rmon <port num> \nShow help  : show-rmon --help \n", true},
        {"clear-rmon 12", "Illegal port number\n", false},
        {"clear-rmon 1 2", "", false},
        {"clear-rmon --help",
         "Clear all ports       : clear-rmon \nClear a specific port : clear-rmon <port num> \n"
         "Show help             : clear-rmon --help \n",
         true},
    };
    for (const auto &c : cases) {
        out = run(c.command, &rc);
        EXPECT_EQ(rc == 0, c.ok) << c.command;
        EXPECT_EQ(out.substr(0, std::string(c.output).size()), c.output) << c.command << "\n" << out;
        if (!c.ok) {
            EXPECT_EQ(out.find("Ingress"), std::string::npos) << c.command;
        }
    }
    EXPECT_EQ(switch_reg(0x1b, 29), hex4(0x1400));  // none of them reached the chip
}

// A register that holds a bit or fails: the commands log and carry on, the unit keeps
// serving.
TEST_F(MgmtSwitchUnit, StuckAndFailingRegistersAreLogged)
{
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.01"}), 0);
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

TEST_F(MgmtSwitchUnit, StressThreadRunsUntilKilled)
{
    ASSERT_EQ(unit.up(), 0);
    int rc = -1;
    EXPECT_EQ(run("debug-switch-thread", &rc), "parameters are : task priority , sleep time (micro_seconds), register,port\n");
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(sim_reg({"mdio", "stick", "0", "0x10", "5", "0x20", "0"}), "");
    size_t mark = unit.log().size();
    EXPECT_EQ(run("debug-switch-thread 0 1000 5 10", &rc), "priority = 0 sleep = 1000 reg = 0x5 port = 0x10\n");
    EXPECT_EQ(rc, 0);
    // Value 0x20 reads back without its stuck bit.
    EXPECT_TRUE(test_wait_for([&] { return log_since(mark).find(" : get wrong value from reg 5 expected 0x20 got 0x0") != std::string::npos; }));
    EXPECT_EQ(run("kill-debug-switch-thread", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(test_wait_for([&] { return test_read_file(unit.path("/var/log/qomd.out")).find("terminating thread") != std::string::npos; }));
    EXPECT_NE(test_read_file(unit.path("/var/log/qomd.out")).find(" : sleep = 1000 reg = 0x5 port =0x10\n"),
              std::string::npos);
}

// Two units of a shelf: the extension's mate and management ports reach only the CPU; both
// open their management ports once their identity is evaluated.
TEST_F(MgmtSwitchUnit, PortMapsFollowTheBoardsRole)
{
    TestUnit extension{"mgmtsw-ext"};
    unit.board(test_board({}, {{"slotid", "24"}}));
    extension.board(test_board({}, {{"slotid", "20"}}));
    ASSERT_EQ(unit.up(), 0);
    ASSERT_EQ(extension.up(), 0);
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
