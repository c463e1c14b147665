// Shared by header compression's files: its state, the HC block's register map, the counter
// readers, the HC mutex and the command handlers the entity's table names.
//
// Lock order: the HC mutex, then the ESS's cbus mutex (inside every access). The HC mutex is
// never held across a call into the engine: what a locked sequence needs of parameters is
// read before it is taken, and the alarm of a failed access waits for its release
// (ESS_AlarmHold).
#pragma once

#include "Enhanced_HC/Enhanced_HC.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct DM_PARAM;

namespace hc {

// Debug masks of the instance's "entity-debug".
constexpr uint32_t DEBUG_ENTRY = 0x10000000;     // callbacks, hooks and commands with their arguments
constexpr uint32_t DEBUG_RULES = 0x20000000;     // steps of the excluding-rule commands
constexpr uint32_t DEBUG_REVERSAL = 0x1000000;   // byte reversal of rule values
constexpr uint32_t DEBUG_PULSE = 0x800000;       // each aging pulse

extern std::atomic<ENTITY_ID> entity_id;
// Serialises the read-modify-writes of the aging timer and control registers.
extern pthread_mutex_t hc_mutex;

#define HC_DEBUG(mask, ...) DM_LogMsg(hc::entity_id.load(), (mask), __VA_ARGS__)

// HC registers (32-bit ESS addresses).
constexpr uint32_t HC_CONTROL1_REG = 0x01300008;
constexpr uint32_t HC_TX_AGING_TIMERS_REG = 0x0130001C;
constexpr uint32_t HC_EXCL_RULES_ACTIVE_REG = 0x01300024;
// HC_CONTROL1_REG fields.
constexpr uint32_t HC1_MODE_MASK = 0x3, HC1_AGING_MASK = 0xFFu << 16, HC1_REFRESH_MASK = 0x3u << 27;
constexpr int HC1_AGING_SHIFT = 16, HC1_REFRESH_SHIFT = 27;
// HC_TX_AGING_TIMERS_REG fields.
constexpr uint32_t AGING_PULSE = 1u << 31, AGING_SOURCE_INTERNAL = 1u << 30, AGING_DIVIDER_MASK = 0x3FFFFFFF;

// The tables: 256 entries each, and the excluding rules' 32.
constexpr uint32_t HC_EXCL_RULE_TABLE = 0x01382000;
constexpr uint32_t HC_AGING_TABLE = 0x01390000;
constexpr uint32_t HC_LEARNING_TABLE = 0x013A0000;
constexpr uint32_t HC_DECOMP_TABLE = 0x013C0000;
constexpr uint32_t HC_DECOMP_INFO_TABLE = 0x013E8000;
constexpr int TABLE_ENTRIES = 256, EXCLUDING_RULES = 32;
constexpr uint32_t DECOMP_WORDS = 20;

// The counters, in the order of their registers' table.
enum Counter {
    INPUT_BYTES,
    OUTPUT_BYTES,
    UNCOMP_INTERN_REASONS,
    UNCOMP_EXCL_RULES,
    COMPRESSED_FRAMES,
    LEARNING_FRAMES,
    RX_BYTES_IN,
    RX_BYTES_OUT,
    UNCOMP_HDR_LEN_ERR,
    UNCOMP_FRAGMENT,
    UNCOMP_HDR_CHK_SUM,
    ACTIVE_FLOWS,
    ACTIVE_FLOWS_OF_FLOW_TYPE,
    COUNTERS
};
// The reader's name (in the failure lines), the register and its width in words.
struct CounterReg {
    const char *reader;
    uint32_t address;
    int words;
};
extern const CounterReg counter_regs[COUNTERS];
// Reads the counter's words in address order (words[0] the high half of a 64-bit counter);
// stops at the first failed read, logged and with its alarm.
int read_counter(Counter c, uint32_t words[2]);

// The HC mutex; fn names the caller in the failure line "fn() ERROR...errno = N [text]".
int lock(const char *fn, const char *form);
int unlock(const char *fn, const char *form);
extern const char *const LOCK_FORM;    // "%s() ERROR: errno = %d [%s]\n"
extern const char *const PULSE_LOCK;   // the aging pulse's own forms
extern const char *const PULSE_UNLOCK;

// The register operations of the parameter hooks and the entity's compute.
int ENHANCED_HC_HW_set_refresh_rate(uint32_t code);
int ENHANCED_HC_HW_set_HC_layer(uint32_t layer);
int Enhanced_HC_Set_HC_Aging_Time(uint32_t seconds);
int ENHANCED_HC_send_pulse_to_aging_timer_register();

// The excluding rules: a rule's hardware entry and the active register (Part of the
// rules' file), and the cold start's write-back of the stored rules.
int ENHANCED_HC_store_excluding_rule_in_FW(const uint8_t rule[8], int index);
int ENHANCED_HC_write_active_register(uint32_t bitmap);
int ENHANCED_HC_write_back_stored_rules(ENTITY_ID id);
// The rule parameter's viewer: its 8 bytes as one big-endian unsigned number.
int ENHANCED_HC_excluding_rule_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// Command handlers (argc counts the command name).
int ENHANCED_HC_CLI_clear_HC_counters(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_add_excluding_rule(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_complete_rule_type(uint32_t id, int argc, char **argv, int *state, char *option);
int ENHANCED_HC_CLI_clear_excluding_rules_table(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_delete_excluding_rule_by_entry(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_delete_excluding_rule_by_name(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_excluding_rules_table_per_DB_values(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_values(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_excluding_rules_table_per_FW_pure_values(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_activate_excluding_rule_per_entry(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_deactivate_excluding_rule_per_entry(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_excluding_rules_active_entries_register(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_aging_timer_details(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_set_aging_timer_pulse_divider(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_set_aging_timer_pulse_source(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_complete_pulse_source(uint32_t id, int argc, char **argv, int *state, char *option);
int ENHANCED_HC_CLI_activate_aging_pulse(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_deactivate_aging_pulse(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_get_aging_time(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_get_learning_table_entry(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_learning_table(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_get_aging_table_entry(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_show_aging_table(uint32_t id, int argc, char **argv);
int ENHANCED_HC_CLI_get_decompression_table_entry(uint32_t id, int argc, char **argv);

}  // namespace hc

// An excluding rule's value from the operator's words (excluding_rule_value.h), as the
// rule commands take it: the type's position in the type words (7 for another word) and the
// 48-bit value, high 16 bits in word 0. 0, or -1 after the refusal's message to the client.
int ENHANCED_HC_extract_excluding_rule_value_per_rule_type(const char *type_word, const char *value_text,
                                                           uint32_t *type, uint32_t value[2]);
// The value's display text (at most 18 bytes with its end); -1 for a type above 4.
int ENHANCED_NAME_convert_excluding_rule_value_to_string(uint32_t type, uint32_t high, uint32_t low, char text[18]);
// The table's byte order of a rule's value (the same call turns it back), with its debug
// line; -1 logged for a type above 4.
int ENHANCED_HC_reverse_excluding_rule_value_bytes(uint32_t rule[2]);
