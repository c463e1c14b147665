// The board's I2C bus through "/dev/i2c-0": one combined transfer per operation, no lock.
// Failures are logged and give -1.
#pragma once

#include <cstdint>

#define I2C_DEVICE "/dev/i2c-0"
// The clock synthesiser (MAX9451): registers 0..6.
constexpr uint8_t I2C_ADDR_MAX9451 = 0x6A;
constexpr int MAX9451_REGISTERS = 7;

// Opens the bus once at start-up; -1 when already open or not opened.
int i2cAccessInit();
// Reads len bytes starting at register reg of the device at address addr; the register
// number goes out as its last reg_len (1 to 4) big-endian bytes.
int i2c_reg_read(uint8_t addr, uint32_t reg, int reg_len, uint8_t *buf, int len);
// Writes len bytes starting at register reg, in one write message.
int i2c_reg_write(uint8_t addr, uint32_t reg, int reg_len, const uint8_t *data, int len);
