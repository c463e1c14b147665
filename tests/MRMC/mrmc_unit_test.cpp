// The radio script entity on a running unit with a script library written by sim-mrmc-lib,
// in the cases that need a unit of their own (a library or board of their own, what the start
// did, a start again): the selections it offers and their names, damaged library files and
// their alarms, the phase noise that picks the connected grade, the ACM PM, a selection put
// into force by the start, and a board whose FPGA did not load.
#include "mrmc_unit_fixture.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace mrmc_test;

// A unit of its own for each test: these start it on a library or a board of their own,
// check what the start did, or start it again.
struct MrmcUnit : ::testing::Test, MrmcDriver {
    using Run = MrmcDriver::Run;  // not the test's own Run()
};

// The library of the board: every selection a script offers, by value and by
// name, the range the largest script number gives, and what the filter keeps
// out.
TEST_F(MrmcUnit, OffersTheSelectionsOfItsLibrary)
{
    start({"number=1000"});
    EXPECT_EQ(get("mrmc-script"), "43Mbps-7MHz-16QAM-Grade-1");
    EXPECT_EQ(get("entity-state"), "ready");
    // Fixed operation takes ACM and regular scripts alike.
    restart_with({{"operation-mode", "acm-fixed-mode"}, {"mrmc-script", "5"}});
    EXPECT_EQ(get("mrmc-script"), "ACM_70Mbps-28MHz-128QAM-Grade-2");

    struct Case {
        const char *set;   // a value or a name
        const char *view;  // "-": the set is refused
    } cases[] = {
        {"5", "ACM_70Mbps-28MHz-128QAM-Grade-2"},
        {"6", "ACM_80Mbps-28MHz-256QAM-Grade-3"},
        {"4", "ACM_20Mbps-28MHz-8QAM-Grade-1"},
        {"2Mbps-1.7MHz-4QAM-Grade-1", "2Mbps-1.7MHz-4QAM-Grade-1"},
        {"13", "Asym-ACM-TX14MHz-40Mbps-RX7MHz-20Mbps-64QAM-Ver2.1.7-Grade-1"},
        {"2998", "43Mbps-7MHz-16QAM-Grade-1"},
        {"1", "43Mbps-7MHz-16QAM-Grade-1"},
        {"10", "-"},    // the XPIC script: no XPIC on this unit
        {"3001", "-"},  // above 3 x 1000
        {"0", "-"},
        {"Grade-9", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        bool accepted = set("mrmc-script", c.set);
        EXPECT_EQ(accepted, std::string(c.view) != "-");
        if (accepted) {
            EXPECT_EQ(get("mrmc-script"), c.view);
        }
    }
    // What the selection's script says of itself.
    ASSERT_TRUE(set("mrmc-script", "5"));
    EXPECT_EQ(get("occupied-bandwidth"), "28000");
    EXPECT_EQ(get("loaded-script-version"), "2.1.7");
    EXPECT_EQ(get("system-factor"), "256");
    EXPECT_NE(get("loaded-script-description").find("rfu grade          = rfu-grade-2"), std::string::npos);
    for (const char *alarm :
         {"modem-script-file-corrupt-alarm", "mrmc-file-corrupt-alarm", "fpga-file-not-found-alarm"})
        EXPECT_EQ(get(alarm), "cleared") << alarm;
}

// A damaged file raises its alarm with the file's name and loses only that
// script (the script put into force at start-up clears the alarm again); a
// damaged mrmc.tbl stops the entity and its alarm stays.
TEST_F(MrmcUnit, DamagedFilesLoseOnlyTheirScripts)
{
    struct Case {
        const char *item;
        const char *lost;      // the selection value the damaged script would have had
        const char *mrmc_tbl;  // written over the generated one, or none
    } cases[] = {
        {"header-size", "16", nullptr},
        {"number=1001", "3001", nullptr},
        {"profiles-17", "19", nullptr},
        {"missing-lut", "22", nullptr},
        {"number=3", nullptr,
         "0x1,1,0,1\n0x2,1,0,1\n0x3,1,0,1\n0x4,1,0,1\n0x5,1,0,1\n0x6,1,0,1\n"
         "0x7,1,0,1\n0x0,1000,0,1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        start({c.item}, {}, [&] {
            if (c.mrmc_tbl != nullptr)
                write_table("mrmc.tbl", c.mrmc_tbl);
        });
        if (c.mrmc_tbl == nullptr) {
            EXPECT_FALSE(set("mrmc-script", c.lost));
            // The other scripts are still offered.
            EXPECT_TRUE(set("mrmc-script", "7"));
            EXPECT_EQ(get("mrmc-script"), "2Mbps-1.7MHz-4QAM-Grade-1");
        } else {
            EXPECT_TRUE(alarm_shows("MRMC table file corrupted")) << current_alarms();
            EXPECT_NE(get("entity-state"), "ready");
        }
        ASSERT_EQ(unit.down(), 0);
    }
}

// The saved selection is tested while the instance initialises: a script of
// another modem type is refused with its reason and alarm; later tests of it
// raise nothing more.
TEST_F(MrmcUnit, SavedSelectionOfAnotherModemTypeIsReported)
{
    start({"modem-type=5:26"}, {}, [&] { write_table("mrmc.tbl", "0x0,1000,0,76\n"); });
    EXPECT_TRUE(alarm_shows("Modem script file corrupted mt_std_26.cfm")) << current_alarms();
    EXPECT_NE(unit.log().find("MRMC: modem script was filtered because modem type mismatch"), std::string::npos);
    EXPECT_FALSE(set("mrmc-script", "76"));
}

// The ACM PM of adaptive operation: each second's profile range is the framer's, bounded by
// the configured minimum and maximum; the record keeps the profiles' bitrates.
TEST_F(MrmcUnit, AcmPmKeepsTheProfileRangeOfEachSecond)
{
    start();
    // ACM, up to profile 7; framer register 21: profiles 3 (low nibble) to 9
    // (high nibble) this interval.
    restart_with({{"mrmc-script", "6"}, {"operation-mode", "acm-adaptive-mode"}});
    ASSERT_TRUE(set("max-adaptive-acm-rx-profile", "profile-7"));
    ASSERT_TRUE(set("min-adaptive-acm-rx-profile", "profile-2"));
    restart_with({}, [&] { test_set_fpga_reg(unit, "framer", 21, 0x93); });
    EXPECT_EQ(get("operation-mode"), "acm-adaptive-mode");
    EXPECT_FALSE(set("max-adaptive-acm-rx-profile", "profile-1"));  // below the minimum
    EXPECT_TRUE(test_wait_for([&] {
        return get("mrmc-pm-15min-interval").find("Min_PR:3, MAX_PR:7, MIN_BT:40000,MAX_BT:80000") == 0;
    })) << get("mrmc-pm-15min-interval");
    // The average is of the TX bitrate of each second: profile 0 (framer register 12) here.
    EXPECT_NE(get("mrmc-pm-15min-interval").find("AVG_BT:10000,"), std::string::npos);
}

// The ACM PM's allocated VCs are those the framer counted in the interval's seconds (framer
// registers 30 and 29, the second's fewest and most): the first second sets both ends, a
// closed quarter widens the day by its own, and a day that no quarter reached yet shows none.
TEST_F(MrmcUnit, AcmPmKeepsTheAllocatedVcsThatWentIn)
{
    start({}, {"QOMD_TIME_SCALE=0.1"}, [&] {
        test_set_fpga_reg(unit, "framer", 30, 12);
        test_set_fpga_reg(unit, "framer", 29, 20);
    });
    auto vcs = [&](const std::string &name) {
        std::string r = get(name);
        size_t at = r.find("MIN_ALLOC_VC:");
        return at == std::string::npos ? r : r.substr(at, r.find(", integrity") - at);
    };
    // The seconds left in the quarter, -1 when unknown.
    auto quarter_left = [&] {
        std::string info = command(MRMC, "info mrmc-pm-15min-interval");
        size_t at = info.find("time to interval end ");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 21);
    };
    // A day cleared in the middle of a quarter holds no count until that quarter closes: no
    // quarter may close from before the clear to after the day's read.
    std::string day;
    bool seen = false;
    for (int tries = 0; tries < 5 && !seen; tries++) {
        int before = quarter_left();
        RequestReply r;
        ASSERT_TRUE(p.client.call(FID_CMD_ExecCommand,
                                  {rq_int(0), rq_str("management/mng-services/pm-service/clear-entire-pm"),
                                   rq_str("clear-entire-pm")},
                                  &r));
        day = vcs("mrmc-pm-24hour-interval");
        int after = quarter_left();
        seen = before > 0 && after > 0 && after <= before;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(day, "MIN_ALLOC_VC:0,MAX_ALLOC_VC:0");
    // Quarters of 30 engine seconds from here.
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "30"));
    EXPECT_TRUE(test_wait_for([&] { return vcs("mrmc-pm-24hour-interval") == "MIN_ALLOC_VC:12,MAX_ALLOC_VC:20"; },
                              60000))
        << vcs("mrmc-pm-24hour-interval");
    test_set_fpga_reg(unit, "framer", 30, 8);
    test_set_fpga_reg(unit, "framer", 29, 16);
    EXPECT_TRUE(test_wait_for([&] { return vcs("mrmc-pm-15min-interval[1]") == "MIN_ALLOC_VC:8,MAX_ALLOC_VC:16"; },
                              60000))
        << vcs("mrmc-pm-15min-interval[1]");
    EXPECT_TRUE(test_wait_for([&] { return vcs("mrmc-pm-24hour-interval") == "MIN_ALLOC_VC:8,MAX_ALLOC_VC:20"; },
                              60000))
        << vcs("mrmc-pm-24hour-interval");
}

// The outdoor unit's phase noise picks the connected grade from rfu.tbl while
// it is connected; outside every range the script is reported incompatible with
// the chosen grade.
TEST_F(MrmcUnit, PhaseNoisePicksTheConnectedGrade)
{
    start({}, {"QOMD_TIME_SCALE=0.1"},
          [&] { write_table("rfu.tbl", "40,44\n45,49\n50,60\n"); });
    ASSERT_TRUE(p.becomes("/radio/rfu/rfu-type", "7300KX RFU", 60000));
    struct Case {
        const char *phase_noise;
        const char *grade;
        const char *alarm;
    } cases[] = {
        {"-45", "rfu-grade-2", "cleared"},
        {"42", "rfu-grade-1", "cleared"},
        {"-70", nullptr, "raised"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase_noise);
        ASSERT_TRUE(p.becomes("/radio/rfu/communication-status", "connected", 60000));
        unit.shell(std::string("cd /radio/rfu\nset phase-noise ") + c.phase_noise + "\n");
        if (c.grade != nullptr) {
            EXPECT_TRUE(p.becomes(MRMC + "connected-rfu-grade", c.grade));
        }
        EXPECT_TRUE(p.becomes(MRMC + "incompatible-script-alarm", c.alarm));
    }
    EXPECT_TRUE(alarm_shows("(chosen:rfu-grade-1)")) << current_alarms();
}

// A unit of a 1+1 pair in slot 1 of a shelf whose stored script is the XPIC script: XPIC is
// not for a 1+1 pair, so an operator's choice of it is refused, but the start takes the
// stored one as it stands.
TEST_F(MrmcUnit, AStoredXpicScriptIsTakenAtTheStartOfAProtectedUnit)
{
    unit.board(test_board({{"slotid", "24"}}));
    start();
    ASSERT_TRUE(p.set("/platform/mate-idu/protection-admin", "1+1-hsb"));
    EXPECT_FALSE(set("mrmc-script", "10"));
    EXPECT_NE(unit.log().find("MRMC: sMRMC_xpic_filter"), std::string::npos);
    const size_t mark = unit.log().size();
    restart_with({{"operation-mode", "acm-fixed-mode"}, {"mrmc-script", "10"}});
    EXPECT_EQ(get("mrmc-script"), "XPIC_ACM_40Mbps-28MHz-64QAM-Grade-1");
    // The start-up set took it (a refused one restores the default and says so). The
    // re-checks the start's own notifications bring (the outdoor unit's bandwidths) come once
    // the instance has left its init and do judge the configuration: they may be handled
    // before or after the engine reports itself started, so its log has no line to end a
    // window at.
    const std::string log = unit.log();
    EXPECT_EQ(log.find("start-up set of /radio/mrmc/mrmc-script failed", mark), std::string::npos) << log.substr(mark);
    EXPECT_EQ(p.get("/platform/mate-idu/protection-admin"), "1+1-hsb");
}

// A board whose main FPGA did not load: the entity reads no file and the unit serves on.
TEST_F(MrmcUnit, FpgaNotLoadedStopsOnlyTheEntity)
{
    unit.board(test_read_file(test_source_dir() + "/sim/board") + "main-fpga-image missing\n");
    start();
    EXPECT_TRUE(
        test_wait_for([&] { return unit.log().find("FPGA is not loaded, mrmc failed to init") != std::string::npos; }));
    EXPECT_NE(get("entity-state"), "ready");
    EXPECT_EQ(p.get("/platform/inventory/board-type"), "7");
}

// ---------------------------------------------------------------------------------------
// Putting a selection into force

// Fixed operation: framer register 10 carries the TX profile (the RX half eight
// profiles on for an asymmetric script), the modem switches to it and the FPGA
// runs fixed.
TEST_F(MrmcUnit, FixedOperationWritesTheProfileToTheFramer)
{
    start({"acm16:21", "asym16:22"});
    struct Case {
        const char *value;
        uint32_t reg10;
    } cases[] = {{"61", 0x33}, {"64", 0xB3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        restart_with({{"operation-mode", "acm-fixed-mode"}, {"current-tx-profile", "profile-3"}, {"mrmc-script", c.value}});
        EXPECT_EQ(test_fpga_reg(unit, "framer", 10), c.reg10);
        EXPECT_EQ(test_fpga_reg(unit, "framer", 9) & 0x80, 0x80u);
        chip_requests();
        ASSERT_TRUE(set("mrmc-script", c.value));
        EXPECT_EQ(of_opcode(chip_requests(), "77"), std::vector<std::string>{"0301 0"});
    }
    EXPECT_EQ(get("is-asymmetric-script"), "1");
    EXPECT_EQ(get("current-asymmetrical-script-mode"), "enable");
}

// A Corvane outdoor unit's FPGA is told the operation mode once the phase noise
// gives a grade the script accepts. The connection's configuration ends with the
// same command: the test waits for it, and then for a phase noise outside every grade,
// which sends nothing (its alarm also shows every earlier phase noise handled), so
// that the command that follows is the one of grade 2.
TEST_F(MrmcUnit, CorvaneFpgaFollowsTheOperationMode)
{
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.1"};
    start({}, env);
    struct Case {
        const char *mode;
        const char *command;  // write-fpga-command, id 469 at the outdoor unit
    } cases[] = {{"acm-fixed-mode", "4259852" /* 0x41000C */}, {"acm-adaptive-mode", "4259849" /* 0x410009 */}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string written = std::string("469 ") + c.command + " ";
        std::string sets;
        auto fpga_told = [&] {
            return test_wait_for([&] {
                sets += peer("rfu", "sets");
                return sets.find(written) != std::string::npos;
            });
        };
        restart_with({{"mrmc-script", "5"}, {"operation-mode", c.mode}}, {}, env);  // a grade-2 selection
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(p.becomes("/radio/rfu/communication-status", "connected", 60000));
        EXPECT_TRUE(fpga_told()) << "connected: " << sets;
        unit.shell("cd /radio/rfu\nset phase-noise -70\n");
        ASSERT_TRUE(p.becomes(MRMC + "incompatible-script-alarm", "raised"));
        sets.clear();
        peer("rfu", "sets");
        unit.shell("cd /radio/rfu\nset phase-noise -103\n");
        EXPECT_TRUE(fpga_told()) << "phase noise -103: " << sets;
        // The grade is set before the command goes out.
        EXPECT_EQ(get("connected-rfu-grade"), "rfu-grade-2");
        EXPECT_EQ(get("incompatible-script-alarm"), "cleared");
    }
}

// The outdoor unit's configuration after each of its resets ends with the FPGA
// command of the stored operation mode. The unit's own phase noise (-102) falls
// between the rfu.tbl ranges here, so it picks no grade and sends nothing itself.
TEST_F(MrmcUnit, CorvaneFpgaIsToldTheModeAfterEachReset)
{
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.1"};
    start({}, env, [&] { write_table("rfu.tbl", "95,99\n100,101\n103,110\n"); });
    struct Case {
        const char *selection;  // a grade-1 one
        const char *mode;
        const char *command;  // write-fpga-command, id 469 at the outdoor unit
    } cases[] = {{"1", "regular-mode", "4259852" /* 0x41000C */},
                 {"4", "acm-adaptive-mode", "4259849" /* 0x410009 */}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string written = std::string("469 ") + c.command + " ";
        auto fpga_told = [&](const char *when) {
            std::string sets;
            EXPECT_TRUE(test_wait_for([&] {
                sets += peer("rfu", "sets");
                return sets.find(written) != std::string::npos;
            })) << when << ": " << sets;
        };
        restart_with({{"mrmc-script", c.selection}, {"operation-mode", c.mode}}, {}, env);
        ASSERT_TRUE(p.becomes("/radio/rfu/communication-status", "connected", 60000));
        fpga_told("connected");
        ASSERT_EQ(peer("rfu", "reset"), "ok");
        fpga_told("after the outdoor unit's reset");
    }
}

// An ACM profile change comes as the FPGA's interrupt: a connected unit of the Tobrin
// family with adaptive power is told the constellation of the new profile (raised by the
// delta to the reference class's floor), and a profile below the degrade threshold for
// 5 s raises the alarm, unless the profile comes back in time.
TEST_F(MrmcUnit, AcmProfileInterruptTellsTheOutdoorUnitAndTimesTheDegrade)
{
    // At a quarter of real time: the 5 s of the alarm pass in 1.25 s, the three profiles
    // below are served in well under a tenth of that.
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.25"};
    unit.board(test_board({{"board-sub-type", "2"}}));
    start({"acm16:21"}, env);
    Run change = run("change-script-cmd ACM_80Mbps-28MHz-256QAM-Grade-1 acm-adaptive-mode profile-15 "
                     "enable-adaptive-power class-4 profile-0");
    ASSERT_TRUE(change.ok) << change.out;
    restart_with({}, {}, env);
    ASSERT_EQ(get("adaptive-tx-power-admin"), "enable-adaptive-power");
    for (auto [name, value] : {std::pair{"adaptive-pmax-delta-qam", "-1"},
                               {"en-alarm-on-acm-profile-degrade", "enable"},
                               {"acm-profile-degrade-threshold", "5"}})
        ASSERT_TRUE(set(name, value)) << name;
    ASSERT_EQ(peer("rfu", "model tobrin-sp"), "ok");
    auto profile = [&](int tx) {
        test_set_fpga_reg(unit, "framer", 12, uint32_t(tx));
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root, "event", "common", "1", "0x8"};
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
    };
    // Profile 6 runs 64 QAM: class-4's floor is 32, one step down from 64 gives 128
    // (code 4 at the unit, in a QAM group: opcode 4).
    // The unit of the new model connects again meanwhile: the change is repeated until the
    // unit hears it.
    auto out = [&] { return test_read_file(unit.path("/var/log/qomd.out")); };
    std::string gfm;
    EXPECT_TRUE(test_wait_for(
        [&] {
            profile(6);
            return test_wait_for([&] { return (gfm += peer("rfu", "gfm")).find("4 4\n") != std::string::npos; }, 2000);
        },
        60000))
        << gfm << "\ncommunication " << p.get("/radio/rfu/communication-status") << "\nqomd.log:\n" << unit.log()
        << "\nqomd.out:\n" << out();

    // 3 and 2 below the threshold, then 6 again within the 5 s: no alarm. Raises of one
    // status bit before the unit takes the event are one interrupt: each profile is raised
    // once the last one has been served and acknowledged (its event neither pending nor
    // delivered).
    auto served = [&] {
        std::string events = test_read_file(unit.path("/sim/fpga/fpga.events"));
        // Event 1's record: its pending status, then its flags (bit 1: delivered).
        return events.size() >= 16 && events.compare(8, 4, std::string(4, '\0')) == 0 && (events[15] & 2) == 0;
    };
    ASSERT_TRUE(test_wait_for(served));
    size_t mark = out().size();
    for (int tx : {3, 2, 6}) {
        profile(tx);
        ASSERT_TRUE(test_wait_for(served)) << tx << ": " << out().substr(mark);
    }
    std::string log = out().substr(mark);
    size_t n = 0;
    for (size_t at = 0; (at = log.find("bridge: Interrupt - ACM PROFILE", at)) != std::string::npos; at++)
        n++;
    ASSERT_EQ(n, 3u) << log;
    // Longer than the 5 s the alarm would have needed (8 s at this scale).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(get("acm-profile-below-defined-thr-alarm"), "cleared");
    // Profile 3 held: the alarm after 5 s.
    profile(3);
    EXPECT_TRUE(p.becomes(MRMC + "acm-profile-below-defined-thr-alarm", "raised", 30000));
}

// ---------------------------------------------------------------------------------------
// The commands

// A script change is checked whole, stored for the next start and demands the
// restart; the running script stays until then.
TEST_F(MrmcUnit, ScriptChangeIsStoredForTheNextStart)
{
    start();
    const std::string acm = "ACM_70Mbps-28MHz-128QAM-Grade-2";
    struct Case {
        std::string line;
        bool ok;
        const char *out;  // printed, or none
        uint32_t dm_errno;
    } cases[] = {
        {"change-script-cmd " + acm + " regular-mode", false, "Unknown or missing option\n", 0},
        {"change-script-cmd No-Such-Script acm-fixed-mode profile-2", false, "Unknown or missing script's name\n", 0},
        {"change-script-cmd " + acm + " regular-mode profile-2", false, nullptr, 0},  // an ACM script
        {"change-script-cmd " + acm + " acm-fixed-mode profile-x", false, "Wrong profile\n", 0},
        {"change-script-cmd " + acm + " acm-fixed-mode profile-9", false, "", 0},  // beyond the script's 8
        // The power reference class above the maximum profile's 64 QAM.
        {"change-script-cmd " + acm + " acm-adaptive-mode profile-4 enable-adaptive-power class-6a", false, nullptr,
         6000},
        {"change-script-cmd " + acm + " acm-adaptive-mode profile-4 enable-adaptive-power", false,
         "Unknown or missing option\n", 0},
        {"change-script-cmd " + acm + " acm-adaptive-mode profile-5 enable-adaptive-power class-5b profile-3", true,
         nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Run r = run(c.line);
        EXPECT_EQ(r.ok, c.ok) << r.out;
        if (c.out != nullptr) {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.dm_errno != 0) {
            EXPECT_EQ(r.dm_errno, c.dm_errno);
        }
        EXPECT_EQ(get("reset-required-mrmc"), c.ok ? "on" : "off");
    }
    // Nothing of it runs yet.
    EXPECT_EQ(get("mrmc-script"), "43Mbps-7MHz-16QAM-Grade-1");
    EXPECT_EQ(get("operation-mode"), "regular-mode");
    restart_with({});
    EXPECT_EQ(get("mrmc-script"), acm);
    EXPECT_EQ(get("operation-mode"), "acm-adaptive-mode");
    EXPECT_EQ(get("max-adaptive-acm-rx-profile"), "profile-5");
    EXPECT_EQ(get("min-adaptive-acm-rx-profile"), "profile-3");
    EXPECT_EQ(get("adaptive-tx-power-reference-class"), "class-5b");
    EXPECT_EQ(get("reset-required-mrmc"), "off");

    // The catalogue holds the configuration in force; its index names it, and
    // setting that index changes to the same configuration again.
    std::string index = get("mrmc-script-index");
    ASSERT_NE(index, "-");
    EXPECT_TRUE(set("mrmc-script-index", index));
    EXPECT_EQ(get("reset-required-mrmc"), "on");
    EXPECT_FALSE(set("mrmc-script-index", "4000"));
}

}  // namespace
