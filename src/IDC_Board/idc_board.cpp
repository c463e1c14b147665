// The idc-board entity and the board's identity: in which shelf slot the board sits, whether
// it runs alone or in a cross-connect shelf, and as main board or extension. The identity is
// worked out once, while the instance initialises, and never changes while the process
// runs: a change of role goes through a cold reset of the unit.
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "engine/entity.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// The type is registered under this name and the instance is created by it, so
// IDC_BOARD_create_entity and IDC_BOARD_create_instance must keep using the same constant.
const char *const IDC_BOARD = "idc-board";
const char *const FILE_NAME = "idc_board";
const char *const IDC_VERSION = "7.1.0.0.0.21";
// Opened through unit_path, as SLOT_FILE is. ALARMS_FILE differs: here it serves just as the text
// argument of the alarms-file alarm and is not opened.
const char *const KERNEL_MODULES_VERSION_FILE = "/var/lib/qomd/kernel-modules.version";
const char *const ALARMS_FILE = "/usr/local/etc/alarms.xml";
const char *const SLOT_FILE = "/proc/slotid";

constexpr uint32_t IDCB_INIT_DEBUG_FLAG = 0x40000000u;
constexpr uint32_t IDCB_FILE_DEBUG_FLAG = 0x80000000u;

// Hardware modes and roles, as "hw-mode" and "xc-role" name them.
enum { HW_MODE_STANDALONE = 0, HW_MODE_XC = 1 };
// These values are stored in "hw-mode" and "xc-role" and also index the two name tables below, so
// the enums and the tables must stay in the same order.
enum { XC_ROLE_MAIN = 0, XC_ROLE_EXTENSION = 1 };
const char *const hw_mode_names[] = {"standalone", "xc"};
const char *const xc_role_names[] = {"main", "extension"};

// Protection admin values of the mate unit that matter here.
enum { PROT_1PLUS1_HSB = 2, PROT_DISABLE = 3, PROT_2PLUS2_HSB = 4, PROT_2PLUS0_HSB = 5 };
// Handed over with each subscription in IDC_BOARD_init_subscribe and given back to
// IDC_BOARD_notify, which tells the two mate parameters apart by them.
enum { COOKIE_PROTECTION_ADMIN = 1, COOKIE_PROTECTION_MODE = 2 };
// With this bit set in "hw-feature" the slot word is already a slot number; with it clear the word
// is a raw backplane code that IDC_BOARD_XcRelatedInit has to interpret.
constexpr uint32_t HW_FEATURE_SLOT_FROM_PROC = 0x200;
constexpr uint32_t DB_TYPE_PW_CARD = 16;
constexpr uint32_t MAX_PDH_PORTS_ON_BOARD = 16;
constexpr uint32_t TDM_TYPE_E1 = 1;
constexpr uint8_t INIT_COMPLETE_COLD = 24;

// The slot register of the cross-connect FPGA is ready once bit 0 is set. The board sets it
// within moments of power-up; a cross-connect FPGA that never does is taken as a board
// without a valid slot after this many reads (5 ms apart).
constexpr int SLOT_POLL_READS = 1000;
// With 1000 reads this bounds the wait to about 5 seconds, which start-up spends in full if the
// ready bit stays clear.
constexpr int SLOT_POLL_MS = 5;

// The last protection admin this module was told of (-1 before the first).
std::atomic<int32_t> last_protection_admin{-1};

// One set of register values, filled in IDC_BOARD_XcRelatedInit from role, protection and TDM
// type, and consumed by configure_xc_fpgas. Keeping them together lets the debug log show the
// whole configuration before the first register is touched.
struct XcFpgaConfigParams {
    int32_t Protection;
    int32_t XcEnabled;
    int32_t E1InterfacesType;
    int32_t HwApiCommonXC;
    int32_t MainLvdsResetTimeOut;
    int32_t XcLvdsResetTimeOut;
    int32_t XcDbDlType;
    int32_t DbSerDesTimeout;
};

// Serves two styles of caller: those that give up return its result as their own status, the
// others ignore the result and carry on after the log entry.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// ---------------------------------------------------------------------------------------
// Parameters

int copy_version(void *dst, int len)
{
    // The count includes the terminating zero: the present string has 12 characters, so n is 13
    // and a buffer of 12 is refused rather than filled with an unterminated text.
    size_t n = std::strlen(IDC_VERSION) + 1;
    if (len < int(n))
        return ERROR;
    std::memcpy(dst, IDC_VERSION, n);
    return OK;
}

// Backs both "version" and "internal-version", so the two parameters show the same string.
int IDC_BOARD_VERSION_get(ENTITY_ID, int, int len, void *dst) { return copy_version(dst, len); }

// The first line of the platform's kernel-modules package file, its line end kept.
int IDC_BOARD_KERNEL_MODULES_VERSION_get(ENTITY_ID, int, int len, void *dst)
{
    static const char unavailable[] = "Unavailable";
    // The same size as the parameter's descriptor. fgets stores at most 49 characters, so a longer
    // first line is cut and then has no line end.
    char line[50] = {};
    // The "e" closes the descriptor on exec, so a command started meanwhile does not inherit it.
    // An absent file is a normal answer, "Unavailable" with OK, while a file that opens but yields
    // no line is an ERROR.
    FILE *f = std::fopen(unit_path(KERNEL_MODULES_VERSION_FILE).c_str(), "re");
    if (f == nullptr) {
        std::snprintf(static_cast<char *>(dst), size_t(len), "%s", unavailable);
        return OK;
    }
    char *got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (got == nullptr)
        return ERROR;
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", line);
    return OK;
}

// The shell prompt of a board in a shelf names its slot.
int IDC_BOARD_SLOT_ID_set(ENTITY_ID, int, uint32_t value)
{
    // One byte more than the 100 asked for and zeroed beforehand, so a name that fills all 100
    // bytes is still terminated when it goes into the prompt.
    char product[101] = {};
    if (DM_BufferGet("platform/inventory/product-name", 100, product, DO_DEF) != OK)
        return unexpected("DM_BufferGet(product-name)", __LINE__);
    // Slot 0 means stand-alone, and the prompt is then left as it was. For product "X" in slot 3
    // the text becomes X-SLOT-3:/\w>. The buffer holds 25 characters, and the fixed part with a
    // one-digit slot takes 12, so names of up to 13 characters fit whole. The variable reaches
    // this process and the programs it starts afterwards.
    if (value != 0) {
        char prompt[26];
        // A long product name is cut short to the prompt's size.
        if (std::snprintf(prompt, sizeof prompt, "%s-SLOT-%d:/\\w>", product, int32_t(value)) >= 0)
            setenv("DPROMPT", prompt, 1);
    }
    return OK;
}

// The position is the stored value: 0 is metric, 1 is inch-ft. The parameter is persistent, so
// reordering the names would change the meaning of values already saved.
const char *const measurement_names[] = {"metric", "inch-ft"};
const DM_INT_DESC measurement_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, measurement_names, 0, nullptr};
// Negative bounds pass through the unsigned field as their two's complement. The 1 after the
// maximum is set on the descriptors whose minimum is negative: this one, the formatted temperature
// and the slot.
const DM_INT_DESC temperature_desc = {IDC_BOARD_TEMPERATURE_set, nullptr, nullptr, 25, uint32_t(-60), 150, 1, 0,
                                      nullptr, 0, nullptr};
const DM_INT_DESC sw_reset_desc = {nullptr, IDC_BOARD_SW_RESET_COUNTER_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr,
                                   0, nullptr};
const DM_INT_DESC wd_reset_desc = {nullptr, IDC_BOARD_WD_RESET_COUNTER_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr,
                                   0, nullptr};
const DM_INT_DESC up_time_desc = {nullptr, IDC_BOARD_SYSTEM_UP_TIME_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr,
                                  0, nullptr};
const DM_INT_DESC voltage_desc = {nullptr, nullptr, nullptr, 48, 0, 70, 0, 0, nullptr, 0, nullptr};
// The limits cover the Fahrenheit form of the Celsius parameter above: 25 becomes 77 and 150
// becomes 302, while -60 becomes -76, just inside the minimum of -78. Celsius values fit in the
// same range.
const DM_INT_DESC temperature_formatted_desc = {nullptr, IDC_BOARD_TEMPERATURE_FORMATTED_get, nullptr, 77,
                                                uint32_t(-78), 302, 1, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC version_desc = {50, nullptr, IDC_BOARD_VERSION_get, nullptr, "IDC's Version", 0, nullptr};
const DM_BUFFER_DESC kernel_modules_desc = {50, nullptr, IDC_BOARD_KERNEL_MODULES_VERSION_get, nullptr, "N/A", 0,
                                            nullptr};
const DM_BUFFER_DESC clli_desc = {256, nullptr, nullptr, nullptr, "", 0, nullptr};

// The default of -1 stands until IDC_BOARD_XcRelatedInit publishes the slot. That write goes
// through IDC_BOARD_SLOT_ID_set, which is how the shell prompt learns the slot.
const DM_INT_DESC slot_id_desc = {IDC_BOARD_SLOT_ID_set, nullptr, nullptr, uint32_t(-1), uint32_t(-2147483647),
                                  2147483647, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC hw_mode_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, hw_mode_names, 0, nullptr};
const DM_INT_DESC xc_role_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, xc_role_names, 0, nullptr};
const DM_INT_DESC debug_slot_desc = {nullptr, nullptr, nullptr, 0, 0, 6, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC internal_version_desc = {50, nullptr, IDC_BOARD_VERSION_get, nullptr, "Internal IDC's version",
                                              0, nullptr};

// Before the tech-info parameters.
const MK_PARAM board_params[] = {
    MK_Int("measurement-system", nullptr, PARAM_PERSISTANCE, OPERATOR_LVL, &measurement_desc),
    MK_Viewer(MK_Int("temperature", "Temperature", PARAM_NON_PERSISTANCE, RO_LVL, &temperature_desc),
              IDC_BOARD_TEMPERATURE_viewer),
    MK_Int("sw-reset-counter", "Counter of warm resets", PARAM_GETBYHOOK, INTERNAL_LVL, &sw_reset_desc),
    MK_Int("wd-reset-counter", "Counter of wd resets", PARAM_GETBYHOOK, INTERNAL_LVL, &wd_reset_desc),
    MK_Int("voltage-input", "Voltage input", PARAM_NON_PERSISTANCE, RO_LVL, &voltage_desc),
    MK_Text("version", "IDC's main application version", PARAM_GETBYHOOK, RO_LVL, &version_desc),
    MK_Int("system-up-time", "System up time (in hundredths of second)", PARAM_GETBYHOOK, RO_LVL, &up_time_desc),
    MK_Text("kernel-modules-version", "Identifies kernel-modules package version of running platform-specific drivers",
            PARAM_GETBYHOOK, RO_LVL, &kernel_modules_desc),
    MK_Text("idc-clli", "General CLLI field", PARAM_PERSISTANCE | MATE_SYNC_PARAM, OPERATOR_LVL, &clli_desc),
    MK_Int("temperature-formatted", "Temperature in requested format (Fahrenheit/Celsius)", PARAM_GETBYHOOK,
           INTERNAL_LVL, &temperature_formatted_desc),
};

// The descriptors carry placeholders: the alarm description file gives severities and texts.
// The alarm of a missing or damaged description file must carry its own.
constexpr uint32_t SEVERITY_MAJOR = 2;
constexpr uint32_t SEVERITY_WARNING = 4;
const DM_ALARM_DESC placeholder_alarm = {nullptr, nullptr, SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                         nullptr, nullptr, 0,                0,       0, nullptr};
// IDC_BOARD_init passes ALARMS_FILE when it raises this alarm, and that path is what the %1 in the
// text is for.
const DM_ALARM_DESC alarms_file_alarm = {"The alarms file (%1) does not exist or corrupted",
                                         nullptr,
                                         SEVERITY_MAJOR,
                                         nullptr,
                                         0,
                                         0,
                                         0,
                                         0,
                                         nullptr,
                                         "The alarms file was deleted or corrupted",
                                         "Re-download the software",
                                         0,
                                         0,
                                         0,
                                         nullptr};
const DM_ALARM_DESC placeholder_event = {};
// The front-panel LEDs 1..5, each driven by its set hook.
const DM_LED_DESC radio_led = {IDC_BOARD_RADIO_LED_set}, idu_led = {IDC_BOARD_IDU_LED_set},
                  rfu_led = {IDC_BOARD_RFU_LED_set}, protection_led = {IDC_BOARD_PROTECTION_LED_set},
                  remote_led = {IDC_BOARD_REMOTE_LED_set};

// After the tech-info parameters.
const MK_PARAM identity_params[] = {
    MK_Int("slot-id", "Slot ID (within the XC node)", PARAM_NON_PERSISTANCE, RO_LVL, &slot_id_desc),
    MK_Int("hw-mode", "Hardware Mode (standalone or xc)", PARAM_NON_PERSISTANCE, RO_LVL, &hw_mode_desc),
    MK_Int("xc-role", "XC Role (Main or Extension)", PARAM_NON_PERSISTANCE, RO_LVL, &xc_role_desc),
    MK_Int("debug-slot-id", "Debug Slot Id - Until Backplane exists", PARAM_PERSISTANCE, INTERNAL_LVL,
           &debug_slot_desc),
    MK_Text("internal-version", "IDC's main application internal version", PARAM_GETBYHOOK, INTERNAL_LVL,
            &internal_version_desc),
    MK_Led("radio-led", nullptr, RO_LVL, &radio_led),
    MK_Led("idu-led", nullptr, RO_LVL, &idu_led),
    MK_Led("rfu-led", nullptr, RO_LVL, &rfu_led),
    MK_Led("protection-led", nullptr, RO_LVL, &protection_led),
    MK_Led("remote-led", nullptr, RO_LVL, &remote_led),
};

// The init code raises "alarms-file", "warm-reset-event" and "cold-reset-event" by these strings,
// so a rename here has to be made there too; the compiler does not notice a mismatch.
const MK_ALARM alarms[] = {
    MK_Alarm("extreme-temperature", &placeholder_alarm),
    MK_Alarm("alarms-file", &alarms_file_alarm),
    MK_Alarm("entity-init-fail-alarm", &placeholder_alarm),
    MK_Alarm("param-set-fail-alarm", &placeholder_alarm),
    MK_Alarm("kernel-backup", &placeholder_alarm),
    MK_Alarm("fan-failure", &placeholder_alarm),
    MK_Alarm("general-hardware-failure", &placeholder_alarm),
    MK_Alarm("low-input-voltage", &placeholder_alarm),
    MK_Alarm("lvds-backplane-error-main", &placeholder_alarm, 6),
    MK_Alarm("lvds-backplane-error-extn", &placeholder_alarm),
    MK_Alarm("lvds-db-error", &placeholder_alarm),
    MK_Event("warm-reset-event", &placeholder_event),
    MK_Event("cold-reset-event", &placeholder_event),
    MK_Event("entity-init-fail-event", &placeholder_event),
    MK_Event("param-set-fail-event", &placeholder_event),
};

int IDC_BOARD_show_debug_flags(uint32_t, int argc, char **argv)
{
    // Help is recognised as the last argument. The argc test comes first because argv[argc - 1]
    // has no meaning for an empty argument list.
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    static const char line[] = "===============================================================\n";
    CMD_printf("\n");
    CMD_printf("%s", line);
    CMD_printf("IDCB_INIT_DEBUG_FLAG = 0x%08X\n", unsigned(IDCB_INIT_DEBUG_FLAG));
    CMD_printf("%s\n", line);
    return OK;
}

// "reset-idc-hw" is not just for operators: IDC_BOARD_notify runs it by name when a change of
// protection calls for a new role.
const MK_COMMAND commands[] = {
    {"set-all-leds-color", "Set all IDC LEDs", INTERNAL_LVL, 0x2200, IDC_BOARD_set_all_leds_color, nullptr},
    {"reset-idc-hw", "Reset the IDC - cold (HW) reset", OPERATOR_LVL, 0x2000, IDC_BOARD_reset_idc_hw, nullptr},
    {"show-debug-flags", "Show Debug Flags", INTERNAL_LVL, 0x2000, IDC_BOARD_show_debug_flags, nullptr},
};

// ---------------------------------------------------------------------------------------
// Init

int IDC_BOARD_stat_permission_mode_set_multiple_files(ENTITY_ID id)
{
    // The exact modes wanted. OpenSSH refuses a private host key that group or others can access,
    // hence 0600 for the key; the directory needs the execute bit for its owner to enter it, hence
    // 0700.
    static const struct {
        const char *file;
        mode_t mode;
    } files[] = {{"/etc/ssh/ssh_host_rsa_key", 0600}, {"/etc/qomd", 0700}};
    static const char fn[] = "IDC_BOARD_stat_permission_mode_set_multiple_files";
    for (const auto &f : files) {
        std::string path = unit_path(f.file);
        struct stat st;
        // A missing entry is an error, not something to skip. It ends the loop at once, so later
        // entries stay unchecked, and IDC_BOARD_init then stops before the board's identity is
        // worked out.
        if (stat(path.c_str(), &st) != 0) {
            log_err("%s: Failed to get stat info for file[%s]", fn, f.file);
            log_err("%s: Failed to get stat permission mode for file[%s]", fn, f.file);
            return ERROR;
        }
        // Drops the file type and the set-id and sticky bits, leaving just the permissions to
        // compare. A regular file with st_mode 0100644 gives 0644, which differs from 0600 and
        // leads to the chmod below.
        mode_t mode = st.st_mode & 0777;
        DM_LogMsg(id, IDCB_FILE_DEBUG_FLAG, "%s: Get permission mode for file[%s] is[0x%x]\n", fn, f.file,
                  unsigned(mode));
        if (mode == f.mode)
            continue;
        if (chmod(path.c_str(), f.mode) != 0) {
            log_err("%s: Failed to change permissions mode[0x%x] for file[%s]", fn, unsigned(f.mode), f.file);
            log_err("%s: Failed to set stat permission mode[0x%x] for file[%s]", fn, unsigned(f.mode), f.file);
            return ERROR;
        }
        DM_LogMsg(id, IDCB_FILE_DEBUG_FLAG, "%s: Set permission mode for file[%s] to[0x%x]\n", fn, f.file,
                  unsigned(f.mode));
        // Reached only after a real change, since entries with the right mode were skipped above,
        // so this notice in the log means that the mode had drifted.
        log_notice("%s: Set (Fix) stat permission mode[0x%x] for file[%s]", fn, unsigned(f.mode), f.file);
    }
    return OK;
}

// The slot word: in verify-mode the backplane's raw code, else the slot it maps to.
int IDCB_ReadSlotId(int verify_mode, int *slot)
{
    *slot = -1;
    // Mode 1 yields a bit pattern, not a slot number; IDC_BOARD_XcRelatedInit decodes it. The two
    // kinds of result must not be mixed: 24 here means slot 1.
    if (verify_mode == 1) {
        // A board without the backplane's file reads as stand-alone (bit 0 of -1).
        if (access(unit_path(SLOT_FILE).c_str(), F_OK) != 0)
            return OK;
        return HW_API_XC_ReadSlotIdRawData(slot);
    }
    return HW_API_XC_ReadSlotId(slot);
}

// Waits for the cross-connect FPGA to report its slot: 3..6, else 0.
int IDCB_PollAndReadSlotId()
{
    uint16_t value = 0;
    for (int reads = 0;; reads++) {
        // A failed read ends the wait immediately with 0; retries are spent on a register that
        // answers but is not ready yet.
        if (HW_API_XC_ReadSlotIdFromFpga(&value) != 0) {
            unexpected("HW_API_XC_ReadSlotIdFromFpga", __LINE__);
            return 0;
        }
        // The pause comes before the ready test, so even a first read that succeeds costs 5 ms.
        DM_Delay(SLOT_POLL_MS);
        if ((value & 1) != 0)
            break;
        // The counter starts at 0, so the one added makes this the number of reads done: the loop
        // gives up after the 1000th, not the 1001st.
        if (reads + 1 >= SLOT_POLL_READS) {
            log_err("IDCB_PollAndReadSlotId: the slot register never became ready (0x%x)", unsigned(value));
            return 0;
        }
    }
    // Bit 0 is the ready flag and bits 1 to 4 hold the slot. A value of 0x09 is ready, and 0x09 &
    // 0x1E is 8, which shifted right by one gives slot 4.
    int slot = (value & 0x1E) >> 1;
    // Slots 1 and 2 are recognised from the backplane code and do not come through here, so the
    // register is expected to name just the remaining slots.
    if (slot < 3 || slot > 6) {
        log_err("IDCB_PollAndReadSlotId Not Valid Slot Id (%d)", slot);
        return 0;
    }
    return slot;
}

uint32_t read_or_zero(const char *path, int line)
{
    // The path doubles as the label in the log. Zero is a usable fallback for the callers here: as
    // protection admin it matches no protected pair, as board type it is not the PW card, and as
    // port count it stays below the limit.
    uint32_t v = 0;
    if (DM_IntGet(path, &v, DO_DEF) != OK) {
        unexpected(path, line);
        v = 0;
    }
    return v;
}

// Main and extension role on slot 2 follow the mate's protection: a protected pair makes it
// the second main board.
uint32_t slot2_role(uint32_t protection_admin)
{
    // Admin 2 (1+1 HSB) or 5 (2+0 HSB) gives main; the rest, such as 3 (disabled), 4 (2+2 HSB) or
    // the 0 of a failed read, gives extension. Both ways of finding the slot use this, so the rule
    // stays the same for each.
    return protection_admin == PROT_1PLUS1_HSB || protection_admin == PROT_2PLUS0_HSB ? XC_ROLE_MAIN
                                                                                       : XC_ROLE_EXTENSION;
}

// Writes the cross-connect configuration into the main, cross-connect and daughter-board
// FPGAs and restarts their logic; the first failure is returned.
int configure_xc_fpgas(ENTITY_ID id, const XcFpgaConfigParams &c, uint32_t tdm_type, uint32_t max_ports)
{
    DM_LogMsg(id, IDCB_INIT_DEBUG_FLAG,
              "--- IDCB: XcFpgaConfigParams: Protection=%d XcEnabled=%d E1InterfacesType=%d HwApiCommonXC=%d "
              "MainLvdsResetTimeOut=%d XcLvdsResetTimeOut=%d XcDbDlType=%d DbSerDesTimeout=%d\n",
              c.Protection, c.XcEnabled, c.E1InterfacesType, c.HwApiCommonXC, c.MainLvdsResetTimeOut,
              c.XcLvdsResetTimeOut, c.XcDbDlType, c.DbSerDesTimeout);
    // The LVDS links are put in reset before the cross-connect and main FPGAs get their new
    // settings and are released after both have them. Keep the two register writes between the
    // reset and the release. An early return in between leaves the release undone.
    if (HW_API_COMMON_MainFpgaLvdsReset() != 0)
        return unexpected("HW_API_COMMON_MainFpgaLvdsReset", __LINE__);
    if (HW_API_XC_SetConfigReg(c.Protection, c.XcEnabled, c.E1InterfacesType, c.XcLvdsResetTimeOut) != 0)
        return unexpected("HW_API_XC_SetConfigReg", __LINE__);
    if (HW_API_COMMON_MainFpgaXcCfg(c.HwApiCommonXC, c.MainLvdsResetTimeOut) != 0)
        return unexpected("HW_API_COMMON_MainFpgaXcCfg", __LINE__);
    if (HW_API_COMMON_MainFpgaLvdsUnReset() != 0)
        return unexpected("HW_API_COMMON_MainFpgaLvdsUnReset", __LINE__);
    uint32_t db_type = read_or_zero("platform/daughter-board/board-type", __LINE__);
    // Type 16 counts whatever the number of ports is. Otherwise the ports decide: 16 still fit on
    // the board itself and give 0, 17 give 1.
    int db_e1 = db_type == DB_TYPE_PW_CARD || max_ports > MAX_PDH_PORTS_ON_BOARD ? 1 : 0;
    if (HW_API_COMMON_set_e1_or_t1(db_e1, int(tdm_type)) != 0)
        return unexpected("HW_API_COMMON_set_e1_or_t1", __LINE__);
    // The daughter board's SerDes timeout and downlink type are written just when E1 ports sit on
    // it; without them these registers are not touched.
    if (db_e1 == 1) {
        if (HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout(c.DbSerDesTimeout) != 0)
            return unexpected("HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout", __LINE__);
        if (HW_API_DAUGHTER_BOARD_E1_set_dl_type(c.XcDbDlType) != 0)
            return unexpected("HW_API_DAUGHTER_BOARD_E1_set_dl_type", __LINE__);
    }
    // Writing 0 and then 1 restarts the FPGA logic, after the configuration is in place. The
    // delays are in milliseconds, so the restart adds about two seconds to a cold start.
    if (HW_API_COMMON_set_fpga_sw_reset(0) != 0)
        return unexpected("HW_API_COMMON_set_fpga_sw_reset(0)", __LINE__);
    DM_Delay(1000);
    if (HW_API_COMMON_set_fpga_sw_reset(1) != 0)
        return unexpected("HW_API_COMMON_set_fpga_sw_reset(1)", __LINE__);
    DM_Delay(1000);
    return OK;
}

// A stand-alone board without PDH interfaces has no trails to carry.
void IDC_BOARD_standaloneEthOnlyInhibitHandler()
{
    if (INVENTORY_is_pdh_assembles() != 0)
        return;
    // Each path is handled on its own: if one entity cannot be found or inhibited, that is logged
    // and the other is still tried.
    for (const char *path : {"/interfaces/pdh/trails", "/interfaces/pdh"}) {
        ENTITY_ID found = 0;
        if (DM_EntityFind(path, &found) != OK)
            unexpected("DM_EntityFind", __LINE__);
        else if (DM_EntityInhibit(found) != OK)
            unexpected("DM_EntityInhibit", __LINE__);
    }
}

// What an extension board of a shelf does not offer: the configuration archives and their
// transfers are the main board's.
void IDC_BOARD_inhibit_extension_params(ENTITY_ID id)
{
    static const char *const names[] = {
        "config-download-status", "config-install-status", "config-creation-status", "config-upload-status",
        "host-ip",                "file-transfer-protocol", "host-path",             "user-name",
        "cli-script-file-name",   "security-file-name",    "security-file-format",  "upload-pub-key-status",
        "download-security-status", "status-text-indication",
    };
    for (const char *name : names)
        if (DM_InhibitParam(id, name) != OK)
            unexpected("DM_InhibitParam", __LINE__);
}

// Shapes the data model to the identity: what a stand-alone board, a main board and an
// extension board each offer.
void shape_to_identity(ENTITY_ID id, uint32_t mode, uint32_t role)
{
    // Failures in this function are logged and passed over, so start-up goes on with a data model
    // that may be only partly shaped. The flag keeps a failed lookup from being followed by calls
    // on an entity id of 0.
    ENTITY_ID shelf = 0;
    bool have_shelf = DM_EntityFind("platform/shelf-manager", &shelf) == OK;
    if (!have_shelf)
        unexpected("DM_EntityFind(platform/shelf-manager)", __LINE__);
    // Outside a shelf a role says nothing and there is no shelf to manage, so both disappear from
    // the data model. The PDH part depends on the inventory.
    if (mode == HW_MODE_STANDALONE) {
        if (DM_InhibitParam(id, "xc-role") != OK)
            unexpected("DM_InhibitParam", __LINE__);
        if (have_shelf && DM_EntityInhibit(shelf) != OK)
            unexpected("DM_EntityInhibit", __LINE__);
        IDC_BOARD_standaloneEthOnlyInhibitHandler();
        return;
    }
    if (Tech_Info_update_CLI_commands(id, role == XC_ROLE_EXTENSION ? 1 : 0) != OK)
        unexpected("Tech_Info_update_CLI_commands", __LINE__);
    if (role == XC_ROLE_MAIN) {
        // Run on a main board in a shelf, not on a stand-alone or extension board. A failed
        // restart is logged and does not hold up the rest of the start.
        int status = SV_service_control("nfs", SV_RESTART);
        if (status != 0)
            log_err("Can't run nfs service: exit code %d", status);
        if (have_shelf && DM_EntityUninhibit(shelf) != OK)
            unexpected("DM_EntityUninhibit", __LINE__);
        return;
    }
    if (have_shelf && DM_EntityInhibit(shelf) != OK)
        unexpected("DM_EntityInhibit", __LINE__);
    IDC_BOARD_inhibit_extension_params(id);
}

int IDC_BOARD_XcRelatedInit(ENTITY_ID id)
{
    // The steps build on each other: read the slot word, derive mode and role, record them,
    // configure the FPGAs on a cold start, shape the data model, publish the parameters, and poll
    // for the slot last where the word did not give it.
    DM_LogMsg(id, IDCB_INIT_DEBUG_FLAG, "--- IDCB: XC Related Init Start...\n");
    // The start-up findings of the daughter board become alarms once the entities that
    // carry them exist.
    if (DAUGHTER_BOARD_HandleInitAlarms() != OK)
        unexpected("DAUGHTER_BOARD_HandleInitAlarms", __LINE__);
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC) != OK)
        unexpected("HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC)", __LINE__);

    uint32_t hw_feature = 0;
    // Unlike the other parameter reads, this one has no fallback: without the feature word it is
    // unknown whether the slot word is a number or a raw code, so the function ends before any
    // identity is recorded.
    if (DM_IntGet("platform/inventory/hw-feature", &hw_feature, DO_DEF) != OK)
        return unexpected("DM_IntGet(hw-feature)", __LINE__);
    // Starts as "the slot word needs decoding" and is set to 0 below as soon as the slot is
    // settled. If it is still 1 after the branches, the slot has yet to come from the FPGA, and
    // both IDC_BOARD_record_slot calls depend on that.
    int verify_mode = (hw_feature & HW_FEATURE_SLOT_FROM_PROC) == 0 ? 1 : 0;

    int slot = -1;
    if (IDCB_ReadSlotId(verify_mode, &slot) != 0)
        unexpected("IDCB_ReadSlotId", __LINE__);
    uint32_t protection_admin = read_or_zero("platform/mate-idu/protection-admin", __LINE__);

    int32_t new_slot = -1;
    uint32_t mode = HW_MODE_STANDALONE, role = XC_ROLE_MAIN;
    // The word is the slot itself: 0 is stand-alone, 1 is main, 2 follows the mate's protection
    // and any other value is an extension.
    if (verify_mode == 0) {
        log_notice("In IDC_BOARD_init - Setting the SlotId From Hw directly");
        new_slot = slot;
        if (slot == 0) {
            mode = HW_MODE_STANDALONE;
        } else {
            mode = HW_MODE_XC;
            role = slot == 1 ? uint32_t(XC_ROLE_MAIN) : slot == 2 ? slot2_role(protection_admin) : uint32_t(XC_ROLE_EXTENSION);
        }
    } else {
        log_notice("In IDC_BOARD_init - Calculating the HwMode & XcRole");
        // Bit 0 set means no shelf, which also covers the -1 left by IDCB_ReadSlotId when the slot
        // file is absent. Otherwise bit 2 marks an extension: 28 is binary 11100, so it takes that
        // branch and keeps verify_mode at 1.
        if ((slot & 1) != 0) {
            new_slot = 0;
            verify_mode = 0;
        } else {
            mode = HW_MODE_XC;
            if ((slot & 4) != 0) {
                role = XC_ROLE_EXTENSION;  // the slot comes from the FPGA below
            } else {
                verify_mode = 0;
                // Codes that reach this point have bits 0 and 2 clear: 24 (binary 11000) is slot
                // 1, 26 (binary 11010) is slot 2. Another code, such as 16, leaves the slot at -1
                // with the role main.
                if (slot == 24) {
                    new_slot = 1;
                } else if (slot == 26) {
                    new_slot = 2;
                    role = slot2_role(protection_admin);
                }
            }
        }
    }
    // Mode and role are final here and are recorded before the FPGAs are configured and the data
    // model shaped. The slot follows at once if it is settled, otherwise after the poll near the
    // end.
    IDC_BOARD_record_mode(mode == HW_MODE_XC ? 1 : 0, role == XC_ROLE_MAIN ? 1 : 0);
    if (verify_mode == 0)
        IDC_BOARD_record_slot(new_slot);

    char path[255];
    // The value is read only if the path could be built, as the conditions short-circuit. On
    // failure it falls back to 0, which is not TDM_TYPE_E1, so the E1 setting below becomes 0.
    uint32_t tdm_type = 0;
    if (NAMES_create_full_path("platform/inventory", int(DM_GetEntityInstance(id)), "type-of-tdm-interfaces", 0,
                               path) != OK ||
        DM_IntGet(path, &tdm_type, DO_DEF) != OK) {
        unexpected("DM_IntGet(type-of-tdm-interfaces)", __LINE__);
        tdm_type = 0;
    }
    uint32_t max_ports = read_or_zero("/platform/max-physical-ports", __LINE__);

    // A stand-alone board is configured like a main board; only an extension gets the other set.
    // The timeouts mirror each other: 7 for the main FPGA and 5 for the cross-connect on a main
    // board, 5 and 7 on an extension.
    bool xc_config = mode == HW_MODE_STANDALONE || role == XC_ROLE_MAIN;
    XcFpgaConfigParams c;
    // The same two admin values as in slot2_role, but applied whatever the slot, so a main board
    // in slot 1 gets the protection bit as well.
    c.Protection = protection_admin == PROT_1PLUS1_HSB || protection_admin == PROT_2PLUS0_HSB ? 1 : 0;
    c.XcEnabled = xc_config ? 1 : 0;
    c.E1InterfacesType = tdm_type == TDM_TYPE_E1 ? 1 : 0;
    c.HwApiCommonXC = xc_config ? 1 : 0;
    c.MainLvdsResetTimeOut = xc_config ? 7 : 5;
    c.XcLvdsResetTimeOut = xc_config ? 5 : 7;
    c.XcDbDlType = xc_config ? 0 : 1;
    c.DbSerDesTimeout = xc_config ? 7 : 5;

    // A warm start leaves the FPGAs as they are, without link resets or the two one-second waits.
    // If the configuration fails on a cold start, the function ends with mode and role recorded
    // but "hw-mode", "xc-role" and "slot-id" not yet set.
    if (GLOBAL_IsWarmStart() == 0 && configure_xc_fpgas(id, c, tdm_type, max_ports) != OK)
        return ERROR;

    shape_to_identity(id, mode, role);

    if (DM_IntSetByName(id, "hw-mode", 0, mode, DO_DEF) != OK)
        unexpected("DM_IntSetByName(hw-mode)", __LINE__);
    if (DM_IntSetByName(id, "xc-role", 0, role, DO_DEF) != OK)
        unexpected("DM_IntSetByName(xc-role)", __LINE__);
    DM_LogMsg(id, IDCB_INIT_DEBUG_FLAG, "--- IDCB: Set HW Mode to %s.\n", hw_mode_names[mode]);
    DM_LogMsg(id, IDCB_INIT_DEBUG_FLAG, "--- IDCB: Set XC Role to %s.\n", xc_role_names[role]);
    // Still 1 just for an extension recognised by bit 2 of its code. The poll comes after the FPGA
    // restart above and may take about 5 seconds; if it fails, slot 0 is recorded while the mode
    // remains xc.
    if (verify_mode == 1) {
        log_notice("In IDC_BOARD_init - Polling on the Slot ID from HW");
        IDC_BOARD_record_slot(IDCB_PollAndReadSlotId());
    }

    // Read back from the recorded identity rather than from a local, so the parameter, the log and
    // the alarms all carry the value that other callers of IDC_BOARD_SlotId get.
    int32_t final_slot = IDC_BOARD_SlotId();
    if (DM_IntSetByName(id, "slot-id", 0, uint32_t(final_slot), DO_DEF) != OK)
        unexpected("DM_IntSetByName(slot-id)", __LINE__);
    log_notice("In IDC_BOARD_init - Setting the SlotId %d", final_slot);
    DM_AlarmSetSlotId(final_slot);
    return OK;
}

int IDC_BOARD_init_subscribe(ENTITY_ID id)
{
    // Each cookie here needs its case in IDC_BOARD_notify, where an unknown one is answered with
    // ERROR.
    static const MK_SUBSCRIPTION subs[] = {{"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
                                           {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE}};
    if (MK_Subscribe(id, subs) != OK) {
        DM_LogMsg(id, IDCB_INIT_DEBUG_FLAG, "IDC_BOARD: failed to subscribe (init) \n");
        return ERROR;
    }
    return OK;
}

int IDC_BOARD_init(ENTITY_ID id)
{
    // The alarm is raised only if loading the descriptions failed. Not being able to raise it ends
    // the initialisation, whereas the reset events below are merely logged when they fail.
    if (alarms_xml_load_status != OK &&
        DM_AlarmSetByName(id, "alarms-file", 1, 1, ALARMS_FILE) != OK)
        return unexpected("DM_AlarmSetByName(alarms-file)", __LINE__);

    if (GLOBAL_IsWarmStart() == 1) {
        if (DM_EventSetByName(id, "warm-reset-event", 0) != OK)
            unexpected("DM_EventSetByName(warm-reset-event)", __LINE__);
        // If an irreversible alarm exists after a warm start, a reset alarm is raised with that as
        // its requester. Failure to raise it ends the initialisation with the error code received.
        if (PLATFORM_irreversible_alarm_exists() == 1) {
            int err = Raise_Reset_alarm(RESET_REQUESTER_IRREVERSIBLE);
            if (err != OK) {
                unexpected("Raise_Reset_alarm", __LINE__);
                return err;
            }
        }
    } else if (DM_EventSetByName(id, "cold-reset-event", 0) != OK) {
        unexpected("DM_EventSetByName(cold-reset-event)", __LINE__);
    }

    IDC_BOARD_health_init(id);

    if (IDC_BOARD_stat_permission_mode_set_multiple_files(id) != OK) {
        log_err("%s: Failed to set stat permission mode for files", "IDC_BOARD_init");
        return ERROR;
    }

    // A failure of the cross-connect part is remembered instead of returned at once, so that the
    // LVDS alarms are still inhibited and the subscriptions still made. The caller gets the ERROR
    // at the end.
    int result = OK;
    if (IDC_BOARD_XcRelatedInit(id) != OK) {
        unexpected("IDC_BOARD_XcRelatedInit", __LINE__);
        result = ERROR;
    }
    IDC_BOARD_inhibit_lvds_alarms(id);
    if (IDC_BOARD_init_subscribe(id) != OK)
        return ERROR;
    return result;
}

int IDC_BOARD_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    // Only set notifications carry the DM_NotifySet that the cast below relies on, so the type is
    // checked before the data is looked at.
    if (type != NOTIFY_SET) {
        log_err("function recived unexpected Msg Type- file:%s, line:%d\n", FILE_NAME, __LINE__);
        return ERROR;
    }
    auto *set = static_cast<DM_NotifySet *>(data);
    // Four bytes are the least that the copy into a 32-bit value reads; a shorter payload would be
    // read past its end. The memcpy also avoids assuming that the data is aligned.
    if (set == nullptr || set->data == nullptr || set->len < 4) {
        log_err("function recived unexpected pointer value- file:%s, line:%d\n", FILE_NAME, __LINE__);
        return ERROR;
    }
    int32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case COOKIE_PROTECTION_ADMIN: {
        // The new value is stored whatever happens next, the start-up pass included, so a later
        // change is compared with the latest value and not with the initial -1.
        int32_t previous = last_protection_admin.exchange(value);
        // The command runs last in the condition below, once all the tests hold. On slot 2 a
        // change from 3 to 2 resets the unit; a repeated 2, any step into or out of 4 (2+2 HSB),
        // and values delivered with flag bit 0 set do not.
        bool startup_pass = (set->flags & 1) != 0;
        // Slot 2 takes its role from the protection at start: a change goes through a cold
        // reset, so the board comes up in its new role.
        if (!startup_pass && previous != PROT_2PLUS2_HSB && value != PROT_2PLUS2_HSB && IDC_BOARD_SlotId() == 2 &&
            value != previous && CMD_ExecCommand(dst, "reset-idc-hw", "reset-idc-hw") != OK) {
            log_err("function execution returned value- file:%s, line:%d\n", FILE_NAME, __LINE__);
            return ERROR;
        }
        return OK;
    }
    case COOKIE_PROTECTION_MODE:
        // A change of protection mode adjusts which LVDS alarms are masked and needs no reset,
        // since role and slot do not depend on it.
        if (IDC_BOARD_mask_lvds_alarms(dst, uint32_t(value)) != OK) {
            log_err("function execution returned value- file:%s, line:%d\n", FILE_NAME, __LINE__);
            return ERROR;
        }
        return OK;
    default:
        log_err("function recived unexpected cookie- file:%s, line:%d\n", FILE_NAME, __LINE__);
        return ERROR;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Identity

int IDC_BOARD_MateSlotId(int slot) { return slot == 1 ? 2 : 1; }

namespace {
// Set once anything asked for a cold next start, so the end of start-up does not undo it.
std::atomic<bool> warm_reset_prevented{false};
}  // namespace

int IDC_BOARD_warm_reset_prevented() { return warm_reset_prevented ? 1 : 0; }

int IDC_BOARD_prevent_warm_reset()
{
    // Set before the register is written and kept even if that write fails, so that
    // IDC_BOARD_warm_reset_prevented already answers 1 from here on. Nothing in this file clears
    // it again.
    warm_reset_prevented = true;
    ENTITY_ID id = 0;
    if (DM_EntityFind("/platform/idc-board", &id) != OK)
        unexpected("DM_EntityFind", __LINE__);
    // Failures here are logged and the function still returns OK, so its result does not tell a
    // caller whether the register was written.
    if (HW_API_COMMON_set_sw_init_reg(INIT_COMPLETE_COLD) != OK)
        unexpected("HW_API_COMMON_set_sw_init_reg( init_complete )", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Entity type and instance

int IDC_BOARD_create_entity()
{
    // Binds the hooks to the type: init for the start of an instance, compute, and notify for the
    // subscriptions made in init. The empty slot between init and compute means that no hook is
    // supplied there.
    const MK_TYPE type = {IDC_BOARD, "IDC board", IDC_BOARD_init, nullptr, IDC_BOARD_compute, IDC_BOARD_notify};
    // The groups are joined in the order given, which puts the tech-info parameters between
    // board_params and identity_params. Within a braced group the position tells the kind:
    // parameters, then alarms and events, then commands.
    if (MK_CreateType(type, {{board_params}, Tech_Info_param_rows(), {identity_params, alarms},
                             Tech_Info_event_rows(), {{}, {}, commands}, Tech_Info_command_rows(),
                             Tech_Info_utility_command_rows()}) != OK)
        return ERROR;
    // These commands are registered without an owning type, hence the nullptr, and only after the
    // type itself was created.
    return MK_CreateRows(nullptr, {Tech_Info_global_command_rows()});
}

// Finds the type by name, so IDC_BOARD_create_entity has to have succeeded first.
int IDC_BOARD_create_instance(ENTITY_ID parent) { return DM_CreateInstance(IDC_BOARD, parent, 0); }
