// The switch-management client's framing of what a daemon writes on its stream socket: the
// bytes go through the client's message reader as they would arrive, and every message it
// frames goes on to the decoder of its type.
#pragma once

#include <cstddef>
#include <cstdint>

void smi_frame_fuzz_input(const uint8_t *data, size_t size);
