// The card's Ethernet traffic port and its clocks on real units with the pseudowire card and
// sim-pwc, as an operator and the card meet them: the port's record and its rules, its
// status, alarms, LED and counters, the bridge's RMON clear, the clock settings and
// "set-clock-recovery", the front-panel clock's alarm, and the interrupts that give the
// protection logic the card's faults.
#include "PWC/pwc_card_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string PORT = "/interfaces/pwc/eth-port-pwc";
const std::string PWC = "/interfaces/pwc";

struct CardPortUnit : TablesUnit {
    std::string eth(const std::string &name) { return p.get(PORT + "/" + name, INTERNAL); }
    int set_eth(const std::string &name, const std::string &value) { return p.set_code(PORT + "/" + name, value, OPERATOR); }
    int set_pwc(const std::string &name, const std::string &value) { return p.set_code(PWC + "/" + name, value, 4); }
    // A record of the port as the card takes it: port 1, admin, auto-negotiation, duplex,
    // rate, flow control, then the daughter board's MAC address.
    std::string record(int admin, int negotiation, int duplex, int rate, int flow)
    {
        char words[64];
        std::snprintf(words, sizeof words, "00000001%08x%08x%08x%08x%08x", admin, negotiation, duplex, rate, flow);
        return words + mac_hex;
    }
    // A register of the board.
    unsigned long reg(const std::string &block, const std::string &n)
    {
        return std::stoul(sim_reg({"get", block, n}), nullptr, 0);
    }
    std::string mac_hex;
    void learn_mac()
    {
        std::string shown = eth("mac-address");  // aa:bb:cc:dd:ee:ff
        mac_hex.clear();
        for (char c : shown)
            if (c != ':')
                mac_hex += char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(mac_hex.size(), 12u) << shown;
    }
};

TEST_F(CardPortUnit, ThePortsRecordReachesTheCardWhileItIsEnabledAndKeepsItsRules)
{
    up("full", {}, "quiet on\n");
    // A card that is not ready refuses every change; the value stays.
    EXPECT_EQ(set_eth("flow-control", "on"), 9800);
    EXPECT_EQ(eth("flow-control"), "off");
    ASSERT_EQ(ctl("quiet off"), "ok");
    ASSERT_TRUE(ready());
    learn_mac();
    EXPECT_NE(mac_hex, "000000000000");
    // The upload took the enabled port with its defaults.
    EXPECT_EQ(held_by_card("eth-port")[1], record(1, 1, 2, 3, 0));

    // Half duplex does not run at 1000 Mbit/s, either way round.
    EXPECT_EQ(set_eth("duplex", "half-duplex"), 9823);
    EXPECT_EQ(set_eth("ethernet-rate", "100mbps"), 0);
    EXPECT_EQ(set_eth("duplex", "half-duplex"), 0);
    EXPECT_EQ(set_eth("ethernet-rate", "1000mbps"), 9823);
    EXPECT_EQ(eth("ethernet-rate"), "100mbps");
    EXPECT_EQ(held_by_card("eth-port")[1], record(1, 1, 1, 2, 0));
    // Without auto-negotiation a lower rate must carry the pseudowires: none here.
    EXPECT_EQ(set_eth("auto-negotiation", "off"), 0);
    EXPECT_EQ(set_eth("ethernet-rate", "10mbps"), 0);

    // A disabled port takes its changes and sends nothing; its status is down without a
    // question to the card. Enabling sends the whole record at once.
    EXPECT_EQ(set_eth("admin", "disable"), 0);
    EXPECT_EQ(held_by_card("eth-port")[1], record(0, 0, 1, 1, 0));
    received();
    EXPECT_EQ(set_eth("flow-control", "on"), 0);
    EXPECT_EQ(set_eth("duplex", "full-duplex"), 0);
    EXPECT_EQ(eth("oper-status"), "down");
    // (The card's periodic exchanges go on meanwhile.)
    std::vector<std::string> sent = received();
    EXPECT_EQ(count_of(sent, "SET_ETH_PORT"), 0u) << testing::PrintToString(sent);
    EXPECT_EQ(count_of(sent, "GET_ETH_PORT_STATUS"), 0u) << testing::PrintToString(sent);
    EXPECT_EQ(set_eth("admin", "enable"), 0);
    EXPECT_EQ(payloads_of("SET_ETH_PORT"), (std::vector<std::string>{record(1, 0, 2, 1, 1)}));

    // The status: one question answers the three values (the sim's rate: the configured one).
    EXPECT_TRUE(test_wait_for([&] {
        received();
        bool up = eth("oper-status") == "up" && eth("actual-duplex") == "full-duplex" &&
                  eth("actual-ethernet-rate") == "10mbps";
        return up && count_of(received(), "GET_ETH_PORT_STATUS") == 1;
    }));

    std::string shown = command(PORT, "show-port-config");
    std::vector<std::string> row = cells(shown, "traffic");
    ASSERT_EQ(row.size(), 7u) << shown;
    EXPECT_EQ(row[1], "enable");
    EXPECT_EQ(row[2], "off");
    EXPECT_EQ(row[4], "10mbps");
    EXPECT_EQ(row[5], "on");
    EXPECT_NE(shown.find("Port     Admin    Auto"), std::string::npos) << shown;
    EXPECT_EQ(command(PORT, "show-port-config --help"), "<cr>\n");

    // Recovery mode, after a refused upload: changes are stored only.
    ASSERT_EQ(ctl("status SET_ETH_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "conf-uploading-failure"));
    ASSERT_EQ(p.set_code(PWC + "/recovery-mode", "enable", OPERATOR), 0);
    received();
    EXPECT_EQ(set_eth("flow-control", "off"), 0);
    EXPECT_EQ(eth("flow-control"), "off");
    EXPECT_EQ(count_of(received(), "SET_ETH_PORT"), 0u);
}

TEST_F(CardPortUnit, TheCardsReportsRaiseThePortsAlarmsAndTurnItsLed)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(ctl("eth-alarm 0x2"), "ok");
    EXPECT_TRUE(p.becomes(PORT + "/std-trap-link-down", "raised", 15000));
    EXPECT_EQ(eth("std-trap-link-up"), "cleared");
    EXPECT_EQ(eth("status-led"), "gray");
    EXPECT_EQ(eth("eth-loc-alarm"), "cleared");
    ASSERT_EQ(ctl("eth-alarm 0x1"), "ok");
    EXPECT_TRUE(p.becomes(PORT + "/eth-loc-alarm", "raised", 15000));
    EXPECT_TRUE(p.becomes(PORT + "/std-trap-link-up", "raised"));
    EXPECT_EQ(eth("std-trap-link-down"), "cleared");
    EXPECT_EQ(eth("status-led"), "green");

    // A report of the wrong size is dropped before it is read; a bad rate code changes
    // nothing.
    ASSERT_EQ(ctl("send 3 ETH_PORT_ALARM_REPORT 0000000100"), "ok");
    EXPECT_TRUE(logged("(header->size != sizeof(PWC_ETH_PORT_ALARM_REPORT_MESSAGE))"));
    ASSERT_EQ(ctl("send 3 ETH_PORT_ACTUAL_RATE_REPORT 00000001"), "ok");
    EXPECT_TRUE(logged("(header->size != sizeof(PWC_ETH_PORT_STATUS_REPLY_MESSAGE))"));
    ASSERT_EQ(ctl("eth-rate 4"), "ok");
    EXPECT_TRUE(logged("eth-port-pwc entity: \"Bad ethRate_actual 4 obtained for port rate calculation\""));
    EXPECT_EQ(eth("eth-port-bw-exceed-alarm"), "cleared");
    EXPECT_EQ(eth("eth-loc-alarm"), "raised");
    ASSERT_EQ(ctl("send 3 41"), "ok");
    EXPECT_TRUE(logged("ETH_PORT_PWC_Notification: invalid PWC message type (0x29) received."));

    // A disabled port's alarms are masked and its reports change nothing.
    ASSERT_EQ(set_eth("admin", "disable"), 0);
    EXPECT_EQ(eth("status-led"), "gray");
    ASSERT_EQ(ctl("eth-alarm 0x0"), "ok");
    ASSERT_EQ(ctl("send 3 ETH_PORT_ALARM_REPORT 000000010001"), "ok");
    EXPECT_TRUE(logged("PWC Eth Port: LOC Alarm reported on the disabled traffic port\n"));
    EXPECT_TRUE(logged("PWC Eth Port: Link Up reported on the disabled traffic port\n"));
    EXPECT_EQ(eth("std-trap-link-down"), "cleared");
    EXPECT_EQ(eth("status-led"), "gray");
}

// The counters of the sim's card: counter N (1..50) reads N * 1000 + N * reads.
TEST_F(CardPortUnit, CountersComeFromOneExchangeAndAreClearedOnTheCard)
{
    up();
    ASSERT_TRUE(ready());
    received();
    std::string shown = command(PORT, "show-rmon-counters");
    std::istringstream lines(shown);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 50u) << shown;
    EXPECT_EQ(got[0], "txrx-frames-64                       1001");
    EXPECT_EQ(got[49], "tx-frames                           50050");
    EXPECT_EQ(got[22].substr(0, 20), "tx-bytes            ");
    EXPECT_EQ(count_of(received(), "GET_ETH_PORT_STATISTICS"), 1u);
    // Two reads within two ticks share the exchange (a pair may straddle a slow tick).
    EXPECT_TRUE(test_wait_for([&] {
        received();
        eth("rx-bytes");
        eth("tx-frames");
        return count_of(received(), "GET_ETH_PORT_STATISTICS") == 1;
    }));

    // A count with its top bit set is a large count.
    std::string reply = "00000001ffffffffffffffff";
    reply.append(49 * 16, '0');
    ASSERT_EQ(ctl("reply GET_ETH_PORT_STATISTICS " + reply), "ok");
    EXPECT_TRUE(test_wait_for([&] { return eth("txrx-frames-64") == "18446744073709551615"; }));
    ASSERT_EQ(ctl("reply GET_ETH_PORT_STATISTICS default"), "ok");

    // "clear-rmon" always asks the card, with the clear flag; the copies read 0 until the
    // countdown runs out (the card is silent meanwhile, so a read after it would fail).
    EXPECT_TRUE(test_wait_for([&] {
        ctl("silent GET_ETH_PORT_STATISTICS off");
        uint32_t err = 1;
        received();
        command(PORT, "clear-rmon", &err);
        if (err != 0 || payloads_of("GET_ETH_PORT_STATISTICS") != std::vector<std::string>{"0000000100000001"})
            return false;
        ctl("silent GET_ETH_PORT_STATISTICS on");
        return p.get(PORT + "/tx-frames", INTERNAL) == "0";
    }));
    ASSERT_EQ(ctl("silent GET_ETH_PORT_STATISTICS off"), "ok");

    // A disabled port shows zeros without asking, and its clear succeeds without a message.
    uint32_t err = 1;
    EXPECT_EQ(set_eth("admin", "disable"), 0);
    received();
    EXPECT_EQ(eth("rx-packets"), "0");
    EXPECT_EQ(command(PORT, "clear-rmon", &err), "");
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(received().empty());
    shown = command(PORT, "dump-user-data", nullptr, INTERNAL);
    EXPECT_NE(shown.find("get_statistics_remaining_time: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("sapId"), std::string::npos) << shown;

    // The bridge's clear of every port clears the card's too (on a unit whose radio is off:
    // the radio port's own clear is the traffic manager's).
    EXPECT_EQ(set_eth("admin", "enable"), 0);
    ASSERT_TRUE(p.set("/radio/radio-if-interface", "disable", 5));
    ASSERT_EQ(unit.down(), 0);
    sim_reg({"set", "common", "10", "24"});  // a cold start
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    received();
    command("/diagnostics/rmon", "clear-all", &err);
    EXPECT_EQ(err, 0u) << unit.log();
    EXPECT_EQ(payloads_of("GET_ETH_PORT_STATISTICS"), (std::vector<std::string>{"0000000100000001"}));
}

TEST_F(CardPortUnit, ClockSettingsKeepTheirReferencesAndANewRecoveryRestartsTheUnit)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(p.set_code(PWC + "/entity-debug", "0x40000000", INTERNAL), 0);
    EXPECT_EQ(set_pwc("export-clk-sys-ref", "front-panel"), 9820);
    EXPECT_EQ(set_pwc("front-panel-clock-admin", "enable"), 0);
    EXPECT_EQ(set_pwc("export-clk-sys-ref", "front-panel"), 0);
    EXPECT_EQ(set_pwc("front-panel-clock-admin", "disable"), 9819);
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-admin"), "enable");
    EXPECT_TRUE(traced("PWC_FRONT_PANEL_CLOCK_ADMIN_test: Front Panel Clock is referred to by parameter export-clk-sys-ref"));

    // Clock recovery needs a port that recovers a clock; nothing reaches the card otherwise.
    received();
    EXPECT_EQ(set_pwc("export-clk-sys-ref", "clock-recovery"), 9821);
    EXPECT_EQ(set_pwc("export-clk-sys-ref-cr-port", "3"), 9821);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(p.get(PWC + "/export-clk-sys-ref"), "front-panel");
    ASSERT_EQ(set_port("timing-mode", 3, "clock-recovery"), 0);
    ASSERT_EQ(set_port("clock-source-ref-port", 3, "3"), 0);
    EXPECT_EQ(set_pwc("export-clk-sys-ref", "none"), 0);
    received();
    EXPECT_EQ(set_pwc("export-clk-sys-ref-cr-port", "3"), 0);  // stored: the card needs it with the export
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(set_pwc("export-clk-sys-ref", "clock-recovery"), 0);
    std::vector<std::string> sent = payloads_of("SET_CARD_CONFIG");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 24), "000000010000000200000003");
    EXPECT_EQ(set_pwc("export-clk-sys-ref-cr-port", "0"), 9821);
    EXPECT_EQ(set_port("timing-mode", 3, "loop"), 9810);  // the port is a clock reference

    // "set-clock-recovery": its words, then a cold restart with the new values.
    uint32_t err = 0;
    EXPECT_EQ(command(PWC, "set-clock-recovery foo", &err), "Invalid command option: foo. Should be: [adaptive|differential]\n");
    EXPECT_EQ(err, 9829u);
    command(PWC, "set-clock-recovery differential clock-1588 25", &err);
    EXPECT_EQ(err, 9826u);
    command(PWC, "set-clock-recovery adaptive now", &err);
    EXPECT_EQ(err, 9826u);
    command(PWC, "set-clock-recovery differential front-panel 125", &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(p.get(PWC + "/clock-recovery"), "differential");
    EXPECT_EQ(p.get(PWC + "/differential-clock-source"), "front-panel");
    EXPECT_EQ(p.get(PWC + "/differential-clock-freq"), "125");
    EXPECT_EQ(reg("common", "10") & 0x3F, 24u);  // the unit's init-complete code
    EXPECT_TRUE(test_wait_for(
        [&] { return test_read_file(unit.path("/var/log/machine_commands")).find("reboot") != std::string::npos; },
        20000));
}

TEST_F(CardPortUnit, TheFrontPanelClocksLossRaisesItsAlarmWhileThePortIsEnabled)
{
    up();
    ASSERT_TRUE(ready());
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-led"), "gray");
    ASSERT_EQ(ctl("fp-los on"), "ok");
    ASSERT_EQ(ctl("send 0 CARD_ALARM_REPORT 0001"), "ok");
    EXPECT_TRUE(logged("PWC FP Clock Alarm: LOS reported on the disabled FP port\n"));
    EXPECT_EQ(p.get(PWC + "/front-panel-clock"), "cleared");

    ASSERT_EQ(set_pwc("front-panel-clock-admin", "enable"), 0);
    ASSERT_EQ(set_pwc("import-clk-front-panel", "enable"), 0);
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-led"), "green");
    EXPECT_EQ(reg("fpga_db", "73"), 3u);  // both sources unmasked
    EXPECT_TRUE(p.becomes(PWC + "/front-panel-clock", "raised", 15000));
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-led"), "gray");
    ASSERT_EQ(ctl("fp-los off"), "ok");
    EXPECT_TRUE(p.becomes(PWC + "/front-panel-clock", "cleared", 15000));
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-led"), "green");
    ASSERT_EQ(ctl("send 0 CARD_ALARM_REPORT 000001"), "ok");
    EXPECT_TRUE(logged("(header.size != CARD_ALARM_REPORT_SIZE)"));

    // Without the import the alarm is masked and the LED gray.
    ASSERT_EQ(set_pwc("import-clk-front-panel", "disable"), 0);
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-led"), "gray");
    ASSERT_EQ(set_pwc("front-panel-clock-admin", "disable"), 0);
    EXPECT_EQ(reg("fpga_db", "73"), 2u);

    // The low-cost card has no front-panel clock: its source stays masked and the clock
    // settings read their defaults, whatever is stored.
    ASSERT_EQ(set_pwc("front-panel-clock-admin", "enable"), 0);
    ASSERT_EQ(unit.down(), 0);
    std::remove(unit.path("/dev/eeprom").c_str());
    unit.board(test_board({{"pw-card", "low-cost"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    EXPECT_EQ(reg("fpga_db", "73"), 2u);
    EXPECT_EQ(p.get(PWC + "/front-panel-clock-admin"), "disable");
}

// The card's faults reach the protection logic through the daughter board's interrupt and,
// whatever the interrupt missed, through the per-tick recovery.
TEST_F(CardPortUnit, TheCardsFaultsBecomeTheProtectionErrorIndication)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(p.set_code(PWC + "/entity-debug", "0x400000", INTERNAL), 0);
    EXPECT_EQ(reg("fpga_db", "73"), 2u);  // the traffic port's source alone
    EXPECT_EQ(reg("protection", "39") & 1, 0u);
    sim_reg({"set", "fpga_db", "71", "0x2"});
    sim_reg({"set", "fpga_db", "72", "0x2"});
    sim_reg({"event", "fpga_db", "0", "1"});
    EXPECT_TRUE(test_wait_for([&] { return (reg("protection", "39") & 1) == 1; },
                              5000));
    // (The recovery may have been first: the interrupt's own trace tells it was served.)
    EXPECT_TRUE(test_wait_for(
        [&] { return traced("sPWC_INTERRUPT_thread: Protection Interrupt Thread - event (0x00000001) occurred"); },
        5000));

    // The status clears without an interrupt: the recovery clears the indication.
    sim_reg({"set", "fpga_db", "71", "0"});
    sim_reg({"set", "fpga_db", "72", "0"});
    EXPECT_TRUE(test_wait_for([&] { return (reg("protection", "39") & 1) == 0; },
                              5000));
    EXPECT_TRUE(test_wait_for([&] { return traced("sPWC_recover_interrupts: Recover Interrupts - STATUS MISMATCH !!!"); },
                              5000));

    // Disabling the traffic port masks its source.
    ASSERT_EQ(set_eth("admin", "disable"), 0);
    EXPECT_EQ(reg("fpga_db", "73"), 0u);
}

}  // namespace
