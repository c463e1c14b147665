// State of the simulated board devices of a unit root, for the simulation backend, the sim
// tools and tests. Each function takes the root explicitly so a tool can act on any unit;
// all give 0 or -1 with errno.
//
// Layout under ROOT/sim:
//   fpga/NAME.UNIT    registers of the FPGA node "/dev/NAME" for that unit, 8 bytes each at
//                     8 x address: value, stuck mask, fault bits (16-bit big-endian), busy
//                     hold and busy reads left of a window's action register (8-bit each)
//   fpga/ess          the Ethernet sub-system's 32-bit registers behind the traffic
//                     manager's window, 8 bytes each: address, value (big-endian)
//   fpga/ess.faults   ESS addresses whose cycles fail (the driver's start of the cycle reports
//                     EIO and the register is not reached), 8 bytes each: address, fault
//                     bits (big-endian)
//   fpga/ess.log      every cycle of that window, "W ADDRESS VALUE" or "R ADDRESS VALUE" a
//                     line ("W 0x20000028 0x40400000"; a read gives the value it read);
//                     it starts again when it passes 16 MB. With bit 3 of 0x20000028 set a
//                     read of a queue counter (0x200000C0..0x20000200) clears it; a write
//                     of 1 to 0x20000090 clears them all
//   fpga/ess.drain    depth registers that read their value a number of times more, then
//                     0: 8 bytes each, address and reads left (big-endian)
//   fpga/tm-records.queue, fpga/tm-records.service   the traffic manager's counter records
//                     (27 bytes a queue 1..8 or service id 0..255) that every counter request
//                     of page unit 2 returns (0 where none was loaded), chosen by the select
//                     register the request writes (2 the queues, 0 the services): a steady rate
//   fpga/tm-counts.queue, fpga/tm-counts.service   what the board counted besides, in the same
//                     layout: the next request adds it to the rate it returns and clears it
//   fpga/tm.log       every write the traffic manager's nodes take, one a line: "P PAGE REG
//                     VALUE" for "/dev/tm_p" (decimal page and register, the register's
//                     value after the write in hex: "P 0 247 0x01"; the ESS window's
//                     registers 76..88 of page 3 are left to ess.log) and "L TABLE ENTRY
//                     BYTES" for "/dev/tm_lut" (the entry's bytes written, in hex: "L 2 5
//                     0a0b")
//   fpga/mdio         the registers of the devices on the MDIO window of the "aux" block,
//                     records as the FPGA registers' at 8 x ((bus x 32 + device) x 32 +
//                     register); bus 0 the management switch, 1 the PHYs. A new root starts
//                     from the switch chip's reset values: port control (register 4 of
//                     ports 0x10..0x1A) 0x007C, port maps (register 6) every other port,
//                     CPU port (0x1A) link control (register 1) 0x2000, global control
//                     (0x1B register 4) 0x4000. The switch's operations (global registers:
//                     11 address table, 5 VLAN table, 29 statistics) run when written with
//                     bit 15 set, which then reads clear unless stuck; statistics operation
//                     bits 14-12: 4 captures the counter of port (bits 9-5) - 1 and index
//                     (bits 4-0) into registers 30 (high) and 31 (low), 1 clears all ports,
//                     2 the port in bits 4-0
//   fpga/mdio.stats   the switch's statistics counters, 32-bit big-endian at 4 x (port x 32 +
//                     index), ports 0..10
//   fpga/NAME.events  interrupt events, 8 bytes each: pending status (32-bit), enabled and
//                     delivered bits (32-bit)
//   fpga/NAME.cmd     the commands written to an image node ("FPGA:IN:", "FPGA:ST:STM1"),
//                     one a line; fpga/NAME.image the last image loaded through it
//   gpio              one '0'/'1' a line (hw/hw_dev.h)
//   led               one digit a LED: the low digit of its last request (0..5), '-' never set
//   led.log           every LED request, "MS LED REQUEST" a line: the engine's milliseconds
//                     (QOMD_TIME_SCALE applied), the LED and off, green, red, yellow,
//                     single-off or single-on
//   fpga/lvds         the cross-connect FPGA's 13 LVDS B1 error counters, 16-bit big-endian;
//                     register 66 of "/dev/fpga_xc" reads the one that register 67 selects
//   fpga/e1t1-cv      the code-violation counters of E1/T1 ports 1..32, 4 bytes each at 4 x
//                     (port - 1): the count and the reads left that return it (0xFFFF: every
//                     read), 16-bit big-endian; register 149 of "/dev/fpga_xc" (ports 1..16)
//                     and 48 of "/dev/fpga_db" (17..32) read the counter of the port that
//                     register 150 (47) selects in bits 3-0, which reads 0 once they are taken
//   fpga/NAME.lut     the line LUTs of "/dev/fpga_xc" (select, value, read registers 128-130
//                     toward the backplane, 133-135 from it) and "/dev/fpga_db" (10-12,
//                     15-17): 4 bytes a line at 4 x (table x 256 + line), table 0 toward and
//                     1 from: 1 once written, 0, the value (16-bit big-endian). A value
//                     written goes to the selected line (unless the select names the status
//                     view, bit 15); a select loads the line into the read register
//   fpga/fpga.lut     the radio LUT of the "e1t1" block of "/dev/fpga" (line 0x80, value high
//                     0x81 and low 0x82, select 0x83: bit 0 the table, bit 7 the status view),
//                     in the line LUTs' layout; the low value's write stores the line, the
//                     line register's write loads it (or its status view) into the values
//                     In every .lut file tables 2 and 3 hold the status views of tables 0 and 1, as the board
//                     reports them (sim-reg sets them); a select of the status view loads
//                     it; a line or view never written reads 0 (the memory the FPGA clears
//                     when it loads)
//   fpga/lut.log      every LUT line stored, "TYPE LINE 0xVALUE" a line (the LUT types of
//                     hw/hw_api_xc.h; 6 and 7 those the STM-1 board's simulator stores),
//                     until a tool takes it
//   fpga/NAME.pm      the PM word of each time slot's path, 4 bytes at 4 x slot: 1 once set,
//                     0, the word (16-bit big-endian: bit 15 signal failure, bit 14 RDI,
//                     bits 11-0 the CRC count); a write of the PM register (160 of fpga_xc,
//                     30 of fpga_db) with a slot loads its word there, a write of e1t1's
//                     slot register (0x85) loads it in the block's form (0x84: bit 7
//                     failure, bit 6 RDI, bits 2-0 the CRC's high bits; 0x85 the low byte);
//                     a slot whose word was never set is a clean path, word 0 (the
//                     registers' stuck bits keep theirs)
//   fpga/NAME.trail-tx  the trail ids sent, 16 characters a line (peer index) at 16 x peer:
//                     written through the address (162, 20: peer in bits 7-4, character
//                     3-0) and character (163, 21) registers
//   fpga/NAME.trail-rx  the trail ids received, 17 bytes a time slot at 17 x slot: 1 once
//                     set, then 16 characters; a write of the read register (161, 25) sets
//                     the address (16 x slot + character), each read of it gives the
//                     character (the register's own value for a slot never set) and moves
//                     the address on
//   smi               switch chip registers, 16-bit big-endian at 2 x (device x 32 + register)
//   i2c-0/AA          the I2C device at address AA (two hex digits), one byte a register;
//                     a device without its file does not answer
//   spidev0.1         the RF transceiver's registers (0..40 on the chip), one byte each
//   spidev0.2         the last bytes sent to the modem port
//   modem.sock        the simulated modem chip (build/sim/sim-modem), when one runs: each
//                     write to the modem port, each full-duplex transfer and each reset
//                     pulse is one packet to it (below); without it a transfer reads 0x7E
//   gpio.pulses       the GPIO pulses, one "LINE MS" a line (MS: engine milliseconds of
//                     the monotonic clock); lines 4 (cold) and 5 (warm) reset the modem chip
//   missing-nodes     device nodes that are absent from the board, one a line
//   failing-nodes     device nodes whose driver fails every request and write (not the
//                     FPGA nodes, which fail register by register), one a line
//   node-lists        the count of edits of the two lists (64-bit, host order), raised by
//                     every edit once the new list is in place: whoever edits a list does
//                     it through hw_sim_node_missing or hw_sim_node_failing
//
// Windows: a few FPGA registers start a cycle on a further register space when software
// writes their start bit, which then reads 1 (busy) until the cycle has ended. The
// simulation runs the cycle at once and keeps the bit set for a number of reads of the
// register (the hold; unless set, 0 for the ESS window and 1 for the others), so software
// sees the handshake as on the board:
//   tm_p unit 3, register 88   the ESS window (0x80 write, 0xA0 read; address 76..79, write
//                              data 80..83, read data 84..87, most significant byte first)
//   fpga register 0x12c        the MDIO window of the "aux" block (register 12: bit 6 read,
//                              bit 5 second bus, bits 4-0 device; register 13, write data
//                              14 low and 15 high, read data 16 low and 17 high)
//   fpga_db register 50        the daughter board's LIU window (unit bits 15-8, bit 6 read,
//                              register bits 5-0; write data 51, read data 52): the chips'
//                              registers are those of "/dev/liuc_db" for the unit
// A LIU chip select of both chips of a board (unit 12 of "/dev/liuc", unit 3 behind the
// daughter board's window) writes into each chip (units 8 and 4, 2 and 1) as well.
//
// The RF transceiver: its registers are write-only; a write is a register number and the
// values of that register and the ones after it. While the chip is in scan mode (register
// 38 bit 0 set, bit 1 clear) and the main FPGA's baseband scan mode is on (common register
// 394 bit 0), whatever is clocked in shifts registers 1..40 out into common registers
// 353..392 instead.
#pragma once

// Packets on the modem chip's socket (SOCK_SEQPACKET): a kind byte and its bytes. A
// transfer is answered with exactly as many bytes as it clocked out.
#define HW_SIM_MODEM_SOCK "/sim/modem.sock"
#define HW_SIM_MODEM_WRITE 'W'     // bytes written to the port
#define HW_SIM_MODEM_TRANSFER 'T'  // bytes clocked out while as many are read
#define HW_SIM_MODEM_RESET 'R'     // one byte: the GPIO line pulsed (4 cold, 5 warm)
#define HW_SIM_GPIO_PULSES "/sim/gpio.pulses"

#include <cstdint>
#include <string>

// Fault bits of a register: its reads or its writes fail in the driver with EIO.
#define HW_SIM_FAIL_READ 1
#define HW_SIM_FAIL_WRITE 2

struct HW_SIM_REG {
    uint16_t value;
    uint16_t stuck;  // bits that keep their value whatever the driver writes
    uint16_t fault;
};

// FPGA register nodes: node is the device path ("/dev/fpga"), unit 0..15, address the
// driver's (block base + register).
int hw_sim_reg_get(const std::string &root, const char *node, unsigned unit, uint32_t addr, HW_SIM_REG *reg);
// The board changes the bits under mask (stuck bits too).
int hw_sim_reg_set(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t value,
                   uint16_t mask);
// The bits under mask take value's bits and keep them; mask 0 frees the register.
int hw_sim_reg_stick(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t mask,
                     uint16_t value);
int hw_sim_reg_fault(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t fault);
// How many reads the start bit of a window's action register stays set after a cycle
// starts (HW_SIM_HOLD_FOREVER: the cycle never ends); 0 gives back the window's default.
#define HW_SIM_HOLD_FOREVER 0xFF
int hw_sim_reg_hold(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint8_t reads);
// The FPGA raises an interrupt event: status bits are added to what is pending.
int hw_sim_event_raise(const std::string &root, const char *node, uint32_t event, uint32_t status);

// A node absent from the board (its open fails with ENOENT), or present again.
int hw_sim_node_missing(const std::string &root, const char *node, bool missing);
// A node whose driver fails every request and write with EIO, or works again.
int hw_sim_node_failing(const std::string &root, const char *node, bool failing);

// The Ethernet sub-system's registers behind the traffic manager's window (0 until set).
int hw_sim_ess_get(const std::string &root, uint32_t addr, uint32_t *value);
int hw_sim_ess_set(const std::string &root, uint32_t addr, uint32_t value);
// The fault bits (HW_SIM_FAIL_READ, HW_SIM_FAIL_WRITE) of an ESS address: its read or write
// cycles fail from the next one on; 0 makes it work again.
int hw_sim_ess_fault(const std::string &root, uint32_t addr, uint16_t fault);
// Empties the window's cycle log (fpga/ess.log).
#define HW_SIM_ESS_LOG "/sim/fpga/ess.log"
int hw_sim_ess_log_clear(const std::string &root);
// A depth register that reads its value `reads` more times, then 0 (fpga/ess.drain).
int hw_sim_ess_drain(const std::string &root, uint32_t addr, uint32_t reads);
// The counter record (27 bytes, the traffic manager's layout) that every counter request
// returns for queue 1..8 (queues 1) or service id 0..255 (queues 0) from now on.
#define HW_SIM_TM_RECORD 27
int hw_sim_tm_record(const std::string &root, int queues, unsigned n, const uint8_t record[HW_SIM_TM_RECORD]);
// Counts the board adds to the record's, each field wrapping at its width: the next counter
// request returns them once (clear on read) besides the steady record.
int hw_sim_tm_count(const std::string &root, int queues, unsigned n, const uint8_t record[HW_SIM_TM_RECORD]);
// Empties the traffic manager's write log (fpga/tm.log).
#define HW_SIM_TM_LOG "/sim/fpga/tm.log"
int hw_sim_tm_log_clear(const std::string &root);
// The devices behind the MDIO window: bus 0 the switch, 1 the PHYs; device, register 0..31.
int hw_sim_mdio_get(const std::string &root, int bus, int dev, int reg, uint16_t *value);
int hw_sim_mdio_set(const std::string &root, int bus, int dev, int reg, uint16_t value);
// As hw_sim_reg_stick and hw_sim_reg_fault for a register behind the MDIO window.
int hw_sim_mdio_stick(const std::string &root, int bus, int dev, int reg, uint16_t mask, uint16_t value);
int hw_sim_mdio_fault(const std::string &root, int bus, int dev, int reg, uint16_t fault);
// A statistics counter of the switch: port 0..10, index 0..31.
int hw_sim_mdio_stat_get(const std::string &root, int port, int index, uint32_t *value);
int hw_sim_mdio_stat_set(const std::string &root, int port, int index, uint32_t value);
// A register of the RF transceiver as the chip holds it (0..40).
int hw_sim_rfic_get(const std::string &root, unsigned reg, uint8_t *value);
// The bands on which a VCO of the RF transceiver locks: RF VCOs 0..8, HW_SIM_RFIC_RXTX_WINDOW
// the RXTX synthesizer; bands low..high, or none when high is -1. Until set, every RF VCO
// locks on 8..23 and the RXTX synthesizer on 16..47. Bit 6 of common register 352 follows
// every register write: set while the synthesizer the lock-detect pin watches (register 38:
// bit 2 RXTX, bit 3 both, neither RF) has its band (register 16 RF, 4 RXTX) inside the window
// of its VCO (register 12 for RF).
#define HW_SIM_RFIC_RXTX_WINDOW 9
int hw_sim_rfic_window(const std::string &root, int vco, int low, int high);

// The LVDS B1 error counters of the cross-connect FPGA (1..13).
#define HW_SIM_LVDS_COUNTERS 13
int hw_sim_lvds_get(const std::string &root, int counter, uint16_t *value);
int hw_sim_lvds_set(const std::string &root, int counter, uint16_t value);

// The code-violation counter of an E1/T1 port (1..32): the port's next reads (as many as
// reads; HW_SIM_E1T1_CV_EVERY: every read, a steady error rate) each return count, later
// ones 0, as the board counts anew for each read. get gives what is left of it.
#define HW_SIM_E1T1_PORTS 32
#define HW_SIM_E1T1_CV_EVERY 0xFFFF
int hw_sim_e1t1_cv_get(const std::string &root, int port, uint16_t *count, uint16_t *reads);
int hw_sim_e1t1_cv_set(const std::string &root, int port, uint16_t count, uint16_t reads);

#define HW_SIM_LED_LOG "led.log"
// The last request's digit of a LED (0..5), or -1 when it was never set.
int hw_sim_led_get(const std::string &root, int led);
int hw_sim_smi_get(const std::string &root, int dev, int reg, uint16_t *value);
int hw_sim_smi_set(const std::string &root, int dev, int reg, uint16_t value);
// I2C devices: attach (an empty register file) or detach one; read or write its registers.
int hw_sim_i2c_attach(const std::string &root, uint8_t addr, bool present);
int hw_sim_i2c_get(const std::string &root, uint8_t addr, uint32_t reg, uint8_t *buf, size_t len);
int hw_sim_i2c_set(const std::string &root, uint8_t addr, uint32_t reg, const uint8_t *buf, size_t len);

// The cross-connect's LUTs, types 0..5 of hw/hw_api_xc.h (6 and 7 are the STM-1 board's):
// a line's value and whether it was ever written, and the status view the board reports.
#define HW_SIM_LUT_TYPES 6
#define HW_SIM_LUT_LINES 256
int hw_sim_lut_get(const std::string &root, int type, int line, uint16_t *value, bool *written);
int hw_sim_lut_status_set(const std::string &root, int type, int line, uint16_t value);
// Every LUT line stored since the last take, "TYPE LINE 0xVALUE" a line; the log starts anew.
int hw_sim_lut_log_take(const std::string &root, std::string *out);
// A line the STM-1 board's simulator stored in its own LUTs (types 6 and 7), logged beside
// the cross-connect's so that one log keeps every write of a trail in order.
int hw_sim_lut_log_add(const std::string &root, int type, int line, uint16_t value);
// The PM word of the path a from-backplane table (type 1, 3 or 5) ends at a time slot.
int hw_sim_path_pm_set(const std::string &root, int type, int slot, uint16_t word);
// The trail id received on a time slot of table type 1 or 5 (up to 16 characters), and the
// one sent on line 1..16 of table type 0 or 4 (out: 17 bytes, terminated).
int hw_sim_trail_id_rx_set(const std::string &root, int type, int slot, const char *text);
int hw_sim_trail_id_tx_get(const std::string &root, int type, int line, char *out);
