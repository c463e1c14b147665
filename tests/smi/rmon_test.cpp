// The RMON requests against the simulated RMON daemon: the checks and their texts, the
// fields as they travel, the statistics, history, alarm and event entries read back, the
// interface counters, and the event indexes read in batches into a bounded array.
#include "switchd_fixture.h"

#include "util/bytes.h"

#include <cstring>
#include <memory>

namespace {

// Refusals that give -3 print exactly this, and the comparison is on the whole output, so the
// leading newline, the tab and the final newline all count.
const std::string LENGTH_TEXT = "\n\tError: Length of the string exceeds the limit\n";

// Puts the limits in angle brackets: range_text(3601, 1, 3600) ends in "<1 - 3600>" and a newline.
// The two event type refusals print their range without the opening bracket, so their rows spell
// the text out instead of calling this.
std::string range_text(long v, long lo, long hi)
{
    return "\n\tError: Value [" + std::to_string(v) + "] is out of range: <" + std::to_string(lo) + " - " +
           std::to_string(hi) + ">\n";
}

// Packs two 32-bit words in big-endian order into the eight bytes that the threshold calls take.
// threshold(500, 1) gives 000001f400000001, the value that the request test looks for behind the
// field header 0008000c.
std::vector<uint8_t> threshold(uint32_t first, uint32_t second)
{
    std::vector<uint8_t> t(8);
    be_put32(t.data(), first);
    be_put32(t.data() + 4, second);
    return t;
}

}  // namespace

// Several rows break more than one rule at once, and the result shows which check comes first:
// index 0 with a null interface and a null owner gives -2 and the range text, not the silent -4
// for the missing owner.
TEST_F(SwitchdTest, RmonChecksRefuseBeforeAnythingIsSent)
{
    smi_api_client *h = open(1u << SMI_AC_RMON_MODULE);
    smi_api_client *onm_only = open(1u << SMI_AC_ONM_MODULE);
    // Only the first word of a threshold is held to 1 - 65535. The refused one has 0 there and 7
    // in the second word, while the good one has 100 and a second word of 0 and still gets as far
    // as the event check in the row for event 65536.
    auto good = threshold(100, 0), zero = threshold(0, 7);
    expect_refused({
        {"no RMON module", [&] { return smi_rmon_flush_all_port(onm_only); }, -1, ""},
        {"statistics index 0 before the texts", [&] { return smi_rmon_add_stat_entry(h, nullptr, 0, nullptr); }, -2,
         range_text(0, 1, 65535)},
        {"an owner of 15", [&] { return smi_rmon_add_stat_entry(h, "eth1", 1, "RMON_SNMP_OWNER"); }, -3,
         LENGTH_TEXT},
        {"no owner before the interface", [&] { return smi_rmon_add_stat_entry(h, nullptr, 1, nullptr); }, -4, ""},
        {"alarm interval 3601",
         [&] { return smi_rmon_set_alarm_entry(h, 1, "1.3.6.1", 3601, good.data(), good.data(), 1, 1, "o"); }, -2,
         range_text(3601, 1, 3600)},
        {"a rising threshold of 0",
         [&] { return smi_rmon_set_alarm_entry(h, 1, "1.3.6.1", 60, zero.data(), good.data(), 1, 1, "o"); }, -2,
         range_text(0, 1, 65535)},
        {"falling event 65536",
         [&] { return smi_rmon_set_alarm_entry(h, 1, "1.3.6.1", 60, good.data(), good.data(), 1, 65536, "o"); }, -2,
         range_text(65536, 1, 65535)},
        {"event type 4", [&] { return smi_rmon_set_event_type(h, 1, 4); }, -2,
         "\n\tError: Value [4] is out of range: 0 - 3>\n"},
        {"SNMP event type -1", [&] { return smi_rmon_set_snmp_event_type(h, 1, -1); }, -2,
         "\n\tError: Value [-1] is out of range: 0 - 3>\n"},
        {"statistics status 5", [&] { return smi_rmon_set_snmp_ether_status(h, 1, 5); }, -2, range_text(5, 1, 4)},
        {"sample type 3", [&] { return smi_rmon_set_sample_type(h, 1, 3); }, -2, range_text(3, 1, 2)},
        {"buckets 0", [&] { return smi_rmon_set_history_bucket(h, 1, 0, "eth1"); }, -2, range_text(0, 1, 65535)},
        {"a community of 127", [&] { return smi_rmon_set_event_community(h, 1, std::string(127, 'c').c_str()); }, -3,
         LENGTH_TEXT},
        {"a description of 255",
         [&] { return smi_rmon_set_snmp_description(h, 1, std::string(255, 'd').c_str()); }, -3, LENGTH_TEXT},
        {"an alarm variable of 32",
         [&] {
             // The temporary string lives until the end of the full expression, so its c_str()
             // stays valid for the whole call. At 32 characters the variable is one of the lengths
             // answered with -3.
             return smi_rmon_set_alarm_entry(h, 1, std::string(32, 'v').c_str(), 60, good.data(), good.data(), 1, 1,
                                             "o");
         },
         -3, LENGTH_TEXT},
        {"no object id", [&] { return smi_rmon_set_alarm_variable(h, 1, nullptr); }, -1, ""},
        {"history index 65536", [&] { return smi_rmon_history_index_remove(h, 65536); }, -2,
         range_text(65536, 1, 65535)},
    });
}

// Compares requests by type number, field tags and a piece of the body in hex. Text fields have a
// fixed width: the owner in field 22 has length 0013, which is 19, made of a 4-byte field header
// and 15 bytes of text padded with zeros. The 17-character history owner is not refused but cut to
// 14 characters and a zero, while the statistics entry refuses an owner of 15.
TEST_F(SwitchdTest, RmonRequestFieldsAsTheyTravel)
{
    smi_api_client *h = open(1u << SMI_AC_RMON_MODULE);
    // The two words differ in each threshold so that a swap would show in the body. 500 is 0x1f4,
    // and with the second word 1 the rising field reads 0008, 000c, 000001f4, 00000001: tag 8,
    // length 12 with the header, then the value.
    auto rising = threshold(500, 1), falling = threshold(100, 2);
    uint32_t v = 0;
    // Event 3 is added before the rows because the alarm entry names it as both its rising and its
    // falling event, and the SNMP owner row writes to it.
    ASSERT_EQ(smi_rmon_set_event_index(h, 3), 0);
    // In the hex, the marker is the four bytes 001f0005 and the next field starts straight after
    // them. The counter row therefore splits into 001f0005, then 00010005 and 09: tag 1 of the
    // second mask, length 5, one byte holding 9.
    expect_sent({
        {"flush of every port: a bare header", [&] { return smi_rmon_flush_all_port(h); }, 263, "", "", true},
        {"an alarm entry: no sample type nor start-up",
         [&] {
             return smi_rmon_set_alarm_entry(h, 2, "1.3.6.1.2.1.2", 60, rising.data(), falling.data(), 3, 3, "ops");
         },
         233, "4,8,9,10,11,12,13,14", "0008000c000001f400000001", false},
        {"a counter after the marker, one byte", [&] { return smi_rmon_get_if_counter(h, "eth1", 9, &v); }, 261,
         "3,31,s1", "001f00050001000509", false},
        {"alarm status after the marker", [&] { return smi_rmon_set_alarm_status(h, 2, 1); }, 264, "14,31,s4",
         "000e000800000002001f00050004000800000001", true},
        {"the statistics owner in field 22", [&] { return smi_rmon_add_stat_entry(h, "eth1", 7, "RMON_SNMP"); }, 198,
         "3,20,22", "00160013" + smi_test_hex(std::vector<uint8_t>{'R', 'M', 'O', 'N', '_', 'S', 'N', 'M', 'P'}) +
                        "000000000000",
         false},
        {"the SNMP event owner in field 28", [&] { return smi_rmon_set_snmp_event_owner(h, 3, "mgr"); }, 253, "15,28",
         "001c0013" + smi_test_hex(std::vector<uint8_t>{'m', 'g', 'r'}), false},
        {"a history owner cut to 14", [&] { return smi_rmon_set_history_ctrl_owner(h, 4, "abcdefghijklmnopq", "eth2"); },
         212, "0,2,3", "00020013" + smi_test_hex(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                                                       'k', 'l', 'm', 'n'}) + "00",
         false},
    });
}

// Works on one entry of each kind, made first: statistics 5 and history 5 on eth3, event 9, and
// alarm 4 that names event 9 twice. Later steps rely on what earlier ones left behind, so their
// order matters, down to the removals at the end.
TEST_F(SwitchdTest, RmonEntriesAndCountersReadBack)
{
    smi_api_client *h = open(1u << SMI_AC_RMON_MODULE);
    ASSERT_EQ(smi_rmon_add_stat_entry(h, "eth3", 5, "RMON_SNMP"), 0);
    ASSERT_EQ(smi_rmon_add_history_index(h, 5, "eth3"), 0);
    ASSERT_EQ(smi_rmon_set_event_index(h, 9), 0);
    // The object id as raw bytes, ten numbers with the rest of the array zero. The alarm entry
    // takes its variable as dotted text, but smi_rmon_set_alarm_variable takes this form, and it
    // is the form read back below.
    uint8_t oid[SMI_RMON_OID_SIZE] = {1, 3, 6, 1, 2, 1, 16, 1, 1, 5};
    auto rising = threshold(900, 0), falling = threshold(10, 0);
    ASSERT_EQ(smi_rmon_set_alarm_entry(h, 4, "1.3.6.1.2.1.16", 30, rising.data(), falling.data(), 9, 9, "ops"), 0);
    ASSERT_EQ(smi_rmon_set_alarm_variable(h, 4, oid), 0);
    // Rows run in order on the same entries. The last two share a getter: making event 9 active
    // must read back as 1, and then setting its status to 4 must replace that. The falling event
    // is set to 8 although this test adds no event 8, so the set does not depend on the event
    // being there.
    expect_read_back({
        {"statistics status", [&] { return smi_rmon_set_snmp_ether_status(h, 5, 4); },
         [&](uint32_t *o) { return smi_rmon_get_snmp_ether_status(h, 5, o); }, 4},
        {"history buckets", [&] { return smi_rmon_set_history_bucket(h, 5, 25, "eth3"); },
         [&](uint32_t *o) { return smi_rmon_get_history_bucket(h, 5, o); }, 25},
        {"history interval", [&] { return smi_rmon_set_history_ctrl_interval(h, 5, 30, "eth3"); },
         [&](uint32_t *o) { return smi_rmon_get_history_ctrl_interval(h, 5, o); }, 30},
        {"history active", [&] { return smi_rmon_set_history_status(h, 5); },
         [&](uint32_t *o) { return smi_rmon_get_history_status(h, 5, o); }, 1},
        {"alarm poll interval", [&] { return smi_rmon_set_alarm_poll_interval(h, 4, 45); },
         [&](uint32_t *o) { return smi_rmon_get_alarm_poll_interval(h, 4, o); }, 45},
        {"sample type", [&] { return smi_rmon_set_sample_type(h, 4, 2); },
         [&](uint32_t *o) { return smi_rmon_get_sample_type(h, 4, o); }, 2},
        {"start-up", [&] { return smi_rmon_set_alarm_startup(h, 4, 3); },
         [&](uint32_t *o) { return smi_rmon_get_alarm_startup(h, 4, o); }, 3},
        {"rising event", [&] { return smi_rmon_set_rising_event_index(h, 4, 9); },
         [&](uint32_t *o) { return smi_rmon_get_rising_event_index(h, 4, o); }, 9},
        {"falling event", [&] { return smi_rmon_set_falling_event_index(h, 4, 8); },
         [&](uint32_t *o) { return smi_rmon_get_falling_event_index(h, 4, o); }, 8},
        {"event type", [&] { return smi_rmon_set_event_type(h, 9, 3); },
         [&](uint32_t *o) { return smi_rmon_get_event_type(h, 9, o); }, 3},
        {"SNMP event type", [&] { return smi_rmon_set_snmp_event_type(h, 9, 0); },
         [&](uint32_t *o) { return smi_rmon_get_snmp_event_type(h, 9, o); }, 0},
        {"event active", [&] { return smi_rmon_set_event_active(h, 9); },
         [&](uint32_t *o) { return smi_rmon_get_event_status(h, 9, o); }, 1},
        {"event status", [&] { return smi_rmon_set_event_status(h, 9, 4); },
         [&](uint32_t *o) { return smi_rmon_get_event_status(h, 9, o); }, 4},
    });

    // The variable: 128 bytes of which the reply gives only the first 10.
    uint8_t variable[SMI_RMON_ALARM_VARIABLE_OUT];
    // Filled with 0xFF so that the zeros expected in the tail can only come from the call itself.
    std::memset(variable, 0xFF, sizeof variable);
    ASSERT_EQ(smi_rmon_get_alarm_variable(h, 4, variable), 0);
    EXPECT_EQ(std::memcmp(variable, oid, sizeof oid), 0);
    // Bytes 10 to 127 are the 118 that the reply does not supply, and they must read as zero.
    EXPECT_EQ(std::vector<uint8_t>(variable + 10, variable + 128), std::vector<uint8_t>(118, 0));
    uint8_t t[8];
    ASSERT_EQ(smi_rmon_get_rising_threshold(h, 4, t), 0);
    EXPECT_EQ(std::vector<uint8_t>(t, t + 8), rising);
    // Stores the rising value as the falling threshold. The entry was made with a falling value of
    // 10, so reading back 900 proves that the set took effect.
    ASSERT_EQ(smi_rmon_set_falling_threshold(h, 4, rising.data()), 0);
    ASSERT_EQ(smi_rmon_get_falling_threshold(h, 4, t), 0);
    EXPECT_EQ(std::vector<uint8_t>(t, t + 8), rising);
    uint8_t entry[SMI_RMON_ALARM_ENTRY_SIZE];
    ASSERT_EQ(smi_rmon_get_alarm_entry(h, 4, entry), 0);
    // The entry's first word is the alarm index in big-endian order.
    EXPECT_EQ(be_get32(entry), 4u);

    // Texts at their widths.
    struct Text {
        const char *what;
        std::function<int(const char *)> set;
        std::function<int(char *)> get;
        std::string value;
    } texts[] = {
        {"alarm owner", [&](const char *s) { return smi_rmon_set_alarm_owner(h, 4, s); },
         [&](char *o) { return smi_rmon_get_alarm_owner(h, 4, o); }, std::string(14, 'a')},
        {"event community", [&](const char *s) { return smi_rmon_set_event_community(h, 9, s); },
         [&](char *o) { return smi_rmon_get_event_community(h, 9, o); }, std::string(126, 'c')},
        {"event description", [&](const char *s) { return smi_rmon_set_event_description(h, 9, s); },
         [&](char *o) { return smi_rmon_get_event_description(h, 9, o); }, std::string(254, 'd')},
        {"event owner", [&](const char *s) { return smi_rmon_set_event_owner(h, 9, s); },
         [&](char *o) { return smi_rmon_get_event_owner(h, 9, o); }, "owner"},
        {"SNMP community", [&](const char *s) { return smi_rmon_set_snmp_community(h, 9, s); },
         [&](char *o) { return smi_rmon_get_snmp_community(h, 9, o); }, "public2"},
        {"SNMP event owner", [&](const char *s) { return smi_rmon_set_snmp_event_owner(h, 9, s); },
         [&](char *o) { return smi_rmon_get_snmp_event_owner(h, 9, o); }, "mgr"},
        {"SNMP description", [&](const char *s) { return smi_rmon_set_snmp_description(h, 9, s); },
         [&](char *o) { return smi_rmon_get_snmp_description(h, 9, o); }, "link alarm"},
        {"history owner", [&](const char *s) { return smi_rmon_set_history_ctrl_owner(h, 5, s, "eth3"); },
         [&](char *o) { return smi_rmon_get_history_ctrl_owner(h, 5, o); }, "hist"},
    };
    // The first three values are as long as the calls allow: 14, 126 and 254 characters, one less
    // than the 15, 127 and 255 refused with -3 for an owner, a community and a description.
    for (auto &c : texts) {
        SCOPED_TRACE(c.what);
        // One buffer of the description's size serves all the getters. It is cleared for each
        // case, so text left by the case before cannot make a getter pass.
        char out[SMI_RMON_DESCRIPTION_SIZE] = {};
        ASSERT_EQ(c.set(c.value.c_str()), 0);
        ASSERT_EQ(c.get(out), 0);
        EXPECT_EQ(std::string(out), c.value);
    }

    // Counters of an interface, set in the daemon.
    ASSERT_EQ(cmd("rmon counter eth3 9 123456"), "ok");
    uint32_t counter = 0;
    ASSERT_EQ(smi_rmon_get_if_counter(h, "eth3", 9, &counter), 0);
    EXPECT_EQ(counter, 123456u);
    uint8_t stats[SMI_RMON_IF_STATS_SIZE];
    ASSERT_EQ(smi_rmon_get_if_stats(h, "eth3", stats), 0);
    // The statistics are a row of 32-bit big-endian words, and counter 9 lies at byte 9 * 4 = 36.
    EXPECT_EQ(be_get32(stats + 36), 123456u);
    ASSERT_EQ(smi_rmon_flush_port(h, "eth3"), 0);
    ASSERT_EQ(smi_rmon_get_if_counter(h, "eth3", 9, &counter), 0);
    // The counter held 123456 just before, so 0 shows that flushing the port cleared it.
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(smi_rmon_get_if_counter(h, "eth9", 9, &counter), -10);

    // The alarm goes before event 9, which it names as its rising event. A read of an entry that
    // has been removed gives -20, unlike the -10 for the unknown interface above.
    ASSERT_EQ(smi_rmon_remove_alarm_index(h, 4), 0);
    EXPECT_EQ(smi_rmon_get_sample_type(h, 4, &counter), -20);
    ASSERT_EQ(smi_rmon_history_index_remove(h, 5), 0);
    ASSERT_EQ(smi_rmon_remove_stat_entry(h, "eth3", 5), 0);
    ASSERT_EQ(smi_rmon_remove_event_index(h, 9), 0);
    EXPECT_EQ(smi_rmon_get_event_type(h, 9, &counter), -20);
}

// Twelve events arrive as batches of five, five and two. When the array is too small, the call
// fills what fits and returns -1.
TEST_F(SwitchdTest, RmonEventIndexesComeInBatchesIntoABoundedArray)
{
    smi_api_client *h = open(1u << SMI_AC_RMON_MODULE);
    // Indexes 10, 20 and so on to 120, so slot i of the result should hold 10 * (i + 1).
    for (int i = 1; i <= 12; ++i)
        ASSERT_EQ(smi_rmon_set_event_index(h, i * 10), 0);
    struct Case {
        const char *what;
        size_t capacity;
        int rc;
        // How many slots are checked after the call. With room for 15, slots 12 to 14 lie past the
        // twelve events and must be 0, which is also what make_unique leaves in a new array.
        size_t filled;
    } cases[] = {
        {"room for the three batches", 15, 0, 15},
        {"room for two", 10, -1, 10},
        {"room for less than one", 3, -1, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the caller's room, so AddressSanitizer sees a write past it.
        auto indexes = std::make_unique<uint32_t[]>(c.capacity);
        testing::internal::CaptureStdout();
        EXPECT_EQ(smi_rmon_get_event_index(h, indexes.get(), c.capacity), c.rc);
        std::string printed = testing::internal::GetCapturedStdout();
        // The first batch is printed whole whatever the capacity: with room for three, 40 and 50
        // still appear in the text though they are not stored.
        EXPECT_NE(printed.find("\n event_count 5, event_last_index 50\n 10  20  30  40  50 "), std::string::npos)
            << printed;
        for (size_t i = 0; i < c.filled; ++i)
            EXPECT_EQ(indexes[i], i < 12 ? uint32_t(10 * (i + 1)) : 0u) << i;
    }
}
