// Small helpers the application modules share: entity-state tests, a debug print without
// time stamp, the "--help" table, option words, DOS text import, shared value viewers,
// the printable-name test and the path-text builders. They keep no state.
#pragma once

#include <cstdint>

// 1 when the instance's "entity-state" is ready (init), 0 when not, -1 when unreadable.
// The read runs at privilege 4 whatever the caller's.
int GLOBAL_IsEntityReady(uint32_t id);
int GLOBAL_IsEntityInInit(uint32_t id);
int GLOBAL_IsWarmStart();  // 1 warm, 0 cold
// The tree builder's result of loading the alarm description file (0 loaded), for the
// board's alarm of a missing or damaged file.
extern uint32_t alarms_xml_load_status;

// Prints to standard error when mask is 0 or shares a bit with the instance's
// "entity-debug" word (0 for the root); -1 for an unknown instance.
int GLOBAL_DmLogMsgNoTime(uint32_t id, uint32_t mask, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints word and help text of each entry in two columns (20 and 100) to the client.
int GLOBAL_command_help(const char *const *words, const char *const *help, int count);
// Index of the first entry equal to word (case-sensitive), or -1.
int GLOBAL_get_option(const char *word, const char *const *words, int count);

// Copies src to dst turning tabs into blanks and dropping CR and Ctrl-Z, then removes src.
// On failure the partial dst is removed, src stays, and the result is -1.
int GLOBAL_dos2unix(const char *src, const char *dst);

// Viewers (value <-> text) of the engine's viewer form. 64-bit counters are two 32-bit
// words, high word first, shown as unsigned decimal (read-only: text to value does
// nothing). The hexadecimal viewer shows "0x%x"; the percentage viewer "%d%%".
struct DM_PARAM;
int GLOBAL_int64_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int GLOBAL_counter64_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int GLOBAL_hex_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int GLOBAL_percentage_num_viewer(int dir, char *text, void *value, int len, int index,
                                 DM_PARAM *param);
// A 32-bit value as a dotted IPv4 address, the first byte the most significant.
int DM_ip_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// 1 when name is non-empty and every character is printable 33..126 and none of " / \ ' %.
int GLOBAL_IsPrintableName(const char *name);

// Path texts; the destination must hold the whole text (buffers of 255). -1 without one.
int NAMES_create_full_path(const char *entity_path, int instance, const char *param, int index,
                           char *dst);
int NAMES_create_full_name(const char *entity_path, int instance, char *dst);
int NAMES_create_dot_name(const char *param, const char *sub, char *dst);
