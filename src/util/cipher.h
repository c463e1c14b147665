// RC5 (32-bit words, 12 rounds, 8-byte blocks, 32-byte key), base64 (RFC 4648) and a
// table-driven CRC-7 (x^7 + x^3 + 1).
#pragma once

#include <cstdint>

#define RC5_KEY_LEN 32
#define RC5_BLOCK_LEN 8
// The unit's cipher key: 32 raw bytes, mode 0600. Absent: the product's default key,
// so passwords stored before the file existed stay readable.
#define RC5_KEY_FILE "/etc/qomd/rc5.key"

// Sets the process-wide subkeys from the key file or the default key. 0; -1 (logged,
// default key in force) when the key file is unusable. Run once before any other
// thread uses the cipher.
int RC5_Init();
int RC5_SetKey(const uint8_t key[RC5_KEY_LEN]);  // 0
int RC5_EncryptBlock(const uint8_t in[RC5_BLOCK_LEN], uint8_t out[RC5_BLOCK_LEN]);
int RC5_DecryptBlock(const uint8_t in[RC5_BLOCK_LEN], uint8_t out[RC5_BLOCK_LEN]);
// Each block on its own (no chaining). A trailing partial block is zero-filled into
// one more output block, so out needs len rounded up to 8 bytes.
void RC5_EncryptBuffer(const uint8_t *in, uint8_t *out, uint32_t len);
// Whole blocks only; a trailing partial block is ignored.
void RC5_DecryptBuffer(const uint8_t *in, uint8_t *out, uint32_t len);

// Writes at most out_size characters (stops inside a group when full) and a zero when
// room is left; returns the characters written.
int UTIL_Base64Encode(char *out, int out_size, const uint8_t *in, int in_len);
// 0 when the whole input was valid base64, else -1 after decoding the valid start.
// *out_size: room in, bytes written out.
int UTIL_Base64Decode(uint8_t *out, int *out_size, const char *in, int in_len);
int UTIL_IsBase64Char(int c);  // "=" is not one
// The CRC-7 (0..127) of the bytes, continuing from crc (0 to start).
uint8_t UTIL_TableChecksum(uint8_t crc, const uint8_t *data, uint32_t len);
