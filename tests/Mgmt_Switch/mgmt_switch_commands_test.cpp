// The engineering commands of "/platform/mgmt-switch" and the switch chip's statistics, as an
// engineer runs them, on one unit started with sim/unit and shared by the cases: each case
// puts back the registers it changed, and reads only what the unit logged since it began.
#include "Mgmt_Switch/mgmt_switch_test.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The cases share one running unit through the static pointer, so whatever a case leaves behind is
// seen by the next one. Registers are saved in a per-case list and written back in TearDown, while
// the log keeps growing and is read from a mark taken by the case.
struct MgmtSwitchCommands : ::testing::Test {
    static TestUnit *unit;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("mgmtsw-cmd");
        ASSERT_EQ(unit->up(), 0);
    }
    static void TearDownTestSuite()
    {
        delete unit;
        unit = nullptr;
    }

    static std::string sim_reg(const std::vector<std::string> &args) { return mgmt_sim_reg(*unit, args); }
    static std::string switch_reg(unsigned dev, unsigned reg) { return mgmt_switch_reg(*unit, dev, reg); }
    static std::string run(const std::string &command, int *rc = nullptr) { return mgmt_run(*unit, command, rc); }
    static size_t log_size() { return unit->log().size(); }
    // The mark is a log length taken earlier with log_size(). Take it just before the command
    // under test, or a matching message from an earlier step could satisfy the check.
    static std::string log_since(size_t mark) { return unit->log().substr(mark); }
    static std::string hex4(unsigned v) { return mgmt_hex4(v); }
    static std::string counter_line(const char *label, unsigned long long value)
    {
        return mgmt_counter_line(label, value);
    }
    // Sets a switch register for the case and gives it back its value at the case's end.
    struct Kept {
        unsigned dev, reg;
        std::string value;
    };
    std::vector<Kept> kept;
    // Call this before the register changes, because it records the value held at the moment of
    // the call. It suits registers that a command under test writes itself.
    void keep(unsigned dev, unsigned reg) { kept.push_back({dev, reg, switch_reg(dev, reg)}); }
    // The old value is saved before the write, so it is restored even if the write fails. A failed
    // assertion here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the case too.
    void set_for_case(unsigned dev, unsigned reg, const char *value)
    {
        keep(dev, reg);
        ASSERT_EQ(sim_reg({"mdio", "set", "0", std::to_string(dev), std::to_string(reg), value}), "");
    }
    void TearDown() override
    {
        // Newest first: if a case saved the same register twice, the oldest value is written last
        // and stays. Expectations instead of assertions let the remaining registers be restored
        // after one fails.
        for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
            // The saved text is cut at its first newline, so that only the value itself is passed
            // back as an argument.
            std::string value = k->value.substr(0, k->value.find('\n'));
            EXPECT_EQ(sim_reg({"mdio", "set", "0", std::to_string(k->dev), std::to_string(k->reg), value}), "");
        }
    }
};
TestUnit *MgmtSwitchCommands::unit = nullptr;

TEST_F(MgmtSwitchCommands, PortTableAndRawRegisters)
{
    // One of the commands below writes 0xbeef to this register directly, without set_for_case, so
    // it has to be saved by hand.
    keep(0x15, 0x1f);
    ASSERT_NO_FATAL_FAILURE(set_for_case(0x13, 0, "0x0900"));  // port 3: link up at 100 Mbit/s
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
    // The counts in these messages include the command's name: "mdio-write-switch 0x1b 0x6" makes
    // three, and four are needed.
    const std::string usage_write =
        "Wrong number of arguments(3), needed is 4 mdio-write-switch device-num<0..hex> register-num<0..hex> "
        "register-value<hex>:\nExample: mdio-write-switch 0x03 0x02 0x1000\n";
    // The rows run in order and depend on it: the write of 0xbeef must come before the read that
    // expects it. That read gives "15 1f" without a prefix and still reaches device 0x15, register
    // 0x1f, so the arguments are taken as hexadecimal either way.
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
            // A refused command is compared only up to the length of the expected text, so more
            // output may follow the usage message.
            EXPECT_NE(rc, 0) << c.command;
            EXPECT_EQ(out.substr(0, c.output.size()), c.output) << c.command;
        }
    }
    // Read after all the rows, so this is the value left once the debug port has been opened and
    // closed again.
    EXPECT_EQ(switch_reg(0x15, 4), hex4(0x7c));

    // A speed code the table has no name for ends it at that port's row.
    ASSERT_NO_FATAL_FAILURE(set_for_case(0x12, 0, "0x0200"));
    size_t mark = log_size();
    int rc = 0;
    std::string out = run("show-switch-status-cmd", &rc);
    EXPECT_NE(rc, 0);
    // The rows before the failure are still printed: the expected text is the heading and port 1's
    // row from the full table, then port 2's row broken off where the speed would stand.
    EXPECT_EQ(out, table.substr(0, table.find("Port(2)")) + "Port(2)\tdisabled\toperation failed\n");
    EXPECT_NE(log_since(mark).find("(result > 1)"), std::string::npos);
}

// The chip's counters as the statistics unit hands them out, and the clearing operations,
// seen in the model's operation register (its busy bit 15 clear once done).
TEST_F(MgmtSwitchCommands, StatisticsAreReadAndClearedPortByPort)
{
    // Indexes 0 and 1 of port 2 are the low and high 32 bits of InGoodOctets: 1 * 4294967296 +
    // 4294967295 = 8589934591, a value that shows both halves are joined without loss.
    const struct {
        int port, index;
        const char *value;
    } counters[] = {{2, 6, "1234"}, {2, 0, "4294967295"}, {2, 1, "1"}, {3, 6, "77"}, {5, 19, "9"}};
    for (const auto &c : counters)
        ASSERT_EQ(sim_reg({"mdio", "stat", std::to_string(c.port), std::to_string(c.index), c.value}), "");
    // The two 16-bit halves give 2 * 65536 + 3 = 131075, the InDiscards value expected below.
    // Register 18 is a single value, 0x0011 = 17, shown as InFiltered.
    ASSERT_NO_FATAL_FAILURE(set_for_case(0x12, 17, "0x0002"));  // InDiscards, high half
    ASSERT_NO_FATAL_FAILURE(set_for_case(0x12, 16, "0x0003"));
    ASSERT_NO_FATAL_FAILURE(set_for_case(0x12, 18, "0x0011"));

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
    // Port 3 held 77 and is now zero while port 2 keeps its 1234, so only the named port was
    // cleared. The form without a port, run next, clears ports 2 and 5 as well.
    EXPECT_EQ(sim_reg({"mdio", "stat", "3", "6"}), "0\n");
    EXPECT_EQ(sim_reg({"mdio", "stat", "2", "6"}), "1234\n");
    EXPECT_EQ(run("clear-rmon", &rc), "Flush successful. \n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(switch_reg(0x1b, 29), hex4(0x1400));
    EXPECT_EQ(sim_reg({"mdio", "stat", "2", "6"}), "0\n");
    EXPECT_EQ(sim_reg({"mdio", "stat", "5", "19"}), "0\n");

    // "3x" is refused as a whole and not read as port 3. The clear of all ports just before leaves
    // 0x1400 in the operation register, which serves as the mark for the check after the loop: a
    // capture or a port's clear would have replaced it.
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

TEST_F(MgmtSwitchCommands, StressThreadRunsUntilKilled)
{
    const std::string out_file = unit->path("/var/log/qomd.out");
    // The thread's start and end messages are looked for in this output file, while its read
    // errors are looked for in the unit's log, so each has its own mark.
    const size_t out_mark = test_read_file(out_file).size();
    auto out_since = [&] { return test_read_file(out_file).substr(out_mark); };
    int rc = -1;
    EXPECT_EQ(run("debug-switch-thread", &rc), "parameters are : task priority , sleep time (micro_seconds), register,port\n");
    EXPECT_EQ(rc, 0);
    keep(0x10, 5);
    // Bit 0x20 of the register is held at 0, so a written 0x20 reads back as 0x0 and gives the
    // thread a mismatch to report.
    ASSERT_EQ(sim_reg({"mdio", "stick", "0", "0x10", "5", "0x20", "0"}), "");
    size_t mark = log_size();
    // The echo shows how the arguments are read: the sleep time 1000 is decimal, but the port 10
    // is hexadecimal and becomes 0x10, the device whose bit is stuck.
    EXPECT_EQ(run("debug-switch-thread 0 1000 5 10", &rc), "priority = 0 sleep = 1000 reg = 0x5 port = 0x10\n");
    EXPECT_EQ(rc, 0);
    // Value 0x20 reads back without its stuck bit.
    EXPECT_TRUE(test_wait_for([&] { return log_since(mark).find(" : get wrong value from reg 5 expected 0x20 got 0x0") != std::string::npos; }));
    EXPECT_EQ(run("kill-debug-switch-thread", &rc), "");
    EXPECT_EQ(rc, 0);
    // The kill command's return is not taken as the thread's end. Waiting for its last message
    // keeps it from writing the register again after TearDown has restored it.
    EXPECT_TRUE(test_wait_for([&] { return out_since().find("terminating thread") != std::string::npos; }));
    EXPECT_NE(out_since().find(" : sleep = 1000 reg = 0x5 port =0x10\n"), std::string::npos);
    // This has to come before TearDown, which writes the saved value back: a bit still stuck could
    // spoil it.
    EXPECT_EQ(sim_reg({"mdio", "stick", "0", "0x10", "5", "0"}), "");  // the bit freed for the other cases
}

}  // namespace
