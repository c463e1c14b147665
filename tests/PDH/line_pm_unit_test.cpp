// The line PM of E1 ports on running units, fed by the board's code-violation counters: the
// 10-second rule, one errored second's BER and its alarms, a LOS second, Radio UAS with the
// radio disabled, the quarters adding up into the day across a restart, and the 32 ports of
// a unit with the E1/T1 daughter board.
#include "PDH/pdh_unit.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

const std::string FACTOR = "/management/mng-services/pm-service/debug-time-factor";

struct Counts {
    unsigned es = 0, ses = 0, uas = 0, bbe = 0, radio_uas = 0;
    char integrity = '?';
    bool read = false;
};

Counts parse(const std::string &text)
{
    Counts c;
    c.read = std::sscanf(text.c_str(), "ES:%u, SES:%u, UAS:%u, BBE:%u,Radio UAS:%u, integrity:%c", &c.es, &c.ses,
                         &c.uas, &c.bbe, &c.radio_uas, &c.integrity) == 6;
    return c;
}

struct LinePmBase : PdhBase {
    using PdhBase::PdhBase;
    Counts pm(int n, const char *name = "line-pm-15", int interval = 0)
    {
        return parse(p.get(port(n, name) + "[" + std::to_string(interval) + "]"));
    }
    // The board counts `count` code violations for the port's next `reads` seconds.
    void violations(int n, unsigned count, const std::string &reads = "1")
    {
        sim_reg({"e1t1-cv", std::to_string(n), std::to_string(count), reads});
    }
    bool counter_taken(int n) { return sim_reg({"e1t1-cv", std::to_string(n)}) == "0 0"; }
};

// Quarters of 30 engine seconds (3 s at the suite's time scale), so a case starts at the
// beginning of a quarter, counts inside it alone and finds its integrity valid. Port 16
// counts one code violation every second: the suite's clock.
struct LinePmUnit : SharedUnit<LinePmUnit, LinePmBase> {
    static constexpr const char *TAG = "pdh-e1";
    void start()
    {
        up(1);
        ASSERT_TRUE(p.set(FACTOR, "30"));
        ASSERT_TRUE(p.set(port(16, "admin"), "enable"));
        violations(16, 1, "every");
    }
    void TearDown() override
    {
        violations(1, 0);
        board_sets("fpga_xc", 152, 0, 0xFFFF);
        EXPECT_TRUE(p.set(port(1, "admin"), "disable"));
    }
    // Seconds left of the current quarter, as the engine counts them.
    int quarter_left(int n)
    {
        std::string info = unit.shell("cd " + PG + "e1t1-port[" + std::to_string(n) + "]\ninfo line-pm-15\n");
        size_t at = info.find("time to interval end ");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 21);
    }
    // Waits for a quarter that has just begun, with port n enabled and without errors.
    void fresh_quarter(int n)
    {
        ASSERT_TRUE(p.set(port(n, "admin"), "enable"));
        int before = quarter_left(n);
        ASSERT_TRUE(test_wait_for([&] {
            int left = quarter_left(n);
            bool begun = left > before;
            before = left;
            Counts c = pm(n);
            return begun && left >= 27 && c.integrity == 'V' && c.es + c.ses + c.uas + c.bbe + c.radio_uas == 0;
        })) << before << " " << p.get(port(n, "line-pm-15"));
    }
    // Waits until the suite's clock has counted n more seconds.
    bool seconds_pass(unsigned n)
    {
        unsigned start = pm(16).bbe;
        return test_wait_for([&] {
            unsigned now = pm(16).bbe;
            return now >= start + n || now < start;
        });
    }
};

// Ten seconds of 2048 code violations make port 1 unavailable from their first; ten clean
// seconds later it is available again, with the ten seconds kept as UAS.
TEST_F(LinePmUnit, TenSeveredSecondsAreUnavailable)
{
    fresh_quarter(1);
    violations(1, 2048, "10");
    EXPECT_TRUE(test_wait_for([&] { return pm(1).uas > 10; })) << p.get(port(1, "line-pm-15"));
    EXPECT_TRUE(p.becomes(port(1, "line-pm-15"), "ES:0, SES:0, UAS:10, BBE:0,Radio UAS:0, integrity:V"))
        << p.get(port(1, "line-pm-15"));
    EXPECT_TRUE(counter_taken(1));
}

// Nine such seconds stay nine errored and severely errored seconds once clean ones follow.
TEST_F(LinePmUnit, NineSeveredSecondsStayCounted)
{
    fresh_quarter(1);
    violations(1, 2048, "9");
    EXPECT_TRUE(p.becomes(port(1, "line-pm-15"), "ES:9, SES:9, UAS:0, BBE:0,Radio UAS:0, integrity:V"));
    ASSERT_TRUE(counter_taken(1));
    ASSERT_TRUE(seconds_pass(12));
    EXPECT_EQ(p.get(port(1, "line-pm-15")), "ES:9, SES:9, UAS:0, BBE:0,Radio UAS:0, integrity:V");
}

// One second of 100 violations: "1e-6" for the 20 seconds it stays in the window, with
// signal degrade and no excessive BER; then the clean window's "1e-8".
TEST_F(LinePmUnit, OneErroredSecondDegradesTheSignalForTheWindow)
{
    fresh_quarter(1);
    EXPECT_TRUE(p.becomes(port(1, "port-curr-ber"), "1e-8")) << p.get(port(1, "port-curr-ber"));
    violations(1, 100);
    EXPECT_TRUE(p.becomes(port(1, "port-curr-ber"), "1e-6"));
    EXPECT_TRUE(p.becomes(port(1, "signal-degrade"), "raised"));
    EXPECT_EQ(p.get(port(1, "excessive-ber")), "cleared");
    EXPECT_TRUE(p.becomes(port(1, "port-curr-ber"), "1e-8"));
    EXPECT_TRUE(p.becomes(port(1, "signal-degrade"), "cleared"));
    Counts c = pm(1);
    EXPECT_EQ(c.es, 1u);
    EXPECT_EQ(c.bbe, 100u);
}

// A loss of signal without code violations: its seconds are severely errored and read
// "1e-3", and neither BER alarm is raised.
TEST_F(LinePmUnit, LossOfSignalSecondsReadTheWorstBerWithoutAlarm)
{
    fresh_quarter(1);
    board_sets("fpga_xc", 152, 0x0001, 0x0001);
    EXPECT_TRUE(p.becomes(port(1, "loss-of-signal"), "raised"));
    EXPECT_TRUE(p.becomes(port(1, "port-curr-ber"), "1e-3"));
    ASSERT_TRUE(seconds_pass(2));
    EXPECT_EQ(p.get(port(1, "excessive-ber")), "cleared");
    EXPECT_EQ(p.get(port(1, "signal-degrade")), "cleared");
    // Each LOS second is severely errored (and errored through it); ten of them would have
    // made the port unavailable.
    Counts c = pm(1);
    EXPECT_GT(c.ses + c.uas, 0u);
    EXPECT_EQ(c.es, c.ses);
    EXPECT_EQ(c.bbe, 0u);
}

struct LinePmOwnUnit : OwnUnit, LinePmBase {
    LinePmOwnUnit() : OwnUnit("pdh-pm"), LinePmBase(own_unit, own_p) {}
};

// With the radio disabled an enabled port counts Radio UAS every second and a disabled one
// never. Port 3 counts one code violation each second as the clock to compare with; quarters
// of 30 engine seconds.
TEST_F(LinePmOwnUnit, RadioUasWithTheRadioDisabled)
{
    up(1);
    ASSERT_TRUE(p.set("/radio/radio-if-interface", "disable"));
    restart(true);
    ASSERT_EQ(p.get("/radio/current-radio-admin"), "disable");
    ASSERT_TRUE(p.set(FACTOR, "30"));
    ASSERT_TRUE(p.set(port(1, "admin"), "enable"));
    ASSERT_TRUE(p.set(port(3, "admin"), "enable"));
    violations(3, 1, "every");
    // Two more quarters closed on both ports: the last closed one began after the settings.
    auto closed = [&](int n) {
        int k = 0;
        while (pm(n, "line-pm-15", k + 1).read)
            k++;
        return k;
    };
    const int closed_1 = closed(1), closed_3 = closed(3);
    EXPECT_TRUE(test_wait_for([&] { return closed(1) >= closed_1 + 2 && closed(3) >= closed_3 + 2; }))
        << p.get(port(1, "line-pm-15"));
    Counts quarter = pm(1, "line-pm-15", 1), clock = pm(3, "line-pm-15", 1);
    EXPECT_GE(quarter.radio_uas + 2, clock.bbe);
    EXPECT_LE(quarter.radio_uas, clock.bbe + 2);
    EXPECT_GT(quarter.radio_uas, 20u);
    for (int k : {0, 1})
        EXPECT_EQ(pm(2, "line-pm-15", k).radio_uas, 0u) << k;
    EXPECT_EQ(pm(2, "line-pm-24").radio_uas, 0u);
}

// The closed quarters add up into the day, which a restart keeps (port 1 counts a code
// violation each second).
TEST_F(LinePmOwnUnit, QuartersAddUpIntoTheDayAcrossARestart)
{
    const char *scale = "0.01";
    up(1, {}, scale);
    ASSERT_TRUE(p.set(port(1, "admin"), "enable"));
    violations(1, 1, "every");
    EXPECT_TRUE(test_wait_for([&] { return pm(1, "line-pm-15", 1).read; })) << p.get(port(1, "line-pm-15"));
    // The day holds the quarters closed since it began (read until a prefix of them adds up
    // to it, so a quarter closing between the reads is waited out).
    unsigned day = 0;
    EXPECT_TRUE(test_wait_for([&] {
        day = pm(1, "line-pm-24").bbe;
        unsigned sum = 0;
        for (int k = 1; day > 0 && pm(1, "line-pm-15", k).read; k++) {
            sum += pm(1, "line-pm-15", k).bbe;
            if (sum == day)
                return pm(1, "line-pm-24").es == day;
        }
        return false;
    })) << day << " " << p.get(port(1, "line-pm-24"));

    restart(false, scale);
    // The day goes on from what it held, or closed with it when it ended meanwhile.
    Counts now = pm(1, "line-pm-24"), closed = pm(1, "line-pm-24", 1);
    EXPECT_TRUE(now.bbe >= day || (closed.read && closed.bbe >= day)) << p.get(port(1, "line-pm-24")) << " after "
                                                                      << day;
}

// With the E1/T1 daughter board the unit has 32 ports: the board's line codes are there, its
// ports count their own code violations, and its PDH LED follows its ports.
TEST_F(LinePmOwnUnit, DaughterBoardPortsAndLed)
{
    up(1, {{"daughter-board", "e1t1"}});
    EXPECT_EQ(p.get("/platform/max-physical-ports"), "32");
    EXPECT_EQ(p.get(port(32, "interface-type")), "e1");
    EXPECT_EQ(p.get(PG + "line-code-25-32"), "hdb3");
    EXPECT_EQ(get_code(PG + "line-code-17-24", OPERATOR), 0);

    ASSERT_TRUE(p.set(port(17, "admin"), "enable"));
    violations(17, 100);
    EXPECT_TRUE(p.becomes(port(17, "signal-degrade"), "raised"));
    EXPECT_EQ(pm(17).bbe, 100u);

    // The daughter board's ports disabled and without signal: its LED off (bits 1..0 of
    // register 55 both clear); one enabled again shows its loss of signal.
    ASSERT_TRUE(p.set(port(17, "admin"), "disable"));
    board_sets("fpga_db", 41, 0xFFFF, 0xFFFF);
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga_db", 55) & 3) == 0; })) << reg("fpga_db", 55);
    EXPECT_EQ(p.get(PG + "pdh-led[2]"), "gray");
    ASSERT_TRUE(p.set(port(20, "admin"), "enable"));
    EXPECT_TRUE(p.becomes(port(20, "loss-of-signal"), "raised"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga_db", 55) & 3) == 1; })) << reg("fpga_db", 55);  // red
    EXPECT_NE(p.get(PG + "pdh-led[1]"), "gray") << "the main board's ports have a signal";
}

}  // namespace
