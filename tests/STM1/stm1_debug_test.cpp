// The STM-1 technician commands on a started E1 unit with the STM-1 board: the test menu's
// argument rules and a few of its driver operations, direct register access, the mapper's
// self test and port mirroring, as a technician runs them from vrexsh.
#include "STM1/stm1_unit.h"

#include <cstdio>
#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include <string>

using namespace stm1_unit;

namespace {

struct Stm1Debug : SharedUnit<Stm1Debug, Stm1Base> {
    static constexpr const char *TAG = "stm1debug";

    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
    }
    void TearDown() override { board("refuse off"); }
    long bbe() { return std::stol(p.get(STM1 + "pm-15[0]").substr(p.get(STM1 + "pm-15[0]").find("BBE:") + 4)); }
};

TEST_F(Stm1Debug, TheTestMenuChecksItsArguments)
{
    const struct {
        const char *line, *printed;
    } cases[] = {
        {"debug-set-test 33", "Illegal STM1 test command =33 \r\n"},
        {"debug-set-test 07", "illegal register addr \n"},
        {"debug-set-test", "wrong number of arguments \n"},
        {"debug-set-test 12 1", "HW_API_STM_StmLutRead - wrong number of arguments \n"},
        {"debug-set-test 13 1 6", "HW_API_STM_StmLutWrite - wrong number of arguments \n"},
        {"debug-set-test 3 0x1", "umTMUX_Init - illegal value \n"},
        {"debug-set-test 1 1", "umDeviceInit - wrong number of arguments \n"},
        {"debug-set-test 22 1", "closing PM interval - wrong number of arguments\n"},
        {"debug-set-test 0", "32 = Read RDI in FPGA and UM \n"},
        {"debug-set-test 24", "DEBUG_STM1_PM              0x04000000\n"},
        {"debug-set-test 23 0", "STM1_interrupt_threshold READ - 100000\n"},
        {"debug-set-test 23 1", "STM1_interrupt_threshold SET - wrong number of arguments\n"},
        {"debug-set-test 23 7", "STM1_interrupt_threshold - illegal value \n"},
        {"debug-dev-write-reg 4 1 1", "unkwon device id 4 \n"},
        {"debug-dev-read-reg 5 1", "unknown device id 5 \n"},
        {"debug-dev-read-reg 1", "wrong number of arguments \n"},
        {"debug-set-debuger --help", "<cr>\n"},
        {"debug-port-mirroring on", "Syntax is wrong.\nSyntax: debug-port-mirroring <Activation>.\n"},
        {"debug-port-mirroring --help", "Activation - enable | disable.\n"},
        {"debug-set-test 29 3 1", "VTMPR - illegal value \n"},
        {"debug-set-test 29 9 1", "VTMPR - illegal value \n"},
        {"debug-set-test 29 0 0", "VTMPR - illegal value \n"},
        {"debug-set-test 29 0 29", "VTMPR - illegal value \n"},
        {"debug-set-test 30 3", "VTMPR - illegal value \n"},
        {"debug-set-test 30 9", "VTMPR - illegal value \n"},
    };
    for (const auto &c : cases) {
        std::string out = in_stm1(std::string(c.line) + "\n");
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.line << " printed:\n" << out;
    }
    // The LUT tests touch no line without all their words, and read and write one with them.
    std::string line6 = board("get lut7 6");
    in_stm1("debug-set-test 13 1 6\n");
    EXPECT_EQ(board("get lut7 6"), line6);
    std::string out = in_stm1("debug-set-test 13 1 5 9\ndebug-set-test 12 1 5\n");
    EXPECT_EQ(board("get lut7 5"), "9") << out;
    EXPECT_NE(out.find("HW_API_STM_StmLutRead: type=LVDS2STM, offset=5, data=9\n"), std::string::npos) << out;
}

TEST_F(Stm1Debug, MenuOperationsAndRegisterAccessReachTheBoard)
{
    // The VTMPR items write their block's registers, and none of another block: block 9 would
    // be the TMUX's (its register 13 and those of link 1).
    board("ops", true);
    std::string out = in_stm1("debug-set-test 29 9 1\ndebug-set-test 30 9\ndebug-set-test 29 2 1\ndebug-set-test 30 2\n");
    std::vector<std::string> ops = board_lines("ops");
    for (const std::string &op : ops)
        for (uint32_t reg : {TMUX + 13, TMUX + 1 + 219, TMUX + 1 + 275}) {
            char written[32];
            std::snprintf(written, sizeof written, "MW 0x%x=", reg);
            EXPECT_EQ(op.rfind(written, 0), std::string::npos) << op;
        }
    EXPECT_NE(out.find("umVTMPR_WWM(UM[1]=0, blk=2, (OumVTMPR_RDI_EN+(ind-1)=dc), 400"), std::string::npos) << out;
    EXPECT_NE(out.find("second printing of register of IM1: 1 \r\n"), std::string::npos) << out;
    EXPECT_EQ(mapper(vtmpr(2) + 1 + 219) & 0x400, 0x400u);
    EXPECT_EQ(mapper(vtmpr(2) + 13) & 0x6, 0x4u);

    // Only 128 enables a link: 1 takes it out of service (mapping type 15).
    out = in_stm1("debug-set-test 19 0 2 1\n");
    EXPECT_NE(out.find("STM1_set_um_mapping_type - Block=0, link=2, EnDis=1 (err=0)\n"), std::string::npos) << out;
    EXPECT_EQ(mapper(vtmpr(0) + 2 + 219) & 0xF, 15u);
    out = in_stm1("debug-dev-write-reg 2 0x1F0 0x55\ndebug-dev-read-reg 2 0x1F0\n");
    EXPECT_NE(out.find("Write devMapper addr: 0x1F0, data: 0x55 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Read devMapper addr: 0x1F0, data: 0x55 \n"), std::string::npos) << out;
    EXPECT_EQ(mapper(0x1F0), 0x55u);
    EXPECT_NE(in_stm1("mapper-bist\n").find("Success\n"), std::string::npos);
    board("refuse on");
    int rc = 0;
    out = in_stm1("mapper-bist\n", &rc);
    EXPECT_NE(out.find("Failure\n"), std::string::npos) << out;
    out = in_stm1("debug-dev-read-reg 2 0x1F0\n");
    EXPECT_NE(out.find("Read devMapper addr: 0x1F0 - failed \n"), std::string::npos) << out;
}

// Closing the driver's interval from the menu leaves "pm-15" as it was, and the next
// second's errors add on to it rather than to the driver's old totals.
TEST_F(Stm1Debug, ClosingTheDriversIntervalLeavesPm15)
{
    // The chip's counter is cleared by the driver right after its read: a count the board
    // takes in between is lost, so it is given again until it shows.
    auto inject = [&](uint32_t errors, const std::function<bool()> &counted) {
        for (int i = 0; i < 10; i++) {
            set_reg("mapper", TMUX + 100, errors);
            if (test_wait_for(counted, 3000))
                return true;
        }
        return false;
    };
    long before = bbe();
    ASSERT_TRUE(inject(100, [&] { return bbe() >= before + 100; })) << p.get(STM1 + "pm-15[0]");
    long counted = bbe();
    in_stm1("debug-set-test 22\n");
    EXPECT_GE(bbe(), counted);
    ASSERT_TRUE(inject(50, [&] { return bbe() != counted; }));
    long after = bbe();
    // Whole fifties on top of what was counted (a quarter that ended meanwhile starts again
    // from them), never the quarter's limit.
    EXPECT_TRUE(after < 2160000 && ((after > counted && (after - counted) % 50 == 0) || after % 50 == 0))
        << counted << " -> " << after;
}

}  // namespace
