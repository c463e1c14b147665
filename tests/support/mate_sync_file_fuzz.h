// A protection sync file as the mate unit receives it, read by a started engine whose type
// "fz-s" has an integer, a text buffer, a byte buffer and a list of 12-byte records, all persistent:
// shared by the libFuzzer target and the tests of the sync file.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set) and a started engine.
void mate_sync_file_fuzz_init();
// The path (below the unit root) the input is written to.
const char *mate_sync_file_fuzz_path();
// Writes data as the sync file, then validates, parses and installs it.
void mate_sync_file_fuzz_input(const uint8_t *data, size_t size);
