// The outdoor unit's engineering port (TCP 2029) as its frames reach it: each frame of the
// input goes whole to the port's request handler of a started engine, as one read of the
// client's connection; the replies go to a socket that is drained.
#pragma once

#include <cstddef>
#include <cstdint>

void rfu_gui_fuzz_init();
// The input is a run of frames, each a length byte and that many bytes (the last one takes
// what is left).
void rfu_gui_fuzz_input(const uint8_t *data, size_t size);
