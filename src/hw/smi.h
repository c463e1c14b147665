// Registers of the managed Ethernet switch chip through "/dev/smi": one driver request per
// operation, no lock (a caller that reads, changes and writes a register holds its own).
#pragma once

#include <cstdint>

#define SMI_DEVICE "/dev/smi"
#define SMI_REQ_WRITE 0x8004F501ul
#define SMI_REQ_READ 0x8004F502ul
// The request argument: device address in bits 21-25, register in bits 16-20, value below.
#define SMI_ARG(dev, reg) ((((unsigned long)(dev) << 21) & 0x03E00000ul) | (((unsigned long)(reg) << 16) & 0x001F0000ul))

// Opens or closes the device; 0 or -1, nothing logged.
int smiOpen();
int smiClose();
// Stores what the driver returned as the register value; -1 when the driver call fails
// (the value is then left as it was).
int marvelRegRead(int dev, int reg, uint16_t *value);
// One write request; -1 when the driver call fails.
int marvelRegWrite(int dev, int reg, uint16_t value);
