// The card's TDM ports and DS0 bundles on real units with the pseudowire card and sim-pwc, as
// an operator changes them: the ports' defaults and the rules of their enable, what sim-pwc
// holds afterwards, the bundles' commands and channel rules, a card that is not ready, in
// recovery mode or refusing, the replay after the card restarts, a trail's pseudowire port,
// and a unit without the card.
#include "PWC/pwc_card_fixture.h"
#include "support/default_trails.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include "hw/hw_sim.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST_F(TablesUnit, PortsStartDisabledAndTheirEnableFollowsTheTimingAndFramingRules)
{
    up();
    ASSERT_TRUE(ready());
    for (int n : {1, 16}) {
        EXPECT_EQ(port("line-type", n), "e1-unframed");
        EXPECT_EQ(port("line-coding", n), "hdb3");
        EXPECT_EQ(port("admin", n), "disable");
        EXPECT_EQ(port("channelization", n), "disable");
        EXPECT_EQ(port("timing-mode", n), "loop");
        EXPECT_EQ(port("assigned", n), "no");
    }
    ASSERT_EQ(p.set_code(PORTS + "/entity-debug", "0x40000000", INTERNAL), 0);

    // Loop timing needs a reference port; with one the card gets the port's whole record.
    EXPECT_EQ(set_port("admin", 1, "enable"), 9810);
    EXPECT_EQ(port("admin", 1), "disable");
    EXPECT_TRUE(held_by_card("tdm-port").empty());
    EXPECT_EQ(set_port("clock-source-ref-port", 1, "2"), 0);
    EXPECT_EQ(set_port("admin", 1, "enable"), 0);
    EXPECT_EQ(port("admin", 1), "enable");
    EXPECT_EQ(held_by_card("tdm-port")[1], "000000010000000000000000000000010000000000000000000000000000000200");

    // An enabled port's columns wait for its disable; the line type and coding follow E1.
    EXPECT_EQ(set_port("line-type", 1, "e1-crc"), 9808);
    EXPECT_EQ(set_port("line-type", 2, "ds1-d4"), 9806);
    EXPECT_EQ(set_port("line-coding", 2, "ami"), 9807);
    EXPECT_EQ(set_port("admin", 1, "disable"), 0);
    EXPECT_TRUE(held_by_card("tdm-port")[1].substr(24, 8) == "00000000");

    // Framing against channelization.
    EXPECT_EQ(set_port("line-type", 1, "e1-crc"), 0);
    EXPECT_EQ(set_port("admin", 1, "enable"), 9809);
    EXPECT_EQ(set_port("line-type", 1, "e1-unframed"), 0);
    EXPECT_EQ(set_port("channelization", 1, "enable"), 0);
    EXPECT_EQ(set_port("admin", 1, "enable"), 9809);
    EXPECT_EQ(set_port("channelization", 1, "disable"), 0);

    // Clock recovery: a slave's reference must be in clock recovery; a master names itself.
    EXPECT_EQ(set_port("timing-mode", 4, "clock-recovery"), 0);
    EXPECT_EQ(set_port("clock-source-ref-port", 4, "5"), 0);
    EXPECT_EQ(set_port("admin", 4, "enable"), 9810);
    EXPECT_TRUE(traced("TDM_PORTS_ADMIN_set failed for port 4: timing-mode parameter of port 5 is not Clock Recovery"));
    EXPECT_EQ(set_port("clock-source-ref-port", 4, "0"), 0);
    EXPECT_EQ(set_port("admin", 4, "enable"), 9810);
    EXPECT_EQ(set_port("clock-source-ref-port", 4, "4"), 0);
    EXPECT_EQ(set_port("timing-mode", 6, "clock-recovery"), 0);
    EXPECT_EQ(set_port("clock-source-ref-port", 6, "4"), 0);
    EXPECT_EQ(set_port("admin", 6, "enable"), 0);
    EXPECT_EQ(set_port("timing-mode", 4, "loop"), 9810);
    EXPECT_TRUE(traced("TDM_PORTS_TIMING_MODE_set: Parameter timing-mode on port 4 cannot be modified. Port 6 in CR "
                       "mode refers to it"));
    EXPECT_EQ(set_port("admin", 4, "enable"), 0);

    // Absolute timing from clocks that are off.
    EXPECT_EQ(set_port("timing-mode", 7, "absolute"), 0);
    EXPECT_EQ(set_port("admin", 7, "enable"), 9810);
    EXPECT_EQ(set_port("clock-source-reference", 7, "front-panel"), 0);
    EXPECT_EQ(p.get("/interfaces/pwc/front-panel-clock-admin", INTERNAL), "disable");
    EXPECT_EQ(set_port("admin", 7, "enable"), 9858);
    EXPECT_EQ(set_port("clock-source-reference", 7, "clock-1588"), 0);
    EXPECT_EQ(set_port("admin", 7, "enable"), 9860);
    EXPECT_EQ(set_port("clock-source-reference", 7, "sys-ref-clk"), 0);

    // The card's refusal is the set's: the row stays disabled.
    EXPECT_EQ(ctl("status SET_TDM_PORT 4097 1"), "ok");
    EXPECT_EQ(set_port("admin", 7, "enable"), 9804);
    EXPECT_EQ(port("admin", 7), "disable");
    EXPECT_EQ(held_by_card("tdm-port").count(7), 0u);
    EXPECT_EQ(set_port("admin", 7, "enable"), 0);

    // What the card sends a table that it does not take is logged and dropped.
    EXPECT_EQ(ctl("send 1 41 00000001"), "ok");
    EXPECT_TRUE(logged("TDM_PORTS_Notification: invalid PWC message type (41) received."));
    EXPECT_EQ(ctl("send 2 32"), "ok");
    EXPECT_TRUE(logged("DS0_BUNDLES_Notification: invalid PWC message type (32) received."));

    // The configuration as shown.
    std::string shown = command(PORTS, "show-port-configuration 7");
    EXPECT_NE(shown.find("enable"), std::string::npos) << shown;
    EXPECT_NE(shown.find("sys-ref-clk"), std::string::npos) << shown;
    uint32_t err = 0;
    EXPECT_EQ(command(PORTS, "show-port-configuration 17", &err), "Wrong TDM port [1-16]\n");
    EXPECT_NE(err, 0u);
    EXPECT_EQ(command(PORTS, "show-port-configuration --help"), "TDM port id [1-16]\n<cr>");
    EXPECT_EQ(command(PORTS, "show-all-channels 7", &err), "Port 7 is not channelized\n");
    EXPECT_EQ(command(PORTS, "show-all-channels", &err), "No channelized ports found.\n");
    EXPECT_EQ(err, 0u);

    // A restart restores what was stored, the enabled ports' line type included.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(port("admin", 4), "enable");
    EXPECT_EQ(port("line-type", 1), "e1-unframed");
    EXPECT_EQ(port("timing-mode", 4), "clock-recovery");
    EXPECT_EQ(port("clock-source-reference", 7), "sys-ref-clk");
}

TEST_F(TablesUnit, BundlesHoldTheChannelsOfOneChannelizedPortAndKeepTheirRules)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(1, "e1-mf", true);
    ASSERT_EQ(set_port("line-type", 3, "e1"), 0);
    ASSERT_EQ(set_port("channelization", 3, "enable"), 0);

    std::string out;
    EXPECT_EQ(bundles("add-bundle 5 1 1 31 enable", &out), 0u);
    EXPECT_EQ(out, "Warning: DS0 channel used for CAS signaling can't be assigned to a DS0 bundle.\n");
    EXPECT_EQ(held_by_card("ds0-bundle")[5], "0000000500000001fffefffe");
    EXPECT_EQ(p.get(BUNDLES + "/bundle-ds0-list[5]", INTERNAL).substr(0, 8), "01 02 03");
    EXPECT_EQ(bundles("add-bundle 6 1 16 16 disable"), 9833u);
    EXPECT_EQ(bundles("add-bundle 5 1 1 2 disable", &out), 9834u);
    EXPECT_EQ(out, "Bundle 5 already exists.\n");
    EXPECT_EQ(bundles("add-bundle 7 1 3 3 disable"), 9815u);
    EXPECT_EQ(bundles("add-bundle 7 2 3 3 disable"), 9836u);
    EXPECT_EQ(bundles("add-bundle 7 3 7 7 disable abcdefghijklmnopqrstu", &out), 9829u);
    EXPECT_EQ(out, "DS0 bundle description is too long");
    EXPECT_EQ(bundles("add-bundle 7 3 7 7 disable abcdefghijklmnopqrst"), 0u);
    EXPECT_EQ(bundles("add-bundle 8 3 3 3 disable"), 0u);
    EXPECT_EQ(bundles("add-bundle 9 3 2 3 disable"), 9815u);  // shares channel 3 with bundle 8
    EXPECT_EQ(bundles("add-bundle 497 3 1 1 disable", &out), 9829u);
    EXPECT_EQ(out, "Bad bundle id: 497. Should be in range [1..496]\n");
    EXPECT_EQ(bundles("add-bundle 9 3 9 8 disable", &out), 9829u);
    EXPECT_EQ(out, "Bad channel range: [9 : 8]\n");
    EXPECT_EQ(bundles("add-bundle 9 3 8 9"), 9826u);
    EXPECT_EQ(command(BUNDLES, "add-bundle 9 3 --help"), "Start channel [1-31]\n");

    // The rules of a bundle's life.
    EXPECT_EQ(bundles("delete-bundle 5", &out), 9828u);
    EXPECT_EQ(out, "Bundle should be disabled before deletion.\n");
    EXPECT_EQ(bundles("delete-channel 7 3 7", &out), 9828u);
    EXPECT_EQ(out, "Channel 7 is the only one in bundle 7. Delete the whole bundle\n");
    EXPECT_EQ(bundles("add-channel 7 3 9"), 0u);
    EXPECT_EQ(bundles("add-channel 7 3 3", &out), 9815u);
    EXPECT_EQ(out, "Channel 3 of port 3 is already assigned to bundle 8\n");
    EXPECT_EQ(bundles("add-channel 7 1 4"), 9856u);
    EXPECT_EQ(bundles("delete-channel 7 3 9"), 0u);
    EXPECT_EQ(bundles("delete-channel 7 3 10"), 9831u);
    EXPECT_EQ(set_port("admin", 1, "disable"), 9812);
    EXPECT_EQ(set_port("channelization", 3, "disable"), 9811);

    // Enabling by port and channel takes only the port's disabled bundles holding it.
    EXPECT_EQ(bundles("enable-bundle-by-port-chan 3 7", &out), 9828u);
    EXPECT_EQ(out, "TDM Port 3 is disabled.\n");
    ASSERT_EQ(set_port("clock-source-ref-port", 3, "4"), 0);
    ASSERT_EQ(set_port("admin", 3, "enable"), 0);
    EXPECT_EQ(bundles("enable-bundle-by-port-chan 3 7"), 0u);
    EXPECT_EQ(p.get(BUNDLES + "/admin[7]", INTERNAL), "enable");
    EXPECT_EQ(p.get(BUNDLES + "/admin[8]", INTERNAL), "disable");
    EXPECT_EQ(p.get(BUNDLES + "/oper-status[7]", INTERNAL), "up");  // its port's, from the card
    EXPECT_EQ(p.get(BUNDLES + "/oper-status[8]", INTERNAL), "down");
    EXPECT_EQ(bundles("enable-bundle-by-port-chan 3 7", &out), 9832u);
    EXPECT_EQ(out, "No disabled DS0 bundles found\n");
    EXPECT_EQ(held_by_card("ds0-bundle").count(7), 1u);
    EXPECT_EQ(held_by_card("ds0-bundle").count(8), 0u);

    // The card's refusal leaves the bundle disabled.
    EXPECT_EQ(ctl("status CREATE_DS0_BUNDLE 4097 1"), "ok");
    EXPECT_EQ(bundles("enable-bundle-by-id 8"), 9804u);
    EXPECT_EQ(p.get(BUNDLES + "/admin[8]", INTERNAL), "disable");

    std::string shown = command(BUNDLES, "show-bundle-by-id 7");
    EXPECT_EQ(cells(shown, "7"), (std::vector<std::string>{"7", "abcdefghijklmnopqrst", "enable", "3", "7"})) << shown;
    shown = command(PORTS, "show-all-channels 3");
    EXPECT_EQ(cells(shown, "7"), (std::vector<std::string>{"7", "Yes", "7", "enable"})) << shown;
    EXPECT_EQ(cells(shown, "3"), (std::vector<std::string>{"3", "Yes", "8", "disable"})) << shown;
    EXPECT_EQ(cells(shown, "1"), (std::vector<std::string>{"1", "No", "-", "-"})) << shown;
    shown = command(PORTS, "show-all-channels 1");
    EXPECT_TRUE(cells(shown, "16").empty()) << shown;  // a CAS port's signalling channel
    shown = command(PORTS, "dump-user-data", nullptr, INTERNAL);
    EXPECT_NE(shown.find("sapId                 : 1\n"), std::string::npos) << shown;
    // The codes come from one read of the card; channel 16 carries the signalling.
    uint32_t err = 1;
    shown = command(PORTS, "show-channels-cas-codes 1", &err);
    EXPECT_EQ(err, 0u);
    std::vector<std::string> rx = cells(shown, "rx-cas-code"), tx = cells(shown, "tx-cas-code");
    ASSERT_EQ(rx.size(), 31u) << shown;
    ASSERT_EQ(tx.size(), 31u) << shown;
    EXPECT_EQ(rx[1], "1");
    EXPECT_EQ(tx[1], "14");
    EXPECT_EQ(rx[16], "1");  // channel 17
    EXPECT_EQ(tx[30], "0");  // channel 31
    EXPECT_EQ(cells(shown, "channel")[16], "17");
    EXPECT_EQ(p.get(PORTS + "/rx-cas-code[1]", INTERNAL).substr(0, 12), "1:1 2:2 3:3 ");
    EXPECT_EQ(command(PORTS, "show-channels-cas-codes 3", &err), "Port 3 is not of CAS type");
    EXPECT_EQ(err, NOT_READY);
    shown = command(PORTS, "show-assigned-channels 3");
    EXPECT_NE(shown.find("TDM Port 3 - Assigned channels:"), std::string::npos) << shown;
    EXPECT_EQ(cells(shown, "7"), (std::vector<std::string>{"7", "7", "enable"})) << shown;
    shown = command(PORTS, "show-available-channels 1");
    EXPECT_NE(shown.find("none"), std::string::npos) << shown;

    // Disabling, deleting.
    EXPECT_EQ(bundles("disable-bundle-by-id 7"), 0u);
    EXPECT_EQ(held_by_card("ds0-bundle").count(7), 0u);
    EXPECT_EQ(bundles("disable-bundle-by-id 7", &out), 9832u);
    EXPECT_EQ(out, "Bundle 7 is already disabled.\n");
    EXPECT_EQ(bundles("delete-bundle 7"), 0u);
    EXPECT_EQ(p.get(BUNDLES + "/bundle-id[7]", INTERNAL), "0");
    EXPECT_EQ(bundles("show-bundle-by-id 7"), 9827u);
    EXPECT_EQ(bundles("disable-bundle-by-port-chan 1"), 0u);
    EXPECT_EQ(held_by_card("ds0-bundle").count(5), 0u);
    EXPECT_EQ(set_port("admin", 1, "disable"), 0);
}

TEST_F(TablesUnit, PortStatusIsReadFromTheCardOnDemandAndCachedForTwoTicks)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(1);
    ASSERT_EQ(p.set_code(PORTS + "/entity-debug", "0x84000000", INTERNAL), 0);
    ASSERT_EQ(ctl("tdm-alarm 1 0x228"), "ok");  // LOF, LOMF and AIS
    received();

    // A disabled port asks nothing.
    EXPECT_EQ(port("line-status", 2), "unknown");
    EXPECT_EQ(port("oper-status", 2), "down");
    EXPECT_EQ(count_of(received(), "GET_TDM_PORT_STATUS"), 0u);

    // Two reads of one port within two ticks share a request (a pair may straddle a slow
    // tick; one that does not must send one); another port's read asks again.
    EXPECT_EQ(port("line-status", 1), "rcv-ais loss-of-frame loss-of-mframe ");
    EXPECT_EQ(port("oper-status", 1), "up");
    enable_port(3);
    EXPECT_TRUE(test_wait_for([&] {
        received();
        port("line-status", 1);
        port("oper-status", 1);
        return count_of(received(), "GET_TDM_PORT_STATUS") == 1;
    }));
    EXPECT_TRUE(test_wait_for([&] {
        port("line-status", 1);
        received();
        port("line-status", 3);
        return count_of(received(), "GET_TDM_PORT_STATUS") == 1;
    }));

    // The card's loop differs from the column's: a debug line, nothing changed.
    ASSERT_EQ(ctl("reply GET_TDM_PORT_STATUS 00000001000000010000000100000001"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        port("line-status", 1);
        return traced("sTDM_PORTS_get_statuses: PWC Card reports port 1 loopback 1 while configured 0");
    }));
    EXPECT_EQ(port("loopback", 1), "no-loop");

    // A card that does not answer fails the read with 9801.
    ASSERT_EQ(ctl("reply GET_TDM_PORT_STATUS default"), "ok");
    ASSERT_EQ(ctl("silent 39 on"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(PORTS + "/line-status[3]", INTERNAL) == 9801; }, 20000));
    ASSERT_EQ(ctl("silent 39 off"), "ok");
}

TEST_F(TablesUnit, TheCardsPortAlarmsAreRaisedAndClearedForEnabledPortsOnly)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(3);
    EXPECT_EQ(port("lof", 3), "cleared");
    ASSERT_EQ(ctl("tdm-alarm 3 0x20"), "ok");
    EXPECT_TRUE(p.becomes(PORTS + "/lof[3]", "raised", 10000));
    ASSERT_EQ(ctl("tdm-alarm 3 0x88"), "ok");  // AIS and the multiframe's RAI
    EXPECT_TRUE(p.becomes(PORTS + "/lof[3]", "cleared", 10000));
    EXPECT_EQ(port("ais", 3), "raised");
    EXPECT_EQ(port("rai", 3), "raised");
    EXPECT_EQ(port("lomf", 3), "cleared");

    // A disabled port's report changes nothing.
    ASSERT_EQ(p.set_code(PORTS + "/entity-debug", "0x4000000", INTERNAL), 0);
    ASSERT_EQ(ctl("tdm-alarm 5 0x20"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return traced("Alarm message received for disabled TDM port 5"); }));
    EXPECT_EQ(port("lof", 5), "cleared");

    // A standby unit masks the enabled port's alarms; back to active they are unmasked and
    // the card's next report stands.
    ASSERT_EQ(p.set_code("/platform/mate-idu/protection-mode", "standby", INTERNAL), 0);
    EXPECT_TRUE(p.becomes(PORTS + "/ais[3]", "cleared", 10000));
    EXPECT_EQ(port("rai", 3), "cleared");
    ASSERT_EQ(ctl("tdm-alarm 3 0x20"), "ok");
    EXPECT_FALSE(p.becomes(PORTS + "/lof[3]", "raised", 2000));
    ASSERT_EQ(p.set_code("/platform/mate-idu/protection-mode", "active", INTERNAL), 0);
    // (The unmasking follows the mode's notice, which the card's next report may overtake.)
    EXPECT_TRUE(test_wait_for([&] {
        ctl("tdm-alarm 3 0");
        ctl("tdm-alarm 3 0x20");
        return port("lof", 3) == "raised";
    }, 10000));
}

// Reports whose size does not hold what they say are dropped before an element is read; an
// element naming no port is skipped and the others applied.
TEST_F(TablesUnit, TheCardsMalformedPortReportsAreDroppedBeforeTheyAreRead)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(3);
    enable_port(5);
    ASSERT_EQ(ctl("send 1 TDM_PORT_ALARM_REPORT 00000003002000"), "ok");  // 7 bytes
    EXPECT_TRUE(logged("(header->size != sizeof(PWC_TDM_PORT_ALARM_REPORT_MESSAGE))"));
    // Two elements said, one sent.
    ASSERT_EQ(ctl("send 1 TDM_PORT_ALARM_MONITOR_REPORT 00000002000000030020"), "ok");
    EXPECT_TRUE(logged("Received TDM-PORTS ALARM MONITOR message with invalid message size : should be 16 - received 10"));
    // Port 17, then port 5 with its loss of frame.
    ASSERT_EQ(ctl("send 1 TDM_PORT_ALARM_MONITOR_REPORT 00000002000000110020000000050020"), "ok");
    EXPECT_TRUE(logged("Bad Port Id 17 in PWC_TDM_PORT_ALARM_MONITOR_REPORT_MESSAGE, element=0"));
    EXPECT_TRUE(p.becomes(PORTS + "/lof[5]", "raised"));
    EXPECT_EQ(port("lof", 3), "cleared");
    // A PM report one element short, and one while the host is not waiting.
    ASSERT_EQ(ctl("send 1 PM_15MIN_TDM_REPORT 0000000100000002000000030000000100000000000000000000000100"), "ok");
    EXPECT_TRUE(logged("Received TDM-PORTS 15min PM message with invalid message size : should be 48 - received 29"));
    ASSERT_EQ(ctl("send 1 PM_15MIN_TDM_REPORT 00000001000000010000000300000001000000000000000000000001"), "ok");
    EXPECT_TRUE(logged("Unexpected TDM-PORTS 15min PM message received\n"));
}

TEST_F(TablesUnit, ALoopbackRunsOnAnEnabledPortUntilItsTimerEnds)
{
    up();
    ASSERT_TRUE(ready());
    EXPECT_EQ(set_port("loopback", 1, "loopback-towards-line"), 9808);
    enable_port(1);
    EXPECT_EQ(p.get(PORTS + "/timeout", INTERNAL), "0");
    received();
    EXPECT_EQ(set_port("loopback", 1, "loopback-towards-line"), 0);
    std::vector<std::string> got = received();
    EXPECT_NE(std::find(got.begin(), got.end(), "SET_TDM_PORT_LOOPBACK 0000000100000001"), got.end());
    EXPECT_EQ(port("loopback-alarm", 1), "raised");
    EXPECT_EQ(p.get(PORTS + "/counter", INTERNAL), "0");  // no time limit
    std::string shown = command(PORTS, "show-port-configuration 1");
    EXPECT_EQ(cells(shown, "1").at(8), "loopbac") << shown;  // the rest wraps below
    EXPECT_NE(shown.find("k-towar"), std::string::npos) << shown;

    // A time limit starts the timer of the running loop; at its end every loop is cleared.
    EXPECT_EQ(p.set_code(PORTS + "/timeout", "10", OPERATOR), 0);
    uint32_t counter = std::stoul(p.get(PORTS + "/counter", INTERNAL));
    EXPECT_LE(counter, 600u);
    EXPECT_GT(counter, 590u);
    EXPECT_EQ(p.set_code(PORTS + "/timeout", "1", OPERATOR), 0);
    EXPECT_TRUE(p.becomes(PORTS + "/loopback[1]", "no-loop", 20000));
    EXPECT_TRUE(p.becomes(PORTS + "/loopback-alarm[1]", "cleared"));
    EXPECT_EQ(p.get(PORTS + "/counter", INTERNAL), "0");
    got = received();
    EXPECT_NE(std::find(got.begin(), got.end(), "SET_TDM_PORT_LOOPBACK 0000000100000000"), got.end());

    // Disabling a looped port resets its column without a loopback message.
    EXPECT_EQ(set_port("loopback", 1, "loopback-towards-system"), 0);
    received();
    EXPECT_EQ(set_port("admin", 1, "disable"), 0);
    EXPECT_EQ(port("loopback", 1), "no-loop");
    EXPECT_EQ(count_of(received(), "SET_TDM_PORT_LOOPBACK"), 0u);
}

// The card's 15-minute report closes the quarter, and the day sums it; a card that does not
// report leaves the quarter closed three ticks later, not valid.
TEST_F(TablesUnit, LinePmIntervalsCloseWithTheCardsReportOrItsTimeOut)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(1);
    ASSERT_EQ(ctl("tdm-pm 1 5 2 0 1"), "ok");
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "100"));
    std::string closed;
    ASSERT_TRUE(test_wait_for([&] {
        closed = p.get(PORTS + "/line-pm-15[1]", INTERNAL);
        return !cells(closed, "1").empty();
    }, 60000)) << closed;
    EXPECT_EQ(cells(closed, "1"), (std::vector<std::string>{"1", "5", "2", "0", "Yes"})) << closed;
    EXPECT_EQ(cells(closed, "2"), (std::vector<std::string>{"2", "0", "0", "0", "Yes"})) << closed;
    std::vector<std::string> day = cells(p.get(PORTS + "/line-pm-24", INTERNAL), "1");
    ASSERT_EQ(day.size(), 5u);
    EXPECT_GE(std::stoul(day[1]), 5u);
    EXPECT_EQ(std::stoul(day[1]) % 5, 0u);  // whole quarters of 5
    EXPECT_EQ(p.get_code(PORTS + "/line-pm-15[1]", INTERNAL), 0);

    // Without the closing flag the host stops waiting after three ticks and closes the
    // quarter with what the card sent (here: not valid).
    ASSERT_EQ(ctl("tdm-pm 1 7 1 0 0"), "ok");
    ASSERT_EQ(ctl("pm-final off"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        closed = p.get(PORTS + "/line-pm-15[1]", INTERNAL);
        return cells(closed, "1") == std::vector<std::string>{"1", "7", "1", "0", "No"};
    }, 60000)) << closed;
    EXPECT_TRUE(logged("Timer for PM 15min Report message expired"));
}

// A quarter that ends while the card is not ready (here: silent since the start) is closed by
// the host at once, the enabled ports' counts marked not valid in the record it keeps, and
// the day's record with them; a disabled port stays valid.
// A day of the unit's clock closes with the card ready after its last quarter's report:
// engine time five times as fast and the PM 180 times, a quarter is 5 engine seconds, a real
// second (the card's report has three ticks, 0.6 s: the card is a process of its own, which a
// loaded machine runs late, and a report that misses them leaves its quarter out of the day)
// and a day 96 of them. (At 200 times a quarter is 4 whole seconds and a day 432, 108
// quarters: more than the 96 the history holds, so a first day that began before the first
// counted quarter could not be counted.) Caught while no quarter has closed since (the new
// day still holds 0), the closed day holds the counts of every quarter before it, the last
// one's too.
TEST_F(TablesUnit, ADayClosesWithTheCardReadyAfterItsLastQuarter)
{
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.2"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    enable_port(1);
    ASSERT_EQ(ctl("tdm-pm 1 5 2 0 1"), "ok");
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "180"));
    auto es = [&](const std::string &interval) -> int64_t {
        std::vector<std::string> row = cells(p.get(PORTS + "/" + interval, INTERNAL), "1");
        return row.size() == 5 ? int64_t(std::stoll(row[1])) : -1;
    };
    auto quarter = [&](int k) { return es("line-pm-15[" + std::to_string(k) + "]"); };
    // The quarters with the card's 5 are the newest ones (the port was enabled after the
    // first): their count, by halving.
    auto counted = [&] {
        int low = 0, high = 96;  // quarter low has 5 (0: none), quarter high + 1 has not
        while (low < high) {
            int mid = (low + high + 1) / 2;
            if (quarter(mid) == 5)
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    };
    int64_t day = -1;
    int quarters = 0;
    bool caught = false;
    ASSERT_TRUE(test_wait_for([&] {
        day = es("line-pm-24[1]");
        if (day < 0 || es("line-pm-24") != 0)
            return false;
        quarters = counted();
        caught = es("line-pm-24") == 0 && es("line-pm-24[1]") == day;
        return caught;
    }, 240000)) << "day " << day << ", " << quarters << " quarters";
    EXPECT_GT(day, 0);
    EXPECT_EQ(day, 5 * int64_t(quarters));
}

TEST_F(TablesUnit, ALineQuarterThatEndsWhileTheCardIsNotReadyIsNotValid)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(1);
    ASSERT_EQ(unit.down(), 0);
    test_write_file(unit.path("/sim/pwc.start"), "quiet on\n");
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_EQ(p.get("/interfaces/pwc/host-card-comm-status", INTERNAL), "keep-alive");
    ASSERT_EQ(port("admin", 1), "enable");
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "100"));
    std::string closed;
    ASSERT_TRUE(test_wait_for([&] {
        closed = p.get(PORTS + "/line-pm-15[1]", INTERNAL);
        return !cells(closed, "1").empty();
    }, 60000)) << closed;
    EXPECT_EQ(cells(closed, "1"), (std::vector<std::string>{"1", "0", "0", "0", "No"})) << closed;
    EXPECT_EQ(cells(closed, "2"), (std::vector<std::string>{"2", "0", "0", "0", "Yes"})) << closed;
    std::string day = p.get(PORTS + "/line-pm-24", INTERNAL);
    EXPECT_EQ(cells(day, "1").back(), "No") << day;
    EXPECT_EQ(cells(day, "2").back(), "Yes") << day;
    // No 15-minute request went to the card, and the host did not wait for a report.
    EXPECT_EQ(count_of(received(), "PM_15MIN_EXPIRED"), 0u);
    EXPECT_EQ(unit.log().find("Timer for PM 15min Report message expired"), std::string::npos);
}

TEST_F(TablesUnit, ACardNotReadyOrInRecoveryTakesOnlyHostChanges)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(set_port("line-type", 3, "e1"), 0);
    ASSERT_EQ(set_port("channelization", 3, "enable"), 0);
    ASSERT_EQ(set_port("clock-source-ref-port", 3, "4"), 0);
    ASSERT_EQ(set_port("admin", 3, "enable"), 0);
    // Started again with the card silent: the state stays keep-alive.
    ASSERT_EQ(unit.down(), 0);
    test_write_file(unit.path("/sim/pwc.start"), "quiet on\n");
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(p.get("/interfaces/pwc/host-card-comm-status", INTERNAL), "keep-alive");
    EXPECT_EQ(set_port("admin", 3, "disable"), 9800);
    std::string out;
    EXPECT_EQ(bundles("add-bundle 2 3 1 4 enable", &out), NOT_READY);
    EXPECT_EQ(out, "PWC card is not ready. Please try later...\n");
    EXPECT_EQ(p.get(BUNDLES + "/bundle-id[2]", INTERNAL), "0");
    EXPECT_EQ(bundles("add-bundle 2 3 1 4 disable"), 0u);
    EXPECT_EQ(bundles("enable-bundle-by-id 2", &out), NOT_READY);

    // Recovery mode, taken after a refused upload: adds and enables refused, disables stored
    // without a message to the card.
    ASSERT_EQ(ctl("quiet off"), "ok");
    ASSERT_TRUE(ready());
    ASSERT_EQ(bundles("add-bundle 3 3 5 6 enable"), 0u);
    ASSERT_EQ(bundles("enable-bundle-by-id 2"), 0u);
    ASSERT_EQ(ctl("status SET_TDM_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    EXPECT_EQ(p.get("/interfaces/pwc/pwc-config-mismatch", INTERNAL), "raised");
    EXPECT_TRUE(logged("HAL error: Invalid TDM Port Index"));
    ASSERT_EQ(p.set_code("/interfaces/pwc/recovery-mode", "enable", OPERATOR), 0);
    EXPECT_EQ(bundles("add-bundle 4 3 7 7 disable"), 9866u);
    EXPECT_EQ(bundles("enable-bundle-by-port-chan 3"), 9866u);
    received();
    EXPECT_EQ(bundles("disable-bundle-by-port-chan 3"), 0u);
    EXPECT_EQ(p.get(BUNDLES + "/admin[2]", INTERNAL), "disable");
    EXPECT_EQ(p.get(BUNDLES + "/admin[3]", INTERNAL), "disable");
    for (const std::string &m : received())
        EXPECT_EQ(m.find("DELETE_DS0_BUNDLE"), std::string::npos) << m;
}

TEST_F(TablesUnit, TheCardGetsItsEnabledRowsAgainAfterItRestarts)
{
    up();
    ASSERT_TRUE(ready());
    enable_port(1, "e1", true);
    enable_port(3);
    ASSERT_EQ(bundles("add-bundle 5 1 1 2 enable"), 0u);
    ASSERT_EQ(bundles("add-bundle 6 1 3 3 disable"), 0u);
    // A loop with a time limit (one without is not sent again).
    ASSERT_EQ(set_port("loopback", 3, "loopback-towards-system"), 0);
    ASSERT_EQ(p.set_code(PORTS + "/timeout", "10", OPERATOR), 0);
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-ok"));
    // The configuration messages in their order, each with its first word (the row's id);
    // once the card has it, the ports are told to send their loops again (-15), and the
    // looped port's loop follows.
    std::vector<std::string> got;
    EXPECT_TRUE(test_wait_for([&] {
        for (const std::string &m : received()) {
            std::string name = m.substr(0, m.find(' ')), first = m.substr(m.find(' ') + 1, 8);
            if (name == "SET_CARD_CONFIG" || name == "SET_ETH_PORT")
                got.push_back(name);
            else if (name == "SET_TDM_PORT" || name == "CREATE_DS0_BUNDLE")
                got.push_back(name + " " + first);
            else if (name == "SET_TDM_PORT_LOOPBACK")
                got.push_back(m);
        }
        return !got.empty() && got.back().rfind("SET_TDM_PORT_LOOPBACK", 0) == 0;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"SET_CARD_CONFIG", "SET_ETH_PORT", "SET_TDM_PORT 00000001",
                                              "SET_TDM_PORT 00000003", "CREATE_DS0_BUNDLE 00000005",
                                              "SET_TDM_PORT_LOOPBACK 0000000300000002"}));
    EXPECT_EQ(held_by_card("ds0-bundle").size(), 1u);

    // A card that says it holds its configuration is validated with the same records.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // A warm start of the host ends the card's loops: the ports hold none, so one message.
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-validation-ok"));
    std::vector<std::string> validated;
    bool cleared = false;
    EXPECT_TRUE(test_wait_for([&] {
        for (const std::string &m : received()) {
            if (m.rfind("VALIDATE_", 0) == 0)
                validated.push_back(m.substr(0, m.find(' ')));
            cleared = cleared || m.rfind("TDM_PORT_CLEAR_ALL_LOOPBACKS", 0) == 0;
        }
        return cleared;
    }));
    EXPECT_EQ(validated, (std::vector<std::string>{"VALIDATE_CARD_CONFIG", "VALIDATE_ETH_PORT", "VALIDATE_TDM_PORT",
                                                    "VALIDATE_TDM_PORT", "VALIDATE_DS0_BUNDLE"}));

    // A refused port stops the upload before the bundle.
    ASSERT_EQ(ctl("status SET_TDM_PORT 0x107 1"), "ok");
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    EXPECT_EQ(p.get("/interfaces/pwc/pwc-config-mismatch", INTERNAL), "raised");
    for (const std::string &m : received())
        EXPECT_EQ(m.find("CREATE_DS0_BUNDLE"), std::string::npos) << m;
}

TEST_F(TablesUnit, ATrailOnAPseudowirePortMarksItAssigned)
{
    up();
    ASSERT_TRUE(ready());
    // Radio VC 1 is the start's first default trail's.
    ASSERT_TRUE(test_drop_default_trails(unit));
    int rc = -1;
    std::string out = unit.shell("cd /interfaces/pdh/trails\nadd-trail pw1 d high operational unprotected 0 radio 1 0 "
                                 "pw-tdm-port 2\n",
                                 &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(p.becomes(PORTS + "/assigned[2]", "yes"));
    uint16_t v = 0;
    bool written = false;
    ASSERT_EQ(hw_sim_lut_get(unit.root, 4, 0, &v, &written), 0);
    EXPECT_EQ(v, 0x81);
    ASSERT_EQ(hw_sim_lut_get(unit.root, 5, 0, &v, &written), 0);
    EXPECT_EQ(v, 0x881);
    out = unit.shell("cd /interfaces/pdh/trails\ndel-trail-by-id pw1\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(p.becomes(PORTS + "/assigned[2]", "no"));
}

TEST_F(TablesUnit, OnAT1BoardPortsAreDs1AndBundlesGoOutShifted)
{
    up("full", {{"type-of-tdm-interfaces", "2"}});
    ASSERT_TRUE(ready());
    EXPECT_EQ(port("line-type", 1), "ds1-unframed");
    EXPECT_EQ(port("line-coding", 1), "ami");
    EXPECT_EQ(set_port("line-coding", 1, "hdb3"), 9807);
    EXPECT_EQ(set_port("line-type", 1, "e1"), 9806);
    enable_port(1, "ds1-esf", true);
    EXPECT_EQ(bundles("add-bundle 9 1 1 24 enable"), 0u);
    EXPECT_EQ(held_by_card("ds0-bundle")[9], "000000090000000100ffffff");
    EXPECT_EQ(bundles("add-bundle 10 1 25 25 disable"), 9829u);
}

TEST_F(TablesUnit, TheLowCostCardHasNoFrontPanelNor1588Clock)
{
    up("full");
    ASSERT_TRUE(ready());
    ASSERT_EQ(set_port("timing-mode", 3, "absolute"), 0);
    ASSERT_EQ(set_port("clock-source-reference", 3, "front-panel"), 0);
    // The full card pulled and a low-cost one fitted: its own EEPROM.
    ASSERT_EQ(unit.down(), 0);
    std::remove(unit.path("/dev/eeprom").c_str());
    unit.board(test_board({{"pw-card", "low-cost"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    EXPECT_EQ(set_port("clock-source-reference", 4, "front-panel"), 9867);
    EXPECT_EQ(set_port("clock-source-reference", 4, "clock-1588"), 9867);
    EXPECT_EQ(port("clock-source-reference", 3), "sys-ref-clk");
    EXPECT_EQ(set_port("admin", 3, "enable"), 0);
    EXPECT_EQ(held_by_card("tdm-port")[3].substr(48, 8), "00000001");
}

// The engine keeps an inhibited table's rows from clients below the system's own privilege
// (4), but its shows read them for an operator too; no change runs even at that privilege.
TEST_F(TablesUnit, WithoutTheCardTheTablesChangeNothingButStillShow)
{
    up(nullptr);
    EXPECT_NE(set_port("admin", 1, "enable"), 0);
    EXPECT_NE(bundles("add-bundle 5 1 1 2 disable"), 0u);
    EXPECT_NE(bundles("delete-bundle 5"), 0u);
    uint32_t err = 1;
    EXPECT_EQ(command(BUNDLES, "add-bundle 5 1 1 2 disable", &err, 4), "");
    EXPECT_NE(err, 0u);
    EXPECT_EQ(command(BUNDLES, "show-bundle-by-id", &err, OPERATOR), "No DS0 Bundle is configured\n");
    EXPECT_EQ(err, 0u);
    std::string shown = command(PORTS, "show-port-configuration 2", &err, OPERATOR);
    EXPECT_EQ(err, 0u);
    EXPECT_NE(shown.find("e1-unframed"), std::string::npos) << shown;
    // The refused change's line names the table; fifteen ticks of the inhibited tables write
    // none.
    EXPECT_NE(unit.log().find("(user_data == NULL) in ../PWC/Ds0Bundles.c at DS0_BUNDLES_ADD_BUNDLE_cmd"), std::string::npos);
    usleep(1500000);
    EXPECT_EQ(unit.log().find("TDM_PORTS_compute"), std::string::npos) << unit.log();
    EXPECT_EQ(unit.log().find("tdm_ports"), std::string::npos) << unit.log();
}

}  // namespace
