// "/platform/inventory" on real units: boards of other types, sub-types and fitted options
// as sim/unit lays them out from the board description; the production items written back
// to the board's Berkeley DB file and kept across restarts; lost and damaged inventory
// files; the working-hours count; the comparison command (golden transcript).
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

const std::string INV = "/platform/inventory/";
const std::string HW_FILE = "/var/db/nvram/idu_inventory_hw.db";
const std::string PRODUCTION_FILE = "/var/db/idu_inventory.db";

// The records of a Berkeley DB file in the printable form of db5.3_dump ("key\00" lines
// followed by their data line, each behind one blank).
std::string dump(const TestUnit &u, const std::string &file)
{
    std::string out;
    EXPECT_EQ(test_run({"db5.3_dump", "-p", u.path(file.c_str())}, &out), 0) << out;
    return out;
}

std::string record(const std::string &key, const std::string &data) { return " " + key + "\\00\n " + data + "\n"; }

struct InventoryUnit : ::testing::Test {
    TestUnit unit{"inventory"};
    UnitParams p;

    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
    void start(const std::string &board)
    {
        unit.board(board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void restart(const std::string &board)
    {
        ASSERT_EQ(unit.down(), 0);
        start(board);
    }
};

}  // namespace

namespace {

struct BoardCase {
    const char *type, *sub_type, *idc_sub_type, *tdm_ports, *mux_sub_type;
    const char *bitmask, *state;
    bool external_alarms, line_ais;  // instances and settings that follow the options
};

const BoardCase BOARD_CASES[] = {
    {"7", "1", "7", "16", "0", "2", "ready", true, true},
    {"7", "5", "0", "0", "1", "32", "ready", false, false},
    {"7", "7", "4", "0", "0", "128", "ready", true, true},
    {"7", "0", "0", "4", "1", "1", "ready", false, true},
    {"3", "4", "0", "0", "1", "0", "ready", false, false},
    {"8", "2", "0", "0", "1", "2", "ready", false, false},
    // Sub-types the board types do not have: Init fails once every item is loaded.
    {"7", "9", "0", "0", "1", "0", "fault", false, false},
    {"8", "3", "0", "0", "1", "0", "fault", false, false},
};

void PrintTo(const BoardCase &c, std::ostream *os) { *os << "board " << c.type << "/" << c.sub_type; }

// One unit per board, so the boards start side by side.
struct InventoryBoards : InventoryUnit, ::testing::WithParamInterface<BoardCase> {};

}  // namespace

TEST_P(InventoryBoards, TellTheirTypeSubTypeAndFittedOptions)
{
    const BoardCase &c = GetParam();
    start(test_board({{"board-type", c.type},
                      {"board-sub-type", c.sub_type},
                      {"idc-sub-type", c.idc_sub_type},
                      {"num-of-tdm-interfaces", c.tdm_ports},
                      {"mux-sub-type", c.mux_sub_type}}));
    EXPECT_EQ(p.get(INV + "board-type"), c.type);
    EXPECT_EQ(p.get(INV + "board-sub-type"), c.sub_type);
    EXPECT_EQ(p.get(INV + "board-sub-type-bitmask"), c.bitmask);
    EXPECT_EQ(p.get(INV + "entity-state"), c.state);
    EXPECT_EQ(p.get("/management/mng-services/alarm-service/alarm-external/entity-state") != "-",
              c.external_alarms);
    EXPECT_EQ(p.get("/interfaces/ais-line-detection-admin", 3) != "-", c.line_ais);  // inhibited or not
    std::string log = unit.log();
    EXPECT_EQ(log.find("BoardTypeHw(7) != BoardTypeInv(3)") != std::string::npos, std::string(c.type) == "3")
        << log;
}

INSTANTIATE_TEST_SUITE_P(Board, InventoryBoards, ::testing::ValuesIn(BOARD_CASES),
                         [](const ::testing::TestParamInfo<BoardCase> &i) {
                             return std::string("type") + i.param.type + "sub" + i.param.sub_type;
                         });

TEST_F(InventoryUnit, ProductionItemsAreWrittenBackAndKeptAcrossRestarts)
{
    start(test_board({}));
    EXPECT_EQ(p.get(INV + "serial-number"), "1100042517");
    EXPECT_EQ(p.get(INV + "date-code"), "1609459200");
    EXPECT_EQ(p.get(INV + "comments"), "No Comment");  // the file has no record: the default

    // Clients' privileges: 0 viewer, 1 operator, 2 administrator, 3 technician.
    EXPECT_FALSE(p.set(INV + "comments", "rack-4-east", 0));  // an operator's item
    EXPECT_TRUE(p.set(INV + "comments", "rack-4-east", 1));
    EXPECT_FALSE(p.set(INV + "product-name", "ZORVA NB+", 1));  // an administrator's
    EXPECT_TRUE(p.set(INV + "product-name", "ZORVA NB+", 2));
    EXPECT_FALSE(p.set(INV + "serial-number", "1", 3));
    std::string file = dump(unit, PRODUCTION_FILE);
    EXPECT_NE(file.find(record("comments", "rack-4-east\\00")), std::string::npos) << file;
    EXPECT_NE(file.find(record("product-name", "ZORVA NB+\\00")), std::string::npos) << file;
    EXPECT_EQ(dump(unit, HW_FILE).find("comments"), std::string::npos);
    EXPECT_EQ(p.get("/platform/system-description"), "ZORVA NB+ agent");

    // The board keeps its production file: a restart (sim/unit leaves the file alone) and
    // a changed board description find the unit's own values.
    restart(test_board({}, {{"serial-number", "\"2200000001\""}}));
    EXPECT_EQ(p.get(INV + "comments"), "rack-4-east");
    EXPECT_EQ(p.get(INV + "product-name"), "ZORVA NB+");
    EXPECT_EQ(p.get(INV + "serial-number"), "1100042517");
}

namespace {

struct FileCase {
    const char *item, *state;
    const char *alarm, *text;
    const char *board_type, *bitmask;  // what the unit read all the same
};

const FileCase FILE_CASES[] = {
    {"hw-inventory-file", "missing", "file-not-found-alarm",
     "Inventory file (/var/db/nvram/idu_inventory_hw.db) was not found", "0", "0"},
    {"hw-inventory-file", "corrupt", "corrupted-file-alarm",
     "Inventory file (/var/db/nvram/idu_inventory_hw.db) is corrupted", "0", "0"},
    // The hardware items are loaded; the board type is not taken over.
    {"production-inventory-file", "missing", "file-not-found-alarm",
     "Inventory file (/var/db/idu_inventory.db) was not found", "7", "0"},
    {"production-inventory-file", "corrupt", "corrupted-file-alarm",
     "Inventory file (/var/db/idu_inventory.db) is corrupted", "7", "0"},
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.item << " " << c.state; }

// One unit per case, so the cases start side by side.
struct InventoryFiles : InventoryUnit, ::testing::WithParamInterface<FileCase> {};

}  // namespace

TEST_P(InventoryFiles, LostOrDamagedRaiseTheirAlarmAndInitFails)
{
    const FileCase &c = GetParam();
    start(test_board({{c.item, c.state}}));
    EXPECT_EQ(p.get(INV + "entity-state"), "fault");
    EXPECT_EQ(p.get(INV + c.alarm), "raised");
    EXPECT_EQ(p.get(INV + "board-type"), c.board_type);
    EXPECT_EQ(p.get(INV + "board-sub-type-bitmask"), c.bitmask);
    // A missing production file is not made by the unit.
    if (std::string(c.item) == "production-inventory-file" && std::string(c.state) == "missing") {
        EXPECT_NE(access(unit.path(PRODUCTION_FILE.c_str()).c_str(), F_OK), 0);
    }
    ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    EXPECT_TRUE(test_wait_for([&] {
        return unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n").find(c.text) !=
               std::string::npos;
    }));
}

INSTANTIATE_TEST_SUITE_P(File, InventoryFiles, ::testing::ValuesIn(FILE_CASES),
                         [](const ::testing::TestParamInfo<FileCase> &i) {
                             std::string n = std::string(i.param.item) + "_" + i.param.state;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

TEST_F(InventoryUnit, EachHourOfWorkIsCountedIntoTheProductionFile)
{
    setenv("QOMD_TIME_SCALE", "0.003", 1);  // an hour of ticks in about eleven seconds
    start(test_board({}));
    EXPECT_EQ(p.get(INV + "num-of-working-hours"), "0");
    EXPECT_EQ(dump(unit, PRODUCTION_FILE).find("num-of-working-hours"), std::string::npos);
    ASSERT_TRUE(p.becomes(INV + "num-of-working-hours", "1", 120000));
    std::string file = dump(unit, PRODUCTION_FILE);
    EXPECT_NE(file.find(record("num-of-working-hours", "\\00\\00\\00\\01")), std::string::npos) << file;
}

// The modem's IQ-delay calibration is checked at Init: an index outside its delay's window
// is set back (one event each) in memory only, so the file still shows what the factory
// wrote and the comparison command tells them apart.
TEST_F(InventoryUnit, CalibrationRepairsStayInMemoryAndTheComparisonShowsThem)
{
    start(test_board({}, {{"tx-iq-delay-index-in-fdf-table", "120"},
                          {"rx-master-iq-delay", "0"},
                          {"rx-master-iq-delay-index-in-fdf-table", "126"}}));
    EXPECT_EQ(p.get(INV + "tx-iq-delay-index-in-fdf-table"), "0");
    EXPECT_EQ(p.get(INV + "rx-master-iq-delay"), "0");
    EXPECT_EQ(p.get(INV + "rx-master-iq-delay-index-in-fdf-table"), "126");
    std::string file = dump(unit, PRODUCTION_FILE);
    EXPECT_NE(file.find(record("tx-iq-delay-index-in-fdf-table", "\\00\\00\\00x")), std::string::npos) << file;
    std::string events = unit.shell("cd /management/mng-services/event-service/event-log\nshow\n");
    size_t n = 0;
    for (size_t at = events.find("IQ delay"); at != std::string::npos; at = events.find("IQ delay", at + 1)) {
        n++;
    }
    EXPECT_EQ(n, 2u) << events;

    int rc = -1;
    std::string out = unit.shell("cd /platform/inventory\n"
                                 "debug-check-param-value --help\n"
                                 "set comments rack-4-east\n"
                                 "debug-check-param-value\n",
                                 &rc);
    EXPECT_EQ(rc, 0);
    test_check_golden("inventory", out);
}
