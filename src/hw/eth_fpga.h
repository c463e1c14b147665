// The STM-1 daughter board's registers over Ethernet: its FPGA, its PLL (behind a window of
// the FPGA) and its SDH mapper are 32-bit registers reached with small VLAN-tagged frames
// exchanged with the board's FPGA through the unit's management port "eth0" (hw/raw_eth.h;
// in a unit root a line of the simulation), VLAN 10, EtherType 0x9200. One request is on
// the wire at a time; a write is never answered, a read waits up to 100 ms for its answer
// and is never repeated.
//
// Frame (both directions, big-endian fields): destination and source station addresses,
// the tag 0x8100 0x000A, 0x9200, device (0 the FPGA, 1 the mapper), opcode, number of
// registers (1), the register address, the data (writes and read answers only), and the
// opcode's sequence number: a read request is 26 bytes, a write 30, a read answer at least 30.
//
// A server thread receives the answers. An answer is taken only when it comes from the
// FPGA's address to ours, tagged for VLAN 10, and names the device, sequence number and
// address of the read waiting for it; anything else is logged and dropped, so an answer
// that comes after its reader gave up can never be taken for the answer of a later read.
#pragma once

#include "hw/raw_eth.h"

#include <atomic>
#include <cstdint>

// One Ethernet-side device: its name and trace flag.
struct ETH_FPGA_DEVICE {
    const char *name;
    std::atomic<int32_t> trace;
};

enum ETH_FPGA_DEV_INDEX { ETH_FPGA_DEV_COMMON, ETH_FPGA_DEV_MAPPER, ETH_FPGA_DEV_PLL, ETH_FPGA_DEV_COUNT };
extern ETH_FPGA_DEVICE eth_fpga_dev_table[ETH_FPGA_DEV_COUNT];
// "Common" the board FPGA, "Mapper" the SDH mapper, "Pll" the PLL window of the FPGA.
#define ETH_FPGA_DEV_ID_COMMON (&eth_fpga_dev_table[ETH_FPGA_DEV_COMMON])
#define ETH_FPGA_DEV_ID_MAPPER (&eth_fpga_dev_table[ETH_FPGA_DEV_MAPPER])
#define ETH_FPGA_DEV_ID_PLL (&eth_fpga_dev_table[ETH_FPGA_DEV_PLL])

// Device bytes and opcodes of the frame.
#define ETH_FPGA_DEV_BYTE_FPGA 0
#define ETH_FPGA_DEV_BYTE_MAPPER 1
#define ETH_FPGA_DEV_BYTE_UNKNOWN 255
#define ETH_FPGA_OP_WRITE 0
#define ETH_FPGA_OP_WRITE_DATA 1  // a write the system does not use
#define ETH_FPGA_OP_READ_ANSWER 2
#define ETH_FPGA_OP_READ 4
#define ETH_FPGA_OP_READ_NO_DATA 5  // sent without data; no answer is ever taken for it
#define ETH_FPGA_OPCODES 8

// The unit's management port.
#define ETH_FPGA_INTERFACE "eth0"

// Frame layout.
#define ETH_FPGA_VLAN_TPID 0x8100
#define ETH_FPGA_VLAN_TCI 0x000A
#define ETH_FPGA_ETHER_TYPE 0x9200
#define ETH_FPGA_OFF_TPID 12
#define ETH_FPGA_OFF_TCI 14
#define ETH_FPGA_OFF_TYPE 16
#define ETH_FPGA_OFF_DEV 18
#define ETH_FPGA_OFF_OPCODE 19
#define ETH_FPGA_OFF_COUNT 20
#define ETH_FPGA_OFF_ADDR 21
#define ETH_FPGA_OFF_DATA 25
#define ETH_FPGA_READ_LEN 26
#define ETH_FPGA_WRITE_LEN 30
#define ETH_FPGA_ANSWER_LEN 30

// The station address the board's FPGA answers from and takes requests at.
extern const uint8_t ETH_FPGA_STATION_ADDRESS[RAW_ETH_ADDR_LEN];

// A read waits util_env_board_read_wait_ms() engine milliseconds (QOMD_TIME_SCALE) for its
// answer: the board's 100 ms, or QOMD_FPGA_READ_WAIT_MS where the simulated board answers
// from a process of its own, which a loaded machine may not run within the board's 100 ms.

// Creates the access lock and starts the server at the given real-time priority (the
// STM-1 module passes 50 once the board is fitted); 0, or -1 when the thread cannot start.
// A server that cannot open its port logs why and leaves every exchange failing.
int ethFpgaAccessInit(int priority);
int raw_server_init(int priority);

// The lock callers hold around sequences of registers that must change together; taken
// before any exchange's own lock.
void ethCSMutexWait();
void ethCSMutexRelease();

// 32-bit registers of a device: 0, or -1 (logged). A read stores the value only on success.
int ethFpgaWrite32(ETH_FPGA_DEVICE *dev, uint32_t addr, uint32_t value);
int ethFpgaRead32(ETH_FPGA_DEVICE *dev, uint32_t addr, uint32_t *value);
// The SDH mapper driver's accesses: base + register of "Mapper"; a failed read gives 0.
int mapperFpgaWrite(uint32_t base, uint32_t reg, uint32_t value);
uint32_t mapperFpgaRead(uint32_t base, uint32_t reg);

// The device byte of a device, or ETH_FPGA_DEV_BYTE_UNKNOWN (logged).
uint8_t ethGetOpDeviceType(const ETH_FPGA_DEVICE *dev);

// Trace switches: a device's accesses, the server's frames (standard error); all give 0.
int ethFpgaTracerOn(ETH_FPGA_DEVICE *dev);
int ethFpgaTracerOff(ETH_FPGA_DEVICE *dev);
int rawServerTracerOn();
int rawServerTracerOff();

// The station address of the port (zero before the server has read it); 0, or -1 for no
// buffer.
int raw_GetOwnMac(uint8_t *mac);

// One exchange: a request of the opcode (below ETH_FPGA_OPCODES) with the opcode's next
// sequence number; for a read the wait for its answer, whose data goes through data. 0 or -1.
int raw_SendOpcodePkt(uint8_t dev, uint8_t opcode, uint32_t addr, uint32_t *data);
