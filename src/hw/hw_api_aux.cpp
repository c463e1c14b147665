// The auxiliary block: the outdoor unit's power and cable, board temperature and status.
#include "hw/hw_api_aux.h"

#include "hw/hw_api.h"
#include "util/log.h"

namespace {

// Maps named outdoor-unit and board operations onto registers 7 to 10 of the auxiliary block, each
// a single access whose result is passed back. Register 8 mixes bits that are read here with bits
// that are written, so its setters use masked writes that leave the other bits alone.
FPGA_DEVICE *const aux = FPGA_DEV_ID_AUX;

int whole(uint16_t reg, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead8(aux, 0, reg, value);
}

}  // namespace

// Only a value of exactly 1 sets this bit; 2 clears it, whereas the setters below take any nonzero
// as on.
int HW_API_COMMON_set_rfu_ctrl_bit2(int value) { return hw_api_set_bit8(aux, 7, 2, value == 1); }
int HW_API_COMMON_set_rfu_ctrl_bit7(int on) { return hw_api_set_bit8(aux, 8, 7, on); }
int HW_API_COMMON_get_rfu_cable_short(uint8_t *on) { return hw_api_get_bit8(aux, 8, 1, on); }
int HW_API_COMMON_get_rfu_cable_status(uint8_t *on) { return hw_api_get_bit8(aux, 8, 2, on); }
int HW_API_COMMON_get_aux_reg8_bit3(uint8_t *on) { return hw_api_get_bit8(aux, 8, 3, on); }
int HW_API_COMMON_set_rfu_comm_enable(int on) { return hw_api_set_bit8(aux, 8, 5, on); }
int HW_API_COMMON_set_rfu_power(int on) { return hw_api_set_bit8(aux, 8, 6, on); }
int HW_API_COMMON_get_temperature(uint8_t *temperature) { return whole(9, temperature); }
int HW_API_COMMON_get_aux_reg10(uint8_t *status) { return whole(10, status); }
