/*
 * Plays the modem chip from a fuzz input. A detached thread serves the device simulation's socket
 * and hands out bytes from one shared buffer, while the calling thread loads that buffer and
 * drives the modem functions or the debug relay that read from it. The init must come before
 * either input function, since it puts the socket in place and then initialises the modem access
 * over it. Both input functions start by replacing the chip's bytes, so leftovers of the previous
 * input are dropped.
 */
#include "support/modem_fuzz.h"

#include "hw/hw_sim.h"
#include "hw/spi.h"
#include "modem_chip/modem_chip.h"
#include "support/fuzz_root.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Guards chip_out and chip_at, which the fuzzing thread sets and the chip thread consumes.
std::mutex chip_m;
std::vector<uint8_t> chip_out;  // what the chip clocks out next
size_t chip_at = 0;

void set_chip(const uint8_t *p, size_t n)
{
    // Bytes and position change under one lock, so a transfer never sees new bytes with an old
    // position.
    std::lock_guard<std::mutex> g(chip_m);
    chip_out.assign(p, p + n);
    chip_at = 0;
}

// The chip behind the device simulation's socket: a transfer that reads gets the input's
// next bytes, 0x7E once they run out; writes and reset pulses are taken and forgotten.
void serve_chip(int listener)
{
    for (;;) {
        // One connection is served at a time; the next is accepted only after the current one
        // ends.
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::vector<uint8_t> packet(1 << 17);
        for (ssize_t n; (n = recv(c, packet.data(), packet.size(), 0)) > 0;) {
            if (packet[0] != HW_SIM_MODEM_TRANSFER)
                continue;
            // The first byte of a packet is its kind, so the answer is one byte shorter than the
            // packet. A 9-byte transfer gets 8 bytes; with 3 left in the input these are those 3
            // and then five of 0x7E.
            std::vector<uint8_t> rx(size_t(n - 1), 0x7E);
            {
                std::lock_guard<std::mutex> g(chip_m);
                size_t take = std::min(rx.size(), chip_out.size() - chip_at);
                std::copy_n(chip_out.begin() + long(chip_at), take, rx.begin());
                chip_at += take;
            }
            if (send(c, rx.data(), rx.size(), MSG_NOSIGNAL) != ssize_t(rx.size()))
                break;
        }
        close(c);
    }
}

bool chip_has_more()
{
    // Takes the lock because the chip thread may still be moving the position.
    std::lock_guard<std::mutex> g(chip_m);
    return chip_at < chip_out.size();
}

bool started = false;

}  // namespace

void modem_fuzz_init()
{
    if (started)
        return;
    started = true;
    // Reply time-outs and busy waits pass at a thousandth of real time.
    setenv("QOMD_TIME_SCALE", "0.001", 1);
    fuzz_unit_root();
    unit_mkdirs(unit_path("/sim"));
    unit_mkdirs(unit_path("/dev"));
    std::string path = unit_path(HW_SIM_MODEM_SOCK);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // A socket file left in a kept unit root by an earlier process would make bind fail.
    unlink(path.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0)
        std::abort();
    // The chip must be answering before the access layer starts below. No input is loaded yet, so
    // transfers during the init read only 0x7E.
    std::thread(serve_chip, listener).detach();
    if (pvgAccessInit() != 0 || PVG_InitComDevice(MODEM_DEVICE_0_E) != 0)
        std::abort();
}

void modem_reply_fuzz_input(const uint8_t *data, size_t size)
{
    set_chip(data, size);
    const uint8_t c = MODEM_DEVICE_0_E;
    // The results are never looked at; these are just places for the functions to write to.
    static char text[64];
    static PVG_MODEM_STATUS status;
    static PVG_XPIC_STATUS xpic;
    static uint32_t fec[3], word, len;
    static uint16_t a, b, follow, words[256];
    static int16_t g3_re, g3_im;
    static PVG_COMPLEX taps[10];
    static uint8_t i1, i2, i3, rec[8], big[1 << 14];
    // The service functions, then commands whose replies carry lengths, counts or pieces;
    // once the chip's bytes are spent the rest would only wait out their time-outs.
    const std::function<void()> reads[] = {
        [&] { PVG_VersionGet(c, text); },
        [&] { PVG_ModemStatusGet(c, &status); },
        [&] { PVG_ModemXpicStatusGet(c, &xpic); },
        [&] { PVG_ModemFecCountersGet(c, fec); },
        [&] { PVG_AlarmStatusGet(c, &word); },
        [&] { PVG_AcmCountersGet(c, &a, &b); },
        [&] { PVG_RegisterRead(c, 0x1170, &a); },
        [&] { PVG_ModemPredistortionCoefsGet(c, &g3_re, &g3_im); },
        [&] { PVG_ModemPreemphasisCoefsGet(c, taps); },
        [&] { PVG_GetHostInfo(c, &i1, &i2, &i3); },
        [&] { PVG610_API_ConfigFileRead(c, 0, big, 2048, &len); },
        [&] { PVG610_API_ParamGet(c, 0, 7, big, &len); },
        [&] { PVG610_API_MemoryRead(c, 0, 0x12C0C, big, 300); },
        [&] { PVG610_API_RegisterBlockRead(c, 0, 0x100, 0, 1, 130, words); },
        [&] { PVG610_API_Op53MaskGet(c, 0, 0x1FFFFF, big, &follow); },
        [&] { PVG610_API_Op112Get(c, 0, big, &len); },
        [&] { PVG610_API_ModemIqSamplesGet(c, 0, 70, big, 0, 7); },
        [&] { PVG610_API_EthernetTransaction(c, 0, rec); },
        [&] { PVG610_API_I2cTransaction(c, 0, 0x50, rec, 2, big, 8); },
    };
    for (const auto &read : reads) {
        // Checked before each function, not within one: a function that starts with a single byte
        // left still runs to its end on filler, and an empty input runs none.
        if (!chip_has_more())
            break;
        read();
    }
}

void mdp_relay_fuzz_input(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    // The length is cut to what the input holds: in a 100-byte input, 0x01 0x00 asks for 256 but
    // the tool gets 98 and the chip nothing.
    size_t tool = std::min(size_t(data[0]) << 8 | data[1], size - 2);
    set_chip(data + 2 + tool, size - 2 - tool);
    int sv[2];
    // Sequenced packets keep their boundaries, so each block sent below arrives as one read.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    const uint8_t *p = data + 2, *end = p + tool;
    while (end - p >= 2) {
        size_t n = std::min(size_t(p[0]) << 8 | p[1], size_t(end - p - 2));
        p += 2;
        // An empty block is skipped, as the relay would read a zero-length packet as the end of
        // the connection.
        if (n > 0 && send(sv[1], p, n, MSG_NOSIGNAL) != ssize_t(n))
            break;
        p += n;
    }
    // Lets the relay see the end of the stream after the queued blocks instead of waiting for
    // more. Only the sending side is closed, so its answers still have a peer.
    shutdown(sv[1], SHUT_WR);
    PVG_MdpTcpServer(MODEM_DEVICE_0_E, sv[0]);  // closes its end
    close(sv[1]);
}
