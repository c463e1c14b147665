// The E1/T1 port group and its ports on one running T1 unit of 16 ports (its suite's
// SetUpTestSuite starts it), played through the board's registers: line codes against the
// line type, loss of signal, unexpected signal and link traps, the PDH LED, the all-ports
// commands with a failing port register, the clock source, the AIS settings, the line
// settings, the BER estimate after a loss of signal and a LOS register that cannot be read.
#include "PDH/pdh_unit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

constexpr int LOS_STATUS = 152, AIS_STATUS = 322, PORT_ENABLE = 151;

struct PortGroupUnit : SharedUnit<PortGroupUnit, PdhBase> {
    static constexpr const char *TAG = "pdh-t1";
    void start() { up(2); }
    // Every port disabled with a signal, traps and AIS detection as they start, no register
    // failing: what each test starts from.
    void TearDown() override
    {
        sim_reg({"fail", "fpga_xc", std::to_string(LOS_STATUS), "none"});
        sim_reg({"fail", "fpga_xc", std::to_string(PORT_ENABLE), "none"});
        board_sets("fpga_xc", LOS_STATUS, 0, 0xFFFF);
        board_sets("fpga_xc", AIS_STATUS, 0, 0xFFFF);
        EXPECT_TRUE(p.set("/management/mng-protocols/snmp/snmp-link-state-traps-admin", "enable"));
        EXPECT_TRUE(p.set("/interfaces/ais-line-detection-admin", "disable"));
        int rc = 0;
        group_command("disable-all-ports", &rc);
        EXPECT_EQ(rc, 0);
    }
    bool alarm_is(int n, const char *alarm, const char *state) { return p.becomes(port(n, alarm), state); }
};

// Line codes fit the T1 line (B8ZS or AMI, never HDB3); AMI sets bit 4 of LIU register 15 of
// the group's chips; the daughter board's groups are not there to read.
TEST_F(PortGroupUnit, LineCodesFitTheLineType)
{
    struct Case {
        const char *param, *value;
        int error;         // DM error of the set, 0 taken
        const char *chip;  // the LIU chips of the group
        uint32_t bit4;     // bit 4 of their register 15 after it
    } cases[] = {
        {"line-code-1-8", "hdb3", 3, "liuc:8", 0},  {"line-code-1-8", "ami", 0, "liuc:8", 0x10},
        {"line-code-1-8", "b8zs", 0, "liuc:8", 0},  {"line-code-9-16", "ami", 0, "liuc:4", 0x10},
        {"line-code-9-16", "hdb3", 3, "liuc:4", 0x10}, {"line-code-9-16", "b8zs", 0, "liuc:4", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + c.value);
        EXPECT_EQ(p.set_code(PG + c.param, c.value, OPERATOR), c.error);
        EXPECT_EQ(reg(c.chip, 15) & 0x10, c.bit4);
        EXPECT_EQ(reg(c.chip, 15) & 0x4F, 0x49u) << "the global configuration of the cold start";
    }
    EXPECT_EQ(get_code(PG + "line-code-17-24", OPERATOR), 22);
    EXPECT_EQ(get_code(PG + "line-code-25-32", OPERATOR), 22);
    EXPECT_EQ(get_code(PG + "line-code", OPERATOR), 22);
    EXPECT_EQ(p.get(port(1, "interface-type")), "t1");
}

// LOS of an enabled port raises its alarm and the link-down trap; a signal on a disabled
// port is unexpected; with the link traps disabled no trap alarm changes.
TEST_F(PortGroupUnit, LossOfSignalUnexpectedSignalAndLinkTraps)
{
    ASSERT_TRUE(p.set(port(3, "admin"), "enable", OPERATOR));
    EXPECT_TRUE(alarm_is(3, "std-trap-link-up", "raised"));
    EXPECT_EQ(p.get(port(3, "oper-status")), "up");
    board_sets("fpga_xc", LOS_STATUS, 0x0004, 0x0004);
    EXPECT_TRUE(alarm_is(3, "loss-of-signal", "raised"));
    EXPECT_EQ(p.get(port(3, "oper-status")), "down");
    EXPECT_TRUE(alarm_is(3, "std-trap-link-down", "raised"));
    EXPECT_TRUE(alarm_is(3, "std-trap-link-up", "cleared"));
    EXPECT_EQ(p.get(port(3, "unexpected-signal")), "cleared");
    // The current-alarm list takes the record a moment after the alarm.
    std::string current;
    EXPECT_TRUE(test_wait_for([&] {
        current = unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
        return current.find("MAJOR    E1/T1        Loss of signal on E1/T1 port 3\n") != std::string::npos;
    })) << current;

    board_sets("fpga_xc", LOS_STATUS, 0, 0x0004);
    EXPECT_TRUE(alarm_is(3, "loss-of-signal", "cleared"));
    EXPECT_TRUE(alarm_is(3, "std-trap-link-up", "raised"));
    EXPECT_TRUE(alarm_is(3, "std-trap-link-down", "cleared"));
    EXPECT_EQ(p.get(port(3, "oper-status")), "up");

    // Port 5 stays disabled and has a signal.
    EXPECT_TRUE(alarm_is(5, "unexpected-signal", "raised"));
    EXPECT_EQ(p.get(port(5, "loss-of-signal")), "cleared");
    EXPECT_EQ(p.get(port(5, "oper-status")), "down");

    // Link traps disabled: the loss of signal comes and goes, the traps stay as they were.
    ASSERT_TRUE(p.set("/management/mng-protocols/snmp/snmp-link-state-traps-admin", "disable"));
    board_sets("fpga_xc", LOS_STATUS, 0x0004, 0x0004);
    EXPECT_TRUE(alarm_is(3, "loss-of-signal", "raised"));
    // A later supervision pass has run once AIS detection reports what the board set after.
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "enable"));
    board_sets("fpga_xc", AIS_STATUS, 0x0004, 0x0004);
    EXPECT_TRUE(p.becomes(port(3, "ais-detection-status"), "detected"));
    EXPECT_EQ(p.get(port(3, "std-trap-link-up")), "raised");
    EXPECT_EQ(p.get(port(3, "std-trap-link-down")), "cleared");
}

// The main board's PDH LED is off while every port is disabled and none has a signal; an
// enabled port or a signal on a disabled one gives it back to the ports' alarms.
TEST_F(PortGroupUnit, PdhLedIsOffWhileEveryPortIsDisabledWithoutSignal)
{
    // Lines on disabled ports: the LED shows their unexpected signals (minor).
    EXPECT_TRUE(alarm_is(16, "unexpected-signal", "raised"));
    EXPECT_TRUE(p.becomes(PG + "pdh-led[1]", "yellow"));
    size_t mark = led_mark();
    board_sets("fpga_xc", LOS_STATUS, 0xFFFF, 0xFFFF);
    EXPECT_TRUE(test_wait_for([&] { return led_last(mark, "off"); })) << led_log(mark);
    EXPECT_EQ(p.get(PG + "pdh-led[1]"), "gray");
    EXPECT_EQ(p.get(PG + "ports-admin"), "65535");

    mark = led_mark();
    ASSERT_TRUE(p.set(port(2, "admin"), "enable"));
    // Port 2 has no signal: its loss of signal (major) shows red.
    EXPECT_TRUE(test_wait_for([&] { return led_last(mark, "red"); })) << led_log(mark);
    mark = led_mark();
    ASSERT_TRUE(p.set(port(2, "admin"), "disable"));
    EXPECT_TRUE(test_wait_for([&] { return led_last(mark, "off"); })) << led_log(mark);

    mark = led_mark();
    board_sets("fpga_xc", LOS_STATUS, 0, 0x0100);  // a signal on disabled port 9
    EXPECT_TRUE(alarm_is(9, "unexpected-signal", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return led_last(mark, "yellow"); })) << led_log(mark);
    EXPECT_EQ(p.get(PG + "ports-unexpected-signal"), std::to_string(0xFFFF & ~0x100));
}

// "disable-all-ports" and "enable-all-ports ram" set every port (the admin is never
// stored: the trails set it at start); a port register that cannot be written fails the command for each port, logged,
// and the unit serves on.
TEST_F(PortGroupUnit, AllPortsCommands)
{
    EXPECT_EQ(group_command("enable-all-ports --help"), "1: cd " + PG + "\n2: enable-all-ports --help\n<cr>\n");
    ASSERT_TRUE(p.set(port(7, "admin"), "enable"));
    int rc = -1;
    group_command("disable-all-ports", &rc);
    EXPECT_EQ(rc, 0);
    for (int n : {1, 7, 16}) {
        EXPECT_EQ(p.get(port(n, "admin")), "disable") << n;
        EXPECT_EQ(stored(port(n, "admin")), "-") << n;
    }
    EXPECT_EQ(reg("fpga_xc", PORT_ENABLE), 0u);

    group_command("enable-all-ports ram", &rc);
    EXPECT_EQ(rc, 0);
    for (int n : {1, 7, 16}) {
        EXPECT_EQ(p.get(port(n, "admin")), "enable") << n;
        EXPECT_EQ(stored(port(n, "admin")), "-") << n;
    }
    EXPECT_EQ(reg("fpga_xc", PORT_ENABLE), 0xFFFFu);

    sim_reg({"fail", "fpga_xc", std::to_string(PORT_ENABLE), "write"});
    std::string out = group_command("disable-all-ports", &rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("The value could not be applied"), std::string::npos) << out;
    std::string logged = log();
    for (int n = 1; n <= 16; n++)
        EXPECT_NE(logged.find("disable-all-ports: failed to set the admin of E1/T1 port " + std::to_string(n) + "\n"),
                  std::string::npos)
            << n;
    EXPECT_EQ(p.get(port(4, "admin")), "enable");
    EXPECT_EQ(p.get("/platform/idc-board/entity-state"), "ready");
}

// Port 5 takes the sync clock: enabled, named the sync clock port, its clock path from the
// sync time slot written; a second port may not; back to local it is disabled again.
TEST_F(PortGroupUnit, ClockSourceTakesThePortAndTheSyncPath)
{
    // The line of time slot 180 in the cross-connect's from-backplane LUT: written flag and value.
    auto sync_path = [&]() -> std::pair<int, uint32_t> {
        std::string lut = test_read_file(unit.path("/sim/fpga/fpga_xc.lut"));
        size_t at = (256 + 180) * 4;
        if (lut.size() < at + 4)
            return {0, 0};
        auto b = [&](size_t i) { return uint32_t(uint8_t(lut[at + i])); };
        return {int(b(0)), b(2) << 8 | b(3)};
    };
    ASSERT_TRUE(p.set(port(5, "clock-source"), "sync", OPERATOR));
    EXPECT_EQ(p.get(port(5, "admin")), "enable");
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "5");
    EXPECT_EQ(sync_path(), std::make_pair(1, 0x0084u)) << "enabled, from line 5";
    EXPECT_EQ(p.set_code(port(9, "clock-source"), "sync", OPERATOR), 9224);
    EXPECT_EQ(p.get(port(9, "clock-source")), "local");

    ASSERT_TRUE(p.set(port(5, "clock-source"), "local", OPERATOR));
    EXPECT_EQ(p.get(port(5, "admin")), "disable");
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "0");
    EXPECT_EQ(sync_path().second & 0x80, 0u) << "the path is disabled";

    // Synchronisation's own command sets and reads the port's clock source.
    int rc = -1;
    std::string out = unit.shell("cd /interfaces/sync\nset-clock-source pdh line 6 sync\nview-clock-source\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\nE1/T1          Sync           6 "), std::string::npos) << out;
    EXPECT_EQ(p.get(port(6, "clock-source")), "sync");
    EXPECT_EQ(p.get(port(6, "admin")), "enable");
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "6");
    out = unit.shell("cd /interfaces/sync\nset-clock-source pdh line 6 local\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "0");
}

// The unit-wide AIS settings of "/interfaces" reach the port group and its FPGA registers
// (334 the detection admin of every port, bit 12 of 335 the criterion).
TEST_F(PortGroupUnit, AisSettingsFromTheInterfaces)
{
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "enable"));
    EXPECT_EQ(p.get(PG + "ais-detection-admin"), "enable");
    EXPECT_EQ(reg("fpga_xc", 334), 0xFFFFu);
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "single-frame"));
    EXPECT_EQ(p.get(PG + "ais-detection-criterion"), "single-frame");
    EXPECT_EQ(reg("fpga_xc", 335) & 0x1000, 0u);
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "two-frames"));
    EXPECT_EQ(reg("fpga_xc", 335) & 0x1000, 0x1000u);
    // Detection stopped: every port's status goes back to not detected.
    board_sets("fpga_xc", AIS_STATUS, 0x0003, 0x0003);
    EXPECT_TRUE(p.becomes(port(2, "ais-detection-status"), "detected"));
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "disable"));
    EXPECT_EQ(reg("fpga_xc", 334), 0u);
    EXPECT_TRUE(p.becomes(port(1, "ais-detection-status"), "not-detected"));
    EXPECT_TRUE(p.becomes(port(2, "ais-detection-status"), "not-detected"));
}

// The line settings: a loopback value out of range is refused; loopbacks raise their alarms
// and reach the LIU; a T1 cable length reaches the port's LIU equaliser; admin and priority
// sets reach the trails, which have none on the port.
TEST_F(PortGroupUnit, LineSettings)
{
    EXPECT_EQ(int_set_code(port(6, "line-loopback"), 4, OPERATOR), 1);
    EXPECT_NE(p.set_code(port(6, "line-loopback"), "4", OPERATOR), 0);
    EXPECT_EQ(p.get(port(6, "line-loopback")), "off");
    ASSERT_TRUE(p.set(port(6, "line-loopback"), "loopback-towards-line", OPERATOR));
    EXPECT_EQ(p.get(port(6, "loopback-towards-line")), "raised");
    EXPECT_EQ(reg("liuc:8", 2) & 0x20, 0x20u);
    ASSERT_TRUE(p.set(port(6, "line-loopback"), "loopback-towards-radio", OPERATOR));
    EXPECT_EQ(p.get(port(6, "loopback-towards-line")), "cleared");
    EXPECT_EQ(p.get(port(6, "loopback-towards-radio")), "raised");
    EXPECT_EQ(reg("liuc:8", 2) & 0x20, 0u);
    EXPECT_EQ(reg("liuc:8", 1) & 0x20, 0x20u);
    ASSERT_TRUE(p.set(port(6, "line-loopback"), "off", OPERATOR));
    EXPECT_EQ(p.get(port(6, "loopback-towards-radio")), "cleared");
    EXPECT_EQ(reg("liuc:8", 1) & 0x20, 0u);

    ASSERT_TRUE(p.set(port(10, "cable-length"), "266ft-399ft(81m-122m)", OPERATOR));
    EXPECT_EQ(reg("liuc:4", 16) & 0x07, 1u) << "port 10 selected";
    EXPECT_EQ(reg("liuc:4", 17) & 0x07, 5u);
    EXPECT_EQ(stored(port(10, "cable-length")), "266ft-399ft(81m-122m)");

    ASSERT_TRUE(p.set(port(11, "e1t1-priority"), "low", OPERATOR));
    ASSERT_TRUE(p.set(port(11, "admin"), "enable", OPERATOR));
    EXPECT_EQ(reg("fpga_xc", PORT_ENABLE) & 0x0400, 0x0400u);
    EXPECT_EQ(log().find("TRAILS_Set"), std::string::npos) << log();
    EXPECT_TRUE(p.set(port(11, "e1t1-priority"), "high", OPERATOR));
}

// After a loss of signal the T1 estimate starts again from the error-free count: "1e-7"
// (index 6) for its first seconds, then "1e-8"; the LOS seconds read "1e-3" with no BER alarm.
TEST_F(PortGroupUnit, BerEstimateAfterALossOfSignal)
{
    ASSERT_TRUE(p.set(port(12, "admin"), "enable"));
    board_sets("fpga_xc", LOS_STATUS, 0x0800, 0x0800);
    EXPECT_TRUE(alarm_is(12, "loss-of-signal", "raised"));
    EXPECT_TRUE(p.becomes(port(12, "port-curr-ber"), "1e-3"));
    EXPECT_EQ(p.get(port(12, "excessive-ber")), "cleared");
    EXPECT_EQ(p.get(port(12, "signal-degrade")), "cleared");
    board_sets("fpga_xc", LOS_STATUS, 0, 0x0800);
    EXPECT_TRUE(p.becomes(port(12, "port-curr-ber"), "1e-7"));
    EXPECT_TRUE(p.becomes(port(12, "port-curr-ber"), "1e-8"));
    EXPECT_EQ(p.get(port(12, "signal-degrade")), "cleared");
}

// A LOS register the driver cannot read: each second's supervision says so, AIS detection
// still runs, the alarms keep their state and the unit answers.
TEST_F(PortGroupUnit, UnreadableLosRegister)
{
    EXPECT_TRUE(alarm_is(5, "unexpected-signal", "raised"));
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "enable"));
    sim_reg({"fail", "fpga_xc", std::to_string(LOS_STATUS), "read"});
    EXPECT_TRUE(test_wait_for([&] {
        std::string l = log();
        size_t first = l.find("PORT_GROUP_compute_los failed");
        return first != std::string::npos && l.find("PORT_GROUP_compute_los failed", first + 1) != std::string::npos;
    }));
    board_sets("fpga_xc", LOS_STATUS, 0xFFFF, 0xFFFF);
    board_sets("fpga_xc", AIS_STATUS, 0x0010, 0x0010);
    EXPECT_TRUE(p.becomes(port(5, "ais-detection-status"), "detected"));
    EXPECT_EQ(p.get(port(5, "unexpected-signal")), "raised");
    EXPECT_EQ(p.get(port(5, "admin")), "disable");
    int rc = -1;
    std::string out = unit.shell("cd " + PG + "e1t1-port[5]\nget unexpected-signal\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(log().find("HW_API_E1T1_get_los_status(db_present, &los_status)"), std::string::npos);
}

}  // namespace
