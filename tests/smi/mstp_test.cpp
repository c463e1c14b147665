// The spanning-tree requests against the simulated MSTP daemon: checks, the carried widths
// and the marker on the wire, values set and read back, MST instances, the details records
// filled from the simulator's control socket, and broken detail replies.
#include "switchd_fixture.h"

#include "util/bytes.h"

#include <cstring>
#include <functional>

namespace {

// Drives the spanning-tree calls of the client library through the fixture's simulated daemons and
// judges them by return code, by the request seen on the wire and by the value a later read gives.
// Each test opens a client for the two modules in this mask and passes it through with_bridge,
// since the requests name bridge "1" and the instances need its VLANs. Control-socket commands
// then set what the daemon reports or replace a reply before the call that is to meet it. State
// builds up inside a test, so the order of its steps matters.
constexpr uint32_t BOTH = (1u << SMI_AC_NSM_MODULE) | (1u << SMI_AC_MSTP_MODULE);

// A bridge "1" with VLANs 10 to 12 in the daemons.
smi_api_client *with_bridge(smi_api_client *h)
{
    // EXPECT rather than ASSERT, because a fatal googletest assertion returns without a value and
    // so can't stand in a function that returns a pointer.
    EXPECT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), 0);
    // 13 is left out on purpose: the instance test asks for it to see that an unknown VLAN is not
    // applied.
    for (int v = 10; v <= 12; ++v)
        EXPECT_EQ(smi_vlan_add(h, "1", nullptr, v, SMI_VLAN_ACTIVE, VLAN_CVLAN), 0);
    // Handing the same client back lets a test wrap open() in one expression.
    return h;
}

// A caller's record with a guard zone behind it.
struct Guarded {
    // The record lies at the front and whatever follows it up to byte 2048 is the guard, so a
    // record type has to be smaller than that for the check to mean anything.
    std::vector<uint8_t> space = std::vector<uint8_t>(2048, 0xEE);
    // The pointer goes straight into the vector's storage and holds only while space is not
    // resized.
    template <typename T> T *as() { return reinterpret_cast<T *>(space.data()); }
    // size is the first byte counted as guard: sizeof the record allows writes inside it, 0
    // demands that the whole buffer is untouched. A size of 2048 or more checks nothing and gives
    // true.
    bool guard_intact(size_t size) const
    {
        for (size_t i = size; i < space.size(); ++i)
            if (space[i] != 0xEE)
                return false;
        return true;
    }
};

}  // namespace

TEST_F(SwitchdTest, SpanningTreeChecksAndWireForms)
{
    smi_api_client *h = with_bridge(open(BOTH));
    smi_mstp_instance_details details;
    uint32_t v = 0;
    // Each row holds a name, the call, the expected code and the expected error text. Where two
    // arguments are bad, the code shows which check comes first: the 16-character bridge name with
    // a null port gives -3 for the length, not the -4 of a null name, so the bridge is looked at
    // before the port.
    expect_refused({
        {"revision 256", [&] { return smi_mstp_set_revision_number(h, "1", 256); }, -2,
         "\n\tError: Value [256] is out of range: 0 - 255>\n"},
        {"BPDU guard 3", [&] { return smi_mstp_set_port_bpduguard(h, "1", "eth1", 3); }, -2,
         "\n\tError: Value [3] is out of range: 0 - 2>\n"},
        {"forward delay 3", [&] { return smi_mstp_set_forwarddelay(h, "1", 3); }, -2,
         "\n\tError: Value [3] is out of range: <4 - 30>\n"},
        {"forward delay 31", [&] { return smi_mstp_set_forwarddelay(h, "1", 31); }, -2,
         "\n\tError: Value [31] is out of range: <4 - 30>\n"},
        {"MST detail of instance 0", [&] { return smi_mstp_get_spanningtree_mstdetail(h, "1", 0, &details); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 15>\n"},
        {"instance -1", [&] { return smi_mstp_set_msti_bridgepriority(h, "1", -1, 4096); }, -2,
         "\n\tError: Value [-1] is out of range: <1 - 15>\n"},
        {"null port before its length", [&] { return smi_mstp_set_portedge(h, "1", nullptr, 1); }, -4, ""},
        {"bridge before port", [&] { return smi_mstp_get_portedge(h, "abcdefghijklmnop", nullptr, &v); }, -3,
         "\n\tError: Length of the string exceeds the limit\n"},
        {"no details record", [&] { return smi_mstp_get_spanningtree_interface(h, "eth1", nullptr); }, -1, ""},
        {"no region name", [&] { return smi_mstp_set_regionname(h, "1", nullptr); }, -4, ""},
        {"path cost 0", [&] { return smi_mstp_set_portpathcost(h, "1", "eth1", 0); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 200000000>\n"},
    });
    // The arguments are good here; what is lacking is the MSTP module in this client's mask, and
    // that alone must give -1.
    smi_api_client *nsm_only = open(1u << SMI_AC_NSM_MODULE);
    smi_mstp_port_details port;
    EXPECT_EQ(smi_mstp_get_spanningtree_interface(nsm_only, "eth1", &port), -1);

    // The body is hex: two bytes of tag, two of length, then the value. Forward delay 4 is 000b
    // 0008 00000004, tag 11 with a length of 8 that counts the four header bytes. Port priority
    // 128 is 0012 0006 00000080: the length says 6 although four value bytes follow, and the rows
    // pin down such narrow lengths as well. The marker is 001f0005, tag 31, with the next TLV
    // directly behind it.
    struct Sent {
        const char *what;
        std::function<int()> call;
        std::string tags;
        std::string body;
    } sent_cases[] = {
        {"port priority", [&] { return smi_mstp_set_portpriority(h, "1", "eth2", 128); }, "0,1,18",
         "0012000600000080"},
        {"MSTI port priority", [&] { return smi_mstp_set_msti_portpriority(h, "1", "eth2", 1, 240); }, "0,1,4,29",
         "001d0006000000f0"},
        {"maximum hops after the marker", [&] { return smi_mstp_set_maxhops(h, "1", 20); }, "1,31,s0",
         "001f0005" "0000000800000014"},
        {"auto edge read with the marker alone", [&] { return smi_mstp_get_port_autoedge(h, "1", "eth1", &v); },
         "0,1,31", "001f0005"},
        {"forward delay 4", [&] { return smi_mstp_set_forwarddelay(h, "1", 4); }, "1,11", "000b000800000004"},
        {"forward delay 30", [&] { return smi_mstp_set_forwarddelay(h, "1", 30); }, "1,11", "000b00080000001e"},
        {"transmit hold count", [&] { return smi_mstp_set_txholdcount(h, "1", 10); }, "1,25", "001900050000000a"},
        {"MST of instance 0 goes out", [&] { return smi_mstp_get_spanningtree_mst(h, "1", 0, &details); }, "1,4",
         "0004000800000000"},
    };
    for (auto &c : sent_cases) {
        SCOPED_TRACE(c.what);
        int rc = c.call();
        // Has to be read right after the call, as it shows the latest request only.
        std::string line = last_request();
        // Only the sent form matters here, so the daemon may also answer -16, the code for an
        // instance that does not exist; instance 1 of the MSTI row is never created in this test.
        EXPECT_TRUE(rc == 0 || rc == -16) << rc;
        // The tag list is compared whole, so an extra, absent or reordered TLV fails, while the
        // body below need only contain the given run.
        EXPECT_EQ(smi_test_tags(line), c.tags) << line;
        EXPECT_NE(smi_test_body(line).find(c.body), std::string::npos) << line;
    }
}

TEST_F(SwitchdTest, SpanningTreeValuesOfTheBridgeAndItsPortsReadBack)
{
    smi_api_client *h = with_bridge(open(BOTH));
    // Instance 2 has to exist before the MSTI rows below use it. The 512-byte temporary takes the
    // bitmap of applied VLANs, which is of no interest here, and lives until the call has
    // returned.
    ASSERT_EQ(smi_mstp_add_instance(h, "1", 2, smi_test_bitmap({10}).data(), std::vector<uint8_t>(512).data()), 0);
    // Each row sets a value, reads it back through a 32-bit output and compares. The path cost of
    // 200000000 is the upper end of the range whose lower side, 0, is refused in the first test.
    expect_read_back({
        {"ageing", [&] { return smi_mstp_set_ageingtime(h, "1", 1000000); },
         [&](uint32_t *o) { return smi_mstp_get_ageingtime(h, "1", o); }, 1000000},
        {"hello", [&] { return smi_mstp_set_hellotime(h, "1", 10); },
         [&](uint32_t *o) { return smi_mstp_get_hellotime(h, "1", o); }, 10},
        {"max age", [&] { return smi_mstp_set_maxage(h, "1", 40); },
         [&](uint32_t *o) { return smi_mstp_get_maxage(h, "1", o); }, 40},
        {"bridge priority", [&] { return smi_mstp_set_bridgepriority(h, "1", 61440); },
         [&](uint32_t *o) { return smi_mstp_get_bridgepriority(h, "1", o); }, 61440},
        {"max hops", [&] { return smi_mstp_set_maxhops(h, "1", 40); },
         [&](uint32_t *o) { return smi_mstp_get_maxhops(h, "1", o); }, 40},
        {"MSTI bridge priority", [&] { return smi_mstp_set_msti_bridgepriority(h, "1", 2, 4096); },
         [&](uint32_t *o) { return smi_mstp_get_msti_bridgepriority(h, "1", 2, o); }, 4096},
        {"timeout interval", [&] { return smi_mstp_set_timeout_interval(h, "1", 500); },
         [&](uint32_t *o) { return smi_mstp_get_timeout_interval(h, "1", o); }, 500},
        {"bridge BPDU filter", [&] { return smi_mstp_set_bpdufilter(h, "1", 1); },
         [&](uint32_t *o) { return smi_mstp_get_bpdufilter(h, "1", o); }, 1},
        {"edge", [&] { return smi_mstp_set_portedge(h, "1", "eth3", 1); },
         [&](uint32_t *o) { return smi_mstp_get_portedge(h, "1", "eth3", o); }, 1},
        {"port path cost", [&] { return smi_mstp_set_portpathcost(h, "1", "eth3", 200000000); },
         [&](uint32_t *o) { return smi_mstp_get_portpathcost(h, "1", "eth3", o); }, 200000000},
        {"MSTI path cost", [&] { return smi_mstp_set_msti_portpathcost(h, "1", "eth3", 2, 77); },
         [&](uint32_t *o) { return smi_mstp_get_msti_portpathcost(h, "1", "eth3", 2, o); }, 77},
        {"root guard", [&] { return smi_mstp_set_port_rootguard(h, "1", "eth3", 1); },
         [&](uint32_t *o) { return smi_mstp_get_port_rootguard(h, "1", "eth3", o); }, 1},
        {"auto edge", [&] { return smi_mstp_set_port_autoedge(h, "1", "eth3", 1); },
         [&](uint32_t *o) { return smi_mstp_get_port_autoedge(h, "1", "eth3", o); }, 1},
    });

    // The narrow outputs: 16 and 8 bits, and the signed ones.
    uint16_t priority = 0, revision = 0;
    int16_t role = 0, tcn = 0, msti_priority = 0;
    uint8_t filter = 0, guard = 0, hold = 0;
    ASSERT_EQ(smi_mstp_set_portpriority(h, "1", "eth2", 240), 0);
    ASSERT_EQ(smi_mstp_get_portpriority(h, "1", "eth2", &priority), 0);
    EXPECT_EQ(priority, 240);
    // A negative value shows that the sign survives the trip: 16 bits of -2 taken as unsigned
    // would read 65534.
    ASSERT_EQ(smi_mstp_set_port_restricted_tcn(h, "1", "eth2", -2), 0);
    ASSERT_EQ(smi_mstp_get_port_restricted_tcn(h, "1", "eth2", &tcn), 0);
    EXPECT_EQ(tcn, -2);
    ASSERT_EQ(smi_mstp_set_port_restricted_role(h, "1", "eth2", 1), 0);
    ASSERT_EQ(smi_mstp_get_port_restricted_role(h, "1", "eth2", &role), 0);
    EXPECT_EQ(role, 1);
    ASSERT_EQ(smi_mstp_set_msti_portpriority(h, "1", "eth2", 2, 240), 0);
    ASSERT_EQ(smi_mstp_get_msti_portpriority(h, "1", "eth2", 2, &msti_priority), 0);
    EXPECT_EQ(msti_priority, 240);
    ASSERT_EQ(smi_mstp_set_portbpdufilter(h, "1", "eth2", 1), 0);
    ASSERT_EQ(smi_mstp_get_portbpdufilter(h, "1", "eth2", &filter), 0);
    EXPECT_EQ(filter, 1);
    // This is the request of the read just above: port and bridge only, without the marker 31 that
    // the auto edge read carries. Another call in between would replace it.
    EXPECT_EQ(smi_test_tags(last_request()), "0,1");
    ASSERT_EQ(smi_mstp_set_port_bpduguard(h, "1", "eth2", 2), 0);
    ASSERT_EQ(smi_mstp_get_port_bpduguard(h, "1", "eth2", &guard), 0);
    EXPECT_EQ(guard, 2);
    ASSERT_EQ(smi_mstp_set_txholdcount(h, "1", 10), 0);
    ASSERT_EQ(smi_mstp_get_txholdcount(h, "1", &hold), 0);
    EXPECT_EQ(hold, 10);
    ASSERT_EQ(smi_mstp_set_revision_number(h, "1", 255), 0);
    ASSERT_EQ(smi_mstp_get_revision_number(h, "1", &revision), 0);
    EXPECT_EQ(revision, 255);
    char region[SMI_MSTP_REGION_NAME_SIZE];
    // An overlong name is cut, not refused: of these 36 characters the first 31 come back, and the
    // string comparison needs the terminator after them.
    ASSERT_EQ(smi_mstp_set_regionname(h, "1", "a region name longer than thirty-one"), 0);
    ASSERT_EQ(smi_mstp_get_regionname(h, "1", region), 0);
    EXPECT_STREQ(region, "a region name longer than thirt");

    // Disabled with the forward flag, then running.
    uint8_t status = 9;
    // Starting from 9, which is neither state of the flag, makes an output that was never written
    // fail the checks.
    uint32_t forward = 9;
    ASSERT_EQ(smi_mstp_disable_bridge(h, "1", 1), 0);
    ASSERT_EQ(smi_mstp_get_bridge_status(h, "1", &status, &forward), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(forward, 1u);
    ASSERT_EQ(smi_mstp_enable_bridge(h, "1"), 0);
    ASSERT_EQ(smi_mstp_get_bridge_status(h, "1", &status, &forward), 0);
    EXPECT_EQ(status, 1);
}

TEST_F(SwitchdTest, MstInstancesAndTheDetailsTheDaemonReports)
{
    smi_api_client *h = with_bridge(open(BOTH));
    std::vector<uint8_t> result(SMI_VLAN_BMP_SIZE, 0xFF);
    // VLAN 13 is not in the database: not applied.
    ASSERT_EQ(smi_mstp_add_instance(h, "1", 3, smi_test_bitmap({10, 11, 13}).data(), result.data()), 0);
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({10, 11}));
    // The marker 31 precedes the VLAN bitmap, which travels as sub-TLV 11 behind it.
    EXPECT_EQ(smi_test_tags(last_request()), "1,4,31,s11");
    // Instance 4 was never added, so the daemon refuses the port.
    EXPECT_EQ(smi_mstp_add_port(h, "1", "eth1", 4), -16);
    ASSERT_EQ(smi_mstp_add_port(h, "1", "eth1", 3), 0);
    ASSERT_EQ(smi_mstp_add_port(h, "1", "eth7", 3), 0);
    // eth7 joins and leaves again, so that the port map read below must hold just eth1 and eth5.
    ASSERT_EQ(smi_mstp_delete_port(h, "1", "eth7", 3), 0);
    ASSERT_EQ(smi_mstp_add_port(h, "1", "eth5", 3), 0);

    smi_mstp_instance_details d;
    ASSERT_EQ(smi_mstp_get_spanningtree_mst(h, "1", 3, &d), 0);
    EXPECT_NE(d.raw[0], 0) << "the instance exists";
    EXPECT_EQ(smi_test_members(smi_mstp_instance_vlans(&d)), std::vector<unsigned>({10, 11}));
    ASSERT_EQ(smi_mstp_get_spanningtree_mstdetail(h, "1", 3, &d), 0);
    // The two ports left show up as members 2 and 8, so the map is not indexed by the number in
    // the interface name. Going through 0 to 10 also catches a bit too many.
    for (unsigned port = 0; port <= 10; ++port)
        EXPECT_EQ(smi_port_map_is_member(smi_mstp_instance_ports(&d), port), port == 8 || port == 2) << port;

    // VLAN 12 is in the database but not in this instance, so only 11 is reported as removed. VLAN
    // 10 stays and keeps the instance alive until the next delete takes it.
    ASSERT_EQ(smi_mstp_delete_instance(h, "1", 3, smi_test_bitmap({11, 12}).data(), result.data()), 0);
    EXPECT_EQ(smi_test_members(result.data()), std::vector<unsigned>({11}));
    ASSERT_EQ(smi_mstp_delete_instance(h, "1", 3, smi_test_bitmap({10}).data(), result.data()), 0);
    // The instance is gone: the daemon answers with an empty record (first byte 0).
    ASSERT_EQ(smi_mstp_get_spanningtree_mst(h, "1", 3, &d), 0);
    EXPECT_EQ(d.raw[0], 0);
    EXPECT_EQ(smi_test_members(smi_mstp_instance_vlans(&d)), std::vector<unsigned>());

    // Bridge and port details as the control socket sets them.
    ASSERT_EQ(cmd("mstp bridge priority=32768 mac=00208f000006 root-priority=4096 root-mac=00208f0000aa "
                  "root-cost=20000"),
              "ok");
    ASSERT_EQ(cmd("mstp port eth3 role=2 state=4 cost=20000"), "ok");
    smi_mstp_bridge_details bd;
    ASSERT_EQ(smi_mstp_get_spanningtree_details(h, "1", &bd), 0);
    // An identifier is the priority in two big-endian bytes followed by the six MAC bytes: 32768
    // is 0x8000, giving 80 00, and the root's 4096 is 0x1000, giving 10 00.
    EXPECT_EQ(std::vector<uint8_t>(smi_mstp_bridge_id(&bd), smi_mstp_bridge_id(&bd) + 8),
              std::vector<uint8_t>({0x80, 0x00, 0x00, 0x20, 0x8f, 0x00, 0x00, 0x06}));
    EXPECT_EQ(std::vector<uint8_t>(smi_mstp_root_id(&bd), smi_mstp_root_id(&bd) + 8),
              std::vector<uint8_t>({0x10, 0x00, 0x00, 0x20, 0x8f, 0x00, 0x00, 0xaa}));
    EXPECT_EQ(smi_mstp_root_path_cost(&bd), 20000u);
    smi_mstp_port_details pd;
    ASSERT_EQ(smi_mstp_get_spanningtree_interface(h, "eth3", &pd), 0);
    EXPECT_EQ(smi_mstp_port_role(&pd), 2u);
    EXPECT_EQ(smi_mstp_port_state(&pd), 4u);
    EXPECT_EQ(smi_mstp_port_designated_cost(&pd), 20000u);
    // No bridge tag 1 here: the port details are asked for by interface alone.
    EXPECT_EQ(smi_test_tags(last_request()), "0,31,s4");
    EXPECT_EQ(cmd("mstp port eth9 role=1"), "error interface");
    EXPECT_EQ(cmd("mstp bridge mac=0020"), "error value mac=0020");
}

TEST_F(SwitchdTest, BrokenDetailRepliesWriteNothingPastTheCallersRecord)
{
    smi_api_client *h = with_bridge(open(BOTH));
    // A record TLV that claims more than the body holds, and one cut short by the message.
    std::vector<uint8_t> if_record = smi_test_tlv(14, std::vector<uint8_t>(SMI_VLAN_IF_INFO_SIZE, 0x77));
    // The TLV header still states the full record length after the cut. The filler 0x77 differs
    // from both 0 and the guard's 0xEE, so copied bytes would show.
    if_record.resize(200);
    // The marker TLV, tag 31 with length 5, has to come first because the port record is a sub-TLV
    // behind it.
    std::vector<uint8_t> port_record = {0, 31, 0, 5};
    auto tlv = smi_test_tlv(4, std::vector<uint8_t>(SMI_MSTP_PORT_DETAILS_SIZE, 0x77));
    tlv.resize(60);
    port_record.insert(port_record.end(), tlv.begin(), tlv.end());

    Guarded g;
    cmd("reply 93 " + smi_test_hex(smi_test_message(93, 1, if_record)));
    EXPECT_EQ(smi_vlan_if_get(h, "eth1", g.as<smi_vlan_if_info>()), -1);
    EXPECT_TRUE(g.guard_intact(sizeof(smi_vlan_if_info)));
    // This call clears the caller's record when it fails, so none of the 0x77 bytes may be left in
    // it.
    EXPECT_EQ(std::vector<uint8_t>(g.space.begin(), g.space.begin() + sizeof(smi_vlan_if_info)),
              std::vector<uint8_t>(sizeof(smi_vlan_if_info), 0));

    Guarded p;
    cmd("reply 182 " + smi_test_hex(smi_test_message(182, 1, port_record)));
    EXPECT_EQ(smi_mstp_get_spanningtree_interface(h, "eth3", p.as<smi_mstp_port_details>()), -1);
    // Unlike the interface read above, this one must leave the record itself untouched on failure,
    // hence a guard that starts at 0.
    EXPECT_TRUE(p.guard_intact(0));

    // Both daemons and the client go on serving.
    ASSERT_EQ(smi_vlan_if_get(h, "eth1", g.as<smi_vlan_if_info>()), 0);
    // The same buffer is used again: its tail still holds the first fill, so a good reply is
    // checked for overrun too.
    EXPECT_TRUE(g.guard_intact(sizeof(smi_vlan_if_info)));
    ASSERT_EQ(cmd("mstp port eth3 role=3"), "ok");
    ASSERT_EQ(smi_mstp_get_spanningtree_interface(h, "eth3", p.as<smi_mstp_port_details>()), 0);
    EXPECT_EQ(smi_mstp_port_role(p.as<smi_mstp_port_details>()), 3u);
    EXPECT_TRUE(p.guard_intact(sizeof(smi_mstp_port_details)));
}
