// What the pseudowire card sends, through the receiving side of the card entities: the frame
// checks, the trace and the reply matching of a started engine with the card's own entities,
// requests waiting in its pools, and the entities' report handlers; shared by the libFuzzer target and the test that
// replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: a private unit root (unless QOMD_ROOT is set) and the engine, without
// the link's socket.
void pwc_frame_fuzz_init();
// Byte 0 the host-card state (mod 6: 5 is none of them); byte 1 which of the six slots wait
// (bit 0 the SET pool's, bits 1 to 5 the GET pool's; slot k waits with id k + 1); then for
// each slot its request type and reply size (one byte each, chosen from tables); then frames,
// each a flag byte (bit 0 to the card table instead of the pwc entity, bit 1 on another link,
// bit 2 without a frame; bit 3 to a card entity's own Notify instead: bits 4-5 which one, the
// pwc entity, the TDM ports, the traffic port or the fourth: the service OAM, with bit 6 the
// pseudowires, with bit 1 alone the tunnel groups; for the TDM ports bit 6 the port of the
// frame's length enabled and bit 7 the 15-minute report awaited, for the pseudowires bit 7
// the pseudowire of the frame's length enabled and bit 1 their 15-minute report awaited), a
// two-byte length and the frame's bytes. Aborts when a slot took a reply that does not match
// it.
void pwc_frame_fuzz_input(const uint8_t *data, size_t size);
