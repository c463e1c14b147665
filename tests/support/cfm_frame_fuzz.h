// Bytes arriving on a simulated cable as CFM frames: shared by the libFuzzer target and the
// test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads data as a frame; aborts when a frame it takes does not come back the same through
// the builder and the reader again.
void cfm_frame_fuzz_input(const uint8_t *data, size_t size);
