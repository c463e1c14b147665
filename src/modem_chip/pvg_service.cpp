// The modem chip's services: link and firmware, modem operation, status records, chip
// registers, predistortion, IQ samples and the driver's test command.
#include "modem_chip/modem_chip.h"

#include "MRMC/MRMC.h"
#include "Modem/Modem.h"
#include "engine/vrex.h"
#include "engine/dm_error.h"
#include "engine/entity.h"
#include "hw/spi.h"
#include "modem_chip/pvg_host.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// The trailing %c conversions of the chip's error lines carry zero bytes, as the driver
// always gave them.
#define Z5 0, 0, 0, 0, 0
// Choose the macro by the number of %c conversions in the format: a line with a carrier, an error
// name and four %c takes Z4.
#define Z4 0, 0, 0, 0
#define Z3 0, 0, 0
#define Z2 0, 0

namespace {

constexpr uint32_t SPI_CLOCK = 200000000;
constexpr uint32_t LINK_TIMEOUT_MS = 300;
constexpr uint16_t REG_TX_SCRAMBLER = 0x2802, REG_RX_SCRAMBLER = 0x7C02, REG_SYNC_MODE = 0x5C3F,
                   REG_SLAVE_MUTE = 0x5807, REG_SLICER = 0x5C02, REG_PREEMPH_INDEX = 0x3002,
                   REG_PREEMPH_DATA = 0x3003;
constexpr uint32_t WD_INFO_ADDR = 0x12C0C;

// One flag serves all carriers. It is cleared at the start of PVG_InitComDevice and of
// PVG_DelectComDevice, and set only when both link settings have succeeded.
std::atomic<bool> link_open{false};
std::atomic<bool> debug_on{false};

// The error code is the index, so the order must follow the PVG610 error enumeration. A name left
// out would leave a null pointer at the end of the table, and PVG_Err2Str would hand that to a %s
// conversion.
const char *const err_names[PVG610_ERROR_LAST + 1] = {
    "PVG610_SUCCESS_MSG_E", "PVG610_BOOT_DATA_TOO_BIG_E", "PVG610_BOOT_DATA_TOO_SMALL_E",
    "PVG610_BOOT_DATA_WRONG_INDEX_E", "PVG610_BOOT_INVALID_CHECKSUM_E", "PVG610_BOOT_INVALID_JUMP_ADDRESS_E",
    "PVG610_BOOT_OPCODE_UNEXPECTED_E", "PVG610_BOOT_FW_NOT_ALIVE_E", "PVG610_FW_NOT_ALIVE_E",
    "PVG610_INVALID_MSG_RX_E", "PVG610_INVALID_MSG_OPCODE_E", "PVG610_ERROR_IN_COM_RECEIVE_E",
    "PVG610_INVALID_MODEM_INDEX_E", "PVG610_ERROR_NOT_CONFIGURED_E", "PVG610_INVALID_INTERFACE_E",
    "PVG610_MEDIA_NOT_INITIALIZED_E", "PVG610_INVALID_MEDIA_E", "PVG610_INVALID_DEVICE_INDEX_E",
    "PVG610_HOST_MAILBOX_EMPTY_E", "PVG610_HOST_MAILBOX_FULL_E", "PVG610_ERROR_IN_SWITCH_E",
    "PVG610_ERROR_ACM_ENGINE_ENABLED_E", "PVG610_PRBS_ALREADY_CONNECTED_E", "PVG610_INVALID_PARAMS_E",
    "PVG610_ERROR_APLL_ALREADY_CONFIGURED_E", "PVG610_ERROR_GPI_PBRS_NOT_READY_E", "PVG610_ERROR_GPI_PBRS_BYPASS_E",
    "PVG610_PERIPHERAL_NOT_READY_E", "PVG610_FLASH_TIMEOUT_E", "PVG610_ERROR_IN_FLASH_OPERATION_E",
    "PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E", "PVG610_ERROR_CFG_FILE_LEN_TOO_SMALL_E", "PVG610_ERROR_CFG_FILE_CRC_E",
    "PVG610_ERROR_CFG_FILE_UNKNOWN_RECORD_TYPE_E", "PVG610_ERROR_CFG_FILE_VERSION_E",
    "PVG610_ERROR_CFG_FILE_MODEM_TYPE_E", "PVG610_IQ_SAMPLES_GET_ERROR_E", "PVG610_LOOPBACK_INVALID_REQUEST_E",
    "PVG610_PERIPHERAL_TOO_MANY_BYTES_E", "PVG610_PERIPHERAL_TRANSACTION_LEN_CANNOT_BE_ZERO_E",
    "PVG610_PERIPHERAL_I2C_ERROR_E", "PVG610_PERIPHERAL_I2C_SHARING_ERROR_E", "PVG610_PERIPHERAL_TIMEOUT_E",
    "PVG610_PERIPHERAL_INVALID_SLAVE_ADDRESS_E", "PVG610_ETHERNET_TIMEOUT_E", "PVG610_ETHERNET_NOT_CONFIGURED_E",
    "PVG610_BLOCK_RESET_WRONG_VALUE_E", "PVG610_ACM_IMPROVE_REQUEST_EXPIRED_E",
    "PVG610_PREDISTORTION_REACHED_SATURATION_E", "PVG610_TEST_BUS_BUSY_E",
    "PVG610_ACM_ENGINE_NOT_ALLOWED_UNDER_PROTECTION_E",
};

const char *E(int rc) { return PVG_Err2Str(rc); }

// 0 for a command that succeeded, else -1 after the error line.
int result(int rc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The arguments are worked out before rc is tested, so E(rc) runs on success too. The caller
// learns only 0 or -1; the chip's own code is found in the log line alone.
int result(int rc, const char *fmt, ...)
{
    if (rc == PVG610_SUCCESS_MSG_E)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    log_verr(fmt, ap);
    va_end(ap);
    return -1;
}

// The size of the list is the length sent, so the number of bytes written at the call matters:
// parameter 36 gets one byte, while 3, 35 and 37 get four.
int set_param(uint8_t carrier, uint32_t id, std::initializer_list<uint8_t> data)
{
    std::vector<uint8_t> d(data);
    return PVG610_API_ParamSet(carrier, 0, id, d.data(), uint32_t(d.size()));
}

// Takes two bytes of a status record as a signed number: 0xFF38 becomes -200.
int16_t rd_i16(const uint8_t *p) { return int16_t(be_get16(p)); }

// The whole file in memory; 0, or -1 after the caller's texts for a missing, unreadable
// or short file. texts: not found, stat, malloc, read.
struct LoadTexts {
    // Each text is used as a format, so its conversions must match the call in load_file: missing
    // and stat take the name and five %c, alloc takes the size and five %c, and read takes the
    // name, the wanted and the read size, and three %c.
    const char *missing, *stat, *alloc, *read;
};

int load_file(const std::string &name, std::vector<uint8_t> *data, const LoadTexts &t)
{
    FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        log_err(t.missing, name.c_str(), Z5);
        return -1;
    }
    // The size is taken from the open file and not from its name, so it belongs to the same file
    // that is read below.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
        log_err(t.stat, name.c_str(), Z5);
        std::fclose(f);
        return -1;
    }
    size_t size = size_t(st.st_size);
    // The vector throws when memory runs out. The exception is caught here so that the file gets
    // closed and the caller sees -1 like any other failure.
    try {
        data->assign(size, 0);
    } catch (...) {
        log_err(t.alloc, int(size), Z5);
        std::fclose(f);
        return -1;
    }
    log_err("Read File into RAM. File name=%s, size=%d AsicDataUploadPtr=0x%x %c%c%c\r\n", name.c_str(), int(size),
            unsigned(uintptr_t(data->data())), Z3);
    // An empty file skips the read and counts as success with no data, so the action that receives
    // the buffer has to cope with a length of 0.
    size_t got = size > 0 ? std::fread(data->data(), 1, size, f) : 0;
    std::fclose(f);
    if (got != size) {
        log_err(t.read, name.c_str(), int(size), int(got), Z3);
        return -1;
    }
    return 0;
}

// A null or empty name selects the fallback under /tmp/, passed through unit_path. A given name is
// used as it stands, cut to 99 characters.
std::string bench_file(const char *file, const char *fallback)
{
    if (file != nullptr && *file != '\0')
        return std::string(file).substr(0, 99);
    return unit_path(std::string("/tmp/") + fallback);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Debug lines

void PVG_DbgEnable(int flag) { debug_on = flag != 0; }

void PVG_DbgPrint(const char *fmt, ...)
{
    // With debug off nothing is formatted, but the caller's arguments have been evaluated already,
    // so they should be cheap and free of side effects.
    if (!debug_on)
        return;
    // Longer lines are cut to 511 characters and the closing zero.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The finished line is passed as an argument and not as the format, so a percent sign in it is
    // printed and not read as a conversion.
    DM_LogMsg(MODEM_EntityID.load(), PVG_DEBUG_MASK, "%s", line);
}

// Gives a string that the caller must not free. Codes outside the table, negative ones included,
// give "UNKNOWN" after an error line, so the result can be used in a log call straight away.
const char *PVG_Err2Str(int code)
{
    if (code >= 0 && code <= PVG610_ERROR_LAST)
        return err_names[code];
    log_err("PVG_Err2Str ERROR!!! invalid ErrMsg=%d %c%c%c%c%c\r\n", code, Z5);
    return "UNKNOWN";
}

// Turns a fraction of 2^32 into text with a whole-number mantissa, using integers only. The text
// buffer must hold PVG_BER_TEXT_LEN bytes; a null pointer is ignored.
void PVG_BerToStr(int32_t v, char *text)
{
    // Each divisor is about 2^32 times the power of ten in its row: 429496730 is a tenth of 2^32.
    // The rows must stay in falling order, because the first one whose limit is passed is used.
    static const struct {
        int32_t above, divisor;
        int exponent;
    } rows[] = {
        {429496729, 429496730, -1}, {42949672, 42949673, -2}, {4294966, 4294967, -3}, {429496, 429497, -4},
        {42949, 42949, -5},         {4294, 4294, -6},         {428, 429, -7},         {42, 42, -8},
        {3, 4, -9},
    };
    if (text == nullptr)
        return;
    // An unsigned value of 2^31 or more arrives here as a negative number and gets this text.
    if (v < 0) {
        std::snprintf(text, PVG_BER_TEXT_LEN, "0E0");
        return;
    }
    if (v == 0) {
        std::snprintf(text, PVG_BER_TEXT_LEN, "0E-15");
        return;
    }
    // For v = 1000 the first row passed is 428, and 1000 / 429 is 2, so the text is "2E-7"; the
    // exact fraction is about 2.3E-7. The mantissa may have two digits: 42 gives 42 / 4, "10E-9".
    for (const auto &r : rows)
        if (v > r.above) {
            std::snprintf(text, PVG_BER_TEXT_LEN, "%dE%d", v / r.divisor, r.exponent);
            return;
        }
    // Only 1 to 3 get here. One step of 2^-32 is about 2.3E-10, so doubling gives "2E-10", "4E-10"
    // or "6E-10".
    std::snprintf(text, PVG_BER_TEXT_LEN, "%dE%d", v * 2, -10);
}

// ---------------------------------------------------------------------------------------
// Link and firmware

int PVG_InitComDevice(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_InitComDevice - carrier=%d timeout=%d sysClk=%d \r\n", carrier, int(LINK_TIMEOUT_MS),
                 int(SPI_CLOCK));
    // Cleared first, so that a failure in any step below leaves the link marked as closed, even if
    // it was open before.
    link_open = false;
    PVG_HostMutexCreate(carrier);
    PVG_ApiMutexCreate(carrier);
    int rc = PVG610_API_ComSet(carrier, PVG_INTERFACE_SPI_E, SPI_CLOCK);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_InitComDevice - failed to set spi com, carrier=%d, err=%s %c%c%c%c\r\n", carrier, E(rc), Z4);
        return -1;
    }
    rc = PVG610_API_ComTimeoutSet(carrier, LINK_TIMEOUT_MS);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_InitComDevice - failed to set com timeout, carrier=%d, timeout=%d, err=%s %c%c%c\r\n",
                carrier, int(LINK_TIMEOUT_MS), E(rc), Z3);
        return -1;
    }
    link_open = true;
    return 0;
}

int PVG_DelectComDevice(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_DelectComDevice - carrier=%d \r\n", carrier);
    // The flag goes down before the chip interface is touched, so PVG_IsComDeviceInit gives 0 even
    // if the next call fails. In that case the function also returns before PVG_MdpCloseServer.
    link_open = false;
    int rc = PVG610_API_ComSet(carrier, PVG_INTERFACE_NONE_E, SPI_CLOCK);
    if (result(rc, "ERROR in PVG_DelectComDevice - failed to set spi com, carrier=%d, err=%s %c%c%c%c\r\n", carrier,
               E(rc), Z4) != 0)
        return -1;
    return PVG_MdpCloseServer(carrier);
}

// The carrier is not looked at: after PVG_InitComDevice for one carrier, the answer is 1 for all
// of them.
int PVG_IsComDeviceInit(uint8_t) { return link_open ? 1 : 0; }

// Also serves as the load action of test_PVG_UploadFile, so its parameters and its 0 or -1 result
// must stay in line with LoadAction.
int PVG_BootFirmware(uint8_t carrier, const uint8_t *image, uint32_t length)
{
    PVG_DbgPrint(">>>>>PVG_BootFirmware carrier=%d, pBuffer=0x%x, len=%d\r\n", carrier, unsigned(uintptr_t(image)),
                 int(length));
    int rc = PVG610_API_FirmwareBoot(carrier, image, length, 0);
    return result(rc, "ERROR in PVG_BootFirmware - failed to boot firmware, carrier=%d, len=%ld, err=%s %c%c%c\r\n", carrier,
                long(length), E(rc), Z3);
}

int PVG_VersionGet(uint8_t carrier, char *text)
{
    uint8_t v[PVG610_VERSION_LEN] = {};
    int rc = PVG610_API_VersionGet(carrier, v);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_VersionGet - failed to get version, carrier=%d, err=%s %c%c%c%c\r\n", carrier, E(rc), Z4);
        return -1;
    }
    // The caller's buffer must hold 30 bytes. The longest text, "255.255.255", needs 12. A null
    // pointer is accepted, and the version then shows only in the debug line.
    if (text != nullptr)
        std::snprintf(text, 30, "%d.%d.%d", v[0], v[1], v[2]);
    PVG_DbgPrint(">>>>> PVG_VersionGet - carrier=%d ModemVer=%d.%d.%d \r\n", carrier, v[0], v[1], v[2]);
    return 0;
}

// Any successful answer to a version request counts as alive. Unlike PVG_VersionGet it adds no
// error line of its own, so it suits a caller that expects the chip to be silent at times.
int PVG_IsAlive(uint8_t carrier)
{
    uint8_t v[PVG610_VERSION_LEN];
    return PVG610_API_VersionGet(carrier, v) == PVG610_SUCCESS_MSG_E ? 1 : 0;
}

int PVG_VersionPrint(uint8_t carrier)
{
    char text[30] = "";
    if (PVG_VersionGet(carrier, text) != 0) {
        DM_LogMsg(MODEM_EntityID.load(), PVG_DEBUG_MASK, "PVG Modem Version = failed to read \r\n");
        return -1;
    }
    // Goes to DM_LogMsg directly and not through PVG_DbgPrint, so the version is printed even
    // while debug lines are off.
    DM_LogMsg(MODEM_EntityID.load(), PVG_DEBUG_MASK, "PVG Modem Version = %s \r\n", text);
    return 0;
}

int PVG_WatchdogInfoLog()
{
    // The record is three single bytes in a row, read from device 0 whatever carrier is in use.
    // They are printed in the order in which they are stored.
    uint8_t b[3] = {0, 0, 0};
    int rc = PVG610_API_MemoryRead(MODEM_DEVICE_0_E, 0, WD_INFO_ADDR, b, 3);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("modem WD (watchdog): failed to read the watchdog record, err=%s", E(rc));
        return -1;
    }
    // The record itself is written with log_err as well, so it stands beside the error lines in
    // the log.
    log_err("modem WD (watchdog): Max CPU usage:%d, Last Task=%d, Last IRQ=%d", b[0], b[1], b[2]);
    return 0;
}

int PVG_LoadConfigFile(uint8_t carrier, const uint8_t *buf, uint32_t length)
{
    PVG_DbgPrint(">>>>>PVG_LoadConfigFile carrier=%d ,pBuffer=0x%x, len=%d\r\n", carrier, unsigned(uintptr_t(buf)),
                 int(length));
    // The API takes a 16-bit length, and a cast would turn 65536 into 0. Larger files are
    // therefore refused here with the chip's own code for a file that is too long, and the error
    // line below is the same for both cases.
    int rc = length > 0xFFFF ? int(PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E)
                             : PVG610_API_ConfigFileLoad(carrier, 0, buf, uint16_t(length));
    return result(rc, "ERROR in PVG_LoadConfigFile - failed to load configuration, carrier=%d, len=%ld, err=%s %c%c%c\r\n",
                carrier, long(length), E(rc), Z3);
}

// Loading and running are two steps: test_PVG_UploadConfigFile only loads the data, and command 8
// of test_PVG makes this call.
int PVG_ConfigFileRun(uint8_t carrier)
{
    PVG_DbgPrint(">>>>>PVG_ConfigFileRun carrier=%d\r\n", carrier);
    int rc = PVG610_API_ConfigFileRun(carrier, 0);
    return result(rc, "ERROR in PVG_ConfigFileRun - failed to run configuration, carrier=%d, err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
}

// ---------------------------------------------------------------------------------------
// Modem operation

int PVG_ModemAcquireStart(uint8_t carrier)
{
    PVG_DbgPrint(">>>>>PVG_ModemAcquireStart carrier=%d\r\n", carrier);
    // The last two arguments are the same for every caller, so command 9 of test_PVG and the
    // unmute in PVG_SetXpicSlaveMute start the modem in the same way.
    int rc = PVG610_API_ModemAcquireStart(carrier, 0, 1, 3);
    return result(rc, "ERROR in PVG_ModemAcquireStart - failed to start modem, carrier=%d, err=%s %c%c%c%c\r\n", carrier, E(rc),
                Z4);
}

int PVG_ModemAcmEngineEnable(uint8_t carrier, uint8_t enable)
{
    PVG_DbgPrint(">>>>>PVG_ModemAcmEngineEnable carrier=%d, enable=%d\r\n", carrier, enable);
    // One flag fills both enable arguments of the API, so the two cannot be set apart through this
    // function.
    int rc = PVG610_API_AcmEngineEnable(carrier, 0, enable, enable);
    return result(rc, "ERROR in PVG_ModemAcmEngineEnable - failed to enable ACM engine, carrier=%d, enable=%d, err=%s "
                "%c%c%c\r\n",
                carrier, enable, E(rc), Z3);
}

int PVG_ModemAcmSwitch(uint8_t carrier, uint8_t profile, uint8_t tx_side)
{
    PVG_DbgPrint(">>>>>PVG_ModemAcmSwitch carrier=%d profile=%d tx_side=%d \r\n", carrier, profile, tx_side);
    int rc = PVG610_API_AcmSwitch(carrier, 0, profile, tx_side);
    return result(rc, "ERROR in PVG_ModemAcmSwitch - failed to switch ACM, carrier=%d, profile=%d, tx_side=%d, err=%s "
                "%c%c\r\n",
                carrier, profile, tx_side, E(rc), Z2);
}

int PVG_ModemAcmProfileEnable(uint8_t carrier, uint16_t mask)
{
    PVG_DbgPrint(">>>>>PVG_ModemAcmProfileEnable carrier=%d profile_mask=%d \r\n", carrier, mask);
    int rc = PVG610_API_AcmProfileEnable(carrier, 0, mask);
    return result(rc, "ERROR in PVG_ModemAcmProfileEnable - failed to enable ACM profile, carrier=%d, profile_mask=%d, "
                "err=%s %c%c%c\r\n",
                carrier, mask, E(rc), Z3);
}

int PVG_BlocksHardReset(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_BlocksHardReset - carrier=%d \r\n", carrier);
    int rc = PVG610_API_BlocksHardReset(carrier, 0);
    return result(rc, "ERROR in PVG_BlocksHardReset - failed to reset modem, carrier=%d, err=%s %c%c%c%c\r\n", carrier, E(rc),
                Z4);
}

int PVG_TxRxOperationStart(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_TxRxOperationStart - carrier=%d \r\n", carrier);
    int rc = PVG610_API_TxRxOperationStart(carrier, 0);
    return result(rc, "ERROR in PVG_TxRxOperationStart - failed start TxRxOperation, carrier=%d ,err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
}

int PVG_TxByteClkSync(uint8_t carrier)
{
    PVG_DbgPrint(">>>>>PVG_TxByteClkSync on carrier=%d \r\n", carrier);
    int rc = PVG610_API_TxByteClkSync(carrier, 0);
    return result(rc, "ERROR in PVG_TxByteClkSync - failed to sync TxByteClk on carrier=%d, err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
}

int PVG_SetPreamble(uint8_t carrier, uint8_t preamble)
{
    PVG_DbgPrint(">>>>> PVG_SetPreamble - carrier=%d preamble=%d\r\n", carrier, preamble);
    int rc = PVG610_API_PreambleSet(carrier, 0, preamble);
    return result(rc, "ERROR in PVG610_API_PreambleSet - failed to set preamble, carrier=%d, preamble=0x%x ,err=%s, "
                "index=%d %c%c\r\n",
                carrier, preamble, E(rc), 0, Z2);
}

int PVG_AlarmEnableSet(uint8_t carrier, uint32_t mask)
{
    PVG_DbgPrint(">>>>>PVG_AlarmEnableSet on carrier=%dm alarm_mask=0x%x \r\n", carrier, mask);
    int rc = PVG610_API_AlarmEnableSet(carrier, mask);
    return result(rc, "ERROR in PVG_AlarmEnableSet - failed to set alarm mask, carrier=%d, err=%s, alarm_mask=0x%x %c%c%c\r\n",
                carrier, E(rc), mask, Z3);
}

int PVG_SlaveLowSignalDetectionEnable(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_SlaveLowSignalDetectionEnable - carrier=%d \r\n", carrier);
    int rc = set_param(carrier, 35, {0, 185, 1, 5});
    return result(rc, "ERROR in PVG_SlaveLowSignalDetectionEnable - failed enable slave low signal detection, carrier=%d "
                ",err=%s %c%c%c%c\r\n",
                carrier, E(rc), Z4);
}

int PVG_InitAcmfixedMode(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_InitAcmfixedMode - carrier=%d \r\n", carrier);
    int rc = set_param(carrier, 36, {1});
    return result(rc, "ERROR in PVG_InitAcmfixedMode - failed to init ACM fixed mode, carrier=%d ,err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
}

int PVG_set_XPD_threshold_and_SlaveBW_for_XPIC(uint8_t carrier)
{
    PVG_DbgPrint(">>>>>PVG_set_XPD_threshold_and_SlaveBW_for_XPIC on carrier=%d \r\n", carrier);
    int rc = set_param(carrier, 37, {1, 134, 3, 215});
    return result(rc, "ERROR in PVG_set_XPD_threshold_and_SlaveBW_for_XPIC - failed to set opcode on carrier=%d, err=%s "
                "%c%c%c%c\r\n",
                carrier, E(rc), Z4);
}

int PVG_SlaveSetXpicAcmFactor(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_SlaveSetXpicAcmFactor - carrier=%d\r\n", carrier);
    // A failure is returned without an error line, unlike the other parameter calls here, so a
    // caller that wants it in the log has to write it.
    return set_param(carrier, 3, {1, 1, 1, 0}) == PVG610_SUCCESS_MSG_E ? 0 : -1;
}

int PVG_ModemAcmThresholdSet(const PVG_ACM_THRESHOLD_ROW *row)
{
    if (row == nullptr)
        return -1;
    // The two profile numbers are cut to their low byte, so 0x105 would be sent as 5. The row is
    // always meant for device 0, and a failure gives -1 with no log line.
    int rc = PVG610_API_AcmThresholdSet(MODEM_DEVICE_0_E, 0, row->table, uint8_t(row->profile & 0xFF), row->threshold,
                                        0, 0, row->field_6, uint8_t(row->next_profile & 0xFF));
    return rc == PVG610_SUCCESS_MSG_E ? 0 : -1;
}

int PVG_AcmCountersGet(uint8_t carrier, uint16_t *first, uint16_t *second)
{
    PVG_DbgPrint(">>>>>PVG_AcmCountersGet carrier=%d \r\n", carrier);
    // The counters are read into locals first, so the caller's variables stay untouched on
    // failure. Either pointer may be null when only one counter is wanted.
    uint16_t a = 0, b = 0;
    int rc = PVG610_API_AcmCountersGet(carrier, 0, &a, &b);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_AcmCountersGet - failed to get ACM counters, carrier=%d, err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
        return -1;
    }
    if (first) *first = a;
    if (second) *second = b;
    return 0;
}

int PVG_DeviceReset(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_DeviceReset - carrier=%d \r\n", carrier);
    // The result of the reset is not passed on, so the 0 below says only that the request was
    // made. PVG_IsAlive can tell whether the chip answers afterwards.
    PVG610_API_DeviceReset(carrier, 0);
    return 0;
}

int PVG_BlockSoftReset(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_BlockSoftReset - carrier=%d \r\n", carrier);
    return -1;
}

int PVG_LoopbackSet(uint8_t carrier, int mode)
{
    PVG_DbgPrint(">>>>> PVG_LoopbackSet - carrier=%d mode=%d \r\n", carrier, mode);
    // Mode 1 gives loop 2 with far 1, mode 2 gives loop 2 with far 0, and any other mode gives 0
    // for both, which means that an unknown mode is sent like mode 0.
    uint8_t loop = mode == 1 || mode == 2 ? 2 : 0;
    uint8_t far = mode == 1 ? 1 : 0;
    int rc = PVG610_API_LoopbackSet(carrier, 0, loop, 0, far, 27);
    return result(rc, "ERROR in PVG_LoopbackSet - failed to set loopback carrier=%d, mode=%d, err=%s %c%c%c\r\n", carrier, mode,
                E(rc), Z3);
}

int PVG_TransmitterModeSet(uint8_t carrier, int mode, int32_t frequency)
{
    PVG_DbgPrint(">>>>> PVG_TransmitterModeSet - carrier=%d mode=%d frequency=%d \r\n", carrier, mode, frequency);
    // Modes 1 and 2 are sent as they are and mode 3 becomes 4. Everything else, 4 included,
    // becomes 0, so callers must use this function's numbering and not the chip's.
    uint8_t code = mode == 1 || mode == 2 ? uint8_t(mode) : mode == 3 ? 4 : 0;
    int rc = PVG610_API_TransmitterModeSet(carrier, 0, code, uint32_t(frequency), 0);
    return result(rc, "ERROR in PVG_TransmitterModeSet - failed to set transmitter mode, carrier=%d, mode=%d, err=%s\r\n",
                carrier, mode, E(rc));
}

int PVG_IQDelaySet(uint8_t carrier, int mode, uint8_t index, uint16_t delay)
{
    PVG_DbgPrint(">>>>> PVG_IQDelaySet - carrier=%d, mode=%d, fdfTableIndex=%d, fdfIntDelay=%d \r\n", carrier, mode,
                 index, delay);
    // A mode outside 0 to 2 is sent as 0 and not refused. The log lines still show the number that
    // the caller gave.
    uint8_t m = mode >= 0 && mode <= 2 ? uint8_t(mode) : 0;
    int rc = PVG610_API_IqDelaySet(carrier, 0, m, index, delay);
    return result(rc, "ERROR in PVG_IQDelaySet - failed to set IqDelay, carrier=%d, mode=%d, err=%s %c%c%c\r\n", carrier, mode,
                E(rc), Z3);
}

// ---------------------------------------------------------------------------------------
// Status: read every second or more often, so a silent chip's failures are said once a
// minute for each carrier, with a count.

int PVG_ModemStatusGet(uint8_t carrier, PVG_MODEM_STATUS *status)
{
    uint8_t r[PVG610_MODEM_STATUS_LEN];
    int rc = PVG610_API_ModemStatusGet(carrier, 0, r);
    if (rc != PVG610_SUCCESS_MSG_E) {
        LOG_REPEATED_FOR(LOG_USER | LOG_ERR, carrier,
                         "ERROR in PVG610_API_ModemStatusGet - failed to get MSE/LDPC/AGC carrier=%d, err=%s %c%c%c%c\r\n",
                         carrier, E(rc), Z4);
        return -1;
    }
    // The chip has been asked by now, so a call with a null pointer still tells by its result
    // whether the status can be read.
    if (status == nullptr)
        return 0;
    // Only the value 1 counts as locked; any other value in the first byte is treated as not
    // locked.
    bool locked = r[0] == 1;
    status->locked = locked ? 1 : 0;
    // Without lock, mse, value_2 and value_6 are set to -9999 in place of what the chip sent, so
    // readers must not average or compare them before looking at locked. The remaining numbers are
    // copied in both cases.
    status->mse = locked ? rd_i16(r + 4) : -9999;
    // PVG_BerToStr writes up to PVG_BER_TEXT_LEN bytes, so the ber field must be at least that
    // long. Without lock the text is "1E-0", an error rate of one, the worst there can be.
    if (locked)
        PVG_BerToStr(int32_t(be_get32(r + 24)), status->ber);
    else
        std::snprintf(status->ber, sizeof status->ber, "1E-0");
    status->value_8 = rd_i16(r + 8);
    status->value_10 = be_get16(r + 10);
    status->value_12 = be_get32(r + 12);
    status->value_2 = locked ? rd_i16(r + 2) : -9999;
    status->value_6 = locked ? rd_i16(r + 6) : -9999;
    status->byte_1 = r[1];
    return 0;
}

// Hands out the chip's first status byte unchanged, whereas PVG_ModemStatusGet reduces it to 0 or
// 1. Compare it with 1 and do not just test for non-zero.
int PVG_ModemLockStatusGet(uint8_t carrier, uint8_t *locked)
{
    uint8_t r[PVG610_MODEM_STATUS_LEN];
    int rc = PVG610_API_ModemStatusGet(carrier, 0, r);
    if (rc != PVG610_SUCCESS_MSG_E) {
        LOG_REPEATED_FOR(LOG_USER | LOG_ERR, carrier,
                         "ERROR in PVG610_API_ModemStatusGet - failed to get MSE/LDPC/AGC carrier=%d, err=%s %c%c%c%c\r\n",
                         carrier, E(rc), Z4);
        return -1;
    }
    if (locked)
        *locked = r[0];
    return 0;
}

int PVG_IsModemLocked(uint8_t carrier)
{
    uint8_t locked = 0;
    // A failed read counts as not locked, so a 0 does not tell a silent chip from a modem without
    // lock.
    return PVG_ModemLockStatusGet(carrier, &locked) == 0 && locked == 1 ? 1 : 0;
}

int PVG_ModemXpicStatusGet(uint8_t carrier, PVG_XPIC_STATUS *status)
{
    uint8_t r[PVG610_XPIC_STATUS_LEN];
    int rc = PVG610_API_ModemXpicStatusGet(carrier, 0, r);
    if (rc != PVG610_SUCCESS_MSG_E) {
        LOG_REPEATED_FOR(LOG_USER | LOG_ERR, carrier,
                         "ERROR in PVG610_API_ModemXpicStatusGet - failed to get XPI carrier=%d, err=%s %c%c%c%c\r\n",
                         carrier, E(rc), Z4);
        return -1;
    }
    if (status == nullptr)
        return 0;
    // Byte 13 works the other way round from the field: zero there means that the reading is
    // valid.
    status->valid = r[13] == 0 ? 1 : 0;
    // An invalid reading is replaced by 9900, so xpi has to be read together with valid. The other
    // three values are copied even then.
    status->xpi = r[13] != 0 ? 9900 : be_get32(r);
    status->value_8 = rd_i16(r + 8);
    status->value_10 = be_get16(r + 10);
    status->value_4 = be_get32(r + 4);
    return 0;
}

int PVG_ModemFecCountersGet(uint8_t carrier, uint32_t counters[3])
{
    uint8_t r[PVG610_FEC_COUNTERS_LEN];
    int rc = PVG610_API_ModemFecCountersGet(carrier, 0, r);
    if (rc != PVG610_SUCCESS_MSG_E) {
        LOG_REPEATED_FOR(LOG_USER | LOG_ERR, carrier,
                         "ERROR in PVG610_API_ModemFecCountersGet - failed to read FEC carrier=%d, err=%s %c%c%c%c\r\n",
                         carrier, E(rc), Z4);
        return -1;
    }
    if (counters != nullptr) {
        // The counters do not follow the order of the record: the first comes from offset 4, the
        // second is the 16-bit number at offset 16, and the third comes from offset 0. Callers
        // depend on these positions in the array.
        counters[0] = be_get32(r + 4);
        counters[1] = be_get16(r + 16);
        counters[2] = be_get32(r);
    }
    return 0;
}

int PVG_AlarmStatusGet(uint8_t carrier, uint32_t *status)
{
    // The status goes through a local, so the debug line can print it even when the caller passed
    // a null pointer, and a failed read leaves the caller's variable as it was.
    uint32_t s = 0;
    int rc = PVG610_API_AlarmStatusGet(carrier, &s);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_AlarmStatusGet - failed to get alarm status, carrier=%d, err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
        return -1;
    }
    PVG_DbgPrint(">>>>>PVG_AlarmStatusGet on carrier=%d alarm_status=0x%x \r\n", carrier, s);
    if (status)
        *status = s;
    return 0;
}

int PVG_GetHostInfo(uint8_t carrier, uint8_t *info1, uint8_t *info2, uint8_t *info3)
{
    uint8_t r[32];
    int rc = PVG610_API_HostInfoGet(carrier, r);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_GetHostInfo - failed to get HostInfo on carrier=%d to %c%c%c%c%c\r\n", carrier, Z5);
        return -1;
    }
    // Three bytes of the 32-byte buffer are used. Each pointer may be null on its own, and none of
    // them is written when the read fails.
    if (info1) *info1 = r[0];
    if (info2) *info2 = r[1];
    if (info3) *info3 = r[2];
    PVG_DbgPrint(">>>>> PVG_GetHostInfo - carrier=%d info1=0x%x, info2=0x%x, info3=0x%x\r\n", carrier, r[0], r[1], r[2]);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Registers

int PVG_RegisterWrite(uint8_t carrier, uint16_t address, uint16_t data)
{
    PVG_DbgPrint(">>>>> PVG_RegisterWrite - carrier=%d, address=0x%x, data=0x%x \r\n", carrier, address, data);
    // The 0 before the data selects the carrier's own chip; PVG_RegisterWrite2SlavePVG makes the
    // same call with 1 to reach the slave.
    int rc = PVG610_API_RegisterWrite(carrier, 0, address, 0, data);
    return result(rc, "ERROR in PVG_RegisterWrite - failed to write register, carrier=%d, address=0x%x, data=0x%x ,err=%s "
                "%c%c\r\n",
                carrier, address, data, E(rc), Z2);
}

int PVG_RegisterWrite2SlavePVG(uint8_t carrier, uint16_t address, uint16_t data)
{
    PVG_DbgPrint(">>>>> PVG_RegisterWrite2SlavePVG - carrier=%d, address=0x%x, data=0x%x \r\n", carrier, address, data);
    int rc = PVG610_API_RegisterWrite(carrier, 0, address, 1, data);
    return result(rc, "ERROR in PVG_RegisterWrite2SlavePVG - failed to write register, carrier=%d, address=0x%x, data=0x%x "
                ",err=%s %c%c\r\n",
                carrier, address, data, E(rc), Z2);
}

int PVG_RegisterRead(uint8_t carrier, uint16_t address, uint16_t *data)
{
    // The value is written to the caller only after a successful read. Reads print no debug line,
    // unlike writes, so a trace shows only the registers that were changed.
    uint16_t v = 0;
    int rc = PVG610_API_RegisterRead(carrier, 0, address, 0, &v);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_RegisterRead - failed to read register, carrier=%d, address=0x%x ,err=%s %c%c%c\r\n",
                carrier, address, E(rc), Z3);
        return -1;
    }
    if (data)
        *data = v;
    return 0;
}

int PVG_RegisterRead2SlavePVG(uint8_t carrier, uint16_t address, uint16_t *data)
{
    uint16_t v = 0;
    // The 1 selects the slave, and this is the one difference from the call in PVG_RegisterRead.
    int rc = PVG610_API_RegisterRead(carrier, 0, address, 1, &v);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_RegisterRead2SlavePVG - failed to read register, carrier=%d, address=0x%x ,err=%s "
                "%c%c%c\r\n",
                carrier, address, E(rc), Z3);
        return -1;
    }
    if (data)
        *data = v;
    return 0;
}

int PVG_SetScramblerSeed(uint8_t carrier, uint32_t seed)
{
    PVG_DbgPrint(">>>>> PVG_SetScramblerSeed - carrier=%d seed=%x\r\n", carrier, seed);
    // The transmit register is written before the receive register, and each step has its own
    // error text.
    static const struct {
        uint16_t reg;
        const char *text;
    } steps[] = {
        {REG_TX_SCRAMBLER,
         "ERROR in PVG_SetScramblerSeed - failed to set TxScramblerSeed (#%d) on carrier=%d to seed=%c %c%c%c%c\r\n"},
        {REG_RX_SCRAMBLER,
         "ERROR in PVG_SetScramblerSeed - failed to set RxScramblerSeed (#%d) on carrier=%d to seed=%c %c%c%c%c\r\n"},
    };
    for (const auto &s : steps) {
        bool done = false;
        // Each register gets up to three attempts and every failed one is logged, numbered from 0.
        // The loop ends at the first write that succeeds.
        for (int attempt = 0; attempt < 3 && !done; attempt++) {
            // The register holds 16 bits, so a seed of 0x12345 is written as 0x2345.
            done = PVG610_API_RegisterWrite(carrier, 0, s.reg, 0, uint16_t(seed & 0xFFFF)) == PVG610_SUCCESS_MSG_E;
            if (!done)
                log_err(s.text, attempt, carrier, Z5);
        }
        // Giving up on the transmit register leaves the receive register untouched. If only the
        // second step fails, the new transmit seed stays in place, and the caller should set both
        // again.
        if (!done)
            return -1;
    }
    return 0;
}

int PVG_SetSyncMode(uint8_t carrier, uint32_t mode)
{
    PVG_DbgPrint(">>>>> PVG_SetSyncMode - carrier=%d syncMode=0x%x\r\n", carrier, mode);
    // Only the low 16 bits of the mode reach the register, while the debug line above shows the
    // full value.
    if (PVG610_API_RegisterWrite(carrier, 0, REG_SYNC_MODE, 0, uint16_t(mode & 0xFFFF)) != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_SetSyncMode - failed to set Sync Mode on carrier=%d to syncMode=%c %c%c%c%c\r\n", carrier,
                Z5);
        return -1;
    }
    return 0;
}

int PVG_SetXpicSlaveMute(uint8_t carrier, uint8_t mute)
{
    PVG_DbgPrint(">>>>>PVG_SetXpicSlaveMute on carrier=%d, mute=%d \r\n", carrier, mute);
    int rc = PVG610_API_XpicSlaveMuteSet(carrier, 0, mute);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG610_API_XpicSlaveMuteSet - failed to set slave mute, carrier=%d, mute=%d, err=%s "
                "%c%c%c\r\n",
                carrier, mute, E(rc), Z3);
        return -1;
    }
    // Taking the mute away is followed by a new acquisition, so the result is then that of
    // PVG_ModemAcquireStart: -1 can mean that the mute was removed but the modem did not start.
    // Setting the mute ends here with 0.
    return mute == 0 ? PVG_ModemAcquireStart(carrier) : 0;
}

int PVG_GetXpicSlaveMute(uint8_t carrier, uint8_t *mute)
{
    PVG_DbgPrint(">>>>>PVG_GetXpicSlaveMute on carrier=%d\r\n", carrier);
    uint16_t v = 0;
    // The mute is set through an API call of its own but read back straight from its register.
    if (PVG610_API_RegisterRead(carrier, 0, REG_SLAVE_MUTE, 0, &v) != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_GetXpicSlaveMute - failed to get mute carrier=%d, err=%d %c%c%c%c\r\n", carrier, -1, Z4);
        return -1;
    }
    if (mute)
        *mute = uint8_t(v & 0xFF);
    return 0;
}

int PVG_SetSlicerInputScalingBy2(uint8_t carrier)
{
    uint16_t v = 0;
    if (PVG_RegisterRead2SlavePVG(carrier, REG_SLICER, &v) != 0)
        return -1;
    // Sets bit 4 and keeps the others, so 0x0003 becomes 0x0013. The register is read first for
    // this reason, and calling the function twice changes nothing more.
    v |= 0x10;
    PVG_DbgPrint(">>>>>PVG_SetSlicerInputScalingBy2 on carrier=%d value=0x%x \r\n", carrier, v);
    return PVG_RegisterWrite2SlavePVG(carrier, REG_SLICER, v);
}

int PVG_DisableSlavePVG(uint8_t carrier)
{
    PVG_DbgPrint(">>>>>PVG_DisableSlavePVG on carrier=%d \r\n", carrier);
    // Both ends are included, which makes 21 registers with the same value. The first failed write
    // ends the function and the earlier writes are not taken back, so after -1 the slave is only
    // partly set; running it again from the start is possible, since the values are constant.
    for (uint16_t reg = 0xCC20; reg <= 0xCC34; reg++)
        if (PVG_RegisterWrite2SlavePVG(carrier, reg, 0x3080) != 0)
            return -1;
    if (PVG_RegisterWrite2SlavePVG(carrier, 0xCC03, 0x4800) != 0)
        return -1;
    return PVG_RegisterWrite2SlavePVG(carrier, 0xCC04, 0x5400);
}

// ---------------------------------------------------------------------------------------
// Predistortion and pre-emphasis

int PVG_ModemPreemphasisCoefsSet(uint8_t carrier, const PVG_COMPLEX taps[10], int16_t common)
{
    PVG_DbgPrint(">>>>> PVG_ModemPreemphasisCoefsSet - carrier=%d\r\n", carrier);
    if (taps == nullptr)
        return -1;
    // The array holds blocks of ten: real parts, imaginary parts, the same two blocks again, then
    // the common value twenty times. The last two of the 62 entries stay 0.
    uint16_t v[62] = {};
    for (int i = 0; i < 10; i++) {
        // For i = 2 the real part goes to entries 2 and 22, the imaginary part to 12 and 32, and
        // the common value to 42 and 52. A negative number keeps its bits: -3 is sent as 0xFFFD.
        v[i] = v[20 + i] = uint16_t(taps[i].re);
        v[10 + i] = v[30 + i] = uint16_t(taps[i].im);
        v[40 + i] = v[50 + i] = uint16_t(common);
    }
    int rc = PVG610_API_ModemPreemphasisCoefsSet(carrier, 0, v);
    return result(rc, "ERROR in PVG_ModemPreemphasisCoefsSet - failed to set linearCoefs carrier=%d, err=%s %c%c%c%c\r\n",
                carrier, E(rc), Z4);
}

int PVG_ModemPreemphasisCoefsGet(uint8_t carrier, PVG_COMPLEX taps[10])
{
    PVG_DbgPrint(">>>>> PVG_ModemPreemphasisCoefsGet - carrier=%d\r\n", carrier);
    // Sets the read position to the first coefficient. Without this the loop below would start
    // wherever an earlier access had left it.
    if (PVG610_API_RegisterWrite(carrier, 0, REG_PREEMPH_INDEX, 0, 0) != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_ModemPreemphasisCoefsGet - failed to set linearCoefs reg to 0 carrier=%d %c%c%c%c%c\r\n",
                carrier, Z5);
        return -1;
    }
    int16_t values[20];
    // All twenty values come from the same data register, so the loop relies on the chip moving to
    // the next one after each read. An extra read in between would shift everything that follows.
    for (int i = 0; i < 20; i++) {
        uint16_t v = 0;
        if (PVG610_API_RegisterRead(carrier, 0, REG_PREEMPH_DATA, 0, &v) != PVG610_SUCCESS_MSG_E) {
            log_err("ERROR in PVG_ModemPreemphasisCoefsGet - failed to get linearCoefs carrier=%d %c%c%c%c%c\r\n", carrier,
                    Z5);
            return -1;
        }
        // Ten bits, two's complement: the sign bit is copied into the six bits above it.
        v &= 0x3FF;
        // So 0x3FF becomes 0xFFFF, which is -1, 0x200 becomes -512, and 0x1FF stays 511.
        values[i] = int16_t(v & 0x200 ? v | 0xFE00 : v);
    }
    // The taps are filled only after all twenty reads have succeeded, so the caller never sees
    // half a set. The first ten values are the real parts and the next ten the imaginary parts.
    if (taps != nullptr)
        for (int i = 0; i < 10; i++)
            taps[i] = {values[i], values[10 + i]};
    return 0;
}

int PVG_ModemPredistortionCoefsSet(uint8_t carrier, int16_t rho_cos, int16_t rho_sin)
{
    // The structure is filled by position, so a change in the order of its members would send the
    // two values to the wrong places. Everything apart from these two is constant.
    PVG610_PD_COEFS c = {2048, 0, rho_cos, rho_sin, 0, 0};
    int rc = PVG610_API_ModemPredistortionCoefsSet(carrier, 0, &c);
    return result(rc, "ERROR in PVG610_API_ModemPredistortionCoefsSet - failed to set nonlinearCoefs carrier=%d, err=%s "
                "RhoCos=%d RhoSin=%d %c%c\r\n",
                carrier, E(rc), rho_cos, rho_sin, Z2);
}

int PVG_ModemPredistortionCoefsGet(uint8_t carrier, int16_t *g3_re, int16_t *g3_im)
{
    PVG_DbgPrint(">>>>> PVG_ModemPredistortionCoefsGet - carrier=%d", carrier);
    // Cleared first and filled by the API; only the g3 pair is handed out, and either pointer may
    // be null.
    PVG610_PD_COEFS c = {};
    int rc = PVG610_API_ModemPredistortionCoefsGet(carrier, 0, &c);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG610_API_ModemPredistortionCoefsGet - failed to get nonlinearCoefs carrier=%d, err=%s "
                "%c%c%c%c\r\n",
                carrier, E(rc), Z4);
        return -1;
    }
    if (g3_re) *g3_re = c.g3_re;
    if (g3_im) *g3_im = c.g3_im;
    return 0;
}

int PVG_ModemPredistortionDisable(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_ModemPredistortionDisable - carrier=%d\r\n", carrier);
    // With both values at 0, just the constant first coefficient of 2048 is left in the set that
    // is sent.
    return PVG_ModemPredistortionCoefsSet(carrier, 0, 0);
}

int PVG_ModemPreemphasisDisable(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_ModemPreemphasisDisable - carrier=%d\r\n", carrier);
    PVG_COMPLEX taps[10] = {};
    // One real tap and nine zeros make a filter that only scales the signal and does not change
    // its shape. All ten taps are sent, so whatever was set before is replaced.
    taps[0].re = 256;
    return PVG_ModemPreemphasisCoefsSet(carrier, taps, 0);
}

int PVG_ModemPdDisable(uint8_t carrier)
{
    PVG_DbgPrint(">>>>> PVG_ModemPdDisable - carrier=%d", carrier);
    // The second step runs whatever the first one returned, and the 0 below does not depend on
    // either. Failures show up in the error lines of the two setters.
    PVG_ModemPredistortionDisable(carrier);
    PVG_ModemPreemphasisDisable(carrier);
    return 0;
}

// ---------------------------------------------------------------------------------------
// IQ samples

int PVG_ModemIqSamplesGet(uint8_t carrier, uint32_t pairs, uint8_t *buf)
{
    PVG_DbgPrint(">>>>> PVG_ModemIqSamplesGet - carrier=%d numIqPairs=%d \r\n", carrier, int(pairs));
    if (buf == nullptr) {
        log_err("ERROR in PVG_API_ModemIqSamplesGet - pBuffer is null pointer carrier=%d %c%c%c%c%c\r\n", carrier, Z5);
        return -1;
    }
    // The buffer must have room for the number of pairs asked for, because its size is not passed
    // on. The last argument is a constant here, while PVG_ModemIqSamplesFileGet takes it from
    // MODEM_get_iq_sample_option.
    int rc = PVG610_API_ModemIqSamplesGet(carrier, 0, pairs, buf, 0, 8);
    return result(rc, "ERROR in PVG_API_ModemIqSamplesGet - failed to read IqSamples carrier=%d, err=%s %c%c%c%c\r\n", carrier,
                E(rc), Z4);
}

int PVG_ModemIqSamplesFileGet(uint8_t carrier, const char *file)
{
    int options = MODEM_get_iq_sample_option();
    PVG_DbgPrint(">>>>> PVG_ModemIqSamplesFileGet - carrier=%d IqSampleOptions=%d \r\n", carrier, options);
    // The non-throwing form of new gives null when memory runs out, which is what the test below
    // needs. The pointer frees the buffer on every return.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[PVG_IQ_FILE_LEN]);
    if (!buf) {
        log_err("ERROR in PVG610_API_ModemIqSamplesGet - failed to alloc buffer to read IqSample carrier=%d "
                "%c%c%c%c%c\r\n",
                carrier, Z5);
        return -1;
    }
    // PVG_IQ_PAIRS and PVG_IQ_FILE_LEN belong together: the pairs asked for here must fit into the
    // buffer, and the copy to the file writes its full length.
    int rc = PVG610_API_ModemIqSamplesGet(carrier, 0, PVG_IQ_PAIRS, buf.get(), 0, uint8_t(options));
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG610_API_ModemIqSamplesGet - failed to read IqSample carrier=%d, IqSampleOptions=%d , "
                "err=%s %c%c%c\r\n",
                carrier, options, E(rc), Z3);
        return -1;
    }
    // The result of the copy is not part of this function's result: 0 says that the samples were
    // read from the chip.
    PVG_CopyIqSampleToFile(carrier, buf.get(), file);
    return 0;
}

int PVG_CopyIqSampleToFile(uint8_t, const uint8_t *samples, const char *file)
{
    if (samples == nullptr)
        return -1;
    // A given name is cut to 99 characters and used as it stands. Without a name the standard
    // sample file is used, passed through unit_path.
    std::string name = file != nullptr && *file != '\0' ? std::string(file).substr(0, 99) : unit_path(PVG_IQ_SAMPLE_FILE);
    FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) {
        log_err("ERROR in PVG_CopyIqSampleToFile in fopen(wr) file name=%s %c%c%c%c%c\r\n", name.c_str(), Z5);
        return -1;
    }
    // Writes PVG_IQ_FILE_LEN bytes whatever the caller read, so samples must point to at least
    // that many.
    size_t wrote = std::fwrite(samples, 1, PVG_IQ_FILE_LEN, f);
    // Closing comes first in the test, so the file is closed even after a short write. Its result
    // matters too, because buffered data may only fail to reach the file at this point.
    if (std::fclose(f) != 0 || wrote != PVG_IQ_FILE_LEN) {
        log_err("ERROR in PVG_CopyIqSampleToFile in fwrite (len=%d, WriteBytes=%d) file name=%s %c%c%c\r\n",
                PVG_IQ_FILE_LEN, int(wrote), name.c_str(), Z3);
        return -1;
    }
    // The file is opened again and compared with the samples, so success means that the content
    // can be read back and not just that the write was accepted.
    f = std::fopen(name.c_str(), "r");
    if (f == nullptr) {
        log_err("ERROR in PVG_CopyIqSampleToFile in fopen(rd) file name=%s %c%c%c%c%c\r\n", name.c_str(), Z5);
        return -1;
    }
    std::unique_ptr<uint8_t[]> back(new (std::nothrow) uint8_t[PVG_IQ_FILE_LEN]);
    if (!back) {
        // The file has to be closed by hand on this path; only the buffer is released by its
        // pointer.
        std::fclose(f);
        return -1;
    }
    size_t got = std::fread(back.get(), 1, PVG_IQ_FILE_LEN, f);
    std::fclose(f);
    if (got != PVG_IQ_FILE_LEN) {
        log_err("ERROR in PVG_CopyIqSampleToFile in fread (len=%d, WriteBytes=%d) file name=%s %c%c%c\r\n",
                PVG_IQ_FILE_LEN, int(got), name.c_str(), Z3);
        return -1;
    }
    if (std::memcmp(back.get(), samples, PVG_IQ_FILE_LEN) != 0) {
        // A difference in content is reported through a debug line only, so with debug off the
        // caller's sole sign of it is the -1.
        PVG_DbgPrint("Failed to create IQ Sample file (size=%d)!!!\r\n", PVG_IQ_FILE_LEN);
        return -1;
    }
    PVG_DbgPrint("Finish sucessfuly to create IQ Sample file (size=%d)!!!\r\n", PVG_IQ_FILE_LEN);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Debug and test

int test_PVG(uint8_t carrier, int code)
{
    // The commands report through PVG_DbgPrint, which prints nothing while debug is off. The
    // setting is not restored, so debug lines stay on after the test.
    PVG_DbgEnable(1);
    // The link is set up again before every command, even for the help text, and no command runs
    // if that fails.
    if (PVG_InitComDevice(carrier) != 0)
        return -1;
    // The results of the commands are not collected. Once the link is up the function returns 0,
    // even for an unknown code, so the outcome has to be read from the log.
    switch (code) {
    case 0: PVG_DbgPrint("load PVG FW from FTP/DISK - not supported\r\n"); break;
    case 1: PVG_DbgPrint("load PVG Script from FTP/DISK (carrier=%d) - not supported \r\n", carrier); break;
    case 2:
        PVG_DbgPrint("load PVG FW from DISK (carrier=%d)\r\n", carrier);
        // The chip is put through a cold reset before the upload, so the firmware load does not
        // start on a chip that is still running.
        MODEM_hw_cold_reset();
        MODEM_upload_file();
        break;
    case 3:
        PVG_DbgPrint("cold reset PVG device (carrier=%d)\r\n", carrier);
        MODEM_hw_cold_reset();
        break;
    case 4:
        PVG_DbgPrint("load PVG Script from DISK (carrier=%d)\r\n", carrier);
        MRMC_ReloadScript();
        break;
    case 5:
        PVG_DbgPrint("PVG watch-dog event (carrier=%d)\r\n", carrier);
        // Calls the event handler directly, so its reaction can be tried without a real watchdog
        // event from the chip.
        MODEM_handle_pvg_wd_event(MODEM_EntityID.load());
        break;
    case 6: {
        PVG_DbgPrint("PVG get wrong memory address - WD event (carrier=%d)\r\n", carrier);
        uint8_t junk[100];
        // The address is wrong on purpose, to provoke the watchdog event named in the debug line.
        // The bytes read and the result are of no interest.
        PVG610_API_MemoryRead(carrier, 0, 0x10000000, junk, sizeof junk);
        break;
    }
    case 7:
        PVG_DbgPrint("PVG get IQ sample to file (carrier=%d)\r\n", carrier);
        // A null name makes the samples go to the standard file.
        PVG_ModemIqSamplesFileGet(carrier, nullptr);
        break;
    case 8:
        PVG_DbgPrint("PVG config file run (carrier=%d)\r\n", carrier);
        PVG_ConfigFileRun(carrier);
        break;
    case 9:
        PVG_DbgPrint("PVG modem acquire start (carrier=%d)\r\n", carrier);
        PVG_ModemAcquireStart(carrier);
        break;
    case 10:
        PVG_DbgPrint("Set MRMC Script (carrier=%d)\r\n", carrier);
        MRMC_reapply_script();
        break;
    case 100: {
        // This list is kept by hand, so a new case above needs a line here as well.
        static const char *const help[] = {
            "PVG set test help: \n", "------------------- \n", "0  = load PVG FW from FTP/DISK  \r\n",
            "1  = load PVG Script from FTP/DISK \r\n", "2  = load PVG FW from DISK \r\n", "3  = cold reset PVG device \r\n",
            "4  = load PVG Script from DISK \r\n", "5  = PVG watch-dog event \r\n",
            "6  = PVG get wrong memory address - WD event \r\n", "7  = PVG get IQ sample to file \r\n",
            "8  = PVG config file run \r\n", "9  = PVG modem acquire start \r\n", "10 = Set MRMC Script \r\n",
        };
        // The lines are printed through %s, so their text is never read as a format.
        for (const char *line : help)
            PVG_DbgPrint("%s", line);
        break;
    }
    default: PVG_DbgPrint("Ilegal PVG test command (carrier=%d, mode=%d)... \r\n", carrier, code); break;
    }
    return 0;
}

namespace {

// The common shape of PVG_BootFirmware, PVG_LoadConfigFile and PVG_BootBlockWrite: a whole file in
// memory, 0 for success and -1 for failure.
typedef int (*LoadAction)(uint8_t carrier, const uint8_t *buf, uint32_t len);

// Finds the file name, loads the file and hands the data to the action. The name in who appears in
// the debug lines and the one in texts_of in the file errors, so the two may differ.
int upload(uint8_t carrier, const char *file, const char *fallback, const char *who, const char *texts_of,
           LoadAction action)
{
    std::string name = bench_file(file, fallback);
    // The four texts are formats that load_file fills in later. texts_of becomes part of them and
    // so must not contain a percent sign, and the conversions must keep the order described at
    // LoadTexts.
    std::string miss = std::string("ERROR in ") + texts_of + " file %s not exist!! %c%c%c%c%c\r\n";
    std::string st = std::string("ERROR ") + texts_of + " in state!!! file name=%s %c%c%c%c%c\r\n";
    std::string al = std::string("ERROR in ") + texts_of + " in malloc. ReqSize=%d!!! %c%c%c%c%c\r\n";
    std::string rd = std::string("ERROR in ") + texts_of +
                     " in read file data!!! file name=%s, FileApplicSize=%d, ReadBytes=%d %c%c%c\r\n";
    std::vector<uint8_t> data;
    // The structure holds bare pointers into the four strings above, which therefore have to be
    // named variables that live until load_file returns.
    if (load_file(name, &data, {miss.c_str(), st.c_str(), al.c_str(), rd.c_str()}) != 0)
        return -1;
    PVG_DbgPrint(">>>>>%s AsicDataUploadPtr=0x%x, FileApplicSize=%d\r\n", who, unsigned(uintptr_t(data.data())),
                 int(data.size()));
    // The data is released when this function returns, so an action must have finished with the
    // buffer by then and must not keep the pointer.
    int rc = action(carrier, data.data(), uint32_t(data.size()));
    if (rc == 0)
        PVG_DbgPrint("%s: DOWNLOAD SUCCEED: \r\n", who);
    return rc;
}

}  // namespace

int test_PVG_UploadFile(uint8_t carrier, const char *file)
{
    return upload(carrier, file, "pvg610.fw", "test_PVG_UploadFile", "test_PVG_UploadFile", PVG_BootFirmware);
}

int test_PVG_UploadConfigFile(uint8_t carrier, const char *file)
{
    return upload(carrier, file, "PvgConfigFile.bin", "test_PVG_UploadConfigFile", "test_PVG_UploadConfigFile",
                  PVG_LoadConfigFile);
}

int test_PVG_UploadBootFileOnly(uint8_t carrier, const char *file)
{
    // Uses the same default file as the full upload but sends just the boot stage from it. File
    // errors are logged under the name test_PVG_UploadFile.
    return upload(carrier, file, "pvg610.fw", "test_PVG_UploadBootFileOnly", "test_PVG_UploadFile", PVG_BootBlockWrite);
}

// Bench use only, with no other chip traffic: it takes no mutex.
int PVG_BootBlockWrite(uint8_t, const uint8_t *image, uint32_t length)
{
    // The stage starts 24 bytes into the image, so the image must be at least that much longer
    // than PVG610_BOOT_STAGE_LEN; otherwise the dump and the write would run past its end.
    // Anything after the stage is ignored.
    if (image == nullptr || length < 24 + PVG610_BOOT_STAGE_LEN)
        return -1;
    pvgBufDump(">>>>> PVG_TX:: ", image + 24, PVG610_BOOT_STAGE_LEN, 20);
    // The block goes straight to the SPI device without framing, checksum or reply, so 0 means
    // only that the write was accepted and not that the chip has started.
    return pvgBufWrite(image + 24, PVG610_BOOT_STAGE_LEN) == 0 ? 0 : -1;
}

int PVG_ModemUpdateTxOfTx(uint8_t carrier, int enable)
{
    if (enable)
        log_err("PVG_ModemUpdateTxOfTx: TxOfTx enable, carrier=%d %c%c%c%c%c\r\n", carrier, Z5);
    else
        log_err("PVG_ModemUpdateTxOfTx: TxOfTx disable, carrier=%d %c%c%c%c%c\r\n", carrier, Z5);
    return 0;
}
