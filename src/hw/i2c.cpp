// I2C access: combined transfers of the register bytes and the data.
#include "hw/i2c.h"

#include "hw/hw_dev.h"
#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <memory>

namespace {

// Reads and writes device registers over one I2C bus descriptor, which i2cAccessInit sets and both
// register calls share. Each call checks its lengths, lays out the register number in big-endian
// order and hands its messages to transfer, which issues a single ioctl and logs a failure under
// the caller's name. i2cAccessInit has to come first, since the descriptor is -1 until then.
std::atomic<int> i2c_fd{-1};

int transfer(const char *fn, i2c_msg *msgs, unsigned count)
{
    i2c_rdwr_ioctl_data data{msgs, count};
    if (hw_dev_ioctl(i2c_fd, I2C_RDWR, uintptr_t(&data)) < 0) {
        // Saved first, because the logging calls may change errno.
        int e = errno;
        log_err("%s() ERROR: I2C device '%s' transaction failed, errno=%d[%s]\n", fn, I2C_DEVICE, e, strerror(e));
        return -1;
    }
    return 0;
}

}  // namespace

int i2cAccessInit()
{
    return hw_dev_init_once(i2c_fd, __func__, I2C_DEVICE, "%s() ERROR: Can't open device '%s', errno=%d[%s]\n");
}

int i2c_reg_read(uint8_t addr, uint32_t reg, int reg_len, uint8_t *buf, int len)
{
    DM_CHECK(reg_len < 1 || reg_len > 4, -1);
    DM_CHECK(buf == nullptr || len <= 0 || len > 0xFFFF, -1);
    uint8_t regs[4];
    be_put32(regs, reg);
    // With reg_len 2, register 0x1234 fills regs with 00 00 12 34 and sending starts at regs + 2,
    // so 12 34 goes out. Both messages form one transaction: the read follows the register number
    // without a stop between them.
    i2c_msg msgs[2] = {{addr, 0, uint16_t(reg_len), regs + 4 - reg_len}, {addr, I2C_M_RD, uint16_t(len), buf}};
    return transfer(__func__, msgs, 2);
}

int i2c_reg_write(uint8_t addr, uint32_t reg, int reg_len, const uint8_t *data, int len)
{
    DM_CHECK(reg_len < 1 || reg_len > 4, -1);
    // The 4 leaves room for the longest register number: 65531 + 4 = 65535 still fits the 16-bit
    // message length. A len of 0 is accepted, with or without data, and sends the register bytes
    // alone.
    DM_CHECK(len < 0 || len > 0xFFFF - 4 || (len > 0 && data == nullptr), -1);
    std::unique_ptr<uint8_t, decltype(&std::free)> out(static_cast<uint8_t *>(std::malloc(size_t(reg_len + len))),
                                                       &std::free);
    if (out == nullptr) {
        int e = errno;
        log_err("%s() ERROR: Can't allocate memory, errno=%d[%s]\n", __func__, e, strerror(e));
        return -1;
    }
    uint8_t regs[4];
    be_put32(regs, reg);
    std::memcpy(out.get(), regs + 4 - reg_len, size_t(reg_len));
    if (len > 0)
        std::memcpy(out.get() + reg_len, data, size_t(len));
    i2c_msg msg = {addr, 0, uint16_t(reg_len + len), out.get()};
    return transfer(__func__, &msg, 1);
}
