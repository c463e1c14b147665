// The RF transceiver's register API: named settings of the IF stage's transceiver chip
// turned into values of its 41 write-only registers (0..40), written over SPI through the
// transceiver module's host layer (RFIC/RFIC.h), with a shadow of every register written
// so the settings can be read back and rewritten; the baseband side (lock bits, loopback,
// scan mode and its capture, the kept IF frequencies) lives in the main FPGA's common block.
// Results are the RFIC codes below (texts: RFIC_API_GetErrorString). There is one chip,
// device index RFIC_DEV_ID; any other index is refused with RFIC_INVALID_DEVICE. Every
// setter checks the device, then its arguments, then stores the value in the shadow and
// sends it; a failed send gives RFIC_SPI_ERROR with the shadow already holding the value.
// The shadow's registers are single bytes with no lock: callers that need a sequence of
// settings to stay whole hold their own.
#pragma once

#include <cstdint>

#define RFIC_DEV_ID 0
#define RFIC_NUM_REGS 41

// Synthesizers.
enum RFIC_SYNTH { RF = 0, RXTX = 1 };

enum RFIC_STATUS {
    RFIC_ERROR = -1,
    RFIC_OK = 0,
    RFIC_INVALID_DEVICE = 1,
    RFIC_INVALID_TX_BANDWIDTH = 2,
    RFIC_INVALID_RX_BANDWIDTH = 3,
    RFIC_INVALID_LOOPBACK = 4,
    RFIC_INVALID_SYNTH = 5,
    RFIC_INVALID_ALC = 6,
    RFIC_VCO_OUT_OF_RANGE = 7,
    RFIC_RF_BAND_OUT_OF_RANGE = 8,
    RFIC_RXTX_BAND_OUT_OF_RANGE = 9,
    RFIC_INVALID_P = 10,
    RFIC_INVALID_S1 = 11,
    RFIC_INVALID_S2 = 12,
    RFIC_INVALID_R = 13,
    RFIC_INVALID_LD_MODE = 14,
    RFIC_INVALID_ADDRESS = 15,
    RFIC_SPI_ERROR = 16,
    // The callers' checks of IF frequencies.
    RFIC_INVALID_TX_IF = 17,
    RFIC_INVALID_RX_IF = 18,
    RFIC_SAME_FREQUENCY = 19,
};

const char *RFIC_API_GetErrorString(int status);

// The shadow: the default register image, and the value last written to a register (0
// for another device or an address above 40).
int RFIC_API_InitShadow(int dev);
int RFIC_API_ReadShadowRegister(int dev, int address);

// Register setters.
int RFIC_API_SetSoftReset(int dev);                     // register 0 = 1, shadow unchanged
int RFIC_API_SetKeys(int dev, uint8_t k39, uint8_t k40);  // the chip's two key registers
int RFIC_API_SetTxLowPower(int dev, uint8_t value);     // register 24
int RFIC_API_SetRxLowPower(int dev, uint8_t value);     // register 35
int RFIC_API_SetRfSynthPower(int dev, uint8_t value);   // register 13
int RFIC_API_SetRxTxSynthPower(int dev, uint8_t first, uint8_t second);  // registers 1, 2
int RFIC_API_SetMppSelectOut(int dev, int mpp1, int flag, int mpp2);    // register 29
// Low-pass filters: transmit bandwidth 0..7 (register 25), receive 0, 1 or 3 (register 36).
int RFIC_API_SetTxLowLpf(int dev, int bandwidth, int mode);
int RFIC_API_SetRxLowLpf(int dev, int bandwidth, int mode);
// Loopback 0 off, 1, or 2 with its two options (register 37); the baseband loopback follows
// (on for 1 and 2).
int RFIC_API_SetLoopBack(int dev, int mode, int a, int b);
// VTUNE range: upper limit in the high byte of limits, lower in the low byte.
int RFIC_API_SetSynthVtuneRange(int dev, int synth, uint16_t limits, int ld_mode);
int RFIC_API_SetSynthAlc(int dev, int synth, int alc);          // 0..15
int RFIC_API_SetSynthVco(int dev, int vco);                     // 0..8: registers 14, 12
int RFIC_API_SetSynthBand(int dev, int synth, int band);        // RF 0..31, RXTX 0..63
int RFIC_API_SetSynthP(int dev, int synth, int p);              // 2..2047, high byte first
int RFIC_API_SetSynthS1S2(int dev, int synth, int s1, int s2);  // s1 0..1, s2 0..31
int RFIC_API_SetSynthR(int dev, int synth, int r);              // 1..2047, high byte first
int RFIC_API_SetSynthLockDetect(int dev, int mode);             // 0..2: register 38
int RFIC_API_SetSynthCpCurrent(int dev, int synth, int current);
// Any register 0..40; afterwards the shadow's soft reset and scan-mode bits read cleared.
int RFIC_API_WriteRegister(int dev, int address, uint8_t data);

// The baseband side (common block): loopback (394 bit 1), lock bits (352 bit 6 synthesizer
// locked, bit 7 IF unlocked), the IF frequencies kept as offsets in 16-bit registers 16
// (transmit, from 315000) and 18 (receive, from 125000). The getters give the value; an
// IF frequency of another kind than 0 (transmit) or 1 (receive) gives RFIC_INVALID_SYNTH.
int RFIC_API_SetBcLoopBack(int dev, int on);
int RFIC_API_GetBcLoopBackStatus(int dev);
int RFIC_API_GetSynthLockStatus(int dev);
int RFIC_API_GetIfUnlockBit();
int RFIC_API_GetIfFrequency(int dev, int which);
int RFIC_API_SetIfFrequency(int dev, int which, int frequency);

// Scan mode: the chip shifts its registers out into the common block's capture registers
// 353..392 while both it and the baseband are in scan mode (read-back order: baseband on,
// chip on, clock bytes, baseband off, reload from the shadow, capture, compare).
int RFIC_API_SetBcScanModeEnable(int dev, int on);  // common 394, whole; 0
int RFIC_API_SetRficScanModeEnable(int dev);        // register 38 from the shadow, scan bit set
int RFIC_API_SendScanModeClk(int dev, int count);   // count zero bytes; 0 or -1
int RFIC_API_GetScanModeRegFromBc(int dev);         // capture 1..40 from the common block; 0
int RFIC_API_ReadScanModeRegister(int dev, int address);  // 0 for register 0 or above 40
// Registers 1..40 sent again from the shadow in order: the OR of the sends (0 or -1), or
// RFIC_INVALID_DEVICE.
int RFIC_API_PostScanModeReloadRficRegisters(int dev);

// A trace line through the host layer.
int RFIC_API_DebugPrint(const char *format, int a1, int a2, int a3, int a4);
