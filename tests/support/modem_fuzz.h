// The modem chip as the outside input of two fuzz targets: the bytes the chip clocks out on
// its SPI port, and the blocks a debugging tool sends to the debug relay (TCP 2160). A chip of
// the harness's own answers each transfer of the unit's SPI port (through the board's device
// simulation) with the next bytes of the input, then with idle filler.
#pragma once

#include <cstddef>
#include <cstdint>

void modem_fuzz_init();
// The chip's bytes, read by a run of the service and command functions that read replies.
void modem_reply_fuzz_input(const uint8_t *data, size_t size);
// A 16-bit length L of the tool's part; that part, blocks each of a 16-bit length and its
// bytes (read by the relay as one read each); then the chip's bytes.
void mdp_relay_fuzz_input(const uint8_t *data, size_t size);
