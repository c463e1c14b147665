// The line PM and the 32 ports of E1 units of the tests' own: Radio UAS with the radio
// disabled and with an allocation latch that cannot be read, the quarters adding up into
// the day across a restart, and a unit with the E1/T1 daughter board. Each test starts a
// TestUnit of its own.
#include "PDH/pdh_unit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

struct LinePmOwnUnit : OwnUnit, LinePmBase {
    LinePmOwnUnit() : OwnUnit("pdh-pm"), LinePmBase(own_unit, own_p) {}
};

// With the radio disabled an enabled port counts Radio UAS every second and a disabled one
// never. The port also counts one code violation each second it reads its counter: its own
// BBE is the clock to compare with, the same seconds as its Radio UAS (another port's
// quarter, closed by its own interval end, may hold a few seconds more or fewer on a loaded
// unit); quarters of 30 engine seconds.
TEST_F(LinePmOwnUnit, RadioUasWithTheRadioDisabled)
{
    up(1);
    ASSERT_TRUE(p.set("/radio/radio-if-interface", "disable"));
    restart(true);
    ASSERT_EQ(p.get("/radio/current-radio-admin"), "disable");
    ASSERT_TRUE(p.set(FACTOR, "30"));
    ASSERT_TRUE(p.set(port(1, "admin"), "enable"));
    violations(1, 1, "every");
    // The port's admin reaches its PM through its group's notification, which a loaded unit
    // may take seconds to deliver: once the current quarter counts Radio UAS, two more
    // quarters closed, the last closed one began with the port enabled all through.
    auto closed = [&](int n) {
        int k = 0;
        while (pm(n, "line-pm-15", k + 1).read)
            k++;
        return k;
    };
    ASSERT_TRUE(test_wait_for([&] { return pm(1, "line-pm-15", 0).radio_uas > 0; })) << p.get(port(1, "line-pm-15"));
    const int closed_1 = closed(1);
    EXPECT_TRUE(test_wait_for([&] { return closed(1) >= closed_1 + 2; })) << p.get(port(1, "line-pm-15"));
    Counts quarter = pm(1, "line-pm-15", 1);
    // A unit at a tenth of real time on a loaded machine may run fewer than the quarter's 30
    // second ticks: the BBE clock counts the same ticks, whatever their number.
    EXPECT_EQ(quarter.radio_uas, quarter.bbe);
    EXPECT_GT(quarter.radio_uas, 0u);
    for (int k : {0, 1})
        EXPECT_EQ(pm(2, "line-pm-15", k).radio_uas, 0u) << k;
    EXPECT_EQ(pm(2, "line-pm-24").radio_uas, 0u);
}

// On an earlier board the radio's dynamic-allocation latch says in which seconds it did not
// carry a port: 0, carried, counts no Radio UAS. A latch that cannot be read leaves the second
// unknown, which counts as not carried, and the log says so once, not every second; once the
// latch reads again its seconds are carried again. Port 1 counts one code violation each
// second: its BBE is the clock.
TEST_F(LinePmOwnUnit, AnUnreadableAllocationLatchCountsAsNotCarried)
{
    up(1, {{"board-type", "2"}});
    ASSERT_EQ(p.get("/radio/current-radio-admin"), "enable");
    ASSERT_TRUE(p.set(port(1, "admin"), "enable"));
    violations(1, 1, "every");
    // Seconds the clock counts in the current quarter (or after one that ended meanwhile).
    auto pass = [&](unsigned n) {
        unsigned start = pm(1).bbe;
        return test_wait_for([&] { unsigned now = pm(1).bbe; return now >= start + n || now < start; });
    };
    ASSERT_TRUE(pass(3));
    EXPECT_EQ(pm(1).radio_uas, 0u) << p.get(port(1, "line-pm-15"));

    const std::string failed = "E1T1 port 1: HW_API_E1T1_get_port_dynamic_allocation_latch(port, &latch) failed";
    sim_reg({"fail", "e1t1", "47", "read"});
    Counts c;
    EXPECT_TRUE(test_wait_for([&] { c = pm(1); return c.radio_uas >= 5; })) << p.get(port(1, "line-pm-15"));
    sim_reg({"fail", "e1t1", "47", "none"});
    EXPECT_TRUE(test_wait_for([&] { return log().find("the dynamic allocation latch reads again") != std::string::npos; }));
    std::string logged = log();
    size_t first = logged.find(failed);
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(failed, first + 1), std::string::npos) << logged;
    // Carried again: Radio UAS no longer grows (a quarter that ends starts it from 0).
    unsigned radio_uas = pm(1).radio_uas;
    ASSERT_TRUE(pass(5));
    EXPECT_LE(pm(1).radio_uas, radio_uas) << p.get(port(1, "line-pm-15"));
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
            // Every errored second is a background block but the severe ones (a loaded
            // unit's simulator may deliver a second's violations late, in one burst).
            if (sum == day) {
                Counts whole = pm(1, "line-pm-24");
                return whole.es == day + whole.ses;
            }
        }
        return false;
    })) << day << " " << p.get(port(1, "line-pm-24"));

    restart(false, scale);
    // The day goes on from what it held, or closed with it when it ended meanwhile.
    Counts now = pm(1, "line-pm-24"), closed = pm(1, "line-pm-24", 1);
    EXPECT_TRUE(now.bbe >= day || (closed.read && closed.bbe >= day)) << p.get(port(1, "line-pm-24")) << " after "
                                                                      << day;
}

// With the E1/T1 daughter board the unit has 32 ports: the board's line codes are there (E1's
// own), its ports count their own code violations, and its PDH LED follows its ports.
TEST_F(LinePmOwnUnit, DaughterBoardPortsAndLed)
{
    up(1, {{"daughter-board", "e1t1"}});
    EXPECT_EQ(p.get("/platform/max-physical-ports"), "32");
    EXPECT_EQ(p.get(port(32, "interface-type")), "e1");
    EXPECT_EQ(p.get(PG + "line-code-25-32"), "hdb3");
    EXPECT_EQ(get_code(PG + "line-code-17-24", OPERATOR), 0);
    // E1 lines take HDB3 only, and have no T1 cable length.
    EXPECT_EQ(p.set_code(PG + "line-code-9-16", "ami", OPERATOR), 3);
    EXPECT_EQ(p.set_code(PG + "line-code-25-32", "hdb3", OPERATOR), 0);
    EXPECT_EQ(get_code(port(20, "cable-length"), OPERATOR), 22);
    EXPECT_EQ(p.set_code(port(20, "cable-length"), "133ft-266ft(41m-81m)", OPERATOR), 22);

    ASSERT_TRUE(p.set(port(17, "admin"), "enable"));
    violations(17, 100);
    EXPECT_TRUE(p.becomes(port(17, "signal-degrade"), "raised"));
    // The errors reach BBE once the line is available: ten seconds after its loss of signal
    // ended, which a loaded unit may learn only after the errors came.
    EXPECT_TRUE(test_wait_for([&] { return pm(17).bbe == 100u; })) << p.get(port(17, "line-pm-15"));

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
