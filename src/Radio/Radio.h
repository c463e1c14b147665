// What other modules ask of the radio interface ("/radio").
#pragma once

// 1 when the radio interface is enabled, 0 when not, -1 when its state cannot be read (the
// unit has no radio interface, or not yet). The first answer that could be read is kept
// for the life of the process: on a warm start the interface's operational status (1
// enabled), on a cold start its configured admin (2 enabled).
int RADIO_is_enabled();
