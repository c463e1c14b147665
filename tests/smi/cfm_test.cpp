// The CFM requests against the simulated ONM daemon: the checks that refuse before
// anything is sent, the request fields as they travel, domains, associations and end
// points read back, list reads in batches, loopback and linktrace results arriving as
// alarms, and list replies that carry more than was asked.
#include "switchd_fixture.h"

#include "util/bytes.h"

#include <cstring>
#include <memory>

namespace {

// Travels in the MAC ping and is configured on the remote end point. On the wire it has to appear
// as the six bytes 00208f123456, and the read-backs below compare against the same bytes.
const uint8_t MAC[6] = {0x00, 0x20, 0x8f, 0x12, 0x34, 0x56};
const char *const BRIDGE = "1";
// Goes with status -3, given when a string does not fit its field; a bridge name of 16 characters
// and a domain name of 32 both end here.
const std::string LENGTH_TEXT = "\n\tError: Length of the string exceeds the limit\n";

// Rebuilds the message that goes with status -2: range_text(8, 1, 7) says that 8 is out of range 1
// - 7. The bounds are the ones printed, which need not be the ones checked: ping priority 9 is
// refused with 0 - 7 in the text, while priority 8 is sent.
std::string range_text(long v, long lo, long hi)
{
    return "\n\tError: Value [" + std::to_string(v) + "] is out of range: <" + std::to_string(lo) + " - " +
           std::to_string(hi) + ">\n";
}

// Gives the characters without a terminator, so callers append the zeros of the field themselves.
// "up" becomes 7570, and 60 more zero digits fill a value of 32 bytes.
std::string hex_of(const std::string &s) { return smi_test_hex(std::vector<uint8_t>(s.begin(), s.end())); }

// Reads up to the first zero byte, so the field at that address must hold a terminated name.
std::string name_of(const uint8_t *record) { return reinterpret_cast<const char *>(record); }

// Proves that the client cleared a buffer only if the buffer held something else before, which is
// why callers reuse a filled record or set a pattern first.
bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

}  // namespace

TEST_F(SwitchdTest, CfmChecksRefuseBeforeAnythingIsSent)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    // Has a valid handle but no ONM module, so the first case fails on the module alone and not on
    // its arguments.
    smi_api_client *nsm_only = open(1u << SMI_AC_NSM_MODULE);
    // Room for the 56 records that the oversized read asks for; the refusal then comes from the
    // count, and the memory would be large enough even if the call went on.
    std::vector<smi_cfm_ma_info> cursor(1), list(56);
    smi_cfm_ping_result ping;
    smi_cfm_rmep_info rmep;
    smi_cfm_linktrace_result trace;
    uint8_t interval = 0;
    // Sixteen characters need 17 bytes with the terminator, one more than the 16-byte field. The
    // next test sends 15, the longest name that fits.
    std::string bridge16(16, 'b');
    // The status tells the kind of refusal: -2 comes with a range text, -3 with the length text,
    // -1 and -4 with none. Similar mistakes do not share a status. A missing bridge name is -4 for
    // smi_cfm_add_md but -1 for smi_cfm_cc_set_interval, and smi_cfm_get_rmep_info gives -1 for
    // MEP 0 but -2 for MEP 65536. Merging these checks into a common one would change what callers
    // get.
    expect_refused({
        {"no ONM module", [&] { return smi_cfm_add_md(nsm_only, BRIDGE, "md", 3); }, -1, ""},
        {"MA list of 56", [&] { return smi_cfm_ma_list_get(h, BRIDGE, "md", 56, 1, cursor.data(), list.data()); },
         -1, ""},
        {"MA list of 0", [&] { return smi_cfm_ma_list_get(h, BRIDGE, "md", 0, 1, cursor.data(), list.data()); }, -1,
         ""},
        {"MA list without an MD name",
         [&] { return smi_cfm_ma_list_get(h, BRIDGE, nullptr, 10, 1, cursor.data(), list.data()); }, -1, ""},
        {"a direction other than up or down",
         [&] { return smi_cfm_remove_mep(h, BRIDGE, 5, 3, 100, "sideways", "eth1"); }, -1, ""},
        {"MAC ping at level 8", [&] { return smi_cfm_send_mac_ping(h, BRIDGE, "md", 8, 100, MAC, 5, 3, &ping); }, -2,
         range_text(8, 1, 7)},
        {"MAC ping at level 0 (1 below, modulo 256)",
         [&] { return smi_cfm_send_mac_ping(h, BRIDGE, "md", 0, 100, MAC, 5, 3, &ping); }, -2, range_text(0, 1, 7)},
        {"MAC ping without a MAC", [&] { return smi_cfm_send_mac_ping(h, BRIDGE, "md", 3, 100, nullptr, 5, 3, &ping); },
         -4, ""},
        {"ping priority 9 names 0 - 7", [&] { return smi_cfm_send_ping(h, BRIDGE, 5, "md", 3, 100, 9, &ping); }, -2,
         range_text(9, 0, 7)},
        {"ping to MEP 0", [&] { return smi_cfm_send_ping(h, BRIDGE, 0, "md", 3, 100, 1, &ping); }, -2,
         range_text(0, 1, 65535)},
        {"remote MEP info of MEP 0", [&] { return smi_cfm_get_rmep_info(h, BRIDGE, 0, &rmep); }, -1, ""},
        {"remote MEP info of MEP 65536", [&] { return smi_cfm_get_rmep_info(h, BRIDGE, 65536, &rmep); }, -2,
         range_text(65536, 1, 65535)},
        {"a bridge name of 16", [&] { return smi_cfm_add_md(h, bridge16.c_str(), "md", 3); }, -3, LENGTH_TEXT},
        {"no bridge name", [&] { return smi_cfm_add_md(h, nullptr, "md", 3); }, -4, ""},
        {"no bridge name for the interval", [&] { return smi_cfm_cc_set_interval(h, nullptr, 3, 100, 4); }, -1, ""},
        {"interval 8", [&] { return smi_cfm_cc_set_interval(h, BRIDGE, 3, 100, 8); }, -2, range_text(8, 1, 7)},
        {"interval read at level 0", [&] { return smi_cfm_cc_get_interval(h, BRIDGE, 0, 100, &interval); }, -2,
         range_text(0, 1, 7)},
        {"MD name of 32", [&] { return smi_cfm_add_md(h, BRIDGE, std::string(32, 'm').c_str(), 3); }, -3,
         LENGTH_TEXT},
        {"VLAN 4095", [&] { return smi_cfm_add_ma(h, BRIDGE, "md", "ma", 4095); }, -2, range_text(4095, 1, 4094)},
        {"remote MEP 8192", [&] { return smi_cfm_add_rmep(h, BRIDGE, "md", 8192, 100, nullptr); }, -2,
         range_text(8192, 1, 8191)},
        {"linktrace priority 9", [&] { return smi_cfm_send_traceroute(h, BRIDGE, MAC, nullptr, 3, 100, 9, &trace); },
         -2, range_text(9, 0, 8)},
        {"cache size 4096", [&] { return smi_cfm_traceroute_set_cache_size(h, BRIDGE, 4096); }, -2,
         range_text(4096, 0, 4095)},
        {"error-record cache size 0", [&] { return smi_cfm_error_record_set_cache_size(h, BRIDGE, 0); }, -2,
         range_text(0, 1, 65535)},
    });
}

TEST_F(SwitchdTest, CfmRequestFieldsAsTheyTravel)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    std::vector<smi_cfm_ma_info> cursor(1), list(55);
    smi_cfm_ping_result ping;
    std::string bridge15(15, 'b');
    // A row gives the message type, the tags in order and a piece of the body in hex. A field is a
    // two-byte tag, a two-byte length that counts its own four header bytes, then the value: 0009
    // 0006 0037 is tag 9, length 6, value 55. Tags written with an s follow the marker 001f0005,
    // after which numbering starts again.
    expect_sent({
        {"MA list of 55 goes out", [&] { return smi_cfm_ma_list_get(h, BRIDGE, "md", 55, 1, cursor.data(), list.data()); },
         410, "0,4,9,14,20", "000900060037"},
        {"direction in capitals goes out in lower case",
         [&] { return smi_cfm_remove_mep(h, BRIDGE, 5, 3, 100, "UP", "eth1"); }, 381, "2,3,4,5,6,13",
         "000d0024" + hex_of("up") + std::string(60, '0')},
        {"DOWN as down", [&] { return smi_cfm_remove_mep(h, BRIDGE, 5, 3, 100, "DoWn", "eth1"); }, 381, "2,3,4,5,6,13",
         "000d0024" + hex_of("down") + std::string(56, '0')},
        {"MAC ping at level -1 carries no level",
         [&] { return smi_cfm_send_mac_ping(h, BRIDGE, nullptr, -1, 100, MAC, 5, 3, &ping); }, 383, "2,4,6,11,16,26",
         "000b000a00208f123456"},
        {"ping priority 8 goes out", [&] { return smi_cfm_send_ping(h, BRIDGE, 5, "md", 3, 100, 8, &ping); }, 382,
         "0,2,3,4,6,16,26", "001a000800000008"},
        {"debug flags after the marker, one byte each",
         [&] { return smi_cfm_set_cfm_debug_flag_status(h, BRIDGE, 3, 1, 7); }, 419, "4,6,31,s2,s3",
         "001f0005" "0002000503" "0003000501"},
        {"a bridge name of 15 with its terminator", [&] { return smi_cfm_add_md(h, bridge15.c_str(), "md", 3); }, 370,
         "0,3,4", "00040014" + hex_of(bridge15) + "00"},
        {"errors without MD and level", [&] { return smi_cfm_get_errors(h, BRIDGE, nullptr, 0); }, 388, "4", ""},
        {"remote MEP read carries a zero MEP id", [&] {
             // Just a place for the output; what counts here is the request. Tag 6 is expected to
             // hold four zero bytes although 9 is passed as an argument.
             smi_cfm_rmep_info r;
             return smi_cfm_rmep_get(h, BRIDGE, 9, 3, 100, &r);
         }, 394, "2,3,4,6,7,19", "0006000800000000"},
    });
}

TEST_F(SwitchdTest, CfmDomainsAssociationsAndEndPointsReadBack)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    // Built from the outside in: the domain, its association on VLAN 100, then the end points that
    // refer to both. The end of the test takes them down in the opposite direction.
    ASSERT_EQ(smi_cfm_add_md(h, BRIDGE, "dom3", 3), 0);
    ASSERT_EQ(smi_cfm_add_ma(h, BRIDGE, "dom3", "assoc", 100), 0);
    ASSERT_EQ(smi_cfm_cc_enable(h, BRIDGE, 3, 100), 0);
    ASSERT_EQ(smi_cfm_cc_set_interval(h, BRIDGE, 3, 100, 6), 0);
    ASSERT_EQ(smi_cfm_add_mep(h, BRIDGE, 21, 3, 100, "down", "eth2", 5), 0);
    ASSERT_EQ(smi_cfm_add_rmep(h, BRIDGE, "dom3", 22, 100, MAC), 0);
    ASSERT_EQ(smi_cfm_add_mip(h, BRIDGE, 5, "eth3"), 0);

    // Starts at a value other than the 6 that was set, so the 6 has to come from the reply.
    uint8_t interval = 0;
    ASSERT_EQ(smi_cfm_cc_get_interval(h, BRIDGE, 3, 100, &interval), 0);
    EXPECT_EQ(interval, 6);
    smi_cfm_ma_info ma;
    ASSERT_EQ(smi_cfm_ma_get(h, BRIDGE, "dom3", "assoc", 100, &ma), 0);
    EXPECT_NE(ma.raw[69], 0);
    // The VLAN id is two bytes in network order, so 100 is stored as 00 64 at offsets 70 and 71.
    EXPECT_EQ(be_get16(ma.raw + 70), 100);
    smi_cfm_md_info md;
    ASSERT_EQ(smi_cfm_md_get(h, BRIDGE, "dom3", 3, &md), 0);
    EXPECT_EQ(name_of(md.raw), "dom3");

    smi_cfm_mep_info mep;
    // Records are raw bytes at fixed offsets: the domain name at 0, the association name at 36,
    // the direction at 76, and at 120 the last argument given to smi_cfm_add_mep, 5. A moved field
    // shows up as a wrong value here.
    ASSERT_EQ(smi_cfm_mep_get(h, BRIDGE, 21, 3, 100, &mep), 0);
    EXPECT_EQ(name_of(mep.raw), "dom3");
    EXPECT_EQ(name_of(mep.raw + 36), "assoc");
    EXPECT_EQ(be_get32(mep.raw + SMI_CFM_MEP_ID_OFFSET), 21u);
    EXPECT_EQ(mep.raw[76], 1);  // down
    EXPECT_EQ(name_of(mep.raw + SMI_CFM_MEP_IFNAME_OFFSET), "eth2");
    EXPECT_EQ(be_get32(mep.raw + 120), 5u);
    // The record sent carries the MEP id and interface name at their offsets.
    smi_cfm_mep_info by_id;
    // The pattern makes the comparison below cover the whole record: a byte that the call left
    // unwritten would still be 0x55 and differ from the record read by level and VLAN.
    std::memset(&by_id, 0x55, sizeof by_id);
    ASSERT_EQ(smi_cfm_get_mep_info(h, "eth2", BRIDGE, 21, &by_id), 0);
    EXPECT_EQ(std::memcmp(&by_id, &mep, sizeof mep), 0);

    smi_cfm_rmep_info rmep{};
    ASSERT_EQ(smi_cfm_get_rmep_info(h, BRIDGE, 22, &rmep), 0);
    // The configured address sits in bytes 82 to 87 of the remote record.
    EXPECT_EQ(std::vector<uint8_t>(rmep.raw + 82, rmep.raw + 88), std::vector<uint8_t>(MAC, MAC + 6));
    EXPECT_EQ(rmep.raw[90], 5);  // cross-check entry with a configured MAC

    // The list is a flat array with one slot per level, not a packed list. The domain of level 3
    // is therefore in slot 3, and slot 2, which has no domain, is marked by 0xFFFFFFFF at offset
    // 32.
    uint8_t md_list[SMI_CFM_MD_LIST_SIZE];
    ASSERT_EQ(smi_cfm_md_list_get(h, BRIDGE, md_list), 0);
    EXPECT_EQ(name_of(md_list + 3 * SMI_CFM_MD_INFO_SIZE), "dom3");
    EXPECT_EQ(be_get32(md_list + 2 * SMI_CFM_MD_INFO_SIZE + 32), 0xFFFFFFFFu);

    // One 32-bit number per level in network order: the intermediate point added at level 5 sets
    // the number at byte 20 to 1, while the one for level 4 at byte 16 stays 0.
    uint8_t levels[SMI_CFM_MIP_LEVELS_SIZE], mac[6];
    ASSERT_EQ(smi_ethernet_cfm_if_mip_list(h, BRIDGE, "eth3", levels, mac), 0);
    EXPECT_EQ(be_get32(levels + 4 * 5), 1u);
    EXPECT_EQ(be_get32(levels + 4 * 4), 0u);

    uint16_t ethtype = 0;
    ASSERT_EQ(smi_cfm_get_ether_type(h, &ethtype), 0);
    // 0x8902 is the standard EtherType of CFM frames, read here without having been set.
    EXPECT_EQ(ethtype, 0x8902);
    uint8_t hw[SMI_CFM_HWADDR_SIZE];
    ASSERT_EQ(smi_cfm_set_hwaddr(h, MAC), 0);
    ASSERT_EQ(smi_cfm_get_hwaddr(h, hw), 0);
    EXPECT_EQ(std::vector<uint8_t>(hw, hw + 6), std::vector<uint8_t>(MAC, MAC + 6));
    // The output buffer is larger than an address, and the bytes after the sixth must come back as
    // zeros.
    EXPECT_TRUE(all_zero(hw + 6, sizeof hw - 6));

    uint32_t v = 0;
    // Two of the values are limits of the accepted ranges: 4095 is the largest traceroute cache
    // and 1 the smallest error-record cache. The refusal test covers the values just beyond them.
    expect_read_back({
        {"traceroute cache on", [&] { return smi_cfm_enable_traceroute_cache(h, BRIDGE, 1); },
         [&](uint32_t *o) { return smi_cfm_traceroute_get_cache_status(h, BRIDGE, o); }, 1},
        {"traceroute cache size", [&] { return smi_cfm_traceroute_set_cache_size(h, BRIDGE, 4095); },
         [&](uint32_t *o) { return smi_cfm_traceroute_get_cache_size(h, BRIDGE, o); }, 4095},
        {"error-record cache size", [&] { return smi_cfm_error_record_set_cache_size(h, BRIDGE, 1); },
         [&](uint32_t *o) { return smi_cfm_error_record_get_cache_size(h, BRIDGE, o); }, 1},
    });

    // Taken down again; the daemon's own status comes back.
    ASSERT_EQ(smi_cfm_remove_mep(h, BRIDGE, 21, 3, 100, "Down", "eth2"), 0);
    EXPECT_EQ(smi_cfm_mep_get(h, BRIDGE, 21, 3, 100, &mep), -20);
    // The record still held the end point from the earlier read, so zeros show that a failed read
    // clears the output and leaves no stale data for a caller to use.
    EXPECT_TRUE(all_zero(&mep, sizeof mep));
    ASSERT_EQ(smi_cfm_remove_rmep(h, BRIDGE, "dom3", 22, 100), 0);
    ASSERT_EQ(smi_cfm_remove_mip(h, BRIDGE, 5, "eth3"), 0);
    ASSERT_EQ(smi_cfm_remove_ma(h, BRIDGE, "dom3", "assoc", 100), 0);
    ASSERT_EQ(smi_cfm_remove_md(h, BRIDGE, "dom3", 3), 0);
    EXPECT_EQ(smi_cfm_md_get(h, BRIDGE, "dom3", 3, &md), -20);
    EXPECT_EQ(smi_cfm_get_number_of_errors(h, BRIDGE, nullptr, 0, 100, 1, &v), 0);
}

TEST_F(SwitchdTest, CfmListsComeInBatches)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    ASSERT_EQ(smi_cfm_add_md(h, BRIDGE, "dom", 4), 0);
    ASSERT_EQ(smi_cfm_add_md(h, BRIDGE, "empty", 5), 0);
    // The numbers are padded to two digits so that order by name equals order by number, ma00 to
    // ma11. Unpadded, ma10 would sort before ma2 and the batch ends checked below would shift.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(smi_cfm_add_ma(h, BRIDGE, "dom", ("ma" + std::string(i < 10 ? "0" : "") + std::to_string(i)).c_str(),
                                 100 + i),
                  0);
    smi_cfm_ma_info cursor, list[10];
    // the MA record: domain name, then the association's name
    ASSERT_EQ(smi_cfm_ma_list_get(h, BRIDGE, "dom", 10, 1, &cursor, list), 10);
    EXPECT_EQ(name_of(list[0].raw + 32), "ma00");
    EXPECT_EQ(name_of(list[9].raw + 32), "ma09");
    EXPECT_EQ(name_of(cursor.raw + 32), "ma09");
    ASSERT_EQ(smi_cfm_ma_list_get(h, BRIDGE, "dom", 10, 0, &cursor, list), 2);
    EXPECT_EQ(name_of(list[1].raw + 32), "ma11");
    // The same array held ma02 to ma09 from the first batch. A short batch must clear the slots it
    // does not fill, or a caller would see those records twice.
    EXPECT_TRUE(all_zero(&list[2], 8 * sizeof list[0]));

    // A domain without associations: 0 records and the list stays zero.
    std::memset(list, 0x77, sizeof list);
    ASSERT_EQ(smi_cfm_ma_list_get(h, BRIDGE, "empty", 10, 1, &cursor, list), 0);
    EXPECT_TRUE(all_zero(list, sizeof list));

    // End points by interface and by domain, remote end points, in batches of 10 after the
    // last MEP id received.
    ASSERT_EQ(smi_cfm_add_ma(h, BRIDGE, "dom", "meps", 200), 0);
    // Eleven of each, one more than a batch, so the second read has exactly one record left.
    // Remote ids start at 101 to keep them apart from the local ids 1 to 11.
    for (uint32_t id = 1; id <= 11; ++id) {
        ASSERT_EQ(smi_cfm_add_mep(h, BRIDGE, id, 4, 200, "up", "eth5", 1), 0);
        ASSERT_EQ(smi_cfm_add_rmep(h, BRIDGE, "dom", 100 + id, 200, nullptr), 0);
    }
    smi_cfm_mep_info mcursor, meps[10];
    ASSERT_EQ(smi_ethernet_cfm_if_mep_list(h, BRIDGE, "eth5", 10, 1, &mcursor, meps), 10);
    ASSERT_EQ(smi_ethernet_cfm_if_mep_list(h, BRIDGE, "eth5", 10, 0, &mcursor, meps), 1);
    EXPECT_EQ(be_get32(meps[0].raw + SMI_CFM_MEP_ID_OFFSET), 11u);
    // Reuses the cursor left at id 11 by the interface list; the start flag makes the call ignore
    // it, and the cursor ends at id 10.
    ASSERT_EQ(smi_cfm_mep_list_get(h, BRIDGE, "dom", 200, 10, 1, &mcursor, meps), 10);
    EXPECT_EQ(be_get32(mcursor.raw + SMI_CFM_MEP_ID_OFFSET), 10u);
    smi_cfm_rmep_info rcursor, rmeps[10];
    ASSERT_EQ(smi_cfm_rmep_list_get(h, BRIDGE, "dom", 200, 10, 1, &rcursor, rmeps), 10);
    ASSERT_EQ(smi_cfm_rmep_list_get(h, BRIDGE, "dom", 200, 10, 0, &rcursor, rmeps), 1);
    EXPECT_EQ(be_get32(rmeps[0].raw + SMI_CFM_MEP_ID_OFFSET), 111u);

    // Linktrace replies: the next batch starts after the sequence number passed back.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cmd("cfm linktrace-reply " + std::to_string(63 - i) + " 1 00208f00000" + std::to_string(i)), "ok");
    uint8_t tcursor[SMI_CFM_CURSOR_SIZE];
    smi_cfm_linktrace_reply replies[2];
    ASSERT_EQ(smi_cfm_traceroute_list_get(h, BRIDGE, "dom", 200, 1, 2, 1, 0, tcursor, replies), 2);
    EXPECT_EQ(replies[1].raw[8], 62);
    // This list continues by a number taken from offset 4 of the last record and passed as an
    // argument. With a batch size of 2 the second call then returns the one reply left.
    uint32_t next = be_get32(replies[1].raw + 4);
    ASSERT_EQ(smi_cfm_traceroute_list_get(h, BRIDGE, "dom", 200, 1, 2, 0, next, tcursor, replies), 1);
    EXPECT_EQ(replies[0].raw[8], 61);
    ASSERT_EQ(smi_cfm_traceroute_transid_list_get(h, BRIDGE, 0x01020304, 2, 0, 3, tcursor, replies), 0);
    // Tag 1 has length 0x18, so 20 bytes of value, and the transaction number comes first in
    // network order.
    EXPECT_NE(smi_test_body(last_request(416)).find("0001001801020304"), std::string::npos);
}

TEST_F(SwitchdTest, LoopbackAndLinktraceResultsArriveAsAlarms)
{
    // The second argument makes the handle's scheduler run; without it the result alarms would not
    // be delivered.
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE, true);
    std::vector<uint8_t> record(92);
    // Neighbouring bytes differ and no value repeats within the 92 bytes, so a shifted or
    // shortened record cannot compare equal. Byte 36 is 253 and byte 37 wraps to 4.
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = uint8_t(i * 7 + 1);
    // Set before the ping is sent, because the daemon uses it for the result that follows the
    // request.
    ASSERT_EQ(cmd("cfm ping-record " + smi_test_hex(record)), "ok");
    smi_cfm_ping_result ping;
    ASSERT_EQ(smi_cfm_send_ping(h, BRIDGE, 5, "md", 3, 100, 2, &ping), 0);
    EXPECT_EQ(be_get32(ping.raw), 1u);  // the daemon's transaction number comes back at once
    ASSERT_TRUE(wait_alarm(SMI_ALARM_PING_CFM));
    // Other alarms, such as the connection event, may be in the list too, so the loop picks by id.
    // The wait above guarantees that at least one matches.
    for (auto &a : alarms()) {
        if (a.id == SMI_ALARM_PING_CFM) {
            EXPECT_EQ(a.module, ONM_MODULE);
            EXPECT_EQ(a.cfm_ping, record);
            EXPECT_TRUE(a.mask & (1u << 12));
        }
    }

    std::vector<uint8_t> trace(96, 0x3c);
    ASSERT_EQ(cmd("cfm linktrace-record " + smi_test_hex(trace)), "ok");
    smi_cfm_linktrace_result result;
    ASSERT_EQ(smi_cfm_traceroute_by_mepid(h, BRIDGE, 5, nullptr, 3, 100, 8, &result), 0);
    ASSERT_TRUE(wait_alarm(SMI_ALARM_TRACERT_CFM));
    for (auto &a : alarms()) {
        if (a.id == SMI_ALARM_TRACERT_CFM) {
            EXPECT_EQ(a.cfm_linktrace, trace);
        }
    }
}

TEST_F(SwitchdTest, AListReplyWithMoreRecordsThanAskedCopiesOnlyTheCount)
{
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE);
    // Builds a reply whose count field and real number of records can disagree. Record i is filled
    // with the byte i + 1, which is never zero here, so the first byte of a slot tells which
    // record was copied into it, or that none was.
    auto reply = [](uint16_t count, size_t records, size_t record_size, int cursor_tag) {
        std::vector<uint8_t> body = smi_test_tlv(9, {uint8_t(count >> 8), uint8_t(count)});
        auto cursor = smi_test_tlv(uint16_t(cursor_tag), std::vector<uint8_t>(record_size, 0xC0));
        body.insert(body.end(), cursor.begin(), cursor.end());
        // The marker is these four bytes alone, although its length reads 5. The tag 0 after it
        // belongs to the second set of fields and holds the records.
        body.insert(body.end(), {0x00, 0x1f, 0x00, 0x05});
        std::vector<uint8_t> recs(records * record_size);
        for (size_t i = 0; i < recs.size(); ++i)
            recs[i] = uint8_t(1 + i / record_size);
        auto t = smi_test_tlv(0, recs);
        body.insert(body.end(), t.begin(), t.end());
        return smi_test_hex(smi_test_message(410, 1, body));
    };
    // What gets copied is the smallest of the count, the records present and the 10 slots asked
    // for. The status is the count only if all agree; otherwise it is -1, even though records were
    // copied: a count of 6 over 4 records fills 4 slots and returns -1.
    struct Case {
        const char *what;
        uint16_t count;
        size_t records;
        int rc;
        size_t copied;
    } cases[] = {
        {"12 records to a read of 10", 12, 12, -1, 10},
        {"a count of 3 over 5 records", 3, 5, -1, 3},
        {"a count of 6 over 4 records", 6, 4, -1, 4},
        {"as asked", 7, 7, 7, 7},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(cmd("reply 410 " + reply(c.count, c.records, SMI_CFM_MA_INFO_SIZE, 14)), "ok");
        // Exactly the room of ten records, so AddressSanitizer sees a write past it.
        auto list = std::make_unique<smi_cfm_ma_info[]>(10);
        smi_cfm_ma_info cursor;
        EXPECT_EQ(smi_cfm_ma_list_get(h, BRIDGE, "md", 10, 1, &cursor, list.get()), c.rc);
        // The array starts zeroed, so slots from the copied number on must still read 0.
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(list[i].raw[0], i < c.copied ? uint8_t(i + 1) : 0) << i;
    }
    // The client and the daemon keep serving.
    ASSERT_EQ(smi_cfm_add_md(h, BRIDGE, "after", 2), 0);
    smi_cfm_md_info md;
    EXPECT_EQ(smi_cfm_md_get(h, BRIDGE, "after", 2, &md), 0);
}
