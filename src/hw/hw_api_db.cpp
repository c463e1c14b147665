// The daughter board's FPGA, its indirect window and its EEPROM.
#include "hw/hw_api_db.h"

#include "util/log.h"
#include "util/unit_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

namespace {

constexpr uint16_t DB_VERSION = 0;
constexpr uint16_t DB_CONTROL = 1;
constexpr uint16_t DB_SCRATCH = 2;
constexpr uint16_t DB_REG5 = 5;
constexpr uint16_t DB_LED = 55;
constexpr uint16_t DB_SLOT = 68;
constexpr uint16_t DB_PW_SRC_LOOP = 69;
constexpr uint16_t DB_PW_DEST_LOOP = 70;
constexpr uint16_t DB_PW_IRQ_STATUS = 71;
constexpr uint16_t DB_PW_IRQ_LATCH = 72;
constexpr uint16_t DB_PW_IRQ_MASK = 73;
constexpr int DB_PW_PORTS = 16;

// The indirect window: command (unit in bits 15-8, start/busy bit 7, read bit 6, register in
// bits 5-0), write data, read data.
constexpr uint16_t WIN_COMMAND = 50;
constexpr uint16_t WIN_WRITE = 51;
constexpr uint16_t WIN_READ = 52;
constexpr uint16_t WIN_BUSY = 0x80;
constexpr uint16_t WIN_READ_CMD = 0x40;
// Ten polls with nine waits between them give the chip at least 90 us before win_done gives up.
constexpr int WIN_POLLS = 10;
constexpr auto WIN_STEP = std::chrono::microseconds(10);

const char *const EEPROM = "/dev/eeprom";

FPGA_DEVICE *const db = FPGA_DEV_ID_DB;

// Turns any nonzero result into the one failure code its caller promises, which is -1 for some
// setters and 1 for others.
int ok_or(int rc, int failed) { return rc == 0 ? 0 : failed; }

int read16(uint16_t reg, uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead16(db, 0, reg, value);
}

void win_wait() { std::this_thread::sleep_for(WIN_STEP); }

// Polls the busy bit until the chip has taken the command; -1 when a read fails or the bit
// is still set on the last poll.
int win_done()
{
    for (int i = 0; i < WIN_POLLS; i++) {
        // The first poll needs no wait, because the callers have already waited after setting the
        // busy bit.
        if (i > 0)
            win_wait();
        uint16_t busy = 0;
        if (fpgaReadField16(db, 0, WIN_COMMAND, WIN_BUSY, &busy) != 0)
            return -1;
        if (busy == 0)
            return 0;
    }
    return -1;
}

// Unit 2 and register 0x10 give 0x0210. The register must stay below 64, since a larger number
// runs into the read and busy bits.
uint16_t win_command(uint8_t unit, uint8_t reg) { return uint16_t(unit << 8 | reg); }

// A failed step does not stop the read: the data register is read in any case.
int win_read(uint8_t unit, uint8_t reg, uint16_t mask, uint16_t *value)
{
    // Goes out with the busy bit clear, so nothing starts yet. For unit 2 and register 0x10 this
    // writes 0x0250, and setting the busy bit in the next step makes it 0x02D0.
    int rc = fpgaWrite16(db, 0, WIN_COMMAND, uint16_t(win_command(unit, reg) | WIN_READ_CMD));
    win_wait();
    rc |= fpgaWriteField16(db, 0, WIN_COMMAND, WIN_BUSY, WIN_BUSY);
    win_wait();
    // Results are gathered with an or, so one failure at any step is enough to make the return
    // value -1.
    rc |= win_done();
    win_wait();
    uint16_t v = 0;
    int data = fpgaRead16(db, 0, WIN_READ, &v);
    // The masked bits stay in their place and are not shifted down. The caller's value can be
    // filled even when the call returns -1, so check the result before using it.
    if (data == 0)
        *value = v & mask;
    return rc != 0 || data != 0 ? -1 : 0;
}

// Writes the bits under mask and keeps the others. A write stops at its first failed step:
// once the old value or the command is unknown, going on would change another register.
int win_write(uint8_t unit, uint8_t reg, uint16_t mask, uint16_t value)
{
    uint16_t old = 0;
    // All 16 bits are read, because those outside the mask have to be written back as they were.
    if (win_read(unit, reg, 0xFFFF, &old) != 0)
        return -1;
    win_wait();
    // The command without the read bit selects a write. The busy bit is clear too, so the chip
    // does not start before the data is there.
    if (fpgaWrite16(db, 0, WIN_COMMAND, win_command(unit, reg)) != 0)
        return -1;
    win_wait();
    // With an old value of 0x1234, mask 0x00F0 and value 0x0050 this writes 0x1254. Bits of the
    // value outside the mask are dropped.
    if (fpgaWrite16(db, 0, WIN_WRITE, uint16_t((value & mask) | (old & ~mask))) != 0)
        return -1;
    win_wait();
    // This starts the write, so it must come after the data register is filled. The masked access
    // keeps the unit and register already in the command.
    if (fpgaWriteField16(db, 0, WIN_COMMAND, WIN_BUSY, WIN_BUSY) != 0)
        return -1;
    win_wait();
    return win_done();
}

// The EEPROM is a device of fixed size: writes go into it in place (the stream is never
// opened to truncate). A write that the stream only reports at its close is short too.
int eeprom_write(const uint8_t *data, int count, int offset)
{
    // This mode does not create a file: if the device is missing, the open fails. The "e" closes
    // the descriptor when the process runs another program.
    FILE *f = std::fopen(unit_path(EEPROM).c_str(), "r+be");
    if (f == nullptr)
        return HW_DB_EEPROM_OPEN_FAILED;
    // Nothing is written unless the seek succeeded, so data cannot land at a wrong offset. A count
    // of 0 counts as a whole write.
    bool whole = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(data, 1, size_t(count), f) == size_t(count);
    if (std::fclose(f) != 0)
        whole = false;
    return whole ? HW_DB_EEPROM_OK : HW_DB_EEPROM_SHORT_WRITE;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Registers

int HW_API_DAUGHTER_BOARD_read_reg(uint16_t *value, uint16_t reg) { return read16(reg, value); }
int HW_API_DAUGHTER_BOARD_write_reg(uint16_t value, uint16_t reg) { return fpgaWrite16(db, 0, reg, value); }

int HW_API_DAUGHTER_BOARD_read_field(uint16_t *value, uint16_t mask, uint16_t reg)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaReadField16(db, 0, reg, mask, value);
}

int HW_API_DAUGHTER_BOARD_rmw_reg(uint16_t value, uint16_t mask, uint16_t reg)
{
    return fpgaModifyReg16(db, reg, mask, value);
}

int HW_API_DAUGHTER_BOARD_get_bit(uint8_t *value, int bit, uint16_t reg) { return hw_api_get_bit16(db, reg, bit, value); }
int HW_API_DAUGHTER_BOARD_set_bit(int value, int bit, uint16_t reg) { return hw_api_set_bit16(db, reg, bit, value); }

int HW_API_DAUGHTER_BOARD_get_running_firmware_version(uint8_t *version)
{
    DM_CHECK(version == nullptr, -1);
    uint16_t v = 0;
    // Any read error becomes -1 and leaves the caller's value alone. A register value of 0x0312
    // gives version 3; the low byte is dropped.
    if (fpgaRead16(db, 0, DB_VERSION, &v) != 0)
        return -1;
    *version = uint8_t(v >> 8);
    return 0;
}

int HW_API_DAUGHTER_BOARD_get_reg0(uint16_t *value) { return read16(DB_VERSION, value); }
int HW_API_DAUGHTER_BOARD_set_reg0(uint16_t value) { return fpgaWrite16(db, 0, DB_VERSION, value); }
int HW_API_DAUGHTER_BOARD_get_sw_reg(uint16_t *value) { return read16(DB_SCRATCH, value); }
int HW_API_DAUGHTER_BOARD_set_sw_reg(uint16_t value) { return fpgaWrite16(db, 0, DB_SCRATCH, value); }

int HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout(int timeout)
{
    // Takes the plain number, whereas fpgaWriteField16 is given a value already in its bit
    // position. The field's four bits hold 0 to 15.
    return ok_or(hw_api_set_field16(db, DB_CONTROL, 0x0F00, unsigned(timeout)), -1);
}

// Only the lowest bit of the type counts, so 2 writes the same as 0.
int HW_API_DAUGHTER_BOARD_E1_set_dl_type(int type) { return ok_or(hw_api_set_bit16(db, DB_CONTROL, 2, type & 1), -1); }
int HW_API_DAUGHTER_BOARD_set_reg5_bit0(int value) { return ok_or(hw_api_set_bit16(db, DB_REG5, 0, value), -1); }

int HW_API_DAUGHTER_BOARD_set_slot_num(int slot) { return ok_or(fpgaWrite16(db, 0, DB_SLOT, uint16_t(slot)), 1); }

int HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(int port)
{
    // This register holds a port number counted from 0: port 1 is written as 0 and port 16 as 15.
    return ok_or(fpgaWrite16(db, 0, DB_PW_SRC_LOOP, uint16_t(port - 1)), 1);
}

int HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(int port)
{
    if (port < 0 || port > DB_PW_PORTS)
        return -1;
    // One bit per port here, not a number: port 1 gives 0x0001 and port 16 gives 0x8000. Port 0 is
    // handled apart because a shift by -1 is undefined. The whole register is written, so a new
    // port replaces the earlier one.
    uint16_t loops = port == 0 ? 0 : uint16_t(1u << (port - 1));
    return ok_or(fpgaWrite16(db, 0, DB_PW_DEST_LOOP, loops), 1);
}

int HW_API_DAUGHTER_BOARD_pw_set_mask_irq(int source_bit, int value)
{
    return ok_or(hw_api_set_bit16(db, DB_PW_IRQ_MASK, source_bit, value), -1);
}

int HW_API_DAUGHTER_BOARD_pw_get_mask_irq(uint16_t *mask) { return read16(DB_PW_IRQ_MASK, mask); }
int HW_API_DAUGHTER_BOARD_pw_get_irq_status(uint16_t *status) { return read16(DB_PW_IRQ_STATUS, status); }
int HW_API_DAUGHTER_BOARD_pw_get_irq_latch(uint16_t *latch) { return read16(DB_PW_IRQ_LATCH, latch); }

int HW_API_DAUGHTER_BOARD_set_pdh_db_led(int colour)
{
    // The LED's two lines are wired green on bit 1, red on bit 0.
    static const uint16_t fields[] = {0, 2, 1, 3};
    // The colour indexes the table, so it must be checked before the write.
    if (colour < 0 || colour > 3)
        return -1;
    return fpgaWriteField16(db, 0, DB_LED, 0x0003, fields[colour]);
}

// ---------------------------------------------------------------------------------------
// Indirect window

int HW_API_DAUGHTER_BOARD_indirect_read(uint16_t *value, uint8_t unit, uint8_t reg)
{
    DM_CHECK(value == nullptr, -1);
    return win_read(unit, reg, 0xFFFF, value);
}

int HW_API_DAUGHTER_BOARD_indirect_write(uint16_t value, uint8_t unit, uint8_t reg)
{
    // Even a full-width write reads the old value first, so it takes two window accesses and
    // writes nothing when that read fails.
    return win_write(unit, reg, 0xFFFF, value);
}

int HW_API_DAUGHTER_BOARD_indirect_read_field(uint16_t *value, uint8_t unit, uint16_t mask, uint8_t reg)
{
    DM_CHECK(value == nullptr, -1);
    return win_read(unit, reg, mask, value);
}

int HW_API_DAUGHTER_BOARD_indirect_write_field(uint16_t value, uint8_t unit, uint16_t mask, uint8_t reg)
{
    // The value must already sit at the mask's position: to put 5 into bits 4-7, pass 0x50 with
    // mask 0x00F0.
    return win_write(unit, reg, mask, value);
}

int HW_API_DAUGHTER_BOARD_indirect_read_bit(uint8_t *value, uint8_t unit, int bit, uint8_t reg)
{
    DM_CHECK(value == nullptr || bit < 0 || bit > 15, -1);
    uint16_t v = 0;
    // The bit comes back in place, so bit 9 reads as 0x0200 and is then reduced to 1.
    int rc = win_read(unit, reg, uint16_t(1u << bit), &v);
    *value = v != 0;
    return rc;
}

int HW_API_DAUGHTER_BOARD_indirect_write_bit(int value, uint8_t unit, int bit, uint8_t reg)
{
    DM_CHECK(bit < 0 || bit > 15, -1);
    uint16_t mask = uint16_t(1u << bit);
    return win_write(unit, reg, mask, value != 0 ? mask : 0);
}

// ---------------------------------------------------------------------------------------
// EEPROM

int HW_API_DAUGHTER_BOARD_read_eeprom_data(int count, uint8_t *buffer, int offset)
{
    DM_CHECK(buffer == nullptr, HW_DB_EEPROM_RANGE);
    if (count < 0 || count > HW_DB_EEPROM_SIZE || offset < 0)
        return HW_DB_EEPROM_RANGE;
    FILE *f = std::fopen(unit_path(EEPROM).c_str(), "rbe");
    if (f == nullptr)
        return HW_DB_EEPROM_OPEN_FAILED;
    // A range that runs past the end of the device gives fewer bytes and so a short read; part of
    // the buffer may be filled by then.
    bool whole = std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buffer, 1, size_t(count), f) == size_t(count);
    // Nothing was written, so the result of the close does not matter here, unlike in
    // eeprom_write.
    std::fclose(f);
    return whole ? HW_DB_EEPROM_OK : HW_DB_EEPROM_SHORT_READ;
}

int HW_API_DAUGHTER_BOARD_set_eeprom_value(int count, const uint8_t *buffer, int offset)
{
    DM_CHECK(buffer == nullptr, HW_DB_EEPROM_RANGE);
    // Subtracting the offset avoids the overflow that adding it to a large count could cause.
    // Offset 8190 leaves room for 2 bytes, so a count of 3 is refused. An offset above 8192 makes
    // the room negative and refuses even a count of 0.
    if (count < 0 || offset < 0 || count > HW_DB_EEPROM_SIZE - offset)
        return HW_DB_EEPROM_RANGE;
    return eeprom_write(buffer, count, offset);
}

int HW_API_DAUGHTER_BOARD_erase_eeprom(int count)
{
    // The count is clamped, not refused: -5 erases nothing and 10000 erases 8192 bytes.
    size_t n = size_t(std::max(0, std::min(count, HW_DB_EEPROM_SIZE)));
    // The empty parentheses fill the array with zeros, which is what the erase writes. The extra
    // byte keeps the array from being empty when n is 0 and is never written out. With nothrow a
    // lack of memory gives null, not an exception, and so an error code.
    std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[n + 1]());
    if (!zeros)
        return HW_DB_EEPROM_NO_MEMORY;
    return eeprom_write(zeros.get(), int(n), 0);
}
