// "/diagnostics": the board's processor and memory utilisation as instantaneous values and
// as 15-minute PM histories, the list of files a user may download, and the switch that
// starts the radio-link diagnostic monitor. Results are 0/-1 unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type with its parameters and command; the first failure is returned.
int DIAGNOSTICS_create_entity();
// Instance 0 under parent (the root): its id, or -1.
int DIAGNOSTICS_create_instance(ENTITY_ID parent);

// The built-in-test container below it (always inhibited): the type, and instance 0 under
// parent with its id or -1.
int BUILT_IN_TEST_create_entity();
int BUILT_IN_TEST_create_instance(ENTITY_ID parent);

// The "/proc/stat" counters of the previous reading.
struct DIAGNOSTICS_CPU_HISTORY {
    uint64_t total;
    uint64_t idle;
};
// Processor usage in percent since the previous reading into *result (left as it was in the
// first 41 seconds of every 900 seconds of unit time); the history moves on. -1 when the
// file cannot be read or the counters make no sense.
int get_proc_stat_cpu_usage(DIAGNOSTICS_CPU_HISTORY *history, int *result);
// Total and free RAM in kilobytes; the system call's result.
int get_mem_info(uint64_t *total, uint64_t *free_kb);

// The radio-link diagnostic monitor, started once by "quillet-admin"; it keeps the
// diagnostics instance for its debug lines. 0, or -1 when its thread cannot start.
int Quillet_start_server(ENTITY_ID diagnostics_id);

// "/diagnostics/analyzer", the built-in traffic test: the type with its parameters and
// commands (the first failure is returned), and instance 0 under parent with its id or -1
// ("e1t1-channel" narrowed to the board's physical PDH ports).
int ANALYZER_create_entity();
int ANALYZER_create_instance(ENTITY_ID parent);
