// The modem chip's command interface: one function per chip opcode on the carrier's host
// context. Every command returns a PVG610_ERROR_E value and holds the carrier's API mutex
// for its whole run (the lock order is the API mutex, then the host mutex). Values go in
// and come out in host order; the byte-order maps of the port layer make them the chip's.
#pragma once

#include <cstdint>

// Carrier index, the first argument of the commands. Index 0 is the only one defined, and
// PVG610_API_ComSet answers any other with code 17.
enum MODEM_DEVICE_E { MODEM_DEVICE_0_E = 0 };

// Results of the commands. Failures are positive numbers, so a caller must compare with
// PVG610_SUCCESS_MSG_E; a test for a value below 0, as used with the PVG_ services, would miss
// every one of them. The values run from 0 to 50 without a gap.
enum PVG610_ERROR_E {
    PVG610_SUCCESS_MSG_E = 0,
    PVG610_BOOT_DATA_TOO_BIG_E = 1,
    PVG610_BOOT_DATA_TOO_SMALL_E = 2,
    PVG610_BOOT_DATA_WRONG_INDEX_E = 3,
    PVG610_BOOT_INVALID_CHECKSUM_E = 4,
    PVG610_BOOT_INVALID_JUMP_ADDRESS_E = 5,
    PVG610_BOOT_OPCODE_UNEXPECTED_E = 6,
    PVG610_BOOT_FW_NOT_ALIVE_E = 7,
    PVG610_FW_NOT_ALIVE_E = 8,
    PVG610_INVALID_MSG_RX_E = 9,
    PVG610_INVALID_MSG_OPCODE_E = 10,
    PVG610_ERROR_IN_COM_RECEIVE_E = 11,
    PVG610_INVALID_MODEM_INDEX_E = 12,
    PVG610_ERROR_NOT_CONFIGURED_E = 13,
    PVG610_INVALID_INTERFACE_E = 14,
    PVG610_MEDIA_NOT_INITIALIZED_E = 15,
    PVG610_INVALID_MEDIA_E = 16,
    PVG610_INVALID_DEVICE_INDEX_E = 17,
    PVG610_HOST_MAILBOX_EMPTY_E = 18,
    PVG610_HOST_MAILBOX_FULL_E = 19,
    PVG610_ERROR_IN_SWITCH_E = 20,
    PVG610_ERROR_ACM_ENGINE_ENABLED_E = 21,
    PVG610_PRBS_ALREADY_CONNECTED_E = 22,
    PVG610_INVALID_PARAMS_E = 23,
    PVG610_ERROR_APLL_ALREADY_CONFIGURED_E = 24,
    PVG610_ERROR_GPI_PBRS_NOT_READY_E = 25,
    PVG610_ERROR_GPI_PBRS_BYPASS_E = 26,
    PVG610_PERIPHERAL_NOT_READY_E = 27,
    PVG610_FLASH_TIMEOUT_E = 28,
    PVG610_ERROR_IN_FLASH_OPERATION_E = 29,
    PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E = 30,
    PVG610_ERROR_CFG_FILE_LEN_TOO_SMALL_E = 31,
    PVG610_ERROR_CFG_FILE_CRC_E = 32,
    PVG610_ERROR_CFG_FILE_UNKNOWN_RECORD_TYPE_E = 33,
    PVG610_ERROR_CFG_FILE_VERSION_E = 34,
    PVG610_ERROR_CFG_FILE_MODEM_TYPE_E = 35,
    PVG610_IQ_SAMPLES_GET_ERROR_E = 36,
    PVG610_LOOPBACK_INVALID_REQUEST_E = 37,
    PVG610_PERIPHERAL_TOO_MANY_BYTES_E = 38,
    PVG610_PERIPHERAL_TRANSACTION_LEN_CANNOT_BE_ZERO_E = 39,
    PVG610_PERIPHERAL_I2C_ERROR_E = 40,
    PVG610_PERIPHERAL_I2C_SHARING_ERROR_E = 41,
    PVG610_PERIPHERAL_TIMEOUT_E = 42,
    PVG610_PERIPHERAL_INVALID_SLAVE_ADDRESS_E = 43,
    PVG610_ETHERNET_TIMEOUT_E = 44,
    PVG610_ETHERNET_NOT_CONFIGURED_E = 45,
    PVG610_BLOCK_RESET_WRONG_VALUE_E = 46,
    PVG610_ACM_IMPROVE_REQUEST_EXPIRED_E = 47,
    PVG610_PREDISTORTION_REACHED_SATURATION_E = 48,
    PVG610_TEST_BUS_BUSY_E = 49,
    PVG610_ACM_ENGINE_NOT_ALLOWED_UNDER_PROTECTION_E = 50,
};
// Has to equal the highest code above: a new code 51 needs this raised too, or a range check
// against it would treat the new code as unknown.
#define PVG610_ERROR_LAST 50

// The predistortion record of opcodes 43 and 71.
struct PVG610_PD_COEFS {
    // Three complex coefficients, the first two as 16-bit pairs and g5 as a 32-bit pair: 4 * 2 + 2
    // * 4 = 16 bytes. The service PVG_ModemPredistortionCoefsGet hands on the g3 pair alone, so
    // the others can be read only through the command.
    int16_t g1_re, g1_im, g3_re, g3_im;
    int32_t g5_re, g5_im;
};

// Reply payload sizes of the status records the services read (host order).
#define PVG610_MODEM_STATUS_LEN 33
#define PVG610_FEC_COUNTERS_LEN 28
// The service's PVG_XPIC_STATUS has five 32-bit fields, 20 bytes, so this 14-byte record cannot be
// copied over it; each field has to be taken out separately.
#define PVG610_XPIC_STATUS_LEN 14
#define PVG610_VERSION_LEN 7
// The rows divide one sample into 128 steps: row 64 is a delay of half a sample, and row 127, the
// last, is 127/128.
#define PVG610_FDF_ROWS 128
// Filter coefficients in a row; the whole table is 128 * 14 = 1792 values of 16 bits.
#define PVG610_FDF_TAPS 14
// Size of the first boot stage, the part of the image that is written raw; what follows it is
// loaded as records.
#define PVG610_BOOT_STAGE_LEN 8192

// Row k of the fractional-delay filter table (a delay of k/128 sample); none for k >= 128.
const int16_t *PVG610_FdfRow(unsigned k);

// ---------------------------------------------------------------------------------------
// Set-up, locks and boot

int PVG610_API_ModuleInit();
int PVG610_API_ModuleExit();
// Sets up the carrier's context: kind 0 closes the link, 2 is the SPI device; 17 for a
// carrier other than 0, 16 for a kind above 3.
int PVG610_API_ComSet(uint8_t carrier, uint32_t interface_kind, uint32_t sys_clock);
int PVG610_API_ComTimeoutSet(uint8_t carrier, uint32_t timeout_ms);
int PVG610_API_MsgRelay(uint8_t src, uint8_t dst);
// Passes a complete host message unchanged and returns the chip's reply message unchanged
// (none for opcodes 3 and 7, or a block above 256 bytes, which goes raw).
int PVG610_API_MsgForward(uint8_t carrier, const uint8_t *msg, uint32_t length, uint8_t *reply, uint32_t *reply_len);
// Checks the image, pulses the reset line (mode 1 warm, else cold), writes the first
// stage raw and loads the records; nothing is touched for an image that fails a check.
int PVG610_API_FirmwareBoot(uint8_t carrier, const uint8_t *image, uint32_t length, int reset_mode);
// Takes no reset mode, unlike PVG610_API_FirmwareBoot, where the caller chooses between a warm and
// a cold reset.
int PVG610_API_FirmwareBootByMessages(uint8_t carrier, const uint8_t *image, uint32_t length);
// The service PVG_DeviceReset returns 0 in every case, so a caller that must know whether the
// reset failed needs the result of this command.
int PVG610_API_DeviceReset(uint8_t carrier, int mode);
// 1 when the image's size field and record lengths stay inside it and its checksum fits.
int PVG610_ImageChecksumOk(const uint8_t *image, uint32_t length);

void PVG_HostMutexCreate(uint8_t carrier);
// The inner lock. A thread that holds it and then waits for the same carrier's API mutex can
// deadlock with a command that already has the API mutex and is waiting for this one.
void PVG_HostMutexGet(uint8_t carrier);
void PVG_HostMutexRelease(uint8_t carrier);
void PVG_ApiMutexCreate(uint8_t carrier);
// The outer lock, to be taken before the host mutex. A command holds it until it returns, so one
// that waits long for the chip delays the carrier's other commands. It covers one command at a
// time: a read followed by a write is not whole by itself.
void PVG_ApiMutexGet(uint8_t carrier);
void PVG_ApiMutexRelease(uint8_t carrier);

// ---------------------------------------------------------------------------------------
// Commands (opcode in brackets). Sub-unit sub goes into byte 1 of the requests.

int PVG610_API_VersionGet(uint8_t carrier, uint8_t version[PVG610_VERSION_LEN]);        // 4
// len is 16 bits wide, so one call can describe at most 65535 bytes. PVG_LoadConfigFile takes a
// 32-bit length, and a larger value must be refused before it is narrowed: 65536 would arrive here
// as 0.
int PVG610_API_ConfigFileLoad(uint8_t carrier, uint8_t sub, const uint8_t *buf, uint16_t len);  // 8
int PVG610_API_ConfigFileRun(uint8_t carrier, uint8_t sub);                             // 9
// capacity is what keeps the copy inside buf, since the length of the file is known only from the
// reply.
int PVG610_API_ConfigFileRead(uint8_t carrier, uint8_t sub, uint8_t *buf, uint32_t capacity, uint32_t *len);  // 10
int PVG610_API_Op11WaitReady(uint8_t carrier, uint8_t sub);
int PVG610_API_Op12WaitReady(uint8_t carrier, uint8_t sub);
int PVG610_API_Op13WaitReady(uint8_t carrier, uint8_t sub);
int PVG610_API_Op14WaitReady(uint8_t carrier, const uint8_t *bytes, uint32_t n);
int PVG610_API_Op15BulkSend(uint8_t carrier, uint8_t selector, const uint8_t *data, uint32_t n);  // 15, 20
int PVG610_API_Op16Restart(uint8_t carrier, uint8_t byte);
int PVG610_API_Op17WaitReady(uint8_t carrier, uint8_t byte);
int PVG610_API_Op18InfoGet(uint8_t carrier, uint32_t *a, uint32_t *b, uint32_t *c, uint16_t *d);
int PVG610_API_RegisterRead(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t select, uint16_t *value);  // 22
int PVG610_API_RegisterWrite(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t select, uint16_t value);  // 23
// out must have room for count values of 16 bits, so count 100 needs 200 bytes. The registers
// follow from the one start address; for scattered registers there is the list read below.
int PVG610_API_RegisterBlockRead(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t sel, uint8_t inc,
                                 uint32_t count, uint16_t *out);  // 24
// addrs and out each hold count entries, since every register is named by its own address.
int PVG610_API_RegisterListRead(uint8_t carrier, uint8_t sub, uint32_t count, uint8_t sel, const uint16_t *addrs,
                                uint16_t *out);  // 25
int PVG610_API_RegisterBlockWrite(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t sel, uint8_t inc,
                                  uint32_t count, const uint16_t *values);  // 26
// Here count is in 32-bit words, so count 100 needs 400 bytes, twice as much as the 16-bit block
// read.
int PVG610_API_Block32Read(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c, uint32_t count,
                           uint32_t *out);  // 27
int PVG610_API_Block32Write(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c, uint32_t count,
                            const uint32_t *values);  // 28
int PVG610_API_Op29Set(uint8_t carrier, uint8_t sub, uint16_t a, uint8_t b, uint16_t c, uint8_t d, uint8_t e);
int PVG610_API_AlarmEnableSet(uint8_t carrier, uint32_t mask);  // 30
int PVG610_API_Op31Get(uint8_t carrier, uint32_t *value);
int PVG610_API_AlarmStatusGet(uint8_t carrier, uint32_t *status);  // 32
int PVG610_API_Op33Get(uint8_t carrier, uint8_t sub, uint32_t words[5], uint8_t *byte);
int PVG610_API_Op34Set(uint8_t carrier, const uint8_t bytes[32]);
int PVG610_API_HostInfoGet(uint8_t carrier, uint8_t info[32]);  // 35
// The length in the brackets is not enforced by the language: rec arrives as a plain pointer, and
// a buffer below 33 bytes would be overrun. The same holds for the other array parameters here.
// Values come out in host order, so they must not be swapped again.
int PVG610_API_ModemStatusGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_MODEM_STATUS_LEN]);  // 36
int PVG610_API_Op37Get(uint8_t carrier, uint8_t sub, uint32_t words[8]);
int PVG610_API_ModemFecCountersGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_FEC_COUNTERS_LEN]);  // 38
int PVG610_API_Op39Get(uint8_t carrier, uint8_t sub, uint8_t out[24]);
int PVG610_API_Op40Get(uint8_t carrier, uint8_t sub, uint8_t out[8]);
int PVG610_API_Op41Get(uint8_t carrier, uint8_t sub, uint8_t arg, uint8_t out[108]);
int PVG610_API_ModemXpicStatusGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_XPIC_STATUS_LEN]);  // 42
int PVG610_API_ModemPredistortionCoefsGet(uint8_t carrier, uint8_t sub, PVG610_PD_COEFS *coefs);  // 43
// The service works with 10 complex taps, which are 20 values of 16 bits, while the command moves
// 62 (124 bytes). A buffer sized for the service's taps is therefore too small. Signed taps travel
// as bit patterns: -1 appears as 0xFFFF.
int PVG610_API_ModemPreemphasisCoefsGet(uint8_t carrier, uint8_t sub, uint16_t values[62]);        // 44
int PVG610_API_AcmCountersGet(uint8_t carrier, uint8_t sub, uint16_t *first, uint16_t *second);      // 45
// 46 and 47: pairs (<= 4095) of 4 bytes each, copied as the chip sends them.
int PVG610_API_ModemIqSamplesGet(uint8_t carrier, uint8_t sub, uint32_t pairs, uint8_t *buf, uint8_t byte,
                                 uint8_t options);
int PVG610_API_Op48Get(uint8_t carrier, uint8_t sub, uint16_t *value);
int PVG610_API_Op49Get(uint8_t carrier, uint8_t sub, uint8_t out[108]);
// rec is not const: it carries the request in and can be overwritten, so a caller that wants to
// repeat a transaction should fill it again. The record of opcode 52 below is only read.
int PVG610_API_EthernetTransaction(uint8_t carrier, uint8_t sub, uint8_t rec[8]);  // 50, 51
int PVG610_API_Op52Set(uint8_t carrier, uint8_t sub, const uint8_t rec[8]);
// No capacity is passed for out, so the caller must provide room for everything the mask can
// select.
int PVG610_API_Op53MaskGet(uint8_t carrier, uint8_t sub, uint32_t mask, uint8_t *out, uint16_t *follow);
int PVG610_API_Op54Get(uint8_t carrier, uint8_t sub, uint8_t mask, uint8_t *out, uint16_t *follow);
int PVG610_API_Op55Get(uint8_t carrier, uint8_t sub, uint8_t out[180], uint16_t *follow);
int PVG610_API_Op56MaskGet(uint8_t carrier, uint8_t sub, uint32_t mask, uint16_t *out);
int PVG610_API_Op57MaskGet(uint8_t carrier, uint8_t sub, uint8_t mask, uint16_t *out);
int PVG610_API_Op58Get(uint8_t carrier, uint8_t sub, uint8_t out[144]);
int PVG610_API_Op59Get(uint8_t carrier, uint8_t sub, uint16_t *value);
int PVG610_API_BlocksHardReset(uint8_t carrier, uint8_t sub);  // 60
// data is only read and len is in bytes. A value longer than 243 bytes could not be read back
// whole with opcode 62.
int PVG610_API_ParamSet(uint8_t carrier, uint8_t sub, uint32_t id, const uint8_t *data, uint32_t len);  // 61
// 62: the count of data bytes copied (at most 243) in *len.
int PVG610_API_ParamGet(uint8_t carrier, uint8_t sub, uint32_t id, uint8_t *data, uint32_t *len);
// addr is a 32-bit address, unlike the 16-bit ones of the register commands, and data must have
// room for len bytes.
int PVG610_API_MemoryRead(uint8_t carrier, uint8_t sub, uint32_t addr, uint8_t *data, uint32_t len);         // 63
int PVG610_API_MemoryWrite(uint8_t carrier, uint8_t sub, uint32_t addr, const uint8_t *data, uint32_t len);  // 64
int PVG610_API_LoopbackSet(uint8_t carrier, uint8_t sub, uint8_t loop, uint32_t word, uint8_t b5, uint8_t b6);  // 65
// freq is unsigned here but signed in PVG_TransmitterModeSet. A negative frequency passes as its
// two's complement, so -1000 becomes 4294966296 with the same 32 bits.
int PVG610_API_TransmitterModeSet(uint8_t carrier, uint8_t sub, uint8_t mode, uint32_t freq, uint16_t extra);  // 66
int PVG610_API_Op67Set(uint8_t carrier, uint8_t sub, uint8_t a);
int PVG610_API_Op68Set(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
int PVG610_API_Op69Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
int PVG610_API_ModemAcquireStart(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);  // 70
// The whole record is handed over, so to change one coefficient, read the record with opcode 43,
// alter it and send it back; fields left unset would replace the present ones. The two commands
// lock separately, so callers doing this need their own lock around the pair.
int PVG610_API_ModemPredistortionCoefsSet(uint8_t carrier, uint8_t sub, const PVG610_PD_COEFS *coefs);  // 71
// All 62 values must be valid, not just the 20 that make up the service's 10 taps.
int PVG610_API_ModemPreemphasisCoefsSet(uint8_t carrier, uint8_t sub, const uint16_t values[62]);        // 72
int PVG610_API_Op73Set(uint8_t carrier, uint8_t sub, uint32_t a);
int PVG610_API_Op74Set(uint8_t carrier, uint8_t sub, uint32_t a);
int PVG610_API_AcmEngineEnable(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);  // 75
// The mask is 16 bits wide, which leaves room for 16 profiles at one bit each.
int PVG610_API_AcmProfileEnable(uint8_t carrier, uint8_t sub, uint16_t mask);        // 76
int PVG610_API_AcmSwitch(uint8_t carrier, uint8_t sub, uint8_t profile, uint8_t tx_side);  // 77
int PVG610_API_Op78Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
// profile and next_profile are 8 bits here but 16 in PVG_ACM_THRESHOLD_ROW, so a row's value above
// 255 would lose its high byte: 256 becomes 0. threshold stays signed and may be negative.
int PVG610_API_AcmThresholdSet(uint8_t carrier, uint8_t sub, uint8_t table, uint8_t profile, int16_t threshold,
                               uint8_t a, uint8_t b, uint8_t c, uint8_t next_profile);  // 79
int PVG610_API_AcmThresholdGet(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, const uint8_t more[6],
                               uint16_t *value, uint8_t bytes[4]);  // 80
int PVG610_API_Op81(uint8_t carrier, uint8_t sub);
int PVG610_API_Op82Set(uint8_t carrier, uint8_t sub, const uint32_t words[4]);
int PVG610_API_Op83Set(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c);
int PVG610_API_Op84Set(uint8_t carrier, uint8_t sub, const uint8_t *data, uint16_t n);
int PVG610_API_Op85Get(uint8_t carrier, uint8_t sub, uint8_t out[34]);
int PVG610_API_Op86Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op87Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
int PVG610_API_Op88Set(uint8_t carrier, uint8_t sub, uint8_t a);
int PVG610_API_Op89Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
int PVG610_API_Op90Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
int PVG610_API_Op91Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b);
int PVG610_API_Op92Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op93Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op94Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op95Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op96Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c);
int PVG610_API_Op97Get(uint8_t carrier, uint8_t sub, uint16_t *a, uint16_t *b, uint32_t *c, uint32_t *d);
int PVG610_API_Op98Get(uint8_t carrier, uint8_t sub, uint32_t *a, uint32_t *b);
int PVG610_API_Op99Set(uint8_t carrier, uint8_t sub, uint8_t a);
// Peripheral transactions: a request, then polls until the reply's byte 0 says done.
int PVG610_API_PeripheralTransaction(uint8_t carrier, uint8_t slave, const uint8_t *wr, uint32_t wr_count,
                                     uint8_t *rd, uint32_t rd_count, const uint8_t header[3], uint8_t req_op,
                                     uint8_t poll_op, uint32_t poll_ms, uint32_t total_ms, uint8_t max_slave);
// Uses the opcode pair 100 and 101, one for the request and one for the polls. The API mutex is
// held throughout, so a slow slave also holds up the carrier's other commands.
int PVG610_API_I2cTransaction(uint8_t carrier, uint8_t byte, uint8_t slave, const uint8_t *wr, uint32_t wr_count,
                              uint8_t *rd, uint32_t rd_count);  // 100, 101
// The same request and poll scheme with opcodes 102 and 103; the caller supplies three header
// bytes where the I2C form takes one.
int PVG610_API_Op102Transaction(uint8_t carrier, const uint8_t header[3], uint8_t slave, const uint8_t *wr,
                                uint32_t wr_count, uint8_t *rd, uint32_t rd_count);  // 102, 103
int PVG610_API_Op104Set(uint8_t carrier, uint8_t a, uint8_t b);
int PVG610_API_Op105Set(uint8_t carrier, uint16_t a, uint16_t b);
int PVG610_API_Op106Get(uint8_t carrier, uint16_t a, uint16_t *value);
int PVG610_API_TxByteClkSync(uint8_t carrier, uint8_t sub);  // 107
int PVG610_API_Op108Set(uint8_t carrier, uint8_t sub, uint8_t a);
int PVG610_API_XpicSlaveMuteSet(uint8_t carrier, uint8_t sub, uint8_t mute);  // 109
int PVG610_API_PreambleSet(uint8_t carrier, uint8_t sub, uint8_t preamble);   // 110
// The delay is split into whole samples and a table row for the fraction: 2.25 samples is delay 2
// with row 32, as 32/128 is 0.25. row can hold up to 255, but the table ends at 127, so callers
// must keep it below 128.
int PVG610_API_IqDelaySet(uint8_t carrier, uint8_t sub, uint8_t mode, uint8_t row, uint16_t delay);  // 111
// The length of the reply varies: out must have room for the full 248 bytes, and only the first
// *len of them are meaningful afterwards.
int PVG610_API_Op112Get(uint8_t carrier, uint8_t sub, uint8_t out[248], uint32_t *len);
int PVG610_API_TxRxOperationStart(uint8_t carrier, uint8_t sub);  // 113
int PVG610_API_Op114Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint16_t c);
int PVG610_API_Op115Get(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint16_t *value);
int PVG610_API_Op116Get(uint8_t carrier, uint8_t sub, uint8_t *value);
