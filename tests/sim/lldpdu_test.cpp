// The LLDPDU the simulated switching daemons send and read on a cable: what it builds reads
// back the same, and what breaks the TLV rules is refused with a reason, never read past.
#include "support/test_support.h"
#include "switchd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds LLDP frames by hand and sets them against lldpdu_encode and lldpdu_decode, so neither
// function is tested just against itself. The helpers pack a TLV header as seven bits of type and
// nine of length, then join the parts into a frame; type 3 with {0, 120} becomes 06 02 00 78. The
// tests go from a full round trip to refused frames, then to ID text and the fuzz inputs. A value
// must stay under 512 bytes, or its length spills into the type bits.
SimBytes tlv(int type, const SimBytes &v)
{
    SimBytes out{uint8_t((type << 1) | (v.size() >> 8)), uint8_t(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

SimBytes cat(const std::vector<SimBytes> &parts)
{
    SimBytes out;
    for (const SimBytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The smallest set of TLVs a frame here is built from. The first byte of an ID is its subtype: 4
// marks the chassis ID as a MAC address, 7 the port ID as locally assigned text.
const SimBytes CHASSIS = tlv(1, {4, 0x00, 0x20, 0x8f, 1, 2, 3}), PORT = tlv(2, {7, '1', '3'}), TTL = tlv(3, {0, 120}),
               END = tlv(0, {});

TEST(Lldpdu, WhatASimulatorSendsReadsBackTheSame)
{
    Lldpdu du;
    du.chassis_subtype = 5;
    du.chassis = {1, 10, 0, 0, 5};
    du.port_id = "13";
    du.ttl = 40;
    du.has_port_description = du.has_name = du.has_description = du.has_capabilities = true;
    du.port_description = "13";
    du.name = std::string(300, 'n');  // cut to 255 on the wire
    // Empty but flagged as present: has_description must survive, so a TLV of length zero still
    // counts as sent.
    du.description = "";
    du.capabilities = du.enabled = 4;
    du.address = {10, 0, 0, 5};
    du.ifindex = 5;
    SimBytes wire = lldpdu_encode(du);
    Lldpdu back;
    std::string error;
    ASSERT_TRUE(lldpdu_decode(wire.data(), wire.size(), &back, &error)) << error;
    EXPECT_EQ(back.chassis, du.chassis);
    EXPECT_EQ(back.port_subtype, 7);
    EXPECT_EQ(back.port_id, "13");
    EXPECT_EQ(back.ttl, 40);
    EXPECT_EQ(back.name, std::string(255, 'n'));
    EXPECT_TRUE(back.has_description);
    EXPECT_EQ(back.capabilities, 4);
    EXPECT_EQ(back.address, du.address);
    EXPECT_EQ(back.ifindex, 5u);
    EXPECT_EQ(back.unrecognized, 0u);
    // Without optional TLVs: the three first and the end.
    Lldpdu bare;
    // The subtypes and the TTL are left unset, so the expected bytes also pin the defaults of
    // Lldpdu: chassis subtype 4, port subtype 7 and 120 seconds.
    bare.chassis = {0, 1, 2, 3, 4, 5};
    bare.port_id = "eth3";
    wire = lldpdu_encode(bare);
    EXPECT_EQ(wire, cat({tlv(1, {4, 0, 1, 2, 3, 4, 5}), tlv(2, {7, 'e', 't', 'h', '3'}), tlv(3, {0, 120}), END}));
}

TEST(Lldpdu, BrokenUnitsAreRefused)
{
    // The leading 5 counts the address family byte and four address bytes; then come numbering
    // subtype 2, interface index 5 and an OID length of 0. The last two cases below break the
    // first and the last of these lengths.
    const SimBytes address_ok = tlv(8, {5, 1, 10, 0, 0, 5, 2, 0, 0, 0, 5, 0});
    struct Case {
        const char *what;
        SimBytes wire;
        bool ok;
    } cases[] = {
        {"the three first and the end", cat({CHASSIS, PORT, TTL, END}), true},
        {"no end TLV", cat({CHASSIS, PORT, TTL}), true},
        {"padding after the end", cat({CHASSIS, PORT, TTL, END, SimBytes(20, 0xff)}), true},
        {"unknown and organisation TLVs skipped", cat({CHASSIS, PORT, TTL, tlv(9, {1}), tlv(127, {0, 0x80, 0xc2, 1})}),
         true},
        {"management address", cat({CHASSIS, PORT, TTL, address_ok, END}), true},
        {"empty", {}, false},
        {"port ID first", cat({PORT, CHASSIS, TTL}), false},
        {"TTL missing", cat({CHASSIS, PORT, END}), false},
        {"a second chassis ID", cat({CHASSIS, PORT, TTL, CHASSIS}), false},
        {"chassis ID of one byte", cat({tlv(1, {4}), PORT, TTL}), false},
        {"TTL of three bytes", cat({CHASSIS, PORT, tlv(3, {0, 0, 120})}), false},
        {"end TLV with a value", cat({CHASSIS, PORT, TTL, tlv(0, {0})}), false},
        {"capabilities of two bytes", cat({CHASSIS, PORT, TTL, tlv(7, {0, 4})}), false},
        {"a TLV longer than the frame", cat({CHASSIS, PORT, TTL, SimBytes{0x0a, 0x20, 'x'}}), false},
        {"a header cut short", cat({CHASSIS, PORT, TTL, SimBytes{0x0a}}), false},
        {"address length past the TLV", cat({CHASSIS, PORT, TTL, tlv(8, {30, 1, 10, 0, 0, 5, 2})}), false},
        {"OID length past the TLV", cat({CHASSIS, PORT, TTL, tlv(8, {5, 1, 10, 0, 0, 5, 2, 0, 0, 0, 5, 9})}), false},
    };
    for (const Case &c : cases) {
        Lldpdu du;
        std::string error;
        EXPECT_EQ(lldpdu_decode(c.wire.data(), c.wire.size(), &du, &error), c.ok) << c.what << ": " << error;
        // A reason must be given exactly when a frame is refused, so an accepted frame leaves the
        // text empty.
        EXPECT_EQ(error.empty(), c.ok) << c.what;
    }
    Lldpdu du;
    std::string error;
    // Index 3 is the row with TLVs 9 and 127, hence the count of 2 below; a row added above it
    // shifts the index.
    SimBytes skipped = cases[3].wire;
    ASSERT_TRUE(lldpdu_decode(skipped.data(), skipped.size(), &du, &error));
    EXPECT_EQ(du.unrecognized, 2u);
}

TEST(Lldpdu, PortIdsAsText)
{
    // These are port ID subtypes, numbered differently from chassis ones: here 3 is the MAC
    // address and 4 the network address, whose family byte 1 is left out of the text.
    EXPECT_EQ(lldpdu_id_text(3, {0x00, 0x20, 0x8f, 0xaa, 0xbb, 0xcc}), "00:20:8f:aa:bb:cc");
    EXPECT_EQ(lldpdu_id_text(4, {1, 10, 0, 0, 5}), "10.0.0.5");
    EXPECT_EQ(lldpdu_id_text(5, {'e', 't', 'h', '3'}), "eth3");
    // Two bytes cannot be a MAC address, so they come out as plain hex without colons.
    EXPECT_EQ(lldpdu_id_text(3, {0x01, 0x02}), "0102");
}

// The fuzz target's kept inputs, crash cases included, go through the reader.
TEST(Lldpdu, FuzzCorpus)
{
    auto inputs = test_fuzz_corpus("lldpdu_fuzz");
    // Without this an empty corpus would pass by testing nothing.
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        Lldpdu du;
        std::string error;
        SimBytes b(bytes.begin(), bytes.end());
        // A refusal is a fine outcome for a fuzz input; an accepted one must encode to a frame
        // that is accepted too.
        if (lldpdu_decode(b.data(), b.size(), &du, &error)) {
            SimBytes again = lldpdu_encode(du);
            EXPECT_TRUE(lldpdu_decode(again.data(), again.size(), &du, &error)) << name << ": " << error;
        }
    }
}

}  // namespace
