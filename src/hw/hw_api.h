// The hardware access layer: named register operations, HW_API_ + block + operation, over
// the FPGA register devices of the device table below. Conventions every block follows:
// - A module names a block by its handle (FPGA_DEV_ID_...), the address of its descriptor.
//   Register numbers are block-relative; the primitives add the block base.
// - Results: 0 when every access succeeded; a single access passes the primitive's result
//   through (0 or the driver's negative result); several accesses OR their results or give
//   -1; a bad pointer or range argument gives -1 before any access. Failed accesses are not
//   logged unless the block says so.
// - Getters write through an out-pointer: a one-bit getter stores 0 or 1, a field getter
//   the field shifted down. Field setters take the value unshifted and change only their
//   field through the driver's masked write; whole-register setters replace the register.
// - Multi-byte values are runs of 8-bit registers (fpgaReadBytes / fpgaWriteBytes) in
//   ascending order, the lowest register being the most significant byte.
// - The blocks of "/dev/fpga", "/dev/tm_p" and the LIU devices are 8-bit but for the
//   registers a block marks 16-bit; "fpga_xc" and "fpga_db" are 16-bit.
// - The layer's locks are leaves: no operation calls into the engine while holding one.
#pragma once

#include "hw/fpga.h"

#include <cstdint>

// The device table, one descriptor per register block, in this order.
enum FPGA_DEV_INDEX {
    FPGA_DEV_COMMON,
    FPGA_DEV_FRAMER,
    FPGA_DEV_ETHERNET,
    FPGA_DEV_E1T1,
    FPGA_DEV_WAYSIDE,
    FPGA_DEV_PROTECTION,
    FPGA_DEV_AUX,
    FPGA_DEV_LUT,
    FPGA_DEV_LIUC,
    FPGA_DEV_RFIC,
    FPGA_DEV_RADIO,
    FPGA_DEV_XC,
    FPGA_DEV_LUT_L2B,
    FPGA_DEV_LUT_B2L,
    FPGA_DEV_LUT_R2B,
    FPGA_DEV_LUT_B2R,
    FPGA_DEV_XC_DPRAM,
    FPGA_DEV_DB,
    FPGA_DEV_DB_LIUC,
    FPGA_DEV_DB_LUT_L2B,
    FPGA_DEV_DB_LUT_B2L,
    FPGA_DEV_TM_P,
    FPGA_DEV_TM_LUT,
    FPGA_DEV_COUNT
};

extern FPGA_DEVICE fpga_dev_table[FPGA_DEV_COUNT];
// The chips: the main FPGA ("/dev/fpga") and the daughter board's ("/dev/fpga_db").
extern FPGA_IMAGE fpga_image_main;
extern FPGA_IMAGE fpga_image_db;
#define FPGA_IMAGE_ID_MAIN (&fpga_image_main)
#define FPGA_IMAGE_ID_DB (&fpga_image_db)

#define FPGA_DEV_ID_COMMON (&fpga_dev_table[FPGA_DEV_COMMON])
#define FPGA_DEV_ID_FRAMER (&fpga_dev_table[FPGA_DEV_FRAMER])
#define FPGA_DEV_ID_ETHERNET (&fpga_dev_table[FPGA_DEV_ETHERNET])
#define FPGA_DEV_ID_E1T1 (&fpga_dev_table[FPGA_DEV_E1T1])
#define FPGA_DEV_ID_WAYSIDE (&fpga_dev_table[FPGA_DEV_WAYSIDE])
#define FPGA_DEV_ID_PROTECTION (&fpga_dev_table[FPGA_DEV_PROTECTION])
#define FPGA_DEV_ID_AUX (&fpga_dev_table[FPGA_DEV_AUX])
#define FPGA_DEV_ID_LUT (&fpga_dev_table[FPGA_DEV_LUT])
#define FPGA_DEV_ID_LIUC (&fpga_dev_table[FPGA_DEV_LIUC])
#define FPGA_DEV_ID_RFIC (&fpga_dev_table[FPGA_DEV_RFIC])
#define FPGA_DEV_ID_RADIO (&fpga_dev_table[FPGA_DEV_RADIO])
#define FPGA_DEV_ID_XC (&fpga_dev_table[FPGA_DEV_XC])
#define FPGA_DEV_ID_LUT_L2B (&fpga_dev_table[FPGA_DEV_LUT_L2B])
#define FPGA_DEV_ID_LUT_B2L (&fpga_dev_table[FPGA_DEV_LUT_B2L])
#define FPGA_DEV_ID_LUT_R2B (&fpga_dev_table[FPGA_DEV_LUT_R2B])
#define FPGA_DEV_ID_LUT_B2R (&fpga_dev_table[FPGA_DEV_LUT_B2R])
#define FPGA_DEV_ID_XC_DPRAM (&fpga_dev_table[FPGA_DEV_XC_DPRAM])
#define FPGA_DEV_ID_DB (&fpga_dev_table[FPGA_DEV_DB])
#define FPGA_DEV_ID_DB_LIUC (&fpga_dev_table[FPGA_DEV_DB_LIUC])
#define FPGA_DEV_ID_DB_LUT_L2B (&fpga_dev_table[FPGA_DEV_DB_LUT_L2B])
#define FPGA_DEV_ID_DB_LUT_B2L (&fpga_dev_table[FPGA_DEV_DB_LUT_B2L])
#define FPGA_DEV_ID_TM_P (&fpga_dev_table[FPGA_DEV_TM_P])
#define FPGA_DEV_ID_TM_LUT (&fpga_dev_table[FPGA_DEV_TM_LUT])

// The descriptor of a block name ("common", "fpga_xc", "tm_pages"), or none.
FPGA_DEVICE *HW_API_find_fpga_dev(const char *name);

// Board types the inventory hands over: the current main board (cross-connect FPGA,
// optional daughter board) and the earlier one (E1/T1 and ACM-priority registers in "e1t1").
#define HW_BOARD_TYPE_EARLIER 2
#define HW_BOARD_TYPE_CURRENT 7

// The daughter board's initialisation state: 1 once its FPGA is loaded and ready.
int HW_API_DAUGHTER_BOARD_set_init_state(int state);  // 0
int HW_API_DAUGHTER_BOARD_get_init_state();

// Operation shapes shared by the blocks. Masks are nonzero; the get forms store the field
// shifted down to bit 0, the set forms shift the value up into the mask.
int hw_api_get_field8(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, uint8_t *value);
int hw_api_set_field8(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, unsigned value);
int hw_api_get_field16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, uint16_t *value);
int hw_api_set_field16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, unsigned value);
// One bit: stored as 0 or 1; set when on is nonzero.
int hw_api_get_bit8(FPGA_DEVICE *dev, uint16_t reg, int bit, uint8_t *value);
int hw_api_set_bit8(FPGA_DEVICE *dev, uint16_t reg, int bit, int on);
int hw_api_get_bit16(FPGA_DEVICE *dev, uint16_t reg, int bit, uint8_t *value);
int hw_api_set_bit16(FPGA_DEVICE *dev, uint16_t reg, int bit, int on);
