// The STM-1 trace frames: the G.707 16-byte trace block of a J0 section trace or a VC's path
// trace, and the text of a received J0 frame. No engine: the line's bytes only.
#pragma once

#include <cstdint>

// 0x80 and up to 15 characters of text (zero-padded), the CRC-7 ORed into byte 0.
void STM1_trace_block(const char *text, uint8_t block[16]);

// The text a received 64-byte J0 frame carries for a trace length (0 "1": byte 0; 1 "15":
// bytes 1..15 behind the CRC byte; 2 "62": bytes 0..61), ending at its first zero; a byte
// that cannot be printed is shown as '.'. text holds 64 bytes. -1 for another length (text
// empty).
int STM1_j0_text(const uint8_t frame[64], uint32_t length, char text[64]);
