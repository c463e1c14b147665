// Bytes from the outdoor unit's and the far-end unit's lines, through the receiving side of a
// started engine's communication stack: the outdoor unit's deframer, the reliable link and
// the connectionless links, the SAP table and the owners' notifications; shared by the
// libFuzzer target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set), a started engine whose
// probe owns every SAP of links 0 to 3, and every link up.
void comm_rx_fuzz_init();
// The input is a series of steps, each one byte of operation and one of length, then that
// many bytes: 0 bytes read from "/dev/rfu", 1 one read of "/dev/remote", 2 a tick of both
// reliable links, 3 the bytes sent on links 0 and 2, 4 admin states (bit 0 link 0, bit 1
// link 2 down). Aborts when a reliable link is left in a state it has no name for.
void comm_rx_fuzz_input(const uint8_t *data, size_t size);
