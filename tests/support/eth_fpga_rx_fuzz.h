// Frames from the management line through the receiving side of the raw-Ethernet register
// protocol, judged against a read waiting for its answer; shared by the libFuzzer target
// and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root unless QOMD_ROOT is set.
void eth_fpga_rx_fuzz_init();
// The input: the waiting read (byte 0 bit 0 its device, byte 1 its opcode modulo 8, byte 2
// its sequence number, byte 3 its address), byte 4 the frame's length modulo 80, then
// bytes XORed over a well-formed answer to that read. Aborts when a frame is taken that is
// not an answer to the read, or its data is not what the answer carried.
void eth_fpga_rx_fuzz_input(const uint8_t *data, size_t size);
