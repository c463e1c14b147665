// The last linktrace page on an engine of the test's own, whose service OAM stand-in holds
// the records the test writes (a record claiming more hops than it can hold, hops without an
// address, an automatic linktrace of the same remote MEP) and counts the pings the page runs;
// read by xmlreq through the engine's request server, every reply through xmllint.
#include "engine/command.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "support/xml_engine.h"
#include "support/xml_reply.h"
#include "util/bytes.h"
#include "util/unit_root.h"
#include "xml/xml.h"
#include "xml/xml_view.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int RECORD = 504, HOPS_AT = 78;
const uint8_t replies[9] = {50, 4, 2, 0, 0, 0, 0, 0, 0};
const DM_BUFFER_DESC record_desc = {RECORD, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC ping_desc = {9, nullptr, nullptr, nullptr, replies, 0, nullptr};
int key_compare(const void *a, const void *b) { return std::memcmp(a, b, 12); }
const DM_LIST_DESC auto_desc = {key_compare, LIST_FULL_REFUSE, 0};

std::atomic<int> pings{0};
std::atomic<bool> ping_fails{false};
int ping(uint32_t, int, char **)
{
    pings++;
    return ping_fails ? ERROR : OK;
}

ENTITY_ID soam = 0;

int build(uint32_t)
{
    for (const char *t : {"interfaces", "ethernet", "bridge", "service-oam"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateParam("service-oam", "linktrace-result", "The last linktrace", 1, 0, ALL_RW_LVL, &record_desc);
    DM_CreateListParam("service-oam", "auto-linktrace-list", "Automatic linktrace list", RECORD, 16, ALL_RW_LVL, 0,
                       &auto_desc);
    DM_CreateParam("service-oam", "ping-result", "The last ping", 1, 0, ALL_RW_LVL, &ping_desc);
    CMD_AddEntityCommand("service-oam", "ping", "Ping a remote MEP", ALL_RW_LVL, 0, ping, nullptr);
    ENTITY_ID interfaces = ENTITY_ID(DM_CreateInstance("interfaces", DM_ROOT_ID, 0));
    ENTITY_ID ethernet = ENTITY_ID(DM_CreateInstance("ethernet", interfaces, 0));
    ENTITY_ID bridge = ENTITY_ID(DM_CreateInstance("bridge", ethernet, 0));
    soam = ENTITY_ID(DM_CreateInstance("service-oam", bridge, 0));
    return 0;
}

// A linktrace record of level 3, VLAN 100, remote MEP 2 from local MEP local, claiming
// hops hops, each with an address except those listed in zero.
void record(uint8_t *rec, uint32_t local, uint32_t hops, std::initializer_list<uint32_t> zero = {})
{
    std::memset(rec, 0, RECORD);
    be_put32(rec, 3);
    be_put32(rec + 4, 100);
    be_put32(rec + 8, 2);
    be_put32(rec + 12, 5);
    be_put32(rec + 16, local);
    std::strcpy(reinterpret_cast<char *>(rec + 20), "MD1");
    std::strcpy(reinterpret_cast<char *>(rec + 41), "MA1");
    be_put32(rec + 74, hops);
    for (uint32_t k = 0; k < hops && HOPS_AT + 8 * k + 8 <= RECORD; k++) {
        uint8_t *hop = rec + HOPS_AT + 8 * k;
        hop[0] = uint8_t(63 - k);
        hop[1] = k + 1 == hops ? 0 : 1;
        if (std::find(zero.begin(), zero.end(), k) == zero.end())
            hop[7] = uint8_t(k + 1), hop[2] = 0x02;
    }
}

struct XmlLinktraceEngine : ::testing::Test {
    void SetUp() override
    {
        xml_test_engine(build,
                        [] { ASSERT_EQ(DM_AddXMLViewer("service-oam", "ping-result", XML_view_ping_result), 0); });
    }
    static std::string page() { return xml_test_engine_line(".xmlget -table LINKTRACE_RESULT_TABLE"); }
    static int rows_of(const std::string &doc, const char *table)
    {
        std::smatch m;
        if (!std::regex_search(doc, m, std::regex(std::string("<table type=\"") + table + "\".*?</table>")))
            return -1;
        std::string t = m[0];
        int n = 0;
        for (size_t at = t.find("<row "); at != std::string::npos; at = t.find("<row ", at + 1))
            n++;
        return n;
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A record claiming 60 hops shows the 53 it can hold; hops without an address are left out;
// without an automatic linktrace of the remote MEP no ping runs and cell 18 holds the count.
TEST_F(XmlLinktraceEngine, TheHopsARecordCanHold)
{
    uint8_t rec[RECORD];
    record(rec, 1, 60);
    ASSERT_EQ(DM_BufferSetByName(soam, "linktrace-result", 0, RECORD, rec, 0), 0);
    pings = 0;
    std::string doc = page();
    EXPECT_EQ(rows_of(doc, "LINKTRACE_HOPS_TABLE"), 53) << doc.substr(0, 3000);
    EXPECT_TRUE(std::regex_search(doc, std::regex("<cell num=\"18\"><param value=\"53\" type=\"3\"[^>]*></param></cell>")))
        << doc.substr(0, 3000);
    EXPECT_EQ(pings, 0);

    record(rec, 1, 4, {1});
    ASSERT_EQ(DM_BufferSetByName(soam, "linktrace-result", 0, RECORD, rec, 0), 0);
    doc = page();
    EXPECT_EQ(rows_of(doc, "LINKTRACE_HOPS_TABLE"), 3) << doc;
    EXPECT_FALSE(has(doc, "value=\"00:00:00:00:00:00\"")) << doc;
}

// An automatic linktrace of the same remote MEP with three hops that have an address: one
// ping each, its result in cell 23, or "Ping failed" when the ping fails.
TEST_F(XmlLinktraceEngine, AnAutomaticLinktracePingsEachHop)
{
    uint8_t rec[RECORD], entry[RECORD];
    record(rec, 1, 2);
    ASSERT_EQ(DM_BufferSetByName(soam, "linktrace-result", 0, RECORD, rec, 0), 0);
    record(entry, 1, 4, {2});
    std::strcpy(reinterpret_cast<char *>(entry + 478), "Dec 28 2026 10:00:00");
    ASSERT_EQ(DM_ListAddByName(soam, "auto-linktrace-list", entry), 0);
    pings = 0;
    ping_fails = false;
    std::string doc = page();
    EXPECT_EQ(rows_of(doc, "AUTO_LINKTRACE_HOPS_TABLE"), 3) << doc;
    EXPECT_EQ(pings, 3);
    // The instance's ping result, through its viewer.
    EXPECT_TRUE(std::regex_search(doc, std::regex("<cell num=\"23\"><param [^>]*name=\"ping-result\"[^>]* "
                                                  "value=\"Ping success rate 50% \\(2/4\\)\"")))
        << doc;
    EXPECT_TRUE(has(doc, "<cell num=\"24\"><param value=\"Dec 28 2026 10:00:00\"")) << doc;
    ping_fails = true;
    doc = page();
    EXPECT_EQ(pings, 6);
    EXPECT_TRUE(has(doc, "<cell num=\"23\"><param value=\"Ping failed\"")) << doc;
    // An entry not traced yet (no local MEP) has no table and runs no ping.
    uint8_t fresh[RECORD];
    record(fresh, 0, 0);
    ASSERT_EQ(DM_ListReplaceByName(soam, "auto-linktrace-list", entry, fresh), 0);
    doc = page();
    EXPECT_FALSE(has(doc, "AUTO_LINKTRACE_HOPS_TABLE")) << doc;
    EXPECT_EQ(pings, 6);
    ping_fails = false;
}

}  // namespace
