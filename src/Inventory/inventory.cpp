// The inventory entity: its parameters, the two inventory files behind them, the
// calibration check, the working-hours count and the comparison command.
#include "Inventory/Inventory.h"
#include "Inventory/inventory_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The code loads the board's identity and calibration from two key/value files into the entity's
// parameters and writes later changes of the production items back. The flags in the parameter
// table steer both: Init opens each file and walks the parameters carrying that file's flag, and
// set hooks send later changes to the production store. Init must first load both files, then copy
// the board type and sub-type into this shared state, then check the calibration and derive the
// sub-type bitmask. After that the periodic compute adds working hours through the same set path,
// and a debug command compares file and memory.
InventoryState inventory_state;

namespace {

const char *const INVENTORY = "inventory";
// The two board types that have a sub-type bitmask; for any other type the mask is 0.
constexpr uint32_t BOARD_TYPE_MAIN = 7;
constexpr uint32_t BOARD_TYPE_OTHER = 8;
constexpr uint32_t DEBUG_TOTAL_INTERFACES = 0x80000000u;
// Length limit for the name asked from DM_GetCurrentParam. It must stay at least as long as the
// longest production parameter name, because that name is the record key; the longest now is
// "rx-master-iq-delay-index-in-fdf-table" with 37 characters.
constexpr int CURRENT_PARAM_LEN = 50;

// The calibration of the modem's IQ delays: a delay is 0 or 1, and the table index must lie
// in the window of its delay.
constexpr uint32_t IQ_DELAY_ZERO = 0;
// The repair values go in pairs: delay 0 with index 0, which lies in the window 0 to 10, and delay
// 1 with index 126, which lies in 117 to 127.
constexpr uint32_t IQ_DELAY_ONE = 1;
constexpr uint32_t FDF_TABLE_INDEX_0 = 0;
constexpr uint32_t FDF_TABLE_INDEX_126 = 126;

void log_unexpected(const char *call, int line) { MK_LogUnexpected("inventory", call, line); }

// Declared ahead of their bodies because the descriptors below take their addresses.
int INVENTORY_int_set_hook(ENTITY_ID id, int index, uint32_t value);
int INVENTORY_buffer_set_hook(ENTITY_ID id, int index, int len, const void *data);

// Without a set hook a change never reaches a file, which suits the values of the read-only
// hardware file.
const DM_INT_DESC u32_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC radio_count_desc = {nullptr, nullptr, nullptr, 1, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// Has only a get hook, so the total comes from the current counts and not from a stored number.
const DM_INT_DESC total_desc = {nullptr, INVENTORY_TOTAL_NUM_OF_INTERFACES_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0,
                                nullptr, 0, nullptr};
const char *const tdm_type_names[] = {"na", "e1", "t1", "ds3", "e3", "stm1", "oc3"};
// The upper limit 5 stops at "stm1", although the table holds seven names, 0 to 6.
const DM_INT_DESC tdm_type_desc = {nullptr, nullptr, nullptr, 0, 0, 5, 0, 7, tdm_type_names, 0, nullptr};
// The descriptors named "back" carry the set hook that writes a change into the production file. A
// new production item needs such a descriptor, or its changes last only until the next start.
const DM_INT_DESC u32_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0,
                                   nullptr};
const DM_INT_DESC index_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 0, 0, 127, 0, 0, nullptr, 0, nullptr};
// The default 126 goes with the default 1 of delay1_back_desc. A production file without these two
// keys therefore passes the calibration check with no repair and no event.
const DM_INT_DESC index126_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 126, 0, 127, 0, 0, nullptr, 0,
                                        nullptr};
const DM_INT_DESC delay0_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 0, 0, 1, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC delay1_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 1, 0, 1, 1, 0, nullptr, 0, nullptr};
// The lower limit is -6, held as the unsigned pattern 0xFFFFFFFA. This delay has a wider range
// than the other two, and the calibration check does not look at it.
const DM_INT_DESC slave_delay_back_desc = {INVENTORY_int_set_hook, nullptr, nullptr, 0, uint32_t(-6), 7, 1, 0,
                                           nullptr, 0, nullptr};
const DM_INT_DESC bitmask_desc = {nullptr, nullptr, nullptr, 0, 0, 65535, 0, 0, nullptr, 0, nullptr};

// The serial number is loaded from the production file but has no set hook, so this code never
// writes it back.
const DM_BUFFER_DESC serial_desc = {11, nullptr, nullptr, nullptr, "1234567890", 0, nullptr};
const DM_BUFFER_DESC part_desc = {10, INVENTORY_buffer_set_hook, nullptr, nullptr, "xx-xxx-xx", 0, nullptr};
const DM_BUFFER_DESC comments_desc = {384, INVENTORY_buffer_set_hook, nullptr, nullptr, "No Comment", 0, nullptr};
const DM_BUFFER_DESC company_desc = {100, INVENTORY_buffer_set_hook, nullptr, nullptr, "Velmora", 0, nullptr};
const DM_BUFFER_DESC product_desc = {100, INVENTORY_buffer_set_hook, nullptr, nullptr, "Product name", 0, nullptr};
const DM_BUFFER_DESC default_text_desc = {100, INVENTORY_buffer_set_hook, nullptr, nullptr, "Default", 0, nullptr};
// Shared by the version items of both files, one of which is read-only, hence no set hook.
const DM_BUFFER_DESC version_desc = {50, nullptr, nullptr, nullptr, "0.0", 0, nullptr};

// What the hardware inventory file gives, and what the production file gives back.
constexpr MK_PARAM hw_int(const char *name, const char *info)
{
    return MK_Int(name, info, FILE_READ_ONLY, RO_LVL, &u32_desc);
}
// Takes the descriptor as an argument because the production items differ in range and default,
// while the hardware integers all share one.
constexpr MK_PARAM back_int(const char *name, const char *info, const DM_INT_DESC *desc)
{
    return MK_Int(name, info, FILE_READ_WRITE, RO_LVL, desc);
}

// The names double as record keys in the files: renaming a parameter here cuts it off from its
// stored value, and it would start with its default. The file flag picks the store that loads it.
// The two entries with neither flag, "total-num-of-interfaces" and "board-sub-type-bitmask", are
// worked out by code and appear in no file.
const MK_PARAM inventory_params[] = {
    hw_int("board-type", "The type of the board"),
    hw_int("board-sub-type", "The sub-type of the board"),
    hw_int("firmware", "Firmware"),
    hw_int("hardware", "Hardware"),
    hw_int("board-modules", "Board Modules"),
    hw_int("idc-type", "The type of the idc"),
    hw_int("idc-sub-type", "The sub-type of the idc"),
    hw_int("idc-firmware", "The firmware of the idc"),
    hw_int("idc-hardware-features", "The hardware features of the idc"),
    hw_int("modem-type", "The type of the modem"),
    hw_int("modem-sub-type", "The sub-type of the modem"),
    hw_int("modem-firmware", "The firmware of the modem"),
    hw_int("modem-system-rate", "The frequency of the clock for the PVG"),
    hw_int("modem-hardware-features", "The hardware features of the modem"),
    hw_int("mux-type", "The type of the mux"),
    hw_int("mux-sub-type", "The sub-type of the mux"),
    hw_int("mux-firmware", "The firmware of the mux"),
    hw_int("mux-hardware-features", "The hardware features of the mux"),
    hw_int("xc-type", "The type of the xc"),
    hw_int("xc-sub-type", "The sub-type of the xc"),
    hw_int("xc-firmware", "The firmware of the xc"),
    hw_int("xc-hardware-features", "The hardware features of the xc"),
    hw_int("chain-type", "The type of the chain"),
    hw_int("chain-sub-type", "The sub-type of the chain"),
    hw_int("chain-firmware", "The firmware of the chain"),
    hw_int("chain-hardware-features", "The hardware features of the chain"),
    MK_Int("total-num-of-interfaces", "Total number of interfaces", PARAM_GETBYHOOK, RO_LVL, &total_desc),
    hw_int("num-of-fe-interfaces", "Number of fast ethernet interfaces"),
    MK_Int("num-of-radio-interfaces", "Number of Radio interfaces", FILE_READ_ONLY, RO_LVL, &radio_count_desc),
    hw_int("num-of-10-100-1000-interfaces", "Number of 10/100/1000 interfaces"),
    hw_int("num-of-sfp-interfaces", "Number of SFP interfaces"),
    hw_int("num-of-tdm-interfaces", "Number of TDM interfaces"),
    MK_Int("type-of-tdm-interfaces", "Type of TDM interfaces", FILE_READ_ONLY, RO_LVL, &tdm_type_desc),
    hw_int("hw-supported-bit-bate", "HW supported bit bate"),
    MK_Text("serial-number", "The serial number of the board", FILE_READ_WRITE, RO_LVL, &serial_desc),
    MK_Text("part-number", "Part number of the application in the board", FILE_READ_WRITE, RO_LVL, &part_desc),
    back_int("date-code", "Date of board testing (number of seconds from 1/1/1970)", &u32_back_desc),
    back_int("hass-number", "Number of hass testing", &u32_back_desc),
    back_int("tx-iq-delay-index-in-fdf-table", "TX IQ Delay - Tx index in fdf table", &index_back_desc),
    back_int("tx-iq-delay", "TX IQ Delay - TX Delay", &delay0_back_desc),
    back_int("rx-master-iq-delay-index-in-fdf-table", "RX IQ Delay - Rx Master index in fdf table",
             &index126_back_desc),
    back_int("rx-master-iq-delay", "RX IQ delay - Rx Master delay", &delay1_back_desc),
    back_int("rx-slave-iq-delay-index-in-fdf-table", "RX IQ Delay - Rx Slave index in fdf table", &index_back_desc),
    back_int("rx-slave-iq-delay", "RX IQ delay - Rx Slave delay", &slave_delay_back_desc),
    back_int("num-of-working-hours", "Counter of working hours of the board", &u32_back_desc),
    MK_Text("comments", "Text description about the board", FILE_READ_WRITE, OPERATOR_LVL, &comments_desc),
    MK_Text("company-name", "Company name", FILE_READ_WRITE, ADMIN_LVL, &company_desc),
    MK_Text("product-name", "Product name", FILE_READ_WRITE, ADMIN_LVL, &product_desc),
    MK_Text("logo", "Company logo", FILE_READ_WRITE, ADMIN_LVL, &default_text_desc),
    MK_Text("main-view", "Company main logo", FILE_READ_WRITE, ADMIN_LVL, &default_text_desc),
    back_int("spare1", "Spare 1", &u32_back_desc),
    back_int("spare2", "Spare 2", &u32_back_desc),
    back_int("spare3", "Spare 3", &u32_back_desc),
    hw_int("pic-version", "The version of the pic"),
    hw_int("hw-feature", "The hw features"),
    MK_Text("hw-inventory-version", "The hw inventory version", FILE_READ_ONLY, RO_LVL, &version_desc),
    MK_Text("production-inventory-version", "The production inventory version", FILE_READ_WRITE, RO_LVL,
            &version_desc),
    MK_Int("board-sub-type-bitmask", "Board Sub Type BitMask", 0, INTERNAL_LVL, &bitmask_desc),
};


// The %1 is filled with the file's path, which raise_file_alarm passes along.
const DM_ALARM_DESC file_not_found_desc = {
    "Inventory file (%1) was not found", "IDU", ALARM_SEVERITY_CRITICAL, "/platform/idc-board/idu-led", 1, 1, 0,
    4 /* equipment */, nullptr, "1) Inventory file is missing.", "1) Download inventory file. 2) Reset system.", 0,
    161, 0, nullptr};
// Raised when the file exists but the store cannot be opened. A single missing or odd record does
// not raise it.
const DM_ALARM_DESC corrupted_file_desc = {
    "Inventory file (%1) is corrupted", "IDU", ALARM_SEVERITY_CRITICAL, "/platform/idc-board/idu-led", 1, 1, 0,
    4 /* equipment */, nullptr, "1) Inventory file is found to be corrupt upon system power up.",
    "1) Download inventory file. 2) Reset system.", 0, 161, 0, nullptr};
// The check runs before the description files are read, so the event carries the same
// text as its record there.
const DM_ALARM_DESC delay_event_desc = {
    "Corrupt IQ delay calibration value found in the inventory and set to its default", "IDU",
    ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

// The alarm table and the calls that raise the alarms share these constants, so the names cannot
// drift apart.
const char *const FILE_NOT_FOUND_ALARM = "file-not-found-alarm";
const char *const CORRUPTED_FILE_ALARM = "corrupted-file-alarm";
const char *const DELAY_EVENT = "corrupt-diff-delay-val-found-event";

// ---------------------------------------------------------------------------------------
// Creation

const MK_ALARM alarms[] = {
    MK_Alarm(FILE_NOT_FOUND_ALARM, &file_not_found_desc),
    MK_Alarm(CORRUPTED_FILE_ALARM, &corrupted_file_desc),
    MK_Event(DELAY_EVENT, &delay_event_desc),
};

int INVENTORY_check_param_value(uint32_t id, int argc, char **argv);

const MK_COMMAND commands[] = {
    {"debug-check-param-value", "Compare parameters values to db", INTERNAL_LVL, 0x2000, INVENTORY_check_param_value,
     nullptr},
};

// ---------------------------------------------------------------------------------------
// Loading the files

// Loads every index of one parameter from the file's record of its name.
int INVENTORY_get_parameters(ENTITY_ID id, const char *name, int instances, void *arg)
{
    // The callback's free argument carries the open store; INVENTORY_read_file passes it through
    // DM_DoAll.
    PR_STORE *db = static_cast<PR_STORE *>(arg);
    int type = -1, size = 0;
    if (DM_GetParamTypeByName(id, name, &type) != OK || DM_GetParamSizeByName(id, name, &size) != OK || size <= 0) {
        log_unexpected("DM_GetParamTypeByName/DM_GetParamSizeByName", __LINE__);
        return ERROR;
    }
    // Other parameter types have no record format here, so they are passed over without an error.
    if (type != PARAM_INTEGER && type != PARAM_BUFFER)
        return OK;
    int first = DM_GetParamInstanceBase(id, name);
    // The extra zero byte keeps a text that fills the whole size terminated.
    std::vector<uint8_t> data(size_t(size) + 1, 0);
    for (int index = first; index < first + instances; index++) {
        std::fill(data.begin(), data.end(), 0);
        // The key is the name alone, without the index, so every instance of a parameter gets the
        // same record.
        int n = PR_Read(db, name, size, data.data());
        if (n <= 0)
            continue;  // a missing key keeps the default
        if (type == PARAM_INTEGER) {
            // Integers are stored as four bytes, high byte first: 00 00 00 07 loads as 7. A record
            // of another length is ignored and the default stays.
            if (n == 4 && DM_IntSetByName(id, name, index, be_get32(data.data()), DO_MEM) != OK)
                log_unexpected("DM_IntSet(full_path, data, DO_MEM)", __LINE__);
        } else if (DM_BufferSetByName(id, name, index, size, data.data(), DO_MEM) != OK) {
            // The buffer is set with its full size and not with the n bytes read; the part behind
            // a shorter record is zero from the fill above.
            log_unexpected("DM_BufferSet(full_path, param_size, data, DO_MEM)", __LINE__);
        }
    }
    return OK;
}

int raise_file_alarm(ENTITY_ID id, const char *alarm, const char *path)
{
    if (DM_AlarmSetByName(id, alarm, 1, ALARM_RAISE, path) != OK)
        log_unexpected("DM_AlarmSetByName(id, alarm, 1, ALARM_RAISE, path)", __LINE__);
    // ERROR even when the alarm was raised, so that INVENTORY_read_file can return this result
    // directly and Init stops.
    return ERROR;
}

int INVENTORY_read_file(ENTITY_ID id, PR_STORE **handle, const char *path, uint32_t flag, const char *mode)
{
    if (PR_FileExist(path) != OK)
        return raise_file_alarm(id, FILE_NOT_FOUND_ALARM, path);
    *handle = PR_Open(path, mode);
    if (*handle == nullptr)
        return raise_file_alarm(id, CORRUPTED_FILE_ALARM, path);
    // Calls INVENTORY_get_parameters for the parameters whose creation flags carry this file's
    // bit. A failure here is only logged: the file still counts as read, and parameters not loaded
    // keep their defaults.
    if (DM_DoAll(id, flag, flag, *handle, INVENTORY_get_parameters) != OK)
        log_unexpected("DM_DoAll(id, flag, flag, handle, INVENTORY_get_parameters)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Write-back of the production items

int INVENTORY_set_parameters(ENTITY_ID, int, int size, const void *data)
{
    char name[CURRENT_PARAM_LEN + 1] = {};
    // One hook serves many parameters and is not told which one changed, so the name, which is the
    // record key, has to be asked from the engine.
    if (DM_GetCurrentParam(name, CURRENT_PARAM_LEN) != OK) {
        DM_CHECK_LINE("DM_GetCurrentParam(param_name, MAX_PARAM_NAME) != OK");
        return ERROR;
    }
    // Null before the production file is opened and again after close_files; a change then stays
    // in memory and still counts as done.
    PR_STORE *db = inventory_state.production_db;
    if (db == nullptr)
        return OK;
    // The sync follows each write, so a change does not wait for the orderly close at exit to
    // reach the file. If either step fails it is logged and the caller still gets OK.
    int err = PR_Write(db, name, data, size);
    if (err == OK)
        err = PR_Sync(db);
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return OK;
}

// While the instance initialises, values come from the files themselves (or from the
// calibration check, which keeps its corrections in memory): nothing is written back.
bool writing_back(ENTITY_ID id)
{
    uint32_t state = 0;
    // State 1 is the initialising state. When the state cannot be read the entity counts as
    // running, so a change is written rather than dropped.
    return DM_IntGetByName(id, "entity-state", 0, &state, DO_MEM) != OK || state != 1;
}

int INVENTORY_int_set_hook(ENTITY_ID id, int index, uint32_t value)
{
    if (!writing_back(id))
        return OK;
    uint8_t record[4];
    // The same four-byte, high-byte-first form that the loader expects; changing one side alone
    // would make stored integers unreadable.
    be_put32(record, value);
    return INVENTORY_set_parameters(id, index, sizeof record, record);
}

int INVENTORY_buffer_set_hook(ENTITY_ID id, int index, int len, const void *data)
{
    if (!writing_back(id))
        return OK;
    return INVENTORY_set_parameters(id, index, len, data);
}

// ---------------------------------------------------------------------------------------
// Init

int get_own(ENTITY_ID id, const char *name, uint32_t *value, int line)
{
    // The line comes from the caller, so the log points to the failed read and not to this helper.
    // On ERROR callers put in their own fallback value or stop.
    if (DM_IntGetByName(id, name, 0, value, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName", line);
        return ERROR;
    }
    return OK;
}

void set_own(ENTITY_ID id, const char *name, uint32_t value, int line)
{
    if (DM_IntSetByName(id, name, 0, value, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName", line);
}

void close_files()
{
    PR_Close(inventory_state.hw_db);
    PR_Close(inventory_state.production_db);
    // Clearing the pointers turns a write-back that comes after the close into a no-op, since
    // INVENTORY_set_parameters tests for null.
    inventory_state.hw_db = inventory_state.production_db = nullptr;
}

int INVENTORY_init(ENTITY_ID id)
{
    InventoryState &s = inventory_state;
    s.id = id;
    // The files stay open for the life of the process; an orderly exit closes them.
    static bool at_exit = false;
    // atexit runs a function once for each registration, so the flag keeps a repeated Init from
    // closing the stores twice.
    if (!at_exit) {
        atexit(close_files);
        at_exit = true;
    }
    // The name table goes one past the values a board reports.
    const uint32_t tdm_type_min = 0, tdm_type_max = 5;
    if (DM_SetParamMinMaxByName(id, "type-of-tdm-interfaces", &tdm_type_min, &tdm_type_max) != OK)
        log_unexpected("DM_SetParamMinMaxByName(type-of-tdm-interfaces)", __LINE__);
    // The hardware file comes first, and if it fails the production file is not opened. The
    // production store is opened for writing because the set hooks use the same handle later.
    int err = INVENTORY_read_file(id, &s.hw_db, INVENTORY_HW_FILE, FILE_READ_ONLY, "r");
    if (err == OK)
        err = INVENTORY_read_file(id, &s.production_db, INVENTORY_PRODUCTION_FILE, FILE_READ_WRITE, "w");
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    // These copies serve the bitmask step below and the board-type predicates, so they can be
    // taken only after the files are loaded. A failed read leaves the field as it was.
    uint32_t value = 0;
    if (get_own(id, "board-type", &value, __LINE__) == OK)
        s.board_type = value;
    if (get_own(id, "board-sub-type", &value, __LINE__) == OK)
        s.board_sub_type = value;

    uint32_t board_type = BOARD_TYPE_MAIN;
    if (DM_IntGet("platform/inventory/board-type", &board_type, DO_DEF) != OK) {
        board_type = BOARD_TYPE_MAIN;
        log_err("Inventory Entity Init: Failed to get value from the Inventory\n");
    }
    // A different type is only logged; the value from the inventory is still the one handed to the
    // hardware layer. Only an unreadable type is replaced by 7.
    if (board_type != BOARD_TYPE_MAIN)
        log_err("BoardTypeHw(%d) != BoardTypeInv(%d)", int(BOARD_TYPE_MAIN), int(board_type));
    HW_API_COMMON_set_board_type(int(board_type));

    // The board's own E1/T1 ports count among the unit's physical ports.
    uint32_t tdm = 0, ports = 0;
    if (get_own(id, "num-of-tdm-interfaces", &tdm, __LINE__) != OK)
        tdm = 0;
    if (DM_IntGet("/platform/max-physical-ports", &ports, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(/platform/max-physical-ports)", __LINE__);
        ports = 0;
    }
    // The board's ports are added to what the platform already holds: 16 here and 2 there give 18.
    // INVENTORY_TOTAL_NUM_OF_INTERFACES_get relies on this sum and so does not count
    // "num-of-tdm-interfaces" itself.
    if (DM_IntSet("/platform/max-physical-ports", tdm + ports, DO_DEF) != OK)
        log_unexpected("DM_IntSet(/platform/max-physical-ports)", __LINE__);

    // Must follow the loading of the production file, whose values it checks. It runs while the
    // entity is still initialising, so its repairs do not go through to the file.
    INVENTORY_configuration_verify(id);
    // Uses the board type and sub-type stored above; a sub-type outside the type's range makes the
    // whole Init fail.
    if (INVENTORY_set_board_sub_type_bitmask() != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Working hours

int INVENTORY_compute(ENTITY_ID id)
{
    // Take gives the time to add since the last call. With nothing to add the function stops here,
    // which spares the production file a write and sync on each run.
    uint32_t passed = inventory_state.working.Take();
    if (passed == 0)
        return OK;
    uint32_t hours = 0;
    if (get_own(id, "num-of-working-hours", &hours, __LINE__) != OK)
        return ERROR;
    // Set in the normal way and not with DO_MEM, so that the set hook stores the new count: 1200
    // hours and 1 passed are written as 1201.
    if (DM_IntSetByName(id, "num-of-working-hours", 0, hours + passed, DO_DEF) != OK) {
        log_unexpected("DM_IntSetByName(num-of-working-hours)", __LINE__);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// "debug-check-param-value"

int INVENTORY_compare_parameters(ENTITY_ID id, const char *name, int instances, void *arg)
{
    PR_STORE *db = static_cast<PR_STORE *>(arg);
    int type = -1, size = 0;
    // Parameters that cannot be described or have no record format are left out of the report
    // instead of ending it.
    if (DM_GetParamTypeByName(id, name, &type) != OK || DM_GetParamSizeByName(id, name, &size) != OK || size <= 0 ||
        (type != PARAM_INTEGER && type != PARAM_BUFFER))
        return OK;
    int first = DM_GetParamInstanceBase(id, name);
    std::vector<char> file(size_t(size) + 1, 0), ram(size_t(size) + 1, 0);
    for (int index = first; index < first + instances; index++) {
        CMD_printf("------------------------------\n");
        std::fill(file.begin(), file.end(), 0);
        std::fill(ram.begin(), ram.end(), 0);
        // A store that was never opened is treated like one without the key, so the command also
        // works after a failed load.
        int n = db != nullptr ? PR_Read(db, name, size, file.data()) : 0;
        if (n <= 0) {
            CMD_printf("%-50s DOESN'T EXIST IN FILE!\n", name);
            continue;
        }
        if (type == PARAM_INTEGER) {
            uint32_t mem = 0;
            DM_IntGetByName(id, name, index, &mem, DO_MEM);
            // Decoded as in the loader, but a record that is not four bytes long counts as 0 here,
            // so it shows as a mismatch unless the value in memory is 0 too.
            uint32_t stored = n == 4 ? be_get32(reinterpret_cast<uint8_t *>(file.data())) : 0;
            CMD_printf("%-50s %s\nDB=%d RAM=%d\n", name, stored == mem ? "OK" : "MISMATCH", int(stored), int(mem));
        } else {
            DM_BufferGetByName(id, name, index, size, ram.data(), DO_MEM);
            // Both buffers have a spare zero byte, so comparing and printing them as text stops
            // inside them. Bytes behind the first zero are not compared.
            CMD_printf("%-50s %s\nDB=%s RAM=%s\n", name, strcmp(file.data(), ram.data()) == 0 ? "OK" : "MISMATCH",
                       file.data(), ram.data());
        }
    }
    return OK;
}

int INVENTORY_check_param_value(uint32_t id, int argc, char **argv)
{
    // Only the last argument is looked at; other arguments are ignored and the comparison runs.
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // The hardware items are reported first, then the production items, each against the store
    // that loaded them. If the first walk fails the second is not started.
    if (DM_DoAll(id, FILE_READ_ONLY, FILE_READ_ONLY, inventory_state.hw_db, INVENTORY_compare_parameters) != OK ||
        DM_DoAll(id, FILE_READ_WRITE, FILE_READ_WRITE, inventory_state.production_db, INVENTORY_compare_parameters) !=
            OK) {
        log_unexpected("DM_DoAll(id, flag, flag, handle, INVENTORY_compare_parameters)", __LINE__);
        return ERROR;
    }
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public

int INVENTORY_create_entity()
{
    return MK_CreateType({INVENTORY, "Inventory", INVENTORY_init, nullptr, INVENTORY_compute, nullptr},
                         {{inventory_params, alarms, commands}});
}

// The fixed instance number 0 matches the path "platform/inventory" by which this code reads its
// own values.
int INVENTORY_create_instance(ENTITY_ID parent) { return DM_CreateInstance(INVENTORY, parent, 0); }

// Checks each delay first and then its table index against the window for that delay. A bad or
// unreadable value is replaced by the pair's repair value, with one event for each replacement, so
// up to four in a run. The result is OK whether or not something was repaired.
int INVENTORY_configuration_verify(ENTITY_ID id)
{
    struct Pair {
        const char *delay;
        const char *index;
        uint32_t delay_repair;
        uint32_t index_repair;
    };
    static const Pair pairs[] = {
        {"tx-iq-delay", "tx-iq-delay-index-in-fdf-table", IQ_DELAY_ZERO, FDF_TABLE_INDEX_0},
        {"rx-master-iq-delay", "rx-master-iq-delay-index-in-fdf-table", IQ_DELAY_ONE, FDF_TABLE_INDEX_126},
    };
    for (const Pair &p : pairs) {
        uint32_t delay = 0;
        // Unsigned, so the single comparison also catches values that were meant to be negative.
        if (get_own(id, p.delay, &delay, __LINE__) != OK || delay > 1) {
            delay = p.delay_repair;
            set_own(id, p.delay, delay, __LINE__);
            if (DM_EventSetByName(id, DELAY_EVENT, 1) != OK)
                log_unexpected("DM_EventSetByName", __LINE__);
        }
        uint32_t index = 0;
        // Judged by the delay as it stands after the repair above. With "tx-iq-delay" 3 and index
        // 120, the delay becomes 0, 120 is then over 10, and the index becomes 0. With
        // "rx-master-iq-delay" 1 and index 60, only the index changes, to 126.
        bool in_window = get_own(id, p.index, &index, __LINE__) == OK &&
                         (delay == 0 ? index <= 10 : index >= 117 && index <= 127);
        if (!in_window) {
            set_own(id, p.index, p.index_repair, __LINE__);
            if (DM_EventSetByName(id, DELAY_EVENT, 1) != OK)
                log_unexpected("DM_EventSetByName", __LINE__);
        }
    }
    return OK;
}

// Turns the sub-type into a mask with one bit set, so that a set of sub-types can be tested in one
// operation. On a sub-type out of range it returns ERROR and leaves the parameter untouched.
int INVENTORY_set_board_sub_type_bitmask()
{
    const InventoryState &s = inventory_state;
    uint32_t mask = 0;
    if (s.board_type == BOARD_TYPE_MAIN) {
        // Keeps the mask within the parameter's limit of 65535: sub-type 0 gives 1 and sub-type 7
        // gives 128.
        if (s.board_sub_type > 7)
            return ERROR;
        mask = 1u << s.board_sub_type;
    } else if (s.board_type == BOARD_TYPE_OTHER) {
        if (s.board_sub_type != 1 && s.board_sub_type != 2)
            return ERROR;
        // Sub-types 1 and 2 are already single bits, so they serve as the mask directly. The bits
        // thus differ from the main board's, where sub-type 1 gives 2 and sub-type 2 gives 4; read
        // the mask together with the board type.
        mask = s.board_sub_type;
    }
    if (DM_IntSet("platform/inventory/board-sub-type-bitmask", mask, DO_DEF) != OK)
        log_unexpected("DM_IntSet(board-sub-type-bitmask)", __LINE__);
    return OK;
}

int INVENTORY_TOTAL_NUM_OF_INTERFACES_get(ENTITY_ID id, int, uint32_t *value)
{
    ENTITY_ID platform = 0;
    // Two of the five counts belong to the platform entity. If it cannot be found there is no
    // total, and the caller's value is not touched.
    if (DM_EntityFind("/platform", &platform) != OK) {
        log_unexpected("DM_EntityFind(/platform)", __LINE__);
        return ERROR;
    }
    struct Count {
        ENTITY_ID id;
        const char *name;
    };
    const Count counts[] = {{id, "num-of-fe-interfaces"},
                            {id, "num-of-10-100-1000-interfaces"},
                            {platform, "max-physical-ports"},
                            {platform, "max-physical-sdh-ports"},
                            {id, "num-of-radio-interfaces"}};
    uint32_t total = 0;
    for (const Count &c : counts) {
        uint32_t n = 0;
        if (DM_IntGetByName(c.id, c.name, 0, &n, DO_DEF) != OK) {
            log_unexpected("DM_IntGetByName", __LINE__);
            // A count that cannot be read adds 0, so the total may be too low but is still given.
            // For example 2, 2, 16, 1 and 1 make 22, and 6 if the physical ports cannot be read.
            n = 0;
        }
        total += n;
    }
    DM_LogMsg(id, DEBUG_TOTAL_INTERFACES, "INVENTORY_TOTAL_NUM_OF_INTERFACES_get: Total = %d\n", int(total));
    *value = total;
    return OK;
}
