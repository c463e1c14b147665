// "/interfaces/sdh/stm1" on units started for one case each: boards without the STM-1 card
// or with a card it does not take, a card whose FPGA did not load or whose mapper does not
// answer, the unit's protection mode reaching the board, a T1 card with the standard KLM
// mapping, and a warm restart.
#include "Daughter_Board/daughter_board_card.h"
#include "STM1/stm1_unit.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using namespace stm1_unit;

namespace {

constexpr uint32_t INTERNAL = 5;

struct Stm1OwnUnit : OwnUnit, Stm1Base {
    Stm1OwnUnit() : OwnUnit("stm1-own"), Stm1Base(own_unit, own_p) {}

    void up(const TestBoardItems &items, bool wait_ready = true)
    {
        unit.board(test_board(items));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        if (wait_ready) {
            ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
        }
    }
};

TEST_F(Stm1OwnUnit, WithoutTheStm1CardTheInterfaceIsInhibitedAndQuiet)
{
    struct Case {
        const char *daughter_board;
    };
    for (const Case c : {Case{""}, Case{"e1t1"}}) {
        up({{"daughter-board", c.daughter_board}});
        EXPECT_EQ(p.get(STM1 + "entity-state.inhibit"), "yes") << c.daughter_board;
        EXPECT_NE(p.get(STM1 + "k9q-initialization-failure"), "raised");
        EXPECT_EQ(log().find("STM1_init"), std::string::npos) << log();
        ASSERT_EQ(unit.down(), 0);
        std::remove(unit.path("/dev/eeprom").c_str());
    }
}

TEST_F(Stm1OwnUnit, ACardOfAnotherSubTypeFailsItsStartWithoutTheAlarm)
{
    db_card::Card card;
    card.type = 12;
    card.sub_type = 10;
    card.hardware = 2;
    ASSERT_TRUE(db_card::fit(unit, card));
    up({{"daughter-board", "stm1"}}, false);
    EXPECT_TRUE(test_wait_for([&] { return log().find("ERROR in STM1_init(): no STM1 DB found") != std::string::npos; },
                              60000))
        << log();
    EXPECT_NE(p.get(STM1 + "k9q-initialization-failure"), "raised");
}

TEST_F(Stm1OwnUnit, ACardWhoseFpgaDidNotLoadRaisesTheLoadAndStartAlarms)
{
    ASSERT_EQ(test_run({"mkdir", "-p", unit.path("/sim")}, nullptr), 0);
    test_write_file(unit.path("/sim/eth-fpga.commands"), "echo on\n");
    up({{"daughter-board", "stm1"}}, false);
    EXPECT_TRUE(p.becomes(STM1 + "k9q-initialization-failure", "raised", 60000));
    EXPECT_EQ(p.get("/platform/idc-board/fpga/file-load-error-alarm"), "raised");
    EXPECT_NE(unit.log().find("STM1: Daughter board fpga loading problem (/usr/local/lib/idu_fw/fpga_db_12.fw)"),
              std::string::npos);
}

// A mapper that answers no read stops the start in the TMUX set-up: the step that failed is
// named, and so is the driver's result.
TEST_F(Stm1OwnUnit, AMapperThatDoesNotAnswerStopsTheStartAtTheStepNamed)
{
    ASSERT_EQ(test_run({"mkdir", "-p", unit.path("/sim")}, nullptr), 0);
    test_write_file(unit.path("/sim/eth-fpga.commands"), "refuse mapper\n");
    up({{"daughter-board", "stm1"}}, false);
    EXPECT_TRUE(p.becomes(STM1 + "k9q-initialization-failure", "raised", 60000));
    for (const char *line : {"STM1_TMUX_init: failed to set the concatenation bits of TMUX register 81\n",
                             "STM1_init_ultramapper: failed to init Tmux device (FAILURE)\n",
                             "ERROR in STM1_init() - failed to Initialize UM device \n"})
        EXPECT_NE(log().find(line), std::string::npos) << line << log();
}

// The board learns the unit's protection mode as it changes (bit 8 of its configuration word
// set while the unit is active), and a protected unit sending normally leaves its transmit
// mute to the board. The unit turns standby as its protection FPGA reports it (and stays so:
// the case has the unit to itself).
TEST_F(Stm1OwnUnit, TheBoardLearnsTheUnitsProtectionMode)
{
    up({{"daughter-board", "stm1"}});
    const std::string MATE = "/platform/mate-idu/";
    ASSERT_TRUE(p.set(MATE + "protection-admin", "1+1-hsb"));
    ASSERT_TRUE(p.becomes(MATE + "protection-mode", "active"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", 2) & 0x100) != 0; })) << reg("fpga", 2);
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", 6) & 0x2) == 0; })) << reg("fpga", 6);
    sim_reg({"set", "protection", "0", "0x08", "0x08"});
    sim_reg({"event", "protection", "0", "0x0C02"});
    ASSERT_TRUE(p.becomes(MATE + "protection-mode", "standby"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", 2) & 0x100) == 0; })) << reg("fpga", 2);
}

TEST_F(Stm1OwnUnit, AT1CardMapsVcsByTheStandardKlmOrderWhenAsked)
{
    up({{"daughter-board", "stm1"}, {"type-of-tdm-interfaces", "2"}});
    EXPECT_EQ(p.get(STM1 + "interface-type"), "oc3");
    EXPECT_EQ(p.get(STM1 + "max-num-of-vc"), "84");
    EXPECT_EQ(p.get(STM1 + "trace-identifier-string-length"), "62");
    const std::string source = "/interfaces/sync/local-sync-source[1]";
    // A sync source on a VC maps it: VC 29 is block 1 link 1 with the standard KLM order,
    // VC 4 block 0 link 2 without it.
    struct Case {
        const char *klm;
        int vc;
        uint32_t reg;
    } cases[] = {{"enable", 29, vtmpr(1) + 1 + 219}, {"disable", 4, vtmpr(0) + 2 + 219}};
    for (const Case &c : cases) {
        ASSERT_TRUE(p.set(STM1 + "ds1-standard-klm-mapping", c.klm));
        EXPECT_EQ(mapper(c.reg) & 0xF, 15u) << c.klm;
        const std::string edge = " source= 0 2 " + std::to_string(c.vc) + " index= 0 active= 0 quality= 0";
        ASSERT_TRUE(p.set(source, "id= 1 valid= 1" + edge, INTERNAL)) << c.klm;
        EXPECT_EQ(mapper(c.reg) & 0xF, 0u) << c.klm;  // mapped as VT1.5
        ASSERT_TRUE(p.set(source, "id= 1 valid= 0" + edge, INTERNAL));
        EXPECT_EQ(mapper(c.reg) & 0xF, 15u) << c.klm;
    }
    EXPECT_TRUE(p.set(STM1 + "trace-identifier-string-length", "62"));
}

TEST_F(Stm1OwnUnit, AWarmRestartKeepsTheBoardAndSwitchesTheLoopbackOff)
{
    up({{"daughter-board", "stm1"}});
    ASSERT_TRUE(p.set(STM1 + "loopback-timeout", "0"));
    ASSERT_TRUE(p.set(STM1 + "line-loopback", "loopback-towards-line"));
    ASSERT_TRUE(alarm_becomes("loopback-at-stm1", "raised"));
    board("ops", true);
    // The unit has told the board it runs, so its next start is warm.
    ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up(stm1_env()), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
    EXPECT_EQ(p.get(STM1 + "line-loopback"), "off");
    std::string ops = board("ops", true);
    EXPECT_EQ(ops.find("W 1=0xabcd"), std::string::npos) << "a warm start loads nothing";
    EXPECT_EQ(ops.find("MW 0xd0008=0x8"), std::string::npos) << "nor provisions the mapper";
}

}  // namespace
