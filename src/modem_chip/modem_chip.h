// The modem chip's services: what the modem entity, predistortion, the radio scripts, ACM
// and XPIC call to drive the chip. Each takes the carrier (MODEM_DEVICE_0_E) and plain
// values, returns 0, or -1 after a syslog line naming the chip's result, and leaves its
// outputs untouched on failure. Chip traffic is serialised by the command interface.
#pragma once

#include <cstdint>

#include "modem_chip/pvg610_api.h"

#define PVG_BER_TEXT_LEN 40
#define PVG_IQ_PAIRS 4095
#define PVG_IQ_FILE_LEN (4 * PVG_IQ_PAIRS)
#define PVG_IQ_SAMPLE_FILE "/var/lib/qomd/iq_sample.dat"
#define PVG_DEBUG_MASK 0x20000

struct PVG_MODEM_STATUS {
    int32_t mse;  // tenths of dB; -9999 while the modem is not locked
    char ber[PVG_BER_TEXT_LEN];
    int32_t value_8;
    uint32_t value_10;  // signal indication: above 3500 there is no signal from the outdoor unit
    uint32_t value_12;
    uint32_t locked;
    int32_t value_2;
    int32_t value_6;
    uint32_t byte_1;
};

struct PVG_XPIC_STATUS {
    uint32_t xpi;  // 9900 when not valid
    uint32_t valid;
    int32_t value_8;
    uint32_t value_10;
    uint32_t value_4;
};

struct PVG_ACM_THRESHOLD_ROW {
    uint8_t table;  // 0 degrade, 1 improve
    uint16_t profile;
    int16_t threshold;
    uint8_t field_6;
    uint16_t next_profile;
};

struct PVG_COMPLEX {
    int16_t re, im;
};

// Link and firmware
int PVG_InitComDevice(uint8_t carrier);
int PVG_DelectComDevice(uint8_t carrier);
int PVG_IsComDeviceInit(uint8_t carrier);
int PVG_BootFirmware(uint8_t carrier, const uint8_t *image, uint32_t length);
int PVG_VersionGet(uint8_t carrier, char *text);  // "a.b.c" into text (30 bytes) when given
int PVG_IsAlive(uint8_t carrier);
int PVG_VersionPrint(uint8_t carrier);
int PVG_WatchdogInfoLog();
int PVG_LoadConfigFile(uint8_t carrier, const uint8_t *buf, uint32_t length);
int PVG_ConfigFileRun(uint8_t carrier);

// Modem operation
int PVG_ModemAcquireStart(uint8_t carrier);
int PVG_ModemAcmEngineEnable(uint8_t carrier, uint8_t enable);
int PVG_ModemAcmSwitch(uint8_t carrier, uint8_t profile, uint8_t tx_side);
int PVG_ModemAcmProfileEnable(uint8_t carrier, uint16_t profile_mask);
int PVG_BlocksHardReset(uint8_t carrier);
int PVG_TxRxOperationStart(uint8_t carrier);
int PVG_TxByteClkSync(uint8_t carrier);
int PVG_SetPreamble(uint8_t carrier, uint8_t preamble);
int PVG_AlarmEnableSet(uint8_t carrier, uint32_t mask);
int PVG_SlaveLowSignalDetectionEnable(uint8_t carrier);
int PVG_InitAcmfixedMode(uint8_t carrier);
int PVG_set_XPD_threshold_and_SlaveBW_for_XPIC(uint8_t carrier);
int PVG_SlaveSetXpicAcmFactor(uint8_t carrier);
int PVG_ModemAcmThresholdSet(const PVG_ACM_THRESHOLD_ROW *row);
int PVG_AcmCountersGet(uint8_t carrier, uint16_t *first, uint16_t *second);
int PVG_DeviceReset(uint8_t carrier);      // always 0
int PVG_BlockSoftReset(uint8_t carrier);   // not supported: always -1
int PVG_LoopbackSet(uint8_t carrier, int mode);  // 1 near-end, 2 far-end, else none
int PVG_TransmitterModeSet(uint8_t carrier, int mode, int32_t frequency);
int PVG_IQDelaySet(uint8_t carrier, int mode, uint8_t fdf_table_index, uint16_t fdf_int_delay);

// Status
int PVG_ModemStatusGet(uint8_t carrier, PVG_MODEM_STATUS *status);
int PVG_ModemLockStatusGet(uint8_t carrier, uint8_t *locked);
int PVG_IsModemLocked(uint8_t carrier);
int PVG_ModemXpicStatusGet(uint8_t carrier, PVG_XPIC_STATUS *status);
int PVG_ModemFecCountersGet(uint8_t carrier, uint32_t counters[3]);
int PVG_AlarmStatusGet(uint8_t carrier, uint32_t *status);
int PVG_GetHostInfo(uint8_t carrier, uint8_t *info1, uint8_t *info2, uint8_t *info3);
// The bit-error ratio (units of 2^-32) as "%dE%d" into text (PVG_BER_TEXT_LEN bytes).
void PVG_BerToStr(int32_t ratio, char *text);
// The result code's name; "UNKNOWN" (logged) for a code without one.
const char *PVG_Err2Str(int code);

// Registers
int PVG_RegisterWrite(uint8_t carrier, uint16_t address, uint16_t data);
int PVG_RegisterWrite2SlavePVG(uint8_t carrier, uint16_t address, uint16_t data);
int PVG_RegisterRead(uint8_t carrier, uint16_t address, uint16_t *data);
int PVG_RegisterRead2SlavePVG(uint8_t carrier, uint16_t address, uint16_t *data);
int PVG_SetScramblerSeed(uint8_t carrier, uint32_t seed);
int PVG_SetSyncMode(uint8_t carrier, uint32_t mode);
int PVG_SetXpicSlaveMute(uint8_t carrier, uint8_t mute);
int PVG_GetXpicSlaveMute(uint8_t carrier, uint8_t *mute);
int PVG_SetSlicerInputScalingBy2(uint8_t carrier);
int PVG_DisableSlavePVG(uint8_t carrier);

// Predistortion and pre-emphasis
int PVG_ModemPreemphasisCoefsSet(uint8_t carrier, const PVG_COMPLEX taps[10], int16_t common);
int PVG_ModemPreemphasisCoefsGet(uint8_t carrier, PVG_COMPLEX taps[10]);
int PVG_ModemPredistortionCoefsSet(uint8_t carrier, int16_t rho_cos, int16_t rho_sin);
int PVG_ModemPredistortionCoefsGet(uint8_t carrier, int16_t *g3_re, int16_t *g3_im);
int PVG_ModemPredistortionDisable(uint8_t carrier);
int PVG_ModemPreemphasisDisable(uint8_t carrier);
int PVG_ModemPdDisable(uint8_t carrier);  // always 0

// IQ samples
int PVG_ModemIqSamplesGet(uint8_t carrier, uint32_t pairs, uint8_t *buf);
int PVG_ModemIqSamplesFileGet(uint8_t carrier, const char *file);
// Writes PVG_IQ_FILE_LEN bytes to the file (none: the default), reads them back and
// compares; -1 when any step fails or the file does not hold what was written.
int PVG_CopyIqSampleToFile(uint8_t carrier, const uint8_t *samples, const char *file);

// The debug relay (TCP 2160). Init starts its listener once (0 when it runs already, -1 when
// the thread cannot be made); CloseServer drops the client being served; MessageForward is
// one relayed block (0 or -1, logged).
int PVG_MdpServerInit(uint8_t carrier);
int PVG_MdpCloseServer(uint8_t carrier);
int PVG_ComMessageForward(uint8_t carrier, const uint8_t *bytes, uint32_t length, uint8_t *reply, uint32_t *reply_len);
// Serves one connected client on the calling thread, each read of fd one block to the chip,
// until it leaves, stays silent for 20 s or is dropped by CloseServer; closes fd.
void PVG_MdpTcpServer(uint8_t carrier, int fd);

// Debug and test
void PVG_DbgEnable(int flag);
void PVG_DbgPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The modem entity's driver test command; 0 whatever the action's outcome, -1 when the
// link cannot be opened.
int test_PVG(uint8_t carrier, int code);
int test_PVG_UploadFile(uint8_t carrier, const char *file);
int test_PVG_UploadConfigFile(uint8_t carrier, const char *file);
int test_PVG_UploadBootFileOnly(uint8_t carrier, const char *file);
int PVG_BootBlockWrite(uint8_t carrier, const uint8_t *image, uint32_t length);
int PVG_ModemUpdateTxOfTx(uint8_t carrier, int enable);
