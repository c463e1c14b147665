// The main FPGA's running versions, its register trace switches and the engineering
// commands (golden transcript, and their completion in the shell) on one unit of the default
// board (time scale 0.1), shared by the cases: each reads what it caused since it began and
// puts back the registers, files and switches it changed.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Drives the board's FPGA entity from outside and compares what it shows with simulated registers
// that the cases set themselves. One unit and one parameter connection are made for the whole
// suite, so register values, faults and files left by one case are visible to the next. The cases
// reach the unit by four ways: parameters, its printed output, scripts given to the shell, and a
// shell in a terminal session for the Tab key. Output that arrives with a delay is polled for
// rather than read once.
const std::string IDC = "/platform/idc-board/";
const std::string FPGA = "/platform/idc-board/fpga/";

// The members are static because the suite's set-up and tear-down run once, outside any single
// case's object.
struct BoardFpgaCommands : ::testing::Test {
    static inline std::unique_ptr<TestUnit> unit;
    static inline std::unique_ptr<UnitParams> p;

    static void SetUpTestSuite()
    {
        unit = std::make_unique<TestUnit>("idcb");
        p = std::make_unique<UnitParams>();
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        // The connection needs a unit that is already up, so a failed start ends the set-up before
        // this.
        ASSERT_TRUE(p->connect(*unit));
    }
    static void TearDownTestSuite()
    {
        // The connection is dropped before the unit it was made to.
        p.reset();
        unit.reset();
    }

    // Returns an int so that -1, a failed read, stays distinct from every 16-bit value, 0xFFFF
    // included.
    static int reg(const char *node, uint32_t addr)
    {
        HW_SIM_REG r{};
        return hw_sim_reg_get(unit->root, node, 0, addr, &r) == 0 ? r.value : -1;
    }
};

TEST_F(BoardFpgaCommands, RunningVersionsAreReadFromTheFpgas)
{
    // The two versions are shown differently: the main FPGA's as a dotted number, the secondary's
    // as plain hexadecimal with an upper-case prefix. A register reading 0xFFFF counts as no
    // version for both.
    struct Case {
        uint16_t main, xc;
        const char *main_text, *xc_text;
    } const cases[] = {{0x0C08, 0x1234, "2.12", "0X1234"}, {0xFFFF, 0xFFFF, "N/A", "N/A"}};
    // Taken before the loop overwrites both registers, to be written back at the end.
    const int main_was = reg("/dev/fpga", 1022), xc_was = reg("/dev/fpga_xc", 0);
    const std::string km = unit->path("/var/lib/qomd/kernel-modules.version");
    for (const Case &c : cases) {
        ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga", 0, 1022, c.main, 0xFFFF), 0);
        ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_xc", 0, 0, c.xc, 0xFFFF), 0);
        EXPECT_EQ(p->get(FPGA + "main-fpga-running-fw-version"), c.main_text);
        EXPECT_EQ(p->get(FPGA + "secondary-fpga-running-fw-version"), c.xc_text);
    }
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, 1022, HW_SIM_FAIL_READ), 0);
    EXPECT_EQ(p->get(FPGA + "main-fpga-running-fw-version"), "N/A");
    EXPECT_EQ(p->get(IDC + "version"), "7.1.0.0.0.21");
    // The kernel-module package's version: its file's first line, or "Unavailable".
    EXPECT_EQ(p->get(IDC + "kernel-modules-version"), "Unavailable");
    // The second line must not appear in the value, while the first keeps its line break. The file
    // is written with the unit running, so the parameter has to pick it up without a restart.
    test_write_file(km, "km-2.4.1\nbuilt later\n");
    EXPECT_EQ(p->get(IDC + "kernel-modules-version"), "km-2.4.1\n");
    EXPECT_EQ(p->get(IDC + "internal-version", 5), "7.1.0.0.0.21");

    // Removing the file brings back the state in which the version reads "Unavailable", which the
    // check above relies on.
    unlink(km.c_str());
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, 1022, 0), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga", 0, 1022, uint16_t(main_was), 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_xc", 0, 0, uint16_t(xc_was), 0xFFFF), 0);
}

// The value is a bit mask with one bit a device. 261 is 256 + 4 + 1, so three tracers go on. 4
// keeps only the middle one of those bits, so common and liuc go off while ethernet stays on and
// must print nothing about going off.
TEST_F(BoardFpgaCommands, TheTraceSwitchFollowsTheBitsOfItsValue)
{
    std::string out = unit->path("/var/log/qomd.out");
    const std::string was = p->get(FPGA + "debug-trace", 5);
    // What the unit printed before this test began is not looked at.
    const size_t from = test_read_file(out).size();
    // Reads the file anew at each call, so that a wait sees lines added since the last try. The
    // offset stays valid only while the file does not shrink.
    auto printed = [&] { return test_read_file(out).substr(from); };
    ASSERT_TRUE(p->set(FPGA + "debug-trace", "261", 5));
    for (const char *dev : {"common", "ethernet", "liuc"})
        EXPECT_TRUE(test_wait_for([&] {
            return printed().find(std::string("Turn on FPGA tracer for dev ") + dev) != std::string::npos;
        })) << dev;
    ASSERT_TRUE(p->set(FPGA + "debug-trace", "4", 5));
    for (const char *dev : {"common", "liuc"})
        EXPECT_TRUE(test_wait_for([&] {
            return printed().find(std::string("Turn off FPGA tracer for dev ") + dev) != std::string::npos;
        })) << dev;
    // Taken after the expected messages have been waited for, so the absence checks below look at
    // output in which both changes have already shown up.
    std::string text = printed();
    // The text searched for leaves out "Turn on" and "Turn off" to catch either, and ends in a
    // line break so that only the whole device name matches.
    for (const char *dev : {"framer", "e1t1", "wayside", "protection", "aux", "lut"})
        EXPECT_EQ(text.find(std::string("FPGA tracer for dev ") + dev + "\n"), std::string::npos) << dev;
    EXPECT_EQ(text.find("Turn off FPGA tracer for dev ethernet"), std::string::npos);
    ASSERT_TRUE(p->set(FPGA + "debug-trace", was, 5));
    // The switch back is printed before a later case takes its mark.
    if (was == "0") {
        // Going from 4 to 0 turns ethernet off, so this message is sure to come. Another earlier
        // value might keep that bit set, and the wait would then fail.
        EXPECT_TRUE(test_wait_for([&] { return printed().find("Turn off FPGA tracer for dev ethernet") != std::string::npos; }));
    }
}

TEST_F(BoardFpgaCommands, EngineeringCommandsTranscript)
{
    // Gives 0x300 to 0x30B the values 0x40 to 0x4B, exactly the twelve registers of the last dump
    // below, so that its text is the same on each run.
    for (uint32_t r = 0; r < 12; r++)
        ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga", 0, 0x300 + r, uint16_t(0x40 + r), 0xFFFF), 0);
    // Puts an unreadable register in the middle of the dumped range, so the transcript also
    // records how a dump deals with one.
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, 0x305, HW_SIM_FAIL_READ), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga", 0, 5, 0x27, 0xFFFF), 0);
    // The shell stops a script at a failed command: one script a command line.
    const char *const lines[] = {
        "debug-reg --help",
        "debug-reg",
        "debug-reg main-fpga",
        "debug-reg main-fpga read",
        "debug-reg main-fpga read byte",
        "debug-reg main-fpga peek byte 0x5",
        "debug-reg main-fpga read byte 0x5 --help",
        "debug-reg main-fpga read byte 0x5 7 8",
        "debug-reg main-fpga read byte 0x5 7",
        "debug-reg main-fpga read long 0x5",
        "debug-reg main-fpga read byte zz",
        "debug-reg main-fpga write byte 0x5",
        "debug-reg main-fpga write byte 0x5 zz",
        "debug-reg main-fpga write byte 0x306 0x1ff",
        "debug-reg main-fpga read byte 0x306",
        "debug-reg main-fpga dump byte 0x300",
        "debug-reg main-fpga dump byte 0x300 41",
        "debug-reg main-fpga dump byte 0x300 12",
        "debug-reg liu read 0x30 0x5",
        "debug-reg liu write 0x30 0x5 0x1",
        "debug-reg liu read 0x80 0x5 0x1",
        "debug-reg liu write 0x80 0x5 0x1",
        "debug-reg xc-fpga read word 0x21",
        "debug-reg switch read 2 0x1",
        "debug-reg rfic write word 0x26 0x1",
        "debug-reg rfic write byte 0x26 0x1",
        "debug-reg rfic read byte 0x26",
        "debug-reg pvg read byte 0x1",
        "debug-reg modem read byte 0x1",
        "debug-show-mhc extra words",
        "debug-show-mhc",
    };
    std::string transcript;
    // The order of the lines is part of the expected text: the write to 0x306 comes before the
    // read and the dumps that show it. Each script enters the directory itself, as it runs in a
    // shell call of its own.
    for (const char *line : lines)
        transcript += unit->shell(std::string("cd platform/idc-board/fpga\n") + line + "\n");
    transcript += unit->shell("cd platform/idc-board\nshow-debug-flags\n");
    test_check_golden("fpga", transcript);
    // 0x1ff does not fit a byte, and its low eight bits are 0xFF. The register held 0x46 before,
    // so this also proves that the write reached it.
    EXPECT_EQ(reg("/dev/fpga", 0x306) & 0xFF, 0xFF);
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, 0x305, 0), 0);
}

TEST_F(BoardFpgaCommands, TheRegisterToolCompletesDevicesOpcodesAndWidths)
{
    // The width of 120 keeps each list of choices on one line, and only one line is read back
    // below.
    TmuxSession t({test_build_dir() + "/src/vrexsh"}, {"QOMD_ROOT=" + unit->root, "COLUMNS=120"}, 120, 40);
    t.type("cd /platform/idc-board/fpga");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("fpga>")) << t.screen();
    struct Case {
        const char *line, *offered;
    } const cases[] = {
        {"debug-reg ", "liu main-fpga pvg rfic switch xc-fpga"},
        {"debug-reg liu ", "dump read write"},
        {"debug-reg main-fpga read ", "byte word"},
        {"debug-reg liu read 0x", "0x40 0x80 0xC0"},
    };
    for (const Case &c : cases) {
        // Clears the screen so that the search below cannot find the text of an earlier case.
        t.key("C-l");
        t.type(c.line);
        t.key("Tab");
        t.key("Tab");
        // The choices come in columns on the line after the one typed.
        std::string typed = std::string("fpga>") + c.line;
        // The search wants a line break right after the typed text, and the screen is expected to
        // show no blank at a line's end.
        if (typed.back() == ' ')
            typed.pop_back();
        // Gives an empty string until the typed line is on the screen with a line after it, which
        // makes the wait try again.
        auto offered = [&] {
            std::string screen = t.screen();
            size_t at = screen.find(typed + "\n");
            if (at == std::string::npos)
                return std::string();
            at += typed.size() + 1;
            std::string line = screen.substr(at, screen.find('\n', at) - at), words;
            // Squeezes the column padding to single blanks and drops leading ones, so "dump   read
            // write" compares equal to "dump read write" whatever the column width.
            for (size_t i = 0; i < line.size(); i++)
                if (line[i] != ' ' || (!words.empty() && words.back() != ' '))
                    words += line[i];
            while (!words.empty() && words.back() == ' ')
                words.pop_back();
            return words;
        };
        EXPECT_TRUE(test_wait_for([&] { return offered() == c.offered; })) << c.line << "\n" << t.screen();
        // Empties the input line without running it; otherwise the next case would be typed onto
        // the end of this one.
        t.key("C-u");
    }
    // A single choice is typed in.
    t.key("C-l");
    t.type("debug-reg rfic write ");
    // One Tab is enough here because rfic offers only "byte" for a write, whereas main-fpga above
    // offers both widths for a read.
    t.key("Tab");
    EXPECT_TRUE(t.wait_for("debug-reg rfic write byte")) << t.screen();
}

}  // namespace
