// CFM frames as they cross a cable between two simulated switches: the IEEE 802.1ag PDUs
// (continuity check, loopback message and reply, linktrace message and reply) behind an
// Ethernet header with the association's VLAN tag, built and read field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t CFM_ETHERTYPE = 0x8902;
enum : uint8_t { CFM_CCM = 1, CFM_LBR = 2, CFM_LBM = 3, CFM_LTR = 4, CFM_LTM = 5 };
// CCM flags: RDI and the interval code (1 3.3 ms .. 4 1 s, 5 10 s, 6 1 min, 7 10 min).
constexpr uint8_t CFM_RDI = 0x80, CFM_INTERVAL_MASK = 0x07;
// Linktrace flags and relay actions.
constexpr uint8_t CFM_USE_FDB_ONLY = 0x80, CFM_FWD_YES = 0x40, CFM_TERMINAL_MEP = 0x20;
enum : uint8_t { CFM_RLY_HIT = 1, CFM_RLY_FDB = 2, CFM_RLY_MPDB = 3 };
// The longest MAID names a CCM carries: the 48-byte MAID holds both with their format and
// length bytes (an empty MD name goes as format 1, no name, and takes two bytes less).
constexpr size_t CFM_MAID_SIZE = 48;

typedef std::array<uint8_t, 6> CfmMac;

// One frame. Fields an opcode does not carry are left as they are and not sent.
struct CfmFrame {
    CfmMac dst{}, src{};
    uint16_t vid = 0;  // 0: untagged
    uint8_t pcp = 0;
    uint8_t level = 0, opcode = 0, flags = 0;
    // CCM: the sequence number; loopback and linktrace: the transaction identifier.
    uint32_t sequence = 0;
    // CCM: the sending MEP, its MAID (character-string names), the status TLVs (0: absent).
    uint16_t mep_id = 0;
    std::string md_name, ma_name;
    uint8_t port_status = 0, if_status = 0;
    // LTM: TTL, original and target MAC; LTR: reply TTL, relay action and the reply ingress
    // TLV's action and MAC (ingress_action 0: no such TLV).
    uint8_t ttl = 0, relay_action = 0, ingress_action = 0;
    CfmMac original{}, target{}, ingress_mac{};
};

// The frame's bytes (destination, source, tag when vid is not 0, ethertype, PDU); empty when
// a field does not fit its wire form (MEP id above 8191, level above 7, names too long for
// the MAID, an unknown opcode).
std::vector<uint8_t> cfm_frame_build(const CfmFrame &f);

// Reads a frame; false with *why for anything that is not a whole CFM PDU of a known opcode
// (short, another ethertype, a first-TLV offset or TLV running past the end, no End TLV, a
// bad MAID). Unknown TLVs are passed over.
bool cfm_frame_parse(const uint8_t *data, size_t size, CfmFrame *f, std::string *why);

// The group addresses of a level: CCMs and multicast loopbacks 01-80-C2-00-00-30+level,
// linktrace messages 01-80-C2-00-00-38+level.
CfmMac cfm_ccm_group(uint8_t level);
CfmMac cfm_ltm_group(uint8_t level);
