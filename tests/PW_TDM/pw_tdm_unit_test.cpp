// "/interfaces/pw-tdm" on one running E1 unit with the pseudowire card fitted: the port loop
// command against the card FPGA's loop registers, the pseudowire line clock leaving the clock
// path before another line takes it, AIS detection on the card's ports, the line loopback's
// mirrors of the card's ports and the criterion over a warm start.
#include "PDH/pdh_unit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

const std::string PW = "/interfaces/pw-tdm/";
const std::string LB = "/diagnostics/loopback/line-loopback/";
constexpr int SRC_LOOP = 69, DEST_LOOP = 70, AIS_STATUS = 322, AIS_LATCH = 328;
constexpr uint32_t TECH_USER = 3;
constexpr int INHIBITED = 22;

struct PwTdmUnit : SharedUnit<PwTdmUnit, PdhBase> {
    static constexpr const char *TAG = "pw-tdm";
    void start() { up(1, {{"daughter-board", "pw"}}); }
    void TearDown() override
    {
        EXPECT_TRUE(p.set(PW + "ais-detection-admin", "disable"));
        EXPECT_TRUE(p.set(PW + "pw-line-clock", "0"));
        EXPECT_TRUE(p.set(PW + "pw-reference-clock", "local"));
        board_sets("fpga_db", AIS_STATUS, 0, 0xFFFF);
        board_sets("fpga_db", AIS_LATCH, 0, 0xFFFF);
    }
    std::string command(const std::string &line, int *rc)
    {
        return unit.shell("cd " + PW + "\n" + line + "\n", rc);
    }
    // The sync instance's clock path lines written to the unit's output since mark.
    std::string out_since(size_t mark) const
    {
        std::string all = test_read_file(unit.path("/var/log/qomd.out"));
        return mark < all.size() ? all.substr(mark) : "";
    }
    size_t out_mark() const { return test_read_file(unit.path("/var/log/qomd.out")).size(); }
};

// The loop registers: a loop of two ports in range writes the source port less one and the
// destination's bit; one word cancels it; anything else touches no register.
TEST_F(PwTdmUnit, SetPwLoopWritesTheCardsLoopRegisters)
{
    board_sets("fpga_db", SRC_LOOP, 0x1234, 0xFFFF);
    board_sets("fpga_db", DEST_LOOP, 0x4321, 0xFFFF);
    struct Case {
        const char *line, *printed;
        bool ok;
        uint32_t src, dest;  // the registers after it
    } cases[] = {
        {"set-pw-loop 3 17", "Ilegal port number, should be between 1-16\n", false, 0x1234, 0x4321},
        {"set-pw-loop 0 5", "Ilegal port number, should be between 1-16\n", false, 0x1234, 0x4321},
        {"set-pw-loop 3 5x", "Ilegal port number, should be between 1-16\n", false, 0x1234, 0x4321},
        {"set-pw-loop", "Ilegal command syntax\n", false, 0x1234, 0x4321},
        {"set-pw-loop 1 2 3", "Ilegal command syntax\n", false, 0x1234, 0x4321},
        {"set-pw-loop --help", "Syntax: set-pw-loop [src port 1..16] [dest port 1..16] \n", true, 0x1234, 0x4321},
        {"set-pw-loop 3 5", "", true, 2, 0x0010},
        {"set-pw-loop 16 16", "", true, 15, 0x8000},
        {"set-pw-loop x", "The loop is canceling\n", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        int rc = -1;
        std::string out = command(c.line, &rc);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_EQ(rc == 0, c.ok) << out;
        EXPECT_EQ(reg("fpga_db", SRC_LOOP), c.src);
        EXPECT_EQ(reg("fpga_db", DEST_LOOP), c.dest);
    }
}

// Moving the clock from line 4 to line 6 takes line 4 off the clock path before line 6 goes
// on; 0 takes the current line off; 0 again does nothing. The reference clock follows its
// setting.
TEST_F(PwTdmUnit, PwLineClockLeavesOneLineOnThePath)
{
    ASSERT_TRUE(p.set("/interfaces/sync/entity-debug", "0x04000000"));
    const std::string off4 = "IfType(3) IfNum(4) TimeSlot(180) Enabled(FALSE)",
                      on4 = "IfType(3) IfNum(4) TimeSlot(180) Enabled(TRUE)",
                      off6 = "IfType(3) IfNum(6) TimeSlot(180) Enabled(FALSE)",
                      on6 = "IfType(3) IfNum(6) TimeSlot(180) Enabled(TRUE)";
    size_t mark = out_mark();
    ASSERT_TRUE(p.set(PW + "pw-line-clock", "4"));
    EXPECT_NE(out_since(mark).find(on4), std::string::npos) << out_since(mark);
    mark = out_mark();
    ASSERT_TRUE(p.set(PW + "pw-line-clock", "6"));
    std::string out = out_since(mark);
    size_t off = out.find(off4), on = out.find(on6);
    ASSERT_NE(off, std::string::npos) << out;
    ASSERT_NE(on, std::string::npos) << out;
    EXPECT_LT(off, on);
    mark = out_mark();
    ASSERT_TRUE(p.set(PW + "pw-line-clock", "0"));
    EXPECT_NE(out_since(mark).find(off6), std::string::npos) << out_since(mark);
    mark = out_mark();
    ASSERT_TRUE(p.set(PW + "pw-line-clock", "0"));
    EXPECT_EQ(out_since(mark).find("IfType(3)"), std::string::npos) << out_since(mark);
    EXPECT_EQ(p.get(PW + "pw-line-clock"), "0");

    // The card's reference takes the sync clock and leaves it.
    for (const char *value : {"sync", "local"}) {
        mark = out_mark();
        ASSERT_TRUE(p.set(PW + "pw-reference-clock", value));
        const std::string line = std::string("IfType(6) IfNum(0) TimeSlot(180) Enabled(") +
                                 (value == std::string("sync") ? "TRUE" : "FALSE") + ")";
        EXPECT_NE(out_since(mark).find(line), std::string::npos) << value << out_since(mark);
    }
    ASSERT_TRUE(p.set("/interfaces/sync/entity-debug", "0"));
}

// With detection on, a port whose status or latch bit is set shows AIS; with it off the
// statuses keep what they showed.
TEST_F(PwTdmUnit, AisDetectionFollowsTheCardAndStopsWhenDisabled)
{
    ASSERT_TRUE(p.set(PW + "ais-detection-admin", "enable"));
    EXPECT_EQ(reg("fpga_db", 334), 0xFFFFu);
    board_sets("fpga_db", AIS_STATUS, 0x0004, 0xFFFF);
    board_sets("fpga_db", AIS_LATCH, 0x8000, 0xFFFF);
    EXPECT_TRUE(p.becomes(PW + "ais-detection-status[3]", "detected"));
    EXPECT_TRUE(p.becomes(PW + "ais-detection-status[16]", "detected"));
    EXPECT_EQ(p.get(PW + "ais-detection-status[4]"), "not-detected");

    ASSERT_TRUE(p.set(PW + "ais-detection-admin", "disable"));
    EXPECT_EQ(reg("fpga_db", 334), 0u);
    board_sets("fpga_db", AIS_STATUS, 0, 0xFFFF);
    board_sets("fpga_db", AIS_LATCH, 0x0008, 0xFFFF);
    // Fifteen seconds of the unit's time: port 4's latch would show by then.
    EXPECT_FALSE(p.becomes(PW + "ais-detection-status[4]", "detected", 1500));
    EXPECT_EQ(p.get(PW + "ais-detection-status[3]"), "detected");
    EXPECT_EQ(p.get(PW + "ais-detection-status[16]"), "detected");
    EXPECT_EQ(p.get(PW + "ais-detection-status[1]"), "not-detected");
}

// The line loopback names the card's 16 ports and mirrors their loopback columns: a loop on
// a disabled port is the card table's refusal; the STM-1 ones are not there at all.
TEST_F(PwTdmUnit, LineLoopbackMirrorsTheCardsPorts)
{
    EXPECT_EQ(p.get("/interfaces/pwc/tdm-ports/admin[7]"), "disable");
    EXPECT_EQ(p.get(LB + "pw-tdm-loopback.id[7]"), "7");
    EXPECT_EQ(p.get(LB + "pw-tdm-loopback.id[16]"), "16");
    EXPECT_EQ(p.get(LB + "pw-tdm-loopback[7]"), "off");
    EXPECT_EQ(p.set_code(LB + "pw-tdm-loopback[7]", "loopback-towards-line"), 9808);
    EXPECT_EQ(p.get("/interfaces/pwc/tdm-ports/loopback[7]"), "no-loop");
    EXPECT_EQ(p.get(LB + "pw-tdm-timeout"), "0");
    EXPECT_EQ(p.get(LB + "pw-tdm-counter"), "0");
    EXPECT_EQ(p.get_code(LB + "stm1-line-loopback", TECH_USER), INHIBITED);
    EXPECT_EQ(p.get_code(PW + "pw-line-clock", TECH_USER), 0);
}

// A warm start takes the criterion back from "/interfaces" without writing the card: the
// card kept its own. (Last: it restarts the suite's unit.)
TEST_F(PwTdmUnit, WarmStartTakesTheCriterionBack)
{
    constexpr int AIS_CRITERION = 335;
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "single-frame"));
    EXPECT_EQ(p.get(PW + "ais-detection-criterion"), "single-frame");
    EXPECT_EQ(reg("fpga_db", AIS_CRITERION) & 0x1000, 0u);
    restart(false);
    EXPECT_EQ(p.get(PW + "ais-detection-criterion"), "single-frame");
    EXPECT_EQ(p.get("/interfaces/ais-detection-criterion"), "single-frame");
    EXPECT_EQ(log().find("PW_TDM_init"), std::string::npos) << log();
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "two-frames"));
    EXPECT_EQ(reg("fpga_db", AIS_CRITERION) & 0x1000, 0x1000u);
}

}  // namespace
