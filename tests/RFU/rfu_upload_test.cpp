// The outdoor unit's firmware and software uploads as an operator and the simulated unit
// (sim-odu, a Corvane) meet them on a unit started with sim/unit, one unit shared by the cases
// of each suite: the FPGA image's stop-and-wait dialogue with its refusals and silences, the
// software image through the unit's bootloader with its line count, a bootloader that never
// answers, and the starts that are refused.
#include "RFU/rfu_unit_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const FW = "/radio/rfu/rfu-fw-upload/";
const char *const SW = "/radio/rfu/rfu-sw-upload/";

// One started unit for the cases of a suite. Each case begins with the unit's images as the
// start laid them down, no firmware upload session and no software upload running, the
// simulated unit answering as it does by default, and link 0 connected and configured.
class RfuUpload : public ::testing::Test {
protected:
    static inline RfuSharedUnit shared;
    static inline std::string fw_image, sw_image;
    TestUnit &unit = *shared.unit;
    UnitParams &params = *shared.params;
    std::string events_before;
    size_t trace_mark = 0;

    static void SetUpTestSuite()
    {
        shared.start("rfuup");
        fw_image = test_read_file(shared.unit->path("/usr/local/lib/rfu/corvane.fw"));
        sw_image = test_read_file(shared.unit->path("/usr/local/lib/rfu/corvane.sw"));
    }
    static void TearDownTestSuite() { shared.stop(); }
    void SetUp() override
    {
        ASSERT_FALSE(fw_image.empty());
        ASSERT_FALSE(sw_image.empty());
        test_write_file(unit.path("/usr/local/lib/rfu/corvane.fw"), fw_image);
        test_write_file(unit.path("/usr/local/lib/rfu/corvane.sw"), sw_image);
        const std::string sw_status = std::string(SW) + "internal-download-status";
        ASSERT_TRUE(test_wait_for([&] {
            std::string s = params.get(sw_status);
            return s != "starting" && s != "send-block";
        }, 60000)) << params.get(sw_status);
        for (const char *line : {"fw nack 0", "fw silent 0", "boot refuse off", "boot count -1"})
            ASSERT_EQ(odu(line), "ok") << line;
        const std::string fw_status = std::string(FW) + "internal-fw-download-status";
        if (params.get(fw_status) != "no-internal-download") {
            shell(FW, "internal-fw-download-cancel");
            ASSERT_TRUE(params.becomes(fw_status, "no-internal-download", 60000)) << params.get(fw_status);
        }
        ASSERT_TRUE(params.becomes("/radio/rfu/communication-status", "connected", 60000));
        ASSERT_TRUE(params.becomes("/radio/rfu/last-cfg-parameter-sent", "2", 60000));
        events_before = event_log();
        trace_mark = test_read_file(unit.path("/var/log/qomd.out")).size();
    }
    std::string odu(const std::string &line, bool multi = false)
    {
        return test_sim_ask(unit.path("/sim/rfu.ctl"), line, multi);
    }
    std::string shell(const std::string &dir, const std::string &command)
    {
        return unit.shell("cd " + dir + "\n" + command + "\n");
    }
    // The link-0 messages the unit received since the last call, as hex, in order.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        std::istringstream in(odu("rx", true));
        std::string kind, a, ns, nr, hex;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            if (w >> kind >> a >> ns >> nr >> hex && kind == "I")
                out.push_back(hex);
        }
        return out;
    }
    bool logged(const std::string &text, size_t from = 0)
    {
        return test_wait_for([&] { return unit.log().find(text, from) != std::string::npos; });
    }
    std::string event_log() { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
    static int count(const std::string &text, const char *name)
    {
        int n = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            n++;
        return n;
    }
    // The event logged since the case began.
    bool event_logged(const char *name)
    {
        const int before = count(events_before, name);
        return test_wait_for([&] { return count(event_log(), name) > before; });
    }
    // The unit's trace since the case began.
    std::string trace() { return test_read_file(unit.path("/var/log/qomd.out")).substr(trace_mark); }
    void image(const std::string &name, const std::string &form)
    {
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit.root, name, form}, &out), 0) << out;
    }
};

// The software uploads, on a unit of their own: its upload status has no state of rest to go
// back to, and the last case of the firmware suite expects that of a unit that never uploaded
// software.
class RfuSoftwareUpload : public RfuUpload {};

// A payload of exactly one block: START, the block, an empty block that meets the end of
// the image, END with the total; the unit holds the whole payload.
TEST_F(RfuUpload, FirmwareImageOfOneFullBlock)
{
    std::string payload;
    for (int i = 0; i < 46; i++)
        payload += char(i * 5 + 1);  // no byte the line escapes
    test_write_file(unit.path("/usr/local/lib/rfu/corvane.fw"), std::string("P\x04XY", 4) + payload);
    messages();
    std::string out = shell(FW, "internal-fw-download-action");
    ASSERT_TRUE(params.becomes(std::string(FW) + "internal-fw-download-status", "done")) << out;
    EXPECT_EQ(params.get(std::string(FW) + "internal-fw-download-counter"), "100");
    std::vector<std::string> upload;
    for (const std::string &m : messages())
        if (m.rfind("0041", 0) == 0 || m.rfind("0042", 0) == 0 || m.rfind("0043", 0) == 0)
            upload.push_back(m);
    std::string block;
    for (char c : payload) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", unsigned(uint8_t(c)));
        block += h;
    }
    EXPECT_EQ(upload, (std::vector<std::string>{"0041", "00430000" + block, "00430001", "0042002e0000"}));
    EXPECT_TRUE(event_logged("RFU firmware upload succeeded"));
    // The unit's checksum of what it took is the payload's.
    unsigned crc = 0xFFFFFFFF;
    for (char c : payload) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    char expect[64];
    std::snprintf(expect, sizeof expect, "state=ended packets=2 bytes=46 crc=%08x total=46", ~crc);
    EXPECT_EQ(odu("fw"), expect);
}

// Refusals and silences of the unit: the fifth in a row ends the session, four and an ACK go
// on; a start during a session and a start without an image are refused.
TEST_F(RfuUpload, FirmwareRefusalsSilencesAndRefusedStarts)
{
    struct Case {
        const char *fault;
        const char *status;
        const char *event;
    } cases[] = {
        {"fw nack 5", "error", "RFU firmware upload ended in error"},
        {"fw silent 5", "time-out", "RFU firmware upload failed"},
        {"fw nack 4", "done", "RFU firmware upload succeeded"},
    };
    const std::string status = std::string(FW) + "internal-fw-download-status";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(odu(c.fault), "ok");
        // While the unit is silent the session stays: a second start at once is refused.
        bool silent = std::string(c.fault) == "fw silent 5";
        std::string out = shell(FW, silent ? "internal-fw-download-action\ninternal-fw-download-action"
                                           : "internal-fw-download-action");
        if (silent) {
            EXPECT_NE(out.find("Session is still active"), std::string::npos) << out;
        }
        EXPECT_TRUE(params.becomes(status, c.status, 60000)) << out << params.get(status);
        EXPECT_TRUE(event_logged(c.event));
    }
    // The fixture image (300 bytes with escaped bytes in it) goes whole.
    std::string fw = odu("fw");
    EXPECT_NE(fw.find("state=ended"), std::string::npos) << fw;
    EXPECT_NE(fw.find("bytes=300 "), std::string::npos) << fw;
    EXPECT_NE(fw.find("total=300"), std::string::npos) << fw;

    // No image: refused, and the status stays as it was.
    ASSERT_EQ(::unlink(unit.path("/usr/local/lib/rfu/corvane.fw").c_str()), 0);
    std::string out = shell(FW, "internal-fw-download-action");
    EXPECT_NE(out.find("Firmware upload file /usr/local/lib/rfu/corvane.fw not found"), std::string::npos) << out;
    EXPECT_EQ(params.get(status), "done");
    // A cancel without a session still says so.
    shell(FW, "internal-fw-download-cancel");
    EXPECT_TRUE(params.becomes(status, "no-internal-download"));
    EXPECT_TRUE(event_logged("RFU firmware upload canceled"));
}

// "sw-load-command" 1: the unit is told to reset into its bootloader (468 = 1); once it
// announces itself link 0 goes down and the S-record lines go out unframed, 213 engine ms
// apart; the line count the bootloader reports decides the result, and link 0 comes back.
TEST_F(RfuSoftwareUpload, SoftwareImageThroughTheBootloader)
{
    const std::string status = std::string(SW) + "internal-download-status";
    struct Case {
        const char *count;  // what the bootloader reports ("" its own count: 9 of the 12 lines)
        const char *status;
        const char *event;
    } cases[] = {{"", "done", "RFU software upload succeeded"}, {"boot count 8", "error", "RFU software upload ended in error"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        if (*c.count != 0) {
            ASSERT_EQ(odu(c.count), "ok");
        }
        odu("sets", true);
        odu("boot lines", true);
        size_t mark = unit.log().size();
        ASSERT_TRUE(params.set(std::string(SW) + "sw-load-command", "1", 4));
        std::string sets;
        EXPECT_TRUE(test_wait_for([&] {
            sets += odu("sets", true);
            return sets.find("468 1 ") != std::string::npos;
        }));
        EXPECT_TRUE(params.becomes(status, c.status, 60000)) << params.get(status);
        EXPECT_TRUE(event_logged(c.event));
        // Twelve records, one per period, none framed.
        std::istringstream lines(odu("boot lines", true));
        std::vector<long> at;
        std::string type, stray;
        long ms = 0;
        while (lines >> type >> ms)
            if (type[0] == 'S')
                at.push_back(ms);
            else
                stray = std::to_string(ms);
        EXPECT_EQ(stray, "0");
        ASSERT_GE(at.size(), 12u);
        // Paced by the period (a busy line may bunch two, never speed the whole up).
        EXPECT_GE(at[11] - at[0], 11 * 180);
        // Link 0 is back and configured again.
        EXPECT_TRUE(params.becomes("/radio/rfu/communication-status", "connected", 60000));
        if (std::string(c.status) == "error") {
            EXPECT_TRUE(logged("number of lines received 8", mark));
        }
    }
}

// A bootloader that never answers: the request goes again about 5 and 10 s after the start,
// the unit's hardware reset follows near 15 s and the upload ends as failed; an image with a
// record of a type the bootloader does not take is refused before the unit is asked.
TEST_F(RfuSoftwareUpload, SoftwareUploadWithoutBootloaderAndWithABadImage)
{
    const std::string status = std::string(SW) + "internal-download-status";
    ASSERT_TRUE(params.set(std::string(SW) + "entity-debug", "0x40000000", 4));
    ASSERT_EQ(odu("boot refuse on"), "ok");
    odu("sets", true);
    std::string out = shell(SW, "internal-sw-download-action");
    std::vector<long> asked;
    std::string sets;
    ASSERT_TRUE(test_wait_for([&] {
        std::istringstream in(odu("sets", true));
        long id, value, ms;
        while (in >> id >> value >> ms)
            if (id == 468 && value == 1)
                asked.push_back(ms);
        return asked.size() >= 3;
    }, 60000));
    // Counted in one-second ticks (four, then a second's wait): a busy unit may be later,
    // and a tick's phase moves a request by up to a second.
    EXPECT_GE(asked[1] - asked[0], 3000);
    EXPECT_GE(asked[2] - asked[1], 3000);
    EXPECT_GE(asked[2] - asked[0], 7000);
    // The status may read "error" from an earlier upload: the event tells this one's end.
    EXPECT_TRUE(event_logged("RFU software upload ended in error"));
    EXPECT_TRUE(params.becomes(status, "error", 60000));
    std::string trace = this->trace();
    EXPECT_NE(trace.find("Doing hardware reset"), std::string::npos);
    EXPECT_NE(trace.find("no valid RFU bootloader ready message"), std::string::npos);
    ASSERT_EQ(odu("boot refuse off"), "ok");

    image("corvane.sw", "type5");
    odu("sets", true);
    out = shell(SW, "internal-sw-download-action");
    EXPECT_NE(out.find("not usable"), std::string::npos) << out;
    EXPECT_EQ(params.get(status), "error");
    EXPECT_EQ(odu("sets", true).find("468 "), std::string::npos);
}

// One upload at a time: a software upload while a firmware upload waits for the unit is
// refused, and so is a second software upload.
TEST_F(RfuUpload, OneUploadAtATime)
{
    // Each pair of starts comes from one script, well inside the first upload's time.
    ASSERT_EQ(odu("fw silent 5"), "ok");
    std::string out = shell(FW, std::string("internal-fw-download-action\ncd ") + SW + "\ninternal-sw-download-action");
    EXPECT_NE(out.find("firmware upload runs"), std::string::npos) << out;
    ASSERT_TRUE(params.becomes(std::string(FW) + "internal-fw-download-status", "time-out", 60000));
    EXPECT_EQ(params.get(std::string(SW) + "internal-download-status"), "no-internal-download");

    ASSERT_EQ(odu("boot refuse on"), "ok");
    out = shell(SW, "internal-sw-download-action\ninternal-sw-download-action");
    EXPECT_NE(out.find("Already in upload"), std::string::npos) << out;
}

}  // namespace
