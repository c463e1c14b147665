// The VLAN requests against the simulated NSM daemon: the checks before anything is sent,
// the wire forms of ids, names and field order, and the VLAN database, port membership and
// dumps the daemon keeps and writes.
#include "switchd_fixture.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <cstring>
#include <functional>

namespace {

const char *const LENGTH_TEXT = "\n\tError: Length of the string exceeds the limit\n";

}  // namespace

// Each row holds a label, a call, its result and the text it prints. Two rows break two rules at
// once to pin the order of the checks: a null bridge with VLAN 4095 answers -2 for the number, and
// a null interface with a null bitmap answers -1, not the -4 that a null bridge gives in the DF
// dump row.
TEST_F(SwitchdTest, VlanRequestsAreCheckedInTheirOrderBeforeAnythingIsSent)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    auto b = smi_test_bitmap({10});
    std::vector<uint8_t> out(SMI_VLAN_BMP_SIZE);
    smi_vlan_info info;
    uint32_t v = 0;
    // The name limit depends on blanks: without one 15 characters pass and 16 do not, with one 12
    // pass and 13 do not; the passing lengths are sent in the next test. A range needs its first
    // VLAN below its last, so 100 to 100 fails with -1 just as 101 to 100 does.
    expect_refused({
        {"13 characters with a blank", [&] { return smi_vlan_add(h, "1", "my vlan 12345", 10, 2, 0); }, -3, ""},
        {"16 characters", [&] { return smi_vlan_add(h, "1", "abcdefghijklmnop", 10, 2, 0); }, -3, LENGTH_TEXT},
        {"a range name of 13 with a blank",
         [&] { return smi_vlan_range_add(h, "1", "a b c d e f g", 5, 6, 2, 0, out.data()); }, -3, ""},
        {"no name and no state", [&] { return smi_vlan_add(h, "1", nullptr, 10, SMI_VLAN_INVALID, 0); }, -1, ""},
        {"VLAN 4095", [&] { return smi_vlan_add(h, "1", nullptr, 4095, 2, 0); }, -2,
         "\n\tError: Value [4095] is out of range: <1 - 4094>\n"},
        {"range of one VLAN", [&] { return smi_vlan_range_add(h, "1", nullptr, 100, 100, 2, 0, out.data()); }, -1, ""},
        {"reversed range", [&] { return smi_vlan_range_del(h, "1", 101, 100, 0, out.data()); }, -1, ""},
        {"range from 0", [&] { return smi_vlan_range_add(h, "1", nullptr, 0, 100, 2, 0, out.data()); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 4094>\n"},
        {"range state 0", [&] { return smi_vlan_range_add(h, "1", nullptr, 5, 6, 0, 0, out.data()); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 2>\n"},
        {"VLAN id before the bridge name", [&] { return smi_get_vlan_by_id(h, nullptr, 4095, &info); }, -2,
         "\n\tError: Value [4095] is out of range: <1 - 4094>\n"},
        {"no record", [&] { return smi_get_vlan_by_id(h, "1", 10, nullptr); }, -1, ""},
        {"sub-mode 8", [&] { return smi_vlan_api_set_port_mode(h, "eth3", 2, 8); }, -2,
         "\n\tError: Value [8] is out of range: <0 - 7>\n"},
        {"no egress bitmap", [&] { return smi_vlan_add_vlan_to_port(h, "eth1", b.data(), nullptr, out.data()); }, -1,
         ""},
        {"bitmap before the name", [&] { return smi_vlan_add_all_except_vid(h, nullptr, 3, 3, nullptr, 1, 2); }, -1,
         ""},
        {"adding option 3", [&] { return smi_vlan_add_all_except_vid(h, "eth1", 3, 3, b.data(), 1, 3); }, -2,
         "\n\tError: Value [3] is out of range: <0 - 2>\n"},
        {"no DF bridge", [&] { return smi_bridge_df_dump(h, nullptr); }, -4, ""},
        {"multi-unit LAG flag 2", [&] { return smi_bridge_set_mulag_flag(h, 2); }, -2,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"no output of the port mode", [&] { return smi_vlan_api_get_port_mode(h, "eth1", &v, nullptr); }, -1, ""},
        {"long interface", [&] { return smi_vlan_port_request(h, "abcdefghijklmnopqrst"); }, -3, LENGTH_TEXT},
    });
    // The failed get leaves its record zeroed.
    std::memset(&info, 0x5A, sizeof info);
    // VLAN 0 is below the range, so the call is refused, yet it must still write the record.
    // Without the 0x5A fill a record that was zero by chance would pass the next check.
    EXPECT_EQ(smi_get_vlan_by_id(h, "1", 0, &info), -2);
    EXPECT_EQ(smi_vlan_info_vid(&info), 0);
}

// Each case makes one call that must return 0, then reads the request back from the log: the full
// list of field tags fixes their order, and an excerpt fixes how values are written.
TEST_F(SwitchdTest, VlanIdsNamesAndFieldOrderOnTheWire)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    // The VLAN cases name bridge 1, and an add to a bridge the daemon does not know returns -11.
    ASSERT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), 0);
    struct Case {
        const char *what;
        std::function<int()> call;
        std::string tags;
        std::string in_log;
    } cases[] = {
        {"VLAN 4094 in four bytes", [&] { return smi_vlan_set_default_vid(h, "eth1", 4094); }, "2,7",
         "\"body\":\"00020008" "00000ffe"},
        {"a name with a blank in quotes", [&] { return smi_vlan_add(h, "1", "my vlan 1234", 4094, 2, 0); },
         "0,1,2,3,4", "{\"tag\":1,\"value\":\"\\\"my vlan 1234\\\"\"}"},
        {"15 characters without a blank", [&] { return smi_vlan_add(h, "1", "abcdefghijklmno", 7, 2, 0); },
         "0,1,2,3,4", "{\"tag\":1,\"value\":\"abcdefghijklmno\"}"},
        {"a name alone names a VLAN", [&] { return smi_vlan_add(h, "1", "seven", 7, SMI_VLAN_INVALID, 0); },
         "0,1,2,3,4", "{\"tag\":3,\"value\":0}"},
        {"all but the excluded VLANs",
         [&] { return smi_vlan_add_all_except_vid(h, "eth2", 3, 3, smi_test_bitmap({1}).data(), 1, 2); },
         "5,6,7,10,11,22",
         "{\"tag\":5,\"value\":3},{\"tag\":6,\"value\":3}"},
        {"port mode", [&] { return smi_vlan_api_set_port_mode(h, "eth3", 2, 2); }, "5,6,7",
         "{\"tag\":5,\"value\":2},{\"tag\":6,\"value\":2}"},
        {"load balancing", [&] { return smi_bridge_set_load_balancing(h, "1", 1); }, "0,26",
         "{\"tag\":26,\"value\":1}"},
        {"DF dump", [&] { return smi_bridge_df_dump(h, "1"); }, "0", "\"value\":\"1\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), 0);
        std::string line = last_request();
        EXPECT_EQ(smi_test_tags(line), c.tags) << line;
        EXPECT_NE(line.find(c.in_log), std::string::npos) << line;
    }
    // VLAN 7 was first added as abcdefghijklmno with state 2, then again as seven with
    // SMI_VLAN_INVALID, sent as 0. The daemon took the new name and kept the state, so 0 leaves
    // the stored state alone.
    EXPECT_NE(cmd("state", true).find("vlan 7 name=seven state=2"), std::string::npos);
    // The quotes around a name with a blank belong to the request; the daemon keeps the name
    // without them.
    EXPECT_NE(cmd("state", true).find("vlan 4094 name=my vlan 1234 state=2"), std::string::npos);
    // Cut to the field: the daemon knows no such bridge.
    EXPECT_EQ(smi_bridge_df_dump(h, "1234567890123456789"), -11);
    // Of the 19 characters given, the first 15 are sent. A long bridge name is cut here, whereas a
    // VLAN name that is too long is refused with -3.
    EXPECT_NE(last_request().find("\"value\":\"123456789012345\""), std::string::npos);
}

// The steps build on one another: VLANs added first are joined to ports, read back and deleted
// later, so moving a step changes what the later bitmaps must hold.
TEST_F(SwitchdTest, TheVlanDatabasePortsAndDumpsOfTheDaemon)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    EXPECT_EQ(smi_vlan_add(h, "1", nullptr, 10, SMI_VLAN_ACTIVE, VLAN_CVLAN), -11);
    ASSERT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), 0);
    ASSERT_EQ(smi_vlan_add(h, "1", nullptr, 10, SMI_VLAN_ACTIVE, VLAN_CVLAN), 0);
    ASSERT_EQ(smi_vlan_add(h, "1", "voice lan", 20, SMI_VLAN_DISABLED, VLAN_CVLAN), 0);
    // Filled with ones so that the empty set expected after the range add proves the call cleared
    // the buffer.
    std::vector<uint8_t> result(SMI_VLAN_BMP_SIZE, 0xFF);
    ASSERT_EQ(smi_vlan_range_add(h, "1", nullptr, 100, 103, SMI_VLAN_ACTIVE, VLAN_CVLAN, result.data()), 0);
    EXPECT_TRUE(smi_test_members(result.data()).empty());
    ASSERT_EQ(smi_get_all_vlan_config(h, "1", result.data()), 0);
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({10, 20, 100, 101, 102, 103}));

    // Membership: a VLAN missing from the database is not applied.
    auto tagged = smi_test_bitmap({10, 20, 30});
    std::vector<uint8_t> all(SMI_VLAN_BMP_SIZE, 0xFF);
    ASSERT_EQ(smi_vlan_add_vlan_to_port(h, "eth1", tagged.data(), all.data(), result.data()), 0);
    // Here the bitmap names the VLANs that were applied: 30 was asked for but never added. The
    // range calls use theirs the other way round, for the VLANs that failed.
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({10, 20}));
    ASSERT_EQ(smi_vlan_add_unmodified_vlan_to_trunk_port(h, "eth7", smi_test_bitmap({10}).data(), result.data()), 0);
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({10}));

    smi_vlan_info info;
    ASSERT_EQ(smi_get_vlan_by_id(h, "1", 20, &info), 0);
    char name[SMI_BRIDGE_NAME_SIZE];
    smi_vlan_info_name(&info, name, sizeof name);
    EXPECT_STREQ(name, "voice lan");
    EXPECT_EQ(smi_vlan_info_vid(&info), 20);
    EXPECT_EQ(smi_vlan_info_state(&info), uint32_t(SMI_VLAN_DISABLED));
    ASSERT_EQ(smi_get_vlan_by_id(h, "1", 10, &info), 0);
    // eth1 and eth7 joined VLAN 10 above, and bits 0 and 8 are the ones set, so a bit number in
    // the port map is not the number in the interface name.
    for (unsigned port = 0; port <= 10; ++port)
        EXPECT_EQ(smi_port_map_is_member(smi_vlan_info_ports(&info), port), port == 8 || port == 0) << port;
    EXPECT_EQ(smi_get_vlan_by_id(h, "1", 30, &info), -15);

    smi_vlan_if_info ifinfo;
    ASSERT_EQ(smi_vlan_if_get(h, "eth1", &ifinfo), 0);
    EXPECT_EQ(smi_test_members(smi_vlan_if_info_static_members(&ifinfo)), std::vector<unsigned>({10, 20}));
    ASSERT_EQ(smi_vlan_delete_vlan_from_port(h, "eth1", smi_test_bitmap({20, 30}).data(), result.data()), 0);
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({20}));
    EXPECT_NE(cmd("state", true).find("vlans eth1 mode=1/0: 10t\n"), std::string::npos);

    // A range delete reports the VLANs it could not delete.
    ASSERT_EQ(smi_vlan_range_del(h, "1", 102, 105, VLAN_CVLAN, result.data()), 0);
    // 102 and 103 came from the earlier range add and are deleted; 104 and 105 never existed. The
    // call still returns 0, so a caller learns of the partial failure from the bitmap.
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({104, 105}));

    // Port settings read back.
    uint32_t mode = 9, sub = 9, filter = 9, frames = 9, processing = 9, balancing = 9;
    uint16_t vid = 0;
    ASSERT_EQ(smi_vlan_api_set_port_mode(h, "eth2", SMI_VLAN_PORT_MODE_TRUNK, SMI_VLAN_PORT_MODE_TRUNK), 0);
    ASSERT_EQ(smi_vlan_set_ingress_filter(h, "eth2", 1), 0);
    ASSERT_EQ(smi_vlan_get_port_info(h, "eth2", &mode, &sub, &filter), 0);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(sub, 3u);
    EXPECT_EQ(filter, 1u);
    ASSERT_EQ(smi_vlan_set_acceptable_frame_type(h, "eth2", 3, 2), 0);
    ASSERT_EQ(smi_vlan_get_acceptable_frame_type(h, "eth2", &frames), 0);
    EXPECT_EQ(frames, 2u);
    ASSERT_EQ(smi_vlan_set_default_vid(h, "eth2", 100), 0);
    ASSERT_EQ(smi_vlan_get_default_vid(h, "eth2", &vid), 0);
    EXPECT_EQ(vid, 100);
    ASSERT_EQ(smi_port_tunneling(h, "eth2", SMI_PROTO_LACP, SMI_PROTO_PROCESS_DISCARD), 0);
    ASSERT_EQ(smi_port_get_tunneling(h, "eth2", SMI_PROTO_LACP, &processing), 0);
    EXPECT_EQ(processing, 2u);
    ASSERT_EQ(smi_bridge_set_load_balancing(h, "1", 1), 0);
    ASSERT_EQ(smi_bridge_get_load_balancing(h, "1", &balancing), 0);
    EXPECT_EQ(balancing, 1u);
    EXPECT_EQ(smi_vlan_delete(h, "1", 20, VLAN_CVLAN), 0);
    EXPECT_EQ(smi_vlan_delete(h, "1", 20, VLAN_CVLAN), -15);

    // The dumps are in place when the request returns.
    ASSERT_EQ(cmd("atu 10 00:20:8f:00:00:01 0 100 1"), "ok");
    // This entry differs in its VLAN, 11, so the exact comparison of ATU.conf shows that the dump
    // keeps to the VLAN asked for.
    ASSERT_EQ(cmd("atu 11 00:20:8f:00:00:02 0 200 0"), "ok");
    ASSERT_EQ(smi_bridge_atu_dump(h, 10), 0);
    EXPECT_EQ(test_read_file(root_ + "/etc/ATU.conf"), "10 00:20:8f:00:00:01 0 100 1\n");
    ASSERT_EQ(smi_lacp_add_static_aggregator(h, "eth1", 1), 0);
    ASSERT_EQ(smi_lacp_add_static_aggregator(h, "eth2", 1), 0);
    ASSERT_EQ(smi_bridge_df_dump(h, "1"), 0);
    // Two ports share aggregator 1, and the eight rows alternate between two masks. In hexadecimal
    // 5ff has bit 9 clear and 6ff has bit 8 clear, with the rest of bits 0 to 10 set, so the rows
    // take turns between the two.
    EXPECT_EQ(test_read_file(root_ + "/etc/DF.conf"), "5ff\n6ff\n5ff\n6ff\n5ff\n6ff\n5ff\n6ff\n");
}
