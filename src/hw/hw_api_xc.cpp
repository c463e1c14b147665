// The TDM cross-connect block.
#include "hw/hw_api_xc.h"

#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_stm.h"
#include "hw/eth_fpga.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <utility>

namespace {

// Registers of the cross-connect FPGA (16-bit).
constexpr uint16_t XC_VERSION = 0;
constexpr uint16_t XC_CONFIG = 2;
constexpr uint16_t XC_SYNCE = 16;
constexpr uint16_t XC_BACKPLANE = 32;
constexpr uint16_t XC_SLOT_ID = 33;
constexpr uint16_t XC_BP_LOF = 64;
constexpr uint16_t XC_B1_VALUE = 66;
constexpr uint16_t XC_B1_SELECT = 67;
constexpr uint16_t XC_PROT_ADMIN = 78;
constexpr uint16_t XC_PROT_MODE = 79;
constexpr uint16_t XC_CHANNELS = 157;
constexpr uint16_t XC_MULTIPLICATION = 171;
// Path registers at the same place on both FPGAs' cross-connects, or apart.
constexpr uint16_t AIS_STATUS = 322;
constexpr uint16_t AIS_LATCH = 328;
constexpr uint16_t AIS_ADMIN = 334;
constexpr uint16_t AIS_CRITERION = 335;
constexpr uint16_t AIS_CRITERION_BIT = 0x1000;

// Registers of the "e1t1" block that carry the radio LUT and its paths (8-bit).
constexpr uint16_t RADIO_LINE = 0;
constexpr uint16_t RADIO_VALUE_HIGH = 1;
constexpr uint16_t RADIO_VALUE_LOW = 2;
constexpr uint16_t RADIO_SELECT = 3;
constexpr uint16_t RADIO_PM_DATA = 4;
// Written with a time slot to choose it, then read back for the low byte of that slot's error
// count.
constexpr uint16_t RADIO_PM_SLOT = 5;
constexpr uint16_t RADIO_DYNAMIC_ALLOCATION = 11;
constexpr uint16_t RADIO_ACM_PRIORITY = 22;
constexpr uint8_t RADIO_SELECT_STATUS = 128;  // ORed with the table of the write

// ORed into the line number of a read. Lines built by slot_line use only the low 8 bits, so bit 15
// cannot clash with them.
constexpr uint16_t LINE_STATUS_VIEW = 0x8000;
// The low seven bits of a LUT line name the peer, counted from 0, while callers number interfaces
// and VCs from 1. A larger index wraps: 128 is stored as 0.
constexpr uint16_t PEER_INDEX = 0x7F;
// Interfaces 1 to 16 belong to the cross-connect FPGA and 17 upwards to the daughter board, whose
// lines are again counted from 0.
constexpr int LINES_PER_FPGA = 16;
constexpr int TRAIL_ID_LEN = 16;

const char *const SLOT_FILE = "/proc/slotid";
const char *const BOARD_FILE = "/proc/boardid";

// The line LUTs of one FPGA: the lock and the (select, write value, read value) registers of
// its toward-backplane and from-backplane tables; trail ids and PM of its lines.
struct LineLut {
    FPGA_DEVICE *dev;
    int lock;
    int toward_type;  // the type of the toward-backplane table; any other is the other one
    uint16_t toward[3];
    uint16_t from[3];
    // One register serves both ways: writing it picks the time slot, reading it gives that slot's
    // flags and count.
    uint16_t pm;
    // Takes the start address of a time slot's trail id, then yields the characters through
    // repeated reads.
    uint16_t trail_read;
    // Holds the line index above the low four bits and the character position 0 to 15 in them. It
    // must be written before trail_char, which supplies the character for that address.
    uint16_t trail_address;
    uint16_t trail_char;
};

// The values are positional and must follow the field order of LineLut. In both tables the three
// registers of a direction stand as select, write value, read value.
const LineLut xc_luts = {FPGA_DEV_ID_XC, HW_API_XC_LINE_LOCK, HW_API_XC_LUT_TYPE_LINE_TO_LVDS,
                         {128, 129, 130},  {133, 134, 135},   160, 161, 162, 163};
const LineLut db_luts = {FPGA_DEV_ID_DB, HW_API_XC_DB_LINE_LOCK, HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS,
                         {10, 11, 12},     {15, 16, 17},      30,  25,  20,  21};

// The split here must agree with line_type, or a line would be written in the LUT of one FPGA and
// its PM or trail id handled on the other.
const LineLut &luts_of(int interface) { return interface > LINES_PER_FPGA ? db_luts : xc_luts; }
// Interface 16 gives 15, and 17 starts again at 0 on the daughter board. The interface must be at
// least 1: 0 would give -1, which the PEER_INDEX mask turns into 127.
int peer_of_line(int interface) { return (interface - 1) % LINES_PER_FPGA; }

// Atomic because HW_API_XC_set_trace may change it while other threads are inside traced
// operations.
std::atomic<int> xc_trace{0};

// The format attribute lets the compiler check each call's arguments against its format string.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...)
{
    if (!xc_trace)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

const char *lut_name(int type)
{
    switch (type) {
    case HW_API_XC_LUT_TYPE_LINE_TO_LVDS:
    case HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS: return "line-to-lvds-lut";
    case HW_API_XC_LUT_TYPE_LVDS_TO_LINE:
    case HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE: return "lvds-to-line-lut";
    case HW_API_XC_LUT_TYPE_RADIO_TO_LVDS: return "radio-to-lvds-lut";
    case HW_API_XC_LUT_TYPE_LVDS_TO_RADIO: return "lvds-to-radio-lut";
    default: return "lut";
    }
}

const char *activation_name(int activation)
{
    return activation == HW_API_XC_LVDS_DPRAM_HW_ACTIVE ? "operational" : "reserved";
}

// A reserved trail never reaches the hardware.
bool reserved(const char *fn, int activation, bool say = true)
{
    // Callers return 0 when this gives true, so a reserved trail counts as success. A reserved
    // read therefore leaves the caller's value as it was.
    if (activation == HW_API_XC_LVDS_DPRAM_HW_ACTIVE)
        return false;
    if (say)
        trace("%s: Trail is reserved. No HW configuration.\n", fn);
    return true;
}

// Folds two results into 0 or -1, so the caller sees one failure code whichever access failed.
int either(int a, int b) { return a != 0 || b != 0 ? -1 : 0; }

// ---------------------------------------------------------------------------------------
// The four LUT locks, created together on first use. Error-checking mutexes: a thread that
// unlocks a lock it does not hold gets an error line, not a corrupted lock.

const char *const lock_names[] = {"line-lock", "db-line-lock", "radio-lock", "stm-lock"};
// Must equal the number of entries in lock_names. Lock ids index both that array and the mutexes,
// and lock_request refuses an id outside 0 to 3.
constexpr int LOCKS = 4;

struct DeviceLocks {
    pthread_mutex_t m[LOCKS];
    // The combined result of setting up the mutexes, 0 when all calls succeeded. It is not a flag
    // that they exist.
    int created = 0;
};

DeviceLocks &device_locks()
{
    static DeviceLocks *locks = new DeviceLocks;  // never destroyed: threads may hold one at exit
    return *locks;
}

std::once_flag locks_once;

// The one path for locking and unlocking, which creates the locks on first use and turns every
// failure into -1. The mutexes are not recursive: a thread that asks again for a lock it holds
// gets an error here instead of waiting for itself forever.
int lock_request(int id, bool lock)
{
    const char *fn = lock ? "HW_API_XC_DeviceLock" : "HW_API_XC_DeviceUnlock";
    if (id < 0 || id >= LOCKS)
        return -1;
    int rc = HW_API_XC_init_device_locks();
    if (rc != 0) {
        trace("%s: Error initializing locks. Error(%d)\n", fn, rc);
        return -1;
    }
    pthread_mutex_t *m = &device_locks().m[id];
    rc = lock ? pthread_mutex_lock(m) : pthread_mutex_unlock(m);
    if (rc != 0) {
        trace(lock ? "%s: Error locking device %s. Error(%d)\n" : "%s: Error unlocking device %s. Error(%d)\n", fn,
              lock_names[id], rc);
        return -1;
    }
    return 0;
}

// The tally belongs to the thread that began it, so LUT writes made meanwhile by other threads are
// not counted in it.
thread_local HW_API_XC_LutTally lut_tally;
thread_local bool lut_tallying = false;

// Counts one write as held when the hardware already had the value, otherwise as changed. A failed
// access counts as changed too, because nothing is then known about what the hardware holds.
void tally(int rc, bool held)
{
    if (!lut_tallying)
        return;
    if (rc == 0 && held)
        lut_tally.held++;
    else
        lut_tally.changed++;
}

// ---------------------------------------------------------------------------------------
// LUT lines of the line FPGAs

int line_write(const LineLut &l, const char *fn, int type, uint16_t line, uint16_t value, int activation)
{
    if (reserved(fn, activation))
        return 0;
    // Just one type is compared, so any type other than toward_type selects the from-backplane
    // registers. The callers must have picked the right FPGA already.
    const uint16_t *regs = type == l.toward_type ? l.toward : l.from;
    trace("%s: %s line=%u value=0x%04x (%s)\n", fn, lut_name(type), line, value, activation_name(activation));
    // The select and value registers are shared by all threads. Without the lock another thread
    // could select its own line between the two writes, and this value would land there.
    if (lock_request(l.lock, true) != 0)
        return -1;
    // The line selected loads into the read register: what it held before this write.
    uint16_t before = 0;
    int rc = fpgaWrite16(l.dev, 0, regs[0], line);
    // Done only during a tally, to spare the extra bus access. A failure of this read affects the
    // tally but not the result, since the write itself may still succeed.
    int read = lut_tallying ? fpgaRead16(l.dev, 0, regs[2], &before) : 0;
    // Results are ORed and the sequence goes on after a failure, so the unlock below is always
    // reached. The sum is 0 only if every step succeeded, and does not tell which one failed.
    rc |= fpgaWrite16(l.dev, 0, regs[1], value);
    rc |= lock_request(l.lock, false);
    tally(rc | read, before == value);
    return rc;
}

int line_read(const LineLut &l, const char *fn, int type, uint16_t line, uint16_t *value, int activation, int status)
{
    DM_CHECK(value == nullptr, -1);
    if (reserved(fn, activation))
        return 0;
    const uint16_t *regs = type == l.toward_type ? l.toward : l.from;
    // Only the exact value 1 asks for the status view; any other value reads the configured line.
    if (status == 1)
        line |= LINE_STATUS_VIEW;
    if (lock_request(l.lock, true) != 0)
        return -1;
    int rc = fpgaWrite16(l.dev, 0, regs[0], line);
    rc |= fpgaRead16(l.dev, 0, regs[2], value);
    rc |= lock_request(l.lock, false);
    trace("%s: %s line=0x%04x value=0x%04x rc=%d\n", fn, lut_name(type), line, *value, rc);
    return rc;
}

// The line of one LUT type, wherever it is.
int lut_write(int type, uint16_t line, uint16_t value, int activation = HW_API_XC_LVDS_DPRAM_HW_ACTIVE)
{
    // Each type is sent to the function that owns its registers and lock, so the mapping code
    // above the LUTs need not know which FPGA holds a table.
    switch (type) {
    case HW_API_XC_LUT_TYPE_LINE_TO_LVDS:
    case HW_API_XC_LUT_TYPE_LVDS_TO_LINE: return HW_API_XC_LineLutWrite(type, line, value, activation);
    case HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS:
    case HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE: return HW_API_XC_DbLineLutWrite(type, line, value, activation);
    case HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS:
    case HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM: return HW_API_STM_StmLutWrite(type, line, value, activation);
    // Everything not listed above goes to the radio LUT, unknown numbers included, so callers must
    // pass a known type.
    default: return HW_API_XC_RadioLutWrite(type, line, value, activation);
    }
}

// Reads pass the active value for activation, because a reserved one would return 0 without
// touching the hardware and leave the value unread.
int lut_read(int type, uint16_t line, uint16_t *value, int status)
{
    switch (type) {
    case HW_API_XC_LUT_TYPE_LINE_TO_LVDS:
    case HW_API_XC_LUT_TYPE_LVDS_TO_LINE:
        return HW_API_XC_LineLutRead(type, line, value, HW_API_XC_LVDS_DPRAM_HW_ACTIVE, status);
    case HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS:
    case HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE:
        return HW_API_XC_DbLineLutRead(type, line, value, HW_API_XC_LVDS_DPRAM_HW_ACTIVE, status);
    case HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS:
    case HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM:
        return HW_API_STM_StmLutRead(type, line, value, HW_API_XC_LVDS_DPRAM_HW_ACTIVE, status);
    default: return HW_API_XC_RadioLutRead(type, line, value, HW_API_XC_LVDS_DPRAM_HW_ACTIVE, status);
    }
}

int line_type(int interface, bool toward)
{
    if (interface > LINES_PER_FPGA)
        return toward ? HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS : HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE;
    return toward ? HW_API_XC_LUT_TYPE_LINE_TO_LVDS : HW_API_XC_LUT_TYPE_LVDS_TO_LINE;
}

// Gives the bit only when the argument equals the bit itself, so callers pass the named constant
// and not 1. For example flag(0x2000, 0x2000) is 0x2000, but flag(1, 0x2000) is 0.
uint16_t flag(int arg, uint16_t bit) { return arg == bit ? bit : 0; }

// Builds a line of a toward-backplane table: a peer index from 0 and the flags of that direction.
// The whole line is built anew, so a flag that is not passed is cleared in the hardware when the
// value is written.
uint16_t toward_value(int peer, int en_dis, int multicast, int path, int sncp_abr)
{
    return uint16_t((peer & PEER_INDEX) | flag(en_dis, HW_API_XC_LVDS_DPRAM_TS_ENABLE) |
                    flag(multicast, HW_API_XC_MULTICAST) | flag(path, HW_API_XC_SECONDARY_PATH) |
                    flag(sncp_abr, HW_API_XC_SNCP_ABR));
}

// The counterpart for a from-backplane table, which has its own set of flags. Note the argument
// order: force_active comes before sncp.
uint16_t from_value(int peer, int en_dis, int force_active, int sncp, int path)
{
    return uint16_t((peer & PEER_INDEX) | flag(en_dis, HW_API_XC_LVDS_DPRAM_TS_ENABLE) | flag(sncp, HW_API_XC_SNCP) |
                    flag(force_active, HW_API_XC_FORCE_ACTIVE) | flag(path, HW_API_XC_PATH));
}

uint16_t slot_line(int time_slot) { return uint16_t(time_slot & 0xFF); }

// Reads one line, sets or clears one bit, writes it back. The line is left alone when it
// cannot be read: writing back a guess would change the other bits.
int change_line_bit(int type, int time_slot, uint16_t bit, bool on)
{
    uint16_t value = 0;
    // Status 0 reads the configured line. The status view carries other information in its bits
    // and must not be written back as configuration.
    if (lut_read(type, slot_line(time_slot), &value, 0) != 0)
        return -1;
    value = on ? uint16_t(value | bit) : uint16_t(value & ~bit);
    return lut_write(type, slot_line(time_slot), value);
}

// Sets exists when the line is enabled, has SNCP on, points at this peer and has the expected
// force-active state. The mask is compared with the bit in place, so it must be 0 or
// HW_API_XC_FORCE_ACTIVE; no other value can match. A failed read also leaves exists at 0, so the
// result must be looked at first.
int check_sncp(int type, int time_slot, int peer, uint16_t force_active_mask, int *exists)
{
    DM_CHECK(exists == nullptr, -1);
    uint16_t v = 0;
    int rc = lut_read(type, slot_line(time_slot), &v, 0);
    *exists = rc == 0 && (v & PEER_INDEX) == peer && (v & HW_API_XC_LVDS_DPRAM_TS_ENABLE) && (v & HW_API_XC_SNCP) &&
              (v & HW_API_XC_FORCE_ACTIVE) == force_active_mask;
    return rc;
}

// Reads the status view and hands out the three fields still at their bit positions, so callers
// should test them for nonzero and not for 1. If the read fails the outputs keep their old values.
int sncp_status(int type, int time_slot, uint16_t *active, uint16_t *switched, uint16_t *reason)
{
    DM_CHECK(active == nullptr || switched == nullptr || reason == nullptr, -1);
    uint16_t v = 0;
    int rc = lut_read(type, slot_line(time_slot), &v, 1);
    if (rc != 0)
        return rc;
    *active = v & HW_API_XC_STATUS_ACTIVE;
    *switched = v & HW_API_XC_STATUS_SWITCHED;
    *reason = v & HW_API_XC_STATUS_REASON;
    return 0;
}

// One bit of a 16-bit register of the cross-connect FPGA, and the same read back.
int xc_bit(uint16_t reg, int bit, int on) { return hw_api_set_bit16(FPGA_DEV_ID_XC, reg, bit, on); }

int read_number(const char *fixed, int *out)
{
    // The "e" in the mode closes the file in any program the process later executes.
    FILE *f = std::fopen(unit_path(fixed).c_str(), "re");
    if (f == nullptr)
        return -1;
    // If the file is missing or holds no number, out is left as it was. HW_API_XC_ReadSlotId
    // depends on that.
    int rc = std::fscanf(f, "%d", out) == 1 ? 0 : -1;
    std::fclose(f);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Line values and SNCP changes on any LUT

uint16_t hw_api_lut_toward_value(int peer, int en_dis, int multicast, int path, int sncp_abr)
{
    return toward_value(peer, en_dis, multicast, path, sncp_abr);
}

uint16_t hw_api_lut_from_value(int peer, int en_dis, int force_active, int sncp, int path)
{
    return from_value(peer, en_dis, force_active, sncp, path);
}

int hw_api_lut_check_sncp(int type, int time_slot, int peer, uint16_t force_active_mask, int *exists)
{
    return check_sncp(type, time_slot, peer, force_active_mask, exists);
}

int hw_api_lut_sncp_status(int type, int time_slot, uint16_t *active, uint16_t *switched, uint16_t *reason)
{
    return sncp_status(type, time_slot, active, switched, reason);
}

int hw_api_lut_change_bit(int type, int time_slot, uint16_t bit, bool on)
{
    return change_line_bit(type, time_slot, bit, on);
}

int hw_api_lut_read(int type, int time_slot, uint16_t *value)
{
    // Checked here because lut_read would take an unknown type for a radio table and return the
    // line of the wrong LUT.
    if (type < HW_API_XC_LUT_TYPE_LINE_TO_LVDS || type > HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM)
        return -1;
    return lut_read(type, slot_line(time_slot), value, 0);
}

// ---------------------------------------------------------------------------------------
// Locks and trace

int HW_API_XC_init_device_locks()
{
    // Threads that arrive during the first call wait until it has finished. The setup is never
    // repeated, so a failure is returned to every later caller as well.
    std::call_once(locks_once, [] {
        DeviceLocks &l = device_locks();
        pthread_mutexattr_t attr;
        // The pthread calls return 0 or an error number. ORed together they show that something
        // failed, but the result need not be a valid error number.
        int rc = pthread_mutexattr_init(&attr);
        rc |= pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        for (pthread_mutex_t &m : l.m)
            rc |= pthread_mutex_init(&m, &attr);
        // Destroying the attributes does not affect mutexes already initialised with them.
        pthread_mutexattr_destroy(&attr);
        l.created = rc;
    });
    return device_locks().created;
}

// For callers that need several register accesses in one piece. While holding a lock this way, a
// thread must not call an operation that takes the same lock: its own request would fail and it
// would return -1 without doing its work.
int HW_API_XC_DeviceLock(int id) { return lock_request(id, true); }
int HW_API_XC_DeviceUnlock(int id) { return lock_request(id, false); }

// Each call replaces all five settings. Mask 0x05 turns on the trace of this block and of the
// cross-connect FPGA and turns the other three off. The STM-1 operations have their own mask in
// HW_API_STM_set_trace.
int HW_API_XC_set_trace(unsigned mask)
{
    xc_trace = int(mask & 0x01);
    FPGA_DEV_ID_E1T1->trace = int(mask & 0x02);
    FPGA_DEV_ID_XC->trace = int(mask & 0x04);
    FPGA_DEV_ID_DB->trace = int(mask & 0x08);
    ETH_FPGA_DEV_ID_COMMON->trace = int(mask & 0x10);
    return 0;
}

// ---------------------------------------------------------------------------------------
// LUT lines

int HW_API_XC_LineLutWrite(int type, uint16_t line, uint16_t value, int activation)
{
    // Passing __func__ makes the trace show the public operation and not the shared helper.
    return line_write(xc_luts, __func__, type, line, value, activation);
}

int HW_API_XC_LineLutRead(int type, uint16_t line, uint16_t *value, int activation, int status)
{
    return line_read(xc_luts, __func__, type, line, value, activation, status);
}

int HW_API_XC_DbLineLutWrite(int type, uint16_t line, uint16_t value, int activation)
{
    return line_write(db_luts, __func__, type, line, value, activation);
}

int HW_API_XC_DbLineLutRead(int type, uint16_t line, uint16_t *value, int activation, int status)
{
    return line_read(db_luts, __func__, type, line, value, activation, status);
}

int HW_API_XC_RadioLutWrite(int type, uint16_t line, uint16_t value, int activation)
{
    // Unlike the line LUTs, a reserved radio write is skipped without a trace line.
    if (reserved(__func__, activation, false))
        return 0;
    trace("%s: %s line=%u value=0x%04x (%s)\n", __func__, lut_name(type), line, value, activation_name(activation));
    FPGA_DEVICE *e1t1 = FPGA_DEV_ID_E1T1;
    if (lock_request(HW_API_XC_RADIO_LOCK, true) != 0)
        return -1;
    // The select register chooses the table: 0 for radio to backplane, 1 for any other type. It is
    // written before the line, so that the line is looked up in the right table.
    int rc = fpgaWrite8(e1t1, 0, RADIO_SELECT, type != HW_API_XC_LUT_TYPE_RADIO_TO_LVDS);
    rc |= fpgaWrite8(e1t1, 0, RADIO_LINE, uint8_t(line));
    // The line selected loads into the value registers: what it held before this write.
    uint8_t high = 0, low = 0;
    int read = 0;
    // These reads have to stand between the line select and the value writes, since afterwards the
    // registers would show the new value.
    if (lut_tallying) {
        read |= fpgaRead8(e1t1, 0, RADIO_VALUE_HIGH, &high);
        read |= fpgaRead8(e1t1, 0, RADIO_VALUE_LOW, &low);
    }
    // The value is split over two 8-bit registers: 0x1234 goes out as 0x12 and then 0x34. The lock
    // keeps both halves on the same line.
    rc |= fpgaWrite8(e1t1, 0, RADIO_VALUE_HIGH, uint8_t(value >> 8));
    rc |= fpgaWrite8(e1t1, 0, RADIO_VALUE_LOW, uint8_t(value & 0xFF));
    rc |= lock_request(HW_API_XC_RADIO_LOCK, false);
    tally(rc | read, uint16_t(high << 8 | low) == value);
    return rc;
}

int HW_API_XC_RadioLutRead(int type, uint16_t line, uint16_t *value, int activation, int status)
{
    DM_CHECK(value == nullptr, -1);
    if (reserved(__func__, activation))
        return 0;
    FPGA_DEVICE *e1t1 = FPGA_DEV_ID_E1T1;
    uint8_t select = type != HW_API_XC_LUT_TYPE_RADIO_TO_LVDS;
    // The status flag is combined with the table number: the backplane-to-radio table is read with
    // 1 for its configuration and 129 for its status.
    if (status == 1)
        select |= RADIO_SELECT_STATUS;
    if (lock_request(HW_API_XC_RADIO_LOCK, true) != 0)
        return -1;
    uint8_t high = 0, low = 0;
    int rc = fpgaWrite8(e1t1, 0, RADIO_SELECT, select);
    rc |= fpgaWrite8(e1t1, 0, RADIO_LINE, uint8_t(line));
    rc |= fpgaRead8(e1t1, 0, RADIO_VALUE_HIGH, &high);
    rc |= fpgaRead8(e1t1, 0, RADIO_VALUE_LOW, &low);
    rc |= lock_request(HW_API_XC_RADIO_LOCK, false);
    // The caller's value changes only when every access succeeded, so it never gets one fresh half
    // and one zero half.
    if (rc == 0)
        *value = uint16_t(high << 8 | low);
    trace("%s: %s select=%u line=%u value=0x%04x rc=%d\n", __func__, lut_name(type), select, line, *value, rc);
    return rc;
}

// Starts counting from zero on the calling thread. A second call before the take drops what was
// counted so far.
void HW_API_XC_LutTallyBegin()
{
    lut_tally = {};
    lut_tallying = true;
}

// Ends the tally and returns the counts. It must run on the thread that began it; without a begin
// the counts are zero.
HW_API_XC_LutTally HW_API_XC_LutTallyTake()
{
    lut_tallying = false;
    HW_API_XC_LutTally t = lut_tally;
    lut_tally = {};
    return t;
}

// ---------------------------------------------------------------------------------------
// Mappings

int HW_API_XC_SetLineToLvds(int time_slot, int interface, int en_dis, int activation, int multicast, int path,
                            int sncp_abr)
{
    if (interface < 1)
        return -1;
    // Interface 18, for example, becomes peer 1 and goes to the daughter board's table, because 18
    // is above 16. The time slot picks the line and the peer is stored in it.
    uint16_t value = toward_value(peer_of_line(interface), en_dis, multicast, path, sncp_abr);
    return lut_write(line_type(interface, true), slot_line(time_slot), value, activation);
}

int HW_API_XC_SetLvdsToLine(int time_slot, int interface, int en_dis, int activation, int force_active, int sncp,
                            int path)
{
    if (interface < 1)
        return -1;
    uint16_t value = from_value(peer_of_line(interface), en_dis, force_active, sncp, path);
    return lut_write(line_type(interface, false), slot_line(time_slot), value, activation);
}

namespace {

// The synchronisation line is peer 16 of the line LUTs of either FPGA.
int sync_line(int time_slot, int interface, int en_dis, int activation, int on_xc, bool toward)
{
    // The number is required to match because the line lies outside the ordinary range. Given to
    // HW_API_XC_SetLineToLvds, interface 17 would mean the first daughter-board line, so here
    // on_xc names the FPGA instead.
    if (interface != HW_API_XC_LVDS_SYNC_LINE)
        return -1;
    uint16_t value = uint16_t((HW_API_XC_LVDS_SYNC_LINE - 1) | flag(en_dis, HW_API_XC_LVDS_DPRAM_TS_ENABLE));
    // Only the choice of FPGA matters to line_type: interface 1 stands for the cross-connect and
    // 17 for the daughter board.
    int type = line_type(on_xc != 0 ? 1 : LINES_PER_FPGA + 1, toward);
    return lut_write(type, slot_line(time_slot), value, activation);
}

}  // namespace

int HW_API_XC_SetLineToLvds_sync_line(int time_slot, int interface, int en_dis, int activation, int on_xc)
{
    return sync_line(time_slot, interface, en_dis, activation, on_xc, true);
}

int HW_API_XC_SetLvdsToLine_sync_line(int time_slot, int interface, int en_dis, int activation, int on_xc)
{
    return sync_line(time_slot, interface, en_dis, activation, on_xc, false);
}

// VCs are not split over two FPGAs as lines are, so the number minus one is used directly as the
// peer. The seven peer bits allow VC 1 to 128.
int HW_API_XC_SetVcToLvds(int time_slot, int vc, int en_dis, int activation, int multicast, int path, int sncp_abr)
{
    if (vc < 1)
        return -1;
    uint16_t value = toward_value(vc - 1, en_dis, multicast, path, sncp_abr);
    return lut_write(HW_API_XC_LUT_TYPE_RADIO_TO_LVDS, slot_line(time_slot), value, activation);
}

int HW_API_XC_SetLvdsToVc(int time_slot, int vc, int en_dis, int activation, int force_active, int sncp, int path)
{
    trace("HW_API_XC_SetLvdsToVc #1: time slot=%d vc=%d en=%d (%s)\n", time_slot, vc, en_dis,
          activation_name(activation));
    if (vc < 1)
        return -1;
    uint16_t value = from_value(vc - 1, en_dis, force_active, sncp, path);
    trace("HW_API_XC_SetLvdsToVc #2: force active=%d sncp=%d path=%d\n", force_active, sncp, path);
    trace("HW_API_XC_SetLvdsToVc #3: value=0x%04x\n", value);
    int rc = lut_write(HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, slot_line(time_slot), value, activation);
    trace("HW_API_XC_SetLvdsToVc #4: %s rc=%d\n", lut_name(HW_API_XC_LUT_TYPE_LVDS_TO_RADIO), rc);
    // The VC's allocation bit follows the enable state of the line. It is written even when the
    // LUT write failed, and either failure shows in the result. For a reserved trail both steps do
    // nothing and return 0.
    int da = HW_API_XC_SetLvdsToVcDynamicAllocation(value, activation, en_dis);
    trace("HW_API_XC_SetLvdsToVc #5: dynamic allocation rc=%d\n", da);
    trace("HW_API_XC_SetLvdsToVc #6: done rc=%d\n", rc | da);
    return rc | da;
}

namespace {

// One bit of a run of e1t1 registers, one bit per VC or interface from index 0, by an
// unlocked read-modify-write.
int e1t1_index_bit(uint16_t first, int index, bool on)
{
    // Eight indexes share a register. Index 10 falls in the second register (10 / 8 = 1), at bit 2
    // (10 % 8), mask 0x04. The index must not be negative.
    uint16_t reg = uint16_t(first + index / 8);
    uint8_t bit = uint8_t(1u << (index % 8));
    uint8_t v = 0;
    int rc = fpgaRead8(FPGA_DEV_ID_E1T1, 0, reg, &v);
    // Nothing is written after a failed read, as the other seven bits of the register would be
    // lost.
    if (rc != 0)
        return rc;
    uint8_t next = on ? uint8_t(v | bit) : uint8_t(v & ~bit);
    rc = fpgaWrite8(FPGA_DEV_ID_E1T1, 0, reg, next);
    // Counted like a LUT write, so a tally also covers these bits.
    tally(rc, next == v);
    return rc;
}

}  // namespace

int HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t value, int activation, int en_dis)
{
    if (reserved(__func__, activation))
        return 0;
    // The VC index is taken back out of the LUT value, which keeps it equal to the peer just
    // written. Only the exact enable constant sets the bit; any other value clears it.
    return e1t1_index_bit(RADIO_DYNAMIC_ALLOCATION, value & PEER_INDEX, en_dis == HW_API_XC_LVDS_DPRAM_TS_ENABLE);
}

int HW_API_XC_SetRadioAcmPrio(int interface, int priority)
{
    if (interface < 1)
        return -1;
    // Only priority 1 sets the interface's bit; every other value clears it.
    return e1t1_index_bit(RADIO_ACM_PRIORITY, interface - 1, priority == 1);
}

// ---------------------------------------------------------------------------------------
// SNCP

int HW_API_XC_CheckSNCPLvdsToVcCurConfig(int time_slot, int interface, uint16_t force_active_mask, int *exists)
{
    if (interface < 1)
        return -1;
    return check_sncp(HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, time_slot, interface - 1, force_active_mask, exists);
}

int HW_API_XC_CheckSNCPLvdsToLineCurConfig(int time_slot, int interface, uint16_t force_active_mask, int *exists)
{
    if (interface < 1)
        return -1;
    return check_sncp(line_type(interface, false), time_slot, peer_of_line(interface), force_active_mask, exists);
}

int HW_API_XC_GetSNCPLvdsToVcStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                    uint16_t *switch_reason)
{
    return sncp_status(HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, time_slot, active, switch_performed, switch_reason);
}

int HW_API_XC_GetSNCPLvdsToLineStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                      uint16_t *switch_reason, int interface)
{
    if (interface < 1)
        return -1;
    // The interface serves only to choose the FPGA. The line is found by the time slot, and its
    // peer is not compared.
    return sncp_status(line_type(interface, false), time_slot, active, switch_performed, switch_reason);
}

int HW_API_XC_SetSNCPLvdsToVcForceActiveSwitch(int time_slot, int interface, int force)
{
    if (interface < 1)
        return -1;
    // The interface is only checked for range here. The bit is changed on whatever line the time
    // slot holds, so the caller should first confirm the mapping with
    // HW_API_XC_CheckSNCPLvdsToVcCurConfig.
    return change_line_bit(HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, time_slot, HW_API_XC_FORCE_ACTIVE, force == 1);
}

int HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(int time_slot, int interface, int force)
{
    if (interface < 1)
        return -1;
    return change_line_bit(line_type(interface, false), time_slot, HW_API_XC_FORCE_ACTIVE, force == 1);
}

int HW_API_XC_SetSNCPVcToLvdsFreezeRDI(int time_slot, int interface, int freeze)
{
    if (interface < 1)
        return -1;
    // The freeze bit is in the toward-backplane line, unlike force-active, which is in the
    // from-backplane line. The table chosen here is therefore the opposite one.
    return change_line_bit(HW_API_XC_LUT_TYPE_RADIO_TO_LVDS, time_slot, HW_API_XC_FREEZE_RDI, freeze == 1);
}

int HW_API_XC_SetSNCPLineToLvdsFreezeRDI(int time_slot, int interface, int freeze)
{
    if (interface < 1)
        return -1;
    return change_line_bit(line_type(interface, true), time_slot, HW_API_XC_FREEZE_RDI, freeze == 1);
}

// ---------------------------------------------------------------------------------------
// PM and trail ids

int HW_API_XC_GetLvdsToVcPMData(int time_slot, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi)
{
    DM_CHECK(crc == nullptr || signal_failure == nullptr || rdi == nullptr, -1);
    FPGA_DEVICE *e1t1 = FPGA_DEV_ID_E1T1;
    uint8_t data = 0, low = 0;
    // The slot is written first, then the flags and the top three count bits come from one
    // register and the low byte from the other. With 0x43 and 0x21 the signal failure is 0, rdi is
    // 1 and crc is 0x321. During signal failure crc is given as 0.
    int rc = fpgaWrite8(e1t1, 0, RADIO_PM_SLOT, uint8_t(time_slot));
    rc |= fpgaRead8(e1t1, 0, RADIO_PM_DATA, &data);
    rc |= fpgaRead8(e1t1, 0, RADIO_PM_SLOT, &low);
    if (rc != 0)
        return -1;
    *signal_failure = (data >> 7) & 1;
    *rdi = (data >> 6) & 1;
    *crc = *signal_failure ? 0 : uint16_t((data & 0x07) << 8 | low);
    return 0;
}

int HW_API_XC_GetLvdsToLinePMData(int time_slot, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi,
                                  int interface)
{
    DM_CHECK(crc == nullptr || signal_failure == nullptr || rdi == nullptr, -1);
    const LineLut &l = luts_of(interface);
    uint16_t v = 0;
    // Here flags and count share one 16-bit word. 0x4025 gives rdi 1 and crc 37, while 0x8025
    // gives signal failure 1 and crc 0, as the count is dropped then.
    int rc = fpgaWrite16(l.dev, 0, l.pm, uint16_t(time_slot));
    rc |= fpgaRead16(l.dev, 0, l.pm, &v);
    if (rc != 0)
        return -1;
    *signal_failure = (v >> 15) & 1;
    *rdi = (v >> 14) & 1;
    *crc = *signal_failure ? 0 : uint16_t(v & 0x0FFF);
    return 0;
}

int HW_API_XC_SetTrailIdLineToLvds(int interface, const char *id, int activation)
{
    DM_CHECK(id == nullptr, -1);
    if (reserved(__func__, activation))
        return 0;
    if (interface < 1)
        return -1;
    const LineLut &l = luts_of(interface);
    int rc = 0;
    bool ended = false;
    for (int i = 0; i < TRAIL_ID_LEN; i++) {
        // Once the terminator is met no further character of id is read, and the remaining
        // positions are filled with 0. An id of 16 characters needs no terminator.
        ended = ended || id[i] == '\0';
        // The address is written again for each character. For interface 18, character 3 goes to
        // (1 << 4) + 3 = 19 on the daughter board.
        rc |= fpgaWrite16(l.dev, 0, l.trail_address, uint16_t((peer_of_line(interface) << 4) + i));
        rc |= fpgaWrite16(l.dev, 0, l.trail_char, ended ? 0 : uint16_t(id[i] & 0x7F));
    }
    return rc;
}

int HW_API_XC_GetTrailIdLvdsToLine(int interface, int time_slot, char *buffer)
{
    DM_CHECK(buffer == nullptr, -1);
    const LineLut &l = luts_of(interface);
    // Each time slot has 16 characters, so slot 5 starts at 80. The address is written once and
    // the loop relies on each read giving the next character.
    int rc = fpgaWrite16(l.dev, 0, l.trail_read, uint16_t(time_slot * TRAIL_ID_LEN));
    for (int i = 0; i < TRAIL_ID_LEN; i++) {
        uint16_t v = 0;
        rc |= fpgaRead16(l.dev, 0, l.trail_read, &v);
        buffer[i] = char(v & 0x7F);
    }
    // The terminator is the 17th byte, so the buffer must have room for 17 characters.
    buffer[TRAIL_ID_LEN] = '\0';
    return rc;
}

int HW_API_XC_get_pm_reg(uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, xc_luts.pm, &v);
    // Keeps the low 12 bits, the count, and drops the flags above them. The line must have been
    // chosen with HW_API_XC_set_pm_line before.
    if (rc == 0)
        *value = v % 4096;
    return rc;
}

int HW_API_XC_set_pm_line(int line) { return fpgaWrite16(FPGA_DEV_ID_XC, 0, xc_luts.pm, uint16_t(line + 128)); }

// ---------------------------------------------------------------------------------------
// Board identity

int HW_API_XC_ReadSlotId(int *slot)
{
    DM_CHECK(slot == nullptr, -1);
    static const struct {
        int code, slot;
    } codes[] = {{24, 1}, {26, 2}, {20, 3}, {22, 4}, {12, 5}, {14, 6}, {31, 0}};
    // Without the file the caller's value is translated: callers start from an unknown code.
    read_number(SLOT_FILE, slot);
    // Raw code 20, for example, becomes slot 3. Code 31 gives slot 0 with result 0, while an
    // unknown code gives slot 0 with -1, so only the result tells the two apart.
    for (const auto &c : codes)
        if (c.code == *slot) {
            *slot = c.slot;
            return 0;
        }
    *slot = 0;
    return -1;
}

// Gives the number as the file holds it, without translation. An unreadable file yields code 0,
// and the result is 0 either way.
int HW_API_XC_ReadSlotIdRawData(int *code)
{
    DM_CHECK(code == nullptr, -1);
    if (read_number(SLOT_FILE, code) != 0)
        *code = 0;
    return 0;
}

int HW_API_XC_ReadBoardId(int *id)
{
    DM_CHECK(id == nullptr, -1);
    if (read_number(BOARD_FILE, id) != 0)
        *id = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Shelf and configuration registers

int HW_API_XC_ReadSlotIdFromFpga(uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead16(FPGA_DEV_ID_XC, 0, XC_SLOT_ID, value);
}

int HW_API_XC_ReadIDUNotExistInBP(uint8_t *absent) { return hw_api_get_bit16(FPGA_DEV_ID_XC, XC_BACKPLANE, 0, absent); }

int HW_API_XC_ReadSlotPopulation(int out[6], int own_slot)
{
    DM_CHECK(out == nullptr, -1);
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_BACKPLANE, &v);
    if (rc != 0)
        return rc;
    // A clear bit means the slot is occupied. A register value of 0x3C therefore gives 1 for slots
    // 1 and 2 and 0 for the other four.
    for (int i = 0; i < 6; i++)
        out[i] = (v >> i & 1) == 0;
    // The unit in slot 2 reads its own presence in the slot-1 bit.
    if (own_slot == 2 && out[1] == 0)
        std::swap(out[0], out[1]);
    return 0;
}

int HW_API_XC_Read_BP_LOF(int out[6], int from_main, int mains_protected, int own_slot)
{
    DM_CHECK(out == nullptr, -1);
    if (own_slot < 1 || own_slot > 6)
        return -1;
    // Slots that get no bit pair below report 0, and so do all slots when the register read fails.
    // With own_slot out of range the array is not touched.
    for (int i = 0; i < 6; i++)
        out[i] = 0;
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_BP_LOF, &v);
    if (rc != 0)
        return rc;
    // Each pair of bits is one source, and either bit counts as a loss. With v = 0x0C, pair(1) is
    // 1 and pair(0) is 0.
    auto pair = [v](int n) { return (v >> (2 * n) & 3) != 0 ? 1 : 0; };
    // Which slot a pair belongs to depends on where the unit sits. Seen from a main unit, pairs 1
    // to 4 are slots 3 to 6, and pair 0 is slot 2 unless the mains are protected. Seen from
    // another unit, pairs 0 and 1 are slots 1 and 2.
    if (from_main) {
        if (!mains_protected)
            out[1] = pair(0);
        for (int s = 2; s < 6; s++)
            out[s] = pair(s - 1);
    } else {
        out[0] = pair(0);
        out[1] = pair(1);
    }
    // Written last on purpose: the unit's own slot comes from pair 5 and replaces whatever the
    // mapping above put there.
    out[own_slot - 1] = pair(5);
    return 0;
}

int HW_API_XC_Read_Prot_Admin_And_Mode(uint16_t *admin, uint16_t *mode)
{
    DM_CHECK(admin == nullptr || mode == nullptr, -1);
    // The single | makes both reads run even if one fails, so one output may be fresh when the
    // result is nonzero.
    return fpgaRead16(FPGA_DEV_ID_XC, 0, XC_PROT_ADMIN, admin) | fpgaRead16(FPGA_DEV_ID_XC, 0, XC_PROT_MODE, mode);
}

int HW_API_XC_get_active_main(int *slot)
{
    DM_CHECK(slot == nullptr, -1);
    uint16_t v = 0;
    // Bit 5 of the mode register set means slot 2. A failed read reports slot 1, so the result
    // must be checked before slot is relied on.
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_PROT_MODE, &v);
    *slot = rc == 0 && (v & 0x20) ? 2 : 1;
    return rc;
}

int HW_API_XC_SetConfigReg(int protection, int xc_enabled, int e1_type, int lvds_reset_timeout)
{
    // The cross-connect and E1 bits are inverted: they are set when the argument is 0. Protection
    // 1, xc_enabled 1, e1_type 0 and timeout 5 give 0x55, written first as 0x55 and then as 0x5D
    // with the strobe. The timeout has four bits, so only 0 to 15 survive the 0xFF mask.
    unsigned v = (unsigned(lvds_reset_timeout) << 4) + (protection == 1 ? 4 : 0) + (xc_enabled == 0 ? 2 : 0) +
                 (e1_type == 0 ? 1 : 0);
    // The strobe (bit 3) latches the new configuration: written clear, then set.
    int rc = fpgaWriteField16(FPGA_DEV_ID_XC, 0, XC_CONFIG, 0xFF, uint16_t(v & 0xFF));
    rc |= fpgaWriteField16(FPGA_DEV_ID_XC, 0, XC_CONFIG, 0xFF, uint16_t((v | 0x08) & 0xFF));
    return rc;
}

int HW_API_XC_SetConfigRegProtectionBit(int value) { return xc_bit(XC_CONFIG, 2, value == 1); }
// Bit 15 is outside the 0xFF field of HW_API_XC_SetConfigReg, so the selector is set separately
// from the rest of the configuration.
int HW_API_XC_SetProtectionIFSelector(int value) { return xc_bit(XC_CONFIG, 15, value == 1); }

int HW_API_XC_get_protection_config(uint8_t *interface, uint8_t *admin, uint8_t *mode)
{
    DM_CHECK(interface == nullptr || admin == nullptr || mode == nullptr, -1);
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_CONFIG, &v);
    if (rc != 0)
        return rc;
    *interface = (v & 0x8000) == 0;
    *admin = (v >> 2) & 1;
    *mode = (v >> 1) & 1;
    return 0;
}

// Undoes the inversions of HW_API_XC_SetConfigReg: a register value of 0x55 gives a = 1, b = 1 and
// c = 0. HW_API_XC_get_protection_config returns bit 1 as it stands, so its mode is the opposite
// of b.
int HW_API_XC_get_config_bits(uint8_t *a, uint8_t *b, uint8_t *c)
{
    DM_CHECK(a == nullptr || b == nullptr || c == nullptr, -1);
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_CONFIG, &v);
    if (rc != 0)
        return rc;
    *a = (v >> 2) & 1;
    *b = (v & 0x02) == 0;
    *c = (v & 0x01) == 0;
    return 0;
}

int HW_API_XC_get_protection_if_selector(uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaReadField16(FPGA_DEV_ID_XC, 0, XC_CONFIG, 0x8000, value);
}

int HW_API_XC_set_sync_ethernet_regenerator_admin(int value)
{
    return hw_api_set_field16(FPGA_DEV_ID_XC, XC_SYNCE, 0x0001, unsigned(value));
}

int HW_API_XC_get_sync_ethernet_regenerator_admin(uint8_t *value)
{
    return hw_api_get_bit16(FPGA_DEV_ID_XC, XC_SYNCE, 0, value);
}

int HW_API_XC_GetLvdsB1ErrorCounter(uint16_t *value, int counter)
{
    DM_CHECK(value == nullptr, -1);
    if (counter < 1 || counter > 13)
        return -1;
    int rc = fpgaWrite16(FPGA_DEV_ID_XC, 0, XC_B1_SELECT, uint16_t(counter));
    // After a failed select the value register could still belong to the counter chosen earlier,
    // so it is not read.
    if (rc != 0)
        return rc;
    return fpgaRead16(FPGA_DEV_ID_XC, 0, XC_B1_VALUE, value);
}

int HW_API_XC_set_user_channel_type(int type)
{
    static const uint8_t fields[] = {0x00, 0x30, 0x0C, 0x18, 0x0D, 0x0E};
    // Checked before the table is indexed. The field is confined to bits 0 to 5, since bits 6, 11
    // and 13 of the same register are set by the functions below.
    if (type < 0 || type > 5)
        return -1;
    return fpgaWriteField16(FPGA_DEV_ID_XC, 0, XC_CHANNELS, 0x003F, fields[type]);
}

// The bit is inverted: value 0 sets it and any other value clears it.
int HW_API_XC_set_xpi_mute_signal(int value) { return xc_bit(XC_CHANNELS, 6, value == 0); }

int HW_API_XC_get_xpi_mute_signal(uint16_t *value)
{
    return hw_api_get_field16(FPGA_DEV_ID_XC, XC_CHANNELS, 0x0040, value);
}

int HW_API_XC_set_ethernet_clock_source(int value) { return xc_bit(XC_CHANNELS, 11, value == 1); }
// Only the lowest bit of value counts, so 3 sets the bit and 2 clears it, whereas the clock source
// above accepts just 1 as on.
int HW_API_XC_set_ruin_capsule_when_los(int value) { return xc_bit(XC_CHANNELS, 13, value & 1); }

int HW_API_XC_set_multiplication_factor(uint16_t factor)
{
    return fpgaWrite16(FPGA_DEV_ID_XC, 0, XC_MULTIPLICATION, factor);
}

int HW_API_XC_get_fpga_version(uint16_t *version)
{
    DM_CHECK(version == nullptr, -1);
    return fpgaRead16(FPGA_DEV_ID_XC, 0, XC_VERSION, version);
}

// ---------------------------------------------------------------------------------------
// AIS detection: the cross-connect's line ports, and the daughter board's

namespace {

int ais_criterion(FPGA_DEVICE *dev, int value)
{
    return fpgaModifyReg16(dev, AIS_CRITERION, AIS_CRITERION_BIT, value != 0 ? AIS_CRITERION_BIT : 0);
}

// ORs the 16 ports of one FPGA into the caller's words at the given shift, so the caller must
// clear both words beforehand. Both registers are tried independently, and a failed read adds
// nothing to its word.
int ais_data(FPGA_DEVICE *dev, uint32_t *status, uint32_t *latch, int shift)
{
    uint16_t s = 0, l = 0;
    int rc = fpgaRead16(dev, 0, AIS_STATUS, &s);
    if (rc == 0)
        *status |= uint32_t(s) << shift;
    int rc2 = fpgaRead16(dev, 0, AIS_LATCH, &l);
    if (rc2 == 0)
        *latch |= uint32_t(l) << shift;
    return either(rc, rc2);
}

}  // namespace

int HW_API_XC_set_ais_detection_criterion(int value, int with_db)
{
    int rc = ais_criterion(FPGA_DEV_ID_XC, value);
    // The daughter board is written even when the cross-connect failed, so a nonzero result may
    // mean that only one of the two was changed.
    if (with_db)
        rc |= ais_criterion(FPGA_DEV_ID_DB, value);
    return rc;
}

int HW_API_XC_set_ais_detection_admin(uint16_t value, int with_db)
{
    int rc = fpgaWrite16(FPGA_DEV_ID_XC, 0, AIS_ADMIN, value);
    if (with_db)
        rc |= fpgaWrite16(FPGA_DEV_ID_DB, 0, AIS_ADMIN, value);
    return rc;
}

int HW_API_XC_get_ais_data(uint32_t *status, uint32_t *latch, int with_db)
{
    DM_CHECK(status == nullptr || latch == nullptr, -1);
    int rc = ais_data(FPGA_DEV_ID_XC, status, latch, 0);
    // The cross-connect's ports take the low 16 bits and the daughter board's the high 16. A
    // daughter-board status of 0x0003 appears as 0x00030000.
    if (with_db)
        rc |= ais_data(FPGA_DEV_ID_DB, status, latch, 16);
    return rc;
}

int HW_API_DAUGHTER_BOARD_set_ais_detection_criterion(int value) { return ais_criterion(FPGA_DEV_ID_DB, value); }

int HW_API_DAUGHTER_BOARD_set_ais_detection_admin(uint16_t value)
{
    return fpgaWrite16(FPGA_DEV_ID_DB, 0, AIS_ADMIN, value);
}

int HW_API_DAUGHTER_BOARD_get_ais_data(uint32_t *status, uint32_t *latch)
{
    DM_CHECK(status == nullptr || latch == nullptr, -1);
    // With shift 0 the daughter board's ports are in the low half here, not in the high half where
    // HW_API_XC_get_ais_data puts them.
    return ais_data(FPGA_DEV_ID_DB, status, latch, 0);
}
