// "/platform/daughter-board" on real units with a card fitted, each test on a unit of its
// own: cards of other kinds and records of other forms, the EEPROM records read, checked,
// repaired and written back field by field with a fresh checksum and kept across restarts;
// the card's FPGA image loaded, left out and skipped on a warm start; the working hours; and
// the EEPROM debug commands. The tests that share one started unit with the usual card are in
// daughter_board_e1t1_unit_test.cpp.
#include "Daughter_Board/daughter_board_card.h"
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace db_card;

namespace {

struct DaughterBoardUnit : ::testing::Test {
    TestUnit unit{"dboard"};
    UnitParams p;

    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    std::string eeprom_path() const { return db_card::eeprom_path(unit); }
    std::vector<uint8_t> eeprom() const { return db_card::eeprom(unit); }
    // Fits the card: its EEPROM, its presence line and (unless left out) its FPGA image.
    void fit(const Card &card, bool with_image = true) { ASSERT_TRUE(db_card::fit(unit, card, with_image)); }
    void start()
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void restart()
    {
        ASSERT_EQ(unit.down(), 0);
        start();
    }
    std::string fpga_commands() const { return db_card::fpga_commands(unit); }
    std::string cd_and(const std::string &lines, int *rc = nullptr) const { return db_card::cd_and(unit, lines, rc); }
    bool alarm_raised() { return p.get(DB + "eeprom-access-failure") == "raised"; }
};

struct RecordCase {
    const char *name;
    Card (*card)();
    bool erased;         // every byte 0xFF
    bool valid;          // the unit takes the card
    uint32_t wrk_hours;  // hours of the WORKING record afterwards
};

const RecordCase RECORD_CASES[] = {
    {"OlderChecksumForm",
     [] {
         Card c;
         c.old_checksum = true;
         c.wrk_hours = 7;
         return c;
     },
     false, true, 7},
    {"HoursSeedANewWorkingRecord",
     [] {
         Card c;
         c.cfg_hours = 1234;
         return c;
     },
     false, true, 1234},
    {"AnErasedEeprom", [] { return Card(); }, true, false, 0},
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

// One unit per case, so the cases start side by side.
struct DaughterBoardRecords : DaughterBoardUnit, ::testing::WithParamInterface<RecordCase> {};

}  // namespace

TEST_P(DaughterBoardRecords, OfOtherKindsAreRepairedOrRefused)
{
    const RecordCase &c = GetParam();
    Card card = c.card();
    fit(card);
    if (c.erased)
        test_write_file(eeprom_path(), std::string(EEPROM_SIZE, '\xFF'));
    std::vector<uint8_t> before = eeprom();
    start();
    std::vector<uint8_t> e = eeprom();
    if (c.valid) {
        EXPECT_FALSE(alarm_raised());
        EXPECT_TRUE(cfg_checksum_is_crc(e));
        EXPECT_TRUE(std::equal(e.begin() + 4, e.begin() + CFG_SIZE, before.begin() + 4));
        EXPECT_TRUE(wrk_checksum_is_crc(e));
        EXPECT_EQ(p.get(DB + "num-of-working-hours"), std::to_string(c.wrk_hours));
        if (card.wrk_hours >= 0) {  // a valid WORKING record is left as it was
            EXPECT_TRUE(std::equal(e.begin() + WRK, e.begin() + WRK + WRK_SIZE, before.begin() + WRK));
        }
    } else {
        EXPECT_TRUE(p.becomes(DB + "eeprom-access-failure", "raised"));
        EXPECT_EQ(e, before);
        EXPECT_EQ(p.get(DB + "board-type"), "not-available");
        EXPECT_EQ(p.get(DB + "serial-number"), "1234567890");
        EXPECT_EQ(fpga_commands(), "");  // no FPGA loaded or started
        EXPECT_NE(unit.log().find("ERROR in cfg checksum of DB EEPROM"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Card, DaughterBoardRecords, ::testing::ValuesIn(RECORD_CASES),
                         [](const ::testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

TEST_F(DaughterBoardUnit, FieldSetsWriteTheEepromThenTheChecksumAndSurviveARestart)
{
    fit(Card());
    start();
    EXPECT_TRUE(p.set(DB + "date-code", "1700000000"));
    EXPECT_TRUE(p.set(DB + "serial-number", "SN-77"));
    EXPECT_TRUE(p.set(DB + "board-sub-type", "t1"));
    EXPECT_FALSE(p.set(DB + "board-sub-type", "optical-sfp"));  // an STM-1 card's
    EXPECT_FALSE(p.set(DB + "hardware", "6"));                  // a pseudowire card's
    EXPECT_FALSE(p.set(DB + "date-code", "1", 3));              // a technician may not
    std::vector<uint8_t> e = eeprom();
    EXPECT_EQ(be_get32(e.data() + 40), 1700000000u);
    EXPECT_EQ(be_get32(e.data() + 8), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.data() + 56)), "SN-77");
    EXPECT_EQ(e[56 + 5], 0);  // the rest of the field cleared
    EXPECT_TRUE(cfg_checksum_is_crc(e));
    EXPECT_EQ(p.get(DB + "checksum"), std::to_string(be_get32(e.data())));

    restart();
    EXPECT_EQ(p.get(DB + "date-code"), "1700000000");
    EXPECT_EQ(p.get(DB + "serial-number"), "SN-77");
    EXPECT_EQ(p.get(DB + "board-sub-type"), "t1");
    // The card's T1 lines on a main board of E1 lines are only told.
    EXPECT_NE(unit.log().find("mismatch in PDH types (main=1, db=2)"), std::string::npos);

    // The EEPROM gone: the write fails, the alarm rises and the value stays.
    ASSERT_EQ(std::remove(eeprom_path().c_str()), 0);
    EXPECT_FALSE(p.set(DB + "date-code", "5"));
    EXPECT_EQ(p.get(DB + "date-code"), "1700000000");
    EXPECT_TRUE(p.becomes(DB + "eeprom-access-failure", "raised"));
    EXPECT_NE(unit.log().find("ERROR in file open during writing date_code on DB EEPROM"), std::string::npos);
}

TEST_F(DaughterBoardUnit, APseudowireCardShowsItsMacAndWarmStartsSkipTheImage)
{
    Card card;
    card.type = 16;
    card.sub_type = 31;
    card.hardware = 5;
    fit(card);
    start();
    EXPECT_EQ(p.get(DB + "board-type"), "pseudo-wire");
    EXPECT_EQ(p.get(DB + "mac"), "00:20:8f:01:a2:ff");
    EXPECT_EQ(p.get(DB + "hardware"), "wintegra-base-with-1588");
    EXPECT_TRUE(p.set(DB + "mac", "02:00:00:00:00:07"));
    EXPECT_FALSE(p.set(DB + "mac", "02:00:00"));
    std::vector<uint8_t> e = eeprom();
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 24, e.begin() + 30), (std::vector<uint8_t>{2, 0, 0, 0, 0, 7}));
    EXPECT_TRUE(cfg_checksum_is_crc(e));
    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga_db.image")), "image of card 16");
    EXPECT_NE(cd_and("test-init\n").find("DAUGHTER BOARD Init SUCCESS"), std::string::npos);

    // The next start is warm: the card keeps its image and is only started again.
    std::remove(unit.path("/usr/local/lib/idu_fw/fpga_db_16.fw").c_str());
    restart();
    std::string cmds = fpga_commands();
    EXPECT_EQ(cmds.find("FPGA:ST:STM1"), cmds.rfind("FPGA:ST:STM1") - 13) << cmds;
    EXPECT_EQ(unit.log().find("does not exist"), std::string::npos);
}

TEST_F(DaughterBoardUnit, AMissingImageLeavesTheCardStopped)
{
    fit(Card(), false);
    start();
    EXPECT_NE(unit.log().find("Daughter board fpga file (/usr/local/lib/idu_fw/fpga_db_11.fw) does not exist"),
              std::string::npos);
    EXPECT_EQ(fpga_commands(), "");
    EXPECT_NE(cd_and("test-init\n").find("DAUGHTER BOARD Init FAILED"), std::string::npos);
    EXPECT_EQ(p.get("/platform/max-physical-ports"), "16");

    // The end of start-up leaves the cold-start code, so the next start loads the image.
    ASSERT_TRUE(test_wait_for([&] { return unit.log().find("qomd: engine ") != std::string::npos; }));
    HW_SIM_REG r{};
    ASSERT_EQ(hw_sim_reg_get(unit.root, "/dev/fpga", 0, 10, &r), 0);
    EXPECT_EQ(r.value & 0x3F, 24u);
    test_write_file(unit.path("/usr/local/lib/idu_fw/fpga_db_11.fw"), "image of card 11");
    restart();
    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga_db.image")), "image of card 11");
    EXPECT_NE(cd_and("test-init\n").find("DAUGHTER BOARD Init SUCCESS"), std::string::npos);
}

TEST_F(DaughterBoardUnit, EachHourOfRunningIsCountedIntoTheWorkingRecord)
{
    setenv("QOMD_TIME_SCALE", "0.003", 1);  // an hour of ticks in about eleven seconds
    Card card;
    card.wrk_hours = 41;
    fit(card);
    start();
    EXPECT_EQ(p.get(DB + "num-of-working-hours"), "41");
    ASSERT_TRUE(p.becomes(DB + "num-of-working-hours", "42", 120000));
    std::vector<uint8_t> e = eeprom();
    EXPECT_EQ(be_get32(e.data() + WRK + 4), 42u);
    EXPECT_TRUE(wrk_checksum_is_crc(e));
}

TEST_F(DaughterBoardUnit, EepromCommandsClearRechecksumAndReread)
{
    fit(Card());
    start();
    std::vector<uint8_t> valid = eeprom();

    // Older checksum form, then a re-read: back to the CRC form, WORKING record untouched.
    cd_and("write-old-crc\n");
    std::vector<uint8_t> e = eeprom();
    EXPECT_EQ(be_get32(e.data()), ~old_sum_of(e.data(), CFG_SIZE));
    std::string out = cd_and("force-read-eeprom\n");
    EXPECT_NE(out.find("DB CFG Parameters DUMP:\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 00 00 00 0B 00 00 00 01 00 00 00 10   \t"), std::string::npos) << out;
    e = eeprom();
    EXPECT_EQ(e, valid);

    out = cd_and("test-checksum\n");
    char line[64];
    std::snprintf(line, sizeof line, "cfg phys read crc: 0x%08X\n", be_get32(valid.data()));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("wrk mem  calc crc: "), std::string::npos) << out;

    // Cleared: all zeros fail the check; "write-crc" makes both zero records valid again.
    cd_and("clear-eeprom\n");
    EXPECT_EQ(eeprom(), std::vector<uint8_t>(EEPROM_SIZE, 0));
    EXPECT_EQ(p.get(DB + "board-type"), "not-available");
    size_t mark = unit.log().size();
    cd_and("force-read-eeprom\n");
    EXPECT_NE(unit.log().find("ERROR in cfg checksum of DB EEPROM", mark), std::string::npos);
    restart();
    EXPECT_TRUE(p.becomes(DB + "eeprom-access-failure", "raised"));
    cd_and("write-crc\nforce-read-eeprom\n");
    EXPECT_TRUE(p.becomes(DB + "eeprom-access-failure", "cleared"));
    e = eeprom();
    EXPECT_TRUE(cfg_checksum_is_crc(e));
    EXPECT_TRUE(wrk_checksum_is_crc(e));

    out = cd_and("dump-parameters\n");
    EXPECT_NE(out.find("DB CFG Parameters Print:\nDB Parameters Print: checksum "), std::string::npos) << out;
    EXPECT_NE(out.find("DB Parameters Print: hw_spare1 0x000000\n"), std::string::npos) << out;
}

TEST_F(DaughterBoardUnit, ATextFillingItsFieldIsNotPublishedAndTheRestIs)
{
    Card card;
    card.serial = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 characters, no NUL within the field
    fit(card);
    start();
    EXPECT_EQ(p.get(DB + "serial-number"), "1234567890");
    EXPECT_EQ(p.get(DB + "part-number"), "PDH-16E1");
    EXPECT_EQ(p.get(DB + "comments"), "factory");
    EXPECT_NE(unit.log().find("DAUGHTER_BOARD_read_eeprom, failed to write serial_number"), std::string::npos);
    EXPECT_NE(cd_and("dump-parameters\n").find("serial_number ABCDEFGHIJKLMNOPQRSTUVWX\n"), std::string::npos);
}
