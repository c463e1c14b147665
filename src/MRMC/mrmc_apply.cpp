// Putting a selection into force: the set hook of "mrmc-script" loads the
// script's modem data into the modem chip and its look-up tables into the radio
// FPGA, then starts fixed or adaptive operation; the modem's test command
// reloads or re-applies the running script through the two entry points here.
#define DM_LOG_FILE "MRMC/mrmc_apply"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"

#include "Inventory/Inventory.h"
#include "Modem/Modem.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_framer.h"
#include "modem_chip/modem_chip.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint32_t DATA_OFFSET = 4 + MRMC_HEADER_SIZE;  // the size word and the header
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr int16_t ACM_THRESHOLD = -990;
// A table's position in LUT_NAMES and its index in the file are separate numbers: there are 8
// positions, while the file may use indexes 0 to 8.
constexpr int LUT_TABLES = 8, LUT_INDEXES = 9;
constexpr uint32_t ACM_ALARM_MASK = 0x400000;
constexpr uint16_t PRE_NOTIFICATION_REG = 0xD102;

// Table sizes in 16-bit words, by the index given in the file. An entry is 0 until
// load_lut_to_fpga accepts a heading for that index, and it is atomic because MRMC_lut_size reads
// it without a lock.
std::atomic<uint32_t> LutSizes[LUT_INDEXES];

const char BOARD_TYPE_PATH[] = "platform/inventory/board-type";

// A failed read gives 0, which the callers treat like any type other than 1, so the modem chip is
// still programmed.
uint32_t board_type()
{
    uint32_t t = 0;
    if (DM_IntGet(BOARD_TYPE_PATH, &t, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH, BOARD_TYPE), &board_type, DO_DEF)!=OK");
        return 0;
    }
    return t;
}

void raise(ENTITY_ID id, const char *alarm, const char *text)
{
    DM_AlarmSetByName(id, alarm, 0, ALARM_RAISE, text);
}

std::string script_path(const char *name) { return unit_path((std::string(MRMC_SCRIPTS_DIR) + "/" + name).c_str()); }

// Runs op up to twice, 100 ms apart, with the retry line after each failure.
template <typename Op>
bool twice(const char *fail_line, Op op, bool debug_too, ENTITY_ID id)
{
    // Success is a return of 0. The fail line must hold one integer format for the attempt number.
    // The delay falls between the two tries only, so a final failure returns at once.
    for (int attempt = 1; attempt <= 2; attempt++) {
        if (op() == 0)
            return true;
        log_err(fail_line, attempt);
        if (debug_too)
            DM_LogMsg(id, MRMC_DBG_INIT, fail_line, attempt);
        if (attempt == 1)
            DM_Delay(100);
    }
    return false;
}

// Logs a missing structure itself, so callers only have to test for null and return.
mrmc_user_data *user_data(ENTITY_ID id)
{
    auto *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    if (ud == nullptr)
        DM_CHECK_LINE("mrmc_user_data == NULL");
    return ud;
}

// The tables of a LUT file section. "Fram" and "GPI_" begin two names each: the
// order of the file decides.
const char *const LUT_NAMES[LUT_TABLES] = {"NCO_Const_LUT",      "Frame_Bytes_LUT",   "If_Number_LUT", "Frame_Size_LUT",
                                           "ACM_Parameters_LUT", "TX_FIFO_Depth_LUT", "GPI_Rx_FIFO",   "GPI_Tx_FIFO"};

// Puts the high byte first whatever the byte order of the processor: 0x1234 becomes 0x12, 0x34.
void to_be_bytes(const std::vector<uint16_t> &words, std::vector<uint8_t> *bytes)
{
    bytes->assign(words.size() * 2, 0);
    for (size_t i = 0; i < words.size(); i++) {
        (*bytes)[2 * i] = uint8_t(words[i] >> 8);
        (*bytes)[2 * i + 1] = uint8_t(words[i]);
    }
}

// What one table does once read: latency values, VC counts, the FPGA.
int take_table(ENTITY_ID id, mrmc_user_data *ud, int t, int index, const std::vector<uint16_t> &words, int write)
{
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: table_name = %s\n", LUT_NAMES[t]);
    // The two FIFO tables stay in memory as latency values: they return before the FPGA write,
    // whatever the write argument says. Clearing the flag goes with each new set of values.
    if (t == 6 || t == 7) {
        uint16_t *vals = t == 6 ? ud->rx_latency_vals : ud->tx_latency_vals;
        // At most 8 words are taken, and fewer if the table is shorter. The rest of the array,
        // which the log line prints up to 16 entries, keeps what it held before.
        size_t n = words.size() < 8 ? words.size() : 8;
        std::memcpy(vals, words.data(), n * sizeof(uint16_t));
        (t == 6 ? ud->rx_latency_flag : ud->tx_latency_flag) = 0;
        DM_LogMsg(id, MRMC_DBG_LUT,
                  t == 6 ? "%s: Latency Improve: rx_latency_vals = %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\n"
                         : "%s: Latency Improve: tx_latency_vals = %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\n",
                  "mrmc", vals[0], vals[1], vals[2], vals[3], vals[4], vals[5], vals[6], vals[7], vals[8], vals[9],
                  vals[10], vals[11], vals[12], vals[13], vals[14], vals[15]);
        return OK;
    }
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: write %s to FPGA\n", LUT_NAMES[t]);
    std::vector<uint8_t> bytes;
    // The VC counts are cut or padded with zeros to 16 words, so the store gets 32 bytes whatever
    // the table's length. This happens even when nothing is written to the FPGA.
    if (t == 2) {
        std::vector<uint16_t> counts(words.begin(), words.begin() + long(words.size() < 16 ? words.size() : 16));
        counts.resize(16, 0);
        to_be_bytes(counts, &bytes);
        MRMC_store_num_of_vc(bytes.data(), bytes.size());
    }
    // With any value other than 1 the file is parsed, and the sizes, latency values and VC counts
    // are updated, but the FPGA is left alone.
    if (write == 1) {
        to_be_bytes(words, &bytes);
        if (HW_API_COMMON_load_lut(FPGA_UNIT_ID(index), bytes.data(), uint16_t(bytes.size())) != 0) {
            DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: fail to load lut to fpga\n");
            return ERROR;
        }
    }
    return OK;
}

}  // namespace

// An index outside 0 to 8 gives 0, the same answer as for a table that has not been loaded.
uint32_t MRMC_lut_size(int index) { return index >= 0 && index < LUT_INDEXES ? LutSizes[index].load() : 0; }

// Reads the part of the script file after its header into memory and hands it to the modem chip in
// one call. The whole file is read before the chip is touched, so a file that can't be read in
// full leaves the chip as it was. It doesn't start the modem; MRMC_SCRIPT_set does that later.
int load_script_to_modem(ENTITY_ID id, const char *name)
{
    std::string path = script_path(name);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: OPEN %s SCRIPT FILE TO BE LOADED TO PVGxxx\n", path.c_str());
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Fail to open %s file", path.c_str());
        raise(id, "modem-script-file-not-found-alarm", name);
        return ERROR;
    }
    struct stat st = {};
    if (fstat(fileno(f.get()), &st) != 0) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Fail to read modem script file status information\n");
        raise(id, "modem-script-file-corrupt-alarm", name);
        return ERROR;
    }
    // This test must come before the subtraction below: the size is unsigned, so a file shorter
    // than the offset would wrap to a huge length. A file of exactly the offset has a header but
    // no data and is refused as well.
    if (st.st_size <= off_t(DATA_OFFSET)) {
        DM_LogMsg(id, MRMC_DBG_INIT,
                  st.st_size == off_t(DATA_OFFSET) ? "MRMC: modem script data size is ZERO\n"
                                                   : "MRMC: fail to allocate buffer to modem script data\n");
        raise(id, "modem-script-file-corrupt-alarm", name);
        return ERROR;
    }
    size_t size = size_t(st.st_size) - DATA_OFFSET;
    std::vector<uint8_t> data(size, 0);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: READ %s SCRIPT FILE CONTENT\n", path.c_str());
    if (std::fseek(f.get(), long(DATA_OFFSET), SEEK_SET) != 0 || std::fread(data.data(), 1, size, f.get()) != size) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: ERROR in reading modem script data\n");
        raise(id, "modem-script-file-corrupt-alarm", name);
        return ERROR;
    }
    // Board type 1 reports success without programming the chip, but only after the file has been
    // found and read in full, so file alarms still work there.
    if (board_type() == 1)
        return OK;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: LOADING %s SCRIPT FILE CONTENT TO PVGxxx\n", path.c_str());
    // The second try below follows at once, without a delay. MRMC_SCRIPT_set calls this function
    // up to twice, so one set can attempt the load four times.
    if (PVG_LoadConfigFile(0, data.data(), uint32_t(size)) == 0)
        return OK;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: PVG_LoadConfigFile 1st try failed\n");
    log_err("MRMC: PVG_LoadConfigFile 1st try failed\n");
    if (PVG_LoadConfigFile(0, data.data(), uint32_t(size)) == 0)
        return OK;
    DM_CHECK_LINE("PVG_LoadConfigFile(0, buffer, modem_script_data_size)");
    raise(id, "modem-script-file-corrupt-alarm", name);
    return ERROR;
}

// Reads the text file once from front to back: it finds the section for the unit's line type, then
// each table's heading, then its words, and passes a table to take_table only when its word count
// matches. Tables are handed over one by one, so an error in a later table leaves the earlier ones
// already in force.
int load_lut_to_fpga(ENTITY_ID id, const char *name, int write)
{
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr)
        return ERROR;
    std::string path = script_path(name);
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: OPEN %s LUT FILE TO BE LOADED TO FPGA\n", path.c_str());
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f) {
        DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: Fail to open %s file\n", path.c_str());
        raise(id, "fpga-file-not-found-alarm", name);
        return ERROR;
    }
    // Logs, raises the alarm and returns ERROR, so a parsing step can leave the function with a
    // single return statement.
    auto corrupt = [&](const char *line) {
        DM_LogMsg(id, MRMC_DBG_LUT, "%s", line);
        raise(id, "fpga-file-currupt-alarm", name);
        return ERROR;
    };
    uint32_t tdm = 0;
    if (DM_IntGet("platform/inventory/type-of-tdm-interfaces", &tdm, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,TYPE_OF_TDM_INTERFACES),&type_of_"
                                   "tdm_ifs,DO_DEF)",
                                   __LINE__);
    // Interface type 2 selects the T1 section; every other value selects E1.
    const char *label = tdm == 2 ? "T1_TABLES:" : "E1_TABLES:";
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: READ %s LUT FILE CONTENT\n", path.c_str());
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f.get()) != nullptr)
        found = std::strncmp(line, label, 4) == 0;
    if (!found)
        return corrupt("MRMC: can't find label in the FPGA File\n");
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: FOUND %s Label\n", label);

    // The search only moves forward, so the tables must stand in the order of LUT_NAMES. Looking
    // for one that is absent reads on to the end of the file, and then the tables after it are not
    // loaded either.
    for (int t = 0; t < LUT_TABLES; t++) {
        found = false;
        while (!found && std::fgets(line, sizeof line, f.get()) != nullptr)
            found = std::strncmp(line, LUT_NAMES[t], 4) == 0;
        if (!found)
            break;  // a file that ends early keeps the tables it had
        DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: FOUND %s Table\n", LUT_NAMES[t]);
        const char *comma = std::strchr(line, ',');
        int index = -1, size = 0;
        // The heading carries the index and the word count after its first comma:
        // "If_Number_LUT,2,16" gives index 2 and 16 words.
        if (comma == nullptr || std::sscanf(comma + 1, "%d,%d", &index, &size) < 2)
            return corrupt("MRMC: failed to read LUT file\n");
        if (size < 1 || index < 0 || index >= LUT_INDEXES)
            return corrupt("MRMC: invalid LUT file content\n");
        // The size is recorded as soon as the heading is accepted, before the words are read and
        // counted.
        LutSizes[index] = uint32_t(size);
        std::vector<uint16_t> words;
        words.reserve(size_t(size));
        // The end of the file also ends this loop; a table cut short that way is caught by the
        // size comparison after it.
        while (std::fgets(line, sizeof line, f.get()) != nullptr && std::strncmp(line, "END_OF_TABLE", 12) != 0) {
            unsigned short w[8] = {};
            // Each line holds up to eight words of at most four hex digits: "00010203" gives n = 2
            // with 0x0001 and 0x0203.
            int n = std::sscanf(line, "%4hx%4hx%4hx%4hx%4hx%4hx%4hx%4hx", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5],
                                &w[6], &w[7]);
            // An empty line gives EOF and makes the file corrupt, while a line that starts with
            // something other than a hex number gives 0 and is skipped.
            if (n == EOF)
                return corrupt("MRMC: invalid LUT syntax\n");
            if (n <= 0)
                continue;
            // Checked before the insert, so a table never grows beyond the size in its heading.
            if (words.size() + size_t(n) > size_t(size))
                return corrupt("MRMC: invalid LUT size\n");
            DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: fpga lut = %hx %hx %hx %hx %hx %hx %hx %hx\n", w[0], w[1], w[2], w[3],
                      w[4], w[5], w[6], w[7]);
            words.insert(words.end(), w, w + n);
        }
        if (words.size() != size_t(size))
            return corrupt("MRMC: invalid LUT size\n");
        if (take_table(id, ud, t, index, words, write) != OK) {
            raise(id, "fpga-file-currupt-alarm", name);
            return ERROR;
        }
    }
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: %s LUT FILE CONTENT WAS LOADED TO FPGA\n", path.c_str());
    return OK;
}

// Fills threshold rows for profiles from max up to the highest one allowed. With max 5 and an
// upper limit of 15, the degrade table gets rows 6 to 15, each pointing to profile 5, and the
// improve table gets rows 5 to 15 with next profile 0. A row the modem refuses is logged and the
// rest are still written.
void MRMC_set_acm_thresholds(ENTITY_ID id, uint32_t max)
{
    // 15 is used only when the parameter has no description; otherwise its upper bound sets the
    // last row.
    uint32_t upper = 15;
    const PARAM_BASE *base = sDM_GetParamBase(MRMC_ENTITY, "max-adaptive-acm-rx-profile");
    if (base != nullptr && base->desc != nullptr)
        upper = static_cast<const DM_INT_DESC *>(base->desc)->high;
    for (uint8_t table = 0; table <= 1; table++) {
        for (uint32_t p = max; p <= upper; p++) {
            if (table == 0 && p == max)
                continue;
            PVG_ACM_THRESHOLD_ROW row = {table, uint16_t(p), ACM_THRESHOLD, uint8_t(table == 0 ? 3 : 0),
                                         uint16_t(table == 0 ? max : 0)};
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: set ACM_THRESHOLD (profile=%d, which_tbl=%s, next_profile=%d)\n",
                      int(p), table == 0 ? "DEGRADE" : "IMPROVE", int(row.next_profile));
            if (PVG_ModemAcmThresholdSet(&row) != 0) {
                log_err("MRMC: Fail to set modem acm threshold\n");
                DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Fail to set modem acm threshold\n");
            }
        }
    }
}

namespace {

// Acquisition, whose failure stops the set, then the modem's own post-start work.
int acquire(ENTITY_ID id, const modem_script_hdr &h)
{
    // The XPIC settings go in before acquisition starts. Their failure is only logged, whereas a
    // failed start ends the set.
    if (MRMC_IsXpicScript(h.script_type) == 1 && PVG_set_XPD_threshold_and_SlaveBW_for_XPIC(0) != 0)
        log_err("Fail to set XPD Threshold & slave BW to PVGxxx\n");
    if (PVG_ModemAcquireStart(0) != 0) {
        DM_CHECK_LINE("PVG_ModemAcquireStart(0)");
        raise(id, "modem-script-file-corrupt-alarm", h.script_name);
        return ERROR;
    }
    return OK;
}

// Sets one profile in both the FPGA and the modem, then the fixed mode, and only then starts
// acquisition. Errors in the settings are logged and passed over; a failed acquisition returns
// before MODEM_post_init.
int start_fixed(ENTITY_ID id, const modem_script_hdr &h, uint32_t p)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write CURRENT_TX_PROFILE = %d to FPGA/PVGxxx ***\n", int(p));
    if (HW_API_FRAMER_write_reg10_block(int(p), MRMC_IsAsymmetricScript(h.script_type)) != 0)
        log_err("fail to set current profile to FPGA\n");
    if (PVG_ModemAcmSwitch(0, uint8_t(p), 1) != 0)
        log_err("Fail to set current profile to PVGxxx\n");
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write OP_MODE = ACM_FIXED_MODE to FPGA ***\n");
    if (HW_API_FRAMER_set_modem_engine_enable(1) != 0)
        log_err("fail to set op_mode to FPGA\n");
    if (acquire(id, h) != OK)
        return ERROR;
    MODEM_post_init();
    return OK;
}

// Writes the profile range, thresholds, mode and FPGA limits first, starts acquisition, and turns
// on the ACM engine last, so the engine doesn't run on half-written settings.
int start_adaptive(ENTITY_ID id, const modem_script_hdr &h, uint32_t value)
{
    uint32_t max = 0, min = 0;
    DM_IntGetByName(id, "max-adaptive-acm-rx-profile", 0, &max, DO_DEF);
    DM_IntGetByName(id, "min-adaptive-acm-rx-profile", 0, &min, DO_DEF);
    // The cap matters twice: max is a bit position in a 16-bit mask and also the index of the top
    // profile in the header.
    if (max > 15)
        max = 15;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write MAX_PROFILE = %d & MIN_PROFILE = %d to PVGxxx ***\n", int(max),
              int(min));
    uint16_t mask = 0;
    // Sets one bit for each allowed profile: min 2 and max 5 give 0x3C. If min is above max, the
    // mask stays 0.
    for (uint32_t p = min; p <= max; p++)
        mask = uint16_t(mask | (1u << p));
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write profile_mask = 0x%x to PVGxxx\n ***\n", unsigned(mask));
    if (PVG_ModemAcmProfileEnable(0, mask) != 0)
        log_err("Fail to mask profiles to PVGxxx\n");
    MRMC_set_acm_thresholds(id, max);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write OP_MODE = ACM_ADAPTIVE_MODE to FPGA ***\n");
    if (HW_API_FRAMER_set_modem_engine_enable(0) != 0)
        log_err("fail to set op_mode to FPGA\n");
    uint16_t reg = 0;
    if (PVG_RegisterRead(0, PRE_NOTIFICATION_REG, &reg) != 0)
        log_err("Fail to read pre-notification from PVGxxx\n");
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** read pre-notificaion = 0x%x from PVGxxx ***\n", unsigned(reg));
    // Takes the low four bits and adds one, so the FPGA gets 1 to 16: a register value of 0x0013
    // gives 4.
    uint32_t pre = (reg & 0xFu) + 1;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write pre-notificaion = 0x%x to FPGA ***\n", unsigned(pre));
    HW_API_FRAMER_set_pre_notification(uint8_t(pre & 0xFF));
    const MRMC_PROFILE &top = h.profiles[max];
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** update MAX_BITRATE Param to %d ***\n", int(top.bitrate));
    bool asym = MRMC_IsAsymmetricScript(h.script_type) == 1;
    // Exceeding the limit is reported but doesn't stop the start. For an asymmetric script the
    // receive rate counts too, so either direction can trigger the report.
    if (INVENTORY_IsBoardSubType1() == 1 &&
        (top.bitrate > MRMC_Q_FAMILY_MAX_KBPS || (asym && top.rx_bitrate > MRMC_Q_FAMILY_MAX_KBPS))) {
        MRMC_report_filter_reason(id, value, h.script_name, MRMC_REASON_Q_FAMILY);
        DM_LogMsg(id, MRMC_DBG_Q_FAMILY, "MRMC: *** updatemax_profile_ptr->bitrate > Q_FAMILY_MAX_BITRATE %d > %d ***\n",
                  int(top.bitrate), int(MRMC_Q_FAMILY_MAX_KBPS));
    }
    if (DM_IntSetByName(id, "max-chosen-bitrate", 0, top.bitrate, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntSetByName(id, MAX_CHOSEN_BR, 0, max_profile_ptr->bitrate, DO_DEF)", __LINE__);
    uint32_t eth = 0;
    DM_IntGetByName(id, "eth-shutdown-threshold-profile", 0, &eth, DO_DEF);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** write ETH_SHUTDOWN_THRESHOLD_PROFILE = %d to FPGA ***\n", int(eth));
    HW_API_FRAMER_set_eth_shutdown_threshold(uint8_t(eth & 0xFF));
    if (acquire(id, h) != OK)
        return ERROR;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** turn on the acm engine ***\n");
    // MRMC_SCRIPT_set turned this engine off before loading the tables; this call is what turns it
    // on again.
    if (PVG_ModemAcmEngineEnable(0, 1) != 0)
        log_err("Fail to turn on PVGxxx Engine\n");
    uint32_t status = 0;
    if (PVG_AlarmStatusGet(0, &status) != 0)
        log_err("Fail get Alarm status from PVGxxx\n");
    if (PVG_AlarmEnableSet(0, ACM_ALARM_MASK) != 0)
        log_err("Fail to call AlarmEnableSet to PVGxxx\n");
    MODEM_post_init();
    return OK;
}

}  // namespace

// Resolves the value to a selection and then to a script header, loads the modem data and the
// look-up tables, updates the derived parameters, and starts the modem. Alarms raised on the way
// stay up after an early return, since they are cleared only at the very end. Nothing already
// loaded or set is rolled back on failure.
int MRMC_SCRIPT_set(ENTITY_ID id, int, uint32_t value)
{
    if (user_data(id) == nullptr)
        return ERROR;
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: mrmc_db is NULL \n");
        return ERROR;
    }
    user_selection sel;
    if (!MRMC_find_selection(value, &sel)) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: can't find (logical) modem script \n");
        raise(id, "modem-script-file-not-found-alarm", nullptr);
        return ERROR;
    }
    const modem_script_hdr *hp = MRMC_find_header(sel.mrmc_val);
    if (hp == nullptr) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: can't find (physical) modem script\n");
        raise(id, "modem-script-file-not-found-alarm", nullptr);
        return ERROR;
    }
    const modem_script_hdr &h = *hp;
    if (!twice("MRMC: can't load modem script to PVGxxx (retry_num=%d)\n",
               [&] { return load_script_to_modem(id, h.script_name); }, true, id)) {
        raise(id, "modem-script-file-corrupt-alarm", h.script_name);
        log_err("MRMC: can't load modem script to PVGxxx \n");
        return ERROR;
    }
    // The engine is stopped and the FPGA put in fixed mode before the tables change. In the FPGA
    // call 1 means fixed and 0 means adaptive, so it reads the opposite way to the modem's engine
    // switch.
    if (PVG_ModemAcmEngineEnable(0, 0) != 0)
        log_err("Fail to turn off PVGxxx Engine\n");
    if (HW_API_FRAMER_set_modem_engine_enable(1) != 0)
        log_err("fail to set op_mode to FPGA\n");
    // Filled by the pairing lookup and needed again at the end, where the name goes with the
    // cleared FPGA alarms.
    char lut[MRMC_MAX_FILE_NAME + 1] = "";
    if (find_lut_file_pair(id, h.script_name, lut, sizeof lut) != OK)
        return MRMC_log_unexpected("find_lut_file_pair(id, modem_script_hdr->script_name, fpga_lut_file_name)",
                                   __LINE__);
    if (load_lut_to_fpga(id, lut, 1) != OK) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: can't load lut to FPGA\n");
        raise(id, "fpga-file-currupt-alarm", lut);
        return ERROR;
    }
    // Must pass before the start functions run, as they work with the header's profiles.
    if (h.num_of_profiles < 1 || h.num_of_profiles > MRMC_MAX_PROFILES) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: num of acm profiles is out of bound\n");
        log_err("MRMC: num of acm profiles is out of bound\n");
        raise(id, "modem-script-file-corrupt-alarm", h.script_name);
        return ERROR;
    }
    bool asym = MRMC_IsAsymmetricScript(h.script_type) == 1;
    if (DM_IntSetByName(id, "is-asymmetric-script", 0, asym ? 1 : 0, DO_DEF) != OK)
        return MRMC_log_unexpected(asym ? "DM_IntSetByName(id, IS_ASYMMETRIC_SCRIPT, 0, TRUE, DO_DEF)"
                                        : "DM_IntSetByName(id, IS_ASYMMETRIC_SCRIPT, 0, FALSE, DO_DEF)",
                                   __LINE__);
    if (DM_IntSetByName(id, "current-asymmetrical-script-mode", 0, asym ? ENABLE : DISABLE, DO_DEF) != OK)
        return MRMC_log_unexpected(asym ? "DM_IntSetByName(id, CURRENT_ASYMMETRICAL_SCRIPT_MODE, 0, ENABLE, DO_DEF)"
                                        : "DM_IntSetByName(id, CURRENT_ASYMMETRICAL_SCRIPT_MODE, 0, DISABLE, DO_DEF)",
                                   __LINE__);
    uint32_t occupied = h.occupied_bw;
    // An asymmetric script takes the sum of the two directions instead of the header's figure: 20
    // for transmit and 30 for receive give 50.
    if (asym) {
        uint32_t tx = 0, rx = 0;
        DM_IntGetByName(id, "tx-occupied-bw", 0, &tx, DO_DEF);
        DM_IntGetByName(id, "rx-occupied-bw", 0, &rx, DO_DEF);
        occupied = tx + rx;
    }
    DM_IntSetByName(id, "occupied-bandwidth", 0, occupied, DO_DEF);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: modem_script_hdr->extra_future_use = %ld\n", long(h.extra_future_use));
    // A unit without the transceiver's filter setting keeps its bandwidth.
    if (sDM_GetParamBase("rfic", "rfic-rx-lpf-bw") != nullptr)
        DM_IntSet("/radio/rfic/rfic-rx-lpf-bw", 0, DO_DEF);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: rfic_rx_lpf_bw = %d\n", 0);
    // The mask drops the top two bits of the grade: 0xC0000005 is stored as 5.
    if (DM_IntSetByName(id, "rfu-chosen-grade", 0, sel.grade & 0x3FFFFFFF, DO_DEF) != OK)
        log_err("Fail to set rfu chosen grade\n");
    DM_IntSetByName(id, "system-factor", 0, h.system_factor, DO_DEF);
    uint32_t mode = 0, tx_profile = 0;
    DM_IntGetByName(id, "operation-mode", 0, &mode, DO_MEM);
    DM_IntGetByName(id, "current-tx-profile", 0, &tx_profile, DO_MEM);
    // The new value is in memory before the modem starts, and this function doesn't put the
    // earlier one back if a later step fails.
    DM_IntSetByName(id, "mrmc-script", 0, value, DO_MEM);

    // Board type 1 skips configuration, reset and start, but still gets the version, script type
    // and alarm clearing below.
    if (board_type() != 1) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** PVGxxx Configuration Phase ***\n");
        if (!twice("MRMC: fail on PVG_ConfigFileRun (retry_num=%d)\n", [] { return PVG_ConfigFileRun(0); }, false, id)) {
            raise(id, "modem-script-file-corrupt-alarm", h.script_name);
            log_err("MRMC: fail on PVG_ConfigFileRun\n");
            return ERROR;
        }
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: CALL FPGA SW-RESET AFTER LOADING FPGA LUT FILE\n");
        // Keep the reset between the table load and the start functions, which write the profile
        // and mode to the FPGA after it. A failed reset is only logged.
        if (HW_API_COMMON_pulse_fpga_sw_reset() != 0)
            log_err("Fail to sw reset the FPGA\n");
        bool acm = MRMC_IsAcmScript(h.script_type) == 1;
        if (acm && mode == 1) {
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: INIT ACM FIXED MODE to PVG ***\n");
            if (PVG_InitAcmfixedMode(0) != 0)
                log_err("Fail to init ACM fixed mode to PVGxxx\n");
        }
        int r = OK;
        // A script without ACM starts fixed whatever the mode says, even 2. The profile is capped
        // at 15 before use.
        if (!acm || mode == 1)
            r = start_fixed(id, h, tx_profile > 15 ? 15 : tx_profile);
        else if (mode == 2)
            r = start_adaptive(id, h, value);
        else {
            // Reached by an ACM script whose mode is neither 1 nor 2, so mode 0 is an error here
            // although other parts accept it.
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** INVALID MRMC CONFIGURATION ***\n");
            log_err("MRMC: *** INVALID MRMC CONFIGURATION ***\n");
            return ERROR;
        }
        if (r != OK)
            return ERROR;
    }

    char version[30] = "";
    // A missing version is only logged. When there is one, the length includes the terminating
    // zero.
    if (find_rpmdb_file_version(MRMC_TBL_FILE, version, sizeof version) != 0)
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: didn't find script package version \n");
    else if (DM_BufferSetByName(id, "script-package-version", 0, int(std::strlen(version) + 1), version, DO_DEF) != OK)
        log_err("MRMC: fail to set script package version\n");
    if (MRMC_SetScriptType(id, h.script_type) != OK)
        return MRMC_log_unexpected("sMRMC_SetScriptType(id, modem_script_hdr->script_type)", __LINE__);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: CLEAR ALL ALARMS\n");
    // This point is reached only when every step that can stop the set has passed, so it also
    // removes alarms left by an earlier failed attempt.
    DM_AlarmSetByName(id, "modem-script-file-not-found-alarm", 0, ALARM_CLEAR, h.script_name);
    DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_CLEAR, h.script_name);
    DM_AlarmSetByName(id, "fpga-file-not-found-alarm", 0, ALARM_CLEAR, lut);
    DM_AlarmSetByName(id, "fpga-file-currupt-alarm", 0, ALARM_CLEAR, lut);
    return OK;
}

// Repeats the whole set once after 100 ms, on top of the retries inside it. If the second attempt
// succeeds, its final clearing removes the alarms the first one raised.
int MRMC_SCRIPT_set_with_retry(ENTITY_ID id, int index, uint32_t value)
{
    for (int attempt = 1; attempt <= 2; attempt++) {
        if (MRMC_SCRIPT_set(id, index, value) == OK)
            return OK;
        log_err("MRMC: fail on MRMC_SCRIPT_set (retry_num=%d)\n", attempt);
        if (attempt == 1)
            DM_Delay(100);
    }
    return ERROR;
}

// Returns null if either lookup fails and logs which one. The selection may already be filled in
// when only the header is missing, so callers must go by the returned pointer.
const modem_script_hdr *MRMC_checked_selection(uint32_t v, user_selection *sel)
{
    if (!MRMC_find_selection(v, sel)) {
        DM_CHECK_LINE("user_selection_hash_val == NULL");
        return nullptr;
    }
    const modem_script_hdr *h = MRMC_find_header(sel->mrmc_val);
    if (h == nullptr)
        DM_CHECK_LINE("modem_script_hdr == NULL");
    return h;
}

// Takes the script from which_mrmc_val in the user data, not from the "mrmc-script" parameter. It
// only loads the modem data again: no tables, no configuration run and no new acquisition.
int MRMC_ReloadScript()
{
    ENTITY_ID id = MRMC_instance();
    auto *ud = id != 0 ? static_cast<mrmc_user_data *>(DM_GetUserData(id)) : nullptr;
    if (ud == nullptr) {
        DM_CHECK_LINE("mrmc_user_data == NULL");
        return ERROR;
    }
    user_selection sel;
    const modem_script_hdr *h = MRMC_checked_selection(ud->which_mrmc_val, &sel);
    return h == nullptr ? ERROR : load_script_to_modem(id, h->script_name);
}

int MRMC_reapply_script()
{
    ENTITY_ID id = MRMC_instance();
    // Goes through the parameter's hook instead of calling MRMC_SCRIPT_set directly, so no value
    // has to be passed in. A missing instance is logged as the same failure.
    if (id == 0 || DM_SetParamSelf(id, "mrmc-script", 0, DO_HOOK) != OK)
        return MRMC_log_unexpected("DM_SetParamSelf(MRMC_EntityID, MRMC_SCRIPT, 0, DO_HOOK)", __LINE__);
    return OK;
}
