// FPGA register devices: the primitives every register access of the system goes through.
// Each primitive is one driver request on the descriptor's node: the request word carries
// the unit (bits 24-31), the operation and the register address (block base + register,
// a 16-bit sum); the argument is a value, a buffer or a transfer block. No primitive takes
// a lock or logs a driver failure: the driver's negative result comes back unchanged, and a
// caller that needs several accesses to stay whole holds its own lock.
//
// A descriptor switched into simulation mode (fpgaSimOpen) touches no driver: reads give 0,
// writes do nothing and every primitive returns 0. With its trace flag set, every 8-bit and
// 16-bit register or field access prints a line on standard error.
#pragma once

#include <atomic>
#include <cstdint>

#define FPGA_OK 0
#define FPGA_ERR (-1)

typedef uint8_t FPGA_UNIT_ID;

// One FPGA chip: the node its images are loaded through.
struct FPGA_IMAGE {
    const char *node;
};

// One register block. Several blocks may name one node; each opens its own descriptor.
struct FPGA_DEVICE {
    const char *name;   // printed in traces
    FPGA_IMAGE *image;  // the chip holding the block
    const char *node;
    std::atomic<int32_t> fd;  // -1 while closed
    uint16_t base;            // added to every register number
    std::atomic<int32_t> trace;
    char *sim_node;               // simulation file path (fpgaSimPathSet), or none
    std::atomic<int32_t> sim_fd;  // -1: real hardware
};

// Operation codes of the request word.
#define FPGA_OP_READ8 0x20010000u
#define FPGA_OP_READ16 0x20020000u
#define FPGA_OP_WRITE8 0x30010000u
#define FPGA_OP_WRITE16 0x30020000u
#define FPGA_OP_FIELD8 0x10010000u
#define FPGA_OP_FIELD16 0x10020000u
#define FPGA_OP_READ_RUN 0x40000000u
#define FPGA_OP_WRITE_RUN 0x50000000u
#define FPGA_OP_TABLE_READ 0x60000000u
#define FPGA_OP_TABLE_WRITE 0x70000000u
#define FPGA_OP_EVENT_ENABLE 0x80000000u
#define FPGA_OP_EVENT_WAIT 0xA0000000u
#define FPGA_OP_EVENT_ACK 0xB0000000u
#define FPGA_OP_MASKED_WRITE 0x10u  // the whole low part of the word
#define FPGA_REQUEST(unit, addr, op) ((uint32_t(uint8_t(unit)) << 24) | uint32_t(uint16_t(addr)) | (op))

// Transfer block of the run-free block and table operations, in the host's own layout (the
// driver's ABI): the buffer address is pointer-sized on this host.
struct FPGA_XFER {
    uintptr_t buffer;
    uint16_t len1;
    uint16_t len2;
};

// Block of the masked table-entry write.
#define FPGA_MASKED_WRITE_CMD 7
struct FPGA_MASKED_WRITE {
    uint8_t cmd;
    uint8_t entry_size;
    uint16_t index;  // block base + index
    uint16_t data_len;
    uint16_t mask_len;
    uintptr_t mask;
    uintptr_t data;
};

// Opens the node read-write with synchronous writes unless the descriptor is open; 0 or -1.
int fpgaOpen(FPGA_DEVICE *dev);
// Simulation mode of a descriptor: the file path (copied; -1 when memory runs out), opening
// it (created when missing; 0 when already open, -1 without a path) and closing it.
int fpgaSimPathSet(FPGA_DEVICE *dev, const char *path);
int fpgaSimOpen(FPGA_DEVICE *dev);
int fpgaSimClose(FPGA_DEVICE *dev);
int fpgaTracerOn(FPGA_DEVICE *dev);
int fpgaTracerOff(FPGA_DEVICE *dev);

// One register: 0, or the driver's negative result (a failed read leaves *value alone).
int fpgaRead8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t *value);
int fpgaRead16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t *value);
int fpgaWrite8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t value);
int fpgaWrite16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t value);
// Field reads give value AND mask, not shifted; field writes take the value in place and
// the driver changes only the mask bits.
int fpgaReadField8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t mask, uint8_t *value);
int fpgaReadField16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t mask, uint16_t *value);
int fpgaWriteField8(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint8_t mask, uint8_t value);
int fpgaWriteField16(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, uint16_t mask, uint16_t value);

// Runs of count (1..255) consecutive registers, first register first.
int fpgaReadBytes(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, uint8_t *buf);
int fpgaReadWords(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, uint16_t *buf);
int fpgaWriteBytes(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, const uint8_t *buf);
int fpgaWriteWords(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, int count, const uint16_t *buf);
// Plain blocks (both lengths of the transfer block are len) and table entries.
int fpgaReadBlock(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, void *buf, uint16_t len);
int fpgaWriteBlock(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint16_t reg, const void *buf, uint16_t len);
int fpgaTableRead(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, void *buf, uint16_t len1, uint16_t len2,
                  uint8_t entry_size);
int fpgaTableLoad(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, const void *buf, uint16_t len1,
                  uint16_t len2, uint8_t entry_size);
int fpgaTableWrite(FPGA_DEVICE *dev, FPGA_UNIT_ID table, uint16_t index, const void *data, uint16_t data_len,
                   const void *mask, uint16_t mask_len, uint8_t entry_size);
// A raw request (unit << 24 | code) with the caller's argument; the driver's result.
int fpgaIoctl(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uintptr_t arg, uint32_t code);

// Interrupt events: an interrupt thread waits (blocking in the driver), serves the event,
// then acknowledges the status it received so that the driver delivers the next one.
int fpgaEventEnable(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, int on);
int fpgaEventWait(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, uint32_t *status);
int fpgaEventAck(FPGA_DEVICE *dev, FPGA_UNIT_ID unit, uint32_t event, uint32_t status);

// Read-modify-write of a 16-bit register of unit 0: -1 when the read fails, else the
// write's result.
int fpgaModifyReg16(FPGA_DEVICE *dev, uint16_t reg, uint16_t mask, uint16_t value);

// Copies the image file into the chip's node (0 whatever came of it: the caller judges the
// load by reading the FPGA back), or without a file sends the init command "FPGA:IN:".
int fpgaLoad(FPGA_IMAGE *image, const char *path);
// Sends the start command "FPGA:ST:" and the suffix ("STM1", "E1T1"); -1 when the command
// would be 63 characters or longer, or the node cannot be opened or written.
int fpgaStart(FPGA_IMAGE *image, const char *suffix);
