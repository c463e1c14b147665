// The simulated outdoor unit (sim-odu) on the unit's "/dev/rfu" line, met through the
// communication stack as the outdoor-unit modules meet it: messages on the reliable link 0
// and the connectionless link 1, the bootloader's unframed S-record dialogue, the FPGA
// upload, and the faults the unit's tests use.
#include "comm_fixture.h"

#include <algorithm>

namespace comm_test {
namespace {

struct Odu : Stack {
    Odu() { rfu_program = "sim-odu"; }

    // link 0 connected to probe 1, the model chosen
    void up(const char *model = "corvane")
    {
        rfu().ok(std::string("model ") + model);
        connect(LINK_RFU_CO, probe(1));
        ASSERT_EQ(COM_Register(0, LINK_RFU_CL, probe(1), 0), 0);
        ASSERT_EQ(COM_LinkAdmin(LINK_RFU_CL, nullptr, ADMIN_UP), 0);
    }

    // The next frame on a link after the n already seen, as hex; "" when none came.
    std::string next(int link, size_t seen, int ms = 10000)
    {
        if (!test_wait_for([&] { return frames_on(link).size() > seen; }, ms))
            return "";
        return hex(frames_on(link)[seen]);
    }
    std::string ask(const std::string &msg, int link = LINK_RFU_CO)
    {
        size_t seen = frames_on(link).size();
        EXPECT_EQ(send(0, link, msg), 0);
        return next(link, seen);
    }
    // Waits until link 0 connected again after the count of connections seen before.
    void reconnected(int before)
    {
        ASSERT_TRUE(test_wait_for([&] { return events_on(LINK_RFU_CO, COM_LINK_CONNECTED) > before; }));
        ASSERT_TRUE(test_wait_for([&] { return COM_LinkStatus(LINK_RFU_CO) == 0; }));
    }
    int connections() { return events_on(LINK_RFU_CO, COM_LINK_CONNECTED); }
    static std::string raw(const std::string &h)
    {
        std::string b;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            b += char(std::stoi(h.substr(i, 2), nullptr, 16));
        return b;
    }
};

const std::string GET_TYPE_AND_CFG = "000100020156000000000249" "00000000";
const std::string GET_CFG = "000100010249" "00000000";

TEST_F(Odu, ParametersResetAndTheConfigurationFlag)
{
    up();
    EXPECT_EQ(ask(Odu::raw(GET_TYPE_AND_CFG)), "800100020156000000050249" "00000003");
    EXPECT_EQ(ask(Odu::raw("000300010249" "00000002")), "800300010249" "00000002");
    EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000002");

    // The part number, cut to the length asked.
    std::string part = ask(Odu::raw("0002000108AE00000015") + std::string(21, '\0'));
    EXPECT_EQ(part, "8002000108ae000a0015" + hex("0131320-02"));
    EXPECT_EQ(ask(Odu::raw("0002000108AE00000004") + std::string(4, '\0')), "8002000108ae00040004" + hex("0131"));

    // A reset: the unit lost the configuration and asks for the link again.
    rfu().forget();
    int before = connections();
    rfu().ok("reset");
    ASSERT_TRUE(rfu().wait_count("UA", 1));  // the stack answered the unit's SABM
    reconnected(before);
    EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000003");

    // With keep-cfg the configuration survives the unit's resets.
    rfu().ok("keep-cfg on");
    EXPECT_EQ(ask(Odu::raw("000300010249" "00000002")), "800300010249" "00000002");
    before = connections();
    rfu().ok("reset");
    reconnected(before);
    EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000002");

    // Models and values set by the test; malformed lines change nothing.
    rfu().ok("model raw 42");
    rfu().ok("set 237 15");
    EXPECT_EQ(ask(Odu::raw("00010002015600000000" "00ED00000000")), "800100020156" "0000002a00ed0000000f");
    for (const char *line : {"model tobrin", "model raw x", "set 70000 1", "set 237", "status 4 1", "pd 4 1 2 3",
                             "atpc 0700", "debug 0102", "keep-cfg maybe", "boot retransmit 2 5", "frobnicate"})
        EXPECT_EQ(rfu().cmd(line).rfind("error ", 0), 0u) << line;
    EXPECT_EQ(ask(Odu::raw("00010001015600000000")), "800100010156" "0000002a");
    rfu().ok("str 2201 SN 77");
    EXPECT_EQ(ask(Odu::raw("00020001089900000015") + std::string(21, '\0')), "800200010899" "00050015" + hex("SN 77"));
}

TEST_F(Odu, MessagesBothWays)
{
    up("tobrin-sp");
    size_t seen0 = frames_on(LINK_RFU_CO).size(), seen1 = frames_on(LINK_RFU_CL).size();

    rfu().ok("alarm 47");
    EXPECT_EQ(next(LINK_RFU_CO, seen0++), "00060001002f00000000");
    rfu().ok("status 2 0x20000");
    EXPECT_EQ(ask(Odu::raw("00010001017300000000")), "800100010173" "00020000");
    seen0++;
    rfu().ok("debug 8120abcd");
    EXPECT_EQ(next(LINK_RFU_CO, seen0++), "8120abcd");
    rfu().ok("keepalive 1000");
    EXPECT_EQ(next(LINK_RFU_CO, seen0++), "0005");
    rfu().ok("keepalive 0");

    // A direct command 0x50 for an id the unit holds: the unit's value, halves exchanged.
    // A keep-alive sent before "keepalive 0" took effect may still come first.
    std::string cmd = "00f00050" "00ed" "0000" "0000" "56781234" + std::string(40, '0');
    size_t seen = frames_on(LINK_RFU_CO).size();
    ASSERT_EQ(send(0, LINK_RFU_CO, Odu::raw(cmd)), 0);
    std::string reply = next(LINK_RFU_CO, seen);
    while (reply == "0005")
        reply = next(LINK_RFU_CO, ++seen);
    EXPECT_EQ(reply.substr(0, 28), "00110050" "00ed" "0000" "0000" "00020000");
    seen0 = frames_on(LINK_RFU_CO).size();

    // Link 1: predistortion values, the QAM acknowledgement, ATPC both ways, mute frames.
    rfu().ok("pd 3 5 256 -256");
    EXPECT_EQ(next(LINK_RFU_CL, seen1++), "005000000203" "00050100ff00");
    EXPECT_EQ(ask(Odu::raw("00500000040100" "07"), LINK_RFU_CL), "00500000070100" "07");
    seen1++;
    rfu().ok("atpc 06aabb");
    EXPECT_EQ(next(LINK_RFU_CL, seen1++), "06aabb");
    ASSERT_EQ(send(0, LINK_RFU_CL, Odu::raw("060102")), 0);
    ASSERT_EQ(send(0, LINK_RFU_CL, Odu::raw("5a4b5ac0")), 0);
    ASSERT_EQ(send(0, LINK_RFU_CL, Odu::raw("a5b4a5c0")), 0);
    ASSERT_EQ(send(0, LINK_RFU_CL, Odu::raw("00500000030300050100ff00")), 0);
    std::vector<std::string> cl;
    ASSERT_TRUE(test_wait_for([&] {
        std::string r = rfu().cmd("cl");
        for (size_t at = 0; at < r.size();) {
            size_t nl = r.find('\n', at);
            cl.push_back(r.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            at = nl == std::string::npos ? r.size() : nl + 1;
        }
        return cl.size() >= 3;
    }));
    ASSERT_EQ(cl.size(), 3u);
    EXPECT_EQ(cl[0].rfind("atpc 060102 ", 0), 0u);
    EXPECT_EQ(cl[1].rfind("mute ", 0), 0u);
    EXPECT_EQ(cl[2].rfind("unmute ", 0), 0u);
    EXPECT_LE(std::stoll(cl[1].substr(5)), std::stoll(cl[2].substr(7)));
    EXPECT_EQ(rfu().cmd("gfm"), "4 7\n3 5 256 65280\n");

    // SET items are recorded with their time.
    EXPECT_EQ(ask(Odu::raw("000300020042000000640084" "00000065")).substr(0, 8), "80030002");
    std::string sets = rfu().cmd("sets");
    EXPECT_EQ(sets.substr(0, 7), "66 100 ");
    EXPECT_NE(sets.find("\n132 101 "), std::string::npos);
}

TEST_F(Odu, FirmwareUploadAndFaults)
{
    up();
    EXPECT_EQ(ask(Odu::raw("0041")), "0014");
    EXPECT_EQ(ask(Odu::raw("00430000") + "12345"), "0014");
    EXPECT_EQ(ask(Odu::raw("00430000") + "12345"), "0014");  // a repeated block is not taken twice
    EXPECT_EQ(ask(Odu::raw("00430001") + "6789"), "0014");
    rfu().ok("fw nack 1");
    EXPECT_EQ(ask(Odu::raw("004200090000")), "0015");
    EXPECT_EQ(ask(Odu::raw("004200090000")), "0014");
    EXPECT_EQ(rfu().cmd("fw"), "state=ended packets=2 bytes=9 crc=cbf43926 total=9");
    rfu().ok("fw silent 1");
    size_t seen = frames_on(LINK_RFU_CO).size();
    ASSERT_EQ(send(0, LINK_RFU_CO, Odu::raw("0041")), 0);
    EXPECT_EQ(next(LINK_RFU_CO, seen, 1000), "");

    // A frame lost on the line is repeated by the reliable link.
    rfu().ok("drop 1");
    EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000003");
    // A quiet unit keeps the link but answers no GET or SET.
    rfu().ok("quiet on");
    seen = frames_on(LINK_RFU_CO).size();
    ASSERT_EQ(send(0, LINK_RFU_CO, Odu::raw(GET_CFG)), 0);
    EXPECT_EQ(next(LINK_RFU_CO, seen, 1000), "");
    rfu().ok("quiet off");
    EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000003");
}

// The lines of a software image, without their line ends.
std::vector<std::string> srecords(const std::string &image)
{
    std::string text = image.substr(uint8_t(image[1]));
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t e = text.find("\r\n", at);
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

TEST_F(Odu, BootloaderTakesSRecords)
{
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root()}, nullptr), 0);
    up();
    for (int round = 0; round < 2; round++) {
        // As the software upload does it: check bytes out only, then the reset request.
        ASSERT_EQ(COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, RFU_CRC_OUT), 0);
        size_t seen1 = frames_on(LINK_RFU_CL).size();
        int before = connections();
        ASSERT_EQ(send(0, LINK_RFU_CO, Odu::raw("0003000101D400000001")), 0);
        EXPECT_EQ(next(LINK_RFU_CL, seen1++), "f55fa4");

        // Link 0 is silent: what the stack sends there is only recorded.
        size_t seen0 = frames_on(LINK_RFU_CO).size();
        ASSERT_EQ(send(0, LINK_RFU_CO, Odu::raw(GET_CFG)), 0);
        EXPECT_EQ(next(LINK_RFU_CO, seen0, 1000), "");

        rfu().ok("boot retransmit 2 80");
        EXPECT_EQ(next(LINK_RFU_CL, seen1++), "f55fa2" + hex("02000050"));

        // The lines go out raw; a record with a bad checksum is not counted.
        ASSERT_EQ(COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, 0), 0);
        ASSERT_EQ(COM_Config(LINK_RFU_CO, "rfu", C_RFU_FRAMED, RFU_FRAMED_IN), 0);
        if (round == 1) {
            ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root(), "corvane.sw", "bad-checksum"}, nullptr), 0);
        }
        // (one a tick, as the upload sends them: the device's queue holds only a few)
        for (const std::string &line : srecords(test_read_file(unit_path("/usr/local/lib/rfu/corvane.sw"))))
            ASSERT_TRUE(test_wait_for([&] { return send(0, LINK_RFU_CL, line) == 0; })) << round << " " << line;
        EXPECT_EQ(next(LINK_RFU_CL, seen1++), "f55fa3" + hex(round == 0 ? "0009" : "0008"));
        EXPECT_EQ(rfu().cmd("boot"), round == 0 ? "state=off records=12 bad=0" : "state=off records=11 bad=1");

        // The application runs again, without the configuration.
        ASSERT_EQ(COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, 3), 0);
        ASSERT_EQ(COM_Config(LINK_RFU_CO, "rfu", C_RFU_FRAMED, 3), 0);
        reconnected(before);
        EXPECT_EQ(ask(Odu::raw(GET_CFG)), "800100010249" "00000003");
    }
}

}  // namespace
}  // namespace comm_test
