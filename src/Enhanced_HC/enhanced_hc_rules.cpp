// The excluding rules: up to 32 kinds of frames (a flow type, a VLAN tag, a destination or
// source MAC address, an EtherType) that the HC block passes uncompressed. A rule lives in
// four parameters of the instance, which persist it and show it, and in an entry of the
// block's rule table with its bit in the active register, which the hardware applies.
#include "Enhanced_HC/enhanced_hc_internal.h"
#include "Enhanced_HC/excluding_rule_value.h"

#include "ESS/ESS.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

using namespace hc;

namespace {

// The rule, name, type and value parameters are numbered by entry from 1 to 32, while the bitmap's
// bits, the hardware table and the reservations count from 0 to 31. Index i belongs to parameter
// entry i + 1 and bit i; the functions here take either an "entry" or an "index" accordingly.
const char *const RULE = "enhanced-hc-excluding-rule";
const char *const RULE_NAME = "enhanced-hc-excluding-rule-name";
const char *const RULE_TYPE = "enhanced-hc-excluding-rule-type";
const char *const RULE_VALUE = "enhanced-hc-excluding-rule-value";
const char *const ACTIVE_ENTRIES = "enhanced-hc-excluding-rules-active-entries";
const char *const ACTIVE_ENTRIES_PATH = "/radio/enhanced-hc/enhanced-hc-excluding-rules-active-entries";

// NAME_SIZE is the longest name, 10 characters, plus its terminator. Names are stored and compared
// as whole 11-byte buffers, so the bytes after the terminator have to be zero.
constexpr size_t NAME_SIZE = 11, RULE_NAME_MAX = 10, VALUE_TEXT_MAX = hc_rule::TEXT_SIZE;
// Marks a free entry's name parameter. No rule can be added under it, since a rule's name has to
// start with a letter.
const char *const FREE_NAME = "---";

using hc_rule::FLOW_TYPE, hc_rule::VLAN, hc_rule::MAC_DA, hc_rule::MAC_SA, hc_rule::ETH_TYPE;
using hc_rule::TYPE_SHIFT, hc_rule::TYPE_MASK, hc_rule::VALUE_HIGH_MASK;
constexpr uint32_t TYPE_NONE = hc_rule::NONE;
// A word's position is the type's number, so the order must match the rule types.
const char *const type_words[] = {"flow-type", "vlan", "mac-da", "mac-sa", "eth-type"};
// Indexed by type, with an empty last text for TYPE_NONE. Callers have to keep the type at or
// below TYPE_NONE.
const char *const type_display[] = {"Flow Type", "VLAN", "MAC-DA", "MAC-SA", "Eth-Type", ""};

const char USAGE[] =
    "excluding-rules can be added as follows:\n"
    "add-excluding-rule [rule-name] mac-da    [MAC-Address]\n"
    "add-excluding-rule [rule-name] mac-sa    [MAC-Address]\n"
    "add-excluding-rule [rule-name] eth-type  <0x0 - 0xFFFF>\n"
    "add-excluding-rule [rule-name] flow-type <0x0 - 0xFF>\n"
    "add-excluding-rule [rule-name] vlan      <1 - 0xFFFFFFFA>\n"
    "( note:\n"
    "  VLAN's excluding rule consists of all VLAN fields:\n"
    "  EtherType + P-Bit + CFI + VLAN-ID\n"
    "  and VLAN-ID must be >= 1 and <= 4090 (0xFFA) )";

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Enhanced_HC", call, line); }

// A rule is two words: word 0 carries the type and the high 16 bits of the value, word 1 the low
// 32 bits.
uint32_t rule_type(const uint32_t rule[2]) { return (rule[0] & TYPE_MASK) >> TYPE_SHIFT; }

// The rule parameter's bytes: two big-endian words, the high one first.
void rule_to_bytes(const uint32_t rule[2], uint8_t bytes[8])
{
    be_put32(bytes, rule[0]);
    be_put32(bytes + 4, rule[1]);
}

void rule_from_bytes(const uint8_t bytes[8], uint32_t rule[2])
{
    rule[0] = be_get32(bytes);
    rule[1] = be_get32(bytes + 4);
}

// On a type outside the display list the name is left as the caller set it.
int ENHANCED_HC_get_string_name_for_rule_type(uint32_t type, const char **name)
{
    if (type > TYPE_NONE) {
        log_err("%s() - ERROR: Case = %d Not Handled\n", __func__, int(type));
        return ERROR;
    }
    *name = type_display[type];
    return OK;
}

// ---------------------------------------------------------------------------------------
// The table's entries and the active register

uint32_t entry_address(int index) { return HC_EXCL_RULE_TABLE + 8 * uint32_t(index); }

int read_active_register(uint32_t *bitmap) { return ESS_READ(HC_EXCL_RULES_ACTIVE_REG, bitmap); }

// Reads, changes one bit and writes back, so the caller must hold an ActiveTurn; otherwise a
// change made between the read and the write would be lost. Setting index 4 in 0x00000003 gives
// 0x00000013.
int change_active_register(int index, bool on)
{
    uint32_t bitmap = 0;
    if (read_active_register(&bitmap) != OK)
        return ERROR;
    bitmap = on ? bitmap | 1u << index : bitmap & ~(1u << index);
    return ENHANCED_HC_write_active_register(bitmap);
}

// The active entries' read-modify-writes, of the register and of the bitmap parameter (whose
// set is an engine call), are taken in turns by the rule commands, so that two commands at
// once never lose each other's bit. The turn's lock is held only to take and give back the
// turn; only command handlers take one, never a hook or an engine callback, so no engine
// thread ever waits for a turn.
class ActiveTurn {
public:
    ActiveTurn()
    {
        std::unique_lock<std::mutex> lock(state().m);
        // The predicate is tested again after each wake-up, so a spurious one does not let a
        // second command in.
        state().free.wait(lock, [] { return !state().busy; });
        // Set while the mutex is still held, so two waiting commands cannot both find the turn
        // free.
        state().busy = true;
    }
    ~ActiveTurn()
    {
        {
            std::lock_guard<std::mutex> g(state().m);
            state().busy = false;
        }
        // Notified after the inner block has released the mutex, so the woken thread does not run
        // straight into it. Waking one is enough, because only one can take the turn.
        state().free.notify_one();
    }
    // A copy would give the same turn back twice, the first time while the owner is still working.
    ActiveTurn(const ActiveTurn &) = delete;
    ActiveTurn &operator=(const ActiveTurn &) = delete;

private:
    struct State {
        std::mutex m;
        std::condition_variable free;
        bool busy = false;
    };
    static State &state()
    {
        // Allocated once and not deleted, so a command still running while the process exits does
        // not use a destroyed mutex.
        static auto *s = new State;
        return *s;
    }
};

int zero_entry(int index)
{
    // An entry is two words, 8 bytes, so index 31 lies at 0x013820F8. Zeroing does not touch the
    // entry's active bit, which the callers clear separately.
    if (ESS_WRITE(entry_address(index), 0) != OK)
        return ERROR;
    return ESS_WRITE(entry_address(index) + 4, 0);
}

// An entry of the hardware table read back into a rule.
int read_entry(int index, uint32_t rule[2])
{
    // The low word lies at the lower address and the high word 4 bytes after it, the mirror of
    // ENHANCED_HC_store_excluding_rule_in_FW. The reversal then turns the table's byte order back
    // into a rule, and fails for a type it does not know.
    if (ESS_READ(entry_address(index), &rule[1]) != OK || ESS_READ(entry_address(index) + 4, &rule[0]) != OK)
        return ERROR;
    return ENHANCED_HC_reverse_excluding_rule_value_bytes(rule);
}

// ---------------------------------------------------------------------------------------
// The parameters

int bitmap_get(ENTITY_ID id, uint32_t *bitmap)
{
    if (DM_IntGetByName(id, ACTIVE_ENTRIES, 0, bitmap, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(ENHANCED_HC_EXCLUDING_RULES_ACTIVE_ENTRIES)", __LINE__);
    return OK;
}

// Its set hook writes the whole bitmap into the active register.
int bitmap_set(uint32_t bitmap)
{
    // Because of that hook, a set of the bitmap also overwrites bits that were changed in the
    // register alone. Callers that derive the new bitmap from the old one hold an ActiveTurn from
    // the read to this set.
    if (DM_IntSet(ACTIVE_ENTRIES_PATH, bitmap, DO_DEF) != OK)
        return log_unexpected("DM_IntSet(ENHANCED_HC_EXCLUDING_RULES_ACTIVE_ENTRIES)", __LINE__);
    return OK;
}

int stored_rule(ENTITY_ID id, int entry, uint32_t rule[2])
{
    uint8_t bytes[8] = {};
    if (DM_BufferGetByName(id, RULE, entry, sizeof bytes, bytes, DO_MEM) != OK)
        return log_unexpected("DM_BufferGetByName(ENHANCED_HC_EXCLUDING_RULES)", __LINE__);
    rule_from_bytes(bytes, rule);
    return OK;
}

int stored_name(ENTITY_ID id, int entry, char name[NAME_SIZE])
{
    // The whole buffer is cleared first and its last byte is forced to zero afterwards, so the
    // result is a terminated string whatever was stored, and a short name is followed by zeros, as
    // the memcmp comparisons need.
    std::memset(name, 0, NAME_SIZE);
    if (DM_BufferGetByName(id, RULE_NAME, entry, int(NAME_SIZE), name, DO_MEM) != OK)
        return log_unexpected("DM_BufferGetByName(ENHANCED_HC_EXCLUDING_RULE_NAME)", __LINE__);
    name[NAME_SIZE - 1] = '\0';
    return OK;
}

constexpr uint32_t DB_FLAGS = DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST;

// Stores the rule and its name, then the type and display text derived from the rule. A failure
// leaves the earlier parameters written, but the add then does not set the bitmap's bit, so the
// entry still counts as free and the next add that takes it overwrites them.
int ENHANCED_HC_store_excluding_rule_in_DB(ENTITY_ID id, const uint32_t rule[2], const char name[NAME_SIZE], int entry)
{
    uint8_t bytes[8];
    rule_to_bytes(rule, bytes);
    if (DM_BufferSetByName(id, RULE, entry, sizeof bytes, bytes, DB_FLAGS) != OK) {
        log_err("%s - ERROR: DM_BufferSetByName ENHANCED_HC_EXCLUDING_RULES Failed\n", __func__);
        return ERROR;
    }
    if (DM_BufferSetByName(id, RULE_NAME, entry, int(NAME_SIZE), name, DB_FLAGS) != OK) {
        log_err("%s - ERROR: DM_BufferSetByName ENHANCED_HC_EXCLUDING_RULE_NAME Failed\n", __func__);
        return ERROR;
    }
    char text[VALUE_TEXT_MAX] = {};
    if (ENHANCED_NAME_convert_excluding_rule_value_to_string(rule_type(rule), rule[0] & VALUE_HIGH_MASK, rule[1],
                                                             text) != OK) {
        log_err("%s() - ERROR: ENHANCED_NAME_convert_excluding_rule_value_to_string Failed\n", __func__);
        return ERROR;
    }
    if (DM_IntSetByName(id, RULE_TYPE, entry, rule_type(rule), DO_DEF) != OK) {
        log_err("%s() - ERROR: DM_IntSetByName of ENHANCED_HC_EXCLUDING_RULE_TYPE Failed\n", __func__);
        return ERROR;
    }
    // The length includes the terminator, so the stored text ends where this one does and not with
    // the tail of a longer earlier value.
    if (DM_BufferSetByName(id, RULE_VALUE, entry, int(std::strlen(text) + 1), text, DO_DEF) != OK) {
        log_err("%s() - ERROR: DM_IntSetByName of ENHANCED_HC_EXCLUDING_RULE_VALUE Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

// Entry n's four parameters as a free entry has them.
int free_entry_params(ENTITY_ID id, int entry)
{
    // A free entry is a zero rule, the name "---", TYPE_NONE and a single blank as its value,
    // whose length 2 counts the terminator. The chain stops at the first failed set, so an entry
    // can be left partly freed. The bitmap's bit is the callers' work.
    static const uint8_t zero[8] = {};
    char name[NAME_SIZE] = {};
    std::strcpy(name, FREE_NAME);
    if (DM_BufferSetByName(id, RULE, entry, sizeof zero, zero, DB_FLAGS) != OK ||
        DM_BufferSetByName(id, RULE_NAME, entry, int(NAME_SIZE), name, DB_FLAGS) != OK ||
        DM_IntSetByName(id, RULE_TYPE, entry, TYPE_NONE, DO_DEF) != OK ||
        DM_BufferSetByName(id, RULE_VALUE, entry, 2, " ", DO_DEF) != OK)
        return log_unexpected("DM_BufferSetByName(ENHANCED_HC_EXCLUDING_RULES)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Adding: an add reserves its entry (with its name and rule) until the bitmap shows it, so
// that two adds at once never take the same entry, the same name or the same rule. The
// lock is never held across an engine call.

struct Reservations {
    // The mutex guards all three tables. A name and a rule count only while their bit in entries
    // is set; without it they are leftovers of an earlier add.
    std::mutex m;
    uint32_t entries = 0;
    char names[EXCLUDING_RULES][NAME_SIZE] = {};
    uint32_t rules[EXCLUDING_RULES][2] = {};
};
Reservations &reservations()
{
    // Like the turn's state, kept for the life of the process, so that it outlasts commands still
    // running at exit.
    static auto *r = new Reservations;
    return *r;
}

// Clearing the bit is enough, since the name and the rule are looked at only under a set bit and
// are overwritten by the next reservation.
void release(int index)
{
    std::lock_guard<std::mutex> g(reservations().m);
    reservations().entries &= ~(1u << index);
}

bool same_value(const uint32_t a[2], const uint32_t b[2])
{
    // The words are compared through their masks, so bits of word 0 outside the type and the value
    // do not make two equal rules differ.
    return rule_type(a) == rule_type(b) && (a[0] & VALUE_HIGH_MASK) == (b[0] & VALUE_HIGH_MASK) && a[1] == b[1];
}

// A conflict's message, or none.
bool conflicts(const char *existing_name, const uint32_t existing[2], const char name[NAME_SIZE],
               const uint32_t rule[2])
{
    // Compares all 11 bytes, which works because both names are padded with zeros: "abc" and
    // "abcd" differ at the fourth byte. The case of letters counts.
    if (std::memcmp(existing_name, name, NAME_SIZE) == 0) {
        CMD_printf("Rules was not added: An excluding-rule with the given name already exists\n");
        return true;
    }
    if (same_value(existing, rule)) {
        CMD_printf("Rules was not added: An excluding-rule for %s with the given value already exists\n",
                   type_display[rule_type(rule)]);
        return true;
    }
    return false;
}

// The entries in use are checked in order 1..32 (the name before the value); the first
// entry free in the bitmap and not reserved is reserved. Its index 0..31, or -1.
int ENHANCED_HC_check_for_excluding_rule_conflicts_and_get_free_index(ENTITY_ID id, const char name[NAME_SIZE],
                                                                      const uint32_t rule[2])
{
    // A bitmap set that lands after the first read shows in the second one: the entry is
    // then given back and the search made again.
    for (int attempt = 0; attempt <= EXCLUDING_RULES; attempt++) {
        // This snapshot decides which stored entries are compared and which look free. It is read
        // without the reservations' lock, so it may be out of date by the time an entry is picked;
        // the second read below deals with that.
        uint32_t bitmap = 0;
        if (bitmap_get(id, &bitmap) != OK)
            return ERROR;
        for (int n = 1; n <= EXCLUDING_RULES; n++) {
            // Parameters of an entry without its bit are not looked at, as they may be leftovers
            // of an add that failed.
            if ((bitmap & 1u << (n - 1)) == 0)
                continue;
            uint32_t existing[2] = {};
            char existing_name[NAME_SIZE];
            if (stored_rule(id, n, existing) != OK || stored_name(id, n, existing_name) != OK)
                return ERROR;
            if (conflicts(existing_name, existing, name, rule))
                return ERROR;
        }
        int index = -1;
        {
            Reservations &r = reservations();
            std::lock_guard<std::mutex> g(r.m);
            // Adds still under way are not in the bitmap yet, so their reserved names and rules
            // are compared as well; without this, two commands could add the same rule side by
            // side.
            for (int i = 0; i < EXCLUDING_RULES; i++)
                if ((r.entries & 1u << i) != 0 && conflicts(r.names[i], r.rules[i], name, rule))
                    return ERROR;
            // Takes the lowest index that is neither in use nor reserved. With bitmap 0x5 and
            // reservations 0x2 the union is 0x7, so the index is 3.
            for (int i = 0; i < EXCLUDING_RULES && index < 0; i++)
                if (((bitmap | r.entries) & 1u << i) == 0)
                    index = i;
            if (index >= 0) {
                // Marked in the same locked stretch as the search, so that no other add can pick
                // this index in between.
                r.entries |= 1u << index;
                std::memcpy(r.names[index], name, NAME_SIZE);
                r.rules[index][0] = rule[0];
                r.rules[index][1] = rule[1];
            }
        }
        if (index < 0) {
            CMD_printf("Rules was not added: Excluding Rules Table is Full\n");
            return ERROR;
        }
        // Another add may have set its bit and given up its reservation after the first read, so
        // its entry looked free in both places. Say it had index 3: this search reserves 3 too,
        // finds bit 3 set here, releases it and starts again, now comparing with the stored rule.
        uint32_t again = 0;
        if (bitmap_get(id, &again) != OK) {
            release(index);
            return ERROR;
        }
        if ((again & 1u << index) == 0)
            return index;
        release(index);
    }
    // Reached when each of the 33 attempts lost its entry to another add; the operator gets the
    // same answer as for a full table.
    CMD_printf("Rules was not added: Excluding Rules Table is Full\n");
    return ERROR;
}

int ENHANCED_HC_validate_add_excluding_rule_input(int argc, char **argv)
{
    // argc 4 is the command name with the rule's name, type word and value. The value's length is
    // limited here, before the text is parsed.
    if (argc != 4 || std::strlen(argv[3]) > VALUE_TEXT_MAX) {
        CMD_printf("Illegal Value\n");
        CMD_printf("%s\n", USAGE);
        return ERROR;
    }
    const char *name = argv[1];
    // The cast is needed because isalpha is undefined for negative char values. An empty name is
    // refused here too, as its first byte is the terminator.
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) {
        CMD_printf("rule's name is invalid: rule's name must start with a letter\n");
        return ERROR;
    }
    // Refused rather than cut, so two long names that share their first 10 characters cannot end
    // up as one.
    if (std::strlen(name) > RULE_NAME_MAX) {
        CMD_printf("rule's name is invalid: rule's name must be at most %d characters\n", int(RULE_NAME_MAX));
        return ERROR;
    }
    if (std::strcmp(name, FREE_NAME) == 0) {
        CMD_printf("%s isn't a valid name for a rule\n", FREE_NAME);
        return ERROR;
    }
    // Names are printed into the rule tables.
    if (GLOBAL_IsPrintableName(name) != 1) {
        CMD_printf("rule's name is invalid: rule's name must hold no blank, quote, slash or '%%'\n");
        return ERROR;
    }
    return OK;
}

// An entry number 1..32 from the command's one argument: its index 0..31, or -1 after the
// message.
int entry_argument(int argc, char **argv, const char *missing)
{
    // The caller supplies the text for a missing number, because it names the action: delete,
    // activate or deactivate.
    if (argc != 2) {
        CMD_printf("%s", missing);
        return ERROR;
    }
    char *end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" means 10. An empty word leaves end at its start and "5x" leaves
    // it on the x, and both are refused. "5" gives index 4, and "33" is out of range.
    long n = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || n < 1 || n > EXCLUDING_RULES) {
        CMD_printf("Illegal Input: entry number must be greater than 0 and smaller than %d\n", EXCLUDING_RULES + 1);
        return ERROR;
    }
    // The smallest result is 0, so callers can tell the refusal by its negative value.
    return int(n - 1);
}

// A rule's entry made free: its parameters, its table entry, its bit in the register and
// in the bitmap. Earlier steps stay done when a later one fails.
int delete_entry(ENTITY_ID id, int index)
{
    uint32_t bitmap = 0;
    if (free_entry_params(id, index + 1) != OK || zero_entry(index) != OK)
        return ERROR;
    // One turn covers both changes, the register's and the bitmap's, so no other command's bit is
    // lost between a read and its write. It is taken after the parameters and the table entry are
    // done, which keeps other commands waiting for less time.
    ActiveTurn turn;
    if (change_active_register(index, false) != OK || bitmap_get(id, &bitmap) != OK)
        return ERROR;
    // The bitmap's bit goes last: until then the entry counts as in use, so an add cannot take it
    // while it is still being cleared.
    return bitmap_set(bitmap & ~(1u << index));
}

// True means that the command has to stop; the message is already printed. argc 1 is the command
// name alone.
bool bad_arguments(int argc)
{
    if (argc == 1)
        return false;
    CMD_printf("illegal input: commands shouldn't be followed by arguments\n");
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rule values and their hardware form

int ENHANCED_HC_extract_excluding_rule_value_per_rule_type(const char *type_word, const char *value_text,
                                                           uint32_t *type, uint32_t value[2])
{
    hc_rule::Type t = hc_rule::type_of(type_word);
    *type = t;
    // The type is handed out before this test, so the caller's variable is set even when the word
    // is refused.
    if (t == hc_rule::UNKNOWN) {
        CMD_printf("Illegal Value\n%s\n", USAGE);
        return ERROR;
    }
    std::string message;
    if (hc_rule::parse(t, value_text, value, &message))
        return OK;
    // Printed through "%s", so that a percent sign in the message is not taken as a conversion. A
    // refusal without a message still ends in ERROR.
    if (!message.empty())
        CMD_printf("%s", message.c_str());
    return ERROR;
}

int ENHANCED_NAME_convert_excluding_rule_value_to_string(uint32_t type, uint32_t high, uint32_t low, char text[18])
{
    // Turns the display's true or false into OK or ERROR, the form the callers test.
    return hc_rule::display(type, high, low, text) ? OK : ERROR;
}

int ENHANCED_HC_reverse_excluding_rule_value_bytes(uint32_t rule[2])
{
    // The rule is reversed in place before its type is looked at, so after an ERROR the caller's
    // words must not be used as if they were unchanged.
    int n = hc_rule::reverse(rule);
    switch (rule_type(rule)) {
    case FLOW_TYPE: HC_DEBUG(DEBUG_REVERSAL, "Flow-Type: 1 byte\n"); break;
    case VLAN: HC_DEBUG(DEBUG_REVERSAL, "VLAN: %d bytes reversed\n", n); break;
    case MAC_DA:
    case MAC_SA: HC_DEBUG(DEBUG_REVERSAL, "MAC: %d bytes reversed\n", n); break;
    case ETH_TYPE: HC_DEBUG(DEBUG_REVERSAL, "Eth-Type: %d bytes reversed\n", n); break;
    // A type outside the five of a rule ends here, so ENHANCED_HC_store_excluding_rule_in_FW stops
    // before it writes anything to the table.
    default: log_err("%s - ERROR: Case = %d Not Handled\n", __func__, int(rule_type(rule))); return ERROR;
    }
    return OK;
}

namespace hc {

// Takes the rule parameter's 8 big-endian bytes, not a pair of words. The rule is reversed in a
// local copy, so the caller's bytes stay as they are. The low word is written first, at the lower
// address, and the active bit is left to the caller.
int ENHANCED_HC_store_excluding_rule_in_FW(const uint8_t bytes[8], int index)
{
    uint32_t rule[2];
    rule_from_bytes(bytes, rule);
    if (ENHANCED_HC_reverse_excluding_rule_value_bytes(rule) != OK)
        return log_unexpected("ENHANCED_HC_reverse_excluding_rule_value_bytes(&rule)", __LINE__);
    if (ESS_WRITE(entry_address(index), rule[1]) != OK)
        return ERROR;
    return ESS_WRITE(entry_address(index) + 4, rule[0]);
}

// Replaces all 32 bits at once. A caller that wants to change a single bit goes through
// change_active_register under an ActiveTurn.
int ENHANCED_HC_write_active_register(uint32_t bitmap) { return ESS_WRITE(HC_EXCL_RULES_ACTIVE_REG, bitmap); }

// The hardware table and the active register after the FPGA's reload hold nothing: each
// stored active rule goes back into its entry, then the bitmap into the register.
int ENHANCED_HC_write_back_stored_rules(ENTITY_ID id)
{
    uint32_t bitmap = 0;
    if (bitmap_get(id, &bitmap) != OK)
        return ERROR;
    for (int index = 0; index < EXCLUDING_RULES; index++) {
        // Bit index stands for parameter entry index + 1, so bit 0 brings back entry 1.
        if ((bitmap & 1u << index) == 0)
            continue;
        uint8_t bytes[8] = {};
        if (DM_BufferGetByName(id, RULE, index + 1, sizeof bytes, bytes, DO_MEM) != OK)
            return log_unexpected("DM_BufferGetByName(ENHANCED_HC_EXCLUDING_RULES)", __LINE__);
        if (ENHANCED_HC_store_excluding_rule_in_FW(bytes, index) != OK) {
            log_err("%s - ERROR: ENHANCED_HC_store_excluding_rule_in_FW Failed\n", __func__);
            return ERROR;
        }
    }
    // Written after the entries, so no bit is switched on before its rule is in the table. When
    // one entry fails the function has already returned, and this write is not made.
    return ENHANCED_HC_write_active_register(bitmap);
}

int ENHANCED_HC_excluding_rule_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    auto *bytes = static_cast<uint8_t *>(value);
    // Each direction other than TO_INT prints the value: the bytes 00 00 00 01 00 00 00 02 show as
    // 4294967298, the first word times 2^32 plus the second.
    if (dir != TO_INT) {
        if (len > 0)
            std::snprintf(text, size_t(len), "%" PRIu64, uint64_t(be_get32(bytes)) << 32 | be_get32(bytes + 4));
        return OK;
    }
    // strtoull would skip leading blanks and accept a sign, so the text has to start with a digit.
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0])))
        return ERROR;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text is refused, and so is a number above 18446744073709551615, which sets errno.
    // The bytes are written only after this test, so a refused text leaves the old rule in place.
    if (errno != 0 || *end != '\0')
        return ERROR;
    be_put32(bytes, uint32_t(v >> 32));
    be_put32(bytes + 4, uint32_t(v));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int ENHANCED_HC_CLI_add_excluding_rule(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_HC_CLI_add_excluding_rule";
    // A missing or empty last word is not counted, so that it neither hides the request for help
    // nor upsets the exact argument count checked below.
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--help") == 0))
        return CMD_printf("%s\n", USAGE);
    HC_DEBUG(DEBUG_ENTRY, "%s(argc = %d)\n", FN, argc);
    // A name, value or rule the operator gave that is refused is the operator's answer (the
    // command printed why), not a fault of the unit.
    if (ENHANCED_HC_validate_add_excluding_rule_input(argc, argv) != OK) {
        sDM_LogAnswer("%s - ENHANCED_HC_validate_add_excluding_rule_input refused the input", FN);
        return ERROR;
    }
    char name[NAME_SIZE] = {};
    // At most 10 bytes are copied into a zeroed buffer of 11, which gives both the terminator and
    // the zero padding that the name comparison needs.
    std::memcpy(name, argv[1], std::min<size_t>(std::strlen(argv[1]), RULE_NAME_MAX));
    uint32_t type = 0, value[2] = {};
    if (ENHANCED_HC_extract_excluding_rule_value_per_rule_type(argv[2], argv[3], &type, value) != OK) {
        sDM_LogAnswer("%s - ENHANCED_HC_extract_excluding_rule_value_per_rule_type refused the value", FN);
        return ERROR;
    }
    // The high word is masked, so that the value cannot run into the bits that hold the type.
    uint32_t rule[2] = {type << TYPE_SHIFT | (value[0] & VALUE_HIGH_MASK), value[1]};
    HC_DEBUG(DEBUG_RULES, "%s: Rule-Type = %d. Value = 0x%04X%08X\n", FN, int(type), value[0], value[1]);
    DM_AnswerScope search;
    // From here on the index is reserved, so each path below has to come to release(index); that
    // is why failures are noted in a variable instead of returning at once.
    int index = ENHANCED_HC_check_for_excluding_rule_conflicts_and_get_free_index(id, name, rule);
    if (index < 0) {
        // A read that failed on the way said so; else the rule conflicts or the table is full.
        if (!search.said())
            sDM_LogAnswer("%s - the rule conflicts with a stored one or the table is full", FN);
        return ERROR;
    }
    uint8_t bytes[8];
    rule_to_bytes(rule, bytes);
    uint32_t bitmap = 0;
    const char *failed = nullptr;
    // The order is the parameters, the table entry, the register's bit and then the bitmap. The
    // hardware is thus told to apply the entry only once its rule is complete, and the first
    // failure skips the remaining steps.
    if (ENHANCED_HC_store_excluding_rule_in_DB(id, rule, name, index + 1) != OK)
        failed = "ENHANCED_HC_store_excluding_rule_in_DB";
    else if (ENHANCED_HC_store_excluding_rule_in_FW(bytes, index) != OK)
        failed = "ENHANCED_HC_store_excluding_rule_in_FW";
    else {
        // Taken only for the two bitmap changes and given back at the end of this block, before
        // the reservation is released.
        ActiveTurn turn;
        if (change_active_register(index, true) != OK)
            failed = "ENHANCED_HC_Activate_Excluding_Rule_Entry_in_FW";
        else if (bitmap_get(id, &bitmap) != OK || bitmap_set(bitmap | 1u << index) != OK)
            failed = "ENHANCED_HC_Activate_Excluding_Rule_Entry_in_DB";
    }
    // Released after the bitmap's bit is set, so that on success there is no moment in which
    // neither of the two marks the entry as taken. After a failure before that bit was set, the
    // entry is free for the next add.
    release(index);
    if (failed != nullptr) {
        log_err("%s - ERROR: %s Failed\n", FN, failed);
        return ERROR;
    }
    HC_DEBUG(DEBUG_RULES, "%s: Rule %s added at Entry# %d\n", FN, name, index + 1);
    return OK;
}

int ENHANCED_HC_CLI_complete_rule_type(uint32_t, int argc, char **, int *state, char *option)
{
    // argc 3 is the second argument, the type word, so the rule's name and value get no
    // completion.
    return argc == 3 ? CMD_CompleteFromList(state, option, type_words, 5) : ERROR;
}

int ENHANCED_HC_CLI_delete_excluding_rule_by_entry(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    int index = entry_argument(argc, argv, "Illegal Input: please supply the entry number you wish to delete\n");
    if (index < 0)
        return ERROR;
    if (delete_entry(id, index) != OK) {
        log_err("%s - ERROR: Entry# %d was not deleted\n", __func__, index + 1);
        return ERROR;
    }
    HC_DEBUG(DEBUG_RULES, "%s: Entry# %d Deleted\n", __func__, index + 1);
    return OK;
}

int ENHANCED_HC_CLI_delete_excluding_rule_by_name(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 2) {
        CMD_printf("Illegal Input: Please insert only the name of the rule you wish to delete, i.e.: "
                   "del-excluding-rule rule_1\n");
        return ERROR;
    }
    // Free entries carry this name, so without the test the search would find the first free entry
    // and delete it.
    if (std::strcmp(argv[1], FREE_NAME) == 0) {
        CMD_printf("%s isn't a valid name for a rule\n", FREE_NAME);
        return OK;
    }
    // Zero-filled, because the comparison below covers all 11 bytes of the stored name.
    char wanted[NAME_SIZE] = {};
    std::strncpy(wanted, argv[1], NAME_SIZE - 1);
    for (int n = 1; n <= EXCLUDING_RULES; n++) {
        char name[NAME_SIZE];
        if (stored_name(id, n, name) != OK)
            return ERROR;
        // The length is tested on the word as typed, since wanted holds only its first 10
        // characters: "abcdefghijk" would otherwise delete the rule "abcdefghij".
        if (std::strlen(argv[1]) >= NAME_SIZE || std::memcmp(name, wanted, NAME_SIZE) != 0)
            continue;
        if (delete_entry(id, n - 1) != OK) {
            log_err("%s - ERROR: Entry# %d was not deleted\n", __func__, n);
            return ERROR;
        }
        HC_DEBUG(DEBUG_RULES, "%s: Entry# %d with Rule Name = %s was deleted\n", __func__, n, name);
        return OK;
    }
    // An unknown name is answered with a message and OK, unlike a delete that failed on the way,
    // which gives ERROR.
    CMD_printf("A rule with the given name does not exist\n");
    return OK;
}

int ENHANCED_HC_CLI_clear_excluding_rules_table(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 1)
        return ERROR;
    // Clears all 32 entries, whether or not their bits are set, which also removes what an
    // unfinished add or delete left behind. A failure returns before the register and the bitmap
    // are touched.
    for (int index = 0; index < EXCLUDING_RULES; index++)
        if (free_entry_params(id, index + 1) != OK || zero_entry(index) != OK)
            return ERROR;
    {
        // The turn covers both writes of zero, so an add or delete cannot put its bit between
        // them.
        ActiveTurn turn;
        if (ENHANCED_HC_write_active_register(0) != OK || bitmap_set(0) != OK)
            return ERROR;
    }
    HC_DEBUG(DEBUG_RULES, "%s: Excluding Rules Table Cleared\n", __func__);
    return OK;
}

int ENHANCED_HC_CLI_show_excluding_rules_table_per_DB_values(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (bad_arguments(argc))
        return ERROR;
    uint32_t bitmap = 0;
    if (DM_IntGet(ACTIVE_ENTRIES_PATH, &bitmap, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(ENHANCED_HC_EXCLUDING_RULES_ACTIVE_ENTRIES)", __LINE__);
    static const char *const LINE = " |----------------------------------------------------------|\n";
    CMD_printf("\n");
    CMD_printf(" |==========================================================|\n");
    CMD_printf(" | Rule #   |  Rule Name  | Rule Type |     Rule Value      |\n");
    CMD_printf(" |==========================================================|\n");
    for (int n = 1; n <= EXCLUDING_RULES; n++) {
        // Rows whose bit is clear keep these defaults, so leftovers in the parameters of a free
        // entry are not shown.
        char name[NAME_SIZE] = "---", text[VALUE_TEXT_MAX] = "";
        const char *type = "---";
        if ((bitmap & 1u << (n - 1)) != 0) {
            uint32_t rule[2] = {};
            if (stored_name(id, n, name) != OK || stored_rule(id, n, rule) != OK ||
                ENHANCED_HC_get_string_name_for_rule_type(rule_type(rule), &type) != OK)
                return ERROR;
            ENHANCED_NAME_convert_excluding_rule_value_to_string(rule_type(rule), rule[0] & VALUE_HIGH_MASK, rule[1],
                                                                 text);
        }
        CMD_printf(" | %-8d | %-11s | %-9s | %-19s |\n", n, name, type, text);
        CMD_printf("%s", LINE);
    }
    return CMD_printf("\n");
}

int ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_values(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (bad_arguments(argc))
        return ERROR;
    uint32_t bitmap = 0, active = 0;
    // The two sources can differ: the bitmap says which entries hold a stored rule, the register
    // which of them the hardware applies.
    if (bitmap_get(id, &bitmap) != OK || read_active_register(&active) != OK)
        return ERROR;
    static const char *const LINE = " |---------------------------------------------------------------------|\n";
    CMD_printf("\n");
    CMD_printf(" |=====================================================================|\n");
    CMD_printf(" | Rule # | Entry-Addr | Rule Type |      Rule Value      |  Status    |\n");
    CMD_printf(" |=====================================================================|\n");
    for (int index = 0; index < EXCLUDING_RULES; index++) {
        const char *type = "";
        char text[VALUE_TEXT_MAX] = "";
        // The status comes from the register alone. A rule that was deactivated keeps its bit in
        // the bitmap, so it is still read and listed, as Inactive.
        bool on = (active & 1u << index) != 0;
        if (on || (bitmap & 1u << index) != 0) {
            uint32_t rule[2] = {};
            if (read_entry(index, rule) != OK)
                return ERROR;
            // An entry holding no rule's type shows no type and no value.
            type = rule_type(rule) <= TYPE_NONE ? type_display[rule_type(rule)] : "";
            ENHANCED_NAME_convert_excluding_rule_value_to_string(rule_type(rule), rule[0] & VALUE_HIGH_MASK, rule[1],
                                                                 text);
        }
        CMD_printf(" | %-6d | 0x%08X | %-9s | %-20s | %-10s |\n", index + 1, entry_address(index), type, text,
                   on ? "Active" : "Inactive");
        CMD_printf("%s", LINE);
    }
    return CMD_printf("\n");
}

int ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_pure_values(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (bad_arguments(argc))
        return ERROR;
    uint32_t active = 0;
    if (read_active_register(&active) != OK)
        return ERROR;
    CMD_printf("\n");
    CMD_printf(" |=====================================================|\n");
    CMD_printf(" | Rule # | Entry-Addr |      FW Value      | Status   |\n");
    CMD_printf(" |=====================================================|\n");
    for (int index = 0; index < EXCLUDING_RULES; index++) {
        uint32_t low = 0, high = 0;
        // Each entry is read whatever its bits say, and the words are printed without reversal,
        // high word first. The digits are therefore in the table's byte order and can differ from
        // those in the other hardware view.
        if (ESS_READ(entry_address(index), &low) != OK || ESS_READ(entry_address(index) + 4, &high) != OK)
            return ERROR;
        CMD_printf(" | %-6d | 0x%08X | 0x%08X%08X | %-8s |\n", index + 1, entry_address(index), high, low,
                   (active & 1u << index) != 0 ? "ACTIVE" : "Inactive");
        CMD_printf(" |-----------------------------------------------------|\n");
    }
    return CMD_printf("\n");
}

int ENHANCED_HC_CLI_activate_excluding_rule_per_entry(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    int index = entry_argument(argc, argv, "Illegal Input: please supply the entry number you wish to activate\n");
    if (index < 0)
        return ERROR;
    // Only the register changes; the bitmap parameter and the rule's own parameters stay as they
    // are. The next set of the bitmap writes the whole register from the parameter again, so an
    // activation made here lasts no longer than that.
    ActiveTurn turn;
    if (change_active_register(index, true) != OK)
        return ERROR;
    HC_DEBUG(DEBUG_RULES, "%s: Entry# %d Activated\n", __func__, index + 1);
    return OK;
}

int ENHANCED_HC_CLI_deactivate_excluding_rule_per_entry(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    int index = entry_argument(argc, argv, "Illegal Input: please supply the entry number you wish to deactivate\n");
    if (index < 0)
        return ERROR;
    // Turns off the register's bit and leaves the rule in its entry and in the parameters, so it
    // can be activated again without being added anew. Like the activation, this is undone when
    // the bitmap is next written into the register.
    ActiveTurn turn;
    if (change_active_register(index, false) != OK)
        return ERROR;
    HC_DEBUG(DEBUG_RULES, "%s: Entry# %d Deactivated\n", __func__, index + 1);
    return OK;
}

int ENHANCED_HC_CLI_show_excluding_rules_active_entries_register(uint32_t, int argc, char **argv)
{
    // Only a request for help is answered specially; other arguments are ignored and the register
    // is shown.
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t active = 0;
    if (read_active_register(&active) != OK)
        return ERROR;
    return CMD_printf("\tActive Register: 0x%08X\n", active);
}

}  // namespace hc
