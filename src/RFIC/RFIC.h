// The IF transceiver (RFIC) module: what the register API of the hardware access layer
// (hw/rfic_api.h) calls to reach the chip. The chip's registers are written over its SPI
// device; its baseband side lives in the main FPGA's "common" block. The device index is
// only traced: there is one chip.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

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
// "/radio/rfic" (mask 0x80000000); -1 (check line) when that instance did not exist when the
// tracing was switched on. The trace takes no engine lock: it may run under the chip lock.
void RFIC_HOST_SetDebug(int on);
int RFIC_HOST_DebugPrint(const char *format, int a1, int a2, int a3, int a4);

// ---------------------------------------------------------------------------------------
// The module: entity type "rfic" and its instance "/radio/rfic" under the radio interface.

int RFIC_create_entity();
int RFIC_create_instance(ENTITY_ID parent);

// Waits microseconds on the engine's clock; DM_Delay's result.
int RFIC_HOST_Delay(int microseconds);
// The board temperature in degrees Celsius, or -300 (logged) when it cannot be read.
int RFIC_HOST_GetTemperature(int device);

// The application layer; 0 or -1 (logged) unless said otherwise. The chip, the shadow and
// the VCO records are serialised by the layer's own lock; none of these functions is called
// with it held from outside.
// Chip set-up: the shadow back to the default image, and on a cold start the power-up
// sequence. A baseband loopback left on is switched off either way.
int RFIC_APP_InitIdu(int device, int cold);
// Tunes a synthesizer (RF, RXTX) to an IF frequency in kHz: dividers, VTUNE limits by the
// board temperature, VCO and band by a lock search. A frequency the FPGA already keeps for
// it programs nothing and succeeds.
int RFIC_APP_SetSynthFrequency(int device, int synth, int frequency);
int RFIC_APP_SearchVcoAndBands(int device, int synth, int frequency);
int RFIC_APP_SetSynthVariablesIdu(int device, int synth, int frequency);
// Band scans from the top: the first locking band (-1: none), and the end of the locking
// run below a start band; -1 when all three tries failed to program a band.
int RFIC_APP_FindMinBand(int device, int synth, int highest, int *band, int vco);
int RFIC_APP_FindMaxBand(int device, int synth, int start, int *band);
// The two low-pass filters; the two statuses ORed.
int RFIC_APP_InitFilters(int device, int tx_bandwidth, int rx_bandwidth);
int RFIC_APP_SetIflLoopback(int device, int on);
int RFIC_APP_SetBaseBandLoopBack(int device, int on);
// The engineers' views, printed to the command's client.
int RFIC_APP_ScanMode(int device);
int RFIC_API_DumpMemory(int device);
int RFIC_APP_DumpApiRegMemory(int device, int kind);  // kind 0 shadow, 1 scan-mode capture
// The VTUNE limits for a board temperature: URD in the high byte, LRD in the low byte.
uint16_t RFIC_APP_VtuneLimits(int celsius);
