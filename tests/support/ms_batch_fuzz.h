// A batch message from another unit, run by the receiving side of a started engine whose
// type "fz-ms" has an integer and a text parameter for elements to name: shared by the
// libFuzzer target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set) and a started engine.
void ms_batch_fuzz_init();
// The first two bytes (big-endian) are the reply buffer's size, the rest the message. Runs
// it and checks that the selected instance is one the message could have chosen (aborts
// when it is not); a reply written past its buffer is the sanitizer's to find.
void ms_batch_fuzz_input(const uint8_t *data, size_t size);
