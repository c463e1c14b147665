// The daughter-board entity: the EEPROM records behind its parameters, their checks and
// repairs, the card's FPGA load and start, and its working hours.
#include "Daughter_Board/Daughter_Board.h"
#include "Daughter_Board/daughter_board_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_db.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/time_scale.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <netinet/ether.h>
#include <string>
#include <unistd.h>

// Takes the card from its EEPROM records to a running FPGA; db_state holds what the steps share:
// both record images, the entity id, the start-up flags and the hour counter. DAUGHTER_BOARD_init
// reads the records, which are checked, repaired and published as parameters, then uses the board
// type to choose the FPGA image and how to start it. Later parameter sets end in write_field,
// which updates the EEPROM, then the memory image, then the checksum. DAUGHTER_BOARD_compute
// counts hours once init has marked the card running. Init merely flags its failures, so
// DAUGHTER_BOARD_HandleInitAlarms has to run after it to raise them.
DaughterBoardState db_state;

namespace {

const char *const DAUGHTER_BOARD = "daughter-board";
const char *const EEPROM_ALARM = "eeprom-access-failure";
const char *const IMAGE_DIR = "/usr/local/lib/idu_fw/fpga_db_";
constexpr uint16_t SCRATCH_PATTERN = 0xABCD;
constexpr int LOAD_ATTEMPTS = 3;
constexpr uint32_t PW_SETTLE_MS = 1000;
constexpr uint32_t SCRATCH_SETTLE_MS = 100;
// The same two numbers serve as "board-sub-type" on an E1/T1 card and as the inventory's
// "type-of-tdm-interfaces", which lets count_e1t1_ports compare the two directly.
constexpr uint32_t TDM_TYPE_E1 = 1;
constexpr uint32_t TDM_TYPE_T1 = 2;

// ---------------------------------------------------------------------------------------
// Parameters

int DAUGHTER_BOARD_CHECKSUM_set(ENTITY_ID id, int index, uint32_t value);
int DAUGHTER_BOARD_WH_CHECKSUM_set(ENTITY_ID id, int index, uint32_t value);
int DAUGHTER_BOARD_BOARD_SUB_TYPE_test(ENTITY_ID id, int index, uint32_t value);
int DAUGHTER_BOARD_HARDWARE_test(ENTITY_ID id, int index, uint32_t value);
int DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_get(ENTITY_ID id, int index, uint32_t *value);
int DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_viewer(int dir, char *text, void *value, int len, int index,
                                                   DM_PARAM *param);
int DAUGHTER_BOARD_PORT_MAC_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// One field of a record behind a parameter: where it is and what its set writes.
struct DbField {
    const char *param;
    const char *field;  // the record's field name, in failure messages
    bool working;       // the WORKING record (else the CONFIGURATION record)
    int offset;         // in its record
    int width;          // 4 for an integer
};

// Row order matters: the first two rows are reached through F_CHECKSUM and F_WH_CHECKSUM, and
// DAUGHTER_BOARD_publish_params takes the three texts as rows 10, 11 and 12. A row added anywhere
// but at the end must be matched there. The names in the first column are also the keys that the
// set hooks look up.
const DbField db_fields[] = {
    {"checksum", "checksum", false, DB_CFG_CHECKSUM, 4},
    {"working-hours-checksum", "checksum", true, DB_WRK_CHECKSUM, 4},
    {"board-type", "board_type", false, DB_CFG_BOARD_TYPE, 4},
    {"board-sub-type", "board_sub_type", false, DB_CFG_BOARD_SUB_TYPE, 4},
    {"num-of-interfaces", "num_of_interfaces", false, DB_CFG_NUM_OF_INTERFACES, 4},
    {"firmware", "firmware", false, DB_CFG_FIRMWARE, 4},
    {"hardware", "hardware", false, DB_CFG_HARDWARE, 4},
    {"mac", "hw_spare1", false, DB_CFG_HW_SPARE1, DB_MAC_LEN},
    {"date-code", "date_code", false, DB_CFG_DATE_CODE, 4},
    {"hass-number", "hass_num", false, DB_CFG_HASS_NUM, 4},
    {"serial-number", "serial_number", false, DB_CFG_SERIAL_NUMBER, DB_CFG_SERIAL_NUMBER_LEN},
    {"part-number", "part_number", false, DB_CFG_PART_NUMBER, DB_CFG_PART_NUMBER_LEN},
    {"comments", "comments", false, DB_CFG_COMMENTS, DB_CFG_COMMENTS_LEN},
    {"num-of-working-hours", "num_of_working_hours", true, DB_WRK_WORKING_HOURS, 4},
};
// Positions of the two checksum rows in db_fields: 0 for the CONFIGURATION record, 1 for the
// WORKING record.
enum { F_CHECKSUM, F_WH_CHECKSUM };

uint8_t *record_of(const DbField &f) { return f.working ? db_state.wrk : db_state.cfg; }
size_t record_size(const DbField &f) { return f.working ? DB_WRK_SIZE : DB_CFG_SIZE; }
// DbField.offset counts from the start of its record; the hardware calls want a position in the
// whole EEPROM, so the record's base is added here.
int eeprom_offset(const DbField &f) { return (f.working ? DB_WRK_OFFSET : DB_CFG_OFFSET) + f.offset; }

// Writes a field's new bytes and, once they are in, its record's fresh checksum through the
// checksum parameter; a failed write raises the alarm and leaves the memory copy alone.
int write_field(ENTITY_ID id, const DbField &f, const uint8_t *bytes)
{
    // Until the entity is ready a set succeeds without touching the EEPROM or the memory image.
    // Repairs made during start-up therefore can't go this way, and DAUGHTER_BOARD_read_eeprom
    // writes them through the hardware call itself.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    DM_LogMsg(id, DB_DEBUG_EEPROM_WRITE, "DAUGHTER_BOARD_EEPROM_WRITE: %s, %d bytes at %d\n", f.field, f.width,
              eeprom_offset(f));
    // The EEPROM goes first, so that the memory image never takes a value the card refused. The
    // hardware's own code is handed back on failure, not ERROR.
    int rc = HW_API_DAUGHTER_BOARD_set_eeprom_value(f.width, bytes, eeprom_offset(f));
    if (rc != HW_DB_EEPROM_OK) {
        DAUGHTER_BOARD_log_eeprom_error(rc, "writing", f.field);
        DM_LogMsg(id, DB_DEBUG_EEPROM_WRITE, "DAUGHTER_BOARD_EEPROM_WRITE: Alarm Raise !!!\n");
        DM_AlarmSetByName(id, EEPROM_ALARM, 1, ALARM_RAISE);
        return rc;
    }
    uint8_t *record = record_of(f);
    std::memcpy(record + f.offset, bytes, size_t(f.width));
    // This ends the recursion. Setting the checksum parameter below comes back into this function
    // through its set hook, with the field at offset 0; without this return each checksum write
    // would start another one.
    if (f.offset == 0)  // the checksum field itself
        return OK;
    // Computed over the memory image after the new bytes are in it, and stored inverted, the form
    // DAUGHTER_BOARD_check_records compares against at the next start.
    uint32_t checksum = ~DAUGHTER_BOARD_calc_checksum(record, record_size(f), nullptr);
    const DbField &sum = db_fields[f.working ? F_WH_CHECKSUM : F_CHECKSUM];
    return DM_IntSetByName(id, sum.param, 0, checksum, DO_DEF);
}

// Finds a row by parameter name. The name must be spelt as in db_fields, because one that matches
// no row yields the CONFIGURATION checksum row instead of an error.
const DbField &field_of(const char *param)
{
    for (const DbField &f : db_fields)
        if (std::strcmp(f.param, param) == 0)
            return f;
    return db_fields[F_CHECKSUM];
}

// Integers are kept big-endian in the records whatever the processor's byte order: 0x0000000B
// (board type 11) is stored as 00 00 00 0B.
int int_field_set(ENTITY_ID id, const char *param, uint32_t value)
{
    uint8_t bytes[4];
    be_put32(bytes, value);
    return write_field(id, field_of(param), bytes);
}

int text_field_set(ENTITY_ID id, const char *param, int len, const void *data)
{
    const DbField &f = field_of(param);
    // Sized by the comments field, so no text field in db_fields may be wider than that one. The
    // zero fill matters too: the full field width is written, and the zeros wipe the tail of a
    // longer earlier text.
    uint8_t bytes[DB_CFG_COMMENTS_LEN] = {};
    // A negative length counts as 0 and a long one is cut to the field. The strnlen that follows
    // stops at the first NUL, so bytes after it in the caller's buffer don't reach the EEPROM. A
    // text as long as its field is stored without a NUL.
    size_t n = std::min(size_t(std::max(len, 0)), size_t(f.width));
    n = strnlen(static_cast<const char *>(data), n);
    std::memcpy(bytes, data, n);
    return write_field(id, f, bytes);
}

// Makes a set hook with the signature the parameter descriptors need. The index is ignored, since
// each of these parameters has a single value.
#define INT_HOOK(fn, param) \
    int fn(ENTITY_ID id, int, uint32_t value) { return int_field_set(id, param, value); }
#define TEXT_HOOK(fn, param) \
    int fn(ENTITY_ID id, int, int len, const void *data) { return text_field_set(id, param, len, data); }

INT_HOOK(DAUGHTER_BOARD_CHECKSUM_set, "checksum")
INT_HOOK(DAUGHTER_BOARD_WH_CHECKSUM_set, "working-hours-checksum")
INT_HOOK(DAUGHTER_BOARD_BOARD_TYPE_set, "board-type")
INT_HOOK(DAUGHTER_BOARD_BOARD_SUB_TYPE_set, "board-sub-type")
INT_HOOK(DAUGHTER_BOARD_NUM_OF_INTERFACES_set, "num-of-interfaces")
INT_HOOK(DAUGHTER_BOARD_FIRMWARE_set, "firmware")
INT_HOOK(DAUGHTER_BOARD_HARDWARE_set, "hardware")
INT_HOOK(DAUGHTER_BOARD_NUM_OF_WORKING_HOURS_set, "num-of-working-hours")
INT_HOOK(DAUGHTER_BOARD_DATE_CODE_set, "date-code")
INT_HOOK(DAUGHTER_BOARD_HASS_NUMBER_set, "hass-number")
TEXT_HOOK(DAUGHTER_BOARD_SERIAL_NUMBER_set, "serial-number")
TEXT_HOOK(DAUGHTER_BOARD_PART_NUMBER_set, "part-number")
TEXT_HOOK(DAUGHTER_BOARD_COMMENTS_set, "comments")

int DAUGHTER_BOARD_PORT_MAC_set(ENTITY_ID id, int, int len, const void *data)
{
    // Unlike the text fields, the bytes are not cut at a NUL, because 00 is an ordinary byte in a
    // MAC address. Fewer than six bytes are padded with zeros, more are dropped.
    uint8_t bytes[DB_MAC_LEN] = {};
    std::memcpy(bytes, data, size_t(std::min(std::max(len, 0), DB_MAC_LEN)));
    return write_field(id, field_of("mac"), bytes);
}

// Returns 0 when the parameter can't be read. That is also DB_BOARD_TYPE_NONE, so the switches on
// this result send both situations to their default branch.
uint32_t own_board_type(ENTITY_ID id)
{
    uint32_t type = 0;
    if (DM_IntGetByName(id, "board-type", 0, &type, DO_DEF) != OK)
        return 0;
    return type;
}

// The permitted sub-types depend on the card, so the board type has to be published before this
// test can accept anything. For example, 2 passes on an E1/T1 card but is refused on an STM-1
// card, which takes just 11.
int DAUGHTER_BOARD_BOARD_SUB_TYPE_test(ENTITY_ID id, int, uint32_t value)
{
    switch (own_board_type(id)) {
    case DB_BOARD_TYPE_E1T1: return value == 1 || value == 2 ? OK : ERROR;
    case DB_BOARD_TYPE_STM1: return value == 11 ? OK : ERROR;
    case DB_BOARD_TYPE_PW: return value == 31 || value == 32 ? OK : ERROR;
    default: log_err("Unknown DB Board Sub-Type %d\n", int(value)); return ERROR;
    }
}

// Works like the sub-type test. The accepted numbers are positions in hardware_names: 0 is the
// E1/T1 card, 2 the STM-1 card, and 5 or 6 the two pseudowire variants.
int DAUGHTER_BOARD_HARDWARE_test(ENTITY_ID id, int, uint32_t value)
{
    switch (own_board_type(id)) {
    case DB_BOARD_TYPE_E1T1: return value == 0 ? OK : ERROR;
    case DB_BOARD_TYPE_STM1: return value == 2 ? OK : ERROR;
    case DB_BOARD_TYPE_PW: return value == 5 || value == 6 ? OK : ERROR;
    default: log_err("Unknown DB Hardware %d\n", int(value)); return ERROR;
    }
}

// Asks the source that knows the loaded image, which differs by card: the STM hardware call, the
// pseudowire entity's own parameter, or an 8-bit version from the E1/T1 FPGA that is widened here.
// This is separate from the "firmware" parameter, which is what the EEPROM record says.
int DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t type = own_board_type(id);
    switch (type) {
    case DB_BOARD_TYPE_STM1:
        if (HW_API_STM_get_running_firmware_version(value) != 0) {
            log_err("ERROR: DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_get() - HW_API_STM_get_running_firmware_version "
                    "failed.");
            return ERROR;
        }
        return OK;
    case DB_BOARD_TYPE_PW:
        if (DM_IntGet("/interfaces/pwc/pw-fpga-version", value, DO_DEF) != OK) {
            log_err("ERROR: DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_get() - Can't get PWC/PWC_PW_FPGA_VERSION from "
                    "Database.");
            return ERROR;
        }
        return OK;
    case DB_BOARD_TYPE_E1T1: {
        uint8_t version = 0;
        if (HW_API_DAUGHTER_BOARD_get_running_firmware_version(&version) != 0)
            log_err("Failed to get Running firmware version value from DB FPGA\n");
        else
            *value = version;
        return OK;
    }
    default: log_err("Unknown board_type %d\n", int(type)); return OK;
    }
}

// Converts the version both ways: to text unless dir is TO_INT. The pseudowire card packs major
// and minor into one byte, four bits each, so 0x23 shows as "2.3" and the text "2.3" gives 2 * 16
// + 3 = 35, which is 0x23 again.
int DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    bool pw = DAUGHTER_BOARD_is_pw_card() == 1;
    if (dir != TO_INT) {
        if (len > 0) {
            if (pw)
                std::snprintf(text, size_t(len), "%d.%d", int(*v >> 4 & 0xF), int(*v & 0xF));
            else
                std::snprintf(text, size_t(len), "0x%x", *v);
        }
        return OK;
    }
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (pw) {
        // The extra %c catches trailing characters. "2.3" converts two items and passes; "2.3x"
        // converts three and is refused, as is "2", which converts one.
        if (std::sscanf(text, "%u.%u%c", &major, &minor, &extra) != 2)
            return ERROR;
        *v = major * 16 + minor;
        return OK;
    }
    if (std::sscanf(text, "%u%c", &major, &extra) != 1)
        return ERROR;
    *v = major;
    return OK;
}

// Text takes the form 00:11:22:aa:bb:cc and needs an 18-byte buffer with its NUL; a shorter one
// gets a cut-off string. In the other direction the value must have room for six bytes, and it is
// left unchanged when the text doesn't parse.
int DAUGHTER_BOARD_PORT_MAC_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint8_t *m = static_cast<uint8_t *>(value);
    if (dir != TO_INT) {
        if (len > 0)
            std::snprintf(text, size_t(len), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return OK;
    }
    // The reentrant form parses into this local, so there is no static buffer shared with other
    // callers.
    struct ether_addr a;
    if (ether_aton_r(text, &a) == nullptr)
        return ERROR;
    std::memcpy(m, a.ether_addr_octet, DB_MAC_LEN);
    // On success this returns the number of bytes stored rather than OK, unlike the integer viewer
    // above, because the value is a buffer whose length the caller needs.
    return DB_MAC_LEN;
}

#undef INT_HOOK
#undef TEXT_HOOK

// Indexed by the board type itself, which is why the unused numbers are filled with empty strings:
// "e1t1" must stay at 11 and "pseudo-wire" at 16. Type 12 has no name here.
const char *const board_type_names[] = {"not-available", "", "", "", "", "", "", "", "",
                                        "", "", "e1t1", "", "", "", "", "pseudo-wire"};
// Indexed by sub-type in the same way, with "e1" at 1, "t1" at 2 and "optical-sfp" at 11.
// Inserting or removing a filler would shift every name after it.
const char *const sub_type_names[] = {"not-available", "e1", "t1", "", "", "", "", "", "", "", "", "optical-sfp",
                                      "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                      "", "e1/ds1"};
const char *const hardware_names[] = {"16x-e1t1-card",
                                      "not-available",
                                      "agere-um-ai-velmora-version",
                                      "n/a-3",
                                      "n/a-4",
                                      "wintegra-base-with-1588",
                                      "wintegra-base-no-fp-clock-no-1588"};
// Works on a true array alone; given a pointer it would divide the pointer's size and yield a
// wrong count.
#define COUNT(a) int32_t(sizeof(a) / sizeof((a)[0]))

const DM_INT_DESC checksum_desc = {DAUGHTER_BOARD_CHECKSUM_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0,
                                   nullptr};
const DM_INT_DESC wh_checksum_desc = {
    DAUGHTER_BOARD_WH_CHECKSUM_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC board_type_desc = {DAUGHTER_BOARD_BOARD_TYPE_set, nullptr, nullptr, 0, 0, 16, 0,
                                     COUNT(board_type_names), board_type_names, 0, nullptr};
const DM_INT_DESC sub_type_desc = {DAUGHTER_BOARD_BOARD_SUB_TYPE_set, nullptr, DAUGHTER_BOARD_BOARD_SUB_TYPE_test, 0, 0,
                                   255, 0, COUNT(sub_type_names), sub_type_names, 0, nullptr};
const DM_INT_DESC interfaces_desc = {
    DAUGHTER_BOARD_NUM_OF_INTERFACES_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// There is a get hook and no set hook: the value is fetched from the card when it is asked for and
// has no place in the EEPROM records.
const DM_INT_DESC running_fw_desc = {
    nullptr, DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_get, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC firmware_desc = {DAUGHTER_BOARD_FIRMWARE_set, nullptr, nullptr, 0, 0, 255, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC hardware_desc = {DAUGHTER_BOARD_HARDWARE_set, nullptr, DAUGHTER_BOARD_HARDWARE_test, 0, 0, 255, 0,
                                   COUNT(hardware_names), hardware_names, 0, nullptr};
const DM_INT_DESC hours_desc = {
    DAUGHTER_BOARD_NUM_OF_WORKING_HOURS_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC date_code_desc = {DAUGHTER_BOARD_DATE_CODE_set, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr,
                                    0, nullptr};
const DM_INT_DESC hass_desc = {DAUGHTER_BOARD_HASS_NUMBER_set, nullptr, nullptr, 0, 0, 5, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC serial_desc = {DB_CFG_SERIAL_NUMBER_LEN, DAUGHTER_BOARD_SERIAL_NUMBER_set, nullptr, nullptr,
                                    "1234567890", 0, nullptr};
const DM_BUFFER_DESC part_desc = {DB_CFG_PART_NUMBER_LEN, DAUGHTER_BOARD_PART_NUMBER_set, nullptr, nullptr,
                                  "xx-xxx-xx", 0, nullptr};
const DM_BUFFER_DESC comments_desc = {DB_CFG_COMMENTS_LEN, DAUGHTER_BOARD_COMMENTS_set, nullptr, nullptr,
                                      "No Comment", 0, nullptr};
const uint8_t default_mac[DB_MAC_LEN] = {'0', '0', '0', '0', '0', '0'};
const DM_BUFFER_DESC mac_desc = {DB_MAC_LEN, DAUGHTER_BOARD_PORT_MAC_set, nullptr, nullptr, default_mac, 0, nullptr};

// Names here must agree with those in db_fields and in DAUGHTER_BOARD_publish_params, as all three
// are joined by the name string. The values are refilled from the EEPROM at each start.
const MK_PARAM db_params[] = {
    MK_Int("checksum", nullptr, PARAM_NON_PERSISTANCE, INTERNAL_LVL, &checksum_desc),
    MK_Int("working-hours-checksum", nullptr, PARAM_NON_PERSISTANCE, INTERNAL_LVL, &wh_checksum_desc),
    MK_Int("board-type", nullptr, PARAM_NON_PERSISTANCE, RO_LVL, &board_type_desc),
    MK_Int("board-sub-type", nullptr, PARAM_NON_PERSISTANCE, RO_LVL, &sub_type_desc),
    MK_Int("num-of-interfaces", nullptr, PARAM_NON_PERSISTANCE, RO_LVL, &interfaces_desc),
    MK_Viewer(MK_Int("running-firmware-version", "Daughter Board's running,FW version", PARAM_GETBYHOOK, RO_LVL,
                     &running_fw_desc),
              DAUGHTER_BOARD_RUNNING_FIRMWARE_VERSION_viewer),
    MK_Int("firmware", "Daughter Board's FW version", PARAM_NON_PERSISTANCE, RO_LVL, &firmware_desc),
    MK_Int("hardware", "Hardware type", PARAM_NON_PERSISTANCE, RO_LVL, &hardware_desc),
    MK_Text("serial-number", "The serial number of the daughter board", PARAM_NON_PERSISTANCE, RO_LVL, &serial_desc),
    MK_Text("part-number", "Part number of the application in the daughter board", PARAM_NON_PERSISTANCE, RO_LVL,
            &part_desc),
    MK_Int("num-of-working-hours", "Counter of working hours of the Daughter board", PARAM_NON_PERSISTANCE, RO_LVL,
           &hours_desc),
    MK_Int("date-code", "Date of daughter board testing (number of seconds from 1/1/1970)", PARAM_NON_PERSISTANCE,
           RO_LVL, &date_code_desc),
    MK_Int("hass-number", "Number of hass DB testing", PARAM_NON_PERSISTANCE, RO_LVL, &hass_desc),
    MK_Text("comments", "Text description about the daughter board", PARAM_NON_PERSISTANCE, RO_LVL, &comments_desc),
    MK_Viewer(MK_Buffer("mac", "daughter baord mac", PARAM_NON_PERSISTANCE, RO_LVL, &mac_desc),
              DAUGHTER_BOARD_PORT_MAC_viewer),
};

// A warning that carries ALARM_FLAG_NO_LED. It is raised by a failed field write or by
// DAUGHTER_BOARD_HandleInitAlarms, and cleared by the next complete EEPROM read.
const DM_ALARM_DESC eeprom_alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 1, 1, 0, 0, nullptr,
                                         nullptr, nullptr, 0, 0, ALARM_FLAG_NO_LED, nullptr};
const MK_ALARM db_alarms[] = {MK_Alarm(EEPROM_ALARM, &eeprom_alarm_desc)};

// ---------------------------------------------------------------------------------------
// Start-up

void open_devices()
{
    // A device that can't be opened is logged and no more, so start-up goes on to the load or
    // start of the FPGA, whose own result then decides.
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_DB) != 0)
        DM_CHECK_LINE("HW_API_COMMON_init_fpga_dev_id(fpga_db) != OK");
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_DB_LIUC) != 0)
        DM_CHECK_LINE("HW_API_COMMON_init_fpga_dev_id(liuc_db) != OK");
}

// Adds the card's interfaces to the unit's physical ports, and tells a card whose line type
// is not the main board's.
void count_e1t1_ports(ENTITY_ID id)
{
    uint32_t sub_type = 0, tdm_type = 0, ports = 0, max_ports = 0;
    if (DM_IntGetByName(id, "board-sub-type", 0, &sub_type, DO_DEF) != OK ||
        DM_IntGet("platform/inventory/type-of-tdm-interfaces", &tdm_type, DO_DEF) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_IntGet(board-sub-type, type-of-tdm-interfaces)", __LINE__);
    else if ((sub_type == TDM_TYPE_E1 && tdm_type != TDM_TYPE_E1) || (sub_type == TDM_TYPE_T1 && tdm_type != TDM_TYPE_T1))
        log_err("mismatch in PDH types (main=%d, db=%d)\n", int(tdm_type), int(sub_type));
    // The card's ports are added to whatever the unit already has, so 16 interfaces on top of 8
    // ports make 24. A second call in the same run would count the card twice. Init calls this
    // after the FPGA has started, so a card that fails to start adds no ports.
    if (DM_IntGetByName(id, "num-of-interfaces", 0, &ports, DO_DEF) != OK ||
        DM_IntGet("/platform/max-physical-ports", &max_ports, DO_DEF) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_IntGet(num-of-interfaces, max-physical-ports)", __LINE__);
    else if (DM_IntSet("/platform/max-physical-ports", max_ports + ports, DO_DEF) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_IntSet(max-physical-ports)", __LINE__);
}

int DAUGHTER_BOARD_init(ENTITY_ID id)
{
    db_state.id = id;
    if (HW_API_COMMON_is_daughter_board_present() != 1)
        return DM_EntityInhibit(id);
    if (DAUGHTER_BOARD_read_eeprom(id) != OK) {
        log_err("Failed to read DB EEPROM on DB Init.\n");
        db_state.eeprom_read_failed = true;
        return OK;
    }
    db_state.working = DM_HourClock();
    uint32_t type = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK || type == 0) {
        log_err("Failed to get correct value from DB board type\n");
        return OK;
    }
    if (GLOBAL_IsWarmStart() == 1) {
        open_devices();
    } else {
        char file[128];
        DAUGHTER_BOARD_image_name(type, file, sizeof file);
        DM_LogMsg(id, DB_DEBUG_FPGA_LOAD, "\nFile for DB FPGA upload is %s\n", file);
        open_devices();
        if (access(unit_path(file).c_str(), F_OK) != 0) {
            IDC_BOARD_prevent_warm_reset();
            log_err("Daughter board fpga file (%s) does not exist", file);
            db_state.image_missing = true;
            return OK;
        }
        if (DAUGHTER_BOARD_load_fpga(id, file, type) != OK) {
            log_err("Failed To Load Daughter Board FPGA (%s)", file);
            IDC_BOARD_prevent_warm_reset();
            log_err("Daughter board fpga loading problem (%s)", file);
            db_state.load_failed = true;
            return OK;
        }
    }
    switch (type) {
    case DB_BOARD_TYPE_E1T1:
        if (fpgaStart(FPGA_IMAGE_ID_DB, "E1T1") != 0) {
            log_err("Failed to start DB FPGA\n");
            return OK;
        }
        count_e1t1_ports(id);
        HW_API_DAUGHTER_BOARD_set_init_state(1);
        break;
    case DB_BOARD_TYPE_STM1:
        if (fpgaStart(FPGA_IMAGE_ID_DB, "STM1") != 0) {
            log_err("Failed to start DB FPGA\n");
            return OK;
        }
        break;
    case DB_BOARD_TYPE_PW:
        if (fpgaStart(FPGA_IMAGE_ID_DB, "STM1") != 0) {
            log_err("Failed to start DB PW FPGA\n");
            return OK;
        }
        HW_API_DAUGHTER_BOARD_set_init_state(1);
        break;
    default: log_err("unknwon board_type %d\n", int(type)); return OK;
    }
    db_state.running = true;
    return OK;
}

int DAUGHTER_BOARD_compute(ENTITY_ID id)
{
    if (!db_state.running)
        return OK;
    if (uint32_t passed = db_state.working.Take(); passed != 0) {
        uint32_t hours = 0;
        // A failed read or write leaves the hours to the next tick's try.
        if (DM_IntGetByName(id, "num-of-working-hours", 0, &hours, DO_DEF) != OK) {
            log_err("DAUGHTER_BOARD_compute, failed to read num of working hours param\n");
            db_state.working.Return(passed);
            return ERROR;
        }
        be_put32(db_state.wrk + DB_WRK_WORKING_HOURS, hours);
        if (DM_IntSetByName(id, "num-of-working-hours", 0, hours + passed, DO_DEF) != OK) {
            log_err("DAUGHTER_BOARD_compute, failed to write num of working hours param\n");
            db_state.working.Return(passed);
            return ERROR;
        }
    }
    return OK;
}

// The scratch register takes a pattern and gives it back; its old value is put back.
bool scratch_check()
{
    // The old value is read first, and if that fails nothing is written, since it could not be put
    // back.
    uint16_t kept = 0, read = 0;
    bool ok = true;
    bool have_kept = HW_API_DAUGHTER_BOARD_get_sw_reg(&kept) == 0;
    if (!have_kept) {
        log_err("Get SW reg failed #1 in daughter board\n");
        ok = false;
    } else if (HW_API_DAUGHTER_BOARD_set_sw_reg(SCRATCH_PATTERN) != 0) {
        log_err("Set SW reg failed #2 in daughter board\n");
        ok = false;
    } else {
        // The wait separates the write from the read-back, giving the register time to settle
        // before its content is judged.
        util_scaled_sleep_ms(SCRATCH_SETTLE_MS);
        if (HW_API_DAUGHTER_BOARD_get_sw_reg(&read) != 0) {
            log_err("Set SW reg failed #3 in daughter board\n");
            ok = false;
        } else if (read != SCRATCH_PATTERN) {
            log_err("Set SW reg failed #4 in daughter board, write=0x%04X read=0x%04X\n", SCRATCH_PATTERN, read);
            ok = false;
        }
    }
    // Runs after a failed comparison as well, so a bad check doesn't leave the pattern behind. Its
    // own result does not change the verdict.
    if (have_kept)
        HW_API_DAUGHTER_BOARD_set_sw_reg(kept);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared with the commands

uint32_t DAUGHTER_BOARD_calc_checksum(const uint8_t *record, size_t size, uint32_t *old_sum)
{
    // The first four bytes hold the checksum itself and are left out, so size must be at least 4.
    // The result is not inverted; callers apply ~ before storing or comparing it.
    uint32_t crc = 0;
    crc32_stream(&crc, record + 4, uint32_t(size - 4));
    if (old_sum != nullptr) {
        uint32_t sum = 0;
        // The older checksum is the sum of the record's big-endian words, wrapping at 32 bits. A
        // last partial word is padded with zeros: with size 10, the word at 8 has two bytes, and
        // 12 34 counts as 0x12340000.
        for (size_t at = 4; at < size; at += 4) {
            uint8_t word[4] = {};
            std::memcpy(word, record + at, std::min<size_t>(4, size - at));
            sum += be_get32(word);
        }
        *old_sum = sum;
    }
    return crc;
}

void DAUGHTER_BOARD_log_unexpected(const char *call, int line) { MK_LogUnexpected("daughter_board", call, line); }

void DAUGHTER_BOARD_log_eeprom_error(int code, const char *verb, const char *field)
{
    // Short reads and short writes share one message, as the verb already tells them apart. A code
    // not listed here is printed as a number.
    switch (code) {
    case HW_DB_EEPROM_RANGE: log_err("ERROR size DB EEPROM during %s %s on DB EEPROM\n", verb, field); break;
    case HW_DB_EEPROM_NO_MEMORY: log_err("ERROR in memory allocation during %s %s of DB EEPROM\n", verb, field); break;
    case HW_DB_EEPROM_SHORT_READ:
    case HW_DB_EEPROM_SHORT_WRITE: log_err("ERROR in %s %s on DB EEPROM\n", verb, field); break;
    case -2: log_err("ERROR in stat during %s %s on DB EEPROM\n", verb, field); break;
    case HW_DB_EEPROM_OPEN_FAILED: log_err("ERROR in file open during %s %s on DB EEPROM\n", verb, field); break;
    default: log_err("ERROR during %s %s on DB EEPROM - illegal error returned: %d\n", verb, field, code); break;
    }
}

void DAUGHTER_BOARD_image_name(uint32_t board_type, char *name, size_t size)
{
    // Type 11 gives "/usr/local/lib/idu_fw/fpga_db_11.fw". Init and
    // DAUGHTER_BOARD_HandleInitAlarms both build the name here, so the alarm names the same file
    // that init tried.
    std::snprintf(name, size, "%s%u.fw", IMAGE_DIR, board_type);
}

// Copies the record images into the parameters, so they must have been read and checked first. A
// parameter that refuses its value is logged and the rest still go through; the result is OK
// either way.
int DAUGHTER_BOARD_publish_params(ENTITY_ID id)
{
    struct Published {
        const char *param, *what;
        const uint8_t *at;
    };
    const Published ints[] = {
        {"checksum", "checksum to its parameter in RAM", db_state.cfg + DB_CFG_CHECKSUM},
        {"working-hours-checksum", "wh_checksum to its parameter in RAM", db_state.wrk + DB_WRK_CHECKSUM},
        {"board-type", "board_type", db_state.cfg + DB_CFG_BOARD_TYPE},
        {"board-sub-type", "board_sub_type", db_state.cfg + DB_CFG_BOARD_SUB_TYPE},
        {"num-of-interfaces", "num_of_interfaces", db_state.cfg + DB_CFG_NUM_OF_INTERFACES},
        {"firmware", "firmware", db_state.cfg + DB_CFG_FIRMWARE},
        {"hardware", "hardware", db_state.cfg + DB_CFG_HARDWARE},
        {"num-of-working-hours", "num_of_working_hours", db_state.wrk + DB_WRK_WORKING_HOURS},
        {"date-code", "date_code", db_state.cfg + DB_CFG_DATE_CODE},
        {"hass-number", "hass_num", db_state.cfg + DB_CFG_HASS_NUM},
    };
    // The integers are decoded from big-endian and set with DO_MEM, whereas the later changes made
    // in this file use DO_DEF, which leads through the set hooks to the EEPROM.
    for (const Published &p : ints)
        if (DM_IntSetByName(id, p.param, 0, be_get32(p.at), DO_MEM) != OK)
            log_err("DAUGHTER_BOARD_read_eeprom, failed to write %s\n", p.what);
    const DbField texts[] = {db_fields[10], db_fields[11], db_fields[12]};
    for (const DbField &f : texts) {
        // A text that fills its field without a NUL is longer than its parameter takes.
        const char *text = reinterpret_cast<const char *>(db_state.cfg + f.offset);
        size_t n = strnlen(text, size_t(f.width));
        std::string value(text, n);
        // The stored text may lack a NUL, so it is copied into a string, and n + 1 passes the
        // terminator along with it. An empty field is sent as length 1.
        if (DM_BufferSetByName(id, f.param, 0, int(n + 1), value.c_str(), DO_MEM) != OK)
            log_err("DAUGHTER_BOARD_read_eeprom, failed to write %s\n", f.field);
    }
    // The bytes hold a MAC address on the pseudowire card alone. On other cards the parameter is
    // inhibited, so that the spare field is not shown as an address.
    if (be_get32(db_state.cfg + DB_CFG_BOARD_TYPE) == DB_BOARD_TYPE_PW) {
        if (DM_BufferSetByName(id, "mac", 0, DB_MAC_LEN, db_state.cfg + DB_CFG_HW_SPARE1, DO_MEM) != OK)
            log_err("DAUGHTER_BOARD_read_eeprom, failed to write mac\n");
    } else if (DM_InhibitParam(id, "mac") != OK) {
        log_err("DAUGHTER_BOARD_read_eeprom, failed to write mac\n");
    }
    return OK;
}

// Tries the load up to three times and returns OK at the first one that proves itself. A try fails
// if the load call fails or the scratch register does not hold its pattern.
int DAUGHTER_BOARD_load_fpga(ENTITY_ID id, const char *file, uint32_t board_type)
{
    int attempt = 1, err = ERROR;
    for (; attempt <= LOAD_ATTEMPTS && err != OK; attempt++) {
        if (HW_API_COMMON_db_fpga_load(unit_path(file).c_str()) != 0) {
            log_err("fpga load #%d failed\n", attempt);
            continue;
        }
        // The STM-1 card is accepted on the load result alone, with no scratch register check.
        if (board_type == DB_BOARD_TYPE_STM1) {
            err = OK;
            break;
        }
        // The pseudowire FPGA gets a full second after loading before its registers are tried; the
        // E1/T1 card is checked at once. A type that is neither ends the function, as another try
        // could not change that.
        if (board_type == DB_BOARD_TYPE_PW) {
            util_scaled_sleep_ms(PW_SETTLE_MS);
        } else if (board_type != DB_BOARD_TYPE_E1T1) {
            log_err("unknwon board_type %d\n", int(board_type));
            return ERROR;
        }
        if (scratch_check()) {
            err = OK;
            break;
        }
        log_err("DB fpga load #%d failed (r/w check), board type %d\n", attempt, int(board_type));
    }
    // A break leaves attempt at the try that succeeded, so success on the second gives 2. After
    // three failures the loop has moved it on to 4.
    DM_LogMsg(id, DB_DEBUG_FPGA_LOAD, "\nDaughter board FPGA loaded at retry #%d, err %d\n", attempt, err);
    return err;
}

// ---------------------------------------------------------------------------------------
// Interfaces

int DAUGHTER_BOARD_create_entity()
{
    // Puts the state to 0 before the type exists; it stays there until init has started an E1/T1
    // or pseudowire FPGA.
    HW_API_DAUGHTER_BOARD_set_init_state(0);
    const std::vector<MK_COMMAND> commands = DAUGHTER_BOARD_command_rows();
    return MK_CreateType(
        {DAUGHTER_BOARD, "DaughterBoard", DAUGHTER_BOARD_init, nullptr, DAUGHTER_BOARD_compute, nullptr},
        {{db_params, db_alarms, commands}});
}

int DAUGHTER_BOARD_create_instance(ENTITY_ID parent) { return DM_CreateInstance(DAUGHTER_BOARD, parent, 0); }

int DAUGHTER_BOARD_HandleInitAlarms()
{
    // Uses the id that init saved, as this function is given none.
    if (db_state.eeprom_read_failed && DM_AlarmSetByName(db_state.id, EEPROM_ALARM, 1, ALARM_RAISE) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_AlarmSetByName(eeprom-access-failure)", __LINE__);
    // Init returns as soon as it sets either flag, and a failed EEPROM read returns before the
    // image is looked for, so one start-up sets at most one of the three flags.
    if (!db_state.image_missing && !db_state.load_failed)
        return OK;
    ENTITY_ID fpga = 0;
    uint32_t type = 0;
    if (DM_EntityFind("/platform/idc-board/fpga", &fpga) != OK ||
        DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK) {
        DAUGHTER_BOARD_log_unexpected("DM_EntityFind(/platform/idc-board/fpga)", __LINE__);
        return OK;
    }
    char file[128];
    DAUGHTER_BOARD_image_name(type, file, sizeof file);
    // These alarms belong to the FPGA entity of the main board, not to this one, which is why it
    // had to be found by path. The file name goes along as the alarm's argument.
    const char *alarm = db_state.image_missing ? "file-not-found-alarm" : "file-load-error-alarm";
    if (DM_AlarmSetByName(fpga, alarm, 1, ALARM_RAISE, file) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_AlarmSetByName(fpga)", __LINE__);
    return OK;
}

int DAUGHTER_BOARD_is_pw_card()
{
    uint32_t type = 0;
    return DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) == OK && type == DB_BOARD_TYPE_PW ? 1 : 0;
}

// Works on the two buffers alone and writes nothing to the EEPROM; the caller must write back
// whatever the returned bits name. The result is -1 when the CONFIGURATION record can't be
// accepted, 0 when both records were good, else a mix of the two repair flags.
int DAUGHTER_BOARD_check_records(uint8_t *cfg, uint8_t *wrk)
{
    int fixes = 0;
    uint32_t old_sum = 0;
    uint32_t crc = DAUGHTER_BOARD_calc_checksum(cfg, DB_CFG_SIZE, &old_sum);
    uint32_t stored = be_get32(cfg + DB_CFG_CHECKSUM);
    if (stored != ~crc) {
        // A record that fails the CRC may still carry the older word sum. If its words add up to
        // 0x10, the stored value must be 0xFFFFFFEF to be accepted, and it is then replaced with
        // the CRC form. Anything else is refused before the WORKING record is looked at.
        if (stored != ~old_sum)
            return -1;
        be_put32(cfg + DB_CFG_CHECKSUM, ~crc);
        fixes |= DB_CFG_CHECKSUM_RENEWED;
    }
    // A bad WORKING record is rebuilt instead of refused, since the CONFIGURATION record, which
    // has passed its check by now, holds an hours value to start from.
    if (be_get32(wrk + DB_WRK_CHECKSUM) != ~DAUGHTER_BOARD_calc_checksum(wrk, DB_WRK_SIZE, nullptr)) {
        uint32_t hours = be_get32(cfg + DB_CFG_WORKING_HOURS);
        std::memset(wrk, DB_WRK_FILLER, DB_WRK_SIZE);
        // All ones is what erased EEPROM cells usually read as, so it is taken as no count and
        // becomes 0. Left as it is, the next added hour would also wrap the counter.
        be_put32(wrk + DB_WRK_WORKING_HOURS, hours == 0xFFFFFFFFu ? 0 : hours);
        // Has to come last: the checksum covers both the filler and the hours written just above.
        be_put32(wrk + DB_WRK_CHECKSUM, ~DAUGHTER_BOARD_calc_checksum(wrk, DB_WRK_SIZE, nullptr));
        fixes |= DB_WRK_REBUILT;
    }
    return fixes;
}

// Nothing is published until both records have been read, checked and, where needed, written back,
// so a failure leaves the parameters as they were. This function does not raise the alarm on
// failure; that is left to the caller, as init does through its flag.
int DAUGHTER_BOARD_read_eeprom(ENTITY_ID id)
{
    std::memset(db_state.cfg, 0, sizeof db_state.cfg);
    std::memset(db_state.wrk, 0, sizeof db_state.wrk);
    int cfg_rc = HW_API_DAUGHTER_BOARD_read_eeprom_data(DB_CFG_SIZE, db_state.cfg, DB_CFG_OFFSET);
    if (cfg_rc != HW_DB_EEPROM_OK)
        DAUGHTER_BOARD_log_eeprom_error(cfg_rc, "reading", "EEPROM_CFG_Ptr");
    // Read even if the first read failed, so that the log tells which of the two records can't be
    // reached.
    int wrk_rc = HW_API_DAUGHTER_BOARD_read_eeprom_data(DB_WRK_SIZE, db_state.wrk, DB_WRK_OFFSET);
    if (wrk_rc != HW_DB_EEPROM_OK)
        DAUGHTER_BOARD_log_eeprom_error(wrk_rc, "reading", "EEPROM_WRK_Ptr");
    if (cfg_rc != HW_DB_EEPROM_OK || wrk_rc != HW_DB_EEPROM_OK) {
        DM_LogMsg(id, DB_DEBUG_EEPROM_READ, "DAUGHTER_BOARD_read_eeprom: ERROR reading from EEPROM, cfg-%d, wrk-%d\n",
                  cfg_rc, wrk_rc);
        return ERROR;
    }

    uint32_t old_sum = 0;
    // Computed here just for the debug line; DAUGHTER_BOARD_check_records works out its own copy
    // for the decision.
    uint32_t crc = DAUGHTER_BOARD_calc_checksum(db_state.cfg, DB_CFG_SIZE, &old_sum);
    DM_LogMsg(id, DB_DEBUG_EEPROM_READ, "DAUGHTER_BOARD_read_eeprom: cfg checksum 0x%08X, crc 0x%08X, old 0x%08X\n",
              be_get32(db_state.cfg + DB_CFG_CHECKSUM), ~crc, ~old_sum);
    int fixes = DAUGHTER_BOARD_check_records(db_state.cfg, db_state.wrk);
    if (fixes < 0) {
        log_err("ERROR in cfg checksum of DB EEPROM\n");
        return ERROR;
    }
    // A record of the older kind: its checksum takes the CRC form from now on.
    if ((fixes & DB_CFG_CHECKSUM_RENEWED) != 0 &&
        HW_API_DAUGHTER_BOARD_set_eeprom_value(4, db_state.cfg + DB_CFG_CHECKSUM, DB_CFG_OFFSET + DB_CFG_CHECKSUM) !=
            HW_DB_EEPROM_OK) {
        log_err("ERROR in cfg checksum of DB EEPROM\n");
        return ERROR;
    }
    if ((fixes & DB_WRK_REBUILT) != 0) {
        DM_LogMsg(id, DB_DEBUG_EEPROM_READ,
                  "\nDAUGHTER_BOARD_read_eeprom: there is no WORK part on this board - create...(copy WH - %d)\n",
                  int(be_get32(db_state.wrk + DB_WRK_WORKING_HOURS)));
        // The whole record is written in one go, because filler, hours and checksum are all new.
        // If this fails the read counts as failed, even though the image in memory is complete.
        if (HW_API_DAUGHTER_BOARD_set_eeprom_value(DB_WRK_SIZE, db_state.wrk, DB_WRK_OFFSET) != HW_DB_EEPROM_OK) {
            log_err("ERROR in wrk checksum of DB EEPROM\n");
            return ERROR;
        }
    }

    DAUGHTER_BOARD_publish_params(id);
    DM_AlarmSetByName(id, EEPROM_ALARM, 1, ALARM_CLEAR);
    return OK;
}
