// The outdoor unit's alarms: the 35 alarm rows, which of them a communication failure masks,
// the alarm identifiers of the unit's alarm messages and its three alarm status words decoded
// per model family, the Tobrin synthesizer aggregate, the transmitter-mute alarm, the summary
// word of the radio-link diagnostic monitor and the frequency resend after a synthesizer raise.
//
// Messages and status words are decoded on the notification thread, status words also on the
// request thread of an internal client; the synthesizer bits are one atomic word.
#define DM_LOG_FILE "RFU/RFU_alarm"
#include "RFU/rfu_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

const char *const FILE_NAME = "RFU/RFU_alarm";
constexpr uint32_t FREQUENCY_RESEND_MS = 4000;

// The tables below and rfu.cpp refer to these alarms by string, so a renamed entry must be changed
// in each place; the compiler does not check that the spellings agree.
const char *const ALARMS[] = {
    "power-failure-6v-sw", "power-failure-24v", "power-failure-12v", "power-failure-6v",
    "power-failure-minus-5v", "power-failure-1point5", "power-failure-vd", "synthesizer-unlocked",
    "synthesizer-1-unlocked", "synthesizer-2-unlocked", "synthesizer-3-unlocked", "tx-level-out-of-range",
    "rx-level-out-of-range", "rfu-loopback-active", "tx-mute", "rx-level-path1-out-of-range",
    "rx-level-path2-out-of-range", "hardware-failure-1", "hardware-failure-2", "extreme-temp-cond",
    "pa-extreme-temp-cond", "low-if-signal-to-rfu", "delay-calibration-failure-1", "delay-calibration-failure-2",
    "fan-failure", "communication-failure", "rfu-power-supply-failure", "power-decreased-due-to-pa-temperature",
    "unknown-rfu-type", "cable-open", "cable-short", "no-signal-from-rfu",
    "atpc-override", "atpc-override-tx-higher-than-max", "rsl-lower-than-user-defined-thr",
};

// What a raised "communication-failure" clears and holds down, in the order they are added.
const char *const MASKED[] = {
    "power-failure-6v-sw", "power-failure-24v", "power-failure-12v", "power-failure-6v",
    "power-failure-minus-5v", "power-failure-1point5", "power-failure-vd", "synthesizer-unlocked",
    "synthesizer-1-unlocked", "synthesizer-2-unlocked", "synthesizer-3-unlocked", "tx-level-out-of-range",
    "rx-level-out-of-range", "rx-level-path1-out-of-range", "rx-level-path2-out-of-range", "hardware-failure-1",
    "hardware-failure-2", "extreme-temp-cond", "pa-extreme-temp-cond", "low-if-signal-to-rfu",
    "delay-calibration-failure-1", "delay-calibration-failure-2", "fan-failure", "rfu-power-supply-failure",
    "no-signal-from-rfu", "atpc-override", "power-decreased-due-to-pa-temperature",
};

// Bit 1 synthesizer 1 of a Tobrin unit unlocked, bit 2 synthesizer 3; kept across link losses.
std::atomic<uint32_t> RfuSynthAlarmStatus{0};

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

// ---------------------------------------------------------------------------------------
// Synthesizer callbacks: a raise (re)starts the frequency resend.

int synth_callback(ENTITY_ID id, int state, const char *text)
{
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "%s", text);
    // Only a raise touches the timer; a clear does not stop a resend that is already waiting. The
    // four synthesizer alarms share this one timer.
    if (state == ALARM_RAISE)
        timer_start(RFU_GetFrequencyTimer(), FREQUENCY_RESEND_MS);
    return OK;
}

int synth_unlocked_callback(ENTITY_ID id, int, int state)
{
    return synth_callback(id, state, "Synthesizer Unlocked Alarm.\n");
}
int synth1_unlocked_callback(ENTITY_ID id, int, int state)
{
    return synth_callback(id, state, "Synthesizer 1 Unlocked Alarm.\n");
}
int synth2_unlocked_callback(ENTITY_ID id, int, int state)
{
    return synth_callback(id, state, "Synthesizer 2 Unlocked Alarm.\n");
}
int synth3_unlocked_callback(ENTITY_ID id, int, int state)
{
    return synth_callback(id, state, "Synthesizer 3 Unlocked Alarm.\n");
}

// Null for alarms other than the four synthesizer ones, which leaves their descriptors without a
// callback.
DM_ALARM_CALLBACK callback_of(const char *name)
{
    static const struct {
        const char *name;
        DM_ALARM_CALLBACK fn;
    } callbacks[] = {
        {"synthesizer-unlocked", synth_unlocked_callback},
        {"synthesizer-1-unlocked", synth1_unlocked_callback},
        {"synthesizer-2-unlocked", synth2_unlocked_callback},
        {"synthesizer-3-unlocked", synth3_unlocked_callback},
    };
    for (const auto &c : callbacks)
        if (std::strcmp(c.name, name) == 0)
            return c.fn;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Decoding

// Families as bits, for the tables below.
enum : uint8_t { FW = 1, FK = 2, FL = 4, FT = 8, NOT_WEND = 16 };

// Gives 0 for a unit in none of the four families. NOT_WEND is never set here;
// RFU_ALARM_process_rx_alarm passes it to find_id by itself.
uint8_t family_bits(const RFU_FAMILY &f)
{
    return uint8_t((f.wend ? FW : 0) | (f.corvane ? FK : 0) | (f.pellite ? FL : 0) | (f.tobrin ? FT : 0));
}

int set_alarm(ENTITY_ID id, const char *name, int state)
{
    if (DM_AlarmSetByName(id, name, 0, state) != OK) {
        std::string call = std::string("DM_AlarmSetByName(id,") + name +
                           (state == ALARM_RAISE ? ",0,ALARM_RAISE,NULL,NULL,NULL)" : ",0,ALARM_CLEAR,NULL,NULL,NULL)");
        return log_unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// IGNORE marks an identifier that is known but has no alarm: apply_id returns OK for it, whereas
// an identifier without a row ends in ERROR.
enum Action : uint8_t { RAISE, CLEAR, IGNORE, SYNTH_SET, SYNTH_CLEAR };

// One identifier of the alarm messages in the columns (family bits, or NOT_WEND) it is listed in.
struct IdRow {
    uint16_t id;
    // A row applies when it shares at least one bit with the column asked for.
    uint8_t columns;
    Action action;
    const char *alarm;  // the synthesizer mask bit for SYNTH_SET and SYNTH_CLEAR
    uint32_t mask = 0;
    // Must be set for SYNTH_SET and SYNTH_CLEAR, because apply_id prints it through %s.
    const char *log = nullptr;
};

// One identifier can differ by family: 12 raises synthesizer-1-unlocked on wend, corvane and
// pellite but sets mask value 1 on tobrin; 63 is ignored on corvane and pellite but raises
// fan-failure on tobrin. find_id takes the first match, so rows with the same identifier must not
// share a column. The raise is not always the lower number: 17 raises and 18 clears, while 24
// raises and 23 clears. Identifiers 15, 16 and 29 are handled before this table is searched.
const IdRow ID_ROWS[] = {
    {12, FW | FK | FL, RAISE, "synthesizer-1-unlocked"},
    {9, FW | FK | FL, CLEAR, "synthesizer-1-unlocked"},
    {13, FW | FK | FL, RAISE, "synthesizer-2-unlocked"},
    {10, FW | FK | FL, CLEAR, "synthesizer-2-unlocked"},
    {14, FW | FK | FL, RAISE, "synthesizer-3-unlocked"},
    {11, FW | FK | FL, CLEAR, "synthesizer-3-unlocked"},
    {12, FT, SYNTH_SET, nullptr, 1, "Received Synth1 Unlocked\n"},
    {9, FT, SYNTH_CLEAR, nullptr, 1, "Received Synth1 Locked\n"},
    {14, FT, SYNTH_SET, nullptr, 2, "Received Synth3 Unlocked\n"},
    {11, FT, SYNTH_CLEAR, nullptr, 2, "Received Synth3 Locked\n"},
    {17, FW | FT, RAISE, "rx-level-out-of-range"},
    {18, FW | FT, CLEAR, "rx-level-out-of-range"},
    {21, FW, RAISE, "extreme-temp-cond"},
    {22, FW, CLEAR, "extreme-temp-cond"},
    {51, NOT_WEND, RAISE, "extreme-temp-cond"},
    {52, NOT_WEND, CLEAR, "pa-extreme-temp-cond"},
    {53, FK | FL, RAISE, "pa-extreme-temp-cond"},
    {54, FK | FL, CLEAR, "pa-extreme-temp-cond"},
    {24, FW, RAISE, "power-failure-6v-sw"},
    {23, FW, CLEAR, "power-failure-6v-sw"},
    {26, FW, RAISE, "power-failure-24v"},
    {25, FW, CLEAR, "power-failure-24v"},
    {28, FW, RAISE, "power-failure-vd"},
    {27, FW, CLEAR, "power-failure-vd"},
    {42, FK | FL, RAISE, "power-failure-vd"},
    {41, FK | FL, CLEAR, "power-failure-vd"},
    {34, FK | FL, RAISE, "power-failure-12v"},
    {33, FK | FL, CLEAR, "power-failure-12v"},
    {36, FK | FL, RAISE, "power-failure-6v"},
    {35, FK | FL, CLEAR, "power-failure-6v"},
    {38, FK | FL, RAISE, "power-failure-minus-5v"},
    {37, FK | FL, CLEAR, "power-failure-minus-5v"},
    {40, FK | FL, RAISE, "power-failure-1point5"},
    {39, FK | FL, CLEAR, "power-failure-1point5"},
    {43, FK | FL, RAISE, "rx-level-path1-out-of-range"},
    {44, FK | FL, CLEAR, "rx-level-path1-out-of-range"},
    {45, FK, RAISE, "rx-level-path2-out-of-range"},
    {46, FK, CLEAR, "rx-level-path2-out-of-range"},
    {47, NOT_WEND, RAISE, "hardware-failure-1"},
    {48, NOT_WEND, CLEAR, "hardware-failure-1"},
    {49, NOT_WEND, RAISE, "hardware-failure-2"},
    {50, NOT_WEND, CLEAR, "hardware-failure-2"},
    {55, NOT_WEND, RAISE, "low-if-signal-to-rfu"},
    {56, NOT_WEND, CLEAR, "low-if-signal-to-rfu"},
    {57, FK, RAISE, "delay-calibration-failure-1"},
    {58, FK, CLEAR, "delay-calibration-failure-1"},
    {59, FK, RAISE, "delay-calibration-failure-2"},
    {60, FK, CLEAR, "delay-calibration-failure-2"},
    {63, FK | FL, IGNORE, nullptr},
    {64, FK | FL, IGNORE, nullptr},
    {63, FT, RAISE, "fan-failure"},
    {64, FT, CLEAR, "fan-failure"},
    {65, FT, RAISE, "rfu-power-supply-failure"},
    {66, FT, CLEAR, "rfu-power-supply-failure"},
    {67, FT, RAISE, "power-decreased-due-to-pa-temperature"},
    {68, FT, CLEAR, "power-decreased-due-to-pa-temperature"},
};

// Null means that the identifier is not listed for that column: 45 is found for corvane but not
// for pellite.
const IdRow *find_id(uint16_t alarm_id, uint8_t column)
{
    for (const IdRow &r : ID_ROWS)
        if (r.id == alarm_id && (r.columns & column) != 0)
            return &r;
    return nullptr;
}

int apply_id(ENTITY_ID id, const IdRow &r)
{
    switch (r.action) {
    case RAISE:
        return set_alarm(id, r.alarm, ALARM_RAISE);
    case CLEAR:
        return set_alarm(id, r.alarm, ALARM_CLEAR);
    case SYNTH_SET:
    case SYNTH_CLEAR:
        // On tobrin the alarm follows from the combined mask, so these rows carry a mask value
        // instead of an alarm name.
        DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "%s", r.log);
        (r.action == SYNTH_SET ? RFU_SYNTHESIZER_ALARM_SetAlarmBitMask
                               : RFU_SYNTHESIZER_ALARM_ClearAlarmBitMask)(id, r.mask);
        return OK;
    default:
        return OK;
    }
}

// One bit of a status word: the alarm (or a Tobrin synthesizer mask bit) and the families
// that have it.
struct BitRow {
    int bit;
    uint8_t families;
    const char *alarm;  // none: the synthesizer mask bit
    uint32_t mask = 0;
};

// check_word compares a row's families with this exact value. A unit outside the four families has
// no bits set, so the usual bit test could not match it; the equality is what still gives such a
// unit tx-level-out-of-range.
constexpr uint8_t ALL = FW | FK | FL | FT | NOT_WEND;  // every family, one of none of the four too

// Bits 20 and 18 are listed twice: as alarms of their own for wend, corvane and pellite, and for
// tobrin as mask values 1 and 2, the same values that identifiers 12 and 14 use.
const BitRow WORD1[] = {
    {17, ALL, "tx-level-out-of-range"},     {20, FW | FK | FL, "synthesizer-1-unlocked"},
    {19, FW | FK | FL, "synthesizer-2-unlocked"}, {18, FW | FK | FL, "synthesizer-3-unlocked"},
    {15, FW, "rx-level-out-of-range"},      {11, FW, "extreme-temp-cond"},
    {8, FW, "power-failure-6v-sw"},         {6, FW, "power-failure-24v"},
    {4, FW, "power-failure-vd"},            {20, FT, nullptr, 1},
    {18, FT, nullptr, 2},
};
const BitRow WORD2[] = {
    {21, FK | FL | FT, "rx-level-path1-out-of-range"}, {17, FK | FL | FT, "hardware-failure-1"},
    {15, FK | FL | FT, "hardware-failure-2"},          {13, FK | FL | FT, "extreme-temp-cond"},
    {9, FK | FL | FT, "low-if-signal-to-rfu"},         {30, FK | FL, "power-failure-12v"},
    {28, FK | FL, "power-failure-6v"},                 {26, FK | FL, "power-failure-minus-5v"},
    {24, FK | FL, "power-failure-1point5"},            {22, FK | FL, "power-failure-vd"},
    {11, FK | FL, "pa-extreme-temp-cond"},             {19, FK, "rx-level-path2-out-of-range"},
    {7, FK, "delay-calibration-failure-1"},            {5, FK, "delay-calibration-failure-2"},
    {1, FT, "fan-failure"},
};
const BitRow WORD3[] = {
    {31, FT, "rfu-power-supply-failure"},
    {29, FT, "power-decreased-due-to-pa-temperature"},
};

// Each row that fits the unit's family raises its alarm when the bit is 1 and clears it when the
// bit is 0. In word 1, 0x00020000 has only bit 17 set, so on a wend unit tx-level-out-of-range is
// raised and the other wend alarms of that word are cleared.
template <size_t n>
int check_word(ENTITY_ID id, int word, uint32_t value, const BitRow (&rows)[n])
{
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm status%d received value = %x\n", word, value);
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    // A zero word ends here, before a row is looked at, so it changes no alarm.
    if (value == 0)
        return OK;
    uint8_t have = family_bits(f);
    if (word == 2 && f.wend == 1)
        return OK;
    if (word == 3 && f.tobrin == 0)
        return OK;
    // The 16-bit halves are numbered across the words: word 1 logs flags 1 and 2, word 2 flags 3
    // and 4 (2 * 2 - 1 = 3), word 3 flags 5 and 6.
    if (word == 1)
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm status1 received flag1 = %x, flag2 = %x\n", value >> 16,
                  value & 0xFFFF);
    else
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm status%d received flag%d = %hx, flag%d = %hx\n", word,
                  2 * word - 1, uint16_t(value >> 16), 2 * word, uint16_t(value));
    for (const BitRow &r : rows) {
        if (r.families != ALL && (r.families & have) == 0)
            continue;
        bool on = (value >> r.bit) & 1;
        // The mask keeps one locked synthesizer from clearing the shared alarm while the other is
        // unlocked. With 0x00100000 on tobrin, bit 20 sets mask value 1, then the 0 in bit 18
        // clears value 2; the mask ends as 1 and synthesizer-unlocked stays raised.
        if (r.alarm == nullptr) {
            (on ? RFU_SYNTHESIZER_ALARM_SetAlarmBitMask : RFU_SYNTHESIZER_ALARM_ClearAlarmBitMask)(id, r.mask);
            continue;
        }
        if (set_alarm(id, r.alarm, on ? ALARM_RAISE : ALARM_CLEAR) != OK)
            return ERROR;
    }
    return OK;
}

// An alarm that cannot be read is logged and counts as not raised, so a summary is still built
// from the others.
int alarm_state(ENTITY_ID id, const char *name)
{
    int state = 0;
    if (DM_AlarmGetByName(id, name, 0, &state) != OK) {
        std::string call = std::string("DM_AlarmGetByName(id, ") + name + ", 0, &state)";
        log_unexpected(call.c_str(), __LINE__);
        return 0;
    }
    return state;
}

// ORs the states of one group. The result goes through out, which may be null; the return value is
// OK in every case, as alarm_state has already turned read failures into 0.
template <size_t n>
int any_raised(ENTITY_ID id, const char *const (&names)[n], uint32_t *out)
{
    uint32_t v = 0;
    for (const char *name : names)
        v |= uint32_t(alarm_state(id, name));
    if (out != nullptr)
        *out = v;
    return OK;
}

const char *const POWER_SUPPLY[] = {"power-failure-6v-sw", "power-failure-24v", "power-failure-12v",
                                    "power-failure-6v", "power-failure-minus-5v", "power-failure-1point5",
                                    "power-failure-vd"};
// Includes the combined alarm, as that is the one raised by tobrin's mask bits.
const char *const SYNTHESIZERS[] = {"synthesizer-unlocked", "synthesizer-1-unlocked", "synthesizer-2-unlocked",
                                    "synthesizer-3-unlocked"};
const char *const RX_LEVELS[] = {"rx-level-out-of-range", "rx-level-path1-out-of-range",
                                 "rx-level-path2-out-of-range"};

// Kept by pointer for the process's life.
std::deque<DM_ALARM_DESC> &alarm_descs = *new std::deque<DM_ALARM_DESC>();

}  // namespace

// ---------------------------------------------------------------------------------------

int RFU_ALARM_create_alarms()
{
    // Built on the first call only; a later call passes the same rows, so the descriptors are not
    // created twice.
    static std::vector<MK_ALARM> rows = [] {
        std::vector<MK_ALARM> v;
        for (const char *name : ALARMS) {
            DM_ALARM_DESC d{};
            d.severity = ALARM_SEVERITY_WARNING;
            d.raise_trap = 1;
            d.clear_trap = 1;
            d.callback = callback_of(name);
            // The row made below holds a pointer to this element, so the container must not move
            // it. A deque leaves existing elements in place on push_back; a vector could
            // reallocate and leave the earlier pointers dangling.
            alarm_descs.push_back(d);
            v.push_back(MK_Alarm(name, &alarm_descs.back()));
        }
        return v;
    }();
    return MK_CreateRows(ENTITY_RFU, {{{}, rows}});
}

int RFU_ALARM_add_masks(ENTITY_ID id)
{
    // Stops at the first mask that fails and leaves the earlier ones in place. Alarms missing from
    // MASKED, such as cable-open, cable-short and tx-mute, are not tied to communication-failure
    // here.
    for (const char *name : MASKED)
        if (DM_AlarmMaskAddByName(id, "communication-failure", name) != OK) {
            std::string call = std::string("DM_AlarmMaskAddByName(id, COMMUNICATION_FAILURE, ") + name + ")";
            return log_unexpected(call.c_str(), __LINE__);
        }
    return OK;
}

// Handles one identifier from an alarm message. 15, 16 and 29 work for whatever family; the others
// are looked up in ID_ROWS. ERROR can mean that the identifier is not listed for this unit as well
// as that a read or an alarm failed. While the link is not ready a message is dropped with OK.
int RFU_ALARM_process_rx_alarm(ENTITY_ID id, int alarm_id)
{
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm received Id = %d\n", alarm_id);
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    switch (alarm_id) {
    case 15:
        return set_alarm(id, "tx-level-out-of-range", ALARM_RAISE);
    case 16:
        return set_alarm(id, "tx-level-out-of-range", ALARM_CLEAR);
    case 29:
        if (DM_EventSetByName(id, "reset-occurred", 0) != OK)
            return log_unexpected("DM_EventSetByName(id, RESET_OCCURRED, 0, NULL, NULL, NULL)", __LINE__);
        return OK;
    default:
        break;
    }
    // Guards the casts below: without it 65548 would be cut to 12 and taken for a synthesizer
    // identifier.
    if (alarm_id < 0 || alarm_id > 0xFFFF)
        return ERROR;
    const IdRow *row = nullptr;
    // A wend unit sees only its own column. Other units try the NOT_WEND rows first and their
    // family's rows second: on corvane, 47 is found at once and 45 by the second search. A unit of
    // no known family still gets the NOT_WEND rows; the error is logged only for identifiers
    // outside them.
    if (f.wend == 1) {
        row = find_id(uint16_t(alarm_id), FW);
    } else if ((row = find_id(uint16_t(alarm_id), NOT_WEND)) == nullptr) {
        if (f.corvane == 0 && f.pellite == 0 && f.tobrin == 0) {
            log_err("Error - RFU RFU_ALARM_process_rx_alarm didn't find valid rfu type\n");
            return ERROR;
        }
        row = find_id(uint16_t(alarm_id), family_bits(f));
    }
    return row == nullptr ? ERROR : apply_id(id, *row);
}

int RFU_ALARM_check_alarms_status(ENTITY_ID id, uint32_t word) { return check_word(id, 1, word, WORD1); }
int RFU_ALARM_check_alarms_status2(ENTITY_ID id, uint32_t word) { return check_word(id, 2, word, WORD2); }
int RFU_ALARM_check_alarms_status3(ENTITY_ID id, uint32_t word) { return check_word(id, 3, word, WORD3); }

int ALARM_STATUS_set(ENTITY_ID id, int, uint32_t value) { return RFU_ALARM_check_alarms_status(id, value); }
int ALARM_STATUS2_set(ENTITY_ID id, int, uint32_t value) { return RFU_ALARM_check_alarms_status2(id, value); }
int ALARM_STATUS3_set(ENTITY_ID id, int, uint32_t value) { return RFU_ALARM_check_alarms_status3(id, value); }

int RFU_SYNTHESIZER_ALARM_SetAlarmBitMask(ENTITY_ID id, uint32_t mask)
{
    // fetch_or returns the value before the change, and now is worked out from it rather than
    // loaded again, since another thread may have changed the word meanwhile. With 1 stored and
    // mask 2, was is 1 and now is 3.
    uint32_t was = RfuSynthAlarmStatus.fetch_or(mask), now = was | mask;
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "In RFU_SYNTHESIZER_ALARM_SetAlarmBitMask: Status = 0x%x\n", was);
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Status| = 0x%x\n", now);
    // The alarm is raised again on each call that leaves a bit set, not just on the first one.
    if (now != 0) {
        DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Mask = 0x%x\n", mask);
        if (DM_AlarmSetByName(id, "synthesizer-unlocked", 0, ALARM_RAISE) != OK)
            return log_unexpected("DM_AlarmSetByName(id,SYNTHESIZER_UNLOCKED,0,ALARM_RAISE,NULL,NULL,NULL)",
                                  __LINE__);
    }
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Complete\n");
    return OK;
}

int RFU_SYNTHESIZER_ALARM_ClearAlarmBitMask(ENTITY_ID id, uint32_t mask)
{
    // The shared alarm is cleared only when no bit is left: from 3, clearing 1 leaves 2 and the
    // alarm stays; clearing 2 then gives 0 and the alarm is cleared.
    uint32_t was = RfuSynthAlarmStatus.fetch_and(~mask), now = was & ~mask;
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "In RFU_SYNTHESIZER_ALARM_ClearAlarmBitMask: Status = 0x%x\n", was);
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Status| = 0x%x\n", now);
    if (now == 0) {
        DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Mask = 0x%x\n", mask);
        if (DM_AlarmSetByName(id, "synthesizer-unlocked", 0, ALARM_CLEAR) != OK)
            return log_unexpected("DM_AlarmSetByName(id,SYNTHESIZER_UNLOCKED,0,ALARM_CLEAR,NULL,NULL,NULL)",
                                  __LINE__);
    }
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Complete\n");
    return OK;
}

int RFU_ALARM_get_power_supply_alarms_status(ENTITY_ID id, uint32_t *out) { return any_raised(id, POWER_SUPPLY, out); }
int RFU_ALARM_get_synth_unlock_alarms_status(ENTITY_ID id, uint32_t *out) { return any_raised(id, SYNTHESIZERS, out); }
int RFU_ALARM_get_rx_level_out_of_range_alarms_status(ENTITY_ID id, uint32_t *out)
{
    return any_raised(id, RX_LEVELS, out);
}

// RFU_compute calls it before testing the link, so the alarm follows mute-tx even while the unit
// is not connected.
int RFU_ALARM_update_mute_tx_alarm(ENTITY_ID id)
{
    uint32_t mode = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MATE_IDU_PATH, PROTECTION_MODE), &protection_mode, "
                              "DO_DEF)",
                              __LINE__);
    // Both conditions are needed: a unit that is not the active one and has its radio features
    // disabled shows no mute alarm, whatever mute-tx says. In the other cases the parameter
    // decides.
    if (mode != MATE_IDU_MODE_ACTIVE && PLATFORM_is_radio_features_enabled() == 0)
        return DM_AlarmSetByName(id, "tx-mute", 0, ALARM_CLEAR);
    uint32_t mute = RFU_DISABLE;
    if (DM_IntGetByName(id, "mute-tx", 0, &mute, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH, MUTE_TRANSMITTER), &mute_tx, DO_DEF)",
                              __LINE__);
    return DM_AlarmSetByName(id, "tx-mute", 0, mute == RFU_ENABLE ? ALARM_RAISE : ALARM_CLEAR);
}

// Called with the five-second requests. With quillet-debug-mode at 0 it returns before the alarms
// are read, and rfu-status is not written.
int RFU_ALARM_update_rfu_status(ENTITY_ID id)
{
    uint32_t debug = 0;
    if (DM_IntGetByName(id, "quillet-debug-mode", 0, &debug, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, QUILLET_DEBUG_MODE, 0, &quillet_debug_mode, DO_DEF)", __LINE__);
    if (debug == 0)
        return OK;
    uint32_t power = 0, synth = 0, rx = 0;
    RFU_ALARM_get_power_supply_alarms_status(id, &power);
    RFU_ALARM_get_synth_unlock_alarms_status(id, &synth);
    RFU_ALARM_get_rx_level_out_of_range_alarms_status(id, &rx);
    uint32_t tx = uint32_t(alarm_state(id, "tx-level-out-of-range"));
    uint32_t temp = uint32_t(alarm_state(id, "extreme-temp-cond"));
    // Packs five results into fixed positions and leaves the other bits 0. A supply failure
    // together with extreme temperature gives 0x82000000; an unlocked synthesizer together with a
    // receive level out of range gives 0x48000000. Masking with 1 keeps a state value from
    // spilling into a neighbouring position.
    uint32_t status = (power & 1) << 31 | (synth & 1) << 30 | (tx & 1) << 29 | (rx & 1) << 27 | (temp & 1) << 25;
    if (DM_IntSetByName(id, "rfu-status", 0, status, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, RFU_STATUS, 0, rfu_status, DO_DEF)", __LINE__);
    return OK;
}
