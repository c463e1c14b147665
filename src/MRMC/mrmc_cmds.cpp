// The commands of "/radio/mrmc": the script change with its operation mode and
// ACM profile limits (stored for the next start, copied to the partner in slot
// 2 where the radio configuration is mirrored), manual ACM control for tests,
// the look-up table dump and the catalogue rebuild; and the permutation
// catalogue that lets a management station pick a change by number.
#define DM_LOG_FILE "MRMC/mrmc_cmds"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/privilege.h"
#include "engine/rm_api.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_framer.h"
#include "modem_chip/modem_chip.h"
#include "start/global.h"
#include "util/decimal.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The two masks are different bits, so a debug mask can tell the messages of the commands
// (DBG_CMD) from those of the catalogue walk (DBG_PERM).
constexpr uint32_t DBG_CMD = 0x40000000, DBG_PERM = 0x80000;
// Both are forced as the error number just before a command returns ERROR: 9601 when the partner
// is not connected or fails the copied command, 6000 when the maximum profile is above 15 or its
// modulation is too low for the reference class.
constexpr int ERR_SLOT_2_COPY = 9601, ERR_POWER_CLASS = 6000;
constexpr int SLOT_2 = 2, APPLICATION_RM_TIME = 5000;
constexpr uint32_t DISABLE = 3;
// Enable is 0, so a zeroed catalogue record would read as adaptation switched on. That is why code
// that clears a record with memset sets power_admin to ADMIN_DISABLE straight after.
constexpr uint32_t ADMIN_ENABLE = 0, ADMIN_DISABLE = 1;
// The depth also chooses the list. rebuild_permutations keeps it in permutation_depth, and
// gen_scripts_permutation reads it back: 8 goes to the detailed list, 5 to the short one, and
// another value is refused. A new depth needs its own branch there.
constexpr int LONG_PERMUTATION_DEPTH = 8, SHORT_PERMUTATION_DEPTH = 5;
const char SHORT_LIST[] = "scripts-permutation-list";
const char DETAILED_LIST[] = "scripts-full-details-permutation-list";

// What a rebuild reads once for its whole walk, on the instance's engine: the debug mask of
// the instance and "adaptive-tx-power-support" (a get hook that asks the outdoor unit's
// module), which no step of the walk changes.
struct RebuildInputs {
    bool active = false;
    uint32_t debug = ~0u;
    // Set after the first read whatever its result, so a failed read is remembered too, and later
    // steps of the same walk get the same error without asking again.
    bool support_read = false;
    int support_result = ERROR;
    uint32_t support = 0;
    bool filter_read = false;
    MRMC_FILTER_INPUTS filter;
    // The selection name the walk asked for last, with its value and its script's header:
    // every step below one selection names it again.
    std::string named;
    uint32_t named_value = 0;
    // Doubles as the validity mark of the three fields: while it is null nothing has been found
    // yet and named_selection does a full look-up. The header is borrowed from the script tables,
    // so it must not outlive the walk; the reset at the end of a rebuild drops it.
    const modem_script_hdr *named_header = nullptr;
};
// Plain data without a lock. rebuild_permutations fills and clears it, and that function, the
// script change and the word completion are all run through DM_RunOnEngineCall on MRMC_engine().
// Code that reads it from another thread would need protection of its own.
RebuildInputs Rebuild;

// Outside a rebuild this is a fresh read; during one, the first call reads and the later ones
// repeat both the value and the result. Callers must test the result before they use the value.
int power_support(ENTITY_ID id, uint32_t *support)
{
    if (!Rebuild.active)
        return DM_IntGetByName(id, "adaptive-tx-power-support", 0, support, DO_DEF);
    if (!Rebuild.support_read) {
        Rebuild.support_result = DM_IntGetByName(id, "adaptive-tx-power-support", 0, &Rebuild.support, DO_DEF);
        Rebuild.support_read = true;
    }
    *support = Rebuild.support;
    return Rebuild.support_result;
}

// During a rebuild the mask read at its start is handed on. Otherwise ~0u goes in, which has each
// bit set and so rules no message out by itself.
#define PERM_DEBUG(id, ...) MRMC_DEBUG(Rebuild.active ? Rebuild.debug : ~0u, id, DBG_PERM, __VA_ARGS__)

// The position in this array is the operation mode's number: 0 regular, 1 fixed, 2 adaptive. The
// catalogue stores that number, the comparisons branch on it and snmp_change_script_by_idx_cmd
// turns it back into the word, so the order must stay.
const char *const MODES[] = {"regular-mode", "acm-fixed-mode", "acm-adaptive-mode"};
const char *const DIRECTIONS[] = {"tx-profile", "rx-profile"};
const char *const ACTIONS[] = {"specific_profile", "increase", "decrease"};
// The completions of these two arrays offer a single word by passing the address of one element
// with a count of 1. The index is worked out from the current state, so swapping the words would
// offer the wrong one.
const char *const TIMER_ACTIONS[] = {"start", "stop"};
const char *const SWITCH[] = {"off", "on"};

// A null first argument compares as different, so an absent word needs no test by the caller. The
// second argument must not be null.
bool is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }
bool last_is_help(int argc, char **argv) { return argc > 0 && is(argv[argc - 1], "--help"); }

// The thread's CLI mode is 1 while a candidate is checked, and 0 again however
// the check ends.
struct CandidateMode {
    CandidateMode() { DM_SetCliMode(1); }
    // Sets 0 and not the mode found at construction, so two of these must not nest: the end of the
    // inner one would end the outer one's mode as well.
    ~CandidateMode() { DM_SetCliMode(0); }
};

// Returns null after logging a check line when the instance has no user data; callers have to test
// the pointer before they write the candidate fields.
mrmc_user_data *user_data(ENTITY_ID id)
{
    auto *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    if (ud == nullptr)
        DM_CHECK_LINE("mrmc_user_data == NULL");
    return ud;
}

// What a selection's name (a word of the script-change command) stands for: its value
// (the viewer's reading of the name) and the header of its script.
enum class Named { NO_VALUE, NO_SELECTION, NO_HEADER, FOUND };

Named named_selection(char *name, uint32_t *value, const modem_script_hdr **header)
{
    // The name is compared by content, since the caller's buffer may hold another word by the next
    // call. A hit saves both look-ups below. Failures are not kept, so a bad name goes through the
    // full search each time.
    if (Rebuild.active && Rebuild.named_header != nullptr && Rebuild.named == name) {
        *value = Rebuild.named_value;
        *header = Rebuild.named_header;
        return Named::FOUND;
    }
    if (MRMC_SCRIPT_viewer(TO_INT, name, value, 0) != OK)
        return Named::NO_VALUE;
    user_selection sel;
    // The viewer's value and the script's number are different keys. The value finds the
    // selection, and mrmc_val of that selection finds the header.
    if (!MRMC_find_selection(*value, &sel))
        return Named::NO_SELECTION;
    if ((*header = MRMC_find_header(sel.mrmc_val)) == nullptr)
        return Named::NO_HEADER;
    if (Rebuild.active) {
        Rebuild.named = name;
        Rebuild.named_value = *value;
        Rebuild.named_header = *header;
    }
    return Named::FOUND;
}

// The value of a selection's name alone, as the viewer reads it.
int named_value(char *name, uint32_t *value)
{
    const modem_script_hdr *h = nullptr;
    // A name without a selection or header still counts as OK here, because the viewer has already
    // written the value by then. Callers that need the script itself use named_selection.
    return named_selection(name, value, &h) == Named::NO_VALUE ? ERROR : OK;
}

// The parameter's name decides how the text is read, so the same word can be valid for one
// parameter and not for another. Null and empty texts are refused before the conversion is asked.
int to_value(ENTITY_ID id, const char *name, const char *text, uint32_t *value)
{
    if (text == nullptr || *text == '\0')
        return ERROR;
    return DM_ConvertStrValToIntByName(id, name, 0, text, value);
}

// The number after the last "-" ("profile-7" gives 7).
bool profile_number(const char *text, int16_t *out)
{
    // The last dash is the separator and not a sign: in "profile--3" the number read is 3, not -3.
    // Without a dash, or when the number does not parse, the result is false and *out keeps its
    // old value.
    const char *dash = text != nullptr ? std::strrchr(text, '-') : nullptr;
    if (dash == nullptr)
        return false;
    int32_t n = 0;
    if (!parse_decimal(dash + 1, INT16_MIN, INT16_MAX, &n))
        return false;
    *out = int16_t(n);
    return true;
}

// Does more than test: the flags decide whether the value is merely checked (DO_TEST) or stored
// (DO_FILE). The call argument is text for the log and has no effect on the write.
int test_set(ENTITY_ID id, const char *name, uint32_t value, uint32_t flags, const char *call)
{
    if (DM_IntSetByName(id, name, 0, value, flags) != OK)
        return MRMC_log_unexpected(call, __LINE__);
    return OK;
}

// The stored value of a parameter back to its default; nothing when none is stored.
int reset_stored(ENTITY_ID id, const char *name, const char *get_call, const char *set_call)
{
    uint32_t stored = 0, def = 0;
    // A failed read from the file means that nothing is stored, which is already the wanted state,
    // so it is a success and not an error.
    if (DM_IntGetByName(id, name, 0, &stored, DO_FILE) != OK)
        return OK;
    if (DM_IntGetByName(id, name, 0, &def, DO_DEFAULT) != OK)
        return MRMC_log_unexpected(get_call, __LINE__);
    // Written only when the two differ, so resetting a parameter that already holds its default
    // causes no write.
    if (stored != def && DM_IntSetByName(id, name, 0, def, DO_FILE) != OK)
        return MRMC_log_unexpected(set_call, __LINE__);
    return OK;
}

// The modulation of the maximum profile must reach the power reference class.
bool class_suits(uint32_t ref_class, uint32_t qam)
{
    // Indexed by reference class, with 0 meaning no floor. Class 2 has the floor 64: a profile
    // with QAM 16 fails and one with 64 passes. Classes 0 and 4, and numbers from 5 up, accept any
    // modulation.
    static const uint32_t floors[] = {0, 16, 64, 256, 0};
    if (ref_class >= 5 || floors[ref_class] == 0)
        return true;
    // A modulation that MRMC_qam_to_index does not know is refused even when its number lies above
    // the floor.
    return MRMC_qam_to_index(qam) >= 0 && qam >= floors[ref_class];
}

// A change of script, checked whole before anything is stored.
struct Change {
    // In the modes other than adaptive, max carries the one chosen profile and the remaining
    // limits are not used. The default for admin is spelled out because 0 would mean enabled.
    uint32_t script = 0, mode = 0;
    uint32_t max = 0, min = 0, admin = ADMIN_DISABLE, ref_class = 0;
    bool adaptive = false;
};

// Which word comes next depends on the adaptation support and on the words before it. With
// support, "--help" after "enable-adaptive-power" (argc 6) answers "Reference class", and one word
// later (argc 7) "Minimum profile". Without support the minimum profile follows the maximum
// directly, at argc 5. Positions past these print just <cr>.
int adaptive_help(int argc, char **argv, uint32_t support)
{
    if (support == 1 && argc == 5 && is(argv[4], "--help")) {
        static const char *const words[] = {"enable-adaptive-power", "disable-adaptive-power"};
        static const char *const help[] = {"Enable TX maximum power adaptation", "Disable TX maximum power adaptation"};
        return GLOBAL_command_help(words, help, 2);
    }
    if (support == 1 && argc > 4 && is(argv[4], "enable-adaptive-power")) {
        if (argc == 6 && is(argv[5], "--help"))
            return CMD_printf("Reference class\n");
        if (argc == 7 && is(argv[6], "--help")) {
            CMD_printf("Minimum profile\n");
            return CMD_printf("<cr>\n");
        }
    } else if ((support == 1 && argc == 6 && is(argv[5], "--help")) || (support != 1 && argc == 5 && is(argv[4], "--help"))) {
        CMD_printf("Minimum profile\n");
        return CMD_printf("<cr>\n");
    }
    return CMD_printf("<cr>\n");
}

// Steps of the adaptive mode: the limits, the power adaptation and their tests.
int check_adaptive(ENTITY_ID id, int argc, char **argv, uint32_t support, Change *c)
{
    // Enabling makes the reference class mandatory, and that word is argv[5], so fewer than 6
    // words cannot be a complete command.
    if (support == 1 && argc > 4 && is(argv[4], "enable-adaptive-power") && argc < 6) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    if (to_value(id, "max-adaptive-acm-rx-profile", argv[3], &c->max) != OK) {
        CMD_printf("Unknown or missing profile\n");
        return ERROR;
    }
    // Index of the optional minimum profile. Without support it is 4, right after the maximum;
    // with support argv[4] is the adaptation word and it becomes 5; when adaptation is enabled
    // argv[5] is the reference class and it moves on to 6.
    int min_at = support == 1 ? 5 : 4;
    // A missing or empty word is not an error: admin then keeps its ADMIN_DISABLE default.
    if (support == 1 && argc > 4 && argv[4][0] != '\0' && to_value(id, "adaptive-tx-power-admin", argv[4], &c->admin) != OK) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    if (c->admin == ADMIN_ENABLE) {
        if (argc <= 5 || to_value(id, "adaptive-tx-power-reference-class", argv[5], &c->ref_class) != OK) {
            CMD_printf("Unknown or missing reference class\n");
            return ERROR;
        }
        if (test_set(id, "adaptive-tx-power-reference-class", c->ref_class, DO_TEST,
                     "DM_IntSetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, reference, DO_TEST)") != OK)
            return ERROR;
        // The header is needed for the modulation of the maximum profile. c->script must be filled
        // before this function is called, which change_script does as its first conversion.
        user_selection sel;
        const modem_script_hdr *h = nullptr;
        if (!MRMC_find_selection(c->script, &sel) || (h = MRMC_find_header(sel.mrmc_val)) == nullptr) {
            DM_LogMsg(id, 0x400000, "MRMC: didn't find %d user_selection in hash \n", int(c->script));
            return ERROR;
        }
        // The range test has to stand first: it keeps an index above 15 from reaching profiles[].
        // Both refusals report the same error number.
        if (c->max > 15 || !class_suits(c->ref_class, h->profiles[c->max].qam)) {
            DM_ErrnoSetForce(ERR_POWER_CLASS);
            return ERROR;
        }
        min_at = 6;
    }
    // The minimum is optional and stays 0 when the word is missing or empty.
    if (argc > min_at && argv[min_at][0] != '\0' &&
        to_value(id, "min-adaptive-acm-rx-profile", argv[min_at], &c->min) != OK) {
        CMD_printf("Unknown or missing profile\n");
        return ERROR;
    }
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr)
        return ERROR;
    // Both limits are placed in the user data before the tests below, so a parameter hook that
    // consults the candidate finds this pair and not the one of an earlier command.
    ud->candidate_max_profile = int16_t(c->max);
    ud->candidate_min_profile = int16_t(c->min);
    // The chain stops at the first refusal. The minimum is tested under two names because
    // store_change writes it both as the lower ACM limit and as the Ethernet shutdown threshold.
    return test_set(id, "max-adaptive-acm-rx-profile", c->max, DO_TEST,
                    "DM_IntSetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, max_profile, DO_TEST)") == OK &&
                   test_set(id, "min-adaptive-acm-rx-profile", c->min, DO_TEST,
                            "DM_IntSetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, min_profile, DO_TEST)") == OK &&
                   test_set(id, "eth-shutdown-threshold-profile", c->min, DO_TEST,
                            "DM_IntSetByName(id, ETH_SHUTDOWN_THRESHOLD_PROFILE, 0, min_profile, DO_TEST)") == OK &&
                   test_set(id, "adaptive-tx-power-admin", c->admin, DO_TEST,
                            "DM_IntSetByName(id, ADAPTIVE_POWER_ADMIN, 0, power_admin, DO_TEST)") == OK
               ? OK
               : ERROR;
}

// Serves the regular mode as well as the fixed one, since change_script comes here for each mode
// other than 2. argv[3] is present because change_script_cmd refuses fewer than four words.
int check_fixed(ENTITY_ID id, char **argv, Change *c)
{
    if (to_value(id, "current-tx-profile", argv[3], &c->max) != OK) {
        CMD_printf("Wrong profile\n");
        return ERROR;
    }
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr)
        return ERROR;
    ud->candidate_max_profile = int16_t(c->max);
    ud->candidate_min_profile = 0;
    return test_set(id, "current-tx-profile", c->max, DO_TEST,
                    "DM_IntSetByName(id, CURRENT_TX_PROFILE, 0, max_profile, DO_TEST)") == OK &&
                   test_set(id, "max-adaptive-acm-rx-profile", c->max, DO_TEST,
                            "DM_IntSetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, max_profile, DO_TEST)") == OK
               ? OK
               : ERROR;
}

// Stores the values of the chosen mode and puts those of the other mode back to their defaults, so
// limits from an earlier change do not linger. It trusts its input: the tests were made in
// check_adaptive or check_fixed. The first failed write ends it with ERROR.
int store_change(ENTITY_ID id, const Change &c)
{
    if (c.adaptive) {
        if (test_set(id, "max-adaptive-acm-rx-profile", c.max, DO_FILE,
                     "DM_IntSetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, max_profile, DO_FILE)") != OK ||
            test_set(id, "min-adaptive-acm-rx-profile", c.min, DO_FILE,
                     "DM_IntSetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, min_profile, DO_FILE)") != OK ||
            test_set(id, "eth-shutdown-threshold-profile", c.min, DO_FILE,
                     "DM_IntSetByName(id, ETH_SHUTDOWN_THRESHOLD_PROFILE, 0, min_profile, DO_FILE)") != OK ||
            test_set(id, "adaptive-tx-power-admin", c.admin, DO_FILE,
                     "DM_IntSetByName(id, ADAPTIVE_POWER_ADMIN, 0, power_admin, DO_FILE)") != OK)
            return ERROR;
        // With adaptation off, a reference class stored by an earlier change has no meaning, so it
        // goes back to its default and is not overwritten with the 0 held in the change.
        int r = c.admin != ADMIN_DISABLE
                    ? test_set(id, "adaptive-tx-power-reference-class", c.ref_class, DO_FILE,
                               "DM_IntSetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, reference, DO_FILE)")
                    : reset_stored(id, "adaptive-tx-power-reference-class",
                                   "DM_IntGetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, &data_def, DO_DEFAULT)",
                                   "DM_IntSetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, data_def, DO_FILE)");
        if (r != OK || reset_stored(id, "current-tx-profile", "DM_IntGetByName(id, CURRENT_TX_PROFILE, 0, &data_def, DO_DEFAULT)",
                                    "DM_IntSetByName(id, CURRENT_TX_PROFILE, 0, data_def, DO_FILE)") != OK)
            return ERROR;
    } else {
        if (test_set(id, "current-tx-profile", c.max, DO_FILE,
                     "DM_IntSetByName(id, CURRENT_TX_PROFILE, 0, max_profile, DO_FILE)") != OK)
            return ERROR;
        // Each row is a parameter of the adaptive mode followed by the two log texts reset_stored
        // uses, one for a failed read of the default and one for a failed write.
        static const char *const defaults[][3] = {
            {"max-adaptive-acm-rx-profile", "DM_IntGetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, &data_def, DO_DEFAULT)",
             "DM_IntSetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, data_def, DO_FILE)"},
            {"min-adaptive-acm-rx-profile", "DM_IntGetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, &data_def, DO_DEFAULT)",
             "DM_IntSetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, data_def, DO_FILE)"},
            {"eth-shutdown-threshold-profile",
             "DM_IntGetByName(id, ETH_SHUTDOWN_THRESHOLD_PROFILE, 0, &data_def, DO_DEFAULT)",
             "DM_IntSetByName(id, ETH_SHUTDOWN_THRESHOLD_PROFILE, 0, data_def, DO_FILE)"},
            {"adaptive-tx-power-admin", "DM_IntGetByName(id, ADAPTIVE_POWER_ADMIN, 0, &data_def, DO_DEFAULT)",
             "DM_IntSetByName(id, ADAPTIVE_POWER_ADMIN, 0, data_def, DO_FILE)"},
            {"adaptive-tx-power-reference-class",
             "DM_IntGetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, &data_def, DO_DEFAULT)",
             "DM_IntSetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, data_def, DO_FILE)"},
        };
        for (const auto &d : defaults)
            if (reset_stored(id, d[0], d[1], d[2]) != OK)
                return ERROR;
        // The result is deliberately left out of the outcome: test_set logs a failure and the
        // change goes on.
        test_set(id, "en-alarm-on-acm-profile-degrade", DISABLE, DO_DEF,
                 "DM_IntSetByName(id, EN_ALARM_ON_PROFILE_DEGRADE, 0, DISABLE, DO_DEF)");
    }
    // These come last and in this order. The operation mode is the one write that carries
    // DO_NOTIFY, so whoever is notified finds the limits and the script already stored.
    if (test_set(id, "mrmc-script", c.script, DO_FILE, "DM_IntSetByName(id, MRMC_SCRIPT, 0, new_mrmc_val, DO_FILE )") !=
            OK ||
        test_set(id, "operation-mode", c.mode, DO_FILE | DO_NOTIFY,
                 "DM_IntSetByName(id, OPERATION_MODE, 0, new_op_mode, DO_FILE | DO_NOTIFY)") != OK)
        return ERROR;
    return OK;
}

// 1 when the partner in slot 2 takes the same change, 0 when it does not, -1
// when it should and cannot be reached.
int partner_mirrored(ENTITY_ID id)
{
    // An instance that is not ready counts as not mirrored, so its change stays local and a
    // missing connection to the partner cannot refuse it.
    if (GLOBAL_IsEntityReady(id) != 1 || MATE_IDU_check_freq_internal_copy() != 1)
        return 0;
    if (RM_IsConnected(SLOT_2) != 1) {
        DM_ErrnoSetForce(ERR_SLOT_2_COPY);
        DM_LogMsg(ENTITY_ID(MATE_IDU_get_id()), DBG_CMD,
                  "MATE_IDU: Can't copy the MRMC script to slot# 2 - no internal comm\n");
        return -1;
    }
    return 1;
}

// The line is put together again from the words, argv[0] included, so the partner runs the same
// command and makes its own tests. Each word is followed by one space, the last one too.
int copy_to_partner(int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; i++)
        line += std::string(argv[i]) + " ";
    if (line.size() > 256)
        line.resize(256);
    // Lives until the function returns, so it covers the remote call below; moving it into a
    // narrower scope would end it before the command is sent.
    MATE_IDU_CopyPrivilege master;
    if (RM_ExecCommand(SLOT_2, "/radio/mrmc", line.c_str(), APPLICATION_RM_TIME) != OK) {
        DM_CHECK_LINE("(RM_ExecCommand(SLOT_2, ENTITY_MRMC_PATH, cmd_line, APPLICATION_RM_TIME)!=OK)");
        DM_ErrnoSetForce(ERR_SLOT_2_COPY);
        return ERROR;
    }
    DM_LogMsg(ENTITY_ID(MATE_IDU_get_id()), DBG_CMD, "MATE_IDU: Copy the MRMC to slot# 2\n");
    return OK;
}

int change_script(ENTITY_ID id, int argc, char **argv);

}  // namespace

// The partner is checked first, then every local test, then the partner takes
// the change, then the local store: a change refused here leaves both units as
// they were. The change runs on the instance's engine, so no rebuild or other
// change reads or writes the candidate context meanwhile.
int change_script_cmd(ENTITY_ID id, int argc, char **argv)
{
    static const char *const help[] = {nullptr, "Script's name\n", "Operational mode\n", "Maximum profile\n"};
    // Help for the first three arguments has to be answered before the word count is checked: with
    // "--help" as argv[1] or argv[2] there are fewer than four words, and the test below would
    // refuse them.
    for (int i = 1; i <= 3; i++)
        if (argc == i + 1 && is(argv[i], "--help")) {
            // At the first argument the operator sees the whole command, not only what comes next.
            if (i == 1)
                return CMD_printf("%s%s", help[i],
                                  "Syntax: change-script-cmd <script's name> <operational mode> <maximum profile>\n"
                                  "        [<adaptive power> [<reference class>]] [<minimum profile>]\n");
            return CMD_printf("%s", help[i]);
        }
    // From here on argv[1] to argv[3] exist, and change_script and check_fixed index them without
    // a further test.
    if (argc < 4) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    // The lambda captures by reference, which works because the call hands back the lambda's own
    // result and so does not return before it has run.
    return DM_RunOnEngineCall(MRMC_engine(), [&] { return change_script(id, argc, argv); });
}

namespace {

// Works through the words from left to right, each tested with DO_TEST before the next is read,
// because the meaning of a later word depends on the earlier ones. The values gather in a Change,
// which store_change writes once nothing is left to refuse.
int change_script(ENTITY_ID id, int argc, char **argv)
{
    CandidateMode candidate;
    int mirrored = partner_mirrored(id);
    if (mirrored < 0)
        return ERROR;
    Change c;
    if (MRMC_SCRIPT_viewer(TO_INT, argv[1], &c.script, 0) != OK) {
        CMD_printf("Unknown or missing script's name\n");
        return ERROR;
    }
    if (test_set(id, "mrmc-script", c.script, DO_TEST, "DM_IntSetByName(id, MRMC_SCRIPT, 0, new_mrmc_val, DO_TEST)") != OK)
        return ERROR;
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr)
        return ERROR;
    // Set before the mode and the profiles are converted, so hooks that look at the candidate
    // judge those words against the new script and not the running one.
    ud->which_mrmc_val = c.script;
    if (to_value(id, "operation-mode", argv[2], &c.mode) != OK) {
        CMD_printf("Unknown or missing operational mode\n");
        return ERROR;
    }
    if (test_set(id, "operation-mode", c.mode, DO_TEST, "DM_IntSetByName(id, OPERATION_MODE, 0, new_op_mode, DO_TEST)") !=
        OK)
        return ERROR;
    uint32_t support = 0;
    if (DM_IntGetByName(id, "adaptive-tx-power-support", 0, &support, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, ADAPTIVE_TX_POWER_SUPPORT, 0, &is_tx_power_supported, DO_DEF)",
                                   __LINE__);
    c.adaptive = c.mode == 2;
    if (c.adaptive) {
        // Help for the later words arrives here after the script and the mode were checked, so a
        // wrong name earlier in the line gives its own error and no help. The maximum profile has
        // not been read yet at this point.
        if (last_is_help(argc, argv))
            return adaptive_help(argc, argv, support);
        if (check_adaptive(id, argc, argv, support, &c) != OK)
            return ERROR;
    } else {
        // Nothing follows the profile in these modes, so the one thing left to offer is the end of
        // the line.
        if (last_is_help(argc, argv))
            return CMD_printf("<cr>\n");
        if (check_fixed(id, argv, &c) != OK)
            return ERROR;
    }
    if (mirrored == 1 && copy_to_partner(argc, argv) != OK)
        return ERROR;
    if (store_change(id, c) != OK)
        return ERROR;
    // Candidate checking is ended here, ahead of the destructor, so the reset flag and the alarms
    // are handled in the normal mode. The destructor sets 0 once more, which changes nothing.
    DM_SetCliMode(0);
    // The change is already stored, so a failure to raise the flag is logged and does not turn the
    // command into an error.
    if (DM_IntSetByName(id, "reset-required-mrmc", 0, 1, DO_MEM) != OK)
        MRMC_log_unexpected("DM_IntSetByName(id, RESET_REQUIRED_MRMC, 0, ON, DO_MEM)", __LINE__);
    PLATFORM_raise_irreversible_alarms();
    return OK;
}

// The permitted values of an enumeration in the candidate context, one per call.
int next_value(ENTITY_ID id, const char *name, int *state, char *option)
{
    // The caller's state carries the cursor from one call to the next. It is written back even
    // when no value came, and ERROR then tells the caller that the enumeration is over.
    uint32_t cursor = uint32_t(*state);
    int r = DM_GetNextValByName(id, name, 0, CMD_OPTION_LEN, &cursor, option);
    *state = int(cursor);
    return r == OK ? OK : ERROR;
}

// The selections the filter offers now, one per call.
int next_selection(ENTITY_ID id, int *state, char *option)
{
    uint32_t low = 0, high = 0;
    if (DM_GetParamMinMaxByName(id, "mrmc-script", &low, &high, nullptr) != OK)
        return ERROR;
    // The state counts the values already tried, as an offset from the lowest. With low 100 and
    // state 3 the search goes on at 103 and leaves 4 behind. It is advanced before the tests, so a
    // value that is skipped is not tried again on the next call.
    for (uint32_t v = low + uint32_t(*state); v <= high; v++) {
        (*state)++;
        // The range may have gaps; a number without a selection is passed over.
        if (!MRMC_find_selection(v, nullptr))
            continue;
        if (!Rebuild.active) {
            if (DM_ConvertIntValToStrByName(id, "mrmc-script", 0, v, CMD_OPTION_LEN, option) == OK && option[0] != '\0')
                return OK;
            continue;
        }
        // A rebuild does what the conversion does (the value's test, then its name) on
        // the filter's inputs read once for the walk.
        if (!Rebuild.filter_read) {
            MRMC_read_filter_inputs(id, &Rebuild.filter);
            Rebuild.filter_read = true;
        }
        // Cleared first so that a name left in the buffer by the previous call cannot satisfy the
        // test for a non-empty name below.
        option[0] = '\0';
        if (MRMC_check_with_inputs(id, Rebuild.filter, v) == OK &&
            MRMC_SCRIPT_viewer(TO_STR, option, &v, CMD_OPTION_LEN) == OK && option[0] != '\0')
            return OK;
        option[0] = '\0';
    }
    // The range is used up: ERROR is the normal end of the enumeration here.
    return ERROR;
}

// The minimum profiles on offer depend on the maximum already typed, so the script and the maximum
// are read again from argv[1] and argv[3] and placed in the candidate, with the minimum opened to
// 0, before the values are listed.
int next_min_profile(ENTITY_ID id, char **argv, mrmc_user_data *ud, int *state, char *option)
{
    uint32_t max = 0;
    if (named_value(argv[1], &ud->which_mrmc_val) != OK ||
        to_value(id, "max-adaptive-acm-rx-profile", argv[3], &max) != OK)
        return ERROR;
    ud->candidate_max_profile = int16_t(max);
    ud->candidate_min_profile = 0;
    return next_value(id, "min-adaptive-acm-rx-profile", state, option);
}

// Offers the possible values for word n, which is argv[n - 1]: 2 the script, 3 the mode, 4 the
// maximum profile, 5 to 7 the adaptive options. These positions have to agree with those in
// check_adaptive and gen_scripts_permutation, because the catalogue walk takes its words from here
// and parses them there.
int complete(ENTITY_ID id, int n, char **argv, int *state, char *option)
{
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, DBG_CMD, "MRMC: mrmc_db is NULL \n");
        return ERROR;
    }
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr || n > 7)
        return ERROR;
    if (n == 2)
        return next_selection(id, state, option);
    if (n == 3) {
        uint32_t v = 0;
        const modem_script_hdr *h = nullptr;
        Named found = named_selection(argv[1], &v, &h);
        if (found == Named::NO_VALUE || found == Named::NO_SELECTION) {
            DM_LogMsg(id, DBG_CMD, "MRMC: didn't find user_selection in hash \n");
            return ERROR;
        }
        if (found == Named::NO_HEADER) {
            DM_LogMsg(id, DBG_CMD, "MRMC: didn't find modem_script_hdr in hash \n");
            return ERROR;
        }
        static const char *const acm_modes[] = {"acm-fixed-mode", "acm-adaptive-mode"};
        static const char *const regular_modes[] = {"regular-mode"};
        // An ACM script can run fixed or adaptive, while another script has the regular mode
        // alone, so the script's type decides the list.
        return MRMC_IsAcmScript(h->script_type) == 1 ? CMD_CompleteFromList(state, option, acm_modes, 2)
                                                     : CMD_CompleteFromList(state, option, regular_modes, 1);
    }
    // Needed from the profile words onwards, whose values are listed for the candidate in the user
    // data. Script and mode are offered above without it.
    CandidateMode candidate;
    if (n == 4) {
        if (named_value(argv[1], &ud->which_mrmc_val) != OK)
            return ERROR;
        // While the maximum itself is being chosen the candidate limits are opened to the full
        // range of 0 to 15, so limits left by an earlier completion do not narrow the list.
        ud->candidate_min_profile = 0;
        ud->candidate_max_profile = 15;
        if (is(argv[2], "regular-mode") || is(argv[2], "acm-fixed-mode"))
            return next_value(id, "current-tx-profile", state, option);
        if (is(argv[2], "acm-adaptive-mode"))
            return next_value(id, "max-adaptive-acm-rx-profile", state, option);
        return ERROR;
    }
    uint32_t support = 0;
    if (power_support(id, &support) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, ADAPTIVE_TX_POWER_SUPPORT, 0, &is_tx_power_supported, DO_DEF)",
                                   __LINE__);
    if (!is(argv[2], "acm-adaptive-mode"))
        return ERROR;
    // Word 5 is the adaptation switch where the outdoor unit supports it, and otherwise already
    // the minimum profile, after which the line ends.
    if (n == 5)
        return support == 1 ? next_value(id, "adaptive-tx-power-admin", state, option)
                             : next_min_profile(id, argv, ud, state, option);
    if (support != 1)
        return ERROR;
    bool enabled = is(argv[4], "enable-adaptive-power");
    // After "disable-adaptive-power" there is no reference class, so the minimum profile is word
    // 6; after enabling it is word 7.
    if (n == 6)
        return enabled ? next_value(id, "adaptive-tx-power-reference-class", state, option)
                       : next_min_profile(id, argv, ud, state, option);
    return enabled ? next_min_profile(id, argv, ud, state, option) : ERROR;
}

}  // namespace

int change_script_cmd_auto_complete(ENTITY_ID id, int n, char **argv, int *state, char *option)
{
    return DM_RunOnEngineCall(MRMC_engine(), [&] { return complete(id, n, argv, state, option); });
}

// ---------------------------------------------------------------------------------------
// Manual ACM

namespace {

// State of one direction's automatic stepping. active says whether the operator wants it to go on,
// and the callback consults it before it restarts the timer; made records that the timer was
// initialised, which happens once. The default interval of 10 is also the smallest one the start
// command accepts.
struct AutoTimer {
    int active = 0;
    uint32_t interval = 10;
    DM_Timer timer = {DM_TIMER_STOPPED, nullptr, nullptr, nullptr};
    bool made = false;
};
std::mutex ManualLock;  // the timers' records; never held across a command or the engine
AutoTimer AutoTimers[2];  // RX first, TX second
// Atomic because the completion of manual_acm_cmd reads it without taking ManualLock.
std::atomic<int> ManualMode{0};
// Shared by both directions: when one side turns round, the other steps the new way too. It is
// only ever set to string literals, so the pointer stays valid without an owner.
std::atomic<const char *> StepDirection{"increase"};

const int SIDE_RX = 0, SIDE_TX = 1;

// Makes one step by running the manual change command; if that fails, it turns the direction round
// and tries once more. The profile so sweeps between the limits: with limits 2 and 5 and the
// profile at 5, an increase to 6 is refused, the decrease gives 4, and later steps go down until 1
// is refused at the lower limit.
void automated_acm_timer_cb(DM_Timer *, void *arg)
{
    // The argument is the side number itself stored in the pointer, not an address; it must not be
    // dereferenced.
    int side = int(reinterpret_cast<intptr_t>(arg));
    const char *direction = StepDirection.load();
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %s", "manual-change-acm-profile-cmd", side == SIDE_RX ? "rx-profile" : "tx-profile",
                  direction);
    ENTITY_ID id = MRMC_instance();
    if (CMD_ExecCommand(id, "manual-change-acm-profile-cmd", line) != OK) {
        direction = is(direction, "increase") ? "decrease" : "increase";
        StepDirection = direction;
        std::snprintf(line, sizeof line, "%s %s %s", "manual-change-acm-profile-cmd",
                      side == SIDE_RX ? "rx-profile" : "tx-profile", direction);
        CMD_ExecCommand(id, "manual-change-acm-profile-cmd", line);
    }
    // Taken after the step has run. If a stop came in during the step, active is no longer 1 and
    // the timer is not started again. Each run starts the next one, so the interval is counted
    // from the end of a step.
    std::lock_guard<std::mutex> lock(ManualLock);
    if (AutoTimers[side].active == 1)
        timer_start(&AutoTimers[side].timer, AutoTimers[side].interval);
}

// Prepares a side's timer on first use and does not start it. The caller must hold ManualLock, as
// both callers do, since the made flag is tested and set without another guard.
void arm(int side)
{
    AutoTimer &t = AutoTimers[side];
    if (!t.made) {
        t.timer.callback = automated_acm_timer_cb;
        t.timer.arg = reinterpret_cast<void *>(intptr_t(side));
        timer_init(&t.timer);
        t.made = true;
    }
}

}  // namespace

int manual_acm_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc >= 3) {
        DM_LogMsg(id, DBG_CMD, "MRMC: manual acm cmd invalid args\n");
        if (PVG_ModemAcmEngineEnable(0, 0) != 0)
            log_err("MRMC: manual acm cmd invalid args\n");
        return ERROR;
    }
    if (argc < 2)
        return ERROR;
    // "on" means manual control, for which the modem's own ACM engine is switched off. Hence the
    // enable argument at the end is 0 for "on" and 1 for "off".
    bool on = is(argv[1], "on");
    if (!on && !is(argv[1], "off"))
        return ERROR;
    DM_LogMsg(id, DBG_CMD, on ? "MRMC: turn off acm engine\n" : "MRMC: turn on acm engine\n");
    // The two stepping commands are released while manual control is on and inhibited again when
    // it goes off.
    for (const char *name : {"manual-change-acm-profile-cmd", "debug-auto-acm-cmd"})
        CMD_CommandInhibit(id, name, on ? 0 : 1);
    DM_LogMsg(id, DBG_CMD, on ? "MRMC: Allocate authomated acm timers\n" : "MRMC: Dealloc authomated acm timers\n");
    {
        std::lock_guard<std::mutex> lock(ManualLock);
        for (int side : {SIDE_RX, SIDE_TX}) {
            // Prepared for "off" too, so the timer_stop below is given an initialised timer even
            // if stepping was never started.
            arm(side);
            if (!on) {
                AutoTimers[side].active = 0;
                AutoTimers[side].interval = 10;
                timer_stop(&AutoTimers[side].timer);
            }
        }
        ManualMode = on ? 1 : 0;
    }
    return PVG_ModemAcmEngineEnable(0, on ? 0 : 1) == 0 ? OK : ERROR;
}

int manual_acm_cmd_auto_complete(ENTITY_ID, int n, char **, int *state, char *option)
{
    if (n != 2)
        return ERROR;
    // Offers just the word that would change the state: "off" while manual control is on, "on"
    // otherwise.
    return CMD_CompleteFromList(state, option, &SWITCH[ManualMode == 1 ? 0 : 1], 1);
}

int manual_change_acm_profile_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 3 || argc > 4) {
        DM_LogMsg(id, DBG_CMD, "MRMC: manual change acm profile cmd invalid args\n");
        return ERROR;
    }
    // The current profile has two sources: the transmit side is read from the framer, the receive
    // side from a parameter. A direction word other than the two ends in ERROR.
    bool tx = is(argv[1], "tx-profile");
    uint32_t current = 0;
    if (tx) {
        uint8_t p = 0;
        if (HW_API_FRAMER_get_acm_tx_profile(&p) != OK)
            return ERROR;
        current = p;
    } else if (!is(argv[1], "rx-profile") ||
               DM_IntGetByName(id, "current-acm-adaptive-rx-profile", 0, &current, DO_DEF) != OK) {
        return ERROR;
    }
    DM_LogMsg(id, DBG_CMD, "MRMC: which profile = %s, current_acm_%s_profile = %d\n", tx ? "TX_PROFILE" : "RX_PROFILE",
              tx ? "tx" : "rx", int(current));
    uint32_t max = 0, min = 0;
    DM_IntGetByName(id, "max-adaptive-acm-rx-profile", 0, &max, DO_DEF);
    DM_IntGetByName(id, "min-adaptive-acm-rx-profile", 0, &min, DO_DEF);
    // Signed on purpose: a decrease from profile 0 gives -1, which the lower limit then refuses.
    // In an unsigned type it would wrap to a huge number.
    int32_t next = 0;
    uint32_t specific = 0;
    if (is(argv[2], "increase"))
        next = int32_t(current) + 1;
    else if (is(argv[2], "decrease"))
        next = int32_t(current) - 1;
    else if (is(argv[2], "specific_profile") && argc == 4 &&
             to_value(id, "max-adaptive-acm-rx-profile", argv[3], &specific) == OK)
        next = int32_t(specific);
    else
        return ERROR;
    DM_LogMsg(id, DBG_CMD, "MRMC: new acm profile = %d\n", int(next));
    // The two limit refusals are also what the automatic stepping relies on:
    // automated_acm_timer_cb takes an ERROR from this command as the signal to turn round.
    if (next > int32_t(max)) {
        DM_LogMsg(id, DBG_CMD, "MRMC: can't increase above max profile = %d\n", int(max));
        return ERROR;
    }
    if (next < int32_t(min)) {
        DM_LogMsg(id, DBG_CMD, "MRMC: can't decrease below min profile = %d\n", int(min));
        return ERROR;
    }
    // Narrowing to uint8_t comes after the limit tests, which have already refused negative
    // numbers. The last argument selects the direction, 1 for transmit.
    return PVG_ModemAcmSwitch(0, uint8_t(next), tx ? 1 : 0) == 0 ? OK : ERROR;
}

int manual_change_acm_profile_cmd_auto_complete(ENTITY_ID id, int n, char **argv, int *state, char *option)
{
    if (n == 2)
        return CMD_CompleteFromList(state, option, DIRECTIONS, 2);
    if (n == 3)
        return CMD_CompleteFromList(state, option, ACTIONS, 3);
    // A list of specific profiles is offered in the adaptive mode (2) alone; in the other modes
    // the word has no completion.
    uint32_t mode = 0;
    if (n == 4 && is(argv[2], "specific_profile") && DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEF) == OK &&
        mode == 2)
        return next_value(id, "max-adaptive-acm-rx-profile", state, option);
    return ERROR;
}

int authomated_acm_profiles_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    DM_LogMsg(id, DBG_CMD, "MRMC: authomated_acm_profiles_cmd was called\n");
    if (argc < 3 || argc > 4) {
        DM_LogMsg(id, DBG_CMD, "MRMC: authomated acm profiles cmd invalid args\n");
        return ERROR;
    }
    int side = is(argv[1], "tx-profile") ? SIDE_TX : is(argv[1], "rx-profile") ? SIDE_RX : -1;
    if (side < 0)
        return ERROR;
    // Held to the end of the function, so the callback cannot see a new interval together with an
    // old active flag.
    std::lock_guard<std::mutex> lock(ManualLock);
    AutoTimer &t = AutoTimers[side];
    arm(side);
    if (is(argv[2], "start")) {
        char *end = nullptr;
        long interval = argc == 4 ? std::strtol(argv[3], &end, 10) : 0;
        // The order of the tests matters: end and argv[3] are valid only with exactly four words,
        // so the count is tested first. "50" is accepted, "9" is below the minimum, and "50x"
        // fails because end stops at the "x".
        if (argc != 4 || *argv[3] == '\0' || *end != '\0' || interval < 10 || interval > long(DM_TIMER_MAX_MS)) {
            DM_LogMsg(id, DBG_CMD, "MRMC: invalid authomated acm interval\n");
            return ERROR;
        }
        t.interval = uint32_t(interval);
        t.active = 1;
        DM_LogMsg(id, DBG_CMD, "MRMC: call authomated acm timer function\n");
        // A delay of 0 makes the first step at once; the interval takes effect when the callback
        // starts the timer again.
        timer_start(&t.timer, 0);
        return OK;
    }
    if (is(argv[2], "stop")) {
        if (argc > 3) {
            DM_LogMsg(id, DBG_CMD, "MRMC: authomated acm profiles cmd invalid args\n");
            return ERROR;
        }
        t.interval = 10;
        t.active = 0;
        timer_stop(&t.timer);
        return OK;
    }
    return ERROR;
}

int authomated_acm_profiles_cmd_auto_complete(ENTITY_ID, int n, char **argv, int *state, char *option)
{
    if (n == 2)
        return CMD_CompleteFromList(state, option, DIRECTIONS, 2);
    if (n != 3)
        return ERROR;
    // A word other than "tx-profile" is treated as the receive side here; the command itself is
    // stricter and refuses it.
    int side = is(argv[1], "tx-profile") ? SIDE_TX : SIDE_RX;
    std::lock_guard<std::mutex> lock(ManualLock);
    // Offers "stop" for a side that is active and "start" for one that is not.
    return CMD_CompleteFromList(state, option, &TIMER_ACTIONS[AutoTimers[side].active == 1 ? 1 : 0], 1);
}

int show_manual_acm_status_cmd(ENTITY_ID, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    // A copy: the client's socket is written without the lock.
    struct Side {
        // active is the operator's wish and running the timer's own state, taken from its delay,
        // so the two are reported separately.
        bool active, running;
        uint32_t interval;
    } sides[2] = {};
    int manual = 0;
    {
        std::lock_guard<std::mutex> lock(ManualLock);
        manual = ManualMode;
        for (int side : {SIDE_TX, SIDE_RX}) {
            const AutoTimer &t = AutoTimers[side];
            sides[side] = {t.active == 1, t.timer.delay != DM_TIMER_STOPPED, t.interval};
        }
    }
    CMD_printf("\n-------   MANUAL ACM STATUS   -------\n");
    CMD_printf("\n Manual Mode Activity      = %s\n", manual == 1 ? "ON" : "OFF");
    // Without manual control the stepping details are left out.
    if (manual != 1)
        return OK;
    static const char *const names[] = {"Rx", "Tx"};
    for (int side : {SIDE_TX, SIDE_RX}) {
        const Side &t = sides[side];
        CMD_printf("\n %s Profile Test Activity  = %s\n", names[side], t.active ? "TRUE" : "FALSE");
        if (t.active) {
            CMD_printf("\n %s Profile Timer Activity = %s\n", names[side], t.running ? "ON" : "OFF");
            CMD_printf("\n %s Profile Test Interval  = %d[msec]\n", names[side], int(t.interval));
        }
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The look-up table dump

int read_fpga_lut_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    std::string dir = unit_path(MRMC_SCRIPTS_DIR), dump = dir + "/lut_from_fpga.txt", tmp = dir + "/tmp.txt";
    // Removed before anything else because the dump is opened with O_APPEND further down; an old
    // file would stay in front of the new table. This happens even when the arguments are then
    // refused.
    unlink(dump.c_str());
    if (argc > 1)
        return ERROR;
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: Fail to open %s file\n", tmp.c_str());
        return ERROR;
    }
    for (int index = 0; index < 8; index++) {
        uint32_t words = MRMC_lut_size(index);
        // A size is given in 16-bit words, so 512 words need 1024 bytes. A table of size 0 is not
        // read and adds nothing to the file.
        std::vector<uint8_t> buf(size_t(words) * 2, 0);
        if (words > 0 && HW_API_COMMON_read_lut(FPGA_UNIT_ID(index), buf.data(), uint16_t(buf.size())) != 0) {
            DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: Fail to retrieve lut from fpga\n");
            std::fclose(f);
            return ERROR;
        }
        std::fwrite(buf.data(), 1, buf.size(), f);
    }
    std::fclose(f);
    // The words are kept in the board's byte order.
    std::string out = dump;
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        // The child turns the binary file into text with od, its standard output pointed at the
        // dump file. If od cannot be started, _exit ends the child without running the exit
        // handlers or flushing the stdio buffers it inherited from the parent.
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            execlp("od", "od", "-x", "--endian=big", tmp.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fd);
        int status = 0;
        // The wait must come before the temporary file is removed, since od is still reading it
        // until then.
        if (pid > 0)
            waitpid(pid, &status, 0);
    }
    unlink(tmp.c_str());
    return OK;
}

// ---------------------------------------------------------------------------------------
// The permutation catalogue

namespace {

// One catalogue entry; kept in memory only (the lists are not stored), zeroed
// whole before it is filled so that equal entries are equal bytes.
struct MRMC_PERMUTATION_REC {
    char script_name[255];
    uint8_t opmode;
    int16_t profile;
    uint32_t profile_bitrate;
    uint32_t power_admin;
    uint32_t ref_class;
    // This field and the three after it are for display: none of the compare functions reads them.
    // The receive values are filled for asymmetric scripts and stay 0 for the others.
    uint32_t occupied_bandwidth;
    uint32_t asymmetric;
    uint32_t rx_occupied_bandwidth;
    uint32_t rx_profile_bitrate;
    int16_t min_profile;
};

// Compares instead of subtracting, because the difference of two uint32_t values can wrap and give
// the wrong sign.
int cmp_u32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Script names in version order. Most compares of a catalogue meet the same name (a script's
// many entries), which a plain compare tells far sooner; only equal names compare equal.
int name_order(const char *a, const char *b) { return std::strcmp(a, b) == 0 ? 0 : strverscmp(a, b); }

// Order of the regular-mode entries: bit rate first, then the script's name. The profile is not
// part of the key, so two profiles of one script with the same bit rate compare equal.
int key1(const MRMC_PERMUTATION_REC &a, const MRMC_PERMUTATION_REC &b)
{
    int r = cmp_u32(a.profile_bitrate, b.profile_bitrate);
    return r != 0 ? r : name_order(a.script_name, b.script_name);
}

// Groups the entries by script, then by mode, and within a mode by rising bit rate; the profile
// number parts those with the same rate.
int key2(const MRMC_PERMUTATION_REC &a, const MRMC_PERMUTATION_REC &b)
{
    int r = name_order(a.script_name, b.script_name);
    if (r == 0)
        r = cmp_u32(a.opmode, b.opmode);
    if (r == 0)
        r = cmp_u32(a.profile_bitrate, b.profile_bitrate);
    return r != 0 ? r : (a.profile > b.profile) - (a.profile < b.profile);
}

// Extends key2 by the adaptive options. For the same script and profile, entries with adaptation
// enabled (0) come before those with it disabled (1). The reference class counts only when
// adaptation is on, and reaching that test means both records have the same power_admin.
int key3(const MRMC_PERMUTATION_REC &a, const MRMC_PERMUTATION_REC &b)
{
    int r = key2(a, b);
    if (r == 0)
        r = cmp_u32(a.power_admin, b.power_admin);
    if (r == 0 && a.power_admin != ADMIN_DISABLE)
        r = cmp_u32(a.ref_class, b.ref_class);
    return r != 0 ? r : (a.min_profile > b.min_profile) - (a.min_profile < b.min_profile);
}

// A regular-mode entry sorts before the ACM ones.
int mode_order(const MRMC_PERMUTATION_REC &a, const MRMC_PERMUTATION_REC &b, int *r)
{
    // A return of 0 leaves the decision to the keys, and then the modes are either both regular or
    // both ACM. The callers can therefore pick the key from the first record's mode alone.
    if (a.opmode == b.opmode || (a.opmode != 0 && b.opmode != 0))
        return 0;
    *r = a.opmode == 0 ? -1 : 1;
    return 1;
}

// Entries that differ only in the power options or the minimum profile compare equal here, because
// key2 does not look at those fields.
int MRMC_permutation_compare(const void *pa, const void *pb)
{
    const auto &a = *static_cast<const MRMC_PERMUTATION_REC *>(pa), &b = *static_cast<const MRMC_PERMUTATION_REC *>(pb);
    int r = 0;
    if (mode_order(a, b, &r))
        return r;
    return a.opmode == 0 ? key1(a, b) : key2(a, b);
}

// Adaptive entries are also told apart by their options. A pair of modes 1 and 2 is settled inside
// key2, which key3 calls first, so the answer is consistent whichever record comes first.
int MRMC_detailed_permutation_compare(const void *pa, const void *pb)
{
    const auto &a = *static_cast<const MRMC_PERMUTATION_REC *>(pa), &b = *static_cast<const MRMC_PERMUTATION_REC *>(pb);
    int r = 0;
    if (mode_order(a, b, &r))
        return r;
    return a.opmode == 0 ? key1(a, b) : a.opmode == 1 ? key2(a, b) : key3(a, b);
}

// Turns a record into text. The reading direction accepts its input without storing anything, so
// an entry cannot be edited through it.
int SCRIPTS_PERMUTATION_LIST_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_INT)
        return OK;
    if (dir != TO_STR) {
        CMD_printf("ERROR\n");
        return OK;
    }
    if (len <= 0)
        return ERROR;
    const auto &r = *static_cast<const MRMC_PERMUTATION_REC *>(value);
    // Large enough for the longest line: a name of up to 254 characters plus the labels and
    // numbers stays well below 1024, so the returned length can be used for the resize. The
    // caller's limit is applied at the end, where snprintf cuts the text and still terminates it.
    std::string out(1024, '\0');
    int n = 0;
    if (r.asymmetric == 1)
        n = std::snprintf(out.data(), out.size(),
                          "script_name=%s, opmode=%d, profile=%d, tx_profile_bt=%d, rx_profile_bt=%d ,tx_bandwidth=%d "
                          ",rx_bandwidth=%d",
                          r.script_name, r.opmode, r.profile, int(r.profile_bitrate), int(r.rx_profile_bitrate),
                          int(r.occupied_bandwidth), int(r.rx_occupied_bandwidth));
    else
        n = std::snprintf(out.data(), out.size(), "script_name=%s, opmode=%d, max_profile=%d, profile_bt=%d, occupied_bw=%d",
                          r.script_name, r.opmode, r.profile, int(r.profile_bitrate), int(r.occupied_bandwidth));
    out.resize(size_t(n));
    if (r.opmode == 2) {
        out += ", adaptive_power=" + std::to_string(r.power_admin);
        if (r.power_admin == ADMIN_ENABLE)
            out += ", reference=" + std::to_string(r.ref_class);
        out += ", min_profile=" + std::to_string(r.min_profile);
    }
    std::snprintf(text, size_t(len), "%s", out.c_str());
    return OK;
}

const DM_LIST_DESC short_list_desc = {MRMC_permutation_compare, LIST_FULL_REFUSE, 0};
const DM_LIST_DESC detailed_list_desc = {MRMC_detailed_permutation_compare, LIST_FULL_REFUSE, 0};

// The result is the index in MODES and thus the stored mode number; the caller treats a negative
// result as an unknown word.
int mode_value(const char *text)
{
    int m = GLOBAL_get_option(text, MODES, 3);
    return m;
}

}  // namespace

// Both lists share one record type and one viewer and differ in the compare function, which
// decides whether the adaptive variants of a profile count as separate entries.
const MK_PARAM MRMC_permutation_rows[2] = {
    MK_Viewer(MK_List(SHORT_LIST, "Scripts permutation list", int(sizeof(MRMC_PERMUTATION_REC)), 4000, INTERNAL_LVL,
                      0, &short_list_desc),
              SCRIPTS_PERMUTATION_LIST_viewer),
    MK_Viewer(MK_List(DETAILED_LIST, "Scripts permutation list Full Details", int(sizeof(MRMC_PERMUTATION_REC)), 4000,
                      INTERNAL_LVL, 0, &detailed_list_desc),
              SCRIPTS_PERMUTATION_LIST_viewer),
};

// Called by CMD_All_Options with the words of one possible script change, a[0] being the command.
// It turns them into a record, adds bit rate and bandwidth from the script's header and puts the
// record in the list for the current depth. The numbers of the profiles are read from their names
// and not through a parameter conversion.
int gen_scripts_permutation(ENTITY_ID id, int n, char **a)
{
    mrmc_user_data *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    if (ud == nullptr) {
        DM_CHECK_LINE("TRUE");
        return ERROR;
    }
    MRMC_PERMUTATION_REC rec;
    std::memset(&rec, 0, sizeof rec);
    rec.power_admin = ADMIN_DISABLE;
    if (n < 4 || a[0] == nullptr || a[1] == nullptr || a[2] == nullptr || a[3] == nullptr)
        return ERROR;
    // For the debug line alone: words that are absent are printed as empty text.
    auto arg = [&](int i) { return i < n && a[i] != nullptr ? a[i] : ""; };
    PERM_DEBUG(id, "cmd = %s %s %s %s %s %s %s\n", arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6));
    std::snprintf(rec.script_name, sizeof rec.script_name, "%s", a[1]);
    int mode = mode_value(a[2]);
    if (mode < 0 || !profile_number(a[3], &rec.profile))
        return ERROR;
    rec.opmode = uint8_t(mode);
    if (mode == 2) {
        // k is the index of the minimum profile. A line with "enable-adaptive-power" and a
        // reference class has it at a[6], one with "disable-adaptive-power" at a[5], and one
        // without adaptation support at a[4]. If the line ends before it, the minimum stays 0.
        int k = 4;
        uint32_t support = 0;
        if (power_support(id, &support) != OK)
            return MRMC_log_unexpected(
                "DM_IntGetByName(id, ADAPTIVE_TX_POWER_SUPPORT, 0, &is_tx_power_supported, DO_DEF)", __LINE__);
        // A line of just four words skips this block and keeps adaptation disabled.
        if (support == 1 && n > 4) {
            if (to_value(id, "adaptive-tx-power-admin", a[4], &rec.power_admin) != OK)
                return ERROR;
            k = 5;
            if (rec.power_admin == ADMIN_ENABLE) {
                if (n <= 5 || to_value(id, "adaptive-tx-power-reference-class", a[5], &rec.ref_class) != OK)
                    return ERROR;
                k = 6;
            }
        }
        if (k < n && !profile_number(a[k], &rec.min_profile))
            return ERROR;
    }
    uint32_t value = 0;
    const modem_script_hdr *h = nullptr;
    if (!MRMC_tables_exist()) {
        PERM_DEBUG(id, "MRMC: mrmc_db is NULL \n");
        return ERROR;
    }
    Named found = named_selection(rec.script_name, &value, &h);
    if (found == Named::NO_VALUE || found == Named::NO_SELECTION) {
        PERM_DEBUG(id, "MRMC: didn't find %d user_selection in hash \n", int(value));
        return ERROR;
    }
    if (found == Named::NO_HEADER) {
        PERM_DEBUG(id, "MRMC: didn't find %d modem_script_hdr in hash \n", int(value));
        return ERROR;
    }
    // profile_number accepts the whole int16_t range, so this test is what keeps the index into
    // profiles[] within 0 to 15.
    if (rec.profile < 0 || rec.profile > 15) {
        PERM_DEBUG(id, "MRMC: ACM PROFILE is NULL ******\n");
        log_err("MRMC: ACM PROFILE is NULL ******\n");
        return ERROR;
    }
    const MRMC_PROFILE &p = h->profiles[rec.profile];
    rec.profile_bitrate = p.bitrate;
    rec.occupied_bandwidth = h->occupied_bw;
    // For an asymmetric script the header's extra_future_use is taken as the receive bandwidth.
    // The mark set here also makes the viewer print both directions.
    if (MRMC_IsAsymmetricScript(h->script_type) == 1) {
        rec.asymmetric = 1;
        rec.rx_occupied_bandwidth = h->extra_future_use;
        rec.rx_profile_bitrate = p.rx_bitrate;
    }
    PERM_DEBUG(id,
              "MRMC: record.script_name = %s\nrecord.opmode = %d\nrecord.profile = %d\nrecord.profile_bitrate = "
              "%d\nrecord.occupied_bandwidth = %d\nrecord.rx_occupied_bandwidth = %d\nrecord.rx_profile_bitrate= %d\n",
              rec.script_name, rec.opmode, rec.profile, int(rec.profile_bitrate), int(rec.occupied_bandwidth),
              int(rec.rx_occupied_bandwidth), int(rec.rx_profile_bitrate));
    // The list follows from the depth that rebuild_permutations noted in the user data, as the
    // walk's callback has no argument of its own for it.
    bool detailed = ud->permutation_depth == uint32_t(LONG_PERMUTATION_DEPTH);
    if (!detailed && ud->permutation_depth != uint32_t(SHORT_PERMUTATION_DEPTH))
        return ERROR;
    const char *list = detailed ? DETAILED_LIST : SHORT_LIST;
    // An entry the walk reached before stays.
    if (DM_ListAddUnlistedByName(id, list, &rec) != OK) {
        const char *line = detailed ? "MRMC: Fail to add permutation record to Full Details LIST\n"
                                    : "MRMC: Fail to add permutation record to LIST\n";
        PERM_DEBUG(id, "%s", line);
        log_err("%s", line);
        return ERROR;
    }
    PERM_DEBUG(id, "script %s added to the detailed permutation list\n", h->script_name);
    return OK;
}

namespace {

// Empties the list, then lets CMD_All_Options try each line that the completion offers. The depth
// must be one of the two constants: with another one the short list would be erased and
// gen_scripts_permutation would refuse the entries.
int rebuild_permutations(ENTITY_ID id, int depth)
{
    mrmc_user_data *ud = user_data(id);
    if (ud == nullptr)
        return ERROR;
    DM_ListEraseByName(id, depth == LONG_PERMUTATION_DEPTH ? DETAILED_LIST : SHORT_LIST);
    ud->permutation_depth = uint32_t(depth);
    // Reset before the walk so nothing remembered from an earlier one is reused. active is set
    // last, once the debug mask is in place; if the mask cannot be read, ~0u stands in for it.
    Rebuild = RebuildInputs{};
    if (sDM_GetDebugMask(id, &Rebuild.debug) != OK)
        Rebuild.debug = ~0u;
    Rebuild.active = true;
    int r = CMD_All_Options(id, "change-script-cmd", gen_scripts_permutation, depth);
    // Cleared on the way out whatever the result, so later completions and filter checks read
    // current values again and the borrowed header pointer is dropped.
    Rebuild = RebuildInputs{};
    return r;
}

}  // namespace

int MRMC_rebuild_permutations(ENTITY_ID id, int depth)
{
    return DM_RunOnEngineCall(MRMC_engine(), [&] { return rebuild_permutations(id, depth); });
}

// Refreshes the short list; the detailed one, which the index functions below use, is left as it
// is.
int generate_scripts_permutation_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n");
    return MRMC_rebuild_permutations(id, SHORT_PERMUTATION_DEPTH);
}

// Builds the record that gen_scripts_permutation would have made for the stored settings and looks
// up its position in the detailed list. The fields that the keys compare must be filled the same
// way in both functions, or a listed setting would not be found.
int MRMC_current_script_index_get(ENTITY_ID id, int, uint32_t *value)
{
    MRMC_PERMUTATION_REC rec;
    std::memset(&rec, 0, sizeof rec);
    rec.power_admin = ADMIN_DISABLE;
    uint32_t v = 0, mode = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &v, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, MRMC_SCRIPT, 0, &current_param, DO_DEF)", __LINE__);
    if (MRMC_SCRIPT_viewer(TO_STR, rec.script_name, &v, int(sizeof rec.script_name)) != OK)
        return MRMC_log_unexpected("MRMC_SCRIPT_viewer(TO_STR, scriptData.script_name, &current_param, MAX_PATH_LEN, 0, "
                                   "NULL)",
                                   __LINE__);
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, OPERATION_MODE, 0, &current_param, DO_DEF)", __LINE__);
    rec.opmode = uint8_t(mode);
    struct Field {
        const char *name;
        const char *call;
    };
    auto read = [&](const Field &f, uint32_t *out) {
        if (DM_IntGetByName(id, f.name, 0, out, DO_DEF) != OK)
            return MRMC_log_unexpected(f.call, __LINE__);
        return OK;
    };
    uint32_t profile = 0, bitrate = 0, min = 0;
    // The bit rate is part of the sort keys, and its source depends on the mode: the rate of the
    // maximum profile's choice in the adaptive mode, the current transmit rate in the others. The
    // reference class is read only with adaptation enabled and otherwise stays 0, as in the
    // catalogue.
    if (mode == 2) {
        if (read({"max-adaptive-acm-rx-profile", "DM_IntGetByName(id, MAX_ADAPTIVE_ACM_RX_PROFILE, 0, &current_param, DO_DEF)"},
                 &profile) != OK ||
            read({"max-chosen-bitrate", "DM_IntGetByName(id, MAX_CHOSEN_BR, 0, &current_param, DO_DEF)"}, &bitrate) != OK ||
            read({"adaptive-tx-power-admin", "DM_IntGetByName(id, ADAPTIVE_POWER_ADMIN, 0, &current_param, DO_DEF)"},
                 &rec.power_admin) != OK ||
            (rec.power_admin == ADMIN_ENABLE &&
             read({"adaptive-tx-power-reference-class",
                   "DM_IntGetByName(id, ADAPTIVE_POWER_REFERENCE_CLASS, 0, &current_param, DO_DEF)"},
                  &rec.ref_class) != OK) ||
            read({"min-adaptive-acm-rx-profile", "DM_IntGetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, &current_param, DO_DEF)"},
                 &min) != OK)
            return ERROR;
    } else if (read({"current-tx-profile", "DM_IntGetByName(id, CURRENT_TX_PROFILE, 0, &current_param, DO_DEF)"}, &profile) !=
                   OK ||
               read({"current-tx-bitrate", "DM_IntGetByName(id, CURRENT_TX_BITRATE, 0, &current_param, DO_DEF)"},
                    &bitrate) != OK) {
        return ERROR;
    }
    rec.profile = int16_t(profile);
    rec.profile_bitrate = bitrate;
    rec.min_profile = int16_t(min);
    int position = 0;
    // Fails when the catalogue is empty or does not contain the current setting; *value is then
    // left untouched.
    if (DM_ListFindByName(id, DETAILED_LIST, &rec, &position) != OK)
        return ERROR;
    *value = uint32_t(position);
    return OK;
}

// The way back from a catalogue position to a change: the record becomes a command line, for
// example "change-script-cmd NAME acm-adaptive-mode profile-7 enable-adaptive-power CLASS
// profile-2", where NAME and CLASS stand for the stored script and reference class.
int snmp_change_script_by_idx_cmd(ENTITY_ID id, int, uint32_t index)
{
    MRMC_PERMUTATION_REC rec;
    if (DM_ListGetByName(id, DETAILED_LIST, int(index), &rec) != OK) {
        DM_LogMsg(id, DBG_CMD, "MRMC: No script index %d\n", int(index));
        return ERROR;
    }
    // Must precede the use of MODES, which has three entries, 0 to 2.
    if (rec.opmode > 2) {
        DM_LogMsg(id, DBG_CMD, "MRMC: ERROR scriptData.op_mode %d \n", int(rec.opmode));
        return ERROR;
    }
    // Makes sure the name ends inside its array before it is appended as a C string.
    rec.script_name[sizeof rec.script_name - 1] = '\0';
    std::string line = std::string("change-script-cmd ") + rec.script_name + " " + MODES[rec.opmode] + " profile-" +
                       std::to_string(rec.profile);
    if (rec.opmode == 2) {
        char text[100] = "";
        // The command expects words and not numbers, so the stored values go back through the
        // parameter's own conversion.
        DM_ConvertIntValToStrByName(id, "adaptive-tx-power-admin", 0, rec.power_admin, sizeof text, text);
        line += std::string(" ") + text;
        if (rec.power_admin == ADMIN_ENABLE) {
            DM_ConvertIntValToStrByName(id, "adaptive-tx-power-reference-class", 0, rec.ref_class, sizeof text, text);
            line += std::string(" ") + text;
        }
        line += " profile-" + std::to_string(rec.min_profile);
    }
    DM_LogMsg(id, DBG_CMD, "MRMC: %s %s\n", "change-script-cmd", line.c_str());
    // Run as an ordinary command, so the change goes through the same tests, the copy to the
    // partner and the storing as one typed by an operator.
    if (CMD_ExecCommand(id, "change-script-cmd", line.c_str()) != OK) {
        DM_LogMsg(id, DBG_CMD, "MRMC: snmp_change_script_by_idx_cmd (%s) failed\n", line.c_str());
        return ERROR;
    }
    return OK;
}

// The names are also used as plain strings elsewhere: by the catalogue walk, the timer callback,
// the inhibit calls and the change by index. Renaming a command here means changing those too. A
// null last entry means that the command has no word completion.
const MK_COMMAND MRMC_commands[7] = {
    {"debug-read-fpga-lut-cmd", "Read FPGA LUT command", INTERNAL_LVL, 0x2000, read_fpga_lut_cmd, nullptr},
    {"change-script-cmd", "Change modem script command", OPERATOR_LVL, 0x18200, change_script_cmd, change_script_cmd_auto_complete},
    {"manual-acm-cmd", "Manual ACM command", INTERNAL_LVL, 0x8200, manual_acm_cmd, manual_acm_cmd_auto_complete},
    {"manual-change-acm-profile-cmd", "Manual change acm profile command", INTERNAL_LVL, 0x8200, manual_change_acm_profile_cmd,
     manual_change_acm_profile_cmd_auto_complete},
    {"debug-auto-acm-cmd", "Authomated acm profiles command", INTERNAL_LVL, 0x8200, authomated_acm_profiles_cmd,
     authomated_acm_profiles_cmd_auto_complete},
    {"show-manual-acm-status-cmd", "Show manual acm status command", INTERNAL_LVL, 0x8000, show_manual_acm_status_cmd, nullptr},
    {"generate_scripts_permutation_cmd", "Generate scripts permutation command", INTERNAL_LVL, 0x8200,
     generate_scripts_permutation_cmd, nullptr},
};
