// The outdoor unit's receive side as a fuzz target sees it: an engine with "/radio/rfu",
// and what the unit sends on the reliable link (0) or the connectionless link (1) handed to
// the rfu decoders.
#pragma once

#include <cstddef>
#include <cstdint>

void rfu_rx_fuzz_init();
void rfu_rx_fuzz_input(int link, const uint8_t *data, size_t size);
