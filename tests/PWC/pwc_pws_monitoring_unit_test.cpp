// The pseudowires as they run, on a real unit with the pseudowire card and sim-pwc: the
// status and counters asked of the card with their two-tick cache, the alarms of the card's
// reports for enabled pseudowires only, the malformed reports dropped, and the 15-minute and
// 24-hour PM filled from the card's reports or closed not valid when they do not come.
#include "PWC/pwc_card_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string PWS = "/interfaces/pwc/pws";
const std::string TUNNELS = "/interfaces/pwc/tunnels";
const std::string PROFILES = "/interfaces/pwc/pw-profiles";

struct PwMonitorUnit : TablesUnit {
    // PW 1 enabled (SAToP on port 1 over udpip tunnel 1), PW 2 disabled on port 2.
    void start()
    {
        up();
        ASSERT_TRUE(ready());
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 1 10.2.2.2 10.1.1.254 none"), 0u);
        enable_port(1);
        ASSERT_EQ(run(PROFILES, "add-pw-profile 1"), 0u);
        std::string out;
        ASSERT_EQ(run(PWS, "add-pw 1 e1-satop udpip 1 1 1 5000 5000", &out), 0u) << out;
        ASSERT_EQ(run(PWS, "modify-pw 1 enable", &out), 0u) << out;
        ASSERT_EQ(run(PWS, "add-pw 2 e1-satop udpip 2 1 1 5001 5001", &out), 0u) << out;
    }
    // The first 4000 bytes of interval k of a PM parameter as stored (a reply holds no more).
    std::string record(const std::string &name, int k)
    {
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_sDM_PMGet,
                                  {rq_str(PWS + "/" + name + "[" + std::to_string(k) + "]"), rq_int(4000), rq_out(4000)},
                                  &r));
        return r.data;
    }
    std::string pw(const std::string &column, int n)
    {
        return p.get(PWS + "/" + column + "[" + std::to_string(n) + "]", INTERNAL);
    }
};

TEST_F(PwMonitorUnit, StatusAndCountersAreAskedOfTheCardOnceForTwoTicks)
{
    start();
    received();
    // A disabled pseudowire is down without a question to the card.
    EXPECT_EQ(pw("oper-status", 2), "down");
    EXPECT_EQ(pw("pw-tx-pkts", 2), "0");
    EXPECT_EQ(count_of(received(), "GET_PW_STATUS") + count_of(received(), "GET_PW_STATISTICS"), 0u);
    EXPECT_EQ(pw("oper-status", 1), "up");
    EXPECT_EQ(payloads_of("GET_PW_STATUS"), (std::vector<std::string>{"00000001"}));

    // The card counts id × 1000 + reads × (counter + 1); the show reads all seven at once.
    std::string out;
    EXPECT_EQ(run(PWS, "show-pw-stats 1", &out), 0u);
    std::vector<std::string> tx = cells(out, "pw-tx-pkts"), max = cells(out, "curr-max-jitter-buff-count");
    ASSERT_EQ(tx.size(), 2u) << out;
    ASSERT_EQ(max.size(), 2u) << out;
    uint64_t reads = std::stoull(tx[1]) - 1000;
    EXPECT_EQ(std::stoull(max[1]), 1000 + 7 * reads) << out;
    EXPECT_LE(count_of(received(), "GET_PW_STATISTICS"), 1u);
    EXPECT_EQ(out.substr(0, 56), "pw-tx-pkts                          " + std::string(20 - tx[1].size(), ' ') + tx[1]);

    struct Case {
        const char *line;
        const char *printed;
        uint32_t err;
    } cases[] = {
        {"show-pw-stats 65", "Bad pw-id: 65. Should be in range [1..64]\n", 9829},
        {"show-pw-stats 3", "", 9816},
        {"show-pw-stats", "", 9826},
        {"show-pw-stats 1 --help", "<cr>\n", 0},
        {"clear-pw-stats 2", "PW 2 is not active.\n", 9828},
        {"clear-pw-stats 0", "Bad pw-id: 0. Should be in range [1..64]\n", 9829},
        {"clear-pw-stats --help", "PW id [1-64]\n<cr>", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(PWS, c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    received();
    EXPECT_EQ(run(PWS, "clear-pw-stats"), 0u);
    EXPECT_EQ(payloads_of("GET_PW_STATISTICS"), (std::vector<std::string>{"0000000100000001"}));

    // A disable zeroes the stored counters, which a disabled pseudowire shows.
    EXPECT_EQ(run(PWS, "modify-pw 1 disable"), 0u);
    received();
    EXPECT_EQ(pw("pw-rcvd-pkts", 1), "0");
    EXPECT_EQ(pw("oper-status", 1), "down");
    EXPECT_EQ(count_of(received(), "GET_PW_STATISTICS"), 0u);
    EXPECT_NE(command(PWS, "dump-user-data", nullptr, INTERNAL).find("last_instance_statistics_reported: 1\n"),
              std::string::npos);

    // Without the card an enabled pseudowire's status and counters are refused.
    EXPECT_EQ(run(PWS, "modify-pw 1 enable"), 0u);
    ASSERT_EQ(unit.down(), 0);
    test_write_file(unit.path("/sim/pwc.start"), "quiet on\n");
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(p.get("/interfaces/pwc/host-card-comm-status", INTERNAL), "keep-alive");
    EXPECT_EQ(p.get_code(PWS + "/oper-status[1]", INTERNAL), 9800);
    EXPECT_EQ(p.get_code(PWS + "/pw-tx-pkts[1]", INTERNAL), 9800);
    EXPECT_EQ(pw("oper-status", 2), "down");
}

TEST_F(PwMonitorUnit, TheCardsAlarmReportsReachEnabledPseudowiresOnly)
{
    start();
    EXPECT_EQ(pw("misconnection", 1), "cleared");
    ASSERT_EQ(ctl("pw-alarm 1 0x3"), "ok");
    EXPECT_TRUE(p.becomes(PWS + "/loss-of-frames[1]", "raised", 10000));
    EXPECT_EQ(pw("misconnection", 1), "raised");
    for (const char *other : {"late-frame", "malformed-frames", "jitter-buffer-overrun"})
        EXPECT_EQ(pw(other, 1), "cleared") << other;
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(unit.path("/var/log/event.log")).find("Loss of frames on pseudowire 1") != std::string::npos;
    }, 10000));
    ASSERT_EQ(ctl("pw-alarm 1 0x10"), "ok");
    EXPECT_TRUE(p.becomes(PWS + "/jitter-buffer-overrun[1]", "raised", 10000));
    EXPECT_EQ(pw("misconnection", 1), "cleared");

    // A disabled pseudowire's report changes nothing, nor one of a pseudowire not there.
    ASSERT_EQ(p.set_code(PWS + "/entity-debug", "0x4000000", INTERNAL), 0);
    ASSERT_EQ(ctl("pw-alarm 2 0x1"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return traced("Alarm message received for disabled PW 2"); }));
    EXPECT_EQ(pw("misconnection", 2), "cleared");
    ASSERT_EQ(ctl("send 7 PW_ALARM_REPORT 000000050001"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return traced("Alarm message received for non-existing PW 5"); }));
    ASSERT_EQ(ctl("send 7 PW_ALARM_REPORT 000000410001"), "ok");
    EXPECT_TRUE(logged("Bad PW Id 65 in received alarm message"));

    // Malformed reports are dropped before a record is read; the poll's records all count.
    ASSERT_EQ(ctl("send 7 PW_ALARM_REPORT 0000000100"), "ok");
    EXPECT_TRUE(logged("(header->size != sizeof(PWC_PW_ALARM_REPORT_MESSAGE))"));
    ASSERT_EQ(ctl("send 7 PW_ALARM_MONITOR_REPORT 00000002000000010004"), "ok");
    EXPECT_TRUE(logged("Received PW alarm monitor message with invalid message size : should be 16 - received 10"));
    EXPECT_EQ(pw("late-frame", 1), "cleared");
    ASSERT_EQ(ctl("send 7 PW_ALARM_MONITOR_REPORT 00000002000000410001000000010004"), "ok");
    EXPECT_TRUE(p.becomes(PWS + "/late-frame[1]", "raised", 10000));

    // A standby unit masks every pseudowire's alarms; back to active the enabled one's are
    // unmasked again and its next report stands.
    ASSERT_EQ(p.set_code("/platform/mate-idu/protection-mode", "standby", INTERNAL), 0);
    EXPECT_TRUE(p.becomes(PWS + "/late-frame[1]", "cleared", 10000));
    ASSERT_EQ(ctl("send 7 PW_ALARM_REPORT 000000010004"), "ok");
    ASSERT_EQ(ctl("send 7 PW_ALARM_REPORT 000000010002"), "ok");
    EXPECT_FALSE(p.becomes(PWS + "/loss-of-frames[1]", "raised", 2000));
    // (The unmasking follows the mode's notice, which the card's next report may overtake.)
    ASSERT_EQ(p.set_code("/platform/mate-idu/protection-mode", "active", INTERNAL), 0);
    EXPECT_TRUE(test_wait_for([&] {
        ctl("send 7 PW_ALARM_REPORT 000000010002");
        return pw("loss-of-frames", 1) == "raised";
    }, 10000));
    // The host polls the card while a pseudowire is enabled.
    EXPECT_TRUE(test_wait_for([&] { return count_of(received(true), "PW_ALARM_MONITOR_REQUEST") > 0; }, 20000));
}

TEST_F(PwMonitorUnit, QuartersCloseWithTheCardsFinalReportOrTwoTicksAfterTheirEnd)
{
    // The host waits two ticks for the card's final report of a quarter: at the real rate
    // that is two seconds, which the card meets on a loaded machine. A quarter of 9 s.
    time_scale = "1";
    start();
    ASSERT_EQ(ctl("pw-pm 1 9 5 2 1 3 11 12 13 1"), "ok");
    ASSERT_EQ(ctl("pw-pm 2 9 5 2 1 3 11 12 13 1"), "ok");
    ASSERT_EQ(ctl("pm-final parts 2"), "ok");
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "100"));
    // PW ID, ES, SES, UAS, FC, FER, missing, misordered, malformed; the disabled PW 2 keeps 0.
    auto row = [](const std::string &shown, const std::string &id) {
        std::string flat = shown;
        for (char &c : flat)
            c = c == '|' ? ' ' : c;
        return cells(flat, id);
    };
    // The first quarter may have ended before the card's counts were set: the wait is for a
    // quarter that closed with them.
    const std::vector<std::string> counted = {"1", "5", "2", "1", "3", "9", "11", "12", "13"};
    std::string closed;
    ASSERT_TRUE(test_wait_for([&] {
        closed = p.get(PWS + "/pw-pm-15[1]", INTERNAL);
        return row(closed, "1") == counted;
    }, 120000)) << closed;
    EXPECT_EQ(row(closed, "2"), (std::vector<std::string>{"2", "0", "0", "0", "0", "0", "0", "0", "0"})) << closed;
    // The record as the XML reports read it: big-endian words, PW 1's entry the first of
    // each array of 256.
    std::string quarter = record("pw-pm-15", 1);
    ASSERT_EQ(quarter.size(), 4000u);
    auto word = [](const std::string &r, size_t at) {
        return uint32_t(uint8_t(r[at])) << 24 | uint32_t(uint8_t(r[at + 1])) << 16 | uint32_t(uint8_t(r[at + 2])) << 8 |
               uint8_t(r[at + 3]);
    };
    EXPECT_EQ(word(quarter, 0), 9u);     // FER
    EXPECT_EQ(word(quarter, 1024), 5u);  // ES
    EXPECT_EQ(word(quarter, 2048), 2u);  // SES
    EXPECT_EQ(word(quarter, 3072), 1u);  // UAS
    EXPECT_EQ(word(quarter, 4), 0u);     // PW 2's FER
    // The day sums the quarters, its FER 0; each quarter came in two parts, none of them
    // after the host stopped waiting.
    std::vector<std::string> day = row(p.get(PWS + "/pw-pm-24", INTERNAL), "1");
    ASSERT_EQ(day.size(), 9u);
    // Days end on the unit's clock, every 864 s at this factor: one that ended meanwhile
    // holds what came before its end.
    std::vector<std::string> ended = row(p.get(PWS + "/pw-pm-24[1]", INTERNAL), "1");
    if (ended.size() == day.size())
        for (size_t i : {size_t(1), size_t(6)})
            day[i] = std::to_string(std::stoull(day[i]) + std::stoull(ended[i]));
    EXPECT_GE(std::stoul(day[1]), 5u);
    EXPECT_EQ(std::stoul(day[1]) % 5, 0u);
    EXPECT_EQ(std::stoull(day[6]) % 11, 0u);
    EXPECT_EQ(day[5], "0");
    EXPECT_EQ(unit.log().find("Unexpected PW-PM 15min Report message received"), std::string::npos);
    EXPECT_EQ(unit.log().find("Timer for PW-PM 15min Report message expired"), std::string::npos);

    // Without the final flag the host closes the quarter two ticks later.
    ASSERT_EQ(ctl("pm-final off"), "ok");
    EXPECT_TRUE(logged("Timer for PW-PM 15min Report message expired"));
    EXPECT_NE(command(PWS, "dump-user-data", nullptr, INTERNAL).find("waiting_for_pm                   : "),
              std::string::npos);
}

}  // namespace
