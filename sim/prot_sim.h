// What the protection simulators share (sim-prot-pair, sim-mate): the registers of a unit
// root's protection block and the "host" lines that route a board address to a loopback.
#pragma once

#include <cstdint>
#include <string>

namespace prot_sim {

// Registers of the protection block.
constexpr uint32_t STATUS = 0, REQUESTS = 1, LOCAL_IP = 3, LOCAL_MAC = 7, MATE_IP = 14, MATE_MAC = 18, STATE = 28,
                   PAIR_2P2 = 52;
// Register 0 bits.
constexpr uint16_t ADMIN = 0x80, COMM = 0x40, READY = 0x20, ROLE = 0x10, MODE = 0x08, CABLE = 0x04, CHANNEL = 0x02;
// Register 1 bits.
constexpr uint16_t LOCKOUT = 0x80, FORCE = 0x40, MANUAL = 0x20, EXC_BER_REQ = 0x10, SD_REQ = 0x08,
                   EXT_ALARM_REQ = 0x04;
// Register 28 bits: the mate's ready bit and role.
constexpr uint16_t MATE_READY = 0x02, MATE_ROLE = 0x01;
// Register 52 bits: 2+2 on, this unit the 2+2 slave.
constexpr uint16_t ON_2P2 = 0x40, SLAVE_2P2 = 0x80;

uint16_t reg(const std::string &root, uint32_t r);
void set_reg(const std::string &root, uint32_t r, uint16_t value, uint16_t mask);
void read_bytes(const std::string &root, uint32_t r, int n, uint8_t *out);
void write_bytes(const std::string &root, uint32_t r, int n, const uint8_t *in);
// Raises protection event 0 with the activity (1 active, 2 standby) and the cause, after
// setting the unit's mode bit to match.
void give_mode(const std::string &root, bool standby, uint32_t cause);

// The unit's own address from ROOT/sim/udp ("" without the line).
std::string own_address(const std::string &root);
// Makes ROOT/sim/udp route the board address (host order) to loopback: its "host" line
// replaces any other line for that board address or for tag (a root or a name). false
// when the file cannot be written.
bool keep_host_line(const std::string &root, uint32_t board, const std::string &loopback, const std::string &tag);

}  // namespace prot_sim
