// The board's identity and its main FPGA on units of their own, each started with its own
// board or restarted: the slot, hardware mode and role worked out from the backplane's code,
// the inventory and the cross-connect FPGA, with the FPGA configuration a cold start writes;
// the image that fits the board loaded, proved and started on a cold start and only started
// on a warm one, its load failures alarmed. The running versions, the register trace
// switches and the engineering commands share one unit: idc_board_fpga_test.cpp.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

const std::string IDC = "/platform/idc-board/";
const std::string FPGA = "/platform/idc-board/fpga/";

struct BoardUnit : ::testing::Test {
    TestUnit unit{"idcb"};
    UnitParams p;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }  // start-up waits pass quickly
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    void start(const std::string &board)
    {
        unit.board(board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // Up means the init-complete code is there (bits 0-5; the bridge owns 6 and 7): the next
    // start is warm.
    void stop_when_up()
    {
        ASSERT_TRUE(test_wait_for([&] { return (reg("/dev/fpga", 10) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
    }
    int reg(const char *node, uint32_t addr)
    {
        HW_SIM_REG r{};
        return hw_sim_reg_get(unit.root, node, 0, addr, &r) == 0 ? r.value : -1;
    }
    std::string image() { return test_read_file(unit.path("/sim/fpga/fpga.image")); }
    std::string image_file(int n)
    {
        return unit.path(("/usr/local/lib/idu_fw/fpga_qomu_" + std::to_string(n) + ".fw").c_str());
    }
};

// ---------------------------------------------------------------------------------------
// Identity

struct Identity {
    const char *name;
    const char *hw_feature;  // bit 9: the slot comes ready-made from the backplane's code
    const char *slot_code;
    const char *xc_slot_register;  // "" for the one that follows the code
    const char *slot, *mode, *role;  // role "-": not offered
    int xc_config;                   // cross-connect configuration register, strobe included
};

const Identity identities[] = {
    {"StandAlone", "0", "31", "", "0", "standalone", "-", 0x58},
    {"MappedSlot1", "0x200", "24", "", "1", "xc", "main", 0x58},
    // Unprotected: slot 2 is an extension.
    {"MappedSlot2", "0x200", "26", "", "2", "xc", "extension", 0x7A},
    {"MappedSlot5", "0x200", "12", "", "5", "xc", "extension", 0x7A},
    {"MappedUnknownCode", "0x200", "7", "", "0", "standalone", "-", 0x58},
    {"Backplane1Slot1", "0", "24", "", "1", "xc", "main", 0x58},
    {"Backplane1OtherCode", "0", "16", "", "-1", "xc", "main", 0x58},
    // Not in backplane 1: the cross-connect FPGA tells the slot.
    {"SlotFromTheFpga", "0", "20", "0x0B", "5", "xc", "extension", 0x7A},
    {"FpgaSlotRefused", "0", "20", "0x03", "0", "xc", "extension", 0x7A},
};

void PrintTo(const Identity &c, std::ostream *os) { *os << c.name; }

struct BoardIdentity : BoardUnit, ::testing::WithParamInterface<Identity> {};

TEST_P(BoardIdentity, ComesFromTheBackplaneTheInventoryAndTheFpga)
{
    const Identity &c = GetParam();
    TestBoardItems items{{"hw-feature", c.hw_feature}, {"slotid", c.slot_code}};
    if (*c.xc_slot_register != '\0')
        items.push_back({"xc-slot-register", c.xc_slot_register});
    start(test_board(items));
    EXPECT_EQ(p.get(IDC + "slot-id"), c.slot);
    EXPECT_EQ(p.get(IDC + "hw-mode"), c.mode);
    EXPECT_EQ(p.get(IDC + "xc-role", 2), c.role);
    // The cold start configured the cross-connect for the role.
    EXPECT_EQ(reg("/dev/fpga_xc", 2) & 0xFF, c.xc_config);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardIdentity, ::testing::ValuesIn(identities),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoardUnit, AWarmStartKeepsTheFpgaConfigurationAndTheIdentity)
{
    start(test_board({{"hw-feature", "0x200"}, {"slotid", "12"}}));
    stop_when_up();
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga_xc", 0, 2, 0, 0xFFFF), 0);
    start(test_board({{"hw-feature", "0x200"}, {"slotid", "12"}}));
    EXPECT_EQ(reg("/dev/fpga_xc", 2), 0);
    EXPECT_EQ(p.get(IDC + "slot-id"), "5");
    EXPECT_EQ(p.get(IDC + "xc-role"), "extension");
}

// Slot 2 is an extension unless its unit is protected; its role is worked out at start only,
// so a change of the protection admin resets the board, which comes up cold in its new role.
// The admin the restarted unit loads from its store resets nothing.
TEST_F(BoardUnit, ASlotTwoBoardTakesTheMainRoleThroughAResetWhenItsProtectionChanges)
{
    const std::string board = test_board({{"hw-feature", "0x200"}, {"slotid", "26"}});
    start(board);
    ASSERT_EQ(p.get(IDC + "xc-role"), "extension");
    ASSERT_TRUE(test_wait_for([&] { return (reg("/dev/fpga", 10) & 0x3F) == 21; }));
    pid_t pid = pid_t(std::atoi(test_read_file(unit.path("/var/run/qomd.pid")).c_str()));

    ASSERT_TRUE(p.set("/platform/mate-idu/protection-admin", "1+1-hsb"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("/dev/fpga", 10) & 0x3F) == 23; }));
    EXPECT_TRUE(test_wait_for([&] { return test_process_ended(pid); }));
    EXPECT_NE(test_read_file(unit.path("/var/log/machine_commands")).find("reboot\n"), std::string::npos);

    size_t mark = unit.log().size();
    start(board);
    EXPECT_NE(unit.log().find("cold reset event (0x17)", mark), std::string::npos);
    EXPECT_EQ(p.get("/platform/mate-idu/protection-admin"), "1+1-hsb");
    EXPECT_EQ(p.get(IDC + "slot-id"), "2");
    EXPECT_EQ(p.get(IDC + "xc-role"), "main");
    EXPECT_EQ(reg("/dev/fpga_xc", 2) & 0xFF, 0x5C);  // a protected main board's configuration
    EXPECT_TRUE(test_wait_for([&] { return (reg("/dev/fpga", 10) & 0x3F) == 21; }));
    EXPECT_EQ(unit.log().find("HW Reset ...", mark), std::string::npos) << unit.log().substr(mark);
}

TEST_F(BoardUnit, StartUpFixesFileModesAndReportsADamagedAlarmFile)
{
    unit_mkdirs(unit.path("/usr/local/etc"));
    unit_mkdirs(unit.path("/etc/qomd"));
    test_write_file(unit.path("/usr/local/etc/alarms.xml"), "<dataroot><alarms>");
    start(test_board({}));
    EXPECT_EQ(p.get(IDC + "alarms-file"), "raised");
    // The key that enciphers the logs is the owner's alone, as is the unit's own folder.
    auto mode = [&](const char *file) {
        struct stat st {};
        EXPECT_EQ(stat(unit.path(file).c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("/etc/qomd"), 0700u);
    EXPECT_EQ(mode("/etc/ssh/ssh_host_rsa_key"), 0600u);
    stop_when_up();
    ASSERT_EQ(chmod(unit.path("/etc/ssh/ssh_host_rsa_key").c_str(), 0644), 0);
    start(test_board({}));
    EXPECT_EQ(mode("/etc/ssh/ssh_host_rsa_key"), 0600u);
    EXPECT_NE(unit.log().find("Set (Fix) stat permission mode[0x180] for file[/etc/ssh/ssh_host_rsa_key]"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------
// FPGA load

struct Load {
    const char *sub_type;
    int image;
    bool synthesiser;
};

const Load loads[] = {{"4", 7, false}, {"5", 8, true}, {"8", 7, true}};

void PrintTo(const Load &l, std::ostream *os) { *os << "sub-type " << l.sub_type; }

struct FpgaLoad : BoardUnit, ::testing::WithParamInterface<Load> {};

TEST_P(FpgaLoad, AColdStartLoadsTheImageThatFitsTheBoard)
{
    const Load &l = GetParam();
    unit_mkdirs(unit.path("/sim/fpga"));
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga", 0, 8, 0x3C, 0xFFFF), 0);
    start(test_board({{"board-sub-type", l.sub_type}}));
    EXPECT_EQ(image(), test_read_file(image_file(l.image)));
    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga.cmd")), "FPGA:ST:\n");
    EXPECT_EQ(reg("/dev/fpga", 8), 0x3C);  // the load check gave the test register back
    std::string pll = test_read_file(unit.path("/sim/i2c-0/6a"));
    EXPECT_EQ(pll, l.synthesiser ? std::string("\x00\x18\x68\x00\x00\x64\x00", 7) : std::string());
    EXPECT_EQ(p.get(FPGA + "file-not-found-alarm"), "cleared");
    EXPECT_EQ(p.get(FPGA + "file-load-error-alarm"), "cleared");
    EXPECT_EQ(p.get(FPGA + "entity-state"), "ready");
}

INSTANTIATE_TEST_SUITE_P(SubTypes, FpgaLoad, ::testing::ValuesIn(loads),
                         [](const auto &info) { return std::string("SubType") + info.param.sub_type; });

TEST_F(BoardUnit, AWarmStartOnlyStartsTheRunningImage)
{
    start(test_board({}));
    std::string first = image();
    stop_when_up();
    test_write_file(image_file(7), "a newer image\n");
    start(test_board({}));
    EXPECT_EQ(image(), first);
    EXPECT_EQ(test_read_file(unit.path("/sim/fpga/fpga.cmd")), "FPGA:ST:\nFPGA:ST:\n");
    std::string events = unit.shell("cd /management/mng-services/event-service/event-log\nshow\n");
    EXPECT_NE(events.find("Warm reset"), std::string::npos) << events;
    // A cold reset loads the image again.
    stop_when_up();
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga", 0, 10, 24, 0xFFFF), 0);
    start(test_board({}));
    EXPECT_EQ(image(), "a newer image\n");
}

TEST_F(BoardUnit, AMissingImageIsAlarmedAndTheSwitchLeftForwarding)
{
    start(test_board({{"main-fpga-image", "missing"}}));
    EXPECT_EQ(p.get(FPGA + "file-not-found-alarm"), "raised");
    EXPECT_EQ(image(), "");
    std::string log = unit.log();
    EXPECT_NE(log.find("FPGA file (/usr/local/lib/idu_fw/fpga_qomu_7.fw) not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("FPGA_load failure (1). switch changed to FWD and reset. use port 2."), std::string::npos);
}

TEST_F(BoardUnit, AnImageThatFailsItsTestRegisterIsTriedThreeTimes)
{
    unit_mkdirs(unit.path("/sim/fpga"));
    // Bit 0 of the test register never takes a 1: 0xA5 reads back as 0xA4.
    ASSERT_EQ(hw_sim_reg_stick(unit.root, "/dev/fpga", 0, 8, 0x01, 0x00), 0);
    start(test_board({}));
    EXPECT_EQ(p.get(FPGA + "file-load-error-alarm"), "raised");
    EXPECT_EQ(p.get(FPGA + "file-not-found-alarm"), "cleared");
    std::string log = unit.log();
    for (const char *line : {"FPGA load #1 fail (r/w check)", "FPGA load #2 fail (r/w check)",
                             "FPGA load #3 fail (r/w check)", "FPGA loading problem (/usr/local/lib/idu_fw/fpga_qomu_7.fw)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
