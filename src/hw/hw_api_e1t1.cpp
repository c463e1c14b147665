// The E1/T1 ports and their LIU chips.
#include "hw/hw_api_e1t1.h"

#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "util/bytes.h"
#include "util/log.h"

#include <chrono>
#include <thread>

namespace {

// The "e1t1" block of the earlier board (8-bit unless noted).
constexpr uint16_t E1T1_CV_VALUE = 0;  // 16-bit
constexpr uint16_t E1T1_CV_SELECT = 2;
constexpr uint16_t E1T1_LOS_STATUS = 3;  // 16-bit
constexpr uint16_t E1T1_LOS_LATCH = 5;   // 16-bit
// Ports take one bit each from this register on, eight to a register: port 10 has index 9, so bit
// 1 of register 12. The priority and allocation latch registers are indexed the same way.
constexpr uint16_t E1T1_PORT_ENABLE = 11;
constexpr uint16_t E1T1_PORT_PRIORITY = 22;
constexpr uint16_t E1T1_BIST_ERRORS = 34;  // 16-bit
constexpr uint16_t E1T1_BIST_SYNC_COUNTER = 35;
constexpr uint16_t E1T1_DA_STATUS = 36;
constexpr uint16_t E1T1_DA_LATCH = 47;
constexpr uint16_t E1T1_RADIO_LOF = 58;
constexpr uint16_t E1T1_BIST_SYNC = 59;
constexpr uint16_t E1T1_LATENCY = 60;

// The ports of one FPGA on the current board (16-bit registers).
struct PortRegs {
    FPGA_DEVICE *dev;
    int first_port;
    uint16_t cv_value, cv_select, enable, los_status, los_latch;
    // BIST: sync indication (register, mask), sync counter and error count (register, mask)
    uint16_t bist_sync, bist_sync_mask, bist_counter, bist_counter_mask, bist_errors, bist_errors_mask;
};

// The initialisers are positional, so a change to the field order of PortRegs has to be repeated
// in both tables. Each BIST register is followed by its mask, 0xFFFF standing for the whole
// register.
const PortRegs xc_ports = {FPGA_DEV_ID_XC, 1, 149, 150, 151, 152, 153, 165, 0x0020, 166, 0xFFFF, 168, 0xFFFF};
const PortRegs db_ports = {FPGA_DEV_ID_DB, 17, 48, 47, 40, 41, 42, 63, 0x0001, 62, 0x00FF, 61, 0x1FFF};

constexpr int PORTS = 32;
constexpr int PORTS_PER_FPGA = 16;
constexpr int CHANNELS_PER_FPGA = 16;

// LIU registers (8-bit) and chip selects.
constexpr uint8_t LIU_LOOP_1 = 1;
constexpr uint8_t LIU_LOOP_2 = 2;
constexpr uint8_t LIU_ENABLE = 3;
constexpr uint8_t LIU_GLOBAL = 15;
constexpr uint8_t LIU_SELECT = 16;
constexpr uint8_t LIU_CABLE = 17;
constexpr uint8_t LIU_GLOBAL_CONFIG = 0x0F;
constexpr uint8_t LIU_LINE_CODE = 0x10;
constexpr uint8_t LIU_BIT6 = 0x40;
// Chip selects are single bits, so 8 | 4 = 12 reaches both main-board chips with one write, as 2 |
// 1 = 3 does on the daughter board.
constexpr uint8_t LIU_MAIN_BOTH = 12;
constexpr uint8_t LIU_DB_BOTH = 3;

FPGA_DEVICE *const e1t1 = FPGA_DEV_ID_E1T1;

// These two tests are not opposites: a board of another type fails both. Functions that test
// !current_board() then use the e1t1 block, while those that test !earlier_board() return 0
// without an access.
bool current_board() { return HW_API_COMMON_get_board_type() == HW_BOARD_TYPE_CURRENT; }
bool earlier_board() { return HW_API_COMMON_get_board_type() == HW_BOARD_TYPE_EARLIER; }
// Ports count from 1 and channels from 0, hence > here and >= below: port 16 and channel 15 are
// the last on the cross-connect. Neither function checks a range.
const PortRegs &ports_of(int port) { return port > PORTS_PER_FPGA ? db_ports : xc_ports; }
const PortRegs &ports_of_channel(int channel) { return channel >= CHANNELS_PER_FPGA ? db_ports : xc_ports; }
bool port_ok(int port) { return port >= 1 && port <= PORTS; }
int fail_any(int rc) { return rc != 0 ? -1 : 0; }

// Reads a 16-bit register under a mask, in place.
int read_masked(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, uint16_t *value)
{
    return mask == 0xFFFF ? fpgaRead16(dev, 0, reg, value) : fpgaReadField16(dev, 0, reg, mask, value);
}

// The member pointer picks status or latch, so one body serves both on either FPGA. Port 20 is bit
// 3 of the daughter board's register and bit 19 of the result. with_db has no effect off the
// current board.
int los(int with_db, uint32_t *out, uint16_t PortRegs::*reg, uint16_t earlier_reg)
{
    DM_CHECK(out == nullptr, -1);
    *out = 0;
    uint16_t v = 0;
    if (!current_board()) {
        int rc = fpgaRead16(e1t1, 0, earlier_reg, &v);
        *out = v;
        return fail_any(rc);
    }
    int rc = fpgaRead16(xc_ports.dev, 0, xc_ports.*reg, &v);
    *out = v;
    if (with_db) {
        // Cleared so that a failed read that stores nothing cannot repeat the cross-connect's bits
        // in the upper half. The lower half stays in *out even when the call ends in -1.
        v = 0;
        rc |= fpgaRead16(db_ports.dev, 0, db_ports.*reg, &v);
        *out |= uint32_t(v) << 16;
    }
    return fail_any(rc);
}

// A BIST value of a channel: on the current board the cross-connect's or the daughter
// board's register, else the e1t1 one (read by the caller's function).
int bist(int channel, uint16_t *out, uint16_t PortRegs::*reg, uint16_t PortRegs::*mask, int (*earlier)(uint16_t *))
{
    // The channel only chooses the FPGA and is not range-checked. Off the current board it is not
    // used at all, as the e1t1 reader takes no channel.
    DM_CHECK(out == nullptr, -1);
    *out = 0;
    if (!current_board())
        return fail_any(earlier(out));
    const PortRegs &p = ports_of_channel(channel);
    return fail_any(read_masked(p.dev, p.*reg, p.*mask, out));
}

int dynamic_allocation(uint16_t reg, uint8_t *buffer, int count)
{
    DM_CHECK(buffer == nullptr, -1);
    return fpgaReadBytes(e1t1, 0, reg, count, buffer);
}

int dynamic_allocation_2(uint16_t reg, uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    // The first register is the more significant byte: 0x12 and 0x34 give 0x1234. On failure
    // *value keeps what the caller had in it.
    uint8_t b[2] = {};
    int rc = fpgaReadBytes(e1t1, 0, reg, 2, b);
    if (rc == 0)
        *value = be_get16(b);
    return rc;
}

// One field of a LIU register on the chip of a port: the main board's directly, the
// daughter board's through its indirect window.
int liu_field(int port, uint8_t reg, uint8_t mask, uint8_t value)
{
    // Port 12 has index 11 and goes to unit 4 on the main board; port 20 has index 3 and goes to
    // unit 2 behind the window. Callers check the port first, since any number yields some chip
    // select here.
    int index = (port - 1) % PORTS_PER_FPGA;
    if (port <= PORTS_PER_FPGA)
        return fpgaWriteField8(FPGA_DEV_ID_LIUC, index < 8 ? 8 : 4, reg, mask, value);
    return HW_API_DAUGHTER_BOARD_indirect_write_field(value, index < 8 ? 2 : 1, mask, reg);
}

uint8_t liu_port_bit(int port) { return uint8_t(1u << ((port - 1) % 8)); }

// A field on both chips of the main board and, with the daughter board, on both of its.
int liu_both(int with_db, uint8_t reg, uint8_t mask, uint8_t value)
{
    int rc = fpgaWriteField8(FPGA_DEV_ID_LIUC, LIU_MAIN_BOTH, reg, mask, value);
    if (with_db)
        rc |= HW_API_DAUGHTER_BOARD_indirect_write_field(value, LIU_DB_BOTH, mask, reg);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Ports

int HW_API_E1T1_set_port_admin(int port, int on)
{
    if (!port_ok(port))
        return -1;
    if (!current_board()) {
        int index = port - 1;
        return hw_api_set_bit8(e1t1, uint16_t(E1T1_PORT_ENABLE + index / 8), index % 8, on);
    }
    if (port > PORTS_PER_FPGA) {
        // The daughter board's ports report no failure: a board without them keeps going.
        hw_api_set_bit16(db_ports.dev, db_ports.enable, (port - 17) % PORTS_PER_FPGA, on);
        return 0;
    }
    return hw_api_set_bit16(xc_ports.dev, xc_ports.enable, (port - 1) % PORTS_PER_FPGA, on);
}

int HW_API_E1T1_get_port_admin_reg(int port, uint16_t *value)
{
    // The result is the whole enable register, not the port's bit. On the current board the port
    // only chooses the FPGA; elsewhere it is not used.
    DM_CHECK(value == nullptr, -1);
    if (!current_board())
        return fpgaRead16(e1t1, 0, E1T1_PORT_ENABLE, value);
    const PortRegs &p = ports_of(port);
    return fpgaRead16(p.dev, 0, p.enable, value);
}

int HW_API_E1T1_set_port_priority(int port, int priority)
{
    // Other boards accept any port and priority and report success. On the earlier board 2 sets
    // the port's bit and every other priority clears it.
    if (!earlier_board())
        return 0;
    if (!port_ok(port))
        return -1;
    int index = port - 1;
    return hw_api_set_bit8(e1t1, uint16_t(E1T1_PORT_PRIORITY + index / 8), index % 8, priority == 2);
}

int HW_API_E1T1_noop_port_setting(int, int) { return 0; }

int HW_API_E1T1_get_port_dynamic_allocation_latch(int port, uint8_t *latch)
{
    // On other boards the call succeeds without storing anything, so the caller has to give *latch
    // a value beforehand.
    if (!earlier_board())
        return 0;
    DM_CHECK(latch == nullptr, -1);
    if (!port_ok(port))
        return -1;
    int index = port - 1;
    return hw_api_get_bit8(e1t1, uint16_t(E1T1_DA_LATCH + index / 8), index % 8, latch);
}

int HW_API_E1T1_get_cv_counter(int port, uint16_t *count)
{
    DM_CHECK(count == nullptr, -1);
    if (!port_ok(port))
        return -1;
    // Selecting and reading are two accesses with a wait between them, and no lock is held across
    // them here: calls that share a selector have to be serialised, or the count may belong to
    // another port. For port 20 on the current board, the daughter board's selector gets 3.
    FPGA_DEVICE *dev = e1t1;
    uint16_t value_reg = E1T1_CV_VALUE;
    int rc;
    if (current_board()) {
        const PortRegs &p = ports_of(port);
        dev = p.dev;
        value_reg = p.cv_value;
        rc = fpgaWriteField16(dev, 0, p.cv_select, 0x000F, uint16_t((port - 1) % PORTS_PER_FPGA));
    } else {
        rc = fpgaWriteField8(dev, 0, E1T1_CV_SELECT, 0x0F, uint8_t((port - 1) % 8));
    }
    if (rc != 0)
        return -1;
    // The counter of the selected port reaches the value register within a microsecond.
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    return fail_any(fpgaRead16(dev, 0, value_reg, count));
}

int HW_API_E1T1_get_los_status(int with_db, uint32_t *status)
{
    return los(with_db, status, &PortRegs::los_status, E1T1_LOS_STATUS);
}

int HW_API_E1T1_get_los_latch(int with_db, uint32_t *latch)
{
    return los(with_db, latch, &PortRegs::los_latch, E1T1_LOS_LATCH);
}

int HW_API_E1T1_get_bist_sync_ind(int channel, uint16_t *sync)
{
    return bist(channel, sync, &PortRegs::bist_sync, &PortRegs::bist_sync_mask,
                [](uint16_t *v) {
                    uint8_t b = 0;
                    int rc = fpgaReadField8(e1t1, 0, E1T1_BIST_SYNC, 0x01, &b);
                    *v = b;
                    return rc;
                });
}

int HW_API_E1T1_get_bist_sync_counter(int channel, uint16_t *count)
{
    return bist(channel, count, &PortRegs::bist_counter, &PortRegs::bist_counter_mask, [](uint16_t *v) {
        uint8_t b = 0;
        int rc = fpgaRead8(e1t1, 0, E1T1_BIST_SYNC_COUNTER, &b);
        *v = b;
        return rc;
    });
}

int HW_API_E1T1_get_bist_err_cnt(int channel, uint16_t *count)
{
    return bist(channel, count, &PortRegs::bist_errors, &PortRegs::bist_errors_mask,
                [](uint16_t *v) { return fpgaRead16(e1t1, 0, E1T1_BIST_ERRORS, v); });
}

int HW_API_E1T1_get_radio_lof(uint8_t *lof)
{
    DM_CHECK(lof == nullptr, -1);
    return fpgaReadField8(e1t1, 0, E1T1_RADIO_LOF, 0x03, lof);
}

int HW_API_E1T1_reduce_latency(int on) { return fpgaWriteField8(e1t1, 0, E1T1_LATENCY, 0xC0, on ? 0xC0 : 0x00); }

int HW_API_E1T1_get_dynamic_allocation_status_registers(uint8_t *buffer, int count)
{
    return dynamic_allocation(E1T1_DA_STATUS, buffer, count);
}

int HW_API_E1T1_get_dynamic_allocation_latch_registers(uint8_t *buffer, int count)
{
    return dynamic_allocation(E1T1_DA_LATCH, buffer, count);
}

int HW_API_E1T1_get_dynamic_allocation_status_2(uint16_t *value) { return dynamic_allocation_2(E1T1_DA_STATUS, value); }
int HW_API_E1T1_get_dynamic_allocation_latch_2(uint16_t *value) { return dynamic_allocation_2(E1T1_DA_LATCH, value); }

// ---------------------------------------------------------------------------------------
// LIU chips

int HW_API_LIUC_set_line_code(int on_db, uint8_t unit, int code)
{
    if (code != 1 && code != 2)
        return -1;
    if (on_db != 0 && on_db != 1)
        return -1;
    // The chip select is passed on as given. The daughter board's chips are addressed as a device
    // of their own here, not through the indirect window that liu_field uses.
    FPGA_DEVICE *dev = on_db ? FPGA_DEV_ID_DB_LIUC : FPGA_DEV_ID_LIUC;
    return fpgaWriteField8(dev, unit, LIU_GLOBAL, LIU_LINE_CODE, code == 2 ? LIU_LINE_CODE : 0);
}

// The mask confines the 9 to bits 3 to 0, so the line code in bit 4 and bit 6 of the same register
// keep their values.
int HW_API_LIUC_set_global_config(int with_db) { return liu_both(with_db, LIU_GLOBAL, LIU_GLOBAL_CONFIG, 9); }

int HW_API_LIUC_set_global_bit6(int with_db, int value)
{
    return liu_both(with_db, LIU_GLOBAL, LIU_BIT6, value == 1 ? LIU_BIT6 : 0);
}

int HW_API_LIUC_set_cable_length(int port, int length)
{
    if (!port_ok(port))
        return -1;
    // The length register serves the port selected last: nothing is written for a port
    // that could not be selected.
    if (liu_field(port, LIU_SELECT, 0x07, uint8_t((port - 1) % 8)) != 0)
        return -1;
    // The length is offset by 2 and wrapped to three bits without a range check: 0 gives 2, 5
    // gives 7 and 6 gives 0.
    return liu_field(port, LIU_CABLE, 0x07, uint8_t((length + 2) & 0x07));
}

int HW_API_LIUC_set_port_enable(int port, int on)
{
    if (!port_ok(port))
        return -1;
    uint8_t bit = liu_port_bit(port);
    return liu_field(port, LIU_ENABLE, bit, on ? bit : 0);
}

int HW_API_LIUC_set_loopback(int port, int mode)
{
    if (mode < 1 || mode > 3 || !port_ok(port))
        return -1;
    // Each mode writes both registers, so the loopback set before is removed: mode 2 clears the
    // port's bit in register 1, then sets it in register 2. The second write is made even when the
    // first fails.
    uint8_t bit = liu_port_bit(port);
    int rc = liu_field(port, LIU_LOOP_1, bit, mode == 3 ? bit : 0);
    rc |= liu_field(port, LIU_LOOP_2, bit, mode == 2 ? bit : 0);
    return rc;
}
