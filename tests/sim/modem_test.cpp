// The simulated modem chip met through the unit's own device layer, as the modem driver
// meets it: framed host messages written to "/dev/spidev0.2", replies clocked in with
// full-duplex reads of 0x7E filler, resets pulsed on GPIO lines 4 and 5.
#include "hw/gpio.h"
#include "hw/hw_sim.h"
#include "hw/spi.h"
#include "support/sim_modem.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes hex(const std::string &h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 3)
        b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

uint32_t sum(const Bytes &m, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < n; k++)
            w |= uint32_t(m[i + k]) << (8 * k);
        s += w;
    }
    return s ^ 0xDEADBEEF;
}

Bytes frame(int op, int seq, const Bytes &payload)
{
    Bytes m{uint8_t(op), uint8_t(seq & 0x0F), 0, uint8_t(payload.size())};
    m.insert(m.end(), payload.begin(), payload.end());
    uint32_t c = sum(m, m.size());
    for (int i = 0; i < 4; i++)
        m.push_back(uint8_t(c >> (8 * i)));
    Bytes f{0x7E};
    for (uint8_t b : m) {
        if (b == 0x7E || b == 0x7D) {
            f.push_back(0x7D);
            f.push_back(b ^ 0x20);
        } else {
            f.push_back(b);
        }
    }
    f.push_back(0x7E);
    return f;
}

// What came back: the raw frame as clocked in (flags included), or "" when only filler
// came within the reads.
struct Reply {
    Bytes wire;
    Bytes msg() const  // unescaped, without the flags
    {
        Bytes m;
        for (size_t i = 1; i + 1 < wire.size(); i++)
            m.push_back(wire[i] == 0x7D && i + 2 < wire.size() ? wire[++i] ^ 0x20 : wire[i]);
        return m;
    }
    int result() const { return wire.size() > 4 ? msg()[2] : -1; }
    // Bytes from..to of the message (to counted from the end when negative).
    Bytes part(long from, long to) const
    {
        Bytes m = msg();
        long end = to < 0 ? long(m.size()) + to : to;
        return end < from || end > long(m.size()) ? Bytes() : Bytes(m.begin() + from, m.begin() + end);
    }
};

Reply read_reply(int polls = 20)
{
    Reply r;
    uint8_t filler[16], in[16];
    std::memset(filler, 0x7E, sizeof filler);
    bool open = false;
    for (int p = 0; p < polls; p++) {
        if (pvgBufRead(filler, 0, in, 16) != 0)
            return r;
        for (uint8_t b : in) {
            if (b == 0x7E) {
                if (open && r.wire.size() > 1) {
                    r.wire.push_back(b);
                    return r;
                }
                open = true;
                r.wire = {b};
            } else if (open) {
                r.wire.push_back(b);
            }
        }
    }
    if (!open || r.wire.size() < 2)
        r.wire.clear();
    return r;
}

Reply exchange(int op, int seq, const Bytes &payload = {})
{
    Bytes f = frame(op, seq, payload);
    EXPECT_EQ(pvgBufWrite(f.data(), int(f.size())), 0);
    return read_reply();
}

void open_devices()
{
    static bool opened = [] {
        unit_mkdirs(unit_path("/sim"));
        unit_mkdirs(unit_path("/var/log"));
        return pvgAccessInit() == 0 && gpioCntlInit() == 0;
    }();
    ASSERT_TRUE(opened);
}

// The boot of the firmware image as the driver makes it: reset, the first stage raw in
// 256-byte writes, the boot header, the records, the end word, the start.
void boot(const std::string &image)
{
    Bytes img(image.begin(), image.end());
    ASSERT_GT(img.size(), 8216u);
    ASSERT_EQ(gpioPulse(4), 0);
    for (size_t at = 24; at < 24 + 8192; at += 256)
        ASSERT_EQ(pvgBufWrite(img.data() + at, 256), 0);
    EXPECT_EQ(exchange(4, 1).result(), 10);  // the first stage answers as the boot loader
    EXPECT_EQ(exchange(0, 2, Bytes(img.begin() + 4, img.begin() + 24)).result(), 0);
    uint32_t region = img[12] | img[13] << 8 | img[14] << 16 | uint32_t(img[15]) << 24;
    size_t pos = 8216, left = region - 8192;
    int seq = 3;
    while (left > 0) {
        size_t d = img[pos + 6] | img[pos + 7] << 8;
        EXPECT_EQ(exchange(1, seq++, Bytes(img.begin() + long(pos), img.begin() + long(pos + 8 + d))).result(), 0);
        pos += 8 + d;
        left -= 8 + d;
    }
    EXPECT_EQ(exchange(2, seq++, Bytes(img.begin() + long(pos), img.begin() + long(pos + 4))).result(), 0);
    Bytes start = frame(3, seq, {});
    ASSERT_EQ(pvgBufWrite(start.data(), int(start.size())), 0);
    EXPECT_TRUE(read_reply(6).wire.empty());  // the start is never answered
}

TEST(SimModem, BootLoaderFirmwareAndReset)
{
    open_devices();
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root()}, nullptr), 0);
    {
        // No chip program: the port reads idle filler only.
        EXPECT_TRUE(exchange(4, 1).wire.empty());
    }
    SimModem chip;
    ASSERT_EQ(chip.cmd("power-off"), "ok");
    Bytes f = hex("7E 04 01 00 00 EB BF AD DE 7E");
    ASSERT_EQ(pvgBufWrite(f.data(), int(f.size())), 0);
    EXPECT_EQ(read_reply().wire, hex("7E 04 01 0A 00 EB BF A7 DE 7E"));

    boot(test_read_file(unit_path("/usr/local/lib/idu_fw/pvg610.fw")));
    Reply v = exchange(4, 9);
    ASSERT_EQ(v.result(), 0);
    EXPECT_EQ(v.part(3, 7), hex("07 04 02 11"));  // length 7, version 4.2.17
    EXPECT_EQ(chip.cmd("version"), "4.2.17");

    // Registers, a status record set by the test, the configuration store.
    EXPECT_EQ(exchange(23, 1, hex("02 28 00 34 12")).result(), 0);
    Reply r = exchange(22, 2, hex("02 28 00"));
    EXPECT_EQ(r.part(3, 6), hex("02 34 12"));
    ASSERT_EQ(chip.cmd("status 32 78563412"), "ok");
    r = exchange(32, 3);
    EXPECT_EQ(r.part(4, 8), hex("78 56 34 12"));
    EXPECT_EQ(exchange(9, 4).result(), 13);  // nothing loaded yet
    EXPECT_EQ(exchange(8, 5, hex("00 AA BB CC")).result(), 0);
    EXPECT_EQ(exchange(9, 6).result(), 0);
    r = exchange(10, 7, hex("01 00"));
    EXPECT_EQ(r.part(3, -4), hex("02 BB CC"));

    // The unit restarts without a power cycle: the chip still runs its firmware.
    chip.stop();
    chip.start();
    EXPECT_EQ(exchange(4, 8).result(), 0);
    EXPECT_EQ(exchange(22, 9, hex("02 28 00")).msg()[4], 0x34);

    // A cold reset pulse is logged and puts the chip back into its boot loader.
    std::string pulses = test_read_file(unit_path("/sim/gpio.pulses"));
    ASSERT_EQ(gpioPulse(4), 0);
    std::string added = test_read_file(unit_path("/sim/gpio.pulses")).substr(pulses.size());
    EXPECT_EQ(added.rfind("4 ", 0), 0u) << added;
    EXPECT_EQ(exchange(4, 10).result(), 10);
    EXPECT_NE(chip.cmd("log").find("reset cold"), std::string::npos);

    // Booted again, then the power goes: the boot loader answers.
    boot(test_read_file(unit_path("/usr/local/lib/idu_fw/pvg610.fw")));
    ASSERT_EQ(gpioPulse(5), 0);  // a warm reset keeps the firmware
    EXPECT_EQ(exchange(4, 11).result(), 0);
    ASSERT_EQ(chip.cmd("power-off"), "ok");
    EXPECT_EQ(exchange(4, 12).result(), 10);
    EXPECT_EQ(chip.cmd("state"), "mode=loader version=none first-stage=0 records=0 configured=0");
}

TEST(SimModem, FaultsOnCommand)
{
    open_devices();
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-images", unit_root()}, nullptr), 0);
    SimModem chip;
    ASSERT_EQ(chip.cmd("power-off"), "ok");
    boot(test_read_file(unit_path("/usr/local/lib/idu_fw/pvg610.fw")));

    ASSERT_EQ(chip.cmd("busy 2000"), "ok");
    EXPECT_EQ(exchange(19, 1).result(), 27);
    EXPECT_TRUE(test_wait_for([] { return exchange(19, 2).result() == 0; }));  // 2000 engine ms = 100 ms

    struct Fault {
        const char *command;
        bool (*seen)(const Reply &);
    } faults[] = {
        {"bad-checksum 1", [](const Reply &r) { Bytes m = r.msg(); return m.size() == 8 && sum(m, 4) != (m[4] | m[5] << 8 | m[6] << 16 | uint32_t(m[7]) << 24); }},
        {"bad-escape 1", [](const Reply &r) { Bytes w = r.wire; for (size_t i = 0; i + 1 < w.size(); i++) if (w[i] == 0x7D && w[i + 1] == 0x41) return true; return false; }},
        {"bad-length 1", [](const Reply &r) { Bytes m = r.msg(); return m.size() == 8 && m[3] == 1; }},
        {"silent on", [](const Reply &r) { return r.wire.empty(); }},
    };
    for (const Fault &f : faults) {
        ASSERT_EQ(chip.cmd(f.command), "ok");
        EXPECT_TRUE(f.seen(exchange(60, 3))) << f.command;
        ASSERT_EQ(chip.cmd("silent off"), "ok");
        EXPECT_EQ(exchange(60, 4).result(), 0) << f.command;  // one reply only, then sound again
    }

    // Malformed control lines change nothing.
    for (const char *line : {"busy", "busy x", "status 33 00", "status 36 0", "reg 70000 1", "silent maybe", "frobnicate"})
        EXPECT_EQ(chip.cmd(line).rfind("error ", 0), 0u) << line;
    EXPECT_EQ(exchange(60, 5).result(), 0);
    EXPECT_EQ(chip.cmd("version"), "4.2.17");
}

}  // namespace
