// A stand-alone unit watching its own trails as the board's cross-connect reports them: the
// selector of a protected trail (first path seen, a switch, both paths in standby, a bad
// reason), trail PM and the signal alarms from the path counters, the protected-abr revertive
// timer, its freeze-RDI pulse and its end with the row's trail, the trail id received against
// the configured one, the free interface masks, and the operators' SNCP and trail PM commands.
#include "Trails/trails_unit.h"
#include "support/default_trails.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace trails_unit;

struct LocalBase : TrailsOn<UnitFixture> {
    using TrailsOn::TrailsOn;
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_drop_default_trails(unit.root));
    }
    // The board reports a path: its LUT line's status view, or its PM word.
    void status(int ts, const char *value) { sim_reg({"lut", "1", std::to_string(ts), "status", value}); }
    void pm(int ts, const char *word) { sim_reg({"path-pm", "1", std::to_string(ts), word}); }
    void TearDown() override { shell("del-all-trails\n"); }
};

struct TrailsLocal : SharedUnit<TrailsLocal, LocalBase> {
    static constexpr const char *TAG = "trails-local";
};

// Source line 1 with the primary path over radio VC 1 and the secondary over VC 2.
const char *const P1 = "p1 d high operational protected 0 line 1 0 radio 1 0 radio 2";

TEST_F(TrailsLocal, SignalFailureFeedsPmAlarmsAndStatus)
{
    int row = add(P1);
    int ts0 = slot(row, 0), ts1 = slot(row, 1);
    status(ts0, "0x200");
    status(ts1, "0");
    // With no id set on the board the far end sends the one configured: no mismatch.
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), ""));
    EXPECT_TRUE(becomes(col("local-trail.protected-active-trail", row), "primary"));
    // The first path seen is never a switch.
    EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "0");
    std::string sf = T + "local-trail-signal-failure[" + std::to_string(ts0 + 1) + "]";
    pm(ts0, "0x8000");
    EXPECT_TRUE(becomes(sf, "raised"));
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), "signal-failure"));
    const std::string ep1 = T + "trail-pm-group/trail-pm[" + std::to_string(row) + "]/trail-endpoint1-pm-15";
    // Unavailable from the fourth severe tick on, counted back to the first.
    EXPECT_TRUE(test_wait_for([&] { return get(ep1).find("UAS:0,") == std::string::npos; }, WAIT_MS)) << get(ep1);
    EXPECT_EQ(get(ep1).rfind("ES:0, SES:0, UAS:", 0), 0u) << get(ep1);
    // The interval the trail was programmed in is not whole: the current one, or the one
    // before when a quarter (90 s at the suite's scale) ended meanwhile.
    EXPECT_TRUE(get(ep1).find("Availability:X") != std::string::npos ||
                get(ep1 + "[1]").find("Availability:X") != std::string::npos)
        << get(ep1) << "\n" << get(ep1 + "[1]");
    std::string out = shell("show-trail-pms-by-id p1\n");
    for (const char *text : {" ProtectedTrailSource(0/l/ 1)\n", "Trail-primary-15min-pm[0]: \n", "Integrity(X)\n",
                             "Trail-secondary-24hour-pm[0]: \n"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_NE(out.find("PrimaryTS(" + std::to_string(ts0) + ") SecondaryTS(" + std::to_string(ts1) + ")\n"),
              std::string::npos)
        << out;
    // The word clean again: the alarm clears and the seconds leave UAS once it is over.
    pm(ts0, "0");
    EXPECT_TRUE(becomes(sf, "cleared"));
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), ""));
    // An SF hides a trail id mismatch too: exactly signal-failure.
    pm(ts0, "0x8000");
    sim_reg({"trail-id", "rx", "1", std::to_string(ts0), "other"});
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), "signal-failure"));
    pm(ts0, "0");
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), "id-mismatch"));
    sim_reg({"trail-id", "rx", "1", std::to_string(ts0), "p1"});
    EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), ""));
}

TEST_F(TrailsLocal, TheSelectorsPathSwitchesAndItsFaults)
{
    // The primary active from the start (the trail gets the first two free time slots): no
    // switch.
    status(0, "0x200");
    status(1, "0");
    int row = add(P1);
    ASSERT_EQ(slot(row, 0), 0);
    ASSERT_EQ(slot(row, 1), 1);
    auto switches = [&](int ep) { return pm_count(row, ep, "NumOfSwitches"); };
    // A pass or more has counted the primary's active seconds.
    int start = pm_count(row, 1, "ActivePathCount");
    EXPECT_TRUE(test_wait_for([&] { return pm_count(row, 1, "ActivePathCount") > start; }, WAIT_MS));
    EXPECT_EQ(get(col("local-trail.protected-active-trail", row)), "primary");
    EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "0");
    int before[2] = {switches(1), switches(2)};
    // The secondary after a signal failure: one switch, with the board's reason.
    status(0, "0");
    status(1, "0x600");
    EXPECT_TRUE(becomes(col("local-trail.protected-active-trail", row), "secondary"));
    EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "1");
    EXPECT_EQ(get(col("local-trail.protected-switch-reason", row)), "signal-failure-switch");
    EXPECT_TRUE(becomes(col("trail.protected-active-trail", row), "secondary"));
    // The end points' PM counts the switch after the rows above are written.
    EXPECT_TRUE(test_wait_for([&] { return switches(1) == before[0] + 1 && switches(2) == before[1] + 1; }, WAIT_MS))
        << switches(1) << " " << switches(2);
    // Both in standby: reported every pass, nothing changes.
    status(1, "0");
    EXPECT_TRUE(test_wait_for(
        [&] { return log().find("Both ends of the SNCP trail are in standby state.") != std::string::npos; }, WAIT_MS));
    EXPECT_EQ(get(col("local-trail.protected-active-trail", row)), "secondary");
    // A reason the board never gives.
    status(0, "0xE600");
    EXPECT_TRUE(test_wait_for([&] { return log().find("bad switch reason") != std::string::npos; }, WAIT_MS));
    EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "1");
    // The operator's reset.
    status(0, "0");
    status(1, "0x200");
    int rc = -1;
    shell("protected-trail-switch-reset-by-id p1\n", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "0");
    EXPECT_EQ(get(col("trail.protected-num-of-switches", row)), "0");
    EXPECT_EQ(get(col("local-trail.protected-active-trail", row)), "secondary");
}

TEST_F(TrailsLocal, RevertiveTimerPulsesFreezeRdiAfterTheTimeout)
{
    ASSERT_EQ(set(T + "trail-revertive-switch-timeout", "6"), 0);
    int row = add("a1 d high operational protected-abr 0 line 2 0 radio 3 0 radio 4");
    int ts0 = slot(row, 0);
    status(ts0, "0x200");
    auto timer = [&] { return this->timer(row); };
    pm(ts0, "0x8000");
    EXPECT_TRUE(test_wait_for([&] { return timer() == "3"; }, WAIT_MS)) << timer();
    // The RDI of the abr trail's primary end raises its own alarm.
    pm(ts0, "0xC000");
    EXPECT_TRUE(becomes(T + "local-trail-rdi-detected[" + std::to_string(ts0 + 1) + "]", "raised"));
    lut_writes();
    pm(ts0, "0");
    EXPECT_TRUE(test_wait_for([&] { return timer() == "-1"; }, WAIT_MS)) << timer();
    // Freeze on, then off, on every time slot of the row (the line toward the backplane).
    std::vector<LutWrite> writes = lut_writes();
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(freeze_pulsed(writes_of(writes, 0, slot(row, i)))) << i << "\n" << lut_text(writes);
}

// A row's timer ends with its local trail, however the row is cleared: the next protected-abr
// trail on the row starts idle instead of counting down what the last one left.
TEST_F(TrailsLocal, ARowsRevertiveTimerEndsWithItsLocalTrail)
{
    ASSERT_EQ(set(T + "trail-revertive-switch-timeout", "1800"), 0);
    const char *const abr = "high operational protected-abr 0 line 2 0 radio 3 0 radio 4";
    for (const char *clear : {"del-trail-by-id a1", "del-all-local-trails"}) {
        int row = add(std::string("a1 d ") + abr);
        int ts0 = slot(row, 0);
        status(ts0, "0x200");
        pm(ts0, "0x8000");
        EXPECT_TRUE(test_wait_for([&] { return timer(row) == "1797"; }, WAIT_MS)) << clear << ": " << timer(row);
        // Clean again: the timer counts down from there.
        pm(ts0, "0");
        EXPECT_TRUE(test_wait_for([&] { return std::atoi(timer(row).c_str()) < 1797; }, WAIT_MS)) << timer(row);
        int rc = -1;
        std::string out = shell(std::string(clear) + "\n", &rc);
        ASSERT_EQ(rc, 0) << clear << "\n" << out;
        shell("del-all-trails\n");
        ASSERT_EQ(add(std::string("a2 d ") + abr), row) << clear;
        EXPECT_EQ(timer(row), "-1") << clear;
        // Passes over the new row (each counts its primary's active seconds) leave it idle.
        int seen = pm_count(row, 1, "ActivePathCount");
        EXPECT_TRUE(test_wait_for([&] { return pm_count(row, 1, "ActivePathCount") > seen + 3; }, WAIT_MS)) << clear;
        EXPECT_EQ(timer(row), "-1") << clear;
        shell("del-all-trails\n");
    }
}

TEST_F(TrailsLocal, FreeInterfacesAndTheTrailIdReceived)
{
    int row = add("t2 d high operational unprotected 0 line 2 0 radio 3");
    int reserved = add("r5 d high reserved unprotected 0 line 5 0 radio 5");
    int ts = slot(row, 0);
    // Port 2 takes no new trail and no clock, but may still be a sync source; a reserved
    // trail takes its interfaces too.
    EXPECT_TRUE(test_wait_for([&] { return get("/interfaces/available-tdm-interfaces").find("\nNo\n3\n4\nNo\n") != std::string::npos; }, WAIT_MS))
        << get("/interfaces/available-tdm-interfaces");
    EXPECT_EQ(get("/interfaces/available-tdm-interfaces").rfind("1\nNo\n", 0), 0u);
    EXPECT_EQ(get("/interfaces/available-sync-src-tdm-interfaces").rfind("1\n2\n", 0), 0u);
    EXPECT_EQ(get("/interfaces/available-sync-clk-tdm-interfaces").rfind("1\nNo\n", 0), 0u);
    EXPECT_EQ(get("/interfaces/sync-trail-tdm-interfaces").rfind("No\n2\n", 0), 0u);
    EXPECT_EQ(get(T + "radio-vcs-used-by-trails"), "2");
    // A stand-alone unit keeps no count for a main unit.
    EXPECT_EQ(get(T + "local-trail-db-crc"), "0");
    // The id configured received; a shorter one is a mismatch.
    sim_reg({"trail-id", "rx", "1", std::to_string(ts), "t2"});
    EXPECT_TRUE(becomes(col("local-trail.services-status", row), ""));
    sim_reg({"trail-id", "rx", "1", std::to_string(ts), "t"});
    EXPECT_TRUE(becomes(col("local-trail.services-status", row), "id-mismatch"));
    EXPECT_TRUE(becomes(col("trail.services-status", row), "id-mismatch"));
    sim_reg({"trail-id", "rx", "1", std::to_string(ts), "t2"});
    EXPECT_TRUE(becomes(col("local-trail.services-status", row), ""));
    // The reserved row gets no PM and keeps its status.
    EXPECT_EQ(get(col("local-trail.services-status", reserved)), "");
}

TEST_F(TrailsLocal, ForceActiveCommands)
{
    int row = add(P1);
    add("u1 d high operational unprotected 0 line 3 0 radio 5");
    add("r1 d high reserved protected 0 line 4 0 radio 6 0 radio 7");
    int ts1 = slot(row, 1);
    int rc = -1;
    std::string out = shell("protected-trail-force-active-by-id p1 secondary\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(get(col("local-trail.protected-force-active", row)), "secondary");
    EXPECT_EQ(get(col("trail.protected-force-active", row)), "secondary");
    EXPECT_EQ(get(T + "trail-protected-forced-active[" + std::to_string(row) + "]"), "raised");
    EXPECT_EQ(sim_reg({"lut", "1", std::to_string(ts1)}).find("0x98"), 0u) << sim_reg({"lut", "1", std::to_string(ts1)});
    struct {
        const char *line, *says;
    } refused[] = {
        {"protected-trail-force-active-by-id u1 secondary", "The trail is not protected \n"},
        {"protected-trail-force-active-by-id r1 secondary", "The trail is not operational \n"},
        {"protected-trail-force-active-by-id p1 abcdefghijklmnopqrstuvwxy",
         "Value length(25) is to long. Max length is(20) \n"},
        {"protected-trail-force-active-by-id p1 sideways", "Value (sideways) is not valid. Values are none/primary/secondary \n"},
        {"protected-trail-force-active-by-id nosuch none", "Trailid id(nosuch) not found. \n"},
        {"protected-trail-force-active abcdefghijklmnopqrstuvwxy", "Value length(25) is to long. Max length is(20) \n"},
        {"protected-trail-force-active", "Wrong number of arguments(1). \nSyntex: protected-trail-force-active"},
        {"protected-trail-switch-reset-by-id u1", "The trail is not protected \n"},
    };
    for (const auto &r : refused) {
        out = shell(std::string(r.line) + "\n", &rc);
        EXPECT_NE(rc, 0) << r.line;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.line << "\n" << out;
    }
    out = shell("protected-trail-force-active none\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(get(col("local-trail.protected-force-active", row)), "none");
    EXPECT_EQ(get(T + "trail-protected-forced-active[" + std::to_string(row) + "]"), "cleared");
    EXPECT_EQ(shell("protected-trail-switch-reset\n", &rc).find("rror"), std::string::npos);
    EXPECT_EQ(rc, 0);
}

TEST_F(TrailsLocal, TrailPmShows)
{
    add("l1 d high operational unprotected 0 line 6 0 radio 8");
    int rc = -1;
    struct {
        const char *line, *says;
        bool ok;
    } cases[] = {
        {"show-all-trail-pms 97 0", "The 15 minute interval (97) is to large. Range [0...96]\n", false},
        {"show-all-trail-pms 0 31", "The 24 hour interval (31) is to large. Range [0...30]\n", false},
        {"show-all-trail-pms 0 -1", "The 24 hour interval (-1) is to large. Range [0...30]\n", false},
        {"show-all-trail-pms 1", "Wrong number of arguments(2). Possible formats: \n", true},
        {"show-trail-pms-by-id nosuch", "Trail id nosuch is not present in the database. \n", false},
        {"show-trail-pms-by-id l1 0 4", "Trail-source-24hour-pm[4]: No PM for Interval\n", true},
        {"show-trail-pms-by-id l1 0 4", "Trail-source-15min-pm[0]: \nES(", true},
        {"show-all-trail-pms", "TrailId(l1) TrailIndex(", true},
    };
    for (const auto &c : cases) {
        std::string out = shell(std::string(c.line) + "\n", &rc);
        EXPECT_EQ(rc == 0, c.ok) << c.line;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.line << "\n" << out;
    }
    // A line-to-radio trail has counters at its source alone.
    std::string out = shell("show-trail-pms-by-id l1\n");
    EXPECT_EQ(out.find("Trail-destination"), std::string::npos) << out;
}

}  // namespace
