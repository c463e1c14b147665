// SPI access to the modem ASIC and the RF transceiver.
#include "hw/spi.h"

#include "hw/hw_dev.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <mutex>
#include <unistd.h>

namespace {

// State of one SPI port, where a descriptor of -1 means closed. While sim_fd is open it takes
// precedence over fd, so traffic stays off the device even if fd is open too. The descriptors are
// atomic because opening, closing and transfers use them without a lock.
struct Port {
    const char *node;
    const char *not_open;  // the line when the port was never opened
    std::atomic<int> fd{-1};
    std::atomic<int> sim_fd{-1};
};

Port pvg{PVG_DEVICE, "%s() ERROR: PVG Access is not initialized\n"};
Port rfic{RFIC_DEVICE, "%s() ERROR: RFIC Access is not initialized\n"};
std::atomic<bool> pvg_trace{false};

constexpr int DUMP_MAX = 20;

}  // namespace

void pvgBufDump(const char *label, const uint8_t *buf, int len, int limit)
{
    if (buf == nullptr || len < 0)
        return;
    std::fprintf(stderr, ">>>>> %s pBuff len-%d [", label, len);
    int shown = len < limit ? len : limit;
    for (int i = 0; i < shown; i++)
        std::fprintf(stderr, buf[i] <= 9 ? "%s0%X" : "%s%X", i ? "-" : "", buf[i]);
    std::fputs(shown == len ? "]\r\n" : "...]\r\n", stderr);
}

namespace {

// Shared write path of both ports; fn is the public caller's name, so the log line shows that name
// rather than this helper's.
int port_write(const char *fn, Port &port, const uint8_t *buf, int len)
{
    if (port.sim_fd >= 0)
        return 0;
    int fd = port.fd;
    if (fd < 0) {
        log_err(port.not_open, fn);
        return -1;
    }
    ssize_t rc = hw_dev_write(fd, buf, size_t(len));
    // A short write counts as a failure too: 3 of 4 bytes sent gives -1, and nothing is retried.
    if (rc != len) {
        // Saved first, because later library calls may change errno.
        int e = errno;
        log_err("%s() ERROR: len=%d, rc=%d, errno=%d[%s]\n", fn, len, int(rc), e, strerror(e));
        return -1;
    }
    return 0;
}

int sim_open(Port &port, const char *path, int mode)
{
    DM_CHECK(path == nullptr, -1);
    if (port.sim_fd >= 0)
        return -1;
    int fd = ::open(path, O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // Two openers can both pass the test above; the exchange lets one win, and the loser closes
    // its own descriptor and fails.
    int none = -1;
    if (!port.sim_fd.compare_exchange_strong(none, fd)) {
        ::close(fd);
        return -1;
    }
    return 0;
}

int sim_close(Port &port)
{
    // Taking the descriptor out in one step keeps two closers from closing the same number twice.
    int fd = port.sim_fd.exchange(-1);
    return fd < 0 ? 0 : ::close(fd);
}

}  // namespace

int pvgAccessInit()
{
    return hw_dev_init_once(pvg.fd, __func__, PVG_DEVICE, "%s() ERROR: Cann't open device '%s', errno=%d[%s]\n");
}

int rficAccessInit()
{
    return hw_dev_init_once(rfic.fd, __func__, RFIC_DEVICE, "%s() ERROR: Cann't open device '%s', errno=%d[%s]\n");
}

int pvgBufWrite(const uint8_t *buf, int len)
{
    DM_CHECK(buf == nullptr || len < 0, -1);
    if (pvg_trace)
        pvgBufDump(">>>>> PVG_TX:: ", buf, len, DUMP_MAX);
    return port_write(__func__, pvg, buf, len);
}

int pvgBufRead(const uint8_t *tx, int cmd_len, uint8_t *rx, int rx_len)
{
    DM_CHECK(tx == nullptr || rx == nullptr || cmd_len < 0 || rx_len < 0, -1);
    // Checked before fd, so simulated reads work even when the port was never opened.
    if (pvg.sim_fd >= 0) {
        std::memset(rx, 0, size_t(rx_len));
        return 0;
    }
    int fd = pvg.fd;
    if (fd < 0) {
        log_err(pvg.not_open, __func__);
        return -1;
    }
    // Zeroed fields leave speed and word size at the device's defaults.
    spi_ioc_transfer t[2] = {};
    unsigned count = 1;
    // With cmd_len 3 and rx_len 4, bytes 0..2 of tx go out first, then bytes 3..6 while four bytes
    // arrive in rx. Both transfers belong to one message, so no other message can come between
    // them.
    if (cmd_len > 0) {
        t[0].tx_buf = uintptr_t(tx);
        t[0].len = uint32_t(cmd_len);
        t[1].tx_buf = uintptr_t(tx + cmd_len);
        t[1].rx_buf = uintptr_t(rx);
        t[1].len = uint32_t(rx_len);
        count = 2;
    } else {
        t[0].tx_buf = uintptr_t(tx);
        t[0].rx_buf = uintptr_t(rx);
        t[0].len = uint32_t(rx_len);
    }
    // The request number encodes the size of the transfer array, so it must match count.
    int rc = hw_dev_ioctl(fd, count == 2 ? SPI_IOC_MESSAGE(2) : SPI_IOC_MESSAGE(1), uintptr_t(t));
    if (rc < 0) {
        int e = errno;
        log_err("%s() ERROR: len=%d+%d, rc=%d, errno=%d[%s]\n", __func__, int(t[0].len), int(t[1].len), rc, e,
                strerror(e));
        return -1;
    }
    if (pvg_trace)
        pvgBufDump(">>>>> PVG_RX:: ", rx, rx_len, DUMP_MAX);
    return 0;
}

void pvgAccessTraceOn() { pvg_trace = true; }
void pvgAccessTraceOff() { pvg_trace = false; }

int rficRegWrite(uint8_t reg, uint8_t value)
{
    const uint8_t buf[2] = {reg, value};
    return port_write(__func__, rfic, buf, 2);
}

int rficBufWrite(const uint8_t *buf, int len)
{
    DM_CHECK(buf == nullptr || len < 0, -1);
    return port_write(__func__, rfic, buf, len);
}

int pvgSimOpen(const char *path, int mode) { return sim_open(pvg, path, mode); }
int pvgSimClose() { return sim_close(pvg); }
int rficSimOpen(const char *path, int mode) { return sim_open(rfic, path, mode); }
int rficSimClose() { return sim_close(rfic); }
