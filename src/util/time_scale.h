// The test time scale shared by the engine's clock and the clients' own waits: tests set
// QOMD_TIME_SCALE ("0.1": ten engine seconds pass in one real second) so long protocol
// and session times pass quickly.
#pragma once

#include <cstdint>

// Real microseconds per engine millisecond from QOMD_TIME_SCALE: 1000 when it is unset or
// outside 0.0005..1000.
uint32_t util_env_time_scale();

// Sleeps ms engine milliseconds at that scale (signals do not cut it short).
void util_scaled_sleep_ms(uint32_t ms);

// A board's register read waits at most this long for the board's answer (engine ms).
constexpr uint32_t UTIL_BOARD_READ_WAIT_MS = 100;
// The read wait of this unit's board: UTIL_BOARD_READ_WAIT_MS, or QOMD_FPGA_READ_WAIT_MS where
// the board answers from a process of its own, which a loaded machine may run later.
uint32_t util_env_board_read_wait_ms();
