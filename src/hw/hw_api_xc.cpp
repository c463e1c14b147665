// The cross-connect block's operations.
#include "hw/hw_api_xc.h"

#include "hw/hw_api.h"

namespace {

constexpr uint16_t XC_CONFIG_REG = 157;
constexpr int RUIN_CAPSULE_WHEN_LOS_BIT = 13;

}  // namespace

int HW_API_XC_set_ruin_capsule_when_los(int v)
{
    return hw_api_set_bit16(FPGA_DEV_ID_XC, XC_CONFIG_REG, RUIN_CAPSULE_WHEN_LOS_BIT, v & 1);
}
