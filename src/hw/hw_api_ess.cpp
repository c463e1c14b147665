// The ESS window and the ESS counters of the traffic manager's page device.
#include "hw/hw_api_ess.h"

#include "hw/hw_api.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <cstring>
#include <pthread.h>

namespace {

// Reaches the 32-bit ESS registers indirectly, through an address, data and action window of 8-bit
// registers on page 3, and the ESS FIFO levels and counters directly on the same page. Each window
// access runs as one cycle under a shared mutex: wait for idle, load the address and data, start
// the action, wait for it to finish, then fetch the result of a read. The counters skip the window
// and use set-then-clear bit pulses to clear or latch before reading. Window accesses return ESS_
// codes, while most of the other functions return 0 or -1.
FPGA_DEVICE *const pages = FPGA_DEV_ID_TM_P;

// Page 3: the window and the counters.
constexpr FPGA_UNIT_ID ESS_PAGE = 3;
constexpr uint16_t REG_ADDRESS = 76;     // 76..79
constexpr uint16_t REG_WRITE_DATA = 80;  // 80..83
constexpr uint16_t REG_READ_DATA = 84;   // 84..87
constexpr uint16_t REG_ACTION = 88;
constexpr uint8_t ACTION_WRITE = 0x80;
constexpr uint8_t ACTION_READ = 0xA0;
// The busy flag is bit 7, which both action codes also set, so writing either code raises the bit
// that is polled afterwards.
constexpr uint8_t ACTION_BUSY = 0x80;
constexpr int ACTION_POLLS = 5;
constexpr uint32_t ACTION_POLL_MS = 10;

constexpr uint16_t REG_QUEUE_CONFIG = 96;
constexpr uint16_t REG_INGRESS_PULSE = 97;
constexpr uint16_t REG_EGRESS_PULSE = 117;
// One bit layout serves both pulse registers: bits 5..3 act on the slave side and bits 2..0 on the
// master side.
constexpr uint8_t CLEAR_SLAVE_FILL = 0x20, CLEAR_SLAVE_COUNTER = 0x10, LATCH_SLAVE = 0x08;
constexpr uint8_t CLEAR_MASTER_FILL = 0x04, CLEAR_MASTER_COUNTER = 0x02, LATCH_MASTER = 0x01;

// Page 0: the scheduler's queue-to-priority registers.
constexpr uint16_t REG_SCHED_PRIORITY = 227;  // 227..230

constexpr uint16_t COMMON_REMOTE_RADIO_VERSION = 189;

// Indexed directly by the ESS_ result code, so the order must follow the codes and a new code
// needs its text at the same position.
const char *const ess_texts[] = {
    "ESS No Error",
    "Failed to Initiate ESS CBUS Mutex",
    "Failed to Read from ESS-ACTION-REGISTER",
    "Failed to Write to ESS-ACTION-REGISTER",
    "Failed to Read from ESS-ADDRESS-REGISTER",
    "Failed to Write to ESS-ADDRESS-REGISTER",
    "Failed to Read from ESS-READ-REGISTER",
    "Failed to Write from ESS-WRITE-REGISTER",
    "Failed to Lock ESS-CBUS-MUTEX",
    "Failed to Unlock ESS-CBUS-MUTEX",
    "ESS-ACTION-REGISTER FAILED TO CLEAR",
    "ESS-ACTION-REGISTER DIDN'T CLEAR FROM LAST TIME",
    "ESS General FPGA Error",
};

// Made at load, so a cycle before the ESS module's start is serialised too.
pthread_mutex_t cbus_write_read_mutex = PTHREAD_MUTEX_INITIALIZER;

// Reads the action register until no cycle is under way: ESS_OK, a failed read, or
// still_busy after the last poll.
int wait_action_clear(int still_busy)
{
    for (int poll = 0; poll < ACTION_POLLS; poll++) {
        // The first poll is immediate and the sleep comes only between polls, so five polls wait
        // four times, nominally 40 ms before scaling.
        if (poll > 0)
            util_scaled_sleep_ms(ACTION_POLL_MS);
        uint8_t action = 0;
        if (fpgaRead8(pages, ESS_PAGE, REG_ACTION, &action) != 0)
            return ESS_ERR_ACTION_READ;
        if ((action & ACTION_BUSY) == 0)
            return ESS_OK;
    }
    return still_busy;
}

// Writes a 32-bit value into four registers, most significant first, stopping at the
// first failure.
bool write32(uint16_t first, uint32_t value)
{
    // For 0x12345678 at register 76, 0x12 goes to 76 and 0x78 to 79. A failure part way leaves the
    // earlier bytes written.
    for (int i = 0; i < 4; i++)
        if (fpgaWrite8(pages, ESS_PAGE, uint16_t(first + i), uint8_t(value >> (24 - 8 * i))) != 0)
            return false;
    return true;
}

// The steps of one cycle, with the lock held: a write when data is given, else a read
// into value.
int cycle_steps(uint32_t address, const uint32_t *data, uint32_t *value)
{
    // The window must be idle before its address or data change, since a cycle may still be
    // running from an earlier call that gave up waiting.
    int code = wait_action_clear(ESS_ERR_BUSY_BEFORE);
    if (code != ESS_OK)
        return code;
    if (!write32(REG_ADDRESS, address))
        return ESS_ERR_ADDRESS_WRITE;
    if (data != nullptr && !write32(REG_WRITE_DATA, *data))
        return ESS_ERR_WRITE_DATA;
    // The action goes last because it starts the cycle, so the address and any write data must
    // already be in place.
    if (fpgaWrite8(pages, ESS_PAGE, REG_ACTION, data != nullptr ? ACTION_WRITE : ACTION_READ) != 0)
        return ESS_ERR_ACTION_WRITE;
    code = wait_action_clear(ESS_ERR_NOT_CLEARED);
    if (code != ESS_OK || data != nullptr)
        return code;
    // The bytes are gathered in a local, so the caller's value stays unchanged if any of the four
    // reads fails. Bytes 0x12, 0x34, 0x56, 0x78 give 0x12345678.
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t b = 0;
        if (fpgaRead8(pages, ESS_PAGE, uint16_t(REG_READ_DATA + i), &b) != 0)
            return ESS_ERR_READ_DATA;
        v = v << 8 | b;
    }
    *value = v;
    return ESS_OK;
}

int cycle(const char *fn, uint32_t address, const uint32_t *data, uint32_t *value)
{
    // The lock spans the whole cycle because all callers share one set of window registers;
    // another thread's address in between would redirect the access.
    int rc = pthread_mutex_lock(&cbus_write_read_mutex);
    if (rc != 0) {
        log_err("ERROR - %s(): Failed to Lock cbus_write_read_mutex. %d[%s]\n", fn, rc, strerror(rc));
        return ESS_ERR_LOCK;
    }
    int code = cycle_steps(address, data, value);
    rc = pthread_mutex_unlock(&cbus_write_read_mutex);
    if (rc != 0) {
        log_err("ERROR - %s(): Failed to Unlock cbus_write_read_mutex. %d[%s]\n", fn, rc, strerror(rc));
        // An unlock failure is reported only when the cycle succeeded, so an earlier error code is
        // kept. After such a read the value has already been stored.
        if (code == ESS_OK)
            code = ESS_ERR_UNLOCK;
    }
    return code;
}

int ok(int rc) { return rc == 0 ? 0 : -1; }

// Sets the bit and then clears it, writing the other bits back as first read: 0x40 with bit 0x08
// gives 0x48, then 0x40. The mutex is not taken, so callers must serialise pulses on one register.
int pulse(uint16_t reg, uint8_t bit)
{
    uint8_t v = 0;
    if (fpgaRead8(pages, ESS_PAGE, reg, &v) != 0)
        return -1;
    if (fpgaWrite8(pages, ESS_PAGE, reg, uint8_t(v | bit)) != 0)
        return -1;
    return ok(fpgaWrite8(pages, ESS_PAGE, reg, uint8_t(v & ~bit)));
}

int read_byte(uint16_t reg, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return ok(fpgaRead8(pages, ESS_PAGE, reg, value));
}

int read_counter(uint16_t pulse_reg, uint8_t latch, uint16_t first, uint8_t *counter)
{
    DM_CHECK(counter == nullptr, -1);
    // The latch pulse must precede the block read; if it fails, the buffer is not filled. The
    // eight bytes are passed on in register order, without conversion.
    if (pulse(pulse_reg, latch) != 0)
        return -1;
    return ok(fpgaReadBytes(pages, ESS_PAGE, first, 8, counter));
}

}  // namespace

// Nothing is left to do here, because the mutex is statically initialised.
int HW_API_ESS_init_cbus_mutex() { return ESS_OK; }

int HW_API_ESS_Write_Data_To_ESS_Register(uint32_t address, uint32_t data)
{
    return cycle(__func__, address, &data, nullptr);
}

int HW_API_ESS_Read_Data_From_ESS_Register(uint32_t address, uint32_t *value)
{
    DM_CHECK(value == nullptr, ESS_ERR_GENERAL);
    return cycle(__func__, address, nullptr, value);
}

const char *HW_API_ESS_get_error_in_string(int code)
{
    // Codes outside the table's range get the general error text, so the index stays valid for any
    // int.
    if (code < ESS_OK || code > ESS_ERR_BUSY_BEFORE)
        code = ESS_ERR_GENERAL;
    return ess_texts[code];
}

int HW_API_ESS_get_remote_radio_version(uint8_t *version)
{
    return ok(hw_api_get_field8(FPGA_DEV_ID_COMMON, COMMON_REMOTE_RADIO_VERSION, 0x0F, version));
}

int HW_API_ESS_clear_ingress_slave_fifo_fill_level() { return pulse(REG_INGRESS_PULSE, CLEAR_SLAVE_FILL); }
int HW_API_ESS_clear_ingress_slave_counter() { return pulse(REG_INGRESS_PULSE, CLEAR_SLAVE_COUNTER); }
int HW_API_ESS_clear_ingress_master_fifo_fill_level() { return pulse(REG_INGRESS_PULSE, CLEAR_MASTER_FILL); }
int HW_API_ESS_clear_ingress_master_counter() { return pulse(REG_INGRESS_PULSE, CLEAR_MASTER_COUNTER); }
int HW_API_ESS_clear_egress_slave_fifo_fill_level() { return pulse(REG_EGRESS_PULSE, CLEAR_SLAVE_FILL); }
int HW_API_ESS_clear_egress_slave_counter() { return pulse(REG_EGRESS_PULSE, CLEAR_SLAVE_COUNTER); }
int HW_API_ESS_clear_egress_master_fifo_fill_level() { return pulse(REG_EGRESS_PULSE, CLEAR_MASTER_FILL); }
int HW_API_ESS_clear_egress_master_counter() { return pulse(REG_EGRESS_PULSE, CLEAR_MASTER_COUNTER); }

// The egress registers lie 20 above their ingress counterparts: 98 and 118 for the status, 100 and
// 120 for the slave counter, 109 and 129 for the master counter.
int HW_API_ESS_read_ingress_fifo_stat(uint8_t *value) { return read_byte(98, value); }
int HW_API_ESS_read_ingress_slave_max_fill_level(uint8_t *value) { return read_byte(99, value); }
int HW_API_ESS_read_ingress_master_max_fill_level(uint8_t *value) { return read_byte(108, value); }
int HW_API_ESS_read_egress_fifo_stat(uint8_t *value) { return read_byte(118, value); }
int HW_API_ESS_read_egress_slave_max_fill_level(uint8_t *value) { return read_byte(119, value); }
int HW_API_ESS_read_egress_master_max_fill_level(uint8_t *value) { return read_byte(128, value); }

int HW_API_ESS_read_ingress_slave_counter(uint8_t counter[8])
{
    return read_counter(REG_INGRESS_PULSE, LATCH_SLAVE, 100, counter);
}

int HW_API_ESS_read_ingress_master_counter(uint8_t counter[8])
{
    return read_counter(REG_INGRESS_PULSE, LATCH_MASTER, 109, counter);
}

int HW_API_ESS_read_egress_slave_counter(uint8_t counter[8])
{
    return read_counter(REG_EGRESS_PULSE, LATCH_SLAVE, 120, counter);
}

int HW_API_ESS_read_egress_master_counter(uint8_t counter[8])
{
    return read_counter(REG_EGRESS_PULSE, LATCH_MASTER, 129, counter);
}

int HW_API_ESS_strobe_queue_config()
{
    // Bit 0 is driven low first so that the second write always makes a low-to-high change, even
    // if the bit was already 1. Unlike a pulse, it is left high.
    if (fpgaWriteField8(pages, ESS_PAGE, REG_QUEUE_CONFIG, 0x01, 0x00) != 0)
        return -1;
    return ok(fpgaWriteField8(pages, ESS_PAGE, REG_QUEUE_CONFIG, 0x01, 0x01));
}

int HW_API_ESS_Read_SCHEDULER_QUEUE_TO_PRIORITY_Register(uint8_t value[4])
{
    DM_CHECK(value == nullptr, -1);
    return ok(fpgaReadBytes(pages, 0, REG_SCHED_PRIORITY, 4, value));
}

int HW_API_ESS_reset_scheduler_priorities()
{
    // Each register holds one bit per queue for its priority, so 0xFF in register 230 puts all
    // eight queues at priority 3 and the zeros remove them from 0..2.
    static const uint8_t values[4] = {0x00, 0x00, 0x00, 0xFF};
    int failed = 0;
    // All four writes are tried even after a failure; OR-ing the results keeps any nonzero one,
    // which then becomes -1.
    for (int i = 0; i < 4; i++)
        failed |= fpgaWrite8(pages, 0, uint16_t(REG_SCHED_PRIORITY + i), values[i]);
    return ok(failed);
}
