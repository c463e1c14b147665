// The IF transceiver entity "/radio/rfic": the chip set up at start, both synthesizers kept
// on the IF frequencies the outdoor unit reports, the IF and baseband loopbacks, the receive
// filter, the IF lock report, and the engineers' commands.
#define DM_LOG_FILE "RFIC/RFIC"
#include "RFIC/RFIC.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/rfic_api.h"
#include "hw/spi.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Connects the chip layers to the engine through parameter hooks, commands, a compute hook and a
// notification hook, which the tables at the end bind to the entity type. Start-up sets up the
// chip, tunes both synthesizers on a cold start and subscribes to the two IF frequencies; later
// changes reach RFIC_notify, which retunes RF or RXTX. The receive synthesizer is shared with the
// IF loopback, which moves it to a loop frequency and back. The IF and baseband loopbacks exclude
// each other, each checking the other's parameter.
const char *const RFIC = "rfic";
const char *const IF_LOOPBACK = "if-loopback";
const char *const BB_LOOPBACK = "bb-loopback";
const char *const LOCK_DETECT_ALARM = "lock-detect-alarm";
const char *const IF_LOOPBACK_ALARM = "if-loopback-alarm";
const char *const TX_IF_FREQ_PATH = "/radio/rfu/tx-if-freq";
const char *const RX_IF_FREQ_PATH = "/radio/rfu/rx-if-freq";

// Given at subscription and handed back to RFIC_notify, where they select the synthesizer.
enum { TX_IF_FREQ_COOKIE = 1, RX_IF_FREQ_COOKIE = 2 };
constexpr uint32_t OFF = 0, ON = 1;
// Limits in kHz for the set-frequency command, both ends included: 375000 is accepted for tx,
// 375001 is refused.
constexpr int TX_LOW = 315000, TX_HIGH = 375000, RX_LOW = 125000, RX_HIGH = 150000;

// The last IF lock state reported: -1 before the first report.
std::atomic<int> if_lock_state{-1};

// Hands back the logger's result, so a hook can log and fail in one statement. Where the result is
// dropped, the failure is logged and the work goes on.
int unexpected(const char *call, int line) { return MK_LogUnexpected(RFIC, call, line); }

// ---------------------------------------------------------------------------------------
// Hooks

int IF_LOOPBACK_set(ENTITY_ID id, int index, uint32_t value)
{
    // Refuses either value while the baseband loopback is on, before any hardware is touched.
    // After that the order is receive frequency, chip, common block and alarm, so the alarm
    // changes only once both switches have succeeded.
    uint32_t bb = 0;
    if (DM_IntGetByName(id, BB_LOOPBACK, 0, &bb, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id,BB_LOOPBACK,0,&bbLoopback,DO_DEF)", __LINE__);
    if (bb == ON)
        return ERROR;
    uint32_t rx = 0;
    // Switching on takes the loop frequency from the inventory; switching off returns to the one
    // the outdoor unit reports.
    if (value == ON) {
        if (INVENTORY_get_if_loop_freq(&rx) != OK)
            return unexpected("INVENTORY_get_if_loop_freq(&rxIfFreq)", __LINE__);
    } else if (DM_IntGet(RX_IF_FREQ_PATH, &rx, DO_DEF) != OK) {
        // The receive synthesizer then keeps the frequency it has.
        DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,RX_IF_FREQ), &rxIfFreq, DO_DEF)!=OK");
        rx = uint32_t(RFIC_API_GetIfFrequency(RFIC_DEV_ID, RXTX));
    }
    // A failed tune does not end the hook, so the loopback can still be switched, above all off,
    // when the synthesizer finds no lock.
    if (RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, int(rx)) != OK)
        unexpected("RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, rxIfFreq) != OK", __LINE__);
    if (RFIC_APP_SetIflLoopback(RFIC_DEV_ID, int(value)) != OK)
        return unexpected("RFIC_APP_SetIflLoopback(RFIC_DEV_ID, data)", __LINE__);
    if (HW_API_COMMON_set_if_loopback(int(value)) != OK)
        return unexpected("HW_API_COMMON_set_sw_ifloop_reg(data)", __LINE__);
    DM_AlarmSetByName(id, IF_LOOPBACK_ALARM, index, value == ON ? ALARM_RAISE : ALARM_CLEAR);
    return OK;
}

// Runs as the test hook of bb-loopback and ignores the requested value: the answer depends on the
// IF loopback alone. If that cannot be read, the change is refused too.
int BB_LOOPBACK_test(ENTITY_ID id, int, uint32_t)
{
    uint32_t on = 0;
    if (DM_IntGetByName(id, IF_LOOPBACK, 0, &on, DO_DEF) != OK) {
        unexpected("DM_IntGetByName(id,IF_LOOPBACK,0,&ifLoopback,DO_DEF)", __LINE__);
        return ERROR;
    }
    return on == ON ? ERROR : OK;
}

int BB_LOOPBACK_set(ENTITY_ID, int, uint32_t value)
{
    if (RFIC_APP_SetBaseBandLoopBack(RFIC_DEV_ID, int(value)) != OK)
        return unexpected("RFIC_APP_SetBaseBandLoopBack(RFIC_DEV_ID, data)", __LINE__);
    return OK;
}

int RFIC_RX_LPF_BW_set(ENTITY_ID, int, uint32_t value)
{
    // Value 1 becomes bandwidth 1, value 2 becomes bandwidth 3, and 7 keeps bandwidth 0 but sets
    // the mode to 1. Other values, 0 included, pass 0 for both.
    int bandwidth = 0, mode = 0;
    if (value == 1)
        bandwidth = 1;
    else if (value == 2)
        bandwidth = 3;
    else if (value == 7)
        mode = 1;
    if (RFIC_API_SetRxLowLpf(RFIC_DEV_ID, bandwidth, mode) != RFIC_OK)
        return unexpected("RFIC_API_SetRxLowLpf(RFIC_DEV_ID, bandwidth, lpfMode)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int reset_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Issues the soft reset and nothing more; this command does not tune the synthesizers again.
    if (RFIC_API_SetSoftReset(RFIC_DEV_ID) != RFIC_OK)
        return unexpected("RFIC_API_SetSoftReset(RFIC_DEV_ID)", __LINE__);
    return OK;
}

int scan_mode_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (RFIC_APP_ScanMode(RFIC_DEV_ID) != OK)
        return unexpected("RFIC_APP_ScanMode(RFIC_DEV_ID)", __LINE__);
    return OK;
}

int vco_lock_data_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return RFIC_API_DumpMemory(RFIC_DEV_ID);
}

// The words of a command with one choice and an optional value: 0 when the checks pass, 1
// when a last "--help" was answered, -1 when refused with the answer printed. The usage
// text takes the command's name.
int check_words(int argc, char **argv, int max_words, const char *usage, const char *missing_first,
                const char *missing_second)
{
    // The order of the checks matters. argc counts the command's own name, so "set-frequency tx
    // --help" has three words, passes this test and is answered by the next one instead of having
    // --help taken for a frequency.
    if ((argc > 1 && std::strcmp(argv[1], "--help") == 0) || argc > max_words) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format comes from the caller, so the compiler cannot check it; it must hold exactly
        // one %s, for the command's name.
        CMD_printf(usage, argv[0]);
#pragma GCC diagnostic pop
        return ERROR;
    }
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return 1;
    }
    if (argc < 2) {
        CMD_printf("%s\n", missing_first);
        return ERROR;
    }
    // A null text marks a command that needs no second word.
    if (missing_second != nullptr && argc < 3) {
        CMD_printf("%s\n", missing_second);
        return ERROR;
    }
    return OK;
}

int set_frequency_cmd(uint32_t, int argc, char **argv)
{
    int words = check_words(argc, argv, 3,
                            "%s {synth} [frequency]\nsynth: tx/rx\n freq: The frequency to set the synthesizer in kHz\n",
                            "synthesizer is missing", "frequency is missing");
    // An answered help request counts as success, a refusal as an error; in both cases the output
    // is already printed.
    if (words != 0)
        return words > 0 ? OK : ERROR;
    bool tx = std::strcmp(argv[1], "tx") == 0;
    if (!tx && std::strcmp(argv[1], "rx") != 0) {
        CMD_printf("unknown synthesizer %s\n", argv[1]);
        return ERROR;
    }
    char *end = nullptr;
    // strtol reports overflow through errno and does not reset it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    long frequency = std::strtol(argv[2], &end, 10);
    int low = tx ? TX_LOW : RX_LOW, high = tx ? TX_HIGH : RX_HIGH;
    // An empty word needs its own test, because there the end pointer also rests on a terminator.
    // "330000k" fails on the trailing letter, and 330000 passes for tx but is above the rx limit
    // of 150000.
    if (*argv[2] == '\0' || *end != '\0' || errno != 0 || frequency < low || frequency > high) {
        CMD_printf(tx ? "Tx Frequency out of range %s (%d to %d)\n" : "Rx Frequency out of range %s (%d to %d)\n",
                   argv[2], low, high);
        return ERROR;
    }
    // The range check makes the narrowing to int lossless. The rfu parameter is not written, so a
    // later notification for this synthesizer can tune it away again.
    if (RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, tx ? RF : RXTX, int(frequency)) != OK)
        return unexpected("RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, synth, ifFreq)", __LINE__);
    return OK;
}

int show_shadow_regs_cmd(uint32_t, int argc, char **argv)
{
    int words = check_words(argc, argv, 2, "%s {shadow type} \nshadow type: shadow-reg/scan-mode-reg\n",
                            "shadow type is missing", nullptr);
    if (words != 0)
        return words > 0 ? OK : ERROR;
    int kind = -1;
    if (std::strcmp(argv[1], "shadow-regs") == 0)
        kind = 0;
    else if (std::strcmp(argv[1], "scan-mode_regs") == 0)
        kind = 1;
    // The match is exact; kind stays -1 for an abbreviated or misspelt word, which is refused
    // before the dump is called.
    if (kind < 0) {
        CMD_printf("unknown shadow type %s\n", argv[1]);
        return ERROR;
    }
    if (RFIC_APP_DumpApiRegMemory(RFIC_DEV_ID, kind) != OK)
        return unexpected("RFIC_APP_DumpApiRegMemory(RFIC_DEV_ID, shadowType)", __LINE__);
    return OK;
}

int complete_synth(uint32_t, int argc, char **, int *state, char *option)
{
    static const char *const words[] = {"tx", "rx"};
    // Offers words only for the first argument; the frequency after it gets no completion.
    return argc == 2 ? CMD_CompleteFromList(state, option, words, 2) : ERROR;
}

int complete_shadow(uint32_t, int argc, char **, int *state, char *option)
{
    static const char *const words[] = {"shadow-regs", "scan-mode_regs"};
    return argc == 2 ? CMD_CompleteFromList(state, option, words, 2) : ERROR;
}

// ---------------------------------------------------------------------------------------
// Callbacks

const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"rfu", "tx-if-freq", TX_IF_FREQ_COOKIE},
    {"rfu", "rx-if-freq", RX_IF_FREQ_COOKIE},
};

// The rfu module's own subscriptions carry its name; these are the transceiver's.
int RFIC_init_subscribe(ENTITY_ID id)
{
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// Chip access has to open first, then the chip is set up, then tuned, and only then do
// subscriptions start, so a notification finds a chip that has been through set-up. A failed
// access ends the start; failures in set-up or tuning are logged and the start goes on.
int RFIC_init(ENTITY_ID id)
{
    bool cold = DM_IsWarmStart() != 1;
    // Switched on before the first chip access, so that the set-up below is traced as well.
    RFIC_HOST_SetDebug(1);
    if (rficAccessInit() != OK)
        return unexpected("rficAccessInit()", __LINE__);
    if (RFIC_APP_InitIdu(RFIC_DEV_ID, cold ? 1 : 0) != OK)
        DM_CHECK_LINE("RFIC_APP_InitIdu(RFIC_DEV_ID,initType) != OK");
    if (cold) {
        // The two directions are handled apart: a transmit frequency that cannot be read or tuned
        // does not keep the receiver from being tuned.
        uint32_t tx = 0, rx = 0;
        if (DM_IntGet(TX_IF_FREQ_PATH, &tx, DO_DEF) != OK)
            DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,TX_IF_FREQ), &txIfFreq, DO_DEF)!= OK");
        else if (RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RF, int(tx)) != OK)
            unexpected("RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RF, txIfFreq) != OK", __LINE__);
        if (DM_IntGet(RX_IF_FREQ_PATH, &rx, DO_DEF) != OK)
            DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,RX_IF_FREQ), &rxIfFreq, DO_DEF)!=OK");
        else if (RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, int(rx)) != OK)
            unexpected("RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, rxIfFreq) != OK", __LINE__);
    }
    RFIC_init_subscribe(id);
    // A loopback can still be on in the hardware after a warm start. It is switched off through
    // the parameter and not the register, so that IF_LOOPBACK_set can also restore the receive
    // frequency, the chip and the alarm.
    if (!cold) {
        uint8_t ifloop = 0;
        if (HW_API_COMMON_get_sw_ifloop_reg(&ifloop) != OK)
            return unexpected("HW_API_COMMON_get_sw_ifloop_reg(&ifloop)", __LINE__);
        if (ifloop != 0 && DM_IntSetByName(id, IF_LOOPBACK, 0, OFF, DO_DEF) != OK)
            return unexpected("DM_IntSetByName(id,IF_LOOPBACK,0,OFF ,DO_DEF)", __LINE__);
    }
    return OK;
}

int RFIC_compute(ENTITY_ID)
{
    // Either sign is enough: a synthesizer lock status of 0 or an unlock bit of 1. The text's ON
    // therefore means unlocked. The initial -1 differs from both states, so the first run logs
    // once; afterwards only changes are logged, and the atomic exchange keeps two overlapping runs
    // from reporting the same change twice.
    int unlocked = RFIC_API_GetSynthLockStatus(RFIC_DEV_ID) == 0 || RFIC_API_GetIfUnlockBit() == 1 ? 1 : 0;
    // Losing the lock is a fault; taking it (as every start does) is a normal event.
    if (if_lock_state.exchange(unlocked) != unlocked)
        log_pri(LOG_USER | (unlocked ? LOG_ERR : LOG_NOTICE), "RFIC EVENT - IF Lock Detect %s \n", unlocked ? "ON" : "OFF");
    return OK;
}

// A synthesizer is out of lock while it moves to a new frequency, so the lock alarm is inhibited
// around the tuning to keep an ordinary change from showing as a fault.
int retune(ENTITY_ID id, int synth, int frequency)
{
    if (DM_InhibitParam(id, LOCK_DETECT_ALARM) != OK)
        return unexpected("DM_InhibitParam(receiver, LOCK_DETECT_ALARM)", __LINE__);
    if (RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, synth, frequency) != OK)
        return unexpected(synth == RF
                              ? "RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RF, (*(int *)(notify_set->data)))"
                              : "RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, (*(int *)(notify_set->data)))",
                          __LINE__);
    if (DM_UninhibitParam(id, LOCK_DETECT_ALARM) != OK)
        return unexpected("DM_UninhibitParam(receiver, LOCK_DETECT_ALARM)", __LINE__);
    return OK;
}

// Takes only set notifications whose data holds at least four bytes; others get ERROR, as does an
// unknown cookie. The receiving instance, dst, is the one whose lock alarm retune inhibits.
int RFIC_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET)
        return ERROR;
    auto *set = static_cast<DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < sizeof(int32_t))
        return ERROR;
    // Such a set is accepted without touching the chip.
    if (set->flags == 1)
        return OK;
    int32_t frequency = 0;
    // Copied out because the data arrives as an untyped pointer, with no promise about its
    // alignment.
    std::memcpy(&frequency, set->data, sizeof frequency);
    if (cookie == TX_IF_FREQ_COOKIE)
        return retune(dst, RF, frequency);
    if (cookie == RX_IF_FREQ_COOKIE)
        return retune(dst, RXTX, frequency);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const off_on[] = {"off", "on"};
// Has no test hook, unlike the baseband descriptor below: here the exclusion of the two loopbacks
// is checked inside the set hook.
const DM_INT_DESC if_loopback_desc = {IF_LOOPBACK_set, nullptr, nullptr, OFF, 0, 0, 0, 2, off_on, 0, nullptr};
const DM_INT_DESC bb_loopback_desc = {BB_LOOPBACK_set, nullptr, BB_LOOPBACK_test, OFF, 0, 0, 0, 2, off_on, 0, nullptr};
const DM_INT_DESC rx_lpf_desc = {RFIC_RX_LPF_BW_set, nullptr, nullptr, 0, 0, 7, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC alarm_desc = {};

const MK_PARAM params[] = {
    MK_Int(IF_LOOPBACK, "IF loopback activation", PARAM_SYS_CONFIG, OPERATOR_LVL, &if_loopback_desc),
    MK_Int(BB_LOOPBACK, "BB loopback activation", PARAM_SYS_CONFIG, INTERNAL_LVL, &bb_loopback_desc),
    MK_Int("rfic-rx-lpf-bw", "RFIC rx low-pass-filter bandwith", 0, INTERNAL_LVL, &rx_lpf_desc),
};
// Both alarms share one descriptor. The loopback alarm is driven by IF_LOOPBACK_set, while the
// lock alarm is only inhibited and released here.
const MK_ALARM alarms[] = {MK_Alarm(LOCK_DETECT_ALARM, &alarm_desc), MK_Alarm(IF_LOOPBACK_ALARM, &alarm_desc)};

constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;
constexpr uint32_t LOGGED_ON_STANDBY = CMD_FLAG_CONFIG_LOG | PERMIT_CMD_ON_STBY;
const MK_COMMAND commands[] = {
    {"reset", "RFIC reset", INTERNAL_LVL, LOGGED_ON_STANDBY, reset_cmd, nullptr},
    {"scan-mode", "Scan mode", INTERNAL_LVL, LOGGED_ON_STANDBY, scan_mode_cmd, nullptr},
    {"set-frequency", "Set frequency", INTERNAL_LVL, LOGGED_ON_STANDBY, set_frequency_cmd, complete_synth},
    {"vco-lock-data", "VCO lock data", INTERNAL_LVL, LOGGED_ON_STANDBY, vco_lock_data_cmd, nullptr},
    {"show-shadow-regs", "Show shadow regs", INTERNAL_LVL, PERMIT_CMD_ON_STBY, show_shadow_regs_cmd, complete_shadow},
};

}  // namespace

int RFIC_create_entity()
{
    // The two open slots between the names and the notify hook are init and compute; the null
    // between them leaves that hook unused.
    return MK_CreateType({RFIC, "RFIC", RFIC_init, nullptr, RFIC_compute, RFIC_notify}, {{params, alarms, commands}});
}

// Finds the type by its name, so RFIC_create_entity has to run first.
int RFIC_create_instance(ENTITY_ID parent) { return DM_CreateInstance(RFIC, parent, 0); }
