// "/platform/daughter-board" on real units with a card fitted: the EEPROM records read,
// checked, repaired and written back field by field with a fresh checksum; the card's FPGA
// image loaded and started; the working hours; and the debug commands on the card's
// registers, its LIU chips and its EEPROM.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"
#include "util/text_util.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string DB = "/platform/daughter-board/";
constexpr size_t EEPROM_SIZE = 8192, CFG_SIZE = 228, WRK = 4096, WRK_SIZE = 256;
constexpr int GPIO_DB_PRESENT = 19;

uint32_t crc_of(const uint8_t *record, size_t size)
{
    static bool ready = false;
    if (!ready) {
        crc32_init();
        ready = true;
    }
    uint32_t crc = 0;
    crc32_stream(&crc, record + 4, uint32_t(size - 4));
    return crc;
}

uint32_t old_sum_of(const uint8_t *record, size_t size)
{
    uint32_t sum = 0;
    for (size_t at = 4; at < size; at += 4) {
        uint8_t w[4] = {};
        std::memcpy(w, record + at, std::min<size_t>(4, size - at));
        sum += be_get32(w);
    }
    return sum;
}

// What the factory writes: a CONFIGURATION record (the WORKING half erased unless given).
struct Card {
    uint32_t type = 11, sub_type = 1, interfaces = 16, firmware = 3, hardware = 0;
    uint32_t cfg_hours = 0xFFFFFFFFu, date_code = 1609459200, hass = 2;
    const char *serial = "DB-0042", *part = "PDH-16E1", *comments = "factory";
    uint8_t mac[6] = {0x00, 0x20, 0x8f, 0x01, 0xa2, 0xff};
    bool old_checksum = false;
    int wrk_hours = -1;  // a valid WORKING record with these hours, or none

    std::vector<uint8_t> image() const
    {
        std::vector<uint8_t> e(EEPROM_SIZE, 0xFF);
        uint8_t *c = e.data();
        std::memset(c, 0, CFG_SIZE);
        be_put32(c + 4, type);
        be_put32(c + 8, sub_type);
        be_put32(c + 12, interfaces);
        be_put32(c + 16, firmware);
        be_put32(c + 20, hardware);
        std::memcpy(c + 24, mac, 6);
        be_put32(c + 36, cfg_hours);
        be_put32(c + 40, date_code);
        be_put32(c + 44, hass);
        std::memcpy(c + 56, serial, std::min<size_t>(24, std::strlen(serial)));
        std::memcpy(c + 80, part, std::strlen(part));
        std::memcpy(c + 100, comments, std::strlen(comments));
        be_put32(c, ~(old_checksum ? old_sum_of(c, CFG_SIZE) : crc_of(c, CFG_SIZE)));
        if (wrk_hours >= 0) {
            uint8_t *w = c + WRK;
            std::memset(w, 0x11, WRK_SIZE);
            be_put32(w + 4, uint32_t(wrk_hours));
            be_put32(w, ~crc_of(w, WRK_SIZE));
        }
        return e;
    }
};

struct DaughterBoardUnit : ::testing::Test {
    TestUnit unit{"dboard"};
    UnitParams p;

    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    std::string eeprom_path() const { return unit.path("/dev/eeprom"); }
    std::vector<uint8_t> eeprom() const
    {
        std::string s = test_read_file(eeprom_path());
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    // Fits the card: its EEPROM, its presence line and (unless left out) its FPGA image.
    void fit(const Card &card, bool with_image = true)
    {
        unit.board(test_board({}));
        ASSERT_EQ(test_run({"mkdir", "-p", unit.path("/dev")}, nullptr), 0);
        std::vector<uint8_t> e = card.image();
        test_write_file(eeprom_path(), std::string(e.begin(), e.end()));
        test_write_file(unit.path("/sim/gpio"), std::string(GPIO_DB_PRESENT, '1') + "0");
        std::string image = unit.path(("/usr/local/lib/idu_fw/fpga_db_" + std::to_string(card.type) + ".fw").c_str());
        std::string dir = image.substr(0, image.rfind('/'));
        ASSERT_EQ(test_run({"mkdir", "-p", dir}, nullptr), 0);
        if (with_image)
            test_write_file(image, "image of card " + std::to_string(card.type));
    }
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
    std::string fpga_commands() const { return test_read_file(unit.path("/sim/fpga/fpga_db.cmd")); }
    std::string cd_and(const std::string &lines, int *rc = nullptr) const
    {
        return unit.shell("cd /platform/daughter-board\n" + lines, rc);
    }
    bool alarm_raised() { return p.get(DB + "eeprom-access-failure") == "raised"; }
};

bool cfg_checksum_is_crc(const std::vector<uint8_t> &e)
{
    return e.size() >= CFG_SIZE && be_get32(e.data()) == ~crc_of(e.data(), CFG_SIZE);
}

bool wrk_checksum_is_crc(const std::vector<uint8_t> &e)
{
    return e.size() >= WRK + WRK_SIZE && be_get32(e.data() + WRK) == ~crc_of(e.data() + WRK, WRK_SIZE);
}

}  // namespace

TEST_F(DaughterBoardUnit, AnE1T1CardIsPublishedGetsAWorkingRecordAndIsStarted)
{
    Card card;
    fit(card);
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga_db", 0, 0, 0x1200, 0xFFFF), 0);  // running version 0x12
    start();
    EXPECT_EQ(p.get(DB + "entity-state"), "ready");
    EXPECT_EQ(p.get(DB + "board-type"), "e1t1");
    EXPECT_EQ(p.get(DB + "board-sub-type"), "e1");
    EXPECT_EQ(p.get(DB + "num-of-interfaces"), "16");
    EXPECT_EQ(p.get(DB + "firmware"), "3");
    EXPECT_EQ(p.get(DB + "hardware"), "16x-e1t1-card");
    EXPECT_EQ(p.get(DB + "serial-number"), "DB-0042");
    EXPECT_EQ(p.get(DB + "part-number"), "PDH-16E1");
    EXPECT_EQ(p.get(DB + "comments"), "factory");
    EXPECT_EQ(p.get(DB + "date-code"), "1609459200");
    EXPECT_EQ(p.get(DB + "hass-number"), "2");
    EXPECT_EQ(p.get(DB + "running-firmware-version"), "0x12");
    EXPECT_EQ(p.get(DB + "mac", 3), "-");  // only the pseudowire card has one (inhibited)
    EXPECT_EQ(p.get(DB + "eeprom-access-failure"), "cleared");

    // No WORKING record: a new one, its hours 0 as the CONFIGURATION record's field is erased.
    std::vector<uint8_t> e = eeprom();
    ASSERT_EQ(e.size(), EEPROM_SIZE);
    EXPECT_TRUE(wrk_checksum_is_crc(e));
    EXPECT_EQ(be_get32(e.data() + WRK + 4), 0u);
    EXPECT_EQ(e[WRK + 8], 0xBE);
    EXPECT_EQ(e[WRK + WRK_SIZE - 1], 0xBE);
    EXPECT_EQ(p.get(DB + "num-of-working-hours"), "0");

    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga_db.image")), "image of card 11");
    EXPECT_NE(fpga_commands().find("FPGA:ST:E1T1"), std::string::npos) << fpga_commands();
    EXPECT_EQ(p.get("/platform/max-physical-ports"), "32");  // the main board's 16 and the card's
    EXPECT_NE(cd_and("test-init\n").find("DAUGHTER BOARD Init SUCCESS"), std::string::npos);
    EXPECT_EQ(unit.log().find("mismatch in PDH types"), std::string::npos);
}

namespace {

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

TEST_F(DaughterBoardUnit, RegisterCommandsParseCheckAndReachTheCardAndItsLius)
{
    fit(Card());
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga_db", 0, 16, 0x1234, 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga_db", 0, 3, 0x00A0, 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga_db", 0, 27, 0x0027, 0xFFFF), 0);  // a hexadecimal address ending in b
    start();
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
        out += cd_and(script, &rc);
        out += "exit status " + std::to_string(rc) + "\n";
    }
    test_check_golden("daughter-board", out);
    HW_SIM_REG r;
    ASSERT_EQ(hw_sim_reg_get(unit.root, "/dev/fpga_db", 0, 0x20, &r), 0);
    EXPECT_EQ(r.value, 0xbeee);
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

TEST_F(DaughterBoardUnit, FpgaCommandsReloadResetAndReopenTheCard)
{
    fit(Card());
    start();
    test_write_file(unit.path("/usr/local/lib/idu_fw/fpga_db_11.fw"), "newer image");
    int rc = -1;
    std::string out = cd_and("load-fpga\nfpga-sw-reset\ninit-fpga\ntest-init\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga_db.image")), "newer image");
    EXPECT_NE(out.find("DB FPGA sw reset...DONE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DAUGHTER BOARD Init SUCCESS"), std::string::npos) << out;  // the state put back

    // The scratch register keeps one bit: every load attempt fails its check.
    ASSERT_EQ(hw_sim_reg_stick(unit.root, "/dev/fpga_db", 0, 2, 0x0001, 0), 0);
    size_t mark = unit.log().size();
    out = cd_and("load-fpga\n", &rc);
    EXPECT_NE(rc, 0) << out;
    std::string log = unit.log().substr(mark);
    EXPECT_NE(log.find("DB fpga load #3 failed (r/w check), board type 11"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed To Load Daughter Board FPGA (/usr/local/lib/idu_fw/fpga_db_11.fw)"), std::string::npos)
        << log;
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
