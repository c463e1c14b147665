// The modem chip driver against the simulated chip, through the unit's own SPI and GPIO
// devices: the boot, the image checks, busy chips, chunked transfers, broken replies, the
// byte order of the status records and the IQ capture file. Both the driver and the chip
// run on a fast engine clock.
#include "hw/gpio.h"
#include "hw/spi.h"
#include "modem_chip/modem_chip.h"
#include "modem_chip/pvg_host.h"
#include "support/sim_modem.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// 20 real microseconds per engine millisecond: the chip's 40-second busy limit passes in
// under a second. Set before the first clock reading of the process.
const char *const SCALE = "0.02";
// This initializer runs before main, so the scale is in the environment before a test reads the
// clock. It keeps whether setenv worked, and the fixture refuses to run without it. At 0.02 real
// milliseconds per engine millisecond, 40000 engine milliseconds take 0.8 real seconds.
const bool scaled = [] { return setenv("QOMD_TIME_SCALE", SCALE, 1) == 0; }();

const std::string FW = "/usr/local/lib/idu_fw/pvg610.fw";

// A final line without a newline is kept, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The requests of one opcode in a chip log: their payloads in hex.
std::vector<std::string> requests(const std::string &log, int op)
{
    std::vector<std::string> out;
    // The space at the end keeps opcode 4 from matching a line of opcode 47.
    std::string head = "req " + std::to_string(op) + " ";
    for (const std::string &l : lines(log))
        if (l.rfind(head, 0) == 0) {
            // The number after the opcode is skipped, and the payload is what lies between the
            // next space and " -> ". For "req 4 1  -> 10" the space is at 7 and the arrow at 8, so
            // the length is 8 - 7 - 1 = 0 and the payload comes out empty.
            size_t p = l.find(' ', head.size());
            out.push_back(l.substr(p + 1, l.find(" -> ") - p - 1));
        }
    return out;
}

Bytes read_image(const std::string &form = "good")
{
    // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns one. After a failed run the function still goes on to read whatever is
    // at FW.
    EXPECT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root(), "pvg610.fw", form}, nullptr), 0);
    std::string s = test_read_file(unit_path(FW));
    return Bytes(s.begin(), s.end());
}

struct Driver : ::testing::Test {
    SimModem chip{SCALE};

    static void SetUpTestSuite()
    {
        // Without the scale the busy test would wait its 40 seconds in real time.
        ASSERT_TRUE(scaled);
        unit_mkdirs(unit_path("/sim"));
        unit_mkdirs(unit_path("/var/log"));
        unit_mkdirs(unit_path("/var/lib/qomd"));
        ASSERT_EQ(pvgAccessInit(), 0);
        ASSERT_EQ(gpioCntlInit(), 0);
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root()}, nullptr), 0);
    }

    void SetUp() override
    {
        ASSERT_EQ(PVG_InitComDevice(MODEM_DEVICE_0_E), 0);
        // The chip is a process of its own: its replies get a real second (50 engine seconds
        // here) rather than the link's 1000 engine ms, 20 real ms at this scale, which a loaded
        // machine may not give it. The time-out cases set their own.
        ASSERT_EQ(PVG610_API_ComTimeoutSet(MODEM_DEVICE_0_E, 50000), 0);
        Bytes img = read_image();
        ASSERT_EQ(PVG_BootFirmware(MODEM_DEVICE_0_E, img.data(), uint32_t(img.size())), 0);
        chip.cmd("log");
    }
    std::string pulses() { return test_read_file(unit_path("/sim/gpio.pulses")); }
};

TEST_F(Driver, ColdBootSendsTheFirstStageRawThenTheRecordsAndFindsTheFirmwareAlive)
{
    // SetUp has already booted the chip; taking its power away makes the next boot a cold one,
    // which the log then names in its first line.
    ASSERT_EQ(chip.cmd("power-off"), "ok");
    chip.cmd("log");
    ASSERT_EQ(PVG_InitComDevice(MODEM_DEVICE_0_E), 0);
    std::string before = pulses();
    Bytes img = read_image();
    ASSERT_EQ(PVG_BootFirmware(MODEM_DEVICE_0_E, img.data(), uint32_t(img.size())), 0);

    std::vector<std::string> log = lines(chip.cmd("log"));
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], "reset cold");
    EXPECT_EQ(log[1], "first-stage 8192");
    EXPECT_EQ(log[2], "req 4 1  -> 10");  // the boot loader answers the alive check
    EXPECT_EQ(log[3].rfind("req 0 2 04021100", 0), 0u) << log[3];
    // The second number of a request line counts the messages on from the alive check's 1: the
    // opening request is 2, the three records are 3, 4 and 5, and the closing request is 6.
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(log[4 + r].rfind("req 1 " + std::to_string(3 + r) + " ", 0), 0u) << log[4 + r];
    EXPECT_EQ(log[7].rfind("req 2 6 0df00d60", 0), 0u) << log[7];
    // Message 7 gets no reply, and the boot must still succeed. The alive check that follows is
    // number 8 and is answered 0, where the boot loader answered 10.
    EXPECT_EQ(log[8], "unanswered 3 7");
    EXPECT_EQ(log[10], "req 4 8  -> 0");
    EXPECT_EQ(pulses().substr(before.size()).rfind("4 ", 0), 0u);

    char version[30] = "";
    ASSERT_EQ(PVG_VersionGet(MODEM_DEVICE_0_E, version), 0);
    EXPECT_STREQ(version, "4.2.17");
    EXPECT_EQ(PVG_IsAlive(MODEM_DEVICE_0_E), 1);
}

TEST_F(Driver, ImagesThatFailACheckNeverReachTheChip)
{
    // The first stage is 8192 bytes, so 8191 is one byte short of it, while 8300 holds it whole
    // and leaves 108 bytes of what follows.
    struct Case {
        const char *form;
        size_t cut;  // 0: the whole file
        int result;
    } cases[] = {
        {"good", 8191, PVG610_BOOT_DATA_TOO_SMALL_E},
        {"good", 8300, PVG610_BOOT_DATA_TOO_BIG_E},  // the size field points past the end
        {"bad-checksum", 0, PVG610_ERROR_CFG_FILE_CRC_E},
        {"past-end", 0, PVG610_BOOT_DATA_TOO_BIG_E},
    };
    for (const Case &c : cases) {
        Bytes img = read_image(c.form);
        if (c.cut != 0)
            img.resize(c.cut);
        // Taken anew for each case: equal pulses and an empty log afterwards show that the image
        // was refused before the chip was reset or sent a byte.
        std::string before = pulses();
        EXPECT_EQ(PVG610_API_FirmwareBoot(MODEM_DEVICE_0_E, img.data(), uint32_t(img.size()), 0), c.result)
            << c.form << " " << c.cut;
        EXPECT_EQ(pulses(), before) << c.form;
        EXPECT_EQ(chip.cmd("log"), "") << c.form;
        // The outer call folds the separate result codes into -1. Anything it sent would show up
        // in the log check of the next case.
        EXPECT_EQ(PVG_BootFirmware(MODEM_DEVICE_0_E, img.data(), uint32_t(img.size())), -1);
    }
}

TEST_F(Driver, ABusyChipIsPolledUntilReadyOrFortyEngineSeconds)
{
    // One busy time lies under the 40000 millisecond limit and one over it, so the first wait ends
    // with success and the second at the limit, before the chip is ready.
    struct Case {
        const char *busy;
        int result;
    } cases[] = {{"ready-busy 3000", PVG610_SUCCESS_MSG_E}, {"ready-busy 45000", PVG610_FLASH_TIMEOUT_E}};
    for (const Case &c : cases) {
        // Read before the chip is made busy, so the time spent covers the whole busy period. The
        // unsigned subtraction stays right if the counter wraps.
        uint32_t t0 = pvgGetTimeMs();
        ASSERT_EQ(chip.cmd(c.busy), "ok");
        EXPECT_EQ(PVG610_API_Op14WaitReady(MODEM_DEVICE_0_E, nullptr, 0), c.result) << c.busy;
        uint32_t spent = pvgGetTimeMs() - t0;
        EXPECT_GE(spent, c.result == PVG610_FLASH_TIMEOUT_E ? 40000u : 3000u) << c.busy;
        // Ends what is left of the 45000 milliseconds after the timeout, which would otherwise
        // hold up the commands that follow.
        ASSERT_EQ(chip.cmd("ready-busy 0"), "ok");
    }
    // A command the chip answers busy at once fails with that answer.
    ASSERT_EQ(chip.cmd("busy 100000"), "ok");
    EXPECT_EQ(PVG610_API_Op11WaitReady(MODEM_DEVICE_0_E, 0), PVG610_PERIPHERAL_NOT_READY_E);
    ASSERT_EQ(chip.cmd("busy 0"), "ok");
    // A payload of 249 bytes is refused before sending, which the empty log proves; the log is
    // emptied first because the waits above filled it.
    Bytes big(249, 1);
    chip.cmd("log");
    EXPECT_EQ(PVG610_API_Op14WaitReady(MODEM_DEVICE_0_E, big.data(), 249), PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E);
    EXPECT_EQ(chip.cmd("log"), "");
}

TEST_F(Driver, ConfigurationFilesGoInMarkedChunksAndComeBackWithinTheBuffer)
{
    // The lengths sit on a chunk edge: 494 is 2 * 247 and goes in two chunks, 495 needs a third
    // for its last byte, and 100 fits in one. Each chunk starts with a mark: 00 for the first, 01
    // for a middle one, 02 for the last. A lone chunk is marked 00.
    for (size_t len : {494u, 495u, 100u}) {
        Bytes file(len);
        // The bytes repeat only after 256 positions, so a chunk put back in the wrong place does
        // not compare equal.
        for (size_t i = 0; i < len; i++)
            file[i] = uint8_t(i * 13 + 5);
        // High byte first: 494 is 0x01EE, stored as 01 EE.
        file[4] = uint8_t(len >> 8), file[5] = uint8_t(len);  // the file's own length field
        ASSERT_EQ(PVG_LoadConfigFile(MODEM_DEVICE_0_E, file.data(), uint32_t(len)), 0);
        std::vector<std::string> marks;
        for (const std::string &p : requests(chip.cmd("log"), 8))
            marks.push_back(p.substr(0, 2));
        std::vector<std::string> want = len == 495 ? std::vector<std::string>{"00", "01", "02"}
                                       : len == 494 ? std::vector<std::string>{"00", "02"}
                                                    : std::vector<std::string>{"00"};
        EXPECT_EQ(marks, want) << len;

        Bytes back(600, 0xEE);
        uint32_t got = 0;
        ASSERT_EQ(PVG610_API_ConfigFileRead(MODEM_DEVICE_0_E, 0, back.data(), 600, &got), 0);
        EXPECT_EQ(got, len);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), back.begin()));
        // A buffer too small for the file: refused, nothing written past it.
        Bytes small(300, 0xEE);
        // Bytes 300 to 399 are a guard behind the 300 the driver may fill; a changed 0xAA there
        // means it wrote past the end.
        small.resize(400, 0xAA);
        // The size given is below the file's in each round: 300 for 494 and 495, 50 for 100.
        int rc = PVG610_API_ConfigFileRead(MODEM_DEVICE_0_E, 0, small.data(), len >= 300 ? 300 : 50, &got);
        EXPECT_EQ(rc, PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E) << len;
        for (size_t i = 300; i < small.size(); i++)
            ASSERT_EQ(small[i], 0xAA) << len << " at " << i;
    }
}

TEST_F(Driver, TransfersAreSplitIntoMessagesTheChipTakes)
{
    // A mask read of 21 entries goes as 11 and 10.
    EXPECT_EQ(PVG610_API_Op53MaskGet(MODEM_DEVICE_0_E, 0, 0x1FFFFF, nullptr, nullptr), 0);
    // The masks are little-endian: 0x000007FF holds bits 0 to 10 and 0x001FF800 bits 11 to 20,
    // together the 21 asked for.
    EXPECT_EQ(requests(chip.cmd("log"), 53), (std::vector<std::string>{"ff070000", "00f81f00"}));

    // A block read of 242 registers: two requests, the address advancing by 121.
    ASSERT_EQ(PVG_RegisterWrite(MODEM_DEVICE_0_E, 0x1000 + 121, 0xBEEF), 0);
    std::vector<uint16_t> regs(242);
    chip.cmd("log");
    ASSERT_EQ(PVG610_API_RegisterBlockRead(MODEM_DEVICE_0_E, 0, 0x1000, 0, 1, 242, regs.data()), 0);
    // The address goes low byte first, 0x1000 as 0010 and 0x1079 as 7910, and the count 121 as
    // 7900.
    EXPECT_EQ(requests(chip.cmd("log"), 24), (std::vector<std::string>{"001000017900", "791000017900"}));
    EXPECT_EQ(regs[121], 0xBEEF);

    // A memory write of 10 bytes still sends a whole payload, the rest zero.
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(PVG610_API_MemoryWrite(MODEM_DEVICE_0_E, 0, 0x12345678, data, 10), 0);
    std::vector<std::string> w = requests(chip.cmd("log"), 64);
    ASSERT_EQ(w.size(), 1u);
    // Address 0x12345678 low byte first, the count 0a, ten data bytes and 233 zero bytes: 4 + 1 +
    // 10 + 233 = 248 bytes.
    EXPECT_EQ(w[0], "785634120a0102030405060708090a" + std::string(2 * 233, '0'));
    EXPECT_EQ(PVG610_API_MemoryWrite(MODEM_DEVICE_0_E, 0, 0, data, 0), PVG610_INVALID_PARAMS_E);
}

TEST_F(Driver, BrokenRepliesFailTheExchange)
{
    // The faults with a 1 spoil one reply and are then used up, while "silent on" lasts until it
    // is switched off.
    struct Case {
        const char *fault;
        int result;
    } cases[] = {
        {"bad-escape 1", PVG610_ERROR_IN_COM_RECEIVE_E},
        {"bad-length 1", PVG610_INVALID_MSG_RX_E},
        {"bad-checksum 1", PVG610_INVALID_MSG_RX_E},
        {"silent on", PVG610_ERROR_IN_COM_RECEIVE_E},
    };
    uint8_t v[PVG610_VERSION_LEN];
    for (const Case &c : cases) {
        ASSERT_EQ(chip.cmd(c.fault), "ok");
        EXPECT_EQ(PVG610_API_VersionGet(MODEM_DEVICE_0_E, v), c.result) << c.fault;
        chip.cmd("silent off");
        // The next exchange must work again, so a broken reply leaves nothing behind in the
        // receiver.
        EXPECT_EQ(PVG610_API_VersionGet(MODEM_DEVICE_0_E, v), 0) << c.fault;
    }
    // A closed link sends nothing.
    ASSERT_EQ(PVG_DelectComDevice(MODEM_DEVICE_0_E), 0);
    chip.cmd("log");
    EXPECT_EQ(PVG610_API_VersionGet(MODEM_DEVICE_0_E, v), PVG610_MEDIA_NOT_INITIALIZED_E);
    EXPECT_EQ(chip.cmd("log"), "");
    EXPECT_EQ(PVG610_API_ComSet(1, 2, 200000000), PVG610_INVALID_DEVICE_INDEX_E);
}

// A silent chip clocks out nothing but idle flags: the host waits out a time-out of 5 s with
// at most a poll every 10 ms once the first 2 ms passed (at least six polls in all), not a poll
// after another, and an answering chip is read at once again.
TEST_F(Driver, ASilentChipIsPolledSparinglyUntilItsTimeOut)
{
    ASSERT_EQ(PVG610_API_ComTimeoutSet(MODEM_DEVICE_0_E, 5000), 0);
    ASSERT_EQ(chip.cmd("silent on"), "ok");
    chip.cmd("transfers");
    uint8_t v[PVG610_VERSION_LEN];
    EXPECT_EQ(PVG610_API_VersionGet(MODEM_DEVICE_0_E, v), PVG610_ERROR_IN_COM_RECEIVE_E);
    long polls = std::atol(chip.cmd("transfers").c_str());
    EXPECT_GE(polls, 6);
    EXPECT_LE(polls, 600);
    ASSERT_EQ(chip.cmd("silent off"), "ok");
    EXPECT_EQ(PVG610_API_VersionGet(MODEM_DEVICE_0_E, v), 0);
    EXPECT_LE(std::atol(chip.cmd("transfers").c_str()), 3);
}

TEST_F(Driver, StatusRecordsComeOutInHostOrder)
{
    // Locked, MSE -35.2 dB, BER ratio 5, signal 3600: the chip's little-endian fields.
    const std::string tail = "78563412" "0000000000000000" "05000000" "00000000" "00";
    // The fields in order: 01 locked, C8, D8FF = 0xFFD8 = -40, 20FE = 0xFE20 = -480, 0C00 = 12,
    // F6FF = -10, 100E = 0x0E10 = 3600, then the tail with 0x12345678 and the ratio 5.
    ASSERT_EQ(chip.cmd("status 36 01C8D8FF20FE0C00F6FF100E" + tail), "ok");
    PVG_MODEM_STATUS s{};
    ASSERT_EQ(PVG_ModemStatusGet(MODEM_DEVICE_0_E, &s), 0);
    EXPECT_EQ(s.locked, 1u);
    EXPECT_EQ(s.byte_1, 0xC8u);
    EXPECT_EQ(s.value_2, -40);
    EXPECT_EQ(s.mse, -480);
    EXPECT_EQ(s.value_6, 12);
    EXPECT_EQ(s.value_8, -10);
    EXPECT_EQ(s.value_10, 3600u);
    EXPECT_EQ(s.value_12, 0x12345678u);
    EXPECT_STREQ(s.ber, "1E-9");

    // Not locked: the signal values stand for nothing.
    ASSERT_EQ(chip.cmd("status 36 00C8D8FF20FE0C00F6FF100E" + tail), "ok");
    // With the first byte 0 the record is otherwise the same, yet -9999 replaces the signal values
    // and the ratio text becomes "1E-0"; value_10 still comes through.
    ASSERT_EQ(PVG_ModemStatusGet(MODEM_DEVICE_0_E, &s), 0);
    EXPECT_EQ(s.mse, -9999);
    EXPECT_EQ(s.value_2, -9999);
    EXPECT_EQ(s.value_6, -9999);
    EXPECT_STREQ(s.ber, "1E-0");
    EXPECT_EQ(s.value_10, 3600u);

    PVG_XPIC_STATUS x{};
    ASSERT_EQ(chip.cmd("status 42 B5040000030201000A0014000000"), "ok");
    ASSERT_EQ(PVG_ModemXpicStatusGet(MODEM_DEVICE_0_E, &x), 0);
    EXPECT_EQ(x.xpi, 1205u);
    EXPECT_EQ(x.valid, 1u);
    EXPECT_EQ(x.value_4, 0x00010203u);
    EXPECT_EQ(x.value_8, 10);
    EXPECT_EQ(x.value_10, 20u);
    // The last byte alone differs from the record above: 01 there clears valid and puts 9900 in
    // place of the measured 1205.
    ASSERT_EQ(chip.cmd("status 42 B5040000030201000A0014000001"), "ok");
    ASSERT_EQ(PVG_ModemXpicStatusGet(MODEM_DEVICE_0_E, &x), 0);
    EXPECT_EQ(x.xpi, 9900u);
    EXPECT_EQ(x.valid, 0u);

    uint32_t fec[3];
    // Eight words numbered 1 to 8, so the values show which are picked: the second, the fifth and
    // the first, in that order.
    ASSERT_EQ(chip.cmd("status 38 0100000002000000030000000400000005000000060000000700000008000000"), "ok");
    ASSERT_EQ(PVG_ModemFecCountersGet(MODEM_DEVICE_0_E, fec), 0);
    EXPECT_EQ(fec[0], 2u);
    EXPECT_EQ(fec[1], 5u);
    EXPECT_EQ(fec[2], 1u);
}

// The chip keeps each pre-emphasis tap in ten bits, two's complement: the read-back widens
// the sign into the sixteen bits of the host's tap.
TEST_F(Driver, PreemphasisTapsReadBackWithTheirSign)
{
    struct Case {
        const char *reg;
        // Bit 9 is the sign: 0x200 is 512 - 1024 = -512, and 0x1FF stays 511. In 0xFC00 the low
        // ten bits are clear, so the bits above them must be ignored and the tap is 0.
        int16_t tap;
    } const cases[] = {{"0x3FF", -1}, {"0x200", -512}, {"0x1FF", 511}, {"0", 0}, {"0xFC00", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reg);
        // Starts the window register away from 0, so the 0 read at the end can have come only from
        // the driver.
        ASSERT_EQ(chip.cmd("reg 0x3002 7"), "ok");
        ASSERT_EQ(chip.cmd(std::string("reg 0x3003 ") + c.reg), "ok");
        PVG_COMPLEX taps[10];
        // Fills each tap with 0x5555, which no ten-bit value gives, so a tap left unwritten fails
        // the comparison.
        std::memset(taps, 0x55, sizeof taps);
        ASSERT_EQ(PVG_ModemPreemphasisCoefsGet(MODEM_DEVICE_0_E, taps), 0);
        for (const PVG_COMPLEX &t : taps) {
            EXPECT_EQ(t.re, c.tap);
            EXPECT_EQ(t.im, c.tap);
        }
        // The window is read from its first tap on.
        EXPECT_EQ(chip.cmd("reg 0x3002"), "0");
    }
}

TEST(PvgServices, BitErrorRatioTextsAndResultNames)
{
    // The ratio counts in units of 1/2^32: 429496730 is just over 0.1, and 5 is about 1.16E-9. The
    // digit is cut, not rounded, since INT32_MAX is just under 0.5 and gives "4E-1". Zero and
    // negative ratios have texts of their own.
    struct Case {
        int32_t ratio;
        const char *text;
    } cases[] = {
        {429496730, "1E-1"}, {858993460, "2E-1"}, {42949673, "1E-2"}, {5, "1E-9"},
        {1, "2E-10"},        {0, "0E-15"},        {-5, "0E0"},        {INT32_MAX, "4E-1"},
    };
    for (const Case &c : cases) {
        char text[PVG_BER_TEXT_LEN];
        PVG_BerToStr(c.ratio, text);
        EXPECT_STREQ(text, c.text) << c.ratio;
    }
    EXPECT_STREQ(PVG_Err2Str(27), "PVG610_PERIPHERAL_NOT_READY_E");
    EXPECT_STREQ(PVG_Err2Str(50), "PVG610_ACM_ENGINE_NOT_ALLOWED_UNDER_PROTECTION_E");
    // This test does not use the Driver fixture, so it makes the log directory itself and also
    // passes when run alone.
    unit_mkdirs(unit_path("/var/log"));
    // Taken before the bad code is looked up, so the message found is the one this call wrote.
    size_t mark = test_unit_log_mark();
    EXPECT_STREQ(PVG_Err2Str(51), "UNKNOWN");
    EXPECT_NE(test_unit_log_since(mark).find("PVG_Err2Str ERROR!!! invalid ErrMsg=51"), std::string::npos);
}

TEST(PvgPort, ByteOrderMapsTurnOnlyTheFieldsTheyName)
{
    pvgSwapEnable(1);
    Bytes p(130);
    // Each byte holds its own index, so a turned 16-bit field reads as p[i ^ 1]: bytes 0 1 become
    // 1 0.
    for (size_t i = 0; i < p.size(); i++)
        p[i] = uint8_t(i);
    Bytes q = p;
    pvgRequestSwap(72, q.data(), q.data() + 124);  // 62 16-bit fields, nothing after them
    for (size_t i = 0; i < 124; i++)
        ASSERT_EQ(q[i], p[i ^ 1]) << i;
    EXPECT_EQ(Bytes(q.begin() + 124, q.end()), Bytes(p.begin() + 124, p.end()));

    q = p;
    // The end passed for a reply is its start plus its length minus 4. For 2 bytes it falls before
    // the start, and the field must be turned all the same.
    pvgReplySwap(22, q.data() + 4, q.data() + 4 + 2 - 4);  // a 2-byte reply is still turned
    EXPECT_EQ(q[4], 5);
    EXPECT_EQ(q[5], 4);
    q = p;
    // With a length of 20 the end is at 16, so eight fields are turned and bytes 16 to 19 are left
    // alone.
    pvgReplySwap(24, q.data(), q.data() + 20 - 4);  // the last 4 bytes stay as sent
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(q[i], p[i ^ 1]) << i;
    EXPECT_EQ(Bytes(q.begin() + 16, q.begin() + 20), Bytes(p.begin() + 16, p.begin() + 20));
    q = p;
    pvgRequestSwap(66, q.data(), q.data() + 7);  // u8, u32 at 1, u16 at 5
    EXPECT_EQ(Bytes(q.begin(), q.begin() + 7), (Bytes{0, 4, 3, 2, 1, 6, 5}));
    q = p;
    pvgRequestSwap(9, q.data(), q.data() + 8);  // no map
    EXPECT_EQ(q, p);

    EXPECT_EQ(pvgBitCount(0), 0);
    EXPECT_EQ(pvgBitCount(0x1FFFFF), 21);
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(pvgReadLE(three, 3), 0x030201u);
    // The bytes are taken low first and combined with the constant: 0x030201 ^ 0xDEADBEEF =
    // 0xDEAEBCEE.
    EXPECT_EQ(pvgChecksum(0, three, 3, 1), 0x030201u ^ 0xDEADBEEFu);
}

TEST(PvgMessages, FramesEscapeFlagsAndTheReceiverResynchronises)
{
    PVG_HOST_CTX *ctx = pvgHostCtx(0);
    ASSERT_NE(ctx, nullptr);
    // A header byte 0x7E and a payload 0x7D are escaped; an empty request is 8 bytes.
    const uint8_t payload[] = {0x7D};
    pvgMsgBuild(ctx, 0x7E, 0, payload, 1);
    pvgMsgFrame(ctx);
    // The length counts the bytes before escaping: 4 of header, 1 of payload and 4 of checksum.
    EXPECT_EQ(ctx->tx_len, 9u);
    EXPECT_EQ(ctx->tx_frame[0], 0x7E);
    // The frame opens with a bare flag. An escaped byte becomes 0x7D and the byte with bit 0x20
    // flipped: 0x7E gives 7D 5E and 0x7D gives 7D 5D. The first escape shifts the rest by one, so
    // the payload starts at index 6.
    EXPECT_EQ(ctx->tx_frame[1], 0x7D);
    EXPECT_EQ(ctx->tx_frame[2], 0x5E);
    EXPECT_EQ(ctx->tx_frame[6], 0x7D);
    EXPECT_EQ(ctx->tx_frame[7], 0x5D);
    pvgMsgBuild(ctx, 4, 0, nullptr, 0);
    EXPECT_EQ(ctx->tx_len, 8u);

    // Noise, repeated flags, then a valid reply: the reply is taken.
    Bytes msg{4, 1, 0, 0};
    // The checksum covers the four header bytes and follows them low byte first.
    uint32_t sum = pvgChecksum(0, msg.data(), 4, 1);
    for (int i = 0; i < 4; i++)
        msg.push_back(uint8_t(sum >> (8 * i)));
    Bytes wire{0x11, 0x22, 0x7E, 0x7E, 0x7E};
    wire.insert(wire.end(), msg.begin(), msg.end());
    wire.push_back(0x7E);
    // The context belongs to the device and may hold the state of earlier exchanges, so the
    // receiver is set back by hand before it is fed.
    ctx->rx_state = 0;
    ctx->rx_len = 0;
    int complete = 0, rc = 0;
    for (uint8_t b : wire) {
        rc = pvgRxByte(ctx, b, &complete);
        ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(complete, 1);
    // An over-long frame is dropped up to the next flag.
    ctx->rx_state = 0;
    ctx->rx_len = 0;
    pvgRxByte(ctx, 0x7E, &complete);
    // After the opening flag 256 bytes are taken, as many as a 4-byte header, 248 bytes of payload
    // and a 4-byte checksum make. The next byte is an error, and the bytes after it are dropped
    // without being stored.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pvgRxByte(ctx, 1, &complete), 0);
    EXPECT_EQ(pvgRxByte(ctx, 1, &complete), PVG610_ERROR_IN_COM_RECEIVE_E);
    EXPECT_EQ(pvgRxByte(ctx, 2, &complete), 0);
    EXPECT_EQ(ctx->rx_len, 0u);
}

TEST_F(Driver, IqSamplesGoToTheCaptureFileAsTheChipSendsThem)
{
    ASSERT_EQ(PVG_ModemIqSamplesFileGet(MODEM_DEVICE_0_E, nullptr), 0);
    std::string file = test_read_file(unit_path(PVG_IQ_SAMPLE_FILE));
    ASSERT_EQ(file.size(), size_t(PVG_IQ_FILE_LEN));
    // Pairs 59 and 60 lie on either side of the first request's end, and 4094 is the last pair of
    // the file.
    for (uint32_t k : {0u, 1u, 59u, 60u, 4094u}) {
        // The simulated chip sends pair k as k * 2654435761 modulo 2^32, so a pair that is lost or
        // moved shows up as a wrong value.
        uint32_t want = k * 2654435761u, got = 0;
        std::memcpy(&got, file.data() + 4 * k, 4);  // as sent: little-endian on this host too
        EXPECT_EQ(got, want) << k;
    }
    std::vector<std::string> reads = requests(chip.cmd("log"), 47);
    // 68 * 60 + 15 = 4095 pairs of 4 bytes; the last request asks for 15, low byte first.
    EXPECT_EQ(reads.size(), 69u);  // 68 of 60 pairs and one of 15
    EXPECT_EQ(reads.back(), "0f0000");

    Bytes samples(PVG_IQ_FILE_LEN, 7);
    EXPECT_EQ(PVG_CopyIqSampleToFile(MODEM_DEVICE_0_E, samples.data(), "/nonexistent-dir/iq.dat"), -1);
    EXPECT_EQ(PVG610_API_ModemIqSamplesGet(MODEM_DEVICE_0_E, 0, 4096, samples.data(), 0, 7),
              PVG610_IQ_SAMPLES_GET_ERROR_E);
}

}  // namespace
