// The switch-management client's decoders of what a daemon sends: a header, then a body read
// as the reply of one message kind, a status, a service reply or an alarm.
#pragma once

#include <cstddef>
#include <cstdint>

void smi_reply_fuzz_input(const uint8_t *data, size_t size);
