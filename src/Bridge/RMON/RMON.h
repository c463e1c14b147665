// What other modules ask of the RMON statistics "/diagnostics/rmon": the entity, the
// printing and clearing of an interface's counters, and the counters of the diagnostic
// monitor's indexes. Functions return 0, or -1 with the failing call logged, unless their
// line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct smi_if_stats;

// The "rmon" type with its commands, and its instance under parent (its id or -1).
int RMON_create_entity();
int RMON_create_instance(ENTITY_ID parent);
int RMON_create_CLI_commands();
// Prints one interface's counter block to the command's client; port 8 the radio form.
int RMON_print_statistics(const char *name, int port);
// The counters of RMON index 1..11 (unchecked: the caller keeps it in range) from the switch
// daemon; 0 or -1 logged. Runs on the caller's thread over the synchronous switch client.
int RMON_get_statistics(int index, smi_if_stats *stats);
// Handler of "clear-all".
int RMON_clear_statistics(uint32_t id, int argc, char **argv);
