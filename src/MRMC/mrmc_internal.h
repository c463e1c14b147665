// What the files of the radio script module share: the script header as read
// from a script file, the offered selections, the two tables that hold them and
// the configuration records of mrmc.tbl and rfu.tbl, the instance's private
// record and the debug masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

typedef uint32_t ENTITY_ID;

#define MRMC_DIR "/usr/local/lib/mrmc"
#define MRMC_TBL_FILE "/usr/local/lib/mrmc/config/mrmc.tbl"
#define MRMC_RFU_TBL_FILE "/usr/local/lib/mrmc/config/rfu.tbl"
#define MRMC_SCRIPTS_DIR "/usr/local/lib/mrmc/scripts"

constexpr uint32_t MRMC_HEADER_SIZE = 676;
constexpr int MRMC_MAX_PROFILES = 16;
constexpr uint32_t MRMC_MAX_SCRIPT_NUMBER = 1000;
constexpr int MRMC_MAX_RFU_GRADES = 10;
constexpr int MRMC_MAX_MRMC_LINES = 7;
constexpr size_t MRMC_MAX_FILE_NAME = 84;
constexpr uint32_t MRMC_Q_FAMILY_MAX_KBPS = 100000;

// Debug masks of "entity-debug".
constexpr uint32_t MRMC_DBG_INIT = 0x40000000;
constexpr uint32_t MRMC_DBG_TABLES = 0x4000000;
constexpr uint32_t MRMC_DBG_FILTER = 0x2000000;
constexpr uint32_t MRMC_DBG_Q_FAMILY = 0x10000000;
constexpr uint32_t MRMC_DBG_REASON = 0x12000000;
constexpr uint32_t MRMC_DBG_LUT = 0x800000;
constexpr uint32_t MRMC_DBG_PM = 0x80000000;
// A debug line where the instance's mask was read once for a run of lines (DM_LogMsg
// would look it up for each line).
#define MRMC_DEBUG(mask, id, bit, ...)                                                                     \
    do {                                                                                                   \
        if (((mask) & (bit)) != 0)                                                                         \
            DM_LogMsg(id, bit, __VA_ARGS__);                                                               \
    } while (0)

struct MRMC_PROFILE {
    uint32_t bitrate;  // kbit/s (TX of an asymmetric script)
    uint16_t qam;
    uint16_t phase_noise;
    uint32_t rx_bitrate;  // kbit/s, asymmetric scripts
};

// A script file's header, taken field by field from its big-endian bytes.
struct modem_script_hdr {
    char script_name[101];
    char version[26];
    int32_t modem_type;
    int32_t modem_sub_type;
    uint8_t script_type;
    uint16_t occupied_bw;  // kHz (TX of an asymmetric script)
    uint8_t num_of_profiles;
    MRMC_PROFILE profiles[MRMC_MAX_PROFILES];
    char free_text[257];
    uint16_t system_factor;
    uint32_t extra_future_use;  // asymmetric: low 16 bits the RX bandwidth in kHz
};

// The 676 header bytes (after the size word) into *out; -1 when fewer bytes are
// given.
int MRMC_parse_header(const uint8_t *bytes, size_t len, modem_script_hdr *out);

// One offered selection: a value of "mrmc-script".
struct user_selection {
    uint16_t mrmc_val;  // script number
    char name[255];
    uint32_t grade;  // 1..3
    uint8_t profile;
    uint32_t bitrate;
    uint32_t rx_bitrate;
    uint8_t low_profile;
    uint8_t high_profile;
    uint16_t low_phase_noise;
    uint16_t high_phase_noise;
    uint32_t low_bitrate;
    uint32_t high_bitrate;
};

// The instance's private record.
struct mrmc_user_data {
    int16_t candidate_max_profile;
    int16_t candidate_min_profile;
    uint32_t which_mrmc_val;
    uint16_t rx_latency_vals[16];
    uint16_t tx_latency_vals[16];
    uint32_t rx_latency_flag;
    uint32_t tx_latency_flag;
    uint32_t permutation_depth;
};

// ---------------------------------------------------------------------------------------
// The tables (mrmc_files.cpp). Both are filled at start-up and by the test hook
// of "mrmc-script" from any client or notify thread, so every access goes
// through these calls, which hold the tables' reader-writer lock only for their
// own copy or insertion.

// Makes both tables empty and present; MRMC_tables_release drops them (and the
// records).
void MRMC_tables_create();
void MRMC_tables_release();
bool MRMC_tables_exist();
// The header of script n: a pointer that stays valid for the process's life
// (headers are never removed while the tables exist), or none.
const modem_script_hdr *MRMC_find_header(uint32_t n);
// A copy of the selection of value v (out may be null: whether there is one); false
// when there is none.
bool MRMC_find_selection(uint32_t v, user_selection *out);
// The header of selection v's script, with the selection copied to *sel; none
// after the check line naming the missing record.
const modem_script_hdr *MRMC_checked_selection(uint32_t v, user_selection *sel);
// The selection whose name is `name`; its value, or 0.
uint32_t MRMC_find_selection_by_name(const char *name);
// The mrmc.tbl record of this board: mux sub-type, minimum capacity, unused,
// default value.
void MRMC_mrmc_record(int32_t out[4]);
// rfu.tbl: the number of grades and their ranges (low, high) into out (10
// entries).
int MRMC_rfu_grades(int32_t out[][2]);

int MRMC_Read_All_Files(ENTITY_ID id);
int MRMC_Read_MRMC_File(ENTITY_ID id);
int MRMC_Read_RFU_File(ENTITY_ID id);
int MRMC_Read_MODEM_Scripts_Files(ENTITY_ID id);
// The names of the scripts directory in the order it gives them, read once for a
// whole library; a call without one reads the directory itself. Each name keeps the
// kind the directory gave (DT_UNKNOWN when it gave none), and the LUT names are indexed
// by name with their place in the listing.
struct MRMC_LISTING {
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    std::map<std::string, size_t, std::less<>> luts;
    // While a whole library is read: the directory's descriptor (files are opened
    // relative to it), the debug mask, and the range of "mrmc-script" as last read or set.
    int dir_fd = -1;
    uint32_t debug = ~0u;
    bool range_known = false;
    uint32_t low = 1, high = 1;
};
int MRMC_Read_MODEM_Script(ENTITY_ID id, const char *name, MRMC_LISTING *listing = nullptr);
int find_lut_file_pair(ENTITY_ID id, const char *script_name, char *lut_name, size_t size,
                       const MRMC_LISTING *listing = nullptr);
int fill_mrmc_db(ENTITY_ID id, uint32_t n, const modem_script_hdr &hdr);
struct MRMC_FILTER_INPUTS;
// With inputs, the hardware rate, the board kind and the debug mask come from them.
int fill_user_selection_db(ENTITY_ID id, uint32_t n, const modem_script_hdr &hdr,
                           const MRMC_FILTER_INPUTS *in = nullptr);
int MRMC_fill_profile_range(ENTITY_ID id, user_selection *rec, const modem_script_hdr &hdr,
                            const MRMC_FILTER_INPUTS *in = nullptr);
int MRMC_extract_mrmc_val(ENTITY_ID id, const char *name);
int MRMC_is_script_file(const char *name);

// ---------------------------------------------------------------------------------------
// The filter (mrmc_filter.cpp).

int MRMC_SCRIPT_test(ENTITY_ID id, int index, uint32_t value);
int check_script_validity(ENTITY_ID id, int index, uint32_t value);
int Do_filter(ENTITY_ID id, const modem_script_hdr &hdr, uint32_t value);
// What the filter reads of the unit (inventory, outdoor unit, the instance's own
// parameters, the saved selection, the debug mask), read once for a run of values;
// a read that failed is logged where the filter meets it, as a single test does.
struct MRMC_FILTER_INPUTS {
    uint32_t debug = 0;
    bool modem_type_ok = false, modem_sub_type_ok = false, min_bw_ok = false, max_bw_ok = false;
    bool mode_ok = false, hw_ok = false, grade_ok = false, persisted_ok = false;
    bool max_p_ok = false, min_p_ok = false, tx_p_ok = false;
    uint32_t modem_type = 0, modem_sub_type = 0, min_bw = 0, max_bw = 0, mode = 0, hw_mbps = 0;
    uint32_t connected_grade = 0, persisted = 0, max_p = 0, min_p = 0, tx_p = 0;
    bool in_init = false, q_family = false;
    uint32_t min_capacity = 0;
    // The script whose selections the last value filled: the other values of a script
    // would fill the same records again.
    uint32_t filled_script = 0;
};
void MRMC_read_filter_inputs(ENTITY_ID id, MRMC_FILTER_INPUTS *in);
// check_script_validity on inputs read before.
int MRMC_check_with_inputs(ENTITY_ID id, MRMC_FILTER_INPUTS &in, uint32_t value);
// Every value of "mrmc-script" through the test (the start-up's fill of the
// selection table), the unit read once and each script's selections filled once.
void MRMC_check_all_values(ENTITY_ID id, uint32_t low, uint32_t high);
int MRMC_is_persisted_script_in_init(ENTITY_ID id, uint32_t value);
int MRMC_report_filter_reason(ENTITY_ID id, uint32_t value, const char *script_name, int reason);
enum MRMC_FILTER_REASON {
    MRMC_REASON_MODEM_TYPE,
    MRMC_REASON_BANDWIDTH,
    MRMC_REASON_HW_CAPACITY,
    MRMC_REASON_SYSTEM_CAPACITY,
    MRMC_REASON_Q_FAMILY,
};
int sMRMC_xpic_filter(ENTITY_ID id, uint8_t type);

// ---------------------------------------------------------------------------------------
// Putting a selection into force (mrmc_apply.cpp). Each returns 0, or -1 with
// the module's alarm raised or a log line; the script may be left partly
// applied.

// The set hook of "mrmc-script": MRMC_SCRIPT_set, once more 100 ms after a
// failure.
int MRMC_SCRIPT_set_with_retry(ENTITY_ID id, int index, uint32_t value);
int MRMC_SCRIPT_set(ENTITY_ID id, int index, uint32_t value);
// The script's modem data (from offset 680) into the modem chip.
int load_script_to_modem(ENTITY_ID id, const char *name);
// The eight tables of the board's section; write 0 takes only the latency
// values, the VC counts and the table sizes.
int load_lut_to_fpga(ENTITY_ID id, const char *name, int write);
void MRMC_set_acm_thresholds(ENTITY_ID id, uint32_t max);
// The word count last read from a LUT file for FPGA LUT index 0..8.
uint32_t MRMC_lut_size(int index);

// ---------------------------------------------------------------------------------------
// The commands and the permutation catalogue (mrmc_cmds.cpp).

struct MK_PARAM;
struct MK_COMMAND;
// The two list rows (short, detailed) and the seven command rows of the type.
extern const MK_PARAM MRMC_permutation_rows[2];
extern const MK_COMMAND MRMC_commands[7];
// The thread of the instance's notifications: the users of the candidate context (the
// script-change command, its completer and the catalogue rebuilds) run there one at a time
// (DM_RunOnEngine), so no module mutex is held across their engine calls.
struct DM_ENGINE;
DM_ENGINE *MRMC_engine();
// Empties the list of that depth (5 the short one, 8 the detailed one) and fills
// it again from the script-change command's completer; the enumeration's result.
int MRMC_rebuild_permutations(ENTITY_ID id, int depth);
// "mrmc-script-index": the detailed list's position of the configuration in
// force; setting a position runs the script change of that entry.
int MRMC_current_script_index_get(ENTITY_ID id, int index, uint32_t *value);
int snmp_change_script_by_idx_cmd(ENTITY_ID id, int index, uint32_t value);

// ---------------------------------------------------------------------------------------
// The entity (mrmc.cpp, mrmc_params.cpp).

extern const char *const MRMC_ENTITY;
ENTITY_ID MRMC_instance();
int MRMC_log_unexpected(const char *call, int line);
int MRMC_create_type();
int MRMC_init(ENTITY_ID id);
int MRMC_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
                       void *data);
// ACM PM (mrmc_pm.cpp): the two PM rows, the registration of the record initialisers with
// the first records of both intervals (Init), and the per-second update of the current
// 15-minute record (Compute).
struct MK_PARAM;
std::span<const MK_PARAM> MRMC_pm_params();
int MRMC_PM_start(ENTITY_ID id);
int MRMC_Compute_PM(ENTITY_ID id);
int MRMC_Compute(ENTITY_ID id);
// The selection of "mrmc-script" and its script's header; false, with the
// module's debug line, when the value cannot be read or either is missing.
bool MRMC_current_selection(ENTITY_ID id, user_selection *sel, const modem_script_hdr **hdr);
// The grade names: 0 "rfu-grade-unknown", 1..3.
const char *MRMC_grade_name(uint32_t grade);
