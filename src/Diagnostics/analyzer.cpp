// "/diagnostics/analyzer": the unit's built-in traffic test. The FPGA's Ethernet and E1/T1
// test generators and analyzers are switched by two parameters; a third selects a test mode
// and a job then prepares the unit (protection, management ports and wayside off) and
// switches both. Whether a generator runs is judged by the radio link's loss-of-frame bits;
// the analyzers' results are read from the FPGA through get hooks (the hardware clears its
// latched indications and counters when they are read).
//
// Nothing here keeps state between calls: the generators' state is the FPGA's, the mode is
// "analyzer_activate" and the last start's outcome the two status parameters.
#include "Diagnostics/Diagnostics.h"

#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "Trails/Trails.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "engine/entity.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_e1t1.h"
#include "hw/hw_api_ethernet.h"
#include "start/global.h"
#include "util/log.h"

#include <memory>
#include <string>

namespace {

// The names below are the keys by which the hooks look parameters up at run time, and the
// parameter table registers the same constants. A name changed in one place but not the other
// would compile and then fail at the lookup.
const char *const ANALYZER = "analyzer";
const char *const ANALYZER_PATH = "/diagnostics/analyzer";
const char *const ETHERNET_BIT_ADMIN = "ethernet-bit-admin";
const char *const ETHERNET_BIT_ADMIN_STATUS = "ethernet-bit-admin-status";
const char *const ETHERNET_BIST_PASS = "ethernet-bist-pass";
const char *const ETHERNET_BIST_ERR_CNT = "ethernet-bist-err-cnt";
const char *const ETHERNET_BIST_RES = "ethernet-bist-res";
const char *const E1T1_BIT_ADMIN = "e1t1-bit-admin";
const char *const E1T1_BIT_ADMIN_STATUS = "e1t1-bit-admin-status";
const char *const E1T1_CHANNEL = "e1t1-channel";
const char *const E1T1_BIST_SYNC_IND = "e1t1-bist-sync-ind";
const char *const E1T1_BIST_SYNC_COUNTER = "e1t1-bist-sync-counter";
const char *const E1T1_BIST_ERR_CNT = "e1t1-bist-err-cnt";
const char *const E1T1_BIST_RES = "e1t1-bist-res";
const char *const ANALYZER_ACTIVATE = "analyzer_activate";

const char *const OOB_STATION = "/interfaces/ethernet/bridge/oob-station";
const char *const PORT_GROUP = "/interfaces/pdh/port-group";

// These two values index pass_names, and zero means success, so a loss-of-frame byte of 0 maps to
// PASS. Swapping them would invert both the texts and the results.
constexpr uint32_t PASS = 0;
constexpr uint32_t FAILED = 1;
// The BIT_ values index bit_admin_names. Master and slave are also written unchanged to the
// bridge's "oob-station" parameter, so 1 and 2 have a meaning outside this module too.
constexpr uint32_t BIT_DISABLE = 0;
constexpr uint32_t BIT_MASTER = 1;
constexpr uint32_t BIT_SLAVE = 2;
constexpr uint32_t BIT_PW = 3;
// An index into modes and activate_names, on a different scale from the BIT_ values: BIT_PW is 3
// as well but belongs to "e1t1-bit-admin".
constexpr uint32_t E1T1_ONLY = 3;

// The waits add up within one activation: "both" spends 3 x 1000 ms on preparation, 2000 + 5000 ms
// on the Ethernet start and 5000 ms on the E1/T1 start, about 15 seconds in total.
constexpr int PREPARE_WAIT_MS = 1000;
constexpr int ETH_UNMUTE_WAIT_MS = 2000;
constexpr int GENERATOR_WAIT_MS = 5000;
constexpr int MONITOR_WAIT_MS = 1000;
// The widest channel range the type is registered with; ANALYZER_create_instance narrows it to the
// board's ports.
constexpr uint32_t CHANNEL_MAX = 31;

// Sets that take effect but stay out of the stored configuration.
constexpr uint32_t DO_RUN_ONLY = DO_HOOK | DO_MEM | DO_NOTIFY;

// Callers return this result as their own failure code, so it has to differ from OK.
int log_unexpected(const char *call, int line) { return MK_LogUnexpected("analyzer", call, line); }

// The set hooks of the two generators and of the mode ask this first and answer OK without
// touching the hardware while the entity is not ready, so values set that early start no test.
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }

// For a parameter with a get hook this read ends at the FPGA, so it also clears what that register
// has latched; it is not a harmless look at a memory copy.
int get(ENTITY_ID id, const char *name, uint32_t *value) { return DM_IntGetByName(id, name, 0, value, DO_DEF); }

// The generator settings of each test mode: Ethernet, E1/T1, and whether the unit is
// prepared for the Ethernet test first.
struct MODE {
    // BIT_ value written to "ethernet-bit-admin"; BIT_DISABLE is written too, which runs the stop
    // path.
    uint32_t ethernet;
    // BIT_ value written to "e1t1-bit-admin". No mode uses BIT_PW, so the pseudowire test is
    // reached by setting that parameter directly.
    uint32_t e1t1;
    bool prepare;
};
// The value of "analyzer_activate" is the row number, so the rows must stay in the order of
// activate_names: value 5, "slave_both", picks {BIT_SLAVE, BIT_SLAVE, true}.
const MODE modes[] = {
    {BIT_DISABLE, BIT_DISABLE, false},  // stop
    {BIT_MASTER, BIT_DISABLE, true},    // ethernet_only
    {BIT_SLAVE, BIT_DISABLE, true},     // slave_ethernet_only
    {BIT_DISABLE, BIT_MASTER, false},   // e1t1_only
    {BIT_MASTER, BIT_MASTER, true},     // both
    {BIT_SLAVE, BIT_SLAVE, true},       // slave_both
};
// Also gives activate_desc its upper limit (5) and its number of names (6), so a row added to
// modes needs a name added to activate_names.
constexpr uint32_t MODE_COUNT = sizeof modes / sizeof modes[0];

// ---------------------------------------------------------------------------------------
// Results (get hooks)

int read_channel(ENTITY_ID id, uint32_t *channel)
{
    // The parameter's get hook asks the FPGA, so the channel is the one the hardware holds now,
    // not a remembered setting.
    if (get(id, E1T1_CHANNEL, channel) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_CHANNEL, 0, &channel, DO_DEF)", __LINE__);
    return OK;
}

// A bit of exactly 1 counts as a pass and anything else as failed. The read restarts the
// hardware's observation, so two reads in a row cover different periods.
int ANALYZER_ETHERNET_BIST_PASS_get(ENTITY_ID, int, uint32_t *value)
{
    uint8_t bit = 0;
    if (HW_API_ETHERNET_get_bist_res(&bit) != OK)
        return log_unexpected("HW_API_ETHERNET_get_bist_res(&res)", __LINE__);
    *value = bit == 1 ? PASS : FAILED;
    return OK;
}

int ANALYZER_ETHERNET_BIST_ERR_CNT_get(ENTITY_ID, int, uint32_t *value)
{
    uint16_t count = 0;
    if (HW_API_ETHERNET_get_bist_err_cnt(&count) != OK)
        return log_unexpected("HW_API_ETHERNET_get_bist_err_cnt(&cnt)", __LINE__);
    *value = count;
    return OK;
}

// Combines the two Ethernet readings by reading them through their own parameters, which consumes
// both. The verdict therefore covers the time since they were last read: a pass bit with 0 errors
// gives PASS, the same bit with 3 errors gives FAILED.
int ANALYZER_ETHERNET_BIST_RES_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t pass = FAILED, count = 0;
    if (get(id, ETHERNET_BIST_PASS, &pass) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIST_PASS, 0, &pass, DO_DEF)", __LINE__);
    if (get(id, ETHERNET_BIST_ERR_CNT, &count) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIST_ERR_CNT, 0, &cnt, DO_DEF)", __LINE__);
    *value = pass == PASS && count == 0 ? PASS : FAILED;
    return OK;
}

int ANALYZER_E1T1_CHANNEL_get(ENTITY_ID, int, uint32_t *value)
{
    uint8_t channel = 0;
    if (HW_API_COMMON_get_e1t1_bist_address(&channel) != OK)
        return log_unexpected("HW_API_COMMON_get_e1t1_bist_address(&channel)", __LINE__);
    *value = channel;
    return OK;
}

// Writes straight to the FPGA without the readiness check the other set hooks make. The mask keeps
// the low 16 bits; values in the registered range 0 to 31 pass through it unchanged.
int ANALYZER_E1T1_CHANNEL_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_COMMON_set_e1t1_bist_address(int(value & 0xFFFF)) != OK)
        return log_unexpected("HW_API_COMMON_set_e1t1_bist_address(value)", __LINE__);
    return OK;
}

// One of the E1/T1 analyzer's registers for the channel "e1t1-channel" reads.
int read_channel_register(ENTITY_ID id, int (*read)(int, uint16_t *), const char *call, int line, uint16_t *value)
{
    uint32_t channel = 0;
    // The failure has already been logged by read_channel, so a plain ERROR avoids a second line
    // for it.
    if (read_channel(id, &channel) != OK)
        return ERROR;
    // The text and line number come from the caller, so the log names the register that failed
    // rather than this shared helper.
    if (read(int(channel), value) != OK)
        return log_unexpected(call, line);
    return OK;
}

// Folds any nonzero register value to 1, because the result has to index sync_names and
// ANALYZER_E1T1_BIST_RES_get compares it with exactly 1.
int ANALYZER_E1T1_BIST_SYNC_IND_get(ENTITY_ID id, int, uint32_t *value)
{
    uint16_t sync = 0;
    if (read_channel_register(id, HW_API_E1T1_get_bist_sync_ind, "HW_API_E1T1_get_bist_sync_ind(channel, &sync)",
                              __LINE__, &sync) != OK)
        return ERROR;
    *value = sync != 0 ? 1 : 0;
    return OK;
}

int ANALYZER_E1T1_BIST_SYNC_COUNTER_get(ENTITY_ID id, int, uint32_t *value)
{
    uint16_t count = 0;
    if (read_channel_register(id, HW_API_E1T1_get_bist_sync_counter,
                              "HW_API_E1T1_get_bist_sync_counter(channel, &cnt)", __LINE__, &count) != OK)
        return ERROR;
    *value = count;
    return OK;
}

int ANALYZER_E1T1_BIST_ERR_CNT_get(ENTITY_ID id, int, uint32_t *value)
{
    uint16_t count = 0;
    if (read_channel_register(id, HW_API_E1T1_get_bist_err_cnt, "HW_API_E1T1_get_bist_err_cnt(channel, &cnt)",
                              __LINE__, &count) != OK)
        return ERROR;
    *value = count;
    return OK;
}

// Passes when the channel is in sync and has counted no errors. Sync is required because an error
// count of 0 alone would also pass a channel that receives no test pattern. Like the Ethernet
// result, it consumes the indications it reads.
int ANALYZER_E1T1_BIST_RES_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t sync = 0, count = 0;
    if (get(id, E1T1_BIST_SYNC_IND, &sync) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIST_SYNC_IND, 0, &sync, DO_DEF)", __LINE__);
    if (get(id, E1T1_BIST_ERR_CNT, &count) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIST_ERR_CNT, 0, &cnt, DO_DEF)", __LINE__);
    *value = sync == 1 && count == 0 ? PASS : FAILED;
    return OK;
}

// Reads, and drops, every latched indication, so the next reads count from now.
int ANALYZER_clear_bist_indications(ENTITY_ID id)
{
    // The value is thrown away; the read itself is what clears the latched loss-of-frame bits.
    uint8_t lof = 0;
    if (HW_API_E1T1_get_radio_lof(&lof) != OK)
        return log_unexpected("HW_API_E1T1_get_radio_lof(&lof)", __LINE__);
    // The two result parameters are left out because they only read these same registers again.
    // The E1/T1 entries clear the currently selected channel.
    static const char *const latched[] = {E1T1_BIST_SYNC_IND, E1T1_BIST_SYNC_COUNTER, E1T1_BIST_ERR_CNT,
                                          ETHERNET_BIST_PASS, ETHERNET_BIST_ERR_CNT};
    for (const char *name : latched) {
        uint32_t dropped = 0;
        // Both generator starts come through here, so an E1/T1 register that cannot be read also
        // fails an Ethernet start, and the reverse.
        if (get(id, name, &dropped) != OK)
            return log_unexpected(name, __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Generators (set hooks)

int read_lof(uint8_t *lof)
{
    if (HW_API_E1T1_get_radio_lof(lof) != OK)
        return log_unexpected("HW_API_E1T1_get_radio_lof(&lof)", __LINE__);
    return OK;
}

// Any loss-of-frame bit means failed: 0 stores PASS and 0x1 stores FAILED. The stop paths use it
// as well, so after a stop the status reflects the radio link at that moment.
int set_status(ENTITY_ID id, const char *name, uint8_t lof)
{
    if (DM_IntSetByName(id, name, 0, lof == 0 ? PASS : FAILED, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, ..._BIT_ADMIN_STATUS, 0, status, DO_DEF)", __LINE__);
    return OK;
}

// A generator that could not be started reads "failed", whatever its last start left.
int start_failed(ENTITY_ID id, const char *status)
{
    // A failure here is logged and nothing more, since the caller is already on its way out with
    // an error.
    if (DM_IntSetByName(id, status, 0, FAILED, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName(id, ..._BIT_ADMIN_STATUS, 0, failed, DO_DEF)", __LINE__);
    return ERROR;
}

// Tells the station its role, unmutes the port, lets it settle and then switches the generator on.
// A link that loses frames is not an error of this function: it returns OK with *lof nonzero, and
// the caller turns that into the status. *lof has meaning only when OK is returned.
int start_ethernet(ENTITY_ID id, uint32_t value, uint8_t *lof)
{
    if (DM_IntSet(OOB_STATION, value, DO_DEF) != OK)
        return log_unexpected("DM_IntSet(OOB_STATION, activate, DO_DEF)", __LINE__);
    if (HW_API_ETHERNET_set_mute(0) != OK)
        return log_unexpected("HW_API_ETHERNET_set_mute(0)", __LINE__);
    DM_Delay(ETH_UNMUTE_WAIT_MS);
    if (HW_API_COMMON_set_eth_bist_off_on(1) != OK)
        return log_unexpected("HW_API_COMMON_set_eth_bist_off_on(1)", __LINE__);
    DM_Delay(GENERATOR_WAIT_MS);
    // Must come after the wait and before the read below. Indications latched while the generator
    // was coming up are dropped here, so the next loss-of-frame read shows the settled state and
    // not the start.
    if (ANALYZER_clear_bist_indications(id) != OK)
        return ERROR;
    if (read_lof(lof) != OK)
        return ERROR;
    if (*lof != 0)
        CMD_printf("Ethernet generator - NOT running (LOF = 0x%x)\n", *lof);
    else
        CMD_printf("Ethernet generator - running\n");
    return OK;
}

// Master and slave start the generator; the remaining value, 0, stops it. The set returns OK when
// the generator was switched on but the link loses frames, so the outcome has to be read from the
// status parameter.
int ANALYZER_ETHERNET_BIT_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint8_t lof = 0;
    if (value == BIT_MASTER || value == BIT_SLAVE) {
        if (start_ethernet(id, value, &lof) != OK)
            return start_failed(id, ETHERNET_BIT_ADMIN_STATUS);
        return set_status(id, ETHERNET_BIT_ADMIN_STATUS, lof);
    }
    // Stopping switches the generator off even when the station cannot be told.
    int result = OK;
    // The error is kept in result and returned at the end, so the caller still learns of it after
    // the generator has been switched off. A later failure returns its own error instead.
    if (DM_IntSet(OOB_STATION, 0, DO_DEF) != OK)
        result = log_unexpected("DM_IntSet(OOB_STATION, stop, DO_DEF)", __LINE__);
    if (HW_API_COMMON_set_eth_bist_off_on(0) != OK)
        return log_unexpected("HW_API_COMMON_set_eth_bist_off_on(0)", __LINE__);
    if (read_lof(&lof) != OK)
        return ERROR;
    if (set_status(id, ETHERNET_BIT_ADMIN_STATUS, lof) != OK)
        return ERROR;
    return result;
}

// Builds both the command's path and its command line from one word: "enable-all-ports" runs
// "/interfaces/pdh/port-group/enable-all-ports" with the line "enable-all-ports ram".
int run_port_group(const char *command)
{
    std::string name = std::string(PORT_GROUP) + "/" + command;
    std::string line = std::string(command) + " ram";
    if (CMD_ExecCommand(0, name.c_str(), line.c_str()) != OK)
        return log_unexpected(command, __LINE__);
    return OK;
}

// Starts the E1/T1 generator on the channel the FPGA holds, with the trails the test needs
// (pseudowire: the card's loops and line-to-pseudowire trails).
int start_e1t1(ENTITY_ID id, uint32_t value, bool xc_extension, uint32_t ports, uint8_t *lof)
{
    // Taken before the loops, trails and ports are changed, and written back just before the
    // generator starts, so the test runs on the channel selected at entry whatever those steps do
    // to the address.
    uint32_t channel = 0;
    if (read_channel(id, &channel) != OK)
        return ERROR;
    if (value == BIT_PW) {
        if (HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(2) != OK)
            return log_unexpected("HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(2)", __LINE__);
        if (HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(1) != OK)
            return log_unexpected("HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(1)", __LINE__);
    }
    // With the cross-connect extension the existing trails are left alone. Otherwise they are all
    // cleared and replaced by a default set for the given number of ports, so trails configured
    // earlier do not survive a start.
    if (!xc_extension) {
        if (TRAILS_ClearAllTrails() != 0)
            return log_unexpected("TRAILS_ClearAllTrails()", __LINE__);
        // The trail functions report success as 0. The pseudowire set differs from the ordinary
        // one, so the choice must match the loops set above.
        int made = value == BIT_PW ? TRAILS_CreatePWDefaultTrails(int(ports)) : TRAILS_CreateDefaultTrails(int(ports));
        if (made != 0)
            return log_unexpected(value == BIT_PW ? "TRAILS_CreatePWDefaultTrails(ports)"
                                                  : "TRAILS_CreateDefaultTrails(ports)",
                                  __LINE__);
    }
    if (run_port_group("enable-all-ports") != OK)
        return ERROR;
    if (HW_API_COMMON_set_e1t1_bist_address(int(channel)) != OK)
        return log_unexpected("HW_API_COMMON_set_e1t1_bist_address(channel)", __LINE__);
    if (HW_API_COMMON_set_e1t1_bist_off_on(1, int(channel)) != OK)
        return log_unexpected("HW_API_COMMON_set_e1t1_bist_off_on(1, channel)", __LINE__);
    DM_Delay(GENERATOR_WAIT_MS);
    // As for Ethernet, this drops what was latched during the wait, so that the monitors and the
    // loss-of-frame read below start from a clean slate.
    if (ANALYZER_clear_bist_indications(id) != OK)
        return ERROR;
    if (value == BIT_PW)
        return OK;  // the pseudowire loops carry no radio frame: *lof stays 0, "pass"
    if (read_lof(lof) != OK)
        return ERROR;
    if (*lof != 0)
        CMD_printf("E1/T1 generator - NOT running (LOF = 0x%x)\n", *lof);
    else
        CMD_printf("E1/T1 generator - running\n");
    return OK;
}

// On a unit without PDH it answers OK and does nothing, which lets the "both" modes run their
// Ethernet half there. The E1/T1 status is then left untouched, and not_started applies the same
// condition.
int ANALYZER_E1T1_BIT_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (INVENTORY_is_pdh_assembles() != 1)
        return OK;
    uint32_t hw_mode = 0, xc_role = 0, ports = 0;
    // An unreadable mode or role is logged and taken as 0, which means no cross-connect extension,
    // so the default trails get rebuilt. An unreadable port count ends the set instead, because
    // the trails cannot be created without it.
    if (DM_IntGet("/platform/idc-board/hw-mode", &hw_mode, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(IDC_BOARD_HW_MODE, &hw_mode, DO_DEF)", __LINE__);
        hw_mode = 0;
    }
    if (DM_IntGet("/platform/idc-board/xc-role", &xc_role, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(IDC_BOARD_XC_ROLE, &xc_role, DO_DEF)", __LINE__);
        xc_role = 0;
    }
    if (DM_IntGet("/platform/max-physical-ports", &ports, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PLATFORM_MAX_PHYSICAL_PORTS, &ports, DO_DEF)", __LINE__);
    if (!ready(id))
        return OK;
    uint8_t lof = 0;
    if (value == BIT_MASTER || value == BIT_SLAVE || value == BIT_PW) {
        // The extension applies only when mode and role are both 1. Mode 1 with role 0 takes the
        // ordinary path that rebuilds the trails.
        if (start_e1t1(id, value, hw_mode == 1 && xc_role == 1, ports, &lof) != OK)
            return start_failed(id, E1T1_BIT_ADMIN_STATUS);
        return set_status(id, E1T1_BIT_ADMIN_STATUS, lof);
    }
    // Stopping switches the generator off even when the ports cannot be disabled.
    int result = run_port_group("disable-all-ports");
    uint32_t channel = 0;
    // Switching the generator off needs the channel number, so without it the stop cannot go on.
    if (read_channel(id, &channel) != OK)
        return ERROR;
    if (HW_API_COMMON_set_e1t1_bist_off_on(0, int(channel)) != OK)
        return log_unexpected("HW_API_COMMON_set_e1t1_bist_off_on(0, channel)", __LINE__);
    if (read_lof(&lof) != OK)
        return ERROR;
    if (set_status(id, E1T1_BIT_ADMIN_STATUS, lof) != OK)
        return ERROR;
    return result;
}

// ---------------------------------------------------------------------------------------
// Activation

// The generators a mode starts that its job never reached read "failed": the last start's
// outcome would otherwise stand for this one.
int not_started(const MODE &mode, bool ethernet_done)
{
    // The job receives the mode value alone, so the entity is looked up by its path. If it is not
    // found there is no status to mark, and the error is returned all the same.
    ENTITY_ID id = 0;
    if (DM_EntityFind(ANALYZER_PATH, &id) == OK) {
        // Once the Ethernet set has succeeded, its hook has stored the real outcome, which must
        // not be overwritten because the E1/T1 step failed afterwards.
        if (mode.ethernet != BIT_DISABLE && !ethernet_done)
            start_failed(id, ETHERNET_BIT_ADMIN_STATUS);
        if (mode.e1t1 != BIT_DISABLE && INVENTORY_is_pdh_assembles() == 1)
            start_failed(id, E1T1_BIT_ADMIN_STATUS);
    }
    return ERROR;
}

// Takes ownership of the value queued by ANALYZER_ACTIVATE_set, so it is freed on each way out.
// Preparation comes first, then Ethernet, then E1/T1, and the first step that fails ends the job.
int ANALYZER_activate_job(void *arg)
{
    std::unique_ptr<uint32_t> value(static_cast<uint32_t *>(arg));
    // Guards the table index below; 6 or more would read past the last mode.
    if (*value >= MODE_COUNT)
        return log_unexpected("ANALYZER_activate_job(value)", __LINE__);
    const MODE &mode = modes[*value];
    // The three settings are changed one at a time with a one-second pause after each, so the last
    // pause also separates the preparation from the Ethernet start.
    if (mode.prepare) {
        if (DM_IntSet("/platform/mate-idu/protection-admin", 3, DO_RUN_ONLY) != OK) {
            log_unexpected("DM_IntSet(MATE_IDU_PROTECTION_ADMIN, disable, DO_HOOK|DO_MEM|DO_NOTIFY)", __LINE__);
            return not_started(mode, false);
        }
        DM_Delay(PREPARE_WAIT_MS);
        if (DM_IntSet("/management/networking/number-of-ports", 0, DO_RUN_ONLY) != OK) {
            log_unexpected("DM_IntSet(NETWORKING_NUMBER_OF_PORTS, 0, DO_HOOK|DO_MEM|DO_NOTIFY)", __LINE__);
            return not_started(mode, false);
        }
        DM_Delay(PREPARE_WAIT_MS);
        if (DM_IntSet("/interfaces/wayside/admin", 3, DO_RUN_ONLY) != OK) {
            log_unexpected("DM_IntSet(WAYSIDE_ADMIN, disable, DO_HOOK|DO_MEM|DO_NOTIFY)", __LINE__);
            return not_started(mode, false);
        }
        DM_Delay(PREPARE_WAIT_MS);
    }
    std::string eth = std::string(ANALYZER_PATH) + "/" + ETHERNET_BIT_ADMIN;
    // Written for each mode, even with BIT_DISABLE: going from "both" to "e1t1_only" has to stop
    // the Ethernet generator. Loss of frame does not make this set fail, so the E1/T1 half of
    // "both" is still tried.
    if (DM_IntSet(eth.c_str(), mode.ethernet, DO_DEF) != OK) {
        log_unexpected("DM_IntSet(ANALYZER_ETHERNET_BIT_ADMIN, value, DO_DEF)", __LINE__);
        return not_started(mode, false);
    }
    std::string e1t1 = std::string(ANALYZER_PATH) + "/" + E1T1_BIT_ADMIN;
    if (DM_IntSet(e1t1.c_str(), mode.e1t1, DO_DEF) != OK) {
        log_unexpected("DM_IntSet(ANALYZER_E1T1_BIT_ADMIN, value, DO_DEF)", __LINE__);
        return not_started(mode, true);
    }
    return OK;
}

// Without PDH only "e1t1_only" is refused, since it would test nothing. "both" and "slave_both"
// are accepted and run as Ethernet tests.
int ANALYZER_ACTIVATE_test(ENTITY_ID, int, uint32_t value)
{
    if (INVENTORY_is_pdh_assembles() == 1)
        return OK;
    return value == E1T1_ONLY ? ERROR : OK;
}

// The job runs the mode; a job that cannot be queued fails the set, so a mode that never
// ran is not reported as started.
int ANALYZER_ACTIVATE_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the entity is ready the value is accepted but no job is queued, so no generator
    // starts.
    if (!ready(id))
        return OK;
    // The job runs after this hook has returned, so the value needs its own heap copy. If queuing
    // fails, the unique_ptr frees it here.
    auto arg = std::make_unique<uint32_t>(value);
    if (DM_AddJob(ANALYZER_activate_job, arg.get()) != OK)
        return log_unexpected("DM_AddJob(ANALYZER_activate_job, value)", __LINE__);
    // The queued job owns the value from here on and may already have freed it. release() only
    // forgets the pointer and does not touch what it points to.
    arg.release();
    return OK;
}

// ---------------------------------------------------------------------------------------
// Monitor commands

const char *pass_text(uint32_t v) { return v == PASS ? "Pass" : "Failed"; }

// Prints the stored start status, then live readings. Printing the pass bit and the error counter
// clears them, so the result at the end is a fresh measurement: a count of 5 can be followed by
// "0,Pass" if the errors have stopped.
int ANALYZER_ethernet_bit_monitor(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    uint32_t status = 0, pass = 0, count = 0, result = 0;
    if (get(id, ETHERNET_BIT_ADMIN_STATUS, &status) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIT_ADMIN_STATUS, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("Ethernet generator status - %s\n", pass_text(status));
    if (get(id, ETHERNET_BIST_PASS, &pass) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIST_PASS, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("BIST Pass - %s\n", pass_text(pass));
    if (get(id, ETHERNET_BIST_ERR_CNT, &count) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIST_ERR_CNT, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("BIST Error Counter - 0x%x (%d)\n", count, int(count));
    // Gives the analyzer a second to gather new indications after the reads above cleared them;
    // the result below judges that second.
    DM_Delay(MONITOR_WAIT_MS);
    if (get(id, ETHERNET_BIST_RES, &result) != OK)
        return log_unexpected("DM_IntGetByName(id, ETHERNET_BIST_RES, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("BIT Result - %d,%s\n", int(result), pass_text(result));
    return OK;
}

// Works like the Ethernet monitor but reads the result without a pause, so it covers just the
// short time since the sync and error lines were read. These readings belong to the channel
// selected by "e1t1-channel".
int ANALYZER_e1t1_bit_monitor(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    uint32_t status = 0, sync = 0, count = 0, result = 0;
    if (get(id, E1T1_BIT_ADMIN_STATUS, &status) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIT_ADMIN_STATUS, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("E1T1 generator status - %s\n", pass_text(status));
    if (get(id, E1T1_BIST_SYNC_IND, &sync) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIST_SYNC_IND, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("Sync Indication - %s\n", sync == 1 ? "Sync" : "No Sync");
    if (get(id, E1T1_BIST_ERR_CNT, &count) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIST_ERR_CNT, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("BIST Error Counter - 0x%x (%d)\n", count, int(count));
    if (get(id, E1T1_BIST_RES, &result) != OK)
        return log_unexpected("DM_IntGetByName(id, E1T1_BIST_RES, 0, &val, DO_DEF)", __LINE__);
    CMD_printf("BIT Result - %s\n", pass_text(result));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const bit_admin_names[] = {"bit-disable", "master", "slave", "pw-bit"};
const char *const pass_names[] = {"pass", "failed"};
const char *const sync_names[] = {"no-sync", "sync"};
// Same order as modes, whose row number is the parameter's value.
const char *const activate_names[] = {"stop", "ethernet_only", "slave_ethernet_only", "e1t1_only", "both", "slave_both"};

// Shares the four-name table with E1/T1 but is limited to 2 and three names, which keeps "pw-bit"
// out of the Ethernet parameter.
const DM_INT_DESC ethernet_bit_admin_desc = {ANALYZER_ETHERNET_BIT_ADMIN_set, nullptr, nullptr, 0, 0, 2, 0, 3,
                                             bit_admin_names, 0, nullptr};
const DM_INT_DESC e1t1_bit_admin_desc = {ANALYZER_E1T1_BIT_ADMIN_set, nullptr, nullptr, 0, 0, 3, 0, 4,
                                         bit_admin_names, 0, nullptr};
// Has no hooks and serves both status parameters: they hold what set_status or start_failed last
// stored and are not refreshed when read.
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, PASS, 0, 1, 0, 2, pass_names, 0, nullptr};
const DM_INT_DESC ethernet_bist_pass_desc = {nullptr, ANALYZER_ETHERNET_BIST_PASS_get, nullptr, PASS, 0, 1, 0, 2,
                                             pass_names, 0, nullptr};
// The registered range is 32 bits wide, but the hook fills the value from a 16-bit register, so it
// never exceeds 65535.
const DM_INT_DESC ethernet_bist_err_cnt_desc = {nullptr, ANALYZER_ETHERNET_BIST_ERR_CNT_get, nullptr, 0, 0,
                                                0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC ethernet_bist_res_desc = {nullptr, ANALYZER_ETHERNET_BIST_RES_get, nullptr, PASS, 0, 1, 0, 2,
                                            pass_names, 0, nullptr};
const DM_INT_DESC e1t1_channel_desc = {ANALYZER_E1T1_CHANNEL_set, ANALYZER_E1T1_CHANNEL_get, nullptr, 0, 0,
                                       CHANNEL_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC e1t1_bist_sync_ind_desc = {nullptr, ANALYZER_E1T1_BIST_SYNC_IND_get, nullptr, 0, 0, 1, 0, 2,
                                             sync_names, 0, nullptr};
const DM_INT_DESC e1t1_bist_sync_counter_desc = {nullptr, ANALYZER_E1T1_BIST_SYNC_COUNTER_get, nullptr, 0, 0,
                                                 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC e1t1_bist_err_cnt_desc = {nullptr, ANALYZER_E1T1_BIST_ERR_CNT_get, nullptr, 0, 0, 0xFFFFFFFF, 0, 0,
                                            nullptr, 0, nullptr};
const DM_INT_DESC e1t1_bist_res_desc = {nullptr, ANALYZER_E1T1_BIST_RES_get, nullptr, PASS, 0, 1, 0, 2, pass_names, 0,
                                        nullptr};
const DM_INT_DESC activate_desc = {ANALYZER_ACTIVATE_set, nullptr, ANALYZER_ACTIVATE_test, 0, 0, MODE_COUNT - 1, 0,
                                   int32_t(MODE_COUNT), activate_names, 0, nullptr};

// Rows with PARAM_GETBYHOOK are those whose descriptor has a get hook, and the two must be kept in
// step. "analyzer_activate" is registered at TECH_LVL while the rest need INTERNAL_LVL.
const MK_PARAM params[] = {
    MK_Int(ETHERNET_BIT_ADMIN, "Ethernet bit admin", 0, INTERNAL_LVL, &ethernet_bit_admin_desc),
    MK_Int(ETHERNET_BIT_ADMIN_STATUS, "Ethernet bit admin status", 0, INTERNAL_LVL, &status_desc),
    MK_Int(ETHERNET_BIST_PASS, "Ethernet BIST pass", PARAM_GETBYHOOK, INTERNAL_LVL, &ethernet_bist_pass_desc),
    MK_Int(ETHERNET_BIST_ERR_CNT, "Ethernet BIST error counter", PARAM_GETBYHOOK, INTERNAL_LVL,
           &ethernet_bist_err_cnt_desc),
    MK_Int(ETHERNET_BIST_RES, "Ethernet BIT result", PARAM_GETBYHOOK, INTERNAL_LVL, &ethernet_bist_res_desc),
    MK_Int(E1T1_BIT_ADMIN, "E1/T1 bit admin", 0, INTERNAL_LVL, &e1t1_bit_admin_desc),
    MK_Int(E1T1_BIT_ADMIN_STATUS, "E1/T1 bit admin status", 0, INTERNAL_LVL, &status_desc),
    MK_Int(E1T1_CHANNEL, "E1/T1 channel", PARAM_GETBYHOOK, INTERNAL_LVL, &e1t1_channel_desc),
    MK_Int(E1T1_BIST_SYNC_IND, "E1/T1 BIST sync indication", PARAM_GETBYHOOK, INTERNAL_LVL, &e1t1_bist_sync_ind_desc),
    MK_Int(E1T1_BIST_SYNC_COUNTER, "E1/T1 BIST sync counter", PARAM_GETBYHOOK, INTERNAL_LVL,
           &e1t1_bist_sync_counter_desc),
    MK_Int(E1T1_BIST_ERR_CNT, "E1/T1 BIST error counter", PARAM_GETBYHOOK, INTERNAL_LVL, &e1t1_bist_err_cnt_desc),
    MK_Int(E1T1_BIST_RES, "E1/T1 BIT result", PARAM_GETBYHOOK, INTERNAL_LVL, &e1t1_bist_res_desc),
    MK_Int(ANALYZER_ACTIVATE, "Analyzer activate", 0, TECH_LVL, &activate_desc),
};

const MK_COMMAND commands[] = {
    {"ethernet-bit-monitor", "Show ethernet indications", INTERNAL_LVL, 0x2000, ANALYZER_ethernet_bit_monitor,
     nullptr},
    {"e1t1-bit-monitor", "Show e1/t1 indications", INTERNAL_LVL, 0x2000, ANALYZER_e1t1_bit_monitor, nullptr},
};

}  // namespace

// Registers the type under the name that ANALYZER_create_instance asks for, so it has to run
// first.
int ANALYZER_create_entity()
{
    int err = MK_CreateType({ANALYZER, "Analyzer", nullptr, nullptr, nullptr, nullptr}, {{params, {}, commands}});
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int ANALYZER_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(ANALYZER, parent, 0);
    if (id == ERROR) {
        log_err("Failed to create instance\n");
        return ERROR;
    }
    std::string path = std::string(ANALYZER_PATH) + "/" + E1T1_CHANNEL;
    uint32_t min = 0, max = 0;
    // An instance whose range cannot be read is kept with the registered channels 0 to 31, and its
    // id is still returned.
    if (DM_GetParamMinMax(path.c_str(), &min, &max, nullptr) != OK) {
        log_err("Failed to get E1T1_CHANNEL MinMax values\n");
        return id;
    }
    uint32_t ports = PLATFORM_GetNumberOfPhysicalPdhPorts();
    // With no ports the range stays as registered; subtracting 1 from an unsigned 0 would wrap to
    // 0xFFFFFFFF. A board with 16 ports gets channels 0 to 15.
    if (ports != 0) {
        max = ports - 1;
        // Unlike a failed read of the range, a failure here is reported as ERROR, although the
        // instance has already been created.
        if (DM_SetParamMinMax(path.c_str(), &min, &max) != OK) {
            log_err("Failed to set E1T1_CHANNEL Min=%d Max=%d\n", int(min), int(max));
            DM_CHECK_LINE("err != OK");
            return ERROR;
        }
    }
    return id;
}
