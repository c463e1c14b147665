// The common block's registers live in the unit root's register file of that block (one
// 32-bit big-endian word per register of page 0), so a restart of the daemon finds what
// the last run wrote, as the board keeps its FPGA registers across a software restart.
#include "hw/hw_api_common.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int REG_SW_INIT = 10;
constexpr uint32_t SW_INIT_MASK = 0x3F;
constexpr int REG_RESET_COUNTER = 15;

std::string block_file() { return unit_path("/sim/fpga/common"); }

int reg_read(int reg, uint32_t *value)
{
    int fd = open(block_file().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint8_t b[4];
    ssize_t n = pread(fd, b, sizeof b, off_t(reg) * 4);
    close(fd);
    if (n != ssize_t(sizeof b))
        return -1;
    *value = be_get32(b);
    return 0;
}

int reg_write(int reg, uint32_t value)
{
    unit_mkdirs(unit_path("/sim/fpga"));
    int fd = open(block_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    uint8_t b[4];
    be_put32(b, value);
    ssize_t n = pwrite(fd, b, sizeof b, off_t(reg) * 4);
    close(fd);
    return n == ssize_t(sizeof b) ? 0 : -1;
}

}  // namespace

int HW_API_COMMON_get_sw_init_reg(uint8_t *value)
{
    uint32_t reg = 0;
    if (value == nullptr || reg_read(REG_SW_INIT, &reg) != 0)
        return -1;
    *value = uint8_t(reg & SW_INIT_MASK);
    return 0;
}

int HW_API_COMMON_set_sw_init_reg(uint8_t value)
{
    uint32_t reg = 0;
    reg_read(REG_SW_INIT, &reg);  // a register never written reads as 0
    return reg_write(REG_SW_INIT, (reg & ~SW_INIT_MASK) | (value & SW_INIT_MASK));
}

int HW_API_COMMON_set_reset_counter(int kind)
{
    uint32_t reg = 0;
    if (reg_read(REG_RESET_COUNTER, &reg) != 0)
        return -1;
    int shift = kind == 2 ? 4 : 0;
    uint32_t count = (reg >> shift) & 0xF;
    if (count < 15)
        reg = (reg & ~(0xFu << shift)) | ((count + 1) << shift);
    return reg_write(REG_RESET_COUNTER, reg);
}
