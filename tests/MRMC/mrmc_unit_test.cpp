// The radio script entity on a running unit with a script library written by sim-mrmc-lib:
// the selections it offers and their names, damaged library files and their alarms, the
// filter against the board and the outdoor unit, the phase noise that picks the connected
// grade, the ACM PM, and a board whose FPGA did not load.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string MRMC = "/radio/mrmc/";

constexpr uint32_t STORE_ONLY = 4;  // the set flag that writes the configuration store alone
constexpr uint32_t TEST_ONLY = 16;  // the set flag that only runs the value's checks

typedef std::vector<std::pair<std::string, std::string>> Stored;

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
    // Writes the values to the store alone and starts the unit again from cold,
    // so that the start-up puts them into force.
    void restart_with(const Stored &stored, const std::function<void()> &while_down = {},
                      const std::vector<std::string> &env = {})
    {
        for (const auto &[name, value] : stored) {
            RequestHeader h;
            h.privilege = 5;
            RequestReply r;
            ASSERT_TRUE(
                p.client.call(FID_DM_SetParam, {rq_str(MRMC + name), rq_int(0), rq_str(value), rq_int(STORE_ONLY)}, &r, h) &&
                r.retval == 0)
                << name << ": error " << r.dm_errno;
        }
        ASSERT_EQ(unit.down(), 0);
        // A cold start, which puts the stored script into force.
        test_set_fpga_reg(unit, "common", 10, 0);
        if (while_down)
            while_down();
        ASSERT_EQ(unit.up(env), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    // Whether the value's checks accept it (nothing is set).
    bool check(const std::string &name, const std::string &value)
    {
        RequestReply r;
        return p.client.call(FID_DM_SetParam, {rq_str(MRMC + name), rq_int(0), rq_str(value), rq_int(TEST_ONLY)}, &r) &&
               r.retval == 0;
    }
    // One command to a peer simulator of the unit (its DIR/sim/NAME.ctl); the
    // listing commands answer lines ending with ".".
    std::string peer(const char *name, const std::string &line)
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", unit.path((std::string("/sim/") + name + ".ctl").c_str()).c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return "!connect";
        }
        std::string r = test_sim_command(fd, line, line == "log" || line == "sets" || line == "gfm");
        close(fd);
        return r;
    }
    std::string chip(const std::string &line) { return peer("modem", line); }
    // A command line of "/radio/mrmc" run as a management client of the highest
    // user privilege runs it: its result, what it printed and the engine error
    // it left.
    struct Run {
        bool ok;
        std::string out;
        uint32_t dm_errno;
    };
    Run run(const std::string &line)
    {
        RequestReply r;
        std::string name = MRMC + line.substr(0, line.find(' '));
        RequestHeader h;
        h.privilege = 5;
        bool sent = p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
    // The chip's requests since the last look, as "OP HEX RESULT".
    std::vector<std::string> chip_requests()
    {
        std::vector<std::string> out;
        std::istringstream in(chip("log"));
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string kind, op, seq, hex, arrow, result;
            if (w >> kind >> op >> seq >> hex >> arrow >> result && kind == "req")
                out.push_back(op + " " + hex + " " + result);
            else if (kind == "req")  // a request without payload
                out.push_back(op + " - " + arrow);
        }
        return out;
    }
    // What one command of an entity printed (the shell's echo left out).
    std::string command(const std::string &path, const std::string &line)
    {
        std::string out = unit.shell("cd " + path + "\n" + line + "\n");
        std::string echo = "2: " + line;
        size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
    std::string event_log() { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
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
    // The outdoor unit's entity sets its phase noise at start-up, and on a busy machine that
    // reaches this entity only after the first requests: with no outdoor unit connected it sets
    // the connected grade back to unknown. A case counts once the grade it set still holds
    // after its check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        bool accepted = false;
        ASSERT_TRUE(test_wait_for(
            [&] {
                if (!set("connected-rfu-grade", c.connected))
                    return false;
                accepted = check("mrmc-script", std::to_string(c.value));
                return get("connected-rfu-grade") == c.connected;
            },
            60000));
        EXPECT_EQ(accepted, c.accepted);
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

// ---------------------------------------------------------------------------------------
// Putting a selection into force

// The chip's requests of one opcode ("OP HEX RESULT" lines).
std::vector<std::string> of_opcode(const std::vector<std::string> &requests, const std::string &op)
{
    std::vector<std::string> out;
    for (const std::string &r : requests)
        if (r.compare(0, op.size() + 1, op + " ") == 0)
            out.push_back(r.substr(op.size() + 1));
    return out;
}

std::string threshold_row(int table, int profile, int next)
{
    char b[64];
    std::snprintf(b, sizeof b, "%02x%02x22fc0000%02x%02x 0", table, profile, table == 0 ? 3 : 0, next);
    return b;
}

// Adaptive operation: the modem gets the profile mask of min..max and the
// threshold rows that hold the link at the maximum; the FPGA runs adaptive with
// the modem's pre-notification.
TEST_F(MrmcUnit, AdaptiveOperationMasksTheProfilesAndHoldsTheMaximum)
{
    start({"acm16:21"});
    restart_with({{"mrmc-script", "61"}, {"operation-mode", "acm-adaptive-mode"}});
    ASSERT_EQ(get("mrmc-script"), "ACM_80Mbps-28MHz-256QAM-Grade-1");
    struct Case {
        const char *max, *min;
        const char *mask;  // 16 bits, little-endian on the wire
    } cases[] = {{"profile-5", "profile-2", "3c00"}, {"profile-15", "profile-0", "ffff"}, {"profile-13", "profile-2", "fc3f"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        ASSERT_TRUE(set("max-adaptive-acm-rx-profile", c.max));
        ASSERT_TRUE(set("min-adaptive-acm-rx-profile", c.min));
        ASSERT_EQ(chip("reg 0xD102 0x25"), "ok");
        chip_requests();
        command("/radio/modem", "debug-set-test 10");
        std::vector<std::string> req = chip_requests();
        EXPECT_EQ(of_opcode(req, "76"), std::vector<std::string>{std::string(c.mask) + " 0"});
        int max = std::stoi(std::string(c.max).substr(8));
        std::vector<std::string> rows;
        for (int p = max + 1; p <= 15; p++)
            rows.push_back(threshold_row(0, p, max));
        for (int p = max; p <= 15; p++)
            rows.push_back(threshold_row(1, p, 0));
        EXPECT_EQ(of_opcode(req, "79"), rows);
        EXPECT_EQ(test_fpga_reg(unit, "framer", 9) & 0x80, 0u);
        EXPECT_EQ(test_fpga_reg(unit, "framer", 18), 6u);
        // Acquisition, then the ACM engine on.
        EXPECT_EQ(of_opcode(req, "75").back(), "0101 0");
    }
    EXPECT_EQ(get("max-chosen-bitrate"), "70000");
}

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

// The modem refuses the load: a second try of the same load, then of the whole
// load, then of the whole set 100 ms later; only when all fail is the set
// refused with the corrupt-script alarm.
TEST_F(MrmcUnit, ModemLoadRefusalsAreTriedAgain)
{
    start();
    struct Case {
        int refusals;
        bool accepted;
        size_t loads;
        const char *alarm;
    } cases[] = {{1, true, 2, "cleared"}, {4, true, 5, "cleared"}, {8, false, 8, "raised"}, {0, true, 1, "cleared"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusals);
        size_t mark = unit.log().size();
        ASSERT_EQ(chip("refuse 8 " + std::to_string(c.refusals)), "ok");
        chip_requests();
        EXPECT_EQ(set("mrmc-script", "1"), c.accepted);
        EXPECT_EQ(of_opcode(chip_requests(), "8").size(), c.loads);
        EXPECT_EQ(get("modem-script-file-corrupt-alarm"), c.alarm);
        std::string log = unit.log().substr(mark);
        EXPECT_EQ(log.find("MRMC: PVG_LoadConfigFile 1st try failed") != std::string::npos, c.refusals > 0) << log;
        EXPECT_EQ(log.find("MRMC: fail on MRMC_SCRIPT_set (retry_num=2)") != std::string::npos, !c.accepted) << log;
    }
}

// Damaged look-up tables: a word more than declared refuses the script; a file
// that ends after five tables loads those five.
TEST_F(MrmcUnit, LookUpTablesAreCheckedAsTheyLoad)
{
    start({"lut-extra-word", "lut-five:23"});
    struct Case {
        const char *value;
        bool accepted;
        const char *alarm;
    } cases[] = {{"25", false, "raised"}, {"67", true, "cleared"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(set("mrmc-script", c.value), c.accepted);
        EXPECT_EQ(get("fpga-file-currupt-alarm"), c.alarm);
    }
}

// A Corvane outdoor unit's FPGA is told the operation mode once the phase noise
// gives a grade the script accepts. The connection's configuration ends with the
// same command: the test waits for it, and then for a phase noise outside every grade,
// which sends nothing (its alarm also shows every earlier phase noise handled), so
// that the command that follows is the one of grade 2.
TEST_F(MrmcUnit, CorvaneFpgaFollowsTheOperationMode)
{
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.1", "QOMD_TEST_MATE_UNDECIDED=0"};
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
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.1", "QOMD_TEST_MATE_UNDECIDED=0"};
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
    const std::vector<std::string> env = {"QOMD_TEST_MATE_UNDECIDED=0"};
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
    // Longer than the 5 s the alarm would have needed.
    std::this_thread::sleep_for(std::chrono::seconds(6));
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

// Manual ACM control of an adaptive link: the profile commands are released by
// manual mode, a wrong call turns the ACM engine off, and the automated steps
// need an interval of 10 ms or more.
TEST_F(MrmcUnit, ManualAcmControl)
{
    start({"acm16:21"});
    restart_with({{"mrmc-script", "61"}, {"operation-mode", "acm-adaptive-mode"}});
    struct Case {
        const char *line;
        bool ok;
        const char *engine;  // the modem's ACM engine request, or none
    } cases[] = {
        {"debug-auto-acm-cmd rx-profile start 10", false, nullptr},  // inhibited until manual mode
        {"manual-acm-cmd on extra", false, "0000 0"},
        {"manual-acm-cmd on", true, "0000 0"},
        {"debug-auto-acm-cmd rx-profile start 9", false, nullptr},
        {"debug-auto-acm-cmd rx-profile start 10", true, nullptr},
        {"debug-auto-acm-cmd rx-profile stop", true, nullptr},
        {"manual-acm-cmd off", true, "0101 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        chip_requests();
        EXPECT_EQ(run(c.line).ok, c.ok);
        std::vector<std::string> engine = of_opcode(chip_requests(), "75");
        if (c.engine != nullptr) {
            EXPECT_EQ(engine, std::vector<std::string>{c.engine});
        }
    }
    EXPECT_NE(run("show-manual-acm-status-cmd").out.find(" Manual Mode Activity      = OFF"), std::string::npos);
}

// The dump of the FPGA's look-up tables holds the tables of the script's LUT
// file as loaded (the two FIFO tables are kept by the module, not written).
TEST_F(MrmcUnit, LookUpTableDumpReadsTheTablesBack)
{
    start();
    ASSERT_TRUE(run("debug-read-fpga-lut-cmd").ok);
    std::istringstream in(test_read_file(unit.path("/usr/local/lib/mrmc/scripts/lut_from_fpga.txt")));
    std::vector<unsigned> words;
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string offset, word;
        w >> offset;
        while (w >> word)
            words.push_back(unsigned(std::stoul(word, nullptr, 16)));
    }
    std::vector<unsigned> expected;
    for (int t = 0; t < 6; t++)
        for (int i = 0; i < (t == 2 ? 16 : 8); i++)
            expected.push_back(t == 2 ? unsigned(8 + 4 * i) : unsigned(0x100 * t + i));
    // od shows the repeated zero lines of the two FIFO tables as "*".
    ASSERT_GE(words.size(), expected.size());
    EXPECT_EQ(std::vector<unsigned>(words.begin(), words.begin() + long(expected.size())), expected);
}

}  // namespace
