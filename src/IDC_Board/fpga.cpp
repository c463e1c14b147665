// "/platform/idc-board/fpga": the main FPGA. Its Init is the first of the start-up: on a
// cold start it loads the image that fits the board, proves the load by a test register,
// starts the FPGA, programs the clock synthesiser where the board has one, resets the
// management switch and tells the FPGA the board version; on a warm start the FPGA keeps
// its image and is only started again. The entity shows the running versions of the main
// and cross-connect FPGAs, switches the register traces and offers two engineering tools.
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_xc.h"
#include "hw/i2c.h"
#include "hw/spi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *const FPGA = "fpga";
const char *const FILE_NAME = "fpga";
const char *const IMAGE_DIR_PREFIX = "/usr/local/lib/idu_fw/fpga_qomu_";
const char *const IMAGE_SUFFIX = ".fw";
const char *const MII_TOOL = "/usr/local/sbin/mii";
// Each attempt repeats the whole write and register check, so one failed check costs a full
// reload, and the third failure gives up on the image.
constexpr int LOAD_ATTEMPTS = 3;
// The pattern is 10100101 in binary, a mix of ones and zeros that a data bus stuck all low or all
// high cannot return.
constexpr uint8_t LOAD_CHECK_PATTERN = 0xA5;
// FPGA_init blocks for this time, so a cold start of a board with the synthesiser takes at least
// five seconds longer.
constexpr int PLL_SETTLE_MS = 5000;
// This bounds the index into fpga_dev_table and the bits read from "debug-trace"; the help text of
// that parameter lists the same nine devices in bit order.
constexpr int TRACE_DEVICES = 9;  // common .. LIU controller
constexpr int MAX_DUMP = 40;

// Callers in the start-up path return this result directly as their own failure code, while the
// alarm and switch fallback paths use it just to log and carry on.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// The image that fits the board: boards of sub-type 5 to 7 take image 8, all others 7.
std::string image_file(uint32_t board_sub_type)
{
    // Sub-type 6 gives "fpga_qomu_8.fw" and sub-type 4 gives "fpga_qomu_7.fw". Sub-type 0, which
    // FPGA_init also uses when the parameter cannot be read, falls to image 7.
    int digit = board_sub_type >= 5 && board_sub_type <= 7 ? 8 : 7;
    char path[100];
    // The path is built without unit_path; the loader applies that at each file access, so logs
    // and alarms show the plain path.
    std::snprintf(path, sizeof path, "%s%d%s", IMAGE_DIR_PREFIX, digit, IMAGE_SUFFIX);
    return path;
}

// A written image is proved by the test register holding a pattern; the register keeps its
// value afterwards.
int FPGA_load_with_check(const std::string &path, int attempt)
{
    if (HW_API_COMMON_fpga_load(unit_path(path).c_str()) != 0) {
        log_err("FPGA load #%d fail", attempt);
        return ERROR;
    }
    // The old register value is read first because the check overwrites it. If that read fails
    // there is nothing to put back, so both the pattern write and the restore are skipped.
    uint8_t saved = 0, back = 0;
    bool ok = HW_API_COMMON_get_test_reg(&saved) == 0;
    if (ok) {
        // The read-back runs only after a successful write, and all three conditions must hold for
        // the image to count as loaded.
        ok = HW_API_COMMON_set_test_reg(LOAD_CHECK_PATTERN) == 0 && HW_API_COMMON_get_test_reg(&back) == 0 &&
             back == LOAD_CHECK_PATTERN;
        // The restore sits outside the comparison, so the old value is written back even when the
        // pattern did not come back.
        HW_API_COMMON_set_test_reg(saved);
    }
    if (!ok) {
        log_err("FPGA load #%d fail (r/w check)", attempt);
        return ERROR;
    }
    return OK;
}

// Failures are split over two alarms: one for an absent image, one for an image that is there but
// did not load. Both carry the path as text, and trouble raising an alarm is logged without
// changing the ERROR result.
int FPGA_load(ENTITY_ID id, const std::string &path)
{
    // A missing file is sorted out before the loop, since repeating the load could not cure it and
    // would raise the less telling alarm.
    if (access(unit_path(path).c_str(), F_OK) != 0) {
        log_err("FPGA file (%s) not exist", path.c_str());
        if (DM_AlarmSetByName(id, "file-not-found-alarm", 1, 1, path.c_str()) != OK)
            unexpected("DM_AlarmSetByName(file-not-found-alarm)", __LINE__);
        return ERROR;
    }
    // The first good attempt ends the loop; attempts count from 1 so that the log lines read "#1"
    // to "#3".
    for (int attempt = 1; attempt <= LOAD_ATTEMPTS; attempt++)
        if (FPGA_load_with_check(path, attempt) == OK)
            return OK;
    log_err("FPGA loading problem (%s)", path.c_str());
    if (DM_AlarmSetByName(id, "file-load-error-alarm", 1, 1, path.c_str()) != OK)
        unexpected("DM_AlarmSetByName(file-load-error-alarm)", __LINE__);
    return ERROR;
}

int FPGA_init_maxim_pll()
{
    // The seven bytes go out in one i2c_reg_write call, so their order in the array is part of the
    // setting.
    static const uint8_t image[] = {0x00, 0x18, 0x68, 0x00, 0x00, 0x64, 0x00};
    if (i2c_reg_write(I2C_ADDR_MAX9451, 0x00, 1, image, int(sizeof image)) != 0) {
        log_err("FPGA_init_maxim_pll: Failed to set registers for MAX9451 chip.");
        return ERROR;
    }
    return OK;
}

// The steps depend on each other: image, FPGA start, clock, switch reset, version. Any failing
// hardware step ends the start-up here with a failure, so the steps after it do not run.
int FPGA_init(ENTITY_ID id)
{
    // The warm path returns early on purpose: loading the image, programming the clock or
    // resetting the switch would disturb hardware that is still running.
    if (GLOBAL_IsWarmStart() == 1) {
        if (fpgaStart(&fpga_image_main, nullptr) != 0)
            return unexpected("fpgaStart", __LINE__);
        return OK;
    }
    // An unreadable sub-type does not stop the start-up. It counts as 0, which selects image 7 and
    // skips the clock synthesiser.
    uint32_t sub_type = 0;
    if (DM_IntGet("platform/inventory/board-sub-type", &sub_type, DO_DEF) != OK) {
        log_err("FPGA_init: fail to get INVENTORY/BOARD_SUB_TYPE value \n");
        sub_type = 0;
    }
    std::string path = image_file(sub_type);
    if (FPGA_load(id, path) != OK) {
        // Without its FPGA the board's management switch must still pass traffic: the
        // operator reaches the unit through it.
        if (HW_API_ETHERNET_change_switch_mode_to_forward() != 0)
            unexpected("HW_API_ETHERNET_change_switch_mode_to_forward", __LINE__);
        else if (HW_API_ETHERNET_reset_switch() != 0)
            unexpected("HW_API_ETHERNET_reset_switch", __LINE__);
        else
            log_err("FPGA_load failure (%d). switch changed to FWD and reset. use port 2.", int(sub_type));
        // ERROR is returned even when the switch fallback worked, and fpgaStart is not reached,
        // because no proven image is in the FPGA.
        return ERROR;
    }
    if (fpgaStart(&fpga_image_main, nullptr) != 0)
        return unexpected("fpgaStart", __LINE__);
    // This range is wider than the one in image_file: it has no upper end, so a sub-type of 8
    // would take image 7 and still have its synthesiser programmed.
    if (sub_type > 4) {
        if (FPGA_init_maxim_pll() != OK)
            return ERROR;
        // The wait comes before the switch reset, so on these boards the switch restarts after the
        // new clock has had time to settle.
        DM_Delay(PLL_SETTLE_MS);
    }
    if (HW_API_ETHERNET_reset_switch() != 0)
        return unexpected("HW_API_ETHERNET_reset_switch", __LINE__);
    // A version that cannot be read is passed on as 0 instead of failing the start-up. Only the
    // low byte reaches the FPGA: 0x0103 would be written as 0x03.
    uint32_t version = 0;
    if (INVENTORY_get_board_version(&version) != OK)
        version = 0;
    if (HW_API_COMMON_set_hw_version(int(version & 0xFF)) != 0)
        return unexpected("HW_API_COMMON_set_hw_version", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Parameters

int FPGA_DEBUG_TRACE_set(ENTITY_ID, int, uint32_t value)
{
    // Bit n drives device n, and clear bits switch tracing off. A value of 0x5 traces devices 0
    // and 2 and silences the other seven; bits 9 and up are ignored. A failure stops the loop,
    // with the lower devices already changed.
    for (int n = 0; n < TRACE_DEVICES; n++)
        if (HW_API_COMMON_set_trace(n, (value >> n) & 1) != 0)
            return unexpected(fpga_dev_table[n].name, __LINE__);
    return OK;
}

// The main FPGA's version word holds its bytes swapped: major in bits 15..10, minor below.
int FPGA_MAIN_VERSION_get(ENTITY_ID, int, int len, void *dst)
{
    uint16_t v = 0;
    // A word of all ones is treated like a failed read. Both show as "N/A" and the hook still
    // returns OK, so the parameter stays readable without a working FPGA.
    if (HW_API_COMMON_get_fpga_version(&v) == 0 && v != 0xFFFF) {
        // A raw word of 0x0304 becomes 0x0403 after the swap; the top six bits give 1 and the low
        // ten give 3, so the text is "1.3".
        uint16_t swapped = uint16_t((v >> 8) | (v << 8));
        std::snprintf(static_cast<char *>(dst), size_t(len), "%d.%d", swapped >> 10, swapped & 0x3FF);
    } else {
        std::snprintf(static_cast<char *>(dst), size_t(len), "N/A");
    }
    return OK;
}

// Unlike the main FPGA's version, this word is shown unswapped and undivided: 0x12AB reads as
// "0X12ab".
int FPGA_SECONDARY_VERSION_get(ENTITY_ID, int, int len, void *dst)
{
    uint16_t v = 0;
    if (HW_API_XC_get_fpga_version(&v) == 0 && v != 0xFFFF)
        std::snprintf(static_cast<char *>(dst), size_t(len), "0X%x", unsigned(v));
    else
        std::snprintf(static_cast<char *>(dst), size_t(len), "N/A");
    return OK;
}

const DM_INT_DESC trace_desc = {FPGA_DEBUG_TRACE_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC main_version_desc = {15, nullptr, FPGA_MAIN_VERSION_get, nullptr, "N/A", 0, nullptr};
const DM_BUFFER_DESC secondary_version_desc = {15, nullptr, FPGA_SECONDARY_VERSION_get, nullptr, "N/A", 0, nullptr};

const MK_PARAM params[] = {
    MK_Int("debug-trace", "Trace FPGA: bits order(from lsb):cmn,fr,eth,e1,ws,pr,aux,lut,liu",
           PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL, &trace_desc),
    MK_Text("main-fpga-running-fw-version", "Main FPGA running FW Version", PARAM_GETBYHOOK, RO_LVL,
            &main_version_desc),
    MK_Text("secondary-fpga-running-fw-version", "Secondary FPGA running FW Version", PARAM_GETBYHOOK, RO_LVL,
            &secondary_version_desc),
};

const DM_ALARM_DESC placeholder_alarm = {nullptr, nullptr, 4, nullptr, 0, 0, 0, 0, nullptr,
                                         nullptr, nullptr, 0, 0,       0, nullptr};
// FPGA_load raises these alarms by name, so a renamed entry must be renamed there too.
const MK_ALARM alarms[] = {
    MK_Alarm("file-not-found-alarm", &placeholder_alarm),
    MK_Alarm("file-load-error-alarm", &placeholder_alarm),
};

// ---------------------------------------------------------------------------------------
// "debug-reg"

const char *const devices[] = {"main-fpga", "xc-fpga", "switch", "rfic", "liu", "pvg"};
// The position of each word is stored as the request's op and compared with the enum below, so
// both lists must keep the same order.
const char *const opcodes[] = {"read", "write", "dump"};
// "byte" must stay first: the completer offers just the first entry for the rfic, which refuses
// word writes.
const char *const widths[] = {"byte", "word"};
const char *const liu_units[] = {"0x80", "0x40", "0xC0"};
enum { OP_READ, OP_WRITE, OP_DUMP };

// Base-detected number; false only for a text that reads as 0 through a conversion error.
bool number(const char *text, unsigned long *out)
{
    // Base 0 lets strtoul pick the base from the prefix, so "16", "0x10" and "020" all give 16.
    char *end = nullptr;
    // strtoul does not clear errno itself, so a value left by an earlier call would make a plain
    // "0" look like an error.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (v == 0 && (end == text || *end != '\0' || errno != 0))
        return false;
    *out = v;
    return true;
}

// One parsed "debug-reg" line, filled by FPGA_debug_reg_cmd and handed to the device functions.
// The device pointer refers to the argument vector, so a request must not outlive the command
// call.
struct RegRequest {
    const char *device;
    int op;
    bool word;           // 16-bit access
    unsigned long unit;  // PHY address of the switch, unit id of the LIU controllers
    unsigned long address;
    unsigned long data;  // value to write, or registers to dump
};

// The FPGA register blocks: false when an access failed.
bool fpga_block(FPGA_DEVICE *dev, const RegRequest &r, int *result)
{
    // The unit matters for the LIU controllers; the main and cross-connect FPGAs are reached with
    // 0, as their third argument can only be a width.
    FPGA_UNIT_ID unit = FPGA_UNIT_ID(r.unit);
    // Addresses are cut to 16 bits, so 0x12345 accesses 0x2345.
    uint16_t address = uint16_t(r.address);
    switch (r.op) {
    case OP_WRITE:
        if (r.word)
            return fpgaWrite16(dev, unit, address, uint16_t(r.data)) == 0;
        CMD_printf("write byte address=0x%x, data=0x%x\n", unsigned(address), unsigned(r.data & 0xFF));
        return fpgaWrite8(dev, unit, address, uint8_t(r.data)) == 0;
    case OP_READ: {
        uint16_t v16 = 0;
        uint8_t v8 = 0;
        int rc = r.word ? fpgaRead16(dev, unit, address, &v16) : fpgaRead8(dev, unit, address, &v8);
        if (rc != 0)
            return false;
        CMD_printf("read value is 0x%x\n", unsigned(r.word ? v16 : v8));
        return true;
    }
    default: {
        CMD_printf("--- dump %d registers starting from address=0x%x ---\n", int(r.data), unsigned(address));
        // The refusal has printed its own message, so it returns true to keep the caller from
        // adding "operation failed" and hands the error back through result. Exactly 40 registers
        // are still allowed.
        if (r.data > MAX_DUMP) {
            CMD_printf("can't dump more than %d bytes\n", MAX_DUMP);
            *result = ERROR;
            return true;
        }
        std::string text;
        char cell[16];
        // A dump reads byte by byte even when "word" was given.
        for (unsigned long i = 0; i < r.data; i++) {
            uint16_t reg = uint16_t(address + i);
            // Every tenth register starts a new row with its address: 12 registers from 0x100 give
            // rows at 0x0100 and 0x010a.
            if (i % 10 == 0) {
                std::snprintf(cell, sizeof cell, "\r\n0x%04x: ", unsigned(reg));
                text += cell;
            }
            uint8_t v = 0;
            if (fpgaRead8(dev, unit, reg, &v) == 0) {
                std::snprintf(cell, sizeof cell, "0x%02x ", unsigned(v));
                text += cell;
            } else {
                // One unreadable register is marked in its place and the dump goes on, so a single
                // gap does not hide the rest.
                text += "-ERR-";
            }
        }
        CMD_printf("%s\n", text.c_str());
        return true;
    }
    }
}

// The switch PHYs through the outside tool; its output goes to the daemon's own.
bool switch_phy(const RegRequest &r)
{
    if (r.op == OP_DUMP)
        return true;
    // Both argument vectors point into this string and the three buffers, so they must live until
    // util_run_argv returns.
    std::string tool = unit_path(MII_TOOL);
    char phy[16], address[16], data[16];
    // The numbers are written out again in hex, so the tool gets one form whatever base was typed:
    // PHY 3, register 1 is read with "r 0x3 0x1".
    std::snprintf(phy, sizeof phy, "0x%x", unsigned(r.unit));
    std::snprintf(address, sizeof address, "0x%x", unsigned(r.address));
    std::snprintf(data, sizeof data, "0x%x", unsigned(r.data));
    const char *read_argv[] = {tool.c_str(), "r", phy, address, nullptr};
    const char *write_argv[] = {tool.c_str(), "w", phy, address, data, nullptr};
    return util_run_argv(r.op == OP_READ ? read_argv : write_argv, 1) == 0;
}

bool rfic(const RegRequest &r)
{
    switch (r.op) {
    case OP_WRITE:
        // As in the FPGA dump limit, true here means that the refusal has already been explained.
        if (r.word) {
            CMD_printf("rfic support only bytes\n");
            return true;
        }
        CMD_printf("rficRegWrite(address=0x%x, data=0x%x)\n", unsigned(r.address & 0xFF), unsigned(r.data & 0xFF));
        return rficRegWrite(uint8_t(r.address), uint8_t(r.data)) == 0;
    // This opcode reads no registers and ignores address and length; it sends a fixed 31-byte
    // buffer to put the chip in scan mode.
    case OP_DUMP: {
        static const uint8_t zeros[31] = {};
        CMD_printf("Activate RFIC scan mode\n");
        return rficBufWrite(zeros, int(sizeof zeros)) == 0;
    }
    default:
        CMD_printf("%s is not supported by %s\n", "read", "rfic");
        return false;
    }
}

// All arguments are parsed before any hardware is touched, so a line with a bad address or value
// changes nothing.
int FPGA_debug_reg_cmd(uint32_t, int argc, char **argv)
{
    int n = argc - 1;
    if ((n >= 1 && std::strcmp(argv[1], "--help") == 0) || n > 5) {
        CMD_printf("%s {dev} {opcode} {length/phy/unitId=0x80/0x40/0xC0} {address} [data/len]\n"
                   "dev: main-fpga/xc-fpga/awticg/liu/rfic\nopcode: read/write/dump\n"
                   "length/phy/unitId byte/word/long or phy (for switch) or unitId 0x80/0x40/0xC0 for LIU\n"
                   "address: to read from or write to\ndata/len: data to write or num of regs to dump\n",
                   argv[0]);
        return ERROR;
    }
    // "--help" after other arguments asks what may follow, unlike "--help" in first place, which
    // prints the whole usage.
    if (n > 0 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    static const char *const missing[] = {"device is missing", "op-code is missing", "length is missing",
                                          "address is missing"};
    // The argument count doubles as the index of the first absent one: "debug-reg liu read" has
    // two, so missing[2] reports the length.
    if (n < 4) {
        CMD_printf("%s\n", missing[n]);
        return ERROR;
    }
    RegRequest r = {argv[1], GLOBAL_get_option(argv[2], opcodes, 3), false, 0, 0, 0};
    if (r.op < 0) {
        CMD_printf("unknown op_code/device %s\n", argv[2]);
        return ERROR;
    }
    bool liu = std::strcmp(r.device, "liu") == 0;
    // Four arguments are enough for a read; a write still needs its value and a dump its length.
    if (n == 4 && r.op != OP_READ) {
        CMD_printf("%s\n", r.op == OP_WRITE ? "value is missing" : "length to dump is missing");
        return ERROR;
    }
    if (n == 5 && r.op == OP_READ && liu) {
        CMD_printf("too many arguments for read command\n");
        return ERROR;
    }
    if (!number(argv[4], &r.address)) {
        CMD_printf("wrong address %s\n", argv[4]);
        return ERROR;
    }
    // A read leaves data at 0, since this argument is parsed just for writes and dumps.
    if (n == 5 && r.op != OP_READ && !number(argv[5], &r.data)) {
        CMD_printf("wrong data/len %s\n", argv[5]);
        return ERROR;
    }
    // The third argument has three meanings: an access width, a PHY address for the switch or a
    // unit id for the LIU. With a PHY address or unit id, word stays false, so LIU units are
    // accessed in bytes.
    if (std::strcmp(argv[3], "word") == 0) {
        r.word = true;
    } else if (std::strcmp(argv[3], "byte") != 0) {
        if (std::strcmp(r.device, "switch") == 0) {
            if (!number(argv[3], &r.unit)) {
                CMD_printf("wrong physical address %s\n", argv[3]);
                return ERROR;
            }
        } else if (liu) {
            // The unit is recognised by bits 7 to 4: 0x40 gives 4, 0x80 gives 8 and 0xC0 gives 12,
            // while 0x10 gives 1 and is refused.
            unsigned long high = 0;
            if (!number(argv[3], &r.unit) || ((high = (r.unit >> 4) & 0xF) != 4 && high != 8 && high != 12)) {
                CMD_printf("wrong unitId %s\n", argv[3]);
                return ERROR;
            }
        } else {
            CMD_printf("unknown length %s\n", argv[3]);
            return ERROR;
        }
    }

    // Two outcomes are kept apart: done is false when the access itself failed, and result carries
    // an error that has already been reported.
    int result = OK;
    bool done;
    // The device name is matched last, so a misspelt device with a wrong address is reported for
    // the address first.
    if (std::strcmp(r.device, "main-fpga") == 0)
        done = fpga_block(FPGA_DEV_ID_COMMON, r, &result);
    else if (std::strcmp(r.device, "xc-fpga") == 0)
        done = fpga_block(FPGA_DEV_ID_XC, r, &result);
    else if (liu)
        done = fpga_block(FPGA_DEV_ID_LIUC, r, &result);
    else if (std::strcmp(r.device, "switch") == 0)
        done = switch_phy(r);
    else if (std::strcmp(r.device, "rfic") == 0)
        done = rfic(r);
    else if (std::strcmp(r.device, "pvg") == 0)
        return CMD_printf("not supported\n");
    else
        return CMD_printf("unknown device %s\n", r.device);
    if (!done)
        CMD_printf("operation failed (%s)\n", r.device);
    return result;
}

int FPGA_debug_reg_completer(uint32_t, int argc, char **argv, int *state, char *option)
{
    // The number of words after the command name tells which argument is being completed; ERROR
    // means there is nothing to offer at that place.
    switch (argc - 1) {
    case 1: return CMD_CompleteFromList(state, option, devices, 6);
    case 2: return CMD_CompleteFromList(state, option, opcodes, 3);
    // The suggestions depend on the device already typed, because the command reads this argument
    // differently for each kind of device.
    case 3:
        if (std::strcmp(argv[1], "main-fpga") == 0)
            return CMD_CompleteFromList(state, option, widths, 2);
        if (std::strcmp(argv[1], "liu") == 0)
            return CMD_CompleteFromList(state, option, liu_units, 3);
        if (std::strcmp(argv[1], "rfic") == 0)
            return CMD_CompleteFromList(state, option, widths, 1);
        return ERROR;
    default: return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// "debug-show-mhc"

// One table entry: values of the display registers at consecutive indices, ":" between.
std::string mhc_entry(uint8_t *index, int values, bool egress)
{
    std::string text;
    char cell[32];
    for (int v = 0; v < values; v++) {
        uint8_t d22 = 0, d23 = 0, d24 = 0;
        // The index must be written before the data registers are read, since it selects which
        // table position they show.
        HW_API_ETHERNET_set_compression_index(*index);
        if (egress)
            HW_API_ETHERNET_get_compression_data_24(&d24);
        HW_API_ETHERNET_get_compression_data_23(&d23);
        HW_API_ETHERNET_get_compression_data_22(&d22);
        if (egress)
            std::snprintf(cell, sizeof cell, "%x:%x:%x", unsigned(d24), unsigned(d23), unsigned(d22));
        else
            std::snprintf(cell, sizeof cell, "%x:%x", unsigned(d23), unsigned(d22));
        if (v > 0)
            text += ":";
        text += cell;
        (*index)++;
    }
    return text;
}

void mhc_direction(bool egress)
{
    // The index runs on across both tables and is not reset between them. On ingress an entry
    // takes four positions, so the DA entries start at 0, 4 and so on to 28, and SA starts at 32;
    // on egress an entry takes two, and SA starts at 16.
    uint8_t index = 0;
    for (const char *table : {"--- DA ---\n", "--- SA ---\n"}) {
        CMD_printf("%s", table);
        for (int entry = 1; entry <= 8; entry++) {
            // Either way an entry comes to six bytes, the length of a MAC address: three values of
            // two bytes on ingress, two values of three bytes on egress.
            std::string values = mhc_entry(&index, egress ? 2 : 3, egress);
            CMD_printf("Entry #%d: %s\n", entry, values.c_str());
            if (!egress)
                index++;
        }
    }
}

int FPGA_debug_show_mhc_cmd(uint32_t, int argc, char **argv)
{
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    if (argc >= 3) {
        CMD_printf("%s gets no parameters\n", "debug-show-mhc");
        return ERROR;
    }
    CMD_printf("****** Show MAC Header Compression ******\n");
    // Bit 7 stays set for the whole display and is cleared at the end, so a new early return below
    // this line would have to clear bits 7 and 6 itself.
    HW_API_ETHERNET_set_compression_ctrl_bit7(1);
    usleep(10);
    HW_API_ETHERNET_set_compression_ctrl_bit6(1);
    usleep(10);
    CMD_printf("----- Ingress -----\n");
    mhc_direction(false);
    // Bit 6 is set for the ingress tables and cleared for the egress ones, so this must come
    // before the second walk.
    HW_API_ETHERNET_set_compression_ctrl_bit6(0);
    CMD_printf("----- Egress -----\n");
    mhc_direction(true);
    HW_API_ETHERNET_set_compression_ctrl_bit7(0);
    return OK;
}

}  // namespace

int FPGA_create_entity()
{
    // The table is static, so its storage outlasts this call.
    static const MK_COMMAND commands[] = {
        {"debug-reg", "Read, write or dump registers", INTERNAL_LVL, 0x2000, FPGA_debug_reg_cmd,
         FPGA_debug_reg_completer},
        {"debug-show-mhc", "Show MAC Headder Compression information", INTERNAL_LVL, 0x2000, FPGA_debug_show_mhc_cmd,
         nullptr},
    };
    // The type name given here is the one FPGA_create_instance looks for, and FPGA_init is
    // attached as the hook that brings up the hardware.
    return MK_CreateType({FPGA, "FPGA", FPGA_init, nullptr, nullptr, nullptr}, {{params, alarms, commands}});
}

int FPGA_create_instance(ENTITY_ID parent) { return DM_CreateInstance(FPGA, parent, 0); }
