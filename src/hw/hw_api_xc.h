// The cross-connect block ("fpga_xc", 16-bit registers; conventions in hw/hw_api.h).
#pragma once

// Register 157 bit 13: the capsule is ruined on loss of signal (bit 0 of v).
int HW_API_XC_set_ruin_capsule_when_los(int v);
