// The radio script entity on a running unit with a script library written by sim-mrmc-lib:
// the selections it offers and their names, damaged library files and their alarms, the
// filter against the board and the outdoor unit, the phase noise that picks the connected
// grade, the ACM PM, and a board whose FPGA did not load.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string MRMC = "/radio/mrmc/";

struct MrmcUnit : ::testing::Test {
    TestUnit unit{"mrmc"};
    UnitParams p;

    // Writes the library with these items (a fresh one), lets the test change it,
    // and starts the unit with the start-up soak of its alarms ended.
    void start(const std::vector<std::string> &items = {}, const std::vector<std::string> &env = {},
               const std::function<void()> &change = {})
    {
        test_remove_tree(unit.path("/usr/local/lib/mrmc"));
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-mrmc-lib", unit.root};
        argv.insert(argv.end(), items.begin(), items.end());
        std::string out;
        ASSERT_EQ(test_run(argv, &out), 0) << out;
        if (change)
            change();
        ASSERT_EQ(unit.up(env), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    std::string get(const std::string &name) { return p.get(MRMC + name); }
    bool set(const std::string &name, const std::string &value) { return p.set(MRMC + name, value); }
    void write_table(const char *name, const std::string &text)
    {
        test_write_file(unit.path("/usr/local/lib/mrmc/config/") + name, text);
    }
    // The alarms the unit reports now, as "show" of the current alarms prints
    // them.
    std::string current_alarms()
    {
        return unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
    }
    bool alarm_shows(const std::string &text)
    {
        return test_wait_for([&] { return current_alarms().find(text) != std::string::npos; });
    }
};

// The library of the board: every selection a script offers, by value and by
// name, the range the largest script number gives, and what the filter keeps
// out.
TEST_F(MrmcUnit, OffersTheSelectionsOfItsLibrary)
{
    start({"number=1000"});
    EXPECT_EQ(get("mrmc-script"), "43Mbps-7MHz-16QAM-Grade-1");
    EXPECT_EQ(get("entity-state"), "ready");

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
// script; a damaged mrmc.tbl stops the entity.
TEST_F(MrmcUnit, DamagedFilesRaiseTheirAlarms)
{
    struct Case {
        const char *item;
        const char *alarm;     // the text of the current alarm
        const char *mrmc_tbl;  // written over the generated one, or none
    } cases[] = {
        {"header-size", "Modem script file corrupted hdr_std_6.cfm", nullptr},
        {"number=1001", "Modem script file corrupted num1001_std_1001.cfm", nullptr},
        {"profiles-17", "Modem script file corrupted p17_std_7.cfm", nullptr},
        {"missing-lut", "FPGA look-up table file not found nolut", nullptr},
        {"duplicate", "Modem script file corrupted ", nullptr},
        {"number=3", "MRMC table file corrupted",
         "0x1,1,0,1\n0x2,1,0,1\n0x3,1,0,1\n0x4,1,0,1\n0x5,1,0,1\n0x6,1,0,1\n"
         "0x7,1,0,1\n0x0,1000,0,1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        start({c.item}, {}, [&] {
            if (c.mrmc_tbl != nullptr)
                write_table("mrmc.tbl", c.mrmc_tbl);
        });
        EXPECT_TRUE(alarm_shows(c.alarm)) << current_alarms();
        if (c.mrmc_tbl == nullptr) {
            // The other scripts are still offered.
            EXPECT_TRUE(set("mrmc-script", "5"));
            EXPECT_EQ(get("mrmc-script"), "ACM_70Mbps-28MHz-128QAM-Grade-2");
        } else {
            EXPECT_NE(get("entity-state"), "ready");
        }
        if (std::string(c.item) == "duplicate") {
            std::string alarms = current_alarms();
            EXPECT_TRUE(alarms.find("acm28_std_2.cfm") != std::string::npos ||
                        alarms.find("dup28_std_2.cfm") != std::string::npos)
                << alarms;
        }
        ASSERT_EQ(unit.down(), 0);
    }
}

// The filter: the connected grade, the Q-Family capacity, the outdoor unit's
// bandwidth range (0 to 5600 x 10 kHz here) and both bandwidths of an
// asymmetric script.
TEST_F(MrmcUnit, FiltersByGradeCapacityAndBandwidth)
{
    start({"capacity=100000:20", "capacity=100001:21", "bandwidth=56000:22", "bandwidth=56100:23", "asym-rx=60000:24",
           "asym-rx=7000:25"});
    struct Case {
        const char *connected;
        int value;
        bool accepted;
    } cases[] = {
        {"rfu-grade-unknown", 6, true},   {"rfu-grade-2", 6, false},  // grade 3
        {"rfu-grade-2", 5, true},         {"rfu-grade-2", 4, true},
        {"rfu-grade-1", 5, false},        {"rfu-grade-unknown", 58, true},  // 100000 kbit/s on a Q-Family board
        {"rfu-grade-unknown", 61, false},                                   // 100001 kbit/s
        {"rfu-grade-unknown", 64, true},                                    // 56000 kHz, the outdoor unit's maximum
        {"rfu-grade-unknown", 67, false},                                   // 56100 kHz
        {"rfu-grade-unknown", 70, false},                                   // RX 60000 kHz
        {"rfu-grade-unknown", 73, true},                                    // RX 7000 kHz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(set("connected-rfu-grade", c.connected));
        EXPECT_EQ(set("mrmc-script", std::to_string(c.value)), c.accepted);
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
    ASSERT_TRUE(set("mrmc-script", "6"));  // ACM, up to profile 7
    ASSERT_TRUE(set("operation-mode", "acm-adaptive-mode"));
    ASSERT_TRUE(set("max-adaptive-acm-rx-profile", "profile-7"));
    ASSERT_TRUE(set("min-adaptive-acm-rx-profile", "profile-2"));
    EXPECT_FALSE(set("max-adaptive-acm-rx-profile", "profile-1"));  // below the minimum
    ASSERT_EQ(unit.down(), 0);
    // Framer register 21: profiles 3 (low nibble) to 9 (high nibble) this interval.
    std::string out;
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", unit.root, "set", "framer", "21", "0x93"}, &out), 0) << out;
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(get("operation-mode"), "acm-adaptive-mode");
    EXPECT_TRUE(test_wait_for([&] {
        return get("mrmc-pm-15min-interval").find("Min_PR:3, MAX_PR:7, MIN_BT:40000,MAX_BT:80000") == 0;
    })) << get("mrmc-pm-15min-interval");
    // The average is of the TX bitrate of each second: profile 0 (framer register 12) here.
    EXPECT_NE(get("mrmc-pm-15min-interval").find("AVG_BT:10000,"), std::string::npos);
}

// The outdoor unit's phase noise picks the connected grade from rfu.tbl while
// it is connected; outside every range the script is reported incompatible with
// the chosen grade.
TEST_F(MrmcUnit, PhaseNoisePicksTheConnectedGrade)
{
    start({}, {"QOMD_TIME_SCALE=0.1", "QOMD_TEST_MATE_UNDECIDED=0"},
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

}  // namespace
