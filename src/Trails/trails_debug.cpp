// Engineering commands of the trails: the cross-connect's LUT lines, registers, trail ids and
// MDIO devices read and written by hand, dumps of the LUTs and of the two trail tables, and
// the reset of the stored trail table.
#define DM_LOG_FILE "Trails/trails_debug"
#include "Trails/trails_internal.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Platform/Platform.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/persist.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_mdio.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"
#include "util/decimal.h"

#include <cstdio>
#include <cstring>

namespace {

// Debug lines of the handlers are logged under this flag with the caller's id, while answers meant
// for the operator go out through CMD_printf and appear whatever the flag is.
constexpr uint32_t DBG = TRAILS_COMMANDS_TRAILS_DEBUG_FLAG;
constexpr int DUMP_LINES = 184;
const char *const BAR = "==========================================================================\n";
// The position in this list is the FPGA number that dump_hw_table gets from TRAILS_FpgaStrToId,
// and it also picks the row of FPGA_TABLES, so the two arrays must keep the same order. Number 1,
// dblinefpga, gives tables 4 and 5, which TRAILS_ReadHWConfiguration reads through
// HW_API_XC_DbLineLutRead.
const char *const FPGA_NAMES[] = {"linefpga", "dblinefpga", "radiofpga", "stmfpga"};
// The tables of each FPGA name: interface to LVDS first.
const int FPGA_TABLES[4][2] = {{0, 1}, {4, 5}, {2, 3}, {6, 7}};

// A trailing empty argument is not counted.
int count_args(int argc, char **argv)
{
    // One trailing argument at most is dropped, and argv itself is left alone, so callers must
    // index by the returned count. With argc 4 and an empty last argument the result is 3. The
    // test of argc comes first to keep argv[-1] from being read when argc is 0.
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    return argc;
}

// Looks at the last argument alone, so help wins over whatever stands before it: "mdio-read switch
// --help" prints the help and touches no device. Handlers call it before they check the number of
// arguments, because a help request would fail that check.
bool help_asked(int argc, char **argv) { return argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0; }

// Takes the line of the caller, since __LINE__ used in here would name this function for each
// failure. It returns ERROR so that a handler can log and fail in one return statement.
int failed_call(const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d", call, DM_LOG_FILE, line);
    return ERROR;
}

// The %x conversion accepts the digits with or without a 0x prefix, so "7abc" and "0x7abc" give
// the same number. It stops at the first character that is not a hex digit and ignores what
// follows. Text with no leading number gives false.
bool hex32(const char *text, uint32_t *out) { return std::sscanf(text, "%x", out) == 1; }
// The h in the format makes sscanf store 16 bits; a plain %x would write past the uint16_t.
bool hex16(const char *text, uint16_t *out) { return std::sscanf(text, "%hx", out) == 1; }
bool parse_short(const char *text, short *out)
{
    int32_t v = 0;
    // The bounds handed over are those of a short, so the narrowing cast below keeps the value of
    // any number inside them. On failure the caller's variable is not written.
    if (!parse_decimal(text, INT16_MIN, INT16_MAX, &v))
        return false;
    *out = short(v);
    return true;
}

// Writes one line of the table with this number, choosing the driver call by the FPGA that holds
// the table. The grouping of the numbers is the same as in TRAILS_ReadHWConfiguration, so a new
// table has to be added to both switches. An unknown number gives -1 without reaching the
// hardware.
int lut_write(int type, uint16_t line, uint16_t value)
{
    const int act = HW_API_XC_LVDS_DPRAM_HW_ACTIVE;
    switch (type) {
    case 0:
    case 1: return HW_API_XC_LineLutWrite(type, line, value, act);
    case 2: return HW_API_XC_RadioLutWrite(type, line, value, act);
    case 3:
        if (HW_API_XC_RadioLutWrite(type, line, value, act) != 0)
            return -1;
        // Table 3 needs a second step after the LUT line: the dynamic allocation for the same
        // value, switched by its enable bit. The masked argument is nonzero when that bit is set
        // in the value and zero when it is clear. If this step fails the LUT line has already been
        // written, although the caller sees an error.
        return HW_API_XC_SetLvdsToVcDynamicAllocation(value, act, value & HW_API_XC_LVDS_DPRAM_TS_ENABLE);
    case 4:
    case 5: return HW_API_XC_DbLineLutWrite(type, line, value, act);
    case 6:
    case 7: return HW_API_STM_StmLutWrite(type, line, value, act);
    default: return -1;
    }
}

int dpram_fpga_write(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    // The count includes the command name: name, type and address make 3, and one to seven words
    // bring it to 4..10. The upper limit also protects the array below, because with argc 10 the
    // last index used is 9 - 3 = 6, the end of words[7].
    if (argc < 4 || argc > 10) {
        CMD_printf("Wrong number of arguments(%d), needed is 4..10:\n", argc);
        CMD_printf("xc-fpga-write <type> <address> <up to %d word values MSB to LSB>:\n", 7);
        CMD_printf("Type is <line2lvds, lvds2line, radio2lvds, lvds2radio, dbline2lvds, dblvds2line,\n dbstm2lvds, "
                   "dblvds2stm>");
        CMD_printf("Example: xc-fpga-write xc 7abc ab0 0 0 0 a \n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: XCFPGA Write Command Start...\n");
    int type = TRAILS_DpramTypeStrToId(argv[1]);
    uint32_t address = 0, words[7] = {};
    if (type < 0) {
        TRAILS_CONDITION();
        return ERROR;
    }
    if (!hex32(argv[2], &address))
        return ERROR;
    // All the words are parsed before the table is touched, so an unreadable one ends the command
    // with the hardware unchanged.
    for (int i = 3; i < argc; i++)
        if (!hex32(argv[i], &words[i - 3]))
            return ERROR;
    DM_LogMsg(id, DBG, "XC: Type Is: %d\n", type);
    DM_LogMsg(id, DBG, "XC: Address Read: 0x%x\n", address);
    if (lut_write(type, uint16_t(address), uint16_t(words[0])) != 0)
        return failed_call("LUT write", __LINE__);
    DM_LogMsg(id, DBG, "XC: XCFPGA Write Command Complete...\n");
    return OK;
}

int dpram_fpga_read(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    if (argc != 3) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: xc-fpga-read <type> <address>:\n", argc);
        CMD_printf("Type is <xc line2lvds, lvds2line, radio2lvds, lvds2radio,\n dbstm2lvds, dblvds2stm>\n");
        CMD_printf("Example: xc-fpga-read xc 7abc\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: XCFPGA Read Command Start...\n");
    int type = TRAILS_DpramTypeStrToId(argv[1]);
    uint32_t address = 0, words[7] = {};
    if (type < 0) {
        TRAILS_CONDITION();
        return ERROR;
    }
    if (!hex32(argv[2], &address))
        return ERROR;
    // The called function logs a failed LUT read itself, which is why failed_call is not used
    // here.
    if (TRAILS_ReadHWConfiguration(id, type, int(address), &words[0]) != 0)
        return ERROR;
    CMD_printf("Read (MSB->LSB): ");
    // Printing runs from the highest word down to match the "MSB->LSB" heading. The read fills
    // words[0] and the other six stay zero, so a line holding 0xab0 is shown as 0 0 0 0 0 0 ab0,
    // with the value in the last place.
    for (int i = 6; i >= 0; i--)
        CMD_printf(" %x", words[i]);
    CMD_printf("\n");
    DM_LogMsg(id, DBG, "XC: XCFPGA Read Command Complete...\n");
    return OK;
}

int fpga_write(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    uint16_t address = 0, value = 0;
    // The count is tested first, so the short circuit keeps argv[1] and argv[2] from being read
    // when they are absent. An argument that is not hex ends in the same usage text as a wrong
    // count.
    if (argc != 3 || !hex16(argv[1], &address) || !hex16(argv[2], &value)) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: fpga-write <address(hex)> <Value(hex)>:\n", argc);
        CMD_printf("Example: fpga-write 0x7abc 0xab0\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: FPGA Write Command Start...\n");
    DM_LogMsg(id, DBG, "XC: Address Read: 0x%hx\n", address);
    DM_LogMsg(id, DBG, "XC: Data Read: 0x%hx\n", value);
    // A failed register write is a failed command.
    if (fpgaWrite16(FPGA_DEV_ID_XC, 0, address, value) != 0) {
        // The operator gets the address and the value here, while failed_call below puts the name
        // of the call and the line into the log.
        CMD_printf("function - fpgaWrite16(fpga_xc, 0x%hx, 0x%hx) - returned unexpected value\n", address, value);
        return failed_call("fpgaWrite16", __LINE__);
    }
    DM_LogMsg(id, DBG, "XC: FPGA Write Command Complete...\n");
    return OK;
}

int fpga_read(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    uint16_t address = 0, value = 0;
    if (argc != 2 || !hex16(argv[1], &address)) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: fpga-read <address(hex)>:\n", argc);
        CMD_printf("Example: fpga-read 7abc\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: FPGA Read Command Start...\n");
    // The value is printed only after a read that returned 0, so a printed 0x0 is what the call
    // delivered and not the initial value left behind by a failure.
    if (fpgaRead16(FPGA_DEV_ID_XC, 0, address, &value) != 0)
        return failed_call("fpgaRead16", __LINE__);
    CMD_printf("Read: 0x%hx\n", value);
    DM_LogMsg(id, DBG, "XC: FPGA Read Command Complete...\n");
    return OK;
}

// Interface numbers count from 1 and the upper end comes from the platform at the time of the
// call. With 16 ports, 1 and 16 pass while 0 and 17 are refused; with no ports every number is
// refused. It prints the reason itself, so callers just return ERROR.
bool if_num_ok(short n)
{
    int ports = int(PLATFORM_GetNumberOfPhysicalPdhPorts());
    if (n >= 1 && n <= ports)
        return true;
    CMD_printf("Example: if-num(%d) must be between 1 to %d", n, ports);
    return false;
}

int set_trail_id(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    short n = 0;
    if (argc != 3 || !parse_short(argv[1], &n)) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: set-trail-id-line-to-lvds <if-num [1..16]> "
                   "<trail-d>:\n",
                   argc);
        CMD_printf("Example: set-trail-id-line-to-lvds 5 xxxyyy\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: TRAILS_SetTrailIdLineToLvds Command Start...\n");
    if (!if_num_ok(n))
        return ERROR;
    // The buffer is one character longer than the longest id and starts zeroed. strncpy writes no
    // terminator when the text fills its limit, so the untouched last byte is what ends the
    // string. A longer id is cut at TRAILS_TRAIL_ID_MAX_LEN characters.
    char trail_id[TRAILS_TRAIL_ID_MAX_LEN + 1] = {};
    std::strncpy(trail_id, argv[2], TRAILS_TRAIL_ID_MAX_LEN);
    DM_LogMsg(id, DBG, "XC: trail-id Set: %s\n", trail_id);
    if (HW_API_XC_SetTrailIdLineToLvds(n, trail_id, HW_API_XC_LVDS_DPRAM_HW_ACTIVE) != 0)
        return failed_call("HW_API_XC_SetTrailIdLineToLvds", __LINE__);
    DM_LogMsg(id, DBG, "XC: TRAILS_SetTrailIdLineToLvds Command Complete...\n");
    return OK;
}

// Time slot 0 carries the first trail: slots 0..179 are all taken.
int get_trail_id(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    short n = 0, ts = 0;
    if (argc != 3 || !parse_short(argv[1], &n) || !parse_short(argv[2], &ts)) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: get-trail-id-lvds-to-line <if-num [1..16]> <TS>:\n",
                   argc);
        CMD_printf("Example: get-trail-id-lvds-to-line 5\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: TRAILS_GetTrailIdLvdsToLine Command Start...\n");
    if (!if_num_ok(n))
        return ERROR;
    // Slots count from 0, so the last one accepted is the number of slots minus one: 179 passes,
    // while -1 and 180 are refused before the hardware call is made.
    if (ts < 0 || ts > TRAILS_NUM_OF_TIME_SLOTS - 1) {
        CMD_printf("Example: TimeSlot(%d) must be between 0 to %d", ts, TRAILS_NUM_OF_TIME_SLOTS - 1);
        return ERROR;
    }
    // Zeroed and one character longer than the longest id, so an id of full length still ends in a
    // terminator when it is printed.
    char text[TRAILS_TRAIL_ID_MAX_LEN + 1] = {};
    if (HW_API_XC_GetTrailIdLvdsToLine(n, ts, text) != 0)
        return failed_call("HW_API_XC_GetTrailIdLvdsToLine", __LINE__);
    CMD_printf("TrailId Read: %s", text);
    DM_LogMsg(id, DBG, "XC: TRAILS_GetTrailIdLvdsToLine Command Complete...\n");
    return OK;
}

// Turns the device name typed by the operator into its number. A negative result has already been
// reported to the operator, but the caller must still check it before using the number.
int mdio_id(const char *text)
{
    char name[10] = {};
    // At most 9 characters are copied into a zeroed array of 10, so the name stays terminated even
    // when the argument is longer.
    std::strncpy(name, text, 9);
    int mdio = TRAILS_MdioIdStrToMdioId(name);
    if (mdio < 0)
        CMD_printf("No such mdio-id device %d\n", -1);
    return mdio;
}

int mdio_write(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    if (argc != 5) {
        CMD_printf("Wrong number of arguments(%d), needed is 5 mdio-write mdio-id<switch/db> device-num<0..hex> "
                   "register-num<0..hex> register-value<hex>:\n",
                   argc);
        CMD_printf("Example: mdio-write switch 0x03 0x02 0x1000\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: TRAILS_MdioWrite Command Start...\n");
    int mdio = mdio_id(argv[1]);
    uint16_t dev = 0, reg = 0, value = 0;
    // The device lookup and all three numbers must succeed before the bus is used, so a bad
    // argument leaves the register as it was.
    if (mdio < 0 || !hex16(argv[2], &dev) || !hex16(argv[3], &reg) || !hex16(argv[4], &value))
        return ERROR;
    // Device and register are cut to their low 8 bits, so 0x103 addresses the same device as 0x03.
    // The value keeps its full 16 bits.
    if (HW_API_mdio_WriteTo16BitReg(mdio, dev & 0xFF, reg & 0xFF, value) != 0)
        return failed_call("HW_API_mdio_WriteTo16BitReg", __LINE__);
    DM_LogMsg(id, DBG, "XC: TRAILS_MdioWrite Command Complete...\n");
    return OK;
}

int mdio_read(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    argc = count_args(argc, argv);
    if (argc != 4) {
        CMD_printf("Wrong number of arguments(%d), needed is 4 mdio-read mdio-id<switch/db> device-num<0..hex> "
                   "register-num<0..hex>:\n",
                   argc);
        CMD_printf("Example: mdio-read switch 0x03 0x02\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "XC: TRAILS_MdioRead Command Start...\n");
    int mdio = mdio_id(argv[1]);
    uint16_t dev = 0, reg = 0, value = 0;
    if (mdio < 0 || !hex16(argv[2], &dev) || !hex16(argv[3], &reg))
        return ERROR;
    // The masks are the same as in mdio_write, so the same arguments address the same register in
    // both commands.
    if (HW_API_mdio_ReadFrom16BitReg(mdio, dev & 0xFF, reg & 0xFF, &value) != 0)
        return failed_call("HW_API_mdio_ReadFrom16BitReg", __LINE__);
    CMD_printf("MDIO value read is: 0x%hx\n", value);
    DM_LogMsg(id, DBG, "XC: TRAILS_MdioRead Command Complete...\n");
    return OK;
}

// A failed read is logged and does not stop the caller. The value starts at 0, so a path that
// delivers nothing counts as zero ports, and the port conditions in dump_hw_table then lean
// towards there being no daughterboard.
uint32_t platform_int(const char *path)
{
    uint32_t v = 0;
    if (DM_IntGet(path, &v, DO_DEF) != OK)
        TRAILS_Unexpected(path, __LINE__);
    return v;
}

int dump_hw_table(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (argc < 2) {
        CMD_printf("Wrong number of parameters (%d).\n", argc);
        return ERROR;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Get the current HW table configuration.\n");
        CMD_printf("Syntax: %s <device> [sum | active].\n", argv[0]);
        CMD_printf("device - %s | %s | %s | %s.\n", FPGA_NAMES[0], FPGA_NAMES[1], FPGA_NAMES[2], FPGA_NAMES[3]);
        CMD_printf("sum - Print a summery of configuraed values.\n");
        CMD_printf("active - Show only the active configurations.\n");
        CMD_printf("By default all configurations are printed to the screen.\n");
        return OK;
    }
    int fpga = TRAILS_FpgaStrToId(argv[1]);
    // The number indexes both FPGA_NAMES and FPGA_TABLES further down, so anything outside 0..3
    // has to be turned away here.
    if (fpga < 0 || fpga > 3) {
        CMD_printf("No Such HW device. Values are %s | %s | %s | %s\n", FPGA_NAMES[0], FPGA_NAMES[1], FPGA_NAMES[2],
                   FPGA_NAMES[3]);
        return ERROR;
    }
    // An option counts only as the second and last argument. Any other word there leaves both
    // flags false and gives the full dump.
    bool sum = argc == 3 && std::strcmp(argv[2], "sum") == 0;
    bool active = argc == 3 && std::strcmp(argv[2], "active") == 0;
    // The two daughterboard devices are refused when the platform has nothing for them. For
    // dblinefpga, 32 or more physical ports are enough, and with 31 or fewer the pw card is asked
    // for; stmfpga needs at least one SDH port. The device number is tested first, so the platform
    // values are read only for the device they concern.
    if ((fpga == 1 && platform_int("/platform/max-physical-ports") <= 31 && DAUGHTER_BOARD_is_pw_card() != 1) ||
        (fpga == 3 && platform_int("/platform/max-physical-sdh-ports") < 1)) {
        CMD_printf("No daughterboard on the system.\n");
        return ERROR;
    }
    CMD_printf("%s", BAR);
    CMD_printf("\n");
    if (!sum) {
        CMD_printf("Device:\t%s\n", FPGA_NAMES[fpga]);
        CMD_printf("\n");
        CMD_printf("TimeSlot\tIfToLvdsTable\tLvdsToIfTable\n");
        CMD_printf("\n");
        CMD_printf("%s", BAR);
    }
    int active_to = 0, active_from = 0;
    for (int ts = 0; ts < DUMP_LINES; ts++) {
        // Both values restart at 0 on each line. TRAILS_ReadHWConfiguration leaves its output
        // alone on failure, so a failed line is shown as 0 and counted as inactive instead of
        // repeating the line before it. When the first read fails, the second is not tried.
        uint32_t to = 0, from = 0;
        if (TRAILS_ReadHWConfiguration(id, FPGA_TABLES[fpga][0], ts, &to) != 0 ||
            TRAILS_ReadHWConfiguration(id, FPGA_TABLES[fpga][1], ts, &from) != 0)
            TRAILS_Unexpected("TRAILS_ReadHWConfiguration", __LINE__);
        bool on_to = (to & HW_API_XC_LVDS_DPRAM_TS_ENABLE) != 0, on_from = (from & HW_API_XC_LVDS_DPRAM_TS_ENABLE) != 0;
        // Counting comes before the filter below, so the totals are the same for the full,
        // "active" and "sum" forms. Each bool adds 0 or 1.
        active_to += on_to;
        active_from += on_from;
        // With "active" a line is kept when either direction has its enable bit, so one of the two
        // values shown may still be inactive.
        if (sum || (active && !on_to && !on_from))
            continue;
        CMD_printf("\t%d\t", ts);
        CMD_printf("0x%x\t", to);
        CMD_printf("\t0x%x\n", from);
    }
    CMD_printf("\n");
    CMD_printf("Total:\n");
    CMD_printf("ActiveIfToLvdsConfigurations(%d)\n", active_to);
    CMD_printf("ActiveLvdsToIfConfigurations(%d)\n", active_from);
    CMD_printf("%s", BAR);
    return OK;
}

int dump_revertive_timers(uint32_t id, int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Get the current list of revertive timers.\n");
        return OK;
    }
    CMD_printf("%s", BAR);
    // Rows of the trail tables count from 1 up to and including the maximum, here as in the other
    // loops over them.
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        TRAILS_TrailStruct t;
        // Filling the trail first gives the test below defined fields to look at when the read of
        // the row fails, since such a failure is logged and the loop goes on.
        TRAILS_MakeEmptyTrail(&t);
        if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, row) != 0)
            TRAILS_Unexpected("TRAILS_GetLocalTrailEntryFromLocalDbByIndex", __LINE__);
        // The signed cast makes an interface number with the top bit set count as negative:
        // 0xFFFFFFFF becomes -1 and the row is left out.
        if (t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR && int32_t(t.SrcEdge.IfNum) > 0)
            CMD_printf("\tTrail IndexInDb %3d\tTimer: %d\n", row, int(TRAILS_GetRevertiveTimer(row)));
    }
    CMD_printf("%s", BAR);
    return OK;
}

char letter(uint32_t type) { return TRAILS_IfTypeEnumToChar(type); }

// Guards the name lists against numbers read from storage that have no name: with n 3, the values
// 0 to 2 are looked up and 3 gives "?". The caller must pass an n no larger than the list.
const char *text_of(const char *const *list, uint32_t v, uint32_t n) { return v < n ? list[v] : "?"; }

// One row of a table: its state, and the line that shows it.
int dump_row(ENTITY_ID id, bool local, uint32_t flags, int row, bool active_only, bool sum, int *valid, int *slots)
{
    // Both tables are read by the same code, with the prefix choosing between them. The
    // differences are the slot ids, which are read for the shelf-wide table alone, and the name of
    // the activation column.
    const char *p = local ? "local-trail." : "trail.";
    // Builds the full column name, for example "local-trail.id" from "id". The buffer is static
    // and each call overwrites it, so a result must be used before the next call, and two of them
    // must not appear in one argument list.
    auto name = [p](const char *column) {
        static thread_local char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s", p, column);
        return buf;
    };
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    uint32_t state = 0;
    DM_IntGetByName(id, name("record-state"), row, &state, flags);
    char trail_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = TRAILS_NO_TRAIL_ID;
    DM_BufferGetByName(id, name("id"), row, sizeof trail_id, trail_id, flags);
    // The id is printed with %s, so the last byte is forced to zero in case the stored bytes fill
    // the whole buffer.
    trail_id[sizeof trail_id - 1] = '\0';
    // Byte 0 is taken as the number of time slots: it is printed under TSNum and added to the
    // total, and the next two bytes are printed under TS. Bytes 3, 7, 0 show as "3 7,0" and add 3
    // to the total.
    uint8_t ts[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    DM_BufferGetByName(id, name("time-slots"), row, sizeof ts, ts, flags);
    // Matched by position with the prefixes on the next line. Destinations count from 1, so entry
    // 0 of DestEdgeList is not used.
    TRAILS_TrailEdgeStruct *edges[3] = {&t.SrcEdge, &t.DestEdgeList[1], &t.DestEdgeList[2]};
    const char *const prefix[3] = {"src", "dest-1", "dest-2"};
    for (int e = 0; e < 3; e++) {
        char c[48];
        uint32_t v = 0;
        // Slot ids have their own choice of flag: the disk dump reads them with DO_FILE like the
        // other columns, but the ram dump uses DO_HOOK where the others use DO_DEF. As in the two
        // reads that follow, the edge is changed only when the read returned OK, so otherwise it
        // keeps what TRAILS_MakeEmptyTrail set.
        if (!local) {
            std::snprintf(c, sizeof c, "%s-slot-id", prefix[e]);
            if (DM_IntGetByName(id, name(c), row, &v, flags == DO_FILE ? DO_FILE : DO_HOOK) == OK)
                edges[e]->SlotId = int32_t(v);
        }
        std::snprintf(c, sizeof c, "%s-if-type", prefix[e]);
        if (DM_IntGetByName(id, name(c), row, &v, flags) == OK)
            edges[e]->IfType = v;
        std::snprintf(c, sizeof c, "%s-if-num", prefix[e]);
        if (DM_IntGetByName(id, name(c), row, &v, flags) == OK)
            edges[e]->IfNum = v;
    }
    DM_IntGetByName(id, name("acm-prio"), row, &t.AcmPrio, flags);
    DM_IntGetByName(id, name(local ? "hw-activation" : "activation"), row, &t.Activation, flags);
    DM_IntGetByName(id, name("protected-trail"), row, &t.ProtectedTrail, flags);
    // The totals take in valid records alone and are updated before the filter, so they do not
    // depend on the option given.
    if (state == TRAILS_VALID_RECORD) {
        ++*valid;
        *slots += ts[0];
    }
    // "active" hides empty records only. A row left in the partial state, such as build_batch sets
    // while it fills a row, is still listed although it is missing from the totals.
    if (sum || (active_only && state == TRAILS_EMPTY_RECORD))
        return 0;
    const char *st = text_of(TRAILS_RecordStateStrList, state, 3), *pr = text_of(TRAILS_AcmPrioStrList, t.AcmPrio, 2),
               *ac = text_of(TRAILS_ActivationStrList, t.Activation, 2),
               *pt = text_of(TRAILS_ProtectedTrailStrList, t.ProtectedTrail, 3);
    // Local rows print "-" where the others print the slot id of each edge, which keeps the
    // three-part form of the edge columns.
    if (local)
        CMD_printf("%d %s %s %d %d,%d %s %s %s -/%c/%d -/%c/%d -/%c/%d\n", row, st, trail_id, ts[0], ts[1], ts[2], pr, ac,
                   pt, letter(t.SrcEdge.IfType), int(t.SrcEdge.IfNum), letter(t.DestEdgeList[1].IfType),
                   int(t.DestEdgeList[1].IfNum), letter(t.DestEdgeList[2].IfType), int(t.DestEdgeList[2].IfNum));
    else
        CMD_printf("%d %s %s %d %d,%d %s %s %s %d/%c/%d %d/%c/%d %d/%c/%d\n", row, st, trail_id, ts[0], ts[1], ts[2], pr,
                   ac, pt, t.SrcEdge.SlotId, letter(t.SrcEdge.IfType), int(t.SrcEdge.IfNum), t.DestEdgeList[1].SlotId,
                   letter(t.DestEdgeList[1].IfType), int(t.DestEdgeList[1].IfNum), t.DestEdgeList[2].SlotId,
                   letter(t.DestEdgeList[2].IfType), int(t.DestEdgeList[2].IfNum));
    return 0;
}

int dump_trails_db(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (argc < 2) {
        CMD_printf("Wrong number of parameters (%d).\n", argc);
        return ERROR;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Dump the current trail database.\n");
        CMD_printf("Syntax: %s <db> <storage> [sum | active].\n", argv[0]);
        CMD_printf("db - local | global\n");
        CMD_printf("storage - ram | disk (local only uses ram).\n");
        CMD_printf("sum - Print a summery of configuraed values.\n");
        CMD_printf("active - Show only the active configurations (with trailid or TS).\n");
        CMD_printf("By default all configurations are printed to the screen.\n");
        return OK;
    }
    bool local = std::strcmp(argv[1], "local") == 0;
    if (!local && std::strcmp(argv[1], "global") != 0) {
        CMD_printf("DB should be [local | global].\n");
        return ERROR;
    }
    // Without a storage argument the disk copy is meant, so "local" has to be followed by "ram" to
    // get past the check below.
    const char *storage = argc >= 3 ? argv[2] : "disk";
    if (std::strcmp(storage, "ram") != 0 && std::strcmp(storage, "disk") != 0) {
        CMD_printf("Storage should be [ram | disk].\n");
        return ERROR;
    }
    bool disk = std::strcmp(storage, "disk") == 0;
    if (local && disk) {
        CMD_printf("Local DB is only read from ram.\n");
        return ERROR;
    }
    // The option is looked for in the fourth place only, so the storage must be spelled out before
    // it: "global sum" is refused because "sum" is taken as the storage.
    bool sum = argc == 4 && std::strcmp(argv[3], "sum") == 0;
    bool active = argc == 4 && std::strcmp(argv[3], "active") == 0;
    CMD_printf("%s", BAR);
    if (!sum) {
        CMD_printf("\n");
        CMD_printf("TrailDB: %s(%s)\n", argv[1], storage);
        CMD_printf("\n");
        CMD_printf("IndexInDb State TrailId TSNum TS Prio Active Protected Src Dest1 Dest2\n");
        CMD_printf("%s", BAR);
    }
    int valid = 0, slots = 0;
    // The storage choice becomes the flag that dump_row passes to its reads, DO_FILE for disk and
    // DO_DEF for ram. The two counters add up over all the rows.
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++)
        if (dump_row(id, local, disk ? DO_FILE : DO_DEF, row, active, sum, &valid, &slots) != 0)
            return ERROR;
    CMD_printf("\n");
    CMD_printf("Total:\n");
    CMD_printf("ActiveTrails(%d)\n", valid);
    CMD_printf("ActiveTimeSlots(%d)\n", slots);
    CMD_printf("%s", BAR);
    return OK;
}

// Rewrites the columns of each row of the shelf-wide table with DO_FILE, between a start and an
// end mark. It writes no "local-trail" column and no LUT line itself; the texts it prints ask for
// a reset afterwards.
int set_db_to_default(uint32_t id, int argc, char **argv)
{
    if (count_args(argc, argv) == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Set the trail database to default values.\n");
        CMD_printf("Syntax: %s.\n", argv[0]);
        CMD_printf("Note that this command may take some time.\n");
        CMD_printf("You should reset the system once command has completed.\n");
        return OK;
    }
    CMD_printf("Setting all trail parameters to default ......");
    static const uint8_t no_slots[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        bool marked = TRAILS_MarkTransactionStart(id, row) == 0;
        // The results of a row are OR-ed together, so one failing column does not keep the others
        // from being written and the row is reported once. sizeof on the literal counts its
        // terminating zero, so that is stored as well.
        int rc = DM_BufferSetByName(id, "trail.id", row, sizeof TRAILS_NO_TRAIL_ID, TRAILS_NO_TRAIL_ID, DO_FILE);
        rc |= DM_BufferSetByName(id, "trail.desc", row, sizeof TRAILS_NO_TRAIL_DESC, TRAILS_NO_TRAIL_DESC, DO_FILE);
        rc |= DM_BufferSetByName(id, "trail.time-slots", row, sizeof no_slots, no_slots, DO_FILE);
        // Slot ids are cleared to -1 and not to 0, because 0 lies inside the slot range accepted
        // by the dispatch. The value is stored as 0xFFFFFFFF, and dump_row casts it back to -1.
        for (const char *slot : {"trail.src-slot-id", "trail.dest-1-slot-id", "trail.dest-2-slot-id"})
            rc |= DM_IntSetByName(id, slot, row, uint32_t(-1), DO_FILE);
        for (const char *zero : {"trail.src-if-type", "trail.src-if-num", "trail.dest-1-if-type", "trail.dest-1-if-num",
                                 "trail.dest-2-if-type", "trail.dest-2-if-num", "trail.protected-trail",
                                 "trail.protected-force-active"})
            rc |= DM_IntSetByName(id, zero, row, 0, DO_FILE);
        // Priority and activation have named defaults and so stand apart from the zeroed columns.
        // build_batch writes the same two values when it deletes a trail from a local table.
        rc |= DM_IntSetByName(id, "trail.acm-prio", row, TRAILS_ACM_PRIO_HIGH, DO_FILE);
        rc |= DM_IntSetByName(id, "trail.activation", row, TRAILS_ACTIVATION_OPERATIONAL, DO_FILE);
        if (rc != OK)
            TRAILS_Unexpected("set-trail-db-to-default row", __LINE__);
        // The end mark only pairs a start mark that took the lock.
        if (marked && TRAILS_MarkTransactionEnd(id, row, TRAILS_EMPTY_RECORD) != 0)
            TRAILS_Unexpected("TRAILS_MarkTransactionEnd", __LINE__);
    }
    // The flush runs once after the last row and not once per row.
    if (PR_Flush() != 0)
        TRAILS_Unexpected("PR_Flush", __LINE__);
    CMD_printf(" ...... done\n");
    CMD_printf("It is recommended to rest the board at this point.\n");
    return OK;
}

}  // namespace

// Reads one 16-bit LUT line into a 32-bit value and returns 0, or -1 on failure. The output is
// written only on success, and dump_hw_table relies on that to show failed lines as 0.
int TRAILS_ReadHWConfiguration(ENTITY_ID id, int table, int line, uint32_t *value)
{
    if (value == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    uint16_t v = 0;
    const int act = HW_API_XC_LVDS_DPRAM_HW_ACTIVE;
    int rc;
    switch (table) {
    case 0:
    case 1: rc = HW_API_XC_LineLutRead(table, uint16_t(line), &v, act, 0); break;
    case 2:
    case 3: rc = HW_API_XC_RadioLutRead(table, uint16_t(line), &v, act, 0); break;
    case 4:
    case 5: rc = HW_API_XC_DbLineLutRead(table, uint16_t(line), &v, act, 0); break;
    case 6:
    case 7: rc = HW_API_STM_StmLutRead(table, uint16_t(line), &v, act, 0); break;
    // An unknown table returns at once, so rc is set on every path that reaches the check below.
    default: DM_LogMsg(id, DBG, "TRAILS_ReadHWConfiguration: Unknown device table (0x%x)\n", table); return -1;
    }
    if (rc != 0) {
        // Used here for its log line alone: this function reports failure as -1, so the ERROR it
        // returns is dropped.
        failed_call("LUT read", __LINE__);
        return -1;
    }
    *value = v;
    return 0;
}

// Each entry ties a command name and its help text to a handler above. The array has a fixed size,
// so a command added here needs TRAILS_DEBUG_COMMANDS raised with it: too many entries do not
// compile, and too few leave zeroed ones at the end. Handlers receive the command name as argv[0],
// which is why their argument counts start from 1.
const MK_COMMAND TRAILS_DebugCommands[TRAILS_DEBUG_COMMANDS] = {
    {"dpram-fpga-write", "Write to the DPRAM of the XC FPGA <Type> <15 bit hex address> <16 bit hex value>", 5, 0x2200,
     dpram_fpga_write, nullptr},
    {"dpram-fpga-read", "Read the DPRAM of the XC FPGA <Type> <15 bit hex address>", 5, 0x2000, dpram_fpga_read,
     nullptr},
    {"fpga-write", "Write to the XC FPGA <15 bit hex address> <16 bit hex value>", 5, 0x2200, fpga_write, nullptr},
    {"fpga-read", "Read from the XC FPGA <15 bit hex address>", 5, 0x2200, fpga_read, nullptr},
    {"set-trail-id-line-to-lvds", "Set TrailId Line To Lvds <InterfaceNum> <TrailId>", 5, 0x2200, set_trail_id,
     nullptr},
    {"get-trail-id-lvds-to-line", "Get TrailId Lvds To Line <TimeSlot>", 5, 0x2000, get_trail_id, nullptr},
    {"mdio-write", "Write to MDIO device mdio-write <switch/db> <device-num(hex)> <reg-num(hex)> <reg-val(hex)>", 5,
     0x2200, mdio_write, nullptr},
    {"mdio-read", "Read from MDIO device mdio-read <switch/db> <device-num(hex)> <reg-num(hex)>", 5, 0x2000, mdio_read,
     nullptr},
    {"dump-hw-table-configuration",
     "Dump the HW table configurations for a device <device> with options [sum|active]", 3, 0x2000, dump_hw_table,
     nullptr},
    {"dump-revertive-timers-array", "Dump the list of revertive timers", 3, 0x2000, dump_revertive_timers, nullptr},
    {"dump-trails-db", "Dump the trail DB for [local|global] database with options [sum|active]", 3, 0x2000,
     dump_trails_db, nullptr},
    {"set-trail-db-to-default", "Set the trail disk database to default values.", 5, 0x12200, set_db_to_default,
     nullptr},
};
