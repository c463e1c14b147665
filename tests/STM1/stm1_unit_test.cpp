// "/interfaces/sdh/stm1" on a started E1 unit with the STM-1 daughter board: its bring-up as
// the board saw it, its settings reaching the mapper and the board FPGA, its defects turned
// into alarms, its clock and J0 rules, the loopback timer and the peer clear. The board is
// sim-eth-fpga on the unit's management line; each test leaves the interface as it found it.
#include "STM1/stm1_unit.h"
#include "util/cipher.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace stm1_unit;

namespace {

constexpr uint32_t INTERNAL = 5;
const std::string SYNC = "/interfaces/sync/";

struct Stm1Unit : SharedUnit<Stm1Unit, Stm1Base> {
    static constexpr const char *TAG = "stm1";
    // The board's requests of the start, taken before any test ran.
    static inline std::vector<std::string> start_ops;

    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
        start_ops = board_lines("ops");
    }
    void TearDown() override
    {
        board("irq 0 0");
        board("refuse off");
        EXPECT_TRUE(p.set(STM1 + "line-loopback", "off"));
        EXPECT_TRUE(p.set(STM1 + "admin", "enable"));
        EXPECT_TRUE(p.set(STM1 + "clock-source", "internal-clock"));
        EXPECT_TRUE(p.set(STM1 + "sync-clock-source-vc", "0"));
    }
    // The index of the first request of the start that begins with text (-1: none).
    static int op_at(const std::string &text, int from = 0)
    {
        for (size_t i = size_t(from); i < start_ops.size(); i++)
            if (start_ops[i].rfind(text, 0) == 0)
                return int(i);
        return -1;
    }
};

TEST_F(Stm1Unit, AnE1BoardComesUpAsStm1AndIsProvisionedInOrder)
{
    EXPECT_EQ(p.get(STM1 + "interface-type"), "stm1");
    EXPECT_EQ(p.get(STM1 + "max-num-of-vc"), "63");
    EXPECT_EQ(p.get("/platform/max-physical-sdh-ports"), "1");
    EXPECT_EQ(p.get(STM1 + "trace-identifier-string-length"), "15");
    EXPECT_EQ(p.get(STM1 + "k9q-initialization-failure"), "cleared");
    EXPECT_EQ(p.get(STM1 + "oper-status"), "up");
    EXPECT_NE(p.set_code(STM1 + "sync-vc", "64"), 0);  // bound to the E1 VC count
    EXPECT_TRUE(p.set(STM1 + "sync-vc", "63"));
    EXPECT_TRUE(p.set(STM1 + "sync-vc", "1"));

    // The FPGA load test: the scratch register written 0xABCD and read back as its complement.
    int load = op_at("W 1=0xabcd");
    ASSERT_GE(load, 0);
    EXPECT_EQ(start_ops[size_t(load + 1)], "R 1");
    // The mapper: TMUX register 8 before the TMUX set-up, the MRXC block's registers, the
    // overheads last.
    int tmux8 = op_at("MW 0xd0008=0x8"), tmux_init = op_at("MW 0xd0000=0x11d");
    int mrxc_first = op_at("MW 0x1c0610=0x731f"), mrxc_last = op_at("MW 0x1c0663=0x731f");
    int overheads = op_at("MW 0xd0054=0x3");
    ASSERT_GE(tmux8, 0);
    EXPECT_GT(load, 0);
    EXPECT_LT(load, tmux8);
    EXPECT_LT(tmux8, tmux_init);
    EXPECT_LT(tmux_init, mrxc_first);
    EXPECT_LT(mrxc_first, mrxc_last);
    EXPECT_LT(mrxc_last, overheads);
    for (uint32_t r = 1552; r <= 1635; r++)
        EXPECT_EQ(mapper(0x1C0000 + r), 0x731Fu) << r;
    EXPECT_EQ(mapper(TMUX + 84), 3u);
    // Every link provisioned and left out of service.
    EXPECT_EQ(mapper(vtmpr(0) + 1 + 219) & 0xF, 15u);
    EXPECT_EQ(mapper(vtmpr(2) + 21 + 219) & 0xF, 15u);
}

TEST_F(Stm1Unit, DisablingClearsEveryAlarmGraysTheLedAndTheLocalSyncSourceGuardsIt)
{
    ASSERT_EQ(board("irq 0x4 0x4"), "ok");
    ASSERT_TRUE(alarm_becomes("stm1-los", "raised"));

    // A local sync source on an STM-1 VC keeps the interface enabled.
    const std::string source = SYNC + "local-sync-source[1]";
    if (p.set(source, "id= 1 valid= 1 source= 0 2 5 index= 0 active= 0 quality= 0", INTERNAL)) {
        EXPECT_EQ(p.set_code(STM1 + "admin", "disable"), 9208);
        std::string after = log();
        EXPECT_TRUE(p.set(source, "id= 1 valid= 0 source= 0 2 5 index= 0 active= 0 quality= 0", INTERNAL))
            << log().substr(after.size());
    } else {
        ADD_FAILURE() << "the sync source on VC 5 was refused";
    }

    ASSERT_TRUE(p.set(STM1 + "admin", "disable"));
    EXPECT_TRUE(alarm_becomes("stm1-los", "cleared"));
    EXPECT_TRUE(p.becomes(STM1 + "stm1-led", "gray"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", 6) & 0xC) == 0xC; })) << reg("fpga", 6);
    EXPECT_NE(reg("fpga", 2) & (1u << 10), 0u);
    EXPECT_EQ(p.get(STM1 + "oper-status"), "down");
    // Every link's reception off.
    EXPECT_EQ(mapper(vtmpr(1) + 7 + 219) & 0xF, 15u);
}

TEST_F(Stm1Unit, DefectsBecomeAlarms)
{
    // Loss of signal, not reported while the line is looped toward the system.
    ASSERT_EQ(board("irq 0x4 0x4"), "ok");
    ASSERT_TRUE(alarm_becomes("stm1-los", "raised"));
    ASSERT_TRUE(p.set(STM1 + "line-loopback", "loopback-towards-system"));
    EXPECT_TRUE(alarm_becomes("stm1-los", "cleared"));
    EXPECT_TRUE(alarm_becomes("loopback-at-stm1", "raised"));
    ASSERT_TRUE(p.set(STM1 + "line-loopback", "off"));
    ASSERT_EQ(board("irq 0 0"), "ok");
    EXPECT_TRUE(alarm_becomes("stm1-los", "cleared"));

    // A lasting PLL unlock is reported, after its debounce.
    ASSERT_EQ(board("irq 0x40 0x40"), "ok");
    EXPECT_TRUE(alarm_becomes("stm1-pll-unlocked", "raised"));
    EXPECT_EQ(p.get(STM1 + "oper-status"), "down");
    ASSERT_EQ(board("irq 0 0"), "ok");
    EXPECT_TRUE(alarm_becomes("stm1-pll-unlocked", "cleared"));

    // A latched loss of frame reaches the protection FPGA from the interrupt thread, even
    // while the interface is disabled.
    ASSERT_TRUE(p.set(STM1 + "admin", "disable"));
    set_reg("mapper", TMUX + 61, 0x4);
    set_reg("mapper", TMUX + 7, 0x4);
    ASSERT_EQ(board("irq 0x2 0"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "protection", 39) & 1) == 1; }));
    set_reg("mapper", TMUX + 61, 0);
    set_reg("mapper", TMUX + 7, 0);
    ASSERT_EQ(board("irq 0x2 0"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "protection", 39) & 1) == 0; }));
}

TEST_F(Stm1Unit, ClockSourceRulesAndTheSsmTheyCarry)
{
    struct Case {
        const char *param, *value;
        int code;
    };
    ASSERT_TRUE(p.set(STM1 + "sync-clock-source-vc", "3"));
    // The sync VC is programmed into the backplane-to-STM LUT line of the clock time slot.
    EXPECT_NE(reg("lut7", 180), 0u);
    const Case refused[] = {
        {"clock-source", "sync", 9216},         // a VC of this STM-1 feeds the shelf clock
        {"sync-clock-source-vc", "3", 9224},    // already the clock source
        {"sync-clock-source-vc", "64", 9218},   // beyond the VCs
    };
    for (const Case &c : refused)
        EXPECT_EQ(p.set_code(STM1 + c.param, c.value), c.code) << c.param << " " << c.value;
    ASSERT_TRUE(p.set(STM1 + "sync-clock-source-vc", "0"));
    ASSERT_TRUE(p.set(STM1 + "clock-source", "sync"));
    EXPECT_EQ(p.set_code(STM1 + "sync-clock-source-vc", "3"), 9215);
    ASSERT_TRUE(p.set(STM1 + "clock-source", "internal-clock"));
    ASSERT_TRUE(p.set(STM1 + "admin", "disable"));
    EXPECT_EQ(p.set_code(STM1 + "sync-clock-source-vc", "3"), 9223);
    ASSERT_TRUE(p.set(STM1 + "admin", "enable"));

    // Timed from a VC that no trail maps: its clock fails and the SSM says "do not use".
    ASSERT_TRUE(p.set(STM1 + "clock-source", "stm1-vc"));
    EXPECT_TRUE(alarm_becomes("stm1-sync-clock-signal-failure", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return (mapper(TMUX + 172) >> 8 & 0xF) == 0xF; }));
    ASSERT_TRUE(p.set(STM1 + "clock-source", "internal-clock"));
    EXPECT_TRUE(alarm_becomes("stm1-sync-clock-signal-failure", "cleared"));
    EXPECT_TRUE(test_wait_for([&] { return (mapper(TMUX + 172) >> 8 & 0xF) == 0xB; }));

    // Loop timing falls back to the internal clock while the line is lost.
    ASSERT_EQ(board("irq 0x4 0x4"), "ok");
    ASSERT_TRUE(alarm_becomes("stm1-los", "raised"));
    ASSERT_TRUE(p.set(STM1 + "clock-source", "loop"));
    EXPECT_EQ(p.get(STM1 + "clock-source-status"), "internal-clock");
    ASSERT_EQ(board("irq 0 0"), "ok");
    EXPECT_TRUE(p.becomes(STM1 + "clock-source-status", "loop")) << alarm("stm1-los") << log();
}

TEST_F(Stm1Unit, J0TraceIsSentCheckedAndCompared)
{
    ASSERT_TRUE(p.set(STM1 + "transmit-trace-identifier", "ABC"));
    uint8_t block[16] = {0x80, 'A', 'B', 'C'};
    block[0] |= UTIL_TableChecksum(0, block, 16);
    // The frame is written when the set's notification is served.
    EXPECT_TRUE(test_wait_for([&] { return mapper(TMUX + 374) == (uint32_t('A') << 8 | block[0]); }));
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t want = uint32_t(block[(2 * i + 1) % 16]) << 8 | block[(2 * i) % 16];
        EXPECT_EQ(mapper(TMUX + 374 + i), want) << i;
    }
    EXPECT_NE(mapper(TMUX + 148) & (1u << 8), 0u);

    // What the line brings is compared with what is expected.
    for (uint32_t i = 0; i < 32; i++)
        set_reg("mapper", TMUX + 342 + i, uint32_t(block[(2 * i + 1) % 16]) << 8 | block[(2 * i) % 16]);
    ASSERT_TRUE(p.set(STM1 + "expected-trace-identifier", "ABC"));
    EXPECT_TRUE(p.becomes(STM1 + "received-trace-identifier", "ABC"));
    EXPECT_TRUE(alarm_becomes("j0-mismatch", "cleared"));
    ASSERT_TRUE(p.set(STM1 + "expected-trace-identifier", "XYZ"));
    EXPECT_TRUE(alarm_becomes("j0-mismatch", "raised"));

    EXPECT_NE(p.set_code(STM1 + "trace-identifier-string-length", "62"), 0);  // T1 boards only
    EXPECT_EQ(p.set_code(STM1 + "transmit-trace-identifier", "A B"), 20);
    EXPECT_EQ(p.get(STM1 + "transmit-trace-identifier"), "ABC");

    ASSERT_TRUE(p.set(STM1 + "excessive-ber-threshold", "1e-4"));
    const uint32_t exber[] = {0, 477, 15, 0, 405, 7};
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(mapper(TMUX + 227 + i), exber[i]) << 227 + i;
    ASSERT_TRUE(p.set(STM1 + "signal-degrade-threshold", "1e-9"));
    const uint32_t sd[] = {56249, 327, 10, 32500, 1559, 15};
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(mapper(TMUX + 221 + i), sd[i]) << 221 + i;
    for (int i = 0; i < 32; i++)
        set_reg("mapper", TMUX + 342 + uint32_t(i), 0);
    ASSERT_TRUE(p.set(STM1 + "expected-trace-identifier", "0"));
    ASSERT_TRUE(p.set(STM1 + "transmit-trace-identifier", "0"));
}

TEST_F(Stm1Unit, ALoopbackEndsWhenItsTimeoutRunsOut)
{
    ASSERT_TRUE(p.set(STM1 + "loopback-timeout", "1"));
    ASSERT_TRUE(p.set(STM1 + "line-loopback", "loopback-towards-line"));
    int counter = std::stoi(p.get(STM1 + "loopback-counter"));
    EXPECT_GT(counter, 50);
    EXPECT_LE(counter, 60);
    EXPECT_EQ(mapper(TMUX + 16), 3u);  // the mapper's internal loopback
    EXPECT_TRUE(alarm_becomes("loopback-at-stm1", "raised"));
    EXPECT_TRUE(p.becomes(STM1 + "line-loopback", "off", 60000));
    EXPECT_EQ(p.get(STM1 + "loopback-counter"), "0");
    EXPECT_EQ(mapper(TMUX + 16), 0u);
    EXPECT_TRUE(alarm_becomes("loopback-at-stm1", "cleared"));
}

// The line loopback's STM-1 mirror reaches the interface: a loopback set through it is the
// interface's own, and the interface's state reads back through it.
TEST_F(Stm1Unit, TheLineLoopbackMirrorSetsAndReadsTheInterfacesLoopback)
{
    const std::string LINE = "/diagnostics/loopback/line-loopback/";
    ASSERT_TRUE(p.set(LINE + "stm1-line-loopback", "loopback-towards-system"));
    EXPECT_EQ(p.get(STM1 + "line-loopback"), "loopback-towards-system");
    EXPECT_TRUE(alarm_becomes("loopback-at-stm1", "raised"));
    ASSERT_TRUE(p.set(STM1 + "line-loopback", "off"));
    EXPECT_EQ(p.get(LINE + "stm1-line-loopback"), "off");
    EXPECT_TRUE(alarm_becomes("loopback-at-stm1", "cleared"));
}

TEST_F(Stm1Unit, PeerInformationIsClearedByItsCommandAndTheBridges)
{
    const char *const commands[] = {"cd /interfaces/sdh/stm1\nstm1-clear-peer-info\n",
                                    "cd /interfaces/ethernet/bridge\nclear-all-peer-info\n"};
    for (const char *command : commands) {
        ASSERT_TRUE(p.set(STM1 + "peer-ip-address", "10.1.2.3"));
        ASSERT_TRUE(p.set(STM1 + "peer-slot-id", "4"));
        ASSERT_TRUE(p.set(STM1 + "peer-port-number", "2"));
        ASSERT_TRUE(p.set(STM1 + "peer-description", "far"));
        ASSERT_TRUE(p.set(STM1 + "node-to-node-connection", "enable"));
        int rc = -1;
        std::string out = unit.shell(command, &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(p.get(STM1 + "peer-ip-address"), "0.0.0.0") << command;
        EXPECT_EQ(p.get(STM1 + "peer-slot-id"), "0");
        EXPECT_EQ(p.get(STM1 + "peer-port-number"), "1");
        EXPECT_EQ(p.get(STM1 + "peer-description"), "");
        EXPECT_EQ(p.get(STM1 + "node-to-node-connection"), "disable");
    }
}

TEST_F(Stm1Unit, ABoardThatStopsAnsweringOrAFailingInterruptNodeStallsNothing)
{
    ASSERT_EQ(board("irq 0x4 0x4"), "ok");
    ASSERT_TRUE(alarm_becomes("stm1-los", "raised"));
    ASSERT_EQ(board("refuse on"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return log().find("ERROR") != std::string::npos; }, 30000));
    EXPECT_EQ(p.get(STM1 + "stm1-los"), "raised");
    EXPECT_EQ(p.get(STM1 + "admin"), "enable");  // the unit serves
    ASSERT_EQ(board("refuse off"), "ok");

    // The interrupt node fails every request: the thread backs off instead of spinning.
    sim_reg({"failing", "/dev/fpga_db"});
    size_t mark = unit.log().size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string during = unit.log().substr(mark);
    sim_reg({"working", "/dev/fpga_db"});
    size_t lines = size_t(std::count(during.begin(), during.end(), '\n'));
    size_t waits = 0;
    for (size_t at = during.find("Error in fpgaEventWait"); at != std::string::npos;
         at = during.find("Error in fpgaEventWait", at + 1))
        waits++;
    EXPECT_LE(waits, 12u) << during;
    EXPECT_LT(lines, 200u);
}

}  // namespace
