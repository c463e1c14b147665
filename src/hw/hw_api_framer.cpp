// The framer and radio blocks and the common block's MSE capability bit.
#include "hw/hw_api_framer.h"

#include "hw/hw_api.h"
#include "util/log.h"

namespace {

FPGA_DEVICE *const framer = FPGA_DEV_ID_FRAMER;
FPGA_DEVICE *const radio = FPGA_DEV_ID_RADIO;

// A field read left in place (not shifted down).
int in_place(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, uint8_t *value)
{
    // The null test comes before the access, so callers can pass their own out-pointer on without
    // testing it.
    DM_CHECK(value == nullptr, -1);
    return fpgaReadField8(dev, 0, reg, mask, value);
}

// A one-byte value through the run read.
int byte(FPGA_DEVICE *dev, uint16_t reg, uint8_t *value)
{
    // The run length is 1, so exactly one byte is stored at value.
    DM_CHECK(value == nullptr, -1);
    return fpgaReadBytes(dev, 0, reg, 1, value);
}

}  // namespace

int HW_API_FRAMER_get_b1_error_count(uint16_t *count)
{
    DM_CHECK(count == nullptr, -1);
    return fpgaRead16(framer, 0, 7, count);
}

int HW_API_FRAMER_get_b1_bytes_count(uint16_t *count)
{
    DM_CHECK(count == nullptr, -1);
    return fpgaRead16(framer, 0, 14, count);
}

int HW_API_FRAMER_get_modem_engine_enable(uint8_t *on) { return hw_api_get_bit8(framer, 9, 7, on); }
// Only the lowest bit of on counts: 3 enables the engine, 2 disables it.
int HW_API_FRAMER_set_modem_engine_enable(int on) { return hw_api_set_bit8(framer, 9, 7, on & 1); }

int HW_API_FRAMER_get_reg10_profile(uint8_t *profile) { return hw_api_get_field8(framer, 10, 0xF0, profile); }
// The low nibble has nothing below it to shift away, so reading it in place already gives the
// plain number 0 to 15.
int HW_API_FRAMER_get_reg10_low(uint8_t *value) { return in_place(framer, 10, 0x0F, value); }

// Profile 3 gives 0x33, or 0xB3 when asymmetric (3 + 8 = 11 in the high nibble).
// HW_API_FRAMER_get_reg10_profile then reads back 11, not 3.
int HW_API_FRAMER_write_reg10_block(int profile, int asymmetric)
{
    // The range is the caller's to keep: 0 to 7 when asymmetric, since 8 + 8 = 16 no longer fits
    // the nibble and the cast would cut it to 0, and 0 to 15 otherwise.
    int high = asymmetric != 0 ? profile + 8 : profile;
    return fpgaWrite8(framer, 0, 10, uint8_t((high << 4) | profile));
}

int HW_API_FRAMER_get_LOF_status(uint8_t *status) { return in_place(framer, 11, 0x20, status); }
int HW_API_FRAMER_get_ACM_status(uint8_t *status) { return in_place(framer, 11, 0x02, status); }
int HW_API_FRAMER_get_acm_rx_profile(uint8_t *profile) { return hw_api_get_field8(framer, 12, 0xF0, profile); }
int HW_API_FRAMER_get_acm_tx_profile(uint8_t *profile) { return in_place(framer, 12, 0x0F, profile); }
int HW_API_FRAMER_set_eth_shutdown_threshold(uint8_t profile) { return fpgaWriteField8(framer, 0, 13, 0xFF, profile); }

int HW_API_FRAMER_get_eth_shutdown_threshold(uint8_t *profile)
{
    DM_CHECK(profile == nullptr, -1);
    return fpgaRead8(framer, 0, 13, profile);
}

// The run write takes a pointer, so it is given the address of the by-value parameter.
int HW_API_FRAMER_set_pre_notification(uint8_t value) { return fpgaWriteBytes(framer, 0, 18, 1, &value); }

int HW_API_FRAMER_get_reg19(uint8_t *value)
{
    uint8_t bits = 0;
    // A null value is handed on as null so that in_place rejects it with -1; the nonzero rc then
    // also keeps the assignment below from dereferencing it.
    int rc = in_place(framer, 19, 0x03, value == nullptr ? nullptr : &bits);
    // Patterns 00, 10 and 11 all give 0. After a failed read *value keeps its old content.
    if (rc == 0)
        *value = bits == 1 ? 1 : 0;
    return rc;
}

// The three getters are views of one byte: 0x52 reads as 0x52 here, as 2 from the low nibble and
// as 5 from the high one.
int HW_API_FRAMER_get_acm_pm_profiles(uint8_t *value) { return byte(framer, 21, value); }
int HW_API_FRAMER_get_acm_pm_low_nibble(uint8_t *value) { return in_place(framer, 21, 0x0F, value); }
int HW_API_FRAMER_get_acm_pm_high_nibble(uint8_t *value) { return hw_api_get_field8(framer, 21, 0xF0, value); }
int HW_API_ACM_get_pm_max_actual_tdm_ifs(uint8_t *count) { return byte(framer, 29, count); }
int HW_API_ACM_get_pm_min_actual_tdm_ifs(uint8_t *count) { return byte(framer, 30, count); }

int HW_API_COMMON_get_radio_reg0(uint8_t *value) { return byte(radio, 0, value); }
int HW_API_COMMON_get_radio_reg1(uint8_t *value) { return byte(radio, 1, value); }
int HW_API_COMMON_get_radio_reg6(uint8_t *value) { return byte(radio, 6, value); }
int HW_API_COMMON_get_radio_reg7(uint8_t *value) { return byte(radio, 7, value); }
int HW_API_COMMON_get_modem_wd_event(uint8_t *event) { return in_place(radio, 10, 0x01, event); }
// Bits above the nibble are dropped first, so 0x1A is written as 0xA, and the mask confines the
// write to bits 3-0.
int HW_API_COMMON_set_radio_reg20_nibble(uint8_t value) { return fpgaWriteField8(radio, 0, 20, 0x0F, value & 0x0F); }

// The one access in this group that goes to the common block instead of the framer or radio block.
int HW_API_COMMON_get_mse_capability(uint8_t *capable) { return hw_api_get_bit8(FPGA_DEV_ID_COMMON, 4, 7, capable); }
