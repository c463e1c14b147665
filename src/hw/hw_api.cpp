// The device table and the state every block of the layer shares.
#include "hw/hw_api.h"

#include "util/log.h"

#include <atomic>
#include <cstring>

// Holds the table of register blocks that the layer's handles point into, and the field operations
// built on the masked primitives. A bit call checks its range and turns the bit number into a
// one-bit mask; the field call passes that mask and the primitive of its width to a shared
// template, which does the shifting and makes a single access on unit 0. No lock is taken here, so
// a sequence of calls is not atomic.
FPGA_IMAGE fpga_image_main = {"/dev/fpga"};
FPGA_IMAGE fpga_image_db = {"/dev/fpga_db"};

// Every descriptor starts closed, untraced and out of simulation mode.
#define FPGA_DEV(name, image, node, base) {name, &image, node, -1, base, 0, nullptr, -1}

// Rows must follow the order of FPGA_DEV_INDEX, since each handle is an index into this array. One
// row too few would leave a null name at the end for the lookup to compare. With these bases,
// framer register 5 goes out as 0x0025.
FPGA_DEVICE fpga_dev_table[FPGA_DEV_COUNT] = {
    FPGA_DEV("common", fpga_image_main, "/dev/fpga", 0x0000),
    FPGA_DEV("framer", fpga_image_main, "/dev/fpga", 0x0020),
    FPGA_DEV("ethernet", fpga_image_main, "/dev/fpga", 0x0040),
    FPGA_DEV("e1t1", fpga_image_main, "/dev/fpga", 0x0080),
    FPGA_DEV("wayside", fpga_image_main, "/dev/fpga", 0x00C0),
    FPGA_DEV("protection", fpga_image_main, "/dev/fpga", 0x00E0),
    FPGA_DEV("aux", fpga_image_main, "/dev/fpga", 0x0120),
    FPGA_DEV("lut", fpga_image_main, "/dev/lut", 0),
    FPGA_DEV("liuc", fpga_image_main, "/dev/liuc", 0),
    FPGA_DEV("rfic", fpga_image_main, "/dev/rfic", 0x0160),
    FPGA_DEV("radio", fpga_image_main, "/dev/fpga", 0x01A0),
    FPGA_DEV("fpga_xc", fpga_image_main, "/dev/fpga_xc", 0),
    FPGA_DEV("lut_l2b", fpga_image_main, "/dev/lut_l2b", 0),
    FPGA_DEV("lut_b2l", fpga_image_main, "/dev/lut_b2l", 0),
    FPGA_DEV("lut_r2b", fpga_image_main, "/dev/lut_r2b", 0),
    FPGA_DEV("lut_b2r", fpga_image_main, "/dev/lut_b2r", 0),
    FPGA_DEV("xc_dpram", fpga_image_main, "/dev/xc_dpram", 0),
    FPGA_DEV("fpga_db", fpga_image_db, "/dev/fpga_db", 0),
    FPGA_DEV("liuc_db", fpga_image_db, "/dev/liuc_db", 0),
    FPGA_DEV("lut_l2b_db", fpga_image_db, "/dev/lut_l2b_db", 0),
    FPGA_DEV("lut_b2l_db", fpga_image_db, "/dev/lut_b2l_db", 0),
    FPGA_DEV("tm_pages", fpga_image_main, "/dev/tm_p", 0),
    FPGA_DEV("tm_lut", fpga_image_main, "/dev/tm_lut", 0),
};

namespace {

std::atomic<int> db_init_state{0};

// Position of the lowest set bit: 4 for mask 0x30. __builtin_ctz is undefined for zero, so both
// templates check for an empty mask first.
int shift_of(unsigned mask) { return __builtin_ctz(mask); }

}  // namespace

FPGA_DEVICE *HW_API_find_fpga_dev(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (FPGA_DEVICE &d : fpga_dev_table)
        if (std::strcmp(d.name, name) == 0)
            return &d;
    return nullptr;
}

int HW_API_DAUGHTER_BOARD_set_init_state(int state)
{
    db_init_state = state;
    return 0;
}

int HW_API_DAUGHTER_BOARD_get_init_state() { return db_init_state; }

namespace {

template <typename T, typename Read>
int get_field(FPGA_DEVICE *dev, uint16_t reg, T mask, T *value, Read read)
{
    DM_CHECK(mask == 0 || value == nullptr, -1);
    // Reading into a local leaves *value untouched when the driver fails.
    T v = 0;
    int rc = read(dev, 0, reg, mask, &v);
    if (rc == 0)
        *value = T(v >> shift_of(mask));
    return rc;
}

template <typename T, typename Write>
int set_field(FPGA_DEVICE *dev, uint16_t reg, T mask, unsigned value, Write write)
{
    DM_CHECK(mask == 0, -1);
    // Bits too high for the field are cut off instead of spilling into its neighbours: with mask
    // 0x30, value 5 shifts to 0x50 and is written as 0x10.
    return write(dev, 0, reg, mask, T((value << shift_of(mask)) & mask));
}

}  // namespace

int hw_api_get_field8(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, uint8_t *value)
{
    return get_field(dev, reg, mask, value, fpgaReadField8);
}

int hw_api_set_field8(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, unsigned value)
{
    return set_field(dev, reg, mask, value, fpgaWriteField8);
}

int hw_api_get_field16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, uint16_t *value)
{
    return get_field(dev, reg, mask, value, fpgaReadField16);
}

int hw_api_set_field16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, unsigned value)
{
    return set_field(dev, reg, mask, value, fpgaWriteField16);
}

int hw_api_get_bit8(FPGA_DEVICE *dev, uint16_t reg, int bit, uint8_t *value)
{
    DM_CHECK(bit < 0 || bit > 7, -1);
    return hw_api_get_field8(dev, reg, uint8_t(1u << bit), value);
}

int hw_api_set_bit8(FPGA_DEVICE *dev, uint16_t reg, int bit, int on)
{
    DM_CHECK(bit < 0 || bit > 7, -1);
    // Reduced to 0 or 1 because only bit 0 of the value survives the one-bit mask; an on of 2
    // would otherwise clear the bit.
    return hw_api_set_field8(dev, reg, uint8_t(1u << bit), on != 0);
}

int hw_api_get_bit16(FPGA_DEVICE *dev, uint16_t reg, int bit, uint8_t *value)
{
    // The caller's pointer is checked here because get_field sees only the address of the local.
    DM_CHECK(bit < 0 || bit > 15 || value == nullptr, -1);
    uint16_t v = 0;
    int rc = hw_api_get_field16(dev, reg, uint16_t(1u << bit), &v);
    if (rc == 0)
        *value = uint8_t(v);
    return rc;
}

int hw_api_set_bit16(FPGA_DEVICE *dev, uint16_t reg, int bit, int on)
{
    DM_CHECK(bit < 0 || bit > 15, -1);
    return hw_api_set_field16(dev, reg, uint16_t(1u << bit), on != 0);
}
