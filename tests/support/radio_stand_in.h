// A "/radio" stand-in with the real outdoor unit entity under it, for tests and fuzz
// targets that start an engine of their own (the radio module is not part of them).
#pragma once

#include <cstdint>

// The engine's tree builder: the stand-in "radio" type and instance, then the rfu entity
// type and "/radio/rfu". 0, or -1 when a step failed.
int radio_stand_in_build(uint32_t arg);
