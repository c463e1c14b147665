// The IF transceiver (RFIC) module: what the register API of the hardware access layer
// (hw/rfic_api.h) calls to reach the chip. The chip's registers are written over its SPI
// device; its baseband side lives in the main FPGA's "common" block. The device index is
// only traced: there is one chip.
#pragma once

#include <cstdint>

#define ENTITY_RFIC_PATH "/radio/rfic"

// Writes one chip register ({register, value} on the SPI device); 0, or -1 when the SPI
// write fails.
int RFIC_HOST_SendMsg(int device, uint8_t address, uint8_t data);
// Clocks length zero bytes into the chip in one transfer; 0, or -1.
int RFIC_HOST_Sendbuff(int device, int length);
// Common-block registers (unit 0). The setters return the trace's result, not the write's;
// the getters give what was read (0 when the read fails).
int RFIC_HOST_SetReg8(int device, uint16_t address, uint8_t data);
int RFIC_HOST_SetReg16(int device, uint16_t address, uint16_t data);
uint8_t RFIC_HOST_GetReg8(int device, uint16_t address);
uint16_t RFIC_HOST_GetReg16(int device, uint16_t address);
// Host tracing: off until switched on. While on, each trace line goes to the debug log of
// "/radio/rfic" (mask 0x80000000); -1 (check line) when that instance does not exist.
void RFIC_HOST_SetDebug(int on);
int RFIC_HOST_DebugPrint(const char *format, int a1, int a2, int a3, int a4);
