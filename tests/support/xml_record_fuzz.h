// A description file from the unit's disk, read by all five loaders of a started engine
// whose type "fz-x" has a parameter, a text, an alarm, an event and a command for records
// to name: shared by the libFuzzer target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set) and a started engine.
void xml_record_fuzz_init();
// Writes data as a description file, reads it as each of the five files and checks that
// the descriptors it could change are still well formed (aborts when one is not).
void xml_record_fuzz_input(const uint8_t *data, size_t size);
