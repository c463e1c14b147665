// Bytes from the switching daemon's packet socket, read message by message by the ESMC
// packet reader: shared by the libFuzzer target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts data on a stream socket (closed behind it) and reads it with the packet reader until
// the stream ends; aborts when a message reaches the handler with a length outside its
// buffer or a PDU it takes is not the one the bytes hold.
void esmc_pkt_fuzz_input(const uint8_t *data, size_t size);
