// The receiving side of the raw-Ethernet register protocol without its socket, for the
// tests and the fuzz target of the receive path.
#pragma once

#include <cstdint>

// Judges one frame received from the wire against the read waiting for its answer: 1 when
// it is taken as that answer, 0 when it is dropped (logged).
int raw_pkt_process(const uint8_t *pkt, int len);
// Sets the port's station address and the request waiting for an answer as an exchange
// does, with nothing taken yet.
void raw_rx_prepare(const uint8_t own_mac[6], uint8_t dev, uint8_t opcode, uint8_t seq, uint32_t addr);
// The data of the answer taken for the waiting request: true once one was taken.
bool raw_rx_answer(uint32_t *data);
