// The viewers, the module index's attributes and its rebuild on an engine of the test's own:
// a test type with the kinds of parameters the unit's modules have, read by xmlreq through
// the engine's request server as the back ends read them, every reply through xmllint.
#include "engine/command.h"
#include "engine/entity_life.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "engine/xml_parse.h"
#include "support/test_support.h"
#include "support/xml_engine.h"
#include "support/xml_reply.h"
#include "util/bytes.h"
#include "util/unit_root.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_view.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Shared by enum_desc and unnamed_desc, whose count of 2 has to match this array. Values 0 and 1
// have a name here, anything above has none.
const char *const enum_names[] = {"zero", "one"};
// Reports 7 for every entity and index. That lies beyond the two names in enum_names, so odd-mode
// is a parameter whose current value has no name to show.
int unnamed_value(ENTITY_ID, int, uint32_t *value)
{
    *value = 7;
    return 0;
}
const DM_INT_DESC enum_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 2, enum_names, 0, nullptr};
const DM_INT_DESC unnamed_desc = {nullptr, unnamed_value, nullptr, 0, 0, 0, 0, 2, enum_names, 0, nullptr};
// A plain number without names or hooks; 0xFFFFFFFF lets it take the full 32 bits, which interface
// indexes and rates need.
const DM_INT_DESC number_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const uint8_t no_reply[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
// The bytes that make up the expected "50% (2/4)": byte 0 is the percentage, byte 1 the 4 behind
// the slash and byte 2 the 2 before it. no_reply has the same length with zeros throughout and
// gives the "No reply" text instead.
const uint8_t replies[9] = {50, 4, 2, 0, 0, 0, 0, 0, 0};
const DM_BUFFER_DESC ping_desc = {9, nullptr, nullptr, nullptr, no_reply, 0, nullptr};
const DM_BUFFER_DESC ping_ok_desc = {9, nullptr, nullptr, nullptr, replies, 0, nullptr};
const DM_BUFFER_DESC octets_desc = {8, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC vlans_desc = {512, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC text_desc = {64, nullptr, nullptr, nullptr, "", 0, nullptr};

// Entity ids that build() fills in. They hold -1 until then, so a test may use them only after
// SetUp() has run.
int viewed = -1, eth3 = -1, eth5 = -1, pw = -1;

const char *const picks[] = {"first-pick", "second"};
int pick(uint32_t, int, char **) { return 0; }
// Offers the two picks only when argc is 2; any other position on the line returns -1 and has no
// options. The trailing 2 is the length of picks and must follow it.
int pick_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? CMD_CompleteFromList(state, option, picks, 2) : -1;
}

// Declares the types and their parameters first and creates the instances last, since an instance
// is made from a type that already exists. The result 0 reports success to the engine.
int build(uint32_t)
{
    const char *v = "viewed";
    DM_CreateEntity(v, "viewed things", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam(v, "mode", "a mode", 1, 0, ALL_RW_LVL, &enum_desc);
    // PARAM_GETBYHOOK makes a read go through unnamed_value() instead of a stored number; without
    // it the value 7 would not appear.
    DM_CreateIntParam(v, "odd-mode", "a mode without a name", 1, PARAM_GETBYHOOK, ALL_RW_LVL, &unnamed_desc);
    DM_CreateIntParam(v, "hidden", "inhibited", 1, 0, ALL_RW_LVL, &number_desc);
    // No test sets ping-result or ping-ok. Their content comes from the default bytes in the
    // descriptors, so the expected texts change with those arrays.
    DM_CreateParam(v, "ping-result", "no reply", 1, 0, ALL_RW_LVL, &ping_desc);
    DM_CreateParam(v, "ping-ok", "replies", 1, 0, ALL_RW_LVL, &ping_ok_desc);
    CMD_AddEntityCommand(v, "pick", "choose one", OPERATOR_LVL, 0, pick, pick_complete);
    const char *e = "eth-port";
    DM_CreateEntity(e, "port", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam(e, "interface-index", "index", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam(e, "ethernet-rate", "rate", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam(e, "allowed-vlans-type", "vlans type", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateParam(e, "good-octets-rcv", "octets", 1, 0, ALL_RW_LVL, &octets_desc);
    DM_CreateParam(e, "allowed-vid", "vlans", 1, 0, ALL_RW_LVL, &vlans_desc);
    DM_CreateEntity("pw-eth", "card port", nullptr, nullptr, nullptr, nullptr, nullptr);
    // A counter kept as decimal text in a 64-byte buffer, unlike good-octets-rcv, which is 8
    // binary bytes. The attribute test relies on this difference.
    DM_CreateParam("pw-eth", "rx-dropped", "dropped", 1, 0, ALL_RW_LVL, &text_desc);
    DM_AddViewerFunc("pw-eth", "rx-dropped", DM_BufferStringViewer);
    viewed = DM_CreateInstance(v, DM_ROOT_ID, 1);
    // Port 3 is created before port 5, and the walk over the Ethernet modules expects them in that
    // order.
    eth3 = DM_CreateInstance(e, DM_ROOT_ID, 3);
    eth5 = DM_CreateInstance(e, DM_ROOT_ID, 5);
    pw = DM_CreateInstance("pw-eth", DM_ROOT_ID, 1);
    return 0;
}

struct XmlViewEngine : ::testing::Test {
    void SetUp() override
    {
        // The lambda needs the entity ids, so it belongs after build(). A failed ASSERT inside it
        // leaves only the lambda, not SetUp().
        xml_test_engine(build, [] {
            ASSERT_EQ(DM_AddXMLViewer("viewed", "ping-result", XML_view_ping_result), 0);
            ASSERT_EQ(DM_AddXMLViewer("viewed", "ping-ok", XML_view_ping_result), 0);
            ASSERT_EQ(DM_AddXMLViewer("eth-port", "allowed-vid", XML_view_vlan_list), 0);
            ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth3), "interface-index", 1, 5003, 0), 0);
            ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth5), "interface-index", 1, 5005, 0), 0);
        });
    }
    static std::string get_line(const std::string &line, int privilege) { return xml_test_engine_line(line, privilege); }
    // Builds the request line for a parameter read. Privilege 4 is the default, and a test passes
    // a lower one to see what a lesser session gets.
    static std::string get(const std::string &paths, int privilege = 4)
    {
        return get_line(".xmlget -param " + paths, privilege);
    }
    // Stores the VLAN list and its type on port 3. A failed ASSERT returns from this helper only,
    // so the calling test carries on.
    static void set_vlans(const std::vector<int> &vlans, uint32_t type)
    {
        // Starts from zero on each call, so a list replaces the previous one instead of adding to
        // it. VLAN 4090 is bit 26 of word 127, which sets 0x04 in byte 508. A number outside 0 to
        // 4095 would fall outside the 512 bytes.
        uint8_t bitmap[512] = {};
        // The bridge's bitmap: VLAN v is bit v mod 32 of big-endian word v div 32.
        for (int v : vlans)
            be_put32(bitmap + 4 * (v / 32), be_get32(bitmap + 4 * (v / 32)) | 1u << (v % 32));
        ASSERT_EQ(DM_BufferSetByName(ENTITY_ID(eth3), "allowed-vid", 1, sizeof bitmap, bitmap, 0), 0);
        ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth3), "allowed-vlans-type", 1, type, 0), 0);
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(XmlViewEngine, ViewersWriteEnumsPingResultsAndHiddenParams)
{
    {
        // The parameter's base is changed under the engine lock, and the braces release it before
        // the first request is sent.
        DM_LOCK_SCOPE();
        sDM_GetParamBase("viewed", "mode")->confirm_value = "zero";
    }
    // Each part is a piece of the reply as written, including closing tags where the end matters:
    // "</param></message>" shows that nothing follows the last parameter.
    struct {
        const char *path;
        std::string part;
    } const cases[] = {
        // The confirmation names value 0: the front end gets its number.
        {"/viewed[1]/mode", "confirm_value=\"0\" text=\"Mode\" help=\"a mode\" value=\"0\" type=\"6\" min=\"0\" "
                            "max=\"1\" access=\"2\"><enum value=\"zero\" text=\"Zero\" num=\"0\"></enum>"
                            "<enum value=\"one\" text=\"One\" num=\"1\"></enum></param>"},
        // A value without a name is offered as one more enum.
        {"/viewed[1]/odd-mode", "<enum value=\"one\" text=\"One\" num=\"1\"></enum>"
                                "<enum value=\"7\" text=\"7\" num=\"1000\"></enum></param>"},
        {"/viewed[1]/ping-result", "value=\"No reply received for the ping\" type=\"1\" access=\"1\">"
                                   "</param></message>"},
        // A reply's responder as a text param of its own; all zero: an empty text.
        {"/viewed[1]/ping-ok", "value=\"Ping success rate 50% (2/4)\" type=\"1\" access=\"1\"></param>"
                               "<param value=\"\" type=\"1\" access=\"1\"></param></message>"},
    };
    // The second get() runs only when the check fails, to put the whole reply into the message.
    for (const auto &c : cases)
        EXPECT_TRUE(has(get(c.path), c.part)) << c.path << "\n" << get(c.path);
    // A command with its completer's options, each with its display text; a session that
    // may not run it sees no options.
    std::string command = get_line(".xmlget -cmd /viewed[1]/pick", 2);
    // The options of a command are numbered from 1, whereas the enum values above count from 0.
    // The display text of "first-pick" becomes "First pick".
    EXPECT_TRUE(has(command, "<param id=\"/viewed[1]/pick\" name=\"pick\" confirm_message=\"\" text=\"pick\" "
                             "value=\"pick\" type=\"7\" access=\"2\"><enum value=\"first-pick\" text=\"First pick\" "
                             "num=\"1\"></enum><enum value=\"second\" text=\"Second\" num=\"2\"></enum></param>"))
        << command;
    command = get_line(".xmlget -cmd /viewed[1]/pick", 0);
    EXPECT_TRUE(has(command, "value=\"pick\" type=\"7\" access=\"3\"></param>")) << command;
    // An inhibited parameter: no access, no value.
    ASSERT_EQ(DM_InhibitParam(ENTITY_ID(viewed), "hidden"), 0);
    std::string hidden = get("/viewed[1]/hidden", 2);
    // The name and type remain, and the value attribute is missing altogether rather than empty.
    EXPECT_TRUE(has(hidden, "<param name=\"hidden\" type=\"4\" access=\"3\"></param>")) << hidden;
}

TEST_F(XmlViewEngine, VlanListIsWrittenAsRanges)
{
    // Three or more neighbours, and pairs such as 9 and 10, become ranges, while a lone VLAN stays
    // a number. Type 2 adds " (All)" and type 1 adds nothing. VLAN 0 and those from 4091 up are
    // left out, with 4090 the last one written.
    struct {
        std::vector<int> vlans;
        uint32_t type;
        const char *value;
    } const cases[] = {
        {{1, 2, 3, 5, 9, 10}, 2, "1-3, 5, 9-10 (All)"},
        {{7}, 1, "7"},
        {{4091, 4092, 4093, 4094, 4095}, 1, ""},
        {{0, 4090}, 1, "4090"},
    };
    for (const auto &c : cases) {
        set_vlans(c.vlans, c.type);
        std::string doc = get("/eth-port[3]/allowed-vid");
        EXPECT_TRUE(has(doc, std::string("value=\"") + c.value + "\" type=\"16\"")) << c.value << "\n" << doc;
        EXPECT_TRUE(has(doc, "access=\"1\"")) << doc;
    }
}

TEST_F(XmlViewEngine, AttributesOfPortsAndTheCardsEthernetPort)
{
    // 2^32 + 5, most significant byte first, as the port stores its switch block's count.
    const uint8_t big[8] = {0, 0, 0, 1, 0, 0, 0, 5};
    ASSERT_EQ(DM_BufferSetByName(ENTITY_ID(eth3), "good-octets-rcv", 1, sizeof big, big, 0), 0);
    ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth3), "ethernet-rate", 1, 2, 0), 0);
    // Both buffers have the size the attribute calls expect. An attribute comes back either as
    // text or as the raw bytes of a 32-bit number, depending on which one is asked for.
    char value[MODULE_INDEX_ATTR_SIZE] = {}, path[MODULE_INDEX_ATTR_SIZE] = {};
    ASSERT_EQ(MODULE_INDEX_GetIfAttr(ENTITY_ID(eth3), 27, value, path), 0);
    // The count does not fit 32 bits, so this attribute is delivered as decimal text: 4294967296 +
    // 5.
    EXPECT_STREQ(value, "4294967301");
    uint32_t number = 0;
    ASSERT_EQ(MODULE_INDEX_GetIfAttr(ENTITY_ID(eth3), 4, value, path), 0);
    // The number is copied out with memcpy because a char array need not be aligned for a
    // uint32_t.
    std::memcpy(&number, value, 4);
    // The stored rate 2 is a code, which the index turns into 1000000000 bits per second.
    EXPECT_EQ(number, 1000000000u);
    ASSERT_EQ(MODULE_INDEX_GetIfAttr(ENTITY_ID(eth3), 0, value, path), 0);
    std::memcpy(&number, value, 4);
    EXPECT_EQ(number, 5003u);
    // The card's port is not in the index, so the plain lookup fails. The Of variant below
    // succeeds because the caller hands over the numbers and the module type itself.
    EXPECT_EQ(MODULE_INDEX_GetIfAttr(ENTITY_ID(pw), 0, value, path), -1);
    // The attribute is 32 bits wide, so the text 4294967301, which is 2^32 + 5, comes back as 5.
    for (const auto &[text, counted] : {std::pair<const char *, uint32_t>{"", 1}, {"4294967301", 5}}) {
        // The length includes the terminating zero, so the stored text ends where the new one
        // does.
        ASSERT_EQ(DM_SetParamByName(ENTITY_ID(pw), "rx-dropped", 1, int(std::strlen(text) + 1), text, 0), 0);
        ASSERT_EQ(MODULE_INDEX_GetIfAttrOf(ENTITY_ID(pw), 12, value, path, 1, 5201, MODULE_TYPE_PW_ETH), 0);
        std::memcpy(&number, value, 4);
        EXPECT_EQ(number, counted) << text;
    }
    // Walking the Ethernet modules: the last has no next; an entity outside the index -1.
    const int types[] = {MODULE_TYPE_ETH};
    int entity = -1;
    ASSERT_EQ(MODULE_INDEX_FirstByType(MODULE_TYPE_ETH, 1, &entity), 0);
    EXPECT_EQ(entity, eth3);
    // entity is both input and output: it names the module to continue from and receives the next
    // one. At the end the call still returns 0 and only entity becomes -1, while an unknown start
    // returns -1 as well.
    ASSERT_EQ(MODULE_INDEX_NextOfTypes(types, 1, &entity), 0);
    EXPECT_EQ(entity, eth5);
    ASSERT_EQ(MODULE_INDEX_NextOfTypes(types, 1, &entity), 0);
    EXPECT_EQ(entity, -1);
    entity = pw;
    EXPECT_EQ(MODULE_INDEX_NextOfTypes(types, 1, &entity), -1);
    EXPECT_EQ(entity, -1);
    // Left unset on purpose of the check: the empty name below must have been written by the call,
    // which returns 0 even for an entity outside the index.
    char name[8];
    EXPECT_EQ(MODULE_INDEX_GetName(ENTITY_ID(pw), name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

// Readers of the index while it is rebuilt see the old or the new index, never a part.
TEST_F(XmlViewEngine, ReadersDuringRebuildsSeeAWholeIndex)
{
    // Both are atomic because the reader threads and the test thread touch them at the same time.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            // Each reader sets the privilege for itself before its first read.
            DM_SetPrivilege(4);
            while (!stop) {
                // Cleared on every pass, so a failed read leaves number at 0 and cannot pass on
                // the 5005 of the pass before.
                char value[MODULE_INDEX_ATTR_SIZE] = {}, path[MODULE_INDEX_ATTR_SIZE] = {};
                uint32_t number = 0;
                int count = 0;
                if (MODULE_INDEX_GetIfAttr(ENTITY_ID(eth5), 0, value, path) != 0)
                    bad++;
                std::memcpy(&number, value, 4);
                MODULE_INDEX_CountByType(MODULE_TYPE_ETH, &count);
                // Port 5 is the later of the two Ethernet ports, so an index filled only halfway
                // would show up as a missing 5005 or a count below 2. A failed read can add to bad
                // twice, which does not matter as only zero is accepted.
                if (number != 5005 || count != 2)
                    bad++;
            }
        });
    for (int i = 0; i < 200; i++)
        MODULE_INDEX_Build();
    // Has to come before the joins, because the readers loop until they see it.
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
