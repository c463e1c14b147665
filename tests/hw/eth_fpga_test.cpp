// The raw-Ethernet register protocol against the simulated STM-1 board: the frames on the
// line, sequence numbers, answers the unit refuses, reads that time out, answers that come
// too late, and frames no read asked for.
#include "eth_board.h"
#include "hw/eth_fpga_rx.h"
#include "util/bytes.h"

#include <cstdlib>
#include <random>
#include <thread>

namespace {

const std::string BOARD = "02000000920a";  // the FPGA's station address
const std::string UNIT = "020000000001";   // the simulated port's
const std::string TAGGED = BOARD + UNIT + "8100000a9200";

uint8_t seq_of(const std::string &hex_frame) { return uint8_t(std::stoul(hex_frame.substr(hex_frame.size() - 2), nullptr, 16)); }

// A read answer as the board sends it, for the receive path on its own.
std::vector<uint8_t> answer(uint8_t dev, uint8_t seq, uint32_t addr, uint32_t data)
{
    std::vector<uint8_t> a(60, 0);
    std::memcpy(&a[0], RAW_ETH_SIM_ADDRESS, 6);
    std::memcpy(&a[6], ETH_FPGA_STATION_ADDRESS, 6);
    be_put16(&a[12], 0x8100);
    be_put16(&a[14], 0x000A);
    be_put16(&a[16], 0x9200);
    a[18] = dev;
    a[19] = 2;
    a[20] = 1;
    be_put32(&a[21], addr);
    be_put32(&a[25], data);
    a[29] = seq;
    return a;
}

using EthFpga = EthBoardTest;

TEST_F(EthFpga, RequestsGoOnTheLineAsTheBoardTakesThem)
{
    set("fpga", 0x10, 0x1234);
    uint32_t v = 0;
    ASSERT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_PLL, 0x10, &v), 0);
    EXPECT_EQ(v, 0x1234u);
    ASSERT_EQ(mapperFpgaWrite(0x40, 0, 0x155), 0);
    set("mapper", 0x50044, 0xfeedbeef);
    EXPECT_EQ(mapperFpgaRead(0x50000, 0x44), 0xfeedbeefu);
    ASSERT_EQ(ethFpgaWrite32(ETH_FPGA_DEV_ID_COMMON, 300, 0xa5), 0);

    Lines frames = rx();
    ASSERT_EQ(frames.size(), 4u);
    // A read of "Pll" register 0x10: 26 bytes ending with the device, opcode 4, one register,
    // the address and the read sequence number.
    EXPECT_EQ(frames[0].size(), 2 * 26u);
    EXPECT_EQ(frames[0].substr(0, frames[0].size() - 2), TAGGED + "00" "04" "01" "00000010");
    EXPECT_EQ(frames[1].size(), 2 * 30u);
    EXPECT_EQ(frames[1].substr(0, frames[1].size() - 2), TAGGED + "01" "00" "01" "00000040" "00000155");
    EXPECT_EQ(frames[2].substr(0, frames[2].size() - 2), TAGGED + "01" "04" "01" "00050044");
    EXPECT_EQ(ops(), (Lines{"R 16", "MW 0x40=0x155", "MR 0x50044", "W 300=0xa5"}));
    EXPECT_EQ(get("mapper", 0x40), 0x155u);
    EXPECT_EQ(get("fpga", 300), 0xa5u);

    uint8_t mac[6] = {};
    ASSERT_EQ(raw_GetOwnMac(mac), 0);
    EXPECT_EQ(std::memcmp(mac, RAW_ETH_SIM_ADDRESS, 6), 0);
}

TEST_F(EthFpga, EachOpcodeCountsItsOwnSequenceNumbersAndWraps)
{
    uint32_t v = 0;
    ASSERT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 1, &v), 0);
    ASSERT_EQ(ethFpgaWrite32(ETH_FPGA_DEV_ID_COMMON, 1, 7), 0);
    ASSERT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 1, &v), 0);
    Lines f = rx();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(seq_of(f[2]), uint8_t(seq_of(f[0]) + 1));

    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(ethFpgaWrite32(ETH_FPGA_DEV_ID_COMMON, 2, uint32_t(i)), 0);
    f = rx();
    ASSERT_EQ(f.size(), 257u);
    int wrapped = 0;
    for (size_t i = 1; i < f.size(); ++i) {
        EXPECT_EQ(seq_of(f[i]), uint8_t(seq_of(f[i - 1]) + 1)) << i;
        wrapped += seq_of(f[i - 1]) == 255 && seq_of(f[i]) == 0;
    }
    EXPECT_EQ(wrapped, 1);
}

// Every answer the unit must refuse: the read fails after its wait, the log names the
// field, and the next read is served as if nothing had happened.
TEST_F(EthFpga, RefusedAnswersFailTheReadAndAreLogged)
{
    struct Case {
        const char *field;
        const char *log;
    } cases[] = {
        {"dest", "raw_pkt_process() ERROR: wrong dest_mac (3-0-0-0-0-1)"},
        {"src", "raw_pkt_process() ERROR: wrong src_mac (2-0-0-0-92-b)"},
        {"tpid", "raw_pkt_process() ERROR: wrong tag_etype (0x88a8)"},
        {"tag", "raw_pkt_process() ERROR: wrong tag_vid (0x200a)"},
        {"type", "raw_pkt_process() ERROR: wrong eth_type (0x9201)"},
        {"dev", "raw_pkt_process() ERROR: wrong dev (0x2)"},
        {"opcode", "raw_pkt_process() ERROR: non-supported opcode (0x3)"},
        {"count", "raw_pkt_process() ERROR: wrong num_of_reg (0x2)"},
        {"seq", "raw_pkt_process() ERROR: wrong num ("},
        {"addr", "raw_pkt_process() ERROR: wrong addr (0x5), should be(4)"},
        {"short", "raw_pkt_process() ERROR: wrong len (29)"},
    };
    set("fpga", 4, 0x44);
    for (const Case &c : cases) {
        size_t mark = test_unit_log_mark();
        ok(std::string("corrupt 1 ") + c.field);
        uint32_t v = 0xdead;
        EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v), -1) << c.field;
        EXPECT_EQ(v, 0xdeadu) << c.field;
        std::string log = test_unit_log_since(mark);
        EXPECT_NE(log.find(c.log), std::string::npos) << c.field << "\n" << log;
        EXPECT_NE(log.find("raw_SendOpcodePkt() ERROR: failed to read, No valid read ack"), std::string::npos);
        EXPECT_NE(log.find("ethFpgaRead32() ERROR: devId=Common Addr=0x4"), std::string::npos);
        // The good read may wait longer than the board would: on a loaded machine the
        // simulated board's answer can take more than the read's own wait.
        setenv("QOMD_FPGA_READ_WAIT_MS", "2000", 1);
        int rc = ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v);
        unsetenv("QOMD_FPGA_READ_WAIT_MS");
        ASSERT_EQ(rc, 0) << c.field;
        EXPECT_EQ(v, 0x44u);
    }
}

TEST_F(EthFpga, AnswersFromTheOtherDeviceOrToAnotherOpcodeAreRefused)
{
    // Opcode 5 goes out as a read, but no answer is ever taken for it.
    size_t mark = test_unit_log_mark();
    uint32_t v = 0;
    EXPECT_EQ(raw_SendOpcodePkt(0, ETH_FPGA_OP_READ_NO_DATA, 8, &v), -1);
    EXPECT_NE(test_unit_log_since(mark).find("wrong opcode respond (rsp=2 req=5)"), std::string::npos);

    // The pending read's own checks, on the receive path alone.
    uint8_t mac[6];
    std::memcpy(mac, RAW_ETH_SIM_ADDRESS, 6);
    raw_rx_prepare(mac, 0, ETH_FPGA_OP_READ, 7, 0x20);
    mark = test_unit_log_mark();
    auto a = answer(1, 7, 0x20, 1);
    EXPECT_EQ(raw_pkt_process(a.data(), int(a.size())), 0);
    a = answer(0, 7, 0x20, 1);
    a[19] = 9;
    EXPECT_EQ(raw_pkt_process(a.data(), int(a.size())), 0);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("wrong dev (1), should be(0)"), std::string::npos) << log;
    EXPECT_NE(log.find("illegal opcode (0x9)"), std::string::npos) << log;
    a = answer(0, 7, 0x20, 0x99);
    EXPECT_EQ(raw_pkt_process(a.data(), int(a.size())), 1);
    uint32_t data = 0;
    EXPECT_TRUE(raw_rx_answer(&data));
    EXPECT_EQ(data, 0x99u);
}

TEST_F(EthFpga, AnAnswerThatComesTooLateIsNeverTakenForTheNextRead)
{
    set("fpga", 4, 1);
    ok("hold on");
    uint32_t v = 0;
    EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v), -1);
    set("fpga", 4, 2);
    // The second read is on the line when the board lets both answers go, the first one's
    // ahead of its own. It waits longer than the board would: on a loaded machine the
    // test's own steps between its send and the board's answers take a while.
    int rc = -2;
    setenv("QOMD_FPGA_READ_WAIT_MS", "5000", 1);
    std::thread reader([&] { rc = ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v); });
    size_t seen = 0;
    EXPECT_TRUE(test_wait_for([&] { return (seen += rx().size()) >= 2; }));
    size_t mark = test_unit_log_mark();
    ok("hold off");
    reader.join();
    unsetenv("QOMD_FPGA_READ_WAIT_MS");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(v, 2u);
    EXPECT_NE(test_unit_log_since(mark).find("raw_pkt_process() ERROR: wrong num ("), std::string::npos);
}

TEST_F(EthFpga, WithoutAnAnswerReadsFailAfterTheirWaitAndWritesStillGo)
{
    ok("refuse on");
    uint32_t v = 0;
    EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v), -1);
    EXPECT_EQ(mapperFpgaRead(0, 4), 0u);
    EXPECT_EQ(ethFpgaWrite32(ETH_FPGA_DEV_ID_COMMON, 4, 5), 0);
    ok("refuse off");
    ok("drop 1");
    EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v), -1);
    ok("delay 900");
    EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 4, &v), -1);
    ok("delay 0");
}

// Frames nobody asked for, malformed or cut short, never disturb the server.
TEST_F(EthFpga, FramesNoReadAskedForAreDropped)
{
    for (const char *hex : {"00", "020000000001", "0200000000010200000092", "ffffffffffff02000000920a0800450000",
                            "02000000000102000000920a8100000a92000002010000000400000001"})
        ok(std::string("send ") + hex);
    std::string big(2 * 1600, 'a');
    ok("send " + big);
    set("fpga", 9, 0x99);
    uint32_t v = 0;
    ASSERT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 9, &v), 0);
    EXPECT_EQ(v, 0x99u);

    // Any bytes at all on the receive path, with and without a read waiting.
    std::mt19937 rng(12345);
    uint8_t mac[6];
    std::memcpy(mac, RAW_ETH_SIM_ADDRESS, 6);
    for (int i = 0; i < 2000; ++i) {
        raw_rx_prepare(mac, uint8_t(rng() & 1), uint8_t(i & 1 ? ETH_FPGA_OP_READ : 0), uint8_t(rng()), rng() & 0xff);
        std::vector<uint8_t> f = answer(uint8_t(rng() & 1), uint8_t(rng()), rng() & 0xff, rng());
        f.resize(rng() % 64);
        for (int k = int(rng() % 4); k > 0 && !f.empty(); --k)
            f[rng() % f.size()] = uint8_t(rng());
        raw_pkt_process(f.data(), int(f.size()));
    }
    EXPECT_EQ(raw_pkt_process(nullptr, 0), 0);
}

TEST_F(EthFpga, DevicesAndTracers)
{
    ETH_FPGA_DEVICE stranger{"Other", {0}};
    EXPECT_EQ(ethGetOpDeviceType(ETH_FPGA_DEV_ID_COMMON), 0);
    EXPECT_EQ(ethGetOpDeviceType(ETH_FPGA_DEV_ID_PLL), 0);
    EXPECT_EQ(ethGetOpDeviceType(ETH_FPGA_DEV_ID_MAPPER), 1);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(ethGetOpDeviceType(&stranger), 255);
    EXPECT_EQ(ethFpgaWrite32(&stranger, 1, 1), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("ethGetOpDeviceType() ERROR: unknown devId=Other"), std::string::npos);
    EXPECT_NE(log.find("ethFpgaWrite32() ERROR: devId=Other Addr=0x1, data=0x1"), std::string::npos);

    set("fpga", 0x10, 0x1234);
    testing::internal::CaptureStderr();
    ethFpgaTracerOn(ETH_FPGA_DEV_ID_PLL);
    ethFpgaTracerOn(ETH_FPGA_DEV_ID_PLL);
    ethFpgaTracerOn(ETH_FPGA_DEV_ID_MAPPER);
    rawServerTracerOn();
    uint32_t v = 0;
    ethFpgaRead32(ETH_FPGA_DEV_ID_PLL, 0x10, &v);
    rawServerTracerOff();
    mapperFpgaWrite(0x40, 2, 0x155);
    ethFpgaTracerOff(ETH_FPGA_DEV_ID_PLL);
    ethFpgaTracerOff(ETH_FPGA_DEV_ID_PLL);
    ok("refuse on");
    ethFpgaTracerOn(ETH_FPGA_DEV_ID_COMMON);
    ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 3, &v);
    std::string err = testing::internal::GetCapturedStderr();
    for (const char *line : {"Turn on ethFPGA tracer for dev Pll\n", "Turn on ethFPGA tracer for dev Mapper\n",
                             "Turn on rawServer tracer\n",
                             ">>>>> raw_send: pkt len-26 [02-00-00-00-92-A-02-00-00-00-00-01-81-00-00-A-92-00-00-04-01-"
                             "00-00-00-10-",
                             ">>>>> recvfrom:  pkt len-60 [02-00-00-00-00-01-02-00-00-00-92-A-81-00-00-A-92-00-00-02-01-"
                             "00-00-00-10-00-00-12-34-",
                             "-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00]\r\n",
                             "ethFpgaRead16: dev=Pll Addr=0x10,data=0x1234\n", "Turn off rawServer tracer\n",
                             "mapperFpgaWrite(base=0x40 reg=0x2 data=0x155) \r\n",
                             "Turn off ethFPGA tracer for dev Pll\n", "ethFpgaRead16: dev=Common Addr=0x3,data=0x0 - FAILED !!!\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n---\n" << err;
    EXPECT_EQ(err.find("Turn on ethFPGA tracer for dev Pll\nTurn on ethFPGA tracer for dev Pll"), std::string::npos);
    EXPECT_EQ(err.find("ethFpgaWrite16: dev=Mapper"), std::string::npos) << "the mapper traces itself";
    ethFpgaTracerOff(ETH_FPGA_DEV_ID_MAPPER);
    ethFpgaTracerOff(ETH_FPGA_DEV_ID_COMMON);
}

TEST_F(EthFpga, TheAccessLockIsTakenAndGivenBack)
{
    ethCSMutexWait();
    uint32_t v = 0;
    EXPECT_EQ(ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 0, &v), 0);
    ethCSMutexRelease();
    size_t mark = test_unit_log_mark();
    ethCSMutexRelease();
    EXPECT_NE(test_unit_log_since(mark).find("ethCSMutexRelease() ERROR: failed to release eth mutex"),
              std::string::npos);
}

}  // namespace

namespace {

// A port that cannot be opened leaves the server unusable: it says why, and every exchange
// fails at once. The server is started in a child, so this process's stays usable.
TEST(EthFpgaServer, APortThatCannotOpenFailsEveryExchange)
{
    std::string port = unit_path("/sim/net/eth0");
    if (access(port.c_str(), F_OK) == 0)
        GTEST_SKIP() << "this process's server already has its port";
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_EQ(unit_mkdirs(port), 0) << "a folder where the port's socket goes";
    EXPECT_EXIT(
        {
            uint32_t v = 7;
            bool ok = ethFpgaAccessInit(50) == 0 && ethFpgaWrite32(ETH_FPGA_DEV_ID_COMMON, 1, 2) == -1 &&
                      ethFpgaRead32(ETH_FPGA_DEV_ID_COMMON, 1, &v) == -1 && v == 7;
            std::string log = test_unit_log();
            ok = ok && log.find("row_socket_init() ERROR: failed to bind, ifindex=1 errno=") != std::string::npos &&
                 log.find("raw_SendOpcodePkt() ERROR: failed to send pkt len=30 (dev=0, opcode=0, addr=0x1, "
                          "data=0x2, sent=-1)") != std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    rmdir(port.c_str());
}

}  // namespace
