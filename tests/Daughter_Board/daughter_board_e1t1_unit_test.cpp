// "/platform/daughter-board" on one started unit with the usual E1/T1 card fitted: the card
// published, given a WORKING record and started; the debug commands on the card's registers
// and its LIU chips; and the FPGA commands that reload, reset and reopen the card. Each test
// leaves the card as it found it; what the start did is kept as it was right after it.
#include "Daughter_Board/daughter_board_card.h"
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace db_card;

namespace {

struct DaughterBoardE1T1Unit : ::testing::Test {
    static inline std::unique_ptr<TestUnit> unit;
    static inline std::unique_ptr<UnitParams> p;
    // What the card's FPGA was given and how its Init ended, as the start left them.
    static inline std::string started_image, started_commands, started_init;

    static void SetUpTestSuite()
    {
        unit = std::make_unique<TestUnit>("dboard");
        ASSERT_TRUE(fit(*unit, Card()));
        ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_db", 0, 0, 0x1200, 0xFFFF), 0);  // running version 0x12
        ASSERT_EQ(unit->up(), 0);
        p = std::make_unique<UnitParams>();
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(test_wait_for([] { return unit->log().find("qomd: engine ") != std::string::npos; }));
        started_image = test_read_file(unit->path("/sim/fpga/fpga_db.image"));
        started_commands = fpga_commands(*unit);
        started_init = cd_and(*unit, "test-init\n");
    }
    static void TearDownTestSuite()
    {
        p.reset();
        unit.reset();
    }
    void SetUp() override { ASSERT_NE(p, nullptr) << "the unit did not start"; }
};

}  // namespace

TEST_F(DaughterBoardE1T1Unit, AnE1T1CardIsPublishedGetsAWorkingRecordAndIsStarted)
{
    const std::pair<const char *, const char *> published[] = {
        {"entity-state", "ready"},
        {"board-type", "e1t1"},
        {"board-sub-type", "e1"},
        {"num-of-interfaces", "16"},
        {"firmware", "3"},
        {"hardware", "16x-e1t1-card"},
        {"serial-number", "DB-0042"},
        {"part-number", "PDH-16E1"},
        {"comments", "factory"},
        {"date-code", "1609459200"},
        {"hass-number", "2"},
        {"running-firmware-version", "0x12"},
        {"eeprom-access-failure", "cleared"},
    };
    for (const auto &[item, value] : published)
        EXPECT_EQ(p->get(DB + item), value) << item;
    EXPECT_EQ(p->get(DB + "mac", 3), "-");  // only the pseudowire card has one (inhibited)

    // No WORKING record: a new one, its hours 0 as the CONFIGURATION record's field is erased.
    std::vector<uint8_t> e = eeprom(*unit);
    ASSERT_EQ(e.size(), EEPROM_SIZE);
    EXPECT_TRUE(wrk_checksum_is_crc(e));
    EXPECT_EQ(be_get32(e.data() + WRK + 4), 0u);
    EXPECT_EQ(e[WRK + 8], 0xBE);
    EXPECT_EQ(e[WRK + WRK_SIZE - 1], 0xBE);
    EXPECT_EQ(p->get(DB + "num-of-working-hours"), "0");

    EXPECT_EQ(started_image, "image of card 11");
    EXPECT_NE(started_commands.find("FPGA:ST:E1T1"), std::string::npos) << started_commands;
    EXPECT_EQ(p->get("/platform/max-physical-ports"), "32");  // the main board's 16 and the card's
    EXPECT_NE(started_init.find("DAUGHTER BOARD Init SUCCESS"), std::string::npos) << started_init;
    EXPECT_EQ(unit->log().find("mismatch in PDH types"), std::string::npos);
}

TEST_F(DaughterBoardE1T1Unit, RegisterCommandsParseCheckAndReachTheCardAndItsLius)
{
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_db", 0, 16, 0x1234, 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_db", 0, 3, 0x00A0, 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_db", 0, 27, 0x0027, 0xFFFF), 0);  // a hexadecimal address ending in b
    // A script stops at its first failing command: each failure ends one.
    const char *const scripts[] = {
        "fpga-read 0x10\nfpga-read 10b\nfpga-read 0x1b\nfpga-read 12x\n",
        "fpga-write 5\n",
        "fpga-write-field 5 zz 1\n",
        "fpga-read-field 3 0x00F0\n"
        "fpga-write 0x20 0xbeef\n"
        "fpga-write-bit 0x20 0 0\n"
        "fpga-read-bit 0x20 1\n"
        "fpga-read 0x20\n"
        "fpga-write-liuc 1 5 0x3c\n"
        "fpga-read-liuc 1 5\n"
        "fpga-write-liuc-field 1 5 0x0f 0\n"
        "fpga-read-liuc-field 1 5 0xff\n"
        "fpga-read-liuc-bit 1 5 5\n"
        "fpga-read-liuc x 5\n",
        "fpga-write-liuc-bit 1 5\n",
    };
    std::string out;
    for (const char *script : scripts) {
        int rc = -1;
        out += cd_and(*unit, script, &rc);
        out += "exit status " + std::to_string(rc) + "\n";
    }
    test_check_golden("daughter-board", out);
    HW_SIM_REG r;
    ASSERT_EQ(hw_sim_reg_get(unit->root, "/dev/fpga_db", 0, 0x20, &r), 0);
    EXPECT_EQ(r.value, 0xbeee);
}

TEST_F(DaughterBoardE1T1Unit, FpgaCommandsReloadResetAndReopenTheCard)
{
    const std::string file = unit->path("/usr/local/lib/idu_fw/fpga_db_11.fw");
    const std::string image = test_read_file(file);
    HW_SIM_REG scratch{};
    ASSERT_EQ(hw_sim_reg_get(unit->root, "/dev/fpga_db", 0, 2, &scratch), 0);

    test_write_file(file, "newer image");
    int rc = -1;
    std::string out = cd_and(*unit, "load-fpga\nfpga-sw-reset\ninit-fpga\ntest-init\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(test_read_file(unit->path("/sim/fpga/fpga_db.image")), "newer image");
    EXPECT_NE(out.find("DB FPGA sw reset...DONE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DAUGHTER BOARD Init SUCCESS"), std::string::npos) << out;  // the state put back

    // The scratch register keeps one bit: every load attempt fails its check.
    ASSERT_EQ(hw_sim_reg_stick(unit->root, "/dev/fpga_db", 0, 2, 0x0001, 0), 0);
    size_t mark = unit->log().size();
    out = cd_and(*unit, "load-fpga\n", &rc);
    EXPECT_NE(rc, 0) << out;
    std::string log = unit->log().substr(mark);
    EXPECT_NE(log.find("DB fpga load #3 failed (r/w check), board type 11"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed To Load Daughter Board FPGA (/usr/local/lib/idu_fw/fpga_db_11.fw)"), std::string::npos)
        << log;

    // The card as it was: its register free, its image loaded again and its Init done.
    ASSERT_EQ(hw_sim_reg_stick(unit->root, "/dev/fpga_db", 0, 2, 0, 0), 0);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_db", 0, 2, scratch.value, 0xFFFF), 0);
    test_write_file(file, image);
    out = cd_and(*unit, "load-fpga\ninit-fpga\ntest-init\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(test_read_file(unit->path("/sim/fpga/fpga_db.image")), image);
    EXPECT_NE(out.find("DAUGHTER BOARD Init SUCCESS"), std::string::npos) << out;
}
