// The parameters, alarms and events of the rfu entity type: configuration values, command
// values, the unit's monitor values and texts, with the hooks the link to the unit needs.
#define DM_LOG_FILE "RFU/RFU_param"
#include "RFU/rfu_internal.h"

#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <deque>
#include <vector>

namespace {

const char *const FILE_NAME = "RFU/RFU_param";

// Class abbreviations of the tables below.
constexpr uint32_t P = PARAM_PERSISTANCE;
// Rows join these masks with |. A value found on several unit types names each of them, as
// "log-interval" does with K | L | T, while C marks the common ones.
constexpr uint32_t C = RFU_COMMON_PARAM;
constexpr uint32_t W = RFU_WEND_PARAM;
constexpr uint32_t K = RFU_CORVANE_PARAM;
constexpr uint32_t L = RFU_PELLITE_PARAM;
constexpr uint32_t T = RFU_TOBRIN_PARAM;
// Used mainly on commands and on a few monitor values such as "pmax"; it is combined with a unit
// type mask and does not replace one.
constexpr uint32_t N = RFU_NO_DISC_CLR_PARAM;
// M and S are alternatives in the configuration rows: a row carries one or the other, not both.
constexpr uint32_t M = MATE_SYNC_PARAM;
constexpr uint32_t S = STBY_RADIO_CFG_PARAM;
constexpr uint32_t B = BLOCKED_ON_STBY_PARAM;
// Needed on each row that has a get hook. A new row with a get hook and without this mask would
// differ from all its neighbours here.
constexpr uint32_t G = PARAM_GETBYHOOK;
// Goes with G where the stored number is not the number shown, as in the rows read through
// CONVERT_get. Purely computed reads such as "rfu-temp" carry G alone.
constexpr uint32_t H = PARAM_NO_MEM_HOOK;
// These three are the privilege column of the tables: RO for status a user can look at, OP for
// operator settings, INT for internal and engineering values.
constexpr int RO = RO_LVL;
constexpr int OP = OPERATOR_LVL;
constexpr int INT = INTERNAL_LVL;
// The row fields are int32_t, so the largest unsigned limit is written as -1 and becomes
// 4294967295 when RFU_PARAM_create casts it back. Use it in rows with is_signed false; in a signed
// row it would mean an upper limit of -1.
constexpr int32_t U32_MAX = -1;  // 4294967295 as its 32-bit pattern

// ---------------------------------------------------------------------------------------
// Value names

const char *const enable_disable[] = {"enable", "disable"};
// A name's code is its position plus the row's low value. The off_on rows start at 0, giving off 0
// and on 1, while the enable_disable rows start at 2, giving enable 2 and disable 3. Reordering a
// list changes the meaning of stored and exchanged codes.
const char *const off_on[] = {"off", "on"};
const char *const no_yes[] = {"no", "yes"};
// Numbered from 2: main 2, diversity 3, combined 4. The default of 2 is therefore main.
const char *const rfu_modes[] = {"main", "diversity", "combined"};
const char *const connector_sources[] = {"main", "diversity"};
// Numbered from 2, so a row at its default of 2 asks for no action and 3 starts the calibration.
const char *const delay_operations[] = {"no-action", "activate", "error"};
// Numbered from 2. The 3 that DELAY_CALIBRATION_RESULT_set writes on success must stay the code of
// "pass", so a name inserted before it would need that constant changed too.
const char *const calibration_status[] = {"no-action", "pass", "error"};
// Numbered from 2 and not sorted by size: 2 is 16-qam, 4 is 128-qam (the default), 6 is 64-qam and
// 7 is 4-qam. The order is the code, so it must not be tidied. "modem-fast-qam-command" does not
// use this list; it carries the plain number, 128 by default.
const char *const qam_codes[] = {"16-qam", "32-qam", "128-qam", "256-qam", "64-qam", "4-qam", "512-qam", "1024-qam"};
// Sized for the codes 2 to 255, of which 2 to 8 have names. The remaining entries are null
// pointers, so code that prints a name from this table must expect null for a code such as 9.
const char *const standard_organizations[254] = {"etsi", "fcc", "japan", "lmds", "cmds", "australia", "other"};
// Numbered from 2 in an order that does not follow frequency: 2 is 18g, the default 6 is 38g and
// the last, 13, is 6g.
const char *const bands[] = {"18g", "23g", "26g", "28g", "38g", "29g", "31g", "15g", "13g", "11g", "7g", "6g"};
// Numbered from 2: connected is 2 and disconnected 3. The row starts as disconnected, so hooks
// that ask for the link before the unit has answered hold back.
const char *const communication_states[] = {"connected", "disconnected"};
// Numbered from 0, so the codes run from 0 for no download to 6 for "wait-for-retransmit".
const char *const download_states[] = {"no-internal-download", "error", "clearing", "send-block",
                                       "timeout", "done", "wait-for-retransmit"};
// Numbered from 0; the row's default of 2 is "unknown" until the unit reports a format.
const char *const pd_formats[] = {"larchwood", "provigent", "unknown"};
// Codes 0 and 1 have names to keep the positions right, yet a normal read does not show them: the
// row's read hook turns both into 3, "not-supported".
const char *const ifc_support[] = {"invalid-val", "invalid-val", "supported", "not-supported"};
// Numbered from 0. RFU_ADDRESS_set writes these codes, 0 for address 31 and 1 for the rest.
const char *const installations[] = {"split-mount", "all-indoor"};
// Numbered from 0, so the default of 0 reads "unknown" and not "not-support" before the unit has
// reported.
const char *const xpic_support[] = {"unknown", "support", "not-support"};
const char *const bias_states[] = {"bias-low", "bias-medium", "bias-high"};
const char *const xpic_modes[] = {"stand-alone", "slave", "master"};
// Codes 1..100: the family names of the codes the unit may report, none from 44 up.
const char *const rfu_type_names[100] = {
    "", "Unknown", "7300R ODU", "", "7300KX RFU", "7300WL ODU", "RFU-M", "", "RFU-M", "", "7300 WL-ZB ODU",
    "RFU-KX", "RFU-T", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "Mega Vectored Rate ODU", "", "Kilo Xtend RF Unit", "Wide Link Base ODU", "RF Unit Type M", "",
    "RF Unit Type M", "", "Wide Link Base Wide-Channels ODU", "RF Unit Type KX", "RF Unit Type T", "",
};

// ---------------------------------------------------------------------------------------
// Hooks

template <const char *name, int factor = 1>
int SEND_set(ENTITY_ID id, int, uint32_t value)
{
    // One function is made per parameter name, because the hook's arguments do not say which
    // parameter was set. The factor converts to the unit's scale before sending: with factor 2 a
    // threshold of -50 goes out as -100. The cast to signed comes first so that negative levels
    // multiply as negative numbers.
    return RFU_send_set(id, name, int32_t(value) * factor);
}

// A read through the unit's encoding of the value (the stored value stays raw).
template <const char *name, int encoding>
int CONVERT_get(ENTITY_ID id, int instance, uint32_t *value)
{
    // As with SEND_set, the template argument supplies the name the hook is not given. The
    // conversion itself, the null check and the logging of a failed read are in
    // RFU_PARAM_get_converted.
    return RFU_PARAM_get_converted(id, name, instance, encoding, value);
}

// The names below are arrays and not literals in the rows, since a string literal cannot be a
// template argument while an array with static storage can. The text must equal the row's name,
// because the hook looks the parameter up or sends it by this text.
constexpr char PM_RX_LEVEL_THRESHOLD1[] = "pm-rx-level-threshold-1";
// Both receive thresholds are sent doubled, so their range of -75 to -15 goes out as -150 to -30,
// in the same half steps in which the unit reports receive levels.
constexpr char PM_RX_LEVEL_THRESHOLD2[] = "pm-rx-level-threshold-2";
// Sent with the default factor of 1, unlike the two receive thresholds: 25 goes out as 25.
constexpr char PM_TX_LEVEL_THRESHOLD[] = "pm-tx-level-threshold";
constexpr char ATPC_REF_RX_LEVEL[] = "atpc-ref-rx-level";
constexpr char RSL_CONNECTOR_SOURCE[] = "rsl-connector-source";
// The row describes itself as a mirror of a setting in another entity; setting it here sends the
// value to the unit under this name.
constexpr char PREDISTORTION_ENABLE[] = "predistortion-admin";
constexpr char LOG_INTERVAL[] = "log-interval";
constexpr char GREEN_MODE_REF_RX_LEVEL[] = "green-mode-ref-rx-level";
// Has both hooks: the set sends the command through SEND_set and the read is answered by
// SOFT_RESET_get, not by the stored value.
constexpr char SOFT_RESET[] = "soft-reset";
constexpr char LOG_TIME[] = "log-time";
constexpr char UPDATE_PREVIOUS_PM_INTERVAL[] = "update-previous-pm-interval";
constexpr char IDU_TYPE_WEND_COMMAND[] = "idu-type-wend-command";
// Sends the code from qam_codes, not the number of points: 128-qam goes out as 4.
constexpr char MODEM_QAM_COMMAND[] = "modem-qam-command";
constexpr char WRITE_FPGA_COMMAND[] = "write-fpga-command";
// Stored in half dB as the unit reports it. The row's default of -198 therefore reads as -99, and
// -199 also reads as -99 because the half is dropped toward zero.
constexpr char RX_LEVEL[] = "rx-level";
constexpr char RX_LEVEL_DIVERSITY[] = "rx-level-diversity";
constexpr char RX_LEVEL_COMBINED[] = "rx-level-combined";
// The four quillet levels are half-dB values like "rx-level" and belong to Corvane rows.
constexpr char QUILLET_MIN_RX_LEVEL_MAIN[] = "quillet-min-rx-level-main";
constexpr char QUILLET_MAX_RX_LEVEL_MAIN[] = "quillet-max-rx-level-main";
constexpr char QUILLET_MIN_RX_LEVEL_DIVERSITY[] = "quillet-min-rx-level-diversity";
constexpr char QUILLET_MAX_RX_LEVEL_DIVERSITY[] = "quillet-max-rx-level-diversity";
// The four frequency limits are stored in the unit's coding, a tenth of the scale of "tx-freq" and
// "rx-freq", and read back times ten. Their set hooks receive the raw number and do that scaling
// themselves.
constexpr char MIN_TX_FREQ[] = "min-tx-freq";
// The row's default of 214748364 is the largest raw value whose tenfold, 2147483640, still fits a
// signed 32-bit number; one more would give 2147483650.
constexpr char MAX_TX_FREQ[] = "max-tx-freq";
constexpr char MIN_RX_FREQ[] = "min-rx-freq";
constexpr char MAX_RX_FREQ[] = "max-rx-freq";
// Signed, and still correct through the unsigned times ten: -126000 reads as -1260000, because the
// wrapped product has the same bits. tx_window divides by ten to get the raw separation back.
constexpr char WEND_TX_RX_FREQ_SEPARATION[] = "wend-tx-rx-freq-separation";
constexpr char IFC_SUPPORT[] = "ifc-support";
// Interval levels use the half-dB read. The current minimum and maximum start from a raw -15,
// which reads as -7.
constexpr char PM_CURRENT_MIN_RX_LEVEL[] = "pm-current-min-rx-level";
constexpr char PM_CURRENT_MAX_RX_LEVEL[] = "pm-current-max-rx-level";
// Exceed counters are capped on reading, so one that ran slightly past its 15-minute interval, say
// 903, shows 900. The stored count stays as received.
constexpr char PM_CURRENT_TX_LEVEL_THRESH1_EXCEED[] = "pm-current-tx-level-thresh1-exceed";
constexpr char PM_CURRENT_RX_LEVEL_THRESH1_EXCEED[] = "pm-current-rx-level-thresh1-exceed";
// The second receive threshold's counters have a set hook as well as the capped read, in the main,
// diversity and combined groups alike. The first threshold's counters have the read hook alone.
constexpr char PM_CURRENT_RX_LEVEL_THRESH2_EXCEED[] = "pm-current-rx-level-thresh2-exceed";
constexpr char PM_PREVIOUS_MIN_RX_LEVEL[] = "pm-previous-min-rx-level";
constexpr char PM_PREVIOUS_MAX_RX_LEVEL[] = "pm-previous-max-rx-level";
constexpr char PM_PREVIOUS_TX_LEVEL_THRESH1_EXCEED[] = "pm-previous-tx-level-thresh1-exceed";
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED[] = "pm-previous-rx-level-thresh1-exceed";
// The previous-interval counter of the second threshold also carries N, which its current-interval
// counterpart does not; the diversity and combined rows follow the same pattern.
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED[] = "pm-previous-rx-level-thresh2-exceed";
// The diversity and combined groups repeat the main receive values with the same encodings, but
// their rows are marked K and not C. They have no transmit entries.
constexpr char PM_CURRENT_MIN_RX_LEVEL_DIVERSITY[] = "pm-current-min-rx-level-diversity";
constexpr char PM_CURRENT_MAX_RX_LEVEL_DIVERSITY[] = "pm-current-max-rx-level-diversity";
constexpr char PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_DIVERSITY[] = "pm-current-rx-level-thresh1-exceed-diversity";
constexpr char PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY[] = "pm-current-rx-level-thresh2-exceed-diversity";
constexpr char PM_PREVIOUS_MIN_RX_LEVEL_DIVERSITY[] = "pm-previous-min-rx-level-diversity";
constexpr char PM_PREVIOUS_MAX_RX_LEVEL_DIVERSITY[] = "pm-previous-max-rx-level-diversity";
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_DIVERSITY[] = "pm-previous-rx-level-thresh1-exceed-diversity";
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY[] = "pm-previous-rx-level-thresh2-exceed-diversity";
constexpr char PM_CURRENT_MIN_RX_LEVEL_COMBINED[] = "pm-current-min-rx-level-combined";
constexpr char PM_CURRENT_MAX_RX_LEVEL_COMBINED[] = "pm-current-max-rx-level-combined";
constexpr char PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_COMBINED[] = "pm-current-rx-level-thresh1-exceed-combined";
constexpr char PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED[] = "pm-current-rx-level-thresh2-exceed-combined";
constexpr char PM_PREVIOUS_MIN_RX_LEVEL_COMBINED[] = "pm-previous-min-rx-level-combined";
constexpr char PM_PREVIOUS_MAX_RX_LEVEL_COMBINED[] = "pm-previous-max-rx-level-combined";
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_COMBINED[] = "pm-previous-rx-level-thresh1-exceed-combined";
constexpr char PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED[] = "pm-previous-rx-level-thresh2-exceed-combined";

// Acts on the two ends of its range: 0 and 3 restart the connection process, while 1 and 2 are
// merely logged. A restart that fails makes the set fail too. The row's default is 3, so putting
// the default back also counts as a restart request.
int LAST_CFG_PARAMETER_SENT_set(ENTITY_ID id, int, uint32_t value)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU LAST_CFG_PARAMETER_SENT parameter received value=%d\n", int(value));
    if ((value == 0 || value == 3) && RFU_COMM_restart_connection_process(id) != OK)
        return RFU_log_unexpected(FILE_NAME, "RFU_COMM_restart_connection_process(id)", __LINE__);
    return OK;
}

int CONNECTION_ORIENTED_COMMUNICATION_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // RFU_DISABLE alone takes the link down; any other value brings it up. The row's name list
    // leaves enable as the one alternative.
    bool down = value == RFU_DISABLE;
    // The administrative state is applied to the "lapb" layer of the connection-oriented link. The
    // entity id is not used, as the link is addressed by its own constant.
    if (COM_LinkAdmin(LINK_RFU_CO, "lapb", down ? ADMIN_DOWN : ADMIN_UP) != OK)
        return RFU_log_unexpected(FILE_NAME,
                                  down ? "COM_LinkAdmin(LINK_RFU_CO, \"lapb\", ADMIN_DOWN)"
                                       : "COM_LinkAdmin(LINK_RFU_CO, \"lapb\", ADMIN_UP)",
                                  __LINE__);
    return OK;
}

// Sends the protection mute message directly, 1 for enable and 0 otherwise, without setting
// "protection-mute-transmitter". The sender's outcome is not passed back, so the set succeeds
// either way.
int DEBUG_PROT_MUTE_TRANSMITTER_set(ENTITY_ID id, int, uint32_t value)
{
    DM_LogMsg(id, RFU_MUTE_DEBUG_FLAG, "DEBUG_PROT_MUTE_TRANSMITTER_set: data=%s \n",
              value == RFU_ENABLE ? "ENABLE" : "DISABLE");
    RFU_COMM_send_protection_mute_unmute_message_to_RFU(id, value == RFU_ENABLE ? 1 : 0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The rows

struct IntRow {
    // Points at a string literal or one of the constexpr arrays above, both of which last for the
    // whole run, so copying the pointer into the final row is enough.
    const char *name;
    const char *info;  // none: the description file's
    // The masks joined by |: persistence, unit types, synchronisation and hook behaviour. Zero is
    // allowed and means none of them, as in "tx-index".
    uint32_t flags;
    int privilege;
    // In the scale of the stored value, not of the value shown: a half-dB row with -198 here reads
    // as -99. For a named value it is the code and not the position in the list.
    int32_t def;
    int32_t low;   // a named value's first value
    int32_t high;  // plain numbers
    // The descriptor holds its limits as unsigned, so -50 is kept as 4294967246; this flag is what
    // tells it from a very large number.
    bool is_signed;
    // Null for plain numbers. The list must have static storage, because the descriptor keeps this
    // pointer and not a copy of the names.
    const char *const *names;
    // Zero for plain numbers. With low it fixes the range of a named value: 12 bands from 2 cover
    // the codes 2 to 13.
    int name_count;
    // A hook left out stays null and is handed to the descriptor that way. Their order in the row
    // helpers is set, get, test, so a row with a test but no get passes nullptr in between.
    DM_INT_SET_HOOK set = nullptr;
    DM_INT_GET_HOOK get = nullptr;
    DM_INT_TEST_HOOK test = nullptr;
};

// Makes a plain number row with no name list. The limits are given in the stored scale, and
// is_signed has to agree with them.
IntRow num(const char *name, const char *info, uint32_t flags, int priv, int32_t def, int32_t low, int32_t high,
           bool is_signed, DM_INT_SET_HOOK set = nullptr, DM_INT_GET_HOOK get = nullptr,
           DM_INT_TEST_HOOK test = nullptr)
{
    // Filled by position, so the order here must match the fields of IntRow; a field added in the
    // middle of the struct would shift the values after it.
    return {name, info, flags, priv, def, low, high, is_signed, nullptr, 0, set, get, test};
}

template <size_t n>
IntRow named(const char *name, const char *info, uint32_t flags, int priv, int32_t def, int32_t low,
             const char *const (&names)[n], DM_INT_SET_HOOK set = nullptr, DM_INT_GET_HOOK get = nullptr,
             DM_INT_TEST_HOOK test = nullptr)
{
    // The list comes in by reference, so n is the array's real length and a name added to a list
    // is counted without touching its rows. The high limit is passed as 0 because the count sets
    // the range.
    return {name, info, flags, priv, def, low, 0, false, names, int(n), set, get, test};
}

std::vector<IntRow> integer_rows()
{
    // Returned by value and needed only while RFU_PARAM_create fills the descriptors; nothing
    // keeps a pointer to a row. The rows are grouped as configuration, commands and the unit's own
    // values, and most unit values leave info null to take the description file's text.
    return {
        // Configuration.
        num("pm-rx-level-threshold-1", "RFU Performance Monitoring RX Level Threshold 1 Configuration", P | C | M, OP,
            -50, -75, -15, true, SEND_set<PM_RX_LEVEL_THRESHOLD1, 2>),
        num("pm-rx-level-threshold-2", "RFU Performance Monitoring RX Level Threshold 2 Configuration", P | C | M, OP,
            -68, -75, -15, true, SEND_set<PM_RX_LEVEL_THRESHOLD2, 2>),
        num("pm-tx-level-threshold", "RFU Performance Monitoring Tx Level Threshold Configuration", P | C | M, OP, 25,
            -50, 34, true, SEND_set<PM_TX_LEVEL_THRESHOLD>),
        named("atpc-admin", "RFU ATPC Enable/Disable Configuration", P | C | S, OP, RFU_DISABLE, 2, enable_disable,
              ATPC_ENABLE_set),
        num("tx-freq", "RFU Tx Frequency Configuration", P | C | S, OP, 37086000, 0, U32_MAX, false, TX_FREQ_set,
            nullptr, TX_FREQ_test),
        num("atpc-ref-rx-level", "RFU ATPC Reference Rx Level Configuration", P | C | M, OP, -60, -70, -30, true,
            SEND_set<ATPC_REF_RX_LEVEL>),
        num("rx-freq", "RFU Rx Frequency Configuration", P | C | S, OP, 38346000, 0, U32_MAX, false, RX_FREQ_set,
            nullptr, RX_FREQ_test),
        named("mute-tx", "RFU Mute Transmitter configuration", P | C | M | B, OP, RFU_DISABLE, 2, enable_disable,
              MUTE_TRANSMITTER_set),
        num("unfaded-rsl", "RFU Unfaded Rx Level Configuration", P | C | S, OP, -70, -75, 15, true),
        named("rfu-mode", "RFU Mode configuration", P | K, OP, 2, 2, rfu_modes, RFU_MODE_set, nullptr, RFU_MODE_test),
        named("rsl-connector-source", "RFU RX Level Connector Source Configuration", P | K, OP, 2, 2,
              connector_sources, SEND_set<RSL_CONNECTOR_SOURCE>),
        num("delay-calibration", "RFU Delay Calibration Configuration", P | G | H | K, OP, 0, -130, 130, true,
            DELAY_CALIBRATION_set, DELAY_CALIBRATION_get),
        named("predistortion-admin", "RFU Pre-distortion Enable Configuration (Mirror of pd-admin in PD entity)",
              P | C | M, INT, RFU_ON, 0, off_on, SEND_set<PREDISTORTION_ENABLE>),
        num("max-tx-level", "RFU Maximum Transmit Level Configuration", P | C | M, OP, 15, -50, 34, true,
            MAX_TRANSMIT_LEVEL_set),
        num("log-interval", "RFU Log interval configuration, in seconds", P | K | L | T, OP, 5, 1, 600, false,
            SEND_set<LOG_INTERVAL>),
        named("log-admin", "RFU Log Enable/Disable Configuration", P | K | L | T, OP, RFU_ENABLE, 2, enable_disable,
              LOG_ENABLE_set),
        named("green-mode-admin", "Activate Green Mode", P | S | T, OP, RFU_DISABLE, 2, enable_disable,
              GREEN_MODE_ENABLE_set),
        num("green-mode-ref-rx-level", "RFU Green Mode Reference Rx Level Configuration", P | M | T, OP, -60, -70, -30,
            true, SEND_set<GREEN_MODE_REF_RX_LEVEL>),
        num("atpc-override-tx-level", "ATPC override transmission signal level due to expiration of ATPC Timer",
            P | C | S, OP, 15, -50, 34, true),
        num("atpc-timeout", "ATPC timeout[sec] - following the expiration of which, ATPC override will begin",
            P | C | S, OP, 0, 0, 600, true, ATPC_TIMEOUT_set, nullptr, ATPC_TIMEOUT_test),
        named("atpc-override-state", "The state of the ATPC override mechanism", P | C | S, RO, RFU_OFF, 0, off_on,
              ATPC_OVERRIDE_STATE_set),
        named("en-alarm-gen-on-rsl-degrade", "trap rsl admin state", P | C | S | PARAM_NO_CHANGE, OP, RFU_DISABLE, 2,
              enable_disable, EN_ALARM_GEN_ON_RSL_DEGRADE_set),
        num("rsl-degrade-alarm-gen-nominal-level", "rsl degrade nominal level", P | C | S, OP, -60, -100, 0, true),
        num("rsl-degrade-alarm-gen-degradation-margin", "rsl degradation margin", P | C | S, OP, 10, 0, 30, true),
        named("indoor-to-indoor-admin", "", P | PARAM_SKIP_INIT, INT, RFU_DISABLE, 2, enable_disable),

        // Commands.
        named("rfu-rf-loopback", "RFU RF Loopback Enable Command", C | PARAM_SYS_CONFIG, OP, 0, 0, off_on,
              RFU_RF_LOOPBACK_COMMAND_set, nullptr, RFU_RF_LOOPBACK_COMMAND_test),
        named("rfu-if-loopback", "RFU IF Loopback Enable Command", T | PARAM_SYS_CONFIG, INT, 0, 0, off_on,
              RFU_IF_LOOPBACK_COMMAND_set, nullptr, RFU_IF_LOOPBACK_COMMAND_test),
        named("quillet-debug-mode", "RFU Quillet Debug Mode Command", C, INT, 0, 0, off_on, QUILLET_DEBUG_MODE_set),
        num("last-cfg-parameter-sent", "RFU Last Configuration Parameter Sent Command", C, INT, 3, 0, 3, false,
            LAST_CFG_PARAMETER_SENT_set),
        num("tx-freq-local-remote", "RFU Change Tx Frequency Local Remote Command", C | N, OP, 37086000, 0, U32_MAX,
            false, TX_FREQ_LOCAL_REMOTE_set, nullptr, TX_FREQ_LOCAL_REMOTE_test),
        num("rx-freq-local-remote", "RFU Change Rx Frequency Local Remote Command", C | N, OP, 38346000, 0, U32_MAX,
            false, RX_FREQ_LOCAL_REMOTE_set, nullptr, RX_FREQ_LOCAL_REMOTE_test),
        named("soft-reset", "RFU Software Reset Command", C | N | G, INT, 0, 0, off_on, SEND_set<SOFT_RESET>,
              SOFT_RESET_get),
        named("delay-calibration-operation", "RFU Delay Calibration Command", K | N, INT, 2, 2, delay_operations,
              DELAY_CALIBRATION_OPERATION_set),
        named("mse-forward", "RFU MSE Forward Command", K | L | T | N, OP, RFU_DISABLE, 2, enable_disable),
        num("log-time", "RFU Log Time Command", K | L | T | N, INT, 0, 0, U32_MAX, false, SEND_set<LOG_TIME>),
        named("protection-mute-transmitter", "Protection Mute RFU Transmitter Command", N | PARAM_SKIP_INIT, INT,
              RFU_ENABLE, 2, enable_disable, PROT_MUTE_TRANSMITTER_set),
        named("xpic-mute-transmitter", "XPIC Mute RFU Transmitter Command", N | PARAM_SKIP_INIT, INT, RFU_ENABLE, 2,
              enable_disable, XPIC_MUTE_TRANSMITTER_set),
        named("update-previous-pm-interval", "Update previous Performance minitor interval Command", C | N, INT, 0, 0,
              off_on, SEND_set<UPDATE_PREVIOUS_PM_INTERVAL>),
        named("idu-type-wend-command", "Simulate IDU type wend command to the RFU", C | N, INT, 0, 0, off_on,
              SEND_set<IDU_TYPE_WEND_COMMAND>),
        num("occupied-bw-command", "Occupied bandwidth command sent to RFU", C | N | G, INT, 5000, 0, 56000, false,
            OCCUPIED_BW_COMMAND_set, OCCUPIED_BW_COMMAND_get),
        named("modem-qam-command", "Modem QAM command sent to RFU", C | N | G, INT, 4, 2, qam_codes,
              SEND_set<MODEM_QAM_COMMAND>, MODEM_QAM_COMMAND_get),
        num("modem-fast-qam-command", "Fast Modem QAM command sent to RFU", T | N, INT, 128, 4, 1024, false,
            MODEM_FAST_QAM_COMMAND_set),
        named("connection-oriented-communication-admin", "RFU connection oriented communication admin", C | N, INT,
              RFU_DISABLE, 2, enable_disable, CONNECTION_ORIENTED_COMMUNICATION_ADMIN_set),
        named("debug-protection-mute-transmitter", "Debug rotection Mute RFU Transmitter Command",
              N | PARAM_SKIP_INIT, INT, RFU_DISABLE, 2, enable_disable, DEBUG_PROT_MUTE_TRANSMITTER_set),
        num("write-fpga-command", "RFU Write Fpga Command", K | N, INT, 0, 0, U32_MAX, false,
            SEND_set<WRITE_FPGA_COMMAND>),

        // The unit's status, capabilities and ranges.
        named("standard-organization", nullptr, C, RO, 2, 2, standard_organizations),
        num("rfu-temp", nullptr, G, RO, 25, -328, 392, true, nullptr, RFU_TEMP_get),
        num("temp-in-celsius", nullptr, C, RO, 25, -200, 200, true),
        num("temp-in-fahrenheit", nullptr, C, RO, 77, -328, 392, true),
        num("tx-level-status", nullptr, C, RO, 0, -99, 34, true),
        num(RX_LEVEL, nullptr, C | G | H, RO, -198, -199, 0, true, nullptr, CONVERT_get<RX_LEVEL, RFU_HALF_DB>),
        num("synthesizer-status", nullptr, C, RO, 0, 0, U32_MAX, false),
        num("power-supply-status", nullptr, C, RO, 0, 0, U32_MAX, false),
        named("band", nullptr, C, RO, 6, 2, bands),
        num(MIN_TX_FREQ, nullptr, C | G | H, RO, 0, 0, U32_MAX, false, MIN_TX_FREQ_set,
            CONVERT_get<MIN_TX_FREQ, RFU_TIMES_TEN>),
        num(MAX_TX_FREQ, nullptr, C | G | H, RO, 214748364, 0, U32_MAX, false, MAX_TX_FREQ_set,
            CONVERT_get<MAX_TX_FREQ, RFU_TIMES_TEN>),
        num("tx-rx-freq-separation", nullptr, C | G, RO, -126000, -100000000, 100000000, true, nullptr,
            TX_RX_FREQ_SEPARATION_get),
        num(WEND_TX_RX_FREQ_SEPARATION, nullptr, W | G | H, INT, -126000, -100000000, 100000000, true, nullptr,
            CONVERT_get<WEND_TX_RX_FREQ_SEPARATION, RFU_TIMES_TEN>),
        num("min-bandwidth", nullptr, T | L | K, RO, 0, 0, U32_MAX, false),
        num("max-bandwidth", nullptr, T | L | K, RO, 5600, 0, U32_MAX, false),
        num("phase-noise", nullptr, T, INT, -102, -2147483647, 2147483647, true),
        num("pmax", nullptr, C | N, RO, 34, -50, 34, true, PMAX_set),
        // Performance values of the 15-minute intervals (main, diversity, combined).
        num(PM_CURRENT_MIN_RX_LEVEL, nullptr, C | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MIN_RX_LEVEL, RFU_HALF_DB>),
        num(PM_CURRENT_MAX_RX_LEVEL, nullptr, C | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MAX_RX_LEVEL, RFU_HALF_DB>),
        num("pm-current-min-tx-level", nullptr, C, INT, -99, -99, 34, true),
        num("pm-current-max-tx-level", nullptr, C, INT, -99, -99, 34, true),
        num(PM_CURRENT_TX_LEVEL_THRESH1_EXCEED, nullptr, C | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_CURRENT_TX_LEVEL_THRESH1_EXCEED, RFU_CAP_900>),
        num(PM_CURRENT_RX_LEVEL_THRESH1_EXCEED, nullptr, C | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH1_EXCEED, RFU_CAP_900>),
        num(PM_CURRENT_RX_LEVEL_THRESH2_EXCEED, nullptr, C | G | H, INT, 0, 0, U32_MAX, false, PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_set, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH2_EXCEED, RFU_CAP_900>),
        num(PM_PREVIOUS_MIN_RX_LEVEL, nullptr, C | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MIN_RX_LEVEL, RFU_HALF_DB>),
        num(PM_PREVIOUS_MAX_RX_LEVEL, nullptr, C | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MAX_RX_LEVEL, RFU_HALF_DB>),
        num("pm-previous-min-tx-level", nullptr, C, INT, 0, -99, 34, true),
        num("pm-previous-max-tx-level", nullptr, C, INT, 0, -99, 34, true),
        num(PM_PREVIOUS_TX_LEVEL_THRESH1_EXCEED, nullptr, C | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_PREVIOUS_TX_LEVEL_THRESH1_EXCEED, RFU_CAP_900>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED, nullptr, C | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED, RFU_CAP_900>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED, nullptr, C | N | G | H, INT, 0, 0, U32_MAX, false, PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_set, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED, RFU_CAP_900>),
        num(PM_CURRENT_MIN_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MIN_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(PM_CURRENT_MAX_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MAX_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_DIVERSITY, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_DIVERSITY, RFU_CAP_900>),
        num(PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY, RFU_CAP_900>),
        num(PM_PREVIOUS_MIN_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MIN_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(PM_PREVIOUS_MAX_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MAX_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_DIVERSITY, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_DIVERSITY, RFU_CAP_900>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY, nullptr, K | N | G | H, INT, 0, 0, U32_MAX, false, PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY, RFU_CAP_900>),
        num(PM_CURRENT_MIN_RX_LEVEL_COMBINED, nullptr, K | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MIN_RX_LEVEL_COMBINED, RFU_HALF_DB>),
        num(PM_CURRENT_MAX_RX_LEVEL_COMBINED, nullptr, K | G | H, INT, -15, -199, 0, true, nullptr, CONVERT_get<PM_CURRENT_MAX_RX_LEVEL_COMBINED, RFU_HALF_DB>),
        num(PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_COMBINED, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH1_EXCEED_COMBINED, RFU_CAP_900>),
        num(PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED_set, CONVERT_get<PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED, RFU_CAP_900>),
        num(PM_PREVIOUS_MIN_RX_LEVEL_COMBINED, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MIN_RX_LEVEL_COMBINED, RFU_HALF_DB>),
        num(PM_PREVIOUS_MAX_RX_LEVEL_COMBINED, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<PM_PREVIOUS_MAX_RX_LEVEL_COMBINED, RFU_HALF_DB>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_COMBINED, nullptr, K | G | H, INT, 0, 0, U32_MAX, false, nullptr, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH1_EXCEED_COMBINED, RFU_CAP_900>),
        num(PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED, nullptr, K | N | G | H, INT, 0, 0, U32_MAX, false, PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED_set, CONVERT_get<PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED, RFU_CAP_900>),
        named("communication-status", nullptr, C, RO, COMMUNICATION_STATUS_DISCONNECTED, 2, communication_states),
        num(MIN_RX_FREQ, nullptr, C | G | H, RO, 0, 0, U32_MAX, false, MIN_RX_FREQ_set,
            CONVERT_get<MIN_RX_FREQ, RFU_TIMES_TEN>),
        num(MAX_RX_FREQ, nullptr, C | G | H, RO, 214748364, 0, U32_MAX, false, MAX_RX_FREQ_set,
            CONVERT_get<MAX_RX_FREQ, RFU_TIMES_TEN>),
        named("internal-download-status", nullptr, C, RO, 0, 0, download_states),
        num("internal-download-counter", nullptr, C, RO, 0, 0, U32_MAX, false),
        named("rfu-type", nullptr, C | G | H, RO, RFU_TYPE_UNKNOWN, 1, rfu_type_names, RFU_TYPE_set, RFU_TYPE_get),
        named("rf-loopback-support", nullptr, C, RO, 0, 0, no_yes),
        named("if-loopback-support", nullptr, T, RO, 0, 0, no_yes),
        named("pd-cal-tables-format", nullptr, T, INT, 2, 0, pd_formats),
        num("alarm-status", nullptr, C, INT, 0, 0, U32_MAX, false, ALARM_STATUS_set),
        num("alarm-status2", nullptr, T | L | K, INT, 0, 0, U32_MAX, false, ALARM_STATUS2_set),
        num("alarm-status3", nullptr, T, INT, 0, 0, U32_MAX, false, ALARM_STATUS3_set),
        named("predistortion-support", nullptr, C, RO, 0, 0, off_on),
        num("lo-sense", nullptr, C, RO, 0, 0, 1, false),
        num("cable-tilt", nullptr, C, RO, 0, 0, 100, false),
        named(IFC_SUPPORT, nullptr, C | G | H, RO, 3, 0, ifc_support, nullptr, CONVERT_get<IFC_SUPPORT, RFU_IFC>),
        num("pmin", nullptr, C, RO, -50, -50, 34, true, PMIN_set),
        num(RX_LEVEL_DIVERSITY, nullptr, K | G | H, RO, -198, -199, 0, true, nullptr,
            CONVERT_get<RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(RX_LEVEL_COMBINED, nullptr, K | G | H, RO, -198, -199, 0, true, nullptr,
            CONVERT_get<RX_LEVEL_COMBINED, RFU_HALF_DB>),
        num("temp-in-celsius-pa", nullptr, T | L | K, INT, 25, -200, 200, true),
        num("tx-index", nullptr, 0, INT, 0, 0, U32_MAX, false),
        num("tx-variance", nullptr, C, INT, 0, 0, U32_MAX, false, TX_VARIANCE_set),
        num("rx-variance", nullptr, C, INT, 0, 0, U32_MAX, false),

        // Engineering values of Corvane units.
        num("min-snr", nullptr, K, INT, 0, 0, 255, false),
        num("max-snr", nullptr, K, INT, 0, 0, 255, false),
        num("min-ne", nullptr, K, INT, 0, 0, 255, false),
        num("max-ne", nullptr, K, INT, 0, 0, 255, false),
        num("agc-state", nullptr, K, INT, 0, 0, 7, false),
        num("map-mid-was", nullptr, K, INT, 0, 0, 255, false),
        num("rx-main-power", nullptr, K, INT, 0, 0, 767, false),
        num("rx-diversity-power", nullptr, K, INT, 0, 0, 767, false),
        num("tx-detector-voltage", nullptr, K, INT, 0, 0, 65535, false),
        num("ne-freq-max", nullptr, K, INT, 0, -7, 7, true),
        num(QUILLET_MIN_RX_LEVEL_MAIN, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<QUILLET_MIN_RX_LEVEL_MAIN, RFU_HALF_DB>),
        num(QUILLET_MAX_RX_LEVEL_MAIN, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<QUILLET_MAX_RX_LEVEL_MAIN, RFU_HALF_DB>),
        num(QUILLET_MIN_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<QUILLET_MIN_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),
        num(QUILLET_MAX_RX_LEVEL_DIVERSITY, nullptr, K | G | H, INT, 0, -199, 0, true, nullptr, CONVERT_get<QUILLET_MAX_RX_LEVEL_DIVERSITY, RFU_HALF_DB>),

        num("delay-calibration-result", nullptr, K | N, INT, 0, -31, 31, true, DELAY_CALIBRATION_RESULT_set),
        named("automatic-delay-calibration-status", nullptr, K, RO, 2, 2, calibration_status),
        num("rfu-address", nullptr, T | L | K, RO, 31, 0, 31, false, RFU_ADDRESS_set),
        named("rfu-installation", nullptr, T | L | K, RO, 0, 0, installations),
        num("pmax-without-pd", nullptr, C, INT, 20, -99, 34, true),
        named("mate-in-lr-tx-freq-change", nullptr, C, INT, 0, 0, off_on, RFU_PARAM_accept),
        named("mate-in-lr-rx-freq-change", nullptr, C, INT, 0, 0, off_on, RFU_PARAM_accept),
        num("seq-nonlin-pd-attn", nullptr, C, INT, 0, 0, 16, false),
        num("tx-if-freq", nullptr, C | N, INT, 350000, 175000, 700000, false, RFU_PARAM_accept),
        num("rx-if-freq", nullptr, C | N, INT, 140000, 70000, 280000, false, RFU_PARAM_accept),
        num("rfu-status", nullptr, C, INT, 0, 0, U32_MAX, false),
        named("rfu-debug-port-admin", nullptr, P | M, INT, RFU_DISABLE, 2, enable_disable, RFU_DEBUG_PORT_ADMIN_set,
              nullptr, RFU_DEBUG_PORT_ADMIN_test),
        named("rfu-xpic-support", nullptr, C, RO, 0, 0, xpic_support),
        num("rfu-q-copartner-carrier", nullptr, T, RO, -1, -1, 6, true),
        num("atpc-timer-counter", nullptr, C | G, RO, 0, 0, 600, false, nullptr, ATPC_TIMER_COUNTER_get),

        // Engineering values of Tobrin units.
        num("tx-loop-integrator-min", nullptr, T, INT, 0, 0, U32_MAX, false),
        num("tx-loop-integrator-max", nullptr, T, INT, 0, 0, U32_MAX, false),
        num("rx-if-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("rx-if-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("tx-if-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("tx-if-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("tx-mmw-detector-min", nullptr, 0, INT, 0, 0, 65535, false),
        num("tx-mmw-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("pwm-mmw-vva-min", nullptr, T, INT, 0, 0, 65535, false),
        num("pwm-mmw-vva-max", nullptr, T, INT, 0, 0, 65535, false),
        num("pwm-rfic-vga-min", nullptr, T, INT, 0, 0, 65535, false),
        num("pwm-rfic-vga-max", nullptr, T, INT, 0, 0, 65535, false),
        num("tx-rfic-accesses", nullptr, T, INT, 0, 0, 65535, false),
        num("rx-rfic-accesses", nullptr, T, INT, 0, 0, 65535, false),
        num("minus-5-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("minus-5-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-3-point-4-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-3-point-4-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-6-point-6-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-6-point-6-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-6-point-7-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-6-point-7-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-14-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-14-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("vtx-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("vtx-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-4-point-25-volt-detector-min", nullptr, T, INT, 0, 0, 65535, false),
        num("plus-4-point-25-volt-detector-max", nullptr, T, INT, 0, 0, 65535, false),
        num("tx-ref-det-diff-min", nullptr, T, INT, 0, 0, U32_MAX, false),
        num("tx-ref-det-diff-max", nullptr, T, INT, 0, 0, 65535, false),
        named("bias-status", nullptr, T, INT, 0, 0, bias_states),
        num("rfu-pa-temp", nullptr, T, INT, -200, -200, 200, true),
        named("xpic-mode", nullptr, T, INT, 0, 0, xpic_modes),
        num("data-sci-errors", nullptr, T, RO, 0, 0, 65535, false),
        num("max-cpu-usage", nullptr, T, INT, 0, 0, 65535, false),
        num("rsl-min", nullptr, T, INT, 0, -2147483647, 2147483647, true),
        num("rsl-max", nullptr, T, INT, 0, -2147483647, 2147483647, true),
        num("mute-status", nullptr, T, INT, 0, 0, U32_MAX, false),
        num("num-of-critical-errors", nullptr, T, INT, 0, 0, U32_MAX, false),
        num("num-of-general-errors", nullptr, T, INT, 0, 0, U32_MAX, false),
    };
}

// A row for a value that is a string of bytes and not a number. These rows have no hooks:
// RFU_PARAM_create passes null for each.
struct TextRow {
    const char *name;
    uint32_t flags;
    int privilege;
    // Capacity handed to the buffer descriptor, so it limits what the parameter can hold.
    int size;
    bool text;  // shown as a text; raw bytes otherwise
};

// The two predistortion entries are raw bytes and become MK_Buffer rows; the numbers and versions
// are texts. The FPGA version is marked for Corvane units, the others are common.
const TextRow text_rows[] = {
    {"serial-number", C, RO, 21, true},
    {"software-version-number", C, RO, 16, true},
    {"part-number", C, RO, 21, true},
    {"pd-ripple-coeff-and-cable-tilt", C, INT, 31, false},
    {"pd-group-delay", C, INT, 17, false},
    {"fpga-version-number", K, RO, 15, true},
};

// RFU_EVENT_create_events makes one event per name, in this order. The names are what other code
// has to use to raise them.
const char *const EVENTS[] = {
    "freq-set-automatically", "reset-occurred", "rfu-mode-changed-to-main", "rfu-mode-changed-to-diversity",
    "rfu-mode-changed-to-combined",
};

// Descriptors live as long as the process: the engine keeps them by pointer.
std::deque<DM_INT_DESC> &int_descs = *new std::deque<DM_INT_DESC>();
// A deque and not a vector: adding at the end leaves earlier elements where they are, so pointers
// taken from back() stay good. It is allocated once and not freed, so no destructor pulls the
// descriptors away at exit.
std::deque<DM_BUFFER_DESC> &buf_descs = *new std::deque<DM_BUFFER_DESC>();
// A vector is enough here, as the engine's pointers lead to the descriptors and not to these rows.
// It also serves as the mark that the tables have been built.
std::vector<MK_PARAM> &param_rows = *new std::vector<MK_PARAM>();

}  // namespace

// Turns the tables into descriptors once, then creates the parameters one at a time and the
// performance parameters last. Creation results are not collected, so the function returns OK even
// if a row could not be made.
int RFU_PARAM_create()
{
    // Filling twice would add a second descriptor and row for each name; a repeated call goes
    // straight to creation with the rows it already has.
    if (param_rows.empty()) {
        for (const IntRow &r : integer_rows()) {
            // The braces zero the whole descriptor, so fields not set below start as zero or null.
            DM_INT_DESC d{};
            d.set_hook = r.set;
            d.get_hook = r.get;
            d.test_hook = r.test;
            // The casts keep the bit pattern, which is how -1 becomes 4294967295 and negative
            // limits reach the unsigned fields unchanged.
            d.def = uint32_t(r.def);
            d.low = uint32_t(r.low);
            d.high = uint32_t(r.high);
            d.is_signed = r.is_signed ? 1 : 0;
            // For a plain number both name fields are empty, zero and null, and the limits above
            // hold the range.
            d.text_tbl_size = r.name_count;
            d.text_tbl = r.names;
            int_descs.push_back(d);
            // The address is that of the copy inside the deque, taken after the push. The local d
            // ends with this pass of the loop, so its address must not be used.
            param_rows.push_back(MK_Int(r.name, r.info, r.flags, r.privilege, &int_descs.back()));
        }
        // Same pattern as for the integers: the descriptor goes into its deque first, then the row
        // takes its address.
        for (const TextRow &r : text_rows) {
            // Only a text row gets a default value; a raw buffer has a null pointer in its place.
            buf_descs.push_back({r.size, nullptr, nullptr, nullptr, r.text ? "" : nullptr, 0, nullptr});
            param_rows.push_back(r.text ? MK_Text(r.name, nullptr, r.flags, r.privilege, &buf_descs.back())
                                        : MK_Buffer(r.name, nullptr, r.flags, r.privilege, &buf_descs.back()));
        }
    }
    // A parameter that cannot be made does not stop the entity.
    for (const MK_PARAM &row : param_rows)
        MK_CreateRows(ENTITY_RFU, {{std::span<const MK_PARAM>(&row, 1)}});
    // Runs after the table rows exist, outside the fill guard, so it is called on every pass
    // through this function.
    RFU_PARAM_create_pm_param();
    return OK;
}

// Creates the events of EVENTS in a single call. Unlike the parameters above, a failure here is
// reported to the caller.
int RFU_EVENT_create_events()
{
    // One zeroed descriptor is shared by the events. It is static because they hold a pointer to
    // it that must outlive this call.
    static const DM_ALARM_DESC event_desc{};
    // The lambda runs on the first call alone, and the language makes that initialisation happen
    // once even with several threads; later calls reuse the same rows.
    static std::vector<MK_ALARM> rows = [] {
        std::vector<MK_ALARM> v;
        for (const char *name : EVENTS)
            v.push_back(MK_Event(name, &event_desc));
        return v;
    }();
    // The first, empty element stands for the parameter list, so this group creates events and no
    // parameters.
    if (MK_CreateRows(ENTITY_RFU, {{{}, rows}}) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}
