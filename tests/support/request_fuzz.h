// Bytes from a client, served as one connection of the request server: shared by the
// libFuzzer target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set) and a started engine.
void request_fuzz_init();
// Serves data as everything one client sends, then its end of input; replies are read and
// dropped. Returns when the server has closed the connection.
void request_fuzz_input(const uint8_t *data, size_t size);
