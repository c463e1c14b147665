// The traffic manager's page registers, tables and counter requests.
#include "hw/hw_api_enhanced_tm.h"

#include "hw/hw_api.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sys/mman.h>
#include <vector>

namespace {

FPGA_DEVICE *const pages = FPGA_DEV_ID_TM_P;
FPGA_DEVICE *const luts = FPGA_DEV_ID_TM_LUT;

constexpr FPGA_UNIT_ID PAGE0 = 0, PAGE1 = 1, PAGE2 = 2, PAGE3 = 3;

int ok(int rc) { return rc == 0 ? 0 : -1; }
// This test and the next differ for a value that is neither constant: enable() takes it as off,
// not_disable() as on. Swapping one for the other changes what such a value does.
bool enable(int admin) { return admin == TM_ADMIN_ENABLE; }
bool not_disable(int admin) { return admin != TM_ADMIN_DISABLE; }

// The mask must have a bit set, as __builtin_ctz(0) is undefined. Mask 0x70 gives a shift of 4.
int shift_of(unsigned mask) { return __builtin_ctz(mask); }

// A field of an 8-bit page register through the driver's masked write; value unshifted.
int field(FPGA_UNIT_ID page, uint16_t reg, uint8_t mask, unsigned value)
{
    // Value 5 under mask 0x70 becomes 0x50. Bits that do not fit are cut off without an error, so
    // an oversized value cannot spill into the neighbouring fields; setters that want it refused
    // have to check it themselves.
    return fpgaWriteField8(pages, page, reg, mask, uint8_t((value << shift_of(mask)) & mask));
}

// b must be 0 to 7: a higher one leaves an empty mask after the cast, which shift_of cannot take.
int bit(FPGA_UNIT_ID page, uint16_t reg, int b, bool on) { return field(page, reg, uint8_t(1u << b), on ? 1 : 0); }

int get_bit(FPGA_UNIT_ID page, uint16_t reg, int b, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    uint8_t v = 0;
    int rc = fpgaReadField8(pages, page, reg, uint8_t(1u << b), &v);
    if (rc == 0)
        *value = v != 0 ? 1 : 0;
    return rc;
}

int read8(FPGA_UNIT_ID page, uint16_t reg, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead8(pages, page, reg, value);
}

// A multi-byte counter of consecutive registers, most significant first.
template <typename T>
int read_counter(FPGA_UNIT_ID page, uint16_t first, T *value)
{
    DM_CHECK(value == nullptr, -1);
    // The type of the caller's variable decides how many registers are read: four for uint32_t,
    // eight for uint64_t. Bytes 00 00 01 02 give 258. *value is written only once the whole read
    // has succeeded.
    uint8_t b[sizeof(T)];
    if (fpgaReadBytes(pages, page, first, int(sizeof b), b) != 0)
        return -1;
    T v = 0;
    for (uint8_t x : b)
        v = T(v << 8 | x);
    *value = v;
    return 0;
}

int read16(FPGA_UNIT_ID page, uint16_t reg, uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return ok(fpgaRead16(pages, page, reg, value));
}

// Two registers hold a 4-bit entry each: even indexes in the low nibble, odd in the high.
int nibble_field(uint16_t first, int i, uint8_t nibble_mask, unsigned value)
{
    // Index 5 with nibble mask 0x0E and value 3 gives register first + 2, mask 0xE0 and byte 0x60.
    // The masked write leaves the nibble of index 4 alone.
    uint8_t mask = uint8_t(nibble_mask << (4 * (i % 2)));
    return field(PAGE0, uint16_t(first + i / 2), mask, value);
}

// ---------------------------------------------------------------------------------------
// Tables: entries of up to 9 bytes, seen as big-endian 32-bit words (word w is bytes 4w
// to 4w + 3, bit 31 the most significant of byte 4w).

struct Table {
    uint8_t number;
    uint8_t size;  // bytes of an entry
};

// Each pair is the table's number for the driver and its entry size in bytes. A size may not
// exceed ENTRY_MAX, which sizes the buffers that hold an entry.
constexpr Table MAC_LOW = {0, 7}, MAC_HIGH = {1, 7}, DSCP = {2, 1}, VLAN_TO_SERVICE = {3, 2}, SERVICE_QOS = {4, 1},
                SERVICE_POLICER = {5, 2}, POLICER_CFG = {6, 9}, POLICER_BUCKETS = {7, 5}, SHAPER_CFG = {8, 3},
                SHAPER_CBS = {9, 5};
constexpr int ENTRY_MAX = 9;
constexpr int MAC_ENTRIES = 8;

// Both arrays start at zero, and put marks in mask the bits it fills in. Several fields can so be
// gathered into one write, and a setter needs no read of the entry first.
struct Entry {
    uint8_t data[ENTRY_MAX] = {};
    uint8_t mask[ENTRY_MAX] = {};
};

// The low bits of value into bits hi..lo of word w.
void put(Entry &e, int w, int hi, int lo, uint32_t value)
{
    // Bit 0 is at the end of the word, so k / 8 steps back from byte 4w + 3: bit 27 of word 0 is
    // bit 3 of byte 0. Of word 2 only bits 31 to 24 exist (byte 8); lower ones would fall outside
    // the arrays. Data bits are set but not cleared, so a field is put once per Entry.
    for (int k = lo; k <= hi; k++) {
        int byte = 4 * w + 3 - k / 8;
        uint8_t b = uint8_t(1u << (k % 8));
        e.mask[byte] |= b;
        if ((value >> (k - lo)) & 1)
            e.data[byte] |= b;
    }
}

uint32_t get(const uint8_t *d, int w, int hi, int lo)
{
    uint32_t v = 0;
    for (int k = hi; k >= lo; k--)
        v = v << 1 | ((d[4 * w + 3 - k / 8] >> (k % 8)) & 1);
    return v;
}

int table_write(Table t, int index, const Entry &e)
{
    // The index is narrowed to 16 bits below; without the check 0x10000 would reach entry 0. The
    // number of entries a table has is not checked here.
    DM_CHECK(index < 0 || index > 0xFFFF, -1);
    return fpgaTableWrite(luts, t.number, uint16_t(index), e.data, t.size, e.mask, t.size, t.size);
}

// One field of one entry: word w bits hi..lo.
int table_field(Table t, int index, int w, int hi, int lo, uint32_t value)
{
    Entry e;
    put(e, w, hi, lo, value);
    return table_write(t, index, e);
}

// A field of an entry shorter than a word, numbered from the entry's last bit.
int small_field(Table t, int index, int hi, int lo, uint32_t value)
{
    // Moves the entry's bits to the top of word 0. A 2-byte entry shifts by 16, so bits 10..3
    // become 26..19, which lie in bytes 0 and 1. This holds for entries of up to 4 bytes.
    int shift = 32 - 8 * t.size;
    return table_field(t, index, 0, hi + shift, lo + shift, value);
}

int table_read(Table t, int index, uint8_t *buf, uint8_t len)
{
    DM_CHECK(buf == nullptr || index < 0 || index > 0xFFFF, -1);
    return fpgaTableRead(luts, t.number, uint16_t(index), buf, len, len, len);
}

// The sixteen MAC entries are split over two tables: i = 11 is entry 3 of MAC_HIGH. Only the table
// is chosen here; the caller reduces the index with % MAC_ENTRIES.
Table mac_table(int i) { return i < MAC_ENTRIES ? MAC_LOW : MAC_HIGH; }

int mac_field(int i, int w, int hi, int lo, uint32_t value)
{
    DM_CHECK(i < 0 || i >= 2 * MAC_ENTRIES, -1);
    return table_field(mac_table(i), i % MAC_ENTRIES, w, hi, lo, value);
}

// 17-bit buckets: the low 9 bits of word 0 above byte 4.
uint32_t split_bucket(const uint8_t *d) { return get(d, 0, 8, 0) << 8 | d[4]; }

// ---------------------------------------------------------------------------------------
// Counter requests: a record of elements that the page device's driver runs in order as
// one request, whose code is the record's length (big-endian fields).

constexpr uint8_t REQ_WRITE = 2, REQ_POLL = 4, REQ_READ = 5, REQ_WIDTH8 = 1;
constexpr FPGA_UNIT_ID COUNTER_UNIT = 2;
constexpr uint32_t POLL_BUSY = 0x80, POLL_TIMEOUT_US = 500000;
constexpr int COUNTER_RECORD = 27, PORT_BLOCK = 38;
constexpr uint16_t PORT_COUNTERS_FIRST = 58;
const uint16_t port_counters[] = {58, 66, 70, 74, 78, 82, 86, 90, 94, 98};

struct CounterRequest {
    std::vector<uint8_t> rec;

    // The pointer holds only until the next grow, because resizing may move the record. Each
    // method therefore fills its element completely before another is added, and n has to match
    // the bytes that method writes.
    uint8_t *grow(size_t n)
    {
        rec.resize(rec.size() + n);
        return rec.data() + rec.size() - n;
    }
    void write(uint16_t reg, uint32_t value)
    {
        uint8_t *e = grow(8);
        e[0] = REQ_WRITE, e[1] = REQ_WIDTH8;
        be_put16(e + 2, reg);
        be_put32(e + 4, value);
    }
    void poll(uint16_t reg)
    {
        // The element carries the mask 0x80, the awaited value 0 and the time limit: the wait is
        // for bit 7 of the register to read 0, for at most 500000 microseconds.
        uint8_t *e = grow(16);
        e[0] = REQ_POLL, e[1] = REQ_WIDTH8;
        be_put16(e + 2, reg);
        be_put32(e + 4, POLL_BUSY);
        be_put32(e + 8, 0);
        be_put32(e + 12, POLL_TIMEOUT_US);
    }
    void read(uint16_t start, uint16_t size, uint16_t len, uint32_t address)
    {
        uint8_t *e = grow(12);
        e[0] = REQ_READ, e[1] = REQ_WIDTH8;
        be_put16(e + 2, start);
        be_put16(e + 4, size);
        be_put16(e + 6, len);
        be_put32(e + 8, address);
    }
    // The driver gets the address of the record itself, so the request must stay alive and
    // unchanged during the call. A write, a poll and a read together have the code 8 + 16 + 12 =
    // 36.
    int send() { return ok(fpgaIoctl(pages, COUNTER_UNIT, uintptr_t(rec.data()), uint32_t(rec.size()))); }
};

// The driver takes the board's 32-bit buffer addresses. A caller's buffer that a 32-bit
// address cannot reach (on a 64-bit host) is served through a bounce buffer mapped low.
class DriverBuffer {
public:
    DriverBuffer(uint8_t *caller, size_t len) : caller_(caller), len_(len)
    {
        // A buffer that ends low enough is handed to the driver directly. low_ == caller_ is
        // afterwards the sign that there is nothing to copy back or unmap.
        if (uintptr_t(caller) + len <= UINT32_MAX) {
            low_ = caller;
            return;
        }
#ifdef MAP_32BIT
        // A failed mapping leaves low_ null, which ok() reports, so ok() has to be asked before
        // address() is used. Where MAP_32BIT is not defined, a buffer beyond the 32-bit range ends
        // the same way.
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p != MAP_FAILED)
            low_ = static_cast<uint8_t *>(p);
#endif
    }
    ~DriverBuffer()
    {
        if (low_ != nullptr && low_ != caller_)
            munmap(low_, len_);
    }
    // A copy would unmap the same bounce buffer a second time.
    DriverBuffer(const DriverBuffer &) = delete;
    DriverBuffer &operator=(const DriverBuffer &) = delete;

    bool ok() const { return low_ != nullptr; }
    uint32_t address() const { return uint32_t(uintptr_t(low_)); }
    // The driver filled the buffer: the caller gets it.
    void deliver()
    {
        // All len_ bytes are copied, so this belongs after a successful request only: until the
        // driver fills it, the new mapping holds zeros that would overwrite the caller's data.
        if (low_ != caller_)
            std::memcpy(caller_, low_, len_);
    }

private:
    uint8_t *caller_;
    size_t len_;
    uint8_t *low_ = nullptr;
};

// A request whose last element reads len bytes into buffer.
int send_read(CounterRequest &r, uint16_t start, uint16_t size, uint16_t len, uint8_t *buffer)
{
    // The buffer comes first because the read element carries its address, and it has to outlive
    // send() and deliver(). When the request fails, a bounced caller's buffer is left as it was.
    DriverBuffer b(buffer, len);
    if (!b.ok()) {
        log_err("%s: no buffer the driver can reach, errno=%d\n", __func__, errno);
        return -1;
    }
    r.read(start, size, len, b.address());
    if (r.send() != 0)
        return -1;
    b.deliver();
    return 0;
}

// Writes the selector to the memory's select register, waits until the poll register's busy
// bit clears, then copies count records of 27 bytes from the first one on.
int read_counter_records(uint16_t select, uint16_t poll, uint16_t offset, int selector, int count, uint8_t *buffer)
{
    // Start and length are 16-bit fields, and their sum has to stay within 16 bits too. With
    // offset 4 that allows 2427 records, as 27 * 2427 + 4 = 65533; with offset 31 it allows 2426.
    DM_CHECK(buffer == nullptr || selector < 0 || selector > 1 || count <= 0 || COUNTER_RECORD * count + offset > 0xFFFF,
             -1);
    // The elements run in the order they are added. The poll has to stand between select and read,
    // or the records could be copied while the memory is still busy with the selection.
    CounterRequest r;
    r.write(select, uint32_t(selector));
    r.poll(poll);
    return send_read(r, offset, COUNTER_RECORD, uint16_t(COUNTER_RECORD * count), buffer);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Page 0: resets, modes, parser

int HW_API_ENHANCED_TM_hw_sm_set_state(int on) { return bit(PAGE0, 0, 0, on != 0); }
int HW_API_ENHANCED_TM_set_hw_reset_bit(int on) { return bit(PAGE0, 0, 1, on != 0); }

int HW_API_ENHANCED_TM_hw_reset()
{
    // Bit 1 goes to 0 and then to 1. When the clearing write fails, the second one is not
    // attempted.
    if (bit(PAGE0, 0, 1, false) != 0)
        return -1;
    return bit(PAGE0, 0, 1, true);
}

int HW_API_ENHANCED_TM_full_reset()
{
    // Bit 0 stays at 0 until bit 1 is back at 1, so it is released last. All four writes are tried
    // even after a failure, so that one error does not leave the other bit at 0.
    int failed = bit(PAGE0, 0, 1, false);
    failed |= bit(PAGE0, 0, 0, false);
    failed |= bit(PAGE0, 0, 1, true);
    failed |= bit(PAGE0, 0, 0, true);
    return ok(failed);
}

int HW_API_ENHANCED_TM_enhanced_mode_get(uint8_t *value) { return read8(PAGE0, 1, value); }
int HW_API_ENHANCED_TM_set_switch_port_admin(int admin) { return bit(PAGE0, 1, 0, not_disable(admin)); }
int HW_API_ENHANCED_TM_set_atl2radio(int admin) { return field(PAGE0, 1, 0x0C, enable(admin) ? 3 : 0); }

int HW_API_ENHANCED_TM_release_sm_reset()
{
    // Bit 4 of register 1 is set only after bit 0 of register 0 has been written; a failure there
    // leaves register 1 untouched.
    if (bit(PAGE0, 0, 0, true) != 0)
        return -1;
    return bit(PAGE0, 1, 4, true);
}

int HW_API_ENHANCED_TM_enable_traffic()
{
    // The two radio bits go first: if they cannot be set, the switch port bit is left as it was.
    if (HW_API_ENHANCED_TM_set_atl2radio(TM_ADMIN_ENABLE) != 0)
        return -1;
    return bit(PAGE0, 1, 0, true);
}

int HW_API_ENHANCED_TM_set_ptp_opt_transport_admin(int admin) { return bit(PAGE0, 1, 5, not_disable(admin)); }
int HW_API_ENHANCED_TM_set_enhanced_mode(int admin) { return bit(PAGE0, 1, 5, enable(admin)); }
int HW_API_ENHANCED_TM_set_cos_bit_admin(int v) { return bit(PAGE0, 1, 6, (v & 1) != 0); }
int HW_API_ENHANCED_TM_set_wayside_bit_admin(int v) { return bit(PAGE0, 1, 7, (v & 1) != 0); }
int HW_API_ENHANCED_TM_parser_stag_set(uint16_t ethertype) { return fpgaWrite16(pages, PAGE0, 4, ethertype); }
int HW_API_ENHANCED_TM_parser_pbb_te_set(uint16_t ethertype) { return fpgaWrite16(pages, PAGE0, 9, ethertype); }
int HW_API_ENHANCED_TM_pll_set() { return fpgaWrite8(pages, PAGE0, 11, 0x88); }

// ---------------------------------------------------------------------------------------
// Page 0: hierarchy 1

namespace {

constexpr int UDP_ENTRIES = 12, PDU_ENTRIES = 66;

int udp_field(int i, uint8_t mask, unsigned value)
{
    // A UDP entry takes five registers: two port numbers of two registers each from 13 + 5i, then
    // this one with CoS, color and validity. Entry 2 so has registers 23 to 27, and the last entry
    // ends at 72.
    DM_CHECK(i < 0 || i >= UDP_ENTRIES, -1);
    return field(PAGE0, uint16_t(17 + 5 * i), mask, value);
}

int pdu_field(int i, uint8_t mask, unsigned value)
{
    // The 66 entries fill registers 77 to 142. The bound keeps a wrong index out of register 143
    // and those after it, which have setters of their own.
    DM_CHECK(i < 0 || i >= PDU_ENTRIES, -1);
    return field(PAGE0, uint16_t(77 + i), mask, value);
}

}  // namespace

int HW_API_ENHANCED_TM_set_udp_port_table_entry(int i, uint16_t port, int kind)
{
    DM_CHECK(i < 0 || i >= UDP_ENTRIES, -1);
    // Kind 2 selects the entry's first port number, and any other kind the second, without an
    // error for unknown kinds.
    return fpgaWrite16(pages, PAGE0, uint16_t((kind == 2 ? 13 : 15) + 5 * i), port);
}

int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_cos_set(int i, int cos) { return udp_field(i, 0x07, cos); }
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_color_set(int i, int color)
{
    return udp_field(i, 0x08, color & 1);
}
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_validity_set(int i, int validity)
{
    return udp_field(i, 0x30, validity);
}
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_cos_set(int i, int cos) { return pdu_field(i, 0x07, cos); }
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_color_set(int i, int color)
{
    return pdu_field(i, 0x08, color & 1);
}
int HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_validity_set(int i, int validity)
{
    return pdu_field(i, 0x10, validity & 1);
}

// ---------------------------------------------------------------------------------------
// Page 0: registers 143..146, prioritisation

int HW_API_ENHANCED_TM_reg143_set(uint8_t value) { return fpgaWrite8(pages, PAGE0, 143, value); }
int HW_API_ENHANCED_TM_reg144_set(uint8_t value) { return fpgaWrite8(pages, PAGE0, 144, value); }
int HW_API_ENHANCED_TM_reg145_set(uint8_t value) { return fpgaWrite8(pages, PAGE0, 145, value); }
int HW_API_ENHANCED_TM_reg146_set(uint8_t value) { return fpgaWrite8(pages, PAGE0, 146, value); }

int HW_API_ENHANCED_TM_reg146_set_admin(int admin, int type)
{
    DM_CHECK(type < 0 || type > 2, -1);
    return bit(PAGE0, 146, type, not_disable(admin));
}

int HW_API_ENHANCED_TM_reg146_set_admin_type0(int admin) { return HW_API_ENHANCED_TM_reg146_set_admin(admin, 0); }
int HW_API_ENHANCED_TM_reg146_set_admin_type1(int admin) { return HW_API_ENHANCED_TM_reg146_set_admin(admin, 1); }
int HW_API_ENHANCED_TM_reg146_set_admin_type2(int admin) { return HW_API_ENHANCED_TM_reg146_set_admin(admin, 2); }

int HW_API_ENHANCED_TM_reg_prioritization_set_admin(int admin, int type)
{
    if (type < 0 || type > 2) {
        std::printf("HW_API_ENHANCED_TM_reg_prioritization_set_admin: DEFAULT: type=%d\n", type);
        return -1;
    }
    // Register 148 is shared: bits 0 to 2 are these three switches, bit 3 is the default color and
    // bits 6 to 4 are the default CoS. Masked writes let each be set without the others.
    return bit(PAGE0, 148, type, not_disable(admin));
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_pbits_admin_set(int admin)
{
    return HW_API_ENHANCED_TM_reg_prioritization_set_admin(admin, 0);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_admin_set(int admin)
{
    return HW_API_ENHANCED_TM_reg_prioritization_set_admin(admin, 1);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_admin_set(int admin)
{
    return HW_API_ENHANCED_TM_reg_prioritization_set_admin(admin, 2);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_color_set(int color)
{
    return field(PAGE0, 148, 0x08, color & 1);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_cos_set(int cos)
{
    return field(PAGE0, 148, 0x70, cos);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_color_set(int pbits, int color)
{
    DM_CHECK(pbits < 0 || pbits > 15, -1);
    // The sixteen values take registers 149 to 156. Within a nibble the color is bit 0 and the CoS
    // the three bits above it, so the two setters can be called in either order.
    return nibble_field(149, pbits, 0x01, color & 1);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_cos_set(int pbits, int cos)
{
    DM_CHECK(pbits < 0 || pbits > 15, -1);
    return nibble_field(149, pbits, 0x0E, cos);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_color_set(int exp, int color)
{
    DM_CHECK(exp < 0 || exp > 7, -1);
    return nibble_field(165, exp, 0x01, color & 1);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_cos_set(int exp, int cos)
{
    DM_CHECK(exp < 0 || exp > 7, -1);
    return nibble_field(165, exp, 0x0E, cos);
}

int HW_API_ENHANCED_TM_classifier_cos_to_queue_table_queue_set(int cos, int queue)
{
    DM_CHECK(cos < 0 || cos > 7, -1);
    return nibble_field(169, cos, 0x07, queue);
}

// ---------------------------------------------------------------------------------------
// Page 0: queues, policer, modifier, in-band management VLAN, shaper, scheduler

namespace {

constexpr int QUEUES = 8;

bool bad_queue(int q) { return q < 0 || q >= QUEUES; }

}  // namespace

int HW_API_ENHANCED_TM_queues_queue_enable_set(int queue, int admin)
{
    DM_CHECK(bad_queue(queue), -1);
    return bit(PAGE0, 178, queue, admin != TM_ADMIN_ENABLE);
}

int HW_API_ENHANCED_TM_queues_disable_all() { return fpgaWrite8(pages, PAGE0, 178, 0); }
// The bit is inverted: TM_ADMIN_ENABLE writes 0 and every other value writes 1. The shaper's bit
// in register 209 works the same way.
int HW_API_ENHANCED_TM_policer_admin_set(int admin) { return bit(PAGE0, 179, 0, !enable(admin)); }
int HW_API_ENHANCED_TM_policer_set_bit1() { return bit(PAGE0, 179, 1, true); }
int HW_API_ENHANCED_TM_modifier_admin_set(int admin) { return bit(PAGE0, 179, 6, enable(admin)); }

namespace {

constexpr int REMARK_ROWS = 16;

// Both copies of a remarking row's field.
int remark_field(int row, uint8_t nibble_mask, unsigned value)
{
    DM_CHECK(row < 0 || row >= REMARK_ROWS, -1);
    // The rows are stored twice, in registers 193 to 200 and 201 to 208, and both copies have to
    // agree. The bitwise | makes both writes run even if one fails, where || could skip the
    // second.
    return ok(nibble_field(193, row, nibble_mask, value) | nibble_field(201, row, nibble_mask, value));
}

}  // namespace

int HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_priority_set(int row, int priority)
{
    return remark_field(row, 0x0E, unsigned(priority));
}

int HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_dei_cfi_bit_set(int row, int bit)
{
    return remark_field(row, 0x01, unsigned(bit));
}

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin_set(int admin)
{
    return bit(PAGE0, 180, 4, not_disable(admin));
}

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color_set(int color)
{
    return field(PAGE0, 180, 0x01, color & 1);
}

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos_set(int cos) { return field(PAGE0, 180, 0x0E, cos); }

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin2_set(int admin)
{
    return bit(PAGE0, 180, 0, not_disable(admin));
}

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color2_set(int color)
{
    return field(PAGE0, 181, 0x10, color & 1);
}

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos2_set(int cos) { return field(PAGE0, 181, 0xE0, cos); }

int HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_vlan_set(uint16_t vlan)
{
    // The mask keeps the top four bits of the 16-bit value, as register 181 also holds the second
    // color and CoS in its high nibble. A VLAN above 4095 is cut to 12 bits: 0x1005 is stored as
    // 5.
    return fpgaWriteField16(pages, PAGE0, 181, 0x0FFF, uint16_t(vlan & 0x0FFF));
}

int HW_API_ENHANCED_TM_shaper_admin_set(int admin) { return bit(PAGE0, 209, 0, !enable(admin)); }
int HW_API_ENHANCED_TM_reg210_set(int, int admin) { return bit(PAGE0, 210, 0, !enable(admin)); }

int HW_API_ENHANCED_TM_scheduler_cfg_table_credits_set(int queue, uint16_t credits)
{
    DM_CHECK(bad_queue(queue), -1);
    return fpgaWrite16(pages, PAGE0, uint16_t(211 + 2 * queue), credits);
}

int HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(int queue, int priority)
{
    DM_CHECK(bad_queue(queue) || priority < 0 || priority > 3, -1);
    // A queue has one bit in each of registers 227 to 230, set in the register of its priority and
    // cleared in the other three. As these are four writes in rising order, a move from 0 to 2
    // leaves the queue in no register for a moment, and a move from 2 to 0 in two. A failed write
    // does not stop the rest.
    int failed = 0;
    for (int p = 0; p < 4; p++)
        failed |= bit(PAGE0, uint16_t(227 + p), queue, p == priority);
    return ok(failed);
}

int HW_API_ENHANCED_TM_queues_queue_size_set(int queue, uint8_t size)
{
    DM_CHECK(bad_queue(queue), -1);
    // Size and base registers alternate from 231 on: queue 3 has its size in 237 and its base in
    // 238. The last pair ends at 246, just before the ready bit's register 247.
    return fpgaWrite8(pages, PAGE0, uint16_t(231 + 2 * queue), size);
}

int HW_API_ENHANCED_TM_queues_queue_base_set(int queue, uint8_t base)
{
    DM_CHECK(bad_queue(queue), -1);
    return fpgaWrite8(pages, PAGE0, uint16_t(232 + 2 * queue), base);
}

int HW_API_ENHANCED_TM_set_reg_reset(int ready) { return bit(PAGE0, 247, 0, ready != 0); }
int HW_API_ENHANCED_TM_sw_reg_get_state(uint8_t *ready) { return get_bit(PAGE0, 247, 0, ready); }

// ---------------------------------------------------------------------------------------
// Page 1: flow control, WRED

namespace {

constexpr int WRED_CURVES = 15;  // the last curve's thresholds end below register 256

// A curve takes 14 registers, seven for each color: three for the curve value, two for the low
// threshold and two for the high one. The block of color 0 is the second of the two: for curve 14
// it starts at 243 and ends at 249.
int wred_base(int curve, int color) { return 14 * curve + (color != 0 ? 40 : 47); }

}  // namespace

int HW_API_ENHANCED_TM_flow_ctrl_pause_generate_queue_admin_set(int queue, int admin)
{
    DM_CHECK(bad_queue(queue), -1);
    return bit(PAGE1, 21, queue, enable(admin));
}

int HW_API_ENHANCED_TM_flow_ctrl_discard_packets_to_radio_admin_set(int admin) { return bit(PAGE1, 21, 0, !enable(admin)); }

int HW_API_ENHANCED_TM_flow_ctrl_xoff_queue_threshold_set(int queue, uint8_t threshold)
{
    DM_CHECK(bad_queue(queue), -1);
    // The eight XOFF thresholds fill registers 23 to 30 and the XON ones 31 to 38, so an unchecked
    // queue number would run into the next group.
    return fpgaWrite8(pages, PAGE1, uint16_t(23 + queue), threshold);
}

int HW_API_ENHANCED_TM_flow_ctrl_xon_queue_threshold_set(int queue, uint8_t threshold)
{
    DM_CHECK(bad_queue(queue), -1);
    return fpgaWrite8(pages, PAGE1, uint16_t(31 + queue), threshold);
}

// The sense is inverted, and all eight bits are written at once: 0x00 for TM_ADMIN_ENABLE, 0xFF
// for everything else.
int HW_API_ENHANCED_TM_wred_admin_set(int admin) { return fpgaWrite8(pages, PAGE1, 39, enable(admin) ? 0x00 : 0xFF); }

int HW_API_ENHANCED_TM_wred_curve_set(int curve, uint32_t value, int color)
{
    DM_CHECK(curve < 0 || curve >= WRED_CURVES, -1);
    // The value has 20 bits, sent most significant byte first: 0x12345 becomes 01 23 45. Bits
    // above 19 are dropped.
    const uint8_t b[3] = {uint8_t((value >> 16) & 0x0F), uint8_t(value >> 8), uint8_t(value)};
    return fpgaWriteBytes(pages, PAGE1, uint16_t(wred_base(curve, color)), 3, b);
}

int HW_API_ENHANCED_TM_wred_low_thr_set(int curve, uint16_t threshold, int color)
{
    DM_CHECK(curve < 0 || curve >= WRED_CURVES, -1);
    return fpgaWriteField16(pages, PAGE1, uint16_t(wred_base(curve, color) + 3), 0x0FFF, uint16_t(threshold & 0x0FFF));
}

int HW_API_ENHANCED_TM_wred_high_thr_set(int curve, uint16_t threshold, int color)
{
    DM_CHECK(curve < 0 || curve >= WRED_CURVES, -1);
    return fpgaWriteField16(pages, PAGE1, uint16_t(wred_base(curve, color) + 5), 0x0FFF, uint16_t(threshold & 0x0FFF));
}

// ---------------------------------------------------------------------------------------
// Page 2: port statistics

int HW_API_ENHANCED_TM_statistics_port_cnt_bytes_tx_get(uint64_t *count) { return read_counter(PAGE2, 58, count); }
// The width follows from the pointer type: the byte counter's uint64_t takes registers 58 to 65,
// and each uint32_t frame counter from here on takes four. Changing a parameter's type would
// change which registers are read.
int HW_API_ENHANCED_TM_statistics_port_cnt_uc_frames_tx_get(uint32_t *count) { return read_counter(PAGE2, 66, count); }
int HW_API_ENHANCED_TM_statistics_port_cnt_mc_frames_tx_get(uint32_t *count) { return read_counter(PAGE2, 70, count); }
int HW_API_ENHANCED_TM_statistics_port_cnt_bc_frames_tx_get(uint32_t *count) { return read_counter(PAGE2, 74, count); }
int HW_API_ENHANCED_TM_statistics_port_cnt_64_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 78, count);
}
int HW_API_ENHANCED_TM_statistics_port_cnt_65_127_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 82, count);
}
int HW_API_ENHANCED_TM_statistics_port_cnt_128_255_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 86, count);
}
int HW_API_ENHANCED_TM_statistics_port_cnt_256_511_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 90, count);
}
int HW_API_ENHANCED_TM_statistics_port_cnt_512_1023_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 94, count);
}
int HW_API_ENHANCED_TM_statistics_port_cnt_1024_mtu_oct_frames_tx_get(uint32_t *count)
{
    return read_counter(PAGE2, 98, count);
}

// ---------------------------------------------------------------------------------------
// Page 3: debug counters and modes

namespace {

constexpr int COUNTER_REGS = 8;

// A counter is cleared by writing 1, not 0, to its first register, the same number its getter
// reads from.
int clear(uint16_t reg) { return ok(fpgaWrite8(pages, PAGE3, reg, 1)); }

}  // namespace

int HW_API_ENHANCED_TM_get_debug_counter_2(uint32_t *count) { return read_counter(PAGE3, 2, count); }
int HW_API_ENHANCED_TM_get_debug_counter_6(uint16_t *count) { return read16(PAGE3, 6, count); }
int HW_API_ENHANCED_TM_get_debug_counter_11(uint32_t *count) { return read_counter(PAGE3, 11, count); }
int HW_API_ENHANCED_TM_get_debug_counter_16(uint16_t *count) { return read16(PAGE3, 16, count); }

int HW_API_ENHANCED_TM_read_counter_reg(int i, uint16_t *count)
{
    DM_CHECK(i < 0 || i >= COUNTER_REGS, -1);
    // The eight 16-bit counters fill registers 18 to 33, and the debug port counters follow in 34
    // to 49. The bound matters because i = 8 would silently read the first counter of the other
    // group.
    return read16(PAGE3, uint16_t(18 + 2 * i), count);
}

int HW_API_ENHANCED_TM_get_debug_port_counter(int i, uint16_t *count)
{
    DM_CHECK(i < 0 || i >= COUNTER_REGS, -1);
    return read16(PAGE3, uint16_t(34 + 2 * i), count);
}

int HW_API_ENHANCED_TM_clear_debug_counter_2() { return clear(2); }
int HW_API_ENHANCED_TM_clear_debug_counter_6() { return clear(6); }
int HW_API_ENHANCED_TM_clear_debug_counter_11() { return clear(11); }
int HW_API_ENHANCED_TM_clear_debug_counter_16() { return clear(16); }

int HW_API_ENHANCED_TM_clear_counter_reg(int i)
{
    DM_CHECK(i < 0 || i >= COUNTER_REGS, -1);
    return clear(uint16_t(18 + 2 * i));
}

int HW_API_ENHANCED_TM_clear_debug_port_counter(int i)
{
    DM_CHECK(i < 0 || i >= COUNTER_REGS, -1);
    return clear(uint16_t(34 + 2 * i));
}

int HW_API_ENHANCED_TM_set_auto_ptp_mode(int on) { return bit(PAGE3, 89, 0, on != 0); }
int HW_API_ENHANCED_TM_set_jumbo_mode(int on) { return bit(PAGE3, 89, 1, on != 0); }
int HW_API_ENHANCED_TM_get_auto_ptp_control_reg_val(uint8_t *value) { return read8(PAGE3, 89, value); }

int HW_API_ENHANCED_TM_debug_page_reg_read(int page, uint16_t reg, uint8_t *value)
{
    DM_CHECK(page < 0 || page > 3, -1);
    return read8(FPGA_UNIT_ID(page), reg, value);
}

int HW_API_ENHANCED_TM_debug_page_reg_write(int page, uint16_t reg, uint8_t value)
{
    // The page becomes the driver's unit number, so only 0 to 3 may pass; the register is not
    // checked. The whole byte is replaced, so a caller who wants to change one bit has to read the
    // register first.
    DM_CHECK(page < 0 || page > 3, -1);
    return fpgaWrite8(pages, FPGA_UNIT_ID(page), reg, value);
}

// ---------------------------------------------------------------------------------------
// Tables

int HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(int i, const uint8_t mac[6])
{
    DM_CHECK(mac == nullptr || i < 0 || i >= 2 * MAC_ENTRIES, -1);
    // The 48 bits straddle two words: the upper 28 go to word 0 and the lower 20 to the top of
    // word 1. For 00:11:22:33:44:55 these are 0x0011223 and 0x34455. Validity, color and CoS lie
    // outside the mask, so they keep their values and are set separately.
    uint64_t m = 0;
    for (int k = 0; k < 6; k++)
        m = m << 8 | mac[k];
    Entry e;
    put(e, 0, 27, 0, uint32_t(m >> 20));
    put(e, 1, 31, 12, uint32_t(m & 0xFFFFF));
    return table_write(mac_table(i), i % MAC_ENTRIES, e);
}

int HW_API_ENHANCED_TM_classifier_hier1_mac_table_color_set(int i, int color) { return mac_field(i, 1, 11, 11, color); }
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_cos_set(int i, int cos) { return mac_field(i, 1, 10, 8, cos); }
int HW_API_ENHANCED_TM_classifier_hier1_mac_table_validity_set(int i, int validity)
{
    return mac_field(i, 0, 28, 28, validity);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_color_set(int dscp, int color)
{
    return small_field(DSCP, dscp, 3, 3, color);
}

int HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_cos_set(int dscp, int cos)
{
    return small_field(DSCP, dscp, 2, 0, cos);
}

int HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(int vlan, int service)
{
    return small_field(VLAN_TO_SERVICE, vlan, 10, 3, service);
}

int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_color_set(int service, int color)
{
    return small_field(SERVICE_QOS, service, 3, 3, color);
}

int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_cos_set(int service, int cos)
{
    return small_field(SERVICE_QOS, service, 2, 0, cos);
}

int HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_validity_set(int service, int validity)
{
    return small_field(SERVICE_QOS, service, 4, 4, validity);
}

int HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_set(int service, int policer)
{
    return small_field(SERVICE_POLICER, service, 7, 0, policer);
}

int HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_per_cos_set(int service, int per_cos)
{
    // Bit 8 is the lowest bit of the entry's first byte, while the policer number fills the
    // second. Either can be changed without the other.
    return small_field(SERVICE_POLICER, service, 8, 8, per_cos);
}

int HW_API_ENHANCED_TM_policer_cfg_table_admin_set(int policer, int admin)
{
    // The fields of a policer entry run on without gaps: admin, 17 bits of CBS and 17 of EBS,
    // color mode, coupling, 5 bits of line compensation, 12 bits each of CIR and EIR, and two tick
    // bits. Widening one would overlap the next.
    return table_field(POLICER_CFG, policer, 0, 27, 27, enable(admin));
}

int HW_API_ENHANCED_TM_policer_cfg_table_color_mode_set(int policer, int mode)
{
    return table_field(POLICER_CFG, policer, 1, 24, 24, uint32_t(mode));
}

int HW_API_ENHANCED_TM_policer_cfg_table_coupling_admin_set(int policer, int admin)
{
    return table_field(POLICER_CFG, policer, 1, 23, 23, enable(admin));
}

int HW_API_ENHANCED_TM_policer_cfg_table_line_compensation_set(int policer, int value)
{
    return table_field(POLICER_CFG, policer, 1, 22, 18, uint32_t(value));
}

int HW_API_ENHANCED_TM_policer_cfg_table_cbs_set(int policer, uint32_t cbs)
{
    return table_field(POLICER_CFG, policer, 0, 26, 10, cbs);
}

int HW_API_ENHANCED_TM_policer_cfg_table_cir_set(int policer, uint32_t cir)
{
    return table_field(POLICER_CFG, policer, 1, 17, 6, cir);
}

int HW_API_ENHANCED_TM_policer_cfg_table_ebs_set(int policer, uint32_t ebs)
{
    // EBS crosses from word 0 into word 1, ten bits and then seven: 1000 is stored as 7 and 104,
    // since 7 * 128 + 104 = 1000. Both parts go into one Entry so that a single table write
    // changes them together.
    Entry e;
    put(e, 0, 9, 0, (ebs >> 7) & 0x3FF);
    put(e, 1, 31, 25, ebs & 0x7F);
    return table_write(POLICER_CFG, policer, e);
}

int HW_API_ENHANCED_TM_policer_cfg_table_eir_set(int policer, uint32_t eir)
{
    // EIR crosses from word 1 into byte 8, six bits on each side: 1000 is stored as 15 and 40,
    // since 15 * 64 + 40 = 1000.
    Entry e;
    put(e, 1, 5, 0, (eir >> 6) & 0x3F);
    put(e, 2, 31, 26, eir & 0x3F);
    return table_write(POLICER_CFG, policer, e);
}

int HW_API_ENHANCED_TM_policer_time_tick_set(int which, int policer, int tick)
{
    int b = which == 1 ? 24 : 25;  // byte 8 bit 1 the CIR tick, bit 0 the EIR tick
    return table_field(POLICER_CFG, policer, 2, b, b, uint32_t(tick));
}

int HW_API_ENHANCED_TM_policer_cfg_table_cir_bucket_get(int policer, uint32_t *bucket)
{
    DM_CHECK(bucket == nullptr, -1);
    // One 5-byte entry holds both buckets, 17 bits each: the CIR bucket in bits 25..9 of word 0,
    // the EIR bucket in the bits after it. Each getter reads the whole entry and picks out its
    // part.
    uint8_t d[ENTRY_MAX] = {};
    if (table_read(POLICER_BUCKETS, policer, d, POLICER_BUCKETS.size) != 0)
        return -1;
    *bucket = get(d, 0, 25, 9);
    return 0;
}

int HW_API_ENHANCED_TM_policer_cfg_table_eir_bucket_get(int policer, uint32_t *bucket)
{
    DM_CHECK(bucket == nullptr, -1);
    uint8_t d[ENTRY_MAX] = {};
    if (table_read(POLICER_BUCKETS, policer, d, POLICER_BUCKETS.size) != 0)
        return -1;
    *bucket = split_bucket(d);
    return 0;
}

int HW_API_ENHANCED_TM_shaper_cfg_table_admin_set(int shaper, int admin)
{
    return table_field(SHAPER_CFG, shaper, 0, 25, 25, enable(admin));
}

int HW_API_ENHANCED_TM_shaper_cfg_table_line_compensation_set(int shaper, int value)
{
    return table_field(SHAPER_CFG, shaper, 0, 24, 20, uint32_t(value));
}

int HW_API_ENHANCED_TM_shaper_cfg_table_cir_set(int shaper, uint32_t cir)
{
    return table_field(SHAPER_CFG, shaper, 0, 19, 9, cir);
}

int HW_API_ENHANCED_TM_shaper_cfg_table_time_tick_set(int shaper, int tick)
{
    return table_field(SHAPER_CFG, shaper, 0, 8, 8, uint32_t(tick));
}

int HW_API_ENHANCED_TM_shaper_cfg_table_cbs_set(int shaper, uint32_t cbs)
{
    // The CBS shares its entry with the bucket read by the getter below, which starts at bit 8.
    // The mask covers bits 25..9 only, so setting the CBS does not write the bucket's bits.
    return table_field(SHAPER_CBS, shaper, 0, 25, 9, cbs);
}

int HW_API_ENHANCED_TM_shaper_cfg_table_cir_bucket_get(int shaper, uint32_t *bucket)
{
    DM_CHECK(bucket == nullptr, -1);
    uint8_t d[ENTRY_MAX] = {};
    if (table_read(SHAPER_CBS, shaper, d, SHAPER_CBS.size) != 0)
        return -1;
    *bucket = split_bucket(d);
    return 0;
}

int HW_API_ENHANCED_TM_lut_entry_size(int table)
{
    // The array is indexed by table number, so its order has to follow the numbers 0 to 9 in the
    // Table constants.
    static const Table tables[] = {MAC_LOW,         MAC_HIGH,    DSCP,           VLAN_TO_SERVICE, SERVICE_QOS,
                                   SERVICE_POLICER, POLICER_CFG, POLICER_BUCKETS, SHAPER_CFG,      SHAPER_CBS};
    if (table < 0 || table >= int(std::size(tables)))
        return -1;
    return tables[table].size;
}

int HW_API_ENHANCED_TM_read_lut_entry(int selector, int index, uint8_t *buffer)
{
    // MAC_HIGH is left out because selector 0 covers both MAC tables through the index: 11 reads
    // entry 3 of MAC_HIGH. The later selectors are therefore one below their table number, and
    // DSCP is 1 here but table 2. An unknown selector returns 0 with the buffer untouched. The
    // buffer must hold a full entry of the chosen table.
    static const Table shown[] = {MAC_LOW, DSCP, VLAN_TO_SERVICE, SERVICE_QOS, SERVICE_POLICER, POLICER_CFG,
                                  POLICER_BUCKETS, SHAPER_CFG, SHAPER_CBS};
    if (selector < 0 || selector > 8)
        return 0;
    Table t = shown[selector];
    if (selector == 0) {
        DM_CHECK(index < 0 || index >= 2 * MAC_ENTRIES, -1);
        t = mac_table(index);
        index %= MAC_ENTRIES;
    }
    return ok(table_read(t, index, buffer, t.size));
}

// ---------------------------------------------------------------------------------------
// Counter requests

int HW_API_ENHANCED_TM_clear_port_counters()
{
    int failed = 0;
    // Each counter gets a request of its own, so one that fails does not keep the later ones from
    // being cleared; the failure still shows in the result.
    for (uint16_t reg : port_counters) {
        CounterRequest r;
        r.write(reg, 0);
        failed |= r.send();
    }
    return ok(failed);
}

int HW_API_ENHANCED_TM_read_service_counters(int clearing, int count, uint8_t *buffer)
{
    return read_counter_records(0, 1, 4, clearing, count, buffer);
}

int HW_API_ENHANCED_TM_read_queue_counters(int clearing, int count, uint8_t *buffer)
{
    // The queue counters use register 2 both to select and to poll: the selector is written to it,
    // then its bit 7 is awaited.
    return read_counter_records(2, 2, 31, clearing, count, buffer);
}

int HW_API_ENHANCED_TM_read_port_counters_block(int, int count, uint8_t *buffer)
{
    // The length has to fit a 16-bit field, which allows 1724 blocks, as 38 * 1724 = 65512. The
    // buffer must hold 38 * count bytes. Unlike the record readers, this one adds no select or
    // poll, and its first argument is not used.
    DM_CHECK(buffer == nullptr || count <= 0 || PORT_BLOCK * count > 0xFFFF, -1);
    CounterRequest r;
    return send_read(r, PORT_COUNTERS_FIRST, PORT_BLOCK, uint16_t(PORT_BLOCK * count), buffer);
}
