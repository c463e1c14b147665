// LED, switch (SMI), I2C and SPI access: the requests their drivers take, their failure
// lines, and the simulated devices of a unit root answering them.
#include "hw/gpio.h"
#include "hw/hw_sim.h"
#include "hw/i2c.h"
#include "hw/led.h"
#include "hw/recorder.h"
#include "hw/smi.h"
#include "hw/spi.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <string>
#include <vector>

namespace {

// What the log got since mark contains line.
::testing::AssertionResult logged(size_t mark, const std::string &line)
{
    std::string got = test_unit_log_since(mark);
    // A substring match, so callers may give just the start of a line. On failure the whole log
    // since the mark is printed, which shows what was written instead.
    if (got.find(line) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << line << "\" in:\n" << got;
}

TEST(DeviceRequests, GpioPulseAndLeds)
{
    // The recorder stands in for the drivers: it keeps each request with its argument, and
    // rec.answer decides what the call returns.
    HwRecorder &rec = HwRecorder::install();
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(ledSet(LED_REQ_SINGLE_ON, 2), -1);
    EXPECT_TRUE(logged(mark, "ledSet() ERROR: LED Control is not initialized"));
    ASSERT_EQ(gpioCntlInit(), 0);
    ASSERT_EQ(ledCntlInit(), 0);
    mark = test_unit_log_mark();
    // A second init is an error here, unlike smiOpen below, which accepts a repeat.
    EXPECT_EQ(ledCntlInit(), -1);
    EXPECT_TRUE(logged(mark, "ledCntlInit() ERROR: Already initialized"));

    EXPECT_EQ(gpioPulse(18), 0);
    EXPECT_EQ(ledColorSet(LED_REQ_GREEN, 3), 0);
    EXPECT_EQ(ledSet(LED_REQ_SINGLE_OFF, 6), 0);
    // Exactly the three calls above. The ledSet refused before init sent nothing, and neither did
    // the inits.
    ASSERT_EQ(rec.requests.size(), 3u);
    // The pin travels inside the request number and not in the argument: 18 is 0x12, seen in
    // 0x2012F103. The LED requests below keep 00 in that place and pass the LED number as the
    // argument.
    EXPECT_EQ(rec.requests[0].request, 0x2012F103u);
    EXPECT_EQ(rec.requests[1].request, 0x2000F201u);
    EXPECT_EQ(rec.requests[1].arg, 3u);
    EXPECT_EQ(rec.requests[2].request, 0x2000F204u);
    EXPECT_EQ(rec.requests[2].arg, 6u);

    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    mark = test_unit_log_mark();
    EXPECT_EQ(ledColorSet(LED_REQ_RED, 3), -1);
    EXPECT_TRUE(logged(mark, "ledColorSet() ERROR: led=3, rc=-1, errno=5[Input/output error]"));
}

TEST(DeviceRequests, SwitchRegistersCarryDeviceAndRegisterInTheArgument)
{
    HwRecorder &rec = HwRecorder::install();
    ASSERT_EQ(smiOpen(), 0);
    // Opening again succeeds without a second open of the device, as the count below confirms.
    EXPECT_EQ(smiOpen(), 0);
    EXPECT_EQ(rec.opened.size(), 1u);
    EXPECT_EQ(marvelRegWrite(0x10, 0x1F, 0x1234), 0);
    EXPECT_EQ(marvelRegWrite(0x30, 0x1F, 0x1234), 0);  // the device is cut to 5 bits
    // The register value comes back as the result of the driver call. 0x8001 has its top bit set
    // but is positive as an int, so it must not be taken for a failure.
    rec.answer = [](unsigned long, uintptr_t) { return 0x8001; };
    uint16_t v = 0;
    EXPECT_EQ(marvelRegRead(0x1B, 0x02, &v), 0);
    EXPECT_EQ(v, 0x8001);
    ASSERT_EQ(rec.requests.size(), 3u);
    EXPECT_EQ(rec.requests[0].request, 0x8004F501u);
    // The argument packs device << 21, register << 16 and the value. For 0x10, 0x1F and 0x1234
    // that is 0x02000000 + 0x001F0000 + 0x1234 = 0x021F1234. Device 0x30 cut to five bits is 0x10
    // again, hence the same argument in the next request.
    EXPECT_EQ(rec.requests[0].arg, 0x021F1234u);
    EXPECT_EQ(rec.requests[1].arg, 0x021F1234u);
    EXPECT_EQ(rec.requests[2].request, 0x8004F502u);
    // A read leaves the value half at zero: 0x1B << 21 is 0x03600000, and register 2 adds
    // 0x00020000.
    EXPECT_EQ(rec.requests[2].arg, 0x03620000u);
    // A failed driver call fails the access and stores nothing: a read-modify-write then
    // never writes the error back as a register value.
    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    EXPECT_EQ(marvelRegRead(0x1B, 0x02, &v), -1);
    EXPECT_EQ(v, 0x8001);
    EXPECT_EQ(marvelRegWrite(0x10, 0x1F, 0x1234), -1);
    EXPECT_EQ(smiClose(), 0);
}

TEST(DeviceRequests, I2cTransfersSendTheRegisterBytesFirst)
{
    HwRecorder &rec = HwRecorder::install();
    ASSERT_EQ(i2cAccessInit(), 0);
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint16_t> flags, lens;
    uint8_t *read_into = nullptr;
    // Stands in for the driver and takes each message apart. Written bytes are copied, since the
    // sender's buffer need not outlive the call; for a read the address is enough. It captures
    // locals by reference, so it must not be called once this test has ended.
    rec.answer = [&](unsigned long request, uintptr_t arg) {
        EXPECT_EQ(request, unsigned(I2C_RDWR));
        const auto *d = reinterpret_cast<const i2c_rdwr_ioctl_data *>(arg);
        for (unsigned i = 0; i < d->nmsgs; i++) {
            EXPECT_EQ(d->msgs[i].addr, 0x6A);
            flags.push_back(d->msgs[i].flags);
            lens.push_back(d->msgs[i].len);
            if (d->msgs[i].flags & I2C_M_RD)
                read_into = d->msgs[i].buf;
            else
                sent.emplace_back(d->msgs[i].buf, d->msgs[i].buf + d->msgs[i].len);
        }
        return int(d->nmsgs);
    };
    uint8_t buf[7];
    EXPECT_EQ(i2c_reg_read(0x6A, 0, 1, buf, 7), 0);
    // One request with two messages: first the register number is written, one byte long, then
    // seven bytes are read. The read goes straight into the caller's buffer, with no copy between.
    EXPECT_EQ(flags, (std::vector<uint16_t>{0, I2C_M_RD}));
    EXPECT_EQ(lens, (std::vector<uint16_t>{1, 7}));
    EXPECT_EQ(read_into, buf);
    const uint8_t data[3] = {0xD0, 0xD1, 0xD2};
    EXPECT_EQ(i2c_reg_write(0x6A, 0x0102, 2, data, 3), 0);
    // The register number goes out high byte first, 0x0102 as 01 02, and the data follows in the
    // same message. The lone 00 is the register byte of the read above.
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{0x00}, {0x01, 0x02, 0xD0, 0xD1, 0xD2}}));

    // A register length outside 1..4 goes nowhere.
    size_t before = rec.requests.size();
    EXPECT_EQ(i2c_reg_read(0x6A, 0, 0, buf, 7), -1);
    EXPECT_EQ(i2c_reg_write(0x6A, 0, 5, data, 3), -1);
    // The lengths 0 and 5 are turned down before the driver is called, so the count has not moved.
    EXPECT_EQ(rec.requests.size(), before);

    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(i2c_reg_read(0x6A, 0, 1, buf, 7), -1);
    EXPECT_TRUE(logged(mark, "i2c_reg_read() ERROR: I2C device '/dev/i2c-0' transaction failed, errno=5"));
    mark = test_unit_log_mark();
    EXPECT_EQ(i2cAccessInit(), -1);
    EXPECT_TRUE(logged(mark, "i2cAccessInit() ERROR: Already initialized"));
}

TEST(DeviceRequests, OpenFailuresNameTheNode)
{
    HwRecorder &rec = HwRecorder::install();
    // Makes the opens fail with this errno, which each message has to report along with the node's
    // name.
    rec.open_errno = ENOENT;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(i2cAccessInit(), -1);
    EXPECT_EQ(pvgAccessInit(), -1);
    EXPECT_EQ(smiOpen(), -1);
    EXPECT_TRUE(logged(mark, "i2cAccessInit() ERROR: Can't open device '/dev/i2c-0', errno=2[No such file or directory]"));
    EXPECT_TRUE(logged(mark, "pvgAccessInit() ERROR: Cann't open device '/dev/spidev0.2', errno=2"));
}

TEST(DeviceRequests, ModemMessagesAreOneOrTwoTransfers)
{
    HwRecorder &rec = HwRecorder::install();
    size_t mark = test_unit_log_mark();
    uint8_t tx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, rx[8] = {};
    // Not initialised yet, so this fails before anything is sent.
    EXPECT_EQ(pvgBufRead(tx, 4, rx, 8), -1);
    EXPECT_TRUE(logged(mark, "pvgBufRead() ERROR: PVG Access is not initialized"));
    ASSERT_EQ(pvgAccessInit(), 0);

    std::vector<spi_ioc_transfer> seen;
    rec.answer = [&](unsigned long request, uintptr_t arg) {
        const auto *t = reinterpret_cast<const spi_ioc_transfer *>(arg);
        // SPI_IOC_MESSAGE(N) encodes the size of N transfers in the request number. Dividing that
        // size by the size of one transfer gives the count, 2 or 1 here.
        seen.assign(t, t + _IOC_SIZE(request) / sizeof(spi_ioc_transfer));
        // The 4 + 8 bytes of the first read. The one-transfer read of 8 bytes gets the same answer
        // and still succeeds, so the count is not compared with the length there.
        return 12;
    };
    EXPECT_EQ(pvgBufRead(tx, 4, rx, 8), 0);
    EXPECT_EQ(rec.requests.back().request, SPI_IOC_MESSAGE(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].len, 4u);
    EXPECT_EQ(seen[0].tx_buf, uintptr_t(tx));
    EXPECT_EQ(seen[0].rx_buf, 0u);
    EXPECT_EQ(seen[1].len, 8u);
    // While the answer is clocked in, the bytes after the command are clocked out. The transmit
    // buffer must therefore hold command and answer lengths together, 4 + 8 = 12 bytes, which is
    // why tx has twelve.
    EXPECT_EQ(seen[1].tx_buf, uintptr_t(tx + 4));
    EXPECT_EQ(seen[1].rx_buf, uintptr_t(rx));
    EXPECT_EQ(seen[1].speed_hz, 0u);  // the driver's defaults
    // With no command bytes the first transfer is dropped and a single one is sent.
    EXPECT_EQ(pvgBufRead(tx, 0, rx, 8), 0);
    EXPECT_EQ(rec.requests.back().request, SPI_IOC_MESSAGE(1));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].len, 8u);
    EXPECT_EQ(seen[0].rx_buf, uintptr_t(rx));

    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    mark = test_unit_log_mark();
    EXPECT_EQ(pvgBufRead(tx, 4, rx, 8), -1);
    EXPECT_EQ(pvgBufRead(tx, 0, rx, 8), -1);
    EXPECT_TRUE(logged(mark, "pvgBufRead() ERROR: len=4+8, rc=-1, errno=5"));
    // The message gives the lengths of the first and second transfer, so a read without a command
    // shows as 8+0.
    EXPECT_TRUE(logged(mark, "pvgBufRead() ERROR: len=8+0, rc=-1, errno=5"));
}

TEST(DeviceRequests, SpiWritesTracesAndSimulationFiles)
{
    HwRecorder &rec = HwRecorder::install();
    ASSERT_EQ(pvgAccessInit(), 0);
    ASSERT_EQ(rficAccessInit(), 0);
    const uint8_t bytes[25] = {0x00, 0x0A, 0x3C};
    // Traces go to standard error. Capturing starts before tracing is switched on and ends with
    // GetCapturedStderr below.
    testing::internal::CaptureStderr();
    pvgAccessTraceOn();
    EXPECT_EQ(pvgBufWrite(bytes, 3), 0);
    EXPECT_EQ(pvgBufWrite(bytes, 25), 0);
    pvgAccessTraceOff();
    EXPECT_EQ(pvgBufWrite(bytes, 1), 0);
    // The trace prints 0x0A as a single A but zero as 00, and cuts the 25-byte write short with
    // dots. The one-byte write made after tracing was switched off leaves no line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ">>>>> >>>>> PVG_TX::  pBuff len-3 [00-A-3C]\r\n"
              ">>>>> >>>>> PVG_TX::  pBuff len-25 [00-A-3C-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00...]\r\n");
    EXPECT_EQ(rficRegWrite(0x12, 0x34), 0);
    EXPECT_EQ(rec.written.back(), std::string("\x12\x34", 2));

    // One byte accepted out of two: a short write counts as a failure.
    rec.write_result = 1;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(rficRegWrite(0x12, 0x34), -1);
    EXPECT_TRUE(logged(mark, "rficRegWrite() ERROR: len=2, rc=1"));

    // While a simulation file is open nothing reaches the port.
    size_t writes = rec.written.size(), requests = rec.requests.size();
    EXPECT_EQ(pvgSimOpen(nullptr, 0600), -1);
    ASSERT_EQ(pvgSimOpen(unit_path("/pvg.sim").c_str(), 0600), 0);
    // A second open is refused while the first file is still in use.
    EXPECT_EQ(pvgSimOpen(unit_path("/pvg.sim").c_str(), 0600), -1);
    ASSERT_EQ(rficSimOpen(unit_path("/rfic.sim").c_str(), 0600), 0);
    // Filled with nines so that the zero expected below can only come from the simulated read.
    uint8_t rx[4] = {9, 9, 9, 9};
    EXPECT_EQ(pvgBufWrite(bytes, 3), 0);
    EXPECT_EQ(pvgBufRead(bytes, 1, rx, 4), 0);
    EXPECT_EQ(rx[3], 0);
    EXPECT_EQ(rficRegWrite(1, 2), 0);
    EXPECT_EQ(rec.written.size(), writes);
    EXPECT_EQ(rec.requests.size(), requests);
    EXPECT_EQ(pvgSimClose(), 0);
    // Closing when nothing is open is accepted.
    EXPECT_EQ(pvgSimClose(), 0);
    EXPECT_EQ(rficSimClose(), 0);
    rec.write_result = -2;
    // With the simulation files closed the write reaches the port again, one more than before.
    EXPECT_EQ(rficRegWrite(1, 2), 0);
    EXPECT_EQ(rec.written.size(), writes + 1);
}

// The same layers against the simulated devices of this test's unit root.
TEST(SimulatedDevices, AnswerWithTheStateOfTheUnitRoot)
{
    const std::string &root = unit_root();
    // No recorder is installed in this test, so the requests go to the simulated devices.
    // ledCntlInit and i2cAccessInit refuse a second call, so the test has to start with neither
    // initialised.
    ASSERT_EQ(ledCntlInit(), 0);
    ASSERT_EQ(smiOpen(), 0);
    ASSERT_EQ(i2cAccessInit(), 0);
    ASSERT_EQ(pvgAccessInit(), 0);
    ASSERT_EQ(rficAccessInit(), 0);

    EXPECT_EQ(hw_sim_led_get(root, 2), -1);
    EXPECT_EQ(ledColorSet(LED_REQ_YELLOW, 2), 0);
    // The colour is stored as a number, 3 for yellow, and read here from the unit root, past the
    // LED layer.
    EXPECT_EQ(hw_sim_led_get(root, 2), 3);
    EXPECT_EQ(hw_sim_led_get(root, 1), -1);  // never set, though the file now reaches past it
    EXPECT_EQ(ledColorSet(0x2000F206, 2), -1);  // no such request

    uint16_t v = 0;
    EXPECT_EQ(marvelRegWrite(0x10, 0x1F, 0x1234), 0);
    // Checked in both directions: a register written through the driver layer is seen in the unit
    // root, and one set in the unit root is read back through the layer.
    EXPECT_EQ(hw_sim_smi_get(root, 0x10, 0x1F, &v), 0);
    EXPECT_EQ(v, 0x1234);
    ASSERT_EQ(hw_sim_smi_set(root, 0x03, 0x01, 0x796D), 0);  // the chip's link comes up
    EXPECT_EQ(marvelRegRead(0x03, 0x01, &v), 0);
    EXPECT_EQ(v, 0x796D);

    // The clock synthesiser: seven bytes from register 0, written and read back.
    size_t mark = test_unit_log_mark();
    uint8_t out[7] = {1, 2, 3, 4, 5, 6, 7}, in[7] = {};
    EXPECT_EQ(i2c_reg_write(0x6A, 0, 1, out, 7), -1);  // not on the bus yet
    EXPECT_TRUE(logged(mark, "i2c_reg_write() ERROR: I2C device '/dev/i2c-0' transaction failed, errno=6"));
    // Before this the address did not answer and the same write failed with errno 6. Attaching
    // must come first.
    ASSERT_EQ(hw_sim_i2c_attach(root, 0x6A, true), 0);
    EXPECT_EQ(i2c_reg_write(0x6A, 0, 1, out, 7), 0);
    EXPECT_EQ(i2c_reg_read(0x6A, 0, 1, in, 7), 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 7), std::vector<uint8_t>(out, out + 7));
    EXPECT_EQ(i2c_reg_read(0x6A, 0x0005, 2, in, 2), 0);  // a two-byte register number
    // Register 5 holds the sixth byte written, so the values are 6 and 7. The width of the
    // register number does not change which register is meant.
    EXPECT_EQ(in[0], 6);
    EXPECT_EQ(in[1], 7);

    uint8_t rx[4] = {9, 9, 9, 9};
    const uint8_t tx[6] = {0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4};
    EXPECT_EQ(pvgBufRead(tx, 2, rx, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 4), std::vector<uint8_t>(4, 0x7E));  // no modem chip runs: idle
    // The file holds all six bytes, the two of the command and the four sent while the answer came
    // in.
    EXPECT_EQ(test_read_file(root + "/sim/spidev0.2"), std::string(reinterpret_cast<const char *>(tx), 6));
    EXPECT_EQ(rficRegWrite(0x12, 0x34), 0);
    // The register number serves as the offset in the file: the byte at 0x12 is the value 0x34.
    EXPECT_EQ(test_read_file(root + "/sim/spidev0.1").substr(0x12, 1), "\x34");
}

}  // namespace
