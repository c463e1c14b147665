// The LLDP requests against the simulated ONM daemon: the checks and their ranges, the
// fields as they travel, and the agent's settings and the neighbours of a port (set from
// the simulator's control socket) read back.
#include "switchd_fixture.h"

#include "util/bytes.h"

#include <cstring>

namespace {

// Drives the client calls through tables of lambdas that the fixture's helpers run: one for calls
// that must be refused, one for the fields of sent requests and one for set and get pairs. A row
// pairs a call with what is expected of it, such as a return code, an error text or body bytes in
// hex. The lambdas capture by reference, so the handle, buffers and strings are locals that
// outlive the helper call. Where a neighbour must exist, cmd creates it first. This address is the
// one spelled 00208faabbcc in the simulator command of the last test, and the two must stay equal.
const uint8_t MAC[6] = {0x00, 0x20, 0x8f, 0xaa, 0xbb, 0xcc};
const std::string LENGTH_TEXT = "\n\tError: Length of the string exceeds the limit\n";

// Builds the expected message with both limits included in the range: range_text(4, 5, 32768) ends
// in "Value [4] is out of range: <5 - 32768>" and a newline. The text must match the library's
// wording to the character, including the leading newline and tab.
std::string range_text(long v, long lo, long hi)
{
    return "\n\tError: Value [" + std::to_string(v) + "] is out of range: <" + std::to_string(lo) + " - " +
           std::to_string(hi) + ">\n";
}

}  // namespace

TEST_F(SwitchdTest, LldpChecksRefuseBeforeAnythingIsSent)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    smi_lldp_remote_info remote;
    uint32_t limit = 0;
    // Both strings are one character too long. A 49-character name is accepted in the next test,
    // and the longest dotted IPv4 address has 15 characters.
    std::string text50(50, 't'), ip16(16, '1');
    // The codes tell the causes apart: -1 for a bad admin value or a missing argument, -2 for a
    // number out of range, -3 for a text that is too long and -4 for a missing description. Just
    // -2 and -3 come with a message. The numbers lie one step outside each range, while the next
    // test sends accepted limits such as 5 and 32768. An interface name of 20 fails because its
    // 20-byte field also needs a terminator.
    expect_refused({
        {"admin 3 before the handle is looked at", [&] { return smi_lldp_enable_port(nullptr, "eth1", 3); }, -1, ""},
        {"admin 3 before the name", [&] { return smi_lldp_enable_port(h, nullptr, 3); }, -1, ""},
        {"interval 4", [&] { return smi_lldp_set_port_msg_tx_interval(h, "eth1", 4); }, -2, range_text(4, 5, 32768)},
        {"interval 32769", [&] { return smi_lldp_set_port_msg_tx_interval(h, "eth1", 32769); }, -2,
         range_text(32769, 5, 32768)},
        {"hold count 1", [&] { return smi_lldp_set_port_msg_tx_hold_count(h, "eth1", 1); }, -2, range_text(1, 2, 10)},
        {"hold count 11", [&] { return smi_lldp_set_port_msg_tx_hold_count(h, "eth1", 11); }, -2,
         range_text(11, 2, 10)},
        {"reinit delay 0", [&] { return smi_lldp_set_port_reinit_delay(h, "eth1", 0); }, -2, range_text(0, 1, 10)},
        {"reinit delay 11", [&] { return smi_lldp_set_port_reinit_delay(h, "eth1", 11); }, -2, range_text(11, 1, 10)},
        {"tx delay 0", [&] { return smi_lldp_set_port_tx_delay(h, "eth1", 0); }, -2, range_text(0, 1, 8192)},
        {"tx delay 8193", [&] { return smi_lldp_set_port_tx_delay(h, "eth1", 8193); }, -2, range_text(8193, 1, 8192)},
        {"a system name of 50", [&] { return smi_lldp_set_system_name(h, text50.c_str()); }, -3, LENGTH_TEXT},
        {"no system description", [&] { return smi_lldp_set_system_description(h, nullptr); }, -4, ""},
        {"a chassis address of 16", [&] { return smi_lldp_set_chassis_ip_address(h, ip16.c_str()); }, -3,
         LENGTH_TEXT},
        {"a neighbour read without a MAC", [&] { return smi_lldp_get_port(h, "eth1", nullptr, &remote); }, -1, ""},
        {"an interface name of 20", [&] { return smi_lldp_disable_port(h, std::string(20, 'e').c_str()); }, -3,
         LENGTH_TEXT},
        {"a neighbour limit read with one out", [&] { return smi_lldp_get_port_too_many_neighbours(h, "eth1", &limit, 0, nullptr, nullptr); },
         -1, ""},
        {"a port description of 50", [&] { return smi_lldp_set_port_description(h, "eth1", text50.c_str()); }, -3,
         LENGTH_TEXT},
    });
}

TEST_F(SwitchdTest, LldpRequestFieldsAsTheyTravel)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    std::string name49(49, 'n');
    uint32_t v = 0;
    smi_lldp_remote_info remote;
    // The neighbour has to be on eth2 before the table runs, because its last row reads it by MAC;
    // a read for an unknown MAC fails with -20, as the last test shows.
    ASSERT_EQ(cmd("lldp neighbour eth2 " + smi_test_hex(std::vector<uint8_t>(MAC, MAC + 6))), "ok");
    // A row gives the message type, the field numbers carried and hex from the body, which may be
    // just a part: the interval rows list fields 0 and 5 but spell only tag 5. There 0005 0008
    // 00000005 is tag, length with header, and value. A name of 49 has length 0x36 = 54, that is 4
    // + 49 + 1. The neighbour record has length 0x03f8 = 1016, or 4 + 1012; after two zero bytes
    // and the six of the MAC, 1004 zero bytes remain, at two hex digits each.
    expect_sent({
        {"admin 8 in one byte", [&] { return smi_lldp_enable_port(h, "eth1", 8); }, 290, "0,1",
         "00000018" + smi_test_hex(std::vector<uint8_t>{'e', 't', 'h', '1'}) + std::string(32, '0') + "0001000508"},
        {"interval 5", [&] { return smi_lldp_set_port_msg_tx_interval(h, "eth1", 5); }, 297, "0,5", "0005000800000005"},
        {"interval 32768", [&] { return smi_lldp_set_port_msg_tx_interval(h, "eth1", 32768); }, 297, "0,5",
         "0005000800008000"},
        {"hold 2", [&] { return smi_lldp_set_port_msg_tx_hold_count(h, "eth1", 2); }, 295, "0,4", "0004000800000002"},
        {"reinit 10", [&] { return smi_lldp_set_port_reinit_delay(h, "eth1", 10); }, 299, "0,6", "000600080000000a"},
        {"tx delay 8192", [&] { return smi_lldp_set_port_tx_delay(h, "eth1", 8192); }, 303, "0,11",
         "000b000800002000"},
        {"a name of 49 whole with its terminator", [&] { return smi_lldp_set_system_name(h, name49.c_str()); }, 307,
         "13", "000d0036" + smi_test_hex(std::vector<uint8_t>(name49.begin(), name49.end())) + "00"},
        {"chassis id type: the interface only", [&] { return smi_lldp_get_chassis_id_type(h, "eth1", &v); }, 315, "0",
         ""},
        {"neighbour read: a zero record with the MAC at 2", [&] { return smi_lldp_get_port(h, "eth2", MAC, &remote); },
         310, "0,15",
         "000f03f80000" + smi_test_hex(std::vector<uint8_t>(MAC, MAC + 6)) + std::string(2 * (1012 - 8), '0')},
    });
}

TEST_F(SwitchdTest, LldpAgentSettingsAndNeighboursReadBack)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    // A row sets a value, reads it through the matching getter and compares it with the last
    // column, so the number in the setter and that column must be changed together.
    expect_read_back({
        {"hold count", [&] { return smi_lldp_set_port_msg_tx_hold_count(h, "eth3", 7); },
         [&](uint32_t *o) { return smi_lldp_get_port_msg_tx_hold_count(h, "eth3", o); }, 7},
        {"interval", [&] { return smi_lldp_set_port_msg_tx_interval(h, "eth3", 600); },
         [&](uint32_t *o) { return smi_lldp_get_port_msg_tx_interval(h, "eth3", o); }, 600},
        {"reinit delay", [&] { return smi_lldp_set_port_reinit_delay(h, "eth3", 3); },
         [&](uint32_t *o) { return smi_lldp_get_port_reinit_delay(h, "eth3", o); }, 3},
        {"tx delay", [&] { return smi_lldp_set_port_tx_delay(h, "eth3", 9); },
         [&](uint32_t *o) { return smi_lldp_get_port_tx_delay(h, "eth3", o); }, 9},
        {"chassis id type", [&] { return smi_lldp_set_chassis_id_type(h, "eth3", 4); },
         [&](uint32_t *o) { return smi_lldp_get_chassis_id_type(h, "eth3", o); }, 4},
    });
    uint16_t tlvs = 0;
    ASSERT_EQ(smi_lldp_set_port_basic_tlvs_enable(h, "eth3", SYSTEM_NAME_TLV_TX_ENABLE | PORT_DESCRIPTION_TLV_TX_ENABLE),
              0);
    ASSERT_EQ(smi_lldp_get_port_basic_tlvs_enable(h, "eth3", &tlvs), 0);
    // The mask comes back as the two flags ORed together, 24, with no other bit set.
    EXPECT_EQ(tlvs, 24);

    // The getters are given no size, so the array must have the size the header defines. It is
    // reused for three reads, and the three texts differ so that a leftover value cannot pass for
    // a new one.
    char text[SMI_LLDP_TEXT_SIZE];
    ASSERT_EQ(smi_lldp_set_system_name(h, "unit-a"), 0);
    ASSERT_EQ(smi_lldp_get_system_name(h, text), 0);
    EXPECT_STREQ(text, "unit-a");
    ASSERT_EQ(smi_lldp_set_system_description(h, "radio agent"), 0);
    ASSERT_EQ(smi_lldp_get_system_description(h, text), 0);
    EXPECT_STREQ(text, "radio agent");
    ASSERT_EQ(smi_lldp_set_locally_assigned_string(h, "eth3", "local"), 0);
    ASSERT_EQ(smi_lldp_get_locally_assigned_string(h, "eth3", text), 0);
    EXPECT_STREQ(text, "local");
    char ip[SMI_LLDP_CHASSIS_IP_SIZE];
    ASSERT_EQ(smi_lldp_set_chassis_ip_address(h, "192.0.2.15"), 0);
    ASSERT_EQ(smi_lldp_get_chassis_ip_address(h, ip), 0);
    EXPECT_STREQ(ip, "192.0.2.15");
    uint8_t hw[6];
    ASSERT_EQ(smi_lldp_set_hardware_address(h, MAC), 0);
    ASSERT_EQ(smi_lldp_get_hardware_address(h, hw), 0);
    // Compared as six raw bytes, because the first byte is zero and a string comparison would stop
    // there.
    EXPECT_EQ(std::memcmp(hw, MAC, 6), 0);

    // The neighbour limit's outs are written only when the request succeeds.
    uint32_t limit = 1, interval = 1;
    ASSERT_EQ(smi_lldp_set_port_too_many_neighbours(h, "eth3", 4, 1, nullptr, 30), 0);
    ASSERT_EQ(smi_lldp_get_port_too_many_neighbours(h, "eth3", &limit, 1, nullptr, &interval), 0);
    EXPECT_EQ(limit, 4u);
    EXPECT_EQ(interval, 30u);
    // An interface without such settings gives -10, and limit keeps the 4 from the read before.
    EXPECT_EQ(smi_lldp_get_port_too_many_neighbours(h, "eth9", &limit, 1, nullptr, &interval), -10);
    EXPECT_EQ(limit, 4u);

    // A neighbour learned on the port: its MAC first, then its record by that MAC.
    ASSERT_EQ(cmd("lldp neighbour eth3 00208faabbcc port=31 name=far-end description=far-agent capabilities=20 "
                  "address=192.0.2.7"),
              "ok");
    ASSERT_EQ(cmd("lldp port eth3 frames-out=11 frames-in=22 tlvs-unrecognized=3"), "ok");
    uint8_t macs[SMI_LLDP_REM_MAC_ARR_SIZE];
    const uint8_t zero_mac[6] = {};
    ASSERT_EQ(smi_lldp_get_rem_macs_on_port(h, "eth3", macs, 1, zero_mac), 0);
    // Only the first six bytes are compared, the address of the one neighbour added above. The
    // same array then serves as the key for reading its record.
    EXPECT_EQ(std::memcmp(macs, MAC, 6), 0);
    smi_lldp_remote_info remote;
    ASSERT_EQ(smi_lldp_get_port(h, "eth3", macs, &remote), 0);
    // Reads a zero-terminated text straight out of the raw record, so it suits only offsets where
    // the record holds text. Numbers in the record are big-endian and go through be_get16 and
    // be_get32.
    auto text_at = [&](size_t at) { return std::string(reinterpret_cast<const char *>(remote.raw + at)); };
    EXPECT_EQ(text_at(SMI_LLDP_REMOTE_PORT_ID_OFFSET), "31");
    EXPECT_EQ(text_at(SMI_LLDP_REMOTE_SYSTEM_NAME_OFFSET), "far-end");
    EXPECT_EQ(text_at(SMI_LLDP_REMOTE_SYSTEM_DESCRIPTION_OFFSET), "far-agent");
    EXPECT_EQ(be_get16(remote.raw + SMI_LLDP_REMOTE_CAPABILITIES_OFFSET), 20);
    // The address is four bytes in network order: C0 00 02 07 is 192.0.2.7.
    EXPECT_EQ(be_get32(remote.raw + SMI_LLDP_REMOTE_MGMT_ADDRESS_OFFSET), 0xC0000207u);
    smi_lldp_port_statistics stats;
    ASSERT_EQ(smi_lldp_get_port_statistics(h, "eth3", &stats), 0);
    // The counters are 32-bit big-endian words read by byte offset: frames-out at 0, frames-in at
    // 16 and tlvs-unrecognized at 24. The three values differ, so a mixed-up offset shows.
    EXPECT_EQ(be_get32(stats.raw), 11u);
    EXPECT_EQ(be_get32(stats.raw + 16), 22u);
    EXPECT_EQ(be_get32(stats.raw + 24), 3u);
    const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
    // A known port with an unknown MAC gives -20, distinct from the -10 of the failed read on
    // eth9.
    EXPECT_EQ(smi_lldp_get_port(h, "eth3", other, &remote), -20);

    // From here on just the return codes are checked; nothing is read back. Admin value 4 is
    // accepted, as 8 is in the request test, while 3 is refused.
    ASSERT_EQ(smi_lldp_enable_port(h, "eth3", 4), 0);
    ASSERT_EQ(smi_lldp_disable_port(h, "eth3"), 0);
    ASSERT_EQ(smi_lldp_set_port_description(h, "eth3", "uplink"), 0);
    ASSERT_EQ(smi_lldp_set_mgmt_address_sub_type(h, "eth3", SMI_LLDP_MGMT_IP_ADDRESS), 0);
}
