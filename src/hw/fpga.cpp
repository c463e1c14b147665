// FPGA register device primitives: request words of the board's FPGA drivers.
#include "hw/fpga.h"

#include "hw/hw_dev.h"
#include "util/log.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The simulation mode's process-wide lock: taken for good by the first image load, and by
// the one simulated event wait it lets through before any load.
struct SimLock {
    std::mutex m;
    // Never notified: taken does not go back to false, so a thread that waits here stays asleep.
    std::condition_variable cv;
    bool taken = false;
};

SimLock &sim_lock()
{
    static SimLock *lock = new SimLock;  // never destroyed: waiters may outlive exit
    return *lock;
}

// One lock for all devices. It guards sim_node and the opening and closing of sim_fd; register
// accesses test sim_fd without it.
std::mutex &sim_path_mutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

constexpr size_t LOAD_CHUNK = 3u << 20;  // the image goes to the node in writes of 3 MiB
constexpr size_t COMMAND_MAX = 63;

// An open sim_fd is the whole switch: the accesses below test it but never read or write the file
// behind it.
bool simulated(const FPGA_DEVICE *dev) { return dev->sim_fd != -1; }
char sim_letter(const FPGA_DEVICE *dev) { return simulated(dev) ? 'Y' : 'N'; }
// The sum wraps at 16 bits: base 0xFFF0 with register 0x20 gives 0x0010.
uint16_t address(const FPGA_DEVICE *dev, uint16_t reg) { return uint16_t(dev->base + reg); }

// Uses dev->fd as it stands, so fpgaOpen has to come before the first access to a device that is
// not simulated.
int request(const FPGA_DEVICE *dev, uint32_t word, uintptr_t arg) { return hw_dev_ioctl(dev->fd, word, arg); }

// One register read of 8 or 16 bits; the trace line is the caller's.
template <typename T>
int read_reg(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, T *value)
{
    if (simulated(dev)) {
        *value = 0;
        return 0;
    }
    // The register comes back as the non-negative result of the call, which is why a negative one
    // means failure and no buffer is passed.
    int rc = request(dev, FPGA_REQUEST(unit, address(dev, reg), op), 0);
    if (rc < 0)
        return rc;
    *value = T(rc);
    return 0;
}

int run(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, int count, uintptr_t buf)
{
    // The count travels in bits 16 to 23 of the request word, where 16 adds 0x100000. A count of
    // 256 would reach bit 24, outside that field.
    DM_CHECK(count < 1 || count > 0xFF, -1);
    return request(dev, FPGA_REQUEST(unit, address(dev, reg), op | uint32_t(count) << 16), buf);
}

int transfer(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, uint8_t entry_size, const void *buf,
             uint16_t len1, uint16_t len2)
{
    // Bits 16 to 23 carry the entry size here, where run puts its count. x lives on this stack
    // frame, so it is valid only during the call.
    FPGA_XFER x = {uintptr_t(buf), len1, len2};
    return request(dev, FPGA_REQUEST(unit, address(dev, reg), op | uint32_t(entry_size) << 16), uintptr_t(&x));
}

// The unit takes bits 24 to 31, so unit 3 gives 0x03000000. No device base is added, and event is
// merged unmasked, so it must not overlap the bits of op or the unit.
uint32_t event_word(FPGA_UNIT_ID unit, uint32_t op, uint32_t event) { return uint32_t(unit) << 24 | op | event; }

// Writes one command or buffer to the chip's node: -1 when the node cannot be opened or the
// write is short.
int image_write(FPGA_IMAGE *image, const void *buf, size_t len)
{
    int fd = hw_dev_open(image->node, O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    ssize_t n = hw_dev_write(fd, buf, len);
    hw_dev_close(fd);
    return n == ssize_t(len) ? 0 : -1;
}

// The image file goes to the node unchanged, in the block size the board's loader uses.
void image_copy(FPGA_IMAGE *image, const char *path)
{
    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    int out = hw_dev_open(image->node, O_RDWR | O_SYNC);
    if (out >= 0) {
        std::vector<char> chunk(LOAD_CHUNK);
        for (;;) {
            size_t got = 0;
            // read may return less than asked, so the block is filled first; the node then gets
            // full blocks, and only the last can be shorter.
            while (got < chunk.size()) {
                ssize_t n = ::read(in, chunk.data() + got, chunk.size() - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            // got is 0 when the file ended exactly at a block's edge, and no empty write follows.
            // A 7 MiB image goes out as 3, 3 and 1 MiB, and the short third block ends the loop; a
            // 6 MiB one ends on an empty third round.
            if (got == 0 || hw_dev_write(out, chunk.data(), got) != ssize_t(got) || got < chunk.size())
                break;
        }
        hw_dev_close(out);
    }
    ::close(in);
}

}  // namespace

int fpgaOpen(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, -1);
    if (dev->fd >= 0)
        return 0;
    int fd = hw_dev_open(dev->node, O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    // Only the exact value -1 is replaced, so a device must start with fd at -1. A thread that
    // loses the race still reports success, as the device is open.
    int closed = -1;
    if (!dev->fd.compare_exchange_strong(closed, fd)) {
        hw_dev_close(fd);  // another thread opened it first
        return 0;
    }
    if (dev->trace)
        std::fprintf(stderr, "init fpga dev %s, fd=%d\n", dev->name, fd);
    return 0;
}

int fpgaSimPathSet(FPGA_DEVICE *dev, const char *path)
{
    DM_CHECK(dev == nullptr || path == nullptr, -1);
    char *copy = strdup(path);
    if (copy == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(sim_path_mutex());
    // The device owns this string, so sim_node must be null or come from malloc. A simulation
    // already open keeps its file; the new path counts from the next fpgaSimOpen after a close.
    std::free(dev->sim_node);
    dev->sim_node = copy;
    return 0;
}

int fpgaSimOpen(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, -1);
    std::lock_guard<std::mutex> g(sim_path_mutex());
    if (dev->sim_node == nullptr)
        return -1;
    if (dev->sim_fd != -1)
        return 0;
    int fd = ::open(dev->sim_node, O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // From this store on, accesses no longer reach the device's node. dev->fd is left alone, so
    // after fpgaSimClose a node that was open is used again without a new fpgaOpen.
    dev->sim_fd = fd;
    return 0;
}

int fpgaSimClose(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, -1);
    std::lock_guard<std::mutex> g(sim_path_mutex());
    if (dev->sim_node == nullptr)
        return -1;
    // The mode is switched off before the file is closed. A second close finds -1, closes nothing
    // and still gives 0.
    int fd = dev->sim_fd.exchange(-1);
    if (fd != -1)
        ::close(fd);
    return 0;
}

int fpgaTracerOn(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, -1);
    std::fprintf(stderr, "Turn on FPGA tracer for dev %s\n", dev->name);
    dev->trace = 1;
    return 0;
}

int fpgaTracerOff(FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, -1);
    if (dev->trace.exchange(0) != 0)
        std::fprintf(stderr, "Turn off FPGA tracer for dev %s\n", dev->name);
    return 0;
}

namespace {

// One traced register access of 8 or 16 bits. A field read keeps the mask bits of the
// register; a failed read is not traced.
template <typename T>
int read_traced(const char *fn, FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, const T *mask,
                T *value)
{
    DM_CHECK(dev == nullptr || value == nullptr, -1);
    // A local takes the register, so the caller's value is untouched on failure. Masked bits keep
    // their place: register 0xA5 with mask 0xF0 gives 0xA0, not 0x0A.
    T v = 0;
    int rc = read_reg(dev, unit, reg, op, &v);
    if (rc < 0)
        return rc;
    *value = mask != nullptr ? T(v & *mask) : v;
    if (!dev->trace)
        return 0;
    if (mask != nullptr)
        std::fprintf(stderr, "%s: sim=%c,dev=%s,unit=%d,Add=0x%x(0x%x),masked (0x%x) data=0x%x\n", fn,
                     sim_letter(dev), dev->name, unit, reg, address(dev, reg), *mask, *value);
    else
        std::fprintf(stderr, "%s: sim=%c,dev=%s,unit=%d,Add=0x%x(0x%x),data=0x%x\n", fn, sim_letter(dev), dev->name,
                     unit, reg, address(dev, reg), *value);
    return 0;
}

int write_traced(const char *fn, FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, uint16_t value)
{
    DM_CHECK(dev == nullptr, -1);
    // The argument is the value itself, not a pointer to it. In simulation it is dropped, so a
    // later read gives 0 and not what was written.
    int rc = simulated(dev) ? 0 : request(dev, FPGA_REQUEST(unit, address(dev, reg), op), value);
    if (dev->trace)
        std::fprintf(stderr, "%s: sim=%c,dev=%s,unit=%d,Add=0x%x(0x%x),data=0x%x\n", fn, sim_letter(dev), dev->name,
                     unit, reg, address(dev, reg), value);
    return rc;
}

// Both field writes print the 8-bit one's line.
int write_field(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint32_t op, uint16_t mask, uint16_t value)
{
    DM_CHECK(dev == nullptr, -1);
    // Mask and value share one argument, the mask in the upper 16 bits: mask 0x00F0 with value
    // 0x0050 gives 0x00F00050. The cast must come before the shift, since a mask with bit 15 set
    // would overflow an int.
    int rc = simulated(dev)
                 ? 0
                 : request(dev, FPGA_REQUEST(unit, address(dev, reg), op), uintptr_t(uint32_t(mask) << 16 | value));
    if (dev->trace)
        std::fprintf(stderr, "fpgaWriteField8: sim=%c,dev=%s(fd=%d),unit=%d,Add=0x%x(0x%x),mask=0x%x,data=0x%x,stat=%d\n",
                     sim_letter(dev), dev->name, int(dev->fd), unit, reg, address(dev, reg), mask, value, rc);
    return rc;
}

}  // namespace

int fpgaRead8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t *value)
{
    // The type is named because it cannot be deduced from nullptr. __func__ is taken here, so the
    // trace shows this function and not read_traced.
    return read_traced<uint8_t>(__func__, dev, unit, reg, FPGA_OP_READ8, nullptr, value);
}

int fpgaRead16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t *value)
{
    return read_traced<uint16_t>(__func__, dev, unit, reg, FPGA_OP_READ16, nullptr, value);
}

int fpgaReadField8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t mask, uint8_t *value)
{
    return read_traced(__func__, dev, unit, reg, FPGA_OP_READ8, &mask, value);
}

int fpgaReadField16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t mask, uint16_t *value)
{
    return read_traced(__func__, dev, unit, reg, FPGA_OP_READ16, &mask, value);
}

int fpgaWrite8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t value)
{
    return write_traced(__func__, dev, unit, reg, FPGA_OP_WRITE8, value);
}

int fpgaWrite16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t value)
{
    return write_traced(__func__, dev, unit, reg, FPGA_OP_WRITE16, value);
}

int fpgaWriteField8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t mask, uint8_t value)
{
    return write_field(dev, unit, reg, FPGA_OP_FIELD8, mask, value);
}

int fpgaWriteField16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t mask, uint16_t value)
{
    return write_field(dev, unit, reg, FPGA_OP_FIELD16, mask, value);
}

int fpgaReadBytes(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, uint8_t *buf)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    // Only the first element is cleared in simulation; the rest of buf keeps its old contents, and
    // count is not checked.
    if (simulated(dev)) {
        buf[0] = 0;
        return 0;
    }
    return run(dev, unit, reg, FPGA_OP_READ_RUN, count, uintptr_t(buf));
}

int fpgaReadWords(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, uint16_t *buf)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    if (simulated(dev)) {
        buf[0] = 0;
        return 0;
    }
    // count stays a number of words and is not doubled, though the operation is that of the byte
    // run: 255 words need 510 bytes in buf.
    return run(dev, unit, reg, FPGA_OP_READ_RUN, count, uintptr_t(buf));
}

int fpgaWriteBytes(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, const uint8_t *buf)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    return simulated(dev) ? 0 : run(dev, unit, reg, FPGA_OP_WRITE_RUN, count, uintptr_t(buf));
}

int fpgaWriteWords(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, const uint16_t *buf)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    return simulated(dev) ? 0 : run(dev, unit, reg, FPGA_OP_WRITE_RUN, count, uintptr_t(buf));
}

int fpgaReadBlock(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, void *buf, uint16_t len)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    if (simulated(dev)) {
        if (len > 0)
            static_cast<uint8_t *>(buf)[0] = 0;
        return 0;
    }
    // A block is a table transfer with entry size 0 and both lengths equal.
    return transfer(dev, unit, reg, FPGA_OP_TABLE_READ, 0, buf, len, len);
}

int fpgaWriteBlock(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, const void *buf, uint16_t len)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    return simulated(dev) ? 0 : transfer(dev, unit, reg, FPGA_OP_TABLE_WRITE, 0, buf, len, len);
}

int fpgaTableRead(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, void *buf, uint16_t len1, uint16_t len2,
                  uint8_t entry_size)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    if (simulated(dev)) {
        if (len1 > 0)
            static_cast<uint8_t *>(buf)[0] = 0;
        return 0;
    }
    // The table stands where other accesses put the unit, and the index where they put the
    // register, so the device's base is added to the index too.
    return transfer(dev, table, index, FPGA_OP_TABLE_READ, entry_size, buf, len1, len2);
}

int fpgaTableLoad(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, const void *buf, uint16_t len1,
                  uint16_t len2, uint8_t entry_size)
{
    DM_CHECK(dev == nullptr || buf == nullptr, -1);
    return simulated(dev) ? 0 : transfer(dev, table, index, FPGA_OP_TABLE_WRITE, entry_size, buf, len1, len2);
}

int fpgaTableWrite(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, const void *data, uint16_t data_len,
                   const void *mask, uint16_t mask_len, uint8_t entry_size)
{
    DM_CHECK(dev == nullptr || data == nullptr || (mask == nullptr && mask_len > 0), -1);
    if (simulated(dev))
        return 0;
    // The address travels in this structure and not in the request word, which carries just the
    // table and the operation.
    FPGA_MASKED_WRITE w = {FPGA_MASKED_WRITE_CMD, entry_size, address(dev, index), data_len, mask_len,
                           uintptr_t(mask), uintptr_t(data)};
    return request(dev, uint32_t(table) << 24 | FPGA_OP_MASKED_WRITE, uintptr_t(&w));
}

int fpgaIoctl(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uintptr_t arg, uint32_t code)
{
    DM_CHECK(dev == nullptr, -1);
    // The code is merged as it comes, without base or register, so it must leave bits 24 to 31 to
    // the unit.
    return simulated(dev) ? 0 : request(dev, uint32_t(unit) << 24 | code, arg);
}

int fpgaEventEnable(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, int on)
{
    DM_CHECK(dev == nullptr, -1);
    return simulated(dev) ? 0 : request(dev, event_word(unit, FPGA_OP_EVENT_ENABLE, event), on ? 1 : 0);
}

int fpgaEventWait(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, uint32_t *status)
{
    DM_CHECK(dev == nullptr || status == nullptr, -1);
    if (simulated(dev)) {
        SimLock &l = sim_lock();
        std::unique_lock<std::mutex> g(l.m);
        // The first simulated wait of the process, if no fpgaLoad came before it, returns at once
        // with status 0. Later ones, on whichever device, sleep here for good, so a thread looping
        // on events does not spin.
        l.cv.wait(g, [&] { return !l.taken; });
        l.taken = true;
        *status = 0;
        return 0;
    }
    // The status is the call's non-negative result, which leaves it 31 usable bits; a negative
    // result goes back as the error.
    int rc = request(dev, event_word(unit, FPGA_OP_EVENT_WAIT, event), 0);
    if (rc < 0)
        return rc;
    *status = uint32_t(rc);
    return 0;
}

int fpgaEventAck(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, uint32_t status)
{
    DM_CHECK(dev == nullptr, -1);
    if (simulated(dev))
        return 0;
    int rc = request(dev, event_word(unit, FPGA_OP_EVENT_ACK, event), status);
    return rc < 0 ? rc : 0;
}

int fpgaModifyReg16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, uint16_t value)
{
    uint16_t old = 0;
    // Read and write are two requests with no lock around them, so the caller must keep others
    // from changing the register in between. fpgaWriteField16 sends mask and value in one request
    // instead.
    if (fpgaRead16(dev, 0, reg, &old) != 0)
        return -1;
    // Old 0x1234 with mask 0x00F0 and value 0x0050 gives 0x1204 | 0x0050 = 0x1254. Value bits
    // outside the mask are ignored.
    return fpgaWrite16(dev, 0, reg, uint16_t((old & ~mask) | (value & mask)));
}

int fpgaLoad(FPGA_IMAGE *image, const char *path)
{
    DM_CHECK(image == nullptr, -1);
    {
        SimLock &l = sim_lock();
        std::lock_guard<std::mutex> g(l.m);
        // Set without waiting for it to be free, so repeated loads do not block. Simulated event
        // waits that start after this sleep, whichever image is loaded and whether or not the load
        // succeeds.
        l.taken = true;
    }
    if (path != nullptr) {
        image_copy(image, path);
        return 0;
    }
    static const char init[] = "FPGA:IN:";
    // sizeof counts the closing zero byte, which is left out: 8 characters are written.
    return image_write(image, init, sizeof init - 1);
}

int fpgaStart(FPGA_IMAGE *image, const char *suffix)
{
    DM_CHECK(image == nullptr, -1);
    std::string command = "FPGA:ST:";
    if (suffix != nullptr)
        command += suffix;
    // The prefix has 8 characters, so a suffix of 54 makes 62 and goes out; one of 55 makes 63 and
    // is refused, not cut short.
    if (command.size() >= COMMAND_MAX) {
        // The node is opened and closed as for a command that goes out.
        int fd = hw_dev_open(image->node, O_RDWR | O_SYNC);
        if (fd >= 0)
            hw_dev_close(fd);
        return -1;
    }
    return image_write(image, command.data(), command.size());
}
