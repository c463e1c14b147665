// The line PM of E1 ports on one running unit (its suite's SetUpTestSuite starts it), fed by
// the board's code-violation counters: the 10-second rule, one errored second's BER and its
// alarms, and a LOS second.
#include "PDH/pdh_unit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

// Quarters of 60 engine seconds (6 s at the suite's time scale), so a case starts at the
// beginning of a quarter, counts inside it alone and finds its integrity valid (its 20-odd
// seconds fit with room for a loaded machine's slow commands; 30 did not always). Port 16
// counts one code violation every second: the suite's clock.
struct LinePmUnit : SharedUnit<LinePmUnit, LinePmBase> {
    static constexpr const char *TAG = "pdh-e1";
    void start()
    {
        up(1);
        ASSERT_TRUE(p.set(FACTOR, "15"));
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
            return begun && left >= 55 && c.integrity == 'V' && c.es + c.ses + c.uas + c.bbe + c.radio_uas == 0;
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
    // The errors of the cases before have left the window: "1e-8" from 20 engine seconds
    // after them, a better figure from 49 (a loaded machine may take that long to get here).
    EXPECT_TRUE(test_wait_for([&] {
        std::string ber = p.get(port(1, "port-curr-ber"));
        return ber.rfind("1e-", 0) == 0 && std::atoi(ber.c_str() + 3) >= 8;
    })) << p.get(port(1, "port-curr-ber"));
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

}  // namespace
