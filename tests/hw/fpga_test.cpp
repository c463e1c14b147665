// FPGA register device primitives: the request words and arguments the board's drivers
// take, the trace lines, driver failures, a descriptor's simulation mode and the image
// commands.
#include "hw/fpga.h"
#include "hw/recorder.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// The devices in these tests point at this image, and a load goes to its node, while the start
// commands use the image below. With two different nodes, a write to the wrong one can be told
// apart.
FPGA_IMAGE image = {"/dev/fpga"};
FPGA_IMAGE db_image = {"/dev/fpga_db"};

// Each test gets a fresh device that SetUp opens against the recorder, so what a primitive would
// ask of the driver ends up in rec, where the test reads it back. A test steers the driver's side
// by setting rec.answer, rec.open_errno or rec.write_result before the call.
class FpgaPrimitives : public testing::Test {
protected:
    // Declared before dev and initialised before SetUp runs, so the recorder is already in place
    // when fpgaOpen makes its first call.
    HwRecorder &rec = HwRecorder::install();
    // The fd of -1 means not open yet. The base of 0x20 is deliberately not zero: register 5 must
    // show up as 0x25 in a request, which proves that the base was added.
    FPGA_DEVICE dev = {"framer", &image, "/dev/fpga", -1, 0x0020, 0, nullptr, -1};

    void SetUp() override { ASSERT_EQ(fpgaOpen(&dev), 0); }
    void TearDown() override
    {
        // The result is ignored because closing fails with -1 in the tests that never entered
        // simulation mode. Closing comes before the path is freed, and free accepts null, so a
        // test that set no path needs no check.
        fpgaSimClose(&dev);
        std::free(dev.sim_node);
    }
    // The one request the call made: its word and argument.
    void expect_request(const std::function<int()> &call, unsigned long word, uintptr_t arg, int result = 0)
    {
        // Requests of earlier calls are dropped first, so the count below belongs to this call
        // alone.
        rec.requests.clear();
        EXPECT_EQ(call(), result) << std::hex << word;
        // A failed ASSERT leaves only this helper, not the test that called it. It has to stand
        // before the lines that index requests[0], which would otherwise read an empty vector.
        ASSERT_EQ(rec.requests.size(), 1u) << std::hex << word;
        EXPECT_EQ(rec.requests[0].fd, dev.fd.load());
        EXPECT_EQ(rec.requests[0].request, word) << std::hex << rec.requests[0].request << " for " << word;
        EXPECT_EQ(rec.requests[0].arg, arg) << std::hex << word;
    }
};

TEST_F(FpgaPrimitives, RequestWordsCarryUnitAddressAndOperation)
{
    uint8_t b = 0;
    uint16_t w = 0;
    uint8_t bytes[8] = {};
    uint16_t words[4] = {};
    // The top hex digit of a word is the operation, the next one the unit, the next two the width
    // or the run length, and the low four the address. Writing 8 bits to register 5 gives 3, 0, 01
    // and 0x20 + 5 = 0x0025, so 0x30010025. Field writes pack the mask above the data in the
    // argument: 0x30 and 0x10 become 0x00300010. The ioctl and event calls leave the base out, so
    // event 9 stays 0x0009, and enabling with 5 is passed on as 1.
    struct Case {
        std::function<int()> call;
        unsigned long word;
        uintptr_t arg;
    } cases[] = {
        {[&] { return fpgaWrite8(&dev, 0, 5, 0x7E); }, 0x30010025, 0x7E},
        {[&] { return fpgaWrite16(&dev, 0, 5, 0x1234); }, 0x30020025, 0x1234},
        {[&] { return fpgaRead8(&dev, 0, 5, &b); }, 0x20010025, 0},
        {[&] { return fpgaRead16(&dev, 0, 5, &w); }, 0x20020025, 0},
        {[&] { return fpgaWriteField8(&dev, 0, 5, 0x30, 0x10); }, 0x10010025, 0x00300010},
        {[&] { return fpgaWriteField16(&dev, 0, 5, 0xFF00, 0x1200); }, 0x10020025, 0xFF001200},
        {[&] { return fpgaReadField16(&dev, 0, 5, 0x00F0, &w); }, 0x20020025, 0},
        // The unit goes above the operation; base + register is a 16-bit sum.
        {[&] { return fpgaRead8(&dev, 3, 0xFFF0, &b); }, 0x23010010, 0},
        {[&] { return fpgaReadBytes(&dev, 0, 1, 4, bytes); }, 0x40040021, uintptr_t(bytes)},
        {[&] { return fpgaWriteBytes(&dev, 0, 1, 8, bytes); }, 0x50080021, uintptr_t(bytes)},
        {[&] { return fpgaReadWords(&dev, 0, 1, 255, words); }, 0x40FF0021, uintptr_t(words)},
        {[&] { return fpgaWriteWords(&dev, 0, 1, 2, words); }, 0x50020021, uintptr_t(words)},
        {[&] { return fpgaIoctl(&dev, 1, 0x55, 0x1234); }, 0x01001234, 0x55},
        {[&] { return fpgaEventEnable(&dev, 0, 9, 5); }, 0x80000009, 1},
        {[&] { return fpgaEventEnable(&dev, 0, 9, 0); }, 0x80000009, 0},
        {[&] { return fpgaEventAck(&dev, 0, 9, 0x44); }, 0xB0000009, 0x44},
    };
    // The buffers are compared by address only, which is why a run of 255 words can be asked for
    // with an array of four.
    for (const Case &c : cases)
        expect_request(c.call, c.word, c.arg);

    // A run of 256 or of no register cannot be said in the word: refused before the driver.
    rec.requests.clear();
    EXPECT_EQ(fpgaReadBytes(&dev, 0, 1, 256, bytes), -1);
    EXPECT_EQ(fpgaReadBytes(&dev, 0, 1, 0, bytes), -1);
    EXPECT_TRUE(rec.requests.empty());
}

TEST_F(FpgaPrimitives, ReadsTakeTheDriverResult)
{
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t status = 0;
    // The answer is wider than 8 bits on purpose: the 8-bit read must cut 0x1F5 to 0xF5, while the
    // 16-bit read and the event status keep all of it.
    rec.answer = [](unsigned long, uintptr_t) { return 0x1F5; };
    EXPECT_EQ(fpgaRead8(&dev, 0, 5, &b), 0);
    EXPECT_EQ(b, 0xF5);
    EXPECT_EQ(fpgaReadField8(&dev, 0, 5, 0x30, &b), 0);
    EXPECT_EQ(b, 0x30);  // masked, not shifted
    EXPECT_EQ(fpgaRead16(&dev, 0, 5, &w), 0);
    EXPECT_EQ(w, 0x01F5);
    EXPECT_EQ(fpgaEventWait(&dev, 0, 9, &status), 0);
    EXPECT_EQ(status, 0x1F5u);
    EXPECT_EQ(rec.requests.back().request, 0xA0000009u);

    // Read-modify-write of a 16-bit register: the old bits outside the mask stay.
    rec.requests.clear();
    // Only the read of register 3 gets the old value; the write that follows gets 0, which the
    // call passes on as success.
    rec.answer = [](unsigned long word, uintptr_t) { return word == 0x20020023 ? 0x1234 : 0; };
    EXPECT_EQ(fpgaModifyReg16(&dev, 3, 0x0F0F, 0xFFFF), 0);
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[1].request, 0x30020023u);
    // The old 0x1234 keeps 0x1030 outside the mask 0x0F0F, and the new 0xFFFF gives 0x0F0F inside
    // it; together they make 0x1F3F.
    EXPECT_EQ(rec.requests[1].arg, 0x1F3Fu);
}

TEST_F(FpgaPrimitives, TransferBlocksHoldTheBufferAndLengths)
{
    uint8_t buf[64] = {}, mask[2] = {0xF0, 0x0F};
    FPGA_XFER seen = {};
    FPGA_MASKED_WRITE masked = {};
    // The argument is the address of a block whose type depends on the word, so the word decides
    // the cast. The block is copied while the call is still running, because it need not outlive
    // the call.
    rec.answer = [&](unsigned long word, uintptr_t arg) {
        if (word == 0x02000010)
            masked = *reinterpret_cast<const FPGA_MASKED_WRITE *>(arg);
        else
            seen = *reinterpret_cast<const FPGA_XFER *>(arg);
        return 0;
    };
    // A block transfer leaves the length digits of the word at zero and gives its count twice in
    // the block. The table calls put the entry size there instead: unit 5, size 16 and entry 7
    // make 0x65100027, with the lengths 12 and 34 in the block.
    struct Case {
        std::function<int()> call;
        unsigned long word;
        uint16_t len1, len2;
    } cases[] = {
        {[&] { return fpgaReadBlock(&dev, 0, 2, buf, 40); }, 0x60000022, 40, 40},
        {[&] { return fpgaWriteBlock(&dev, 1, 2, buf, 41); }, 0x71000022, 41, 41},
        {[&] { return fpgaTableRead(&dev, 5, 7, buf, 12, 34, 16); }, 0x65100027, 12, 34},
        {[&] { return fpgaTableLoad(&dev, 9, 7, buf, 3, 4, 2); }, 0x79020027, 3, 4},
    };
    for (const Case &c : cases) {
        rec.requests.clear();
        // Cleared so that a block left from the case before cannot satisfy the checks.
        seen = {};
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(rec.requests.size(), 1u);
        EXPECT_EQ(rec.requests[0].request, c.word) << std::hex << rec.requests[0].request;
        EXPECT_EQ(seen.buffer, uintptr_t(buf));
        EXPECT_EQ(seen.len1, c.len1);
        EXPECT_EQ(seen.len2, c.len2);
    }
    // The address travels inside the block here, as index 0x20 + 7 = 0x27. The list still holds
    // the last case's request, hence back() and not [0].
    EXPECT_EQ(fpgaTableWrite(&dev, 2, 7, buf, 4, mask, 2, 8), 0);
    EXPECT_EQ(rec.requests.back().request, 0x02000010u);  // the unit and 0x10, nothing else
    EXPECT_EQ(masked.cmd, 7);
    EXPECT_EQ(masked.entry_size, 8);
    EXPECT_EQ(masked.index, 0x27);
    EXPECT_EQ(masked.data_len, 4);
    EXPECT_EQ(masked.mask_len, 2);
    EXPECT_EQ(masked.mask, uintptr_t(mask));
    EXPECT_EQ(masked.data, uintptr_t(buf));
}

TEST_F(FpgaPrimitives, DriverFailuresComeBackUnchangedAndTracesShowEachAccess)
{
    // Capture starts before the tracer is turned on, since that message is part of the exact text
    // compared at the end.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fpgaTracerOn(&dev), 0);
    uint8_t b = 0x5A;
    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    EXPECT_EQ(fpgaRead8(&dev, 0, 5, &b), -1);
    EXPECT_EQ(b, 0x5A);  // left alone, and no trace line for the failed read
    // Unlike a failed read, a failed write still leaves its trace line.
    EXPECT_EQ(fpgaWrite8(&dev, 0, 5, 0x7E), -1);
    EXPECT_EQ(fpgaWriteField16(&dev, 0, 6, 0x0300, 0x0100), -1);
    rec.answer = [](unsigned long, uintptr_t) { return 0xF5; };
    EXPECT_EQ(fpgaReadField8(&dev, 0, 5, 0x30, &b), 0);
    EXPECT_EQ(fpgaRead16(&dev, 0, 0x3E0, nullptr), -1);  // no result pointer: refused
    EXPECT_EQ(fpgaTracerOff(&dev), 0);
    EXPECT_EQ(fpgaTracerOff(&dev), 0);  // already off: says nothing
    EXPECT_EQ(fpgaWrite8(&dev, 0, 5, 1), 0xF5);  // a write's result is the driver's
    // The whole text is compared, so an extra, missing or reordered line fails the test. The
    // refused read with no result pointer and the write after the tracer went off must add
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Turn on FPGA tracer for dev framer\n"
              "fpgaWrite8: sim=N,dev=framer,unit=0,Add=0x5(0x25),data=0x7e\n"
              "fpgaWriteField8: sim=N,dev=framer(fd=40),unit=0,Add=0x6(0x26),mask=0x300,data=0x100,stat=-1\n"
              "fpgaReadField8: sim=N,dev=framer,unit=0,Add=0x5(0x25),masked (0x30) data=0x30\n"
              "Turn off FPGA tracer for dev framer\n");
}

TEST_F(FpgaPrimitives, ADescriptorOpensOnce)
{
    FPGA_DEVICE other = {"common", &image, "/dev/fpga", -1, 0, 0, nullptr, -1};
    testing::internal::CaptureStderr();
    fpgaTracerOn(&other);
    EXPECT_EQ(fpgaOpen(&other), 0);
    // The second open succeeds without opening the node again: the trace shows one init line and
    // rec.opened gains one entry. The same goes for dev, which SetUp has already opened.
    EXPECT_EQ(fpgaOpen(&other), 0);
    EXPECT_EQ(fpgaOpen(&dev), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Turn on FPGA tracer for dev common\ninit fpga dev common, fd=41\n");
    EXPECT_EQ(other.fd, 41);
    EXPECT_EQ(dev.fd, 40);  // its own descriptor on the shared node
    EXPECT_EQ(rec.opened, (std::vector<std::string>{"/dev/fpga", "/dev/fpga"}));

    FPGA_DEVICE missing = {"fpga_xc", &image, "/dev/fpga_xc", -1, 0, 0, nullptr, -1};
    rec.open_errno = ENOENT;
    EXPECT_EQ(fpgaOpen(&missing), -1);
    // A failed open leaves the descriptor marked as not open.
    EXPECT_EQ(missing.fd, -1);
}

TEST_F(FpgaPrimitives, SimulationModeTouchesNoDriver)
{
    EXPECT_EQ(fpgaSimOpen(&dev), -1);  // no path yet
    EXPECT_EQ(fpgaSimClose(&dev), -1);
    ASSERT_EQ(fpgaSimPathSet(&dev, unit_path("/fpga-sim").c_str()), 0);
    ASSERT_EQ(fpgaSimOpen(&dev), 0);
    EXPECT_EQ(fpgaSimOpen(&dev), 0);

    rec.requests.clear();
    testing::internal::CaptureStderr();
    fpgaTracerOn(&dev);
    // The results start out nonzero, so the zeros found later show that simulation wrote them.
    uint16_t w = 0x1234;
    uint8_t run[3] = {7, 7, 7};
    uint32_t status = 9;
    EXPECT_EQ(fpgaRead16(&dev, 0, 2, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(fpgaWrite8(&dev, 0, 2, 0x11), 0);
    EXPECT_EQ(fpgaReadBytes(&dev, 0, 2, 3, run), 0);
    EXPECT_EQ(run[0], 0);  // only the first element
    EXPECT_EQ(run[1], 7);
    EXPECT_EQ(fpgaTableWrite(&dev, 0, 1, run, 3, nullptr, 0, 0), 0);
    // The one simulated wait that comes before any image load returns.
    EXPECT_EQ(fpgaEventWait(&dev, 0, 3, &status), 0);
    EXPECT_EQ(status, 0u);
    fpgaTracerOff(&dev);
    // Only the single read and write are traced; the byte run, the table write and the event wait
    // leave no line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Turn on FPGA tracer for dev framer\n"
              "fpgaRead16: sim=Y,dev=framer,unit=0,Add=0x2(0x22),data=0x0\n"
              "fpgaWrite8: sim=Y,dev=framer,unit=0,Add=0x2(0x22),data=0x11\n"
              "Turn off FPGA tracer for dev framer\n");
    EXPECT_TRUE(rec.requests.empty());

    EXPECT_EQ(fpgaSimClose(&dev), 0);
    // With simulation closed, the same read reaches the driver again through the descriptor opened
    // in SetUp, without another fpgaOpen.
    EXPECT_EQ(fpgaRead16(&dev, 0, 2, &w), 0);
    EXPECT_EQ(rec.requests.size(), 1u);
}

TEST_F(FpgaPrimitives, ImageCommandsAreWrittenWhole)
{
    // The name is appended to "FPGA:ST:", and a null name sends the prefix alone. A command of 62
    // characters still goes out, one of 63 does not.
    EXPECT_EQ(fpgaStart(&db_image, "STM1"), 0);
    EXPECT_EQ(fpgaStart(&db_image, nullptr), 0);
    EXPECT_EQ(fpgaStart(&db_image, std::string(55, 'x').c_str()), -1);  // 8 + 55 = 63
    EXPECT_EQ(fpgaStart(&db_image, std::string(54, 'x').c_str()), 0);
    EXPECT_EQ(fpgaLoad(&image, nullptr), 0);
    EXPECT_EQ(rec.written, (std::vector<std::string>{"FPGA:ST:STM1", "FPGA:ST:", "FPGA:ST:" + std::string(54, 'x'),
                                                     "FPGA:IN:"}));
    EXPECT_EQ(rec.opened.size(), 6u);  // the descriptor of SetUp and one per command
    // One less than opened, because the device's own descriptor stays open. The refused
    // 55-character name is counted in both: its node was opened and closed again though nothing
    // was written.
    EXPECT_EQ(rec.closed.size(), 5u);

    // A write that takes only 3 bytes of the command counts as a failure, not as something to
    // continue.
    rec.write_result = 3;
    EXPECT_EQ(fpgaStart(&db_image, "E1T1"), -1);
    EXPECT_EQ(fpgaLoad(&image, nullptr), -1);
    rec.write_result = -2;
    rec.open_errno = ENOENT;
    EXPECT_EQ(fpgaStart(&db_image, "E1T1"), -1);
    // Without a file, a node that cannot be opened is reported as -1, unlike the load from a file
    // in the next test.
    EXPECT_EQ(fpgaLoad(&image, nullptr), -1);
}

TEST_F(FpgaPrimitives, AnImageFileGoesToTheNodeInThreeMegabyteWrites)
{
    std::string path = unit_path("/image.bit");
    // Five bytes over 3 MiB force a second, short write. The marked first and last bytes make a
    // loss or shift at either end visible when the two pieces are joined and compared.
    std::string data(3 * 1024 * 1024 + 5, 'a');
    data[0] = 'F';
    data[data.size() - 1] = 'z';
    test_write_file(path, data);
    EXPECT_EQ(fpgaLoad(&image, path.c_str()), 0);
    ASSERT_EQ(rec.written.size(), 2u);
    EXPECT_EQ(rec.written[0].size(), 3u * 1024 * 1024);
    EXPECT_EQ(rec.written[0] + rec.written[1], data);
    EXPECT_EQ(rec.opened.back(), "/dev/fpga");

    // A load is judged by reading the FPGA back: a missing file or node is still 0.
    EXPECT_EQ(fpgaLoad(&image, unit_path("/no-such-image").c_str()), 0);
    rec.open_errno = ENOENT;
    EXPECT_EQ(fpgaLoad(&image, path.c_str()), 0);
}

}  // namespace
